#!/usr/bin/env bash
# vazctl's stack commands against a throwaway real engine: config as read
# and checked, a refused file with its line and key, up, ps, ls, logs with
# the service's name before each line, stop and start, and down.
#
#   vazctl_stack_test.sh VAZCTL ENGINE_DIR PROFILE_DIR
#
# VAZCTL talks to the engine of ENGINE_DIR (started by scripts/test-engine
# or scripts/test-podman) and keeps profiles in PROFILE_DIR.
set -uo pipefail

[[ $# -eq 3 ]] || { sed -n '2,9p' "$0" >&2; exit 2; }
readonly VAZCTL=$1 ENGINE_DIR=$2 PROFILES=$3

# shellcheck disable=SC1091
source "$ENGINE_DIR/env" || { echo "no engine env in $ENGINE_DIR" >&2; exit 1; }
export DOCKER_HOST
readonly DOCKER=$VAZ_DOCKER
# This run's own project: runs against both engines may share a machine.
readonly STACK=vzstack$$

SCRATCH=$(mktemp -d /tmp/vzstack.XXXXXX)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
readonly SCRATCH

cleanup() {
  "$VAZCTL" stack down --volumes "$STACK" >/dev/null 2>&1
  remove_scratch
}
trap cleanup EXIT

equals() { [[ "$1" == "$2" ]]; }
mkdir -p "$PROFILES"

cat >"$SCRATCH/compose.yaml" <<'EOF'
services:
  first:
    image: ${IMAGE:-busybox:latest}
    command: ["sh", "-c", "echo hello from first; trap 'exit 0' TERM; while :; do sleep 1; done"]
    environment:
      PRICE: $$5
  second:
    image: busybox:latest
    command: ["sh", "-c", "echo hello from second; trap 'exit 0' TERM; while :; do sleep 1; done"]
    depends_on: [first]
EOF

# ---------------------------------------------------------------- config

run "$VAZCTL" stack config -f "$SCRATCH/compose.yaml" "$STACK"
check "stack config exits 0" rc_is 0
check "stack config names the project" out_has "^name: \"?$STACK\"?$"
check "stack config fills in the default" out_has 'image: "?busybox:latest"?'
check "stack config keeps a literal dollar written as \$\$" out_has 'PRICE: "?\$\$5"?'
check "stack config names the default network" out_has "name: \"?${STACK}_default\"?"

run env IMAGE=busybox:1 "$VAZCTL" stack config --json -f "$SCRATCH/compose.yaml" "$STACK"
check "stack config --json takes the environment's value" json_query 'd["services"]["first"]["image"] == "busybox:1"'

printf 'services:\n  web:\n    image: busybox\n    build: .\n' >"$SCRATCH/refused.yaml"
run "$VAZCTL" stack up -f "$SCRATCH/refused.yaml" "$STACK"
check "a refused file exits 1" rc_is 1
check "a refused file names its line and key" err_has "refused.yaml:4: services.web.build: building images is not supported"
check "a refused file makes nothing" equals "$("$DOCKER" ps -aq --filter "label=com.docker.compose.project=$STACK")" ""

# ---------------------------------------------------------------- up, ps, ls, logs

(cd "$SCRATCH" && "$VAZCTL" stack up "$STACK") >"$SCRATCH/up.out" 2>"$SCRATCH/up.err"
RC=$?
check "stack up with the folder's compose.yaml exits 0" rc_is 0
run "$VAZCTL" stack ps --json "$STACK"
check "stack ps exits 0" rc_is 0
check "stack ps lists the services in dependency order" \
  json_query '[c["service"] + ":" + c["state"] for c in d] == ["first:running", "second:running"]'
run "$VAZCTL" stack ps "$STACK"
check "stack ps shows a table" out_has "^SERVICE +NAME +STATE +HEALTH"
check "stack ps names the containers as the compose runtimes do" out_has "^second +$STACK-second-1 +running"
run "$VAZCTL" stack ls
check "stack ls lists the stack" out_has "^$STACK\$"

check "the containers write their line" wait_until 30 \
  sh -c "'$VAZCTL' stack logs $STACK 2>/dev/null | grep -q 'second | hello from second'"
run "$VAZCTL" stack logs "$STACK"
check "stack logs exits 0" rc_is 0
check "stack logs puts the service before its line" out_has "^first \| hello from first$"

# ---------------------------------------------------------------- stop, start, down

run "$VAZCTL" stack stop "$STACK"
check "stack stop exits 0" rc_is 0
check "stack stop stops every container" \
  equals "$("$DOCKER" ps -q --filter "label=com.docker.compose.project=$STACK")" ""
run "$VAZCTL" stack start "$STACK"
check "stack start exits 0" rc_is 0
check "stack start starts every container" \
  equals "$("$DOCKER" ps -q --filter "label=com.docker.compose.project=$STACK" | wc -l | tr -d ' ')" "2"

run "$VAZCTL" stack down "$STACK"
check "stack down exits 0" rc_is 0
check "stack down removes the containers" \
  equals "$("$DOCKER" ps -aq --filter "label=com.docker.compose.project=$STACK")" ""
run "$VAZCTL" stack ls
check "stack ls no longer lists it" out_lacks "^$STACK\$"
run "$VAZCTL" stack ps nosuchstack$$
check "stack ps of no stack exits 0 with the table's head only" out_has "^SERVICE"

run "$VAZCTL" stack
check "stack alone exits 64" rc_is 64
check "stack alone lists its commands" err_has "usage: vazctl stack up\|down"

finish_checks "vazctl stack"
