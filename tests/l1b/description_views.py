# SPDX-License-Identifier: MIT
"""The views of the Level-1B variables agree with the files the writer makes
from its one description of them: docs/l1b-format.md's variable table and
the Satpy reader's YAML give each variable of the file, with its type,
units, standard name and valid range, and no other.

usage: description_views.py OSMI_L1 WORK_DIR
"""
import re
from pathlib import Path

import netCDF4
import numpy as np
import yaml

from product_script import check, finish, run, work

top = Path(__file__).resolve().parents[2]
run("simulate", "--out", "pass", "--granules", "1", "--lines", "4")
run("l1b", str(next((work / "pass").glob("*L1A*.nc")).relative_to(work)), "-o", "p.nc")
ds = netCDF4.Dataset(work / "p.nc")
TYPES = {"float32": np.float32, "double": np.float64, "uint8": np.uint8, "int32": np.int32}
bands = sorted(v for v in ds.variables if v.startswith("band_"))

# The documented table: | `name` | type | `units` | attributes | content |
doc = (top / "docs" / "l1b-format.md").read_text()
table = doc[doc.index("| variable | type | units |"):].split("\n\n")[0].splitlines()[2:]
documented = {}
for row in table:
    cells = [c.strip() for c in row.strip("|").split("|")]
    names = re.findall(r"`([a-z0-9_]+)(?:\([a-z]+\))?`", cells[0])
    if "…" in cells[0]:
        names = bands
    for name in names:
        documented[name] = cells
check(set(documented) == set(ds.variables),
      f"documented {sorted(documented)} against the file's {sorted(ds.variables)}")
for name, (_, type_text, units, attributes, _content) in documented.items():
    if name not in ds.variables:
        continue
    v = ds[name]
    check(v.dtype == TYPES[type_text.split(",")[0]], f"docs: {name} type {type_text}")
    if "units" in v.ncattrs():
        want = re.sub(r"\d{4}-\d\d-\d\d", "YYYY-MM-DD", v.units)
        check(f"`{want}`" in units, f"docs: {name} units {units!r}, file {v.units!r}")
    if "standard_name" in v.ncattrs():
        check(f'`standard_name = "{v.standard_name}"`' in attributes, f"docs: {name} standard_name")
    rng = re.search(r"`valid_range = ([-\d.]+), ([-\d.]+)`", attributes)
    if "valid_range" in v.ncattrs():
        check(rng is not None and [float(rng[1]), float(rng[2])] == list(v.valid_range),
              f"docs: {name} valid_range")
    else:
        check(rng is None and "valid_range" not in attributes, f"docs: {name} has no valid_range")

# The Satpy reader's datasets: one per per-pixel variable.
config = yaml.load((top / "python" / "osmil1" / "satpy_reader" / "etc" / "readers" /
                    "osmi_l1b.yaml").read_text(), Loader=yaml.BaseLoader)
datasets = config["datasets"]
per_pixel = [n for n, v in ds.variables.items() if v.dimensions == ("line", "pixel")]
check(sorted(datasets) == sorted(per_pixel), f"YAML datasets {sorted(datasets)}")
for name, info in datasets.items():
    if name not in ds.variables:
        continue
    v = ds[name]
    check(info["name"] == name and info["file_key"] == name, f"YAML: {name} name and file_key")
    # A band's radiance is the file's variable; its reflectance the reader's.
    plain = info.get("calibration", {}).get("radiance", info)
    check(plain["standard_name"] == v.standard_name, f"YAML: {name} standard_name")
    check(plain["units"] == v.units, f"YAML: {name} units {plain['units']!r}, file {v.units!r}")
    if "central_wavelength_nm" in v.ncattrs():
        # The nominal response: 20 nm about the centre, 40 nm from 700 nm on.
        nm = float(v.central_wavelength_nm)
        half = 20.0 if nm >= 700.0 else 10.0
        want = [(nm - half) / 1000.0, nm / 1000.0, (nm + half) / 1000.0]
        check(np.allclose([float(w) for w in info.get("wavelength", [])], want, rtol=0, atol=1e-12),
              f"YAML: {name} wavelength {info.get('wavelength')}")
        check(sorted(info.get("calibration", {})) == ["radiance", "reflectance"],
              f"YAML: {name} calibrations")
    else:
        check("wavelength" not in info and "calibration" not in info,
              f"YAML: {name} has no wavelength or calibration")
finish()
