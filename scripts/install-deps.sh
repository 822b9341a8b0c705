#!/usr/bin/env bash
# Installs the Debian packages that building, testing and rehearsing need;
# with --packaging, only those that checking the Debian package needs
# (packaging/lint-deb.sh, packaging/check-deb.sh). Idempotent: does nothing
# when every package is already present. This is for development and build
# machines: the production host gets the built package and nothing of this
# list.
set -euo pipefail

if [ "${1:-}" = "--packaging" ]; then
  packages=(lintian dpkg-dev binutils man-db debootstrap devscripts)
else
  packages=(
    build-essential cmake ninja-build pkg-config git dpkg-dev
    libmariadb-dev libmariadb3 mariadb-server mariadb-client
    libcurl4-openssl-dev libssl-dev openssl ca-certificates
    libspng-dev libdeflate-dev libjpeg62-turbo-dev libpugixml-dev libcpp-httplib-dev
    libgtest-dev libgmock-dev strace clang-format clang-tidy
    golang-go golang-github-go-sql-driver-mysql-dev
    util-linux iproute2 procps
    jq tmux
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "installing: ${missing[*]}" >&2
# Other apt runs on the same machine hold the dpkg lock for a while.
apt=(apt-get -o DPkg::Lock::Timeout=600)
$SUDO env DEBIAN_FRONTEND=noninteractive "${apt[@]}" update -qq
# The server package must not start a system-wide instance: tests run their own.
$SUDO env DEBIAN_FRONTEND=noninteractive RUNLEVEL=1 "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
