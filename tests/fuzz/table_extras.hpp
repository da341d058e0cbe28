// SPDX-License-Identifier: MIT
// Elements any HDF4 writer may add to a calibration table, written with the
// HDF4 C API into a table that the fixture builder made, and the means to
// damage one of them afterwards: the fixtures of the reader's tests of
// vgroups, scientific-data elements and other storage, and seeds of the
// table fuzzer.
#pragma once

#include <hdf/hdf.h>
#include <hdf/mfhdf.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace osmil1::extras {

// Adds a 3 x 4 float32 data set "extra" (the scientific-data interface
// writes its vgroups "Var0.0", "Dim0.0" and "CDF0.0", a number type, a
// dimension record and a data group with it); with `unlimited`, its first
// dimension is unlimited ("UDim0.0") and a dimension scale and an
// attribute are set.
inline bool add_data_set(const std::string& path, bool unlimited = false) {
  const int32 sd = SDstart(path.c_str(), DFACC_WRITE);
  if (sd == FAIL) return false;
  int32 dims[2] = {unlimited ? static_cast<int32>(SD_UNLIMITED) : 3, 4};
  const int32 sds = SDcreate(sd, unlimited ? "grows" : "extra", DFNT_FLOAT32, 2, dims);
  dims[0] = 3;
  if (unlimited && sds != FAIL) {
    std::int32_t scale[4] = {10, 20, 30, 40};
    SDsetdimscale(SDgetdimid(sds, 1), 4, DFNT_INT32, scale);
    char units[] = "K1";
    SDsetattr(sds, "units", DFNT_CHAR8, 2, units);
  }
  float values[12];
  for (int i = 0; i < 12; ++i) values[i] = static_cast<float>(i) * 0.5f;
  int32 start[2] = {0, 0};
  const bool ok = sds != FAIL && SDwritedata(sds, start, nullptr, dims, values) == SUCCEED;
  if (sds != FAIL) SDendaccess(sds);
  return SDend(sd) != FAIL && ok;
}

// Adds a 3 x 4 int32 data set "packed" whose data HDF4 stores compressed (a
// compressed-data header element over a DFTAG_COMPRESSED element): with
// deflate at level 6, skipping Huffman over 4-byte values, or n-bit (bits
// 20 down to 9).
inline bool add_compressed_data_set(const std::string& path,
                                    comp_coder_t coder = COMP_CODE_DEFLATE) {
  const int32 sd = SDstart(path.c_str(), DFACC_WRITE);
  if (sd == FAIL) return false;
  int32 dims[2] = {3, 4};
  const int32 sds = SDcreate(sd, "packed", DFNT_INT32, 2, dims);
  comp_info info{};
  info.deflate.level = 6;
  if (coder == COMP_CODE_SKPHUFF) info.skphuff.skp_size = 4;
  std::int32_t values[12];
  for (int i = 0; i < 12; ++i) values[i] = i * 1000;
  int32 start[2] = {0, 0};
  const bool set = coder == COMP_CODE_NBIT ? SDsetnbitdataset(sds, 20, 12, 0, 0) != FAIL
                                           : SDsetcompress(sds, coder, &info) == SUCCEED;
  const bool ok = sds != FAIL && set && SDwritedata(sds, start, nullptr, dims, values) == SUCCEED;
  if (sds != FAIL) SDendaccess(sds);
  return SDend(sd) != FAIL && ok;
}

// Adds a 3 x 4 float32 data set "tiled" whose data HDF4 stores in chunks of
// 2 x 2 (a chunked-data header element over a chunk table vdata).
inline bool add_chunked_data_set(const std::string& path) {
  const int32 sd = SDstart(path.c_str(), DFACC_WRITE);
  if (sd == FAIL) return false;
  int32 dims[2] = {3, 4};
  const int32 sds = SDcreate(sd, "tiled", DFNT_FLOAT32, 2, dims);
  HDF_CHUNK_DEF chunk{};
  chunk.chunk_lengths[0] = 2;
  chunk.chunk_lengths[1] = 2;
  float values[12];
  for (int i = 0; i < 12; ++i) values[i] = static_cast<float>(i) * 0.75f;
  int32 start[2] = {0, 0};
  const bool ok = sds != FAIL && SDsetchunk(sds, chunk, HDF_CHUNK) == SUCCEED &&
                  SDwritedata(sds, start, nullptr, dims, values) == SUCCEED;
  if (sds != FAIL) SDendaccess(sds);
  return SDend(sd) != FAIL && ok;
}

// Adds a vgroup "group" of class "extra" holding the vdatas "CalTime" and
// "Mirror". Returns its reference, or -1.
inline int32 add_vgroup(const std::string& path) {
  const int32 f = Hopen(path.c_str(), DFACC_WRITE, 0);
  if (f == FAIL) return -1;
  Vstart(f);
  const int32 vg = Vattach(f, -1, "w");
  int32 ref = -1;
  if (vg != FAIL) {
    Vsetname(vg, "group");
    Vsetclass(vg, "extra");
    const bool ok = Vaddtagref(vg, DFTAG_VH, VSfind(f, "CalTime")) != FAIL &&
                    Vaddtagref(vg, DFTAG_VH, VSfind(f, "Mirror")) != FAIL;
    ref = ok ? VQueryref(vg) : -1;
    Vdetach(vg);
  }
  Vend(f);
  return Hclose(f) != FAIL ? ref : -1;
}

