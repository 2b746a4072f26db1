// The wait before a timed pass: a countdown of clock ticks with the disks left alone, and what
// watching the disks behind the test file showed of it. A wait is one object in three steps, each
// of which only the step before can make: `start_wait` leaves the disks alone and returns the
// running wait, `wait_to_end` sleeps it out and returns the finished one, and `end_pass_check`
// counts what the pass after it asked of the disks.
//
// How a wait is watched is chosen when it starts: not at all (one sleep to its end); by the
// kernel's trace of the disks (one sleep, then the trace read at its end: every other user's
// request issued or done during it, when it was issued and done and who sent it), the counters
// read when it starts and ends; or, where the trace is off, by the disks' request counters and
// in-flight counts (flushes included), read when it starts, once a second during it and when
// it ends. The counters, and the trace where it is on, are read after the pass too.
#pragma once

#include <cstdint>
#include <optional>

#include "delaytest/driver.h"
#include "delaytest/results.h"

// Once, before the first wait: finds the disks the waits watch (where there are none, every wait
// is one sleep) and starts the trace of them where the run may.
void find_test_disks();

// The tick boundaries a wait lasts.
struct wait_length {
  std::uint32_t ticks = 0;
};

// The length of a wait of `seconds`, rounded to the nearest tick, ties to even. Stops with error
// 5 for less than 0 or more than a day, and for not a number.
wait_length length_of_wait(long double seconds);

enum class wait_watch : std::uint8_t { none, counters, trace };

// The tick countdown of a wait: its length, and the boundaries seen since its first tick reading.
struct tick_countdown {
  std::uint32_t ticks = 0;
  std::uint32_t seen = 0;
  std::uint32_t start_tick = 0;
  std::optional<std::uint32_t> last_tick;
};

// The counters' readings of a wait: the one it started with, the latest that could be taken,
// the tick of the wait at which the disks were last seen busy (a request served since the
// reading before, or one in flight), and whether they were busy at all.
struct counter_readings {
  std::optional<disk_counters> first;
  std::optional<disk_counters> latest;
  std::uint32_t last_request_tick = 0;
  bool busy = false;
};

class finished_wait;

// A wait under way: made by `start_wait` alone, and ended once, by `wait_to_end`.
class running_wait {
 public:
  running_wait(running_wait&&) = default;
  running_wait(const running_wait&) = delete;
  running_wait& operator=(const running_wait&) = delete;
  wait_watch watch() const { return watch_; }

 private:
  running_wait(wait_length length, wait_watch watch, counter_readings readings,
               std::int64_t start_nanoseconds, std::int64_t start_utc_nanoseconds);
  friend running_wait start_wait(wait_length length);
  friend finished_wait wait_to_end(running_wait wait, delay_result& result);

  tick_countdown countdown_;
  wait_watch watch_;
  counter_readings readings_;
  std::int64_t start_nanoseconds_;  // the monotonic clock at the first reading
  std::int64_t start_utc_nanoseconds_;
};

// A wait that is over: made by `wait_to_end` alone, the readings the pass is counted from (the
// counters', and the moment of the trace's where the trace watched it).
class finished_wait {
 private:
  finished_wait(std::optional<disk_counters> last_reading, std::optional<std::int64_t> trace_since);
  friend finished_wait wait_to_end(running_wait wait, delay_result& result);
  friend void end_pass_check(const finished_wait& wait, delay_result& result, delay_variant pass);

  std::optional<disk_counters> last_reading_;
  std::optional<std::int64_t> trace_since_;
};

// With the screen drawn: syncs the test file's file system, so that nothing of the program's own
// (the test file's metadata, the log the screen was drawn to) is left to reach the disk during
// the wait, then takes the first reading; the wait watches the counters where it could be taken.
running_wait start_wait(wait_length length);
// Sleeps the wait out, from the tick it is called at, to its last boundary: in one sleep, or
// watching the counters, with a reading after each whole second and the last on the wait's last
// tick. Neither a late wake-up nor a stop of the program lengthens it. Fills in when the wait
// began and, where it was watched, the requests the disks completed during it, whether anything
// else used them and how long they had been idle at its end (0 s where a request was still in
// flight, a flush included); with the trace, every other user's request issued or done during
// it, the idle counted from when the last was done.
finished_wait wait_to_end(running_wait wait, delay_result& result);
// After the pass's end time: the requests the disks completed for the pass, its own apart from
// another user's served during a read pass (with the trace, who sent them).
void end_pass_check(const finished_wait& wait, delay_result& result, delay_variant pass);
