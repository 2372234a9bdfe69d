#!/usr/bin/env bash
# Builds scripts/clang14_coroutine/repro.cpp with each compiler and sanitizer and
# prints how each run ended ("ok" or the exit status). See repro.cpp for why.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
common=(-std=c++20 -g -pthread -DASIO_STANDALONE -DASIO_HAS_STD_ALIGNED_ALLOC=1)
builds=(
  "clang++ -O2 -fsanitize=thread"
  "clang++ -O2 -fsanitize=address"
  "clang++ -O2"
  "clang++ -O1"
  "clang++ -O0"
  "g++ -O2 -fsanitize=thread -Wno-tsan"
  "g++ -O2 -fsanitize=address,undefined"
  "g++ -O2"
)
for i in "${!builds[@]}"; do
  read -r -a build <<<"${builds[$i]}"
  extra=()
  # Asio recognises clang's coroutines only with <experimental/coroutine>.
  [[ ${build[0]} == clang++ ]] && extra=(-DASIO_HAS_CO_AWAIT=1)
  if ! "${build[@]}" "${common[@]}" "${extra[@]}" "$here/repro.cpp" -o "$out/$i" 2>"$out/$i.log"; then
    printf '%-40s build failed\n' "${builds[$i]}"
    continue
  fi
  for threads in 1 2; do
    timeout 60 "$out/$i" "$threads" >"$out/$i.run" 2>&1
    status=$?
    result=$([[ $status -eq 0 ]] && echo ok || echo "exit $status")
    printf '%-40s %d thread(s): %s\n' "${builds[$i]}" "$threads" "$result"
  done
done
