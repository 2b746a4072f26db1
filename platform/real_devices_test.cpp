#include "platform/real_devices.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/real_platform.h"
#include "testing/real_files_fixture.h"

namespace {

namespace fs = std::filesystem;

// A small sysfs and mount table in a temporary directory, laid out as the kernel lays them
// out: devices under devices/, reached through the symbolic links of dev/block and
// class/block, partitions inside their disk's directory, stacked devices with slaves/ links.
struct fake_tables : ::testing::Test {
  fs::path root;
  device_tables tables;

  fake_tables() {
    std::string pattern = (fs::temp_directory_path() / "fake_sysfs.XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    tables = {(root / "sys").string(), (root / "mountinfo").string()};
    fs::create_directories(root / "sys" / "dev" / "block");
    fs::create_directories(root / "sys" / "class" / "block");
  }
  ~fake_tables() override { fs::remove_all(root); }

  fs::path device(const std::string& path) const {
    return root / "sys" / "devices" / "virtual" / "block" / path;
  }
  // A whole disk with its counters.
  void add_disk(const std::string& name) {
    fs::create_directories(device(name) / "slaves");
    std::ofstream(device(name) / "stat") << "1 0 8 0 2 0 16 0 0 0 0 0 0 0 0 0 0\n";
  }
  void add_partition(const std::string& disk, const std::string& name) {
    fs::create_directories(device(disk + "/" + name));
    std::ofstream(device(disk + "/" + name) / "partition") << "1\n";
  }
  // Links a device's directory as dev/block/`number` and class/block/<its name>.
  void link(const std::string& path, const std::string& number) {
    fs::create_directory_symlink(device(path), root / "sys" / "dev" / "block" / number);
    fs::create_directory_symlink(device(path),
                                 root / "sys" / "class" / "block" / device(path).filename());
  }
  void add_slave(const std::string& stacked, const std::string& beneath) {
    fs::create_directories(device(stacked) / "slaves");
    fs::create_directory_symlink(device(beneath),
                                 device(stacked) / "slaves" / device(beneath).filename());
  }
  void mount_table(const std::string& lines) { std::ofstream(tables.mountinfo_path) << lines; }

  std::string stat_of(const std::string& disk) const {
    return fs::canonical(device(disk) / "stat").string();
  }
};

TEST_F(fake_tables, a_partition_gives_its_whole_disk) {
  add_disk("vdq");
  add_partition("vdq", "vdq1");
  link("vdq/vdq1", "252:1");
  EXPECT_EQ(disk_stat_files(252, 1, tables), std::vector<std::string>{stat_of("vdq")});
}

TEST_F(fake_tables, a_stacked_device_gives_every_disk_beneath_it_once) {
  add_disk("vdq");
  add_disk("vdr");
  add_partition("vdq", "vdq1");
  add_partition("vdq", "vdq2");
  add_disk("dm-0");  // its own counters count its requests once more: not taken
  add_slave("dm-0", "vdq/vdq1");
  add_slave("dm-0", "vdr");
  link("dm-0", "253:0");
  EXPECT_EQ(disk_stat_files(253, 0, tables),
            (std::vector<std::string>{stat_of("vdq"), stat_of("vdr")}));
  // Two levels: a device on the first stack, and on another partition of the same disk.
  add_disk("dm-1");
  add_slave("dm-1", "dm-0");
  add_slave("dm-1", "vdq/vdq2");
  link("dm-1", "253:1");
  EXPECT_EQ(disk_stat_files(253, 1, tables),
            (std::vector<std::string>{stat_of("vdq"), stat_of("vdr")}));
}

TEST_F(fake_tables, an_anonymous_device_is_found_through_the_mount_source) {
  add_disk("vdq");
  add_partition("vdq", "vdq2");
  link("vdq/vdq2", "252:2");
  mount_table(
      "28 1 252:1 / / rw,relatime - ext4 /dev/vdq1 rw\n"
      "40 28 0:45 / /home rw,relatime shared:7 - btrfs /dev/vdq2 rw,space_cache=v2\n"
      "41 28 0:46 / /tmp rw - tmpfs tmpfs rw\n"
      "42 28 0:47 / /net rw - nfs4 host:/export rw\n");
  EXPECT_EQ(disk_stat_files(0, 45, tables), std::vector<std::string>{stat_of("vdq")});
  // A block device behind each but tmpfs and the share, whose sources name none.
  EXPECT_TRUE(on_block_device(252, 2, tables));
  EXPECT_TRUE(on_block_device(0, 45, tables));
  EXPECT_FALSE(on_block_device(0, 46, tables));
  EXPECT_FALSE(on_block_device(0, 47, tables));
}

// The JSON Lines name each disk watched as its owner knows it, and the file system, as sysfs,
// udev's links and the mount table do.
TEST_F(fake_tables, a_disk_is_described_by_its_names_serial_and_rotational_flag) {
  add_disk("vdq");
  add_disk("vdr");
  add_disk("nvme0n1");
  fs::create_directories(device("vdq") / "device");
  fs::create_directories(device("vdq") / "queue");
  std::ofstream(device("vdq") / "device" / "model") << "WDC WD10EZEX-08W \n";  // padded
  std::ofstream(device("vdq") / "device" / "serial") << "  WD-WCC6Y0KX1234\n";
  std::ofstream(device("vdq") / "device" / "wwid") << "naa.50014ee2b5c3d4e5\n";
  std::ofstream(device("vdq") / "queue" / "rotational") << "1\n";
  fs::create_directories(device("vdr") / "queue");
  std::ofstream(device("vdr") / "queue" / "rotational") << "0\n";
  std::ofstream(device("vdr") / "serial") << "overlayblk\n";  // virtio's, beside the device
  fs::create_directories(device("nvme0n1") / "device");
  std::ofstream(device("nvme0n1") / "device" / "model") << "\n";  // given, but empty
  std::ofstream(device("nvme0n1") / "wwid") << "eui.0025388b91c3a2f1\n";
  // udev's links as it makes them, relative, beside one to a partition and one to another disk;
  // and one made by hand, absolute. None of them needs to lead anywhere that exists.
  const fs::path by_id = root / "dev" / "disk" / "by-id";
  fs::create_directories(by_id);
  fs::create_symlink("../../vdq", by_id / "ata-WDC_WD10EZEX-08W_WD-WCC6Y0KX1234");
  fs::create_symlink("../../vdq", by_id / "wwn-0x50014ee2b5c3d4e5");
  fs::create_symlink("../../vdq1", by_id / "wwn-0x50014ee2b5c3d4e5-part1");
  fs::create_symlink("../../vdqq", by_id / "ata-OTHER");
  fs::create_symlink("/dev/vdr", by_id / "virtio-overlayblk");
  std::ofstream(by_id / "vdq");  // no link at all
  const std::string names = by_id.string();

  EXPECT_EQ(describe_disk(stat_of("vdq"), names),
            (disk_description{"vdq",
                              "WDC WD10EZEX-08W",
                              true,
                              "WD-WCC6Y0KX1234",
                              "naa.50014ee2b5c3d4e5",
                              {"ata-WDC_WD10EZEX-08W_WD-WCC6Y0KX1234", "wwn-0x50014ee2b5c3d4e5"}}));
  EXPECT_EQ(describe_disk(stat_of("vdr"), names),
            (disk_description{
                "vdr", std::nullopt, false, "overlayblk", std::nullopt, {"virtio-overlayblk"}}));
  EXPECT_EQ(describe_disk(stat_of("nvme0n1"), names),
            (disk_description{
                "nvme0n1", std::nullopt, std::nullopt, std::nullopt, "eui.0025388b91c3a2f1", {}}));
  // Without the links' directory (udev not running), no names, the rest as before.
  fs::remove(device("vdr") / "queue" / "rotational");
  EXPECT_EQ(describe_disk(stat_of("vdr"), (root / "none").string()),
            (disk_description{"vdr", std::nullopt, std::nullopt, "overlayblk", std::nullopt, {}}));

  mount_table(
      "28 1 252:1 / / rw,relatime - ext4 /dev/vdq1 rw\n"
      "40 28 0:45 / /home rw,relatime shared:7 - btrfs /dev/vdq2 rw,space_cache=v2\n"
      "41 28 0:46 / /mnt rw - fuse.sshfs host:/ rw\n");
  EXPECT_EQ(file_system_type_of(252, 1, tables), "ext4");
  EXPECT_EQ(file_system_type_of(0, 45, tables), "btrfs");
  EXPECT_EQ(file_system_type_of(0, 46, tables), "fuse.sshfs");
  EXPECT_EQ(file_system_type_of(0, 99, tables), "");
  EXPECT_EQ(file_system_type_of(0, 99, tables, "/home/sub/volume"), "btrfs");
}

// A btrfs subvolume's directories have a device number of their own, which no mount names.
TEST_F(fake_tables, a_subvolume_is_found_through_the_mount_that_holds_the_directory) {
  add_disk("vdq");
  add_partition("vdq", "vdq2");
  link("vdq/vdq2", "252:2");
  add_disk("vdr");
  add_partition("vdr", "vdr1");
  link("vdr/vdr1", "252:17");
  mount_table(
      "28 1 252:1 / / rw,relatime - ext4 /dev/vdq1 rw\n"
      "40 28 0:44 / /mnt/my\\040data rw,relatime shared:7 - btrfs /dev/vdr1 rw\n"
      "41 28 0:46 / /mnt/my rw,relatime shared:8 - btrfs /dev/vdq1 rw\n"
      "42 40 0:47 / /mnt/my\\040data/deeper rw,relatime - btrfs /dev/vdq2 rw\n");
  EXPECT_EQ(disk_stat_files(0, 45, tables, "/mnt/my data/sub/volume"),
            std::vector<std::string>{stat_of("vdr")});
  EXPECT_EQ(disk_stat_files(0, 45, tables, "/mnt/my data/deeper"),
            std::vector<std::string>{stat_of("vdq")});
  EXPECT_EQ(disk_stat_files(0, 45, tables, "/mnt/my data"),
            std::vector<std::string>{stat_of("vdr")});
  EXPECT_TRUE(disk_stat_files(0, 45, tables).empty());  // no directory given
}

// The writeback events name a btrfs file system's backing device by its own name, which sysfs
// links from the file system that has the mount's source among its devices.
TEST_F(fake_tables, a_btrfs_mount_names_its_backing_device_through_its_file_system) {
  add_disk("vdq");
  add_partition("vdq", "vdq1");
  add_partition("vdq", "vdq2");
  link("vdq/vdq1", "252:1");
  link("vdq/vdq2", "252:2");
  add_disk("vdr");
  link("vdr", "252:16");
  const auto file_system = [&](const std::string& fsid, const std::string& device_name,
                               const std::string& bdi) {
    const fs::path directory = root / "sys" / "fs" / "btrfs" / fsid;
    fs::create_directories(directory / "devices");
    fs::create_directory_symlink(device(device_name),
                                 directory / "devices" / device(device_name).filename());
    fs::create_directory_symlink("../../../devices/virtual/bdi/" + bdi, directory / "bdi");
  };
  file_system("0e8c2c1d-7a5b-4d7e-9f0e-6e1f0a3b2c4d", "vdr", "btrfs-1");
  file_system("5a1f3c2e-9b8d-4e7f-a6c5-1d2e3f4a5b6c", "vdq/vdq2", "btrfs-3");
  mount_table(
      "28 1 252:1 / / rw,relatime - ext4 /dev/vdq1 rw\n"
      "40 28 0:45 / /home rw,relatime - btrfs /dev/vdq2 rw\n"
      "41 28 0:46 / /srv rw,relatime - btrfs /dev/vdr rw\n"
      "42 28 0:47 / /lost rw,relatime - btrfs /dev/vdx9 rw\n");
  EXPECT_EQ(writeback_device_name(0, 45, tables), "btrfs-3");
  EXPECT_EQ(writeback_device_name(0, 46, tables), "btrfs-1");
  EXPECT_EQ(writeback_device_name(0, 99, tables, "/srv/sub/volume"), "btrfs-1");
  EXPECT_EQ(writeback_device_name(252, 1, tables), "");  // ext4 uses its disk's number
  EXPECT_EQ(writeback_device_name(0, 47, tables), "");   // a source sysfs does not show
}

TEST_F(fake_tables, a_missing_entry_turns_the_check_off) {
  add_disk("vdq");
  add_partition("vdq", "vdq1");
  link("vdq/vdq1", "252:1");
  add_disk("dm-0");
  add_slave("dm-0", "vdq/vdq1");
  fs::create_directory_symlink(root / "nowhere", device("dm-0") / "slaves" / "vdz");
  link("dm-0", "253:0");
  mount_table(
      "22 28 0:21 / /tmp rw - tmpfs tmpfs rw\n"
      "23 28 0:22 / /srv rw - nfs4 server:/export rw\n"
      "24 28 0:23 / /data rw - btrfs /dev/vdx9 rw\n");
  EXPECT_TRUE(disk_stat_files(253, 0, tables).empty());  // one slave is gone
  EXPECT_TRUE(disk_stat_files(0, 21, tables).empty());   // tmpfs
  EXPECT_TRUE(disk_stat_files(0, 22, tables).empty());   // a network share
  EXPECT_TRUE(disk_stat_files(0, 23, tables).empty());   // a source without a sysfs entry
  EXPECT_TRUE(disk_stat_files(0, 99, tables).empty());   // in neither table
  fs::remove(device("vdq") / "stat");
  EXPECT_TRUE(disk_stat_files(252, 1, tables).empty());
  tables.mountinfo_path = (root / "no_mountinfo").string();
  EXPECT_TRUE(disk_stat_files(0, 21, tables).empty());
}

TEST(completed_requests, counts_each_read_write_and_discard_once) {
  struct row_case {
    std::string line;
    std::optional<std::uint64_t> requests;
  };
  const row_case cases[] = {
      // 17 fields, as since Linux 5.5, padded with blanks as the kernel pads them. The 561
      // flushes are not added: each came from a write with a flush, counted among the writes.
      {"   29642     8804  2535498     5715     4822     7417  1197416     4346        0     "
       "3980    11012     4849      133   662304      839      561      111\n",
       29642 + 4822 + 4849},
      // An empty flush alone: one write of no sectors and one flush, one request.
      {"0 0 0 0 1 0 0 0 0 0 0 0 0 0 0 1 0\n", 1},
      // 15 fields: discards but no flushes yet.
      {"10 1 2 3 20 4 5 6 0 7 8 30 9 10 11\n", 10 + 20 + 30},
      // 11 fields, the oldest layout: reads and writes.
      {"10 1 2 3 20 4 5 6 0 7 8\n", 30},
      {"18446744073709551615 0 0 0 0 0 0 0 0 0 0\n", 18446744073709551615u},
      {"", std::nullopt},
      {"10 1 2 3 20\n", std::nullopt},
      {"10 1 2 3 20 4 5 6 x 7 8\n", std::nullopt},
      {"-1 1 2 3 20 4 5 6 0 7 8\n", std::nullopt},
  };
  for (const row_case& c : cases) EXPECT_EQ(completed_requests(c.line), c.requests) << c.line;
}

TEST(requests_in_flight, adds_the_reads_and_writes_in_flight) {
  struct row_case {
    std::string line;
    std::optional<std::uint64_t> requests;
  };
  const row_case cases[] = {
      {"       0        0\n", 0},
      // A read waiting for a disk to spin up.
      {"       1        0\n", 1},
      {"       2       31\n", 33},
      {"", std::nullopt},
      {"       1\n", std::nullopt},
      {"       1        0        0\n", std::nullopt},
  };
  for (const row_case& c : cases) EXPECT_EQ(requests_in_flight(c.line), c.requests) << c.line;
}

// The real tables: a directory on a disk (the build tree, where the tests run) has counters,
// and a write synced there moves them.
TEST(real_disks, a_synced_write_in_the_current_directory_moves_its_disks_counters) {
  scratch_directory scratch;
  real_platform disks;
  disks.find_disks();
  const std::optional<std::uint64_t> before = disks.disk_requests();
  if (!before) GTEST_SKIP() << "the build tree is on no disk that sysfs shows";
  std::ofstream("written") << std::string(4096, 'w');
  disks.sync_file_system();
  const std::optional<std::uint64_t> after = disks.disk_requests();
  ASSERT_TRUE(after.has_value());
  EXPECT_GT(*after, *before);
  EXPECT_TRUE(disks.disk_requests_in_flight().has_value());
}

}  // namespace
