#include "console/prompt.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "console/power_of_ten.h"
#include "console/screen.h"
#include "errors/errors.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t max_entry_length = 255;
// Enhanced keyboards give this character code for their separate cursor-block keys.
constexpr std::uint8_t cursor_block_code = 224;
constexpr int mantissa_digits = 18;
constexpr int exponent_cap = 9999;
// Beyond these decimal exponents no value of the 64-bit significand format remains.
constexpr int decimal_exponent_limit = 4933;
constexpr long double too_large_value = 0x1p127L;
constexpr int no_byte = -1;

// The line typed at the current prompt and the index of the next byte to read from it.
std::string entry_line;
std::size_t entry_position = 0;

// ---- Line editor ----

// Blocks on the keyboard when nothing is waiting; the screen is shown first, since the display
// sends output only when the program waits. The break is tested after asking for a key, so a
// break that the keyboard reports along with later keys ends the program before they are taken.
key_event next_key_event() {
  platform& os = system_platform();
  for (;;) {
    const bool waiting = os.key_waiting();
    test_pending_break();
    if (waiting) {
      key_event key = os.next_key();
      if (key.char_code == cursor_block_code) key.char_code = 0;
      return key;
    }
    show_screen();
    os.wait_for_key();
  }
}

bool is_left_arrow(key_event key) { return key.char_code == 0 && key.scan_code == scan_left; }

void place_cursor(int row, int column) {
  move_cursor(static_cast<std::int16_t>(row), static_cast<std::int16_t>(column));
}

// Backwards across a wrap too: column 1 goes to column 80 of the row above, and a pending wrap
// goes back to the bottom row's column 80, where the cursor already stands.
void move_back_one_cell() {
  if (screen.wrap_pending) {
    place_cursor(screen.screen_rows, screen_columns);
  } else if (screen.cursor_column == 1) {
    place_cursor(screen.cursor_row - 1, screen_columns);
  } else {
    place_cursor(screen.cursor_row, screen.cursor_column - 1);
  }
}

void erase_one_character() {
  if (entry_line.empty()) return;
  if (screen.cursor_row == 1 && screen.cursor_column == 1) return;
  entry_line.pop_back();
  move_back_one_cell();
  put_chars(" ");
  move_back_one_cell();
}

// A full line ignores further keys without a sound or a mark.
void append_character(std::uint8_t char_code) {
  if (entry_line.size() == max_entry_length) return;
  entry_line.push_back(static_cast<char>(char_code));
  put_chars(std::string_view(&entry_line.back(), 1));
}

void apply_key(key_event key) {
  if (key.char_code == backspace_key.char_code || is_left_arrow(key)) {
    erase_one_character();
  } else if (key.char_code == escape_key.char_code) {
    for (std::size_t count = entry_line.size(); count > 0; --count) erase_one_character();
  } else {
    append_character(key.char_code);
  }
}

// ---- Number reader ----

int peek_byte() {
  if (entry_position >= entry_line.size()) return no_byte;
  return static_cast<std::uint8_t>(entry_line[entry_position]);
}

// Takes the next byte when it is one of `choices`.
bool take_byte(std::string_view choices) {
  const int byte = peek_byte();
  if (byte == no_byte || choices.find(static_cast<char>(byte)) == std::string_view::npos) {
    return false;
  }
  ++entry_position;
  return true;
}

void skip_separators() {
  while (take_byte(" \t\n")) {
  }
}

// The value of a digit of any radix up to 16; a large value for any other byte.
int digit_value(int byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  return 99;
}

struct decimal_number {
  bool any_digit = false;
  std::uint64_t mantissa = 0;  // the first 18 significant digits, exactly
  int digit_count = 0;         // every significant digit
  std::optional<int> point_position;
  int exponent_part = 0;
};

void add_digit(decimal_number& number, int digit) {
  number.any_digit = true;
  if (digit == 0 && number.digit_count == 0) {
    if (number.point_position) --*number.point_position;
    return;
  }
  if (number.digit_count < mantissa_digits) {
    number.mantissa = number.mantissa * 10 + static_cast<std::uint64_t>(digit);
  }
  ++number.digit_count;
}

// Digits with at most one point; a second point ends the number.
void read_digits(decimal_number& number) {
  for (;; ++entry_position) {
    const int byte = peek_byte();
    if (byte == '.' && !number.point_position) {
      number.point_position = number.digit_count;
    } else if (byte >= '0' && byte <= '9') {
      add_digit(number, byte - '0');
    } else {
      break;
    }
  }
  if (!number.point_position) number.point_position = number.digit_count;
}

