// The figures of the whole process: a program started on a pseudo-terminal and read back
// through a terminal emulator, as a user meets it. Each figure is one command; it prints one
// JSON object of raw measurements, which run_bench.py compares with the goals.
//
//   terminal_figures startup PROGRAM COUNT     launch to the first frame fully written
//   terminal_figures echo PROGRAM COUNT        a key's arrival to its echo, COUNT keys
//   terminal_figures idle PROGRAM SECONDS      CPU time and output of a prompt left alone
//   terminal_figures dialogue PROGRAM ROWS RECORDS DELAY
//                                              the whole dialogue typed key by key: bytes,
//                                              bursts, line feeds, scrolls, peak memory
//
// The program runs in the current directory, where a dialogue leaves its test file.
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/pty_session.h"

namespace {

constexpr std::string_view first_prompt = "Enter the number of records to";
constexpr std::string_view second_prompt = "Enter maximum delay (minutes) >";
constexpr int quiet_ms = 40;         // a pause this long ends a burst of output
constexpr int give_up_ms = 120'000;  // longer than any wait a figure asks for

std::int64_t clock_ns(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec * 1'000'000'000 + now.tv_nsec;
}

std::int64_t now_ns() { return clock_ns(CLOCK_MONOTONIC); }

// Reads what the program wrote within `timeout_ms` into the emulator; the byte count, 0 when
// nothing came.
std::size_t read_output(pty_session& session, int timeout_ms) {
  pollfd ready{session.master, POLLIN, 0};
  if (::poll(&ready, 1, timeout_ms) <= 0) return 0;
  std::array<char, 4096> bytes{};
  const ssize_t count = ::read(session.master, bytes.data(), bytes.size());
  if (count <= 0) return 0;
  const std::string_view chunk(bytes.data(), static_cast<std::size_t>(count));
  session.output.append(chunk);
  show_other_output(session, chunk);
  return chunk.size();
}

// The output up to the next pause, when it starts within `timeout_ms`: its byte count.
std::size_t read_burst(pty_session& session, int timeout_ms) {
  std::size_t total = read_output(session, timeout_ms);
  for (std::size_t more; total > 0 && (more = read_output(session, quiet_ms)) > 0;) total += more;
  return total;
}

// A prompt's frame is complete once the emulator shows the prompt on the entry row with the
// cursor visible right after it.
bool prompt_shown(const pty_session& session, std::string_view prompt) {
  const std::string entry_row = row_text(session, 4);
  return entry_row.rfind(prompt, 0) == 0 && session.cursor_visible &&
         cursor_position(session) == std::make_pair(4, static_cast<int>(entry_row.size()) + 1);
}

bool read_until_prompt(pty_session& session, std::string_view prompt) {
  const std::int64_t give_up = now_ns() + std::int64_t{give_up_ms} * 1'000'000;
  while (!prompt_shown(session, prompt)) {
    if (now_ns() > give_up) return false;
    read_output(session, 100);
  }
  return true;
}

process_end end_of(int wait_status) {
  if (WIFEXITED(wait_status)) return {true, WEXITSTATUS(wait_status), 0};
  return {true, -1, WTERMSIG(wait_status)};
}

std::int64_t peak_resident_kib(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// Rows of the screen and of the scrollback that show a finished result line.
std::size_t result_lines(const pty_session& session, int rows) {
  const auto finished = [](const std::string& row) {
    return row.find(" Minute Delay ") != std::string::npos &&
           row.find(" Seconds to ") != std::string::npos;
  };
  std::size_t count = std::count_if(session.scrollback.begin(), session.scrollback.end(), finished);
  for (int row = 1; row <= rows; ++row) count += finished(row_text(session, row)) ? 1 : 0;
  return count;
}

bool stopped_at_exit(int wait_status) {
  return WIFSTOPPED(wait_status) && (wait_status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8));
}

struct run_record {
  std::vector<std::size_t> bursts;
  std::int64_t peak_kib = -1;  // taken at the exit stop, when the process was traced
};

// Reads the output burst by burst until the program has ended. A traced program stops once
// more as it exits, with its memory still there to be measured.
void read_to_end(pty_session& session, run_record& record) {
  const std::int64_t give_up = now_ns() + std::int64_t{give_up_ms} * 1'000'000;
  while (!session.end.ended && now_ns() < give_up) {
    if (const std::size_t burst = read_burst(session, 100); burst > 0) {
      record.bursts.push_back(burst);
    }
    int wait_status = 0;
    if (::waitpid(session.child, &wait_status, WNOHANG) != session.child) continue;
    if (stopped_at_exit(wait_status)) {
      record.peak_kib = peak_resident_kib(session.child);
      ::ptrace(PTRACE_DETACH, session.child, nullptr, nullptr);
    } else if (WIFSTOPPED(wait_status)) {
      ::ptrace(PTRACE_CONT, session.child, nullptr, WSTOPSIG(wait_status));
    } else {
      session.end = end_of(wait_status);
    }
  }
  for (std::size_t burst; (burst = read_burst(session, quiet_ms)) > 0;) {
    record.bursts.push_back(burst);
  }
}

pty_launch launch_of(const std::string& program, int rows) {
  pty_launch launch;
  launch.arguments = {program};
  launch.rows = rows;
  return launch;
}

void print_samples(const char* name, const std::vector<double>& samples) {
  std::printf("\"%s\": [", name);
  for (std::size_t i = 0; i < samples.size(); ++i) std::printf("%s%.3f", i ? ", " : "", samples[i]);
  std::printf("]");
}

// Ctrl+C at a prompt ends the program by SIGINT.
void interrupt(pty_session& session) {
  send_bytes(session, "\x03");
  run_record ignored;
  read_to_end(session, ignored);
}

int startup_figure(const std::string& program, int count) {
  std::vector<double> milliseconds;
  for (int launch = 0; launch < count; ++launch) {
    pty_session session;
    const std::int64_t started = now_ns();
    start_on_pty(session, launch_of(program, 25));
    if (!read_until_prompt(session, first_prompt)) return 1;
    milliseconds.push_back(static_cast<double>(now_ns() - started) / 1e6);
    interrupt(session);
  }
  std::printf("{");
  print_samples("startup_ms", milliseconds);
  std::printf("}\n");
  return 0;
}

// A digit, then Backspace, again and again: every key changes the entry, so every key has an
// echo, and the entry never fills up.
int echo_figure(const std::string& program, int count) {
  pty_session session;
  start_on_pty(session, launch_of(program, 25));
  if (!read_until_prompt(session, first_prompt)) return 1;
  std::vector<double> microseconds;
  for (int key = 0; key < count; ++key) {
    const std::int64_t sent = now_ns();
    send_bytes(session, key % 2 == 0 ? "7" : "\x7f");
    if (read_output(session, 1000) == 0) return 1;
    microseconds.push_back(static_cast<double>(now_ns() - sent) / 1e3);
    read_output(session, 5);  // the rest of the frame, should it come in two parts
  }
  interrupt(session);
  std::printf("{");
  print_samples("echo_us", microseconds);
  std::printf("}\n");
  return 0;
}

int idle_figure(const std::string& program, int seconds) {
  pty_session session;
  start_on_pty(session, launch_of(program, 25));
  if (!read_until_prompt(session, first_prompt)) return 1;
  clockid_t child_clock{};
  if (::clock_getcpuclockid(session.child, &child_clock) != 0) return 1;
  const std::int64_t cpu_before = clock_ns(child_clock);
  const std::int64_t end = now_ns() + std::int64_t{seconds} * 1'000'000'000;
  std::size_t idle_bytes = 0;
  for (std::int64_t left; (left = end - now_ns()) > 0;) {
    idle_bytes += read_output(session, static_cast<int>(left / 1'000'000 + 1));
  }
  const std::int64_t cpu_after = clock_ns(child_clock);
  interrupt(session);
  std::printf(
      "{\"idle_seconds\": %d, \"idle_cpu_ms\": %.4f, \"cpu_before_idle_ms\": %.4f, "
      "\"idle_bytes\": %zu}\n",
      seconds, static_cast<double>(cpu_after - cpu_before) / 1e6,
      static_cast<double>(cpu_before) / 1e6, idle_bytes);
  return 0;
}

// Types the entry one key at a time, reading the echo of each.
void type_entry(pty_session& session, const std::string& entry, run_record& record) {
  for (char key : entry) {
    send_bytes(session, std::string_view(&key, 1));
    record.bursts.push_back(read_burst(session, give_up_ms));
  }
}

int dialogue_figure(const std::string& program, int rows, const std::string& records,
                    const std::string& delay) {
  pty_session session;
  start_on_pty(session, launch_of(program, rows));
  if (!read_until_prompt(session, first_prompt)) return 1;
  run_record record;
  record.bursts.push_back(session.output.size());
  type_entry(session, records, record);
  send_bytes(session, "\r");
  const std::size_t before_second = session.output.size();
  if (!read_until_prompt(session, second_prompt)) return 1;
  record.bursts.push_back(session.output.size() - before_second);
  type_entry(session, delay, record);
  // Traced from here on, so that the exit stops and its peak memory can be read.
  ::ptrace(PTRACE_SEIZE, session.child, nullptr, PTRACE_O_TRACEEXIT);
  send_bytes(session, "\r");
  read_to_end(session, record);
  const std::size_t later_largest =
      record.bursts.size() > 1 ? *std::max_element(record.bursts.begin() + 1, record.bursts.end())
                               : 0;
  std::printf(
      "{\"rows\": %d, \"status\": %d, \"signal\": %d, \"bytes\": %zu, \"first_frame_bytes\": %zu, "
      "\"largest_later_burst\": %zu, \"bursts\": %zu, \"line_feeds\": %zu, \"scrolled_rows\": "
      "%zu, \"peak_kib\": %lld, \"result_lines\": %zu}\n",
      rows, session.end.status, session.end.signal_number, session.output.size(),
      record.bursts.front(), later_largest, record.bursts.size(),
      static_cast<std::size_t>(std::count(session.output.begin(), session.output.end(), '\n')),
      session.scrollback.size(), static_cast<long long>(record.peak_kib),
      result_lines(session, rows));
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: terminal_figures startup|echo PROGRAM COUNT\n"
               "       terminal_figures idle PROGRAM SECONDS\n"
               "       terminal_figures dialogue PROGRAM ROWS RECORDS DELAY\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 3 && arguments[0] == "startup") {
    return startup_figure(arguments[1], std::stoi(arguments[2]));
  }
  if (arguments.size() == 3 && arguments[0] == "echo") {
    return echo_figure(arguments[1], std::stoi(arguments[2]));
  }
  if (arguments.size() == 3 && arguments[0] == "idle") {
    return idle_figure(arguments[1], std::stoi(arguments[2]));
  }
  if (arguments.size() == 5 && arguments[0] == "dialogue") {
    return dialogue_figure(arguments[1], std::stoi(arguments[2]), arguments[3], arguments[4]);
  }
  return usage();
}
