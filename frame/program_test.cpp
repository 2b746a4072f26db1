/*
 * Checks how a program ends: by an error stop, normally, by a break or by a terminating signal.
 * The tests prepare the screen, a pending error or a pending break, then hand run_to_end a
 * callable that ends the program. They compare the returned program_exit, or what os shows
 * afterwards: rows, cursor, hooks and standard error. Pending errors and breaks are shared state
 * that outlives a call, so two tests also check that the ending consumed them.
 */
#include "frame/program.h"

#include <gtest/gtest.h>

#include "console/screen.h"
#include "testing/program_fixture.h"

namespace {

struct program_test : program_fixture {};

TEST_F(program_test, error_stop_writes_its_message_on_the_next_row_and_fails) {
  clear_screen();
  // Foreground 7 on background 1 is attribute 0x17 (1 * 16 + 7), which tells the typed row from
  // the message's 0x07.
  set_colours(7, 1);
  move_cursor(4, 1);
  put_chars("typed");
  const program_exit end = run_to_end([] { error_stop_at(61, 3000, "the disk is full"); });
  EXPECT_EQ(end.status, exit_failure);
  // The message is 44 characters long, so blanks fill the row to 80 and the cursor ends in column
  // 45.
  const std::string message = "Error 61 at pgm-ctr: 3000 (the disk is full)";
  EXPECT_EQ(os.shown_row_text(5), message + std::string(80 - message.size(), ' '));
  EXPECT_EQ(os.shown(5, 1).attribute, 0x07);
  EXPECT_EQ(os.shown(4, 1).attribute, 0x17);  // what stood there keeps its colours
  EXPECT_EQ(os.shown_cursor_row, 5);
  EXPECT_EQ(os.shown_cursor_column, static_cast<int>(message.size()) + 1);
  EXPECT_TRUE(os.shown_cursor_visible);
  EXPECT_FALSE(os.hooks_installed);
  EXPECT_EQ(os.standard_error, message + "\n");  // for an output kept elsewhere
}

TEST_F(program_test, error_stop_at_the_bottom_row_scrolls_first) {
  clear_screen();
  move_cursor(25, 1);
  put_chars("last");
  run_to_end([] { error_stop_at(5, 0, "a colour out of range"); });
  EXPECT_EQ(os.shown_row_text(24).substr(0, 4), "last");
  // Location 0 leaves out the "at pgm-ctr" part; the blank in the 32nd place shows that the
  // message ends there.
  EXPECT_EQ(os.shown_row_text(25).substr(0, 32),
            "Error 5 (a colour out of range) ");  // no location
  EXPECT_EQ(os.shown_scroll_count, 1u);
}

TEST_F(program_test, a_pending_error_is_reported_instead_of_the_code_passed) {
  raise_pending_error(6);
  raise_pending_error(11);  // the first code recorded is kept
  run_to_end([] { error_stop_at(53, 7, "the entry is outside -32768..32767"); });
  EXPECT_EQ(os.shown_row_text(2).substr(0, 20), "Error 6 at pgm-ctr: ");
  // Reporting the error also clears it.
  EXPECT_EQ(pending_error, 0);
}

TEST_F(program_test, check_pending_error_stops_only_when_an_error_is_pending) {
  // Nothing is pending yet, so this must return; it runs outside run_to_end.
  check_pending_error(1000, "unused");
  raise_pending_error(6);
  const program_exit end = run_to_end([] { check_pending_error(1000, "an entry too large"); });
  EXPECT_EQ(end.status, exit_failure);
  EXPECT_EQ(os.shown_row_text(2).substr(0, 46), "Error 6 at pgm-ctr: 1000 (an entry too large) ");
}

TEST_F(program_test, a_normal_end_succeeds_and_leaves_the_screen_as_it_was) {
  clear_screen();
  put_chars("kept");
  const program_exit end = run_to_end(end_program);
  EXPECT_EQ(end.status, exit_success);
  EXPECT_EQ(end.signal_number, 0);
  EXPECT_EQ(os.shown_row_text(1).substr(0, 4), "kept");
  // Four characters written from column 1 leave the cursor in column 5.
  EXPECT_EQ(os.shown_cursor_column, 5);
  EXPECT_TRUE(os.shown_cursor_visible);
  EXPECT_FALSE(os.hooks_installed);
}

TEST_F(program_test, a_break_ends_at_the_next_text_written_without_output) {
  clear_screen();
  os.type("queued");
  pending_break.store(true);
  const program_exit end = run_to_end([] { write_text("never shown"); });
  EXPECT_EQ(end.signal_number, break_signal_number);
  EXPECT_EQ(os.shown_row_text(1), std::string(80, ' '));
  // A break also discards keys typed ahead.
  EXPECT_TRUE(os.keys.empty());
  EXPECT_FALSE(pending_break.load());
}

TEST_F(program_test, a_break_before_the_start_ends_the_program_at_once) {
  pending_break.store(true);
  const program_exit end = run_to_end([] { start_program(); });
  EXPECT_EQ(end.signal_number, break_signal_number);
}

TEST_F(program_test, a_terminating_signal_ends_through_the_end_sequence) {
  put_chars("x");
  const program_exit end = run_to_end([this] { os.hooks.terminate(15); });
  EXPECT_EQ(end.signal_number, 15);
  EXPECT_TRUE(os.shown_cursor_visible);
  EXPECT_FALSE(os.hooks_installed);
}

}  // namespace
