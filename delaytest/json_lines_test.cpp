#include "delaytest/json_lines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "delaytest/closing_words.h"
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
  os.disks = {{"sda",
               "WDC WD10EZEX",
               true,
               "WD-WCC6Y0KX1234",
               "naa.50014ee2b5c3d4e5",
               {"ata-WDC_WD10EZEX_WD-WCC6Y0KX1234", "wwn-0x50014ee2b5c3d4e5"}},
              {"sdb", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}}};
  // The first delay's pass (the file's third open, after the creation's and the baseline
  // pass's) takes 14802 ns, the second's three ticks and 1 ms less that; another process uses
  // the disk during the second wait.
  os.on_tick = [this](std::uint64_t ticks) {
    if (ticks == 1092 + 1000) *os.disk_counter += 4;
  };
  int opens = 0;
  os.on_request = [&](const file_request& request) {
    if (request.kind != file_request_kind::open_file_for) return;
    if (++opens == 3) os.nanoseconds_into_tick = 14'802;
    if (opens != 4) return;
    os.nanoseconds_into_tick = 1'000'000;
    os.start_tick += 3;
  };
  EXPECT_EQ(run().status, exit_success);
  const std::vector<json> lines = objects();
  ASSERT_EQ(types(),
            (std::vector<std::string>{"run", "baseline", "delay", "delay", "reading", "end"}));

  EXPECT_EQ(lines[0],
            json::parse(R"({"type":"run","run_id":"00000000-0000-4000-8000-000000000001",
                        "schema_version":2,"program":"readdelay","version":")" IDLEWAKE_VERSION
                        R"(","hostname":"memoryhost","mode":"sweep","directory":"/memory/run",
                        "file":"hddtest.txt","records":10,"max_delay_minutes":2,"step_seconds":60,
                        "waits_seconds":180,
                        "disks":[{"name":"sda","model":"WDC WD10EZEX","serial":"WD-WCC6Y0KX1234",
                                  "wwn":"naa.50014ee2b5c3d4e5",
                                  "by_id":["ata-WDC_WD10EZEX_WD-WCC6Y0KX1234",
                                           "wwn-0x50014ee2b5c3d4e5"],"rotational":true},
                                 {"name":"sdb","model":null,"serial":null,"wwn":null,"by_id":[],
                                  "rotational":null}],
                        "trace_on":false,"trace_off_reason":"not_root",
                        "file_system":"memoryfs","data_inline":false,"start_time":"2026-01-01T00:00:00.000Z",
                        "last_line_due":"2026-01-01T00:03:00.000Z"})"));
  // Before the first wait, the pass with no wait.
  EXPECT_EQ(lines[1],
            json::parse(R"({"type":"baseline","run_id":"00000000-0000-4000-8000-000000000001",
                        "time":"0.00","ticks":0,"pass_seconds":0.0,"pass_requests":10,
                        "served_by_disk":true,"pass_start_time":"2026-01-01T00:00:00.000Z"})"));
  EXPECT_EQ(lines[2],
            json::parse(R"({"type":"delay","run_id":"00000000-0000-4000-8000-000000000001",
                        "delay_seconds":60,"label":"1 Minute Delay","probe":false,
                        "time":"0.00","ticks":0,"pass_seconds":0.000014802,
                        "requests_during_wait":0,"idle":true,
                        "idle_seconds_before_pass":60,
                        "disturbances":null,"disturbances_lost":null,
                        "pass_requests":10,"served_by_disk":true,
                        "wait_start_time":"2026-01-01T00:00:00.000Z",
                        "pass_start_time":"2026-01-01T00:00:59.978Z"})"));
  // 1092 ticks waited, then 2185; the pass's end reading comes three ticks and 1 ms after its
  // start's.
  const json& second = lines[3];
  EXPECT_EQ(second.at("label"), "2 Minute Delay");
  EXPECT_EQ(second.at("time"), "0.16");
  EXPECT_EQ(second.at("ticks"), 3);
  EXPECT_DOUBLE_EQ(second.at("pass_seconds").get<double>(), 0.165761677);
  EXPECT_EQ(second.at("requests_during_wait"), 4);
  EXPECT_EQ(second.at("idle"), false);
  EXPECT_EQ(second.at("idle_seconds_before_pass"), 65);  // from the reading after tick 1000
  EXPECT_EQ(second.at("wait_start_time"), "2026-01-01T00:00:59.978Z");
  // The second line is left out of the reading: its wait was not idle.
  EXPECT_EQ(lines[4],
            json::parse(R"({"type":"reading","run_id":"00000000-0000-4000-8000-000000000001",
                        "mode":"sweep","kind":"no_slowdown",
                        "lower_seconds":60,"upper_seconds":60,
                        "wake_cost_seconds":null,"spin_up":null,
                        "text":["No delay up to 1 minute slowed the disk: every pass took 0.00 s. 1 of 2 lines",
                                "was left out (not idle)."],
                        "steps":[],"slower_delays_seconds":[],
                        "fastest_seconds":0.0,"slowest_seconds":0.0,
                        "left_out":[{"delay_seconds":120,"reason":"not_idle"}]})"));
  EXPECT_EQ(lines[5], json::parse(R"({"type":"end","run_id":"00000000-0000-4000-8000-000000000001",
                        "end":"completed","exit_status":0,"end_time":"2026-01-01T00:03:00.156Z",
                        "duration_seconds":180.156617760})"));
  // As written: nine decimals, never an exponent, and a figure keeps its point where it is whole.
  const std::string& stream = os.standard_output;
  EXPECT_NE(stream.find(R"("pass_seconds":0.000014802,)"), std::string::npos);
  EXPECT_NE(stream.find(R"("fastest_seconds":0.000000000,)"), std::string::npos);
  EXPECT_NE(stream.find(R"("duration_seconds":180.156617760})"), std::string::npos);
}

