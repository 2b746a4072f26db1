#include "delaytest/wait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "testing/program_fixture.h"

namespace {

struct wait_test : program_fixture {
  // Watches the disks' counters from here on: every wait then reads them once a second.
  void watch_counters() {
    os.count_disk_requests(0);
    find_test_disks();
  }
  // Runs a whole wait as the driver does. Returns the ticks it slept.
  std::uint64_t wait_to_end(long double seconds) {
    const std::uint64_t slept_before = os.ticks_slept;
    result = {};
    ::wait_to_end(start_wait(length_of_wait(seconds)), result);
    return os.ticks_slept - slept_before;
  }
  delay_result result;
};

TEST_F(wait_test, a_wait_lasts_its_delay_in_ticks_rounded_to_nearest_even) {
  struct countdown {
    float seconds;
    std::uint64_t ticks;
  };
  // The last four: three ties (447442.5, 1044032.5 and 149147.5 ticks) and 0.546 of a tick.
  const countdown countdowns[] = {
      {60, 1092},       {120, 2185},    {180, 3277},      {240, 4370},
      {300, 5462},      {3600, 65543},  {86400, 1573040}, {24576, 447442},
      {57344, 1044032}, {8192, 149148}, {0.03f, 1},
  };
  for (const countdown& c : countdowns) {
    EXPECT_EQ(length_of_wait(c.seconds).ticks, c.ticks) << c.seconds << " s";
    EXPECT_EQ(wait_to_end(c.seconds), c.ticks) << c.seconds << " s";
  }
}

// Unwatched, a wait is one sleep; watching the counters, it wakes on the first boundary of each
// second of the wait and ends on the wait's own last tick: for 20 s, 364 ticks (19.99 s), its
// last second cut short. A wait of no ticks does not sleep at all.
TEST_F(wait_test, a_watched_wait_sleeps_a_second_at_a_time_and_ends_on_its_tick) {
  struct wait_case {
    long double seconds;
    std::uint32_t ticks;
    std::size_t counted_sleeps;
  };
  const wait_case cases[] = {{20, 364, 20}, {60, 1092, 60}, {1, 18, 1}, {0.027L, 0, 0}, {0, 0, 0}};
  for (const bool watched : {false, true}) {
    if (watched) watch_counters();
    for (const wait_case& c : cases) {
      os.sleep_ends.clear();
      const std::uint64_t slept_before = os.ticks_slept;
      const std::uint32_t start_tick = os.tick_count();
      EXPECT_EQ(wait_to_end(c.seconds), c.ticks) << c.seconds;
      const std::size_t sleeps = watched ? c.counted_sleeps : (c.ticks > 0 ? 1 : 0);
      ASSERT_EQ(os.sleep_ends.size(), sleeps) << c.seconds << watched;
      for (std::size_t i = 0; i + 1 < sleeps; ++i) {
        EXPECT_EQ(os.sleep_ends[i] - slept_before, std::ceil((i + 1) * ticks_per_second))
            << c.seconds;
      }
      EXPECT_EQ(result.wait_start_tick, start_tick);
      EXPECT_EQ(result.requests_during_wait.has_value(), watched);
    }
  }
}

// A day's wait holds as many ticks as the counter's day: counted up, not read off the counter.
TEST_F(wait_test, a_watched_wait_of_a_day_lasts_the_whole_day) {
  watch_counters();
  os.start_tick = 1000;
  EXPECT_EQ(wait_to_end(86400), ticks_per_day);
  EXPECT_EQ(result.idle_seconds_before_pass, 86400);  // 86399.998 s
}

TEST_F(wait_test, a_wait_across_midnight_lasts_as_long_as_any_other) {
  for (const std::uint32_t start : {0u, 1000000u, ticks_per_day - 500, ticks_per_day - 1}) {
    os.start_tick = start;
    os.ticks_slept = 0;
    EXPECT_EQ(wait_to_end(60), 1092u) << start;
    EXPECT_EQ(os.tick_count(), (start + 1092) % ticks_per_day) << start;
  }
}

// The counter moved on by more than the sleep's own ticks: a wake-up that came late, a stop of
// the program (Ctrl+Z) that lasted a while. The wait still ends at its last boundary, counted
// from its start, or at once on continuing when the stop outlasted it.
TEST_F(wait_test, a_wait_ends_at_its_last_boundary_whatever_delays_its_wake_ups) {
  struct delay_case {
    const char* what;
    std::uint32_t start;
    std::uint64_t at_tick;  // of the sleep
    std::uint32_t ticks;    // the counter moves on by
    std::uint64_t end;      // ticks after the start
  };
  const delay_case cases[] = {
      {"a late wake-up", 1000, 1, 3, 1092},
      {"a stop in between", 1000, 100, 500, 1092},
      {"a stop across midnight", ticks_per_day - 50, 30, 400, 1092},
      {"a stop past the end", 1000, 1000, 5000, 6000},
  };
  for (const delay_case& c : cases) {
    for (const bool watched : {false, true}) {
      memory_platform fresh;
      fresh.start_tick = c.start;
      if (watched) fresh.count_disk_requests(0);
      fresh.on_tick = [&fresh, &c](std::uint64_t slept) {
        if (slept == c.at_tick) fresh.start_tick += c.ticks;
      };
      use_platform(fresh);
      find_test_disks();
      delay_result seen;
      ::wait_to_end(start_wait(length_of_wait(60)), seen);
      EXPECT_EQ(fresh.tick_count(), (c.start + c.end) % ticks_per_day) << c.what << watched;
      use_platform(os);
    }
  }
}

TEST_F(wait_test, keys_and_the_break_key_neither_end_nor_shorten_a_wait) {
  os.on_tick = [this](std::uint64_t slept) {
    if (slept == 100) os.press({'a', 0x1e});
    if (slept == 200) pending_break.store(true);
  };
  EXPECT_EQ(wait_to_end(60), 1092u);
  EXPECT_TRUE(os.key_waiting());
  EXPECT_EQ(os.next_key(), (key_event{'a', 0x1e}));
  EXPECT_TRUE(pending_break.load());  // left for the next text written
  pending_break.store(false);
}

TEST_F(wait_test, a_wait_out_of_range_stops_with_error_5) {
  const long double bad_waits[] = {86460,
                                   86400.0078125L,
                                   -1,
                                   -1e-30L,
                                   std::numeric_limits<long double>::quiet_NaN(),
                                   std::numeric_limits<long double>::infinity()};
  for (const long double seconds : bad_waits) {
    start_program();
    current_location = 7;
    const program_exit end = run_to_end([seconds] { length_of_wait(seconds); });
    EXPECT_EQ(end.status, exit_failure) << seconds;
    EXPECT_EQ(os.shown_row_text(2).substr(0, 21), "Error 5 at pgm-ctr: 7") << seconds;
  }
}

// The pass is counted from the wait's last reading, and not at all where the counters could not
// be read when the wait began. A read pass's own requests are its reads: a write, a flush or a
// discard the disks served during it was another user's, and marks the line.
TEST_F(wait_test, the_pass_is_counted_from_the_last_reading_of_a_watched_wait) {
  struct pass_case {
    const char* what;
    bool watched;
    delay_variant pass;
    disk_counters moved;  // during the pass
    std::optional<std::uint64_t> counted;
    std::optional<std::uint64_t> foreign;
  };
  const pass_case cases[] = {
      {"a write pass", true, delay_variant::write, {0, 3, 0, 1, 0}, 3, std::nullopt},
      {"a write pass with its metadata read",
       true,
       delay_variant::write,
       {1, 3, 0, 0, 0},
       4,
       std::nullopt},
      {"nothing reached the disks", true, delay_variant::write, {}, 0, std::nullopt},
      {"a read pass", true, delay_variant::read, {3, 0, 0, 0, 0}, 3, 0},
      {"another's fsync in a read pass", true, delay_variant::read, {3, 1, 0, 1, 0}, 3, 1},
      {"a flush the kernel sent alone", true, delay_variant::read, {3, 0, 0, 1, 0}, 3, 1},
      {"another's discards", true, delay_variant::read, {2, 0, 4, 0, 0}, 2, 4},
      {"unwatched", false, delay_variant::read, {3, 0, 0, 0, 0}, std::nullopt, std::nullopt},
  };
  for (const pass_case& c : cases) {
    memory_platform fresh;
    if (c.watched) fresh.count_disk_requests(0);
    use_platform(fresh);
    find_test_disks();
    delay_result seen;
    const finished_wait wait = ::wait_to_end(start_wait(length_of_wait(5)), seen);
    if (c.watched) {
      EXPECT_EQ(seen.requests_during_wait, 0u) << c.what;
      fresh.disk_counter->reads += c.moved.reads;
      fresh.disk_counter->writes += c.moved.writes;
      fresh.disk_counter->discards += c.moved.discards;
      fresh.disk_counter->flushes += c.moved.flushes;
    }
    end_pass_check(wait, seen, c.pass);
    EXPECT_EQ(seen.pass_requests, c.counted) << c.what;
    EXPECT_EQ(seen.foreign_pass_requests, c.foreign) << c.what;
    EXPECT_EQ(seen.served_by_disk, c.counted ? std::optional(*c.counted > 0) : std::nullopt)
        << c.what;
    use_platform(os);
  }
}

// With the trace, the pass's own requests are those the trace counted as the run's; during a
// read pass every other user's request is listed, as the note names its sender. Where the
// trace lost events, or saw nothing of a pass the counters saw, the counters count it.
TEST_F(wait_test, with_the_trace_the_pass_counts_its_own_requests_apart_from_others) {
  struct traced_pass_case {
    const char* what;
    delay_variant pass;
    bool other_user;
    bool lost;
    std::uint64_t counted;
    std::optional<std::uint64_t> foreign;
    bool blind = false;  // the trace saw none of the pass's own requests
  };
  const traced_pass_case cases[] = {
      {"a quiet read pass", delay_variant::read, false, false, 2, 0},
      {"another's read in a read pass", delay_variant::read, true, false, 2, 1},
      {"a journal's write in a write pass", delay_variant::write, true, false, 2, std::nullopt},
      {"a loss: the counters count all", delay_variant::read, true, true, 2, 1},
      {"a trace blind to the pass", delay_variant::read, false, false, 2, 0, true},
  };
  for (const traced_pass_case& c : cases) {
    memory_platform fresh;
    fresh.count_disk_requests(0);
    fresh.trace_started_state = trace_state::on;
    use_platform(fresh);
    find_test_disks();
    delay_result seen;
    const finished_wait wait = ::wait_to_end(start_wait(length_of_wait(5)), seen);
    const file_reply opened = fresh.open_file_for("hddtest.txt", file_access::write_or_create);
    fresh.close_handle(opened.value);
    if (c.other_user) {
      fresh.trace_request({"jbd2/sda1-8", 311}, request_kind::write, 4096);
      ++fresh.disk_counter->writes;
    }
    if (c.lost) fresh.trace_losses.push_back(fresh.monotonic_nanoseconds());
    if (c.blind) fresh.own_request_moments.clear();
    end_pass_check(wait, seen, c.pass);
    EXPECT_EQ(seen.pass_requests, c.counted) << c.what;
    EXPECT_EQ(seen.foreign_pass_requests, c.foreign) << c.what;
    EXPECT_EQ(seen.pass_disturbances.size(), c.other_user && !c.lost && c.foreign ? 1u : 0u)
        << c.what;
    use_platform(os);
  }
}

// A request another process sends at a tick of the wait, as the trace sees it issued, and the
// ticks the disk takes to be done with it (none: it is still in flight at the end); a read
// also moves the counters once done, a pass-through command does not.
struct traced_request {
  std::uint64_t tick;
  request_kind kind = request_kind::read;
  std::optional<std::uint64_t> lasting_ticks = 0;
};

// With the trace on, a wait is one sleep; at its end the trace gives every request issued
// during it, and the idle runs from the end of the last one done, exact, to the nearest second
// (a tick is 0.0549 s): a request that woke the disk keeps it busy through its spin-up. A
// request in flight at the end, a flush among them, leaves no idle at all: as the trace saw it,
// or as the disks count it where the trace lost events. The wait's requests are those the trace
// listed, or the counters' where they saw more.
TEST_F(wait_test, a_traced_wait_is_one_sleep_and_its_idle_runs_from_the_last_request) {
  struct trace_case {
    const char* what;
    std::vector<traced_request> requests;
    std::uint64_t in_flight_from_tick;  // counted in flight, an event lost; 0 for never
    bool counted_unseen;                // the counters moved for a request issued before
    bool cut_short;
    std::int32_t idle;
  };
  const trace_case cases[] = {
      {"nothing", {}, 0, false, false, 60},
      {"one read, 592 ticks before the end: 32.52 s", {{500}}, 0, false, true, 33},
      {"the last of two counts", {{100}, {1000}}, 0, false, true, 5},
      {"9 ticks, 0.49 s, round down", {{1083}}, 0, false, true, 0},
      {"10 ticks, 0.55 s, round up", {{1082}}, 0, false, true, 1},
      {"a pass-through command the counters leave out",
       {{500, request_kind::pass_through}},
       0,
       false,
       true,
       33},
      {"a request in flight at the end that the trace lost: the counts tell",
       {{1060}},
       1061,
       false,
       true,
       0},
      {"a request issued before the wait, completed in it", {}, 0, true, true, 60},
      {"a read that woke the disk, done 3 s (55 ticks) later: 537 ticks, 29.49 s",
       {{500, request_kind::read, 55}},
       0,
       false,
       true,
       29},
      {"the last done counts, not the last issued",
       {{500, request_kind::read, 546}, {1000}},
       0,
       false,
       true,
       3},
      {"a flush in flight at the end, as the trace sees it",
       {{1000, request_kind::flush, std::nullopt}},
       0,
       false,
       true,
       0},
  };
  for (const trace_case& c : cases) {
    memory_platform fresh;
    fresh.count_disk_requests(0);
    fresh.trace_started_state = trace_state::on;
    fresh.on_tick = [&fresh, &c](std::uint64_t slept) {
      for (const traced_request& request : c.requests) {
        if (request.tick != slept) continue;
        disturbance& sent = fresh.trace_request({"dd", 40}, request.kind, 4096);
        sent.done_at.reset();
        if (request.lasting_ticks) {
          sent.done_at = sent.issued_at + static_cast<std::int64_t>(static_cast<long double>(
                                              *request.lasting_ticks * seconds_per_tick * 1e9L));
        }
        if (request.kind != request_kind::pass_through) ++fresh.disk_counter->writes;
      }
      if (slept == c.in_flight_from_tick) {
        fresh.requests_in_flight = 1;
        fresh.trace_losses.push_back(fresh.monotonic_nanoseconds());
      }
      if (slept == 1 && c.counted_unseen) ++fresh.disk_counter->writes;
    };
    use_platform(fresh);
    find_test_disks();
    delay_result seen;
    ::wait_to_end(start_wait(length_of_wait(60)), seen);
    EXPECT_EQ(fresh.sleep_ends, std::vector<std::uint64_t>{1092}) << c.what;
    EXPECT_EQ(seen.idle_cut_short, c.cut_short) << c.what;
    EXPECT_EQ(seen.idle_seconds_before_pass, c.idle) << c.what;
    ASSERT_TRUE(seen.disturbances) << c.what;
    ASSERT_EQ(seen.disturbances->size(), c.requests.size()) << c.what;
    EXPECT_EQ(seen.requests_during_wait, c.counted_unseen ? 1u : c.requests.size()) << c.what;
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      const std::int64_t into_wait =
          (*seen.disturbances)[i].issued_at - seen.wait_start_monotonic_nanoseconds;
      EXPECT_NEAR(static_cast<double>(into_wait), c.requests[i].tick * seconds_per_tick * 1e9, 1)
          << c.what;
    }
    use_platform(os);
  }
}

