#!/usr/bin/env bash
# Checks `make install` against the finished build in BUILD_DIR (default:
# build/), in seconds:
#
#   - with every package manager on PATH replaced by a stub that records
#     its call and fails, `make install PREFIX=<new directory>` calls none of
#     them and installs exactly the shipped files: the commands of
#     BUILD_DIR/shipped-commands.txt, byte for byte as built, their manual
#     pages, the runbook and the DSN notes;
#   - in a directory that holds no build, and with a build that is out of
#     date, it says to build first, exits non-zero and installs nothing.
#
#   bash packaging/check-install.sh [BUILD_DIR]
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
doc=share/doc/migrate-test-avatars-cos

fails=0
pass() { echo "ok: $*"; }
fail() {
  echo "FAILED: $*" >&2
  fails=$((fails + 1))
}

[ -s "$build/shipped-commands.txt" ] || { echo "check-install: run 'make build' first" >&2; exit 1; }
mapfile -t commands <"$build/shipped-commands.txt"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/stubs"
for tool in apt apt-get apt-cache aptitude dpkg dpkg-query sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$work" >"$work/stubs/$tool"
  chmod +x "$work/stubs/$tool"
done
# make install as an operator would start it, with the stubs first on PATH.
install_into() {
  env PATH="$work/stubs:$PATH" make --no-print-directory -C "$repo" install "$@"
}
no_calls() {
  [ ! -e "$work/calls" ] && pass "$1: no package manager ran" ||
    fail "$1 ran: $(tr '\n' ';' <"$work/calls")"
  rm -f "$work/calls"
}

prefix="$work/prefix"
if install_into BUILD_DIR="$build" PREFIX="$prefix" >"$work/out" 2>&1; then
  pass "make install PREFIX=... after the build"
else
  fail "make install: $(cat "$work/out")"
fi
no_calls "make install"
expected=("$doc/RUNBOOK.md" "$doc/DSN.md")
for cmd in "${commands[@]}"; do
  expected+=("bin/$cmd" "share/man/man1/$cmd.1.gz")
done
got="$(cd "$prefix" 2>/dev/null && find . -type f -o -type l | sed 's|^\./||' | sort)"
[ "$got" = "$(printf '%s\n' "${expected[@]}" | sort)" ] && pass "installed only: ${expected[*]}" ||
  fail "installed files: $(tr '\n' ' ' <<<"$got")"
for cmd in "${commands[@]}"; do
  cmp -s "$build/$cmd" "$prefix/bin/$cmd" && [ -x "$prefix/bin/$cmd" ] &&
    pass "bin/$cmd is the built program" || fail "bin/$cmd differs from $build/$cmd"
done
cmp -s "$repo/docs/RUNBOOK.md" "$prefix/$doc/RUNBOOK.md" && pass "the runbook as in docs/" || fail "RUNBOOK.md differs"

# make install from the build directory $3 into $4 must fail, say $5 and
# leave $4 uncreated. $1 is the case as "make install $1" names it, $2 the
# short name of its outcome's line.
install_refused() {
  local case=$1 label=$2 dir=$3 into=$4 says=$5
  if install_into BUILD_DIR="$dir" PREFIX="$into" >"$work/out" 2>&1; then
    fail "make install $case succeeded"
  elif grep -q "$says" "$work/out" && [ ! -e "$into" ]; then
    pass "$label: $(grep "make build" "$work/out")"
  else
    fail "$label: $(cat "$work/out")"
  fi
  no_calls "make install $case"
}

# No build at all.
mkdir "$work/empty"
install_refused "without a build" "without a build" "$work/empty" "$work/prefix2" "run 'make build' first"

# An out-of-date build: a shipped input newer than what was built from it.
# Its time is put back afterwards, so that the build is current again.
page="$repo/packaging/man/${commands[0]}.1"
old="$(stat -c %Y "$page")"
touch "$page"
install_refused "with an out-of-date build" "out of date" "$build" "$work/prefix3" \
  "not up to date; run 'make build' first"
touch -d "@$old" "$page"

if [ "$fails" -gt 0 ]; then
  echo "check-install: $fails check(s) failed" >&2
  exit 1
fi
echo "check-install: all checks passed"
