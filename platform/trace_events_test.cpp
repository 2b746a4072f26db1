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
      {"RM", request_kind::read},  // metadata
      {"RSM", request_kind::read},
      {"W", request_kind::write},
      {"WS", request_kind::write},
      {"FWS", request_kind::write},   // a flush before the write
      {"FWFS", request_kind::write},  // and forced unit access after it
      {"WFS", request_kind::write},
      {"FF", request_kind::flush},  // the flush request the block layer sends on its own
      {"F", request_kind::flush},
      {"D", request_kind::discard},
      {"DE", request_kind::discard},       // secure erase
      {"N", request_kind::pass_through},   // a SMART command, a power-mode query, write-zeroes
      {"NS", request_kind::pass_through},  // and its flags after it
      {"FN", request_kind::pass_through},
      {"", request_kind::pass_through},
  };
  for (const row_case& c : cases) EXPECT_EQ(request_kind_of(c.rwbs), c.kind) << c.rwbs;
}

constexpr std::uint32_t disk = 7u << 20 | 1;
constexpr std::uint32_t other_disk = 8u << 20;

trace_record block(trace_event event, std::int64_t at, std::int32_t pid, std::string_view comm,
                   std::string_view rwbs, std::uint64_t sector, std::uint32_t nr_sector,
                   std::uint32_t dev = disk) {
  trace_record record;
  record.event = event;
  record.timestamp = at;
  record.pid = pid;
  record.comm = comm;
  record.rwbs = rwbs;
  record.dev = dev;
  record.sector = sector;
  record.nr_sector = nr_sector;
  return record;
}

trace_record bio(std::int64_t at, std::int32_t pid, std::string_view comm, std::string_view rwbs,
                 std::uint64_t sector, std::uint32_t nr_sector, std::uint32_t dev = disk) {
  return block(trace_event::bio_queued, at, pid, comm, rwbs, sector, nr_sector, dev);
}

trace_record issued(std::int64_t at, std::int32_t pid, std::string_view comm, std::string_view rwbs,
                    std::uint64_t sector, std::uint32_t nr_sector, std::uint32_t dev = disk) {
  trace_record record =
      block(trace_event::request_issued, at, pid, comm, rwbs, sector, nr_sector, dev);
  record.bytes = nr_sector * 512;
  return record;
}

// Completions run wherever the disk's interrupt lands.
trace_record done(std::int64_t at, std::string_view rwbs, std::uint64_t sector,
                  std::uint32_t nr_sector, std::uint32_t dev = disk) {
  return block(trace_event::request_completed, at, 84, "ksoftirqd/13", rwbs, sector, nr_sector,
               dev);
}

// The sector a flush completes at, as this kernel gives it: none.
constexpr std::uint64_t no_sector = ~std::uint64_t{0};

trace_record writeback(trace_event event, std::int64_t at, std::int32_t pid, std::string_view bdi,
                       std::uint64_t ino) {
  trace_record record;
  record.event = event;
  record.timestamp = at;
  record.pid = pid;
  record.name = bdi;
  record.ino = ino;
  return record;
}

trace_record dirtied(std::int64_t at, std::int32_t pid, const char* bdi, std::uint64_t ino) {
  return writeback(trace_event::inode_dirtied, at, pid, bdi, ino);
}

trace_record flushing(std::int64_t at, std::int32_t pid, const char* bdi, std::uint64_t ino) {
  return writeback(trace_event::inode_writeback_started, at, pid, bdi, ino);
}

disturbance in_flight(std::int64_t at, traced_process sender, request_kind kind,
                      std::uint32_t bytes,
                      std::optional<traced_process> written_for = std::nullopt) {
  return {at, std::nullopt, std::move(sender), kind, bytes, std::move(written_for)};
}

const traced_process unknown{};
constexpr std::int32_t run_pid = 500;
const std::vector<std::int32_t> run{run_pid, 501};

trace_reading read(const std::vector<trace_record>& records, trace_history& history,
                   std::int64_t since = 0, std::int64_t now = 1000) {
  return reading_of(records, history, since, now, run);
}

