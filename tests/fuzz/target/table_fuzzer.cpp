// SPDX-License-Identifier: MIT
// libFuzzer target of the calibration table reader: each input is written to
// a file of its own and run through the calibration family (see
// exercise_table.hpp). HDF4 keeps files by path, so no path is used twice.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/exercise_table.hpp"

namespace {

// A scratch directory for this process, removed when it ends. Plain
// characters: the exit handler runs after static objects are destroyed.
char scratch_dir[] = "/tmp/osmil1-fuzz-XXXXXX";

const char* scratch() {
  static const bool made = [] {
    if (mkdtemp(scratch_dir) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir, ec);
    });
    return true;
  }();
  (void)made;
  return scratch_dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static unsigned long inputs = 0;
  const std::string path = std::string(scratch()) + "/input-" + std::to_string(++inputs) + ".hdf";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
  osmil1_test::exercise_table(path.c_str());
  ::unlink(path.c_str());
  return 0;
}
