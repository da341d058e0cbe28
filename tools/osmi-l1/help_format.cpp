// SPDX-License-Identifier: MIT
#include "help_format.hpp"

#include <sstream>
#include <vector>

namespace osmi_cli {

namespace {

// The left column of an option's line: its names and value.
constexpr std::size_t kNameColumn = 30;

// One line broken into lines of at most `columns`, those after the first
// indented by `hang` spaces.
std::vector<std::string> wrap_line(const std::string &line, std::size_t columns, std::size_t hang) {
  std::vector<std::string> out;
  if (line.size() <= columns) return {line};
  const std::size_t indent = line.find_first_not_of(' ') == std::string::npos ? 0 : line.find_first_not_of(' ');
  std::string current = line.substr(0, indent);
  bool empty = true;
  std::istringstream words(line.substr(indent));
  for (std::string word; words >> word;) {
    if (!empty && current.size() + 1 + word.size() > columns) {
      out.push_back(current);
      current = std::string(hang, ' ');
      empty = true;
    }
    current += (empty ? "" : " ") + word;
    empty = false;
  }
  out.push_back(current);
  return out;
}

// A description of `text`'s lines wrapped to `width` and each line after
// the first indented by `indent`.
std::string column(const std::string &text, std::size_t width, std::size_t indent) {
  std::string out;
  std::istringstream lines(text);
  bool first = true;
  for (std::string line; std::getline(lines, line);) {
    for (const std::string &l : wrap_line(line, width, 0)) {
      if (!first) out += "\n" + std::string(indent, ' ');
      out += l;
      first = false;
    }
  }
  return out;
}

// One entry: the left column, then its description from kNameColumn on
// (or on the next line when the left column is as wide).
std::string entry(const std::string &left, const std::string &description) {
  std::string out = "  " + left;
  if (!description.empty()) {
    if (out.size() >= kNameColumn)
      out += "\n" + std::string(kNameColumn, ' ');
    else
      out += std::string(kNameColumn - out.size(), ' ');
    out += column(description, kHelpColumns - kNameColumn, kNameColumn);
  }
  return out + "\n";
}

// Where the word that holds `at` starts.
std::size_t word_start(const std::string &s, std::size_t at) {
  const std::size_t space = s.rfind(' ', at);
  return space == std::string::npos ? 0 : space + 1;
}

// CLI11's labels in words: "NAME:TYPE in [lo - hi]" as "NAME in lo..hi",
// "NAME:{a,b}" as "{a,b}".
std::string plain_label(std::string s) {
  for (std::size_t at = 0; (at = s.find(" in [", at)) != std::string::npos;) {
    const std::size_t word = at == 0 ? 0 : word_start(s, at - 1);
    const std::size_t colon = s.find(':', word);
    const std::size_t dash = s.find(" - ", at);
    const std::size_t close = s.find(']', at);
    if (colon == std::string::npos || colon > at || dash == std::string::npos ||
        close == std::string::npos || dash > close) {
      at += 5;
      continue;
    }
    const std::string lo = s.substr(at + 5, dash - (at + 5));
    const std::string hi = s.substr(dash + 3, close - (dash + 3));
    const std::string text = s.substr(word, colon - word) + " in " + lo + ".." + hi;
    s.replace(word, close + 1 - word, text);
    at = word + text.size();
  }
  for (std::size_t at = 0; (at = s.find(":{", at)) != std::string::npos;) {
    const std::size_t word = word_start(s, at);
    s.erase(word, at + 1 - word);
    at = word + 1;
  }
  return s;
}

}  // namespace

std::string wrap_lines(const std::string &text, std::size_t columns) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // An indented line is an item of a list: it goes on under its text,
    // after its first word ("  1 a file cannot ...").
    std::size_t hang = 0;
    if (!line.empty() && line[0] == ' ') {
      const std::size_t word = line.find_first_not_of(' ');
      const std::size_t gap = word == std::string::npos ? std::string::npos : line.find(' ', word);
      const std::size_t text = gap == std::string::npos ? std::string::npos : line.find_first_not_of(' ', gap);
      hang = text == std::string::npos || text > columns / 2 ? (word == std::string::npos ? 0 : word) : text;
    }
    for (const std::string &l : wrap_line(line, columns, hang)) out += l + "\n";
  }
  if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

HelpFormatter::HelpFormatter() { column_width(kNameColumn); }

std::string HelpFormatter::make_option(const CLI::Option *opt, bool is_positional) const {
  return entry(make_option_name(opt, is_positional) + make_option_opts(opt), make_option_desc(opt));
}

std::string HelpFormatter::make_option_opts(const CLI::Option *opt) const {
  return plain_label(CLI::Formatter::make_option_opts(opt));
}

std::string HelpFormatter::make_description(const CLI::App *app) const {
  return wrap_lines(CLI::Formatter::make_description(app), kHelpColumns);
}

std::string HelpFormatter::make_subcommand(const CLI::App *sub) const {
  return entry(sub->get_display_name(), sub->get_description());
}

std::string HelpFormatter::make_footer(const CLI::App *app) const {
  // The footers' paragraphs are broken by hand at about 86 columns: a line
  // that long goes on with the next (unless that one is indented, or empty),
  // and the paragraph is broken again within the help's columns. A shorter
  // line ends its paragraph where it stands.
  std::istringstream lines(CLI::Formatter::make_footer(app));
  std::vector<std::string> joined;
  bool open = false;
  for (std::string line; std::getline(lines, line);) {
    const bool plain = !line.empty() && line[0] != ' ';
    if (open && plain)
      joined.back() += " " + line;
    else
      joined.push_back(line);
    open = plain && line.size() > kHelpColumns - 8 && (joined.back()[0] != ' ');
  }
  std::string text;
  for (const std::string &l : joined) text += l + "\n";
  return wrap_lines(text, kHelpColumns);
}

}  // namespace osmi_cli
