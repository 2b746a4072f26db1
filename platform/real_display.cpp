// The real display: the terminal on standard output set to the program's modes, drawn through
// the renderer, and given back as it was found at every end; when standard output is not a
// terminal, the frames go to the plain log instead (real_log.cpp).
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/real_line_output.h"
#include "platform/real_parts.h"
#include "platform/real_platform.h"
#include "platform/real_signals.h"
#include "platform/real_terminal.h"
#include "platform/terminal_sequences.h"

namespace {

constexpr int unknown_rows = 25;

// After the output has been drained, but at once at a signal's end: output that cannot go out
// (a stopped terminal) must not hold the restore back.
void set_modes(const termios& modes) {
  const int when = deadly_signal_arrived() ? TCSANOW : TCSADRAIN;
  while (::tcsetattr(terminal_input, when, &modes) != 0 && errno == EINTR) {
  }
}

void measure_terminal(terminal_state& terminal) {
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
void enter_key_mode(const terminal_state& terminal) {
  if (!terminal.input_is_terminal) return;
  termios modes = terminal.found_modes;
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ISTRIP | INLCR | IGNCR | ICRNL);
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  modes.c_lflag |= ISIG;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  set_modes(modes);
}

void enter_display_mode(terminal_state& terminal) {
  if (!terminal.output_is_terminal) return;
  // Cursor hidden, no autowrap: clipped, never wrapped.
  write_all(terminal.output, std::string(cursor_hidden).append(autowrap_off));
  terminal.view.cursor_visible = false;
}

// Colours, autowrap and cursor as they were found.
const std::string display_restore =
    std::string(default_pen).append(autowrap_on).append(cursor_shown);

// A fault cannot finish the frame it interrupted: the terminal gets its modes back, and the
// shell a fresh line.
void prepare_restore_for_faults(terminal_state& terminal) {
  const std::string bytes =
      terminal.output_is_terminal ? display_restore + std::string(new_line) : std::string();
  prepare_fault_restore(terminal.signals, terminal_output, bytes, terminal_input,
                        terminal.input_is_terminal ? &terminal.found_modes : nullptr);
}

void keep_last_frame(terminal_state& terminal, const display_frame& frame) {
  terminal.last_cells.assign(frame.cells.begin(), frame.cells.end());
  terminal.last_frame = frame;
  terminal.last_frame.cells = terminal.last_cells;
  terminal.last_frame.left_rows = {};
  terminal.presented = true;
}

// Whether frames are drawn on standard output; otherwise it holds the log or the records.
bool output_shows_frames(const terminal_state& terminal) {
  return !terminal.records_only && ::isatty(terminal_output) == 1;
}

}  // namespace

void leave_display_mode(terminal_state& terminal) {
  if (terminal.output_is_terminal) write_all(terminal.output, display_restore);
}

void end_on_fresh_line(terminal_state& terminal) {
  if (terminal.presented && terminal.last_frame.cursor_column != 1) {
    write_all(terminal.output, new_line);
  }
}

// Every row of the terminal, or the typed line in progress where the output is a log.
void repaint(terminal_state& terminal) {
  if (!terminal.presented) return;
  if (terminal.last_frame.cursor_visible) repaint_echo(terminal);
  if (!terminal.output_is_terminal) return;
  forget_view(terminal.view);
  write_all(terminal.output, render_frame(terminal.view, terminal.last_frame));
}

bool take_new_size(terminal_state& terminal) {
  if (!terminal.taken || !take_resize()) return false;
  const int height = terminal.view.height;
  const int width = terminal.view.width;
  measure_terminal(terminal);
  const bool echo_changed = measure_echo_width(terminal);
  return echo_changed || terminal.view.height != height || terminal.view.width != width;
}

void take_terminal(terminal_state& terminal) {
  if (!terminal.modes_found && terminal.input_is_terminal) {
    ::tcgetattr(terminal_input, &terminal.found_modes);
  }
  terminal.modes_found = true;
  terminal.taken = true;
  prepare_restore_for_faults(terminal);
  enter_key_mode(terminal);
  enter_display_mode(terminal);
  measure_terminal(terminal);
  repaint(terminal);
}

void give_terminal_back(terminal_state& terminal) {
  if (!terminal.taken) return;
  forget_fault_restore(terminal.signals);
  leave_display_mode(terminal);
  if (terminal.input_is_terminal) set_modes(terminal.found_modes);
  terminal.taken = false;
}

void find_terminal(terminal_state& terminal) {
  terminal.input_is_terminal = ::isatty(terminal_input) == 1;
  terminal.output_is_terminal = output_shows_frames(terminal);
  measure_terminal(terminal);
  terminal.rows = terminal.view.height;
  terminal.view.colours = colours_of_environment();
}

int real_platform::display_rows() {
  terminal_state& terminal = parts->terminal;
  if (terminal.rows == 0) {
    terminal.output_is_terminal = output_shows_frames(terminal);
    measure_terminal(terminal);
    terminal.rows = terminal.view.height;
  }
  return terminal.rows;
}

void real_platform::present(const display_frame& frame) {
  terminal_state& terminal = parts->terminal;
  keep_last_frame(terminal, frame);
  if (!terminal.output_is_terminal) {
    if (!terminal.records_only) log_frame(terminal, frame);
    if (terminal.taken) echo_typed_line(terminal, frame);
    return;
  }
  if (!terminal.taken) return;  // drawn from scratch when the terminal is the program's again
  if (take_new_size(terminal)) forget_view(terminal.view);
  write_all(terminal.output, render_frame(terminal.view, frame));
}

void real_platform::write_records_only() { parts->terminal.records_only = true; }
