// SPDX-License-Identifier: MIT
// The calibration table format, once: its eight vdatas, the name, stored type
// and order of every field, the record each vdata holds per entry, and the
// field lists the reader reads. The reader, the table builder and the table
// checker all take the format from here. A description of the file format
// only, header-only and in C++: no routine of the library is reached through
// it (the C interface is osmil1.h), and it is not installed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace osmil1::cal::table_format {

// Values per parameter group as the reader returns them.
inline constexpr int kBands = 8;
inline constexpr int kPositions = 96;
inline constexpr int kBandPositions = kBands * kPositions;  // slopes, dcs: element b*96 + p
inline constexpr int kScanModValues = 1044;
inline constexpr int kPositionsPerField = 8;    // values of one "Slopes"/"DCs" field
inline constexpr int kScanModPerField = 12;     // values of one "ScanMod" field

// Stored types of the table's fields.
enum class FieldType { int16, int32, float32 };

constexpr std::int32_t value_bytes(FieldType type) { return type == FieldType::int16 ? 2 : 4; }

// The shape a field has: its stored type and its number of values per record
// (its order).
struct FieldShape {
  FieldType type;
  std::int32_t order;
};

// How the names of a run of fields are made from the run's stem.
enum class Naming {
  single,        // the stem itself
  per_band,      // the stem and the band, 0 to 7: stem0 .. stem7
  per_position,  // the stem, the band, '_' and the first position as two digits:
                 // stem0_00, stem0_08, .. stem0_88, stem1_00, .. stem7_88
  per_scan_mod,  // the stem and the first value k, 0 to 1032 in steps of 12
};

// What a run of fields holds.
enum class Quantity {
  syear, sday, smsec, eyear, eday, emsec, entry_year, entry_day,  // "CalTime"
  egain, eoffset,                                                 // "Electronics"
  mirror,                                                         // "Mirror"
  t_const, t_linear, t_quadratic,                                 // "Longterm"
  tempcorr,                                                       // "TempCorr"
  slopes,                                                         // "Slopes"
  dcs,                                                            // "DCs"
  scan_mod,                                                       // "ScanMod"
};

// Fields of one vdata named by one rule, all of one shape.
struct FieldRun {
  const char* stem;
  Naming naming;
  FieldShape shape;
  Quantity quantity;
  bool optional = false;  // may be absent; the reader reads it only when present
};

// Number of fields of a run.
constexpr int run_fields(const FieldRun& run) {
  switch (run.naming) {
    case Naming::single:
      return 1;
    case Naming::per_band:
      return kBands;
    case Naming::per_position:
      return kBands * (kPositions / kPositionsPerField);
    case Naming::per_scan_mod:
      return kScanModValues / kScanModPerField;
  }
  return 0;
}

namespace detail {

// Writes the decimal digits of v (at least `width` of them) at out[at..], or
// only counts them when out is null; returns the new length.
constexpr std::size_t put_number(int v, int width, char* out, std::size_t at) {
  char digits[12] = {};
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 || n < width);
  while (n > 0) {
    if (out) out[at] = digits[n - 1];
    ++at;
    --n;
  }
  return at;
}

constexpr std::size_t put_text(const char* text, char* out, std::size_t at) {
  for (; *text != '\0'; ++text, ++at) {
    if (out) out[at] = *text;
  }
  return at;
}

}  // namespace detail

// Writes the name of field i (0 to run_fields(run) - 1) of a run at
// out[at..], or only counts it when out is null; returns the new length.
constexpr std::size_t put_field_name(const FieldRun& run, int i, char* out, std::size_t at) {
  at = detail::put_text(run.stem, out, at);
  switch (run.naming) {
    case Naming::single:
      return at;
    case Naming::per_band:
      return detail::put_number(i, 1, out, at);
    case Naming::per_position: {
      constexpr int per_band = kPositions / kPositionsPerField;
      at = detail::put_number(i / per_band, 1, out, at);
      if (out) out[at] = '_';
      return detail::put_number((i % per_band) * kPositionsPerField, 2, out, at + 1);
    }
    case Naming::per_scan_mod:
      return detail::put_number(i * kScanModPerField, 1, out, at);
  }
  return at;
}

