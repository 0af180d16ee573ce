#!/usr/bin/env bash
# vazctl update, upgrade, pause and unpause, and the health status in ps,
# against the throwaway real engine and its registry: what each prints and
# its exit status, values refused before any request, and an upgrade that
# is put back.
#
#   vazctl_keeping_test.sh VAZCTL ENGINE_DIR PROFILE_DIR
#
# VAZCTL talks to the engine of ENGINE_DIR (started by scripts/test-engine)
# and keeps profiles in PROFILE_DIR.
set -uo pipefail

[[ $# -eq 3 ]] || { sed -n '2,10p' "$0" >&2; exit 2; }
readonly VAZCTL=$1 ENGINE_DIR=$2 PROFILES=${3%/}

# shellcheck disable=SC1091
source "$ENGINE_DIR/env" || { echo "no engine env in $ENGINE_DIR" >&2; exit 1; }
export DOCKER_HOST
readonly DOCKER=$VAZ_DOCKER
readonly PREFIX=vzkeep   # every container, image and profile made here starts with it

SCRATCH=$(mktemp -d /tmp/vzkeep.XXXXXX)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
readonly SCRATCH

cleanup() {
  remove_made containers
  "$DOCKER" rmi -f $("$DOCKER" images -q "$VAZ_REGISTRY/$PREFIX-app" 2>/dev/null) >/dev/null 2>&1
  rm -f "$PROFILES/$PREFIX"*.config
  remove_scratch
}
trap cleanup EXIT
mkdir -p "$PROFILES"

inspect() { "$DOCKER" inspect -f "$2" "$1"; }
profile_member() {
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], "(none)"))' \
    "$PROFILES/$1.config" "$2"
}

# ---------------------------------------------------------------- update

web=$PREFIX-web
docker_run "$web"
check_usage "$VAZCTL" \
  "update $web|^vazctl: update: give at least one of --memory, --cpu-shares and --restart$" \
  "update --memory lots $web|^vazctl: update: --memory lots is no size \\(512m, 2g, bytes\\)$" \
  "update --memory 0 $web|^vazctl: update: --memory 0 is not above 0$" \
  "update --cpu-shares 1 $web|^vazctl: update: --cpu-shares 1 is outside 2 to 262144$" \
  "update --cpu-shares 262145 $web|^vazctl: update: --cpu-shares 262145 is outside 2 to 262144$" \
  "update --cpu-shares 5x $web|^vazctl: update: --cpu-shares 5x is no whole number$" \
  "update --restart sometimes $web|^vazctl: update: --restart \"sometimes\" is not a restart policy" \
  "update --memory 3g|missing arguments"
check "refused updates adopted nothing" [ ! -e "$PROFILES/$web.config" ]

run "$VAZCTL" update --memory 3g --cpu-shares 1024 --restart on-failure:2 "$web"
check "update exits 0" rc_is 0
check "update prints nothing" out_empty
check "update: the engine has the values" \
  [ "$(inspect "$web" '{{.HostConfig.Memory}} {{.HostConfig.CpuShares}} {{.HostConfig.RestartPolicy.Name}}:{{.HostConfig.RestartPolicy.MaximumRetryCount}}')" \
    == "3221225472 1024 on-failure:2" ]
check "update: the profile has them" \
  [ "$(profile_member "$web" memory_limit) $(profile_member "$web" cpu_priority) $(profile_member "$web" restart_policy)" \
    == "3221225472 1024 on-failure:2" ]
before=$(cat "$PROFILES/$web.config")
run "$VAZCTL" update --memory 4k "$web"
check "an update the engine refuses exits 1" rc_is 1
check "an update the engine refuses says why" err_has "^vazctl: $web: 400 Minimum memory limit allowed is 6MB$"
check "an update the engine refuses leaves the profile" [ "$(cat "$PROFILES/$web.config")" == "$before" ]

# ---------------------------------------------------------------- pause, unpause, ps

run "$VAZCTL" pause "$web"
check "pause exits 0" rc_is 0
check "pause says so" out_is "paused $web"
check "pause: the engine has it paused" [ "$(inspect "$web" '{{.State.Paused}}')" == true ]
run "$VAZCTL" ps
check "ps shows it paused" out_has "^$web +[0-9a-f]{12} +busybox:latest +paused +yes$"
run "$VAZCTL" pause "$web"
check "pause of a paused container exits 1" rc_is 1
check "pause of a paused container says why" err_has "^vazctl: $web: 409 Container [0-9a-f]+ is already paused$"
run "$VAZCTL" unpause "$web"
check "unpause exits 0" rc_is 0
check "unpause says so" out_is "unpaused $web"
check "unpause: the engine has it running" [ "$(inspect "$web" '{{.State.Paused}} {{.State.Running}}')" == "false true" ]

