// A whole --find run on the in-memory platform, against a fake disk that is slower after more
// than 7 s of idle: the probes the search asks for, each a result line as the sweep's, then
// the closing lines, on the screen, in the plain log and as JSON Lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "delaytest/driver.h"
#include "testing/json_objects.h"
#include "testing/program_fixture.h"

namespace {

using json = nlohmann::json;

// A wait of 7 s is 127 ticks, one of 8 s 146.
constexpr std::uint64_t fast_up_to_ticks = 127;
// The fake disk's wake-up: 8 ticks, 0.44 s.
constexpr std::uint32_t wake_ticks = 8;

struct find_run_test : program_fixture {
  run_settings settings;
  bool disk_slows = true;
  // SMART polls of another process, which the counters leave out and the trace sees.
  std::vector<std::uint64_t> other_request_ticks;
  std::uint64_t last_use_tick = 0;  // the disk's last request, in ticks slept

  find_run_test() {
    settings.record_count = 10;
    settings.max_delay = 1;
    settings.step_seconds = 1;
    settings.find_threshold = true;
    os.count_disk_requests(0);
    os.trace_started_state = trace_state::on;
  }

  // Every pass opens the test file: there the disk wakes up when it was idle too long.
  program_exit run() {
    os.on_tick = [this](std::uint64_t ticks) {
      if (std::count(other_request_ticks.begin(), other_request_ticks.end(), ticks) == 0) return;
      os.trace_request({"smartd", 812}, request_kind::pass_through, 0);
      last_use_tick = ticks;
    };
    os.on_request = [this](const file_request& request) {
      if (request.kind != file_request_kind::open_file_for) return;
      if (disk_slows && os.ticks_slept - last_use_tick > fast_up_to_ticks) {
        os.start_tick += wake_ticks;
      }
      last_use_tick = os.ticks_slept;
    };
    return run_to_end([this] { run_delay_test<delay_variant::read>(settings); });
  }

