#!/usr/bin/env bash
# Installs what building and testing kyhttp needs, from Debian's packages.
#   scripts/install-deps.sh        everything scripts/test-all.sh and bench/ use
#   scripts/install-deps.sh demo   only what scripts/demo.sh uses
# Run as root it installs whatever is missing; otherwise it names what is
# missing and fails.
set -euo pipefail

selection="${1:-all}"
case "$selection" in
  demo)
    # A compiler, cmake and make for kyfetch, python3 for the served folder,
    # and the two proxies of the demo's routes.
    packages=(cmake g++ make python3 squid microsocks)
    ;;
  all)
    packages=(
      cmake g++ clang make pkgconf
      libgtest-dev googletest
      python3 python3-ntlm-auth openssl
      nginx-light lighttpd squid dante-server microsocks apache2
      curl libcurl4-openssl-dev valgrind strace
      libssl-dev
      krb5-kdc krb5-admin-server krb5-user libkrb5-dev libapache2-mod-auth-gssapi
    )
    if [ "${KYHTTP_WITH_WINDOWS:-1}" = 1 ] && [ -f "$(dirname "$0")/windows-packages.txt" ]; then
      mapfile -t windows < <(grep -v '^#' "$(dirname "$0")/windows-packages.txt")
      packages+=("${windows[@]}")
    fi
    ;;
  *)
    echo "usage: scripts/install-deps.sh [all|demo]" >&2
    exit 2
    ;;
esac

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

updated=0
# Installs (as root) or names (otherwise) the packages given that are missing.
install_missing() {
  local missing=() p
  for p in "$@"; do
    is_installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "kyhttp: missing packages: ${missing[*]}" >&2
    echo "kyhttp: install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  echo "kyhttp: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$updated" = 0 ]; then
    apt-get update -q
    updated=1
  fi
  # Daemons must not start on their default ports: the tests run their own instances.
  local made_policy=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    made_policy=1
  fi
  local status=0
  apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
  [ "$made_policy" = 1 ] && rm -f /usr/sbin/policy-rc.d
  return "$status"
}

# The sanitizer runtime (ASan, UBSan, TSan, libFuzzer) of the clang that is
# installed: libclang-rt-N-dev, or libclang-common-N-dev where the runtime
# has no package of its own.
sanitizer_runtime() {
  local major
  major="$(clang -dumpversion 2>/dev/null | cut -d. -f1)"
  [ -n "$major" ] || return 1
  if apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1; then
    echo "libclang-rt-$major-dev"
  else
    echo "libclang-common-$major-dev"
  fi
}

status=0
install_missing "${packages[@]}" || status=$?
if [ "$selection" = all ]; then
  if runtime="$(sanitizer_runtime)"; then
    install_missing "$runtime" || status=$?
  else
    echo "kyhttp: clang is not installed, so neither is its sanitizer runtime" >&2
    status=1
  fi
fi
exit "$status"
