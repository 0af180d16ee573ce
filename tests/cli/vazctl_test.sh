#!/usr/bin/env bash
# vazctl against the throwaway real engine: every command's output and exit
# status, the three kinds of error (engine status, unreachable engine, bad
# arguments), --json parsed back, and a pull's progress on a pseudo-terminal
# and through a pipe.
#
#   vazctl_test.sh VAZCTL VAZCTL_NOWHERE ENGINE_DIR PROFILE_DIR NOWHERE_SOCKET NOWHERE_PROFILE_DIR
#
# VAZCTL talks to the engine of ENGINE_DIR (started by scripts/test-engine)
# and keeps profiles in PROFILE_DIR; VAZCTL_NOWHERE is built for a socket
# that does not exist.
set -uo pipefail

[[ $# -eq 6 ]] || { sed -n '2,12p' "$0" >&2; exit 2; }
readonly VAZCTL=$1 NOWHERE=$2 ENGINE_DIR=$3 PROFILES=${4%/} NOWHERE_SOCKET=$5 NOWHERE_PROFILES=${6%/}

# shellcheck disable=SC1091
source "$ENGINE_DIR/env" || { echo "no engine env in $ENGINE_DIR" >&2; exit 1; }
export DOCKER_HOST
readonly DOCKER=$VAZ_DOCKER REGISTRY=$VAZ_REGISTRY
readonly PREFIX=vzcli   # every container and profile made here starts with it

SCRATCH=$(mktemp -d /tmp/vzcli.XXXXXX)
readonly SCRATCH
failures=0
checks=0

cleanup() {
  local names
  names=$("$DOCKER" ps -aq --filter "name=^/$PREFIX" 2>/dev/null)
  [[ -z "$names" ]] || "$DOCKER" rm -f $names >/dev/null 2>&1
  # Engine tests rely on layers:v1 being only in the registry.
  "$DOCKER" rmi "$REGISTRY/layers:v1" >/dev/null 2>&1
  rm -f "$PROFILES/$PREFIX"*.config
  rm -rf "$SCRATCH" "$NOWHERE_PROFILES"
}
trap cleanup EXIT

# ---------------------------------------------------------------- helpers

# run PROGRAM ARGS...: sets OUT, ERR and RC.
run() {
  OUT=$("$@" 2>"$SCRATCH/stderr")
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
out_has() { grep -Eq -- "$1" <<<"$OUT"; }
err_has() { grep -Eq -- "$1" <<<"$ERR"; }
err_is() { [[ "$ERR" == "$1" ]]; }
out_empty() { [[ -z "$OUT" ]]; }
err_empty() { [[ -z "$ERR" ]]; }

# json_query PYTHON_EXPRESSION: evaluates it with d = OUT parsed as JSON;
# true when it holds. Fails when OUT is not JSON.
json_query() {
  python3 -c 'import json, sys
d = json.loads(sys.argv[1])
sys.exit(0 if eval("(" + sys.argv[2] + ")") else 1)' "$OUT" "$1"
}

engine_value() { "$DOCKER" inspect -f "$2" "$1" 2>/dev/null; }
profile_file() { echo "$PROFILES/$1.config"; }
profiles_now() { ls -A "$PROFILES" 2>/dev/null | sort; }

write_profile() {  # write_profile FILE NAME [EXTRA_MEMBERS]
  cat >"$1" <<EOF
{ "id": "", "name": "$2", "image": "busybox:latest", "cmd": "sleep 300",
  "is_package": false, "exporting": false, "is_kibo": false, "kibo_bind_share": ""${3:+, $3} }
EOF
}

mkdir -p "$PROFILES" "$NOWHERE_PROFILES" "$SCRATCH/volume1/vzshare/data"
printf 'vzshare=%s\n' "$SCRATCH/volume1/vzshare" >"$SCRATCH/shares"
export VOZADAZORA_SHARES=$SCRATCH/shares
readonly WEB=$SCRATCH/web.json
write_profile "$WEB" "$PREFIX-web" '
  "env_variables": [{"key": "GREETING", "value": "hello there"}, {"key": "A", "value": "1"}],
  "port_bindings": [{"container_port": 8080, "host_port": 18089, "type": "tcp"}],
  "volume_bindings": [{"host_volume_file": "/vzshare/data", "mount_point": "/data", "type": "rw"}]'

# ---------------------------------------------------------------- bad arguments

# Run with the unreachable copy: a usage error must be found before any
# engine request (which would end in exit 2 instead).
usage_cases=(
  "|usage: vazctl COMMAND"
  "frobnicate|^vazctl: unknown command: frobnicate$"
  "ps extra|^vazctl: ps: too many arguments$"
  "ps --bogus|^vazctl: ps: unknown option --bogus$"
  "images --all|^vazctl: images: unknown option --all$"
  "start|^vazctl: start: missing arguments$"
  "rm|^vazctl: rm: missing arguments$"
  "rename onlyone|^vazctl: rename: missing arguments$"
  "rename a b c|^vazctl: rename: too many arguments$"
  "inspect a b|^vazctl: inspect: too many arguments$"
  "pull|^vazctl: pull: missing arguments$"
  "pull --prefix|^vazctl: pull: --prefix needs a value$"
  "pull img@sha256:00|^vazctl: pull: not an image reference: img@sha256:00$"
  "pull :v1|^vazctl: pull: not an image reference: :v1$"
  "pull busybox:|^vazctl: pull: not an image reference: busybox:$"
  "create|^vazctl: create: missing arguments$"
  "create a.json b.json|^vazctl: create: too many arguments$"
  "profile|^vazctl: unknown command: profile$"
  "profile frob|^vazctl: unknown command: profile frob$"
  "profile show|^vazctl: profile show: missing arguments$"
  "profile rm a b|^vazctl: profile rm: too many arguments$"
)
for entry in "${usage_cases[@]}"; do
  IFS='|' read -r words pattern <<<"$entry"
  read -ra argv <<<"$words"
  run "$NOWHERE" "${argv[@]}"
  check "usage: vazctl $words exits 64" rc_is 64
  check "usage: vazctl $words says why" err_has "$pattern"
  check "usage: vazctl $words prints the usage" err_has '^usage: vazctl '
  check "usage: vazctl $words writes nothing to stdout" out_empty
done

help_cases=(
  "--help|^usage: vazctl COMMAND"
  "-h|^usage: vazctl COMMAND"
  "help|^usage: vazctl COMMAND"
  "profile --help|^usage: vazctl COMMAND"
  "help pull|^usage: vazctl pull \[--prefix PREFIX\] \[--username USER --password-stdin\] REPOSITORY\[:TAG\]$"
  "ps --help|^usage: vazctl ps \[--json\]$"
  "pull --help|^usage: vazctl pull "
  "inspect --help|--engine"
  "rm web --help|profile rm NAME"
  "create --help|^usage: vazctl create PROFILE.json$"
  "profile ls --help|^usage: vazctl profile ls \[--json\]$"
  "profile rm -h|^usage: vazctl profile rm NAME$"
)
for entry in "${help_cases[@]}"; do
  IFS='|' read -r words pattern <<<"$entry"
  read -ra argv <<<"$words"
  run "$NOWHERE" "${argv[@]}"
  check "help: vazctl $words exits 0" rc_is 0
  check "help: vazctl $words shows its text" out_has "$pattern"
  check "help: vazctl $words writes nothing to stderr" err_empty
done
run "$NOWHERE" --help
for word in ps create start stop restart kill rm rename inspect images pull "profile ls" "profile show" "profile rm"; do
  check "help: the overview lists $word" out_has "^  $word "
done

# ---------------------------------------------------------------- unreachable engine

unreachable_cases=("ps" "ps --json" "images" "start $PREFIX-web" "stop $PREFIX-a $PREFIX-b"
                   "rm $PREFIX-web" "rename $PREFIX-a $PREFIX-b" "inspect $PREFIX-web"
                   "inspect --engine $PREFIX-web" "pull busybox" "create $WEB")
for words in "${unreachable_cases[@]}"; do
  read -ra argv <<<"$words"
  run "$NOWHERE" "${argv[@]}"
  check "unreachable: vazctl $words exits 2" rc_is 2
  check "unreachable: vazctl $words says so once, with the socket" \
    err_is "vazctl: cannot reach the Docker Engine at $NOWHERE_SOCKET"
done
check "unreachable: nothing reached the profile store" [ -z "$(ls -A "$NOWHERE_PROFILES")" ]
run "$NOWHERE" profile ls
check "unreachable: profile ls still lists the store" rc_is 0
check "unreachable: profile ls warns about the states" err_has "cannot reach the Docker Engine at $NOWHERE_SOCKET"

# ---------------------------------------------------------------- engine errors

missing=$PREFIX-missing
for words in start stop restart kill rm inspect "inspect --engine" "rename $missing $PREFIX-other"; do
  read -ra argv <<<"$words"
  [[ ${#argv[@]} -gt 1 && "${argv[0]}" == rename ]] || argv+=("$missing")
  run "$VAZCTL" "${argv[@]}"
  check "404: vazctl $words exits 1" rc_is 1
  check "404: vazctl $words names the container, status and message" \
    err_is "vazctl: $missing: 404 No such container: $missing"
  check "404: vazctl $words prints nothing else" out_empty
done
check "404: no profile was made for a missing container" [ ! -e "$(profile_file "$missing")" ]
for words in "profile show" "profile rm"; do
  read -ra argv <<<"$words"
  run "$VAZCTL" "${argv[@]}" "$missing"
  check "no profile: vazctl $words exits 1" rc_is 1
  check "no profile: vazctl $words says so" err_is "vazctl: $missing: no such profile"
done
check "no profile: profile rm created no file" [ ! -e "$(profile_file "$missing")" ]

# ---------------------------------------------------------------- create refused

# Each file is refused with its reason; none may leave a profile or a
# container behind, whether the engine was asked or not.
bad_profiles=(
  'not json at all|not JSON'
  '{"name": "vzcli-bad", "image": "busybox:latest"}|not a profile: it needs "id", "image" and "name"$'
  '{"id": "", "name": "vzcli/bad", "image": "busybox:latest"}|needs a container name without "/"$'
  '{"id": "", "name": "", "image": "busybox:latest"}|needs a container name'
  '{"id": "", "name": "vzcli-bad", "image": ""}|names no image$'
  '{"id": "", "name": "vzcli-bad", "image": "busybox:latest", "port_bindings": [{"container_port": "eighty"}]}|not a valid profile: '
  '{"id": "", "name": "vzcli-bad", "image": "busybox:latest", "volume_bindings": [{"host_volume_file": "/noshare/x", "mount_point": "/x", "type": "rw"}]}|^vazctl: vzcli-bad: volume /noshare/x: its share was not found$'
  '{"id": "", "name": "vzcli-bad", "image": "vzcli/absent:v0"}|^vazctl: vzcli-bad: 404 No such image: vzcli/absent:v0$'
)
before=$(profiles_now)
index=0
for entry in "${bad_profiles[@]}"; do
  index=$((index + 1))
  text=${entry%|*}
  pattern=${entry##*|}
  printf '%s\n' "$text" >"$SCRATCH/bad$index.json"
  run "$VAZCTL" create "$SCRATCH/bad$index.json"
  check "create refused #$index exits 1" rc_is 1
  check "create refused #$index says why on one line" err_has "$pattern"
  check "create refused #$index is one line" [ "$(wc -l <<<"$ERR")" -eq 1 ]
done
run "$VAZCTL" create "$SCRATCH/absent.json"
check "create of a missing file exits 1" rc_is 1
check "create of a missing file names it" err_is "vazctl: $SCRATCH/absent.json: No such file or directory"
check "create refused: the profile store is unchanged" [ "$before" == "$(profiles_now)" ]
check "create refused: no container was made" [ -z "$("$DOCKER" ps -aq --filter "name=^/$PREFIX-bad")" ]

# ---------------------------------------------------------------- a container's life

web=$PREFIX-web
run "$VAZCTL" create "$WEB"
web_id=$(engine_value "$web" '{{.Id}}')
check "create exits 0" rc_is 0
check "create names the container and its short id" [ "$OUT" == "created $web (${web_id:0:12})" ]
check "create: the profile is stored with the new id" \
  grep -q "\"id\" : \"$web_id\"" "$(profile_file "$web")"
check "create: the engine has the environment" \
  [ "$(engine_value "$web" '{{json .Config.Env}}')" == '["A=1","GREETING=hello there"]' ]
check "create: the engine has the volume on the share's directory" \
  [ "$(engine_value "$web" '{{json .HostConfig.Binds}}')" == "[\"$SCRATCH/volume1/vzshare/data:/data:rw\"]" ]
check "create: the engine has the port" \
  [ "$(engine_value "$web" '{{json .HostConfig.PortBindings}}')" == '{"8080/tcp":[{"HostIp":"0.0.0.0","HostPort":"18089"}]}' ]

stored=$(cat "$(profile_file "$web")")
run "$VAZCTL" create "$WEB"
check "create again exits 1" rc_is 1
check "create again reports the engine's conflict" err_has "^vazctl: $web: 409 Conflict\. The container name \"/$web\" is already in use"
check "create again leaves the stored profile alone" [ "$stored" == "$(cat "$(profile_file "$web")")" ]

run "$VAZCTL" start "$web"
check "start exits 0" rc_is 0
check "start says so" [ "$OUT" == "started $web" ]
check "start: the engine runs it" [ "$(engine_value "$web" '{{.State.Running}}')" == true ]
run "$VAZCTL" start "$web"
check "start of a running container exits 0" rc_is 0
check "start of a running container says it already was" [ "$OUT" == "$web: already started" ]

run "$VAZCTL" ps
check "ps exits 0" rc_is 0
check "ps has the header" out_has '^NAME +ID +IMAGE +STATE +PROFILE$'
check "ps lists the running container with its profile" \
  out_has "^$web +${web_id:0:12} +busybox:latest +running +yes$"
run "$VAZCTL" ps --json
check "ps --json exits 0" rc_is 0
check "ps --json is an array holding the container" json_query \
  "any(c['name'] == '$web' and c['id'] == '$web_id' and c['state'] == 'running' and c['profile'] is True
       and c['image'] == 'busybox:latest' for c in d)"

run "$VAZCTL" inspect "$web"
check "inspect exits 0" rc_is 0
check "inspect shows the record" json_query \
  "d['Id'] == '$web_id' and d['Name'] == '/$web' and d['State']['Running'] is True and d['Path'] == 'sleep'"
run "$VAZCTL" inspect --engine "$web"
check "inspect --engine shows the engine's document" json_query \
  "d['Id'] == '$web_id' and d['Config']['Cmd'] == ['sleep', '300'] and 'HostConfig' in d"

run "$VAZCTL" stop "$web"
check "stop exits 0" rc_is 0
check "stop says so" [ "$OUT" == "stopped $web" ]
check "stop: the engine has it stopped" [ "$(engine_value "$web" '{{.State.Running}}')" == false ]
run "$VAZCTL" ps
check "ps shows it exited" out_has "^$web .* exited +yes$"
run "$VAZCTL" restart "$web"
check "restart exits 0" rc_is 0
check "restart says so" [ "$OUT" == "restarted $web" ]
check "restart: the engine runs it" [ "$(engine_value "$web" '{{.State.Running}}')" == true ]
run "$VAZCTL" kill "$web"
check "kill exits 0" rc_is 0
check "kill says so" [ "$OUT" == "killed $web" ]
check "kill: the engine has it killed" [ "$(engine_value "$web" '{{.State.ExitCode}}')" == 137 ]
run "$VAZCTL" kill "$web"
check "kill of a stopped container exits 1" rc_is 1
check "kill of a stopped container gives the engine's reason" \
  err_is "vazctl: $web: 409 Cannot kill container: $web: Container $web_id is not running"

# Several names: each is tried, each failure reported, the exit status 1.
run "$VAZCTL" start "$web" "$missing"
check "start of two, one missing, exits 1" rc_is 1
check "start of two starts the one" [ "$OUT" == "started $web" ]
check "start of two reports the other" err_is "vazctl: $missing: 404 No such container: $missing"

# Renamed while stopped: the throwaway engine runs without a bridge, and
# renaming a running container there fails on its network sandbox.
"$DOCKER" stop -t 1 "$web" >/dev/null
renamed=$PREFIX-renamed
run "$VAZCTL" rename "$web" "$renamed"
check "rename exits 0" rc_is 0
check "rename says so" [ "$OUT" == "renamed $web to $renamed" ]
check "rename: the engine has the new name" [ "$(engine_value "$web_id" '{{.Name}}')" == "/$renamed" ]
check "rename: the profile moved to the new name" grep -q "\"name\" : \"$renamed\"" "$(profile_file "$renamed")"
check "rename: no profile is left under the old name" [ ! -e "$(profile_file "$web")" ]

"$DOCKER" start "$web_id" >/dev/null
run "$VAZCTL" rm "$renamed"
check "rm of a running container exits 0" rc_is 0
check "rm says so" [ "$OUT" == "removed $renamed" ]
check "rm: the engine no longer has it" [ -z "$("$DOCKER" ps -aq --filter "id=$web_id")" ]
check "rm: the profile stays" [ -e "$(profile_file "$renamed")" ]

run "$VAZCTL" profile ls
check "profile ls exits 0" rc_is 0
check "profile ls lists the profile of the removed container as empty" \
  out_has "^$renamed +busybox:latest +${web_id:0:12} +empty$"
run "$VAZCTL" profile ls --json
check "profile ls --json lists each profile once" json_query \
  "[p['name'] for p in d].count('$renamed') == 1 and any(p['name'] == '$renamed' and p['id'] == '$web_id' for p in d)"
run "$VAZCTL" profile show "$renamed"
check "profile show exits 0" rc_is 0
check "profile show gives the stored profile" json_query \
  "d['name'] == '$renamed' and d['id'] == '$web_id' and d['cmd'] == 'sleep 300'
   and {'key': 'GREETING', 'value': 'hello there'} in d['env_variables']
   and d['volume_bindings'] == [{'host_volume_file': '/vzshare/data', 'mount_point': '/data', 'type': 'rw'}]"
run "$VAZCTL" profile rm "$renamed"
check "profile rm exits 0" rc_is 0
check "profile rm says so" [ "$OUT" == "removed profile $renamed" ]
check "profile rm removed the file" [ ! -e "$(profile_file "$renamed")" ]

# A container made without the tool is adopted by its first command.
adopted=$PREFIX-adopted
"$DOCKER" run -d --name "$adopted" --network none busybox:latest sleep 300 >/dev/null
run "$VAZCTL" ps
check "ps shows a container without a profile" out_has "^$adopted .* running +no$"
run "$VAZCTL" stop "$adopted"
check "stop of a container without a profile exits 0" rc_is 0
check "stop adopted the container into a profile" grep -q "\"name\" : \"$adopted\"" "$(profile_file "$adopted")"
run "$VAZCTL" ps
check "ps then shows its profile" out_has "^$adopted .* exited +yes$"

# ---------------------------------------------------------------- images and pull

run "$VAZCTL" images
busybox_id=$("$DOCKER" image inspect -f '{{.Id}}' busybox:latest)
check "images exits 0" rc_is 0
check "images lists busybox with id, time and size" \
  out_has "^busybox +latest +${busybox_id:7:12} +[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} +[0-9.]+ [kM]?B$"
run "$VAZCTL" images --json
check "images --json holds busybox with its size in bytes" json_query \
  "any(i['repository'] == 'busybox' and i['tags'] == ['latest'] and i['id'] == '$busybox_id'
       and isinstance(i['size'], int) and i['size'] > 0 for i in d)"

layers=$REGISTRY/layers:v1
"$DOCKER" rmi "$layers" >/dev/null 2>&1
pull_line=$(printf '%q ' "$VAZCTL" pull --prefix "$REGISTRY/" layers:v1)
OUT=$(script -qfec "$pull_line" /dev/null)
RC=$?
ERR=""
check "pull on a terminal exits 0" rc_is 0
check "pull on a terminal redraws its bar in place" grep -Pq '\r\[[ <=>]{24}\] ' <<<"$OUT"
check "pull on a terminal shows bytes, rate and time" \
  grep -Pq '\] [0-9.]+ [kMG]?B  [0-9.]+ [kMG]?B/s  0:[0-9]{2}' <<<"$OUT"
check "pull on a terminal ends with done" grep -Pq "^$layers: done, [0-9.]+ MB in [0-9.]+ s\r?$" <<<"$OUT"
run "$VAZCTL" images --json
check "pull: the image is there afterwards" json_query \
  "any(i['repository'] == '$REGISTRY/layers' and i['tags'] == ['v1'] for i in d)"

"$DOCKER" rmi "$layers" >/dev/null 2>&1
run "$VAZCTL" pull --prefix "$REGISTRY/" layers:v1
check "pull through a pipe exits 0" rc_is 0
check "pull through a pipe writes no carriage return" [ "${OUT//$'\r'/}" == "$OUT" ]
check "pull through a pipe writes plain progress lines" \
  out_has "^$layers: [0-9.]+ [kMG]?B so far, [0-9.]+ [kMG]?B/s, 0:[0-9]{2}$"
check "pull through a pipe ends with done" \
  grep -Eq "^$layers: done, [0-9.]+ MB in [0-9.]+ s$" <<<"$(tail -n 1 <<<"$OUT")"
run "$VAZCTL" pull --prefix "$REGISTRY/" layers:v1
check "pull of a present image says there was nothing to download" \
  [ "$(tail -n 1 <<<"$OUT")" == "$layers: done, nothing to download" ]

run "$VAZCTL" pull --prefix "$REGISTRY/" "$PREFIX-nosuch:v9"
check "pull of an unknown image exits 1" rc_is 1
check "pull of an unknown image gives the engine's status and message on one line" \
  err_has "^vazctl: $REGISTRY/$PREFIX-nosuch:v9: [0-9]{3} .*manifest unknown"
check "pull of an unknown image: one line" [ "$(wc -l <<<"$ERR")" -eq 1 ]

echo "vazctl tests: $checks checks, $failures failed"
[[ $failures -eq 0 ]]
