/*
 * Drives the search with scripted pass times, so the tests need neither a disk nor any waiting.
 * Tables of cases go through expect_searches, which runs each against a fake drive and compares
 * the exact sequence of delays asked as well as the outcome. Two tests feed results straight into
 * record_probe, where the pass times themselves matter, and the last two give hand-made outcomes
 * to closing_lines. The order of calls is the one real use needs: start, then next_probe and
 * record_probe in turn until no delay is left, then the outcome.
 */
#include "delaytest/threshold_search.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Together with the wake cost this puts a slower pass at 0.50 s and a fast one at 0.06 s, well to
// either side of the quarter second above the baseline that separates them.
constexpr double baseline = 0.05;
constexpr double wake_cost = 0.45;
// Far more probes than any search of these tables needs: a search that loops is stopped here.
constexpr std::size_t most_probes = 100;

// A drive whose passes are slower after threshold_seconds of idle or more. Its probes are
// numbered from 0 in the order asked.
struct fake_drive {
  // Compared with the true idle, not with the delay asked, so a disturbed wait can make a fast
  // pass out of a long delay.
  int threshold_seconds;
  // Keys count every probe asked, repeats included: with {1, 37} the second probe is left 37 s of
  // idle, and its repeat is probe 2, undisturbed unless it has its own entry.
  std::map<int, int> disturbed{};     // probe -> the true idle its disturbed wait left
  std::set<int> against_threshold{};  // probes whose pass goes the other way
  std::set<int> not_from_disk{};      // probes whose pass did not reach the disk
};

// The delays in the order asked, repeats and confirmations among them, so that a case can pin the
// path of the search and not just its answer.
struct search_run {
  std::vector<int> probes;
  search_outcome outcome{};
};

// Plays the drive's part until the search asks for nothing more. The size of run.probes before the
// push is the number of the current probe, which the drive's tables are keyed by.
search_run run_search(const fake_drive& drive, int step_seconds, int max_delay_minutes) {
  threshold_search search = start_threshold_search(step_seconds, max_delay_minutes, baseline);
  search_run run;
  // The condition tests whether there is a delay, not whether the delay is nonzero.
  while (const std::optional<int> delay = next_probe(search)) {
    // Leaves with the search still asking, so that the check after the loop fails and reports it
    // instead of the test hanging.
    if (run.probes.size() == most_probes) break;
    const int probe = static_cast<int>(run.probes.size());
    run.probes.push_back(*delay);
    const auto disturbed = drive.disturbed.find(probe);
    const int idle = disturbed == drive.disturbed.end() ? *delay : disturbed->second;
    // The inequality of two booleans flips the pass for the listed probes: with a threshold of 9
    // s, an idle of 30 s gives slower, but fast where the probe is listed; an idle of 0 s gives
    // fast, but slower where it is listed.
    const bool slower =
        (idle >= drive.threshold_seconds) != drive.against_threshold.contains(probe);
    record_probe(search, {*delay, idle, !drive.not_from_disk.contains(probe),
                          baseline + (slower ? wake_cost : 0.01)});
  }
  EXPECT_FALSE(next_probe(search)) << "more than " << most_probes << " probes";
  run.outcome = search_outcome_of(search);
  return run;
}

// The members are filled by position in the tables. The step and the bounds are in seconds, while
// the maximum delay is in minutes: a step of 120 with a maximum of 5 gives the delays 120 and 240.
struct search_case {
  const char* why;
  fake_drive drive;
  int step_seconds;
  int max_delay_minutes;
  search_end end;
  int lower_seconds;
  int upper_seconds;
  std::vector<int> probes;
};

