# SPDX-License-Identifier: MIT
"""Pictures of Level-1B granules: a true-colour map and a footprint map.

    python -m osmil1.quicklook OSMI_L1B_*.nc -o DIR

writes into DIR
  truecolor.png   the reader's true_color composite (Satpy) of all the
                  granules, the reflectances of the red, green and blue
                  bands (670, 555 and 443 nm), resampled onto a
                  Lambert azimuthal equal-area map centred on the pass, each
                  band stretched between percentiles of its values then
                  brightened by a gamma, with GSHHG's coastlines and a
                  labelled graticule drawn by pycoast;
  footprint.png   the swath on a latitude-longitude plot (matplotlib),
                  coloured by solar zenith angle, with the coastlines, the
                  outline of each granule and the nadir track labelled with
                  its times.

The granules are Level-1B netCDF files or Zarr stores (``osmi-l1 l1b
--format zarr``). The coastlines are Debian's gmt-gshhg-low shorelines
(osmil1.coastlines).

Only the pictures' files are written, as the osmi-l1 command places its
outputs: each drawn into a temporary made exclusively (O_EXCL) in DIR,
synced, then both renamed into place together and DIR synced. An existing
picture is replaced only with --force. A granule that is no Level-1B
granule (a Level-1A file, a text file), a folder that cannot be written or
a picture that exists is refused with a message and exit status 1, leaving
nothing: no temporary, and no folder the run made.
"""

import argparse
import os
import secrets
import signal
import sys
from pathlib import Path

import numpy as np

from . import coastlines

#: The bands of the true_color composite.
TRUE_COLOUR_BANDS = ("band_670", "band_555", "band_443")

# Percentiles of each band's values that map to black and to white, and the
# gamma that brightens the dark sea and land against the clouds.
STRETCH_PERCENTILES = (1.0, 99.5)
GAMMA = 1.8
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


class Refused(Exception):
    """A granule or an output the run cannot take; the message says why."""


#: What the run needs of each granule.
_NEEDED = ("latitude", "longitude", "solar_zenith_angle", "time") + TRUE_COLOUR_BANDS


def _open(f):
    """The granule f as an xarray Dataset: a Zarr store (a folder) or a
    netCDF file."""
    import xarray as xr

    if os.path.isdir(f):
        return xr.open_zarr(f)
    return xr.open_dataset(f, engine="netcdf4")


def check_granule(f):
    """Raises Refused unless f is a Level-1B granule xarray reads, with the
    variables the pictures are drawn from."""
    if not os.path.exists(f):
        raise Refused(f"{f}: no such file or folder")
    try:
        ds = _open(f)
    except Exception as e:  # noqa: BLE001 - whatever xarray's engines raise
        reason = (str(e).splitlines() or [type(e).__name__])[0]
        raise Refused(f"{f}: not a netCDF file or Zarr store that can be read ({reason})") \
            from None
    with ds:
        missing = [v for v in _NEEDED if v not in ds.variables]
        if missing:
            what = ("a Level-1A granule, " if "counts" in ds.variables else "")
            raise Refused(f"{f}: not a Level-1B granule ({what}no variable {missing[0]!r})")


