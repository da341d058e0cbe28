# SPDX-License-Identifier: MIT
"""Coastlines and a land mask from GSHHG's binned shorelines, the files that
Debian's gmt-gshhg-low installs (/usr/share/gmt-gshhg/binned_GSHHS_l.nc).

The file holds the shorelines cut into bins of 10 x 10 degrees: in each bin,
pieces of shoreline ("segments", points relative to the bin's south-west
corner in units of 1/65535 of the bin), each with the level of the polygon it
bounds (1 the sea's shore, 2 a lake's, 3 an island's in a lake, 4 a pond's in
such an island; 6 Antarctica's grounding line, which is not a shoreline),
whether it is closed inside the bin or enters and leaves it at the bin's
sides (its end points on the sides), and the level of each of the bin's
corners (south-west, south-east, north-east, north-west).

segments() gives the shorelines as lines of longitude and latitude (for
pycoast or matplotlib); land_mask() a grid of land (odd level) and water
(even level). The level changes by one at every shoreline crossed, so a
point's level is odd exactly when the south-west corner's level plus the
shorelines crossed on the way from that corner to the point (east along the
bin's south side, then north) is odd.

Run as a script, it writes the land mask for the osmi-l1 simulator:
    coastlines.py --land-mask OUT [--resolution DEG] [--gshhg FILE]
(needs only numpy and netCDF4, not the package).
"""

import argparse
import sys

import numpy as np

GSHHG_LOW = "/usr/share/gmt-gshhg/binned_GSHHS_l.nc"
_BIN_UNITS = 65535
# The level of Antarctica's grounding line.
_GROUNDING_LINE = 6


class _Bins:
    """The file's arrays, read once."""

    def __init__(self, path):
        import netCDF4

        with netCDF4.Dataset(path) as d:
            def get(name):
                return np.asarray(d[name][:]).astype(np.int64)

            self.bin_deg = int(get("Bin_size_in_minutes")[0]) / 60.0
            self.nx = int(get("N_bins_in_360_longitude_range")[0])
            self.ny = int(get("N_bins_in_180_degree_latitude_range")[0])
            self.corners = get("Embedded_node_levels_in_a_bin")
            self.first_segment = get("Id_of_first_segment_in_a_bin")
            self.n_segments = get("N_segments_in_a_bin")
            info = get("Embedded_npts_levels_exit_entry_for_a_segment")
            self.first_point = get("Id_of_first_point_in_a_segment")
            # Point offsets are stored as 16-bit integers, read unsigned.
            self.dx = get("Relative_longitude_from_SW_corner_of_bin") & 0xFFFF
            self.dy = get("Relative_latitude_from_SW_corner_of_bin") & 0xFFFF
        self.npts = info >> 9
        self.level = (info >> 6) & 7
        self.exit = (info >> 3) & 7
        self.entry = info & 7

    def south_west(self, b):
        """The longitude (0 to 360) and latitude of bin b's south-west corner;
        bins run west to east from 0 degrees, rows from the north pole."""
        row, col = divmod(int(b), self.nx)
        return col * self.bin_deg, 90.0 - (row + 1) * self.bin_deg

    def segments_of(self, b):
        """Bin b's shoreline segments: (level, entry, exit, x, y) in bin units."""
        out = []
        for s in range(self.first_segment[b], self.first_segment[b] + self.n_segments[b]):
            if self.level[s] == _GROUNDING_LINE:
                continue
            p = self.first_point[s]
            n = self.npts[s]
            out.append((self.level[s], self.entry[s], self.exit[s],
                        self.dx[p:p + n], self.dy[p:p + n]))
        return out


_cache = {}


def _bins(path):
    if path not in _cache:
        _cache[path] = _Bins(path)
    return _cache[path]


def segments(extent=None, levels=(1, 2), path=GSHHG_LOW):
    """Shorelines as a list of (lon, lat) pairs of float64 arrays (degrees,
    longitude in [-180, 180]), one pair per piece of line inside a bin.

    extent: (lon_min, lat_min, lon_max, lat_max) to keep only the bins that
    meet it (longitudes in [-180, 180], lon_min > lon_max across the
    antimeridian); None keeps all. levels: the polygon levels whose shores are
    wanted, 1 the sea's and 2 the lakes' by default."""
    bins = _bins(path)
    out = []
    for b in range(bins.nx * bins.ny):
        lon0, lat0 = bins.south_west(b)
        if lon0 >= 180.0:
            lon0 -= 360.0
        if extent is not None and not _meets(extent, lon0, lat0, bins.bin_deg):
            continue
        for level, _, _, x, y in bins.segments_of(b):
            if level in levels and len(x) > 1:
                out.append((lon0 + x * (bins.bin_deg / _BIN_UNITS),
                            lat0 + y * (bins.bin_deg / _BIN_UNITS)))
    return out


