// SPDX-License-Identifier: MIT
// HDF5's deflate filter (filter id 1), encoded and decoded with libdeflate.
#pragma once

namespace osmi_l1b {

// Replaces, once per process, the deflate filter of the HDF5 library that
// netCDF writes through with one backed by libdeflate. The chunks it writes
// are standard zlib streams at the level the variable asks for, so every
// reader of deflate chunks decodes them; it decodes any zlib stream too.
// Where HDF5 offers no way to replace it, HDF5's own filter stays. Throws
// Error if HDF5 refuses the registration.
void use_fast_deflate();

}  // namespace osmi_l1b
