#!/usr/bin/env bash
# vazctl against the throwaway real engine: every command's output and exit
# status, the three kinds of error (engine status, unreachable engine, bad
# arguments), --json parsed back, and a pull's progress on a pseudo-terminal
# and through a pipe. A scripted engine (scripted_engine.py) on the
# unreachable copy's socket plays what a real engine will not do on demand:
# a 500 during a restart, a pull that announces no size, no answer at all.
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
# Where the engines answer differently: difference KEY [NAME].
# shellcheck source=tests/cli/engine_differences.sh
source "$(dirname "${BASH_SOURCE[0]}")/engine_differences.sh"
BUSYBOX_REPOSITORY=$(difference local_image_repository) || exit 1
readonly BUSYBOX_REPOSITORY

SCRATCH=$(mktemp -d /tmp/vzcli.XXXXXX)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
readonly SCRATCH

SCRIPTED_PID=""
cleanup() {
  stop_scripted
  remove_made containers
  # Engine tests rely on layers:v1 being only in the registry.
  "$DOCKER" rmi "$REGISTRY/layers:v1" >/dev/null 2>&1
  rm -f "$PROFILES/$PREFIX"*.config
  remove_scratch "$NOWHERE_PROFILES"
}
trap cleanup EXIT

# ---------------------------------------------------------------- helpers

# start_scripted SCRIPT: the scripted engine on the unreachable copy's
# socket; returns once it listens.
start_scripted() {
  rm -f "$NOWHERE_SOCKET"
  python3 "$(dirname "$0")/scripted_engine.py" "$NOWHERE_SOCKET" "$1" 2>>"$SCRATCH/scripted.log" &
  SCRIPTED_PID=$!
  wait_until 10 scripted_settled
  [[ -S "$NOWHERE_SOCKET" ]] && return 0
  echo "the scripted engine did not start: $(cat "$SCRATCH/scripted.log")" >&2
  exit 1
}
# The scripted engine listens, or it has died.
scripted_settled() { [[ -S "$NOWHERE_SOCKET" ]] || ! kill -0 "$SCRIPTED_PID" 2>/dev/null; }
stop_scripted() {
  if [[ -n "$SCRIPTED_PID" ]]; then
    kill "$SCRIPTED_PID" 2>/dev/null
    wait "$SCRIPTED_PID" 2>/dev/null
    SCRIPTED_PID=""
  fi
  rm -f "$NOWHERE_SOCKET"
}

out_lacks() { ! out_has "$1"; }
err_lacks() { ! err_has "$1"; }
err_empty() { [[ -z "$ERR" ]]; }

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
readonly WEB_PORT=$(free_port)
write_profile "$WEB" "$PREFIX-web" '
  "env_variables": [{"key": "GREETING", "value": "hello there"}, {"key": "A", "value": "1"}],
  "port_bindings": [{"container_port": 8080, "host_port": '"$WEB_PORT"', "type": "tcp"}],
  "volume_bindings": [{"host_volume_file": "/vzshare/data", "mount_point": "/data", "type": "rw"}]'

# ---------------------------------------------------------------- bad arguments

