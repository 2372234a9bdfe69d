#!/usr/bin/env bash
# Memory a burst of large request heads leaves behind: ROUNDS rounds (default
# 4) of COUNT connections (default 1000) that each send a head just under the
# head limit and never finish it, then all close. Prints dirserve's resident
# memory while each round's heads are held and once the server has closed
# every connection of the round (its descriptor count back to where it was
# before the round and its RSS settled), so memory the server keeps after a
# burst shows as growth from round to round.
#
# Settings (environment): ROUNDS (4), COUNT (1000), HEAD_BYTES (1052671, one
# under the head limit), W (server cores, 2), DIRSERVE_BIN.
set -euo pipefail
# shellcheck source=bench/servers.sh
source "$(dirname "$0")/servers.sh"

ROUNDS=${ROUNDS:-4}
COUNT=${COUNT:-1000}
HEAD_BYTES=${HEAD_BYTES:-1052671}
split_cores
raise_nofile $((COUNT + 1024))
(($(ulimit -Sn) >= COUNT + 256)) || die "the descriptor limit ($(ulimit -Sn)) is too low for COUNT=$COUNT"

root=$RUNDIR/www
mkdir -p "$root"
echo "hello" >"$root/hello.txt"
chmod -R a+rX "$root"

start_server dirserve "$root"
pid=${SERVER_PID[dirserve]}
port=${SERVER_PORT[dirserve]}
curl -s -o /dev/null --max-time 10 "http://127.0.0.1:$port/hello.txt" || die "dirserve does not answer"

fd_count() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }

# settled PERCENT STEP TRIES COMMAND...: COMMAND's number once two reads STEP seconds apart
# agree within PERCENT; after TRIES reads, the last one.
settled() {
  local percent=$1 step=$2 tries=$3 last now i
  shift 3
  last=$("$@")
  for ((i = 0; i < tries; i++)); do
    sleep "$step"
    now=$("$@")
    if ((now * 100 >= last * (100 - percent) && now * 100 <= last * (100 + percent))); then
      echo "$now"
      return 0
    fi
    last=$now
  done
  echo "$now"
}
# The server's descriptor count once it stops changing (the probe connections of the start and
# the request above closed), and its RSS (KiB) once it stays within 1 %.
settled_fds() { settled 0 0.1 100 fd_count "$pid"; }
settled_rss() { settled 1 0.2 50 rss_kib "$pid"; }

base_fds=$(settled_fds)
start_rss=$(rss_kib "$pid")
coproc CLIENT { exec taskset -c "$CLIENT_CPUS" python3 "$BENCH_DIR/head_burst_client.py" \
  "$port" "$ROUNDS" "$COUNT" "$HEAD_BYTES"; }
# shellcheck disable=SC2153 # CLIENT_PID comes from coproc
client_pid=$CLIENT_PID

printf 'dirserve on cores %s, %s rounds of %s unfinished heads of %s bytes\n' "$SERVER_CPUS" \
  "$ROUNDS" "$COUNT" "$HEAD_BYTES"
printf 'RSS at start: %s KiB\n' "$start_rss"
printf '%-6s %18s %22s\n' round "held (MB)" "after closes (MB)"
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }'; }
for ((round = 1; round <= ROUNDS; round++)); do
  if ! read -r -t 300 line <&"${CLIENT[0]}" || [[ $line != "HELD $COUNT "* ]]; then
    kill "$client_pid" 2>/dev/null || true
    die "round $round: the client could not send $COUNT heads"
  fi
  held=$(settled_rss)
  echo "close" >&"${CLIENT[1]}"
  if ! read -r -t 60 line <&"${CLIENT[0]}" || [[ $line != CLOSED ]]; then
    die "round $round: the client did not close"
  fi
  for ((i = 0; i < 1200; i++)); do
    (($(fd_count "$pid") <= base_fds)) && break
    sleep 0.05
  done
  (($(fd_count "$pid") <= base_fds)) || die "round $round: dirserve still holds connections after 60 s"
  after=$(settled_rss)
  printf '%-6s %18s %22s\n' "$round" "$(mb "$held")" "$(mb "$after")"
  echo "next" >&"${CLIENT[1]}"
done
wait "$client_pid" || true
