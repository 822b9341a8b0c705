#!/usr/bin/env bash
# Checks the Debian package that `make deb` left in BUILD_DIR (default:
# build/), without network or root, in about a minute and a half on two
# cores (most of it the second build below):
#
#   - lintian -EvIL +pedantic reports no error and no warning, and none of
#     the hardening or stripping tags;
#   - the control data: name, architecture, maintainer; a version that names
#     the commit the tree is (<project version>+g<12-digit hash>); a Depends
#     that names every linked library's package and ca-certificates, no
#     package twice, and no relation at all to a MariaDB or MySQL package
#     (libmariadb3 would bring mariadb-common and its my.cnf alternative):
#     no program links libmariadb;
#   - the contents: exactly the shipped files of the commands this build
#     ships (BUILD_DIR/shipped-commands.txt), owned by root, nothing else;
#   - every shipped program is PIE with full RELRO and immediate binding,
#     uses the stack protector and the fortified calls, and is stripped of its
#     symbols, debug information and .comment section; Debian's
#     hardening-check passes on it; every compilation unit of ours in it was
#     compiled with -fstack-clash-protection and -fcf-protection, and every
#     object of ours carries the CET marks (see the step for why
#     hardening-check's own control-flow test cannot pass on Debian 12);
#   - every manual page formats without a warning and documents every
#     option that the command's -help lists;
#   - every file time in the package is SOURCE_DATE_EPOCH (default: the last
#     commit's time, as `make deb` takes it), and packaging the same build
#     again gives the same bytes;
#   - a second build of the same commit, from a clone in another directory
#     into another build directory, gives the same programs and the same
#     .deb, byte for byte (skipped with REPRODUCIBILITY=skip, for a quick
#     look at an uncommitted tree; never in CI).
#
#   bash packaging/lint-deb.sh [BUILD_DIR]
#
# lintian and hardening-check are installed first when they are missing
# (scripts/install-deps.sh --packaging).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
package=migrate-test-avatars-cos
doc=usr/share/doc/$package

step() { printf '\n== %s\n' "$*"; }
fail() {
  echo "lint-deb: FAILED: $*" >&2
  exit 1
}

# shellcheck source=built-deb.sh
. "$repo/packaging/built-deb.sh"
bash "$repo/scripts/install-deps.sh" --packaging
built_deb "$build" "$package"
[ -s "$build/shipped-commands.txt" ] || fail "$build/shipped-commands.txt is missing; configure again"
mapfile -t commands <"$build/shipped-commands.txt"
epoch="${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct)}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

step "lintian -EvIL +pedantic $(basename "$deb")"
set +e
lintian -EvIL +pedantic --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>"$work/lintian.err"
rc=$?
set -e
cat "$work/lintian.txt"
# As root lintian says that it is not recommended; anything else it says on
# standard error is a fault of the run.
grep -v '^running with root privileges is not recommended!$' "$work/lintian.err" >&2 || true
[ "$rc" -eq 0 ] || fail "lintian exited with status $rc"
! grep -q '^[EW]: ' "$work/lintian.txt" || fail "lintian reports errors or warnings"
! grep -Eq '^[IP]: [^ ]+ (hardening-|binary-has-unneeded-section|unstripped-binary)' "$work/lintian.txt" ||
  fail "lintian reports missing hardening or stripping"
echo "lintian: no error, no warning"

step "control data"
dpkg-deb -I "$deb"
[ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
version="$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")"
if [ -e "$repo/.git" ]; then
  commit="$(git -C "$repo" rev-parse --short=12 HEAD)"
  [ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] || modified=.modified
else
  commit="$(sed -n 's/^SOURCE_COMMIT:STRING=//p' "$build/CMakeCache.txt" | cut -c1-12)"
fi
[ "$(dpkg-deb -f "$deb" Version)" = "$version+g$commit${modified:-}" ] ||
  fail "version $(dpkg-deb -f "$deb" Version) does not name the project version and the commit: $version+g$commit${modified:-}"
[ "$(dpkg-parsechangelog -l "$repo/packaging/changelog" -S Version)" = "$version" ] ||
  fail "packaging/changelog's newest entry is not $version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer field"
