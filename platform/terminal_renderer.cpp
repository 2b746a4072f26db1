#include "platform/terminal_renderer.h"

#include <algorithm>
#include <array>

#include "platform/code_page_437.h"
#include "platform/terminal_sequences.h"

namespace {

// The PC palette in ANSI order: PC blue 1 is ANSI 4, PC red 4 is ANSI 1, and so on.
constexpr std::array<int, 8> ansi_colour = {0, 4, 2, 6, 1, 5, 3, 7};

// The exact VGA text colours, as 0xRRGGBB.
constexpr std::array<std::uint32_t, 16> vga_colour = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

void append_number(std::string& out, int value) { out += std::to_string(value); }

// A further number of a sequence: the separator, then the number.
void append_parameter(std::string& out, int value) {
  out += sequence_separator;
  append_number(out, value);
}

void append_rgb(std::string& out, int selector, std::uint32_t rgb) {
  append_parameter(out, selector);
  append_parameter(out, pen_rgb);
  append_parameter(out, static_cast<int>(rgb >> 16));
  append_parameter(out, static_cast<int>((rgb >> 8) & 0xFF));
  append_parameter(out, static_cast<int>(rgb & 0xFF));
}

// One complete SGR for an attribute, so nothing of an earlier pen survives.
void append_pen(std::string& out, std::uint8_t attribute, colour_mode colours) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  out += sequence_start;
  append_number(out, pen_default);
  if ((attribute & 0x80) != 0) append_parameter(out, pen_blink);
  if (colours == colour_mode::true_colour) {
    append_rgb(out, pen_foreground_rgb, vga_colour[static_cast<std::size_t>(foreground)]);
    append_rgb(out, pen_background_rgb, vga_colour[static_cast<std::size_t>(background)]);
  } else {
    append_parameter(out, (foreground < 8 ? pen_foreground : pen_bright_foreground) +
                              ansi_colour[foreground & 7]);
    append_parameter(out, pen_background + ansi_colour[static_cast<std::size_t>(background)]);
  }
  out += pen_final;
}

void append_cursor_move(std::string& out, int row, int column) {
  out += sequence_start;
  append_number(out, row);
  append_parameter(out, column);
  out += cursor_position_final;
}

std::size_t index_of(int row, int column) {
  return static_cast<std::size_t>((row - 1) * display_columns + column - 1);
}

// The terminal's own line feed at its bottom row moves the top row into the scrollback.
void scroll_terminal(terminal_view& view, int rows, int count, std::string& out) {
  append_cursor_move(out, rows, 1);
  out.append(static_cast<std::size_t>(count), line_feed);
  view.cursor_row = rows;
  view.cursor_column = 1;
}

void take_over_screen(terminal_view& view, const display_frame& frame, std::string& out) {
  scroll_terminal(view, view.height, view.height, out);
  view.cells.assign(frame.cells.size(), std::nullopt);
  view.taken_over = true;
}

// The grid row on the terminal's first row: the top, unless the cursor would fall below.
int top_row_shown(const display_frame& frame, int height) {
  return frame.cursor_row <= height ? 1 : frame.cursor_row - height + 1;
}

int rows_shown(const terminal_view& view, const display_frame& frame) {
  return std::min(frame.rows, view.height);
}

// Scrolls the terminal as the grid scrolled, when the terminal's bottom row is the grid's and
// stays so; otherwise the rows are simply painted where they now stand.
void follow_scrolls(terminal_view& view, const display_frame& frame, int top, std::string& out) {
  const std::uint64_t scrolls = frame.scroll_count - view.scroll_count;
  const bool bottom_shown = view.top == top && top + view.height - 1 == frame.rows;
  if (scrolls == 0 || !bottom_shown) return;
  const int count = static_cast<int>(std::min<std::uint64_t>(scrolls, view.height));
  scroll_terminal(view, view.height, count, out);
  const auto moved = static_cast<std::ptrdiff_t>(count) * display_columns;
  const auto shown_end = view.cells.begin() + view.height * display_columns;
  std::move(view.cells.begin() + moved, shown_end, view.cells.begin());
  std::fill(shown_end - moved, shown_end, std::nullopt);
}