# Run with the unreachable copy: a usage error must be found before any
# engine request (which would end in exit 2 instead).
usage_cases=(
  "|usage: vazctl \[OPTIONS\] COMMAND"
  "frobnicate|^vazctl: unknown command: frobnicate$"
  "ps extra|^vazctl: ps: too many arguments$"
  "ps --bogus|^vazctl: ps: unknown option --bogus$"
  "images --every|^vazctl: images: unknown option --every$"
  "start|^vazctl: start: missing arguments$"
  "rm|^vazctl: rm: missing arguments$"
  "rename onlyone|^vazctl: rename: missing arguments$"
  "rename a b c|^vazctl: rename: too many arguments$"
  "inspect a b|^vazctl: inspect: too many arguments$"
  "pull|^vazctl: pull: missing arguments$"
  "pull --prefix|^vazctl: pull: --prefix needs a value$"
  "pull img@00|^vazctl: pull: not an image reference: img@00$"
  "pull :v1|^vazctl: pull: not an image reference: :v1$"
  "pull busybox:|^vazctl: pull: not an image reference: busybox:$"
  "tag busybox|^vazctl: tag: missing arguments$"
  "tag busybox a@sha256:00|^vazctl: tag: not an image reference with a tag: a@sha256:00$"
  "push|^vazctl: push: missing arguments$"
  "push --username u busybox|^vazctl: push: --username and --password-stdin go together$"
  "search --limit 0 x|^vazctl: search: --limit takes a number from 1 to 100: 0$"
  "search --filter stars x|^vazctl: search: --filter takes KEY=VALUE: stars$"
  "save|^vazctl: save: missing arguments$"
  "load extra|^vazctl: load: too many arguments$"
  "create|^vazctl: create: missing arguments$"
  "create a.json b.json|^vazctl: create: too many arguments$"
  "profile frob|^vazctl: unknown command: profile frob$"
  "profile show|^vazctl: profile show: missing arguments$"
  "profile rm a b|^vazctl: profile rm: too many arguments$"
)
check_usage "$NOWHERE" "${usage_cases[@]}"

# Names that cannot name a container, refused before any request (an empty
# one would address the engine's whole collection): words separated by "|".
name_cases=(
  "start||start"
  "stop|$PREFIX-a||stop"
  "rm|$PREFIX-a/b|rm"
  "kill|/$PREFIX-a|kill"
  "restart|$PREFIX-a|a/b|restart"
  "inspect||inspect"
  "inspect|--engine|$PREFIX-x/|inspect"
  "rename||$PREFIX-b|rename"
  "rename|$PREFIX-a|$PREFIX/b|rename"
  "start|.$PREFIX|start"
  "stop|$PREFIX a|stop"
  "logs||logs"
  "logs|-f|$PREFIX:a|logs"
  "stats|$PREFIX-a|/|stats"
  "wait|$PREFIX-a|_$PREFIX|wait"
  "exec|/$PREFIX-a|true|exec"
  "exec|-i|$PREFIX%2Fa|true|exec"
)
for entry in "${name_cases[@]}"; do
  IFS='|' read -ra argv <<<"$entry"
  command_word=${argv[-1]}
  unset 'argv[-1]'
  run "$NOWHERE" "${argv[@]}"
  label="names: vazctl$(printf " '%s'" "${argv[@]}")"
  check "$label exits 64, before any request" rc_is 64
  check "$label says which name" \
    err_has "^vazctl: $command_word: not a container name or id: \"[^\"]*\"( \\(a name is given without the engine's leading \"/\"\\))?$"
  check "$label writes nothing to stdout" out_empty
done

run "$NOWHERE" profile
check "usage: vazctl profile exits 64" rc_is 64
for word in "profile ls" "profile show" "profile rm"; do
  check "usage: vazctl profile lists $word" err_has "^  $word "
done
check "usage: vazctl profile lists no other command" [ "$(grep -c '^  ' <<<"$ERR")" -eq 3 ]

