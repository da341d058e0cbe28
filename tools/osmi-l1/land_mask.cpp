// SPDX-License-Identifier: MIT
#include "land_mask.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli.hpp"

// The mask file, written by coastlines.py --land-mask at build time, as the
// bytes between osmi_land_mask_begin and osmi_land_mask_end.
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl osmi_land_mask_begin\n"
    ".hidden osmi_land_mask_begin\n"
    "osmi_land_mask_begin:\n"
    ".incbin \"" OSMIL1_LAND_MASK_FILE "\"\n"
    ".globl osmi_land_mask_end\n"
    ".hidden osmi_land_mask_end\n"
    "osmi_land_mask_end:\n"
    ".previous\n");
extern "C" const unsigned char osmi_land_mask_begin[], osmi_land_mask_end[];

namespace osmi_cli {

namespace {

// The grid: per row from the north, the columns where its runs end, water
// first (a row that starts on land has an empty first run).
class LandMask {
 public:
  LandMask() {
    const auto *p = osmi_land_mask_begin;
    const std::size_t size = static_cast<std::size_t>(osmi_land_mask_end - osmi_land_mask_begin);
    const auto *eol = static_cast<const unsigned char *>(std::memchr(p, '\n', std::min<std::size_t>(size, 200)));
    double res = 0.0;
    if (eol == nullptr ||
        std::sscanf(reinterpret_cast<const char *>(p), "osmi-l1 land mask %lf %ld %ld", &res, &rows_,
                    &cols_) != 3 ||
        rows_ <= 0 || cols_ <= 0 || cols_ > 65535)
      fail("the embedded land mask is damaged");
    const unsigned char *run = eol + 1;
    const std::size_t nruns = static_cast<std::size_t>(osmi_land_mask_end - run) / 2;
    row_start_.reserve(static_cast<std::size_t>(rows_) + 1);
    std::size_t k = 0;
    for (long r = 0; r < rows_; ++r) {
      row_start_.push_back(ends_.size());
      long col = 0;
      while (col < cols_ && k < nruns) {
        col += run[2 * k] | (run[2 * k + 1] << 8);
        ends_.push_back(static_cast<std::uint16_t>(col));
        ++k;
      }
      if (col != cols_) fail("the embedded land mask is damaged");
    }
    row_start_.push_back(ends_.size());
  }

  long rows() const { return rows_; }
  long cols() const { return cols_; }

  // Cell (row, col), both in range: land?
  bool land(long row, long col) const {
    const auto first = ends_.begin() + static_cast<std::ptrdiff_t>(row_start_[row]);
    const auto last = ends_.begin() + static_cast<std::ptrdiff_t>(row_start_[row + 1]);
    const auto run = std::upper_bound(first, last, static_cast<std::uint16_t>(col));
    return (run - first) % 2 == 1;
  }

 private:
  long rows_ = 0, cols_ = 0;
  std::vector<std::size_t> row_start_;
  std::vector<std::uint16_t> ends_;
};

const LandMask &mask() {
  static const LandMask m;
  return m;
}

}  // namespace

double land_fraction(double lat_deg, double lon_deg) {
  const LandMask &m = mask();
  // Cell centres lie at half cells from the grid's north-west corner (90N, 180W).
  const double y = (90.0 - lat_deg) * static_cast<double>(m.rows()) / 180.0 - 0.5;
  const double x = (std::remainder(lon_deg, 360.0) + 180.0) * static_cast<double>(m.cols()) / 360.0 - 0.5;
  const double fy = std::floor(y), fx = std::floor(x);
  const double v = y - fy, u = x - fx;
  const auto at = [&](double r, double c) {
    const long row = std::clamp(static_cast<long>(r), 0L, m.rows() - 1);
    long col = static_cast<long>(c) % m.cols();
    if (col < 0) col += m.cols();
    return m.land(row, col) ? 1.0 : 0.0;
  };
  const double top = at(fy, fx) + (at(fy, fx + 1) - at(fy, fx)) * u;
  const double bottom = at(fy + 1, fx) + (at(fy + 1, fx + 1) - at(fy + 1, fx)) * u;
  return top + (bottom - top) * v;
}

}  // namespace osmi_cli
