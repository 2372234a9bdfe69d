#!/usr/bin/env bash
# Memory a connection holds for its request head: COUNT connections (default
# 100) each send a head just under the head limit made of small fields and
# keep the server inside that request (they never read the reply to a large
# file). Prints the growth of dirserve's resident memory per connection and
# per head byte.
#
# Settings (environment): COUNT (100), HEAD_BYTES (1052671, one under the head
# limit), FIELDS ("small": "a:b" fields; "one": a single field), SERVER_CORES
# (4), DIRSERVE_BIN.
set -euo pipefail
# shellcheck source=bench/servers.sh
source "$(dirname "$0")/servers.sh"

COUNT=${COUNT:-100}
HEAD_BYTES=${HEAD_BYTES:-1052671}
FIELDS=${FIELDS:-small}
split_cores
raise_nofile $((COUNT + 1024))

root=$RUNDIR/www
mkdir -p "$root"
echo "hello" >"$root/hello.txt"
truncate -s 1G "$root/big.bin"
chmod -R a+rX "$root"

start_server dirserve "$root"
pid=${SERVER_PID[dirserve]}
port=${SERVER_PORT[dirserve]}
curl -s -o /dev/null --max-time 10 "http://127.0.0.1:$port/hello.txt" || die "dirserve does not answer"
sleep 0.5
before=$(rss_kib "$pid")
coproc CLIENT { exec taskset -c "$CLIENT_CPUS" python3 "$BENCH_DIR/head_memory_client.py" \
  "$port" "$COUNT" /big.bin "$HEAD_BYTES" 300 "$FIELDS"; }
# shellcheck disable=SC2153 # CLIENT_PID comes from coproc
client_pid=$CLIENT_PID
if ! read -r -t 120 line <&"${CLIENT[0]}" || [[ $line != "READY $COUNT "* ]]; then
  kill "$client_pid" 2>/dev/null || true
  die "the client could not send $COUNT heads"
fi
sleep 2
after=$(rss_kib "$pid")
echo "done" >&"${CLIENT[1]}"
wait "$client_pid" || true
sent=${line##* }
printf 'heads held: %s of %s bytes (%s fields), servers on cores %s\n' "$COUNT" "$sent" "$FIELDS" \
  "$SERVER_CPUS"
printf 'RSS before %s KiB, after %s KiB: %s bytes per connection, %s bytes per head byte\n' \
  "$before" "$after" \
  "$(awk -v a="$after" -v b="$before" -v n="$COUNT" 'BEGIN { printf "%.0f", (a - b) * 1024 / n }')" \
  "$(awk -v a="$after" -v b="$before" -v n="$COUNT" -v h="$sent" 'BEGIN { printf "%.2f", (a - b) * 1024 / n / h }')"
