// SPDX-License-Identifier: MIT
// The files the osmi-l1 command writes: one overwrite rule for every output
// (an existing file or a folder that holds files is replaced only with
// --force), a replaced file keeps its mode, no name in the output folder is
// ever followed or re-opened (a link planted at an output's name is
// replaced, and a watcher that swaps the temporaries for links to another
// file never gets that file written), --force replaces regular files only
// and never a file the command reads, SIGTERM and SIGINT leave no temporary
// behind, and inputs that are not regular files, or are too large, are
// refused before they are read. Each holds for table build, l1b, simulate
// and demo alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run_command.hpp"

namespace {

namespace fs = std::filesystem;
using osmil1_test::contains;
using osmil1_test::read_file;
using osmil1_test::run_osmi_l1;
using osmil1_test::start_osmi_l1;
using osmil1_test::temporaries;
using osmil1_test::TempDir;
using osmil1_test::write_file;

const std::string kSample = OSMI_L1_SAMPLE_JSON;

TEST(OutputFiles, AnExistingFileIsReplacedOnlyWithForceAndKeepsItsMode) {
  TempDir dir;
  ASSERT_EQ(run_osmi_l1({"table", "build", kSample, "t.hdf"}, dir.path()).status, 0);
  ASSERT_EQ(::chmod((dir / "t.hdf").c_str(), 0640), 0);
  const std::string before = read_file(dir / "t.hdf");

  auto r = run_osmi_l1({"table", "build", kSample, "t.hdf"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "t.hdf exists; use --force to replace it")) << r.err;

  r = run_osmi_l1({"table", "build", kSample, "t.hdf", "--force"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::stat((dir / "t.hdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(dir / "t.hdf"), before);
  EXPECT_TRUE(temporaries(dir.path()).empty());

  // A link at the output's name is replaced, never written through.
  write_file(dir / "victim", "keep me");
  fs::create_symlink(dir / "victim", dir / "link.hdf");
  r = run_osmi_l1({"table", "build", kSample, "link.hdf", "--force"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir / "link.hdf"));
}

TEST(OutputFiles, TheDemosFolderIsWrittenIntoOnlyWhenEmptyOrWithForce) {
  TempDir dir;
  const std::vector<std::string> demo = {"demo", "--out", "out", "--lines", "2"};
  ASSERT_EQ(run_osmi_l1(demo, dir.path()).status, 0);
  const std::string table = read_file(dir / "out" / "sample_table.hdf");
  write_file(dir / "out" / "mine.txt", "mine");

  auto r = run_osmi_l1(demo, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "out exists and is not empty; use --force")) << r.err;

  std::vector<std::string> forced = demo;
  forced.push_back("--force");
  r = run_osmi_l1(forced, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "out" / "mine.txt"), "mine");
  EXPECT_EQ(read_file(dir / "out" / "sample_table.hdf"), table);
}

TEST(OutputFiles, TemporariesSwappedForLinksNeverGetAnotherFileWritten) {
  TempDir dir;
  fs::create_directory(dir / "out");
  write_file(dir / "victim", "keep me");
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  // The watcher: every temporary it sees is replaced by a link to the
  // victim, as someone with write access to the output folder could.
  std::thread watcher([&] {
    while (!stop.load()) {
      std::error_code ec;
      for (auto it = fs::directory_iterator(dir / "out", ec);
           !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path p = it->path();
        if (!contains(p.filename().string(), ".tmp-") || fs::is_symlink(p, ec)) continue;
        if (::unlink(p.c_str()) == 0 && ::symlink((dir / "victim").c_str(), p.c_str()) == 0) {
          ++swaps;
        }
      }
    }
  });
  int built = 0, refused = 0;
  for (int i = 0; i < 40; ++i) {
    const auto r = run_osmi_l1({"table", "build", kSample, "out/t.hdf", "--force"}, dir.path());
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
    (r.status == 0 ? built : refused) += 1;
    ASSERT_EQ(read_file(dir / "victim"), "keep me") << "build " << i << " wrote through a link";
    if (r.status == 0) {
      EXPECT_FALSE(fs::is_symlink(dir / "out" / "t.hdf")) << "build " << i;
    } else {
      EXPECT_TRUE(contains(r.err, "cannot write out/t.hdf")) << r.err;
    }
  }
  stop = true;
  watcher.join();
  EXPECT_GT(swaps.load(), 0) << "the watcher never saw a temporary";
  // The links the watcher left are its own; the command left no file of its
  // own behind.
  for (const std::string& t : temporaries(dir / "out")) EXPECT_TRUE(fs::is_symlink(t)) << t;
  RecordProperty("built", built);
  RecordProperty("refused", refused);
}

// Simulates one granule of `lines` lines into the folder "in" of `dir`;
// returns its file name, or "" when that fails.
std::string simulated_granule(const TempDir& dir, const char* lines) {
  if (run_osmi_l1({"simulate", "--out", "in", "--granules", "1", "--lines", lines}, dir.path())
          .status != 0)
    return "";
  for (const auto& e : fs::directory_iterator(dir / "in")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("OSMI_L1A_", 0) == 0) return name;
  }
  return "";
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The writers of the command, each with one of its outputs and the message
// that refuses to replace it without --force.
struct Writer {
  const char* what;
  std::vector<std::string> args;  // without --force
  std::string output;
  const char* refusal;
};

std::vector<Writer> writers(const std::string& granule) {
  const std::string l1b = "OSMI_L1B_" + granule.substr(9);
  return {
      {"l1b", {"l1b", "in/" + granule, "-o", "l1b/out.nc", "-q"}, "l1b/out.nc",
       "l1b/out.nc exists; use --force to replace it"},
      {"l1b beside its input", {"l1b", "in/" + granule, "-q"}, "in/" + l1b,
       "exists; use --force to replace it"},
      {"simulate", {"simulate", "--out", "sim", "--granules", "1", "--lines", "2"},
       "sim/sample_table.hdf", "sim/sample_table.hdf exists; use --force to replace it"},
      {"simulate's granule", {"simulate", "--out", "sim", "--granules", "1", "--lines", "2"},
       "sim/" + granule, "exists; use --force to replace it"},
      {"demo's granule", {"demo", "--out", "demo", "--granules", "1", "--lines", "2"},
       "demo/" + l1b, "demo exists and is not empty; use --force"},
  };
}

TEST(OutputFiles, EveryWriterReplacesLinksAndFilesOnlyWithForceKeepingTheirMode) {
  TempDir dir;
  const std::string granule = simulated_granule(dir, "2");
  ASSERT_FALSE(granule.empty());
  write_file(dir / "victim", "keep me");
  ASSERT_EQ(::chmod((dir / "victim").c_str(), 0600), 0);
  for (const Writer& w : writers(granule)) {
    SCOPED_TRACE(w.what);
    std::vector<std::string> forced = w.args;
    forced.push_back("--force");
    const fs::path out = dir / w.output;
    fs::create_directories(out.parent_path());
    fs::remove(out);
    fs::create_symlink(dir / "victim", out);

    // Without --force the link stays, and so does what it points to.
    auto r = run_osmi_l1(w.args, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, w.refusal)) << r.err;
    EXPECT_TRUE(fs::is_symlink(out));

    // With --force the link is replaced by the file, never written through.
    r = run_osmi_l1(forced, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_EQ(read_file(dir / "victim"), "keep me");
    EXPECT_EQ(mode_of(dir / "victim"), 0600u);

    // A replaced file keeps its mode; without --force it is left as it was.
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    r = run_osmi_l1(forced, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(out), 0640u);
    write_file(out, "mine");
    ASSERT_EQ(::chmod(out.c_str(), 0604), 0);
    r = run_osmi_l1(w.args, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, w.refusal)) << r.err;
    EXPECT_EQ(read_file(out), "mine");
    EXPECT_EQ(mode_of(out), 0604u);
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
  }
}

// What a path is, without following a link: its kind, device and inode, and
// for a regular file its bytes.
struct Node {
  mode_t kind = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string bytes;
  bool operator==(const Node&) const = default;
};
Node node_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return {st.st_mode & S_IFMT, st.st_dev, st.st_ino, S_ISREG(st.st_mode) ? read_file(p) : ""};
}

TEST(OutputFiles, ForceNeverReplacesADeviceAFifoADirectoryOrAFileTheCommandReads) {
  TempDir dir;
  const std::string granule = simulated_granule(dir, "2");
  ASSERT_FALSE(granule.empty());
  const std::string l1b = "OSMI_L1B_" + granule.substr(9);
  // A character device of the test's own (the null device's numbers), so
  // that a fault never touches the machine's.
  const bool have_device = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  fs::create_directories(dir / "beside" / l1b);
  fs::copy_file(dir / "in" / granule, dir / "beside" / granule);
  ASSERT_EQ(::link((dir / "in" / granule).c_str(), (dir / "hard.nc").c_str()), 0);
  fs::copy_file(dir / "in" / "sample_table.hdf", dir / "t.hdf");
  // A second granule named as the first one's output.
  fs::copy_file(dir / "in" / granule, dir / "in" / l1b);

  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string target;  // the path refused
    std::string message;
  } cases[] = {
      {"device", {"l1b", "in/" + granule, "-o", "null"}, "null", "null is not a regular file"},
      {"FIFO", {"l1b", "in/" + granule, "-o", "fifo"}, "fifo", "fifo is not a regular file"},
      {"directory", {"l1b", "beside/" + granule}, "beside/" + l1b, "is a directory"},
      {"the input", {"l1b", "in/" + granule, "-o", "in/" + granule}, "in/" + granule,
       "is the input in/" + std::string(granule)},
      {"a hard link to the input", {"l1b", "in/" + granule, "-o", "hard.nc"}, "hard.nc",
       "hard.nc is the input"},
      {"the granule's table", {"l1b", "in/" + granule, "-o", "in/sample_table.hdf"},
       "in/sample_table.hdf", "is the calibration table"},
      {"--table", {"l1b", "in/" + granule, "--table", "t.hdf", "-o", "t.hdf"}, "t.hdf",
       "t.hdf is the calibration table t.hdf"},
      {"another granule", {"l1b", "in/" + granule, "in/" + l1b, "--jobs", "2"}, "in/" + l1b,
       "is the input in/" + l1b},
      {"table build to a device", {"table", "build", kSample, "null"}, "null",
       "null is not a regular file"},
      {"table build to a FIFO", {"table", "build", kSample, "fifo"}, "fifo",
       "fifo is not a regular file"},
      {"simulate's table over a FIFO",
       {"simulate", "--out", "sim", "--granules", "1", "--lines", "2"}, "sim/sample_table.hdf",
       "sim/sample_table.hdf is not a regular file"},
  };
  fs::create_directory(dir / "sim");
  ASSERT_EQ(::mkfifo((dir / "sim" / "sample_table.hdf").c_str(), 0600), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.target) == "null" && !have_device) continue;
    std::vector<std::string> args = c.args;
    args.push_back("--force");
    const fs::path target = dir / c.target;
    const Node before = node_of(target), input = node_of(dir / "in" / granule);
    const auto r = run_osmi_l1(args, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(node_of(target) == before) << target;
    EXPECT_TRUE(node_of(dir / "in" / granule) == input);
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
  }
}

