// Writes, for the benchmark, the same statements in three forms: a trace of
// many interleaved connections as the driver writes it, a PostgreSQL log
// (durations and errors) and a MySQL slow query log, each with the same
// statements and count.
//   tracereport_generate [--short] [--tagged] [--logs N] SIZE_MB OUT_PREFIX [FILES]
// writes OUT_PREFIX.trace (FILES > 1: OUT_PREFIX.1.trace ... each of SIZE_MB),
// OUT_PREFIX.postgresql.log and OUT_PREFIX.slow.log, and prints the number
// of statements and of requests in the trace. Two shapes: by default 16
// connections and statements of a few hundred bytes with their columns and
// rows (about 2,200 statements a MB); --short the demo's shape, 7
// connections, short statements of three requests each (about 5 statements
// and 15 requests a KiB). --logs N: the two logs hold the first N statements
// only (the same N for a smaller trace of the same shape), so that the slow
// analyzers read fewer.
// The trace's two forms: by default the older driver's, 6-digit block tags
// ("(71cd58): ...") and each statement's records written together, every
// time at the end of the line that ends its request. --tagged the form the
// driver writes today: each connection a process of its own, its tag the
// process id in front of the 8-digit block address ("(1f40071cd58): ..."),
// the records of several connections interleaved, and a time at the end of
// its request's line when no other connection's line came between, else on
// a line of the request's own tag right after that other line
// ("(1f40071cd58):  (5 MilliSeconds)"). Both forms hold the same statements
// and requests: a file of --tagged is as long as the default one would be
// in the default form (so a little longer in bytes).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <string>
#include <vector>

