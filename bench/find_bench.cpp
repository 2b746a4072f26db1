// The total wait of a threshold search against the sweep's, from their schedules alone: the
// search runs against a drive that is slower after a given idle and never waits, the sweep
// waits step, 2 × step, ... up to the maximum delay. For a few settings it prints, as one JSON
// object, the search's wait and probe count for a few thresholds and for a drive that never
// slows, the mean and the worst over every threshold of the grid and above it, and the sweep's
// wait.
//
//   find_bench
#include <cstdio>
#include <vector>

#include "delaytest/run_length.h"

namespace {

struct setting {
  int max_delay_minutes;
  int step_seconds;
  std::vector<int> thresholds_seconds;  // slower from this idle on; 0 for a drive that never is
};

void print_setting(const setting& s) {
  std::printf("{\"max_delay_minutes\": %d, \"step_seconds\": %d, \"sweep_seconds\": %lld, ",
              s.max_delay_minutes, s.step_seconds,
              sweep_waits_seconds(s.step_seconds, s.max_delay_minutes));
  std::printf("\"thresholds\": [");
  for (std::size_t i = 0; i < s.thresholds_seconds.size(); ++i) {
    const search_waits waits =
        search_waits_for(s.step_seconds, s.max_delay_minutes, s.thresholds_seconds[i]);
    std::printf("%s{\"threshold_seconds\": %d, \"find_seconds\": %lld, \"probes\": %d}",
                i == 0 ? "" : ", ", s.thresholds_seconds[i], waits.seconds, waits.probes);
  }
  // Every threshold the grid tells apart: each step, and none up to the maximum.
  const int steps = s.max_delay_minutes * 60 / s.step_seconds;
  long long total = 0;
  for (int k = 1; k <= steps + 1; ++k) {
    total +=
        search_waits_for(s.step_seconds, s.max_delay_minutes, k <= steps ? k * s.step_seconds : 0)
            .seconds;
  }
  std::printf("], \"mean_find_seconds\": %.1f, \"worst_find_seconds\": %lld}",
              static_cast<double>(total) / static_cast<double>(steps + 1),
              longest_search_waits_seconds(s.step_seconds, s.max_delay_minutes));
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
