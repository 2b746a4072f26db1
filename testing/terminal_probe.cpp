// Test-only program on the real platform: draws a chosen scene with the screen operations, or
// echoes the codes of the keys it reads, so that tests can look at a real terminal.
//   terminal_probe colours | glyphs | scroll [once] | wide | error | keys [count]
#include <string>
#include <string_view>

#include "console/screen.h"
#include "frame/program.h"
#include "platform/real_platform.h"
#include "text/text.h"

namespace {

void draw_colours() {
  for (int foreground = 0; foreground < 16; ++foreground) {
    set_colours(static_cast<std::int16_t>(foreground), 0);
    write_text("X");
  }
  end_line();
  for (int background = 0; background < 8; ++background) {
    set_colours(7, static_cast<std::int16_t>(background));
    write_text("Y");
  }
  end_line();
  set_colours(16 + 12, 1);
  write_text("B");
  set_colours(7, 0);
  end_line();
}

void draw_glyphs() {
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) every_byte += static_cast<char>(byte);
  put_chars(every_byte);
  end_line();
}

// Thirty numbered lines; shown after each line, or only once at the end.
void draw_scroll(bool shown_once) {
  for (int line = 1; line <= 30; ++line) {
    write_text("line" + integer_text(line));
    end_line();
    if (!shown_once) show_screen();
  }
}

void draw_wide() {
  std::string line;
  for (int column = 0; column < 80; ++column) line += static_cast<char>('A' + column % 26);
  write_text(line);
  write_text("next");
  end_line();
}

// Echoes each key as its two codes, one row each, with the cursor shown while it waits.
void echo_keys(int count) {
  write_text("keys");
  end_line();
  platform& os = system_platform();
  for (int echoed = 0; echoed != count;) {
    screen.cursor_visible = true;
    show_screen();
    os.wait_for_key();
    test_pending_break();
    while (echoed != count && os.key_waiting()) {
      const key_event key = os.next_key();
      if (key.char_code == 'q') return;
      write_text(integer_text(key.char_code) + integer_text(key.scan_code));
      end_line();
      ++echoed;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  static real_platform os;
  use_platform(os);
  start_program();
  clear_screen();
  const std::string_view scene = argc > 1 ? argv[1] : "";
  const std::string_view option = argc > 2 ? argv[2] : "";
  if (scene == "colours") draw_colours();
  if (scene == "glyphs") draw_glyphs();
  if (scene == "scroll") draw_scroll(option == "once");
  if (scene == "wide") draw_wide();
  if (scene == "error") {
    write_text("before");
    error_stop_at(61, 7, "the disk is full");
  }
  if (scene == "keys") echo_keys(option.empty() ? -1 : std::stoi(std::string(option)));
  end_program();
}
