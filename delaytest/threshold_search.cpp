#include "delaytest/threshold_search.h"

#include <algorithm>
#include <cassert>
#include <tuple>
#include <utility>

#include "delaytest/closing_words.h"
#include "delaytest/minutes.h"
#include "delaytest/reading.h"

namespace {

// The bounds on the grid of the step: the threshold is more than lower_step and at most
// upper_step steps of idle. A fast pass after 37 s with a step of 10 s says more than 3 steps; a
// slow one after 37 s, at most 4. steps + 1 stands for "no slower pass yet".
int lower_step(const threshold_search& search) {
  return search.fast_idle_seconds / search.step_seconds;
}
int upper_step(const threshold_search& search) {
  return (search.slow_idle_seconds + search.step_seconds - 1) / search.step_seconds;
}
bool slowdown_seen(const threshold_search& search) { return upper_step(search) <= search.steps; }
bool bounds_adjacent(const threshold_search& search) {
  return upper_step(search) - lower_step(search) <= 1;
}

// What a probe may change: a probe that changes none of it told the search nothing.
auto search_marks(const threshold_search& search) {
  return std::tuple(lower_step(search), upper_step(search), search.lower_confirmed,
                    search.upper_confirmed);
}

void record_pass(threshold_search& search, const probe_result& result) {
  // Only once the bounds are one step apart does a pass confirm one: before, every probe lies
  // strictly between them.
  const bool confirming = bounds_adjacent(search) && slowdown_seen(search);
  if (is_slower(search.baseline_seconds, result.pass_seconds)) {
    search.slow_idle_seconds = std::min(search.slow_idle_seconds, result.idle_seconds);
    search.slow_probes.push_back(result);
    search.upper_confirmed = search.upper_confirmed || confirming;
  } else {
    search.fast_idle_seconds = std::max(search.fast_idle_seconds, result.idle_seconds);
    search.lower_confirmed =
        search.lower_confirmed ||
        (confirming && result.idle_seconds >= lower_step(search) * search.step_seconds);
  }
}

// The median time of the slower passes after no more idle than the upper bound, less the
// baseline; none where no pass was.
std::optional<double> wake_cost_at_upper_bound(const threshold_search& search) {
  std::vector<double> values;
  for (const probe_result& probe : search.slow_probes) {
    if (probe.idle_seconds <= upper_step(search) * search.step_seconds) {
      values.push_back(probe.pass_seconds);
    }
  }
  if (values.empty()) return std::nullopt;
  return median(std::move(values)) - search.baseline_seconds;
}

// The wake-up cost with two decimals and what it is. A slower pass is never quicker than the
// baseline, so the cost is taken as at least 0.
std::string wake_cost_clause(double cost_seconds) {
  const double cost = std::max(cost_seconds, 0.0);
  return "waking it costs " + seconds_figure(cost) + " s (" + wake_kind(is_spin_up(cost)) + ").";
}

std::vector<std::string> threshold_lines(const search_outcome& outcome) {
  const int step = outcome.step_seconds;
  std::vector<std::string> clauses = {
      capitalised(saves_power_words(outcome.lower_seconds, outcome.upper_seconds, step, true,
                                    outcome.disk_behind)) +
          ";",
      wake_cost_clause(*outcome.wake_cost_seconds)};  // a threshold found has a slower pass
  const std::string advice =
      first_step_advice(outcome.lower_seconds, outcome.upper_seconds, step).compact;
  if (!advice.empty()) clauses.push_back(advice);
  return wrapped(clauses);
}

std::vector<std::string> contradiction_lines(const search_outcome& outcome) {
  const std::string fast = idle_words(outcome.lower_seconds, outcome.step_seconds);
  const std::string slow = idle_words(outcome.upper_seconds, outcome.step_seconds);
  const std::string evidence =
      outcome.lower_seconds == outcome.upper_seconds
          ? "Of two passes after " + slow + " of idle one was slower and one was not:"
          : "A pass was slower after " + slow + " of idle but not after " + fast + ":";
  return wrapped({evidence, measured_subject(outcome.disk_behind) +
                                " follows no single threshold; run the sweep (without --find)."});
}

}  // namespace

