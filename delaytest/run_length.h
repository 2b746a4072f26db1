// How long a run waits, known before it starts: the sum of the sweep's delays, or the longest a
// threshold search can wait. The passes, the test file's creation and the entries come on top.
#pragma once

struct search_waits {
  long long seconds = 0;
  int probes = 0;
};

// The sweep's waits: step_seconds, 2 × step_seconds, ... up to max_delay_minutes; none when the
// maximum is below the step. step_seconds >= 1.
long long sweep_waits_seconds(int step_seconds, int max_delay_minutes);

// The search's waits on a disk that is slower from threshold_seconds of idle on (never, for 0),
// every wait left idle and every pass served by the disk.
search_waits search_waits_for(int step_seconds, int max_delay_minutes, int threshold_seconds);

// The most the search can wait on a disk that follows one threshold: the worst over every
// threshold the multiples of the step tell apart, and a disk that never slows. A disturbed wait
// or a pass that misses the disk has the search ask again, which this does not count.
long long longest_search_waits_seconds(int step_seconds, int max_delay_minutes);
