#include "platform/trace_events.h"

namespace {

// A flush before the operation is written first: "FWS" is a write, "FF" a flush.
constexpr std::string_view operation_letters = "RWDFN";

char operation_letter(std::string_view rwbs) {
  if (rwbs.size() >= 2 && rwbs[0] == 'F' && operation_letters.find(rwbs[1]) != rwbs.npos) {
    return rwbs[1];
  }
  return rwbs.empty() ? 'N' : rwbs[0];
}

// A write the flusher sends is for the inode it last started on; its own dirtying of that inode
// (as it allocates the blocks) never counts, so the writer of the data stays named.
std::optional<traced_process> written_for(const trace_record& request,
                                          const trace_history& history) {
  const auto flushed = history.flushing.find(request.pid);
  if (flushed == history.flushing.end()) return std::nullopt;
  const auto dirtier = history.dirtied_by.find(flushed->second);
  if (dirtier == history.dirtied_by.end() || dirtier->second.pid == request.pid) {
    return std::nullopt;
  }
  return dirtier->second;
}

void learn(const trace_record& record, trace_history& history) {
  switch (record.event) {
    case trace_event::inode_dirtied:
      if (!history.flushing.contains(record.pid)) {
        history.dirtied_by[{std::string(record.name.text()), record.ino}] = {
            std::string(record.comm.text()), record.pid};
      }
      break;
    case trace_event::inode_writeback_started:
      history.flushing[record.pid] = {std::string(record.name.text()), record.ino};
      break;
    case trace_event::request_issued:
      break;
  }
}

}  // namespace

request_kind request_kind_of(std::string_view rwbs) {
  switch (operation_letter(rwbs)) {
    case 'R':
      return request_kind::read;
    case 'W':
      return request_kind::write;
    case 'D':
      return request_kind::discard;
    case 'F':
      return request_kind::flush;
    default:
      return request_kind::pass_through;
  }
}

std::vector<disturbance> disturbances_of(std::span<const trace_record> records,
                                         trace_history& history, std::int64_t since) {
  std::vector<disturbance> found;
  found.reserve(records.size());
  for (const trace_record& record : records) {
    learn(record, history);
    if (record.event != trace_event::request_issued || record.timestamp < since) continue;
    const request_kind kind = request_kind_of(record.rwbs.text());
    found.push_back({record.timestamp,
                     std::nullopt,
                     {std::string(record.comm.text()), record.pid},
                     kind,
                     record.bytes,
                     kind == request_kind::write ? written_for(record, history) : std::nullopt});
  }
  return found;
}
