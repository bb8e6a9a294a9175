// The cost of tracing a request: a realistic mix of requests sent through
// TraceMainDispatcher into a real driver that does no work, against the same
// requests sent straight to that driver, and against the floor, a loop that
// performs only the file I/O the trace driver must perform for them (the
// texts it wrote in a recorded pass, appended as its sink appends them).
// Each on both of the driver's ways of keeping writers apart: the lock word
// in a mapped companion file (its own road) and the file's lock. Then how
// the cost grows with the statement text, the columns of a fetched row and
// the sessions writing one file at once; the goal, every row on the memory
// lock at most 1.10 of its floor. The mix once more with time stamps
// ([QVTRACE] TimeStamps=1), against its floor and against itself without.
//   qvtrc90_bench [single | sessions] [--quick]
// single: the mix and the text and column series, one session; sessions:
// the series of sessions on threads; both without an argument. --quick:
// one repetition of a few points, to show that it runs.
#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "bench/trace_run.h"
#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/scripted_driver/scripted_driver.h"
#include "testbed/support/files.h"

namespace {

// Prints a line of a table, without the blanks its empty last columns leave
// at its end.
void printLine(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    size_t n = strlen(line);
    while (n > 0 && line[n - 1] == ' ') --n;
    printf("%.*s\n", (int)n, line);
}

// A microsecond figure in a field of `width`: more decimals for small ones.
std::string us(double v, int width = 9) {
    char text[32];
    snprintf(text, sizeof text, v < 1 ? "%*.3f" : v < 100 ? "%*.2f" : "%*.1f", width, v);
    return text;
}

// The goal of every micro row: traced at most this much of its floor, on the
// memory lock. The rows measured so far, for the verdict.
const double kRowGoal = 1.10;
struct RowVerdict {
    int rows = 0;
    int within = 0;
    double worst = 0;
    std::string worstLabel;
    void add(const std::string& label, const Figures& f) {
        ++rows;
        if (f.memory().ratio <= kRowGoal) ++within;
        if (f.memory().ratio > worst) {
            worst = f.memory().ratio;
            worstLabel = label;
        }
    }
};
RowVerdict verdict;

void printFiguresHeader(const char* first) {
    printLine("%-34s %9s %9s | %-27s | %-27s | %6s %7s", "", "", "", "memory lock", "file lock", "", "");
    printLine("%-34s %9s %9s | %9s %9s %7s | %9s %9s %7s | %6s %7s", first, "untraced", "driver", "traced", "floor",
              "traced/", "traced", "floor", "traced/", "writes", "bytes");
    printLine("%-34s %9s %9s | %9s %9s %7s | %9s %9s %7s | %6s %7s", "", "us/req", "us/req", "us/req", "us/req",
              "floor", "us/req", "us/req", "floor", "/req", "/req");
}

void printFigures(const char* label, const Figures& f, RowVerdict& rows = verdict) {
    printf("%-34s %s %s | %s %s %7.3f | %s %s %7.3f | %6.1f %7.0f\n", label, us(f.untraced).c_str(),
           us(f.driverWork).c_str(), us(f.memory().traced).c_str(), us(f.memory().floor).c_str(), f.memory().ratio,
           us(f.file().traced).c_str(), us(f.file().floor).c_str(), f.file().ratio, f.writes, f.bytes);
    fflush(stdout);
    rows.add(label, f);
}

// ---- the request mix ----

const char* const kMixLabels[] = {"PREPARE_WITHPARM, 5 bound values", "DESCRIBE, 10 columns",
                                  "FETCHNEXT, row of 10 columns", "GET_AFFECTED_ROWS", "COMMIT"};

void mixTable(const Bench& bench, Connections& connections) {
    RequestMix mix;
    const std::vector<Request>& all = mix.requests();
    const char* const* labels = kMixLabels;
    printf("\nPer request, default settings (LEVEL 3, ShowBindings 1, TIMING 1), real driver doing no work\n");
    printf("(medians of samples that alternate traced and floor, in %d repetitions; driver = the trace driver\n",
           bench.repetitions);
    printf("with its file calls stubbed out, its own work; floor = the same texts appended as the driver appends\n");
    printf("them on that road: memory lock = spin lock in a mapped companion file, move to the end, write,\n");
    printf("release; file lock = LockFileEx, move to the end, write, UnlockFileEx)\n\n");
    printFiguresHeader("request");
    for (size_t i = 0; i < all.size(); ++i) printFigures(labels[i], measure(bench, connections, {all[i]}));
    Figures f = measure(bench, connections, all);
    printFigures("mix: one of each (per request)", f);
    const double perAppend[2] = {f.memory().floor / f.writes, f.file().floor / f.writes};
    printf("\none append, one session (the mix's floor per text): memory lock %s us, file lock %s us (%.1f times)\n",
           us(perAppend[0], 0).c_str(), us(perAppend[1], 0).c_str(),
           perAppend[0] > 0 ? perAppend[1] / perAppend[0] : 0);
    printf("a traced request of the mix: memory lock %s us, file lock %s us; on the memory lock traced - floor\n",
           us(f.memory().traced, 0).c_str(), us(f.file().traced, 0).c_str());
    printf("%s us, %.1f%% of the traced cost; the driver's own work alone %s us, %.1f%%\n",
           us(f.memory().traced - f.memory().floor, 0).c_str(),
           f.memory().traced > 0 ? 100 * (f.memory().traced - f.memory().floor) / f.memory().traced : 0,
           us(f.driverWork, 0).c_str(), f.memory().traced > 0 ? 100 * f.driverWork / f.memory().traced : 0);
}

// The same requests with [QVTRACE] TimeStamps=1: each request's stamp line
// (the clock, the counter twice, the time zone once a minute, one line more
// in the same append), against the floor of the texts written with it; and
// what the stamps add to the same request traced without them, measured
// right before it, so that both see the same machine.
void stampsTable(const Bench& bench, Connections& plain) {
    Connections stamped(bench, true);
    RequestMix mix;
    const std::vector<Request>& all = mix.requests();
    printf("\nThe same with TimeStamps=1 (a line \"^ AT <time> <N> MicroSeconds\" per request; floor = the texts\n");
    printf("written with it, appended the same way)\n\n");
    printFiguresHeader("request, TimeStamps=1");
    RowVerdict rows;
    std::vector<Figures> with, without;
    for (size_t i = 0; i <= all.size(); ++i) {
        const std::vector<Request> requests = i < all.size() ? std::vector<Request>{all[i]} : all;
        without.push_back(measure(bench, plain, requests));
        with.push_back(measure(bench, stamped, requests));
        printFigures(i < all.size() ? kMixLabels[i] : "mix: one of each (per request)", with.back(), rows);
    }
    printf("\nwhat TimeStamps=1 adds on the memory lock (us/req; without it measured right before, not counted in\n");
    printf("the goals)\n\n");
    printLine("%-34s %9s %9s %9s %7s | %9s %9s %9s | %6s", "request", "traced", "traced", "added", "on/off", "driver",
              "driver", "added", "bytes");
    printLine("%-34s %9s %9s %9s %7s | %9s %9s %9s | %6s", "", "off", "on", "", "", "off", "on", "", "added");
    for (size_t i = 0; i < with.size(); ++i) {
        const double on = with[i].memory().traced, off = without[i].memory().traced;
        printLine("%-34s %s %s %s %7.3f | %s %s %s | %6.0f",
                  i < all.size() ? kMixLabels[i] : "mix: one of each (per request)", us(off).c_str(), us(on).c_str(),
                  us(on - off).c_str(), off > 0 ? on / off : 0, us(without[i].driverWork).c_str(),
                  us(with[i].driverWork).c_str(), us(with[i].driverWork - without[i].driverWork).c_str(),
                  with[i].bytes - without[i].bytes);
    }
    printf("\ngoal, with TimeStamps=1 every row traced at most %.2f of its floor on the memory lock: %d of %d rows, "
           "highest %.3f (%s) %s\n",
           kRowGoal, rows.within, rows.rows, rows.worst, rows.worstLabel.c_str(),
           rows.within == rows.rows ? "met" : "NOT met");
    fflush(stdout);
}

// ---- growth series ----

struct SeriesPoint {
    double x;
    Figures f;
};

void printGrowth(const char* unit, double unitSize, const std::vector<SeriesPoint>& points) {
    std::vector<double> x, traced, floor, fileFloor, driver;
    for (const SeriesPoint& p : points) {
        x.push_back(p.x / unitSize);
        traced.push_back(p.f.memory().traced);
        floor.push_back(p.f.memory().floor);
        fileFloor.push_back(p.f.file().floor);
        driver.push_back(p.f.driverWork);
    }
    const struct {
        const char* name;
        const std::vector<double>& y;
    } lines[] = {{"traced          ", traced},
                 {"floor           ", floor},
                 {"floor, file lock", fileFloor},
                 {"driver          ", driver}};
    for (const auto& l : lines) {
        const LineFit fit = fitLine(x, l.y);
        printf("%s = a + b * %s: b = %s us per %s, R^2 %.4f; growth exponent %.2f\n", l.name, unit,
               us(fit.slope, 0).c_str(), unit, fit.r2, growthExponent(x, l.y, true));
    }
    printf("(growth exponent over the last two points, fixed cost of the first taken off: 1 = linear)\n");
    fflush(stdout);
}

void printSeriesHeader(const char* first, const char* unit) {
    printLine("%-11s | %-27s | %-27s | %9s %6s %8s | %-29s", "", "memory lock", "file lock", "", "", "",
              ("us per " + std::string(unit) + " beyond the first").c_str());
    printLine("%-11s | %9s %9s %7s | %9s %9s %7s | %9s %6s %8s | %9s %9s %9s", first, "traced", "floor", "traced/",
              "traced", "floor", "traced/", "driver", "writes", "bytes", "traced", "floor", "driver");
    printLine("%-11s | %9s %9s %7s | %9s %9s %7s | %9s %6s %8s | %9s %9s %9s", "", "us/req", "us/req", "floor",
              "us/req", "us/req", "floor", "us/req", "/req", "/req", "", "", "");
}

// Per unit beyond the first point: (t - t_first) / (x - x_first), on the
// memory lock.
void printSeriesRow(const std::string& label, const SeriesPoint& p, const SeriesPoint& first, double unitSize) {
    const double dx = (p.x - first.x) / unitSize;
    auto per = [dx](double v, double v0) { return dx > 0 ? us((v - v0) / dx) : std::string(9, ' '); };
    const Figures& f = p.f;
    printLine("%-11s | %s %s %7.3f | %s %s %7.3f | %s %6.1f %8.0f | %s %s %s", label.c_str(),
              us(f.memory().traced).c_str(), us(f.memory().floor).c_str(), f.memory().ratio,
              us(f.file().traced).c_str(), us(f.file().floor).c_str(), f.file().ratio, us(f.driverWork).c_str(),
              f.writes, f.bytes, per(f.memory().traced, first.f.memory().traced).c_str(),
              per(f.memory().floor, first.f.memory().floor).c_str(), per(f.driverWork, first.f.driverWork).c_str());
    fflush(stdout);
}

void statementSeries(const Bench& bench, Connections& connections, const std::vector<size_t>& sizes) {
    printf("\nStatement text: DBI_PREPARE of a text of 100 bytes to 1 MiB\n\n");
    printSeriesHeader("text bytes", "KiB");
    std::vector<SeriesPoint> points;
    for (size_t size : sizes) {
        std::string text = statementText(size);
        Request r;
        r.command = DBI_PREPARE;
        r.requestText = text.c_str();
        points.push_back({(double)size, measure(bench, connections, {r})});
        const std::string label = std::to_string(size);
        printSeriesRow(label, points.back(), points.front(), 1024);
        verdict.add("PREPARE of " + label + " bytes", points.back().f);
    }
    printGrowth("KiB", 1024, points);
}

void columnSeries(const Bench& bench, Connections& connections, const std::vector<int>& counts) {
    printf("\nResult row: DBI_FETCHNEXT of a row of 1 to 256 columns of mixed types\n\n");
    printSeriesHeader("columns", "column");
    std::vector<SeriesPoint> points;
    for (int columns : counts) {
        ResultColumns row(columns);
        Request r;
        r.command = DBI_FETCHNEXT;
        r.selectColumns = row.list();
        points.push_back({(double)columns, measure(bench, connections, {r})});
        const std::string label = std::to_string(columns);
        printSeriesRow(label, points.back(), points.front(), 1);
        verdict.add("FETCHNEXT of " + label + " columns", points.back().f);
    }
    printGrowth("column", 1, points);
}

void printRowGoal() {
    printf(
        "\ngoal, every micro row traced at most %.2f of its floor on the memory lock: %d of %d rows, highest %.3f (%s) "
        "%s\n",
        kRowGoal, verdict.within, verdict.rows, verdict.worst, verdict.worstLabel.c_str(),
        verdict.within == verdict.rows ? "met" : "NOT met");
    fflush(stdout);
}

// ---- sessions at once ----

// The sessions of one road: a connection each, with records of its own as
// the runtime gives it, the texts of its recorded pass, its tag and its floor.
struct RoadSessions {
    std::vector<std::unique_ptr<RequestMix>> mixes;
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<TextLog> logs;
    std::vector<std::string> tags;
    std::vector<std::unique_ptr<FloorFile>> floors;
};

// Every text of every session is in the road's trace file, whole, and each
// session's lines in its order: the file's bytes (a time on a line of its
// own folded back behind its request) are those of all recorded passes, and
// each session's lines, its times joined to their requests, are its
// recorded lines over again. The floor's file holds all its bytes.
bool allLanded(const Bench& bench, int road, const RoadSessions& s, int sessions, uint64_t repeats) {
    uint64_t expected = 0, expectedTimeless = 0;
    for (int i = 0; i < sessions; ++i) {
        expected += repeats * s.logs[i].total();
        expectedTimeless += repeats * withoutTimes(s.logs[i].bytes).size();
    }
    const std::string trace = readText(bench.tracePath[road]);
    if (withoutTimes(foldTimeLines(trace)).size() != expectedTimeless) return false;
    if (fileSize(bench.floorPath[road]) != expected) return false;
    for (int i = 0; i < sessions; ++i) {
        const std::vector<std::string> once = connectionLines(s.logs[i].bytes, s.tags[i]);
        const std::vector<std::string> lines = connectionLines(trace, s.tags[i]);
        if (s.tags[i].empty() || lines.size() != repeats * once.size()) return false;
        for (size_t k = 0; k < lines.size(); ++k)
            if (withoutTimes(lines[k]) != withoutTimes(once[k % once.size()])) return false;
    }
    return true;
}

void sessionSeries(const Bench& bench, const std::vector<int>& counts) {
    const int most = *std::max_element(counts.begin(), counts.end());
    RoadSessions roads[2];
    for (int r = 0; r < 2; ++r) {
        RoadSessions& s = roads[r];
        for (int i = 0; i < most; ++i) {
            s.mixes.emplace_back(new RequestMix());
            s.connections.emplace_back(new Connection(bench, true, kRoads[r]));
            s.logs.push_back(recordPass(bench, s.connections.back()->block(), s.mixes.back()->requests()));
            s.tags.push_back(firstTag(s.logs.back().bytes));
            s.floors.emplace_back(new FloorFile(bench.floorPath[r], kRoads[r]));
            if (!s.floors.back()->isOpen()) fail("cannot open the floor's file");
        }
    }
    // Per repetition, traced and floor take turns in a few rounds on each
    // road, each round a batch of mix cycles on every session at once.
    const int rounds = 4;
    const TextLog& log0 = roads[0].logs[0];
    const int cycles = (int)std::max<size_t>(1, bench.sessionWrites / rounds / std::max<size_t>(1, log0.writes()));
    const double perRound = (double)cycles * roads[0].mixes[0]->requests().size();  // per session
    const double appendsPerRound = (double)cycles * log0.writes();                  // per session

    printf("\nSessions: 1 to %d threads writing one trace file at once, each a connection of its own;\n", most);
    printf("a sample runs the mix %d times on every session (medians of %d samples in %d repetitions);\n", cycles,
           rounds * bench.repetitions, bench.repetitions);
    printf("us/append: the wall time of all sessions' appends over their number\n\n");
    printLine("%-8s %8s | %-36s | %-36s | %7s", "", "", "memory lock", "file lock", "");
    printLine("%-8s %8s | %8s %8s %7s %10s | %8s %8s %7s %10s | %7s", "sessions", "requests", "traced", "floor",
              "traced/", "us/append", "traced", "floor", "traced/", "us/append", "bytes");
    printLine("%-8s %8s | %8s %8s %7s %10s | %8s %8s %7s %10s | %7s", "", "", "ms", "ms", "floor", "floor", "ms", "ms",
              "floor", "floor", "landed");
    std::vector<double> x, tracedWall[2], floorWall[2];
    for (int sessions : counts) {
        double t[2], fl[2], ratio[2];
        bool landed = true;
        for (int r = 0; r < 2; ++r) {
            RoadSessions& s = roads[r];
            std::vector<double> tracedT, floorT, ratios;
            for (int rep = 0; rep < bench.repetitions; ++rep) {
                truncateFile(bench.tracePath[r]);
                truncateFile(bench.floorPath[r]);
                for (int round = 0; round < rounds; ++round) {
                    double tracedRound = 0, floorRound = 0;
                    for (int half = 0; half < 2; ++half) {
                        if ((half == 0) == (round % 2 == 0)) {
                            tracedRound = runTogether(sessions, [&](int i) {
                                sendRequests(bench.dispatcher, s.connections[i]->block(), s.mixes[i]->requests(),
                                             cycles);
                            });
                        } else {
                            floorRound = runTogether(sessions, [&](int i) {
                                for (int c = 0; c < cycles; ++c) s.floors[i]->append(s.logs[i]);
                            });
                        }
                    }
                    tracedT.push_back(tracedRound);
                    floorT.push_back(floorRound);
                    ratios.push_back(floorRound > 0 ? tracedRound / floorRound : 0);
                }
                if (!allLanded(bench, r, s, sessions, (uint64_t)rounds * cycles)) {
                    fail("concurrent sessions lost or overwrote text");
                    landed = false;
                }
            }
            t[r] = median(tracedT);
            fl[r] = median(floorT);
            ratio[r] = median(ratios);
            tracedWall[r].push_back(t[r]);
            floorWall[r].push_back(fl[r]);
        }
        x.push_back(sessions);
        const double all = perRound * sessions, appends = appendsPerRound * sessions;
        printf("%-8d %8.0f | %8.1f %8.1f %7.3f %s | %8.1f %8.1f %7.3f %s | %7s\n", sessions, all, t[0] / 1000,
               fl[0] / 1000, ratio[0], us(fl[0] / appends, 10).c_str(), t[1] / 1000, fl[1] / 1000, ratio[1],
               us(fl[1] / appends, 10).c_str(), landed ? "all" : "LOST");
        fflush(stdout);
    }
    for (int r = 0; r < 2; ++r) {
        const LineFit ft = fitLine(x, tracedWall[r]), ff = fitLine(x, floorWall[r]);
        printf("%-11s traced wall = a + b * sessions: b = %.1f ms per session, R^2 %.4f; growth exponent %.2f\n",
               lockName(kRoads[r]), ft.slope / 1000, ft.r2, growthExponent(x, tracedWall[r], false));
        printf("%-11s floor wall  = a + b * sessions: b = %.1f ms per session, R^2 %.4f; growth exponent %.2f\n",
               lockName(kRoads[r]), ff.slope / 1000, ff.r2, growthExponent(x, floorWall[r], false));
    }
    printf("(the same requests per session: linear growth keeps us/append flat; exponent over the last two points)\n");
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in \n alone, as the shell prints them
    bool quick = false, single = true, sessions = true;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (strcmp(argv[i], "single") == 0) {
            sessions = false;
        } else if (strcmp(argv[i], "sessions") == 0) {
            single = false;
        } else {
            fprintf(stderr, "usage: qvtrc90_bench [single | sessions] [--quick]\n");
            return 2;
        }
    }
    Bench bench;
    if (quick) {
        bench.repetitions = 1;
        bench.batchWrites = 200;
        bench.sessionWrites = 80;
        bench.batchBytes = 1u << 20;
        bench.plainRequests = 1000;
    }
    if (!loadDriver(bench)) {
        fail("cannot load QVTRC90.dll and dbiscript.dll with their entries");
        return 1;
    }
    scriptReset();  // the real driver: no handler, it does no work

    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string folder = std::string(temp) + "qvtrc90-bench";
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string stem = folder + "\\" + std::to_string(GetCurrentProcessId());
    for (int r = 0; r < 2; ++r) {
        const std::string road = kRoads[r] == AppendLock::memory ? "memory" : "file";
        bench.tracePath[r] = stem + "-" + road + "-trace.log";
        bench.floorPath[r] = stem + "-" + road + "-floor.log";
    }

