#!/usr/bin/env bash
# `make run`: starts the server on 127.0.0.1:8000 over the working directory,
# after one line that says where and how to stop it.
#
#   scripts/run.sh build/release/bin/dirserve [option...]
#
# The options given come after that default address, so a -b among them wins
# (the server takes an option's last value). On a terminal the server runs as
# a job of its own, in its own process group holding the terminal, so that
# Ctrl-C ends the server alone and not the make that started this script (make
# would report the interrupt and fail); a server ended by Ctrl-C ends this
# script with status 0. Without a terminal the server replaces this script.
set -u
binary=$1
shift
args=(-b 127.0.0.1:8000 "$@")

# The address and the tree the server will take: the last -b and -f before
# the first argument that is not an option. -h and anything the server would
# refuse print no line here: the server answers them itself.
bind='' root=. say=true
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    -b | --b) bind=${args[++i]-} ;;
    -b=* | --b=*) bind=${args[i]#*=} ;;
    -f | --f) root=${args[++i]-} ;;
    -f=* | --f=*) root=${args[i]#*=} ;;
    - | --) break ;;
    -*) say=false ;;
    *) break ;;
  esac
done
host=${bind%:*} port=${bind##*:}
[[ $bind == *:* && $port =~ ^[0-9]+$ && $port != 0 ]] || say=false
case $host in
  '' | 0.0.0.0 | '[::]') url="http://localhost:$port/ (every interface)" ;;
  *) url="http://$host:$port/" ;;
esac
where=$(cd -- "$root" 2>/dev/null && pwd) || where=$root

# Job control only when this script holds the terminal: not when make runs in
# the background, nor without a terminal (bash hands the terminal over
# through its standard error).
stat=$(</proc/$$/stat)
read -r _ _ pgrp _ _ tpgid _ <<<"${stat##*) }"
if [[ -t 0 && -t 2 && $pgrp == "$tpgid" ]]; then
  terminal=true stop='press Ctrl-C to stop'
else
  terminal=false stop="stop with: kill $$"
fi
$say && echo "dirserve: serving $where at $url; $stop"
$terminal || exec "$binary" "${args[@]}"

# A job ended by SIGINT would make bash end itself the same way unless it
# has a handler of its own; the server, started with the default action,
# still ends on Ctrl-C.
trap : INT
set -m
"$binary" "${args[@]}"
status=$?
# Ctrl-Z stops the server's group alone: stop this one too, so that the shell
# that started make sees it stopped, and on its `fg` resume the server. A
# function rather than a loop, which bash leaves when its job stops; a job
# ended by SIGINT makes bash leave the function too, with that status in $?.
resume_while_stopped() {
  [[ -n $(jobs -sp) ]] || return "$status"
  kill -TSTP 0
  fg %% >/dev/null
  status=$?
  resume_while_stopped
}
resume_while_stopped
status=$?
# 130 is an end by SIGINT: the server never exits so of itself.
((status == 130)) && exit 0
exit "$status"
