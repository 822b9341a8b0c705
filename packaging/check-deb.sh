#!/usr/bin/env bash
# Builds the Debian package from a fresh build directory, runs the package
# checks of packaging/lint-deb.sh on it (lintian, control data, contents,
# hardening, manual pages, file times), and installs it on a clean Debian
# system: a minbase debootstrap of this host's release from this host's own
# Debian mirror, with the package's dependencies resolved by apt from the
# same mirror and no recommended packages. There every installed command must
# print its usage for -help with status 0, the migration must refuse to run
# outside production with status 1, every shipped program must find every
# shared library it links, and the caching_sha2_password client plugin and
# the CA bundle it needs at run time must be present.
#
#   sudo packaging/check-deb.sh [--keep] [WORKDIR]      (or: make deb-install-check)
#
# Needs root (debootstrap, chroot) and the network path to the Debian mirror;
# takes a few minutes, so it is run by hand and not by CI, which runs
# lint-deb.sh alone (make deb-check). WORKDIR (default: a new directory under
# /var/tmp) must be new or empty; it is removed at the end unless --keep is
# given. Every mount it makes lives in a private mount namespace and ends
# with it, so nothing stays mounted on the host, even after a failure.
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

# Prints the URI of the first enabled apt source of type deb that serves the
# suite $1, from the one-line and the deb822 source files, in apt's order.
apt_source_for() {
  local suite=$1 f
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      awk -v s="$suite" '
        $1 == "deb" {
          i = 2
          if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
          if ($(i + 1) == s) { print $i; exit }
        }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v s="$suite" '
        function flush(   n, j, S, U) {
          if (!found && types ~ /(^| )deb( |$)/ && tolower(enabled) != "no") {
            n = split(suites, S, /[ \t]+/)
            for (j = 1; j <= n; j++) if (S[j] == s) { split(uris, U, /[ \t]+/); print U[1]; found = 1 }
          }
          types = uris = suites = enabled = ""
        }
        /^#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0; next }
        /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0; next }
        /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0; next }
        /^Enabled:/ { sub(/^Enabled:[ \t]*/, ""); enabled = $0; next }
        END { flush() }' "$f"
    done
  } | head -n 1
}

# The tools this check and lint-deb.sh need (debootstrap, lintian, dpkg-dev).
bash "$repo/scripts/install-deps.sh" --packaging

. /etc/os-release
suite="${VERSION_CODENAME:?/etc/os-release names no release codename}"
mirror="$(apt_source_for "$suite")"
[ -n "$mirror" ] || fail "no apt source for $suite in /etc/apt/sources.list or /etc/apt/sources.list.d"
security="$(apt_source_for "$suite-security")"
updates="$(apt_source_for "$suite-updates")"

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
cmake --build "$work/build" --target shipped >"$work/build.log" ||
  { tail -n 50 "$work/build.log" >&2; fail "build"; }

step "cpack"
epoch="${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct)}"
(cd "$work/build" && SOURCE_DATE_EPOCH="$epoch" cpack --config CPackConfig.cmake) || fail "cpack"
shopt -s nullglob
debs=("$work/build/"*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb in $work/build, found ${#debs[@]}"
deb="${debs[0]}"
echo "built $(basename "$deb")"
SOURCE_DATE_EPOCH="$epoch" bash "$repo/packaging/lint-deb.sh" "$work/build" || fail "package checks"
commands="$(tr '\n' ' ' <"$work/build/shipped-commands.txt")"

step "debootstrap --variant=minbase $suite from $mirror"
unshare --mount --propagation private \
  debootstrap --variant=minbase "$suite" "$work/root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log" >&2; fail "debootstrap could not make a $suite system from $mirror"; }
{
  echo "deb $mirror $suite main"
  [ -z "$updates" ] || echo "deb $updates $suite-updates main"
  [ -z "$security" ] || echo "deb $security $suite-security main"
} >"$work/root/etc/apt/sources.list"
cat "$work/root/etc/apt/sources.list"
cp /etc/resolv.conf "$work/root/etc/resolv.conf"
cp "$deb" "$work/root/tmp/$package.deb"

step "install the package in the clean system and run the binary there"
export work package commands
unshare --mount --propagation private bash -euo pipefail <<'INNER'
root="$work/root"
mount -t proc proc "$root/proc"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" 2>/dev/null || true
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C "$@"; }

