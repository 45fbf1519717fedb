#!/usr/bin/env bash
# Hub WebSocket round trips through the gateway and through nginx's WebSocket proxying, side by
# side, both in front of the same local TLS echo service; before them, resident memory and
# opening time of held bridges and the memory a ping flood costs.
# Usage: bench/hubs/run.sh [build folder]   (needs nginx and openssl; builds nothing itself)
set -euo pipefail
. "$(dirname "$0")/../harness.sh"
bench_workers=2  # hub_bench's gateway runs two threads
tool="$(realpath "${1:-build}")/bench/hubs/hub_bench"
idle_count=${BENCH_IDLE:-1000}
echo_port=$(free_port)
nginx_port=$(free_port)
ulimit -n 16384

trust_test_certificate
"$tool" echo "$echo_port" "$work/tls/cert.pem" "$work/tls/key.pem" &

# The gateway reads its standard input until it closes; fd 3 keeps it open.
mkfifo "$work/gateway.in"
"$tool" gateway "wss://localhost:$echo_port" < "$work/gateway.in" > "$work/gateway.port" &
gateway_pids=$!
exec 3> "$work/gateway.in"

nginx_start hubs <<CONF
  server {
    listen 127.0.0.1:$nginx_port;
    location /hubs/ {
      proxy_pass https://localhost:$echo_port;
      proxy_http_version 1.1;
      proxy_set_header Upgrade \$http_upgrade;
      proxy_set_header Connection "Upgrade";
      proxy_set_header Origin "https://localhost";
      proxy_ssl_server_name on;
      proxy_ssl_name localhost;
      proxy_ssl_verify on;
      proxy_ssl_trusted_certificate $work/tls/cert.pem;
      proxy_read_timeout 1h;
    }
  }
CONF
until [ -s "$work/gateway.port" ]; do sleep 0.1; done
gateway_at=$(cat "$work/gateway.port")
nginx_at=$nginx_port
nginx_pids=$(nginx_processes hubs)

# Resident memory of processes, in KiB.
rss_kib() { ps -o rss= -p "$(echo "$@" | tr ' ' ',')" | awk '{s += $1} END {print s}'; }

# held_memory SIDE MODE ARGS...: "<resident KiB gained> <hub_bench's line>", measured on SIDE's
# processes while `hub_bench MODE <SIDE's port> ARGS...` holds its connections.
held_memory() {
  local -n at=${1}_at pids=${1}_pids
  local hold="$work/hold.$1.$2" mode=$2
  shift 2
  local before after holder
  before=$(rss_kib $pids)
  mkfifo "$hold"
  "$tool" "$mode" "$at" "$@" < "$hold" > "$hold.out" &
  holder=$!
  exec 4> "$hold"
  until [ -s "$hold.out" ]; do sleep 0.2; done
  sleep 1
  after=$(rss_kib $pids)
  exec 4>&-
  wait "$holder"
  echo "$((after - before)) $(cat "$hold.out")"
  rm -f "$hold" "$hold.out"
}

# Bridges opened one after another, each with one round trip, and held: resident memory per
# bridge and the time taken to open them all; then one bridge flooded with pings while its
# service reads nothing.
flood_seconds=${BENCH_FLOOD:-20}
printf '%-40s %12s %12s %7s\n' "held bridges, one run each" "gateway" "nginx" "ratio"
held_row() {  # NAME GATEWAY NGINX
  printf '%-40s %12s %12s %7s\n' "$1" "$2" "$3" "$(quotient "$2" "$3")"
}
for bytes in 1 65536; do
  read -r g_kib g_word g_seconds < <(held_memory gateway idle "$idle_count" "$bytes")
  read -r n_kib n_word n_seconds < <(held_memory nginx idle "$idle_count" "$bytes")
  held_row "KiB per bridge, $idle_count open, $bytes B sent" \
    "$(quotient "$g_kib" "$idle_count")" "$(quotient "$n_kib" "$idle_count")"
  [ "$bytes" != 1 ] || held_row "seconds to open $idle_count bridges" "$g_seconds" "$n_seconds"
done
read -r g_kib g_word g_pings < <(held_memory gateway flood "$flood_seconds")
read -r n_kib n_word n_pings < <(held_memory nginx flood "$flood_seconds")
held_row "KiB gained by a $flood_seconds s ping flood" "$g_kib" "$n_kib"
held_row "pings the flood got out" "$g_pings" "$n_pings"
echo

# round_trips PORT BRIDGES BYTES: "<round trips> <per second> <p99 ms>"
round_trips() {
  "$tool" load "$1" "$2" "$3" "$bench_seconds" | awk -v s="$bench_seconds" '{print $1 * s, $1, $2}'
}
printf 'round trips, %s runs of %s s each, %s gateway threads and nginx workers\n' \
  "$bench_rounds" "$bench_seconds" "$bench_workers"
case_header "message, bridges" "rt/s" "us/rt" "gateway p99" "nginx p99" "p99 ratio"
for size in 32 65536 4194304; do
  for conns in 1 100; do
    measure round_trips "$conns" "$size"
    case_row "$size B, $conns" "$(median "${gateway_extra[@]}") ms" "$(median "${nginx_extra[@]}") ms" \
      "$(median $(round_ratios nginx_extra gateway_extra))"
  done
done
echo "(the p99 ratio is nginx / gateway: above 1 means the gateway answers faster)"
