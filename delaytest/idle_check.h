// Whether the disks behind the test file stayed idle during a wait: their request counters,
// read when the wait starts and when it ends, and the note a result line gets when they moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Once, before the first wait: finds the disks (where there are none, the check is off).
void find_test_disks();
// When a wait starts, after the screen has been drawn: syncs the test file's file system, so
// that nothing of the program's own is left to reach the disk during the wait, then takes the
// first reading.
void start_idle_check();
// When the wait is over, before the timed pass: the requests the disks completed since the
// first reading; none when the check is off.
std::optional<std::uint64_t> requests_during_wait();
// The note for a result line whose wait saw one request or more. At most 22 columns with its
// leading blank: after the widest time (7 characters) and " Seconds to Write File" the line
// ends in column 79, since one that reached column 80 would wrap and leave a blank row below it.
std::string idle_note(std::uint64_t requests);
