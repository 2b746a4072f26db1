// The trace's own costs, as root on a loop disk of the bench's own (nothing else issues to it):
// its start and its removal, ten times over, in CPU time and in time waited, with the CPU time
// spent outside the kernel apart (sampled by the kernel at its ticks, which over ten starts
// tells it to a few tenths of a millisecond); and a busy stretch of one real `dd` reading the
// disk directly (6000 requests of 4 KiB, as a busy minute of a disk has), left in the buffers
// and read in one reading, as a wait's end reads it: the requests kept of those sent, the events
// lost, the reading's CPU and the JSON delay object written of it; then a reading of a quiet
// stretch.
//
//   trace_bench DIRECTORY DEVICE
//
// DIRECTORY is on the loop disk DEVICE. Prints one JSON object, or {"skipped": reason} where the
// trace cannot be on.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "delaytest/json_lines.h"
#include "delaytest/results.h"
#include "platform/real_platform.h"

namespace fs = std::filesystem;

namespace {

constexpr int busy_requests = 6000;
const fs::path instances = "/sys/kernel/tracing/instances";

double clock_ms(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The CPU time and the time waited of one step.
struct cost {
  double cpu_ms = 0;
  double elapsed_ms = 0;
};

template <typename step>
cost cost_of(step&& run) {
  const double elapsed = clock_ms(CLOCK_MONOTONIC);
  const double cpu = clock_ms(CLOCK_THREAD_CPUTIME_ID);
  run();
  return {clock_ms(CLOCK_THREAD_CPUTIME_ID) - cpu, clock_ms(CLOCK_MONOTONIC) - elapsed};
}

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The run's instance, as the kernel shows it: the one named for this process.
fs::path own_instance() {
  const std::string prefix = "idlewake-" + std::to_string(::getpid()) + "-";
  for (const auto& entry : fs::directory_iterator(instances)) {
    if (entry.path().filename().string().starts_with(prefix)) return entry.path();
  }
  return {};
}

double user_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec) / 1e3;
}

// The mean costs of a start and of a removal, and the CPU time of both outside the kernel.
struct start_costs {
  cost start;
  cost removal;
  double user_cpu_ms = 0;
};

start_costs costs_of_starts(real_platform& os) {
  constexpr int starts = 10;
  start_costs costs;
  const double user_before = user_cpu_ms();
  for (int round = 0; round < starts; ++round) {
    const cost start = cost_of([&] { os.start_trace(); });
    const cost removal = cost_of([&] { os.remove_hooks(); });
    costs.start.cpu_ms += start.cpu_ms / starts;
    costs.start.elapsed_ms += start.elapsed_ms / starts;
    costs.removal.cpu_ms += removal.cpu_ms / starts;
    costs.removal.elapsed_ms += removal.elapsed_ms / starts;
  }
  costs.user_cpu_ms = (user_cpu_ms() - user_before) / starts;
  return costs;
}

// One real dd reading the disk directly, to its end.
bool run_dd(const std::string& device) {
  std::vector<std::string> arguments{"dd",           "if=" + device,
                                     "of=/dev/null", "iflag=direct",
                                     "bs=4096",      "count=" + std::to_string(busy_requests),
                                     "status=none"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/bin/dd", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status == 0;
}

std::size_t sent_by(const trace_reading& reading, const std::string& name) {
  std::size_t count = 0;
  for (const disturbance& seen : reading.disturbances) count += seen.sender.name == name ? 1 : 0;
  return count;
}

int skipped(const char* reason) {
  std::printf("{\"skipped\": \"%s\"}\n", reason);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: trace_bench DIRECTORY DEVICE\n");
    return 2;
  }
  if (::geteuid() != 0) return skipped("the trace needs root");
  const fs::path records = fs::current_path() / "records.jsonl";
  if (::chdir(argv[1]) != 0) return 1;
  static real_platform os;
  use_platform(os);
  if (!os.write_records_to(records.string(), records.string(), {}).accepted()) return 1;
  os.find_disks();
  if (os.watched_disks().empty()) return skipped("the loop disk was not found");
  const start_costs starts = costs_of_starts(os);
  os.start_trace();
  if (os.trace_status() != trace_state::on) return skipped("the trace could not be started");
  const std::string buffer_kib = first_line(own_instance() / "buffer_size_kb");

  const std::int64_t since = os.monotonic_nanoseconds();
  const bool issued = run_dd(argv[2]);
  trace_reading busy, quiet;
  const cost busy_read = cost_of([&] { busy = os.read_trace(since); });
  delay_result result;
  result.disturbances = busy.disturbances;
  result.disturbances_lost = busy.events_lost;
  json_lines_sink sink;
  const cost json_write = cost_of([&] { sink.report_delay(result); });
  const cost quiet_read = cost_of([&] { quiet = os.read_trace(os.monotonic_nanoseconds()); });
  os.remove_hooks();
  if (!issued) return 1;
  std::printf(
      "{\"start_cpu_ms\": %.3f, \"start_ms\": %.3f, \"removal_cpu_ms\": %.3f, "
      "\"removal_ms\": %.3f, \"user_cpu_ms\": %.3f, \"requests\": %d, \"kept\": %zu, "
      "\"lost\": %llu, \"busy_read_cpu_ms\": %.3f, \"json_cpu_ms\": %.3f, \"json_bytes\": %lld, "
      "\"quiet_read_cpu_ms\": %.3f, \"buffer_kib\": \"%s\"}\n",
      starts.start.cpu_ms, starts.start.elapsed_ms, starts.removal.cpu_ms,
      starts.removal.elapsed_ms, starts.user_cpu_ms, busy_requests, sent_by(busy, "dd"),
      static_cast<unsigned long long>(busy.events_lost), busy_read.cpu_ms, json_write.cpu_ms,
      static_cast<long long>(fs::file_size(records)), quiet_read.cpu_ms, buffer_kib.c_str());
  return 0;
}
