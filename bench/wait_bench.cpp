// The wait of the shortest delay, one minute, on the real tick counter: the CPU time it costs
// and how late each wake-up comes after the tick boundary it waits for, beside the same sleeps
// in a plain loop, which show what this machine's timers cost by themselves. The boundaries are
// found from outside the clock code: one boundary is caught by watching the counter change,
// and the others follow from the exact tick length, 65536/1193180 s.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "delaytest/clock.h"
#include "platform/real_platform.h"

namespace {

constexpr long double wait_seconds = 60;
// One tick is 3276800000000/59659 ns.
constexpr std::int64_t tick_numerator_ns = 3'276'800'000'000;
constexpr std::int64_t tick_denominator = 59659;
constexpr long double ticks_per_second = 1193180.0L / 65536;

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

// How long after the latest tick boundary the moment `woken` lies.
std::int64_t lateness_ns(std::int64_t boundary, std::int64_t woken) {
  const std::int64_t ticks = (woken - boundary) * tick_denominator / tick_numerator_ns;
  return woken - (boundary + ticks * tick_numerator_ns / tick_denominator);
}

double percentile_us(std::vector<std::int64_t> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return static_cast<double>(values[index]) / 1000.0;
}

timespec timespec_of(std::int64_t nanoseconds) {
  return {static_cast<time_t>(nanoseconds / 1'000'000'000),
          static_cast<long>(nanoseconds % 1'000'000'000)};
}

// Runs a wait made of `wait_step` calls (each true when the wait is done), noting the CPU time
// of the whole wait and the lateness of every wake-up.
template <typename step>
void measure_wait(benchmark::State& state, step wait_step) {
  platform& os = system_platform();
  std::vector<std::int64_t> lateness;
  lateness.reserve(1200);
  std::int64_t cpu_ns = 0;
  std::int64_t skipped_ticks = 0;
  for (auto _ : state) {
    const std::int64_t boundary = catch_tick_boundary(os);
    const std::int64_t cpu_before = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
    std::uint32_t tick = os.tick_count();
    for (bool done = false; !done;) {
      done = wait_step(boundary);
      lateness.push_back(lateness_ns(boundary, clock_ns(CLOCK_MONOTONIC)));
      const std::uint32_t now = os.tick_count();
      skipped_ticks += (now + ticks_per_day - tick) % ticks_per_day - 1;
      tick = now;
    }
    cpu_ns = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu_before;
  }
  state.counters["cpu_ms"] = static_cast<double>(cpu_ns) / 1e6;
  state.counters["wakes"] = static_cast<double>(lateness.size());
  state.counters["skipped_ticks"] = static_cast<double>(skipped_ticks);
  state.counters["late_median_us"] = percentile_us(lateness, 0.5);
  state.counters["late_p99_us"] = percentile_us(lateness, 0.99);
  state.counters["late_worst_us"] = percentile_us(lateness, 1.0);
}

// The delay's wait as the driver runs it.
void wait_of_one_minute(benchmark::State& state) {
  bool started = false;
  measure_wait(state, [&started](std::int64_t) {
    if (!started) start_wait(wait_seconds);
    started = true;
    return wait_tick();
  });
}

// The floor of this machine: as many absolute sleeps to the same boundaries, straight on the
// clock, with nothing else around them.
void plain_sleeps_of_one_minute(benchmark::State& state) {
  const auto wakes = static_cast<std::int64_t>(std::nearbyint(wait_seconds * ticks_per_second));
  std::int64_t woken = 0;
  measure_wait(state, [&woken, wakes](std::int64_t boundary) {
    ++woken;
    const std::int64_t ticks =
        (clock_ns(CLOCK_MONOTONIC) - boundary) * tick_denominator / tick_numerator_ns;
    const timespec next =
        timespec_of(boundary + (ticks + 1) * tick_numerator_ns / tick_denominator);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
    return woken == wakes;
  });
}

BENCHMARK(wait_of_one_minute)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(plain_sleeps_of_one_minute)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  static real_platform os;
  use_platform(os);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
