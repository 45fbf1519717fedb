# Shared parts of the benchmarks' nginx configurations; source it, then use inside a heredoc.

# nginx_main WORK WORKERS CONNECTIONS: the main context, everything kept under WORK.
nginx_main() {
  cat <<CONF
worker_processes $2;
pid $1/nginx.pid;
error_log $1/error.log;
events { worker_connections $3; }
CONF
}

# nginx_http_scratch WORK: no access log, every temporary file under WORK.
nginx_http_scratch() {
  cat <<CONF
  access_log off;
  client_body_temp_path $1;
  proxy_temp_path $1;
  fastcgi_temp_path $1;
  uwsgi_temp_path $1;
  scgi_temp_path $1;
CONF
}
