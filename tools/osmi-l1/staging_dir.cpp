// SPDX-License-Identifier: MIT
#include "staging_dir.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "place_file.hpp"

namespace osmi_cli {

namespace fs = std::filesystem;

StagingDir::StagingDir(const fs::path &out) : out_(out) {
  // Whether files of `out` may be replaced is decided file by file on commit.
  dirs_.create_directories(out, true);
  // mkdtemp overwrites the X's in place, hence a writable string.
  std::string templ = (out / ".osmi-l1-XXXXXX").string();
  if (!::mkdtemp(templ.data()))
    fail(strf("cannot write in %s: %s", out.c_str(), std::strerror(errno)));
  temp_ = templ;
  remove_on_signal(temp_);
}

StagingDir::~StagingDir() {
  // The signal list lets go of the path before it is removed. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  forget_on_signal(temp_);
  std::error_code ec;
  fs::remove_all(temp_, ec);
}

void StagingDir::commit(bool overwrite) {
  // The names are collected before anything moves, since changing a folder while iterating over it
  // may skip entries.
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(temp_)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path &from : files) {
    const fs::path to = out_ / from.filename();
    if (osmi_l1b::place_file(from.c_str(), to.c_str(), overwrite) != 0) {
      if (errno == EEXIST) fail(strf("%s exists; use --force to replace it", to.c_str()));
      fail(strf("cannot write %s: %s", to.c_str(), std::strerror(errno)));
    }
  }
  // Reached only when every file is in place; until then the folders made for `out` still count as
  // those of a failed command.
  dirs_.commit();
}

}  // namespace osmi_cli
