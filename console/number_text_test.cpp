/*
 * Checks the number texts in two ways: against tables of expected strings, and against a second
 * conversion built on the C library. In the second way `exact_eighteen_digits` turns a value into
 * a digit record and `expected_cents_text` turns that record into text with integer arithmetic;
 * both results are then compared with `decimal_digits` and `format_by_pattern`. The pattern and
 * its scan position are shared state, so a test calls `use_pattern` before it formats with
 * `format_by_pattern`. The tests of failing input run the call inside `run_to_end` and read the
 * message back from the screen cells.
 */
#include "console/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "console/power_of_ten.h"
#include "console/screen.h"
#include "testing/program_fixture.h"

namespace {

struct number_text_test : program_fixture {
  // Trailing blanks are cut off. For a row of blanks `find_last_not_of` gives npos, and npos + 1
  // wraps to 0, so the result is an empty string.
  std::string row_text(int row) const {
    const std::string text = row_characters(screen.cells, row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
};

// `what` only labels a failure; `text` is the whole expected string, including a leading blank or
// "%".
struct text_case {
  const char* what;
  long double value;
  const char* text;
};

// The value as the driver holds it: stored in single precision.
long double single(double value) { return static_cast<float>(value); }

// The 18 significant digits of the exact value, rounded half to even by the C library's
// conversion, which is exact; and the exponent E of value = 0.d1...d18 × 10^E.
digit_record exact_eighteen_digits(long double value) {
  char text[64];
  // The text has fixed places: the first digit at 0, the point at 1, 17 digits from 2, "e" at 19
  // and the signed exponent from 20. Taking the absolute value keeps a minus sign from shifting
  // them.
  std::snprintf(text, sizeof text, "%.17Le", std::fabs(value));
  digit_record record;
  // Negative zero has its sign bit set, but a zero record is never negative.
  record.negative = std::signbit(value) && value != 0;
  record.digits = std::string(1, text[0]) + std::string(text + 2, 17);
  // The library writes d.ddd × 10^e and the record 0.ddd × 10^E, so E = e + 1: 1234.5 prints as
  // 1.2345e+03 and gets exponent 4.
  record.exponent = std::atoi(text + 20) + 1;
  return record;
}

TEST_F(number_text_test, free_form_shows_seven_significant_digits_in_three_layouts) {
  // Small values keep the plain point form only while their digits end within seven decimal
  // places: .0000001 stays plain, while the larger 0.0001234567 would need ten places and becomes
  // 1.234567E-4.
  const text_case cases[] = {
      {"1", 1, " 1"},
      {"60", 60, " 60"},
      {"32767", 32767, " 32767"},
      {"-5", -5, "-5"},
      {"-32768", -32768, "-32768"},
      {"0", 0, " 0"},
      {"-0", -0.0L, " 0"},
      {"0.5", 0.5, " .5"},
      {"-0.5", -0.5, "-.5"},
      {"2.5", 2.5, " 2.5"},
      {"0.001", single(0.001), " .001"},
      {"1/3", single(1.0 / 3), " .3333333"},
      {"2/3", single(2.0 / 3), " .6666667"},
      {"123.456", single(123.456), " 123.456"},
      {"1234567", 1234567, " 1234567"},
      {"1234567.5", 1234567.5, " 1234568"},
      {"9999999.5 carries out of the first digit", 9999999.5, " 1E+7"},
      {"10^7", 1e7, " 1E+7"},
      {"12345678", 12345678, " 1.234568E+7"},
      {"0.0000001", single(1e-7), " .0000001"},
      {"0.00000001", single(1e-8), " 1E-8"},
      {"0.0001234567", single(0.0001234567), " 1.234567E-4"},
      {"1.5E+38", single(1.5e38), " 1.5E+38"},
      {"-1.5E-38", single(-1.5e-38), "-1.5E-38"},
      {"largest long double", std::numeric_limits<long double>::max(), " 1.189731E+4932"},
      {"smallest normal long double", std::numeric_limits<long double>::min(), " 3.362103E-4932"},
      {"subnormal long double", std::numeric_limits<long double>::denorm_min(), " 0"},
  };
  for (const text_case& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.what;
}

// The counter is an int because a 16-bit one could not step past 32767 to end the loop, and -32768
// has no positive counterpart in 16 bits.
TEST_F(number_text_test, every_16_bit_integer_gives_its_sign_character_and_plain_digits) {
  for (int value = -32768; value <= 32767; ++value) {
    std::string expected(1, value < 0 ? '-' : ' ');
    expected += std::to_string(std::abs(value));
    ASSERT_EQ(number_text(value), expected);
  }
}

TEST_F(number_text_test, hash_point_hash_hash_rounds_to_cents_and_marks_a_widened_field) {
  // The sign uses up a position before the point. So -0.5 drops its zero to fit as "-.50", while
  // -0.996 rounds to -1.00, needs two positions and gets the "%" mark. The choice is made after
  // rounding: 9.996 becomes "%10.00".
  const text_case cases[] = {
      {"0", 0, "0.00"},
      {"0.004", single(0.004), "0.00"},
      {"0.005 stored below the half", single(0.005), "0.00"},
      {"0.05", single(0.05), "0.05"},
      {"0.109375", 0.109375, "0.11"},
      {"0.11", single(0.11), "0.11"},
      {"0.125", 0.125, "0.13"},
      {"0.375", 0.375, "0.38"},
      {"0.996", single(0.996), "1.00"},
      {"1.234", single(1.234), "1.23"},
      {"1.65 stored below the half", single(1.65), "1.65"},
      {"9.995 stored below the half", single(9.995), "9.99"},
      {"9.996", single(9.996), "%10.00"},
      {"12.36", single(12.36), "%12.36"},
      {"12.5", 12.5, "%12.50"},
      {"123.456", single(123.456), "%123.46"},
      {"86399.5", 86399.5, "%86399.50"},
      {"-0.004", single(-0.004), "-.00"},
      {"-0.5", -0.5, "-.50"},
      {"-0.996", single(-0.996), "%-1.00"},
      {"-1.25", -1.25, "%-1.25"},
      {"-86399.5", -86399.5, "%-86399.50"},
      {"far below a cent", 1e-30L, "0.00"},
  };
  for (const text_case& c : cases) {
    use_pattern("#.##");
    EXPECT_EQ(format_by_pattern(c.value), c.text) << c.what;
    EXPECT_EQ(format_in_pattern("#.##", c.value), c.text) << c.what;
  }
}

TEST_F(number_text_test, other_fields_give_up_widen_and_round_their_positions) {
  struct field_case {
    const char* pattern;
    long double value;
    const char* text;
  };
  // The minus stays even when the digits round to zero, as -0.4 in "##" shows. 1e20 has more whole
  // digits than the 18 that are generated, and zeros fill the rest.
  const field_case cases[] = {
      {"###", 7, "  7"},   {"##.#", 5.25, " 5.3"},
      {".##", 0.5, ".50"}, {"#.", 3, "3."},
      {"#", 0.7, "1"},     {"#", 0.4, "0"},
      {"#", 9.6, "%10"},   {"#", -5, "%-5"},
      {"##", -5, "-5"},    {"###.#", -12.25, "-12.3"},
      {"##", -0.4, "-0"},  {"#.##", 1e20L, "%100000000000000000000.00"},
  };
  for (const field_case& c : cases) {
    use_pattern(c.pattern);
    EXPECT_EQ(format_by_pattern(c.value), c.text)
        << c.pattern << " " << static_cast<double>(c.value);
  }
}

TEST_F(number_text_test, fields_are_taken_in_turn_and_the_scan_starts_again_after_the_last) {
  use_pattern("x#.## and ### s");
  EXPECT_EQ(format_by_pattern(1.5), "1.50");
  // The first field occupies indexes 1 to 4, so the next scan starts at 5.
  EXPECT_EQ(current_pattern.pattern_position, 5u);
  // A field of its own pattern moves nothing in the current one.
  EXPECT_EQ(format_in_pattern("##.#", 3.25), " 3.3");
  EXPECT_EQ(current_pattern.pattern, "x#.## and ### s");
  EXPECT_EQ(current_pattern.pattern_position, 5u);
  EXPECT_EQ(format_by_pattern(42), " 42");
  // Only " s" follows the second field, so this call goes round to "#.##" again.
  EXPECT_EQ(format_by_pattern(2.25), "2.25");
  use_pattern("#.##");
  EXPECT_EQ(format_by_pattern(1), "1.00");
  // The field ends the pattern, so the position is back at 0 and not at 4.
  EXPECT_EQ(current_pattern.pattern_position, 0u);
  use_pattern("##");
  EXPECT_EQ(format_by_pattern(1), " 1");
}

TEST_F(number_text_test, digit_records_round_half_away_from_zero_on_eighteen_digits) {
  const digit_record half = decimal_digits(1234567.5, 7);
  EXPECT_EQ(half.digits, "1234568");
  EXPECT_EQ(half.exponent, 7);
  EXPECT_FALSE(half.negative);

  // Rounding 0.99999996 to seven digits carries through every nine, which leaves 1000000 and
  // raises the exponent from 0 to 1.
  const digit_record carried = decimal_digits(-0.99999996L, 7);
  EXPECT_EQ(carried.digits, "1000000");
  EXPECT_EQ(carried.exponent, 1);
  EXPECT_TRUE(carried.negative);

  // Beyond the eighteenth digit nothing is rounded and only zeros follow.
  const digit_record long_row = decimal_digits(1.0L / 3, 19);
  EXPECT_EQ(long_row.digits, "3333333333333333330");
  EXPECT_EQ(long_row.exponent, 0);

  // The smallest subnormal is expected to give the same record as a true zero, with exponent 1.
  for (const long double zero : {0.0L, -0.0L, std::numeric_limits<long double>::denorm_min()}) {
    const digit_record record = decimal_digits(zero, 7);
    EXPECT_EQ(record.digits, "0000000");
    EXPECT_EQ(record.exponent, 1);
    EXPECT_FALSE(record.negative);
  }
}

TEST_F(number_text_test, values_far_below_single_range_still_lead_with_a_nonzero_digit) {
  // Near these powers of two the decimal estimate is one too large.
  for (const int power : {-681, -877, -16261}) {
    const long double value = std::ldexp(1.0L, power);
    const digit_record record = decimal_digits(value, 18);
    const digit_record exact = exact_eighteen_digits(value);
    EXPECT_EQ(record.exponent, exact.exponent) << power;
    // Scaling by such large powers rounds along the way, so the last digits may differ from the
    // exact ones; the exponent may not.
    EXPECT_EQ(record.digits.substr(0, 15), exact.digits.substr(0, 15)) << power;
  }
}

TEST_F(number_text_test, powers_of_ten_are_exact_where_they_fit_and_any_exponent_is_safe) {
  EXPECT_EQ(scale_by_power_of_ten(3, 20), 3e20L);
  EXPECT_EQ(scale_by_power_of_ten(3e20L, -20), 3);
  // 4932 is beyond 4096, so the value is first scaled by 10^4096 and then by 10^836, built as 10^4
  // × 10^64 × 10^256 × 10^512.
  EXPECT_EQ(scale_by_power_of_ten(1, 4932), 1e4932L);
  EXPECT_EQ(scale_by_power_of_ten(1, 20000), std::numeric_limits<long double>::infinity());
  EXPECT_EQ(scale_by_power_of_ten(1, -20000), 0);
}

// The pattern text of the 18-digit form, worked out in integer cents.
std::string expected_cents_text(const digit_record& exact) {
  std::uint64_t cents = 0;
  const int shift = 16 - exact.exponent;  // value in cents = digits ÷ 10^shift
  // 10^19 is the largest power of ten that fits in 64 bits. With a larger shift the value is far
  // below half a cent, so `cents` stays 0. The exponent must be at most 16, or the shift would be
  // negative.
  if (shift <= 19) {
    std::uint64_t divisor = 1;
    for (int i = 0; i < shift; ++i) divisor *= 10;
    // Adding half the divisor rounds the magnitude half up, which is half away from zero once the
    // sign is put back.
    cents = (std::stoull(exact.digits) + divisor / 2) / divisor;
  }
  const std::string whole = std::to_string(cents / 100);
  // Adding 100 keeps the leading zero: 5 cents gives "105" and then "05".
  const std::string fraction = std::to_string(100 + cents % 100).substr(1);
  if (!exact.negative) return (cents < 1000 ? "" : "%") + whole + "." + fraction;
  // Below one unit the zero gives way to the sign; from 100 cents on, sign and digit no longer fit
  // in one position, so "%" is added.
  return (cents < 100 ? "-" : "%-" + whole) + "." + fraction;
}

// Clock readings as the driver keeps them: tick count × seconds per tick, stored as single.
long double clock_reading(std::uint32_t ticks) {
  return static_cast<float>(static_cast<long double>(ticks) * seconds_per_tick);
}

TEST_F(number_text_test, elapsed_times_over_a_day_match_an_exact_conversion) {
  const std::uint32_t pass_lengths[] = {0, 1, 2, 3, 18, 19, 182, 1092, 65536, 1573000};
  for (std::uint32_t start = 0; start < ticks_per_day; start += 211) {
    for (const std::uint32_t length : pass_lengths) {
      // The end wraps at the day's last tick, so a pass across that point gives a negative elapsed
      // time and tests the signed texts too.
      const std::uint32_t end = (start + length + start % 7) % ticks_per_day;
      const long double elapsed = clock_reading(end) - clock_reading(start);
      const digit_record exact = exact_eighteen_digits(elapsed);
      if (elapsed != 0) {
        const digit_record record = decimal_digits(elapsed, 18);
        ASSERT_EQ(record.digits, exact.digits) << static_cast<double>(elapsed);
        ASSERT_EQ(record.exponent, exact.exponent) << static_cast<double>(elapsed);
        ASSERT_EQ(record.negative, exact.negative);
      }
      use_pattern("#.##");
      ASSERT_EQ(format_by_pattern(elapsed), expected_cents_text(exact))
          << static_cast<double>(elapsed);
    }
  }
}

TEST_F(number_text_test, an_infinite_value_or_nan_stops_with_code_6) {
  const long double values[] = {std::numeric_limits<long double>::infinity(),
                                -std::numeric_limits<long double>::infinity(),
                                std::numeric_limits<long double>::quiet_NaN()};
  for (const long double value : values) {
    // Each pass starts the program anew, because the previous one ended it, and sets the cursor to
    // a known place so that the message can be looked for in row 2.
    start_program();
    move_cursor(1, 1);
    const program_exit end = run_to_end([value] { number_text(value); });
    EXPECT_EQ(end.status, exit_failure);
    EXPECT_EQ(row_text(2), "Error 6 (a number that is not finite)");
  }
}

TEST_F(number_text_test, a_pattern_without_a_field_stops_with_code_5) {
  // A point or a "%" without any "#" does not count as a field.
  for (const char* pattern : {"", "abc", ".", "%.%"}) {
    start_program();
    move_cursor(1, 1);
    use_pattern(pattern);
    const program_exit end = run_to_end([] { format_by_pattern(1); });
    EXPECT_EQ(end.status, exit_failure) << pattern;
    EXPECT_EQ(row_text(2), "Error 5 (a pattern with no digit field)") << pattern;
    // The first call has ended the program, so it is started again before the same pattern is
    // given to `format_in_pattern`.
    start_program();
    move_cursor(1, 1);
    const program_exit own = run_to_end([pattern] { format_in_pattern(pattern, 1); });
    EXPECT_EQ(own.status, exit_failure) << pattern;
    EXPECT_EQ(row_text(2), "Error 5 (a pattern with no digit field)") << pattern;
  }
}

}  // namespace
