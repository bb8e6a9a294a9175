// Concurrency soak: several processes, each with several threads, each thread
// with a connection of its own, many requests each (connect records of
// several lines, bound values, column descriptions, fetched rows, procedure
// arguments, errors, a reconnect), all appending to one trace file.
//   qvtrc90_soak [--processes P] [--threads T] [--requests R] [--keep]
// The trace file is qvtrc90-soak-PID.log in the temporary folder; the soak
// names it when it starts, removes it when the check passes unless --keep
// asks to keep it, and keeps it when the check fails.
// Each child (the same program, started with --child) first runs every one
// of its connections alone into a file of its own: that gives, request by
// request, the text the session hands to the file before the real driver's
// call and the text after it. Then all its connections run at once on the
// shared file. The parent afterwards reads the shared file and proves it is
// made of exactly those texts, each whole and exactly once, every connection's
// in its own order: no text lost, torn, doubled or overwritten.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/scripted_driver/scripted_driver.h"
#include "testbed/support/call_blocks.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/files.h"
#include "testbed/support/trace_text.h"
#include "testbed/support/unix_path.h"
#include "tracedriver/core/dbi.h"
#include "tracedriver/tests/trace_writer.h"

namespace {

const char kDate[] = "12/20/2026";
const char kTime[] = "05:06:07";

// The banner every session opens with, at the fixed date and time.
std::string banner() { return traceBanner(std::string(kDate) + "  " + std::string(kTime).substr(0, 5)); }

// ---- one connection's requests ----

// The records of one connection, laid out afresh for each request.
class Connection {
public:
    Connection(int process, int thread, int threads, DbiCallBlock* block)
        : block_(block), marker_(process * threads + thread + 1), process_(process), thread_(thread) {
        memset(block_, 0, sizeof *block_);
        strcpy(block_->dbmsName, "TRACE SCRIPT");
        snprintf(user_, sizeof user_, "user%d_%d", process, thread);
        strcpy(parameters_, "DSN=soak;UID=ann;PWD=s3cret");
        for (int i = 0; i < 3; ++i) {
            memset(parms_[i], 0, sizeof parms_[i]);
            DbiInputParm* p = reinterpret_cast<DbiInputParm*>(parms_[i]);
            p->valueType = DBI_TYPE_VCHAR;
            p->value = parmValue_;
            p->length = 8;
            snprintf(parms_[i] + offsetof(DbiInputParm, id), 16, "p%d", i);
        }
        memset(columns_, 0, sizeof columns_);
        memset(binds_, 0, sizeof binds_);
        memset(arguments_, 0, sizeof arguments_);
        static char names[4][8] = {"id", "name", "qty", "price"};
        const int32_t types[4] = {DBI_TYPE_LONG, DBI_TYPE_VCHAR, DBI_TYPE_INT, DBI_TYPE_LONG};
        for (int i = 0; i < 4; ++i) {
            columns_[i].name = names[i];
            columns_[i].valueType = types[i];
            columns_[i].length = 4 + i;
            binds_[i].valueType = types[i];
            binds_[i].length = 4 + i;
            arguments_[i].valueType = types[i];
            arguments_[i].isArray = (int16_t)(i & 1);
            arguments_[i].byReference = (int16_t)(i >> 1);
        }
        parmList_.reset(new TestList({parms_[0], parms_[1], parms_[2]}));
        columnList_.reset(new TestList({&columns_[0], &columns_[1], &columns_[2], &columns_[3]}));
        argumentList_.reset(new TestList({&arguments_[0], &arguments_[1], &arguments_[2], &arguments_[3]}));
    }

    int marker() const { return marker_; }
    DbiCallBlock* block() const { return block_; }

