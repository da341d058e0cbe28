#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copies the project as a clone has it into DEST: the files git tracks and
# those it would add (no build folders, no output), or, outside a git
# checkout, the tree less those folders.
#   scripts/copy-tree.sh TOP DEST
set -euo pipefail
top=$1 dest=$2
mkdir -p "$dest"
if git -C "$top" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$top" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
     tar --null -T - -cf -) | tar -C "$dest" -xf -
else
  tar -C "$top" --exclude='./build*' --exclude=./out -cf - . | tar -C "$dest" -xf -
fi
