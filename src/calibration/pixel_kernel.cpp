// SPDX-License-Identifier: MIT
// The band factors and the pixels of a scan line, scalar and vector.
//
// Every vector kernel performs, lane by lane, the operations of the scalar
// code and nothing else, each exactly rounded at every vector width: for the
// band factors, conversions between float32 and double, double products,
// sums, a difference and a quotient, float32 products, one band a lane; for
// the pixels, the conversion of an int16 count to float32 (exact), one
// float32 subtraction, the two comparisons of the clip and one float32
// product. The clip is built from MAXPS and MINPS with their operands in the
// order that reproduces the two tests of the loop: MAX(a, b) gives a where
// a > b and b otherwise (a NaN or a tie of zeros gives b), so
//   MAX(0, v)    is v < 0 ? 0 : v        (v NaN: v; v = -0: -0, since -0 < 0 fails)
//   MIN(1023, u) is u > 1023 ? 1023 : u  (u NaN: u)
// and MIN(1023, MAX(0, v)) is the loop's "below 0 to 0, otherwise above 1023
// to 1023": a value taken to 0 is no longer above 1023. No branch depends on
// the data, so clipped lines cost what unclipped lines cost. A band's last
// pixels are done with the full vector that ends the band, which writes a few
// values a second time, the same values (in and out do not overlap).
#include "calibration/pixel_kernel.hpp"

#include <immintrin.h>

namespace osmil1::cal {

namespace {

// The band factor of band b as written.
float band_factor(const LineParameters& p, int b) {
  const double poly =
      (static_cast<double>(p.t_linear[b]) * p.dt + static_cast<double>(p.t_const[b])) +
      static_cast<double>(p.t_quadratic[b]) * p.dt2;
  const float a = static_cast<float>(poly) * p.mirror[b];
  const float tc = p.tempcorr[b] * p.temperature;
  const float gain = b < 5 ? p.gain_low : p.gain_high;
  return static_cast<float>(((static_cast<double>(a) * (1.0 - static_cast<double>(tc))) *
                             static_cast<double>(p.slope[b * kTablePositions])) /
                            static_cast<double>(gain));
}

// DC value of band b.
float band_dc(const LineParameters& p, int b) { return p.dc[b * kTablePositions]; }

// One band of the scalar loop, also the tail of the vector kernels.
void band_scalar(const std::int16_t* in, float* out, std::size_t n, float dc,
                 float factor) noexcept {
  for (std::size_t p = 0; p < n; ++p) {
    float v = static_cast<float>(in[p]) - dc;
    if (v < 0.0f) {
      v = 0.0f;
    } else if (v > 1023.0f) {
      v = 1023.0f;
    }
    out[p] = v * factor;
  }
}

// --- baseline x86-64: SSE2, four pixels a vector -----------------------------

struct Sse2Consts {
  __m128 dc, zero, top, factor;
};

inline __m128 pixels_sse2(__m128 count, const Sse2Consts& c) {
  const __m128 v = _mm_sub_ps(count, c.dc);
  return _mm_mul_ps(_mm_min_ps(c.top, _mm_max_ps(c.zero, v)), c.factor);
}

// Eight pixels from in, eight values to out.
inline void eight_sse2(const std::int16_t* in, float* out, const Sse2Consts& c) {
  const __m128i counts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  // Sign extension to int32: each count in the high half of a lane, shifted
  // down arithmetically.
  const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(counts, counts), 16);
  const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(counts, counts), 16);
  _mm_storeu_ps(out, pixels_sse2(_mm_cvtepi32_ps(lo), c));
  _mm_storeu_ps(out + 4, pixels_sse2(_mm_cvtepi32_ps(hi), c));
}

inline void band_sse2(const std::int16_t* in, float* out, std::size_t n, float dc,
                      float factor) noexcept {
  if (n < 8) {
    band_scalar(in, out, n, dc, factor);
    return;
  }
  const Sse2Consts c{_mm_set1_ps(dc), _mm_setzero_ps(), _mm_set1_ps(1023.0f), _mm_set1_ps(factor)};
  std::size_t p = 0;
  for (; p + 8 <= n; p += 8) eight_sse2(in + p, out + p, c);
  // The last pixels with the eight that end the band: a few are written
  // twice, with the same value.
  if (p < n) eight_sse2(in + n - 8, out + n - 8, c);
}

// --- AVX2: eight pixels a vector -----------------------------------------------

struct Avx2Consts {
  __m256 dc, zero, top, factor;
};

[[gnu::target(OSMIL1_AVX2), gnu::always_inline]] inline __m256 pixels_avx2(const std::int16_t* in,
                                                                      const Avx2Consts& c) {
  const __m256i counts =
      _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  const __m256 v = _mm256_sub_ps(_mm256_cvtepi32_ps(counts), c.dc);
  return _mm256_mul_ps(_mm256_min_ps(c.top, _mm256_max_ps(c.zero, v)), c.factor);
}

