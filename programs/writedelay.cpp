#include "console/screen.h"
#include "frame/program.h"
#include "platform/real_platform.h"

int main() {
  static real_platform os;
  use_platform(os);
  start_program();
  clear_screen();
  end_program();
}
