# shellcheck shell=bash
# Shared by the whole-server benchmarks (load.sh, idle_memory.sh): where the
# binaries are, how the cores of the CPU mask the script was started under are
# split between the servers and the client, starting dirserve, h2o, lighttpd,
# nginx and the limit server (bench/limit_server.cpp, which answers every
# request with the 1 KiB file's reply) on loopback ports pinned to the server
# cores, waiting for them, measuring their memory, and ending them by pid.
# Sourced, not run.

# The sourcing scripts use SERVER_CPUS, CLIENT_CPUS, CLIENT_CORES, MASK_CPUS.
# shellcheck disable=SC2034
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(cd "$BENCH_DIR/.." && pwd)
DIRSERVE_BIN=${DIRSERVE_BIN:-$REPO_DIR/build/release/bin/dirserve}
H2O_BIN=${H2O_BIN:-$(command -v h2o || echo /usr/bin/h2o)}
LIGHTTPD_BIN=${LIGHTTPD_BIN:-$(command -v lighttpd || echo /usr/sbin/lighttpd)}
NGINX_BIN=${NGINX_BIN:-$(command -v nginx || echo /usr/sbin/nginx)}
LIMIT_BIN=${LIMIT_BIN:-$REPO_DIR/build/release/bench/limit_server}
# The servers of the whole tree, and every server (the limit server serves the
# small file only).
TREE_SERVERS="dirserve h2o lighttpd nginx"
ALL_SERVERS="$TREE_SERVERS limit"

die() {
  echo "error: $*" >&2
  exit 1
}

# expand_cpu_list "0-3,8,10-11": prints one core number a line.
expand_cpu_list() {
  local part
  local -a parts
  IFS=, read -r -a parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then
      seq "${part%-*}" "${part#*-}"
    else
      echo "$part"
    fi
  done
}

# split_cores: the servers get the first W cores (default 2) of the mask this
# shell runs under (taskset), the client every other core of that mask, so the
# two never compete for a core and a script started under `taskset -c 4-9`
# stays on 4-9. Sets SERVER_CPUS, CLIENT_CPUS (comma lists), CLIENT_CORES and
# MASK_CPUS (every core of the mask, space separated).
split_cores() {
  local -a mask
  mapfile -t mask < <(expand_cpu_list "$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)")
  W=${W:-2}
  ((W >= 1)) || die "W (workers per server) must be at least 1"
  MASK_CPUS="${mask[*]}"
  if ((W >= ${#mask[@]})); then
    echo "warning: the CPU mask has only ${#mask[@]} cores (${mask[*]}); servers and client share them" >&2
    SERVER_CPUS=$(IFS=,; echo "${mask[*]:0:W}")
    CLIENT_CPUS=$(IFS=,; echo "${mask[*]}")
    CLIENT_CORES=${#mask[@]}
  else
    SERVER_CPUS=$(IFS=,; echo "${mask[*]:0:W}")
    CLIENT_CPUS=$(IFS=,; echo "${mask[*]:W}")
    CLIENT_CORES=$((${#mask[@]} - W))
  fi
}

RUNDIR=$(mktemp -d /tmp/dirserve-bench-run.XXXXXX)
chmod 755 "$RUNDIR"
declare -A SERVER_PID SERVER_PORT

# stop_server NAME: TERM, then KILL after 5 s, by the pid the script started.
stop_server() {
  local name=$1 pid=${SERVER_PID[$1]:-} i
  [[ -n $pid ]] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset "SERVER_PID[$name]"
}

stop_servers() {
  local name
  for name in "${!SERVER_PID[@]}"; do stop_server "$name"; done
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
      cat "$log" "$RUNDIR/$name-error.log" >&2 2>/dev/null
      exit 1
    fi
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "error: $name did not listen on 127.0.0.1:$port within 10 s; its output:" >&2
  cat "$log" "$RUNDIR/$name-error.log" >&2 2>/dev/null
  exit 1
}

have_server() {
  case $1 in
    dirserve) [[ -x "$DIRSERVE_BIN" ]] ;;
    h2o) [[ -x "$H2O_BIN" ]] ;;
    lighttpd) [[ -x "$LIGHTTPD_BIN" ]] ;;
    nginx) [[ -x "$NGINX_BIN" ]] ;;
    limit) [[ -x "$LIMIT_BIN" ]] ;;
    *) die "unknown server '$1' (known: $ALL_SERVERS)" ;;
  esac
}

# fill_config NAME ROOT PORT: the server's configuration from
# bench/NAME.conf.in with the @NAMES@ filled in (@NOFILE@ is the descriptor
# limit raise_nofile left, @HALF_NOFILE@ and @CONNECTIONS@ the connections
# that fit in it), written to the run directory.
fill_config() {
  local name=$1 root=$2 port=$3 conf=$RUNDIR/$1.conf
  local nofile
  nofile=$(ulimit -Sn)
  sed -e "s|@WORKERS@|$W|g" -e "s|@RUNDIR@|$RUNDIR|g" -e "s|@PORT@|$port|g" \
    -e "s|@ROOT@|$root|g" -e "s|@NOFILE@|$nofile|g" -e "s|@HALF_NOFILE@|$((nofile / 2))|g" \
    -e "s|@CONNECTIONS@|$((nofile - 256))|g" \
    "$BENCH_DIR/$name.conf.in" >"$conf"
  echo "$conf"
}

# start_server NAME ROOT: starts NAME on a free loopback port, pinned to the
# server cores, in the foreground of a background job, and waits until it
# accepts. Sets SERVER_PID[NAME] and SERVER_PORT[NAME]. Each runs in a session
# of its own (setsid execs in place, so the pid stays the server's): a server
# that signals its process group on shutdown must not reach this script.
# dirserve has no worker setting: it runs one worker per core that taskset
# leaves it, W. The limit server ignores ROOT.
start_server() {
  local name=$1 root=$2 port log=$RUNDIR/$1.out conf pid
  if ! have_server "$name"; then
    [[ $name == limit ]] && die "$LIMIT_BIN is missing (run: make release)"
    die "$name is not installed (run: ./scripts/bootstrap.sh bench)"
  fi
  port=$(free_port)
  case $name in
    dirserve)
      setsid taskset -c "$SERVER_CPUS" "$DIRSERVE_BIN" -b "127.0.0.1:$port" -f "$root" >"$log" 2>&1 &
      ;;
    h2o)
      conf=$(fill_config h2o "$root" "$port")
      setsid taskset -c "$SERVER_CPUS" "$H2O_BIN" -m worker -c "$conf" >"$log" 2>&1 &
      ;;
    lighttpd)
      conf=$(fill_config lighttpd "$root" "$port")
      setsid taskset -c "$SERVER_CPUS" "$LIGHTTPD_BIN" -D -f "$conf" >"$log" 2>&1 &
      ;;
    nginx)
      conf=$(fill_config nginx "$root" "$port")
      setsid taskset -c "$SERVER_CPUS" "$NGINX_BIN" -c "$conf" -p "$RUNDIR/" -e "$RUNDIR/nginx-error.log" \
        >"$log" 2>&1 &
      ;;
    limit)
      setsid taskset -c "$SERVER_CPUS" "$LIMIT_BIN" -b "127.0.0.1:$port" -w "$W" >"$log" 2>&1 &
      ;;
  esac
  pid=$!
  SERVER_PID[$name]=$pid
  SERVER_PORT[$name]=$port
  wait_port "$name" "$pid" "$port" "$log"
}

