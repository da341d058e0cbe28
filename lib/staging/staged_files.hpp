// SPDX-License-Identifier: MIT
// Output files that appear only when complete. Each file is first written to
// a temporary created with O_EXCL|O_NOFOLLOW beside its final path (in the
// same folder, so that the rename stays on one file system) and written only
// through its descriptor; Staging::commit() renames the temporaries into
// place. No name is opened twice and no symbolic link is followed: a link
// at a final path is replaced, not written through. Only a regular file or
// a link is ever replaced, never a device, a FIFO, a socket or a directory,
// and never a file the job reads (Staging::keep). A replaced regular file
// keeps its mode; a new file gets 0666 less the umask.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace osmi_staging {

// A file that cannot be staged or put in place. The message names the final
// path: "<path> exists; use --force to replace it", "cannot write <path>:
// <reason>", "<path> is a directory", "<path> is not a regular file; --force
// replaces regular files only", "<path> is the input <input>; --force never
// replaces an input".
class Error : public std::runtime_error {
 public:
  Error(const std::string &message, std::string path, std::string reason, int err = 0)
      : std::runtime_error(message), path_(std::move(path)), reason_(std::move(reason)), err_(err) {}
  // The final path the error is about.
  const std::string &path() const { return path_; }
  // For "cannot write <path>: <reason>", the reason; otherwise empty.
  const std::string &reason() const { return reason_; }
  // The system's error number of the failure: what the failed call gave
  // ("cannot write": EACCES, ENOENT, ENOSPC...), EEXIST for "exists; use
  // --force", EISDIR for "is a directory", ENOTDIR for "is not a
  // directory"; 0 for a refusal that is no system error (an input, a store
  // of another writer).
  int err() const { return err_; }

 private:
  std::string path_, reason_;
  int err_;
};

// From now on, SIGINT, SIGTERM and SIGHUP remove every temporary not yet
// committed before the signal ends the process (a signal the process
// ignores stays ignored). The handlers are installed with the first
// temporary or the first worker. SIGXFSZ is ignored, so that a write past
// the file-size limit (ulimit -f) fails with EFBIG and is reported like any
// other failed write. For commands; a library that hosts Staging in another
// program (the Python extension) leaves the program's signals alone.
void remove_temporaries_on_signal();

// A worker process (a child of this one) that stages files of its own. Once
// remove_temporaries_on_signal() is in force, SIGINT, SIGTERM or SIGHUP to
// this process is passed on to every worker watched, and the process waits
// for them to end (each removes its own temporaries) before it removes its
// temporaries and ends: no worker outlives it. At most kMaxWorkers at once.
inline constexpr int kMaxWorkers = 256;
void watch_worker(pid_t pid);
// Stops watching a worker once it has been waited for.
void unwatch_worker(pid_t pid);

// In a worker just forked (before it does anything else): ends it by
// SIGTERM when its parent `parent` ends, however that ends, and ignores
// SIGPIPE, so that a worker whose parent is gone still removes its
// temporaries. Returns false when the parent has already ended.
bool end_with_parent(pid_t parent);

// The signals above blocked while it lives, for the instants between a
// fork and watch_worker(); the mask before is put back on destruction.
class SignalsHeld {
 public:
  SignalsHeld();
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;
  ~SignalsHeld();

 private:
  sigset_t old_;
};

// The reason a write failed with `err`, in messages: strerror's text, and
// for EFBIG "file too large (the file-size limit, ulimit -f)".
std::string write_error(int err);

// The files one job puts in place together. Temporaries not committed are
// removed on destruction (and on a signal, see above), and so are the
// directories that create_directories() made, when they are left empty. The
// final path "-" is standard output: its temporary is made in the temporary
// folder (TMPDIR, else /tmp), and commit() copies it out, then removes it.
class Staging {
 public:
  Staging() = default;
  Staging(const Staging &) = delete;
  Staging &operator=(const Staging &) = delete;
  ~Staging();

  // The words that name the option to replace outputs in this staging's
  // messages ("use --force to replace it"): "--force" unless named, as a
  // program that gives its users the option in other words names it.
  void name_force(std::string words) { force_ = std::move(words); }

  // Marks `input` as a file the job reads, called `role` in messages ("the
  // input", "the calibration table"): no final path staged from then on
  // that names the same file (device and inode; a link at the final path is
  // not followed) is replaced, with or without overwrite. A staged `input`
  // is taken as its temporary; one that does not exist marks nothing.
  void keep(const std::filesystem::path &input, const std::string &role);

  // Creates `dir` and its missing parents; remembers which were made. An
  // existing directory that holds anything is taken only when `replace` is
  // true (the command's --force).
  void create_directories(const std::filesystem::path &dir, bool replace);

  // Throws the Error that open() gives for `final_path` as it stands now,
  // when it would refuse it; stages nothing.
  void check_target(const std::filesystem::path &final_path, bool overwrite) const;

  // Stages `final_path` and returns the descriptor of its temporary, open
  // for reading and writing and owned by the Staging. Fails when
  // `final_path` exists and `overwrite` is false, is neither a regular file
  // nor a symbolic link, or is a file kept by keep().
  int open(const std::filesystem::path &final_path, bool overwrite);

