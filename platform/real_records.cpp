// The run's records: on standard output in place of the screen (--json), or in a file of their
// own while standard output shows the screen or the log. The file is written a whole line at a
// time, as standard output is, and a write that fails ends the run; the screen is still drawn
// and given back, and the failure is named once it is.
#include "platform/real_records.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/real_line_output.h"
#include "platform/real_parts.h"
#include "platform/real_platform.h"

namespace {

bool has_records_file(const records_file& records) { return records.output.descriptor >= 0; }

}  // namespace

records_opening real_platform::write_records_to(const std::string& path,
                                                const std::string& shown_name,
                                                const test_file_place& test_file) {
  records_opening opening = open_records_file(path, test_file);
  if (!opening.accepted()) return opening;
  records_file& records = parts->records;
  records.output = {static_cast<int>(opening.reply.value), std::nullopt, false, -1};
  records.shown_name = shown_name;
  return opening;
}

void real_platform::write_records(std::string_view text) {
  records_file& records = parts->records;
  if (!has_records_file(records)) {
    write_all(parts->output, text);
    return;
  }
  if (records.error_number != 0) return;
  records.error_number = write_whole_lines(records.output, text);
  if (records.error_number != 0) tell_output_failed(parts->output.ending);
}

void real_platform::sync_records_file() {
  const records_file& records = parts->records;
  if (has_records_file(records) && records.error_number == 0) {
    (void)::fsync(records.output.descriptor);
  }
}

void report_records_error(const records_file& records) {
  if (records.error_number == 0) return;
  const std::string line = std::string(program_invocation_short_name) + ": write error on " +
                           records.shown_name + ": " + std::strerror(records.error_number) + "\n";
  [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, line.data(), line.size());
}
