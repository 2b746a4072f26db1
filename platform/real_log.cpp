// The plain log: when standard output is not a terminal, each finished row of the display goes
// to it as one line, without escape bytes. Keys typed at a terminal are still shown there: the
// typed line is echoed, as one line that follows the typing, on the terminal of the keys.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/code_page_437.h"
#include "platform/real_byte_output.h"
#include "platform/real_line_output.h"
#include "platform/real_terminal.h"
#include "platform/terminal_sequences.h"

namespace {

std::span<const cell> row_of(const display_frame& frame, int row) {
  return frame.cells.subspan(static_cast<std::size_t>((row - 1) * display_columns),
                             display_columns);
}

// A finished row of the log, less the start of it that was written while it was unfinished.
void log_line(terminal_state& terminal, const std::string& text) {
  std::string& open = terminal.log.open_line;
  write_all(terminal.output,
            text.starts_with(open) ? text.substr(open.size()) + "\n" : "\n" + text + "\n");
  open.clear();
}

void log_left_rows(terminal_state& terminal, const display_frame& frame) {
  for (std::size_t first = 0; first < frame.left_rows.size(); first += display_columns) {
    log_line(terminal, plain_row(frame.left_rows.subspan(first, display_columns)));
  }
}

// While the program waits with its cursor hidden, the start of the cursor's row goes to the
// log at once: the minute text of a delay, so that `tail -f` shows which delay is running.
void log_open_row(terminal_state& terminal, const display_frame& frame) {
  if (frame.cursor_visible || frame.cursor_row_logged) return;
  const std::string text = plain_row(
      row_of(frame, frame.cursor_row).first(static_cast<std::size_t>(frame.cursor_column - 1)));
  std::string& open = terminal.log.open_line;
  if (text.size() <= open.size() || !text.starts_with(open)) return;
  write_all(terminal.output, std::string_view(text).substr(open.size()));
  open = text;
}

// The echo is a courtesy to the typist: a terminal that refuses it only loses it.
void write_echo(const terminal_state& terminal, std::string_view bytes) {
  (void)write_fully(terminal.log.echo_output, bytes);
}

int measured_width(int descriptor) {
  winsize size{};
  return ::ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col
                                                                        : display_columns;
}

void close_echo_output(terminal_state& terminal) {
  if (terminal.log.echo_output > STDERR_FILENO) ::close(terminal.log.echo_output);
  terminal.log.echo_output = -1;
}

// Under `| tee` the log reaches the terminal through the pipe's reader, later than a line shown
// directly. Before a typed line is first shown, the pipe is given (briefly at most) to empty and
// its reader a moment to write, so the log's lines stand above the prompt.
void let_log_reader_catch_up() {
  struct stat status {};
  if (::fstat(terminal_output, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  constexpr auto step = std::chrono::milliseconds(1);
  for (int waited = 0; waited < 200; ++waited) {
    int unread = 0;
    if (::ioctl(terminal_output, FIONREAD, &unread) != 0 || unread == 0) break;
    std::this_thread::sleep_for(step);
  }
  std::this_thread::sleep_for(10 * step);
}

}  // namespace

void log_frame(terminal_state& terminal, const display_frame& frame) {
  log_left_rows(terminal, frame);
  log_open_row(terminal, frame);
}

// The last row of the log: the cursor's row at exit, unless the log has it already.
void log_cursor_row(terminal_state& terminal) {
  if (!terminal.presented || terminal.last_frame.cursor_row_logged) return;
  const std::string text = plain_row(row_of(terminal.last_frame, terminal.last_frame.cursor_row));
  if (!text.empty() || !terminal.log.open_line.empty()) log_line(terminal, text);
}

void open_echo_output(terminal_state& terminal) {
  if (!terminal.input_is_terminal || terminal.output_is_terminal) return;
  terminal.log.echo_output = ::isatty(STDERR_FILENO) == 1
                                 ? STDERR_FILENO
                                 : ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  measure_echo_width(terminal);
}

bool measure_echo_width(terminal_state& terminal) {
  if (terminal.log.echo_output < 0) return false;
  const int width = terminal.log.echo_width;
  terminal.log.echo_width = measured_width(terminal.log.echo_output);
  return terminal.log.echo_width != width;
}

// The typed line, from the start of its prompt's row to the cursor, as one line of the
// terminal: the prompt and the echo of every key; a line longer than the terminal shows its
// end. The frame of the Enter key shows the whole line too, so that keys typed ahead of the
// frames are echoed as well; then the terminal's line ends.
void echo_typed_line(terminal_state& terminal, const display_frame& frame) {
  if (terminal.log.echo_output < 0 || frame.typed_line_row == 0) return;
  if (!terminal.log.echoing) {
    terminal.log.echo_shown.clear();
    let_log_reader_catch_up();
  }
  const int first_row = std::min(frame.typed_line_row, frame.cursor_row);
  const auto first = static_cast<std::size_t>((first_row - 1) * display_columns);
  const auto end =
      static_cast<std::size_t>((frame.cursor_row - 1) * display_columns + frame.cursor_column - 1);
  const auto fitting = static_cast<std::size_t>(std::max(terminal.log.echo_width - 1, 1));
  std::string line(1, carriage_return);
  for (std::size_t i = end - std::min(end - first, fitting); i < end; ++i) {
    append_glyph(line, frame.cells[i].character);
  }
  line += erase_to_row_end;
  if (!frame.cursor_visible) line += new_line;
  if (line != terminal.log.echo_shown) write_echo(terminal, line);
  terminal.log.echo_shown = line;
  terminal.log.echoing = frame.cursor_visible;
}

void repaint_echo(terminal_state& terminal) {
  terminal.log.echo_shown.clear();
  echo_typed_line(terminal, terminal.last_frame);
}

// The shell's prompt must start on a row of its own there too.
void end_echo(terminal_state& terminal) {
  if (terminal.log.echoing) write_echo(terminal, new_line);
  terminal.log.echoing = false;
  close_echo_output(terminal);
}
