// The text screen: one record of cells, the current attribute and the cursor, and the
// operations that put text on it. Nothing draws on the terminal directly: `show_screen` hands
// the record to the display, which shows the difference.
//
// Strings are std::string values of at most `max_string_length` bytes. Code 14 (the table of
// live strings is full) cannot arise: values own their storage and there is no string table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

inline constexpr int screen_columns = display_columns;
inline constexpr std::size_t max_string_length = 32750;

struct screen_state {
  int screen_rows = 25;
  std::vector<cell> cells;  // screen_rows * 80, row by row
  std::uint8_t attribute = 0x07;
  int cursor_row = 1;
  int cursor_column = 1;
  bool wrap_pending = false;  // column 80 of the bottom row written, its scroll still to come
  bool cursor_visible = false;
  std::uint64_t scroll_count = 0;  // scrolls since start, for the display to mirror
  std::vector<cell> left_rows;     // rows the cursor left downwards since the last show
};

extern screen_state screen;

// Takes the display's row count and starts with a blank grid, attribute 7, cursor hidden.
void adopt_display();
// Hands the screen to the display: before every wait and at the end.
void show_screen();

void clear_screen();
void set_colours(std::int16_t foreground, std::int16_t background);
void move_cursor(std::int16_t row, std::int16_t column);
void write_text(std::string text);
void put_chars(std::string_view bytes);
void end_line();
void next_zone();
void scroll_up();
std::string blank_string(std::int16_t count);
std::string concatenate(std::string left, std::string right);