// Waits, at most a minute, until `ready` holds or the process `pid` is gone.
template <class Ready>
bool wait_for(pid_t pid, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready() && std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG | WNOWAIT) == pid) return ready();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return ready();
}

// Processes of the command whose working directory is in `dir` (helpers
// it starts under other names, which end with the process that started
// them, are not counted).
std::vector<std::string> processes_in(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  const std::string inside = fs::canonical(dir, ec).string();
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    const std::string cwd = fs::read_symlink(it->path() / "cwd", ignored).string();
    const fs::path exe = fs::read_symlink(it->path() / "exe", ignored);
    if (!ignored && cwd.rfind(inside, 0) == 0 && fs::equivalent(exe, OSMI_L1_EXE, ignored))
      found.push_back(pid);
  }
  return found;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutputFiles, SigtermAndSigintRemoveTheTemporaries) {
  TempDir dir;
  // A granule long enough that l1b is still writing when it is stopped.
  const std::string granule = simulated_granule(dir, "3000");
  ASSERT_FALSE(granule.empty());
  const std::vector<std::string> long_runs[] = {
      {"demo", "--out", "out/deep", "--granules", "20", "--lines", "3000"},
      {"simulate", "--out", "sim/deep", "--granules", "20", "--lines", "3000"},
      {"l1b", "in/" + granule, "-o", "l1b/deep/out.nc", "-q"},
      // Standard output's temporary, in the temporary folder.
      {"l1b", "in/" + granule, "-o", "-", "-q", "--threads", "1"},
  };
  fs::create_directories(dir / "l1b" / "deep");
  fs::create_directory(dir / "tmp");
  ASSERT_EQ(::setenv("TMPDIR", (dir / "tmp").c_str(), 1), 0);
  for (const int sig : {SIGTERM, SIGINT}) {
    for (const auto& args : long_runs) {
      SCOPED_TRACE(args[0] + " " + ::strsignal(sig));
      // Each run is stopped once its first temporary is there.
      const pid_t pid = start_osmi_l1(args, dir.path());
      ASSERT_GT(pid, 0);
      EXPECT_TRUE(wait_for(pid, [&] { return !temporaries(dir.path()).empty(); }))
          << "no temporary appeared";
      ASSERT_EQ(::kill(pid, sig), 0);
      int wstatus = 0;
      ::waitpid(pid, &wstatus, 0);
      EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig) << wstatus;
      EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
      // Nothing of the run is in place, nor the folders it made.
      EXPECT_FALSE(fs::exists(dir / "l1b" / "deep" / "out.nc"));
      EXPECT_FALSE(fs::exists(dir / "out"));
      EXPECT_FALSE(fs::exists(dir / "sim"));
    }
  }
}

