// The wait of the shortest delay, one minute, on the real tick counter: the CPU time it costs,
// the times the process was woken (its context switches), and how far its end lies from the
// tick boundary it waits for. `plain` takes one plain sleep to the same boundary instead, which
// shows what this machine's timers cost by themselves. The boundary is found from outside the
// wait's code: one boundary is caught by watching the counter change, and the wait's last one
// follows from the exact tick length, `nanoseconds_per_period` / `ticks_per_period`. `checked`
// waits as the driver does with the idle check on, reading the counters of the root file
// system's disks once a second (run from /, since the bench's own files are on tmpfs, where the
// check is off), without the trace. `traced` waits as a run as root does, in DIRECTORY on a
// quiet loop disk of its own that nothing else uses, watched through the kernel's block trace:
// one sleep, and the trace read at its end (the trace's start comes before the wait). Prints one
// JSON object, with `readings`: 1 when the wait read the counters each second, `traced`: 1 when
// it was traced, and `requests_seen`, what the trace saw of others using that disk meanwhile.
//
// `plain_seconds` takes one plain sleep a second to the same boundary, the floor of `checked`.
//
//   wait_bench wait|checked|plain|plain_seconds
//   wait_bench traced DIRECTORY
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "delaytest/wait.h"
#include "platform/real_platform.h"

namespace {

constexpr long double wait_seconds = 60;

std::int64_t clock_ns(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec * 1'000'000'000 + now.tv_nsec;
}

// The first moment at which the counter shows a new value, to within one turn of this loop.
std::int64_t catch_tick_boundary(platform& os) {
  const std::uint32_t first = os.tick_count();
  std::int64_t moment = clock_ns(CLOCK_MONOTONIC);
  while (os.tick_count() == first) moment = clock_ns(CLOCK_MONOTONIC);
  return moment;
}

long context_switches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// The delay's wait as the driver runs it, started before the boundary was caught: unwatched one
// sleep, watched with a step and a counter reading every second.
// The requests the trace saw during the wait, where it was traced.
std::size_t wait_as_the_driver_does(running_wait wait) {
  delay_result result;
  wait_to_end(std::move(wait), result);
  return result.disturbances ? result.disturbances->size() : 0;
}

void sleep_to(std::int64_t moment) {
  const timespec at{static_cast<time_t>(moment / 1'000'000'000),
                    static_cast<long>(moment % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

void plain_sleep(std::int64_t last_boundary) { sleep_to(last_boundary); }

// What a wake-up a second costs on this machine by itself: plain sleeps, one a second, to the
// same last boundary.
void plain_sleep_each_second(std::int64_t last_boundary) {
  const std::int64_t seconds = static_cast<std::int64_t>(wait_seconds);
  for (std::int64_t left = seconds - 1; left > 0; --left) {
    sleep_to(last_boundary - left * 1'000'000'000);
  }
  sleep_to(last_boundary);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc >= 2 ? argv[1] : "";
  if ((kind != "wait" && kind != "checked" && kind != "plain" && kind != "plain_seconds" &&
       kind != "traced") ||
      argc != (kind == "traced" ? 3 : 2)) {
    std::fprintf(stderr,
                 "usage: wait_bench wait|checked|plain|plain_seconds\n"
                 "       wait_bench traced DIRECTORY\n");
    return 2;
  }
  static real_platform os;
  use_platform(os);
  // The waits start, with their sync and first reading, before the boundary is caught; their
  // countdown runs from the tick their sleep begins at.
  std::optional<running_wait> wait;
  const bool watched = kind == "checked" || kind == "traced";
  if (watched && ::chdir(kind == "traced" ? argv[2] : "/") == 0) {
    // The counters alone, as a run that is not root watches them; or with the trace.
    if (kind == "checked") os.find_disks();
    if (kind == "traced") find_test_disks();
  }
  if (kind == "wait" || watched) wait.emplace(start_wait(length_of_wait(wait_seconds)));
  const bool readings = wait && wait->watch() == wait_watch::counters;
  const bool traced = wait && wait->watch() == wait_watch::trace;
  const std::int64_t ticks = length_of_wait(wait_seconds).ticks;
  const std::int64_t boundary = catch_tick_boundary(os);
  const std::int64_t last_boundary = boundary + ticks * nanoseconds_per_period / ticks_per_period;
  const std::int64_t cpu_before = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
  const long switches_before = context_switches();
  std::size_t requests_seen = 0;
  if (wait) {
    requests_seen = wait_as_the_driver_does(std::move(*wait));
  } else {
    (kind == "plain" ? plain_sleep : plain_sleep_each_second)(last_boundary);
  }
  const std::int64_t ended = clock_ns(CLOCK_MONOTONIC);
  const long wakes = context_switches() - switches_before;
  const std::int64_t cpu_ns = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu_before;
  std::printf(
      "{\"cpu_ms\": %.4f, \"wakes\": %ld, \"end_after_boundary_ms\": %.4f, \"readings\": %d, "
      "\"traced\": %d, \"requests_seen\": %zu}\n",
      static_cast<double>(cpu_ns) / 1e6, wakes, static_cast<double>(ended - last_boundary) / 1e6,
      readings ? 1 : 0, traced ? 1 : 0, requests_seen);
  os.remove_hooks();  // the trace's instance goes with the run
  return 0;
}
