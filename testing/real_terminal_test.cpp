// The real terminal seen through a terminal emulator: the probe program draws scenes and
// echoes keys on a pseudo-terminal, and the emulator's cells, cursor, scrollback and the
// terminal modes left behind are checked.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "testing/pty_session.h"

namespace {

using namespace std::chrono_literals;

void start_probe(pty_session& session, std::vector<std::string> arguments, int rows = 25,
                 int columns = 80,
                 std::vector<std::pair<std::string, std::string>> environment = {}) {
  // The probe's path comes from a macro and must stand first, since the first argument is the file
  // that gets executed.
  arguments.insert(arguments.begin(), TERMINAL_PROBE);
  start_on_pty(session, {arguments, rows, columns, environment});
}

process_end run_scene(pty_session& session, std::vector<std::string> arguments,
                      std::vector<std::pair<std::string, std::string>> environment = {}) {
  start_probe(session, std::move(arguments), 25, 80, std::move(environment));
  // Waiting for the exit also drains the output, so the cells are complete when a test looks at
  // them.
  return wait_for_exit(session);
}

// The first field is false, so a cell left in the terminal's default colour does not compare equal
// even if it would look the same.
pty_colour indexed(int index) { return {false, true, index}; }
// Each cast keeps the low eight bits: 0xAA5500 shifted by 8 is 0xAA55, which leaves 0x55 as the
// green part.
pty_colour rgb(std::uint32_t value) {
  return {false,
          false,
          0,
          static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value)};
}

// The ANSI palette entry each PC colour is sent as.
constexpr int ansi_of_pc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

TEST(real_terminal, sixteen_colours_map_the_pc_palette_to_ansi) {
  pty_session session;
  ASSERT_EQ(run_scene(session, {"colours"}).status, 0);
  // Row 1 holds one X for each PC colour, colour 0 in column 1. The PC numbers have blue in bit 0
  // and red in bit 2, ANSI the other way round, so 1 becomes 4 and 6 becomes 3, while bit 3 stays:
  // 12 becomes 9.
  for (int pc = 0; pc < 16; ++pc) {
    const pty_cell shown = cell_at(session, 1, pc + 1);
    EXPECT_EQ(shown.character, U'X');
    EXPECT_EQ(shown.foreground, indexed(ansi_of_pc[pc])) << "PC colour " << pc;
    EXPECT_EQ(shown.background, indexed(0));
  }
  // Row 2 shows the first eight colours as backgrounds under a constant foreground 7, which is the
  // same number in both palettes.
  for (int pc = 0; pc < 8; ++pc) {
    EXPECT_EQ(cell_at(session, 2, pc + 1).background, indexed(ansi_of_pc[pc])) << "PC " << pc;
    EXPECT_EQ(cell_at(session, 2, pc + 1).foreground, indexed(7));
  }
  // The expected numbers are again ANSI entries: 9 is PC colour 12 and 4 is PC colour 1. The last
  // check makes sure that blinking is not simply on everywhere.
  const pty_cell blinking = cell_at(session, 3, 1);
  EXPECT_TRUE(blinking.blink);
  EXPECT_EQ(blinking.foreground, indexed(9));
  EXPECT_EQ(blinking.background, indexed(4));
  EXPECT_FALSE(cell_at(session, 1, 1).blink);
}

TEST(real_terminal, true_colour_terminals_get_the_exact_vga_colours) {
  // start_on_pty removes COLORTERM and then applies this environment, so the variable is set only
  // here and the test above sees the palette form.
  for (const char* value : {"truecolor", "24bit"}) {
    pty_session session;
    ASSERT_EQ(run_scene(session, {"colours"}, {{"COLORTERM", value}}).status, 0);
    // Columns are written as 1 plus the PC colour number. Brown has a green part of 0x55, so it is
    // not the dark yellow 0xAAAA00 that a regular pattern would give.
    EXPECT_EQ(cell_at(session, 1, 1 + 6).foreground, rgb(0xAA5500)) << value;   // brown
    EXPECT_EQ(cell_at(session, 1, 1 + 7).foreground, rgb(0xAAAAAA)) << value;   // light grey
    EXPECT_EQ(cell_at(session, 1, 1 + 12).foreground, rgb(0xFF5555)) << value;  // light red
    EXPECT_EQ(cell_at(session, 2, 1 + 1).background, rgb(0x0000AA)) << value;   // blue
    EXPECT_EQ(cell_at(session, 1, 1).background, rgb(0x000000)) << value;
  }
}

