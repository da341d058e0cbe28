// SPDX-License-Identifier: MIT
#include "l1a/l1a_file.hpp"

#include <libdeflate.h>
#include <osmil1.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "chunks/deflate_chunks.hpp"
#include "error/error.hpp"
#include "l1a/l1a_checks.hpp"
#include "l1a/l1a_outside.hpp"

namespace osmi_l1a {

namespace {

// Opens a Level-1A granule through netCDF and HDF5 together, checks it, and then copies blocks of
// its lines into buffers the caller supplies. The constructor's order matters: outside reads are
// refused before netCDF opens the file, shapes are checked before anything is sized from them, and
// each HDF5 dataset is described in data_ before read_rows uses it. After opening, read() passes
// through read_rows, which hands unchunked data to HDF5 and takes chunked data from decode_chunk.
// Each entry of data_ carries both the storage description and the one decoded chunk that later
// reads can reuse. A failed check ends in an Error that names the granule.
struct VarShape {
  const char *name;
  nc_type type;
  std::vector<const char *> dims;
};

// Every variable the reader needs, with its type and dimensions; the order
// of L1AFile's datasets.
enum { kCounts, kScanMsec, kPosIndex, kTemperature, kOrbit, kAttitude, kViewAngles, kTime };
const VarShape kVariables[] = {
    {"counts", NC_SHORT, {"line", "band", "pixel"}},
    {"scan_msec", NC_INT, {"line"}},
    {"pos_index", NC_INT, {"line"}},
    {"temperature", NC_SHORT, {"line"}},
    {"orbit", NC_DOUBLE, {"line", "orbit_state"}},
    {"attitude", NC_DOUBLE, {"line", "attitude_axis"}},
    {"view_angles", NC_DOUBLE, {"pixel", "view_axis"}},
    {"time", NC_DOUBLE, {"line"}},
};
constexpr int kDatasets = static_cast<int>(std::size(kVariables));
// Ties the table's length to the last index, kTime, but cannot notice two entries in the wrong
// order. The constructor's extents table and data_ are indexed the same way, so a new variable has
// to be added to all of them.
static_assert(kDatasets == kTime + 1);

// Dimensions of a fixed length.
struct FixedDim {
  const char *name;
  std::size_t length;
};
// The line and pixel dimensions are absent because they vary by granule; the constructor passes
// them to check_dimensions with the limits instead.
const FixedDim kFixedDims[] = {{"band", 8}, {"orbit_state", 6}, {"attitude_axis", 3}, {"view_axis", 2}};

// The largest chunk the reader decodes, and deflate's largest ratio of
// decoded to encoded bytes (a file cannot hold more data than this many
// times its size).
constexpr std::size_t kMaxChunkBytes = std::size_t{16} << 20;
constexpr std::uintmax_t kMaxDeflateRatio = 1032;

// Dimensions {"line", "orbit_state"} come out as the type name followed by " (line, orbit_state)";
// a scalar gives "()".
std::string shape_text(nc_type type, const std::vector<std::string> &dims) {
  std::string s = osmi_nc::type_name(type) + " (";
  for (std::size_t k = 0; k < dims.size(); ++k) s += (k ? ", " : "") + dims[k];
  return s + ")";
}


// Checks one variable's type and dimensions.
void check_variable(const osmi_nc::File &f, const VarShape &v) {
  const std::string var = "variable " + quoted(v.name);
  int id = -1;
  if (nc_inq_varid(f.id(), v.name, &id) != NC_NOERR) throw Error(f.path() + ": " + var + " is missing");
  nc_type type = 0;
  int ndims = 0;
  osmi_nc::check(nc_inq_var(f.id(), id, nullptr, &type, &ndims, nullptr, nullptr), f.path(), var);
  // Tested before the cast below, which would turn a negative count into an enormous vector size.
  if (ndims < 0 || ndims > NC_MAX_VAR_DIMS) throw Error(f.path() + ": " + var + " has " + std::to_string(ndims) + " dimensions");
  std::vector<int> dimids(static_cast<std::size_t>(ndims));
  osmi_nc::check(nc_inq_vardimid(f.id(), id, dimids.data()), f.path(), var);
  std::vector<std::string> names;
  for (int d : dimids) {
    // NC_MAX_NAME does not count the terminating null, hence the extra byte.
    char name[NC_MAX_NAME + 1] = {};
    osmi_nc::check(nc_inq_dimname(f.id(), d, name), f.path(), var);
    names.emplace_back(name);
  }
  const std::vector<std::string> want(v.dims.begin(), v.dims.end());
  // Names are compared in order, so a variable with the right dimensions transposed is refused
  // too. Lengths are not looked at here.
  if (type != v.type || names != want)
    throw Error(f.path() + ": " + var + " must be " + shape_text(v.type, want) + ", found " +
                shape_text(type, names));
}

std::size_t dim_length(const osmi_nc::File &f, const char *name) {
  int id = -1;
  osmi_nc::check(nc_inq_dimid(f.id(), name, &id), f.path(), std::string("dimension ") + quoted(name));
  std::size_t n = 0;
  osmi_nc::check(nc_inq_dimlen(f.id(), id, &n), f.path(), std::string("dimension ") + quoted(name));
  return n;
}

// A global attribute of one value of `type`.
template <class T>
T scalar_attribute(const osmi_nc::File &f, const char *name, nc_type type) {
  const std::string what = "global attribute " + quoted(name);
  nc_type t = 0;
  std::size_t len = 0;
  if (nc_inq_att(f.id(), NC_GLOBAL, name, &t, &len) != NC_NOERR)
    throw Error(f.path() + ": " + what + " is missing");
  if (t != type || len != 1)
    throw Error(f.path() + ": " + what + " must be one " + osmi_nc::type_name(type) + ", found " +
                std::to_string(len) + " " + osmi_nc::type_name(t));
  T value{};
  osmi_nc::check(nc_get_att(f.id(), NC_GLOBAL, name, &value), f.path(), what);
  return value;
}

// A text attribute of at most 4096 characters.
std::string text_attribute(const osmi_nc::File &f, int var, const char *name, const std::string &what) {
  nc_type t = 0;
  std::size_t len = 0;
  if (nc_inq_att(f.id(), var, name, &t, &len) != NC_NOERR)
    throw Error(f.path() + ": " + what + " is missing");
  if (t != NC_CHAR) throw Error(f.path() + ": " + what + " must be text, found " + osmi_nc::type_name(t));
  // The length comes from the file, so it is bounded before a string of that size is allocated.
  if (len > 4096) throw Error(f.path() + ": " + what + " is " + std::to_string(len) + " characters long, more than 4096");
  // netCDF adds no terminator of its own, but a file may store one as part of the text. Stripping
  // trailing nulls lets a 12-character "earth-fixed" with its null compare equal to the
  // 11-character name.
  std::string s(len, '\0');
  osmi_nc::check(nc_get_att_text(f.id(), var, name, s.data()), f.path(), what);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// Reverses each element in place: with size 2, bytes 01 02 03 04 become 02 01 04 03. A tail
// shorter than one element is left as it is.
void swap_bytes(unsigned char *p, std::size_t bytes, std::size_t size) {
  for (std::size_t i = 0; i + size <= bytes; i += size) std::reverse(p + i, p + i + size);
}

// Owns one HDF5 identifier and closes it with the function given, on exceptions as well. A
// negative identifier is accepted and not closed, so users test get() before relying on it.
// Copying is disabled because two owners would close the same identifier twice.
class Hid {
 public:
  Hid(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  Hid(const Hid &) = delete;
  Hid &operator=(const Hid &) = delete;
  ~Hid() {
    if (id_ >= 0) close_(id_);
  }
  hid_t get() const { return id_; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// The granule opened by netCDF once what would make HDF5 read another file
// is refused.
osmi_nc::File open_granule(const std::string &file, const std::string &path) {
  // This runs inside the constructor's initializer list, where nc_ takes the result; a check in
  // the constructor's body would come after netCDF had already opened the file.
  refuse_outside_reads(file, path);
  return osmi_nc::File::open(file, path);
}

}  // namespace

// `file` is what gets opened, while `path` is only the name shown in messages.
L1AFile::L1AFile(const std::string &file, const std::string &path, const L1ALimits &limits)
    : path_(path), nc_(open_granule(file, path)) {
  // Stops HDF5 from printing its own error stack; failures are noticed through return values and
  // reported as Error.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  for (const VarShape &v : kVariables) check_variable(nc_, v);
  for (const FixedDim &d : kFixedDims) {
    const std::size_t n = dim_length(nc_, d.name);
    if (n != d.length)
      throw Error(path + ": dimension " + quoted(d.name) + " has length " + std::to_string(n) +
                  ", must be " + std::to_string(d.length));
  }
  const std::size_t L = dim_length(nc_, "line"), P = dim_length(nc_, "pixel");
  const auto as_long = [](std::size_t n) {
    // Clamps instead of casting, so a length beyond the range of long reaches check_dimensions as
    // a huge number and not as a negative one.
    return static_cast<long>(std::min<std::size_t>(n, std::numeric_limits<long>::max()));
  };
  check_dimensions(as_long(L), as_long(P), path, limits);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw Error(path + ": cannot read the file's size");
  file_bytes_ = static_cast<std::uintmax_t>(st.st_size);
  // Bytes of data the dimensions declare, against what the file can hold
  // even at deflate's largest ratio.
  const std::uintmax_t per_line = 8 * P * 2 + 4 + 4 + 2 + 6 * 8 + 3 * 8;
  const std::uintmax_t declared = L * per_line + P * 2 * 8;
  // Dividing the declared size avoids multiplying the file size, which could overflow, and rounds
  // in the file's favour. With 100 lines of 1000 pixels, a line takes 16082 bytes and the view
  // angles 16000, so 1624200 are declared; divided by 1032 that is 1573, and a file of 1572 bytes
  // is refused while one of 1573 passes.
  if (declared / kMaxDeflateRatio > file_bytes_)
    throw Error(path + ": the dimensions declare " + std::to_string(L) + " lines of " + std::to_string(P) +
                " pixels (" + std::to_string(declared) + " bytes of data), more than a file of " +
                std::to_string(file_bytes_) + " bytes holds");

  L1AHeader &h = header_;
  h.lines = static_cast<long>(L);
  h.pixels = static_cast<long>(P);
  int orbit_id = -1;
  osmi_nc::check(nc_inq_varid(nc_.id(), "orbit", &orbit_id), path, "variable \"orbit\"");
  const std::string frame = text_attribute(nc_, orbit_id, "frame", "attribute \"frame\" of variable \"orbit\"");
  if (frame == frame_name(Frame::kEarthFixed))
    h.frame = Frame::kEarthFixed;
  else if (frame == frame_name(Frame::kCelestialOfDate))
    h.frame = Frame::kCelestialOfDate;
  else
    throw Error(path + ": attribute \"frame\" of variable \"orbit\" is \"" + frame +
                "\", must be \"earth-fixed\" or \"celestial-of-date\"");
  h.start_year = scalar_attribute<std::int16_t>(nc_, "start_year", NC_SHORT);
  h.start_day = scalar_attribute<std::int16_t>(nc_, "start_day", NC_SHORT);
  h.start_msec = scalar_attribute<std::int32_t>(nc_, "start_msec", NC_INT);
  h.end_day = scalar_attribute<std::int16_t>(nc_, "end_day", NC_SHORT);
  h.instrument = text_attribute(nc_, NC_GLOBAL, "instrument", "global attribute \"instrument\"");
  h.calibration_table = text_attribute(nc_, NC_GLOBAL, "calibration_table", "global attribute \"calibration_table\"");
  // The data as HDF5 holds it: the same extents as the dimensions, a plain
  // integer or float of the netCDF type, stored contiguously or in chunks
  // under deflate and shuffle only.
  file_ = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file_ < 0) throw Error(path + ": cannot open as HDF5");
  // Rows follow kVariables. Only the first `rank` entries of a row are compared, so the zeros that
  // fill the shorter rows are not used. The literal lengths were already confirmed against
  // kFixedDims.
  const hsize_t extents[kDatasets][3] = {{L, 8, P}, {L}, {L}, {L}, {L, 6}, {L, 3}, {P, 2}, {L}};
  for (int k = 0; k < kDatasets; ++k) {
    Dataset &d = data_[k];
    const VarShape &v = kVariables[k];
    d.name = v.name;
    const std::string var = path + ": variable " + quoted(v.name);
    // netCDF holds the data set open already, with HDF5's default access
    // properties, which a second opening must match; what those would
    // resolve outside the file was refused before (refuse_outside_reads).
    d.id = H5Dopen2(file_, v.name, H5P_DEFAULT);
    if (d.id < 0) throw Error(var + ": cannot open as HDF5");
    d.rank = static_cast<int>(v.dims.size());
    const Hid space(H5Dget_space(d.id), H5Sclose);
    hsize_t dims[H5S_MAX_RANK];
    // The tests run left to right, so the extents are fetched only once the rank is known to
    // match. That rank is at most three, which is what the arrays in Dataset hold.
    if (space.get() < 0 || H5Sget_simple_extent_ndims(space.get()) != d.rank ||
        H5Sget_simple_extent_dims(space.get(), dims, nullptr) != d.rank)
      throw Error(var + ": the HDF5 dataset has another rank than the variable");
    for (int j = 0; j < d.rank; ++j) {
      if (dims[j] != extents[k][j]) throw Error(var + ": the HDF5 dataset has other extents than the variable");
      // Axes beyond the rank keep their default of 1, which lets decode_chunk and read_rows treat
      // every variable as three-dimensional.
      d.dims[j] = dims[j];
    }
    const Hid type(H5Dget_type(d.id), H5Tclose);
    // If the type could not be read, this and the queries below fall back to values that make
    // `plain` false, so one test covers that failure as well.
    const H5T_class_t cls = type.get() < 0 ? H5T_NO_CLASS : H5Tget_class(type.get());
    const std::size_t size = type.get() < 0 ? 0 : H5Tget_size(type.get());
    const bool want_float = v.type == NC_DOUBLE;
    const std::size_t want_size = v.type == NC_SHORT ? 2 : v.type == NC_INT ? 4 : 8;
    const H5T_order_t order = type.get() < 0 ? H5T_ORDER_ERROR : H5Tget_order(type.get());
    bool plain = cls == (want_float ? H5T_FLOAT : H5T_INTEGER) && size == want_size &&
                 (order == H5T_ORDER_LE || order == H5T_ORDER_BE);
    // Class and size alone would let an unsigned integer through, and its large values would then
    // be read as negative.
    if (plain && !want_float) plain = H5Tget_sign(type.get()) == H5T_SGN_2;
    if (plain && want_float) {
      // IEEE binary64: 52-bit mantissa at bit 0, 11-bit exponent at 52.
      std::size_t spos = 0, epos = 0, esize = 0, mpos = 0, msize = 0;
      plain = H5Tget_fields(type.get(), &spos, &epos, &esize, &mpos, &msize) >= 0 && spos == 63 &&
              epos == 52 && esize == 11 && mpos == 0 && msize == 52 && H5Tget_precision(type.get()) == 64 &&
              H5Tget_offset(type.get()) == 0;
    }
    if (!plain) throw Error(var + ": the HDF5 dataset is not a plain " + osmi_nc::type_name(v.type));
    // Chunked data reach the caller by memcpy, with no conversion by HDF5. The element size and
    // byte order recorded here are therefore what makes the copied bytes valid native values.
    d.element_size = size;
    d.big_endian = order == H5T_ORDER_BE;

    const Hid dcpl(H5Dget_create_plist(d.id), H5Pclose);
    const H5D_layout_t layout = dcpl.get() < 0 ? H5D_LAYOUT_ERROR : H5Pget_layout(dcpl.get());
    std::size_t bytes = size;
    for (int j = 0; j < d.rank; ++j) bytes *= d.dims[j];
    if (layout == H5D_CHUNKED) {
      d.chunked = true;
      hsize_t chunk[H5S_MAX_RANK];
      if (H5Pget_chunk(dcpl.get(), H5S_MAX_RANK, chunk) != d.rank)
        throw Error(var + ": the chunks have another rank than the variable");
      d.chunk_bytes = size;
      for (int j = 0; j < d.rank; ++j) {
        // Bounding each extent before multiplying keeps the product from overflowing: chunk_bytes
        // is at most 2^24 before each step, and so is the factor. For 2-byte counts, a chunk of
        // 1024 x 8 x 1024 is exactly 16777216 bytes and still passes; one more line would not.
        if (chunk[j] < 1 || chunk[j] > kMaxChunkBytes)
          throw Error(var + ": a chunk extent of " + std::to_string(chunk[j]));
        d.chunk[j] = chunk[j];
        d.chunk_bytes *= chunk[j];
        if (d.chunk_bytes > kMaxChunkBytes)
          throw Error(var + ": chunks of more than " + std::to_string(kMaxChunkBytes) + " bytes");
      }
      const int nfilters = H5Pget_nfilters(dcpl.get());
      if (nfilters < 0 || nfilters > 8) throw Error(var + ": cannot read the filters");
      for (int j = 0; j < nfilters; ++j) {
        unsigned flags = 0, config = 0, cd[8] = {};
        // In the call below, ncd goes in as the capacity of cd and comes back as the filter's own
        // number of values, so cd[0] is looked at only when there is one.
        std::size_t ncd = std::size(cd);
        char name[64] = {};
        const H5Z_filter_t id = H5Pget_filter2(dcpl.get(), static_cast<unsigned>(j), &flags, &ncd, cd,
                                               sizeof name, name, &config);
        if (id == H5Z_FILTER_SHUFFLE) {
          // Shuffle's first parameter is the element size it grouped bytes by. decode_chunk
          // regroups by element_size, so a different value would scramble the data without any
          // error.
          if (ncd >= 1 && cd[0] != size) throw Error(var + ": the shuffle filter is set for another element size");
        } else if (id != H5Z_FILTER_DEFLATE) {
          throw Error(var + ": filter " + std::to_string(id) + " is not supported (deflate and shuffle are)");
        }
        // The position in this list matters twice in decode_chunk: filters are undone from the
        // back, and the index is also the filter's bit in the chunk's mask.
        d.filters.push_back(static_cast<unsigned>(id));
      }
    } else if (layout != H5D_CONTIGUOUS && layout != H5D_COMPACT) {
      throw Error(var + ": the HDF5 dataset's layout is not supported");
    } else {
      // Unchunked data is read by HDF5 directly into the caller's buffer;
      // it must be stored whole.
      if (H5Dget_storage_size(d.id) != bytes)
        throw Error(var + ": " + std::to_string(H5Dget_storage_size(d.id)) + " bytes stored for " +
                    std::to_string(bytes) + " bytes of data");
    }
  }

  // The lines as a whole, read in blocks: time order, position indices, the
  // first and last times.
  h.view_angles.resize(P * 2);
  // The first dimension of this variable is the pixel, so the rows requested are all P pixels.
  read_rows(data_[kViewAngles], H5T_NATIVE_DOUBLE, 0, P, h.view_angles.data());
  std::vector<std::int32_t> msec, pos;
  std::vector<double> time;
  const std::size_t step = 4096;
  std::int32_t previous = 0;
  for (std::size_t first = 0; first < L; first += step) {
    // The last block may be short: 10000 lines are read as 4096, 4096 and 1808. It is never empty,
    // so msec[0] below exists.
    const std::size_t n = std::min(step, L - first);
    msec.resize(n);
    pos.resize(n);
    time.resize(n);
    read_rows(data_[kScanMsec], H5T_NATIVE_INT32, first, n, msec.data());
    read_rows(data_[kPosIndex], H5T_NATIVE_INT32, first, n, pos.data());
    read_rows(data_[kTime], H5T_NATIVE_DOUBLE, first, n, time.data());
    // Seeds `previous` with the first time. The same variable is then passed for each block, so
    // the order is also checked across block boundaries, and its final value becomes last_msec.
    if (first == 0) h.first_msec = previous = msec[0];
    check_lines(msec.data(), pos.data(), static_cast<long>(first), static_cast<long>(n), previous, path);
    check_time(time.data(), msec.data(), static_cast<long>(first), static_cast<long>(n), path);
  }
  h.last_msec = previous;
  // Has to wait until the view angles and both the first and last times are in the header.
  check_header(h, path, limits);
  int time_id = -1;
  osmi_nc::check(nc_inq_varid(nc_.id(), "time", &time_id), path, "variable \"time\"");
  check_time_units(
      text_attribute(nc_, time_id, "units", "attribute \"units\" of variable \"time\""), h, path);
}

L1AFile::~L1AFile() {
  // Datasets are closed before the file that holds them; those not opened still have -1 and are
  // skipped.
  for (Dataset &d : data_)
    if (d.id >= 0) H5Dclose(d.id);
  if (file_ >= 0) H5Fclose(file_);
}

// Leaves the chunk that starts at `origin` in d.decoded, as chunk_bytes bytes in native order.
// `origin` counts elements, not chunks, and is 0 on axes the variable lacks. The raw and decoded
// buffers trade places as input and output at each filter.
void L1AFile::decode_chunk(Dataset &d, const hsize_t origin[3]) {
  // Consecutive reads of a few lines often fall in the same chunk, which is then not inflated
  // again.
  if (d.have_chunk && std::equal(origin, origin + 3, d.chunk_origin)) return;
  // Cleared before the buffers are touched: if anything below throws, the old origin must not go
  // on vouching for overwritten bytes.
  d.have_chunk = false;
  const std::string var = path_ + ": variable " + quoted(d.name);
  std::string where = "the chunk at ";
  for (int j = 0; j < d.rank; ++j) where += (j ? ", " : "") + std::to_string(origin[j]);
  hsize_t stored = 0;
  // HDF5 would present a chunk that was never written as fill values; here it is an error.
  if (H5Dget_chunk_storage_size(d.id, origin, &stored) < 0 || stored == 0)
    throw Error(var + ": " + where + " is not stored");
  // A deflate stream is at most a little longer than its data; a chunk
  // stored unfiltered is exactly its data.
  if (stored > file_bytes_ || stored > d.chunk_bytes + d.chunk_bytes / 8 + 1024)
    throw Error(var + ": " + where + " takes " + std::to_string(stored) + " bytes for " +
                std::to_string(d.chunk_bytes) + " bytes of data");
  // H5Dread_chunk is given no buffer size, so the buffer must already have the stored length. The
  // bound above limits this allocation: 8192 bytes of data allow at most 8192 + 1024 + 1024 =
  // 10240 stored.
  d.raw.resize(static_cast<std::size_t>(stored));
  std::uint32_t mask = 0;
  if (H5Dread_chunk(d.id, H5P_DEFAULT, origin, &mask, d.raw.data()) < 0)
    throw Error(var + ": cannot read " + where);
  // Made once per thread and reused for later chunks. A failed allocation matters only if a
  // deflate filter has to be undone, so it is tested there.
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
  std::vector<unsigned char> &out = d.decoded;
  std::vector<unsigned char> &in = d.raw;
  // The filters undone from the last applied: each yields exactly the
  // chunk's bytes, or the chunk is refused.
  for (std::size_t j = d.filters.size(); j-- > 0;) {
    // A set bit means filter j was skipped when this chunk was written. With shuffle then deflate
    // and a mask of 2, only the shuffle is undone. The test of j keeps the shift within the 32-bit
    // mask.
    if (j < 32 && (mask >> j & 1u)) continue;
    // Needed on each pass, because the swap below leaves `out` with the previous input's length.
    out.resize(d.chunk_bytes);
    if (d.filters[j] == H5Z_FILTER_DEFLATE) {
      if (inflater == nullptr) throw Error(var + ": cannot decode " + where + ": out of memory");
      // With a null last argument, libdeflate demands that the output be filled exactly and
      // reports a shorter result as LIBDEFLATE_SHORT_OUTPUT.
      const libdeflate_result r =
          libdeflate_zlib_decompress(inflater.get(), in.data(), in.size(), out.data(), out.size(), nullptr);
      if (r == LIBDEFLATE_SHORT_OUTPUT)
        throw Error(var + ": " + where + " decodes to fewer than its " + std::to_string(d.chunk_bytes) + " bytes");
      if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
        throw Error(var + ": " + where + " decodes to more than its " + std::to_string(d.chunk_bytes) + " bytes");
      if (r != LIBDEFLATE_SUCCESS) throw Error(var + ": " + where + " is not a valid deflate stream");
    } else {
      // The output holds chunk_bytes, so input of another length would overrun it or leave part of
      // it unset.
      if (in.size() != d.chunk_bytes)
        throw Error(var + ": " + where + " holds " + std::to_string(in.size()) + " bytes, not its " +
                    std::to_string(d.chunk_bytes));
      osmi_chunks::unshuffle(in.data(), in.size(), d.element_size, out.data());
    }
    in.swap(out);
  }
  // Also covers a chunk with no filters, or with all of them skipped, whose stored bytes arrive
  // here unchecked for length.
  if (in.size() != d.chunk_bytes)
    throw Error(var + ": " + where + " holds " + std::to_string(in.size()) + " bytes, not its " +
                std::to_string(d.chunk_bytes));
  // Comes after the filters, since shuffle worked on the elements in their stored byte order.
  if (d.big_endian) swap_bytes(in.data(), in.size(), d.element_size);
  // The last swap in the loop left the result in d.raw, which `in` refers to; this moves it to
  // where read_rows looks.
  d.decoded.swap(d.raw);
  // Only the decoded chunk is kept: the reader holds at most one chunk of
  // each variable.
  std::vector<unsigned char>().swap(d.raw);
  std::copy(origin, origin + 3, d.chunk_origin);
  d.have_chunk = true;
}

// `out` must have room for n rows of all the other dimensions, and first + n must stay within the
// variable. `native` matters only for unchunked data, which HDF5 converts itself; chunked data are
// already native after decode_chunk.
void L1AFile::read_rows(Dataset &d, hid_t native, hsize_t first, hsize_t n, void *out) {
  const std::string var = path_ + ": variable " + quoted(d.name);
  if (!d.chunked) {
    hsize_t start[3] = {first, 0, 0}, count[3] = {n, d.dims[1], d.dims[2]};
    const Hid file_space(H5Dget_space(d.id), H5Sclose);
    const Hid mem_space(H5Screate_simple(d.rank, count, nullptr), H5Sclose);
    if (file_space.get() < 0 || mem_space.get() < 0 ||
        H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dread(d.id, native, mem_space.get(), file_space.get(), H5P_DEFAULT, out) < 0)
      throw Error(var + ": cannot read");
    return;
  }
  // Every chunk that meets rows [first, first + n), its part copied.
  const hsize_t end = first + n;
  const std::size_t es = d.element_size;
  auto *dst = static_cast<unsigned char *>(out);
  const hsize_t c0 = d.chunk[0], c1 = d.chunk[1], c2 = d.chunk[2];
  const hsize_t D1 = d.rank > 1 ? d.dims[1] : 1, D2 = d.rank > 2 ? d.dims[2] : 1;
  for (hsize_t o0 = first / c0 * c0; o0 < end; o0 += c0)
    for (hsize_t o1 = 0; o1 < D1; o1 += c1)
      for (hsize_t o2 = 0; o2 < D2; o2 += c2) {
        const hsize_t origin[3] = {o0, o1, o2};
        decode_chunk(d, origin);
        const hsize_t i0 = std::max(o0, first), i1 = std::min(o0 + c0, end);
        // Chunks at the edge are stored at full size with padding past the variable's extent.
        // Clipping here keeps that padding out of the copy and the copy inside `out`.
        const hsize_t j1 = std::min(o1 + c1, D1), k1 = std::min(o2 + c2, D2);
        const std::size_t run = static_cast<std::size_t>(k1 - o2) * es;
        for (hsize_t i = i0; i < i1; ++i)
          for (hsize_t j = o1; j < j1; ++j) {
            // The source is strided by the chunk's extents and the destination by the variable's.
            // For 2-byte counts of 8 x 1000 in chunks of 100 x 4 x 600, with origin (200, 4, 600),
            // first = 250, i = 260 and j = 5, `from` is (60 * 4 + 1) * 600 * 2 = 289200, `to` is
            // ((10 * 8 + 5) * 1000 + 600) * 2 = 171200 and `run` is 800.
            const std::size_t from = static_cast<std::size_t>(((i - o0) * c1 + (j - o1)) * c2) * es;
            const std::size_t to = static_cast<std::size_t>(((i - first) * D1 + j) * D2 + o2) * es;
            std::memcpy(dst + to, d.decoded.data() + from, run);
          }
      }
}

void L1AFile::read(long first_line, long n, L1ABlock &b) {
  // Must precede the reads, which write through raw pointers and rely on the block's buffers being
  // sized for n lines.
  size_block(header_, first_line, n, b, path_);
  const auto f = static_cast<hsize_t>(first_line), m = static_cast<hsize_t>(n);
  // Each variable keeps its own decoded chunk, so going from one to the next does not evict what
  // the following block of lines may need. The time variable is not delivered here; it is only
  // checked on opening.
  read_rows(data_[kCounts], H5T_NATIVE_INT16, f, m, b.counts.data());
  read_rows(data_[kScanMsec], H5T_NATIVE_INT32, f, m, b.scan_msec.data());
  read_rows(data_[kPosIndex], H5T_NATIVE_INT32, f, m, b.pos_index.data());
  read_rows(data_[kTemperature], H5T_NATIVE_INT16, f, m, b.temperature.data());
  read_rows(data_[kOrbit], H5T_NATIVE_DOUBLE, f, m, b.orbit.data());
  read_rows(data_[kAttitude], H5T_NATIVE_DOUBLE, f, m, b.attitude.data());
}

}  // namespace osmi_l1a
