// The findings in the report: the text section, the page's table and the
// JSON array. The
// JSON is written through the report's own JSON writer, whatever its class
// (a template over its key/open/close/text/number/real), so that the
// findings go wherever the report's JSON goes.
#pragma once
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/tracereport/base/statement_id.h"
#include "tools/tracereport/findings/findings.h"

namespace tracereport {

using PlaceText = std::function<std::string(const Place&)>;

// "Findings" with each finding ranked, its figures, its statements and what
// to change; nothing when there is none.
void writeFindingsText(std::ostream& out, const std::vector<Finding>& list, uint64_t leftOut, int codePage,
                       const PlaceText& place);

// The same as a section of the page (a table of id "findings"), its texts
// escaped; nothing when there is none.
void writeFindingsHtml(std::ostream& out, const std::vector<Finding>& list, uint64_t leftOut, int codePage,
                       const PlaceText& place);

// The share of its connection's time a row-at-a-time finding's fetches took.
inline double fetchShare(const Finding& f) { return f.connectionMs == 0 ? 0.0 : (double)f.ms / (double)f.connectionMs; }

// "findings": [...] as a member of the object j writes, [] when there is
// none (a baseline tells a run that found none from an older report); no
// "findingsLeftOut" unless some were.
template <class J>
void writeFindingsJson(J& j, const std::vector<Finding>& list, uint64_t leftOut, int codePage, const PlaceText& place) {
    j.key("findings").open('[');
    for (const Finding& f : list) {
        const FindingKindInfo& k = kindInfo(f.kind);
        j.open('{');
        j.key("kind").text(k.name);
        j.key("connection").text(f.tag);
        j.key("statements").open('[');
        for (const std::string& s : f.statements) j.text(statementId(s, codePage));
        j.close(']');
        j.key("count").count(f.count);
        j.key("ms").count(f.ms);
        if (f.stamped) j.key("us").count(f.us);
        j.key("savedMs").count(f.savedMs);
        j.key("first").text(place(f.first));
        j.key("last").text(place(f.last));
        if (f.kind == FindingKind::loop && f.statements.size() > 1) j.key("sourceRows").count(f.rows);
        if (f.kind == FindingKind::rowAtATime) {
            j.key("rows").count(f.rows);
            j.key("selects").count(f.requests);
            j.key("share").real(fetchShare(f));
        }
        if (f.kind == FindingKind::idleInTransaction) j.key("longestUs").count(f.longestUs);
        j.key("change").text(k.change);
        j.close('}');
    }
    j.close(']');
    if (leftOut != 0) j.key("findingsLeftOut").count(leftOut);
}

}  // namespace tracereport
