#!/usr/bin/env bash
# vazctl create against the throwaway real engine: profile files that would
# make another container than they describe are refused with their reason,
# inputs that are no profile file are not read, and no container is left
# without its profile.
#
#   vazctl_create_test.sh VAZCTL ENGINE_DIR PROFILE_DIR
#
# VAZCTL talks to the engine of ENGINE_DIR (started by scripts/test-engine
# or scripts/test-podman) and keeps profiles in PROFILE_DIR.
set -uo pipefail

[[ $# -eq 3 ]] || { sed -n '2,10p' "$0" >&2; exit 2; }
readonly VAZCTL=$1 ENGINE_DIR=$2 PROFILES=${3%/}

# shellcheck disable=SC1091
source "$ENGINE_DIR/env" || { echo "no engine env in $ENGINE_DIR" >&2; exit 1; }
export DOCKER_HOST
readonly DOCKER=$VAZ_DOCKER
readonly PREFIX=vzcreate   # every container and profile made here starts with it
# Where the engines answer differently: difference KEY [NAME].
# shellcheck source=tests/cli/engine_differences.sh
source "$(dirname "${BASH_SOURCE[0]}")/engine_differences.sh"
# The modes of bindings made with "rw" and "ro" as inspect gives them back
# (Podman adds its propagation options).
RW_MODE=$(difference bind_mode_read_back) && RO_MODE=$(difference bind_ro_mode_read_back) || exit 1
# The host path of a binding given as "/share/./data", as inspect gives it
# back (Podman cleans it).
[[ $(difference bind_source_read_back) == /a/b ]] && DOT=/ || DOT=/./
readonly RW_MODE RO_MODE DOT

SCRATCH=$(mktemp -d /tmp/vzcreate.XXXXXX)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
readonly SCRATCH AWAY=$PROFILES.vzcreate-away

# Removes the scratch folder only: below /tmp, made by mktemp above, no
# symbolic link, and never across a mount.
cleanup() {
  remove_made containers
  # The profile folder, if a case moved it away.
  [[ -d "$AWAY" && ! -e "$PROFILES" ]] && mv -- "$AWAY" "$PROFILES"
  rm -f "$PROFILES/$PREFIX"*.config
  remove_scratch
}
trap cleanup EXIT

no_container() { [[ -z "$("$DOCKER" ps -aq --filter "name=^/?$1\$")" ]]; }
no_profile() { [[ ! -e "$PROFILES/$1.config" ]]; }

# profile NAME [EXTRA_MEMBERS]: a profile file's text.
profile() {
  printf '{"id": "", "name": "%s", "image": "busybox:latest", "cmd": "sleep 300"%s}\n' "$1" "${2:+, $2}"
}

mkdir -p "$PROFILES" "$SCRATCH/volume1/vzshare/data" "$SCRATCH/volume1/vzshare2"
printf 'vzshare=%s\n' "$SCRATCH/volume1/vzshare" >"$SCRATCH/shares"
export VOZADAZORA_SHARES=$SCRATCH/shares
# Links inside the share: two that lead out of it, one that stays inside.
ln -s /etc "$SCRATCH/volume1/vzshare/etc"
ln -s .. "$SCRATCH/volume1/vzshare/up"
ln -s data "$SCRATCH/volume1/vzshare/inside"
# The share service's substitute notes every lookup here.
export VOZADAZORA_LOOKUP_LOG=$SCRATCH/lookups

# ---------------------------------------------------------------- refused profiles

# MEMBERS|MESSAGE: the profile vzcreate-bad with these members is refused
# with exactly "vazctl: FILE: MESSAGE" (FILE for what the file says, the
# container's name for what the library refuses); nothing reaches the
# engine or the store.
bad=$PREFIX-bad
file=$SCRATCH/bad.json
refused=(
  # Numbers the profile's fields cannot hold: read as their defaults, they
  # would create a container without the setting.
  "\"memory_limit\": 9223372036854775808|F|not a valid profile: memory_limit 9223372036854775808 is out of range: the profile holds whole numbers from -9223372036854775808 to 9223372036854775807"
  "\"cpu_priority\": 4294967296|F|not a valid profile: cpu_priority 4294967296 is out of range: the profile holds whole numbers from -2147483648 to 2147483647"
  "\"port_bindings\": [{\"container_port\": 80, \"host_port\": 10000000000}]|F|not a valid profile: port_bindings[0].host_port 10000000000 is out of range: the profile holds whole numbers from -2147483648 to 2147483647"
  "\"memory_limit\": -1|N|memory_limit -1 is negative"
  # Values the engine refuses, or takes and then fails the start on.
  "\"cpu_priority\": 1|N|cpu_priority 1 is outside the CPU shares the engine takes (2 to 262144)"
  "\"cpu_priority\": 262145|N|cpu_priority 262145 is outside the CPU shares the engine takes (2 to 262144)"
  "\"restart_policy\": \"sometimes\"|N|restart_policy \"sometimes\" is not a restart policy (no, always, unless-stopped, on-failure or on-failure:N)"
  "\"restart_policy\": \"always:3\"|N|restart_policy \"always:3\" is not a restart policy (no, always, unless-stopped, on-failure or on-failure:N)"
  "\"restart_policy\": 1|F|not a valid profile: restart_policy must be a string, not a number"
  # Members of the wrong kind: read as their default, they would be lost.
  "\"memory_limit\": \"64m\"|F|not a valid profile: memory_limit must be a whole number, not a string"
  "\"cpu_priority\": 1.5|F|not a valid profile: cpu_priority must be a whole number, not 1.5"
  "\"priviledged\": \"yes\"|F|not a valid profile: priviledged must be true or false, not a string"
  "\"cmd\": [\"sleep\", \"300\"]|F|not a valid profile: cmd must be a string, not an array"
  "\"env_variables\": [{\"key\": \"A\", \"value\": 1}]|F|not a valid profile: env_variables[0].value must be a string, not a number"
  "\"volume_bindings\": {\"host_volume_file\": \"/vzshare/data\"}|F|not a valid profile: volume_bindings must be an array of objects, not an object"
  "\"links\": [\"db:database\"]|F|not a valid profile: links[0] must be an object, not a string"
  "\"shortcut\": {\"enable_shortcut\": 1}|F|not a valid profile: shortcut.enable_shortcut must be true or false, not a number"
  # Commands that do not split: left out, the image's own command would run.
  "\"cmd\": \"env MODE=prod sleep 30\"|N|cmd \"env MODE=prod sleep 30\" does not split into words at byte 9: \"=\" must be quoted (write \\=, or put the word in quotes: '...')"
  "\"cmd\": \"httpd --x=\$HOME\"|N|cmd \"httpd --x=\$HOME\" does not split into words at byte 10: \"=\" must be quoted (write \\=, or put the word in quotes: '...')"
  "\"cmd\": \"httpd '--x=\$HOME\"|N|cmd \"httpd '--x=\$HOME\" does not split into words at byte 7: this single quote is never closed"
  # A binding that leaves its share: the host's /etc in the container.
  "\"volume_bindings\": [{\"host_volume_file\": \"/vzshare/../../../../etc\", \"mount_point\": \"/x\", \"type\": \"rw\"}]|N|volume binding \"/vzshare/../../../../etc\" is refused: \"..\" cannot be part of a bound path"
  "\"volume_bindings\": [{\"host_volume_file\": \"vzshare/data\", \"mount_point\": \"/x\", \"type\": \"rw\"}]|N|volume binding \"vzshare/data\" is refused: a host path begins with \"/\" and the name of its share"
  # Symbolic links inside the share count where they lead.
  "\"volume_bindings\": [{\"host_volume_file\": \"/vzshare/etc\", \"mount_point\": \"/x\", \"type\": \"rw\"}]|N|volume binding \"/vzshare/etc\" is refused: its real path /etc lies outside its share's folder $SCRATCH/volume1/vzshare"
  "\"volume_bindings\": [{\"host_volume_file\": \"/vzshare/up/vzshare2\", \"mount_point\": \"/x\", \"type\": \"rw\"}]|N|volume binding \"/vzshare/up/vzshare2\" is refused: its real path $SCRATCH/volume1/vzshare2 lies outside its share's folder $SCRATCH/volume1/vzshare"
)
for entry in "${refused[@]}"; do
  IFS='|' read -r members subject message <<<"$entry"
  profile "$bad" "$members" >"$file"
  [[ "$subject" == F ]] && subject=$file || subject=$bad
  run "$VAZCTL" create "$file"
  check "refused ($members) exits 1" rc_is 1
  check "refused ($members) says why" err_is "vazctl: $subject: $message"
  check "refused ($members) made no container" no_container "$bad"
  check "refused ($members) stored no profile" no_profile "$bad"
done

# ---------------------------------------------------------------- inputs that are no profile file

mkfifo "$SCRATCH/fifo"
truncate -s 17M "$SCRATCH/huge.json"
inputs=(
  "/dev/zero|not a regular file"
  "$SCRATCH/fifo|not a regular file"
  "$SCRATCH|not a regular file"
  "$SCRATCH/huge.json|larger than 16 MiB, which no profile is"
)
for entry in "${inputs[@]}"; do
  IFS='|' read -r input message <<<"$entry"
  run timeout 20 "$VAZCTL" create "$input"
  check "create $input exits 1" rc_is 1
  check "create $input says why" err_is "vazctl: $input: $message"
done

# ---------------------------------------------------------------- a profile that cannot be saved

name=$PREFIX-nostore
profile "$name" >"$SCRATCH/nostore.json"
mv -- "$PROFILES" "$AWAY"
run "$VAZCTL" create "$SCRATCH/nostore.json"
mv -- "$AWAY" "$PROFILES"
check "no profile folder: create exits 1" rc_is 1
check "no profile folder: create says why" \
  err_is "vazctl: $name: its profile cannot be saved: the profile folder $PROFILES/: No such file or directory"
check "no profile folder: no container is left" no_container "$name"

# ---------------------------------------------------------------- what is written right is created

good=$PREFIX-good
profile "$good" '"cmd": "env '"'"'MODE=prod'"'"' X\\=\\$HOME sleep 30", "memory_limit": 67108864,
  "volume_bindings": [{"host_volume_file": "/vzshare/./data", "mount_point": "/data", "type": "rw"}]' \
  >"$SCRATCH/good.json"
run "$VAZCTL" create "$SCRATCH/good.json"
check "quoted command: create exits 0" rc_is 0
check "quoted command: the engine has the words" \
  [ "$("$DOCKER" inspect -f '{{json .Config.Cmd}}' "$good")" == '["env","MODE=prod","X=$HOME","sleep","30"]' ]
check "quoted command: the engine has the volume" \
  [ "$("$DOCKER" inspect -f '{{json .HostConfig.Binds}}' "$good")" == "[\"$SCRATCH/volume1/vzshare${DOT}data:/data:$RW_MODE\"]" ]
check "quoted command: the profile is stored" [ -e "$PROFILES/$good.config" ]

# A link that stays inside the share is bound as the profile names it, and
# each binding costs two lookups: the tool's check and the creation's one.
linked=$PREFIX-linked
profile "$linked" '"volume_bindings": [{"host_volume_file": "/vzshare/inside", "mount_point": "/data", "type": "rw"},
  {"host_volume_file": "/vzshare/data", "mount_point": "/more", "type": "ro"}]' >"$SCRATCH/linked.json"
: >"$VOZADAZORA_LOOKUP_LOG"
run "$VAZCTL" create "$SCRATCH/linked.json"
check "link inside the share: create exits 0" rc_is 0
# (In the order given on Docker, by host path on Podman: bind_order_read_back.)
binds=$("$DOCKER" inspect -f '{{json .HostConfig.Binds}}' "$linked" |
  python3 -c 'import json, sys; print("\n".join(sorted(json.load(sys.stdin))))')
check "link inside the share: the engine has the volumes" \
  [ "$binds" == "$SCRATCH/volume1/vzshare/data:/more:$RO_MODE"$'\n'"$SCRATCH/volume1/vzshare/inside:/data:$RW_MODE" ]
check "link inside the share: two lookups per binding" \
  [ "$(cat "$VOZADAZORA_LOOKUP_LOG")" == "$(printf 'vzshare\nvzshare\nvzshare\nvzshare')" ]

# A restart policy and a limit beyond 32 bits reach the engine and the store.
kept=$PREFIX-kept
profile "$kept" '"memory_limit": 3221225472, "restart_policy": "on-failure:2"' >"$SCRATCH/kept.json"
run "$VAZCTL" create "$SCRATCH/kept.json"
check "policy and 3 GiB: create exits 0" rc_is 0
check "policy and 3 GiB: the engine has both" \
  [ "$("$DOCKER" inspect -f '{{.HostConfig.Memory}} {{.HostConfig.RestartPolicy.Name}}:{{.HostConfig.RestartPolicy.MaximumRetryCount}}' "$kept")" == "3221225472 on-failure:2" ]
run "$VAZCTL" profile show "$kept"
check "policy and 3 GiB: profile show has both" json_query \
  "d['memory_limit'] == 3221225472 and d['restart_policy'] == 'on-failure:2'"
run "$VAZCTL" profile show "$good"
check "profile show names the policy of a file without one" json_query "d['restart_policy'] == 'no'"
check "the file of a profile without a policy has none" \
  [ "$(grep -c restart_policy "$PROFILES/$good.config")" == 0 ]

finish_checks "vazctl create tests"
