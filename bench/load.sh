#!/usr/bin/env bash
# Whole-server load benchmark: wrk against dirserve and, where installed,
# nginx over one generated tree, servers on the same cores, the client on the
# others. Prints one table row per scenario with both figures and their ratio.
#
# Settings (environment): DURATION seconds per run (10), CONNECTIONS (128),
# LARGE_CONNECTIONS for the 64 MiB file (8), SERVER_CORES (4), SERVERS
# ("dirserve nginx"), DIRSERVE_BIN (build/release/bin/dirserve), NGINX_BIN.
set -euo pipefail
# shellcheck source=bench/servers.sh
source "$(dirname "$0")/servers.sh"

DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-128}
LARGE_CONNECTIONS=${LARGE_CONNECTIONS:-8}
SERVERS=${SERVERS:-dirserve nginx}

command -v wrk >/dev/null || die "wrk is not installed (run: ./scripts/bootstrap.sh bench)"
split_cores
raise_nofile 65536

run_dirserve=false
run_nginx=false
for s in $SERVERS; do
  case $s in
    dirserve) run_dirserve=true ;;
    nginx)
      if have_nginx; then run_nginx=true; else echo "nginx is not installed: dirserve only" >&2; fi
      ;;
    *) die "unknown server '$s' in SERVERS" ;;
  esac
done

# The tree: a 1 KiB file, a directory of 100 entries, a 64 MiB file.
root=$RUNDIR/www
mkdir -p "$root/list"
head -c 1024 /dev/urandom >"$root/small.bin"
head -c $((64 * 1024 * 1024)) /dev/urandom >"$root/large.bin"
for i in $(seq -w 0 99); do echo "entry $i" >"$root/list/entry-$i.txt"; done
chmod -R a+rX "$root"

$run_dirserve && start_dirserve "$root"
$run_nginx && start_nginx "$root"

# check_200 NAME PORT PATH: a scenario only counts when it is answered with the
# content itself, not a redirect or an error.
check_200() {
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$2$3" || true)
  [[ $code == 200 ]] || die "$1 answers GET $3 with status '$code', not 200"
}

# measure PORT PATH CONNS [wrk args...]: prints "requests bytes seconds".
measure() {
  local port=$1 path=$2 conns=$3 out
  shift 3
  local threads=$CLIENT_CORES
  ((threads <= conns)) || threads=$conns
  out=$(taskset -c "$CLIENT_CPUS" wrk -t "$threads" -c "$conns" -d "${DURATION}s" --timeout 10s \
    -s "$BENCH_DIR/report.lua" "$@" "http://127.0.0.1:$port$path")
  local line
  line=$(grep '^RESULT ' <<<"$out") || die "wrk printed no result: $out"
  read -r _ requests bytes micros e_connect e_read e_write e_status e_timeout <<<"$line"
  ((requests > 0)) || die "no request completed on $path"
  if ((e_connect + e_read + e_write + e_status + e_timeout > 0)); then
    echo "note: $path on port $port: errors connect $e_connect read $e_read write $e_write" \
      "status $e_status timeout $e_timeout" >&2
  fi
  echo "$requests $bytes $micros"
}

# figure KIND "requests bytes micros": req/s or MB/s (10^6 bytes per second).
figure() {
  read -r requests bytes micros <<<"$2"
  if [[ $1 == rate ]]; then
    awk -v n="$requests" -v us="$micros" 'BEGIN { printf "%.0f", n / (us / 1e6) }'
  else
    awk -v b="$bytes" -v us="$micros" 'BEGIN { printf "%.0f", b / (us / 1e6) / 1e6 }'
  fi
}

printf 'dirserve load benchmark: servers on cores %s, wrk on cores %s (%s threads), %ss per run\n' \
  "$SERVER_CPUS" "$CLIENT_CPUS" "$CLIENT_CORES" "$DURATION"
if $run_dirserve; then
  # Its worker count should follow the cores taskset leaves it.
  printf 'dirserve runs %s threads\n' "$(awk '/^Threads:/ {print $2}' "/proc/$DIRSERVE_PID/status")"
fi
printf '%-50s %14s %14s %8s\n' scenario dirserve nginx ratio

scenario() {
  local label=$1 kind=$2 path=$3 conns=$4 unit
  shift 4
  [[ $kind == rate ]] && unit=req/s || unit=MB/s
  local d=- n=- ratio=- totals
  if $run_dirserve; then
    check_200 dirserve "$DIRSERVE_PORT" "$path"
    totals=$(measure "$DIRSERVE_PORT" "$path" "$conns" "$@")
    d=$(figure "$kind" "$totals")
  fi
  if $run_nginx; then
    check_200 nginx "$NGINX_PORT" "$path"
    totals=$(measure "$NGINX_PORT" "$path" "$conns" "$@")
    n=$(figure "$kind" "$totals")
  fi
  if [[ $d != - && $n != - ]] && ((n > 0)); then
    ratio=$(awk -v d="$d" -v n="$n" 'BEGIN { printf "%.2f", d / n }')
  fi
  printf '%-50s %14s %14s %8s\n' "$label ($unit)" "$d" "$n" "$ratio"
}

scenario "small file 1 KiB, keep-alive" rate /small.bin "$CONNECTIONS"
scenario "small file 1 KiB, connection per request" rate /small.bin "$CONNECTIONS" \
  -H "Connection: close"
scenario "directory listing, 100 entries" rate /list/ "$CONNECTIONS"
scenario "large file 64 MiB" throughput /large.bin "$LARGE_CONNECTIONS"