TEST(real_terminal, bytes_show_as_their_code_page_437_glyphs) {
  pty_session session;
  ASSERT_EQ(run_scene(session, {"glyphs"}).status, 0);
  // The list takes in bytes that a terminal would obey if they were sent raw, such as 0x0A, 0x0D
  // and 0x1B; they must appear as pictures instead. 0x00 and 0xFF both show as blanks.
  const std::vector<std::pair<int, char32_t>> glyphs = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x0A, U'\u25D9'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'},
      {0x41, U'A'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0xB0, U'\u2591'}, {0xC9, U'\u2554'},
      {0xDB, U'\u2588'}, {0xDF, U'\u2580'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U' '},
  };
  for (const auto& [byte, glyph] : glyphs) {
    // The scene fills rows of 80: byte 0xC9 is 201, so 201 / 80 + 1 is row 3 and 201 % 80 + 1 is
    // column 42.
    EXPECT_EQ(cell_at(session, byte / 80 + 1, byte % 80 + 1).character, glyph) << "byte " << byte;
  }
}

// Rows reach the scrollback as the terminal showed them, so only when each was shown.
TEST(real_terminal, scrolled_rows_reach_the_scrollback) {
  for (const char* shown : {"each", "once"}) {
    pty_session session;
    ASSERT_EQ(run_scene(session, {"scroll", shown}).status, 0);
    EXPECT_EQ(row_text(session, 1), "line 7") << shown;
    EXPECT_EQ(row_text(session, 24), "line 30") << shown;
    EXPECT_EQ(row_text(session, 25), "") << shown;
  }
  pty_session session;
  ASSERT_EQ(run_scene(session, {"scroll", "each"}).status, 0);
  ASSERT_EQ(session.scrollback.size(), 25u + 6u);  // the screen found at start, then six lines
  // Taking the last six entries also checks their order, as the scrollback is oldest first.
  const std::vector<std::string> last(session.scrollback.end() - 6, session.scrollback.end());
  EXPECT_EQ(last,
            (std::vector<std::string>{"line 1", "line 2", "line 3", "line 4", "line 5", "line 6"}));
}

TEST(real_terminal, the_screen_found_at_start_goes_to_the_scrollback) {
  pty_session session;
  start_probe(session, {"keys"});
  ASSERT_TRUE(wait_for_text(session, "keys"));
  send_bytes(session, "q");
  ASSERT_EQ(wait_for_exit(session).status, 0);
  // Exactly one entry for each of the 25 rows: blank rows count too, and showing the prompt and
  // quitting must add none.
  EXPECT_EQ(session.scrollback.size(), 25u);
}

