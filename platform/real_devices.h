// Finding the whole disks behind a file system in sysfs and the mount table, and reading how
// many requests a disk has completed from its `stat` file and how many it has in flight from
// its `inflight` file. Both tables are kernel memory:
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
// a device that is no block device (btrfs, say) those behind the mount's source. A btrfs
// subvolume's device is named by no mount: the mount that holds `directory` (an absolute path)
// names the source then. Empty when any of them cannot be found: a check that missed a disk
// would call a busy wait idle.
std::vector<std::string> disk_stat_files(unsigned major, unsigned minor,
                                         const device_tables& tables,
                                         const std::string& directory = {});

// The disk whose `stat` file that is: the name of its directory, the model, serial number and
// world wide name its device gives (without the padding blanks; none where sysfs has none), its
// queue's rotational flag, and the names in `by_id_directory` whose symbolic links lead to the
// disk itself (its partitions' are left out).
disk_description describe_disk(const std::string& stat_file,
                               const std::string& by_id_directory = "/dev/disk/by-id");

// Whether a block device holds the file system on device `major:minor`: its own entry in sysfs,
// or the block device its mount names as its source (btrfs). Not so for tmpfs, a network share
// or a FUSE file system.
bool on_block_device(unsigned major, unsigned minor, const device_tables& tables,
                     const std::string& directory = {});

// The type of the file system on device `major:minor`, from its mount as `disk_stat_files` finds
// it (through the mount that holds `directory` for a btrfs subvolume); empty when none is found.
std::string file_system_type_of(unsigned major, unsigned minor, const device_tables& tables,
                                const std::string& directory = {});

// The name the kernel's writeback events give the backing device of the file system on device
// `major:minor` where that is not a disk's number: a btrfs file system's own ("btrfs-3"), from
// the `bdi` link of the file system in sysfs (fs/btrfs/FSID) that has the mount's source among
// its devices. Empty for any other file system, or where sysfs does not tell.
std::string writeback_device_name(unsigned major, unsigned minor, const device_tables& tables,
                                  const std::string& directory = {});

// The requests a `stat` line counts as completed, each once: reads, writes and discards (fields
// 1, 5 and 12; older kernels have only the first two). Flushes (field 16) are left out: the
// kernel counts a flush both as a write (an empty one, or the write it goes before) and as a
// flush. None for a text that is no such line.
std::optional<std::uint64_t> completed_requests(std::string_view stat_line);

// The requests an `inflight` line counts, reads and writes; none for a text that is no such line.
std::optional<std::uint64_t> requests_in_flight(std::string_view inflight_line);

// For the trace: the kernel's numbers ("MAJOR:MINOR") of the disks `find_disks` found, in the
// order of `watched_disks`, and of the current directory's device then, whose number names its
// backing device where the device is stacked (device mapper, md).
std::vector<std::string> watched_disk_numbers();
std::string directory_device_number();
// For the trace's writeback events: the current directory's `writeback_device_name`.
std::string directory_writeback_device_name();
