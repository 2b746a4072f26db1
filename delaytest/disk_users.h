// Who else used the disks during the waits, as the closing lines name them: each request the
// trace saw counted against the process it was for, and what a run without the trace could not
// see. Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// The process a request is counted against: the one whose data the kernel's flusher wrote,
// where the trace knows it, else the one that sent it ("jbd2/sda1-8" names itself).
const traced_process& user_of(const disturbance& seen);

// A process as the closing lines name it: its command name, its control bytes escaped so that
// no name can break a line, or "pid 812" where the trace knows none (or the process gave itself
// none); "an unknown sender" for a request whose sender the trace never saw (one the block
// layer's worker passed on, its bio queued before the trace began).
std::string shown_name(const traced_process& process);

// A process as a result line's note names it: a kernel thread by its family ("jbd2" for
// "jbd2/sda1-8", "xfsaild" for "xfsaild/sda1", "kworker" for a flusher with no known dirtier,
// "btrfs-transaction" for the name the kernel cuts to 15 characters), any other as
// `shown_name` does.
std::string note_name(const traced_process& process);

// The note with the name inside it, " (idle only 32 s: dd)", on a line whose first
// `columns_used` columns are taken: a name that would carry the line past column 79 is cut to
// fit, ending in "..." (" (idle only 32 s: btrfs-tr...)"). Where not even one character and the
// dots fit, the note alone.
std::string note_naming(const std::string& note, const std::string& name, std::size_t columns_used);

// A user of the disks and the requests it sent during the waits. Pass-through commands, and
// commands the trace could tell were neither reads nor writes, are counted apart from its other
// requests, as the closing line names them apart.
struct disk_user {
  std::string name;
  bool pass_through = false;
  std::uint64_t requests = 0;
  bool other_command = false;
  bool operator==(const disk_user&) const = default;
};

// Adds each request to its user's count; a user new to the list goes to its end.
void count_users(std::vector<disk_user>& users, const std::vector<disturbance>& seen);

// "Requests during the waits: a pass-through command by smartd, 24 by dd, 2 by cp.": the
// pass-through commands first, then the other commands, then the busiest users, as many as two
// lines of at most 79 columns hold ("..., and 12 more."), with "and more the trace lost (its buffer
// was full)" where some were lost; none where nothing was seen or lost.
std::vector<std::string> users_lines(const std::vector<disk_user>& users, bool some_lost);

// Why a run that watched the disks without the trace could not name their other users nor see
// pass-through commands, in lines of at most 79 columns, with the trace's `detail` where it gave
// one (the missing event, or the system's words for what failed); none where the trace was on or
// no disk was watched.
std::vector<std::string> unseen_users_lines(trace_state trace, std::string_view detail = {});