healthy=$PREFIX-healthy
"$DOCKER" run -d --name "$healthy" --health-cmd true --health-interval 1s busybox:latest \
  sh -c 'trap "exit 0" TERM; while :; do sleep 1; done' >/dev/null
health_is() { [[ "$(inspect "$1" '{{.State.Health.Status}}')" == "$2" ]]; }
check "the health check passes" wait_until 60 health_is "$healthy" healthy
run "$VAZCTL" ps
check "ps shows the health after the state" out_has "^$healthy +[0-9a-f]{12} +busybox:latest +running \\(healthy\\) +no$"
check "ps shows no health for a container without a check" out_has "^$web +[0-9a-f]{12} +busybox:latest +running +yes$"
run "$VAZCTL" ps --json
check "ps --json has the health apart" json_query \
  "[(c['state'], c.get('health')) for c in d if c['name'] == '$healthy'] == [('running', 'healthy')]
   and [c.get('health') for c in d if c['name'] == '$web'] == [None]"

# ---------------------------------------------------------------- upgrade

# The command of the images made here: runs until it is stopped.
readonly SERVE='["sh", "-c", "trap '"'"'exit 0'"'"' TERM; while :; do sleep 1; done"]'

# IMAGE VERSION [CMD]: an image of its own with /version, pushed as IMAGE.
push_image() {
  local builder=$PREFIX-builder
  "$DOCKER" rm -f "$builder" >/dev/null 2>&1
  "$DOCKER" run --name "$builder" busybox:latest sh -c "echo $2 > /version" >/dev/null
  "$DOCKER" commit --change "CMD ${3:-$SERVE}" "$builder" "$1" >/dev/null
  "$DOCKER" rm "$builder" >/dev/null
  "$DOCKER" push "$1" >/dev/null
}
short() { local id=${1#sha256:}; echo "${id:0:12}"; }

image=$VAZ_REGISTRY/$PREFIX-app:v1
app=$PREFIX-app
push_image "$image" one
"$DOCKER" run -d --name "$app" -e MODE=prod "$image" >/dev/null
old_id=$(inspect "$app" '{{.Image}}')

check_usage "$VAZCTL" \
  "upgrade --username u $app|^vazctl: upgrade: --username and --password-stdin go together$" \
  "upgrade --check|missing arguments"
run "$VAZCTL" upgrade --check "$app" "$web"
check "check of an unchanged tag and an imported image exits 0" rc_is 0
check "check of an unchanged tag says up-to-date, of an imported image unknown" \
  out_is "$(printf '%s up-to-date\n%s unknown' "$app" "$web")"
push_image "$image" two
new_id=$("$DOCKER" image inspect -f '{{.Id}}' "$image")
run "$VAZCTL" upgrade --check "$app"
check "check of a changed tag says newer-available" out_is "$app newer-available"
check "check changes nothing" [ "$(inspect "$app" '{{.Image}}')" == "$old_id" ]

run "$VAZCTL" upgrade "$app"
check "upgrade exits 0" rc_is 0
check "upgrade says what it did" out_has "^$app upgraded $image $(short "$old_id") -> $(short "$new_id")$"
check "upgrade: the new image runs" [ "$(inspect "$app" '{{.Image}} {{.State.Running}}')" == "$new_id true" ]
check "upgrade: the setting is kept" [ "$("$DOCKER" exec "$app" sh -c 'echo $MODE; cat /version')" == "$(printf 'prod\ntwo')" ]
check "upgrade: one container is left" [ "$("$DOCKER" ps -aq --filter "name=^/?$app" | wc -l)" == 1 ]
check "upgrade: the profile names the new container" [ "$(profile_member "$app" id)" == "$(inspect "$app" '{{.Id}}')" ]
run "$VAZCTL" upgrade "$app"
check "upgrade again exits 0" rc_is 0
check "upgrade again says up-to-date" out_has "^$app up-to-date$"

# A newer image whose command does not exist: put back, exit 1.
running_id=$(inspect "$app" '{{.Id}}')
push_image "$image" three '["/no/such/command"]'
run "$VAZCTL" upgrade "$app"
check "a failed upgrade exits 1" rc_is 1
check "a failed upgrade names the step and says it was put back" \
  err_has "^vazctl: $app: .*upgrade of $app failed at starting the new container: .*; put back as it was$"
check "a failed upgrade leaves the old container running" \
  [ "$(inspect "$app" '{{.Id}} {{.State.Running}}')" == "$running_id true" ]
check "a failed upgrade leaves one container" [ "$("$DOCKER" ps -aq --filter "name=^/?$app" | wc -l)" == 1 ]

finish_checks "vazctl keeping tests"
