// The comparison of a run with its baseline. Statements are matched by
// fingerprint (as UTF-8), error kinds by code, rc and message, request kinds
// and DBMS by name. Paths, places and banner times are not compared: the
// same statements run elsewhere or later compare equal.
#include "tools/tracereport/compare/compare.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "tools/tracereport/base/encoding.h"
#include "tools/tracereport/base/statement_id.h"

namespace tracereport {
namespace {

// Turns a Baseline and the Model of the present run into a Comparison. compare first settles what
// the passes depend on: the thresholds, whether µs figures can be used, and how many statements
// the baseline had and listed. Each pass then merges both sides into an ordered map, with the
// run's texts converted to UTF-8 so that its keys meet the baseline's, and copies the entries out
// sorted. An entry found on one side only keeps zero counts on the other, which is how new and
// gone are told. The statement and error passes add to the shared count of regressions; the totals
// are only shown.
const double kInfinite = HUGE_VAL;

// The mean after divided by the mean before: 4 ms to 10 ms gives 2.5. A mean of 0 before cannot be
// divided by, so 0 to 0 counts as unchanged (1.0) and 0 to anything more as infinitely slower,
// which passes the ratio threshold and leaves the decision to the time added.
double meanRatio(const StatementFigures& before, const StatementFigures& after, bool stamped) {
    const double b = stamped ? before.meanUs : before.meanMs, a = stamped ? after.meanUs : after.meanMs;
    if (b == 0) return a == 0 ? 1.0 : kInfinite;
    return a / b;
}

// With stamps on both sides, the time added and the ratio are theirs (the
// time added in whole ms toward 0, as the thresholds count it).
void judge(StatementChange& c, bool complete, const Thresholds& t, bool stamped) {
    // The order of the branches below matters: absence on a side is settled first, then too few
    // calls, and only then are ratio and time looked at.
    const bool before = c.before.calls != 0, after = c.after.calls != 0;
    // Both operands are cast before subtracting, since an unsigned difference would wrap when the
    // time went down. Without stamps the ms are scaled to µs, so the sort by addedUs works either
    // way.
    c.addedUs =
        stamped ? (int64_t)c.after.us - (int64_t)c.before.us : ((int64_t)c.after.ms - (int64_t)c.before.ms) * 1000;
    // Integer division drops the fraction: 1999 µs added counts as 1 ms, and -1999 µs as -1 ms.
    c.addedMs = stamped ? c.addedUs / 1000 : (int64_t)c.after.ms - (int64_t)c.before.ms;
    c.ratio = meanRatio(c.before, c.after, stamped);
    if (!before) {
        // A statement the baseline does not name: new when the baseline
        // names all of its statements, else perhaps one of those left out.
        c.change = complete ? Change::added : Change::unlisted;
        const uint64_t afterMs = stamped ? c.after.us / 1000 : c.after.ms;
        // With no earlier mean there is no ratio to test, so a new statement is a regression on
        // its calls and total time alone.
        c.regression = complete && c.after.calls >= t.minCalls && afterMs >= t.minMs;
    } else if (!after) {
        c.change = Change::gone;
    } else if (c.before.calls < t.minCalls || c.after.calls < t.minCalls) {
        // Either side below minCalls is enough to end here, as a mean of a few calls says little.
        c.change = Change::fewCalls;
    } else if (c.ratio >= t.ratio && c.addedMs >= (int64_t)t.minMs) {
        // Both conditions are needed. With a ratio of 2 and minMs of 100, a mean going from 10 to
        // 25 ms over 4 calls adds only 60 ms and stays "same"; over 10 calls it adds 150 ms and is
        // slower.
        c.change = Change::slower;
        c.regression = true;
    } else if (c.ratio * t.ratio <= 1.0 && -c.addedMs >= (int64_t)t.minMs) {
        // The mirror of slower, written as a product: with a threshold of 2, a ratio of 0.5 gives
        // exactly 1.0 and still counts as faster.
        c.change = Change::faster;
    } else {
        c.change = Change::same;
    }
}

// Adds to one side rather than setting it, so several connections with one engine name sum into
// one row.
void add(TotalsChange& t, bool after, uint64_t requests, uint64_t ms, uint64_t errors, uint64_t us) {
    (after ? t.requestsAfter : t.requestsBefore) += requests;
    (after ? t.msAfter : t.msBefore) += ms;
    (after ? t.errorsAfter : t.errorsBefore) += errors;
    (after ? t.usAfter : t.usBefore) += us;
}

// By the time added: by the stamps where both runs had them.
std::vector<TotalsChange> byAddedTime(const std::map<std::string, TotalsChange>& m, bool stamped) {
    // The map hands the rows over in name order, and the stable sort keeps that order among equal
    // times.
    std::vector<TotalsChange> v;
    for (const auto& kv : m) v.push_back(kv.second);
    std::stable_sort(v.begin(), v.end(), [stamped](const TotalsChange& a, const TotalsChange& b) {
        return stamped ? a.addedUs() > b.addedUs() : a.addedMs() > b.addedMs();
    });
    return v;
}

// Without requests the rate is 0, which avoids a division by zero.
double rate(uint64_t count, uint64_t requests) { return requests == 0 ? 0.0 : (double)count / (double)requests; }

}  // namespace

const char* changeName(Change c) {
    // Indexed by the enum's value, so the names must stay in the order in which Change declares
    // its members.
    static const char* const names[] = {
        "slower", "faster", "same", "too few calls", "new", "gone", "not in the baseline's list"};
    return names[(int)c];
}

const char* errorChangeName(ErrorChange c) {
    // Must follow the declared order of ErrorChange, which compareErrors also uses as a sort key.
    static const char* const names[] = {"new", "more often", "less often", "gone", "same"};
    return names[(int)c];
}

bool readRatio(const std::string& text, double& ratio) {
    // Only digits and one point get through to strtod, which by itself would also take signs,
    // exponents, "inf" or hex.
    if (text.empty() || text.size() > 12) return false;
    bool point = false;
    for (char c : text) {
        if (c == '.' && !point)
            point = true;
        else if (c < '0' || c > '9')
            return false;
    }
    // A lone point passes the loop but holds no number.
    if (text == ".") return false;
    ratio = strtod(text.c_str(), nullptr);
    // "1.5" is accepted, "1" and "0.8" are refused. ratio has been overwritten by then, so a
    // caller must not use it after false.
    return ratio > 1.0;
}

uint64_t Comparison::count(Change c) const {
    uint64_t n = 0;
    for (const StatementChange& s : statements) n += s.change == c;
    return n;
}

namespace {

void compareStatements(const Baseline& b, const Model& m, int codePage, const Thresholds& t, Comparison& c) {
    std::map<std::string, StatementChange> statements;
    for (const StatementLine& s : b.statements) {
        StatementChange& x = statements[s.fingerprint];
        x.fingerprint = s.fingerprint;
        x.id = s.id;
        x.before = s;
    }
    for (const StatementStats& s : m.statements()) {
        // Zero calls means absent to judge, so such a statement must not create an entry.
        if (s.calls == 0) continue;
        const std::string f = toUtf8(s.fingerprint, codePage);
        StatementChange& x = statements[f];
        x.fingerprint = f;
        x.id = statementIdOfUtf8(f);
        x.after = lineOf(s);
        x.after.stamped = m.stampedRequests() != 0;
    }
    for (auto& kv : statements) {
        // Relies on compare having set c.stamped and the baseline's counts before this pass.
        judge(kv.second, c.baselineComplete(), t, c.stamped);
        c.regressions += kv.second.regression;
        c.statements.push_back(kv.second);
    }
    // Regressions first, then the most time added; the id settles ties.
    std::stable_sort(c.statements.begin(), c.statements.end(), [](const StatementChange& x, const StatementChange& y) {
        if (x.regression != y.regression) return x.regression;
        if (x.addedUs != y.addedUs) return x.addedUs > y.addedUs;
        return x.id < y.id;
    });
}

void compareTotals(const Baseline& b, const Model& m, int codePage, Comparison& c) {
    std::map<std::string, TotalsChange> kinds, dbms;
    // The µs only where both runs had time stamps.
    const bool us = c.stamped;
    for (const BaselineTotals& k : b.kinds) add(kinds[k.name], false, k.requests, k.ms, k.errors, us ? k.us : 0);
    for (const auto& kv : m.kinds())
        add(kinds[toUtf8(kv.first, codePage)], true, kv.second.requests, kv.second.ms, kv.second.errors,
            us ? kv.second.us : 0);
    for (const BaselineTotals& d : b.dbms) add(dbms[d.name], false, d.requests, d.ms, d.errors, us ? d.us : 0);
    for (const Connection& x : m.connections())
        if (x.listed) add(dbms[toUtf8(x.info.engine(), codePage)], true, x.requests, x.ms, x.errors, us ? x.us : 0);
    for (auto& kv : kinds) kv.second.name = kv.first;
    for (auto& kv : dbms) kv.second.name = kv.first;
    c.kinds = byAddedTime(kinds, us);
    c.dbms = byAddedTime(dbms, us);
}

void compareErrors(const Baseline& b, const Model& m, int codePage, const Thresholds& t, Comparison& c) {
    std::map<std::tuple<int64_t, int64_t, std::string>, ErrorKindChange> errors;
    for (const ErrorGroup& e : b.errors) {
        ErrorKindChange& x = errors[std::make_tuple(e.code, e.rc, e.message)];
        x.code = e.code, x.rc = e.rc, x.message = e.message, x.kind = e.kind;
        x.before += e.count;
    }
    for (const ErrorGroup& g : m.errorGroups()) {
        const std::string message = toUtf8(g.message, codePage);
        ErrorKindChange& x = errors[std::make_tuple(g.code, g.rc, message)];
        x.code = g.code, x.rc = g.rc, x.message = message, x.kind = toUtf8(g.kind, codePage);
        x.after += g.count;
    }
    for (auto& kv : errors) {
        ErrorKindChange& x = kv.second;
        // Rates per request make runs of different length comparable: 10 errors in 1,000 requests
        // and 20 in 2,000 are the same rate.
        x.rateBefore = rate(x.before, b.totals.requests);
        x.rateAfter = rate(x.after, m.requests());
        if (x.before == 0) {
            // A failure the baseline never had is no noise.
            x.change = ErrorChange::added;
            x.regression = true;
        } else if (x.after == 0) {
            x.change = ErrorChange::gone;
        } else if (x.rateAfter >= t.ratio * x.rateBefore && x.after >= t.minCalls) {
            x.change = ErrorChange::more;
            x.regression = true;
        } else if (x.rateAfter * t.ratio <= x.rateBefore) {
            x.change = ErrorChange::fewer;
        }
        c.regressions += x.regression;
        c.errors.push_back(x);
    }
    // Entries equal in all three tests keep the map's order by code, rc and message.
    std::stable_sort(c.errors.begin(), c.errors.end(), [](const ErrorKindChange& x, const ErrorKindChange& y) {
        if (x.regression != y.regression) return x.regression;
        if (x.change != y.change) return (int)x.change < (int)y.change;
        return x.after > y.after;
    });
}

}  // namespace

Comparison compare(const Baseline& b, const Model& m, int codePage, const Thresholds& t) {
    Comparison c;
    c.baseline = b.path;
    c.thresholds = t;
    c.totals.name = "all";
    // One side without stamps turns µs off for both, since stamped time set against whole ms would
    // show differences that come from the measuring.
    c.stamped = b.stamped && m.stampedRequests() != 0;
    add(c.totals, false, b.totals.requests, b.totals.ms, b.totals.errors, c.stamped ? b.totals.us : 0);
    add(c.totals, true, m.requests(), m.ms(), m.errors(), c.stamped ? m.us() : 0);
    c.baselineStatements = b.statementCount;
    c.baselineListed = b.statements.size();

    compareStatements(b, m, codePage, t, c);
    compareTotals(b, m, codePage, c);
    compareErrors(b, m, codePage, t, c);
    return c;
}

}  // namespace tracereport
