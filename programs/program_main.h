// What both programs do before the run: the command line of a GNU tool (its help, its
// version, a refusal pointing to --help), then the run on the real terminal and file system.
#pragma once

#include <cerrno>
#include <cstdio>

#include "delaytest/driver.h"
#include "frame/program.h"
#include "platform/real_platform.h"
#include "programs/command_line.h"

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
  if (choice.action != command_action::run) {
    const command_reply reply = reply_to(program, choice);
    if (reply.stream == reply_stream::standard_error) {
      std::fputs(reply.text.c_str(), stderr);
      return reply.status;
    }
    std::fputs(reply.text.c_str(), stdout);
    return status_of_standard_output();
  }
  use_platform(os);
  run_delay_test<variant>(choice.step_seconds);
}
