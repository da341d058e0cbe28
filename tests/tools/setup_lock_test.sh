#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/setup.sh while another apt holds the dpkg lock, with apt-get,
# dpkg-query and id replaced by stand-ins on PATH: it waits and tries again
# until the lock is free, gives up with apt's status after SETUP_LOCK_WAIT
# seconds, and does not wait on a failure that is not a lock.
#   setup_lock_test.sh SETUP_SH
set -u
setup=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
# Every package missing, and root.
printf '#!/bin/sh\nexit 1\n' >"$dir/bin/dpkg-query"
printf '#!/bin/sh\necho 0\n' >"$dir/bin/id"
# apt-get: refused for the lock while $dir/locked-runs holds a count above
# 0, else exits with $dir/status (0 by default); each run is logged.
cat >"$dir/bin/apt-get" <<'FAKE'
#!/bin/sh
d=$(dirname "$0")/..
echo "$*" >>"$d/runs"
n=$(cat "$d/locked-runs" 2>/dev/null || echo 0)
if [ "$n" -gt 0 ]; then
  echo $((n - 1)) >"$d/locked-runs"
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
exit "$(cat "$d/status" 2>/dev/null || echo 0)"
FAKE
chmod +x "$dir/bin/"*
failed=0
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    failed=1
  fi
}
run() { PATH="$dir/bin:$PATH" SETUP_LOCK_RETRY=0 bash "$setup" 2>"$dir/err"; }

# The lock held for two runs: setup waits, says so, and installs.
echo 2 >"$dir/locked-runs"
run
check "waits and then succeeds" test $? -eq 0
check "says it waits" grep -q "holds the package system's lock; waiting" "$dir/err"
check "tries update again, then installs" test "$(wc -l <"$dir/runs")" -eq 4
check "apt itself waits for the dpkg lock" grep -q "DPkg::Lock::Timeout=" "$dir/runs"

# The lock held past the bound: apt's status and a message.
rm -f "$dir/runs"
echo 1000 >"$dir/locked-runs"
SETUP_LOCK_WAIT=0 run
rc=$?
check "gives up with apt's status" test "$rc" -eq 100
check "says why it gives up" grep -q "still holds the package system's lock after 0 s" "$dir/err"

# Any other failure: no wait, apt's status.
rm -f "$dir/runs"
echo 0 >"$dir/locked-runs"
echo 100 >"$dir/status"
run
check "another failure is not waited on" test $? -eq 100
check "tried once" test "$(wc -l <"$dir/runs")" -eq 1
check "no wait message" bash -c "! grep -q waiting '$dir/err'"
exit "$failed"
