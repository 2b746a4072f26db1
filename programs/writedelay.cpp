/*
 * Hands the command line to the shared `program_main`, fixed to the write variant.
 */
#include "programs/program_main.h"

int main(int argc, char** argv) {
  return program_main<delay_variant::write>({"writedelay", "write"}, argc, argv);
}
