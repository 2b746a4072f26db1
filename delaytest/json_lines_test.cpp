#include "delaytest/json_lines.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "delaytest/driver.h"
#include "testing/json_objects.h"
#include "testing/program_fixture.h"

namespace {

using json = nlohmann::json;

struct json_lines_test : program_fixture {
  run_settings settings;

  json_lines_test() {
    settings.record_count = 10;
    settings.max_delay = 2;
    settings.json_lines = true;
  }
  program_exit run() {
    return run_to_end([this] { run_delay_test<delay_variant::read>(settings); });
  }
  std::vector<json> objects() const { return json_objects(os.standard_output); }
  std::vector<std::string> types() const {
    std::vector<std::string> names;
    for (const json& object : objects()) names.push_back(object.at("type"));
    return names;
  }
};

TEST_F(json_lines_test, a_whole_run_gives_its_objects_in_order_with_their_values) {
  os.disk_counter = 100;
  os.disks = {{"sda", "WDC WD10EZEX", true}, {"sdb", "", std::nullopt}};
  // The second delay's pass (the file's fourth open, after the creation's and the baseline
  // pass's) takes three ticks and 1 ms; another process uses the disk during the second wait.
  os.on_tick = [this](std::uint64_t ticks) {
    if (ticks == 1092 + 1000) *os.disk_counter += 4;
  };
  int opens = 0;
  os.on_request = [&](const file_request& request) {
    if (request.kind != file_request_kind::open_file_for || ++opens != 4) return;
    os.nanoseconds_into_tick = 1'000'000;
    os.start_tick += 3;
  };
  EXPECT_EQ(run().status, exit_success);
  const std::vector<json> lines = objects();
  ASSERT_EQ(types(),
            (std::vector<std::string>{"run", "baseline", "delay", "delay", "reading", "end"}));

  EXPECT_EQ(lines[0],
            json::parse(R"({"type":"run","program":"readdelay","version":")" IDLEWAKE_VERSION
                        R"(","directory":"/memory/run","file":"hddtest.txt","records":10,
                        "max_delay_minutes":2,"step_seconds":60,
                        "disks":[{"name":"sda","model":"WDC WD10EZEX","rotational":true},
                                 {"name":"sdb","model":"","rotational":null}],
                        "file_system":"memoryfs","data_inline":false,"start_time":"2026-01-01T00:00:00.000Z"})"));
  // Before the first wait, the pass with no wait.
  EXPECT_EQ(lines[1], json::parse(R"({"type":"baseline","time":"0.00","ticks":0,
                        "pass_seconds":0.0,"pass_requests":10,"served_by_disk":true,
                        "pass_start_time":"2026-01-01T00:00:00.000Z"})"));
  EXPECT_EQ(lines[2], json::parse(R"({"type":"delay","delay_seconds":60,"label":"1 Minute Delay",
                        "time":"0.00","ticks":0,"pass_seconds":0.0,
                        "requests_during_wait":0,"idle":true,
                        "idle_seconds_before_pass":60,"pass_requests":10,
                        "served_by_disk":true,
                        "wait_start_time":"2026-01-01T00:00:00.000Z",
                        "pass_start_time":"2026-01-01T00:00:59.978Z"})"));
  // 1092 ticks waited, then 2185; the pass's end reading comes three ticks and 1 ms after its
  // start's.
  const json& second = lines[3];
  EXPECT_EQ(second.at("label"), "2 Minute Delay");
  EXPECT_EQ(second.at("time"), "0.16");
  EXPECT_EQ(second.at("ticks"), 3);
  EXPECT_DOUBLE_EQ(second.at("pass_seconds").get<double>(), 0.165776479);
  EXPECT_EQ(second.at("requests_during_wait"), 4);
  EXPECT_EQ(second.at("idle"), false);
  EXPECT_EQ(second.at("idle_seconds_before_pass"), 65);  // from the reading after tick 1000
  EXPECT_EQ(second.at("wait_start_time"), "2026-01-01T00:00:59.978Z");
  // The second line is left out of the reading: its wait was not idle.
  EXPECT_EQ(lines[4], json::parse(R"({"type":"reading","kind":"no_slowdown",
                        "text":["No delay up to 1 minute slowed the disk: every pass took 0.00 s. 1 of 2 lines",
                                "was left out (not idle)."],
                        "steps":[],"slower_delays_seconds":[],
                        "fastest_seconds":0.0,"slowest_seconds":0.0,
                        "left_out":[{"delay_seconds":120,"reason":"not_idle"}]})"));
  EXPECT_EQ(lines[5], json::parse(R"({"type":"end","end":"completed","exit_status":0})"));
}

