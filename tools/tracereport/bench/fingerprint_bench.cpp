// Measures fingerprint() over the statements the benchmark's traces hold
// and prints nanoseconds a statement and MB/s; then a checksum of the
// fingerprints and anonymized texts of many generated statements built from
// every kind of token the scanner knows (quotes, comments, numbers, names
// with digits, lists, code page 932 pairs), so that a change to the scanner
// can be shown to write the same bytes as before.
//   tracereport_fingerprint_bench [ROUNDS]
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/tracereport/base/fingerprint.h"

namespace {

// A small generator with its whole state in one number, so that a run repeated from the same seed
// draws the same values. The multiplication wraps at 64 bits by design.
struct Random {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The upper bits are returned because the low bits of such a generator repeat after short
        // periods.
        return (uint32_t)(state >> 33);
    }
    // Gives 0 to n - 1; n must not be 0.
    uint32_t below(uint32_t n) { return next() % n; }
};

// Statements as the two shapes of the benchmark's traces hold them.
std::vector<std::string> realistic(Random& r, size_t n) {
    static const char* const kTables[] = {"ORDERS", "CUSTOMERS", "ITEMS", "INVOICES", "STOCK", "SHIPMENTS"};
    static const char* const kColumns[] = {"ID", "NAME", "QTY", "AMOUNT", "REGION", "CREATED", "NOTE"};
    std::vector<std::string> out;
    char b[512];
    for (size_t i = 0; i < n; ++i) {
        // The 6 and 7 are the sizes of the two tables and must change with them.
        const char* t = kTables[r.below(6)];
        const char* c = kColumns[r.below(7)];
        // Seven shapes are equally likely, the default being the seventh; a new case needs a
        // larger bound here. Table and column are drawn before the switch, so they advance the
        // generator even for the last shape, which uses neither.
        switch (r.below(7)) {
            case 0: snprintf(b, sizeof b, "SELECT %s FROM %s WHERE ID = %u", c, t, r.below(100000)); break;
            case 1:
                snprintf(b, sizeof b, "UPDATE %s SET %s = %u WHERE ID = %u", t, c, r.below(999), r.below(9999));
                break;
            case 2:
                snprintf(b, sizeof b, "INSERT INTO %s VALUES (%u, 'n%u')", t, r.below(100000), r.below(1000));
                break;
            case 3:
                snprintf(b, sizeof b, "SELECT * FROM %s WHERE ID IN (%u, %u, %u) ORDER BY %s", t, r.below(999),
                         r.below(999), r.below(999), c);
                break;
            case 4:
                snprintf(b, sizeof b, "INSERT INTO %s (ID, NAME, QTY) VALUES (%u, 'n%u', %u)", t, r.below(100000),
                         r.below(1000), r.below(50));
                break;
            case 5:
                snprintf(b, sizeof b, "UPDATE %s SET %s = '%c%u' WHERE ID = %u", t, c, 'a' + r.below(26), r.below(1000),
                         r.below(100000));
                break;
            default:
                snprintf(b, sizeof b,
                         "SELECT o.ID, c.NAME, SUM(o.AMOUNT) FROM ORDERS o JOIN CUSTOMERS c ON c.ID = o.CUSTOMER\r\n"
                         "  WHERE o.CREATED > '2026-%02u-01' GROUP BY o.ID, c.NAME",
                         1 + r.below(12));
        }
        out.push_back(b);
    }
    return out;
}