// Uses EXPECT throughout, so one failing case doesn't hide the others; the text in why tells which
// one failed.
void expect_searches(const std::vector<search_case>& cases) {
  for (const search_case& c : cases) {
    const search_run run = run_search(c.drive, c.step_seconds, c.max_delay_minutes);
    EXPECT_EQ(run.probes, c.probes) << c.why;
    EXPECT_EQ(run.outcome.end, c.end) << c.why;
    EXPECT_EQ(run.outcome.lower_seconds, c.lower_seconds) << c.why;
    EXPECT_EQ(run.outcome.upper_seconds, c.upper_seconds) << c.why;
    EXPECT_EQ(run.outcome.step_seconds, c.step_seconds) << c.why;
    // The cost is checked for these two ends alone. The other ends may or may not have met a
    // slower pass before they stopped.
    if (c.end == search_end::threshold_found) {
      // A missing cost becomes -1, far outside the tolerance, so it fails the check without an
      // empty optional being read.
      EXPECT_NEAR(run.outcome.wake_cost_seconds.value_or(-1), wake_cost, 1e-9) << c.why;
    } else if (c.end == search_end::no_slowdown) {
      EXPECT_FALSE(run.outcome.wake_cost_seconds.has_value()) << c.why;  // nothing was slower
    }
  }
}

// The search halves in whole steps, rounding down, between a fast bound of 0 and a slow bound one
// step above the longest delay. With 60 steps of 1 s the first probe is (0 + 61) / 2 = 30; slower
// there gives 15, then 7; fast at 7 gives (7 + 15) / 2 = 11, then 9 and 8. Starting at 61 rather
// than 60 is what lets the longest delay itself be probed. The last entries of a list are the
// confirmations, lower bound first.
TEST(threshold_search_test, bisects_to_the_threshold_and_confirms_both_bounds) {
  expect_searches({
      {"heads unloaded after 9 s: the middle first, then both bounds again",
       {9},
       1,
       1,
       search_end::threshold_found,
       8,
       9,
       {30, 15, 7, 11, 9, 8, 8, 9}},
      {"slower from the first step: the lower bound is the baseline and needs no probe",
       {1},
       1,
       1,
       search_end::threshold_found,
       0,
       1,
       {30, 15, 7, 3, 1, 1}},
      {"the first step of 2 s", {1}, 2, 1, search_end::threshold_found, 0, 2, {30, 14, 6, 2, 2}},
      {"slower only at the maximum delay",
       {60},
       1,
       1,
       search_end::threshold_found,
       59,
       60,
       {30, 45, 53, 57, 59, 60, 59, 60}},
      {"above the maximum: the longest delay was fast, nothing to confirm",
       {61},
       1,
       1,
       search_end::no_slowdown,
       60,
       60,
       {30, 45, 53, 57, 59, 60}},
      {"a spin-down after 181 s in minute steps: between 3 and 4 minutes",
       {181},
       60,
       20,
       search_end::threshold_found,
       180,
       240,
       {600, 300, 120, 180, 240, 180, 240}},
      {"in the middle of 30 minutes",
       {900},
       60,
       30,
       search_end::threshold_found,
       840,
       900,
       {900, 420, 660, 780, 840, 840, 900}},
      {"steps of 2 minutes up to 5: the longest delay is 4 minutes",
       {1000},
       120,
       5,
       search_end::no_slowdown,
       240,
       240,
       {120, 240}},
      {"no delay within the maximum: nothing to probe",
       {1},
       120,
       1,
       search_end::no_slowdown,
       0,
       0,
       {}},
  });
}

