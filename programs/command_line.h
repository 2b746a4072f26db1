// The command line both programs share, as Unix tools have it: --help, --version, a lone "--"
// that ends the options, and a refusal that names anything else and points to --help.
#pragma once

#include <cstdint>
#include <string>

struct program_description {
  const char* name;
  const char* pass;  // "read" or "write"
};

enum class command_action : std::uint8_t { run, show_help, show_version, refuse };

struct command_choice {
  command_action action = command_action::run;
  std::string refused;  // the argument refused
};

// The first argument that decides, in order: --help or --version acts, anything else refuses.
command_choice read_command_line(int argc, const char* const* argv);
std::string help_text(const program_description& program);
// Two lines for standard error: what was refused, and where to look.
std::string refusal_text(const program_description& program, const command_choice& choice);
