// The real display, keyboard and process: the terminal on standard output drawn through the
// renderer (or, when standard output is not a terminal, a plain line log), keys parsed from
// standard input, the waits that signals wake, and every end giving the terminal back as it
// was found.
//
// The terminal is the program's only while its process group is the terminal's foreground
// group: in the background (after Ctrl+Z and bg, or when started with &) the run goes on, but
// nothing is drawn and no mode is changed, or the system would stop the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/code_page_437.h"
#include "platform/key_parser.h"
#include "platform/real_platform.h"
#include "platform/real_signals.h"
#include "platform/terminal_renderer.h"

namespace {

constexpr int input = STDIN_FILENO;
constexpr int output = STDOUT_FILENO;
constexpr int unknown_rows = 25;
constexpr key_event enter_key{13, 28};
// A job brought back to the foreground while running gets no signal: the background looks.
constexpr std::chrono::seconds background_look{1};

struct terminal_state {
  bool hooks_installed = false;
  platform_hooks hooks;
  bool input_is_terminal = false;
  bool output_is_terminal = false;
  bool records_only = false;  // standard output holds the run's records: no frame, no log
  bool in_background = false;
  bool taken = false;  // the program's modes are set: it may draw and read keys
  bool modes_found = false;
  termios found_modes{};  // read when the terminal is first taken, restored at every give-back
  int rows = 0;           // 0 until measured
  terminal_view view;
  key_parser keys;
  bool input_ended = false;
  // The last frame, kept for a repaint after the terminal was given away, and for the log's
  // last row.
  std::vector<cell> last_cells;
  display_frame last_frame;
  bool presented = false;
  int output_error = 0;  // the errno of a failed write; nothing more is written then
  bool name_output_error = false;
  // The plain log: the start of its last line, written while that row was still unfinished.
  std::string log_open_line;
  // Where a typed line is shown while standard output is a log: the terminal of the keys
  // (standard error, or else the controlling terminal), one line that follows the typing.
  int echo_output = -1;
  int echo_width = display_columns;
  bool echoing = false;  // a line is being typed, and shown
  std::string echo_shown;
};

terminal_state terminal;

// Output that cannot be written ends the run at once: its results would be lost. A closed
// pipe ends it by SIGPIPE, after the end sequence, as shells expect of a pipeline's writer.
void output_failed(int error_number) {
  terminal.output_error = error_number;
  if (!terminal.hooks_installed) return;
  if (error_number == EPIPE && !ignored_at_start(SIGPIPE)) terminal.hooks.terminate(SIGPIPE);
  terminal.name_output_error = true;
  terminal.hooks.output_failed();
}

// Writes everything to `descriptor`, through interruptions and a non-blocking descriptor;
// gives the errno of a write that failed, 0 when every byte went out.
int write_fully(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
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

void write_all(std::string_view bytes) {
  if (terminal.output_error != 0) return;
  if (const int error_number = write_fully(output, bytes); error_number != 0) {
    output_failed(error_number);
  }
}

void set_modes(const termios& modes) {
  while (::tcsetattr(input, TCSADRAIN, &modes) != 0 && errno == EINTR) {
  }
}

// Whether frames are drawn on standard output; otherwise it holds the log or the records.
bool output_shows_frames() { return !terminal.records_only && ::isatty(output) == 1; }

void measure_terminal() {
  winsize size{};
  const bool known = terminal.output_is_terminal && ::ioctl(output, TIOCGWINSZ, &size) == 0;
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
  write_all("\x1b[?25l\x1b[?7l");  // cursor hidden, no autowrap: clipped, never wrapped
  terminal.view.cursor_visible = false;
}

// Colours, autowrap and cursor as they were found.
void leave_display_mode() {
  if (terminal.output_is_terminal) write_all("\x1b[0m\x1b[?7h\x1b[?25h");
}

// The echo is a courtesy to the typist: a terminal that refuses it only loses it.
void write_echo(std::string_view bytes) { (void)write_fully(terminal.echo_output, bytes); }

std::span<const cell> row_of(const display_frame& frame, int row) {
  return frame.cells.subspan(static_cast<std::size_t>((row - 1) * display_columns),
                             display_columns);
}

// A finished row of the log, less the start of it that was written while it was unfinished.
void log_line(const std::string& text) {
  std::string& open = terminal.log_open_line;
  write_all(text.starts_with(open) ? text.substr(open.size()) + "\n" : "\n" + text + "\n");
  open.clear();
}

void log_left_rows(const display_frame& frame) {
  for (std::size_t first = 0; first < frame.left_rows.size(); first += display_columns) {
    log_line(plain_row(frame.left_rows.subspan(first, display_columns)));
  }
}

// While the program waits with its cursor hidden, the start of the cursor's row goes to the
// log at once: the minute text of a delay, so that `tail -f` shows which delay is running.
void log_open_row(const display_frame& frame) {
  if (frame.cursor_visible || frame.cursor_row_logged) return;
  const std::string text = plain_row(
      row_of(frame, frame.cursor_row).first(static_cast<std::size_t>(frame.cursor_column - 1)));
  std::string& open = terminal.log_open_line;
  if (text.size() <= open.size() || !text.starts_with(open)) return;
  write_all(std::string_view(text).substr(open.size()));
  open = text;
}

// The last row of the log: the cursor's row at exit, unless the log has it already.
void log_cursor_row() {
  if (!terminal.presented || terminal.last_frame.cursor_row_logged) return;
  const std::string text = plain_row(row_of(terminal.last_frame, terminal.last_frame.cursor_row));
  if (!text.empty() || !terminal.log_open_line.empty()) log_line(text);
}

int measured_width(int descriptor) {
  winsize size{};
  return ::ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col
                                                                        : display_columns;
}

// Keys typed at a terminal are shown there even when standard output is a log.
void open_echo_output() {
  if (!terminal.input_is_terminal || terminal.output_is_terminal) return;
  terminal.echo_output = ::isatty(STDERR_FILENO) == 1
                             ? STDERR_FILENO
                             : ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal.echo_output >= 0) terminal.echo_width = measured_width(terminal.echo_output);
}

void close_echo_output() {
  if (terminal.echo_output > STDERR_FILENO) ::close(terminal.echo_output);
  terminal.echo_output = -1;
}

// Under `| tee` the log reaches the terminal through the pipe's reader, later than a line shown
// directly. Before a typed line is first shown, the pipe is given (briefly at most) to empty and
// its reader a moment to write, so the log's lines stand above the prompt.
void let_log_reader_catch_up() {
  struct stat status {};
  if (::fstat(output, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  constexpr auto step = std::chrono::milliseconds(1);
  for (int waited = 0; waited < 200; ++waited) {
    int unread = 0;
    if (::ioctl(output, FIONREAD, &unread) != 0 || unread == 0) break;
    std::this_thread::sleep_for(step);
  }
  std::this_thread::sleep_for(10 * step);
}

// The typed line, from the start of its prompt's row to the cursor, as one line of the
// terminal: the prompt and the echo of every key; a line longer than the terminal shows its
// end. The frame of the Enter key shows the whole line too, so that keys typed ahead of the
// frames are echoed as well; then the terminal's line ends.
void echo_typed_line(const display_frame& frame) {
  if (terminal.echo_output < 0 || frame.typed_line_row == 0) return;
  if (!terminal.echoing) {
    terminal.echo_shown.clear();
    let_log_reader_catch_up();
  }
  const int first_row = std::min(frame.typed_line_row, frame.cursor_row);
  const auto first = static_cast<std::size_t>((first_row - 1) * display_columns);
  const auto end =
      static_cast<std::size_t>((frame.cursor_row - 1) * display_columns + frame.cursor_column - 1);
  const auto fitting = static_cast<std::size_t>(std::max(terminal.echo_width - 1, 1));
  std::string line = "\r";
  for (std::size_t i = end - std::min(end - first, fitting); i < end; ++i) {
    append_glyph(line, frame.cells[i].character);
  }
  line += frame.cursor_visible ? "\x1b[K" : "\x1b[K\r\n";
  if (line != terminal.echo_shown) write_echo(line);
  terminal.echo_shown = line;
  terminal.echoing = frame.cursor_visible;
}

// The shell's prompt must start on a row of its own there too.
void end_echo() {
  if (terminal.echoing) write_echo("\r\n");
  terminal.echoing = false;
  close_echo_output();
}

// The whole last frame, cursor included, whatever the terminal shows now: every row of the
// terminal, or the typed line in progress where the output is a log.
void repaint() {
  if (!terminal.presented) return;
  if (terminal.last_frame.cursor_visible) {
    terminal.echo_shown.clear();
    echo_typed_line(terminal.last_frame);
  }
  if (!terminal.output_is_terminal) return;
  forget_view(terminal.view);
  write_all(render_frame(terminal.view, terminal.last_frame));
}

// After SIGWINCH, while the terminal is the program's: its new size.
bool take_new_size() {
  if (!terminal.taken || !take_resize()) return false;
  measure_terminal();
  if (terminal.echo_output >= 0) terminal.echo_width = measured_width(terminal.echo_output);
  return true;
}

void take_terminal() {
  if (!terminal.modes_found && terminal.input_is_terminal) {
    ::tcgetattr(input, &terminal.found_modes);
  }
  terminal.modes_found = true;
  terminal.taken = true;
  enter_key_mode();
  enter_display_mode();
  measure_terminal();
  repaint();
}

void give_terminal_back() {
  if (!terminal.taken) return;
  leave_display_mode();
  if (terminal.input_is_terminal) set_modes(terminal.found_modes);
  terminal.taken = false;
}

// Whether the terminal lets the program set modes and draw: its process group is the
// terminal's foreground group, or the terminal is not its controlling terminal (which stops
// nobody), or it has no terminal at all.
bool in_foreground() {
  if (!terminal.input_is_terminal && !terminal.output_is_terminal) return true;
  const pid_t group = ::tcgetpgrp(terminal.input_is_terminal ? input : output);
  return group < 0 || group == ::getpgrp();
}

// At start, after every continue and at each look from the background: in the foreground the
// terminal is taken and repainted from scratch (the shell may have written on it meanwhile);
// in the background it is left alone, and its state is no longer what the program set.
void look_at_foreground() {
  terminal.in_background = !in_foreground();
  if (terminal.in_background) {
    terminal.taken = false;
  } else {
    take_terminal();
  }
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
  if (terminal.presented && terminal.last_frame.cursor_column != 1) write_all("\r\n");
}

// Keys typed at a terminal in the background are the foreground's, and reading them would stop
// the program.
bool keys_readable() {
  return !terminal.input_ended && (terminal.taken || !terminal.input_is_terminal);
}

void read_available_input() {
  pollfd ready{input, POLLIN, 0};
  if (!keys_readable() || ::poll(&ready, 1, 0) <= 0) return;
  std::array<char, 256> bytes{};
  const ssize_t count = ::read(input, bytes.data(), bytes.size());
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (count <= 0) {
    terminal.input_ended = true;
    return;
  }
  const std::string_view read(bytes.data(), static_cast<std::size_t>(count));
  if (terminal.input_is_terminal) {
    parse_key_bytes(terminal.keys, read, key_clock::now());
  } else {
    for (char byte : read)
      terminal.keys.keys.push_back(key_of_plain_byte(static_cast<std::uint8_t>(byte)));
  }
}

// One blocking step of every wait: until `descriptor` (when not negative) is readable, a
// signal is recorded or the timeout passes (none: no limit). In the background it wakes at
// least once a second, to look whether the terminal has become the program's again.
void wait_for_wake(int descriptor, std::optional<std::chrono::nanoseconds> timeout) {
  if (terminal.in_background) {
    timeout =
        std::min<std::chrono::nanoseconds>(timeout.value_or(background_look), background_look);
  }
  std::array<pollfd, 2> ready = {pollfd{descriptor, POLLIN, 0},
                                 pollfd{signal_wake_descriptor(), POLLIN, 0}};
  timespec limit{};
  if (timeout) {
    limit.tv_sec = static_cast<time_t>(timeout->count() / 1'000'000'000);
    limit.tv_nsec = static_cast<long>(timeout->count() % 1'000'000'000);
  }
  ::ppoll(ready.data(), ready.size(), timeout ? &limit : nullptr, nullptr);
}

std::chrono::nanoseconds time_until(const timespec& moment) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(moment.tv_sec - now.tv_sec) +
         std::chrono::nanoseconds(moment.tv_nsec - now.tv_nsec);
}

bool break_pending() {
  return terminal.hooks.pending_break != nullptr && terminal.hooks.pending_break->load();
}

}  // namespace

// Descriptors are handed out lowest first, so each open lands on the closed one. Input reads
// as ended, as from /dev/null; output opened for reading cannot be written, and says so.
real_platform::real_platform() {
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    if (::fcntl(standard, F_GETFD) == -1 && errno == EBADF) {
      ::open("/dev/null", O_RDONLY);
    }
  }
  ignore_file_size_signal();
}

void real_platform::install_hooks(const platform_hooks& hooks) {
  terminal.hooks = hooks;
  terminal.input_is_terminal = ::isatty(input) == 1;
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
}

void real_platform::act_on_signals() { act_on_recorded_signals(); }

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
    if (!terminal.records_only) {
      log_left_rows(frame);
      log_open_row(frame);
    }
    if (terminal.taken) echo_typed_line(frame);
    return;
  }
  if (!terminal.taken) return;  // drawn from scratch when the terminal is the program's again
  if (take_new_size()) forget_view(terminal.view);
  write_all(render_frame(terminal.view, frame));
}

