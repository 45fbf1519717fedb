# Shared by the benchmarks; source it after `set -euo pipefail`. It gives:
#   $work            a scratch folder, removed on exit with every process the script started
#   bench_workers    worker threads of the gateway and worker processes of each nginx
#   free_port, nginx_start, nginx_config, nginx_processes, trust_test_certificate, alloc_counting
#   proxy_service_start, proxy_reference_config, hubs_proxy_config, hubs_gateway_start: the
#                    services, nginx configurations and gateway the proxy and hub benchmarks share
#   measure, case_header, case_row: a case run alternately against the gateway and nginx,
#                    its median figures and ratios printed as one table row
#   count, count_row: the same case run again to count system calls and allocations
# Figures of one case come from bench_rounds rounds; in each round the gateway runs first, then
# nginx, and each side's CPU time is read from /proc at the start and the end of its run's span.
# The counting runs are separate, since tracing system calls slows every one of them down.

bench_workers=${BENCH_WORKERS:-$(getconf _NPROCESSORS_ONLN)}  # the gateway's default threads
bench_seconds=${BENCH_SECONDS:-5}
bench_count_seconds=${BENCH_COUNT_SECONDS:-2}
bench_rounds=3
counting=0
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

# nginx_start NAME [SIDE]: starts an nginx instance of its own, configured by nginx_config.
# With SIDE, its allocations are counted as that side's (see alloc_counting).
nginx_start() {
  nginx_config "$1"
  env $([ $# -lt 2 ] || alloc_counting "$2") nginx -c "$work/$1/nginx.conf"
  # The pid file and the workers come from the daemon nginx forks before it returns.
  local pid_file="$work/$1/nginx.pid"
  until [ -s "$pid_file" ] && [ "$(pgrep -c -P "$(cat "$pid_file")")" -ge "$bench_workers" ]; do sleep 0.05; done
}

# nginx_config NAME: $work/NAME/nginx.conf, an instance's configuration with the contents of its
# http block read from standard input; its files (pid, log, temporary bodies) live in $work/NAME.
nginx_config() {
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
}

# proxy_service_start PORT: the TLS service of the proxy benchmarks, an nginx instance of its
# own answering /api/small with 100 bytes, /api/big with a 1 GiB file, and /api/upload once
# it has received the whole upload (into a temporary file).
proxy_service_start() {
  local sink_port
  sink_port=$(free_port)
  truncate -s 1G "$work/big.bin"
  head -c 100 /dev/zero | tr '\0' 'x' > "$work/small.txt"
  nginx_start service <<CONF
  server {
    listen 127.0.0.1:$1 ssl;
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
}

# proxy_reference_config PORT SERVICE_PORT: the http block of nginx as the proxy benchmarks'
# reference, a streaming reverse proxy with upstream keep-alive, verifying the service as the
# gateway does. nginx speaks only TLS 1.2 to a service unless told otherwise; both sides speak
# TLS 1.3 here, as the gateway does.
proxy_reference_config() {
  cat <<CONF
  upstream service { server 127.0.0.1:$2; keepalive 128; }
  server {
    listen 127.0.0.1:$1;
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
      proxy_ssl_protocols TLSv1.2 TLSv1.3;
      proxy_ssl_session_reuse on;
      proxy_buffering off;
      proxy_request_buffering off;
    }
  }
CONF
}

# hubs_proxy_config PORT ECHO_PORT REUSE: the http block of nginx proxying WebSockets to the hub
# benchmarks' echo service, with its TLS sessions to the service reused (on) or not (off).
hubs_proxy_config() {
  cat <<CONF
  server {
    listen 127.0.0.1:$1;
    location /hubs/ {
      proxy_pass https://localhost:$2;
      proxy_http_version 1.1;
      proxy_set_header Upgrade \$http_upgrade;
      proxy_set_header Connection "Upgrade";
      proxy_set_header Origin "https://localhost";
      proxy_ssl_server_name on;
      proxy_ssl_name localhost;
      proxy_ssl_verify on;
      proxy_ssl_trusted_certificate $work/tls/cert.pem;
      proxy_ssl_protocols TLSv1.2 TLSv1.3;
      proxy_ssl_session_reuse $3;
      proxy_read_timeout 1h;
    }
  }
CONF
}

# hubs_gateway_start TOOL ECHO_PORT [LAUNCHER...]: hub_bench's gateway (TOOL) in front of the
# echo service, started by LAUNCHER (env with settings, valgrind) if given; sets gateway_pids
# and gateway_at, its port. It reads its standard input until it closes; fd 3 keeps it open.
hubs_gateway_start() {
  mkfifo "$work/gateway.in"
  "${@:3}" "$1" gateway "wss://localhost:$2" < "$work/gateway.in" > "$work/gateway.port" &
  gateway_pids=$!
  exec 3> "$work/gateway.in"
  until [ -s "$work/gateway.port" ]; do sleep 0.1; done
  gateway_at=$(cat "$work/gateway.port")
}

# alloc_counting SIDE: the environment, for env, in which a command runs with the allocation
# counter (bench/alloc_count.cpp, built as $alloc_counter, which the script sets) preloaded,
# its processes counting as SIDE's. The counter costs a thread-local increment per allocation,
# in the measured runs as well.
alloc_counting() {
  echo "LD_PRELOAD=$alloc_counter BENCH_ALLOC_COUNTS=$work/$1.allocs"
}

# allocations SIDE: the allocations SIDE's processes have made so far.
allocations() {
  od -An -v -t u8 -j 64 "$work/$1.allocs" | awk '{for (i = 1; i <= NF; i++) s += $i} END {print s + 0}'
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
# $nginx_pids). LOAD runs in this shell, calls span_begin and span_end around the part it
# measures and prints "<operations> <operations per second> [<one more figure>]".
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
  local -n rates=${1}_rate cpus=${1}_cpu extras=${1}_extra
  run_side "$@"
  rates+=("$load_rate")
  cpus+=("$(awk -v t="$span_ticks" -v hz="$ticks_per_second" -v n="$load_ops" \
    'BEGIN {printf "%.1f", t * 1e6 / hz / n}')")
  extras+=("${load_extra:-0}")
}

# run_side SIDE LOAD ARGS...: runs the load against SIDE; sets load_{ops,rate,extra} and the
# span's figures.
run_side() {
  local -n at=${1}_at
  span_side=$1
  span_ticks=""
  "$2" "$at" "${@:3}" > "$work/load.out"
  [ -n "$span_ticks" ] || { echo "$2 measured no span" >&2; exit 1; }
  read -r load_ops load_rate load_extra < "$work/load.out"
  [ "${load_ops:-0}" != 0 ] || { echo "no operation completed: $2 $at ${*:3}" >&2; exit 1; }
}

# span_begin, span_end: the start and the end of what a load measures, on $span_side's
# processes: CPU time in span_ticks, and in a counting run system calls and allocations.
span_begin() {
  local -n pids=${span_side}_pids
  [ "$counting" = 0 ] || counting_begin $pids
  span_start=$(cpu_ticks $pids)
}
span_end() {
  local -n pids=${span_side}_pids
  span_ticks=$(($(cpu_ticks $pids) - span_start))
  [ "$counting" = 0 ] || counting_end
}

# The system calls counted one by one; the others are counted together. Each kind costs perf an
# event per thread, and hundreds of them take it long to open and to close.
counted_syscalls="epoll_wait epoll_pwait epoll_ctl read write readv writev recvfrom sendto recvmsg
  sendmsg futex accept4 close getsockopt setsockopt ioctl sched_yield mmap munmap madvise brk"

# counting_begin PID...: perf counts the processes' system calls from here on, in total, those
# that failed with EAGAIN and each kind; they are read by counting_end into $work/perf.out.
counting_begin() {
  local kind kinds=()
  for kind in $counted_syscalls; do kinds+=(-e "syscalls:sys_enter_$kind"); done
  rm -f "$work/perf.ctl" "$work/perf.ack" "$work/perf.out"
  mkfifo "$work/perf.ctl" "$work/perf.ack"
  perf stat -x, --delay=-1 --control "fifo:$work/perf.ctl,$work/perf.ack" -o "$work/perf.out" \
    -e raw_syscalls:sys_enter -e raw_syscalls:sys_exit --filter 'ret == -11' "${kinds[@]}" \
    -p "$(tr ' ' , <<< "$*")" > /dev/null 2> "$work/perf.err" &
  perf_pid=$!
  exec {perf_ctl}> "$work/perf.ctl" {perf_ack}< "$work/perf.ack"
  span_allocations=$(allocations "$span_side")
  echo enable >&$perf_ctl
  read -r _ <&$perf_ack
}
counting_end() {
  echo disable >&$perf_ctl
  read -r _ <&$perf_ack
  span_allocations=$(($(allocations "$span_side") - span_allocations))
  kill -INT $perf_pid
  wait $perf_pid || true
  [ -s "$work/perf.out" ] || { cat "$work/perf.err" >&2; exit 1; }
  exec {perf_ctl}>&- {perf_ack}<&-
}

# count LOAD ARGS...: like measure, in runs of BENCH_COUNT_SECONDS (2 s) with system calls and
# allocations counted. Fills the per-round arrays {gateway,nginx}_{syscalls,allocs} (per
# operation) and {gateway,nginx}_calls, the operations and calls of each kind summed over the rounds.
count() {
  local round seconds=$bench_seconds
  perf stat -e raw_syscalls:sys_enter true > /dev/null 2>&1 ||
    { echo "perf cannot count system calls here: it needs Debian's linux-perf, and root" >&2; exit 1; }
  bench_seconds=$bench_count_seconds counting=1
  gateway_syscalls=(); gateway_allocs=(); nginx_syscalls=(); nginx_allocs=()
  declare -gA gateway_calls=() nginx_calls=()
  for ((round = 0; round < bench_rounds; round++)); do
    count_side gateway "$@"
    count_side nginx "$@"
  done
  bench_seconds=$seconds counting=0
}

# count_side SIDE LOAD ARGS...: one run of count's.
count_side() {
  local -n syscalls=${1}_syscalls allocs=${1}_allocs calls=${1}_calls
  local number event
  run_side "$@"
  calls[operations]=$((${calls[operations]:-0} + load_ops))
  while IFS=, read -r number _ event _; do
    [[ $number =~ ^[0-9]+$ ]] || continue
    case $event in
      raw_syscalls:sys_enter) syscalls+=("$(quotient "$number" "$load_ops")") event=all ;;
      raw_syscalls:sys_exit) event=EAGAIN ;;
    esac
    event=${event#syscalls:sys_enter_}
    calls[$event]=$((${calls[$event]:-0} + number))
  done < "$work/perf.out"
  allocs+=("$(quotient "$span_allocations" "$load_ops")")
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
  printf '%-24s' "$1"
  pair_columns rate .0f
  pair_columns cpu s
  shift
  [ $# -eq 0 ] || printf ' %13s' "$@"
  echo
}

# count_row CASE: the medians of the last count like case_row's, then for each side the calls
# of each kind per operation over all its counting runs.
count_row() {
  printf '%-24s' "$1"
  pair_columns syscalls s
  pair_columns allocs s
  echo
  count_kinds gateway
  count_kinds nginx
}

# pair_columns FIGURE FORMAT: the medians of gateway_FIGURE and nginx_FIGURE, printed with the
# printf conversion FORMAT (s, .0f), and the median of their per-round ratios.
pair_columns() {
  local -n g=gateway_$1 n=nginx_$1
  printf " %15$2 %15$2 %6s" "$(median "${g[@]}")" "$(median "${n[@]}")" \
    "$(median $(round_ratios gateway_$1 nginx_$1))"
}

# count_kinds SIDE: "  SIDE: <per operation> <system call>, ...; <per operation> returned
# EAGAIN", the kinds made at least once in 20 operations, most made first; "others" are those
# not in counted_syscalls.
count_kinds() {
  local -n calls=${1}_calls
  local kind
  local others=${calls[all]}
  for kind in $counted_syscalls; do others=$((others - ${calls[$kind]:-0})); done
  calls[others]=$others
  printf '  %-8s ' "$1:"
  for kind in $counted_syscalls others; do
    awk -v c="${calls[$kind]:-0}" -v n="${calls[operations]}" -v k="$kind" 'BEGIN {if (c / n >= 0.05) printf "%.2f %s\n", c / n, k}'
  done | sort -gr | paste -sd, - | sed 's/,/, /g' | tr -d '\n'
  printf '; %s returned EAGAIN\n' "$(quotient "${calls[EAGAIN]:-0}" "${calls[operations]}")"
}

# wrk_load ORIGIN PATH CONNECTIONS: "<requests> <requests per second>", wrk with one thread per 16
# connections. Stops the benchmark when any answer failed or was not a success, since such
# figures compare nothing; a slow answer (4 MB to 64 connections on a busy machine can take
# seconds) is only slow.
wrk_load() {
  local report
  span_begin
  report=$(wrk -t $((($3 + 15) / 16)) -c "$3" -d "${bench_seconds}s" --timeout 60s "$1$2")
  span_end
  if grep -q -E 'Non-2xx|Socket errors' <<< "$report"; then
    printf 'failed answers from %s:\n%s\n' "$1" "$report" >&2
    exit 1
  fi
  awk '/requests in/ {n = $1} /Requests\/sec/ {r = $2} END {print n, r}' <<< "$report"
}
