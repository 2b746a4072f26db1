#include "delaytest/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testing/program_fixture.h"

namespace {

// The name the test file has on the file system: the handed-over name folded to lower case.
const std::string file_name = "hddtest.txt";
const std::string record = "\"this is a test string.\"\r\n";

std::string padded(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

std::string records(int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += record;
  return all;
}

struct driver_test : program_fixture {
  template <delay_variant variant = delay_variant::read>
  program_exit run(const std::string& typed, run_settings settings = {}) {
    os.type(typed);
    return run_to_end([&settings] { run_delay_test<variant>(settings); });
  }
  program_exit run(const std::string& typed, std::int16_t step_seconds) {
    run_settings settings;
    settings.step_seconds = step_seconds;
    return run(typed, settings);
  }
  std::string file_text() const {
    const auto& bytes = os.files.at(file_name);
    return {bytes.begin(), bytes.end()};
  }
  std::string row(int number) const { return os.shown_row_text(number); }
  void expect_attribute(int row_number, int first, int last, std::uint8_t attribute) const {
    for (int column = first; column <= last; ++column) {
      EXPECT_EQ(os.shown(row_number, column).attribute, attribute)
          << "row " << row_number << " column " << column;
    }
  }
  void expect_cursor(int row_number, int column) const {
    EXPECT_EQ(os.shown_cursor_row, row_number);
    EXPECT_EQ(os.shown_cursor_column, column);
  }
};

const std::string banner_read[] = {
    "idlewake -- how long a hard disk takes to answer after idle",
    "Hard Drive Delay Read Test (Accurate to approx. 1/10 sec.) ",
    "All disk caching programs must be disabled!                ",
};

const std::string reading_of_two_fast_minutes =
    "No delay up to 2 minutes slowed the disk: every pass took 0.00 s.";

TEST_F(driver_test, the_worked_example_of_readdelay) {
  const program_exit end = run("10\r2\r");
  EXPECT_EQ(end.status, exit_success);
  for (int r = 1; r <= 3; ++r) EXPECT_EQ(row(r), padded(banner_read[r - 1]));
  expect_attribute(1, 1, 59, 0x47);
  expect_attribute(2, 1, 59, 0x17);
  expect_attribute(3, 1, 59, 0x1C);
  for (int r = 1; r <= 3; ++r) expect_attribute(r, 60, 80, 0x07);
  EXPECT_EQ(row(4), padded("Reading 10 records. Maximum delay of 2 minutes."));
  EXPECT_EQ(row(5), padded(""));
  EXPECT_EQ(row(6), padded(" 1 Minute Delay             0.00 Seconds to Read File"));
  EXPECT_EQ(row(7), padded(" 2 Minute Delay             0.00 Seconds to Read File"));
  EXPECT_EQ(row(8), padded(""));
  EXPECT_EQ(row(9), padded(reading_of_two_fast_minutes));
  for (int r = 4; r <= 25; ++r) {
    if (r != 9) expect_attribute(r, 1, 80, 0x07);
  }
  const int reading_end = static_cast<int>(reading_of_two_fast_minutes.size());
  expect_attribute(9, 1, reading_end, 0x0F);  // bright white on black
  expect_attribute(9, reading_end + 1, 80, 0x07);
  expect_cursor(10, 1);
  EXPECT_TRUE(os.shown_cursor_visible);
  EXPECT_EQ(file_text(), records(10));
  EXPECT_EQ(os.ticks_slept, 1092u + 2185u);
}

TEST_F(driver_test, the_worked_example_of_writedelay) {
  const program_exit end = run<delay_variant::write>("10\r2\r");
  EXPECT_EQ(end.status, exit_success);
  EXPECT_EQ(row(2), padded("Hard Drive Delay Write Test (Accurate to approx. 1/10 sec.)"));
  EXPECT_EQ(row(4), padded("Writing 10 records. Maximum delay of 2 minutes."));
  EXPECT_EQ(row(7), padded(" 2 Minute Delay             0.00 Seconds to Write File"));
  EXPECT_EQ(file_text(), records(10));
}

TEST_F(driver_test, the_first_prompt_stands_on_the_entry_row_with_the_cursor_after_it) {
  os.type("1");
  EXPECT_THROW(run_delay_test<delay_variant::write>({}), keys_exhausted);
  EXPECT_EQ(row(4), padded("Enter the number of records to write >1"));
  expect_cursor(4, 40);
  EXPECT_TRUE(os.shown_cursor_visible);
}

TEST_F(driver_test, the_log_holds_each_prompt_with_its_entry_in_order) {
  run("10\r2\r");
  EXPECT_EQ(
      logged_lines(os),
      (std::vector<std::string>{
          banner_read[0], "Hard Drive Delay Read Test (Accurate to approx. 1/10 sec.)",
          "All disk caching programs must be disabled!", "Enter the number of records to read >10",
          "Enter maximum delay (minutes) >2", "Reading 10 records. Maximum delay of 2 minutes.", "",
          " 1 Minute Delay             0.00 Seconds to Read File",
          " 2 Minute Delay             0.00 Seconds to Read File", "",
          reading_of_two_fast_minutes}));
}

TEST_F(driver_test, an_error_while_creating_the_file_follows_the_count_typed_in_the_log) {
  os.failures.push_back({file_request_kind::lock_file, 1, condition_access_denied});
  EXPECT_EQ(run("10\r").status, exit_failure);
  const std::vector<std::string> lines = logged_lines(os);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "Enter the number of records to read >10");
  expect_cursor(5, 53);  // the message's row, the log's last, follows with no empty line between
  EXPECT_EQ(row(5), padded("Error 75 at pgm-ctr: 230 (cannot create hddtest.txt)"));
}

// The grid keeps the rows the dialogue addresses; the display shows the part with the cursor.
TEST_F(driver_test, a_display_of_three_rows_still_runs_the_dialogue) {
  os = memory_platform{};
  os.rows = 3;
  start_program();
  EXPECT_EQ(run("1\r1\r").status, exit_success);
  EXPECT_EQ(os.shown_cells.size(), 5u * 80);
  EXPECT_EQ(row(2), padded(" 1 Minute Delay             0.00 Seconds to Read File"));
  EXPECT_EQ(row(4), padded("No delay up to 1 minute slowed the disk: every pass took 0.00 s."));
}

TEST_F(driver_test, entries_shape_the_summary_line) {
  struct row_case {
    std::string typed;
    std::string summary;
    std::size_t file_size;
  };
  const row_case cases[] = {
      {"0\r0\r", "Reading 0 records. Maximum delay of 0 minutes.", 0},
      {"-5\r-3\r", "Reading-5 records. Maximum delay of-3 minutes.", 0},
      {"2.5\r0\r", "Reading 2 records. Maximum delay of 0 minutes.", 52},
      {"3.5\r\r", "Reading 4 records. Maximum delay of 0 minutes.", 104},
  };
  for (const row_case& c : cases) {
    os = memory_platform{};
    start_program();
    EXPECT_EQ(run(c.typed).status, exit_success) << c.typed;
    EXPECT_EQ(row(4), padded(c.summary)) << c.typed;
    EXPECT_EQ(os.files.at(file_name).size(), c.file_size) << c.typed;
    expect_cursor(6, 1);  // no delay: the run ends below the summary
  }
}

TEST_F(driver_test, empty_record_count_passes_only_open_and_close_the_file) {
  run("0\r1\r");
  EXPECT_EQ(row(6), padded(" 1 Minute Delay             0.00 Seconds to Read File"));
  EXPECT_EQ(file_text(), "");
}

TEST_F(driver_test, a_record_count_that_does_not_fit_stops_at_the_first_check) {
  for (const std::string typed : {"32767.5\r", "40000\r"}) {
    os = memory_platform{};
    start_program();
    const program_exit end = run(typed);
    EXPECT_EQ(end.status, exit_failure);
    EXPECT_EQ(row(4),
              padded("Enter the number of records to read >" + typed.substr(0, typed.size() - 1)));
    EXPECT_EQ(row(5),
              padded("Error 6 at pgm-ctr: 210 (the record count is outside -32768..32767)"));
    EXPECT_FALSE(os.files.contains(file_name));  // nothing was opened yet
  }
}

TEST_F(driver_test, a_maximum_delay_that_does_not_fit_stops_at_its_check) {
  EXPECT_EQ(run("3\r99999\r").status, exit_failure);
  EXPECT_EQ(row(5), padded("Error 6 at pgm-ctr: 310 (the maximum delay is outside -32768..32767)"));
  EXPECT_EQ(file_text(), records(3));
}

TEST_F(driver_test, result_lines_past_the_bottom_row_scroll_the_banner_away) {
  run("1\r19\r");
  // The 19th result ends on the bottom row: the blank line's break and the reading's scroll the
  // screen, as further result lines would.
  EXPECT_EQ(os.shown_scroll_count, 2u);
  EXPECT_EQ(row(1), padded(banner_read[2]));
  expect_attribute(1, 1, 59, 0x1C);
  EXPECT_EQ(row(2), padded("Reading 1 records. Maximum delay of 19 minutes."));
  EXPECT_EQ(row(4), padded(" 1 Minute Delay             0.00 Seconds to Read File"));
  EXPECT_EQ(row(22), padded(" 19 Minute Delay            0.00 Seconds to Read File"));
  EXPECT_EQ(row(23), padded(""));
  EXPECT_EQ(row(24), padded("No delay up to 19 minutes slowed the disk: every pass took 0.00 s."));
  expect_attribute(24, 1, 66, 0x0F);
  expect_cursor(25, 1);
}

TEST_F(driver_test, a_pass_of_ten_seconds_or_more_shows_the_widened_form) {
  os.on_request = [this](const file_request& request) {
    if (request.kind == file_request_kind::sync_file && os.ticks_slept > 0) os.start_tick += 225;
  };
  run<delay_variant::write>("2\r1\r");
  EXPECT_EQ(row(6), padded(" 1 Minute Delay             %12.36 Seconds to Write File"));
}

// A disk that spins down after more than 2 and at most 3 minutes of idle: every pass from the
// third delay's on takes 145 ticks (7.96 s) longer. With 20 delays the reading scrolls the
// screen as result lines do; the memory platform keeps the screen, the log and the JSON of one
// run.
TEST_F(driver_test, a_disk_slower_from_the_third_delay_on_is_read_on_every_output) {
  int passes = 0;
  os.on_request = [&](const file_request& request) {
    if (request.kind != file_request_kind::open_file_for || os.ticks_slept == 0) return;
    if (++passes >= 3) os.start_tick += 145;
  };
  run_settings settings;
  settings.json_lines = true;
  EXPECT_EQ(run("10\r20\r", settings).status, exit_success);
  const std::string reading[] = {
      "From 3 minutes of idle on, a pass took 7.96 s longer (a spin-up): the disk",
      "saves power after more than 2 and at most 3 minutes of idle."};
  EXPECT_EQ(os.shown_scroll_count, 4u);
  EXPECT_EQ(row(2), padded(" 1 Minute Delay             0.00 Seconds to Read File"));
  EXPECT_EQ(row(4), padded(" 3 Minute Delay             7.96 Seconds to Read File"));
  EXPECT_EQ(row(21), padded(" 20 Minute Delay            7.96 Seconds to Read File"));
  EXPECT_EQ(row(22), padded(""));
  for (int line = 0; line < 2; ++line) {
    EXPECT_EQ(row(23 + line), padded(reading[line]));
    const int end = static_cast<int>(reading[line].size());
    expect_attribute(23 + line, 1, end, 0x0F);
    expect_attribute(23 + line, end + 1, 80, 0x07);
  }
  expect_cursor(25, 1);
  const std::vector<std::string> lines = logged_lines(os);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"", reading[0], reading[1]}));

  std::vector<nlohmann::json> objects;
  std::istringstream output(os.standard_output);
  for (std::string line; std::getline(output, line);)
    objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(objects.size(), 24u);  // run, baseline, 20 delays, reading, end
  EXPECT_EQ(objects[1].at("ticks"), 0);
  nlohmann::json figures = objects[22];
  // The clock readings are kept in single precision: a pass's time is its ticks to about 1 ms.
  EXPECT_NEAR(figures.at("steps").at(0).at("wake_cost_seconds"), 145 * seconds_per_tick, 1e-3);
  EXPECT_NEAR(figures.at("slowest_seconds"), 145 * seconds_per_tick, 1e-3);
  EXPECT_EQ(figures.at("wake_cost_seconds"), figures.at("steps").at(0).at("wake_cost_seconds"));
  figures.at("steps").at(0).erase("wake_cost_seconds");
  figures.erase("wake_cost_seconds");
  figures.erase("slowest_seconds");
  nlohmann::json slower_delays = nlohmann::json::array();
  for (int minute = 3; minute <= 20; ++minute) slower_delays.push_back(60 * minute);
  EXPECT_EQ(figures,
            nlohmann::json(
                {{"type", "reading"},
                 {"run_id", os.uuid},
                 {"mode", "sweep"},
                 {"kind", "steps"},
                 {"lower_seconds", 120},
                 {"upper_seconds", 180},
                 {"spin_up", true},
                 {"text", reading},
                 {"steps", {{{"lower_seconds", 120}, {"upper_seconds", 180}, {"spin_up", true}}}},
                 {"slower_delays_seconds", slower_delays},
                 {"fastest_seconds", 0.0},
                 {"left_out", nlohmann::json::array()}}));
}

