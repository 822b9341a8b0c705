#!/usr/bin/env bash
# `make install`: installs the component `command` of the finished build in
# BUILD_DIR under PREFIX (DESTDIR is honoured). It builds nothing and runs no
# package manager, so `sudo make install` neither writes root-owned files
# into the build tree nor puts the build and test toolchain on the host; it
# refuses, and says to build first, when BUILD_DIR holds no build or a build
# that is out of date.
#
#   bash packaging/install.sh BUILD_DIR PREFIX
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
prefix="$2"
first="run 'make build' first, then 'make install'"

if [ ! -f "$build/cmake_install.cmake" ] || [ ! -s "$build/shipped-commands.txt" ]; then
  echo "install: $build holds no build; $first" >&2
  exit 1
fi
# Freshness, without writing into the build tree: a dry run of ninja, on the
# build's own manifest less the edge that regenerates the manifest. With the
# source globs that CMake checks on every build, that edge would otherwise
# stop every dry run at the configure step. That edge's other inputs (the
# CMakeLists files, CMake's modules, the cache) are compared by hand.
configure_inputs="$(sed -n 's/^build build\.ninja: RERUN_CMAKE //p' "$build/build.ninja")"
newer=""
for f in $configure_inputs; do
  case "$f" in
  "|" | */cmake.verify_globs) continue ;;
  esac
  if (cd "$build" && [ -e "$f" ] && [ "$f" -nt build.ninja ]); then
    newer="$f"
    break
  fi
done
manifest="$(mktemp)"
trap 'rm -f "$manifest"' EXIT
awk '/^build build\.ninja: RERUN_CMAKE/ { skip = 1; next } skip && /^  / { next } { skip = 0; print }' \
  "$build/build.ninja" >"$manifest"
if [ -n "$newer" ] || ! plan="$(ninja -C "$build" -f "$manifest" -n shipped 2>&1)" ||
  [ "$(printf '%s\n' "$plan" | grep -v '^ninja: Entering directory')" != "ninja: no work to do." ]; then
  echo "install: the build in $build is not up to date; $first" >&2
  exit 1
fi
rm -f "$manifest"
trap - EXIT
cmake --install "$build" --prefix "$prefix" --component command
