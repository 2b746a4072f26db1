// Finding the whole disks behind a file system in sysfs and the mount table, and reading how
// many requests a disk has completed from its `stat` file. Both tables are kernel memory:
// looking at them sends no request to any disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// Where the kernel's tables are; a test points them at a tree of its own.
struct device_tables {
  std::string sysfs_root = "/sys";
  std::string mountinfo_path = "/proc/self/mountinfo";
};

// The `stat` files of every whole disk behind the file system on device `major:minor`: for a
// partition its disk, for a stacked device (device mapper, md) every disk beneath it, and for
// a device that is no block device (btrfs, say) those behind the mount's source. Empty when
// any of them cannot be found: a check that missed a disk would call a busy wait idle.
std::vector<std::string> disk_stat_files(unsigned major, unsigned minor,
                                         const device_tables& tables);

// The disk whose `stat` file that is: the name of its directory, the model its device gives
// (without the padding blanks) and its queue's rotational flag.
disk_description describe_disk(const std::string& stat_file);

// The type of the file system on device `major:minor`, from its first mount in the table;
// empty when the table has none.
std::string file_system_type_of(unsigned major, unsigned minor, const device_tables& tables);

// The requests a `stat` line counts as completed: reads, writes, discards and flushes (fields
// 1, 5, 12 and 16; older kernels have only the first two). None for a text that is no such line.
std::optional<std::uint64_t> completed_requests(std::string_view stat_line);
