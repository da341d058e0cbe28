// SPDX-License-Identifier: MIT
// osmi-l1 table select: the entry get_index_osmi selects for a scan time, and
// why, from the table's entries: the instant the library searches for, and
// for each entry from the last record down to the selected one whether its
// span holds that instant.
#include <osmil1.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "osmil1/selection.hpp"
#include "cli.hpp"
#include "json_text.hpp"
#include "stream.hpp"
#include "table_common.hpp"
#include "timefmt.hpp"

namespace osmi_cli {

namespace {

using osmi_table::Entry;
using osmi_table::TableReader;
using osmil1::cal::Instant;

// The two `given` flags, not the -1 defaults, say whether an option was present. A typed
// --scan-msec -1 therefore reaches the range check and is refused instead of passing for an absent
// option.
struct SelectOptions {
  std::string table;
  std::vector<std::string> start;  // TIME, or YEAR DAY MSEC
  long end_day = -1;
  long scan_msec = -1;
  bool end_day_given = false, scan_msec_given = false;
  Format format = Format::kText;
};

// The last millisecond of a day: 24 * 3600 * 1000 - 1.
constexpr long kLastMsec = 86399999;

// A whole number of the command line, or a bad argument naming `what`.
long whole_number(const std::string &text, const char *what) {
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like a range error.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The empty string needs its own test, because strtol then stops at the terminator just as it
  // does after a good number. For '12x' it stops at the x, which the second test catches.
  if (text.empty() || *end != '\0' || errno == ERANGE)
    bad_argument(strf("%s: '%s' is not a whole number", what, text.c_str()));
  return v;
}

// Checks before narrowing, so that 40000 is reported as a bad argument and does not wrap to
// -25536.
std::int16_t int16(long v, const char *what) {
  if (v < -32768 || v > 32767) bad_argument(strf("%s: %ld does not fit in 16 bits", what, v));
  return static_cast<std::int16_t>(v);
}

// The year sets the upper limit, 365 or 366, so the caller has to pass the year the day falls in,
// which for an end day may be the one after the start year.
void check_day(long day, int year, const char *what) {
  if (day < 1 || day > daysInYear(year))
    bad_argument(
        strf("%s: day %ld outside 1..%d (the days of %d)", what, day, daysInYear(year), year));
}

void check_msec(long msec, const char *what) {
  if (msec < 0 || msec > kLastMsec)
    bad_argument(strf("%s: millisecond of the day %ld outside 0..%ld", what, msec, kLastMsec));
}

// The data's start as year, day of the year and millisecond of the day: one
// TIME in any of the command's forms, or the three numbers.
Instant start_of(const std::vector<std::string> &start) {
  // A single value is a TIME and goes through the common time parser. The day of the year it
  // yields fits 16 bits without a check, but the year is range-checked.
  if (start.size() == 1) {
    const CalendarTime c = calendar_time(parse_time(start[0], "--start"));
    check_msec(c.msec_of_day, "--start");
    return {int16(c.year, "--start YEAR"), static_cast<std::int16_t>(c.yday),
            static_cast<std::int32_t>(c.msec_of_day)};
  }
  // The option accepts one to three values, so two of them get past the parser and are refused
  // here.
  if (start.size() != 3)
    bad_argument(strf("--start: expected TIME or YEAR DAY MSEC, found %zu values", start.size()));
  // The year is converted first because the length of the year is needed to check the day.
  const std::int16_t year = int16(whole_number(start[0], "--start YEAR"), "--start YEAR");
  const long day = whole_number(start[1], "--start DAY");
  const long msec = whole_number(start[2], "--start MSEC");
  check_day(day, year, "--start DAY");
  check_msec(msec, "--start MSEC");
  return {year, static_cast<std::int16_t>(day), static_cast<std::int32_t>(msec)};
}

// Instants hold year, day of the year and millisecond of the day, in that order; the same order
// makes their comparisons chronological.
std::string instant_text(const Instant &t) {
  return strf("%d day %03d msec %d", std::get<0>(t), std::get<1>(t), std::get<2>(t));
}

// Runs the library's selection, then repeats the search over the entries to explain it, and
// reports a result only when the two agree. JSON and CSV are collected along the way and printed
// at the end, while text is written as it goes.
int run_select(const SelectOptions &o) {
  const auto [start_year, start_day, start_msec] = start_of(o.start);
  // Without --end-day the end day equals the start day, which means no roll-over.
  std::int16_t end_day = start_day;
  if (o.end_day_given) {
    // An end day before the start day lies in the next year.
    end_day = int16(o.end_day, "--end-day");
    // For a start on day 365 of 2025 and an end day of 1, the end day is smaller, so it is checked
    // against the length of 2026.
    check_day(end_day, end_day < start_day ? start_year + 1 : start_year, "--end-day");
  }
  // Has to come before the narrowing below, which would otherwise cut an oversized value silently.
  // Arguments are checked before the table is opened, so a bad one is reported first.
  if (o.scan_msec_given) check_msec(o.scan_msec, "--scan-msec");
  const std::int32_t scan_msec =
      o.scan_msec_given ? static_cast<std::int32_t>(o.scan_msec) : start_msec;

  const TableReader t = open_table(o.table);
  const std::vector<Entry> spans = spans_or_fail(t);
  std::int16_t cal_year = 0, cal_day = 0;
  std::int32_t cal_msec = 0;
  // The result is a record number from 0 up or a negative status. The start of the chosen entry
  // comes back through the last three arguments and is used only after the checks further down.
  const int index = get_index_osmi(t.file_id(), start_year, start_day, end_day, scan_msec,
                                   &cal_year, &cal_day, &cal_msec);

  // The instant the library searches for, by the library's own rule.
  const Instant search = osmil1::cal::search_instant(start_year, start_day, end_day, scan_msec);
  const auto [year, day, msec] = search;
  const bool text = o.format == Format::kText;
  // `entries` is the number of entries in the table, while `examined` lists just those the loop
  // below visits. Roll-over is read off the outcome: the search day differs from the start day.
  nlohmann::ordered_json doc = {{"table", o.table},
                                {"start", triple_json(start_year, start_day, start_msec)},
                                {"end_day", end_day},
                                {"scan_msec", scan_msec},
                                {"roll_over", day != start_day},
                                {"search", triple_json(year, day, msec)},
                                {"entries", spans.size()},
                                {"examined", nlohmann::ordered_json::array()}};
  // One CSV row per entry examined, the search time on each.
  const auto csv_row = [&](const Entry &e, int i, bool holds) {
    Record r;
    r.integer("record", i);
    r.text("open", e.eyear == 0 ? "true" : "false");
    r.integer("start_year", e.syear);
    r.integer("start_day", e.sday);
    r.integer("start_msec", e.smsec);
    if (e.eyear == 0) {
      r.none("end_year");
      r.none("end_day");
      r.none("end_msec");
    } else {
      r.integer("end_year", e.eyear);
      r.integer("end_day", e.eday);
      r.integer("end_msec", e.emsec);
    }
    r.text("holds", holds ? "true" : "false");
    r.integer("search_year", year);
    r.integer("search_day", day);
    r.integer("search_msec", msec);
    return r;
  };
  // Starts with the header, taken from a throwaway row, and grows by one line per entry examined.
  // It is held back until the outcome is known.
  std::string rows = csv_row(Entry{}, 0, false).header() + "\n";
  if (text)
    std::printf("data start   %d day %03d, end day %03d, scan millisecond %d\n", start_year,
                start_day, end_day, scan_msec);
  // Three cases: the search moved to the end day; the days differ but the scan is at or after noon
  // (12 * 3600 * 1000 = 43200000); or the days are equal. For a start on day 365 of 2025, end day
  // 1 and scan millisecond 1000, the first applies and the search goes to day 1 of 2026, with the
  // new year named.
  if (text && day != start_day) {
    std::printf(
        "roll-over    end day %d differs from start day %d and the scan is before 12:00 "
        "(msec %d <= %d): search day %d%s\n",
        end_day, start_day, scan_msec, osmil1::cal::kLastMsecBeforeNoon, end_day,
        year != start_year ? strf(" of %d (start day > end day: the next year)", year).c_str()
                           : "");
  } else if (text && end_day != start_day) {
    std::printf(
        "roll-over    none: the scan is at or after 12:00 (msec %d >= 43200000): search "
        "the start day\n",
        scan_msec);
  } else if (text) {
    std::printf("roll-over    none: end day = start day: search the start day\n");
  }
  if (text) std::printf("search time  %s\n", triple_text(year, day, msec).c_str());
  if (text)
    std::printf(
        "entries      %zu, searched from the last record down; the first that holds the "
        "time is selected\n",
        spans.size());

  // Each entry from the last record down to the library's choice, and
  // whether its span holds the search time.
  int holding = -1;
  const int last = static_cast<int>(spans.size()) - 1;
  // Goes down to the library's choice and no further, and stops early at the first entry that
  // holds the time. With 3 entries and index 1 it visits 2, then 1. A negative status never ends
  // the loop, so it can then run down to record 0.
  for (int i = last; i >= 0 && i >= index && holding < 0; --i) {
    const Entry &e = spans[static_cast<std::size_t>(i)];
    const Instant s{e.syear, e.sday, e.smsec}, en{e.eyear, e.eday, e.emsec};
    const bool holds = osmil1::cal::entry_holds(s, en, search);
    std::string why;
    if (e.eyear == 0) {
      why = "open from " + instant_text(s) + ": " +
            (holds ? "starts at or before the search time: holds"
                   : "starts after the search time: does not hold");
    } else {
      // Both ends of a closed span belong to it: a search time equal to the start or to the end is
      // neither before nor after, and falls through to the last case.
      why = "closed " + instant_text(s) + " .. " + instant_text(en) + ": " +
            (s > search    ? std::string("starts after the search time: does not hold")
             : search > en ? std::string("ends before the search time: does not hold")
                           : std::string("start <= search time <= end: holds"));
    }
    if (text) std::printf("  entry %d    %s\n", i, why.c_str());
    doc["examined"].push_back(
        {{"record", i},
         {"open", e.eyear == 0},
         {"start", triple_json(e.syear, e.sday, e.smsec)},
         {"end", e.eyear == 0 ? nlohmann::ordered_json() : triple_json(e.eyear, e.eday, e.emsec)},
         {"holds", holds}});
    rows += csv_row(e, i, holds).line(Format::kCsv) + "\n";
    // Ends the loop through its condition, after this entry has been added to the text, the
    // document and the rows.
    if (holds) holding = i;
  }

  // The document, or the rows, of what was examined; none when the library
  // and the entries disagree.
  const auto print = [&] {
    if (o.format == Format::kJson) std::printf("%s\n", json_document(doc).c_str());
    if (o.format == Format::kCsv) std::printf("%s", rows.c_str());
  };
  // Both sides agree that no entry holds the time. This is an answer, not a breakdown, so the
  // document or rows are printed with a null selection before the failure sets exit status 3.
  if (index == OSMI_CAL_ERR_NO_ENTRY && holding < 0) {
    doc["selected"] = nullptr;
    doc["status"] = index;
    print();
    if (text) std::printf("selected     none\n");
    throw Failure(kExitNoResult,
                  strf("get_index_osmi returned %d: %s", index, osmi_cal_strerror(index)));
  }
  // Other negative statuses stop here without a document. The no-entry status is let through,
  // because at this point it means the loop did find an entry, and the comparison below reports
  // the conflict.
  if (index < 0 && index != OSMI_CAL_ERR_NO_ENTRY)
    fail(strf("get_index_osmi returned %d: %s", index, osmi_cal_strerror(index)));
  // Guards the explanation: if the library's record and the one found by the loop differ, the
  // command fails rather than give reasons for the wrong entry.
  if (index != holding)
    fail(strf("get_index_osmi selected entry %d, the entries above explain entry %d", index,
              holding));
  // The start shown is the one the library returned, not the one read with the entries.
  doc["selected"] = {{"record", index}, {"start", triple_json(cal_year, cal_day, cal_msec)}};
  doc["status"] = index;
  print();
  if (text)
    std::printf("selected     entry %d (get_index_osmi returned %d), start %s\n", index, index,
                triple_text(cal_year, cal_day, cal_msec).c_str());
  return kExitOk;
}

}  // namespace

void add_table_select_command(CLI::App &table, Action &action) {
  auto s = std::make_shared<SelectOptions>();
  CLI::App *select =
      table.add_subcommand("select", "Which entry get_index_osmi selects for a scan time, and why");
  select->add_option("TABLE", s->table, "the HDF4 calibration table (- for standard input)")
      ->required()
      ->check(kPath);
  // expected(1, 3) lets --start take either form under one name; start_of sorts out which it is.
  select
      ->add_option("--start", s->start,
                   "the data's start: a TIME, or year, day of the year and millisecond of the "
                   "day")
      ->expected(1, 3)
      ->required()
      ->option_text("TIME|YEAR DAY MSEC REQUIRED");
  auto *ed = select
                 ->add_option("--end-day", s->end_day,
                              "the data's end day, for the roll-over rule (default: the start "
                              "day)")
                 ->type_name("DAY");
  auto *sm = select
                 ->add_option("--scan-msec", s->scan_msec,
                              "millisecond of the day of the scan (default: the start's)")
                 ->type_name("MSEC");
  add_format_options(select, s->format);
  select->footer(std::string(kTimeForms) +
                 "\nDays are days of the year (1 to 365 or 366) and milliseconds of the day "
                 "0 to 86399999.\n"
                 "With --json, one document: the start, end day and scan millisecond, the "
                 "search time, the\nentries examined from the last record down (span and "
                 "whether it holds the time), the\nselected entry (null when none) and "
                 "get_index_osmi's status. With --csv, one row per\nentry examined, with the "
                 "search time on each row; a row whose span holds the time is the\nselected "
                 "entry.\n"
                 "Exit status 3, with the library's status, when no entry holds the time.\n\n"
                 "Examples:\n"
                 "  osmi-l1 table select out/demo/sample_table.hdf --start 2026 172 36000000\n"
                 "  osmi-l1 table select out/demo/sample_table.hdf --start 2026-06-21T10:00:00Z\n"
                 "  osmi-l1 table select T.hdf --start 2025 365 80000000 --end-day 1 "
                 "--scan-msec 1000");
  // Whether an option was given is known only after parsing, so the counts are read in the
  // callback and stored in `s`. The action then needs nothing but `s`, and the command itself runs
  // later.
  select->callback([s, ed, sm, &action] {
    s->end_day_given = ed->count() > 0;
    s->scan_msec_given = sm->count() > 0;
    action = [s] { return run_select(*s); };
  });
}

}  // namespace osmi_cli
