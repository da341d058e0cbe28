// SPDX-License-Identifier: MIT
#include "zarr/describe.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "netcdf/nc_file.hpp"
#include "table/json_string.hpp"

namespace osmi_zarr {

namespace {

// Reads the structure of an open netCDF file into a StoreSpec, the description of a Zarr store,
// without reading the variables' data. describe takes the dimensions first, since each variable's
// shape is looked up in them, then the global attributes, then each variable with its type,
// chunks, attributes and fill value. Attribute values become JSON text on the way. Whatever cannot
// be expressed ends in an Error that names the file, so a partial description is not returned.
[[noreturn]] void fail(const std::string &name, const std::string &reason) {
  throw Error(name + ": cannot describe as a Zarr store: " + reason);
}

void check(int status, const std::string &name, const std::string &what) {
  if (status != NC_NOERR) fail(name, what + ": " + nc_strerror(status));
}

// A size of 0 marks a type that is not handled, such as NC_STRING or a user-defined type;
// describe_attributes tests for it before sizing its buffer.
std::size_t type_size(nc_type type) {
  switch (type) {
    case NC_BYTE: case NC_UBYTE: case NC_CHAR: return 1;
    case NC_SHORT: case NC_USHORT: return 2;
    case NC_INT: case NC_UINT: case NC_FLOAT: return 4;
    case NC_INT64: case NC_UINT64: case NC_DOUBLE: return 8;
    default: return 0;
  }
}

// Integers exactly as they are; floating point through the netCDF writer's
// own exact text (nc_file.hpp).
template <class T>
std::string json_integers(const std::vector<T> &v) {
  // A single value is written bare and other counts as a list: {7} gives 7, {1, 2} gives [1, 2]
  // and no values give []. std::to_string promotes 8-bit types to int, so they come out as numbers
  // and not as characters.
  if (v.size() == 1) return std::to_string(v[0]);
  std::string out = "[";
  for (std::size_t k = 0; k < v.size(); ++k) out += (k > 0 ? ", " : "") + std::to_string(v[k]);
  return out + "]";
}

template <class T>
std::string json_of(const unsigned char *bytes, std::size_t n) {
  std::vector<T> v(n);
  // The copy gives properly aligned values, which a cast of the byte pointer would not promise. T
  // must have the size type_size gives for the netCDF type, or the copy would run past the bytes
  // read.
  if (n > 0) std::memcpy(v.data(), bytes, n * sizeof(T));
  if constexpr (std::is_floating_point_v<T>)
    return osmi_nc::json_values(v);
  else
    return json_integers(v);
}

// `n` values of `type` in `bytes` as JSON.
std::string json_values(nc_type type, const unsigned char *bytes, std::size_t n) {
  switch (type) {
    case NC_BYTE: return json_of<std::int8_t>(bytes, n);
    case NC_UBYTE: return json_of<std::uint8_t>(bytes, n);
    case NC_SHORT: return json_of<std::int16_t>(bytes, n);
    case NC_USHORT: return json_of<std::uint16_t>(bytes, n);
    case NC_INT: return json_of<std::int32_t>(bytes, n);
    case NC_UINT: return json_of<std::uint32_t>(bytes, n);
    case NC_INT64: return json_of<long long>(bytes, n);
    case NC_UINT64: return json_of<unsigned long long>(bytes, n);
    case NC_FLOAT: return json_of<float>(bytes, n);
    case NC_DOUBLE: return json_of<double>(bytes, n);
    // NC_CHAR ends here too; describe_attributes writes text through json_string before it would
    // come to this.
    default: return "";
  }
}

}  // namespace

// "|" stands for no byte order, as for one-byte types, and "<" for little-endian. NC_CHAR has no
// entry, so describe refuses a text variable although text attributes are accepted.
std::string zarr_dtype(nc_type type) {
  switch (type) {
    case NC_BYTE: return "|i1";
    case NC_UBYTE: return "|u1";
    case NC_SHORT: return "<i2";
    case NC_USHORT: return "<u2";
    case NC_INT: return "<i4";
    case NC_UINT: return "<u4";
    case NC_INT64: return "<i8";
    case NC_UINT64: return "<u8";
    case NC_FLOAT: return "<f4";
    case NC_DOUBLE: return "<f8";
    default: return "";
  }
}

std::string nczarr_attribute_type(nc_type type) {
  // NCZarr's names: "<" before every numeric type, one byte long or not,
  // and text as one-character strings.
  switch (type) {
    case NC_CHAR: return "<U1";
    case NC_BYTE: return "<i1";
    case NC_UBYTE: return "<u1";
    // Only the one-byte types and text differ from the array form: NC_BYTE is "<i1" here and "|i1"
    // there, while NC_SHORT is "<i2" in both.
    default: return zarr_dtype(type);
  }
}

std::vector<Attribute> describe_attributes(int ncid, int varid, const std::string &name) {
  int natts = 0;
  if (varid == NC_GLOBAL)
    check(nc_inq_natts(ncid, &natts), name, "cannot count the attributes");
  else
    check(nc_inq_varnatts(ncid, varid, &natts), name, "cannot count the attributes");
  std::vector<Attribute> out;
  std::vector<unsigned char> bytes;
  for (int k = 0; k < natts; ++k) {
    char att[NC_MAX_NAME + 1] = {};
    check(nc_inq_attname(ncid, varid, k, att), name, "cannot name attribute " + std::to_string(k));
    nc_type type;
    std::size_t len;
    check(nc_inq_att(ncid, varid, att, &type, &len), name, std::string("attribute \"") + att + "\"");
    Attribute a{att, type, ""};
    const std::size_t size = type_size(type);
    if (size == 0)
      fail(name, std::string("attribute \"") + att + "\" is of netCDF type " + std::to_string(type) +
                     ", which has no Zarr form here");
    // The extra byte keeps the buffer from being empty, so an attribute of length 0 still has a
    // valid address to read into. Three shorts take 7 bytes.
    bytes.assign(len * size + 1, 0);
    check(nc_get_att(ncid, varid, att, bytes.data()), name, std::string("attribute \"") + att + "\"");
    // The text is built with its length and not up to a zero byte, so embedded zeros are kept, and
    // json_string escapes bytes that are not UTF-8.
    if (type == NC_CHAR)
      a.json = osmi_table::json_string(std::string(reinterpret_cast<const char *>(bytes.data()), len));
    else
      a.json = json_values(type, bytes.data(), len);
    out.push_back(std::move(a));
  }
  return out;
}

StoreSpec describe(int ncid, const std::string &name) {
  StoreSpec s;
  int ngroups = 0;
  check(nc_inq_grps(ncid, &ngroups, nullptr), name, "cannot list the groups");
  // Subgroups are refused rather than dropped, as their contents would otherwise be absent from
  // the description without notice.
  if (ngroups > 0) fail(name, "it holds groups; only the root group is described");
  int ndims = 0, nvars = 0;
  check(nc_inq_ndims(ncid, &ndims), name, "cannot count the dimensions");
  check(nc_inq_nvars(ncid, &nvars), name, "cannot count the variables");
  // Dimension identifiers of the root group are 0 ... ndims - 1.
  std::vector<std::string> dim_names(static_cast<std::size_t>(ndims));
  std::vector<std::size_t> dim_lengths(dim_names.size());
  for (int d = 0; d < ndims; ++d) {
    char dim[NC_MAX_NAME + 1] = {};
    check(nc_inq_dim(ncid, d, dim, &dim_lengths[static_cast<std::size_t>(d)]), name,
          "cannot read dimension " + std::to_string(d));
    dim_names[static_cast<std::size_t>(d)] = dim;
    s.dims.emplace_back(dim, dim_lengths[static_cast<std::size_t>(d)]);
  }
  s.attributes = describe_attributes(ncid, NC_GLOBAL, name);

  for (int v = 0; v < nvars; ++v) {
    char var[NC_MAX_NAME + 1] = {};
    nc_type type;
    int rank = 0;
    check(nc_inq_var(ncid, v, var, &type, &rank, nullptr, nullptr), name,
          "cannot read variable " + std::to_string(v));
    const std::string what = std::string("variable \"") + var + "\"";
    ArraySpec a;
    a.name = var;
    a.type = type;
    a.dtype = zarr_dtype(type);
    a.element_size = type_size(type);
    if (a.dtype.empty()) fail(name, what + " is of a type that has no Zarr form here");
    std::vector<int> dimids(static_cast<std::size_t>(rank));
    check(nc_inq_vardimid(ncid, v, dimids.data()), name, what);
    for (const int d : dimids) {
      // The identifier indexes the two dimension lists, so it must be tested before the lookups
      // below.
      if (d < 0 || d >= ndims) fail(name, what + " has a dimension of another group");
      a.dims.push_back(dim_names[static_cast<std::size_t>(d)]);
      a.shape.push_back(dim_lengths[static_cast<std::size_t>(d)]);
    }
    // A scalar has no dimensions, so its chunk list is not filled here.
    if (rank > 0) {
      int storage = NC_CONTIGUOUS;
      std::vector<std::size_t> chunks(static_cast<std::size_t>(rank));
      check(nc_inq_var_chunking(ncid, v, &storage, chunks.data()), name, what);
      if (storage == NC_CHUNKED) {
        a.chunks = chunks;
      } else {
        // A variable that is not chunked becomes one chunk covering its whole shape. A length of 0
        // is raised to 1 just below, so shape 0 x 5 gives chunks 1 x 5.
        a.chunks = a.shape;
      }
      // A Zarr chunk holds at least one element along each dimension.
      for (std::size_t &c : a.chunks) c = c == 0 ? 1 : c;
    }
    a.attributes = describe_attributes(ncid, v, name);
    // fill_value is set only when the variable carries the attribute itself, and repeats its JSON
    // text.
    for (const Attribute &att : a.attributes) {
      if (att.name == "_FillValue") a.fill_value = att.json;
    }
    int no_fill = 0;
    // The buffer must have room for one element before the library writes the fill value into it.
    // A type added to zarr_dtype therefore needs its size in type_size as well; with a size of 0
    // the write would go past the buffer.
    a.fill.assign(a.element_size, 0);
    check(nc_inq_var_fill(ncid, v, &no_fill, a.fill.data()), name, what);
    s.arrays.push_back(std::move(a));
  }
  return s;
}

}  // namespace osmi_zarr
