# SPDX-License-Identifier: MIT
"""Pictures of Level-1B granules: a true-colour map and a footprint map.

    python -m osmil1.quicklook OSMI_L1B_*.nc -o DIR

writes into DIR
  truecolor.png   the red, green and blue bands (670, 555 and 443 nm) of all
                  the granules as one composite (Satpy), resampled onto a
                  Lambert azimuthal equal-area map centred on the pass, each
                  band stretched between percentiles of its values then
                  brightened by a gamma, with GSHHG's coastlines and a
                  labelled graticule drawn by pycoast;
  footprint.png   the swath on a latitude-longitude plot (matplotlib),
                  coloured by solar zenith angle, with the coastlines, the
                  outline of each granule and the nadir track labelled with
                  its times.

The coastlines are Debian's gmt-gshhg-low shorelines (osmil1.coastlines).
Only the pictures' files are written, each whole (a temporary file renamed
into place).
"""

import argparse
import os
import sys
import tempfile
from pathlib import Path

import numpy as np

from . import coastlines

TRUE_COLOUR_BANDS = ("band_670", "band_555", "band_443")
# Percentiles of each band's values that map to black and to white, and the
# gamma that brightens the dark sea and land against the clouds.
STRETCH_PERCENTILES = (1.0, 99.5)
GAMMA = 1.8
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def _place(path, write):
    """Calls write(temporary path) in path's folder, then renames the file
    into place; on failure the temporary file is removed."""
    path = Path(path)
    fd, tmp = tempfile.mkstemp(prefix="." + path.name + ".", suffix=".png", dir=path.parent)
    os.close(fd)
    try:
        write(tmp)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise
    return path


def _granules(files):
    """Each file's geolocation, solar zenith angle and line times, in memory."""
    import xarray as xr

    out = []
    for f in files:
        with xr.open_dataset(f) as ds:
            out.append({name: ds[name].load() for name in
                        ("latitude", "longitude", "solar_zenith_angle", "time")})
    return out


def pass_area(lats, lons, max_pixels=1100, margin=0.06):
    """A Lambert azimuthal equal-area AreaDefinition centred on the swath,
    its extent the swath's with a margin, at most max_pixels on a side."""
    import pyproj
    from pyresample import create_area_def

    lat = np.concatenate([np.ravel(v) for v in lats])
    lon = np.concatenate([np.ravel(v) for v in lons])
    ok = np.isfinite(lat) & np.isfinite(lon)
    lat, lon = lat[ok], lon[ok]
    # The centre, on the unit sphere, so that a pass across the antimeridian
    # is centred where it lies.
    x = np.cos(np.radians(lat)) * np.cos(np.radians(lon))
    y = np.cos(np.radians(lat)) * np.sin(np.radians(lon))
    z = np.sin(np.radians(lat))
    lon0 = float(np.degrees(np.arctan2(y.mean(), x.mean())))
    lat0 = float(np.degrees(np.arctan2(z.mean(), np.hypot(x.mean(), y.mean()))))
    proj = {"proj": "laea", "lat_0": round(lat0, 2), "lon_0": round(lon0, 2),
            "ellps": "WGS84", "units": "m"}
    px, py = pyproj.Proj(proj)(lon, lat)
    x0, x1, y0, y1 = px.min(), px.max(), py.min(), py.max()
    mx, my = margin * (x1 - x0), margin * (y1 - y0)
    extent = (x0 - mx, y0 - my, x1 + mx, y1 + my)
    size = max(extent[2] - extent[0], extent[3] - extent[1]) / max_pixels
    width = int(np.ceil((extent[2] - extent[0]) / size))
    height = int(np.ceil((extent[3] - extent[1]) / size))
    area = create_area_def("osmi_pass", proj, width=width, height=height,
                           area_extent=extent, units="m")
    area.osmi_centre = (proj["lat_0"], proj["lon_0"])
    return area


def _grid_step(span_deg):
    for step in (0.5, 1, 2, 5, 10, 15, 30):
        if span_deg / step <= 7:
            return step
    return 45


