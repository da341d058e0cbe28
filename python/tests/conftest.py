# SPDX-License-Identifier: MIT
"""Fixtures shared by the package's tests."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

from support import CLib, library_path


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
