#!/usr/bin/env bash
# Whole-server load benchmark: dirserve against h2o, lighttpd and nginx over
# one document tree, and against the limit server (bench/limit_server.cpp,
# one prebuilt reply for every request) in the 1 KiB cells, every server with
# W workers on the same cores of the CPU mask the script runs under, wrk and
# curl on the other cores of that mask.
# Each scenario is a cell measured in ROUNDS rounds; within a round the servers
# take turns (the order rotates from round to round). Every measurement records
# the hypervisor steal over the cores in use and is taken again when steal
# is above STEAL_LIMIT. The raw figures go to a tab-separated file and the
# table (bench/table.awk) shows, for each cell, every server's figure in every
# round and the median and spread of the per-round ratios dirserve/peer.
#
# Settings (environment):
#   W                 workers per server and server cores (2); the first W
#                     cores of the mask serve, the rest run the client
#   ROUNDS            rounds per cell (3)
#   DURATION          seconds per wrk run (10); WARMUP seconds before it (1)
#   SERVERS           "dirserve h2o lighttpd nginx limit"
#   SCENARIOS         any of "ka64 ka1024 close mib download listing idle"
#   CLOSE_CONNECTIONS connections of the connection-per-request cell (256)
#   LARGE_CONNECTIONS connections of the 1 MiB cell (16)
#   DOWNLOADS         512 MiB downloads timed per measurement (3)
#   IDLE_COUNT        idle keep-alive connections (10000)
#   STEAL_LIMIT       percent of steal that voids a measurement (10)
#   RETRIES           extra attempts for a measurement with too much steal (2)
#   BENCH_TREE        where the document tree is made once
#                     (/tmp/dirserve-bench-tree)
#   OUT               raw results (build/bench/load-DATE.tsv)
#   DIRSERVE_BIN, H2O_BIN, LIGHTTPD_BIN, NGINX_BIN, LIMIT_BIN (the limit
#                     server, build/release/bench/limit_server)
set -euo pipefail
# shellcheck source=bench/servers.sh
source "$(dirname "$0")/servers.sh"

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-10}
WARMUP=${WARMUP:-1}
SERVERS=${SERVERS:-$ALL_SERVERS}
SCENARIOS=${SCENARIOS:-ka64 ka1024 close mib download listing idle}
CLOSE_CONNECTIONS=${CLOSE_CONNECTIONS:-256}
LARGE_CONNECTIONS=${LARGE_CONNECTIONS:-16}
DOWNLOADS=${DOWNLOADS:-3}
IDLE_COUNT=${IDLE_COUNT:-10000}
STEAL_LIMIT=${STEAL_LIMIT:-10}
RETRIES=${RETRIES:-2}
BENCH_TREE=${BENCH_TREE:-/tmp/dirserve-bench-tree}
OUT=${OUT:-$REPO_DIR/build/bench/load-$(date +%Y%m%d-%H%M%S).tsv}

command -v wrk >/dev/null || die "wrk is not installed (run: ./scripts/bootstrap.sh bench)"
command -v curl >/dev/null || die "curl is not installed"
((ROUNDS >= 1)) || die "ROUNDS must be at least 1"
split_cores
raise_nofile $((IDLE_COUNT + 2048))

servers=()
for s in $SERVERS; do
  if have_server "$s"; then
    servers+=("$s")
  elif [[ $s == limit ]]; then
    echo "$LIMIT_BIN is missing (run: make release): limit skipped" >&2
  else
    echo "$s is not installed: skipped" >&2
  fi
