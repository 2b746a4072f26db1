// The real platform's trace on a loop disk: renamed copies of dd read the disk's second
// partition directly, write a file on it that another process flushes, and fsync, and the trace
// names them and the flushes they asked for (on ext4 and btrfs); the run's instance is set up as
// asked, left nowhere after any end, one that a killed run left is removed by the next start and
// one that a file is held open in is not, a buffer cut small loses events and the reading counts
// them, and a run in a user namespace is told it is not permitted. Mounts tracefs where it is not
// mounted, and unmounts it afterwards. Needs root and loop devices; skips with the reason
// elsewhere.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/real_platform.h"
#include "testing/loop_disk.h"
#include "testing/mounted_tracefs.h"

namespace {

std::string instance_file(pid_t pid, const char* name) {
  std::ifstream file(run_instance_of(pid) / name);
  std::string text;
  std::getline(file, text);
  return text;
}

std::string top_level_file(const char* name) {
  std::ifstream file(tracing / name);
  return {std::istreambuf_iterator<char>(file), {}};
}

// A copy of `program` named `name` (its command name) in `directory`, run to its end; its pid.
pid_t run_renamed(const fs::path& program, const fs::path& directory, const std::string& name,
                  std::vector<std::string> arguments) {
  const fs::path copy = directory / name;
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  arguments.insert(arguments.begin(), name);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 0;
  int status = -1;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0) << name;
  return pid;
}

pid_t run_renamed_dd(const fs::path& directory, const std::string& name,
                     std::vector<std::string> arguments) {
  arguments.push_back("status=none");
  return run_renamed("/bin/dd", directory, name, std::move(arguments));
}

// A loop disk, tracefs and the platform looking at the disk from its first partition.
struct traced_loop_disk : testing::Test {
  loop_disk disk;
  mounted_tracefs tracefs;
  real_platform os;
  fs::path programs;

  explicit traced_loop_disk(const char* file_system) : disk(file_system) {}

  void SetUp() override {
    const std::string missing = missing_requirement();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (!disk.failure.empty()) GTEST_SKIP() << disk.failure;
    if (!tracefs.ready) GTEST_SKIP() << "tracefs cannot be mounted here";
    programs = disk.directory;
    ASSERT_EQ(::chdir(disk.mount_point(1).c_str()), 0);
    os.find_disks();
    ASSERT_EQ(os.watched_disks().size(), 1u);
  }
  void TearDown() override {
    os.remove_hooks();
    EXPECT_FALSE(run_instance_exists(::getpid()));
    ::chdir("/");
  }
};

struct traced_disk : traced_loop_disk {
  traced_disk() : traced_loop_disk("ext4") {}
};

struct traced_btrfs_disk : traced_loop_disk {
  traced_btrfs_disk() : traced_loop_disk("btrfs") {}
};

std::vector<disturbance> issued_by(const trace_reading& reading, const std::string& name) {
  std::vector<disturbance> found;
  for (const disturbance& seen : reading.disturbances) {
    if (seen.sender.name == name) found.push_back(seen);
  }
  return found;
}

// Nothing the test sent is in flight at a reading after it ended: a request still in flight is
// another process's (a sync of the whole machine flushes the disk at any moment), and shows as
// one of its requests not yet done.
void expect_in_flight_only_from_elsewhere(const trace_reading& reading) {
  const bool others_in_flight =
      std::any_of(reading.disturbances.begin(), reading.disturbances.end(),
                  [](const disturbance& seen) { return !seen.done_at; });
  EXPECT_TRUE(!reading.request_in_flight || others_in_flight);
}

