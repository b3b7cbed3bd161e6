#!/bin/sh
# Runs a Windows program under Wine for the build and ctest:
#   kyhttp-wine-run.sh LOADER PREFIX PROGRAM.exe [ARGUMENTS...]
# Wine's own service processes outlive the program that started them and
# would keep its output pipes open, so that ctest would wait for them rather
# than for the program: the output goes through files and is passed on when
# the program ends. The exit status is the program's.
set -u
loader=$1
prefix=$2
shift 2
out=$(mktemp) || exit 125
err=$(mktemp) || exit 125
trap 'rm -f "$out" "$err"' EXIT
WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' \
  "$loader" "$@" </dev/null >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
exit "$status"
