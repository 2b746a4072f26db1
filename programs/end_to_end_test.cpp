// The two programs as a user meets them: on a pseudo-terminal read back through a terminal
// emulator, and with pipes. Each test runs in a fresh directory of its own, where the
// programs write their test file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "testing/pty_session.h"
#include "testing/test_scratch.h"

namespace {

// The build tree's disk serves other programs too: a wait may have been busy, and its line
// then ends with the note.
const std::string optional_note = R"(( \((idle only [0-9]+ s(: [^)]+)?|not from the disk)\))?)";

using namespace std::chrono_literals;

struct end_to_end : ::testing::Test {
  std::filesystem::path directory;

  end_to_end() {
    std::string pattern = (std::filesystem::current_path() / "end_to_end.XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
    std::filesystem::current_path(directory);
  }
  ~end_to_end() override {
    std::filesystem::current_path(directory.parent_path());
    std::filesystem::remove_all(directory);
  }

  std::uintmax_t test_file_size() const {
    return std::filesystem::file_size(directory / "hddtest.txt");
  }

  static void expect_ended_cleanly(pty_session& session, int status,
                                   std::chrono::milliseconds timeout = 20s) {
    const process_end end = wait_for_exit(session, timeout);
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.status, status);
    EXPECT_TRUE(same_modes(current_modes(session), session.modes_at_start));
    EXPECT_TRUE(session.cursor_visible);
  }
};

pty_colour indexed(int index) { return {false, true, index}; }

std::vector<std::uint8_t> file_bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits until the whole frame has arrived: the text, and the cursor where and as it should be.
bool wait_for_frame(pty_session& session, std::string_view text, std::pair<int, int> cursor,
                    bool cursor_visible, std::chrono::milliseconds timeout = 30s) {
  return wait_until(
      session,
      [&] {
        return screen_text(session).find(text) != std::string::npos &&
               cursor_position(session) == cursor && session.cursor_visible == cursor_visible;
      },
      timeout);
}

pty_launch launch(std::vector<std::string> arguments) {
  pty_launch on_terminal;
  on_terminal.arguments = std::move(arguments);
  return on_terminal;
}

pty_launch launch(const char* program) { return launch(std::vector<std::string>{program}); }

TEST_F(end_to_end, a_run_without_delays_shows_the_whole_dialogue) {
  pty_session session;
  start_on_pty(session, launch(READDELAY));
  ASSERT_TRUE(wait_for_frame(session, "Enter the number of records to read >", {4, 38}, true));
  EXPECT_EQ(row_text(session, 1), "idlewake -- how long a hard disk takes to answer after idle");
  EXPECT_EQ(row_text(session, 2), "Hard Drive Delay Read Test (Accurate to approx. 1/10 sec.)");
  EXPECT_EQ(row_text(session, 3), "All disk caching programs must be disabled!");
  EXPECT_EQ(cell_at(session, 1, 1).background, indexed(1));   // PC red
  EXPECT_EQ(cell_at(session, 2, 59).background, indexed(4));  // PC blue, the trailing blank
  EXPECT_EQ(cell_at(session, 3, 1).foreground, indexed(9));   // PC light red
  EXPECT_EQ(cell_at(session, 3, 60).background, indexed(0));

  send_bytes(session, "10\r");
  ASSERT_TRUE(wait_for_text(session, "Enter maximum delay (minutes) >"));
  send_bytes(session, "0\r");
  expect_ended_cleanly(session, 0);
  EXPECT_EQ(row_text(session, 4), "Reading 10 records. Maximum delay of 0 minutes.");
  EXPECT_EQ(row_text(session, 5), "");
  EXPECT_EQ(cursor_position(session), std::make_pair(6, 1));
  EXPECT_EQ(test_file_size(), 260u);
}

// The one run that waits for real to its end: below the result line, a blank line and the
// reading in bright white (its words depend on how the disk behaved), and the cursor on a
// fresh row after it.
TEST_F(end_to_end, one_real_delay_times_one_pass_after_a_minute) {
  pty_session session;
  start_on_pty(session, launch(WRITEDELAY));
  ASSERT_TRUE(wait_for_text(session, "records to write >"));
  send_bytes(session, "5\r1\r");
  ASSERT_TRUE(wait_for_frame(session, " 1 Minute Delay", {6, 29}, false));
  expect_ended_cleanly(session, 0, 90s);
  EXPECT_TRUE(std::regex_match(
      row_text(session, 6),
      std::regex(R"( 1 Minute Delay {13}[0-9]\.[0-9]{2} Seconds to Write File)" + optional_note)))
      << row_text(session, 6);
  EXPECT_EQ(row_text(session, 7), "");
  EXPECT_NE(row_text(session, 8), "") << screen_text(session);
  EXPECT_EQ(cell_at(session, 8, 1).foreground, indexed(15));
  int last_reading_row = 8;
  while (!row_text(session, last_reading_row + 1).empty()) ++last_reading_row;
  EXPECT_EQ(cursor_position(session), std::make_pair(last_reading_row + 1, 1));
  EXPECT_EQ(test_file_size(), 130u);
}

TEST_F(end_to_end, an_entry_that_does_not_fit_stops_with_its_message_and_status) {
  pty_session session;
  start_on_pty(session, launch(READDELAY));
  ASSERT_TRUE(wait_for_text(session, "records to read >"));
  send_bytes(session, "40000\r");
  expect_ended_cleanly(session, 1);
  EXPECT_EQ(row_text(session, 4), "Enter the number of records to read >40000");
  EXPECT_EQ(row_text(session, 5),
            "Error 6 at pgm-ctr: 210 (the record count is outside -32768..32767)");
  EXPECT_FALSE(std::filesystem::exists(directory / "hddtest.txt"));
}

// Ctrl+S and Ctrl+Q are keys, not the terminal's flow control: they show as their symbols.
TEST_F(end_to_end, control_keys_reach_the_entry_and_esc_before_a_digit_keeps_it) {
  pty_session session;
  start_on_pty(session, launch(READDELAY));
  ASSERT_TRUE(wait_for_frame(session, "records to read >", {4, 38}, true));
  send_bytes(session, "77\x13\x11");
  ASSERT_TRUE(wait_for_text(session, "read >77\u203c\u25c4"));
  send_bytes(session, "\0335");  // one write: Esc erases, the digit stays
  ASSERT_TRUE(wait_for_frame(session, "read >5\n", {4, 39}, true));
  send_bytes(session, "\r0\r");
  expect_ended_cleanly(session, 0);
  EXPECT_EQ(test_file_size(), 130u);
}

TEST_F(end_to_end, ctrl_c_at_a_prompt_ends_as_an_interrupted_program) {
  pty_session session;
  start_on_pty(session, launch(READDELAY));
  ASSERT_TRUE(wait_for_text(session, "records to read >"));
  send_bytes(session, "12");
  ASSERT_TRUE(wait_for_text(session, "read >12"));
  send_bytes(session, "\x03");
  const process_end end = wait_for_exit(session);
  EXPECT_EQ(end.signal_number, SIGINT);
  EXPECT_TRUE(same_modes(current_modes(session), session.modes_at_start));
  EXPECT_TRUE(session.cursor_visible);
  EXPECT_EQ(row_text(session, 4), "Enter the number of records to read >12");
}

TEST_F(end_to_end, piped_entries_give_a_plain_log) {
  const piped_run run = run_with_pipes({READDELAY}, "3\n0\n");
  EXPECT_EQ(run.end.status, 0);
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
  EXPECT_NE(run.output.find("idlewake -- how long a hard disk takes to answer after idle\n"),
            std::string::npos);
  EXPECT_NE(run.output.find("Reading 3 records. Maximum delay of 0 minutes.\n"), std::string::npos);
  EXPECT_EQ(test_file_size(), 78u);
}

pty_launch with_output_to_a_pipe(pty_launch on_terminal) {
  on_terminal.output_to_pipe = true;
  return on_terminal;
}

bool wait_for_logged_text(pty_session& session, std::string_view text,
                          std::chrono::milliseconds timeout = 30s) {
  return wait_until(
      session, [&] { return session.piped_output.find(text) != std::string::npos; }, timeout);
}

const std::string banner_log =
    "idlewake -- how long a hard disk takes to answer after idle\n"
    "Hard Drive Delay Read Test (Accurate to approx. 1/10 sec.)\n"
    "All disk caching programs must be disabled!\n";

// `readdelay > run.log` typed at a shell: the log gets the dialogue, the terminal still shows
// each prompt before the typing and every key while it is typed.
TEST_F(end_to_end, typing_at_a_terminal_whose_output_is_a_log_shows_prompt_and_echo_there) {
  pty_session session;
  start_on_pty(session, with_output_to_a_pipe(launch(READDELAY)));
  ASSERT_TRUE(wait_for_text(session, "Enter the number of records to read >"));
  send_bytes(session, "13\1772");  // 1, 3, Backspace, 2
  ASSERT_TRUE(wait_for_text(session, "Enter the number of records to read >12\n"));
  EXPECT_EQ(session.piped_output, banner_log);  // the log takes the line once it is entered
  send_bytes(session, "\r");
  ASSERT_TRUE(wait_for_text(session, "Enter maximum delay (minutes) >"));
  send_bytes(session, "0\r");
  expect_ended_cleanly(session, 0);
  EXPECT_EQ(row_text(session, 1), "Enter the number of records to read >12");
  EXPECT_EQ(row_text(session, 2), "Enter maximum delay (minutes) >0");
  EXPECT_EQ(cursor_position(session), std::make_pair(3, 1));
  EXPECT_EQ(session.piped_output, banner_log +
                                      "Enter the number of records to read >12\n"
                                      "Enter maximum delay (minutes) >0\n"
                                      "Reading 12 records. Maximum delay of 0 minutes.\n\n");
}

// `tail -f run.log` shows which delay is running: its text is in the log while it waits.
TEST_F(end_to_end, the_log_shows_the_running_delay_and_one_line_per_result) {
  pty_session session;
  start_on_pty(session, with_output_to_a_pipe(launch({READDELAY, "--step", "2"})));
  ASSERT_TRUE(wait_for_text(session, "records to read >"));
  send_bytes(session, "3\r1\r");
  ASSERT_TRUE(wait_for_logged_text(session, "\n 2 Second Delay"));
  EXPECT_TRUE(session.piped_output.ends_with("\n\n 2 Second Delay")) << session.piped_output;
  ASSERT_TRUE(wait_for_logged_text(session, "\n 4 Second Delay"));
  send_signal(session, SIGTERM);
  EXPECT_EQ(wait_for_exit(session).signal_number, SIGTERM);
  EXPECT_TRUE(std::regex_search(
      session.piped_output,
      std::regex("\n 2 Second Delay {13}[0-9]\\.[0-9]{2} Seconds to Read File[^\n]*\n"
                 " 4 Second Delay( {13}[0-9]\\.[0-9]{2} Seconds to Read File[^\n]*)?\n$")))
      << session.piped_output;
}

bool shows_rows(const pty_session& session, const std::vector<std::string>& rows) {
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (row_text(session, static_cast<int>(row) + 1) != rows[row]) return false;
  }
  return true;
}