// Who each request is counted against: the process that queued its bio, wherever the request
// was dispatched, and what kind it is. The requests stay in flight: no completion is given.
TEST(reading_of, names_the_sender_of_each_request_by_its_bio) {
  struct row_case {
    const char* what;
    std::vector<trace_record> records;
    std::vector<disturbance> expected;
  };
  const traced_process dd{"dd", 300}, cat{"cat", 301}, less{"less", 302};
  const traced_process jbd2{"jbd2/loop1p1-8", 55}, fsyncer{"fsyncer", 303};
  const row_case cases[] = {
      {"sent in the sender's own context",
       {bio(10, 300, "dd", "WS", 63488, 8), issued(11, 300, "dd", "WS", 63488, 8)},
       {in_flight(11, dd, request_kind::write, 4096)}},
      {"dispatched later by the block layer's worker",
       {bio(10, 301, "cat", "RA", 2536, 4), issued(12, 322, "kworker/8:1H", "RA", 2536, 4)},
       {in_flight(12, cat, request_kind::read, 2048)}},
      {"a merge of two bios, and a third of another sender beside it; the merged bio is gone",
       {bio(10, 301, "cat", "RAM", 2536, 2), bio(11, 301, "cat", "RAM", 2538, 2),
        bio(12, 302, "less", "RAM", 2532, 2), issued(13, 322, "kworker/8:1H", "RAM", 2536, 4),
        issued(14, 322, "kworker/8:1H", "RAM", 2532, 2),
        issued(15, 322, "kworker/8:1H", "RAM", 2538, 2)},
       {in_flight(13, cat, request_kind::read, 2048), in_flight(14, less, request_kind::read, 1024),
        in_flight(15, unknown, request_kind::read, 1024)}},
      {"a merge of two senders' bios, the later one in front: counted for each",
       {bio(10, 301, "cat", "R", 208, 8), bio(11, 302, "less", "R", 200, 8),
        issued(12, 322, "kworker/0:0H", "R", 200, 16)},
       {in_flight(12, less, request_kind::read, 4096),
        in_flight(12, cat, request_kind::read, 4096)}},
      {"a bio split into two requests, and nothing left of it after",
       {bio(10, 300, "dd", "W", 1000, 256), issued(11, 300, "dd", "W", 1000, 128),
        issued(12, 322, "kworker/8:1H", "W", 1128, 128),
        issued(13, 322, "kworker/8:1H", "W", 1000, 8)},
       {in_flight(11, dd, request_kind::write, 65536),
        in_flight(12, dd, request_kind::write, 65536),
        in_flight(13, unknown, request_kind::write, 4096)}},
      {"a bio of another operation at the same place is not the request's",
       {bio(10, 300, "dd", "R", 64, 8), issued(11, 322, "kworker/8:1H", "W", 64, 8)},
       {in_flight(11, unknown, request_kind::write, 4096)}},
      {"a bio of another disk is not the request's",
       {bio(10, 300, "dd", "R", 64, 8, other_disk), issued(11, 322, "kworker/8:1H", "R", 64, 8)},
       {in_flight(11, unknown, request_kind::read, 4096)}},
      {"an fsync's empty flush bio: the flush the block layer sends is the fsync's",
       {bio(10, 303, "fsyncer", "FWS", 0, 0), issued(11, 322, "kworker/8:1H", "FF", 0, 0)},
       {in_flight(11, fsyncer, request_kind::flush, 0)}},
      {"a journal commit: a flush before its block and one after, both the journal's",
       {bio(10, 55, "jbd2/loop1p1-8", "FWFSM", 34836, 2),
        issued(11, 436, "kworker/10:1H", "FF", 0, 0),
        issued(12, 1972, "kworker/12:1H", "WSM", 34836, 2),
        issued(13, 1972, "kworker/12:1H", "FF", 0, 0)},
       {in_flight(11, jbd2, request_kind::flush, 0), in_flight(12, jbd2, request_kind::write, 1024),
        in_flight(13, jbd2, request_kind::flush, 0)}},
      {"a flush no bio asked for that the trace saw",
       {issued(11, 436, "kworker/10:1H", "FF", 0, 0), issued(12, 303, "fsyncer", "FF", 0, 0)},
       {in_flight(11, unknown, request_kind::flush, 0),
        in_flight(12, fsyncer, request_kind::flush, 0)}},
      {"a pass-through command, issued by its sender or dispatched",
       {issued(10, 640, "smartctl", "N", 0, 0), issued(11, 322, "kworker/8:1H", "N", 0, 0)},
       {in_flight(10, {"smartctl", 640}, request_kind::pass_through, 0),
        in_flight(11, unknown, request_kind::pass_through, 0)}},
      {"write-zeroes has a bio and a place: not a pass-through command",
       {bio(10, 304, "fallocate", "N", 4096, 64), issued(11, 322, "kworker/8:1H", "N", 4096, 64),
        issued(12, 305, "blkzone", "N", 8192, 0)},
       {in_flight(11, {"fallocate", 304}, request_kind::other_command, 32768),
        in_flight(12, {"blkzone", 305}, request_kind::other_command, 0)}},
      {"a zone command at the disk's start has a bio of no length",
       {bio(10, 305, "blkzone", "N", 0, 0), issued(11, 322, "kworker/8:1H", "N", 0, 0)},
       {in_flight(11, {"blkzone", 305}, request_kind::other_command, 0)}},
      {"a discard and a secure erase",
       {bio(10, 306, "fstrim", "D", 4096, 2048), issued(11, 306, "fstrim", "D", 4096, 2048),
        bio(12, 306, "fstrim", "DE", 8192, 8), issued(13, 322, "kworker/8:1H", "DE", 8192, 8)},
       {in_flight(11, {"fstrim", 306}, request_kind::discard, 1048576),
        in_flight(13, {"fstrim", 306}, request_kind::discard, 4096)}},
  };
  for (const row_case& c : cases) {
    trace_history history;
    const trace_reading reading = read(c.records, history);
    EXPECT_EQ(reading.disturbances, c.expected) << c.what;
    EXPECT_TRUE(reading.request_in_flight) << c.what;
  }
}

