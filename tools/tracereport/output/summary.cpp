// The figures every output shares, ordered once, and those derived from
// them (a statement's mean, median, p95, their µs forms, its share)
// computed once: the outputs only format them.
#include <algorithm>

#include "tools/tracereport/export/exports.h"
#include "tools/tracereport/base/fingerprint.h"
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

}  // namespace

Summary::Summary(const Model& m, const ReportOptions& o) : model(m), options(o) {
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

std::string Summary::place(const Place& p) const {
    const std::string& name = p.file < model.files().size() ? model.files()[p.file] : std::string("?");
    return name + ":" + std::to_string(p.line);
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
