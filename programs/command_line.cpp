/*
 * Turns the arguments into a command_choice, and a choice that does not start a run into the text,
 * stream and exit status to end with. One table of option rows drives the reading: getopt_long's
 * short and long tables are built from it, and each row's function stores its value in the choice.
 * Those functions return the problem as text, empty when the value is taken, and the first problem
 * ends the reading as a refusal. Checks that need several settings, and the look at the directory,
 * come after the last option. The remaining functions word refusals, including those of the
 * records' file, and write the help from the same kind of rows.
 */
#include "programs/command_line.h"

#include <getopt.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "delaytest/file_records.h"
#include "delaytest/minutes.h"
#include "platform/disk_mounts.h"
#include "platform/path_kind.h"
#include "platform/platform.h"
#include "programs/step_option.h"
#include "text/text.h"

namespace {

// Changing the action makes read_command_line return at once, so options after --help are not read
// and the directory is not looked at. A wrong option before it is still refused.
std::string take_help(command_choice& choice, std::string_view) {
  choice.action = command_action::show_help;
  return "";
}

std::string take_version(command_choice& choice, std::string_view) {
  choice.action = command_action::show_version;
  return "";
}

// Used twice: when a value is refused, and as the row's value_wanted when the value is missing.
constexpr char entry_wanted[] = "a whole number from -32768 to 32767";

// An entry takes what its prompt would: a number that fits 16 bits, here written as a plain
// whole decimal number.
std::string take_entry(std::optional<std::int16_t>& entry, std::string_view what,
                       std::string_view option, std::string_view value) {
  // The bounds are those of the 16-bit entry, so the cast below loses nothing. Zero and negative
  // numbers are taken here.
  const std::optional<int> number = whole_number(value, std::numeric_limits<std::int16_t>::min(),
                                                 std::numeric_limits<std::int16_t>::max());
  if (!number) {
    return "invalid " + std::string(what) + " " + quoted(value) + " for " + std::string(option) +
           ": not " + entry_wanted;
  }
  entry = static_cast<std::int16_t>(*number);
  return "";
}

std::string take_records(command_choice& choice, std::string_view value) {
  return take_entry(choice.run.record_count, "record count", "--records", value);
}

constexpr char max_delay_wanted[] =
    "a whole number of minutes from -32768 to 32767, or one with a unit: 120s, 20m, 2h";

// The delays run up to the maximum in whole minutes, as the prompt's entry has it, so a maximum
// in seconds that is not whole minutes is refused rather than cut short.
std::string take_max_delay(command_choice& choice, std::string_view value) {
  const std::string invalid = "invalid maximum delay " + quoted(value) + " for --max-delay: ";
  // A number without a unit counts as minutes here: 20 gives 1200 seconds, as 20m does.
  const std::optional<long long> seconds = duration_seconds(value, plain_unit::minutes);
  // Tested before the range so that 90s gets the more exact message. A value that could not be
  // read at all skips this and is refused below.
  if (seconds && *seconds % seconds_per_minute != 0) {
    return invalid + "not a whole number of minutes";
  }
  // The range is judged on the wide number, before the cast: 546h is 32760 minutes and fits, 547h
  // is 32820 and is refused.
  if (!seconds || !std::in_range<std::int16_t>(*seconds / seconds_per_minute)) {
    return invalid + "not " + max_delay_wanted;
  }
  choice.run.max_delay = static_cast<std::int16_t>(*seconds / seconds_per_minute);
  return "";
}

std::string take_find(command_choice& choice, std::string_view) {
  choice.run.find_threshold = true;
  return "";
}

std::string take_json(command_choice& choice, std::string_view) {
  choice.run.json_lines = true;
  return "";
}

// "-" is standard output, as --json has it; a file named "-" is written as ./-.
std::string take_output(command_choice& choice, std::string_view value) {
  if (value.empty()) return "invalid file '' for --output: not a file name";
  // Naming a file asks for JSON Lines by itself. As --json sets only this flag and leaves
  // records_file alone, the two options may come in either order.
  choice.run.json_lines = true;
  choice.records_file = value == "-" ? "" : std::string(value);
  return "";
}

// The order of the rows is the order of the help. A null value name marks an option that takes no
// value, and a '\0' short name one that has only its long form.
constexpr std::array options_of_both_programs = {
    option_row{"records", 'n', "N", entry_wanted,
               "the record count N, not asked for (-32768 to 32767)\n", take_records},
    option_row{"max-delay", 'd', "D", max_delay_wanted,
               "the maximum delay D in minutes, not asked for; a unit\n"
               "may follow: 120s, 20m, 2h (whole minutes only); given\n"
               "both -n and -d, nothing is read from standard input\n",
               take_max_delay},
    step_option,
    option_row{"find", '\0', nullptr, nullptr,
               "search for the idle time after which the disk is\n"
               "slower, to within the step, by probes of a few delays\n"
               "chosen in turn in place of every delay; the closing\n"
               "line says when the disk saves power and what waking\n"
               "it costs\n",
               take_find},
    option_row{"json", '\0', nullptr, nullptr,
               "write the run as JSON Lines on standard output, one\n"
               "object per line (run, baseline, delay..., reading,\n"
               "end) in place of the screen or the log\n",
               take_json},
    option_row{"output", 'o', "FILE", "a file name, or - for standard output",
               "write the JSON Lines to FILE, created or emptied,\n"
               "while standard output shows the screen or the log as\n"
               "without it; FILE - is standard output, as --json; with\n"
               "--json too, FILE still takes them\n",
               take_output},
    option_row{"help", 'h', nullptr, nullptr, "show this help and exit\n", take_help},
    option_row{"version", 'V', nullptr, nullptr, "show the version and licence and exit\n",
               take_version},
};

// getopt_long's code for a row: its short name, or past every character for a long-only one.
int code_of(std::span<const option_row> options, std::size_t index) {
  // The index makes long-only codes distinct: find is at index 3 and gets 259. The tables given to
  // getopt_long and the later lookup must therefore use the same rows in the same order.
  return options[index].short_name != '\0' ? options[index].short_name
                                           : 256 + static_cast<int>(index);
}

// Null when no row has the code, as for an unknown short letter or the 0 that getopt_long leaves
// in optopt for an unknown long name.
const option_row* row_of_code(std::span<const option_row> options, int code) {
  for (std::size_t index = 0; index < options.size(); ++index) {
    if (code_of(options, index) == code) return &options[index];
  }
  return nullptr;
}

// The leading ':' has a missing value reported as ':' rather than '?'.
std::string short_options_of(std::span<const option_row> options) {
  // The rows for records, find and help alone would give ":n:h": a colon follows a letter that
  // takes a value, and a long-only row adds nothing.
  std::string text = ":";
  for (const option_row& row : options) {
    if (row.short_name == '\0') continue;
    text += row.short_name;
    if (row.value_name != nullptr) text += ':';
  }
  return text;
}

std::vector<option> long_options_of(std::span<const option_row> options) {
  std::vector<option> table;
  for (std::size_t index = 0; index < options.size(); ++index) {
    const option_row& row = options[index];
    // With a null flag pointer getopt_long returns the code itself, so short and long forms reach
    // the same row. The names are borrowed from the rows, which must outlive this table.
    table.push_back({row.long_name, row.value_name != nullptr ? required_argument : no_argument,
                     nullptr, code_of(options, index)});
  }
  // The all-zero entry marks the end of the table for getopt_long, which is given no length.
  table.push_back({});
  return table;
}

bool is_long(std::string_view argument) { return argument.starts_with("--"); }

// The option as the user wrote it: "--step" for any abbreviation of it, "-s" otherwise.
std::string written_name(const option_row& row, std::string_view argument) {
  return is_long(argument) ? std::string("--") + row.long_name : std::string("-") + row.short_name;
}

// A long option getopt_long refused outright: a name that is no option's, or the start of
// more than one.
std::string unknown_long_option(std::span<const option_row> options, std::string_view argument) {
  // The name between "--" and any '=': "--re=5" gives "re". Without a '=' the count stays huge and
  // substr cuts it to the end.
  const std::string_view name = argument.substr(2, argument.find('=') - 2);
  std::string possibilities;
  int matches = 0;
  for (const option_row& row : options) {
    if (std::string_view(row.long_name).starts_with(name)) {
      possibilities += ' ';  // not " " + ...: g++ 12 warns falsely of an overlap at -O3
      possibilities += ::quoted(std::string("--") + row.long_name);
      ++matches;
    }
  }
  // A start that fits a single option is accepted by getopt_long and does not come here, so what
  // is left is several matches or none.
  if (matches > 1) {
    return "option " + quoted(argument.substr(0, argument.find('='))) +
           " is ambiguous; possibilities:" + possibilities;
  }
  return "unknown option " + quoted(argument);
}

// getopt_long's refusal (code '?' or ':') as the project words it. After a long option,
// argv[optind - 1] is that option's argument; a short one is named by optopt.
std::string problem_of(std::span<const option_row> options, int code, const char* argument) {
  // For a missing value optopt holds the code of a row in the table, so the row is used below
  // without a null test.
  const option_row* row = row_of_code(options, optopt);
  if (code == ':') {
    return "option " + ::quoted(written_name(*row, argument)) +
           " needs a value: " + row->value_wanted;
  }
  if (optopt == 0) return unknown_long_option(options, argument);
  // The row is tested too: inside a cluster such as "-xh", optind has not moved on yet, and
  // `argument` may be an earlier long option. An unknown letter has no row and goes to the last
  // line.
  if (row != nullptr && is_long(argument)) {
    return "option " + ::quoted(written_name(*row, argument)) + " takes no value";
  }
  return "unknown option " + ::quoted(std::string("-") + static_cast<char>(optopt));
}

// A user of disk tools may give the disk where its file system is meant: the run needs a
// directory there, and the mount table tells where they are.
std::string block_device_reason(const std::string& device) {
  // Worded to follow "cannot use directory ...: ", which directory_problem puts in front.
  std::string reason = "a block device; give a directory on a mounted file system of that disk";
  const std::vector<std::string> points = mount_points_of_disk(device);
  if (points.empty()) return reason + " (none of it is mounted)";
  reason += ", such as";
  for (std::size_t index = 0; index < points.size(); ++index) {
    reason += index == 0 ? " " : ", ";
    reason += ::quoted(std::string_view(points[index]));
  }
  return reason;
}

// Why DIRECTORY cannot hold the run; empty when it can.
std::string directory_reason(const std::string& directory) {
  const path_look look = look_at_path(directory);
  switch (look.kind) {
    case path_kind::directory:
      return "";
    case path_kind::block_device:
      return block_device_reason(directory);
    case path_kind::other:
      return "Not a directory";
    // The look itself failed, and its own problem text is the reason. That text must not be empty,
    // since the caller takes an empty reason for a usable directory.
    case path_kind::not_known:
      break;
  }
  return look.problem;
}

// A step longer than a maximum delay of a minute or more leaves no delay to measure; a maximum
// of 0 or less asks for none.
std::string nothing_to_measure(const run_settings& run) {
  // The step is in seconds and the maximum in minutes. A step of 60 s with a maximum of 1 leaves
  // one wait and passes, 90 s is refused. Without a maximum on the command line there is nothing
  // to compare yet.
  if (!run.max_delay || *run.max_delay <= 0 || run.step_seconds <= *run.max_delay * 60) return "";
  return "nothing to measure: the step of " + std::to_string(run.step_seconds) +
         " s is longer than the maximum delay of " + std::to_string(*run.max_delay) +
         (*run.max_delay == 1 ? " minute" : " minutes");
}

command_choice refused(std::string problem) {
  // A fresh choice, so settings stored by earlier options do not travel with the refusal.
  command_choice choice;
  choice.action = command_action::refuse;
  choice.problem = std::move(problem);
  return choice;
}

// The options as the help lists them: each as it is written, its lines from column 24 (below
// it, for an option too wide for the column).
std::string options_help(std::span<const option_row> options) {
  constexpr std::size_t help_column = 24;
  const std::string indent(help_column, ' ');
  std::string text;
  for (const option_row& row : options) {
    // The six blanks are as wide as "  -n, ", which keeps the long names in one column.
    std::string line =
        row.short_name != '\0' ? std::string("  -") + row.short_name + ", " : std::string(6, ' ');
    line += std::string("--") + row.long_name;
    if (row.value_name != nullptr) line += std::string("=") + row.value_name;
    // At least two blanks must separate the option from its help: "  -n, --records=N" is 17 wide
    // and gets 7, while anything wider than 22 sends the help to the next line.
    line += line.size() + 2 <= help_column ? std::string(help_column - line.size(), ' ')
                                           : "\n" + indent;
    const std::string_view help = row.help;
    for (std::size_t start = 0; start < help.size();) {
      // Each help text must end in a newline. Without one, find returns npos, the addition wraps
      // to 0, and the loop would start over without end.
      const std::size_t end = help.find('\n', start) + 1;
      text += start == 0 ? line : indent;
      text += help.substr(start, end - start);
      start = end;
    }
  }
  return text;
}

// Every line fits a terminal of 80 columns.
std::string help_text(const program_description& program) {
  const std::string name = program.name;
  const std::string pass = program.pass;
  // Compared as text: any pass other than "read" gets the wording for writing.
  const bool reads = pass == "read";
  // The worked times are plain text and must follow any change to the waits: 1 + ... + 20 is 210
  // minutes, or 3 h 30 min, and 30 s x (1 + ... + 20) is 6300 s, or 1 h 45 min.
  return "Usage: " + name +
         " [OPTION]... [DIRECTORY]\n"
         "\n"
         "Measures how long the disk under DIRECTORY (the current directory when none is\n"
         "given) takes to answer after it has been left idle. Asks for a record count N\n"
         "and a maximum delay D in minutes, writes the test file hddtest.txt of N records\n"
         "(26 bytes each) in DIRECTORY, then for each minute from 1 to D waits that long\n"
         "without touching the disk and times one " +
         pass +
         " of the whole file, showing one\n"
         "line of elapsed seconds per delay (one clock tick is about 0.055 s; times of\n"
         "10 s or more are marked with %).\n"
         "\n"
         "The waits add up: 1 + 2 + ... + D minutes, so -d 20 waits 3 h 30 min in all.\n"
         "With --step S the waits are S, 2 x S, ... seconds up to D minutes:\n"
         "--step 30s -d 10 waits 1 h 45 min. --find waits for a few delays only:\n"
         "-d 20 --find waits at most 2 h 1 min (more only where a wait is disturbed or a\n"
         "pass does not reach the disk, as the search then asks again).\n"
         "\n"
         "Every " +
         pass + " is served by the disk, not by the page cache: " +
         (reads ? "the file's cached\npages are dropped before each read pass.\n"
                : "each write pass\nsyncs the file to the device before it ends.\n") +
         "When standard input is not a terminal its lines are the entries; when standard\n"
         "output is not a terminal it gets a plain text log of the run. With --json it\n"
         "gets JSON Lines instead, whatever it is, and typed entries show on the terminal;\n"
         "with --output FILE the JSON Lines go to FILE, and standard output is as without.\n"
         "The JSON Lines (schema_version 2) are objects of five types, each with the run's\n"
         "run_id: run (the settings, the host, waits_seconds and last_line_due), baseline\n"
         "(the pass with no wait), delay (one per result line or probe), reading (the\n"
         "closing line's figures) and end (how the run ended, end_time, duration_seconds).\n"
         "Ctrl+C ends the run; the terminal is left as it was found.\n"
         "\n"
         "Options (a long option may be shortened to any unique start of it):\n" +
         options_help(program_options) +
         "\n"
         "Exit status: 0 after the last delay, 1 after an error (the message shows its\n"
         "code and where it arose) or a failed write, 2 for a wrong command line or an\n"
         "input that ended before an entry no option gave; a run ended by Ctrl+C ends by\n"
         "SIGINT.\n";
}

// As GNU programs print it: the name and version, then the copyright and the licence.
std::string version_text(const program_description& program) {
  // The version macro must be a string literal, as it is joined to the literals on either side of
  // it at compile time.
  return std::string(program.name) +
         " (idlewake) " IDLEWAKE_VERSION
         "\n"
         "Copyright (C) 2026 the idlewake developers\n"
         "License Expat: the MIT licence <https://spdx.org/licenses/MIT.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace

// Only a view: the array it points into has static storage, so the span stays valid for the whole
// run. The help lists these rows.
const std::span<const option_row> program_options{options_of_both_programs};

command_choice read_command_line(int argc, const char* const* argv,
                                 std::span<const option_row> options) {
  // getopt_long reorders the pointers (never the texts), so it works on a copy of them.
  std::vector<char*> arguments;
  for (int index = 0; index < argc; ++index) arguments.push_back(const_cast<char*>(argv[index]));
  // An argument vector ends in a null pointer after its argc entries, and the copy keeps that
  // form.
  arguments.push_back(nullptr);
  const std::string short_options = short_options_of(options);
  const std::vector<option> long_options = long_options_of(options);
  opterr = 0;  // the messages are the project's own, escaped
  optind = 0;  // glibc starts afresh, whatever an earlier reading left
  command_choice choice;
  for (;;) {
    const int code =
        getopt_long(argc, arguments.data(), short_options.c_str(), long_options.data(), nullptr);
    // The options are used up. glibc has by default moved the other arguments behind them, so a
    // directory may stand before an option, and optind is the first of them.
    if (code == -1) break;
    if (code == '?' || code == ':') {
      return refused(problem_of(options, code, arguments[static_cast<std::size_t>(optind - 1)]));
    }
    // Any other code came from the tables built above from these same rows, so a row is found.
    const option_row& row = *row_of_code(options, code);
    // optarg is null for an option without a value, and a string_view must not be made from a null
    // pointer. An option given twice simply stores again, so the last one holds.
    std::string problem = row.take(choice, optarg != nullptr ? optarg : "");
    if (!problem.empty()) return refused(std::move(problem));
    if (choice.action != command_action::run) return choice;
  }
  // Waits for the end of the loop because the step and the maximum may come in either order.
  if (std::string problem = nothing_to_measure(choice.run); !problem.empty()) {
    return refused(std::move(problem));
  }
  // Refused before the file system is looked at. Given "a b", optind is at "a" and the message
  // names "b".
  if (argc - optind > 1) {
    return refused("unexpected argument " +
                   quoted(arguments[static_cast<std::size_t>(optind + 1)]));
  }
  // With no argument left, the choice keeps its default directory and nothing is checked here.
  if (optind < argc) {
    choice.directory = arguments[static_cast<std::size_t>(optind)];
    const std::string reason = directory_reason(choice.directory);
    if (!reason.empty()) return refused(directory_problem(choice.directory, reason));
  }
  return choice;
}

std::optional<int> whole_number(std::string_view text, int lowest, int highest) {
  int number = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading blank or '+', reports an empty text or an overflow as an error,
  // and stops at the first character that does not fit. So "12x" fails because `stop` falls short
  // of the end.
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc{} || stop != end || number < lowest || number > highest) {
    return std::nullopt;
  }
  return number;
}

std::optional<long long> duration_seconds(std::string_view text, plain_unit plain) {
  constexpr std::pair<char, long long> units[] = {{'s', 1}, {'m', 60}, {'h', 3600}};
  // The unit for a number without a letter; a letter found below replaces it, so "2h" becomes 2 x
  // 3600 = 7200 whatever `plain` says.
  long long unit_seconds = plain == plain_unit::minutes ? seconds_per_minute : 1;
  for (const auto& [letter, seconds] : units) {
    if (text.ends_with(letter)) {
      text.remove_suffix(1);
      unit_seconds = seconds;
      break;  // one unit at most: "5ms" is no duration
    }
  }
  const std::optional<int> number =
      whole_number(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  if (!number) return std::nullopt;
  // The product is a long long: even the largest int times 3600 fits. Negative durations pass, and
  // the caller sets the range.
  return *number * unit_seconds;
}

std::string way_problem_words(const walked_way& way) {
  const std::string where = ::quoted(std::string_view(way.where));
  // Without a default case, a compiler that warns about switches can point out an enumerator added
  // later. `none` gives an empty text.
  switch (way.problem) {
    case way_problem::other_users_directory:
      return "the directory " + where + " belongs to another user";
    case way_problem::directory_others_can_write:
      return "another user can write the directory " + where;
    case way_problem::other_users_link:
      return "the symbolic link " + where + " belongs to another user";
    case way_problem::link_in_sticky_directory:
      return "the symbolic link " + where +
             " in a sticky directory belongs to neither this user nor the directory's owner";
    case way_problem::none:
      break;
  }
  return "";
}

namespace {

// What refused the records' file: its way, a clash, what is in its place, or the open's reason.
std::string records_refusal_words(const records_opening& opening) {
  // The checks go from the most particular cause to the least. A walk that failed with an errno
  // has no way problem and falls through to the reply below.
  if (opening.way.problem != way_problem::none) return way_problem_words(opening.way);
  switch (opening.clash) {
    case records_clash::standard_output:
      return "it is the file standard output goes to";
    case records_clash::standard_error:
      return "it is the file standard error goes to";
    case records_clash::test_file:
      return std::string("it is the run's test file ") + test_file_name;
    case records_clash::none:
      break;
  }
  const file_reply& reply = opening.reply;
  if (const std::string_view found = what_is_in_place(reply.in_place); !found.empty()) {
    return "it " + std::string(found);
  }
  // Ahead of the reply's own reason, so a lock held elsewhere gets this wording even when a reason
  // is present.
  if (reply.condition == condition_lock_violation) return "held by another run";
  if (!reply.reason.empty()) return escaped_text(reply.reason);
  // Last resort, so that a reply without a reason still tells something.
  return "refused with condition " + std::to_string(reply.condition);
}

}  // namespace

std::string records_file_problem(std::string_view file, const records_opening& opening) {
  return "cannot write " + quoted(file) + ": " + records_refusal_words(opening);
}

std::string directory_problem(std::string_view directory, std::string_view reason) {
  // The reason goes in as given; names inside it must already be quoted, as block_device_reason
  // does with mount points.
  return "cannot use directory " + quoted(directory) + ": " + std::string(reason);
}

// Appended piece by piece: a sum of the quotes and a temporary sets off g++ 12's false -Wrestrict
// at -O3.
std::string quoted(std::string_view argument) {
  std::string text(1, '\'');
  text.append(escaped_text(argument));
  text += '\'';
  return text;
}

command_reply reply_to(const program_description& program, const command_choice& choice) {
  const std::string name = program.name;
  switch (choice.action) {
    case command_action::show_help:
      // Help that was asked for is a success and goes to standard output, where it can be piped; a
      // refusal goes to standard error with the usage status.
      return {0, reply_stream::standard_output, help_text(program)};
    case command_action::show_version:
      return {0, reply_stream::standard_output, version_text(program)};
    case command_action::refuse:
      return {exit_usage, reply_stream::standard_error,
              name + ": " + choice.problem + "\nTry '" + name + " --help'.\n"};
    case command_action::run:
      break;
  }
  // Reached for a choice that starts a run, which has no text to print; a caller tells it apart by
  // the action, not by this reply.
  return {};
}
