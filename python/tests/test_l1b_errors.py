# SPDX-License-Identifier: MIT
"""The step's failures as the command and Python report them: for each, the
command's exit status and message and Python's class, errno, filename and
message as stated here, and both agreeing with the one table of error kinds
(osmil1._l1b.ERROR_KINDS) for the kind the step's error carried."""

from __future__ import annotations

import errno
import json
import os
import resource
import subprocess
import sys

import pytest

import osmil1
from l1b_support import CRASH_REFUSALS, crash_hdf5, hang_hdf5, simulated_granule
from support import without_override

pytest.importorskip("osmil1._l1b")
import osmil1._l1b  # noqa: E402
import osmil1.errors  # noqa: E402

FORCE_WORDS = "{l1a}: the output {out} exists; use {force} to replace it"
UNITS = ('the band units "m" are not those of a spectral radiance: UDUNITS-2 cannot convert them '
         "to W m-2 sr-1 um-1")

# case, the kind its error carries, the exit status, the command's message
# (after "osmi-l1 l1b: "; a tuple: one of them), Python's class, its errno
# and filename, and Python's message where it differs.
CASES = [
    ("output exists", "exists", 1, FORCE_WORDS.replace("{force}", "--force"),
     "L1BFileExistsError", errno.EEXIST, "{out}", FORCE_WORDS.replace("{force}", "force=True")),
    ("missing granule", "not_found", 1, "{l1a}: cannot read: No such file or directory",
     "L1BFileNotFoundError", errno.ENOENT, "{l1a}", None),
    ("granule is a folder", "is_directory", 1, "{l1a}: not a regular file",
     "L1BIsADirectoryError", errno.EISDIR, "{l1a}", None),
    ("missing table", "not_found", 1, "{table}: cannot be opened: no such file",
     "L1BFileNotFoundError", errno.ENOENT, "{table}", None),
    ("unreadable table", "permission", 1, "{table}: cannot be opened: permission denied",
     "L1BPermissionError", errno.EACCES, "{table}", None),
    ("output folder missing", "not_found", 1, "{out}: cannot write: No such file or directory",
     "L1BFileNotFoundError", errno.ENOENT, "{out}", None),
    ("output past the file-size limit", "system", 1,
     "{out}: cannot write: file too large (the file-size limit, ulimit -f)",
     "_L1BOSError", errno.EFBIG, "{out}", None),
    ("reader gives no answer", "time_limit", 1,
     "{l1a}: damaged file: the reader gave no answer for 0.5 s", "L1BError", 0, None, None),
    # The reader crashes with HDF5 1.10; with 1.14 it refuses the chunk.
    ("reader crashes", ("reader_failed", "refused"), 1,
     tuple("{l1a}: " + words for words in CRASH_REFUSALS), "L1BError", 0, None, None),
    ("band units", "bad_argument", 2, "--units: " + UNITS, "L1BError", 0, None, UNITS),
]

# osmil1.l1b.run in a process of its own (under the case's limits and
# permissions); prints what it raised, and the kind its step error carried.
PYTHON_RUN = """
import json, sys
import osmil1.l1b
try:
    osmil1.l1b.run(**json.loads(sys.argv[1]))
    print("null")
except osmil1.L1BError as e:
    print(json.dumps({"class": type(e).__name__, "errno": getattr(e, "errno", 0),
                      "filename": getattr(e, "filename", None), "message": e.message,
                      "oserror": isinstance(e, OSError), "kind": e.__context__.kind}))
"""


def file_size_limit():
    resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))


@pytest.mark.parametrize("case, kind, status, message, cls, errno_value, culprit, py_message",
                         CASES, ids=[c[0] for c in CASES])
def test_a_failure_reads_the_same_through_the_command_and_python(
        case, kind, status, message, cls, errno_value, culprit, py_message, tmp_path):
    damage = {"reader gives no answer": hang_hdf5, "reader crashes": crash_hdf5}.get(case)
    granule = simulated_granule(tmp_path / "sim", damage)
    paths = {"l1a": str(granule), "out": str(tmp_path / "x_L1B.nc"), "table": None}
    args, options, wrap, limit = [], {}, list, None
    if case == "output exists":
        (tmp_path / "x_L1B.nc").write_bytes(b"keep me")
    elif case == "missing granule":
        paths["l1a"] = str(tmp_path / "nonexistent_L1A.nc")
    elif case == "granule is a folder":
        paths["l1a"] = str(tmp_path / "folder_L1A.nc")
        os.mkdir(paths["l1a"])
    elif case == "missing table":
        paths["table"] = str(tmp_path / "missing.hdf")
    elif case == "unreadable table":
        paths["table"] = str(tmp_path / "locked.hdf")
        with open(paths["table"], "wb") as f:
            f.write((granule.parent / "sample_table.hdf").read_bytes())
        os.chmod(paths["table"], 0)
        wrap = without_override
    elif case == "output folder missing":
        paths["out"] = str(tmp_path / "no" / "x_L1B.nc")
    elif case == "output past the file-size limit":
        limit = file_size_limit
    elif case == "reader gives no answer":
        args, options = ["--stall", "0.5"], {"stall": 0.5}
    elif case == "band units":
        args, options = ["--units", "m"], {"units": "m"}
    if paths["table"]:
        args += ["--table", paths["table"]]
        options["table"] = paths["table"]

    cmd = subprocess.run(wrap([os.environ["OSMIL1_TOOL"], "l1b", "-q", paths["l1a"],
                               "-o", paths["out"], *args]),
                         capture_output=True, text=True, preexec_fn=limit)
    py = subprocess.run(wrap([sys.executable, "-c", PYTHON_RUN,
                              json.dumps({"l1a": paths["l1a"], "out": paths["out"], **options})]),
                        capture_output=True, text=True, preexec_fn=limit)
    assert py.returncode == 0, py.stderr
    raised = json.loads(py.stdout)

    assert cmd.returncode == status, cmd.stderr
    said = cmd.stderr.splitlines()[0]
    assert said.startswith("osmi-l1 l1b: "), cmd.stderr
    said = said[len("osmi-l1 l1b: "):]
    if isinstance(message, tuple):
        assert any(said.startswith(m.format(**paths)) for m in message), said
    else:
        assert said == message.format(**paths)
    assert raised["class"] == cls
    assert raised["message"] == (said if py_message is None else py_message.format(**paths))
    assert raised["oserror"] == (errno_value != 0) and raised["errno"] == errno_value
    assert raised["filename"] == (culprit.format(**paths) if culprit else None)
    assert raised["kind"] in (kind if isinstance(kind, tuple) else (kind,))
    # The one table gives both ends.
    kinds = {name: (exit_status, name_of_class)
             for name, exit_status, name_of_class in osmil1._l1b.ERROR_KINDS}
    assert kinds[raised["kind"]] == (cmd.returncode, raised["class"])
    # Nothing is left of the output but what was there.
    if case == "output exists":
        assert (tmp_path / "x_L1B.nc").read_bytes() == b"keep me"
    else:
        assert not os.path.exists(paths["out"])


def test_every_kind_names_a_class_of_the_package():
    for name, exit_status, name_of_class in osmil1._l1b.ERROR_KINDS:
        cls = getattr(osmil1.errors, name_of_class)
        assert issubclass(cls, osmil1.L1BError) and exit_status in (1, 2), name
    assert len({name for name, _, _ in osmil1._l1b.ERROR_KINDS}) == len(osmil1._l1b.ERROR_KINDS)
