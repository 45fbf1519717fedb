#!/usr/bin/env bash
# Hub WebSocket round trips through the gateway and through nginx's WebSocket proxying, side by
# side, both in front of the same local TLS echo service; then resident memory per idle bridge.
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

idle_memory() {  # <port> <pids...>: KiB per idle bridge
  local port=$1; shift
  local before after
  before=$(rss_kib "$@")
  mkfifo "$work/idle.$port"
  "$tool" idle "$port" "$idle_count" < "$work/idle.$port" > "$work/idle.$port.out" &
  local idle_pid=$!
  exec 4> "$work/idle.$port"
  until grep -q ready "$work/idle.$port.out" 2>/dev/null; do sleep 0.2; done
  sleep 1
  after=$(rss_kib "$@")
  exec 4>&-
  wait "$idle_pid"
  awk "BEGIN {printf \"%.1f\", ($after - $before) / $idle_count}"
}
g_idle=$(idle_memory "$gateway_at" $gateway_pids)
n_idle=$(idle_memory "$nginx_at" $nginx_pids)
printf 'resident memory per idle bridge with %s open: gateway %s KiB, nginx %s KiB\n\n' "$idle_count" "$g_idle" "$n_idle"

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
