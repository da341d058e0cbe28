# SPDX-License-Identifier: MIT
"""Fixtures shared by the package's tests."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

import osmil1._core
from support import CLib, library_path


@pytest.fixture(scope="session")
def clib() -> CLib:
    return CLib(library_path())


@pytest.fixture(scope="session")
def build_dir() -> Path:
    env = os.environ.get("OSMIL1_BUILD_DIR")
    if env:
        return Path(env)
    return Path(osmil1._core.__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def sample_table(tmp_path_factory) -> Path:
    """A calibration table with one open entry."""
    path = tmp_path_factory.mktemp("table") / "sample_table.hdf"
    path.write_bytes(b"placeholder")
    return path


@pytest.fixture(scope="session")
def granule_source(sample_table):
    """Fills a folder with granules of the demo's format and returns it."""
    from test_dask import write_granules

    def make(folder: Path) -> Path:
        write_granules(folder, sample_table, count=3, lines=8, npix=40)
        return folder

    return make
