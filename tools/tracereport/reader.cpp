// Reading a trace: lines are cut from the stream, the timing pieces at their
// ends taken off, and each line placed: a banner line, a request record of a
// connection (known by its block tag), a result or error line of the request
// that connection runs, or a line that continues the previous one (a long
// statement, an error message, procedure arguments). Several processes
// append to one file. The driver puts a time that another writer's lines
// came before on a line of its own tag ("(71cb30):  (5 MilliSeconds)"), so
// every time belongs to the request of the tag of its line; an older driver
// left it at the end of whatever line was last, and then it waits in a pool
// for the request it most likely is.
#include "tools/tracereport/reader.h"

#include <string.h>

#include <algorithm>

#include "tracedriver/records/commands.h"

namespace tracereport {
namespace {

const char kRule[] = "/*---------------------------------------------------*/";
const size_t kRuleLength = sizeof kRule - 1;
const char kMilliSeconds[] = " MilliSeconds)";

// What the reader must know of a request kind.
enum KindFlag : uint8_t {
    kConnect = 1,
    kDisconnect = 2,
    kShutdown = 4,
    kStatement = 8,  // its record goes on with the statement text
    kExecute = 16,
    kValues = 32,  // input value lines are part of its record
    kProcedure = 64,
};

struct SpecialKind {
    const char* kind;
    uint8_t flags;
};
const SpecialKind kSpecialKinds[] = {
    {"CONNECT", kConnect},
    {"DISCONNECT", kDisconnect},
    {"SHUTDOWN DATABASE INTERFACE", kShutdown},
    {"PREPARE", kStatement},
    {"COMPILE", kStatement},
    {"PROCEDURE PREPARE", kStatement},
    {"PREPARE WITH BIND VARIABLES", kStatement | kValues},
    {"BIND VALUES", kValues},
    {"EXECUTE", kExecute},
    {"EXECUTE REMOTE PROCEDURE", kProcedure},
};

// Descriptions that head request records with what the reader must know of
// each, and the interface names that may follow them with the description
// of each, from the driver's own command tables.
struct Vocabulary {
    std::unordered_map<std::string_view, KindInfo> descriptions;
    std::unordered_map<std::string_view, std::string_view> names;
    Vocabulary() {
        for (int32_t code = 1; code <= 271; ++code) {
            std::string_view d = commandDescription(7, code);
            if (!d.empty()) descriptions[d] = KindInfo();
            std::string_view n = commandName(code);
            if (!n.empty()) names[n] = d;
        }
        for (const SpecialKind& k : kSpecialKinds) descriptions[k.kind].flags |= k.flags;
        for (auto& d : descriptions) d.second.role = roleOf(std::string(d.first));
    }
    KindInfo info(std::string_view kind) const {
        auto it = descriptions.find(kind);
        return it == descriptions.end() ? KindInfo() : it->second;
    }
};
const Vocabulary& vocabulary() {
    static const Vocabulary v;
    return v;
}

const char* const kTypeNames[] = {"CHAR", "VCHAR", "FLOAT",    "DECIMAL", "LONG",       "INT",
                                  "DATE", "TIME",  "DATETIME", "TINYINT", "LONGSTRING", "BLOB",
                                  "BIT",  "MONEY", "UINT",     "ULONG",   "FLOAT4",     "????"};

// Connection record items: label, and which field it fills.
enum class Item { user, logId, database, server, parameters, other };
struct ItemLabel {
    const char* label;
    Item item;
};
const ItemLabel kItems[] = {
    {"USERID=", Item::user},   {"LOGID=", Item::logId}, {"DATABASE=", Item::database}, {"DATA=", Item::database},
    {"SERVER=", Item::server}, {"LOCK=", Item::other},  {"DBPARM=", Item::parameters},
};

// Comparisons of short texts, byte by byte: cheaper than a call of the C
// library's memcmp, which on some platforms is a plain loop anyway.
inline bool sameBytes(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}
inline bool startsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && sameBytes(s.data(), p.data(), p.size());
}
inline bool endsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && sameBytes(s.data() + s.size() - p.size(), p.data(), p.size());
}