  std::vector<json> objects() const { return json_objects(os.standard_output); }
};

std::string line_of(int delay, bool slower, const std::string& note = "") {
  // Built piece by piece: a literal joined to a string trips g++ 12's false -Wrestrict at -O3.
  std::string label = " ";
  label += std::to_string(delay);
  label += " Second Delay";
  label.resize(28, ' ');
  return label + (slower ? "0.44" : "0.00") + " Seconds to Read File" + note;
}

std::string padded(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

const std::vector<std::string> found_7_to_8 = {
    "The disk saves power after more than 7 and at most 8 seconds of idle;",
    "waking it costs 0.44 s (heads unloaded or a low-power idle)."};

// Each case: the probes' lines in the order probed, then the closing lines.
TEST_F(find_run_test, the_probes_are_result_lines_and_the_answer_closes_the_run) {
  struct row_case {
    const char* what;
    bool disk_slows;
    std::vector<std::uint64_t> other_request_ticks;
    bool reaches_disk;
    std::vector<std::string> probe_lines;
    std::vector<std::string> closing;
  };
  const row_case cases[] = {
      {"bisection, then each bound confirmed",
       true,
       {},
       true,
       {line_of(30, true), line_of(15, true), line_of(7, false), line_of(11, true),
        line_of(9, true), line_of(8, true), line_of(7, false), line_of(8, true)},
       found_7_to_8},
      // The first wait is disturbed at tick 100 of its 546, leaving 446 ticks or 24.497 s of
      // idle: its slower pass tells nothing of the disk, and the probe is asked again.
      {"a disturbed probe asked again",
       true,
       {100},
       true,
       {line_of(30, true, " (idle only 24 s: smartd)"), line_of(30, true), line_of(15, true),
        line_of(7, false), line_of(11, true), line_of(9, true), line_of(8, true), line_of(7, false),
        line_of(8, true)},
       {found_7_to_8[0], found_7_to_8[1],
        "Requests during the waits: a pass-through command by smartd."}},
      {"a disk that never slows",
       false,
       {},
       true,
       {line_of(30, false), line_of(45, false), line_of(53, false), line_of(57, false),
        line_of(59, false), line_of(60, false)},
       {"No delay up to 60 seconds slowed the disk."}},
      {"passes that never reach the disk: the probe repeated once",
       true,
       {},
       false,
       {line_of(30, true, " (not from the disk)"), line_of(30, true, " (not from the disk)")},
       {"The search stopped: two passes in a row did not reach the disk."}},
  };
  for (const row_case& c : cases) {
    os = memory_platform{};
    os.count_disk_requests(0);
    os.trace_started_state = trace_state::on;
    os.file_requests_reach_disks = c.reaches_disk;
    start_program();
    disk_slows = c.disk_slows;
    other_request_ticks = c.other_request_ticks;
    last_use_tick = 0;
    EXPECT_EQ(run().status, exit_success) << c.what;

    std::vector<std::string> expected = {"Reading 10 records. Maximum delay of 1 minutes.", ""};
    expected.insert(expected.end(), c.probe_lines.begin(), c.probe_lines.end());
    expected.push_back("");
    expected.insert(expected.end(), c.closing.begin(), c.closing.end());
    const std::vector<std::string> logged = logged_lines(os);
    ASSERT_GE(logged.size(), expected.size()) << c.what;
    EXPECT_EQ(
        std::vector<std::string>(logged.end() - static_cast<long>(expected.size()), logged.end()),
        expected)
        << c.what;
    // On the screen below the summary, the closing lines bright white on black, who used the
    // disk in the notes' yellow.
    for (std::size_t index = 0; index < expected.size(); ++index) {
      const int row = 4 + static_cast<int>(index);
      EXPECT_EQ(os.shown_row_text(row), padded(expected[index])) << c.what << " row " << row;
    }
    const int first_closing = 6 + static_cast<int>(c.probe_lines.size()) + 1;
    for (std::size_t line = 0; line < c.closing.size(); ++line) {
      const int row = first_closing + static_cast<int>(line);
      const bool users = c.closing[line].starts_with("Requests");
      EXPECT_EQ(os.shown(row, 1).attribute, users ? 0x0E : 0x0F) << c.what << " row " << row;
    }
    EXPECT_EQ(os.shown(first_closing - 2, 1).attribute, 0x07) << c.what;  // the last probe
  }
}

TEST_F(find_run_test, as_json_each_probe_is_a_delay_object_and_the_answer_a_reading) {
  settings.json_lines = true;
  EXPECT_EQ(run().status, exit_success);
  const std::vector<json> lines = objects();
  ASSERT_EQ(lines.size(), 12u);  // run, baseline, 8 probes, reading, end
  EXPECT_EQ(lines[0].at("type"), "run");
  EXPECT_EQ(lines[1].at("type"), "baseline");
  std::vector<int> delays;
  for (std::size_t index = 2; index < 10; ++index) {
    EXPECT_EQ(lines[index].at("type"), "delay");
    EXPECT_EQ(lines[index].at("probe"), true);
    delays.push_back(lines[index].at("delay_seconds"));
  }
  EXPECT_EQ(delays, (std::vector<int>{30, 15, 7, 11, 9, 8, 7, 8}));
  EXPECT_EQ(lines[2].at("label"), "30 Second Delay");
  EXPECT_EQ(lines[2].at("time"), "0.44");
  EXPECT_EQ(lines[4].at("time"), "0.00");
  // The wake-up's 8 ticks, from clock readings kept in single precision.
  json reading = lines[10];
  EXPECT_NEAR(reading.at("wake_cost_seconds").get<double>(), 8 * 65536.0 / 1193180, 1e-5);
  reading.erase("wake_cost_seconds");
  EXPECT_EQ(reading,
            json::parse(R"({"type":"reading","run_id":"00000000-0000-4000-8000-000000000001",
                        "mode":"find","kind":"threshold_found",
                        "lower_seconds":7,"upper_seconds":8,"spin_up":false,
                        "text":["The disk saves power after more than 7 and at most 8 seconds of idle;",
                                "waking it costs 0.44 s (heads unloaded or a low-power idle)."]})"));
  EXPECT_EQ(lines[11].at("type"), "end");
}

// The sweep's lines are no probes, and its run and reading say it is a sweep.
TEST_F(find_run_test, the_sweep_writes_no_probe_and_no_search_reading) {
  settings.json_lines = true;
  settings.find_threshold = false;
  settings.step_seconds = 30;
  run();
  for (const json& object : objects()) {
    if (object.at("type") == "delay") {
      EXPECT_EQ(object.at("probe"), false);
    }
    if (object.contains("mode")) {
      EXPECT_EQ(object.at("mode"), "sweep") << object.dump();
    }
  }
}

}  // namespace