// Element j of field i of a run, as the reader lays the run's values out:
// its place among the run's values (band b at position p is b*96 + p, scan
// modulation value k is k).
constexpr int value_index(const FieldRun& run, int i, int j) { return i * run.shape.order + j; }

// One read of the reader: `count` runs of a vdata from run `first`, read as
// one comma-separated field list.
struct ReadRange {
  int first;
  int count;
};

// One vdata: its name, its fields in the order the reader names them, and
// the reads of one entry's record.
struct VdataFormat {
  const char* name;
  std::span<const FieldRun> runs;
  std::span<const ReadRange> reads;

  constexpr std::span<const FieldRun> read_runs(std::size_t r) const {
    return runs.subspan(static_cast<std::size_t>(reads[r].first),
                        static_cast<std::size_t>(reads[r].count));
  }
};

inline constexpr FieldShape kInt16{FieldType::int16, 1};
inline constexpr FieldShape kInt32{FieldType::int32, 1};
inline constexpr FieldShape kFloat{FieldType::float32, 1};
inline constexpr FieldShape kFloat8{FieldType::float32, kPositionsPerField};
inline constexpr FieldShape kFloat12{FieldType::float32, kScanModPerField};

// "CalTime": one record per entry, its span. An entry starts at (syear, sday,
// smsec) and ends at (eyear, eday, emsec), both inclusive; eyear 0 marks an
// open entry. entry_year and entry_day take no part in the selection.
inline constexpr FieldRun kSyear{"syear", Naming::single, kInt16, Quantity::syear};
inline constexpr FieldRun kSday{"sday", Naming::single, kInt16, Quantity::sday};
inline constexpr FieldRun kSmsec{"smsec", Naming::single, kInt32, Quantity::smsec};
inline constexpr FieldRun kEyear{"eyear", Naming::single, kInt16, Quantity::eyear};
inline constexpr FieldRun kEday{"eday", Naming::single, kInt16, Quantity::eday};
inline constexpr FieldRun kEmsec{"emsec", Naming::single, kInt32, Quantity::emsec};
inline constexpr FieldRun kEntryYear{"entry_year", Naming::single, kInt16, Quantity::entry_year,
                                     true};
inline constexpr FieldRun kEntryDay{"entry_day", Naming::single, kInt16, Quantity::entry_day,
                                    true};
inline constexpr FieldRun kCalTimeRuns[] = {kSyear, kSday,  kSmsec,     kEyear,
                                            kEday,  kEmsec, kEntryYear, kEntryDay};
// Each "CalTime" field is read on its own, for all records at once.
inline constexpr ReadRange kCalTimeReads[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1},
                                              {4, 1}, {5, 1}, {6, 1}, {7, 1}};

// "Electronics": the eight electronic gains, then the one electronic offset.
inline constexpr FieldRun kElectronicsRuns[] = {
    {"egain", Naming::per_band, kFloat, Quantity::egain},
    {"eoffset", Naming::single, kFloat, Quantity::eoffset}};
inline constexpr ReadRange kElectronicsReads[] = {{0, 2}};

// "Mirror": mirror factor of bands 0 to 7.
inline constexpr FieldRun kMirrorRuns[] = {{"mirror", Naming::per_band, kFloat, Quantity::mirror}};
// "Longterm": constant, linear and quadratic coefficients of bands 0 to 7,
// one read each.
inline constexpr FieldRun kLongtermRuns[] = {
    {"t_const", Naming::per_band, kFloat, Quantity::t_const},
    {"t_linear", Naming::per_band, kFloat, Quantity::t_linear},
    {"t_quadratic", Naming::per_band, kFloat, Quantity::t_quadratic}};
