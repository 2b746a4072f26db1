/*
 * Turns measured bounds in seconds into the closing sentences and breaks them into lines. The
 * wording functions build on one another: `in_minutes` picks the unit, `idle_figure` writes the
 * number, `with_unit` adds the word, and the longer phrases join these. Nothing is kept between
 * calls, and figures come from `format_in_pattern`, which leaves the current pattern untouched.
 */
#include "delaytest/closing_words.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "console/number_text.h"
#include "delaytest/minutes.h"

namespace {

// The suggested step for power saved within the first: a sixth of the step, at most 10 s.
constexpr int longest_suggested_step = 10;
constexpr int suggested_steps_per_step = 6;
constexpr long long spin_up_hundredths = 100;

// The figure "12.30" as the count of hundredths it shows: 1230.
long long hundredths_of(const std::string& figure) {
  // Without its point the figure reads as a whole number: "0.99" becomes "099", which is read as
  // 99.
  std::string digits = figure;
  std::erase(digits, '.');
  long long hundredths = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), hundredths);
  return hundredths;
}

// "within 1 minute", "after more than 2 and at most 3 minutes", and " of idle" where asked.
std::string bounds_words(double lower_seconds, double upper_seconds, int step_seconds,
                         bool of_idle) {
  const std::string at_most = idle_words(upper_seconds, step_seconds);
  const std::string idle = of_idle ? " of idle" : "";
  // A lower bound of exactly 0 means the first step, so only the upper limit is named.
  if (lower_seconds == 0) return "within " + at_most + idle;
  // The lower figure carries no unit of its own, so both bounds must fall in the same unit: 120
  // and 180 with a step of 60 share "minutes".
  return "after more than " + idle_figure(lower_seconds, in_minutes(lower_seconds, step_seconds)) +
         " and at most " + at_most + idle;
}

}  // namespace

std::string seconds_figure(double seconds) {
  // The field has one integer position, so 12.3 widens it and comes back as "%12.30"; the marker
  // is cut off below.
  const std::string field = format_in_pattern("#.##", seconds);
  return field.substr(field.find_first_not_of(" %"));
}

bool is_spin_up(double rise_seconds) {
  // Compares the rounded figure, so the verdict agrees with the number shown: 0.996 shows as
  // "1.00" and counts as a spin-up.
  return hundredths_of(seconds_figure(rise_seconds)) >= spin_up_hundredths;
}

std::string wake_kind(bool spin_up) {
  return spin_up ? "a spin-up" : "heads unloaded or a low-power idle";
}

// Both must be whole minutes: 120 s with a step of 60 gives minutes, but with a step of 40 it
// stays in seconds.
bool in_minutes(double seconds, int step_seconds) {
  return step_seconds % seconds_per_minute == 0 && std::fmod(seconds, seconds_per_minute) == 0;
}

std::string idle_figure(double seconds, bool minutes) {
  const std::string text = number_text(minutes ? seconds / seconds_per_minute : seconds);
  // Drops the blank that `number_text` puts in the sign's place.
  return text.substr(text.find_first_not_of(' '));
}

std::string with_unit(const std::string& figures, bool minutes) {
  const std::string unit = minutes ? " minute" : " second";
  return figures + unit + (figures == "1" ? "" : "s");
}

std::string idle_words(double seconds, int step_seconds) {
  const bool minutes = in_minutes(seconds, step_seconds);
  return with_unit(idle_figure(seconds, minutes), minutes);
}

std::string measured_subject(bool disk_behind) {
  return disk_behind ? "the disk" : "the file system";
}

std::string saves_power_words(double lower_seconds, double upper_seconds, int step_seconds,
                              bool of_idle, bool disk_behind) {
  return measured_subject(disk_behind) + " saves power " +
         bounds_words(lower_seconds, upper_seconds, step_seconds, of_idle);
}

std::string no_slowdown_words(double longest_delay_seconds, int step_seconds, bool disk_behind) {
  return "No delay up to " + idle_words(longest_delay_seconds, step_seconds) + " slowed " +
         measured_subject(disk_behind);
}

step_advice first_step_advice(double lower_seconds, double upper_seconds, int step_seconds) {
  // Advice is given only when the bounds are exactly the first step and that step can still be
  // shortened; otherwise both texts stay empty.
  if (lower_seconds != 0 || upper_seconds != step_seconds || step_seconds == 1) return {};
  // A step of 30 suggests 5; 300 would give 50 and is held at 10; 4 would give 0 and is raised to
  // 1.
  const std::string option =
      "--step " + std::to_string(std::clamp(step_seconds / suggested_steps_per_step, 1,
                                            longest_suggested_step));
  const std::string which =
      step_seconds % seconds_per_minute == 0 ? "A --step in seconds" : "A shorter --step";
  return {which + ", such as " + option + ", shows when.", "Try " + option + "."};
}

std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    // With no blank left, `find` gives npos and the minimum turns it into the text's end, which
    // also ends the loop. Two blanks in a row yield an empty word.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::vector<std::string> wrapped(const std::vector<std::string>& pieces) {
  std::vector<std::string> lines;
  for (const std::string& piece : pieces) {
    // The 1 is the joining blank. Pieces are never split, so one longer than the limit gets an
    // overlong line to itself.
    if (!lines.empty() && lines.back().size() + 1 + piece.size() <= closing_line_columns) {
      lines.back() += " " + piece;
    } else {
      lines.push_back(piece);
    }
  }
  return lines;
}