const std::vector<std::string> banner_rows = {
    "idlewake -- how long a hard disk takes to answer after idle",
    "Hard Drive Delay Read Test (Accurate to approx. 1/10 sec.)",
    "All disk caching programs must be disabled!"};

// A resize at a prompt is repainted without a key: every row of the terminal, the stale ones
// too; a terminal shorter than the screen shows the rows that hold the cursor.
TEST_F(end_to_end, a_resize_at_a_prompt_repaints_every_row_at_once) {
  pty_session session;
  start_on_pty(session, launch(READDELAY));
  ASSERT_TRUE(wait_for_frame(session, "records to read >", {4, 38}, true));
  send_bytes(session, "12");
  ASSERT_TRUE(wait_for_text(session, "read >12"));
  show_other_output(session, "\x1b[2;5Hstale\x1b[25;70Hstale");  // the terminal's own reflow
  resize_terminal(session, 30, 90);
  show_other_output(session, "\x1b[28;1Hstale row\x1b[3;85Hstale");
  std::vector<std::string> expected = banner_rows;
  expected.push_back("Enter the number of records to read >12");
  expected.resize(30, "");
  EXPECT_TRUE(wait_until(session, [&] { return shows_rows(session, expected); }))
      << screen_text(session);
  EXPECT_EQ(cursor_position(session), std::make_pair(4, 40));
  resize_terminal(session, 3, 80);
  EXPECT_TRUE(wait_until(session, [&] {
    return shows_rows(session, {banner_rows[1], banner_rows[2], expected[3]});
  })) << screen_text(session);
  EXPECT_EQ(cursor_position(session), std::make_pair(3, 40));
  send_bytes(session, "\r0\r");
  expect_ended_cleanly(session, 0);
}

// During a wait the repaint comes at once, not after it: the line of the delay is unfinished
// when the screen is back, and the wait then runs out as it would have.
TEST_F(end_to_end, a_resize_during_a_wait_repaints_at_once_and_the_wait_goes_on) {
  pty_session session;
  start_on_pty(session, launch({READDELAY, "--step", "3"}));
  ASSERT_TRUE(wait_for_text(session, "records to read >"));
  send_bytes(session, "3\r1\r");
  ASSERT_TRUE(wait_for_frame(session, " 3 Second Delay", {6, 29}, false));
  show_other_output(session, "\x1b[H\x1b[2J");
  resize_terminal(session, 26, 80);
  ASSERT_TRUE(wait_until(session, [&] { return row_text(session, 1) == banner_rows[0]; }));
  EXPECT_EQ(row_text(session, 6), " 3 Second Delay");
  EXPECT_EQ(row_text(session, 4), "Reading 3 records. Maximum delay of 1 minutes.");
  EXPECT_TRUE(wait_for_text(session, " Seconds to Read File"));
  send_signal(session, SIGTERM);
  EXPECT_EQ(wait_for_exit(session).signal_number, SIGTERM);
  EXPECT_TRUE(same_modes(current_modes(session), session.modes_at_start));
}

// The screen keeps the rows the dialogue needs; a split pane of one or three rows shows the
// part that holds the cursor, and the run measures as on a full screen.
TEST_F(end_to_end, a_terminal_smaller_than_the_dialogue_still_runs_it) {
  for (const int rows : {1, 3}) {
    pty_session session;
    pty_launch on_terminal = launch(READDELAY);
    on_terminal.rows = rows;
    start_on_pty(session, on_terminal);
    ASSERT_TRUE(wait_for_frame(session, "Enter the number of records to read >", {rows, 38}, true))
        << rows << ": " << screen_text(session);
    send_bytes(session, "10\r0\r");
    expect_ended_cleanly(session, 0);
    EXPECT_EQ(screen_text(session).find("Error"), std::string::npos) << screen_text(session);
    EXPECT_EQ(test_file_size(), 260u);
  }
}

TEST_F(end_to_end, the_command_line_of_a_unix_tool) {
  struct row_case {
    const char* argument;
    int status;
    const char* shown;
  };
  for (const row_case& c :
       {row_case{"--help", 0, "Usage: writedelay"}, row_case{"-V", 0, "writedelay (idlewake) "},
        row_case{"-x", 2, ""}, row_case{"--", 0, "idlewake -- "}}) {
    const piped_run run = run_with_pipes({WRITEDELAY, c.argument}, "0\n0\n");
    EXPECT_EQ(run.end.status, c.status) << c.argument;
    EXPECT_EQ(run.output.rfind(c.shown, 0), 0u) << c.argument << ": " << run.output;
  }
}

TEST_F(end_to_end, a_wrong_command_line_says_what_is_wrong_and_points_to_help) {
  struct row_case {
    const char* arguments;
    std::string message;
  };
  const std::string wanted =
      "a whole number of seconds from 1 to 3600, or one with a unit: 30s, 2m, 1h";
  for (const row_case& c :
       {row_case{"--step abc", "invalid step 'abc': not " + wanted},
        row_case{"--step 0", "invalid step '0': not " + wanted},
        row_case{"--step=3601", "invalid step '3601': not " + wanted},
        row_case{"--step", "option '--step' needs a value: " + wanted},
        row_case{"--bogus", "unknown option '--bogus'"},
        row_case{"--st=$(printf '\\033')", "invalid step '\\033': not " + wanted},
        row_case{"-n 1e3",
                 "invalid record count '1e3' for --records: not a whole number "
                 "from -32768 to 32767"},
        row_case{"-d 90s",
                 "invalid maximum delay '90s' for --max-delay: not a whole number of minutes"},
        row_case{"-- 10", "cannot use directory '10': No such file or directory"},
        row_case{"/dev/null", "cannot use directory '/dev/null': Not a directory"},
        row_case{". 10", "unexpected argument '10'"},
        row_case{"-d 2 --step 3600",
                 "nothing to measure: the step of 3600 s is longer than the "
                 "maximum delay of 2 minutes"},
        row_case{"--step=61 -d 1",
                 "nothing to measure: the step of 61 s is longer than the "
                 "maximum delay of 1 minute"}}) {
    // Through a shell, to read what the program writes to standard error.
    const piped_run run =
        run_with_pipes({"/bin/sh", "-c", std::string(READDELAY) + " " + c.arguments + " 2>&1"}, "");
    EXPECT_EQ(run.end.status, 2) << c.arguments;
    EXPECT_EQ(run.output, "readdelay: " + c.message + "\nTry 'readdelay --help'.\n") << c.arguments;
  }
  EXPECT_FALSE(std::filesystem::exists(directory / "hddtest.txt"));
}

TEST_F(end_to_end, a_step_of_one_second_runs_a_line_a_second_until_ctrl_c) {
  pty_session session;
  pty_launch on_terminal = launch(READDELAY);
  on_terminal.arguments.insert(on_terminal.arguments.end(), {"--step", "1"});
  start_on_pty(session, on_terminal);
  ASSERT_TRUE(wait_for_text(session, "records to read >"));
  send_bytes(session, "3\r1\r");
  // The third delay is waiting once the first two lines are done.
  ASSERT_TRUE(wait_for_frame(session, " 3 Second Delay", {8, 29}, false));
  for (int second : {1, 2}) {
    const std::string line = row_text(session, 5 + second);
    EXPECT_TRUE(std::regex_match(
        line,
        std::regex(' ' + std::to_string(second) +
                   R"( Second Delay {13}[0-9]\.[0-9]{2} Seconds to Read File)" + optional_note)))
        << line;
  }
  send_bytes(session, "\x03");
  const process_end end = wait_for_exit(session);
  EXPECT_EQ(end.signal_number, SIGINT);
  EXPECT_TRUE(same_modes(current_modes(session), session.modes_at_start));
  EXPECT_EQ(row_text(session, 8), " 3 Second Delay");  // that wait ran out, its time unshown
}

