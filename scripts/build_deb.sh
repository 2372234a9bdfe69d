#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree (default
# build/release) with CPack, then checks it: lists its contents and unpacks it
# into a scratch root, where the binary must run and the manual page, the
# copyright file, the changelog, the systemd unit and its options file must be
# there, the options file a conffile. Then lintian checks it, when installed:
# its warnings are shown, its errors fail the build. Prints the package's path
# last.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[[ -x "$build/bin/dirserve" ]] || { echo "error: no $build/bin/dirserve (run: make release)" >&2; exit 1; }

# CPack reads the shared-library dependencies with dpkg-shlibdeps (dpkg-dev).
if ! command -v dpkg-shlibdeps >/dev/null; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "error: the package needs dpkg-dev: sudo apt-get install dpkg-dev" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dpkg-dev >/dev/null
fi

rm -f "$build"/dirserve_*.deb
if ! (cd "$build" && cpack -G DEB >cpack-deb.log 2>&1); then
  cat "$build/cpack-deb.log" >&2
  exit 1
fi
deb=$(ls "$build"/dirserve_*.deb)

dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch"
for file in usr/share/man/man1/dirserve.1.gz usr/share/doc/dirserve/copyright \
            usr/share/doc/dirserve/changelog.gz usr/lib/systemd/system/dirserve@.service \
            etc/default/dirserve; do
  [[ -f "$scratch/$file" ]] || { echo "error: no /$file in $deb" >&2; exit 1; }
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles | grep -qx /etc/default/dirserve ||
  { echo "error: /etc/default/dirserve is not a conffile of $deb" >&2; exit 1; }
dpkg-deb -f "$deb" Depends | grep -qw media-types ||
  { echo "error: $deb does not depend on media-types" >&2; exit 1; }
"$scratch/usr/bin/dirserve" -h >/dev/null 2>&1 || { echo "error: the packaged binary does not run" >&2; exit 1; }
if command -v lintian >/dev/null; then
  echo "lintian $deb:"
  lintian --fail-on error "$deb" || { echo "error: lintian finds errors in $deb" >&2; exit 1; }
else
  echo "lintian is not installed: the package is not checked by it (apt-get install lintian)"
fi
echo "package: $deb"