done
((${#servers[@]} > 0)) || die "no server to measure"

make_tree "$BENCH_TREE"
chmod 755 "$BENCH_TREE"

# The cells: id, label, kind (rate: req/s, bytes: GB/s, download, idle), path,
# connections, extra wrk arguments.
declare -A LABEL KIND URLPATH CONNS EXTRA UNIT
define() {
  LABEL[$1]=$2 KIND[$1]=$3 URLPATH[$1]=$4 CONNS[$1]=$5 EXTRA[$1]=${6:-}
}
define ka64 "1 KiB keep-alive, 64 connections" rate /small.bin 64
define ka1024 "1 KiB keep-alive, 1,024 connections" rate /small.bin 1024
define close "1 KiB connection per request, $CLOSE_CONNECTIONS connections" rate /small.bin \
  "$CLOSE_CONNECTIONS" "Connection: close"
define mib "1 MiB keep-alive, $LARGE_CONNECTIONS connections" bytes /medium.bin "$LARGE_CONNECTIONS"
define download "one 512 MiB download, $DOWNLOADS timed" download /huge.bin 1
define listing "1,000-entry listing, 64 connections" rate /list/ 64
define idle "$IDLE_COUNT idle keep-alive connections" idle /small.bin "$IDLE_COUNT"
UNIT=([rate]=req/s [bytes]=GB/s [download]=GB/s [idle]="RSS B/conn")
for c in $SCENARIOS; do [[ -n ${LABEL[$c]:-} ]] || die "unknown scenario '$c'"; done
# The cells the limit server takes part in: it answers every request with the
# 1 KiB file's reply.
LIMIT_CELLS=" ka64 ka1024 close "

# takes_part NAME CELL
takes_part() {
  [[ $1 != limit || $LIMIT_CELLS == *" $2 "* ]]
}

# steal_counters: "steal total" jiffies summed over the cores of the mask.
steal_counters() {
  local cores=" $MASK_CPUS "
  awk -v cores="$cores" '
    /^cpu[0-9]/ {
      if (index(cores, " " substr($1, 4) " ") == 0) next
      for (i = 2; i <= 9; i++) total += $i
      steal += $9
    }
    END { printf "%d %d\n", steal, total }' /proc/stat
}

# steal_percent "BEFORE" "AFTER": steal as a percentage of all CPU time.
steal_percent() {
  local s0 t0 s1 t1
  read -r s0 t0 <<<"$1"
  read -r s1 t1 <<<"$2"
  awk -v s="$((s1 - s0))" -v t="$((t1 - t0))" 'BEGIN { printf "%.1f", (t > 0 ? 100 * s / t : 0) }'
}

# check_url NAME PATH [LENGTH]: NAME answers GET PATH with 200 and LENGTH
# bytes of body, or with a listing that names every entry; keep-alive and
# connection-per-request both answer.
check_url() {
  local name=$1 path=$2 want=${3:-} url="http://127.0.0.1:${SERVER_PORT[$1]}$2" got names
  got=$(curl -s -o "$RUNDIR/check-body" -w '%{http_code} %{size_download} %{errormsg}' --max-time 60 "$url" || true)
  [[ ${got%% *} == 200 ]] || die "$name answers GET $path with status '${got%% *}', not 200"
  if [[ -n $want ]]; then
    read -r _ size _ <<<"$got"
    [[ $size == "$want" ]] || die "$name answers GET $path with $size bytes, not $want (${got#* * })"
  else
    names=$(grep -o 'entry-[0-9]*\.txt' "$RUNDIR/check-body" | sort -u | wc -l)
    ((names == LIST_ENTRIES)) || die "$name's listing of $path names $names entries, not $LIST_ENTRIES"
  fi
  got=$(curl -s -o /dev/null -o /dev/null -w '%{http_code} %{num_connects}\n' --max-time 60 \
    "$url" "$url" | tail -1 || true)
  [[ $got == "200 0" ]] || die "$name does not keep the connection for GET $path (got '$got')"
  got=$(curl -s -o /dev/null -H 'Connection: close' -w '%{http_code}' --max-time 60 "$url" || true)
  [[ $got == 200 ]] || die "$name answers GET $path with Connection: close with '$got', not 200"
}

# run_wrk CELL NAME SECONDS: sets WRK_RESULT to "requests bytes micros".
run_wrk() {
  local cell=$1 name=$2 seconds=$3 conns=${CONNS[$1]} threads=$CLIENT_CORES out line
  ((threads <= conns)) || threads=$conns
  local -a extra=()
  [[ -n ${EXTRA[$cell]} ]] && extra=(-H "${EXTRA[$cell]}")
  out=$(taskset -c "$CLIENT_CPUS" wrk -t "$threads" -c "$conns" -d "${seconds}s" --timeout 10s \
    -s "$BENCH_DIR/report.lua" "${extra[@]}" "http://127.0.0.1:${SERVER_PORT[$name]}${URLPATH[$cell]}")
  line=$(grep '^RESULT ' <<<"$out") || die "wrk printed no result: $out"
  local requests bytes micros e_connect e_read e_write e_status e_timeout
  read -r _ requests bytes micros e_connect e_read e_write e_status e_timeout <<<"$line"
  ((requests > 0)) || die "$name: no request completed in cell $cell"
  if ((e_connect + e_read + e_write + e_status + e_timeout > 0)); then
    echo "note: $name, $cell: errors connect $e_connect read $e_read write $e_write" \
      "status $e_status timeout $e_timeout" >&2
  fi
  WRK_RESULT="$requests $bytes $micros"
}

# measure_idle NAME: a fresh server, one request, then IDLE_COUNT connections
# held idle after one request each; sets VALUE to the growth of the RSS of all
# its processes per connection, in bytes.
measure_idle() {
  local name=$1
  stop_server "$name"
  start_server "$name" "$BENCH_TREE"
  hold_idle "$name" "${SERVER_PID[$name]}" "${SERVER_PORT[$name]}" "$IDLE_COUNT" /small.bin
  VALUE=$(bytes_per_connection "$IDLE_BEFORE" "$IDLE_AFTER" "$IDLE_COUNT")
}

# measure_once CELL NAME: sets VALUE.
measure_once() {
  local cell=$1 name=$2 requests bytes micros
  case ${KIND[$cell]} in
    rate | bytes)
      ((WARMUP > 0)) && run_wrk "$cell" "$name" "$WARMUP"
      run_wrk "$cell" "$name" "$DURATION"
      read -r requests bytes micros <<<"$WRK_RESULT"
      if [[ ${KIND[$cell]} == rate ]]; then
        VALUE=$(awk -v n="$requests" -v us="$micros" 'BEGIN { printf "%.0f", n / (us / 1e6) }')
      else
        VALUE=$(awk -v b="$bytes" -v us="$micros" 'BEGIN { printf "%.2f", b / (us / 1e6) / 1e9 }')
      fi
      ;;
    download)
      local i got total_bytes=0 total_seconds=0
      for ((i = 0; i < DOWNLOADS; i++)); do
        got=$(taskset -c "$CLIENT_CPUS" curl -s -o /dev/null -w '%{http_code} %{size_download} %{time_total}' \
          --max-time 120 "http://127.0.0.1:${SERVER_PORT[$name]}${URLPATH[$cell]}")
        read -r code bytes seconds <<<"$got"
        [[ $code == 200 ]] || die "$name: download answered $code"
        total_bytes=$((total_bytes + bytes))
        total_seconds=$(awk -v a="$total_seconds" -v b="$seconds" 'BEGIN { print a + b }')
      done
      VALUE=$(awk -v b="$total_bytes" -v s="$total_seconds" 'BEGIN { printf "%.2f", b / s / 1e9 }')
      ;;
    idle) measure_idle "$name" ;;
  esac
}

