// SPDX-License-Identifier: MIT
#include "png_image.hpp"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>

#include "cli.hpp"

namespace osmi_cli {

namespace {

// A 5x7 bitmap font: seven rows of five bits each, the leftmost pixel in the
// highest bit.
struct Glyph {
  char c;
  std::uint8_t rows[7];
};

constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {'*', {0x0C, 0x12, 0x12, 0x0C, 0x00, 0x00, 0x00}},  // the degree sign
};

// Folds to upper case first, so a lower-case letter is drawn as its capital. A character without
// an entry, the space included, gives nullptr, which text() turns into a blank cell. The cast to
// unsigned char is needed because toupper is undefined for negative values other than EOF.
const Glyph *glyph(char c) {
  const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph &g : kFont)
    if (g.c == u) return &g;
  return nullptr;
}

}  // namespace

// Pixels are stored row by row from the top with no padding: one byte each for grey, three (r, g,
// b) otherwise. set() and write_png_file compute their offsets from this same layout. The width is
// widened to size_t before multiplying, so the product is not formed in int.
Image::Image(int width, int height, bool grey, Rgb fill)
    : width_(width),
      height_(height),
      grey_(grey),
      px_(static_cast<std::size_t>(width) * height * (grey ? 1 : 3)) {
  for (std::size_t i = 0; i < px_.size(); i += grey ? 1 : 3) {
    if (grey) {
      // A grey image takes only the red component of the fill, without the weighting that set()
      // applies.
      px_[i] = fill.r;
    } else {
      px_[i] = fill.r;
      px_[i + 1] = fill.g;
      px_[i + 2] = fill.b;
    }
  }
}

// Points outside the image are dropped here, so the line, rectangle and text methods can pass
// coordinates beyond the edges without clipping them first.
void Image::set(int x, int y, Rgb c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const std::size_t i = static_cast<std::size_t>(y) * width_ + x;
  if (grey_) {
    // Luma in integers. The weights add up to 1000, so equal components come back unchanged, while
    // pure red (255, 0, 0) gives 76245 / 1000 = 76.
    px_[i] = static_cast<std::uint8_t>((c.r * 299 + c.g * 587 + c.b * 114) / 1000);
  } else {
    px_[3 * i] = c.r;
    px_[3 * i + 1] = c.g;
    px_[3 * i + 2] = c.b;
  }
}

void Image::set_grey(int x, int y, std::uint8_t v) { set(x, y, {v, v, v}); }

// Tests the centre of each pixel in the triangle's bounding box against the three edges, and
// leaves the colour conversion to set().
void Image::fill_triangle(double x0, double y0, double x1, double y1, double x2, double y2, Rgb c) {
  // Twice the signed area, whose sign depends on the order of the corners. Dividing the weights
  // below by it makes them positive inside for either order. It is zero when the corners lie on
  // one line, and not finite when a corner is NaN or infinite; both are rejected before the casts
  // to int.
  const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  if (area == 0.0 || !std::isfinite(area)) return;
  // The box is clamped to the image so that no time goes into pixels set() would drop: x from -3.2
  // to 4.5 gives columns 0 to 5.
  const int xmin = std::max(0, static_cast<int>(std::floor(std::min({x0, x1, x2}))));
  const int xmax = std::min(width_ - 1, static_cast<int>(std::ceil(std::max({x0, x1, x2}))));
  const int ymin = std::max(0, static_cast<int>(std::floor(std::min({y0, y1, y2}))));
  const int ymax = std::min(height_ - 1, static_cast<int>(std::ceil(std::max({y0, y1, y2}))));
  for (int y = ymin; y <= ymax; ++y) {
    const double py = y + 0.5;
    for (int x = xmin; x <= xmax; ++x) {
      const double px = x + 0.5;
      // Barycentric signs: inside when all three agree with the area's sign.
      const double w0 = ((x1 - px) * (y2 - py) - (x2 - px) * (y1 - py)) / area;
      const double w1 = ((x2 - px) * (y0 - py) - (x0 - px) * (y2 - py)) / area;
      // The three weights add up to 1, so the last needs no cross product. The small negative
      // tolerance keeps centres that rounding puts just outside an edge, so triangles sharing an
      // edge leave no gap; where both cover a pixel, the later one drawn wins.
      const double w2 = 1.0 - w0 - w1;
      if (w0 >= -1e-9 && w1 >= -1e-9 && w2 >= -1e-9) set(x, y, c);
    }
  }
}

// The ends may come in either order and both are drawn.
void Image::hline(int x0, int x1, int y, Rgb c) {
  for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) set(x, y, c);
}