    // The request number r of a connection of n requests: a connect first,
    // a shutdown and a new connect half-way, a shutdown last. The error
    // fields and resultValue keep what the previous request left there.
    void layOut(int r, int n) {
        DbiCallBlock* b = block_;
        b->userId = b->databaseName = b->dbParm = b->columnName = nullptr;
        b->requestText = b->requestData = nullptr;
        b->selectColumns = nullptr;
        b->bindCount = 0;
        b->bindArray = nullptr;
        request_ = r;
        snprintf(statement_, sizeof statement_, "SELECT id, name FROM t%d WHERE k = :p0 /* p%d t%d r%d */%.*s", r % 7,
                 process_, thread_, r, (r * 37) % 1500, padding());
        snprintf(parmValue_, sizeof parmValue_, "v%d", r);
        longValue_ = r;
        shortValue_ = (int16_t)(r % 300);
        for (int i = 0; i < 4; ++i) {
            void* value = i == 1 ? (void*)parmValue_ : i == 2 ? (void*)&shortValue_ : (void*)&longValue_;
            columns_[i].value = binds_[i].value = value;
        }
        int32_t command;
        if (r == 0 || r == n / 2 + 1) {
            command = DBI_CONNECT;
            b->userId = user_;
            b->databaseName = database_;
            b->dbParm = parameters_;
        } else if (r == n - 1 || r == n / 2) {
            command = DBI_SHUTDOWN_INTERFACE;
        } else {
            switch (r % 9) {
                case 0:
                    command = DBI_PREPARE_WITHPARM;
                    b->requestText = statement_;
                    b->requestData = parmList_->get();
                    break;
                case 1:
                    command = DBI_DESCRIBE;
                    b->selectColumns = columnList_->get();
                    break;
                case 2:
                    command = DBI_FETCHNEXT;
                    b->selectColumns = columnList_->get();
                    break;
                case 3: command = DBI_GET_AFFECTED_ROWS; break;
                case 4:
                    command = DBI_GET_SELECT_INFO;
                    b->bindCount = 4;
                    b->bindArray = binds_;
                    break;
                case 5:
                    command = DBI_RPC_EXECUTE;
                    b->columnName = procedure_;
                    b->requestData = argumentList_->get();
                    break;
                case 6: command = DBI_COMMIT; break;  // fails
                case 7:
                    command = DBI_RTFETCHNEXT;
                    b->bindCount = 4;
                    b->bindArray = binds_;
                    break;
                default:
                    command = DBI_PREPARE;
                    b->requestText = statement_;
                    break;
            }
        }
        b->command = command;
    }

    // The real driver's answer.
    void answer(DbiCallBlock* b) const {
        if (b->command == DBI_GET_AFFECTED_ROWS) b->resultValue = request_ * 3;
        if (b->command == DBI_COMMIT || request_ % 13 == 0) {
            b->errorCode = -request_;
            b->driverReturnCode = 900 + marker_;
            snprintf(b->errorText, sizeof b->errorText, "E%d: request %d of connection %d failed", request_, request_,
                     marker_);
        }
    }

private:
    static const char* padding() {
        static std::string pad(1600, 'x');
        return pad.c_str();
    }

