// The total wait of a threshold search against the sweep's, from their schedules alone: the
// search runs against a drive that is slower after a given idle and never waits, the sweep
// waits step, 2 × step, ... up to the maximum delay. For a few settings it prints, as one JSON
// object, the search's wait and probe count for a few thresholds and for a drive that never
// slows, the mean and the worst over every threshold of the grid and above it, and the sweep's
// wait.
//
//   find_bench
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "delaytest/threshold_search.h"

namespace {

constexpr double baseline_seconds = 0.05;
constexpr double wake_cost_seconds = 0.45;

struct setting {
  int max_delay_minutes;
  int step_seconds;
  std::vector<int> thresholds_seconds;  // slower from this idle on; 0 for a drive that never is
};

struct search_wait {
  long long seconds = 0;
  int probes = 0;
};

// The search's schedule for a drive that is slower from threshold_seconds of idle on.
search_wait wait_of_search(const setting& s, int threshold_seconds) {
  threshold_search search =
      start_threshold_search(s.step_seconds, s.max_delay_minutes, baseline_seconds);
  search_wait wait;
  while (const std::optional<int> delay = next_probe(search)) {
    const bool slower = threshold_seconds > 0 && *delay >= threshold_seconds;
    record_probe(search,
                 {*delay, *delay, true, baseline_seconds + (slower ? wake_cost_seconds : 0)});
    wait.seconds += *delay;
    ++wait.probes;
  }
  return wait;
}

void print_setting(const setting& s) {
  const long long steps = s.max_delay_minutes * 60LL / s.step_seconds;
  std::printf("{\"max_delay_minutes\": %d, \"step_seconds\": %d, \"sweep_seconds\": %lld, ",
              s.max_delay_minutes, s.step_seconds, s.step_seconds * steps * (steps + 1) / 2);
  std::printf("\"thresholds\": [");
  for (std::size_t i = 0; i < s.thresholds_seconds.size(); ++i) {
    const search_wait wait = wait_of_search(s, s.thresholds_seconds[i]);
    std::printf("%s{\"threshold_seconds\": %d, \"find_seconds\": %lld, \"probes\": %d}",
                i == 0 ? "" : ", ", s.thresholds_seconds[i], wait.seconds, wait.probes);
  }
  // Every threshold the grid tells apart: each step, and none up to the maximum.
  long long total = 0;
  long long worst = 0;
  for (long long k = 1; k <= steps + 1; ++k) {
    const long long seconds =
        wait_of_search(s, k <= steps ? static_cast<int>(k * s.step_seconds) : 0).seconds;
    total += seconds;
    worst = std::max(worst, seconds);
  }
  std::printf("], \"mean_find_seconds\": %.1f, \"worst_find_seconds\": %lld}",
              static_cast<double>(total) / static_cast<double>(steps + 1), worst);
}

}  // namespace

int main() {
  const setting settings[] = {
      {20, 60, {60, 180, 600, 1200, 0}},
      {30, 60, {60, 300, 900, 1800, 0}},
      {1, 1, {1, 9, 30, 60, 0}},
      {1, 2, {2, 10, 30, 60, 0}},
  };
  std::printf("{\"settings\": [");
  for (const setting& s : settings) {
    if (&s != settings) std::printf(", ");
    print_setting(s);
  }
  std::printf("]}\n");
  return 0;
}