// A program started by a shell command line, with "$0" the program.
std::vector<std::string> through_shell(const char* shell, const std::string& command,
                                       const char* program) {
  return {shell, "-c", command, program};
}

TEST_F(end_to_end, a_hangup_ignored_by_the_caller_stays_ignored) {
  pty_session session;
  start_on_pty(session, launch(through_shell("/bin/sh", "trap '' HUP; exec \"$0\"", READDELAY)));
  ASSERT_TRUE(wait_for_text(session, "records to read >"));
  send_signal(session, SIGHUP);
  send_bytes(session, "0\r0\r");
  expect_ended_cleanly(session, 0);
}

TEST_F(end_to_end, a_closed_output_pipe_ends_by_sigpipe_with_the_terminal_restored) {
  pty_session session;
  start_on_pty(session, launch(through_shell("/bin/bash",
                                             "\"$0\" | head -n 3; echo \"status ${PIPESTATUS[0]}\"",
                                             READDELAY)));
  ASSERT_TRUE(wait_for_text(session, "All disk caching programs must be disabled!"));
  send_bytes(session, "5\r0\r");
  expect_ended_cleanly(session, 0);
  EXPECT_NE(screen_text(session).find("status 141"), std::string::npos) << screen_text(session);
}

// Each whole line of the text that starts an object, parsed on its own; a line that is not valid
// JSON fails the test. A line still being written (a long one arrives in pieces) is left out.
std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("{")) objects.push_back(nlohmann::json::parse(line));
  }
  return objects;
}

// A scripted run: no input at all, aimed at another directory, read by a program. A step of
// one second gives two delays within seconds; the interrupt then ends the run once the wait
// under way runs out, and the end object names the signal. A completed run's reading and end
// object are checked on the in-memory platform (json_lines_test).
TEST_F(end_to_end, a_scripted_run_on_a_directory_gives_json_lines) {
  const std::filesystem::path target = directory / "target dir";
  std::filesystem::create_directory(target);
  pty_launch scripted = launch(through_shell(
      "/bin/sh", "exec \"$0\" -n 10 -d 1 --step 1 --json \"$1\" </dev/null", READDELAY));
  scripted.arguments.push_back(target.string());
  scripted.output_to_pipe = true;
  pty_session session;
  start_on_pty(session, scripted);
  ASSERT_TRUE(wait_until(session, [&] {
    const std::vector<nlohmann::json> objects = json_lines(session.piped_output);
    return objects.size() >= 4 && objects[3].at("type") == "delay";
  })) << session.piped_output;
  send_signal(session, SIGINT);
  EXPECT_EQ(wait_for_exit(session).signal_number, SIGINT);
  EXPECT_EQ(session.piped_output.find('\x1b'), std::string::npos);
  const std::vector<nlohmann::json> objects = json_lines(session.piped_output);
  ASSERT_GE(objects.size(), 5u) << session.piped_output;
  EXPECT_EQ(objects[0].at("type"), "run");
  EXPECT_EQ(objects[0].at("directory"), std::filesystem::canonical(target).string());
  EXPECT_EQ(objects[0].at("records"), 10);
  EXPECT_EQ(objects[0].at("max_delay_minutes"), 1);
  EXPECT_EQ(objects[0].at("step_seconds"), 1);
  EXPECT_EQ(objects[1].at("type"), "baseline");
  // The delays up to the signal: one more may have ended before it came.
  for (std::size_t index = 2; index + 1 < objects.size(); ++index) {
    const nlohmann::json& delay = objects[index];
    const int seconds = static_cast<int>(index) - 1;
    EXPECT_EQ(delay.at("type"), "delay");
    EXPECT_EQ(delay.at("delay_seconds"), seconds);
    EXPECT_EQ(delay.at("label"), std::to_string(seconds) + " Second Delay");
    const double ticks_time = delay.at("ticks").get<int>() * seconds_per_tick;
    EXPECT_NEAR(delay.at("pass_seconds").get<double>(), ticks_time, seconds_per_tick) << delay;
  }
  // Every object carries the run's id, a random UUID from the kernel; the run names the host.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string run_id = objects[0].at("run_id");
  EXPECT_TRUE(std::regex_match(run_id, uuid)) << run_id;
  for (const nlohmann::json& object : objects) EXPECT_EQ(object.at("run_id"), run_id);
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(objects[0].at("hostname"), host);
  nlohmann::json end = objects.back();
  EXPECT_GT(end.at("duration_seconds").get<double>(), 2.0);
  EXPECT_GT(end.at("end_time").get<std::string>(), objects[0].at("start_time").get<std::string>());
  for (const char* key : {"run_id", "end_time", "duration_seconds"}) end.erase(key);
  EXPECT_EQ(end, nlohmann::json::parse(R"({"type":"end","end":"interrupted",
                        "signal":"SIGINT","exit_status":130})"));
  EXPECT_EQ(std::filesystem::file_size(target / "hddtest.txt"), 260u);
  EXPECT_FALSE(std::filesystem::exists(directory / "hddtest.txt"));
}

// Standard output a terminal: no frame is drawn on it, only the objects; the entry asked for is
// typed and shown there as when the output is a log.
TEST_F(end_to_end, json_lines_on_a_terminal_replace_the_screen) {
  pty_session session;
  start_on_pty(session, launch({READDELAY, "-n", "0", "--json"}));
  ASSERT_TRUE(wait_for_text(session, "Enter maximum delay (minutes) >"));
  send_bytes(session, "0\r");
  expect_ended_cleanly(session, 0);
  EXPECT_EQ(session.output.find("\x1b[?25l"), std::string::npos) << session.output;
  EXPECT_EQ(session.output.find("idlewake --"), std::string::npos) << session.output;
  EXPECT_NE(screen_text(session).find("Enter maximum delay (minutes) >0"), std::string::npos);
  const std::vector<nlohmann::json> objects = json_lines(session.output);
  ASSERT_EQ(objects.size(), 2u) << session.output;
  EXPECT_EQ(objects[0].at("records"), 0);
  EXPECT_EQ(objects[1].at("end"), "completed");
}

// An input that ends before an entry stops the run before the test file, with status 2 and a
// line naming the entry, in the log and on standard error; an empty line is still 0.
TEST_F(end_to_end, an_input_that_ends_before_an_entry_stops_before_the_test_file) {
  const std::string no_count =
      "The input ended before the record count: give it with -n N (--records=N).\n";
  const std::string no_delay =
      "The input ended before the maximum delay: give it with -d D (--max-delay=D).\n";
  struct row_case {
    const char* name;
    std::string command;  // "$0" is the program, "$1" the file of its standard error
    std::string input;
    int status;
    std::string line;  // in the log and on standard error; none for a run that completes
  };
  const row_case cases[] = {
      {"closed input", "exec timeout 20 \"$0\" <&-", "", 2, no_count},
      {"the count alone, --find", "exec timeout 20 \"$0\" --find", "5\n", 2, no_delay},
      {"-n alone, no input", "exec timeout 20 \"$0\" -n 5 </dev/null", "", 2, no_delay},
      {"two empty lines", "exec timeout 20 \"$0\"", "\n\n", 0, ""},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(directory / "hddtest.txt");
    const std::filesystem::path errors = directory / "errors";
    const piped_run run = run_with_pipes(
        {"/bin/sh", "-c", "exec 2>\"$1\"; " + c.command, READDELAY, errors.string()}, c.input);
    EXPECT_EQ(run.end.status, c.status);
    const std::vector<std::uint8_t> said = file_bytes_of(errors);
    EXPECT_EQ(std::string(said.begin(), said.end()), c.line);
    if (c.line.empty()) {
      EXPECT_NE(run.output.find("Reading 0 records. Maximum delay of 0 minutes.\n"),
                std::string::npos);
      continue;
    }
    EXPECT_TRUE(run.output.ends_with(c.line)) << run.output;
    EXPECT_FALSE(std::filesystem::exists(directory / "hddtest.txt"));
  }
}

// With --output the screen runs as without it, its first result on row 6, while the file keeps
// the objects; a relative FILE names one from where the program started, not in DIRECTORY.
TEST_F(end_to_end, the_records_go_to_a_file_while_the_screen_shows_the_run) {
  std::filesystem::create_directory(directory / "target");
  pty_session session;
  start_on_pty(session, launch({READDELAY, "-n", "10", "-d", "1", "--step", "1", "-o", "Run.jsonl",
                                "target"}));
  ASSERT_TRUE(wait_until(
      session,
      [&] { return row_text(session, 7).find("Seconds to Read File") != std::string::npos; }, 20s))
      << screen_text(session);
  send_signal(session, SIGINT);
  EXPECT_EQ(wait_for_exit(session).signal_number, SIGINT);
  EXPECT_TRUE(same_modes(current_modes(session), session.modes_at_start));
  EXPECT_EQ(row_text(session, 5), "");
  EXPECT_TRUE(std::regex_match(row_text(session, 6),
                               std::regex(" 1 Second Delay +[0-9.]+ Seconds to Read File.*")))
      << screen_text(session);
  EXPECT_EQ(session.output.find("\"type\""), std::string::npos);  // none on the screen
  std::ifstream file(directory / "Run.jsonl");
  const std::string records{std::istreambuf_iterator<char>(file), {}};
  const std::vector<nlohmann::json> objects = json_lines(records);
  ASSERT_GE(objects.size(), 5u) << records;
  EXPECT_EQ(objects[0].at("type"), "run");
  EXPECT_EQ(objects[2].at("label"), "1 Second Delay");
  EXPECT_EQ(objects[3].at("label"), "2 Second Delay");
  EXPECT_EQ(objects.back().at("signal"), "SIGINT");
  EXPECT_TRUE(std::filesystem::exists(directory / "target" / "hddtest.txt"));
  EXPECT_FALSE(std::filesystem::exists(directory / "target" / "Run.jsonl"));
}

