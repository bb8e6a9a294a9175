// Command-line parsing: a table of options, each with its argument's kind.
#include "tools/tracereport/run/options.h"

#include <stdlib.h>

#include <set>

#include "tools/tracereport/export/time_series.h"

namespace tracereport {

// Turns the argument list into Options. parseOptions looks each name up in kOptions, converts the
// value as the rule's Arg asks and lets the rule's function store the result. Values are checked
// against each other only once the whole list is read, so those checks don't depend on the order
// of the options. The first failure sets error and returns false with the options partly filled;
// main then prints the error with this text and exits with 2.
const char kUsage[] =
    "usage: tracereport [options] FILE...   (FILE - reads standard input)\n"
    "       tracereport [options] --merge STATE...\n"
    "Reads trace files and reports where the database time went and what failed.\n"
    "  --html FILE        also write a self-contained page with charts\n"
    "  --json FILE        also write the figures as JSON (see tools/tracereport/README.md)\n"
    "                     (FILE - of --html, --json, --perfetto or --otlp: that output, one at most,\n"
    "                     goes to standard output, and the text report is not written)\n"
    "  --top N            statements in the profile (default 20)\n"
    "  --slow MS          list every request slower than MS milliseconds\n"
    "  --connection TAG   only the connection with this tag: 71cb48, (71cb48), (71cb48): or 0x71cb48\n"
    "  --dbms TEXT        only connections whose DBMS or engine contains TEXT (any case): ODBC, sqlite\n"
    "  --user NAME        only connections of this user (any case)\n"
    "  --since TIME       only sessions whose banner is at or after TIME: YYYY, YYYY-MM, YYYY-MM-DD,\n"
    "                     YYYY-MM-DD hh:mm[:ss] or YYYY-MM-DDThh:mm[:ss], a time of day with an offset\n"
    "                     (Z, +hh:mm, -hh:mm) or without;\n"
    "                     a trace with time stamps: only requests that started at or after TIME\n"
    "  --until TIME       only sessions whose banner is at or before TIME (a date: that whole day);\n"
    "                     with time stamps: requests that started before the end of TIME\n"
    "  --perfetto FILE    also export the requests as trace events (Perfetto UI, chrome://tracing)\n"
    "  --otlp FILE        also export the requests as OpenTelemetry spans (OTLP JSON, a span per request,\n"
    "                     up to 100 spans a line)\n"
    "  --otlp-text        with --otlp: db.query.text is the statement's text rather than its fingerprint\n"
    "  --interval T       the time series' interval: 10s, 5m, 1h, 1d (default: chosen from the span)\n"
    "  --anonymize        example statements with their literals replaced by ?\n"
    "  --codepage CP      code page the traces were written in: 1252 (default) or 932\n"
    "  --jobs N           read with N threads: parts of one file, several files (default 1)\n"
    "  --baseline FILE    compare with an earlier run: its JSON report (--json)\n"
    "  --regress-ratio R  with --baseline: a regression is a mean time R times the baseline's or more\n"
    "                     (default 1.5)\n"
    "  --min-calls N      with --baseline: calls a statement needs in both runs to be compared (default 5)\n"
    "  --min-ms MS        with --baseline: time a statement must add to be a regression (default 100)\n"
    "  --find KIND=N[/MS] a finding of KIND needs more than N (and MS ms, where any time was measured);\n"
    "                     KIND: loop, reprepare, literals, repeated, row-at-a-time, commit-per-row,\n"
    "                     long-transaction, idle-in-transaction, error-loop (defaults: README.md)\n"
    "  --state FILE       keep the figures and where each file was read to in FILE; the next run\n"
    "                     reads only what was appended (a file cut, rewritten or rotated: anew)\n"
    "  --merge            the arguments are states (--state FILE), made elsewhere: one report of all\n"
    "  --help             this text\n"
    "Exit code: 0 report written; 1 a file could not be read or an output written; 2 bad options\n"
    "(or an output that is also an input, a baseline or state that cannot be used); 3 no input held a\n"
    "single trace record; 4 report written, and the comparison with --baseline found a regression;\n"
    "5 report written, empty: --connection, --dbms, --user, --since or --until let no connection pass\n"
    "(said on standard error with the values the inputs have).\n";

namespace {

// Decides how parseOptions converts a value and which parameter of apply carries the result: text,
// time and tag arrive in the string; count, ms and interval in the number. With none, the next
// argument is left alone.
enum class Arg { none, text, count, ms, time, tag, interval };

struct OptionRule {
    const char* name;
    Arg arg;
    // A plain function pointer, so the table's lambdas can't capture anything. It can't report
    // failure either: a value must be refused before the call or by the checks after the loop.
    void (*apply)(Options&, const std::string&, uint64_t);
};

// Names must be unique: the search in parseOptions runs to the end of the table, so of two equal
// names the later would win. A new entry also needs its line in kUsage, which isn't built from
// this table.
const OptionRule kOptions[] = {
    {"--html", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.html = v; }},
    {"--perfetto", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.perfetto = v; }},
    {"--otlp", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.otlp = v; }},
    {"--otlp-text", Arg::none, [](Options& o, const std::string&, uint64_t) { o.otlpText = true; }},
    {"--interval", Arg::interval, [](Options& o, const std::string&, uint64_t n) { o.intervalSeconds = n; }},
    {"--json", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.json = v; }},
    {"--top", Arg::count, [](Options& o, const std::string&, uint64_t n) { o.report.top = (size_t)n; }},
    {"--slow", Arg::ms, [](Options& o, const std::string&, uint64_t n) { o.slowMs = n; }},
    {"--connection", Arg::tag, [](Options& o, const std::string& v, uint64_t) { o.filter.connection = v; }},
    {"--dbms", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.filter.dbms = v; }},
    {"--user", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.filter.user = v; }},
    {"--since", Arg::time, [](Options& o, const std::string& v, uint64_t) { o.filter.since = v; }},
    {"--until", Arg::time, [](Options& o, const std::string& v, uint64_t) { o.filter.until = v; }},
    {"--anonymize", Arg::none, [](Options& o, const std::string&, uint64_t) { o.report.anonymize = true; }},
    {"--codepage", Arg::count, [](Options& o, const std::string&, uint64_t n) { o.report.codePage = (int)n; }},
    {"--jobs", Arg::count, [](Options& o, const std::string&, uint64_t n) { o.jobs = (unsigned)n; }},
    {"--baseline", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.compare.baseline = v; }},
    {"--regress-ratio", Arg::text,
     [](Options& o, const std::string& v, uint64_t) {
         // An unreadable ratio is stored as 0, which the check for a ratio above 1 in parseOptions
         // then refuses. That is how this option reports bad text.
         double r = 0;
         o.compare.thresholds.ratio = readRatio(v, r) ? r : 0;
     }},
    {"--min-calls", Arg::count, [](Options& o, const std::string&, uint64_t n) { o.compare.thresholds.minCalls = n; }},
    {"--min-ms", Arg::ms, [](Options& o, const std::string&, uint64_t n) { o.compare.thresholds.minMs = n; }},
    {"--find", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.findSettings.push_back(v); }},
    {"--state", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.state = v; }},
    {"--merge", Arg::none, [](Options& o, const std::string&, uint64_t) { o.merge = true; }},
    {"--help", Arg::none, [](Options& o, const std::string&, uint64_t) { o.help = true; }},
};