// A probe whose wait was disturbed is asked again, whether its pass came out fast or slower: a
// slower one may have queued behind the intruder's spin-up, a fast one met a disk just woken.
TEST(threshold_search_test, a_disturbed_probe_is_asked_again_whatever_its_pass_showed) {
  // A disturbed probe shows up as the same delay twice in the list. In the confirmation cases
  // probes 0 to 5 are the bisection, so probe 6 confirms 8 s and probe 7 confirms 9 s; cutting
  // probe 6 short shifts the upper confirmation to probe 8. Where both stop reasons hold at once,
  // never_idle wins over not_from_disk.
  expect_searches({
      {"fast after a true idle of 37 s",
       {40, {{1, 37}}},
       1,
       1,
       search_end::threshold_found,
       39,
       40,
       {30, 45, 45, 37, 41, 39, 40, 39, 40}},
      {"slower after a true idle of 0 s, in flight at the end: no contradiction",
       {12, {{0, 0}}, {0}},
       1,
       1,
       search_end::threshold_found,
       11,
       12,
       {30, 30, 15, 7, 11, 13, 12, 11, 12}},
      {"slower after a true idle of 5 s, below a fast one of 7 s: no contradiction",
       {9, {{3, 5}}, {3}},
       1,
       1,
       search_end::threshold_found,
       8,
       9,
       {30, 15, 7, 11, 11, 9, 8, 8, 9}},
      {"fast after 150 s in minute steps",
       {400, {{1, 150}}},
       60,
       20,
       search_end::threshold_found,
       360,
       420,
       {600, 300, 300, 420, 360, 360, 420}},
      {"a confirmation of the lower bound cut short is asked again",
       {9, {{6, 3}}},
       1,
       1,
       search_end::threshold_found,
       8,
       9,
       {30, 15, 7, 11, 9, 8, 8, 8, 9}},
      {"a confirmation of the upper bound cut short is asked again",
       {9, {{7, 3}}},
       1,
       1,
       search_end::threshold_found,
       8,
       9,
       {30, 15, 7, 11, 9, 8, 8, 9, 9}},
      {"twice in a row disturbed: the search stops",
       {9, {{0, 0}, {1, 0}}},
       1,
       1,
       search_end::never_idle,
       0,
       60,
       {30, 30}},
      {"twice in a row disturbed, one of them slower",
       {9, {{0, 29}, {1, 0}}, {1}},
       1,
       1,
       search_end::never_idle,
       0,
       60,
       {30, 30}},
      {"twice in a row disturbed and not from the disk",
       {9, {{0, 0}, {1, 0}}, {}, {0, 1}},
       1,
       1,
       search_end::never_idle,
       0,
       60,
       {30, 30}},
      {"stopped before a slower pass, steps of 2 minutes up to 5: bounded by the longest delay",
       {1000, {{0, 0}, {1, 0}}},
       120,
       5,
       search_end::never_idle,
       0,
       240,
       {120, 120}},
  });
}

// The contradicting pass moves its bound like any other, so the bounds meet: a fast confirmation
// at 9 s lifts the lower bound from 8 to 9, where the upper one already is. In the last case one
// wrong slower pass at 30 s steers the bisection to 29 and 30, and the confirmation of 30 exposes
// it.
TEST(threshold_search_test, never_answers_where_the_probes_disagree) {
  expect_searches({
      {"the confirmation of the upper bound is fast",
       {9, {}, {7}},
       1,
       1,
       search_end::contradiction,
       9,
       9,
       {30, 15, 7, 11, 9, 8, 8, 9}},
      {"the confirmation of the lower bound is slower",
       {9, {}, {6}},
       1,
       1,
       search_end::contradiction,
       8,
       8,
       {30, 15, 7, 11, 9, 8, 8}},
      {"a lone slower probe that the search would have taken for the threshold",
       {40, {}, {0}},
       1,
       1,
       search_end::contradiction,
       30,
       30,
       {30, 15, 22, 26, 28, 29, 29, 30}},
  });
}

