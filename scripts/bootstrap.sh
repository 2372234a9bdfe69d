#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and (with "bench") the load
# benchmark need. As root it installs what is missing; otherwise it names it.
set -euo pipefail

# libgcc-12-dev and libtsan2: g++'s ThreadSanitizer runtime (the tsan preset).
packages=(cmake ninja-build g++ libgcc-12-dev libtsan2 clang libclang-rt-14-dev libgtest-dev
          libgmock-dev libbenchmark-dev groff)
if [[ "${1:-}" == "bench" ]]; then
  # The load generator and the peers bench/load.sh measures dirserve against.
  packages+=(wrk nginx-light h2o lighttpd curl python3)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "dirserve needs these Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The benchmark starts its peers itself on loopback ports; their packaged
# services (all on port 80) are not started at install time.
made_policy=false
if [[ "${1:-}" == "bench" && ! -e /usr/sbin/policy-rc.d ]]; then
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  made_policy=true
fi
status=0
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
if $made_policy; then rm -f /usr/sbin/policy-rc.d; fi
exit "$status"