enum class Count { ok, notNumber, tooLarge };

// Accepts decimal digits alone: a sign, a space or a point, as in "-3" or "1.5", makes it
// notNumber. The value is written only when the result is ok.
Count readCount(const std::string& s, uint64_t& value) {
    if (s.empty()) return Count::notNumber;
    for (char c : s)
        if (c < '0' || c > '9') return Count::notNumber;
    // Checked before the arithmetic, so the loop below can't overflow: at most 12 digits reach it,
    // 999999999999. Leading zeros count towards the 12.
    if (s.size() > 12) return Count::tooLarge;
    value = 0;
    for (char c : s) value = value * 10 + (uint64_t)(c - '0');
    return Count::ok;
}

// Digits at s[i..i+n) as a number in [low, high], or -1.
int digits(const std::string& s, size_t i, size_t n, int low, int high) {
    // Lets callers ask for a field past the end of a short string and get -1 rather than read
    // outside it.
    if (i + n > s.size()) return -1;
    int v = 0;
    for (size_t k = i; k < i + n; ++k) {
        if (s[k] < '0' || s[k] > '9') return -1;
        v = v * 10 + (s[k] - '0');
    }
    // Callers pass a low of 0 or more, so -1 can't be a valid result. For "2024-13", the month
    // field reads 13, is above 12 and gives -1.
    return v >= low && v <= high ? v : -1;
}

