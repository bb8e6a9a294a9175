// What the caller sees of one request, compared between the connection to
// the ODBC driver and the traced connection: the entry's return value, the
// thread's last error and errno, every byte of the block (and of the room
// the runtime allocates behind its fields), the driver's
// answers behind its pointers (result columns and their values, bind
// entries, the blob), the caller's own records the driver may write into
// (bind buffers and indicators, procedure arguments), and how many
// connections each driver image holds open.
//
// Left out, by design:
//  - the block's DBMS value ("ODBC" and "TRACE ODBC": the caller's choice;
//    each side's is checked to stay as the caller wrote it) and driverSlot
//    (it belongs to the driver the runtime called: the trace driver keeps
//    its session there, the ODBC driver does not use it);
//  - the cursor of every list, the caller's and the driver's: whoever walks
//    a list moves its cursor, and the trace driver walks the lists it
//    records;
//  - the values of addresses as such: the two sides' records and the two
//    driver images' answers lie at different addresses. An address field
//    matches when both point at the same offset of their side's records, or
//    at the driver's answers that were found equal when they were answered,
//    or hold the same number.
#pragma once
#include <stdint.h>

#include <set>
#include <string>
#include <utility>

#include "tracedriver/tests/differential/connection.h"

class Comparison {
public:
    Comparison(Side& direct, Side& traced) : direct_(direct), traced_(traced) {}

    // A new round: no answer of the drivers is known yet.
    void startRound();
    // After a request on both sides; an empty text when everything matched,
    // else what differed.
    std::string compare(const RequestSpec& request);

private:
    bool corresponds(uint32_t a, uint32_t b) const;
    void accept(uint32_t a, uint32_t b) { accepted_.insert(std::make_pair(a, b)); }
    std::string compareBlock(const RequestSpec& request);
    std::string compareAnswers(const RequestSpec& request);
    std::string compareCallerMemory();

    Side& direct_;
    Side& traced_;
    std::set<std::pair<uint32_t, uint32_t>> accepted_;
};
