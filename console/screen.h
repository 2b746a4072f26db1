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

// How much of a row the log holds: nothing yet, the row as it stands, or only an earlier content
// of it (the row was written since).
enum class row_log : std::uint8_t { unlogged, as_it_stands, earlier_content };

struct screen_state {
  int screen_rows = 25;
  std::vector<cell> cells;  // screen_rows * 80, row by row
  std::uint8_t attribute = 0x07;
  int cursor_row = 1;
  int cursor_column = 1;
  bool wrap_pending = false;  // column 80 of the bottom row written, its scroll still to come
  bool cursor_visible = false;
  std::uint64_t scroll_count = 0;  // scrolls since start, for the display to mirror
  std::vector<cell> left_rows;     // rows for the log since the last show, in order
  std::vector<row_log> row_logs;   // one per row
  int typed_line_row = 0;          // the prompt's row while a line is typed, else 0
};

extern screen_state screen;

// Takes the display's row count and starts with a blank grid, attribute 7, cursor hidden.
void adopt_display();
// Grows the grid to at least `rows` rows, however short the display: a short display shows the
// part of the grid that holds the cursor.
void reserve_screen_rows(int rows);
// Hands the screen to the display: before every wait and at the end.
void show_screen();
// The last row that text written from `first_row` on up to the cursor stands on: the cursor's,
// or the one above it when a wrap left the cursor at the start of its row.
int last_row_written_from(int first_row);
// Gives the log the rows from `first_row` (1 at least) to `last_row_written_from` as they
// stand: a typed line, which the dialogue erases once it is read. A row reaches the log when the
// cursor leaves it downwards, unless the log holds it as it stands, or it was only erased since the
// log took it.
void log_rows_to_cursor(int first_row);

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