def _coast_shapes(extent):
    """The coastlines as pyshp polylines, for pycoast."""
    import shapefile

    shapes = []
    for lon, lat in coastlines.segments(extent):
        s = shapefile.Shape(shapeType=shapefile.POLYLINE)
        s.points = list(zip(lon.tolist(), lat.tolist()))
        s.parts = [0]
        s.bbox = [float(lon.min()), float(lat.min()), float(lon.max()), float(lat.max())]
        shapes.append(s)
    return shapes


def stretch(values, percentiles=STRETCH_PERCENTILES, gamma=GAMMA):
    """values mapped linearly from their percentiles to 0..1, clipped, then
    raised to 1/gamma; NaN stays NaN. Returns float64 and the two limits."""
    v = np.asarray(values, dtype=np.float64)
    lo, hi = np.nanpercentile(v, percentiles)
    t = np.clip((v - lo) / (hi - lo), 0.0, 1.0) if hi > lo else np.zeros_like(v)
    return np.where(np.isnan(v), np.nan, t ** (1.0 / gamma)), (float(lo), float(hi))


def true_colour(files, out):
    """Writes the true-colour map of the granules to out (a PNG)."""
    import aggdraw
    from PIL import Image, ImageDraw, ImageFont
    from pycoast import ContourWriterAGG
    from satpy import Scene
    from satpy.composites import GenericCompositor

    granules = _granules(files)
    scn = Scene([str(f) for f in files], reader="osmi_l1b")
    scn.load(list(TRUE_COLOUR_BANDS))
    area = pass_area([g["latitude"].values for g in granules],
                     [g["longitude"].values for g in granules])
    # The bands resampled (nearest neighbour, one neighbour search for the
    # three), then composed on the map.
    local = scn.resample(area, resampler="nearest", radius_of_influence=4000)
    composite = GenericCompositor("true_color")([local[b] for b in TRUE_COLOUR_BANDS])
    rgb = composite.values  # (bands, y, x)
    limits = []
    channels = []
    for c in range(3):
        s, lim = stretch(rgb[c])
        channels.append(s)
        limits.append(lim)
    rgb = np.stack(channels, -1)
    missing = np.isnan(rgb).any(-1)
    pixels = np.where(missing[..., None], 0.0, rgb)
    image = np.round(pixels * 255.0).astype(np.uint8)
    # Outside the swath: a neutral grey, so that coastlines show there too.
    image[missing] = (96, 100, 108)
    img = Image.fromarray(image, "RGB")

    lon_min, lat_min, lon_max, lat_max = _lonlat_bounds(area)
    step = _grid_step(max(lon_max - lon_min, lat_max - lat_min))
    cw = ContourWriterAGG()
    cw.add_shapes(img, area, _coast_shapes((lon_min - 1, lat_min - 1, lon_max + 1, lat_max + 1)),
                  feature_type="line", outline=(255, 236, 64), width=1.4, outline_opacity=255)
    font = aggdraw.Font((255, 255, 255), FONT, size=14)
    cw.add_grid(img, area, (step, step), (step / 2, step / 2), font=font, fill=(255, 255, 255),
                outline=(230, 230, 230), width=0.8, outline_opacity=150, minor_outline=(230, 230, 230),
                minor_width=0.5, minor_is_tick=True, write_text=True, lon_placement="b",
                lat_placement="lr")

    # A title band above the map and a caption below.
    title_font = ImageFont.truetype(FONT, 18)
    small = ImageFont.truetype(FONT, 13)
    top, bottom = 34, 40
    canvas = Image.new("RGB", (img.width, img.height + top + bottom), (250, 250, 250))
    canvas.paste(img, (0, top))
    draw = ImageDraw.Draw(canvas)
    t0, t1 = _time_span(granules)
    draw.text((8, 8), f"OSMI L1B true colour, {t0} to {t1} UTC", font=title_font, fill=(30, 30, 38))
    draw.text((8, img.height + top + 6),
              "R 670 nm, G 555 nm, B 443 nm; each band stretched linearly between its "
              f"percentiles {STRETCH_PERCENTILES[0]:g} and {STRETCH_PERCENTILES[1]:g}, "
              f"then gamma {GAMMA:g}",
              font=small, fill=(30, 30, 38))
    draw.text((8, img.height + top + 22),
              f"Lambert azimuthal equal-area centred on {_lat_text(area.osmi_centre[0])} "
              f"{_lon_text(area.osmi_centre[1])}; coastlines GSHHG (low); "
              f"{area.width} x {area.height} px of {area.pixel_size_x / 1000:.2f} km",
              font=small, fill=(30, 30, 38))
    return _place(out, lambda tmp: canvas.save(tmp, format="PNG"))


