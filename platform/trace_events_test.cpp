#include "platform/trace_events.h"

#include <gtest/gtest.h>

namespace {

TEST(request_kind_of, reads_the_operation_after_a_flush_that_goes_before_it) {
  struct row_case {
    const char* rwbs;
    request_kind kind;
  };
  const row_case cases[] = {
      {"R", request_kind::read},
      {"RA", request_kind::read},  // readahead
      {"RSM", request_kind::read},
      {"W", request_kind::write},
      {"WS", request_kind::write},
      {"FWS", request_kind::write},   // a flush before the write
      {"FWFS", request_kind::write},  // and forced unit access after it
      {"WFS", request_kind::write},
      {"FF", request_kind::flush},  // the flush request the kernel sends on its own
      {"F", request_kind::flush},
      {"D", request_kind::discard},
      {"DE", request_kind::discard},       // secure erase
      {"N", request_kind::pass_through},   // a SMART command, a power-mode query
      {"NS", request_kind::pass_through},  // and its flags after it
      {"FN", request_kind::pass_through},
      {"", request_kind::pass_through},
  };
  for (const row_case& c : cases) EXPECT_EQ(request_kind_of(c.rwbs), c.kind) << c.rwbs;
}

trace_record issued(std::int64_t at, std::int32_t pid, std::string_view comm, std::string_view rwbs,
                    std::uint32_t bytes) {
  trace_record record;
  record.event = trace_event::request_issued;
  record.timestamp = at;
  record.pid = pid;
  record.comm = comm;
  record.rwbs = rwbs;
  record.bytes = bytes;
  return record;
}

trace_record writeback(trace_event event, std::int64_t at, std::int32_t pid, std::string_view comm,
                       std::string_view bdi, std::uint64_t ino) {
  trace_record record;
  record.event = event;
  record.timestamp = at;
  record.pid = pid;
  record.comm = comm;
  record.name = bdi;
  record.ino = ino;
  return record;
}

trace_record dirtied(std::int64_t at, std::int32_t pid, const char* comm, const char* bdi,
                     std::uint64_t ino) {
  return writeback(trace_event::inode_dirtied, at, pid, comm, bdi, ino);
}

trace_record flushing(std::int64_t at, std::int32_t pid, const char* comm, const char* bdi,
                      std::uint64_t ino) {
  return writeback(trace_event::inode_writeback_started, at, pid, comm, bdi, ino);
}

// A wait from 100 on, as a run's trace records it: a buffered write by cp dirtied before the
// wait and flushed in it (the flusher dirtying the inode again as it allocates), a journal
// commit, a pass-through command, a direct read, a flusher write for an inode no one dirtied
// since the run began, and one for an inode of another backing device.
TEST(disturbances_of, names_each_request_and_the_process_its_data_was_written_for) {
  const std::vector<trace_record> records = {
      dirtied(10, 300, "cp", "8:0", 12),
      issued(20, 300, "cp", "RM", 4096),  // before the wait: only read
      dirtied(30, 301, "vim", "8:16", 12),
      flushing(110, 77, "kworker/u8:2", "8:0", 12),
      dirtied(111, 77, "kworker/u8:2", "8:0", 12),
      issued(112, 77, "kworker/u8:2", "W", 12288),
      issued(120, 55, "jbd2/sda1-8", "WSM", 8192),
      issued(121, 9, "kworker/1:1H", "FF", 0),
      issued(130, 640, "smartd", "N", 512),
      issued(140, 700, "directreader", "RS", 4096),
      flushing(150, 77, "kworker/u8:2", "8:0", 99),
      issued(151, 77, "kworker/u8:2", "W", 4096),
      flushing(160, 78, "kworker/u8:3", "8:16", 12),
      issued(161, 78, "kworker/u8:3", "FWS", 4096),
  };
  trace_history history;
  const std::vector<disturbance> expected = {
      {112,
       std::nullopt,
       {"kworker/u8:2", 77},
       request_kind::write,
       12288,
       traced_process{"cp", 300}},
      {120, std::nullopt, {"jbd2/sda1-8", 55}, request_kind::write, 8192, std::nullopt},
      {121, std::nullopt, {"kworker/1:1H", 9}, request_kind::flush, 0, std::nullopt},
      {130, std::nullopt, {"smartd", 640}, request_kind::pass_through, 512, std::nullopt},
      {140, std::nullopt, {"directreader", 700}, request_kind::read, 4096, std::nullopt},
      {151, std::nullopt, {"kworker/u8:2", 77}, request_kind::write, 4096, std::nullopt},
      {161,
       std::nullopt,
       {"kworker/u8:3", 78},
       request_kind::write,
       4096,
       traced_process{"vim", 301}},
  };
  EXPECT_EQ(disturbances_of(records, history, 100), expected);
}

// What a reading learnt stays for the next: the dirtying seen in the first names the flush in
// the second; a read of the flusher that follows names no one.
TEST(disturbances_of, keeps_who_dirtied_what_from_one_reading_to_the_next) {
  trace_history history;
  const std::vector<trace_record> first = {dirtied(10, 300, "cp", "8:0", 12)};
  EXPECT_TRUE(disturbances_of(first, history, 0).empty());
  const std::vector<trace_record> second = {
      flushing(200, 77, "kworker/u8:2", "8:0", 12),
      issued(201, 77, "kworker/u8:2", "W", 4096),
      issued(202, 77, "kworker/u8:2", "R", 4096),
  };
  const std::vector<disturbance> found = disturbances_of(second, history, 150);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].written_for, (traced_process{"cp", 300}));
  EXPECT_EQ(found[1].written_for, std::nullopt);
}

}  // namespace
