#include "platform/key_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const key_clock::time_point start{};

std::vector<key_event> keys_of(std::string_view bytes) {
  key_parser parser;
  parse_key_bytes(parser, bytes, start);
  settle_unfinished(parser, start + escape_timeout);
  return {parser.keys.begin(), parser.keys.end()};
}

TEST(key_parser, bytes_and_sequences_become_pc_keys) {
  // Delete with parameters, as long as a sequence may be kept (ESC [ 3 ; and ~ are 5 of its
  // bytes), and one byte longer.
  const std::string filler(longest_key_sequence - 5, '5');
  const std::string longest = "\x1b[3;" + filler + "~!";
  const std::string too_long = "\x1b[3;5" + filler + "~!";
  const std::vector<std::pair<std::string_view, std::vector<key_event>>> table = {
      {"a1 ", {{'a', 0}, {'1', 0}, {' ', 0}}},
      {"\r\n", {enter_key, enter_key}},
      {"\x7f\b", {backspace_key, backspace_key}},
      {"\t\x04", {{9, 0}, {4, 0}}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D",
       {position_key(scan_up), position_key(scan_down), position_key(scan_right),
        position_key(scan_left)}},
      {"\x1bOA\x1bOD\x1bOH\x1bOF",
       {position_key(scan_up), position_key(scan_left), position_key(scan_home),
        position_key(scan_end)}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[7~\x1b[4~\x1b[8~",
       {position_key(scan_home), position_key(scan_end), position_key(scan_home),
        position_key(scan_home), position_key(scan_end), position_key(scan_end)}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {position_key(scan_insert), position_key(scan_delete), position_key(scan_page_up),
        position_key(scan_page_down)}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS",
       {position_key(scan_f1), position_key(scan_f1 + 1), position_key(scan_f1 + 2),
        position_key(scan_f1 + 3)}},
      {"\x1b[11~\x1b[15~\x1b[17~\x1b[21~",
       {position_key(scan_f1), position_key(scan_f1 + 4), position_key(scan_f1 + 5),
        position_key(scan_f1 + 9)}},
      {"\x1b[[A\x1b[[E", {position_key(scan_f1), position_key(scan_f1 + 4)}},
      {"\x1b[1;5D\x1b[3;2~",
       {position_key(scan_left), position_key(scan_delete)}},  // modifiers are ignored
      {"\x1b[24~\x1b[Z!", {{'!', 0}}},                         // keys without a PC code are dropped
      {"\x1bx!", {escape_key, {'x', 0}, {'!', 0}}},            // an Alt key is Esc, then the key
      {"77\0335", {{'7', 0}, {'7', 0}, escape_key, {'5', 0}}},
      {"\x1b\r", {escape_key, enter_key}},
      // A sequence that cannot complete gives back the byte that does not belong to it.
      {"\x1b[[\r", {enter_key}},
      {"\x1b[[5", {{'5', 0}}},
      {"\x1bO\r", {enter_key}},
      {"\x1b[1;\r", {enter_key}},
      {"\x1b[1\x1b[D", {position_key(scan_left)}},
      {"\x1b", {escape_key}},
      {"\x1b\x1b[D", {escape_key, position_key(scan_left)}},
      {"\xc3\xa9\xe2\x96\x91\xe2\x98\xba", {{0x82, 0}, {0xB0, 0}, {0x01, 0}}},
      {"\xe2\x82\xac\xf0\x9f\x98\x80!", {{'!', 0}}},  // no screen byte shows them
      {"\xff\x80\xc3!", {{'!', 0}}},                  // not UTF-8
      {longest, {{0, 83}, {'!', 0}}},
      {too_long, {{'!', 0}}},  // dropped up to its final byte
  };
  for (const auto& [bytes, expected] : table) {
    EXPECT_EQ(keys_of(bytes), expected) << testing::PrintToString(std::string(bytes));
  }
}

TEST(key_parser, a_sequence_split_across_reads_is_one_key) {
  key_parser parser;
  parse_key_bytes(parser, "\x1b", start);
  parse_key_bytes(parser, "[", start + 10ms);
  EXPECT_TRUE(parser.keys.empty());
  parse_key_bytes(parser, "D", start + 20ms);
  EXPECT_EQ(std::vector<key_event>(parser.keys.begin(), parser.keys.end()),
            (std::vector<key_event>{position_key(scan_left)}));
  parse_key_bytes(parser, "\xc3", start);
  parse_key_bytes(parser, "\xa9", start + 10ms);
  EXPECT_EQ(parser.keys.back(), (key_event{0x82, 0}));
}

TEST(key_parser, a_lone_escape_waits_out_the_timeout) {
  key_parser parser;
  parse_key_bytes(parser, "\x1b", start);
  EXPECT_EQ(time_to_settle(parser, start + 30ms), escape_timeout - 30ms);
  settle_unfinished(parser, start + escape_timeout - 1ms);
  EXPECT_TRUE(parser.keys.empty());
  settle_unfinished(parser, start + escape_timeout);
  EXPECT_EQ(parser.keys.front(), escape_key);
  EXPECT_EQ(time_to_settle(parser, start + escape_timeout), std::nullopt);
}

TEST(key_parser, an_unfinished_sequence_that_times_out_is_dropped) {
  for (std::string_view bytes : {"\x1b[", "\x1b[1;", "\x1bO", "\xe2\x96"}) {
    EXPECT_TRUE(keys_of(bytes).empty()) << testing::PrintToString(std::string(bytes));
  }
}

std::vector<key_event> plain_keys(std::string_view text) {
  std::vector<key_event> keys;
  for (char c : text) keys.push_back(c == '\r' ? enter_key : key_event{std::uint8_t(c), 0});
  return keys;
}

// Bytes that keys are made of, weighted towards the ones that start and continue sequences.
std::string random_key_bytes(std::mt19937& random, std::size_t count) {
  static constexpr std::string_view alphabet =
      "\x1b\x1b\x1b[[[OO0123456789;;~~ABCDEHPZu a\r\x7f\t"
      "\xc3\xa9\xe2\x96\x91\xff";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += alphabet[pick(random)];
  return bytes;
}

// Whatever arrives, in whatever chunks: the unfinished bytes stay within one sequence's bound,
// the timeout consumes every byte, and the keys typed after it all come through.
TEST(key_parser, random_bytes_in_random_chunks_leave_nothing_behind) {
  std::mt19937 random(15);  // fixed: a failure can be replayed
  std::uniform_int_distribution<std::size_t> chunk(1, 12);
  for (int round = 0; round < 500; ++round) {
    key_parser parser;
    const std::string bytes = random_key_bytes(random, 1 + round % 97);
    for (std::size_t first = 0; first < bytes.size();) {
      const std::size_t length = std::min(chunk(random), bytes.size() - first);
      parse_key_bytes(parser, std::string_view(bytes).substr(first, length), start);
      ASSERT_LE(parser.unfinished.size(), longest_key_sequence) << testing::PrintToString(bytes);
      first += length;
    }
    settle_unfinished(parser, start + escape_timeout);
    ASSERT_TRUE(parser.unfinished.empty() && !parser.discarding) << testing::PrintToString(bytes);
    const std::size_t before = parser.keys.size();
    parse_key_bytes(parser, "tail 42\r", start + escape_timeout);
    EXPECT_EQ(std::vector<key_event>(parser.keys.begin() + static_cast<std::ptrdiff_t>(before),
                                     parser.keys.end()),
              plain_keys("tail 42\r"))
        << testing::PrintToString(bytes);
  }
}

// Four megabytes of one sequence that never ends, read as a terminal delivers it: the parser
// keeps no more than a sequence's bound and drops it all (quadratic parsing took half a minute).
TEST(key_parser, a_sequence_that_never_ends_is_dropped_in_bounded_space) {
  key_parser parser;
  parse_key_bytes(parser, "\x1b[", start);
  const std::string chunk(256, '1');
  for (int i = 0; i < 4 * 4096; ++i) {
    parse_key_bytes(parser, chunk, start);
    ASSERT_LE(parser.unfinished.size(), longest_key_sequence);
  }
  EXPECT_TRUE(parser.keys.empty());
  parse_key_bytes(parser, "~5", start);  // its final byte ends it; the key after it counts
  EXPECT_EQ(std::vector<key_event>(parser.keys.begin(), parser.keys.end()), plain_keys("5"));
  parse_key_bytes(parser, "\x1b[" + std::string(100, ';'), start);
  settle_unfinished(parser, start + escape_timeout);  // a silence ends it too
  parse_key_bytes(parser, "7", start + escape_timeout);
  EXPECT_EQ(parser.keys.back(), (key_event{'7', 0}));
}

TEST(key_parser, plain_input_keeps_its_bytes_with_line_feed_as_enter) {
  EXPECT_EQ(key_of_plain_byte('\n'), enter_key);
  EXPECT_EQ(key_of_plain_byte('\r'), (key_event{13, 0}));
  EXPECT_EQ(key_of_plain_byte(0x1b), (key_event{27, 0}));
  EXPECT_EQ(key_of_plain_byte(0xe9), (key_event{0xe9, 0}));
}

// The reads as they arrive, and the keys they give: a line feed ends no second line after a
// carriage return, whichever read brings it; a carriage return alone still ends a line.
TEST(key_parser, plain_input_reads_cr_lf_as_one_line_end) {
  const key_event cr{13, 0};
  const key_event four{'4', 0};
  struct row_case {
    std::vector<std::string> reads;
    std::vector<key_event> keys;
  };
  for (const row_case& c : {
           row_case{{"4\r\n"}, {four, cr}},
           row_case{{"4\r", "\n"}, {four, cr}},    // split between two reads
           row_case{{"4\r\r\n"}, {four, cr, cr}},  // an empty line ended by CR LF
           row_case{{"4\r4"}, {four, cr, four}},   // CR alone
           row_case{{"4\n\n"}, {four, enter_key, enter_key}},
           row_case{{"\r", "4\n"}, {cr, four, enter_key}},  // the state is one byte deep
       }) {
    key_parser parser;
    for (const std::string& read : c.reads) parse_plain_bytes(parser, read);
    EXPECT_EQ(std::vector<key_event>(parser.keys.begin(), parser.keys.end()), c.keys)
        << testing::PrintToString(c.reads);
  }
}

}  // namespace
