// The figures of the report's records, each declared once: a row names the
// figure (in the model and the state, and as the JSON report, the baseline
// and the comparison name it), its kind, how two models' figures merge and
// where it appears. The state's writing and reading, the merge, the JSON
// objects and the baseline's reading are loops over these rows.
#pragma once
#include <stdint.h>

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "tools/tracereport/base/histogram.h"
#include "tools/tracereport/base/json_reader.h"
#include "tools/tracereport/base/json_writer.h"
#include "tools/tracereport/model/model.h"

namespace tracereport {

enum class FigureKind { count, integer, text, flag, place, distribution, real };
// least: the smaller of two records' figures, of those with any of `by`
// (a statement's shortest call, of those that had calls).
enum class Merge { none, sum, max, least, first, either, distribution };

// Where a figure appears (bits of Figure::where).
enum : unsigned {
    inState = 1,       // the state file
    inReport = 2,      // the JSON report
    inBaseline = 4,    // read back from a JSON report used as a baseline
    inComparison = 8,  // each side of a statement in the comparison
    onlyStamped = 16,  // in the report and the comparison only where the run had time stamps
};

// What a state (or a baseline) made before the figure was kept gives for it.
enum class Older {
    refused,  // nothing: such a state is refused
    fromMs,   // the figure named by `from`, in ms, as µs
    zero,     // 0 (a baseline: the figure missing)
};

// A request kind as the outputs show it: its figures and its share of the
// database time (by the stamps where the run had them).
struct KindLine {
    std::string name;
    uint64_t requests = 0, ms = 0, us = 0, errors = 0;
    double share = 0;
};

// How a column of the text or the page writes its figure.
enum class Shown {
    count,   // a whole number: "12"
    tenths,  // with one decimal: "12.5"
    ms,      // µs as ms with three decimals: "21.961"
    share,   // a share as a percentage with one decimal: "12.5%"
};

// When a column is shown: always, or by whether the run had time stamps
// (a figure by the 16 ms ticks, or the same by the stamps).
enum class When { always, ticks, stamps };

// A column of a table of the text and the page: its header, the figure of V
// it shows (a count or a real) and how, in each, and when. With `asked`,
// the cell is "-" where that flag is false.
template <class V>
struct Column {
    const char* header = nullptr;  // in the text; the page's too unless pageHeader
    const char* pageHeader = nullptr;
    int width = 0;  // in the text, right aligned
    uint64_t V::*count = nullptr;
    double V::*real = nullptr;
    Shown text = Shown::count, page = Shown::count;
    When when = When::always;
    bool V::*asked = nullptr;
    const char* then = nullptr;  // in the comparison's text: the change's figure that follows it
    // Whether it is shown in a run with (or without) time stamps.
    bool shows(bool stamped) const { return when == When::always || (when == When::stamps) == stamped; }
};

template <class V>
using Columns = std::vector<Column<V>>;

// A figure as a column writes it (the text's form or the page's).
std::string shownCount(Shown how, uint64_t v);
std::string shownReal(Shown how, double v);

template <class V>
std::string cell(const Column<V>& c, const V& v, bool page) {
    if (c.asked != nullptr && !(v.*c.asked)) return "-";
    const Shown how = page ? c.page : c.text;
    return c.real != nullptr ? shownReal(how, v.*c.real) : shownCount(how, v.*c.count);
}

// The cells of a table's row in the text, each right aligned in its width
// and one space apart: a record's, or with none the headers.
template <class V>
std::string textCells(const Columns<V>& columns, const V* v, bool stamped) {
    std::string line;
    for (const Column<V>& c : columns) {
        if (!c.shows(stamped)) continue;
        const std::string text = v == nullptr ? c.header : cell(c, *v, false);
        if (!line.empty()) line += ' ';
        if ((int)text.size() < c.width) line.append((size_t)c.width - text.size(), ' ');
        line += text;
    }
    return line;
}

// The same as cells of the page: th of the headers with none, else td.
template <class V>
std::string pageCells(const Columns<V>& columns, const V* v, bool stamped) {
    std::string row;
    for (const Column<V>& c : columns) {
        if (!c.shows(stamped)) continue;
        if (v == nullptr)
            row += std::string("<th>") + (c.pageHeader != nullptr ? c.pageHeader : c.header) + "</th>";
        else
            row += "<td>" + cell(c, *v, true) + "</td>";
    }
    return row;
}

// A column's row: a figure and its header, width and forms.
template <class V, class U>
Column<V> column(const char* header, int width, U V::*figure, Shown text, Shown page = Shown::count,
                 When when = When::always, bool V::*asked = nullptr, const char* pageHeader = nullptr) {
    Column<V> c;
    c.header = header, c.width = width, c.text = text, c.page = page, c.when = when, c.asked = asked;
    c.pageHeader = pageHeader;
    if constexpr (std::is_same<U, double>::value)
        c.real = figure;
    else
        c.count = figure;
    return c;
}

// One figure of a record M, shown as a figure of V (V = M where the
// outputs show the record as it is).
template <class M, class V = M>
struct Figure {
    const char* name = nullptr;  // in the model and the state
    const char* json = nullptr;  // in the JSON report, the baseline and the comparison (null: not there)
    FigureKind kind = FigureKind::count;
    Merge merge = Merge::none;
    unsigned where = 0;
    int stateAt = 0;               // its place among the state's members of the record (1, 2, ...; 0: not kept)
    Older older = Older::refused;  // a state without it
    const char* from = nullptr;    // with Older::fromMs
    // The model's member, one of them by the kind (none: a derived figure).
    uint64_t M::*count = nullptr;
    int64_t M::*integer = nullptr;
    std::string M::*text = nullptr;
    bool M::*flag = nullptr;
    Place M::*place = nullptr;
    Histogram M::*times = nullptr;
    uint64_t M::*by = nullptr;  // with Merge::least
    // As shown, one of them (none: the figure is only kept).
    uint64_t V::*shownCount = nullptr;
    int64_t V::*shownInteger = nullptr;
    double V::*shownReal = nullptr;
    std::string V::*shownText = nullptr;
    bool V::*shownFlag = nullptr;
    Place V::*shownPlace = nullptr;  // as text, by the output's form of places
};

template <class M, class V = M>
using Figures = std::vector<Figure<M, V>>;

// The rows of the tables: the model's figure by its member (the kind
// follows from the member's type) with its state name, its JSON name (null:
// not in the JSON) and where it is shown; a derived figure by its JSON
// name and where it is shown alone.
template <class M, class V, class U>
void shownAs(Figure<M, V>& f, U V::*v) {
    if constexpr (std::is_same<U, uint64_t>::value) f.shownCount = v;
    if constexpr (std::is_same<U, int64_t>::value) f.shownInteger = v;
    if constexpr (std::is_same<U, double>::value) f.kind = FigureKind::real, f.shownReal = v;
    if constexpr (std::is_same<U, std::string>::value) f.shownText = v;
    if constexpr (std::is_same<U, bool>::value) f.shownFlag = v;
    if constexpr (std::is_same<U, Place>::value) f.shownPlace = v;
}
template <class M, class V, class T, class U>
Figure<M, V> figure(const char* name, const char* json, T M::*m, U V::*v, Merge merge, unsigned where, int stateAt,
                    Older older = Older::refused, const char* from = nullptr) {
    Figure<M, V> f;
    f.name = name, f.json = json, f.merge = merge, f.where = where, f.stateAt = stateAt, f.older = older;
    f.from = from;
    if constexpr (std::is_same<T, uint64_t>::value) f.kind = FigureKind::count, f.count = m;
    if constexpr (std::is_same<T, int64_t>::value) f.kind = FigureKind::integer, f.integer = m;
    if constexpr (std::is_same<T, std::string>::value) f.kind = FigureKind::text, f.text = m;
    if constexpr (std::is_same<T, bool>::value) f.kind = FigureKind::flag, f.flag = m;
    if constexpr (std::is_same<T, Place>::value) f.kind = FigureKind::place, f.place = m;
    if constexpr (std::is_same<T, Histogram>::value) f.kind = FigureKind::distribution, f.times = m;
    if (v != nullptr) shownAs(f, v);
    return f;
}
// A figure merged as the least of the records with any of `by`.
template <class M, class V>
Figure<M, V> leastOf(Figure<M, V> f, uint64_t M::*by) {
    f.merge = Merge::least, f.by = by;
    return f;
}
// A distribution, kept and merged, not shown.
template <class M, class V>
Figure<M, V> figure(const char* name, Histogram M::*m, Merge merge, unsigned where, int stateAt,
                    Older older = Older::refused, const char* from = nullptr) {
    return figure<M, V, Histogram, uint64_t>(name, nullptr, m, nullptr, merge, where, stateAt, older, from);
}
template <class M, class V, class U>
Figure<M, V> derived(const char* json, U V::*v, unsigned where, Older older = Older::refused) {
    Figure<M, V> f;
    f.json = json, f.where = where, f.older = older;
    if constexpr (std::is_same<U, std::string>::value) f.kind = FigureKind::text;
    shownAs(f, v);
    return f;
}

// A column followed, in the comparison's text, by a figure of the change.
template <class V>
Column<V> followedBy(Column<V> c, const char* change) {
    c.then = change;
    return c;
}

// The tables.
const Figures<StatementStats, StatementLine>& statementFigures();
const Figures<ErrorGroup>& errorGroupFigures();
const Figures<SlowRequest>& slowFigures();
const Figures<Connection>& connectionFigures();
const Figures<KindStats>& kindFigures();

// The columns of the statements' and the kinds' tables of the text and the
// page, in their order (the statements' id and text, and the kind's name,
// stand apart around them).
const Columns<StatementLine>& statementColumns();
const Columns<KindLine>& kindColumns();
// The columns of each side of a statement in the comparison (times by the
// stamps where both runs had them).
const Columns<StatementLine>& comparedColumns();

// The rows kept in the state, in the state's order.
template <class M, class V>
std::vector<const Figure<M, V>*> stateOrder(const Figures<M, V>& rows) {
    std::vector<const Figure<M, V>*> kept;
    for (int at = 1;; ++at) {
        const size_t before = kept.size();
        for (const Figure<M, V>& f : rows)
            if (f.stateAt == at) kept.push_back(&f);
        if (kept.size() == before) return kept;
    }
}

// A mean that is 0 for no calls.
inline double meanOf(uint64_t total, uint64_t calls) { return calls == 0 ? 0.0 : (double)total / (double)calls; }

// A statement's line: its figures as they are, and those derived from
// them (means, median, p95); rank, id, example, first and share are the
// summary's to give.
StatementLine lineOf(const StatementStats& s);

// Adds the figures of from to into by their merge rule; sum adds within
// the model's bound. The least figures are merged first, by the records'
// `by` before it is summed.
template <class M, class V>
void mergeFigures(const Figures<M, V>& rows, M& into, const M& from,
                  const std::function<void(uint64_t&, uint64_t)>& sum) {
    for (const Figure<M, V>& f : rows)
        if (f.merge == Merge::least && from.*f.by != 0 && (into.*f.by == 0 || from.*f.count < into.*f.count))
            into.*f.count = from.*f.count;
    for (const Figure<M, V>& f : rows) {
        switch (f.merge) {
            case Merge::sum: sum(into.*f.count, from.*f.count); break;
            case Merge::max: into.*f.count = std::max(into.*f.count, from.*f.count); break;
            case Merge::either: into.*f.flag = into.*f.flag || from.*f.flag; break;
            case Merge::distribution: (into.*f.times).merge(from.*f.times); break;
            case Merge::none:
            case Merge::least:
            case Merge::first: break;
        }
    }
}

// The model's figures copied to where they are shown.
template <class M, class V>
void showFigures(const Figures<M, V>& rows, const M& m, V& v) {
    for (const Figure<M, V>& f : rows) {
        if (f.count != nullptr && f.shownCount != nullptr) v.*f.shownCount = m.*f.count;
        if (f.text != nullptr && f.shownText != nullptr) v.*f.shownText = m.*f.text;
        if (f.flag != nullptr && f.shownFlag != nullptr) v.*f.shownFlag = m.*f.flag;
    }
}

// The members of a record in the state's form (inside an object the
// caller opens), in the state's order: those from `from` to `to` there.
template <class M, class V>
void writeStateFigures(JsonWriter& o, const Figures<M, V>& rows, const M& m, int from = 1, int to = INT32_MAX) {
    static const std::vector<const Figure<M, V>*> kept = stateOrder(rows);
    for (const Figure<M, V>* f : kept) {
        if (f->stateAt < from || f->stateAt > to) continue;
        o.key(f->name);
        switch (f->kind) {
            case FigureKind::count: o.count(m.*f->count); break;
            case FigureKind::integer: o.integer(m.*f->integer); break;
            case FigureKind::text: o.text(m.*f->text); break;
            case FigureKind::flag: o.boolean(m.*f->flag); break;
            case FigureKind::place: o.place(m.*f->place); break;
            case FigureKind::distribution: o.histogram(m.*f->times); break;
            case FigureKind::real: break;
        }
    }
}

// A figure that a state made before it was kept does not hold: from the
// figure in ms that it is the µs of (read before it).
template <class M, class V>
void olderFigure(const Figures<M, V>& rows, const Figure<M, V>& f, M& m) {
    for (const Figure<M, V>& from : rows) {
        if (f.from == nullptr || std::string(from.name == nullptr ? "" : from.name) != f.from) continue;
        if (f.kind == FigureKind::count) m.*f.count = m.*from.count * 1000;
        if (f.kind == FigureKind::distribution)
            for (const auto& kv : (m.*from.times).sorted())
                (m.*f.times).add(Histogram::bucket(kv.first * 1000), kv.second);
    }
}

// The members of a record in the state's form read back, each checked.
template <class M, class V>
bool readStateFigures(JsonReader& in, const Figures<M, V>& rows, const JsonValue& e, M& m, const std::string& at,
                      int from = 1, int to = INT32_MAX) {
    static const std::vector<const Figure<M, V>*> kept = stateOrder(rows);
    for (const Figure<M, V>* f : kept) {
        if (f->stateAt < from || f->stateAt > to) continue;
        if (f->older != Older::refused && e.isObject() && e.find(f->name) == nullptr) {
            olderFigure(rows, *f, m);
            continue;
        }
        bool ok = true;
        switch (f->kind) {
            case FigureKind::count: ok = in.count(e, f->name, m.*f->count, at); break;
            case FigureKind::integer: ok = in.integer(e, f->name, m.*f->integer, at); break;
            case FigureKind::text: ok = in.text(e, f->name, m.*f->text, at); break;
            case FigureKind::flag: ok = in.flag(e, f->name, m.*f->flag, at); break;
            case FigureKind::place: ok = in.place(e, f->name, m.*f->place, at); break;
            case FigureKind::distribution: ok = in.histogram(e, f->name, m.*f->times, at); break;
            case FigureKind::real: break;
        }
        if (!ok) return false;
    }
    return true;
}

// The members of a shown record in the JSON report's form, in the table's
// order: those of `where` (and, with stamped, those only shown then).
// Places come as text by placeText.
template <class M, class V>
void writeShownFigures(JsonWriter& o, const Figures<M, V>& rows, unsigned where, const V& v, bool stamped,
                       const std::function<std::string(const Place&)>& placeText = nullptr) {
    for (const Figure<M, V>& f : rows) {
        if ((f.where & where) == 0 || f.json == nullptr) continue;
        if ((f.where & onlyStamped) != 0 && !stamped) continue;
        o.key(f.json);
        if (f.shownCount != nullptr)
            o.count(v.*f.shownCount);
        else if (f.shownInteger != nullptr)
            o.integer(v.*f.shownInteger);
        else if (f.shownReal != nullptr)
            o.real(v.*f.shownReal);
        else if (f.shownText != nullptr)
            o.text(v.*f.shownText);
        else if (f.shownFlag != nullptr)
            o.boolean(v.*f.shownFlag);
        else if (f.shownPlace != nullptr)
            o.text(placeText(v.*f.shownPlace));
    }
}

// The members of `where` of a shown record read back from a JSON report
// (a baseline), in the table's order: the first fault is said. A figure
// that older reports did not show (Older::zero) may be missing; those of
// onlyStamped are read where the report's run had time stamps.
template <class M, class V>
bool readShownFigures(JsonReader& in, const Figures<M, V>& rows, unsigned where, const JsonValue& e, V& v,
                      const std::string& at, bool stamped = false) {
    for (const Figure<M, V>& f : rows) {
        if ((f.where & where) == 0 || f.json == nullptr) continue;
        if ((f.where & onlyStamped) != 0 && !stamped) continue;
        if (f.older == Older::zero && e.isObject() && e.find(f.json) == nullptr) continue;
        const bool ok = f.shownCount != nullptr     ? in.count(e, f.json, v.*f.shownCount, at)
                        : f.shownInteger != nullptr ? in.integer(e, f.json, v.*f.shownInteger, at)
                        : f.shownText != nullptr    ? in.text(e, f.json, v.*f.shownText, at)
                        : f.shownFlag != nullptr    ? in.flag(e, f.json, v.*f.shownFlag, at)
                                                    : true;
        if (!ok) return false;
    }
    return true;
}

// Whether two shown records have the same whole figures of `where` (those
// of onlyStamped where both have them).
template <class M, class V>
bool sameShownFigures(const Figures<M, V>& rows, unsigned where, const V& a, const V& b, bool stamped) {
    for (const Figure<M, V>& f : rows) {
        if ((f.where & where) == 0 || f.shownCount == nullptr) continue;
        if ((f.where & onlyStamped) != 0 && !stamped) continue;
        if (a.*f.shownCount != b.*f.shownCount) return false;
    }
    return true;
}

}  // namespace tracereport