// The program's own requests (the creation, each pass, the metadata they leave to write back)
// fall outside the waits, so a disk nothing else uses shows no note and lines exactly as ever.
TEST_F(driver_test, waits_the_disks_stayed_idle_in_leave_the_lines_as_they_were) {
  os.count_disk_requests(0);
  run<delay_variant::write>("10\r2\r");
  EXPECT_EQ(row(6), padded(" 1 Minute Delay             0.00 Seconds to Write File"));
  EXPECT_EQ(row(7), padded(" 2 Minute Delay             0.00 Seconds to Write File"));
  for (int r = 6; r <= 7; ++r) expect_attribute(r, 1, 80, 0x07);
  EXPECT_EQ(os.file_system_syncs, 3);  // before the baseline pass and at each wait's start
  EXPECT_GT(completed_requests(*os.disk_counter), 0u);
}

// The pass with no wait comes after the summary, on a synced file system, before the first
// wait syncs and reads the counters; it shows nowhere, and times as the others do.
TEST_F(driver_test, the_baseline_pass_comes_before_the_first_wait_and_shows_nowhere) {
  struct pass_start {
    std::uint64_t ticks_slept;
    int syncs;
    bool operator==(const pass_start&) const = default;
  };
  std::vector<pass_start> passes;
  os.count_disk_requests(0);
  os.on_request = [&](const file_request& request) {
    if (request.kind == file_request_kind::open_file_for && request.condition == 0) {
      passes.push_back({os.ticks_slept, os.file_system_syncs});
    }
  };
  run("10\r2\r");
  // First the creation's open, then the baseline's and the two delays'.
  EXPECT_EQ(passes, (std::vector<pass_start>{{0, 0}, {0, 1}, {1092, 2}, {1092 + 2185, 3}}));
  EXPECT_EQ(row(6), padded(" 1 Minute Delay             0.00 Seconds to Read File"));
}