// Each key's JSON type, by its place ("reading.steps[].lower_seconds"), null left out.
void note_types(const json& value, const std::string& place,
                std::map<std::string, std::set<std::string>>& types) {
  if (value.is_object()) {
    for (const auto& item : value.items())
      note_types(item.value(), place + "." + item.key(), types);
  } else if (value.is_array()) {
    for (const json& item : value) note_types(item, place + "[]", types);
  } else if (!value.is_null()) {
    types[place].insert(value.type_name() + std::string(value.is_number_float() ? " float" : ""));
  }
}

// Runs that write every kind of object and figure: each carries the run's id, writes its
// figures as plain decimals, gives a key the same type as every other run does, and has null
// where a figure was not measured, never 0.
TEST_F(json_lines_test, every_key_keeps_one_type_in_every_run_and_unmeasured_figures_are_null) {
  struct run_case {
    const char* what;
    bool find;
    bool slows;                // a pass after 90 s of idle or more takes 145 ticks longer
    bool reaches_disk;         // the passes are served by the disks
    const char* null_figures;  // of the reading: each one is null
  };
  const run_case cases[] = {
      {"a sweep that slows", false, true, true, ""},
      {"a sweep that never slows", false, false, true, "wake_cost_seconds spin_up"},
      {"a sweep no pass of which reached the disk", false, false, false,
       "lower_seconds upper_seconds wake_cost_seconds spin_up fastest_seconds slowest_seconds"},
      {"a search that finds the threshold", true, true, true, ""},
      {"a search that finds no slowdown", true, false, true, "wake_cost_seconds spin_up"},
      {"a search no pass of which reached the disk", true, false, false,
       "lower_seconds upper_seconds wake_cost_seconds spin_up"},
  };
  const std::regex exponent(R"([0-9][eE][-+]?[0-9])");
  std::map<std::string, std::set<std::string>> types;
  for (const run_case& c : cases) {
    os = memory_platform{};
    os.uuid = std::string("run of ") + c.what;
    os.disk_counter = 0;
    os.file_requests_reach_disks = c.reaches_disk;
    settings.find_threshold = c.find;
    settings.max_delay = 3;
    std::uint64_t last_pass_tick = 0;
    os.on_request = [&](const file_request& request) {
      if (request.kind != file_request_kind::open_file_for) return;
      if (c.slows && os.ticks_slept - last_pass_tick > 1600) os.start_tick += 145;
      last_pass_tick = os.ticks_slept;
    };
    EXPECT_EQ(run().status, exit_success) << c.what;
    EXPECT_FALSE(std::regex_search(os.standard_output, exponent)) << c.what;
    const std::vector<json> lines = objects();
    for (const json& object : lines) {
      EXPECT_EQ(object.at("run_id"), os.uuid) << c.what;
      note_types(object, object.at("type"), types);
    }
    const json& reading = lines.at(lines.size() - 2);
    EXPECT_EQ(reading.at("mode"), c.find ? "find" : "sweep") << c.what;
    for (const std::string& key : words_of(c.null_figures)) {
      EXPECT_TRUE(reading.at(key).is_null()) << c.what << ": " << key;
    }
  }
  for (const auto& [place, seen] : types) {
    EXPECT_EQ(seen.size(), 1u) << place << " is " << *seen.begin() << " and " << *seen.rbegin();
  }
  // Every kind of figure was met: the search's bounds and cost, the sweep's steps and range.
  for (const char* place : {"reading.wake_cost_seconds", "reading.steps[].wake_cost_seconds",
                            "reading.fastest_seconds", "end.duration_seconds"}) {
    EXPECT_EQ(types[place], std::set<std::string>{"number float"}) << place;
  }
  EXPECT_EQ(types["reading.steps[].lower_seconds"], types["reading.lower_seconds"]);
}

