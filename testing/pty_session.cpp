/*
 * Runs a program either on a pseudo-terminal or between two plain pipes. For the terminal, one
 * `pty_session` holds the descriptors, the child and a libvterm emulator. `pump_output` moves the
 * program's bytes into that emulator, and the functions that look at the screen read it back from
 * there. Nothing pumps in the background, so the screen advances only while one of the wait
 * functions runs. The pipe variant feeds input from a thread while it collects output. Both build
 * the exec strings before they fork and record the child's end once.
 */
#include "testing/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The lead byte tells the length and each later byte carries six bits. For example, U+2500 takes
// the three-byte branch: 0x2500 >> 12 is 2, giving E2, then the two groups 0x14 and 0 give 94 and
// 80.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// For a text of blanks only, the search gives npos, and npos + 1 wraps to 0, so the whole text is
// erased.
std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// An emulator cell that was never written holds 0, which becomes a blank here so that later
// columns keep their place. Only the first code point of a cell is taken, so combining marks are
// left out.
std::string text_of_cells(const VTermScreenCell* cells, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    append_utf8(text, cells[i].chars[0] == 0 ? U' ' : cells[i].chars[0]);
  }
  return trimmed(text);
}

int remember_cursor_visibility(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE)
    static_cast<pty_session*>(user)->cursor_visible = value->boolean;
  return 1;
}

int push_scrollback(int columns, const VTermScreenCell* cells, void* user) {
  static_cast<pty_session*>(user)->scrollback.push_back(text_of_cells(cells, columns));
  return 1;
}

// The entries are positional: the fourth is libvterm's property callback, the seventh its callback
// for a line pushed off the top. The null entry after that one is the pop callback, so rows once
// pushed stay in `scrollback`.
const VTermScreenCallbacks screen_callbacks = {
    nullptr, nullptr, nullptr,         remember_cursor_visibility,
    nullptr, nullptr, push_scrollback, nullptr,
};

// The caller passes `is_default` because libvterm has separate tests for a default foreground and
// a default background. Only the fields of the form in use are set, so the others keep their
// initial values and two equal colours compare equal.
pty_colour colour_of(const VTermColor& colour, bool is_default) {
  pty_colour result;
  result.is_default = is_default;
  result.is_indexed = VTERM_COLOR_IS_INDEXED(&colour);
  if (result.is_indexed) {
    result.index = colour.indexed.idx;
  } else {
    result.red = colour.rgb.red;
    result.green = colour.rgb.green;
    result.blue = colour.rgb.blue;
  }
  return result;
}

// Reads what the program wrote within `timeout`, into the emulator and from its output pipe;
// false when nothing came.
bool pump_output(pty_session& session, std::chrono::milliseconds timeout) {
  // poll skips a negative descriptor, so a session without an output pipe, or one whose master was
  // hung up, needs no special case.
  std::array<pollfd, 2> ready = {pollfd{session.master, POLLIN, 0},
                                 pollfd{session.output_pipe, POLLIN, 0}};
  if (::poll(ready.data(), ready.size(), static_cast<int>(timeout.count())) <= 0) return false;
  std::array<char, 4096> bytes{};
  bool any = false;
  if ((ready[0].revents & POLLIN) != 0) {
    const ssize_t count = ::read(session.master, bytes.data(), bytes.size());
    if (count > 0) {
      session.output.append(bytes.data(), static_cast<std::size_t>(count));
      vterm_input_write(session.emulator, bytes.data(), static_cast<std::size_t>(count));
      any = true;
    }
  }
  if ((ready[1].revents & POLLIN) != 0) {
    const ssize_t count = ::read(session.output_pipe, bytes.data(), bytes.size());
    if (count > 0) {
      session.piped_output.append(bytes.data(), static_cast<std::size_t>(count));
      any = true;
    }
  }
  // A poll woken by a hang-up alone read nothing, so it counts as no output too.
  return any;
}

