#!/usr/bin/env bash
# The same local TLS service (an nginx instance of its own) reached through the gateway and
# through a second nginx instance proxying with upstream keep-alive, side by side: 1 GiB down
# and up with each side's resident memory above idle, then small GETs, and for these the system
# calls and allocations per request, counted in runs of their own.
# Usage: bench/proxy/run.sh [build folder]   (needs nginx, wrk, curl, openssl and perf; builds nothing)
set -euo pipefail
. "$(dirname "$0")/../harness.sh"
build=$(realpath "${1:-build}")
driver="$build/bench/proxy/proxy_bench"
alloc_counter="$build/bench/alloc_count.so"
service_port=$(free_port)
sink_port=$(free_port)
nginx_port=$(free_port)
gateway_port=$(free_port)

trust_test_certificate
truncate -s 1G "$work/big.bin"
head -c 100 /dev/zero | tr '\0' 'x' > "$work/small.txt"

nginx_start service <<CONF
  # HTTPS, a small answer, a 1 GiB file, and an upload that is received whole (into a temporary
  # file) before the answer goes out.
  server {
    listen 127.0.0.1:$service_port ssl;
    ssl_certificate $work/tls/cert.pem;
    ssl_certificate_key $work/tls/key.pem;
    client_max_body_size 0;
    location = /api/small { default_type text/plain; alias $work/small.txt; }
    location = /api/big { default_type application/octet-stream; alias $work/big.bin; }
    location = /api/upload {
      client_body_in_file_only clean;
      proxy_pass_request_body off;
      proxy_set_header Content-Length "";
      proxy_pass http://127.0.0.1:$sink_port/;
    }
  }
  server { listen 127.0.0.1:$sink_port; location / { return 200 "stored"; } }
CONF

nginx_start reference nginx <<CONF
  # A streaming reverse proxy with upstream keep-alive, verifying the service as the gateway does.
  upstream service { server 127.0.0.1:$service_port; keepalive 128; }
  server {
    listen 127.0.0.1:$nginx_port;
    client_max_body_size 0;
    location / {
      proxy_pass https://service;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host localhost;
      proxy_ssl_server_name on;
      proxy_ssl_name localhost;
      proxy_ssl_verify on;
      proxy_ssl_trusted_certificate $work/tls/cert.pem;
      proxy_ssl_session_reuse on;
      proxy_buffering off;
      proxy_request_buffering off;
    }
  }
CONF

env $(alloc_counting gateway) "$driver" "$gateway_port" "https://localhost:$service_port" "$bench_workers" &
gateway_pids=$!
gateway_at="http://127.0.0.1:$gateway_port"
nginx_pids=$(nginx_processes reference)
nginx_at="http://127.0.0.1:$nginx_port"
until curl -sf -o /dev/null "$gateway_at/api/small"; do sleep 0.1; done
curl -sf -o /dev/null "$nginx_at/api/small"

# Each transfer prints "1024 <MiB/s>": its CPU counts per MiB.
down() {
  local out
  span_begin
  out=$(curl -sf -o /dev/null -w '%{size_download} %{speed_download}' "$1/api/big")
  span_end
  [ "${out% *}" = 1073741824 ] || { echo "download through $1 incomplete: $out" >&2; exit 1; }
  awk -v s="${out#* }" 'BEGIN {print 1024, s / 1048576}'
}
up() {
  local out
  span_begin
  out=$(curl -sf -w '%{size_upload} %{speed_upload}' -H 'Expect:' -T "$work/big.bin" "$1/api/upload")
  span_end
  [ "${out% *}" = "stored1073741824" ] || { echo "upload through $1 incomplete: $out" >&2; exit 1; }
  awk -v s="${out#* }" 'BEGIN {print 1024, s / 1048576}'
}
kib() {  # kib FIELD PID...: a /proc status figure summed over the processes
  local pid total=0
  for pid in "${@:2}"; do total=$((total + $(awk -v f="$1:" '$1 == f {print $2}' "/proc/$pid/status"))); done
  echo "$total"
}
gateway_idle=$(kib VmRSS $gateway_pids)
nginx_idle=$(kib VmRSS $nginx_pids)
for pid in $gateway_pids $nginx_pids; do echo 5 > "/proc/$pid/clear_refs"; done  # peaks count from here

printf '1 GiB proxied, %s runs each; idle is the gateway after one request\n' "$bench_rounds"
case_header "transfer" "MiB/s" "us/MiB"
for kind in down up; do
  measure "$kind"
  case_row "${kind}load"
done
gateway_peak=$(kib VmHWM $gateway_pids)
nginx_peak=$(kib VmHWM $nginx_pids)
printf 'resident memory above idle at the peak: gateway %d KiB (idle %d KiB), nginx %d KiB over its %d processes\n' \
  $((gateway_peak - gateway_idle)) "$gateway_idle" $((nginx_peak - nginx_idle)) "$(wc -w <<< "$nginx_pids")"
echo

printf 'small proxied GET, %s runs of %s s each, %s gateway threads and nginx workers\n' \
  "$bench_rounds" "$bench_seconds" "$bench_workers"
case_header "connections" "req/s" "us/req"
for conns in 1 64; do
  measure wrk_load /api/small "$conns"
  case_row "$conns"
done
printf 'per request, counted in %s other runs of %s s each (system calls by perf, allocations by alloc_count.so)\n' \
  "$bench_rounds" "$bench_count_seconds"
case_header "connections" "syscalls" "allocs"
for conns in 1 64; do
  count wrk_load /api/small "$conns"
  count_row "$conns"
done