// The count is of probes in a row: a probe that did reach the disk, between two that did not,
// starts it afresh. A stopped search keeps the bounds it had, 0 and 60 before any useful probe, 8
// and 9 during the confirmations.
TEST(threshold_search_test, a_probe_not_from_the_disk_is_repeated_once_then_the_search_stops) {
  expect_searches({
      {"repeated once, then the search goes on",
       {9, {}, {}, {0}},
       1,
       1,
       search_end::threshold_found,
       8,
       9,
       {30, 30, 15, 7, 11, 9, 8, 8, 9}},
      {"two not in a row: each is repeated",
       {9, {}, {}, {0, 2}},
       1,
       1,
       search_end::threshold_found,
       8,
       9,
       {30, 30, 15, 15, 7, 11, 9, 8, 8, 9}},
      {"a probe and its repeat",
       {9, {}, {}, {0, 1}},
       1,
       1,
       search_end::not_from_disk,
       0,
       60,
       {30, 30}},
      {"a confirmation and its repeat",
       {9, {}, {}, {7, 8}},
       1,
       1,
       search_end::not_from_disk,
       8,
       9,
       {30, 15, 7, 11, 9, 8, 8, 9, 9}},
  });
}

// The limit itself counts as slower. A baseline of 1.0 makes 1.25 exact in binary, so the
// comparison at the limit doesn't hang on rounding.
TEST(threshold_search_test, a_pass_is_slower_from_a_quarter_second_above_the_searchs_baseline) {
  threshold_search search = start_threshold_search(1, 1, 1.0);
  record_probe(search, {30, 30, true, 1.24});
  // Stops the test on a mismatch, since the next result is for a delay of 45 s and would mean
  // nothing to a search that asked for another.
  ASSERT_EQ(next_probe(search), 45);  // fast: the lower bound moved up
  record_probe(search, {45, 45, true, 1.25});
  EXPECT_EQ(next_probe(search), 37);  // slower: the upper bound moved down
}

// Two passes were slower at the bound of 60 s, 0.45 and 0.55; their median 0.50 less the baseline
// 0.05 is 0.45. With the two passes of 8.05 s counted in, the median would be 4.30.
TEST(threshold_search_test, wake_cost_is_the_median_slower_pass_at_the_upper_bound) {
  // Heads unloaded within a minute, a spin-down by 2 minutes: the cost of the level found is
  // the heads'; the two longer probes' spin-ups stay out of it.
  threshold_search search = start_threshold_search(60, 8, baseline);
  // The delays must be the ones the search would ask for, as the loop doesn't check them: 8 steps
  // give 4, 2 and 1 minutes, then 1 minute again to confirm the upper bound. The lower bound, 0,
  // needs no probe.
  const probe_result results[] = {
      {240, 240, true, 8.05},
      {120, 120, true, 8.05},
      {60, 60, true, 0.45},
      {60, 60, true, 0.55},
  };
  for (const probe_result& result : results) record_probe(search, result);
  // The outcome may be taken from a finished search only.
  ASSERT_FALSE(next_probe(search));
  const search_outcome outcome = search_outcome_of(search);
  EXPECT_EQ(outcome.end, search_end::threshold_found);
  EXPECT_EQ(outcome.upper_seconds, 60);
  EXPECT_NEAR(outcome.wake_cost_seconds.value_or(-1), 0.45, 1e-9);
}

struct lines_case {
  search_outcome outcome;
  std::vector<std::string> lines;
};