// The callers wait without asking for stopped children, so a child that did not exit was ended by
// a signal.
process_end end_of(int wait_status) {
  if (WIFEXITED(wait_status)) return {true, WEXITSTATUS(wait_status), 0};
  return {true, -1, WTERMSIG(wait_status)};
}

// The end is kept in the session because a child can be waited for only once; after that its pid
// may belong to another process.
bool reap(pty_session& session) {
  if (session.end.ended) return true;
  int wait_status = 0;
  if (::waitpid(session.child, &wait_status, WNOHANG) != session.child) return false;
  session.end = end_of(wait_status);
  return true;
}

// A null-terminated vector of strings for exec, built before the fork: the child of a process
// whose other threads run on may not allocate (a lock that another thread held at the fork stays
// held in the child, and the sanitizers' allocator spins on it for ever), so it only execs.
struct exec_strings {
  std::vector<std::string> strings;
  // These point into `strings`, which must therefore not change once they are taken. Moving the
  // struct keeps them valid, since a moved vector keeps its elements in place; a copy would still
  // point into the original.
  std::vector<char*> pointers;
  explicit exec_strings(std::vector<std::string> from) : strings(std::move(from)) {
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
};

// This process's environment with TERM=xterm-256color, without COLORTERM, and with the launch's
// own variables, which replace any of the same name.
std::vector<std::string> pty_environment(const pty_launch& launch) {
  // A map, so that the launch's variables overwrite the TERM set here: a launch with TERM=dumb
  // yields one TERM entry, not two. A COLORTERM given by the launch is passed on, as only the
  // inherited one is dropped.
  std::map<std::string, std::string> chosen = {{"TERM", "xterm-256color"}};
  for (const auto& [name, value] : launch.environment) chosen[name] = value;
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (name != "COLORTERM" && !chosen.contains(name)) entries.emplace_back(text);
  }
  for (const auto& [name, value] : chosen) entries.push_back(name + "=" + value);
  return entries;
}

// The first argument is used as a path as it stands, with no search of PATH, so `arguments` must
// not be empty.
[[noreturn]] void exec_program(exec_strings& arguments, exec_strings& environment) {
  ::execve(arguments.pointers[0], arguments.pointers.data(), environment.pointers.data());
  // Reached only when execve failed. _Exit skips the exit handlers and stream buffers copied from
  // the parent, and the parent sees status 127.
  std::_Exit(127);
}

exec_strings current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return exec_strings(std::move(entries));
}

