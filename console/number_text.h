// Number texts: the free form of `number_text` and the pattern form of `format_by_pattern`,
// both from the one digit generator `decimal_digits`.
#pragma once

#include <cstddef>
#include <string>

struct digit_record {
  bool negative = false;  // a zero is never negative
  std::string digits;     // the requested number of digit characters
  int exponent = 0;       // value = 0.d1d2...dn × 10^exponent
};

// The pattern `format_by_pattern` takes its fields from, and where its next scan starts.
struct pattern_state {
  std::string pattern;
  std::size_t pattern_position = 0;
};

extern pattern_state current_pattern;

// The first `count` significant digits, rounded half away from zero on the first 18.
// An infinite value or NaN stops the program with code 6.
digit_record decimal_digits(long double value, int count);
// Sign character (blank or "-") and 7 significant digits: plain, with a point, or "1.5E+38".
std::string number_text(long double value);
void use_pattern(std::string pattern);
// The value in the next field of the current pattern; code 5 when the pattern has no field.
std::string format_by_pattern(long double value);
// The value in the first field of `pattern`, as format_by_pattern lays it out, leaving the
// current pattern alone; code 5 when `pattern` has no field.
std::string format_in_pattern(const std::string& pattern, long double value);
