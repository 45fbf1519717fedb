#!/usr/bin/env bash
# Hub WebSocket round trips through the gateway and through nginx's WebSocket proxying, side by
# side, both in front of the same local TLS echo service. First resident memory of held bridges
# and the memory a ping flood costs, then the cost of opening bridges (against nginx resuming its
# TLS sessions to the service and against nginx making full handshakes, as the gateway does),
# then round trips on bridges opened before the clock starts, and for 32 B messages the system
# calls and allocations per round trip, counted in runs of their own.
# Usage: bench/hubs/run.sh [build folder]   (needs nginx, openssl and perf; builds nothing itself)
set -euo pipefail
. "$(dirname "$0")/../harness.sh"
bench_workers=2  # hub_bench's gateway runs two threads
build=$(realpath "${1:-build}")
tool="$build/bench/hubs/hub_bench"
alloc_counter="$build/bench/alloc_count.so"
idle_count=${BENCH_IDLE:-1000}
echo_port=$(free_port)
nginx_port=$(free_port)
nginx_full_port=$(free_port)
ulimit -n 16384

trust_test_certificate
"$tool" echo "$echo_port" "$work/tls/cert.pem" "$work/tls/key.pem" &

hubs_gateway_start "$tool" "$echo_port" env $(alloc_counting gateway)
hubs_proxy_config "$nginx_port" "$echo_port" on | nginx_start hubs nginx
hubs_proxy_config "$nginx_full_port" "$echo_port" off | nginx_start hubs-full
# use_nginx INSTANCE PORT: the nginx the cases compare with.
use_nginx() {
  nginx_at=$2
  nginx_pids=$(nginx_processes "$1")
}
use_nginx hubs "$nginx_port"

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
# bridge; then one bridge flooded with pings while its service reads nothing. One run each, on
# processes that have not held as many before (memory they freed again would not count).
flood_seconds=${BENCH_FLOOD:-20}
printf '%-40s %12s %12s %7s\n' "held bridges, one run each" "gateway" "nginx" "ratio"
held_row() {  # NAME GATEWAY NGINX
  printf '%-40s %12s %12s %7s\n' "$1" "$2" "$3" "$(quotient "$2" "$3")"
}
for bytes in 1 65536; do
  read -r g_kib _ < <(held_memory gateway idle "$idle_count" "$bytes")
  read -r n_kib _ < <(held_memory nginx idle "$idle_count" "$bytes")
  held_row "KiB per bridge, $idle_count open, $bytes B sent" \
    "$(quotient "$g_kib" "$idle_count")" "$(quotient "$n_kib" "$idle_count")"
done
read -r g_kib g_word g_pings < <(held_memory gateway flood "$flood_seconds")
read -r n_kib n_word n_pings < <(held_memory nginx flood "$flood_seconds")
held_row "KiB gained by a $flood_seconds s ping flood" "$g_kib" "$n_kib"
held_row "pings the flood got out" "$g_pings" "$n_pings"
echo

# open_bridges PORT COUNT: "<bridges> <per second> <seconds>" of opening COUNT bridges one after
# another, each with one round trip of 1 byte; the span ends once all are open.
open_bridges() {
  local word seconds
  span_begin
  coproc opener { "$tool" idle "$1" "$2" 1; }
  local pid=$opener_PID input=${opener[1]}
  read -r word seconds <&"${opener[0]}"
  span_end
  exec {input}>&-
  wait "$pid" || true
  [ "$word" = ready ] || { echo "hub_bench could not open $2 bridges to port $1" >&2; exit 1; }
  echo "$2 $(quotient "$2" "$seconds") $seconds"
}
printf 'opening %s bridges one after another, %s runs each\n' "$idle_count" "$bench_rounds"
case_header "nginx's TLS sessions" "open/s" "us/open" "gateway s" "nginx s"
measure open_bridges "$idle_count"
case_row "resumed" "$(median "${gateway_extra[@]}")" "$(median "${nginx_extra[@]}")"
use_nginx hubs-full "$nginx_full_port"
measure open_bridges "$idle_count"
case_row "full handshakes" "$(median "${gateway_extra[@]}")" "$(median "${nginx_extra[@]}")"
use_nginx hubs "$nginx_port"
echo

# round_trips PORT BRIDGES BYTES: "<round trips> <per second> <p99 ms>" of round trips on all the
# bridges for bench_seconds; the bridges are opened before the span starts.
round_trips() {
  local word result
  coproc loader { "$tool" load "$1" "$2" "$3" "$bench_seconds"; }
  local pid=$loader_PID output=${loader[0]} input=${loader[1]}
  read -r word <&"$output" || true
  [ "$word" = open ] || { echo "hub_bench could not open $2 bridges to port $1" >&2; exit 1; }
  span_begin
  echo go >&"$input"
  read -r result <&"$output"
  span_end
  exec {input}>&-
  wait "$pid" || true
  echo "$result"
}
printf 'round trips on open bridges, %s runs of %s s each, %s gateway threads and nginx workers\n' \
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
printf 'per 32 B round trip, counted in %s other runs of %s s each (system calls by perf, allocations by alloc_count.so)\n' \
  "$bench_rounds" "$bench_count_seconds"
case_header "bridges" "syscalls" "allocs"
for conns in 1 100; do
  count round_trips "$conns" 32
  count_row "$conns"
done
