#!/usr/bin/env bash
# Serves the same files from the gateway and from nginx side by side and prints ratios. The
# gateway decompresses every file on every request, which nginx serving plain files never does, so
# each case also prints the decode time of its file alone and the limit ratio
# "gateway CPU per request / (decode + nginx CPU per request)".
# Usage: bench/run.sh [build folder]   (needs nginx, wrk and curl; builds nothing itself)
set -euo pipefail
. "$(dirname "$0")/harness.sh"
build=$(realpath "${1:-build}")
driver="$build/bench/gateway_bench"
nginx_port=$(free_port)
gateway_port=$(free_port)

# A copy nginx's workers can read whatever the build folder's permissions.
cp -r "$build/bench/web" "$work/web"
chmod -R a+rX "$work/web"

"$driver" serve "$gateway_port" "$bench_workers" &
gateway_pids=$!
gateway_at="http://127.0.0.1:$gateway_port"
until curl -sf -o /dev/null "$gateway_at/index.html"; do sleep 0.1; done
# nginx sends the page with the gateway's policy header; its configuration takes the long text in
# parts of at most 3000 bytes, joined per request.
policy=$(curl -sf -D - -o /dev/null "$gateway_at/index.html" | sed -n 's/^content-security-policy: \(.*\)\r$/\1/ip')
policy_parts="" policy_join=""
for ((i = 0; i < ${#policy}; i += 3000)); do
  policy_parts+="set \$policy$i \"${policy:i:3000}\"; "
  policy_join+="\$policy$i"
done

nginx_start static <<CONF
  include /etc/nginx/mime.types;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/web;
    location = /index.html { $policy_parts add_header Content-Security-Policy "$policy_join"; }
  }
CONF
nginx_pids=$(nginx_processes static)
nginx_at="http://127.0.0.1:$nginx_port"

printf 'static files, %s runs of %s s each, %s gateway threads and nginx workers\n' \
  "$bench_rounds" "$bench_seconds" "$bench_workers"
case_header "file, connections" "req/s" "us/req" "decode us" "limit ratio"
declare -A files=([page]=/index.html ["64 KiB script"]=/main-BENCH64K.js ["4 MB font"]=/assets/fonts/Bench-Variable.ttf)
for file in page "64 KiB script" "4 MB font"; do
  decode=$("$driver" decode "${files[$file]}")
  for conns in 1 64; do
    measure wrk_load "${files[$file]}" "$conns"
    limits=()
    for i in "${!gateway_cpu[@]}"; do
      limits+=("$(quotient "${gateway_cpu[$i]}" "$(awk "BEGIN {print $decode + ${nginx_cpu[$i]}}")")")
    done
    case_row "$file, $conns" "$decode" "$(median "${limits[@]}")"
  done
done
