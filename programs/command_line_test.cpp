/*
 * Turns argument lists into a command_choice with read_command_line, passes that to reply_to, and
 * compares status, stream, text and settings with what each command line should give. Nothing here
 * starts a run; parsing and replying are plain calls whose results are compared as values. The
 * words for a refused records file, the help and the version are checked from records and choices
 * built by hand, without parsing. The lengths quoted in the help and the man page are compared
 * with those the run-length functions compute, so text and behaviour have to change together.
 */
#include "programs/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "delaytest/run_length.h"
#include "programs/step_option.h"

namespace {

// The program most checks speak for. Its name has to agree with the one spelled out in refusal()
// and in the expected help and version texts.
const program_description readdelay = {"readdelay", "read"};

// Parses a list of arguments written without the program name. The vector is taken by value so
// that the name can be put in front without touching the caller's list. A test may pass its own
// option table; the span only refers to it, so the table has to live until the call returns.
command_choice choice_of(std::vector<const char*> arguments,
                         std::span<const option_row> options = program_options) {
  // getopt_long takes the first element for the program's name and starts reading after it.
  // Without this line the first real argument would be skipped, and an empty list would have no
  // name at all.
  arguments.insert(arguments.begin(), "readdelay");
  return read_command_line(static_cast<int>(arguments.size()), arguments.data(), options);
}

// The whole text of a refusal around one problem: "unexpected argument '10'" becomes "readdelay:
// unexpected argument '10'", a newline, then the line that points to --help. The problem has to be
// given in its escaped form already, since nothing is escaped here.
std::string refusal(const std::string& problem) {
  return "readdelay: " + problem + "\nTry 'readdelay --help'.\n";
}

// Labels a failed check with its command line. Each argument goes through quoted, so the rows that
// hold control characters or broken UTF-8 don't send those bytes raw into the test log. A row
// without arguments gives an empty label.
std::string shown(const std::vector<const char*>& arguments) {
  std::string text;
  for (const char* each : arguments) text += quoted(each) + " ";
  return text;
}

// What each command line makes the program do before any run: its exit status, the stream
// it writes to, and the text (the start of it, for the help and the version).
TEST(command_line, each_command_line_and_its_outcome) {
  constexpr auto out = reply_stream::standard_output;
  constexpr auto error = reply_stream::standard_error;
  constexpr auto none = reply_stream::none;
  // Only the start of the help and of the version is written here, as the loop compares no more
  // than this many characters of either.
  const std::string help = "Usage: readdelay [OPTION]... [DIRECTORY]\n";
  const std::string version = "readdelay (idlewake) ";
  // Shared by two kinds of refusal: a missing value ("needs a value: ...") and a bad one ("invalid
  // step '0': not ..."). The bounds hold after the unit is applied: 60m is 3600 seconds and
  // passes, 61m is 3660 and is refused.
  const std::string wanted =
      "a whole number of seconds from 1 to 3600, or one with a unit: 30s, 2m, 1h";
  const std::string entry = "a whole number from -32768 to 32767";
  // The range counts minutes, after conversion. "-1966080s" is -32768 minutes and just fits;
  // "547h" is 32820 minutes and is refused with these words. A number of seconds that doesn't
  // divide by 60, such as "90s", gets the shorter "not a whole number of minutes" instead.
  const std::string minutes =
      "a whole number of minutes from -32768 to 32767, or one with a unit: 120s, 20m, 2h";
  // The refusals of both entries name the long option even when the short one was typed: "-n 1e3"
  // is reported "for --records". A missing value is different and repeats the option as written,
  // "option '-d' needs a value".
  const std::string records = "invalid record count ";
  const std::string delay = "invalid maximum delay ";
  using entries = std::pair<std::optional<std::int16_t>, std::optional<std::int16_t>>;
  // One command line and what it should lead to. Rows fill the fields by position and stop early
  // where the defaults fit, so a new field belongs at the end, with a default, or the existing
  // rows would shift.
  struct row {
    std::vector<const char*> arguments;
    int status;
    reply_stream stream;
    std::string text;
    // A row that sets a later field can't leave this one out. Those without a --step write 60
    // here, so they hold only while the default step is 60 seconds.
    int step = default_step_seconds;
    // The record count, then the maximum delay. An empty optional means the option wasn't given,
    // which differs from a given 0: "-n0 --max=0" expects {0, 0}, while "-d 1" expects no count
    // and a delay of 1.
    entries given{};
    // Also true for every accepted --output, with or without --json, because choosing where
    // records go turns them on.
    bool json = false;
    bool find = false;
    // Empty both when no --output is given and when the last one is "-"; the json field tells
    // these two cases apart.
    std::string records_file{};
  };
  // The operand rows depend on the file system: "/" and "." have to be directories, /dev/null has
  // to exist and not be one, and the current directory must hold nothing named "-", "-n" or "no".
  // In the byte rows, the literal "\x9b" "5" is written in two pieces because a hexadecimal escape
  // takes every hex digit that follows it; the expected \2335 is the octal escape \233 and then
  // the plain digit 5.
  const std::vector<row> table = {
      {{}, 0, none, ""},
      {{"--"}, 0, none, ""},  // a lone "--" ends the options, and no operand follows
      {{"--step", "5", "--"}, 0, none, "", 5},
      {{"--step=6"}, 0, none, "", 6},
      {{"-s", "7"}, 0, none, "", 7},
      {{"-s8"}, 0, none, "", 8},
      {{"--st=9"}, 0, none, "", 9},                      // an abbreviation that is unique
      {{"--s", "10", "--step", "11"}, 0, none, "", 11},  // the last one counts
      {{"--help"}, 0, out, help},
      {{"-h"}, 0, out, help},
      {{"--he"}, 0, out, help},
      {{"-hx"}, 0, out, help},           // the first deciding option decides, in a cluster too
      {{"10", "--help"}, 0, out, help},  // options come before operands, wherever written
      {{"-V"}, 0, out, version},
      {{"--vers"}, 0, out, version},
      {{"--version", "--bogus"}, 0, out, version},
      {{"--bogus", "--help"}, 2, error, refusal("unknown option '--bogus'")},
      {{"--bogus=3"}, 2, error, refusal("unknown option '--bogus=3'")},
      {{"-x"}, 2, error, refusal("unknown option '-x'")},
      {{"-xh"}, 2, error, refusal("unknown option '-x'")},
      {{"--help=1"}, 2, error, refusal("option '--help' takes no value")},
      {{"--ver=1"}, 2, error, refusal("option '--version' takes no value")},
      {{"--step"}, 2, error, refusal("option '--step' needs a value: " + wanted)},
      {{"--st"}, 2, error, refusal("option '--step' needs a value: " + wanted)},
      {{"-s"}, 2, error, refusal("option '-s' needs a value: " + wanted)},
      {{"--step", "abc"}, 2, error, refusal("invalid step 'abc': not " + wanted)},
      {{"--step="}, 2, error, refusal("invalid step '': not " + wanted)},
      {{"-s0"}, 2, error, refusal("invalid step '0': not " + wanted)},
      {{"--step", "3600"}, 0, none, "", 3600},  // the longest step; 3601 is refused
      {{"--step", "3601"}, 2, error, refusal("invalid step '3601': not " + wanted)},
      // The two entries, each in the range its prompt accepts.
      {{"-n", "10", "-d", "2"}, 0, none, "", 60, {10, 2}},
      {{"--records=32767", "--max-delay=-32768"}, 0, none, "", 60, {32767, -32768}},
      {{"-n0", "--max=0", "--json"}, 0, none, "", 60, {0, 0}, true},
      {{"-d", "1"}, 0, none, "", 60, {std::nullopt, 1}},  // the other is asked for
      {{"--rec", "-7"}, 0, none, "", 60, {-7, std::nullopt}},
      {{"-n", "32768"}, 2, error, refusal(records + "'32768' for --records: not " + entry)},
      {{"-n", "-32769"}, 2, error, refusal(records + "'-32769' for --records: not " + entry)},
      {{"-n", "1e3"}, 2, error, refusal(records + "'1e3' for --records: not " + entry)},
      {{"-n", "2.5"}, 2, error, refusal(records + "'2.5' for --records: not " + entry)},
      {{"-n", "+5"}, 2, error, refusal(records + "'+5' for --records: not " + entry)},
      {{"-n", " 5"}, 2, error, refusal(records + "' 5' for --records: not " + entry)},
      {{"--records="}, 2, error, refusal(records + "'' for --records: not " + entry)},
      {{"-d", "&H1F"}, 2, error, refusal(delay + "'&H1F' for --max-delay: not " + minutes)},
      {{"-d", "99999999999"},
       2,
       error,
       refusal(delay + "'99999999999' for --max-delay: not " + minutes)},
      {{"-d"}, 2, error, refusal("option '-d' needs a value: " + minutes)},
      // Units: a plain number is minutes for -d, seconds for --step.
      {{"-d", "120s"}, 0, none, "", 60, {std::nullopt, 2}},
      {{"-d", "20m"}, 0, none, "", 60, {std::nullopt, 20}},
      {{"-d", "2h", "--step", "30s"}, 0, none, "", 30, {std::nullopt, 120}},
      {{"-d", "-2h", "-s2m"}, 0, none, "", 120, {std::nullopt, -120}},  // as -120 would be
      {{"--max=546h", "--step=1h"}, 0, none, "", 3600, {std::nullopt, 32760}},
      {{"-d", "-1966080s"}, 0, none, "", 60, {std::nullopt, -32768}},  // the range's ends
      {{"-d", "1966020s"}, 0, none, "", 60, {std::nullopt, 32767}},
      {{"-d", "90s"},
       2,
       error,
       refusal(delay + "'90s' for --max-delay: not a whole number of minutes")},
      {{"-d", "-30s"},
       2,
       error,
       refusal(delay + "'-30s' for --max-delay: not a whole number of minutes")},
      {{"-d", "547h"}, 2, error, refusal(delay + "'547h' for --max-delay: not " + minutes)},
      {{"-d", "32768m"}, 2, error, refusal(delay + "'32768m' for --max-delay: not " + minutes)},
      {{"-d", "99999999999h"},
       2,
       error,
       refusal(delay + "'99999999999h' for --max-delay: not " + minutes)},
      {{"-d", "m"}, 2, error, refusal(delay + "'m' for --max-delay: not " + minutes)},  // no number
      {{"-d", "-h"}, 2, error, refusal(delay + "'-h' for --max-delay: not " + minutes)},
      {{"-d", "5ms"},
       2,
       error,
       refusal(delay + "'5ms' for --max-delay: not " + minutes)},  // one unit
      {{"-d", "5M"}, 2, error, refusal(delay + "'5M' for --max-delay: not " + minutes)},
      {{"-d", "5 m"}, 2, error, refusal(delay + "'5 m' for --max-delay: not " + minutes)},
      {{"-d", "1.5h"}, 2, error, refusal(delay + "'1.5h' for --max-delay: not " + minutes)},
      {{"-d", "5\033s"}, 2, error, refusal(delay + "'5\\033s' for --max-delay: not " + minutes)},
      {{"-s", "60m"}, 0, none, "", 3600},
      {{"-s", "61m"}, 2, error, refusal("invalid step '61m': not " + wanted)},
      {{"-s", "3601s"}, 2, error, refusal("invalid step '3601s': not " + wanted)},
      {{"-s", "2h"}, 2, error, refusal("invalid step '2h': not " + wanted)},
      {{"-s", "0m"}, 2, error, refusal("invalid step '0m': not " + wanted)},
      {{"-s", "s"}, 2, error, refusal("invalid step 's': not " + wanted)},
      {{"-s", "30sec"}, 2, error, refusal("invalid step '30sec': not " + wanted)},
      {{"--json=1"}, 2, error, refusal("option '--json' takes no value")},
      {{"--find"}, 0, none, "", 60, {}, false, true},
      {{"--fi", "-s", "2", "-d", "1", "--json"}, 0, none, "", 2, {std::nullopt, 1}, true, true},
      // The records' file: with --json too, in either order, the file takes them; "-" is
      // standard output, and the last --output counts.
      {{"-o", "run.jsonl"}, 0, none, "", 60, {}, true, false, "run.jsonl"},
      {{"--output=-"}, 0, none, "", 60, {}, true},
      {{"--out", "a", "--json"}, 0, none, "", 60, {}, true, false, "a"},
      {{"--json", "-ob"}, 0, none, "", 60, {}, true, false, "b"},
      {{"-o", "a", "--output", "-"}, 0, none, "", 60, {}, true},
      {{"--output"},
       2,
       error,
       refusal("option '--output' needs a value: a file name, or - for standard output")},
      {{"--output="}, 2, error, refusal("invalid file '' for --output: not a file name")},
      {{"--find=1"}, 2, error, refusal("option '--find' takes no value")},
      {{"-f"}, 2, error, refusal("unknown option '-f'")},  // written long only
      // The operand: a directory that exists, at most one.
      {{"."}, 0, none, ""},
      {{"-n", "1", "/", "-d", "1"}, 0, none, "", 60, {1, 1}},  // options after it too
      {{"--", "-n"},
       2,
       error,
       refusal("cannot use directory '-n': No such file or directory")},  // an operand now
      {{"-"}, 2, error, refusal("cannot use directory '-': No such file or directory")},
      {{"no/such/dir"},
       2,
       error,
       refusal("cannot use directory 'no/such/dir': No such file or directory")},
      {{""}, 2, error, refusal("cannot use directory '': No such file or directory")},
      {{"/dev/null"}, 2, error, refusal("cannot use directory '/dev/null': Not a directory")},
      {{"/dev/null/x"}, 2, error, refusal("cannot use directory '/dev/null/x': Not a directory")},
      {{".", "10"}, 2, error, refusal("unexpected argument '10'")},
      // Control characters never reach the terminal raw; a backslash is doubled so that
      // the escapes stay unambiguous.
      {{"--step=\033[2J"}, 2, error, refusal("invalid step '\\033[2J': not " + wanted)},
      {{"--\033[31m"}, 2, error, refusal("unknown option '--\\033[31m'")},
      {{"-\x7f"}, 2, error, refusal("unknown option '-\\177'")},
      // C1 controls in UTF-8: CSI (U+009B) and U+0080; U+00A0 and a 0x9B inside another
      // character (U+011B) are no controls.
      {{"--step=\xc2\x9b[2J"}, 2, error, refusal("invalid step '\\302\\233[2J': not " + wanted)},
      {{".", "\xc2\x80\xc2\xa0\xc4\x9b\xc2"},
       2,
       error,
       refusal("unexpected argument '\\302\\200\xc2\xa0\xc4\x9b\\302'")},
      // A byte that is no part of valid UTF-8 is escaped whatever it is: a lone 0x9B (CSI on an
      // 8-bit terminal), 0xFF, an overlong form, a surrogate, a sequence cut short; U+20AC and
      // U+1F600 are text.
      {{"--step=\x9b"
        "5"},
       2,
       error,
       refusal("invalid step '\\2335': not " + wanted)},
      {{".", "\xff\xc0\xaf\xed\xa0\x80\xe2\x82 \xe2\x82\xac\xf0\x9f\x98\x80\xf4\x90\x80\x80"},
       2,
       error,
       refusal("unexpected argument '\\377\\300\\257\\355\\240\\200\\342\\202 "
               "\xe2\x82\xac\xf0\x9f\x98\x80\\364\\220\\200\\200'")},
      {{".", "a\\b\tc"}, 2, error, refusal("unexpected argument 'a\\\\b\\011c'")},
  };
  // The rows are independent, and the checks are EXPECT, so one wrong row doesn't hide the outcome
  // of those after it.
  for (const row& each : table) {
    const command_choice choice = choice_of(each.arguments);
    const command_reply reply = reply_to(readdelay, choice);
    EXPECT_EQ(reply.status, each.status) << shown(each.arguments);
    EXPECT_EQ(reply.stream, each.stream) << shown(each.arguments);
    // On standard output the reply is cut to the length of the expected text, so only its start
    // has to agree. For a refusal or a run npos keeps the whole reply: a refusal must match to its
    // last newline, and a run must have written nothing.
    EXPECT_EQ(reply.text.substr(0, each.stream == out ? each.text.size() : std::string::npos),
              each.text)
        << shown(each.arguments);
    // The settings count only when a run follows. After a refusal, help or version the reply is
    // the whole outcome, and the defaults in such a row's remaining fields are not expectations.
    if (choice.action == command_action::run) {
      EXPECT_EQ(choice.run.step_seconds, each.step) << shown(each.arguments);
      EXPECT_EQ(choice.run.record_count, each.given.first) << shown(each.arguments);
      EXPECT_EQ(choice.run.max_delay, each.given.second) << shown(each.arguments);
      EXPECT_EQ(choice.run.json_lines, each.json) << shown(each.arguments);
      EXPECT_EQ(choice.run.find_threshold, each.find) << shown(each.arguments);
      EXPECT_EQ(choice.records_file, each.records_file) << shown(each.arguments);
    }
  }
}

// Two options that start alike: a start they share names both, one that is only one's picks
// it, and an option written in full is never ambiguous.
// Each refusal of -o says what it found, in the words the test file's refusals have.
TEST(command_line, a_refused_records_file_is_named_with_what_was_found) {
  // These three helpers each fill a different part of the answer an open gives, so that the words
  // can be traced to that part. This one sets what was found in the file's place and leaves the
  // condition's own text empty.
  const auto in_place = [](file_in_place found) {
    return records_opening{{condition_access_denied, 0, "", found}, {}};
  };
  // The fault lies on the way to the file, so the message has to name the part "/srv/x" given here
  // as well as the file itself.
  const auto way = [](way_problem problem) {
    return records_opening{{condition_access_denied, 0}, {-1, 0, problem, "/srv/x"}};
  };
  // The condition and the way stay at their defaults; the clash alone has to be enough for a
  // refusal.
  const auto clash = [](records_clash with) { return records_opening{{}, {}, with}; };
  // The last two rows use no helper, since there the condition decides: a lock violation has fixed
  // words, while a path that was not found passes on the text it carries.
  const std::pair<records_opening, std::string> table[] = {
      {in_place(file_in_place::symbolic_link), "it is a symbolic link"},
      {in_place(file_in_place::fifo), "it is a FIFO"},
      {in_place(file_in_place::directory), "it is a directory"},
      {in_place(file_in_place::device), "it is a device"},
      {in_place(file_in_place::second_link), "it has a second hard link"},
      {in_place(file_in_place::other_owner), "it belongs to another user"},
      {clash(records_clash::standard_output), "it is the file standard output goes to"},
      {clash(records_clash::standard_error), "it is the file standard error goes to"},
      {clash(records_clash::test_file), "it is the run's test file hddtest.txt"},
      {way(way_problem::other_users_directory), "the directory '/srv/x' belongs to another user"},
      {way(way_problem::directory_others_can_write),
       "another user can write the directory '/srv/x'"},
      {way(way_problem::other_users_link), "the symbolic link '/srv/x' belongs to another user"},
      {way(way_problem::link_in_sticky_directory),
       "the symbolic link '/srv/x' in a sticky directory belongs to neither this user nor the "
       "directory's owner"},
      {records_opening{{condition_lock_violation, 0}, {}}, "held by another run"},
      {records_opening{{condition_path_not_found, 0, "No such file or directory"}, {}},
       "No such file or directory"},
  };
  for (const auto& [opening, words] : table) {
    // The raw byte 0x9B in the name has to come out as \233, which shows that file names are
    // escaped in these messages as arguments are. The rest of the line is the same for all rows,
    // only the reason changes.
    EXPECT_EQ(records_file_problem("run\x9b.jsonl", opening),
              "cannot write 'run\\233.jsonl': " + words);
  }
}

// A disk's device where its file system's directory is meant: the words say what to give.
TEST(command_line, a_block_device_for_directory_asks_for_a_directory_on_that_disk) {
  // Creating a block device is a privileged call, so an ordinary user's test run skips this check
  // instead of failing it.
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  // mkdtemp replaces the six X characters in the string's own buffer, so the string can't be
  // const, and it holds the real directory name only after the next line.
  std::string place = (std::filesystem::temp_directory_path() / "idlewake_disk.XXXXXX").string();
  ASSERT_NE(::mkdtemp(place.data()), nullptr);
  const std::string device = place + "/sdz";
  // The expected words end in "none of it is mounted", so the device number has to be one that no
  // mounted file system uses on the machine running the test.
  ASSERT_EQ(::mknod(device.c_str(), S_IFBLK | 0600, ::makedev(7, 1023)), 0);
  const command_choice choice = choice_of({device.c_str()});
  EXPECT_EQ(reply_to(readdelay, choice).status, 2);
  EXPECT_EQ(choice.problem, "cannot use directory '" + device +
                                "': a block device; give a directory on a mounted file system "
                                "of that disk (none of it is mounted)");
  // Removes the node along with its directory. The EXPECT checks above don't leave the test, so
  // this also runs after a wrong message.
  std::filesystem::remove_all(place);
}

TEST(command_line, an_ambiguous_abbreviation_names_its_possibilities) {
  // A table of just two options, whose names share "ste" and part at the fourth letter. The second
  // takes no value and has no short form; its function leaves the choice alone and returns an
  // empty text, which means accepted.
  const std::vector<option_row> options = {
      step_option,
      {"steady", '\0', nullptr, nullptr, "a flag\n",
       [](command_choice&, std::string_view) { return std::string(); }},
  };
  EXPECT_EQ(choice_of({"--ste"}, options).problem,
            "option '--ste' is ambiguous; possibilities: '--step' '--steady'");
  // The message repeats the abbreviation without its "=5": the value plays no part in deciding
  // which option is meant.
  EXPECT_EQ(choice_of({"--st=5"}, options).problem,
            "option '--st' is ambiguous; possibilities: '--step' '--steady'");
  // One letter more than the shared start settles it, and the run action shows that the option was
  // also accepted.
  EXPECT_EQ(choice_of({"--stea"}, options).action, command_action::run);
  EXPECT_EQ(choice_of({"--step", "5"}, options).run.step_seconds, 5);
}

TEST(command_line, the_help_lists_every_option_and_fits_80_columns) {
  // Both programs are checked because the help is put together from the program's name and its
  // "read" or "write", so a line could fit for one and be too long for the other.
  for (const program_description program :
       {readdelay, program_description{"writedelay", "write"}}) {
    // Builds the choice directly, its fields in the order action, run, directory, problem,
    // records_file. A field added to command_choice before the last one would shift these values.
    const std::string text = reply_to(program, {command_action::show_help, {}, "", "", ""}).text;
    // rfind with position 0 can match only at the very start, so this tests a prefix without
    // searching the whole text.
    EXPECT_EQ(text.rfind(std::string("Usage: ") + program.name + " ", 0), 0u);
    EXPECT_NE(text.find(std::string("times one ") + program.pass + " of"), std::string::npos);
    // The newline and the spaces are part of what is checked: each option begins its line, and at
    // least two spaces part it from its help. Options that are only written long are indented by
    // six, which puts their "--" under that of the options with a short form.
    for (const char* option :
         {"\n  -n, --records=N  ", "\n  -d, --max-delay=D  ", "\n  -s, --step=SECONDS  ",
          "\n      --find  ", "\n      --json  ", "\n  -h, --help  ", "\n  -V, --version  "}) {
      EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // getline has taken the newline off, so 80 is the length of the visible line. It is counted
      // in bytes.
      EXPECT_LE(line.size(), 80u) << program.name << ": " << line;
    }
  }
}

// A run's length as the help and the man page write it: "3 h 30 min", "15 min 30 s".
std::string length_words(long long seconds) {
  std::string words;
  // Splits the seconds into hours, minutes below 60 and seconds below 60. 12600 gives 3, 30 and 0,
  // hence "3 h 30 min"; 930 gives 0, 15 and 30, hence "15 min 30 s". Hours have no upper limit, as
  // there is no unit for days.
  for (const auto& [count, unit] :
       {std::pair{seconds / 3600, " h"}, std::pair{seconds / 60 % 60, " min"},
        std::pair{seconds % 60, " s"}}) {
    // A part that is zero is left out together with its unit, so a length of 0 seconds gives an
    // empty text.
    if (count == 0) continue;
    // The space goes in only between parts, so the result neither starts nor ends with one.
    if (!words.empty()) words += ' ';
    words += std::to_string(count) + unit;
  }
  return words;
}

// Each length the help and the man page tell is the one the run waits; the man page's source
// has each setting in bold on the line before its length.
TEST(command_line, the_lengths_the_help_and_the_man_page_tell_are_the_runs) {
  // The words that lead up to a length in each text, and the length itself. An empty man text
  // means the example stands in the help alone.
  struct example {
    std::string help;
    std::string man;
    long long seconds;
  };
  // The seconds are computed, not written down, so a change to how long a run waits fails here
  // until both texts are updated. The functions take the step first and the delay second; an
  // example without --step passes 60, the default. The man strings follow the page's source, where
  // a hyphen in an option is written as a backslash and a hyphen.
  const example examples[] = {
      {"-d 20 waits ", ".B \\-d 20\nwaits ", sweep_waits_seconds(60, 20)},
      {"--step 30s -d 10 waits ", ".B \\-\\-step 30s \\-d 10\nwaits ", sweep_waits_seconds(30, 10)},
      {"-d 20 --find waits at most ", ".B \\-d 20 \\-\\-find\nwaits at most ",
       longest_search_waits_seconds(60, 20)},
      {"--step 2 -d 1 waits ", "", sweep_waits_seconds(2, 1)},
  };
  const std::string help = reply_to(readdelay, {command_action::show_help, {}, "", "", ""}).text;
  // MAN_PAGE has to expand to the path of the page's source, not of a formatted page, because the
  // searched strings contain its .B requests. If the file can't be opened, the page stays empty
  // and every example with a man text fails.
  std::ifstream file(MAN_PAGE);
  std::stringstream page;
  page << file.rdbuf();
  for (const example& each : examples) {
    // The lead-in and the length are searched as one string, so the length has to follow its own
    // example directly; the same length elsewhere in the help doesn't count.
    EXPECT_NE(help.find(each.help + length_words(each.seconds)), std::string::npos) << each.help;
    if (each.man.empty()) continue;
    EXPECT_NE(page.str().find(each.man + length_words(each.seconds)), std::string::npos)
        << each.man;
  }
}

TEST(command_line, the_version_names_the_copyright_and_the_licence_on_its_second_line) {
  const std::string text = reply_to(readdelay, {command_action::show_version, {}, "", "", ""}).text;
  std::istringstream lines(text);
  std::string first;
  std::string second;
  std::getline(lines, first);
  std::getline(lines, second);
  // Only the start of the first line is fixed, so a new version number doesn't break the check.
  // The second line is compared whole, including its year.
  EXPECT_EQ(first.rfind("readdelay (idlewake) ", 0), 0u) << first;
  EXPECT_EQ(second, "Copyright (C) 2026 the idlewake developers");
  EXPECT_NE(text.find("License Expat: the MIT licence"), std::string::npos) << text;
}

}  // namespace
