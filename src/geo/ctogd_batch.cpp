// SPDX-License-Identifier: MIT
// ctogd over many positions, with the axis-intercept iteration in vector
// lanes.
//
// Each lane of a vector holds one position and runs the passes of
// ctogd_iterate on it: subtractions, products, sums, square roots and
// divisions, each exactly rounded at every vector width, so a lane gives the
// bits the scalar loop gives. The stop test is the scalar one, lane by lane:
// a lane stops when !(|c' - c| > |c'| 1e-14), which a not-a-number value
// meets, or at its own pass 1000. A lane that stops logs the values of its
// last pass and takes the next position from a queue, in the same pass, so a
// position needing many passes holds only its own lane while the others keep
// streaming past it; nothing waits for it but the end of the whole batch.
// Several groups of lanes are in flight at once, so that the square roots and
// divisions of one overlap those of the others.
//
// The logged positions are finished a block at a time by ctogd_geo and
// ctogd_partials, the scalar code of ctogd: asin, atan2 and the remainders
// are the library's own calls. A position with a NaN among its results is
// done again by ctogd itself: which NaN an operation passes on when both of
// its operands are NaN depends on how the compiler ordered them, here and in
// ctogd alike, so only ctogd gives ctogd's NaN bits. Queue and log live on the stack, a few
// kilobytes; nothing is allocated.
#include "geo/ctogd_batch.hpp"

#include <immintrin.h>
#include <osmil1.h>

#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "geo/ctogd_core.hpp"

namespace osmil1::geo {

void ctogd_n_scalar(std::size_t n, const double *pos, double *geo, double *partials,
                    double gha) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    ctogd(pos + 3 * i, geo + 3 * i, partials == nullptr ? nullptr : partials + 9 * i, gha);
  }
}

