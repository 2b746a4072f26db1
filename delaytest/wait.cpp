#include "delaytest/wait.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "delaytest/clock.h"
#include "errors/errors.h"
#include "platform/idle_rules.h"
#include "platform/platform.h"

namespace {

constexpr long double longest_wait_seconds = 86400;

// Adds the boundaries since the last tick reading, however many a stop or a late wake-up made;
// the first reading is the one the wait counts from.
void count_ticks(tick_countdown& countdown) {
  const std::uint32_t now = system_platform().tick_count();
  if (countdown.last_tick) {
    countdown.seen += (now + ticks_per_day - *countdown.last_tick) % ticks_per_day;
  } else {
    countdown.start_tick = now;
  }
  countdown.last_tick = now;
}

// One sleep across every boundary of the wait, to the moment of its last one. That moment is
// fixed when the sleep starts, so neither a late wake-up nor a stop of the program lengthens the
// wait, and a wait costs one wake-up.
void sleep_to_end(tick_countdown& countdown) {
  count_ticks(countdown);
  if (countdown.ticks > 0) system_platform().sleep_ticks(countdown.ticks);
}

// Sleeps to the wait's next whole second (its first tick boundary at or after that second of
// the wait) or to its end, whichever is nearer; true when the wait is over. The boundaries are
// fixed by the tick readings, not by the sleeps: after a late wake-up the next step still ends
// on the wait's own second or its end, and after a stop past the end the wait is over at once.
bool sleep_to_next_second(tick_countdown& countdown) {
  count_ticks(countdown);
  if (countdown.seen >= countdown.ticks) return true;
  // The first second of the wait after the boundaries seen: its boundary lies beyond them.
  const long double second = std::floor(countdown.seen / ticks_per_second) + 1;
  const auto second_boundary = static_cast<std::uint32_t>(std::ceil(second * ticks_per_second));
  system_platform().sleep_ticks(std::min(second_boundary, countdown.ticks) - countdown.seen);
  count_ticks(countdown);
  return countdown.seen >= countdown.ticks;
}

// What the counters moved by from one reading to a later one; in flight, the later's count.
disk_counters difference(const disk_counters& later, const disk_counters& earlier) {
  return {later.reads - earlier.reads, later.writes - earlier.writes,
          later.discards - earlier.discards, later.flushes - earlier.flushes, later.in_flight};
}

// The requests counted in what the counters moved by: each read, write and discard, and each
// flush the disks carried out beyond the writes (a flush a process sends counts as an empty
// write; one the kernel sent on its own counts only as a flush).
std::uint64_t requests_counted(const disk_counters& moved) {
  const std::uint64_t flushes_alone =
      moved.flushes > moved.writes ? moved.flushes - moved.writes : 0;
  return completed_requests(moved) + flushes_alone;
}

std::optional<std::uint64_t> requests_since(const std::optional<disk_counters>& earlier,
                                            const std::optional<disk_counters>& later) {
  if (!earlier || !later) return std::nullopt;
  return requests_counted(difference(*later, *earlier));
}

void seen_busy(counter_readings& readings, std::uint32_t ticks) {
  readings.last_request_tick = ticks;
  readings.busy = true;
}

// A reading `ticks` into the wait: the disks were busy at it where they served a request since
// the reading before (a flush included) or have one in flight. A failed one leaves the latest
// as it was.
std::optional<disk_counters> take_reading(counter_readings& readings, std::uint32_t ticks) {
  const std::optional<disk_counters> reading = system_platform().disk_requests();
  if (!reading) return reading;
  if (busy_at_reading(requests_since(readings.latest, reading).value_or(0), reading->in_flight)) {
    seen_busy(readings, ticks);
  }
  readings.latest = reading;
  return reading;
}

std::int32_t nearest_second(long double seconds) {
  return static_cast<std::int32_t>(std::nearbyint(seconds));
}

// The reading on the wait's last tick, `ticks` into it: the requests of the whole wait (those
// still in flight at its end among them, though no counter counts them yet), and the disks'
// idle at its end, from the reading that saw them last busy; 0 s where a request is still in
// flight.
void take_last_reading(counter_readings& readings, std::uint32_t ticks, delay_result& result) {
  // A last reading that failed leaves the wait unchecked, and the pass after it uncounted.
  readings.latest = take_reading(readings, ticks);
  result.requests_during_wait = requests_since(readings.first, readings.latest);
  if (!result.requests_during_wait) return;
  *result.requests_during_wait += readings.latest->in_flight;
  result.idle_cut_short = readings.busy;
  // The request itself came within the second before the reading that saw it.
  result.idle_seconds_before_pass =
      nearest_second(seconds_of_ticks(ticks - readings.last_request_tick));
}

// At the end of a traced wait of `ticks`, which began at the monotonic `start`: every other
// user's request issued or done since, and the disks' idle at the end, exact, from the end of
// the last of them; 0 s where one is still in flight. The requests of the wait are those the
// trace saw, or more where the counters saw more completed (the trace lost some, or one was
// issued before the wait): such a wait is marked, with nothing known of its idle but what the
// trace saw. Returns the moment of the reading, which the pass's own requests are counted from.
std::int64_t take_trace_reading(counter_readings& readings, std::int64_t start, std::uint32_t ticks,
                                delay_result& result) {
  platform& os = system_platform();
  const std::int64_t end = os.monotonic_nanoseconds();
  readings.latest = os.disk_requests();
  const std::uint64_t counted = requests_since(readings.first, readings.latest).value_or(0);
  trace_reading seen = os.read_trace(start);
  result.idle_seconds_before_pass =
      nearest_second(traced_idle_seconds(seen, end, seconds_of_ticks(ticks)));
  result.requests_during_wait = std::max<std::uint64_t>(seen.disturbances.size(), counted);
  result.idle_cut_short = *result.requests_during_wait > 0 || seen.request_in_flight;
  result.disturbances = std::move(seen.disturbances);
  result.disturbances_lost = seen.events_lost;
  return end;
}

// The pass's own requests, from what the counters moved by during it; during a read pass the
// writes, discards and flushes are another user's.
void count_pass(const disk_counters& moved, delay_variant pass, delay_result& result) {
  if (pass == delay_variant::read) {
    disk_counters others = moved;
    others.reads = 0;
    result.pass_requests = moved.reads;
    result.foreign_pass_requests = requests_counted(others);
  } else {
    result.pass_requests = requests_counted(moved);
  }
}

// The pass's own requests as the trace counted them; during a read pass every other user's
// request done is marked. A write pass makes the file system write for it (a journal's commit),
// which is nobody else's.
void count_traced_pass(trace_reading seen, delay_variant pass, delay_result& result) {
  result.pass_requests = seen.own_requests;
  if (pass != delay_variant::read) return;
  result.foreign_pass_requests = seen.disturbances.size();
  result.pass_disturbances = std::move(seen.disturbances);
}

// The trace, where it is on, watches the wait even when a counter cannot be read.
wait_watch watch_of_wait(const std::optional<disk_counters>& first_reading) {
  if (system_platform().trace_status() == trace_state::on) return wait_watch::trace;
  return first_reading ? wait_watch::counters : wait_watch::none;
}

}  // namespace

