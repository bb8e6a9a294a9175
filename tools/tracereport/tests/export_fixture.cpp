// Writes the exports of a table of synthetic requests (three processes, one
// of them not named and with estimated times, five connections, errors, an
// end of rows, texts with quotes, a line break and a code page 1252
// letter, start times kept to the millisecond that would overlap) into a
// folder, with the table itself as expect.json, for check_exports.py to
// read back with readers of its own.
//   tracereport_export_fixture FOLDER
#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "tools/tracereport/base/encoding.h"
#include "tools/tracereport/export/exports.h"
#include "tools/tracereport/base/fingerprint.h"
#include "tools/tracereport/base/texts.h"
#include "tools/tracereport/export/time_series.h"

using namespace tracereport;

namespace {

const int64_t kBase = 1797785229123000;  // 2026-12-20T17:47:09.123+01:00

struct Conn {
    const char* tag;
    uint32_t pid;
    const char* program;
    const char* dbms;
    const char* driver;
    const char* database;
    const char* server;
    int32_t offset;
};

const Conn kConns[] = {
    {"71cb30", 500, "sample.exe", "ODBC", "SQLite3", "shop.db", "srv1", 60},
    {"71cb48", 500, "sample.exe", "ORACLE", "", "ORCL", "dbhost", 60},
    {"1f40071cb30", 0, "", "ODBC", "PostgreSQL Unicode", "appdb", "pg1", 60},
    {"c3", 4242, "my app.exe", "ODBC", "MySQL ODBC 8.0", "sales", "", -330},
    {"d4", 4242, "my app.exe", "INFORMIX", "", "", "", -330},
};

struct Row {
    int conn;
    const char* kind;
    std::string text;
    int64_t at;  // µs after kBase
    uint64_t dur;
    bool estimated;
    bool failed;
    int64_t code, rc;
    const char* message;
    int64_t rowsAffected;
    uint64_t rowsFetched;
    bool error;  // what the exports should count as an error
};

std::vector<Row> table() {
    std::vector<Row> t = {
        {0, "CONNECT TO ODBC", "", 0, 1500, false, false, 0, 0, "", -1, 0, false},
        {1, "CONNECT TO ORACLE", "", 1000, 3000, false, false, 0, 0, "", -1, 0, false},
        {0, "PREPARE", "select * from orders where id = 42", 2000, 300, false, false, 0, 0, "", -1, 0, false},
        {0, "EXECUTE", "", 2400, 5000, false, false, 0, 0, "", -1, 0, false},
        {1, "PREPARE", "select sysdate from dual", 4500, 200, false, false, 0, 0, "", -1, 0, false},
        {1, "EXECUTE", "", 4800, 9000, false, false, 0, 0, "", -1, 0, false},
        {0, "FETCH NEXT", "", 7500, 200, false, false, 0, 0, "", -1, 1, false},
        {0, "FETCH NEXT", "", 7800, 100, false, true, 100, 0, "no more rows", -1, 0, false},
        {0, "PREPARE", "insert into audit values ('caf\xe9', \"q\")\r\n  -- \"done\"", 8000, 250, false, false, 0, 0,
         "", -1, 0, false},
        {0, "EXECUTE", "", 8300, 700, false, true, -1, 2292, "E2292: child record \"found\"", -1, 0, true},
        // Start times kept to the millisecond: this one ends after the next begins.
        {0, "EXECUTE", "", 9000, 1600, false, false, 0, 0, "", 1, 0, false},
        {0, "EXECUTE", "", 10000, 400, false, false, 0, 0, "", 1, 0, false},
        // PostgreSQL's SQLSTATE leads the message: the database's code.
        {0, "EXECUTE", "", 12000, 300, false, true, -1, 1, "42P01 ERROR: relation \"archive\" does not exist", -1, 0,
         true},
        // A trace without time stamps: estimated, one after another, the
        // last placed before the one before it ended.
        {2, "CONNECT TO ODBC", "", 100000, 1000, true, false, 0, 0, "", -1, 0, false},
        {2, "PREPARE", "select name from users where id = 7", 101000, 0, true, false, 0, 0, "", -1, 0, false},
        {2, "EXECUTE", "", 101000, 3000, true, false, 0, 0, "", -1, 0, false},
        {2, "FETCH NEXT", "", 103500, 1000, true, true, -1, 0, "lost connection", -1, 0, true},
        {3, "CONNECT TO ODBC", "", 50000, 4000, false, false, 0, 0, "", -1, 0, false},
        {3, "EXECUTE", "update t set a = 1 where b = 'x'", 60000, 2000, false, false, 0, 0, "", 3, 0, false},
        {4, "CONNECT TO INFORMIX", "", 70000, 100, false, false, 0, 0, "", -1, 0, false},
        {4, "EXECUTE", "delete from log", 80000, 100, false, true, -1, 0, "", -1, 0, true},
    };
    // Half an hour of one connection's statements, one every 7.5 s.
    for (int i = 0; i < 240; ++i)
        t.push_back(Row{0, "EXECUTE", "select * from items where id = " + std::to_string(i), 20000 + i * 7500000LL,
                        (uint64_t)(1000 + i * 10), false, i % 50 == 49, i % 50 == 49 ? -1 : 0, i % 50 == 49 ? 1 : 0,
                        i % 50 == 49 ? "E1: unique constraint violated" : "", 1, 0, i % 50 == 49});
    return t;
}

ConnectionInfo infoOf(int k) {
    const Conn& c = kConns[k];
    ConnectionInfo info;
    info.file = k == 3 || k == 4 ? 1 : 0;
    info.tag = c.tag;
    info.dbms = c.dbms;
    info.driver = c.driver;
    info.driverDatabase = c.database;
    info.database = c.database;
    info.server = c.server;
    info.user = "ann";
    info.place = Place{info.file, (uint64_t)(1 + k)};
    return info;
}

std::string q(const std::string& cp1252) { return jsonQuoted(toUtf8(cp1252, 1252)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: tracereport_export_fixture FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<Row> rows = table();
    // A file that cannot be opened is named.
    ExportRequest folder;
    folder.otlp = dir;
    Exports refused(folder);
    std::string failed;
    if (refused.open(failed) || failed != dir + ": it is a folder") {
        fprintf(stderr, "tracereport_export_fixture: the folder %s was taken as a file\n", dir.c_str());
        return 1;
    }
    // The exports as a run makes them, and beside them the text form of the
    // statements in small batches, a given interval and bounded lanes.
    ExportRequest asked;
    asked.perfetto = dir + "/perfetto.json";
    asked.otlp = dir + "/otlp.jsonl";
    Exports run(asked);
    if (!run.open(failed)) {
        fprintf(stderr, "tracereport_export_fixture: cannot open %s\n", failed.c_str());
        return 1;
    }
    std::ofstream otlpText(dir + "/otlp-text.jsonl", std::ios::binary);
    ExportOptions text;
    text.queryText = true;
    OtlpWriter otw(otlpText, text, 7);
    TimeSeries given(10);
    ConnectionLanes lanes(4, 16);
    Observers all;
    for (RequestObserver* o : std::vector<RequestObserver*>{&run.observer(), &otw, &given, &lanes}) all.add(o);

    std::ofstream expect(dir + "/expect.json", std::ios::binary);
    expect << "{\"base\":" << kBase << ",\"connections\":[";
    for (int k = 0; k < 5; ++k) {
        const Conn& c = kConns[k];
        expect << (k ? "," : "") << "{\"tag\":" << q(c.tag) << ",\"pid\":" << c.pid << ",\"program\":" << q(c.program)
               << ",\"database\":" << q(c.database) << ",\"server\":" << q(c.server) << ",\"offset\":" << c.offset
               << "}";
    }
    expect << "],\"requests\":[";
    std::string prepared[5];
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const Conn& c = kConns[row.conn];
        const ConnectionInfo info = infoOf(row.conn);
        Request r;
        r.kind = row.kind;
        r.text = row.text;
        r.hasTime = true;
        r.ms = row.dur / 1000;
        r.failed = row.failed;
        r.code = row.code;
        r.rc = row.rc;
        r.message = row.message;
        r.rowsAffected = row.rowsAffected;
        r.rowsFetched = row.rowsFetched;
        r.place = Place{info.file, 100 + i};
        // As the report hands them: an execute or fetch without a text of
        // its own counts to the statement its connection prepared last.
        if (!row.text.empty())
            prepared[row.conn] = fingerprint(row.text, false);
        else if (r.kind.compare(0, 7, "CONNECT") == 0)
            prepared[row.conn].clear();
        const std::string f = prepared[row.conn];
        RequestTiming t;
        t.startUs = kBase + row.at;
        t.offsetMinutes = c.offset;
        t.durationUs = row.dur;
        t.estimated = row.estimated;
        all.request(info, TracedProcess{c.pid, c.program}, r, f, t);
        expect << (i ? ",\n" : "\n") << "{\"conn\":" << row.conn << ",\"line\":" << r.place.line
               << ",\"kind\":" << q(row.kind) << ",\"text\":" << q(row.text) << ",\"fingerprint\":" << q(f)
               << ",\"startUs\":" << t.startUs << ",\"durUs\":" << row.dur
               << ",\"estimated\":" << (row.estimated ? "true" : "false")
               << ",\"error\":" << (row.error ? "true" : "false") << ",\"code\":" << row.code << ",\"rc\":" << row.rc
               << ",\"message\":" << q(row.message) << "}";
    }
    expect << "]}\n";
    for (int k = 0; k < 5; ++k) all.connectionEnded(infoOf(k));
    if (!all.finish() || !run.finish(failed) || !expect) {
        fprintf(stderr, "tracereport_export_fixture: cannot write into %s\n", dir.c_str());
        return 1;
    }
    std::ofstream series(dir + "/series.json", std::ios::binary),
        seriesGiven(dir + "/series-given.json", std::ios::binary), seriesText(dir + "/series.txt", std::ios::binary),
        page(dir + "/page.html", std::ios::binary);
    writeTimeSeriesJson(series, run.series());
    writeTimeSeriesJson(seriesGiven, given);
    writeTimeSeriesText(seriesText, run.series());
    page << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>exports</title></head><body><div id=\"series\">";
    writeTimeSeriesSvg(page, run.series());
    page << "</div><div id=\"lanes\">";
    writeConnectionLanesSvg(page, lanes, 1252);
    page << "</div></body></html>\n";
    return series && seriesGiven && seriesText && page ? 0 : 1;
}
