#include "console/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "console/power_of_ten.h"
#include "errors/errors.h"

pattern_state current_pattern;

namespace {

constexpr int generated_digits = 18;
constexpr long double lowest_generated = 1e17L;  // the smallest integer of 18 digits
constexpr long double above_generated = 1e18L;
constexpr int free_form_digits = 7;
constexpr int pattern_digits = 19;
constexpr int lowest_pattern_exponent = -18;
constexpr char no_field_words[] = "a pattern with no digit field";

// floor(e × log10 2), with log10 2 taken as 19728 / 65536; the shift floors negatives too.
int decimal_estimate(int binary_exponent) { return (binary_exponent * 19728) >> 16; }

// The magnitude × 10^(17 − k), rounded to an integer, halves to even.
long double scaled_to_integer(long double magnitude, int k) {
  return std::nearbyint(scale_by_power_of_ten(magnitude, 17 - k));
}

struct leading_digits {
  std::uint64_t digits = 0;  // exactly 18 decimal digits
  int k = 0;                 // magnitude ≈ 0.d1...d18 × 10^(k + 1)
};

// The first 18 significant digits of a finite, normal, positive magnitude.
leading_digits first_eighteen_digits(long double magnitude) {
  int k = decimal_estimate(std::ilogb(magnitude));
  long double scaled = scaled_to_integer(magnitude, k);
  // Far below the single-precision range the estimate can be one too large.
  if (scaled < lowest_generated) scaled = scaled_to_integer(magnitude, --k);
  if (scaled >= above_generated) {
    scaled = std::nearbyint(scaled / 10);
    ++k;
  }
  return {static_cast<std::uint64_t>(scaled), k};
}

// Adds one unit to the last digit, carrying leftwards through nines; a carry out of the
// first digit puts a "1" in front, so the row grows by one.
void add_unit_to_last_digit(std::string& digits) {
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
    if (*digit != '9') {
      ++*digit;
      return;
    }
    *digit = '0';
  }
  digits.insert(digits.begin(), '1');
}

// The value's digit row without its trailing zeros.
std::string significant_digits(const digit_record& record) {
  const std::size_t last = record.digits.find_last_not_of('0');
  return last == std::string::npos ? std::string() : record.digits.substr(0, last + 1);
}

std::string exponent_form(const std::string& digits, int exponent) {
  std::string text = digits.substr(0, 1);
  if (digits.size() > 1) text.append(".").append(digits, 1);
  const int power = exponent - 1;
  return text + "E" + (power >= 0 ? "+" : "-") + std::to_string(std::abs(power));
}

// The digits of a value 0.digits × 10^exponent: plain, with a point, or in exponent form
// when that would need more than 7 integer digits or more than 7 fraction digits.
std::string free_form_digits_text(const std::string& digits, int exponent) {
  const int count = static_cast<int>(digits.size());
  const int last_power = exponent - count;
  if (last_power >= 0) {
    if (exponent > free_form_digits) return exponent_form(digits, exponent);
    return digits + std::string(static_cast<std::size_t>(last_power), '0');
  }
  if (count - exponent > free_form_digits) return exponent_form(digits, exponent);
  if (exponent > 0) {
    const auto integer_digits = static_cast<std::size_t>(exponent);
    return digits.substr(0, integer_digits) + "." + digits.substr(integer_digits);
  }
  return std::string(".").append(static_cast<std::size_t>(-exponent), '0').append(digits);
}

struct numeric_field {
  int integer_positions = 0;
  int fraction_positions = 0;
  bool has_point = false;
  int field_width = 0;
};

struct found_field {
  numeric_field field;
  std::size_t end = 0;  // the pattern index just past the field
};

bool starts_field(const std::string& pattern, std::size_t index) {
  if (pattern[index] == '#') return true;
  return pattern[index] == '.' && index + 1 < pattern.size() && pattern[index + 1] == '#';
}

// The first run of "#" with at most one "." among them, at or after `start`.
std::optional<found_field> field_from(const std::string& pattern, std::size_t start) {
  std::size_t index = start;
  while (index < pattern.size() && !starts_field(pattern, index)) ++index;
  if (index >= pattern.size()) return std::nullopt;
  found_field found;
  numeric_field& field = found.field;
  for (; index < pattern.size(); ++index) {
    if (pattern[index] == '#') {
      ++(field.has_point ? field.fraction_positions : field.integer_positions);
    } else if (pattern[index] == '.' && !field.has_point) {
      field.has_point = true;
    } else {
      break;
    }
    ++field.field_width;
  }
  found.end = index;
  return found;
}

// The next field of the current pattern, from `pattern_position` on and round again from the
// start; the position then moves past it, back to 0 at the end of the pattern.
numeric_field next_numeric_field() {
  const std::string& pattern = current_pattern.pattern;
  std::optional<found_field> found = field_from(pattern, current_pattern.pattern_position);
  if (!found) found = field_from(pattern, 0);
  if (!found) error_stop_saying(code_illegal_function_call, no_field_words);
  current_pattern.pattern_position = found->end == pattern.size() ? 0 : found->end;
  return found->field;
}

