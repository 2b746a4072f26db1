// The reading of a whole sweep: from the baseline pass and the result lines, the closing text
// that says after how long the disk saves power and what waking it costs, and its figures.
// A pure function of its input, the same for the screen, the plain log and the JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One result line as the reading takes it.
struct sweep_line {
  double delay_seconds = 0;
  double time_seconds = 0;     // the pass's tick figure, as the screen shows it rounded
  bool idle = true;            // the wait saw no request (true where the idle check is off)
  bool served_by_disk = true;  // the pass reached the disk
};

struct sweep {
  double baseline_seconds = 0;  // the pass with no wait, before the first delay
  std::int16_t step_seconds = 60;
  std::vector<sweep_line> lines;  // in the run's order, delays rising
  bool disk_behind = true;        // a disk holds the directory's file system (not so on tmpfs)
};

enum class reading_kind { no_slowdown, steps, no_single_threshold, nothing_read };
// Where both apply, a line is left out as not from the disk.
enum class left_out_reason { not_idle, not_from_disk };

struct power_step {
  double delay_seconds = 0;           // the first delay of the new level
  double previous_delay_seconds = 0;  // the read delay before it; 0 where it is the first
  double size_seconds = 0;            // the level's median less the level below it
  bool spin_up = false;               // a rise shown as 1.00 s or more
};

struct left_out_line {
  double delay_seconds = 0;
  left_out_reason reason = left_out_reason::not_idle;
};

// Where the disk saves power: after more than lower_seconds and at most upper_seconds of idle.
struct idle_bounds {
  double lower_seconds = 0;
  double upper_seconds = 0;
  bool operator==(const idle_bounds&) const = default;
};

struct sweep_reading {
  reading_kind kind = reading_kind::nothing_read;
  // The answer: the first step's bounds, or for no_slowdown the longest delay read as both;
  // none where the times give no answer.
  std::optional<idle_bounds> bounds;
  std::vector<std::string> text;  // one or two lines of at most 79 columns
  std::vector<power_step> steps;  // for kind steps
  std::vector<double> slower_delays_seconds;
  // The range of the times read; none where no line was.
  std::optional<double> fastest_seconds;
  std::optional<double> slowest_seconds;
  std::vector<left_out_line> left_out;
};

// A time at least 0.25 s above the baseline: a tick or two more is noise.
bool is_slower(double baseline_seconds, double time_seconds);
// The middle time, or the mean of the two middle ones; `times` is not empty.
double median(std::vector<double> times);
sweep_reading read_sweep(const sweep& run);
