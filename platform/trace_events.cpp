#include "platform/trace_events.h"

#include <charconv>

#include "platform/idle_rules.h"

namespace {

// A flush before the operation is written first: "FWS" is a write that asks a flush first, "FF"
// the flush request the block layer sends for it. An F after the operation asks the write be
// forced to the medium ("WFS"), which a disk without that feature gets as a flush after it.
constexpr std::string_view operation_letters = "RWDFN";

struct rwbs_parts {
  char operation = 'N';
  bool asks_flush = false;
};

rwbs_parts parts_of(std::string_view rwbs) {
  const bool preflush =
      rwbs.size() >= 2 && rwbs[0] == 'F' && operation_letters.find(rwbs[1]) != rwbs.npos;
  if (preflush) rwbs.remove_prefix(1);
  if (rwbs.empty()) return {};
  const char operation = rwbs[0];
  return {operation, preflush || operation == 'F' || rwbs.find('F', 1) != rwbs.npos};
}

// The block layer's dispatch workers, "kworker/3:1H" (the H of their high priority): they send
// what others queued, and are never named for it. A flusher is another kernel worker.
bool dispatch_worker(std::string_view comm) {
  if (!comm.starts_with("kworker/")) return false;
  const std::string_view name = comm.substr(0, comm.find('-'));
  return name.ends_with('H');
}

bool kernel_worker(std::string_view comm) {
  return comm.starts_with("kworker/") && !dispatch_worker(comm);
}

traced_process process_of(const trace_record& record) {
  return {std::string(record.comm.text()), record.pid};
}

// A write a flusher sends is for the inode it last started on; the inode's dirtier named unless
// that is the flusher itself. A process writing in its own context writes for itself.
std::optional<traced_process> written_for(const trace_record& bio, const trace_history& history) {
  if (!kernel_worker(bio.comm.text())) return std::nullopt;
  const auto flushed = history.flushing.find(bio.pid);
  if (flushed == history.flushing.end()) return std::nullopt;
  const auto dirtier = history.dirtied_by.find(flushed->second);
  if (dirtier == history.dirtied_by.end() || dirtier->second.pid == bio.pid) return std::nullopt;
  return dirtier->second;
}

// Beyond the history's bound its oldest entries are forgotten, and any older than its age
// limit; `start` gives an entry's moment.
template <typename entry, typename moment>
void forget_old(std::map<trace_history::place, entry>& entries, std::int64_t now, moment start) {
  std::uint64_t oldest_kept = 0;
  if (entries.size() > trace_history::most_kept) {
    std::vector<std::uint64_t> orders;
    orders.reserve(entries.size());
    for (const auto& kept : entries) orders.push_back(std::get<2>(kept.first));
    const auto cut = orders.end() - static_cast<std::ptrdiff_t>(trace_history::most_kept);
    std::nth_element(orders.begin(), cut, orders.end());
    oldest_kept = *cut;
  }
  std::erase_if(entries, [&](const auto& kept) {
    return std::get<2>(kept.first) < oldest_kept ||
           start(kept.second) < now - trace_history::forget_after_nanoseconds;
  });
}

void learn_bio(const trace_record& bio, trace_history& history) {
  const rwbs_parts parts = parts_of(bio.rwbs.text());
  if (parts.asks_flush) history.flush_asked_by[bio.dev] = process_of(bio);
  // An empty bio that asks a flush has no request of its own: the flush stands for it.
  if (parts.asks_flush && bio.nr_sector == 0) return;
  history.queued[{bio.dev, bio.sector, history.arrivals++}] = {
      bio.timestamp, parts.operation, bio.nr_sector, process_of(bio),
      parts.operation == 'W' ? written_for(bio, history) : std::nullopt};
}

// What a bio gave a request: its sender, who its data was for, and how many of the request's
// sectors it holds.
struct taken_bio {
  traced_process sender;
  std::optional<traced_process> written_for;
  std::uint64_t sectors = 0;
};

// The bios a request was made of, in the order of their sectors: the one that starts where it
// starts (a merge of several starts with its lowest) or the one it was split from, and those
// it holds; a bio it holds whole is gone with it.
std::vector<taken_bio> take_bios(const trace_record& request, char operation,
                                 trace_history& history) {
  auto& queued = history.queued;
  const std::uint64_t end = request.sector + request.nr_sector;
  const auto bio_end = [](const auto& entry) {
    return std::get<1>(entry.first) + entry.second.nr_sector;
  };
  const auto take = [&](const auto& entry, std::uint64_t from) {
    return taken_bio{entry.second.sender, entry.second.written_for,
                     std::min(bio_end(entry), end) - from};
  };
  std::vector<taken_bio> taken;
  auto at = queued.lower_bound({request.dev, request.sector, 0});
  if (at != queued.begin()) {
    const auto before = std::prev(at);
    if (std::get<0>(before->first) == request.dev && before->second.operation == operation &&
        bio_end(*before) > request.sector) {
      taken.push_back(take(*before, request.sector));
      if (bio_end(*before) <= end) queued.erase(before);
    }
  }
  const auto within = [&](std::uint64_t sector) {
    return request.nr_sector == 0 ? sector == request.sector : sector < end;
  };
  while (at != queued.end() && std::get<0>(at->first) == request.dev &&
         within(std::get<1>(at->first))) {
    if (at->second.operation != operation || (!taken.empty() && bio_end(*at) > end)) {
      ++at;
      continue;
    }
    taken.push_back(take(*at, std::get<1>(at->first)));
    at = bio_end(*at) <= end ? queued.erase(at) : std::next(at);
  }
  return taken;
}

// A request the block layer merged from the bios of several senders, or of a flusher's writes
// for several processes' data, is counted once for each of them, with the bytes of each; the
// bytes add up to the request's.
std::vector<disturbance> parts_by_bio(const disturbance& request,
                                      const std::vector<taken_bio>& bios) {
  std::vector<disturbance> parts;
  std::vector<std::uint64_t> sectors;
  for (const taken_bio& bio : bios) {
    const auto same = std::find_if(parts.begin(), parts.end(), [&](const disturbance& part) {
      return part.sender == bio.sender && part.written_for == bio.written_for;
    });
    if (same != parts.end()) {
      sectors[static_cast<std::size_t>(same - parts.begin())] += bio.sectors;
      continue;
    }
    parts.push_back(request);
    parts.back().sender = bio.sender;
    parts.back().written_for = bio.written_for;
    sectors.push_back(bio.sectors);
  }
  std::uint32_t left = request.bytes;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parts[i].bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors[i] * 512, left));
    left -= parts[i].bytes;
  }
  parts.back().bytes = left;
  return parts;
}

