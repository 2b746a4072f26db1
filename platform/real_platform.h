// The platform of a Linux terminal and POSIX file system. It owns the state of its parts
// (real_parts.h): the signals, standard output and the terminal (the display, the plain log and
// echo, foreground and background, the keyboard), the held test file, the records' file, the
// sleeps' timer, the watched disks and their trace. The process, the files, the ticks and the
// disks answer in their own files.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/trusted_paths.h"

// Where the run's test file will be: the directory the run takes place in (its descriptor, or
// -1 for the current one) and the file's name as handed over.
struct test_file_place {
  int directory = -1;
  std::string name;
};

// A records' file that would write into what the run shows or measures.
enum class records_clash : std::uint8_t { none, standard_output, standard_error, test_file };

// The answer to opening the records' file: the open's (its value the descriptor), what on the
// way to it could not be trusted, and what it would clash with. Accepted when all are clear.
struct records_opening {
  file_reply reply;
  walked_way way;
  records_clash clash = records_clash::none;
  bool accepted() const {
    return reply.condition == 0 && way.problem == way_problem::none && clash == records_clash::none;
  }
};

struct real_parts;

struct real_platform final : platform {
  // Made before anything else is opened: each closed standard descriptor is opened on
  // /dev/null, so that no file of the program takes its place, and a file size limit can no
  // longer end the process.
  real_platform();
  ~real_platform() override;
  void install_hooks(const platform_hooks& hooks) override;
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

  // Chosen before the run: standard output carries only what the run writes with
  // `write_records` (its JSON Lines), never a frame or the plain log; a typed entry is
  // shown on the terminal as when standard output is a log.
  void write_records_only();
  // Chosen before the run, in place of the above: the records go to the file at `path`,
  // created or emptied with the care of the test file and held as it is, so that no other run
  // writes it; standard output shows the screen or the log as without records. Every directory
  // and link on the path must be one nobody else can turn (trusted_paths.h), and the file
  // neither standard stream nor the run's test file. What refused it; nothing where the file is
  // the run's. A failed write names the file as `shown_name`.
  records_opening write_records_to(const std::string& path, const std::string& shown_name,
                                   const test_file_place& test_file);

 private:
  // Before each wait (`sync_file_system`): the records written so far reach the device, so that
  // the kernel's writeback of them never falls into a wait, whichever disk holds the file.
  void sync_records_file();

  std::unique_ptr<real_parts> parts;
};

// The directory the run takes place in, walked to as trusted_paths.h walks it, links judged and
// directories taken as they are; its descriptor (O_PATH) in `directory` where it was reached.
walked_way open_run_directory(const std::string& directory);
// Makes the directory the current one, as if the program had been started there, and closes its
// descriptor; the errno of the failure, 0 when done.
int enter_directory(int directory);

// One line on standard error naming a failed write of the program's output, as
// "readdelay: write error: No space left on device". A failing standard error is ignored.
void report_write_error(int error_number);
