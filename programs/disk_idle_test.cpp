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
#include <functional>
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
// The tests of every build on the machine that want the writeback age at 3000 share it: each
// holds this lock shared while it runs, and the last to end puts back the value from before the
// first, which the saved file keeps. A test killed on its timeout gives its lock back with its
// process, and the value is put back by whichever test ends last after it.
const char writeback_age_lock[] = "/tmp/idlewake-writeback-age.lock";
// Held for the moments a test joins or leaves, so that no other joins or leaves in between.
const char writeback_age_turn[] = "/tmp/idlewake-writeback-age.turn";
const char writeback_age_saved[] = "/tmp/idlewake-writeback-age.saved";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Whether the lock was taken within two and a half minutes.
bool take_lock(int lock, int how) {
  for (int tenth = 0; tenth < 1500; ++tenth) {
    if (::flock(lock, how | LOCK_NB) == 0) return true;
    ::usleep(100'000);
  }
  return false;
}

int open_lock(const char* path) { return ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600); }

// The writeback age at 3000 centiseconds while it lives, shared with the other tests that want
// it.
struct debian_writeback_age {
  int lock = open_lock(writeback_age_lock);
  bool set = false;

  debian_writeback_age() {
    const int turn = open_lock(writeback_age_turn);
    if (turn >= 0 && take_lock(turn, LOCK_EX) && lock >= 0 && take_lock(lock, LOCK_SH)) {
      // The first to join saves the value; a saved value that a killed test left is the one
      // from before it.
      if (!fs::exists(writeback_age_saved)) {
        std::ofstream(writeback_age_saved) << read_text(writeback_age_file);
      }
      set = !read_text(writeback_age_saved).empty() &&
            (std::ofstream(writeback_age_file) << "3000\n").good();
    }
    if (turn >= 0) ::close(turn);
  }
  ~debian_writeback_age() {
    const int turn = open_lock(writeback_age_turn);
    if (set && turn >= 0 && take_lock(turn, LOCK_EX)) {
      ::flock(lock, LOCK_UN);
      // The last to leave, when no other holds the lock.
      if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
        std::ofstream(writeback_age_file) << read_text(writeback_age_saved);
        fs::remove(writeback_age_saved);
      }
    }
    if (turn >= 0) ::close(turn);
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

std::vector<nlohmann::json> whole_json_lines(const std::string& output) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

// The first delay's object of a run's JSON Lines; null where there is none.
nlohmann::json first_delay_object(const std::string& records) {
  for (const nlohmann::json& object : whole_json_lines(records)) {
    if (object.at("type") == "delay") return object;
  }
  return nullptr;
}

// Where a run's JSON Lines go with its log: beside the disk's image, on no watched disk.
fs::path records_of(const loop_disk& disk) { return disk.directory / "records.jsonl"; }

// A run's log, and the first delay as its JSON Lines record it.
struct logged_run {
  std::string log;
  nlohmann::json delay;
};

// A run on the disk's first partition with its JSON Lines beside the log.
logged_run run_logged(const char* program, const loop_disk& disk, const std::string& options,
                      const std::string& entries) {
  logged_run run;
  run.log = run_in(program, disk.mount_point(1),
                   options + " -o " + shell_word(records_of(disk).string()), entries);
  run.delay = first_delay_object(read_text(records_of(disk)));
  return run;
}

// Five records, a delay of one minute.
logged_run run_one_minute(const char* program, const loop_disk& disk) {
  return run_logged(program, disk, "", "5\n1\n");
}

// Whether every request that another process sent the disk during the wait was a flush of
// no data: what a sync of every file system sends each disk of the machine, from whatever
// process on it calls one. The run is right to mark such a wait; that the disk was quiet but
// for it cannot be shown then.
bool only_flushes_from_elsewhere(const nlohmann::json& delay) {
  if (!delay.is_object() || !delay.at("disturbances").is_array()) return false;
  const nlohmann::json& seen = delay.at("disturbances");
  return !seen.empty() && std::all_of(seen.begin(), seen.end(), [](const nlohmann::json& one) {
    return one.at("kind") == "flush" && one.at("bytes") == 0;
  });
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
const std::regex noted_line_of_any_run(
    R"(\n 1 Minute Delay {13}\d\.\d\d Seconds to (Read|Write) File \(idle only \d+ s(: [^)]+)?\)\n)");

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
  auto write_run =
      std::async(std::launch::async, run_one_minute, WRITEDELAY, std::cref(quiet_write));
  auto read_run = std::async(std::launch::async, run_one_minute, READDELAY, std::cref(quiet_read));
  const pid_t other = write_later(shared.mount_point(2));
  const std::string shared_log = run_one_minute(READDELAY, shared).log;
  int other_status = -1;
  ::waitpid(other, &other_status, 0);
  EXPECT_EQ(other_status, 0);

  const logged_run quiet_runs[] = {write_run.get(), read_run.get()};
  for (const logged_run& run : quiet_runs) {
    // A sync of the whole machine by another process during the wait is seen, and marked.
    if (only_flushes_from_elsewhere(run.delay)) {
      std::cout << "flushes from elsewhere during the wait: " << run.delay.at("disturbances")
                << "\n";
      EXPECT_TRUE(std::regex_search(run.log, noted_line_of_any_run)) << run.log;
      continue;
    }
    EXPECT_TRUE(std::regex_search(run.log, quiet_line)) << run.log << run.delay;
    EXPECT_NE(run.log.find("\n\nNo delay up to 1 minute slowed the disk: every pass took "),
              std::string::npos)
        << run.log;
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
  auto small_run = std::async(std::launch::async, run_logged, READDELAY, std::cref(small_file),
                              " --step 31", "10\n1\n");
  const std::string larger_log = run_logged(READDELAY, larger_file, " --step 31", "100\n1\n").log;
  const logged_run small_logged = small_run.get();
  const std::string& small = small_logged.log;
  EXPECT_NE(small.find(inline_warning), std::string::npos) << small;
  // A sync of the whole machine by another process during the wait marks it not idle too.
  if (only_flushes_from_elsewhere(small_logged.delay)) {
    std::cout << "flushes from elsewhere during the wait: " << small_logged.delay.at("disturbances")
              << "\n";
    EXPECT_TRUE(std::regex_search(small, served_line) || std::regex_search(small, unserved_line))
        << small;
  } else {
    EXPECT_TRUE(std::regex_search(small, unserved_line)) << small;
    EXPECT_NE(
        small.find("\n\nNo line can be used: the one line was left out (not from the disk).\n"),
        std::string::npos)
        << small;
  }
  EXPECT_EQ(larger_log.find("inside its metadata"), std::string::npos) << larger_log;
  EXPECT_TRUE(std::regex_search(larger_log, served_line)) << larger_log;
}

// The traced runs: readdelay on the disk's first partition with delays of 5 s, ended by SIGTERM
// once its first line is out, while renamed copies of dd use the second partition during the
// first wait. Their command name is the copy's file name. The disturbances are timed from the
// moment the first wait's label (or, as JSON, the baseline) is out: a sanitized build takes
// seconds to start the trace. Each run's line is checked against what its own JSON Lines saw:
// another process's sync of the whole machine may send the disk a flush during the wait.

// A copy of dd named `name` in the disk's own directory, outside its file systems; its path.
std::string renamed_dd(const loop_disk& disk, const std::string& name) {
  const fs::path copy = disk.directory / name;
  fs::copy_file("/bin/dd", copy, fs::copy_options::overwrite_existing);
  return shell_word(copy.string());
}

// Where a run's output goes: beside the disk's image, on no watched disk.
fs::path output_of(const loop_disk& disk) { return disk.directory / "output"; }

// The shell's `until` that waits for `pattern` in the run's output while the run lasts.
std::string until_output_has(const loop_disk& disk, const std::string& pattern) {
  return until_file_has(output_of(disk).string(), pattern);
}

// Runs readdelay to its first line with `others` started once its first wait is under way;
// returns its output, and leaves its JSON Lines in `records_of(disk)` where it writes a log. In a
// pid namespace of its own, where asked, with its processes: the shell that becomes readdelay is
// its pid 1 there.
std::string traced_run(const loop_disk& disk, const std::string& others, bool json,
                       bool own_pid_namespace = false) {
  const std::string options = json ? " --json" : " -o " + shell_word(records_of(disk).string());
  const std::string waiting = json ? "\"baseline\"" : "5 Second Delay";
  const std::string done = json ? "\"delay\"" : "Seconds to Read File";
  std::vector<std::string> command{"/bin/sh", "-c",
                                   "cd " + shell_word(disk.mount_point(1)) + " || exit 1; (" +
                                       until_output_has(disk, waiting) + others + ") & (" +
                                       until_output_has(disk, done) + "kill -TERM $$) & exec " +
                                       shell_word(READDELAY) + " --step 5 -n 5 -d 1" + options +
                                       " </dev/null >" + shell_word(output_of(disk).string())};
  if (own_pid_namespace) {
    command.insert(command.begin(), {"/usr/bin/unshare", "-p", "-f", "--mount-proc"});
  }
  const piped_run run = run_with_pipes(command, "", std::chrono::seconds(90));
  EXPECT_FALSE(run.timed_out);
  // unshare passes the end of its child on as an exit status, as a shell would.
  if (own_pid_namespace) {
    EXPECT_EQ(run.end.status, 128 + SIGTERM);
  } else {
    EXPECT_EQ(run.end.signal_number, SIGTERM);
  }
  EXPECT_FALSE(run_instance_exists(run.pid));
  return read_text(output_of(disk));
}

// A direct read of two blocks of the second partition by `name`, 2 s into the wait.
std::string direct_read(const loop_disk& disk, const std::string& name = "dread") {
  return "sleep 2; " + renamed_dd(disk, name) + " if=" + disk.partition(2) +
         " of=/dev/null iflag=direct bs=4096 count=2 skip=9 status=none";
}

// Where the pid of the buffered writer goes.
fs::path writer_pid_of(const loop_disk& disk) { return disk.directory / "writer.pid"; }

// A buffered write by "bwrite" 1 s into the wait, which `sync -f` from another process sends
// to the disk at 2.5 s; the writer's pid in `writer_pid_of(disk)`.
std::string buffered_write(const loop_disk& disk) {
  const std::string data = shell_word((disk.mount_point(2) / "data").string());
  return "sleep 1; (exec " + renamed_dd(disk, "bwrite") + " if=/dev/zero of=" + data +
         " bs=4096 count=4 status=none) & echo $! >" + shell_word(writer_pid_of(disk).string()) +
         "; wait $!; sleep 1.5; sync -f " + data;
}

// The screen on a terminal, with the direct read started from here once the wait is under way;
// the run's JSON Lines go to `records_of(disk)`.
std::string screen_of_traced_run(const loop_disk& disk, const std::string& reader) {
  pty_session screen;
  pty_launch on_terminal;
  on_terminal.arguments = {"/bin/sh", "-c",
                           "cd " + shell_word(disk.mount_point(1)) + " && exec " +
                               shell_word(READDELAY) + " --step 5 -n 5 -d 1 -o " +
                               shell_word(records_of(disk).string())};
  start_on_pty(screen, on_terminal);
  EXPECT_TRUE(wait_for_text(screen, " 5 Second Delay", std::chrono::seconds(20)));
  EXPECT_TRUE(run_command(reader));
  EXPECT_TRUE(wait_for_text(screen, "Seconds to Read File", std::chrono::seconds(10)));
  send_signal(screen, SIGTERM);
  EXPECT_TRUE(wait_for_exit(screen).ended);
  EXPECT_FALSE(run_instance_exists(screen.child));
  return row_text(screen, 6);
}

// The first delay's object, and the sums of its requests sent by (or written for) `name`, one
// for each sender and kind.
struct first_delay {
  nlohmann::json object;
  std::vector<nlohmann::json> by_name;
};

first_delay first_delay_of(const std::string& output, const std::string& name) {
  first_delay found;
  found.object = first_delay_object(output);
  if (found.object.is_null()) return found;
  for (const nlohmann::json& seen : found.object.at("disturbances")) {
    const bool for_name =
        !seen.at("written_for").is_null() && seen.at("written_for").at("process") == name;
    if (seen.at("process") == name || for_name) found.by_name.push_back(seen);
  }
  return found;
}

// A process's name in a record; empty where the trace does not know it.
std::string name_in(const nlohmann::json& process) {
  const nlohmann::json& name = process.at("process");
  return name.is_string() ? name.get<std::string>() : "";
}

// The name of who ended the idle of a wait, from its record: the process a write was for where
// the trace knows it, else the one that sent the request; "pid N" where it has no name.
std::string idle_ender_from_record(const nlohmann::json& delay) {
  const nlohmann::json& ender = delay.at("idle_ended_by").at(0);
  const nlohmann::json& written_for = ender.at("written_for");
  const nlohmann::json& user =
      !written_for.is_null() && !name_in(written_for).empty() ? written_for : ender;
  return name_in(user).empty() ? "pid " + std::to_string(user.at("pid").get<int>()) : name_in(user);
}

// The first delay's line of a run, without its end.
std::string first_line(const std::string& output) {
  std::smatch line;
  static const std::regex first(R"(\n( 5 Second Delay {13}\d\.\d\d Seconds to Read File.*)\n)");
  return std::regex_search(output, line, first) ? line[1].str() : "";
}

// The line of a delay ends with the note its record gives: the idle since the last request was
// done, and who ended it, its name as the record has it or shortened or cut to end by column 79.
void expect_noted_as_recorded(const std::string& line, const nlohmann::json& delay) {
  ASSERT_TRUE(delay.is_object()) << line;
  const std::string idle =
      " (idle only " + std::to_string(delay.at("idle_seconds_before_pass").get<int>()) + " s";
  const std::size_t note = line.find(idle);
  ASSERT_NE(note, std::string::npos) << line << "\n" << delay;
  EXPECT_TRUE(line.substr(0, note).ends_with(" Seconds to Read File")) << line;
  EXPECT_LE(line.size(), 79u) << line;
  const std::string rest = line.substr(note + idle.size());
  ASSERT_TRUE(rest.starts_with(": ") && rest.ends_with(")")) << line << "\n" << delay;
  std::string named = rest.substr(2, rest.size() - 3);
  if (named.ends_with("...")) named.resize(named.size() - 3);
  const std::string ender = idle_ender_from_record(delay);
  EXPECT_TRUE(ender.starts_with(named) || named.starts_with(ender.substr(0, ender.find('/'))))
      << line << "\n"
      << delay;
}

// The reader in the record of its run: its two reads of one block each, 2 s into the wait, and
// the idle since the last request was done, to the nearest second.
void expect_reader_recorded(const std::string& records) {
  const first_delay delay = first_delay_of(records, "dread");
  ASSERT_TRUE(delay.object.is_object()) << records;
  EXPECT_EQ(delay.object.at("idle"), false) << delay.object;
  ASSERT_EQ(delay.by_name.size(), 1u) << delay.object;
  const nlohmann::json& reads = delay.by_name.front();
  EXPECT_EQ(reads.at("kind"), "read");
  EXPECT_EQ(reads.at("requests"), 2);
  EXPECT_EQ(reads.at("bytes"), 8192);
  EXPECT_TRUE(reads.at("written_for").is_null());
  EXPECT_GT(reads.at("first_seconds_into_wait").get<double>(), 0.5);
  EXPECT_LT(reads.at("last_seconds_into_wait").get<double>(), 4.5);
  // Nothing else but where another process's sync of the whole machine flushed the disk too.
  for (const nlohmann::json& seen : delay.object.at("disturbances")) {
    EXPECT_TRUE(seen.at("process") == "dread" || seen.at("kind") == "flush") << seen;
  }
  const nlohmann::json& ender = delay.object.at("idle_ended_by").at(0);
  EXPECT_TRUE(ender.at("process") == "dread" || ender.at("kind") == "flush") << delay.object;
  const double since_last = 4.99 - ender.at("done_seconds_into_wait").get<double>();
  EXPECT_NEAR(delay.object.at("idle_seconds_before_pass").get<double>(), since_last, 0.6);
}

struct loop_disk_traced : testing::Test {
  mounted_tracefs tracefs;
  void SetUp() override {
    const std::string missing = missing_requirement();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (!tracefs.ready) GTEST_SKIP() << "tracefs cannot be mounted here";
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
  const std::string logged = log.get();
  for (const auto& [line, disk] : {std::pair{row, &for_screen}, {first_line(logged), &for_log}}) {
    const std::string records = read_text(records_of(*disk));
    expect_reader_recorded(records);
    expect_noted_as_recorded(line, first_delay_object(records));
  }
  expect_reader_recorded(json.get());
}

// Whether a process that is neither the writer nor a kernel thread (a flusher, a journal, the
// block layer's workers) nor `sync -f` of the test wrote to the disk during the wait: another
// process's sync of the whole machine.
bool synced_from_elsewhere(const nlohmann::json& seen, int writer) {
  return std::any_of(seen.begin(), seen.end(), [&](const nlohmann::json& one) {
    const std::string name = name_in(one);
    const bool kernel_thread = name.starts_with("kworker/") || name.starts_with("jbd2/");
    return one.at("kind") == "write" && one.at("pid") != writer && !kernel_thread && name != "sync";
  });
}

// The writer of buffered data is named, not the process that flushed it nor the kernel's. Its
// name comes from the kernel's table of command names, which may have lost it: it is found by
// its pid, and named where the table knew it.
TEST_F(loop_disk_traced, a_buffered_write_flushed_by_another_process_names_its_writer) {
  loop_disk for_log, for_json;
  for (const loop_disk* disk : {&for_log, &for_json}) {
    if (!disk->failure.empty()) GTEST_SKIP() << disk->failure;
  }
  // Both copies of dd made before either run starts, as above.
  const std::string log_writer = buffered_write(for_log);
  const std::string json_writer = buffered_write(for_json);
  auto log = std::async(std::launch::async, [&] { return traced_run(for_log, log_writer, false); });
  const std::string json = traced_run(for_json, json_writer, true);
  const std::string logged = log.get();
  for (const auto& [records, disk] :
       {std::pair{json, &for_json}, {read_text(records_of(for_log)), &for_log}}) {
    const nlohmann::json delay = first_delay_object(records);
    ASSERT_TRUE(delay.is_object()) << records;
    EXPECT_EQ(delay.at("idle"), false);
    const int writer = std::stoi(read_text(writer_pid_of(*disk)));
    const nlohmann::json& seen = delay.at("disturbances");
    // Another process's sync of the whole machine may write the data before the test's own
    // sync does, and the kernel may then tell the journal's thread for its dirtier: the run is
    // right to mark the wait, but the writer cannot be shown then.
    if (synced_from_elsewhere(seen, writer)) {
      std::cout << "a sync from elsewhere during the wait: " << seen << "\n";
      continue;
    }
    const auto flushed = std::find_if(seen.begin(), seen.end(), [&](const nlohmann::json& one) {
      return one.at("kind") == "write" && !one.at("written_for").is_null() &&
             one.at("written_for").at("pid") == writer && one.at("pid") != writer;
    });
    ASSERT_NE(flushed, seen.end()) << delay;
    const std::string name = name_in(flushed->at("written_for"));
    EXPECT_TRUE(name == "bwrite" || name.empty()) << delay;
  }
  expect_noted_as_recorded(first_line(logged), first_delay_object(read_text(records_of(for_log))));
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
    const std::vector<nlohmann::json> own_requests = first_delay_of(output, own).by_name;
    ASSERT_EQ(own_requests.size(), 1u) << output;
    EXPECT_EQ(own_requests.front().at("requests"), 2) << output;
    EXPECT_TRUE(first_delay_of(output, other).by_name.empty()) << output;
  }
}

// 1 s into the wait, the run's own buffers cut to a few KiB each (as root may), then 2000 direct
// reads of the second partition by "flood" on the first processor: 4000 events there, far more
// than such a buffer keeps. `$$` is the shell that became readdelay.
std::string flood_of_reads(const loop_disk& disk) {
  return "sleep 1; for size in " + shell_word((tracing / "instances").string()) +
         "/idlewake-$$-*/buffer_size_kb; do echo 4 >\"$size\"; done; taskset -c 0 " +
         renamed_dd(disk, "flood") + " if=" + disk.partition(2) +
         " of=/dev/null iflag=direct bs=4096 count=2000 status=none";
}

// A run of one wait of a minute to its end, as a log, with `others` started once the wait is
// under way; its output.
std::string whole_minute_run(const loop_disk& disk, const std::string& others) {
  run_with_pipes(
      {"/bin/sh", "-c",
       "cd " + shell_word(disk.mount_point(1)) + " || exit 1; (" +
           until_output_has(disk, "1 Minute Delay") + others + ") & exec " + shell_word(READDELAY) +
           " --step 60 -n 5 -d 1 </dev/null >" + shell_word(output_of(disk).string())},
      "");
  return read_text(output_of(disk));
}

// A trace whose buffer filled during the wait counts what it lost in the delay's object and
// says it below the lines, after the reading.
TEST_F(loop_disk_traced, a_full_trace_buffer_is_counted_and_said) {
  loop_disk for_log, for_json;
  for (const loop_disk* disk : {&for_log, &for_json}) {
    if (!disk->failure.empty()) GTEST_SKIP() << disk->failure;
  }
  const std::string log_flood = flood_of_reads(for_log);
  const std::string json_flood = flood_of_reads(for_json);
  auto log = std::async(std::launch::async, [&] { return whole_minute_run(for_log, log_flood); });
  const first_delay delay = first_delay_of(traced_run(for_json, json_flood, true), "flood");
  EXPECT_GT(delay.object.at("disturbances_lost").get<std::uint64_t>(), 1000U) << delay.object;
  EXPECT_EQ(delay.object.at("idle"), false);
  const std::string logged = log.get();
  EXPECT_TRUE(
      std::regex_search(logged, std::regex(R"(\nRequests during the waits: .*flood.*, and more)"
                                           R"( the trace lost\n\(its buffer was full\)\.\n)")))
      << logged;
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
    while (!run_instance_exists(run) && seconds_since(started) < 20) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(run_instance_exists(run)) << ::strsignal(signal_number);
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
    EXPECT_FALSE(run_instance_exists(run)) << ::strsignal(signal_number);
  }
}

}  // namespace
