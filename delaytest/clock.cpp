#include "delaytest/clock.h"

#include <cmath>
#include <cstdint>

#include "frame/errors.h"
#include "platform/platform.h"

namespace {

constexpr long double longest_wait_seconds = 86400;

// Tick boundaries the current wait still has to see.
std::int32_t tick_countdown = 0;

}  // namespace

long double read_clock() { return system_platform().tick_count() * seconds_per_tick; }

void start_wait(long double seconds) {
  // NaN is tested first: an ordered comparison with it would flag an invalid operation.
  if (std::isnan(seconds) || seconds < 0 || seconds > longest_wait_seconds) {
    error_stop(code_illegal_function_call);
  }
  // Rounded in the numeric environment: to nearest, ties to even.
  tick_countdown = static_cast<std::int32_t>(std::nearbyint(seconds * ticks_per_second));
}

// The first call sleeps once, across every boundary the countdown still holds, to the moment
// of its last one. That moment is fixed when the sleep starts, so neither a late wake-up nor a
// stop of the program lengthens the wait, and a wait costs one wake-up.
bool wait_tick() {
  if (tick_countdown == 0) return true;
  system_platform().sleep_ticks(static_cast<std::uint32_t>(tick_countdown));
  tick_countdown = 0;
  return true;
}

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
