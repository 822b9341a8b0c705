#!/usr/bin/env bash
# Tests docs/RUNBOOK.md as the procedure it is, with its blocks taken
# verbatim (each shell block follows a "<!-- check-runbook: NAME -->" line):
#
# - every fenced block is tagged sh or text; every sh block passes bash -n
#   without a warning, does not end in a continuation and prints its exit
#   status; a block that reads a backup directory $B or the log prefix $LOG
#   tests it before anything else; a block that runs one of the commands
#   pipes into tee only with -ai (adding to its log, past an interrupt), and
#   no block truncates a log of a run; a block named twice (the checklist's
#   copy and its section's) is the same both times;
# - pasted into an interactive shell in tmux with nothing set, every guarded
#   block refuses, prints "exit status 1", writes nothing and returns to the
#   prompt; a wrong B (empty, the example, a directory without before.json,
#   a symbolic link) is refused before anything runs;
# - the install's look at apt's plan refuses a plan that removes a package or
#   brings a MariaDB or MySQL one, and a failed simulation;
# - the /www/backup check refuses a tmpfs and a mount that /etc/fstab does not
#   make, and passes a persistent one; the creation block makes it 0700;
# - against the sandbox's MariaDB, the hand procedures: the private login
#   file, the listing of the fixture links, the comparison with before.json
#   and its verdicts, and the hand-run restore (guarded updates, count
#   check, ROLLBACK, COMMIT), on fixture users seeded from the product's own
#   definition (build/fixture-rows);
# - with the rehearsal's set-up (build/rehearse-shell) and the real binaries,
#   the procedure: variables, dry run, apply, the records, the restore's dry
#   run and apply, the rerun's new names and a second apply; the apply and
#   the restore interrupted by a Ctrl-C in tmux and by SIGINT sent to the
#   pipeline's process group (the interrupt line and the status must reach
#   the screen and the log), each during an object, which the run finishes
#   (answering the signal at once) and leaves public, so that the next apply
#   completes without help; a second apply meanwhile, refused by the run
#   lock; an apply block pasted again after the apply, which refuses and
#   leaves the log whole; the restore interrupted in a lock wait, whose
#   statement ends on the server at once; an apply that leaves a private
#   object, and its recovery with the publisher (its dry run, the publish,
#   the check, the apply). The blocks that use check-test-avatars-cos or
#   publish-test-avatars-objects run where the build has them;
# - the secret prompts (section 4 and the hand login of 11.1) pasted into
#   tmux at an idle prompt and while a command still runs: each value typed
#   lands in its variable, none in the history; the clock check with
#   timedatectl saying yes, no, and nothing.
#
#   tools/sandbox/run.sh packaging/check-runbook.sh [BUILD_DIR]
#
# Needs jq, tmux, the MariaDB client and a build (make build); takes about a
# minute.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runbook="$repo/docs/RUNBOOK.md"
self="$repo/packaging/check-runbook.sh"

fails=0
pass() { echo "ok: $*"; }
fail() {
  echo "FAILED: $*" >&2
  fails=$((fails + 1))
}
finish() {
  if [ "$fails" -gt 0 ]; then
    echo "check-runbook${1:+ ($1)}: $fails check(s) failed" >&2
    exit 1
  fi
}

