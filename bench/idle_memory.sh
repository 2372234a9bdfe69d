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
SERVERS=${SERVERS:-$ALL_SERVERS}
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
  local name=$1 pid=${SERVER_PID[$1]} port=${SERVER_PORT[$1]} before after line
  # One request first, so one-time costs (the media-type table, the first
  # buffers of each worker) are not counted against the connections.
  curl -s -o /dev/null --max-time 10 "http://127.0.0.1:$port/hello.txt" || die "$name does not answer"
  sleep 0.5
  before=$(rss_kib "$pid")
  coproc CLIENT { exec taskset -c "$CLIENT_CPUS" python3 "$BENCH_DIR/idle_client.py" "$port" "$COUNT" /hello.txt 300; }
  # shellcheck disable=SC2153 # CLIENT_PID comes from coproc
  local client_pid=$CLIENT_PID
  if ! read -r -t 120 line <&"${CLIENT[0]}" || [[ $line != "READY $COUNT" ]]; then
    kill "$client_pid" 2>/dev/null || true
    die "$name: the client could not open $COUNT idle connections"
  fi
  sleep 1
  after=$(rss_kib "$pid")
  echo "done" >&"${CLIENT[1]}"
  wait "$client_pid" || true
  printf '%-10s %11s KiB %11s KiB %16s\n' "$name" "$before" "$after" \
    "$(awk -v a="$after" -v b="$before" -v n="$COUNT" 'BEGIN { printf "%.0f", (a - b) * 1024 / n }')"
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