help_cases=(
  "--help|^usage: vazctl \[OPTIONS\] COMMAND"
  "-h|^usage: vazctl \[OPTIONS\] COMMAND"
  "help|^usage: vazctl \[OPTIONS\] COMMAND"
  "profile --help|^usage: vazctl \[OPTIONS\] COMMAND"
  "help pull|^usage: vazctl pull \[--prefix PREFIX\] \[--username USER --password-stdin\] REPOSITORY\[:TAG\]$"
  "ps --help|^usage: vazctl ps \[--json\]$"
  "pull --help|^usage: vazctl pull "
  "inspect --help|--engine"
  "rm web --help|profile rm NAME"
  "create --help|^usage: vazctl create \[--host-paths\] PROFILE.json$"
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
for word in ps create start stop restart kill rm rename inspect images pull tag push history search save load "profile ls" "profile show" "profile rm"; do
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
    err_has "^vazctl: cannot reach the Docker Engine at $NOWHERE_SOCKET(: [^\n]+)?$"
  check "unreachable: vazctl $words is one line" [ "$(wc -l <<<"$ERR")" -eq 1 ]
done
check "unreachable: nothing reached the profile store" [ -z "$(ls -A "$NOWHERE_PROFILES")" ]
run "$NOWHERE" profile ls
check "unreachable: profile ls still lists the store" rc_is 0
check "unreachable: profile ls warns about the states" err_has "cannot reach the Docker Engine at $NOWHERE_SOCKET"

# ---------------------------------------------------------------- scripted engine

# Took the request, never answered: not "cannot reach". The library words
# both cases, and vazctl shows its words; a record with code 0 and no text
# would leave the two alike, so the wording is checked every time. The
# engine never writes, so a short limit must expire (the copy's own limit
# is long, so that a scripted engine slowed by a loaded machine decides no
# other case).
start_scripted silent
for words in "ps" "start $PREFIX-web" "images" "logs $PREFIX-web"; do
  read -ra argv <<<"$words"
  run "$NOWHERE" --receive-limit 1.5 "${argv[@]}"
  check "no answer: vazctl $words exits 2" rc_is 2
  check "no answer: vazctl $words says the engine did not answer, within its limit" \
    err_has "^vazctl: the Docker Engine did not answer within [0-9.]+ s$"
done
run "$NOWHERE" --receive-limit 1.5 profile ls
check "no answer: profile ls still lists the store" rc_is 0
check "no answer: profile ls does not claim the engine is unreachable" err_lacks "cannot reach"
stop_scripted

# One container's inspection fails while the engine restarts it: its row
# stays with the error, the others are listed, the exit status says so.
good=$(printf 'a%.0s' {1..64})
restarting=$(printf 'b%.0s' {1..64})
gone=$(printf 'c%.0s' {1..64})
cat >"$SCRATCH/ps.json" <<EOF
{ "GET /containers/json": [[200, [{"Id": "$good"}, {"Id": "$restarting"}, {"Id": "$gone"}]]],
  "GET /containers/$good/json": [[200, {"Id": "$good", "Name": "/$PREFIX-good", "Image": "sha256:$good",
    "Path": "sleep", "Created": "2024-05-01T12:30:00.000000001Z", "Config": {"Image": "busybox:latest"},
    "State": {"Running": true, "Paused": false, "Restarting": false, "Pid": 42, "ExitCode": 0,
              "StartedAt": "2024-05-01T12:30:01Z", "FinishedAt": "0001-01-01T00:00:00Z"}}]],
  "GET /containers/$restarting/json": [[500, {"message": "container is being restarted"}]],
  "GET /containers/$gone/json": [[404, {"message": "No such container: $gone"}]] }
EOF
start_scripted "$SCRATCH/ps.json"
run "$NOWHERE" ps
check "ps with a failed inspection exits 1" rc_is 1
check "ps with a failed inspection lists the others" out_has "^$PREFIX-good +${good:0:12} +busybox:latest +running +no$"
check "ps with a failed inspection keeps its row" out_has "^- +${restarting:0:12} +- +unknown +-$"
check "ps with a failed inspection leaves out a removed one" out_lacks "${gone:0:12}"
check "ps with a failed inspection says why, once" \
  err_is "vazctl: ${restarting:0:12}: 500 container is being restarted"
run "$NOWHERE" ps --json
check "ps --json with a failed inspection exits 1" rc_is 1
check "ps --json with a failed inspection holds both, the failed one with its error" json_query \
  "len(d) == 2 and d[0]['id'] == '$restarting' and d[0]['error'] == '500 container is being restarted'
   and d[1]['name'] == '$PREFIX-good' and d[1]['created'] == '2024-05-01T12:30:00.000000Z'"
run "$NOWHERE" inspect "$good"
check "inspect of a running container exits 0" rc_is 0
check "inspect writes null for the unset finishing time, the engine's text for the others" json_query \
  "d['State']['FinishedAt'] is None and d['State']['StartedAt'] == '2024-05-01T12:30:01.000000Z'
   and d['Created'] == '2024-05-01T12:30:00.000000Z'"
check "inspect never writes the date library's words" out_lacks 'not-a-date-time'
stop_scripted

# A pull whose events announce no size: the image came all the same.
pulled=$(printf 'd%.0s' {1..64})
cat >"$SCRATCH/pull.json" <<EOF
{ "GET /images/$PREFIX/zero:v1/json": [[404, {"message": "No such image: $PREFIX/zero:v1"}],
                                       [200, {"Id": "sha256:$pulled"}]],
  "POST /images/create": [[200, {"lines": [{"status": "Pulling from $PREFIX/zero", "id": "v1"},
                                           {"status": "Pull complete", "id": "0123456789ab"},
                                           {"status": "Status: Downloaded newer image for $PREFIX/zero:v1"}]}]],
  "GET /images/$PREFIX/same:v1/json": [[200, {"Id": "sha256:$pulled"}]] }
EOF
start_scripted "$SCRATCH/pull.json"
run "$NOWHERE" pull "$PREFIX/zero:v1"
check "pull with no sizes exits 0" rc_is 0
check "pull with no sizes says the image came, not that nothing was downloaded" \
  [ "$(tail -n 1 <<<"$OUT" | sed -E 's/ in [0-9.]+ s;/ in S;/')" == \
    "$PREFIX/zero:v1: done, image ${pulled:0:12} in S; the engine reported no download sizes" ]
run "$NOWHERE" pull "$PREFIX/same:v1"
check "pull of an image already there says there was nothing to download" \
  [ "$(tail -n 1 <<<"$OUT")" == "$PREFIX/same:v1: done, nothing to download" ]
stop_scripted

# ---------------------------------------------------------------- engine errors

missing=$PREFIX-missing
for words in start stop restart kill rm inspect "inspect --engine" "rename $missing $PREFIX-other"; do
  read -ra argv <<<"$words"
  [[ ${#argv[@]} -gt 1 && "${argv[0]}" == rename ]] || argv+=("$missing")
  run "$VAZCTL" "${argv[@]}"
  check "404: vazctl $words exits 1" rc_is 1
  check "404: vazctl $words names the container, status and message" \
    err_is "vazctl: $missing: 404 $(difference no_such_container_text "$missing")"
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
  '{"id": "", "name": "vzcli-bad", "image": "busybox:latest", "volume_bindings": [{"host_volume_file": "/noshare/x", "mount_point": "/x", "type": "rw"}]}|^vazctl: vzcli-bad: volume binding "/noshare/x" is refused: its share "noshare" was not found$'
  '{"id": "", "name": "vzcli-bad", "image": "vzcli/absent:v0"}|^vazctl: vzcli-bad: 404 '"$(difference no_such_image_text vzcli/absent:v0)"'$'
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
check "create refused: no container was made" [ -z "$("$DOCKER" ps -aq --filter "name=^/?$PREFIX-bad")" ]

# ---------------------------------------------------------------- a container's life

web=$PREFIX-web
run "$VAZCTL" create "$WEB"
web_id=$(engine_value "$web" '{{.Id}}')
check "create exits 0" rc_is 0
check "create names the container and its short id" [ "$OUT" == "created $web (${web_id:0:12})" ]
check "create: the profile is stored with the new id" \
  grep -q "\"id\" : \"$web_id\"" "$(profile_file "$web")"
if [[ $(difference env_read_back_exact) == yes ]]; then
  check "create: the engine has the environment" \
    [ "$(engine_value "$web" '{{json .Config.Env}}')" == '["A=1","GREETING=hello there"]' ]
else
  OUT=$(engine_value "$web" '{{json .Config.Env}}')
  check "create: the engine has the environment" json_query "'A=1' in d and 'GREETING=hello there' in d"
fi
check "create: the engine has the volume on the share's directory" \
  [ "$(engine_value "$web" '{{json .HostConfig.Binds}}')" == "[\"$SCRATCH/volume1/vzshare/data:/data:$(difference bind_mode_read_back)\"]" ]
check "create: the engine has the port" \
  [ "$(engine_value "$web" '{{json .HostConfig.PortBindings}}')" == '{"8080/tcp":[{"HostIp":"0.0.0.0","HostPort":"'"$WEB_PORT"'"}]}' ]

run "$VAZCTL" inspect "$web"
check "inspect of a container never started exits 0" rc_is 0
check "inspect of a container never started writes null for its unset times" json_query \
  "d['State']['StartedAt'] is None and d['State']['FinishedAt'] is None and d['Created'].endswith('Z')"
check "inspect of a container never started never writes the date library's words" out_lacks 'not-a-date-time'

stored=$(cat "$(profile_file "$web")")
run "$VAZCTL" create "$WEB"
check "create again exits 1" rc_is 1
check "create again reports the engine's conflict" err_has "^vazctl: $web: $(difference create_taken_name_status) .*already in use"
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
  out_has "^$web +${web_id:0:12} +$BUSYBOX_REPOSITORY:latest +running +yes$"
run "$VAZCTL" ps --json
check "ps --json exits 0" rc_is 0
check "ps --json is an array holding the container" json_query \
  "any(c['name'] == '$web' and c['id'] == '$web_id' and c['state'] == 'running' and c['profile'] is True
       and c['image'] == '$BUSYBOX_REPOSITORY:latest' for c in d)"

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
  err_has "^vazctl: $web: $(difference kill_stopped_status) .*$(difference kill_stopped_text)$"

# Several names: each is tried, each failure reported, the exit status 1.
run "$VAZCTL" start "$web" "$missing"
check "start of two, one missing, exits 1" rc_is 1
check "start of two starts the one" [ "$OUT" == "started $web" ]
check "start of two reports the other" err_is "vazctl: $missing: 404 $(difference no_such_container_text "$missing")"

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
# Unforced, a running or paused container is refused as the docker command
# refuses it, in the Docker Engine's words.
run "$VAZCTL" rm "$renamed"
check "rm of a running container exits 1" rc_is 1
check "rm of a running container says why" err_is "vazctl: $renamed: 409 You cannot remove a running container $web_id. Stop the container before attempting removal or force remove"
check "rm of a running container prints nothing else" out_empty
check "rm of a running container leaves it running" [ "$(engine_value "$web_id" '{{.State.Running}}')" == true ]
if [[ "${VAZ_ENGINE:-}" != podman ]]; then
  docker_said=$("$DOCKER" rm "$renamed" 2>&1)
  check "rm of a running container: the docker command's words" \
    [ "$docker_said" == "Error response from daemon: ${ERR#"vazctl: $renamed: 409 "}" ]
fi
if [[ "${VAZ_ENGINE:-}" != podman ]]; then
  "$DOCKER" pause "$web_id" >/dev/null
  run "$VAZCTL" rm "$renamed"
  check "rm of a paused container exits 1" rc_is 1
  check "rm of a paused container says why" err_is "vazctl: $renamed: 409 You cannot remove a paused container $web_id. Unpause and then stop the container before attempting removal or force remove"
  docker_said=$("$DOCKER" rm "$renamed" 2>&1)
  check "rm of a paused container: the docker command's words" \
    [ "$docker_said" == "Error response from daemon: ${ERR#"vazctl: $renamed: 409 "}" ]
  "$DOCKER" unpause "$web_id" >/dev/null
fi
run "$VAZCTL" rm -f "$renamed"
check "rm -f of a running container exits 0" rc_is 0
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
corrupt=$PREFIX-corrupt
printf 'not a profile\n' >"$(profile_file "$corrupt")"
run "$VAZCTL" profile ls
check "profile ls with a corrupt file exits 0" rc_is 0
check "profile ls names the corrupt file" err_has "^vazctl: $(profile_file "$corrupt"): not a valid profile; left out$"
check "profile ls still lists the others" out_has "^$renamed "
run "$VAZCTL" profile rm "$corrupt"
check "profile rm of a corrupt profile exits 1" rc_is 1
check "profile rm of a corrupt profile names the file to delete by hand" \
  err_has "^vazctl: $corrupt: $(profile_file "$corrupt") is not a valid profile.*delete the file by hand"
check "profile rm of a corrupt profile leaves the file" [ -e "$(profile_file "$corrupt")" ]
rm -f "$(profile_file "$corrupt")"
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
  out_has "^$BUSYBOX_REPOSITORY +latest +${busybox_id:7:12} +[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} +[0-9.]+ [kM]?B$"
run "$VAZCTL" images --json
check "images --json holds busybox with its size in bytes" json_query \
  "any(i['repository'] == '$BUSYBOX_REPOSITORY' and i['tags'] == ['latest'] and i['id'] == '$busybox_id'
       and isinstance(i['size'], int) and i['size'] > 0 for i in d)"

layers=$REGISTRY/layers:v1
"$DOCKER" rmi "$layers" >/dev/null 2>&1
pull_line=$(printf '%q ' "$VAZCTL" pull --prefix "$REGISTRY/" layers:v1)
OUT=$(script -qfec "$pull_line" /dev/null)
RC=$?
ERR=""
# An engine that reports no sizes for a fast pull shows no progress.
done_line="done, [0-9.]+ MB in [0-9.]+ s"
if [[ $(difference fast_pull_progress) != yes ]]; then
  done_line="(done, [0-9.]+ MB in [0-9.]+ s|done, image [0-9a-f]{12} in [0-9.]+ s; the engine reported no download sizes)"
fi
check "pull on a terminal exits 0" rc_is 0
if [[ $(difference fast_pull_progress) == yes ]]; then
  check "pull on a terminal redraws its bar in place" grep -Pq '\r\[[ <=>]{24}\] ' <<<"$OUT"
  check "pull on a terminal shows bytes, rate and time" \
    grep -Pq '\] [0-9.]+ [kMG]?B  [0-9.]+ [kMG]?B/s  0:[0-9]{2}' <<<"$OUT"
fi
check "pull on a terminal ends with done" grep -Pq "^$layers: $done_line\r?$" <<<"$OUT"
run "$VAZCTL" images --json
check "pull: the image is there afterwards" json_query \
  "any(i['repository'] == '$REGISTRY/layers' and i['tags'] == ['v1'] for i in d)"
run "$VAZCTL" images
check "images shows the pulled repository whole, the registry's port included" \
  out_has "^$REGISTRY/layers +v1 +[0-9a-f]{12} "

"$DOCKER" rmi "$layers" >/dev/null 2>&1
run "$VAZCTL" pull --prefix "$REGISTRY/" layers:v1
check "pull through a pipe exits 0" rc_is 0
check "pull through a pipe writes no carriage return" [ "${OUT//$'\r'/}" == "$OUT" ]
if [[ $(difference fast_pull_progress) == yes ]]; then
  check "pull through a pipe writes plain progress lines" \
    out_has "^$layers: [0-9.]+ [kMG]?B so far, [0-9.]+ [kMG]?B/s, 0:[0-9]{2}$"
fi
check "pull through a pipe ends with done" \
  grep -Eq "^$layers: $done_line$" <<<"$(tail -n 1 <<<"$OUT")"
run "$VAZCTL" pull --prefix "$REGISTRY/" layers:v1
check "pull of a present image says there was nothing to download" \
  [ "$(tail -n 1 <<<"$OUT")" == "$layers: done, nothing to download" ]
# A registry given without its "/" gets one: not "HOST:PORTlayers" of Docker Hub.
run "$VAZCTL" pull --prefix "$REGISTRY" layers:v1
check "pull --prefix HOST:PORT exits 0" rc_is 0
check "pull --prefix HOST:PORT pulls from that registry" \
  [ "$(tail -n 1 <<<"$OUT")" == "$layers: done, nothing to download" ]

run "$VAZCTL" pull --prefix "$REGISTRY/" "$PREFIX-nosuch:v9"
check "pull of an unknown image exits 1" rc_is 1
check "pull of an unknown image gives the engine's status and message on one line" \
  err_has "^vazctl: $REGISTRY/$PREFIX-nosuch:v9: [0-9]{3} .*manifest unknown"
check "pull of an unknown image: one line" [ "$(wc -l <<<"$ERR")" -eq 1 ]

# ---------------------------------------------------------- tag, push, history, save, load

pushed=$REGISTRY/$PREFIX-pushed:1
run "$VAZCTL" tag busybox:latest "$pushed"
check "tag exits 0" rc_is 0
check "tag gives busybox the new reference" \
  [ "$("$DOCKER" image inspect -f '{{.Id}}' "$pushed" 2>/dev/null)" == "$busybox_id" ]
run "$VAZCTL" push "$pushed"
check "push exits 0" rc_is 0
check "push ends with done and the registry's digest" out_has "^$pushed: done, .* digest sha256:[0-9a-f]{64}$"
run "$VAZCTL" history busybox:latest
check "history exits 0" rc_is 0
check "history shows its columns and busybox's layer" out_has "^IMAGE +CREATED +CREATED BY +SIZE +COMMENT"
run "$VAZCTL" history --json busybox:latest
check "history --json is a list of layers" json_query "len(d) >= 1 and all('created_by' in l for l in d)"
run "$VAZCTL" search "$REGISTRY/busybox"
if [[ $(difference search_local_registry_status) == 500 ]]; then
  check "search of a registry without search gives the engine's error" err_has "^vazctl: $REGISTRY/busybox: 500 "
else
  check "search of the test registry lists busybox" out_has "^$REGISTRY/busybox "
fi

run "$VAZCTL" save -o "$SCRATCH/pushed.tar" "$pushed"
check "save exits 0" rc_is 0
check "save writes the engine's tar archive" tar -tf "$SCRATCH/pushed.tar" manifest.json
"$VAZCTL" save "$pushed" >"$SCRATCH/piped.tar" 2>"$SCRATCH/piped.err"
RC=$?
check "save without -o writes the archive to standard output" rc_is 0
check "save without -o: a tar archive" tar -tf "$SCRATCH/piped.tar" manifest.json
"$DOCKER" rmi "$pushed" >/dev/null
run "$VAZCTL" load -i "$SCRATCH/pushed.tar"
check "load exits 0" rc_is 0
check "load prints the engine's Loaded image line" out_has "^Loaded image.*$PREFIX-pushed:1"
check "load brought the reference back" \
  [ "$("$DOCKER" image inspect -f '{{.Id}}' "$pushed" 2>/dev/null)" == "$busybox_id" ]
head -c 10000 "$SCRATCH/pushed.tar" >"$SCRATCH/cut.tar"
run "$VAZCTL" load -i "$SCRATCH/cut.tar"
check "load of a cut archive exits 1 with the engine's text" rc_is 1
check "load of a cut archive names the file and the engine's status" err_has "^vazctl: $SCRATCH/cut.tar: 500 "
"$DOCKER" rmi "$pushed" >/dev/null

# A name moved onto another image leaves the first without tags.
for content in first second; do
  "$DOCKER" rm -f "$PREFIX-dangle" >/dev/null 2>&1
  "$DOCKER" run --name "$PREFIX-dangle" busybox:latest sh -c "echo $content >/made" >/dev/null
  made=$("$DOCKER" commit "$PREFIX-dangle" "$PREFIX-dangling:1")
  "$DOCKER" rm "$PREFIX-dangle" >/dev/null
  [[ $content == first ]] && dangling=${made#sha256:}
done
run "$VAZCTL" images
check "images shows an untagged image as <none>" out_has "^<none> +<none> +${dangling:0:12} "
run "$VAZCTL" images --json
check "images --json gives it an empty repository and no tags" json_query \
  "any(i['id'].endswith('$dangling') and i['repository'] == '' and i['tags'] == [] for i in d)"
run "$VAZCTL" rmi "${dangling:0:12}"
check "rmi removes it by short id" rc_is 0
"$DOCKER" rmi "$PREFIX-dangling:1" >/dev/null

finish_checks "vazctl tests"
