#!/usr/bin/env bash
# Run by packaging/check-deb.sh inside the test sandbox (tools/sandbox/run.sh):
# the migration installed in ROOT logs in through the MySQL 8 front in front
# of the sandbox's MariaDB, twice. The front starts with a cold
# authentication cache, so the first login must take caching_sha2_password's
# full path, asking for the server's RSA key over plain TCP, and the second,
# with the cache filled, its fast path; the front's login log says which.
# Both runs then stop at the configuration read (the sandbox's database has
# no settings), which is what a run whose login worked does here.
#
#   packaging/check-deb-login.sh ROOT MYSQL8_FRONT
set -euo pipefail

root="$1"
front="$2"
fail() {
  echo "check-deb: FAILED: $*" >&2
  exit 1
}
[ "${MIGRATE_SANDBOX:-}" = 1 ] || fail "run inside tools/sandbox/run.sh"

dir="$(mktemp -d)"
front_pid=""
cleanup() {
  [ -z "$front_pid" ] || kill "$front_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

MYSQL8_FRONT_PASSWORD="$SANDBOX_DB_PASSWORD" "$front" --user "$SANDBOX_DB_USER" \
  --ready-file "$dir/ready" --cache cold >"$dir/front.log" 2>&1 &
front_pid=$!
for _ in $(seq 100); do
  [ -s "$dir/ready" ] && break
  sleep 0.1
done
[ -s "$dir/ready" ] || { cat "$dir/front.log" >&2; fail "the MySQL 8 front did not start"; }
port="$(cat "$dir/ready")"

logins() { grep -c '^login ' "$dir/front.log" || true; }
for want in "path=full key-request=yes" "path=fast key-request=no"; do
  seen="$(logins)"
  set +e
  chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin IM_ENV=production \
    "IM_DB_DSN=$SANDBOX_DB_USER:$SANDBOX_DB_PASSWORD@tcp(127.0.0.1:$port)/im" \
    migrate-test-avatars-cos --confirm-database=im --confirm-bucket=b --media-dir=/nonexistent \
    2>"$dir/run.txt"
  rc=$?
  set -e
  # The front writes its login line once the answer has gone out.
  for _ in $(seq 50); do
    [ "$(logins)" -gt "$seen" ] && break
    sleep 0.1
  done
  line="$(grep '^login ' "$dir/front.log" | tail -n 1)"
  echo "   /usr/bin/migrate-test-avatars-cos: exit status $rc, \"$(cat "$dir/run.txt")\""
  echo "   front: $line"
  [ "$rc" -eq 1 ] && [ "$(cat "$dir/run.txt")" = "cannot read COS configuration" ] ||
    fail "expected the run to stop at the configuration read with status 1"
  [ "$line" = "login user=$SANDBOX_DB_USER offered=caching_sha2_password switch=no $want result=ok" ] ||
    fail "expected a login with $want, result=ok"
done
echo "ok: the installed migration logged in through the MySQL 8 front on the full path (with the server's RSA key), then on the fast path"
