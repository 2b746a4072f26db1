#include "delaytest/file_records.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "console/screen.h"
#include "errors/errors.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

constexpr std::size_t max_name_length = 255;

constexpr std::uint8_t blank = 0x20;
constexpr std::uint8_t tab = 0x09;
constexpr std::uint8_t line_feed = 0x0A;
constexpr std::uint8_t carriage_return = 0x0D;
constexpr std::uint8_t end_mark = 0x1A;
constexpr std::uint8_t quote = 0x22;
constexpr std::uint8_t comma = 0x2C;
constexpr std::array<std::uint8_t, 2> record_end{carriage_return, line_feed};

// The code raised for each file system condition 0 to 33 (a test file removed before a read
// among the files not found, 53); every higher condition is 75 (a test file replaced, or removed
// before a write, among them) but a full disk, which is 61 whichever request finds it.
constexpr std::array<std::uint8_t, 34> code_by_condition{
    51, 75, 53, 76, 67, 75, 51, 241, 7,  241, 241, 51, 51, 51, 68, 68, 75,
    74, 53, 70, 68, 71, 51, 72, 51,  72, 72,  72,  27, 72, 72, 57, 70, 70};
static_assert(code_by_condition[condition_lock_violation] == code_permission_denied);

struct open_file_record {
  std::unique_ptr<open_file_record> next;
  std::string name;  // as the opener gave it, for the messages
  std::int16_t file_number = 0;
  std::uint32_t handle = 0;
  file_mode mode = file_mode::input;
  std::uint32_t file_offset = 0;  // input: offset of the buffer's first byte; output: bytes written
  std::uint16_t buffer_length = 1;
  std::uint16_t position = 0;  // input: next unread byte of the buffer; output: the column
  std::uint16_t fill = 0;      // input: valid bytes in the buffer, 0 at the end of the file
  std::unique_ptr<std::uint8_t[]> read_buffer;
};

// The open file list, most recently opened first: the system's one record of the files it has
// open, shared by every file procedure here as the screen record is by the console's, and
// emptied by `close_all_files` at every end of the program. It stays at file scope because it is
// that record, not a part of the platform.
std::unique_ptr<open_file_record> open_files;

int code_for_condition(int condition) {
  if (condition == condition_disk_full) return code_disk_full;
  if (condition < 0 || static_cast<std::size_t>(condition) >= code_by_condition.size()) {
    return code_path_file_access_error;
  }
  return code_by_condition[static_cast<std::size_t>(condition)];
}

// What a refused request on the file `name` met, in words: what is in the file's place, what
// became of the file the run holds, or the request (`verb`, "cannot create hddtest.txt") and
// the system's reason. Code 70 tells which of its conditions it is.
std::string refusal_words(const file_reply& reply, std::string_view verb, std::string_view name) {
  const std::string file = escaped_text(name);
  if (reply.in_place == file_in_place::held_file_removed) return "the test file was removed";
  if (const std::string_view found = what_is_in_place(reply.in_place); !found.empty()) {
    return file + " " + std::string(found);
  }
  if (reply.condition == condition_file_replaced) return "the test file was replaced";
  if (reply.condition == condition_lock_violation) return "the test file is in use by another run";
  if (reply.condition == condition_write_protected) return "read-only file system";
  std::string words = "cannot " + std::string(verb) + " " + file;
  if (!reply.reason.empty()) words.append(": ").append(escaped_text(reply.reason));
  return words;
}

void check_reply(file_reply reply, std::string_view verb, std::string_view name) {
  if (reply.condition != 0) {
    error_stop_saying(code_for_condition(reply.condition), refusal_words(reply, verb, name));
  }
}

open_file_record* find_record(std::int16_t file_number) {
  for (open_file_record* record = open_files.get(); record != nullptr;
       record = record->next.get()) {
    if (record->file_number == file_number) return record;
  }
  return nullptr;
}

open_file_record* link_record(std::unique_ptr<open_file_record> record) {
  record->next = std::move(open_files);
  open_files = std::move(record);
  return open_files.get();
}