# The block that follows "<!-- check-runbook: $1 -->", without the
# indentation of a list item.
block() {
  awk -v name="$1" '
    $0 ~ "^[ \t]*<!-- check-runbook: " name " -->$" { want = 1; next }
    want && /^[ \t]*```/ {
      if (inside) exit
      inside = 1; indent = match($0, /[^ ]/) - 1; next
    }
    inside { print (substr($0, 1, indent) ~ /^ *$/ ? substr($0, indent + 1) : $0) }' "$runbook"
}
need_block() {
  local text
  text="$(block "$1")"
  [ -n "$text" ] || { echo "check-runbook: no block named $1" >&2; exit 1; }
  printf '%s\n' "$text"
}
# Runs block $1 in this shell, its output in $out.
out=""
run_block() {
  local text
  text="$(need_block "$1")"
  out="$(eval "$text" 2>&1)" || true
}
# The status the block printed last.
status_of() { printf '%s\n' "$1" | sed -n 's/^exit status \([0-9]*\)$/\1/p' | tail -n 1; }
expect_status() {
  local want=$1 what=$2 got
  got="$(status_of "$out")"
  if [ "$got" = "$want" ]; then
    pass "$what: exit status $got"
  else
    fail "$what: wanted exit status $want, got '${got}':"$'\n'"$out"
  fi
}
has() { grep -qF -- "$1" <<<"$out"; }

# tmux with an interactive bash in a pane of its own; paste sends text as a
# terminal paste does.
# Each start has a socket of its own: a server just told to end may still
# hold the last one while it goes, and a new session asked of it fails with
# "server exited unexpectedly".
tmux_n=0
tm() { tmux -S "$work/tmux-$tmux_n.sock" "$@"; }
tm_start() {
  tmux_n=$((tmux_n + 1))
  tm -f /dev/null new-session -d -x 250 -y 200 "env PS1='PROMPT\$ ' HISTFILE=/dev/null bash --norc --noprofile -i"
  tm set-option -g history-limit 20000 >/dev/null
}
paste() {
  printf '%s\n' "$1" >"$work/paste"
  tm load-buffer "$work/paste"
  tm paste-buffer -d
}
pane() { tm capture-pane -p -S - -J; }
# Waits until what the command $1 prints has a line matching $2 (a grep -E
# pattern), looking every tenth of a second, $3 times at the most (200).
wait_for() {
  local i
  for i in $(seq 1 "${3:-200}"); do
    "$1" | grep -qE -- "$2" && return 0
    sleep 0.1
  done
  return 1
}
# Waits until the pane shows a line matching $1.
wait_pane() { wait_for pane "$@"; }
# A marker line pasted before a block; the pane from its output on.
marks=0
mark() {
  marks=$((marks + 1))
  paste "echo \"__mark_$marks\"'__'"
}
since_mark() { pane | awk -v m="__mark_${marks}__" '$0 == m { on = 1; next } on'; }
wait_since_mark() { wait_for since_mark "$@"; }
# A block that prompts, pasted as a terminal pastes it (not as one bracketed
# paste) into a new shell in tmux: at an idle prompt ($1 = idle) or while a
# command still runs there ($1 = busy). Then each "PROMPT=VALUE" of the
# remaining arguments is typed once the pane shows PROMPT at a line's end.
# The tmux server is left running for the caller, who ends it.
prompt_walk() {
  local when=$1 text=$2 pair
  shift 2
  tm_start
  mark
  [ "$when" != busy ] || paste "sleep 1"
  paste "$text"
  for pair in "$@"; do
    wait_since_mark "${pair%%=*} ?\$" 100 || { fail "$when paste: no prompt ${pair%%=*}: $(since_mark | tail -n 5)"; return; }
    tm send-keys -l "${pair#*=}"
    tm send-keys Enter
  done
}
# The interrupt line in any of its forms (section 6), after the ^C that the
# terminal echoes.
interrupted='^(\^C)?([0-9]+-1\.png: )?interrupted by SIGINT(; object [^ ]+ may be left private)?; database links unchanged$'


# ---------------------------------------------------------------------------
# The procedure with the real binaries, in the rehearsal's set-up: this file
# again, run by build/rehearse-shell with the operator's environment.
if [ "${1:-}" = --scenario ]; then
  scenario=$2
  work=$3
  # The runbook's blocks read these from the operator's shell.
  bucket=$BUCKET media=$MEDIA
  set_names() {
    eval "$(need_block variables)" >/dev/null
    # The names have a resolution of one second and scenarios follow each
    # other faster than that; the command rightly refuses an existing
    # directory, so wait for a name of its own.
    while [ -e "$BACKUP" ]; do
      sleep 0.2
      eval "$(need_block variables)" >/dev/null
    done
    BUCKET=$bucket MEDIA=$media
  }
  have_check() { command -v check-test-avatars-cos >/dev/null; }
  case $scenario in
    cycle)
      set_names
      run_block variables-check
      expect_status 0 "variables: checked"
      [ "${LOG##*-}" = "${BACKUP##*-}" ] && pass "LOG and BACKUP share one timestamp: ${LOG##*-}" ||
        fail "LOG=$LOG BACKUP=$BACKUP"
      run_block dry-run
      expect_status 0 "dry run"
      [ "$(jq '.objects | length' "$LOG.dry-run.json")" = 10 ] && pass "dry run: report with 10 objects in \$LOG.dry-run.json" ||
        fail "dry-run report: $(head -c 300 "$LOG.dry-run.json")"
      run_block dry-run-read
      expect_status 0 "reading the dry-run report"
      has '"users": 100' || fail "dry-run-read: $out"
      if have_check; then
        run_block check
        expect_status 0 "check before the apply"
        has "verdict: ready to migrate (20 objects to create, 100 links to switch)" || fail "check before: $out"
      else
        echo "skipped: the check blocks (no check-test-avatars-cos in this build)"
      fi
      run_block apply
      expect_status 0 "apply"
      grep -q "^BACKUP=$BACKUP\$" "$LOG.apply.log" && grep -q '"updated":100,' "$LOG.apply.log" &&
        grep -q '^apply started ' "$LOG.apply.log" && grep -q '^apply ended .* with exit status 0$' "$LOG.apply.log" &&
        pass "apply: the times, the BACKUP= line and the report in \$LOG.apply.log" || fail "apply log: $(cat "$LOG.apply.log")"
      has "100 links switched, 20 objects verified, records in $BACKUP" && pass "apply: the summary in words" ||
        fail "apply summary: $out"
      # Pasted again by mistake: refused, and the run's log stays whole.
      cp "$LOG.apply.log" "$work/apply.log.before"
      run_block apply
      expect_status 1 "apply block pasted again"
      has "exists: this run's apply has run already (its log: $LOG.apply.log)" &&
        cmp -s "$work/apply.log.before" "$LOG.apply.log" &&
        pass "apply block pasted again: refused, \$LOG.apply.log whole ($(wc -l <"$LOG.apply.log") lines)" ||
        fail "apply pasted again: $out"$'\n'"log: $(cat "$LOG.apply.log")"
      { echo "--- \$LOG.apply.log after the apply"; cat "$work/apply.log.before"
        echo "--- the apply block pasted again"; printf '%s\n' "$out"
        echo "--- \$LOG.apply.log after that"; cat "$LOG.apply.log"; } >"$work/repasted.txt"
      B=$BACKUP
      run_block records
      expect_status 0 "the backup records"
      if have_check; then
        # The check right after the apply takes $BACKUP itself; the undo's
        # directory is then taken from the check's list, not typed.
        run_block check-after-apply
        expect_status 0 "check after the apply"
        has "verdict: migrated and verified" || fail "check after the apply: $out"
        has "run $BACKUP: committed (the links hold its change)" || fail "check after the apply: $out"
        run_block check-runs
        expect_status 0 "the check's list of runs"
        unset B
        eval "$(need_block restore-pick)" >/dev/null
        [ "${B:-}" = "$BACKUP" ] && pass "restore-pick: B from the check's list is \$BACKUP" ||
          fail "restore-pick: B='${B:-}', BACKUP='$BACKUP'"
      fi
      run_block restore-updated
      expect_status 0 "restore step 1"
      grep -qx 100 <<<"$out" || fail "restore step 1: $out"
      run_block restore-dry-run
      expect_status 0 "restore dry run"
      has '"toRestore":100,' && [ -s "$LOG.restore-dry-run.log" ] || fail "restore dry run: $out"

      # The restore, interrupted while it waits for a lock; then completed.
      export LOG B
      tm_start
      mariadb --no-defaults -S "$SANDBOX_DB_SOCKET" -uroot im \
        -e "LOCK TABLES user_profiles WRITE; SELECT SLEEP(60)" >/dev/null 2>&1 &
      locker=$!
      sleep 0.5
      mark
      paste "$(need_block restore-apply)"
      # Interrupted only once it waits for the lock.
      for _ in $(seq 1 100); do
        [ "$(mariadb --no-defaults -S "$SANDBOX_DB_SOCKET" -uroot -N -e \
          "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE LIKE 'Waiting for table%'")" = 0 ] || break
        sleep 0.1
      done
      tm send-keys C-c
      if wait_since_mark '^exit status [0-9]+$'; then
        shown="$(since_mark)"
        grep -qE "$interrupted" <<<"$shown" &&
          grep -q '^exit status 1$' <<<"$shown" &&
          grep -q '^interrupted by SIGINT; database links unchanged$' "$LOG.restore.log" &&
          pass "restore and Ctrl-C: the interrupt line on the screen and in \$LOG.restore.log, exit status 1" ||
          fail "restore and Ctrl-C: $shown"$'\n'"log: $(cat "$LOG.restore.log")"
      else
        fail "restore and Ctrl-C: no exit status: $(since_mark)"
      fi
      # Its statement ended on the server too, while the lock is still held:
      # a rerun at once would not wait behind it.
      waiting=1
      for _ in $(seq 1 30); do
        waiting="$(mariadb --no-defaults -S "$SANDBOX_DB_SOCKET" -uroot -N -e \
          "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE LIKE 'Waiting for table%'")"
        [ "$waiting" != 0 ] || break
        sleep 0.1
      done
      [ "$waiting" = 0 ] && kill -0 "$locker" 2>/dev/null &&
        pass "restore and Ctrl-C in a lock wait: its statement ended on the server while the lock is held" ||
        fail "restore and Ctrl-C: $waiting statements still wait on the server"
      kill "$locker" 2>/dev/null || true
      wait "$locker" 2>/dev/null || true
      tm kill-server || true
      run_block restore-apply
      expect_status 0 "restore"
      has '"restored":100,' && [ -f "$B/restored.json" ] || fail "restore: $out"
      if have_check; then
        run_block check-backup
        expect_status 0 "check after the restore"
        has "verdict: restored" || fail "check after the restore: $out"
      fi

      # A rerun: new names from one new timestamp, the old ones kept.
      sleep 1
      old_log=$LOG old_backup=$BACKUP
      eval "$(need_block rerun-names)" >"$work/rerun.out" 2>&1
      [ "$FIRST_LOG" = "$old_log" ] && [ "$FIRST_BACKUP" = "$old_backup" ] && [ "$LOG" != "$old_log" ] &&
        [ "${LOG##*-}" = "${BACKUP##*-}" ] && grep -q '^exit status 0$' "$work/rerun.out" &&
        pass "rerun: new LOG and BACKUP of one timestamp, the earlier ones kept" || fail "rerun names: $(cat "$work/rerun.out")"
      out="$(eval "$(need_block rerun-names)" 2>&1)" || true
      expect_status 1 "rerun names pasted twice: refused"
      run_block apply
      expect_status 0 "apply after the restore"
      grep -q '"updated":100,' "$LOG.apply.log" || fail "third apply: $(cat "$LOG.apply.log")"
      ;;

    interrupt)
      set_names
      export LOG BACKUP BUCKET MEDIA
      tm_start
      # Every upload of the first three is slow: each Ctrl-C below comes
      # during an object, which the run finishes before it stops.
      held='SIGINT received: finishing [^ ]+ \((its upload, ACL and public check|its ACL and public check|its public check)\); the run stops after it, by [0-9]{2}:[0-9]{2}:[0-9]{2} at the latest$'
      text="$(need_block apply)"
      # A second operator's apply while the first uploads: refused at once by
      # the run lock, before it writes anything.
      second_apply() {
        local second=/www/backup/sorane-cos-avatars-second-operator
        out="$(LOG=/root/migrate-avatars-second-operator BACKUP=$second bash -c "$text" 2>&1)" || true
        printf '%s\n' "$out" >"$work/second-apply.txt"
        [ "$(status_of "$out")" = 1 ] &&
          grep -qE '^another run is in progress \(pid [0-9]+, since [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z\): only one run at a time may work on /www/backup; database links unchanged$' <<<"$out" &&
          [ ! -e "$second" ] &&
          pass "a second apply during the first: refused by the run lock, naming its pid and start, nothing written" ||
          fail "second apply during the first: $out"
      }
      # Sets shown to what the pane showed from the paste on.
      interrupt() { # $1: how, $2: the apply block's text, $3: tenths of a second to wait, $4: what to run meanwhile
        local how=$1
        mark
        paste "$2"
        for _ in $(seq 1 100); do
          grep -q '^BACKUP=' "$LOG.apply.log" 2>/dev/null && break
          sleep 0.1
        done
        sleep 0.5
        [ -z "${4:-}" ] || "$4"
        if [ "$how" = tty ]; then
          tm send-keys C-c
        else
          # Everything of the pipeline: the terminal's foreground group.
          local pgid
          pgid="$(ps -o tpgid= -p "$(tm display-message -p '#{pane_pid}')" | tr -d ' ')"
          kill -INT -- "-$pgid"
        fi
        wait_since_mark '^exit status [0-9]+$' "${3:-200}" || true
        shown="$(since_mark)"
      }
      for how in tty group; do
        interrupt "$how" "$text" 200 "$([ "$how" = tty ] && echo second_apply)"
        stopped="$(grep -v '^apply ended ' "$LOG.apply.log" | tail -n 1)"
        if grep -qE "$held" <<<"$shown" && grep -qE "$held" "$LOG.apply.log" &&
          grep -qE "$interrupted" <<<"$shown" && grep -q '^exit status 1$' <<<"$shown" &&
          grep -qE "$interrupted" <<<"$stopped" && tail -n 1 "$LOG.apply.log" | grep -q 'with exit status 1$' &&
          ! grep -q 'may be left private' "$LOG.apply.log"; then
          pass "apply and SIGINT ($how) during an object: answered at once, the object finished, the interrupt line on the screen and in \$LOG.apply.log, exit status 1"
        else
          fail "apply and SIGINT ($how): $shown"$'\n'"log: $(cat "$LOG.apply.log")"
        fi
        [ "$how" != tty ] || cp "$LOG.apply.log" "$work/ctrl-c.log"
        sleep 1
        set_names
        paste "LOG=$LOG BACKUP=$BACKUP"
      done
      # For comparison, the line with a plain tee: what it loses is reported.
      interrupt tty "${text//tee -ai/tee}" 50
      if grep -q 'interrupted by SIGINT' "$LOG.apply.log"; then
        echo "note: with a plain tee the interrupt line reached the log this time"
      else
        echo "note: with a plain tee the interrupt line is lost from the log$(grep -q '^exit status' <<<"$shown" && echo '' || echo ', and no exit status is printed')"
      fi
      tm kill-server || true
      # The command of that last run finishes its object without its tee.
      for _ in $(seq 1 100); do
        pgrep -f 'migrate-test-avatars-cos --apply' >/dev/null || break
        sleep 0.1
      done
      # No object was left private: the next apply needs no help.
      sleep 1
      set_names
      run_block apply
      expect_status 0 "apply after the interrupted ones, without help"
      has "100 links switched, 20 objects verified, records in $BACKUP" || fail "apply after the interrupts: $out"
      if have_check; then
        B=$BACKUP
        run_block check-backup
        expect_status 0 "check after that apply"
        has "verdict: migrated and verified" || fail "check after the interrupted applies: $out"
      fi
      ;;

    acl)
      set_names
      run_block apply
      expect_status 1 "apply with the public-read grant refused"
      last="$(grep -v '^apply ended ' "$LOG.apply.log" | tail -n 1)"
      [[ $last == "90002811-1.png: COS test-avatar public-read ACL failed: AccessDenied (request "*"); database links unchanged" ]] &&
        pass "apply: $last" || fail "apply with a refused grant: $(cat "$LOG.apply.log")"
      B=$BACKUP
      if command -v check-test-avatars-cos >/dev/null; then
        run_block acl-fix-check
        expect_status 1 "8.7.1 step 1: the check"
        key="$(jq -r '.objects[] | select(.file == "90002811-1.png") | .key' "$B/before.json")"
        grep -q "^  $key  https://" <<<"$out" && [ "$(grep -c '^  .*  https://' <<<"$out")" = 1 ] &&
          pass "8.7.1 step 1: the one private object named: $key" || fail "8.7.1 step 1: $out"
      fi
      sleep 1
      set_names
      run_block apply
      expect_status 1 "rerun with the object left private"
      [ "$(grep -v '^apply ended ' "$LOG.apply.log" | tail -n 1)" = "90002811-1.png: COS public URL returned HTTP 403; database links unchanged" ] &&
        pass "rerun stops at the private object with HTTP 403" || fail "rerun: $(cat "$LOG.apply.log")"
      # Recovered with the publisher: its dry run names the object, the
      # publish grants it alone and records it, and the check is clean.
      if command -v publish-test-avatars-objects >/dev/null && have_check; then
        key="$(jq -r '.objects[] | select(.file == "90002811-1.png") | .key' "$B/before.json")"
        run_block acl-fix-publish-dry
        expect_status 0 "8.7.1 step 2: the publisher's dry run"
        has "object $key: private: byte-exact, its public URL answers HTTP 403; would publish" &&
          has "dry run: 1 object to publish" || fail "8.7.1 step 2: $out"
        run_block acl-fix-publish
        expect_status 0 "8.7.1 step 3: the publish"
        has "published 1 object, each verified; recorded in $B/published.json" &&
          [ "$(jq -r '.objects | map(.key) | join(" ")' "$B/published.json")" = "$key" ] &&
          pass "8.7.1 step 3: $key published alone, recorded in \$B/published.json" || fail "8.7.1 step 3: $out"
        run_block acl-fix-check
        expect_status 0 "8.7.1 step 1 again: the check"
        has "verdict: ready to migrate" || fail "8.7.1 step 1 again: $out"
        sleep 1
        set_names
        run_block apply
        expect_status 0 "8.7.1 step 5: the apply after the publish"
        grep -q '"updated":100,' "$LOG.apply.log" || fail "apply after the publish: $(cat "$LOG.apply.log")"
      else
        echo "skipped: the publisher's blocks (no publish-test-avatars-objects or check in this build)"
      fi
      ;;
  esac
  finish "$scenario"
  exit 0
fi

# ---------------------------------------------------------------------------
build="$(cd "${1:-$repo/build}" 2>/dev/null && pwd || echo "${1:-$repo/build}")"
[ "${MIGRATE_SANDBOX:-}" = 1 ] || { echo "run inside tools/sandbox/run.sh" >&2; exit 1; }
# The blocks are tried on the sandbox's own /www/backup, a tmpfs.
[ "${SANDBOX_WWW:-}" = 1 ] || { echo "check-runbook: the sandbox has no /www/backup here (it needs root)" >&2; exit 1; }
for tool in jq tmux mariadb findmnt; do
  command -v "$tool" >/dev/null || { echo "check-runbook: needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$build/fixture-rows" ] ||
  { echo "check-runbook: no $build/fixture-rows, the fixture users of the hand procedures: build first (make build)" >&2; exit 1; }

work="$(mktemp -d)"
# The mounts below live in the sandbox's mount namespace and end with it.
cleanup() {
  local sock
  for sock in "$work"/tmux-*.sock; do
    [ ! -S "$sock" ] || tmux -S "$sock" kill-server 2>/dev/null || true
  done
  rm -rf "$work"
  [ -z "${CNF:-}" ] || rm -f "$CNF"
}
trap cleanup EXIT
export HOME="$work/home"
mkdir -m 0700 "$HOME"

# --- every block -------------------------------------------------------------
mkdir "$work/blocks"
awk -v dir="$work/blocks" '
  /^[ \t]*```/ {
    if (inside) { inside = 0; close(file); next }
    inside = 1; n++; indent = match($0, /[^ ]/) - 1
    tag = substr($0, indent + 4)
    file = sprintf("%s/%03d-%s-line%d", dir, n, tag == "" ? "untagged" : tag, NR)
    printf "" >file; next
  }
  inside { print (substr($0, 1, indent) ~ /^ *$/ ? substr($0, indent + 1) : $0) >file }' "$runbook"
untagged="$(find "$work/blocks" -name '*-untagged-*' -o -type f ! -name '*-sh-*' ! -name '*-text-*' | sort)"
[ -z "$untagged" ] && pass "every block is tagged sh or text" || fail "blocks without sh or text: $untagged"
nsh=0
for f in "$work/blocks"/*-sh-*; do
  nsh=$((nsh + 1))
  where="block at line ${f##*-line}"
  if ! bash -n "$f" 2>"$work/n.err" || [ -s "$work/n.err" ]; then
    fail "$where: bash -n: $(cat "$work/n.err")"
  fi
  last="$(grep -v '^[[:space:]]*$' "$f" | tail -n 1 | sed 's/[[:space:]]*#.*$//')"
  case $last in *\\ | *\| | *\&\& | *\|\|) fail "$where ends in a continuation: $last" ;; esac
  grep -q 'echo "exit status' "$f" || fail "$where prints no exit status"
  ! grep -nE '(^|[^>])>"\$LOG\.(dry-run\.|apply\.|restore\.log|restore-dry-run\.|preflight\.)' "$f" || fail "$where truncates a log of a run"
  # The first mention of B (not BACKUP or BUCKET) or LOG is its guard.
  b="$(grep -nE '\$\{?B([^A-Za-z_]|$)' "$f" | head -n 1 || true)"
  [ -z "$b" ] || grep -qF '=~ ^/www/backup/sorane-cos-avatars-[^/]+$' <<<"$b" ||
    fail "$where uses \$B before testing it: $b"
  l="$(grep -nE '\$\{?LOG([^A-Za-z_]|$)' "$f" | head -n 1 || true)"
  [ -z "$l" ] || grep -qE '\[ -n "\$\{LOG:-\}" \]' <<<"$l" || fail "$where uses \$LOG before testing it: $l"
  if grep -qE '^[ (]*(migrate|restore|check|publish)-test-avatars-(cos|links|objects) ' "$f"; then
    ! grep -E '\| *tee( |$)' "$f" | grep -qvE '\| *tee -ai ' || fail "$where pipes into tee without -ai"
  fi
done
[ "$fails" = 0 ] && pass "$nsh sh blocks: bash -n, guards first, exit status printed, tee -ai, no log truncated"

# The checklist holds the night's blocks; each is its section's, word for
# word.
twice=0
for name in $(sed -n 's/^[ \t]*<!-- check-runbook: \([^ ]*\) -->$/\1/p' "$runbook" | sort | uniq -d); do
  twice=$((twice + 1))
  copies="$(awk -v name="$name" '
    $0 ~ "^[ \t]*<!-- check-runbook: " name " -->$" { want = 1; n++; next }
    want && /^[ \t]*```/ {
      if (inside) { inside = 0; want = 0; next }
      inside = 1; indent = match($0, /[^ ]/) - 1; next
    }
    inside { print n "\t" (substr($0, 1, indent) ~ /^ *$/ ? substr($0, indent + 1) : $0) }' "$runbook")"
  [ "$(grep '^1'$'\t' <<<"$copies" | cut -f 2-)" = "$(grep '^2'$'\t' <<<"$copies" | cut -f 2-)" ] ||
    fail "block $name differs between the checklist and its section"
done
[ "$twice" -ge 10 ] && pass "the checklist's $twice blocks are their sections' own" ||
  fail "the checklist holds $twice blocks of the sections"

# Every line the check's manual page lists has its entry in section 9.1
# (the placeholders as the page writes them; "object KEY: unknown: ERROR" and
# "present|absent" stand for several and are entered one by one). The lines
# are the page's unfilled (.nf) blocks of those sections, read from its
# source, so that a reworded paragraph around them cannot pass for a line.
checkman="$repo/packaging/man/check-test-avatars-cos.1"
if [ -f "$checkman" ]; then
  awk '/^\.SS Lines before the guards pass/ { on = 1 } /^\.SS The JSON document/ { on = 0 }
       on && /^\.nf/ { nf = 1; next } on && /^\.fi/ { nf = 0 } on && nf' "$checkman" |
    sed -e 's/\\f[IBPR]//g' -e 's/\\-/-/g' -e 's/ \*$//' | grep -E '^[a-z]' |
    grep -vF -e 'unknown: ERROR' -e 'present|absent' >"$work/check-lines"
  awk '/^### 9\.1 /, /^## 10\. /' "$runbook" | grep -o '`[^`]*`' | tr -d '`' >"$work/entries"
  missing="$(while IFS= read -r line; do grep -qF -- "$line" "$work/entries" || echo "  $line"; done <"$work/check-lines")"
  [ -s "$work/check-lines" ] && [ -z "$missing" ] &&
    pass "each of the $(wc -l <"$work/check-lines") lines of check-test-avatars-cos(1) has an entry in section 9.1" ||
    fail "lines of check-test-avatars-cos(1) without an entry in section 9.1:"$'\n'"$missing"
fi

# --- pasted with nothing set: guarded blocks refuse and return ---------------
(
  before=$fails
  unset LOG B BACKUP FIRST_LOG FIRST_BACKUP CNF BUCKET MEDIA TS
  mkdir "$work/paste-cwd"
  cd "$work/paste-cwd"
  tm_start
  tm send-keys "cd $work/paste-cwd" Enter
  n=0
  for f in "$work/blocks"/*-sh-*; do
    head -n 1 "$f" | grep -qE '^(\( |if )' || continue
    n=$((n + 1))
    paste "echo \"__start_$n\"'__'"
    paste "$(cat "$f")"
    paste "echo \"__pasted_$n\"'__'"
    if ! wait_pane "^__pasted_${n}__\$" 100; then
      fail "block at line ${f##*-line}: the shell did not come back after it: $(pane | tail -n 5)"
      break
    fi
    got="$(pane | awk -v a="__start_${n}__" -v b="__pasted_${n}__" '$0 == a { on = 1 } $0 == b { exit } on' |
      grep '^exit status' | tail -n 1)"
    [ "$got" = "exit status 1" ] || fail "block at line ${f##*-line} pasted with nothing set: '$got', not 'exit status 1'"
  done
  [ -z "$(ls -A)" ] || fail "pasted blocks wrote into the working directory: $(ls -A)"
  tm kill-server || true
  [ "$fails" = "$before" ]
) && pass "every guarded block pasted into an interactive shell with nothing set refuses, writes nothing, comes back" ||
  fails=$((fails + 1))

# --- the secret prompts, pasted at an idle prompt and during a command ----------
secrets="$(need_block secrets)"
secrets_check="$(need_block secrets-check)"
for when in idle busy; do
  prompt_walk "$when" "$secrets" "IM_DB_DSN: =dsn-typed-$when" "IM_CONFIG_ENCRYPTION_KEY: =key-typed-$when-x" \
    "IM_JWT_SECRET: =jwt-typed-$when-xy"
  wait_since_mark '^exit status [0-9]+$' 50 || true
  mark
  paste "$secrets_check"
  paste "history >$work/history-$when.txt"
  wait_since_mark '^exit status [0-9]+$' 50 || true
  shown="$(since_mark)"
  n=${#when}
  if grep -qx "IM_DB_DSN: $((10 + n)) characters" <<<"$shown" &&
    grep -qx "IM_CONFIG_ENCRYPTION_KEY: $((12 + n)) characters" <<<"$shown" &&
    grep -qx "IM_JWT_SECRET: $((13 + n)) characters" <<<"$shown" && grep -qx 'exit status 0' <<<"$shown" &&
    ! grep -q 'typed-' "$work/history-$when.txt"; then
    pass "secrets pasted ($when): each typed value in its variable, none in the history"
  else
    fail "secrets pasted ($when): $shown"$'\n'"history: $(grep 'typed-' "$work/history-$when.txt")"
  fi
  tm kill-server || true
done
# An empty one fails the check.
out="$(IM_ENV=production IM_DB_DSN=x IM_CONFIG_ENCRYPTION_KEY= IM_JWT_SECRET=y bash -c "$secrets_check" 2>&1)" || true
expect_status 1 "secrets check with an empty key"

# --- the clock ------------------------------------------------------------------
clock="$(need_block clock)"
mkdir -p "$work/clock/bin"
clock_case() { # $1: wanted status, $2: what timedatectl answers ("" for a failure, as without systemd), $3: a line it must print and keep
  rm -f "$work/clock/log.preflight.txt"
  if [ -n "$2" ]; then
    printf '#!/bin/sh\necho %s\n' "$2" >"$work/clock/bin/timedatectl"
  else
    printf '#!/bin/sh\nexit 1\n' >"$work/clock/bin/timedatectl"
  fi
  chmod +x "$work/clock/bin/timedatectl"
  out="$(PATH="$work/clock/bin:$PATH" LOG="$work/clock/log" bash -c "$clock" 2>&1)" || true
  [ "$(status_of "$out")" = "$1" ] && has "$3" && grep -qF "$3" "$work/clock/log.preflight.txt" &&
    pass "clock, timedatectl ${2:-failing}: exit status $1, kept in \$LOG.preflight.txt" || fail "clock (${2:-failing}): $out"
}
clock_case 0 yes "clock: synchronised"
clock_case 1 no "clock: NOT synchronised"
clock_case 1 "" "timedatectl cannot tell here"

# --- a wrong B is refused before anything runs ---------------------------------
example="$(need_block set-b | sed -n 's/^B=\([^ ;]*\).*/\1/p')"
mkdir -p /www/backup/sorane-cos-avatars-runbook-empty /www/backup/sorane-cos-avatars-runbook-real
echo '{}' >/www/backup/sorane-cos-avatars-runbook-real/before.json
ln -sfn /www/backup/sorane-cos-avatars-runbook-real /www/backup/sorane-cos-avatars-runbook-link
# LOG is set, and the listing the comparison needs is there: only B is wrong.
mkdir "$work/bad"
printf '1\tTESTCN000001\tx\n' >"$work/bad/log.db-now.tsv"
for name in records acl-fix-check acl-fix-publish check-backup old-keys restore-updated restore-dry-run restore-apply restore-sql compare; do
  text="$(need_block "$name")"
  for bad in "" "$example" /www/backup/sorane-cos-avatars-runbook-empty /www/backup/sorane-cos-avatars-runbook-link \
    /www/backup/sorane-cos-avatars-runbook-real/ /www/backup/x/sorane-cos-avatars-1 relative/sorane-cos-avatars-1; do
    got="$(cd "$work/bad" && B="$bad" LOG="$work/bad/log" bash -c "$text" 2>&1)" || true
    if ! grep -q "not a backup directory of this command" <<<"$got" || [ "$(status_of "$got")" != 1 ] ||
      [ "$(ls -A "$work/bad")" != log.db-now.tsv ]; then
      fail "$name with B='$bad': $got"
    fi
  done
done
[ "$fails" = 0 ] && pass "every block that takes B refuses it empty, the example, without before.json, a link, deeper, relative"

# --- apt's plan before the install, with apt-get answering as told ----------------
mkdir -p "$work/apt/bin" "$work/apt/cwd"
: >"$work/apt/cwd/migrate-test-avatars-cos_0.1.0+g0123456789ab_amd64.deb"
cat >"$work/apt/bin/apt-get" <<'STUB'
#!/bin/sh
printf '%b' "$APT_PLAN"
exit "${APT_STATUS:-0}"
STUB
chmod +x "$work/apt/bin/apt-get"
simulate="$(need_block deb-simulate)"
deb_plan() { # $1: wanted status, $2: what, $3: apt's answer, $4: its status
  local got
  got="$(cd "$work/apt/cwd" && PATH="$work/apt/bin:$PATH" APT_PLAN="$3" APT_STATUS="${4:-0}" \
    DEB=./migrate-test-avatars-cos_0.1.0+g0123456789ab_amd64.deb bash -c "$simulate" 2>&1)" || true
  [ "$(status_of "$got")" = "$1" ] && pass "apt's plan, $2: exit status $1" || fail "apt's plan, $2: $got"
}
inst='Inst migrate-test-avatars-cos (0.1.0+g0123456789ab local-deb [amd64])\n'
conf='Conf migrate-test-avatars-cos (0.1.0+g0123456789ab local-deb [amd64])\n'
deb_plan 0 "the package and a library" "${inst}Inst libspng0 (0.7.3-3 Debian:12 [amd64])\n$conf"
deb_plan 1 "mariadb-common brought in" "${inst}Inst mariadb-common (1:10.11.6-0+deb12u1 Debian:12 [all])\n$conf"
deb_plan 1 "a package removed" "Remv mysql-common [8.0.40-1debian12]\n$inst$conf"
deb_plan 1 "apt refuses" "E: Unable to correct problems, you have held broken packages.\n" 100

# --- /www/backup --------------------------------------------------------------
run_block www-backup-check
expect_status 1 "/www/backup on the sandbox's tmpfs"
has "/www/backup: NOT persistent: tmpfs is emptied at every reboot" || fail "tmpfs check: $out"
mkdir -p "$work/disk/backup" "$work/disk/www"
mount --bind "$work/disk/backup" /www/backup
run_block www-backup-check
expect_status 1 "/www/backup on disk but not in /etc/fstab"
has "is not in /etc/fstab" || fail "fstab check: $out"
printf '/dev/vda /www/backup ext4 defaults 0 2\n' >"$work/fstab"
mount --bind "$work/fstab" /etc/fstab
run_block www-backup-check
expect_status 0 "/www/backup on disk and in /etc/fstab"
has "ok: /www/backup is persistent and writable" || fail "persistent check: $out"
run_block www-backup-create
expect_status 1 "creating /www/backup where it exists"
umount /www/backup
mount --bind "$work/disk/www" /www
run_block www-backup-create
expect_status 0 "creating /www/backup on a persistent /www"
[ "$(stat -c '%a %U' /www/backup)" = "700 root" ] && pass "/www/backup created with mode 700 for root" ||
  fail "created: $(stat -c '%a %U' /www/backup)"
umount /www
umount /etc/fstab

# --- the hand procedures against the sandbox's MariaDB --------------------------
root_sql() { mariadb --no-defaults -S "$SANDBOX_DB_SOCKET" -uroot "$@"; }
LOG="$work/log"
B=/www/backup/sorane-cos-avatars-runbook-hand
mkdir -m 0700 "$B"

# A text as a MariaDB string literal.
sql_text() {
  local v=${1//\\/\\\\}
  v=${v//\'/\'\'}
  printf "'%s'" "$v"
}
# The fixture users as the product defines them, in public-id order: their
# public ids, their batch and their legacy links, and the base of those
# links, so that nothing here spells them.
fixture="$("$build/fixture-rows")"
legacy_base="$("$build/fixture-rows" --legacy-base)"
public_ids=()
legacy_urls=()
batch=""
while IFS=$'\t' read -r public_id row_batch url; do
  public_ids+=("$public_id")
  legacy_urls+=("$url")
  batch=$row_batch
done <<<"$fixture"
[ "${#public_ids[@]}" = 100 ] && [ -n "$batch" ] ||
  { fail "fixture-rows gave ${#public_ids[@]} fixture users of batch '$batch', not 100 of one"; finish; }

# The three application tables and 100 fixture users at their legacy links
# (the n-th at id 1000+3n), plus users the procedures must not count:
# deleted, not a test user, other batch.
root_sql -e "CREATE DATABASE hand CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
root_sql hand <<'SQL'
CREATE TABLE users (id BIGINT PRIMARY KEY, public_id VARCHAR(64), is_test TINYINT NOT NULL DEFAULT 0,
  test_batch VARCHAR(64), deleted_at DATETIME NULL) DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
CREATE TABLE user_profiles (user_id BIGINT PRIMARY KEY, avatar_url VARCHAR(2048))
  DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
SQL
{
  for i in "${!public_ids[@]}"; do
    id=$((1000 + 3 * (i + 1)))
    printf "INSERT INTO users VALUES (%d, %s, 1, %s, NULL);\n" "$id" "$(sql_text "${public_ids[i]}")" "$(sql_text "$batch")"
    printf "INSERT INTO user_profiles VALUES (%d, %s);\n" "$id" "$(sql_text "${legacy_urls[i]}")"
  done
  echo "INSERT INTO users VALUES (5001, $(sql_text "${public_ids[0]}"), 1, $(sql_text "$batch"), NOW());"
  echo "INSERT INTO users VALUES (5002, $(sql_text "${public_ids[1]}"), 0, $(sql_text "$batch"), NULL);"
  echo "INSERT INTO users VALUES (5003, $(sql_text "${public_ids[2]}"), 1, 'another-batch', NULL);"
  echo "INSERT INTO user_profiles VALUES (5001, $(sql_text "${legacy_urls[0]}")), (5002, 'x'), (5003, 'y');"
} | root_sql hand

# A before.json as the command writes it: every planned link at its legacy
# URL, except user 1030, which already showed its new URL. The public base
# holds a quote and an ampersand so that the generated SQL must quote them.
base="https://cdn.sorane.test/o'k&v=1/avatars/test-users/$batch"
root_sql --batch --skip-column-names hand -e \
  "SELECT u.id, u.public_id, p.avatar_url FROM users u JOIN user_profiles p ON p.user_id=u.id
   WHERE u.is_test=1 AND u.test_batch=$(sql_text "$batch") AND u.deleted_at IS NULL ORDER BY u.id" |
  jq -R --arg base "$base" '
    split("\t") | {id: (.[0] | tonumber), publicId: .[1], oldUrl: .[2],
                   newUrl: ($base + "/0123456789abcdef0123-" + (.[2] | split("/") | last))}
    | if .id == 1030 then .oldUrl = .newUrl else . end' |
  jq -s --arg batch "$batch" '{batch: $batch, bucket: "b", objects: [], replacements: .}' >"$B/before.json"
new_of() { jq -r --argjson id "$1" '.replacements[] | select(.id == $id) | .newUrl' "$B/before.json" | sed "s/'/''/g"; }
root_sql hand -e "UPDATE user_profiles SET avatar_url='$(new_of 1030)' WHERE user_id=1030"

# A database account whose password needs every escape of the option file.
password='p"a\ss#w'"'"'rd x;'
sql_password="$(printf '%s' "$password" | sed -e 's/\\/\\\\/g' -e "s/'/''/g")"
root_sql <<SQL
CREATE USER 'operator'@'127.0.0.1' IDENTIFIED BY '$sql_password';
GRANT SELECT ON hand.users TO 'operator'@'127.0.0.1';
GRANT SELECT, UPDATE ON hand.user_profiles TO 'operator'@'127.0.0.1';
GRANT LOCK TABLES ON hand.* TO 'operator'@'127.0.0.1';
SQL

# The login block reads the user and the password from standard input. Its
# option file names the database im; here the fixture tables are in hand.
CNF=""
login="$(need_block login | sed 's/database=im/database=hand/')"
# The answers come once the block runs, as typed: its first line drops what
# was there before.
eval "$login" < <(sleep 0.5; printf 'operator\n%s\n' "$password") >"$work/login.out" 2>&1 || true
if [ -n "$CNF" ] && grep -q '^1$' "$work/login.out" && grep -q '^exit status 0$' "$work/login.out" &&
  [ "$(stat -c %a "$CNF")" = 600 ]; then
  pass "login file: mode 0600, password with \" \\ # ' ; and a space accepted"
else
  fail "login block: $(cat "$work/login.out")"
fi
grep -qF 'ss#w' "$CNF" && ! grep -qF "$password" "$CNF" && pass "login file holds the escaped password" ||
  fail "login file content"
# The same block pasted while a command still runs, the answers typed.
typed='typed-Pass word'
root_sql -e "CREATE USER 'typist'@'127.0.0.1' IDENTIFIED BY '$typed'; GRANT SELECT ON hand.users TO 'typist'@'127.0.0.1'"
prompt_walk busy "$login" "MySQL user: =typist" "MySQL password: =$typed"
wait_since_mark '^exit status [0-9]+$' 100 || true
paste "history >$work/history-login.txt; rm -f \"\$CNF\""
sleep 0.5
shown="$(since_mark)"
grep -qx 'exit status 0' <<<"$shown" && ! grep -q 'typed-' "$work/history-login.txt" &&
  pass "hand login pasted during a command: logged in, the password in no history" ||
  fail "hand login pasted during a command: $shown"$'\n'"history: $(grep 'typed-' "$work/history-login.txt")"
tm kill-server || true

compare_verdict() {
  run_block db-now
  [ "$(status_of "$out")" = 0 ] && [ "$(wc -l <"$LOG.db-now.tsv")" = 100 ] || { fail "listing: $out"; return; }
  run_block compare
  printf '%s\n' "$out" >"$work/compare.out"
  grep '^VERDICT: ' <<<"$out" | tail -n 1
}
expect_verdict() {
  local want=$1 what=$2 got
  got="$(compare_verdict)"
  [ "$got" = "VERDICT: $want" ] && pass "$what: $got" || fail "$what: wanted '$want', got '$got'"
}

expect_verdict "no change is in the database" "before the commit"
grep -q '^to change 99: at newUrl 0, at oldUrl 99 | already new before 1 | other 0' "$work/compare.out" &&
  pass "summary counts before the commit" || fail "summary: $(cat "$work/compare.out")"
[ "$(status_of "$(cat "$work/compare.out")")" = 0 ] || fail "a clean comparison: $(tail -n 2 "$work/compare.out")"

# The command's transaction, done here by hand: every planned link to newUrl.
jq -r '.replacements[] | select(.oldUrl != .newUrl) |
  "UPDATE user_profiles SET avatar_url=\u0027\(.newUrl | gsub("\u0027"; "\u0027\u0027"))\u0027 WHERE user_id=\(.id);"' \
  "$B/before.json" | root_sql hand
expect_verdict "every change is in the database" "after the commit"

root_sql hand -e "UPDATE user_profiles SET avatar_url=$(sql_text "$legacy_base/edited.png") WHERE user_id=1060"
expect_verdict "mixed or foreign state - stop and escalate" "one edited link"
[ "$(status_of "$(cat "$work/compare.out")")" = 1 ] && pass "the comparison ends with exit status 1 unless clean" ||
  fail "comparison of a mixed state: $(tail -n 2 "$work/compare.out")"
grep -q "^neither oldUrl nor newUrl: 1060 ${public_ids[19]}" "$work/compare.out" && pass "the edited user is named" ||
  fail "edited user not named"

# Restore: generate, then run it the way the runbook says, in one session.
run_block restore-sql
[ "$(status_of "$out")" = 0 ] && has "K=99" && pass "expected count K = 99" || fail "restore-sql: $out"
[ "$(grep -c '^UPDATE user_profiles SET avatar_url=' "$LOG.restore.sql")" = 99 ] && ! grep -q COMMIT "$LOG.restore.sql" &&
  pass "restore.sql: 99 guarded updates, no COMMIT" || fail "restore.sql content"
grep -qF "avatar_url='https://cdn.sorane.test/o''k&v=1/" "$LOG.restore.sql" && pass "quote doubled in the literal" ||
  fail "quoting in restore.sql"

session="$(need_block session)"
[ "$session" = 'mysql --defaults-extra-file="$CNF"; echo "exit status $?"' ] ||
  fail "the session block is not the plain client: $session"
run_session() { mysql --defaults-extra-file="$CNF" --batch --skip-column-names; }
# With user 1060 edited, its guarded update changes nothing: failed is 1.
printf 'source %s\nROLLBACK;\n' "$LOG.restore.sql" | run_session >"$work/session1.out" 2>&1 || true
[ "$(tail -n 1 "$work/session1.out")" = "$(printf '99\t1')" ] && pass "edited row: statements 99, failed 1" ||
  fail "session 1: $(cat "$work/session1.out")"
expect_verdict "mixed or foreign state - stop and escalate" "after ROLLBACK nothing changed"
grep -q '^to change 99: at newUrl 98, at oldUrl 0' "$work/compare.out" && pass "rollback kept every link" ||
  fail "rollback: $(cat "$work/compare.out")"

# Put the edited row back to the command's URL; now every guard holds.
root_sql hand -e "UPDATE user_profiles SET avatar_url='$(new_of 1060)' WHERE user_id=1060"
printf 'source %s\nCOMMIT;\n' "$LOG.restore.sql" | run_session >"$work/session2.out" 2>&1 || true
[ "$(tail -n 1 "$work/session2.out")" = "$(printf '99\t0')" ] && pass "clean restore: statements 99, failed 0" ||
  fail "session 2: $(cat "$work/session2.out")"
expect_verdict "no change is in the database" "after the restore"
[ "$(root_sql --batch --skip-column-names hand -e "SELECT avatar_url FROM user_profiles WHERE user_id=1030")" = \
  "$(jq -r '.replacements[] | select(.id == 1030) | .newUrl' "$B/before.json")" ] &&
  pass "a link that was already new before the run is left alone" || fail "user 1030 changed"
[ "$(root_sql --batch --skip-column-names hand -e "SELECT COUNT(*) FROM user_profiles WHERE user_id>5000 AND avatar_url IN ('x','y',$(sql_text "${legacy_urls[0]}"))")" = 3 ] &&
  pass "non-fixture rows untouched" || fail "non-fixture rows changed"

# A value the literal rule refuses: nothing is generated.
jq --arg url "$legacy_base/a\\b.png" '.replacements[0].oldUrl = $url' "$B/before.json" >"$work/bad.json"
if jq -r -f "$LOG.restore.jq" "$work/bad.json" >"$work/bad.sql" 2>"$work/bad.err"; then
  fail "a backslash in a URL was not refused"
else
  pass "a backslash in a URL is refused: $(head -c 80 "$work/bad.err")"
fi
# A later run's record plans no change: step H3 refuses it.
jq '.replacements[].oldUrl |= "x" | .replacements[] |= (.oldUrl = .newUrl)' "$B/before.json" >"$work/later.json"
cp "$work/later.json" "$B/before.json"
run_block restore-sql
[ "$(status_of "$out")" = 1 ] && has "plans no change (K=0)" && pass "a later run's record is refused (K=0)" ||
  fail "restore-sql with K=0: $out"
run_block compare
[ "$(status_of "$out")" = 1 ] && has "plans no change (K=0)" && ! has VERDICT &&
  pass "the comparison refuses a later run's record (K=0)" || fail "compare with K=0: $out"
rm -f "$CNF"
CNF=""
rm -rf "$B" /www/backup/sorane-cos-avatars-runbook-*

# --- the procedure with the real binaries -------------------------------------
if [ -x "$build/rehearse-shell" ]; then
  # The log files' home, /root, as the production host has it, inside the
  # sandbox only.
  mount -t tmpfs -o mode=0700 check-runbook-root /root
  for scenario in cycle interrupt acl; do
    case $scenario in
      interrupt) opts=(--slow-put=3000 --slow-puts=3) ;;
      acl) opts=(--acl-refused) ;;
      *) opts=() ;;
    esac
    mkdir -p "$work/$scenario"
    "$build/rehearse-shell" "${opts[@]}" -- bash "$self" --scenario "$scenario" "$work/$scenario" ||
      fails=$((fails + 1))
  done
  command -v "$build/check-test-avatars-cos" >/dev/null ||
    echo "note: $build has no check-test-avatars-cos; the check blocks were only checked with bash -n"
elif [ "${CI:-}" = true ]; then
  fail "no $build/rehearse-shell: build first (make build)"
else
  echo "skipped: the procedure with the real binaries (no $build/rehearse-shell; make build first)"
fi

finish
echo "check-runbook: all checks passed"