// After the exponent letter: an optional sign and digits, held at 9999 in magnitude.
int read_exponent() {
  const bool negative = peek_byte() == '-';
  take_byte("+-");
  int magnitude = 0;
  for (int digit; (digit = digit_value(peek_byte())) <= 9; ++entry_position) {
    magnitude = std::min(magnitude * 10 + digit, exponent_cap);
  }
  return negative ? -magnitude : magnitude;
}

// The value is 0.ddd × 10^t with t = point position + exponent.
long double decimal_value(const decimal_number& number) {
  if (number.digit_count == 0) return 0;
  const int t = *number.point_position + number.exponent_part;
  if (t >= decimal_exponent_limit) return too_large_value;
  if (t <= -decimal_exponent_limit) return 0;
  return scale_by_power_of_ten(static_cast<long double>(number.mantissa),
                               t - std::min(number.digit_count, mantissa_digits));
}

long double read_decimal_form() {
  const bool negative = peek_byte() == '-';
  take_byte("+-");
  decimal_number number;
  read_digits(number);
  if (!number.any_digit) return 0;
  if (take_byte("EeDd")) number.exponent_part = read_exponent();
  const long double value = decimal_value(number);
  return negative ? -value : value;
}

// After "&": a radix letter (octal when there is none) and digits below the radix, taken as a
// 16-bit two's-complement integer; no digit, or more than 16 bits, reads as 0.
long double read_radix_form() {
  std::uint32_t radix = 8;
  if (take_byte("Hh")) {
    radix = 16;
  } else if (take_byte("Bb")) {
    radix = 2;
  } else {
    take_byte("OoQq");
  }
  std::uint32_t accumulator = 0;
  bool any_digit = false;
  bool overflow = false;
  for (int digit; (digit = digit_value(peek_byte())) < static_cast<int>(radix); ++entry_position) {
    any_digit = true;
    if (!overflow) accumulator = accumulator * radix + static_cast<std::uint32_t>(digit);
    overflow = overflow || accumulator > 0xFFFF;
  }
  if (!any_digit || overflow) return 0;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(accumulator));
}

}  // namespace

namespace {

void start_entry_line(std::string prompt) {
  // The prompt's row, once the scroll that a pending wrap still owes has moved it up.
  screen.typed_line_row = screen.cursor_row + (screen.wrap_pending ? 1 : 0);
  put_chars(prompt);
  entry_line.clear();
}

// The log takes the line's rows, and the number reader starts at its first byte. A line that
// was not typed is not shown again on the terminal of the keys.
void end_entry_line(bool typed) {
  entry_position = 0;
  log_rows_to_cursor(screen.typed_line_row);
  if (!typed) screen.typed_line_row = 0;
  show_screen();
  screen.typed_line_row = 0;
}

// The prompt and the text as the line editor would have shown them, without a key read.
void take_given_line(std::string prompt, std::string_view text) {
  test_pending_break();
  start_entry_line(std::move(prompt));
  for (const char byte : text) append_character(static_cast<std::uint8_t>(byte));
  end_entry_line(false);
}

}  // namespace

void prompt_integer(std::string prompt, std::int16_t& variable, std::optional<std::int16_t> given) {
  if (given) {
    take_given_line(std::move(prompt), std::to_string(*given));
  } else {
    read_entry_line(std::move(prompt));
  }
  to_int16(next_number(), variable);
}

// The cursor is visible only while the line is typed; Enter writes nothing and leaves the
// cursor right after the typed text.
void read_entry_line(std::string prompt) {
  start_entry_line(std::move(prompt));
  const bool was_visible = screen.cursor_visible;
  screen.cursor_visible = true;
  for (key_event key = next_key_event(); key.char_code != enter_key.char_code;
       key = next_key_event()) {
    apply_key(key);
  }
  screen.cursor_visible = was_visible;
  end_entry_line(true);
}

long double next_number() {
  skip_separators();
  const long double value = take_byte("&") ? read_radix_form() : read_decimal_form();
  skip_separators();
  if (take_byte(",")) skip_separators();
  return value;
}

// Rounding follows the system's rounding mode: to nearest, ties to even.
void to_int16(long double value, std::int16_t& variable) {
  const long double rounded = std::nearbyint(value);
  if (rounded < -32768.0L || rounded > 32767.0L) {
    raise_pending_error(code_overflow);
    return;
  }
  variable = static_cast<std::int16_t>(rounded);
}
