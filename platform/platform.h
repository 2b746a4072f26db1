// The one seam between the system and the machine it runs on: the text display, the keyboard
// with its break hook, the file system, the disks' request counters and the kernel's trace of
// their requests, the time-of-day tick counter and the process. The real implementation sits on a
// POSIX terminal and file system; the in-memory one serves the tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One character cell of the display: the byte shown and its PC text attribute
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct cell {
  std::uint8_t character = 0x20;
  std::uint8_t attribute = 0x07;
  bool operator==(const cell&) const = default;
};

inline constexpr int display_columns = 80;

// What the display must show. `scroll_count` counts every scroll of the whole grid since the
// start, so a display can turn the scrolls it has not yet seen into scrolls of its own.
// `left_rows` holds, in order, the rows finished for a plain line log since the last frame: each
// row the cursor left downwards (by a line end or a wrap) as it stood when left, and each typed
// line when it was entered; `cursor_row_logged` tells that the log has the cursor's row as it
// stands.
struct display_frame {
  std::span<const cell> cells;  // rows * 80 cells, row by row
  int rows = 0;
  int cursor_row = 1;     // 1-based
  int cursor_column = 1;  // 1-based
  bool cursor_visible = false;
  std::uint64_t scroll_count = 0;
  std::span<const cell> left_rows;  // 80 cells a row
  bool cursor_row_logged = false;
  // While a line is typed, and in the frame of its Enter key: the row its prompt starts on.
  int typed_line_row = 0;
};

// A key as the keyboard reports it: the character (0 for keys without one) and the key's
// PC position code.
struct key_event {
  std::uint8_t char_code = 0;
  std::uint8_t scan_code = 0;
  bool operator==(const key_event&) const = default;
};

// The keys the system tells apart by their codes, and the PC position codes of the keys that
// have no character (code 0).
inline constexpr key_event enter_key{13, 28};
inline constexpr key_event backspace_key{8, 14};
inline constexpr key_event escape_key{27, 1};
inline constexpr std::uint8_t scan_up = 72, scan_down = 80, scan_right = 77, scan_left = 75;
inline constexpr std::uint8_t scan_home = 71, scan_end = 79, scan_page_up = 73, scan_page_down = 81;
inline constexpr std::uint8_t scan_insert = 82, scan_delete = 83, scan_f1 = 59;
constexpr key_event position_key(std::uint8_t scan_code) { return {0, scan_code}; }

// What the platform calls back into. `pending_break` is set by the break key at any moment
// (a lock-free atomic, so a signal handler may store into it). `terminate` is called from the
// main flow, at a test point or in a wait, when a terminating signal has arrived;
// `output_failed` when the display or the log can no longer be written. Both end the run
// through its end sequence and do not return.
struct platform_hooks {
  std::atomic<bool>* pending_break = nullptr;
  void (*terminate)(int signal_number) = nullptr;
  void (*output_failed)() = nullptr;
};

// What an open is for: reading a file that must exist, or writing one, created when missing.
enum class file_access : std::uint8_t { read_existing, write_or_create };

// What stands in the place of the run's file where an open or a lock refuses to touch it.
enum class file_in_place : std::uint8_t {
  none,
  symbolic_link,
  not_regular_file,  // a directory, a FIFO, a device, a socket
  second_link,       // a regular file with another name elsewhere
  other_owner,       // a regular file another user owns
};

// The answer to a file request: condition 0 is success, any other value the
// `file_condition` the file system reports. `value` is the handle
// of an open, or the byte count of a read or write. A refusal says why, for the message: what
// is in the file's place, or else the system's own words for its reason ("Permission denied";
// empty where it gave none). A short write, which is no refusal, gives the reason it stopped.
struct file_reply {
  file_reply() = default;
  file_reply(int answered, std::uint32_t answered_value = 0, std::string_view why = {},
             file_in_place found = file_in_place::none)
      : condition(answered), value(answered_value), reason(why), in_place(found) {}
  int condition = 0;
  std::uint32_t value = 0;
  std::string_view reason;  // static text
  file_in_place in_place = file_in_place::none;
};

