# SPDX-License-Identifier: MIT
"""The Satpy reader ``osmi_l1b`` for OSMI Level-1B granules.

Satpy finds it through the package's ``satpy.readers`` entry point, which
names this package: Satpy reads ``etc/readers/osmi_l1b.yaml`` beside this
file, and the YAML names the file handler in :mod:`.osmi_l1b`. Importing
this package imports nothing of Satpy; :func:`config_dir` gives the folder
for ``SATPY_CONFIG_PATH`` where the entry point is not seen.
"""

from __future__ import annotations

from pathlib import Path

__all__ = ["config_dir"]


def config_dir() -> str:
    """The folder that holds ``readers/osmi_l1b.yaml``."""
    return str(Path(__file__).resolve().parent / "etc")