// A banner time as the filter compares it, "YYYY-MM-DD hh:mm" or a prefix
// of it: YYYY, YYYY-MM, YYYY-MM-DD, then " hh:mm" or ISO 8601's "Thh:mm"
// with optional ":ss" (a banner shows minutes: seconds are left off).
bool readTime(const std::string& s, std::string& key) {
    // s and key must be different strings, as key is overwritten while s is still being read. On a
    // later failure key holds the part accepted so far.
    if (digits(s, 0, 4, 1, 9999) < 0) return false;
    key = s.substr(0, 4);
    if (s.size() == 4) return true;
    if (s[4] != '-' || digits(s, 5, 2, 1, 12) < 0) return false;
    key += s.substr(4, 3);
    if (s.size() == 7) return true;
    // Both fields passed the checks above, so neither is -1 here and month - 1 stays inside kDays.
    const int year = digits(s, 0, 4, 0, 9999), month = digits(s, 5, 2, 1, 12);
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // kDays holds 29 for February, so only other years need the exception: 2024 and 2000 keep 29
    // days, while 2023 and 1900 (divisible by 100 but not by 400) get 28.
    const int days = month == 2 && !leap ? 28 : kDays[month - 1];
    if (s[7] != '-' || digits(s, 8, 2, 1, days) < 0) return false;
    key += s.substr(7, 3);
    if (s.size() == 10) return true;
    // The hour check proves only 13 characters, so the length must be tested before s[13] is read:
    // "2024-05-01 10" stops at that test.
    if ((s[10] != ' ' && s[10] != 'T') || digits(s, 11, 2, 0, 23) < 0 || s.size() < 16 || s[13] != ':' ||
        digits(s, 14, 2, 0, 59) < 0)
        return false;
    // The separator becomes a space whichever was given, so keys compare as plain text:
    // "2024-05-01T10:30:15" gives "2024-05-01 10:30".
    key += " " + s.substr(11, 5);
    return true;  // seconds and an offset: read by readTimeBound
}

// A connection's tag in the forms the outputs and the trace print it:
// 71cb48, (71cb48), (71cb48): and 0x71cb48; as the reader keeps it (lower
// case, no leading zeros).
bool readTag(std::string s, std::string& tag) {
    // The colon goes first, so that the parentheses are then outermost: "(71cb48):" becomes
    // "(71cb48)", then "71cb48". A colon without a parenthesis before it stays and fails the digit
    // check.
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "):") == 0) s.pop_back();
    if (s.size() >= 2 && s.front() == '(' && s.back() == ')') s = s.substr(1, s.size() - 2);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    // Stops before the last character, so a tag of zeros alone keeps one: "0000" becomes "0", and
    // "0071cb48" becomes "71cb48".
    size_t zeros = 0;
    while (zeros + 1 < s.size() && s[zeros] == '0') ++zeros;
    s = s.substr(zeros);
    // Measured after the prefix and zeros are gone, so these don't count towards the 16 digits.
    // "()" ends up empty and is refused here.
    if (s.empty() || s.size() > 16) return false;
    for (char& c : s) {
        // Lowered before the test, so that the test needs only the lower-case range; 32 is the
        // ASCII distance from 'A' to 'a'.
        if (c >= 'A' && c <= 'F') c = (char)(c + 32);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    tag = s;
    return true;
}