threshold_search start_threshold_search(int step_seconds, int max_delay_minutes,
                                        double baseline_seconds) {
  assert(step_seconds >= 1);
  threshold_search search;
  search.step_seconds = step_seconds;
  search.steps = std::max(max_delay_minutes, 0) * seconds_per_minute / step_seconds;
  search.baseline_seconds = baseline_seconds;
  search.slow_idle_seconds = (search.steps + 1) * step_seconds;
  return search;
}

// Bisection from the middle. Every probe costs its delay whatever it shows, and the threshold
// may lie at any step or above the maximum. The middle first gives the least total wait over
// all of those, on average and at worst: for 30 steps of a minute, 106 minutes on average and
// 183 at worst with the confirmations, against 130 and 209 with the maximum first (which only
// wins on a disk that never slows); no other choice of probes has a lower average.
std::optional<int> next_probe(const threshold_search& search) {
  if (search.stopped) return std::nullopt;
  if (!bounds_adjacent(search)) {
    return (lower_step(search) + upper_step(search)) / 2 * search.step_seconds;
  }
  if (!slowdown_seen(search)) return std::nullopt;
  // The lower bound 0 is the baseline pass, fast by definition: it needs no probe.
  if (lower_step(search) > 0 && !search.lower_confirmed) {
    return lower_step(search) * search.step_seconds;
  }
  if (!search.upper_confirmed) return upper_step(search) * search.step_seconds;
  return std::nullopt;
}

void record_probe(threshold_search& search, const probe_result& result) {
  assert(next_probe(search) == result.delay_seconds);
  assert(result.idle_seconds >= 0);
  const auto before = search_marks(search);
  // A pass that did not reach the disk says nothing of it.
  if (result.from_disk) record_pass(search, result);
  if (search.fast_idle_seconds >= search.slow_idle_seconds) {
    search.stopped = search_end::contradiction;
    return;
  }
  // Such a probe is asked again, by the same bounds; a second in a row ends the search.
  search.fruitless_in_a_row = search_marks(search) == before ? search.fruitless_in_a_row + 1 : 0;
  if (search.fruitless_in_a_row == 2) {
    search.stopped = result.from_disk ? search_end::never_idle : search_end::not_from_disk;
  }
}

search_outcome search_outcome_of(const threshold_search& search) {
  assert(!next_probe(search));
  search_outcome outcome{
      search_end::threshold_found, search.step_seconds, lower_step(search) * search.step_seconds,
      upper_step(search) * search.step_seconds, wake_cost_at_upper_bound(search)};
  // With no slower pass the upper bound is the longest delay, as far as the search looked,
  // never the grid's mark for "none yet".
  if (!slowdown_seen(search)) outcome.upper_seconds = search.steps * search.step_seconds;
  if (search.stopped) {
    outcome.end = *search.stopped;
  } else if (!slowdown_seen(search)) {
    outcome.end = search_end::no_slowdown;
  }
  if (outcome.end == search_end::contradiction) {
    outcome.lower_seconds = search.fast_idle_seconds;
    outcome.upper_seconds = search.slow_idle_seconds;
  }
  return outcome;
}

std::vector<std::string> closing_lines(const search_outcome& outcome) {
  switch (outcome.end) {
    case search_end::threshold_found:
      return threshold_lines(outcome);
    case search_end::no_slowdown:
      return {no_slowdown_words(outcome.upper_seconds, outcome.step_seconds, outcome.disk_behind) +
              "."};
    case search_end::contradiction:
      return contradiction_lines(outcome);
    case search_end::not_from_disk:
      return {"The search stopped: two passes in a row did not reach the disk."};
    case search_end::never_idle:
      return {"The search stopped: twice in a row the disk was not left idle long enough."};
  }
  return {};
}