TEST_F(traced_disk, the_trace_names_a_direct_reader_and_the_writer_of_flushed_data) {
  const std::string tracer_before = top_level_file("current_tracer");
  const std::string on_before = top_level_file("tracing_on");
  os.start_trace();
  ASSERT_EQ(os.trace_status(), trace_state::on);
  EXPECT_EQ(instance_file(::getpid(), "trace_clock").find("[mono]") != std::string::npos, true);
  // Each processor's buffer is the size asked, and the kernel adds a page or so.
  EXPECT_GE(std::stoi(instance_file(::getpid(), "buffer_size_kb")), 1024);
  EXPECT_LE(std::stoi(instance_file(::getpid(), "buffer_size_kb")), 1024 + 16);
  EXPECT_EQ(instance_file(::getpid(), "events/block/block_rq_issue/enable"), "1");

  const std::int64_t before_read = os.monotonic_nanoseconds();
  const pid_t reader = run_renamed_dd(
      programs, "directreader",
      {"if=" + disk.partition(2), "of=/dev/null", "iflag=direct", "bs=4096", "count=2", "skip=7"});
  const trace_reading read = os.read_trace(before_read);
  const std::vector<disturbance> reads = issued_by(read, "directreader");
  ASSERT_EQ(reads.size(), 2u);
  for (const disturbance& seen : reads) {
    EXPECT_EQ(seen.sender.pid, reader);
    EXPECT_EQ(seen.kind, request_kind::read);
    EXPECT_EQ(seen.bytes, 4096u);
    EXPECT_FALSE(seen.written_for);
    EXPECT_GE(seen.issued_at, before_read);
    ASSERT_TRUE(seen.done_at);
    EXPECT_GE(*seen.done_at, seen.issued_at);
    EXPECT_LE(*seen.done_at, os.monotonic_nanoseconds());
  }
  EXPECT_EQ(read.own_requests, 0U);
  EXPECT_EQ(read.events_lost, 0U);
  expect_in_flight_only_from_elsewhere(read);

  // Two writers' data, flushed in one batch (and likely merged into one request): each named.
  const std::int64_t before_write = os.monotonic_nanoseconds();
  const fs::path data = disk.mount_point(2) / "data";
  const pid_t writer = run_renamed_dd(
      programs, "bufferwriter", {"if=/dev/zero", "of=" + data.string(), "bs=4096", "count=4"});
  const pid_t second =
      run_renamed_dd(programs, "secondwriter",
                     {"if=/dev/zero", "of=" + (data.string() + "2"), "bs=4096", "count=4"});
  ASSERT_TRUE(run_command("sync -f " + shell_word(data)));
  const trace_reading flushed = os.read_trace(before_write);
  EXPECT_TRUE(issued_by(flushed, "directreader").empty());
  // Each writer is found by its pid: its name comes from its own /proc entry or else from the
  // kernel's table of command names, which may have lost it by then, and is its own where known.
  for (const traced_process& dirtier :
       {traced_process{"bufferwriter", writer}, traced_process{"secondwriter", second}}) {
    const auto data_write = std::find_if(
        flushed.disturbances.begin(), flushed.disturbances.end(), [&](const disturbance& seen) {
          return seen.kind == request_kind::write && seen.written_for &&
                 seen.written_for->pid == dirtier.pid;
        });
    ASSERT_NE(data_write, flushed.disturbances.end()) << dirtier.name;
    const std::string& name = data_write->written_for->name;
    EXPECT_TRUE(name == dirtier.name || name.empty()) << name;
    EXPECT_NE(data_write->sender.pid, dirtier.pid);
    EXPECT_EQ(data_write->bytes, 4u * 4096);
  }

  EXPECT_EQ(top_level_file("current_tracer"), tracer_before);
  EXPECT_EQ(top_level_file("tracing_on"), on_before);
}

// The block layer's dispatch workers ("kworker/3:1H") send what others queued: never named.
void expect_no_dispatcher_named(const trace_reading& reading) {
  for (const disturbance& seen : reading.disturbances) {
    const std::string& name = seen.sender.name;
    EXPECT_FALSE(name.starts_with("kworker/") && name.ends_with('H')) << name;
  }
}

// The flushes among a reading's requests, each done.
std::vector<disturbance> flushes_of(const trace_reading& reading) {
  std::vector<disturbance> flushes;
  for (const disturbance& seen : reading.disturbances) {
    if (seen.kind != request_kind::flush) continue;
    EXPECT_TRUE(seen.done_at);
    flushes.push_back(seen);
  }
  return flushes;
}

// An fsync of a block device asks the disk's flush in the caller's own context; an fsync of an
// ext4 file has the journal commit it, in the journal thread's. Each flush is named so, though a
// dispatch worker issued it.
TEST_F(traced_disk, a_flush_is_named_after_the_process_that_asked_for_it) {
  os.start_trace();
  ASSERT_EQ(os.trace_status(), trace_state::on);
  const std::int64_t before_device = os.monotonic_nanoseconds();
  // sync(1) given a file fsyncs it: here the mounted second partition's device.
  const pid_t fsyncer = run_renamed("/bin/sync", programs, "fsyncer", {disk.partition(2)});
  const trace_reading device = os.read_trace(before_device);
  expect_no_dispatcher_named(device);
  // Another process's sync of the whole machine may flush the disk as well, under its own name.
  const std::vector<disturbance> device_flushes = flushes_of(device);
  EXPECT_TRUE(
      std::any_of(device_flushes.begin(), device_flushes.end(), [&](const disturbance& flush) {
        return flush.sender == traced_process{"fsyncer", fsyncer};
      }));
  expect_in_flight_only_from_elsewhere(device);

  const std::int64_t before_file = os.monotonic_nanoseconds();
  run_renamed_dd(programs, "filesyncer",
                 {"if=/dev/zero", "of=" + (disk.mount_point(2) / "synced").string(), "bs=4096",
                  "count=2", "conv=fsync"});
  const trace_reading file = os.read_trace(before_file);
  expect_no_dispatcher_named(file);
  const std::vector<disturbance> file_flushes = flushes_of(file);
  EXPECT_TRUE(std::any_of(file_flushes.begin(), file_flushes.end(), [](const disturbance& flush) {
    return flush.sender.name.starts_with("jbd2/");
  }));
  for (const disturbance& flush : file_flushes) {
    EXPECT_NE(flush.sender.name, "filesyncer");  // its journal's, not its own
  }
  EXPECT_FALSE(issued_by(file, "filesyncer").empty());  // its data, written by itself
}

