// SPDX-License-Identifier: MIT
// The frame of the positions that locate and convert take: Earth-fixed, or
// turned by a Greenwich hour angle given as --gha or as the gmha of a --time.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace osmi_cli {

struct FrameOptions {
  double gha = 0.0;  // degrees, or radians with --radians
  std::string time;  // UTC TIME, or empty
};

// Adds --gha and --time (one or neither) to `cmd`.
void add_frame_options(CLI::App *cmd, FrameOptions &o);

// The hour angle of the frame (radians): --gha in the user's angle unit, or
// gmha of --time taken to UT1.
double frame_gha(const FrameOptions &o, bool radians);

}  // namespace osmi_cli
