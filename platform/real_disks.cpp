// The real platform's answers about the disks behind the current directory: those it watches
// from its disk watch (real_disk_watch.h), the rest from sysfs and the mount table as they are.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/real_devices.h"
#include "platform/real_parts.h"
#include "platform/real_platform.h"
#include "platform/real_records.h"

void real_platform::find_disks() { parts->disks.find(current_directory()); }

std::vector<disk_description> real_platform::watched_disks() { return parts->disks.disks(); }

std::optional<std::uint64_t> real_platform::disk_requests_in_flight() {
  const std::optional<disk_counters> counters = disk_requests();
  if (!counters) return std::nullopt;
  return counters->in_flight;
}

std::string real_platform::file_system_type() {
  struct stat directory {};
  if (::stat(".", &directory) != 0) return "";
  return file_system_type_of(major(directory.st_dev), minor(directory.st_dev), device_tables{},
                             current_directory());
}

bool real_platform::disk_behind_directory() {
  struct stat directory {};
  if (::stat(".", &directory) != 0) return true;  // not known: nothing to say
  return on_block_device(major(directory.st_dev), minor(directory.st_dev), device_tables{},
                         current_directory());
}

std::optional<disk_counters> real_platform::disk_requests() { return parts->disks.counters(); }

// A failed sync is not reported: whatever it left shows as requests during the wait.
void real_platform::sync_file_system() {
  parts->disks.sync_file_system();
  sync_records_file();
}
