#!/usr/bin/env bash
# make rehearse: the whole migration inside the sandbox, as an operator runs
# it. REHEARSE_MEDIA=/path uses the operator's own ten PNGs. The database is
# reached through the MySQL 8 front unless REHEARSE_DB=mariadb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
media="${REHEARSE_MEDIA:-}"
if [ -n "$media" ]; then
  media="$(cd "$media" && pwd)"
fi
exec env REHEARSE_MEDIA="$media" REHEARSE_DB="${REHEARSE_DB:-mysql8}" bash "$root/tools/sandbox/run.sh" "$build/rehearse"
