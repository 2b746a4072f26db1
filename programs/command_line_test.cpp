#include "programs/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

command_choice choice_of(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "readdelay");
  return read_command_line(static_cast<int>(arguments.size()), arguments.data());
}

TEST(command_line, the_first_deciding_argument_decides) {
  struct row {
    std::vector<const char*> arguments;
    command_action action;
    const char* problem;
  };
  const std::vector<row> table = {
      {{}, command_action::run, ""},
      {{"--"}, command_action::run, ""},  // a lone "--" ends the options, and none follow
      {{"--step", "5", "--"}, command_action::run, ""},
      {{"--step", "3600"}, command_action::run, ""},  // the longest step; 3601 is refused
      {{"--help"}, command_action::show_help, ""},
      {{"--version", "--bogus"}, command_action::show_version, ""},
      {{"--bogus", "--help"}, command_action::refuse, "unknown option '--bogus'"},
      {{"-x"}, command_action::refuse, "unknown option '-x'"},
      {{"--", "--help"}, command_action::refuse, "unexpected argument '--help'"},
      {{"-"}, command_action::refuse, "unexpected argument '-'"},
      {{"10"}, command_action::refuse, "unexpected argument '10'"},
  };
  for (const row& each : table) {
    const command_choice choice = choice_of(each.arguments);
    const std::string first = each.arguments.empty() ? "" : each.arguments[0];
    EXPECT_EQ(choice.action, each.action) << first;
    EXPECT_EQ(choice.problem, each.problem) << first;
  }
  EXPECT_EQ(choice_of({"--step", "5", "--"}).step_seconds, 5);
  EXPECT_EQ(choice_of({"--step", "3600"}).step_seconds, 3600);
}

TEST(command_line, a_refusal_says_what_is_wrong_and_points_to_help) {
  EXPECT_EQ(refusal_text({"readdelay", "read"}, "unknown option '--bogus'"),
            "readdelay: unknown option '--bogus'\nTry 'readdelay --help'.\n");
}

TEST(command_line, every_help_line_fits_80_columns) {
  for (const program_description program :
       {program_description{"readdelay", "read"}, program_description{"writedelay", "write"}}) {
    const std::string text = help_text(program);
    EXPECT_EQ(text.rfind(std::string("Usage: ") + program.name + " ", 0), 0u);
    EXPECT_NE(text.find(std::string("times one ") + program.pass + " of"), std::string::npos);
    EXPECT_NE(text.find("--step SECONDS  "), std::string::npos);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 80u) << program.name << ": " << line;
    }
  }
}

}  // namespace