// A FILE that standard output or standard error already goes to would mix the log with the
// records: refused in words, whether the shell emptied it (>) or appends to it (>>).
TEST_F(end_to_end, a_records_file_that_is_a_standard_stream_is_refused) {
  struct row_case {
    const char* command;
    bool error_stream;  // standard error goes to same.txt, else standard output does
    std::string kept;   // what same.txt holds after the refusal
  };
  for (const row_case& c : {
           row_case{"exec \"$0\" -n 1 -d 0 -o same.txt > same.txt 2>said.txt", false, ""},
           row_case{"echo before > same.txt; exec \"$0\" -n 1 -d 0 -o same.txt >> same.txt "
                    "2>said.txt",
                    false, "before\n"},
           row_case{"exec \"$0\" -n 1 -d 0 -o ./same.txt 2>same.txt >said.txt", true, ""},
       }) {
    std::filesystem::remove("same.txt");
    const piped_run run = run_with_pipes(through_shell("/bin/sh", c.command, READDELAY), "");
    EXPECT_EQ(run.end.status, 1) << c.command;
    const std::vector<std::uint8_t> said = file_bytes_of(c.error_stream ? "same.txt" : "said.txt");
    const std::string expected =
        c.error_stream
            ? "readdelay: cannot write './same.txt': it is the file standard error goes to\n"
            : "readdelay: cannot write 'same.txt': it is the file standard output goes to\n";
    EXPECT_EQ(std::string(said.begin(), said.end()), expected) << c.command;
    if (!c.error_stream) {
      const std::vector<std::uint8_t> kept = file_bytes_of("same.txt");
      EXPECT_EQ(std::string(kept.begin(), kept.end()), c.kept) << c.command;
    }
  }
  EXPECT_FALSE(std::filesystem::exists("hddtest.txt"));
}

// A FILE that is not the user's own regular file is refused before anything is written; one
// that fills ends the run with whole lines in it and the failure named once the screen is back.
TEST_F(end_to_end, a_records_file_refused_or_full_ends_the_run_saying_why) {
  std::ofstream("victim") << "keep me";
  std::filesystem::create_symlink("victim", "link.jsonl");
  struct refusal_case {
    const char* file;
    const char* message;
  };
  for (const refusal_case& c :
       {refusal_case{"link.jsonl", "cannot write 'link.jsonl': it is a symbolic link"},
        refusal_case{"/dev/full", "cannot write '/dev/full': it is a device"},
        refusal_case{"no/dir/run.jsonl",
                     "cannot write 'no/dir/run.jsonl': No such file or directory"},
        refusal_case{"hddtest.txt",
                     "cannot write 'hddtest.txt': it is the run's test file "
                     "hddtest.txt"}}) {
    std::vector<std::string> arguments =
        through_shell("/bin/sh", "exec \"$0\" -n 1 -d 0 -o \"$1\" 2>&1", READDELAY);
    arguments.push_back(c.file);
    const piped_run run = run_with_pipes(arguments, "");
    EXPECT_EQ(run.end.status, 1) << c.file;
    EXPECT_EQ(run.output, std::string("readdelay: ") + c.message + "\n") << c.file;
  }
  EXPECT_EQ(file_bytes_of("victim"),
            std::vector<std::uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_FALSE(std::filesystem::exists("hddtest.txt"));

  // 1024 bytes hold the run and the baseline objects, not the first delay's besides.
  pty_session session;
  start_on_pty(session, launch(through_shell("/bin/bash",
                                             "ulimit -f 1; \"$0\" -n 10 -d 1 --step 1 -o run.jsonl",
                                             READDELAY)));
  expect_ended_cleanly(session, 1);
  EXPECT_NE(screen_text(session).find("readdelay: write error on 'run.jsonl': File too large"),
            std::string::npos)
      << screen_text(session);
  std::ifstream file("run.jsonl");
  const std::string records{std::istreambuf_iterator<char>(file), {}};
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), '\n');
  const std::vector<nlohmann::json> objects = json_lines(records);
  ASSERT_EQ(objects.size(), 2u) << records;
  EXPECT_EQ(objects[1].at("type"), "baseline");
}