// The unit follows the step: 60 s is written as 1 minute for a step of 60 but as 60 seconds for a
// step of 2. The advice to try a smaller step appears when the lower bound is 0 and the step is
// more than 1 s.
TEST(threshold_search_test, closing_lines) {
  using enum search_end;
  // Each outcome is given as end, step, lower, upper and cost. The 0 in the cases without a slower
  // pass is a cost that is present, and the expected lines leave it out.
  const lines_case cases[] = {
      {{threshold_found, 1, 8, 9, 0.45},
       {"The disk saves power after more than 8 and at most 9 seconds of idle;",
        "waking it costs 0.45 s (heads unloaded or a low-power idle)."}},
      {{threshold_found, 60, 120, 180, 7.9},
       {"The disk saves power after more than 2 and at most 3 minutes of idle;",
        "waking it costs 7.90 s (a spin-up)."}},
      // Within the first step: a shorter one would tell when, where there is one.
      {{threshold_found, 60, 0, 60, 8},
       {"The disk saves power within 1 minute of idle;",
        "waking it costs 8.00 s (a spin-up). Try --step 10."}},
      {{threshold_found, 2, 0, 2, 0.45},
       {"The disk saves power within 2 seconds of idle;",
        "waking it costs 0.45 s (heads unloaded or a low-power idle). Try --step 1."}},
      {{threshold_found, 1, 0, 1, 0.3},
       {"The disk saves power within 1 second of idle;",
        "waking it costs 0.30 s (heads unloaded or a low-power idle)."}},
      // The kind follows the cost as shown: 0.996 shows as 1.00.
      {{threshold_found, 2, 4, 6, 0.996},
       {"The disk saves power after more than 4 and at most 6 seconds of idle;",
        "waking it costs 1.00 s (a spin-up)."}},
      {{threshold_found, 2, 4, 6, 0.994},
       {"The disk saves power after more than 4 and at most 6 seconds of idle;",
        "waking it costs 0.99 s (heads unloaded or a low-power idle)."}},
      // A step of 90 s is no whole number of minutes.
      {{threshold_found, 90, 90, 180, 12.5},
       {"The disk saves power after more than 90 and at most 180 seconds of idle;",
        "waking it costs 12.50 s (a spin-up)."}},
      {{no_slowdown, 60, 60, 60, 0}, {"No delay up to 1 minute slowed the disk."}},
      {{no_slowdown, 2, 60, 60, 0}, {"No delay up to 60 seconds slowed the disk."}},
      {{no_slowdown, 120, 240, 240, 0}, {"No delay up to 4 minutes slowed the disk."}},
      {{contradiction, 1, 7, 5, 0.45},
       {"A pass was slower after 5 seconds of idle but not after 7 seconds:",
        "the disk follows no single threshold; run the sweep (without --find)."}},
      // A true idle of 150 s in minute steps is written in seconds.
      {{contradiction, 60, 420, 150, 8},
       {"A pass was slower after 150 seconds of idle but not after 7 minutes:",
        "the disk follows no single threshold; run the sweep (without --find)."}},
      {{contradiction, 1, 9, 9, 0.45},
       {"Of two passes after 9 seconds of idle one was slower and one was not:",
        "the disk follows no single threshold; run the sweep (without --find)."}},
      {{not_from_disk, 1, 0, 60, 0},
       {"The search stopped: two passes in a row did not reach the disk."}},
      {{never_idle, 1, 0, 60, 0},
       {"The search stopped: twice in a row the disk was not left idle long enough."}},
  };
  for (const lines_case& c : cases) {
    EXPECT_EQ(closing_lines(c.outcome), c.lines) << c.lines.front();
  }
}

// Covers bounds that need five digits in seconds as well as whole minutes, the advice after a
// large step, and the separate wording for two passes after the same idle. The length in bytes
// equals the columns as long as the lines are plain ASCII.
TEST(threshold_search_test, closing_lines_fit_two_rows_of_79_columns_at_the_widest_figures) {
  using enum search_end;
  // Delays stop at a day: 86400 s, 1440 minutes.
  const search_outcome widest[] = {
      {threshold_found, 1, 86399, 86400, 999.99}, {threshold_found, 60, 86340, 86400, 999.99},
      {threshold_found, 3599, 0, 3599, 999.99},   {contradiction, 1, 86400, 86399, 0},
      {contradiction, 60, 86400, 86340, 0},       {contradiction, 60, 86399, 86399, 0},
      {no_slowdown, 1, 86400, 86400, 0},
  };
  for (const search_outcome& outcome : widest) {
    const std::vector<std::string> lines = closing_lines(outcome);
    EXPECT_LE(lines.size(), 2u) << lines.front();
    for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
  }
}

}  // namespace
