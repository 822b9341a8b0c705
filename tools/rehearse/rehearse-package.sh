#!/usr/bin/env bash
# make rehearse-package: the runbook's procedure on the package itself. The
# .deb that `make deb` left in BUILD_DIR (its SHA-256 printed) is installed
# with apt in a clean minbase root of this host's Debian release, beside the
# jq and curl the runbook has the operator install; then, inside the test
# sandbox, BUILD_DIR/rehearse-package (tools/rehearse/rehearse_package.cpp)
# runs the installed programs in that root through the whole cycle.
#
#   sudo tools/rehearse/rehearse-package.sh [BUILD_DIR]
#
# Needs root (debootstrap, chroot, the sandbox) and the Debian mirror; a few
# minutes, most of them the debootstrap. Not part of `make rehearse` or CI.
# The root is removed at the end, and every mount lives in a private mount
# namespace.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
package=migrate-test-avatars-cos

fail() {
  echo "rehearse-package: FAILED: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap, chroot and the sandbox need it)"
# shellcheck source=../../packaging/debian-root.sh
. "$repo/packaging/debian-root.sh"
# shellcheck source=../../packaging/built-deb.sh
. "$repo/packaging/built-deb.sh"
bash "$repo/scripts/install-deps.sh" --packaging
built_deb "$build" "$package"
[ -x "$build/rehearse-package" ] || fail "$build/rehearse-package is missing (make build)"
echo "== the package"
sha256sum "$deb"

work="$(mktemp -d /var/tmp/rehearse-package.XXXXXX)"
trap 'rm -rf --one-file-system "$work"' EXIT
echo "== a clean system"
make_debian_root "$work/root" "$work/debootstrap.log"
cp "$deb" "$work/root/tmp/$package.deb"
echo "apt-get install --no-install-recommends ./$(basename "$deb") jq curl"
apt_in_root "$work/root" install "/tmp/$package.deb" jq curl >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get install in the clean system"; }
in_root "$work/root" dpkg-query -W "$package"
(cd "$work/root" && sha256sum usr/bin/migrate-test-avatars-cos usr/bin/restore-test-avatars-links usr/bin/check-test-avatars-cos \
  usr/bin/publish-test-avatars-objects 2>/dev/null) |
  sed 's|  usr/bin/|  /usr/bin/|' || true

echo "== the rehearsal"
export work build repo
unshare --mount --propagation private bash -euo pipefail <<'INNER'
mount -t proc proc "$work/root/proc"
REHEARSE_PACKAGE_ROOT="$work/root" bash "$repo/tools/sandbox/run.sh" \
  "$build/rehearse-package" --gtest_filter=PackageRehearsal.RealProcedure </dev/null
INNER
