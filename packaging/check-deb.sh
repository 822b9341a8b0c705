#!/usr/bin/env bash
# Builds the Debian package from a fresh build directory, runs the package
# checks of packaging/lint-deb.sh on it, and proves on a clean Debian system
# (a minbase debootstrap of this host's release from this host's own Debian
# mirror) that installing and removing it leaves the host's MySQL as it was:
#
#   - first the system gets a my.cnf alternative the way MySQL's own
#     packages register it (mysql-common of the MySQL APT repository:
#     /etc/mysql/mysql.cnf at priority 200, reading conf.d/ and
#     mysql.conf.d/, with a server configuration there), once in automatic
#     and once in manual mode;
#   - in each mode the package is installed with apt, its dependencies
#     resolved from the mirror without recommended packages, and the
#     alternative (update-alternatives --query my.cnf), /etc/mysql (the tree
#     with modes, owners, link targets and checksums) and the installed
#     package list are recorded before and after: the alternative and
#     /etc/mysql must be unchanged, no installed package removed or changed,
#     and no MariaDB or MySQL package (mariadb-*, mysql-*, libmariadb*,
#     libmysql*) added;
#   - then every command the package ships (its /usr/bin, so a new command
#     is checked without a change here) prints its usage for --help with
#     status 0 and its manual page formats with man there; the migration
#     refuses to run outside production and, with its guards satisfied and
#     no database, fails at the configuration read; every program finds
#     every library; the CA bundle is there;
#   - in the first pass, inside the test sandbox (tools/sandbox/run.sh), the
#     installed migration logs in through the MySQL 8 front
#     (tools/mysql8-front) in front of the sandbox's MariaDB, on
#     127.0.0.1:3307 of a network of its own: the first login takes
#     caching_sha2_password's full path under the front's RSA key, pinned
#     in the DSN, the
#     second its fast path, as the front's login log shows (the test
#     PackageLogin of tools/rehearse/rehearse_package.cpp);
#   - apt remove --autoremove then leaves the alternative, /etc/mysql and the
#     package list exactly as they were before the install.
#
#   sudo packaging/check-deb.sh [--keep] [WORKDIR]      (or: make deb-install-check)
#
# Needs root (debootstrap, chroot, the sandbox) and the network path to the
# Debian mirror; takes a few minutes, so it is run by hand and not by CI,
# which runs lint-deb.sh alone (make deb-check). WORKDIR (default: a new
# directory under /var/tmp) must be new or empty; it is removed at the end
# unless --keep is given. Every mount it makes lives in a private mount
# namespace and ends with it, so nothing stays mounted on the host, even
# after a failure.
set -euo pipefail

keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
package=migrate-test-avatars-cos