TEST(OutputFiles, ASignalToL1bEndsItsWorkersAndNothingAppearsAfterIt) {
  TempDir dir;
  ASSERT_EQ(run_osmi_l1({"simulate", "--out", "in", "--granules", "3", "--lines", "1500"}, dir.path())
                .status,
            0);
  std::vector<std::string> args = {"l1b", "-o", "out", "-q", "--jobs", "3"};
  for (const auto& e : fs::directory_iterator(dir / "in"))
    if (contains(e.path().filename().string(), "L1A")) args.push_back("in/" + e.path().filename().string());
  ASSERT_EQ(args.size(), 9u);
  fs::create_directory(dir / "out");
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    // The signal goes to the command alone, not to its workers.
    const pid_t pid = start_osmi_l1(args, dir.path());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_for(pid, [&] { return temporaries(dir / "out").size() == 3; }))
        << "the workers' temporaries did not appear";
    ASSERT_EQ(::kill(pid, sig), 0);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig) << wstatus;
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{});
    EXPECT_EQ(processes_in(dir.path()), std::vector<std::string>{});
    // Long enough for a worker left running to finish its granule.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{});
  }
}

TEST(OutputFiles, SimulatesFilesAppearTogetherOrNotAtAllUnderASignal) {
  TempDir dir;
  const std::vector<std::string> args = {"simulate", "--out", "sim/pass", "--granules", "40",
                                         "--lines", "2"};
  const std::size_t kFiles = 41;  // the table and 40 granules
  int all = 0, none = 0;
  // Stopped once every file is staged, as the files go into place, at a
  // range of instants after.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    for (const int delay_us : {0, 200, 500, 1000, 2000, 4000}) {
      SCOPED_TRACE(std::string(::strsignal(sig)) + " after " + std::to_string(delay_us) + " us");
      const pid_t pid = start_osmi_l1(args, dir.path());
      ASSERT_GT(pid, 0);
      wait_for(pid, [&] { return temporaries(dir / "sim" / "pass").size() == kFiles; });
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      ::kill(pid, sig);
      ::waitpid(pid, nullptr, 0);
      EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
      const std::size_t placed = names_in(dir / "sim" / "pass").size();
      EXPECT_TRUE(placed == 0 || placed == kFiles) << placed << " of " << kFiles << " files";
      if (placed == 0) {
        EXPECT_FALSE(fs::exists(dir / "sim")) << "the folders made are left";
        ++none;
      } else {
        ++all;
      }
      fs::remove_all(dir / "sim");
    }
  }
  RecordProperty("all", all);
  RecordProperty("none", none);
}

