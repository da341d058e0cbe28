// SPDX-License-Identifier: MIT
// How the osmi-l1 command publishes its outputs, read from the system calls
// it makes (strace -f -y) and from what a signal leaves: every output,
// netCDF file, Zarr store, table or simulate's set, appears by one protocol
// (every file and folder of it synced, a folder's all at once by one
// syncfs, then the rename, then the folder that holds it synced); a Zarr store under SIGINT, SIGTERM or SIGHUP
// leaves no temporary, as a netCDF file does; and --force replaces a store
// only when the command wrote it and it holds nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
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

bool have_strace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Runs osmi-l1 with `args` in `cwd` under strace -f -y, tracing the calls
// that sync and rename; returns the trace's lines, empty when the command
// fails.
std::vector<std::string> traced(const std::vector<std::string>& args, const fs::path& cwd) {
  const std::string trace = (cwd / ".trace").string();
  std::vector<std::string> argv_s = {"strace", "-f", "-y", "-qq", "-o", trace,
                                     "-e", "trace=fsync,fdatasync,syncfs,rename,renameat,renameat2",
                                     OSMI_L1_EXE};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment as it is, but for LeakSanitizer in a sanitized build:
  // it stops the process's threads with ptrace, which a traced process
  // cannot.
  std::vector<std::string> env_s;
  for (char **e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) env_s.push_back(*e);
  env_s.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
  std::vector<char*> envp;
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string where = cwd.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    if (::chdir(where.c_str()) != 0) ::_exit(127);
    ::execvpe("strace", argv.data(), envp.data());
    ::_exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  std::vector<std::string> lines;
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) return lines;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  fs::remove(trace);
  return lines;
}

// One sync or rename of a trace, in its order.
struct Call {
  bool rename;
  std::string path;      // the synced path, or the rename's new path
  std::string old_path;  // the rename's old path
  bool whole = false;    // a sync of the file system that holds `path` (syncfs)
};

// Reads, at `at` in `line`, a descriptor as strace -y shows it ("3</path>")
// into `path`, or a quoted string ("\"name\""), and the ", " after it;
// false when the text there is neither.
bool take(const std::string& line, std::size_t& at, std::string& out) {
  std::size_t end;
  if (at < line.size() && line[at] == '"') {
    end = line.find('"', at + 1);
    if (end == std::string::npos) return false;
    out = line.substr(at + 1, end - at - 1);
  } else {
    const std::size_t open = line.find('<', at);
    end = line.find('>', open);
    if (open == std::string::npos || end == std::string::npos ||
        line.find_first_not_of("0123456789", at) != open)
      return false;
    out = line.substr(open + 1, end - open - 1);
  }
  at = end + 1;
  if (line.compare(at, 2, ", ") == 0) at += 2;
  return true;
}

// The successful syncs and renames of a trace (strace -y shows each
// descriptor's path as the call found it).
std::vector<Call> calls_of(const std::vector<std::string>& lines) {
  std::vector<Call> calls;
  // A call that another process's call interrupts in the trace is split in
  // two lines, "PID call(... <unfinished ...>" and "PID <... call
  // resumed>...)": joined again, at its end.
  std::map<std::string, std::string> unfinished;
  for (const std::string& raw : lines) {
    const std::string pid = raw.substr(0, raw.find(' '));
    std::string line = raw;
    if (const auto cut = line.find(" <unfinished ...>"); cut != std::string::npos) {
      unfinished[pid] = line.substr(0, cut);
      continue;
    }
    if (const auto resumed = line.find(" resumed>"); resumed != std::string::npos) {
      line = unfinished[pid] + line.substr(resumed + 9);
      unfinished.erase(pid);
    }
    // Successful calls only: the line ends in "= 0".
    const std::size_t last = line.find_last_not_of(' ');
    if (last == std::string::npos || last < 2 || line.compare(last - 2, 3, "= 0") != 0) continue;
    std::size_t at;
    std::string a, b, c, d;
    if ((at = line.find(" fsync(")) != std::string::npos ||
        (at = line.find(" fdatasync(")) != std::string::npos) {
      at = line.find('(', at) + 1;
      if (take(line, at, a)) calls.push_back({false, a, ""});
    } else if ((at = line.find(" syncfs(")) != std::string::npos) {
      at = line.find('(', at) + 1;
      if (take(line, at, a)) calls.push_back({false, a, "", true});
    } else if ((at = line.find(" renameat2(")) != std::string::npos ||
               (at = line.find(" renameat(")) != std::string::npos) {
      at = line.find('(', at) + 1;
      if (take(line, at, a) && take(line, at, b) && take(line, at, c) && take(line, at, d))
        calls.push_back({true, c + "/" + d, a + "/" + b});
    }
  }
  return calls;
}

