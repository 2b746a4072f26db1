// What both programs do before the run: the command line of a Unix tool (--step, --help,
// --version, a refusal pointing to --help for anything else), then the run on the real
// terminal and file system.
#pragma once

#include <cerrno>
#include <cstdio>

#include "delaytest/driver.h"
#include "frame/program.h"
#include "platform/real_platform.h"
#include "programs/command_line.h"

inline constexpr int exit_usage = 2;

// Text that did not reach standard output is a failure, as in the run.
inline int status_of_standard_output() {
  if (std::fflush(stdout) == 0) return 0;
  report_write_error(errno);
  return exit_failure;
}

template <delay_variant variant>
int program_main(const program_description& program, int argc, char** argv) {
  static real_platform os;
  const command_choice choice = read_command_line(argc, argv);
  switch (choice.action) {
    case command_action::show_help:
      std::fputs(help_text(program).c_str(), stdout);
      return status_of_standard_output();
    case command_action::show_version:
      std::printf("%s (idlewake) %s\n", program.name, IDLEWAKE_VERSION);
      return status_of_standard_output();
    case command_action::refuse:
      std::fputs(refusal_text(program, choice.problem).c_str(), stderr);
      return exit_usage;
    case command_action::run:
      break;
  }
  use_platform(os);
  run_delay_test<variant>(choice.step_seconds);
}
