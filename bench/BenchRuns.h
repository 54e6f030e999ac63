// How long a case runs. Each case keeps its own count or time for figures;
// with QUILLBOX_BENCH_ONCE set (scripts/run-benchmarks, in every test run)
// it runs once, as briefly as it can, only to show that it still works.
#pragma once

#include <cstdlib>

namespace bench {

inline bool runOnce() {
  const char* once = std::getenv("QUILLBOX_BENCH_ONCE");
  return once != nullptr && *once != '\0';
}

// Iterations or repetitions of a case.
inline int runs(int count) { return runOnce() ? 1 : count; }

// The least time a case measures, in seconds.
inline double minTime(double seconds) { return runOnce() ? 0.001 : seconds; }

}  // namespace bench