    DbiCallBlock* block_;
    int marker_;
    int process_;
    int thread_;
    int request_ = 0;
    char user_[32];
    char database_[8] = "soak";
    char parameters_[64];
    char procedure_[16] = "sp_soak";
    char statement_[1700];
    char parmValue_[16];
    int32_t longValue_ = 0;
    int16_t shortValue_ = 0;
    alignas(4) char parms_[3][48];
    std::unique_ptr<TestList> parmList_;
    DbiColumnDesc columns_[4];
    std::unique_ptr<TestList> columnList_;
    DbiBindColumn binds_[4];
    DbiProcArg arguments_[4];
    std::unique_ptr<TestList> argumentList_;
};

// ---- the child: its connections alone, then all at once ----

thread_local Connection* current = nullptr;
thread_local unsigned tickReads = 0;
// Set while a connection runs alone: the file's size when the driver ran.
HANDLE referenceFile = INVALID_HANDLE_VALUE;
DWORD referenceAtCall = 0;

// Each call takes as many milliseconds as the connection's marker, so every
// text after a call begins with a time that names its connection.
DWORD WINAPI markerTicks() { return 1000 + (tickReads++ % 2 == 0 ? 0 : (DWORD)current->marker()); }
UINT WINAPI fixedSettings(LPCSTR section, LPCSTR key, INT byDefault) {
    TraceSettings settings;  // ShowBindings 1, TIMING 1, ShowDBINames 0
    settings.level = 7;
    return settingOf(settings, section, key, byDefault);
}
int32_t realDriver(DbiCallBlock* block, void*) {
    if (referenceFile != INVALID_HANDLE_VALUE) referenceAtCall = GetFileSize(referenceFile, nullptr);
    current->answer(block);
    return 0;
}

struct Unit {
    bool bannerBefore;  // the session's banner is due before this text
    std::string text;
};

// One connection alone into a file of its own, cut into the texts it
// handed to the file.
std::vector<Unit> runAlone(DriverEntry dispatcher, Connection& c, int requests, const std::string& path) {
    DeleteFileA(path.c_str());
    rtTestSetSetting("database", "DBTraceFile", path.c_str());
    referenceFile =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    struct Cut {
        DWORD before, atCall, after;
    };
    std::vector<Cut> cuts;
    current = &c;
    for (int r = 0; r < requests; ++r) {
        c.layOut(r, requests);
        Cut cut;
        cut.before = GetFileSize(referenceFile, nullptr);
        referenceAtCall = (DWORD)-1;
        dispatcher(c.block());
        cut.after = GetFileSize(referenceFile, nullptr);
        cut.atCall = referenceAtCall;
        cuts.push_back(cut);
    }
    std::string all(GetFileSize(referenceFile, nullptr), '\0');
    DWORD n = 0;
    SetFilePointer(referenceFile, 0, nullptr, FILE_BEGIN);
    if (!all.empty()) ReadFile(referenceFile, &all[0], (DWORD)all.size(), &n, nullptr);
    CloseHandle(referenceFile);
    referenceFile = INVALID_HANDLE_VALUE;
    DeleteFileA(path.c_str());

    const std::string opening = banner();
    std::vector<Unit> units;
    for (const Cut& cut : cuts) {
        if (cut.atCall == (DWORD)-1) {
            fprintf(stderr, "soak: a request was not forwarded\n");
            ExitProcess(5);
        }
        std::string before = all.substr(cut.before, cut.atCall - cut.before);
        bool bannerBefore = before.compare(0, opening.size(), opening) == 0;
        if (bannerBefore) before.erase(0, opening.size());
        if (!before.empty()) units.push_back({bannerBefore, before});
        if (cut.after > cut.atCall) units.push_back({false, all.substr(cut.atCall, cut.after - cut.atCall)});
    }
    return units;
}

int child(const std::string& path, int process, int threads, int requests) {
    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.tickCount = markerTicks;
    fakes.profileInt = fixedSettings;
    const TraceDriver driver = loadTraceDriver(fakes);
    if (driver.module == nullptr) return 3;
    const DriverEntry dispatcher = driver.dispatcher;
    rtTestSetDateTime(kDate, kTime);
    scriptSetHandler(realDriver, nullptr);

    std::vector<Connection*> connections;
    for (int t = 0; t < threads; ++t) {
        void* want = reinterpret_cast<void*>(blockAddress(process, t));
        void* at = VirtualAlloc(want, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (at != want) return 4;
        connections.push_back(new Connection(process, t, threads, static_cast<DbiCallBlock*>(at)));
    }
    std::vector<std::vector<Unit>> units;
    for (Connection* c : connections)
        units.push_back(runAlone(dispatcher, *c, requests, path + ".alone." + std::to_string(process)));

    rtTestSetSetting("database", "DBTraceFile", path.c_str());
    std::vector<std::thread> workers;
    for (Connection* c : connections)
        workers.emplace_back([c, dispatcher, requests] {
            current = c;
            for (int r = 0; r < requests; ++r) {
                c->layOut(r, requests);
                dispatcher(c->block());
            }
        });
    for (std::thread& w : workers) w.join();

    // The texts of every connection, for the parent.
    FILE* out = fopen((path + ".units." + std::to_string(process)).c_str(), "wb");
    if (out == nullptr) return 6;
    for (const std::vector<Unit>& list : units) {
        uint32_t count = (uint32_t)list.size();
        fwrite(&count, 4, 1, out);
        for (const Unit& u : list) {
            uint32_t head[2] = {u.bannerBefore ? 1u : 0u, (uint32_t)u.text.size()};
            fwrite(head, 4, 2, out);
            fwrite(u.text.data(), 1, u.text.size(), out);
        }
    }
    fclose(out);
    return 0;
}

// ---- the parent: start the children, then check the shared file ----

struct Expected {
    std::vector<Unit> units;
    size_t next = 0;
    std::string name;
    std::string opener;  // "\r\n(tag): " of its block
};

bool readUnits(const std::string& path, int process, int threads, std::vector<Expected>& all) {
    const std::string bytes = readText(path);
    size_t at = 0;
    auto take = [&](void* to, size_t n) {
        if (at + n > bytes.size()) return false;
        memcpy(to, bytes.data() + at, n);
        at += n;
        return true;
    };
    for (int t = 0; t < threads; ++t) {
        Expected e;
        e.name = "process " + std::to_string(process) + " thread " + std::to_string(t);
        e.opener = lineOpener(reinterpret_cast<const DbiCallBlock*>(blockAddress(process, t)));
        uint32_t count = 0;
        if (!take(&count, 4)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t head[2];
            if (!take(head, 8) || at + head[1] > bytes.size()) return false;
            e.units.push_back({head[0] != 0, bytes.substr(at, head[1])});
            at += head[1];
        }
        all.push_back(e);
    }
    return at == bytes.size();
}

// The trace file's name as a user finds it: the Windows path, and under
// Wine the host's path too.
std::string shownPath(const std::string& path) {
    const std::string host = unixPathOf(path);
    return host.empty() ? path : path + " (" + host + ")";
}

int check(const std::string& path, int processes, int threads, int requests, DWORD started);

int parent(int processes, int threads, int requests, bool keep) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string path = std::string(temp) + "qvtrc90-soak-" + std::to_string(GetCurrentProcessId()) + ".log";
    DeleteFileA(path.c_str());
    printf("soak: the trace file: %s\n", shownPath(path).c_str());
    fflush(stdout);
    const DWORD started = GetTickCount();
    const int result = check(path, processes, threads, requests, started);
    if (result != 0) {
        if (fileExists(path)) fprintf(stderr, "soak: the trace file is kept for a look: %s\n", shownPath(path).c_str());
    } else if (keep) {
        printf("soak: the trace file is kept: %s\n", shownPath(path).c_str());
    } else {
        DeleteFileA(path.c_str());
        printf("soak: the trace file is removed (--keep keeps it)\n");
    }
    return result;
}

// Runs the children on the shared file at `path` and checks what they wrote.
int check(const std::string& path, int processes, int threads, int requests, DWORD started) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);

    std::vector<PROCESS_INFORMATION> children;
    for (int p = 0; p < processes; ++p) {
        std::string command = "qvtrc90_soak --child \"" + path + "\" " + std::to_string(p) + " " +
                              std::to_string(threads) + " " + std::to_string(requests);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessA(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            fprintf(stderr, "soak: cannot start child %d\n", p);
            return 1;
        }
        children.push_back(pi);
    }
    int failed = 0;
    for (size_t p = 0; p < children.size(); ++p) {
        DWORD code = 1;
        if (WaitForSingleObject(children[p].hProcess, INFINITE) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(children[p].hProcess, &code) || code != 0) {
            fprintf(stderr, "soak: child %lu ended with %lu\n", (unsigned long)p, code);
            ++failed;
        }
        CloseHandle(children[p].hProcess);
        CloseHandle(children[p].hThread);
    }
    if (failed != 0) return 1;

    std::vector<Expected> expected;
    for (int p = 0; p < processes; ++p) {
        const std::string unitsPath = path + ".units." + std::to_string(p);
        if (!readUnits(unitsPath, p, threads, expected)) {
            fprintf(stderr, "soak: the texts of child %d are unreadable\n", p);
            return 1;
        }
        DeleteFileA(unitsPath.c_str());
    }

    // The shared file, text by text: a banner (owed to the next session of
    // some connection) or the next text of exactly one connection; a text
    // that continues its connection's line stands on a line of its own,
    // behind the connection's line opener, when another text came between.
    const std::string trace = readText(path);
    const std::string opening = banner();
    size_t at = 0, banners = 0, bannersDue = 0, texts = 0, reopenedTexts = 0;
    while (at < trace.size()) {
        if (trace.compare(at, opening.size(), opening) == 0) {
            ++banners;
            at += opening.size();
            continue;
        }
        Expected* owner = nullptr;
        size_t length = 0;
        int matches = 0;
        for (Expected& e : expected) {
            if (e.next == e.units.size()) continue;
            const std::string& text = e.units[e.next].text;
            size_t reopened = 0;
            if (text.compare(0, 2, "\r\n") != 0 && trace.compare(at, e.opener.size(), e.opener) == 0) {
                reopened = e.opener.size();
            }
            if (trace.compare(at + reopened, text.size(), text) == 0) {
                owner = &e;
                length = reopened + text.size();
                ++matches;
            }
        }
        if (matches != 1) {
            fprintf(stderr, "soak: at byte %lu of %lu the file holds %s: \"%s\"\n", (unsigned long)at,
                    (unsigned long)trace.size(), matches == 0 ? "no connection's next text" : "an ambiguous text",
                    trace.substr(at, 80).c_str());
            return 1;
        }
        if (owner->units[owner->next].bannerBefore) {
            ++bannersDue;
            if (bannersDue > banners) {
                fprintf(stderr, "soak: %s has a session without its banner before it\n", owner->name.c_str());
                return 1;
            }
        }
        if (length > owner->units[owner->next].text.size()) ++reopenedTexts;
        at += length;
        ++owner->next;
        ++texts;
    }
    size_t expectedTexts = 0;
    for (const Expected& e : expected) {
        expectedTexts += e.units.size();
        if (e.next != e.units.size()) {
            fprintf(stderr, "soak: %s lost %lu of its %lu texts\n", e.name.c_str(),
                    (unsigned long)(e.units.size() - e.next), (unsigned long)e.units.size());
            return 1;
        }
    }
    if (banners != bannersDue) {
        fprintf(stderr, "soak: %lu banners for %lu sessions\n", (unsigned long)banners, (unsigned long)bannersDue);
        return 1;
    }
    printf("soak: %d processes x %d threads x %d requests in %.1f s: %lu texts (%lu on a line of their own) and "
           "%lu banners, %lu bytes, each whole and exactly once; texts lost: %lu\n",
           processes, threads, requests, (GetTickCount() - started) / 1000.0, (unsigned long)texts,
           (unsigned long)reopenedTexts, (unsigned long)banners, (unsigned long)trace.size(),
           (unsigned long)(expectedTexts - texts));
    return 0;
}

