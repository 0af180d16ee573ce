# The checks the vazctl test scripts share. A script sources this file
# after it has made its scratch folder SCRATCH.

failures=0
checks=0
readonly CHECKS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# remove_scratch [PATH...]: removes the scratch folder, and the other
# folders given, through the project's one guarded removal.
remove_scratch() { "$CHECKS_DIR/../../scripts/lib/scratch.sh" "$SCRATCH" "$@"; }

# check_usage PROGRAM ENTRY...: each ENTRY is "WORDS|PATTERN", and PROGRAM
# WORDS must be a usage error: exit 64, a reason on stderr that matches
# PATTERN, the usage after it, nothing on stdout.
check_usage() {
  local program=$1 entry words pattern argv
  shift
  for entry in "$@"; do
    IFS='|' read -r words pattern <<<"$entry"
    read -ra argv <<<"$words"
    run "$program" "${argv[@]}"
    check "usage: vazctl $words exits 64" rc_is 64
    check "usage: vazctl $words says why" err_has "$pattern"
    check "usage: vazctl $words prints the usage" err_has '^usage: vazctl '
    check "usage: vazctl $words writes nothing to stdout" out_empty
  done
}

# A TCP port no program listens on now, for the host side of a container's
# port binding (an engine that serves its bindings could not start the
# container on a port another test run holds).
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("0.0.0.0", 0)); print(s.getsockname()[1])'
}

# run PROGRAM ARGS...: sets OUT, ERR and RC.
run() {
  OUT=$("$@" 2>"$SCRATCH/stderr")
  RC=$?
  ERR=$(cat "$SCRATCH/stderr")
}

# run_with_input TEXT PROGRAM ARGS...: as run, with TEXT and a line break on
# standard input.
run_with_input() {
  local input=$1
  shift
  OUT=$(printf '%s\n' "$input" | "$@" 2>"$SCRATCH/stderr")
  RC=$?
  ERR=$(cat "$SCRATCH/stderr")
}

failed() {
  failures=$((failures + 1))
  echo "FAIL: $1" >&2
  shift
  local detail
  for detail in "$@"; do printf '%s\n' "$detail" | sed 's/^/    /' >&2; done
}

# check LABEL CONDITION...: the condition is a command; its failure fails LABEL.
check() {
  local label=$1
  shift
  checks=$((checks + 1))
  "$@" || failed "$label" "rc=$RC" "stdout: $OUT" "stderr: $ERR"
}

rc_is() { [[ "$RC" == "$1" ]]; }
out_is() { [[ "$OUT" == "$1" ]]; }
err_is() { [[ "$ERR" == "$1" ]]; }
out_has() { grep -Eq -- "$1" <<<"$OUT"; }
err_has() { grep -Eq -- "$1" <<<"$ERR"; }
out_empty() { [[ -z "$OUT" ]]; }
out_lacks() { ! out_has "$1"; }

# json_query PYTHON_EXPRESSION: true when it holds, with d = OUT parsed as
# JSON; when OUT is not one JSON value (events --json), d is None and
# lines holds OUT's lines each parsed as JSON. Fails when neither parses.
json_query() {
  python3 -c 'import json, sys
text = sys.argv[1]
try:
    d = json.loads(text)
except ValueError:
    d = None
lines = [] if d is not None else [json.loads(line) for line in text.splitlines() if line.strip()]
sys.exit(0 if eval("(" + sys.argv[2] + ")") else 1)' "$OUT" "$1"
}

# docker_run NAME [SCRIPT]: a busybox container of the engine under test
# (DOCKER) running SCRIPT in the background; by default one that runs
# until it is stopped.
docker_run() {
  local script=${2:-'trap "exit 0" TERM; while :; do sleep 1; done'}
  "$DOCKER" run -d --name "$1" busybox:latest sh -c "$script" >/dev/null
}

# remove_made KIND...: removes what the script made on the engine under test
# (DOCKER), found by the name prefix PREFIX: each KIND is containers,
# networks or volumes.
remove_made() {
  local kind names
  for kind in "$@"; do
    case "$kind" in
      containers)
        names=$("$DOCKER" ps -aq --filter "name=^/?$PREFIX" 2>/dev/null)
        [[ -z "$names" ]] || "$DOCKER" rm -f $names >/dev/null 2>&1 ;;
      networks)
        names=$("$DOCKER" network ls -q --filter "name=$PREFIX" 2>/dev/null)
        [[ -z "$names" ]] || "$DOCKER" network rm $names >/dev/null 2>&1 ;;
      volumes)
        names=$("$DOCKER" volume ls -q --filter "name=$PREFIX" 2>/dev/null)
        [[ -z "$names" ]] || "$DOCKER" volume rm -f $names >/dev/null 2>&1 ;;
    esac
  done
}

# wait_until SECONDS CONDITION...: polls the condition every 0.1 s.
wait_until() {
  local limit=$(($1 * 10))
  shift
  while ((limit-- > 0)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# finish_checks WHAT: prints the count; succeeds when no check failed.
finish_checks() {
  echo "$1: $checks checks, $failures failed"
  [[ $failures -eq 0 ]]
}