namespace {

// Whether any of v[0 .. count-1] is NaN.
inline bool any_nan(const double *v, int count) {
  bool nan = false;
  for (int k = 0; k < count; ++k) nan |= v[k] != v[k];
  return nan;
}

// The generic code below is instantiated for the vector types of each
// instruction set and flattened into a function built for that set; the
// vector values never pass between functions built for different sets, so
// the ABI note of -Wpsabi does not apply. GCC 12's AVX-512 intrinsics pass a
// deliberately undefined vector as the pass-through of their all-ones masks,
// which -W(maybe-)uninitialized reports where they are inlined; no lane of it
// reaches a result.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // a warning group of GCC only
#endif

// --- the operations, per instruction set ----------------------------------------
//
// Each set gives a vector R of kWidth doubles with exactly rounded add, sub,
// mul, div and sqrt, the sign operations, and:
//  - stops(a, b, p, q): the lanes where !(a > b) (NaN included) or p == q,
//    as bits;
//  - below(a, b): the lanes where a < b, as bits;
//  - count(m): the number of lanes named in the bits m;
//  - compress(m, v): the lanes of v named in m, packed to the front;
//  - blend(m, a, b): the lanes named in m from a, the others from b;
//  - expand(v, m, packed): v with the lanes named in m replaced, in order, by
//    the first elements of packed.

// The lane masks of two lanes, as doubles with all bits set or clear.
alignas(16) constexpr double kSse2Lanes[4][2] = {
    {0.0, 0.0},
    {std::bit_cast<double>(~std::uint64_t{0}), 0.0},
    {0.0, std::bit_cast<double>(~std::uint64_t{0})},
    {std::bit_cast<double>(~std::uint64_t{0}), std::bit_cast<double>(~std::uint64_t{0})},
};

struct Sse2 {
  static constexpr int kWidth = 2;
  using R = __m128d;
  static R set1(double x) { return _mm_set1_pd(x); }
  static R load(const double *from) { return _mm_loadu_pd(from); }
  static void store(double *to, R a) { _mm_storeu_pd(to, a); }
  static R add(R a, R b) { return _mm_add_pd(a, b); }
  static R sub(R a, R b) { return _mm_sub_pd(a, b); }
  static R mul(R a, R b) { return _mm_mul_pd(a, b); }
  static R div(R a, R b) { return _mm_div_pd(a, b); }
  static R sqrt(R a) { return _mm_sqrt_pd(a); }
  static R abs(R a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
  static R neg(R a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
  static unsigned stops(R a, R b, R p, R q) {
    return static_cast<unsigned>(
        _mm_movemask_pd(_mm_or_pd(_mm_cmpngt_pd(a, b), _mm_cmpeq_pd(p, q))));
  }
  static unsigned below(R a, R b) {
    return static_cast<unsigned>(_mm_movemask_pd(_mm_cmplt_pd(a, b)));
  }
  static std::size_t count(unsigned m) { return (m & 1u) + (m >> 1); }
  // All ones in the lanes named in m.
  static R lanes(unsigned m) { return _mm_load_pd(kSse2Lanes[m]); }
  static R select(R mask, R a, R b) {
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
  }
  static R blend(unsigned m, R a, R b) { return select(lanes(m), a, b); }
  static R compress(unsigned m, R v) {
    // Only lane 1 alone moves.
    return select(lanes(m == 2u ? 3u : 0u), _mm_unpackhi_pd(v, v), v);
  }
  static R expand(R v, unsigned m, R packed) {
    // Lane 1 takes element 1 when lane 0 takes element 0, else element 0.
    const R source = select(lanes((m & 1u) * 3u), packed, _mm_unpacklo_pd(packed, packed));
    return select(lanes(m), source, v);
  }
};

// The permutations of compress and expand for the 16 masks of four lanes, as
// the int32 indices of _mm256_permutevar8x32_epi32 (double j is int32 2j,
// 2j + 1).
struct Avx2Tables {
  alignas(32) std::int32_t compress[16][8];
  alignas(32) std::int32_t expand[16][8];
};

constexpr Avx2Tables make_avx2_tables() {
  Avx2Tables t{};
  for (unsigned m = 0; m < 16; ++m) {
    int k = 0;
    for (int j = 0; j < 4; ++j) {
      if ((m >> j & 1u) == 0) continue;
      // Output k of compress is lane j; lane j of expand is element k.
      t.compress[m][2 * k] = 2 * j;
      t.compress[m][2 * k + 1] = 2 * j + 1;
      t.expand[m][2 * j] = 2 * k;
      t.expand[m][2 * j + 1] = 2 * k + 1;
      ++k;
    }
  }
  return t;
}

constexpr Avx2Tables kAvx2Tables = make_avx2_tables();

struct Avx2 {
  static constexpr int kWidth = 4;
  using R = __m256d;
  [[gnu::target(OSMIL1_AVX2)]] static R set1(double x) { return _mm256_set1_pd(x); }
  [[gnu::target(OSMIL1_AVX2)]] static R load(const double *from) { return _mm256_loadu_pd(from); }
  [[gnu::target(OSMIL1_AVX2)]] static void store(double *to, R a) { _mm256_storeu_pd(to, a); }
  [[gnu::target(OSMIL1_AVX2)]] static R add(R a, R b) { return _mm256_add_pd(a, b); }
  [[gnu::target(OSMIL1_AVX2)]] static R sub(R a, R b) { return _mm256_sub_pd(a, b); }
  [[gnu::target(OSMIL1_AVX2)]] static R mul(R a, R b) { return _mm256_mul_pd(a, b); }
  [[gnu::target(OSMIL1_AVX2)]] static R div(R a, R b) { return _mm256_div_pd(a, b); }
  [[gnu::target(OSMIL1_AVX2)]] static R sqrt(R a) { return _mm256_sqrt_pd(a); }
  [[gnu::target(OSMIL1_AVX2)]] static R abs(R a) {
    return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a);
  }
  [[gnu::target(OSMIL1_AVX2)]] static R neg(R a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
  [[gnu::target(OSMIL1_AVX2)]] static unsigned stops(R a, R b, R p, R q) {
    return static_cast<unsigned>(_mm256_movemask_pd(
        _mm256_or_pd(_mm256_cmp_pd(a, b, _CMP_NGT_UQ), _mm256_cmp_pd(p, q, _CMP_EQ_OQ))));
  }
  [[gnu::target(OSMIL1_AVX2)]] static unsigned below(R a, R b) {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LT_OQ)));
  }
  [[gnu::target(OSMIL1_AVX2)]] static R permute(R v, const std::int32_t *indices) {
    const __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i *>(indices));
    return _mm256_castsi256_pd(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(v), p));
  }
  [[gnu::target(OSMIL1_AVX2)]] static std::size_t count(unsigned m) {
    return static_cast<std::size_t>(__builtin_popcount(m));
  }
  [[gnu::target(OSMIL1_AVX2)]] static R compress(unsigned m, R v) {
    return permute(v, kAvx2Tables.compress[m]);
  }
  [[gnu::target(OSMIL1_AVX2)]] static R lanes(unsigned m) {
    const __m256i bits = _mm256_setr_epi64x(1, 2, 4, 8);
    return _mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(m), bits), bits));
  }
  [[gnu::target(OSMIL1_AVX2)]] static R blend(unsigned m, R a, R b) {
    return _mm256_blendv_pd(b, a, lanes(m));
  }
  [[gnu::target(OSMIL1_AVX2)]] static R expand(R v, unsigned m, R packed) {
    return _mm256_blendv_pd(v, permute(packed, kAvx2Tables.expand[m]), lanes(m));
  }
};

