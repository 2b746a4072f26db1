// The run of either program, as one template: each program's own unit instantiates it for its
// variant, so a program holds its own timed pass and texts only. Include it from those units
// alone.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/number_text.h"
#include "console/prompt.h"
#include "console/screen.h"
#include "delaytest/clock.h"
#include "delaytest/driver.h"
#include "delaytest/file_records.h"
#include "delaytest/idle_check.h"
#include "delaytest/json_lines.h"
#include "delaytest/reading.h"
#include "delaytest/results.h"
#include "delaytest/threshold_search.h"
#include "frame/program.h"

namespace {

struct variant_texts {
  std::string_view program;
  std::string_view title_line;  // 59 characters
  std::string_view first_prompt;
  std::string_view first_word;
  std::string_view suffix;
};

template <delay_variant variant>
constexpr variant_texts texts =
    variant == delay_variant::read
        ? variant_texts{"readdelay", "Hard Drive Delay Read Test (Accurate to approx. 1/10 sec.) ",
                        "Enter the number of records to read >", "Reading", " Seconds to Read File"}
        : variant_texts{"writedelay", "Hard Drive Delay Write Test (Accurate to approx. 1/10 sec.)",
                        "Enter the number of records to write >", "Writing",
                        " Seconds to Write File"};
static_assert(texts<delay_variant::read>.title_line.size() == 59);
static_assert(texts<delay_variant::write>.title_line.size() == 59);

constexpr std::int16_t file_number = 1;
constexpr char test_file_name[] = "hddtest.txt";
constexpr std::int16_t buffer_length = 128;
constexpr std::int16_t entry_row = 4;
// The rows the dialogue addresses before anything scrolls: the banner, the entry row, and the
// row below it that erasing the entry moves to.
constexpr int dialogue_rows = entry_row + 1;
constexpr std::int16_t seconds_per_minute = 60;

// The driver's variables; all start zero or empty.
struct driver_variables {
  std::int16_t record_count = 0;
  std::int16_t max_delay = 0;
  float loop_value = 0;
  float loop_limit = 0;
  float pass_index = 0;
  float pass_limit = 0;
  float start_time = 0;
  float end_time = 0;
  std::string test_line;
  std::string read_back;
  run_result run;
};

void write_line(std::int16_t foreground, std::int16_t background, std::string_view text) {
  set_colours(foreground, background);
  write_text(std::string(text));
  end_line();
}

template <delay_variant variant>
void write_banner() {
  write_line(7, 4, notice_line);
  write_line(7, 1, texts<variant>.title_line);
  write_line(12, 1, "All disk caching programs must be disabled!                ");
  set_colours(7, 0);
}

// Every row the entry drew on, column 80 included: 80 blanks from column 1 fill a row and take
// the cursor to the next one's column 1 (on the bottom row they leave the wrap pending), which
// is where a line end would, so no line end follows and nothing scrolls; the cursor then goes
// back to the entry row.
void erase_entry_row() {
  const int last_row = last_row_written_from(entry_row);
  for (int row = entry_row; row <= last_row; ++row) {
    move_cursor(static_cast<std::int16_t>(row), 1);
    write_text(blank_string(screen_columns));
  }
  move_cursor(entry_row, 1);
}

// Opens the test file for output and writes `limit` records, counting with `counter`. The
// creation and every timed pass of the write variant are this same sequence.
void write_test_file(driver_variables& v, float& counter, float& limit, std::int32_t open_point,
                     std::int32_t text_point, std::int32_t end_point) {
  current_location = open_point;
  open_file(file_number, test_file_name, file_mode::output, buffer_length);
  limit = v.record_count;
  for (counter = 1; counter <= limit; counter = counter + 1) {
    current_location = text_point;
    write_quoted_text(file_number, v.test_line);
    current_location = end_point;
    end_record(file_number);
  }
}

// The file is held for this run before anything can empty it.
void create_test_file(driver_variables& v) {
  current_location = failure_point::create_open;
  lock_file(test_file_name);
  write_test_file(v, v.loop_value, v.loop_limit, failure_point::create_open,
                  failure_point::create_text, failure_point::create_record_end);
  current_location = failure_point::create_close;
  close_file(file_number);
}

// The write variant's unit has no use for it.
[[maybe_unused]] void read_test_file(driver_variables& v) {
  current_location = failure_point::pass_open;
  open_file(file_number, test_file_name, file_mode::input, buffer_length);
  v.pass_limit = v.record_count;
  current_location = failure_point::pass_item;
  for (v.pass_index = 1; v.pass_index <= v.pass_limit; v.pass_index = v.pass_index + 1) {
    read_text_item(file_number, v.read_back);
  }
}

// Between the two clock readings: the open, the N record operations and the close, nothing else.
template <delay_variant variant>
void timed_pass(driver_variables& v) {
  if constexpr (variant == delay_variant::read) {
    read_test_file(v);
  } else {
    write_test_file(v, v.pass_index, v.pass_limit, failure_point::pass_open,
                    failure_point::pass_item, failure_point::pass_record_end);
  }
  current_location = failure_point::pass_close;
  close_file(file_number);
}

// Waits with the screen drawn and the disks' counters read around the wait, and once a second
// during it while the check is on. The last reading comes before the pass's start time.
void wait_seconds(float seconds, delay_result& result) {
  current_location = failure_point::wait_start;
  start_wait(seconds);
  show_screen();
  const bool checked = start_idle_check();
  result.wait_start_utc_nanoseconds = read_utc_clock();
  if (checked) {
    while (!wait_second()) take_idle_reading(ticks_waited());
  } else {
    while (!wait_tick()) {
    }
  }
  result.wait_start_tick = wait_start_tick();
  end_idle_check(ticks_waited(), result);
}

// After the suffix of a line that was not measured as its delay says.
void write_line_note(const delay_result& result) {
  const std::string note = line_note(result);
  if (note.empty()) return;
  set_colours(14, 0);
  write_text(note);
  set_colours(7, 0);
}

// " 2 Minute Delay" for a step of whole minutes, " 5 Second Delay" for any other.
std::string delay_label(float delay_seconds, std::int16_t step_seconds) {
  if (step_seconds % seconds_per_minute != 0) {
    return concatenate(number_text(delay_seconds), " Second Delay");
  }
  return concatenate(number_text(delay_seconds / static_cast<long double>(seconds_per_minute)),
                     " Minute Delay");
}

// The timed window: the two tick readings with the monotonic clock read right inside them, and
// the pass between; the wall clock is read before it. Then the time as the screen shows it.
template <delay_variant variant>
void time_one_pass(driver_variables& v, delay_result& result) {
  result.pass_start_utc_nanoseconds = read_utc_clock();
  v.start_time = static_cast<float>(read_clock());
  const std::int64_t pass_start = read_precise_clock();
  timed_pass<variant>(v);
  const std::int64_t pass_end = read_precise_clock();
  v.end_time = static_cast<float>(read_clock());
  end_pass_check(result);
  result.pass_nanoseconds = pass_end - pass_start;
  result.start_time = v.start_time;
  result.end_time = v.end_time;
  result.elapsed_seconds = elapsed_seconds(v.start_time, v.end_time);
  use_pattern("#.##");
  result.time_text = format_by_pattern(result.elapsed_seconds);
}

// The pass with no wait that the delays' passes are read against: the disk has just been
// written, so it is awake. It comes after a wait of no ticks, so that like every pass it starts
// on a synced file system with the disks' counters read; the first wait's idle check starts
// after it, so nothing of it reaches into that wait. It is no result line.
template <delay_variant variant>
delay_result time_baseline_pass(driver_variables& v) {
  delay_result result;
  show_screen();
  start_idle_check();
  end_idle_check(0, result);
  time_one_pass<variant>(v, result);
  return result;
}

// One wait of the delay in v.loop_value and the pass after it, as a result line.
template <delay_variant variant>
delay_result wait_and_time_delay(driver_variables& v, const run_settings& settings) {
  delay_result result;
  result.delay_seconds = v.loop_value;
  result.label = delay_label(v.loop_value, settings.step_seconds);
  write_text(result.label);
  next_zone();
  wait_seconds(v.loop_value, result);
  time_one_pass<variant>(v, result);
  write_text(result.time_text);
  write_text(std::string(texts<variant>.suffix));
  write_line_note(result);
  end_line();
  return result;
}

template <delay_variant variant>
delay_result run_one_delay(driver_variables& v, const run_settings& settings) {
  const delay_result result = wait_and_time_delay<variant>(v, settings);
  if (settings.json_lines) write_delay_object(result);
  return result;
}

// A result line as the reading takes it: read where it has no note, left out where it has one.
sweep_line line_of_sweep(const delay_result& result) {
  return {result.delay_seconds, static_cast<double>(result.elapsed_seconds), wait_was_idle(result),
          pass_from_disk(result)};
}

// Before the first wait, where the run has a delay: the pass with no wait.
template <delay_variant variant>
std::optional<delay_result> time_baseline_of_run(driver_variables& v,
                                                 const run_settings& settings) {
  // The limit stays in minutes whatever the step; the step is the delay loop's start and step.
  v.loop_limit = static_cast<float>(seconds_per_minute * v.max_delay);
  // A run without a delay has no pass to read against a baseline, nor a threshold to search.
  if (settings.step_seconds > v.loop_limit) return std::nullopt;
  const delay_result baseline = time_baseline_pass<variant>(v);
  if (settings.json_lines) write_baseline_object(baseline);
  return baseline;
}

// A wait and a timed pass per delay: the sweep they make up with the baseline pass.
template <delay_variant variant>
sweep run_delays(driver_variables& v, const run_settings& settings, const delay_result& baseline) {
  sweep swept{static_cast<double>(baseline.elapsed_seconds), settings.step_seconds, {}};
  for (v.loop_value = settings.step_seconds; v.loop_value <= v.loop_limit;
       v.loop_value = v.loop_value + settings.step_seconds) {
    swept.lines.push_back(line_of_sweep(run_one_delay<variant>(v, settings)));
  }
  return swept;
}

// Below the last result line: a blank line, then the reading (the sweep's or the search's) in
// bright white on black. Each line ends in the result lines' colours, so a row a line break
// scrolls in is blank as theirs.
void write_reading(const std::vector<std::string>& lines) {
  end_line();
  for (const std::string& line : lines) {
    set_colours(15, 0);
    write_text(line);
    set_colours(7, 0);
    end_line();
  }
}

// What a probe's line tells the search. A wait the disks did not stay idle in counts at their
// true idle before the pass; a pass the check could not follow counts as from the disk.
probe_result probe_result_of(const delay_result& result, int delay_seconds) {
  const int idle = wait_was_idle(result)
                       ? delay_seconds
                       : std::min(delay_seconds, *result.idle_seconds_before_pass);
  return {delay_seconds, idle, pass_from_disk(result), static_cast<double>(result.elapsed_seconds)};
}

// In place of the sweep: the probes the search asks for, each a result line as the sweep's,
// then the search's closing lines.
template <delay_variant variant>
void search_threshold(driver_variables& v, const run_settings& settings,
                      const delay_result& baseline) {
  threshold_search search = start_threshold_search(settings.step_seconds, v.max_delay,
                                                   static_cast<double>(baseline.elapsed_seconds));
  while (const std::optional<int> delay = next_probe(search)) {
    v.loop_value = static_cast<float>(*delay);
    const delay_result result = wait_and_time_delay<variant>(v, settings);
    if (settings.json_lines) write_probe_object(result);
    record_probe(search, probe_result_of(result, *delay));
  }
  const search_outcome outcome = search_outcome_of(search);
  write_reading(closing_lines(outcome));
  if (settings.json_lines) write_search_reading_object(outcome);
}

void write_summary(std::string_view first_word, const driver_variables& v) {
  std::string summary = concatenate(std::string(first_word), number_text(v.record_count));
  summary = concatenate(summary, " records. Maximum delay of");
  summary = concatenate(summary, number_text(v.max_delay));
  write_text(concatenate(summary, " minutes."));
  end_line();
}

// Below the summary, before the first wait: a test file its file system keeps inside its
// metadata is read from memory, whatever the waits do. Two rows of at most 79 columns.
void write_inline_data_warning(const run_result& run) {
  if (run.data_inline != true) return;
  set_colours(14, 0);
  write_text("The file system keeps this small test file inside its metadata, so its reads");
  end_line();
  write_text("never reach the disk: a larger record count avoids it.");
  end_line();
  set_colours(7, 0);
}

template <delay_variant variant>
run_facts facts_of_run(const driver_variables& v, const run_settings& settings,
                       std::int64_t start_utc_nanoseconds) {
  platform& os = system_platform();
  return {std::string(texts<variant>.program),
          os.current_directory(),
          test_file_name,
          v.record_count,
          v.max_delay,
          settings.step_seconds,
          os.watched_disks(),
          os.file_system_type(),
          v.run.data_inline,
          start_utc_nanoseconds};
}

}  // namespace

