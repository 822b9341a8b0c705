#!/usr/bin/env bash
# Runs a command inside the project's test sandbox: new network and mount
# namespaces with loopback up, a hosts file that sends the test bucket and
# public host names to 127.0.0.1, a throwaway CA trusted through the system
# bundle, a tmpfs on /www holding /www/backup, and a scratch MariaDB on
# 127.0.0.1:3307. Nothing outside the sandbox is changed, except that an
# empty /www mount point is made (and removed afterwards) when running as
# real root on a host that has none.
#
#   tools/sandbox/run.sh CMD [ARG...]
#
# Inside, MIGRATE_SANDBOX=1 and SANDBOX_* describe the sandbox to the tests.
# Where no namespace can be made, CMD runs as it is with
# MIGRATE_SANDBOX_UNAVAILABLE set, and the tests that need the sandbox skip;
# with CI=true the script fails instead (and so would those tests).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ "${MIGRATE_SANDBOX_INNER:-}" != 1 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    flags=(--net --mount)
  else
    flags=(--user --map-root-user --net --mount)
  fi
  if ! unshare "${flags[@]}" true 2>/dev/null; then
    export MIGRATE_SANDBOX_UNAVAILABLE="cannot create network and mount namespaces here (needs root or unprivileged user namespaces)"
    # In CI a green run must mean that every test ran.
    if [ "${CI:-}" = true ]; then
      echo "sandbox: $MIGRATE_SANDBOX_UNAVAILABLE; CI=true, so the run fails instead of skipping the tests that need it" >&2
      exit 1
    fi
    echo "sandbox: $MIGRATE_SANDBOX_UNAVAILABLE; tests that need it will be skipped" >&2
    exec "$@"
  fi
  if [ "$(id -u)" -eq 0 ]; then
    # Several sandboxes may run at once. Each holds a shared lock; the last
    # one out removes the mount point if a sandbox made it. Removing it while
    # another sandbox runs would take that sandbox's /www away with it.
    lock=/run/lock/migrate-sandbox.lock
    marker=/run/lock/migrate-sandbox.made-www
    mkdir -p /run/lock
    exec 9>"$lock"
    flock -s 9
    if [ ! -e /www ] && mkdir /www 2>/dev/null; then
      touch "$marker"
    fi
  fi
  set +e
  MIGRATE_SANDBOX_INNER=1 unshare "${flags[@]}" bash "${BASH_SOURCE[0]}" "$@" 9>&-
  rc=$?
  set -e
  if [ "$(id -u)" -eq 0 ] && flock -x -n 9; then
    if [ -e "$marker" ]; then
      rmdir /www 2>/dev/null || true
      rm -f "$marker"
    fi
  fi
  exit "$rc"
fi

# --- inside the namespaces ---
ip link set lo up
mount --make-rprivate /

sb="$(mktemp -d "${TMPDIR:-/tmp}/migrate-sandbox.XXXXXX")"
chmod 0755 "$sb"
export SANDBOX_DIR="$sb"
db_pid=""
cleanup() {
  if [ -n "$db_pid" ] && kill -0 "$db_pid" 2>/dev/null; then
    kill "$db_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$db_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$db_pid" 2>/dev/null || true
  fi
  rm -rf "$sb"
}
trap cleanup EXIT

# Host names the tests and the rehearsal use; all of them live on loopback.
# shellcheck source=names.sh
. "$here/names.sh"
{
  echo "127.0.0.1 localhost"
  echo "::1 localhost"
  for n in "${SANDBOX_HOSTS[@]}"; do echo "127.0.0.1 $n"; done
} >"$sb/hosts"
mount --bind "$sb/hosts" /etc/hosts

# A CA that exists only for this sandbox, trusted through the system bundle.
mkdir -p "$sb/tls"
(
  cd "$sb/tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout ca.key -out ca.crt -days 2 -subj "/CN=migrate sandbox test CA" 2>/dev/null
  san=""
  for n in "${SANDBOX_TLS_NAMES[@]}"; do san="${san:+$san,}DNS:$n"; done
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout server.key -out server.csr -subj "/CN=${SANDBOX_TLS_NAMES[0]}" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >server.ext
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
    -out server.crt -days 2 -extfile server.ext 2>/dev/null
  # A second CA that nobody trusts, for tests of an untrusted peer.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout rogue.key -out rogue.crt -days 2 -subj "/CN=${SANDBOX_TLS_NAMES[0]}" \
    -addext "subjectAltName=$san" 2>/dev/null
  chmod 0644 ./*.crt ./*.key
)
bundle=/etc/ssl/certs/ca-certificates.crt
cat "$bundle" "$sb/tls/ca.crt" >"$sb/tls/bundle.crt" 2>/dev/null || cp "$sb/tls/ca.crt" "$sb/tls/bundle.crt"
mount --bind "$sb/tls/bundle.crt" "$bundle"
export SANDBOX_CA_CERT="$sb/tls/ca.crt"

# The production host's backup root.
if [ -d /www ]; then
  mount -t tmpfs -o mode=0755,size=256m sandbox-www /www
  mkdir -m 0755 /www/backup
  export SANDBOX_WWW=1
else
  export SANDBOX_WWW=0
fi

# The scratch MariaDB: its own data directory, TCP on 127.0.0.1:3307, and an
# application user with a password made up now.
mkdir -p "$sb/db"
mariadb-install-db --no-defaults --user=root --datadir="$sb/db/data" \
  --auth-root-authentication-method=socket --skip-test-db >"$sb/db/install.log" 2>&1 || {
  cat "$sb/db/install.log" >&2; exit 1; }
mariadbd --no-defaults --user=root --datadir="$sb/db/data" \
  --socket="$sb/db/sock" --port=3307 --bind-address=127.0.0.1 \
  --skip-name-resolve --skip-log-bin --innodb-buffer-pool-size=128M \
  --innodb-flush-log-at-trx-commit=2 --max-connections=500 \
  --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
  --pid-file="$sb/db/pid" --log-error="$sb/db/error.log" >"$sb/db/stdout.log" 2>&1 &
db_pid=$!
for _ in $(seq 300); do
  [ -S "$sb/db/sock" ] && mariadb --no-defaults -S "$sb/db/sock" -uroot -e 'SELECT 1' >/dev/null 2>&1 && break
  sleep 0.1
done
db_password="$(openssl rand -hex 12)"
mariadb --no-defaults -S "$sb/db/sock" -uroot <<SQL
CREATE USER 'migrator'@'127.0.0.1' IDENTIFIED BY '$db_password';
GRANT ALL PRIVILEGES ON *.* TO 'migrator'@'127.0.0.1';
CREATE DATABASE im CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
SQL
export SANDBOX_DB_SOCKET="$sb/db/sock"
export SANDBOX_DB_USER=migrator
export SANDBOX_DB_PASSWORD="$db_password"
export SANDBOX_DB_PID="$db_pid"
export MIGRATE_SANDBOX=1
unset MIGRATE_SANDBOX_INNER

set +e
"$@"
rc=$?
set -e
exit "$rc"
