#!/usr/bin/env bash
# vazctl's options before the command, which point the library's settings at
# an engine and a profile folder: -H/--host and DOCKER_HOST (the option
# wins; Unix sockets only), --profiles and VAZ_PROFILE_DIR (the option wins),
# --receive-limit. No engine is needed: the sockets named here do not exist,
# and the profiles are files made here.
#
#   vazctl_options_test.sh VAZCTL SCRATCH_ROOT
#
# VAZCTL is the built vazctl itself; SCRATCH_ROOT a folder below /tmp.
set -uo pipefail

[[ $# -eq 2 ]] || { sed -n '2,10p' "$0" >&2; exit 2; }
readonly VAZCTL=$1

mkdir -p "$2"
SCRATCH=$(mktemp -d "$2/vzopt.XXXXXX")
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
readonly SCRATCH
trap remove_scratch EXIT
unset DOCKER_HOST VAZ_PROFILE_DIR

readonly FIRST=$SCRATCH/first.sock SECOND=$SCRATCH/second.sock
unreachable() { err_has "^vazctl: cannot reach the Docker Engine at $1: No such file or directory$"; }

# ---------------------------------------------------------------- the engine

run env DOCKER_HOST="unix://$FIRST" "$VAZCTL" ps
check "DOCKER_HOST names the socket" unreachable "$FIRST"
check "DOCKER_HOST: no engine there exits 2" rc_is 2
for spelling in "-H unix://$SECOND" "--host unix://$SECOND" "-H=unix://$SECOND" "--host=unix://$SECOND"; do
  read -ra words <<<"$spelling"
  run env DOCKER_HOST="unix://$FIRST" "$VAZCTL" "${words[@]}" ps
  check "$spelling wins over DOCKER_HOST" unreachable "$SECOND"
done
run env DOCKER_HOST= "$VAZCTL" -H "unix://$SECOND" images
check "an empty DOCKER_HOST counts as unset" unreachable "$SECOND"

refused=(
  "-H tcp://127.0.0.1:2375 ps|^vazctl: -H tcp://127.0.0.1:2375: only Unix sockets are supported: give unix://PATH$"
  "--host ssh://user@host ps|^vazctl: -H ssh://user@host: only Unix sockets are supported: give unix://PATH$"
  "-H $FIRST ps|^vazctl: -H $FIRST: only Unix sockets are supported: give unix://PATH$"
  "-H unix:///$(printf 'x%.0s' {1..110}) ps|^vazctl: -H unix:///x+: the engine socket path is longer than 107 bytes"
  "-H|^vazctl: -H: needs a value"
  "--profiles|^vazctl: --profiles: needs a value"
  "--receive-limit 0 ps|^vazctl: --receive-limit 0: not a number of seconds above 0"
  "--receive-limit soon ps|^vazctl: --receive-limit soon: not a number of seconds above 0"
)
for entry in "${refused[@]}"; do
  IFS='|' read -r words pattern <<<"$entry"
  read -ra argv <<<"$words"
  run "$VAZCTL" "${argv[@]}"
  check "$words exits 64" rc_is 64
  check "$words says why" err_has "$pattern"
  check "$words is one line" [ "$(wc -l <<<"$ERR")" -eq 1 ]
done
run env DOCKER_HOST=tcp://127.0.0.1:2375 "$VAZCTL" ps
check "DOCKER_HOST=tcp://... exits 64" rc_is 64
check "DOCKER_HOST=tcp://... says why" \
  err_has "^vazctl: DOCKER_HOST=tcp://127.0.0.1:2375: only Unix sockets are supported: give unix://PATH$"

# The scripted engine's silence is not needed to see the limit in force: a
# listening socket that never answers is.
python3 - "$FIRST" <<'PY' &
import socket, sys, time
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(8)
held = []
while True:
    connection, _ = server.accept()
    held.append(connection)
PY
listener=$!
wait_until 10 test -S "$FIRST"
run "$VAZCTL" -H "unix://$FIRST" --receive-limit 0.3 ps
check "--receive-limit: no answer exits 2" rc_is 2
check "--receive-limit: the limit is the one given" err_has "^vazctl: the Docker Engine did not answer within 0.3 s$"
kill "$listener"
wait "$listener" 2>/dev/null

# ---------------------------------------------------------------- the profiles

profile() {
  mkdir -p "$1"
  (umask 077; printf '{"id": "", "image": "busybox:latest", "name": "web", "cmd": "%s"}\n' "$2" >"$1/web.config")
}
profile "$SCRATCH/one" from-one
profile "$SCRATCH/two" from-two

run env VAZ_PROFILE_DIR="$SCRATCH/one" "$VAZCTL" profile show web
check "VAZ_PROFILE_DIR names the folder" out_has '"cmd" : "from-one"'
for spelling in "--profiles $SCRATCH/two" "--profiles=$SCRATCH/two/"; do
  read -ra words <<<"$spelling"
  run env VAZ_PROFILE_DIR="$SCRATCH/one" "$VAZCTL" "${words[@]}" profile show web
  check "$spelling wins over VAZ_PROFILE_DIR" out_has '"cmd" : "from-two"'
done
run "$VAZCTL" --profiles "$SCRATCH/two" -H "unix://$SECOND" profile show web
check "both options, in either order" out_has '"cmd" : "from-two"'

# ---------------------------------------------------------------- help

run env DOCKER_HOST="unix://$FIRST" "$VAZCTL" --help
for word in "-H, --host unix://PATH" "DOCKER_HOST" "--profiles DIR" "VAZ_PROFILE_DIR" "--receive-limit SECONDS"; do
  check "--help names $word" out_has "$word"
done
check "--help shows the engine in force" out_has "Docker Engine at $FIRST\)"
run "$VAZCTL" -H "unix://$SECOND" --help
check "an option before --help is taken" out_has "Docker Engine at $SECOND\)"

echo "vazctl options: $checks checks, $failures failed"
[[ $failures -eq 0 ]]
