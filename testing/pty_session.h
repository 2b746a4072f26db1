// Test support: runs a program on a pseudo-terminal of a chosen size, feeds it typed bytes,
// and reads what a real terminal emulator shows (cells with their colours, the cursor, the
// scrollback), the exit and the terminal modes left behind, and what it writes to standard
// output when that is a pipe instead. Also runs a program with plain pipes for its standard
// input and output.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

struct pty_launch {
  std::vector<std::string> arguments;  // the program first
  int rows = 25;
  int columns = 80;
  // Added to the environment of the program, which starts with TERM=xterm-256color and no
  // COLORTERM.
  std::vector<std::pair<std::string, std::string>> environment;
  bool output_to_pipe = false;  // standard output a pipe, read into `piped_output`
};

struct pty_colour {
  bool is_default = true;
  bool is_indexed = false;
  int index = 0;                              // the palette entry, when indexed
  std::uint8_t red = 0, green = 0, blue = 0;  // when given as RGB
  bool operator==(const pty_colour&) const = default;
};

struct pty_cell {
  char32_t character = U' ';
  pty_colour foreground;
  pty_colour background;
  bool blink = false;
};

struct process_end {
  bool ended = false;
  int status = -1;        // the exit status, when it exited
  int signal_number = 0;  // the signal that ended it, 0 when it exited
};

struct pty_session {
  int master = -1;
  int slave = -1;  // kept open so the terminal and its modes outlive the program
  pid_t child = -1;
  VTerm* emulator = nullptr;
  VTermScreen* screen = nullptr;
  bool cursor_visible = true;
  std::vector<std::string> scrollback;  // rows pushed off the top, oldest first
  std::string output;                   // every byte the program wrote to the terminal
  int output_pipe = -1;
  std::string piped_output;  // every byte written to standard output when it is a pipe
  termios modes_at_start{};
  process_end end;

  pty_session() = default;
  pty_session(const pty_session&) = delete;
  pty_session& operator=(const pty_session&) = delete;
  ~pty_session();
};

// Starts the program; the session must not move afterwards (the emulator points at it).
void start_on_pty(pty_session& session, const pty_launch& launch);
void send_bytes(pty_session& session, std::string_view bytes);
// Feeds the program's output to the emulator until `done` holds or the time is up.
// The waits' bounds are generous: a sanitizer build on a loaded machine takes seconds to start
// the trace, and a wait that succeeds returns as soon as it can.
bool wait_until(pty_session& session, const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
bool wait_for_text(pty_session& session, std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
process_end wait_for_exit(pty_session& session,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
void send_signal(pty_session& session, int signal_number);
// Closes the terminal's master side, as closing a terminal window does: the program's terminal
// hangs up. Nothing is read from it afterwards.
void hang_up(pty_session& session);
// Gives the terminal a new size, as a window resize does: the program gets SIGWINCH, and the
// emulator keeps its cells where they fit.
void resize_terminal(pty_session& session, int rows, int columns);
// Shows bytes on the emulator as if another program (a shell) had written them.
void show_other_output(pty_session& session, std::string_view bytes);

// What the emulator shows; rows and columns are 1-based.
pty_cell cell_at(const pty_session& session, int row, int column);
std::string row_text(const pty_session& session, int row);  // UTF-8, trailing blanks removed
std::string screen_text(const pty_session& session);        // every row, each with a line end
std::pair<int, int> cursor_position(const pty_session& session);
// The terminal modes now, and whether two sets of modes are the same.
termios current_modes(const pty_session& session);
bool same_modes(const termios& left, const termios& right);

struct piped_run {
  std::string output;
  process_end end;
  pid_t pid = -1;
  bool timed_out = false;  // still running at the bound, and killed there
};
// Runs the program with `input` as its standard input and a pipe as its standard output, and
// kills it where it still runs at the bound, well within the test runner's timeout of any test.
piped_run run_with_pipes(const std::vector<std::string>& arguments, std::string_view input,
                         std::chrono::milliseconds bound = std::chrono::seconds(150));

// Where the build keeps a test-only program (IDLEWAKE_BUILD_DIR, set by the test runner).
std::string built_program(std::string_view relative_path);
std::string utf8_of(char32_t character);