// The shell code blocks of the README's section that starts with `heading`, in order.
std::vector<std::string> shell_blocks_of_section(const std::string& heading) {
  std::ifstream file(README);
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  const std::size_t start = text.find("\n" + heading + "\n");
  const std::string section = text.substr(start, text.find("\n## ", start + 1) - start);
  std::vector<std::string> blocks;
  const std::regex block("```sh\n([^`]*)```");
  for (auto each = std::sregex_iterator(section.begin(), section.end(), block);
       each != std::sregex_iterator(); ++each) {
    blocks.push_back((*each)[1]);
  }
  return blocks;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A line's tab-separated fields, empty ones kept.
std::vector<std::string> tab_fields(const std::string& line) {
  std::vector<std::string> fields{""};
  for (const char c : line) {
    if (c == '\t') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The lines of `output` after the line `marker`, up to the next line that ends in ':'.
std::vector<std::string> lines_after(const std::string& output, const std::string& marker) {
  std::istringstream lines(output);
  std::vector<std::string> found;
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (inside && !line.empty() && line.back() == ':') break;
    if (inside) found.push_back(line);
    inside = inside || line == marker;
  }
  return found;
}

// The processes of `program` whose current directory lies inside `directory`: those a test
// started there.
std::vector<pid_t> runs_inside(const std::filesystem::path& directory, const char* program) {
  std::vector<pid_t> found;
  const std::filesystem::path executable = std::filesystem::canonical(program);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", gone);
    const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", gone).string();
    if (!gone && exe == executable && cwd.starts_with(directory.string() + "/")) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// The README's fleet commands as written, on two tmpfs directories, each run cut to one wait
// of a minute (-d 1) but the one over ssh, which is left running: the loop, xargs and the
// nohup of a run over ssh all at once, one of xargs' runs stopped at once by a symbolic link in
// place of its test file; then the runs not finished listed, the streams brought home, merged
// and summed up, one line per run in the order of host and directory, each with its state.
// Once the run left running is ended by SIGTERM, the summary says so. Here ssh is a shell
// function that runs its command in a directory named after the host; systemd-run needs a
// system that runs systemd, and is left out.
TEST_F(end_to_end, the_readmes_fleet_commands_measure_disks_at_once_and_sum_them_up) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting tmpfs needs root";
  const std::vector<std::string> blocks = shell_blocks_of_section("## A fleet of disks");
  // loop, xargs, nohup, systemd-run, the runs not finished, home, merge, summary
  ASSERT_EQ(blocks.size(), 8u);
  const std::filesystem::path disks[] = {directory / "disk_a", directory / "disk_b"};
  for (const std::filesystem::path& disk : disks) {
    std::filesystem::create_directory(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m"), 0);
  }
  // Each of the three starts measures directories of its own, on the same two tmpfs.
  auto started = [&](std::string command, const char* name) {
    for (const char* disk : {"disk1", "disk2"}) {
      const std::filesystem::path place = disks[disk[4] - '1'] / (name + std::string(disk));
      std::filesystem::create_directory(place);
      command = replaced(command, std::string("/mnt/") + disk, place.string());
    }
    return command;
  };
  for (const char* host : {"host1", "host2", "host3"}) std::filesystem::create_directory(host);
  const auto all_hosts = [](const std::string& block) {
    return replaced(block, "host1 host2", "host1 host2 host3");
  };
  const std::string home_merge_and_summary =
      all_hosts(blocks[5]) + blocks[6] + "echo summary:\n" + blocks[7];
  const std::string shell =
      "PATH=\"$(dirname \"$0\"):$PATH\"\n"
      "ssh() { host=$1; shift; (cd \"$host\" && HOME=$PWD sh -c \"$*\"); }\n";
  const std::string script =
      shell + "(HOME=$PWD/host2; " + started(replaced(blocks[0], "-d 20", "-d 1"), "loop_") +
      ") &\n" + "(HOME=$PWD/host3; " + started(replaced(blocks[1], "-d 20", "-d 1"), "xargs_") +
      ") &\n" + started(blocks[2], "nohup_") +
      "wait\n"
      "tries=150; until grep -q '\"type\":\"baseline\"' host1/idle/*.jsonl 2>/dev/null ||\n"
      "  [ $((tries -= 1)) = 0 ]; do sleep 1; done\n"
      "echo unfinished:\n" +
      all_hosts(blocks[4]) + home_merge_and_summary;
  std::filesystem::create_symlink("/nonexistent", disks[1] / "xargs_disk2" / "hddtest.txt");
  const piped_run run = run_with_pipes(through_shell("/bin/sh", script, READDELAY), "");
  // The run left running, ended as a user would end it; its end object then comes home.
  const std::vector<pid_t> running = runs_inside(directory, READDELAY);
  for (const pid_t pid : running) ::kill(pid, SIGTERM);
  const piped_run after_end = run_with_pipes(
      through_shell("/bin/sh",
                    "tries=60; until grep -q '\"type\":\"end\"' host1/idle/*.jsonl ||\n"
                    "  [ $((tries -= 1)) = 0 ]; do sleep 1; done\n" +
                        shell + home_merge_and_summary,
                    READDELAY),
      "");
  for (const std::filesystem::path& disk : disks) ::umount2(disk.c_str(), MNT_DETACH);
  EXPECT_EQ(run.end.status, 0) << run.output;
  EXPECT_EQ(running.size(), 1u);

  // Only the run over ssh has not finished: the file it writes in host1's home.
  const std::vector<std::string> unfinished = lines_after(run.output, "unfinished:");
  ASSERT_EQ(unfinished.size(), 1u) << run.output;
  EXPECT_TRUE(
      std::regex_match(unfinished[0], std::regex(R"(idle/.+-mnt-disk1-[0-9]{8}T[0-9]{6}Z\.jsonl)")))
      << unfinished[0];

  // One line per run, each of this host, in the order of the directories, each with its state:
  // every run on a tmpfs that ended reads no slowdown up to its longest delay.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  struct row_case {
    std::filesystem::path directory;
    const char* state;
    const char* kind;
    const char* bounds;  // lower and upper seconds
  };
  const auto expect_rows = [&](const std::string& output, const char* ssh_state) {
    const row_case rows[] = {
        {disks[0] / "loop_disk1", "completed", "no_slowdown", "60 60"},
        {disks[0] / "nohup_disk1", ssh_state, "", " "},
        {disks[0] / "xargs_disk1", "completed", "no_slowdown", "60 60"},
        {disks[1] / "loop_disk2", "completed", "no_slowdown", "60 60"},
        {disks[1] / "xargs_disk2", "stopped: hddtest.txt is a symbolic link", "", " "},
    };
    const std::vector<std::string> lines = lines_after(output, "summary:");
    ASSERT_EQ(lines.size(), std::size(rows)) << output;
    for (std::size_t index = 0; index < lines.size(); ++index) {
      const std::vector<std::string> fields = tab_fields(lines[index]);
      ASSERT_EQ(fields.size(), 9u) << lines[index];
      EXPECT_EQ(fields[0], host) << lines[index];
      EXPECT_EQ(fields[1], rows[index].directory.string()) << lines[index];
      EXPECT_TRUE(std::regex_match(fields[2], std::regex(R"(\d{4}-\d\d-\d\dT[0-9:.]{12}Z)")))
          << lines[index];
      EXPECT_EQ(fields[3], "") << lines[index];  // no disk behind a tmpfs
      EXPECT_EQ(fields[4], rows[index].state) << lines[index];
      EXPECT_EQ(fields[5], rows[index].kind) << lines[index];
      EXPECT_EQ(fields[6] + " " + fields[7], rows[index].bounds) << lines[index];
      EXPECT_EQ(fields[8], "") << lines[index];  // nothing slowed
    }
  };
  expect_rows(run.output, "running or lost");
  expect_rows(after_end.output, "interrupted: SIGTERM");

  // The merged stream: every object of the five runs, each with its run's host. Three read
  // through to their end (run, baseline, a delay, the reading, the end), one stopped at once.
  std::ifstream merged("fleet.jsonl");
  const std::string records{std::istreambuf_iterator<char>(merged), {}};
  const std::vector<nlohmann::json> objects = json_lines(records);
  EXPECT_GE(objects.size(), 3 * 5 + 2 + 3u) << records;
  for (const nlohmann::json& object : objects) EXPECT_EQ(object.at("hostname"), host);
}

// Standard error goes to the pipe that is read; standard output where each case says.
TEST_F(end_to_end, output_that_cannot_be_written_fails_with_one_line_naming_it) {
  struct row_case {
    const char* command;
    const char* message;
  };
  for (const row_case& c : {
           row_case{"exec \"$0\" 2>&1 >/dev/full", "No space left on device"},
           row_case{"exec \"$0\" --help 2>&1 >/dev/full", "No space left on device"},
           row_case{"exec \"$0\" --version 2>&1 >/dev/full", "No space left on device"},
           row_case{"exec \"$0\" 2>&1 >&-", "Bad file descriptor"},
           row_case{"ulimit -f 0; exec \"$0\" 2>&1 >log", "File too large"},
       }) {
    const piped_run run = run_with_pipes(through_shell("/bin/sh", c.command, READDELAY), "3\n1\n");
    EXPECT_EQ(run.end.status, 1) << c.command;
    EXPECT_EQ(run.output, std::string("readdelay: write error: ") + c.message + "\n") << c.command;
  }
}

// The records of two runs differ in their ids, their moments and their length, and in nothing
// else.
std::string without_moments(const std::string& records) {
  return std::regex_replace(
      records,
      std::regex(
          R"re("(run_id|start_time|last_line_due|end_time|duration_seconds)":("[^"]*"|[0-9.]+))re"),
      R"("$1":"")");
}

// A tmpfs of one page on `path` while it lives (root only).
struct one_page_tmpfs {
  std::filesystem::path path;
  bool mounted = false;
  explicit one_page_tmpfs(std::filesystem::path where) : path(std::move(where)) {
    std::filesystem::create_directory(path);
    mounted = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=4k") == 0;
  }
  ~one_page_tmpfs() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  one_page_tmpfs(const one_page_tmpfs&) = delete;
  one_page_tmpfs& operator=(const one_page_tmpfs&) = delete;
};

// On a file system with no disk behind it the note takes the blank row 5, in the notes' yellow,
// and the results start on row 6 as on a disk; the log has the note on a line of its own after
// the summary.
TEST_F(end_to_end, the_no_disk_note_stands_on_row_5_above_the_first_result) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting tmpfs needs root";
  const std::filesystem::path memory = directory / "memory";
  std::filesystem::create_directory(memory);
  ASSERT_EQ(::mount("tmpfs", memory.c_str(), "tmpfs", 0, "size=1m"), 0);
  const std::string note = "No disk is behind this directory (tmpfs): the times are the memory's.";
  pty_session session;
  start_on_pty(session, launch({READDELAY, "-n", "10", "-d", "1", "--step", "1", "memory"}));
  const bool shown = wait_until(
      session,
      [&] { return row_text(session, 6).find("Seconds to Read File") != std::string::npos; }, 20s);
  send_signal(session, SIGINT);
  EXPECT_EQ(wait_for_exit(session).signal_number, SIGINT);
  EXPECT_TRUE(shown) << screen_text(session);
  EXPECT_EQ(row_text(session, 4), "Reading 10 records. Maximum delay of 1 minutes.");
  EXPECT_EQ(row_text(session, 5), note);
  EXPECT_EQ(cell_at(session, 5, 1).foreground, indexed(11));  // PC yellow
  EXPECT_TRUE(row_text(session, 6).starts_with(" 1 Second Delay")) << screen_text(session);
  const piped_run logged = run_with_pipes({READDELAY, "-n", "10", "-d", "0", "memory"}, "");
  EXPECT_NE(logged.output.find("Reading 10 records. Maximum delay of 0 minutes.\n" + note + "\n"),
            std::string::npos)
      << logged.output;
  ::umount2(memory.c_str(), MNT_DETACH);
}

// Output to a regular file that fills up ends on its last whole line, a whole object of the
// records or a whole line of the log: under a file size limit or on a full tmpfs, written anew
// or appended to earlier lines. The run then fails with one line on standard error.
TEST_F(end_to_end, a_full_output_file_is_cut_back_to_its_last_whole_line) {
  const std::string run = "\"$0\" -n 3 -d 0 ";
  const piped_run whole =
      run_with_pipes(through_shell("/bin/sh", "exec " + run + "--json", READDELAY), "");
  ASSERT_EQ(whole.end.status, 0);
  const std::string run_object = whole.output.substr(0, whole.output.find('\n') + 1);
  ASSERT_TRUE(run_object.starts_with(R"({"type":"run")")) << whole.output;
  const std::string earlier = "an earlier line\n";
  const std::string banner_line = "idlewake -- how long a hard disk takes to answer after idle\n";
  const auto limited = [&run](std::size_t bytes) {
    return "exec prlimit --fsize=" + std::to_string(bytes) + " " + run;
  };
  const one_page_tmpfs page(directory / "page");
  struct row_case {
    const char* name;
    std::filesystem::path file;
    std::string before;   // the file's bytes before the run
    std::string command;  // the run, its output to "$1"
    std::string kept;     // the file's bytes after it
    const char* message;
    std::string stop;  // the error stop's line on standard error, where the limit stops the test
                       // file's creation first
  };
  const std::string created_too_large =
      "Error 61 at pgm-ctr: 250 (cannot write hddtest.txt: File too large)\n";
  std::vector<row_case> cases = {
      {"the end object, by a limit", directory / "out", "",
       limited(run_object.size() + 10) + "--json >\"$1\"", run_object, "File too large", ""},
      {"the run object appended, by a limit", directory / "out", earlier,
       limited(earlier.size() + 10) + "--json >>\"$1\"", earlier, "File too large",
       created_too_large},
      {"the log's second line, by a limit", directory / "out", "",
       limited(banner_line.size() + 10) + ">\"$1\"", banner_line, "File too large", ""},
  };
  if (page.mounted) {
    const std::string almost_full = std::string(4096 - 40, 'x') + "\n";
    cases.push_back({"the run object appended, on a full tmpfs", page.path / "out", almost_full,
                     "exec " + run + "--json >>\"$1\"", almost_full, "No space left on device",
                     ""});
  } else {
    std::cout << "not root: the full tmpfs is left out\n";
  }
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(c.file, std::ios::binary) << c.before;
    const piped_run cut = run_with_pipes(
        {"/bin/sh", "-c", "exec 2>&1; " + c.command, READDELAY, c.file.string()}, "");
    EXPECT_EQ(cut.end.status, 1);
    EXPECT_EQ(cut.output, c.stop + "readdelay: write error: " + c.message + "\n");
    const std::vector<std::uint8_t> kept = file_bytes_of(c.file);
    EXPECT_EQ(without_moments(std::string(kept.begin(), kept.end())), without_moments(c.kept));
  }
}