class Pictures:
    """The pictures of one run, staged as the osmi-l1 command stages its
    outputs: each a temporary made exclusively beside its final name and
    written through its descriptor; commit() syncs them, renames them into
    place (an existing picture replaced only with force) and syncs the
    folder. Whatever is not committed is removed on close(), and so are the
    folders the run made, when left empty."""

    def __init__(self, folder, force):
        self.folder, self.force = Path(folder), force
        self.made = []      # folders made, outermost first
        self.staged = []    # (final path, temporary path, descriptor)
        self.committed = False

    def make_folder(self):
        """The folder and its missing parents made, each noted before it is
        made, so that a signal at any instant finds it."""
        missing = []
        at = self.folder.absolute()
        while not at.exists() and at != at.parent:
            missing.append(at)
            at = at.parent
        for d in reversed(missing):
            self.made.append(d)
            try:
                d.mkdir()
            except FileExistsError:
                self.made.pop()
            except OSError as e:
                self.made.pop()
                raise Refused(f"cannot create the folder {d}: {e.strerror}") from None
        if not self.folder.is_dir():
            raise Refused(f"{self.folder} is not a folder")

    def stage(self, name):
        """The descriptor of a new temporary for the picture name, noted
        before it is made."""
        final = self.folder / name
        if os.path.lexists(final):
            if not os.path.isfile(final) or os.path.islink(final):
                raise Refused(f"{final} exists and is not a regular file")
            if not self.force:
                raise Refused(f"{final} exists; use --force to replace it")
        for _ in range(100):
            tmp = self.folder / f".{name}.tmp-{secrets.token_hex(8)}"
            self.staged.append((final, tmp, -1))
            try:
                fd = os.open(tmp, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                             0o600)
            except FileExistsError:
                self.staged.pop()
                continue
            except OSError as e:
                self.staged.pop()
                raise Refused(f"cannot write {final}: {e.strerror}") from None
            self.staged[-1] = (final, tmp, fd)
            return fd
        raise Refused(f"cannot write {final}: no free temporary name")

    def commit(self):
        umask = os.umask(0)
        os.umask(umask)
        for final, tmp, fd in self.staged:
            try:
                os.fchmod(fd, 0o666 & ~umask)
                os.fsync(fd)
            except OSError as e:
                raise Refused(f"cannot write {final}: {e.strerror}") from None
        placed = []
        try:
            for final, tmp, fd in self.staged:
                if self.force:
                    os.replace(tmp, final)
                else:
                    # A hard link never replaces: a picture made meanwhile
                    # stays.
                    os.link(tmp, final)
                    os.unlink(tmp)
                placed.append(final)
            dir_fd = os.open(self.folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            try:
                os.fsync(dir_fd)
            finally:
                os.close(dir_fd)
            for d in self.made:
                parent = os.open(d.parent, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
                try:
                    os.fsync(parent)
                finally:
                    os.close(parent)
        except FileExistsError as e:
            raise Refused(f"{e.filename2 or e.filename} exists; use --force to replace it") \
                from None
        except OSError as e:
            raise Refused(f"cannot write {self.folder}: {e.strerror}") from None
        self.committed = True
        return placed

    def close(self):
        staged, self.staged = self.staged, []
        for _, tmp, fd in staged:
            if fd >= 0:
                os.close(fd)
            try:
                os.unlink(tmp)
            except FileNotFoundError:
                pass
        if not self.committed:
            for d in reversed(self.made):
                try:
                    d.rmdir()
                except OSError:
                    pass


def _granules(files):
    """Each file's geolocation, solar zenith angle and line times, in memory."""
    out = []
    for f in files:
        with _open(f) as ds:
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


#: The narrowest true-colour picture, pixels: the map is centred in it.
MIN_WIDTH = 640
#: Margin of the title and caption texts, pixels.
TEXT_MARGIN = 8


def _wrap(draw, text, font, width):
    """text broken at spaces into lines of at most width pixels in font (a
    word longer than that on a line of its own)."""
    lines = []
    for word in text.split(" "):
        if lines and draw.textlength(lines[-1] + " " + word, font=font) <= width:
            lines[-1] += " " + word
        else:
            lines.append(word)
    return lines


def _text_lines(draw, paragraphs, font, width):
    """The lines of paragraphs, each wrapped to width."""
    return [line for p in paragraphs for line in _wrap(draw, p, font, width)]


def true_colour(files, out, layout=None):
    """Writes the true-colour map of the granules to out (a PNG file, or a
    binary file object). A dict given as layout gets the picture's size and
    the boxes (left, top, right, bottom) of the map and of its title and
    caption lines."""
    import aggdraw
    from PIL import Image, ImageDraw, ImageFont
    from pycoast import ContourWriterAGG
    from satpy import Scene

    granules = _granules(files)
    scn = Scene([str(f) for f in files], reader="osmi_l1b")
    # The reader's composite of the bands' reflectances.
    scn.load(["true_color"])
    area = pass_area([g["latitude"].values for g in granules],
                     [g["longitude"].values for g in granules])
    # The bands resampled (nearest neighbour, one neighbour search for the
    # three), then composed on the map.
    local = scn.resample(area, resampler="nearest", radius_of_influence=4000)
    rgb = local["true_color"].values  # (bands, y, x)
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

    # A title band above the map and a caption below, each wrapped to the
    # picture's width; a narrow map is centred on a picture wide enough
    # for them.
    title_font = ImageFont.truetype(FONT, 18)
    small = ImageFont.truetype(FONT, 13)
    width = max(img.width, MIN_WIDTH)
    measure = ImageDraw.Draw(Image.new("RGB", (1, 1)))
    text_width = width - 2 * TEXT_MARGIN
    t0, t1 = _time_span(granules)
    title = _text_lines(measure, [f"OSMI L1B true colour, {t0} to {t1} UTC"], title_font,
                        text_width)
    caption = _text_lines(measure, [
        "R 670 nm, G 555 nm, B 443 nm (top-of-atmosphere reflectance); each band stretched "
        f"linearly between its percentiles {STRETCH_PERCENTILES[0]:g} and "
        f"{STRETCH_PERCENTILES[1]:g}, then gamma {GAMMA:g}",
        f"Lambert azimuthal equal-area centred on {_lat_text(area.osmi_centre[0])} "
        f"{_lon_text(area.osmi_centre[1])}; coastlines GSHHG (low); "
        f"{area.width} x {area.height} px of {area.pixel_size_x / 1000:.2f} km"], small, text_width)
    title_step, caption_step = 24, 17
    top = 2 * TEXT_MARGIN + title_step * len(title)
    bottom = 2 * TEXT_MARGIN + caption_step * len(caption)
    canvas = Image.new("RGB", (width, img.height + top + bottom), (250, 250, 250))
    left = (width - img.width) // 2
    canvas.paste(img, (left, top))
    draw = ImageDraw.Draw(canvas)
    boxes = {"title": [], "caption": []}
    for kind, lines, f, y0, dy in (("title", title, title_font, TEXT_MARGIN, title_step),
                                   ("caption", caption, small, img.height + top + TEXT_MARGIN,
                                    caption_step)):
        for k, line in enumerate(lines):
            at = (TEXT_MARGIN, y0 + k * dy)
            draw.text(at, line, font=f, fill=(30, 30, 38))
            boxes[kind].append(draw.textbbox(at, line, font=f))
    if layout is not None:
        layout.update(boxes, size=canvas.size, map=(left, top, left + img.width, top + img.height))
    canvas.save(out, format="PNG")
    return out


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


def _boxes_overlap(a, b):
    return a.x0 < b.x1 and b.x0 < a.x1 and a.y0 < b.y1 and b.y0 < a.y1


def footprint(files, out, layout=None):
    """Writes the footprint plot of the granules to out (a PNG file, or a
    binary file object). A dict given as layout gets the picture's size and
    the boxes (left, bottom, right, top, in pixels from the lower left) of
    its title and of the labels it kept."""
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

    # The map's shape, and room beside it for the axes' labels and the
    # colour bar (about 2.8 in) and above and below (about 1.2 in): a long
    # pass gets a narrow picture, never narrower than its title needs.
    span_x, span_y = ext[2] - ext[0], (ext[3] - ext[1]) * aspect
    width = 9.0
    height = min(11.0, max(4.0, (width - 2.8) * span_y / span_x + 1.2))
    width = min(9.0, max(6.5, (height - 1.2) * span_x / span_y + 2.8))
    # Constrained layout: the labels, title and colour bar inside the
    # picture, whatever its shape.
    fig, ax = plt.subplots(figsize=(width, height), dpi=110, layout="constrained")
    fig.get_layout_engine().set(h_pad=0.1, w_pad=0.1)
    ax.set_facecolor("#dfe7ee")
    for lon, lat in coastlines.segments(_wrapped_extent(ext)):
        ax.plot(unwrap(lon), lat, color="#20262c", lw=0.8, zorder=2)
    mesh = None
    # Labels in the order they are kept where two would overlap: the
    # granules' starts, then the track's times.
    granule_labels, time_labels = [], []
    for g in granules:
        lat = g["latitude"].values
        lon = unwrap(g["longitude"].values)
        sza = g["solar_zenith_angle"].values
        step = max(1, lat.shape[0] // 300), max(1, lat.shape[1] // 300)
        s = np.s_[::step[0], ::step[1]]
        # Opaque cells without edges: translucent, antialiased cells show
        # their seams as a hatching.
        mesh = ax.pcolormesh(lon[s], lat[s], np.ma.masked_invalid(sza[s]), shading="nearest",
                             cmap="plasma_r", vmin=sza_lo, vmax=sza_hi, zorder=1,
                             edgecolors="none", linewidth=0, antialiased=False, rasterized=True)
        # The granule's outline: first and last lines, first and last pixels.
        edge = np.concatenate([np.stack([lon[0], lat[0]], -1),
                               np.stack([lon[:, -1], lat[:, -1]], -1),
                               np.stack([lon[-1, ::-1], lat[-1, ::-1]], -1),
                               np.stack([lon[::-1, 0], lat[::-1, 0]], -1)])
        ax.plot(edge[:, 0], edge[:, 1], color="black", lw=1.1, zorder=3)
        # Its start, inside it under its first line's last pixel.
        t = np.datetime_as_string(g["time"].values[0], unit="ms")[11:]
        granule_labels.append(ax.annotate(
            f"granule from {t}Z", (lon[0, -1], lat[0, -1]), xytext=(8, -6),
            textcoords="offset points", fontsize=8, va="top", ha="left", zorder=5,
            bbox=dict(boxstyle="round,pad=0.15", fc="white", ec="none", alpha=0.75)))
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
        time_labels.append(ax.annotate(
            np.datetime_as_string(times[k], unit="s")[11:] + "Z",
            (track_lon[k], track_lat[k]), xytext=(7, 0), textcoords="offset points",
            fontsize=8, va="center", zorder=5,
            bbox=dict(boxstyle="round,pad=0.15", fc="white", ec="none", alpha=0.75)))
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
    title = ax.set_title(f"OSMI L1B swath footprint, {t0} to {t1} UTC", fontsize=11)
    legend = ax.legend(loc="upper right", fontsize=8)
    cbar = fig.colorbar(mesh, ax=ax, shrink=0.8, pad=0.02)
    cbar.set_label("solar zenith angle (degrees)")

    # Labels that would overlap one kept before them, or leave the plot,
    # are left out: the legend first, then the granules', then the times.
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    frame = ax.get_window_extent(renderer)
    kept = [legend.get_window_extent(renderer)]
    labels = []
    for label in granule_labels + time_labels:
        box = label.get_window_extent(renderer)
        inside = frame.x0 <= box.x0 and box.x1 <= frame.x1 and frame.y0 <= box.y0 and box.y1 <= frame.y1
        if not inside or any(_boxes_overlap(box, k) for k in kept):
            label.remove()
            continue
        kept.append(box)
        labels.append(box)
    if layout is not None:
        size = fig.canvas.get_width_height()
        layout.update(size=size, title=tuple(title.get_window_extent(renderer).extents),
                      labels=[tuple(b.extents) for b in labels])

    try:
        fig.savefig(out, format="png")
    finally:
        plt.close(fig)
    return out


def _wrapped_extent(ext):
    lon_min = (ext[0] + 180.0) % 360.0 - 180.0
    lon_max = (ext[2] + 180.0) % 360.0 - 180.0
    return (lon_min, ext[1], lon_max, ext[3])


def _label_step(seconds):
    for step in (5, 10, 20, 30, 60, 120, 300, 600):
        if seconds / step <= 8:
            return step
    return 1200


#: The pictures of the run under way, for the signal handler.
_staged = None


def _end_on_signal(signum, frame):
    """SIGINT, SIGTERM and SIGHUP remove the run's temporaries and the
    folders it made, then end the process by the same signal."""
    if _staged is not None:
        _staged.close()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def main(argv=None):
    p = argparse.ArgumentParser(
        prog="python -m osmil1.quicklook",
        description="Draw the true-colour map and the footprint of OSMI Level-1B granules.",
        epilog="Exit status: 0 done, 1 a granule or the output refused, 2 a bad command line.")
    p.add_argument("granules", nargs="+",
                   help="Level-1B files (OSMI_L1B_*.nc) or Zarr stores of one pass")
    p.add_argument("-o", "--out", default=".", help="folder for truecolor.png and footprint.png")
    p.add_argument("--force", action="store_true", help="replace pictures that exist")
    a = p.parse_args(argv)
    if not a.out:
        p.error("-o must name a folder")
    if any(g == "" for g in a.granules):
        p.error("an empty path names no granule")
    global _staged
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _end_on_signal)
    files = sorted(a.granules)
    pictures = None
    try:
        for f in files:
            check_granule(f)
        pictures = _staged = Pictures(a.out, a.force)
        pictures.make_folder()
        staged = [(draw, pictures.stage(name)) for draw, name in
                  ((true_colour, "truecolor.png"), (footprint, "footprint.png"))]
        for draw, fd in staged:
            with os.fdopen(os.dup(fd), "wb") as f:
                draw(files, f)
        for path in pictures.commit():
            print(path)
    except Refused as e:
        print(f"{p.prog}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        where = f" {e.filename}" if e.filename else ""
        print(f"{p.prog}: cannot write the pictures{where}: {e.strerror or e}", file=sys.stderr)
        return 1
    finally:
        _staged = None
        if pictures is not None:
            pictures.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