// A disk whose counter moves at the ticks a row gives, and a pass that reaches the disk or not;
// the line is the last delay's. The first wait's readings fall on ticks 19, 37, ..., 1075 and
// 1092; the second's, 2185 ticks long, on 19, 37, 55, 73, ... of its own. The note says how long
// the disk had been idle, from the reading that saw its last request, to the nearest second.
TEST_F(driver_test, a_line_says_how_long_its_disk_was_idle_or_that_the_disk_served_nothing) {
  struct row_case {
    int minutes;
    std::vector<std::uint64_t> request_ticks;
    bool pass_reaches_disk;
    std::string note;
  };
  const row_case cases[] = {
      {1, {}, true, ""},
      {1, {500}, true, " (idle only 32 s)"},       // seen at tick 510: 582 ticks before the pass
      {1, {1}, true, " (idle only 59 s)"},         // seen at tick 19
      {1, {100, 500}, true, " (idle only 32 s)"},  // the last one counts
      {1, {492}, true, " (idle only 33 s)"},       // on the very tick of a reading
      {1, {500, 1080}, true, " (idle only 0 s)"},  // in the last second, seen by the last reading
      {1, {1092}, true, " (idle only 0 s)"},
      // Seen at tick 73 of the second wait: 2112 ticks, 116.003 s, before the pass; a fraction
      // of a second rounded down, where the first wait's always came to just under a second.
      {2, {1092 + 73}, true, " (idle only 116 s)"},
      {1, {}, false, " (not from the disk)"},
      {1, {500}, false, " (not from the disk)"},  // the pass's note alone
  };
  for (const row_case& c : cases) {
    os = memory_platform{};
    os.count_disk_requests(0);
    os.file_requests_reach_disks = c.pass_reaches_disk;
    os.on_tick = [&](std::uint64_t ticks) {
      if (std::find(c.request_ticks.begin(), c.request_ticks.end(), ticks) !=
          c.request_ticks.end()) {
        ++os.disk_counter->writes;
      }
    };
    start_program();
    run("10\r" + std::to_string(c.minutes) + "\r");
    const int line_row = 5 + c.minutes;
    // Built piece by piece, clear of g++ 12's false -Wrestrict at -O3.
    std::string text = " ";
    text += std::to_string(c.minutes);
    text += " Minute Delay             0.00 Seconds to Read File";
    text += c.note;
    const std::string line = padded(text);
    EXPECT_EQ(row(line_row), line) << c.note;
    expect_attribute(line_row, 1, 53, 0x07);
    expect_attribute(line_row, 54, 53 + static_cast<int>(c.note.size()), 0x0E);  // yellow on black
    expect_attribute(line_row, 54 + static_cast<int>(c.note.size()), 80, 0x07);
    EXPECT_NE(std::find(os.left_row_texts.begin(), os.left_row_texts.end(), line),
              os.left_row_texts.end());  // the plain log has the same words
    // The readings neither lengthen nor shorten the waits.
    EXPECT_EQ(os.ticks_slept, c.minutes == 1 ? 1092u : 1092u + 2185u);
  }
}

