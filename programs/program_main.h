// What both programs do before the run: the command line of a GNU tool (its help, its
// version, a refusal pointing to --help), then the run on the real terminal and file system.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// The help, the version or a refusal, and the status it ends with.
inline int reply_before_the_run(const program_description& program, const command_choice& choice) {
  const command_reply reply = reply_to(program, choice);
  if (reply.stream == reply_stream::standard_error) {
    std::fputs(reply.text.c_str(), stderr);
    return reply.status;
  }
  std::fputs(reply.text.c_str(), stdout);
  return status_of_standard_output();
}

// Where the records go: the file is made the run's before DIRECTORY is entered, so that a
// relative FILE names one from where the program was started, and it must not be the test file
// the run will write in DIRECTORY. A refusal is told as a failed write would be, before anything
// else.
inline int choose_records_output(real_platform& os, const command_choice& choice,
                                 const program_description& program, int run_directory) {
  if (!choice.run.json_lines) return 0;
  if (choice.records_file.empty()) {
    os.write_records_only();
    return 0;
  }
  const records_opening opening = os.write_records_to(
      choice.records_file, quoted(choice.records_file), {run_directory, test_file_name});
  if (opening.accepted()) return 0;
  std::fprintf(stderr, "%s: %s\n", program.name,
               records_file_problem(choice.records_file, opening).c_str());
  return exit_failure;
}

// The command line has seen that the directory exists; the walk to it can still be refused.
inline int refuse_directory(const program_description& program, const command_choice& choice,
                            const std::string& reason) {
  command_choice refusal;
  refusal.action = command_action::refuse;
  refusal.problem = directory_problem(choice.directory, reason);
  return reply_before_the_run(program, refusal);
}

template <delay_variant variant>
int program_main(const program_description& program, int argc, char** argv) {
  static real_platform os;
  const command_choice choice = read_command_line(argc, argv);
  if (choice.action != command_action::run) return reply_before_the_run(program, choice);
  int run_directory = -1;  // the current directory
  if (!choice.directory.empty()) {
    const walked_way way = open_run_directory(choice.directory);
    if (way.problem != way_problem::none) {
      return refuse_directory(program, choice, way_problem_words(way));
    }
    if (way.error_number != 0) {
      return refuse_directory(program, choice, std::strerror(way.error_number));
    }
    run_directory = way.directory;
  }
  if (const int status = choose_records_output(os, choice, program, run_directory); status != 0) {
    return status;
  }
  if (run_directory >= 0) {
    if (const int error_number = enter_directory(run_directory); error_number != 0) {
      return refuse_directory(program, choice, std::strerror(error_number));
    }
  }
  use_platform(os);
  run_delay_test<variant>(choice.run);
}