// Given both entries, nothing is asked: no key is read, the log has each prompt as if typed.
TEST_F(json_lines_test, the_entries_given_are_logged_as_typed_and_no_key_is_read) {
  settings.json_lines = false;
  settings.max_delay = 0;
  os.type("5\r5\r");
  EXPECT_EQ(run().status, exit_success);
  EXPECT_EQ(os.keys.size(), 4u);
  std::vector<std::string> logged;
  for (std::string row : os.left_row_texts)
    logged.push_back(row.erase(row.find_last_not_of(' ') + 1));
  ASSERT_GE(logged.size(), 6u);
  EXPECT_EQ(logged[3], "Enter the number of records to read >10");
  EXPECT_EQ(logged[4], "Enter maximum delay (minutes) >0");
  EXPECT_EQ(logged[5], "Reading 10 records. Maximum delay of 0 minutes.");
  EXPECT_TRUE(os.standard_output.empty());
}

TEST_F(json_lines_test, given_one_entry_the_other_is_asked_for) {
  settings.max_delay.reset();
  os.type("0\r");
  EXPECT_EQ(run().status, exit_success);
  EXPECT_TRUE(os.keys.empty());
  EXPECT_EQ(objects().front().at("max_delay_minutes"), 0);
}

TEST_F(json_lines_test, interrupted_runs_end_with_the_signal_named) {
  struct row_case {
    const char* name;
    const char* signal;
    std::optional<std::int16_t> max_delay;
    void (*interrupt)(memory_platform& platform);
    int status;
    std::vector<std::string> types;
  };
  const row_case cases[] = {
      // During the first wait: the pass runs, then the next text written ends the run.
      {"in a wait",
       "SIGTERM",
       1,
       [](memory_platform& platform) {
         platform.on_tick = [&platform](std::uint64_t) { platform.pending_signal = 15; };
       },
       143,
       {"run", "baseline", "end"}},
      // During the baseline pass (the second open: the creation's is the first): its time
      // was cut, so no baseline is written, as no delay is after a pass cut the same way.
      {"in the baseline pass",
       "SIGTERM",
       1,
       [](memory_platform& platform) {
         platform.on_request = [&platform, opens = 0](const file_request& request) mutable {
           if (request.kind == file_request_kind::open_file_for && ++opens == 2) {
             platform.pending_signal = 15;
           }
         };
       },
       143,
       {"run", "end"}},
      // The break key at the prompt for the maximum delay: the run object says what is known.
      {"at a prompt",
       "SIGINT",
       std::nullopt,
       [](memory_platform& platform) { platform.press_break(); },
       130,
       {"run", "end"}},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    os = memory_platform{};
    pending_break.store(false);
    settings.max_delay = c.max_delay;
    c.interrupt(os);
    EXPECT_NE(run().signal_number, 0);
    ASSERT_EQ(types(), c.types);
    EXPECT_EQ(objects().back(), json({{"type", "end"},
                                      {"end", "interrupted"},
                                      {"signal", c.signal},
                                      {"exit_status", c.status}}));
  }
}

