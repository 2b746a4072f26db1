#include "text/text.h"

#include <algorithm>
#include <cstddef>

std::string integer_text(std::int32_t value) {
  // Negated in unsigned arithmetic so that the most negative value works too.
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return (value < 0 ? "-" : " ") + digits;
}

namespace {

void append_octal_escape(std::string& text, unsigned char byte) {
  text += '\\';
  for (const int shift : {6, 3, 0}) text += static_cast<char>('0' + ((byte >> shift) & 7));
}

// The length of the valid UTF-8 sequence `bytes` starts with (shortest form, no surrogate,
// nothing above U+10FFFF), 0 where it starts none: a lone continuation byte, a sequence cut
// short, 0xC0, 0xC1, 0xF5 to 0xFF.
std::size_t utf8_sequence_length(std::string_view bytes) {
  const auto at = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  // The second byte's range narrows for the leads that could spell an overlong form, a
  // surrogate or a code point past U+10FFFF; the others take 0x80 to 0xBF.
  std::size_t length = 0;
  unsigned char lowest = 0x80;
  unsigned char highest = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) lowest = 0xA0;
    if (lead == 0xED) highest = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lowest = 0x90;
    if (lead == 0xF4) highest = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length || at(1) < lowest || at(1) > highest) return 0;
  for (std::size_t index = 2; index < length; ++index) {
    if (at(index) < 0x80 || at(index) > 0xBF) return 0;
  }
  return length;
}

// A C1 control in UTF-8 (U+0080 to U+009F): 0xC2, then 0x80 to 0x9F.
bool is_c1_control(std::string_view sequence) {
  return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
         static_cast<unsigned char>(sequence[1]) <= 0x9F;
}

}  // namespace

std::string escaped_text(std::string_view text) {
  std::string escaped;
  for (std::size_t index = 0; index < text.size();) {
    const auto byte = static_cast<unsigned char>(text[index]);
    const std::size_t length = utf8_sequence_length(text.substr(index));
    const std::string_view sequence = text.substr(index, std::max<std::size_t>(length, 1));
    if (byte == '\\') {
      escaped += "\\\\";
    } else if (length == 0 || byte < 0x20 || byte == 0x7f || is_c1_control(sequence)) {
      for (const char each : sequence)
        append_octal_escape(escaped, static_cast<unsigned char>(each));
    } else {
      escaped += sequence;
    }
    index += sequence.size();
  }
  return escaped;
}