// The widest line a delay can give: a pass stopped for most of a day (the widest time, 9
// characters) with the longer suffix, after a wait the disk was used in at its start and the
// program stopped in for most of a day (the widest note). It ends in column 79 and takes one
// row: the blank line and the reading come right below it.
TEST_F(driver_test, the_widest_result_line_ends_in_column_79) {
  os.count_disk_requests(0);
  os.on_tick = [this](std::uint64_t ticks) {
    if (ticks == 1) ++os.disk_counter->writes;
    if (ticks == 20) os.start_tick += 1573000;
  };
  os.on_request = [this](const file_request& request) {
    if (request.kind == file_request_kind::sync_file && os.ticks_slept > 0) {
      os.start_tick += 1573030;
    }
  };
  run<delay_variant::write>("2\r1\r");
  const std::string line = row(6).substr(0, row(6).find_last_not_of(' ') + 1);
  EXPECT_EQ(line,
            " 1 Minute Delay             %86399.45 Seconds to Write File (idle only 86398 s)");
  EXPECT_EQ(line.size(), 79u);
  EXPECT_EQ(row(7), padded(""));
  EXPECT_EQ(row(8).substr(0, 3), "No ");
}

// A write pass that reaches no disk gets the note too; one that does, beside the widest time
// (7 characters) and the longer suffix, leaves room for the widest note.
TEST_F(driver_test, a_write_pass_is_checked_as_a_read_pass_is) {
  os.count_disk_requests(0);
  os.file_requests_reach_disks = false;
  os.on_request = [this](const file_request& request) {
    if (request.kind == file_request_kind::sync_file && os.ticks_slept > 0) os.start_tick += 2250;
  };
  run<delay_variant::write>("2\r1\r");
  EXPECT_EQ(row(6), padded(" 1 Minute Delay             %123.58 Seconds to Write File (not from "
                           "the disk)"));
  EXPECT_EQ(row(8), padded("No line can be used: the one line was left out (not from the disk)."));
  EXPECT_EQ(row(9).substr(0, 14), "This run could");  // two lines: the disks were not traced
  expect_cursor(11, 1);
}

TEST_F(driver_test, a_test_file_kept_inside_metadata_is_named_before_the_first_wait) {
  os.placement = data_placement::inside_metadata;
  os.count_disk_requests(0);
  os.file_requests_reach_disks = false;
  run("10\r1\r");
  EXPECT_EQ(row(4), padded("Reading 10 records. Maximum delay of 1 minutes."));
  EXPECT_EQ(row(5), padded("The file system keeps this small test file inside its metadata, so "
                           "its reads"));
  EXPECT_EQ(row(6), padded("never reach the disk: a larger record count avoids it."));
  expect_attribute(5, 1, 76, 0x0E);
  expect_attribute(6, 1, 54, 0x0E);
  EXPECT_EQ(row(7), padded(""));
  EXPECT_EQ(row(8), padded(" 1 Minute Delay             0.00 Seconds to Read File (not from the "
                           "disk)"));
}

// tmpfs and its kind: the note on the row above the first result, which stays on row 6, and a
// closing line that speaks of the file system. A type of any bytes is escaped; a long one is cut
// short to keep the note on its row.
TEST_F(driver_test, no_disk_behind_the_directory_is_said_before_the_first_wait) {
  struct row_case {
    std::string file_system;
    std::string note;
  };
  const row_case cases[] = {
      {"tmpfs", "No disk is behind this directory (tmpfs): the times are the memory's."},
      {"nfs4", "No disk is behind this directory (nfs4): the times are not a disk's."},
      {"", "No disk is behind this directory: the times are not a disk's."},
      {"fuse.mergerfs",
       "No disk is behind this directory (fuse.mergerfs): the times are not a "
       "disk's."},
      {"fuse.\x1b[2J\xc2\x9b",
       "No disk is behind this directory (fuse.\\033[2J...): the times are not a disk's."},
      {"fuse." + std::string(40, 'x'),
       "No disk is behind this directory (fuse.xxxxxxx...): the times are not a disk's."},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.file_system);
    os = memory_platform{};
    os.disk_behind = false;
    os.file_system = c.file_system;
    start_program();
    EXPECT_EQ(run("10\r1\r").status, exit_success);
    EXPECT_EQ(row(4), padded("Reading 10 records. Maximum delay of 1 minutes."));
    EXPECT_EQ(row(5), padded(c.note));
    EXPECT_LE(c.note.size(), 79u);
    expect_attribute(5, 1, static_cast<int>(c.note.size()), 0x0E);
    EXPECT_EQ(row(6), padded(" 1 Minute Delay             0.00 Seconds to Read File"));
    EXPECT_EQ(row(8),
              padded("No delay up to 1 minute slowed the file system: every pass took 0.00 s."));
  }
}

