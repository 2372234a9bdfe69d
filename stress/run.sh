#!/usr/bin/env bash
# The stress and fault suite against the release and the sanitizer binaries.
# QUICK=1 runs the scaled-down version (about a minute a binary); BINARIES
# names the builds to use (default "release asan"); STRESS_ARGS passes further
# options to stress.py (e.g. "--only resets,soak").
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
for preset in ${BINARIES:-release asan}; do
  binary=build/$preset/bin/dirserve
  [[ -x $binary ]] || { echo "error: $binary is not built (make $preset)" >&2; exit 1; }
  # shellcheck disable=SC2086 # STRESS_ARGS is a list of options
  python3 stress/stress.py "$binary" ${QUICK:+--quick} ${STRESS_ARGS:-} || status=1
done
exit $status
