/*
 * Stands in for the machine in tests: keys, clock, files, disks, trace and output live in memory,
 * and time moves on only as sleep_ticks adds ticks. File requests go through answer, which applies
 * scripted failures, logs the request and may count it as disk traffic before the caller changes
 * file contents or positions. The clocks are computed from start_tick and ticks_slept, so the
 * moments of disk requests and traced requests line up with the sleeps. Disk counts and the trace
 * need find_disks and count_disk_requests to have been called first.
 */
#include "testing/memory_platform.h"

#include <algorithm>

#include "platform/file_names.h"
#include "platform/idle_rules.h"

// A line feed becomes the carriage return of the Enter key, so a script can be written with
// ordinary "\n" line ends.
void memory_platform::type(std::string_view text) {
  for (char byte : text) {
    const auto code = static_cast<std::uint8_t>(byte == '\n' ? '\r' : byte);
    press({code, 0});
  }
}

void memory_platform::press(key_event key) { keys.push_back({key, false}); }

void memory_platform::press_break() { keys.push_back({{}, true}); }

void memory_platform::install_hooks(const platform_hooks& installed) {
  hooks = installed;
  hooks_installed = true;
}

void memory_platform::remove_hooks() { hooks_installed = false; }

void memory_platform::act_on_signals() {
  // Cleared before the hook runs, since terminate may leave by an exception, as exit_by_signal
  // does; the same signal would otherwise be delivered again at the next call.
  const int signal_number = pending_signal;
  pending_signal = 0;
  if (signal_number != 0) hooks.terminate(signal_number);
}

int memory_platform::display_rows() { return rows; }

void memory_platform::present(const display_frame& frame) {
  shown_cells.assign(frame.cells.begin(), frame.cells.end());
  shown_cursor_row = frame.cursor_row;
  shown_cursor_column = frame.cursor_column;
  shown_cursor_visible = frame.cursor_visible;
  shown_scroll_count = frame.scroll_count;
  // Rows count from 1, as row_characters expects. The texts pile up over all frames, padding
  // included, and logged_lines trims them later.
  for (std::size_t row = 1; row <= frame.left_rows.size() / display_columns; ++row) {
    left_row_texts.push_back(row_characters(frame.left_rows, static_cast<int>(row)));
  }
  ++presents;
}

// A break entry at the head of the script is taken as the break key press it stands for.
bool memory_platform::key_waiting() {
  // Takes several breaks in a row, so that afterwards the front of the queue is a real key or the
  // queue is empty. A break behind a key stays put until that key is taken.
  while (!keys.empty() && keys.front().is_break) {
    keys.pop_front();
    if (hooks.pending_break != nullptr) hooks.pending_break->store(true);
  }
  // Ended input counts as waiting, so a caller does not block on it; next_key then returns
  // enter_key.
  return !keys.empty() || input_ends;
}

key_event memory_platform::next_key() {
  // Called for its effect: it removes leading break entries, which would otherwise be handed out
  // as empty keys.
  key_waiting();
  if (keys.empty()) return enter_key;
  const key_event key = keys.front().key;
  keys.pop_front();
  return key;
}

// The order matters: key_waiting may raise the break flag that the second check reads. With no key
// and no break nothing could ever end the wait, so the exception stops the test instead of letting
// it hang.
void memory_platform::wait_for_key() {
  if (key_waiting()) return;
  if (hooks.pending_break != nullptr && hooks.pending_break->load()) return;
  throw keys_exhausted{};
}

void memory_platform::discard_keys() { keys.clear(); }

bool memory_platform::input_ended() {
  key_waiting();
  return keys.empty() && input_ends;
}

// Wraps to 0 at the end of a day, while sleep_ticks and monotonic_nanoseconds use the unwrapped
// sum and so run on past midnight.
std::uint32_t memory_platform::tick_count() {
  return static_cast<std::uint32_t>((start_tick + ticks_slept) % ticks_per_day);
}

