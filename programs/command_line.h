// The command line both programs share, read by getopt_long as every GNU tool's is: short
// and long options, long ones abbreviated where unique, values as `--step=5`, `--step 5` or
// `-s5`, a lone "--" that ends the options, and a refusal that says what is wrong and points
// to --help. Each option is one row of a table; the row says how it is written, what its help
// says and how its value lands in the one record the program reads, command_choice.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "delaytest/driver.h"
#include "errors/errors.h"
#include "platform/real_platform.h"

struct program_description {
  const char* name;
  const char* pass;  // "read" or "write"
};

enum class command_action : std::uint8_t { run, show_help, show_version, refuse };

// What the command line asks for. A new option adds its field here and its row to the table.
struct command_choice {
  command_action action = command_action::run;
  run_settings run;
  std::string directory;  // the operand, where the run takes place; empty for the current one
  std::string problem;    // what is wrong, when refused
  // Where the records go with --output: a file beside the screen; empty for standard output,
  // in place of the screen (--json, --output -).
  std::string records_file;
};

struct option_row {
  const char* long_name;     // without the leading "--"
  char short_name;           // '\0' for an option that is only written long
  const char* value_name;    // as shown in the help ("SECONDS"); nullptr for no value
  const char* value_wanted;  // what a missing value should have been
  const char* help;          // lines of the help beside the option, each ended by '\n'
  // Applies the option (with its value, if it takes one) to the choice; returns what is wrong
  // with the value, or an empty text.
  std::string (*take)(command_choice& choice, std::string_view value);
};

// Every option of both programs, in the order the help lists them.
extern const std::span<const option_row> program_options;

// In order: --help or --version acts at once, an option takes its value, anything wrong
// refuses; the operands are looked at after the options: at most one, a directory that exists.
command_choice read_command_line(int argc, const char* const* argv,
                                 std::span<const option_row> options = program_options);

// The whole decimal number `text` spells, when it lies in lowest..highest.
std::optional<int> whole_number(std::string_view text, int lowest, int highest);

// What a number without a unit counts.
enum class plain_unit : std::uint8_t { seconds, minutes };

// The seconds `text` spells: a whole decimal number, then at most one unit, s, m or h; a number
// without a unit counts in `plain`.
std::optional<long long> duration_seconds(std::string_view text, plain_unit plain);

// Why the --output file cannot hold the records, as one line naming it and the reason, from
// what its open answered.
std::string records_file_problem(std::string_view file, const records_opening& opening);

// What a walk found wrong on the way of a path, naming the part: "the symbolic link '/srv/x'
// belongs to another user".
std::string way_problem_words(const walked_way& way);

// What is wrong with the DIRECTORY operand, as one line naming it and the reason.
std::string directory_problem(std::string_view directory, std::string_view reason);

// The argument between single quotes, escaped as every name in a message is (`escaped_text`).
std::string quoted(std::string_view argument);

enum class reply_stream : std::uint8_t { none, standard_output, standard_error };

// What the program writes and its exit status before any run: the help, the version, or a
// refusal (two lines: what is wrong, and where to look). Nothing for a run.
struct command_reply {
  int status = 0;
  reply_stream stream = reply_stream::none;
  std::string text;
};

command_reply reply_to(const program_description& program, const command_choice& choice);
