/*
 * Checks the file operations from two sides: the bytes that end up in the file and the exact
 * requests made on the way. One fixture runs them on an in-memory platform that records each
 * request and can fail a chosen one; a second, derived from it, switches the same operations to
 * the real disk. Failures are observed as a user meets them: a body runs to its error stop and the
 * code is read off the display. The open files are kept behind free functions, outside the
 * fixtures, so a test must not leave one open for the next.
 */
#include "delaytest/file_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "console/screen.h"
#include "platform/real_file_conditions.h"
#include "testing/program_fixture.h"
#include "testing/real_files_fixture.h"

namespace {

using kind = file_request_kind;
using request_pattern = std::vector<std::pair<file_request_kind, std::uint32_t>>;

// The length of 22 matters: with two quotes, CR and LF a record is 26 bytes, and the request
// sizes, buffer crossings and space limits below are worked out from that.
const std::string test_line = "this is a test string.";
const std::string record_text = "\"this is a test string.\"\r\n";

std::string records(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += record_text;
  return text;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Uses file number 1, which must be free. A count of 0 still opens and closes the file and leaves
// it empty.
void write_pass(int count) {
  open_file(1, "hddtest.txt", file_mode::output, 128);
  for (int i = 0; i < count; ++i) {
    write_quoted_text(1, test_line);
    end_record(1);
  }
  close_file(1);
}

// One string receives the items in turn and the vector gets copies, so reusing its storage does
// not disturb earlier results. A count beyond the records in the file ends in error 62, not in a
// shorter list.
std::vector<std::string> read_pass(int count) {
  std::vector<std::string> items;
  std::string item;
  open_file(1, "hddtest.txt", file_mode::input, 128);
  for (int i = 0; i < count; ++i) {
    read_text_item(1, item);
    items.push_back(item);
  }
  close_file(1);
  return items;
}

// The code of the error stop shown on the display, 0 when there is none.
int shown_code(const memory_platform& shown_on) {
  // Rows count from 1 and the topmost message wins, so an older message must be cleared before the
  // body runs. The number starts after the six characters of "Error ", and stoi stops at the first
  // character that is no digit.
  for (int row = 1; row <= shown_on.rows; ++row) {
    const std::string text = shown_on.shown_row_text(row);
    if (text.starts_with("Error ")) return std::stoi(text.substr(6));
  }
  return 0;
}

// The in-memory fixture. Because the closing is handed to start_program, an error stop also closes
// what the body had open; the expected patterns that end in a close after a failure rely on this.
struct file_records_test : program_fixture {
  // Every end closes the open files, as the driver's start arranges.
  file_records_test() { start_program(close_all_files_quietly); }
  // Pending failures are dropped first: the quiet closing ends at its first failure, so one still
  // waiting could leave a file open for the next test.
  ~file_records_test() override {
    os.failures.clear();
    close_all_files_quietly();
  }

  // Runs `body` to its error stop and gives the code it raised.
  int raised_code(const std::function<void()>& body, const memory_platform& shown_on) {
    clear_screen();  // the only message shown is then this one's
    // A body that reaches no error stop fails the status check below, and the code is then 0,
    // which no case expects.
    const program_exit end = run_to_end(body);
    EXPECT_EQ(end.status, exit_failure);
    if (end.status != exit_failure) close_all_files_quietly();  // the next case starts clean
    return shown_code(shown_on);
  }
  int raised_code(const std::function<void()>& body) { return raised_code(body, os); }

  // Reduces the recorded requests to kind and amount, the two things the expected patterns fix.
  // Names, handles and conditions are left out and checked separately where they matter.
  request_pattern pattern() const {
    request_pattern kinds;
    for (const file_request& request : os.requests)
      kinds.emplace_back(request.kind, request.amount);
    return kinds;
  }

  // Replaces the whole content directly in the platform's file table, so no request is recorded
  // for it.
  void put_test_file(std::string_view bytes) { os.files["hddtest.txt"] = bytes_of(bytes); }

  // The items read until the first failure, and its code.
  std::pair<std::vector<std::string>, int> read_until_failure() {
    // The vector lives outside the body, so the items read before the error stop survive it.
    std::vector<std::string> items;
    const int code = raised_code([&] {
      std::string item;
      open_file(1, "hddtest.txt", file_mode::input, 128);
      // The loop has no exit of its own: the error stop of a failing read leaves it, and the
      // program end then closes file 1.
      for (;;) {
        read_text_item(1, item);
        items.push_back(item);
      }
    });
    return {items, code};
  }
};

// The requests of a pass over an existing file: the open with its emptying write of length 0 at
// position 0, four writes a record, then the closing. Three records give 4 + 12 + 3 = 19 requests.
request_pattern write_pass_pattern(int count) {
  request_pattern expected{{kind::open_file_for, 0},
                           {kind::device_info, 0},
                           {kind::set_position, 0},
                           {kind::write_file, 0}};
  for (int i = 0; i < count; ++i) {
    // Opening quote, the 22 characters, closing quote, and CR with LF together: 26 bytes in four
    // separate writes, none of them gathered in the buffer.
    for (std::uint32_t size : {1, 22, 1, 2}) expected.emplace_back(kind::write_file, size);
  }
  // Another write of length 0 sets the file's length where the writing stopped; it has to come
  // before the sync so that the sync covers it.
  expected.insert(expected.end(),
                  {{kind::write_file, 0}, {kind::sync_file, 0}, {kind::close_handle, 0}});
  return expected;
}

// The open itself drops the cached pages and fills the first buffer, so a pass of no records still
// has one read.
request_pattern read_pass_pattern(int count) {
  request_pattern expected{{kind::open_file_for, 0},
                           {kind::device_info, 0},
                           {kind::drop_cached_pages, 0},
                           {kind::set_position, 0},
                           {kind::read_file, 128}};
  // The file's size divided by 128, rounded up, and at least 1. For 3 records 78 bytes give 1, for
  // 5 records 130 bytes give 2, and for 64 records 1664 bytes give exactly 13, with no extra read
  // at the end.
  const int reads = std::max(1, (26 * count + 127) / 128);
  // Starts at 1 because read 0 belongs to the open. Each refill first positions at its own
  // multiple of 128.
  for (std::uint32_t read = 1; read < static_cast<std::uint32_t>(reads); ++read) {
    expected.insert(expected.end(), {{kind::set_position, 128 * read}, {kind::read_file, 128}});
  }
  expected.emplace_back(kind::close_handle, 0);
  return expected;
}

TEST_F(file_records_test,
       a_write_pass_creates_the_file_then_rewrites_it_with_four_writes_a_record) {
  for (int count : {0, 3, 64}) {
    SCOPED_TRACE(count);
    os.files.clear();
    os.requests.clear();
    write_pass(count);
    // Stops the test here if the list is too short, since the next lines index into it.
    ASSERT_GE(os.requests.size(), 2u);
    // The request carries the name in upper case, while the in-memory file is found under lower
    // case.
    EXPECT_EQ(os.requests[0].name, "HDDTEST.TXT");
    EXPECT_EQ(os.requests[0].condition, 0);  // the open for writing creates the file
    EXPECT_EQ(os.files.at("hddtest.txt"), bytes_of(records(count)));

    // Only this second pass is held against the full pattern, because the file now exists when it
    // is opened.
    os.requests.clear();
    write_pass(count);
    EXPECT_EQ(pattern(), write_pass_pattern(count));
    EXPECT_EQ(os.files.at("hddtest.txt"), bytes_of(records(count)));
  }
}

// Three records take 78 bytes; without the emptying, 922 of the old bytes would remain behind
// them.
TEST_F(file_records_test, an_existing_longer_file_is_emptied_by_the_output_open) {
  put_test_file(std::string(1000, 'x'));
  write_pass(3);
  EXPECT_EQ(os.files.at("hddtest.txt").size(), 78u);
  EXPECT_EQ(os.files.at("hddtest.txt"), bytes_of(records(3)));
}

TEST_F(file_records_test,
       a_read_pass_reads_each_128_bytes_once_with_a_position_before_every_refill) {
  // An empty file, one that fits the first buffer, one that crosses into the second by 2 bytes,
  // and one that ends exactly on a buffer's end.
  for (int count : {0, 3, 5, 64}) {
    SCOPED_TRACE(count);
    put_test_file(records(count));
    os.requests.clear();
    EXPECT_EQ(read_pass(count),
              std::vector<std::string>(static_cast<std::size_t>(count), test_line));
    EXPECT_EQ(pattern(), read_pass_pattern(count));
  }
}

// The fifth record takes bytes 104 to 129. Its text and both quotes still lie in the first buffer,
// the closing quote as the last byte, 127; CR and LF are in the second.
TEST_F(file_records_test,
       the_fifth_record_is_one_item_across_the_first_buffer_and_reuses_its_storage) {
  put_test_file(records(6));
  open_file(1, "hddtest.txt", file_mode::input, 128);
  std::string item;
  for (int i = 0; i < 4; ++i) read_text_item(1, item);
  // The pointer stays equal only if the next read neither reallocates the string nor puts another
  // in its place.
  const char* storage = item.data();
  // The last request is still the read made by the open: four items came out of the buffer without
  // asking for more.
  EXPECT_EQ(os.requests.back().kind, kind::read_file);
  const std::size_t requests_before = os.requests.size();

  read_text_item(1, item);
  EXPECT_EQ(item, test_line);
  EXPECT_EQ(item.data(), storage);
  // The two are the position at 128 and the read. They come with the fifth item already, because
  // its end is settled only by looking at what follows the closing quote.
  ASSERT_EQ(os.requests.size(), requests_before + 2);  // refilled once, by the item end rule
  EXPECT_EQ(os.requests[requests_before].amount, 128u);
  read_text_item(1, item);
  EXPECT_EQ(item, test_line);
  close_file(1);
}

TEST_F(file_records_test, read_back_edge_cases) {
  struct read_case {
    const char* what;
    std::string bytes;
    std::vector<std::string> items;
  };
  // An unquoted item ends at a comma, CR or end mark, but not at LF, whereas quotes keep all of
  // these as text. The literal with the end mark before "cd" is split in two because a hex escape
  // would otherwise take c and d as further digits.
  const std::vector<read_case> cases{
      {"cut short inside a record",
       records(2) + "\"this is a t",
       {test_line, test_line, "this is a t"}},
      {"missing closing quote runs to the next quote", "\"abc\r\nxyz\"\r\n", {"abc\r\nxyz"}},
      {"missing closing quote runs to the end", "\"abc\r\n", {"abc\r\n"}},
      {"end mark at an item start", records(1) + "\x1A" + records(1), {test_line}},
      {"end mark inside an unquoted item",
       "ab\x1A"
       "cd",
       {"ab"}},
      {"end mark and line ends inside quotes", "\"a\x1A\r\nb\"", {"a\x1A\r\nb"}},
      {"unquoted: blanks before skipped, TAB and LF dropped, trailing blanks kept",
       "  a b\tc\n d ,\"q\"\r\n",
       {"a bc d ", "q"}},
      {"items separated by commas and blanks", "\"a\" , \"b\"\rx\r\n", {"a", "b", "x"}},
      {"empty file", "", {}},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.what);
    put_test_file(c.bytes);
    const auto [items, code] = read_until_failure();
    EXPECT_EQ(items, c.items);
    // Even an item cut short by the end is delivered first; 62 comes with the read after it.
    EXPECT_EQ(code, 62);
  }
}

// The last position is 78, the bytes really received, and not 128: a refill continues from the
// actual end of the data. The close after it comes from the program end.
TEST_F(file_records_test, the_first_read_past_the_end_refills_once_more_and_raises_62) {
  put_test_file(records(3));
  const auto [items, code] = read_until_failure();
  EXPECT_EQ(items.size(), 3u);
  EXPECT_EQ(code, 62);
  const request_pattern all = pattern();
  const request_pattern tail(all.end() - 3, all.end());
  EXPECT_EQ(tail, (request_pattern{
                      {kind::set_position, 78}, {kind::read_file, 128}, {kind::close_handle, 0}}));
}

TEST_F(file_records_test, an_item_may_hold_32750_bytes_and_no_more) {
  // The limit counts the text alone, so the quotes around the 32750 characters do not use it up.
  // The 62 is the ordinary end of the file after the item.
  put_test_file(std::string(1, '"').append(32750, 'x').append("\"\r\n"));
  EXPECT_EQ(read_until_failure(),
            (std::pair<std::vector<std::string>, int>{{std::string(32750, 'x')}, 62}));
  // One character more raises 15 instead of giving a shortened item.
  put_test_file(std::string(32751, 'x'));
  EXPECT_EQ(read_until_failure().second, 15);
}

TEST_F(file_records_test, the_operations_own_refusals) {
  put_test_file(records(1));
  // Each group has its own code: 64 for a name that is empty or holds a wildcard, 5 for a buffer
  // of length 0, 52 for a number that is not open, 55 for one already open, 54 for an operation
  // against the file's mode.
  const std::vector<std::pair<int, std::function<void()>>> cases{
      {64, [] { open_file(1, "", file_mode::output, 128); }},
      {64, [] { open_file(1, "hdd*.txt", file_mode::input, 128); }},
      {64, [] { open_file(1, "hddtest.tx?", file_mode::output, 128); }},
      {5, [] { open_file(1, "hddtest.txt", file_mode::input, 0); }},
      {52, [] { write_quoted_text(1, test_line); }},
      {52, [] { end_record(2); }},
      {52,
       [] {
         std::string item;
         read_text_item(1, item);
       }},
      {55,
       [] {
         open_file(1, "hddtest.txt", file_mode::input, 128);
         // A different name, so the 55 is owed to the number in use and not to the file.
         open_file(1, "other", file_mode::output, 128);
       }},
      {54,
       [] {
         open_file(1, "hddtest.txt", file_mode::input, 128);
         write_quoted_text(1, test_line);
       }},
      {54,
       [] {
         open_file(1, "hddtest.txt", file_mode::input, 128);
         end_record(1);
       }},
      {54,
       [] {
         std::string item;
         open_file(1, "hddtest.txt", file_mode::output, 128);
         read_text_item(1, item);
       }},
  };
  for (const auto& [code, body] : cases) {
    os.requests.clear();
    EXPECT_EQ(raised_code(body), code);
  }
  os.requests.clear();
  EXPECT_EQ(raised_code([] { open_file(1, "", file_mode::input, 0); }), 64);  // the name first
  // The name is refused before the first request, so a bad one touches no file.
  EXPECT_TRUE(os.requests.empty());
}

// The question mark is character 256. Checked before the cut, the name would raise 64; after it,
// 255 letters remain and the open succeeds.
TEST_F(file_records_test, a_name_is_cut_to_255_characters_before_it_is_checked) {
  const std::string name = std::string(255, 'a') + "?";
  open_file(1, name, file_mode::output, 128);
  close_file(1);
  EXPECT_EQ(os.requests[0].name, std::string(255, 'A'));
  EXPECT_TRUE(os.files.contains(std::string(255, 'a')));
}

TEST_F(file_records_test, each_file_system_condition_raises_the_code_of_its_table) {
  // Pairs of condition and code. Several conditions share a code, as 2 and 18 both give 53, so the
  // code alone does not tell the condition back.
  const std::vector<std::pair<int, int>> table{
      {1, 75},  {2, 53},   {3, 76},  {4, 67},  {5, 75},  {6, 51},  {7, 241}, {8, 7},
      {9, 241}, {10, 241}, {11, 51}, {12, 51}, {13, 51}, {14, 68}, {15, 68}, {16, 75},
      {17, 74}, {18, 53},  {19, 70}, {20, 68}, {21, 71}, {22, 51}, {23, 72}, {24, 51},
      {25, 72}, {26, 72},  {27, 72}, {28, 27}, {29, 72}, {30, 72}, {31, 57}, {32, 70},
      {33, 70}, {34, 75},  {39, 61}, {83, 75}, {-1, 75}};
  put_test_file(records(1));
  for (const auto& [condition, code] : table) {
    SCOPED_TRACE(condition);
    // The number after the kind picks which request of that kind fails; 1 is the first.
    os.failures = {{kind::open_file_for, 1, condition}};
    EXPECT_EQ(raised_code([] { open_file(1, "hddtest.txt", file_mode::input, 128); }), code);
  }
}

// The real file layer's errno, through its condition, to the code the user reads.
TEST_F(file_records_test, each_errno_of_a_refused_open_raises_its_code) {
  const std::vector<std::pair<int, int>> mapping{
      {ENOENT, 53}, {ENOTDIR, 76}, {ENAMETOOLONG, 76}, {EMFILE, 67}, {ENFILE, 67},
      {ENOMEM, 7},  {EROFS, 70},   {ETXTBSY, 70},      {EBUSY, 70},  {EAGAIN, 70},
      {EIO, 72},    {ENXIO, 68},   {ENODEV, 68},       {EBADF, 51},  {EINVAL, 51},
      {EACCES, 75}, {EPERM, 75},   {EISDIR, 75},       {ELOOP, 75},  {EEXIST, 75}};
  put_test_file(records(1));
  for (const auto& [error_number, code] : mapping) {
    SCOPED_TRACE(error_number);
    // No system call fails here: the errno is translated by the real layer's function and the
    // resulting condition is injected into the in-memory open.
    os.failures = {{kind::open_file_for, 1, file_condition_for_errno(error_number)}};
    EXPECT_EQ(raised_code([] { open_file(1, "hddtest.txt", file_mode::input, 128); }), code);
  }
}

// The words in the message's brackets name the request and the system's reason, or what its
// condition alone says (code 70 which of its two it is); the name is escaped.
TEST_F(file_records_test, a_refused_request_raises_its_code_and_words_wherever_it_comes_in_a_pass) {
  struct refusal_case {
    const char* what;
    injected_failure failure;
    file_mode pass;
    int code;
    std::string words;
  };
  // The request numbers follow from the patterns above. In a write pass of 3 records, write 1 is
  // the emptying, 2 the first quote and 3 the first text; 14 is the closing length, after 1 + 3 *
  // 4 writes. In a read pass, position 1 and read 1 belong to the open, so number 2 of each is the
  // refill.
  const std::vector<refusal_case> cases{
      {"open for writing",
       {kind::open_file_for, 1, 5, "Permission denied"},
       file_mode::output,
       75,
       "cannot open hddtest.txt: Permission denied"},
      {"device query",
       {kind::device_info, 1, 15},
       file_mode::output,
       68,
       "cannot examine hddtest.txt"},
      {"emptying position",
       {kind::set_position, 1, 25},
       file_mode::output,
       72,
       "cannot position in hddtest.txt"},
      {"emptying write", {kind::write_file, 1, 19}, file_mode::output, 70, "read-only file system"},
      {"a record's text",
       {kind::write_file, 3, 29, "Input/output error"},
       file_mode::output,
       72,
       "cannot write hddtest.txt: Input/output error"},
      {"the closing length",
       {kind::write_file, 14, 32, "Device or resource busy"},
       file_mode::output,
       70,
       "cannot set the length of hddtest.txt: Device or resource busy"},
      {"the closing sync",
       {kind::sync_file, 1, 39, "No space left on device"},
       file_mode::output,
       61,
       "cannot sync hddtest.txt: No space left on device"},
      {"the close", {kind::close_handle, 1, 6}, file_mode::output, 51, "cannot close hddtest.txt"},
      {"open for reading",
       {kind::open_file_for, 1, 33},
       file_mode::input,
       70,
       "the test file is in use by another run"},
      {"cache drop",
       {kind::drop_cached_pages, 1, 21},
       file_mode::input,
       71,
       "cannot drop the cached pages of hddtest.txt"},
      {"first read", {kind::read_file, 1, 30}, file_mode::input, 72, "cannot read hddtest.txt"},
      {"refill position",
       {kind::set_position, 2, 31},
       file_mode::input,
       57,
       "cannot position in hddtest.txt"},
      {"refill read",
       {kind::read_file, 2, 23, "Input/output error"},
       file_mode::input,
       72,
       "cannot read hddtest.txt: Input/output error"},
      // The held file gone: missing to a read (53), not to be created anew by a write (75); another
      // file under its name (75).
      {"removed",
       {kind::open_file_for, 1, 2, "No such file or directory", file_in_place::held_file_removed},
       file_mode::input,
       53,
       "the test file was removed"},
      {"removed before a write",
       {kind::open_file_for, 1, 34, "", file_in_place::held_file_removed},
       file_mode::output,
       75,
       "the test file was removed"},
      {"replaced",
       {kind::open_file_for, 1, 34},
       file_mode::input,
       75,
       "the test file was replaced"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Six records are 156 bytes, enough for a read pass to need its second read.
    put_test_file(records(6));
    os.failures = {c.failure};
    // Without this, a stop that wrote nothing could pass on the message of the case before.
    os.standard_error.clear();
    EXPECT_EQ(
        raised_code([&] { c.pass == file_mode::output ? write_pass(3) : (void)read_pass(6); }),
        c.code);
    EXPECT_TRUE(os.standard_error.ends_with(" (" + c.words + ")\n")) << os.standard_error;
    // Whatever failed, the file number is free again and the handle closed.
    os.requests.clear();
    // If number 1 were still open, this open would be refused with 55.
    write_pass(1);
    EXPECT_EQ(os.requests.front().kind, kind::open_file_for);
    EXPECT_EQ(os.requests.front().condition, 0);
  }
}

// What stands in the file's place is named, by the name as the opener gave it, escaped.
TEST_F(file_records_test, a_file_in_the_place_of_the_test_file_is_named_in_words) {
  struct place_case {
    std::string name;
    file_in_place in_place;
    std::string words;
  };
  // The condition is the same in each case, so the code is 75 throughout and only the words
  // differ. In the last name the control bytes come out as octal, 0x1b as \033 and 0xc2 0x9b as
  // \302\233, and the backslash is doubled, so none of them reaches the terminal raw.
  const std::vector<place_case> cases{
      {"hddtest.txt", file_in_place::symbolic_link, "hddtest.txt is a symbolic link"},
      {"hddtest.txt", file_in_place::directory, "hddtest.txt is a directory"},
      {"hddtest.txt", file_in_place::fifo, "hddtest.txt is a FIFO"},
      {"hddtest.txt", file_in_place::device, "hddtest.txt is a device"},
      {"hddtest.txt", file_in_place::other_special, "hddtest.txt is not a regular file"},
      {"hddtest.txt", file_in_place::second_link, "hddtest.txt has a second hard link"},
      {"a\x1b[2J\xc2\x9b\\", file_in_place::other_owner,
       "a\\033[2J\\302\\233\\\\ belongs to another user"},
  };
  for (const place_case& c : cases) {
    SCOPED_TRACE(c.words);
    os.standard_error.clear();
    os.failures = {{kind::open_file_for, 1, condition_access_denied, "", c.in_place}};
    EXPECT_EQ(raised_code([&c] { open_file(1, c.name, file_mode::output, 128); }), 75);
    EXPECT_TRUE(os.standard_error.ends_with(" (" + c.words + ")\n")) << os.standard_error;
  }
}

TEST_F(file_records_test, a_failed_open_step_closes_the_handle_it_had) {
  put_test_file(records(1));
  os.failures = {{kind::device_info, 1, 6}};
  EXPECT_EQ(raised_code([] { open_file(1, "hddtest.txt", file_mode::input, 128); }), 51);
  // A single close, made for the failed open: the program end found no open file left and added no
  // second one.
  EXPECT_EQ(
      pattern(),
      (request_pattern{{kind::open_file_for, 0}, {kind::device_info, 0}, {kind::close_handle, 0}}));
}

TEST_F(file_records_test, a_full_medium_raises_61_and_keeps_every_byte_that_fitted) {
  os.space_left = 30;
  EXPECT_EQ(raised_code([] { write_pass(3); }), 61);
  // The 30 bytes are one record of 26, the next opening quote and the first 3 characters of its
  // text, so a write that only partly fits still keeps its part.
  EXPECT_EQ(os.files.at("hddtest.txt"), bytes_of(records(3).substr(0, 30)));
  // The program end closed the file: its length set where the writing stopped, then synced.
  const request_pattern all = pattern();
  const request_pattern tail(all.end() - 3, all.end());
  EXPECT_EQ(tail, (request_pattern{
                      {kind::write_file, 0}, {kind::sync_file, 0}, {kind::close_handle, 0}}));
}

// Condition 29 alone would raise 72 and condition 6 raises 51. Getting 51 shows that the close was
// still made and that its failure replaced the earlier one.
TEST_F(file_records_test, a_failed_sync_still_closes_the_handle_and_the_last_failure_is_raised) {
  os.failures = {{kind::sync_file, 1, 29}, {kind::close_handle, 1, 6}};
  EXPECT_EQ(raised_code([] { write_pass(1); }), 51);
  EXPECT_EQ(os.requests.back().kind, kind::close_handle);
}

// Closing is the exception: writing to or reading from a number that is not open raises 52.
TEST_F(file_records_test, closing_a_number_that_is_not_open_does_nothing) {
  close_file(1);
  close_all_files();
  EXPECT_TRUE(os.requests.empty());
}

TEST_F(file_records_test, closing_all_files_takes_the_most_recent_first) {
  put_test_file(records(1));
  open_file(1, "hddtest.txt", file_mode::input, 128);
  open_file(2, "other.txt", file_mode::output, 128);
  os.requests.clear();
  close_all_files();
  EXPECT_EQ(pattern(), (request_pattern{{kind::write_file, 0},
                                        {kind::sync_file, 0},
                                        {kind::close_handle, 0},
                                        {kind::close_handle, 0}}));
  // Number 2 was opened last, with handle 6, and needs three requests because it is an output
  // file. The input file with handle 5 follows with a bare close.
  EXPECT_EQ(os.requests[2].handle, 6u);
  EXPECT_EQ(os.requests[3].handle, 5u);
}

TEST_F(file_records_test, the_quiet_closing_stops_at_a_failure_and_the_loud_one_raises_it) {
  put_test_file(records(1));
  open_file(1, "hddtest.txt", file_mode::input, 128);
  open_file(2, "hddtest.txt", file_mode::input, 128);
  os.failures = {{kind::close_handle, 1, 5}};
  os.requests.clear();
  close_all_files_quietly();
  EXPECT_EQ(os.requests.size(), 1u);  // file 2 only

  os.failures = {{kind::close_handle, 1, 5}};
  // Number 2 is free again although its close failed. Number 1 was not reached by the quiet
  // closing and is still open.
  open_file(2, "hddtest.txt", file_mode::input, 128);
  EXPECT_EQ(raised_code([] { close_all_files(); }), 75);
}

// On the real file system, in a fresh directory of the build tree.
struct real_file_records_test : file_records_test {
  scratch_directory scratch;
  real_files_platform disk_os;
  // The base constructor has already started the program on os; from here on the operations go to
  // the disk.
  real_file_records_test() { use_platform(disk_os); }
  ~real_file_records_test() override {
    // The files are closed while the real platform that opened them is still in use. Switching
    // back to os must follow before disk_os is destroyed, since the base destructor closes once
    // more.
    close_all_files_quietly();
    use_platform(os);
  }
  // Hides the base's version of one argument, which would look for the message on os, where
  // nothing is shown now.
  int raised_code(const std::function<void()>& body) {
    return file_records_test::raised_code(body, disk_os);
  }
};

TEST_F(real_file_records_test, the_bytes_on_disk_and_read_back) {
  write_pass(3);
  EXPECT_EQ(file_bytes("hddtest.txt"), bytes_of(records(3)));
  EXPECT_EQ(read_pass(3), std::vector<std::string>(3, test_line));
  EXPECT_EQ(raised_code([] { read_pass(4); }), 62);
}

TEST_F(real_file_records_test, an_existing_longer_file_is_emptied) {
  put_file("hddtest.txt", std::string(5000, 'x'));
  write_pass(2);
  EXPECT_EQ(file_bytes("hddtest.txt"), bytes_of(records(2)));
}

TEST_F(real_file_records_test, a_missing_file_gives_53_and_a_missing_directory_76) {
  EXPECT_EQ(raised_code([] { read_pass(1); }), 53);
  // The system reports ENOENT for a missing directory too, which the errno table turns into 53, so
  // 76 needs the two cases told apart.
  EXPECT_EQ(raised_code([] { open_file(1, "nowhere/hddtest.txt", file_mode::output, 128); }), 76);
}

// Following the link in output mode would empty its target, and a plain open of a FIFO can wait
// for its other end, so both must be refused without being opened in the usual way.
TEST_F(real_file_records_test, a_symbolic_link_and_a_fifo_are_refused_with_75_and_left_untouched) {
  put_file("target.txt", "keep me");
  std::filesystem::create_symlink("target.txt", "hddtest.txt");
  for (file_mode mode : {file_mode::output, file_mode::input}) {
    SCOPED_TRACE(mode == file_mode::output ? "writing" : "reading");
    EXPECT_EQ(raised_code([&] { open_file(1, "hddtest.txt", mode, 128); }), 75);
  }
  EXPECT_TRUE(std::filesystem::is_symlink("hddtest.txt"));
  EXPECT_EQ(file_bytes("target.txt"), bytes_of("keep me"));

  // The name must be free before a FIFO can be made under it.
  std::filesystem::remove("hddtest.txt");
  ASSERT_TRUE(make_fifo("hddtest.txt"));
  for (file_mode mode : {file_mode::output, file_mode::input}) {
    SCOPED_TRACE(mode == file_mode::output ? "writing" : "reading");
    EXPECT_EQ(raised_code([&] { open_file(1, "hddtest.txt", mode, 128); }), 75);
  }
  EXPECT_TRUE(std::filesystem::is_fifo("hddtest.txt"));
}

TEST_F(real_file_records_test, a_full_file_size_limit_gives_61_and_keeps_every_byte_that_fitted) {
  {
    // Kept to this inner block so that the limit covers the write pass alone.
    const file_size_limit limit(30);
    EXPECT_EQ(raised_code([] { write_pass(3); }), 61);
  }
  EXPECT_EQ(file_bytes("hddtest.txt"), bytes_of(records(3).substr(0, 30)));
}

// A read-only tmpfs when root (70, write-protected); file modes otherwise (75, access denied).
TEST_F(real_file_records_test, a_read_only_place_refuses_the_write_pass) {
  namespace fs = std::filesystem;
  const tmpfs_mount place(scratch.path / "place");
  const fs::path file = place.path / "hddtest.txt";
  // Written while the place still accepts it; the refused pass must leave this record as it is.
  put_file(file, records(1));
  int expected = 70;
  if (place.mounted) {
    ASSERT_TRUE(place.make_read_only());
  } else {
    fs::permissions(file, fs::perms::owner_read);
    expected = 75;
    // File modes do not bind every user, so a trial open decides whether the case can be tested.
    // It appends, because a plain output open would empty the file.
    if (std::ofstream(file, std::ios::app)) GTEST_SKIP() << "file modes do not refuse writing here";
  }
  // The pass opens its file by a relative name, so the working directory decides where it lands.
  fs::current_path(place.path);
  EXPECT_EQ(raised_code([] { write_pass(1); }), expected);
  // Leaves the place before it goes out of scope: a mount that holds the working directory is
  // busy.
  fs::current_path(scratch.path);
  EXPECT_EQ(file_bytes(file), bytes_of(records(1)));
}

}  // namespace
