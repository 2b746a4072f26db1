// Whether the disks behind the test file stayed idle during a wait and served the pass after
// it: their request counters, read when the wait starts, once a second during it, when it ends
// and after the pass; and the note a result line gets from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "delaytest/results.h"

// Once, before the first wait: finds the disks (where there are none, the check is off).
void find_test_disks();
// Once, after the test file is created: whether its file system keeps it inside its metadata,
// where a read of it never reaches the disk; none where the file system cannot tell.
std::optional<bool> test_file_data_inline(const std::string& name);
// When a wait starts, after the screen has been drawn: syncs the test file's file system, so
// that nothing of the program's own is left to reach the disk during the wait, then takes the
// first reading. False when the check is off for this wait.
bool start_idle_check();
// Once a second during the wait, `ticks` into it: notes whether the disks completed a request
// since the reading before.
void take_idle_reading(std::uint32_t ticks);
// When the wait is over, `ticks` long, before the timed pass: the last reading. Fills in the
// requests the disks completed during the wait and how long they had been idle at its end.
void end_idle_check(std::uint32_t ticks, delay_result& result);
// After the pass's end time: the requests the disks completed for the pass.
void end_pass_check(delay_result& result);
// The note a result line ends in: " (not from the disk)" for a pass that completed no request
// on the disks, else " (idle only N s)" for a wait the disks did not stay idle in; empty for a
// line measured as its delay says, and wherever the check is off.
std::string line_note(const delay_result& result);
