#!/usr/bin/env bash
# The server's CPU per gigabyte on long downloads: for each server of SERVERS
# (dirserve and lighttpd by default), started as bench/load.sh starts it (W
# workers on the first W cores of the mask), DOWNLOADS (3) downloads of the
# 512 MiB file one after another by curl on the other cores, and the CPU time
# the server's processes took meanwhile (user and system, from /proc), per GB
# sent, with the rate the client saw and the client's own CPU per GB beside it
# (on loopback the kernel's work for a segment is charged to whichever side's
# core runs it: a server that holds its socket longer can take over
# acknowledgement processing the client's cores would otherwise do, so the sum
# of the two is the fair total). ROUNDS (3) rounds, servers in turn.
# Loopback only; the servers are started and ended by pid.
set -euo pipefail
# shellcheck source=bench/servers.sh
source "$(dirname "$0")/servers.sh"

SERVERS=${SERVERS:-dirserve lighttpd}
DOWNLOADS=${DOWNLOADS:-3}
ROUNDS=${ROUNDS:-3}
BENCH_TREE=${BENCH_TREE:-/tmp/dirserve-bench-tree}

split_cores
raise_nofile 65536
make_tree "$BENCH_TREE"
ticks=$(getconf CLK_TCK)

# tick_pair PID FIELD: the sum of /proc/PID/stat's field FIELD and the one after
# it (numbered as in proc(5)), read after the command's closing parenthesis.
tick_pair() {
  local fields
  fields=$(sed 's/^.*) //' "/proc/$1/stat")
  read -r -a f <<<"$fields"
  echo $((f[$2 - 3] + f[$2 - 2]))
}

# cpu_ticks PID: user and system clock ticks of PID and its descendants.
cpu_ticks() {
  local total=0 p
  for p in $(process_tree "$1"); do
    [[ -r /proc/$p/stat ]] || continue
    total=$((total + $(tick_pair "$p" 14)))  # utime, stime
  done
  echo "$total"
}

# fetch URL: one download by curl on the client cores; prints the status, the
# bytes, the seconds curl took and the CPU ticks curl used (user and system).
fetch() {
  (
    local me=$BASHPID
    taskset -c "$CLIENT_CPUS" curl -s -o /dev/null \
      -w '%{http_code} %{size_download} %{time_total}' "$1"
    echo " $(tick_pair "$me" 16)"  # cutime, cstime: the waited-for curl's CPU
  )
}

printf '%-10s %6s %10s %12s %10s %14s %14s\n' server round "GB/s" "CPU s/GB" "CPU s" \
  "client s/GB" "total s/GB"
for ((round = 1; round <= ROUNDS; round++)); do
  for name in $SERVERS; do
    have_server "$name" || { echo "$name is missing: skipped" >&2; continue; }
    start_server "$name" "$BENCH_TREE"
    pid=${SERVER_PID[$name]}
    url="http://127.0.0.1:${SERVER_PORT[$name]}/huge.bin"
    taskset -c "$CLIENT_CPUS" curl -s -o /dev/null "$url"  # the file into the page cache
    before=$(cpu_ticks "$pid")
    bytes=0
    seconds=0
    client=0
    for ((i = 0; i < DOWNLOADS; i++)); do
      read -r code size took used < <(fetch "$url")
      [[ $code == 200 ]] || die "$name: download answered $code"
      bytes=$((bytes + size))
      client=$((client + used))
      seconds=$(awk -v a="$seconds" -v b="$took" 'BEGIN { print a + b }')
    done
    after=$(cpu_ticks "$pid")
    stop_server "$name"
    awk -v n="$name" -v r="$round" -v b="$bytes" -v s="$seconds" -v t=$((after - before)) \
      -v c="$client" -v hz="$ticks" 'BEGIN {
        gb = b / 1e9; cpu = t / hz; cc = c / hz
        printf "%-10s %6d %10.2f %12.3f %10.2f %14.3f %14.3f\n", n, r, gb / s, cpu / gb, cpu,
          cc / gb, (cpu + cc) / gb }'
  done
done
