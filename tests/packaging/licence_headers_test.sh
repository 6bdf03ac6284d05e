#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/check-licence-headers on a small tree: it names exactly the source
# and script files whose licence line is missing or misplaced, passes the
# rest, and ignores files that are neither; in a git checkout it looks only
# at tracked files.
# Usage: licence_headers_test.sh SOURCE_DIR
set -euo pipefail
check="$1/scripts/check-licence-headers"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
spdx="SPDX-License-Identifier: GPL-3.0-or-later"

mkdir -p "$tree/src" "$tree/tools" "$tree/build/dev"
printf '// %s\nint main() {}\n' "$spdx" >"$tree/src/good.cpp"
printf '#!/bin/sh\n# %s\ntrue\n' "$spdx" >"$tree/tools/good-script"
printf '# %s\nadd_subdirectory(src)\n' "$spdx" >"$tree/CMakeLists.txt"
printf '#pragma once\n' >"$tree/src/bare.h"
printf '#!/usr/bin/env python3\nimport sys\n# %s\n' "$spdx" >"$tree/tools/late.py"
printf 'cmake_minimum_required(VERSION 3.25)\n' >"$tree/src/CMakeLists.txt"
printf '#!/bin/sh\ntrue\n' >"$tree/tools/bare-script"
printf 'abc.com\n' >"$tree/src/names.txt"            # data, not source
printf '\211PNG\r\n\032\n\0\0' >"$tree/src/icon.png" # binary data
printf '#pragma once\n' >"$tree/build/dev/generated.h" # a build folder's
expected="src/CMakeLists.txt
src/bare.h
tools/bare-script
tools/late.py"

named() { sed -n 's/^check-licence-headers: \(.*\) does not start with .*/\1/p' | sort; }

# An unpacked archive: every file outside the build folders.
status=0
out=$("$check" "$tree" 2>&1) || status=$?
[ "$status" -eq 1 ] || { echo "exit $status, not 1, without git: $out"; exit 1; }
[ "$(named <<<"$out")" = "$expected" ] || { echo "without git it named: $out"; exit 1; }

# A checkout: the untracked file is not the tree's yet.
if command -v git >/dev/null; then
  git -C "$tree" init -q
  git -C "$tree" add CMakeLists.txt src tools
  printf 'int untracked;\n' >"$tree/src/untracked.cpp"
  status=0
  out=$("$check" "$tree" 2>&1) || status=$?
  [ "$status" -eq 1 ] || { echo "exit $status, not 1, in git: $out"; exit 1; }
  [ "$(named <<<"$out")" = "$expected" ] || { echo "in git it named: $out"; exit 1; }
fi

# Mended, the tree passes.
for file in src/bare.h src/CMakeLists.txt; do
  printf '# %s\n' "$spdx" | cat - "$tree/$file" >"$tree/x" && mv "$tree/x" "$tree/$file"
done
printf '#!/bin/sh\n# %s\ntrue\n' "$spdx" >"$tree/tools/bare-script"
printf '#!/usr/bin/env python3\n# %s\n' "$spdx" >"$tree/tools/late.py"
"$check" "$tree" || { echo "the mended tree does not pass"; exit 1; }
