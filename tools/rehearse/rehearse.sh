#!/usr/bin/env bash
# make rehearse: the whole migration inside the sandbox, as an operator runs
# it. REHEARSE_MEDIA=/path uses the operator's own ten PNGs. The database is
# reached through the MySQL 8 front unless REHEARSE_DB=mariadb.
#
#   tools/rehearse/rehearse.sh [BUILD_DIR]
#
# Builds first, quietly: the build's output goes to BUILD_DIR/rehearse-build.log
# and is shown only when the build fails. Then one line per step; each
# command's whole output is kept in BUILD_DIR/rehearse-out/. JOBS and
# CMAKE_FLAGS (words) pass through to the build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
media="${REHEARSE_MEDIA:-}"
if [ -n "$media" ]; then
  media="$(cd "$media" 2>/dev/null && pwd)" || {
    echo "FAILED  media: REHEARSE_MEDIA=$REHEARSE_MEDIA is not a directory"
    echo "FAILED: media"
    exit 1
  }
fi

mkdir -p "$build"
build="$(cd "$build" && pwd)"
log="$build/rehearse-build.log"
# shellcheck disable=SC2086 # CMAKE_FLAGS is a list of words, as in the Makefile
if {
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja ${CMAKE_FLAGS:-}
  cmake --build "$build" -j "${JOBS:-$(nproc)}"
} >"$log" 2>&1; then
  echo "ok      build: $build (its output: $log)"
else
  # The compiler's first complaint is usually the one to read: the whole log.
  cat "$log"
  echo "FAILED  build: see above or $log"
  echo "FAILED: build"
  exit 1
fi

out="$build/rehearse-out"
rm -rf "$out"
mkdir -p "$out"
exec env REHEARSE_MEDIA="$media" REHEARSE_DB="${REHEARSE_DB:-mysql8}" REHEARSE_OUT="$out" \
  bash "$root/tools/sandbox/run.sh" "$build/rehearse"
