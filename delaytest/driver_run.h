// The run of either program, as one template: each program's own unit instantiates it for its
// variant, so a program holds its own timed pass and texts only. Include it from those units
// alone.
#pragma once

#include <string>
#include <string_view>

#include "console/number_text.h"
#include "console/prompt.h"
#include "console/screen.h"
#include "delaytest/clock.h"
#include "delaytest/driver.h"
#include "delaytest/file_records.h"
#include "delaytest/idle_check.h"
#include "frame/program.h"

namespace {

struct variant_texts {
  std::string_view title_line;  // 59 characters
  std::string_view first_prompt;
  std::string_view first_word;
  std::string_view suffix;
};

template <delay_variant variant>
constexpr variant_texts texts =
    variant == delay_variant::read
        ? variant_texts{"Hard Drive Delay Read Test (Accurate to approx. 1/10 sec.) ",
                        "Enter the number of records to read >", "Reading", " Seconds to Read File"}
        : variant_texts{"Hard Drive Delay Write Test (Accurate to approx. 1/10 sec.)",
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

// Waits with the screen drawn and the disks' counters read around the wait; gives the requests
// the disks completed meanwhile. The second reading comes before the pass's start time.
std::uint64_t wait_seconds(float seconds) {
  current_location = failure_point::wait_start;
  start_wait(seconds);
  show_screen();
  start_idle_check();
  while (!wait_tick()) {
  }
  return requests_during_wait();
}

// After the suffix of a line whose wait was not idle: how many requests reached the disks.
void write_idle_note(std::uint64_t requests) {
  if (requests == 0) return;
  set_colours(14, 0);
  write_text(idle_note(requests));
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

template <delay_variant variant>
void run_one_delay(driver_variables& v, std::int16_t step_seconds) {
  write_text(delay_label(v.loop_value, step_seconds));
  next_zone();
  const std::uint64_t requests = wait_seconds(v.loop_value);
  v.start_time = static_cast<float>(read_clock());
  timed_pass<variant>(v);
  v.end_time = static_cast<float>(read_clock());
  use_pattern("#.##");
  write_text(format_by_pattern(elapsed_seconds(v.start_time, v.end_time)));
  write_text(std::string(texts<variant>.suffix));
  write_idle_note(requests);
  end_line();
}

void write_summary(std::string_view first_word, const driver_variables& v) {
  std::string summary = concatenate(std::string(first_word), number_text(v.record_count));
  summary = concatenate(summary, " records. Maximum delay of");
  summary = concatenate(summary, number_text(v.max_delay));
  write_text(concatenate(summary, " minutes."));
  end_line();
  end_line();
}

}  // namespace

template <delay_variant variant>
void run_delay_test(std::int16_t step_seconds) {
  driver_variables v;
  start_program(close_all_files_quietly);
  reserve_screen_rows(dialogue_rows);
  clear_screen();
  write_banner<variant>();
  v.test_line = "this is a test string.";

  prompt_integer(std::string(texts<variant>.first_prompt), v.record_count);
  check_pending_error(failure_point::record_count_check);
  erase_entry_row();
  create_test_file(v);

  prompt_integer("Enter maximum delay (minutes) >", v.max_delay);
  check_pending_error(failure_point::max_delay_check);
  erase_entry_row();
  write_summary(texts<variant>.first_word, v);

  find_test_disks();
  // The limit stays in minutes whatever the step; the step is the delay loop's start and step.
  v.loop_limit = static_cast<float>(seconds_per_minute * v.max_delay);
  for (v.loop_value = step_seconds; v.loop_value <= v.loop_limit;
       v.loop_value = v.loop_value + step_seconds) {
    run_one_delay<variant>(v, step_seconds);
  }

  current_location = failure_point::final_close;
  close_all_files();
  end_program();
}
