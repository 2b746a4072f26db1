#include "delaytest/reading.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "delaytest/closing_words.h"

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
constexpr std::size_t most_steps = 3;

// No more delays are listed than two lines could hold at a digit, a comma and a blank
// each.
constexpr std::size_t most_listed = closing_most_lines * closing_line_columns / 3;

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
    steps.push_back({read[level.first_line].delay_seconds, previous, size, is_spin_up(size)});
    level_below = level_figure;
  }
  return steps;
}

// "3 minutes", "3 and 5 minutes", "3, 5 and 7 minutes"; cut after `shown` delays:
// "3, 5 minutes and 4 more".
std::string delay_list(const std::vector<double>& delays, std::size_t shown,
                       std::int16_t step_seconds) {
  const bool minutes = std::all_of(delays.begin(), delays.end(), [step_seconds](double delay) {
    return in_minutes(delay, step_seconds);
  });
  std::string list;
  for (std::size_t index = 0; index < shown; ++index) {
    const bool last_of_whole_list = index + 1 == delays.size() && index > 0;
    if (index > 0) list += last_of_whole_list ? " and " : ", ";
    list += idle_figure(delays[index], minutes);
  }
  list = with_unit(list, minutes);
  if (shown < delays.size()) list += " and " + std::to_string(delays.size() - shown) + " more";
  return list;
}

std::string no_slowdown_body(const sweep& run, const std::vector<sweep_line>& read,
                             const sweep_reading& reading) {
  const std::string fastest = seconds_figure(*reading.fastest_seconds);
  const std::string slowest = seconds_figure(*reading.slowest_seconds);
  const std::string range = fastest == slowest ? fastest : fastest + " to " + slowest;
  return no_slowdown_words(read.back().delay_seconds, run.step_seconds, run.disk_behind) +
         ": every pass took " + range + " s.";
}

std::string later_step_clause(const power_step& step, std::int16_t step_seconds) {
  return "from " + idle_words(step.delay_seconds, step_seconds) + " on, " +
         seconds_figure(step.size_seconds) + " s more (" + wake_kind(step.spin_up) + ")";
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
  std::string clauses = "From " + idle_words(first.delay_seconds, step_seconds) +
                        " of idle on, a pass took " + seconds_figure(first.size_seconds) +
                        " s longer (" + wake_kind(first.spin_up) + ")";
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

// From the fullest wording to the most compact; the first that fits is shown. The sentence on
// when the disk saves power keeps its subject; where it is short of room it drops " of idle",
// which the clause before it already says.
std::vector<std::string> steps_bodies(const sweep& run, const std::vector<power_step>& steps) {
  const power_step& first = steps.front();
  const double lower = first.previous_delay_seconds;
  const double upper = first.delay_seconds;
  const std::string threshold =
      saves_power_words(lower, upper, run.step_seconds, true, run.disk_behind);
  const std::string short_threshold =
      saves_power_words(lower, upper, run.step_seconds, false, run.disk_behind);
  const step_advice advice = first_step_advice(lower, upper, run.step_seconds);
  const std::string full = advice.full.empty() ? "" : " " + advice.full;
  const std::string compact = advice.compact.empty() ? "" : " " + advice.compact;
  std::vector<std::string> bodies;
  for (std::size_t shown = steps.size(); shown > 0; --shown) {
    const std::string clauses = step_clauses(steps, shown, run.step_seconds);
    bodies.push_back(clauses + ": " + threshold + "." + full);
    bodies.push_back(clauses + ": " + threshold + "." + compact);
    bodies.push_back(clauses + ": " + short_threshold + "." + compact);
    bodies.push_back(clauses + "." + compact);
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
  if (run.lines.empty()) return "No line can be used: the run has no result line.";
  const std::size_t count = run.lines.size();
  const std::string which = count == 1   ? "the one line was"
                            : count == 2 ? "both were"
                                         : "all " + std::to_string(count) + " were";
  return "No line can be used: " + which + " left out (" + reasons_text(left_out) + ").";
}

// The sentence on the lines left out, in full and compact, as pieces to wrap; no piece where
// none was. "7 of 12 lines" is one piece: a line break inside it would part the count from
// what it counts.
std::vector<std::vector<std::string>> left_out_sentences(
    const sweep& run, const std::vector<left_out_line>& left_out) {
  if (left_out.empty()) return {{}};
  const std::string count = std::to_string(left_out.size());
  const std::string reasons = " (" + reasons_text(left_out) + ").";
  // Some line was read, so the run has more than one.
  std::vector<std::string> full = {count + " of " + std::to_string(run.lines.size()) + " lines"};
  const std::vector<std::string> rest =
      words_of(std::string(left_out.size() == 1 ? "was" : "were") + " left out" + reasons);
  full.insert(full.end(), rest.begin(), rest.end());
  return {full, words_of(count + " left out" + reasons)};
}

// The first body and extra, in that order of preference, whose text fits two lines.
std::vector<std::string> fitted_text(const std::vector<std::string>& bodies,
                                     const std::vector<std::vector<std::string>>& extras) {
  std::vector<std::string> lines;
  for (const std::string& body : bodies) {
    for (const std::vector<std::string>& extra : extras) {
      std::vector<std::string> pieces = words_of(body);
      pieces.insert(pieces.end(), extra.begin(), extra.end());
      lines = wrapped(pieces);
      if (lines.size() <= closing_most_lines) return lines;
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
    reading.text = wrapped(words_of(nothing_read_body(run, reading.left_out)));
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
  const std::vector<std::vector<std::string>> extras = left_out_sentences(run, reading.left_out);
  const std::optional<std::vector<slow_level>> levels = slow_levels(run.baseline_seconds, read);
  if (!levels) {
    reading.kind = reading_kind::no_single_threshold;
    reading.text =
        fitted_text(no_single_threshold_bodies(run, reading.slower_delays_seconds), extras);
  } else if (levels->empty()) {
    reading.kind = reading_kind::no_slowdown;
    reading.bounds = idle_bounds{read.back().delay_seconds, read.back().delay_seconds};
    reading.text = fitted_text({no_slowdown_body(run, read, reading)}, extras);
  } else {
    reading.kind = reading_kind::steps;
    reading.steps = power_steps(run.baseline_seconds, read, *levels);
    reading.bounds = idle_bounds{reading.steps.front().previous_delay_seconds,
                                 reading.steps.front().delay_seconds};
    reading.text = fitted_text(steps_bodies(run, reading.steps), extras);
  }
  return reading;
}
