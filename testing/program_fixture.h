// For tests: a started program on the in-memory platform, and a way to run it to its end.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "frame/program.h"
#include "testing/memory_platform.h"

struct program_fixture : ::testing::Test {
  memory_platform os;

  program_fixture() {
    use_platform(os);
    pending_break.store(false);
    start_program();
  }

  // Runs `body`, which must end the program, and tells how it ended.
  program_exit run_to_end(const std::function<void()>& body) {
    try {
      body();
    } catch (const program_exit& end) {
      return end;
    }
    ADD_FAILURE() << "the program did not end";
    return {-1, -1};
  }
};