// Standard input that is not a terminal ends before an entry the command line did not give:
// the run stops before the test file is created, with a line that names the entry and its
// option, on standard error too. An empty line is still an entry of 0.
TEST_F(driver_test, an_input_that_ends_before_an_entry_stops_before_the_test_file) {
  const std::string no_count =
      "The input ended before the record count: give it with -n N (--records=N).";
  const std::string no_delay =
      "The input ended before the maximum delay: give it with -d D (--max-delay=D).";
  struct row_case {
    const char* name;
    std::string typed;
    std::optional<std::int16_t> record_count;
    std::optional<std::int16_t> max_delay;
    int status;
    std::string line;  // the stop's, empty for a run that goes on
  };
  const row_case cases[] = {
      {"empty input", "", std::nullopt, std::nullopt, exit_usage, no_count},
      {"empty input, -d given", "", std::nullopt, 1, exit_usage, no_count},
      {"the count alone", "5\r", std::nullopt, std::nullopt, exit_usage, no_delay},
      {"the count unended", "5", std::nullopt, std::nullopt, exit_usage, no_delay},
      {"the count alone, --find's -n", "", 5, std::nullopt, exit_usage, no_delay},
      {"two empty lines", "\r\r", std::nullopt, std::nullopt, exit_success, ""},
      {"both given", "", 5, 0, exit_success, ""},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    os = memory_platform{};
    os.input_ends = true;
    start_program();
    run_settings settings;
    settings.record_count = c.record_count;
    settings.max_delay = c.max_delay;
    EXPECT_EQ(run(c.typed, settings).status, c.status);
    if (c.line.empty()) {
      EXPECT_TRUE(os.files.contains(file_name));
      EXPECT_EQ(os.standard_error, "");
      continue;
    }
    EXPECT_FALSE(os.files.contains(file_name));
    EXPECT_TRUE(os.requests.empty());
    EXPECT_EQ(row(5), padded(c.line));
    EXPECT_EQ(os.standard_error, c.line + "\n");
  }
}

// Every write pass of such a file reaches the disk: writedelay has nothing to warn of.
TEST_F(driver_test, a_test_file_kept_inside_metadata_is_no_warning_for_the_write_pass) {
  os.placement = data_placement::inside_metadata;
  os.count_disk_requests(0);
  run<delay_variant::write>("10\r1\r");
  EXPECT_EQ(row(4), padded("Writing 10 records. Maximum delay of 1 minutes."));
  EXPECT_EQ(row(5), padded(""));
  EXPECT_EQ(row(6), padded(" 1 Minute Delay             0.00 Seconds to Write File"));
}

TEST_F(driver_test, a_file_system_that_cannot_tell_where_the_data_is_adds_no_line) {
  for (const data_placement placement : {data_placement::not_known, data_placement::own_blocks}) {
    os = memory_platform{};
    os.placement = placement;
    start_program();
    run("10\r1\r");
    EXPECT_EQ(row(5), padded(""));
    EXPECT_EQ(row(6), padded(" 1 Minute Delay             0.00 Seconds to Read File"));
  }
}

TEST_F(driver_test, a_maximum_delay_above_a_day_stops_at_the_wait_of_minute_1441) {
  EXPECT_EQ(run("1\r1441\r").status, exit_failure);
  EXPECT_EQ(row(23), padded(" 1440 Minute Delay          0.00 Seconds to Read File"));
  EXPECT_EQ(row(24), padded(" 1441 Minute Delay"));
  EXPECT_EQ(row(25), padded("Error 5 at pgm-ctr: 380 (a wait longer than a day)"));
}

// The prompt ends at column 37: the 43rd byte typed stands in column 80, the 44th on row 5.
// Every cell the entry drew is erased; the log has the typed line as it was drawn, and no row
// the erase left blank.
TEST_F(driver_test, the_erase_covers_every_cell_the_entry_drew) {
  const std::string typed = "7" + std::string(41, ' ') + "x";
  const std::string line = "Enter the number of records to read >" + typed;
  const std::string summary = "Reading 7 records. Maximum delay of 0 minutes.";
  const std::string second_prompt = "Enter maximum delay (minutes) >0";
  struct row_case {
    std::string typed;
    std::vector<std::string> logged;
  };
  for (const row_case& c : {row_case{typed, {line, second_prompt, summary}},
                            row_case{typed + "y", {line, "y", second_prompt, summary}}}) {
    SCOPED_TRACE(c.typed.size());
    os = memory_platform{};
    start_program();
    run(c.typed + "\r0\r");
    EXPECT_EQ(row(4), padded(summary));
    EXPECT_EQ(row(5), padded(""));
    expect_cursor(6, 1);
    const std::vector<std::string> lines = logged_lines(os);
    ASSERT_GE(lines.size(), 3 + c.logged.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 3 + c.logged.size()),
              c.logged);
  }
}