// s ends with " MilliSeconds)": two loads of eight bytes, no loop.
inline bool endsWithMilliSeconds(std::string_view s) {
    const size_t n = sizeof kMilliSeconds - 1;
    if (s.size() < n) return false;
    uint64_t a, b, x, y;
    memcpy(&a, s.data() + s.size() - n, 8);
    memcpy(&b, s.data() + s.size() - 8, 8);
    memcpy(&x, kMilliSeconds, 8);
    memcpy(&y, kMilliSeconds + n - 8, 8);
    return a == x && b == y;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number at s[i] (optionally signed); false when there is none.
bool readNumber(std::string_view s, size_t& i, int64_t& value) {
    size_t j = i;
    bool negative = false;
    if (j < s.size() && (s[j] == '-' || s[j] == '+')) negative = s[j++] == '-';
    if (j >= s.size() || !isDigit(s[j])) return false;
    uint64_t v = 0;
    while (j < s.size() && isDigit(s[j])) {
        if (v < (UINT64_MAX - 9) / 10) v = v * 10 + (uint64_t)(s[j] - '0');
        ++j;
    }
    value = negative ? -(int64_t)v : (int64_t)v;
    i = j;
    return true;
}

// The next line break in [p, end), or null; sets nul when a NUL byte comes
// before it. Eight bytes at a time: the C library's memchr of some platforms
// goes byte by byte, and this one pass finds both.
const char* findLineEnd(const char* p, const char* end, bool& nul) {
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull, breaks = 0x0a0a0a0a0a0a0a0aull;
    while (p < end) {
        if (end - p >= 8) {
            uint64_t v;
            memcpy(&v, p, 8);
            const uint64_t x = v ^ breaks;
            uint64_t hit = (x - ones) & ~x & highs;
            if (!nul) hit |= (v - ones) & ~v & highs;
            if (hit == 0) {
                p += 8;
                continue;
            }
        }
        for (const char* stop = end - p > 8 ? p + 8 : end; p < stop; ++p) {
            if (*p == '\n') return p;
            if (*p == 0) nul = true;
        }
    }
    return nullptr;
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
// names. The times are returned in file order, each with the kind of the
// name written right before it; trailing is the kind of the name after the
// last time (a request's whose time is still to come), named says whether
// any name was taken.
std::string_view takeTimings(std::string_view s, std::vector<TimingPiece>& out, std::string_view& trailing,
                             bool& named) {
    out.clear();
    trailing = std::string_view();
    named = false;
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
            if (digits < 8 || !sameBytes(rest.data() + digits - 8, " LENGTH=", 8)) break;
            rest = rest.substr(0, digits - 8);
            if (!endsWithMilliSeconds(rest)) break;
        } else if (last != ')') {
            break;
        } else if (!endsWithMilliSeconds(rest)) {
            size_t open;
            std::string_view kind;
            if (!nameAtEnd(rest, open, kind)) break;
            if (!kindTaken) (out.empty() ? trailing : out.back().kind) = kind;
            kindTaken = named = true;
            s = rest.substr(0, open);
            continue;
        }
        size_t end = rest.size() - (sizeof kMilliSeconds - 1);
        size_t begin = end;
        while (begin > 0 && isDigit(rest[begin - 1])) --begin;
        if (begin == end || begin < 2 || rest[begin - 1] != '(' || rest[begin - 2] != ' ') break;
        uint64_t ms = 0;
        for (size_t i = begin; i < end; ++i) ms = ms * 10 + (uint64_t)(rest[i] - '0');
        out.push_back(TimingPiece{ms, std::string_view()});
        kindTaken = false;
        s = rest.substr(0, begin - 2);
    }
    std::reverse(out.begin(), out.end());
    return s;
}

// " LENGTH=N" alone: a blob's length continuing its read's line.
bool isLengthPiece(std::string_view s) {
    if (!startsWith(s, " LENGTH=")) return false;
    size_t i = 8;
    int64_t v;
    return readNumber(s, i, v) && i == s.size();
}

std::string bounded(std::string_view s) { return std::string(s.substr(0, Limits::text)); }

inline char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }
bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The DRIVER and Database of the connect string in DBMS parameters such as
// ConnectString='DRIVER={PostgreSQL ANSI};Server=h;Database=sales',Timeout=5
// (braces taken off; a masked value is not a name).
void readConnectString(std::string_view parameters, std::string& driver, std::string& database) {
    size_t at = 0;
    std::string_view value;
    while ((at = parameters.find('=', at)) != std::string_view::npos) {
        size_t start = parameters.find_last_of(",", at);
        start = start == std::string_view::npos ? 0 : start + 1;
        if (sameWord(trimmed(parameters.substr(start, at - start)), "ConnectString")) {
            value = trimmed(parameters.substr(at + 1));
            break;
        }
        ++at;
    }
    if (value.empty()) return;
    if (value.front() == '\'' || value.front() == '"') {
        const char quote = value.front();
        value.remove_prefix(1);
        size_t end = value.find(quote);
        if (end != std::string_view::npos) value = value.substr(0, end);
    } else {
        value = value.substr(0, value.find(','));
    }
    while (!value.empty()) {
        size_t end = value.find(';');
        std::string_view item = value.substr(0, end);
        value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trimmed(item.substr(0, eq)), v = trimmed(item.substr(eq + 1));
        if (v.size() >= 2 && v.front() == '{' && v.back() == '}') v = v.substr(1, v.size() - 2);
        if (v.empty() || v.find("********") != std::string_view::npos) continue;
        if (sameWord(key, "DRIVER")) driver = bounded(v);
        if (sameWord(key, "Database") || sameWord(key, "DBQ")) database = bounded(v);
    }
}

void appendBounded(std::string& to, std::string_view s, bool& cut) {
    if (to.size() >= Limits::text) {
        cut = cut || !s.empty();
        return;
    }
    size_t room = Limits::text - to.size();
    if (s.size() > room) cut = true;
    to.append(s.data(), std::min(room, s.size()));
}

