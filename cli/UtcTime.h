// Wall-clock time stamps for the records a bench keeps (the station's log and summary).
#pragma once

#include <chrono>
#include <string>

namespace padwright::cli {

// `when` as ISO 8601 UTC with milliseconds, e.g. "2026-12-14T12:50:01.250Z", whatever time zone
// the process runs in.
std::string UtcTimestamp(std::chrono::system_clock::time_point when);
// The time now, as above.
std::string UtcTimestamp();

}  // namespace padwright::cli
