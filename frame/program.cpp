#include "frame/program.h"

#include <new>
#include <utility>

#include "console/screen.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

void (*end_closing)() = nullptr;
std::function<void(const program_end& end)> end_report;

// The end sequence shared by every end: close what is open (failures only end the closing),
// report the end, show the last output with the cursor visible again, and give the terminal
// back.
void finish_program(const program_end& end) {
  if (end_closing != nullptr) end_closing();
  if (end_report) end_report(end);
  screen.cursor_visible = true;
  show_screen();
  system_platform().remove_hooks();
}

[[noreturn]] void end_by_signal(int signal_number) {
  finish_program({end_kind::signal, signal_number, 0, 0, 128 + signal_number, {}});
  exit_with_signal(signal_number);
}

// The platform has named the failed write on standard error by the time the process exits.
[[noreturn]] void end_by_failed_output() {
  finish_program({end_kind::output_failed, 0, 0, 0, exit_failure, {}});
  exit_with_status(exit_failure);
}

// The line of a stop, on its own row in light grey, the cursor left after it; also on standard
// error where the output is kept elsewhere.
void show_stop_line(const std::string& line) {
  screen.cursor_visible = true;
  screen.attribute = 0x07;
  end_line();
  put_chars(line);
  system_platform().copy_to_standard_error(line);
}

[[noreturn]] void stop_with_error(int code, std::int32_t location, std::string_view words) {
  if (pending_error != 0) code = pending_error;
  pending_error = 0;
  std::string line = "Error" + integer_text(code);
  if (location != 0) line += " at pgm-ctr:" + integer_text(location);
  if (!words.empty()) line.append(" (").append(words).append(")");
  show_stop_line(line);
  finish_program({end_kind::error, 0, code, location, exit_failure, std::string(words)});
  exit_with_status(exit_failure);
}

[[noreturn]] void end_by_break() {
  system_platform().discard_keys();
  pending_break.store(false);
  end_by_signal(break_signal_number);
}

}  // namespace

void start_program(void (*close_open_files)(),
                   std::function<void(const program_end& end)> report_end) {
  end_closing = close_open_files;
  end_report = std::move(report_end);
  program_ends = {&stop_with_error, &end_by_break};
  platform& os = system_platform();
  os.install_hooks({&pending_break, &end_by_signal, &end_by_failed_output});
  test_pending_break();
  establish_numeric_environment();
  pending_error = 0;
  current_location = 0;
  try {
    adopt_display();
  } catch (const std::bad_alloc&) {
    os.remove_hooks();
    os.write_standard_output("Program too big");
    exit_with_status(exit_failure);
  }
}

void check_pending_error(std::int32_t location, std::string_view words) {
  if (pending_error != 0) error_stop_at(pending_error, location, words);
}

void end_program() {
  finish_program({});
  exit_with_status(exit_success);
}

void stop_for_missing_entry(std::string_view line) {
  show_stop_line(std::string(line));
  finish_program({end_kind::missing_entry, 0, 0, 0, exit_usage, std::string(line)});
  exit_with_status(exit_usage);
}
