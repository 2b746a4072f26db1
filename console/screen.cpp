/*
 * Keeps a text screen as a grid of cells in one global record, which the drawing functions change
 * and `show_screen` passes to the platform. Text goes through `put_chars`, which stores bytes,
 * wraps at column 80 and scrolls at the bottom. Rows the cursor leaves downwards are copied to a
 * queue for the log, which the next show empties. A wrap out of the bottom corner is held back
 * until more text or a line end needs it. `adopt_display` has to run before any drawing, since it
 * sizes the grid.
 */
#include "console/screen.h"

#include <algorithm>
#include <new>

#include "errors/errors.h"

screen_state screen;

namespace {

constexpr int zone_width = 14;

// Rows and columns count from 1, so row 2, column 1 is index 80. There is no range test: callers
// must stay on the grid, and the reference ends when the grid is resized.
cell& cell_at(int row, int column) {
  return screen.cells[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)];
}

row_log& log_of(int row) { return screen.row_logs[static_cast<std::size_t>(row - 1)]; }

std::vector<cell>::iterator row_start(int row) {
  return screen.cells.begin() + (row - 1) * screen_columns;
}

// Compares characters and ignores attributes, so a row of coloured blanks counts as blank.
bool row_is_blank(int row) {
  return std::all_of(row_start(row), row_start(row) + screen_columns,
                     [](const cell& c) { return c.character == 0x20; });
}

void log_row(int row) {
  // The cells are copied, so later writes to the row do not alter what the log will get.
  screen.left_rows.insert(screen.left_rows.end(), row_start(row), row_start(row) + screen_columns);
  log_of(row) = row_log::as_it_stands;
}

// The cursor's row as it stands now goes to the log, for a display that logs finished rows; a
// row the log holds already, or one only erased since, is not written twice.
void leave_row() {
  const row_log log = log_of(screen.cursor_row);
  if (log == row_log::as_it_stands) return;
  // This skips a blank row if the log has an earlier content of it. A blank row the log has not
  // had yet is still logged, which keeps empty lines in the log.
  if (log == row_log::earlier_content && row_is_blank(screen.cursor_row)) return;
  log_row(screen.cursor_row);
}

void write_cell(std::uint8_t character) {
  cell_at(screen.cursor_row, screen.cursor_column) = {character, screen.attribute};
  row_log& log = log_of(screen.cursor_row);
  // A write makes the logged copy out of date even if it stores the same byte. An unlogged row
  // stays unlogged.
  if (log == row_log::as_it_stands) log = row_log::earlier_content;
}

// The scroll that a write into column 80 of the bottom row left for later.
void take_pending_wrap() {
  if (!screen.wrap_pending) return;
  // Has to come before the scroll, which moves the finished row up and puts the cursor on a new
  // one. `put_chars` did not log this row when it filled the corner.
  leave_row();
  scroll_up();
  screen.wrap_pending = false;
}

constexpr char string_too_long_words[] = "a string of more than 32750 bytes";

// String storage can only fail by running out of memory: code 7.
template <typename make>
std::string make_string(make maker) {
  try {
    return maker();
  } catch (const std::bad_alloc&) {
    error_stop_saying(code_out_of_memory, "out of memory");
  }
}

}  // namespace

void adopt_display() {
  // A fresh record also drops queued log rows, the scroll count and a pending wrap from an earlier
  // run.
  screen = screen_state{};
  screen.screen_rows = system_platform().display_rows();
  screen.cells.assign(static_cast<std::size_t>(screen.screen_rows * screen_columns), cell{});
  screen.row_logs.assign(static_cast<std::size_t>(screen.screen_rows), row_log::unlogged);
}

void reserve_screen_rows(int rows) {
  if (screen.screen_rows >= rows) return;
  screen.screen_rows = rows;
  // Cells are stored row by row, so growing the vector adds rows at the bottom and leaves existing
  // positions unchanged.
  screen.cells.resize(static_cast<std::size_t>(rows * screen_columns), cell{});
  screen.row_logs.resize(static_cast<std::size_t>(rows), row_log::unlogged);
}

// A cursor at column 1 of a later row was taken there by a wrap: that row holds nothing yet.
int last_row_written_from(int first_row) {
  // If text from row 3 fills it exactly, the cursor stands at row 4, column 1, and the answer is
  // 3. With the cursor still at row 3, column 1, the row itself is the answer.
  const bool wrapped_to_row_start = screen.cursor_column == 1 && screen.cursor_row > first_row;
  return wrapped_to_row_start ? screen.cursor_row - 1 : screen.cursor_row;
}

void log_rows_to_cursor(int first_row) {
  first_row = std::max(first_row, 1);
  for (int row = first_row; row <= last_row_written_from(first_row); ++row) {
    if (log_of(row) != row_log::as_it_stands) log_row(row);
  }
}

void show_screen() {
  system_platform().present({screen.cells, screen.screen_rows, screen.cursor_row,
                             screen.cursor_column, screen.cursor_visible, screen.scroll_count,
                             screen.left_rows, log_of(screen.cursor_row) == row_log::as_it_stands,
                             screen.typed_line_row});
  // Cleared after the hand-over, so a second show does not deliver the same rows again.
  screen.left_rows.clear();
}

void clear_screen() {
  std::fill(screen.cells.begin(), screen.cells.end(), cell{0x20, screen.attribute});
  // The old content goes without being logged, and the log states start anew with the blank rows.
  // Rows already queued stay queued.
  std::fill(screen.row_logs.begin(), screen.row_logs.end(), row_log::unlogged);
  screen.cursor_row = 1;
  screen.cursor_column = 1;
  screen.wrap_pending = false;
}

