// The search for the idle time after which a disk saves power: a bisection over the multiples of
// the step up to the maximum delay. The run asks it for the next delay to wait, times one pass
// after that wait and tells it what the pass showed; the search never waits or times anything
// itself. At the end it gives the answer and the closing line.
#pragma once

#include <optional>
#include <string>
#include <vector>

// How a search ended.
enum class search_end {
  threshold_found,  // slower from the upper bound on, not at the lower bound; both confirmed
  no_slowdown,      // no probe up to the longest delay was slower
  contradiction,    // a pass was slower after an idle no longer than one after which one was not
  not_from_disk,    // a probe and its repeat did not reach the disk
  never_idle,       // a probe and its repeat were disturbed (or told nothing otherwise)
};

// What one probe showed; the search judges from its baseline whether the pass was slower.
struct probe_result {
  int delay_seconds;    // the delay waited: the one next_probe gave
  int idle_seconds;     // the disk's true idle before the pass: less than the delay when the
                        // wait was disturbed, and then the pass tells nothing of the disk
  bool from_disk;       // the pass completed requests on the disk
  double pass_seconds;  // the pass's time
};

// A search in progress. All idle times in seconds; the bounds are what the probes have shown.
struct threshold_search {
  int step_seconds = 1;
  int steps = 0;  // the multiples of the step up to the maximum delay
  double baseline_seconds = 0;
  int fast_idle_seconds = 0;     // the longest idle after which a pass was not slower: the
                                 // baseline pass, after none, at the start
  int slow_idle_seconds = 0;     // the shortest idle after which a pass was slower: one step above
                                 // the longest delay while no pass was
  bool lower_confirmed = false;  // by a probe once the bounds are one step apart
  bool upper_confirmed = false;
  int fruitless_in_a_row = 0;         // probes that moved no bound and confirmed none
  int disturbed_in_a_row = 0;         // of those, the ones whose wait was disturbed
  int not_from_disk_in_a_row = 0;     // and the ones whose pass did not reach the disk
  std::optional<search_end> stopped;  // a contradiction or a stop, once there is one
  std::vector<probe_result> slow_probes;
};

struct search_outcome {
  search_end end;
  int step_seconds;
  // The answer: more than lower_seconds and at most upper_seconds of idle, multiples of the
  // step. Where no pass was slower upper_seconds is the longest delay (for no_slowdown both
  // are, and a search stopped before a slower pass gives it too); for a contradiction they are
  // the idle after which a pass was not slower and the one, no longer, after which a pass was.
  int lower_seconds;
  int upper_seconds;
  // The median slower pass at the upper bound less the baseline; none where none was slower.
  // Only those at the bound: a longer probe may have met a deeper level (a spin-down after a
  // head unload), whose cost is not the one of the level found.
  std::optional<double> wake_cost_seconds;
  bool disk_behind = true;  // a disk holds the directory's file system (not so on tmpfs)
};

// A search over step_seconds, 2 × step_seconds, ... up to max_delay_minutes; step_seconds >= 1.
threshold_search start_threshold_search(int step_seconds, int max_delay_minutes,
                                        double baseline_seconds);
// The next delay to wait and time a pass after, or nothing when the search is over.
std::optional<int> next_probe(const threshold_search& search);
// Takes the result of the probe that next_probe gave. A probe whose wait was disturbed, or whose
// pass did not reach the disk, moves nothing and is asked again; a second such probe in a row
// ends the search.
void record_probe(threshold_search& search, const probe_result& result);
// The answer of a search that is over.
search_outcome search_outcome_of(const threshold_search& search);
// The closing line of a search, in one or two lines of at most 79 columns.
std::vector<std::string> closing_lines(const search_outcome& outcome);