// A write may take only part of the bytes: if 4 of 10 go through, the next round sends the other
// 6. Any error but an interruption ends it silently, with the rest unsent.
void write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Reads the run's output to its end, reaping the program as soon as it exits: a process it
// left behind that waits for the program's end (`kill -0` holds for a zombie) then sees it, and
// whatever still holds the pipe gets a few seconds more. A program still running at the bound
// is killed there.
void read_until_ended(piped_run& run, int output, std::chrono::milliseconds bound) {
  auto give_up = std::chrono::steady_clock::now() + bound;
  std::array<char, 4096> bytes{};
  for (;;) {
    if (!run.end.ended) {
      int wait_status = 0;
      if (::waitpid(run.pid, &wait_status, WNOHANG) == run.pid) {
        run.end = end_of(wait_status);
        // The earlier deadline wins, so an exit near the bound does not extend it. With a bound of
        // 150 s, an exit at 20 s moves the deadline to 25 s, while one at 148 s leaves it at 150
        // s.
        give_up = std::min(give_up, std::chrono::steady_clock::now() + 5s);
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= give_up) {
      // The first expiry with the program still running kills it and grants 5 s more to collect
      // its status and last output; the second expiry ends the loop.
      if (run.end.ended || run.timed_out) break;
      run.timed_out = true;
      ::kill(run.pid, SIGKILL);
      give_up = now + 5s;
      continue;
    }
    pollfd readable{output, POLLIN, 0};
    // The short wait brings the loop back to waitpid about every 100 ms even when no output comes.
    if (::poll(&readable, 1, 100) <= 0) continue;
    const ssize_t count = ::read(output, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    // A count of 0 means that every holder of the pipe's write end has closed it.
    if (count <= 0) break;
    run.output.append(bytes.data(), static_cast<std::size_t>(count));
  }
  // The output can end before the program's exit has been seen, so its status is collected here.
  if (!run.end.ended) {
    int wait_status = 0;
    ::waitpid(run.pid, &wait_status, 0);
    run.end = end_of(wait_status);
  }
}

}  // namespace

pty_session::~pty_session() {
  // A failed fork leaves `child` at -1, and kill with -1 would signal every process it may reach.
  // A child already reaped is skipped as well, as its pid may have been reused.
  if (child > 0 && !end.ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  // This frees the screen too, which belongs to the emulator.
  if (emulator != nullptr) vterm_free(emulator);
  if (master >= 0) ::close(master);
  if (output_pipe >= 0) ::close(output_pipe);
  if (slave >= 0) ::close(slave);
}

void start_on_pty(pty_session& session, const pty_launch& launch) {
  // The size is set as the terminal is opened, so the program finds it at its first query. The
  // modes are likewise read before the fork, before the program can change them.
  winsize size{};
  size.ws_row = static_cast<unsigned short>(launch.rows);
  size.ws_col = static_cast<unsigned short>(launch.columns);
  if (::openpty(&session.master, &session.slave, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  ::fcntl(session.master, F_SETFD, FD_CLOEXEC);
  ::fcntl(session.slave, F_SETFD, FD_CLOEXEC);
  ::tcgetattr(session.slave, &session.modes_at_start);
  session.emulator = vterm_new(launch.rows, launch.columns);
  vterm_set_utf8(session.emulator, 1);
  session.screen = vterm_obtain_screen(session.emulator);
  // The callbacks are set before the reset so that they hear the properties it sets; `session` is
  // the pointer they get back.
  vterm_screen_set_callbacks(session.screen, &screen_callbacks, &session);
  vterm_screen_reset(session.screen, 1);
  std::array<int, 2> pipe_ends = {-1, -1};
  if (launch.output_to_pipe && ::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  exec_strings arguments(launch.arguments);
  exec_strings environment(pty_environment(launch));
  session.child = ::fork();
  if (session.child < 0) throw std::runtime_error("fork failed");
  if (session.child == 0) {
    ::login_tty(::dup(session.slave));
    // This must follow login_tty, which puts the terminal on all three standard descriptors; only
    // standard output is then replaced. The duplicate does not inherit close-on-exec, so it
    // survives the exec.
    if (pipe_ends[1] >= 0) ::dup2(pipe_ends[1], STDOUT_FILENO);
    exec_program(arguments, environment);
  }
  // The parent gives up its copy of the write end, since the pipe could not come to its end while
  // that stayed open.
  if (launch.output_to_pipe) {
    ::close(pipe_ends[1]);
    session.output_pipe = pipe_ends[0];
  }
}

void send_bytes(pty_session& session, std::string_view bytes) { write_all(session.master, bytes); }

bool wait_until(pty_session& session, const std::function<bool()>& done,
                std::chrono::milliseconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    // The child's end is looked at only in a round that brought no output, and `done` is asked
    // once more, as the last bytes may have fulfilled it.
    if (!pump_output(session, 10ms) && reap(session)) return done();
  }
  return true;
}

bool wait_for_text(pty_session& session, std::string_view text, std::chrono::milliseconds timeout) {
  // The screen is rendered afresh for each check. Rows are joined by line ends, so a text that
  // wraps onto a second row is not found, nor is one that has scrolled off.
  return wait_until(
      session, [&] { return screen_text(session).find(text) != std::string::npos; }, timeout);
}

process_end wait_for_exit(pty_session& session, std::chrono::milliseconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (!reap(session) && std::chrono::steady_clock::now() < give_up) pump_output(session, 10ms);
  // Output may still be queued after the exit, so this reads on until 20 ms pass without any.
  // After a timeout, `ended` is still false in the result.
  while (pump_output(session, 20ms)) {
  }
  return session.end;
}

void send_signal(pty_session& session, int signal_number) { ::kill(session.child, signal_number); }

void hang_up(pty_session& session) {
  ::close(session.master);
  // With -1 here, later polls skip the terminal and the destructor does not close the descriptor
  // twice.
  session.master = -1;
}

void resize_terminal(pty_session& session, int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The emulator changes first, so that what the program redraws on the signal meets a screen of
  // the new size.
  vterm_set_size(session.emulator, rows, columns);
  ::ioctl(session.master, TIOCSWINSZ, &size);
}

// These bytes go to the emulator alone and are not added to `output`.
void show_other_output(pty_session& session, std::string_view bytes) {
  vterm_input_write(session.emulator, bytes.data(), bytes.size());
}

pty_cell cell_at(const pty_session& session, int row, int column) {
  VTermScreenCell cell{};
  // libvterm counts from 0, so row 1, column 1 is its position {0, 0}.
  vterm_screen_get_cell(session.screen, {row - 1, column - 1}, &cell);
  pty_cell result;
  result.character = cell.chars[0] == 0 ? U' ' : cell.chars[0];
  result.foreground = colour_of(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
  result.background = colour_of(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
  result.blink = cell.attrs.blink != 0;
  return result;
}

std::string row_text(const pty_session& session, int row) {
  int rows = 0;
  int columns = 0;
  vterm_get_size(session.emulator, &rows, &columns);
  std::string text;
  for (int column = 1; column <= columns; ++column) {
    append_utf8(text, cell_at(session, row, column).character);
  }
  return trimmed(text);
}

std::string screen_text(const pty_session& session) {
  int rows = 0;
  int columns = 0;
  vterm_get_size(session.emulator, &rows, &columns);
  std::string text;
  for (int row = 1; row <= rows; ++row) text += row_text(session, row) + "\n";
  return text;
}

std::pair<int, int> cursor_position(const pty_session& session) {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(session.emulator), &position);
  return {position.row + 1, position.col + 1};
}

// Asked through the session's own slave descriptor, so it also works after the program has exited.
termios current_modes(const pty_session& session) {
  termios modes{};
  ::tcgetattr(session.slave, &modes);
  return modes;
}

// Compared field by field; the line discipline and the separate speed fields are left out.
bool same_modes(const termios& left, const termios& right) {
  return left.c_iflag == right.c_iflag && left.c_oflag == right.c_oflag &&
         left.c_cflag == right.c_cflag && left.c_lflag == right.c_lflag &&
         std::memcmp(left.c_cc, right.c_cc, sizeof left.c_cc) == 0;
}

piped_run run_with_pipes(const std::vector<std::string>& arguments, std::string_view input,
                         std::chrono::milliseconds bound) {
  std::array<int, 2> to_child{};
  std::array<int, 2> from_child{};
  // Without close-on-exec the program would inherit the write end of its own standard input and
  // never see that input end.
  if (::pipe2(to_child.data(), O_CLOEXEC) != 0 || ::pipe2(from_child.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  exec_strings program(arguments);
  exec_strings environment = current_environment();
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    exec_program(program, environment);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // Input is written from a thread while this one reads. Done in turn, a large input could block
  // for ever: the program stuck writing to a full output pipe, this process to a full input pipe.
  // The thread starts after the fork, and its close is what ends the program's input.
  std::thread feeder([&] {
    write_all(to_child[1], input);
    ::close(to_child[1]);
  });
  piped_run run;
  run.pid = child;
  read_until_ended(run, from_child[0], bound);
  // The thread refers to locals of this function, so it must finish before the return.
  feeder.join();
  ::close(from_child[0]);
  return run;
}

std::string built_program(std::string_view relative_path) {
  const char* build = std::getenv("IDLEWAKE_BUILD_DIR");
  // Without the variable, the path is taken from the current directory: "a/b" becomes "./a/b".
  return std::string(build != nullptr ? build : ".") + "/" + std::string(relative_path);
}

std::string utf8_of(char32_t character) {
  std::string text;
  append_utf8(text, character);
  return text;
}
