// Finding the whole disks behind a file system in sysfs and the mount table, and reading how
// many requests a disk has completed and has in flight from its `stat` file. Both tables are
// kernel memory: looking at them sends no request to any disk.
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

// The counters of a `stat` line: reads, writes, discards and flushes completed (fields 1, 5, 12
// and 16; older kernels have only the first two, and discards before flushes) and the requests
// in flight (field 9). The kernel counts a flush a process sent as a write too (an empty one),
// and the flush it carried out as a flush; field 9 counts a flush under way, which the disk's
// `inflight` file leaves out. None for a text that is no such line.
std::optional<disk_counters> counters_of_stat(std::string_view stat_line);

// The kernel's number of device `major:minor` as sysfs and the mount table write it, "8:17".
std::string device_number(unsigned major, unsigned minor);
// The kernel's number of the disk whose `stat` file that is, as its `dev` attribute gives it;
// empty when it cannot be read.
std::string disk_number(const std::string& stat_file);
// For the trace's writeback events: the current directory's `writeback_device_name`.
std::string directory_writeback_device_name();
