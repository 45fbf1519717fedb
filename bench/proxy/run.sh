#!/usr/bin/env bash
# The same local TLS upstream (nginx) reached through the gateway and through an nginx
# proxy_pass with upstream keep-alive, side by side; prints ratios and the gateway's memory.
# Usage: bench/proxy/run.sh <proxy_bench binary>   (needs nginx, wrk, curl, openssl; builds nothing)
set -euo pipefail
. "$(dirname "$0")/../nginx_conf.sh"
driver=$(realpath "${1:?usage: $0 <proxy_bench binary>}")
duration=${BENCH_SECONDS:-5}
workers=${BENCH_WORKERS:-$(nproc)}
upstream_port=18443
sink_port=18444
nginx_port=18082
gateway_port=18091
work=$(mktemp -d)
trap 'set +e; kill $(jobs -p) 2>/dev/null; [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; rm -rf "$work"' EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
truncate -s 1G "$work/big.bin"
head -c 100 /dev/zero | tr '\0' 'x' > "$work/small.txt"

cat > "$work/nginx.conf" <<CONF
$(nginx_main "$work" $workers 4096)
http {
$(nginx_http_scratch "$work")
  keepalive_requests 1000000;
  # The service: HTTPS, a small answer, a 1 GiB file, and an upload sink.
  server {
    listen 127.0.0.1:$upstream_port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    client_max_body_size 0;
    root $work;
    location = /api/small { default_type text/plain; alias $work/small.txt; }
    location = /api/big { default_type application/octet-stream; alias $work/big.bin; }
    # The whole body is received (into a temporary file) before the answer goes out.
    location = /api/upload {
      client_body_in_file_only clean;
      proxy_pass_request_body off;
      proxy_set_header Content-Length "";
      proxy_pass http://127.0.0.1:$sink_port/;
    }
  }
  server { listen 127.0.0.1:$sink_port; location / { return 200 "stored"; } }
  # The reference: nginx as a streaming reverse proxy with upstream keep-alive.
  upstream service { server 127.0.0.1:$upstream_port; keepalive 128; }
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
      proxy_ssl_trusted_certificate $work/cert.pem;
      proxy_ssl_session_reuse on;
      proxy_buffering off;
      proxy_request_buffering off;
    }
  }
}
CONF
nginx -c "$work/nginx.conf"
SSL_CERT_FILE="$work/cert.pem" "$driver" "$gateway_port" "https://localhost:$upstream_port" "$workers" &
gateway_pid=$!
sleep 0.5

gateway="http://127.0.0.1:$gateway_port"
reference="http://127.0.0.1:$nginx_port"
ratio() { awk "BEGIN {printf \"%.2f\", $1 / $2}"; }
kib() { awk "/^$1:/ {print \$2}" "/proc/$gateway_pid/status"; }

curl -sf -o /dev/null "$gateway/api/small"
idle=$(kib VmRSS)
echo 5 > "/proc/$gateway_pid/clear_refs"  # peak resident size counts from here

mibps() { awk "BEGIN {printf \"%.0f\", $1 / 1048576}"; }
down() { curl -sf -o /dev/null -w '%{speed_download}' "$1/api/big"; }
up() {
  local out
  out=$(curl -sf -w '%{size_upload} %{speed_upload}' -H 'Expect:' -T "$work/big.bin" "$1/api/upload")
  [ "${out% *}" = "stored1073741824" ] || { echo "upload through $1 incomplete: $out" >&2; exit 1; }
  echo "${out##* }"
}
printf '%-22s %14s %14s %7s\n' "1 GiB transfer" "gateway MiB/s" "nginx MiB/s" "ratio"
for kind in down up; do
  g=$($kind "$gateway"); n=$($kind "$reference")
  printf '%-22s %14s %14s %7s\n' "$kind""load" "$(mibps "$g")" "$(mibps "$n")" "$(ratio "$g" "$n")"
done
peak=$(kib VmHWM)
printf 'gateway resident: idle %d KiB, peak during the transfers %d KiB (+%d KiB)\n\n' "$idle" "$peak" $((peak - idle))

rps() { wrk -t "$2" -c "$3" -d "${duration}s" "$1/api/small" | awk '/Requests\/sec/ {print $2}'; }
printf '%-22s %14s %14s %7s\n' "small GET" "gateway req/s" "nginx req/s" "ratio"
for conns in 1 64; do
  threads=$([ "$conns" -eq 1 ] && echo 1 || echo 4)
  g=$(rps "$gateway" "$threads" "$conns"); n=$(rps "$reference" "$threads" "$conns")
  printf '%-22s %14s %14s %7s\n' "$conns connection(s)" "$g" "$n" "$(ratio "$g" "$n")"
done
