// SPDX-License-Identifier: MIT
// Runs the calibration family over each table named on the command line (see
// exercise_table.hpp) and prints each load's status. A table that makes the
// library crash, or break its documented outputs, ends the process abnormally.
//
//   osmil1_load_tables FILE...
#include <cstdio>

#include "fuzz/exercise_table.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::printf("%d %s\n", osmil1_test::exercise_table(argv[i]), argv[i]);
  }
  return 0;
}