// Checks that `output` (a file or a folder, as it stands now) was published
// by the protocol in `calls`: a rename onto it from a temporary, before it
// a sync of every file and folder of the temporary, after it a sync of the
// folder that holds it.
void expect_published(const std::vector<Call>& calls, const fs::path& output) {
  SCOPED_TRACE(output.string());
  const std::string final_path = fs::canonical(output).string();
  std::size_t at = calls.size();
  for (std::size_t k = 0; k < calls.size(); ++k)
    if (calls[k].rename && calls[k].path == final_path && contains(calls[k].old_path, ".tmp-")) at = k;
  ASSERT_LT(at, calls.size()) << "no rename onto it";
  const std::string temp = calls[at].old_path;
  std::vector<std::string> members = {""};
  if (fs::is_directory(output)) {
    for (const auto& e : fs::recursive_directory_iterator(output))
      members.push_back("/" + e.path().lexically_relative(output).string());
  }
  for (const std::string& m : members) {
    // Synced itself, or with the whole of the temporary folder (syncfs).
    const auto synced = std::find_if(
        calls.begin(), calls.begin() + static_cast<long>(at), [&](const Call& c) {
          return !c.rename && (c.path == temp + m || (c.whole && c.path == temp));
        });
    EXPECT_NE(synced, calls.begin() + static_cast<long>(at)) << m << " not synced before the rename";
  }
  const std::string folder = fs::path(final_path).parent_path().string();
  EXPECT_TRUE(std::any_of(calls.begin() + static_cast<long>(at), calls.end(),
                          [&](const Call& c) { return !c.rename && c.path == folder; }))
      << "its folder " << folder << " not synced after the rename";
}

std::vector<std::string> granules_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (contains(e.path().filename().string(), "L1A")) found.push_back(e.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

TEST(Publish, EveryOutputIsSyncedRenamedAndItsFolderSynced) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  ASSERT_EQ(run_osmi_l1({"simulate", "--out", "in", "--granules", "2", "--lines", "40"}, dir.path())
                .status,
            0);
  const std::vector<std::string> in = granules_in(dir / "in");
  ASSERT_EQ(in.size(), 2u);
  fs::create_directory(dir / "jobs");
  // Each run's outputs: a file or store, or every name in a folder of the
  // run's own; the folders the run made (their parents must be synced too).
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string output;  // relative to the test's folder
    std::size_t files;   // when output is a folder of outputs: how many
    std::vector<std::string> made;
  } cases[] = {
      {"table build", {"table", "build", kSample, "t.hdf"}, "t.hdf", 0, {}},
      {"simulate's set, in folders it makes",
       {"simulate", "--out", "sim/pass", "--granules", "2", "--lines", "2"}, "sim/pass", 3,
       {"sim", "sim/pass"}},
      {"demo", {"demo", "--out", "demo", "--granules", "1", "--lines", "2"}, "demo", 3, {"demo"}},
      {"l1b, netCDF", {"l1b", "-q", "in/" + in[0], "-o", "a.nc"}, "a.nc", 0, {}},
      {"l1b, netCDF replaced", {"l1b", "-q", "in/" + in[0], "-o", "a.nc", "--force"}, "a.nc", 0, {}},
      {"l1b, Zarr", {"l1b", "-q", "--format", "zarr", "in/" + in[0], "-o", "a.zarr"}, "a.zarr", 0, {}},
      {"l1b, Zarr replaced",
       {"l1b", "-q", "--format", "zarr", "in/" + in[0], "-o", "a.zarr", "--force"}, "a.zarr", 0, {}},
      {"l1b --jobs, Zarr",
       {"l1b", "-q", "--jobs", "2", "--format", "zarr", "in/" + in[0], "in/" + in[1], "-o", "jobs"},
       "jobs", 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Call> calls = calls_of(traced(c.args, dir.path()));
    ASSERT_FALSE(calls.empty()) << "the command failed";
    std::vector<fs::path> outputs = {dir / c.output};
    if (c.files > 0) {
      outputs.clear();
      for (const auto& e : fs::directory_iterator(dir / c.output)) outputs.push_back(e.path());
      ASSERT_EQ(outputs.size(), c.files);
    }
    for (const fs::path& o : outputs) expect_published(calls, o);
    // A folder made holds its name on disk: its parent synced.
    for (const std::string& made : c.made) {
      const std::string parent = fs::canonical(dir / made).parent_path().string();
      EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                              [&](const Call& k) { return !k.rename && k.path == parent; }))
          << made << ": " << parent << " not synced";
    }
  }
}

