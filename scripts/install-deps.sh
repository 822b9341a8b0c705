#!/usr/bin/env bash
# Installs the Debian packages that building, testing and rehearsing need.
# Idempotent: does nothing when every package is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git dpkg-dev
  libmariadb-dev libmariadb3 mariadb-server mariadb-client
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libspng-dev libdeflate-dev libjpeg62-turbo-dev libpugixml-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev strace clang-format
  golang-go golang-github-go-sql-driver-mysql-dev
  util-linux iproute2 procps
)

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
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
# The server package must not start a system-wide instance: tests run their own.
$SUDO env DEBIAN_FRONTEND=noninteractive RUNLEVEL=1 apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
