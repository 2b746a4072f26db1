#include "delaytest/screen_sink.h"

#include <string>
#include <string_view>
#include <vector>

#include "console/number_text.h"
#include "console/screen.h"
#include "delaytest/closing_words.h"
#include "delaytest/results.h"
#include "text/text.h"

namespace {

// The summary's first word and the words after a result line's time.
struct line_words {
  std::string_view first_word;
  std::string_view suffix;
};

line_words words_for(delay_variant variant) {
  switch (variant) {
    case delay_variant::read:
      return {"Reading", " Seconds to Read File"};
    case delay_variant::write:
      break;
  }
  return {"Writing", " Seconds to Write File"};
}

void write_summary(std::string_view first_word, const run_facts& run) {
  std::string summary =
      concatenate(std::string(first_word), number_text(run.record_count.value_or(0)));
  summary = concatenate(summary, " records. Maximum delay of");
  summary = concatenate(summary, number_text(run.max_delay_minutes.value_or(0)));
  write_text(concatenate(summary, " minutes."));
  end_line();
}

// Lines in a colour on black. Each ends in the result lines' colours, so a row a line break
// scrolls in is blank as theirs.
void write_lines(std::int16_t foreground, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    set_colours(foreground, 0);
    write_text(line);
    set_colours(7, 0);
    end_line();
  }
}

// Lines of the notes' colour, 14 on 0, each ended.
void write_note_lines(const std::vector<std::string>& lines) { write_lines(14, lines); }

// The file system's type as the note names it: escaped, and cut short (ending in "...") where
// it would take more than `room` columns.
std::string shown_type(const std::string& type, std::size_t room) {
  std::string shown = escaped_text(type);
  for (std::size_t length = type.size(); shown.size() > room && length > 0;) {
    shown = escaped_text(type.substr(0, --length)) + "...";
  }
  return shown;
}

// On the row below the summary, before the first wait, in the notes' colour: with no disk behind
// the directory (tmpfs, a network or FUSE file system) every pass is served from memory or from
// afar, whatever the waits do. Its type is named as the mount table has it, on the one row, so
// the results start on the row below as on any file system.
void write_no_disk_note(const run_facts& run) {
  const bool in_memory = run.file_system == "tmpfs" || run.file_system == "ramfs";
  const std::string times =
      in_memory ? "the times are the memory's." : "the times are not a disk's.";
  const std::string opening = "No disk is behind this directory";
  const std::string closing = ": " + times;
  if (run.file_system.empty()) {
    write_note_lines({opening + closing});
    return;
  }
  const std::size_t room = closing_line_columns - opening.size() - closing.size() - 3;
  write_note_lines({opening + " (" + shown_type(run.file_system, room) + ")" + closing});
}

// Below the summary, before the first wait: a test file its file system keeps inside its
// metadata is read from memory, whatever the waits do; a write of it still reaches the disk,
// so only the read pass is warned of. Two rows of at most 79 columns.
void write_inline_data_warning(delay_variant variant, const run_facts& run) {
  if (variant != delay_variant::read || run.data_inline != true) return;
  write_note_lines({"The file system keeps this small test file inside its metadata, so its reads",
                    "never reach the disk: a larger record count avoids it."});
}

// The note with the user the trace saw end the idle (or share a read pass), " (idle only 32 s:
// dd)", its name cut to end the line by column 79; the note alone where the trace named nobody.
// A pass not from the disk has its own note, which names nobody.
std::string named_note(const delay_result& result) {
  const std::string note = line_note(result);
  const disturbance* named = named_request(result);
  if (note.empty() || named == nullptr) return note;
  const auto columns_used = static_cast<std::size_t>(screen.cursor_column - 1);
  return note_naming(note, note_name(user_of(*named)), columns_used);
}

// After the suffix of a line that was not measured as its delay says.
void write_line_note(const delay_result& result) {
  const std::string note = named_note(result);
  if (note.empty()) return;
  set_colours(14, 0);
  write_text(note);
  set_colours(7, 0);
}

}  // namespace

screen_sink::screen_sink(delay_variant timed_pass) : variant(timed_pass) {}

// The summary, then the inline-data warning where it applies, then the row above the first
// result: the no-disk note where there is no disk, blank where there is one.
void screen_sink::report_run(const run_facts& run) {
  trace = run.trace;
  trace_detail = run.trace_detail;
  write_summary(words_for(variant).first_word, run);
  write_inline_data_warning(variant, run);
  if (run.disk_behind) {
    end_line();
  } else {
    write_no_disk_note(run);
  }
}

// An end before the summary shows its own line.
void screen_sink::report_unfinished_run(const run_facts&) {}

void screen_sink::report_baseline(const delay_result&) {}

// The label, then the cursor at the time's column while the wait runs.
void screen_sink::report_wait(const delay_result& result) {
  write_text(result.label);
  next_zone();
}

void screen_sink::report_delay(const delay_result& result) { finish_result_line(result); }

void screen_sink::report_probe(const delay_result& result) { finish_result_line(result); }

void screen_sink::report_reading(const sweep_reading& reading) { write_closing(reading.text); }

void screen_sink::report_search_outcome(const search_outcome& outcome) {
  write_closing(closing_lines(outcome));
}

// The end sequence shows its own message.
void screen_sink::report_end(const program_end&) {}

void screen_sink::finish_result_line(const delay_result& result) {
  write_text(result.time_text);
  write_text(std::string(words_for(variant).suffix));
  write_line_note(result);
  end_line();
  if (result.disturbances) count_users(users, *result.disturbances);
  some_lost = some_lost || result.disturbances_lost > 0;
}

// Below the last result line: a blank line, the reading (the sweep's or the search's) in bright
// white, then in the notes' colour who else used the disks during the waits, or why the run
// could not tell.
void screen_sink::write_closing(const std::vector<std::string>& reading) const {
  end_line();
  write_lines(15, reading);
  write_note_lines(users_lines(users, some_lost));
  write_note_lines(unseen_users_lines(trace, trace_detail));
}
