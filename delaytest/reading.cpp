#include "delaytest/reading.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "console/number_text.h"

// How the lines are read. Only the lines whose wait was idle and whose pass reached the disk
// are read, in the run's order. They start on the fast level, whose figure is the baseline:
// a line stays on it while it is not slower than the baseline. A slower line starts a slow
// level, a step. A line joins the current slow level when it is within noise of every line
// already on it (none of them is slower than it, nor it than any of them); a line slower than
// every line of the level starts the next level, a further step. Any other line, one that
// falls back from a level or lands between one level and the next, means the times follow no
// single threshold, and the reading names the slower lines instead of guessing; so do more
// than three steps, since a disk's idle timers reach no more states below the active one than
// heads unloaded, a lower speed and spun down. So the steps are kept by every later line,
// levels only rise, and each level is flat within 0.25 s. The size of a step is the median of
// its level less the figure of the level below it.

namespace {

constexpr double noise_seconds = 0.25;
constexpr double spin_up_seconds = 1;
constexpr std::size_t line_columns = 79;
constexpr std::size_t most_lines = 2;
constexpr std::int16_t seconds_per_minute = 60;
constexpr std::size_t most_steps = 3;
// The step suggested for a step at the first delay: a sixth of it, at most 10 s.
constexpr int longest_suggested_step = 10;
constexpr int suggested_steps_per_step = 6;

// No more delays are listed than two lines could hold at a digit, a comma and a blank
// each.
constexpr std::size_t most_listed = most_lines * line_columns / 3;

struct slow_level {
  std::size_t first_line = 0;  // among the lines read
  std::vector<double> times;
  double fastest = 0;
  double slowest = 0;
};

slow_level level_from(std::size_t first_line, double time) {
  return {first_line, {time}, time, time};
}

// The slow levels in rising order, or nothing where the times follow no single threshold.
std::optional<std::vector<slow_level>> slow_levels(double baseline,
                                                   const std::vector<sweep_line>& read) {
  std::vector<slow_level> levels;
  for (std::size_t index = 0; index < read.size(); ++index) {
    const double time = read[index].time_seconds;
    if (levels.empty()) {
      if (is_slower(baseline, time)) levels.push_back(level_from(index, time));
      continue;
    }
    slow_level& level = levels.back();
    if (is_slower(level.slowest, time)) {
      levels.push_back(level_from(index, time));
    } else if (!is_slower(level.fastest, time) && !is_slower(time, level.slowest)) {
      level.times.push_back(time);
      level.fastest = std::min(level.fastest, time);
      level.slowest = std::max(level.slowest, time);
    } else {
      return std::nullopt;
    }
  }
  if (levels.size() > most_steps) return std::nullopt;
  return levels;
}

std::vector<power_step> power_steps(double baseline, const std::vector<sweep_line>& read,
                                    const std::vector<slow_level>& levels) {
  std::vector<power_step> steps;
  double level_below = baseline;
  for (const slow_level& level : levels) {
    const double level_figure = median(level.times);
    const double size = level_figure - level_below;
    const double previous = level.first_line == 0 ? 0 : read[level.first_line - 1].delay_seconds;
    steps.push_back(
        {read[level.first_line].delay_seconds, previous, size, size >= spin_up_seconds});
    level_below = level_figure;
  }
  return steps;
}

// Two decimals, rounded as the screen's "#.##" field rounds, without the "%" marker the field
// puts before a time of 10 s or more. The current pattern is left as it was found.
std::string time_text(double seconds) {
  const pattern_state kept = current_pattern;
  use_pattern("#.##");
  std::string field = format_by_pattern(seconds);
  current_pattern = kept;
  return field.substr(field.find_first_not_of(" %"));
}

bool in_minutes(std::int16_t step_seconds) { return step_seconds % seconds_per_minute == 0; }

// A delay's number as its label writes it: minutes for a step of whole minutes, else seconds.
std::string delay_figure(double delay_seconds, std::int16_t step_seconds) {
  const double value =
      in_minutes(step_seconds) ? delay_seconds / seconds_per_minute : delay_seconds;
  const std::string text = number_text(value);
  return text.substr(text.find_first_not_of(' '));
}

std::string with_unit(const std::string& figure, std::int16_t step_seconds) {
  const std::string unit = in_minutes(step_seconds) ? "minute" : "second";
  return figure + " " + unit + (figure == "1" ? "" : "s");
}

std::string delay_words(double delay_seconds, std::int16_t step_seconds) {
  return with_unit(delay_figure(delay_seconds, step_seconds), step_seconds);
}

// "3 minutes", "3 and 5 minutes", "3, 5 and 7 minutes"; cut after `shown` delays:
// "3, 5 minutes and 4 more".
std::string delay_list(const std::vector<double>& delays, std::size_t shown,
                       std::int16_t step_seconds) {
  std::string list;
  for (std::size_t index = 0; index < shown; ++index) {
    const bool last_of_whole_list = index + 1 == delays.size() && index > 0;
    if (index > 0) list += last_of_whole_list ? " and " : ", ";
    list += delay_figure(delays[index], step_seconds);
  }
  list = with_unit(list, step_seconds);
  if (shown < delays.size()) list += " and " + std::to_string(delays.size() - shown) + " more";
  return list;
}

std::string no_slowdown_body(const sweep& run, const std::vector<sweep_line>& read,
                             const sweep_reading& reading) {
  const std::string fastest = time_text(reading.fastest_seconds);
  const std::string slowest = time_text(reading.slowest_seconds);
  const std::string range = fastest == slowest ? fastest : fastest + " to " + slowest;
  return "No delay up to " + delay_words(read.back().delay_seconds, run.step_seconds) +
         " slowed the disk: every pass took " + range + " s.";
}

std::string kind_words(const power_step& step) {
  return step.spin_up ? "a spin-up" : "heads unloaded or a low-power idle";
}

std::string later_step_clause(const power_step& step, std::int16_t step_seconds) {
  return "from " + delay_words(step.delay_seconds, step_seconds) + " on, " +
         time_text(step.size_seconds) + " s more (" + kind_words(step) + ")";
}

std::string more_steps(std::size_t count) {
  return std::to_string(count) + " more step" + (count == 1 ? "" : "s");
}

// `shown` of the steps: "From 3 minutes of idle on, a pass took 7.91 s longer (a spin-up);
// from 5 minutes on, 0.50 s more (...)". Where steps are left unnamed, the last one, the
// deepest state, is named still when two are shown.
std::string step_clauses(const std::vector<power_step>& steps, std::size_t shown,
                         std::int16_t step_seconds) {
  const power_step& first = steps.front();
  std::string clauses = "From " + delay_words(first.delay_seconds, step_seconds) +
                        " of idle on, a pass took " + time_text(first.size_seconds) +
                        " s longer (" + kind_words(first) + ")";
  const std::size_t hidden = steps.size() - shown;
  const std::size_t named_in_order = hidden > 0 && shown > 1 ? shown - 1 : shown;
  for (std::size_t index = 1; index < named_in_order; ++index) {
    clauses += "; " + later_step_clause(steps[index], step_seconds);
  }
  if (hidden == 0) return clauses;
  if (shown == 1) return clauses + "; and " + more_steps(hidden);
  return clauses + "; after " + more_steps(hidden) + ", " +
         later_step_clause(steps.back(), step_seconds);
}

// When the disk first saves power, as far as the lines read show it.
std::string first_threshold(const power_step& first, std::int16_t step_seconds) {
  const std::string at_most = delay_words(first.delay_seconds, step_seconds);
  if (first.previous_delay_seconds == 0) return "within " + at_most + " of idle";
  return "after more than " + delay_figure(first.previous_delay_seconds, step_seconds) +
         " and at most " + at_most + " of idle";
}

// A step at the run's first delay: a shorter step would show when the disk saves power.
struct step_advice {
  std::string full;
  std::string compact;
};

step_advice advice_for(const power_step& first, std::int16_t step_seconds) {
  if (first.previous_delay_seconds != 0 || first.delay_seconds != step_seconds ||
      step_seconds == 1) {
    return {};
  }
  const std::string option =
      "--step " + std::to_string(std::clamp(step_seconds / suggested_steps_per_step, 1,
                                            longest_suggested_step));
  const std::string which = in_minutes(step_seconds) ? "A --step in seconds" : "A shorter --step";
  return {" " + which + ", such as " + option + ", shows when.", " Try " + option + "."};
}

// From the fullest wording to the most compact; the first that fits is shown.
std::vector<std::string> steps_bodies(const sweep& run, const std::vector<power_step>& steps) {
  const std::string threshold = first_threshold(steps.front(), run.step_seconds);
  const step_advice advice = advice_for(steps.front(), run.step_seconds);
  std::vector<std::string> bodies;
  for (std::size_t shown = steps.size(); shown > 0; --shown) {
    const std::string clauses = step_clauses(steps, shown, run.step_seconds);
    bodies.push_back(clauses + ": the disk saves power " + threshold + "." + advice.full);
    bodies.push_back(clauses + ": the disk saves power " + threshold + "." + advice.compact);
    bodies.push_back(clauses + ": " + threshold + "." + advice.compact);
    bodies.push_back(clauses + "." + advice.compact);
  }
  return bodies;
}

std::vector<std::string> no_single_threshold_bodies(const sweep& run,
                                                    const std::vector<double>& slower) {
  std::vector<std::string> bodies;
  for (std::size_t shown = std::min(slower.size(), most_listed); shown > 0; --shown) {
    bodies.push_back("The times follow no single threshold: slower at " +
                     delay_list(slower, shown, run.step_seconds) + ".");
  }
  return bodies;
}

// "not idle", or "2 not idle, 1 not from the disk" where both reasons occur.
std::string reasons_text(const std::vector<left_out_line>& left_out) {
  const auto not_idle = static_cast<std::size_t>(std::count_if(
      left_out.begin(), left_out.end(),
      [](const left_out_line& line) { return line.reason == left_out_reason::not_idle; }));
  const std::size_t not_from_disk = left_out.size() - not_idle;
  if (not_from_disk == 0) return "not idle";
  if (not_idle == 0) return "not from the disk";
  return std::to_string(not_idle) + " not idle, " + std::to_string(not_from_disk) +
         " not from the disk";
}

std::string nothing_read_body(const sweep& run, const std::vector<left_out_line>& left_out) {
  if (run.lines.empty()) return "No line can be read: the run has no result line.";
  const std::string which = run.lines.size() == 1
                                ? "the one line was"
                                : "all " + std::to_string(run.lines.size()) + " were";
  return "No line can be read: " + which + " left out (" + reasons_text(left_out) + ").";
}

// The sentence on the lines left out, in full and compact; empty where none was.
std::vector<std::string> left_out_sentences(const sweep& run,
                                            const std::vector<left_out_line>& left_out) {
  if (left_out.empty()) return {""};
  const std::string count = std::to_string(left_out.size());
  const std::string reasons = " (" + reasons_text(left_out) + ").";
  // Some line was read, so the run has more than one.
  const std::string verb = left_out.size() == 1 ? " lines was" : " lines were";
  return {" " + count + " of " + std::to_string(run.lines.size()) + verb + " left out" + reasons,
          " " + count + " left out" + reasons};
}

// Words filled greedily into lines of at most 79 columns.
std::vector<std::string> wrapped(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > line_columns) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The first body and extra, in that order of preference, whose text fits two lines.
std::vector<std::string> fitted_text(const std::vector<std::string>& bodies,
                                     const std::vector<std::string>& extras) {
  std::vector<std::string> lines;
  for (const std::string& body : bodies) {
    for (const std::string& extra : extras) {
      lines = wrapped(body + extra);
      if (lines.size() <= most_lines) return lines;
    }
  }
  return lines;
}

}  // namespace

