#include "platform/idle_rules.h"

#include <gtest/gtest.h>

namespace {

disturbance request(std::int64_t issued, std::optional<std::int64_t> done) {
  return {issued, done, {"dd", 40}, request_kind::read, 4096, std::nullopt};
}

}  // namespace

// The trace's own view stands where it is on and lost nothing, and the disks' count is not read
// then; where it is off or lost events, a count above 0 tells a request in flight as well.
TEST(in_flight_at_reading, takes_the_trace_where_it_lost_nothing_else_the_counts_too) {
  struct flight_case {
    const char* what;
    bool trace_on;
    bool traced;
    std::uint64_t lost;
    std::optional<std::uint64_t> counted;
    bool in_flight;
    bool count_read;
  };
  const flight_case cases[] = {
      {"on, nothing lost, none traced", true, false, 0, 1, false, false},
      {"on, nothing lost, one traced", true, true, 0, 0, true, false},
      {"on, events lost, counted", true, false, 2, 1, true, true},
      {"on, events lost, none counted", true, false, 2, 0, false, true},
      {"on, events lost, one traced", true, true, 1, 0, true, true},
      {"on, events lost, counts unreadable", true, false, 1, std::nullopt, false, true},
      {"off, counted", false, false, 0, 3, true, true},
      {"off, none counted", false, false, 0, 0, false, true},
      {"off, counts unreadable", false, false, 0, std::nullopt, false, true},
  };
  for (const flight_case& c : cases) {
    trace_reading reading;
    reading.request_in_flight = c.traced;
    reading.events_lost = c.lost;
    bool count_read = false;
    const bool in_flight = in_flight_at_reading(c.trace_on, reading, [&] {
      count_read = true;
      return c.counted;
    });
    EXPECT_EQ(in_flight, c.in_flight) << c.what;
    EXPECT_EQ(count_read, c.count_read) << c.what;
  }
}

// A reading from a moment hands over every request done at or after it, however long before it
// was issued, and each still in flight; a request done before it is an earlier reading's.
TEST(seen_since, is_done_at_or_after_the_moment_or_still_in_flight) {
  EXPECT_TRUE(seen_since(request(10, 20), 20));
  EXPECT_TRUE(seen_since(request(10, 30), 20));
  EXPECT_FALSE(seen_since(request(10, 19), 20));
  EXPECT_TRUE(seen_since(request(5, std::nullopt), 20));
}

TEST(busy_at_reading, is_a_request_served_since_or_one_in_flight) {
  EXPECT_FALSE(busy_at_reading(0, 0));
  EXPECT_TRUE(busy_at_reading(1, 0));
  EXPECT_TRUE(busy_at_reading(0, 1));
}

// The idle at a traced wait's end runs from the end of the request that ended it, never below 0
// s; none where one is in flight, the trace's view or a listed one with no end; the whole wait
// where none was seen.
TEST(traced_idle_seconds, runs_from_the_end_of_the_request_that_ended_the_idle) {
  struct idle_case {
    const char* what;
    std::vector<disturbance> seen;
    bool in_flight;
    long double idle;
  };
  const std::int64_t end = 60'000'000'000;
  const idle_case cases[] = {
      {"none seen", {}, false, 60},
      {"one done 32.5 s before the end", {request(1, 27'500'000'000)}, false, 32.5L},
      {"the last done counts, not the last issued",
       {request(1, 50'000'000'000), request(2, 40'000'000'000)},
       false,
       10},
      {"done after the end", {request(1, end + 5)}, false, 0},
      {"one listed in flight", {request(1, 2), request(3, std::nullopt)}, false, 0},
      {"in flight as the trace sees it", {request(1, 2)}, true, 0},
      {"in flight, none listed", {}, true, 0},
  };
  for (const idle_case& c : cases) {
    trace_reading reading;
    reading.disturbances = c.seen;
    reading.request_in_flight = c.in_flight;
    EXPECT_EQ(traced_idle_seconds(reading, end, 60), c.idle) << c.what;
  }
}
