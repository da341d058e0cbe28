# SPDX-License-Identifier: MIT
"""The demo's pictures and what they are drawn from: the land mask of GSHHG's
shorelines against the world's geography, the stretch against its definition,
and the two pictures of a simulated pass, drawn by `python -m
osmil1.quicklook`, for their size and content: on the true-colour map the
simulated scene's water and land lie where the coastlines say; for passes of
1, 3 and 12 granules the titles and captions lie inside the pictures and no
two labels overlap."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from osmil1 import coastlines, quicklook
from support import without_override

pytestmark = pytest.mark.skipif(not Path(coastlines.GSHHG_LOW).exists(),
                                reason="Debian's gmt-gshhg-low is not installed")


@pytest.fixture(scope="module")
def mask():
    return coastlines.land_mask(0.1)


# (latitude, longitude, land?, where): places well inside their land or water,
# lakes and an island in a lake among them, and both sides of the antimeridian.
PLACES = [
    (23.0, 13.0, True, "Sahara"),
    (0.0, -150.0, False, "central Pacific"),
    (42.0, 50.5, False, "Caspian Sea (a lake)"),
    (-1.0, 33.0, False, "Lake Victoria"),
    (47.7, -87.5, False, "Lake Superior"),
    (45.8, -82.2, True, "Manitoulin Island, in Lake Huron"),
    (-19.0, 46.5, True, "Madagascar"),
    (72.0, -40.0, True, "Greenland"),
    (-80.0, 0.0, True, "Antarctica"),
    (43.0, 15.5, False, "Adriatic Sea"),
    (42.5, 13.0, True, "Italy"),
    (52.5, -1.5, True, "England"),
    (56.0, 3.0, False, "North Sea"),
    (43.5, 34.0, False, "Black Sea"),
    (64.0, -150.0, True, "Alaska"),
    (-38.5, 176.0, True, "New Zealand, North Island"),
    (-30.0, 179.9, False, "Pacific west of the antimeridian"),
    (-30.0, -179.9, False, "Pacific east of the antimeridian"),
    (-25.0, 134.0, True, "Australia"),
    (-10.0, -55.0, True, "Brazil"),
]


@pytest.mark.parametrize("lat, lon, land, where", PLACES, ids=[p[3] for p in PLACES])
def test_land_mask_knows_the_geography(mask, lat, lon, land, where):
    row, col = int((90.0 - lat) / 0.1), int((lon + 180.0) / 0.1)
    assert bool(mask[row, col]) is land, where


def test_land_mask_covers_about_a_third_of_the_grid(mask):
    # 29 % of the Earth's surface is land; on a latitude-longitude grid the
    # polar land (Antarctica, Greenland) takes more cells than its area.
    assert mask.shape == (1800, 3600)
    assert 0.30 < mask.mean() < 0.37
    cos = np.cos(np.radians(90.0 - (np.arange(1800) + 0.5) * 0.1))
    by_area = (mask.mean(axis=1) * cos).sum() / cos.sum()
    assert 0.27 < by_area < 0.31


def test_segments_lie_in_their_extent():
    extent = (10.0, 40.0, 20.0, 46.0)
    lines = coastlines.segments(extent)
    assert len(lines) > 20
    for lon, lat in lines:
        # A bin that meets the extent: within its 10 degrees of it.
        assert -180.0 <= lon.min() and lon.max() <= 180.0
        assert lon.max() >= 0.0 and lon.min() <= 30.0 and lat.max() >= 30.0 and lat.min() <= 50.0


def test_stretch_maps_its_percentiles_to_black_and_white_then_gamma():
    # 0, 0.5, ... 100: the 1st and 99.5th percentiles are 1.0 and 99.5 exactly
    # (201 values, linear interpolation at positions 2 and 199).
    values = np.arange(201) / 2.0
    values = np.append(values, np.nan)
    out, (lo, hi) = quicklook.stretch(values)
    assert (lo, hi) == (1.0, 99.5)
    assert out[0] == 0.0 and out[2] == 0.0 and out[199] == 1.0 and out[200] == 1.0
    assert out[100] == pytest.approx(((50.0 - 1.0) / 98.5) ** (1.0 / 1.8), rel=1e-15)
    assert np.isnan(out[-1])


def osmi_l1():
    """The osmi-l1 command of the build."""
    tool = os.environ.get("OSMIL1_TOOL")
    if not tool:
        pytest.skip("OSMIL1_TOOL (the osmi-l1 command of the build) is not set")
    return tool


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    """Two granules of the demo's pass drawn by the package's command."""
    tool = osmi_l1()
    folder = tmp_path_factory.mktemp("pictures")
    subprocess.run([tool, "demo", "--out", str(folder / "pass"), "--granules", "2",
                    "--lines", "100"], check=True, capture_output=True, timeout=300)
    granules = sorted((folder / "pass").glob("OSMI_L1B_*.nc"))
    assert len(granules) == 2
    proc = subprocess.run([sys.executable, "-m", "osmil1.quicklook", *map(str, granules),
                           "-o", str(folder / "pictures")], capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr
    return folder / "pictures", granules, proc.stdout


def test_the_command_writes_two_pictures_and_nothing_else(pictures):
    out, _, printed = pictures
    assert sorted(p.name for p in out.iterdir()) == ["footprint.png", "truecolor.png"]
    assert printed.split() == [str(out / "truecolor.png"), str(out / "footprint.png")]


def test_true_colour_map_shows_water_and_land_where_the_coastlines_are(pictures):
    import xarray as xr

    out, granules, _ = pictures
    img = np.asarray(Image.open(out / "truecolor.png").convert("RGB")).astype(int)
    lats, lons = [], []
    for g in granules:
        with xr.open_dataset(g) as ds:
            lats.append(ds.latitude.values)
            lons.append(ds.longitude.values)
    area = quicklook.pass_area(lats, lons)
    # The map where the drawing says it put it, between the title and the
    # caption.
    layout = {}
    quicklook.true_colour(granules, out.parent / "again.png", layout)
    left, top, right, bottom = layout["map"]
    assert img.shape[:2] == layout["size"][::-1]
    assert (right - left, bottom - top) == (area.width, area.height)
    assert max(area.width, area.height) == 1100
    rgb = img[top:bottom, left:right]

    # Coastline pixels (pycoast's yellow) and the grey outside the swath.
    coast = (rgb[..., 0] > 200) & (rgb[..., 1] > 180) & (rgb[..., 2] < 120)
    outside = (np.abs(rgb - (96, 100, 108)).sum(-1) <= 6)
    assert coast.sum() > 200
    assert 0.2 < outside.mean() < 0.8
    # Cloud-free swath pixels away from the coast: water where the shorelines
    # say water, bluer than red, and land redder than blue.
    lon, lat = area.get_lonlats()
    mask = coastlines.land_mask(0.025)
    row = np.clip(((90.0 - lat) / 0.025).astype(int), 0, mask.shape[0] - 1)
    col = np.clip(((lon + 180.0) / 0.025).astype(int), 0, mask.shape[1] - 1)
    land = mask[row, col]
    near_coast = np.zeros_like(land)
    for dy in range(-8, 9, 4):
        for dx in range(-8, 9, 4):
            near_coast |= np.roll(np.roll(land, dy, 0), dx, 1) != land
    clear = ~outside & ~coast & ~near_coast & (rgb.min(-1) < 140)
    water, ground = clear & ~land, clear & land
    assert water.sum() > 5000 and ground.sum() > 5000
    assert (rgb[water][:, 2] > rgb[water][:, 0]).mean() > 0.95
    assert (rgb[ground][:, 0] > rgb[ground][:, 2]).mean() > 0.95


def test_footprint_plot_has_its_swath_outline_and_coast(pictures):
    out, _, _ = pictures
    img = np.asarray(Image.open(out / "footprint.png").convert("RGB")).astype(int)
    h, w, _ = img.shape
    assert 700 <= w <= 1200 and 300 <= h <= 1300, (w, h)
    # The swath in the colour map's saturated colours, the outlines and the
    # coastlines in near-black, the rest of the map in its pale background.
    saturated = (img.max(-1) - img.min(-1)) > 100
    dark = img.max(-1) < 70
    assert saturated.mean() > 0.08
    assert dark.mean() > 0.005


@pytest.fixture(scope="module")
def long_pass(tmp_path_factory):
    """The Level-1B granules of a pass of 12 granules of 100 lines."""
    tool = osmi_l1()
    folder = tmp_path_factory.mktemp("long_pass")
    subprocess.run([tool, "simulate", "--out", str(folder), "--granules", "12", "--lines", "100"],
                   check=True, capture_output=True, timeout=300)
    subprocess.run([tool, "l1b", "-q", "--jobs", "4", *map(str, sorted(folder.glob("*L1A*.nc")))],
                   check=True, capture_output=True, timeout=300)
    granules = sorted(folder.glob("*L1B*.nc"))
    assert len(granules) == 12
    return granules


def inside(box, size):
    return 0 <= box[0] <= box[2] <= size[0] and 0 <= box[1] <= box[3] <= size[1]


@pytest.mark.parametrize("count", [1, 3, 12])
def test_titles_captions_and_labels_fit_a_pass_of_any_length(long_pass, count, tmp_path):
    files = long_pass[:count]
    true_colour, footprint = {}, {}
    quicklook.true_colour(files, tmp_path / "truecolor.png", true_colour)
    quicklook.footprint(files, tmp_path / "footprint.png", footprint)
    for name, layout in (("truecolor.png", true_colour), ("footprint.png", footprint)):
        assert Image.open(tmp_path / name).size == tuple(layout["size"])
    size = true_colour["size"]
    assert true_colour["title"] and true_colour["caption"]
    for box in true_colour["title"] + true_colour["caption"]:
        assert inside(box, size), (box, size)
    # The text above and below the map, never on it.
    assert max(b[3] for b in true_colour["title"]) <= true_colour["map"][1]
    assert min(b[1] for b in true_colour["caption"]) >= true_colour["map"][3]
    size = footprint["size"]
    assert inside(footprint["title"], size), (footprint["title"], size)
    labels = footprint["labels"]
    # Every granule's start or a time of the track labelled, no two labels
    # on each other.
    assert len(labels) >= count
    for k, a in enumerate(labels):
        assert inside(a, size)
        for b in labels[k + 1:]:
            assert not (a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]), (a, b)


def quicklook_run(*args, cwd=None, checked=False, **kw):
    """python -m osmil1.quicklook ARGS; with checked, its file permissions
    checked even as root (without_override)."""
    cmd = [sys.executable, "-m", "osmil1.quicklook", *map(str, args)]
    return subprocess.run(without_override(cmd) if checked else cmd,
                          capture_output=True, text=True, timeout=300, cwd=cwd, **kw)


def test_a_zarr_store_gives_the_same_pictures_as_its_netcdf_file(pictures, tmp_path):
    out, granules, _ = pictures
    tool = os.environ["OSMIL1_TOOL"]
    stores = []
    for g in granules:
        store = tmp_path / g.name.replace(".nc", ".zarr")
        subprocess.run([tool, "l1b", "-q", "--format", "zarr", str(g).replace("L1B", "L1A"),
                        "-o", str(store)], check=True, capture_output=True, timeout=300)
        stores.append(store)
    proc = quicklook_run(*stores, "-o", tmp_path / "pictures")
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    for name in ("truecolor.png", "footprint.png"):
        assert (tmp_path / "pictures" / name).read_bytes() == (out / name).read_bytes(), name


def test_wrong_inputs_and_outputs_are_refused_with_a_message_and_leave_nothing(pictures, tmp_path):
    out, granules, _ = pictures
    l1a = Path(str(granules[0]).replace("L1B", "L1A"))
    text = tmp_path / "notes_L1B.nc"
    text.write_text("not a granule\n")
    (tmp_path / "a_file").write_bytes(b"")
    before = {p.name: p.read_bytes() for p in out.iterdir()}
    cases = [
        ([l1a], tmp_path / "new" / "deep", "not a Level-1B granule (a Level-1A granule, no variable"),
        ([text], tmp_path / "new" / "deep", "not a netCDF file or Zarr store that can be read"),
        ([tmp_path / "missing_L1B.nc"], tmp_path / "new", "missing_L1B.nc: no such file or folder"),
        (granules, tmp_path / "a_file" / "sub", "cannot create the folder"),
        (granules, out, f"{out / 'truecolor.png'} exists; use --force to replace it"),
    ]
    proc = quicklook_run(granules[0], "", "-o", tmp_path / "new")
    assert proc.returncode == 2 and "an empty path names no granule" in proc.stderr, proc.stderr
    for inputs, where, message in cases:
        proc = quicklook_run(*inputs, "-o", where)
        assert proc.returncode == 1, (inputs, proc.stderr)
        assert message in proc.stderr and "Traceback" not in proc.stderr, proc.stderr
        assert proc.stdout == ""
        assert not (tmp_path / "new").exists()
        assert {p.name: p.read_bytes() for p in out.iterdir()} == before

    # A folder that may not be written: as root, the run goes without
    # root's override of file permissions.
    import shutil
    import tempfile

    shared = Path(tempfile.mkdtemp(prefix="osmil1-quicklook-"))
    try:
        os.chmod(shared, 0o755)
        copies = [shutil.copy(g, shared / g.name) for g in granules]
        for c in copies:
            os.chmod(c, 0o644)
        locked = shared / "locked"
        locked.mkdir()
        os.chmod(locked, 0o555)
        proc = quicklook_run(*copies, "-o", locked, cwd="/", checked=True)
        assert proc.returncode == 1 and "Traceback" not in proc.stderr, proc.stderr
        assert f"cannot write {locked / 'truecolor.png'}: Permission denied" in proc.stderr
        assert list(locked.iterdir()) == []
    finally:
        shutil.rmtree(shared, ignore_errors=True)


def test_force_replaces_the_pictures_and_a_signal_leaves_no_folder_it_made(pictures, tmp_path):
    import signal
    import time

    out, granules, _ = pictures
    target = tmp_path / "pics"
    target.mkdir()
    for name in ("truecolor.png", "footprint.png"):
        (target / name).write_bytes(b"old")
    proc = quicklook_run(*granules, "-o", target, "--force")
    assert proc.returncode == 0, proc.stderr
    for name in ("truecolor.png", "footprint.png"):
        assert (target / name).read_bytes() == (out / name).read_bytes()

    # SIGTERM once the temporaries are there, while the pictures are drawn.
    deep = tmp_path / "made" / "deep"
    run = subprocess.Popen([sys.executable, "-m", "osmil1.quicklook", *map(str, granules),
                            "-o", str(deep)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True)
    while run.poll() is None and not (deep.exists() and any(deep.iterdir())):
        time.sleep(0.005)
    run.send_signal(signal.SIGTERM)
    _, stderr = run.communicate(timeout=120)
    assert run.returncode == -signal.SIGTERM and "Traceback" not in stderr, stderr
    assert not (tmp_path / "made").exists(), sorted(map(str, (tmp_path / "made").rglob("*")))