std::unique_ptr<open_file_record> unlink_record(const open_file_record* record) {
  std::unique_ptr<open_file_record>* link = &open_files;
  while (link->get() != record) link = &(*link)->next;
  std::unique_ptr<open_file_record> unlinked = std::move(*link);
  *link = std::move(unlinked->next);
  return unlinked;
}

// At most 255 characters, handed over in upper case.
std::string prepared_name(std::string name) {
  if (name.size() > max_name_length) name.resize(max_name_length);
  for (char& byte : name) {
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
  }
  if (name.empty() || name.find_first_of("*?") != std::string::npos) {
    error_stop_saying(code_bad_file_name, "a file name empty or with * or ?");
  }
  return name;
}

std::unique_ptr<open_file_record> new_record(std::string name, std::int16_t file_number,
                                             file_mode mode, std::uint16_t buffer_length) {
  try {
    auto record = std::make_unique<open_file_record>();
    record->name = std::move(name);
    record->file_number = file_number;
    record->mode = mode;
    if (mode == file_mode::input) {
      record->buffer_length = buffer_length;
      record->read_buffer = std::make_unique<std::uint8_t[]>(buffer_length);
    }
    return record;
  } catch (const std::bad_alloc&) {
    error_stop_saying(code_out_of_memory, "out of memory");
  }
}

// A failed step after the file was opened gives the file number back and lets go of the
// handle before the code is raised.
void check_open_step(const open_file_record* record, file_reply reply, std::string_view verb) {
  if (reply.condition == 0) return;
  const std::unique_ptr<open_file_record> unlinked = unlink_record(record);
  system_platform().close_handle(unlinked->handle);
  check_reply(reply, verb, unlinked->name);
}

// Opens the file, which the platform creates when it is missing, then empties it: position 0
// and a zero-length write.
void open_for_output(std::unique_ptr<open_file_record> record, const std::string& name) {
  platform& os = system_platform();
  const file_reply opened = os.open_file_for(name, file_access::write_or_create);
  check_reply(opened, "open", record->name);
  record->handle = opened.value;
  const open_file_record* linked = link_record(std::move(record));
  check_open_step(linked, os.device_info(opened.value), "examine");
  check_open_step(linked, os.set_position(opened.value, 0), "position in");
  check_open_step(linked, os.write_file(opened.value, nullptr, 0), "empty");
}

// Opens the existing file and fills the read buffer from its start; the page cache's copy is
// dropped first, so that the reads come from the device.
void open_for_input(std::unique_ptr<open_file_record> record, const std::string& name) {
  platform& os = system_platform();
  const file_reply opened = os.open_file_for(name, file_access::read_existing);
  check_reply(opened, "open", record->name);
  record->handle = opened.value;
  open_file_record* linked = link_record(std::move(record));
  check_open_step(linked, os.device_info(opened.value), "examine");
  check_open_step(linked, os.drop_cached_pages(opened.value), "drop the cached pages of");
  check_open_step(linked, os.set_position(opened.value, 0), "position in");
  const file_reply read =
      os.read_file(opened.value, linked->read_buffer.get(), linked->buffer_length);
  check_open_step(linked, read, "read");
  linked->fill = static_cast<std::uint16_t>(read.value);
}

// The record of an open file number used in `mode`: 52 when it is not open, 54 when it is
// open in the other direction.
open_file_record& record_for(std::int16_t file_number, file_mode mode) {
  open_file_record* record = find_record(file_number);
  if (record == nullptr) {
    error_stop_saying(code_bad_file_number,
                      "file number" + integer_text(file_number) + " is not open");
  }
  if (record->mode != mode) {
    error_stop_saying(code_bad_file_mode, "file number" + integer_text(file_number) +
                                              " is open in the other direction");
  }
  return *record;
}

// One unbuffered write request; a short write means the medium is full.
void write_request(open_file_record& record, const std::uint8_t* bytes, std::uint16_t count) {
  const file_reply reply = system_platform().write_file(record.handle, bytes, count);
  check_reply(reply, "write", record.name);
  if (reply.value < count) {
    check_reply({condition_disk_full, 0, reply.reason.empty() ? "the disk is full" : reply.reason},
                "write", record.name);
  }
  record.file_offset += reply.value;
  record.position = static_cast<std::uint16_t>(record.position + reply.value);
}

