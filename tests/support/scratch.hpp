// SPDX-License-Identifier: MIT
// A scratch directory for one test or benchmark process, removed at its end.
// Every file gets a path of its own: HDF4 keeps files by path, so a path is
// never reused within a process.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace osmil1_test {

class Scratch {
 public:
  static Scratch &get() {
    static Scratch scratch;
    return scratch;
  }
  // A new path in the directory: STEM-N.hdf.
  std::string path(const std::string &stem) {
    return dir_ + "/" + stem + "-" + std::to_string(++counter_) + ".hdf";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  // Without a directory of its own the process stops: falling back on a
  // shared one would remove that at the end.
  Scratch() {
    std::string templ = (std::filesystem::temp_directory_path() / "osmil1-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      std::perror("osmil1 scratch directory");
      std::abort();
    }
    dir_ = templ;
  }
  std::string dir_;
  int counter_ = 0;
};

}  // namespace osmil1_test
