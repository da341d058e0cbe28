// SPDX-License-Identifier: MIT
// get_cal_osmi: one load of a calibration table through its path. The
// library reads the file itself (HdfFile): it opens the path once, checks
// the structure, the vdata headers and the groups as they are checked
// before HDF4 sees a table, has the entry for the scan time selected and its
// parameters read, and closes the file again, on every path. No HDF4 call and
// no lock: loads in different threads run at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "calibration/group_check.hpp"
#include "calibration/hdf_file.hpp"
#include "calibration/hdf_file_check.hpp"
#include "calibration/reader.hpp"
#include "calibration/table_image.hpp"
#include "calibration/vdata_header_check.hpp"
#include "osmil1.h"

namespace osmil1::cal {

namespace {

// Everything one load writes, held until the file is known not to have
// changed under it.
struct Loaded {
  std::int16_t cal_year = 0, cal_day = 0;
  std::int32_t cal_msec = 0;
  EntryEnd end;
  float eoffset = 0.0f;
  float egain[kBands], tempcorr[kBands], mirror[kBands], t_const[kBands], t_linear[kBands],
      t_quadratic[kBands];
  float slopes[kBandPositions], dcs[kBandPositions], scan_mod[kScanModValues];
};

// The outputs in the order a load writes them, one step a field list; after
// a failure, the steps before the failing one hold the entry's values.
enum Written : int {
  kNothing,
  kStart,
  kElectronics,
  kMirror,
  kTConst,
  kTLinear,
  kTQuadratic,
  kTempCorr,
  kSlopes,
  kDcs,
  kAll
};

// One load from the open file: its status, with what it read in `out` and
// how far in `written`.
int load_from(int fd, std::int16_t start_year, std::int16_t start_day, std::int16_t end_day,
              std::int32_t scan_msec, Loaded& out, int& written) {
  written = kNothing;
  // The checks a table passes before HDF4 is given it: the file's structure
  // (-1), then every vdata header and group (-2).
  FileBytes bytes(fd);
  if (!bytes.ok()) return OSMI_CAL_ERR_NO_MEMORY;
  ChunkGrids grids;
  int status = check_hdf_file(bytes, &grids);
  if (status != OSMI_CAL_OK) return status;
  const HdfFile file(bytes);
  if (file.status() != OSMI_CAL_OK) return file.status();
  status = check_vdata_headers(file);
  if (status == OSMI_CAL_OK) status = check_groups(file, grids);
  if (status != OSMI_CAL_OK) return status;

  // The entry for the scan time, then its parameters group by group.
  const int index = select_entry(file, start_year, start_day, end_day, scan_msec, &out.cal_year,
                                 &out.cal_day, &out.cal_msec, &out.end);
  if (index < 0) return index;
  int reads = 0;
  status = read_parameters(file, index, &out.eoffset, out.egain, out.tempcorr, out.mirror,
                           out.t_const, out.t_linear, out.t_quadratic, out.slopes, out.dcs,
                           out.scan_mod, reads);
  written = kStart + reads;
  return status;
}

template <std::size_t N>
void put(float* to, const float (&from)[N]) {
  std::memcpy(to, from, sizeof from);
}

}  // namespace

int load_table(const char* cal_path, std::int16_t start_year, std::int16_t start_day,
               std::int16_t end_day, std::int32_t scan_msec, std::int16_t* cal_year,
               std::int16_t* cal_day, std::int32_t* cal_msec, float* eoffset, float* egain,
               float* tempcorr, float* mirror, float* t_const, float* t_linear, float* t_quadratic,
               float* slopes, float* dcs, float* scan_mod, EntryEnd* end) noexcept {
  // A missing path is a table that cannot be opened.
  if (cal_path == nullptr) return OSMI_CAL_ERR_FILE;

  // The path is opened once: read-only, non-blocking (a FIFO with no writer
  // cannot block the open), no controlling terminal, close-on-exec; only a
  // regular file is read.
  const int fd = ::open(cal_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOMEM ? OSMI_CAL_ERR_NO_MEMORY : OSMI_CAL_ERR_FILE;
  struct stat before;
  if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
    ::close(fd);
    return OSMI_CAL_ERR_FILE;
  }

  // The load reads the file as it stands. A file whose state (device,
  // inode, size, modification and status-change times) is not the same
  // after the load as before changed under it: its reads are dropped and
  // the load runs again, and a file that keeps changing is refused.
  constexpr int kTries = 3;
  Loaded loaded;
  int written = kNothing;
  int status = OSMI_CAL_ERR_FILE;
  bool settled = false;
  for (int attempt = 0; attempt < kTries && !settled; ++attempt) {
    status = load_from(fd, start_year, start_day, end_day, scan_msec, loaded, written);
    struct stat after;
    if (::fstat(fd, &after) != 0) break;
    settled = same_file_state(before, after);
    before = after;
  }
  ::close(fd);
  if (!settled) return OSMI_CAL_ERR_FILE;

  // What the load read goes to the caller's outputs: the entry's start and
  // end, then the groups read before a failure, in the reader's order.
  if (written >= kStart) {
    *cal_year = loaded.cal_year;
    *cal_day = loaded.cal_day;
    *cal_msec = loaded.cal_msec;
    if (end != nullptr) *end = loaded.end;
  }
  if (written >= kElectronics) {
    put(egain, loaded.egain);
    *eoffset = loaded.eoffset;
  }
  if (written >= kMirror) put(mirror, loaded.mirror);
  if (written >= kTConst) put(t_const, loaded.t_const);
  if (written >= kTLinear) put(t_linear, loaded.t_linear);
  if (written >= kTQuadratic) put(t_quadratic, loaded.t_quadratic);
  if (written >= kTempCorr) put(tempcorr, loaded.tempcorr);
  if (written >= kSlopes) put(slopes, loaded.slopes);
  if (written >= kDcs) put(dcs, loaded.dcs);
  if (written >= kAll) put(scan_mod, loaded.scan_mod);
  return status;
}

}  // namespace osmil1::cal

extern "C" int get_cal_osmi(const char* cal_path, int16_t start_year, int16_t start_day,
                            int16_t end_day, int32_t scan_msec, int16_t* cal_year, int16_t* cal_day,
                            int32_t* cal_msec, float* eoffset, float* egain, float* tempcorr,
                            float* mirror, float* t_const, float* t_linear, float* t_quadratic,
                            float* slopes, float* dcs, float* scan_mod) {
  return osmil1::cal::load_table(cal_path, start_year, start_day, end_day, scan_msec, cal_year,
                                 cal_day, cal_msec, eoffset, egain, tempcorr, mirror, t_const,
                                 t_linear, t_quadratic, slopes, dcs, scan_mod);
}
