#!/usr/bin/env python3
"""Reads back the exports of tracereport_export_fixture with readers of its own.

Runs the fixture into a folder and checks, against the table of requests it
wrote beside them (expect.json):
- the trace-event JSON: every event's fields and types, one complete event
  per request at its time (or where the track's previous event ended),
  processes and threads named, events of each track nested validly;
- the OTLP JSON lines: the ExportTraceServiceRequest structure, ids of the
  right length in hex, kind CLIENT, times as strings of nanoseconds, the
  database client attributes with their types, errors as status ERROR,
  batches bounded, spans of a connection in one trace;
- the time series (chosen and given interval): intervals on the trace's
  local clock, counts and database time per interval computed here anew;
- the page's SVG: well formed, no script, axis labels in the trace's offset.
  check_exports.py FIXTURE FOLDER
"""
import datetime
import json
import math
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

errors = []


def check(condition, message):
    if not condition:
        errors.append(message)
    return condition


NICE = [1, 5, 10, 30, 60, 300, 900, 3600, 21600, 86400, 604800, 2419200]
SYSTEMS = {"sqlite", "postgresql", "mysql", "mariadb", "oracle.db", "microsoft.sql_server", "ibm.db2", "other_sql"}


def next_nice(step):
    for s in NICE:
        if s > step and s % step == 0:
            return s
    return step * 2


def local(us, offset_minutes):
    tz = datetime.timezone(datetime.timedelta(minutes=offset_minutes))
    return datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc).astimezone(tz) + datetime.timedelta(
        microseconds=us)


def iso(us, offset_minutes):
    return local(us, offset_minutes).isoformat(timespec="milliseconds")


def main():
    fixture, folder = sys.argv[1], sys.argv[2]
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    subprocess.run([fixture, folder], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "expect.json"), encoding="utf-8") as f:
        expect = json.load(f)
    conns, rows = expect["connections"], expect["requests"]
    by_line = {r["line"]: r for r in rows}
    check(len(by_line) == len(rows), "lines of the table are unique")
    check_perfetto(os.path.join(folder, "perfetto.json"), conns, rows, by_line)
    check_otlp(os.path.join(folder, "otlp.jsonl"), conns, rows, by_line, 100, False)
    check_otlp(os.path.join(folder, "otlp-text.jsonl"), conns, rows, by_line, 7, True)
    check_series(os.path.join(folder, "series.json"), rows, conns, None)
    check_series(os.path.join(folder, "series-given.json"), rows, conns, 10)
    check_page(folder, rows, conns)
    if errors:
        for e in errors[:50]:
            print("FAIL:", e)
        print("%d failures" % len(errors))
        sys.exit(1)
    print("exports read back: %d requests" % len(rows))