bool is_slower(double baseline_seconds, double time_seconds) {
  return time_seconds - baseline_seconds >= noise_seconds;
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const std::size_t middle = times.size() / 2;
  return times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
}

sweep_reading read_sweep(const sweep& run) {
  sweep_reading reading;
  std::vector<sweep_line> read;
  for (const sweep_line& line : run.lines) {
    if (!line.served_by_disk) {
      reading.left_out.push_back({line.delay_seconds, left_out_reason::not_from_disk});
    } else if (!line.idle) {
      reading.left_out.push_back({line.delay_seconds, left_out_reason::not_idle});
    } else {
      read.push_back(line);
    }
  }
  if (read.empty()) {
    reading.text = wrapped(nothing_read_body(run, reading.left_out));
    return reading;
  }
  const auto [fastest, slowest] = std::minmax_element(
      read.begin(), read.end(),
      [](const sweep_line& a, const sweep_line& b) { return a.time_seconds < b.time_seconds; });
  reading.fastest_seconds = fastest->time_seconds;
  reading.slowest_seconds = slowest->time_seconds;
  for (const sweep_line& line : read) {
    if (is_slower(run.baseline_seconds, line.time_seconds)) {
      reading.slower_delays_seconds.push_back(line.delay_seconds);
    }
  }
  const std::vector<std::string> extras = left_out_sentences(run, reading.left_out);
  const std::optional<std::vector<slow_level>> levels = slow_levels(run.baseline_seconds, read);
  if (!levels) {
    reading.kind = reading_kind::no_single_threshold;
    reading.text =
        fitted_text(no_single_threshold_bodies(run, reading.slower_delays_seconds), extras);
  } else if (levels->empty()) {
    reading.kind = reading_kind::no_slowdown;
    reading.text = fitted_text({no_slowdown_body(run, read, reading)}, extras);
  } else {
    reading.kind = reading_kind::steps;
    reading.steps = power_steps(run.baseline_seconds, read, *levels);
    reading.text = fitted_text(steps_bodies(run, reading.steps), extras);
  }
  return reading;
}
