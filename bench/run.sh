#!/usr/bin/env bash
# Serves the same files from the gateway and from nginx side by side and prints ratios.
# Usage: bench/run.sh [build folder]   (needs nginx-light and wrk; builds nothing itself)
set -euo pipefail
. "$(dirname "$0")/nginx_conf.sh"
build=$(realpath "${1:-build}")
web="$build/bench/web"
driver="$build/bench/gateway_bench"
duration=${BENCH_SECONDS:-5}
gateway_port=18081
nginx_port=18080
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; rm -rf "$work"' EXIT

cat > "$work/nginx.conf" <<CONF
$(nginx_main "$work" "$(nproc)" 4096)
http {
$(nginx_http_scratch "$work")
  include /etc/nginx/mime.types;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$nginx_port; root $web; }
}
CONF
nginx -c "$work/nginx.conf"
"$driver" serve "$gateway_port" &
sleep 0.5

# Requests per second of one wrk run.
rps() { wrk -t "$2" -c "$3" -d "${duration}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
# Mean latency in milliseconds of one single-connection wrk run.
latency_ms() {
  wrk -t 1 -c 1 -d "${duration}s" "$1" | awk '/Latency/ {v=$2; if (v ~ /us$/) {sub("us","",v); v/=1000} else if (v ~ /ms$/) {sub("ms","",v)} else if (v ~ /s$/) {sub("s","",v); v*=1000}; print v; exit}'
}

printf '%-28s %6s %14s %14s %8s\n' "file" "conns" "gateway req/s" "nginx req/s" "ratio"
for path in /index.html /main-BENCH64K.js; do
  for conns in 1 64; do
    threads=$([ "$conns" -eq 1 ] && echo 1 || echo 4)
    g=$(rps "http://127.0.0.1:$gateway_port$path" "$threads" "$conns")
    n=$(rps "http://127.0.0.1:$nginx_port$path" "$threads" "$conns")
    printf '%-28s %6s %14s %14s %8.2f\n' "$path" "$conns" "$g" "$n" "$(awk "BEGIN {print $g / $n}")"
  done
done

font=/assets/fonts/Bench-Variable.ttf
served=$(latency_ms "http://127.0.0.1:$gateway_port$font")
decode=$("$driver" decode "$font" 50)
printf '\n4 MB font: %.2f ms per request through the gateway, %.2f ms brotli decode alone: %.2fx\n' \
  "$served" "$decode" "$(awk "BEGIN {print $served / $decode}")"
