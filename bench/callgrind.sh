#!/usr/bin/env bash
# User-space instructions per proxied small GET and per 32 B WebSocket round trip, of the gateway
# and of nginx, each run under callgrind in front of the same local TLS services as
# bench/proxy/run.sh and bench/hubs/run.sh (which run natively). On each side a client warms one
# connection up, the side's counters are zeroed, the client makes a fixed number of requests or
# round trips on that connection and the counters are dumped: start-up and warm-up count nowhere.
# Counted over all the side's threads, the gateway with as many as in those benchmarks, nginx in
# one process. Slow, so not part of CI.
# Usage: bench/callgrind.sh [build folder]   (needs valgrind, nginx, openssl, python3; builds nothing)
set -euo pipefail
. "$(dirname "$0")/harness.sh"
build=$(realpath "${1:-build}")
operations=${BENCH_OPERATIONS:-2000}
mkdir "$work/callgrind"

# callgrind_for SIDE: the command line that runs a command under callgrind, its counts in
# $work/callgrind/SIDE.* (paths without spaces, as $work's).
callgrind_for() {
  echo "valgrind --tool=callgrind --callgrind-out-file=$work/callgrind/$1.%p --log-file=$work/callgrind/$1.log"
}

# instructions SIDE CLIENT: user-space instructions per operation of SIDE's processes while
# `CLIENT <SIDE's port>` runs; it prints "open" once warmed up, then waits for a line before it
# makes its $operations operations, prints a line once they are made and holds its connection
# until its standard input closes.
instructions() {
  local -n pids=${1}_pids port=${1}_port
  local word pid
  coproc client { "$2" "$port"; }
  local client_pid=$client_PID output=${client[0]} input=${client[1]}
  read -r word <&"$output" || true
  [ "$word" = open ] || { echo "the client could not warm up against the $1" >&2; exit 1; }
  for pid in $pids; do callgrind_control -z "$pid" 2>&1 | grep -q OK || { echo "cannot zero $pid" >&2; exit 1; }; done
  echo go >&"$input"
  read -r word <&"$output"
  rm -f "$work/callgrind/$1".*.[0-9]*
  for pid in $pids; do callgrind_control -d "$pid" 2>&1 | grep -q OK || { echo "cannot dump $pid" >&2; exit 1; }; done
  exec {input}>&-
  wait "$client_pid" || true
  cat "$work/callgrind/$1".*.[0-9]* | awk -v n="$operations" '/^totals:/ {s += $2} END {printf "%.0f", s / n}'
}

# instruction_row CASE CLIENT: the row of one case, CLIENT run against each side in turn.
instruction_row() {
  local gateway nginx
  gateway=$(instructions gateway "$2")
  nginx=$(instructions nginx "$2")
  printf '%-28s %15s %15s %6s\n' "$1" "$gateway" "$nginx" "$(quotient "$gateway" "$nginx")"
}

# http_client PORT: the client of the proxied GETs, on one persistent connection.
http_client() {
  python3 -c '
import http.client, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
connection = http.client.HTTPConnection("127.0.0.1", port)
def get(times):
    for _ in range(times):
        connection.request("GET", "/api/small")
        answer = connection.getresponse()
        answer.read()
        if answer.status != 200:
            sys.exit(f"answer {answer.status}")
get(50)
print("open", flush=True)
sys.stdin.readline()
get(count)
print("done", flush=True)
sys.stdin.readline()
' "$1" "$operations"
}

# nginx_under_callgrind NAME: the instance NAME, configured by nginx_config, under callgrind, in
# one process doing a worker's work, as callgrind_control reaches no forked process; with one
# client connection, one worker would do all the work anyway.
nginx_under_callgrind() {
  $(callgrind_for nginx) nginx -g 'daemon off; master_process off;' -c "$work/$1/nginx.conf" &
}

trust_test_certificate
echo "user-space instructions per operation under callgrind, $operations operations per side"
printf '%-28s %15s %15s %6s\n' "case" "gateway" "nginx" "ratio"

service_port=$(free_port)
gateway_port=$(free_port)
nginx_port=$(free_port)
proxy_service_start "$service_port"
$(callgrind_for gateway) "$build/bench/proxy/proxy_bench" "$gateway_port" "https://localhost:$service_port" \
  "$bench_workers" &
gateway_pids=$!
proxy_reference_config "$nginx_port" "$service_port" | nginx_config reference
nginx_under_callgrind reference
until curl -sf -o /dev/null "http://127.0.0.1:$gateway_port/api/small"; do sleep 0.5; done
until curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/api/small"; do sleep 0.5; done
nginx_pids=$(nginx_processes reference)
instruction_row "proxied small GET" http_client
kill $gateway_pids $nginx_pids
wait $gateway_pids 2> /dev/null || true

bench_workers=2  # as in bench/hubs/run.sh
tool="$build/bench/hubs/hub_bench"
echo_port=$(free_port)
nginx_port=$(free_port)
"$tool" echo "$echo_port" "$work/tls/cert.pem" "$work/tls/key.pem" &
hubs_proxy_config "$nginx_port" "$echo_port" on | nginx_config hubs
nginx_under_callgrind hubs
hubs_gateway_start "$tool" "$echo_port" $(callgrind_for gateway)
gateway_port=$gateway_at
until [ -s "$work/hubs/nginx.pid" ]; do sleep 0.5; done
nginx_pids=$(nginx_processes hubs)
ws_client() { "$tool" trips "$1" 32 "$operations"; }
instruction_row "32 B WebSocket round trip" ws_client
