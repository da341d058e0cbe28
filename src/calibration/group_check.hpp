// SPDX-License-Identifier: MIT
// The check of a table's vgroups and scientific-data elements before HDF4
// interprets any.
#pragma once

#include <cstdint>

#include "calibration/element_source.hpp"
#include "calibration/hdf_file_check.hpp"

namespace osmil1::cal {

// Checks, in a file, every element that starting the vdata and the
// scientific-data interfaces makes HDF4 parse, besides the vdata headers:
//  - every vgroup header (DFTAG_VG): its member count within the element,
//    every member's tag and reference, a name and a class of at most 64
//    characters inside the element, the version (3, or 4 with flags and
//    attribute references) repeated at the element's end, no NUL inside
//    a name; every member and
//    attribute present in the file, none listed twice, and no vgroup
//    reached again through its own members;
//  - every number-type element (DFTAG_NT): four bytes, version 1, a number
//    type HDF4 knows, its width in bits, a class HDF4 converts from (big-
//    or little-endian; bytes or ASCII for characters);
//  - every dimension record (DFTAG_SDD): its rank from 1 to 32 and its
//    length from the rank, no size above 2^31 - 1, no size 0 but the
//    first's (only a data set's first dimension is unlimited), each number
//    type it names a sound DFTAG_NT;
//  - every data group (DFTAG_NDG, DFTAG_SDG): whole tag/reference pairs,
//    each present (but tag 721, which HDF4 never writes), none twice, with
//    exactly one dimension record; no tag or reference 0 (HDF4's
//    wildcards) anywhere an element is named;
//  - every chunk table ("_HDF_CHK_TBL_0"): each chunk named once, at an
//    origin of its own inside its data set's grid of chunks (`grids`, as
//    the structure check found them), a DFTAG_CHUNK element of the file;
//  - every vdata header with the descriptor of its records (DFTAG_VS of
//    the same reference), which HDF4 writes even for a vdata without any,
//    and every vdata's records with their header;
//  - the vgroups of the scientific-data interface's classes ("Var0.0",
//    "Dim0.0", "UDim0.0", "CDF0.0"): members of the kinds the interface
//    reads from such a vgroup, a "Var0.0" with its number type and no
//    unlimited dimension ("UDim0.0") but its first, and a
//    dimension's vdatas of the shapes it reads: "DimVal0.1" one int32
//    record holding a size of at least 1 (0 for an unlimited dimension),
//    "DimVal0.0" a record per position, and attributes ("Attr0.0", here and
//    in the other classes) one record of one field; no two dimension
//    vgroups of one name.
// HDF4 takes these numbers as they stand: it reads past a vgroup element,
// follows its members in a loop for ever when one is listed twice, and frees
// a number type twice after one it does not know. Returns 0, -2
// (OSMI_CAL_ERR_READ) for an element that fails, or -4
// (OSMI_CAL_ERR_NO_MEMORY) when the buffers of the check cannot be had. A
// caller whose file HDF4 has open holds the HDF4 lock.
int check_groups(const ElementSource& file, const ChunkGrids& grids);

}  // namespace osmil1::cal