// Tick by tick to the moment fixed at the call; a tick hook that moves the counter on (a stop,
// a late wake-up) brings the end nearer, never moves it. Without a hook nothing can happen on
// the way, so the sleep goes straight to its end.
void memory_platform::sleep_ticks(std::uint32_t boundaries) {
  // With the counter at 10 and 5 boundaries the deadline is 15. A hook that moves the counter from
  // 11 to 13 leaves two more ticks, and one that moves it beyond 15 ends the sleep there.
  const std::uint64_t deadline = start_tick + ticks_slept + boundaries;
  // This already reaches the deadline, so the loop below does not run and the empty hook is not
  // called.
  if (!on_tick) ticks_slept += boundaries;
  while (start_tick + ticks_slept < deadline) {
    ++ticks_slept;
    on_tick(ticks_slept);
  }
  sleep_ends.push_back(ticks_slept);
}

// The nanosecond of a tick's start, rounded down; whole periods are split off so that the
// product stays within 64 bits.
std::int64_t memory_platform::monotonic_nanoseconds() {
  const auto ticks = static_cast<std::int64_t>(start_tick + ticks_slept);
  // If a period were 3 ticks and 10 ns, tick 7 would give 7 / 3 * 10 = 20 for the whole periods
  // and 1 * 10 / 3 = 3 for the rest, 23 ns in all.
  return ticks / ticks_per_period * nanoseconds_per_period +
         ticks % ticks_per_period * nanoseconds_per_period / ticks_per_period +
         nanoseconds_into_tick;
}

std::int64_t memory_platform::utc_nanoseconds() {
  return utc_offset_nanoseconds + monotonic_nanoseconds();
}

file_reply memory_platform::answer(file_request request, file_reply reply) {
  // Each scripted failure counts down the requests of its kind: nth 2 lets one pass and fails the
  // second. The one that reaches 0 is used up, and the loop must stop there because erase
  // invalidates the iterator. Entries after it are not counted down by this request, so two
  // entries with nth 1 fail two requests in turn.
  for (auto it = failures.begin(); it != failures.end(); ++it) {
    if (it->kind == request.kind && --it->nth == 0) {
      reply = {it->condition, 0, it->reason, it->in_place};
      failures.erase(it);
      break;
    }
  }
  request.condition = reply.condition;
  // Refused requests are counted too. A write also leaves metadata pending, which reaches the disk
  // later through write_back_metadata.
  if (disk_counter && file_requests_reach_disks) {
    count_own_request(request.kind);
    if (request.kind == file_request_kind::write_file) metadata_written_at = tick_count();
  }
  requests.push_back(request);
  // The hook sees the request with its final condition, but before the caller acts on the reply:
  // during a write the new bytes are not yet in the file.
  if (on_request) on_request(requests.back());
  return reply;
}

// A request that only needs its handle to be open.
file_reply memory_platform::answer_on_handle(file_request_kind kind, std::uint32_t handle) {
  return answer({kind, "", handle}, {handles.contains(handle) ? 0 : condition_invalid_handle, 0});
}

// A handle on a stored file, unless the request is refused; the file's contents are not touched.
file_reply memory_platform::open_handle_on(const file_request& request, const std::string& stored,
                                           file_access access, int condition) {
  const file_in_place in_place =
      foreign_files.contains(stored) ? file_in_place::other_owner : file_in_place::none;
  // A foreign file overrides the caller's condition, so a file that is both locked elsewhere and
  // foreign is reported as access denied.
  if (in_place != file_in_place::none) condition = condition_access_denied;
  file_reply reply = answer(request, {condition, condition == 0 ? next_handle : 0, "", in_place});
  // Decided by the reply and not by the condition passed in, because answer may have put a
  // scripted failure in its place. A refused open uses up no handle number.
  if (reply.condition == 0) handles[next_handle++] = {stored, access, 0};
  return reply;
}

