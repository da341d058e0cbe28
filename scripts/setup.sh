#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, only when missing and without questions, every Debian package that
# the build, the tests, the tools and the benchmarks need. Safe to run again.
#   scripts/setup.sh                  what the build, tests, tools and benchmarks need
#   scripts/setup.sh --debian13-root  that, and what ./x makes a Debian 13 root with
#   scripts/setup.sh --package        that, and what ./x package builds and checks with
#   scripts/setup.sh --docs           that, and what ./x docs builds and tests with
# The names are those that Debian 12 (bookworm) and Debian 13 (trixie) both
# have: `clang` and `libclang-rt-dev` are each release's own clang (14 and
# 19) and its sanitizer and fuzzer runtimes.
set -euo pipefail

release=unknown
if [ -r /etc/os-release ]; then
  # shellcheck disable=SC1091
  release=$(. /etc/os-release && echo "${ID:-}-${VERSION_ID:-}")
fi
case "$release" in
  debian-12|debian-13) ;;
  *) echo "setup: $release is not Debian 12 or 13, the releases this project supports; trying Debian's names anyway" >&2 ;;
esac

packages=(
  # build
  cmake make g++ gcc gfortran pkg-config
  # the simulator's land mask and the pictures' coastlines
  gmt-gshhg-low
  libhdf4-alt-dev
  # tests (strace counts the Level-1B step's opens of its table)
  libgtest-dev libgmock-dev strace
  # the granule campaign's mutator signs HDF5's checksummed metadata with
  # TDB's lookup3 (tdb_jenkins_hash)
  libtdb-dev
  # peers used only by tests and benchmarks
  libgeographiclib-dev liberfa-dev python3-pymap3d
  libbenchmark-dev
  # the osmi-l1 command
  libcli11-dev nlohmann-json3-dev
  # sanitizers and fuzzing
  clang libclang-rt-dev
  # the Python package (python3-venv, python3-setuptools and python3-wheel: the
  # test of its installation by pip, offline with the system's build backend)
  python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest
  python3-venv python3-setuptools python3-wheel
  python3-dask python3-distributed
  # the Dask tool's multi-host test: a network namespace per host
  iproute2
  # Level-1A and Level-1B granules in netCDF, read back by the ecosystem's tools
  libnetcdf-dev netcdf-bin libhdf5-dev libdeflate-dev python3-netcdf4 python3-xarray python3-zarr python3-satpy python3-pyresample python3-pyspectral
  # the band units checked, the product's ellipsoid read back by GDAL and pyproj
  libudunits2-dev python3-gdal gdal-bin python3-pyproj
  # pyproj in a venv finds PROJ's data through the proj command (Debian 13)
  proj-bin
  # calibration tables read back by another HDF4 reader in the tests
  python3-hdf4
  # granules whose data would come from another file, made by the tests
  python3-h5py
  # the demo's pictures: Satpy composites, pycoast, matplotlib
  python3-pycoast python3-aggdraw python3-pyshp python3-matplotlib fonts-dejavu-core
  # the command's man page rendered in the tests (groff), the leap-second list
  # of --tdt-utc leap-seconds, and the pseudo-terminal of the tests (script)
  groff-base tzdata bsdutils
)
for arg in "$@"; do
  case "$arg" in
    --debian13-root) packages+=(debootstrap) ;;
    # ./x package: Debian's packaging tools and lintian
    --package) packages+=(dpkg-dev debhelper dh-python lintian) ;;
    # ./x docs: Sphinx with Markdown, and the browser of its test
    --docs) packages+=(python3-sphinx python3-myst-parser chromium) ;;
    *) echo "setup: unknown argument $arg (--debian13-root, --package, --docs)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these Debian packages are missing: ${missing[*]}" >&2
  echo "setup: install them as root, e.g.: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

# apt-get, waiting while another apt or dpkg (unattended upgrades, a second
# install) holds the package system's locks: apt itself waits for the dpkg
# lock up to the time left, and a run refused for a lock it cannot wait for
# (the package lists' lock of apt-get update) is tried again every 10 s. The
# wait is bounded: SETUP_LOCK_WAIT seconds in all (default 600).
lock_wait=${SETUP_LOCK_WAIT:-600}
deadline=$(( $(date +%s) + lock_wait ))
apt_get() {
  local err rc left
  err=$(mktemp)
  while true; do
    left=$(( deadline - $(date +%s) ))
    [ "$left" -lt 0 ] && left=0
    rc=0
    apt-get -o DPkg::Lock::Timeout="$left" "$@" </dev/null 2>"$err" || rc=$?
    cat "$err" >&2
    if [ "$rc" -eq 0 ] || ! grep -qi 'could not get lock\|unable to lock\|is another process using it' "$err"; then
      rm -f "$err"
      return "$rc"
    fi
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "setup: another apt or dpkg still holds the package system's lock after ${lock_wait} s; run setup again when it is done" >&2
      rm -f "$err"
      return "$rc"
    fi
    echo "setup: another apt or dpkg holds the package system's lock; waiting (up to ${lock_wait} s in all)" >&2
    sleep "${SETUP_LOCK_RETRY:-10}"
  done
}

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
