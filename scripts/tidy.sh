#!/usr/bin/env bash
# clang-tidy over src/ with the compile commands of the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -f build/release/compile_commands.json ]] || { cmake --preset release >/dev/null; }
# The build uses g++; Asio only enables coroutines under clang when told to.
run-clang-tidy-14 -p build/release -j "${JOBS:-4}" -quiet \
  -extra-arg=-DASIO_HAS_CO_AWAIT=1 -extra-arg=-Wno-unknown-warning-option "$(pwd)/src/.*"
