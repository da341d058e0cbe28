# SPDX-License-Identifier: MIT
"""The package as one whole: every public name resolves and has a stub, the
status values are the header's, the version is the build's."""

import ast
import importlib.metadata
import re
from pathlib import Path

import osmil1

ROOT = Path(__file__).resolve().parents[2]


def test_public_names_resolve_and_have_stubs():
    stub = ast.parse((ROOT / "python" / "osmil1" / "__init__.pyi").read_text())
    stubbed = {n.id for node in ast.walk(stub) if isinstance(node, ast.AnnAssign)
               for n in [node.target] if isinstance(n, ast.Name)}
    stubbed |= {node.name for node in ast.walk(stub)
                if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert len(set(osmil1.__all__)) == len(osmil1.__all__)
    for name in osmil1.__all__:
        assert hasattr(osmil1, name), name
        assert name in stubbed, f"{name} has no stub"
    core_stub = (ROOT / "python" / "osmil1" / "_core.pyi").read_text()
    for name in dir(osmil1._core):
        if not name.startswith("_"):
            assert re.search(rf"^(def|class) {name}\b|^{name}:", core_stub, re.M), name


def test_status_values_and_version_come_from_the_build():
    header = (ROOT / "include" / "osmil1.h").read_text()
    values = dict(re.findall(r"#define OSMI_((?:CAL|LOCATE|LEAP)_\w+) \(?(-?\d+)\)?", header))
    assert len(values) == 16
    for name, value in values.items():
        assert getattr(osmil1, name) == int(value), name
    assert osmil1.CAL_STATUS_MEANINGS[osmil1.CAL_ERR_NO_ENTRY] == \
        osmil1.cal_strerror(-3) == "no calibration entry covers the scan time"
    assert osmil1.cal_strerror(7) == "unknown status"
    assert osmil1.__version__ == importlib.metadata.version("osmil1")
    project = re.search(r"project\(osmi-l1 VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text())
    assert osmil1.__version__ == project.group(1)