TEST(Publish, ZarrStoresUnderSignalsAtRandomMomentsLeaveNoTemporary) {
  TempDir dir;
  ASSERT_EQ(run_osmi_l1({"simulate", "--out", "in", "--granules", "3", "--lines", "3000"}, dir.path())
                .status,
            0);
  std::vector<std::string> args = {"l1b", "-q", "--jobs", "3", "--format", "zarr", "-o", "out"};
  for (const std::string& g : granules_in(dir / "in")) args.push_back("in/" + g);
  fs::create_directory(dir / "out");
  // How long a whole run takes here: the signals fall anywhere in it.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run_osmi_l1(args, dir.path()).status, 0);
  const long run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - t0)
                          .count();
  fs::remove_all(dir / "out");
  std::mt19937 random(20270103);
  std::uniform_int_distribution<long> moment(0, run_us);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int stopped = 0;
  for (int trial = 0; trial < 30; ++trial) {
    const int sig = signals[trial % 3];
    const long delay_us = moment(random);
    SCOPED_TRACE(std::string(::strsignal(sig)) + " after " + std::to_string(delay_us) + " us");
    fs::create_directory(dir / "out");
    const pid_t pid = start_osmi_l1(args, dir.path());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(pid, sig);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    if (WIFSIGNALED(wstatus)) ++stopped;
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
    // What is in place is whole: each store with its consolidated metadata.
    for (const auto& e : fs::directory_iterator(dir / "out"))
      EXPECT_TRUE(fs::is_regular_file(e.path() / ".osmi-l1b")) << e.path();
    fs::remove_all(dir / "out");
  }
  // Most runs were stopped part of the way, not after their end.
  EXPECT_GT(stopped, 15);
}

TEST(Publish, ForceReplacesOnlyAStoreTheCommandWroteAndNothingElse) {
  TempDir dir;
  ASSERT_EQ(run_osmi_l1({"simulate", "--out", "in", "--granules", "1", "--lines", "4"}, dir.path())
                .status,
            0);
  const std::string granule = "in/" + granules_in(dir / "in").at(0);
  const auto l1b = [&](const std::string& out) {
    return run_osmi_l1({"l1b", "-q", "--format", "zarr", granule, "-o", out, "--force"}, dir.path());
  };
  ASSERT_EQ(l1b("mine.zarr").status, 0);
  const std::string chunk = read_file(dir / "mine.zarr" / "band_412" / "0.0");
  // Its own store, replaced whole.
  write_file(dir / "mine.zarr" / "band_412" / "0.0", "stale");
  auto r = l1b("mine.zarr");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "mine.zarr" / "band_412" / "0.0"), chunk);

  // Anything else is refused and left as it is: another writer's store (a
  // plain .zgroup), a store of the command's that holds a file of the
  // user's, a regular file.
  fs::create_directory(dir / "theirs.zarr");
  write_file(dir / "theirs.zarr" / ".zgroup", "{\"zarr_format\": 2}");
  write_file(dir / "theirs.zarr" / "notes.txt", "keep me");
  ASSERT_EQ(l1b("added.zarr").status, 0);
  write_file(dir / "added.zarr" / "band_412" / "notes.txt", "keep me");
  write_file(dir / "plain", "keep me");
  const struct {
    std::string out, kept, why;
  } refused[] = {
      {"theirs.zarr", "theirs.zarr/notes.txt", "(no .osmi-l1b)"},
      {"added.zarr", "added.zarr/band_412/notes.txt",
       "(it holds band_412/notes.txt, which the store's .osmi-l1b does not list)"},
      {"plain", "plain", "(not a folder)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.out);
    r = l1b(c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, c.out + " exists and is not a store this tool wrote " + c.why +
                                    "; --force replaces only such stores"))
        << r.err;
    EXPECT_EQ(read_file(dir / c.kept), "keep me");
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
