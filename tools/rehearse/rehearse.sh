#!/usr/bin/env bash
# make rehearse: the whole migration inside the sandbox, as an operator runs
# it. REHEARSE_MEDIA=/path uses the operator's own ten PNGs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
media="${REHEARSE_MEDIA:-}"
if [ -n "$media" ]; then
  media="$(cd "$media" && pwd)"
fi
exec env REHEARSE_MEDIA="$media" bash "$root/tools/sandbox/run.sh" "$build/rehearse"
