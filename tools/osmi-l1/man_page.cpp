// SPDX-License-Identifier: MIT
// osmi-l1-man-page: writes the manual page osmi-l1(1) from the command's own
// parser, so that the page holds every subcommand and option the command
// has, in the words of its --help: each subcommand a section with its usage,
// each argument and option an entry, the footers as paragraphs, lists and
// examples; then the exit statuses of the command, its files, examples and
// related pages.
//   osmi-l1-man-page OUT
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "command.hpp"

namespace {

using osmi_cli::strf;

// Text for roff: backslashes and hyphens escaped (so that options read and
// copy as typed), and a line never starting with a control character.
std::string esc(const std::string &text) {
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  return out;
}

std::string bold(const std::string &text) { return "\\fB" + esc(text) + "\\fR"; }
std::string italic(const std::string &text) { return "\\fI" + esc(text) + "\\fR"; }

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t indent_of(const std::string &line) {
  const std::size_t k = line.find_first_not_of(' ');
  return k == std::string::npos ? line.size() : k;
}

// The widest example line: the page's sections are indented by 7 columns
// and examples by 2 more, on a page of 80.
constexpr std::size_t kExampleWidth = 68;

// An example line, broken at blanks where it is wider than the page
// allows; a command line with a shell's line continuation.
std::string example_lines(const std::string &line) {
  const bool command = line.rfind("osmi-l1 ", 0) == 0 || line.find(" | ") != std::string::npos;
  std::string out, rest = line;
  while (rest.size() > kExampleWidth) {
    const std::size_t cut = rest.rfind(' ', kExampleWidth - 2);
    if (cut == std::string::npos || cut < 8) break;
    out += esc(rest.substr(0, cut)) + (command ? " \\e\n" : "\n");
    rest = "    " + rest.substr(cut + 1);
  }
  return out + esc(rest) + "\n";
}

// Whether the indented lines `block` form a list: each line "  TERM  text"
// with TERM a single word, or a continuation indented to the text before.
bool is_list(const std::vector<std::string> &block) {
  std::size_t text_column = 0;
  for (const std::string &line : block) {
    const std::size_t indent = indent_of(line);
    if (text_column > 0 && indent >= text_column) continue;
    const std::size_t gap = line.find("  ", indent);
    if (gap == std::string::npos || line.find(' ', indent) != gap) return false;
    text_column = line.find_first_not_of(' ', gap);
  }
  return true;
}

// Indented lines as roff: a list, one entry a term, or examples kept as
// they stand.
std::string block_roff(const std::vector<std::string> &block) {
  std::string out;
  if (is_list(block)) {
    std::size_t text_column = 0;
    for (const std::string &line : block) {
      const std::size_t indent = indent_of(line);
      if (text_column > 0 && indent >= text_column) {
        out += esc(line.substr(indent)) + "\n";
        continue;
      }
      const std::size_t gap = line.find("  ", indent);
      text_column = line.find_first_not_of(' ', gap);
      out += ".TP\n" + esc(line.substr(indent, gap - indent)) + "\n" +
             esc(line.substr(text_column)) + "\n";
    }
    return out + ".PP\n";
  }
  // Examples keep their own indentation beyond the block's.
  std::size_t common = std::string::npos;
  for (const std::string &line : block) common = std::min(common, indent_of(line));
  out += ".RS 2\n.nf\n";
  for (const std::string &line : block) out += example_lines(line.substr(common));
  return out + ".fi\n.RE\n";
}

// A --help footer as roff. Plain lines are prose, filled; a blank line
// starts a paragraph; a run of indented lines is a list or examples
// (block_roff).
std::string footer_roff(const std::string &footer) {
  std::string out = ".PP\n";
  std::vector<std::string> block;
  const auto end_block = [&] {
    if (!block.empty()) out += block_roff(block);
    block.clear();
  };
  for (const std::string &line : split_lines(footer)) {
    const std::size_t indent = indent_of(line);
    if (indent > 0 && indent < line.size()) {
      block.push_back(line);
      continue;
    }
    end_block();
    out += indent == line.size() ? ".PP\n" : esc(line) + "\n";
  }
  end_block();
  return out;
}

// One option or positional argument as a list entry.
std::string option_entry(const CLI::Option *opt) {
  std::string tag;
  if (opt->get_positional() && opt->get_lnames().empty() && opt->get_snames().empty()) {
    tag = italic(opt->get_name(true, false));
  } else {
    for (const std::string &s : opt->get_snames()) tag += (tag.empty() ? "" : ", ") + bold("-" + s);
    for (const std::string &l : opt->get_lnames()) tag += (tag.empty() ? "" : ", ") + bold("--" + l);
    std::string value = opt->get_option_text();
    if (value.empty() && opt->get_type_size() != 0) value = opt->get_type_name();
    // "required" goes with the text, as for every option.
    const std::string required = " REQUIRED";
    if (value.size() > required.size() &&
        value.compare(value.size() - required.size(), required.size(), required) == 0)
      value.erase(value.size() - required.size());
    if (!value.empty()) tag += " " + italic(value);
  }
  std::string text = opt->get_description();
  if (!opt->get_default_str().empty()) text += " (default: " + opt->get_default_str() + ")";
  if (opt->get_required()) text += "; required";
  for (const CLI::Option *other : opt->get_excludes()) text += "; not with " + other->get_name();
  return ".TP\n" + tag + "\n" + esc(text) + "\n";
}

// The usage line of `app` named `name`, without the formatter's "Usage: ".
std::string usage(const CLI::App *app, const std::string &name) {
  std::string u = CLI::Formatter().make_usage(app, name);
  const std::size_t colon = u.find(": ");
  if (colon != std::string::npos) u.erase(0, colon + 2);
  while (!u.empty() && u.back() == '\n') u.pop_back();
  return u;
}

// Each subcommand of `app` (named `path`) and theirs, as sections.
void subcommand_sections(const CLI::App *app, const std::string &path, std::string &out) {
  for (const CLI::App *sub : app->get_subcommands([](const CLI::App *) { return true; })) {
    const std::string name = path + " " + sub->get_name();
    out += ".SS \"" + esc(name) + "\"\n";
    out += bold(name) + esc(usage(sub, name).substr(name.size())) + "\n.PP\n";
    out += esc(sub->get_description()) + "\n";
    std::string entries;
    for (const CLI::Option *opt : sub->get_options())
      if (opt->get_name() != "--help") entries += option_entry(opt);
    if (!entries.empty()) out += ".PP\n" + entries;
    // A footer the subcommand inherited from its parent is the parent's.
    if (!sub->get_footer().empty() && sub->get_footer() != app->get_footer())
      out += footer_roff(sub->get_footer());
    subcommand_sections(sub, name, out);
  }
}

std::string synopsis(const CLI::App &app) {
  std::string out = ".SH SYNOPSIS\n";
  const auto add = [&](const CLI::App *a, const std::string &name, auto &&self) -> void {
    for (const CLI::App *sub : a->get_subcommands([](const CLI::App *) { return true; })) {
      const std::string sub_name = name + " " + sub->get_name();
      if (sub->get_subcommands([](const CLI::App *) { return true; }).empty())
        out += bold(sub_name) + esc(usage(sub, sub_name).substr(sub_name.size())) + "\n.br\n";
      self(sub, sub_name, self);
    }
  };
  add(&app, "osmi-l1", add);
  return out + bold("osmi-l1") + " " + bold("--help") + " | " + bold("--version") + "\n";
}

std::string man_page(const CLI::App &app) {
  std::string page = ".\\\" The manual page of osmi-l1, written from the command's parser.\n";
  page += ".TH OSMI-L1 \"1\" \"\" \"osmi-l1 " OSMIL1_VERSION "\" \"User Commands\"\n";
  // No hyphenation: options and values break only between words.
  page += ".nh\n";
  page += ".SH NAME\nosmi\\-l1 \\- " + esc(osmi_cli::kCommandSummary) + "\n";
  page += synopsis(app);
  std::string description = app.get_description();
  if (description.rfind("osmi-l1 - ", 0) == 0) description.erase(0, 10);
  page += ".SH DESCRIPTION\n" + esc(description) + ".\n";
  // The main footer's paragraphs after the exit statuses, which have a
  // section of their own below.
  const std::string footer = app.get_footer();
  const std::size_t streams = footer.find("\n\n");
  if (streams != std::string::npos) page += footer_roff(footer.substr(streams + 2));
  page += ".PP\nEvery subcommand takes " + bold("-h") + ", " + bold("--help") +
          ", which prints its help and exits.\n";
  page += ".SH OPTIONS\n";
  for (const CLI::Option *opt : app.get_options()) page += option_entry(opt);
  page += ".SH SUBCOMMANDS\n";
  subcommand_sections(&app, "osmi-l1", page);

  page += ".SH \"EXIT STATUS\"\n";
  for (const osmi_cli::ExitStatus &s : osmi_cli::kExitStatuses)
    page += strf(".TP\n%d\n", s.status) + esc(s.meaning) + "\n";

  page += ".SH ENVIRONMENT\n.TP\n" + bold("TZDIR") + "\n" +
          esc("the folder of the time-zone files, where --tdt-utc leap-seconds reads "
              "leap-seconds.list; /usr/share/zoneinfo when unset") +
          "\n";
  page += ".TP\n" + bold("HDF5_EXTFILE_PREFIX") + ", " + bold("HDF5_VDS_PREFIX") + ", " + bold("HDF5_EXT_PREFIX") +
          "\n" +
          esc("not used: l1b's Level-1A reader removes them from its environment, so that no file "
              "name a granule gives resolves (a granule reads nothing but itself)") +
          "\n";
  page += ".SH FILES\n";
  page += ".TP\n" + italic("/usr/share/zoneinfo/leap-seconds.list") + "\n" +
          esc("the leap-second list of the tzdata package, read by --tdt-utc leap-seconds") + "\n";
  page += ".TP\n" + italic("*.hdf") + "\n" +
          esc("HDF4 calibration tables: read by table check, dump and select and by l1b (the "
              "table a granule names, in the granule's folder, unless --table is given), "
              "written by table build, simulate and demo") +
          "\n";
  page += ".TP\n" + italic("OSMI_L1A_*.nc, OSMI_L1B_*.nc") + "\n" +
          esc("Level-1A granules (netCDF-4) written by simulate and read by l1b, each in a "
              "process of its own bounded by --stall and --timeout, and refused when its data "
              "would come from another file; the CF Level-1B granules l1b writes beside each, "
              "or into -o") +
          "\n";
  page += ".TP\n" + italic("out/demo") + "\n" +
          esc("the folder demo writes unless --out is given") + "\n";
  page += ".PP\n" + esc("Every output is written to a temporary in its folder and renamed into "
                        "place when the command succeeds; a failed or interrupted command "
                        "leaves none.") +
          "\n";

  page += ".SH EXAMPLES\n";
  page += footer_roff(
      "A pass from Level-1A granules to Level-1B, with its table checked first:\n"
      "  osmi-l1 simulate --out pass\n"
      "  osmi-l1 table check pass/sample_table.hdf\n"
      "  osmi-l1 l1b pass/*L1A*.nc --jobs 4 --json\n"
      "\n"
      "Times, the Sun and geodetic positions, one at a time or as streams:\n"
      "  osmi-l1 time 2026-06-21T10:00:00Z --tdt-utc leap-seconds\n"
      "  osmi-l1 sun 2026-06-21T10:00:00Z --at 48d12'N 11d36'E 520\n"
      "  printf '48.2 11.6 520\\n# a comment\\n' | osmi-l1 convert --to-cartesian\n"
      "  osmi-l1 locate --pos 7063136.3 0 0 --vel 0 7500 0 --view 0 20 --csv\n");
  page += ".SH \"SEE ALSO\"\n";
  page += bold("osmi-l1-dask") + "(1), the same step over many granules on Dask; " +
          bold("ncdump") + "(1), " + bold("hdp") + "(1), " + bold("CartConvert") + "(1), " +
          bold("GeoConvert") + "(1), " + bold("cct") + "(1)\n.PP\n" +
          esc("The README and docs/ of the osmi-l1 sources: the library, its C header osmil1.h, "
              "the Python package, and the Level-1A and Level-1B formats.") +
          "\n";
  return page;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: osmi-l1-man-page OUT\n");
    return 2;
  }
  CLI::App app{"", "osmi-l1"};
  osmi_cli::Action action;
  osmi_cli::build_command(app, action);
  std::ofstream out(argv[1], std::ios::binary);
  out << man_page(app);
  out.close();
  if (!out) {
    std::fprintf(stderr, "osmi-l1-man-page: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
