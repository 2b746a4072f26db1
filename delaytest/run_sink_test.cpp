/*
 * Checks the fan-out of run_sinks with two recording sinks that write to one shared list, so the
 * list shows the order between the sinks as well as within each.
 */
#include "delaytest/run_sink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/recording_sink.h"

namespace {

// Each event reaches every sink, in the order they were added, before the next event: a run
// with a JSON file beside the screen gets both in step.
TEST(run_sinks, every_sink_hears_every_event_in_order) {
  std::vector<std::string> heard;
  run_sinks sinks;
  sinks.add(std::make_unique<recording_sink>("screen", heard));
  sinks.add(std::make_unique<recording_sink>("json", heard));
  run_facts run;
  run.program = "readdelay";
  delay_result line;
  // The label brings its own leading space, which parts it from the event's word in the expected
  // texts.
  line.label = " 1 Minute Delay";
  sinks.report_run(run);
  sinks.report_baseline({});
  sinks.report_wait(line);
  sinks.report_delay(line);
  sinks.report_wait(line);
  sinks.report_probe(line);
  sinks.report_reading({});
  sinks.report_search_outcome({});
  // 143 is 128 + 15, the shell's status for an end by signal 15.
  sinks.report_end({end_kind::signal, 15, 0, 0, 143, {}});
  const std::vector<std::string> events = {"run readdelay",
                                           "baseline",
                                           "wait 1 Minute Delay",
                                           "delay 1 Minute Delay",
                                           "wait 1 Minute Delay",
                                           "probe 1 Minute Delay",
                                           "reading",
                                           "search outcome",
                                           "end 143"};
  // Nine events make 18 entries, screen before json for each; telling one sink everything first
  // would fail here.
  std::vector<std::string> expected;
  for (const std::string& event : events) {
    expected.push_back("screen " + event);
    expected.push_back("json " + event);
  }
  EXPECT_EQ(heard, expected);
}

}  // namespace
