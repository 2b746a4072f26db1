/*
 * Runs the drawing operations on the global screen record and reads cells, cursor, attribute and
 * scroll count straight back from it. The tests need no show for this, apart from the last one,
 * which checks the rows handed to the display's log. Many place the cursor first, because wrapping
 * and scrolling depend on where a write begins. Expected positions assume a grid of 25 rows and 80
 * columns.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include "testing/program_fixture.h"

namespace {

struct screen_test : program_fixture {
  // Works out the cell index itself, as the function that does so in the screen code is private to
  // that source. Row and column count from 1.
  cell at(int row, int column) const {
    return screen.cells[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)];
  }
  std::string row_text(int row) const { return row_characters(screen.cells, row); }
  void expect_cursor(int row, int column) const {
    EXPECT_EQ(screen.cursor_row, row);
    EXPECT_EQ(screen.cursor_column, column);
  }
};

TEST_F(screen_test, banner_line_takes_its_colour_and_the_rest_of_the_row_stays_grey) {
  clear_screen();
  set_colours(7, 4);
  write_text(std::string(59, 'x'));
  end_line();
  // Background 4 and foreground 7 make 0x47. The row was cleared before the colours were set, so
  // the cells past the 59 written ones keep 0x07, and the line end does not recolour them.
  EXPECT_EQ(at(1, 1), (cell{'x', 0x47}));
  EXPECT_EQ(at(1, 59), (cell{'x', 0x47}));
  EXPECT_EQ(at(1, 60), (cell{' ', 0x07}));
  EXPECT_EQ(at(1, 80), (cell{' ', 0x07}));
  expect_cursor(2, 1);
}

TEST_F(screen_test, erasing_a_row_with_79_blanks_keeps_column_80) {
  move_cursor(4, 80);
  put_chars("Z");
  // Writing column 80 wrapped the cursor to row 5, so it has to be brought back.
  move_cursor(4, 1);
  // Blanks in columns 1 to 79 leave the cursor on column 80 without writing there. One more would
  // erase the Z and wrap, and the line end would then skip a row.
  write_text(blank_string(79));
  end_line();
  EXPECT_EQ(row_text(4), std::string(79, ' ') + "Z");
  expect_cursor(5, 1);
}

TEST_F(screen_test, an_80_byte_line_and_its_line_break_skip_a_row) {
  move_cursor(11, 5);
  put_chars("keep");
  move_cursor(10, 1);
  // The last byte wraps the cursor to row 11, column 1. The line end moves on from there to row 12
  // and leaves row 11 as it was.
  write_text(std::string(80, 'a'));
  end_line();
  EXPECT_EQ(row_text(11).substr(4, 4), "keep");
  expect_cursor(12, 1);
}

TEST_F(screen_test, an_80_byte_line_on_the_bottom_row_scrolls_only_at_its_line_break) {
  move_cursor(25, 1);
  write_text(std::string(80, 'b'));
  EXPECT_TRUE(screen.wrap_pending);
  EXPECT_EQ(screen.scroll_count, 0u);
  expect_cursor(25, 80);
  end_line();
  // One scroll is the held-back wrap and the other is the line end itself. The text therefore
  // climbs from row 25 to row 23, with an empty row under it.
  EXPECT_EQ(screen.scroll_count, 2u);
  EXPECT_EQ(row_text(23), std::string(80, 'b'));
  EXPECT_EQ(row_text(24), std::string(80, ' '));
  expect_cursor(25, 1);
}

TEST_F(screen_test, a_scrolled_in_row_takes_the_current_attribute) {
  move_cursor(25, 1);
  set_colours(7, 1);
  write_text("blue");
  // Set after the text and before the scroll, to show that the new row takes the colours in force
  // when it appears. The moved row keeps its own: 0x17 for the text against 0x2E for the new row.
  set_colours(14, 2);
  end_line();
  EXPECT_EQ(at(24, 1), (cell{'b', 0x17}));
  EXPECT_EQ(at(25, 1), (cell{' ', 0x2E}));
  EXPECT_EQ(at(25, 80), (cell{' ', 0x2E}));
  expect_cursor(25, 1);
}

TEST_F(screen_test, write_text_starts_a_new_row_only_for_a_string_that_fits_one) {
  move_cursor(3, 60);
  write_text(std::string(30, 'c'));
  // From column 60, 30 bytes would reach column 89, so they start row 4 and end at column 30.
  expect_cursor(4, 31);
  move_cursor(6, 60);
  // A string of 81 bytes fits no row, so it begins at once: 21 bytes fill row 6 from column 60 and
  // the other 60 go to row 7.
  write_text(std::string(81, 'd'));
  EXPECT_EQ(at(6, 60).character, 'd');
  expect_cursor(7, 61);
  move_cursor(9, 2);  // 80 bytes fit a row, so they fill the next one and wrap past it
  write_text(std::string(80, 'f'));
  EXPECT_EQ(at(9, 2).character, ' ');
  EXPECT_EQ(row_text(10), std::string(80, 'f'));
  expect_cursor(11, 1);
}

TEST_F(screen_test, an_empty_string_changes_nothing_even_with_a_wrap_pending) {
  move_cursor(25, 80);
  put_chars("e");
  ASSERT_TRUE(screen.wrap_pending);
  write_text("");
  EXPECT_TRUE(screen.wrap_pending);
  EXPECT_EQ(screen.scroll_count, 0u);
  expect_cursor(25, 80);
}

TEST_F(screen_test, no_line_fit_break_while_a_wrap_is_pending) {
  move_cursor(25, 80);
  put_chars("e");
  write_text("next");
  // Four bytes from column 80 would overrun the row, but the pending wrap already gives them a new
  // one. A line break on top of that would make the count 2.
  EXPECT_EQ(screen.scroll_count, 1u);
  EXPECT_EQ(row_text(25).substr(0, 4), "next");
}

TEST_F(screen_test, control_bytes_are_put_into_cells_unchanged) {
  move_cursor(2, 1);
  // No byte moves the cursor in a special way: the four take one cell each, and the line feed does
  // not change the row.
  put_chars("\r\n\t\a");
  EXPECT_EQ(at(2, 1).character, '\r');
  EXPECT_EQ(at(2, 4).character, '\a');
  expect_cursor(2, 5);
}

TEST_F(screen_test, next_zone_pads_to_the_next_zone_or_ends_the_line) {
  struct row {
    int column;
    int expected_row;
    int expected_column;
  };
  // From column 16 the padding is 13 blanks, up to column 29. Column 56 needs a single blank to
  // reach the last zone at 57. From 57 on no whole zone is left, so the line ends.
  for (const row& r :
       {row{1, 5, 15}, row{16, 5, 29}, row{56, 5, 57}, row{57, 6, 1}, row{70, 6, 1}}) {
    move_cursor(5, static_cast<std::int16_t>(r.column));
    next_zone();
    EXPECT_EQ(screen.cursor_row, r.expected_row) << "from column " << r.column;
    EXPECT_EQ(screen.cursor_column, r.expected_column) << "from column " << r.column;
  }
}

TEST_F(screen_test, set_colours_builds_the_attribute) {
  struct row {
    std::int16_t foreground, background;
    std::uint8_t attribute;
  };
  // The attribute carries over from one case to the next, so the order matters: 7 on 0 after 12 on
  // 1 shows that the old background is cleared, and 7 on 9 after 16 on 0 shows that the blink bit
  // is cleared.
  for (const row& r : {row{7, 4, 0x47}, row{7, 1, 0x17}, row{12, 1, 0x1C}, row{7, 0, 0x07},
                       row{16, 0, 0x80}, row{7, 9, 0x17}, row{31, 15, 0xFF}}) {
    set_colours(r.foreground, r.background);
    EXPECT_EQ(screen.attribute, r.attribute) << r.foreground << "," << r.background;
  }
}

// One case: a label for failure output, the call that should stop the program and the text it
// should leave on the screen.
struct failing_call {
  const char* what;
  std::function<void()> call;
  const char* message;
};

TEST_F(screen_test, out_of_range_arguments_stop_with_their_code) {
  const char* const colour = "Error 5 (a colour out of range)";
  const char* const position = "Error 5 (a cursor position off the screen)";
  const char* const too_long = "Error 15 (a string of more than 32750 bytes)";
  const failing_call calls[] = {
      {"foreground 32", [] { set_colours(32, 0); }, colour},
      {"foreground -1", [] { set_colours(-1, 0); }, colour},
      {"background 16", [] { set_colours(7, 16); }, colour},
      {"row 0", [] { move_cursor(0, 1); }, position},
      {"row 26", [] { move_cursor(26, 1); }, position},
      {"column 0", [] { move_cursor(1, 0); }, position},
      {"column 81", [] { move_cursor(1, 81); }, position},
      {"blank_string 32751", [] { blank_string(32751); }, too_long},
      {"blank_string -1", [] { blank_string(-1); }, too_long},
      {"concatenate to 32751", [] { concatenate(std::string(32750, 'a'), "b"); }, too_long},
  };
  for (const failing_call& c : calls) {
    // The previous case ended its program, so each one starts afresh and puts the cursor where the
    // message row is known.
    start_program();
    move_cursor(1, 1);
    const program_exit end = run_to_end(c.call);
    EXPECT_EQ(end.status, exit_failure) << c.what;
    const std::string message = c.message;
    // The row is compared in full, so anything left beside the message would fail too.
    EXPECT_EQ(row_text(2), message + std::string(80 - message.size(), ' ')) << c.what;
  }
}

TEST_F(screen_test, strings_reach_the_limit_exactly) {
  // The largest length passes, while the table above shows that one byte more stops the program.
  EXPECT_EQ(blank_string(32750).size(), 32750u);
  EXPECT_EQ(blank_string(0), "");
  EXPECT_EQ(concatenate(std::string(32000, 'a'), std::string(750, 'b')).size(), 32750u);
}

}  // namespace

namespace {

TEST_F(screen_test, rows_left_by_a_line_end_or_a_wrap_reach_the_display_once) {
  move_cursor(3, 1);
  write_text("first");
  end_line();
  move_cursor(4, 75);
  put_chars("0123456789");
  show_screen();
  // The queue of left rows was emptied by the first show, so this one must not add the same rows
  // again.
  show_screen();
  ASSERT_EQ(os.left_row_texts.size(), 2u);
  EXPECT_EQ(os.left_row_texts[0], "first" + std::string(75, ' '));
  // Six of the ten digits fill columns 75 to 80. The other four stand on row 5, which the cursor
  // has not left, so that row is not in the log yet.
  EXPECT_EQ(os.left_row_texts[1], std::string(74, ' ') + "012345");
}

}  // namespace
