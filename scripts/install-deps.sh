#!/usr/bin/env bash
# Installs what building and testing kyhttp needs, from Debian's packages.
# Run as root it installs whatever is missing; otherwise it names what is
# missing and fails.
set -euo pipefail

packages=(
  cmake g++ clang libclang-rt-14-dev make
  libgtest-dev googletest libgmock-dev libbenchmark-dev
  python3 curl openssl valgrind
  nginx-light lighttpd squid dante-server microsocks
  python3-ntlm-auth libcurl4-openssl-dev
  libssl-dev
)
if [ "${KYHTTP_WITH_WINDOWS:-1}" = 1 ] && [ -f "$(dirname "$0")/windows-packages.txt" ]; then
  mapfile -t windows < <(grep -v '^#' "$(dirname "$0")/windows-packages.txt")
  packages+=("${windows[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "kyhttp: missing packages: ${missing[*]}" >&2
  echo "kyhttp: install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "kyhttp: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# Daemons must not start on their default ports: the tests run their own instances.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod +x /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
fi
apt-get install -y -q --no-install-recommends "${missing[@]}"
