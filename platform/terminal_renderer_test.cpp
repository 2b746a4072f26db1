#include "platform/terminal_renderer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int rows = 3;

struct grid {
  std::vector<cell> cells = std::vector<cell>(rows * display_columns, cell{0x20, 0x07});
  int cursor_row = 1;
  int cursor_column = 1;
  bool cursor_visible = false;
  std::uint64_t scroll_count = 0;

  cell& at(int row, int column) {
    return cells[static_cast<std::size_t>((row - 1) * display_columns + column - 1)];
  }
  display_frame frame() const {
    return {cells, rows, cursor_row, cursor_column, cursor_visible, scroll_count, {}};
  }
};

// A view that has already shown the blank grid, so a test sees only its own changes.
terminal_view view_showing(const grid& shown, colour_mode colours = colour_mode::sixteen) {
  terminal_view view;
  view.colours = colours;
  view.height = rows;
  render_frame(view, shown.frame());
  return view;
}

TEST(terminal_renderer, the_first_frame_moves_the_old_screen_to_the_scrollback_and_paints_all) {
  grid g;
  terminal_view view;
  view.height = rows;
  view.width = 2;
  const std::string out = render_frame(view, g.frame());
  EXPECT_EQ(out, "\x1b[3;1H\n\n\n\x1b[1;1H\x1b[0;37;40m  \x1b[2;1H  \x1b[3;1H  \x1b[1;1H");
}

TEST(terminal_renderer, only_changed_cells_are_sent) {
  grid g;
  terminal_view view = view_showing(g);
  EXPECT_EQ(render_frame(view, g.frame()), "");
  g.at(2, 5) = {'A', 0x07};
  g.at(2, 6) = {'B', 0x07};
  g.at(3, 80) = {'C', 0x07};
  g.cursor_row = 3;
  g.cursor_column = 80;
  EXPECT_EQ(render_frame(view, g.frame()), "\x1b[2;5HAB\x1b[3;80HC\x1b[3;80H");
}

TEST(terminal_renderer, colours_blink_and_glyphs_in_sixteen_colours) {
  grid g;
  terminal_view view = view_showing(g);
  g.at(1, 1) = {'a', 0x47};   // light grey on red
  g.at(1, 2) = {'b', 0x1C};   // light red on blue
  g.at(1, 3) = {0x01, 0xB6};  // brown on cyan, blinking: a smiling face
  g.at(1, 4) = {0xB0, 0xB6};  // light shade
  EXPECT_EQ(render_frame(view, g.frame()),
            "\x1b[0;37;41ma\x1b[0;91;44mb\x1b[0;5;33;46m\u263A\u2591\x1b[1;1H");
}

TEST(terminal_renderer, true_colour_sends_the_vga_palette) {
  grid g;
  terminal_view view = view_showing(g, colour_mode::true_colour);
  g.at(1, 1) = {'x', 0x16};  // brown on blue
  g.at(1, 2) = {'y', 0x8C};  // light red on black, blinking
  EXPECT_EQ(render_frame(view, g.frame()),
            "\x1b[0;38;2;170;85;0;48;2;0;0;170mx"
            "\x1b[0;5;38;2;255;85;85;48;2;0;0;0my\x1b[1;1H");
}

TEST(terminal_renderer, a_grid_scroll_is_the_terminals_own_scroll_at_the_bottom_row) {
  grid g;
  g.at(2, 1) = {'2', 0x07};
  g.at(3, 1) = {'3', 0x07};
  terminal_view view = view_showing(g);
  // The grid scrolls once: rows move up, the new bottom row is blank in attribute 0x17.
  g.at(1, 1) = {'2', 0x07};
  g.at(2, 1) = {'3', 0x07};
  std::fill(g.cells.end() - display_columns, g.cells.end(), cell{0x20, 0x17});
  g.scroll_count = 1;
  g.cursor_row = 3;
  const std::string out = render_frame(view, g.frame());
  EXPECT_EQ(out, "\x1b[3;1H\n\x1b[0;37;44m" + std::string(80, ' ') + "\x1b[3;1H");
}

TEST(terminal_renderer, a_terminal_of_another_height_is_repainted_instead_of_scrolled) {
  grid g;
  terminal_view view = view_showing(g);
  view.height = rows + 1;
  g.at(1, 1) = {'z', 0x07};
  g.scroll_count = 1;
  EXPECT_EQ(render_frame(view, g.frame()), "z\x1b[1;1H");
}

TEST(terminal_renderer, cells_beyond_a_narrow_terminal_are_clipped) {
  grid g;
  terminal_view view = view_showing(g);
  view.width = 4;
  g.at(1, 4) = {'d', 0x07};
  g.at(1, 5) = {'e', 0x07};
  g.cursor_column = 2;
  EXPECT_EQ(render_frame(view, g.frame()), "\x1b[1;4Hd\x1b[1;2H");
}