TEST(OutputFiles, AFileSizeLimitIsReportedAsFileTooLargeAndLeavesNothing) {
  TempDir dir;
  const std::string granule = simulated_granule(dir, "200");
  ASSERT_FALSE(granule.empty());
  fs::create_directory(dir / "l1b");
  fs::create_directory(dir / "tmp");
  ASSERT_EQ(::setenv("TMPDIR", (dir / "tmp").c_str(), 1), 0);
  const struct {
    std::vector<std::string> args;
    std::string file;  // named in the message
    long limit;        // bytes
  } cases[] = {
      {{"l1b", "in/" + granule, "-o", "l1b/out.nc", "-q"}, "l1b/out.nc", 16384},
      // Standard output's temporary, in the temporary folder.
      {{"l1b", "in/" + granule, "-o", "-", "-q"}, "-: cannot write", 16384},
      {{"l1b", "in/" + granule, "-o", "l1b", "-q", "--jobs", "2", "in/" + granule},
       "l1b/OSMI_L1B_" + granule.substr(9), 16384},
      // Room for the table, not for a granule.
      {{"simulate", "--out", "sim/pass", "--granules", "2", "--lines", "200"}, "sim/pass/OSMI_L1A_",
       65536},
#ifndef __SANITIZE_ADDRESS__
      // HDF4 keeps the records of a file whose writes failed, which
      // LeakSanitizer reports at the command's exit.
      {{"table", "build", kSample, "t.hdf"}, "t.hdf", 16384},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto before = dir.files();
    const auto r = osmil1_test::run_osmi_l1_with_file_size_limit(c.args, dir.path(), c.limit);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.file) && contains(r.err, "file too large")) << r.err;
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(dir.files(), before);
    EXPECT_EQ(names_in(dir / "l1b"), std::vector<std::string>{});
  }
}

