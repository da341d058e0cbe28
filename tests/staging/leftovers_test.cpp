// SPDX-License-Identifier: MIT
// remove_leftovers: the temporaries of a writer killed before its commit
// (a file and a staged folder) are removed by its process id, once it has
// ended; while it runs nothing is; another writer's temporaries, names of
// other forms, and what a link of the writer's name points to stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "staging/staged_files.hpp"

namespace fs = std::filesystem;
using osmi_staging::remove_leftovers;
using osmi_staging::Staging;

namespace {

std::set<std::string> names_in(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

void touch(const fs::path &p, const std::string &text = "x") { std::ofstream(p) << text; }

class Leftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("osmil1-leftovers-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A writer (a child) that stages a file and a folder with a file in it
  // in dir_, then waits to be killed; returns its pid once both exist.
  pid_t start_writer() {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      Staging staging;
      staging.open(dir_ / "out.nc", false);
      const fs::path folder = staging.open_folder(dir_ / "out.zarr", false, ".marker");
      touch(folder / "chunk");
      fs::create_directory(folder / "band");
      touch(folder / "band" / "0.0");
      if (::write(ready[1], "r", 1) != 1) ::_exit(2);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    return pid;
  }

  fs::path dir_;
};

TEST_F(Leftovers, KilledWritersTemporariesGoOthersStay) {
  // This process's own temporary, live: another writer's.
  Staging mine;
  mine.open(dir_ / "mine.nc", false);
  const pid_t writer = start_writer();
  const std::string w = std::to_string(writer);
  // Names that are not the writer's temporaries, though close to them.
  const std::string hex = "0123456789abcdef";
  const std::set<std::string> foreign = {
      "out.nc",                                       // a final name
      ".out.nc.tmp-" + w + "-" + hex + "0",           // 17 digits
      ".out.nc.tmp-" + w + "-0123456789ABCDEF",       // upper case
      ".out.nc.tmp-" + w + "0-" + hex,                // another pid that starts alike
      "out.nc.tmp-" + w + "-" + hex,                  // no leading dot
      ".tmp-" + w + "-" + hex,                        // no final name
  };
  for (const std::string &n : foreign) touch(dir_ / n);
  // A link of the writer's form into a folder outside: the link goes, what
  // it points to stays.
  const fs::path outside = dir_.string() + "-outside";
  fs::create_directories(outside);
  touch(outside / "keep");
  fs::create_directory_symlink(outside, dir_ / (".linked.tmp-" + w + "-" + hex));

  const std::set<std::string> before = names_in(dir_);
  // While the writer runs, nothing is removed.
  try {
    remove_leftovers(dir_, writer);
    ADD_FAILURE() << "a running writer's temporaries were taken";
  } catch (const osmi_staging::Error &e) {
    EXPECT_EQ(e.err(), EBUSY) << e.what();
  }
  EXPECT_EQ(names_in(dir_), before);

  // Killed and ended, not yet waited for: its file, its folder and the
  // link go.
  ::kill(writer, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(writer), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(remove_leftovers(dir_, writer), 3u);
  std::set<std::string> expected = foreign;
  for (const std::string &n : before) {
    if (n.rfind(".mine.nc.tmp-" + std::to_string(::getpid()) + "-", 0) == 0) expected.insert(n);
  }
  EXPECT_EQ(expected.size(), foreign.size() + 1);
  EXPECT_EQ(names_in(dir_), expected);
  EXPECT_TRUE(fs::exists(outside / "keep"));
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
  // Gone for good: nothing of its is left to remove.
  EXPECT_EQ(remove_leftovers(dir_, writer), 0u);
  fs::remove_all(outside);
}

TEST_F(Leftovers, AFolderThatCannotBeReadIsAnError) {
  const pid_t writer = start_writer();
  ::kill(writer, SIGKILL);
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
  try {
    remove_leftovers(dir_ / "missing", writer);
    ADD_FAILURE() << "a missing folder was read";
  } catch (const osmi_staging::Error &e) {
    EXPECT_EQ(e.err(), ENOENT) << e.what();
  }
  EXPECT_EQ(remove_leftovers(dir_, writer), 2u);
}

}  // namespace