// Without the trace the counters are read each second, and the in-flight counts with them: a
// request still in progress at the wait's last reading leaves no idle at all, though no
// counter moved, and is one of the wait's requests.
TEST_F(wait_test, without_the_trace_a_request_in_flight_at_a_reading_counts_as_use) {
  struct flight_case {
    std::uint64_t from_tick, to_tick;  // in flight over these ticks, completed at the last
    bool cut_short;
    std::int32_t idle;
    std::uint64_t requests;  // of the wait, the one in flight at its end among them
  };
  const flight_case cases[] = {
      {0, 0, false, 60, 0},
      {1085, 1092, true, 0, 1},  // still in flight on the last tick
      {1000, 1092, true, 0, 1},  // seen at several readings, still in flight at the end
      {500, 515, true, 31, 1},   // seen at tick 510, done before 528: from the reading at 528
  };
  for (const flight_case& c : cases) {
    memory_platform fresh;
    fresh.count_disk_requests(0);
    fresh.on_tick = [&fresh, &c](std::uint64_t slept) {
      if (c.from_tick == 0) return;
      if (slept == c.from_tick) fresh.requests_in_flight = 1;
      if (slept == c.to_tick && c.to_tick < 1092) {
        fresh.requests_in_flight = 0;
        ++fresh.disk_counter->writes;
      }
    };
    use_platform(fresh);
    find_test_disks();
    delay_result seen;
    ::wait_to_end(start_wait(length_of_wait(60)), seen);
    EXPECT_EQ(seen.idle_cut_short, c.cut_short) << c.from_tick;
    EXPECT_EQ(seen.idle_seconds_before_pass, c.idle) << c.from_tick;
    EXPECT_EQ(seen.requests_during_wait, c.requests) << c.from_tick;
    EXPECT_FALSE(seen.disturbances);
    EXPECT_EQ(fresh.sleep_ends.size(), 60u);
    use_platform(os);
  }
}

}  // namespace
