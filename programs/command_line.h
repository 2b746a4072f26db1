// The command line both programs share, as Unix tools have it: --step, --help, --version, a
// lone "--" that ends the options, and a refusal that says what is wrong and points to --help.
#pragma once

#include <cstdint>
#include <string>

#include "delaytest/driver.h"

struct program_description {
  const char* name;
  const char* pass;  // "read" or "write"
};

enum class command_action : std::uint8_t { run, show_help, show_version, refuse };

struct command_choice {
  command_action action = command_action::run;
  std::int16_t step_seconds = default_step_seconds;
  std::string problem;  // what is wrong, when refused
};

// In order: --help or --version acts at once, --step takes its value, anything else refuses.
command_choice read_command_line(int argc, const char* const* argv);
std::string help_text(const program_description& program);
// Two lines for standard error: what is wrong, and where to look.
std::string refusal_text(const program_description& program, const std::string& problem);
