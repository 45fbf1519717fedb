#!/usr/bin/env bash
# Hub WebSocket round trips through the gateway and through nginx's WebSocket proxying, side by
# side, both in front of the same local TLS echo service; then resident memory per idle bridge.
# Usage: bench/hubs/run.sh [build folder]   (needs nginx and openssl; builds nothing itself)
set -euo pipefail
. "$(dirname "$0")/../nginx_conf.sh"
build=$(realpath "${1:-build}")
tool="$build/bench/hubs/hub_bench"
duration=${BENCH_SECONDS:-5}
idle_count=${BENCH_IDLE:-1000}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
echo_port=$(free_port)
nginx_port=$(free_port)
work=$(mktemp -d)
cleanup() {
  exec 3>&- 4>&- 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n 16384

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
export SSL_CERT_FILE="$work/cert.pem"
unset SSL_CERT_DIR

"$tool" echo "$echo_port" "$work/cert.pem" "$work/key.pem" &

# The gateway reads its standard input until it closes; fd 3 keeps it open.
mkfifo "$work/gateway.in"
"$tool" gateway "wss://localhost:$echo_port" < "$work/gateway.in" > "$work/gateway.port" &
gateway_pid=$!
exec 3> "$work/gateway.in"

cat > "$work/nginx.conf" <<CONF
$(nginx_main "$work" 2 8192)
http {
$(nginx_http_scratch "$work")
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
      proxy_ssl_trusted_certificate $work/cert.pem;
      proxy_read_timeout 1h;
    }
  }
}
CONF
nginx -c "$work/nginx.conf"
sleep 0.5
gateway_port=$(cat "$work/gateway.port")

# Resident memory of a process tree, in KiB.
rss_kib() { ps -o rss= -p "$(echo "$@" | tr ' ' ',')" | awk '{s += $1} END {print s}'; }
nginx_pids() { pgrep -P "$(cat "$work/nginx.pid")" | tr '\n' ' '; cat "$work/nginx.pid"; }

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
g_idle=$(idle_memory "$gateway_port" "$gateway_pid")
n_idle=$(idle_memory "$nginx_port" $(nginx_pids))
printf 'resident memory per idle bridge with %s open: gateway %s KiB, nginx %s KiB\n' "$idle_count" "$g_idle" "$n_idle"

printf '%-10s %6s %14s %14s %7s %12s %12s %7s\n' \
  "message" "bridges" "gateway rt/s" "nginx rt/s" "ratio" "gateway p99" "nginx p99" "ratio"
for size in 32 65536 4194304; do
  for conns in 1 100; do
    read -r g_rate g_p99 < <("$tool" load "$gateway_port" "$conns" "$size" "$duration")
    read -r n_rate n_p99 < <("$tool" load "$nginx_port" "$conns" "$size" "$duration")
    printf '%-10s %6s %14s %14s %7.2f %10s ms %9s ms %7.2f\n' "$size B" "$conns" "$g_rate" "$n_rate" \
      "$(awk "BEGIN {print $g_rate / $n_rate}")" "$g_p99" "$n_p99" "$(awk "BEGIN {print $n_p99 / $g_p99}")"
  done
done
echo "(p99 ratio is nginx / gateway: above 1 means the gateway answers faster)"