// Files are kept under their stored names, as on the real file system; the requests record
// the names as handed over. An open for writing creates a missing file, as the real one does,
// but the held one's: that one was removed.
file_reply memory_platform::open_file_for(const std::string& name, file_access access) {
  const std::string stored = stored_file_name(name);
  const bool found = files.contains(stored);
  if (!found && stored == held_file) {
    const int condition =
        access == file_access::read_existing ? condition_file_not_found : condition_file_replaced;
    return answer({file_request_kind::open_file_for, name},
                  {condition, 0, "", file_in_place::held_file_removed});
  }
  if (!found && access == file_access::read_existing) {
    return answer({file_request_kind::open_file_for, name}, {condition_file_not_found, 0});
  }
  const file_reply reply =
      open_handle_on({file_request_kind::open_file_for, name}, stored, access, 0);
  // A new file appears only once the open is granted; a file that was already there keeps its
  // contents.
  if (reply.condition == 0 && !found) files[stored].clear();
  return reply;
}

file_reply memory_platform::lock_file(const std::string& name) {
  const std::string stored = stored_file_name(name);
  const int condition = locked_elsewhere.contains(stored) ? condition_lock_violation : 0;
  const file_reply reply = open_handle_on({file_request_kind::lock_file, name}, stored,
                                          file_access::write_or_create, condition);
  if (reply.condition == 0) {
    files[stored];  // created when missing, never emptied
    // Remembered so that open_file_for can tell a held file that has since been removed from one
    // that never existed.
    held_file = stored;
  }
  return reply;
}

file_reply memory_platform::device_info(std::uint32_t handle) {
  return answer_on_handle(file_request_kind::device_info, handle);
}

// The offset is not checked against the file's size: a read from beyond the end gets 0 bytes, and
// a write there first fills the gap with zeros.
file_reply memory_platform::set_position(std::uint32_t handle, std::uint32_t offset) {
  const bool known = handles.contains(handle);
  file_reply reply = answer({file_request_kind::set_position, "", handle, offset},
                            {known ? 0 : condition_invalid_handle, offset});
  if (reply.condition == 0) handles[handle].position = offset;
  return reply;
}

file_reply memory_platform::read_file(std::uint32_t handle, std::uint8_t* buffer,
                                      std::uint16_t count) {
  const auto it = handles.find(handle);
  const file_request request{file_request_kind::read_file, "", handle, count};
  if (it == handles.end() || it->second.access != file_access::read_existing) {
    return answer(request, {condition_invalid_handle, 0});
  }
  const std::vector<std::uint8_t>& contents = files[it->second.name];
  // Clamped so that the subtraction below cannot wrap. In a file of 10 bytes, a read of 4 at
  // position 8 gets 2, and at position 12 it gets 0.
  const std::size_t start = std::min<std::size_t>(it->second.position, contents.size());
  const auto length =
      static_cast<std::uint32_t>(std::min<std::size_t>(count, contents.size() - start));
  file_reply reply = answer(request, {0, length});
  // After a scripted failure the buffer and the position stay as they were.
  if (reply.condition == 0) {
    std::copy_n(contents.begin() + static_cast<std::ptrdiff_t>(start), length, buffer);
    it->second.position += length;
  }
  return reply;
}

file_reply memory_platform::write_file(std::uint32_t handle, const std::uint8_t* bytes,
                                       std::uint16_t count) {
  const auto it = handles.find(handle);
  const file_request request{file_request_kind::write_file, "", handle, count};
  if (it == handles.end() || it->second.access != file_access::write_or_create) {
    return answer(request, {condition_invalid_handle, 0});
  }
  std::vector<std::uint8_t>& contents = files[it->second.name];
  const std::uint32_t position = it->second.position;
  std::uint32_t length = count;
  if (space_left) {  // a full medium takes only the bytes that fit
    // Overwriting costs no space, only growth does. With 10 bytes stored, 3 left and a write of 10
    // at position 8, room is 13 and 5 bytes are taken: 2 overwrite and 3 extend. The short length
    // comes back with condition 0.
    const std::size_t room = contents.size() + *space_left;
    length = static_cast<std::uint32_t>(
        std::min<std::size_t>(count, room > position ? room - position : 0));
  }
  file_reply reply = answer(request, {0, length});
  if (reply.condition != 0) return reply;
  // A write of no bytes sets the file's size to the current position, cutting it or extending it
  // with zeros.
  if (count == 0) {
    contents.resize(position);
    return reply;
  }
  const std::size_t old_size = contents.size();
  if (contents.size() < position + length) contents.resize(position + length);
  std::copy_n(bytes, length, contents.begin() + position);
  if (space_left) *space_left -= contents.size() - old_size;
  it->second.position += length;
  return reply;
}