namespace {

struct Random {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

const char* const kTables[] = {"ORDERS", "CUSTOMERS", "ITEMS", "INVOICES", "STOCK", "SHIPMENTS", "PRICES", "USERS"};
const char* const kColumns[] = {"ID", "NAME", "QTY", "AMOUNT", "REGION", "CREATED", "NOTE", "STATUS"};

// One statement of a family of shapes, with literals that vary.
struct Statement {
    std::string text;
    bool select;
    int rows;
    bool fails;
    uint32_t ms;
};

Statement makeStatement(Random& r) {
    Statement s;
    const char* t = kTables[r.below(8)];
    const char* c = kColumns[r.below(8)];
    char buffer[512];
    switch (r.below(5)) {
        case 0:
            snprintf(buffer, sizeof buffer, "SELECT ID, NAME, QTY, AMOUNT FROM %s WHERE %s = %u", t, c,
                     r.below(100000));
            s.select = true;
            break;
        case 1:
            snprintf(buffer, sizeof buffer, "SELECT * FROM %s WHERE ID IN (%u, %u, %u) ORDER BY %s", t, r.below(999),
                     r.below(999), r.below(999), c);
            s.select = true;
            break;
        case 2:
            snprintf(buffer, sizeof buffer, "UPDATE %s SET %s = '%c%u' WHERE ID = %u", t, c, 'a' + r.below(26),
                     r.below(1000), r.below(100000));
            s.select = false;
            break;
        case 3:
            snprintf(buffer, sizeof buffer, "INSERT INTO %s (ID, NAME, QTY) VALUES (%u, 'n%u', %u)", t, r.below(100000),
                     r.below(1000), r.below(50));
            s.select = false;
            break;
        default:
            snprintf(buffer, sizeof buffer,
                     "SELECT o.ID, c.NAME, SUM(o.AMOUNT) FROM ORDERS o JOIN CUSTOMERS c ON c.ID = o.CUSTOMER\r\n"
                     "  WHERE o.CREATED > '2026-%02u-01' GROUP BY o.ID, c.NAME",
                     1 + r.below(12));
            s.select = true;
    }
    s.text = buffer;
    s.rows = s.select ? (int)r.below(5) : 1;
    s.fails = r.below(50) == 0;
    s.ms = r.below(10) == 0 ? 20 + r.below(400) : r.below(8);
    return s;
}

// One statement of the short shape: a row by its key, a change of one row.
Statement makeShortStatement(Random& r) {
    Statement s;
    const char* t = kTables[r.below(8)];
    const char* c = kColumns[1 + r.below(7)];
    char buffer[128];
    switch (r.below(4)) {
        case 0:
        case 1:
            snprintf(buffer, sizeof buffer, "SELECT %s FROM %s WHERE ID = %u", c, t, r.below(100000));
            s.select = true;
            break;
        case 2:
            snprintf(buffer, sizeof buffer, "UPDATE %s SET %s = %u WHERE ID = %u", t, c, r.below(1000),
                     r.below(100000));
            s.select = false;
            break;
        default:
            snprintf(buffer, sizeof buffer, "INSERT INTO %s VALUES (%u, 'n%u')", t, r.below(100000), r.below(1000));
            s.select = false;
    }
    s.text = buffer;
    s.rows = 1;
    s.fails = r.below(50) == 0;
    s.ms = r.below(10) == 0 ? 20 + r.below(400) : r.below(8);
    return s;
}

std::string oneLine(std::string s) {
    for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.replace(at, 2, " ");
    return s;
}

// One record of a connection: its text after the tag (a continuation line
// after a line break within it, as a statement's second line or an error
// message), and the time that ends its request, if it ends one.
struct Record {
    std::string text;
    bool timed;
    uint32_t ms;
};

// A statement's records as the writers below add them.
struct Records {
    std::vector<Record> list;
    void line(const std::string& text) { list.push_back({text, false, 0}); }
    void more(const std::string& text) { list.back().text += "\r\n" + text; }
    void ms(uint32_t n) {
        list.back().timed = true;
        list.back().ms = n;
    }
};

std::string timeText(uint32_t n) {
    char b[40];
    snprintf(b, sizeof b, " (%u MilliSeconds)", n);
    return b;
}

// The records of one statement on a connection in the short shape:
// prepare, execute, and a fetch of its row or the rows it changed. Returns
// the number of requests.
int traceShortStatement(Records& out, const Statement& s) {
    char b[64];
    out.line("PREPARE:");
    out.line(s.text);
    out.ms(s.ms / 4);
    if (s.fails) {
        out.line("");
        out.more(" Error -1 (rc 942) : ORA-00942: table or view does not exist");
        return 1;
    }
    out.line("EXECUTE:");
    out.ms(s.ms);
    if (s.select) {
        out.line("FETCH NEXT:");
        out.ms(0);
        snprintf(b, sizeof b, "\tVALUE=customer %u", s.ms * 7);
        out.line(b);
    } else {
        out.line("GET AFFECTED ROWS:");
        out.ms(0);
        out.line("^ 1 Rows Affected ");
    }
    return 3;
}

// The records of one statement on a connection. Returns the number of
// requests.
int traceStatement(Records& out, const Statement& s) {
    char b[128];
    out.line("PREPARE:");
    out.line(s.text);
    out.ms(s.ms / 4);
    if (s.fails) {
        out.line("");
        out.more(" Error -1 (rc 942) : ORA-00942: table or view does not exist");
        return 1;
    }
    if (s.select) {
        out.line("DESCRIBE:");
        out.ms(0);
        out.line("name=ID,objid=1,dsntype=integer,len=4,type=LONG,qvt=5,dbt=4,ct=0,prec=10,scale=0");
        out.line("name=NAME,objid=2,dsntype=varchar,len=20,type=VCHAR,qvt=2,dbt=12,ct=0,prec=20,scale=0");
        out.line("EXECUTE:");
        out.ms(s.ms);
        for (int i = 0; i <= s.rows; ++i) {
            out.line("FETCH NEXT:");
            out.ms(0);
            if (i < s.rows) {
                snprintf(b, sizeof b, "\tID=%d\tNAME=customer %d\tQTY=%d\tAMOUNT=%d.50", 1000 + i, i, i * 3, i * 17);
                out.line(b);
            } else {
                out.line("");
                out.more(" Error 100 ");
            }
        }
        return 3 + s.rows + 1;
    }
    out.line("EXECUTE:");
    out.ms(s.ms);
    out.line("GET AFFECTED ROWS:");
    out.ms(0);
    snprintf(b, sizeof b, "^ %d Rows Affected ", s.rows);
    out.line(b);
    return 3;
}

// A connection's opening records, and its closing ones.
Records connectRecords(int c) {
    Records r;
    r.line("CONNECT TO TRACE ORA:");
    r.line("USERID=user" + std::to_string(c));
    r.line("DATABASE=sales");
    r.ms(3);
    return r;
}
Records disconnectRecords() {
    Records r;
    r.line("DISCONNECT:");
    r.ms(0);
    r.line("SHUTDOWN DATABASE INTERFACE:");
    r.ms(0);
    return r;
}

// The older form: each record on a line of its tag, its time at its end.
void writePlain(std::string& out, const std::string& tag, const Records& records) {
    for (const Record& r : records.list) {
        out += "\r\n(" + tag + "): " + r.text;
        if (r.timed) out += timeText(r.ms);
    }
}

// The form of today. Each connection's records wait in its queue; they
// are written one at a time, mostly the next of the connection written
// last, at times (by a generator of its own, so that the statements stay
// those of the default form) the next of another connection waiting. A
// time waits for the next record written: one of its own connection, or
// none, and it goes at the end of its request's line; another
// connection's, and it goes on a line of its own tag after that line,
// as does then the time of that other line.
class Interleaver {
public:
    Interleaver(std::string& out, const std::vector<std::string>& tags)
        : out_(out), tags_(tags), queues_(tags.size()) {}

