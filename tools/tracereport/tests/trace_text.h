// Traces written by hand for the report's tests: the banner and the lines
// the driver writes, with its CR LF line breaks at the start of each line,
// and a reader run over them.
#pragma once
#include <string>
#include <vector>

#include "tools/tracereport/model/model.h"
#include "tools/tracereport/read/reader.h"

namespace tracetest {

// The banner the driver writes for a session started at date and time.
inline std::string banner(const std::string& date = "12/20/2026", const std::string& time = "05:06") {
    const std::string rule = "/*" + std::string(51, '-') + "*/";
    std::string line = "/*" + std::string(17, ' ') + date + "  " + time;
    line.resize(53, ' ');
    return "\r\n" + rule + "\r\n" + line + "*/\r\n" + rule;
}

// One line of a connection: the line opener with the block tag, and text.
inline std::string line(const std::string& tag, const std::string& text) { return "\r\n(" + tag + "): " + text; }

inline std::string ms(unsigned n) { return " (" + std::to_string(n) + " MilliSeconds)"; }

// The failed request's error record, as the driver writes it after the time.
inline std::string error(const std::string& tag, long code, long rc, const std::string& message) {
    std::string s = line(tag, "") + "\r\n Error " + std::to_string(code) + " ";
    if (rc != 0) s += "(rc " + std::to_string(rc) + ")";
    if (!message.empty()) s += " : " + message;
    return s;
}

// A connect on tag with user and database, then its time.
inline std::string connect(const std::string& tag, const std::string& dbms, const std::string& user, unsigned t) {
    return line(tag, "CONNECT TO " + dbms + ":") + line(tag, "USERID=" + user) + line(tag, "DATABASE=db") +
           line(tag, "SERVER=srv") + ms(t);
}

// A prepare of text and its time.
inline std::string prepare(const std::string& tag, const std::string& text, unsigned t) {
    return line(tag, "PREPARE:") + line(tag, text) + ms(t);
}

inline std::string request(const std::string& tag, const std::string& description, unsigned t) {
    return line(tag, description + ":") + ms(t);
}

inline std::string shutdown(const std::string& tag, unsigned t = 0) {
    return request(tag, "DISCONNECT", 0) + request(tag, "SHUTDOWN DATABASE INTERFACE", t);
}

// Reads text as one file into model, fed in pieces of the given size
// (0: all at once).
inline void read(tracereport::Model& model, const std::string& text, size_t piece = 0,
                 const std::string& name = "t.log") {
    tracereport::TraceReader reader(model, name);
    if (piece == 0) piece = text.size() + 1;
    for (size_t i = 0; i < text.size(); i += piece) reader.feed(text.data() + i, std::min(piece, text.size() - i));
    reader.finish();
}

// The statement of a model with this fingerprint, or null.
inline const tracereport::StatementStats* statement(const tracereport::Model& m, const std::string& f) {
    for (const auto& s : m.statements())
        if (s.fingerprint == f) return &s;
    return nullptr;
}

inline uint64_t problems(const tracereport::Model& m, tracereport::Problem p) { return m.problemCounts()[(int)p]; }

}  // namespace tracetest