  // Stages `final_path` as open() does and returns a name that reaches its
  // temporary through the descriptor (under /proc/self/fd), for writers
  // that take a file name.
  std::filesystem::path add(const std::filesystem::path &final_path, bool overwrite);

  // Stages the folder `final_path`, made whole in a temporary folder beside
  // it and renamed into place by commit(); returns the temporary folder's
  // absolute path, for writers that make a tree of files. An existing
  // `final_path` is replaced (with `overwrite`) only when it is a folder
  // that this writer made: it holds a regular file named `marker` that
  // lists, one per line, the paths (relative to the folder) of the files
  // the writer made there, and nothing else but the folders that hold
  // them. Anything else is refused: "<path> exists and is not a store this
  // tool wrote (<why>); --force replaces only such stores", <why> being
  // "no <marker>", "not a folder" or "it holds <file>, which the store's
  // <marker> does not list". The temporary folder and all it holds are
  // removed on failure and on a signal, even while other threads of the
  // process still write into it; a replaced folder is removed after commit.
  std::filesystem::path open_folder(const std::filesystem::path &final_path, bool overwrite,
                                    const std::string &marker);

  // Throws the Error that open_folder() gives for `final_path` as it stands
  // now, when it would refuse it; stages nothing.
  void check_folder_target(const std::filesystem::path &final_path, bool overwrite,
                           const std::string &marker) const;

  // Stages `final_path` with `text` as its contents.
  void write_text(const std::filesystem::path &final_path, const std::string &text, bool overwrite);

  // A name through which `path` is read before commit: for a staged final
  // path (compared as an absolute, normalised path) the temporary's name
  // under /proc/self/fd, any other path itself.
  std::string reach(const std::filesystem::path &path) const;

  // Whether the temporary of the staged `final_path` has reached the
  // process's file-size limit (ulimit -f): for writers that report a failed
  // write without its errno.
  bool reached_size_limit(const std::filesystem::path &final_path) const;

  // Puts every temporary in place, together, durably: each temporary's
  // data and metadata synced (for a staged folder, every file and folder it
  // holds), then the renames, then the folders that hold the new names and
  // the directories made synced. SIGINT, SIGTERM and SIGHUP
  // are held until all are, and a failure part of the way takes back those
  // put in place (a replaced file comes back), so that none or all of the
  // files appear. Without overwrite an existing final path is never
  // replaced. Standard output is written last.
  void commit();

 private:
  struct Entry {
    std::filesystem::path final_path;
    std::filesystem::path key;  // final_path, absolute and normalised
    std::string temp_name;      // inside the folder `dir_fd`
    int dir_fd;
    int fd;
    bool overwrite;
    mode_t mode;
    void *cleanup;  // this temporary's slot in the signal handler's list
    std::string marker;  // for a staged folder: the file a replaceable one holds
  };
  struct Kept {
    dev_t dev;
    ino_t ino;
    std::string shown;  // "<role> <path>"
  };
  // How commit() put one file in place, for taking it back.
  struct Placed {
    Entry *entry;
    enum How { kNew, kExchanged, kReplaced } how;
  };
  Placed place(Entry &e);
  void take_back(const Placed &p);
  void sync_folders();
  Entry &open_temporary(const std::filesystem::path &final_path, bool overwrite);
  template <class Make>
  void make_exclusive(Entry &e, const std::string &name, int flags, Make make);
  // Throws unless `st`, what `final_path` names now, may be replaced.
  void check_replaceable(const std::filesystem::path &final_path, const struct stat &st) const;
  // The same for a staged folder: `st` names a folder holding `marker`.
  void check_folder_replaceable(const std::filesystem::path &final_path, const struct stat &st,
                                const std::string &marker) const;
  void discard(Entry &e);
  // Throws "<path> exists; use <force_> to replace it".
  [[noreturn]] void fail_exists(const std::string &path) const;
  std::string force_ = "--force";
  std::vector<Entry> entries_;
  std::vector<Kept> kept_;
  std::vector<std::filesystem::path> made_dirs_;
  std::vector<void *> made_dir_slots_;  // their slots in the signal handler's list
  bool committed_ = false;
};

// Removes the temporaries that the process `writer` left in `folder`
// when it ended before its commit put them in place (killed, say): every
// entry whose name is one of this code's temporaries (".<final
// name>.tmp-<writer>-<16 hex digits>"; a temporary's name carries the id of
// the process that made it) and of that writer, a file or a staged folder
// with all it holds. No link is followed: a link of that name is removed
// itself. Nothing else is touched: another process's temporaries, and names
// of any other form. The writer must have ended: a process gone, or a child
// of this one that ended and has not been waited for yet (its id then
// names no other process); while it runs, Error (EBUSY) and nothing
// removed. Error too when `folder` cannot be read. Returns how many
// temporaries were removed.
std::size_t remove_leftovers(const std::filesystem::path &folder, pid_t writer);

// Writes all `n` bytes of `data` to `fd`, resuming after EINTR and short
// writes. Returns false with errno set on failure (ENOSPC when the device
// takes no byte).
bool write_all(int fd, const void *data, std::size_t n);

// The name this process opens the file open as `fd` by: "/proc/self/fd/N".
std::string fd_name(int fd);

}  // namespace osmi_staging
