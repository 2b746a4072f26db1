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

digit_record decimal_digits(long double value, int count);
std::string number_text(long double value);
void use_pattern(std::string pattern);
std::string format_by_pattern(long double value);
