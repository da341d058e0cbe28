// SPDX-License-Identifier: MIT
// libFuzzer target of the calibration table reader: each input is written to
// a file of its own and run through the calibration family (see
// exercise_table.hpp). HDF4 keeps files by name, so no path is used twice.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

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

// The data elements of an input, as its descriptor blocks name them: the
// offset and length of each that lies inside the input.
struct Span {
  std::size_t offset, length;
};
std::vector<Span> elements_of(const std::uint8_t* data, std::size_t size) {
  const auto be16 = [data](std::size_t at) { return std::size_t{data[at]} << 8 | data[at + 1]; };
  const auto be32 = [&be16](std::size_t at) { return be16(at) << 16 | be16(at + 2); };
  std::vector<Span> spans;
  std::size_t block = 4;
  for (int blocks = 0; blocks < 64 && block != 0 && block + 6 <= size; ++blocks) {
    const std::size_t count = be16(block);
    for (std::size_t i = 0; i < count && block + 6 + 12 * (i + 1) <= size; ++i) {
      const std::size_t dd = block + 6 + 12 * i;
      const std::size_t offset = be32(dd + 4), length = be32(dd + 8);
      if (be16(dd) != 1 && length > 0 && offset < size && length <= size - offset) {
        spans.push_back({offset, length});
      }
      // The descriptor itself is an element of the input too.
      spans.push_back({dd, 12});
    }
    block = be32(block + 2);
  }
  return spans;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size,
                                        std::size_t max_size);

// Three mutations in four change the contents of one data element (or one
// descriptor) of the input and nothing else, so that every element HDF4
// parses is reached past the checks of the file's structure; the fourth is
// libFuzzer's own, over the whole input.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::minstd_rand random(seed);
  if (size >= 16 && random() % 4 != 0) {
    const std::vector<Span> spans = elements_of(data, size);
    if (!spans.empty()) {
      const Span& e = spans[random() % spans.size()];
      LLVMFuzzerMutate(data + e.offset, e.length, e.length);
      return size;
    }
  }
  return LLVMFuzzerMutate(data, size, max_size);
}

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
