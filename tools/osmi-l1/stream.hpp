// SPDX-License-Identifier: MIT
// Values out and inputs in for the subcommands that compute: a record of
// named values shown as plain text, JSON or CSV, and the stream that reads
// one input per line from standard input and writes one output line per
// input line, going on past a bad line.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace osmi_cli {

// How a subcommand prints its values.
enum class Format { kText, kJson, kCsv };

// Adds --json and --csv (one or neither) to `cmd`.
void add_format_options(CLI::App *cmd, Format &format);

// One result: named values in a fixed order. A number keeps two forms: the
// fixed-decimal text of plain output, and the shortest decimal that reads
// back as the same double, for JSON and CSV.
class Record {
 public:
  // `text_format` is "%.Nf" or "%+.Nf": N decimals, and a sign always with +.
  void number(const char *name, double value, const char *text_format);
  void integer(const char *name, long long value, const char *text_format = "%lld");
  void text(const char *name, const std::string &value);
  // A value that does not exist for this input (JSON null, CSV empty, text "-").
  void none(const char *name);

  // The line of this record in `format`, without its newline; plain text
  // joins the values with blanks.
  std::string line(Format format) const;
  // Appends the same to `out`.
  void append_line(Format format, std::string &out) const;
  // The names, comma-separated: the CSV header.
  std::string header() const;

  // Set when the input has no answer (exit status 3 unless a line failed).
  bool no_answer = false;

 private:
  struct Value {
    const char *name;  // a literal, or a string that outlives the record
    enum Kind { kNumber, kInteger, kString, kNone } kind;
    double number;    // kNumber
    int decimals;     // kNumber: decimals of the plain text
    bool plus;        // kNumber: a sign always
    std::string str;  // kInteger: its plain text; kString: the string
    long long integer;
  };
  std::vector<Value> values_;
};

// Prints one record as the whole output of a command given its input on the
// command line: in JSON one object, in CSV a header and one row. Plain text
// is the subcommand's own display and is not printed here.
void print_record(const Record &record, Format format);

// Reads lines from standard input and runs `compute` on each (without its
// line end). Each line gives one output line in `format`, CSV after a header
// of `fields`. A line on which `compute` throws Failure gets a message on
// standard error naming its number, and in the output a line of
// placeholders (text "nan", CSV empty, JSON {"line": N, "error": "..."}), so
// that output lines stay in step with input lines. Returns the exit status:
// 1 when a line failed, else 3 when a line had no answer, else 0.
int run_stream(const std::string &command, const std::vector<std::string> &fields, Format format,
               const std::function<Record(const std::string &line)> &compute);

// The numbers of an input line, separated by blanks or commas; between
// `min` and `max` of them, each finite. `names` name them in messages.
std::vector<double> line_numbers(const std::string &line, std::size_t min, std::size_t max,
                                 const std::vector<std::string> &names);

// `text` without leading and trailing blanks.
std::string trim(const std::string &text);

}  // namespace osmi_cli