inline constexpr ReadRange kLongtermReads[] = {{0, 1}, {1, 1}, {2, 1}};
// "TempCorr": temperature coefficient of bands 0 to 7.
inline constexpr FieldRun kTempCorrRuns[] = {
    {"tempc", Naming::per_band, kFloat, Quantity::tempcorr}};
// "Slopes" and "DCs": band b's values at positions nn..nn+7 in field
// <stem><b>_<nn>, band outside, position inside.
inline constexpr FieldRun kSlopesRuns[] = {
    {"slope", Naming::per_position, kFloat8, Quantity::slopes}};
inline constexpr FieldRun kDcsRuns[] = {{"dc", Naming::per_position, kFloat8, Quantity::dcs}};
// "ScanMod": the scan-modulation values k..k+11 in field sm<k>.
inline constexpr FieldRun kScanModRuns[] = {
    {"sm", Naming::per_scan_mod, kFloat12, Quantity::scan_mod}};
inline constexpr ReadRange kOneRead[] = {{0, 1}};

inline constexpr VdataFormat kCalTime{"CalTime", kCalTimeRuns, kCalTimeReads};
inline constexpr VdataFormat kElectronics{"Electronics", kElectronicsRuns, kElectronicsReads};
inline constexpr VdataFormat kMirror{"Mirror", kMirrorRuns, kOneRead};
inline constexpr VdataFormat kLongterm{"Longterm", kLongtermRuns, kLongtermReads};
inline constexpr VdataFormat kTempCorr{"TempCorr", kTempCorrRuns, kOneRead};
inline constexpr VdataFormat kSlopes{"Slopes", kSlopesRuns, kOneRead};
inline constexpr VdataFormat kDcs{"DCs", kDcsRuns, kOneRead};
inline constexpr VdataFormat kScanMod{"ScanMod", kScanModRuns, kOneRead};

// The eight vdatas: "CalTime" first, then the seven parameter vdatas in the
// order the reader reads them.
inline constexpr const VdataFormat* kVdatas[] = {&kCalTime, &kElectronics, &kMirror, &kLongterm,
                                                 &kTempCorr, &kSlopes, &kDcs, &kScanMod};

// Length of the comma-separated list of every field of these runs, without
// its terminating zero; writes it at out when out is not null.
constexpr std::size_t put_field_list(std::span<const FieldRun> runs, char* out) {
  std::size_t at = 0;
  for (const FieldRun& run : runs) {
    for (int i = 0; i < run_fields(run); ++i) {
      if (at > 0) {
        if (out) out[at] = ',';
        ++at;
      }
      at = put_field_name(run, i, out, at);
    }
  }
  return at;
}

// Values one record of these runs holds.
constexpr std::size_t list_values(std::span<const FieldRun> runs) {
  std::size_t n = 0;
  for (const FieldRun& run : runs) n += static_cast<std::size_t>(run_fields(run) * run.shape.order);
  return n;
}

// True when all runs of a read have one shape (the reader checks every field
// of a list against one shape).
constexpr bool one_shape(std::span<const FieldRun> runs) {
  for (const FieldRun& run : runs) {
    if (run.shape.type != runs[0].shape.type || run.shape.order != runs[0].shape.order) return false;
  }
  return true;
}

// Read r of vdata V as the zero-terminated field list the reader passes on.
template <const VdataFormat& V, std::size_t R>
inline constexpr auto kFieldList = [] {
  constexpr std::span<const FieldRun> runs = V.read_runs(R);
  static_assert(one_shape(runs), "a read list of one shape");
  std::array<char, put_field_list(runs, nullptr) + 1> list{};
  put_field_list(runs, list.data());
  return list;
}();

// Bytes of one "CalTime" record of the fields that are always present.
constexpr std::size_t caltime_record_bytes() {
  std::size_t n = 0;
  for (const FieldRun& run : kCalTimeRuns) {
    if (!run.optional) n += static_cast<std::size_t>(value_bytes(run.shape.type) * run.shape.order);
  }
  return n;
}

}  // namespace osmil1::cal::table_format
