// How every benchmark reports: the work each run did (a run that did less than asked ends the
// program with an error), and each figure as the median over its runs with the spread beside it.
// A goal is judged by the median alone, never by the best run.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

struct Spread
{
    double median = 0;
    double min = 0;
    double max = 0;
    int runs = 0;
};

inline Spread spreadOf(std::vector<double> values)
{
    Spread s;
    s.runs = int(values.size());
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

// A run that did no work, or less than it was asked to, measured nothing: say so and fail.
inline void requireWork(long long done, long long asked, const char* what)
{
    if (done <= 0 || done < asked) {
        std::fprintf(stderr, "benchmark failed: %s: %lld done of %lld asked\n", what, done, asked);
        std::exit(1);
    }
}

// "12.34 (11.90-13.02, 7 runs)" with the given decimals.
inline void printSpread(const Spread& s, int decimals)
{
    std::printf("%.*f (%.*f-%.*f, %d runs)", decimals, s.median, decimals, s.min, decimals, s.max, s.runs);
}

// One goal line: "<what>: median M (min-max, N runs) (goal <= G: met|NOT met)". True when met.
inline bool goalLine(const char* what, const Spread& s, double goal, bool atMost = true, int decimals = 2)
{
    const bool met = s.runs > 0 && (atMost ? s.median <= goal : s.median >= goal);
    std::printf("%s: median ", what);
    printSpread(s, decimals);
    std::printf(" (goal %s %.*f: %s)\n", atMost ? "<=" : ">=", decimals, goal, met ? "met" : "NOT met");
    return met;
}

} // namespace bench