struct Avx512 {
  static constexpr int kWidth = 8;
  using R = __m512d;
  [[gnu::target(OSMIL1_AVX512)]] static R set1(double x) { return _mm512_set1_pd(x); }
  [[gnu::target(OSMIL1_AVX512)]] static R load(const double *from) { return _mm512_loadu_pd(from); }
  [[gnu::target(OSMIL1_AVX512)]] static void store(double *to, R a) { _mm512_storeu_pd(to, a); }
  [[gnu::target(OSMIL1_AVX512)]] static R add(R a, R b) { return _mm512_add_pd(a, b); }
  [[gnu::target(OSMIL1_AVX512)]] static R sub(R a, R b) { return _mm512_sub_pd(a, b); }
  [[gnu::target(OSMIL1_AVX512)]] static R mul(R a, R b) { return _mm512_mul_pd(a, b); }
  [[gnu::target(OSMIL1_AVX512)]] static R div(R a, R b) { return _mm512_div_pd(a, b); }
  [[gnu::target(OSMIL1_AVX512)]] static R sqrt(R a) { return _mm512_sqrt_pd(a); }
  [[gnu::target(OSMIL1_AVX512)]] static R abs(R a) {
    return _mm512_castsi512_pd(
        _mm512_andnot_si512(_mm512_castpd_si512(_mm512_set1_pd(-0.0)), _mm512_castpd_si512(a)));
  }
  [[gnu::target(OSMIL1_AVX512)]] static R neg(R a) {
    return _mm512_castsi512_pd(
        _mm512_xor_si512(_mm512_castpd_si512(a), _mm512_castpd_si512(_mm512_set1_pd(-0.0))));
  }
  [[gnu::target(OSMIL1_AVX512)]] static unsigned stops(R a, R b, R p, R q) {
    return static_cast<unsigned>(_mm512_cmp_pd_mask(a, b, _CMP_NGT_UQ)) |
           static_cast<unsigned>(_mm512_cmp_pd_mask(p, q, _CMP_EQ_OQ));
  }
  [[gnu::target(OSMIL1_AVX512)]] static unsigned below(R a, R b) {
    return static_cast<unsigned>(_mm512_cmp_pd_mask(a, b, _CMP_LT_OQ));
  }
  // The register forms: the memory forms of compress and expand are slow on
  // some processors.
  [[gnu::target(OSMIL1_AVX512)]] static std::size_t count(unsigned m) {
    return static_cast<std::size_t>(__builtin_popcount(m));
  }
  [[gnu::target(OSMIL1_AVX512)]] static R compress(unsigned m, R v) {
    return _mm512_maskz_compress_pd(static_cast<__mmask8>(m), v);
  }
  [[gnu::target(OSMIL1_AVX512)]] static R expand(R v, unsigned m, R packed) {
    return _mm512_mask_expand_pd(v, static_cast<__mmask8>(m), packed);
  }
  [[gnu::target(OSMIL1_AVX512)]] static R blend(unsigned m, R a, R b) {
    return _mm512_mask_mov_pd(b, static_cast<__mmask8>(m), a);
  }
};

// --- the lanes --------------------------------------------------------------------

// One vector of lanes: each lane holds a position, by its number idx (a
// double; numbers from n on are fillers), with its height z above the
// equatorial plane, rho2, the axis intercept c of its next pass and that
// pass's number.
template <class V>
struct Group {
  typename V::R idx, z, rho2, c, pass;
};

