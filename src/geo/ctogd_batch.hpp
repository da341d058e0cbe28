// SPDX-License-Identifier: MIT
// ctogd over many positions: the point-by-point loop, and batch kernels for
// baseline x86-64, AVX2 and AVX-512 that run the axis-intercept iteration of
// several positions at once in vector lanes and give the same bits.
// osmi_ctogd_n runs the widest one the machine has. Internal to the geo
// family.
#pragma once

#include <cstddef>

#include "common/isa.hpp"

namespace osmil1::geo {

// n positions pos[3i..3i+2] to geo[3i..3i+2] and, unless partials is null,
// partials[9i..9i+8], with one gha; as ctogd point by point. geo and partials
// must not overlap pos or each other.
using CtogdBatch = void (*)(std::size_t n, const double *pos, double *geo, double *partials,
                            double gha) noexcept;

// ctogd point by point: the reference of the kernels.
void ctogd_n_scalar(std::size_t n, const double *pos, double *geo, double *partials,
                    double gha) noexcept;

// The kernel for `isa`, or null when the running machine lacks it.
CtogdBatch ctogd_batch(Isa isa) noexcept;

// The kernel of the widest instruction set the machine has, chosen once.
CtogdBatch best_ctogd_batch() noexcept;

}  // namespace osmil1::geo
