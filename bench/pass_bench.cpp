// Timed-pass overhead: a read pass and a write pass of the largest record count through the
// test file operations on the real platform, each against a plain loop of the very same system
// calls (same flags, same order, same sizes). The ratio of the two is what the system adds to
// the disk's own time. Run in a fresh directory of the file system named by IDLEWAKE_BENCH_DIR
// (default /dev/shm, a tmpfs), so that the figures show the code and not a device.
//
// Each round times a few passes of each side, one after the other in turn, so that whatever
// the machine does meanwhile falls on both sides alike; it prints one JSON object with the
// time of each side in every round.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "delaytest/file_records.h"
#include "errors/errors.h"
#include "platform/real_platform.h"

namespace {

constexpr std::int16_t record_count = 32767;
constexpr std::int16_t file_number = 1;
constexpr std::int16_t buffer_length = 128;
constexpr char handed_name[] = "hddtest.txt";
constexpr char stored_name[] = "hddtest.txt";
constexpr std::string_view test_line = "this is a test string.";
constexpr std::uint32_t record_bytes = 26;
constexpr std::uint32_t file_bytes = record_bytes * record_count;
constexpr int plain_flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// The pass as the driver times it: open, the records one by one with a single-precision
// counter, close.
void system_read_pass() {
  static std::string read_back;
  open_file(file_number, handed_name, file_mode::input, buffer_length);
  const float pass_limit = record_count;
  for (float pass_index = 1; pass_index <= pass_limit; pass_index = pass_index + 1) {
    read_text_item(file_number, read_back);
  }
  close_file(file_number);
}

void system_write_pass() {
  open_file(file_number, handed_name, file_mode::output, buffer_length);
  const float pass_limit = record_count;
  for (float pass_index = 1; pass_index <= pass_limit; pass_index = pass_index + 1) {
    write_quoted_text(file_number, test_line);
    end_record(file_number);
  }
  close_file(file_number);
}

// The open of the file layer: the open itself, the regular-file check, the blocking mode back,
// then the device query.
int plain_open(int flags) {
  const int fd = ::open(stored_name, flags | plain_flags, 0666);
  struct stat info {};
  ::fstat(fd, &info);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::fstat(fd, &info);
  return fd;
}

// The plain loop checks nothing, as the hardened build's warnings would have it do.
void plain_set_length(int fd) {
  [[maybe_unused]] const int set = ::ftruncate(fd, ::lseek(fd, 0, SEEK_CUR));
}

void plain_write(int fd, std::string_view bytes) {
  [[maybe_unused]] const ssize_t written = ::write(fd, bytes.data(), bytes.size());
}

// Positioned 128-byte reads up to the last byte of the records.
void plain_read_pass() {
  std::array<std::uint8_t, buffer_length> buffer{};
  const int fd = plain_open(O_RDONLY | O_NOATIME);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::lseek(fd, 0, SEEK_SET);
  std::uint32_t offset = 0;
  ssize_t got = ::read(fd, buffer.data(), buffer.size());
  while (got > 0 && offset + static_cast<std::uint32_t>(got) < file_bytes) {
    offset += static_cast<std::uint32_t>(got);
    ::lseek(fd, offset, SEEK_SET);
    got = ::read(fd, buffer.data(), buffer.size());
  }
  ::close(fd);
}

// Four writes a record (quote, text, quote, line end), the length set, synced, closed.
void plain_write_pass() {
  const int fd = plain_open(O_WRONLY);
  ::lseek(fd, 0, SEEK_SET);
  plain_set_length(fd);
  for (std::int32_t record = 0; record < record_count; ++record) {
    plain_write(fd, "\"");
    plain_write(fd, test_line);
    plain_write(fd, "\"");
    plain_write(fd, "\r\n");
  }
  plain_set_length(fd);
  ::fsync(fd);
  ::close(fd);
}

struct round_times {
  double system_ms = 0;
  double plain_ms = 0;
};

double milliseconds_of(void (*pass)()) {
  const auto start = std::chrono::steady_clock::now();
  pass();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// `rounds` rounds of `passes` passes of each side; the side that goes first alternates.
std::vector<round_times> time_rounds(void (*system_pass)(), void (*plain_pass)(), int rounds,
                                     int passes) {
  std::vector<round_times> times(static_cast<std::size_t>(rounds));
  for (round_times& round : times) {
    for (int pass = 0; pass < passes; ++pass) {
      const bool system_first = pass % 2 == 0;
      if (system_first) round.system_ms += milliseconds_of(system_pass);
      round.plain_ms += milliseconds_of(plain_pass);
      if (!system_first) round.system_ms += milliseconds_of(system_pass);
    }
    round.system_ms /= passes;
    round.plain_ms /= passes;
  }
  return times;
}

void print_rounds(const char* name, const std::vector<round_times>& times) {
  std::printf("\"%s\": [", name);
  for (std::size_t i = 0; i < times.size(); ++i) {
    std::printf("%s{\"system_ms\": %.4f, \"plain_ms\": %.4f}", i ? ", " : "", times[i].system_ms,
                times[i].plain_ms);
  }
  std::printf("]");
}

std::filesystem::path make_work_directory() {
  const char* chosen = std::getenv("IDLEWAKE_BENCH_DIR");
  std::string pattern = std::string(chosen != nullptr ? chosen : "/dev/shm") + "/passes.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror(pattern.c_str());
    std::exit(1);
  }
  return pattern;
}

}  // namespace

// Usage: pass_bench [ROUNDS]; every round takes 10 read passes and 2 write passes of each side.
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  static real_platform os;
  use_platform(os);
  adopt_display();  // an error stop writes its message on the screen record
  const std::filesystem::path directory = make_work_directory();
  std::filesystem::current_path(directory);
  lock_file(handed_name);  // as a run holds it, so that every open checks it is still the one held
  system_write_pass();     // the test file of the read passes
  const std::vector<round_times> reads = time_rounds(system_read_pass, plain_read_pass, rounds, 10);
  const std::vector<round_times> writes =
      time_rounds(system_write_pass, plain_write_pass, rounds, 2);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(directory);
  std::printf("{");
  print_rounds("read", reads);
  std::printf(", ");
  print_rounds("write", writes);
  std::printf("}\n");
  return 0;
}