// ctogd over n positions in kGroups vectors of lanes. Without partials a
// stopped lane hands on only s and the height D - N (one exactly rounded
// subtraction, the scalar one); with them s, D, N and f.
template <class V, int kGroups, bool kPartials>
inline void ctogd_n_lanes(std::size_t n, const double *pos, double *geo, double *partials,
                          double gha) {
  using R = typename V::R;
  constexpr int kWidth = V::kWidth;
  constexpr int kLanes = kWidth * kGroups;
  // Positions made ready for the lanes at a time, and stopped lanes held
  // until they are finished.
  constexpr std::size_t kQueue = 128;
  constexpr std::size_t kLog = 64;

  const R e2 = V::set1(kEarthE2);
  const R one = V::set1(1.0);
  const R a = V::set1(kEarthA);
  const R tolerance = V::set1(kCtogdTolerance);
  const R bound = V::set1(static_cast<double>(kCtogdMaxPasses));
  const double end = static_cast<double>(n);
  const R end_v = V::set1(end);

  // The queue: positions from `next` on, with what a lane starts from. Once
  // the positions run out it holds fillers, numbered n, which stop after one
  // pass on the equator and are never logged.
  alignas(64) double q_idx[kQueue + kLanes];
  alignas(64) double q_z[kQueue + kLanes];
  alignas(64) double q_rho2[kQueue + kLanes];
  alignas(64) double q_c[kQueue + kLanes];
  std::size_t q_head = 0;
  std::size_t q_end = 0;
  std::size_t next = 0;
  auto fill_queue = [&] {
    std::size_t k = 0;
    for (std::size_t j = q_head; j < q_end; ++j, ++k) {
      q_idx[k] = q_idx[j];
      q_z[k] = q_z[j];
      q_rho2[k] = q_rho2[j];
      q_c[k] = q_c[j];
    }
    for (; k < kQueue && next < n; ++k, ++next) {
      const double x = pos[3 * next];
      const double y = pos[3 * next + 1];
      const double z = pos[3 * next + 2];
      q_idx[k] = static_cast<double>(next);
      q_z[k] = z;
      q_rho2[k] = ctogd_rho2(x, y);
      q_c[k] = kEarthMinusE2 * z;  // ctogd's start value
    }
    for (; k < kQueue; ++k) {
      q_idx[k] = end;
      q_z[k] = 0.0;
      q_rho2[k] = 1.0;
      q_c[k] = 0.0;
    }
    q_head = 0;
    q_end = kQueue;
  };

  // The log: the last passes of stopped lanes, until they are finished.
  // Without partials l_h holds D - N, with them l_d and l_n hold D and N.
  alignas(64) double l_idx[kLog + kLanes];
  alignas(64) double l_s[kLog + kLanes];
  alignas(64) double l_h[kPartials ? 1 : kLog + kLanes];
  alignas(64) double l_d[kPartials ? kLog + kLanes : 1];
  alignas(64) double l_n[kPartials ? kLog + kLanes : 1];
  alignas(64) double l_f[kPartials ? kLog + kLanes : 1];
  std::size_t l_count = 0;
  auto finish_log = [&] {
    for (std::size_t k = 0; k < l_count; ++k) {
      const std::size_t i = static_cast<std::size_t>(l_idx[k]);
      const double x = pos[3 * i];
      const double y = pos[3 * i + 1];
      if constexpr (kPartials) {
        const CtogdPass p{l_s[k], l_d[k], l_n[k], l_f[k]};
        const double h = p.d - p.n;
        ctogd_geo(x, y, gha, p.s, h, geo + 3 * i);
        ctogd_partials(x, y, ctogd_rho2(x, y), p, h, partials + 9 * i);
        if (any_nan(geo + 3 * i, 3) || any_nan(partials + 9 * i, 9)) {
          ctogd(pos + 3 * i, geo + 3 * i, partials + 9 * i, gha);
        }
      } else {
        ctogd_geo(x, y, gha, l_s[k], l_h[k], geo + 3 * i);
        if (any_nan(geo + 3 * i, 3)) ctogd(pos + 3 * i, geo + 3 * i, nullptr, gha);
      }
    }
    l_count = 0;
  };

  // Lanes in `m` of g take the next entries of the queue, at their first pass.
  auto enter = [&](Group<V> &g, unsigned m, const R &c_next, const R &pass_next) {
    g.idx = V::expand(g.idx, m, V::load(q_idx + q_head));
    g.z = V::expand(g.z, m, V::load(q_z + q_head));
    g.rho2 = V::expand(g.rho2, m, V::load(q_rho2 + q_head));
    g.c = V::expand(c_next, m, V::load(q_c + q_head));
    g.pass = V::blend(m, one, pass_next);
    q_head += V::count(m);
  };

  // One pass of ctogd_iterate in every lane of g. Stopped lanes log the
  // values of this pass and take new positions; the others go on with c'
  // and the next pass number.
  std::size_t left = n;  // positions not yet logged
  auto pass = [&](Group<V> &g) {
    const R w = V::sub(g.z, g.c);
    const R d = V::sqrt(V::add(V::mul(w, w), g.rho2));
    const R s = V::div(w, d);
    const R f = V::sub(one, V::mul(V::mul(s, e2), s));
    const R nn = V::div(a, V::sqrt(f));
    const R c_next = V::mul(V::mul(V::neg(nn), e2), s);
    const unsigned stop =
        V::stops(V::abs(V::sub(c_next, g.c)), V::mul(V::abs(c_next), tolerance), g.pass, bound);
    const unsigned done = stop & V::below(g.idx, end_v);  // fillers are not logged
    V::store(l_idx + l_count, V::compress(done, g.idx));
    V::store(l_s + l_count, V::compress(done, s));
    if constexpr (kPartials) {
      V::store(l_d + l_count, V::compress(done, d));
      V::store(l_n + l_count, V::compress(done, nn));
      V::store(l_f + l_count, V::compress(done, f));
    } else {
      V::store(l_h + l_count, V::compress(done, V::sub(d, nn)));
    }
    const std::size_t count = V::count(done);
    l_count += count;
    left -= count;
    enter(g, stop, c_next, V::add(g.pass, one));
  };

  // The groups are separate values, each pass of each written out, so that
  // they live in registers; their chains of square roots and divisions
  // overlap.
  std::array<Group<V>, kGroups> groups;
  fill_queue();
  for (Group<V> &g : groups) {
    g = Group<V>{one, one, one, one, one};
    enter(g, (1u << kWidth) - 1u, one, one);
  }
  while (left != 0) {
    if (q_end - q_head < static_cast<std::size_t>(kLanes)) fill_queue();
    if (l_count > kLog) finish_log();
    [&]<std::size_t... k>(std::index_sequence<k...>) { (pass(std::get<k>(groups)), ...); }
    (std::make_index_sequence<kGroups>());
  }
  finish_log();
}

