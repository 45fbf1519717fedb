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
nginx_port=$(free_port)
gateway_port=$(free_port)

trust_test_certificate
proxy_service_start "$service_port"
proxy_reference_config "$nginx_port" "$service_port" | nginx_start reference nginx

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
