#!/usr/bin/env bash
# vazctl version, info, system df and the prunes against a throwaway
# engine: tables and --json members, the engine's own figures, and prunes
# that refuse without -f off a terminal and remove what they list.
#
#   vazctl_system_test.sh VAZCTL ENGINE_DIR PROFILE_DIR
#
# VAZCTL talks to the engine of ENGINE_DIR (started by scripts/test-engine
# or scripts/test-podman) and keeps profiles in PROFILE_DIR.
set -uo pipefail

[[ $# -eq 3 ]] || { sed -n '2,9p' "$0" >&2; exit 2; }
readonly VAZCTL=$1 ENGINE_DIR=$2 PROFILES=${3%/}

# shellcheck disable=SC1091
source "$ENGINE_DIR/env" || { echo "no engine env in $ENGINE_DIR" >&2; exit 1; }
export DOCKER_HOST
readonly DOCKER=$VAZ_DOCKER
readonly PREFIX=vzsy   # every container, image, network, volume and profile made here starts with it
readonly LABEL=vzsy=yes
# shellcheck source=tests/cli/engine_differences.sh
source "$(dirname "${BASH_SOURCE[0]}")/engine_differences.sh"

SCRATCH=$(mktemp -d /tmp/vzsy.XXXXXX)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
readonly SCRATCH

cleanup() {
  local names
  remove_made containers
  names=$("$DOCKER" images -q --filter "label=$LABEL" 2>/dev/null)
  [[ -z "$names" ]] || "$DOCKER" rmi -f $names >/dev/null 2>&1
  remove_made networks volumes
  rm -f "$PROFILES/$PREFIX"*.config
  remove_scratch
}
trap cleanup EXIT
mkdir -p "$PROFILES"

# ----------------------------------------------------------------- version

run "$VAZCTL" version
check "version exits 0" rc_is 0
check "version shows the engine's release" \
  out_has "^Engine version: +$("$DOCKER" version --format '{{.Server.Version}}' | sed 's/[.+]/\\&/g')$"
check "version shows the API versions, the one spoken last" \
  out_has "^API version: +$("$DOCKER" version --format '{{.Server.APIVersion}}' | sed 's/\./\\./g') \(minimum $(difference version_min_api_version | sed 's/\./\\./g'), spoken 1\.41\)$"
check "version shows OS and architecture" out_has '^OS/Arch: +linux/amd64$'

run "$VAZCTL" version --json
check "version --json has exactly its members" json_query \
  "sorted(d) == ['api_version', 'arch', 'kernel_version', 'min_api_version', 'os', 'version']"
check "version --json gives the engine's values" json_query \
  "d['version'] == '$("$DOCKER" version --format '{{.Server.Version}}')' and d['os'] == 'linux' \
   and d['min_api_version'] == '$(difference version_min_api_version)' \
   and d['kernel_version'] == '$("$DOCKER" version --format '{{.Server.KernelVersion}}')'"

# -------------------------------------------------------------------- info

docker_run "$PREFIX-running"
run "$VAZCTL" info --json
check "info exits 0" rc_is 0
check "info --json has exactly its members" json_query \
  "sorted(d) == sorted(['containers', 'containers_running', 'containers_paused', 'containers_stopped', 'images', \
   'storage_driver', 'logging_driver', 'cgroup_driver', 'cgroup_version', 'memory_total', 'cpus', 'name', \
   'server_version', 'warnings'])"
readonly OWN_INFO=$("$DOCKER" info --format '{{json .}}')
check "info --json gives the engine's figures" json_query \
  "(lambda o: d['containers'] == o['Containers'] and d['containers_running'] == o['ContainersRunning'] \
     and d['containers_running'] >= 1 and d['images'] == o['Images'] and d['storage_driver'] == o['Driver'] \
     and d['memory_total'] == o['MemTotal'] and d['cpus'] == o['NCPU'] and d['name'] == o['Name'] \
     and d['server_version'] == o['ServerVersion'] and d['cgroup_version'] == o['CgroupVersion'] \
     and d['logging_driver'] == o['LoggingDriver'] and isinstance(d['warnings'], list))(json.loads('''$OWN_INFO'''))"

run "$VAZCTL" info
check "info shows the running containers" out_has "^ Running: +[1-9][0-9]*$"
check "info shows the storage driver" out_has '^Storage Driver: +vfs$'
check "info shows the logging driver as the engine gives it" \
  out_has "^Logging Driver:( +$(difference info_logging_driver | sed 's/^empty$//'))?$"
check "info shows the memory in units" out_has '^Total Memory: +[0-9.]+ ?[kMGT]i?B$'

# --------------------------------------------------------------- system df

"$DOCKER" volume create --label "$LABEL" "$PREFIX-vol" >/dev/null
"$DOCKER" run --rm -v "$PREFIX-vol:/data" busybox:latest sh -c 'dd if=/dev/zero of=/data/blob bs=1000 count=300 2>/dev/null'
run "$VAZCTL" system df
check "system df exits 0" rc_is 0
check "system df has the docker command's columns" out_has '^TYPE +TOTAL +ACTIVE +SIZE +RECLAIMABLE$'
for kind in Images Containers 'Local Volumes' 'Build Cache'; do
  check "system df has a row of $kind" out_has "^$kind +[0-9]+ +[0-9]+ +[0-9.]+ ?[kMGT]?i?B +[0-9.]+ ?[kMGT]?i?B"
done

run "$VAZCTL" system df --json
check "system df --json has the four kinds, each with its figures" json_query \
  "sorted(d) == ['build_cache', 'containers', 'images', 'volumes'] and all( \
   {'count', 'size', 'reclaimable'} <= set(d[k]) and 'items' not in d[k] for k in d)"
check "system df --json counts the engine's containers" json_query \
  "d['containers']['count'] == $("$DOCKER" ps -aq | wc -l)"

run "$VAZCTL" system df -v --json
check "system df -v --json lists each item with its name or id and size" json_query \
  "all(isinstance(d[k]['items'], list) and all({'id', 'name', 'size'} <= set(i) for i in d[k]['items']) for k in d) \
   and any(i['name'] == '$PREFIX-vol' and i['size'] >= 300000 for i in d['volumes']['items']) \
   and any(i['name'] == '$PREFIX-running' for i in d['containers']['items'])"
run "$VAZCTL" system df -v
check "system df -v lists the volume" out_has "^$PREFIX-vol +"

# ------------------------------------------------------------------ prunes

# A stopped container with a profile, one without, a running one with one.
"$DOCKER" create --name "$PREFIX-stopped" --label "$LABEL" busybox:latest true >/dev/null
"$DOCKER" create --name "$PREFIX-bare" --label "$LABEL" busybox:latest true >/dev/null
"$DOCKER" rm -f "$PREFIX-running" >/dev/null
"$DOCKER" create --name "$PREFIX-running" --label "$LABEL" busybox:latest \
  sh -c 'trap "exit 0" TERM; while :; do sleep 1; done' >/dev/null
# Their first vazctl command adopts them.
"$VAZCTL" stop "$PREFIX-stopped" >/dev/null
"$VAZCTL" start "$PREFIX-running" >/dev/null
check "the stopped container has a profile" test -f "$PROFILES/$PREFIX-stopped.config"
check "the running container has a profile" test -f "$PROFILES/$PREFIX-running.config"

for words in "container prune" "image prune" "system prune"; do
  read -ra argv <<<"$words"
  run "$VAZCTL" "${argv[@]}" --filter "label=$LABEL" </dev/null
  check "$words without -f off a terminal is a usage error" rc_is 64
  check "$words without -f says why" err_has 'give -f'
  check "$words without -f writes nothing to stdout" out_empty
done
check "the refused prunes removed nothing" test -n "$("$DOCKER" ps -aq --filter name=$PREFIX-stopped)"

STOPPED_ID=$("$DOCKER" inspect -f '{{.Id}}' "$PREFIX-stopped")
BARE_ID=$("$DOCKER" inspect -f '{{.Id}}' "$PREFIX-bare")
run "$VAZCTL" container prune -f --filter "label=$LABEL" --json
check "container prune exits 0" rc_is 0
check "container prune --json names what went and the profile" json_query \
  "sorted(d) == ['containers_deleted', 'profiles_removed', 'space_reclaimed'] \
   and sorted(d['containers_deleted']) == sorted(['$STOPPED_ID', '$BARE_ID']) \
   and d['profiles_removed'] == ['$PREFIX-stopped'] and isinstance(d['space_reclaimed'], int)"
check "container prune removed the profile" test ! -e "$PROFILES/$PREFIX-stopped.config"
check "container prune kept the running container's profile" test -f "$PROFILES/$PREFIX-running.config"
check "container prune kept the running container" test -n "$("$DOCKER" ps -q --filter name=$PREFIX-running)"

"$DOCKER" create --name "$PREFIX-table" --label "$LABEL" busybox:latest true >/dev/null
TABLE_ID=$("$DOCKER" inspect -f '{{.Id}}' "$PREFIX-table")
run "$VAZCTL" container prune --force --filter "label=$LABEL"
prune_table() {
  [[ "$OUT" =~ ^"Deleted Containers:"$'\n'"$TABLE_ID"$'\n\n'"Total reclaimed space: "[0-9.]+" "?[kMG]?B$ ]]
}
check "container prune lists what went and the space" prune_table

# Images: a dangling one of the label (its name moved on), and a tagged one.
# Built, not committed: Podman's commit refuses the label change the docker
# command sends. Each build writes a text of its own, so no build is served
# from the engine's cache.
# (Called in a subshell: the clock, not a counter, tells the builds apart.)
image_of() {
  mkdir -p "$SCRATCH/build"
  printf 'FROM busybox:latest\nLABEL %s\nRUN echo %s %s > /made\n' "$LABEL" "$1" "$(date +%s%N)" >"$SCRATCH/build/Dockerfile"
  "$DOCKER" build --network none -q -t "$1" "$SCRATCH/build" >/dev/null 2>&1
  "$DOCKER" image inspect -f '{{.Id}}' "$1"
}
DANGLING=$(image_of "$PREFIX-image:1")
image_of "$PREFIX-image:1" >/dev/null
TAGGED=$(image_of "$PREFIX-tagged:1")
run "$VAZCTL" image prune -f --filter "label=$LABEL" --json
check "image prune exits 0" rc_is 0
check "image prune --json names what went" json_query \
  "sorted(d) == ['images_deleted', 'images_untagged', 'space_reclaimed'] \
   and '${DANGLING#sha256:}' in [i.replace('sha256:', '') for i in d['images_deleted']] \
   and '${TAGGED#sha256:}' not in [i.replace('sha256:', '') for i in d['images_deleted']]"
check "image prune kept the tagged image" "$DOCKER" image inspect "$PREFIX-tagged:1" >/dev/null
run "$VAZCTL" image prune -a -f --filter "label=$LABEL"
if [[ "$(difference image_prune_all_status)" == 200 ]]; then
  check "image prune -a exits 0" rc_is 0
  check "image prune -a lists the untagged reference" out_has "^untagged: .*$PREFIX-tagged:1$"
  check "image prune -a lists the deleted image" out_has "^deleted: (sha256:)?${TAGGED#sha256:}$"
  check "image prune -a removed the tagged image" test -z "$("$DOCKER" images -q "$PREFIX-tagged:1")"
else
  check "image prune -a fails with the engine's text" err_has "$(difference image_prune_all_text)"
  check "image prune -a exits 1" rc_is 1
  check "image prune -a removed nothing" "$DOCKER" image inspect "$PREFIX-tagged:1" >/dev/null
fi

# System prune: containers, networks, volumes when asked, images.
"$DOCKER" create --name "$PREFIX-sys" --label "$LABEL" busybox:latest true >/dev/null
"$VAZCTL" stop "$PREFIX-sys" >/dev/null
"$DOCKER" network create --label "$LABEL" "$PREFIX-net" >/dev/null
SYS_ID=$("$DOCKER" inspect -f '{{.Id}}' "$PREFIX-sys")
run "$VAZCTL" system prune -f --filter "label=$LABEL" --json
check "system prune exits 0" rc_is 0
check "system prune --json has each kind" json_query \
  "sorted(d) == ['containers', 'images', 'networks', 'space_reclaimed', 'volumes'] \
   and d['containers']['containers_deleted'] == ['$SYS_ID'] and d['containers']['profiles_removed'] == ['$PREFIX-sys'] \
   and d['networks']['networks_deleted'] == ['$PREFIX-net'] and d['volumes']['volumes_deleted'] == []"
check "system prune without --volumes kept the volume" "$DOCKER" volume inspect "$PREFIX-vol" >/dev/null
check "system prune kept the running container" test -n "$("$DOCKER" ps -q --filter name=$PREFIX-running)"

run "$VAZCTL" system prune -f --volumes --filter "label=$LABEL"
check "system prune --volumes exits 0" rc_is 0
check "system prune --volumes lists the volume" out_has "^Deleted Volumes:$"
check "system prune --volumes lists it by name" out_has "^$PREFIX-vol$"
check "system prune ends with the space" out_has '^Total reclaimed space: [0-9.]+ ?[kMG]?B$'
check "system prune --volumes removed the volume" test -z "$("$DOCKER" volume ls -q --filter name=$PREFIX-vol)"

check_usage "$VAZCTL" \
  "system prune --filter nokey|--filter" \
  "container prune extra|"

finish_checks "vazctl system"
