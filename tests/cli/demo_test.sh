#!/usr/bin/env bash
# Runs scripts/demo as a newcomer would and checks that it went through
# every step and left nothing behind: no temporary folder, no process
# started from it, no mount below it.
#
#   demo_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail

[[ $# -eq 2 ]] || { sed -n '2,6p' "$0" >&2; exit 2; }
readonly SOURCE_DIR=$1 BUILD_DIR=$2

log=$(mktemp /tmp/vaz-demo-test.XXXXXX)
trap 'rm -f "$log"' EXIT
failures=0
failed() { failures=$((failures + 1)); echo "FAIL: $*" >&2; }

VAZ_DEMO_BUILD=$BUILD_DIR "$SOURCE_DIR/scripts/demo" >"$log" 2>&1
status=$?
cat "$log"
echo "----"

[[ $status -eq 0 ]] || failed "scripts/demo exited with $status"

# The lines each step must have printed, in this order.
expected=(
  '^working in /tmp/vaz-demo-'
  '^== Building vazctl'
  '^== Starting a throwaway Docker Engine'
  '^\$ vazctl create .*/examples/web\.json$'
  '^created vazdemo-web \([0-9a-f]{12}\)$'
  '^\$ vazctl start vazdemo-web$'
  '^started vazdemo-web$'
  '^GREETING=hello from a vazivedereziv profile$'
  '^<h1>Served from the share vazdemo</h1>$'
  '^vazdemo-web +[0-9a-f]{12} +busybox:latest +running +yes$'
  '^\$ vazctl pull --prefix 127\.0\.0\.1:[0-9]+/ layers:v1$'
  '^127\.0\.0\.1:[0-9]+/layers:v1: done, [0-9.]+ MB in '
  '^127\.0\.0\.1:[0-9]+/layers +v1 '
  '^stopped vazdemo-web$'
  '^renamed vazdemo-web to vazdemo-old$'
  '^removed vazdemo-old$'
  '^vazdemo-old +busybox:latest +[0-9a-f]{12} +empty$'
  '^removed profile vazdemo-old$'
  '^stopped the throwaway engine and registry$'
  '^The demo finished\.$'
)
line=0
for pattern in "${expected[@]}"; do
  found=$(tail -n +"$((line + 1))" "$log" | grep -Enm1 -- "$pattern" | cut -d: -f1)
  if [[ -z "$found" ]]; then
    failed "no line matching '$pattern' (after line $line)"
  else
    line=$((line + found))
  fi
done

work=$(sed -n 's/^working in \(\/tmp\/vaz-demo-[A-Za-z0-9]*\) .*/\1/p' "$log" | head -n 1)
if [[ -z "$work" ]]; then
  failed "the demo did not say where it worked"
else
  [[ ! -e "$work" ]] || failed "$work is left behind"
  grep -qF -- "$work" /proc/self/mountinfo && failed "mounts are left below $work"
  for cmdline in /proc/[0-9]*/cmdline; do
    if tr '\0' ' ' <"$cmdline" 2>/dev/null | grep -qF -- "$work"; then
      pid=${cmdline#/proc/}
      failed "process ${pid%/cmdline} is left running: $(tr '\0' ' ' <"$cmdline")"
    fi
  done
fi

echo "demo test: $failures failed"
[[ $failures -eq 0 ]]
