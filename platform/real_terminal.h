// Between the parts of the real terminal: the display (real_display.cpp), the plain log and the
// typed-line echo (real_log.cpp), foreground and background (real_foreground.cpp) and the keys
// (real_keyboard.cpp) share the terminal's state and these steps.
//
// The terminal is the program's only while its process group is the terminal's foreground
// group: in the background (after Ctrl+Z and bg, or when started with &) the run goes on, but
// nothing is drawn and no mode is changed, or the system would stop the program.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/key_parser.h"
#include "platform/platform.h"
#include "platform/terminal_renderer.h"

inline constexpr int terminal_input = STDIN_FILENO;
inline constexpr int terminal_output = STDOUT_FILENO;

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
};

extern terminal_state terminal;

// The display. Writes everything to `descriptor`, through interruptions and a non-blocking
// descriptor; gives the errno of a write that failed, 0 when every byte went out.
int write_fully(int descriptor, std::string_view bytes);
// To standard output; a failure ends the run (see `platform_hooks::output_failed`).
void write_all(std::string_view bytes);
// Sets the program's modes and repaints from scratch; gives the modes back as they were found.
void take_terminal();
void give_terminal_back();
// After SIGWINCH, while the terminal is the program's: measures its size; true when it changed
// (the display's or the echo's), so that a repaint is due.
bool take_new_size();
// The whole last frame, cursor included, whatever the terminal shows now.
void repaint();

// The plain log of an output that is not a terminal, and the echo of a typed line on the
// terminal of the keys.
void log_frame(const display_frame& frame);
void log_cursor_row();
void open_echo_output();
bool measure_echo_width();  // true when the width changed
void echo_typed_line(const display_frame& frame);
// The typed line in progress shown again, whatever the echo showed before.
void repaint_echo();
void end_echo();

// At start, after every continue and at each look from the background: takes the terminal when
// the program is in the foreground, leaves it alone in the background.
void look_at_foreground();
