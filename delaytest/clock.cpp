#include "delaytest/clock.h"

#include <cmath>
#include <cstdint>

#include "platform/platform.h"

long double read_clock() { return system_platform().tick_count() * seconds_per_tick; }

long double seconds_of_ticks(std::uint32_t ticks) { return ticks * seconds_per_tick; }

std::int64_t read_precise_clock() { return system_platform().monotonic_nanoseconds(); }

std::int64_t read_utc_clock() { return system_platform().utc_nanoseconds(); }

std::int32_t elapsed_ticks(long double elapsed_seconds) {
  return static_cast<std::int32_t>(std::lround(elapsed_seconds * ticks_per_second));
}

long double elapsed_seconds(float start_time, float end_time) {
  // Exact: two singles of this range differ by a value that fits a 64-bit significand.
  long double elapsed = static_cast<long double>(end_time) - static_cast<long double>(start_time);
  // The counter restarted at midnight during the pass; put the day it lost back.
  if (end_time < start_time) elapsed += ticks_per_day * seconds_per_tick;
  return elapsed;
}
