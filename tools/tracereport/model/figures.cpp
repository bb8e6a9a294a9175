// The tables of the report's figures, and the figures of a statement
// derived from them. A row is one figure: its names (state, JSON), how two
// models' figures merge, where it appears and its place in the state.
#include "tools/tracereport/model/figures.h"

#include "tools/tracereport/base/texts.h"

namespace tracereport {
namespace {

using S = StatementStats;
using L = StatementLine;
// The loops test a row's where by bitwise and with the output they serve, so a combined mask puts
// the row in both outputs. The mask here is 1 | 2 = 3. For a figure that is written to the JSON
// report, the row needs a JSON name as well as the bit.
const unsigned kBoth = inState | inReport;
// 1 | 2 | 4 | 8 = 15. A row with this mask is also read back from a baseline, so its JSON name
// must be the same one that the report was written with.
const unsigned kCompared = inState | inReport | inBaseline | inComparison;

}  // namespace

// The places in the state must run from 1 without a gap, in any order of the rows: stateOrder
// stops at the first number it does not find, and rows beyond a gap would be neither written nor
// read. A row with Older::fromMs needs a higher place than its source, which must already be read:
// ms is 5 and us is 7, so an older state with ms 12 gives us 12000. The source is named by its
// state name ("ms"), not its JSON name ("totalMs"). Derived rows have place 0 and are filled in by
// lineOf.
const Figures<StatementStats, StatementLine>& statementFigures() {
    // In the JSON report's order; the last column is the place in the state.
    static const Figures<S, L> rows = {
        derived<S, L>("rank", &L::rank, inReport),
        derived<S, L>("id", &L::id, inReport),
        figure<S, L>("fingerprint", "fingerprint", &S::fingerprint, &L::fingerprint, Merge::first, kBoth | inBaseline,
                     1),
        figure<S, L>("example", "example", &S::example, &L::example, Merge::first, kBoth, 2),
        figure<S, L>("calls", "calls", &S::calls, &L::calls, Merge::sum, kCompared, 4),
        figure<S, L>("ms", "totalMs", &S::ms, &L::ms, Merge::sum, kCompared, 5),
        derived<S, L>("share", &L::share, inReport),
        derived<S, L>("meanMs", &L::meanMs, inReport | inComparison),
        derived<S, L>("medianMs", &L::medianMs, inReport),
        derived<S, L>("p95Ms", &L::p95Ms, inReport | inBaseline | inComparison),
        figure<S, L>("maxMs", "maxMs", &S::maxMs, &L::maxMs, Merge::max, kBoth, 6),
        figure<S, L>("us", "totalUs", &S::us, &L::us, Merge::sum, kCompared | onlyStamped, 7, Older::fromMs, "ms"),
        derived<S, L>("meanUs", &L::meanUs, inReport | inComparison | onlyStamped),
        derived<S, L>("medianUs", &L::medianUs, inReport | inBaseline | inComparison | onlyStamped, Older::zero),
        derived<S, L>("p95Us", &L::p95Us, inReport | inBaseline | inComparison | onlyStamped, Older::zero),
        figure<S, L>("maxUs", "maxUs", &S::maxUs, &L::maxUs, Merge::max, kBoth | onlyStamped, 8, Older::fromMs,
                     "maxMs"),
        leastOf(figure<S, L>("minUs", "minUs", &S::minUs, &L::minUs, Merge::least, kCompared | onlyStamped, 14,
                             Older::zero),
                &S::calls),
        figure<S, L>("rows", "rows", &S::rows, &L::rows, Merge::sum, kBoth, 9),
        figure<S, L>("rowsAsked", "rowsAsked", &S::rowsAsked, &L::rowsAsked, Merge::either, kBoth, 11),
        figure<S, L>("errors", "errors", &S::errors, &L::errors, Merge::sum, kCompared, 10),
        figure<S, L>("place", "first", &S::place, &L::first, Merge::first, kBoth, 3),
        figure<S, L>("callTimes", &S::callTimes, Merge::distribution, inState, 12),
        figure<S, L>("callTimesUs", &S::callTimesUs, Merge::distribution, inState, 13, Older::fromMs, "callTimes"),
    };
    // The table is built on the first call and lives until the program ends. The state's writer
    // and reader keep pointers to its rows in statics, so it must stay a static that is not
    // changed later. Those statics exist once per pair of record types, so a second table for the
    // same pair would be written and read with the rows of whichever came first.
    return rows;
}

// The record is shown as it is, so the same member is given twice: as the model's figure and as
// the shown one. Merging two groups changes count alone; the rest stay those of the group merged
// into. Only figures held as uint64_t can be summed or maximised, as mergeFigures reaches them
// through the row's count member.
const Figures<ErrorGroup>& errorGroupFigures() {
    using E = ErrorGroup;
    // The state's order differs from this one: pattern has place 3 and comes before message with
    // 4, while count is last with 9. Moving a row changes the JSON report but not the state;
    // changing its number does the reverse.
    static const Figures<E> rows = {
        figure<E, E>("code", "code", &E::code, &E::code, Merge::first, kBoth | inBaseline, 1),
        figure<E, E>("rc", "rc", &E::rc, &E::rc, Merge::first, kBoth | inBaseline, 2),
        figure<E, E>("message", "message", &E::message, &E::message, Merge::first, kBoth | inBaseline, 4),
        figure<E, E>("count", "count", &E::count, &E::count, Merge::sum, kBoth | inBaseline, 9),
        figure<E, E>("kind", "kind", &E::kind, &E::kind, Merge::first, kBoth | inBaseline, 6),
        figure<E, E>("statement", "statement", &E::statement, &E::statement, Merge::first, kBoth, 5),
        figure<E, E>("place", "first", &E::place, &E::place, Merge::first, kBoth, 8),
        figure<E, E>("pattern", "pattern", &E::pattern, &E::pattern, Merge::first, kBoth, 3),
        figure<E, E>("tag", "tag", &E::tag, &E::tag, Merge::first, kBoth, 7),
    };
    return rows;
}

// With Merge::first throughout, mergeFigures leaves the record merged into untouched. The state
// holds statement (4) before ms (5) and us (6), though the JSON report shows it last. An older
// state with ms 250 and no us is read as us 250000.
const Figures<SlowRequest>& slowFigures() {
    using R = SlowRequest;
    static const Figures<R> rows = {
        figure<R, R>("place", "place", &R::place, &R::place, Merge::first, kBoth, 1),
        figure<R, R>("tag", "tag", &R::tag, &R::tag, Merge::first, kBoth, 2),
        figure<R, R>("kind", "kind", &R::kind, &R::kind, Merge::first, kBoth, 3),
        figure<R, R>("ms", "ms", &R::ms, &R::ms, Merge::first, kBoth, 5),
        figure<R, R>("us", "us", &R::us, &R::us, Merge::first, kBoth | onlyStamped, 6, Older::fromMs, "ms"),
        figure<R, R>("statement", "statement", &R::statement, &R::statement, Merge::first, kBoth, 4),
    };
    return rows;
}

// The rows with a null JSON name are for the state alone, and the loops over the report and the
// baseline pass over them. Of these, guessedTimes is summed in a merge, but closed, ended, listed
// and shared keep the value of the connection merged into, so a caller that needs both sides taken
// into account must do that itself.
const Figures<Connection>& connectionFigures() {
    // (Its info is kept apart: the reader's section keeps it too.)
    using C = Connection;
    static const Figures<C> rows = {
        figure<C, C>("requests", "requests", &C::requests, &C::requests, Merge::sum, kBoth | inBaseline, 1),
        figure<C, C>("ms", "ms", &C::ms, &C::ms, Merge::sum, kBoth | inBaseline, 2),
        figure<C, C>("us", "us", &C::us, &C::us, Merge::sum, kBoth | inBaseline | onlyStamped, 3, Older::fromMs, "ms"),
        figure<C, C>("errors", "errors", &C::errors, &C::errors, Merge::sum, kBoth | inBaseline, 4),
        figure<C, C>("guessedTimes", nullptr, &C::guessedTimes, &C::guessedTimes, Merge::sum, inState, 5),
        figure<C, C>("closed", nullptr, &C::closed, &C::closed, Merge::first, inState, 6),
        figure<C, C>("ended", nullptr, &C::ended, &C::ended, Merge::first, inState, 7),
        figure<C, C>("listed", nullptr, &C::listed, &C::listed, Merge::first, inState, 8),
        figure<C, C>("shared", nullptr, &C::shared, &C::shared, Merge::first, inState, 9),
    };
    return rows;
}

// Place 0 keeps these rows out of stateOrder, so writeStateFigures and readStateFigures would do
// nothing with this table. It serves the merge, which sums all four figures, and the JSON. As
// errors lacks inReport, writing the report's figures skips it and the caller has to write it,
// under the name "errors" that the baseline's reading looks for.
const Figures<KindStats>& kindFigures() {
    // (The state keeps a kind as [name, requests, ms, errors] and its µs
    // apart; the JSON report shows its errors after its share.)
    using K = KindStats;
    static const Figures<K> rows = {
        figure<K, K>("requests", "requests", &K::requests, &K::requests, Merge::sum, inReport | inBaseline, 0),
        figure<K, K>("ms", "totalMs", &K::ms, &K::ms, Merge::sum, inReport | inBaseline, 0),
        figure<K, K>("us", "totalUs", &K::us, &K::us, Merge::sum, inReport | inBaseline | onlyStamped, 0),
        figure<K, K>("errors", "errors", &K::errors, &K::errors, Merge::sum, inBaseline, 0),
    };
    return rows;
}

// Columns with the same header come in pairs, one for ticks and one for stamps, and Column::shows
// lets one of the two through. The shortest call has no counterpart in ticks, so a run with stamps
// gets 11 columns and one without gets 10. Headers and rows must be asked for with the same
// stamped flag, or they will not line up. Widths are minimums: a longer figure is not cut but
// pushes the rest of its line to the right.
const Columns<StatementLine>& statementColumns() {
    // Times by the ticks in a run without time stamps, by the stamps (in
    // ms with three decimals) in a run with them.
    const Shown c = Shown::count, t = Shown::tenths, ms = Shown::ms;
    const When ticks = When::ticks, stamps = When::stamps, always = When::always;
    static const Columns<L> columns = {
        column<L>("rank", 4, &L::rank, c, c, always, nullptr, "#"),
        column<L>("total ms", 10, &L::ms, c, c, ticks),
        column<L>("total ms", 10, &L::us, ms, ms, stamps),
        column<L>("share", 6, &L::share, Shown::share, Shown::share),
        column<L>("calls", 7, &L::calls, c),
        column<L>("min", 8, &L::minUs, ms, ms, stamps),
        column<L>("mean", 9, &L::meanMs, t, t, ticks),
        column<L>("mean", 9, &L::meanUs, ms, ms, stamps),
        column<L>("median", 8, &L::medianMs, c, t, ticks),
        column<L>("median", 8, &L::medianUs, ms, ms, stamps),
        column<L>("p95", 8, &L::p95Ms, c, c, ticks),
        column<L>("p95", 8, &L::p95Us, ms, ms, stamps),
        column<L>("max", 8, &L::maxMs, c, c, ticks),
        column<L>("max", 8, &L::maxUs, ms, ms, stamps),
        column<L>("rows", 8, &L::rows, c, c, always, &L::rowsAsked),  // "-" where no call asked for them
        column<L>("errors", 6, &L::errors, c),
    };
    return columns;
}

// Both forms of the total take the same header and width, so the table keeps its shape with or
// without time stamps. The share goes through shownReal as a fraction: 0.125 becomes "12.5%".
const Columns<KindLine>& kindColumns() {
    using K = KindLine;
    static const Columns<K> columns = {
        column<K>("requests", 9, &K::requests, Shown::count),
        column<K>("total ms", 10, &K::ms, Shown::count, Shown::count, When::ticks),
        column<K>("total ms", 10, &K::us, Shown::ms, Shown::ms, When::stamps),
        column<K>("share", 6, &K::share, Shown::share, Shown::share),
        column<K>("errors", 7, &K::errors, Shown::count),
    };
    return columns;
}

// The name given to followedBy is merely stored in the column: textCells and pageCells do not look
// at it, so the code that prints the comparison has to add that figure. It is set on both the
// ticks and the stamps column of a pair so that the change is named in either kind of run. The
// nullptr before a page header stands for asked, which comes earlier in column's parameters.
const Columns<StatementLine>& comparedColumns() {
    const Shown c = Shown::count, t = Shown::tenths, ms = Shown::ms;
    const When ticks = When::ticks, stamps = When::stamps, always = When::always;
    static const Columns<L> columns = {
        column<L>("calls", 15, &L::calls, c),
        followedBy(column<L>("total ms", 19, &L::ms, c, c, ticks), "added"),
        followedBy(column<L>("total ms", 19, &L::us, ms, ms, stamps), "added"),
        followedBy(column<L>("mean ms", 17, &L::meanMs, t, t, ticks, nullptr, "mean"), "ratio"),
        followedBy(column<L>("mean ms", 17, &L::meanUs, ms, ms, stamps, nullptr, "mean"), "ratio"),
        column<L>("min ms", 13, &L::minUs, ms, ms, stamps, nullptr, "min"),
        column<L>("p95 ms", 13, &L::p95Ms, c, c, ticks, nullptr, "p95"),
        column<L>("p95 ms", 13, &L::p95Us, ms, ms, stamps, nullptr, "p95"),
        column<L>("errors", 9, &L::errors, c, c, always),
    };
    return columns;
}

// For Shown::ms the value must be in µs. It is split by whole division, which keeps large totals
// exact, and the remainder is padded to three digits: 21961 gives "21.961" and 5 gives "0.005",
// which would read "0.5" without the padding.
std::string shownCount(Shown how, uint64_t v) {
    switch (how) {
        case Shown::count: return std::to_string(v);
        case Shown::tenths: return format("%.1f", (double)v);
        case Shown::ms: return format("%llu.%03llu", (unsigned long long)(v / 1000), (unsigned long long)(v % 1000));
        case Shown::share: return format("%.1f%%", 100.0 * (double)v);
    }
    // Reached only if how holds a value outside the enumerators; a new form of Shown needs a case
    // both here and in shownReal, or its cells come out empty.
    return "";
}

// The counterpart of shownCount for means and shares, which cell picks when the column has a real
// member. Here the decimals are rounded: 12.6 as a count gives "13", and a mean of 21961.4 µs
// gives "21.961".
std::string shownReal(Shown how, double v) {
    switch (how) {
        case Shown::count: return format("%.0f", v);
        case Shown::tenths: return format("%.1f", v);
        case Shown::ms: return format("%.3f", v / 1000.0);
        case Shown::share: return format("%.1f%%", 100.0 * v);
    }
    return "";
}

// mergeFigures does nothing for Merge::none, so the code that merges two models must settle
// firstTime and lastTime itself. The state is written and read by ranges of these places, so
// renumbering a row can move it into another run, and the ranges the callers pass must follow.
const std::vector<Figure<Model, Model>>& Model::totalFigures() {
    // Kept in the state in runs between the lists (sessions after
    // sessionCount, connections after openBeyond, ...); the first and last
    // banner times merge as the earliest and the latest.
    using M = Model;
    // Older::zero assigns nothing on reading: stampedRequests keeps what the model held before, so
    // the model read into must start at 0. For requestTimesUs each bucket of requestTimes is
    // multiplied by 1000 and put, with its count, in the bucket for that value, so requestTimes
    // must have been read into the same model first.
    static const Figures<M> rows = {
        figure<M, M>("bytes", nullptr, &M::bytes_, &M::bytes_, Merge::sum, inState, 1),
        figure<M, M>("lines", nullptr, &M::lines_, &M::lines_, Merge::sum, inState, 2),
        figure<M, M>("records", nullptr, &M::records_, &M::records_, Merge::sum, inState, 3),
        figure<M, M>("sessionCount", nullptr, &M::sessionCount_, &M::sessionCount_, Merge::sum, inState, 4),
        figure<M, M>("connectionCount", nullptr, &M::connectionCount_, &M::connectionCount_, Merge::sum, inState, 5),
        figure<M, M>("openBeyond", nullptr, &M::openBeyond_, &M::openBeyond_, Merge::sum, inState, 6),
        figure<M, M>("requests", nullptr, &M::requests_, &M::requests_, Merge::sum, inState, 7),
        figure<M, M>("ms", nullptr, &M::ms_, &M::ms_, Merge::sum, inState, 8),
        figure<M, M>("us", nullptr, &M::us_, &M::us_, Merge::sum, inState, 9, Older::fromMs, "ms"),
        figure<M, M>("stampedRequests", nullptr, &M::stamped_, &M::stamped_, Merge::sum, inState, 10, Older::zero),
        figure<M, M>("errors", nullptr, &M::errors_, &M::errors_, Merge::sum, inState, 11),
        figure<M, M>("endOfRows", nullptr, &M::endOfRows_, &M::endOfRows_, Merge::sum, inState, 12),
        figure<M, M>("firstTime", nullptr, &M::firstTime_, &M::firstTime_, Merge::none, inState, 13),
        figure<M, M>("lastTime", nullptr, &M::lastTime_, &M::lastTime_, Merge::none, inState, 14),
        figure<M, M>("errorGroupsLeftOut", nullptr, &M::errorGroupsLeftOut_, &M::errorGroupsLeftOut_, Merge::sum,
                     inState, 15),
        figure<M, M>("slowCount", nullptr, &M::slowCount_, &M::slowCount_, Merge::sum, inState, 16),
        figure<M, M>("requestTimes", &M::requestTimes_, Merge::distribution, inState, 17),
        figure<M, M>("requestTimesUs", &M::requestTimesUs_, Merge::distribution, inState, 18, Older::fromMs,
                     "requestTimes"),
    };
    return rows;
}

// showFigures copies counts, texts and flags whose types match on both sides; a Place is not
// copied. The derived rows have no model member, so they are worked out here: ms 25 over 2 calls
// gives a mean of 12.5, and no calls give 0. The µs figures are filled in even for a run without
// time stamps; it is the columns and onlyStamped that keep them from being shown. Rank and share
// depend on the other statements and cannot be found from one record.
StatementLine lineOf(const StatementStats& s) {
    StatementLine l;
    showFigures(statementFigures(), s, l);
    l.meanMs = meanOf(s.ms, s.calls);
    l.medianMs = s.callTimes.percentile(0.5);
    l.p95Ms = s.callTimes.percentile(0.95);
    l.meanUs = meanOf(s.us, s.calls);
    l.medianUs = s.callTimesUs.percentile(0.5);
    l.p95Us = s.callTimesUs.percentile(0.95);
    return l;
}

}  // namespace tracereport