template <delay_variant variant>
void run_delay_test(const run_settings& settings) {
  driver_variables v;
  const std::int64_t start_utc_nanoseconds = read_utc_clock();
  start_program(close_all_files_quietly, settings.json_lines ? write_end_object : nullptr);
  reserve_screen_rows(dialogue_rows);
  clear_screen();
  write_banner<variant>();
  v.test_line = "this is a test string.";

  prompt_integer(std::string(texts<variant>.first_prompt), v.record_count, settings.record_count);
  check_pending_error(failure_point::record_count_check);
  erase_entry_row();
  create_test_file(v);
  v.run.data_inline = test_file_data_inline(test_file_name);

  prompt_integer("Enter maximum delay (minutes) >", v.max_delay, settings.max_delay);
  check_pending_error(failure_point::max_delay_check);
  erase_entry_row();
  write_summary(texts<variant>.first_word, v);
  write_inline_data_warning(v.run);
  end_line();

  find_test_disks();
  if (settings.json_lines) {
    write_run_object(facts_of_run<variant>(v, settings, start_utc_nanoseconds));
  }
  const std::optional<delay_result> baseline = time_baseline_of_run<variant>(v, settings);
  if (baseline && settings.find_threshold) {
    search_threshold<variant>(v, settings, *baseline);
  } else if (baseline) {
    const sweep_reading reading = read_sweep(run_delays<variant>(v, settings, *baseline));
    write_reading(reading.text);
    if (settings.json_lines) write_reading_object(reading);
  }

  current_location = failure_point::final_close;
  close_all_files();
  end_program();
}
