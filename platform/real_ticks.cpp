// The time-of-day tick counter on Linux: the local time of day, read once at start and advanced
// by the monotonic clock. A step of the wall clock during a run (a time sync, a daylight-saving
// change, a manual set) therefore neither shortens a wait nor falsifies an elapsed time. A wait
// is one sleep to its last tick boundary instead of polling, so it costs no CPU time.
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "platform/real_parts.h"
#include "platform/real_platform.h"
#include "platform/real_sleep_timer.h"
#include "platform/real_terminal.h"

namespace {

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

std::int64_t clock_nanoseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec * nanoseconds_per_second + now.tv_nsec;
}

std::int64_t monotonic_nanoseconds() { return clock_nanoseconds(CLOCK_MONOTONIC); }

// Nanoseconds since local midnight minus the monotonic clock, both taken at the same moment.
std::int64_t read_local_day_offset() {
  tzset();
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const std::int64_t monotonic = monotonic_nanoseconds();
  tm local{};
  localtime_r(&wall.tv_sec, &local);
  const std::int64_t second_of_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return second_of_day * nanoseconds_per_second + wall.tv_nsec - monotonic;
}

// Read before main: later on, above all during a wait, nothing may touch the time zone files.
const std::int64_t local_day_offset = read_local_day_offset();

// Whole ticks from the start day's local midnight to a moment of the monotonic clock. The
// whole periods are split off first, so the products stay within 64 bits for any uptime.
std::int64_t ticks_at(std::int64_t monotonic) {
  const std::int64_t local = local_day_offset + monotonic;
  return local / nanoseconds_per_period * ticks_per_period +
         local % nanoseconds_per_period * ticks_per_period / nanoseconds_per_period;
}

// The first moment of the monotonic clock at which `ticks_at` reaches `ticks`.
std::int64_t moment_of_tick(std::int64_t ticks) {
  const std::int64_t rest = ticks % ticks_per_period;
  const std::int64_t local =
      ticks / ticks_per_period * nanoseconds_per_period +
      (rest * nanoseconds_per_period + ticks_per_period - 1) / ticks_per_period;
  return local - local_day_offset;
}

timespec timespec_of(std::int64_t nanoseconds) {
  timespec moment{};
  moment.tv_sec = static_cast<time_t>(nanoseconds / nanoseconds_per_second);
  moment.tv_nsec = static_cast<long>(nanoseconds % nanoseconds_per_second);
  return moment;
}

int deadline_timer(sleep_timer& timer) {
  if (!timer.asked) timer.descriptor = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  timer.asked = true;
  return timer.descriptor;
}

// Sleeps until a moment of the monotonic clock, acting on signals before the sleep and after
// every wake-up: a signal neither shortens the sleep nor moves its end. The kernel holds the
// deadline in a timer, so that a stop of the process cannot shift it (a poll's relative timeout
// restarts after a stop with the time it had left); without a timer, the poll's own timeout
// taken anew from the deadline stands in.
void sleep_until(terminal_state& terminal, sleep_timer& deadlines, std::int64_t deadline) {
  const int timer = deadline_timer(deadlines);
  const itimerspec at{{}, timespec_of(deadline)};
  const bool timed = timer >= 0 && ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &at, nullptr) == 0;
  for (;;) {
    act_on_recorded_signals(terminal);
    const std::chrono::nanoseconds left{deadline - monotonic_nanoseconds()};
    if (left <= std::chrono::nanoseconds::zero()) break;
    if (timed) {
      wait_for_wake(terminal, timer, std::nullopt);
    } else {
      wait_for_wake(terminal, -1, left);
    }
  }
}

}  // namespace

sleep_timer::~sleep_timer() {
  if (descriptor >= 0) ::close(descriptor);
}

std::uint32_t real_platform::tick_count() {
  return static_cast<std::uint32_t>(ticks_at(monotonic_nanoseconds()) % ticks_per_day);
}

// One sleep to a moment fixed at the call, on the clock the counter runs on: a signal that
// wakes it is acted on (a terminating one ends the program, a stop stops it) and the sleep goes
// on toward the same moment, so neither a late wake-up nor a stop lengthens the wait.
void real_platform::sleep_ticks(std::uint32_t boundaries) {
  sleep_until(parts->terminal, parts->timer,
              moment_of_tick(ticks_at(monotonic_nanoseconds()) + boundaries));
}

std::int64_t real_platform::monotonic_nanoseconds() { return ::monotonic_nanoseconds(); }

std::int64_t real_platform::utc_nanoseconds() { return clock_nanoseconds(CLOCK_REALTIME); }