// The conditions a file request can report, numbered as DOS extended errors.
enum file_condition : int {
  condition_none = 0,
  condition_file_not_found = 2,
  condition_path_not_found = 3,
  condition_too_many_open_files = 4,
  condition_access_denied = 5,
  condition_invalid_handle = 6,
  condition_insufficient_memory = 8,
  condition_invalid_data = 13,
  condition_invalid_drive = 15,
  condition_write_protected = 19,
  condition_data_error = 23,
  condition_sharing_violation = 32,
  condition_lock_violation = 33,  // the test file is held by another run
  // The name no longer names the file the run holds: it was removed, or another took its place.
  condition_file_replaced = 34,
  // A full medium where no byte count can tell it (a failing truncate, sync, open or create;
  // a write reports the bytes that fitted instead): "insufficient disk space".
  condition_disk_full = 39,
};

// A whole disk the idle check watches, as sysfs and udev describe it: its kernel name ("sda"),
// which may change at the next boot, then what names the drive itself, each none where the
// device gives none: its model, its serial number and its world wide name; whether it spins
// (none where it is not told), and the names in /dev/disk/by-id that lead to it, in order.
struct disk_description {
  std::string name;
  std::optional<std::string> model;
  std::optional<bool> rotational;
  std::optional<std::string> serial;
  std::optional<std::string> wwn;
  std::vector<std::string> by_id;
  bool operator==(const disk_description&) const = default;
};

// Whether the kernel's block trace of the watched disks is on and, when it is not, why: no disk
// is watched (or the trace was never started), the run is not root, tracefs is not mounted (the
// run never mounts it), the kernel does not permit the run its trace (EACCES or EPERM, as in a
// user namespace), the kernel lacks an event the trace needs, or another failure of making or
// setting up the run's instance. `trace_off_detail` names the missing event
// ("block/block_bio_queue") or gives what failed in the system's words.
enum class trace_state : std::uint8_t {
  on,
  no_disks,
  not_root,
  not_mounted,
  not_permitted,
  events_missing,
  refused,
};

// What a request asked of the disk. A pass-through command (SMART, a power-mode query) reaches
// the drive and resets its idle timer, but the disk's counters leave it out. `other_command` is
// a request that is neither a read, a write, a flush nor a discard and that the trace cannot
// tell for a pass-through one (write-zeroes, a zone command).
enum class request_kind : std::uint8_t { read, write, flush, discard, pass_through, other_command };

// A process as the trace names it: its command name ("smartd", "jbd2/sda1-8") and its pid. The
// name is empty where it is not known (or the process gave itself none): shown as "pid N", and
// null in the records.
struct traced_process {
  std::string name;
  std::int32_t pid = 0;
  bool operator==(const traced_process&) const = default;
};

// A request to a watched disk that the run did not send, as the trace saw it. `sender` is the
// process that sent it (the one that queued its bio; for a flush sequence, the sender of the bio
// that asked for it), never the block layer's worker that dispatched it. `issued_at` is when it
// was issued to the disk and `done_at` when the disk was done with it (none while it is still in
// flight), on the clock of `monotonic_nanoseconds`. For a write the kernel's flusher sent for
// data another process had dirtied since the run began, `written_for` names that process; a
// process that wrote its own request names none. A request the block layer merged from the bios
// of several senders, or from a flusher's writes of several processes' data, is one disturbance
// for each of them, with the bytes of each.
struct disturbance {
  std::int64_t issued_at = 0;
  std::optional<std::int64_t> done_at;
  traced_process sender;
  request_kind kind{};
  std::uint32_t bytes = 0;
  std::optional<traced_process> written_for;
  bool operator==(const disturbance&) const = default;
};

// What the trace hands over at a reading: the other users' requests issued or done since the
// moment asked for, in the order issued (each still in flight at the reading among them, with no
// `done_at`); how many of the run's own requests were done since that moment; the number of
// events the kernel dropped since then (a processor's buffer that cannot be read counts as at
// least one); and whether a request was still in flight at the reading (the trace's own view,
// flushes included, or else the disks' in-flight counts).
struct trace_reading {
  std::vector<disturbance> disturbances;
  std::uint64_t own_requests = 0;
  std::uint64_t events_lost = 0;
  bool request_in_flight = false;
  bool operator==(const trace_reading&) const = default;
};

