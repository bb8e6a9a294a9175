// The database session of the sample application, as the runtime stand-in
// runs it: one connection, one call block, request after request, each sent
// to the connection's driver exactly as the runtime sends it.
//
// The launcher starts it with the command-line tail "/session" (any case),
// optionally followed by blanks and the connection's DBMS value; without a
// value the connection is traced: "TRACE ODBC". When the DBMS value's
// first word is TRACE the stand-in loads the trace driver QVTRC90.dll and
// calls TraceMainDispatcher, otherwise it loads the real driver that the
// runtime names for the DBMS (ODBC: dbiodbc.dll).
//
// The connection's DBMS parameters carry the ODBC connect string that the
// environment variable QVVM90_CONNECT holds, as ConnectString='...'
// (default: DRIVER=SQLite3;Database=orders.db, in the working folder). The
// session makes the schema and rows of a small orders application itself
// (it drops and creates the table orders and the view customer_totals, and
// selects from a table archive that must not exist), then queries, changes
// and commits them. QVVM90_TABLE_PREFIX (letters, digits and _) is put
// before those three names, so that the session leaves tables of those
// names in the database alone.
//
// What goes wrong is told on standard error: no driver for the DBMS, a
// tail that asks for no session, a bad table prefix, the first step that did
// not go as the application expects (its number, name and the driver's
// answer), and the trace driver's boxes when no display can show them.
#pragma once

#include <string>

// Results of a session: 0 when every request had the outcome the application
// expects; 1 to 99, the number of the first request (step) that did not;
// kSessionNoDriver when no driver could be loaded for the DBMS value;
// kSessionBadSetting when QVVM90_TABLE_PREFIX is not a plain name.
enum : int { kSessionOk = 0, kSessionNoDriver = 100, kSessionBadSetting = 101 };

// The DBMS value of a session that names none.
extern const char kSessionDefaultDbms[];

// True when the tail asks for the session; *dbms is then its DBMS value.
bool sessionRequested(const char* tail, std::string* dbms);

// Runs the session. With a transcript path, writes there, one line each,
// what the application saw of every request (outcome, result value, the
// columns described and the rows fetched); nothing that depends on the
// block's address or on time, so traced and untraced runs compare equal.
int runApplicationSession(const char* dbms, const char* transcriptPath);

// Tells on standard error that the tail asks for no session, the result the
// run returns (chosen: set by QVVM90_RESULT) and the tails the stand-in knows.
void tellNoSession(const char* tail, int result, bool chosen);

extern "C" {
// The session without the launcher, for tests (exported by name, cdecl):
// dbms null means kSessionDefaultDbms; transcriptPath may be null.
//
// When the environment variable QVVM90_BOXES names a file, the message boxes
// of the trace driver that a session loads are not shown: each is answered
// with OK and appended to that file as one line, "caption<TAB>text" with the
// text's line feeds written as \n. Tests that start the launcher use it so
// that a run with a display never waits for a click. Without it a box is
// shown, and when it cannot be (no display, or one that does not answer) it
// goes to standard error as "caption: text", its line feeds as blanks.
int rtTestRunSession(const char* dbms, const char* transcriptPath);
}
