#!/usr/bin/env bash
# Runs the runbook's database procedures, taken verbatim from
# docs/RUNBOOK.md, against the sandbox's scratch MariaDB: the private login
# file (with a password full of quoting traps), the preflight's grants and
# rolled-back locking read, the listing of the fixture
# links, the comparison with before.json and its verdicts, and the hand-run
# restore with its guarded statements, its count check, ROLLBACK and COMMIT.
#
#   tools/sandbox/run.sh packaging/check-runbook.sh
#
# Needs jq and the MariaDB client; takes a few seconds.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runbook="$repo/docs/RUNBOOK.md"
[ "${MIGRATE_SANDBOX:-}" = 1 ] || { echo "run inside tools/sandbox/run.sh" >&2; exit 1; }
command -v jq >/dev/null || { echo "check-runbook: needs jq (apt-get install jq)" >&2; exit 1; }

fails=0
pass() { echo "ok: $*"; }
fail() {
  echo "FAILED: $*" >&2
  fails=$((fails + 1))
}

# The $2-th (default first) fenced code block of the runbook whose first
# line is $1, without the indentation of a list item.
block() {
  awk -v first="$1" -v want="${2:-1}" '
    /^[ \t]*```/ {
      if (inside) { if (found == want) exit; inside = 0; next }
      inside = 1; start = 1; indent = match($0, /[^ ]/) - 1; next
    }
    inside {
      line = substr($0, 1, indent) ~ /^ *$/ ? substr($0, indent + 1) : $0
      if (start) { start = 0; if (line == first) found++ }
      if (found == want && want > 0) print line
    }' "$runbook"
}
need_block() {
  local text
  text="$(block "$@")"
  [ -n "$text" ] || { echo "check-runbook: no block starting with: $1" >&2; exit 1; }
  printf '%s\n' "$text"
}

root_sql() { mariadb --no-defaults -S "$SANDBOX_DB_SOCKET" -uroot "$@"; }

work="$(mktemp -d)"
trap 'rm -rf "$work"; [ -z "${CNF:-}" ] || rm -f "$CNF"' EXIT
export HOME="$work/home"
mkdir -m 0700 "$HOME"
LOG="$work/log"
B="$work/sorane-cos-avatars-test"
mkdir -m 0700 "$B"

# The three application tables and 100 fixture users at their legacy links,
# plus users the procedures must not count: deleted, not a test user, other
# batch.
root_sql im <<'SQL'
CREATE TABLE users (id BIGINT PRIMARY KEY, public_id VARCHAR(64), is_test TINYINT NOT NULL DEFAULT 0,
  test_batch VARCHAR(64), deleted_at DATETIME NULL) DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
CREATE TABLE user_profiles (user_id BIGINT PRIMARY KEY, avatar_url VARCHAR(2048))
  DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
CREATE TABLE system_configs (id BIGINT AUTO_INCREMENT PRIMARY KEY, config_key VARCHAR(191),
  config_value TEXT, value_type VARCHAR(32)) DEFAULT CHARSET=utf8mb4;
SQL
{
  for n in $(seq 1 100); do
    id=$((1000 + 3 * n))
    g=$(((n - 1) / 50 + 1))
    k=$((((n - 1) % 50) % 5 + 1))
    printf "INSERT INTO users VALUES (%d, 'TESTCN%06d', 1, 'cn-adults-20260831-v1', NULL);\n" "$id" "$n"
    printf "INSERT INTO user_profiles VALUES (%d, 'https://sorane.app/uploads/900028%d%d-1.png');\n" "$id" "$g" "$k"
  done
  echo "INSERT INTO users VALUES (5001, 'TESTCN000001', 1, 'cn-adults-20260831-v1', NOW());"
  echo "INSERT INTO users VALUES (5002, 'TESTCN000002', 0, 'cn-adults-20260831-v1', NULL);"
  echo "INSERT INTO users VALUES (5003, 'TESTCN000003', 1, 'another-batch', NULL);"
  echo "INSERT INTO user_profiles VALUES (5001, 'https://sorane.app/uploads/90002811-1.png'), (5002, 'x'), (5003, 'y');"
} | root_sql im

# A before.json as the command writes it: every planned link at its legacy
# URL, except user 1030, which already showed its new URL. The public base
# holds a quote and an ampersand so that the generated SQL must quote them.
base="https://cdn.sorane.test/o'k&v=1/avatars/test-users/cn-adults-20260831-v1"
root_sql --batch --skip-column-names im -e \
  "SELECT u.id, u.public_id, p.avatar_url FROM users u JOIN user_profiles p ON p.user_id=u.id
   WHERE u.is_test=1 AND u.test_batch='cn-adults-20260831-v1' AND u.deleted_at IS NULL ORDER BY u.id" |
  jq -R --arg base "$base" '
    split("\t") | {id: (.[0] | tonumber), publicId: .[1], oldUrl: .[2],
                   newUrl: ($base + "/0123456789abcdef0123-" + (.[2] | split("/") | last))}
    | if .id == 1030 then .oldUrl = .newUrl else . end' |
  jq -s '{batch: "cn-adults-20260831-v1", bucket: "b", objects: [], replacements: .}' >"$B/before.json"
root_sql im -e "UPDATE user_profiles SET avatar_url=(SELECT '$(jq -r '.replacements[] | select(.id == 1030) | .newUrl' "$B/before.json" | sed "s/'/''/g")') WHERE user_id=1030"

# A database account whose password needs every escape of the option file.
password='p"a\ss#w'"'"'rd x;'
sql_password="$(printf '%s' "$password" | sed -e 's/\\/\\\\/g' -e "s/'/''/g")"
root_sql <<SQL
CREATE USER 'operator'@'127.0.0.1' IDENTIFIED BY '$sql_password';
GRANT SELECT ON im.system_configs TO 'operator'@'127.0.0.1';
GRANT SELECT ON im.users TO 'operator'@'127.0.0.1';
GRANT SELECT, UPDATE ON im.user_profiles TO 'operator'@'127.0.0.1';
GRANT LOCK TABLES ON im.* TO 'operator'@'127.0.0.1';
SQL

login="$(need_block 'CNF=$(mktemp /root/im-mysql.XXXXXX)      # a new empty file, mode 0600')"
now="$(need_block 'mysql --defaults-extra-file="$CNF" --batch --skip-column-names -e "')"
compare="$(need_block "B=/www/backup/sorane-cos-avatars-20260901T020000Z" 1 | grep -v '^B=')"
restore="$(need_block "B=/www/backup/sorane-cos-avatars-20260901T020000Z" 2 | grep -v '^B=')"

# The login block reads the user and the password from standard input.
CNF=""
eval "$login" <<<"operator
$password" >"$work/login.out" 2>&1 || true
if [ -n "$CNF" ] && grep -q '^1$' "$work/login.out" && [ "$(stat -c %a "$CNF")" = 600 ]; then
  pass "login file: mode 0600, password with \" \\ # ' ; and a space accepted"
else
  fail "login block: $(cat "$work/login.out")"
fi
grep -qF 'ss#w' "$CNF" && ! grep -qF "$password" "$CNF" && pass "login file holds the escaped password" ||
  fail "login file content"

# The preflight, as the migration account: its grants, then the locking
# read and the update in a transaction that is rolled back; with UPDATE
# revoked, the same block must show the refusal and not its "ok" line.
guard=': "${LOG:?set LOG as in section 5}" "${CNF:?log in first, section 9}"'
grants="$(need_block "$guard" 1)"
locking="$(need_block "$guard" 2)"
grep -q 'FOR UPDATE' <<<"$locking" || { echo "check-runbook: the second preflight block is not the locking read" >&2; exit 1; }
eval "$grants" >"$work/grants.out" 2>&1 || true
grep -q 'GRANT LOCK TABLES ON `im`' "$work/grants.out" && grep -q 'UPDATE ON `im`.`user_profiles`' "$work/grants.out" &&
  pass "preflight: SHOW GRANTS lists the account's privileges" || fail "preflight grants: $(cat "$work/grants.out")"
eval "$locking" >"$work/locking.out" 2>&1 || true
[ "$(cat "$work/locking.out")" = "$(printf '100\npreflight locking read and update: ok')" ] &&
  pass "preflight: 100 fixture rows locked, update allowed, rolled back" || fail "preflight locking read: $(cat "$work/locking.out")"
root_sql -e "REVOKE UPDATE ON im.user_profiles FROM 'operator'@'127.0.0.1'"
eval "$locking" >"$work/locking.out" 2>&1 || true
grep -q 'ERROR 1142.*UPDATE command denied' "$work/locking.out" && ! grep -q 'ok$' "$work/locking.out" &&
  pass "preflight: a missing UPDATE privilege shows as ERROR 1142" || fail "preflight without UPDATE: $(cat "$work/locking.out")"
root_sql -e "GRANT UPDATE ON im.user_profiles TO 'operator'@'127.0.0.1'"
[ -s "$LOG.preflight.txt" ] && pass "preflight results are kept in \$LOG.preflight.txt" || fail "no $LOG.preflight.txt"

compare_verdict() {
  eval "$now" && [ "$(wc -l <"$LOG.db-now.tsv")" = 100 ] || { fail "listing does not hold 100 rows"; return; }
  eval "$compare" | tee "$work/compare.out" | tail -n 2
  tail -n 1 "$work/compare.out"
}
expect_verdict() {
  local want=$1 what=$2 got
  got="$(compare_verdict | tail -n 1)"
  [ "$got" = "VERDICT: $want" ] && pass "$what: $got" || fail "$what: wanted '$want', got '$got'"
}

expect_verdict "no change is in the database" "before the commit"
grep -q '^to change 99: at newUrl 0, at oldUrl 99 | already new before 1 | other 0' "$work/compare.out" &&
  pass "summary counts before the commit" || fail "summary: $(tail -n 2 "$work/compare.out" | head -n 1)"

# The command's transaction, done here by hand: every planned link to newUrl.
jq -r '.replacements[] | select(.oldUrl != .newUrl) |
  "UPDATE user_profiles SET avatar_url=\u0027\(.newUrl | gsub("\u0027"; "\u0027\u0027"))\u0027 WHERE user_id=\(.id);"' \
  "$B/before.json" | root_sql im
expect_verdict "every change is in the database" "after the commit"

root_sql im -e "UPDATE user_profiles SET avatar_url='https://sorane.app/uploads/edited.png' WHERE user_id=1060"
expect_verdict "mixed or foreign state - stop and escalate" "one edited link"
grep -q "^neither oldUrl nor newUrl: 1060 TESTCN000020" "$work/compare.out" && pass "the edited user is named" ||
  fail "edited user not named"

# Restore: generate, then run it the way the runbook says, in one session.
eval "$restore" >"$work/k.out"
k="$(tail -n 1 "$work/k.out")"
[ "$k" = 99 ] && pass "expected count K = 99" || fail "K is $k"
[ "$(grep -c '^UPDATE user_profiles SET avatar_url=' "$LOG.restore.sql")" = 99 ] && ! grep -q COMMIT "$LOG.restore.sql" &&
  pass "restore.sql: 99 guarded updates, no COMMIT" || fail "restore.sql content"
grep -qF "avatar_url='https://cdn.sorane.test/o''k&v=1/" "$LOG.restore.sql" && pass "quote doubled in the literal" ||
  fail "quoting in restore.sql"

session() { mysql --defaults-extra-file="$CNF" --batch --skip-column-names; }
# With user 1060 edited, its guarded update changes nothing: failed is 1.
printf 'source %s\nROLLBACK;\n' "$LOG.restore.sql" | session >"$work/session1.out" 2>&1 || true
[ "$(tail -n 1 "$work/session1.out")" = "$(printf '99\t1')" ] && pass "edited row: statements 99, failed 1" ||
  fail "session 1: $(cat "$work/session1.out")"
expect_verdict "mixed or foreign state - stop and escalate" "after ROLLBACK nothing changed"
grep -q '^to change 99: at newUrl 98, at oldUrl 0' "$work/compare.out" && pass "rollback kept every link" ||
  fail "rollback: $(tail -n 2 "$work/compare.out" | head -n 1)"

# Put the edited row back to the command's URL; now every guard holds.
root_sql im -e "UPDATE user_profiles SET avatar_url=(SELECT '$(jq -r '.replacements[] | select(.id == 1060) | .newUrl' "$B/before.json" | sed "s/'/''/g")') WHERE user_id=1060"
printf 'source %s\nCOMMIT;\n' "$LOG.restore.sql" | session >"$work/session2.out" 2>&1 || true
[ "$(tail -n 1 "$work/session2.out")" = "$(printf '99\t0')" ] && pass "clean restore: statements 99, failed 0" ||
  fail "session 2: $(cat "$work/session2.out")"
expect_verdict "no change is in the database" "after the restore"
[ "$(root_sql --batch --skip-column-names im -e "SELECT avatar_url FROM user_profiles WHERE user_id=1030")" = \
  "$(jq -r '.replacements[] | select(.id == 1030) | .newUrl' "$B/before.json")" ] &&
  pass "a link that was already new before the run is left alone" || fail "user 1030 changed"
[ "$(root_sql --batch --skip-column-names im -e "SELECT COUNT(*) FROM user_profiles WHERE user_id>5000 AND avatar_url IN ('x','y','https://sorane.app/uploads/90002811-1.png')")" = 3 ] &&
  pass "non-fixture rows untouched" || fail "non-fixture rows changed"

# A value the literal rule refuses: nothing is generated.
jq '.replacements[0].oldUrl = "https://sorane.app/uploads/a\\b.png"' "$B/before.json" >"$work/bad.json"
if jq -r -f "$LOG.restore.jq" "$work/bad.json" >"$work/bad.sql" 2>"$work/bad.err"; then
  fail "a backslash in a URL was not refused"
else
  pass "a backslash in a URL is refused: $(head -c 80 "$work/bad.err")"
fi

rm -f "$CNF"
if [ "$fails" -gt 0 ]; then
  echo "check-runbook: $fails check(s) failed" >&2
  exit 1
fi
echo "check-runbook: all checks passed"