# measure CELL NAME ROUND: one measurement, taken again (at most RETRIES
# times) while steal is above STEAL_LIMIT; keeps the attempt with the least
# steal and appends it to OUT.
measure() {
  local cell=$1 name=$2 round=$3 attempt before after steal best_value="" best_steal=""
  for ((attempt = 1; attempt <= RETRIES + 1; attempt++)); do
    before=$(steal_counters)
    measure_once "$cell" "$name"
    after=$(steal_counters)
    steal=$(steal_percent "$before" "$after")
    if [[ -z $best_steal ]] || awk -v a="$steal" -v b="$best_steal" 'BEGIN { exit !(a < b) }'; then
      best_value=$VALUE best_steal=$steal
    fi
    awk -v s="$steal" -v l="$STEAL_LIMIT" 'BEGIN { exit !(s > l) }' || break
    echo "note: $name, $cell, round $round: steal $steal% is above $STEAL_LIMIT%: measuring again" >&2
  done
  ((attempt <= RETRIES + 1)) || attempt=$((RETRIES + 1))
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$cell" "${LABEL[$cell]}" "${UNIT[${KIND[$cell]}]}" \
    "$name" "$round" "$best_value" "$best_steal" "$attempt" >>"$OUT"
  printf '  %-9s round %d: %s %s (steal %s%%)\n' "$name" "$round" "$best_value" \
    "${UNIT[${KIND[$cell]}]}" "$best_steal" >&2
}

mkdir -p "$(dirname "$OUT")"
{
  printf '# dirserve load benchmark, %s, %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')" \
    "$(git -C "$REPO_DIR" describe --always --dirty 2>/dev/null || echo unknown)"
  printf '# servers on cores %s (W=%s each), client on cores %s, %s rounds, %ss per run\n' \
    "$SERVER_CPUS" "$W" "$CLIENT_CPUS" "$ROUNDS" "$DURATION"
  printf '# load average at start: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
} >"$OUT"

for s in "${servers[@]}"; do start_server "$s" "$BENCH_TREE"; done
if [[ -n ${SERVER_PID[dirserve]:-} ]]; then
  printf '# dirserve runs %s threads\n' "$(awk '/^Threads:/ {print $2}' "/proc/${SERVER_PID[dirserve]}/status")" >>"$OUT"
fi
for s in "${servers[@]}"; do
  check_url "$s" /small.bin 1024
  [[ $s == limit ]] && continue
  check_url "$s" /medium.bin $((1024 * 1024))
  check_url "$s" /huge.bin $((512 * 1024 * 1024))
  check_url "$s" /list/
done
cat "$OUT" >&2

for cell in $SCENARIOS; do
  echo "${LABEL[$cell]} (${UNIT[${KIND[$cell]}]})" >&2
  taking_part=()
  for s in "${servers[@]}"; do takes_part "$s" "$cell" && taking_part+=("$s"); done
  n=${#taking_part[@]}
  for ((round = 1; round <= ROUNDS; round++)); do
    for ((k = 0; k < n; k++)); do
      measure "$cell" "${taking_part[$(((k + round - 1) % n))]}" "$round"
    done
  done
done

echo >&2
awk -F'\t' -f "$BENCH_DIR/table.awk" "$OUT"
echo "raw figures: $OUT" >&2
