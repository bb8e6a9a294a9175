// The plan of a traced connection: requests laid out on the block, the
// scripted driver's answers, the tick counts, and what the report must find.
#include "tools/tracereport/tests/session_plan.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "testbed/scripted_driver/scripted_driver.h"
#include "testbed/support/call_blocks.h"

namespace {

// What the request being run asks of the fakes, per thread.
struct Current {
    // Kept per thread with the rest, so connections running side by side do not disturb each
    // other's clock.
    DWORD base = 100000;
    DWORD took = 0;
    bool second = false;  // the next tick read is the one after the call
    int rows = 0;         // rows the fetches of the statement deliver
    int fetched = 0;
    int32_t affected = 0;
    bool fail = false;  // the request fails with failRc and failText
    int32_t failRc = 0;
    const char* failText = "";
};
thread_local Current current;

// Must run on the thread that called the dispatcher, since it reads that thread's current. A
// planned failure is told through the block's error fields; the result is 0 either way.
int32_t answer(DbiCallBlock* b, void*) {
    if (current.fail) {
        b->errorCode = -1;
        b->driverReturnCode = current.failRc;
        strcpy(b->errorText, current.failText);
        return 0;
    }
    switch (b->command) {
        case DBI_FETCHNEXT:
            // With 2 rows, the first and second fetch see 0 and 1 and deliver; the third sees 2
            // and gets code 100.
            if (current.fetched++ >= current.rows) b->errorCode = 100;
            break;
        case DBI_GET_AFFECTED_ROWS: b->resultValue = current.affected; break;
        default: break;
    }
    return 0;
}

}  // namespace

const char kUpdateFingerprint[] = "update orders set qty = qty + ? where id = ?";
const char kAuditDeleteFingerprint[] = "delete from audit where id = ?";
const char kAuditError[] = "E2292: child record found";

// Reads must come in pairs, one before and one after a call. From base 100000 with took 9, the
// first returns 100000 and the second 100009, and base stands at 200000 for the next request. One
// extra read would swap the two roles from then on.
DWORD WINAPI plannedTicks() {
    Current& c = current;
    c.second = !c.second;
    if (c.second) return c.base;
    c.base += 100000;
    return c.base - 100000 + c.took;
}

void installPlannedAnswers() { scriptSetHandler(answer, nullptr); }

std::string plannedUser(int id) { return "user" + std::to_string(id); }

void runConnection(DriverEntry dispatcher, DbiCallBlock* b, int id, int statements, Planned& p,
                   const PlanChange& change) {
    char user[32], database[8] = "sales", server[8] = "db1", text[160];
    snprintf(user, sizeof user, "%s", plannedUser(id).c_str());
    char nameValue[16] = "ann";
    int32_t qtyValue = 0;
    DbiColumnDesc columns[2] = {};
    columns[0].name = const_cast<char*>("NAME");
    columns[0].valueType = DBI_TYPE_VCHAR;
    columns[0].value = nameValue;
    columns[1].name = const_cast<char*>("QTY");
    columns[1].valueType = DBI_TYPE_LONG;
    columns[1].value = &qtyValue;
    TestList columnList({&columns[0], &columns[1]});
    uint64_t n = 0;
    PlannedStatement* statement = nullptr;
    uint64_t callMs = 0;

    // One request: laid out, timed as planned (and `slower` more), counted;
    // the error fields and resultValue keep what the previous request left
    // there.
    auto run = [&](int32_t command, const char* kind, DWORD slower = 0) {
        // n runs on through the whole connection: for id 1 the times are 3, 10, 17, 1 and so on,
        // from 0 to 22. slower is added after the remainder, so it leaves the times of the other
        // requests as planned.
        const DWORD took = (DWORD)((n++ * 7 + (uint64_t)id * 3) % 23) + slower;
        b->command = command;
        current.took = took;
        // A null dispatcher skips the call but not the counting below, so a dry plan gives the
        // same figures as a real run.
        if (dispatcher != nullptr) dispatcher(b);
        ++p.requests;
        p.ms += took;
        ++p.kinds[kind];
        if (statement != nullptr && command != DBI_COMMIT) statement->ms += took, callMs += took;
    };
    // Needs a current statement. Clearing it keeps the COMMIT that follows, and the requests that
    // end the connection, out of the statement's time.
    auto endCall = [&] {
        statement->callMs.push_back(callMs);
        statement = nullptr;
        callMs = 0;
    };

    b->userId = user;
    b->databaseName = database;
    b->serverName = server;
    run(DBI_CONNECT, "CONNECT");
    b->userId = b->databaseName = b->serverName = nullptr;
    for (int i = 0; i < statements; ++i) {
        const bool select = i % 2 == 0;
        if (select)
            snprintf(text, sizeof text, "SELECT NAME, QTY FROM ORDERS WHERE ID = %d AND OWNER = 'u%d'", i, id);
        else
            snprintf(text, sizeof text, "UPDATE ORDERS SET QTY = QTY + %d WHERE ID = %d", i % 9, i);
        const std::string fingerprint =
            select ? "select name, qty from orders where id = ? and owner = ?" : kUpdateFingerprint;
        // A std::map does not move its elements on later inserts, so this pointer stays good
        // through the call.
        statement = &p.statements[fingerprint];
        ++statement->calls;
        b->requestText = text;
        run(DBI_PREPARE, "PREPARE");
        b->requestText = nullptr;
        if (select) {
            // Selects at i = 0, 2, 4 and 6 deliver 0, 1, 2 and 3 rows, then it starts over; the
            // loop below fetches once more than that to meet the end of the rows.
            current.rows = (i / 2) % 4;
            current.fetched = 0;
            b->selectColumns = columnList.get();
            run(DBI_DESCRIBE, "DESCRIBE");
            run(DBI_EXECUTE, "EXECUTE");
            for (int r = 0; r <= current.rows; ++r) {
                qtyValue = r;
                run(DBI_FETCHNEXT, "FETCH NEXT");
            }
            b->selectColumns = nullptr;
            statement->rows += (uint64_t)current.rows;
            ++p.endOfRows;
        } else {
            current.affected = i % 4;
            run(DBI_EXECUTE, "EXECUTE", change.slowerMs);
            run(DBI_GET_AFFECTED_ROWS, "GET AFFECTED ROWS");
            statement->rows += (uint64_t)current.affected;
        }
        endCall();
        // Set after endCall, so the failures at i = 4, 9, 14 and so on count to the plan's errors
        // and to no statement.
        current.fail = i % 5 == 4;
        current.failRc = 942;
        current.failText = "E942: table or view does not exist";
        run(DBI_COMMIT, "COMMIT");
        if (current.fail) ++p.errors;
        current.fail = false;
    }
    if (change.auditDelete) {
        snprintf(text, sizeof text, "DELETE FROM AUDIT WHERE ID = %d", id);
        statement = &p.statements[kAuditDeleteFingerprint];
        ++statement->calls;
        b->requestText = text;
        run(DBI_PREPARE, "PREPARE");
        b->requestText = nullptr;
        // Set once the PREPARE has run, so the execute alone fails. The call is still open, so the
        // statement gets the error too, unlike with a failed COMMIT.
        current.fail = true;
        current.failRc = kAuditRc;
        current.failText = kAuditError;
        run(DBI_EXECUTE, "EXECUTE");
        current.fail = false;
        ++statement->errors;
        ++p.errors;
        endCall();
    }
    run(DBI_DISCONNECT, "DISCONNECT");
    run(DBI_SHUTDOWN_INTERFACE, "SHUTDOWN DATABASE INTERFACE");
}
