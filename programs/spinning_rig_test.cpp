// A request in flight at the end of a wait, on a disk that spins down: the rig of spinsim and
// spinloop (a FUSE platter behind a partitioned loop device, idle 10 s, spin-up 3 s, logging
// every request it serves). A direct read of the disk's second partition starts 1.7 s before
// the first wait of readdelay ends, wakes the sleeping disk and is still in flight when the
// wait ends: the line says the disk was never idle, as root with the trace and as another user
// without it. The rig's sources are taken from IDLEWAKE_RIG (the environment) or ../shared/rig
// beside the checkout, copied to scratch space and built there. Needs root, /dev/fuse and the
// Debian packages fuse3 and libfuse3-dev; skips with the reason elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/loop_disk.h"
#include "testing/mounted_tracefs.h"
#include "testing/pty_session.h"

namespace {

fs::path rig_sources() {
  const char* chosen = std::getenv("IDLEWAKE_RIG");
  return chosen != nullptr ? fs::path(chosen) : fs::path(IDLEWAKE_RIG_DIR);
}

std::string rig_missing() {
  if (::geteuid() != 0) return "the rig needs root";
  if (!fs::exists("/dev/fuse") || !fs::exists("/dev/loop-control")) return "no /dev/fuse or loop";
  if (!fs::exists(rig_sources() / "spinsim" / "Makefile")) {
    return "no rig at " + rig_sources().string() + " (set IDLEWAKE_RIG)";
  }
  if (!run_command("pkg-config --exists fuse3 && command -v fusermount3 >/dev/null")) {
    return "fuse3 and libfuse3-dev are not installed";
  }
  return missing_requirement();
}

// The rig built in scratch space and its disk up while it lives.
struct spinning_rig {
  fs::path scratch;
  std::string device;
  std::string failure;

  spinning_rig() {
    scratch = fresh_scratch_directory("spinning_rig");
    if (scratch.empty()) {
      failure = "no scratch directory";
      return;
    }
    for (const char* part : {"spinsim", "spinloop"}) {
      fs::copy(rig_sources() / part, scratch / part, fs::copy_options::recursive);
    }
    if (!run_command("make -s -C " + shell_word((scratch / "spinsim").string()) + " >/dev/null")) {
      failure = "spinsim does not build";
      return;
    }
    device = command_output(shell_word((scratch / "spinloop" / "spinloop-up").string()) + " " +
                            shell_word(disk().string()) + " --idle 10 --spinup 3 --fs ext4");
    if (device.empty()) failure = "spinloop-up failed";
  }
  ~spinning_rig() {
    if (!device.empty()) {
      run_command(shell_word((scratch / "spinloop" / "spinloop-down").string()) + " " +
                  shell_word(disk().string()) + " >/dev/null 2>&1");
    }
    std::error_code ignored;
    if (!scratch.empty()) fs::remove_all(scratch, ignored);
  }
  spinning_rig(const spinning_rig&) = delete;
  spinning_rig& operator=(const spinning_rig&) = delete;

  fs::path disk() const { return scratch / "d"; }
  std::string spin_log() const {
    std::ifstream in(disk() / "spin.log");
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// readdelay in the first partition with delays of 20 s, as `user` ("" for root); a direct read
// of the second partition 18.3 s after the first wait's label is out; ended by SIGTERM after
// its first line. Its log.
std::string run_with_a_late_reader(const spinning_rig& rig, const std::string& user) {
  const std::string output_file = (rig.scratch / ("output" + user)).string();
  const std::string output = shell_word(output_file);
  const std::string as_user =
      user.empty() ? "" : "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups ";
  // Each waits only while the run lasts.
  const auto waiting_for = [&](const std::string& text) {
    return until_file_has(output_file, text);
  };
  // Another user runs in a directory of its own: the root run's test file is not its own.
  const fs::path directory = rig.disk() / "disk1" / (user.empty() ? "root" : user);
  fs::create_directory(directory);
  if (!user.empty()) run_command("chown " + user + " " + shell_word(directory.string()));
  run_with_pipes({"/bin/sh", "-c",
                  "cd " + shell_word(directory.string()) + " || exit 1; (" +
                      waiting_for("20 Second Delay") + "sleep 18.3; dd if=" + rig.device +
                      "p2 of=/dev/null iflag=direct bs=4096 count=1 skip=77 status=none) & (" +
                      waiting_for("Seconds to Read File") + "kill -TERM $$) & exec " + as_user +
                      shell_word(READDELAY) + " --step 20 -n 5 -d 1 </dev/null >" + output},
                 "");
  std::ifstream in(rig.scratch / ("output" + user));
  return {std::istreambuf_iterator<char>(in), {}};
}

// The line of the first delay: no idle at all, and with the trace the reader named.
std::regex never_idle(const std::string& name) {
  return std::regex(R"(\n 20 Second Delay {12}\d+\.\d\d Seconds to Read File \(idle only 0 s)" +
                    name + R"(\)\n)");
}
// The line of the first delay marked not idle.
const std::regex marked(
    R"(\n 20 Second Delay {12}\d+\.\d\d Seconds to Read File \(idle only \d+ s(: [^)]+)?\)\n)");

// The rig's log line of the late reader's read, among the lines `log` holds: the read of block
// 77 of the second partition.
std::string late_read_in(const std::string& log, const spinning_rig& rig) {
  std::ifstream start_file("/sys/class/block/" + fs::path(rig.device).filename().string() +
                           "p2/start");
  unsigned long long start_sector = 0;
  start_file >> start_sector;
  const std::string offset = " off=" + std::to_string(start_sector * 512 + 77 * 4096) + " ";
  std::istringstream lines(log);
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" op=read ") != std::string::npos && line.find(offset) != std::string::npos) {
      found = line;
    }
  }
  return found;
}

// The read lasts past the wait's end where it has to spin the disk up. Another process's sync
// of the whole machine may have woken the disk already (a flush reaches it too): the read is
// then served at once, and the line is only marked not idle.
TEST(loop_disk_rig, a_read_in_flight_when_the_wait_ends_leaves_no_idle) {
  const std::string missing = rig_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const mounted_tracefs tracefs;
  const spinning_rig rig;
  if (!rig.failure.empty()) GTEST_SKIP() << rig.failure;
  // A fresh ext4 writes its superblock about 30 s after the mount.
  ::sleep(35);
  for (const std::string user : {"", "65534"}) {
    const std::size_t logged_before = rig.spin_log().size();
    const std::string log = run_with_a_late_reader(rig, user);
    const std::string who = user.empty() ? "as root" : "as user " + user;
    const std::string late_read = late_read_in(rig.spin_log().substr(logged_before), rig);
    std::cout << who << ":\n"
              << log.substr(std::min(log.size(), log.find(" 20 Second Delay")))
              << "the late read in the rig's log: " << late_read << "\n";
    ASSERT_FALSE(late_read.empty()) << who << "\n" << rig.spin_log();
    if (late_read.find(" spinup=1 ") != std::string::npos) {
      EXPECT_TRUE(std::regex_search(log, never_idle(user.empty() ? ": dd" : ""))) << who << "\n"
                                                                                  << log;
    } else {
      EXPECT_TRUE(std::regex_search(log, marked)) << who << "\n" << log;
    }
  }
}

}  // namespace