const char kUsage[] = "usage: qvtrc90_soak [--processes 1..64] [--threads 1..16] [--requests 4..] [--keep]\n"
                      "\n"
                      "Starts the processes (default 4), each with the threads (default 4), each thread a\n"
                      "connection of its own sending the requests (default 300) through QVTRC90.dll, all\n"
                      "appending to one trace file; then checks that the file holds every connection's\n"
                      "texts whole, exactly once and in order. The trace file is qvtrc90-soak-PID.log in\n"
                      "the temporary folder, named when the soak starts. It is removed when the check\n"
                      "passes, unless --keep keeps it; when the check fails it is kept.\n"
                      "Exit code 0 when the check passes, 1 when it fails, 2 on a wrong command line.\n";

// A whole number from `low` to `high`, or false.
bool number(const char* text, int low, int high, int* value) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (*text == 0 || *end != 0 || v < low || v > high) return false;
    *value = int(v);
    return true;
}

int usageError(const std::string& why) {
    fprintf(stderr, "qvtrc90_soak: %s\n%s", why.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && strcmp(argv[1], "--child") == 0)
        return child(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
    int processes = 4, threads = 4, requests = 300;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (option == "--keep") {
            keep = true;
            continue;
        }
        int* value = option == "--processes"  ? &processes
                     : option == "--threads"  ? &threads
                     : option == "--requests" ? &requests
                                              : nullptr;
        if (value == nullptr) return usageError("unknown option " + option);
        const int low = value == &requests ? 4 : 1;
        const int high = value == &processes ? 64 : value == &threads ? 16 : 100000000;
        if (i + 1 == argc || !number(argv[i + 1], low, high, value))
            return usageError(option + " takes a number from " + std::to_string(low) + " to " + std::to_string(high));
        ++i;
    }
    return parent(processes, threads, requests, keep);
}
