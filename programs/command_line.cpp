#include "programs/command_line.h"

#include <string_view>

#include "programs/step_option.h"

namespace {

command_choice refused(std::string problem) {
  return {command_action::refuse, default_step_seconds, std::move(problem)};
}

// Appended piece by piece: g++ 12 warns falsely of an overlap for "'" + std::string(...).
std::string quoted(std::string_view argument) {
  std::string text(1, '\'');
  text += argument;
  text += '\'';
  return text;
}

}  // namespace

command_choice read_command_line(int argc, const char* const* argv) {
  command_choice choice;
  bool options_ended = false;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (options_ended || argument == "-" || !argument.starts_with('-')) {
      return refused("unexpected argument " + quoted(argument));
    }
    if (argument == "--") {
      options_ended = true;
    } else if (argument == "--help") {
      return {command_action::show_help, default_step_seconds, {}};
    } else if (argument == "--version") {
      return {command_action::show_version, default_step_seconds, {}};
    } else if (is_step_option(argument)) {
      std::string problem = read_step_option(argc, argv, index, choice.step_seconds);
      if (!problem.empty()) return refused(std::move(problem));
    } else {
      return refused("unknown option " + quoted(argument));
    }
  }
  return choice;
}

// Every line fits a terminal of 80 columns.
std::string help_text(const program_description& program) {
  const std::string name = program.name;
  const std::string pass = program.pass;
  const bool reads = pass == "read";
  return "Usage: " + name +
         " [--step SECONDS] [--help | --version]\n"
         "\n"
         "Measures how long the disk under the current directory takes to answer after it\n"
         "has been left idle. Asks for a record count N and a maximum delay D in minutes,\n"
         "writes the test file hddtest.txt of N records (26 bytes each) in the current\n"
         "directory, then for each minute from 1 to D waits that long without touching\n"
         "the disk and times one " +
         pass +
         " of the whole file, showing one line of elapsed\n"
         "seconds per delay (one clock tick is about 0.055 s; times of 10 s or more are\n"
         "marked with %).\n"
         "\n"
         "Every " +
         pass + " is served by the disk, not by the page cache: " +
         (reads ? "the file's cached\npages are dropped before each read pass.\n"
                : "each write pass\nsyncs the file to the device before it ends.\n") +
         "When standard input is not a terminal its lines are the entries; when standard\n"
         "output is not a terminal it gets a plain text log of the run.\n"
         "Ctrl+C ends the run; the terminal is left as it was found.\n"
         "\n" +
         step_option_help +
         "\n"
         "Exit status: 0 after the last delay, 1 after an error (the message shows its\n"
         "code and where it arose) or a failed write, 2 for a wrong command line; a run\n"
         "ended by Ctrl+C ends by SIGINT.\n";
}

std::string refusal_text(const program_description& program, const std::string& problem) {
  const std::string name = program.name;
  return name + ": " + problem + "\nTry '" + name + " --help'.\n";
}
