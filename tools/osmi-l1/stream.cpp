// SPDX-License-Identifier: MIT
#include "stream.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.hpp"
#include "json_text.hpp"

namespace osmi_cli {

// Both callbacks hold `format` by reference, so it must outlive the parsing of the command line.
// With neither flag given they never run, and the caller's initial value stands.
void add_format_options(CLI::App *cmd, Format &format) {
  auto *json = cmd->add_flag_callback(
      "--json", [&format] { format = Format::kJson; },
      "print JSON (a stream of inputs: one object a line)");
  auto *csv = cmd->add_flag_callback(
      "--csv", [&format] { format = Format::kCsv; },
      "print CSV: a header line, then one row per result");
  // Giving both flags is a parse error, so the result never depends on which callback ran last.
  json->excludes(csv);
}

// The default shown in --help is read from `precision` during this call, so the caller sets it
// beforehand. Values outside 0..10 are rejected while parsing.
void add_precision_option(CLI::App *cmd, int &precision, const std::string &what) {
  cmd->add_option("-p,--precision", precision,
                  "decimals of metres in plain text; " + what + " (JSON and CSV give every "
                  "value in full)")
      ->check(CLI::Range(0, 10))
      ->capture_default_str();
}

namespace {

// Appends the shortest decimal that reads back as `v`.
void append_exact(std::string &out, double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Appends `v` with `decimals` decimals, correctly rounded as printf's %f.
void append_fixed(std::string &out, double v, int decimals, bool plus) {
  // Fixed notation of the largest double takes 309 digits before the point; with a sign and the
  // point, 89 decimals still fit.
  char buf[400];
  char *p = buf;
  // to_chars writes a minus but never a plus, so the plus is put in first. The test is on the sign
  // bit, so -0.0 keeps its minus and does not become "+-0".
  if (plus && !std::signbit(v)) *p++ = '+';
  const auto r = std::to_chars(p, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, r.ptr);
}

}  // namespace

void Record::number(const char *name, double value, const char *text_format) {
  // "%.Nf" or "%+.Nf"
  const bool plus = text_format[1] == '+';
  // The digits start after "%." or "%+.", and atoi stops at the 'f': "%.3f" is read from index 2
  // and "%+.3f" from index 3, both giving 3.
  const int decimals = std::atoi(text_format + (plus ? 3 : 2));
  values_.push_back({name, Value::kNumber, value, decimals, plus, {}, 0});
}

void Record::fixed(const char *name, double value, int decimals, bool plus) {
  values_.push_back({name, Value::kNumber, value, decimals, plus, {}, 0});
}

// Keeps both forms: the text made with `text_format`, shown in plain text only, and the number
// itself, which CSV and JSON print without padding or sign flags. The format must take a long
// long.
void Record::integer(const char *name, long long value, const char *text_format) {
  values_.push_back({name, Value::kInteger, 0.0, 0, false, strf(text_format, value), value});
}

void Record::text(const char *name, const std::string &value) {
  values_.push_back({name, Value::kString, 0.0, 0, false, value, 0});
}

void Record::none(const char *name) {
  values_.push_back({name, Value::kNone, 0.0, 0, false, {}, 0});
}

namespace {

// Quotes a field only when it holds a comma, a quote or a newline, doubling inner quotes: a"b
// becomes "a""b".
std::string csv_field(const std::string &s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (const char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::string Record::line(Format format) const {
  std::string out;
  append_line(format, out);
  return out;
}

// Appends to `out` without clearing it and without a line end, so a stream can write straight into
// its buffer. A value without a result is "-" in text, an empty field in CSV and null in JSON,
// which keeps the later columns in place.
void Record::append_line(Format format, std::string &out) const {
  for (std::size_t i = 0; i < values_.size(); ++i) {
    const Value &v = values_[i];
    switch (format) {
      case Format::kText:
        if (i) out += ' ';
        if (v.kind == Value::kNumber) append_fixed(out, v.number, v.decimals, v.plus);
        else if (v.kind == Value::kNone) out += '-';
        else out += v.str;
        break;
      case Format::kCsv:
        if (i) out += ',';
        if (v.kind == Value::kNumber) append_exact(out, v.number);
        else if (v.kind == Value::kInteger) out += std::to_string(v.integer);
        else if (v.kind == Value::kString) out += csv_field(v.str);
        break;
      case Format::kJson:
        out += i ? ", " : "{";
        out += json_string(v.name) + ": ";
        if (v.kind == Value::kNumber) append_exact(out, v.number);
        else if (v.kind == Value::kInteger) out += std::to_string(v.integer);
        else if (v.kind == Value::kString) out += json_string(v.str);
        else out += "null";
        break;
    }
  }
  // The opening brace comes with the first value, so an empty record needs both braces here.
  if (format == Format::kJson) out += values_.empty() ? "{}" : "}";
}

std::string Record::header() const {
  std::string out;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (i) out += ',';
    out += values_[i].name;
  }
  return out;
}

// This goes through stdio, while Output below writes to descriptor 1 directly; output mixing the
// two keeps its order only if stdio is flushed in between.
void print_record(const Record &record, Format format) {
  if (format == Format::kCsv) std::printf("%s\n", record.header().c_str());
  std::printf("%s\n", record.line(format).c_str());
}

namespace {

// Standard output, buffered; flushed before the input would block, so that a
// program talking to the command line by line gets each answer.
class Output {
 public:
  ~Output() { flush(); }
  void line(const std::string &s) {
    buf_ += s;
    end_line();
  }
  void line(const Record &r, Format format) {
    r.append_line(format, buf_);
    end_line();
  }
  void end_line() {
    buf_ += '\n';
    if (buf_.size() >= 1 << 16) flush();
  }
  void flush() {
    std::size_t at = 0;
    while (at < buf_.size()) {
      // A write may take only part of the buffer, so the loop goes on from `at` until all of it is
      // out.
      const ssize_t n = ::write(1, buf_.data() + at, buf_.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Emptied before failing, so that the destructor's flush, run as the error unwinds, finds
        // nothing to write and cannot fail a second time.
        buf_.clear();
        fail(strf("cannot write standard output: %s", std::strerror(errno)));
      }
      at += static_cast<std::size_t>(n);
    }
    buf_.clear();
  }

 private:
  std::string buf_;
};

// Lines of standard input, read in large blocks.
class Input {
 public:
  explicit Input(Output &out) : out_(out) {}
  // Gives the next line without its line end, or false at the end of input. A line that spans
  // blocks is gathered in `line` piece by piece, and a last line without a newline still counts.
  bool next(std::string &line) {
    line.clear();
    while (true) {
      const std::size_t nl = buf_.find('\n', at_);
      if (nl != std::string::npos) {
        line.append(buf_, at_, nl - at_);
        at_ = nl + 1;
        break;
      }
      line.append(buf_, at_, std::string::npos);
      buf_.clear();
      at_ = 0;
      if (eof_) {
        if (line.empty()) return false;
        break;
      }
      // The block is used up and the read may wait, so the answers so far go out first.
      out_.flush();
      buf_.resize(1 << 16);
      ssize_t n;
      do n = ::read(0, buf_.data(), buf_.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) fail(strf("cannot read standard input: %s", std::strerror(errno)));
      buf_.resize(static_cast<std::size_t>(n));
      // The loop runs once more after the end is seen, so that what `line` already holds is
      // returned before false.
      if (n == 0) eof_ = true;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

 private:
  Output &out_;
  std::string buf_;
  std::size_t at_ = 0;
  bool eof_ = false;
};

}  // namespace

// Gives one output line per input line with values. A bad line is reported and the stream goes on;
// only the exit status remembers it.
int run_stream(const std::string &command, const std::vector<std::string> &fields, Format format,
               const std::function<Record(const std::string &line)> &compute) {
  Output out;
  Input in(out);
  if (format == Format::kCsv) {
    std::string header;
    for (const std::string &f : fields) header += (header.empty() ? "" : ",") + f;
    out.line(header);
  }
  std::string placeholder;
  if (format == Format::kText)
    for (std::size_t i = 0; i < fields.size(); ++i) placeholder += i ? " nan" : "nan";
  // One comma fewer than fields: three fields give ",,", a row of three empty values.
  if (format == Format::kCsv) placeholder.assign(fields.empty() ? 0 : fields.size() - 1, ',');

  bool failed = false, no_answer = false;
  std::string line;
  // Blank and comment lines are counted too, so the number in a message matches the input's own
  // line.
  for (long number = 1; in.next(line); ++number) {
    const std::size_t hash = line.find('#');
    const std::string body = line.substr(0, hash);
    if (trim(body).empty()) {
      // Text output keeps blank and comment lines, so it stays aligned with the input; CSV and
      // JSON drop them.
      if (format == Format::kText) out.line(line);
      continue;
    }
    // The values, or the message and placeholders of a bad line; output
    // that cannot be written is no bad line and ends the stream.
    std::string shown;
    try {
      const Record r = compute(body);
      no_answer = no_answer || r.no_answer;
      r.append_line(format, shown);
    } catch (const Failure &e) {
      failed = true;
      // Earlier answers go out before the message, so the two streams appear in order on a
      // terminal.
      out.flush();
      std::fprintf(stderr, "osmi-l1 %s: line %ld: %s\n", command.c_str(), number, e.what());
      if (format == Format::kJson) {
        Record r;
        r.integer("line", number);
        r.text("error", e.what());
        shown = r.line(format);
      } else {
        shown = placeholder;
      }
    }
    if (format == Format::kText && hash != std::string::npos) shown += " " + line.substr(hash);
    out.line(shown);
  }
  // Flushed here because a write error can still be thrown; from Output's destructor, which is
  // noexcept, it would end the program.
  out.flush();
  // A bad line outranks a line without an answer when both occurred.
  return failed ? kExitFailure : no_answer ? kExitNoResult : kExitOk;
}

std::string exact(double v) {
  std::string out;
  append_exact(out, v);
  return out;
}

std::string trim(const std::string &text) {
  const char *blanks = " \t\r\n\f\v";
  const std::size_t b = text.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  // For "  a b " the first and last kept positions are 2 and 4, so 3 characters are taken.
  return text.substr(b, text.find_last_not_of(blanks) - b + 1);
}

// Separators in a row count as one, so "1,,2" is two words and not an empty value between them.
// `names` serves only the message about too few words.
std::vector<std::string> line_words(const std::string &line, std::size_t min, std::size_t max,
                                    const std::vector<std::string> &names) {
  std::vector<std::string> words;
  const char *p = line.data();
  const char *end = p + line.size();
  const auto separator = [](char c) {
    return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\f' || c == '\v';
  };
  while (true) {
    while (p < end && separator(*p)) ++p;
    if (p == end) break;
    const char *q = p;
    while (q < end && !separator(*q)) ++q;
    if (words.size() == max)
      bad_argument(strf("more than %zu values: '%s' is one too many", max,
                        std::string(p, q).c_str()));
    words.emplace_back(p, q);
    p = q;
  }
  if (words.size() < min) {
    std::string expected;
    for (std::size_t i = 0; i < names.size(); ++i) expected += (i ? " " : "") + names[i];
    bad_argument(words.empty() ? strf("no values (expected %s)", expected.c_str())
                               : strf("%zu values, expected %s", words.size(), expected.c_str()));
  }
  return words;
}

double number_word(const std::string &word, const std::string &name) {
  const char *p = word.data(), *q = p + word.size();
  double v = 0.0;
  // from_chars takes no leading plus, so it is skipped when something follows; a lone "+" stays
  // and is refused below.
  const char *s = p + (*p == '+' && q - p > 1 ? 1 : 0);
  const auto r = std::from_chars(s, q, v);
  if (r.ec == std::errc::result_out_of_range)
    bad_argument(strf("%s '%s' is out of range", name.c_str(), word.c_str()));
  // The whole word must be used up, which refuses "12abc"; "inf" and "nan" do parse, and the
  // finite test refuses them.
  if (word.empty() || r.ec != std::errc() || r.ptr != q || !std::isfinite(v))
    bad_argument(strf("%s '%s' is not a finite number", name.c_str(), word.c_str()));
  return v;
}

// Words beyond the end of `names` are called "value" in messages.
std::vector<double> line_numbers(const std::string &line, std::size_t min, std::size_t max,
                                 const std::vector<std::string> &names) {
  const std::vector<std::string> words = line_words(line, min, max, names);
  std::vector<double> values;
  for (std::size_t i = 0; i < words.size(); ++i)
    values.push_back(number_word(words[i], i < names.size() ? names[i] : "value"));
  return values;
}

}  // namespace osmi_cli
