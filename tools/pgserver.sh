# A PostgreSQL server of one's own for a test or the demo, sourced by them:
#   . tools/pgserver.sh
#   trap pg_stop EXIT INT TERM    # always stopped and removed, whatever happens
#   pg_start                      # sets PG_DIR, PG_PORT and PG_CONNECT
#   ... connect with $PG_CONNECT (the ODBC connect string) ...
#   pg_stop
# The server runs as an unprivileged user (the server refuses root; as root
# it runs as nobody, no user is created), in a temporary folder of its own,
# on the loopback address only, on a free port, trusting local connections
# of the user "app". Every wait is bounded; pg_stop ends the server (in the
# end by force) and removes its folder. Nothing in /etc is touched.
# Run (sh tools/pgserver.sh --help) it only says how to use it.

pg_usage() {
  cat << 'EOF'
usage: . tools/pgserver.sh        (sourced into a shell or a script, not run)
A PostgreSQL server of one's own: in a temporary folder, on 127.0.0.1 and a
free port, trusting the user "app" (as root it runs as nobody). It needs the
server's package, postgresql (tools/setup.sh installs it). From the
checkout's top folder:
  . tools/pgserver.sh
  pg_start                         # starts it; sets PG_DIR, PG_PORT, PG_CONNECT
  export QVVM90_CONNECT="$PG_CONNECT"
  build/wine-run build/myapp/app.exe /session    # your runs against it
  pg_stop                          # stops it and removes its folder
In a script, trap pg_stop EXIT INT TERM right after sourcing it, so that the
server is stopped whatever happens.
EOF
}

# Run rather than sourced: it only says how to use it.
case "${0##*/}" in
  pgserver.sh)
    if [ "${1:-}" = "--help" ]; then
      pg_usage
      exit 0
    fi
    pg_usage >&2
    exit 2
    ;;
esac

PG_DIR=""
PG_PORT=""
PG_CONNECT=""

pg_bin() {
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    [ -x "$d/pg_ctl" ] && { printf '%s' "$d"; return 0; }
  done
  return 1
}

# Runs a command as the server's user, from a folder that user may enter
# (the server's tools look up where they run from).
pg_as_user() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd / && setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@")
  else
    (cd / && "$@")
  fi
}

pg_start() {
  bin=$(pg_bin) || { echo "pgserver: no PostgreSQL server installed (package postgresql)" >&2; return 1; }
  PG_DIR=$(mktemp -d /tmp/qvtrace-pg.XXXXXX) || return 1
  chmod 700 "$PG_DIR"
  [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$PG_DIR"
  pg_as_user timeout 120 "$bin/initdb" -D "$PG_DIR/data" -A trust -U app --no-sync -E UTF8 --locale=C \
    >"$PG_DIR/initdb.log" 2>&1 || { echo "pgserver: initdb failed:" >&2; cat "$PG_DIR/initdb.log" >&2; return 1; }
  # pg_stat_statements loaded where the package has it: tests read what the
  # server counted of each statement.
  preload=""
  [ -f "$bin/../lib/pg_stat_statements.so" ] && preload="-c shared_preload_libraries=pg_stat_statements"
  # A free port: the server is asked for one after the other until one binds.
  base=$((20000 + $$ % 20000))
  i=0
  while [ $i -lt 20 ]; do
    port=$((base + i * 7))
    if pg_as_user timeout 60 "$bin/pg_ctl" -D "$PG_DIR/data" -w -t 30 -l "$PG_DIR/log" \
         -o "-k $PG_DIR -c listen_addresses=127.0.0.1 -p $port -c fsync=off $preload" start >/dev/null 2>&1; then
      PG_PORT=$port
      PG_CONNECT="DRIVER={PostgreSQL ANSI};Server=127.0.0.1;Port=$port;Database=postgres;UID=app"
      return 0
    fi
    grep -q 'could not bind\|already in use' "$PG_DIR/log" 2>/dev/null || break
    i=$((i + 1))
  done
  echo "pgserver: the server did not start:" >&2
  cat "$PG_DIR/log" >&2 2>/dev/null || true
  return 1
}

pg_stop() {
  [ -n "$PG_DIR" ] || return 0
  bin=$(pg_bin) || true
  if [ -f "$PG_DIR/data/postmaster.pid" ]; then
    pg_as_user timeout 30 "$bin/pg_ctl" -D "$PG_DIR/data" -w -t 20 stop -m fast >/dev/null 2>&1 || true
    if [ -f "$PG_DIR/data/postmaster.pid" ]; then
      pid=$(head -n 1 "$PG_DIR/data/postmaster.pid")
      [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$PG_DIR"
  PG_DIR=""
}
