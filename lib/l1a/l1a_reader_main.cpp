// SPDX-License-Identifier: MIT
// osmi-l1-l1a-reader: the process in which a Level-1A granule is opened and
// read through netCDF and HDF5, so that whatever the file does to them ends
// here and not in the caller (l1a.cpp starts it). It takes the granule on
// descriptor 4 and talks over the socket on descriptor 3 (l1a_channel.hpp):
// the checked header, or the error, then the lines of each read asked for,
// until the caller closes the socket.
//   osmi-l1-l1a-reader PATH MAX_LINES MAX_PIXELS
// PATH names the granule in messages only.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "l1a/l1a_channel.hpp"
#include "l1a/l1a_file.hpp"

// In the sanitizer builds of the tests, a crash stays a crash: the signal
// ends the reader as it does in a normal build, rather than the sanitizer's
// own report and exit status.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
}
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
}
#endif

namespace {

namespace ch = osmi_l1a::channel;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The reader's address space: room for the libraries, HDF5's metadata, one
// chunk of each variable and a frame of lines; a file that makes HDF5 ask for
// more meets a failed allocation here, so that no granule takes more memory
// than this.
constexpr rlim_t kAddressSpace = rlim_t{512} << 20;

void limit_self() {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (!kSanitized) {
    const rlimit space{kAddressSpace, kAddressSpace};
    setrlimit(RLIMIT_AS, &space);
  }
  // Ends with its caller.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

int serve(const std::string &path, const osmi_l1a::L1ALimits &limits) {
  const int fd = ch::kSocketFd;
  const auto fail = [&](const std::string &text) -> int {
    ch::send_frame(fd, ch::kError, text.data(), std::min(text.size(), ch::kMaxText));
    std::_Exit(0);
  };
  try {
    osmi_l1a::L1AFile file(osmi_staging::fd_name(ch::kGranuleFd), path, limits);
    const osmi_l1a::L1AHeader &h = file.header();
    const std::vector<unsigned char> header = ch::encode_header(h);
    if (!ch::send_frame(fd, ch::kHeader, header.data(), header.size())) std::_Exit(0);
    osmi_l1a::L1ABlock block;
    std::vector<unsigned char> request;
    for (;;) {
      ch::Kind kind{};
      if (ch::receive_frame(fd, -1, 2 * sizeof(std::int64_t), kind, request) != ch::Received::kFrame ||
          kind != ch::kRead || request.size() != 2 * sizeof(std::int64_t))
        std::_Exit(0);
      std::int64_t span[2];
      std::memcpy(span, request.data(), sizeof span);
      if (span[0] < 0 || span[1] < 1 || span[0] > h.lines - span[1]) return fail(path + ": no such lines");
      for (long from = static_cast<long>(span[0]), end = static_cast<long>(span[0] + span[1]); from < end;) {
        const long n = std::min(ch::kLinesPerFrame, end - from);
        file.read(from, n, block);
        const std::vector<unsigned char> lines = ch::encode_lines(block, from, n, h.pixels);
        if (!ch::send_frame(fd, ch::kLines, lines.data(), lines.size())) std::_Exit(0);
        from += n;
      }
    }
  } catch (const osmi_l1a::Error &e) {
    return fail(e.what());
  } catch (const std::bad_alloc &) {
    return fail(path + ": damaged file: the reader ran out of memory on it");
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  // HDF5 takes these prefixes from the environment before its access
  // properties: unset, the reader's own (no_outside_access) hold.
  for (const char *name : {"HDF5_EXTFILE_PREFIX", "HDF5_VDS_PREFIX", "HDF5_EXT_PREFIX"})
    ::unsetenv(name);
  limit_self();
  osmi_l1a::L1ALimits limits;
  limits.max_lines = std::strtol(argv[2], nullptr, 10);
  limits.max_pixels = std::strtol(argv[3], nullptr, 10);
  // The reader ends without closing the file or HDF5, whose cleanup of a
  // damaged file could crash or hang after the answer was given.
  std::_Exit(serve(argv[1], limits));
}
