/*
 * Feeds made-up sweeps to the reading and checks what comes back: the kind, the wrapped closing
 * text, the steps, the bounds and the lines left out. Small builders turn lists of times, mostly
 * counted in clock ticks, into result lines one step apart, and read_sweep takes them together
 * with a baseline. One test compares exact wording case by case, one compares the numbers, one
 * checks that the console's shared number pattern is left alone, and the last runs extreme sweeps
 * against the limit of two lines of 79 columns.
 */
#include "delaytest/reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/number_text.h"
#include "platform/platform.h"

namespace {

// A whole number of clock ticks in seconds, as every measured time is.
double ticks(int count) { return count * static_cast<double>(seconds_per_tick); }

// Lines one step apart from the first delay on, all idle.
std::vector<sweep_line> lines_of(std::int16_t step_seconds, const std::vector<double>& times) {
  // The fields not set here keep their defaults, so each line counts as idle and as served by the
  // disk until a test changes it.
  std::vector<sweep_line> lines;
  for (std::size_t index = 0; index < times.size(); ++index) {
    // The first delay is one step, not zero: with a step of 60, three times land on 60, 120 and
    // 180 seconds.
    lines.push_back(
        {static_cast<double>(step_seconds) * static_cast<double>(index + 1), times[index]});
  }
  return lines;
}

// The baseline is one tick, so a time counts as slower from six ticks on. The disk_behind flag
// keeps its default of true.
sweep minute_sweep(const std::vector<double>& times) { return {ticks(1), 60, lines_of(60, times)}; }

// Gathers the delays into one vector, so that a single comparison covers both their number and
// their order.
std::vector<double> step_delays(const sweep_reading& reading) {
  std::vector<double> delays;
  for (const power_step& step : reading.steps) delays.push_back(step.delay_seconds);
  return delays;
}

// Pins the noise limit that the whole reading rests on, from both sides. A time below the baseline
// gives a negative difference and so is not slower.
TEST(reading_test, slower_is_a_quarter_second_above_the_baseline) {
  EXPECT_FALSE(is_slower(ticks(1), ticks(1)));
  EXPECT_FALSE(is_slower(ticks(1), ticks(0)));
  EXPECT_FALSE(is_slower(ticks(1), ticks(5)));  // four ticks more: 0.22 s, noise
  EXPECT_TRUE(is_slower(ticks(1), ticks(6)));   // five ticks more: 0.27 s
  // The limit itself counts as slower. 0.25 has an exact binary form, so this comparison with zero
  // as the baseline does not hang on rounding.
  EXPECT_TRUE(is_slower(0, 0.25));
  EXPECT_FALSE(is_slower(0, 0.2499));
}

// g++ 12 at -O2 and above takes the vectors of this file's tables, built in one initialiser, for
// uninitialised or freed where they are neither (its -Wmaybe-uninitialized and -Wuse-after-free
// follow the exception paths of the initialiser wrongly); clang and g++ at -O0 see nothing.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif

// One row of the table: the sweep to read and what must come out of it.
struct reading_case {
  // Printed when a check fails, as the only sign of which row it was.
  const char* what;
  sweep run;
  reading_kind kind;
  // One element per closing line, so the place of the line break is checked as well as the words.
  std::vector<std::string> text;
};

// Compares the whole closing text literally, so a change of wording, rounding or wrapping anywhere
// on the way to it has to be matched in these rows.
TEST(reading_test, reads_the_sweep) {
  std::vector<sweep_line> left_out_for_idle =
      lines_of(60, {ticks(1), ticks(1), ticks(145), ticks(1)});
  // Indexes 1 and 3 are the delays of 2 and 4 minutes. With them left out, the line read before
  // the slow one at 3 minutes is that at 1 minute, which is why the expected text says more than 1
  // and not more than 2.
  left_out_for_idle[1].idle = false;
  left_out_for_idle[3].idle = false;
  // A step's size is taken from the level below it, not from the baseline: for 1, 7, 7, 55 and 55
  // ticks the second step is 55 less 7, 48 ticks, shown as 2.64 s. The drifting level of 54, 57
  // and 60 ticks follows no threshold because 60 is 6 ticks (0.33 s) above the level's fastest but
  // only 3 above its slowest, so it can neither join the level nor start the next. Times of 1, 7,
  // 13, 19 and 25 ticks make four rises of 6 ticks, one more than the reading accepts.
  const reading_case cases[] = {
      {"all fast",
       minute_sweep({ticks(0), ticks(1), ticks(1), ticks(0)}),
       reading_kind::no_slowdown,
       {"No delay up to 4 minutes slowed the disk: every pass took 0.00 to 0.05 s."}},
      {"one step",
       minute_sweep({ticks(1), ticks(1), ticks(145), ticks(145)}),
       reading_kind::steps,
       {"From 3 minutes of idle on, a pass took 7.91 s longer (a spin-up): the disk",
        "saves power after more than 2 and at most 3 minutes of idle."}},
      {"a step at the first delay",
       minute_sweep({ticks(54), ticks(55), ticks(54)}),
       reading_kind::steps,
       {"From 1 minute of idle on, a pass took 2.91 s longer (a spin-up): the disk saves",
        "power within 1 minute of idle. Try --step 10."}},
      {"a step at the first delay of a seconds step",
       {ticks(1), 30, lines_of(30, {ticks(6)})},
       reading_kind::steps,
       {"From 30 seconds of idle on, a pass took 0.27 s longer (heads unloaded or a",
        "low-power idle): the disk saves power within 30 seconds of idle. Try --step 5."}},
      {"two steps, head unload then spin-up",
       minute_sweep({ticks(1), ticks(7), ticks(7), ticks(55), ticks(55)}),
       reading_kind::steps,
       {"From 2 minutes of idle on, a pass took 0.33 s longer (heads unloaded or a",
        "low-power idle); from 4 minutes on, 2.64 s more (a spin-up)."}},
      {"a dip after a step",
       minute_sweep({ticks(1), ticks(55), ticks(1), ticks(55)}),
       reading_kind::no_single_threshold,
       {"The times follow no single threshold: slower at 2 and 4 minutes."}},
      {"a step the last line does not keep",
       minute_sweep({ticks(1), ticks(55), ticks(55), ticks(1)}),
       reading_kind::no_single_threshold,
       {"The times follow no single threshold: slower at 2 and 3 minutes."}},
      {"a level that drifts up by less than a step",
       minute_sweep({ticks(1), ticks(54), ticks(57), ticks(60)}),
       reading_kind::no_single_threshold,
       {"The times follow no single threshold: slower at 2, 3 and 4 minutes."}},
      {"a line between two levels",
       minute_sweep({ticks(1), ticks(10), ticks(55), ticks(12)}),
       reading_kind::no_single_threshold,
       {"The times follow no single threshold: slower at 2, 3 and 4 minutes."}},
      {"three steps",
       minute_sweep({ticks(1), ticks(7), ticks(13), ticks(60)}),
       reading_kind::steps,
       {"From 2 minutes of idle on, a pass took 0.33 s longer (heads unloaded or a",
        "low-power idle); after 1 more step, from 4 minutes on, 2.58 s more (a spin-up)."}},
      {"four steps are more than a disk has",
       minute_sweep({ticks(1), ticks(7), ticks(13), ticks(19), ticks(25)}),
       reading_kind::no_single_threshold,
       {"The times follow no single threshold: slower at 2, 3, 4 and 5 minutes."}},
      {"a step at the first delay of an hour's step",
       {ticks(1), 3600, lines_of(3600, {ticks(145)})},
       reading_kind::steps,
       {"From 60 minutes of idle on, a pass took 7.91 s longer (a spin-up): the disk",
        "saves power within 60 minutes of idle. Try --step 10."}},
      {"a single fast line",
       minute_sweep({ticks(1)}),
       reading_kind::no_slowdown,
       {"No delay up to 1 minute slowed the disk: every pass took 0.05 s."}},
      {"a single slow line",
       minute_sweep({ticks(145)}),
       reading_kind::steps,
       {"From 1 minute of idle on, a pass took 7.91 s longer (a spin-up): the disk saves",
        "power within 1 minute of idle. Try --step 10."}},
      {"lines left out for the idle check",
       {ticks(1), 60, left_out_for_idle},
       reading_kind::steps,
       {"From 3 minutes of idle on, a pass took 7.91 s longer (a spin-up): the disk",
        "saves power after more than 1 and at most 3 minutes. 2 left out (not idle)."}},
      {"one line left out: the count of lines decides the noun, the lines left out the verb",
       {ticks(1), 60, {{60, ticks(1)}, {120, ticks(1), false}}},
       reading_kind::no_slowdown,
       {"No delay up to 1 minute slowed the disk: every pass took 0.05 s. 1 of 2 lines",
        "was left out (not idle)."}},
      {"every line left out",
       {ticks(1), 60, {{60, ticks(1), false}, {120, ticks(1), true, false}}},
       reading_kind::nothing_read,
       {"No line can be used: both were left out (1 not idle, 1 not from the disk)."}},
      {"every line of three left out",
       {ticks(1), 60, {{60, ticks(1), false}, {120, ticks(1), false}, {180, ticks(1), false}}},
       reading_kind::nothing_read,
       {"No line can be used: all 3 were left out (not idle)."}},
      {"the count of lines left out is never parted from \"lines\"",
       {ticks(1), 60, {{60, ticks(1)}, {120, ticks(3)}, {180, ticks(1), false}}},
       reading_kind::no_slowdown,
       {"No delay up to 2 minutes slowed the disk: every pass took 0.05 to 0.16 s.",
        "1 of 3 lines was left out (not idle)."}},
      {"noise of one and two ticks",
       minute_sweep({ticks(2), ticks(3), ticks(0), ticks(2)}),
       reading_kind::no_slowdown,
       {"No delay up to 4 minutes slowed the disk: every pass took 0.00 to 0.16 s."}},
      {"noise of one and two ticks on a slow level",
       minute_sweep({ticks(1), ticks(54), ticks(56), ticks(55), ticks(54)}),
       reading_kind::steps,
       {"From 2 minutes of idle on, a pass took 2.94 s longer (a spin-up): the disk",
        "saves power after more than 1 and at most 2 minutes of idle."}},
      // A rise is a spin-up from 1.00 s as shown on: one shown as 0.99 s is not, one of 1.5 s is.
      {"a rise shown as 0.99 s",
       {0.05, 60, lines_of(60, {0.05, 1.044})},
       reading_kind::steps,
       {"From 2 minutes of idle on, a pass took 0.99 s longer (heads unloaded or a",
        "low-power idle): the disk saves power after more than 1 and at most 2 minutes."}},
      {"a rise shown as 1.00 s",
       {0.05, 60, lines_of(60, {0.05, 1.046})},
       reading_kind::steps,
       {"From 2 minutes of idle on, a pass took 1.00 s longer (a spin-up): the disk",
        "saves power after more than 1 and at most 2 minutes of idle."}},
      {"a rise of 1.48 s",
       minute_sweep({ticks(1), ticks(28)}),
       reading_kind::steps,
       {"From 2 minutes of idle on, a pass took 1.48 s longer (a spin-up): the disk",
        "saves power after more than 1 and at most 2 minutes of idle."}},
      {"a time shown with the % marker",
       minute_sweep({ticks(1), ticks(225)}),
       reading_kind::steps,
       {"From 2 minutes of idle on, a pass took 12.30 s longer (a spin-up): the disk",
        "saves power after more than 1 and at most 2 minutes of idle."}},
      {"fast times shown with the % marker",
       {ticks(225), 60, lines_of(60, {ticks(225), ticks(226)})},
       reading_kind::no_slowdown,
       {"No delay up to 2 minutes slowed the disk: every pass took 12.36 to 12.41 s."}},
      {"a seconds step",
       {ticks(1), 30, lines_of(30, {ticks(1), ticks(1), ticks(145)})},
       reading_kind::steps,
       {"From 90 seconds of idle on, a pass took 7.91 s longer (a spin-up): the disk",
        "saves power after more than 60 and at most 90 seconds of idle."}},
      {"a step of whole minutes",
       {ticks(1), 120, lines_of(120, {ticks(1), ticks(145)})},
       reading_kind::steps,
       {"From 4 minutes of idle on, a pass took 7.91 s longer (a spin-up): the disk",
        "saves power after more than 2 and at most 4 minutes of idle."}},
  };
  // The checks inside do not stop the test, so one run reports every row that fails.
  for (const reading_case& c : cases) {
    const sweep_reading reading = read_sweep(c.run);
    EXPECT_EQ(reading.kind, c.kind) << c.what;
    EXPECT_EQ(reading.text, c.text) << c.what;
  }
}

// Checks the fields behind the text, which other output can use without parsing sentences.
TEST(reading_test, gives_the_figures_as_numbers) {
  // The level at 2 to 4 minutes holds 7, 8 and 7 ticks, all within noise of one another; 55 ticks
  // at 5 minutes starts the second level, and 56 joins it.
  const sweep_reading two_steps =
      read_sweep(minute_sweep({ticks(1), ticks(7), ticks(8), ticks(7), ticks(55), ticks(56)}));
  // Stops the test on a wrong count, because the lines below index both steps.
  ASSERT_EQ(two_steps.steps.size(), 2u);
  EXPECT_EQ(step_delays(two_steps), (std::vector<double>{120, 300}));
  // The delay of the last line read before the step, here the one at 1 minute.
  EXPECT_EQ(two_steps.steps[0].previous_delay_seconds, 60);
  EXPECT_DOUBLE_EQ(two_steps.steps[0].size_seconds, ticks(6));  // median of 7, 8, 7 ticks
  EXPECT_FALSE(two_steps.steps[0].spin_up);
  // With two times on the level the median is their mean, 55.5 ticks; less the 7 of the level
  // below that leaves 48.5 ticks. The comparison allows for the last bits, since the two sides add
  // up in a different order.
  EXPECT_DOUBLE_EQ(two_steps.steps[1].size_seconds, ticks(55) + ticks(1) / 2 - ticks(7));
  EXPECT_TRUE(two_steps.steps[1].spin_up);
  // Slower is meant against the baseline, so the lines of both levels are listed and not just
  // those that start one.
  EXPECT_EQ(two_steps.slower_delays_seconds, (std::vector<double>{120, 180, 240, 300, 360}));
  EXPECT_DOUBLE_EQ(two_steps.fastest_seconds.value(), ticks(1));
  EXPECT_DOUBLE_EQ(two_steps.slowest_seconds.value(), ticks(56));
  EXPECT_TRUE(two_steps.left_out.empty());
  EXPECT_EQ(two_steps.bounds, (idle_bounds{60, 120}));  // the first step's

  std::vector<sweep_line> lines = lines_of(60, {ticks(1), ticks(1), ticks(1)});
  lines[0].idle = false;
  // Both reasons hold for this line. The reading tests for the disk first, so it is listed once,
  // as not from the disk.
  lines[2] = {180, ticks(1), false, false};
  const sweep_reading left_out = read_sweep({ticks(1), 60, lines});
  ASSERT_EQ(left_out.left_out.size(), 2u);
  EXPECT_EQ(left_out.left_out[0].delay_seconds, 60);
  EXPECT_EQ(left_out.left_out[0].reason, left_out_reason::not_idle);
  EXPECT_EQ(left_out.left_out[1].reason, left_out_reason::not_from_disk);
  // The first two literals join into a single line of 78 characters. The next word, "were", would
  // take it past 79, so it opens the second line.
  EXPECT_EQ(left_out.text, (std::vector<std::string>{
                               "No delay up to 2 minutes slowed the disk: every pass took 0.05 s. "
                               "2 of 3 lines",
                               "were left out (1 not idle, 1 not from the disk)."}));
  // No slowdown up to the longest delay read, the line left out after it aside; no answer where
  // the times follow no threshold or none was read.
  EXPECT_EQ(left_out.bounds, (idle_bounds{120, 120}));
  // The third line drops back from the level that the second one started, so the times give no
  // bounds.
  EXPECT_FALSE(read_sweep(minute_sweep({ticks(1), ticks(145), ticks(1)})).bounds);
  EXPECT_FALSE(read_sweep({ticks(1), 60, {{60, ticks(1), false}}}).bounds);
}

// Turning figures into text must not disturb the pattern that the screen prints its own numbers
// with, which is shared state.
TEST(reading_test, leaves_the_screens_pattern_as_it_was) {
  use_pattern("##.#");
  // A rise of 224 ticks, 12.30 s, makes the reading format a figure with two digits before the
  // point. The result is dropped, since only the pattern left behind matters here.
  read_sweep(minute_sweep({ticks(1), ticks(225)}));
  EXPECT_EQ(current_pattern.pattern, "##.#");
  EXPECT_EQ(current_pattern.pattern_position, 0u);
}

// Runs at the far ends of what a run can hold: the longest delays in seconds and in minutes,
// long times, every line slower or left out, many steps.
std::vector<sweep> far_runs() {
  std::vector<sweep> runs;
  // A step of 59 seconds gives delays that are mostly no whole minutes, 3600 gives whole minutes
  // only, and 1 gives the longest run, 86400 lines.
  for (const std::int16_t step : {std::int16_t{59}, std::int16_t{3600}, std::int16_t{1}}) {
    // The division rounds down, giving 1464, 24 and 86400 lines, so no delay goes beyond 86400
    // seconds.
    const int count = 86400 / step;
    std::vector<sweep_line> alternating;
    std::vector<sweep_line> staircase;
    std::vector<sweep_line> half_left_out;
    std::vector<sweep_line> slow_at_the_end;
    for (int index = 1; index <= count; ++index) {
      const double delay = static_cast<double>(step) * index;
      // Every second line is slow and the next falls back, so no threshold fits, and with a step
      // of 1 there are 43200 slower delays to shorten into the text.
      alternating.push_back({delay, index % 2 == 0 ? 999.99 : 0});
      // Each line is 0.3 s above the one before, more than the noise limit, so each starts a level
      // of its own, far more than three.
      staircase.push_back({delay, 0.3 * index});
      // Of every three lines one is not idle, one is not from the disk and one is read, so the
      // sentence on the lines left out has to give both reasons with large counts.
      half_left_out.push_back({delay, 0.05, index % 3 != 0, index % 3 != 1});
      // Only even lines are idle. The slow last line is read because all three line counts are
      // even; with an odd count it would be left out and the run would show no slowdown.
      slow_at_the_end.push_back({delay, index == count ? 0.9 : 0.05, index % 2 == 0});
    }
    // These delays need not be multiples of the step, which the reading uses for its wording and
    // not for finding levels.
    std::vector<sweep_line> unload_then_spin_up = {{86340, 0.05}, {86370, 0.9}, {86400, 999}};
    runs.push_back({0, step, alternating});
    runs.push_back({0, step, staircase});
    runs.push_back({0, step, half_left_out});
    runs.push_back({0, step, slow_at_the_end});
    runs.push_back({0, step, unload_then_spin_up});
    // A baseline this high makes both lines fast, so the text must hold the wide range from 0.00
    // to 999.99.
    runs.push_back({999.99, step, {{86400, 0}, {86400, 999.99}}});
    // Rises of 0.3, 0.3 and 998.4 s make three steps, the most that are accepted, all at
    // five-digit delays.
    runs.push_back({0, step, {{86310, 0}, {86340, 0.3}, {86370, 0.6}, {86400, 999}}});
  }
  return runs;
}

// Guards the limit that the choice of wording aims for: when no wording fits, the last one tried
// is returned all the same, and its extra line would show up here.
TEST(reading_test, every_reading_fits_two_lines_of_79_columns) {
  for (const sweep& run : far_runs()) {
    const sweep_reading reading = read_sweep(run);
    // Must stop the test when there is no text, because the message of the next check reads the
    // first line.
    ASSERT_FALSE(reading.text.empty());
    EXPECT_LE(reading.text.size(), 2u) << reading.text.front();
    // Counts bytes, which equal columns only as long as the text stays plain ASCII.
    for (const std::string& line : reading.text) EXPECT_LE(line.size(), 79u) << line;
  }
}

}  // namespace
