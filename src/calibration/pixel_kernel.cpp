// SPDX-License-Identifier: MIT
// The pixel step of the scan-line calibration, scalar and vector.
//
// Every vector kernel performs, lane by lane, the operations of the scalar
// loop and nothing else: the conversion of an int16 count to float32 (exact),
// one float32 subtraction, the two comparisons of the clip and one float32
// product, each exactly rounded at every vector width. The clip is built from
// MAXPS and MINPS with their operands in the order that reproduces the two
// tests of the loop: MAX(a, b) gives a where a > b and b otherwise (a NaN or
// a tie of zeros gives b), so
//   MAX(0, v)    is v < 0 ? 0 : v        (v NaN: v; v = -0: -0, since -0 < 0 fails)
//   MIN(1023, u) is u > 1023 ? 1023 : u  (u NaN: u)
// and MIN(1023, MAX(0, v)) is the loop's "below 0 to 0, otherwise above 1023
// to 1023": a value taken to 0 is no longer above 1023. No branch depends on
// the data, so clipped lines cost what unclipped lines cost.
#include "calibration/pixel_kernel.hpp"

#include <immintrin.h>

namespace osmil1::cal {

namespace {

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
  const Sse2Consts c{_mm_set1_ps(dc), _mm_setzero_ps(), _mm_set1_ps(1023.0f),
                     _mm_set1_ps(factor)};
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

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 pixels_avx2(const std::int16_t* in,
                                                                       const Avx2Consts& c) {
  const __m256i counts =
      _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  const __m256 v = _mm256_sub_ps(_mm256_cvtepi32_ps(counts), c.dc);
  return _mm256_mul_ps(_mm256_min_ps(c.top, _mm256_max_ps(c.zero, v)), c.factor);
}

[[gnu::target("avx2")]] inline void band_avx2(const std::int16_t* in, float* out, std::size_t n,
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

#define OSMIL1_AVX512 "avx512f,avx512bw,avx512vl"

// GCC 12's AVX-512 intrinsics pass a deliberately undefined vector as the
// pass-through of their all-ones masks, which -Wmaybe-uninitialized reports
// where they are inlined; no lane of it reaches a result.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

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

// --- a line: the eight bands in turn ----------------------------------------------

void line_sse2(const std::int16_t* in, float* out, std::size_t n, const float* dc,
               const float* factor) noexcept {
  for (int b = 0; b < kLineBands; ++b) {
    const std::size_t first = static_cast<std::size_t>(b) * n;
    band_sse2(in + first, out + first, n, dc[b], factor[b]);
  }
}

[[gnu::target("avx2")]] void line_avx2(const std::int16_t* in, float* out, std::size_t n,
                                       const float* dc, const float* factor) noexcept {
  for (int b = 0; b < kLineBands; ++b) {
    const std::size_t first = static_cast<std::size_t>(b) * n;
    band_avx2(in + first, out + first, n, dc[b], factor[b]);
  }
}

[[gnu::target(OSMIL1_AVX512)]] void line_avx512(const std::int16_t* in, float* out,
                                                std::size_t n, const float* dc,
                                                const float* factor) noexcept {
  for (int b = 0; b < kLineBands; ++b) {
    const std::size_t first = static_cast<std::size_t>(b) * n;
    band_avx512(in + first, out + first, n, dc[b], factor[b]);
  }
}

#pragma GCC diagnostic pop
#undef OSMIL1_AVX512

}  // namespace

void calibrate_line_scalar(const std::int16_t* in, float* out, std::size_t n, const float* dc,
                           const float* factor) noexcept {
  for (int b = 0; b < kLineBands; ++b) {
    const std::size_t first = static_cast<std::size_t>(b) * n;
    band_scalar(in + first, out + first, n, dc[b], factor[b]);
  }
}

LineKernel line_kernel(Isa isa) noexcept {
  if (!isa_available(isa)) return nullptr;
  switch (isa) {
    case Isa::kSse2:
      return line_sse2;
    case Isa::kAvx2:
      return line_avx2;
    case Isa::kAvx512:
      return line_avx512;
  }
  return nullptr;
}

LineKernel best_line_kernel() noexcept {
  static const LineKernel kernel = line_kernel(best_isa());
  return kernel;
}

}  // namespace osmil1::cal
