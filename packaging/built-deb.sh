# Sourced by packaging/lint-deb.sh and tools/rehearse/rehearse-package.sh:
# the package that `make deb` left in a build directory. The caller defines
# fail().

# Sets deb to the one $2_*.deb in the build directory $1; fails when there is
# none or more than one.
built_deb() {
  local build=$1 package=$2
  local -a debs
  shopt -s nullglob
  debs=("$build/${package}"_*.deb)
  shopt -u nullglob
  [ ${#debs[@]} -eq 1 ] || fail "expected one ${package}_*.deb in $build (make deb), found ${#debs[@]}"
  deb="${debs[0]}"
}