// Who sent a request and what kind it is. A flush request has no bio: it is the last flush a
// bio asked for. What has no bio seen (a pass-through command, or a request whose bio was
// queued before the trace) is the issuer's, unless a dispatch worker issued it: then unknown.
std::vector<disturbance> issued_request(const trace_record& request, char operation,
                                        trace_history& history) {
  // Field by field: g++ 12 at -O2 and above takes a braced disturbance's name for uninitialised.
  disturbance seen;
  seen.issued_at = request.timestamp;
  seen.kind = request_kind_of(request.rwbs.text());
  seen.bytes = request.bytes;
  std::vector<taken_bio> bios;
  if (operation != 'F') bios = take_bios(request, operation, history);
  // The kernel marks N whatever is no read, write, flush or discard; a command with a bio or a
  // place on the disk (write-zeroes, a zone command) is no pass-through one.
  if (seen.kind == request_kind::pass_through &&
      (!bios.empty() || request.sector != 0 || request.nr_sector != 0)) {
    seen.kind = request_kind::other_command;
  }
  if (!bios.empty()) return parts_by_bio(seen, bios);
  const auto asked = history.flush_asked_by.find(request.dev);
  if (operation == 'F' && asked != history.flush_asked_by.end()) {
    seen.sender = asked->second;
  } else if (!dispatch_worker(request.comm.text())) {
    seen.sender = process_of(request);
  }
  return {seen};
}

void issue(const trace_record& request, trace_history& history) {
  const char operation = parts_of(request.rwbs.text()).operation;
  // A request the driver gave back is issued again: still the one in flight.
  if (request.nr_sector != 0) {
    for (auto at = history.in_flight.lower_bound({request.dev, request.sector, 0});
         at != history.in_flight.end() && std::get<0>(at->first) == request.dev &&
         std::get<1>(at->first) == request.sector;
         ++at) {
      if (at->second.operation == operation && at->second.nr_sector == request.nr_sector) return;
    }
  }
  history.in_flight[{request.dev, request.sector, history.arrivals++}] = {
      operation, request.nr_sector, issued_request(request, operation, history)};
}

