// CPU time as the benchmarks measure it: the calling thread's, and the whole process's.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <cstdint>

namespace padwright::bench {

// The calling thread's CPU time so far, in microseconds.
inline std::uint64_t ThreadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// The process's CPU time so far (user and system, every thread), in seconds.
inline double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace padwright::bench