depends="$(dpkg-deb -f "$deb" Depends)"
dep_names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sed '/^$/d')"
twice="$(sort <<<"$dep_names" | uniq -d | tr '\n' ' ')"
[ -z "$twice" ] || fail "Depends names $twice more than once: $depends"

# The host's MySQL 8 keeps its configuration only if nothing of MariaDB or
# MySQL comes with the package: not as a dependency, not as a suggestion.
for field in Pre-Depends Depends Recommends Suggests Enhances; do
  relation="$(dpkg-deb -f "$deb" "$field")"
  bad="$(tr ',|' '\n\n' <<<"$relation" | sed 's/^ *//; s/[ (].*//' |
    grep -E '^(mariadb|mysql|libmariadb|libmysql|default-mysql)' | tr '\n' ' ')" || true
  [ -z "$bad" ] || fail "$field names $bad(a MariaDB or MySQL package): $relation"
done

dpkg-deb -x "$deb" "$work/root"
# The package of every library that a shipped program names as NEEDED, as
# dpkg-shlibdeps should have found it, and the run-time needs beside them.
needs=(ca-certificates)
for cmd in "${commands[@]}"; do
  if readelf -d "$work/root/usr/bin/$cmd" | grep -q 'NEEDED.*\[libmariadb'; then
    fail "$cmd links the shared libmariadb, whose package brings mariadb-common"
  fi
  for soname in $(readelf -d "$work/root/usr/bin/$cmd" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    owner="$(dpkg -S "*/$soname" 2>/dev/null | sed -n '1s/:.*//p')"
    [ -n "$owner" ] || fail "no installed package holds $soname"
    needs+=("$owner")
  done
done
for need in "${needs[@]}"; do
  grep -qxF "$need" <<<"$dep_names" || fail "Depends lacks $need: $depends"
done
echo "ok: name, version $version+g$commit${modified:-}, architecture, maintainer; Depends covers $(printf '%s\n' "${needs[@]}" | sort -u | tr '\n' ' ')without repeats; no MariaDB or MySQL package in any relation"

step "contents"
dpkg-deb -c "$deb"
expected=("./$doc/RUNBOOK.md" "./$doc/DSN.md" "./$doc/copyright" "./$doc/changelog.gz")
for cmd in "${commands[@]}"; do
  expected+=("./usr/bin/$cmd" "./usr/share/man/man1/$cmd.1.gz")
done
files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)"
[ "$files" = "$(printf '%s\n' "${expected[@]}" | sort)" ] || fail "unexpected contents: $(tr '\n' ' ' <<<"$files")"
! dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep -q . || fail "an entry not owned by root/root"
echo "ok: ${#expected[@]} files, owned by root: the commands ${commands[*]}, their manual pages, the runbook, DSN notes, copyright, changelog"

