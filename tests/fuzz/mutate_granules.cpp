// SPDX-License-Identifier: MIT
// The granule mutation campaign: small Level-1A granules written here,
// mutated byte by byte where HDF5 and netCDF keep their structure, each
// mutant run through the whole Level-1B step in this process, the reader in
// a process of its own as always. This process must survive every mutant;
// every failure must be an osmi_l1b::Error naming the mutant; a mutant the
// step takes must give the same output twice. Anything else is a finding:
// the mutant is kept and the run exits 1. The reader's crashes and time
// limits are counted, not findings: they are what it contains.
//   osmil1_mutate_granules --out DIR [--executions N] [--seconds S]
//                          [--seed K] [--timeout S] [--stall S] [--replay MUTANT]
// --replay runs MUTANT (a kept one) instead of new mutants.
// Prints the figures: executions, time, outcomes by kind, peak memory of
// this process and of the largest reader.
#include <hdf5.h>
#include <netcdf.h>
#include <sys/resource.h>
#include <sys/types.h>  // before tdb.h, which uses mode_t
#include <tdb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "l1a/l1a.hpp"
#include "l1b/l1b.hpp"
#include "table/table_builder.hpp"
#include "table/table_json.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

Bytes read_bytes(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path &p, const Bytes &b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A granule of `lines` lines of `pixels` pixels on a plausible orbit,
// starting at 10:00 on 21 June 2026.
osmi_l1a::L1A seed_granule(long lines, long pixels, osmi_l1a::Frame frame) {
  osmi_l1a::L1A g;
  g.lines = lines;
  g.pixels = pixels;
  g.frame = frame;
  g.start_year = 2026;
  g.start_day = 172;
  g.start_msec = 36000000;
  g.end_day = 172;
  g.calibration_table = "table.hdf";
  for (long i = 0; i < lines; ++i) {
    const double u = 0.3 + 0.0001 * static_cast<double>(i), r = 7.0631363e6, v = 7.5e3;
    const double pv[6] = {r * std::cos(u), 0.2e6, r * std::sin(u), -v * std::sin(u), 30.0, v * std::cos(u)};
    g.orbit.insert(g.orbit.end(), pv, pv + 6);
    g.attitude.insert(g.attitude.end(), {0.0003, -0.0002, 0.0005});
    g.scan_msec.push_back(static_cast<std::int32_t>(g.start_msec + 100 * i));
    g.pos_index.push_back(17);
    g.temperature.push_back(25);
    for (long k = 0; k < 8 * pixels; ++k) g.counts.push_back(static_cast<std::int16_t>(100 + (i * 7 + k * 13) % 700));
  }
  for (long p = 0; p < pixels; ++p) {
    g.view_angles.push_back(0.0);
    g.view_angles.push_back((30.0 * (1.0 - 2.0 * (static_cast<double>(p) + 0.5) / static_cast<double>(pixels)) *
                             3.141592653589793) / 180.0);
  }
  return g;
}

// HDF5's checksum of its metadata, Jenkins' lookup3 hash (hashlittle,
// initial value 0), which TDB's public hash function computes.
std::uint32_t lookup3(const unsigned char *k, std::size_t n) {
  TDB_DATA key{const_cast<unsigned char *>(k), n};
  return static_cast<std::uint32_t>(tdb_jenkins_hash(&key));
}

// A piece of metadata under a checksum: bytes [start, end), the checksum
// at end.
struct Signed {
  std::size_t start, end;
};

// The checksummed metadata of a file: each signature of a structure that
// HDF5 checksums, with the first end whose checksum matches.
std::vector<Signed> signed_parts(const Bytes &b) {
  static const std::vector<std::string> marks = {"\x89HDF\r\n\x1a\n", "OHDR", "OCHK", "BTHD", "BTIN",
                                                 "BTLF", "FRHP", "FHDB", "FHIB", "FSHD", "FSSE"};
  std::vector<Signed> parts;
  for (const std::string &m : marks)
    for (auto it = b.begin(); (it = std::search(it, b.end(), m.begin(), m.end())) != b.end(); ++it) {
      const auto start = static_cast<std::size_t>(it - b.begin());
      for (std::size_t end = start + 8; end + 4 <= b.size() && end < start + 4096; ++end) {
        const std::uint32_t stored = b[end] | (std::uint32_t{b[end + 1]} << 8) | (std::uint32_t{b[end + 2]} << 16) |
                                     (std::uint32_t{b[end + 3]} << 24);
        if (lookup3(b.data() + start, end - start) == stored) {
          parts.push_back({start, end});
          break;
        }
      }
    }
  return parts;
}

// Signs again each part of `b` that differs from `seed`, so that HDF5 reads
// the mutated metadata instead of refusing its checksum.
void sign_again(Bytes &b, const Bytes &seed, const std::vector<Signed> &parts) {
  for (const Signed &p : parts) {
    if (p.end + 4 > b.size()) continue;
    if (std::equal(b.begin() + static_cast<std::ptrdiff_t>(p.start), b.begin() + static_cast<std::ptrdiff_t>(p.end),
                   seed.begin() + static_cast<std::ptrdiff_t>(p.start)))
      continue;
    const std::uint32_t sum = lookup3(b.data() + p.start, p.end - p.start);
    for (int k = 0; k < 4; ++k) b[p.end + static_cast<std::size_t>(k)] = static_cast<unsigned char>(sum >> (8 * k));
  }
}

// Where HDF5 and netCDF keep their structure in a file: signatures of
// object headers, B-trees, heaps and symbol nodes, the names of attributes
// that tie dimensions to variables, the variables' names, zlib headers.
std::vector<std::size_t> anchors(const Bytes &b) {
  static const std::vector<std::string> marks = {
      "\x89HDF", "TREE", "HEAP", "SNOD", "OHDR", "OCHK", "BTHD", "BTIN", "BTLF", "FRHP", "FSHD", "FHDB",
      "FHIB", "GCOL", "DIMENSION_LIST", "REFERENCE_LIST", "_Netcdf4Dimid", "_Netcdf4Coordinates", "CLASS",
      "NAME", "_NCProperties", "counts", "scan_msec", "pos_index", "temperature", "orbit", "attitude",
      "view_angles", "frame", "start_year", "start_day", "start_msec", "end_day", "line", "pixel", "band",
      std::string("\x78\x01", 2), std::string("\x78\x5e", 2), std::string("\x78\x9c", 2)};
  std::vector<std::size_t> at;
  for (const std::string &m : marks)
    for (auto it = b.begin(); (it = std::search(it, b.end(), m.begin(), m.end())) != b.end(); ++it)
      at.push_back(static_cast<std::size_t>(it - b.begin()));
  return at;
}

// What a granule may not hold, as seeds of their own: the granule at
// `p` with its "counts" made again by HDF5 as one that would read another
// file. `outside` is a file of the campaign's folder that the seed names.
enum class Outside { kExternalStorage, kVirtual, kExternalLink };

bool remake_counts(const fs::path &p, Outside how, const fs::path &outside, const osmi_l1a::L1A &g) {
  const hid_t f = H5Fopen(p.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (f < 0) return false;
  bool ok = H5Ldelete(f, "counts", H5P_DEFAULT) >= 0;
  const hsize_t dims[3] = {static_cast<hsize_t>(g.lines), 8, static_cast<hsize_t>(g.pixels)};
  const hid_t space = H5Screate_simple(3, dims, nullptr), dcpl = H5Pcreate(H5P_DATASET_CREATE);
  if (how == Outside::kExternalLink) {
    // A copy of the granule, its counts reached through the link.
    fs::copy_file(p, outside, fs::copy_options::overwrite_existing);
    ok = ok && H5Lcreate_external(fs::absolute(outside).c_str(), "counts", f, "counts", H5P_DEFAULT, H5P_DEFAULT) >= 0;
  } else {
    if (how == Outside::kExternalStorage) {
      ok = ok && H5Pset_external(dcpl, fs::absolute(outside).c_str(), 0, g.counts.size() * 2) >= 0;
    } else {
      fs::copy_file(p, outside, fs::copy_options::overwrite_existing);
      ok = ok && H5Pset_virtual(dcpl, space, fs::absolute(outside).c_str(), "counts", space) >= 0;
    }
    const hid_t d = ok ? H5Dcreate2(f, "counts", H5T_STD_I16LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT) : -1;
    ok = d >= 0;
    // External storage holds the counts written through it.
    if (ok && how == Outside::kExternalStorage)
      ok = H5Dwrite(d, H5T_NATIVE_INT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, g.counts.data()) >= 0;
    if (d >= 0) H5Dclose(d);
  }
  H5Pclose(dcpl);
  H5Sclose(space);
  return H5Fclose(f) >= 0 && ok;
}

// The objects of the global heap collections (GCOL) of `b`: where each
// object's header is (index, reference count, reserved, size).
std::vector<std::size_t> heap_objects(const Bytes &b) {
  static const std::string mark = "GCOL";
  std::vector<std::size_t> objects;
  for (auto it = b.begin(); (it = std::search(it, b.end(), mark.begin(), mark.end())) != b.end(); ++it) {
    const auto g = static_cast<std::size_t>(it - b.begin());
    if (g + 16 > b.size()) break;
    std::uint64_t size = 0;
    std::memcpy(&size, b.data() + g + 8, 8);
    const std::size_t end = std::min<std::size_t>(b.size(), g + std::min<std::uint64_t>(size, 1u << 20));
    for (std::size_t at = g + 16; at + 16 <= end;) {
      std::uint64_t n = 0;
      std::memcpy(&n, b.data() + at + 8, 8);
      objects.push_back(at);
      if (b[at] == 0 && b[at + 1] == 0) break;  // the free space, last
      at += 16 + static_cast<std::size_t>((std::min<std::uint64_t>(n, 1u << 20) + 7) / 8 * 8);
    }
  }
  return objects;
}

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // A global heap made circular: one of its objects marked free space
  // (index 0) before the end, or its size made 0, the collection's, or one
  // that wraps past the collection's end; HDF5 walks the heap from object
  // to object by these.
  void circular_heap(Bytes &b, const std::vector<std::size_t> &objects) {
    if (objects.empty()) return;
    const std::size_t at = objects[below(objects.size())];
    if (at + 16 > b.size()) return;
    const std::uint64_t sizes[] = {0, 8, 0xfffffffffffffff0ull, 0xffffffffffffffffull, 4096};
    switch (below(3)) {
      case 0: b[at] = b[at + 1] = 0; break;
      case 1: {
        const std::uint64_t v = sizes[below(std::size(sizes))];
        for (int k = 0; k < 8; ++k) b[at + 8 + static_cast<std::size_t>(k)] = static_cast<unsigned char>(v >> (8 * k));
        break;
      }
      default:
        // The object's index made that of another object.
        b[at] = static_cast<unsigned char>(1 + below(4));
        b[at + 1] = 0;
    }
  }

  // One to four mutations, most of them near a structure of the file.
  void mutate(Bytes &b, const std::vector<std::size_t> &near) {
    const std::size_t count = 1 + below(4);
    for (std::size_t m = 0; m < count && !b.empty(); ++m) {
      std::size_t at = below(b.size());
      if (!near.empty() && below(4) != 0) {
        const std::size_t a = near[below(near.size())] + below(128);
        at = (a >= 32 ? a - 32 : 0) % b.size();
      }
      switch (below(8)) {
        case 0: b[at] ^= static_cast<unsigned char>(1u << below(8)); break;
        case 1: b[at] = kBytes[below(std::size(kBytes))]; break;
        case 2: b[at] = static_cast<unsigned char>(b[at] + 1 + below(8) - 4); break;
        case 3:
        case 4: {
          // A 2, 4 or 8-byte little-endian field set to an edge value.
          const std::size_t width = std::size_t{2} << below(3);
          const std::uint64_t v = kFields[below(std::size(kFields))];
          for (std::size_t k = 0; k < width && at + k < b.size(); ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
          break;
        }
        case 5: {
          const std::size_t n = 1 + below(64);
          std::fill(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + n)),
                    static_cast<unsigned char>(below(2) ? 0 : 0xff));
          break;
        }
        case 6: {
          // A run of bytes copied from elsewhere in the file.
          const std::size_t n = 1 + below(32), from = below(b.size());
          for (std::size_t k = 0; k < n && at + k < b.size() && from + k < b.size(); ++k) b[at + k] = b[from + k];
          break;
        }
        default:
          if (below(8) == 0) b.resize(at + 1);
          else b[at] = static_cast<unsigned char>(below(256));
      }
    }
  }

 private:
  static constexpr unsigned char kBytes[] = {0, 1, 2, 0x7f, 0x80, 0xfe, 0xff, 0x10, 0x40};
  static constexpr std::uint64_t kFields[] = {0, 1, 2, 3, 8, 0xff, 0x100, 0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff,
                                              0x80000000u, 0xffffffffu, 0x100000000ull, 0xffffffffffffffffull,
                                              0x7fffffffffffffffull, 100000, 1ull << 40};
  std::mt19937_64 rng_;
};

