/*
 * Runs write_whole_lines on real files under a size limit and compares what is left with what
 * should be kept. Each case fills the file, writes its pieces until one fails, then checks the
 * error and the bytes. One line_output serves a whole case because it carries the start of an
 * unfinished line between writes.
 */
#include "platform/real_line_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/real_signals.h"
#include "testing/real_files_fixture.h"

namespace {

// More than any case writes; the check below also takes it to mean that no write fails.
constexpr rlim_t unlimited = 1 << 20;

// Writes in turn to a file that may grow to `limit` bytes; what the file holds in the end.
struct cut_case {
  const char* what;
  std::string before;  // the file's bytes before the writes, appended to when not empty
  std::vector<std::string> writes;
  rlim_t limit;
  std::string kept;
};

TEST(real_line_output, a_failed_write_cuts_a_regular_file_back_to_its_last_whole_line) {
  const scratch_directory scratch;
  ignore_file_size_signal();
  // With limit 8, "abc\n" and "de" take 6 bytes and "fgh\n" would need 10, so the cut falls at 4,
  // where "de" began.
  const std::vector<cut_case> cases{
      {"every line whole", "", {"abc\n", "de\n"}, unlimited, "abc\nde\n"},
      {"the second line cut", "", {"abc\n", "defgh\n"}, 6, "abc\n"},
      {"the first line cut", "", {"abcdef\n"}, 3, ""},
      {"a line of two writes, cut in its second", "", {"abc\n", "de", "fgh\n"}, 8, "abc\n"},
      {"a write ending inside a line, then cut", "", {"abc\nde", "fgh\n"}, 7, "abc\n"},
      {"appended to earlier lines", "old\n", {"abc\n", "defgh\n"}, 10, "old\nabc\n"},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("out", c.before);
    // Earlier bytes select O_APPEND, so the cases cover both the SEEK_CUR and the SEEK_END start.
    const int flags = O_WRONLY | O_CLOEXEC | (c.before.empty() ? O_TRUNC : O_APPEND);
    line_output output{::open("out", flags), std::nullopt, false, -1};
    int failure = 0;
    {
      const file_size_limit limit(c.limit);
      for (const std::string& bytes : c.writes) {
        if (failure == 0) failure = write_whole_lines(output, bytes);
      }
    }
    ::close(output.descriptor);
    EXPECT_EQ(failure, c.limit == unlimited ? 0 : EFBIG);
    const std::vector<std::uint8_t> kept = file_bytes("out");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), c.kept);
  }
}

}  // namespace
