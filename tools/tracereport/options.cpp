// Command-line parsing: a table of options, each with its argument's kind.
#include "tools/tracereport/options.h"

#include <stdlib.h>

namespace tracereport {

// Turns the command line into an Options value. A table gives each option name the kind of
// argument it takes and a small function that stores it. parseOptions splits every argument into
// name and value, checks the value against its kind and calls that function; limits on the stored
// values are tested only after the last argument has been read. The first failure ends the parse
// with a message in error, and Options then keeps whatever was stored before it.
const char kUsage[] = "usage: tracereport [options] FILE...   (FILE - reads standard input)\n"
                      "Reads trace files and reports where the database time went and what failed.\n"
                      "  --html FILE        also write a self-contained page with charts\n"
                      "  --json FILE        also write the figures as JSON (see tools/tracereport/README.md)\n"
                      "  --top N            statements in the profile (default 20)\n"
                      "  --slow MS          list every request slower than MS milliseconds\n"
                      "  --connection TAG   only the connection with this block tag (hex, as in the trace)\n"
                      "  --dbms TEXT        only connections whose DBMS contains TEXT (any case)\n"
                      "  --user NAME        only connections of this user (any case)\n"
                      "  --since TIME       only sessions whose banner is at or after TIME (YYYY-MM-DD[ hh:mm])\n"
                      "  --until TIME       only sessions whose banner is at or before TIME\n"
                      "  --anonymize        example statements with their literals replaced by ?\n"
                      "  --codepage CP      code page the traces were written in: 1252 (default) or 932\n"
                      "  --jobs N           read up to N files at once (default 1)\n"
                      "  --baseline FILE    compare with an earlier run: its JSON report (--json)\n"
                      "  --regress-ratio R  a regression: mean time R times the baseline's or more (default 1.5)\n"
                      "  --min-calls N      calls a statement needs in both runs to be compared (default 5)\n"
                      "  --min-ms MS        time a statement must add to be a regression (default 100)\n"
                      "  --help             this text\n"
                      "Exit code: 0 report written; 1 a file could not be read or written; 2 bad options;\n"
                      "3 report written, and the comparison with --baseline found a regression.\n";

namespace {

// count and ms are checked alike, by readCount; text takes any value that is not empty, and none
// refuses even an inline one.
enum class Arg { none, text, count, ms };

// apply receives the value in both forms and uses the one its kind fills: the number is 0 for a
// text option, and an option without a value gets an empty text and 0.
struct OptionRule {
    const char* name;
    Arg arg;
    void (*apply)(Options&, const std::string&, uint64_t);
};

// Names are compared whole, so a shortened name is unknown. An option given twice keeps its last
// value, because each function here simply assigns.
const OptionRule kOptions[] = {
    {"--html", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.html = v; }},
    {"--json", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.json = v; }},
    {"--top", Arg::count, [](Options& o, const std::string&, uint64_t n) { o.report.top = (size_t)n; }},
    {"--slow", Arg::ms, [](Options& o, const std::string&, uint64_t n) { o.slowMs = n; }},
    {"--connection", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.filter.connection = v; }},
    {"--dbms", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.filter.dbms = v; }},
    {"--user", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.filter.user = v; }},
    {"--since", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.filter.since = v; }},
    {"--until", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.filter.until = v; }},
    {"--anonymize", Arg::none, [](Options& o, const std::string&, uint64_t) { o.report.anonymize = true; }},
    {"--codepage", Arg::count, [](Options& o, const std::string&, uint64_t n) { o.report.codePage = (int)n; }},
    {"--jobs", Arg::count, [](Options& o, const std::string&, uint64_t n) { o.jobs = (unsigned)n; }},
    {"--baseline", Arg::text, [](Options& o, const std::string& v, uint64_t) { o.compare.baseline = v; }},
    {"--regress-ratio", Arg::text,
     [](Options& o, const std::string& v, uint64_t) {
         double r = 0;
         // apply cannot report a failure, so a text that readRatio refuses is stored as 0, which
         // the test for a ratio above 1 at the end of parseOptions then turns into an error.
         o.compare.thresholds.ratio = readRatio(v, r) ? r : 0;
     }},
    {"--min-calls", Arg::count, [](Options& o, const std::string&, uint64_t n) { o.compare.thresholds.minCalls = n; }},
    {"--min-ms", Arg::ms, [](Options& o, const std::string&, uint64_t n) { o.compare.thresholds.minMs = n; }},
    {"--help", Arg::none, [](Options& o, const std::string&, uint64_t) { o.help = true; }},
};

// Takes decimal digits only: no sign, blank or unit. Twelve digits at most keep the value below 10
// to the 12th, so the multiplication cannot overflow 64 bits. On false the value may hold a part:
// "12x" leaves 12.
bool readCount(const std::string& s, uint64_t& value) {
    if (s.empty() || s.size() > 12) return false;
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (uint64_t)(c - '0');
    }
    return true;
}

}  // namespace

bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Files and options may be mixed in any order. A lone dash is shorter than two characters
        // and so lands among the files, as does an empty argument.
        if (a.size() < 2 || a[0] != '-' || a == "-") {
            o.files.push_back(a);
            continue;
        }
        // What follows is taken as files even where it begins with a dash; the 1 added skips the
        // separator itself.
        if (a == "--") {
            o.files.insert(o.files.end(), args.begin() + (long)i + 1, args.end());
            break;
        }
        std::string name = a, value;
        size_t eq = a.find('=');
        bool inlineValue = eq != std::string::npos;
        // The split is at the first equals sign, so the value may hold more of them: --dbms=a=b
        // gives the name --dbms and the value a=b.
        if (inlineValue) name = a.substr(0, eq), value = a.substr(eq + 1);
        const OptionRule* rule = nullptr;
        for (const OptionRule& s : kOptions)
            if (name == s.name) rule = &s;
        if (rule == nullptr) {
            error = "unknown option " + name;
            return false;
        }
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
            // The next argument is the value even if it begins with a dash; advancing i keeps the
            // loop from reading it again as a file or an option.
            value = args[++i];
        }
        uint64_t number = 0;
        if (rule->arg != Arg::text && !readCount(value, number)) {
            error = name + " needs a number, not '" + value + "'";
            return false;
        }
        // Reached with an empty value by "--html=" or by an empty next argument; the number kinds
        // were already refused by readCount.
        if (rule->arg == Arg::text && value.empty()) {
            error = name + " needs a value";
            return false;
        }
        rule->apply(o, value, number);
    }
    // Help needs neither a file nor valid limits, so it leaves before those tests. A malformed
    // argument anywhere on the line still fails first, since the loop reads them all.
    if (o.help) return true;
    if (o.report.codePage != 1252 && o.report.codePage != 932) {
        error = "--codepage must be 1252 or 932";
        return false;
    }
    if (o.jobs == 0 || o.jobs > 256) {
        error = "--jobs must be 1 to 256";
        return false;
    }
    if (o.report.top == 0) {
        error = "--top must be at least 1";
        return false;
    }
    // Written as a negation so that a NaN, for which every comparison is false, is refused too,
    // along with the 0 stored for an unreadable ratio.
    if (!(o.compare.thresholds.ratio > 1.0)) {
        error = "--regress-ratio needs a number above 1, such as 1.5";
        return false;
    }
    if (o.files.empty()) {
        error = "no trace file given";
        return false;
    }
    return true;
}

}  // namespace tracereport