file_reply memory_platform::sync_file(std::uint32_t handle) {
  return answer_on_handle(file_request_kind::sync_file, handle);
}

file_reply memory_platform::drop_cached_pages(std::uint32_t handle) {
  return answer_on_handle(file_request_kind::drop_cached_pages, handle);
}

// A refused close still releases the handle, as a real close does.
file_reply memory_platform::close_handle(std::uint32_t handle) {
  const bool known = handles.erase(handle) == 1;
  return answer({file_request_kind::close_handle, "", handle},
                {known ? 0 : condition_invalid_handle, 0});
}

data_placement memory_platform::file_data_placement(const std::string&) { return placement; }

void memory_platform::find_disks() { disks_found = true; }

// Needs disk_counter to be set; callers check it. Syncs count as writes, and every other kind of
// request, opens and closes included, as a read.
void memory_platform::count_own_request(file_request_kind kind) {
  const bool write = kind == file_request_kind::write_file || kind == file_request_kind::sync_file;
  ++(write ? disk_counter->writes : disk_counter->reads);
  own_request_moments.push_back(monotonic_nanoseconds());
}

void memory_platform::write_back_metadata() {
  // Several file writes before this moment cost a single metadata write, as only the latest tick
  // is kept.
  if (metadata_written_at && disk_counter) count_own_request(file_request_kind::write_file);
  metadata_written_at.reset();
}

// Starts the counts afresh, with all the completed requests entered as reads.
void memory_platform::count_disk_requests(std::uint64_t completed) {
  disk_counter = disk_counters{};
  disk_counter->reads = completed;
}

std::optional<disk_counters> memory_platform::disk_requests() {
  // Metadata written at tick 100 is not in a reading taken at tick 100, but a reading at tick 101
  // counts one more write, stamped with the moment of that reading.
  if (metadata_written_at && *metadata_written_at != tick_count()) write_back_metadata();
  if (!disks_found || !disk_counter) return std::nullopt;
  disk_counters counters = *disk_counter;
  counters.in_flight = requests_in_flight;
  return counters;
}

void memory_platform::sync_file_system() {
  ++file_system_syncs;
  // Done at once, so that no write of the program's own turns up in a later reading.
  write_back_metadata();
}

std::vector<disk_description> memory_platform::watched_disks() {
  return disks_found ? disks : std::vector<disk_description>{};
}

std::optional<std::uint64_t> memory_platform::disk_requests_in_flight() {
  const std::optional<disk_counters> counters = disk_requests();
  if (!counters) return std::nullopt;
  return counters->in_flight;
}

void memory_platform::start_trace() {
  ++trace_starts;
  current_trace = disks_found && disk_counter ? trace_started_state : trace_state::no_disks;
}

trace_state memory_platform::trace_status() { return current_trace; }

std::string memory_platform::trace_off_detail() { return trace_detail; }

trace_reading memory_platform::read_trace(std::int64_t since) {
  trace_reading reading;
  const bool trace_on = current_trace == trace_state::on;
  // Comes first, because in_flight_at_reading is handed the reading that this fills.
  if (trace_on) read_traced_requests(since, reading);
  reading.request_in_flight =
      in_flight_at_reading(trace_on, reading, [this] { return disk_requests_in_flight(); });
  return reading;
}

