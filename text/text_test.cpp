#include "text/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(text, integer_text_has_a_sign_character) {
  EXPECT_EQ(integer_text(53), " 53");
  EXPECT_EQ(integer_text(0), " 0");
  EXPECT_EQ(integer_text(-7), "-7");
  EXPECT_EQ(integer_text(INT32_MIN), "-2147483648");
}

// Each byte a terminal could take as part of a control sequence is escaped; valid UTF-8 text
// is left as it is, up to U+10FFFF.
TEST(text, escaped_text_leaves_no_control_byte_and_no_byte_outside_utf8) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"\033[2J", "\\033[2J"},
      {"a\\b\tc\x7f", "a\\\\b\\011c\\177"},
      {"\xc2\x9b", "\\302\\233"},                                        // C1 control U+009B
      {"\xc2\xa0\xc4\x9b\xe2\x82\xac", "\xc2\xa0\xc4\x9b\xe2\x82\xac"},  // U+00A0, U+011B, U+20AC
      {"\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},  // up to U+10FFFF
      {"\x9b", "\\233"},                             // a lone continuation byte
      {"\xc0\xaf", "\\300\\257"},                    // overlong
      {"\xe0\x80\xaf", "\\340\\200\\257"},           // overlong in three bytes
      {"\xed\xa0\x80", "\\355\\240\\200"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\364\\220\\200\\200"},  // past U+10FFFF
      {"\xe2\x82", "\\342\\202"},                    // cut short
      {"\xff", "\\377"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escaped_text(text), escaped) << escaped;
}

}  // namespace