# process_tree PID: PID and all its descendants, one a line.
process_tree() {
  local p
  echo "$1"
  for p in $(ps -o pid= --ppid "$1"); do process_tree "$p"; done
}

# rss_kib PID: resident memory of PID and all its descendants, in KiB.
rss_kib() {
  local total=0 p kib
  for p in $(process_tree "$1"); do
    kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || true)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

# hold_idle NAME PID PORT COUNT PATH: after one request for PATH (so one-time
# costs such as the media-type table and each worker's first buffers are not
# counted), the server's RSS (KiB, all its processes) before and while COUNT
# connections are held idle after one request each, in IDLE_BEFORE and
# IDLE_AFTER.
hold_idle() {
  local name=$1 pid=$2 port=$3 count=$4 path=$5 line client_pid
  curl -s -o /dev/null --max-time 10 "http://127.0.0.1:$port$path" || die "$name does not answer"
  sleep 0.5
  IDLE_BEFORE=$(rss_kib "$pid")
  coproc IDLE { exec taskset -c "$CLIENT_CPUS" python3 "$BENCH_DIR/idle_client.py" "$port" "$count" "$path" 300; }
  # shellcheck disable=SC2154 # IDLE_PID comes from coproc
  client_pid=$IDLE_PID
  if ! read -r -t 180 line <&"${IDLE[0]}" || [[ $line != "READY $count" ]]; then
    kill "$client_pid" 2>/dev/null || true
    die "$name: the client could not open $count idle connections"
  fi
  sleep 1
  IDLE_AFTER=$(rss_kib "$pid")
  echo "done" >&"${IDLE[1]}"
  wait "$client_pid" || true
}

# bytes_per_connection BEFORE_KIB AFTER_KIB COUNT
bytes_per_connection() {
  awk -v a="$2" -v b="$1" -v n="$3" 'BEGIN { printf "%.0f", (a - b) * 1024 / n }'
}

# make_tree DIR: the benchmark's document tree, made once and reused: a 1 KiB,
# a 1 MiB and a 512 MiB file (real files, read from the page cache, not sparse
# ones) and a directory of LIST_ENTRIES files.
LIST_ENTRIES=1000
make_tree() {
  local tree=$1 stamp=$1/.complete-v1
  [[ -e $stamp ]] && return 0
  echo "making the document tree in $tree" >&2
  rm -rf "$tree"
  mkdir -p "$tree/list"
  head -c 1024 /dev/urandom >"$tree/small.bin"
  head -c $((1024 * 1024)) /dev/urandom >"$tree/medium.bin"
  head -c $((512 * 1024 * 1024)) /dev/urandom >"$tree/huge.bin"
  local i
  for ((i = 0; i < LIST_ENTRIES; i++)); do
    printf 'entry %04d\n' "$i" >"$tree/list/$(printf 'entry-%04d.txt' "$i")"
  done
  chmod -R a+rX "$tree"
  touch "$stamp"
}
# Every server needs a descriptor per connection, and so does the client.
raise_nofile() {
  local want=$1
  if (($(ulimit -Hn) < want)); then ulimit -Hn "$want" 2>/dev/null || true; fi
  ulimit -Sn "$(ulimit -Hn)" 2>/dev/null || true
}
