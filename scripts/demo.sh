#!/usr/bin/env bash
# The main job: builds kyfetch, serves a folder of generated files with
# python3's http.server on loopback, fetches them directly and through a SOCKS
# proxy (microsocks or danted) and an HTTP proxy (squid) when installed, and
# compares every byte with the served file. Works on a fresh machine by
# itself: as root it first installs what it uses (scripts/install-deps.sh demo).
set -euo pipefail
cd "$(dirname "$0")/.."

say() { printf 'demo: %s\n' "$*"; }

# Without root nothing is installed: the build needs its tools, while a
# missing proxy only leaves its route out.
if ! scripts/install-deps.sh demo; then
  for tool in cmake make c++ python3; do
    command -v "$tool" >/dev/null || { say "$tool is missing (see above)"; exit 1; }
  done
fi

# kyfetch reads these as curl does; the demo's routes are its own.
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

# A build of its own without the tests, so GoogleTest is not needed.
build=build/demo
say "building kyfetch ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKYHTTP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target kyfetch -j "$(nproc)" >/dev/null
kyfetch="$PWD/$build/tools/kyfetch/kyfetch"

work="$(mktemp -d "${TMPDIR:-/tmp}/kyfetch-demo.XXXXXX")"
chmod 755 "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits until something accepts connections on 127.0.0.1:$1 (up to 20 s).
wait_for_port() {
  for _ in $(seq 1 200); do
    if python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  say "nothing listens on port $1"
  return 1
}

program() { command -v "$1" 2>/dev/null || { [ -x "/usr/sbin/$1" ] && echo "/usr/sbin/$1"; } || true; }

mkdir -p "$work/www" "$work/out"
chmod 755 "$work/www"
python3 - "$work/www" <<'PY'
import os, sys
root = sys.argv[1]
for name, size in (("empty.bin", 0), ("small.txt", 1023), ("page.bin", 4097), ("large.bin", (1 << 20) + 7)):
    with open(os.path.join(root, name), "wb") as f:
        f.write(bytes((i * 7 + (i >> 8)) & 0xFF for i in range(size)))
PY
chmod 644 "$work/www"/*

web_port="$(free_port)"
python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$web_port" >"$work/http.log" 2>&1 &
pids+=("$!")
wait_for_port "$web_port"
say "python3 http.server serves $work/www on 127.0.0.1:$web_port"

fetched=0
# fetch ROUTE-NAME FILE [kyfetch options...]
fetch() {
  local route="$1" file="$2"
  shift 2
  local out="$work/out/$route-$file"
  "$kyfetch" -sS --timeout 20 "$@" -o "$out" "http://127.0.0.1:$web_port/$file"
  cmp "$work/www/$file" "$out"
  say "$(printf '%-28s %-10s %8d bytes, identical' "$route" "$file" "$(stat -c %s "$out")")"
  fetched=$((fetched + 1))
}

for file in empty.bin small.txt page.bin large.bin; do
  fetch direct "$file"
done
# curl's exit status for an HTTP status other than 200.
status=0
"$kyfetch" -s -o "$work/out/missing" "http://127.0.0.1:$web_port/missing.bin" || status=$?
[ "$status" = 22 ] || { say "a missing file gave exit status $status, not 22"; exit 1; }
say "$(printf '%-28s %-10s exit status 22, as curl -f gives' direct missing.bin)"

microsocks="$(program microsocks)"
danted="$(program danted)"
if [ -n "$microsocks" ]; then
  socks_port="$(free_port)"
  "$microsocks" -i 127.0.0.1 -p "$socks_port" >"$work/microsocks.log" 2>&1 &
  pids+=("$!")
  wait_for_port "$socks_port"
  # microsocks speaks SOCKS 5 only: kyfetch's SOCKS 4 attempt is refused first.
  for file in small.txt large.bin; do
    fetch "socks (microsocks)" "$file" -x "socks://127.0.0.1:$socks_port"
  done
elif [ -n "$danted" ]; then
  socks_port="$(free_port)"
  cat >"$work/danted.conf" <<CONF
logoutput: $work/danted.log
internal: 127.0.0.1 port = $socks_port
external: 127.0.0.1
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 protocol: tcp }
CONF
  "$danted" -f "$work/danted.conf" -p "$work/danted.pid" >/dev/null 2>&1 &
  pids+=("$!")
  wait_for_port "$socks_port"
  for file in small.txt large.bin; do
    fetch "socks (danted)" "$file" -x "socks://127.0.0.1:$socks_port"
  done
else
  say "no SOCKS proxy installed (microsocks or danted): skipping that route"
fi

squid="$(program squid)"
if [ -n "$squid" ]; then
  proxy_port="$(free_port)"
  mkdir -p "$work/squid"
  chmod 777 "$work/squid"
  cat >"$work/squid.conf" <<CONF
http_port 127.0.0.1:$proxy_port
pid_filename $work/squid/squid.pid
cache_effective_user proxy
cache deny all
access_log $work/squid/access.log
cache_log $work/squid/cache.log
coredump_dir $work/squid
pinger_enable off
shutdown_lifetime 1 seconds
acl loopback src 127.0.0.1/32
http_access allow loopback
http_access deny all
CONF
  "$squid" -f "$work/squid.conf" -N >"$work/squid/stdout.log" 2>&1 &
  pids+=("$!")
  wait_for_port "$proxy_port"
  for file in small.txt large.bin; do
    fetch "http proxy (squid)" "$file" -x "http://127.0.0.1:$proxy_port"
  done
else
  say "no HTTP proxy installed (squid): skipping that route"
fi

say "$fetched fetches, every byte compared with the served file"