// The tick counter's rate: 1193180/65536 ticks a second, which in lowest terms is 59659 ticks
// every 3276.8 seconds.
inline constexpr std::int64_t ticks_per_period = 59659;
inline constexpr std::int64_t nanoseconds_per_period = 3'276'800'000'000;
// 18.20648193359375, exact.
inline constexpr long double ticks_per_second =
    static_cast<long double>(ticks_per_period) * 1'000'000'000 / nanoseconds_per_period;
// The length of one tick rounded to double precision, 0.05492549321979919, as the clock readings
// are made of it.
inline constexpr long double seconds_per_tick =
    static_cast<double>(nanoseconds_per_period) / (ticks_per_period * 1'000'000'000.0);
// Where a file system keeps a file's data, as it tells it: in blocks of its own, or inside its
// metadata (small files on some file systems), whose reads the disk never sees once the
// metadata is cached; not known where the file system cannot tell.
enum class data_placement : std::uint8_t { own_blocks, inside_metadata, not_known };

// The tick counter restarts at 0 after this many ticks: one day as the counter knows it.
inline constexpr std::uint32_t ticks_per_day = 1573040;

// The signal a break key press stands for; exiting by it tells a calling shell that the
// program was interrupted.
inline constexpr int break_signal_number = 2;

struct platform {
  virtual ~platform() = default;

  // Hooks: installed by the program's start for its whole run, removed at its end, which
  // also gives the display back as it was found (cursor, modes, colours) and removes the trace.
  virtual void install_hooks(const platform_hooks& hooks) = 0;
  virtual void remove_hooks() = 0;
  // The program's test points call it (the waits do so themselves): acts on the signals that
  // arrived since, as the waits do. A stop gives the terminal back and stops; the continue
  // after it repaints; a terminating signal calls `terminate`.
  virtual void act_on_signals() = 0;

  // Text display.
  virtual int display_rows() = 0;  // the row count at start
  virtual void present(const display_frame& frame) = 0;

  // Keyboard. `next_key` is called only when `key_waiting` says so; `wait_for_key` blocks
  // without spinning until a key is waiting or a break or a terminating signal arrives.
  virtual bool key_waiting() = 0;
  virtual key_event next_key() = 0;
  virtual void wait_for_key() = 0;
  virtual void discard_keys() = 0;
  // Whether every key has been taken and the input has ended, so that only Enter follows. An
  // input that is not a terminal is waited on first, until it gives a key or ends (or a break
  // or a terminating signal arrives); a terminal's input never ends (losing it is a hangup).
  virtual bool input_ended() = 0;

  // Time-of-day tick counter: whole ticks since midnight, 0 to 1573039.
  virtual std::uint32_t tick_count() = 0;
  // Returns at the moment of the `boundaries`-th tick boundary after the call (at once for 0).
  // The moment is fixed at the call: a late wake-up, a signal acted on on the way or a stop of
  // the process does not move it, and a stop that outlasts it ends the sleep on continuing.
  virtual void sleep_ticks(std::uint32_t boundaries) = 0;
  // The clock the tick counter runs on, in nanoseconds from an arbitrary start: read beside
  // the tick readings, it gives a pass's length to the nanosecond. The wall clock, in
  // nanoseconds since 1970 UTC, for the moments a record names; it never measures anything.
  virtual std::int64_t monotonic_nanoseconds() = 0;
  virtual std::int64_t utc_nanoseconds() = 0;

  // File system. A write of zero bytes sets the length of the file to the position. An open
  // refuses (access denied) anything but a regular file of one link that the process's user
  // owns, before anything is written; an open for writing creates a missing file, so that the
  // file system's protections of opens that may create apply to it. Once a file is locked, an
  // open of its name that finds it missing or finds another file answers
  // `condition_file_replaced`, and creates nothing.
  virtual file_reply open_file_for(const std::string& name, file_access access) = 0;
  // Holds the file for this run alone until the process ends: opens it for writing as above
  // (anything but a regular file in its place is refused before it is opened), on a handle (the
  // reply's value) that no pass uses, and locks it with a lock only a writer can take; a file
  // another run holds answers `condition_lock_violation` at once. Nothing is written.
  virtual file_reply lock_file(const std::string& name) = 0;
  virtual file_reply device_info(std::uint32_t handle) = 0;
  virtual file_reply set_position(std::uint32_t handle, std::uint32_t offset) = 0;
  virtual file_reply read_file(std::uint32_t handle, std::uint8_t* buffer, std::uint16_t count) = 0;
  virtual file_reply write_file(std::uint32_t handle, const std::uint8_t* bytes,
                                std::uint16_t count) = 0;
  // Makes a written file reach the device; dropping a file's cached pages makes its next
  // reads come from the device (the page cache is the disk cache the user cannot switch off).
  virtual file_reply sync_file(std::uint32_t handle) = 0;
  virtual file_reply drop_cached_pages(std::uint32_t handle) = 0;
  virtual file_reply close_handle(std::uint32_t handle) = 0;
  // Where the named file's data lives, once it has been written out.
  virtual data_placement file_data_placement(const std::string& name) = 0;

  // Disks. `find_disks`, called once before the first wait, looks for the whole disks behind
  // the current directory's file system (beneath its partition or stacked device) and keeps
  // their request counters at hand. `disk_requests` is the sum of the requests those disks have
  // completed so far, from kernel memory (reading it sends nothing to a disk); none when no disk
  // was found or a counter cannot be read. `sync_file_system` writes back everything the
  // current directory's file system still holds in memory, and the records' file where it has
  // one, wherever that lies.
  virtual void find_disks() = 0;
  virtual std::optional<std::uint64_t> disk_requests() = 0;
  virtual void sync_file_system() = 0;
  // The disks `find_disks` found, in the order of their names; empty when the check is off.
  virtual std::vector<disk_description> watched_disks() = 0;
  // The requests the watched disks have in flight now, reads and writes, from kernel memory;
  // none when no disk was found or a count cannot be read. Pass-through commands are not
  // counted.
  virtual std::optional<std::uint64_t> disk_requests_in_flight() = 0;

  // The kernel's block trace of the watched disks, for a run as root. `start_trace`, once after
  // `find_disks`, makes the run's own trace instance, after removing those that runs which are
  // gone left behind; the instance is removed at every end of the run. `read_trace` hands over
  // the requests issued since `since` (on the clock of `monotonic_nanoseconds`) and whether one
  // is in flight; everything the trace holds from before `since` only serves to name later
  // writes. With the trace off it hands over no request.
  virtual void start_trace() = 0;
  virtual trace_state trace_status() = 0;
  virtual std::string trace_off_detail() = 0;
  virtual trace_reading read_trace(std::int64_t since) = 0;
  // Where the run takes place: the current directory's absolute path, and the type of its
  // file system as the mount table names it ("ext4", "tmpfs"); empty when it cannot be told.
  virtual std::string current_directory() = 0;
  virtual std::string file_system_type() = 0;
  // Whether a block device holds the current directory's file system (its own, or the one its
  // mount names as its source): not so for tmpfs, a network or a FUSE file system.
  virtual bool disk_behind_directory() = 0;

  // Where and by whom the run takes place, as its records name it: the machine's host name, and
  // a random UUID ("0e8c...-...") that names this run alone, read once at its start.
  virtual std::string host_name() = 0;
  virtual std::string random_uuid() = 0;

  // Process. The run's records (its JSON Lines) go to standard output, or to a file of their
  // own beside the screen, as chosen before the run; whole lines only, and a failure ends the
  // run as a failed display does.
  virtual void write_records(std::string_view text) = 0;
  virtual void write_standard_output(std::string_view text) = 0;
  // Where standard output is no terminal (a log, the records), the line also goes to standard
  // error, so that a run whose output is kept elsewhere says there why it stopped; not where
  // standard error is that same output, which has the line already.
  virtual void copy_to_standard_error(std::string_view line) = 0;
  [[noreturn]] virtual void exit_process(int status) = 0;
  [[noreturn]] virtual void exit_by_signal(int signal_number) = 0;
};

// The platform every part of the system talks to; chosen once, by a program or a test.
platform& system_platform();
void use_platform(platform& chosen);

// The signal's name as the shell's kill names it ("SIGINT"), or "signal N" for one it does not.
std::string signal_name(int signal_number);

// The process exits through the chosen platform; these never return.
[[noreturn]] void exit_with_status(int status);
[[noreturn]] void exit_with_signal(int signal_number);
