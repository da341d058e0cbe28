# SPDX-License-Identifier: MIT
"""Fixtures shared by the package's tests."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import Optional

import pytest

from support import CLib, library_path, write_granules


@pytest.fixture(scope="session")
def clib() -> CLib:
    return CLib(library_path())


@pytest.fixture(scope="session")
def sample_table(tmp_path_factory) -> Path:
    """The tests' calibration table: a closed entry for 2020-001 to
    2025-365 and an open one from 2026-001 on (see make_table.cpp)."""
    maker = os.environ.get("OSMIL1_MAKE_TABLE")
    if not maker:
        pytest.skip("OSMIL1_MAKE_TABLE (the table maker of the build) is not set")
    path = tmp_path_factory.mktemp("table") / "sample_table.hdf"
    subprocess.run([maker, str(path)], check=True, timeout=60)
    return path


def _simulator() -> Optional[str]:
    """The osmi-l1 command of the build, when its demo writes granules."""
    tool = os.environ.get("OSMIL1_TOOL")
    if not tool or not os.path.exists(tool):
        return None
    usage = subprocess.run([tool, "demo", "--help"], capture_output=True, text=True,
                           timeout=60)
    return tool if "--granules" in usage.stdout + usage.stderr else None


@pytest.fixture(scope="session")
def granule_source(request):
    """Fills a folder with a few small granules and returns it: made by the
    demo's simulator, or, in a build without the command, by the tests' own
    writer of the same format over the tests' table."""
    tool = _simulator()

    def make(folder: Path) -> Path:
        if tool:
            subprocess.run([tool, "demo", "--granules", "3", "--lines", "8",
                            "--out", str(folder)], check=True, capture_output=True,
                           timeout=120)
        else:
            write_granules(folder, request.getfixturevalue("sample_table"), count=3,
                           lines=8, npix=40)
        return folder

    return make
