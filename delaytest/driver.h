// The whole run of either program: banner, the two entries, the test file, then one wait and
// one timed pass per step of delay, or per probe of the threshold search. One source serves both
// programs; which pass is timed is chosen when the program is built.
#pragma once

#include <cstdint>
#include <optional>

enum class delay_variant { read, write };

// Location numbers of the failure points, in the order the run meets them. The points before
// the timed pass have the same numbers in both programs.
namespace failure_point {
inline constexpr std::int32_t record_count_check = 210;  // L1
inline constexpr std::int32_t create_open = 230;         // L2
inline constexpr std::int32_t create_text = 250;         // L3
inline constexpr std::int32_t create_record_end = 260;   // L4
inline constexpr std::int32_t create_close = 280;        // L5
inline constexpr std::int32_t max_delay_check = 310;     // L6
inline constexpr std::int32_t wait_start = 380;          // L7
inline constexpr std::int32_t pass_open = 410;           // L8
inline constexpr std::int32_t pass_item = 430;           // L9: the read, or the quoted text
inline constexpr std::int32_t pass_record_end = 440;     // L10: the write variant only
inline constexpr std::int32_t pass_close = 460;          // L11
inline constexpr std::int32_t final_close = 520;         // L12
}  // namespace failure_point

// The notice on the first banner row: 59 characters.
inline constexpr char notice_line[] = "idlewake -- how long a hard disk takes to answer after idle";
static_assert(sizeof notice_line - 1 == 59);

// The test file, in the directory the run takes place in.
inline constexpr char test_file_name[] = "hddtest.txt";

// The delays are step_seconds, 2 × step_seconds, ... up to the maximum delay entered in
// minutes. A step of whole minutes labels each delay in minutes, any other step in seconds.
inline constexpr std::int16_t default_step_seconds = 60;
inline constexpr std::int16_t longest_step_seconds = 3600;

// What the command line settles before the run. An entry given here is not asked for: the
// screen and the log show its prompt with it as if it had been typed.
struct run_settings {
  std::int16_t step_seconds = default_step_seconds;
  std::optional<std::int16_t> record_count;
  std::optional<std::int16_t> max_delay;
  bool json_lines = false;  // the run's records as JSON Lines on standard output
  // The threshold searched for by probes of chosen delays in place of the sweep of every one.
  bool find_threshold = false;
};

template <delay_variant variant>
[[noreturn]] void run_delay_test(const run_settings& settings);
