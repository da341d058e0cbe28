// SPDX-License-Identifier: MIT
// Calibration-table descriptions in JSON, for `osmi-l1 table build` and the
// demo's bundled sample.
//
// A description is one object:
//   {"entries": [ENTRY, ...], "entry_fields": true}
// "entry_fields" (default true) says whether "CalTime" gets its optional
// entry_year and entry_day fields. Each ENTRY is an object:
//   "start":  {"year": Y, "day": D, "msec": M}            the first millisecond
//   "end":    {"year": Y, "day": D, "msec": M} or null     the last; null: open
//   "entry":  {"year": Y, "day": D}                        optional, default 0 0
//   "eoffset": number                                      default 0
//   "egain", "mirror", "tempcorr", "t_const", "t_linear", "t_quadratic":
//        8 numbers (bands 0 to 7), or one number for all bands
//   "slopes", "dcs": 8 items (bands 0 to 7), each 96 numbers (positions 0 to
//        95) or one number for all positions; or one number for everything
//   "scan_mod": 1044 numbers, or one number for all
// Every per-band and per-position member is required. "comment" members are
// allowed in any object and ignored, and so are the members 'table dump
// --json' adds beside these ("table"; an entry's "record", "open", "bands",
// "scan_mod_summary", "values"; "iso" of a start or end), so that a dump reads
// back as the table it shows; any other unknown member is an error.
#pragma once

#include <string>
#include <vector>

#include "table/table_builder.hpp"
#include "table/table_layout.hpp"

namespace osmi_table {

// The table a JSON description gives: its entries, and without
// "entry_fields" the two optional "CalTime" fields left out. `source` names
// the description in messages. Throws TableError with the place in the
// description, e.g. "desc.json: entries[1].slopes[3]: expected ...". The
// entries returned have no span_problems().
Table table_from_json(const std::string &text, const std::string &source);

}  // namespace osmi_table