// 2000 direct reads of the second partition on the first processor: 4000 events of 67 bytes
// each there, 260 KiB.
void flood_first_processor(const loop_disk& disk) {
  ASSERT_TRUE(run_command("taskset -c 0 dd if=" + shell_word(disk.partition(2)) +
                          " of=/dev/null iflag=direct bs=4096 count=2000 status=none"));
}

// A processor's buffer made smaller than what one reader sends on that processor fills, and the
// kernel drops what it cannot keep: a reading from before counts the events lost, one from after
// does not (they were lost before it), and the reading after a flood that lost nothing tells no
// request in flight.
TEST_F(traced_disk, a_full_buffer_loses_events_and_the_reading_counts_them) {
  os.start_trace();
  ASSERT_EQ(os.trace_status(), trace_state::on);
  {
    std::ofstream size(run_instance_of(::getpid()) / "buffer_size_kb");
    size << "4\n";
  }
  ASSERT_LE(std::stoi(instance_file(::getpid(), "buffer_size_kb")), 16);
  flood_first_processor(disk);
  const trace_reading after = os.read_trace(os.monotonic_nanoseconds());
  EXPECT_EQ(after.events_lost, 0U);
  EXPECT_FALSE(after.request_in_flight);

  const std::int64_t before = os.monotonic_nanoseconds();
  flood_first_processor(disk);
  const trace_reading full = os.read_trace(before);
  // The buffer keeps a page or two, a hundred events or so: most of the 4000 are lost.
  EXPECT_GT(full.events_lost, 1000U);
  EXPECT_LT(full.disturbances.size(), 2000U);
  // Whether a request is still in flight is not asked: a request whose completion was among the
  // events lost stays in flight to the trace, and a reading that lost events says so rather than
  // guess.
}

// btrfs names its backing device by a name of its own ("btrfs-3"): the writer of data its
// flusher writes is named all the same.
TEST_F(traced_btrfs_disk, the_trace_names_the_writer_of_flushed_data) {
  os.start_trace();
  ASSERT_EQ(os.trace_status(), trace_state::on);
  const std::int64_t before_write = os.monotonic_nanoseconds();
  const fs::path data = disk.mount_point(1) / "data";
  const pid_t writer = run_renamed_dd(
      programs, "bufferwriter", {"if=/dev/zero", "of=" + data.string(), "bs=4096", "count=4"});
  ASSERT_TRUE(run_command("sync -f " + shell_word(data)));
  const trace_reading flushed = os.read_trace(before_write);
  expect_no_dispatcher_named(flushed);
  // Found by its pid, and named where its name is still known, as on ext4.
  const auto data_write = std::find_if(flushed.disturbances.begin(), flushed.disturbances.end(),
                                       [&](const disturbance& seen) {
                                         return seen.kind == request_kind::write &&
                                                seen.written_for && seen.written_for->pid == writer;
                                       });
  ASSERT_NE(data_write, flushed.disturbances.end());
  const std::string& name = data_write->written_for->name;
  EXPECT_TRUE(name == "bufferwriter" || name.empty()) << name;
}

// The outcome of `body` in a child process, by its exit status, with `pipe_end` written once
// the child got that far.
pid_t in_child(void (*body)(real_platform& os, int ready), int ready_pipe[2]) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready_pipe[0]);
    real_platform os;
    os.find_disks();
    body(os, ready_pipe[1]);
    ::_exit(0);
  }
  ::close(ready_pipe[1]);
  return child;
}

void tell(int ready, bool started) {
  const char byte = started ? 1 : 0;
  [[maybe_unused]] const auto ignored = ::write(ready, &byte, 1);
}

bool told(int ready) {
  char byte = 0;
  return ::read(ready, &byte, 1) == 1 && byte == 1;
}

void start_and_wait_to_be_killed(real_platform& os, int ready) {
  os.start_trace();
  tell(ready, os.trace_status() == trace_state::on);
  ::pause();
}