def _lat_text(v):
    return f"{abs(v):g}°{'N' if v >= 0 else 'S'}"


def _lon_text(v):
    v = (v + 180.0) % 360.0 - 180.0
    return f"{abs(v):g}°{'E' if v >= 0 else 'W'}"


def _lonlat_bounds(area):
    lons, lats = area.get_lonlats()
    return (float(np.nanmin(lons)), float(np.nanmin(lats)), float(np.nanmax(lons)),
            float(np.nanmax(lats)))


def _time_span(granules):
    """The first and last line's times, the second without its date when it
    is the first's."""
    times = [t for g in granules for t in (g["time"].values[0], g["time"].values[-1])]
    first, last = (np.datetime_as_string(t, unit="s").replace("T", " ")
                   for t in (min(times), max(times)))
    return first, last[11:] if first[:10] == last[:10] else last


def footprint(files, out):
    """Writes the footprint plot of the granules to out (a PNG)."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    granules = _granules(files)
    lat_all = np.concatenate([g["latitude"].values.ravel() for g in granules])
    lon_all = np.concatenate([g["longitude"].values.ravel() for g in granules])
    ok = np.isfinite(lat_all)
    # Longitudes unwrapped about the first ground point, so that a pass
    # across the antimeridian is drawn in one piece.
    ref = float(lon_all[ok][0])

    def unwrap(lon):
        return ref + np.remainder(lon - ref + 180.0, 360.0) - 180.0

    lat0, lat1 = np.nanmin(lat_all), np.nanmax(lat_all)
    lon_u = unwrap(lon_all[ok])
    lon0, lon1 = lon_u.min(), lon_u.max()
    m_lat, m_lon = 0.12 * (lat1 - lat0) + 0.3, 0.12 * (lon1 - lon0) + 0.3
    ext = (lon0 - m_lon, lat0 - m_lat, lon1 + m_lon, lat1 + m_lat)
    aspect = 1.0 / max(0.2, np.cos(np.radians(0.5 * (lat0 + lat1))))
    sza_lo = min(float(np.nanmin(g["solar_zenith_angle"])) for g in granules)
    sza_hi = max(float(np.nanmax(g["solar_zenith_angle"])) for g in granules)

    width = 9.0
    span_x, span_y = ext[2] - ext[0], (ext[3] - ext[1]) * aspect
    height = min(11.0, max(4.0, width * span_y / span_x + 1.2))
    fig, ax = plt.subplots(figsize=(width, height), dpi=110)
    ax.set_facecolor("#dfe7ee")
    for lon, lat in coastlines.segments(_wrapped_extent(ext)):
        ax.plot(unwrap(lon), lat, color="#20262c", lw=0.8, zorder=2)
    mesh = None
    for g in granules:
        lat = g["latitude"].values
        lon = unwrap(g["longitude"].values)
        sza = g["solar_zenith_angle"].values
        step = max(1, lat.shape[0] // 300), max(1, lat.shape[1] // 300)
        s = np.s_[::step[0], ::step[1]]
        mesh = ax.pcolormesh(lon[s], lat[s], np.ma.masked_invalid(sza[s]), shading="nearest",
                             cmap="plasma_r", vmin=sza_lo, vmax=sza_hi, alpha=0.8, zorder=1,
                             rasterized=True)
        # The granule's outline: first and last lines, first and last pixels.
        edge = np.concatenate([np.stack([lon[0], lat[0]], -1),
                               np.stack([lon[:, -1], lat[:, -1]], -1),
                               np.stack([lon[-1, ::-1], lat[-1, ::-1]], -1),
                               np.stack([lon[::-1, 0], lat[::-1, 0]], -1)])
        ax.plot(edge[:, 0], edge[:, 1], color="black", lw=1.1, zorder=3)
        # Its start, inside it under its first line's last pixel.
        t = np.datetime_as_string(g["time"].values[0], unit="ms")[11:]
        ax.annotate(f"granule from {t}Z", (lon[0, -1], lat[0, -1]), xytext=(8, -6),
                    textcoords="offset points", fontsize=8, va="top", ha="left", zorder=5,
                    bbox=dict(boxstyle="round,pad=0.15", fc="white", ec="none", alpha=0.75))
    # The nadir track (the middle pixel), labelled every few seconds.
    track_lon = np.concatenate([unwrap(g["longitude"].values[:, g["longitude"].shape[1] // 2])
                                for g in granules])
    track_lat = np.concatenate([g["latitude"].values[:, g["latitude"].shape[1] // 2]
                                for g in granules])
    times = np.concatenate([g["time"].values for g in granules])
    ax.plot(track_lon, track_lat, color="white", lw=2.2, zorder=4)
    ax.plot(track_lon, track_lat, color="#1b1b1b", lw=1.0, ls="--", zorder=4,
            label="nadir track")
    seconds = (times - times[0]) / np.timedelta64(1, "s")
    every = _label_step(seconds[-1])
    marks = np.nonzero(np.diff(np.floor(seconds / every), prepend=-1) > 0)[0]
    for k in marks:
        ax.plot(track_lon[k], track_lat[k], "o", color="#1b1b1b", ms=3.5, zorder=5)
        ax.annotate(np.datetime_as_string(times[k], unit="s")[11:] + "Z",
                    (track_lon[k], track_lat[k]), xytext=(7, 0), textcoords="offset points",
                    fontsize=8, va="center", zorder=5,
                    bbox=dict(boxstyle="round,pad=0.15", fc="white", ec="none", alpha=0.75))
    ax.set_xlim(ext[0], ext[2])
    ax.set_ylim(ext[1], ext[3])
    ax.set_aspect(aspect)
    ax.grid(True, color="white", lw=0.6, alpha=0.8)
    ax.set_axisbelow(False)
    ax.set_xlabel("longitude (degrees east)")
    ax.set_ylabel("latitude (degrees north)")
    ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: _lon_text(v)))
    ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: _lat_text(v)))
    t0, t1 = _time_span(granules)
    ax.set_title(f"OSMI L1B swath footprint, {t0} to {t1} UTC", fontsize=11)
    ax.legend(loc="upper right", fontsize=8)
    cbar = fig.colorbar(mesh, ax=ax, shrink=0.8, pad=0.02)
    cbar.set_label("solar zenith angle (degrees)")
    fig.tight_layout()

    def save(tmp):
        fig.savefig(tmp, format="png", bbox_inches="tight", pad_inches=0.15)
        plt.close(fig)

    return _place(out, save)


def _wrapped_extent(ext):
    lon_min = (ext[0] + 180.0) % 360.0 - 180.0
    lon_max = (ext[2] + 180.0) % 360.0 - 180.0
    return (lon_min, ext[1], lon_max, ext[3])


def _label_step(seconds):
    for step in (5, 10, 20, 30, 60, 120, 300, 600):
        if seconds / step <= 8:
            return step
    return 1200


def main(argv=None):
    p = argparse.ArgumentParser(
        prog="python -m osmil1.quicklook",
        description="Draw the true-colour map and the footprint of OSMI Level-1B granules.")
    p.add_argument("granules", nargs="+", help="Level-1B files (OSMI_L1B_*.nc) of one pass")
    p.add_argument("-o", "--out", default=".", help="folder for truecolor.png and footprint.png")
    a = p.parse_args(argv)
    files = sorted(a.granules)
    for f in files:
        if not Path(f).is_file():
            p.error(f"{f}: no such file")
    out = Path(a.out)
    out.mkdir(parents=True, exist_ok=True)
    for path in (true_colour(files, out / "truecolor.png"), footprint(files, out / "footprint.png")):
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
