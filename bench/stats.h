// Timing and figures of the benchmarks: a microsecond clock, the median of
// repeated measurements, and the straight-line fit and growth exponent that
// tell whether a cost grows linearly with its parameter.
#pragma once
#include <math.h>
#include <windows.h>

#include <algorithm>
#include <vector>

// Microseconds since an arbitrary start, from the performance counter.
inline double nowMicros() {
    static const double perMicro = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return (double)f.QuadPart / 1e6;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / perMicro;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Least-squares line y = intercept + slope * x, and its R^2.
struct LineFit {
    double intercept = 0;
    double slope = 0;
    double r2 = 0;
};

inline LineFit fitLine(const std::vector<double>& x, const std::vector<double>& y) {
    LineFit f;
    const size_t n = x.size();
    if (n < 2) return f;
    double sx = 0, sy = 0;
    for (size_t i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
    }
    const double mx = sx / n, my = sy / n;
    double sxx = 0, sxy = 0, syy = 0;
    for (size_t i = 0; i < n; ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - my);
        syy += (y[i] - my) * (y[i] - my);
    }
    if (sxx == 0) return f;
    f.slope = sxy / sxx;
    f.intercept = my - f.slope * mx;
    f.r2 = syy == 0 ? 1 : (sxy * sxy) / (sxx * syy);
    return f;
}

// The exponent p of the growth y ~ x^p between the last two points: 1 for
// linear growth, 2 for quadratic. With fromFirst, of (y - y_first) ~
// (x - x_first)^p, so that a fixed cost does not hide how the rest grows.
inline double growthExponent(const std::vector<double>& x, const std::vector<double>& y, bool fromFirst) {
    const size_t n = x.size();
    if (n < (fromFirst ? 3u : 2u)) return 0;
    const double x0 = fromFirst ? x[0] : 0, y0 = fromFirst ? y[0] : 0;
    const double dx1 = x[n - 2] - x0, dx2 = x[n - 1] - x0, dy1 = y[n - 2] - y0, dy2 = y[n - 1] - y0;
    if (dx1 <= 0 || dx2 <= dx1 || dy1 <= 0 || dy2 <= 0) return 0;
    return log(dy2 / dy1) / log(dx2 / dx1);
}