def check_perfetto(path, conns, rows, by_line):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    check(isinstance(doc, dict) and isinstance(doc.get("traceEvents"), list), "perfetto: traceEvents")
    check(doc.get("displayTimeUnit") in ("ms", "ns"), "perfetto: displayTimeUnit")
    process_names, thread_names, tracks, seen = {}, {}, {}, set()
    for e in doc["traceEvents"]:
        if not check(isinstance(e, dict), "perfetto: event is an object"):
            continue
        for key, kind in (("name", str), ("ph", str), ("pid", int), ("tid", int)):
            check(isinstance(e.get(key), kind) and not isinstance(e.get(key), bool), "perfetto: %s of %r" % (key, e))
        if e.get("ph") == "M":
            args = e.get("args", {})
            if e["name"] == "process_name":
                check(isinstance(args.get("name"), str), "perfetto: process name")
                process_names[e["pid"]] = args.get("name")
            elif e["name"] == "thread_name":
                check(isinstance(args.get("name"), str), "perfetto: thread name")
                thread_names[(e["pid"], e["tid"])] = args.get("name")
            else:
                check(e["name"] == "thread_sort_index" and isinstance(args.get("sort_index"), int),
                      "perfetto: metadata %r" % e)
            continue
        if not check(e.get("ph") == "X", "perfetto: phase %r" % e.get("ph")):
            continue
        check(isinstance(e.get("ts"), int) and isinstance(e.get("dur"), int) and e["dur"] >= 0,
              "perfetto: ts and dur of %r" % e)
        check(isinstance(e.get("cat"), str), "perfetto: cat")
        args = e.get("args")
        if not check(isinstance(args, dict) and args.get("line") in by_line, "perfetto: args.line of %r" % e):
            continue
        row = by_line[args["line"]]
        check(row["line"] not in seen, "perfetto: one event per request")
        seen.add(row["line"])
        tracks.setdefault((e["pid"], e["tid"]), []).append((e, row))
        check(e["dur"] == row["durUs"], "perfetto: dur of line %d" % row["line"])
        check(e["ts"] == row["startUs"] + args.get("shiftedUs", 0), "perfetto: ts of line %d" % row["line"])
        check(args.get("kind") == row["kind"], "perfetto: kind")
        if row["fingerprint"]:
            check(args.get("statement") == row["fingerprint"], "perfetto: statement of line %d" % row["line"])
        check(("errorCode" in args) == row["error"], "perfetto: error of line %d" % row["line"])
        if row["error"]:
            check(args.get("message") == row["message"] and args.get("rc") == row["rc"], "perfetto: message")
        check(("estimated" in e["cat"].split(",")) == row["estimated"], "perfetto: estimated of line %d" % row["line"])
    check(len(seen) == len(rows), "perfetto: %d events for %d requests" % (len(seen), len(rows)))
    # Names, one connection per track, valid nesting, the shifts computed anew.
    expected_end = {}
    shifts = {}
    for r in rows:
        end = expected_end.get(r["conn"])
        start = max(r["startUs"], end) if end is not None else r["startUs"]
        shifts[r["line"]] = start - r["startUs"]
        expected_end[r["conn"]] = start + r["durUs"]
    conn_track = {}
    for track, events in tracks.items():
        pid, tid = track
        check(pid in process_names, "perfetto: process %d named" % pid)
        check(track in thread_names, "perfetto: track %r named" % (track,))
        owners = {row["conn"] for _, row in events}
        check(len(owners) == 1, "perfetto: one connection per track")
        c = conns[events[0][1]["conn"]]
        conn_track.setdefault(events[0][1]["conn"], set()).add(track)
        check(thread_names.get(track, "").startswith(c["tag"]), "perfetto: track named by its tag")
        if c["pid"]:
            check(pid == c["pid"] and process_names.get(pid) == c["program"], "perfetto: process of %s" % c["tag"])
        else:
            check(pid >= 1000000000, "perfetto: an unnamed process's id")
        open_ends = []
        for e, row in sorted(events, key=lambda x: (x[0]["ts"], -x[0]["dur"])):
            check(e["args"].get("shiftedUs", 0) == shifts[row["line"]], "perfetto: shift of line %d" % row["line"])
            while open_ends and open_ends[-1] <= e["ts"]:
                open_ends.pop()
            check(not open_ends or e["ts"] + e["dur"] <= open_ends[-1],
                  "perfetto: events overlap on track %r at %d" % (track, e["ts"]))
            open_ends.append(e["ts"] + e["dur"])
    check(all(len(t) == 1 for t in conn_track.values()), "perfetto: one track per connection")
    check(sum(1 for s in shifts.values() if s) == 2, "perfetto: the table has two requests to shift")