TEST(real_terminal, a_narrow_terminal_clips_rows_instead_of_wrapping) {
  pty_session session;
  start_probe(session, {"wide"}, 25, 40);
  ASSERT_EQ(wait_for_exit(session).status, 0);
  // The 40 columns hold the alphabet's 26 letters and 14 more, up to N. Had the row wrapped, its
  // remainder would stand in row 2 in place of "next".
  EXPECT_EQ(row_text(session, 1), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN");
  EXPECT_EQ(row_text(session, 2), "next");
}

TEST(real_terminal, keys_arrive_with_their_pc_codes) {
  // Each write and the key rows it gives; the control keys of the terminal's line discipline
  // (flow control, literal next, discard, the canonical editing keys) arrive as plain keys.
  const std::vector<std::pair<std::string, std::vector<std::string>>> keys = {
      {"a", {" 97 0"}},
      {"\r", {" 13 28"}},
      {"\n", {" 13 28"}},
      {"\x7f", {" 8 14"}},
      {"\b", {" 8 14"}},
      {"\t", {" 9 0"}},
      {"\x1b[D", {" 0 75"}},
      {"\x1b[C", {" 0 77"}},
      {"\x1b[A", {" 0 72"}},
      {"\x1b[B", {" 0 80"}},
      {"\x1bOD", {" 0 75"}},
      {"\x1b[1;5D", {" 0 75"}},
      {"\x1b[H", {" 0 71"}},
      {"\x1b[F", {" 0 79"}},
      {"\x1b[1~", {" 0 71"}},
      {"\x1b[4~", {" 0 79"}},
      {"\x1b[5~", {" 0 73"}},
      {"\x1b[6~", {" 0 81"}},
      {"\x1b[2~", {" 0 82"}},
      {"\x1b[3~", {" 0 83"}},
      {"\x1bOP", {" 0 59"}},
      {"\x1bOS", {" 0 62"}},
      {"\x1b[15~", {" 0 63"}},
      {"\x1b[21~", {" 0 68"}},
      {"\x1b[[A", {" 0 59"}},
      {"\u00e9", {" 130 0"}},
      {"\u2591", {" 176 0"}},
      {"\u20ac+", {" 43 0"}},
      {"\x1b", {" 27 1"}},
      {"\x1b\x1b[D", {" 27 1", " 0 75"}},
      {"\0335", {" 27 1", " 53 0"}},
      {"\x1b[[\r", {" 13 28"}},
      {"\x13", {" 19 0"}},
      {"\x11", {" 17 0"}},
      {"\x16", {" 22 0"}},
      {"\x0f", {" 15 0"}},
      {"\x15", {" 21 0"}},
      {"\x17", {" 23 0"}},
      {"\x12", {" 18 0"}},
      {"\x04", {" 4 0"}},
  };
  pty_session session;
  start_probe(session, {"keys"});
  ASSERT_TRUE(wait_for_text(session, "keys"));
  // Row 1 holds the word "keys", so the first echo lands in row 2.
  int row = 2;
  for (const auto& [bytes, expected] : keys) {
    // The sum is the row the cursor would reach after this entry. Above 25 the screen would scroll
    // and the row numbers would no longer hold, so a new probe takes over.
    if (row + static_cast<int>(expected.size()) > 25) {  // keep the echo on the screen
      send_bytes(session, "q");
      ASSERT_EQ(wait_for_exit(session).status, 0);
      // A session cannot be copied or assigned, so it is destroyed and built again in the same
      // place. The old child has already been reaped, and the new one gets a fresh emulator.
      session.~pty_session();
      new (&session) pty_session;
      start_probe(session, {"keys"});
      ASSERT_TRUE(wait_for_text(session, "keys"));
      row = 2;
    }
    send_bytes(session, bytes);
    for (const std::string& key : expected) {
      // Each key is awaited before the next entry is sent. Otherwise a lone escape could run
      // together with the following bytes and be taken for the start of a sequence.
      EXPECT_TRUE(wait_until(session, [&] { return row_text(session, row) == key; }))
          << testing::PrintToString(bytes) << " should give " << key << " but gave "
          << row_text(session, row);
      ++row;
    }
  }
  send_bytes(session, "q");
  EXPECT_EQ(wait_for_exit(session).status, 0);
}

TEST(real_terminal, while_running_input_is_raw_without_echo_but_keeps_the_interrupt_key) {
  pty_session session;
  start_probe(session, {"keys"});
  // The probe shows the cursor once it waits for a key, which may be a later write than its text.
  ASSERT_TRUE(wait_until(session, [&] {
    return session.cursor_visible && screen_text(session).find("keys") != std::string::npos;
  }));
  // The modes are read while the probe waits for a key; earlier they might still be those found at
  // start.
  const termios running = current_modes(session);
  EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u);
  // With ISIG on, the terminal itself turns Ctrl+C into SIGINT.
  EXPECT_NE(running.c_lflag & ISIG, 0u);
  // With IXON off, Ctrl+S and Ctrl+Q reach the program instead of stopping and restarting output;
  // with ICRNL off, a carriage return is not turned into a line feed.
  EXPECT_EQ(running.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_TRUE(session.cursor_visible);  // the probe shows it while it waits, as a prompt does
  send_bytes(session, "q");
  EXPECT_EQ(wait_for_exit(session).status, 0);
}

// How a program waiting for a key is ended, and what it must leave behind.
struct ending {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*end)(pty_session&);
  process_end expected;
};

TEST(real_terminal, every_end_leaves_the_terminal_as_found) {
  const std::vector<ending> endings = {
      {"normal", [](pty_session& s) { send_bytes(s, "q"); }, {true, 0, 0}},
      {"ctrl+c", [](pty_session& s) { send_bytes(s, "\x03"); }, {true, -1, SIGINT}},
      {"sigterm", [](pty_session& s) { send_signal(s, SIGTERM); }, {true, -1, SIGTERM}},
      {"sighup", [](pty_session& s) { send_signal(s, SIGHUP); }, {true, -1, SIGHUP}},
  };
  for (const ending& each : endings) {
    pty_session session;
    start_probe(session, {"keys"});
    ASSERT_TRUE(wait_for_text(session, "keys"));
    // One echoed key puts known text in row 2 and the cursor at the start of row 3, which the
    // checks after the end rely on.
    send_bytes(session, "a");
    ASSERT_TRUE(wait_for_text(session, " 97 0"));
    each.end(session);
    const process_end end = wait_for_exit(session);
    // For the three signals the status must be -1: the program has to die of the signal itself, so
    // that its parent sees the true cause, and not exit with a code of its own.
    EXPECT_EQ(end.status, each.expected.status) << each.name;
    EXPECT_EQ(end.signal_number, each.expected.signal_number) << each.name;
    EXPECT_TRUE(same_modes(current_modes(session), session.modes_at_start)) << each.name;
    EXPECT_TRUE(session.cursor_visible) << each.name;
    // The sequence resets the colours, turns line wrapping back on and shows the cursor. It is
    // looked for in the raw bytes, as the emulator's cells would not tell whether it was sent.
    EXPECT_NE(session.output.rfind("\x1b[0m\x1b[?7h\x1b[?25h"), std::string::npos) << each.name;
    EXPECT_EQ(row_text(session, 2), " 97 0") << each.name;  // the screen stays as it was left
    EXPECT_EQ(cursor_position(session), std::make_pair(3, 1)) << each.name;
  }
}