// A wait from 100 to 300 read twice: each request is listed when it is done at or after the
// moment asked from, or while it is in flight at the reading, with when the disk was done.
TEST(reading_of, lists_requests_done_since_the_moment_and_carries_those_in_flight) {
  trace_history history;
  const traced_process dd{"dd", 300}, fsyncer{"fsyncer", 303};
  const std::vector<trace_record> first = {
      bio(90, 300, "dd", "R", 8, 8),
      issued(90, 300, "dd", "R", 8, 8),
      done(95, "R", 8, 8),  // before the wait: not listed
      bio(96, 300, "dd", "R", 16, 8),
      issued(96, 300, "dd", "R", 16, 8),
      done(120, "R", 16, 8),  // issued before, done during: the wait's
      bio(130, 300, "dd", "R", 24, 8),
      issued(130, 300, "dd", "R", 24, 8),
      bio(140, 303, "fsyncer", "FWS", 0, 0),
      issued(141, 322, "kworker/8:1H", "FF", 0, 0),
      done(150, "FF", no_sector, 0),
      done(150, "WS", 0, 0),  // the flush, then its empty write
      bio(160, 300, "dd", "W", 64, 16),
      issued(160, 300, "dd", "W", 64, 16),
      issued(165, 322, "kworker/8:1H", "W", 64, 16),  // given back by the driver, issued again
      done(170, "W", 64, 8),                          // half of it
      done(180, "W", 72, 8),
  };
  const trace_reading at_first = read(first, history, 100, 200);
  std::vector<disturbance> expected = {
      {96, 120, dd, request_kind::read, 4096, std::nullopt},
      in_flight(130, dd, request_kind::read, 4096),
      {141, 150, fsyncer, request_kind::flush, 0, std::nullopt},
      {160, 180, dd, request_kind::write, 8192, std::nullopt},
  };
  EXPECT_EQ(at_first.disturbances, expected);
  EXPECT_TRUE(at_first.request_in_flight);

  const trace_reading at_second = read({done(210, "R", 24, 8)}, history, 100, 300);
  EXPECT_EQ(at_second.disturbances,
            (std::vector<disturbance>{{130, 210, dd, request_kind::read, 4096, std::nullopt}}));
  EXPECT_FALSE(at_second.request_in_flight);
  EXPECT_EQ(read({}, history, 300, 400), trace_reading{});
}

// A flush in flight at the reading is seen as one; a completion that matches nothing in flight
// (its issue was before the trace) changes nothing.
TEST(reading_of, a_flush_in_flight_at_the_reading_is_in_flight) {
  trace_history history;
  const trace_reading reading =
      read({bio(10, 303, "fsyncer", "FWS", 0, 0), issued(11, 322, "kworker/8:1H", "FF", 0, 0),
            done(12, "R", 4096, 8), done(13, "W", 0, 0)},
           history);
  EXPECT_EQ(reading.disturbances,
            (std::vector<disturbance>{in_flight(11, {"fsyncer", 303}, request_kind::flush, 0)}));
  EXPECT_TRUE(reading.request_in_flight);
}