// Every form readTime and readTimeBound accept, as the message lists them.
const char kTimeForms[] = "YYYY, YYYY-MM, YYYY-MM-DD, YYYY-MM-DD hh:mm, YYYY-MM-DD hh:mm:ss, YYYY-MM-DDThh:mm or "
                          "YYYY-MM-DDThh:mm:ss, a time of day followed or not by an offset: Z, +hh:mm or -hh:mm";

// Options that do nothing without another one: refused alone, saying what they need.
struct Needs {
    const char* option;
    const char* needs;
    // Goes in parentheses at the end of the error message.
    const char* why;
};
const Needs kNeeds[] = {
    {"--regress-ratio", "--baseline", "it tells a regression from the baseline"},
    {"--min-calls", "--baseline", "it tells a regression from the baseline"},
    {"--min-ms", "--baseline", "it tells a regression from the baseline"},
    {"--otlp-text", "--otlp", "it changes the spans' db.query.text"},
};

}  // namespace

// Expects o fresh, with its defaults: files and findSettings are appended to, and an option not
// given keeps what o held. A single-valued option given twice keeps the last value.
bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    // Names as given, without their values. kNeeds is checked against it because an option set to
    // its default value would look the same in o as one left out.
    std::set<std::string> given;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "-" alone is standard input, hence a file, and so is an empty argument.
        if (a.size() < 2 || a[0] != '-' || a == "-") {
            o.files.push_back(a);
            continue;
        }
        // Everything after it is a file, even a name that begins with '-'.
        if (a == "--") {
            o.files.insert(o.files.end(), args.begin() + (long)i + 1, args.end());
            break;
        }
        std::string name = a, value;
        // Split at the first '=' only, so a value may hold more of them: "--find=loop=20" gives
        // the name "--find" and the value "loop=20".
        size_t eq = a.find('=');
        bool inlineValue = eq != std::string::npos;
        if (inlineValue) name = a.substr(0, eq), value = a.substr(eq + 1);
        const OptionRule* rule = nullptr;
        for (const OptionRule& s : kOptions)
            if (name == s.name) rule = &s;
        if (rule == nullptr) {
            error = "unknown option " + name;
            return false;
        }
        given.insert(name);
        if (rule->arg == Arg::none) {
            if (inlineValue) {
                error = name + " takes no value";
                return false;
            }
            rule->apply(o, "", 0);
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            // Taken whatever it looks like, which is what lets "--json -" name standard output.
            // Advancing i keeps the value from being read again as an argument.
            value = args[++i];
        }
        uint64_t number = 0;
        // Catches "--html=" as well as an empty argument. An empty string in o stands for an
        // option not given, so it can't be accepted as a value.
        if (value.empty()) {
            error = name + " needs a value";
            return false;
        }
        if (rule->arg == Arg::count || rule->arg == Arg::ms) {
            Count c = readCount(value, number);
            if (c != Count::ok) {
                error = c == Count::tooLarge ? name + " " + value + " is too large"
                                             : name + " needs a number, not '" + value + "'";
                return false;
            }
        }
        // What apply will get: the value itself, unless the time or tag branch below replaces it
        // with its normalised form.
        std::string read = value;
        if (rule->arg == Arg::time) {
            const bool until = name == "--until";
            TimeBound& bound = until ? o.filter.untilAt : o.filter.sinceAt;
            // One value is kept in two forms: the bound, stored directly in the filter, and the
            // text key, stored by apply. Both readers must accept it.
            if (!readTimeBound(value, until, bound) || !readTime(value, read)) {
                error = name + " '" + value + "' is not a time; accepted: " + kTimeForms;
                return false;
            }
        }
        // On failure read holds the message, so it becomes the error. On success number holds the
        // seconds that apply stores.
        if (rule->arg == Arg::interval && !parseInterval(value, number, read)) {
            error = read;
            return false;
        }
        if (rule->arg == Arg::tag && !readTag(value, read)) {
            error = name + " '" + value + "' is not a tag (1 to 16 hex digits, as 71cb48 or (71cb48))";
            return false;
        }
        rule->apply(o, read, number);
    }
    // Leaves before the checks below, so "--help" works without a trace file. A mistake found in
    // the loop still wins over it.
    if (o.help) return true;
    if (o.report.codePage != 1252 && o.report.codePage != 932) {
        error = "--codepage must be 1252 or 932";
        return false;
    }
    if (o.jobs == 0 || o.jobs > 256) {
        error = "--jobs must be 1 to 256";
        return false;
    }
    // set leaves its reason in error; the comma expression puts the option's name before it and
    // then returns false.
    for (const std::string& setting : o.findSettings)
        if (!o.findings.set(setting, error)) return error = "--find " + error, false;
    if (o.report.top == 0) {
        error = "--top must be at least 1";
        return false;
    }
    const std::string &since = o.filter.since, &until = o.filter.until;
    // Only as much of since as until has is compared, since a short until covers its whole period:
    // "2024-05-10 08:00" with "2024-05" compares equal and passes, "2024-06" with "2024-05-31" is
    // refused.
    if (!since.empty() && !until.empty() && since.compare(0, until.size(), until) > 0) {
        error = "--since " + since + " is after --until " + until + ": no session could pass";
        return false;
    }
    const TimeBound &sinceAt = o.filter.sinceAt, &untilAt = o.filter.untilAt;
    // Bounds are ordered only when their utc flags agree. Equal bounds are refused too, because
    // requests must start before the until bound.
    if (sinceAt.set && untilAt.set && sinceAt.utc == untilAt.utc && sinceAt.us >= untilAt.us) {
        error = "--since " + since + " is not before --until " + until + ": no request could pass";
        return false;
    }
    if ((!o.perfetto.empty() || !o.otlp.empty()) && (o.merge || !o.state.empty())) {
        error = std::string(o.perfetto.empty() ? "--otlp" : "--perfetto") + " and " +
                (o.merge ? "--merge" : "--state") +
                " go apart: an export is of the requests read in this run, and with " +
                (o.merge ? "--merge none are" : "--state unchanged files are not read again");
        return false;
    }
    // Written as a negated comparison so that NaN is refused too; "ratio <= 1.0" would let it
    // through.
    if (!(o.compare.thresholds.ratio > 1.0)) {
        error = "--regress-ratio needs a number above 1, such as 1.5";
        return false;
    }
    if (o.merge && !o.state.empty()) {
        error = "--merge and --state go apart: --merge reports states made with --state, it keeps none";
        return false;
    }
    // Standard output ("-") goes to one output at most, and never to a state.
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--json", &o.json}, {"--html", &o.html}, {"--perfetto", &o.perfetto}, {"--otlp", &o.otlp}};
    // The first output found to name "-", kept so that the message can name both options when a
    // second one turns up.
    const char* toStandardOutput = nullptr;
    for (const auto& out : outputs) {
        if (*out.second != "-") continue;
        if (toStandardOutput != nullptr) {
            error = std::string(toStandardOutput) + " - and " + out.first +
                    " - both name standard output: one output at most goes there, give the other a file";
            return false;
        }
        toStandardOutput = out.first;
    }
    if (o.state == "-") {
        error = "--state needs a file: a state is read again on the next run, standard output is not";
        return false;
    }
    // Looks at the names given, so "--min-calls 5" without "--baseline" is refused even though 5
    // is the default.
    for (const Needs& n : kNeeds)
        if (given.count(n.option) != 0 && given.count(n.needs) == 0) {
            error = std::string(n.option) + " needs " + n.needs + " (" + n.why + ")";
            return false;
        }
    if (o.files.empty()) {
        error = o.merge ? "no state given to --merge" : "no trace file given";
        return false;
    }
    // Runs over the finished list, so a "-" that came after "--" is caught as well.
    for (const std::string& f : o.files)
        if (f == "-" && (o.merge || !o.state.empty())) {
            error = o.merge ? "--merge reads states from files, not standard input"
                            : "--state cannot keep where standard input was read to; give the trace files";
            return false;
        }
    return true;
}

}  // namespace tracereport
