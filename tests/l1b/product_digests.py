# SPDX-License-Identifier: MIT
"""The products held to their digests: the Level-1A granules and the table
that `osmi-l1 simulate` writes, the Level-1B granules that `osmi-l1 l1b`
writes from them (netCDF files, with one and with four threads, the netCDF
bytes on standard output, and a Zarr store), and the table's dumps. Each is
digested and compared with product_digests.txt beside this script, so that a
change of the code or of a dependency's release that changes a product
fails here.

What a digest covers. Text (the dumps, the store's metadata) is
taken as its raw bytes: nothing in it depends on a library's release. A
binary file cannot be: HDF4 writes its own version into every file it
makes, and netCDF writes `_NCProperties` (its version and HDF5's) into
every netCDF-4 file, and HDF5 may place the same objects at other addresses
in another release; so the raw bytes of the same product differ between
releases of the libraries. A binary product is digested as its readers see
it instead: every dimension, every variable's type, dimensions, shape,
chunking, filters, attributes (name, type, value) and values, the file's
attributes, and every stored chunk as HDF5 returns it (offset, filter mask,
the compressed bytes themselves: a compressor whose output changes changes
the product), read by netCDF4-python and HDF5's chunk queries
(stored_chunks); a table as pyhdf reads it (every vdata's name, class,
reference, fields, attributes and records). Left out are only the parts
that carry the libraries' own versions (`_NCProperties`, which
netCDF4-python does not list, and HDF4's version record, which no reader of
vdatas sees), where HDF5 puts things, and the attributes that hold the time
and command line of the run, `date_created` and `history`.

usage: product_digests.py OSMI_L1 STORED_CHUNKS WORK_DIR [--update]
  --update writes product_digests.txt from this run's products instead of
  comparing (for a change of product that is meant); on a release other than
  Debian 12 it writes that release's own digests of the products it writes
  otherwise.
"""
import hashlib
import json
import subprocess
import sys
from pathlib import Path

import netCDF4
import numcodecs
import numpy as np
from pyhdf.HDF import HDF, HC
from pyhdf.SD import SD
import pyhdf.V  # noqa: F401  (HDF.vgstart needs it imported)
import pyhdf.VS  # noqa: F401  (HDF.vstart needs it imported)

stored_chunks = sys.argv[2]
update = "--update" in sys.argv[4:]
sys.argv[1:] = sys.argv[1:2] + sys.argv[3:4]
from product_script import check, exe, finish, run, work  # noqa: E402

DIGESTS = Path(__file__).with_name("product_digests.txt")
RUN_ATTRIBUTES = {"date_created", "history"}


def feed(h, *parts):
    for p in parts:
        h.update(p if isinstance(p, bytes) else repr(p).encode())
        h.update(b"\0")


def netcdf_digest(path):
    h = hashlib.sha256()
    with netCDF4.Dataset(path) as f:
        f.set_auto_maskandscale(False)
        check(not f.groups, f"{path}: no groups expected")
        feed(h, f.data_model)
        for d in f.dimensions.values():
            feed(h, "dim", d.name, int(d.size), bool(d.isunlimited()))
        for name in f.ncattrs():
            if name not in RUN_ATTRIBUTES:
                value = f.getncattr(name)
                feed(h, "att", name, type(value).__name__, np.asarray(value).dtype.str,
                     np.asarray(value).tobytes())
        for v in f.variables.values():
            # As plain Python values, which print alike in every release of
            # numpy and netCDF4-python: the chunk sizes, and the filters in
            # use (a release lists more filters that are not).
            chunking = v.chunking()
            if not isinstance(chunking, str):
                chunking = [int(n) for n in chunking]
            filters = sorted((k, int(on)) for k, on in v.filters().items() if on)
            feed(h, "var", v.name, v.dtype.str, v.dimensions, tuple(int(n) for n in v.shape),
                 chunking, filters, v.endian())
            for name in v.ncattrs():
                value = v.getncattr(name)
                feed(h, "att", name, type(value).__name__, np.asarray(value).dtype.str,
                     np.asarray(value).tobytes())
            feed(h, "values", np.asarray(v[...]).tobytes())
    r = subprocess.run([stored_chunks, str(path)], capture_output=True)
    check(r.returncode == 0, f"stored_chunks {path} failed: {r.stderr!r}")
    feed(h, "stored", r.stdout)
    return h.hexdigest()


def table_digest(path):
    h = hashlib.sha256()
    sd = SD(str(path))
    feed(h, "sd", sd.info(), sorted(sd.attributes().items()))
    sd.end()
    f = HDF(str(path), HC.READ)
    vs = f.vstart()
    for info in vs.vdatainfo():
        feed(h, "vdata", info)
        vd = vs.attach(info[2])
        feed(h, vd.fieldinfo(), sorted(vd.attrinfo().items()), vd.read(vd.inquire()[0]))
        vd.detach()
    vs.end()
    vg = f.vgstart()
    ref = -1
    while True:
        try:
            ref = vg.getid(ref)
        except Exception:  # pyhdf's way of saying there is no next vgroup
            break
        g = vg.attach(ref)
        # _name and _class: the vgroup attributes pyhdf documents.
        feed(h, "vgroup", g._name, g._class, g.tagrefs())
        g.detach()
    vg.end()
    f.close()
    return h.hexdigest()


