// The figures every output shares, ordered once, and those derived from
// them (a statement's mean, median, p95, their µs forms, its share)
// computed once: the outputs only format them.
#include <algorithm>
#include <set>

#include "tools/tracereport/export/exports.h"
#include "tools/tracereport/base/fingerprint.h"
#include "tools/tracereport/base/local_time.h"
#include "tools/tracereport/base/statement_id.h"
#include "tools/tracereport/base/texts.h"
#include "tools/tracereport/output/report.h"

namespace tracereport {

namespace {

// 0, 1, 2-3, 4-7, ... up to the largest value seen.
std::vector<Summary::Bucket> buckets(const Histogram& h) {
    std::vector<Summary::Bucket> distribution;
    const auto values = h.sorted();
    uint64_t largest = values.empty() ? 0 : values.back().first;
    distribution.push_back({0, 0, 0});
    // The bucket of 2^63 reaches the largest value there is; doubling past
    // it would start again at 0 and never end.
    for (uint64_t from = 1; from <= largest || distribution.size() < 2; from *= 2) {
        distribution.push_back({from, from * 2 - 1, 0});
        if (from > UINT64_MAX / 2) break;
    }
    for (const auto& kv : values) {
        for (Summary::Bucket& b : distribution)
            if (kv.first >= b.from && kv.first <= b.to) b.requests += kv.second;
    }
    return distribution;
}

const int64_t kMinuteUs = 60 * 1000000LL;

// The last n names of a path ("b/app.log" of "/a/b/app.log" for 2), or the
// whole path where it has no more.
std::string pathEnd(const std::string& path, size_t n) {
    size_t at = path.size();
    for (size_t i = 0; i < n; ++i) {
        const size_t slash = at == 0 ? std::string::npos : path.find_last_of("/\\", at - 1);
        if (slash == std::string::npos) return path;
        at = slash;
    }
    return path.substr(at + 1);
}

// The files' names as places show them (Summary::sources).
std::vector<std::string> sourceNames(const Model& m) {
    const std::vector<std::string>& files = m.files();
    const std::vector<FileSource>& where = m.sources();
    const auto machine = [&where](size_t i) {
        return i < where.size() && !where[i].machine.empty() ? where[i].machine : std::string("?");
    };
    std::set<std::string> machines;
    for (size_t i = 0; i < files.size(); ++i) machines.insert(machine(i));
    const std::string none;
    std::vector<std::string> names(files.size());
    const auto prefix = [&](size_t i) { return machines.size() > 1 ? machine(i) + ":" : none; };
    for (size_t i = 0; i < files.size(); ++i) names[i] = prefix(i) + files[i];
    // Names alike: more of their full paths, a folder at a time, until they differ;
    // where no path tells them apart, their order among the inputs.
    for (size_t i = 0; i < files.size(); ++i) {
        std::vector<size_t> alike;
        for (size_t j = 0; j < files.size(); ++j)
            if (names[j] == names[i]) alike.push_back(j);
        if (alike.size() < 2) continue;
        const std::string same = names[i];
        bool told = false;
        for (size_t depth = 2; depth <= 64 && !told; ++depth) {
            std::set<std::string> seen;
            for (size_t j : alike) {
                const std::string& path = j < where.size() ? where[j].path : none;
                seen.insert(path.empty() ? none : pathEnd(path, depth));
            }
            told = seen.size() == alike.size() && seen.count(none) == 0;
            if (told)
                for (size_t j : alike) names[j] = prefix(j) + pathEnd(where[j].path, depth);
        }
        if (!told)
            for (size_t k = 0; k < alike.size(); ++k) names[alike[k]] = same + "#" + std::to_string(alike[k] + 1);
    }
    return names;
}

// The banners' span, and the offset it is shown at (s.bannerOffset). A
// banner shows its machine's local clock: where a time stamp of its session
// gave that clock's offset, it is placed in UTC by it and shown at the
// first session's offset. Banners of no known offset are taken at that
// offset too, and the header says so; where no stamp gives any offset, the
// banners' own times are shown as they are.
std::string bannerSpan(const Model& m, Summary& s) {
    if (m.firstTime().empty()) return std::string();
    const std::string plain = "from " + m.firstTime() + " to " + m.lastTime();
    std::set<int32_t> offsets;
    uint64_t unknown = 0;
    for (const Session& b : m.sessions()) {
        int64_t local = 0;
        if (!m.sessionCounted(b) || !bannerStartUs(b.key, local)) continue;
        if (!b.offsetKnown) {
            ++unknown;
        } else if (!s.bannerOffsetKnown) {
            s.bannerOffsetKnown = true, s.bannerOffset = b.offsetMinutes;
        }
        if (b.offsetKnown) offsets.insert(b.offsetMinutes);
    }
    if (!s.bannerOffsetKnown) return plain;
    int64_t first = INT64_MAX, last = INT64_MIN;
    for (const Session& b : m.sessions()) {
        int64_t local = 0;
        if (!m.sessionCounted(b) || !bannerStartUs(b.key, local)) continue;
        const int64_t utc = local - (int64_t)(b.offsetKnown ? b.offsetMinutes : s.bannerOffset) * kMinuteUs;
        first = std::min(first, utc), last = std::max(last, utc);
    }
    std::string said = "from " + localTime(first, s.bannerOffset, TimeForm::minute) + " to " +
                       localTime(last, s.bannerOffset, TimeForm::minute) + " at UTC" + offsetText(s.bannerOffset);
    if (offsets.size() > 1)
        said += " (banners of " + std::to_string(offsets.size()) + " offsets, placed by their time stamps)";
    if (unknown != 0)
        said += " (" + std::to_string(unknown) + (unknown == 1 ? " banner" : " banners") +
                " without a time stamp: a local time of unknown offset, taken as at UTC" + offsetText(s.bannerOffset) +
                ")";
    return said;
}

}  // namespace

Summary::Summary(const Model& m, const ReportOptions& o) : model(m), options(o) {
    sources = sourceNames(m);
    stamped = m.stampedRequests() != 0;
    // Ranked by the stamps' µs where requests had them, else by the ticks' ms.
    uint64_t StatementStats::*time = stamped ? &StatementStats::us : &StatementStats::ms;
    for (const StatementStats& st : m.statements()) statements.push_back(&st);
    std::stable_sort(statements.begin(), statements.end(), [time](const StatementStats* a, const StatementStats* b) {
        if (a->*time != b->*time) return a->*time > b->*time;
        return a->calls != b->calls ? a->calls > b->calls : a->fingerprint < b->fingerprint;
    });
    allZero = !statements.empty() && statements.front()->*time == 0;  // sorted by time, then by calls
    if (statements.size() > o.top) statements.resize(o.top);
    for (const StatementStats* st : statements) {
        StatementLine l = lineOf(*st);
        l.rank = lines.size() + 1;
        l.id = statementId(st->fingerprint, o.codePage);
        l.example = example(*st);
        l.first = place(st->place);
        l.share = shareOf(st->ms, st->us);
        l.stamped = stamped;
        lines.push_back(std::move(l));
    }
    for (const auto& kv : m.kinds()) kinds.push_back(kv);
    uint64_t KindStats::*kindTime = stamped ? &KindStats::us : &KindStats::ms;
    std::stable_sort(kinds.begin(), kinds.end(), [kindTime](const auto& a, const auto& b) {
        if (a.second.*kindTime != b.second.*kindTime) return a.second.*kindTime > b.second.*kindTime;
        return a.second.requests != b.second.requests ? a.second.requests > b.second.requests : a.first < b.first;
    });
    for (const auto& kv : kinds) {
        const KindStats& k = kv.second;
        kindLines.push_back({kv.first, k.requests, k.ms, k.us, k.errors, shareOf(k.ms, k.us)});
    }
    for (const ErrorGroup& g : m.errorGroups()) errors.push_back(&g);
    std::stable_sort(errors.begin(), errors.end(),
                     [](const ErrorGroup* a, const ErrorGroup* b) { return a->count > b->count; });
    distribution = buckets(m.requestTimes());
    if (m.stampedRequests() != 0) distributionUs = buckets(m.requestTimesUs());
    banners = bannerSpan(m, *this);
    const Attribution& a = m.attribution();
    for (size_t i = 0; i < a.guessedByFile.size() && i < m.files().size(); ++i)
        if (a.guessedByFile[i] != 0) guessedFiles.push_back(m.files()[i]);
}

double Summary::shareOf(uint64_t ms, uint64_t us) const {
    if (!stamped) return share(ms);
    return model.us() == 0 ? 0.0 : (double)us / (double)model.us();
}

std::string Summary::stampsNote(const std::vector<const char*>& stampedHeaders) const {
    if (!stamped || stampedHeaders.empty()) return "";
    std::string note = "by the time stamps: ";
    for (size_t i = 0; i < stampedHeaders.size(); ++i) note += (i ? ", " : "") + std::string(stampedHeaders[i]);
    const uint64_t ticked = model.requests() - std::min(model.requests(), model.stampedRequests());
    if (ticked != 0)
        note += "; " + std::to_string(ticked) + " of " + std::to_string(model.requests()) +
                " requests had none and count by their 16 ms ticks";
    return note;
}

std::string Summary::sharedTags() const {
    std::string s;
    for (const std::string& tag : model.attribution().sharedTags) s += (s.empty() ? "" : ", ") + tag;
    if (model.attribution().sharedTagsLeftOut != 0)
        s += " and " + std::to_string(model.attribution().sharedTagsLeftOut) + " more";
    return s;
}

std::string Summary::place(const Place& p) const { return source(p.file) + ":" + std::to_string(p.line); }

std::string Summary::sessionTime(const ConnectionInfo& c) const {
    if (c.session < 0) return "(no banner)";
    if ((size_t)c.session >= model.sessions().size()) return c.sessionKey;
    const Session& b = model.sessions()[(size_t)c.session];
    int64_t local = 0;
    if (!b.offsetKnown || !bannerOffsetKnown || b.offsetMinutes == bannerOffset || !bannerStartUs(b.key, local))
        return c.sessionKey;
    return localTime(local - (int64_t)(b.offsetMinutes - bannerOffset) * kMinuteUs, 0, TimeForm::minute);
}

std::string Summary::example(const StatementStats& s) const {
    return options.anonymize ? anonymize(s.example, model.doubleByte()) : s.example;
}

bool Summary::showsTimes() const {
    if (exports == nullptr) return false;
    const TimeSeries& t = exports->series();
    return timesAsked || t.requests() > t.estimated();
}

}  // namespace tracereport
