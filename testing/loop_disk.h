// Test support for the tests that need a real disk: a partitioned loop disk with a file system
// on each partition, mounted while it lives, and the shell commands that make it. Needs root
// and loop devices; `missing_requirement` tells a test why it cannot run elsewhere.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_scratch.h"

namespace fs = std::filesystem;

// The standard output of a shell command, without its last line end; empty when it failed.
inline std::string command_output(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (::pclose(pipe) != 0) return {};
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

inline bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

// A path as one word of a shell command, whatever it holds: the temporary directory comes from
// TMPDIR, and these commands run as root.
inline std::string shell_word(const std::string& path) {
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

// The shell's `until` that waits for `pattern` in `file` while the process of the shell that
// runs it lasts (its `$$`, which a subshell keeps), for 60 s at most.
inline std::string until_file_has(const std::string& file, const std::string& pattern) {
  return "tries=600; until grep -q " + shell_word(pattern) + " " + shell_word(file) +
         " 2>/dev/null || ! kill -0 $$ 2>/dev/null || [ $((tries -= 1)) = 0 ]; do sleep 0.1; "
         "done; ";
}

// Writes and syncs its file system, so that nothing of its own is left to write.
inline void sync_file_system(const fs::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

inline bool mount_ext4(const std::string& partition, const fs::path& point) {
  return ::mount(partition.c_str(), point.c_str(), "ext4", 0, "no_prefetch_block_bitmaps") == 0 ||
         ::mount(partition.c_str(), point.c_str(), "ext4", 0, nullptr) == 0;
}

inline void put_little_endian(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t byte = 0; byte < 4; ++byte)
    bytes[at + byte] = static_cast<char>(value >> (8 * byte));
}

// A DOS partition table of two Linux partitions in the image's first sector: the first of
// `first_mib` MiB from 1 MiB on, the second to the image's end, as a partitioning tool lays them
// out. Written here: the partitioning tools sync every file system of the machine, which sends
// a flush to every disk, the disks that other tests (of this suite or another) are timing too.
inline bool write_partition_table(const fs::path& image, std::uint32_t first_mib) {
  constexpr std::uint32_t sectors_per_mib = 2048;
  const auto total = static_cast<std::uint32_t>(fs::file_size(image) / 512);
  const std::uint32_t first = first_mib * sectors_per_mib;
  const std::pair<std::uint32_t, std::uint32_t> partitions[] = {
      {sectors_per_mib, first}, {sectors_per_mib + first, total - sectors_per_mib - first}};
  std::string sector(512, '\0');
  std::size_t at = 446;
  for (const auto& [start, count] : partitions) {
    // Active flag, first sector beyond the reach of cylinders and heads, type 83, last sector
    // likewise: the place is told by the sector numbers alone.
    sector.replace(at, 8, "\x00\xfe\xff\xff\x83\xfe\xff\xff", 8);
    put_little_endian(sector, at + 8, start);
    put_little_endian(sector, at + 12, count);
    at += 16;
  }
  sector[510] = '\x55';
  sector[511] = '\xaa';
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  return file.write(sector.data(), static_cast<std::streamsize>(sector.size())).good();
}

// A loop disk with two partitions of one file system, mounted while it lives: 32 MiB each for
// ext4, 160 MiB for btrfs, whose smallest is 109 MiB. Everything it makes lives in a fresh
// directory of the scratch directory and a loop device of its own, and is undone whatever the
// test's outcome: by its destructor, or by the cleanup after the tests where the test was killed.
struct loop_disk {
  std::string file_system;
  fs::path directory;
  std::string device;
  std::vector<fs::path> mounted;
  std::string failure;  // what went wrong in the set-up; empty when the disk is ready

  explicit loop_disk(std::string type = "ext4") : file_system(std::move(type)) {
    const int partition_mib = file_system == "btrfs" ? 160 : 32;
    directory = fresh_scratch_directory("loop_disk");
    if (directory.empty()) {
      failure = "no scratch directory";
      return;
    }
    std::ofstream(directory / "image");
    fs::resize_file(directory / "image", static_cast<std::uintmax_t>(2 * partition_mib) << 20);
    if (!write_partition_table(directory / "image", partition_mib)) {
      failure = "cannot write the partition table";
      return;
    }
    device = command_output("losetup --find --show --partscan " + shell_word(directory / "image"));
    if (device.empty()) {
      failure = "losetup found no free loop device";
      return;
    }
    // A kernel without a parser of DOS partition tables learns the partitions from partx.
    if (!fs::exists(partition(2))) run_command("partx --add " + device + " 2>/dev/null");
    if (!fs::exists(partition(1)) || !fs::exists(partition(2))) {
      failure = "no partitions on " + device;
      return;
    }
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
inline std::string missing_requirement() {
  if (::geteuid() != 0) return "loop devices need root";
  if (!fs::exists("/dev/loop-control")) return "no loop devices here";
  for (const char* tool : {"losetup", "mkfs.ext4", "mkfs.btrfs", "partx"}) {
    if (!run_command(std::string("command -v ") + tool + " >/dev/null")) {
      return std::string(tool) +
             " is not installed (Debian packages e2fsprogs, btrfs-progs, mount, util-linux)";
    }
  }
  return {};
}
