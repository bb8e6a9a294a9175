// OpenTelemetry spans in the OTLP JSON encoding (field names in lower
// camel case, trace and span ids as hex, enums as integers, 64-bit
// integers as decimal strings), a batch of spans per line as a collector's
// file exporter writes them. Spans wait in a bounded batch, grouped by
// their process when the batch is written.
#include <stdio.h>

#include <algorithm>

#include "tools/tracereport/base/encoding.h"
#include "tools/tracereport/base/fingerprint.h"
#include "tools/tracereport/base/json_writer.h"
#include "tools/tracereport/export/exports.h"
#include "tools/tracereport/base/statement_id.h"
#include "tools/tracereport/base/texts.h"

namespace tracereport {

namespace {

// Compared with the summed size of the waiting spans only after a span has been added, so a line
// can run past this by its last span and by the resource text that flush() writes around the
// spans.
const size_t kLineBytes = 1 << 20;
const int kSpanKindClient = 3;
const int kStatusError = 2;

// Sixteen lower-case digits with leading zeros kept, so 255 gives "00000000000000ff"; the buffer's
// seventeenth byte is the terminator. The ids need this fixed width, as two of these are joined
// into a trace id.
std::string hex64(uint64_t v) {
    char b[17];
    snprintf(b, sizeof b, "%016llx", (unsigned long long)v);
    return b;
}

// FNV-1a of a text, its bits spread (the finalizer of splitmix64), so
// that ids of neighbouring lines differ in every digit.
uint64_t mixed(const std::string& text) {
    uint64_t z = fnv1a64(text) + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Only A to Z are changed, independent of the locale; other bytes, such as those of a code page's
// accented letters, pass through as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

// [{"key": K, "value": {"stringValue": V}}, ...], written through the
// span's writer.
class Attributes {
public:
    // Opens the array at once, and close() has to be called before the span's writer goes on with
    // its next member; there is no destructor that does it. Values given to text() must be UTF-8
    // already, so callers convert trace texts first.
    explicit Attributes(JsonWriter& j) : j_(j) { j_.open('['); }
    void text(const char* key, const std::string& utf8) {
        next(key);
        j_.key("stringValue").utf8(utf8);
        end();
    }
    // The value goes out as a quoted decimal string, the OTLP JSON form of a 64-bit integer, so 42
    // is written as "42" and large values lose no digits in readers that hold numbers as doubles.
    void integer(const char* key, int64_t v) {
        next(key);
        j_.key("intValue").utf8(std::to_string(v));
        end();
    }
    void boolean(const char* key, bool v) {
        next(key);
        j_.key("boolValue").boolean(v);
        end();
    }
    void close() { j_.close(']'); }

private:
    // Leaves two objects open, the attribute and its value, which is why end() closes two; each of
    // the typed methods must call both around its one member.
    void next(const char* key) {
        j_.open('{');
        j_.key("key").utf8(key);
        j_.key("value").open('{');
    }
    void end() {
        j_.close('}');
        j_.close('}');
    }
    JsonWriter& j_;
};

// A count of nanoseconds since the epoch as OTLP JSON writes fixed64: a
// decimal string (times before the epoch are taken as the epoch).
std::string nanos(int64_t us) { return std::to_string(us < 0 ? 0 : (uint64_t)us * 1000); }

}  // namespace

// The first entry whose part occurs anywhere in the lower-cased driver and DBMS names wins, so the
// order of the table decides when several match: a MariaDB server reached through a driver named
// for MySQL is "mariadb".
std::string dbSystemName(const ConnectionInfo& c) {
    const std::string e = lower(c.driver + " " + c.dbms);
    struct Known {
        const char* part;
        const char* name;
    };
    static const Known known[] = {{"sqlite", "sqlite"},
                                  {"postgres", "postgresql"},
                                  {"mariadb", "mariadb"},
                                  {"mysql", "mysql"},
                                  {"oracle", "oracle.db"},
                                  {"sql server", "microsoft.sql_server"},
                                  {"sqlserver", "microsoft.sql_server"},
                                  {"mssql", "microsoft.sql_server"},
                                  {"db2", "ibm.db2"}};
    for (const Known& k : known)
        if (e.find(k.part) != std::string::npos) return k.name;
    return "other_sql";
}

// Two hashes of the same key under different prefixes give the two halves. Setting the lowest bit
// of the second keeps the whole id from being all zeros, which OpenTelemetry takes as invalid.
std::string traceIdOf(const ConnectionInfo& c) {
    const std::string key = connectionKey(c);
    return hex64(mixed("trace " + key)) + hex64(mixed("connection " + key) | 1);
}

// The request is identified by its connection's key and its place, file and line, with no counter
// or clock involved, so the id repeats from run to run. A hash of zero becomes 1, since an
// all-zero span id is invalid.
std::string spanIdOf(const ConnectionInfo& c, const Request& r) {
    const uint64_t id =
        mixed(connectionKey(c) + " " + std::to_string(r.place.file) + ":" + std::to_string(r.place.line));
    return hex64(id == 0 ? 1 : id);
}

// A batch size of 0 is raised to 1, which writes each span on a line of its own.
OtlpWriter::OtlpWriter(std::ostream& out, const ExportOptions& options, size_t spansPerLine)
    : out_(out), options_(options), perLine_(std::max<size_t>(spansPerLine, 1)) {}

void OtlpWriter::request(const ConnectionInfo& c, const TracedProcess& process, const Request& r,
                         const StatementRef& statement, const RequestTiming& t) {
    const int cp = options_.codePage;
    const std::string system = dbSystemName(c);
    const std::string ns = toUtf8(c.shownDatabase(), cp), server = toUtf8(c.server, cp);
    const std::string operation = toUtf8(r.kind, cp);
    // {db.operation.name} {target}, the target the namespace (else the
    // server); without an operation the target, else the system.
    const std::string target = !ns.empty() ? ns : server;
    // With operation "SELECT" and namespace "shop" the name is "SELECT shop"; with no namespace
    // and server "db1" it is "SELECT db1"; with neither it is "SELECT" alone.
    const std::string name = !operation.empty() ? (target.empty() ? operation : operation + " " + target)
                             : !target.empty()  ? target
                                                : system;
    // The span is rendered completely here, so nothing of the connection, request or statement has
    // to outlive this call; flush() only copies the text into its batch.
    JsonWriter j(JsonPolicy::report(cp));
    j.open('{');
    j.key("traceId").utf8(traceIdOf(c));
    j.key("spanId").utf8(spanIdOf(c, r));
    j.key("name").utf8(name);
    j.key("kind").count(kSpanKindClient);
    j.key("startTimeUnixNano").utf8(nanos(t.startUs));
    j.key("endTimeUnixNano").utf8(nanos(t.startUs + (int64_t)t.durationUs));
    j.key("attributes");
    const bool error = isError(r);
    // The database's own code: the SQLSTATE the message begins with, else the driver's.
    const std::string_view state = leadingSqlState(r.message);
    // The view returned for the state is copied into a string. Without a state, a nonzero rc comes
    // before the code: rc -1 with code 0 gives "-1", rc 0 with code 17 gives "17".
    const std::string code = !state.empty() ? std::string(state) : std::to_string(r.rc != 0 ? r.rc : r.code);
    Attributes a(j);
    a.text("db.system.name", system);
    if (!ns.empty()) a.text("db.namespace", ns);
    if (!operation.empty()) a.text("db.operation.name", operation);
    // Falls back to the fingerprint when the request has no text of its own, even if the text was
    // asked for.
    const std::string& query = options_.queryText && !r.text.empty() ? r.text : statement.fingerprint;
    if (!query.empty()) a.text("db.query.text", toUtf8(query, cp));
    if (error) {
        a.text("db.response.status_code", code);
        a.text("error.type", code);
    }
    if (!server.empty()) a.text("server.address", server);
    if (r.rowsFetched > 0) a.integer("db.response.returned_rows", (int64_t)r.rowsFetched);
    // Zero is written, as a statement that changed no rows is a result; a negative count is left
    // out. Fetched rows are written only above zero.
    if (r.rowsAffected >= 0) a.integer("tracereport.rows_affected", r.rowsAffected);
    if (error) a.integer("tracereport.error_code", r.code);
    a.text("tracereport.connection", toUtf8(c.tag, cp));
    a.integer("tracereport.line", (int64_t)r.place.line);
    if (t.estimated) a.boolean("tracereport.time_estimated", true);
    a.close();
    if (error) {
        j.key("status").open('{');
        j.key("code").count(kStatusError);
        if (!r.message.empty()) j.key("message").text(r.message);
        j.close('}');
    }
    j.close('}');
    std::string s = std::move(j.s);
    // The size is added before the text is moved into pending_, which would leave s without a size
    // to rely on.
    pendingBytes_ += s.size();
    pending_.push_back(Pending{process.pid, process.program, std::move(s)});
    ++spans_;
    if (pending_.size() >= perLine_ || pendingBytes_ >= kLineBytes) flush();
}

// Groups the batch by pid and program in the order each pair first appears: spans of processes A,
// B, A become one resource for A with the first and third span, then one for B. The inner scan
// starts at i because earlier spans are already written, and its cost is bounded by the batch
// size.
void OtlpWriter::flush() {
    if (pending_.empty()) return;
    const int cp = options_.codePage;
    std::vector<bool> written(pending_.size(), false);
    JsonWriter j;
    j.open('{');
    j.key("resourceSpans").open('[');
    for (size_t i = 0; i < pending_.size(); ++i) {
        if (written[i]) continue;
        const Pending& p = pending_[i];
        j.open('{');
        j.key("resource").open('{');
        j.key("attributes");
        Attributes a(j);
        a.text("service.name", p.program.empty() ? std::string("unknown_service") : toUtf8(p.program, cp));
        if (p.pid != 0) a.integer("process.pid", p.pid);
        if (!p.program.empty()) a.text("process.executable.name", toUtf8(p.program, cp));
        a.close();
        j.close('}');
        j.key("scopeSpans").open('[');
        j.open('{');
        j.key("scope").open('{');
        j.key("name").utf8("tracereport");
        j.close('}');
        j.key("spans").open('[');
        for (size_t k = i; k < pending_.size(); ++k) {
            if (written[k] || pending_[k].pid != p.pid || pending_[k].program != p.program) continue;
            // The span is a finished JSON object, so it goes in unescaped.
            j.raw(pending_[k].span);
            written[k] = true;
        }
        j.close(']');
        j.close('}');
        j.close(']');
        j.close('}');
    }
    j.close(']');
    j.close('}');
    out_ << j.s << "\n";
    ++lines_;
    pending_.clear();
    pendingBytes_ = 0;
}

// Writes the last, partly filled batch; with nothing waiting, no line is added. A write that
// failed earlier is reported here too, because the stream keeps its error state.
bool OtlpWriter::finish() {
    flush();
    out_.flush();
    return (bool)out_;
}

}  // namespace tracereport
