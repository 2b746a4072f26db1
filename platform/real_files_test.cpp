/*
 * Runs the POSIX file layer against real files and checks what its callers rely on: the
 * conditions, the bytes and lengths on disk, the locks, and what the kernel counts in its page
 * cache and on the device. The fixture gives each test a scratch directory and a platform of its
 * own; the tests act through the platform, then look at the result past it, with plain system
 * calls or std::filesystem. File names are mostly relative, so the current directory matters.
 * Tests that need root, a disk-backed file system or a newer kernel call skip or leave out that
 * part where it is absent.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <iterator>

#include "platform/real_file_conditions.h"
#include "platform/real_platform.h"
#include "platform/real_records.h"
#include "testing/real_files_fixture.h"

namespace {

namespace fs = std::filesystem;

// The layer is handed this spelling, while direct looks at the disk use the stored one; on a
// case-sensitive file system a check by the wrong one would miss the file.
const std::string name = "HDDTEST.TXT";  // as handed over
const std::string stored = "hddtest.txt";

// GoogleTest builds a new fixture for each test, so a file held by one test's platform is unknown
// to the next. Members are destroyed in reverse order, the platform before the directory.
struct real_files_test : ::testing::Test {
  scratch_directory scratch;
  real_platform disk;

  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
  // function that returns one; the test therefore runs on after a refusal.
  std::uint32_t handle_of(file_reply reply) {
    EXPECT_EQ(reply.condition, 0);
    return reply.value;
  }

  // The value is checked as well as the condition, because a full medium answers condition 0 with
  // fewer bytes. The count is 16 bits wide, so one call can carry at most 65535 bytes.
  void write_bytes(std::uint32_t handle, std::string_view bytes) {
    const file_reply reply =
        disk.write_file(handle, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::uint16_t>(bytes.size()));
    EXPECT_EQ(reply.condition, 0);
    EXPECT_EQ(reply.value, bytes.size());
  }

  // A file of `size` bytes written through the layer and synced, its handle closed.
  void write_synced_file(std::size_t size) {
    const std::uint32_t handle = handle_of(disk.open_file_for(name, file_access::write_or_create));
    const std::string block(1024, 'r');
    // Whole blocks only, so the size is rounded up to a multiple of 1024: 1664 asks for two blocks
    // and leaves 2048 bytes, and 0 leaves an empty file.
    for (std::size_t written = 0; written < size; written += block.size())
      write_bytes(handle, block);
    EXPECT_EQ(disk.sync_file(handle).condition, 0);
    EXPECT_EQ(disk.close_handle(handle).condition, 0);
  }

  void read_to_end(std::uint32_t handle) {
    std::uint8_t buffer[128];
    // A refusal carries the value 0 as the end of the file does, so the loop ends on either.
    while (disk.read_file(handle, buffer, sizeof buffer).value != 0) {
    }
  }
};

TEST_F(real_files_test, names_are_stored_in_lower_case) {
  const std::uint32_t handle = handle_of(disk.open_file_for(name, file_access::write_or_create));
  EXPECT_EQ(disk.close_handle(handle).condition, 0);
  EXPECT_TRUE(fs::is_regular_file(stored));
  EXPECT_EQ(
      disk.close_handle(handle_of(disk.open_file_for(name, file_access::read_existing))).condition,
      0);
}

// Each row is read before it is written, since the write creates the missing file and a read after
// it would succeed.
TEST_F(real_files_test, refused_opens_answer_their_conditions) {
  put_file("file", "x");
  fs::create_directory("dir");
  fs::create_symlink("file", "link");
  ASSERT_TRUE(make_fifo("fifo"));
  // What the refusal says besides its condition: what is in the file's place, or the system's
  // words for the read's refusal.
  struct open_case {
    std::string name;
    int read_condition;
    int write_condition;
    file_in_place in_place;
    std::string_view read_reason;
  };
  const file_in_place none = file_in_place::none;
  // One answer is reached by different ways. A directory or a FIFO opens for reading and is
  // refused by the fstat, but fails to open for writing and is then found by looking at its place;
  // a link fails both opens. MISSING and NOWHERE/FILE both fail with ENOENT, and a stat of the
  // directory part tells them apart.
  const std::vector<open_case> cases{
      // an open for writing creates it
      {"MISSING", condition_file_not_found, condition_none, none, "No such file or directory"},
      {"NOWHERE/FILE", condition_path_not_found, condition_path_not_found, none,
       "No such file or directory"},
      {"FILE/FILE", condition_path_not_found, condition_path_not_found, none, "Not a directory"},
      {"DIR", condition_access_denied, condition_access_denied, file_in_place::directory, ""},
      {"LINK", condition_access_denied, condition_access_denied, file_in_place::symbolic_link, ""},
      {"FIFO", condition_access_denied, condition_access_denied, file_in_place::fifo, ""},
      {std::string(300, 'A'), condition_path_not_found, condition_path_not_found, none,
       "File name too long"},
  };
  for (const open_case& c : cases) {
    // Cut short so that the name of 300 letters does not fill the trace.
    SCOPED_TRACE(c.name.substr(0, 20));
    const file_reply read = disk.open_file_for(c.name, file_access::read_existing);
    EXPECT_EQ(read.condition, c.read_condition);
    EXPECT_EQ(read.in_place, c.in_place);
    EXPECT_EQ(read.reason, c.read_reason);
    const file_reply written = disk.open_file_for(c.name, file_access::write_or_create);
    EXPECT_EQ(written.condition, c.write_condition);
    EXPECT_EQ(written.in_place, c.write_condition == condition_none ? none : c.in_place);
    // A refused open has closed its descriptor itself, so only an accepted one is closed here.
    if (written.condition == condition_none) disk.close_handle(written.value);
  }
  // The link pointed at this file, so its byte shows that neither open went through the link.
  EXPECT_EQ(file_bytes("file"), std::vector<std::uint8_t>{'x'});
}

// Every open of a file that is not the run's own is refused, and the file keeps its bytes.
TEST_F(real_files_test, a_second_link_or_another_owner_is_refused_by_every_open_untouched) {
  put_file("victim", "keep me");
  // Both names now lead to one inode with a link count of 2, which is what the layer refuses.
  fs::create_hard_link("victim", stored);
  std::vector<std::pair<std::string, file_in_place>> foreign = {
      {"HDDTEST.TXT", file_in_place::second_link}};
  // Giving a file to another user takes root's rights, so this case is added only then.
  if (::geteuid() == 0) {
    put_file("theirs", "keep me");
    ASSERT_EQ(::chown("theirs", 65534, 65534), 0);
    foreign.emplace_back("THEIRS", file_in_place::other_owner);
  } else {
    std::cout << "not root: the file of another owner is left out\n";
  }
  for (const auto& [refused, in_place] : foreign) {
    SCOPED_TRACE(refused);
    // The three calls run in the order written. The lock is refused inside its open, before the
    // file is recorded as held, so it leaves nothing behind for the next name.
    for (const file_reply reply :
         {disk.open_file_for(refused, file_access::read_existing),
          disk.open_file_for(refused, file_access::write_or_create), disk.lock_file(refused)}) {
      EXPECT_EQ(reply.condition, condition_access_denied);
      EXPECT_EQ(reply.in_place, in_place);
    }
  }
  EXPECT_EQ(file_bytes("victim"), std::vector<std::uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  if (::geteuid() == 0) {
    // Both files were given the same text, so comparing them is enough.
    EXPECT_EQ(file_bytes("theirs"), file_bytes("victim"));
  }
}

// The test file's place for a run in the current directory.
const test_file_place test_file_here{-1, name};

// The records' file is made the run's as the test file is: created by its own name, or emptied
// once it is found to be the user's own and locked; anything else in its place stays untouched,
// and the refusal says what it found.
TEST_F(real_files_test, a_records_file_is_created_or_emptied_only_where_it_is_the_runs_own) {
  // Filled beforehand, so that the empty file found below proves the emptying and not just the
  // creation. The mixed-case name is looked up again as given: unlike the test file's, it is not
  // stored in lower case.
  put_file("Old.jsonl", "an earlier run");
  for (const char* path : {"New.jsonl", "Old.jsonl"}) {
    const records_opening opened = open_records_file(path, test_file_here);
    ASSERT_TRUE(opened.accepted()) << path;
    EXPECT_TRUE(file_bytes(path).empty()) << path;
    // Held: a second run, or a test file of the same name, is refused.
    EXPECT_EQ(open_records_file(path, test_file_here).reply.condition, condition_lock_violation)
        << path;
    ::close(static_cast<int>(opened.reply.value));
  }
  put_file("victim", "keep me");
  fs::create_symlink("victim", "symlink");
  fs::create_hard_link("victim", "second_link");
  ASSERT_TRUE(make_fifo("fifo"));
  fs::create_directory("dir");
  // The two directory rows end in a dot and in a slash, so they have no ordinary last name to
  // open. Each path here leads to something that exists, which sets them apart from the missing
  // path checked after the loop.
  std::vector<std::pair<std::string, file_in_place>> refused = {
      {"symlink", file_in_place::symbolic_link},
      {"second_link", file_in_place::second_link},
      {"fifo", file_in_place::fifo},
      {".", file_in_place::directory},
      {"dir/", file_in_place::directory},
      {"/dev/null", file_in_place::device}};
  if (::geteuid() == 0) {
    put_file("theirs", "keep me");
    ASSERT_EQ(::chown("theirs", 65534, 65534), 0);
    refused.emplace_back("theirs", file_in_place::other_owner);
  }
  for (const auto& [path, in_place] : refused) {
    const records_opening opening = open_records_file(path, test_file_here);
    EXPECT_EQ(opening.reply.condition, condition_access_denied) << path;
    EXPECT_EQ(opening.reply.in_place, in_place) << path;
  }
  EXPECT_EQ(open_records_file("no/such/dir/run.jsonl", test_file_here).reply.condition,
            condition_path_not_found);
  EXPECT_EQ(file_bytes("victim"), std::vector<std::uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  if (::geteuid() == 0) {
    EXPECT_EQ(file_bytes("theirs"), file_bytes("victim"));
  }
}

// The file standard output or standard error already goes to (a shell's `>` or `>>`) would mix
// the records with the log: refused, and left as it was. So is the test file's name in the run's
// directory, by whichever path it is named.
TEST_F(real_files_test, a_records_file_that_is_a_standard_stream_or_the_test_file_is_refused) {
  put_file("log.txt", "the log so far");
  // The stream is pointed at the log for one call at a time, and the saved duplicate puts it back.
  for (const auto& [stream, clash] : {std::pair{STDOUT_FILENO, records_clash::standard_output},
                                      std::pair{STDERR_FILENO, records_clash::standard_error}}) {
    const int saved = ::dup(stream);
    for (const int append : {O_TRUNC, O_APPEND}) {
      // Opening with O_TRUNC empties the log, so its 14 bytes are written again; with O_APPEND
      // they are still there and nothing is written. Either way the file holds 14 bytes when the
      // records ask for it.
      const int log = ::open("log.txt", O_WRONLY | append | O_CLOEXEC);
      ASSERT_GE(log, 0);
      ::write(log, "the log so far", append == O_TRUNC ? 14 : 0);
      ::dup2(log, stream);
      ::close(log);
      // No expectation stands between the two dup2 calls: a failure message printed to the
      // redirected stream would go into the log and change its size.
      const records_opening opening = open_records_file("./log.txt", test_file_here);
      ::dup2(saved, stream);
      EXPECT_FALSE(opening.accepted());
      EXPECT_EQ(opening.clash, clash);
      EXPECT_EQ(file_bytes("log.txt").size(), 14u);
    }
    ::close(saved);
  }
  fs::create_directory("run");
  // This descriptor stands for the run's directory, which here is not the current one.
  const int run = ::open("run", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const char* path : {"run/hddtest.txt", "./run/../run/hddtest.txt"}) {
    EXPECT_EQ(open_records_file(path, {run, name}).clash, records_clash::test_file) << path;
    // A clash leaves the condition at 0, so a caller that looked at the condition alone would take
    // the refusal for a success.
    EXPECT_EQ(open_records_file(path, {run, name}).reply.condition, 0) << path;
  }
  EXPECT_EQ(open_records_file("hddtest.txt", test_file_here).clash, records_clash::test_file);
  EXPECT_FALSE(fs::exists("run/hddtest.txt"));
  // Another name in the run's directory is accepted: the clash is with the test file, not with its
  // directory.
  const records_opening elsewhere = open_records_file("run/other.jsonl", {run, name});
  EXPECT_TRUE(elsewhere.accepted());
  ::close(static_cast<int>(elsewhere.reply.value));
  ::close(run);
}

// A whole-file write lock, as the lock of another run takes it, on a description of its own.
bool write_lock_taken(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  struct flock whole_file {};
  // The zeroed fields make the range start at 0 with length 0, which means up to the end of the
  // file however far it grows. An F_OFD lock belongs to the open file description, so this fresh
  // open conflicts with a lock held in the same process, and the close drops a lock it took.
  whole_file.l_type = F_WRLCK;
  const bool taken = ::fcntl(fd, F_OFD_SETLK, &whole_file) == 0;
  ::close(fd);
  return taken;
}

TEST_F(real_files_test, the_lock_creates_the_file_and_holds_it_for_one_writer) {
  const std::uint32_t lock = handle_of(disk.lock_file(name));
  EXPECT_EQ(fs::file_size(stored), 0u);
  // The name still leads to the held file, so the open passes and only the lock refuses. The
  // refused call closes its own descriptor, which leaves the first lock in force, as the next line
  // shows; an ordinary process-wide record lock would be lost by that close.
  EXPECT_EQ(disk.lock_file(name).condition, condition_lock_violation);
  EXPECT_FALSE(write_lock_taken(stored));  // as another process's lock would fail
  const std::uint32_t pass = handle_of(disk.open_file_for(name, file_access::write_or_create));
  write_bytes(pass, "abc");  // the passes' own opens are not held back
  EXPECT_EQ(disk.close_handle(pass).condition, 0);
  EXPECT_EQ(fs::file_size(stored), 3u);
  // Closing the lock's handle also makes the platform forget the held file.
  EXPECT_EQ(disk.close_handle(lock).condition, 0);
  EXPECT_TRUE(write_lock_taken(stored));
  EXPECT_EQ(disk.close_handle(handle_of(disk.lock_file(name))).condition, 0);
}

// Whatever lock a descriptor open for reading takes (flock's, or a read lock), it is no run's.
TEST_F(real_files_test, a_readers_locks_hold_no_run_back) {
  put_file(stored, "");
  const int reader = ::open(stored.c_str(), O_RDONLY | O_CLOEXEC);
  // An exclusive flock does not meet fcntl locks on a local Linux file system, so it alone would
  // not stand in the way.
  ASSERT_EQ(::flock(reader, LOCK_EX | LOCK_NB), 0);
  struct flock whole_file {};
  // This one does conflict with a write lock. The layer then asks which lock is in its way, learns
  // that it is a read lock, and accepts the file without a write lock of its own.
  whole_file.l_type = F_RDLCK;
  ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &whole_file), 0);
  const file_reply lock = disk.lock_file(name);
  EXPECT_EQ(lock.condition, 0);
  disk.close_handle(lock.value);
  ::close(reader);
}

// Once the file is held, an open of its name that finds another file, or none, is refused and
// creates nothing; the file in its place keeps its bytes. Letting go of the lock ends the check.
TEST_F(real_files_test, once_held_every_open_must_find_the_file_held) {
  struct row_case {
    const char* what;
    // A plain function pointer is enough: the lambdas capture nothing and reach the names at
    // namespace scope.
    void (*change)();
    int read_condition;
    int write_condition;
    file_in_place in_place;
  };
  const file_in_place none = file_in_place::none;
  // A removed file is missing to a read and may not be created anew by a write.
  const std::vector<row_case> cases{
      {"kept", [] {}, condition_none, condition_none, none},
      {"removed", [] { fs::remove(stored); }, condition_file_not_found, condition_file_replaced,
       file_in_place::held_file_removed},
      {"replaced",
       [] {
         // The lock's descriptor keeps the removed inode alive, so the new file cannot be given
         // the same inode number and be taken for the held one.
         fs::remove(stored);
         put_file(stored, "new");
       },
       condition_file_replaced, condition_file_replaced, none},
      {"renamed over",
       [] {
         put_file("other", "new");
         fs::rename("other", stored);
       },
       condition_file_replaced, condition_file_replaced, none},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row starts without the file, so the lock creates it; removing a missing file is no
    // error.
    fs::remove(stored);
    const std::uint32_t lock = handle_of(disk.lock_file(name));
    c.change();
    // Recorded after the change and compared after the opens, so a difference can only come from
    // the opens. In the removed row it shows that the write created nothing.
    const bool present = fs::exists(stored);
    const std::vector<std::uint8_t> before = file_bytes(stored);
    for (const file_access access : {file_access::read_existing, file_access::write_or_create}) {
      // Removed: both opens fail with ENOENT, as a write to the held name goes without O_CREAT.
      // Replaced: the open succeeds, the inode differs, and the descriptor is closed again before
      // anything is written.
      const file_reply opened = disk.open_file_for(name, access);
      EXPECT_EQ(opened.condition,
                access == file_access::read_existing ? c.read_condition : c.write_condition);
      EXPECT_EQ(opened.in_place, c.in_place);
      if (opened.condition == 0) disk.close_handle(opened.value);
    }
    EXPECT_EQ(fs::exists(stored), present);
    EXPECT_EQ(file_bytes(stored), before);
    // Needed before the next row, whose new file would otherwise be refused as a replacement of
    // this one.
    EXPECT_EQ(disk.close_handle(lock).condition, 0);
  }
  fs::remove(stored);
  // With nothing held, the open carries O_CREAT again and the missing file is created.
  const std::uint32_t created = handle_of(disk.open_file_for(name, file_access::write_or_create));
  EXPECT_TRUE(fs::exists(stored));
  disk.close_handle(created);
}

// A terminal whose master has not been unlocked answers an open with EIO: a device that answered.
TEST_F(real_files_test, a_device_node_in_the_files_place_is_refused_as_no_regular_file) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  // There is no unlockpt call after this, which keeps the terminal's other side locked.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  struct stat terminal {};
  ASSERT_EQ(::stat(::ptsname(master), &terminal), 0);
  // The node gets the device number of the locked terminal, so opening it by the stored name
  // reaches the same driver.
  ASSERT_EQ(::mknod(stored.c_str(), S_IFCHR | 0600, terminal.st_rdev), 0);
  // The lock looks at the place before any open; the other two fail to open first and look
  // afterwards. The answer is the same because the type found there outweighs the errno.
  for (const file_reply reply :
       {disk.lock_file(name), disk.open_file_for(name, file_access::read_existing),
        disk.open_file_for(name, file_access::write_or_create)}) {
    EXPECT_EQ(reply.condition, condition_access_denied);
    EXPECT_EQ(reply.in_place, file_in_place::device);
  }
  EXPECT_TRUE(fs::is_character_file(stored));
  ::close(master);
}

TEST_F(real_files_test, a_removed_current_directory_is_a_missing_path) {
  fs::create_directory("gone");
  fs::current_path("gone");
  fs::remove(scratch.path / "gone");
  // Nothing can be created in an unlinked directory, so the open fails with ENOENT even with
  // O_CREAT. An open for writing turns a missing file into a missing path in any case.
  EXPECT_EQ(disk.open_file_for(name, file_access::write_or_create).condition,
            condition_path_not_found);
  // Back to a directory that exists, before the fixture is torn down and later tests use relative
  // names.
  fs::current_path(scratch.path);
}

TEST_F(real_files_test, each_errno_answers_its_condition) {
  // The numbers are written out instead of the named constants, so that a changed constant fails
  // here. ENOENT gives 2 because an errno alone cannot tell a missing file from a missing
  // directory; the open makes that distinction itself.
  const std::vector<std::pair<int, int>> table{
      {ENOENT, 2},  {ENOTDIR, 3},  {ENAMETOOLONG, 3}, {EMFILE, 4},  {ENFILE, 4}, {ENOMEM, 8},
      {EROFS, 19},  {ETXTBSY, 32}, {EBUSY, 32},       {EAGAIN, 32}, {EIO, 23},   {ENXIO, 15},
      {ENODEV, 15}, {EBADF, 6},    {EINVAL, 13},      {EACCES, 5},  {EPERM, 5},  {EISDIR, 5},
      {ELOOP, 5},   {EEXIST, 5},   {ENOSPC, 39},      {EDQUOT, 39}, {EFBIG, 39}};
  for (const auto& [error_number, condition] : table) {
    EXPECT_EQ(file_condition_for_errno(error_number), condition) << error_number;
  }
}

TEST_F(real_files_test, handles_keep_no_atime_drop_non_blocking_and_close_on_exec) {
  write_synced_file(0);
  const std::uint32_t reading = handle_of(disk.open_file_for(name, file_access::read_existing));
  const std::uint32_t writing = handle_of(disk.open_file_for(name, file_access::write_or_create));
  for (std::uint32_t handle : {reading, writing}) {
    const int fd = static_cast<int>(handle);
    // F_GETFL reads the status flags of the open file and F_GETFD those of the descriptor, so the
    // two checks need different calls.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(disk.device_info(handle).value, 0u);  // a disk file
  }
  // Clearing the non-blocking flag writes back the whole set of status flags, so this one survives
  // only because the old set is read first.
  EXPECT_NE(::fcntl(static_cast<int>(reading), F_GETFL) & O_NOATIME, 0);
  disk.close_handle(reading);
  disk.close_handle(writing);
}

TEST_F(real_files_test, a_zero_length_write_sets_the_length_to_the_position) {
  const std::uint32_t handle = handle_of(disk.open_file_for(name, file_access::write_or_create));
  write_bytes(handle, "0123456789");
  EXPECT_EQ(disk.set_position(handle, 4).value, 4u);
  // A count of 0 returns before the buffer is touched, so a null pointer will do. The length goes
  // from 10 to 4, and the same call at position 8 then lengthens the file to 8.
  EXPECT_EQ(disk.write_file(handle, nullptr, 0).condition, 0);
  EXPECT_EQ(fs::file_size(stored), 4u);
  disk.set_position(handle, 8);
  disk.write_file(handle, nullptr, 0);
  EXPECT_EQ(fs::file_size(stored), 8u);
  disk.close_handle(handle);
}

TEST_F(real_files_test, a_file_size_limit_gives_the_bytes_that_fitted_then_none) {
  const std::uint32_t handle = handle_of(disk.open_file_for(name, file_access::write_or_create));
  const file_size_limit limit(10);
  const std::string record(26, 'x');
  const auto bytes = reinterpret_cast<const std::uint8_t*>(record.data());
  // The first system call takes 10 of the 26 bytes, the next is refused for the remaining 16, and
  // the layer answers condition 0 with 10. The second write gets no byte in and answers 0 in the
  // same way.
  EXPECT_EQ(disk.write_file(handle, bytes, 26).value, 10u);
  const file_reply full = disk.write_file(handle, bytes, 26);
  EXPECT_EQ(full.condition, 0);
  EXPECT_EQ(full.value, 0u);
  disk.close_handle(handle);
  EXPECT_EQ(fs::file_size(stored), 10u);
}

bool on_tmpfs(const fs::path& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// Mapping a file does not read it in, so mincore reports what the page cache already held. The
// size must not be 0, which mmap refuses. Pages are rounded up: with 4096-byte pages, 65536 bytes
// need 16 entries and 65537 need 17.
std::size_t resident_pages(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::size_t size = fs::file_size(path);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((size + page - 1) / page);
  ::mincore(mapped, size, pages.data());
  ::munmap(mapped, size);
  // Only the lowest bit of each entry is defined; the others must be masked off.
  return static_cast<std::size_t>(
      std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; }));
}

TEST_F(real_files_test, dropping_the_cached_pages_leaves_none_resident) {
  if (on_tmpfs(scratch.path)) GTEST_SKIP() << "tmpfs keeps its pages in memory: nothing to drop";
  // Synced first, because the kernel drops clean pages only and would keep dirty ones.
  write_synced_file(64 * 1024);
  ASSERT_GT(resident_pages(stored), 0u);  // written pages stay cached until dropped
  const std::uint32_t handle = handle_of(disk.open_file_for(name, file_access::read_existing));
  EXPECT_EQ(disk.drop_cached_pages(handle).condition, 0);
  EXPECT_EQ(resident_pages(stored), 0u);
  disk.close_handle(handle);
}

// The page cache's own count of a file's dirty pages (cachestat, Linux 6.5).
struct cache_state {
  // The kernel fills this in by position, so the order and width of the fields must stay as they
  // are.
  std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
};
// Called by number, which needs no library wrapper. An offset and length of 0 cover the file to
// its end, and false on a kernel without the call lets the test skip.
bool page_cache_state(std::uint32_t handle, cache_state& state) {
  constexpr long cachestat_call = 451;
  struct {
    std::uint64_t offset, length;
  } whole_file{0, 0};
  return ::syscall(cachestat_call, static_cast<int>(handle), &whole_file, &state, 0) == 0;
}

TEST_F(real_files_test, a_synced_file_has_no_dirty_pages_left) {
  if (on_tmpfs(scratch.path)) GTEST_SKIP() << "tmpfs pages are never written back";
  const std::uint32_t handle = handle_of(disk.open_file_for(name, file_access::write_or_create));
  write_bytes(handle, std::string(32 * 1024, 'w'));
  cache_state state{};
  if (!page_cache_state(handle, state)) GTEST_SKIP() << "this kernel has no cachestat";
  // The kernel may have begun writing back by itself, so pages under way count along with the
  // dirty ones.
  EXPECT_GT(state.dirty + state.writeback, 0u);
  EXPECT_EQ(disk.sync_file(handle).condition, 0);
  ASSERT_TRUE(page_cache_state(handle, state));
  EXPECT_EQ(state.dirty, 0u);
  EXPECT_EQ(state.writeback, 0u);
  disk.close_handle(handle);
}

// The block device under a path, as /sys/dev/block names it: the whole disk of a partition.
fs::path block_device_of(const fs::path& path) {
  struct stat info {};
  // Major number 0 marks a file system with no block device of its own, such as tmpfs; the empty
  // path tells the caller to skip.
  if (::stat(path.c_str(), &info) != 0 || major(info.st_dev) == 0) return {};
  const fs::path entry = "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                         std::to_string(minor(info.st_dev));
  std::error_code error;
  if (!fs::exists(entry / "stat", error)) return {};
  // The entry is a symbolic link into the device tree, where a partition's directory lies inside
  // its disk's. Resolving the parent through the link turns sda1 into sda, for example.
  return fs::exists(entry / "partition", error) ? fs::canonical(entry / "..", error) : entry;
}

// These count the whole device's traffic, other processes' included, so the test asks only for
// growth and not for exact numbers.
struct device_counters {
  std::uint64_t reads = 0, writes = 0, flushes = 0;
};
device_counters counters_of(const fs::path& device) {
  std::ifstream in(device / "stat");
  std::vector<std::uint64_t> fields{std::istream_iterator<std::uint64_t>(in), {}};
  // Older kernels list fewer fields; padding with zeros keeps the index 15 below within range, and
  // an unreadable file gives all zeros.
  fields.resize(17);
  return {fields[0], fields[4], fields[15]};
}

TEST_F(real_files_test, the_device_counts_the_reads_and_the_writes_and_flush_of_a_pass) {
  const fs::path device = block_device_of(scratch.path);
  if (device.empty()) GTEST_SKIP() << "the build tree lies on no block device of its own";
  std::string write_cache;
  std::ifstream cache_type(device / "queue" / "write_cache");
  std::getline(cache_type, write_cache);

  const device_counters before_writing = counters_of(device);
  // Asks for 1664 bytes, which become two blocks, and syncs them, so the writes have reached the
  // device before the second count is taken.
  write_synced_file(26 * 64);
  const device_counters after_writing = counters_of(device);
  EXPECT_GT(after_writing.writes, before_writing.writes);
  if (write_cache == "write back") {  // the device holds a cache that a sync flushes
    EXPECT_GT(after_writing.flushes, before_writing.flushes);
  } else {
    std::cout << "the device has no write cache to flush (" << write_cache << ")\n";
  }

  const std::uint32_t handle = handle_of(disk.open_file_for(name, file_access::read_existing));
  // Without this the read would be served from the page cache, and the device's count need not
  // move.
  disk.drop_cached_pages(handle);
  const device_counters before_reading = counters_of(device);
  read_to_end(handle);
  EXPECT_GT(counters_of(device).reads, before_reading.reads);
  disk.close_handle(handle);
}

}  // namespace
