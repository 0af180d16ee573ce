#!/usr/bin/env bash
# vazctl network and volume commands against a throwaway engine: tables and
# --json, filters, refusals in the engine's words, prunes that ask first,
# and vazctl create with networks and named volumes.
#
#   vazctl_netvol_test.sh VAZCTL ENGINE_DIR PROFILE_DIR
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
readonly PREFIX=vznv   # every network, volume, container and profile made here starts with it
# shellcheck source=tests/cli/engine_differences.sh
source "$(dirname "${BASH_SOURCE[0]}")/engine_differences.sh"

SCRATCH=$(mktemp -d /tmp/vznv.XXXXXX)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
readonly SCRATCH

cleanup() {
  remove_made containers
  remove_made networks volumes
  rm -f "$PROFILES/$PREFIX"*.config
  remove_scratch
}
trap cleanup EXIT
mkdir -p "$PROFILES"

# ---------------------------------------------------------------- networks

run "$VAZCTL" network create --label vznv=yes --internal "$PREFIX-net"
check "network create prints the id" out_has '^[0-9a-f]{64}$'
check "network create exits 0" rc_is 0
readonly NET_ID=$OUT

run "$VAZCTL" network ls --filter label=vznv=yes
check "network ls exits 0" rc_is 0
check "network ls has the docker command's columns" out_has '^NETWORK ID +NAME +DRIVER +SCOPE$'
check "network ls shows the network, short id first" out_has "^${NET_ID:0:12} +$PREFIX-net +bridge +local$"
check "network ls shows the matching network only" test "$(wc -l <<<"$OUT")" -eq 2

run "$VAZCTL" network ls -f label=vznv=yes --json
check "network ls --json is one array of the record" json_query \
  "len(d) == 1 and d[0]['name'] == '$PREFIX-net' and d[0]['id'] == '$NET_ID' and d[0]['internal'] is True \
   and d[0]['labels'] == {'vznv': 'yes'} and 'ipam' in d[0] and d[0]['containers'] == []"

run "$VAZCTL" network ls -q --filter "name=$PREFIX-net"
check "network ls -q gives short ids" out_is "${NET_ID:0:12}"

docker_run "$PREFIX-c1"
run "$VAZCTL" network connect --alias db --alias sql "$PREFIX-net" "$PREFIX-c1"
check "network connect exits 0 and prints nothing" rc_is 0
check "network connect prints nothing" out_empty
check "the engine has the aliases" grep -q '"db"' <<<"$("$DOCKER" inspect -f '{{json .NetworkSettings.Networks}}' "$PREFIX-c1")"

run "$VAZCTL" network inspect "$PREFIX-net"
check "network inspect names the container" json_query \
  "len(d) == 1 and [c['name'] for c in d[0]['containers']] == ['$PREFIX-c1']"

run "$VAZCTL" network inspect "$PREFIX-net" "$PREFIX-none"
check "network inspect of one unknown exits 1" rc_is 1
check "network inspect still shows the one found" json_query "len(d) == 1"
check "network inspect says which was not found" err_has "^vazctl: $PREFIX-none: 404 "

run "$VAZCTL" network rm "$PREFIX-net"
check "network rm of a network in use exits 1" rc_is 1
check "network rm of a network in use keeps the engine's text" \
  err_has "^vazctl: $PREFIX-net: $(difference network_in_use_status) .*$(difference network_in_use_text)"

run "$VAZCTL" network disconnect "$PREFIX-net" "$PREFIX-c1"
check "network disconnect exits 0" rc_is 0
run "$VAZCTL" network rm "$PREFIX-net"
check "network rm exits 0" rc_is 0
check "network rm prints the name" out_is "$PREFIX-net"

"$VAZCTL" network create --label vznv=prune "$PREFIX-p1" >/dev/null
"$VAZCTL" network create --label vznv=prune "$PREFIX-p2" >/dev/null
run "$VAZCTL" network prune --filter label=vznv=prune </dev/null
check "network prune without -f off a terminal is a usage error" rc_is 64
check "network prune without -f says why" err_has 'give -f'
check "network prune without -f removes nothing" test -n "$("$DOCKER" network ls -q --filter name=$PREFIX-p1)"
run "$VAZCTL" network prune -f --filter label=vznv=prune --json
check "network prune --json lists what went" json_query \
  "sorted(d['networks_deleted']) == ['$PREFIX-p1', '$PREFIX-p2']"
"$VAZCTL" network create --label vznv=prune "$PREFIX-p3" >/dev/null
run "$VAZCTL" network prune -f --filter label=vznv=prune
check "network prune lists what went" out_is "Deleted Networks:
$PREFIX-p3"

check_usage "$VAZCTL" \
  "network create --gateway 10.1.2.1 $PREFIX-x|every gateway needs a --subnet" \
  "network ls --filter nokey|--filter nokey: KEY=VALUE expected" \
  "network create --opt novalue $PREFIX-x|--opt novalue: KEY=VALUE expected" \
  "network connect $PREFIX-x|missing arguments"

# ---------------------------------------------------------------- volumes

run "$VAZCTL" volume create --label vznv=yes "$PREFIX-vol"
check "volume create exits 0" rc_is 0
check "volume create prints the name" out_is "$PREFIX-vol"

run "$VAZCTL" volume ls --filter label=vznv=yes
check "volume ls has the docker command's columns" out_has '^DRIVER +VOLUME NAME$'
check "volume ls shows the volume" out_has "^local +$PREFIX-vol$"

