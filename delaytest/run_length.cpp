#include "delaytest/run_length.h"

#include <algorithm>
#include <cassert>
#include <optional>

#include "delaytest/minutes.h"
#include "delaytest/threshold_search.h"

namespace {

// Pass times that the search tells apart whatever its margin: a wake-up of a second.
constexpr double baseline_seconds = 0.05;
constexpr double wake_cost_seconds = 1.0;

// The delays of the run, as the sweep and the search count them: the multiples of the step up
// to the maximum delay.
int steps_up_to(int step_seconds, int max_delay_minutes) {
  assert(step_seconds >= 1);
  return std::max(max_delay_minutes, 0) * seconds_per_minute / step_seconds;
}

}  // namespace

long long sweep_waits_seconds(int step_seconds, int max_delay_minutes) {
  const long long steps = steps_up_to(step_seconds, max_delay_minutes);
  return step_seconds * steps * (steps + 1) / 2;
}

search_waits search_waits_for(int step_seconds, int max_delay_minutes, int threshold_seconds) {
  threshold_search search =
      start_threshold_search(step_seconds, max_delay_minutes, baseline_seconds);
  search_waits waits;
  while (const std::optional<int> delay = next_probe(search)) {
    const bool slower = threshold_seconds > 0 && *delay >= threshold_seconds;
    record_probe(search,
                 {*delay, *delay, true, baseline_seconds + (slower ? wake_cost_seconds : 0)});
    waits.seconds += *delay;
    ++waits.probes;
  }
  return waits;
}

long long longest_search_waits_seconds(int step_seconds, int max_delay_minutes) {
  const int steps = steps_up_to(step_seconds, max_delay_minutes);
  long long longest = search_waits_for(step_seconds, max_delay_minutes, 0).seconds;
  for (int step = 1; step <= steps; ++step) {
    longest = std::max(
        longest, search_waits_for(step_seconds, max_delay_minutes, step * step_seconds).seconds);
  }
  return longest;
}