// The run's own requests (its process or one of its threads) are counted once done since the
// moment, flushes it asked for included, and never listed; another's are.
TEST(reading_of, counts_the_runs_own_requests_and_lists_none) {
  trace_history history;
  const std::vector<trace_record> records = {
      bio(90, run_pid, "readdelay", "R", 8, 8),
      issued(90, run_pid, "readdelay", "R", 8, 8),
      done(95, "R", 8, 8),  // done before the moment: not counted
      bio(110, run_pid, "readdelay", "R", 16, 8),
      issued(111, 322, "kworker/1:1H", "R", 16, 8),
      done(112, "R", 16, 8),
      bio(113, 501, "readdelay", "FWS", 0, 0),
      issued(114, 322, "kworker/1:1H", "FF", 0, 0),
      done(115, "FF", no_sector, 0),
      bio(116, 300, "dd", "R", 32, 8),
      issued(116, 300, "dd", "R", 32, 8),
      done(117, "R", 32, 8),
      bio(118, run_pid, "readdelay", "R", 48, 8),
      issued(118, run_pid, "readdelay", "R", 48, 8),
  };
  const trace_reading reading = read(records, history, 100);
  EXPECT_EQ(reading.own_requests, 2u);
  EXPECT_EQ(reading.disturbances,
            (std::vector<disturbance>{{116, 117, {"dd", 300}, request_kind::read, 4096, {}}}));
  EXPECT_TRUE(reading.request_in_flight);  // its own read, still in flight
  EXPECT_EQ(read({done(130, "R", 48, 8)}, history, 120).own_requests, 1u);
}

// A wait from 100 on: data two processes wrote, flushed in one batch that the block layer sends
// only after the flusher has started on both inodes, and again merged into one request. Each
// write is for its own inode's dirtier;
// the flusher dirtying the inode it writes back names nobody; a user process that wrote an
// inode back in its own context (an fsync) is still named for what it dirties later, and its
// own writes are for nobody.
TEST(reading_of, splits_a_flushers_batch_by_inode) {
  const std::vector<trace_record> records = {
      dirtied(10, 401, "7:1", 12),   // alpha
      dirtied(11, 402, "7:1", 13),   // beta
      flushing(20, 403, "7:1", 14),  // gamma's fsync writes its inode back itself
      dirtied(21, 403, "7:1", 15),
      bio(22, 403, "gamma", "W", 900, 8),
      issued(23, 403, "gamma", "W", 900, 8),
      flushing(110, 77, "7:1", 12),
      dirtied(111, 77, "7:1", 12),  // allocating its blocks
      bio(112, 77, "kworker/u8:2", "W", 100, 8),
      flushing(113, 77, "7:1", 13),
      bio(114, 77, "kworker/u8:2", "W", 200, 8),
      flushing(115, 77, "7:1", 15),
      bio(116, 77, "kworker/u8:2", "W", 300, 8),
      issued(120, 322, "kworker/3:1H", "W", 100, 8),
      issued(121, 322, "kworker/3:1H", "W", 200, 8),
      issued(122, 322, "kworker/3:1H", "W", 300, 8),
      flushing(123, 77, "7:1", 12),  // alpha's and beta's next writes, merged into one request
      bio(124, 77, "kworker/u8:2", "W", 500, 16),
      flushing(125, 77, "7:1", 13),
      bio(126, 77, "kworker/u8:2", "W", 516, 8),
      issued(127, 322, "kworker/3:1H", "W", 500, 24),
      flushing(130, 77, "8:16", 12),  // another file system's inode 12: nobody dirtied it
      bio(131, 77, "kworker/u8:2", "W", 400, 8),
      issued(132, 77, "kworker/u8:2", "W", 400, 8),
  };
  trace_history history;
  const traced_process flusher{"kworker/u8:2", 77};
  const std::vector<disturbance> expected = {
      in_flight(23, {"gamma", 403}, request_kind::write, 4096),
      in_flight(120, flusher, request_kind::write, 4096, traced_process{"", 401}),
      in_flight(121, flusher, request_kind::write, 4096, traced_process{"", 402}),
      in_flight(122, flusher, request_kind::write, 4096, traced_process{"", 403}),
      in_flight(127, flusher, request_kind::write, 8192, traced_process{"", 401}),
      in_flight(127, flusher, request_kind::write, 4096, traced_process{"", 402}),
      in_flight(132, flusher, request_kind::write, 4096),
  };
  EXPECT_EQ(read(records, history, 100).disturbances, expected);
}

// An inode a flusher dirtied itself while it wrote another back is its own when it writes that
// one back later: the write is for nobody, never for the flusher.
TEST(reading_of, a_flushers_own_dirtying_names_nobody) {
  const std::vector<trace_record> records = {
      flushing(110, 77, "7:1", 12),
      dirtied(111, 77, "7:1", 20),
      flushing(112, 77, "7:1", 20),
      bio(113, 77, "kworker/u8:2", "W", 100, 8),
      issued(114, 322, "kworker/3:1H", "W", 100, 8),
  };
  trace_history history;
  EXPECT_EQ(
      read(records, history, 100).disturbances,
      std::vector<disturbance>{in_flight(114, {"kworker/u8:2", 77}, request_kind::write, 4096)});
}