def attributes(kvs, where):
    out = {}
    if not check(isinstance(kvs, list), "otlp: %s attributes are a list" % where):
        return out
    for kv in kvs:
        if not check(isinstance(kv, dict) and set(kv) == {"key", "value"}, "otlp: KeyValue %r" % kv):
            continue
        v = kv["value"]
        check(isinstance(v, dict) and len(v) == 1, "otlp: AnyValue %r" % v)
        check(kv["key"] not in out, "otlp: %s attribute %s twice" % (where, kv["key"]))
        (kind, value), = v.items()
        if kind == "stringValue":
            check(isinstance(value, str), "otlp: string %r" % kv)
        elif kind == "intValue":
            check(isinstance(value, str) and re.fullmatch(r"-?[0-9]+", value), "otlp: int64 as a string %r" % kv)
            value = int(value)
        elif kind == "boolValue":
            check(isinstance(value, bool), "otlp: bool %r" % kv)
        else:
            check(False, "otlp: value kind %s" % kind)
        out[kv["key"]] = (kind, value)
    return out


def check_otlp(path, conns, rows, by_line, per_line, text):
    seen, span_ids, traces = set(), set(), {}
    lines = 0
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            lines += 1
            check(line.endswith("\n"), "otlp: line %d ends" % number)
            doc = json.loads(line)
            check(set(doc) == {"resourceSpans"}, "otlp: ExportTraceServiceRequest keys %r" % list(doc))
            in_line = 0
            for rs in doc["resourceSpans"]:
                res = attributes(rs.get("resource", {}).get("attributes"), "resource")
                check(res.get("service.name", ("", ""))[0] == "stringValue", "otlp: service.name")
                for ss in rs.get("scopeSpans", []):
                    check(isinstance(ss.get("scope", {}).get("name"), str), "otlp: scope name")
                    for s in ss.get("spans", []):
                        in_line += 1
                        check_span(s, res, conns, by_line, seen, span_ids, traces, text)
            check(0 < in_line <= per_line, "otlp: %d spans on line %d (at most %d)" % (in_line, number, per_line))
    check(len(seen) == len(rows), "otlp: %d spans for %d requests" % (len(seen), len(rows)))
    check(lines >= math.ceil(len(rows) / per_line), "otlp: %d lines" % lines)
    check(len(set(traces.values())) == len(traces), "otlp: a trace per connection")


def check_span(s, res, conns, by_line, seen, span_ids, traces, text):
    for key in ("traceId", "spanId", "name", "kind", "startTimeUnixNano", "endTimeUnixNano", "attributes"):
        check(key in s, "otlp: span without %s" % key)
    check(re.fullmatch(r"[0-9a-f]{32}", s.get("traceId", "")) and s["traceId"] != "0" * 32, "otlp: traceId")
    check(re.fullmatch(r"[0-9a-f]{16}", s.get("spanId", "")) and s["spanId"] != "0" * 16, "otlp: spanId")
    check(s.get("spanId") not in span_ids, "otlp: spanId unique")
    span_ids.add(s.get("spanId"))
    check(s.get("kind") == 3, "otlp: kind CLIENT")
    start, end = s.get("startTimeUnixNano"), s.get("endTimeUnixNano")
    check(isinstance(start, str) and start.isdigit() and isinstance(end, str) and end.isdigit(),
          "otlp: times are strings of digits")
    a = attributes(s.get("attributes"), "span")
    if not check(a.get("tracereport.line", (None, None))[1] in by_line, "otlp: tracereport.line"):
        return
    row = by_line[a["tracereport.line"][1]]
    c = conns[row["conn"]]
    check(row["line"] not in seen, "otlp: one span per request")
    seen.add(row["line"])
    check(int(start) == row["startUs"] * 1000 and int(end) == (row["startUs"] + row["durUs"]) * 1000,
          "otlp: times of line %d" % row["line"])
    traces.setdefault(row["conn"], s["traceId"])
    check(traces[row["conn"]] == s["traceId"], "otlp: one trace id per connection")
    # The resource is the traced process.
    check(res["service.name"][1] == (c["program"] or "unknown_service"), "otlp: service.name of %s" % c["tag"])
    check(res.get("process.pid", ("", 0))[1] == c["pid"], "otlp: process.pid of %s" % c["tag"])
    check(a.get("db.system.name", ("", ""))[1] in SYSTEMS, "otlp: db.system.name")
    check(a.get("db.operation.name") == ("stringValue", row["kind"]), "otlp: db.operation.name")
    target = c["database"] or c["server"]
    check(s["name"] == (row["kind"] + " " + target if target else row["kind"]), "otlp: name %r" % s["name"])
    check(a.get("db.namespace") == (("stringValue", c["database"]) if c["database"] else None), "otlp: db.namespace")
    check(a.get("server.address") == (("stringValue", c["server"]) if c["server"] else None), "otlp: server.address")
    query = row["text"] if text and row["text"] else row["fingerprint"]
    check(a.get("db.query.text") == (("stringValue", query) if query else None),
          "otlp: db.query.text of line %d: %r" % (row["line"], a.get("db.query.text")))
    status = s.get("status", {})
    if row["error"]:
        # The SQLSTATE a message begins with, else the driver's code.
        state = re.match(r"([0-9A-Z]{5})(?=[ :]|$)", row["message"])
        code = state.group(1) if state else str(row["rc"] or row["code"])
        check(status.get("code") == 2, "otlp: status ERROR of line %d" % row["line"])
        check(a.get("error.type") == ("stringValue", code), "otlp: error.type")
        check(a.get("db.response.status_code") == ("stringValue", code), "otlp: db.response.status_code")
        check(status.get("message", "") == row["message"], "otlp: status message")
    else:
        check(status.get("code", 0) != 2 and "error.type" not in a, "otlp: no error on line %d" % row["line"])
    check(("tracereport.time_estimated" in a) == row["estimated"], "otlp: estimated")


