/*
 * Holds the descriptors that find() opens until the next find() or destruction, while counters()
 * and sync_file_system() only borrow them. The disks and the directory are released separately, so
 * a directory whose disks are not found can still be synced.
 */
#include "platform/real_disk_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>

#include "platform/real_devices.h"

namespace {

int open_read_only(const std::string& path, int flags) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
}

}  // namespace

disk_watch::~disk_watch() {
  forget_disks();
  forget_directory();
}

void disk_watch::forget_disks() {
  for (int fd : stat_files_) ::close(fd);
  stat_files_.clear();
  disks_.clear();
  numbers_.clear();
}

void disk_watch::forget_directory() {
  if (directory_ >= 0) ::close(directory_);
  directory_ = -1;
}

void disk_watch::find(const std::string& directory) {
  forget_disks();
  forget_directory();
  directory_ = open_read_only(".", O_DIRECTORY);
  struct stat device {};
  if (directory_ < 0 || ::fstat(directory_, &device) != 0) return;
  directory_number_ = device_number(major(device.st_dev), minor(device.st_dev));
  for (const std::string& path :
       disk_stat_files(major(device.st_dev), minor(device.st_dev), device_tables{}, directory)) {
    const int stat_fd = open_read_only(path, 0);
    // All or nothing: a sum lacking one disk would hide its requests. The directory stays open.
    if (stat_fd < 0) return forget_disks();
    stat_files_.push_back(stat_fd);
    disks_.push_back(describe_disk(path));
    numbers_.push_back(disk_number(path));
  }
}

std::optional<disk_counters> disk_watch::counters() const {
  // Without this, no disks would add up to zero requests, which looks like an idle disk.
  if (stat_files_.empty()) return std::nullopt;
  disk_counters total;
  for (int fd : stat_files_) {
    std::array<char, 512> text{};
    // Reading at offset 0 leaves the file position alone, so each call gets the line afresh.
    // Seventeen 20-digit fields with single blanks take 356 characters, within the 512.
    const ssize_t length = ::pread(fd, text.data(), text.size(), 0);
    if (length <= 0) return std::nullopt;
    const std::optional<disk_counters> disk =
        counters_of_stat({text.data(), static_cast<std::size_t>(length)});
    if (!disk) return std::nullopt;
    total.reads += disk->reads;
    total.writes += disk->writes;
    total.discards += disk->discards;
    total.flushes += disk->flushes;
    total.in_flight += disk->in_flight;
  }
  return total;
}

void disk_watch::sync_file_system() const {
  if (directory_ >= 0) (void)::syncfs(directory_);
}