// "TYPE Length=N..." lines: input values (with " ID=") and bind columns.
bool isValueLine(std::string_view s, bool& withId) {
    size_t blank = 0;
    while (blank < s.size() && blank <= 10 && s[blank] != ' ') ++blank;  // type names are short
    if (blank >= s.size() || s[blank] != ' ' || !startsWith(s.substr(blank), " Length=")) return false;
    std::string_view type = s.substr(0, blank);
    for (const char* t : kTypeNames)
        if (type == t) {
            withId = s.find(" ID=", blank) != std::string_view::npos;
            return true;
        }
    return false;
}

// The banner's time line: "/*", blanks, the date, two blanks, the time,
// blanks, "*/"; the key orders banners when the date reads MM/DD/YYYY.
bool readTimeLine(std::string_view s, Session& session) {
    if (s.size() != kRuleLength || !startsWith(s, "/*") || !endsWith(s, "*/")) return false;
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

}  // namespace

TraceReader::TraceReader(Model& model, const std::string& name) : model_(model), file_(model.addFile(name)) {
    head_.reserve(256);
}

void TraceReader::problem(Problem p, std::string_view excerpt) { model_.problem(p, here(), std::string(excerpt)); }

void TraceReader::feed(const char* data, size_t size) {
    bytes_ += size;
    const char* p = data;
    const char* end = data + size;
    while (p < end) {
        const char* nl = findLineEnd(p, end, lineHasNul_);
        const char* stop = nl != nullptr ? nl : end;
        size_t n = (size_t)(stop - p);
        if (nl != nullptr && head_.empty() && lineLength_ == 0 && n <= kHead) {
            // The whole line is at hand: read it where it lies.
            ++line_;
            processLine(std::string_view(p, n), false);
            lineHasNul_ = false;
        } else {
            size_t toHead = head_.size() < kHead ? std::min(n, kHead - head_.size()) : 0;
            head_.append(p, toHead);
            size_t rest = n - toHead;
            if (rest > 0) {
                if (rest >= kTail) {
                    tail_.assign(stop - kTail, kTail);
                } else {
                    tail_.append(stop - rest, rest);
                    if (tail_.size() > kTail) tail_.erase(0, tail_.size() - kTail);
                }
            }
            lineLength_ += n;
            if (nl != nullptr) lineEnd();
        }
        p = nl != nullptr ? nl + 1 : end;
    }
}

void TraceReader::lineEnd() {
    ++line_;
    bool cut = lineLength_ > head_.size() + tail_.size();
    if (!tail_.empty()) head_ += tail_;
    processLine(head_, cut);
    head_.clear();
    tail_.clear();
    lineLength_ = 0;
    lineHasNul_ = false;
}

void TraceReader::processLine(std::string_view line, bool cut) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lineHasNul_) {
        problem(Problem::notText, "");
        endShutdowns(false);
        return;
    }
    if (cut) problem(Problem::cutLine, line.substr(0, 60));
    if (line.empty()) return;

    std::vector<Timing>& timings = timings_;
    std::string_view trailing;
    bool named;
    std::string_view content = takeTimings(line, timings, trailing, named);

    // A block tag: "(hex): ", 1 to 16 digits; more than 8 are the writer's
    // process id and the block's address, a form only writers that put each
    // time on a line of its own tag use.
    size_t close = 0;
    if (content[0] == '(') {
        size_t i = 1;
        while (i < content.size() && i <= 16 && isHex(content[i])) ++i;
        if (i > 1 && i + 1 < content.size() && content[i] == ')' && content[i + 1] == ':') close = i;
    }
    if (close != 0) {
        if (close > 9 && !exact_) becomeExact();
        std::string tag(content.substr(1, close - 1));
        std::string_view rest = content.substr(close + 2);
        if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
        processTagged(tag, rest, !timings.empty(), named);
        if (!timings.empty() || !trailing.empty()) place(timings, tag, trailing);
    } else if ((bannerStage_ != 0 || startsWith(content, kRule)) && processBanner(content)) {
        pool(timings, std::string());
    } else {
        // A line without a tag continues the record of the last tagged line
        // (a record is written in one piece), and so does a time behind it.
        processUntagged(content);
        if (!timings.empty() || !trailing.empty()) place(timings, lastTag_, trailing);
        if (last_ != nullptr) last_->lastLine = line_;
    }
    if (!timings.empty()) timedLine_ = line_;
    endShutdowns(false);
}

bool TraceReader::processBanner(std::string_view content) {
    if (bannerStage_ == 1) {
        if (readTimeLine(content, banner_)) {
            bannerStage_ = 2;
            return true;
        }
        problem(Problem::truncatedRecord, content);
        bannerStage_ = 0;
        if (!startsWith(content, kRule)) return false;
    }
    if (!startsWith(content, kRule)) {
        problem(Problem::truncatedRecord, content);
        bannerStage_ = 0;
        return false;
    }
    std::string_view rest = content.substr(kRuleLength);
    if (bannerStage_ == 0) {
        bannerStage_ = 1;
        banner_ = Session();
        banner_.place = here();
        if (!rest.empty()) problem(Problem::unplacedLine, rest);
        return true;
    }
    // The lower rule: the session has begun; a failed start writes its
    // message right behind it.
    bannerStage_ = 0;
    ++records_;
    if (startsWith(rest, "DBMS ")) {
        banner_.failed = true;
        banner_.failure = bounded(rest);
        model_.addSession(banner_);
    } else {
        if (!rest.empty()) problem(Problem::unplacedLine, rest);
        int64_t id = model_.addSession(banner_);
        pendingSessions_.emplace_back(id, line_);
        if (pendingSessions_.size() > 64) pendingSessions_.pop_front();
    }
    return true;
}