// What a reading learnt stays for the next: the dirtying seen in the first names the flush in
// the second, and a bio queued at the first is its request's at the second.
TEST(reading_of, keeps_who_dirtied_what_and_the_bios_queued_from_one_reading_to_the_next) {
  trace_history history;
  EXPECT_EQ(read({dirtied(10, 401, "btrfs-3", 12), bio(20, 300, "dd", "R", 8, 8)}, history, 0),
            trace_reading{});
  const std::vector<disturbance> found =
      read({flushing(200, 77, "btrfs-3", 12), bio(201, 77, "kworker/u8:2", "W", 64, 8),
            issued(202, 322, "kworker/0:1H", "W", 64, 8),
            issued(203, 322, "kworker/0:1H", "R", 8, 8)},
           history, 150)
          .disturbances;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].written_for, (traced_process{"", 401}));
  EXPECT_EQ(found[1].sender, (traced_process{"dd", 300}));
}

// Bios whose request never came and requests whose completion never came (their events lost)
// are forgotten after two minutes, and beyond the bound the oldest first.
TEST(reading_of, forgets_what_it_never_saw_the_end_of) {
  constexpr std::int64_t minute = 60'000'000'000;
  trace_history history;
  EXPECT_TRUE(
      read({bio(0, 300, "dd", "R", 8, 8), issued(1, 300, "dd", "R", 64, 8)}, history, 0, minute)
          .request_in_flight);
  const trace_reading later = read({}, history, minute, 3 * minute);
  EXPECT_FALSE(later.request_in_flight);
  EXPECT_TRUE(later.disturbances.empty());
  EXPECT_TRUE(history.queued.empty());

  std::vector<trace_record> many;
  for (std::uint64_t i = 0; i < trace_history::most_kept + 10; ++i) {
    many.push_back(bio(10, 300, "dd", "R", 8 * i, 8));
  }
  many.push_back(issued(11, 322, "kworker/0:1H", "R", 0, 8));
  many.push_back(issued(12, 322, "kworker/0:1H", "R", 8, 8));
  EXPECT_EQ(read(many, history, 0, minute).disturbances.size(), 2u);
  EXPECT_EQ(history.queued.size(), trace_history::most_kept);
  // The oldest eight left went first.
  const trace_reading bounded = read(
      {issued(13, 322, "kworker/0:1H", "R", 72, 8), issued(14, 322, "kworker/0:1H", "R", 80, 8)},
      history, 13, minute);
  ASSERT_EQ(bounded.disturbances.size(), 4u);
  EXPECT_EQ(bounded.disturbances[2].sender, unknown);
  EXPECT_EQ(bounded.disturbances[3].sender, (traced_process{"dd", 300}));
}

TEST(saved_command_names, reads_each_entry_and_skips_what_a_name_with_a_line_end_cut) {
  struct row_case {
    const char* what;
    std::string_view table;
    std::map<std::int32_t, std::string> expected;
  };
  const row_case cases[] = {
      {"plain entries",
       "1 systemd\n77 kworker/u8:2\n300 dd\n",
       {{1, "systemd"}, {77, "kworker/u8:2"}, {300, "dd"}}},
      {"a name with blanks, and no line end at the last", "5 a b\n6 c", {{5, "a b"}, {6, "c"}}},
      {"a name with a newline and a CR: its two lines go, the others stay",
       "1 systemd\n2 a\nb\rc\n3 dd\n",
       {{1, "systemd"}, {3, "dd"}}},
      {"a name that ends in a newline leaves a blank line", "2 ab\n\n3 dd\n", {{3, "dd"}}},
      {"a name with a CR alone is its own", "2 a\rb\n", {{2, "a\rb"}}},
      {"lines that are no entries",
       "x 1\n-4 neg\n0 zero\n 9 lead\n99999999999 big\n3 dd\n",
       {{3, "dd"}}},
      {"a pid named twice is not known", "7 one\n7 two\n8 ok\n", {{8, "ok"}}},
      {"the placeholder is no name", "7 <...>\n8 ok\n", {{8, "ok"}}},
      {"an empty name is empty", "9 \n", {{9, ""}}},
  };
  for (const row_case& c : cases) EXPECT_EQ(saved_command_names(c.table), c.expected) << c.what;
}

}  // namespace
