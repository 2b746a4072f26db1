// The real display: the terminal on standard output set to the program's modes, drawn through
// the renderer, and given back as it was found at every end; when standard output is not a
// terminal, the frames go to the plain log instead (real_log.cpp).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/real_line_output.h"
#include "platform/real_platform.h"
#include "platform/real_records.h"
#include "platform/real_signals.h"
#include "platform/real_terminal.h"
#include "platform/terminal_sequences.h"

terminal_state terminal;

namespace {

constexpr int unknown_rows = 25;

// A terminal that answers a write so has gone away (its window closed, its connection dropped).
bool terminal_hung_up(int error_number) {
  return terminal.output_is_terminal && (error_number == EIO || error_number == ENXIO);
}

// Output that cannot be written ends the run at once: its results would be lost. A closed
// pipe ends it by SIGPIPE, after the end sequence, as shells expect of a pipeline's writer,
// and a terminal that has gone away by SIGHUP, as its hangup would: nothing more is written to
// it, so the end sequence's restore is no error.
void output_failed(int error_number) {
  terminal.output_error = error_number;
  if (!terminal.hooks_installed) return;
  if (error_number == EPIPE && !ignored_at_start(SIGPIPE)) terminal.hooks.terminate(SIGPIPE);
  if (terminal_hung_up(error_number) && !ignored_at_start(SIGHUP)) {
    terminal.hooks.terminate(SIGHUP);
  }
  terminal.name_output_error = true;
  terminal.hooks.output_failed();
}

// After the output has been drained, but at once at a signal's end: output that cannot go out
// (a stopped terminal) must not hold the restore back.
void set_modes(const termios& modes) {
  const int when = deadly_signal_arrived() ? TCSANOW : TCSADRAIN;
  while (::tcsetattr(terminal_input, when, &modes) != 0 && errno == EINTR) {
  }
}

void measure_terminal() {
  winsize size{};
  const bool known =
      terminal.output_is_terminal && ::ioctl(terminal_output, TIOCGWINSZ, &size) == 0;
  terminal.view.height = known && size.ws_row > 0 ? size.ws_row : unknown_rows;
  terminal.view.width = known && size.ws_col > 0 ? size.ws_col : display_columns;
}

colour_mode colours_of_environment() {
  const char* value = std::getenv("COLORTERM");
  const bool exact = value != nullptr &&
                     (std::strcmp(value, "truecolor") == 0 || std::strcmp(value, "24bit") == 0);
  return exact ? colour_mode::true_colour : colour_mode::sixteen;
}

// Keys one by one without echo, every byte as typed: no flow control (Ctrl+S and Ctrl+Q are
// keys), no literal-next or discard key (Ctrl+V, Ctrl+O), CR and LF untranslated, all eight
// bits. Only the interrupt, quit and suspend keys keep their signals; interrupt is the break key.
void enter_key_mode() {
  if (!terminal.input_is_terminal) return;
  termios modes = terminal.found_modes;
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ISTRIP | INLCR | IGNCR | ICRNL);
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  modes.c_lflag |= ISIG;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  set_modes(modes);
}

void enter_display_mode() {
  if (!terminal.output_is_terminal) return;
  // Cursor hidden, no autowrap: clipped, never wrapped.
  write_all(std::string(cursor_hidden).append(autowrap_off));
  terminal.view.cursor_visible = false;
}

// Colours, autowrap and cursor as they were found.
const std::string display_restore =
    std::string(default_pen).append(autowrap_on).append(cursor_shown);

void leave_display_mode() {
  if (terminal.output_is_terminal) write_all(display_restore);
}

// A fault cannot finish the frame it interrupted: the terminal gets its modes back, and the
// shell a fresh line.
void prepare_restore_for_faults() {
  const std::string bytes =
      terminal.output_is_terminal ? display_restore + std::string(new_line) : std::string();
  prepare_fault_restore(terminal_output, bytes, terminal_input,
                        terminal.input_is_terminal ? &terminal.found_modes : nullptr);
}

void keep_last_frame(const display_frame& frame) {
  terminal.last_cells.assign(frame.cells.begin(), frame.cells.end());
  terminal.last_frame = frame;
  terminal.last_frame.cells = terminal.last_cells;
  terminal.last_frame.left_rows = {};
  terminal.presented = true;
}

// The shell's prompt must start on a row of its own.
void end_on_fresh_line() {
  if (terminal.presented && terminal.last_frame.cursor_column != 1) write_all(new_line);
}

// Whether frames are drawn on standard output; otherwise it holds the log or the records.
bool output_shows_frames() { return !terminal.records_only && ::isatty(terminal_output) == 1; }

// What goes out without waiting, on the descriptor set non-blocking for the write alone (the
// flag belongs to the open file, which others may share). EAGAIN when the rest must stay.
int write_without_waiting(int descriptor, std::string_view bytes) {
  const int status_flags = ::fcntl(descriptor, F_GETFL);
  if (status_flags == -1) return errno;
  ::fcntl(descriptor, F_SETFL, status_flags | O_NONBLOCK);
  int error_number = 0;
  while (!bytes.empty() && error_number == 0) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written == 0 || errno != EINTR) {
      error_number = written == 0 ? EIO : errno;
    }
  }
  ::fcntl(descriptor, F_SETFL, status_flags);
  return error_number;
}

}  // namespace

