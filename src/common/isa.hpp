// SPDX-License-Identifier: MIT
// The instruction sets that the vector kernels of the library are built for,
// which of them the running machine has, and the choice of a kernel among
// those built for each. The library is built for baseline x86-64; a kernel
// for a wider set runs only after this check.
#pragma once

// The target attributes of the kernels: [[gnu::target(OSMIL1_AVX2)]],
// [[gnu::target(OSMIL1_AVX512)]]. isa_available checks the same features.
#define OSMIL1_AVX2 "avx2"
#define OSMIL1_AVX512 "avx512f,avx512bw,avx512vl"

namespace osmil1 {

enum class Isa {
  kSse2,    // baseline x86-64: two doubles, four floats
  kAvx2,    // four doubles, eight floats
  kAvx512,  // AVX-512 F, BW and VL: eight doubles, sixteen floats
};

inline constexpr Isa kAllIsas[] = {Isa::kSse2, Isa::kAvx2, Isa::kAvx512};

inline const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::kSse2:
      return "sse2";
    case Isa::kAvx2:
      return "avx2";
    case Isa::kAvx512:
      return "avx512";
  }
  return "?";
}

// Whether the running machine (processor and operating system) has `isa`.
inline bool isa_available(Isa isa) {
  __builtin_cpu_init();
  switch (isa) {
    case Isa::kSse2:
      return true;
    case Isa::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Isa::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl");
  }
  return false;
}

// The widest instruction set the machine has.
inline Isa best_isa() {
  if (isa_available(Isa::kAvx512)) return Isa::kAvx512;
  if (isa_available(Isa::kAvx2)) return Isa::kAvx2;
  return Isa::kSse2;
}

// A family's kernels of one signature, one built for each instruction set.
template <class Kernel>
struct IsaKernels {
  Kernel sse2, avx2, avx512;
};

// The kernel built for `isa`, or null when the running machine lacks `isa`.
template <class Kernel>
Kernel kernel_for(Isa isa, const IsaKernels<Kernel>& kernels) noexcept {
  if (!isa_available(isa)) return nullptr;
  switch (isa) {
    case Isa::kSse2:
      return kernels.sse2;
    case Isa::kAvx2:
      return kernels.avx2;
    case Isa::kAvx512:
      return kernels.avx512;
  }
  return nullptr;
}

// The kernel that `choose` (a family's kernel_for) gives for the widest
// instruction set the machine has, chosen once.
template <auto choose>
auto best_kernel() noexcept {
  static const auto kernel = choose(best_isa());
  return kernel;
}

}  // namespace osmil1
