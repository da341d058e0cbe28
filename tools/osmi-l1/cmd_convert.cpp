// SPDX-License-Identifier: MIT
// osmi-l1 convert: Earth-centred Cartesian positions to geodetic latitude,
// longitude and height (ctogd) and back (osmi_gdtoc), one from the command
// line or a stream of them, one a line.
#include <osmil1.h>

#include <cmath>
#include <cstdio>

#include "cli.hpp"
#include "frame_options.hpp"
#include "geo_util.hpp"
#include "latlon.hpp"
#include "stream.hpp"

namespace osmi_cli {

namespace {

// The direction is held as two flags, not one, so that run_convert can tell when neither was
// given.
struct ConvertOptions {
  bool to_geodetic = false, to_cartesian = false;
  bool radians = false;
  int precision = 6;
  FrameOptions frame;
  std::vector<std::string> values;
  Format format = Format::kText;
};

// Turns one line of text into one output record, for a single point and for a stream alike. The
// direction is fixed at construction: names_ labels the input words in error messages, and fields_
// names the output columns in the order the conversions fill them.
class Converter {
 public:
  explicit Converter(const ConvertOptions &o) : o_(o) {
    // Worked out once, so every line of a stream is converted with the same angle.
    gha_ = frame_gha(o.frame, o.radians);
    if (o.to_geodetic) {
      names_ = {"X", "Y", "Z"};
      fields_ = o.radians ? std::vector<std::string>{"lat_rad", "lon_rad", "h_m"}
                          : std::vector<std::string>{"lat_deg", "lon_deg", "h_m"};
    } else {
      names_ = {"LAT", "LON", "HEIGHT"};
      fields_ = {"x_m", "y_m", "z_m"};
    }
  }
  const std::vector<std::string> &fields() const { return fields_; }

  // The Cartesian side is plain numbers, while the geodetic side is first split into words,
  // because an angle may be written as 48d12'30" or carry a hemisphere letter.
  Record line(const std::string &line) const {
    if (o_.to_geodetic) {
      const std::vector<double> v = line_numbers(line, 3, 3, names_);
      return to_geodetic(v.data());
    }
    const std::vector<std::string> w = line_words(line, 3, 3, names_);
    // Both words are decoded together, as hemisphere letters allow longitude to come before
    // latitude. The height has no such freedom and must be the third word.
    const LatLon ll = decode_latlon(w[0], w[1], o_.radians, "");
    return to_cartesian(ll, check_height(number_word(w[2], "HEIGHT"), ""));
  }

 private:
  // Input that is too far out is refused before ctogd is called; input too near the centre is
  // recognised afterwards, by a result that is not finite.
  Record to_geodetic(const double *pos) const {
    const std::string shown = strf("the position (%s, %s, %s) m", exact(pos[0]).c_str(),
                                   exact(pos[1]).c_str(), exact(pos[2]).c_str());
    // The three-argument hypot does not overflow in the squares: a coordinate of 1e200 gives a
    // distance of 1e200, which the message can show, and not infinity.
    const double distance = std::hypot(pos[0], pos[1], pos[2]);
    if (distance > kMaxDistance)
      bad_argument(strf("%s lies %s m from the centre, beyond %s m (a height of %s m)",
                        shown.c_str(), exact(distance).c_str(), exact(kMaxDistance).c_str(),
                        exact(kMaxHeight).c_str()));
    double geo[3];
    ctogd(pos, geo, nullptr, gha_);
    if (!std::isfinite(geo[0]) || !std::isfinite(geo[1]) || !std::isfinite(geo[2])) {
      // The exact centre gets its own message. Negative zeros compare equal to 0.0 and are covered
      // too.
      if (pos[0] == 0.0 && pos[1] == 0.0 && pos[2] == 0.0)
        bad_argument("the position (0, 0, 0) m is the Earth's centre, where latitude and height "
                     "are not defined");
      bad_argument(strf("%s lies %s m from the centre, too near it for a latitude and height",
                        shown.c_str(), exact(distance).c_str()));
    }
    Record r;
    // Angles need more decimals than metres to be as fine on the ground. With the default
    // precision of 6, degrees get 12 decimals and radians 14; 1e-12 degree is about 1e-7 m at the
    // surface, finer than the 1e-6 m of the height.
    const int angle_decimals = o_.precision + (o_.radians ? 8 : 6);
    // ctogd gives radians, so only output in degrees is converted; geo[2] is the height in metres
    // either way.
    r.fixed(fields_[0].c_str(), o_.radians ? geo[0] : rad2deg(geo[0]), angle_decimals);
    r.fixed(fields_[1].c_str(), o_.radians ? geo[1] : rad2deg(geo[1]), angle_decimals);
    r.fixed(fields_[2].c_str(), geo[2], o_.precision);
    return r;
  }

  Record to_cartesian(const LatLon &ll, double height) const {
    // The angles go in as decode_latlon returned them; the --radians choice was already applied
    // there, and converting again here would spoil them.
    const double geo[3] = {ll.lat, ll.lon, height};
    double pos[3];
    osmi_gdtoc(geo, pos, nullptr, gha_);
    Record r;
    for (int i = 0; i < 3; ++i) r.fixed(fields_[i].c_str(), pos[i], o_.precision);
    return r;
  }

