// Writing and reading the JSON of the state file: StateOut is the one JSON
// writer with the state's policy (texts of bytes escaped so that the
// document is ASCII, counts beyond 2^53 as strings of digits); StateIn reads
// figures back, each helper saying where a fault is and what it is. Shared
// by the state's figures (state_file.cpp) and the reader's section
// (reader_state.cpp).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/tracereport/base/histogram.h"
#include "tools/tracereport/base/json_reader.h"
#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/base/json_writer.h"
#include "tools/tracereport/model/model.h"

namespace tracereport {

const char kStateHex[] = "0123456789abcdef";
const uint64_t kStateExact = kJsonExact;  // counts up to it are JSON numbers, larger ones strings

// The state's JSON text, written as it goes: the one writer with the
// state's policy (texts of bytes escaped so that the document is ASCII,
// counts beyond 2^53 as texts of digits).
class StateOut : public JsonWriter {
public:
    StateOut() : JsonWriter(JsonPolicy::state()) {}
};

// Reading figures back: the one JSON reader, each helper saying where the
// fault is and what it is.
class StateIn : public JsonReader {
public:
    explicit StateIn(std::string& error) : JsonReader(error) {}
};

// A banner's session and a connection's info, as the state's figures and
// the reader's section both keep them: the fields, inside an object the
// caller opens.
inline void writeSessionFields(StateOut& o, const Session& s) {
    o.key("place").place(s.place);
    o.key("date").text(s.date);
    o.key("time").text(s.time);
    o.key("key").text(s.key);
    o.key("failed").boolean(s.failed);
    o.key("failure").text(s.failure);
    if (s.offsetKnown) o.key("offsetMinutes").integer(s.offsetMinutes);  // (only then: as states made before it)
}

// (A state made before the offset was kept has none: the offset unknown.)
inline bool readSessionFields(StateIn& in, const JsonValue& e, Session& s, const std::string& here) {
    if (!in.place(e, "place", s.place, here) || !in.text(e, "date", s.date, here) ||
        !in.text(e, "time", s.time, here) || !in.text(e, "key", s.key, here) || !in.flag(e, "failed", s.failed, here) ||
        !in.text(e, "failure", s.failure, here))
        return false;
    const JsonValue* offset = e.isObject() ? e.find("offsetMinutes") : nullptr;
    if (offset == nullptr) return true;
    int64_t minutes = 0;
    if (!in.integer(e, "offsetMinutes", minutes, here)) return false;
    if (minutes < -24 * 60 || minutes > 24 * 60)
        return in.fail(here + ".offsetMinutes", "an offset of -1440 to 1440 minutes should be here");
    s.offsetKnown = true, s.offsetMinutes = (int32_t)minutes;
    return true;
}

inline void writeInfoFields(StateOut& o, const ConnectionInfo& i) {
    o.key("file").count(i.file);
    o.key("session").integer(i.session);
    o.key("sessionKey").text(i.sessionKey);
    o.key("tag").text(i.tag);
    o.key("dbms").text(i.dbms);
    o.key("user").text(i.user);
    o.key("database").text(i.database);
    o.key("server").text(i.server);
    o.key("driver").text(i.driver);
    o.key("driverDatabase").text(i.driverDatabase);
    o.key("place").place(i.place);
    o.key("pid").count(i.pid);
    o.key("program").text(i.program);
}

// (The process, which the time stamps name, is not in states made before them.)
inline bool readInfoFields(StateIn& in, const JsonValue& e, ConnectionInfo& n, const std::string& here) {
    if (!in.count32(e, "file", n.file, here) || !in.integer(e, "session", n.session, here) ||
        !in.text(e, "sessionKey", n.sessionKey, here) || !in.text(e, "tag", n.tag, here) ||
        !in.text(e, "dbms", n.dbms, here) || !in.text(e, "user", n.user, here) ||
        !in.text(e, "database", n.database, here) || !in.text(e, "server", n.server, here) ||
        !in.text(e, "driver", n.driver, here) || !in.text(e, "driverDatabase", n.driverDatabase, here) ||
        !in.place(e, "place", n.place, here))
        return false;
    if (e.find("pid") == nullptr) return true;
    return in.count32(e, "pid", n.pid, here) && in.text(e, "program", n.program, here);
}

}  // namespace tracereport
