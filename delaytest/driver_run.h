// The run of either program, as one template: each program's own unit instantiates it for its
// variant, so a program holds its own timed pass and texts only. Include it from those units
// alone.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/number_text.h"
#include "console/prompt.h"
#include "console/screen.h"
#include "delaytest/clock.h"
#include "delaytest/driver.h"
#include "delaytest/file_records.h"
#include "delaytest/json_lines.h"
#include "delaytest/minutes.h"
#include "delaytest/reading.h"
#include "delaytest/results.h"
#include "delaytest/run_length.h"
#include "delaytest/run_sink.h"
#include "delaytest/screen_sink.h"
#include "delaytest/threshold_search.h"
#include "delaytest/wait.h"
#include "frame/program.h"

namespace {

struct variant_texts {
  std::string_view program;
  std::string_view title_line;  // 59 characters
  std::string_view first_prompt;
};

template <delay_variant variant>
constexpr variant_texts texts =
    variant == delay_variant::read
        ? variant_texts{"readdelay", "Hard Drive Delay Read Test (Accurate to approx. 1/10 sec.) ",
                        "Enter the number of records to read >"}
        : variant_texts{"writedelay", "Hard Drive Delay Write Test (Accurate to approx. 1/10 sec.)",
                        "Enter the number of records to write >"};
static_assert(texts<delay_variant::read>.title_line.size() == 59);
static_assert(texts<delay_variant::write>.title_line.size() == 59);

constexpr std::int16_t file_number = 1;
constexpr char test_file_name[] = "hddtest.txt";
constexpr std::int16_t buffer_length = 128;
constexpr std::int16_t entry_row = 4;
// The rows the dialogue addresses before anything scrolls: the banner, the entry row, and the
// row below it that erasing the entry moves to.
constexpr int dialogue_rows = entry_row + 1;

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

// Waits with the screen drawn, so that what drawing it wrote is synced before the disks are
// left alone.
finished_wait wait_with_screen_drawn(wait_length length, delay_result& result) {
  show_screen();
  return wait_to_end(start_wait(length), result);
}

// The length is checked before anything is drawn.
finished_wait wait_seconds(float seconds, delay_result& result) {
  current_location = failure_point::wait_start;
  return wait_with_screen_drawn(length_of_wait(seconds), result);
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
void time_one_pass(driver_variables& v, const finished_wait& wait, delay_result& result) {
  result.pass_start_utc_nanoseconds = read_utc_clock();
  v.start_time = static_cast<float>(read_clock());
  const std::int64_t pass_start = read_precise_clock();
  timed_pass<variant>(v);
  const std::int64_t pass_end = read_precise_clock();
  v.end_time = static_cast<float>(read_clock());
  end_pass_check(wait, result);
  // A signal that came during the pass ends the run here, before any sink is told of a time it
  // cut, the baseline's as a delay's.
  test_pending_break();
  result.pass_nanoseconds = pass_end - pass_start;
  result.start_time = v.start_time;
  result.end_time = v.end_time;
  result.elapsed_seconds = elapsed_seconds(v.start_time, v.end_time);
  use_pattern("#.##");
  result.time_text = format_by_pattern(result.elapsed_seconds);
}

// The pass with no wait that the delays' passes are read against: the disk has just been
// written, so it is awake. It comes after a wait of no ticks, so that like every pass it starts
// on a synced file system with the disks' counters read; the first wait starts after it, so
// nothing of it reaches into that wait. It is no result line.
template <delay_variant variant>
delay_result time_baseline_pass(driver_variables& v) {
  delay_result result;
  const finished_wait wait = wait_with_screen_drawn(wait_length{}, result);
  time_one_pass<variant>(v, wait, result);
  return result;
}

// One wait of the delay in v.loop_value and the pass after it, reported as its wait begins;
// the caller reports the pass.
template <delay_variant variant>
delay_result wait_and_time_delay(driver_variables& v, const run_settings& settings,
                                 run_sink& sink) {
  delay_result result;
  result.delay_seconds = v.loop_value;
  result.label = delay_label(v.loop_value, settings.step_seconds);
  sink.report_wait(result);
  const finished_wait wait = wait_seconds(v.loop_value, result);
  time_one_pass<variant>(v, wait, result);
  return result;
}

// A result line as the reading takes it: read where it has no note, left out where it has one.
sweep_line line_of_sweep(const delay_result& result) {
  return {result.delay_seconds, static_cast<double>(result.elapsed_seconds), wait_was_idle(result),
          pass_from_disk(result)};
}

// Before the first wait, where the run has a delay: the pass with no wait.
template <delay_variant variant>
std::optional<delay_result> time_baseline_of_run(driver_variables& v, const run_settings& settings,
                                                 run_sink& sink) {
  // The limit stays in minutes whatever the step; the step is the delay loop's start and step.
  v.loop_limit = static_cast<float>(seconds_per_minute * v.max_delay);
  // A run without a delay has no pass to read against a baseline, nor a threshold to search.
  if (settings.step_seconds > v.loop_limit) return std::nullopt;
  const delay_result baseline = time_baseline_pass<variant>(v);
  sink.report_baseline(baseline);
  return baseline;
}

// A wait and a timed pass per delay: the sweep they make up with the baseline pass.
template <delay_variant variant>
sweep run_delays(driver_variables& v, const run_settings& settings, const delay_result& baseline,
                 bool disk_behind, run_sink& sink) {
  sweep swept{
      static_cast<double>(baseline.elapsed_seconds), settings.step_seconds, {}, disk_behind};
  for (v.loop_value = settings.step_seconds; v.loop_value <= v.loop_limit;
       v.loop_value = v.loop_value + settings.step_seconds) {
    const delay_result result = wait_and_time_delay<variant>(v, settings, sink);
    sink.report_delay(result);
    swept.lines.push_back(line_of_sweep(result));
  }
  return swept;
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
                      const delay_result& baseline, bool disk_behind, run_sink& sink) {
  threshold_search search = start_threshold_search(settings.step_seconds, v.max_delay,
                                                   static_cast<double>(baseline.elapsed_seconds));
  while (const std::optional<int> delay = next_probe(search)) {
    v.loop_value = static_cast<float>(*delay);
    const delay_result result = wait_and_time_delay<variant>(v, settings, sink);
    sink.report_probe(result);
    record_probe(search, probe_result_of(result, *delay));
  }
  search_outcome outcome = search_outcome_of(search);
  outcome.disk_behind = disk_behind;
  sink.report_search_outcome(outcome);
}

// The run's length: every wait of the sweep, or the longest the search can take.
long long waits_of_run(const driver_variables& v, const run_settings& settings) {
  return settings.find_threshold ? longest_search_waits_seconds(settings.step_seconds, v.max_delay)
                                 : sweep_waits_seconds(settings.step_seconds, v.max_delay);
}

// Before anything is asked: where the run takes place and what the command line chose.
template <delay_variant variant>
run_facts facts_at_start(const run_settings& settings, std::int64_t start_utc_nanoseconds) {
  platform& os = system_platform();
  run_facts facts;
  facts.program = texts<variant>.program;
  facts.host_name = os.host_name();
  facts.find_threshold = settings.find_threshold;
  facts.directory = os.current_directory();
  facts.file = test_file_name;
  facts.step_seconds = settings.step_seconds;
  // The entries the command line gave are read already: a run that stops before their prompts
  // (at the test file's creation, say) still tells them.
  facts.record_count = settings.record_count;
  facts.max_delay_minutes = settings.max_delay;
  facts.file_system = os.file_system_type();
  facts.disk_behind = os.disk_behind_directory();
  facts.start_utc_nanoseconds = start_utc_nanoseconds;
  return facts;
}

// Told as the first wait is about to start, so that the last line's moment counts from now.
void complete_facts(run_facts& facts, const driver_variables& v, const run_settings& settings) {
  facts.disks = system_platform().watched_disks();
  facts.trace = system_platform().trace_status();
  const long long waits_seconds = waits_of_run(v, settings);
  facts.waits_seconds = waits_seconds;
  facts.last_line_due_utc_nanoseconds = read_utc_clock() + waits_seconds * 1'000'000'000;
}

// An entry the command line did not give, where the input has ended before it: the run stops
// before the test file is created. Checked for both entries before the creation, so that a run
// whose input holds the record count alone leaves no test file behind; what is drawn so far is
// shown while the input is waited on.
void require_entry(const std::optional<std::int16_t>& given, std::string_view missing_line) {
  if (given) return;
  show_screen();
  if (system_platform().input_ended()) stop_for_missing_entry(missing_line);
}

// The run in progress as it is reported: its sinks and what is known of it so far, told whole
// once the disks are found, or as far as it goes by an end that comes first. Owned by the run,
// which never returns, so that the end sequence reaches it.
struct run_reporting {
  run_sinks sinks;
  run_facts facts;
  bool told = false;
};

// The one place that knows which sinks there are: the screen (with its log) always, then the
// JSON Lines where asked for.
template <delay_variant variant>
void start_reporting(run_reporting& run, const run_settings& settings) {
  run.sinks.add(std::make_unique<screen_sink>(variant));
  if (settings.json_lines) run.sinks.add(std::make_unique<json_lines_sink>());
}

// An end object never comes without the run's facts before it.
void report_end_of_run(run_reporting& run, const program_end& end) {
  if (!run.told) run.sinks.report_unfinished_run(run.facts);
  run.sinks.report_end(end);
}

}  // namespace

template <delay_variant variant>
void run_delay_test(const run_settings& settings) {
  driver_variables v;
  run_reporting run;
  const std::int64_t start_utc_nanoseconds = read_utc_clock();
  start_reporting<variant>(run, settings);
  run.facts = facts_at_start<variant>(settings, start_utc_nanoseconds);
  start_program(close_all_files_quietly,
                [&run](const program_end& end) { report_end_of_run(run, end); });
  reserve_screen_rows(dialogue_rows);
  clear_screen();
  write_banner<variant>();
  v.test_line = "this is a test string.";

  require_entry(settings.record_count,
                "The input ended before the record count: give it with -n N (--records=N).");
  prompt_integer(std::string(texts<variant>.first_prompt), v.record_count, settings.record_count);
  check_pending_error(failure_point::record_count_check,
                      "the record count is outside -32768..32767");
  run.facts.record_count = v.record_count;
  erase_entry_row();
  require_entry(settings.max_delay,
                "The input ended before the maximum delay: give it with -d D (--max-delay=D).");
  create_test_file(v);
  run.facts.data_inline = test_file_data_inline(test_file_name);

  prompt_integer("Enter maximum delay (minutes) >", v.max_delay, settings.max_delay);
  check_pending_error(failure_point::max_delay_check, "the maximum delay is outside -32768..32767");
  run.facts.max_delay_minutes = v.max_delay;
  erase_entry_row();
  find_test_disks();
  complete_facts(run.facts, v, settings);
  run.told = true;
  run.sinks.report_run(run.facts);

  const std::optional<delay_result> baseline =
      time_baseline_of_run<variant>(v, settings, run.sinks);
  if (baseline && settings.find_threshold) {
    search_threshold<variant>(v, settings, *baseline, run.facts.disk_behind, run.sinks);
  } else if (baseline) {
    run.sinks.report_reading(
        read_sweep(run_delays<variant>(v, settings, *baseline, run.facts.disk_behind, run.sinks)));
  }

  current_location = failure_point::final_close;
  close_all_files();
  end_program();
}
