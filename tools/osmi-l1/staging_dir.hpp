// SPDX-License-Identifier: MIT
// A folder of outputs that appear together: the files are written under their
// own names in a hidden folder inside the output folder, and moved into the
// output folder only when the whole command has succeeded.
#pragma once

#include <filesystem>

#include "cli.hpp"

namespace osmi_cli {

class StagingDir {
 public:
  // Creates `out` (and its missing parents) and the hidden folder in it.
  explicit StagingDir(const std::filesystem::path &out);
  StagingDir(const StagingDir &) = delete;
  StagingDir &operator=(const StagingDir &) = delete;
  // Removes the hidden folder with what it holds, and the folders made for
  // `out` when the command failed and they are left empty.
  ~StagingDir();

  const std::filesystem::path &path() const { return temp_; }
  const std::filesystem::path &out() const { return out_; }

  // Moves every file of the hidden folder into the output folder, in name
  // order; an existing file is replaced only when `overwrite`.
  void commit(bool overwrite);

 private:
  std::filesystem::path out_, temp_;
  Staging dirs_;  // remembers the folders made for `out`
};

}  // namespace osmi_cli
