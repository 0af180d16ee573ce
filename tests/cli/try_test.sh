#!/usr/bin/env bash
# Runs the README's walkthrough of scripts/try as written: the commands of
# the shell block under "Try it by hand", with the lines scripts/try
# --print gives, then scripts/try stop; checks that every command succeeded
# with the expected output and that nothing is left behind.
#
#   try_test.sh SOURCE_DIR BUILD_DIR TRY_DIR
set -uo pipefail

[[ $# -eq 3 ]] || { sed -n '2,8p' "$0" >&2; exit 2; }
readonly SOURCE_DIR=$1 BUILD_DIR=$2 TRY_DIR=$3
export VAZ_TRY_DIR=$TRY_DIR VAZ_TRY_BUILD=$BUILD_DIR
failures=0
failed() { failures=$((failures + 1)); echo "FAIL: $*" >&2; }

# The walkthrough: the second shell block of the section, comments dropped.
mapfile -t steps < <(awk '
  /^## Try it by hand/ { inside = 1; next }
  inside && /^## / { exit }
  inside && /^```sh/ { block++; if (block == 2) { taking = 1 }; next }
  taking && /^```/ { exit }
  taking { sub(/ *#.*/, ""); if ($0 != "") print }' "$SOURCE_DIR/README.md")
[[ ${#steps[@]} -ge 5 ]] || { echo "no walkthrough found in README.md" >&2; exit 1; }

settings=$("$SOURCE_DIR/scripts/try" --print) || { echo "scripts/try --print failed" >&2; exit 1; }
trap '"$SOURCE_DIR/scripts/try" stop >/dev/null 2>&1' EXIT
eval "$settings"
cd "$SOURCE_DIR" || exit 1

# What each step must print (a line matching it); steps not named here
# need only succeed.
declare -A expect=(
  ["vazctl pull --prefix \$VAZ_REGISTRY/ layers:v1"]='layers:v1: done, '
  ["vazctl pull --username \$VAZ_LOGIN_USER --password-stdin --prefix \$VAZ_LOGIN_REGISTRY/ busybox <\$VAZ_LOGIN_PASSWORD_FILE"]='/busybox:latest: done'
  ["vazctl create examples/web.json"]='^created vazdemo-web \([0-9a-f]{12}\)$'
  ["vazctl start vazdemo-web"]='^started vazdemo-web$'
  ["vazctl ps"]='^vazdemo-web +[0-9a-f]{12} +busybox:latest +running +yes$'
  ["vazctl exec vazdemo-web wget -qO- http://127.0.0.1:8080/"]='^<h1>Served from the share vazdemo</h1>$'
  ["vazctl logs vazdemo-web"]='response:200'
  ["vazctl stop vazdemo-web"]='^stopped vazdemo-web$'
  ["vazctl rm vazdemo-web"]='^removed vazdemo-web$'
  ["vazctl profile ls"]='^vazdemo-web +busybox:latest +[0-9a-f]{12} +empty$'
  ["vazctl profile rm vazdemo-web"]='^removed profile vazdemo-web$'
)
for step in "${steps[@]}"; do
  step=${step%"${step##*[! ]}"}
  echo "\$ $step"
  output=$(eval "$step" 2>&1)
  status=$?
  printf '%s\n' "$output"
  [[ $status -eq 0 ]] || failed "'$step' exited with $status"
  pattern=${expect[$step]-}
  if [[ -n "$pattern" ]] && ! grep -Eq -- "$pattern" <<<"$output"; then
    failed "'$step' printed no line matching '$pattern'"
  fi
done

# Run again while its setup runs, --print gives the same lines; while the
# folder is held otherwise (a try shell), lines that make the eval fail.
again=$("$SOURCE_DIR/scripts/try" --print 2>/dev/null) || failed "a second scripts/try --print exited with $?"
[[ "$again" == "$settings" ]] || failed "a second scripts/try --print printed other lines: $again"
echo shell >"$TRY_DIR/mode"
if (eval "$("$SOURCE_DIR/scripts/try" --print 2>/dev/null)"); then
  failed "eval of scripts/try --print succeeded while a try shell holds the folder"
fi
echo print >"$TRY_DIR/mode"

"$SOURCE_DIR/scripts/try" stop || failed "scripts/try stop failed"
trap - EXIT
[[ ! -e "$TRY_DIR" ]] || failed "$TRY_DIR is left behind"
grep -qF -- "$TRY_DIR" /proc/self/mountinfo && failed "mounts are left below $TRY_DIR"
# Processes that work below the folder (this script's own arguments name
# only the folder itself).
for cmdline in /proc/[0-9]*/cmdline; do
  line=$({ tr '\0' ' ' <"$cmdline"; } 2>/dev/null) || continue
  if grep -qF -- "$TRY_DIR/" <<<"$line"; then failed "a process is left running: $line"; fi
done

echo "try test: ${#steps[@]} steps, $failures failed"
[[ $failures -eq 0 ]]
