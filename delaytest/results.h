// What one result line holds, for the screen, the log and the run's JSON Lines: the delay, the
// time of its pass as shown and as measured, and what the disks' counters said of its wait.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct delay_result {
  float delay_seconds = 0;
  std::string label;  // " 2 Minute Delay", " 5 Second Delay"
  // The pass's clock readings in seconds since midnight (single precision, as the driver keeps
  // them), their difference, and the time as shown: "0.05", "%12.36".
  float start_time = 0;
  float end_time = 0;
  long double elapsed_seconds = 0;
  std::string time_text;
  // The monotonic clock read beside the two tick readings: the pass's length to the nanosecond.
  std::int64_t pass_nanoseconds = 0;
  // The wall clock when the wait's sleep began and just before the pass's first reading.
  std::int64_t wait_start_utc_nanoseconds = 0;
  std::int64_t pass_start_utc_nanoseconds = 0;
  // The requests the disks completed during the wait; none where the idle check is off.
  std::optional<std::uint64_t> requests_during_wait;
};