TEST_F(traced_disk, an_instance_left_by_a_killed_run_is_removed_by_the_next_start) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t killed = in_child(start_and_wait_to_be_killed, ready);
  const bool started = told(ready[0]);
  ::close(ready[0]);
  ::kill(killed, SIGKILL);
  // Dead but not yet reaped, its pid still stands: no other run's start (of this suite or
  // another) removes its instance before this test looks. Reaped just before the start.
  siginfo_t ended{};
  ::waitid(P_PID, static_cast<id_t>(killed), &ended, WEXITED | WNOWAIT);
  ASSERT_TRUE(started);
  EXPECT_TRUE(run_instance_exists(killed));
  ::waitpid(killed, nullptr, 0);

  os.start_trace();
  EXPECT_EQ(os.trace_status(), trace_state::on);
  EXPECT_FALSE(run_instance_exists(killed));
  EXPECT_TRUE(run_instance_exists(::getpid()));
}

// An instance that another run holds a file open in (here a made-up one of a run in another pid
// namespace, whose pid says nothing here: this process's pid with a start time not its own, so
// that no other suite's test makes the same) is left alone by a start; once nothing holds it,
// the next start removes it.
TEST_F(traced_disk, an_instance_another_run_holds_is_never_removed) {
  const fs::path held = tracing / "instances" / ("idlewake-" + std::to_string(::getpid()) + "-1-0");
  ASSERT_TRUE(fs::create_directory(held));
  const int holding = ::open((held / "tracing_on").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holding, 0);
  os.start_trace();
  EXPECT_EQ(os.trace_status(), trace_state::on);
  EXPECT_TRUE(fs::exists(held));
  os.remove_hooks();
  ::close(holding);
  os.start_trace();
  EXPECT_FALSE(fs::exists(held));
  if (fs::exists(held)) ::rmdir(held.c_str());
}

[[noreturn]] void end_by_the_end_sequence(int signal_number) {
  system_platform().remove_hooks();
  ::_exit(128 + signal_number);
}

std::atomic<bool> child_break{false};

// The two ends of a run a signal brings: a terminating signal acted on at a test point, which
// takes the end sequence, and a fault, whose handler ends the process at once.
void start_then_terminate(real_platform& os, int ready) {
  use_platform(os);
  os.install_hooks({&child_break, end_by_the_end_sequence, nullptr});
  os.start_trace();
  tell(ready, os.trace_status() == trace_state::on);
  ::raise(SIGTERM);
  os.act_on_signals();
}

void start_then_fault(real_platform& os, int ready) {
  os.install_hooks({&child_break, end_by_the_end_sequence, nullptr});
  os.start_trace();
  tell(ready, os.trace_status() == trace_state::on);
  ::raise(SIGABRT);
}

TEST_F(traced_disk, a_terminating_signal_and_a_fault_leave_no_instance) {
  for (auto* end : {start_then_terminate, start_then_fault}) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = in_child(end, ready);
    EXPECT_TRUE(told(ready[0]));
    ::close(ready[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 128 + SIGTERM) << status;
    EXPECT_FALSE(run_instance_exists(child));
  }
}

void start_as_another_user(real_platform& os, int ready) {
  tell(ready, ::seteuid(65534) == 0);
  os.start_trace();
  ::_exit(os.trace_status() == trace_state::not_root ? 0 : 1);
}

// The map of a user namespace's root to `uid`, written by the process itself: possible once it
// may own its /proc files again, which a change of user takes away.
bool map_root_to(uid_t uid) {
  const std::string map = "0 " + std::to_string(uid) + " 1\n";
  const int fd = ::open("/proc/self/uid_map", O_WRONLY | O_CLOEXEC);
  const bool written =
      fd >= 0 && ::write(fd, map.data(), map.size()) == static_cast<ssize_t>(map.size());
  if (fd >= 0) ::close(fd);
  return written;
}

// Root in a user namespace of another user's: the kernel's own tracefs is not this run's to
// change, and the trace says so.
void start_in_a_user_namespace(real_platform& os, int ready) {
  const bool entered = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 &&
                       ::setuid(65534) == 0 && ::prctl(PR_SET_DUMPABLE, 1) == 0 &&
                       ::unshare(CLONE_NEWUSER) == 0 && map_root_to(65534);
  tell(ready, entered && ::geteuid() == 0);
  os.start_trace();
  ::_exit(os.trace_status() == trace_state::not_permitted && !os.trace_off_detail().empty() ? 0
                                                                                            : 1);
}

// Each child exits 0 where its trace is off for its own reason.
TEST_F(traced_disk, a_run_that_may_not_trace_says_why) {
  for (auto* start : {start_as_another_user, start_in_a_user_namespace}) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = in_child(start, ready);
    EXPECT_TRUE(told(ready[0]));
    ::close(ready[0]);
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