// Whenever the run began, its object comes first: at an error before its first wait it holds
// what was known by then. The end says what failed in the words of the message's brackets.
TEST_F(json_lines_test, an_error_stop_ends_with_its_code_location_and_words) {
  struct row_case {
    const char* name;
    injected_failure failure;
    std::vector<std::string> types;
    json run_known;  // the run object's values that tell how far the run came
    json end;
  };
  const row_case cases[] = {
      {"creation refused",
       {file_request_kind::lock_file, 1, condition_access_denied, "Permission denied"},
       {"run", "end"},
       {{"records", 10}, {"max_delay_minutes", nullptr}, {"disks", json::array()}},
       {{"type", "end"},
        {"end", "error"},
        {"code", 75},
        {"location", 230},
        {"message", "cannot create hddtest.txt: Permission denied"},
        {"exit_status", 1}}},
      {"file gone at the second delay",
       {file_request_kind::open_file_for, 4, condition_file_not_found},
       {"run", "baseline", "delay", "end"},
       {{"records", 10}, {"max_delay_minutes", 2}},
       {{"type", "end"},
        {"end", "error"},
        {"code", 53},
        {"location", 410},
        {"message", "cannot open hddtest.txt"},
        {"exit_status", 1}}},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    os = memory_platform{};
    os.failures.push_back(c.failure);
    EXPECT_EQ(run().status, exit_failure);
    ASSERT_EQ(types(), c.types);
    for (const auto& [key, value] : c.run_known.items()) {
      EXPECT_EQ(objects().front().at(key), value) << key;
    }
    EXPECT_EQ(objects().back(), c.end);
  }
}

// Standard input at its end before the maximum delay: no test file, a run object without it,
// and an end that names the entry and what gives it.
TEST_F(json_lines_test, a_missing_entry_ends_with_its_line_as_message) {
  settings.max_delay.reset();
  os.input_ends = true;
  EXPECT_EQ(run().status, exit_usage);
  ASSERT_EQ(types(), (std::vector<std::string>{"run", "end"}));
  EXPECT_EQ(objects().front().at("max_delay_minutes"), nullptr);
  EXPECT_EQ(objects().back(),
            json({{"type", "end"},
                  {"end", "missing_entry"},
                  {"message",
                   "The input ended before the maximum delay: give it with -d D (--max-delay=D)."},
                  {"exit_status", 2}}));
  EXPECT_FALSE(os.files.contains("hddtest.txt"));
}

TEST_F(json_lines_test, a_directory_name_of_any_bytes_gives_valid_json) {
  os.directory = "/tmp/a \"quoted\"\nname\xff\x01";
  settings.max_delay = 0;
  EXPECT_EQ(run().status, exit_success);
  const std::string first_line = os.standard_output.substr(0, os.standard_output.find('\n'));
  EXPECT_EQ(first_line.find('\x01'), std::string::npos);
  EXPECT_EQ(objects().front().at("directory"), "/tmp/a \"quoted\"\nname\xEF\xBF\xBD\x01");
}

// The names a reader of the objects matches on; an end by a signal is told as interrupted.
TEST(json_name, names_that_the_runs_above_write_nowhere) {
  EXPECT_EQ(json_name(reading_kind::no_single_threshold), "no_single_threshold");
  EXPECT_EQ(json_name(reading_kind::nothing_read), "nothing_read");
  EXPECT_EQ(json_name(left_out_reason::not_from_disk), "not_from_disk");
  EXPECT_EQ(json_name(search_end::no_slowdown), "no_slowdown");
  EXPECT_EQ(json_name(search_end::contradiction), "contradiction");
  EXPECT_EQ(json_name(search_end::not_from_disk), "not_from_disk");
  EXPECT_EQ(json_name(search_end::never_idle), "never_idle");
}

TEST(iso_utc_time, moments_of_the_wall_clock) {
  EXPECT_EQ(iso_utc_time(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_utc_time(951'782'400'999'999'999), "2000-02-29T00:00:00.999Z");
  EXPECT_EQ(iso_utc_time(-1), "1969-12-31T23:59:59.999Z");
}

}  // namespace
