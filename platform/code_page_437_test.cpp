/*
 * Checks the character table in both directions and its UTF-8 output, first on chosen bytes, then
 * on the whole range between the two end bytes.
 */
#include "platform/code_page_437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(code_page_437, bytes_show_their_published_glyphs) {
  const std::vector<std::pair<std::uint8_t, char32_t>> table = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0D, U'\u266A'}, {0x1F, U'\u25BC'},
      {0x20, U' '},      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9E, U'\u20A7'},
      {0xA9, U'\u2310'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC5, U'\u253C'}, {0xCE, U'\u256C'},
      {0xDF, U'\u2580'}, {0xE0, U'\u03B1'}, {0xE6, U'\u00B5'}, {0xF9, U'\u2219'}, {0xFA, U'\u00B7'},
      {0xFE, U'\u25A0'}, {0xFF, U' '},
  };
  for (const auto& [byte, glyph] : table) {
    EXPECT_EQ(displayed_character(byte), glyph) << "byte " << int{byte};
  }
}

TEST(code_page_437, every_glyph_but_the_blanks_is_distinct_and_leads_back_to_its_byte) {
  std::set<char32_t> seen;
  // Leaves out 0x00 and 0xFF, which show the same blank as 0x20 and would fail the test for
  // distinct glyphs. The blank itself must lead back to 0x20.
  for (int byte = 0x01; byte <= 0xFE; ++byte) {
    const char32_t glyph = displayed_character(static_cast<std::uint8_t>(byte));
    EXPECT_TRUE(seen.insert(glyph).second) << "byte " << byte;
    EXPECT_EQ(byte_showing(glyph), byte) << "byte " << byte;
  }
  // The way back knows the no-break space as 0xFF, although that byte is displayed as a plain
  // blank.
  EXPECT_EQ(byte_showing(U'\u00A0'), 0xFF);
  EXPECT_EQ(byte_showing(U'\u20AC'), std::nullopt);
  EXPECT_EQ(byte_showing(U'\n'), std::nullopt);
}

TEST(code_page_437, glyphs_are_written_as_utf8) {
  std::string out;
  // Covers UTF-8 forms of one, two and three bytes: "A", U+00A2 and U+2588.
  for (std::uint8_t byte : {0x41, 0x00, 0x9B, 0xDB, 0xFF}) append_glyph(out, byte);
  EXPECT_EQ(out, "A \u00A2\u2588 ");
}

}  // namespace