    void add(int c, const Records& records) {
        if (queues_[c].empty()) waiting_.push_back(c);
        for (const Record& r : records.list) queues_[c].push_back(r);
    }
    // Connections with records waiting.
    size_t waiting() const { return waiting_.size(); }

    // Writes one waiting record (there must be one).
    void step() {
        if (queues_[current_].empty() || mix_.below(4) == 0) current_ = waiting_[mix_.below(waiting_.size())];
        std::deque<Record>& queue = queues_[current_];
        write(current_, queue.front());
        queue.pop_front();
        if (!queue.empty()) return;
        for (size_t i = 0; i < waiting_.size(); ++i)
            if (waiting_[i] == current_) {
                waiting_.erase(waiting_.begin() + i);
                break;
            }
    }
    // Writes every record waiting, and a time still open.
    void flush() {
        while (!waiting_.empty()) step();
        if (open_ >= 0) out_ += timeText(openMs_);
        open_ = -1;
    }

private:
    void write(int c, const Record& r) {
        if (open_ == c) {
            out_ += timeText(openMs_);
            open_ = -1;
        }
        out_ += "\r\n(" + tags_[c] + "): " + r.text;
        if (open_ >= 0) {
            out_ += "\r\n(" + tags_[open_] + "): " + timeText(openMs_);
            open_ = -1;
            if (r.timed) out_ += "\r\n(" + tags_[c] + "): " + timeText(r.ms);
        } else if (r.timed) {
            open_ = c;
            openMs_ = r.ms;
        }
    }

