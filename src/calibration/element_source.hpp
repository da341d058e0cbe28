// SPDX-License-Identifier: MIT
// The data elements of an HDF file, as the checks of its vdata headers,
// vgroups and scientific-data elements read them: through HDF4 on a file
// identifier the caller opened, or through the table input's own reader of
// the file format (HdfFile). Both give the same answers for a file whose
// structure check_hdf_file has passed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace osmil1::cal {

class ElementSource {
 public:
  // Where a walk over the elements of one tag stands: start with the
  // default value.
  struct Cursor {
    std::uint16_t tag = 0;  // the tag and reference last found (HDF4's Hfind)
    std::uint16_t ref = 0;
    std::size_t next = 0;  // the next descriptor to look at (the own reader)
  };

  virtual ~ElementSource() = default;
  // The next element of `tag`, stored plainly or as a special element, in
  // the order of the file's descriptors (Hfind forward): its reference and
  // the length its descriptor gives. False when there is none.
  virtual bool next(std::uint16_t tag, Cursor& at, std::uint16_t& ref,
                    std::int32_t& length) const = 0;
  // The length of the element's data (that of a special element's data,
  // not its header), or a negative value (Hlength).
  virtual std::int32_t length(std::uint16_t tag, std::uint16_t ref) const = 0;
  // Reads the whole of the element's data into buf; the bytes read, or a
  // negative value (Hgetelement).
  virtual std::int32_t get(std::uint16_t tag, std::uint16_t ref, unsigned char* buf) const = 0;
  // True when the file has an element of this tag and reference (Hexist).
  virtual bool exists(std::uint16_t tag, std::uint16_t ref) const = 0;
};

}  // namespace osmil1::cal
