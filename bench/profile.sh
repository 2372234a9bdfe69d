#!/usr/bin/env bash
# Where one server spends a load: runs SERVER (dirserve) with W workers on the
# first W cores of the mask and wrk on the others over bench/load.sh's tree,
# then, each over one wrk run of RUN_SECONDS, records call graphs of the server's
# processes (perf record -g) and counts their system calls (perf stat on the
# syscall entry tracepoints). Prints the split between kernel and user space,
# the top user-space symbols and the system calls per request.
#
# Settings (environment): SERVER (dirserve; or h2o, lighttpd, nginx), W (2),
# CONNECTIONS (256), RUN_SECONDS (5), URL_PATH (/small.bin), HEADER (an extra
# request header for wrk, e.g. "Connection: close"), TOP (25 symbols),
# BENCH_TREE (/tmp/dirserve-bench-tree), PERF_DATA (kept when set).
set -euo pipefail
# shellcheck source=bench/servers.sh
source "$(dirname "$0")/servers.sh"

SERVER=${SERVER:-dirserve}
CONNECTIONS=${CONNECTIONS:-256}
RUN_SECONDS=${RUN_SECONDS:-5}
URL_PATH=${URL_PATH:-/small.bin}
HEADER=${HEADER:-}
TOP=${TOP:-25}
BENCH_TREE=${BENCH_TREE:-/tmp/dirserve-bench-tree}
PERF_DATA=${PERF_DATA:-$RUNDIR/perf.data}

command -v perf >/dev/null || die "perf is not installed (Debian: linux-perf)"
command -v wrk >/dev/null || die "wrk is not installed (run: ./scripts/bootstrap.sh bench)"
split_cores
raise_nofile 65536
make_tree "$BENCH_TREE"
start_server "$SERVER" "$BENCH_TREE"
pids=$(process_tree "${SERVER_PID[$SERVER]}" | paste -sd, -)
url="http://127.0.0.1:${SERVER_PORT[$SERVER]}$URL_PATH"
threads=$CLIENT_CORES
((threads <= CONNECTIONS)) || threads=$CONNECTIONS
extra=()
[[ -n $HEADER ]] && extra=(-H "$HEADER")

# load SECONDS: one wrk run; prints the requests it completed.
load() {
  taskset -c "$CLIENT_CPUS" wrk -t "$threads" -c "$CONNECTIONS" -d "${1}s" --timeout 10s \
    -s "$BENCH_DIR/report.lua" "${extra[@]}" "$url" | awk '/^RESULT / {print $2}'
}

# under_load COMMAND...: COMMAND (a perf attached to the server) runs around
# one wrk run of RUN_SECONDS and is stopped with SIGINT after it; prints
# the requests of that run.
under_load() {
  "$@" &
  local perf_pid=$! requests
  sleep 0.5
  requests=$(load "$RUN_SECONDS")
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
  echo "$requests"
}

printf '%s: %s workers on cores %s, wrk %s threads on cores %s, %s connections, GET %s%s\n' \
  "$SERVER" "$W" "$SERVER_CPUS" "$threads" "$CLIENT_CPUS" "$CONNECTIONS" "$URL_PATH" \
  "${HEADER:+ with $HEADER}"
load 1 >/dev/null # warm: page cache, the server's first buffers

requests=$(under_load perf record -q -g -p "$pids" -o "$PERF_DATA")
printf '\nperf record -g, %s s: %s requests (%.0f req/s)\n' "$RUN_SECONDS" "$requests" \
  "$(awk -v n="$requests" -v s="$RUN_SECONDS" 'BEGIN { print n / s }')"
report=$(perf report -i "$PERF_DATA" --no-children --sort sym -g none --stdio -q 2>/dev/null)
awk '$2 == "[k]" { k += $1 } $2 == "[.]" { u += $1 }
     END { printf "kernel %.1f%%, user space %.1f%% of the samples\n", k, u }' <<<"$report"
printf 'top user-space symbols (percent of all samples):\n'
awk '$2 == "[.]"' <<<"$report" | head -n "$TOP"

counts=$RUNDIR/syscalls.csv
requests=$(under_load perf stat -x, -o "$counts" -e 'syscalls:sys_enter_*' -p "$pids")
printf '\nperf stat on the syscall entry tracepoints, %s s: %s requests\n' "$RUN_SECONDS" "$requests"
awk -F, -v n="$requests" '
  $3 ~ /^syscalls:sys_enter_/ && $1 + 0 > 0 {
    name = substr($3, 20)
    printf "%-20s %12d %8.3f per request\n", name, $1, $1 / n
    total += $1
  }
  END { printf "%-20s %12d %8.3f per request\n", "all", total, total / n }' "$counts" |
  sort -k2,2nr