// Another run's test file, or one that is not the run's own, is refused before anything is
// written to it: at the creation, or at the pass after a wait in which it was swapped.
TEST_F(driver_test, a_test_file_held_by_another_run_or_not_the_runs_own_is_left_untouched) {
  struct row_case {
    const char* name;
    std::function<void(memory_platform&)> before;   // before the run
    std::function<void(memory_platform&)> in_wait;  // during the first wait
    std::string message;
  };
  const std::vector<row_case> cases = {
      {"locked", [](memory_platform& m) { m.locked_elsewhere.insert(file_name); }, nullptr,
       "Error 70 at pgm-ctr: 230 (the test file is in use by another run)"},
      {"foreign", [](memory_platform& m) { m.foreign_files.insert(file_name); }, nullptr,
       "Error 75 at pgm-ctr: 230 (hddtest.txt belongs to another user)"},
      {"swapped", nullptr, [](memory_platform& m) { m.foreign_files.insert(file_name); },
       "Error 75 at pgm-ctr: 410 (hddtest.txt belongs to another user)"},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    os = memory_platform{};
    start_program();
    os.files[file_name] = {'k', 'e', 'e', 'p'};
    if (c.before) c.before(os);
    if (c.in_wait) {
      os.on_tick = [&](std::uint64_t ticks) {
        if (ticks == 100) {
          os.files[file_name] = {'k', 'e', 'e', 'p'};
          c.in_wait(os);
        }
      };
    }
    EXPECT_EQ(run<delay_variant::write>("3\r2\r").status, exit_failure);
    const int message_row = c.in_wait ? 7 : 5;
    EXPECT_EQ(row(message_row), padded(c.message));
    EXPECT_EQ(file_text(), "keep");
  }
}

// The pass after the wait stops and says why: a read finds no file (53), a write may not create
// one in its place (75).
TEST_F(driver_test, a_test_file_removed_during_a_wait_stops_the_next_pass_in_words) {
  for (const bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "write pass" : "read pass");
    os = memory_platform{};
    start_program();
    os.on_tick = [this](std::uint64_t ticks) {
      if (ticks == 100) os.files.erase(file_name);
    };
    const program_exit end =
        writing ? run<delay_variant::write>("5\r3\r") : run<delay_variant::read>("5\r3\r");
    EXPECT_EQ(end.status, exit_failure);
    EXPECT_EQ(row(6), padded(" 1 Minute Delay"));
    EXPECT_EQ(row(7), padded(std::string("Error ") + (writing ? "75" : "53") +
                             " at pgm-ctr: 410 (the test file was removed)"));
    EXPECT_FALSE(os.files.contains(file_name));
  }
}

TEST_F(driver_test, a_full_disk_during_creation_stops_at_the_text_or_the_record_end) {
  struct row_case {
    std::size_t space;
    std::string message;
  };
  for (const row_case& c :
       {row_case{3 * 26 + 10,
                 "Error 61 at pgm-ctr: 250 (cannot write hddtest.txt: the disk is full)"},
        row_case{3 * 26 + 24,
                 "Error 61 at pgm-ctr: 260 (cannot write hddtest.txt: the disk is full)"}}) {
    os = memory_platform{};
    os.space_left = c.space;
    start_program();
    EXPECT_EQ(run("5\r").status, exit_failure);
    EXPECT_EQ(row(5), padded(c.message));
    EXPECT_EQ(os.files.at(file_name).size(), c.space);  // every byte that fitted is kept
  }
}

TEST_F(driver_test, writedelay_leaves_exactly_the_records_after_its_passes) {
  os.files[file_name] = std::vector<std::uint8_t>(1000, 'z');
  run<delay_variant::write>("3\r2\r");
  EXPECT_EQ(file_text(), records(3));
}

TEST_F(driver_test, a_break_during_a_wait_ends_before_the_elapsed_time_is_shown) {
  os.on_tick = [](std::uint64_t ticks) {
    if (ticks == 500) pending_break.store(true);
  };
  const program_exit end = run("2\r3\r");
  EXPECT_EQ(end.signal_number, break_signal_number);
  EXPECT_EQ(row(6), padded(" 1 Minute Delay"));
  expect_cursor(6, 29);
  EXPECT_EQ(os.ticks_slept, 1092u);  // the wait ran to its end
}

TEST_F(driver_test, a_step_of_seconds_labels_and_waits_each_delay_in_seconds) {
  std::vector<std::uint64_t> waits;
  std::uint64_t slept_before = 0;
  os.on_request = [&](const file_request& request) {
    // A read pass begins: every open after the creation, which comes before any tick.
    if (request.kind != file_request_kind::open_file_for || os.ticks_slept == 0) return;
    waits.push_back(os.ticks_slept - slept_before);
    slept_before = os.ticks_slept;
  };
  EXPECT_EQ(run("1\r1\r", 5).status, exit_success);
  EXPECT_EQ(row(4), padded("Reading 1 records. Maximum delay of 1 minutes."));
  EXPECT_EQ(row(6), padded(" 5 Second Delay             0.00 Seconds to Read File"));
  EXPECT_EQ(row(7), padded(" 10 Second Delay            0.00 Seconds to Read File"));
  // The 12th delay is the maximum itself, and the last.
  EXPECT_EQ(row(17), padded(" 60 Second Delay            0.00 Seconds to Read File"));
  EXPECT_EQ(row(19), padded("No delay up to 60 seconds slowed the disk: every pass took 0.00 s."));
  expect_cursor(20, 1);
  const std::vector<std::uint64_t> every_91_ticks = {91,  182, 273, 364, 455,  546,
                                                     637, 728, 819, 910, 1001, 1092};
  EXPECT_EQ(waits, every_91_ticks);
}

TEST_F(driver_test, a_step_that_does_not_divide_the_maximum_ends_below_it) {
  run("1\r1\r", 7);
  EXPECT_EQ(row(13), padded(" 56 Second Delay            0.00 Seconds to Read File"));
  expect_cursor(16, 1);  // 63 s would be above the minute: the blank line and the reading follow
}