void memory_platform::read_traced_requests(std::int64_t since, trace_reading& reading) {
  const std::int64_t now = monotonic_nanoseconds();
  // Both ends belong to the span, so a request exactly at the border of two spans is counted in
  // both.
  const auto in_span = [&](std::int64_t at) { return at >= since && at <= now; };
  std::deque<disturbance> still_in_flight;
  for (disturbance& request : traced) {
    // Not issued yet at this reading: kept, unreported, for a later one.
    if (request.issued_at > now) {
      still_in_flight.push_back(std::move(request));
      continue;
    }
    disturbance as_seen = request;
    // Only the copy loses its end. A request issued at 100 and done at 300 is in flight to a
    // reading at 200, and the stored one still knows its end for a reading at 300.
    if (as_seen.done_at && *as_seen.done_at > now) as_seen.done_at.reset();
    // A request that seen_since turns down is dropped for good, as is a finished one once
    // reported; those in flight are kept and can be reported again.
    if (!seen_since(as_seen, since)) continue;
    reading.disturbances.push_back(as_seen);
    if (as_seen.done_at) continue;
    reading.request_in_flight = true;
    still_in_flight.push_back(std::move(request));
  }
  traced = std::move(still_in_flight);
  reading.own_requests = static_cast<std::uint64_t>(
      std::count_if(own_request_moments.begin(), own_request_moments.end(), in_span));
  reading.events_lost =
      static_cast<std::uint64_t>(std::count_if(trace_losses.begin(), trace_losses.end(), in_span));
}

std::string memory_platform::current_directory() { return directory; }

std::string memory_platform::file_system_type() { return file_system; }

bool memory_platform::disk_behind_directory() { return disk_behind; }

std::string memory_platform::host_name() { return host; }

std::string memory_platform::random_uuid() { return uuid; }

void memory_platform::write_records(std::string_view text) { standard_output += text; }

void memory_platform::write_standard_output(std::string_view text) { standard_output += text; }

void memory_platform::copy_to_standard_error(std::string_view line) {
  standard_error.append(line).append("\n");
}

// Thrown in place of ending the process, so that the test can catch it and check the status or the
// signal.
void memory_platform::exit_process(int status) { throw program_exit{status, 0}; }

void memory_platform::exit_by_signal(int signal_number) { throw program_exit{0, signal_number}; }

cell memory_platform::shown(int row, int column) const {
  // Rows and columns count from 1. Before a first frame there are no cells, and at throws.
  return shown_cells.at(static_cast<std::size_t>((row - 1) * display_columns + column - 1));
}

std::string memory_platform::shown_row_text(int row) const {
  return row_characters(shown_cells, row);
}

std::string row_characters(std::span<const cell> cells, int row) {
  const auto first = static_cast<std::size_t>((row - 1) * display_columns);
  // A row of a display that never showed a frame reads as empty: the test's check then fails
  // with a message, where reading past the cells would crash it.
  if (first + display_columns > cells.size()) return {};
  std::string text;
  for (const cell& shown : cells.subspan(first, display_columns)) {
    text += static_cast<char>(shown.character);
  }
  return text;
}

std::vector<std::string> logged_lines(const memory_platform& os) {
  std::vector<std::string> lines;
  for (std::string text : os.left_row_texts) {
    // For a blank row the search gives npos, and npos + 1 is 0, so the whole text goes and an
    // empty line stays in the list.
    text.erase(text.find_last_not_of(' ') + 1);
    lines.push_back(text);
  }
  return lines;
}

// Field by field: g++ 12 at -O3 takes a braced disturbance of strings for uninitialised.
disturbance& memory_platform::trace_request(const traced_process& sender, request_kind kind,
                                            std::uint32_t bytes,
                                            std::optional<traced_process> written_for) {
  disturbance request;
  request.issued_at = monotonic_nanoseconds();
  // Done the moment it is issued, unless the test changes that through the returned reference.
  // Further calls leave the reference valid, but a reading of the trace rebuilds the queue and
  // ends it.
  request.done_at = request.issued_at;
  request.sender = sender;
  request.kind = kind;
  request.bytes = bytes;
  request.written_for = std::move(written_for);
  return traced.emplace_back(std::move(request));
}
