// Requests on a disk that spins down, set against what the disk saw: the rig of spinsim and
// spinloop (a FUSE platter behind a partitioned loop device, idle 12 s, spin-up 3 s, logging
// every request it serves with its arrival and its length). readdelay runs in the first
// partition, as root with the trace and as another user without it, while renamed copies of dd
// and python use the second: a read that wakes the sleeping disk, a read or an fsync still in
// flight when a wait ends, two buffered writers flushed by one `sync -f`, a process whose name
// holds a newline, and a search whose first probe a read disturbs at its end. The truth is the
// rig's log: the idle before a pass is the time from the end of the disk's last request to the
// pass's own read. The rig's sources are taken from IDLEWAKE_RIG (the environment) or
// ../shared/rig beside the checkout, copied to scratch space and built there. Needs root,
// /dev/fuse and the Debian packages fuse3 and libfuse3-dev; skips with the reason elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/json_objects.h"
#include "testing/loop_disk.h"
#include "testing/mounted_tracefs.h"
#include "testing/pty_session.h"

namespace {

using nlohmann::json;

// The rig's settings: a disk that spins down after 12 s of idle and takes 3 s to spin up.
constexpr int rig_idle_seconds = 12;
constexpr double spin_up_seconds = 3;
// The second partition starts halfway into the rig's 512 MiB image.
constexpr long long second_partition_offset = 256LL << 20;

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
  if (!fs::exists("/usr/bin/python3")) return "python3 is not installed";
  return missing_requirement();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The rig built in scratch space and its disk up while it lives; the scratch directory open to
// other users, for the runs' output beside the disk, on no watched disk.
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
    fs::permissions(scratch, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(output_directory());
    fs::permissions(output_directory(), fs::perms::all | fs::perms::sticky_bit);
    if (!run_command("make -s -C " + shell_word((scratch / "spinsim").string()) + " >/dev/null")) {
      failure = "spinsim does not build";
      return;
    }
    device = command_output(shell_word((scratch / "spinloop" / "spinloop-up").string()) + " " +
                            shell_word(disk().string()) + " --idle " +
                            std::to_string(rig_idle_seconds) + " --spinup 3 --fs ext4");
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
  fs::path output_directory() const { return scratch / "output"; }
  fs::path second_partition() const { return disk() / "disk2"; }
  std::string spin_log() const { return read_text(disk() / "spin.log"); }

  // A copy of `program` named `name` beside the rig, outside its file systems: its command name
  // is the copy's file name. Made before any run starts (a copy still open for writing cannot
  // be run). Its path as a shell word.
  std::string renamed(const fs::path& program, const std::string& name) const {
    const fs::path copy = scratch / name;
    fs::copy_file(fs::canonical(program), copy, fs::copy_options::overwrite_existing);
    return shell_word(copy.string());
  }
  // A direct read of one block of the second partition by `reader` (a renamed dd).
  std::string direct_read(const std::string& reader, int block) const {
    return reader + " if=" + device +
           "p2 of=/dev/null iflag=direct bs=4096 count=1 skip=" + std::to_string(block) +
           " status=none";
  }
};

// The rig ready for timing: a fresh ext4 writes its superblock about 30 s after the mount.
struct rig_test : testing::Test {
  std::optional<mounted_tracefs> tracefs;
  std::optional<spinning_rig> rig;
  void SetUp() override {
    const std::string missing = rig_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    tracefs.emplace();
    rig.emplace();
    if (!rig->failure.empty()) GTEST_SKIP() << rig->failure;
    ::sleep(35);
  }
};

// One request the rig served: its arrival and its end on the monotonic clock.
struct served {
  double arrival = 0;
  double done = 0;
  std::string op;
  long long offset = -1;
  std::string line;
};

// The disk accesses of the rig's log, in arrival order.
std::vector<served> disk_accesses(const std::string& log) {
  std::vector<served> found;
  std::istringstream lines(log);
  const std::regex access(R"(^(\d+\.\d+) op=(\w+) .* io=1 .*dur=(\d+\.\d+))");
  const std::regex offset(R"( off=(\d+) )");
  for (std::string line; std::getline(lines, line);) {
    std::smatch parts;
    if (!std::regex_search(line, parts, access)) continue;
    served request{std::stod(parts[1]), std::stod(parts[1]) + std::stod(parts[3]), parts[2], -1,
                   line};
    if (std::regex_search(line, parts, offset)) request.offset = std::stoll(parts[1]);
    found.push_back(request);
  }
  std::sort(found.begin(), found.end(),
            [](const served& a, const served& b) { return a.arrival < b.arrival; });
  return found;
}

bool first_partition_read(const served& request) {
  return request.op == "read" && request.offset >= 0 && request.offset < second_partition_offset;
}

// What the disk saw of one wait: the pass that ended it (its read of the test file), the requests
// between the pass before and this one, and the idle before the pass measured from the end of
// the last of them (0 where one was still being served when the pass began). The loop device
// passes requests on one at a time, so a pass queued behind another's spin-up reaches the log
// only once that one is done: the pass began its `pass_seconds` before its read's end.
struct wait_seen {
  served pass;
  double pass_start = 0;
  std::vector<served> during;
  double idle_seconds = 0;
  std::string report() const {
    std::string text = "the rig's log of the wait, then the pass:\n";
    for (const served& request : during) text += request.line + "\n";
    return text + pass.line + "\n(the pass began at " + std::to_string(pass_start) + ", idle " +
           std::to_string(idle_seconds) + " s)\n";
  }
};

// The first wait of a run, from the log lines the run added: its passes are the reads of the
// test file, at the first partition's last read's offset, the first of them the baseline.
std::optional<wait_seen> first_wait_in_log(const std::string& log, double pass_seconds) {
  const std::vector<served> requests = disk_accesses(log);
  const auto last_read = std::find_if(requests.rbegin(), requests.rend(), first_partition_read);
  if (last_read == requests.rend()) return std::nullopt;
  std::vector<std::size_t> passes;
  for (std::size_t index = 0; index < requests.size(); ++index) {
    if (first_partition_read(requests[index]) && requests[index].offset == last_read->offset) {
      passes.push_back(index);
    }
  }
  if (passes.size() < 2) return std::nullopt;
  const served& pass = requests[passes[1]];
  wait_seen seen{pass, pass.done - pass_seconds, {}, 0};
  double last_done = requests[passes[0]].done;
  for (std::size_t index = passes[0] + 1; index < passes[1]; ++index) {
    seen.during.push_back(requests[index]);
    last_done = std::max(last_done, requests[index].done);
  }
  seen.idle_seconds = std::max(0.0, seen.pass_start - last_done);
  return seen;
}

// The request of the wait at `offset`, where the disk served it.
std::optional<served> request_at(const wait_seen& seen, long long offset) {
  for (const served& request : seen.during) {
    if (request.offset == offset) return request;
  }
  return std::nullopt;
}

struct rig_run {
  std::string log;            // the plain text log on standard output
  std::vector<json> objects;  // the JSON Lines of -o
  std::string disk_log;       // the rig's log lines added during the run
  std::vector<json> delays() const {
    std::vector<json> found;
    for (const json& object : objects) {
      if (object.at("type") == "delay") found.push_back(object);
    }
    return found;
  }
};

std::string as_user(const std::string& user) {
  return user.empty() ? "" : "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups ";
}

// readdelay in the first partition with `options` and 5 records, as `user` ("" for root), with
// `disturbance` started once the first wait's label is out (a sanitized build takes seconds to
// start the trace); ended by SIGTERM after its first result line where asked, else run to its
// end. Another user runs in a directory of its own: the root run's test file is not its own.
rig_run run_on_rig(const spinning_rig& rig, const std::string& user, const std::string& options,
                   const std::string& disturbance, bool first_line_only) {
  const std::string name = user.empty() ? "root" : user;
  const fs::path output = rig.output_directory() / (name + ".log");
  const fs::path json_output = rig.output_directory() / (name + ".jsonl");
  fs::remove(output);
  fs::remove(json_output);
  // Each waits only while the run lasts.
  const auto waiting_for = [&](const std::string& pattern) {
    return until_file_has(output.string(), pattern);
  };
  const fs::path directory = rig.disk() / "disk1" / name;
  fs::create_directory(directory);
  if (!user.empty()) run_command("chown " + user + " " + shell_word(directory.string()));
  const std::size_t log_before = rig.spin_log().size();
  const std::string ending =
      first_line_only ? "(" + waiting_for("Seconds to Read File") + "kill -TERM $$) & " : "";
  run_with_pipes(
      {"/bin/sh", "-c",
       "cd " + shell_word(directory.string()) + " || exit 1; (" +
           waiting_for("[0-9] \\(Second\\|Minute\\) Delay") + disturbance + ") & " + ending +
           "exec " + as_user(user) + shell_word(READDELAY) + " " + options + " -n 5 -o " +
           shell_word(json_output.string()) + " </dev/null >" + shell_word(output.string())},
      "");
  rig_run run{read_text(output), json_objects(read_text(json_output)), {}};
  run.disk_log = rig.spin_log().substr(log_before);
  return run;
}

// The idle and the name of the first result line's note, where it has one.
struct line_note {
  int idle_seconds = -1;
  std::string name;
};

std::optional<line_note> first_note(const std::string& log) {
  std::smatch parts;
  const std::regex note(R"(\n \d+ (Second|Minute) Delay +\d+\.\d\d Seconds to Read File )"
                        R"(\(idle only (\d+) s(: ([^)]+))?\)\n)");
  if (!std::regex_search(log, parts, note)) return std::nullopt;
  return line_note{std::stoi(parts[2]), parts[4]};
}

std::string users_of(bool traced) { return traced ? "as root" : "as user 65534"; }

// The requests of a delay object's disturbances by `process` (sender or the data's writer).
std::vector<json> disturbances_by(const json& delay, const std::string& process) {
  std::vector<json> found;
  for (const json& seen : delay.at("disturbances")) {
    const bool for_it =
        !seen.at("written_for").is_null() && seen.at("written_for").at("process") == process;
    if (seen.at("process") == process || for_it) found.push_back(seen);
  }
  return found;
}

// What the disk saw of a run's first wait.
std::optional<wait_seen> first_wait(const rig_run& run) {
  const std::vector<json> delays = run.delays();
  if (delays.empty()) return std::nullopt;
  return first_wait_in_log(run.disk_log, delays[0].at("pass_seconds").get<double>());
}

bool woke_the_disk(const served& request) {
  return request.done - request.arrival > spin_up_seconds - 0.1;
}

// Whether `request` was the last the disk was done with before the pass.
bool last_of_the_wait(const wait_seen& seen, const served& request) {
  return std::none_of(seen.during.begin(), seen.during.end(),
                      [&](const served& other) { return other.done > request.done; });
}

// A direct read starts 1.7 s before the first wait of 20 s ends, wakes the sleeping disk and
// is still in flight when the wait ends: the line says the disk was never idle, as root (naming
// the reader) and as another user.
TEST_F(rig_test, a_read_in_flight_when_the_wait_ends_leaves_no_idle) {
  const std::string reader = rig->renamed("/bin/dd", "lateread");
  for (const bool traced : {true, false}) {
    const rig_run run = run_on_rig(*rig, traced ? "" : "65534", "--step 20 -d 1",
                                   "sleep 18.3; " + rig->direct_read(reader, 77), true);
    const std::optional<wait_seen> seen = first_wait(run);
    ASSERT_TRUE(seen) << run.disk_log;
    const std::optional<line_note> note = first_note(run.log);
    ASSERT_TRUE(note) << users_of(traced) << "\n" << run.log << seen->report();
    // The rig's truth whatever else reached the disk; where the read woke it, none at all.
    EXPECT_NEAR(note->idle_seconds, seen->idle_seconds, 1.0) << run.log << seen->report();
    const std::optional<served> read = request_at(*seen, second_partition_offset + 77 * 4096);
    ASSERT_TRUE(read) << seen->report();
    if (woke_the_disk(*read)) {
      EXPECT_EQ(note->idle_seconds, 0) << run.log << seen->report();
    } else {
      std::cout << "other requests kept the disk up: the read did not wake it\n";
    }
    if (traced && last_of_the_wait(*seen, *read)) {
      EXPECT_EQ(note->name, "lateread") << run.log << seen->report();
    }
    std::cout << users_of(traced) << ": " << run.log.substr(run.log.find(" 20 Second Delay"))
              << seen->report();
  }
}

// A read that wakes the sleeping disk 14 s into a wait of 20 s keeps it busy through the spin-up:
// the idle before the pass is counted from the read's end (about 3 s), not its arrival (6 s).
// An fsync of a clean file on the other partition 1.5 s before the wait's end sends a flush that
// wakes the disk and is still in flight when the wait ends: no idle at all, the line marked
// whoever runs it, and the pass's own requests counted apart from the flush it queued behind.
TEST_F(rig_test, the_idle_runs_from_the_end_of_a_waking_read_and_a_flush_in_flight_leaves_none) {
  const std::string reader = rig->renamed("/bin/dd", "wakeread");
  const std::string syncer = rig->renamed("/usr/bin/python3", "fsyncer");
  const fs::path synced = rig->second_partition() / "synced";
  std::ofstream(synced) << "data";
  sync_file_system(rig->second_partition());
  ::sleep(2);
  const std::string fsync =
      syncer + " -c 'import os; os.fsync(os.open(\"" + synced.string() + "\", os.O_RDONLY))'";
  const long long read_offset = second_partition_offset + 99 * 4096;
  for (const bool traced : {true, false}) {
    const std::string user = traced ? "" : "65534";
    const rig_run woken =
        run_on_rig(*rig, user, "--step 20 -d 1", "sleep 14; " + rig->direct_read(reader, 99), true);
    const std::optional<wait_seen> seen = first_wait(woken);
    ASSERT_TRUE(seen) << woken.disk_log;
    const std::optional<served> read = request_at(*seen, read_offset);
    ASSERT_TRUE(read) << seen->report();
    if (!woke_the_disk(*read)) std::cout << "other requests kept the disk up: no spin-up\n";
    const std::optional<line_note> note = first_note(woken.log);
    ASSERT_TRUE(note) << users_of(traced) << "\n" << woken.log << seen->report();
    EXPECT_NEAR(note->idle_seconds, seen->idle_seconds, 1.0) << woken.log << seen->report();
    const json delay = woken.delays().at(0);
    EXPECT_NEAR(delay.at("idle_seconds_before_pass").get<double>(), seen->idle_seconds, 1.0)
        << delay;
    // The reader named where its read was the disk's last before the pass.
    if (traced && last_of_the_wait(*seen, *read)) {
      EXPECT_EQ(note->name, "wakeread") << woken.log;
    }
    std::cout << users_of(traced) << ": " << woken.log.substr(woken.log.find(" 20 Second Delay"))
              << seen->report();

    const rig_run flushed = run_on_rig(*rig, user, "--step 20 -d 1", "sleep 18.5; " + fsync, true);
    const std::optional<wait_seen> flush_seen = first_wait(flushed);
    ASSERT_TRUE(flush_seen) << flushed.disk_log;
    const std::optional<line_note> flush_note = first_note(flushed.log);
    ASSERT_TRUE(flush_note) << users_of(traced) << "\n" << flushed.log << flush_seen->report();
    EXPECT_NEAR(flush_note->idle_seconds, flush_seen->idle_seconds, 1.0)
        << flushed.log << flush_seen->report();
    const json flush_delay = flushed.delays().at(0);
    EXPECT_EQ(flush_delay.at("idle"), false) << flush_delay;
    // One read of the test file is the pass's own; the flush it may queue behind is not.
    EXPECT_EQ(flush_delay.at("pass_requests"), 1) << flush_delay;
    const bool woken_by_flush = std::any_of(
        flush_seen->during.begin(), flush_seen->during.end(),
        [](const served& request) { return request.op == "fsync" && woke_the_disk(request); });
    if (woken_by_flush) {
      EXPECT_EQ(flush_seen->idle_seconds, 0) << flush_seen->report();
      EXPECT_EQ(flush_note->idle_seconds, 0) << flushed.log << flush_seen->report();
      EXPECT_EQ(flush_delay.at("idle_seconds_before_pass"), 0) << flush_delay;
    } else {
      std::cout << "other requests kept the disk up: the flush did not wake it\n";
    }
    if (woken_by_flush && traced) {
      EXPECT_EQ(flush_note->name, "fsyncer") << flushed.log;
      const std::vector<json> by_syncer = disturbances_by(flush_delay, "fsyncer");
      ASSERT_FALSE(by_syncer.empty()) << flush_delay;
      EXPECT_EQ(by_syncer.at(0).at("kind"), "flush") << flush_delay;
      const json& ender = flush_delay.at("idle_ended_by").back();
      EXPECT_EQ(ender.at("process"), "fsyncer") << flush_delay;
      EXPECT_TRUE(ender.at("done_seconds_into_wait").is_null()) << flush_delay;
    }
    std::cout << users_of(traced) << ": "
              << flushed.log.substr(flushed.log.find(" 20 Second Delay")) << flush_seen->report();
  }
}

// One wait of a minute, traced: a reader whose name holds a newline and a return (set with
// prctl) reads the other partition, then two buffered writers each write 256 KiB there and end,
// and `sync -f` sends both files to the disk at once through the kernel's flusher. Every one is
// named on the screen's closing list and in the JSON, the writers by the name the kernel kept
// for them after they ended, and no placeholder name appears anywhere.
TEST_F(rig_test, two_writers_of_one_flush_and_a_name_with_a_newline_are_all_named) {
  const std::string namer = rig->renamed("/usr/bin/python3", "namer");
  const std::string alpha = rig->renamed("/bin/dd", "alpha");
  const std::string beta = rig->renamed("/bin/dd", "beta");
  const std::string disk2 = rig->second_partition().string();
  const std::string renamed_reader =
      namer +
      " -c 'import ctypes, mmap, os; ctypes.CDLL(None).prctl(15, b\"a\\nb\\rc\", 0, 0, 0); "
      "block = mmap.mmap(-1, 4096); os.preadv(os.open(\"" +
      rig->device + "p2\", os.O_RDONLY | os.O_DIRECT), [block], 4096 * 55)'";
  const auto writer = [&](const std::string& copy, const std::string& file) {
    return copy + " if=/dev/zero of=" + shell_word(disk2 + "/" + file) +
           " bs=4096 count=64 status=none; ";
  };
  const rig_run run =
      run_on_rig(*rig, "", "--step 60 -d 1",
                 "sleep 2; " + renamed_reader + "; sleep 2; " + writer(alpha, "alpha") +
                     writer(beta, "beta") + "sleep 3; sync -f " + shell_word(disk2 + "/alpha"),
                 false);
  std::cout << run.log << run.disk_log;
  const std::size_t closing = run.log.find("\nRequests during the waits: ");
  ASSERT_NE(closing, std::string::npos) << run.log;
  const std::string list = run.log.substr(closing);
  for (const char* named : {" by alpha", " by beta", " by a\\012b\\015c"}) {
    EXPECT_NE(list.find(named), std::string::npos) << named << "\n" << list;
  }
  const json delay = run.delays().at(0);
  // Each writer's 256 KiB, sent by the flusher, is written for it (its own reads of the
  // directory are listed apart).
  for (const char* writer_name : {"alpha", "beta"}) {
    const std::vector<json> by_writer = disturbances_by(delay, writer_name);
    EXPECT_TRUE(std::any_of(by_writer.begin(), by_writer.end(),
                            [&](const json& seen) {
                              return seen.at("kind") == "write" && seen.at("bytes") == 64 * 4096 &&
                                     !seen.at("written_for").is_null() &&
                                     seen.at("written_for").at("process") == writer_name;
                            }))
        << writer_name << "\n"
        << delay;
  }
  EXPECT_EQ(disturbances_by(delay, "a\nb\rc").size(), 1u) << delay;
  // Every writer a flusher's write carried is known by name.
  for (const json& seen : delay.at("disturbances")) {
    if (!seen.at("written_for").is_null()) {
      EXPECT_TRUE(seen.at("written_for").at("process").is_string()) << seen;
    }
  }
  EXPECT_EQ(run.log.find("<...>"), std::string::npos) << run.log;
  for (const json& object : run.objects) {
    EXPECT_EQ(object.dump().find("<...>"), std::string::npos) << object;
  }
}

// A search whose first probe a direct read disturbs 1.5 s before its end, waking the sleeping
// disk: the probe's pass queues behind the spin-up and comes out slow with no idle before it, so
// the probe is asked again, and the search goes on to the rig's own threshold: slower after more
// than 10 and at most 15 s of idle (its timer is 12 s).
TEST_F(rig_test, a_probe_disturbed_at_its_end_is_asked_again_and_the_search_finds_the_timer) {
  const std::string reader = rig->renamed("/bin/dd", "proberead");
  const std::string first_delay = "$(grep -o '[0-9]* Second Delay' " +
                                  shell_word((rig->output_directory() / "root.log").string()) +
                                  " | head -n 1 | cut -d' ' -f1)";
  const rig_run run = run_on_rig(
      *rig, "", "--find --step 5 -d 1",
      "n=" + first_delay + "; sleep $((n - 2)).5; " + rig->direct_read(reader, 33), false);
  std::cout << run.log;
  const std::vector<json> probes = run.delays();
  ASSERT_GE(probes.size(), 2u) << run.log;
  const std::optional<wait_seen> seen = first_wait(run);
  ASSERT_TRUE(seen) << run.disk_log;
  std::cout << seen->report();
  EXPECT_EQ(seen->idle_seconds, 0) << seen->report();
  EXPECT_EQ(probes[0].at("idle"), false) << probes[0];
  EXPECT_EQ(probes[0].at("idle_seconds_before_pass"), 0) << probes[0];
  EXPECT_EQ(probes[0].at("idle_ended_by").back().at("process"), "proberead") << probes[0];
  EXPECT_EQ(probes[1].at("delay_seconds"), probes[0].at("delay_seconds")) << run.log;
  // Another user of the machine's disks (a global sync reaches every disk) may disturb later
  // probes as well: the answer is checked only where no other probe was disturbed.
  for (std::size_t index = 1; index < probes.size(); ++index) {
    if (probes[index].at("idle") == false) {
      GTEST_SKIP() << "another process disturbed probe " << index << ": " << probes[index];
    }
  }
  const json reading = run.objects.at(run.objects.size() - 2);
  ASSERT_EQ(reading.at("type"), "reading") << reading;
  EXPECT_EQ(reading.at("lower_seconds"), 10) << reading;
  EXPECT_EQ(reading.at("upper_seconds"), 15) << reading;
}

}  // namespace
