#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# In a fresh Debian root, as root: the project's packages in DEBS installed
# as a user installs them (`apt install ./...deb`), then used as the docs
# show: the command's demo, the C example of docs/c-and-fortran.md through
# pkg-config and through the CMake package, its Fortran example through
# pkg-config, the Python package imported and the example of
# docs/python-package.md run, both commands' manual pages in place.
#   tests/package/check-installed.sh DEBS
set -euo pipefail
debs=$(cd "$1" && pwd)
docs=$(cd "$(dirname "$0")/../.." && pwd)/docs
say() { echo "check-installed (${OSMIL1_TEST_ROOT:-this machine}): $*" >&2; }
export DEBIAN_FRONTEND=noninteractive

start=$(date +%s)
apt-get update -q >/dev/null
# The compilers and build tools a user of the -dev package brings.
apt-get install -y -q --no-install-recommends \
  "$debs"/libosmil1-0_*.deb "$debs"/libosmil1-dev_*.deb "$debs"/osmi-l1_*.deb \
  "$debs"/python3-osmil1_*.deb gcc libc6-dev gfortran pkgconf cmake make >/dev/null
say "installed in $(( $(date +%s) - start )) s"

work=$(mktemp -d)
cd "$work"

# The fenced block of LANG that follows the heading HEADING in the docs' PAGE.
block() {
  awk -v heading="$2" -v fence="\`\`\`$3" '
    $0 == heading { seen = 1; next }
    seen && !inside && $0 == fence { inside = 1; next }
    inside && $0 == "```" { exit }
    inside { print }' "$docs/$1"
}

# The demo, from the installed command alone.
osmi-l1 demo --out demo >demo.txt
granules=(demo/OSMI_L1B_*.nc)
[ -s "${granules[0]}" ] || { say "osmi-l1 demo wrote no Level-1B granule"; exit 1; }
say "osmi-l1 demo wrote ${#granules[@]} Level-1B granules"

for page in osmi-l1 osmi-l1-dask; do
  [ -s "/usr/share/man/man1/$page.1.gz" ] || { say "no manual page $page(1)"; exit 1; }
done

# C, through pkg-config: the system's folders hold the library, so no rpath.
block c-and-fortran.md "## Linking" c >myprog.c
[ -s myprog.c ] || { say "docs/c-and-fortran.md has no C example under Linking"; exit 1; }
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror myprog.c $(pkg-config --cflags --libs osmil1) -o myprog
c_out=$(./myprog)
[ "$c_out" = "ten days on: 2026-07-01" ] || { say "the C example printed: $c_out"; exit 1; }

# C, through the CMake package, with the page's two lines.
mkdir -p cmake-use
cp myprog.c cmake-use/
{
  echo 'cmake_minimum_required(VERSION 3.25)'
  echo 'project(myprog C)'
  echo 'add_executable(myprog myprog.c)'
  block c-and-fortran.md "## Linking" cmake
} >cmake-use/CMakeLists.txt
cmake -S cmake-use -B cmake-use/build >/dev/null
cmake --build cmake-use/build >/dev/null
[ "$(cmake-use/build/myprog)" = "$c_out" ]

# Fortran, through pkg-config (osmil1.mod beside osmil1.h).
block c-and-fortran.md "## Fortran" fortran >where.f90
[ -s where.f90 ] || { say "docs/c-and-fortran.md has no Fortran example"; exit 1; }
# shellcheck disable=SC2046
gfortran where.f90 $(pkg-config --cflags --libs osmil1) -o where
f_out=$(./where)
grep -q 'ten days on: 2026  7  1' <<<"$f_out" || { say "the Fortran example printed: $f_out"; exit 1; }
say "the docs' C (pkg-config, CMake) and Fortran examples built and ran"

# Python: the package, its step's extension, the docs' example as it
# stands (it prints what its comment says), the Dask tool's command.
python3 -c 'import osmil1, osmil1.l1b, osmil1._l1b; assert osmil1.julday(2000, 1, 1) == 2451545'
block python-package.md "# The Python package" python >example.py
py_out=$(python3 example.py)
grep -qF "# $py_out" example.py || { say "the Python example printed: $py_out"; exit 1; }
osmi-l1-dask --help | grep -q granule-timeout
say "import osmil1 and the docs' Python example passed"
