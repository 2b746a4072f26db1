// Where a disk's file systems are mounted, for a message to a user who gave the disk's device
// where a directory was wanted.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// The mount points, in the mount table's order and unescaped, of the file systems whose device
// is one of `devices`, from the text of a mountinfo file.
std::vector<std::string> mount_points_in(std::string_view mountinfo,
                                         const std::vector<dev_t>& devices);

// The mount points /proc/self/mountinfo shows for the block device at `path` and the partitions
// sysfs lists on it; none where it is no block device or nothing of it is mounted.
std::vector<std::string> mount_points_of_disk(const std::string& path);
