#!/usr/bin/env bash
# Memory per idle keep-alive connection on its own: opens COUNT connections
# (default 10000) to each server, each after one completed request, and
# prints how much the server's resident memory (VmRSS summed over all its
# processes) grew, per connection. bench/load.sh measures the same as one of
# its cells, in rounds, next to its other figures.
#
# Settings (environment): COUNT (10000), W (2), SERVERS
# ("dirserve h2o lighttpd nginx"), DIRSERVE_BIN, H2O_BIN, LIGHTTPD_BIN,
# NGINX_BIN.
set -euo pipefail
# shellcheck source=bench/servers.sh
source "$(dirname "$0")/servers.sh"

COUNT=${COUNT:-10000}
SERVERS=${SERVERS:-$TREE_SERVERS}
split_cores
raise_nofile $((COUNT + 1024))

root=$RUNDIR/www
mkdir -p "$root"
echo "hello" >"$root/hello.txt"
chmod -R a+rX "$root"

printf 'idle keep-alive connections: %s per server, servers on cores %s\n' "$COUNT" "$SERVER_CPUS"
printf '%-10s %14s %14s %16s\n' server "RSS before" "RSS after" "bytes/connection"

# measure NAME
measure() {
  local name=$1
  hold_idle "$name" "${SERVER_PID[$1]}" "${SERVER_PORT[$1]}" "$COUNT" /hello.txt
  printf '%-10s %11s KiB %11s KiB %16s\n' "$name" "$IDLE_BEFORE" "$IDLE_AFTER" \
    "$(bytes_per_connection "$IDLE_BEFORE" "$IDLE_AFTER" "$COUNT")"
}

for s in $SERVERS; do
  if ! have_server "$s"; then
    echo "$s is not installed: skipped" >&2
    continue
  fi
  start_server "$s" "$root"
  measure "$s"
  stop_server "$s"
done
