// Turns display frames into terminal output. The view remembers what the terminal shows, so a
// frame costs only the bytes of what changed: cursor moves, colour changes, UTF-8 glyphs, and
// the terminal's own scroll for rows the grid scrolled away (so they reach the scrollback).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

enum class colour_mode : std::uint8_t { sixteen, true_colour };

// A terminal shorter than the grid shows the rows around the cursor: from the grid's top when
// the cursor is on one of the terminal's rows, else with the cursor on the terminal's last row.
// A terminal taller or wider than the grid shows it at the top left, blank around it.
struct terminal_view {
  colour_mode colours = colour_mode::sixteen;
  int height = 25;  // the terminal's size now; cells beyond it are clipped
  int width = 80;
  bool taken_over = false;  // the screen found at start has gone to the scrollback
  int top = 1;              // the grid row on the terminal's first row
  // The cells as shown, by terminal row: row r shows grid row top + r - 1. Empty is unknown.
  std::vector<std::optional<cell>> cells;
  bool outside_unknown = false;     // the terminal's cells beside and below the grid may be stale
  std::optional<std::uint8_t> pen;  // the attribute the terminal writes in now
  int cursor_row = 0;               // 0: the cursor's place is unknown
  int cursor_column = 0;
  bool cursor_visible = false;
  std::uint64_t scroll_count = 0;
};

// Output that makes the terminal show the frame.
std::string render_frame(terminal_view& view, const display_frame& frame);
// After the terminal may have been altered behind the view's back (or resized): the next frame
// repaints every row of the terminal.
void forget_view(terminal_view& view);

// The plain-text form of a row's cells (the glyphs, trailing blanks removed), without a line end.
std::string plain_row(std::span<const cell> row);