// The map key of a block tag: its hexadecimal value.
uint64_t TraceReader::key(std::string_view tag) {
    if (tag.empty()) return UINT64_MAX;
    uint64_t k = 0;
    for (char c : tag) k = k << 4 | (uint64_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return k;
}

TraceReader::Live* TraceReader::find(std::string_view tag) {
    if (last_ != nullptr && tag.size() == lastTag_.size() && sameBytes(tag.data(), lastTag_.data(), tag.size()))
        return last_;
    const uint64_t k = key(tag);
    const size_t slot = (size_t)((k ^ (k >> 13)) % kCache);
    if (cacheKey_[slot] == k && cache_[slot] != nullptr) return cache_[slot];
    auto it = live_.find(k);
    if (it == live_.end()) return nullptr;
    cacheKey_[slot] = k;
    cache_[slot] = &it->second;
    return &it->second;
}

void TraceReader::forget(uint64_t k) {
    const size_t slot = (size_t)((k ^ (k >> 13)) % kCache);
    if (cacheKey_[slot] == k) cache_[slot] = nullptr;
}

// The times at the end of a line of tag. Read exactly, they are the tag's,
// and so is a request named behind them; else they wait in the pool.
void TraceReader::place(const std::vector<Timing>& timings, const std::string& tag, std::string_view trailing) {
    if (timings.empty() && trailing.empty()) return;
    if (!exact_) {
        // A name behind a time is of a request that wrote no record, whose
        // time is still to come; it may come once the file is read exactly.
        if (timings.empty()) return;
        Live* l = trailing.empty() || tag.empty() ? nullptr : find(tag);
        if (l != nullptr) l->unrecorded = trailing;
        pool(timings, tag);
        return;
    }
    Live* l = tag.empty() ? nullptr : find(tag);
    if (l == nullptr) {
        if (!timings.empty()) pool(timings, tag);
        return;
    }
    for (const Timing& t : timings) {
        if (!l->shared) {
            give(*l, t.ms, false, t.kind, line_);
        } else if (!l->shadows.empty()) {
            // A tag of two processes: the oldest of its requests that wait,
            // which may as well be the other process's.
            Request& r = l->shadows.front().first;
            r.hasTime = true;
            r.ms = t.ms;
            r.guessed = true;
            model_.addRequest(l->id, l->info, l->call, r);
            l->shadows.erase(l->shadows.begin());
        } else {
            give(*l, t.ms, true, t.kind, line_);
        }
    }
    // A name behind a request that has its time is of a later request, one
    // that wrote no record; its time is still to come.
    if (!trailing.empty() && (!l->hasRequest || l->cur.hasTime)) l->unrecorded = trailing;
}

// A time of l's tag: its request takes it when it waits for one; else it is
// the time of a request that wrote no record of its own (bound values
// without ShowBindings, a debug message without text), which then is the
// tag's current request and takes the error record that may follow.
void TraceReader::give(Live& l, uint64_t ms, bool guessed, std::string_view kind, uint64_t line) {
    anyTiming_ = true;
    l.timingSeen = true;
    if (!l.hasRequest || l.cur.hasTime) {
        finishRequest(l);
        Request r;
        if (kind.empty()) kind = l.unrecorded;
        r.kind = kind.empty() ? std::string("(no record)") : std::string(kind);
        const KindInfo info = vocabulary().info(r.kind);
        r.role = info.role;
        r.place = Place{file_, line};
        l.cur = std::move(r);
        l.hasRequest = true;
        l.start = timingSeq_;
        l.expect = Expect::none;
        l.inText = l.inMessage = l.inArguments = false;
        l.flags = info.flags;
        l.unrecorded = std::string_view();
    }
    l.cur.hasTime = true;
    l.cur.ms = ms;
    l.cur.guessed = guessed;
}

// The file shows that its writers put every time on a line of its own tag:
// from here on each time goes to its tag's request. The times that wait in
// the pool stood on lines of their own tags too and go to them; what none
// can take is left as the pool leaves it.
void TraceReader::becomeExact() {
    exact_ = true;
    std::deque<Pooled> pooled;
    pooled.swap(pool_);
    for (Pooled& p : pooled) {
        Live* l = p.tag.empty() ? nullptr : find(p.tag);
        if (l != nullptr && !l->shared && p.seq > l->start)
            give(*l, p.ms, false, p.kind, p.line);
        else
            pool_.push_back(std::move(p));
    }
    waiting_.clear();
    pruneOrphans();
}

void TraceReader::reportShared(Live& l, const std::string& tag) {
    problem(Problem::sharedTag, tag);
    l.seenShared = true;
}

void TraceReader::pool(const std::vector<Timing>& timings, const std::string& tag) {
    for (const Timing& t : timings) {
        pool_.push_back(Pooled{t.ms, ++timingSeq_, line_, tag, t.kind});
        anyTiming_ = true;
    }
    if (!timings.empty()) pruneOrphans();
}

// The earliest time in the pool written after start goes to r: a guess
// unless it stood on a line of r's own tag (and that tag is one process's).
bool TraceReader::claim(Request& r, uint64_t start, Live& l) {
    if (r.hasTime) return true;
    for (auto it = pool_.begin(); it != pool_.end(); ++it) {
        if (it->seq <= start) continue;
        r.hasTime = true;
        r.ms = it->ms;
        r.guessed = l.shared || l.seenShared || it->tag != l.info.tag;
        l.timingSeen = true;
        pool_.erase(it);
        return true;
    }
    return false;
}

// A result line of a connection right behind a line that ends in a time:
// that time is its request's, written with the results in one piece.
void TraceReader::hint(Live& l) {
    if (exact_ || !l.hasRequest || l.cur.hasTime || pool_.empty()) return;
    const Pooled& last = pool_.back();
    if (last.line + 1 != line_ || last.seq <= l.start) return;
    l.cur.hasTime = true;
    l.cur.ms = last.ms;
    l.cur.guessed = l.shared || l.seenShared || last.tag != l.info.tag;
    l.timingSeen = true;
    pool_.pop_back();
}

// Times that no waiting request can take (all began after them) belong to
// requests without a record; they count on the connection of their line.
void TraceReader::pruneOrphans() {
    while (!waiting_.empty()) {
        const auto& w = waiting_.front();
        auto it = live_.find(key(w.first));
        bool valid =
            it != live_.end() && it->second.hasRequest && !it->second.cur.hasTime && it->second.start == w.second;
        if (valid && waiting_.size() <= 100000) break;
        waiting_.pop_front();
    }
    const uint64_t oldest = waiting_.empty() ? UINT64_MAX : waiting_.front().second;
    while (!pool_.empty() && pool_.front().seq <= oldest) {
        Pooled p = pool_.front();
        pool_.pop_front();
        // A request of a tag that two processes share, waiting since before it.
        bool taken = false;
        for (auto s = shadows_.begin(); s != shadows_.end() && !taken;) {
            auto it = live_.find(key(s->first));
            std::vector<std::pair<Request, uint64_t>>* list = it == live_.end() ? nullptr : &it->second.shadows;
            auto shadow = list == nullptr ? std::vector<std::pair<Request, uint64_t>>::iterator()
                                          : std::find_if(list->begin(), list->end(),
                                                         [&](const auto& x) { return x.second == s->second; });
            if (list == nullptr || shadow == list->end()) {
                s = shadows_.erase(s);
                continue;
            }
            if (shadow->second >= p.seq) {
                ++s;
                continue;
            }
            shadow->first.hasTime = true;
            shadow->first.ms = p.ms;
            shadow->first.guessed = true;
            model_.addRequest(it->second.id, it->second.info, it->second.call, shadow->first);
            list->erase(shadow);
            shadows_.erase(s);
            taken = true;
        }
        if (taken) continue;
        // With a tag that two processes share, most likely the time of one
        // of its requests counted without it.
        auto it = live_.find(key(sharedTag_.empty() ? p.tag : sharedTag_));
        if (it != live_.end() && !sharedTag_.empty()) {
            model_.addUnmatchedTime(it->second.id, it->second.info, p.ms);
            continue;
        }
        if (it == live_.end()) it = live_.find(key(p.tag));
        if (it == live_.end()) {
            model_.problem(Problem::unplacedLine, Place{file_, p.line}, " (" + std::to_string(p.ms) + " MilliSeconds)");
            continue;
        }
        // Named by the interface name right before it, if any.
        Request r;
        r.kind = p.kind.empty() ? std::string("(no record)") : std::string(p.kind);
        r.role = vocabulary().info(r.kind).role;
        r.hasTime = true;
        r.ms = p.ms;
        r.guessed = it->second.shared || it->second.seenShared;
        r.place = Place{file_, p.line};
        model_.addRequest(it->second.id, it->second.info, it->second.call, r);
    }
}

void TraceReader::finishRequest(Live& l) {
    if (!l.hasRequest) return;
    claim(l.cur, l.start, l);
    model_.addRequest(l.id, l.info, l.call, l.cur);
    l.hasRequest = false;
    l.finishedOne = true;
}

void TraceReader::endConnection(const std::string& tag) {
    auto it = live_.find(key(tag));
    if (it == live_.end()) return;
    Live& l = it->second;
    for (auto& shadow : l.shadows) {
        claim(shadow.first, shadow.second, l);
        model_.addRequest(l.id, l.info, l.call, shadow.first);
    }
    l.shadows.clear();
    if (l.hasRequest) {
        bool timed = claim(l.cur, l.start, l);
        if (l.expect == Expect::text || l.expect == Expect::errorLine || (!timed && l.timingSeen))
            model_.problem(Problem::truncatedRecord, l.cur.place, l.cur.kind);
        finishRequest(l);
    }
    model_.endConnection(l.id, l.info, l.call, l.closed, l.shared || l.seenShared);
    if (last_ == &l) last_ = nullptr;
    forget(it->first);
    live_.erase(it);
}

// A shutdown ends its connection once its time and error record had room
// to arrive. Read exactly, its time comes on a line of its tag however many
// lines of others come first: a connection with times waits for it.
void TraceReader::endShutdowns(bool all) {
    while (!ending_.empty() && (all || ending_.front().since + 64 < line_)) {
        Ending e = std::move(ending_.front());
        ending_.pop_front();
        Live* l = find(e.tag);
        // A tag that two processes share ends with the file: the other may write on.
        if (l == nullptr || !l->shutdown || l->shared || l->shutdownLine != e.line) continue;
        if (!all && exact_ && l->timingSeen && l->hasRequest && !l->cur.hasTime) {
            e.since = line_;
            ending_.push_back(std::move(e));
            continue;
        }
        endConnection(e.tag);
    }
}

TraceReader::Live& TraceReader::startRequest(const std::string& tag, Request r, const KindInfo* known) {
    ++records_;
    r.place = here();
    Live* l = find(tag);
    const KindInfo kind = known != nullptr ? *known : vocabulary().info(r.kind);
    const uint8_t flags = kind.flags;
    r.role = kind.role;
    bool connect = (flags & kConnect) != 0;
    // A banner not yet claimed starts this connection when the tag is free,
    // or when a connect comes on a tag that another process still holds.
    // A banner's first request follows it closely; one left unclaimed that
    // long (its connection went on a tag in use) claims nothing any more.
    // Where tags are unique among live connections (a file read exactly),
    // no connection goes on a tag in use, and a banner waits for its first
    // request however many lines of others come between.
    while (!exact_ && !pendingSessions_.empty() && pendingSessions_.front().second + kBannerReach < line_)
        pendingSessions_.pop_front();
    // The shutdown that follows a disconnect still ends that connection's
    // session; it begins no new one.
    const bool endsItsSession = (flags & kShutdown) != 0 && l != nullptr && l->closed && !l->shutdown;
    bool claims = !pendingSessions_.empty() && !endsItsSession &&
                  (l == nullptr || ((l->closed || l->shutdown) && !l->shared) || connect);
    if (l != nullptr && (claims || (connect && l->closed) || (l->shutdown && !l->shared))) {
        if (!l->closed && !l->shutdown) reportShared(*l, tag);
        ConnectionInfo previous = l->info;
        endConnection(tag);
        l = nullptr;
        if (!claims) {
            // A new connect in the same session.
            ConnectionInfo info;
            info.file = file_;
            info.session = previous.session;
            info.sessionKey = previous.sessionKey;
            info.tag = tag;
            info.place = here();
            Live fresh;
            fresh.info = info;
            fresh.id = model_.startConnection(info);
            l = &(live_[key(tag)] = fresh);
        }
    }
    if (l == nullptr) {
        ConnectionInfo info;
        info.file = file_;
        info.tag = tag;
        info.place = here();
        if (claims) {
            info.session = pendingSessions_.front().first;
            pendingSessions_.pop_front();
            if (info.session >= 0) info.sessionKey = model_.sessions()[(size_t)info.session].key;
        }
        Live fresh;
        fresh.info = info;
        fresh.id = model_.startConnection(info);
        l = &(live_[key(tag)] = fresh);
    } else if (l->hasRequest) {
        // A new record of a tag whose last request has no time yet: two
        // processes write with the same block address. Read exactly, its time
        // would have come on a line of its tag; else it may still wait in
        // the pool.
        bool timed = l->cur.hasTime || (!exact_ && !l->shared && claim(l->cur, l->start, *l));
        bool twoWriters = exact_ ? l->timingSeen : anyTiming_ && (l->timingSeen || !l->finishedOne);
        if (!timed && twoWriters && !l->shared) {
            reportShared(*l, tag);
            l->shared = true;
            sharedTag_ = tag;
        }
        if (!timed && l->shared) {
            if (l->shadows.size() >= 16) {
                model_.addRequest(l->id, l->info, l->call, l->shadows.front().first);
                l->shadows.erase(l->shadows.begin());
            }
            l->shadows.emplace_back(std::move(l->cur), l->start);
            shadows_.emplace_back(tag, l->start);
            if (shadows_.size() > 100000) shadows_.pop_front();
            l->hasRequest = false;
        }
    }
    lastTag_ = tag;
    last_ = l;
    finishRequest(*l);
    l->cur = std::move(r);
    l->hasRequest = true;
    l->start = timingSeq_;
    l->unrecorded = std::string_view();
    if (!exact_) waiting_.emplace_back(tag, l->start);
    l->expect = Expect::none;
    l->inText = l->inMessage = l->inArguments = false;
    l->flags = flags;
    if (flags & kDisconnect) l->closed = true;
    if (flags & kShutdown) {
        l->closed = true;
        l->shutdown = true;
        l->shutdownLine = line_;
        ending_.push_back(Ending{tag, line_, line_});
    }
    if (connect) {
        l->info.dbms = l->cur.text;
        model_.updateConnection(l->id, l->info);
    }
    return *l;
}

void TraceReader::processTagged(std::string_view tagView, std::string_view content, bool lineTimed, bool named) {
    const std::string tag(tagView);
    if (bannerStage_ != 0) {
        problem(Problem::truncatedRecord, "banner");
        bannerStage_ = 0;
    }
    Live* l = find(tag);

    // A line of the tag with only a time, an interface name or a blob's
    // length: the rest of its last request's line, written on a line of its
    // own because another writer's line came first. Not the statement line
    // of a record, which may be empty.
    const bool bare = content.empty() ? lineTimed || named : isLengthPiece(content);
    if (bare && !(l != nullptr && l->hasRequest && l->expect == Expect::text)) {
        if (!exact_) becomeExact();
        if (l != nullptr) {
            l->expect = Expect::none;
            l->inText = l->inMessage = l->inArguments = false;
        } else if (!lineTimed) {
            problem(Problem::unplacedLine, content);
        }
        lastTag_ = tag;
        last_ = l;
        return;
    }

    // What the line is, before the times of the previous line are placed.
    enum class Kind { text, header, result, message } kind = Kind::message;
    Request header;
    const Vocabulary& v = vocabulary();
    auto described = v.descriptions.end();
    Expect expectNext = Expect::none;
    bool withId = false;
    if (l != nullptr && l->hasRequest && (l->expect == Expect::text)) {
        kind = Kind::text;
    } else {
        // A description is at most 40 characters: no need to look further.
        size_t colon = std::string_view::npos;
        for (size_t i = 0; i < content.size() && i <= 40; ++i)
            if (content[i] == ':') {
                colon = i;
                break;
            }
        if (startsWith(content, "CONNECT TO ") && endsWith(content, ":")) {
            kind = Kind::header;
            header.kind = "CONNECT";
            header.text = bounded(content.substr(11, content.size() - 12));
        } else if (startsWith(content, "DIALOG CONNECT") && content.rfind(':') != std::string_view::npos) {
            kind = Kind::header;
            header.kind = "CONNECT";
            size_t end = content.rfind(':');
            std::string_view dbms = content.substr(14, end - 14);
            if (startsWith(dbms, " TO ")) dbms.remove_prefix(4);
            header.text = bounded(dbms);
        } else if (startsWith(content, " UNIQUE KEY CHECK:")) {
            kind = Kind::header;
            header.kind = "UNIQUE KEY CHECK";
            header.text = bounded(content.substr(18));
        } else if (colon != std::string_view::npos && colon <= 40 &&
                   (described = v.descriptions.find(content.substr(0, colon))) != v.descriptions.end()) {
            const uint8_t flags = described->second.flags;
            kind = Kind::header;
            header.kind = std::string(content.substr(0, colon));
            std::string_view details = content.substr(colon + 1);
            while (!details.empty() && details[0] == ' ') details.remove_prefix(1);
            header.text = bounded(details);
            if (flags & kStatement)
                expectNext = Expect::text;
            else if ((flags & kExecute) && details.empty() && !lineTimed && !named)
                expectNext = Expect::maybeText;
        } else if (l != nullptr && l->hasRequest && l->expect == Expect::maybeText) {
            kind = Kind::text;
        } else if (content.empty() || content[0] == '\t' || startsWith(content, "^ ") || startsWith(content, "name=") ||
                   startsWith(content, ",objid=") || startsWith(content, ",len=") ||
                   endsWith(content, " Bind Columns") || content == "YES, unique key found" ||
                   content == "NO, unique key not found" || startsWith(content, " SYNTAX=") ||
                   isValueLine(content, withId)) {
            kind = Kind::result;
        } else if (l != nullptr && l->hasRequest && (l->flags & kConnect)) {
            for (const ItemLabel& item : kItems)
                if (startsWith(content, item.label)) kind = Kind::result;
        }
    }
    // (Bound values are a record of their own, not results.)
    if (kind == Kind::result && l != nullptr && !withId) hint(*l);

    switch (kind) {
        case Kind::header: {
            Live& started =
                startRequest(tag, std::move(header), described != v.descriptions.end() ? &described->second : nullptr);
            started.expect = expectNext;
            started.inArguments = (started.flags & kProcedure) != 0;
            break;
        }
        case Kind::text:
            if (l == nullptr || !l->hasRequest) break;
            ++records_;
            l->expect = Expect::none;
            l->cur.text.clear();
            appendBounded(l->cur.text, content, l->cur.textCut);
            l->inText = true;
            break;
        case Kind::result:
            if (l == nullptr || !l->hasRequest) {
                if (withId) {
                    Request r;
                    r.kind = "BIND VALUES";
                    startRequest(tag, r);
                    break;
                }
                problem(Problem::unplacedLine, content);
                break;
            }
            ++records_;
            l->inText = l->inMessage = l->inArguments = false;
            if (content.empty()) {
                l->expect = Expect::errorLine;
            } else if (content[0] == '\t') {
                ++l->cur.rowsFetched;
            } else if (startsWith(content, "^ ")) {
                size_t i = 2;
                int64_t n = 0;
                if (readNumber(content, i, n)) {
                    if (startsWith(content.substr(i), " Rows Affected"))
                        l->cur.rowsAffected = n;
                    else if (startsWith(content.substr(i), " Columns"))
                        l->cur.columns = n;
                }
            } else if (startsWith(content, "name=") || startsWith(content, ",objid=") || startsWith(content, ",len=")) {
                l->cur.columns = l->cur.columns < 0 ? 1 : l->cur.columns + 1;
            } else if (withId) {
                // Part of its record (which is written in one piece) only
                // right behind the record's line before, that had no time.
                bool partOf =
                    !l->cur.hasTime && (l->flags & kValues) && l->lastLine + 1 == line_ && timedLine_ + 1 != line_;
                if (!partOf) {
                    Request r;
                    r.kind = "BIND VALUES";
                    startRequest(tag, r);
                }
            } else if (l->flags & kConnect) {
                for (const ItemLabel& item : kItems) {
                    if (!startsWith(content, item.label)) continue;
                    std::string value = bounded(content.substr(strlen(item.label)));
                    if (item.item == Item::user) l->info.user = value;
                    if (item.item == Item::logId && l->info.user.empty()) l->info.user = value;
                    if (item.item == Item::database) l->info.database = value;
                    if (item.item == Item::server) l->info.server = value;
                    if (item.item == Item::parameters) readConnectString(value, l->info.driver, l->info.driverDatabase);
                    model_.updateConnection(l->id, l->info);
                    break;
                }
            }
            break;
        case Kind::message: {
            // Any other line of a connection is a debug message the application
            // sent through the driver.
            Request r;
            r.kind = "DEBUG MESSAGE";
            r.text = bounded(content);
            startRequest(tag, r);
            break;
        }
    }
    last_ = nullptr;
    lastTag_ = tag;
    last_ = find(tag);
    if (last_ != nullptr) last_->lastLine = line_;
}

void TraceReader::processUntagged(std::string_view content) {
    Live* l = lastTag_.empty() ? nullptr : find(lastTag_);
    if (l == nullptr || !l->hasRequest) {
        problem(Problem::unplacedLine, content);
        return;
    }
    if (l->expect == Expect::errorLine && startsWith(content, " Error ") && !l->cur.failed) {
        ++records_;
        size_t i = 7;
        int64_t code = 0, rc = 0;
        readNumber(content, i, code);
        if (i < content.size() && content[i] == ' ') ++i;
        if (startsWith(content.substr(i), "(rc ")) {
            i += 4;
            readNumber(content, i, rc);
            if (i < content.size() && content[i] == ')') ++i;
        }
        std::string_view message;
        if (startsWith(content.substr(i), " : ")) message = content.substr(i + 3);
        l->cur.failed = true;
        l->cur.code = code;
        l->cur.rc = rc;
        l->cur.message.clear();
        bool cut = false;
        appendBounded(l->cur.message, message, cut);
        l->expect = Expect::none;
        l->inMessage = true;
        return;
    }
    bool cut = false;
    if (l->inText) {
        l->cur.text += '\n';
        appendBounded(l->cur.text, content, l->cur.textCut);
    } else if (l->inMessage) {
        l->cur.message += '\n';
        appendBounded(l->cur.message, content, cut);
    } else if (l->inArguments && (startsWith(content, " TYPE ") || startsWith(content, " ARRAY TYPE "))) {
        // A procedure argument.
    } else {
        problem(Problem::unplacedLine, content);
    }
}

void TraceReader::finish() {
    // The last line has no line break (the trace never ends with one).
    if (!head_.empty() || lineLength_ != 0 || lineHasNul_) lineEnd();
    endShutdowns(true);
    if (bannerStage_ != 0) problem(Problem::truncatedRecord, "banner");
    // Open connections take their times oldest request first, each the
    // earliest time left after its record; what is left goes to the requests
    // of shared tags; then the connections end.
    std::vector<std::pair<uint64_t, std::string>> tags;
    for (const auto& kv : live_) tags.emplace_back(kv.second.start, kv.second.info.tag);
    std::sort(tags.begin(), tags.end());
    for (const auto& t : tags) {
        Live& l = live_[key(t.second)];
        if (l.hasRequest && !l.shared) claim(l.cur, l.start, l);
        if (l.hasRequest && l.shared && !l.cur.hasTime) {
            l.shadows.emplace_back(std::move(l.cur), l.start);
            shadows_.emplace_back(t.second, l.start);
            l.hasRequest = false;
        }
    }
    waiting_.clear();
    pruneOrphans();
    for (const auto& t : tags) endConnection(t.second);
    shadows_.clear();
    model_.countInput(bytes_, line_, records_);
    if (records_ == 0) problem(Problem::noRecords, line_ == 0 ? "the file is empty" : model_.files()[file_]);
}

}  // namespace tracereport