def _meets(extent, lon0, lat0, size):
    lon_min, lat_min, lon_max, lat_max = extent
    if lat0 > lat_max or lat0 + size < lat_min:
        return False
    if lon_min <= lon_max:
        return not (lon0 > lon_max or lon0 + size < lon_min)
    return not (lon0 > lon_max and lon0 + size < lon_min)


def land_mask(resolution=0.05, path=GSHHG_LOW):
    """A global grid of booleans, True on land: row 0 the cells just south of
    90N, column 0 those just east of 180W, each resolution degrees square,
    judged at its centre. Lakes are water, islands in lakes land."""
    bins = _bins(path)
    m = int(round(bins.bin_deg / resolution))
    if m < 1 or abs(m * resolution - bins.bin_deg) > 1e-9:
        raise ValueError(f"resolution {resolution} does not divide {bins.bin_deg} degrees")
    cell = _BIN_UNITS / m
    centres = (np.arange(m) + 0.5) * cell
    grid = np.zeros((bins.ny * m, bins.nx * m), dtype=bool)
    for b in range(bins.nx * bins.ny):
        sw = (bins.corners[b] >> 9) & 7
        # Crossings east along the south side: shorelines that enter or leave
        # there, west of each column's centre.
        south = np.zeros(m, dtype=np.int64)
        # Crossings north from the south side: histogram over the row where
        # each crossing starts to count, summed northward below.
        north = np.zeros((m + 1, m), dtype=np.int64)
        for _, entry, exit_, x, y in bins.segments_of(b):
            # The side a segment enters or leaves by is where its end point
            # lies (the stored side codes disagree with it for a few).
            for end in (0, -1):
                if (entry if end == 0 else exit_) != 4 and y[end] == 0:
                    south += centres > x[end]
            x1, y1, x2, y2 = x[:-1], y[:-1], x[1:], y[1:]
            lo, hi = np.minimum(x1, x2), np.maximum(x1, x2)
            # Columns whose centre lies in [lo, hi) of each edge.
            first = np.ceil(lo / cell - 0.5).astype(np.int64)
            last = np.ceil(hi / cell - 0.5).astype(np.int64)
            for e in np.nonzero(last > first)[0]:
                cols = np.arange(max(first[e], 0), min(last[e], m))
                if cols.size == 0:
                    continue
                xc = centres[cols]
                yc = y1[e] + (y2[e] - y1[e]) * (xc - x1[e]) / (x2[e] - x1[e])
                # Cells whose centre lies north of the crossing.
                rows = np.clip(np.floor(yc / cell - 0.5).astype(np.int64) + 1, 0, m)
                np.add.at(north, (rows, cols), 1)
        crossings = south[None, :] + np.cumsum(north[:m], axis=0)
        land = (sw + crossings) % 2 == 1
        # Into the global grid: rows north first, columns from 180W.
        row, col = divmod(b, bins.nx)
        col = (col + bins.nx // 2) % bins.nx
        grid[row * m:(row + 1) * m, col * m:(col + 1) * m] = land[::-1]
    return grid


def _write_land_mask(out, resolution, path):
    """The mask as the simulator reads it: a header line
    "osmi-l1 land mask RESOLUTION ROWS COLUMNS\\n", then for each row from
    the north the lengths of its alternating runs of water and land (water
    first, a run of 0 where a row starts on land), as little-endian uint16
    values, each row's runs adding up to COLUMNS."""
    grid = land_mask(resolution, path)
    rows, cols = grid.shape
    runs = []
    for r in range(rows):
        line = grid[r].astype(np.int8)
        edges = np.nonzero(np.diff(line))[0] + 1
        bounds = np.concatenate(([0], edges, [cols]))
        lengths = np.diff(bounds)
        if line[0]:
            lengths = np.concatenate(([0], lengths))
        runs.append(lengths)
    data = np.concatenate(runs).astype("<u2")
    with open(out, "wb") as f:
        f.write(f"osmi-l1 land mask {resolution:g} {rows} {cols}\n".encode())
        f.write(data.tobytes())


def main(argv=None):
    p = argparse.ArgumentParser(description="Write the land mask of the osmi-l1 simulator.")
    p.add_argument("--land-mask", required=True, help="output file")
    p.add_argument("--resolution", type=float, default=0.05, help="cell size (degrees)")
    p.add_argument("--gshhg", default=GSHHG_LOW, help="GSHHG binned shoreline file")
    a = p.parse_args(argv)
    _write_land_mask(a.land_mask, a.resolution, a.gshhg)
    return 0


if __name__ == "__main__":
    sys.exit(main())
