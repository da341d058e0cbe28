# SPDX-License-Identifier: MIT
"""The Level-1B product as other tools see it: `osmi-l1 simulate` then
`osmi-l1 l1b`, serially and with --jobs 2; netCDF4-python reads both and finds
every variable identical bit for bit; `ncdump -h` shows the CF attributes;
xarray opens the file with latitude, longitude and time as coordinates.
Every file the two commands write opens for writing with netCDF4-python and
xarray (an attribute changed and a variable added in place), and reads back
with its values unchanged.

usage: check_with_python.py OSMI_L1 WORK_DIR
"""
import subprocess
from pathlib import Path

import netCDF4
import numpy as np
import xarray as xr

from product_script import check, exe, finish, run, work


run("simulate", "--out", "pass", "--granules", "2", "--lines", "70")
l1a = sorted(str(p.relative_to(work)) for p in (work / "pass").glob("*L1A*.nc"))
check(len(l1a) == 2, f"two Level-1A granules, found {l1a}")
(work / "serial").mkdir()
(work / "jobs").mkdir()
run("l1b", *l1a, "-o", "serial")
run("l1b", *l1a, "-o", "jobs", "--jobs", "2")
# The product on standard output (-o -), written through a temporary.
(work / "stdout").mkdir()
with open(work / "stdout" / "piped.nc", "wb") as piped:
    r = subprocess.run([exe, "l1b", l1a[0], "-o", "-"], cwd=work, stdout=piped,
                       stderr=subprocess.PIPE, text=False)
    check(r.returncode == 0, f"osmi-l1 l1b -o - failed: {r.stderr!r}")

for name in (Path(p).name.replace("L1A", "L1B") for p in l1a):
    a = netCDF4.Dataset(work / "serial" / name)
    b = netCDF4.Dataset(work / "jobs" / name)
    a.set_auto_maskandscale(False)
    b.set_auto_maskandscale(False)
    check(set(a.variables) == set(b.variables), f"{name}: the same variables")
    for v in a.variables:
        x, y = a[v][:], b[v][:]
        check(x.dtype == y.dtype and x.tobytes() == y.tobytes(), f"{name}: {v} differs between runs")
    for att in ("calibration_entry_start", "time_coverage_start", "time_coverage_end"):
        check(a.getncattr(att) == b.getncattr(att), f"{name}: {att}")
    # Chunked by blocks of lines, deflate with shuffle.
    f = a["band_865"].filters()
    check(f["zlib"] and f["shuffle"], f"{name}: band_865 compressed with shuffle: {f}")
    check(a["band_865"].chunking() == [64, 1044], f"{name}: chunks {a['band_865'].chunking()}")
    a.close()
    b.close()

product = work / "serial" / Path(l1a[0]).name.replace("L1A", "L1B")
header = subprocess.run(["ncdump", "-h", str(product)], capture_output=True, text=True).stdout
for text in (':Conventions = "CF-1.10"', "latitude:standard_name = \"latitude\"",
             "longitude:units = \"degrees_east\"", "solar_zenith_angle:standard_name",
             "sensor_azimuth_angle:standard_name", "latitude:_FillValue",
             "quality_flag:flag_values", "quality_flag:flag_meanings",
             "band_412:coordinates = \"time latitude longitude\"", "time:calendar",
             ":history", ":date_created", ":source", ":osmil1_version", ":calibration_table",
             ":calibration_entry_start", ":time_coverage_start", ":title"):
    check(text in header, f"ncdump -h shows {text}")

ds = xr.open_dataset(product)
check({"latitude", "longitude", "time"} <= set(ds.coords), f"coordinates {list(ds.coords)}")
check(ds.time.dtype.kind == "M", f"time decoded as datetimes: {ds.time.dtype}")
check(str(ds.time.values[0]).startswith("2026-06-21T10:00:00"), f"first time {ds.time.values[0]}")
check(ds.band_865.dims == ("line", "pixel") and ds.band_865.dtype == np.float32, "band_865")
check(float(ds.latitude.min()) > 40 and float(ds.latitude.max()) < 60, "latitudes of the pass")
check(ds.band_865.attrs["units"] == "mW cm-2 um-1 sr-1", "band units")
ds.close()

# Updated in place, as users fix attributes: netCDF4-python in mode "a",
# then xarray's mode="a"; every variable keeps its bits.
for path in sorted(work.glob("*/*.nc")):
    with netCDF4.Dataset(path) as d:
        d.set_auto_maskandscale(False)
        before = {v: d[v][:].tobytes() for v in d.variables}
    try:
        with netCDF4.Dataset(path, "a") as d:
            d.setncattr("comment", "fixed in place")
            d[next(iter(d.variables))].setncattr("comment", "fixed in place")
        xr.Dataset({"added": ("added", np.arange(3, dtype=np.int32))}).to_netcdf(path, mode="a")
    except Exception as e:  # noqa: BLE001 - the failure is the finding
        check(False, f"{path.relative_to(work)} does not open for writing: {e}")
        continue
    with netCDF4.Dataset(path) as d:
        d.set_auto_maskandscale(False)
        check(d.getncattr("comment") == "fixed in place", f"{path.name}: the attribute written")
        check(list(d["added"][:]) == [0, 1, 2], f"{path.name}: the variable added")
        for v, bits in before.items():
            check(d[v][:].tobytes() == bits, f"{path.name}: {v} changed by the update")

finish()
