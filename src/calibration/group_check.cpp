// SPDX-License-Identifier: MIT
#include "calibration/group_check.hpp"

#include <hdf/hdf.h>
#include <hdf/mfhdf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/big_endian.hpp"
#include "osmil1.h"

namespace osmil1::cal {

namespace {

struct TagRef {
  std::uint16_t tag, ref;
  std::uint32_t key() const { return (std::uint32_t{tag} << 16) | ref; }
};

// One vgroup as its header gives it.
struct Vgroup {
  std::uint16_t ref = 0;
  std::string_view name, cls;  // inside the element buffer of the check
  std::vector<TagRef> members;
  int state = 0;  // of the cycle search: 0 not seen, 1 on the path, 2 done
};

// The elements of one tag, each read whole; `bytes` holds them one after
// another.
struct Elements {
  std::vector<std::uint16_t> refs;
  std::vector<std::size_t> starts;  // refs.size() + 1 offsets into bytes
  std::vector<unsigned char> bytes;
  const unsigned char* data(std::size_t i) const { return bytes.data() + starts[i]; }
  std::size_t length(std::size_t i) const { return starts[i + 1] - starts[i]; }
};

// Reads every element of `tag`; false when one cannot be read whole.
bool read_elements(const ElementSource& file, std::uint16_t tag, Elements& out) {
  std::uint16_t ref = 0;
  std::int32_t length = 0;
  std::size_t total = 0;
  out.starts.push_back(0);
  for (ElementSource::Cursor at; file.next(tag, at, ref, length);) {
    if (length < 0) return false;
    total += static_cast<std::size_t>(length);
    out.refs.push_back(ref);
    out.starts.push_back(total);
  }
  out.bytes.resize(total + 1);
  for (std::size_t i = 0; i < out.refs.size(); ++i) {
    const auto n = static_cast<std::int32_t>(out.length(i));
    if (n == 0) continue;
    if (file.get(tag, out.refs[i], out.bytes.data() + out.starts[i]) != n) {
      return false;
    }
  }
  return true;
}

constexpr std::uint16_t kSdTieTag = 721;

// Tag 0 and reference 0 are HDF4's wildcards, which any element matches.
bool present(const ElementSource& file, TagRef e) {
  return e.tag != DFTAG_WILDCARD && e.ref != DFREF_WILDCARD && file.exists(e.tag, e.ref);
}

// True when the list names no element twice.
bool distinct(std::vector<TagRef> list) {
  std::sort(list.begin(), list.end(),
            [](const TagRef& a, const TagRef& b) { return a.key() < b.key(); });
  return std::adjacent_find(list.begin(), list.end(), [](const TagRef& a, const TagRef& b) {
           return a.key() == b.key();
         }) == list.end();
}

// A vgroup header: member count (16 bits); the members' tags, then their
// references (16 bits each); name and class, each a 16-bit length and its
// characters; extension tag and reference; in version 4, 32-bit flags and,
// with attributes, their 32-bit count and a tag and reference each; then,
// as the header's last five bytes, version, "more" and a spare byte.
bool parse_vgroup(const unsigned char* h, std::size_t n, Vgroup& vg, std::vector<TagRef>& attrs) {
  constexpr std::size_t kTrailer = 5;
  constexpr std::size_t kMaxText = VGNAMELENMAX;
  if (n < kTrailer) return false;
  const auto version = static_cast<std::int16_t>(be16(h + n - kTrailer));
  if (version != VSET_VERSION && version != VSET_NEW_VERSION) return false;
  BigEndianReader r(h, n - kTrailer);
  const std::uint16_t count = r.u16();
  const unsigned char* tags = r.bytes(std::size_t{count} * 2);
  const unsigned char* refs = r.bytes(std::size_t{count} * 2);
  if (!r.ok()) return false;
  vg.members.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    vg.members.push_back({be16(tags + 2 * i), be16(refs + 2 * i)});
  }
  for (int text = 0; text < 2; ++text) {  // name, class
    const std::uint16_t length = r.u16();
    const unsigned char* chars = r.bytes(length);
    // HDF4 takes names as C strings: a NUL inside one makes it another name.
    if (!r.ok() || length > kMaxText || std::memchr(chars, '\0', length) != nullptr) return false;
    (text == 0 ? vg.name : vg.cls) =
        std::string_view(reinterpret_cast<const char*>(chars), length);
  }
  r.u16();  // extension tag
  r.u16();  // extension reference
  if (version == VSET_NEW_VERSION) {
    const std::uint32_t flags = r.u32();
    if ((flags & VG_ATTR_SET) != 0) {
      const std::uint32_t count_attrs = r.u32();
      if (!r.ok() || count_attrs > n / 4) return false;
      const unsigned char* a = r.bytes(std::size_t{count_attrs} * 4);
      if (!r.ok()) return false;
      for (std::size_t i = 0; i < count_attrs; ++i) {
        attrs.push_back({be16(a + 4 * i), be16(a + 4 * i + 2)});
      }
    }
  }
  return r.ok();
}

// A number-type element: version, type, width in bits, byte-order class.
bool sound_number_type(const unsigned char* nt, std::size_t n) {
  if (n != 4 || nt[0] != DFNT_VERSION) return false;
  switch (nt[1]) {
    case DFNT_UCHAR8:
    case DFNT_CHAR8:
    case DFNT_FLOAT32:
    case DFNT_FLOAT64:
    case DFNT_INT8:
    case DFNT_UINT8:
    case DFNT_INT16:
    case DFNT_UINT16:
    case DFNT_INT32:
    case DFNT_UINT32:
      break;
    default:
      return false;
  }
  const int32 size = DFKNTsize(nt[1] | DFNT_NATIVE);
  if (size <= 0 || nt[2] != 8 * size) return false;
  // The byte orders HDF4 converts from: big-endian (the HDF default) and
  // little-endian, for characters bytes or ASCII.
  if (nt[1] == DFNT_UCHAR8 || nt[1] == DFNT_CHAR8) {
    return nt[3] == DFNTC_BYTE || nt[3] == DFNTC_ASCII;
  }
  if (nt[1] == DFNT_FLOAT32 || nt[1] == DFNT_FLOAT64) {
    return nt[3] == DFNTF_IEEE || nt[3] == DFNTF_PC;
  }
  return nt[3] == DFNTI_MBO || nt[3] == DFNTI_IBO;
}

// The sound number-type elements' references, sorted.
std::vector<std::uint16_t> sound_number_types(const Elements& nts) {
  std::vector<std::uint16_t> refs;
  for (std::size_t i = 0; i < nts.refs.size(); ++i) {
    if (sound_number_type(nts.data(i), nts.length(i))) refs.push_back(nts.refs[i]);
  }
  std::sort(refs.begin(), refs.end());
  return refs;
}

// A dimension record: rank (16 bits), the rank's dimension sizes (32 bits
// each), then the number type of the data and one per dimension's scale,
// each a DFTAG_NT tag and reference.
bool sound_dimension_record(const unsigned char* sdd, std::size_t n,
                            const std::vector<std::uint16_t>& number_types) {
  constexpr std::uint16_t kMaxRank = H4_MAX_VAR_DIMS;
  BigEndianReader r(sdd, n);
  const std::uint16_t rank = r.u16();
  if (!r.ok() || rank < 1 || rank > kMaxRank) return false;
  if (n != 2 + 4 * std::size_t{rank} + 4 * (std::size_t{rank} + 1)) return false;
  for (std::size_t i = 0; i < rank; ++i) {
    // A size that HDF4's signed arithmetic holds. Only a data set's first
    // dimension may be unlimited (0): the scientific-data interface fails
    // half-way on a data set read from its dimension record with a later
    // dimension of size 0.
    const std::uint32_t size = r.u32();
    if (size > 0x7fffffffu || (i > 0 && size == 0)) return false;
  }
  for (std::size_t i = 0; i <= rank; ++i) {
    const std::uint16_t tag = r.u16();
    const std::uint16_t ref = r.u16();
    if (tag != DFTAG_NT || !std::binary_search(number_types.begin(), number_types.end(), ref)) {
      return false;
    }
  }
  return r.ok();
}

// The parts of a vdata header (checked as a whole before) that the
// scientific-data interface reads from a dimension's vdata: the record
// count, the first field's type and order, and the class.
struct VdataSummary {
  std::uint32_t records = 0;
  std::uint16_t fields = 0, type = 0, order = 0;
  std::string cls;
};
bool summarise_vdata(const ElementSource& file, std::uint16_t ref, VdataSummary& out) {
  const std::int32_t length = file.length(DFTAG_VH, ref);
  if (length <= 0) return false;
  // A header of a few fields fits on the stack; only longer ones allocate.
  constexpr std::size_t kSmallHeader = 4096;
  unsigned char small[kSmallHeader];
  std::vector<unsigned char> large;
  if (static_cast<std::size_t>(length) > kSmallHeader) large.resize(static_cast<std::size_t>(length));
  unsigned char* h = large.empty() ? small : large.data();
  if (file.get(DFTAG_VH, ref, h) != length) return false;
  BigEndianReader r(h, static_cast<std::size_t>(length));
  r.u16();  // interlace
  out.records = r.u32();
  r.u16();  // record size
  out.fields = r.u16();
  if (!r.ok() || out.fields > VSFIELDMAX) return false;
  const unsigned char* types = r.bytes(2 * std::size_t{out.fields});
  r.bytes(2 * std::size_t{out.fields});  // sizes
  r.bytes(2 * std::size_t{out.fields});  // offsets
  const unsigned char* orders = r.bytes(2 * std::size_t{out.fields});
  for (std::size_t i = 0; r.ok() && i < out.fields; ++i) r.bytes(r.u16());  // field names
  r.bytes(r.u16());                                                          // vdata name
  const std::uint16_t cls_length = r.u16();
  const unsigned char* cls = r.bytes(cls_length);
  if (!r.ok()) return false;
  if (out.fields > 0) {
    out.type = be16(types);
    out.order = be16(orders);
  }
  out.cls.assign(reinterpret_cast<const char*>(cls), cls_length);
  return true;
}

// An attribute's vdata ("Attr0.0"), which HDF4 writes as one record of one
// field holding all of the attribute's values; the scientific-data interface
// reads the attributes of data sets, dimensions and the file as it starts,
// and loses its records on one without a record.
bool sound_attribute(const VdataSummary& v) {
  return v.cls == "Attr0.0" && v.records == 1 && v.fields == 1;
}

// A dimension's vdata as the scientific-data interface reads it: "DimVal0.1"
// holds the dimension's size as the one int32 of its one record, at least 1
// (0 for an unlimited dimension); "DimVal0.0" one record per position of the
// dimension, in one field of one number; attributes ("Attr0.0") are read
// as vdatas.
bool sound_dimension_vdata(const ElementSource& file, std::uint16_t ref, bool unlimited) {
  VdataSummary v;
  if (!summarise_vdata(file, ref, v)) return false;
  if (v.cls == "DimVal0.1") {
    if (v.records != 1 || v.fields != 1 || (v.type & DFNT_MASK) != DFNT_INT32 || v.order != 1) {
      return false;
    }
    unsigned char value[4];
    if (file.length(DFTAG_VS, ref) != 4 || file.get(DFTAG_VS, ref, value) != 4) {
      return false;
    }
    const std::uint32_t size = be32(value);
    return size <= 0x7fffffffu && (size >= 1 || unlimited);
  }
  if (v.cls == "DimVal0.0") {
    return v.fields == 1 && v.order == 1 && v.records <= 0x7fffffffu &&
           (v.records >= 1 || unlimited);
  }
  return sound_attribute(v);
}

// A chunk table ("_HDF_CHK_TBL_0", its fields "origin", "chk_tag", "chk_ref"
// as the structure check saw them): one record per chunk of a data set
// stored in chunks, the chunk's origin (one int32 per dimension) and the
// tag and reference of its DFTAG_CHUNK element. HDF4 reads the table as the
// scientific-data interface starts and files the chunks by origin; it loses
// the records of a chunk whose origin or element it has filed already.
// Every chunk is named once, at an origin of its own, and is in the file.
bool sound_chunk_table(const ElementSource& file, std::uint16_t ref, const VdataSummary& v,
                       const ChunkGrids::Grid* grid) {
  const std::size_t rank = v.order;
  const std::size_t record = 4 * rank + 4;
  const std::int32_t length = file.length(DFTAG_VS, ref);
  if (v.records == 0) return true;
  if (length < 0 || std::size_t{v.records} > static_cast<std::size_t>(length) / record) {
    return false;
  }
  std::vector<unsigned char> records(static_cast<std::size_t>(length));
  if (file.get(DFTAG_VS, ref, records.data()) != length) return false;
  std::vector<std::string_view> origins;
  std::vector<TagRef> chunks;
  for (std::size_t i = 0; i < v.records; ++i) {
    const unsigned char* at = records.data() + i * record;
    // An origin counts chunks along each dimension: HDF4 files a chunk
    // outside the grid as another one inside it.
    for (std::size_t d = 0; grid != nullptr && d < rank; ++d) {
      if (grid->rank != rank || be32(at + 4 * d) >= grid->chunks[d]) return false;
    }
    origins.emplace_back(reinterpret_cast<const char*>(at), 4 * rank);
    const TagRef chunk{be16(at + 4 * rank), be16(at + 4 * rank + 2)};
    if (chunk.tag != DFTAG_CHUNK || !present(file, chunk)) return false;
    chunks.push_back(chunk);
  }
  std::sort(origins.begin(), origins.end());
  return std::adjacent_find(origins.begin(), origins.end()) == origins.end() && distinct(chunks);
}

// What a vgroup of one of the scientific-data interface's classes may hold.
bool sound_sd_vgroup(const ElementSource& file, const Vgroup& vg, const std::vector<Vgroup>& all,
                     const std::vector<std::uint16_t>& number_types) {
  const auto class_of = [&all](std::uint16_t ref) -> const std::string_view* {
    for (const Vgroup& v : all) {
      if (v.ref == ref) return &v.cls;
    }
    return nullptr;
  };
  const bool var = vg.cls == "Var0.0";
  const bool dim = vg.cls == "Dim0.0" || vg.cls == "UDim0.0";
  const bool cdf = vg.cls == "CDF0.0";
  if (!var && !dim && !cdf) return true;
  int nts = 0;
  int dims = 0;  // the dimensions of a data set so far
  for (const TagRef& m : vg.members) {
    switch (m.tag) {
      case DFTAG_VH:
        if (dim && !sound_dimension_vdata(file, m.ref, vg.cls == "UDim0.0")) return false;
        if (!dim) {
          VdataSummary v;
          if (!summarise_vdata(file, m.ref, v) || (v.cls == "Attr0.0" && !sound_attribute(v))) {
            return false;
          }
        }
        break;
      case DFTAG_VG: {
        const std::string_view* cls = class_of(m.ref);
        if (cls == nullptr || dim) return false;
        const bool is_dim = *cls == "Dim0.0" || *cls == "UDim0.0";
        if (var && !is_dim) return false;
        // Only a data set's first dimension may be unlimited: the
        // scientific-data interface fails half-way on a later one and keeps
        // the data set's records for good.
        if (var && *cls == "UDim0.0" && dims > 0) return false;
        if (var) ++dims;
        if (cdf && !is_dim && *cls != "Var0.0") return false;
        break;
      }
      case DFTAG_NT:
        if (!var || !std::binary_search(number_types.begin(), number_types.end(), m.ref)) {
          return false;
        }
        ++nts;
        break;
      case DFTAG_SD:
      case DFTAG_SDD:
      case DFTAG_NDG:
      case DFTAG_SDG:
      case DFTAG_SDRAG:
        if (!var) return false;
        break;
      default:
        return false;
    }
  }
  return !var || nts == 1;
}

// True when no vgroup reaches itself through its members.
bool acyclic(std::vector<Vgroup>& vgroups) {
  std::sort(vgroups.begin(), vgroups.end(),
            [](const Vgroup& a, const Vgroup& b) { return a.ref < b.ref; });
  const auto find = [&vgroups](std::uint16_t ref) -> Vgroup* {
    auto it = std::lower_bound(vgroups.begin(), vgroups.end(), ref,
                               [](const Vgroup& v, std::uint16_t r) { return v.ref < r; });
    return it != vgroups.end() && it->ref == ref ? &*it : nullptr;
  };
  // Depth-first, with an explicit stack of (vgroup, next member).
  std::vector<std::pair<Vgroup*, std::size_t>> stack;
  for (Vgroup& root : vgroups) {
    if (root.state != 0) continue;
    root.state = 1;
    stack.push_back({&root, 0});
    while (!stack.empty()) {
      auto& [vg, next] = stack.back();
      if (next == vg->members.size()) {
        vg->state = 2;
        stack.pop_back();
        continue;
      }
      const TagRef m = vg->members[next++];
      if (m.tag != DFTAG_VG) continue;
      Vgroup* child = find(m.ref);
      if (child == nullptr) return false;
      if (child->state == 1) return false;
      if (child->state == 0) {
        child->state = 1;
        stack.push_back({child, 0});
      }
    }
  }
  return true;
}

int check(const ElementSource& file, const ChunkGrids& grids) {
  Elements vgs, nts, sdds, ndgs, sdgs;
  if (!read_elements(file, DFTAG_VG, vgs) || !read_elements(file, DFTAG_NT, nts) ||
      !read_elements(file, DFTAG_SDD, sdds) || !read_elements(file, DFTAG_NDG, ndgs) ||
      !read_elements(file, DFTAG_SDG, sdgs)) {
    return OSMI_CAL_ERR_READ;
  }

  // Number types: every one HDF4 may meet must be sound.
  for (std::size_t i = 0; i < nts.refs.size(); ++i) {
    if (!sound_number_type(nts.data(i), nts.length(i))) return OSMI_CAL_ERR_READ;
  }
  const std::vector<std::uint16_t> number_types = sound_number_types(nts);

  for (std::size_t i = 0; i < sdds.refs.size(); ++i) {
    if (!sound_dimension_record(sdds.data(i), sdds.length(i), number_types)) {
      return OSMI_CAL_ERR_READ;
    }
  }

  for (const Elements* groups : {&ndgs, &sdgs}) {
    for (std::size_t i = 0; i < groups->refs.size(); ++i) {
      const std::size_t n = groups->length(i);
      if (n == 0 || n % 4 != 0) return OSMI_CAL_ERR_READ;
      std::vector<TagRef> members;
      int records = 0;
      for (std::size_t k = 0; k < n; k += 4) {
        const TagRef m{be16(groups->data(i) + k), be16(groups->data(i) + k + 2)};
        // Tag 721 ties a data group to the data set of the same number and
        // is never written as an element of its own.
        if (m.tag != kSdTieTag && !present(file, m)) return OSMI_CAL_ERR_READ;
        if (m.tag == DFTAG_SDD) ++records;
        members.push_back(m);
      }
      if (records != 1 || !distinct(members)) return OSMI_CAL_ERR_READ;
    }
  }

  // Every vdata has the descriptor of its records, even one without any:
  // HDF4 writes both, and the scientific-data interface fails half-way on a
  // vdata without it.
  std::uint16_t ref = 0;
  std::int32_t length = 0;
  for (ElementSource::Cursor at; file.next(DFTAG_VH, at, ref, length);) {
    if (!present(file, {DFTAG_VS, ref})) return OSMI_CAL_ERR_READ;
  }

  // Chunk tables name each chunk once.
  for (ElementSource::Cursor at; file.next(DFTAG_VH, at, ref, length);) {
    VdataSummary v;
    if (!summarise_vdata(file, ref, v)) return OSMI_CAL_ERR_READ;
    if (v.cls == "_HDF_CHK_TBL_0" && !sound_chunk_table(file, ref, v, grids.of(ref))) {
      return OSMI_CAL_ERR_READ;
    }
  }

  // And every vdata's records have their header: HDF4 fails half-way on
  // records without one.
  for (ElementSource::Cursor at; file.next(DFTAG_VS, at, ref, length);) {
    if (!present(file, {DFTAG_VH, ref})) return OSMI_CAL_ERR_READ;
  }

  std::vector<Vgroup> vgroups(vgs.refs.size());
  for (std::size_t i = 0; i < vgs.refs.size(); ++i) {
    Vgroup& vg = vgroups[i];
    vg.ref = vgs.refs[i];
    std::vector<TagRef> attrs;
    if (!parse_vgroup(vgs.data(i), vgs.length(i), vg, attrs)) return OSMI_CAL_ERR_READ;
    for (const TagRef& m : vg.members) {
      if (m.ref == 0 || !present(file, m)) return OSMI_CAL_ERR_READ;
    }
    for (const TagRef& a : attrs) {
      if (a.tag != DFTAG_VH || !present(file, a)) return OSMI_CAL_ERR_READ;
    }
    if (!distinct(vg.members) || !distinct(attrs)) return OSMI_CAL_ERR_READ;
  }
  for (const Vgroup& vg : vgroups) {
    if (!sound_sd_vgroup(file, vg, vgroups, number_types)) return OSMI_CAL_ERR_READ;
  }
  // A dimension is one vgroup: the scientific-data interface fails half-way
  // on two of one name.
  std::vector<std::string_view> dimensions;
  for (const Vgroup& vg : vgroups) {
    if (vg.cls == "Dim0.0" || vg.cls == "UDim0.0") dimensions.push_back(vg.name);
  }
  std::sort(dimensions.begin(), dimensions.end());
  if (std::adjacent_find(dimensions.begin(), dimensions.end()) != dimensions.end()) {
    return OSMI_CAL_ERR_READ;
  }
  return acyclic(vgroups) ? OSMI_CAL_OK : OSMI_CAL_ERR_READ;
}

}  // namespace

int check_groups(const ElementSource& file, const ChunkGrids& grids) {
  try {
    return check(file, grids);
  } catch (...) {
    // Only the check's buffers can throw: an allocation failed.
    return OSMI_CAL_ERR_NO_MEMORY;
  }
}

}  // namespace osmil1::cal