template <class V, int kGroups>
inline void ctogd_n_lanes(std::size_t n, const double *pos, double *geo, double *partials,
                          double gha) {
  if (partials == nullptr) {
    ctogd_n_lanes<V, kGroups, false>(n, pos, geo, partials, gha);
  } else {
    ctogd_n_lanes<V, kGroups, true>(n, pos, geo, partials, gha);
  }
}

// Groups in flight: as many as pay off on a current processor; more only add
// register spills.
[[gnu::flatten]] void batch_sse2(std::size_t n, const double *pos, double *geo, double *partials,
                                 double gha) noexcept {
  ctogd_n_lanes<Sse2, 2>(n, pos, geo, partials, gha);
}

[[gnu::target(OSMIL1_AVX2), gnu::flatten]] void batch_avx2(std::size_t n, const double *pos,
                                                           double *geo, double *partials,
                                                           double gha) noexcept {
  ctogd_n_lanes<Avx2, 2>(n, pos, geo, partials, gha);
}

[[gnu::target(OSMIL1_AVX512), gnu::flatten]] void batch_avx512(std::size_t n, const double *pos,
                                                               double *geo, double *partials,
                                                               double gha) noexcept {
  ctogd_n_lanes<Avx512, 3>(n, pos, geo, partials, gha);
}

#pragma GCC diagnostic pop

}  // namespace

CtogdBatch ctogd_batch(Isa isa) noexcept {
  return kernel_for(isa, IsaKernels<CtogdBatch>{batch_sse2, batch_avx2, batch_avx512});
}

CtogdBatch best_ctogd_batch() noexcept { return best_kernel<ctogd_batch>(); }

}  // namespace osmil1::geo
