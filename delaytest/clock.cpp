#include "delaytest/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "platform/platform.h"

namespace {

constexpr long double longest_wait_seconds = 86400;

// Tick boundaries the current wait still has to see.
std::int32_t tick_countdown = 0;
// For a wait in steps: the boundaries seen since its first step, and the last tick reading.
std::uint32_t ticks_seen = 0;
std::uint32_t first_reading = 0;
std::optional<std::uint32_t> last_reading;

// Adds the boundaries since the last reading, however many a stop or a late wake-up made.
void count_ticks() {
  const std::uint32_t now = system_platform().tick_count();
  if (last_reading) {
    ticks_seen += (now + ticks_per_day - *last_reading) % ticks_per_day;
  } else {
    first_reading = now;
  }
  last_reading = now;
}

}  // namespace

long double read_clock() { return system_platform().tick_count() * seconds_per_tick; }

void start_wait(long double seconds) {
  // NaN is tested first: an ordered comparison with it would flag an invalid operation.
  if (std::isnan(seconds) || seconds < 0 || seconds > longest_wait_seconds) {
    error_stop(code_illegal_function_call);
  }
  // Rounded in the numeric environment: to nearest, ties to even.
  tick_countdown = static_cast<std::int32_t>(std::nearbyint(seconds * ticks_per_second));
  ticks_seen = 0;
  last_reading.reset();
}

// The first call sleeps once, across every boundary the countdown still holds, to the moment
// of its last one. That moment is fixed when the sleep starts, so neither a late wake-up nor a
// stop of the program lengthens the wait, and a wait costs one wake-up.
bool wait_tick() {
  if (!last_reading) count_ticks();
  if (tick_countdown == 0) return true;
  system_platform().sleep_ticks(static_cast<std::uint32_t>(tick_countdown));
  tick_countdown = 0;
  return true;
}

// The boundaries are fixed by the tick readings, not by the sleeps: after a late wake-up the
// next step still ends on the wait's own second or its end, and after a stop past the end the
// wait is over at once.
bool wait_second() {
  count_ticks();
  const auto countdown = static_cast<std::uint32_t>(tick_countdown);
  if (ticks_seen >= countdown) return true;
  // The first second of the wait after the boundaries seen: its boundary lies beyond them.
  const long double second = std::floor(ticks_seen / ticks_per_second) + 1;
  const auto second_boundary = static_cast<std::uint32_t>(std::ceil(second * ticks_per_second));
  system_platform().sleep_ticks(std::min(second_boundary, countdown) - ticks_seen);
  count_ticks();
  return ticks_seen >= countdown;
}

std::uint32_t ticks_waited() { return ticks_seen; }

std::uint32_t wait_start_tick() { return first_reading; }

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