// Strings hold at most 32750 bytes, so a text is one request; longer views are split.
void write_bytes(open_file_record& record, std::string_view bytes) {
  constexpr std::size_t max_request = 0xFFFF;
  for (std::size_t first = 0; first < bytes.size(); first += max_request) {
    const std::size_t count = std::min(max_request, bytes.size() - first);
    write_request(record, reinterpret_cast<const std::uint8_t*>(bytes.data() + first),
                  static_cast<std::uint16_t>(count));
  }
}

// Positions at the next unread byte of the file before every read, as the pass measures it.
void refill(open_file_record& record) {
  platform& os = system_platform();
  const std::uint32_t next_offset = record.file_offset + record.fill;
  check_reply(os.set_position(record.handle, next_offset), "position in", record.name);
  const file_reply read =
      os.read_file(record.handle, record.read_buffer.get(), record.buffer_length);
  check_reply(read, "read", record.name);
  record.file_offset = next_offset;
  record.position = 0;
  record.fill = static_cast<std::uint16_t>(read.value);
}

// The next unread byte, refilling the buffer once it is used up; false at the end of the file.
bool peek_byte(open_file_record& record, std::uint8_t& byte) {
  if (record.position == record.fill) refill(record);
  if (record.position == record.fill) return false;
  byte = record.read_buffer[record.position];
  return true;
}

void consume_byte(open_file_record& record) { ++record.position; }

// Skips bytes while `skipped` holds; false at the end of the file, else `byte` is the next.
template <typename test>
bool skip_bytes(open_file_record& record, std::uint8_t& byte, test skipped) {
  while (peek_byte(record, byte)) {
    if (!skipped(byte)) return true;
    consume_byte(record);
  }
  return false;
}

void append_item_bytes(std::string& item, const std::uint8_t* bytes, std::size_t count) {
  if (item.size() + count > max_string_length) {
    error_stop_saying(code_string_too_long, "an item of more than 32750 bytes");
  }
  item.append(reinterpret_cast<const char*>(bytes), count);
}

// After an item: blanks, TABs and line feeds, then one comma, or a carriage return with the
// line feed that follows it directly.
void apply_item_end_rule(open_file_record& record) {
  // The usual record end, straight after the item and in the buffer, in one step.
  const std::uint8_t* next = record.read_buffer.get() + record.position;
  if (record.fill - record.position >= 2 && next[0] == carriage_return && next[1] == line_feed) {
    record.position = static_cast<std::uint16_t>(record.position + record_end.size());
    return;
  }
  std::uint8_t byte = 0;
  const auto separator = [](std::uint8_t b) { return b == blank || b == tab || b == line_feed; };
  if (!skip_bytes(record, byte, separator)) return;
  if (byte == comma) {
    consume_byte(record);
  } else if (byte == carriage_return) {
    consume_byte(record);
    if (peek_byte(record, byte) && byte == line_feed) consume_byte(record);
  }
}

// Everything up to the closing quote, taken a buffer's run at a time (the test file is all
// quoted items, so this is the read pass's own work); a file that ends first ends the item.
void read_quoted_item(open_file_record& record, std::string& item) {
  std::uint8_t byte = 0;
  while (peek_byte(record, byte)) {
    const std::uint8_t* first = &record.read_buffer[record.position];
    const std::size_t left = record.fill - record.position;
    const auto* closing = static_cast<const std::uint8_t*>(std::memchr(first, quote, left));
    const std::size_t run = closing != nullptr ? static_cast<std::size_t>(closing - first) : left;
    append_item_bytes(item, first, run);
    record.position = static_cast<std::uint16_t>(record.position + run);
    if (closing != nullptr) {
      consume_byte(record);
      apply_item_end_rule(record);
      return;
    }
  }
}

void read_unquoted_item(open_file_record& record, std::string& item) {
  std::uint8_t byte = 0;
  while (peek_byte(record, byte)) {
    if (byte == comma || byte == carriage_return) {
      apply_item_end_rule(record);
      return;
    }
    if (byte == end_mark) return;
    consume_byte(record);
    if (byte != line_feed && byte != tab) append_item_bytes(item, &byte, 1);
  }
}

// A request of a close that failed: its code and words; code 0 when none failed.
struct close_failure {
  int code = 0;
  std::string words;
};