// Statements of random tokens, odd ones too.
std::vector<std::string> odd(Random& r, size_t n) {
    // Draws go by index, so adding, removing or moving an entry changes the statements and with
    // them the checksum. The single parentheses are listed twice to come up more often. Entries
    // that open a quote, bracket or comment without closing it leave the tokens drawn after them
    // inside. In "A\x83\x5b" the last byte is the second half of a code page 932 pair, but read
    // singly it is "[".
    static const char* const kTokens[] = {
        "SELECT",
        "from",
        "Where",
        "IN",
        "in",
        "VALUES",
        "values",
        "any",
        "All",
        "some",
        "NULL",
        "null",
        "nullable",
        "t1",
        "c2x",
        "_a$",
        "#tmp",
        "@v",
        "x9y",
        "f",
        "COALESCE",
        "t.f",
        "2nd",
        "1a2b",
        ":p0",
        "?",
        "*",
        "=",
        "<",
        ">",
        "<=",
        "-",
        "+",
        ",",
        ".",
        ";",
        "(",
        ")",
        "(",
        ")",
        "( ",
        " )",
        " , ",
        "0",
        "42",
        "-7",
        "+3",
        "3.25",
        ".5",
        "1.",
        "1e5",
        "2E-3",
        "4e",
        "0x1F",
        "0XAB",
        "0x",
        "1.2.3",
        "'x'",
        "'it''s'",
        "''",
        "'a\"b'",
        "'never",
        "\"Name\"",
        "\"a\"\"b\"",
        "\"open",
        "`q`",
        "`open",
        "[My T]",
        "[open",
        "/* c */",
        "/*open",
        "/**/",
        "-- line\n",
        "--",
        "\r\n",
        "\t",
        "  ",
        "\f\v",
        "\x83\x41",
        "\x83'",
        "\x82\xa0",
        "\xe0\x40",
        "\x81",
        "\x80",
        "\xff",
        "A\x83\x5b",
        "''''",
        "(1, 2, 3)",
        "(?, ?)",
        "(?+)",
        "),(",
        "), (",
        "f(1, 2)",
        "g()",
        "IN (1)",
        "IN(1,2)",
        "values(1),(2)",
        "VALUES (1, 'a'), (2, NULL)",
        "x(?)",
        "=-5",
        "(-5",
        ",+6",
        "a-1",
        "\\",
        "'\\'",
        "%",
        "&",
        "|",
        "!",
        "~",
        "^",
        "{",
        "}",
        "::",
        "$1",
        "E'x'",
        "N'x'",
        "X'0A'",
    };
    const size_t count = sizeof kTokens / sizeof kTokens[0];
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
        std::string s;
        // Lengths run from 0 to 23 tokens, so empty statements are covered as well.
        const uint32_t len = r.below(24);
        for (uint32_t k = 0; k < len; ++k) {
            s += kTokens[r.below((uint32_t)count)];
            // About one token in three is followed directly by the next, which forms tokens the
            // table does not list: "1." and "42" become "1.42".
            if (r.below(3) != 0) s += ' ';
        }
        out.push_back(s);
    }
    return out;
}

// Takes the hash so far and returns it with s added, so one value covers a whole sequence of
// texts. The closing 0xff marks where a text ends: "ab" then "c" hashes differently from "a" then
// "bc".
uint64_t fnv(uint64_t h, const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return (h ^ 0xff) * 1099511628211ull;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 20;
    // Both sets of statements draw from this one generator, so a change to the draws in
    // realistic() also changes what odd() makes, and thus the checksum.
    Random r{2026};
    const std::vector<std::string> statements = realistic(r, 100000);
    size_t bytes = 0;
    for (const std::string& s : statements) bytes += s.size();
    // Sums the result sizes and is printed at the end, so that the compiler cannot drop the
    // measured calls as unused.
    size_t sink = 0;
    // The fastest round counts, being the one least disturbed by other work on the machine; the
    // start value is above any real time.
    double best = 1e30;
    for (int k = 0; k < rounds; ++k) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& s : statements) sink += tracereport::fingerprint(s, false).size();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds < best) best = seconds;
    }
    // best is the seconds of one round over all statements: 0.05 s for 100000 of them is 500 ns
    // each. A MB here is 1048576 bytes.
    printf("fingerprint: %zu statements of %.0f bytes on average: %.0f ns a statement, %.0f MB/s (best of %d)\n",
           statements.size(), (double)bytes / statements.size(), best * 1e9 / statements.size(),
           bytes / 1048576.0 / best, rounds);
    uint64_t h = 14695981039346656037ull;
    // The checksum is worked out apart from the timed rounds, so it does not depend on their
    // number. The order of the calls is part of it: reordering them changes the value though each
    // text stays the same.
    for (const std::string& s : statements) h = fnv(h, tracereport::fingerprint(s, false));
    const std::vector<std::string> others = odd(r, 200000);
    for (const std::string& s : others)
        for (bool doubleByte : {false, true}) {
            // Each odd statement goes through all three functions, once read as single bytes and
            // once as double-byte text, so 200000 statements add 1200000 texts to the checksum.
            h = fnv(h, tracereport::fingerprint(s, doubleByte));
            h = fnv(h, tracereport::anonymize(s, doubleByte));
            h = fnv(h, tracereport::messagePattern(s, doubleByte));
        }
    printf("checksum of the fingerprints of %zu statements: %016llx (%zu)\n", statements.size() + others.size(),
           (unsigned long long)h, sink % 10);
    return 0;
}
