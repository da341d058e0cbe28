# SPDX-License-Identifier: MIT
"""The package's build for pip: CMake configures and builds the library,
the package's extensions and the osmi-l1 command for the interpreter that
runs pip, installs them into a scratch prefix laid out as the package (the
shared library inside osmil1/, next to the extensions and the command's
program, which find it through their RPATH $ORIGIN), and setuptools puts
that tree into the wheel, with the manual pages osmi-l1(1) and
osmi-l1-dask(1) as data files (PREFIX/share/man/man1, where man finds them
beside PREFIX/bin). The commands osmi-l1 and osmi-l1-dask are entry points
(pyproject.toml): osmi-l1 runs the package's program (osmil1.command).
Settings come from pyproject.toml."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# Where the build's files go: build/pip, or OSMIL1_PIP_BUILD_DIR (the test
# suite's own folder, so that a test never writes into the source tree).
WORK = Path(os.environ.get("OSMIL1_PIP_BUILD_DIR") or ROOT / "build" / "pip")


class CMakeBuild(build_ext):
    """Builds with CMake and copies the installed package into build_lib."""

    def run(self):
        cmake_build, prefix = WORK / "cmake", WORK / "prefix"
        jobs = os.environ.get("OSMIL1_JOBS") or str(os.cpu_count() or 2)
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(cmake_build),
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
             f"-DPython3_EXECUTABLE={sys.executable}",
             "-DOSMIL1_BUILD_TESTS=OFF", "-DOSMIL1_BUILD_TOOLS=ON",
             "-DOSMIL1_BUILD_BENCH=OFF", "-DOSMIL1_BUILD_FORTRAN=OFF",
             "-DOSMIL1_BUILD_PYTHON=ON",
             # The package's folder holds the library: libdir osmil1, the
             # package itself at the prefix's top.
             "-DCMAKE_INSTALL_LIBDIR=osmil1", "-DOSMIL1_PYTHON_INSTALL_DIR=."],
            check=True)
        subprocess.run(["cmake", "--build", str(cmake_build), "--parallel", jobs], check=True)
        shutil.rmtree(prefix, ignore_errors=True)
        subprocess.run(["cmake", "--install", str(cmake_build), "--prefix", str(prefix)],
                       check=True, stdout=subprocess.DEVNULL)

        # The package: Python files, stubs, the reader's YAML, the extensions
        # and the library under its soname; not the C headers, CMake and
        # pkg-config files, nor the build tree's own distribution metadata
        # (setuptools writes the wheel's).
        package = prefix / "osmil1"
        target = Path(self.build_lib) / "osmil1"
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(package, target, symlinks=False,
                        ignore=shutil.ignore_patterns("cmake", "pkgconfig", "*.a", "__pycache__"))
        for lib in target.glob("libosmil1.so*"):
            if lib.name != "libosmil1.so.0":
                lib.unlink()
        # The command's program inside the package, where its RPATH
        # ($ORIGIN/../osmil1) finds the library beside it.
        shutil.copy2(prefix / "bin" / "osmi-l1", target / "osmi-l1")
        shutil.copy2(ROOT / "python" / "osmil1" / "command.py", target / "command.py")


class BinaryDistribution(Distribution):
    """A wheel of this interpreter and platform: it holds compiled code."""

    def has_ext_modules(self):
        return True


WORK.mkdir(parents=True, exist_ok=True)
# The manual pages, as the build's CMake install writes them.
MAN_PAGES = [str(WORK / "prefix" / "share" / "man" / "man1" / page)
             for page in ("osmi-l1.1", "osmi-l1-dask.1")]
setup(
    packages=[],
    py_modules=[],
    data_files=[("share/man/man1", MAN_PAGES)],
    distclass=BinaryDistribution,
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(WORK / "setuptools")},
             "egg_info": {"egg_base": str(WORK)}},
)
