/*
 * Binds the shared command-line and run sequence to the read variant at compile time.
 */
#include "programs/program_main.h"

int main(int argc, char** argv) {
  return program_main<delay_variant::read>({"readdelay", "read"}, argc, argv);
}