def check_series(path, rows, conns, given):
    with open(path, encoding="utf-8") as f:
        s = json.load(f)
    step = s["intervalSeconds"]
    offset = s["offsetMinutes"]
    off_us = offset * 60 * 1000000
    first_offset = conns[rows[0]["conn"]]["offset"]
    check(offset == first_offset, "series: the first request's offset")
    check(s["offset"] == iso(0, offset)[-6:], "series: offset text")
    check(s["otherOffsets"] == sum(1 for r in rows if conns[r["conn"]]["offset"] != first_offset), "series: offsets")
    starts = [r["startUs"] for r in rows]
    last = max(r["startUs"] + max(r["durUs"], 1) - 1 for r in rows)
    if given is None:
        want = 1
        while (last + off_us) // (want * 10**6) - (min(starts) + off_us) // (want * 10**6) + 1 > 120:
            want = next_nice(want)
        check(s["chosen"] and step == want, "series: chosen interval %d, wanted %d" % (step, want))
        check(len(s["intervals"]) <= 120, "series: at most 120 intervals")
    else:
        check(not s["chosen"] and step == given, "series: given interval")
    us = step * 10**6
    intervals = s["intervals"]
    counts, errors_, db = {}, {}, {}
    for r in rows:
        k = (r["startUs"] + off_us) // us
        counts[k] = counts.get(k, 0) + 1
        errors_[k] = errors_.get(k, 0) + (1 if r["error"] else 0)
        a, b = r["startUs"] + off_us, r["startUs"] + off_us + r["durUs"]
        k2 = k
        while k2 * us < b:
            db[k2] = db.get(k2, 0) + max(0, min(b, (k2 + 1) * us) - max(a, k2 * us))
            k2 += 1
    for i, iv in enumerate(intervals):
        k = (iv["startUs"] + off_us) // us
        check((iv["startUs"] + off_us) % us == 0, "series: interval %d on the local clock" % i)
        if i:
            check(iv["startUs"] - intervals[i - 1]["startUs"] == us, "series: intervals follow each other")
        check(iv["start"] == iso(iv["startUs"], offset), "series: start %s, wanted %s" % (iv["start"], iso(iv["startUs"], offset)))
        check(iv["requests"] == counts.get(k, 0), "series: requests of interval %d" % i)
        check(iv["errors"] == errors_.get(k, 0), "series: errors of interval %d" % i)
        check(abs(iv["databaseMs"] - db.get(k, 0) / 1000) < 0.0006, "series: database time of interval %d" % i)
    check(sum(iv["requests"] for iv in intervals) == len(rows), "series: every request counted")
    check(s["requests"] == len(rows) and s["estimated"] == sum(1 for r in rows if r["estimated"]), "series: totals")


