/*
 * Ends the program on a failure or a break through the hooks in `program_ends`, and builds number
 * and name texts for messages. The error stop and the break each call their hook when one is set
 * and otherwise exit directly, so both work before the hooks are filled in. A numeric exception
 * only leaves its code in `pending_error` and lets the caller carry on.
 */
#include "errors/errors.h"

#include <cfenv>

#include "platform/platform.h"

std::atomic<bool> pending_break{false};
std::uint16_t pending_error = 0;
std::int32_t current_location = 0;
program_end_hooks program_ends;

void error_stop_saying(int code, std::string_view words) {
  error_stop_at(code, current_location, words);
}

void error_stop_at(int code, std::int32_t location, std::string_view words) {
  if (program_ends.stop_with_error != nullptr) program_ends.stop_with_error(code, location, words);
  exit_with_status(exit_failure);
}

void test_pending_break() {
  system_platform().act_on_signals();
  if (!pending_break.load()) return;
  if (program_ends.end_by_break != nullptr) program_ends.end_by_break();
  exit_with_signal(break_signal_number);
}

void establish_numeric_environment() {
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
}

void raise_pending_error(int code) {
  if (pending_error == 0) pending_error = static_cast<std::uint16_t>(code);
  // Clears the flags this exception raised, so a later test of them finds only new ones.
  establish_numeric_environment();
}

std::string integer_text(std::int32_t value) {
  // Negated in unsigned arithmetic so that the most negative value works too.
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  std::string digits;
  do {
    // The lowest digit comes out first, so each goes in front: 53 gives "3", then "53". Zero still
    // yields one digit, as the loop tests at its end.
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return (value < 0 ? "-" : " ") + digits;
}

namespace {

void append_octal_escape(std::string& text, unsigned char byte) {
  text += '\\';
  // Three digits every time, so a digit that follows in the text cannot join the escape: 0x1B
  // gives 0, 3, 3.
  for (const int shift : {6, 3, 0}) text += static_cast<char>('0' + ((byte >> shift) & 7));
}

// A C1 control in UTF-8 (U+0080 to U+009F): 0xC2, then 0x80 to 0x9F.
bool starts_c1_control(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xC2 &&
         static_cast<unsigned char>(bytes[1]) >= 0x80 &&
         static_cast<unsigned char>(bytes[1]) <= 0x9F;
}

}  // namespace

std::string escaped_text(std::string_view text) {
  std::string escaped;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte == '\\') {
      // Doubled, so a name that spells out \033 stays distinct from one holding an ESC byte.
      escaped += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      append_octal_escape(escaped, byte);
    } else if (starts_c1_control(text.substr(index))) {
      append_octal_escape(escaped, byte);
      // Steps over the second byte, which the next pass would otherwise append raw.
      append_octal_escape(escaped, static_cast<unsigned char>(text[++index]));
    } else {
      escaped += text[index];
    }
  }
  return escaped;
}