step "hardening and stripping of the shipped programs"
for cmd in "${commands[@]}"; do
  bin="$work/root/usr/bin/$cmd"
  readelf -hW "$bin" | grep -Eq 'Type:[[:space:]]+DYN' || fail "$cmd is not a position-independent executable"
  readelf -lW "$bin" | grep -q 'GNU_RELRO' || fail "$cmd has no RELRO segment"
  readelf -dW "$bin" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "$cmd is not linked with -z now"
  readelf -W --dyn-syms "$bin" >"$work/syms.txt"
  grep -q ' __stack_chk_fail' "$work/syms.txt" || fail "$cmd does not use the stack protector"
  # As lintian judges it: a program that calls no fortified variant must
  # not call any function that has one either.
  if ! grep -Eq ' __[a-z_]+_chk(@|$)' "$work/syms.txt" &&
    grep -Eq ' (mem(cpy|move|set)|st[rp]n?cpy|strn?cat|v?s?n?printf|v?fprintf|read|recv|fgets|realpath|getcwd)@' "$work/syms.txt"; then
    fail "$cmd was built without FORTIFY_SOURCE"
  fi
  readelf -SW "$bin" >"$work/sections.txt"
  ! grep -Eq '\] \.(symtab|comment|debug_[a-z]+) ' "$work/sections.txt" ||
    fail "$cmd keeps $(grep -Eo '\] \.(symtab|comment|debug_[a-z]+) ' "$work/sections.txt" | tr -d '] ' | tr '\n' ' ')"
  echo "ok: $cmd: PIE, full RELRO, BIND_NOW, stack protector, fortified calls, stripped"

  # Debian's own judgement. Its control-flow test looks for the IBT and SHSTK
  # marks of the whole program, which the linker sets only when every input
  # has them; on Debian 12 the C library's start files (Scrt1.o, crti.o,
  # crtn.o) and libmariadb.a are built without -fcf-protection, so no
  # program linked there has them (neither have /usr/bin/ls nor curl), and
  # forcing them with -z ibt -z shstk would claim a protection that code
  # lacks. So that test is waived here and replaced by the two below: our
  # own code is compiled with the protection, and only those system inputs
  # lack the marks.
  hardening-check --nocfprotection "$bin" >"$work/hardening.txt" ||
    { cat "$work/hardening.txt" >&2; fail "hardening-check fails on $cmd"; }
  sed 's/^/  /' "$work/hardening.txt"
  built="$build/$cmd"
  [ "$(readelf -n "$built" | grep 'Build ID')" = "$(readelf -n "$bin" | grep 'Build ID')" ] ||
    fail "the packaged $cmd is not the stripped $built (another build id)"
  readelf --debug-dump=info "$built" 2>/dev/null | awk '
    /DW_TAG_compile_unit/ { unit = 1; producer = ""; next }
    unit && /DW_AT_producer/ { producer = $0; next }
    unit && /DW_AT_name/ {
      unit = 0; name = $NF
      if (name !~ /^\.\//) next
      ours++
      if (producer !~ /-fstack-clash-protection/ || producer !~ /-fcf-protection/) { print "  " name; bad++ }
    }
    END { if (!ours) { print "  no compilation unit of ours found"; exit 1 } exit bad > 0 }' >"$work/units.txt" ||
    { cat "$work/units.txt" >&2; fail "$cmd has code of ours built without stack clash or control-flow protection"; }
  link="$(cd "$build" && ninja -t commands "$cmd" | tail -n 1)"
  link="${link#: && }"
  link="${link% && :}"
  [[ "$link" == *" -o $cmd "* ]] || fail "cannot find the link command of $cmd in $build"
  (cd "$build" && eval "${link/ -o $cmd / -o $work/relinked }" -Wl,-z,cet-report=warning) >"$work/cet.txt" 2>&1 ||
    { cat "$work/cet.txt" >&2; fail "relinking $cmd for its CET report"; }
  sed -n 's/^.*ld: \(.*\): warning: missing IBT and SHSTK properties$/\1/p' "$work/cet.txt" >"$work/unmarked.txt"
  ! grep -v '^/usr/lib/' "$work/unmarked.txt" >"$work/unmarked-ours.txt" ||
    { cat "$work/unmarked-ours.txt" >&2; fail "objects of ours in $cmd lack the IBT and SHSTK marks"; }
  echo "ok: $cmd: hardening-check passes (its control-flow test waived: the inputs without CET marks are only $(sed 's/(.*//; s|.*/||' "$work/unmarked.txt" | sort -u | tr '\n' ' ')from Debian), every unit of ours built with -fstack-clash-protection and -fcf-protection"
done

step "manual pages"
for cmd in "${commands[@]}"; do
  page="$work/root/usr/share/man/man1/$cmd.1.gz"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null 2>"$work/man.err" ||
    fail "man cannot format $cmd.1"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "$cmd.1 formats with warnings"; }
  set +e
  "$work/root/usr/bin/$cmd" -help 2>"$work/help.txt" >/dev/null
  rc=$?
  set -e
  [ "$rc" -eq 0 ] || fail "$cmd -help exited with $rc"
  options="$(sed -n 's/^  -\([a-z][a-z-]*\).*/\1/p' "$work/help.txt")"
  [ -n "$options" ] || fail "$cmd -help lists no option"
  for opt in $options; do
    zcat "$page" | grep -qF -- "\\-\\-${opt//-/\\-}" || fail "$cmd.1 does not document --$opt"
  done
  echo "ok: $cmd.1 formats cleanly and documents --$(tr '\n' ' ' <<<"$options" | sed 's/ $//; s/ / --/g')"