def svgs(html):
    check("<script" not in html, "page: no script")
    out = []
    for m in re.finditer(r"<svg\b.*?</svg>", html, re.S):
        try:
            out.append(ET.fromstring(m.group(0)))
        except ET.ParseError as e:
            check(False, "page: SVG not well formed: %s" % e)
    return out


def texts(svg, cls=None):
    ns = "{http://www.w3.org/2000/svg}"
    return [t.text or "" for t in svg.iter(ns + "text") if cls is None or t.get("class") == cls]


def check_page(folder, rows, conns):
    with open(os.path.join(folder, "page.html"), encoding="utf-8") as f:
        html = f.read()
    found = {svg.get("id"): svg for svg in svgs(html)}
    check(set(found) == {"chart-time-series", "chart-lanes"}, "page: the two charts, %r" % list(found))
    offset = conns[rows[0]["conn"]]["offset"]
    with open(os.path.join(folder, "series.json"), encoding="utf-8") as f:
        series = json.load(f)
    first = series["intervals"][0]["startUs"]
    end = series["intervals"][-1]["startUs"] + series["intervalSeconds"] * 10**6
    if "chart-time-series" in found:
        ticks = texts(found["chart-time-series"], "tick")
        check(ticks and ticks[0] == local(first, offset).strftime("%H:%M"), "page: first tick %r" % ticks[:1])
        for t in ticks:
            check(re.fullmatch(r"[0-2][0-9]:[0-5][0-9]", t), "page: tick %r" % t)
        allowed = set()
        at = first
        while at <= end:
            allowed.add(local(at, offset).strftime("%H:%M"))
            at += 60 * 10**6
        check(set(ticks) <= allowed, "page: ticks %r within the local span" % ticks)
        check(any("times at UTC" + iso(0, offset)[-6:] in t for t in texts(found["chart-time-series"])),
              "page: the series says its offset")
    if "chart-lanes" in found:
        # The four connections that started first, on the first one's clock.
        firsts = {}
        for r in rows:
            firsts.setdefault(r["conn"], r["startUs"])
        shown = sorted(firsts, key=lambda k: firsts[k])[:4]
        t0 = min(firsts[k] for k in shown)
        t1 = max(r["startUs"] + r["durUs"] for r in rows if r["conn"] in shown)
        lane_offset = conns[shown[0]]["offset"]
        want = "from %s to %s, times at UTC%s" % (local(t0, lane_offset).strftime("%Y-%m-%d %H:%M:%S"),
                                                  local(t1, lane_offset).strftime("%Y-%m-%d %H:%M:%S"),
                                                  iso(0, lane_offset)[-6:])
        all_texts = texts(found["chart-lanes"])
        check(any(t.startswith(want) for t in all_texts), "page: lanes say %r: %r" % (want, all_texts[:1]))
        check(any("1 more not shown" in t for t in all_texts), "page: the connection left out is said")
        lanes = [g for g in found["chart-lanes"].iter("{http://www.w3.org/2000/svg}g") if g.get("class") == "lane"]
        check(len(lanes) == 4, "page: four lanes")
        step = 1
        while math.ceil((t1 - t0) / (step * 10**6)) > 8:
            step = next_nice(step)
        for t in texts(found["chart-lanes"], "tick"):
            parsed = datetime.datetime.strptime(t, "%H:%M" if step >= 60 else "%H:%M:%S")
            seconds = parsed.hour * 3600 + parsed.minute * 60 + parsed.second
            check(seconds % step == 0, "page: lane tick %r on a %d s step of the local clock" % (t, step))


if __name__ == "__main__":
    main()