// Every reading has the answer's keys, both modes alike, so that a summary reads them in one
// place: the bounds where the reading found them (the first step's, or the longest delay where
// nothing slowed), null where it gives no answer; a contradiction's two idles under their own
// names.
TEST_F(json_lines_test, a_reading_gives_bounds_only_where_it_has_an_answer) {
  struct answer_case {
    const char* what;
    json answer;  // lower_seconds, upper_seconds, wake_cost_seconds, spin_up, and what else
  };
  const double tick = seconds_per_tick;
  const auto sweep_of = [tick](std::vector<double> ticks_of_lines) {
    sweep run{tick, 60, {}};
    for (std::size_t index = 0; index < ticks_of_lines.size(); ++index) {
      run.lines.push_back({60.0 * static_cast<double>(index + 1), ticks_of_lines[index] * tick});
    }
    return read_sweep(run);
  };
  const std::pair<answer_case, sweep_reading> sweeps[] = {
      {{"steps", {{"lower_seconds", 60}, {"upper_seconds", 120}, {"spin_up", true}}},
       sweep_of({1, 145, 145})},
      {{"no_slowdown", {{"lower_seconds", 180}, {"upper_seconds", 180}, {"spin_up", nullptr}}},
       sweep_of({1, 1, 1})},
      {{"no_single_threshold", {{"lower_seconds", nullptr}, {"upper_seconds", nullptr}}},
       sweep_of({1, 145, 1})},
      {{"nothing_read", {{"lower_seconds", nullptr}, {"wake_cost_seconds", nullptr}}},
       read_sweep({tick, 60, {{60, tick, false}}})},
  };
  const std::pair<answer_case, search_end> searches[] = {
      {{"threshold_found", {{"lower_seconds", 7}, {"upper_seconds", 8}, {"spin_up", false}}},
       search_end::threshold_found},
      {{"no_slowdown", {{"lower_seconds", 7}, {"upper_seconds", 8}}}, search_end::no_slowdown},
      {{"contradiction",
        {{"lower_seconds", nullptr},
         {"upper_seconds", nullptr},
         {"wake_cost_seconds", nullptr},
         {"spin_up", nullptr},
         {"not_slower_after_seconds", 7},
         {"slower_after_seconds", 8}}},
       search_end::contradiction},
      {{"not_from_disk", {{"lower_seconds", nullptr}, {"wake_cost_seconds", nullptr}}},
       search_end::not_from_disk},
      {{"never_idle", {{"upper_seconds", nullptr}, {"spin_up", nullptr}}}, search_end::never_idle},
  };
  json_lines_sink sink;
  for (const auto& [c, reading] : sweeps) sink.report_reading(reading);
  for (const auto& [c, end] : searches) sink.report_search_outcome({end, 1, 7, 8, 0.44});
  const std::vector<json> lines = objects();
  ASSERT_EQ(lines.size(), std::size(sweeps) + std::size(searches));
  std::size_t line = 0;
  const auto expect_answer = [&](const answer_case& c, const char* mode) {
    const json& reading = lines[line++];
    EXPECT_EQ(reading.at("mode"), mode) << c.what;
    EXPECT_EQ(reading.at("kind"), c.what) << mode;
    for (const auto& [key, value] : c.answer.items()) {
      EXPECT_EQ(reading.at(key), value) << mode << " " << c.what << ": " << key;
    }
    const bool contradiction = std::string(c.what) == "contradiction";
    EXPECT_EQ(reading.contains("slower_after_seconds"), contradiction) << mode << " " << c.what;
  };
  for (const auto& [c, reading] : sweeps) expect_answer(c, "sweep");
  for (const auto& [c, end] : searches) expect_answer(c, "find");
}