[[gnu::target(OSMIL1_AVX2)]] inline void band_avx2(const std::int16_t* in, float* out, std::size_t n,
                                              float dc, float factor) noexcept {
  if (n < 8) {
    band_scalar(in, out, n, dc, factor);
    return;
  }
  const Avx2Consts c{_mm256_set1_ps(dc), _mm256_setzero_ps(), _mm256_set1_ps(1023.0f),
                     _mm256_set1_ps(factor)};
  std::size_t p = 0;
  for (; p + 16 <= n; p += 16) {
    _mm256_storeu_ps(out + p, pixels_avx2(in + p, c));
    _mm256_storeu_ps(out + p + 8, pixels_avx2(in + p + 8, c));
  }
  if (p + 8 <= n) {
    _mm256_storeu_ps(out + p, pixels_avx2(in + p, c));
    p += 8;
  }
  // The last pixels with the eight that end the band: a few are written
  // twice, with the same value.
  if (p < n) _mm256_storeu_ps(out + n - 8, pixels_avx2(in + n - 8, c));
}

// --- AVX-512: sixteen pixels a vector ---------------------------------------------

// GCC 12's AVX-512 intrinsics pass a deliberately undefined vector as the
// pass-through of their all-ones masks, which -W(maybe-)uninitialized
// reports where they are inlined; no lane of it reaches a result.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // a warning group of GCC only
#endif

struct Avx512Consts {
  __m512 dc, zero, top, factor;
};

[[gnu::target(OSMIL1_AVX512), gnu::always_inline]] inline __m512 pixels_avx512(
    __m256i counts, const Avx512Consts& c) {
  const __m512 v = _mm512_sub_ps(_mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(counts)), c.dc);
  return _mm512_mul_ps(_mm512_min_ps(c.top, _mm512_max_ps(c.zero, v)), c.factor);
}

[[gnu::target(OSMIL1_AVX512)]] inline void band_avx512(const std::int16_t* in, float* out,
                                                       std::size_t n, float dc,
                                                       float factor) noexcept {
  const Avx512Consts c{_mm512_set1_ps(dc), _mm512_setzero_ps(), _mm512_set1_ps(1023.0f),
                       _mm512_set1_ps(factor)};
  std::size_t p = 0;
  for (; p + 32 <= n; p += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + p + 16));
    _mm512_storeu_ps(out + p, pixels_avx512(a, c));
    _mm512_storeu_ps(out + p + 16, pixels_avx512(b, c));
  }
  if (p + 16 <= n) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + p));
    _mm512_storeu_ps(out + p, pixels_avx512(a, c));
    p += 16;
  }
  if (p == n) return;
  if (n >= 16) {
    // The last pixels with the sixteen that end the band: a few are written
    // twice, with the same value.
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + n - 16));
    _mm512_storeu_ps(out + n - 16, pixels_avx512(a, c));
  } else {
    // A band shorter than a vector, under a mask: lanes beyond the last
    // pixel are neither read nor written.
    const __mmask16 m = static_cast<__mmask16>((1u << n) - 1u);
    const __m256i a = _mm256_maskz_loadu_epi16(m, in);
    _mm512_mask_storeu_ps(out, m, pixels_avx512(a, c));
  }
}

// --- the band factors, all eight at once ---------------------------------------------

// Four float32 values from v as doubles.
[[gnu::target(OSMIL1_AVX2), gnu::always_inline]] inline __m256d wide4(const float* v) {
  return _mm256_cvtps_pd(_mm_loadu_ps(v));
}

// The slopes of four bands from `first` on, from their table.
[[gnu::target(OSMIL1_AVX2), gnu::always_inline]] inline __m128 slopes4_avx2(const LineParameters& p,
                                                                       int first) {
  const __m128i at = _mm_setr_epi32(0, kTablePositions, 2 * kTablePositions, 3 * kTablePositions);
  return _mm_i32gather_ps(p.slope + first * kTablePositions, at, 4);
}

// The gains of four bands from `first` on: bands 0 to 4 low, 5 to 7 high.
[[gnu::target(OSMIL1_AVX2), gnu::always_inline]] inline __m128 gains4_avx2(const LineParameters& p,
                                                                      int first) {
  return first == 0 ? _mm_setr_ps(p.gain_low, p.gain_low, p.gain_low, p.gain_low)
                    : _mm_setr_ps(p.gain_low, p.gain_high, p.gain_high, p.gain_high);
}