    std::string& out_;
    const std::vector<std::string>& tags_;
    std::vector<std::deque<Record>> queues_;
    std::vector<int> waiting_;
    Random mix_{271828};
    int current_ = 0;
    int open_ = -1;  // the connection whose time waits, if one
    uint32_t openMs_ = 0;
};

std::string banner() {
    const std::string rule = "/*" + std::string(51, '-') + "*/";
    std::string time = "/*                 12/20/2026  05:06";
    time.resize(53, ' ');
    return "\r\n" + rule + "\r\n" + time + "*/\r\n" + rule;
}

}  // namespace

int main(int argc, char** argv) {
    bool shortShape = false;
    bool tagged = false;
    uint64_t logged = 0;  // 0: all
    int a = 1;
    for (; a < argc && argv[a][0] == '-' && argv[a][1] == '-'; ++a) {
        const std::string option = argv[a];
        if (option == "--short")
            shortShape = true;
        else if (option == "--tagged")
            tagged = true;
        else if (option == "--logs" && a + 1 < argc)
            logged = strtoull(argv[++a], nullptr, 10);
        else
            break;
    }
    if (argc - a < 2) {
        fprintf(stderr, "usage: tracereport_generate [--short] [--tagged] [--logs N] SIZE_MB OUT_PREFIX [FILES]\n");
        return 2;
    }
    const uint64_t target = strtoull(argv[a], nullptr, 10) << 20;
    const std::string prefix = argv[a + 1];
    const int files = argc > a + 2 ? atoi(argv[a + 2]) : 1;
    FILE* pg = fopen((prefix + ".postgresql.log").c_str(), "wb");
    FILE* slow = fopen((prefix + ".slow.log").c_str(), "wb");
    if (pg == nullptr || slow == nullptr) return 1;
    Random r{12345};
    uint64_t statements = 0;
    uint64_t requests = 0;
    const int kConnections = shortShape ? 7 : 16;
    for (int f = 0; f < files; ++f) {
        std::string name = files == 1 ? prefix + ".trace" : prefix + "." + std::to_string(f + 1) + ".trace";
        FILE* trace = fopen(name.c_str(), "wb");
        if (trace == nullptr) return 1;
        uint64_t bytes = 0;  // the file's length in the default form
        std::string out;
        std::vector<std::string> tags(kConnections), plainTags(kConnections);
        char b[40];
        for (int c = 0; c < kConnections; ++c) {
            const unsigned block = 0x71cd58 + c * 0x1000 + f * 0x100000;
            snprintf(b, sizeof b, "%x", block);
            plainTags[c] = b;
            snprintf(b, sizeof b, "%x%08x", 0x1f4 + c, block);
            tags[c] = b;
        }
        Interleaver mixed(out, tags);
        std::string plain;
        // A connection's records: in the default form at once, in the
        // tagged one to wait until the interleaver writes them.
        auto add = [&](int c, const Records& records) {
            plain.clear();
            writePlain(plain, plainTags[c], records);
            bytes += plain.size();
            if (tagged)
                mixed.add(c, records);
            else
                out += plain;
        };
        auto spill = [&]() {
            if (out.size() <= (1 << 20)) return;
            fwrite(out.data(), 1, out.size(), trace);
            out.clear();
        };
        for (int c = 0; c < kConnections; ++c) {
            const std::string rule = banner();
            out += rule;
            bytes += rule.size();
            add(c, connectRecords(c));
            mixed.flush();
            ++requests;
        }
        while (bytes < target) {
            Statement s = shortShape ? makeShortStatement(r) : makeStatement(r);
            int c = (int)r.below(kConnections);
            Records records;
            requests += shortShape ? traceShortStatement(records, s) : traceStatement(records, s);
            add(c, records);
            // A few connections at a time have records waiting.
            while (mixed.waiting() > 2) mixed.step();
            ++statements;
            if (logged != 0 && statements > logged) {
                spill();
                continue;
            }
            unsigned sec = (unsigned)(statements % 86400);
            const std::string flat = oneLine(s.text);
            fprintf(pg,
                    "2026-12-20 %02u:%02u:%02u UTC [%d]: [%llu-1] user=user%d,db=sales LOG:  duration: %u.%03u ms  "
                    "statement: %s\n",
                    sec / 3600, sec / 60 % 60, sec % 60, 4000 + c, (unsigned long long)statements, c, s.ms, 123u,
                    flat.c_str());
            if (s.fails)
                fprintf(pg,
                        "2026-12-20 %02u:%02u:%02u UTC [%d]: [%llu-2] user=user%d,db=sales ERROR:  relation does not "
                        "exist\n"
                        "2026-12-20 %02u:%02u:%02u UTC [%d]: [%llu-3] user=user%d,db=sales STATEMENT:  %s\n",
                        sec / 3600, sec / 60 % 60, sec % 60, 4000 + c, (unsigned long long)statements, c, sec / 3600,
                        sec / 60 % 60, sec % 60, 4000 + c, (unsigned long long)statements, c, flat.c_str());
            fprintf(
                slow,
                "# Time: 2026-12-20T%02u:%02u:%02u.000000Z\n# User@Host: user%d[user%d] @ localhost []  Id: %d\n"
                "# Query_time: %u.%06u  Lock_time: 0.000010 Rows_sent: %d  Rows_examined: %d\nSET timestamp=%u;\n%s;\n",
                sec / 3600, sec / 60 % 60, sec % 60, c, c, 100 + c, s.ms / 1000, s.ms % 1000 * 1000,
                s.select ? s.rows : 0, s.rows, 1797397567u + sec, flat.c_str());
            spill();
        }
        for (int c = 0; c < kConnections; ++c) add(c, disconnectRecords());
        mixed.flush();
        requests += 2 * kConnections;
        fwrite(out.data(), 1, out.size(), trace);
        fclose(trace);
    }
    fclose(pg);
    fclose(slow);
    printf("%llu %llu\n", (unsigned long long)statements, (unsigned long long)requests);
    return 0;
}