in_root dpkg-query -W -f='${Package}\n' | sort >"$work/before.txt"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "/tmp/$package.deb"
in_root dpkg-query -W -f='${Package}\n' | sort >"$work/after.txt"
echo "-- packages apt added for it:"
comm -13 "$work/before.txt" "$work/after.txt" | tr '\n' ' '
echo

for cmd in $commands; do
  echo "-- $cmd -help"
  set +e
  in_root "$cmd" -help 2>"$work/help.txt"
  rc=$?
  set -e
  cat "$work/help.txt"
  [ "$rc" -eq 0 ] || { echo "check-deb: FAILED: $cmd -help exited with $rc" >&2; exit 1; }
  [ "$(head -n 1 "$work/help.txt")" = "Usage of $cmd:" ] ||
    { echo "check-deb: FAILED: $cmd -help did not print the usage text" >&2; exit 1; }
done
for opt in apply backup-dir confirm-bucket confirm-database media-dir; do
  in_root "$package" -help 2>&1 | grep -q "^  -$opt" ||
    { echo "check-deb: FAILED: usage lacks -$opt" >&2; exit 1; }
done

echo "-- $package without IM_ENV"
set +e
in_root "$package" --confirm-database=im 2>"$work/refuse.txt"
rc=$?
set -e
cat "$work/refuse.txt"
[ "$rc" -eq 1 ] && [ "$(cat "$work/refuse.txt")" = "this scoped tool requires IM_ENV=production" ] ||
  { echo "check-deb: FAILED: expected the production refusal with status 1, got $rc" >&2; exit 1; }

# In a network namespace of its own nothing listens on 127.0.0.1:3307, so
# the guards pass and the first database read fails: the connector is set up
# and reports without any secret.
echo "-- $package with the guards satisfied and no database"
set +e
unshare --net chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin IM_ENV=production \
  'IM_DB_DSN=check:not-a-secret@tcp(127.0.0.1:3307)/im' \
  "$package" --confirm-database=im --confirm-bucket=b --media-dir=/nonexistent 2>"$work/nodb.txt"
rc=$?
set -e
cat "$work/nodb.txt"
[ "$rc" -eq 1 ] && [ "$(cat "$work/nodb.txt")" = "cannot read COS configuration" ] ||
  { echo "check-deb: FAILED: expected the configuration read to fail with status 1, got $rc" >&2; exit 1; }

echo "-- shared libraries"
for cmd in $commands; do
  in_root ldd "/usr/bin/$cmd" | tee "$work/ldd.txt"
  ! grep -q 'not found' "$work/ldd.txt" || { echo "check-deb: FAILED: $cmd misses a library" >&2; exit 1; }
done

echo "-- run-time files outside the linker's view"
plugin="$(in_root dpkg -L libmariadb3 | grep '/plugin/caching_sha2_password\.so$')" ||
  { echo "check-deb: FAILED: libmariadb3 has no caching_sha2_password plugin" >&2; exit 1; }
echo "$plugin"
in_root ldd "$plugin" | tee "$work/ldd-plugin.txt"
! grep -q 'not found' "$work/ldd-plugin.txt" ||
  { echo "check-deb: FAILED: the plugin's libraries are missing" >&2; exit 1; }
in_root test -s /etc/ssl/certs/ca-certificates.crt ||
  { echo "check-deb: FAILED: no CA bundle" >&2; exit 1; }
echo "/etc/ssl/certs/ca-certificates.crt present"

echo "-- removal"
in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "$package" >/dev/null
for cmd in $commands; do
  ! in_root test -e "/usr/bin/$cmd" || { echo "check-deb: FAILED: $cmd left after removal" >&2; exit 1; }
done
echo "removed cleanly"
INNER

step "check-deb: all checks passed for $(basename "$deb")"