TEST(real_terminal, an_error_stop_ends_on_a_fresh_line_with_the_terminal_restored) {
  pty_session session;
  const process_end end = run_scene(session, {"error"});
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(row_text(session, 1), "before");
  // The message starts in row 2 although "before" was left standing in row 1, and the cursor ends
  // below it, where a shell prompt can begin.
  EXPECT_EQ(row_text(session, 2), "Error 61 at pgm-ctr: 7 (the disk is full)");
  EXPECT_EQ(cursor_position(session), std::make_pair(3, 1));
  EXPECT_TRUE(same_modes(current_modes(session), session.modes_at_start));
  EXPECT_TRUE(session.cursor_visible);
}

TEST(real_terminal, a_continued_program_repaints_its_screen) {
  pty_session session;
  start_probe(session, {"keys"});
  ASSERT_TRUE(wait_for_text(session, "keys"));
  // SIGSTOP cannot be caught, so the probe gets no chance to prepare. The bytes shown next wipe
  // the screen behind its back, and only a full repaint after SIGCONT can bring "keys" back.
  send_signal(session, SIGSTOP);
  show_other_output(session, "\x1b[H\x1b[2J$ jobs");
  send_signal(session, SIGCONT);
  EXPECT_TRUE(wait_until(session, [&] {
    return row_text(session, 1) == "keys" && cursor_position(session) == std::make_pair(2, 1);
  }));
  send_bytes(session, "q");
  EXPECT_EQ(wait_for_exit(session).status, 0);
}

// The probe's process group has no parent in its session, so the stop itself is discarded
// by the system: the terminal is given back and taken again at once.
TEST(real_terminal, the_suspend_key_gives_the_terminal_back_and_takes_it_again) {
  pty_session session;
  start_probe(session, {"keys"});
  ASSERT_TRUE(wait_for_text(session, "keys"));
  // The start-up output already holds such sequences; searching from this offset finds only what
  // the suspend key caused.
  const std::size_t before = session.output.size();
  send_bytes(session, "\x1a");
  // Hiding the cursor marks the terminal being taken again. Once that has been seen, the give-back
  // sequence is looked for in the same stretch of output.
  ASSERT_TRUE(wait_until(
      session, [&] { return session.output.find("\x1b[?25l", before) != std::string::npos; }));
  EXPECT_NE(session.output.find("\x1b[0m\x1b[?7h\x1b[?25h", before), std::string::npos);
  EXPECT_EQ(current_modes(session).c_lflag & (ICANON | ECHO), 0u);
  // The echo of z, code 122, proves that keys are still read after the terminal was taken back.
  send_bytes(session, "z");
  EXPECT_TRUE(wait_for_text(session, " 122 0"));
  send_bytes(session, "q");
  EXPECT_EQ(wait_for_exit(session).status, 0);
}

TEST(plain_output, a_pipe_gets_plain_lines_and_ended_input_reads_as_enter) {
  // The probe is asked for four keys but gets two bytes. The lone 0xC3 begins a UTF-8 character
  // that never completes and arrives as plain byte 195; the ended input then gives Enter, 13 28,
  // for the last two keys.
  const piped_run run = run_with_pipes({TERMINAL_PROBE, "keys", "4"}, "a\xc3");
  EXPECT_EQ(run.end.status, 0);
  EXPECT_EQ(run.output, "keys\n 97 0\n 195 0\n 13 28\n 13 28\n");
}

TEST(plain_output, the_cursor_row_is_written_at_the_end_in_its_glyphs) {
  const piped_run run = run_with_pipes({TERMINAL_PROBE, "error"}, "");
  EXPECT_EQ(run.end.status, 1);
  EXPECT_EQ(run.output, "before\nError 61 at pgm-ctr: 7 (the disk is full)\n");
  const piped_run glyphs = run_with_pipes({TERMINAL_PROBE, "glyphs"}, "");
  // Even byte 0x1B must leave as its arrow glyph, so no escape character may occur in the output.
  EXPECT_EQ(glyphs.output.find('\x1b'), std::string::npos);
  // Seven bytes are three glyphs: one for the blank of byte 0, then three each for the UTF-8 forms
  // of bytes 1 and 2.
  EXPECT_EQ(glyphs.output.substr(0, 7),
            std::string(" ").append(utf8_of(U'\u263A')).append(utf8_of(U'\u263B')));
}

}  // namespace