done

step "file times and a second packaging of the same build"
stamp="$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')"
for part in --fsys-tarfile --ctrl-tarfile; do
  dpkg-deb "$part" "$deb" | TZ=UTC tar -tv --full-time >"$work/times.txt"
  awk -v s="$stamp" '$4 " " $5 != s { bad = 1; print "  " $0 } END { exit bad }' "$work/times.txt" ||
    fail "entries whose time is not SOURCE_DATE_EPOCH $epoch ($stamp)"
done
# awk's fields drop the space that pads a day below 10, so the day is
# written unpadded.
TZ=UTC ar tv "$deb" | awk -v s="$(date -u -d "@$epoch" '+%b %-d %H:%M %Y')" \
  '{ t = $4 " " $5 " " $6 " " $7 } t != s { bad = 1; print "  " $0 } END { exit bad }' ||
  fail "archive members whose time is not SOURCE_DATE_EPOCH $epoch"
mkdir "$work/again"
(cd "$build" && SOURCE_DATE_EPOCH="$epoch" cpack --config CPackConfig.cmake \
  -D CPACK_OUTPUT_FILE_PREFIX="$work/again" >"$work/cpack.log") || { cat "$work/cpack.log" >&2; fail "cpack"; }
cmp "$deb" "$work/again/$(basename "$deb")" || fail "packaging the same build again gives other bytes"
echo "ok: every time is $stamp UTC; packaging again gives the same bytes ($(sha256sum "$deb" | cut -c1-16)...)"

step "a second build of the same commit in other directories"
if [ "${REPRODUCIBILITY:-}" = skip ]; then
  echo "skipped (REPRODUCIBILITY=skip)"
elif [ ! -e "$repo/.git" ]; then
  echo "skipped: $repo is not a git checkout, so there is no commit to build again"
else
  [ -z "${modified:-}" ] ||
    fail "the tree has changes not committed; the second build is of the commit, so commit first (or REPRODUCIBILITY=skip)"
  git clone -q --shared --no-checkout "$repo" "$work/again-src/tree"
  git -C "$work/again-src/tree" checkout -q --detach "$(git -C "$repo" rev-parse HEAD)"
  # The same configuration as the build under check.
  cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
  cmake -S "$work/again-src/tree" -B "$work/again-build" -G Ninja \
    -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" -DWARNINGS_AS_ERRORS="$(cache WARNINGS_AS_ERRORS)" \
    -DHARDENING="$(cache HARDENING)" -DMIGRATE_DEB_MAINTAINER="$(cache MIGRATE_DEB_MAINTAINER)" \
    >"$work/again.log" 2>&1 || { cat "$work/again.log" >&2; fail "configuring the second build"; }
  jobs="$(nproc)"
  [ "$jobs" -le 8 ] || jobs=8
  cmake --build "$work/again-build" -j "$jobs" --target shipped >>"$work/again.log" 2>&1 ||
    { tail -n 40 "$work/again.log" >&2; fail "the second build"; }
  (cd "$work/again-build" && SOURCE_DATE_EPOCH="$epoch" cpack --config CPackConfig.cmake >>"$work/again.log" 2>&1) ||
    { tail -n 20 "$work/again.log" >&2; fail "packaging the second build"; }
  for cmd in "${commands[@]}"; do
    cmp "$build/$cmd" "$work/again-build/$cmd" || fail "$cmd differs between $build and a build in $work/again-build"
  done
  again="$work/again-build/$(basename "$deb")"
  [ -f "$again" ] || fail "the second build's package is not named $(basename "$deb")"
  cmp "$deb" "$again" || fail "the .deb differs between the two builds"
  echo "ok: built again from $work/again-src/tree into $work/again-build: the programs (${commands[*]}) and the .deb are identical"
  echo "    $(sha256sum "$deb" | cut -d' ' -f1)  $(basename "$deb")"
fi

step "lint-deb: all checks passed for $(basename "$deb")"
