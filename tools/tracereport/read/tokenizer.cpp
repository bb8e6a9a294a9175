// Reading the form of one line: the timing pieces and interface names off
// its end, the block tag "(hex): " at its start, and the kind of its
// content, all by the record's fixed texts and the request code table.
#include "tools/tracereport/read/tokenizer.h"

#include "tools/tracereport/base/request_time.h"

#include <string.h>

#include <algorithm>

#include "tools/tracereport/base/text_scan.h"
#include "tracedriver/records/record_texts.h"

namespace tracereport {
namespace {

using namespace recordtext;

// s ends with " MilliSeconds)": two loads of eight bytes, no loop.
inline bool endsWithMilliSeconds(std::string_view s) {
    const size_t n = sizeof kTimingClose - 1;
    static_assert(sizeof kTimingClose - 1 >= 8, "two loads of eight bytes");
    if (s.size() < n) return false;
    uint64_t a, b, x, y;
    memcpy(&a, s.data() + s.size() - n, 8);
    memcpy(&b, s.data() + s.size() - 8, 8);
    memcpy(&x, kTimingClose, 8);
    memcpy(&y, kTimingClose + n - 8, 8);
    return a == x && b == y;
}

// An interface name "(DBI_NAME)" at the end of s: where it opens, and the
// description of its request ("" when it has none). Names are short; the
// scan back ends within 64 bytes.
bool nameAtEnd(std::string_view s, size_t& open, std::string_view& kind) {
    if (s.size() < 6 || s.back() != ')') return false;
    size_t i = s.size() - 1;
    while (i > 0 && s.size() - i < 64) {
        const char c = s[i - 1];
        if (!((c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == ' ')) break;
        --i;
    }
    if (i == 0 || s[i - 1] != '(') return false;
    const std::string_view name = s.substr(i, s.size() - 1 - i);
    if (!startsWith(name, "DBI_")) return false;
    auto it = vocabulary().names.find(name);
    if (it == vocabulary().names.end()) return false;
    open = i - 1;
    kind = it->second;
    return true;
}

// Takes what follows a record on its line off the end: times
// (" (N MilliSeconds)", and a blob's " LENGTH=N" behind one) and interface
// names. The times come in file order, each with the kind of the name
// written right before it; trailing is the kind of the name after the last
// time (a request's whose time is still to come).
std::string_view takeTimings(std::string_view s, LineRecord& out) {
    const size_t lengthLabel = sizeof kLengthLabel - 1;
    bool kindTaken = false;  // the name right before the time read last (or the line's last) was seen
    for (;;) {
        if (s.empty()) break;
        std::string_view rest = s;
        const char last = rest.back();
        if (isDigit(last)) {
            // " LENGTH=N" counts as part of the timing only right behind one.
            size_t digits = rest.size() - 1;
            while (digits > 0 && isDigit(rest[digits - 1])) --digits;
            if (digits > 0 && (rest[digits - 1] == '-' || rest[digits - 1] == '+')) --digits;
            if (digits < lengthLabel || !sameBytes(rest.data() + digits - lengthLabel, kLengthLabel, lengthLabel))
                break;
            rest = rest.substr(0, digits - lengthLabel);
            if (!endsWithMilliSeconds(rest)) break;
        } else if (last != ')') {
            break;
        } else if (!endsWithMilliSeconds(rest)) {
            size_t open;
            std::string_view kind;
            if (!nameAtEnd(rest, open, kind)) break;
            if (!kindTaken) (out.timings.empty() ? out.trailing : out.timings.back().kind) = kind;
            kindTaken = out.named = true;
            s = rest.substr(0, open);
            continue;
        }
        size_t end = rest.size() - (sizeof kTimingClose - 1);
        size_t begin = end;
        while (begin > 0 && isDigit(rest[begin - 1])) --begin;
        if (begin == end || begin < 2 || rest[begin - 1] != '(' || rest[begin - 2] != ' ') break;
        uint64_t ms = 0;
        for (size_t i = begin; i < end; ++i) ms = ms * 10 + (uint64_t)(rest[i] - '0');
        out.timings.push_back(TimingPiece{ms, std::string_view()});
        kindTaken = false;
        s = rest.substr(0, begin - 2);
    }
    std::reverse(out.timings.begin(), out.timings.end());
    return s;
}

// " LENGTH=N" alone: a blob's length continuing its read's line.
bool isLengthPiece(std::string_view s) {
    if (!startsWith(s, kLengthLabel)) return false;
    size_t i = sizeof kLengthLabel - 1;
    int64_t v;
    return readNumber(s, i, v) && i == s.size();
}

// "TYPE Length=N..." lines: input values (with " ID=") and bind columns.
bool isValueLine(std::string_view s, bool& withId) {
    size_t blank = 0;
    while (blank < s.size() && blank <= 10 && s[blank] != ' ') ++blank;  // type names are short
    if (blank >= s.size() || s[blank] != ' ' || !startsWith(s.substr(blank), kValueLengthLabel)) return false;
    if (!Vocabulary::isTypeName(s.substr(0, blank))) return false;
    withId = s.find(kValueIdLabel, blank) != std::string_view::npos;
    return true;
}

struct ItemLabel {
    const char* label;
    Item item;
};
const ItemLabel kItems[] = {
    {kUserItem, Item::user},
    {kLogIdItem, Item::logId},
    {kDatabaseItem, Item::database},
    {kDataItem, Item::database},
    {kServerItem, Item::server},
    {kLockItem, Item::other},
    {kParametersItem, Item::parameters},
};

// The bytes of a block tag's digits, by a table: every line asks.
struct HexDigits {
    bool of[256] = {};
    HexDigits() {
        for (int c = 0; c < 256; ++c) of[c] = isHex((char)c);
    }
};
const HexDigits kHexDigit;

// The request descriptions by a cheap hash of a few of their bytes, so
// that most header lines find theirs without hashing their whole text: a
// slot that two descriptions share sends the search to the vocabulary's
// map. Made once, on first use, and only read after.
class DescriptionTable {
public:
    using Entry = std::pair<const std::string_view, KindInfo>;
    DescriptionTable() {
        for (const Entry& e : vocabulary().descriptions) {
            if (e.first.empty()) continue;
            Slot& slot = slots_[hash(e.first)];
            if (slot.entry != nullptr || slot.shared) {
                slot.shared = true;
                slot.entry = nullptr;
            } else {
                slot.entry = &e;
            }
        }
    }
    const Entry* find(std::string_view s) const {
        if (!s.empty()) {
            const Slot& slot = slots_[hash(s)];
            if (!slot.shared) return slot.entry != nullptr && slot.entry->first == s ? slot.entry : nullptr;
        }
        const auto& map = vocabulary().descriptions;
        auto it = map.find(s);
        return it == map.end() ? nullptr : &*it;
    }

private:
    static constexpr size_t kSlots = 1024;
    struct Slot {
        const Entry* entry = nullptr;
        bool shared = false;
    };
    static size_t hash(std::string_view s) {
        const size_t n = s.size();
        return (n * 31 + (unsigned char)s[0] * 7 + (unsigned char)s[n / 2] * 17 + (unsigned char)s[n - 1] * 131) %
               kSlots;
    }
    Slot slots_[kSlots];
};

const DescriptionTable& descriptionTable() {
    static const DescriptionTable table;
    return table;
}

}  // namespace

void tokenizeLine(std::string_view line, LineRecord& out) {
    out.timings.clear();
    out.trailing = std::string_view();
    out.named = out.bare = out.longTag = false;
    out.tag = std::string_view();
    out.key = UINT64_MAX;
    if (line.empty()) {
        out.form = LineRecord::Form::empty;
        out.content = line;
        return;
    }
    std::string_view content = takeTimings(line, out);
    // A block tag: "(hex): ", 1 to 16 digits; more than 8 are the writer's
    // process id and the block's address.
    size_t close = 0;
    if (!content.empty() && content[0] == '(') {
        size_t i = 1;
        const size_t most = std::min<size_t>(content.size(), 17);
        while (i < most && kHexDigit.of[(unsigned char)content[i]]) ++i;
        if (i > 1 && i + 1 < content.size() && content[i] == ')' && content[i + 1] == ':') close = i;
    }
    if (close == 0) {
        out.form = LineRecord::Form::untagged;
        out.content = content;
        return;
    }
    out.form = LineRecord::Form::tagged;
    out.longTag = close > 9;
    out.tag = content.substr(1, close - 1);
    out.key = tagKey(out.tag);
    std::string_view rest = content.substr(close + 2);
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    out.content = rest;
    out.bare = rest.empty() ? !out.timings.empty() || out.named : isLengthPiece(rest);
}

ContentRecord classifyContent(std::string_view content, bool timed, bool named) {
    ContentRecord r;
    const Vocabulary& v = vocabulary();
    // A description is at most 40 characters: no need to look further.
    size_t colon = std::string_view::npos;
    for (size_t i = 0; i < content.size() && i <= 40; ++i)
        if (content[i] == ':') {
            colon = i;
            break;
        }
    const size_t connectTo = sizeof kConnectTo - 1, dialog = sizeof kDialogConnect - 1;
    const std::string& uniqueKey = v.uniqueKeyHeader;
    const DescriptionTable::Entry* described = nullptr;
    if (startsWith(content, kConnectTo) && endsWith(content, kDescriptionEnd)) {
        r.piece = Piece::header;
        r.kind = requestCode(DBI_CONNECT)->description;
        r.details = content.substr(connectTo, content.size() - connectTo - 1);
    } else if (startsWith(content, kDialogConnect) && content.rfind(':') != std::string_view::npos) {
        r.piece = Piece::header;
        r.kind = requestCode(DBI_DIALOG_CONNECT)->description;
        std::string_view dbms = content.substr(dialog, content.rfind(':') - dialog);
        if (startsWith(dbms, kDialogConnectTo)) dbms.remove_prefix(sizeof kDialogConnectTo - 1);
        r.details = dbms;
    } else if (startsWith(content, uniqueKey)) {
        r.piece = Piece::header;
        r.kind = requestCode(DBI_UNIQUE_KEY)->description;
        r.details = content.substr(uniqueKey.size());
    } else if (colon != std::string_view::npos &&
               (described = descriptionTable().find(content.substr(0, colon))) != nullptr) {
        r.piece = Piece::header;
        r.kind = described->first;
        r.known = &described->second;
        std::string_view details = content.substr(colon + 1);
        while (!details.empty() && details[0] == ' ') details.remove_prefix(1);
        r.details = details;
        const uint8_t flags = described->second.flags;
        if (flags & kHasStatement)
            r.statementFollows = true;
        else if ((flags & kIsExecute) && details.empty() && !timed && !named)
            r.statementMayFollow = true;
        return r;
    }
    if (r.piece == Piece::header) return r;
    bool withId = false;
    r.piece = Piece::result;
    if (content.empty()) {
        r.result = ResultForm::errorOpener;
    } else if (content[0] == kRowLead[0]) {
        r.result = ResultForm::row;
    } else if (readStampLine(content, r.startUs, r.offsetMinutes, r.us)) {
        r.result = ResultForm::stamp;
    } else if (readProcessLine(content, r.pid, r.program)) {
        r.result = ResultForm::process;
    } else if (startsWith(content, kCountLead)) {
        r.result = ResultForm::other;
        size_t i = sizeof kCountLead - 1;
        if (readNumber(content, i, r.count)) {
            if (startsWith(content.substr(i), kRowsAffected))
                r.result = ResultForm::rowsAffected;
            else if (startsWith(content.substr(i), kColumns))
                r.result = ResultForm::columns;
        }
    } else if (startsWith(content, kColumnName) || startsWith(content, kColumnObjectId) ||
               startsWith(content, kColumnLength)) {
        r.result = ResultForm::column;
    } else if (endsWith(content, kBindColumns) || content == kUniqueKeyFound || content == kUniqueKeyNotFound ||
               startsWith(content, kSyntaxLabel)) {
        r.result = ResultForm::other;
    } else if (isValueLine(content, withId)) {
        r.result = withId ? ResultForm::value : ResultForm::other;
        if (withId) r.value = content;  // the whole line, for the values' hash
    } else {
        r.piece = Piece::other;
        for (const ItemLabel& item : kItems)
            if (startsWith(content, item.label)) {
                r.piece = Piece::item;
                r.item = item.item;
                r.value = content.substr(strlen(item.label));
                break;
            }
    }
    return r;
}

namespace {

// s is a proper beginning of whole, empty or not.
bool beginsWhole(std::string_view s, std::string_view whole) {
    return s.size() < whole.size() && whole.compare(0, s.size(), s) == 0;
}

// s ends with a time that stops before its end: " (", " (12", " (12 Milli".
bool endsInCutTime(std::string_view s) {
    const size_t open = s.rfind(" (");
    if (open == std::string_view::npos) return false;
    std::string_view rest = s.substr(open + 2);
    size_t digits = 0;
    while (digits < rest.size() && isDigit(rest[digits])) ++digits;
    return beginsWhole(rest.substr(digits), kTimingClose) && (digits > 0 || rest.empty());
}

// "^ N Rows Affected " or "^ N Columns " stopped before its end.
bool isCutCount(std::string_view content) {
    if (!startsWith(content, kCountLead)) return false;
    size_t i = sizeof kCountLead - 1;
    while (i < content.size() && isDigit(content[i])) ++i;
    if (i == sizeof kCountLead - 1) return i == content.size();
    const std::string_view rest = content.substr(i);
    const std::string rows = std::string(kRowsAffected) + " ", columns = std::string(kColumns) + " ";
    return beginsWhole(rest, rows) || beginsWhole(rest, columns);
}

bool isCutStamp(std::string_view content) {
    int64_t startUs;
    int32_t offset;
    uint64_t us;
    uint32_t pid;
    std::string_view program;
    if (beginsWhole(content, kStampLead) || beginsWhole(content, kProcessLead)) return true;
    if (startsWith(content, kStampLead)) return !readStampLine(content, startUs, offset, us);
    if (startsWith(content, kProcessLead)) return !readProcessLine(content, pid, program);
    return false;
}

// A column's description ends with its scale's digits.
bool isCutColumn(std::string_view content) {
    if (!startsWith(content, kColumnName)) return false;
    const size_t scale = content.rfind(kColumnScale);
    if (scale == std::string_view::npos) return true;
    const size_t digits = scale + sizeof kColumnScale - 1;
    if (digits == content.size()) return true;
    for (size_t i = digits; i < content.size(); ++i)
        if (!isDigit(content[i])) return true;
    return false;
}

// "(71cd58", "(71cd58)", "(71cd58):": a tag and nothing behind it.
bool isCutTag(std::string_view raw) {
    if (raw.empty() || raw[0] != '(') return false;
    size_t i = 1;
    while (i < raw.size() && isHex(raw[i])) ++i;
    const std::string_view rest = raw.substr(i);
    return rest.empty() || rest == ")" || rest == "):";
}

}  // namespace

bool looksCutShort(std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') return true;
    if (isCutTag(raw)) return true;
    LineRecord line;
    tokenizeLine(raw, line);
    const std::string_view content = line.content;
    if (line.form == LineRecord::Form::untagged) {
        ErrorLine e;
        if (beginsWhole(content, kErrorLead)) return true;
        if (startsWith(content, kErrorLead)) return !readErrorLine(content, e);
    }
    if (line.form != LineRecord::Form::tagged || content.empty()) return false;
    if (endsInCutTime(content) || isCutCount(content) || isCutStamp(content) || isCutColumn(content)) return true;
    // A connect's header ends with its colon; an item begins with its label.
    if (beginsWhole(content, kConnectTo) || (startsWith(content, kConnectTo) && !endsWith(content, kDescriptionEnd)))
        return true;
    for (const ItemLabel& item : kItems)
        if (beginsWhole(content, item.label)) return true;
    return false;
}

bool readErrorLine(std::string_view content, ErrorLine& out) {
    if (!startsWith(content, kErrorLead)) return false;
    size_t i = sizeof kErrorLead - 1;
    out = ErrorLine();
    readNumber(content, i, out.code);
    if (i < content.size() && content[i] == ' ') ++i;
    if (startsWith(content.substr(i), kReturnCodeLead)) {
        i += sizeof kReturnCodeLead - 1;
        readNumber(content, i, out.rc);
        if (i < content.size() && content[i] == ')') ++i;
    }
    if (startsWith(content.substr(i), kMessageSeparator))
        out.message = content.substr(i + sizeof kMessageSeparator - 1);
    return true;
}

bool readTextLostLine(std::string_view content, uint64_t& bytes) {
    static const char kBytes[] = " BYTES";
    if (!startsWith(content, kTextLostLead)) return false;
    size_t i = sizeof kTextLostLead - 1;
    int64_t n = 0;
    if (!readNumber(content, i, n) || n < 0 || content.substr(i) != std::string_view(kBytes, sizeof kBytes - 1))
        return false;
    bytes = (uint64_t)n;
    return true;
}

bool isArgumentLine(std::string_view content) {
    return startsWith(content, kArgumentLead) || startsWith(content, kArrayArgumentLead);
}

bool startsWithRule(std::string_view content, std::string_view& rest) {
    if (!startsWith(content, kRule)) return false;
    rest = content.substr(sizeof kRule - 1);
    return true;
}

bool isFailureText(std::string_view rest) { return startsWith(rest, kFailureLead); }

// The banner's time line: "/*", blanks, the date, two blanks, the time,
// blanks, "*/"; the key orders banners when the date reads MM/DD/YYYY.
bool readTimeLine(std::string_view s, Session& session) {
    if (s.size() != sizeof kRule - 1 || !startsWith(s, "/*") || !endsWith(s, kBannerEnd)) return false;
    std::string_view inner = s.substr(2, s.size() - 4);
    size_t b = inner.find_first_not_of(' ');
    size_t e = inner.find_last_not_of(' ');
    if (b == std::string_view::npos) return false;
    inner = inner.substr(b, e - b + 1);
    size_t gap = inner.rfind("  ");
    session.date = std::string(gap == std::string_view::npos ? inner : inner.substr(0, gap));
    session.time = gap == std::string_view::npos ? "" : std::string(inner.substr(gap + 2));
    const std::string& d = session.date;
    bool us = d.size() == 10 && d[2] == '/' && d[5] == '/';
    for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9}) us = us && isDigit(d[i]);
    session.key =
        us ? d.substr(6, 4) + "-" + d.substr(0, 2) + "-" + d.substr(3, 2) + " " + session.time : d + " " + session.time;
    return true;
}

}  // namespace tracereport
