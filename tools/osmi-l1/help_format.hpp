// SPDX-License-Identifier: MIT
// The layout of --help: every line within 80 columns.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace osmi_cli {

// The widest line of --help.
inline constexpr std::size_t kHelpColumns = 80;

// `text` with every line longer than `columns` broken at spaces; what goes
// on from an indented line (a list's item) starts under its text, after its
// first word; a word longer than a line stays whole.
std::string wrap_lines(const std::string &text, std::size_t columns);

// CLI11's help laid out within kHelpColumns: descriptions wrapped in their
// column (below the option where its name fills the left column), the
// footer's lines wrapped, a range shown as "N in 1..256" rather than
// "N:INT in [1 - 256]" and choices as their words, "{netcdf,zarr}". Given to the command before its subcommands are
// added, so that each of them takes it.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter();
  std::string make_option(const CLI::Option *opt, bool is_positional) const override;
  std::string make_option_opts(const CLI::Option *opt) const override;
  std::string make_description(const CLI::App *app) const override;
  std::string make_subcommand(const CLI::App *sub) const override;
  std::string make_footer(const CLI::App *app) const override;
};

}  // namespace osmi_cli