// The terminal rows below the grid and the columns right of it, blank in the terminal's own
// colours.
void clear_outside(terminal_view& view, const display_frame& frame, std::string& out) {
  const int shown = rows_shown(view, frame);
  for (int row = 1; row <= view.height; ++row) {
    if (row > shown) {
      append_cursor_move(out, row, 1);
      out += default_pen;
      out += erase_row;
    } else if (view.width > display_columns) {
      append_cursor_move(out, row, display_columns + 1);
      out += default_pen;
      out += erase_to_row_end;
    } else {
      continue;
    }
    view.pen.reset();
    view.cursor_row = 0;
  }
  view.outside_unknown = false;
}

void paint_cell(terminal_view& view, int row, int column, cell wanted, std::string& out) {
  if (view.cursor_row != row || view.cursor_column != column) {
    append_cursor_move(out, row, column);
  }
  if (view.pen != wanted.attribute) {
    append_pen(out, wanted.attribute, view.colours);
    view.pen = wanted.attribute;
  }
  append_glyph(out, wanted.character);
  view.cells[index_of(row, column)] = wanted;
  view.cursor_row = row;
  // At the right margin, with autowrap off, the cursor stops; its next place is not relied on.
  view.cursor_column = column < view.width ? column + 1 : 0;
}

void paint_changes(terminal_view& view, const display_frame& frame, std::string& out) {
  const int columns = std::min(display_columns, view.width);
  for (int row = 1; row <= rows_shown(view, frame); ++row) {
    for (int column = 1; column <= columns; ++column) {
      const cell wanted = frame.cells[index_of(view.top + row - 1, column)];
      if (view.cells[index_of(row, column)] != wanted) paint_cell(view, row, column, wanted, out);
    }
  }
}

void place_cursor(terminal_view& view, const display_frame& frame, std::string& out) {
  const int row = frame.cursor_row - view.top + 1;
  if (view.cursor_row != row || view.cursor_column != frame.cursor_column) {
    append_cursor_move(out, row, frame.cursor_column);
    view.cursor_row = row;
    view.cursor_column = frame.cursor_column;
  }
  if (view.cursor_visible != frame.cursor_visible) {
    out += frame.cursor_visible ? cursor_shown : cursor_hidden;
    view.cursor_visible = frame.cursor_visible;
  }
}

bool shows_blank(cell c) {
  return c.character == 0x20 || c.character == 0x00 || c.character == 0xFF;
}

}  // namespace

std::string render_frame(terminal_view& view, const display_frame& frame) {
  std::string out;
  const int top = top_row_shown(frame, view.height);
  if (!view.taken_over) {
    take_over_screen(view, frame, out);
  } else {
    follow_scrolls(view, frame, top, out);
  }
  view.scroll_count = frame.scroll_count;
  if (view.top != top) {
    std::fill(view.cells.begin(), view.cells.end(), std::nullopt);
    view.top = top;
  }
  if (view.outside_unknown) clear_outside(view, frame, out);
  paint_changes(view, frame, out);
  place_cursor(view, frame, out);
  return out;
}

void forget_view(terminal_view& view) {
  std::fill(view.cells.begin(), view.cells.end(), std::nullopt);
  view.outside_unknown = true;
  view.pen.reset();
  view.cursor_row = 0;
  view.cursor_column = 0;
}

std::string plain_row(std::span<const cell> row) {
  const auto last = std::find_if_not(row.rbegin(), row.rend(), shows_blank);
  std::string text;
  for (auto it = row.begin(); it != last.base(); ++it) append_glyph(text, it->character);
  return text;
}
