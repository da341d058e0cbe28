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