// Ctrl+Z and bg leave the run going in the background without touching the terminal; fg
// brings its whole screen back, over what the shell wrote meanwhile.
TEST_F(end_to_end, a_run_sent_to_the_background_goes_on_and_repaints_at_fg) {
  pty_session session;
  start_on_pty(session,
               {{"/bin/bash", "--norc", "--noprofile", "-i"}, 25, 80, {{"PS1", "ready> "}}});
  ASSERT_TRUE(wait_for_text(session, "ready>"));
  send_bytes(session, std::string(READDELAY) + "\r");
  ASSERT_TRUE(wait_for_text(session, "records to read >"));
  send_bytes(session, "5\r1\r");
  ASSERT_TRUE(wait_for_frame(session, " 1 Minute Delay", {6, 29}, false));
  send_bytes(session, "\x1a");
  ASSERT_TRUE(wait_for_text(session, "Stopped"));
  send_bytes(session, "bg\r");
  send_bytes(session, "sleep 1; jobs -l\r");
  ASSERT_TRUE(wait_for_text(session, " Running ")) << screen_text(session);
  std::smatch job;
  const std::string shown = screen_text(session);
  ASSERT_TRUE(std::regex_search(shown, job, std::regex(R"(\[1\]\+ +(\d+) Running)")));
  const pid_t program = std::stoi(job[1]);

  send_bytes(session, "fg\r");
  EXPECT_TRUE(wait_until(session, [&] {
    return row_text(session, 6) == " 1 Minute Delay" && row_text(session, 7).empty() &&
           row_text(session, 12).empty() && cursor_position(session) == std::make_pair(6, 29);
  })) << screen_text(session);
  EXPECT_EQ(row_text(session, 1), "idlewake -- how long a hard disk takes to answer after idle");
  ::kill(program, SIGTERM);
  ASSERT_TRUE(wait_for_text(session, "Terminated"));
  send_bytes(session, "exit\r");
  EXPECT_TRUE(wait_for_exit(session).ended);
}

// The deadly signals but SIGKILL: each leaves the terminal as found and ends the run by itself,
// at a prompt and during a wait alike. The faults are given back from their handler; the
// sanitizer's own fault handlers are off for them, so that the action found at start is the
// default one, and no core is dumped.
TEST_F(end_to_end, every_deadly_signal_restores_the_terminal_and_ends_by_itself) {
  const rlimit no_core{0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  const std::vector<int> signals = {SIGHUP,       SIGQUIT,  SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                    SIGVTALRM,    SIGPROF,  SIGXCPU, SIGPWR,  SIGIO,   SIGSTKFLT,
                                    SIGRTMIN + 1, SIGRTMAX, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                    SIGABRT,      SIGSYS,   SIGTRAP};
  for (const bool in_wait : {false, true}) {
    for (const int signal_number : signals) {
      SCOPED_TRACE(std::string(in_wait ? "in a wait: " : "at a prompt: ") +
                   ::strsignal(signal_number));
      pty_session session;
      pty_launch on_terminal = launch({READDELAY, "--step", "3"});
      on_terminal.environment = {
          {"ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"}};
      start_on_pty(session, on_terminal);
      ASSERT_TRUE(wait_for_frame(session, "records to read >", {4, 38}, true));
      if (in_wait) {
        send_bytes(session, "3\r1\r");
        ASSERT_TRUE(wait_for_frame(session, " 3 Second Delay", {6, 29}, false));
      }
      send_signal(session, signal_number);
      const process_end end = wait_for_exit(session);
      EXPECT_EQ(end.signal_number, signal_number);
      EXPECT_TRUE(same_modes(current_modes(session), session.modes_at_start));
      EXPECT_TRUE(session.cursor_visible);
      EXPECT_NE(session.output.rfind("\x1b[0m\x1b[?7h\x1b[?25h"), std::string::npos);
    }
  }
}

// A FIFO of one page that the test holds open for reading and reads only when asked: what the
// program writes to it stays there, and once it is full a write blocks.
struct unread_fifo {
  std::filesystem::path path;
  int reader = -1;
  int filler = -1;
  explicit unread_fifo(std::filesystem::path where) : path(std::move(where)) {
    ::mkfifo(path.c_str(), 0600);
    reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    filler = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~unread_fifo() {
    ::close(filler);
    ::close(reader);
    std::filesystem::remove(path);
  }
  unread_fifo(const unread_fifo&) = delete;
  unread_fifo& operator=(const unread_fifo&) = delete;

  void fill() const {
    const std::string page(4096, '.');
    while (::write(filler, page.data(), page.size()) > 0) {
    }
  }
  // Reads what has arrived until `text` has; false when it does not come in time.
  bool wait_for(std::string_view text) const {
    std::string arrived;
    for (int tries = 0; tries < 3000 && arrived.find(text) == std::string::npos; ++tries) {
      std::array<char, 4096> bytes{};
      const ssize_t count = ::read(reader, bytes.data(), bytes.size());
      if (count > 0) arrived.append(bytes.data(), static_cast<std::size_t>(count));
      std::this_thread::sleep_for(10ms);
    }
    return arrived.find(text) != std::string::npos;
  }
};

// Waits until the process sleeps in the system call `number`, as the kernel tells, and where
// `descriptor` is given, on that descriptor (its first argument): the run's writes to the trace's
// files before its first output are writes too.
bool wait_for_system_call(pid_t process, long number, std::optional<long> descriptor = {}) {
  for (int tries = 0; tries < 3000; ++tries) {
    std::ifstream call("/proc/" + std::to_string(process) + "/syscall");
    long current = -1;
    std::string first_argument;
    if (call >> current >> first_argument && current == number &&
        (!descriptor || std::stol(first_argument, nullptr, 16) == *descriptor)) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// SIGTERM, SIGINT and SIGHUP end the run at once, by themselves and with the terminal's modes
// given back, while the output blocks: a full pipe nobody reads, blocking the write the run is
// in or filled during a wait (so that the end's own writes would block), or a terminal whose
// output is stopped during a repaint. The break key's SIGINT lets a wait run out, as ever.
TEST_F(end_to_end, a_deadly_signal_ends_the_run_at_once_while_its_output_blocks) {
  enum class blocking : std::uint8_t { in_its_write, filled_in_a_wait, stopped_terminal };
  struct output_case {
    const char* name;
    std::string option;  // the run's output to the FIFO: the log, or the records
    blocking how;
    std::string in_wait;  // what the FIFO has once the first wait has begun
  };
  const std::vector<output_case> outputs = {
      {"log, blocked in its write", "", blocking::in_its_write, ""},
      {"records, blocked in their write", "--json", blocking::in_its_write, ""},
      {"log, filled in a wait", "", blocking::filled_in_a_wait, " 5 Second Delay"},
      {"records, filled in a wait", "--json", blocking::filled_in_a_wait, R"("type":"baseline")"},
      {"stopped terminal", "", blocking::stopped_terminal, ""},
  };
  for (const output_case& output : outputs) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(output.name) + ": " + ::strsignal(signal_number));
      const unread_fifo fifo(directory / "output");
      pty_session session;
      if (output.how == blocking::stopped_terminal) {
        start_on_pty(session, launch(READDELAY));
        ASSERT_TRUE(wait_for_frame(session, "records to read >", {4, 38}, true));
        ::tcflow(session.slave, TCOOFF);
        resize_terminal(session, 30, 90);  // the repaint waits for the terminal
      } else {
        if (output.how == blocking::in_its_write) fifo.fill();
        const std::string command = "exec \"$0\" -n 3 -d 1 --step 5 " + output.option + " >\"$1\"";
        start_on_pty(session, launch({"/bin/sh", "-c", command, READDELAY, fifo.path.string()}));
      }
      if (output.how == blocking::filled_in_a_wait) {
        ASSERT_TRUE(fifo.wait_for(output.in_wait));
        ASSERT_TRUE(wait_for_system_call(session.child, SYS_ppoll));
        fifo.fill();
      } else if (output.how == blocking::in_its_write) {
        ASSERT_TRUE(wait_for_system_call(session.child, SYS_write, STDOUT_FILENO));
      } else {
        ASSERT_TRUE(wait_for_system_call(session.child, SYS_write));
      }
      send_signal(session, signal_number);
      const bool wait_runs_out =
          signal_number == SIGINT && output.how == blocking::filled_in_a_wait;
      // At once is within 3 s: the end removes the run's trace instance, which can wait behind
      // the trace starts of other runs on a loaded machine; a wait of 5 s tells it apart.
      const process_end end = wait_for_exit(session, wait_runs_out ? 8s : 3s);
      ::tcflow(session.slave, TCOON);
      EXPECT_TRUE(end.ended);
      EXPECT_EQ(end.signal_number, signal_number);
      EXPECT_TRUE(same_modes(current_modes(session), session.modes_at_start));
    }
  }
}

// A closed terminal window: its hangup ends the run by SIGHUP, whatever the writes to the gone
// terminal answer.
TEST_F(end_to_end, a_terminal_that_goes_away_ends_the_run_by_sighup) {
  for (const bool in_wait : {false, true}) {
    SCOPED_TRACE(in_wait ? "in a wait" : "at a prompt");
    pty_session session;
    start_on_pty(session, launch({READDELAY, "--step", "10"}));
    ASSERT_TRUE(wait_for_frame(session, "records to read >", {4, 38}, true));
    if (in_wait) {
      send_bytes(session, "3\r1\r");
      ASSERT_TRUE(wait_for_frame(session, " 10 Second Delay", {6, 29}, false));
    }
    hang_up(session);
    // At once, not when the wait of 10 s runs out; the trace instance's removal can take a
    // while on a loaded machine.
    const process_end end = wait_for_exit(session, 3s);
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.signal_number, SIGHUP);
  }
}

