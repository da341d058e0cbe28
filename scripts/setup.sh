#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, only when missing and without questions, every Debian package that
# the build, the tests, the tools and the benchmarks need. Safe to run again.
set -euo pipefail

packages=(
  # build
  cmake make g++ gcc gfortran pkg-config
  # the simulator's land mask and the pictures' coastlines
  gmt-gshhg-low
  libhdf4-alt-dev
  # tests (strace counts the Level-1B step's opens of its table)
  libgtest-dev libgmock-dev strace
  # peers used only by tests and benchmarks
  libgeographiclib-dev liberfa-dev
  libbenchmark-dev
  # the osmi-l1 command
  libcli11-dev nlohmann-json3-dev
  # sanitizers and fuzzing
  clang-14 libclang-rt-14-dev
  # the Python package
  python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest
  python3-dask python3-distributed
  # the Dask tool's multi-host test: a network namespace per host
  iproute2
  # Level-1A and Level-1B granules in netCDF, read back by the ecosystem's tools
  libnetcdf-dev netcdf-bin libhdf5-dev libdeflate-dev python3-netcdf4 python3-xarray python3-zarr python3-satpy python3-pyresample
  # the band units checked, the product's ellipsoid read back by GDAL and pyproj
  libudunits2-dev python3-gdal gdal-bin python3-pyproj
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