    DWORD_PTR mine = 0, all = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &mine, &all);
    int cpus = 0;
    for (DWORD_PTR m = mine; m != 0; m >>= 1) cpus += (int)(m & 1);
    printf("(this process and its Wine server may run on %d CPU%s)\n", cpus, cpus == 1 ? "" : "s");

    const double start = nowMicros();
    if (single) {
        Connections connections(bench);
        mixTable(bench, connections);
        stampsTable(bench, connections);
        statementSeries(
            bench, connections,
            quick ? std::vector<size_t>{100, 16384} : std::vector<size_t>{100, 1024, 16384, 131072, 1048576});
        columnSeries(bench, connections, quick ? std::vector<int>{1, 16} : std::vector<int>{1, 4, 16, 64, 256});
        printRowGoal();
    }
    if (sessions) sessionSeries(bench, quick ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 4, 8});
    printf("\n(trace benchmark ran %.1f s)\n", (nowMicros() - start) / 1e6);

    // Every session has ended: its trace file, the driver's companion of it,
    // the floor's file and its companion go.
    for (int r = 0; r < 2; ++r) {
        const std::string companion = companionPathOf(bench.tracePath[r]);
        if (!companion.empty()) DeleteFileA(companion.c_str());
        DeleteFileA(bench.tracePath[r].c_str());
        DeleteFileA(companionPathOf(bench.floorPath[r]).c_str());
        DeleteFileA(bench.floorPath[r].c_str());
    }
    RemoveDirectoryA(folder.c_str());
    return failed ? 1 : 0;
}