// Once a signal that ends the run has arrived, nothing waits for the output any more: a write
// blocked when it came returns cut (no call is restarted) and the rest goes out only as far as
// it can at once.
int write_fully(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    if (deadly_signal_arrived()) return write_without_waiting(descriptor, bytes);
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      pollfd ready{descriptor, POLLOUT, 0};
      ::poll(&ready, 1, -1);
    } else if (written == 0 || errno != EINTR) {
      return written == 0 ? EIO : errno;
    }
  }
  return 0;
}

// An output left full at a signal's end is no failure: the run ends by the signal, without it.
void write_all(std::string_view bytes) {
  static line_output standard_output{terminal_output, std::nullopt, false, -1};
  if (terminal.output_error != 0) return;
  const int error_number = write_whole_lines(standard_output, bytes);
  if (error_number == EAGAIN && deadly_signal_arrived()) {
    terminal.output_error = error_number;
  } else if (error_number != 0) {
    output_failed(error_number);
  }
}

// Every row of the terminal, or the typed line in progress where the output is a log.
void repaint() {
  if (!terminal.presented) return;
  if (terminal.last_frame.cursor_visible) repaint_echo();
  if (!terminal.output_is_terminal) return;
  forget_view(terminal.view);
  write_all(render_frame(terminal.view, terminal.last_frame));
}

bool take_new_size() {
  if (!terminal.taken || !take_resize()) return false;
  const int height = terminal.view.height;
  const int width = terminal.view.width;
  measure_terminal();
  const bool echo_changed = measure_echo_width();
  return echo_changed || terminal.view.height != height || terminal.view.width != width;
}

void take_terminal() {
  if (!terminal.modes_found && terminal.input_is_terminal) {
    ::tcgetattr(terminal_input, &terminal.found_modes);
  }
  terminal.modes_found = true;
  terminal.taken = true;
  prepare_restore_for_faults();
  enter_key_mode();
  enter_display_mode();
  measure_terminal();
  repaint();
}

void give_terminal_back() {
  if (!terminal.taken) return;
  forget_fault_restore();
  leave_display_mode();
  if (terminal.input_is_terminal) set_modes(terminal.found_modes);
  terminal.taken = false;
}

void real_platform::install_hooks(const platform_hooks& hooks) {
  terminal.hooks = hooks;
  terminal.input_is_terminal = ::isatty(terminal_input) == 1;
  terminal.output_is_terminal = output_shows_frames();
  measure_terminal();
  terminal.rows = terminal.view.height;
  terminal.view.colours = colours_of_environment();
  install_signal_handlers(hooks.pending_break);
  open_echo_output();
  terminal.hooks_installed = true;
  look_at_foreground();
}

// A run that ends in the background still shows its last frame, where the terminal lets a
// background job write (with `stty tostop` the write waits for fg); its modes were never set.
void real_platform::remove_hooks() {
  remove_trace();
  if (!terminal.hooks_installed) return;
  if (terminal.taken) {
    give_terminal_back();
  } else {
    repaint();
    leave_display_mode();
  }
  if (terminal.output_is_terminal) {
    end_on_fresh_line();
  } else {
    if (!terminal.records_only) log_cursor_row();
    end_echo();
  }
  restore_signal_handlers();
  terminal.hooks_installed = false;
  if (terminal.name_output_error) report_write_error(terminal.output_error);
  report_records_error();
}

int real_platform::display_rows() {
  if (terminal.rows == 0) {
    terminal.output_is_terminal = output_shows_frames();
    measure_terminal();
    terminal.rows = terminal.view.height;
  }
  return terminal.rows;
}

void real_platform::present(const display_frame& frame) {
  keep_last_frame(frame);
  if (!terminal.output_is_terminal) {
    if (!terminal.records_only) log_frame(frame);
    if (terminal.taken) echo_typed_line(frame);
    return;
  }
  if (!terminal.taken) return;  // drawn from scratch when the terminal is the program's again
  if (take_new_size()) forget_view(terminal.view);
  write_all(render_frame(terminal.view, frame));
}

void real_platform::write_standard_output(std::string_view text) { write_all(text); }

void real_platform::write_records_only() { terminal.records_only = true; }

namespace {

bool same_open_file(int first, int second) {
  struct stat first_info {};
  struct stat second_info {};
  return ::fstat(first, &first_info) == 0 && ::fstat(second, &second_info) == 0 &&
         first_info.st_dev == second_info.st_dev && first_info.st_ino == second_info.st_ino;
}

}  // namespace

// A failing standard error is ignored: the line is in the output as well.
void real_platform::copy_to_standard_error(std::string_view line) {
  if (::isatty(terminal_output) == 1 || same_open_file(terminal_output, STDERR_FILENO)) return;
  (void)write_fully(STDERR_FILENO, std::string(line) + "\n");
}

void report_write_error(int error_number) {
  const std::string line = std::string(program_invocation_short_name) +
                           ": write error: " + std::strerror(error_number) + "\n";
  [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, line.data(), line.size());
}
