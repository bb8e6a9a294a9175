// The cost of tracing a request: a realistic mix of requests sent through
// TraceMainDispatcher into a real driver that does no work, against the same
// requests sent straight to that driver, and against the floor, a loop that
// performs only the file I/O the trace driver must perform for them (the
// texts it wrote in a recorded pass, appended with its lock, seek, write and
// unlock per text). Then how the cost grows with the statement text, the
// columns of a fetched row and the sessions writing one file at once.
//   qvtrc90_bench [single | sessions] [--quick]
// single: the mix and the text and column series, one session; sessions:
// the series of sessions on threads; both without an argument. --quick:
// one repetition of a few points, to show that it runs.
#include <fcntl.h>
#include <io.h>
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

namespace {

// A microsecond figure in a field of `width`: more decimals for small ones.
std::string us(double v, int width = 9) {
    char text[32];
    snprintf(text, sizeof text, v < 1 ? "%*.3f" : v < 100 ? "%*.2f" : "%*.1f", width, v);
    return text;
}

void printFiguresHeader(const char* first) {
    printf("%-34s %9s %9s %9s %7s %9s %7s %9s\n", first, "untraced", "traced", "floor", "traced/", "driver", "writes",
           "bytes");
    printf("%-34s %9s %9s %9s %7s %9s %7s %9s\n", "", "us/req", "us/req", "us/req", "floor", "us/req", "/req", "/req");
}

void printFigures(const char* label, const Figures& f) {
    printf("%-34s %s %s %s %7.3f %s %7.1f %9.0f\n", label, us(f.untraced).c_str(), us(f.traced).c_str(),
           us(f.floor).c_str(), f.ratio, us(f.driverWork).c_str(), f.writes, f.bytes);
    fflush(stdout);
}

// ---- the request mix ----

void mixTable(const Bench& bench, Connection& traced, Connection& plain) {
    RequestMix mix;
    const std::vector<Request>& all = mix.requests();
    const char* labels[] = {"PREPARE_WITHPARM, 5 bound values", "DESCRIBE, 10 columns", "FETCHNEXT, row of 10 columns",
                            "GET_AFFECTED_ROWS", "COMMIT"};
    printf("\nPer request, default settings (LEVEL 3, ShowBindings 1, TIMING 1), real driver doing no work\n");
    printf("(medians of samples that alternate traced and floor, in %d repetitions; driver = the trace driver\n",
           bench.repetitions);
    printf("with its file calls stubbed out, its own work)\n\n");
    printFiguresHeader("request");
    for (size_t i = 0; i < all.size(); ++i) printFigures(labels[i], measure(bench, traced, plain, {all[i]}));
    Figures f = measure(bench, traced, plain, all);
    printFigures("mix: one of each (per request)", f);
    printf("\nmix: traced/floor %.3f (target at most 1.10); traced - floor %.2f us per request, %.1f%% of the traced\n",
           f.ratio, f.traced - f.floor, f.traced > 0 ? 100 * (f.traced - f.floor) / f.traced : 0);
    printf("cost; the driver's own work alone %.2f us, %.1f%%\n", f.driverWork,
           f.traced > 0 ? 100 * f.driverWork / f.traced : 0);
}

// ---- growth series ----

struct SeriesPoint {
    double x;
    Figures f;
};

void printGrowth(const char* unit, double unitSize, const std::vector<SeriesPoint>& points) {
    std::vector<double> x, traced, floor, driver;
    for (const SeriesPoint& p : points) {
        x.push_back(p.x / unitSize);
        traced.push_back(p.f.traced);
        floor.push_back(p.f.floor);
        driver.push_back(p.f.driverWork);
    }
    const struct {
        const char* name;
        const std::vector<double>& y;
    } lines[] = {{"traced", traced}, {"floor ", floor}, {"driver", driver}};
    for (const auto& l : lines) {
        const LineFit fit = fitLine(x, l.y);
        printf("%s = a + b * %s: b = %s us per %s, R^2 %.4f; growth exponent %.2f\n", l.name, unit,
               us(fit.slope, 0).c_str(), unit, fit.r2, growthExponent(x, l.y, true));
    }
    printf("(growth exponent over the last two points, fixed cost of the first taken off: 1 = linear)\n");
    fflush(stdout);
}

void printSeriesHeader(const char* first, const char* unit) {
    printf("%-11s %9s %9s %7s %9s %6s %8s | %-29s\n", first, "traced", "floor", "traced/", "driver", "writes", "bytes",
           ("  us per " + std::string(unit) + " beyond the first").c_str());
    printf("%-11s %9s %9s %7s %9s %6s %8s | %9s %9s %9s\n", "", "us/req", "us/req", "floor", "us/req", "/req", "/req",
           "traced", "floor", "driver");
}

// Per unit beyond the first point: (t - t_first) / (x - x_first).
void printSeriesRow(const char* label, const SeriesPoint& p, const SeriesPoint& first, double unitSize) {
    const double dx = (p.x - first.x) / unitSize;
    auto per = [dx](double v, double v0) { return dx > 0 ? us((v - v0) / dx) : std::string(9, ' '); };
    printf("%-11s %s %s %7.3f %s %6.1f %8.0f | %s %s %s\n", label, us(p.f.traced).c_str(), us(p.f.floor).c_str(),
           p.f.ratio, us(p.f.driverWork).c_str(), p.f.writes, p.f.bytes, per(p.f.traced, first.f.traced).c_str(),
           per(p.f.floor, first.f.floor).c_str(), per(p.f.driverWork, first.f.driverWork).c_str());
    fflush(stdout);
}

void statementSeries(const Bench& bench, Connection& traced, Connection& plain, const std::vector<size_t>& sizes) {
    printf("\nStatement text: DBI_PREPARE of a text of 100 bytes to 1 MiB\n\n");
    printSeriesHeader("text bytes", "KiB");
    std::vector<SeriesPoint> points;
    for (size_t size : sizes) {
        std::string text = statementText(size);
        Request r;
        r.command = DBI_PREPARE;
        r.requestText = text.c_str();
        points.push_back({(double)size, measure(bench, traced, plain, {r})});
        char label[24];
        snprintf(label, sizeof label, "%zu", size);
        printSeriesRow(label, points.back(), points.front(), 1024);
    }
    printGrowth("KiB", 1024, points);
}

void columnSeries(const Bench& bench, Connection& traced, Connection& plain, const std::vector<int>& counts) {
    printf("\nResult row: DBI_FETCHNEXT of a row of 1 to 256 columns of mixed types\n\n");
    printSeriesHeader("columns", "column");
    std::vector<SeriesPoint> points;
    for (int columns : counts) {
        ResultColumns row(columns);
        Request r;
        r.command = DBI_FETCHNEXT;
        r.selectColumns = row.list();
        points.push_back({(double)columns, measure(bench, traced, plain, {r})});
        char label[24];
        snprintf(label, sizeof label, "%d", columns);
        printSeriesRow(label, points.back(), points.front(), 1);
    }
    printGrowth("column", 1, points);
}

void sessionSeries(const Bench& bench, const std::vector<int>& counts) {
    const int most = *std::max_element(counts.begin(), counts.end());
    // Every connection has records of its own, as the runtime gives it.
    std::vector<std::unique_ptr<RequestMix>> mixes;
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<TextLog> logs;
    std::vector<std::unique_ptr<FloorFile>> floors;
    for (int i = 0; i < most; ++i) {
        mixes.emplace_back(new RequestMix());
        connections.emplace_back(new Connection(bench, true));
        logs.push_back(recordPass(bench, connections.back()->block(), mixes.back()->requests()));
        floors.emplace_back(new FloorFile(bench.floorPath));
    }
    // Per repetition, traced and floor take turns in a few rounds, each round
    // a batch of mix cycles on every session at once.
    const int rounds = 4;
    const int cycles = (int)std::max<size_t>(1, bench.sessionWrites / rounds / std::max<size_t>(1, logs[0].writes()));
    const double perRound = (double)cycles * mixes[0]->requests().size();  // per session

    printf("\nSessions: 1 to %d threads writing one trace file at once, each a connection of its own;\n", most);
    printf("a sample runs the mix %d times on every session (medians of %d samples in %d repetitions)\n\n", cycles,
           rounds * bench.repetitions, bench.repetitions);
    printf("%-9s %9s %9s %9s %7s %11s %11s %8s\n", "sessions", "requests", "traced", "floor", "traced/", "traced",
           "floor", "bytes");
    printf("%-9s %9s %9s %9s %7s %11s %11s %8s\n", "", "", "ms", "ms", "floor", "us/req all", "us/req all", "landed");
    std::vector<double> x, tracedWall, floorWall;
    for (int sessions : counts) {
        uint64_t expected = 0, expectedTimeless = 0;
        for (int i = 0; i < sessions; ++i) {
            expected += (uint64_t)rounds * cycles * logs[i].total();
            expectedTimeless += (uint64_t)rounds * cycles * withoutTimes(logs[i].bytes).size();
        }
        std::vector<double> tracedT, floorT, ratios;
        bool landed = true;
        for (int rep = 0; rep < bench.repetitions; ++rep) {
            truncateFile(bench.tracePath);
            truncateFile(bench.floorPath);
            for (int round = 0; round < rounds; ++round) {
                double tracedRound = 0, floorRound = 0;
                for (int half = 0; half < 2; ++half) {
                    if ((half == 0) == (round % 2 == 0)) {
                        tracedRound = runTogether(sessions, [&](int i) {
                            sendRequests(bench.dispatcher, connections[i]->block(), mixes[i]->requests(), cycles);
                        });
                    } else {
                        floorRound = runTogether(sessions, [&](int i) {
                            for (int c = 0; c < cycles; ++c) floors[i]->append(logs[i]);
                        });
                    }
                }
                tracedT.push_back(tracedRound);
                floorT.push_back(floorRound);
                ratios.push_back(floorRound > 0 ? tracedRound / floorRound : 0);
            }
            // Every text of every session is in the file, whole: as many
            // line openers of each as it wrote, and the bytes of them all.
            const std::string trace = readText(bench.tracePath);
            bool whole = withoutTimes(trace).size() == expectedTimeless && fileSize(bench.floorPath) == expected;
            for (int i = 0; i < sessions && whole; ++i)
                whole = occurrences(trace, lineOpener(connections[i]->block())) ==
                        (size_t)rounds * cycles * occurrences(logs[i].bytes, lineOpener(connections[i]->block()));
            if (!whole) {
                fail("concurrent sessions lost or overwrote text");
                landed = false;
            }
        }
        const double t = median(tracedT), fl = median(floorT), all = perRound * sessions;
        x.push_back(sessions);
        tracedWall.push_back(t);
        floorWall.push_back(fl);
        printf("%-9d %9.0f %9.1f %9.1f %7.3f %s %s %8s\n", sessions, all, t / 1000, fl / 1000, median(ratios),
               us(t / all, 11).c_str(), us(fl / all, 11).c_str(), landed ? "all" : "LOST");
        fflush(stdout);
    }
    const LineFit ft = fitLine(x, tracedWall), ff = fitLine(x, floorWall);
    printf("traced wall = a + b * sessions: b = %.1f ms per session, R^2 %.4f; growth exponent %.2f\n", ft.slope / 1000,
           ft.r2, growthExponent(x, tracedWall, false));
    printf("floor wall  = a + b * sessions: b = %.1f ms per session, R^2 %.4f; growth exponent %.2f\n", ff.slope / 1000,
           ff.r2, growthExponent(x, floorWall, false));
    printf("(the same requests per session: linear growth keeps us/req all flat; exponent over the last two points)\n");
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
    bench.tracePath = stem + "-trace.log";
    bench.floorPath = stem + "-floor.log";
    rtTestSetSetting("database", "DBTraceFile", bench.tracePath.c_str());

    DWORD_PTR mine = 0, all = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &mine, &all);
    int cpus = 0;
    for (DWORD_PTR m = mine; m != 0; m >>= 1) cpus += (int)(m & 1);
    printf("(this process and its Wine server may run on %d CPU%s)\n", cpus, cpus == 1 ? "" : "s");

    const double start = nowMicros();
    if (single) {
        Connection traced(bench, true), plain(bench, false);
        mixTable(bench, traced, plain);
        statementSeries(
            bench, traced, plain,
            quick ? std::vector<size_t>{100, 16384} : std::vector<size_t>{100, 1024, 16384, 131072, 1048576});
        columnSeries(bench, traced, plain, quick ? std::vector<int>{1, 16} : std::vector<int>{1, 4, 16, 64, 256});
    }
    if (sessions) sessionSeries(bench, quick ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 4, 8});
    printf("\n(trace benchmark ran %.1f s)\n", (nowMicros() - start) / 1e6);

    DeleteFileA(bench.tracePath.c_str());
    DeleteFileA(bench.floorPath.c_str());
    RemoveDirectoryA(folder.c_str());
    return failed ? 1 : 0;
}