// Entries written with CR LF line ends, piped or from a file, give the run of LF line ends.
TEST_F(end_to_end, cr_lf_entries_give_the_same_run_as_lf_entries) {
  const piped_run with_lf = run_with_pipes({READDELAY}, "4\n0\n");
  ASSERT_EQ(with_lf.end.status, 0);
  ASSERT_NE(with_lf.output.find("Reading 4 records. Maximum delay of 0 minutes.\n"),
            std::string::npos);
  std::ofstream("entries", std::ios::binary) << "4\r\n0\r\n";
  for (const piped_run& run :
       {run_with_pipes({READDELAY}, "4\r\n0\r\n"),
        run_with_pipes(through_shell("/bin/sh", "exec \"$0\" < entries", READDELAY), "")}) {
    EXPECT_EQ(run.end.status, 0);
    EXPECT_EQ(run.output, with_lf.output);
    EXPECT_EQ(test_file_size(), 104u);
  }
}

// A second run started during the first's wait is refused before it touches the file; the
// first goes on as if alone.
TEST_F(end_to_end, a_second_run_in_the_same_directory_is_refused_and_the_first_goes_on) {
  pty_session first;
  start_on_pty(first, launch({WRITEDELAY, "--step", "2"}));
  ASSERT_TRUE(wait_for_text(first, "records to write >"));
  send_bytes(first, "5\r1\r");
  ASSERT_TRUE(wait_for_frame(first, " 2 Second Delay", {6, 29}, false));
  const std::vector<std::uint8_t> file_before = file_bytes_of(directory / "hddtest.txt");
  const std::string screen_before = screen_text(first);

  const piped_run second = run_with_pipes({WRITEDELAY}, "3\n1\n");
  EXPECT_EQ(second.end.status, 1);
  EXPECT_TRUE(
      second.output.ends_with("Enter the number of records to write >3\n"
                              "Error 70 at pgm-ctr: 230 (the test file is in use by "
                              "another run)\n"))
      << second.output;
  EXPECT_EQ(file_bytes_of(directory / "hddtest.txt"), file_before);
  EXPECT_EQ(screen_text(first), screen_before);

  ASSERT_TRUE(wait_for_text(first, " Seconds to Write File"));
  send_signal(first, SIGTERM);
  EXPECT_EQ(wait_for_exit(first).signal_number, SIGTERM);
  EXPECT_EQ(file_bytes_of(directory / "hddtest.txt"), file_before);  // its own 5 records
  EXPECT_EQ(screen_text(first).find("Error"), std::string::npos) << screen_text(first);
}

// Where another user may reach what a test shares with them: a directory of the test's own
// in the scratch directory under /tmp, since the build tree may lie in one no one else may enter
// (a home of mode 700). The other user's processes there end with the cleanup after the tests
// where the test was killed.
struct shared_scratch {
  std::filesystem::path path = fresh_scratch_directory("idlewake_shared");
  shared_scratch() {
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0711));
  }
  ~shared_scratch() { std::filesystem::remove_all(path); }
  shared_scratch(const shared_scratch&) = delete;
  shared_scratch& operator=(const shared_scratch&) = delete;
};

bool can_act_as_another_user() {
  return ::geteuid() == 0 && std::filesystem::exists("/usr/bin/setpriv");
}

// The shell command run as nobody, in the current directory.
std::string as_nobody(const std::string& command) {
  return "setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/sh -c '" + command + "'";
}

// As root, the test file's place is prepared by another user, before the run or during its
// wait: a file of their own, or a hard link to one of root's files (which they may link: they
// can read and write it). Every open refuses it, and the file keeps its bytes.
TEST_F(end_to_end, a_test_file_prepared_by_another_user_is_refused_untouched) {
  if (!can_act_as_another_user()) GTEST_SKIP() << "needs root and setpriv to act as another user";
  namespace fs = std::filesystem;
  const shared_scratch shared;
  const fs::path victim = shared.path / "victim";
  std::ofstream(victim) << "root's own file\n";
  fs::permissions(victim, static_cast<fs::perms>(0666));
  struct row_case {
    const char* name;
    fs::perms place;     // the shared directory's mode
    bool during_wait;    // the attacker acts during the first wait, else before the run
    std::string attack;  // run in the shared directory as nobody
    fs::path target;     // the file that must keep its bytes
    std::string message;
  };
  const std::string own_file = "rm -f hddtest.txt; echo theirs > hddtest.txt";
  const std::string link_victim = "rm -f hddtest.txt; ln " + victim.string() + " hddtest.txt";
  const fs::perms sticky = static_cast<fs::perms>(01777);
  const fs::perms open = static_cast<fs::perms>(0777);
  const std::string swapped = "Error 75 at pgm-ctr: 410 (the test file was replaced)";
  const std::vector<row_case> cases = {
      {"their file, sticky directory", sticky, false, own_file, "hddtest.txt",
       "Error 75 at pgm-ctr: 230 (hddtest.txt belongs to another user)"},
      {"link to root's file, sticky directory", sticky, false, link_victim, victim,
       "Error 75 at pgm-ctr: 230 (hddtest.txt has a second hard link)"},
      {"their file swapped in during a wait", open, true, own_file, "hddtest.txt", swapped},
      {"link swapped in during a wait", open, true, link_victim, victim, swapped},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path place = shared.path / "place";
    fs::remove_all(place);
    fs::create_directory(place);
    fs::permissions(place, c.place);
    fs::current_path(place);
    if (!c.during_wait) {
      ASSERT_EQ(std::system(as_nobody(c.attack).c_str()), 0);
    }
    pty_session session;
    start_on_pty(session, launch({WRITEDELAY, "--step", "2"}));
    ASSERT_TRUE(wait_for_text(session, "records to write >"));
    send_bytes(session, "3\r1\r");
    if (c.during_wait) {
      ASSERT_TRUE(wait_for_frame(session, " 2 Second Delay", {6, 29}, false));
      ASSERT_EQ(std::system(as_nobody(c.attack).c_str()), 0);
    }
    const fs::path target = c.target.is_absolute() ? c.target : place / c.target;
    const std::vector<std::uint8_t> before = file_bytes_of(target);
    expect_ended_cleanly(session, 1);
    EXPECT_NE(screen_text(session).find(c.message + "\n"), std::string::npos)
        << screen_text(session);
    EXPECT_EQ(file_bytes_of(target), before);
    fs::current_path(directory);
  }
  std::ifstream kept(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "root's own file\n");
}

// Another user's directory or symbolic link on the way of -o, or their link on the way of
// DIRECTORY, would let them choose where a root run writes: refused before anything is written,
// and root's file on the other side keeps its bytes. A directory of theirs may hold the run.
TEST_F(end_to_end, a_path_another_user_can_turn_is_refused_before_anything_is_written) {
  if (!can_act_as_another_user()) GTEST_SKIP() << "needs root and setpriv to act as another user";
  namespace fs = std::filesystem;
  const shared_scratch shared;
  const fs::path important = shared.path / "important";
  fs::create_directory(important);
  std::ofstream(important / "disk1.jsonl") << "root's own file\n";
  const fs::path home = shared.path / "home";
  const fs::path sticky = shared.path / "sticky";
  for (const fs::path& place : {home, sticky}) fs::create_directory(place);
  ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  fs::permissions(sticky, static_cast<fs::perms>(01777));
  for (const fs::path& place : {home, sticky}) {
    fs::current_path(place);
    ASSERT_EQ(std::system(as_nobody("ln -s " + important.string() + " results").c_str()), 0);
  }
  fs::current_path(shared.path);
  struct row_case {
    std::string arguments;
    int status;
    std::string message;
  };
  const std::string their_link =
      "the symbolic link '" + sticky.string() + "/results' belongs to another user";
  const std::vector<row_case> cases = {
      {"-o home/results/disk1.jsonl", 1,
       "cannot write 'home/results/disk1.jsonl': the directory '" + home.string() +
           "' belongs to another user"},
      {"-o sticky/results/disk1.jsonl", 1,
       "cannot write 'sticky/results/disk1.jsonl': " + their_link},
      {"-o " + sticky.string() + "/results/disk1.jsonl", 1,
       "cannot write '" + sticky.string() + "/results/disk1.jsonl': " + their_link},
      {"home/results", 2,
       "cannot use directory 'home/results': the symbolic link 'home/results' belongs to "
       "another user"},
      {"sticky/results", 2,
       "cannot use directory 'sticky/results': the symbolic link 'sticky/results' belongs to "
       "another user"},
  };
  for (const row_case& c : cases) {
    const piped_run run = run_with_pipes(
        {"/bin/sh", "-c", std::string(READDELAY) + " -n 1 -d 0 " + c.arguments + " 2>&1"}, "");
    EXPECT_EQ(run.end.status, c.status) << c.arguments;
    const std::string tail = c.status == 2 ? "\nTry 'readdelay --help'.\n" : "\n";
    EXPECT_EQ(run.output, "readdelay: " + c.message + tail) << c.arguments;
  }
  std::ifstream kept(important / "disk1.jsonl");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "root's own file\n");
  EXPECT_FALSE(fs::exists(important / "hddtest.txt"));
  EXPECT_EQ(run_with_pipes({READDELAY, "-n", "1", "-d", "0", "home"}, "").end.status, 0);
  EXPECT_TRUE(fs::exists(home / "hddtest.txt"));
  fs::current_path(directory);
}

