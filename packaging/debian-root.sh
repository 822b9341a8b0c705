# Sourced by packaging/check-deb.sh and tools/rehearse/rehearse-package.sh:
# a clean minbase system of this host's Debian release, made with
# debootstrap from the mirror this host's apt uses, and the commands to work
# in it. Needs root and the network path to the mirror. The caller defines
# fail().

# Prints the URI of the first enabled apt source of type deb that serves the
# suite $1, from the one-line and the deb822 source files, in apt's order.
apt_source_for() {
  local suite=$1 f
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      awk -v s="$suite" '
        $1 == "deb" {
          i = 2
          if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
          if ($(i + 1) == s) { print $i; exit }
        }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v s="$suite" '
        function flush(   n, j, S, U) {
          if (!found && types ~ /(^| )deb( |$)/ && tolower(enabled) != "no") {
            n = split(suites, S, /[ \t]+/)
            for (j = 1; j <= n; j++) if (S[j] == s) { split(uris, U, /[ \t]+/); print U[1]; found = 1 }
          }
          types = uris = suites = enabled = ""
        }
        /^#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0; next }
        /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0; next }
        /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0; next }
        /^Enabled:/ { sub(/^Enabled:[ \t]*/, ""); enabled = $0; next }
        END { flush() }' "$f"
    done
  } | head -n 1
}

# make_debian_root ROOT LOG: debootstraps ROOT (new) and points its apt at
# this host's mirror, updates and security sources for the same release.
make_debian_root() {
  local root=$1 log=$2 suite mirror security updates
  # shellcheck disable=SC1091
  suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  [ -n "$suite" ] || fail "/etc/os-release names no release codename"
  mirror="$(apt_source_for "$suite")"
  [ -n "$mirror" ] || fail "no apt source for $suite in /etc/apt/sources.list or /etc/apt/sources.list.d"
  security="$(apt_source_for "$suite-security")"
  updates="$(apt_source_for "$suite-updates")"
  echo "debootstrap --variant=minbase $suite $root $mirror"
  unshare --mount --propagation private \
    debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$log" 2>&1 ||
    { tail -n 30 "$log" >&2; fail "debootstrap could not make a $suite system from $mirror"; }
  {
    echo "deb $mirror $suite main"
    [ -z "$updates" ] || echo "deb $updates $suite-updates main"
    [ -z "$security" ] || echo "deb $security $suite-security main"
  } >"$root/etc/apt/sources.list"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  in_root "$root" apt-get update -qq || fail "apt-get update in $root"
}

# in_root ROOT CMD...: CMD in ROOT with a plain environment.
in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C DEBIAN_FRONTEND=noninteractive "$@"
}

# apt_in_root ROOT ARGS...: apt-get in ROOT, quiet, without recommended
# packages, as an operator's `apt install` would resolve the dependencies.
apt_in_root() {
  local root=$1
  shift
  in_root "$root" apt-get -y -q -o Dpkg::Use-Pty=0 --no-install-recommends "$@"
}
