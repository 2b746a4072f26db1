// What both programs do before the run: the command line of a Unix tool (--step, --help,
// --version, a usage line for anything else), then the run on the real terminal and file
// system.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "delaytest/driver.h"
#include "frame/program.h"
#include "platform/real_platform.h"
#include "programs/step_option.h"

inline constexpr int exit_usage = 2;

inline constexpr char synopsis[] = "[--step SECONDS] [--help | --version]";

struct program_description {
  const char* name;
  const char* pass;  // "read" or "write"
};

inline void print_help(const program_description& program) {
  std::printf(
      "Usage: %s %s\n"
      "\n"
      "Measures how long the disk under the current directory takes to answer after it has\n"
      "been left idle. Asks for a record count N and a maximum delay D in minutes, writes the\n"
      "test file hddtest.txt of N records (26 bytes each) in the current directory, then for\n"
      "each minute from 1 to D waits that long without touching the disk and times one %s\n"
      "of the whole file, showing one line of elapsed seconds per delay (one clock tick is\n"
      "about 0.055 s; times of 10 s or more are marked with %%).\n"
      "\n"
      "Every %s is served by the disk, not by the page cache: %s\n"
      "Ctrl+C ends the run; the terminal is left as it was found.\n"
      "\n"
      "%s"
      "\n"
      "Exit status: 0 after the last delay, 1 after an error (the message shows its code and\n"
      "where it arose) or a failed write, 2 for a wrong command line; a run ended by Ctrl+C\n"
      "ends by SIGINT.\n",
      program.name, synopsis, program.pass, program.pass,
      std::strcmp(program.pass, "read") == 0
          ? "the file's cached pages are\ndropped before each read pass."
          : "each write pass syncs the file to\nthe device before it ends.",
      step_option_help);
}

// A wrong command line: what is wrong with it, where to look, and the status to exit with.
inline int refuse_command_line(const program_description& program, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.name, problem.c_str(), program.name);
  return exit_usage;
}

// Text that did not reach standard output is a failure, as in the run.
inline int status_of_standard_output() {
  if (std::fflush(stdout) == 0) return 0;
  report_write_error(errno);
  return exit_failure;
}

template <delay_variant variant>
int program_main(const program_description& program, int argc, char** argv) {
  static real_platform os;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    print_help(program);
    return status_of_standard_output();
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s (idlewake) %s\n", program.name, IDLEWAKE_VERSION);
    return status_of_standard_output();
  }
  std::int16_t step_seconds = default_step_seconds;
  for (int index = 1; index < argc; ++index) {
    if (!is_step_option(argv[index])) {
      std::fprintf(stderr, "Usage: %s %s\n", program.name, synopsis);
      return exit_usage;
    }
    const std::string problem = read_step_option(argc, argv, index, step_seconds);
    if (!problem.empty()) return refuse_command_line(program, problem);
  }
  use_platform(os);
  run_delay_test<variant>(step_seconds);
}
