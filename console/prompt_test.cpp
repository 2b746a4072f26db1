/*
 * Queues keystrokes on a simulated platform, `os`, then runs the prompt on them and compares the
 * number, the pending error, the shown screen and the log with what the keys should give. Keys
 * have to be queued before the prompt is called, because it reads until Enter and a queue that
 * runs dry throws `keys_exhausted`. The first part feeds a table of typed lines through one
 * parameterised test. The rest checks how the line editor draws and erases at row ends, at the
 * bottom corner and on a full line.
 */
#include "console/prompt.h"

#include <gtest/gtest.h>

#include <optional>

#include "console/screen.h"
#include "testing/program_fixture.h"

namespace {

// Stands for "the prompt stored nothing". No expected result in the table equals it, so a stored 0
// and an unchanged variable can be told apart.
constexpr std::int16_t untouched = 12345;
constexpr key_event left_arrow = position_key(scan_left);
// The same scan code with 224 as its first byte. The editor has to take both forms as an erasing
// key.
constexpr key_event cursor_block_left_arrow{224, scan_left};

struct prompt_test : program_fixture {
  // Each byte as one key, LF included (the script's `type` would take LF as Enter).
  void type_keys(std::string_view text) {
    for (char byte : text) os.press({static_cast<std::uint8_t>(byte), 0});
  }
  void type_line(std::string_view text) {
    type_keys(text);
    os.press(enter_key);
  }
  // Writes 79 bytes, not 80, so the cursor stays on the row and no wrap is started. Column 80
  // keeps its old content.
  void fill_row(int row, char byte) {
    move_cursor(static_cast<std::int16_t>(row), 1);
    put_chars(std::string(79, byte));
  }
  std::int16_t prompt_at(int row, int column, const std::string& prompt) {
    move_cursor(static_cast<std::int16_t>(row), static_cast<std::int16_t>(column));
    std::int16_t value = untouched;
    prompt_integer(prompt, value);
    return value;
  }
  // Compares with the cursor the display was last given, not with `screen`, so it also depends on
  // the screen having been shown after the last change.
  void expect_shown_cursor(int row, int column) const {
    EXPECT_EQ(os.shown_cursor_row, row);
    EXPECT_EQ(os.shown_cursor_column, column);
  }
};

// ---- What a typed line gives ----

struct typed_case {
  std::string_view typed;
  std::optional<std::int16_t> result;  // none: error 6
};

// GoogleTest finds this by argument type and uses it to name the failing case by its typed text.
void PrintTo(const typed_case& c, std::ostream* out) { *out << '"' << c.typed << '"'; }

struct typed_line_test : prompt_test, ::testing::WithParamInterface<typed_case> {};

TEST_P(typed_line_test, gives_the_number_or_leaves_error_6) {
  type_line(GetParam().typed);
  const std::int16_t value = prompt_at(1, 1, "Enter maximum delay (minutes) >");
  if (GetParam().result) {
    EXPECT_EQ(value, *GetParam().result);
    EXPECT_EQ(pending_error, 0);
  } else {
    EXPECT_EQ(value, untouched);
    // The prompt returns normally on an overflow and leaves the code pending. The program ends
    // when `check_pending_error` is called, which the next line does inside `run_to_end`.
    EXPECT_EQ(pending_error, 6);
    EXPECT_EQ(run_to_end([] { check_pending_error(3, "too large"); }).status, exit_failure);
  }
}

constexpr std::optional<std::int16_t> error_6;

// Halves round to the even neighbour: 1.5 and 2.5 both give 2, and -2.5 gives -2. Rounding comes
// before the range test, so 32767.5 becomes 32768 and fails, while -32768.5 becomes -32768 and
// fits. Hexadecimal values are taken as 16-bit patterns, so &HFFFF is -1 and &H8000 is -32768.
// Text after a valid beginning is ignored, and a line with no valid beginning gives 0 without an
// error.
INSTANTIATE_TEST_SUITE_P(
    lines, typed_line_test,
    ::testing::Values(
        typed_case{"100", 100}, typed_case{"", 0}, typed_case{"   42", 42}, typed_case{"\t42", 42},
        typed_case{"\n42", 42}, typed_case{"42abc", 42}, typed_case{"4 2", 4},
        typed_case{"1,000", 1}, typed_case{"abc", 0}, typed_case{"-5", -5}, typed_case{"+7", 7},
        typed_case{"- 5", 0}, typed_case{"--5", 0}, typed_case{"0.5", 0}, typed_case{".5", 0},
        typed_case{".", 0}, typed_case{"1.5", 2}, typed_case{"2.5", 2}, typed_case{"3.5", 4},
        typed_case{"-2.5", -2}, typed_case{"5.", 5}, typed_case{"1.2.3", 1},
        typed_case{"1e3", 1000}, typed_case{"1E+2", 100}, typed_case{"2d1", 20},
        typed_case{"1.5D2", 150}, typed_case{"150e-2", 2}, typed_case{"1e", 1},
        typed_case{"000123.4500e1", 1234}, typed_case{"0.000325e7", 3250},
        typed_case{"12345678901234567890e-16", 1235},
        typed_case{"2.5000000000000000001", 2},  // digits past the 18th do not count
        typed_case{"0e9999", 0}, typed_case{"32767", 32767}, typed_case{"32767.5", error_6},
        typed_case{"32768", error_6}, typed_case{"-32768", -32768}, typed_case{"-32768.5", -32768},
        typed_case{"-32769", error_6}, typed_case{"99999999999999999999", error_6},
        typed_case{"1e5000", error_6}, typed_case{"-1e99999", error_6}, typed_case{"1e-5000", 0},
        typed_case{"1e-4932", 0}, typed_case{"&H7FFF", 32767}, typed_case{"&HFFFF", -1},
        typed_case{"&H8000", -32768}, typed_case{"&h10", 16}, typed_case{"&hff", 255},
        typed_case{"&17", 15}, typed_case{"&o17", 15}, typed_case{"&Q17", 15}, typed_case{"&19", 1},
        typed_case{"&B101", 5}, typed_case{"&b102", 2}, typed_case{"&H10000", 0},
        typed_case{"&H00000000001", 1}, typed_case{"&H", 0}, typed_case{"&", 0},
        typed_case{"-&H10", 0}));

TEST_F(prompt_test, numbers_are_read_one_after_another_past_separators_and_one_comma) {
  // The blank, comma and tab after the 1 count as one separator, and a blank alone parts the 2
  // from &H10. After the 16 the first comma is the separator, so the second stands where a number
  // should begin.
  type_line("1 ,\t2 &H10,,3");
  read_entry_line(">");
  EXPECT_EQ(next_number(), 1.0L);
  EXPECT_EQ(next_number(), 2.0L);
  EXPECT_EQ(next_number(), 16.0L);
  EXPECT_EQ(next_number(), 0.0L);  // the second comma ends the line's numbers
}

// ---- The line editor ----

TEST_F(prompt_test, prompt_is_written_unchanged_and_enter_writes_nothing) {
  type_line("42");
  EXPECT_EQ(prompt_at(3, 10, "Enter maximum delay (minutes) >"), 42);
  // Nine blanks, 31 prompt bytes and two digits fill columns 1 to 42, which puts the cursor at
  // column 43. Enter adds neither a byte nor a line break.
  EXPECT_EQ(os.shown_row_text(3).substr(0, 45), "         Enter maximum delay (minutes) >42   ");
  expect_shown_cursor(3, 43);
  EXPECT_FALSE(os.shown_cursor_visible);
  // The log gets the typed line at once: the dialogue erases it once it is read.
  ASSERT_EQ(os.left_row_texts.size(), 1u);
  EXPECT_EQ(os.left_row_texts[0].substr(0, 43), "         Enter maximum delay (minutes) >42 ");
}

TEST_F(prompt_test, the_screen_is_shown_with_a_visible_cursor_before_waiting_for_a_key) {
  type_keys("12");
  // No Enter is queued, so the prompt fails while waiting for a third key. That freezes the
  // display in the state the user would see during the wait.
  EXPECT_THROW(prompt_at(1, 1, "N >"), keys_exhausted);
  EXPECT_EQ(os.shown_row_text(1).substr(0, 6), "N >12 ");
  expect_shown_cursor(1, 6);
  EXPECT_TRUE(os.shown_cursor_visible);
}

TEST_F(prompt_test, a_cursor_visible_before_the_prompt_stays_visible) {
  screen.cursor_visible = true;
  type_line("1");
  prompt_at(1, 1, ">");
  EXPECT_TRUE(screen.cursor_visible);
}

TEST_F(prompt_test, escape_leaves_blanks_where_the_digits_stood_and_the_cursor_after_the_prompt) {
  fill_row(5, '#');
  type_keys("123\x1b");
  os.press(enter_key);
  EXPECT_EQ(prompt_at(5, 1, "N >"), 0);
  // The digits stood at columns 4 to 6. They become blanks rather than the # signs they covered,
  // which are still there from column 7 on.
  EXPECT_EQ(os.shown_row_text(5).substr(0, 8), "N >   ##");
  expect_shown_cursor(5, 4);
}

TEST_F(prompt_test, erasing_keys_on_an_empty_line_write_nothing) {
  fill_row(5, '#');
  type_keys("\b");
  os.press(left_arrow);
  os.press(cursor_block_left_arrow);
  // The literal is split because a hexadecimal escape takes in every hex digit that follows, so a
  // 7 in the same literal would become part of it.
  type_line(
      "\x1b"
      "7");
  EXPECT_EQ(prompt_at(5, 1, "N >"), 7);
  EXPECT_EQ(os.shown_row_text(5).substr(0, 6), "N >7##");
  expect_shown_cursor(5, 5);
}

TEST_F(prompt_test, both_left_arrows_erase_and_keys_without_a_character_append_byte_0) {
  fill_row(2, '#');
  type_keys("123");
  os.press(left_arrow);
  os.press(cursor_block_left_arrow);
  type_keys("5");
  os.press(position_key(scan_f1));
  os.press({224, scan_up});  // the cursor block's Up arrow
  type_line("\t");
  // The two arrows cut "123" to "1" and the 5 makes it "15". The number ends at the first byte 0,
  // so the bytes after it do not change the value.
  EXPECT_EQ(prompt_at(2, 1, ">"), 15);
  // The length is passed because the text holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(os.shown_row_text(2).substr(0, 7), std::string(">15\0\0\t#", 7));
}

TEST_F(prompt_test, a_full_line_ignores_further_keys_but_still_erases_and_ends) {
  // The blanks and the 5 make 255 bytes, the longest line, so both 9s are dropped. The backspace
  // then removes the 5, not a 9, and the 8 takes its place.
  type_keys(std::string(254, ' ') + "5" + "99");
  type_line("\b8");
  EXPECT_EQ(prompt_at(1, 1, "N >"), 8);
  // The 255th byte stands at row 4, column 18 (3 prompt bytes, then 255 typed ones).
  EXPECT_EQ(os.shown(4, 18).character, '8');
  EXPECT_EQ(os.shown(4, 19).character, ' ');
  expect_shown_cursor(4, 19);
}

TEST_F(prompt_test, backspace_at_column_1_erases_column_80_of_the_row_above) {
  // The prompt ends at column 79, so the 1 fills column 80 and the 2 starts row 4. The second
  // backspace therefore has to go back across the row boundary.
  type_line("12\b\b");
  EXPECT_EQ(prompt_at(3, 1, std::string(78, '-') + ">"), 0);
  EXPECT_EQ(os.shown(3, 79).character, '>');
  EXPECT_EQ(os.shown(3, 80).character, ' ');
  EXPECT_EQ(os.shown(4, 1).character, ' ');
  expect_shown_cursor(3, 80);
}

TEST_F(prompt_test, backspace_from_a_pending_wrap_erases_the_bottom_corner_without_scrolling) {
  // The 1 fills the corner and leaves the cursor on column 80 with its scroll pending. Backspace
  // must blank that same column, not column 79, and cancel the scroll, or the 5 would land on a
  // new row.
  type_line("1\b5");
  EXPECT_EQ(prompt_at(25, 1, std::string(78, '-') + ">"), 5);
  EXPECT_EQ(os.shown_scroll_count, 0u);
  EXPECT_EQ(os.shown(25, 80).character, '5');
  EXPECT_TRUE(screen.wrap_pending);
}

TEST_F(prompt_test, nothing_is_erased_at_row_1_column_1) {
  os.rows = 1;
  // The grid gets its size here, so the new row count has to be set first.
  adopt_display();
  // The "3" scrolls the one row away and stands at column 1.
  type_line(std::string(79, ' ') + "23\b\b");
  // The first backspace removes the 3. The cell of the 2 has scrolled away, so the second has
  // nothing to erase on the screen and the 2 stays in the line too.
  EXPECT_EQ(prompt_at(1, 1, ""), 2);
  expect_shown_cursor(1, 1);
}

TEST_F(prompt_test, break_at_the_prompt_ends_the_program_and_writes_nothing_more) {
  type_keys("12");
  os.press_break();
  type_line("3");
  std::int16_t value = untouched;
  const program_exit end = run_to_end([&] { prompt_integer("N >", value); });
  // Signal 2 is the interrupt signal. The break comes before the 3 is read, so the variable keeps
  // its value and the row shows just the two digits typed earlier.
  EXPECT_EQ(end.signal_number, 2);
  EXPECT_EQ(value, untouched);
  EXPECT_EQ(os.shown_row_text(1).substr(0, 6), "N >12 ");
  EXPECT_EQ(os.shown_row_text(2), std::string(80, ' '));
}

}  // namespace