void find_test_disks() {
  system_platform().find_disks();
  system_platform().start_trace();
}

wait_length length_of_wait(long double seconds) {
  // NaN is tested first: an ordered comparison with it would flag an invalid operation.
  if (std::isnan(seconds) || seconds < 0 || seconds > longest_wait_seconds) {
    error_stop_saying(code_illegal_function_call, "a wait longer than a day");
  }
  // Rounded in the numeric environment: to nearest, ties to even.
  return {static_cast<std::uint32_t>(std::nearbyint(seconds * ticks_per_second))};
}

running_wait::running_wait(wait_length length, wait_watch watch, counter_readings readings,
                           std::int64_t start_nanoseconds, std::int64_t start_utc_nanoseconds)
    : countdown_{length.ticks, 0, 0, std::nullopt},
      watch_(watch),
      readings_(readings),
      start_nanoseconds_(start_nanoseconds),
      start_utc_nanoseconds_(start_utc_nanoseconds) {}

finished_wait::finished_wait(std::optional<disk_counters> last_reading,
                             std::optional<std::int64_t> trace_since)
    : last_reading_(last_reading), trace_since_(trace_since) {}

running_wait start_wait(wait_length length) {
  system_platform().sync_file_system();
  const std::int64_t start = read_precise_clock();
  const std::optional<disk_counters> first = system_platform().disk_requests();
  return {length, watch_of_wait(first), {first, first, 0, false}, start, read_utc_clock()};
}

finished_wait wait_to_end(running_wait wait, delay_result& result) {
  tick_countdown& countdown = wait.countdown_;
  counter_readings& readings = wait.readings_;
  std::optional<std::int64_t> trace_since;
  switch (wait.watch_) {
    case wait_watch::none:
      sleep_to_end(countdown);
      break;
    case wait_watch::counters:
      while (!sleep_to_next_second(countdown)) take_reading(readings, countdown.seen);
      take_last_reading(readings, countdown.seen, result);
      break;
    case wait_watch::trace:
      sleep_to_end(countdown);
      trace_since = take_trace_reading(readings, wait.start_nanoseconds_, countdown.ticks, result);
      break;
  }
  result.wait_start_monotonic_nanoseconds = wait.start_nanoseconds_;
  result.wait_start_tick = countdown.start_tick;
  result.wait_start_utc_nanoseconds = wait.start_utc_nanoseconds_;
  return finished_wait(readings.latest, trace_since);
}

// Whether the trace saw the pass: it lost no event, and where it saw none of the pass's own
// requests, the other users' it saw account for every request the counters saw.
bool trace_saw_pass(const trace_reading& seen, std::uint64_t counted) {
  return seen.events_lost == 0 && (seen.own_requests > 0 || seen.disturbances.size() >= counted);
}

// The trace counts the pass's requests where it saw them, else the counters do.
void end_pass_check(const finished_wait& wait, delay_result& result, delay_variant pass) {
  platform& os = system_platform();
  const std::optional<disk_counters> after = os.disk_requests();
  const std::uint64_t counted = requests_since(wait.last_reading_, after).value_or(0);
  std::optional<trace_reading> seen;
  if (wait.trace_since_) seen = os.read_trace(*wait.trace_since_);
  if (seen && trace_saw_pass(*seen, counted)) {
    count_traced_pass(std::move(*seen), pass, result);
  } else if (wait.last_reading_ && after) {
    count_pass(difference(*after, *wait.last_reading_), pass, result);
  }
  if (result.pass_requests) result.served_by_disk = *result.pass_requests > 0;
}
