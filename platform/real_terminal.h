// The terminal's part of the real platform: the display (real_display.cpp), the plain log and
// the typed-line echo (real_log.cpp), foreground and background (real_foreground.cpp) and the
// keys (real_keyboard.cpp) share the terminal's state and these steps.
//
// The terminal is the program's only while its process group is the terminal's foreground
// group: in the background (after Ctrl+Z and bg, or when started with &) the run goes on, but
// nothing is drawn and no mode is changed, or the system would stop the program.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_parser.h"
#include "platform/platform.h"
#include "platform/real_line_output.h"
#include "platform/real_signals.h"
#include "platform/terminal_renderer.h"

inline constexpr int terminal_input = STDIN_FILENO;
inline constexpr int terminal_output = STDOUT_FILENO;

// The plain log's state, and the echo's.
struct log_state {
  // The start of the log's last line, written while that row was still unfinished.
  std::string open_line;
  // Where a typed line is shown: standard error, or else the controlling terminal.
  int echo_output = -1;
  int echo_width = display_columns;
  bool echoing = false;  // a line is being typed, and shown
  std::string echo_shown;
};

struct terminal_state {
  terminal_state(signal_handling& its_signals, standard_output& its_output)
      : signals(its_signals), output(its_output) {}

  signal_handling& signals;
  standard_output& output;  // where the frames and the log go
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
  log_state log;
};

// The display. Which ends are terminals, the size and the colours, found when the hooks are
// installed.
void find_terminal(terminal_state& terminal);
// Sets the program's modes and repaints from scratch; gives the modes back as they were found.
void take_terminal(terminal_state& terminal);
void give_terminal_back(terminal_state& terminal);
// After SIGWINCH, while the terminal is the program's: measures its size; true when it changed
// (the display's or the echo's), so that a repaint is due.
bool take_new_size(terminal_state& terminal);
// The whole last frame, cursor included, whatever the terminal shows now.
void repaint(terminal_state& terminal);
// Colours, autowrap and cursor as they were found, where frames were drawn.
void leave_display_mode(terminal_state& terminal);
// The shell's prompt must start on a row of its own.
void end_on_fresh_line(terminal_state& terminal);

// The plain log of an output that is not a terminal, and the echo of a typed line on the
// terminal of the keys.
void log_frame(terminal_state& terminal, const display_frame& frame);
void log_cursor_row(terminal_state& terminal);
void open_echo_output(terminal_state& terminal);
bool measure_echo_width(terminal_state& terminal);  // true when the width changed
void echo_typed_line(terminal_state& terminal, const display_frame& frame);
// The typed line in progress shown again, whatever the echo showed before.
void repaint_echo(terminal_state& terminal);
void end_echo(terminal_state& terminal);

// At start, after every continue and at each look from the background: takes the terminal when
// the program is in the foreground, leaves it alone in the background.
void look_at_foreground(terminal_state& terminal);
// The one step every wait and test point takes: a job-control stop gives the terminal back and
// stops; after a continue, and while in the background, the terminal is taken again (and
// repainted from scratch) once the program is in the foreground; a terminating signal (SIGTERM,
// SIGHUP, SIGQUIT) ends the program through its end sequence.
void act_on_recorded_signals(terminal_state& terminal);
// One blocking step of every wait: until `descriptor` (when not negative) is readable, a
// signal is recorded or the timeout passes (none: no limit). In the background it wakes at
// least once a second, to look whether the terminal has become the program's again.
void wait_for_wake(const terminal_state& terminal, int descriptor,
                   std::optional<std::chrono::nanoseconds> timeout);
