// SPDX-License-Identifier: MIT
// RGB or grey images for the demo's pictures: a little drawing (filled
// triangles, lines, a small bitmap font for labels) and PNG output via libpng.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace osmi_cli {

struct Rgb {
  std::uint8_t r, g, b;
};

class Image {
 public:
  Image(int width, int height, bool grey, Rgb fill = {0, 0, 0});
  int width() const { return width_; }
  int height() const { return height_; }
  bool grey() const { return grey_; }
  const std::vector<std::uint8_t> &pixels() const { return px_; }

  void set(int x, int y, Rgb c);
  void set_grey(int x, int y, std::uint8_t v);
  // Fills the triangle (x0,y0) (x1,y1) (x2,y2), pixel centres inside or on an edge.
  void fill_triangle(double x0, double y0, double x1, double y1, double x2, double y2, Rgb c);
  void hline(int x0, int x1, int y, Rgb c);
  void vline(int x, int y0, int y1, Rgb c);
  void rect(int x0, int y0, int x1, int y1, Rgb c);
  // Text in a 5x7 font scaled by `scale`; knows digits, '+', '-', '.', ',',
  // ':', ' ', the degree sign written as '*', and upper-case letters.
  void text(int x, int y, const std::string &s, Rgb c, int scale = 1);
  static int text_width(const std::string &s, int scale = 1) {
    return static_cast<int>(s.size()) * 6 * scale;
  }

 private:
  int width_, height_;
  bool grey_;
  std::vector<std::uint8_t> px_;
};

// A colour ramp from dark blue through green to yellow; t in 0..1.
Rgb ramp_colour(double t);

// Writes `image` as PNG through the descriptor `fd` (not closed), with tEXt
// chunks (keyword, text); `path` names the file in messages.
void write_png(int fd, const std::filesystem::path &path, const Image &image,
               const std::vector<std::pair<std::string, std::string>> &text);

}  // namespace osmi_cli
