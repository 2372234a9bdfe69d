# shellcheck shell=bash
# Shared by the whole-server benchmarks (load.sh, idle_memory.sh): where the
# binaries are, how the cores are split, starting dirserve and nginx on
# loopback ports pinned to the server cores, waiting for them, measuring their
# memory, and ending them by pid when the script exits. Sourced, not run.

# The sourcing scripts use SERVER_CPUS, CLIENT_CPUS and CLIENT_CORES.
# shellcheck disable=SC2034
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(cd "$BENCH_DIR/.." && pwd)
DIRSERVE_BIN=${DIRSERVE_BIN:-$REPO_DIR/build/release/bin/dirserve}
NGINX_BIN=${NGINX_BIN:-$(command -v nginx || echo /usr/sbin/nginx)}

die() {
  echo "error: $*" >&2
  exit 1
}

# Servers on the first SERVER_CORES cores (default 4, or half the machine when
# it has fewer than 8), the load generator on the rest, so the two never
# compete for a core.
split_cores() {
  local total
  total=$(nproc)
  if [[ -z "${SERVER_CORES:-}" ]]; then
    if ((total >= 8)); then SERVER_CORES=4; else SERVER_CORES=$(((total + 1) / 2)); fi
  fi
  ((SERVER_CORES >= 1)) || die "SERVER_CORES must be at least 1"
  if ((SERVER_CORES >= total)); then
    echo "warning: only $total cores; servers and client share them" >&2
    SERVER_CPUS="0-$((total - 1))"
    CLIENT_CPUS=$SERVER_CPUS
    CLIENT_CORES=$total
  else
    SERVER_CPUS="0-$((SERVER_CORES - 1))"
    CLIENT_CPUS="$SERVER_CORES-$((total - 1))"
    CLIENT_CORES=$((total - SERVER_CORES))
  fi
}

RUNDIR=$(mktemp -d /tmp/dirserve-bench.XXXXXX)
chmod 755 "$RUNDIR"
server_pids=()

stop_servers() {
  local pid i
  for pid in "${server_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${server_pids[@]}"; do
    for ((i = 0; i < 50; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  server_pids=()
}

cleanup() {
  stop_servers
  rm -rf "$RUNDIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_port NAME PID PORT LOG: succeeds once 127.0.0.1:PORT accepts; fails
# clearly, with the server's own output, when it exits or stays silent.
wait_port() {
  local name=$1 pid=$2 port=$3 log=$4 i
  for ((i = 0; i < 100; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "error: $name exited before listening on 127.0.0.1:$port; its output:" >&2
      cat "$log" >&2
      exit 1
    fi
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "error: $name did not listen on 127.0.0.1:$port within 10 s; its output:" >&2
  cat "$log" >&2
  exit 1
}

# start_dirserve ROOT: sets DIRSERVE_PID and DIRSERVE_PORT. taskset limits the
# cores dirserve sees, and so its worker count.
start_dirserve() {
  local root=$1 log=$RUNDIR/dirserve.log
  [[ -x "$DIRSERVE_BIN" ]] || die "no dirserve binary at $DIRSERVE_BIN (run: make release)"
  DIRSERVE_PORT=$(free_port)
  taskset -c "$SERVER_CPUS" "$DIRSERVE_BIN" -b "127.0.0.1:$DIRSERVE_PORT" -f "$root" >"$log" 2>&1 &
  DIRSERVE_PID=$!
  server_pids+=("$DIRSERVE_PID")
  wait_port dirserve "$DIRSERVE_PID" "$DIRSERVE_PORT" "$log"
}

have_nginx() {
  [[ -x "$NGINX_BIN" ]]
}

# start_nginx ROOT: sets NGINX_PID (the master) and NGINX_PORT; one worker per
# server core.
start_nginx() {
  local root=$1 log=$RUNDIR/nginx.log conf=$RUNDIR/nginx.conf
  NGINX_PORT=$(free_port)
  sed -e "s|@WORKERS@|$SERVER_CORES|g" -e "s|@RUNDIR@|$RUNDIR|g" -e "s|@PORT@|$NGINX_PORT|g" \
    -e "s|@ROOT@|$root|g" "$BENCH_DIR/nginx.conf.in" >"$conf"
  taskset -c "$SERVER_CPUS" "$NGINX_BIN" -c "$conf" -p "$RUNDIR/" -e "$RUNDIR/nginx-error.log" \
    >"$log" 2>&1 &
  NGINX_PID=$!
  server_pids+=("$NGINX_PID")
  wait_port nginx "$NGINX_PID" "$NGINX_PORT" "$RUNDIR/nginx-error.log"
}

# rss_kib PID: resident memory of PID and its child processes, in KiB.
rss_kib() {
  local pid=$1 total=0 p kib
  for p in "$pid" $(ps -o pid= --ppid "$pid"); do
    kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || true)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

# Both servers need a descriptor per connection, and so does the client.
raise_nofile() {
  local want=$1
  if (($(ulimit -Hn) < want)); then ulimit -Hn "$want" 2>/dev/null || true; fi
  ulimit -Sn "$(ulimit -Hn)" 2>/dev/null || true
}
