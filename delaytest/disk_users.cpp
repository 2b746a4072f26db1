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

std::string unseen_reason(trace_state trace) {
  switch (trace) {
    case trace_state::not_root:
      return "a run as root can.";
    case trace_state::not_mounted:
      return "tracefs is not mounted (mount -t tracefs nodev /sys/kernel/tracing).";
    case trace_state::events_missing:
      return "this kernel lacks the block trace's events.";
    case trace_state::refused:
      return "the kernel refused the run its trace.";
    case trace_state::on:
    case trace_state::no_disks:
      break;
  }
  return {};
}

}  // namespace

const traced_process& user_of(const disturbance& seen) {
  if (seen.written_for && !seen.written_for->name.empty()) return *seen.written_for;
  return seen.issuer;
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

// Each user one piece, never broken across lines, with the comma or the stop after it.
std::vector<std::string> users_lines(const std::vector<disk_user>& users, bool some_lost) {
  if (users.empty() && !some_lost) return {};
  std::vector<std::string> pieces = words_of("Requests during the waits:");
  for (const disk_user& user : users) pieces.push_back(user_words(user) + ",");
  if (some_lost) {
    const std::vector<std::string> lost =
        words_of(users.empty() ? "the trace lost them" : "and more the trace lost");
    pieces.insert(pieces.end(), lost.begin(), lost.end());
    pieces.emplace_back("(its buffer was full),");
  }
  pieces.back().back() = '.';
  return wrapped(pieces);
}

std::vector<std::string> unseen_users_lines(trace_state trace) {
  const std::string reason = unseen_reason(trace);
  if (reason.empty()) return {};
  return wrapped(
      words_of("This run could not name other users of the disk or see SMART commands: " + reason));
}