// Both values are tested as unsigned 16-bit numbers, so a negative one counts as very large.
void set_colours(std::int16_t foreground, std::int16_t background) {
  const auto fore = static_cast<std::uint16_t>(foreground);
  const auto back = static_cast<std::uint16_t>(background);
  if (fore > 31 || back > 15)
    error_stop_saying(code_illegal_function_call, "a colour out of range");
  const auto blink = static_cast<std::uint8_t>(fore >= 16 ? 0x80 : 0x00);
  // Bits 0 to 3 hold the foreground, bits 4 to 6 the background and bit 7 the blink. Foreground 16
  // to 31 means colours 0 to 15 with blink.
  screen.attribute = static_cast<std::uint8_t>((screen.attribute & 0x70) | blink | (fore & 0x0F));
  // Backgrounds 8 to 15 fold onto 0 to 7, so 9 gives the same as 1. Foreground 12 on background 1
  // makes 0x1C.
  screen.attribute = static_cast<std::uint8_t>((screen.attribute & 0x8F) | ((back % 8) << 4));
}

void move_cursor(std::int16_t row, std::int16_t column) {
  const auto r = static_cast<std::uint16_t>(row);
  const auto c = static_cast<std::uint16_t>(column);
  if (r < 1 || r > screen.screen_rows || c < 1 || c > screen_columns) {
    error_stop_saying(code_illegal_function_call, "a cursor position off the screen");
  }
  screen.cursor_row = r;
  screen.cursor_column = c;
  // Moving the cursor cancels a held-back scroll, so a full bottom row stays where it is.
  screen.wrap_pending = false;
}

void write_text(std::string text) {
  test_pending_break();
  const auto n = static_cast<int>(text.size());
  // From column 60, 21 bytes end at column 80 and fit, while 22 start a new row. A string longer
  // than a row starts where the cursor is, since a new row would not hold it either. With a wrap
  // pending the break is skipped, because `put_chars` already moves to a new row and `end_line`
  // would scroll twice.
  if (!screen.wrap_pending && screen.cursor_column + n - 1 > screen_columns &&
      n <= screen_columns) {
    end_line();
  }
  put_chars(text);
}

void put_chars(std::string_view bytes) {
  // Must precede the pending wrap, or an empty string would scroll the screen.
  if (bytes.empty()) return;
  take_pending_wrap();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    write_cell(static_cast<std::uint8_t>(bytes[i]));
    if (++screen.cursor_column <= screen_columns) continue;
    // The row is logged before the cursor or the grid moves. If the last byte fills the bottom
    // corner, logging waits for `take_pending_wrap`.
    if (screen.cursor_row < screen.screen_rows || i + 1 < bytes.size()) leave_row();
    if (screen.cursor_row < screen.screen_rows) {
      screen.cursor_column = 1;
      ++screen.cursor_row;
    } else if (i + 1 < bytes.size()) {
      scroll_up();
    } else {
      // The column has just gone to 81, so it is set back to keep the cursor on the grid.
      screen.cursor_column = screen_columns;
      screen.wrap_pending = true;
    }
  }
}

void end_line() {
  // After a full bottom row this scrolls once for the wrap, and the line end below scrolls again,
  // leaving an empty row between.
  take_pending_wrap();
  leave_row();
  if (screen.cursor_row < screen.screen_rows) {
    ++screen.cursor_row;
    screen.cursor_column = 1;
  } else {
    scroll_up();
  }
}

void next_zone() {
  const int c = screen.cursor_column - 1;
  const int pad = zone_width - c % zone_width;
  // Zones start at columns 1, 15, 29, 43 and 57. From column 16, 13 blanks lead to column 29. From
  // column 57 the next start would be 71, where a whole zone no longer fits, so the line ends
  // instead.
  if (c + pad + zone_width >= screen_columns) {
    end_line();
  } else {
    put_chars(std::string(static_cast<std::size_t>(pad), ' '));
  }
}

// Drops the top row without logging it, so callers call `leave_row` for the cursor's row first.
void scroll_up() {
  std::copy(screen.cells.begin() + screen_columns, screen.cells.end(), screen.cells.begin());
  std::fill(screen.cells.end() - screen_columns, screen.cells.end(), cell{0x20, screen.attribute});
  // The log states move with their rows; otherwise a row would be logged twice or missed.
  std::shift_left(screen.row_logs.begin(), screen.row_logs.end(), 1);
  screen.row_logs.back() = row_log::unlogged;
  // Follows the prompt's row upwards but stops at 1, because 0 means that no line is being typed.
  if (screen.typed_line_row > 1) --screen.typed_line_row;
  screen.cursor_row = screen.screen_rows;
  screen.cursor_column = 1;
  ++screen.scroll_count;
}

std::string blank_string(std::int16_t count) {
  // A negative count becomes a large one: -1 is 65535 and fails the length test.
  const auto length = static_cast<std::uint16_t>(count);
  if (length > max_string_length) error_stop_saying(code_string_too_long, string_too_long_words);
  return make_string([length] { return std::string(length, ' '); });
}

std::string concatenate(std::string left, std::string right) {
  if (left.size() + right.size() > max_string_length) {
    error_stop_saying(code_string_too_long, string_too_long_words);
  }
  return make_string([&] { return left + right; });
}
