#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The fuzz targets for longer than CI gives them: FUZZ_SECONDS per target
# (default 600), one job each, one after the other. The corpus each run grows
# stays in build/fuzz/corpus/ and the next run starts from it. Prints the
# executions and rate per target (see "Fuzzing" in bench/README.md).
#
# Usage: bench/fuzz.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
FUZZ_SECONDS="${FUZZ_SECONDS:-600}" scripts/fuzz-ci "$@"
echo "total wall time: $(( $(date +%s) - start )) s"