// The request a completion ends, the oldest of its operation at its place; a completion of no
// sectors (a flush, a pass-through command, whose place the kernel gives as it likes) ends the
// oldest such request of the disk. A part of a request completed leaves the rest in flight.
void complete(const trace_record& done, trace_history& history,
              std::vector<disturbance>& finished) {
  const char operation = parts_of(done.rwbs.text()).operation;
  auto& in_flight = history.in_flight;
  const bool placed = done.nr_sector != 0;
  auto at = in_flight.lower_bound({done.dev, placed ? done.sector : 0, 0});
  for (; at != in_flight.end() && std::get<0>(at->first) == done.dev; ++at) {
    if (placed && std::get<1>(at->first) != done.sector) return;
    const trace_history::issued_request& request = at->second;
    if (request.operation != operation || (request.nr_sector == 0) == placed) continue;
    if (done.nr_sector >= request.nr_sector) break;
    trace_history::issued_request rest = request;
    rest.nr_sector -= done.nr_sector;
    const std::uint64_t order = std::get<2>(at->first);
    in_flight.erase(at);
    in_flight[{done.dev, done.sector + done.nr_sector, order}] = rest;
    return;
  }
  if (at == in_flight.end() || std::get<0>(at->first) != done.dev) return;
  for (disturbance& part : at->second.parts) {
    part.done_at = done.timestamp;
    finished.push_back(std::move(part));
  }
  in_flight.erase(at);
}

void learn(const trace_record& record, trace_history& history, std::vector<disturbance>& finished) {
  switch (record.event) {
    case trace_event::inode_dirtied: {
      // A flusher dirties the inode it writes back as it allocates its blocks: not its data.
      trace_history::inode_key inode{std::string(record.name.text()), record.ino};
      const auto flushed = history.flushing.find(record.pid);
      if (flushed == history.flushing.end() || flushed->second != inode) {
        history.dirtied_by[std::move(inode)] = process_of(record);
      }
      break;
    }
    case trace_event::inode_writeback_started:
      history.flushing[record.pid] = {std::string(record.name.text()), record.ino};
      break;
    case trace_event::bio_queued:
      learn_bio(record, history);
      break;
    case trace_event::request_issued:
      issue(record, history);
      break;
    case trace_event::request_completed:
      complete(record, history, finished);
      break;
  }
}

bool is_own(const traced_process& sender, std::span<const std::int32_t> own) {
  return sender.pid != 0 && std::find(own.begin(), own.end(), sender.pid) != own.end();
}

}  // namespace

request_kind request_kind_of(std::string_view rwbs) {
  switch (parts_of(rwbs).operation) {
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

trace_reading reading_of(std::span<const trace_record> records, trace_history& history,
                         std::int64_t since, std::int64_t now, std::span<const std::int32_t> own) {
  std::vector<disturbance> finished;
  for (const trace_record& record : records) learn(record, history, finished);
  forget_old(history.queued, now,
             [](const trace_history::queued_bio& bio) { return bio.queued_at; });
  forget_old(history.in_flight, now, [](const trace_history::issued_request& request) {
    return request.parts.front().issued_at;
  });

  trace_reading reading;
  reading.request_in_flight = !history.in_flight.empty();
  for (const disturbance& seen : finished) {
    if (!seen_since(seen, since)) continue;
    if (is_own(seen.sender, own)) {
      ++reading.own_requests;
    } else {
      reading.disturbances.push_back(seen);
    }
  }
  for (const auto& [place, request] : history.in_flight) {
    for (const disturbance& part : request.parts) {
      if (!is_own(part.sender, own)) reading.disturbances.push_back(part);
    }
  }
  std::stable_sort(
      reading.disturbances.begin(), reading.disturbances.end(),
      [](const disturbance& a, const disturbance& b) { return a.issued_at < b.issued_at; });
  return reading;
}

std::map<std::int32_t, std::string> saved_command_names(std::string_view table) {
  std::map<std::int32_t, std::string> names;
  std::map<std::int32_t, int> times_named;
  std::optional<std::int32_t> previous;
  while (!table.empty()) {
    const std::size_t line_end = std::min(table.find('\n'), table.size());
    const std::string_view line = table.substr(0, line_end);
    table.remove_prefix(std::min(line_end + 1, table.size()));
    std::int32_t pid = 0;
    const auto [blank, error] = std::from_chars(line.data(), line.data() + line.size(), pid);
    if (error != std::errc() || blank == line.data() + line.size() || *blank != ' ' || pid <= 0) {
      if (previous) names.erase(*previous);
      previous.reset();
      continue;
    }
    const std::string_view name = line.substr(static_cast<std::size_t>(blank + 1 - line.data()));
    previous = pid;
    if (++times_named[pid] > 1 || name == "<...>") {
      names.erase(pid);
      continue;
    }
    names[pid] = std::string(name);
  }
  return names;
}