// Closes a record already taken off the list: the length set to the position and the bytes
// synced to the device for an output file, then the handle. Gives the last failed request.
close_failure close_record(std::unique_ptr<open_file_record> record) {
  platform& os = system_platform();
  close_failure failure;
  const auto note = [&](file_reply reply, std::string_view verb) {
    if (reply.condition == 0) return;
    failure = {code_for_condition(reply.condition), refusal_words(reply, verb, record->name)};
  };
  if (record->mode == file_mode::output) {
    note(os.write_file(record->handle, nullptr, 0), "set the length of");
    note(os.sync_file(record->handle), "sync");
  }
  note(os.close_handle(record->handle), "close");
  return failure;
}

void check_close(const close_failure& failure) {
  if (failure.code != 0) error_stop_saying(failure.code, failure.words);
}

}  // namespace

std::string_view what_is_in_place(file_in_place in_place) {
  switch (in_place) {
    case file_in_place::symbolic_link:
      return "is a symbolic link";
    case file_in_place::directory:
      return "is a directory";
    case file_in_place::fifo:
      return "is a FIFO";
    case file_in_place::device:
      return "is a device";
    case file_in_place::other_special:
      return "is not a regular file";
    case file_in_place::second_link:
      return "has a second hard link";
    case file_in_place::other_owner:
      return "belongs to another user";
    case file_in_place::none:
    case file_in_place::held_file_removed:
      break;
  }
  return "";
}

// The lock's handle stays open, out of the open file list, until the process ends.
void lock_file(std::string name) {
  check_reply(system_platform().lock_file(prepared_name(name)), "create", name);
}

void open_file(std::int16_t file_number, std::string name, file_mode mode,
               std::int16_t buffer_length) {
  const std::string handed_over = prepared_name(name);
  if (mode == file_mode::input && buffer_length < 1) {
    error_stop_saying(code_illegal_function_call, "a read buffer of no byte");
  }
  if (find_record(file_number) != nullptr) {
    error_stop_saying(code_file_already_open,
                      "file number" + integer_text(file_number) + " is open already");
  }
  auto record =
      new_record(std::move(name), file_number, mode, static_cast<std::uint16_t>(buffer_length));
  if (mode == file_mode::output) {
    open_for_output(std::move(record), handed_over);
  } else {
    open_for_input(std::move(record), handed_over);
  }
}

void write_quoted_text(std::int16_t file_number, std::string_view text) {
  open_file_record& record = record_for(file_number, file_mode::output);
  write_request(record, &quote, 1);
  write_bytes(record, text);
  write_request(record, &quote, 1);
}

void end_record(std::int16_t file_number) {
  open_file_record& record = record_for(file_number, file_mode::output);
  write_request(record, record_end.data(), record_end.size());
  record.position = 0;
}

void read_text_item(std::int16_t file_number, std::string& item) {
  open_file_record& record = record_for(file_number, file_mode::input);
  item.clear();
  std::uint8_t byte = 0;
  if (!skip_bytes(record, byte, [](std::uint8_t b) { return b == blank; }) || byte == end_mark) {
    error_stop_saying(code_input_past_end, escaped_text(record.name) + " ends before its records");
  }
  try {
    if (byte == quote) {
      consume_byte(record);
      read_quoted_item(record, item);
    } else {
      read_unquoted_item(record, item);
    }
  } catch (const std::bad_alloc&) {
    error_stop_saying(code_out_of_memory, "out of memory");
  }
}

void close_file(std::int16_t file_number) {
  const open_file_record* record = find_record(file_number);
  if (record == nullptr) return;
  check_close(close_record(unlink_record(record)));
}

void close_all_files() {
  while (open_files != nullptr) check_close(close_record(unlink_record(open_files.get())));
}

void close_all_files_quietly() {
  while (open_files != nullptr) {
    if (close_record(unlink_record(open_files.get())).code != 0) return;
  }
}

std::optional<bool> test_file_data_inline(const std::string& name) {
  switch (system_platform().file_data_placement(name)) {
    case data_placement::own_blocks:
      return false;
    case data_placement::inside_metadata:
      return true;
    case data_placement::not_known:
      break;
  }
  return std::nullopt;
}
