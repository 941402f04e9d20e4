/*
 * Splits a system-clock time into whole seconds, broken down as UTC, and a millisecond remainder,
 * then prints both into one fixed-layout string.
 */
#include "cli/UtcTime.h"

#include <cstdio>
#include <ctime>

namespace padwright::cli {

std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
  // Whole seconds rounded down, so that a time before 1970 keeps its milliseconds positive.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  // The remainder lies in 0 to 999, so three digits hold it: 250 ms before 1970 floors to second
  // -1 and leaves 750.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - seconds).count();
  const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  ::gmtime_r(&whole, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms));
  return text;
}

std::string UtcTimestamp() {
  return UtcTimestamp(std::chrono::system_clock::now());
}

}  // namespace padwright::cli
