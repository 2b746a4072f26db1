// The idle check on a real disk: a partitioned loop disk with ext4 on two partitions, the
// programs' test file on the first, and either nothing else or another process writing on the
// second during the wait; and btrfs, which keeps a small file inside its metadata, where the
// pass never reaches the disk. Needs root and loop devices; skips with the reason elsewhere.
// The writeback age is set to Debian's default of 30 s for the ext4 runs, so that whatever a
// program left to write back would reach the disk inside its one-minute wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "testing/loop_disk.h"
#include "testing/mounted_tracefs.h"
#include "testing/pty_session.h"

namespace {

const char writeback_age_file[] = "/proc/sys/vm/dirty_expire_centisecs";
// Held while a test changes the system-wide writeback age, so that test runs side by side
// (other build trees included) never restore each other's value.
const char writeback_age_lock[] = "/tmp/idlewake-writeback-age.lock";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The writeback age at 3000 centiseconds while it lives, under the lock.
struct debian_writeback_age {
  int lock = -1;
  std::string previous;
  bool set = false;

  debian_writeback_age() {
    lock = ::open(writeback_age_lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return;
    previous = read_text(writeback_age_file);
    set = !previous.empty() && (std::ofstream(writeback_age_file) << "3000\n").good();
  }
  ~debian_writeback_age() {
    if (set) std::ofstream(writeback_age_file) << previous;
    if (lock >= 0) ::close(lock);
  }
  debian_writeback_age(const debian_writeback_age&) = delete;
  debian_writeback_age& operator=(const debian_writeback_age&) = delete;
};

// A run in the directory given, with its options and entries; the plain log it writes.
std::string run_in(const char* program, const fs::path& directory, const std::string& options,
                   const std::string& entries) {
  const piped_run run =
      run_with_pipes({"/bin/sh", "-c",
                      "cd " + shell_word(directory) + " && exec " + shell_word(program) + options},
                     entries);
  EXPECT_EQ(run.end.status, 0) << program;
  return run.output;
}

// Five records, a delay of one minute.
std::string run_one_minute(const char* program, const fs::path& directory) {
  return run_in(program, directory, "", "5\n1\n");
}

// Another process writing and syncing a file on `directory` 20 s from now, inside the wait.
pid_t write_later(const fs::path& directory) {
  const std::string path = (directory / "other").string();
  const pid_t child = ::fork();
  if (child == 0) {
    ::sleep(20);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written = fd >= 0 && ::write(fd, "busy\n", 5) == 5 && ::fsync(fd) == 0;
    ::_exit(written ? 0 : 1);
  }
  return child;
}

const std::regex quiet_line(R"(\n 1 Minute Delay {13}\d\.\d\d Seconds to (Read|Write) File\n)");
// The line names the writer where its name fits, and the trace is on.
const std::regex noted_line(
    R"(\n 1 Minute Delay {13}\d\.\d\d Seconds to Read File \(idle only \d+ s(: [^)]+)?\)\n)");

// Three runs side by side, each on a loop disk of its own: both programs with nothing else on
// their disk (writedelay's creation and readdelay's leave metadata to write back), and
// readdelay with another process using the disk's second partition.
TEST(loop_disk, a_wait_is_marked_exactly_when_another_process_used_the_disk) {
  const std::string missing = missing_requirement();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const debian_writeback_age writeback;
  if (!writeback.set) GTEST_SKIP() << "cannot set " << writeback_age_file;
  loop_disk quiet_write, quiet_read, shared;
  for (const loop_disk* disk : {&quiet_write, &quiet_read, &shared}) {
    if (!disk->failure.empty()) GTEST_SKIP() << disk->failure;
  }
  auto write_log =
      std::async(std::launch::async, run_one_minute, WRITEDELAY, quiet_write.mount_point(1));
  auto read_log =
      std::async(std::launch::async, run_one_minute, READDELAY, quiet_read.mount_point(1));
  const pid_t other = write_later(shared.mount_point(2));
  const std::string shared_log = run_one_minute(READDELAY, shared.mount_point(1));
  int other_status = -1;
  ::waitpid(other, &other_status, 0);
  EXPECT_EQ(other_status, 0);

  const std::string quiet_logs[] = {write_log.get(), read_log.get()};
  for (const std::string& log : quiet_logs) {
    EXPECT_TRUE(std::regex_search(log, quiet_line)) << log;
    EXPECT_NE(log.find("\n\nNo delay up to 1 minute slowed the disk: every pass took "),
              std::string::npos)
        << log;
  }
  EXPECT_TRUE(std::regex_search(shared_log, noted_line)) << shared_log;
  EXPECT_NE(shared_log.find("\n\nNo line can be used: the one line was left out (not idle).\n"),
            std::string::npos)
      << shared_log;
}

const char inline_warning[] =
    "\nThe file system keeps this small test file inside its metadata, so its reads\n"
    "never reach the disk: a larger record count avoids it.\n\n 31 Second Delay";
const std::regex unserved_line(
    R"(\n 31 Second Delay {12}\d\.\d\d Seconds to Read File \(not from the disk\)\n)");
const std::regex served_line(
    R"(\n 31 Second Delay {12}\d\.\d\d Seconds to Read File( \(idle only \d+ s(: [^)]+)?\))?\n)");

// On btrfs 10 records (260 bytes) are kept inside the metadata and 100 (2600 bytes) are not:
// the first run says so before its wait and marks its line, the second does neither. Each
// runs on a disk of its own with one delay of 31 s.
TEST(loop_disk, a_file_kept_inside_btrfs_metadata_is_named_and_its_pass_marked) {
  const std::string missing = missing_requirement();
  if (!missing.empty()) GTEST_SKIP() << missing;
  loop_disk small_file("btrfs"), larger_file("btrfs");
  for (const loop_disk* disk : {&small_file, &larger_file}) {
    if (!disk->failure.empty()) GTEST_SKIP() << disk->failure;
  }
  auto small_log = std::async(std::launch::async, run_in, READDELAY, small_file.mount_point(1),
                              " --step 31", "10\n1\n");
  const std::string larger_log =
      run_in(READDELAY, larger_file.mount_point(1), " --step 31", "100\n1\n");
  const std::string small = small_log.get();
  EXPECT_NE(small.find(inline_warning), std::string::npos) << small;
  EXPECT_TRUE(std::regex_search(small, unserved_line)) << small;
  EXPECT_NE(small.find("\n\nNo line can be used: the one line was left out (not from the disk).\n"),
            std::string::npos)
      << small;
  EXPECT_EQ(larger_log.find("inside its metadata"), std::string::npos) << larger_log;
  EXPECT_TRUE(std::regex_search(larger_log, served_line)) << larger_log;
}

// The traced runs: readdelay on the disk's first partition with delays of 5 s, ended by SIGTERM
// once its first line is out, while renamed copies of dd use the second partition during the
// first wait. Their command name is the copy's file name. The disturbances are timed from the
// moment the first wait's label (or, as JSON, the baseline) is out: a sanitized build takes
// seconds to start the trace.

// A copy of dd named `name` in the disk's own directory, outside its file systems; its path.
std::string renamed_dd(const loop_disk& disk, const std::string& name) {
  const fs::path copy = disk.directory / name;
  fs::copy_file("/bin/dd", copy, fs::copy_options::overwrite_existing);
  return shell_word(copy.string());
}

// Where a run's output goes: beside the disk's image, on no watched disk.
fs::path output_of(const loop_disk& disk) { return disk.directory / "output"; }

// The shell's `until` that waits for `pattern` in the run's output, while the run lasts.
std::string until_output_has(const loop_disk& disk, const std::string& pattern) {
  return "until grep -q " + shell_word(pattern) + " " + shell_word(output_of(disk).string()) +
         " 2>/dev/null || ! kill -0 $$ 2>/dev/null; do sleep 0.1; done; ";
}

// Runs readdelay to its first line with `others` started once its first wait is under way;
// returns its output. In a pid namespace of its own, where asked, with its processes: the shell
// that becomes readdelay is its pid 1 there.
std::string traced_run(const loop_disk& disk, const std::string& others, bool json,
                       bool own_pid_namespace = false) {
  const std::string options = json ? " --json" : "";
  const std::string waiting = json ? "\"baseline\"" : "5 Second Delay";
  const std::string done = json ? "\"delay\"" : "Seconds to Read File";
  std::vector<std::string> command{"/bin/sh", "-c",
                                   "cd " + shell_word(disk.mount_point(1)) + " || exit 1; (" +
                                       until_output_has(disk, waiting) + others + ") & (" +
                                       until_output_has(disk, done) + "kill -TERM $$) & exec " +
                                       shell_word(READDELAY) + " --step 5 -n 5 -d 1" + options +
                                       " </dev/null >" + shell_word(output_of(disk).string())};
  if (own_pid_namespace)
    command.insert(command.begin(), {"/usr/bin/unshare", "-p", "-f", "--mount-proc"});
  run_with_pipes(command, "");
  return read_text(output_of(disk));
}

// A direct read of two blocks of the second partition by `name`, 2 s into the wait.
std::string direct_read(const loop_disk& disk, const std::string& name = "dread") {
  return "sleep 2; " + renamed_dd(disk, name) + " if=" + disk.partition(2) +
         " of=/dev/null iflag=direct bs=4096 count=2 skip=9 status=none";
}

// A buffered write by "bwrite" 1 s into the wait, which `sync -f` from another process sends
// to the disk at 2.5 s.
std::string buffered_write(const loop_disk& disk) {
  const std::string data = shell_word((disk.mount_point(2) / "data").string());
  return "sleep 1; " + renamed_dd(disk, "bwrite") + " if=/dev/zero of=" + data +
         " bs=4096 count=4 status=none; sleep 1.5; sync -f " + data;
}

// The screen on a terminal, with the direct read started from here once the wait is under way.
std::string screen_of_traced_run(const loop_disk& disk, const std::string& reader) {
  pty_session screen;
  pty_launch on_terminal;
  on_terminal.arguments = {"/bin/sh", "-c",
                           "cd " + shell_word(disk.mount_point(1)) + " && exec " +
                               shell_word(READDELAY) + " --step 5 -n 5 -d 1"};
  start_on_pty(screen, on_terminal);
  EXPECT_TRUE(wait_for_text(screen, " 5 Second Delay", std::chrono::seconds(20)));
  EXPECT_TRUE(run_command(reader));
  EXPECT_TRUE(wait_for_text(screen, "Seconds to Read File", std::chrono::seconds(10)));
  send_signal(screen, SIGTERM);
  wait_for_exit(screen);
  return row_text(screen, 6);
}

std::vector<nlohmann::json> whole_json_lines(const std::string& output) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

// The first delay's object, and the sums of its requests sent by (or written for) `name`, one
// for each sender and kind.
struct first_delay {
  nlohmann::json object;
  std::vector<nlohmann::json> by_name;
};

first_delay first_delay_of(const std::string& output, const std::string& name) {
  first_delay found;
  for (const nlohmann::json& object : whole_json_lines(output)) {
    if (object.at("type") != "delay") continue;
    found.object = object;
    for (const nlohmann::json& seen : object.at("disturbances")) {
      const bool for_name =
          !seen.at("written_for").is_null() && seen.at("written_for").at("process") == name;
      if (seen.at("process") == name || for_name) found.by_name.push_back(seen);
    }
    break;
  }
  return found;
}

// The line, marked with the idle since the reader's last request and naming it.
const std::regex read_named_line(
    R"(\n 5 Second Delay {13}\d\.\d\d Seconds to Read File \(idle only [0-4] s: dread\)\n)");

struct loop_disk_traced : testing::Test {
  mounted_tracefs tracefs;
  void SetUp() override {
    const std::string missing = missing_requirement();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (!tracefs.ready) GTEST_SKIP() << "tracefs cannot be mounted here";
  }
  void TearDown() override {
    if (tracefs.ready) {
      EXPECT_EQ(instances_left_behind(), std::vector<std::string>{});
    }
  }
};

// The same run three times side by side, each on a disk of its own: the log, the JSON Lines,
// and the screen on a terminal.
TEST_F(loop_disk_traced, a_direct_reader_during_a_wait_is_named_everywhere) {
  loop_disk for_log, for_json, for_screen;
  for (const loop_disk* disk : {&for_log, &for_json, &for_screen}) {
    if (!disk->failure.empty()) GTEST_SKIP() << disk->failure;
  }
  // The copies of dd are made before any run starts: a copy still open for writing when another
  // thread forks stays open in that child, and the copy cannot be run ("Text file busy").
  const std::string log_reader = direct_read(for_log);
  const std::string json_reader = direct_read(for_json);
  const std::string screen_reader = direct_read(for_screen);
  auto log = std::async(std::launch::async, [&] { return traced_run(for_log, log_reader, false); });
  auto json =
      std::async(std::launch::async, [&] { return traced_run(for_json, json_reader, true); });
  const std::string row = screen_of_traced_run(for_screen, screen_reader);
  EXPECT_TRUE(std::regex_search("\n" + row + "\n", read_named_line)) << row;

  const std::string logged = log.get();
  EXPECT_TRUE(std::regex_search(logged, read_named_line)) << logged;

  const first_delay delay = first_delay_of(json.get(), "dread");
  EXPECT_EQ(delay.object.at("idle"), false) << delay.object;
  ASSERT_EQ(delay.by_name.size(), 1u) << delay.object;
  const nlohmann::json& reads = delay.by_name.front();
  EXPECT_EQ(reads.at("kind"), "read");
  EXPECT_EQ(reads.at("requests"), 2);
  EXPECT_EQ(reads.at("bytes"), 8192);
  EXPECT_TRUE(reads.at("written_for").is_null());
  EXPECT_GT(reads.at("first_seconds_into_wait").get<double>(), 0.5);
  EXPECT_LT(reads.at("last_seconds_into_wait").get<double>(), 4.5);
  // The idle since the disk was done with the reader's last request, to the nearest second.
  const nlohmann::json& ender = delay.object.at("idle_ended_by").at(0);
  EXPECT_EQ(ender.at("process"), "dread") << delay.object;
  const double since_last = 4.99 - ender.at("done_seconds_into_wait").get<double>();
  EXPECT_NEAR(delay.object.at("idle_seconds_before_pass").get<double>(), since_last, 0.6);
}

// The writer of buffered data is named, not the process that flushed it nor the kernel's; the
// line names who ended the idle: `sync`, whose flush came last (or the journal's commit).
TEST_F(loop_disk_traced, a_buffered_write_flushed_by_another_process_names_its_writer) {
  loop_disk for_log, for_json;
  for (const loop_disk* disk : {&for_log, &for_json}) {
    if (!disk->failure.empty()) GTEST_SKIP() << disk->failure;
  }
  // Both copies of dd made before either run starts, as above.
  const std::string log_writer = buffered_write(for_log);
  const std::string json_writer = buffered_write(for_json);
  auto log = std::async(std::launch::async, [&] { return traced_run(for_log, log_writer, false); });
  const first_delay delay = first_delay_of(traced_run(for_json, json_writer, true), "bwrite");
  // Its own requests (it reads the directory it creates the file in) name it as well.
  const auto flushed =
      std::find_if(delay.by_name.begin(), delay.by_name.end(), [](const nlohmann::json& seen) {
        return seen.at("kind") == "write" && !seen.at("written_for").is_null() &&
               seen.at("process") != "bwrite";
      });
  EXPECT_NE(flushed, delay.by_name.end()) << delay.object;
  EXPECT_EQ(delay.object.at("idle"), false);
  const std::string logged = log.get();
  EXPECT_TRUE(std::regex_search(
      logged,
      std::regex(
          R"(\n 5 Second Delay {13}\d\.\d\d Seconds to Read File \(idle only [0-4] s: (sync|jbd2)\)\n)")))
      << logged;
}

// Two runs at once, each in a pid namespace of its own (both pid 1 there) on a disk of its own,
// each disk read by a reader of its own: each run names its own disk's reader and never the
// other's, so neither took or changed the other's instance.
TEST_F(loop_disk_traced, runs_in_separate_pid_namespaces_trace_only_their_own_disk) {
  if (!run_command("unshare -p -f --mount-proc true")) GTEST_SKIP() << "no pid namespaces here";
  loop_disk first, second;
  for (const loop_disk* disk : {&first, &second}) {
    if (!disk->failure.empty()) GTEST_SKIP() << disk->failure;
  }
  const std::string first_reader = direct_read(first, "aread");
  const std::string second_reader = direct_read(second, "bread");
  auto first_run =
      std::async(std::launch::async, [&] { return traced_run(first, first_reader, true, true); });
  const std::string second_output = traced_run(second, second_reader, true, true);
  const std::string first_output = first_run.get();
  for (const auto& [output, own, other] :
       {std::tuple{first_output, "aread", "bread"}, std::tuple{second_output, "bread", "aread"}}) {
    ASSERT_EQ(whole_json_lines(output).at(0).at("trace_on"), true) << output;
    // Its two reads, summed up in one entry of the delay object.
    const std::vector<nlohmann::json> reads = first_delay_of(output, own).by_name;
    ASSERT_EQ(reads.size(), 1u) << output;
    EXPECT_EQ(reads.front().at("requests"), 2) << output;
    EXPECT_TRUE(first_delay_of(output, other).by_name.empty()) << output;
  }
}

// The run's instance whose name carries `pid`, while there is one.
bool instance_of_pid_exists(pid_t pid) {
  const std::string prefix = "idlewake-" + std::to_string(pid) + "-";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(tracing / "instances", error)) {
    if (entry.path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A signal that ends the run, sent the moment its trace instance appears, while the trace is
// being set up: the run object is written, then the end object, and the instance is gone, at
// once (bounded here for a loaded machine; the benchmarks time it).
TEST_F(loop_disk_traced, a_signal_during_the_trace_set_up_ends_the_run_at_once) {
  loop_disk disk;
  if (!disk.failure.empty()) GTEST_SKIP() << disk.failure;
  const fs::path output = output_of(disk);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t run = ::fork();
    if (run == 0) {
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (out < 0 || in < 0 || ::dup2(out, 1) < 0 || ::dup2(in, 0) < 0 ||
          ::chdir(disk.mount_point(1).c_str()) != 0) {
        ::_exit(127);
      }
      ::execl(READDELAY, READDELAY, "-n", "5", "-d", "1", "--json", nullptr);
      ::_exit(127);
    }
    const auto started = std::chrono::steady_clock::now();
    while (!instance_of_pid_exists(run) && seconds_since(started) < 20) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(instance_of_pid_exists(run)) << ::strsignal(signal_number);
    ::kill(run, signal_number);
    const auto signalled = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(run, &status, 0);
    const double took = seconds_since(signalled);
    EXPECT_LT(took, 3.0) << ::strsignal(signal_number);
    std::cout << ::strsignal(signal_number) << " ended the run in " << took << " s\n";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    const std::vector<nlohmann::json> objects = whole_json_lines(read_text(output));
    ASSERT_EQ(objects.size(), 2u) << read_text(output);
    EXPECT_EQ(objects[0].at("type"), "run");
    EXPECT_EQ(objects[1].at("type"), "end");
    EXPECT_FALSE(instance_of_pid_exists(run)) << ::strsignal(signal_number);
  }
}

}  // namespace
