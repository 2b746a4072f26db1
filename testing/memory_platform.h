// The in-memory platform the tests run on: a display that records every frame it is shown,
// scripted keys, virtual ticks, a recording file system that can refuse any request, a disk
// request counter and a scripted trace of the disks, and a process whose exit is thrown as
// `program_exit` so that a test can look at the end.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

struct program_exit {
  int status = 0;         // the exit status, when the program ended with one
  int signal_number = 0;  // the signal the program ended by, 0 for an exit status
};

// Thrown when the program waits for a key that the script does not hold.
struct keys_exhausted {};

enum class file_request_kind : std::uint8_t {
  open_file_for,
  lock_file,
  device_info,
  set_position,
  read_file,
  write_file,
  sync_file,
  drop_cached_pages,
  close_handle,
};

struct file_request {
  file_request_kind kind{};
  std::string name;          // open and create
  std::uint32_t handle = 0;  // the other requests
  std::uint32_t amount = 0;  // offset, or bytes asked for
  int condition = 0;         // what the request answered
  bool operator==(const file_request&) const = default;
};

// Refuses the `nth` (1 for the next) request of a kind with a condition, the system's words for
// it and what was found in the file's place.
struct injected_failure {
  injected_failure(file_request_kind refused, int which, int answered, std::string_view why = {},
                   file_in_place found = file_in_place::none)
      : kind(refused), nth(which), condition(answered), reason(why), in_place(found) {}
  file_request_kind kind{};
  int nth = 1;
  int condition = 0;
  std::string_view reason;
  file_in_place in_place = file_in_place::none;
};

// The character bytes of row `row` (1-based) of a grid of 80-cell rows, blanks included.
std::string row_characters(std::span<const cell> cells, int row);

struct memory_platform : platform {
  // Display.
  int rows = 25;
  std::vector<cell> shown_cells;  // the last frame presented
  int shown_cursor_row = 1;
  int shown_cursor_column = 1;
  bool shown_cursor_visible = false;
  std::uint64_t shown_scroll_count = 0;
  std::vector<std::string> left_row_texts;  // every row left downwards, in order
  int presents = 0;

  // Keyboard: events in the order they will be read. A break entry sets the break flag when
  // the program reaches it, as the break key would.
  struct scripted_key {
    key_event key;
    bool is_break = false;
  };
  std::deque<scripted_key> keys;
  // Where set, the script's end is the input's end, as a file's or a pipe's: only Enter
  // follows. Else a wait for a key past it throws `keys_exhausted`.
  bool input_ends = false;
  void type(std::string_view text);  // each byte a key, LF and CR as Enter
  void press(key_event key);
  void press_break();

  // Ticks: the counter starts at `start_tick` and moves when the program sleeps; a test moves
  // it on by raising `start_tick`, as a stop of the program or a late wake-up would.
  std::uint32_t start_tick = 0;
  std::uint64_t ticks_slept = 0;
  std::function<void(std::uint64_t ticks_slept)> on_tick;  // runs after each tick slept
  std::vector<std::uint64_t> sleep_ends;  // `ticks_slept` after each sleep, in order
  // The monotonic clock: each tick's start, plus `nanoseconds_into_tick` (which a test moves
  // to place a reading inside its tick); the wall clock runs `utc_offset_nanoseconds` ahead.
  std::int64_t nanoseconds_into_tick = 0;
  std::int64_t utc_offset_nanoseconds = 1'767'225'600'000'000'000;  // 2026-01-01T00:00:00Z

  // Files: contents by stored name (lower case, see file_names.h), the requests in order, and
  // failures to inject.
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<file_request> requests;
  std::vector<injected_failure> failures;
  std::optional<std::size_t> space_left;                // bytes a write may still add, when limited
  std::function<void(const file_request&)> on_request;  // runs after each request answered
  data_placement placement = data_placement::own_blocks;  // what every file's placement answers
  // Stored names of files that are not the run's own (another user's, or with a second link):
  // every open and lock refuses them, as the real layer's check does. And the stored names of
  // files another run holds locked.
  std::set<std::string> foreign_files;
  std::set<std::string> locked_elsewhere;
  // The stored name the run has locked: once its file is missing, it was removed, and an open
  // of it answers so.
  std::string held_file;

  // Signals: a terminating signal that has arrived, acted on at the next test point.
  int pending_signal = 0;

  // Disks: the request counters of the disks behind the current directory, none when there is
  // no disk (the check is off); they answer only once `find_disks` has been called. When there
  // are some, every file request answered is a request of the disks (a read's, or a write's for
  // a write or a sync; an open, a close or a seek counts as a read of metadata), and a write
  // also leaves the file's metadata to write back, as ext4 does after an fsync: a sync of the
  // file system takes it home, or else the writeback does before a reading at a later tick.
  // With `file_requests_reach_disks` false, the file system answers every file request from
  // memory, as it does for data kept inside cached metadata. A test adds another user's
  // requests to the counters itself.
  std::optional<disk_counters> disk_counter;
  bool file_requests_reach_disks = true;
  bool disks_found = false;
  int file_system_syncs = 0;
  std::vector<disk_description> disks;  // what `watched_disks` tells once they are found
  // The requests in flight, as the counters give them once the disks are found.
  std::uint64_t requests_in_flight = 0;
  // Sets the counters as a disk that has completed `completed` reads and nothing else.
  void count_disk_requests(std::uint64_t completed);