// The kind of a failure: its message without the file's name, numbers
// replaced by N, at most 90 characters.
std::string kind_of(const std::string &message, const std::string &path) {
  std::string s = message.compare(0, path.size(), path) == 0 ? message.substr(path.size()) : message;
  std::string k;
  for (std::size_t i = 0; i < s.size() && k.size() < 90; ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      while (i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) ++i;
      k += 'N';
    } else {
      k += s[i];
    }
  }
  return k;
}

// Everything a Level-1B file holds but "history" and "date_created" (which
// record the time of the run): every variable's values and every attribute's, read
// with the netCDF C API.
std::string content(const fs::path &path) {
  int id = -1, nvars = 0, natts = 0;
  if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR) return "unreadable";
  std::string all;
  const auto attributes = [&](int var, int n) {
    for (int a = 0; a < n; ++a) {
      char name[NC_MAX_NAME + 1] = {};
      nc_inq_attname(id, var, a, name);
      if (var == NC_GLOBAL && (std::string(name) == "history" || std::string(name) == "date_created")) continue;
      nc_type type = 0;
      std::size_t len = 0, size = 0;
      nc_inq_att(id, var, name, &type, &len);
      nc_inq_type(id, type, nullptr, &size);
      std::string value(len * size, '\0');
      if (type != NC_STRING) nc_get_att(id, var, name, value.data());
      all += std::string(name) + "=" + value + ";";
    }
  };
  nc_inq_natts(id, &natts);
  attributes(NC_GLOBAL, natts);
  nc_inq_nvars(id, &nvars);
  for (int v = 0; v < nvars; ++v) {
    nc_type type = 0;
    int ndims = 0, dims[NC_MAX_VAR_DIMS], vatts = 0;
    char name[NC_MAX_NAME + 1] = {};
    nc_inq_var(id, v, name, &type, &ndims, dims, &vatts);
    std::size_t n = 1, size = 0;
    for (int d = 0; d < ndims; ++d) {
      std::size_t len = 0;
      nc_inq_dimlen(id, dims[d], &len);
      n *= len;
    }
    nc_inq_type(id, type, nullptr, &size);
    std::string value(n * size, '\0');
    if (type != NC_STRING) nc_get_var(id, v, value.data());
    all += std::string(name) + ":" + value;
    attributes(v, vatts);
  }
  nc_close(id);
  return all;
}

