#include "delaytest/disk_users.h"

#include <algorithm>

#include "delaytest/closing_words.h"

namespace {

// "24 by dd", "a pass-through command by smartd", "3 pass-through commands by smartd".
std::string user_words(const disk_user& user) {
  if (!user.pass_through) return std::to_string(user.requests) + " by " + user.name;
  if (user.requests == 1) return "a pass-through command by " + user.name;
  return std::to_string(user.requests) + " pass-through commands by " + user.name;
}

// Pass-through commands first, since they are what keeps a disk from sleeping while its request
// counters stay still; then the busiest users.
bool named_before(const disk_user& a, const disk_user& b) {
  if (a.pass_through != b.pass_through) return a.pass_through;
  return a.requests > b.requests;
}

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
    const std::vector<std::string> lost =
        words_of(users.empty() ? "the trace lost them" : "and more the trace lost");
    pieces.insert(pieces.end(), lost.begin(), lost.end());
    pieces.emplace_back("(its buffer was full),");
  }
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
  if (seen.written_for && !seen.written_for->name.empty()) return *seen.written_for;
  return seen.sender;
}

void count_users(std::vector<disk_user>& users, const std::vector<disturbance>& seen) {
  for (const disturbance& request : seen) {
    const std::string& name = user_of(request).name;
    const bool pass_through = request.kind == request_kind::pass_through;
    auto user = std::find_if(users.begin(), users.end(), [&](const disk_user& known) {
      return known.name == name && known.pass_through == pass_through;
    });
    if (user == users.end()) user = users.insert(users.end(), {name, pass_through, 0});
    ++user->requests;
  }
}

std::vector<std::string> users_lines(const std::vector<disk_user>& users, bool some_lost) {
  if (users.empty() && !some_lost) return {};
  std::vector<disk_user> ordered = users;
  std::stable_sort(ordered.begin(), ordered.end(), named_before);
  std::vector<std::string> lines;
  for (std::size_t shown = ordered.size(); shown > 0; --shown) {
    lines = wrapped(users_pieces(ordered, shown, some_lost));
    if (lines.size() <= closing_most_lines) return lines;
  }
  return ordered.empty() ? wrapped(users_pieces(ordered, 0, some_lost)) : lines;
}

std::vector<std::string> unseen_users_lines(trace_state trace, std::string_view detail) {
  const std::string reason = unseen_reason(trace, detail);
  if (reason.empty()) return {};
  return wrapped(
      words_of("This run could not name other users of the disk or see SMART commands: " + reason));
}
