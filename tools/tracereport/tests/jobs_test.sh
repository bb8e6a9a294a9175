#!/bin/sh
# tracereport --jobs N on one file gives the outputs of one job, byte for
# byte: the text, the JSON and both exports (--perfetto, --otlp), at 2, 3,
# 8 and 15 jobs, with the default chunks and with chunks small enough that
# cuts fall inside records (down to one byte on the small traces). The
# traces: the golden demo trace, the page fixture, generated traces of both
# shapes (interleaved connections), the short one with time stamps and
# process lines, and a damaged file (cut records, NUL bytes, a line cut for
# its length, bytes that are no text, no last line break), which must give
# the same problems at every number of jobs; each of them also rewritten
# with long tags, read exactly, as several processes write them (times on
# lines of their own where another writer came between). Then several
# files with --jobs, standard input with --jobs, and --state runs (one with
# --jobs, one after an append) against a plain read.
#   jobs_test.sh TRACEREPORT GENERATE FIXTURE_DIR WORK_DIR
set -eu
# (The paths may be relative to where it is started: the work is done in WORK_DIR.)
whole() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
tool=$(whole "$1")
generate=$(whole "$2")
fixtures=$(whole "$3")
dir=$4
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
cp "$fixtures/demo_session.trace" "$fixtures/page_fixture.trace" "$fixtures/text_lost.trace" .
"$generate" --short 2 short > /dev/null
"$generate" 2 long > /dev/null
rm -f ./*.log

# longTags IN OUT [COPIES [lf]]: IN as the driver writes it with long tags
# (a process id in front of the block address as 8 digits), read exactly.
# With one copy the tags met go to processes 1f4 and 2a8 in turn; with
# COPIES, that many processes (1f4, 2a8, 3e8, ...) each write all of IN at
# once: its calls (lines up to a time that the next line does not
# continue) are taken in turn, each copy two calls behind the one before.
# Then, at every second place where a tag's lines give way to another
# writer's, the last time among the first tag's lines (with what followed
# it of that tag) goes behind the other's first call, the time on a line
# of its own tag: the other wrote while the call ran. Lines keep their
# breaks (with "lf" each ends in LF alone); a last line without one stays
# so. The bytes go through as they are (NUL and bytes that are no text).
longTags() {
  if [ -n "$(tail -c 1 "$1")" ]; then ended=0; else ended=1; fi
  LC_ALL=C awk -v copies="${3:-1}" -v lf="${4:-}" -v ended=$ended '
    # A line ending in a time that is not all of it.
    function timed(s) { return s ~ / \([0-9]+ MilliSeconds\)$/ && s !~ /(MilliSeconds\)|\): *) \([0-9]+ MilliSeconds\)$/ }
    function tagged(s) { return match(s, /^\([0-9A-Fa-f]+\):/) && RLENGTH <= 19 }
    # An empty line or a banner line: no tag owns it.
    function other(s) { return s == "" || substr(s, 1, 2) == "/*" }
    # A line out; its line break goes out in front of the next one.
    function emit(s, e) { printf "%s%s", brk, s; brk = e }
    function flushMoved(  j) {
      for (j = 1; j <= moving; ++j) emit(moved[j], movedEol[j])
      moving = 0
    }
    {
      br[NR] = sub(/\r$/, "") && lf == "" ? "\r\n" : "\n"
      text[NR] = $0
    }
    END {
      if (!ended && NR > 1) br[NR] = br[NR - 1]
      split("1f4 2a8 3e8 4b0 5dc", pids, " ")
      calls = 0; from = 1
      for (i = 1; i <= NR; ++i)
        if (i == NR || (timed(text[i]) && (tagged(text[i + 1]) || other(text[i + 1])))) {
          first[++calls] = from; last[calls] = i; from = i + 1
        }
      # The lines in the order written, each with its long tag and its
      # owner (the tag of the last tagged line, for a line without one).
      m = 0; owner = ""
      for (r = 0; r < calls + 2 * copies; ++r)
        for (c = 0; c < copies; ++c) {
          k = r - 2 * c + 1
          if (k < 1 || k > calls) continue
          for (i = first[k]; i <= last[k]; ++i) {
            s = text[i]
            if (tagged(s)) {
              t = substr(s, 2, RLENGTH - 3)
              if (length(t) <= 8) {
                if (!((c, t) in long))
                  long[c, t] = pids[(copies > 1 ? c : tags++ % 2) + 1] substr("00000000", 1, 8 - length(t)) t
                s = "(" long[c, t] ")" substr(s, RLENGTH)
                t = long[c, t]
              }
              owner = t
            } else if (other(s)) {
              owner = ""
            }
            line[++m] = s; eol[m] = br[i]; own[m] = owner
          }
        }
      # Runs of lines of one owner. The time moved out of a run goes out
      # behind the first time of the next run that a tagged line follows
      # (else at its end).
      moving = 0; moves = 0
      for (a = 1; a <= m; a = b) {
        for (b = a + 1; b <= m && own[b] == own[a]; ++b) {}
        p = 0
        if (own[a] != "" && b <= m && own[b] != "")
          for (i = a; i < b; ++i) if (timed(line[i])) p = i
        if (p > 0 && ++moves % 2 != 0) p = 0
        placed = moving == 0
        for (i = a; i < b && !(p > 0 && i > p); ++i) {
          if (i == p) {
            n = match(line[i], / \([0-9]+ MilliSeconds\)$/)
            emit(substr(line[i], 1, n - 1), eol[i])
          } else {
            emit(line[i], eol[i])
          }
          if (!placed && timed(line[i]) && (i == p || (i + 1 < b && tagged(line[i + 1])))) {
            flushMoved(); placed = 1
          }
        }
        if (!placed) flushMoved()
        if (p > 0) {
          moving = 1; moved[1] = "(" own[p] "):  " substr(line[p], n + 1); movedEol[1] = eol[p]
          for (i = p + 1; i < b; ++i) { moved[++moving] = line[i]; movedEol[moving] = eol[i] }
        }
      }
      flushMoved()
      if (ended) printf "%s", brk
    }' "$1" > "$2"
}

# The short trace as two processes with long tags (its lines in LF alone,
# those of the generated traces end in CR LF).
longTags short.trace processes.trace 1 lf

# Time stamps: a "^ AT" line behind every line that ends in a time, and
# the process behind each connect's database line.
awk '
  function tagOf(s) { return substr(s, 2, index(s, ")") - 2) }
  {
    sub(/\r$/, "")
    print
    if (substr($0, 1, 1) != "(") next
    t = tagOf($0)
    if (match($0, /\(([0-9]+) MilliSeconds\)$/)) {
      ms = substr($0, RSTART + 1, RLENGTH - 15) + 0
      s = ++stamps
      printf "(%s): ^ AT 2026-12-20T06:%02d:%02d.%03d+01:00 %d MicroSeconds\n", t, (s / 60000) % 60, (s / 1000) % 60, s % 1000, ms * 1000 + s % 7
    }
    if (index($0, "DATABASE=") > 0) printf "(%s): ^ PROCESS %d app%d.exe\n", t, 4000 + length(t) + NR % 5, NR % 3
  }' short.trace > stamped.trace

# Damage: a record cut short, a line with a NUL, a line cut for its length,
# bytes that are no text, a trace resumed inside a record, no last line break.
head -c 300017 short.trace > damaged.trace
printf 'abc\000def\n' >> damaged.trace
awk 'BEGIN { s = "(71cd58): SELECT "; for (i = 0; i < 3000; ++i) s = s "COLUMN" i ", "; print s }' >> damaged.trace
awk 'BEGIN { srand(7); for (i = 0; i < 3000; ++i) printf "%c", int(rand() * 255) + 1; printf "\n" }' >> damaged.trace
tail -c +500003 short.trace | head -c 200011 >> damaged.trace

# Each of them with long tags; the traces of one connection as several
# processes writing the same session at once.
longTags demo_session.trace demo-pids.trace 3
longTags page_fixture.trace page-pids.trace 3
longTags text_lost.trace lost-pids.trace 2
longTags long.trace long-pids.trace
longTags stamped.trace stamped-pids.trace
longTags damaged.trace damaged-pids.trace

# run NAME JOBS CHUNK ARGS...: the text, JSON and exports of ARGS as NAME.*.
run() {
  to=$1 threads=$2 bytes=$3; shift 3
  TRACEREPORT_CHUNK_BYTES=$bytes "$tool" --jobs "$threads" --json "$to.json" --perfetto "$to.perfetto" \
    --otlp "$to.otlp" "$@" > "$to.txt" || [ $? -eq 3 ]
}
# same NAME CHUNKS ARGS...: each output of ARGS with --jobs 2, 3, 8 and 15,
# at each chunk size of CHUNKS ("-" for the default), that of one job.
same() {
  name=$1 chunks=$2; shift 2
  run "$name.1" 1 "" "$@"
  for jobs in 2 3 8 15; do
    for chunk in $chunks; do
      [ "$chunk" = - ] && chunk=""
      run "$name.$jobs" "$jobs" "$chunk" "$@"
      for out in txt json perfetto otlp; do
        cmp "$name.1.$out" "$name.$jobs.$out" ||
          { echo "$name: the $out of --jobs $jobs (chunk ${chunk:-default}) differs"; exit 1; }
      done
      rm -f "$name.$jobs".*
    done
  done
  rm -f "$name.1.perfetto" "$name.1.otlp"  # (the exports are large: only the text and JSON stay)
}
small="- 1 7 61 4093"
large="- 61 4093"
same demo "$small" demo_session.trace
same demo-pids "$small" demo-pids.trace
same page "$small" page_fixture.trace
same page-pids "$small" page-pids.trace
same page932 "$small" --codepage 932 page_fixture.trace
same page932-pids "$small" --codepage 932 page-pids.trace
same lost "$small" text_lost.trace
same lost-pids "$small" lost-pids.trace
same short "$large" short.trace
same processes "$large" processes.trace
same long "$large" long.trace
same long-pids "$large" long-pids.trace
same stamped "$large" stamped.trace
same stamped-pids "$large" stamped-pids.trace
same damaged "- 1 61 4093" damaged.trace
same damaged-pids "- 1 61 4093" damaged-pids.trace
same several "$large" short.trace demo_session.trace long.trace page_fixture.trace
same several-pids "$large" processes.trace demo-pids.trace long-pids.trace page-pids.trace

# fail TEXT: the test fails, saying TEXT.
fail() { echo "$1"; exit 1; }
# holds NAME TEXT...: the one-job JSON of NAME holds each TEXT.
holds() {
  name=$1; shift
  for text; do grep -qF -- "$text" "$name.1.json" || fail "$name: the JSON does not hold $text"; done
}
# totals NAME [TIMES]: the counts of the one-job JSON's totals, TIMES over.
totals() {
  grep -o '"totals":{[^}]*}' "$1.1.json" | tr ',{}' '\n\n\n' |
    awk -F: -v k="${2:-1}" '$1 ~ /^"(sessions|connections|openConnections|requests|databaseMs|errors|endOfRows)"$/ { printf "%s:%d ", $1, $2 * k }'
}

# The traces rewritten are read as meant: exactly, the times moved still
# each its request's, so that the totals are those of the trace before
# (as many times over as processes wrote it); the stamps as stamps; the
# damage as problems of each kind made, with long tags too.
for rewritten in demo:demo-pids:3 page:page-pids:3 page932:page932-pids:3 lost:lost-pids:2 \
  short:processes:1 long:long-pids:1 stamped:stamped-pids:1; do
  before=${rewritten%%:*} copies=${rewritten##*:}
  after=${rewritten#*:}; after=${after%:*}
  [ "$(totals $after)" = "$(totals $before $copies)" ] ||
    fail "$after: the totals $(totals $after), not those of $before $copies times over: $(totals $before $copies)"
  holds $after '"attribution":{"guessedTimes":0,' '"sharedTags":[]'
done
for rewritten in processes demo-pids page-pids lost-pids long-pids stamped-pids damaged-pids; do
  grep -aq '^([0-9a-f]\{1,8\}):' $rewritten.trace && fail "$rewritten: a tag of 8 digits or fewer"
  grep -aq '^([0-9a-f]\{9,\}):  ([0-9]* MilliSeconds)' $rewritten.trace || fail "$rewritten: no time on a line of its own"
done
grep -q '"stampedRequests":[1-9]' stamped.1.json || fail "stamped: no stamped request"
for problem in "line not understood" "line cut" "bytes that are not text"; do
  grep -q "\"$problem\":[1-9]" damaged.1.json || fail "damaged: no $problem counted"
  grep -q "\"$problem\":[1-9]" damaged-pids.1.json || fail "damaged-pids: no $problem counted"
done

# Standard input, read in parts as a file is.
"$tool" --json stdin.1.json - < short.trace > /dev/null
"$tool" --jobs 8 --json stdin.8.json - < short.trace > /dev/null
cmp stdin.1.json stdin.8.json
cat short.trace | "$tool" --jobs 3 --json stdin.3.json - > /dev/null
cmp stdin.1.json stdin.3.json

# --state: the first run with --jobs, and the run after an append, give the
# JSON of one plain read of the whole.
head -c 1000003 processes.trace > grown.trace
"$tool" --jobs 8 --state grown.state --json grown.first.json grown.trace > /dev/null
"$tool" --json grown.plain.json grown.trace > /dev/null
cmp grown.plain.json grown.first.json
tail -c +1000004 processes.trace >> grown.trace
"$tool" --jobs 8 --state grown.state --json grown.next.json grown.trace > /dev/null
"$tool" --jobs 8 --json grown.whole.json grown.trace > /dev/null
cmp grown.whole.json grown.next.json

# The demo's JSON is still the reviewed one with jobs.
"$tool" --jobs 8 --json demo_session.json demo_session.trace > /dev/null
cmp demo_session.json "$fixtures/demo_session.golden.json"
echo "ok"