run "$VAZCTL" volume inspect "$PREFIX-vol"
check "volume inspect gives the record" json_query \
  "len(d) == 1 and d[0]['name'] == '$PREFIX-vol' and d[0]['driver'] == 'local' and d[0]['mountpoint'] != '' \
   and d[0]['created_at'] is not None and d[0]['labels'] == {'vznv': 'yes'} and d[0]['scope'] == 'local'"

"$DOCKER" run --rm -v "$PREFIX-vol:/data" busybox:latest sh -c 'dd if=/dev/zero of=/data/blob bs=1000 count=200 2>/dev/null'
"$DOCKER" create --name "$PREFIX-user" -v "$PREFIX-vol:/data" busybox:latest true >/dev/null
run "$VAZCTL" volume rm "$PREFIX-vol"
check "volume rm of a volume in use exits 1" rc_is 1
check "volume rm of a volume in use keeps the engine's text" \
  err_has "^vazctl: $PREFIX-vol: $(difference volume_in_use_status) .*$(difference volume_in_use_text)"
"$DOCKER" rm "$PREFIX-user" >/dev/null

run "$VAZCTL" volume prune -f --filter label=vznv=yes --json
check "volume prune --json lists what went and the bytes" json_query \
  "d['volumes_deleted'] == ['$PREFIX-vol'] and d['space_reclaimed'] >= 200000"
"$VAZCTL" volume create --label vznv=yes "$PREFIX-vol2" >/dev/null
run "$VAZCTL" volume prune --force --filter label=vznv=yes
volume_prune_text() { [[ "$OUT" =~ ^"Deleted Volumes:"$'\n'"$PREFIX-vol2"$'\n\n'"Total reclaimed space: "[0-9.]+" "?[kMG]?B$ ]]; }
check "volume prune lists what went and the space" volume_prune_text
run "$VAZCTL" volume rm "$PREFIX-vol2"
check "volume rm of a volume that is gone exits 1" rc_is 1
run "$VAZCTL" volume rm -f "$PREFIX-vol2"
check "volume rm -f of a volume that is gone exits 0" rc_is 0

# ---------------------------------------------------------------- create

"$VAZCTL" network create "$PREFIX-front" >/dev/null
"$VAZCTL" network create "$PREFIX-back" >/dev/null
"$VAZCTL" volume create "$PREFIX-data" >/dev/null
cat >"$SCRATCH/app.json" <<EOF
{"id": "", "name": "$PREFIX-app", "image": "busybox:latest", "cmd": "sleep 300",
 "volume_bindings": [{"volume": "$PREFIX-data", "container": "/data", "type": "rw"}],
 "networks": [{"name": "$PREFIX-front", "aliases": ["www"]}, "$PREFIX-back"]}
EOF
run "$VAZCTL" create "$SCRATCH/app.json"
check "create with networks and a volume exits 0" rc_is 0
if [[ $(difference network_mode_names_network) == yes ]]; then
  check "the container is created on the first network" \
    test "$("$DOCKER" inspect -f '{{.HostConfig.NetworkMode}}' "$PREFIX-app")" = "$PREFIX-front"
fi
check "the container is on both networks" test "$("$DOCKER" inspect -f \
  '{{range $k, $v := .NetworkSettings.Networks}}{{$k}} {{end}}' "$PREFIX-app")" = "$PREFIX-back $PREFIX-front "
check "the container binds the volume" test "$("$DOCKER" inspect -f '{{json .HostConfig.Binds}}' "$PREFIX-app")" \
  = "[\"$PREFIX-data:/data:$(difference volume_mode_read_back)\"]"
check "the stored profile keeps the forms" grep -q "\"volume\" : \"$PREFIX-data\"" "$PROFILES/$PREFIX-app.config"

cat >"$SCRATCH/host.json" <<EOF
{"id": "", "name": "$PREFIX-host", "image": "busybox:latest", "cmd": "sleep 300",
 "volume_bindings": [{"host": "$SCRATCH", "container": "/scratch", "type": "ro"}]}
EOF
run "$VAZCTL" create "$SCRATCH/host.json"
check "create refuses a host path without --host-paths" rc_is 1
check "create says how to allow it" err_has "--host-paths"
no_container() { ! "$DOCKER" inspect "$1" >/dev/null 2>&1; }
check "create made no container for it" no_container "$PREFIX-host"
run "$VAZCTL" create --host-paths "$SCRATCH/host.json"
check "create --host-paths binds it" rc_is 0
check "the host path is bound as it stands" \
  test "$("$DOCKER" inspect -f '{{json .HostConfig.Binds}}' "$PREFIX-host")" \
  = "[\"$SCRATCH:/scratch:$(difference bind_ro_mode_read_back)\"]"

cat >"$SCRATCH/missing.json" <<EOF
{"id": "", "name": "$PREFIX-missing", "image": "busybox:latest", "networks": ["$PREFIX-nosuch"]}
EOF
run "$VAZCTL" create "$SCRATCH/missing.json"
check "create with a network that does not exist exits 1" rc_is 1
check "create names the network" err_has "$PREFIX-nosuch"
check "create made no container for it" no_container "$PREFIX-missing"

printf '{"id": "", "name": "%s", "image": "busybox:latest", "networks": [{"name": 5}]}\n' "$PREFIX-bad" \
  >"$SCRATCH/bad.json"
run "$VAZCTL" create "$SCRATCH/bad.json"
check "create refuses a network of the wrong kind" err_is \
  "vazctl: $SCRATCH/bad.json: not a valid profile: networks[0].name must be a string, not a number"

finish_checks "vazctl networks and volumes"