// The README's JSON examples: every line of it that is an object, in the order of the keys.
std::vector<nlohmann::ordered_json> readme_examples() {
  std::ifstream file(README);
  std::vector<nlohmann::ordered_json> examples;
  for (std::string line; std::getline(file, line);) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos && line.compare(start, 9, R"({"type":")") == 0) {
      examples.push_back(nlohmann::ordered_json::parse(line.substr(start)));
    }
  }
  return examples;
}

// What an example stands for: its type, and a reading's mode or an end's kind, whose keys differ.
std::string example_kind(const nlohmann::ordered_json& object) {
  std::string kind = object.at("type");
  if (kind == "reading") kind += " " + object.at("mode").get<std::string>();
  if (kind == "end") kind += " " + object.at("end").get<std::string>();
  return kind;
}

// The keys of `example` are those of `written`, in the same order, and so within each object
// inside as far as the example shows one (the first of a list, where both have one).
void expect_keys_as_written(const nlohmann::ordered_json& example,
                            const nlohmann::ordered_json& written, const std::string& place) {
  if (example.is_object() && written.is_object()) {
    std::vector<std::string> example_keys;
    std::vector<std::string> written_keys;
    for (const auto& item : example.items()) example_keys.push_back(item.key());
    for (const auto& item : written.items()) written_keys.push_back(item.key());
    EXPECT_EQ(example_keys, written_keys) << place;
    for (const auto& item : example.items()) {
      if (written.contains(item.key())) {
        expect_keys_as_written(item.value(), written.at(item.key()), place + "." + item.key());
      }
    }
  } else if (example.is_array() && written.is_array() && !example.empty() && !written.empty()) {
    expect_keys_as_written(example.front(), written.front(), place + "[]");
  }
}

// Each JSON example of the README has the keys a run writes, so that no key the program gains
// or loses goes unnoticed in the documentation: a sweep and a search on a disk that slows after
// 90 s of idle, named in full.
TEST_F(json_lines_test, the_readmes_json_examples_have_the_keys_a_run_writes) {
  std::map<std::string, nlohmann::ordered_json> written;
  for (const bool find : {false, true}) {
    os = memory_platform{};
    os.disk_counter = 0;
    os.disks = {{"sdb",
                 "WDC WD10EZEX-08W",
                 true,
                 "WD-WCC6Y0KX1234",
                 "naa.50014ee2b5c3d4e5",
                 {"wwn-0x50014ee2b5c3d4e5"}}};
    settings.find_threshold = find;
    settings.max_delay = 3;
    std::uint64_t last_pass_tick = 0;
    os.on_request = [&](const file_request& request) {
      if (request.kind != file_request_kind::open_file_for) return;
      if (os.ticks_slept - last_pass_tick > 1600) os.start_tick += 145;
      last_pass_tick = os.ticks_slept;
    };
    EXPECT_EQ(run().status, exit_success);
    std::istringstream lines(os.standard_output);
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
      written.emplace(example_kind(object), object);
    }
  }
  ASSERT_EQ(written.at("reading sweep").at("kind"), "steps");
  ASSERT_EQ(written.at("reading find").at("kind"), "threshold_found");
  std::set<std::string> shown;
  for (const nlohmann::ordered_json& example : readme_examples()) {
    const std::string kind = example_kind(example);
    shown.insert(kind);
    ASSERT_TRUE(written.contains(kind)) << kind;
    expect_keys_as_written(example, written.at(kind), kind);
  }
  EXPECT_EQ(shown, (std::set<std::string>{"run", "baseline", "delay", "reading sweep",
                                          "reading find", "end completed"}));
}

