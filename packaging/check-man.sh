#!/usr/bin/env bash
# The manual pages as an operator at an 80-column terminal reads and copies
# them: formatted by man at 80 columns without warnings, no SYNOPSIS line
# wider than that, no option name hyphenated by the formatter anywhere (one
# broken as "--con-firm-bucket" cannot be copied), and each SYNOPSIS command a
# complete shell line once its "\" continuations are joined. With a build directory,
# every option a SYNOPSIS names must also be in that command's -help text.
#
#   bash packaging/check-man.sh [BUILD_DIR]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build}"
command -v man >/dev/null || { echo "check-man: needs man (apt-get install man-db)" >&2; exit 1; }
export LC_ALL=C.UTF-8

fails=0
fail() {
  echo "FAILED: $*" >&2
  fails=$((fails + 1))
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for page in "$repo"/packaging/man/*.1; do
  name="$(basename "$page" .1)"
  if ! MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$page" 2>"$work/err" | col -bx >"$work/text"; then
    fail "$name.1: man cannot format it"
    continue
  fi
  [ ! -s "$work/err" ] || fail "$name.1: formats with warnings: $(head -n 3 "$work/err")"
  # U+2010 is the hyphen groff inserts where it breaks a word: nowhere in an
  # option name (a word that begins with -), nowhere in the SYNOPSIS.
  broken="$(grep -n -E -- $'(^|[ [])-[^ ]*\u2010$' "$work/text" || true)"
  [ -z "$broken" ] || fail "$name.1: option names hyphenated at a line end:"$'\n'"$broken"

  awk '/^SYNOPSIS$/ { on = 1; next } /^[A-Z]/ { on = 0 } on' "$work/text" >"$work/synopsis"
  wide="$(awk 'length($0) > 80 { print NR ": " $0 }' "$work/synopsis")"
  [ -z "$wide" ] || fail "$name.1: SYNOPSIS lines wider than 80 columns:"$'\n'"$wide"
  broken="$(grep -n $'\u2010' "$work/synopsis" || true)"
  [ -z "$broken" ] || fail "$name.1: SYNOPSIS words hyphenated:"$'\n'"$broken"
  # One command per line: the continuations joined, the indentation gone.
  sed -e 's/^ *//' "$work/synopsis" | awk '
    /\\$/ { sub(/\\$/, ""); line = line $0; next }
    { line = line $0; if (line != "") print line; line = "" }' >"$work/commands"
  [ -s "$work/commands" ] || { fail "$name.1: no SYNOPSIS"; continue; }
  while IFS= read -r cmd; do
    case "$cmd" in
      "$name "* | "$name") ;;
      *) fail "$name.1: a SYNOPSIS line that is not a command of its own: $cmd" ;;
    esac
    bash -n <<<"$cmd" 2>"$work/err" && [ ! -s "$work/err" ] ||
      fail "$name.1: SYNOPSIS line is not a complete shell line: $cmd"
  done <"$work/commands"

  if [ -x "$build/$name" ]; then
    "$build/$name" -help 2>"$work/usage" >/dev/null || true
    # Every word that begins with - (or [-) is an option; -help is the one
    # that the usage text does not list.
    for opt in $(grep -oE -- '(^| |\[)--?[a-z][a-z-]*' "$work/commands" | sed 's/^[[ ]*-*//' | sort -u); do
      [ "$opt" != help ] || continue
      grep -q -- "^  -$opt\( \|$\)" "$work/usage" || fail "$name.1: SYNOPSIS names -$opt, which -help does not list"
    done
  fi
  echo "ok: $name.1"
done

if [ "$fails" -gt 0 ]; then
  echo "check-man: $fails check(s) failed" >&2
  exit 1
fi
echo "check-man: all checks passed"
