#include "platform/disk_mounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "testing/real_files_fixture.h"

namespace {

// The disk 8:16 and its partitions 8:17 and 8:18; a bind mount of one shows it twice.
TEST(disk_mounts, the_mount_points_of_a_disk_and_its_partitions_in_the_tables_order) {
  const std::string mountinfo =
      "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
      "40 32 8:17 / /mnt/data rw,relatime - ext4 /dev/sdb1 rw\n"
      "41 32 8:1 / /boot rw,relatime - ext4 /dev/sda1 rw\n"
      "42 32 8:18 / /mnt/my\\040disk rw,relatime - xfs /dev/sdb2 rw\n"
      "43 32 8:17 /sub /srv/bound rw,relatime - ext4 /dev/sdb1 rw\n"
      "44 32 8:16 / /mnt/whole\\134disk rw - ext4 /dev/sdb rw\n"
      "a broken line\n";
  const std::vector<dev_t> disk = {::makedev(8, 16), ::makedev(8, 17), ::makedev(8, 18)};
  EXPECT_EQ(
      mount_points_in(mountinfo, disk),
      (std::vector<std::string>{"/mnt/data", "/mnt/my disk", "/srv/bound", "/mnt/whole\\disk"}));
  EXPECT_TRUE(mount_points_in(mountinfo, {::makedev(8, 32)}).empty());
}

TEST(disk_mounts, a_block_device_nothing_mounts_has_no_mount_points) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  const scratch_directory scratch;
  // A loop device number no loop device is likely to have.
  ASSERT_EQ(::mknod("disk", S_IFBLK | 0600, ::makedev(7, 1023)), 0);
  EXPECT_TRUE(mount_points_of_disk("disk").empty());
  EXPECT_TRUE(mount_points_of_disk("/dev/null").empty());  // no block device
}

}  // namespace
