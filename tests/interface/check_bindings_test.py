# SPDX-License-Identifier: MIT
"""The bindings' check (cmake/check_bindings.py) fails on a header that the
bindings no longer follow, naming the routine or constant and each binding:
a copy of the header with one routine added, with an argument's type, name,
constness, documented length or nullness changed, and with a constant added
or changed; and it passes on the header as it is.

    check_bindings_test.py SOURCE_DIR
"""

import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(sys.argv[1])
HEADER = (SOURCE / "include" / "osmil1.h").read_text()
END = HEADER.rindex("#ifdef __cplusplus")
FORTRAN = "fortran/osmil1.f90"
CORE = "python/src/core.cpp"


def added(text):
    return HEADER[:END] + text + "\n" + HEADER[END:]


def replaced(old, new):
    assert HEADER.count(old) == 1, old
    return HEADER.replace(old, new)


# (what changes, the header, lines the check must print: each a list of
# words that one line holds together)
CASES = [
    ("a routine added",
     added("OSMIL1_API int osmi_added(const double *pos, double gha);"),
     [["osmi_added:", "not bound in Fortran", FORTRAN],
      ["osmi_added:", "not bound in Python", CORE]]),
    ("an argument's type changed",
     replaced("double *partials,\n                           double gha);",
              "double *partials,\n                           float gha);"),
     [["osmi_gdtoc argument gha:", "C float", "real(c_float)", FORTRAN],
      ["osmi_gdtoc argument gha:", "C float", "loop gdtoc", CORE]]),
    ("an argument renamed",
     replaced("OSMIL1_API int tcset(const char *ident,", "OSMIL1_API int tcset(const char *name,"),
     [["tcset:", "C arguments (name, msg, value)", FORTRAN],
      ["tcset argument name:", "_core.pyi"],
      ["tcset:", "osmil1.tcset takes (ident, value)"]]),
    ("an input made an output",
     replaced("OSMIL1_API int locate(const double *posvel,", "OSMIL1_API int locate(double *posvel,"),
     [["locate argument posvel:", "intent(in) for a pointer the routine writes", FORTRAN],
      ["locate:", "loop locate", CORE]]),
    ("a documented length changed",
     replaced(" *  partials  double[9] or null: row i holds d(pos[i])/d(lat, lon, h),",
              " *  partials  double[6] or null: row i holds d(pos[i])/d(lat, lon, h),"),
     [["osmi_gdtoc argument partials:", "not of 6 elements", FORTRAN],
      ["osmi_gdtoc argument partials:", "6 elements", "loop gdtoc", CORE]]),
    ("null accepted where it was not",
     replaced(" *  pos       double[3], always written: x, y, z (metres), in the frame whose",
              " *  pos       double[3] or null: x, y, z (metres), in the frame whose"),
     [["osmi_gdtoc argument pos:", "not optional, where the header accepts null", FORTRAN]]),
    ("a constant added",
     added("#define OSMI_ADDED (-7)"),
     [["constant OSMI_ADDED:", "no parameter in Fortran", FORTRAN],
      ["constant OSMI_ADDED:", "_core.ADDED", CORE],
      ["constant OSMI_ADDED:", "_core.pyi"],
      ["constant OSMI_ADDED:", "__init__.pyi"]]),
    ("a constant's value changed",
     replaced("#define OSMI_LOCATE_BEHIND 2", "#define OSMI_LOCATE_BEHIND 3"),
     [["constant OSMI_LOCATE_BEHIND:", "C 3", FORTRAN]]),
]


def check(header: str):
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "osmil1.h"
        path.write_text(header)
        run = subprocess.run(
            [sys.executable, str(SOURCE / "cmake" / "check_bindings.py"), "--header", str(path),
             "--fortran", str(SOURCE / FORTRAN), "--core", str(SOURCE / CORE),
             "--stubs", str(SOURCE / "python" / "osmil1")],
            capture_output=True, text=True, cwd=SOURCE)
    return run.returncode, run.stderr.replace(str(SOURCE) + "/", "")


failed = []
code, err = check(HEADER)
if code != 0:
    failed.append(f"the header as it is: exit {code}\n{err}")
for what, header, wanted in CASES:
    code, err = check(header)
    lines = err.splitlines()
    if code == 0:
        failed.append(f"{what}: the check passed")
    for words in wanted:
        if not any(all(w in line for w in words) for line in lines):
            failed.append(f"{what}: no line with {words} in\n{err}")
for f in failed:
    print(f, file=sys.stderr)
sys.exit(1 if failed else 0)