TEST(OutputFiles, InputsThatAreNotRegularFilesOrTooLargeAreRefusedUnread) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Sparse: larger than the limit without taking the space.
  {
    const int fd = ::open((dir / "huge.json").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (std::int64_t{64} << 20) + 1), 0);
    ::close(fd);
  }
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"table", "build", "/dev/zero", "t.hdf"}, "not a regular file"},
      {{"table", "build", "fifo", "t.hdf"}, "not a regular file"},
      {{"table", "build", ".", "t.hdf"}, "a directory"},
      {{"table", "build", "huge.json", "t.hdf"}, "larger than 67108864 bytes"},
      {{"demo", "--out", "d", "--table-json", "/dev/zero"}, "not a regular file"},
      {{"table", "check", "fifo"}, ""},
      {{"table", "dump", "/dev/zero"}, ""},
  };
  for (const auto& c : cases) {
    const auto r = run_osmi_l1(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.args[1] << " " << c.args[2] << ": " << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "t.hdf"));
  EXPECT_FALSE(fs::exists(dir / "d"));
}

TEST(OutputFiles, DashIsStandardInputAndOutput) {
  TempDir dir;
  auto r = run_osmi_l1({"table", "build", "-", "t.hdf"}, dir.path(), read_file(kSample));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string table = read_file(dir / "t.hdf");
  r = run_osmi_l1({"table", "build", kSample, "-"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, table);
  r = run_osmi_l1({"table", "check", "-"}, dir.path(), table);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "good")) << r.out;
}

}  // namespace