// Writes the vdata `name` (float32 fields of order 1) again with the same
// fields and records, stored NO_INTERLACE, in place of the original.
inline bool store_no_interlace(const std::string& path, const char* name) {
  const int32 f = Hopen(path.c_str(), DFACC_WRITE, 0);
  if (f == FAIL) return false;
  Vstart(f);
  bool ok = false;
  const int32 ref = VSfind(f, name);
  const int32 vs = ref > 0 ? VSattach(f, ref, "r") : FAIL;
  if (vs != FAIL) {
    char fields[VSFIELDMAX * 16] = {};
    char cls[VSNAMELENMAX + 1] = {};
    VSgetfields(vs, fields);
    VSgetclass(vs, cls);
    const int32 n = VSelts(vs);
    const int32 count = VFnfields(vs);
    std::vector<float> full(static_cast<std::size_t>(n * count));
    ok = n > 0 && VSsetfields(vs, fields) == SUCCEED &&
         VSread(vs, reinterpret_cast<uint8*>(full.data()), n, FULL_INTERLACE) == n;
    VSdetach(vs);
    ok = ok && VSdelete(f, ref) != FAIL;
    const int32 out = ok ? VSattach(f, -1, "w") : FAIL;
    if (out != FAIL) {
      VSsetname(out, name);
      VSsetclass(out, cls);
      std::string list(fields);
      for (std::size_t at = 0; ok && at < list.size();) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        ok = VSfdefine(out, list.substr(at, end - at).c_str(), DFNT_FLOAT32, 1) != FAIL;
        at = end + 1;
      }
      // Field after field, each field's values of every record together.
      std::vector<float> planes(full.size());
      for (int32 r = 0; r < n; ++r) {
        for (int32 k = 0; k < count; ++k) planes[k * n + r] = full[r * count + k];
      }
      ok = ok && VSsetfields(out, fields) == SUCCEED &&
           VSsetinterlace(out, NO_INTERLACE) == SUCCEED &&
           VSwrite(out, reinterpret_cast<uint8*>(planes.data()), n, NO_INTERLACE) == n;
      VSdetach(out);
    } else {
      ok = false;
    }
  }
  Vend(f);
  return Hclose(f) != FAIL && ok;
}

// Where an element lies in the file: its offset and length, -1 if absent.
struct Place {
  std::int32_t offset = -1, length = -1;
};
inline Place place_of(const std::string& path, std::uint16_t tag, std::uint16_t ref) {
  Place p;
  const int32 f = Hopen(path.c_str(), DFACC_READ, 0);
  if (f == FAIL) return p;
  p.offset = Hoffset(f, tag, ref);
  p.length = Hlength(f, tag, ref);
  Hclose(f);
  return p;
}

// The offset in the file of the first special element (its tag with bit 14
// set) filed under `tag`, read from the descriptor blocks; -1 if none.
inline long special_offset(const std::string& path, std::uint16_t tag) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  const auto be = [f](long at, int bytes) {
    unsigned char b[4] = {};
    if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(b, 1, bytes, f) != std::size_t(bytes)) {
      return -1L;
    }
    long v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | b[i];
    return v;
  };
  long found = -1;
  for (long block = 4; block > 0 && found < 0;) {
    const long count = be(block, 2);
    for (long i = 0; i < count && found < 0; ++i) {
      if (be(block + 6 + 12 * i, 2) == (tag | 0x4000)) found = be(block + 6 + 12 * i + 4, 4);
    }
    block = count < 0 ? -1 : be(block + 2, 4);
  }
  std::fclose(f);
  return found;
}

// The references of every element of `tag`.
inline std::vector<std::uint16_t> refs_of(const std::string& path, std::uint16_t tag) {
  std::vector<std::uint16_t> refs;
  const int32 f = Hopen(path.c_str(), DFACC_READ, 0);
  if (f == FAIL) return refs;
  uint16 t = DFTAG_WILDCARD, r = DFREF_WILDCARD;
  int32 offset = 0, length = 0;
  while (Hfind(f, tag, DFREF_WILDCARD, &t, &r, &offset, &length, DF_FORWARD) == SUCCEED) {
    refs.push_back(r);
  }
  Hclose(f);
  return refs;
}

// The reference of the vgroup of class `cls`, or -1.
inline int32 vgroup_of_class(const std::string& path, const char* cls) {
  const int32 f = Hopen(path.c_str(), DFACC_READ, 0);
  if (f == FAIL) return -1;
  Vstart(f);
  int32 found = -1;
  for (int32 ref = Vgetid(f, -1); ref != FAIL && found < 0; ref = Vgetid(f, ref)) {
    const int32 vg = Vattach(f, ref, "r");
    if (vg == FAIL) continue;
    char name[VGNAMELENMAX + 1] = {};
    Vgetclass(vg, name);
    if (std::string(name) == cls) found = ref;
    Vdetach(vg);
  }
  Vend(f);
  Hclose(f);
  return found;
}

// Gives the vgroup of class "CDF0.0" another class, so that the scientific-
// data interface reads each data set from its data group and dimension
// record, as in a file that holds data groups alone, without vgroups.
inline bool drop_file_vgroup(const std::string& path) {
  const int32 ref = vgroup_of_class(path, "CDF0.0");
  if (ref < 0) return false;
  const int32 f = Hopen(path.c_str(), DFACC_WRITE, 0);
  if (f == FAIL) return false;
  Vstart(f);
  const int32 vg = Vattach(f, ref, "w");
  const bool ok = vg != FAIL && Vsetclass(vg, "Other0.0") != FAIL;
  if (vg != FAIL) Vdetach(vg);
  Vend(f);
  return Hclose(f) != FAIL && ok;
}

// Overwrites bytes of the file at `offset`.
inline bool patch(const std::string& path, long offset, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) return false;
  const bool ok = std::fseek(f, offset, SEEK_SET) == 0 &&
                  std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline std::vector<std::uint8_t> be16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

inline std::vector<std::uint8_t> be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace osmil1::extras
