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

#include "testing/pty_session.h"

namespace {

namespace fs = std::filesystem;

const char writeback_age_file[] = "/proc/sys/vm/dirty_expire_centisecs";
// Held while a test changes the system-wide writeback age, so that test runs side by side
// (other build trees included) never restore each other's value.
const char writeback_age_lock[] = "/tmp/idlewake-writeback-age.lock";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The standard output of a shell command, without its last line end; empty when it failed.
std::string command_output(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (::pclose(pipe) != 0) return {};
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

// A path as one word of a shell command, whatever it holds: the temporary directory comes from
// TMPDIR, and these commands run as root.
std::string shell_word(const std::string& path) {
  std::string word(1, '\'');
  for (const char c : path) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  word += '\'';
  return word;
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

// Writes and syncs its file system, so that nothing of its own is left to write.
void sync_file_system(const fs::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

bool mount_ext4(const std::string& partition, const fs::path& point) {
  return ::mount(partition.c_str(), point.c_str(), "ext4", 0, "no_prefetch_block_bitmaps") == 0 ||
         ::mount(partition.c_str(), point.c_str(), "ext4", 0, nullptr) == 0;
}

// A loop disk with two partitions of one file system, mounted while it lives: 32 MiB each for
// ext4, 160 MiB for btrfs, whose smallest is 109 MiB. Everything it makes lives in a fresh
// temporary directory and a loop device of its own, and is undone whatever the test's outcome.
struct loop_disk {
  std::string file_system;
  fs::path directory;
  std::string device;
  std::vector<fs::path> mounted;
  std::string failure;  // what went wrong in the set-up; empty when the disk is ready

  explicit loop_disk(std::string type = "ext4") : file_system(std::move(type)) {
    const int partition_mib = file_system == "btrfs" ? 160 : 32;
    std::string pattern = (fs::temp_directory_path() / "loop_disk.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      failure = "no temporary directory";
      return;
    }
    directory = pattern;
    std::ofstream(directory / "image");
    fs::resize_file(directory / "image", static_cast<std::uintmax_t>(2 * partition_mib) << 20);
    device = command_output("losetup --find --show --partscan " + shell_word(directory / "image"));
    if (device.empty()) {
      failure = "losetup found no free loop device";
      return;
    }
    if (!run_command("printf '," + std::to_string(partition_mib) + "MiB\\n,\\n' | sfdisk --quiet " +
                     device + " >/dev/null")) {
      failure = "sfdisk could not partition " + device;
      return;
    }
    // A kernel without partition table support of its own learns the partitions from partx.
    if (!fs::exists(partition(2))) run_command("partx --add " + device + " 2>/dev/null");
    for (int number = 1; number <= 2 && failure.empty(); ++number) mount_partition(number);
  }

  ~loop_disk() {
    for (const fs::path& point : mounted) {
      if (::umount2(point.c_str(), 0) != 0) ::umount2(point.c_str(), MNT_DETACH);
    }
    if (!device.empty()) run_command("losetup --detach " + device);
    std::error_code ignored;
    if (!directory.empty()) fs::remove_all(directory, ignored);
  }
  loop_disk(const loop_disk&) = delete;
  loop_disk& operator=(const loop_disk&) = delete;

  std::string partition(int number) const { return device + "p" + std::to_string(number); }
  fs::path mount_point(int number) const { return directory / ("part" + std::to_string(number)); }

  // ext4 with its inode tables and journal written at once, and without the block bitmaps
  // read in the background a few seconds after the mount (Linux 5.9 on; older kernels do not
  // know the option and do not read them): nothing of the file system's own set-up reaches
  // the disk during a wait.
  void mount_partition(int number) {
    const fs::path point = mount_point(number);
    fs::create_directory(point);
    const bool btrfs = file_system == "btrfs";
    const std::string make =
        btrfs ? "mkfs.btrfs -q -f " : "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 ";
    if (!run_command(make + partition(number) + " >/dev/null")) {
      failure = "mkfs." + file_system + " failed on " + partition(number);
    } else if (btrfs ? ::mount(partition(number).c_str(), point.c_str(), "btrfs", 0, nullptr) != 0
                     : !mount_ext4(partition(number), point)) {
      failure = "could not mount " + partition(number);
    } else {
      mounted.push_back(point);
      sync_file_system(point);
    }
  }
};

// The reason the loop disk tests cannot run here, or empty.
std::string missing_requirement() {
  if (::geteuid() != 0) return "loop devices need root";
  if (!fs::exists("/dev/loop-control")) return "no loop devices here";
  for (const char* tool : {"losetup", "sfdisk", "mkfs.ext4", "mkfs.btrfs", "partx"}) {
    if (!run_command(std::string("command -v ") + tool + " >/dev/null")) {
      return std::string(tool) +
             " is not installed (Debian packages fdisk, e2fsprogs, btrfs-progs, mount, "
             "util-linux)";
    }
  }
  return {};
}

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