// Reading root's left-over test file is all another user may do with it, and no lock such a
// reader takes holds a run back: neither flock's (taken with setpriv's user) nor a read lock.
TEST_F(end_to_end, a_reader_of_the_test_file_cannot_hold_a_run_back) {
  if (!can_act_as_another_user()) GTEST_SKIP() << "needs root and setpriv to act as another user";
  const shared_scratch shared;
  std::filesystem::permissions(shared.path, static_cast<std::filesystem::perms>(0755));
  std::filesystem::current_path(shared.path);
  std::ofstream("hddtest.txt") << "left over\n";  // 0644: anyone may read it
  {
    // The holder says its process number once it holds the lock, then sleeps until killed.
    FILE* holder = ::popen(
        as_nobody("exec flock -x hddtest.txt /bin/sh -c \"echo \\$\\$; exec sleep 60\"").c_str(),
        "r");
    ASSERT_NE(holder, nullptr);
    int holder_process = 0;
    ASSERT_EQ(std::fscanf(holder, "%d", &holder_process), 1);
    const piped_run run = run_with_pipes({WRITEDELAY}, "3\n0\n");
    ::kill(holder_process, SIGTERM);
    ::pclose(holder);
    EXPECT_EQ(run.end.status, 0) << run.output;
    EXPECT_EQ(std::filesystem::file_size("hddtest.txt"), 78u);
  }
  {
    std::array<int, 2> told{};
    ASSERT_EQ(::pipe(told.data()), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
      ::setgroups(0, nullptr);
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
        std::_Exit(1);
      }
      struct flock whole_file {};
      whole_file.l_type = F_RDLCK;
      const int fd = ::open("hddtest.txt", O_RDONLY);
      if (fd < 0 || ::fcntl(fd, F_SETLK, &whole_file) != 0) std::_Exit(1);
      [[maybe_unused]] const auto written = ::write(told[1], "held", 4);
      ::pause();
      std::_Exit(0);
    }
    std::array<char, 4> held{};
    ASSERT_EQ(::read(told[0], held.data(), held.size()), 4);
    const piped_run run = run_with_pipes({READDELAY}, "5\n0\n");
    ::kill(reader, SIGKILL);
    ::waitpid(reader, nullptr, 0);
    ::close(told[0]);
    ::close(told[1]);
    EXPECT_EQ(run.end.status, 0) << run.output;
    EXPECT_EQ(std::filesystem::file_size("hddtest.txt"), 130u);
  }
  std::filesystem::current_path(directory);
}

// A test file removed during a wait, with another run's new file in its place or none: the
// next pass stops and says so, reads and writes nothing, and creates no file. A read pass finds
// no file (53), a write pass may not create one (75); another file in its place is replaced (75).
TEST_F(end_to_end, a_test_file_removed_during_a_wait_stops_the_next_pass_untouched) {
  struct row_case {
    const char* program;
    bool another_run;  // starts in the same directory once the file is gone
  };
  for (const row_case& c : {row_case{READDELAY, false}, row_case{WRITEDELAY, false},
                            row_case{READDELAY, true}, row_case{WRITEDELAY, true}}) {
    SCOPED_TRACE(std::string(c.program) + (c.another_run ? ", another run's file" : ", none"));
    pty_session first;
    start_on_pty(first, launch({c.program, "--step", "2"}));
    ASSERT_TRUE(wait_for_text(first, "records to "));
    send_bytes(first, "5\r1\r");
    ASSERT_TRUE(wait_for_frame(first, " 2 Second Delay", {6, 29}, false));
    std::filesystem::remove(directory / "hddtest.txt");
    if (c.another_run) {
      EXPECT_EQ(run_with_pipes({WRITEDELAY}, "3\n0\n").end.status, 0);
    }
    const std::vector<std::uint8_t> before = file_bytes_of(directory / "hddtest.txt");
    expect_ended_cleanly(first, 1);
    const bool reads = std::string(c.program) == READDELAY;
    const std::string expected = c.another_run
                                     ? "Error 75 at pgm-ctr: 410 (the test file was replaced)"
                                     : std::string("Error ") + (reads ? "53" : "75") +
                                           " at pgm-ctr: 410 (the test file was removed)";
    EXPECT_EQ(row_text(first, 7), expected) << screen_text(first);
    EXPECT_EQ(std::filesystem::exists(directory / "hddtest.txt"), c.another_run);
    EXPECT_EQ(file_bytes_of(directory / "hddtest.txt"), before);
    std::filesystem::remove(directory / "hddtest.txt");
  }
}

// The requests a program made on the test file, one list per open, from an strace log:
// "openat", "write 22", "read 128", "lseek SEEK_SET" and the like.
std::vector<std::vector<std::string>> test_file_requests(const std::string& log) {
  std::vector<std::vector<std::string>> passes;
  std::istringstream lines(log);
  std::string line;
  std::string fd;
  const std::regex opened(R"(openat\(AT_FDCWD, "hddtest.txt", .*\) = (\d+))");
  const std::regex call(R"((\w+)\((\d+)(?:, (.*))?\) += .*)");
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, opened)) {
      fd = match[1];
      passes.push_back({"openat"});
    } else if (!fd.empty() && std::regex_match(line, match, call) && match[2] == fd) {
      const std::string name = match[1];
      const std::string arguments = match[3];
      std::string request = name;
      if (name == "read" || name == "write" || name == "lseek")
        request.append(" ").append(arguments, arguments.rfind(' ') + 1);
      if (name == "fcntl" && arguments.starts_with("F_OFD_SETLK")) {
        request.append(" F_OFD_SETLK");
      } else if (name == "fcntl" || name.find("stat") != std::string::npos) {
        continue;  // the regular-file check
      }
      passes.back().push_back(request);
      if (name == "close") fd.clear();
    }
  }
  return passes;
}

TEST_F(end_to_end, the_system_calls_of_the_passes_are_the_request_pattern) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  const std::string log = (directory / "strace.log").string();
  pty_session session;
  // A step of one second brings the passes soon. Ctrl+C typed once the first pass's time is
  // shown, in the wait of two seconds after it, ends the run after the second pass.
  pty_launch on_terminal =
      launch({"/usr/bin/strace", "-o", log, "-e", "trace=%file,%desc", READDELAY, "--step", "1"});
  on_terminal.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};  // no leak check under a tracer
  start_on_pty(session, on_terminal);
  ASSERT_TRUE(wait_for_text(session, "records to read >"));
  send_bytes(session, "3\r1\r");
  ASSERT_TRUE(wait_for_text(session, "Seconds to Read File"));
  send_bytes(session, "\x03");
  EXPECT_EQ(wait_for_exit(session).signal_number, SIGINT);
  std::ifstream file(log);
  const std::string trace{std::istreambuf_iterator<char>(file), {}};
  const std::vector<std::vector<std::string>> passes = test_file_requests(trace);
  std::vector<std::string> creation = {"openat", "lseek SEEK_SET", "lseek SEEK_CUR", "ftruncate"};
  for (int i = 0; i < 3; ++i)
    creation.insert(creation.end(), {"write 1", "write 22", "write 1", "write 2"});
  creation.insert(creation.end(), {"lseek SEEK_CUR", "ftruncate", "fsync", "close"});
  const std::vector<std::string> read_pass = {"openat", "fadvise64", "lseek SEEK_SET", "read 128",
                                              "close"};
  // The lock's own descriptor, opened first and held to the end, takes part in no pass. After
  // the creation, where the file's data lives is asked on a descriptor of its own.
  const std::vector<std::string> placement = {"openat", "ioctl", "close"};
  // Then the baseline pass with no wait, and the two delays' passes.
  ASSERT_EQ(passes.size(), 6u) << trace;
  EXPECT_EQ(passes[0], (std::vector<std::string>{"openat", "fcntl F_OFD_SETLK"}));
  EXPECT_EQ(passes[1], creation);
  EXPECT_EQ(passes[2], placement);
  for (std::size_t pass = 3; pass < 6; ++pass) EXPECT_EQ(passes[pass], read_pass) << pass;
}

}  // namespace