  // A reference, not a copy: the options must outlive the converter. run_convert keeps both for
  // the length of its call.
  const ConvertOptions &o_;
  double gha_ = 0.0;
  std::vector<std::string> names_, fields_;
};

int run_convert(const ConvertOptions &o) {
  // Equal flags mean neither or both. The parser already excludes both, so in practice this
  // catches a command line without a direction.
  if (o.to_geodetic == o.to_cartesian)
    bad_argument("give the direction: --to-geodetic (X Y Z in) or --to-cartesian (LAT LON "
                 "HEIGHT in)");
  const Converter conv(o);
  // A lone "-" means standard input, the same as no values; a "-" among other values is passed on
  // as a word of the point.
  if (o.values.empty() || (o.values.size() == 1 && o.values[0] == "-")) {
    return run_stream("convert", conv.fields(), o.format,
                      [&](const std::string &line) { return conv.line(line); });
  }
  // The arguments are joined into one line so that they go through the same parsing and checks as
  // a line of a stream: 48.2 11.6 520 becomes "48.2 11.6 520 ". One quoted argument holding all
  // three values therefore works too.
  std::string joined;
  for (const std::string &v : o.values) joined += v + " ";
  const Record r = conv.line(joined);
  // Only CSV has a header line; it comes from the record itself, so it matches the fields printed
  // below it.
  if (o.format == Format::kCsv) std::printf("%s\n", r.header().c_str());
  std::printf("%s\n", r.line(o.format).c_str());
  return kExitOk;
}

}  // namespace

void add_convert_command(CLI::App &app, Action &action) {
  // The parser writes into these options after this function has returned, so they live in a
  // shared pointer that the callback, and then the action, hold on to.
  auto o = std::make_shared<ConvertOptions>();
  CLI::App *cmd = app.add_subcommand(
      "convert",
      "Convert Earth-centred Cartesian positions to geodetic latitude, longitude and height "
      "(ctogd) or back (osmi_gdtoc), one from the command line or one a line from standard "
      "input");
  cmd->add_option("VALUES", o->values,
                  "X Y Z (metres) with --to-geodetic, LAT LON HEIGHT (degrees or radians, "
                  "metres) with --to-cartesian; without them, or with -, one point a line "
                  "from standard input")
      ->type_name("NUMBER");
  auto *geo = cmd->add_flag("--to-geodetic", o->to_geodetic,
                            "X Y Z in, latitude, longitude and height out");
  auto *cart = cmd->add_flag("--to-cartesian", o->to_cartesian,
                             "latitude, longitude and height in, X Y Z out");
  geo->excludes(cart);
  cmd->add_flag("--radians", o->radians, "angles are radians, not degrees");
  add_precision_option(cmd, o->precision, "degrees get 6 more, radians 8 more");
  add_frame_options(cmd, o->frame);
  add_format_options(cmd, o->format);
  cmd->footer(
      "The ellipsoid: a = 6378136.3 m, e^2 = 0.00669438499958795. Longitudes come out in\n"
      "[-180, 180) degrees. Each input line holds three values (blanks or commas between)\n"
      "and gives one output line: lat_deg lon_deg h_m (lat_rad lon_rad h_m with --radians)\n"
      "or x_m y_m z_m. In degrees, LAT and LON may be decimal, degrees-minutes-seconds\n"
      "(48d12'30\", 48:12:30) or carry a hemisphere letter (48.2N 11.6E, either order).\n"
      "Latitudes lie in -90..90 degrees, longitudes in [-540, 540), heights in\n"
      "-6378136.3..1e10 m, positions within 10006378136.3 m of the centre.\n"
      "Plain text has -p decimals of metres (default 6), 6 more of degrees and 8 more of\n"
      "radians; --json and --csv give each value as the shortest decimal that reads back\n"
      "as the same double. In a stream, the text from a '#' on is a comment: plain text\n"
      "puts it after the values, and copies a blank line or a line of comment as it\n"
      "stands; --json and --csv skip such lines. A bad line (not three values, a value\n"
      "out of range, the Earth's centre) gives an error on standard error with its\n"
      "number, and the exit status is 1 at the end.\n\n"
      "Examples:\n"
      "  osmi-l1 convert --to-geodetic 4172512.148293 856493.739586 4732114.996581\n"
      "  osmi-l1 convert --to-cartesian 48.2 11.6 520 --json\n"
      "  osmi-l1 convert --to-cartesian \"48d12'N\" \"11d36'E\" 520 -p 3\n"
      "  osmi-l1 convert --to-geodetic --csv < positions.txt > geodetic.csv");
  // Parsing only records the work, so nothing is converted until the whole command line has been
  // accepted. The caller's action is captured by reference and must still exist when the parser
  // runs.
  cmd->callback([o, &action] { action = [o] { return run_convert(*o); }; });
}

}  // namespace osmi_cli
