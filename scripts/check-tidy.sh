#!/usr/bin/env bash
# clang-tidy over the shipped code (cmd/ and internal/ without the tests and
# the test-only reference image path) with the checks of .clang-tidy, from
# the compile commands of a configured build: BUILD_DIR, default build. One
# clang-tidy per core, a few files each.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-tidy: $build/compile_commands.json is missing: configure the build first (make build)" >&2
  exit 1
fi
# clang-tidy counts on standard error the warnings it has left out (those of
# other headers and of the checks not enabled); only its findings are shown.
git ls-files -z 'cmd/*.cpp' 'internal/*.cpp' ':!:*_test.cpp' ':!:internal/platform/image/reference/*' |
  xargs -0 -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2> >(grep -v ' warnings\? \(and [0-9]* errors\? \)\?generated\.$' >&2)
