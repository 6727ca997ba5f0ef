// Timing for the benchmarks that run under Wine: a monotonic clock in seconds,
// the rounds their cases run in, and the quantiles their figures are taken from.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace qtl::bench {

inline double Now() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / frequency;
}

// Runs every case (a name, a `once` that is false when it fails, and the
// samples it collects) twice to warm up, then once per round: 15 rounds at
// least, more while the run is under `seconds`, 200 at most. False when a
// case fails.
template <typename TCase>
bool RunRounds(std::vector<TCase>& cases, double seconds) {
  for (int warmUp = 0; warmUp < 2; ++warmUp) {
    for (auto& c : cases) {
      if (!c.once()) {
        std::fprintf(stderr, "case failed: %s\n", c.name.c_str());
        return false;
      }
    }
  }
  const double start = Now();
  for (int round = 0; round < 200 && (round < 15 || Now() - start < seconds); ++round) {
    for (auto& c : cases) {
      const double t0 = Now();
      if (!c.once()) {
        std::fprintf(stderr, "case failed: %s\n", c.name.c_str());
        return false;
      }
      c.samples.push_back(Now() - t0);
    }
  }
  return true;
}

// The q-quantile (0 ≤ q ≤ 1) of the samples; 0 when there are none.
inline double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  const auto at = v.begin() + static_cast<ptrdiff_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), at, v.end());
  return *at;
}

}  // namespace qtl::bench