step() { printf '\n== %s\n' "$*"; }
fail() {
  echo "check-deb: FAILED: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap and chroot need it)"
# shellcheck source=debian-root.sh
. "$repo/packaging/debian-root.sh"

# The tools this check and lint-deb.sh need (debootstrap, lintian, dpkg-dev,
# hardening-check).
bash "$repo/scripts/install-deps.sh" --packaging

if [ $# -ge 1 ]; then
  work="$1"
  mkdir -p "$work"
  [ -z "$(ls -A "$work")" ] || fail "$work is not empty"
  work="$(cd "$work" && pwd)"
else
  work="$(mktemp -d /var/tmp/check-deb.XXXXXX)"
fi
cleanup() {
  if [ "$keep" = 1 ]; then
    echo "check-deb: kept $work" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

step "configure and build in the fresh build directory $work/build"
cmake -S "$repo" -B "$work/build" -G Ninja >"$work/configure.log" ||
  { cat "$work/configure.log" >&2; fail "cmake configure"; }
jobs="$(nproc)"
[ "$jobs" -le 8 ] || jobs=8
# The package's programs, and the driver of the login check with the MySQL 8
# front it starts (tools/rehearse/rehearse_package.cpp).
cmake --build "$work/build" -j "$jobs" --target shipped rehearse-package >"$work/build.log" ||
  { tail -n 50 "$work/build.log" >&2; fail "build"; }

step "cpack"
epoch="${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct)}"
(cd "$work/build" && SOURCE_DATE_EPOCH="$epoch" cpack --config CPackConfig.cmake) >"$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
shopt -s nullglob
debs=("$work/build/"*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb in $work/build, found ${#debs[@]}"
deb="${debs[0]}"
echo "built $(basename "$deb")"
sha256sum "$deb"
# The second build of lint-deb is the identity check of make deb-check;
# this fresh build is not compared again.
REPRODUCIBILITY=skip SOURCE_DATE_EPOCH="$epoch" bash "$repo/packaging/lint-deb.sh" "$work/build" || fail "package checks"

step "a clean system"
root="$work/root"
make_debian_root "$root" "$work/debootstrap.log"
cp "$deb" "$root/tmp/$package.deb"
# man-db to read the manual pages with, and ca-certificates, which every
# Debian host has (apt recommends it, so apt's autoremove would keep it
# anyway): part of the system before the package, like the host's own.
apt_in_root "$root" install man-db ca-certificates >"$work/man-db.log" 2>&1 ||
  { tail -n 20 "$work/man-db.log" >&2; fail "installing man-db in the clean system"; }

export work root package repo
unshare --mount --propagation private bash -euo pipefail <<'INNER'
. "$repo/packaging/debian-root.sh"
fail() { echo "check-deb: FAILED: $*" >&2; exit 1; }
mount -t proc proc "$root/proc"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" 2>/dev/null || true

# What MySQL's own mysql-common leaves: its configuration, which reads the
# server's directory, and the alternative pointing my.cnf at it.
register_mysql_cnf() {
  mkdir -p "$root/etc/mysql/conf.d" "$root/etc/mysql/mysql.conf.d"
  printf '%s\n' '!includedir /etc/mysql/conf.d/' '!includedir /etc/mysql/mysql.conf.d/' >"$root/etc/mysql/mysql.cnf"
  printf '%s\n' '[mysqld]' 'port = 3307' 'bind-address = 127.0.0.1' \
    'datadir = /var/lib/mysql' >"$root/etc/mysql/mysql.conf.d/mysqld.cnf"
  in_root "$root" update-alternatives --install /etc/mysql/my.cnf my.cnf /etc/mysql/mysql.cnf 200 >/dev/null
}

# The state that must not change: the alternative, /etc/mysql, the packages.
snapshot() {
  local to=$1
  mkdir -p "$to"
  in_root "$root" update-alternatives --query my.cnf >"$to/alternative.txt" 2>&1 || true
  (cd "$root" && find etc/mysql -printf '%y %m %u:%g %p -> %l\n' | sort) >"$to/etc-mysql.txt"
  (cd "$root" && find etc/mysql -type f -print0 | sort -z | xargs -0 -r sha256sum) >"$to/etc-mysql.sha256"
  # Installed packages; those removed with their configuration files left
  # (dpkg's "rc") apart.
  in_root "$root" dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture} ${Version}\n' |
    sort >"$to/dpkg.txt"
  awk '$1 == "ii" { print $2, $3 }' "$to/dpkg.txt" >"$to/packages.txt"
  awk '$1 != "ii" { print $2, $1 }' "$to/dpkg.txt" >"$to/not-installed.txt"
}

# same WHAT FROM TO: fails with the difference unless FROM/WHAT = TO/WHAT.
same() {
  diff -u "$2/$1" "$3/$1" >"$work/diff.txt" ||
    { cat "$work/diff.txt" >&2; fail "$1 changed ($2 -> $3)"; }
}

show_state() {
  echo "-- update-alternatives --query my.cnf"
  sed 's/^/   /' "$1/alternative.txt"
  echo "-- /etc/mysql"
  sed 's/^/   /' "$1/etc-mysql.txt"
  sed 's/^/   /' "$1/etc-mysql.sha256"
  echo "-- $(wc -l <"$1/packages.txt") packages installed"
}

check_commands() {
  local cmds
  cmds="$(in_root "$root" dpkg -L "$package" | sed -n 's|^/usr/bin/\([^/]*\)$|\1|p' | sort)"
  [ -n "$cmds" ] || fail "the package installs no command"
  for cmd in $cmds; do
    echo "-- $cmd --help"
    set +e
    in_root "$root" "$cmd" --help >"$work/help.out" 2>"$work/help.txt"
    rc=$?
    set -e
    sed 's/^/   /' "$work/help.txt"
    [ "$rc" -eq 0 ] || fail "$cmd --help exited with $rc"
    [ "$(head -n 1 "$work/help.txt")" = "Usage of $cmd:" ] || fail "$cmd --help did not print the usage text"
    echo "-- man $cmd"
    in_root "$root" env MANWIDTH=80 man --warnings -P cat "$cmd" >"$work/man.txt" 2>"$work/man.err" ||
      { cat "$work/man.err" >&2; fail "man $cmd failed"; }
    [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man $cmd warns"; }
    grep -q "^NAME" "$work/man.txt" || fail "man $cmd shows no NAME section"
    awk '/^SYNOPSIS/ { f = 1 } f && /^[A-Z]/ && !/^SYNOPSIS/ { exit } f' "$work/man.txt" | sed 's/^/   /'
    echo "-- ldd /usr/bin/$cmd"
    in_root "$root" ldd "/usr/bin/$cmd" >"$work/ldd.txt"
    ! grep -q 'not found' "$work/ldd.txt" || { cat "$work/ldd.txt" >&2; fail "$cmd misses a library"; }
    ! grep -q 'libmariadb\|libmysql' "$work/ldd.txt" || fail "$cmd loads a MariaDB or MySQL library"
    echo "   every library found: $(awk '{ printf "%s ", $1 }' "$work/ldd.txt")"
  done

  echo "-- $package without IM_ENV"
  set +e
  in_root "$root" "$package" --confirm-database=im 2>"$work/refuse.txt"
  rc=$?
  set -e
  sed 's/^/   /' "$work/refuse.txt"
  [ "$rc" -eq 1 ] && [ "$(cat "$work/refuse.txt")" = "this scoped tool requires IM_ENV=production" ] ||
    fail "expected the production refusal with status 1, got $rc"

  # In a network namespace of its own nothing listens on 127.0.0.1:3307, so
  # the guards pass and the first database read fails: the connector is set
  # up and reports without any secret.
  echo "-- $package with the guards satisfied and no database"
  set +e
  unshare --net chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin IM_ENV=production \
    'IM_DB_DSN=check:not-a-secret@tcp(127.0.0.1:3307)/im' \
    "$package" --confirm-database=im --confirm-bucket=b --media-dir=/nonexistent 2>"$work/nodb.txt"
  rc=$?
  set -e
  sed 's/^/   /' "$work/nodb.txt"
  [ "$rc" -eq 1 ] && [ "$(cat "$work/nodb.txt")" = "cannot read COS configuration" ] ||
    fail "expected the configuration read to fail with status 1, got $rc"

  in_root "$root" test -s /etc/ssl/certs/ca-certificates.crt || fail "no CA bundle"
  echo "-- /etc/ssl/certs/ca-certificates.crt present"
}

for mode in auto manual; do
  echo
  echo "== pass: the my.cnf alternative in $mode mode"
  register_mysql_cnf
  if [ "$mode" = manual ]; then
    in_root "$root" update-alternatives --set my.cnf /etc/mysql/mysql.cnf >/dev/null
  fi
  snapshot "$work/$mode.before"
  grep -q "^Status: $mode\$" "$work/$mode.before/alternative.txt" ||
    fail "the alternative is not in $mode mode: $(cat "$work/$mode.before/alternative.txt")"
  grep -q '^Value: /etc/mysql/mysql.cnf$' "$work/$mode.before/alternative.txt" ||
    fail "the alternative does not point at mysql.cnf"
  ! grep -Eq '^(mariadb|mysql|libmariadb|libmysql)' "$work/$mode.before/packages.txt" ||
    fail "the clean system already has a MariaDB or MySQL package"
  echo "-- before the install"
  show_state "$work/$mode.before"

  echo "-- apt-get install --no-install-recommends ./$package.deb"
  apt_in_root "$root" install "/tmp/$package.deb" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "apt-get install"; }
  # What apt said it installs (and what it only suggests or recommends).
  awk '/^[A-Z]/ { f = /^(The following|Suggested packages|Recommended packages)/ } f' "$work/install.log" |
    sed 's/^/   /'
  snapshot "$work/$mode.after"
  same alternative.txt "$work/$mode.before" "$work/$mode.after"
  same etc-mysql.txt "$work/$mode.before" "$work/$mode.after"
  same etc-mysql.sha256 "$work/$mode.before" "$work/$mode.after"
  gone="$(comm -23 "$work/$mode.before/packages.txt" "$work/$mode.after/packages.txt")"
  [ -z "$gone" ] || fail "the install removed or changed installed packages: $gone"
  added="$(comm -13 "$work/$mode.before/packages.txt" "$work/$mode.after/packages.txt" | cut -d' ' -f1)"
  echo "-- packages added: $(tr '\n' ' ' <<<"$added")"
  ! grep -Eq '^(mariadb|mysql|libmariadb|libmysql)' <<<"$added" ||
    fail "a MariaDB or MySQL package was pulled in: $(grep -E '^(mariadb|mysql|libmariadb|libmysql)' <<<"$added" | tr '\n' ' ')"
  grep -q "^$package:" <<<"$added" || fail "$package is not among the installed packages"
  echo "ok: the alternative and /etc/mysql are unchanged, no installed package changed, no MariaDB or MySQL package added"

  if [ "$mode" = auto ]; then
    check_commands
    echo "-- the login through the MySQL 8 front, in the sandbox"
    REHEARSE_PACKAGE_ROOT="$root" bash "$repo/tools/sandbox/run.sh" \
      "$work/build/rehearse-package" --gtest_filter=PackageLogin.FullThenFastPath </dev/null ||
      fail "the installed migration's login through the MySQL 8 front"
  fi

  echo "-- apt-get remove --autoremove $package"
  apt_in_root "$root" remove --autoremove "$package" >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log" >&2; fail "apt-get remove"; }
  snapshot "$work/$mode.removed"
  for what in alternative.txt etc-mysql.txt etc-mysql.sha256 packages.txt; do
    same "$what" "$work/$mode.before" "$work/$mode.removed"
  done
  ! in_root "$root" test -e "/usr/bin/$package" || fail "$package left after removal"
  left="$(comm -13 "$work/$mode.before/not-installed.txt" "$work/$mode.removed/not-installed.txt")"
  if [ -n "$left" ]; then
    echo "-- removed dependencies whose configuration files dpkg keeps until a purge (state rc):"
    while read -r name _; do
      echo "   $name: $(in_root "$root" dpkg-query -L "$name" 2>/dev/null |
        while read -r f; do [ ! -e "$root$f" ] || printf '%s ' "$f"; done)"
    done <<<"$left"
  fi
  echo "ok: after the removal the alternative, /etc/mysql and the package list are as before the install"
  show_state "$work/$mode.removed"
done
INNER

step "check-deb: all checks passed for $(basename "$deb")"
