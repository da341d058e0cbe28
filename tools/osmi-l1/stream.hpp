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
  // The same with `decimals` decimals in plain text, and a sign always with `plus`.
  void fixed(const char *name, double value, int decimals, bool plus = false);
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

// Adds -p,--precision: the decimals of plain text, `precision` being those of
// metres (angles get more, as `what` says), from 0 to 10.
void add_precision_option(CLI::App *cmd, int &precision, const std::string &what);

// Reads lines from standard input and runs `compute` on each (without its
// line end and without a comment: the text from a '#' on). Each line gives
// one output line in `format`, CSV after a header of `fields`; in plain text
// the comment follows the values, and a line that is blank or only a comment
// is copied as it stands. CSV and JSON, which hold no comments, skip such a
// line. A line on which `compute` throws Failure gets a message on standard
// error naming its number, and in the output a line of placeholders (text
// "nan", CSV empty, JSON {"line": N, "error": "..."}), so that output lines
// stay in step with input lines. Returns the exit status: 1 when a line
// failed, else 3 when a line had no answer, else 0. Standard output that
// cannot be written ends the stream with a Failure.
int run_stream(const std::string &command, const std::vector<std::string> &fields, Format format,
               const std::function<Record(const std::string &line)> &compute);

// The words of an input line, separated by blanks or commas; between `min`
// and `max` of them. `names` name them in messages.
std::vector<std::string> line_words(const std::string &line, std::size_t min, std::size_t max,
                                    const std::vector<std::string> &names);

// The finite number `word`, or a bad argument naming it as `name`.
double number_word(const std::string &word, const std::string &name);

// The numbers of an input line, as line_words gives its words.
std::vector<double> line_numbers(const std::string &line, std::size_t min, std::size_t max,
                                 const std::vector<std::string> &names);

// The shortest decimal that reads back as `v`, for messages.
std::string exact(double v);

// `text` without leading and trailing blanks.
std::string trim(const std::string &text);

}  // namespace osmi_cli
