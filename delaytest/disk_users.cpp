#include "delaytest/disk_users.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "delaytest/closing_words.h"
#include "text/text.h"

namespace {

// "24 by dd", "a pass-through command by smartd", "3 pass-through commands by smartd",
// "a command that is not a read or write by mkfs".
std::string user_words(const disk_user& user) {
  const bool one = user.requests == 1;
  const std::string count = one ? "a" : std::to_string(user.requests);
  if (user.pass_through) {
    return count + (one ? " pass-through command by " : " pass-through commands by ") + user.name;
  }
  if (user.other_command) {
    return count +
           (one ? " command that is not a read or write by "
                : " commands that are not reads or writes by ") +
           user.name;
  }
  return std::to_string(user.requests) + " by " + user.name;
}

// Pass-through commands first, since they are what keeps a disk from sleeping while its request
// counters stay still; then the other commands, which the counters may miss too; then the
// busiest users.
int rank_of(const disk_user& user) { return user.pass_through ? 0 : user.other_command ? 1 : 2; }
bool named_before(const disk_user& a, const disk_user& b) {
  if (rank_of(a) != rank_of(b)) return rank_of(a) < rank_of(b);
  return a.requests > b.requests;
}

// The kernel's threads whose names it cuts to 15 characters, by what it leaves.
constexpr std::pair<std::string_view, std::string_view> cut_thread_names[] = {
    {"btrfs-transacti", "btrfs-transaction"},
};

constexpr std::string_view ellipsis = "...";

// Each of the first `shown` users one piece, never broken across lines, with the comma or the
// stop after it; the rest counted at the end.
std::vector<std::string> users_pieces(const std::vector<disk_user>& users, std::size_t shown,
                                      bool some_lost) {
  std::vector<std::string> pieces = words_of("Requests during the waits:");
  for (std::size_t index = 0; index < shown; ++index) {
    pieces.push_back(user_words(users[index]) + ",");
  }
  if (shown < users.size()) {
    pieces.emplace_back("and");
    pieces.push_back(std::to_string(users.size() - shown) + " more,");
  }
  if (some_lost) {
    // Tests the whole list, not `shown`: with no user at all there is nothing for "and more" to
    // follow.
    const std::vector<std::string> lost =
        words_of(users.empty() ? "the trace lost them" : "and more the trace lost");
    pieces.insert(pieces.end(), lost.begin(), lost.end());
    pieces.emplace_back("(its buffer was full),");
  }
  // Every optional part ends in a comma, so whichever came last gets its final character turned
  // into the stop. With no users and nothing lost this would overwrite the colon, so callers must
  // rule that case out first.
  pieces.back().back() = '.';
  return pieces;
}

// " (making the run's instance: Permission denied)", or nothing where no detail was given.
std::string in_brackets(std::string_view detail) {
  return detail.empty() ? "" : " (" + std::string(detail) + ")";
}

std::string unseen_reason(trace_state trace, std::string_view detail) {
  switch (trace) {
    case trace_state::not_root:
      return "a run as root can.";
    case trace_state::not_mounted:
      return "tracefs is not mounted (mount -t tracefs nodev /sys/kernel/tracing).";
    case trace_state::not_permitted:
      return "the kernel does not permit this run a trace" + in_brackets(detail) + ".";
    case trace_state::events_missing:
      return detail.empty() ? "this kernel lacks an event the trace needs."
                            : "this kernel lacks the trace's event " + std::string(detail) + ".";
    case trace_state::refused:
      return "the kernel refused the run its trace" + in_brackets(detail) + ".";
    case trace_state::on:
    case trace_state::no_disks:
      break;
  }
  return {};
}

}  // namespace

const traced_process& user_of(const disturbance& seen) {
  return seen.written_for ? *seen.written_for : seen.sender;
}

std::string shown_name(const traced_process& process) {
  if (process.name.empty() && process.pid == 0) return "an unknown sender";
  if (process.name.empty()) return "pid " + std::to_string(process.pid);
  return escaped_text(process.name);
}

// A kernel thread of a device or a processor carries it after a slash ("jbd2/sda1-8",
// "kworker/u8:2"); a flusher's writes with a known dirtier are counted against the dirtier.
std::string note_name(const traced_process& process) {
  const std::string name = shown_name(process);
  for (const auto& [cut, whole] : cut_thread_names) {
    if (name == cut) return std::string(whole);
  }
  const std::size_t slash = name.find('/');
  return slash == 0 || slash == std::string::npos ? name : name.substr(0, slash);
}

std::string note_naming(const std::string& note, const std::string& name,
                        std::size_t columns_used) {
  // " (idle only 32 s)" becomes " (idle only 32 s: " + name + ")".
  const std::string opening = note.substr(0, note.size() - 1) + ": ";
  const std::size_t fixed = columns_used + opening.size() + 1;
  if (fixed + name.size() <= closing_line_columns) return opening + name + ")";
  if (fixed + 1 + ellipsis.size() > closing_line_columns) return note;
  const std::size_t kept = closing_line_columns - fixed - ellipsis.size();
  return opening + name.substr(0, kept) + std::string(ellipsis) + ")";
}

void count_users(std::vector<disk_user>& users, const std::vector<disturbance>& seen) {
  for (const disturbance& request : seen) {
    const std::string name = shown_name(user_of(request));
    const bool pass_through = request.kind == request_kind::pass_through;
    const bool other_command = request.kind == request_kind::other_command;
    auto user = std::find_if(users.begin(), users.end(), [&](const disk_user& known) {
      return known.name == name && known.pass_through == pass_through &&
             known.other_command == other_command;
    });
    if (user == users.end()) {
      user = users.insert(users.end(), {name, pass_through, 0, other_command});
    }
    ++user->requests;
  }
}

std::vector<std::string> users_lines(const std::vector<disk_user>& users, bool some_lost) {
  if (users.empty() && !some_lost) return {};
  std::vector<disk_user> ordered = users;
  std::stable_sort(ordered.begin(), ordered.end(), named_before);
  std::vector<std::string> lines;
  // Tries the longest list first, so the first that fits names the most users. If even one user
  // takes more than two lines, those lines are returned as they are.
  for (std::size_t shown = ordered.size(); shown > 0; --shown) {
    lines = wrapped(users_pieces(ordered, shown, some_lost));
    if (lines.size() <= closing_most_lines) return lines;
  }
  // An empty list gets here only when requests were lost: the loop never ran, so that sentence is
  // wrapped now.
  return ordered.empty() ? wrapped(users_pieces(ordered, 0, some_lost)) : lines;
}

std::vector<std::string> unseen_users_lines(trace_state trace, std::string_view detail) {
  const std::string reason = unseen_reason(trace, detail);
  if (reason.empty()) return {};
  return wrapped(
      words_of("This run could not name other users of the disk or see SMART commands: " + reason));
}