TEST_F(driver_test, a_step_of_whole_minutes_gives_minute_labels) {
  run("1\r5\r", 120);
  EXPECT_EQ(row(6), padded(" 2 Minute Delay             0.00 Seconds to Read File"));
  EXPECT_EQ(row(7), padded(" 4 Minute Delay             0.00 Seconds to Read File"));
  EXPECT_EQ(row(9), padded("No delay up to 4 minutes slowed the disk: every pass took 0.00 s."));
  expect_cursor(10, 1);
  EXPECT_EQ(os.ticks_slept, 2185u + 4370u);
}

TEST_F(driver_test, a_step_of_seconds_stops_at_the_first_delay_above_a_day) {
  // 24 × 3599 s is below a day and 25 × 3599 s above it, within the 1500 minutes entered.
  EXPECT_EQ(run("1\r1500\r", 3599).status, exit_failure);
  EXPECT_EQ(row(23), padded(" 86376 Second Delay         0.00 Seconds to Read File"));
  EXPECT_EQ(row(24), padded(" 89975 Second Delay"));
  EXPECT_EQ(row(25), padded("Error 5 at pgm-ctr: 380 (a wait longer than a day)"));
}

// 20 records are 520 bytes, which the pass reads in five requests of up to 128 bytes: a signal
// or a break that arrives at the first of them is acted on only after the pass.
TEST_F(driver_test, a_signal_or_a_break_during_a_pass_ends_before_its_time_is_shown) {
  struct row_case {
    const char* what;
    std::function<void(memory_platform&)> arrive;
    int signal_number;
  };
  for (const row_case& c :
       {row_case{"SIGTERM", [](memory_platform& platform) { platform.pending_signal = 15; }, 15},
        row_case{"break", [](memory_platform&) { pending_break.store(true); },
                 break_signal_number}}) {
    os = memory_platform{};
    start_program();
    int reads_in_pass = 0;
    os.on_request = [&](const file_request& request) {
      if (request.kind != file_request_kind::read_file || os.ticks_slept == 0) return;
      if (++reads_in_pass == 1) c.arrive(os);
    };
    const program_exit end = run("20\r2\r");
    EXPECT_EQ(end.signal_number, c.signal_number) << c.what;
    EXPECT_EQ(row(6), padded(" 1 Minute Delay")) << c.what;
    EXPECT_EQ(reads_in_pass, 5) << c.what;  // the pass ran to its end
    EXPECT_EQ(os.ticks_slept, 1092u) << c.what;
  }
}

// Another process's request as the trace sees it at a tick slept (the waits of a run follow one
// another: the first minute's ticks 1 to 1092, the second's 1093 to 3277), and whether the disks'
// counters move for it.
struct scripted_request {
  std::uint64_t tick;
  disturbance seen;
  bool counted = true;
};

struct traced_run : driver_test {
  std::vector<scripted_request> requests;
  traced_run() { trace_disks(os); }
  void trace_disks(memory_platform& platform) {
    platform.count_disk_requests(0);
    platform.trace_started_state = trace_state::on;
    platform.on_tick = [this, &platform](std::uint64_t slept) {
      for (scripted_request& request : requests) {
        if (request.tick != slept) continue;
        request.seen.issued_at = platform.monotonic_nanoseconds();
        request.seen.done_at = request.seen.issued_at;  // at once
        platform.traced.push_back(request.seen);
        if (request.counted) ++platform.disk_counter->writes;
      }
    };
  }
};

disturbance sent_by(std::string name, request_kind kind = request_kind::read,
                    std::optional<traced_process> written_for = std::nullopt) {
  return {0, std::nullopt, {std::move(name), 4242}, kind, 4096, std::move(written_for)};
}

// The line names the process whose request was the last the disk was done with in its wait;
// after the reading, a line in the notes' colour counts every user of the waits (a flusher's
// write by the process whose data it was). The rows above the results stay as they were, and a
// traced run adds no other line.
TEST_F(traced_run, a_line_names_who_used_the_disk_and_the_closing_lines_count_them_all) {
  requests = {
      {500, sent_by("dd")},
      {1092 + 100, sent_by("kworker/u8:2", request_kind::write, {{"cp", 77}})},
      {1092 + 101, sent_by("jbd2/sda1-8", request_kind::write)},
      {1092 + 2000, sent_by("smartd", request_kind::pass_through), false},
      {1092 + 2185 + 30, sent_by("dd")},
  };
  EXPECT_EQ(run("10\r3\r").status, exit_success);
  EXPECT_EQ(row(4), padded("Reading 10 records. Maximum delay of 3 minutes."));
  EXPECT_EQ(row(5), padded(""));
  // 592 ticks before the end, 32.52 s; the last of the second wait 185 ticks, 10.16 s.
  EXPECT_EQ(row(6),
            padded(" 1 Minute Delay             0.00 Seconds to Read File (idle only 33 s: dd)"));
  EXPECT_EQ(
      row(7),
      padded(" 2 Minute Delay             0.00 Seconds to Read File (idle only 10 s: smartd)"));
  EXPECT_EQ(row(8),
            padded(" 3 Minute Delay             0.00 Seconds to Read File (idle only 178 s: dd)"));
  expect_attribute(6, 54, 74, 0x0E);
  EXPECT_EQ(row(10).substr(0, 8), "No line ");
  // Pass-through commands first, then the busiest.
  const std::string users =
      "Requests during the waits: a pass-through command by smartd, 2 by dd, 1 by cp,";
  EXPECT_EQ(row(11), padded(users));
  EXPECT_EQ(row(12), padded("1 by jbd2/sda1-8."));
  expect_attribute(11, 1, static_cast<int>(users.size()), 0x0E);
  expect_attribute(11, static_cast<int>(users.size()) + 1, 80, 0x07);
  expect_cursor(13, 1);
  const std::vector<std::string> lines = logged_lines(os);
  EXPECT_EQ(lines.back(), "1 by jbd2/sda1-8.");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      " 1 Minute Delay             0.00 Seconds to Read File (idle only 33 s: dd)"),
            lines.end());
}