void Image::vline(int x, int y0, int y1, Rgb c) {
  for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y) set(x, y, c);
}

// Draws the outline only, with both corner points included.
void Image::rect(int x0, int y0, int x1, int y1, Rgb c) {
  hline(x0, x1, y0, c);
  hline(x0, x1, y1, c);
  vline(x0, y0, y1, c);
  vline(x1, y0, y1, c);
}

// Each character takes a cell of 6 * scale pixels, five columns of glyph and one of gap, which
// text_width relies on too. (x, y) is the top left corner of the first cell, and the background is
// left as it was.
void Image::text(int x, int y, const std::string &s, Rgb c, int scale) {
  for (std::size_t k = 0; k < s.size(); ++k) {
    const Glyph *g = glyph(s[k]);
    if (!g) continue;
    // The position comes from k, not from a count of drawn glyphs, so a skipped character still
    // takes its cell. At scale 2 the third character starts at x + 24.
    const int gx = x + static_cast<int>(k) * 6 * scale;
    // Column 0 tests bit 0x10. The top row of 'A', 0x0E, lights columns 1 to 3, each as a block of
    // scale x scale pixels.
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g->rows[row] & (0x10 >> col))
          for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx) set(gx + col * scale + dx, y + row * scale + dy, c);
  }
}

Rgb ramp_colour(double t) {
  // Anchors of a perceptually even blue-green-yellow ramp.
  static constexpr Rgb anchors[] = {{68, 1, 84},    {71, 44, 122},  {59, 81, 139},
                                    {44, 113, 142}, {33, 144, 141}, {39, 173, 129},
                                    {92, 200, 99},  {170, 220, 50}, {253, 231, 37}};
  constexpr int n = sizeof(anchors) / sizeof(anchors[0]);
  // Written as a negation so that NaN also gets the first colour instead of reaching the cast to
  // int.
  if (!(t > 0.0)) return anchors[0];
  // Returning here keeps i + 1 below n in the interpolation.
  if (t >= 1.0) return anchors[n - 1];
  // Nine anchors make eight equal steps. For t = 0.3, f is 2.4, so the colour lies 0.4 of the way
  // from anchor 2 to anchor 3: (53, 94, 140).
  const double f = t * (n - 1);
  const int i = static_cast<int>(f);
  const double w = f - i;
  const auto mix = [w](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * w));
  };
  return {mix(anchors[i].r, anchors[i + 1].r), mix(anchors[i].g, anchors[i + 1].g),
          mix(anchors[i].b, anchors[i + 1].b)};
}

namespace {

// The libpng part, free of objects with destructors, for setjmp.
bool write_png_file(std::FILE *f, const Image &image, png_text *texts, int ntext) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng reports an error by jumping back here, where setjmp then returns non-zero. png and info
  // are set before this point and not changed until they are destroyed, so their values are still
  // defined after the jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
               static_cast<png_uint_32>(image.height()), 8,
               image.grey() ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  // The texts must be attached before png_write_info for their chunks to be written ahead of the
  // pixels.
  if (ntext > 0) png_set_text(png, info, texts, ntext);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(image.width()) * (image.grey() ? 1 : 3);
  for (int y = 0; y < image.height(); ++y)
    png_write_row(png, const_cast<png_bytep>(image.pixels().data() + y * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void write_png(int fd, const std::filesystem::path &path, const Image &image,
               const std::vector<std::pair<std::string, std::string>> &text) {
  // These entries only point into the strings of `text`, which therefore has to stay unchanged
  // until write_png_file returns. The vector lives here because a longjmp past its destructor
  // would be undefined.
  std::vector<png_text> texts(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    texts[i] = png_text{};
    texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[i].key = const_cast<char *>(text[i].first.c_str());
    texts[i].text = const_cast<char *>(text[i].second.c_str());
    texts[i].text_length = text[i].second.size();
  }
  // A stream of its own on a duplicate of the descriptor, closed here.
  const int own = ::dup(fd);
  std::FILE *f = own >= 0 ? ::fdopen(own, "wb") : nullptr;
  if (!f) {
    // When fdopen fails, the duplicate has no stream to close it.
    if (own >= 0) ::close(own);
    fail(strf("cannot write %s", path.c_str()));
  }
  const bool ok = write_png_file(f, image, texts.data(), static_cast<int>(texts.size()));
  // fclose writes out what is still buffered, so a full disk may show only here. It runs even
  // after a failed write, to release the stream and its descriptor.
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) fail(strf("cannot write PNG %s", path.c_str()));
}

}  // namespace osmi_cli
