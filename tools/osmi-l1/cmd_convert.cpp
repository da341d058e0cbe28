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
#include "stream.hpp"

namespace osmi_cli {

namespace {

struct ConvertOptions {
  bool to_geodetic = false, to_cartesian = false;
  bool radians = false;
  FrameOptions frame;
  std::vector<std::string> values;
  Format format = Format::kText;
};

// Turns one line of three numbers into one output record. The direction, the field names and the
// frame angle are settled once in the constructor, so each line of a stream is treated alike. The
// options are held by reference and must outlive the converter.
class Converter {
 public:
  explicit Converter(const ConvertOptions &o) : o_(o) {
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

  Record line(const std::string &line) const {
    const std::vector<double> v = line_numbers(line, 3, 3, names_);
    return o_.to_geodetic ? to_geodetic(v.data()) : to_cartesian(v.data());
  }

 private:
  Record to_geodetic(const double *pos) const {
    double geo[3];
    ctogd(pos, geo, nullptr, gha_);
    // A position that cannot be converted shows up as a non-finite result, so the input is
    // examined only after the call, to choose the message.
    if (!std::isfinite(geo[0]) || !std::isfinite(geo[1]) || !std::isfinite(geo[2])) {
      if (pos[0] == 0.0 && pos[1] == 0.0 && pos[2] == 0.0)
        bad_argument("the position (0, 0, 0) m is the Earth's centre, where latitude and height "
                     "are not defined");
      // The hypotenuse over all three axes separates the two cases at one metre: (0.5, 0, 0) is
      // reported as too close to the centre, (1e300, 0, 0) as too far from it.
      bad_argument(strf("the position (%g, %g, %g) m is out of range: %s from the centre",
                        pos[0], pos[1], pos[2],
                        std::hypot(pos[0], pos[1], pos[2]) < 1.0 ? "too close to" : "too far"));
    }
    Record r;
    // Radians get two more decimals because the unit is larger: 1e-14 radian is about 6e-13
    // degree, close to the 1e-12 degree of the other format.
    const char *angle_format = o_.radians ? "%.14f" : "%.12f";
    r.number(fields_[0].c_str(), o_.radians ? geo[0] : rad2deg(geo[0]), angle_format);
    r.number(fields_[1].c_str(), o_.radians ? geo[1] : rad2deg(geo[1]), angle_format);
    r.number(fields_[2].c_str(), geo[2], "%.6f");
    return r;
  }

  Record to_cartesian(const double *in) const {
    // The limit is in the unit of the input, so latitude is tested before any conversion and the
    // message quotes the number as the user gave it. A pole itself, exactly 90 degrees, passes.
    const double limit = o_.radians ? kPi / 2.0 : 90.0;
    if (std::fabs(in[0]) > limit)
      bad_argument(strf("latitude %g outside -%g..%g %s", in[0], limit, limit,
                        o_.radians ? "radians" : "degrees"));
    const double geo[3] = {o_.radians ? in[0] : deg2rad(in[0]),
                           o_.radians ? in[1] : deg2rad(in[1]), in[2]};
    double pos[3];
    osmi_gdtoc(geo, pos, nullptr, gha_);
    if (!std::isfinite(pos[0]) || !std::isfinite(pos[1]) || !std::isfinite(pos[2]))
      bad_argument(strf("height %g m is out of range", in[2]));
    Record r;
    for (int i = 0; i < 3; ++i) r.number(fields_[i].c_str(), pos[i], "%.6f");
    return r;
  }

  const ConvertOptions &o_;
  double gha_ = 0.0;
  std::vector<std::string> names_, fields_;
};

int run_convert(const ConvertOptions &o) {
  // Equal flags mean that neither or both were given. The command line already excludes both, so
  // in practice this catches a missing direction.
  if (o.to_geodetic == o.to_cartesian)
    bad_argument("give the direction: --to-geodetic (X Y Z in) or --to-cartesian (LAT LON "
                 "HEIGHT in)");
  const Converter conv(o);
  // A lone "-" means standard input just as no values do. Among other values it is joined with
  // them and parsed as a number.
  if (o.values.empty() || (o.values.size() == 1 && o.values[0] == "-")) {
    return run_stream("convert", conv.fields(), o.format,
                      [&](const std::string &line) { return conv.line(line); });
  }
  // The arguments are joined into one line so that they pass through the same parser as a line of
  // a stream: 48.2, 11.6 and 520 become "48.2 11.6 520 ". Here a bad value ends the command at
  // once with the usage status.
  std::string joined;
  for (const std::string &v : o.values) joined += v + " ";
  const Record r = conv.line(joined);
  if (o.format == Format::kCsv) std::printf("%s\n", r.header().c_str());
  std::printf("%s\n", r.line(o.format).c_str());
  return kExitOk;
}

}  // namespace

void add_convert_command(CLI::App &app, Action &action) {
  // The parser stores values through references into this object after this function has returned,
  // so shared ownership by the callback keeps it alive.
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
  add_frame_options(cmd, o->frame);
  add_format_options(cmd, o->format);
  cmd->footer(
      "The ellipsoid: a = 6378136.3 m, e^2 = 0.00669438499958795. Longitudes come out in\n"
      "[-180, 180) degrees. Each input line holds three numbers (blanks or commas between)\n"
      "and gives one output line: lat_deg lon_deg h_m (lat_rad lon_rad h_m with --radians)\n"
      "or x_m y_m z_m. Plain text has fixed decimals (1e-12 degree, 1e-14 radian, 1e-6 m);\n"
      "--json and --csv give each value as the shortest decimal that reads back as the\n"
      "same double. A bad line (not three finite numbers, a latitude beyond 90 degrees, the\n"
      "Earth's centre) gives an error on standard error with its number, and the exit\n"
      "status is 1 at the end.\n\n"
      "Examples:\n"
      "  osmi-l1 convert --to-geodetic 4172512.148293 856493.739586 4732114.996581\n"
      "  osmi-l1 convert --to-cartesian 48.2 11.6 520 --json\n"
      "  osmi-l1 convert --to-geodetic --csv < positions.txt > geodetic.csv");
  // Parsing only records the work. The inner lambda holds its own share of the options, while
  // action is captured by reference and must still exist when the command line is parsed.
  cmd->callback([o, &action] { action = [o] { return run_convert(*o); }; });
}

}  // namespace osmi_cli