  // The trace: the state `start_trace` leaves (before it, no_disks; with no disk found, still
  // no_disks; not_root unless a test turns it on, so that a disk counter alone is watched by
  // its readings), and what it saw: the other users' requests in the order issued, the moments
  // at which it lost events and those of the run's own requests (each file request and
  // metadata write that reaches the disks). A reading hands over the requests issued or done
  // from its `since` to the present moment, those done after it as still in flight (no
  // `done_at`), and forgets every one done by the present; it counts the run's own requests and
  // the losses in that span, and tells a request in flight where a traced one is, or, where it
  // lost events, `requests_in_flight` is above 0 (as the real platform does: idle_rules.h).
  trace_state trace_started_state = trace_state::not_root;
  std::deque<disturbance> traced;
  std::vector<std::int64_t> trace_losses;
  std::vector<std::int64_t> own_request_moments;
  // Issues a request the trace sees at the present moment, done at once; the test may move its
  // `done_at` later, or take it away for a request that stays in flight.
  disturbance& trace_request(const traced_process& sender, request_kind kind, std::uint32_t bytes,
                             std::optional<traced_process> written_for = std::nullopt);
  trace_state current_trace = trace_state::no_disks;
  std::string trace_detail;  // what `trace_off_detail` answers
  int trace_starts = 0;

  // Where the run takes place.
  std::string directory = "/memory/run";
  std::string file_system = "memoryfs";
  bool disk_behind = true;

  // Where and by whom: fixed, so that a test can name them.
  std::string host = "memoryhost";
  std::string uuid = "00000000-0000-4000-8000-000000000001";

  // Process: standard output, which also takes the records, as with --json.
  std::string standard_output;
  std::string standard_error;  // every line copied to it, whatever standard output is
  platform_hooks hooks;
  bool hooks_installed = false;

  void install_hooks(const platform_hooks& installed) override;
  void remove_hooks() override;
  void act_on_signals() override;
  int display_rows() override;
  void present(const display_frame& frame) override;
  bool key_waiting() override;
  key_event next_key() override;
  void wait_for_key() override;
  void discard_keys() override;
  bool input_ended() override;
  std::uint32_t tick_count() override;
  void sleep_ticks(std::uint32_t boundaries) override;
  std::int64_t monotonic_nanoseconds() override;
  std::int64_t utc_nanoseconds() override;
  file_reply open_file_for(const std::string& name, file_access access) override;
  file_reply lock_file(const std::string& name) override;
  file_reply device_info(std::uint32_t handle) override;
  file_reply set_position(std::uint32_t handle, std::uint32_t offset) override;
  file_reply read_file(std::uint32_t handle, std::uint8_t* buffer, std::uint16_t count) override;
  file_reply write_file(std::uint32_t handle, const std::uint8_t* bytes,
                        std::uint16_t count) override;
  file_reply sync_file(std::uint32_t handle) override;
  file_reply drop_cached_pages(std::uint32_t handle) override;
  file_reply close_handle(std::uint32_t handle) override;
  data_placement file_data_placement(const std::string& name) override;
  void find_disks() override;
  std::optional<disk_counters> disk_requests() override;
  void sync_file_system() override;
  std::vector<disk_description> watched_disks() override;
  std::optional<std::uint64_t> disk_requests_in_flight() override;
  void start_trace() override;
  trace_state trace_status() override;
  std::string trace_off_detail() override;
  trace_reading read_trace(std::int64_t since) override;
  std::string current_directory() override;
  std::string file_system_type() override;
  bool disk_behind_directory() override;
  std::string host_name() override;
  std::string random_uuid() override;
  void write_records(std::string_view text) override;
  void write_standard_output(std::string_view text) override;
  void copy_to_standard_error(std::string_view line) override;
  [[noreturn]] void exit_process(int status) override;
  [[noreturn]] void exit_by_signal(int signal_number) override;

  // Reading the last frame presented: the cell at a 1-based position, and a row's characters.
  cell shown(int row, int column) const;
  std::string shown_row_text(int row) const;

 private:
  struct open_handle {
    std::string name;
    file_access access{};
    std::uint32_t position = 0;
  };
  std::map<std::uint32_t, open_handle> handles;
  std::uint32_t next_handle = 5;
  std::optional<std::uint32_t> metadata_written_at;  // the tick of the last unsynced write
  void write_back_metadata();
  // The traced requests a reading from `since` hands over, its own requests and its losses.
  void read_traced_requests(std::int64_t since, trace_reading& reading);
  void count_own_request(file_request_kind kind);
  file_reply answer(file_request request, file_reply reply);
  file_reply answer_on_handle(file_request_kind kind, std::uint32_t handle);
  file_reply open_handle_on(const file_request& request, const std::string& stored,
                            file_access access, int condition);
};

// The rows as a plain log writes them, without their trailing blanks.
std::vector<std::string> logged_lines(const memory_platform& os);
