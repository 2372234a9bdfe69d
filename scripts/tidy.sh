#!/usr/bin/env bash
# clang-tidy over src/ with the compile commands of the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -f build/release/compile_commands.json ]] || { cmake --preset release >/dev/null; }
run-clang-tidy-14 -p build/release -j "${JOBS:-4}" -quiet \
  -extra-arg=-Wno-unknown-warning-option "$(pwd)/src/.*"
