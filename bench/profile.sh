#!/usr/bin/env bash
# Where one server spends a load: runs SERVER (dirserve) with W workers on the
# first W cores of the mask and wrk on the others over bench/load.sh's tree,
# then, each over one wrk run of RUN_SECONDS, records call graphs of the server's
# processes (perf record -g) and counts their system calls (perf stat on the
# syscall entry tracepoints). Prints the split between kernel and user space,
# the top user-space symbols, and each system call's count per request and
# share of the samples (callees included).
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

# under_load COMMAND...: COMMAND (a perf attached to the server) starts with
# its events off and counts exactly one wrk run of RUN_SECONDS: they are turned
# on and off through perf's control fifo, whose acknowledgements also wait out
# perf's attaching, which takes seconds for hundreds of tracepoints on a busy
# machine. Prints the requests of that run.
under_load() {
  local ctl=$RUNDIR/perf-ctl ack=$RUNDIR/perf-ack requests
  rm -f "$ctl" "$ack"
  mkfifo "$ctl" "$ack"
  "$@" -D -1 --control "fifo:$ctl,$ack" 2>>"$RUNDIR/perf.log" &
  local perf_pid=$!
  exec {ctl_fd}<>"$ctl" {ack_fd}<>"$ack"
  echo enable >&"$ctl_fd"
  read -r -t 120 -u "$ack_fd" _ || die "perf did not start counting"
  requests=$(load "$RUN_SECONDS")
  echo disable >&"$ctl_fd"
  read -r -t 60 -u "$ack_fd" _ || die "perf did not stop counting"
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
  exec {ctl_fd}>&- {ack_fd}>&-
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
awk -v top="$TOP" '$2 == "[.]" && n++ < top' <<<"$report"
# The time under each kernel entry point, callees included, for the table of
# system calls below: a call's entry shows under one of several names
# (__x64_sys_openat, __sys_sendmsg, ksys_read, do_writev); the widest counts.
perf report -i "$PERF_DATA" --children --sort sym -g none --stdio -q 2>/dev/null |
  awk '$3 == "[k]" && $4 ~ /^(__x64_sys_|__do_sys_|__sys_|ksys_|do_)/ {
         name = $4
         sub(/^(__x64_sys_|__do_sys_|__sys_|ksys_|do_)/, "", name)
         if (!(name in share) || $1 + 0 > share[name] + 0) share[name] = $1 + 0
       }
       END { for (name in share) print name, share[name] }' >"$RUNDIR/shares"

counts=$RUNDIR/syscalls.csv
requests=$(under_load perf stat -x, -o "$counts" -e 'syscalls:sys_enter_*' -p "$pids")
printf '\nperf stat on the syscall entry tracepoints, %s s: %s requests\n' "$RUN_SECONDS" "$requests"
printf '%-20s %12s %12s %10s\n' "system call" calls "per request" "% samples"
awk -v n="$requests" '
  FNR == NR { share[$1] = $2; next }
  $3 ~ /^syscalls:sys_enter_/ && $1 + 0 > 0 {
    name = substr($3, 20)
    printf "%-20s %12d %12.3f %10s\n", name, $1, $1 / n, (name in share) ? sprintf("%.1f", share[name]) : "-"
    total += $1
  }
  END { printf "%-20s %12d %12.3f\n", "all", total, total / n }' "$RUNDIR/shares" FS=, "$counts" |
  sort -k2,2nr
