// The words the closing lines of the sweep and of the search share: idle times as the delay
// labels write them, times with two decimals, what a wake-up's size says, the bounds on when
// the disk saves power, the advice for a threshold within the first step, and the wrapping into
// lines of at most 79 columns. Pure functions of their arguments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// 79, not 80: a line that reached column 80 would wrap and leave a blank row below it.
constexpr std::size_t closing_line_columns = 79;
constexpr std::size_t closing_most_lines = 2;

// Two decimals, rounded as the screen's "#.##" field rounds, without the "%" marker the field
// puts before a time of 10 s or more: "0.45", "12.30".
std::string seconds_figure(double seconds);
// A wake-up of 1.00 s or more as its figure shows it is a spin-up; judged on the figure, so that
// the words never contradict the number beside them.
bool is_spin_up(double rise_seconds);
// "a spin-up", "heads unloaded or a low-power idle".
std::string wake_kind(bool spin_up);

// An idle time is written in minutes where both the step and the time are whole minutes, as
// the delay labels of a minute step are, and in seconds otherwise.
bool in_minutes(double seconds, int step_seconds);
// "3", "150": the number alone, in minutes or in seconds.
std::string idle_figure(double seconds, bool minutes);
// The figures followed by the unit, singular after a lone "1": "1 minute", "3 and 5 seconds".
std::string with_unit(const std::string& figures, bool minutes);
// "1 minute", "90 seconds".
std::string idle_words(double seconds, int step_seconds);

// What the passes reach, as the closing lines name it: "the disk", or "the file system" where no
// disk is behind the directory (tmpfs), so that no line speaks of a disk that is not there.
std::string measured_subject(bool disk_behind);

// "the disk saves power within 1 minute" where lower_seconds is 0, else "the disk saves power
// after more than 2 and at most 3 minutes"; followed by " of idle" where `of_idle` is set. The
// subject is `measured_subject`'s.
std::string saves_power_words(double lower_seconds, double upper_seconds, int step_seconds,
                              bool of_idle, bool disk_behind);
// "No delay up to 4 minutes slowed the disk", without a stop.
std::string no_slowdown_words(double longest_delay_seconds, int step_seconds, bool disk_behind);

// For power saved within the first step, a shorter step would show when: the advice in full
// ("A --step in seconds, such as --step 10, shows when.") and compact ("Try --step 10."); both
// empty where the bounds are not the first step or the step is 1 s already.
struct step_advice {
  std::string full;
  std::string compact;
};
step_advice first_step_advice(double lower_seconds, double upper_seconds, int step_seconds);

// The text with its first letter in capitals, to start a sentence.
std::string capitalised(std::string text);
// The text split at its blanks.
std::vector<std::string> words_of(std::string_view text);
// Pieces joined with blanks into lines of at most 79 columns, filled greedily; a piece is never
// broken, so a piece of words ("7 of 12 lines") stays on one line.
std::vector<std::string> wrapped(const std::vector<std::string>& pieces);
