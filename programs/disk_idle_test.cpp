// The idle check on a real disk: a partitioned loop disk with ext4 on two partitions, the
// programs' test file on the first, and either nothing else or another process writing on the
// second during the wait; and btrfs, which keeps a small file inside its metadata, where the
// pass never reaches the disk. Needs root and loop devices; skips with the reason elsewhere.
// The writeback age is set to Debian's default of 30 s for the ext4 runs, so that whatever a
// program left to write back would reach the disk inside its one-minute wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "testing/loop_disk.h"
#include "testing/pty_session.h"

namespace {

const char writeback_age_file[] = "/proc/sys/vm/dirty_expire_centisecs";
// Held while a test changes the system-wide writeback age, so that test runs side by side
// (other build trees included) never restore each other's value.
const char writeback_age_lock[] = "/tmp/idlewake-writeback-age.lock";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The writeback age at 3000 centiseconds while it lives, under the lock.
struct debian_writeback_age {
  int lock = -1;
  std::string previous;
  bool set = false;

  debian_writeback_age() {
    lock = ::open(writeback_age_lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return;
    previous = read_text(writeback_age_file);
    set = !previous.empty() && (std::ofstream(writeback_age_file) << "3000\n").good();
  }
  ~debian_writeback_age() {
    if (set) std::ofstream(writeback_age_file) << previous;
    if (lock >= 0) ::close(lock);
  }
  debian_writeback_age(const debian_writeback_age&) = delete;
  debian_writeback_age& operator=(const debian_writeback_age&) = delete;
};

// A run in the directory given, with its options and entries; the plain log it writes.
std::string run_in(const char* program, const fs::path& directory, const std::string& options,
                   const std::string& entries) {
  const piped_run run =
      run_with_pipes({"/bin/sh", "-c",
                      "cd " + shell_word(directory) + " && exec " + shell_word(program) + options},
                     entries);
  EXPECT_EQ(run.end.status, 0) << program;
  return run.output;
}

// Five records, a delay of one minute.
std::string run_one_minute(const char* program, const fs::path& directory) {
  return run_in(program, directory, "", "5\n1\n");
}

// Another process writing and syncing a file on `directory` 20 s from now, inside the wait.
pid_t write_later(const fs::path& directory) {
  const std::string path = (directory / "other").string();
  const pid_t child = ::fork();
  if (child == 0) {
    ::sleep(20);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written = fd >= 0 && ::write(fd, "busy\n", 5) == 5 && ::fsync(fd) == 0;
    ::_exit(written ? 0 : 1);
  }
  return child;
}

const std::regex quiet_line(R"(\n 1 Minute Delay {13}\d\.\d\d Seconds to (Read|Write) File\n)");
const std::regex noted_line(
    R"(\n 1 Minute Delay {13}\d\.\d\d Seconds to Read File \(idle only \d+ s\)\n)");

// Three runs side by side, each on a loop disk of its own: both programs with nothing else on
// their disk (writedelay's creation and readdelay's leave metadata to write back), and
// readdelay with another process using the disk's second partition.
TEST(loop_disk, a_wait_is_marked_exactly_when_another_process_used_the_disk) {
  const std::string missing = missing_requirement();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const debian_writeback_age writeback;
  if (!writeback.set) GTEST_SKIP() << "cannot set " << writeback_age_file;
  loop_disk quiet_write, quiet_read, shared;
  for (const loop_disk* disk : {&quiet_write, &quiet_read, &shared}) {
    if (!disk->failure.empty()) GTEST_SKIP() << disk->failure;
  }
  auto write_log =
      std::async(std::launch::async, run_one_minute, WRITEDELAY, quiet_write.mount_point(1));
  auto read_log =
      std::async(std::launch::async, run_one_minute, READDELAY, quiet_read.mount_point(1));
  const pid_t other = write_later(shared.mount_point(2));
  const std::string shared_log = run_one_minute(READDELAY, shared.mount_point(1));
  int other_status = -1;
  ::waitpid(other, &other_status, 0);
  EXPECT_EQ(other_status, 0);

  const std::string quiet_logs[] = {write_log.get(), read_log.get()};
  for (const std::string& log : quiet_logs) {
    EXPECT_TRUE(std::regex_search(log, quiet_line)) << log;
    EXPECT_NE(log.find("\n\nNo delay up to 1 minute slowed the disk: every pass took "),
              std::string::npos)
        << log;
  }
  EXPECT_TRUE(std::regex_search(shared_log, noted_line)) << shared_log;
  EXPECT_NE(shared_log.find("\n\nNo line can be used: the one line was left out (not idle).\n"),
            std::string::npos)
      << shared_log;
}

const char inline_warning[] =
    "\nThe file system keeps this small test file inside its metadata, so its reads\n"
    "never reach the disk: a larger record count avoids it.\n\n 31 Second Delay";
const std::regex unserved_line(
    R"(\n 31 Second Delay {12}\d\.\d\d Seconds to Read File \(not from the disk\)\n)");
const std::regex served_line(
    R"(\n 31 Second Delay {12}\d\.\d\d Seconds to Read File( \(idle only \d+ s\))?\n)");

// On btrfs 10 records (260 bytes) are kept inside the metadata and 100 (2600 bytes) are not:
// the first run says so before its wait and marks its line, the second does neither. Each
// runs on a disk of its own with one delay of 31 s.
TEST(loop_disk, a_file_kept_inside_btrfs_metadata_is_named_and_its_pass_marked) {
  const std::string missing = missing_requirement();
  if (!missing.empty()) GTEST_SKIP() << missing;
  loop_disk small_file("btrfs"), larger_file("btrfs");
  for (const loop_disk* disk : {&small_file, &larger_file}) {
    if (!disk->failure.empty()) GTEST_SKIP() << disk->failure;
  }
  auto small_log = std::async(std::launch::async, run_in, READDELAY, small_file.mount_point(1),
                              " --step 31", "10\n1\n");
  const std::string larger_log =
      run_in(READDELAY, larger_file.mount_point(1), " --step 31", "100\n1\n");
  const std::string small = small_log.get();
  EXPECT_NE(small.find(inline_warning), std::string::npos) << small;
  EXPECT_TRUE(std::regex_search(small, unserved_line)) << small;
  EXPECT_NE(small.find("\n\nNo line can be used: the one line was left out (not from the disk).\n"),
            std::string::npos)
      << small;
  EXPECT_EQ(larger_log.find("inside its metadata"), std::string::npos) << larger_log;
  EXPECT_TRUE(std::regex_search(larger_log, served_line)) << larger_log;
}

}  // namespace
