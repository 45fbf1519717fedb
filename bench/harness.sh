# Shared by the benchmarks; source it after `set -euo pipefail`. It gives:
#   $work            a scratch folder, removed on exit with every process the script started
#   bench_workers    worker threads of the gateway and worker processes of each nginx
#   free_port, nginx_start, nginx_processes, trust_test_certificate
#   measure, case_header, case_row: a case run alternately against the gateway and nginx,
#                    its median figures and ratios printed as one table row
# Figures of one case come from bench_rounds rounds; in each round the gateway runs first, then
# nginx, and each side's CPU time is read from /proc before and after its run.

bench_workers=${BENCH_WORKERS:-$(getconf _NPROCESSORS_ONLN)}  # the gateway's default threads
bench_seconds=${BENCH_SECONDS:-5}
bench_rounds=3
ticks_per_second=$(getconf CLK_TCK)

work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers run as an unprivileged user and read the files served from here

bench_cleanup() {
  set +e
  local pid_file
  for pid_file in "$work"/*/nginx.pid; do
    [ -f "$pid_file" ] && kill "$(cat "$pid_file")" 2>/dev/null
  done
  kill $(jobs -p) 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap bench_cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# nginx_start NAME: starts an nginx instance of its own, configured by the contents of its http
# block read from standard input; its files (pid, log, temporary bodies) live in $work/NAME.
nginx_start() {
  local dir="$work/$1"
  mkdir -p "$dir"
  {
    cat <<CONF
worker_processes $bench_workers;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 16384; }
http {
  access_log off;
  client_body_temp_path $dir/client_body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  keepalive_requests 1000000;
CONF
    cat
    echo "}"
  } > "$dir/nginx.conf"
  nginx -c "$dir/nginx.conf"
}

# nginx_processes NAME: the instance's master and workers.
nginx_processes() {
  local master
  master=$(cat "$work/$1/nginx.pid")
  echo "$master" $(pgrep -P "$master")
}

# trust_test_certificate: a certificate for localhost in $work/tls/{cert,key}.pem, trusted the way a
# user's system store is, through a hashed folder named by SSL_CERT_DIR.
trust_test_certificate() {
  mkdir -p "$work/tls" "$work/roots"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost -keyout "$work/tls/key.pem" -out "$work/tls/cert.pem" 2>/dev/null
  cp "$work/tls/cert.pem" "$work/roots/bench-service.pem"
  openssl rehash "$work/roots"
  export SSL_CERT_DIR="$work/roots"
  unset SSL_CERT_FILE
}

# cpu_ticks PID...: user plus system time of the processes, all their threads, in clock ticks.
cpu_ticks() {
  local pid total=0
  for pid; do
    total=$((total + $(sed 's/.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}')))
  done
  echo "$total"
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
quotient() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b == 0 ? 0 : a / b)}'; }

# measure LOAD ARGS...: runs `LOAD <address> ARGS...` bench_rounds times against each side, the
# gateway (at $gateway_at, processes $gateway_pids) first, then nginx (at $nginx_at, processes
# $nginx_pids). LOAD prints "<operations> <operations per second> [<one more figure>]".
# Fills the per-round arrays {gateway,nginx}_{rate,cpu,extra}; cpu is in microseconds per operation.
measure() {
  local round
  gateway_rate=(); gateway_cpu=(); gateway_extra=(); nginx_rate=(); nginx_cpu=(); nginx_extra=()
  for ((round = 0; round < bench_rounds; round++)); do
    measure_side gateway "$@"
    measure_side nginx "$@"
  done
}

# measure_side SIDE LOAD ARGS...: one run of measure's, its figures appended to SIDE's arrays.
measure_side() {
  local -n at=${1}_at pids=${1}_pids rates=${1}_rate cpus=${1}_cpu extras=${1}_extra
  local before out ops rate extra
  before=$(cpu_ticks $pids)
  out=$("$2" "$at" "${@:3}")
  read -r ops rate extra <<< "$out"
  [ "${ops:-0}" != 0 ] || { echo "no operation completed: $2 $at ${*:3}" >&2; exit 1; }
  rates+=("$rate")
  cpus+=("$(awk -v t="$(($(cpu_ticks $pids) - before))" -v hz="$ticks_per_second" -v n="$ops" \
    'BEGIN {printf "%.1f", t * 1e6 / hz / n}')")
  extras+=("${extra:-0}")
}

# round_ratios A B: the per-round quotients of two arrays named A and B.
round_ratios() {
  local -n a=$1 b=$2
  local i
  for i in "${!a[@]}"; do quotient "${a[$i]}" "${b[$i]}"; echo; done
}

# case_header CASE RATE CPU [EXTRA...]: the table's header; RATE and CPU name the units.
case_header() {
  printf '%-24s %15s %15s %6s %15s %15s %6s' "$1" "gateway $2" "nginx $2" "ratio" "gateway $3" "nginx $3" "ratio"
  shift 3
  [ $# -eq 0 ] || printf ' %13s' "$@"
  echo
}

# case_row CASE [EXTRA...]: the medians of the last measure, with ratios gateway / nginx.
case_row() {
  printf '%-24s %15.0f %15.0f %6s %15s %15s %6s' "$1" \
    "$(median "${gateway_rate[@]}")" "$(median "${nginx_rate[@]}")" "$(median $(round_ratios gateway_rate nginx_rate))" \
    "$(median "${gateway_cpu[@]}")" "$(median "${nginx_cpu[@]}")" "$(median $(round_ratios gateway_cpu nginx_cpu))"
  shift
  [ $# -eq 0 ] || printf ' %13s' "$@"
  echo
}

# wrk_load ORIGIN PATH CONNECTIONS: "<requests> <requests per second>", wrk with one thread per 16
# connections. Stops the benchmark when any answer failed or was not a success, since such
# figures compare nothing; a slow answer (4 MB to 64 connections on a busy machine can take
# seconds) is only slow.
wrk_load() {
  local report
  report=$(wrk -t $((($3 + 15) / 16)) -c "$3" -d "${bench_seconds}s" --timeout 60s "$1$2")
  if grep -q -E 'Non-2xx|Socket errors' <<< "$report"; then
    printf 'failed answers from %s:\n%s\n' "$1" "$report" >&2
    exit 1
  fi
  awk '/requests in/ {n = $1} /Requests\/sec/ {r = $2} END {print n, r}' <<< "$report"
}