// A name is cut to end the line by column 79: beside the write pass's suffix, the 6 letters
// that reach it exactly, and 7 cut to 3 and the dots; beside a time of 7 characters 3 letters,
// and the note alone where no letter and the dots fit.
TEST_F(traced_run, a_name_that_would_push_the_line_past_column_79_is_cut_to_fit) {
  struct row_case {
    std::string name;
    std::int64_t pass_ticks;
    std::string line;
  };
  const row_case cases[] = {
      {"abcdef", 0,
       " 1 Minute Delay             0.00 Seconds to Write File (idle only 33 s: abcdef)"},
      {"abcdefg", 0,
       " 1 Minute Delay             0.00 Seconds to Write File (idle only 33 s: abc...)"},
      {"abc", 2250,
       " 1 Minute Delay             %123.58 Seconds to Write File (idle only 33 s: abc)"},
      {"abcd", 2250, " 1 Minute Delay             %123.58 Seconds to Write File (idle only 33 s)"},
  };
  for (const row_case& c : cases) {
    os = memory_platform{};
    trace_disks(os);
    start_program();
    requests = {{500, sent_by(c.name)}};
    os.on_request = [this, &c](const file_request& request) {
      if (request.kind == file_request_kind::sync_file && os.ticks_slept > 0) {
        os.start_tick += static_cast<std::uint32_t>(c.pass_ticks);
      }
    };
    run<delay_variant::write>("2\r1\r");
    const std::string shown = row(6).substr(0, row(6).find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, c.line);
    EXPECT_LE(shown.size(), 79u);
  }
}

// A full buffer loses requests: the counters still mark the wait, and the names say that some
// are missing.
TEST_F(traced_run, lost_requests_leave_the_wait_marked_and_are_said_to_be_lost) {
  requests = {{500, sent_by("dd")}};
  os.trace_losses = {os.monotonic_nanoseconds() + 1'000'000'000};
  run_settings settings;
  settings.record_count = 10;
  settings.max_delay = 1;
  EXPECT_EQ(run("", settings).status, exit_success);
  EXPECT_EQ(row(6),
            padded(" 1 Minute Delay             0.00 Seconds to Read File (idle only 33 s: dd)"));
  EXPECT_EQ(row(9), padded("Requests during the waits: 1 by dd, and more the trace lost"));
  EXPECT_EQ(row(10), padded("(its buffer was full)."));
}

// A request still in flight when the wait ends leaves no idle at all, with the trace (which
// sees it in flight) and without it (the disks count it), where no counter moved: the pass
// queued behind it.
TEST_F(traced_run, a_request_in_flight_at_the_end_of_the_wait_gives_no_idle) {
  for (const bool traced : {true, false}) {
    os = memory_platform{};
    trace_disks(os);
    if (!traced) os.trace_started_state = trace_state::not_root;
    start_program();
    requests = {{1070, sent_by("dd")}};
    requests[0].counted = false;
    os.on_tick = [this, prior = os.on_tick](std::uint64_t slept) {
      prior(slept);
      if (slept != 1070) return;
      os.requests_in_flight = 1;
      os.traced.back().done_at.reset();
    };
    os.on_request = [this](const file_request&) {
      if (os.ticks_slept == 0) return;
      os.requests_in_flight = 0;
      for (disturbance& request : os.traced) request.done_at = os.monotonic_nanoseconds();
    };
    run("10\r1\r");
    const std::string note = traced ? " (idle only 0 s: dd)" : " (idle only 0 s)";
    EXPECT_EQ(row(6), padded(" 1 Minute Delay             0.00 Seconds to Read File" + note))
        << traced;
  }
}

// Another user's request the disks served during a read pass marks the line, named where the
// trace saw who sent it; the wait before it was idle.
TEST_F(traced_run, another_users_request_during_a_read_pass_marks_the_line) {
  for (const bool traced : {true, false}) {
    os = memory_platform{};
    trace_disks(os);
    if (!traced) os.trace_started_state = trace_state::not_root;
    start_program();
    bool sent = false;
    os.on_request = [this, &sent](const file_request& request) {
      if (request.kind != file_request_kind::read_file || os.ticks_slept == 0 || sent) return;
      sent = true;
      os.trace_request({"kworker/u8:2", 90}, request_kind::write, 4096, traced_process{"cp", 91});
      ++os.disk_counter->writes;
    };
    run("10\r1\r");
    const std::string note = traced ? " (disk shared: cp)" : " (disk shared)";
    EXPECT_EQ(row(6), padded(" 1 Minute Delay             0.00 Seconds to Read File" + note))
        << traced;
  }
}

// Without the trace, the closing lines say once what the run could not see; above the results
// nothing is added. Where no disk is watched, nothing is said.
TEST_F(driver_test, a_run_without_the_trace_says_so_once_in_its_closing_lines) {
  for (const bool watched : {true, false}) {
    os = memory_platform{};
    if (watched) os.count_disk_requests(0);
    start_program();
    run("10\r2\r");
    EXPECT_EQ(row(5), padded(""));
    EXPECT_EQ(row(6), padded(" 1 Minute Delay             0.00 Seconds to Read File"));
    EXPECT_EQ(row(9), padded(reading_of_two_fast_minutes));
    if (!watched) {
      expect_cursor(10, 1);
      continue;
    }
    const std::string first =
        "This run could not name other users of the disk or see SMART commands: a run as";
    EXPECT_EQ(row(10), padded(first));
    EXPECT_EQ(row(11), padded("root can."));
    expect_attribute(10, 1, static_cast<int>(first.size()), 0x0E);
    expect_cursor(12, 1);
  }
}

}  // namespace
