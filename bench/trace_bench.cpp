// The end-of-wait read of the trace, as root on the disk of the build tree: a busy minute of that
// disk, a hundred requests a second (6000 direct reads of 4 KiB of the bench program's own file,
// issued from each processor in turn, as a busy system spreads them), is left in the trace's
// buffers, and one
// read hands it over; then a read of a quiet wait, with nothing in the buffers. Mounts tracefs
// for the figure where it is not mounted, and unmounts it after. Prints one JSON object, or
// {"skipped": reason} where the trace cannot be on.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/real_platform.h"

namespace {

constexpr int busy_minute_requests = 6000;
constexpr std::size_t request_bytes = 4096;
constexpr int program_blocks = 32;  // the bench program's first 128 KiB, read again and again
const char tracing[] = "/sys/kernel/tracing";

double clock_ms(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct read_cost {
  double elapsed_ms = 0;
  double cpu_ms = 0;
};

read_cost cost_of(void (*step)(real_platform&, std::int64_t, trace_reading&), real_platform& os,
                  std::int64_t since, trace_reading& reading) {
  const double elapsed = clock_ms(CLOCK_MONOTONIC);
  const double cpu = clock_ms(CLOCK_THREAD_CPUTIME_ID);
  step(os, since, reading);
  return {clock_ms(CLOCK_MONOTONIC) - elapsed, clock_ms(CLOCK_THREAD_CPUTIME_ID) - cpu};
}

void read_once(real_platform& os, std::int64_t since, trace_reading& reading) {
  reading = os.read_trace(since);
}

// Read and closed at once: an open file of the instance keeps it from being removed.
long instance_buffer_kib() {
  std::ifstream total(std::string(tracing) + "/instances/idlewake-" + std::to_string(::getpid()) +
                      "/buffer_total_size_kb");
  long kib = 0;
  total >> kib;
  return kib;
}

// The requests, each processor issuing its share.
bool issue_busy_minute() {
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_DIRECT | O_CLOEXEC);
  void* buffer = std::aligned_alloc(request_bytes, request_bytes);
  if (fd < 0 || buffer == nullptr) return false;
  const long processors = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  bool read_all = true;
  for (int request = 0; request < busy_minute_requests; ++request) {
    if (request % (busy_minute_requests / processors) == 0) {
      cpu_set_t one{};
      CPU_SET(static_cast<int>(request / (busy_minute_requests / processors) % processors), &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    read_all &= ::pread(fd, buffer, request_bytes, request % program_blocks * request_bytes) ==
                static_cast<ssize_t>(request_bytes);
  }
  std::free(buffer);
  ::close(fd);
  return read_all;
}

int skipped(const char* reason) {
  std::printf("{\"skipped\": \"%s\"}\n", reason);
  return 0;
}

}  // namespace

int main() {
  if (::geteuid() != 0) return skipped("the trace needs root");
  if (::chdir(std::filesystem::read_symlink("/proc/self/exe").parent_path().c_str()) != 0) {
    return 1;
  }
  real_platform os;
  os.find_disks();
  if (os.watched_disks().empty()) return skipped("the build tree is on no disk");
  const bool mounted_here = ::mount("nodev", tracing, "tracefs", 0, nullptr) == 0;
  os.start_trace();
  if (os.trace_status() != trace_state::on) {
    if (mounted_here) ::umount2(tracing, 0);
    return skipped("the trace could not be started");
  }
  const long buffer_kib = instance_buffer_kib();
  const std::int64_t since = os.monotonic_nanoseconds();
  const bool issued = issue_busy_minute();
  trace_reading busy, quiet;
  const read_cost busy_cost = cost_of(read_once, os, since, busy);
  const read_cost quiet_cost = cost_of(read_once, os, os.monotonic_nanoseconds(), quiet);
  os.remove_hooks();
  if (mounted_here) ::umount2(tracing, 0);
  if (!issued) return 1;
  std::printf(
      "{\"busy_read_ms\": %.3f, \"busy_read_cpu_ms\": %.3f, \"requests\": %d, \"seen\": %zu, "
      "\"lost\": %s, \"quiet_read_ms\": %.3f, \"quiet_read_cpu_ms\": %.3f, "
      "\"buffer_kib\": %ld}\n",
      busy_cost.elapsed_ms, busy_cost.cpu_ms, busy_minute_requests, busy.disturbances.size(),
      busy.events_lost > 0 ? "true" : "false", quiet_cost.elapsed_ms, quiet_cost.cpu_ms,
      buffer_kib);
  return 0;
}