// Whether two outputs hold the same; if not, where they first differ goes
// to the standard error.
bool same_file(const fs::path &a, const fs::path &b) {
  const std::string x = content(a), y = content(b);
  if (x == y) return true;
  std::size_t at = 0;
  while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
  std::string before = x.substr(at > 80 ? at - 80 : 0, std::min<std::size_t>(at, 80));
  for (char &c : before)
    if (!std::isprint(static_cast<unsigned char>(c))) c = '.';
  std::cerr << "outputs differ at byte " << at << " of " << x.size() << "/" << y.size() << ", after " << before << "\n";
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  fs::path out, replay;
  long executions = 1000;
  double seconds = 1e9, timeout = 5.0, stall = 2.0;
  std::uint64_t seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--out") out = v;
    else if (a == "--executions") executions = std::stol(v);
    else if (a == "--seconds") seconds = std::stod(v);
    else if (a == "--seed") seed = std::stoull(v);
    else if (a == "--timeout") timeout = std::stod(v);
    else if (a == "--stall") stall = std::stod(v);
    else if (a == "--replay") replay = v;
    else {
      std::cerr << "unknown option " << a << "\n";
      return 2;
    }
  }
  if (out.empty()) {
    std::cerr << "usage: osmil1_mutate_granules --out DIR [--executions N] [--seconds S] [--seed K] [--timeout S] "
                 "[--stall S]\n";
    return 2;
  }
  fs::create_directories(out / "seeds");
  fs::create_directories(out / "findings");
  fs::create_directories(out / "contained");
  const fs::path table = out / "table.hdf";
  if (!fs::exists(table)) {
    const Bytes json = read_bytes(OSMI_L1_SAMPLE_JSON);
    const std::string err = osmi_table::build_table(
        osmi_table::table_from_json(std::string(json.begin(), json.end()), OSMI_L1_SAMPLE_JSON), table.string());
    if (!err.empty()) {
      std::cerr << "cannot build the table: " << err << "\n";
      return 2;
    }
  }
  struct Seed {
    long lines, pixels;
    osmi_l1a::Frame frame;
  };
  const Seed seeds[] = {{4, 12, osmi_l1a::Frame::kEarthFixed}, {70, 5, osmi_l1a::Frame::kCelestialOfDate},
                        {2, 3, osmi_l1a::Frame::kEarthFixed}};
  std::vector<Bytes> seed_bytes;
  std::vector<std::vector<std::size_t>> seed_anchors, seed_heaps;
  std::vector<std::vector<Signed>> seed_signed;
  const auto add_seed = [&](const fs::path &p) {
    seed_bytes.push_back(read_bytes(p));
    seed_anchors.push_back(anchors(seed_bytes.back()));
    seed_signed.push_back(signed_parts(seed_bytes.back()));
    seed_heaps.push_back(heap_objects(seed_bytes.back()));
    std::printf("seed %s: %zu bytes, %zu places of structure, %zu checksummed parts, %zu heap objects\n",
                p.filename().c_str(), seed_bytes.back().size(), seed_anchors.back().size(),
                seed_signed.back().size(), seed_heaps.back().size());
  };
  for (const Seed &s : seeds) {
    const fs::path p = out / "seeds" / ("granule_" + std::to_string(s.lines) + "x" + std::to_string(s.pixels) + ".nc");
    fs::remove(p);
    osmi_l1a::write_l1a(p.string(), seed_granule(s.lines, s.pixels, s.frame));
    add_seed(p);
  }
  // The first granule whose counts would read another file, one seed for
  // each way; the files they name are in the campaign's folder.
  const struct {
    Outside how;
    const char *name;
  } outside_seeds[] = {{Outside::kExternalStorage, "external_storage"},
                       {Outside::kVirtual, "virtual"},
                       {Outside::kExternalLink, "external_link"}};
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  for (const auto &o : outside_seeds) {
    const fs::path p = out / "seeds" / (std::string("granule_4x12_") + o.name + ".nc");
    const osmi_l1a::L1A g = seed_granule(4, 12, osmi_l1a::Frame::kEarthFixed);
    fs::remove(p);
    osmi_l1a::write_l1a(p.string(), g);
    if (!remake_counts(p, o.how, out / (std::string("outside_") + o.name + ".bin"), g)) {
      std::cerr << "cannot make the seed " << p << "\n";
      return 2;
    }
    add_seed(p);
  }

  Mutator mutator(seed);
  const fs::path mutant = out / ("mutant-" + std::to_string(seed) + ".nc");
  const fs::path l1b_a = out / ("out-" + std::to_string(seed) + "-a.nc"), l1b_b = out / ("out-" + std::to_string(seed) + "-b.nc");
  std::map<std::string, long> outcomes;
  std::map<std::string, long> kept;
  long findings = 0, done = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const auto keep = [&](const fs::path &dir, const std::string &what, const Bytes &b) {
    if (kept[what]++ < 5) write_bytes(dir / (std::to_string(seed) + "-" + std::to_string(done) + ".nc"), b);
  };
  for (; done < executions; ++done) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > seconds) break;
    Bytes b;
    if (!replay.empty()) {
      b = read_bytes(replay);
    } else {
      const std::size_t s = mutator.below(seed_bytes.size());
      b = seed_bytes[s];
      // One mutant in eight has a global heap made circular first.
      if (mutator.below(8) == 0) mutator.circular_heap(b, seed_heaps[s]);
      mutator.mutate(b, seed_anchors[s]);
      // Three mutants in four pass HDF5's checksums.
      if (mutator.below(4) != 0) sign_again(b, seed_bytes[s], seed_signed[s]);
    }
    write_bytes(mutant, b);
    osmi_l1b::Options o;
    o.table = table.string();
    o.force = true;
    o.timeout_seconds = timeout;
    o.stall_seconds = stall;
    o.compress_threads = 1;
    const std::string path = mutant.string();
    try {
      o.output = l1b_a.string();
      osmi_l1b::process(path, o);
      o.output = l1b_b.string();
      osmi_l1b::process(path, o);
      if (!same_file(l1b_a, l1b_b)) {
        ++findings;
        ++outcomes["FINDING: two runs gave different outputs"];
        keep(out / "findings", "differ", b);
      } else {
        ++outcomes["processed"];
      }
    } catch (const osmi_l1b::Error &e) {
      const std::string m = e.what();
      if (m.compare(0, path.size(), path) != 0) {
        ++findings;
        ++outcomes["FINDING: a message without the file's name: " + kind_of(m, path)];
        keep(out / "findings", "unnamed", b);
        continue;
      }
      const std::string k = kind_of(m, path);
      ++outcomes[k];
      if (k.find("damaged file: the reader") != std::string::npos) keep(out / "contained", k, b);
    } catch (const std::exception &e) {
      ++findings;
      ++outcomes[std::string("FINDING: exception ") + e.what()];
      keep(out / "findings", "exception", b);
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("executions %ld in %.1f s (%.0f per second), seed %llu\n", done, elapsed,
              static_cast<double>(done) / elapsed, static_cast<unsigned long long>(seed));
  std::printf("peak memory: this process %.1f MB, the largest reader %.1f MB\n", self.ru_maxrss / 1024.0,
              children.ru_maxrss / 1024.0);
  std::vector<std::pair<long, std::string>> sorted;
  for (const auto &[k, n] : outcomes) sorted.emplace_back(n, k);
  std::sort(sorted.rbegin(), sorted.rend());
  for (const auto &[n, k] : sorted) std::printf("%8ld  %s\n", n, k.c_str());
  std::printf("%ld mutants, %ld findings\n", done, findings);
  return findings == 0 ? 0 : 1;
}
