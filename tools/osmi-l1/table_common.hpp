// SPDX-License-Identifier: MIT
// What the table subcommands share: opening a table with the messages the
// command shows, an entry's spans and parameters as the library reads them,
// and the texts and JSON of times and float32 values.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "table/table_inspect.hpp"

namespace osmi_cli {

// The table at `path`, or a failure (exit 1) that names the cause.
osmi_table::TableReader open_table(const std::string &path);

// The entries' spans, or a failure that points at 'osmi-l1 table check'.
std::vector<osmi_table::Entry> spans_or_fail(const osmi_table::TableReader &t);

// One entry's parameters, read through the library's reader.
struct Parameters {
  float eoffset = 0;
  float egain[8], tempcorr[8], mirror[8], t_const[8], t_linear[8], t_quadratic[8];
  float slopes[768], dcs[768], scan_mod[1044];
};

// The parameters of record `record` by read_parm_data_osmi, or a failure
// that points at 'osmi-l1 table check'.
Parameters read_parameters(const osmi_table::TableReader &t, int record);

// The shortest decimal text that gives `f` back as a float32.
std::string fstr(float f);

// `f` as a JSON number that prints as its shortest float32 text and reads
// back as `f`.
double fjson(float f);

// A calendar-day triple as ISO-8601 UTC text, or "" when it is not one.
std::string triple_iso(int year, int day, long msec);

// "YEAR day DDD msec M  (ISO)" for a calendar-day triple.
std::string triple_text(int year, int day, long msec);

// {"year", "day", "msec", "iso"} of a calendar-day triple.
nlohmann::ordered_json triple_json(int year, int day, long msec);

}  // namespace osmi_cli