// The factors of four bands from `first` on (0 or 4).
[[gnu::target(OSMIL1_AVX2), gnu::always_inline]] inline __m128 factors4_avx2(const LineParameters& p,
                                                                        int first) {
  const __m256d poly =
      _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wide4(p.t_linear + first), _mm256_set1_pd(p.dt)),
                                  wide4(p.t_const + first)),
                    _mm256_mul_pd(wide4(p.t_quadratic + first), _mm256_set1_pd(p.dt2)));
  const __m128 a = _mm_mul_ps(_mm256_cvtpd_ps(poly), _mm_loadu_ps(p.mirror + first));
  const __m128 tc = _mm_mul_ps(_mm_loadu_ps(p.tempcorr + first), _mm_set1_ps(p.temperature));
  const __m256d k = _mm256_div_pd(
      _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtps_pd(a),
                                  _mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_cvtps_pd(tc))),
                    _mm256_cvtps_pd(slopes4_avx2(p, first))),
      _mm256_cvtps_pd(gains4_avx2(p, first)));
  return _mm256_cvtpd_ps(k);
}

// Eight float32 values from v as doubles.
[[gnu::target(OSMIL1_AVX512), gnu::always_inline]] inline __m512d wide8(const float* v) {
  return _mm512_cvtps_pd(_mm256_loadu_ps(v));
}

// The factors of the eight bands.
[[gnu::target(OSMIL1_AVX512), gnu::always_inline]] inline __m256 factors_avx512(
    const LineParameters& p) {
  // Band b's slope from its table; bands 0 to 4 with the low gain, 5 to 7 the
  // high one.
  const __m256i at = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                        _mm256_set1_epi32(kTablePositions));
  const __m256 gains =
      _mm256_blend_ps(_mm256_set1_ps(p.gain_low), _mm256_set1_ps(p.gain_high), 0xe0);
  const __m512d poly = _mm512_add_pd(
      _mm512_add_pd(_mm512_mul_pd(wide8(p.t_linear), _mm512_set1_pd(p.dt)), wide8(p.t_const)),
      _mm512_mul_pd(wide8(p.t_quadratic), _mm512_set1_pd(p.dt2)));
  const __m256 a = _mm256_mul_ps(_mm512_cvtpd_ps(poly), _mm256_loadu_ps(p.mirror));
  const __m256 tc = _mm256_mul_ps(_mm256_loadu_ps(p.tempcorr), _mm256_set1_ps(p.temperature));
  const __m512d k = _mm512_div_pd(
      _mm512_mul_pd(_mm512_mul_pd(_mm512_cvtps_pd(a),
                                  _mm512_sub_pd(_mm512_set1_pd(1.0), _mm512_cvtps_pd(tc))),
                    _mm512_cvtps_pd(_mm256_i32gather_ps(p.slope, at, 4))),
      _mm512_cvtps_pd(gains));
  return _mm512_cvtpd_ps(k);
}

// --- a line: the band factors, then the eight bands in turn ---------------------------

void line_sse2(const LineParameters& p, const std::int16_t* in, float* out,
               std::size_t n) noexcept {
  float factor[kLineBands];
  for (int b = 0; b < kLineBands; ++b) factor[b] = band_factor(p, b);
  for (int b = 0; b < kLineBands; ++b) {
    const std::size_t first = static_cast<std::size_t>(b) * n;
    band_sse2(in + first, out + first, n, band_dc(p, b), factor[b]);
  }
}

[[gnu::target(OSMIL1_AVX2)]] void line_avx2(const LineParameters& p, const std::int16_t* in, float* out,
                                       std::size_t n) noexcept {
  alignas(32) float factor[kLineBands];
  _mm_store_ps(factor, factors4_avx2(p, 0));
  _mm_store_ps(factor + 4, factors4_avx2(p, 4));
  for (int b = 0; b < kLineBands; ++b) {
    const std::size_t first = static_cast<std::size_t>(b) * n;
    band_avx2(in + first, out + first, n, band_dc(p, b), factor[b]);
  }
}

[[gnu::target(OSMIL1_AVX512)]] void line_avx512(const LineParameters& p, const std::int16_t* in,
                                                float* out, std::size_t n) noexcept {
  alignas(32) float factor[kLineBands];
  _mm256_store_ps(factor, factors_avx512(p));
  for (int b = 0; b < kLineBands; ++b) {
    const std::size_t first = static_cast<std::size_t>(b) * n;
    band_avx512(in + first, out + first, n, band_dc(p, b), factor[b]);
  }
}

#pragma GCC diagnostic pop

}  // namespace

void calibrate_line_scalar(const LineParameters& p, const std::int16_t* in, float* out,
                           std::size_t n) noexcept {
  for (int b = 0; b < kLineBands; ++b) {
    const std::size_t first = static_cast<std::size_t>(b) * n;
    band_scalar(in + first, out + first, n, band_dc(p, b), band_factor(p, b));
  }
}

LineKernel line_kernel(Isa isa) noexcept {
  return kernel_for(isa, IsaKernels<LineKernel>{line_sse2, line_avx2, line_avx512});
}

LineKernel best_line_kernel() noexcept { return best_kernel<line_kernel>(); }

}  // namespace osmil1::cal