// The room a value takes in a field: integer positions and width, both widened as needed.
struct field_layout {
  int integer_positions = 0;
  int width = 0;
  bool widened = false;  // shown as the "%" marker
};

// A minus sign takes one of the integer positions; a field with one integer position and no
// fraction, or with no integer position, grows by one instead.
void make_room_for_minus(field_layout& layout, int fraction_positions) {
  if (layout.integer_positions > 1 || (layout.integer_positions == 1 && fraction_positions > 0)) {
    --layout.integer_positions;
    return;
  }
  ++layout.width;
  layout.widened = true;
}

void widen_for_integer_digits(field_layout& layout, int integer_digits) {
  if (integer_digits <= layout.integer_positions) return;
  layout.width += integer_digits - layout.integer_positions;
  layout.integer_positions = integer_digits;
  layout.widened = true;
}

struct rounded_value {
  std::string digits;      // integer digits, then the fraction digits
  int integer_digits = 0;  // 0 for a value below 1
};

// The 18-digit form rounded to `fraction_positions` decimals, halves away from zero.
rounded_value rounded_to_fraction(const digit_record& record, int fraction_positions) {
  std::string row = record.digits.substr(0, generated_digits);
  int exponent = std::max(record.exponent, lowest_pattern_exponent);
  if (exponent < 0) {
    row.insert(0, static_cast<std::size_t>(-exponent), '0');
    exponent = 0;
  }
  const auto kept_count = static_cast<std::size_t>(exponent + fraction_positions);
  if (row.size() <= kept_count) row.resize(kept_count + 1, '0');
  rounded_value rounded{row.substr(0, kept_count), exponent};
  if (row[kept_count] >= '5') {
    add_unit_to_last_digit(rounded.digits);
    if (rounded.digits.size() > kept_count) ++rounded.integer_digits;
  }
  return rounded;
}

// The field, blank-filled on the left to its width, with the "%" marker in front if widened.
std::string composed_field(const rounded_value& rounded, const field_layout& layout, bool has_point,
                           bool negative) {
  const auto integer_count = static_cast<std::size_t>(rounded.integer_digits);
  std::string number = negative ? "-" : "";
  if (layout.integer_positions > 0) {
    number.append(integer_count == 0 ? "0" : rounded.digits.substr(0, integer_count));
  }
  if (has_point) number.append(".");
  number.append(rounded.digits, integer_count);
  const auto width = static_cast<std::size_t>(layout.width);
  std::string field = layout.widened ? "%" : "";
  if (number.size() < width) field.append(width - number.size(), ' ');
  return field.append(number);
}

// The value in `field`: rounded to its fraction positions, widened where the digits need it.
std::string formatted_in_field(const numeric_field& field, long double value) {
  const digit_record record = decimal_digits(value, pattern_digits);
  field_layout layout{field.integer_positions, field.field_width};
  if (record.negative) make_room_for_minus(layout, field.fraction_positions);
  const rounded_value rounded = rounded_to_fraction(record, field.fraction_positions);
  widen_for_integer_digits(layout, rounded.integer_digits);
  return composed_field(rounded, layout, field.has_point, record.negative);
}

}  // namespace

digit_record decimal_digits(long double value, int count) {
  if (!std::isfinite(value)) error_stop_saying(code_overflow, "a number that is not finite");
  const auto wanted = static_cast<std::size_t>(std::max(count, 0));
  digit_record record;
  if (!std::isnormal(value)) {
    record.digits.assign(wanted, '0');
    record.exponent = 1;
    return record;
  }
  record.negative = std::signbit(value);
  const leading_digits leading = first_eighteen_digits(std::fabs(value));
  const std::string row = std::to_string(leading.digits);
  record.exponent = leading.k + 1;
  if (count >= generated_digits) {
    record.digits = row + std::string(wanted - row.size(), '0');
    return record;
  }
  record.digits = row.substr(0, wanted);
  if (row[wanted] >= '5') {
    add_unit_to_last_digit(record.digits);
    if (record.digits.size() > wanted) {
      record.digits.pop_back();
      ++record.exponent;
    }
  }
  return record;
}

std::string number_text(long double value) {
  const digit_record record = decimal_digits(value, free_form_digits);
  const std::string digits = significant_digits(record);
  if (digits.empty()) return " 0";
  return std::string(1, record.negative ? '-' : ' ') +
         free_form_digits_text(digits, record.exponent);
}

void use_pattern(std::string pattern) {
  current_pattern.pattern = std::move(pattern);
  current_pattern.pattern_position = 0;
}

std::string format_by_pattern(long double value) {
  return formatted_in_field(next_numeric_field(), value);
}

std::string format_in_pattern(const std::string& pattern, long double value) {
  const std::optional<found_field> found = field_from(pattern, 0);
  if (!found) error_stop_saying(code_illegal_function_call, no_field_words);
  return formatted_in_field(found->field, value);
}
