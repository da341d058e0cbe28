// SPDX-License-Identifier: MIT
#include "cli.hpp"

#include <fcntl.h>
#include <osmil1.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace osmi_cli {

namespace fs = std::filesystem;

const CLI::Validator kFinite(
    [](std::string &text) -> std::string {
      char *end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !std::isfinite(v))
        return "'" + text + "' is not a finite number";
      return {};
    },
    "", "finite number");

void bad_argument(const std::string &message) { throw Failure(kExitUsage, message); }

void fail(const std::string &message) { throw Failure(kExitFailure, message); }

std::string strf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

Staging::~Staging() {
  for (const Entry &e : entries_) {
    if (!e.done) ::unlink(e.temp_path.c_str());
  }
  if (!committed_) {
    // Remove the directories this command made, innermost first, when empty.
    for (auto it = made_dirs_.rbegin(); it != made_dirs_.rend(); ++it) ::rmdir(it->c_str());
  }
}

void Staging::create_directories(const fs::path &dir) {
  // Walk down from the outermost missing ancestor so that each made directory
  // is recorded.
  std::vector<fs::path> missing;
  for (fs::path p = fs::absolute(dir).lexically_normal(); !p.empty() && !fs::exists(p);
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST)
      fail(strf("cannot create directory %s: %s", it->c_str(), std::strerror(errno)));
    made_dirs_.push_back(*it);
  }
  if (!fs::is_directory(dir)) fail(strf("%s is not a directory", dir.c_str()));
}

fs::path Staging::add(const fs::path &final_path, bool overwrite) {
  std::error_code ec;
  if (!overwrite && fs::exists(final_path, ec))
    fail(strf("%s exists; use --force to replace it", final_path.c_str()));
  if (fs::is_directory(final_path, ec)) fail(strf("%s is a directory", final_path.c_str()));
  fs::path dir = final_path.parent_path();
  if (dir.empty()) dir = ".";
  std::string templ = (dir / ("." + final_path.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(templ.data());
  if (fd < 0) fail(strf("cannot write %s: %s", final_path.c_str(), std::strerror(errno)));
  ::close(fd);
  entries_.push_back({final_path, fs::path(templ), overwrite, false});
  return entries_.back().temp_path;
}

void Staging::write_text(const fs::path &final_path, const std::string &text, bool overwrite) {
  const fs::path temp = add(final_path, overwrite);
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) fail(strf("cannot write %s", final_path.c_str()));
}

void Staging::commit() {
  for (Entry &e : entries_) {
    // Temporaries are made 0600 by mkstemp; give the result the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(e.temp_path.c_str(), 0666 & ~mask);
    int rc;
    if (e.overwrite) {
      rc = std::rename(e.temp_path.c_str(), e.final_path.c_str());
    } else {
      rc = ::renameat2(AT_FDCWD, e.temp_path.c_str(), AT_FDCWD, e.final_path.c_str(),
                       RENAME_NOREPLACE);
      if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without no-replace renames: a hard link never replaces.
        rc = ::link(e.temp_path.c_str(), e.final_path.c_str());
        if (rc == 0) ::unlink(e.temp_path.c_str());
      }
    }
    if (rc != 0) {
      if (errno == EEXIST) fail(strf("%s exists; use --force to replace it", e.final_path.c_str()));
      fail(strf("cannot write %s: %s", e.final_path.c_str(), std::strerror(errno)));
    }
    e.done = true;
  }
  committed_ = true;
}

}  // namespace osmi_cli