TEST(terminal_renderer, cursor_visibility_changes_are_sent_once) {
  grid g;
  terminal_view view = view_showing(g);
  g.cursor_visible = true;
  EXPECT_EQ(render_frame(view, g.frame()), "\x1b[?25h");
  EXPECT_EQ(render_frame(view, g.frame()), "");
  g.cursor_visible = false;
  EXPECT_EQ(render_frame(view, g.frame()), "\x1b[?25l");
}

TEST(terminal_renderer, a_forgotten_view_repaints_everything_in_place) {
  grid g;
  g.at(1, 1) = {'k', 0x07};
  terminal_view view = view_showing(g);
  forget_view(view);
  const std::string out = render_frame(view, g.frame());
  EXPECT_EQ(out.rfind("\x1b[1;1H\x1b[0;37;40mk", 0), 0u);  // no scroll away this time
  EXPECT_EQ(out.size(), std::string("\x1b[1;1H\x1b[0;37;40m").size() + 3 * 80 + 2 * 6 + 6);
}

TEST(terminal_renderer, a_terminal_shorter_than_the_grid_shows_the_rows_that_hold_the_cursor) {
  grid g;
  for (int row = 1; row <= rows; ++row) g.at(row, 1) = {static_cast<std::uint8_t>('0' + row), 7};
  terminal_view view;
  view.height = 2;
  view.width = 1;
  EXPECT_EQ(render_frame(view, g.frame()),
            "\x1b[2;1H\n\n\x1b[1;1H\x1b[0;37;40m1\x1b[2;1H2\x1b[1;1H");
  g.cursor_row = 3;  // below the terminal: its rows 2 and 3 are shown, the cursor on the last
  EXPECT_EQ(render_frame(view, g.frame()), "2\x1b[2;1H3\x1b[2;1H");
  // At the grid's bottom a grid scroll is the terminal's own, so row 2 reaches the scrollback.
  g.at(1, 1) = {'2', 7};
  g.at(2, 1) = {'3', 7};
  g.at(3, 1) = {'4', 7};
  g.scroll_count = 1;
  EXPECT_EQ(render_frame(view, g.frame()), "\x1b[2;1H\n4\x1b[2;1H");
}

// Scrolling the terminal is right only while its bottom row is the grid's before and after: a
// scroll that also moves the rows shown is painted where the rows now stand, so no row still
// on the terminal reaches the scrollback as well.
TEST(terminal_renderer, a_scroll_that_moves_the_rows_a_short_terminal_shows_is_painted) {
  grid g;
  for (int row = 1; row <= rows; ++row) g.at(row, 1) = {static_cast<std::uint8_t>('0' + row), 7};
  g.cursor_row = 3;
  terminal_view view;
  view.height = 2;
  view.width = 1;
  render_frame(view, g.frame());  // grid rows 2 and 3 shown
  g.at(1, 1) = {'2', 7};
  g.at(2, 1) = {'3', 7};
  g.at(3, 1) = {'4', 7};
  g.scroll_count = 1;
  g.cursor_row = 1;  // now rows 1 and 2, whose "2" and "3" the terminal shows already
  EXPECT_EQ(render_frame(view, g.frame()), "\x1b[1;1H2\x1b[2;1H3\x1b[1;1H");
  g.at(1, 1) = {'3', 7};
  g.at(2, 1) = {'4', 7};
  g.at(3, 1) = {'5', 7};
  g.scroll_count = 2;
  g.cursor_row = 3;  // rows 2 and 3 again, from a terminal that did not show the bottom
  EXPECT_EQ(render_frame(view, g.frame()), "4\x1b[2;1H5\x1b[2;1H");
}

TEST(terminal_renderer, a_repaint_blanks_the_terminal_around_the_grid) {
  grid g;
  g.at(1, 1) = {'k', 0x07};
  terminal_view view = view_showing(g);
  view.height = rows + 1;
  view.width = display_columns + 5;
  forget_view(view);
  const std::string out = render_frame(view, g.frame());
  const std::string cleared =
      "\x1b[1;81H\x1b[0m\x1b[K\x1b[2;81H\x1b[0m\x1b[K\x1b[3;81H\x1b[0m\x1b[K"
      "\x1b[4;1H\x1b[0m\x1b[2K";
  EXPECT_EQ(out.rfind(cleared + "\x1b[1;1H\x1b[0;37;40mk", 0), 0u) << out;
  EXPECT_EQ(render_frame(view, g.frame()), "");  // once only
}

TEST(terminal_renderer, a_plain_row_is_glyphs_without_trailing_blanks) {
  std::vector<cell> row(display_columns, cell{0x20, 0x07});
  row[0] = {'O', 0x07};
  row[1] = {'K', 0x07};
  row[3] = {0x0D, 0x07};  // a music note, not a line end
  row[4] = {0x00, 0x07};
  row[5] = {0xFF, 0x07};
  EXPECT_EQ(plain_row(row), "OK \u266A");
}

}  // namespace