// The run object tells the run's length before the first wait, as the help's examples have it:
// the sweep's waits in all, or the longest the search can take, and when the last line is due.
TEST_F(json_lines_test, the_run_object_tells_the_length_of_a_sweep_a_step_and_a_search) {
  struct length_case {
    const char* what;
    std::int16_t step_seconds;
    std::int16_t max_delay;
    bool find;
    long long waits_seconds;
    const char* last_line_due;
  };
  const length_case cases[] = {
      {"-d 20: 3 h 30 min", 60, 20, false, 12600, "2026-01-01T03:30:00.000Z"},
      {"--step 30s -d 10: 1 h 45 min", 30, 10, false, 6300, "2026-01-01T01:45:00.000Z"},
      {"-d 20 --find: at most 2 h 1 min", 60, 20, true, 7260, "2026-01-01T02:01:00.000Z"},
      {"-d 0: no wait", 60, 0, false, 0, "2026-01-01T00:00:00.000Z"},
  };
  for (const length_case& c : cases) {
    os = memory_platform{};
    settings.step_seconds = c.step_seconds;
    settings.max_delay = c.max_delay;
    settings.find_threshold = c.find;
    os.on_tick = [this](std::uint64_t) { os.pending_signal = 15; };  // in the first wait
    run();
    const json facts = objects().at(0);
    EXPECT_EQ(facts.at("waits_seconds"), c.waits_seconds) << c.what;
    EXPECT_EQ(facts.at("last_line_due"), c.last_line_due) << c.what;
  }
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
    const char* end_time;
    double duration_seconds;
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
       {"run", "baseline", "end"},
       "2026-01-01T00:00:59.978Z",
       59.978638596},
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
       {"run", "end"},
       "2026-01-01T00:00:00.000Z",
       0},
      // The break key at the prompt for the maximum delay: the run object says what is known.
      {"at a prompt",
       "SIGINT",
       std::nullopt,
       [](memory_platform& platform) { platform.press_break(); },
       130,
       {"run", "end"},
       "2026-01-01T00:00:00.000Z",
       0},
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
                                      {"run_id", os.uuid},
                                      {"end", "interrupted"},
                                      {"signal", c.signal},
                                      {"exit_status", c.status},
                                      {"end_time", c.end_time},
                                      {"duration_seconds", c.duration_seconds}}));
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
       {{"records", 10}, {"max_delay_minutes", 2}, {"disks", json::array()}},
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
    for (const auto& [key, value] : c.end.items()) {
      EXPECT_EQ(objects().back().at(key), value) << key;
    }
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
  const json end = objects().back();
  EXPECT_EQ(end.at("end"), "missing_entry");
  EXPECT_EQ(end.at("message"),
            "The input ended before the maximum delay: give it with -d D (--max-delay=D).");
  EXPECT_EQ(end.at("exit_status"), 2);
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

// With the trace on, each delay object lists the requests of its wait: seconds into it, who sent
// each, its kind and size, and whose data a flusher's write carried; a wait with none, an empty
// list.
TEST_F(json_lines_test, a_traced_run_lists_every_request_of_each_wait) {
  os.disk_counter = 0;
  os.trace_started_state = trace_state::on;
  os.on_tick = [this](std::uint64_t ticks) {
    if (ticks == 500) {
      os.trace_request({"kworker/u8:2", 31}, request_kind::write, 8192, traced_process{"cp", 77});
      os.trace_request({"smartd", 812}, request_kind::pass_through, 512);
      os.trace_losses.push_back(os.monotonic_nanoseconds());
    }
  };
  EXPECT_EQ(run().status, exit_success);
  const std::vector<json> lines = objects();
  EXPECT_EQ(lines[0].at("trace_on"), true);
  EXPECT_EQ(lines[0].at("trace_off_reason"), nullptr);
  json first = lines[2].at("disturbances");
  ASSERT_EQ(first.size(), 2u);
  for (json& seen : first) {
    EXPECT_NEAR(seen.at("seconds_into_wait").get<double>(), 500 * seconds_per_tick, 1e-9);
    seen.erase("seconds_into_wait");
  }
  EXPECT_EQ(first, json::parse(R"([{"process":"kworker/u8:2","pid":31,"kind":"write","bytes":8192,
                                    "written_for":{"process":"cp","pid":77}},
                                   {"process":"smartd","pid":812,"kind":"pass_through","bytes":512,
                                    "written_for":null}])"));
  EXPECT_EQ(lines[2].at("disturbances_lost"), 1);
  EXPECT_EQ(lines[2].at("idle"), false);
  EXPECT_EQ(lines[3].at("disturbances"), json::array());
  EXPECT_EQ(lines[3].at("disturbances_lost"), 0);
  EXPECT_EQ(lines[3].at("idle"), true);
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
  EXPECT_EQ(json_name(trace_state::not_mounted), "not_mounted");
  EXPECT_EQ(json_name(trace_state::events_missing), "events_missing");
  EXPECT_EQ(json_name(trace_state::refused), "refused");
  EXPECT_EQ(json_name(request_kind::read), "read");
  EXPECT_EQ(json_name(request_kind::flush), "flush");
  EXPECT_EQ(json_name(request_kind::discard), "discard");
}

TEST(iso_utc_time, moments_of_the_wall_clock) {
  EXPECT_EQ(iso_utc_time(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_utc_time(951'782'400'999'999'999), "2000-02-29T00:00:00.999Z");
  EXPECT_EQ(iso_utc_time(-1), "1969-12-31T23:59:59.999Z");
}

}  // namespace