bool real_platform::key_waiting() {
  if (terminal.keys.keys.empty()) read_available_input();
  settle_unfinished(terminal.keys, key_clock::now());
  return !terminal.keys.keys.empty() || terminal.input_ended;
}

// After the end of the input, every key is Enter: an unfinished line ends, later prompts read
// empty lines.
key_event real_platform::next_key() {
  if (terminal.keys.keys.empty()) return enter_key;
  const key_event key = terminal.keys.keys.front();
  terminal.keys.keys.pop_front();
  return key;
}

void real_platform::wait_for_key() {
  for (;;) {
    act_on_recorded_signals();
    if (break_pending() || key_waiting()) return;
    const auto settle = time_to_settle(terminal.keys, key_clock::now());
    wait_for_wake(keys_readable() ? input : -1,
                  settle ? std::optional<std::chrono::nanoseconds>(*settle) : std::nullopt);
  }
}

void real_platform::discard_keys() {
  if (terminal.input_is_terminal) ::tcflush(input, TCIFLUSH);
  terminal.keys = key_parser{};
}

void real_platform::write_standard_output(std::string_view text) { write_all(text); }

void real_platform::write_records_only() { terminal.records_only = true; }

void real_platform::exit_process(int status) { std::exit(status); }

void real_platform::exit_by_signal(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
  std::_Exit(128 + signal_number);
}