def zarr_digest(folder):
    """Every file of the store by name: JSON parsed (the run's attributes
    dropped, the rest as written), chunks as the bytes their array's
    compressor (numcodecs) decodes them to. Unlike the netCDF files' chunks, the store's are not held as
    compressed: Debian 13's compressor writes other streams than Debian 12's
    for some of them, of the same bytes."""
    h = hashlib.sha256()
    for p in sorted(folder.rglob("*")):
        if not p.is_file():
            continue
        data = p.read_bytes()
        if not p.name.startswith("."):
            codec = json.loads((p.parent / ".zarray").read_text())["compressor"]
            data = bytes(numcodecs.get_codec(codec).decode(data)) if codec else data
        elif p.name in (".zattrs", ".zmetadata"):
            doc = json.loads(data)
            for attrs in [doc] + list(doc.get("metadata", {}).values()):
                for key in RUN_ATTRIBUTES:
                    attrs.pop(key, None)
            data = json.dumps(doc).encode()
        feed(h, str(p.relative_to(folder)), data)
    return h.hexdigest()


def raw_digest(data):
    return hashlib.sha256(data).hexdigest()


BASE_RELEASE = "debian-12"


def os_release():
    """This machine's release as "ID-VERSION_ID" (debian-12, debian-13)."""
    fields = {}
    try:
        for line in Path("/etc/os-release").read_text().splitlines():
            key, _, value = line.partition("=")
            fields[key] = value.strip().strip('"')
    except OSError:
        pass
    return f"{fields.get('ID', 'unknown')}-{fields.get('VERSION_ID', '')}"


digests = {}
run("simulate", "--out", "pass", "--granules", "2", "--lines", "130")
granules = sorted((work / "pass").glob("OSMI_L1A_*.nc"))
check(len(granules) == 2, f"two Level-1A granules, found {granules}")
digests["table"] = table_digest(work / "pass" / "sample_table.hdf")
for k, g in enumerate(granules):
    digests[f"l1a.{k}"] = netcdf_digest(g)
    one = work / f"l1b_{k}_one_thread.nc"
    four = work / f"l1b_{k}_four_threads.nc"
    run("l1b", "-q", str(g), "-o", str(one), "--threads", "1")
    run("l1b", "-q", str(g), "-o", str(four), "--threads", "4")
    digests[f"l1b.{k}"] = netcdf_digest(one)
    check(netcdf_digest(four) == digests[f"l1b.{k}"], f"granule {k}: four threads, another product")
    piped = work / f"l1b_{k}_stdout.nc"
    with open(piped, "wb") as out:
        r = subprocess.run([exe, "l1b", "-q", str(g), "-o", "-", "--threads", "2"], cwd=work,
                           stdout=out, stderr=subprocess.PIPE)
    check(r.returncode == 0, f"osmi-l1 l1b -o - failed: {r.stderr!r}")
    digests[f"l1b_stdout.{k}"] = netcdf_digest(piped)
run("l1b", "-q", str(granules[0]), "-o", "store.zarr", "--format", "zarr", "--threads", "2")
digests["l1b_zarr.0"] = zarr_digest(work / "store.zarr")
table = "pass/sample_table.hdf"  # named as the work folder sees it: dumps show the name
for name, args in (("dump", ()), ("dump_json", ("--json",)), ("dump_csv", ("--csv",)),
                   ("dump_entry_json", ("--entry", "1", "--json"))):
    digests[name] = raw_digest(run("table", "dump", table, *args).stdout.encode())

# The held digests are Debian 12's ("name digest"); a product that another
# release writes otherwise, known and accepted, is held for that release
# too ("name@debian-13 digest"), so that each release is held to its own.
held = dict(line.split() for line in DIGESTS.read_text().splitlines() if line.strip())
release = os_release()
if update:
    if release == BASE_RELEASE:
        kept = {k: v for k, v in held.items() if "@" in k}
        held = dict(digests, **kept)
    else:
        held = {k: v for k, v in held.items() if not k.endswith("@" + release)}
        held.update({f"{k}@{release}": v for k, v in digests.items() if held.get(k) != v})
    DIGESTS.write_text("".join(f"{k} {v}\n" for k, v in sorted(held.items())))
    print(f"wrote {DIGESTS}")
    sys.exit(0)
base = {k: v for k, v in held.items() if "@" not in k}
check(set(base) == set(digests), f"products {sorted(digests)} against held {sorted(base)}")
for k in sorted(digests):
    expected = held.get(f"{k}@{release}", base.get(k))
    check(expected == digests[k], f"{k}: digest {digests[k]}, held {expected} ({release})")
finish()