// The wakes are drained before the flags are read: a signal recorded after that leaves a byte
// in the pipe, and the next wait returns at once.
void act_on_recorded_signals() {
  if (!terminal.hooks_installed) return;
  drain_signal_wakes();
  const bool stopped = take_stop_request();
  if (stopped) {
    give_terminal_back();
    stop_process();
  }
  if (take_continue() || stopped || terminal.in_background) look_at_foreground();
  if (take_new_size()) repaint();
  if (const int signal_number = take_terminating_signal(); signal_number != 0) {
    terminal.hooks.terminate(signal_number);
  }
}

// The kernel holds the deadline in a timer, so that a stop of the process cannot shift it
// (a poll's relative timeout restarts after a stop with the time it had left); without a
// timer, the poll's own timeout taken anew from the deadline stands in.
void sleep_until(const timespec& deadline) {
  const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  const itimerspec at{{}, deadline};
  const bool timed = timer >= 0 && ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &at, nullptr) == 0;
  for (;;) {
    act_on_recorded_signals();
    const std::chrono::nanoseconds left = time_until(deadline);
    if (left <= std::chrono::nanoseconds::zero()) break;
    if (timed) {
      wait_for_wake(timer, std::nullopt);
    } else {
      wait_for_wake(-1, left);
    }
  }
  if (timer >= 0) ::close(timer);
}

void report_write_error(int error_number) {
  const std::string line = std::string(program_invocation_short_name) +
                           ": write error: " + std::strerror(error_number) + "\n";
  [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, line.data(), line.size());
}
