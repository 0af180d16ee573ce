#!/usr/bin/env bash
# vazctl's acting commands against the throwaway real engine: exec's output,
# input, options and exit code; a terminal session with -it under tmux
# (typing, resizing, Ctrl-C, exit code, and the local terminal restored on
# every way out); rmi's report; and pull with a login read from standard
# input, against a registry that asks for one.
#
#   vazctl_exec_test.sh VAZCTL VAZCTL_NOWHERE ENGINE_DIR SOURCE_DIR
#
# VAZCTL talks to the engine of ENGINE_DIR (started by scripts/test-engine
# or scripts/test-podman, which also start its registries);
# VAZCTL_NOWHERE is built for a socket that does not exist.
set -uo pipefail

[[ $# -eq 4 ]] || { sed -n '2,11p' "$0" >&2; exit 2; }
readonly VAZCTL=$1 NOWHERE=$2 ENGINE_DIR=$3 SOURCE_DIR=$4

# shellcheck disable=SC1091
source "$ENGINE_DIR/env" || { echo "no engine env in $ENGINE_DIR" >&2; exit 1; }
export DOCKER_HOST
readonly DOCKER=$VAZ_DOCKER
readonly PREFIX=vzact   # every container and image made here starts with it
# Where the engines answer differently: difference KEY [NAME].
# shellcheck source=tests/cli/engine_differences.sh
source "$(dirname "${BASH_SOURCE[0]}")/engine_differences.sh"
difference exec_stopped_status >/dev/null || exit 1
if [[ "${VAZ_ENGINE:-}" == podman ]]; then
  readonly TEST_ENGINE=$SOURCE_DIR/scripts/test-podman
else
  readonly TEST_ENGINE=$SOURCE_DIR/scripts/test-engine
fi

SCRATCH=$(mktemp -d /tmp/vzact.XXXXXX)
readonly SCRATCH
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
readonly TMUX_SOCKET=$SCRATCH/tmux.sock
tmux_pid=""
auth_registry=""
scripted_pid=""

cleanup() {
  # Our own tmux server only: it has a socket of its own in the scratch folder.
  if [[ -n "$tmux_pid" ]]; then
    tmux -S "$TMUX_SOCKET" kill-server 2>/dev/null
    kill "$tmux_pid" 2>/dev/null
  fi
  [[ -z "$scripted_pid" ]] || kill "$scripted_pid" 2>/dev/null
  "$TEST_ENGINE" stop-auth-registry "$ENGINE_DIR" >/dev/null 2>&1
  remove_made containers
  local pattern="(^|/)$PREFIX"
  [[ -z "$auth_registry" ]] || pattern="$pattern|^$auth_registry/"
  for image in $("$DOCKER" images --format '{{.Repository}}:{{.Tag}}' | grep -E "$pattern"); do
    "$DOCKER" rmi -f "$image" >/dev/null 2>&1
  done
  remove_scratch
}
trap cleanup EXIT

# ---------------------------------------------------------------- helpers

file_is() { [[ "$(cat "$1" 2>/dev/null)" == "$2" ]]; }
same_files() { cmp -s "$1" "$2"; }

# The helper that starts the engines and registries of these tests.
run "$TEST_ENGINE" --help
check "scripts/${TEST_ENGINE##*/} --help exits 0" rc_is 0
check "scripts/${TEST_ENGINE##*/} --help prints its usage" out_has "${TEST_ENGINE##*/} start"

# ------------------------------------------------------------------ exec

docker_run "$PREFIX-c"
"$DOCKER" create --name "$PREFIX-stopped" busybox:latest true >/dev/null

run "$VAZCTL" exec "$PREFIX-c" sh -c 'echo out; sleep 0.2; echo err >&2; exit 3'
check "exec passes both outputs through" out_is out
check "exec passes standard error through" err_is err
check "exec exits with the command's code" rc_is 3

# 64 is also vazctl's own code for bad arguments: the command's 64 is no
# usage error of vazctl's.
run "$VAZCTL" exec "$PREFIX-c" sh -c 'echo 64 >&2; exit 64'
check "exec passes the command's code 64 through" rc_is 64
check "exec of a command that exits 64 shows no usage" err_is 64

run_with_input $'one\ntwo' "$VAZCTL" exec -i "$PREFIX-c" wc -l
check "exec -i passes standard input to its end" out_is 2
check "exec -i exits 0" rc_is 0

run "$VAZCTL" exec -w /tmp -e A=1 --env B=x=y -u nobody "$PREFIX-c" sh -c 'pwd; echo "$A $B"; id -u'
check "exec -w -e -u reach the command" out_is $'/tmp\n1 x=y\n65534'

run "$VAZCTL" exec "$PREFIX-c" ls -h /etc/passwd
check "options after NAME belong to the command" out_is /etc/passwd

run "$VAZCTL" exec "$PREFIX-stopped" true
check "exec in a stopped container fails" rc_is 1
check "exec in a stopped container says so" \
  err_has "^vazctl: $PREFIX-stopped: $(difference exec_stopped_status) .*$(difference exec_stopped_text)"

run "$VAZCTL" exec -it "$PREFIX-c" sh </dev/null
check "exec -it needs a terminal" rc_is 1
check "exec -it says it needs a terminal" err_has "not a terminal"

run "$VAZCTL" exec -e NOEQUALS "$PREFIX-c" true
check "exec -e wants KEY=VALUE" rc_is 64

run "$NOWHERE" exec "$PREFIX-c" true
check "exec without an engine exits 2" rc_is 2

# --------------------------------------------------------------- terminal

# A tmux server of our own runs a script that records the terminal's
# settings, runs vazctl exec -it, and records its exit code and the
# settings after it.
cat >"$SCRATCH/session.sh" <<EOF2
#!/usr/bin/env bash
stty -g >"$SCRATCH/\$1.before"
"$VAZCTL" exec -it "$PREFIX-c" sh <&0 &
echo \$! >"$SCRATCH/\$1.pid"
wait \$!
status=\$?
# The settings first: the exit code is what the checks wait for.
stty -g >"$SCRATCH/\$1.after"
echo \$status >"$SCRATCH/\$1.rc"
sleep 600
EOF2
chmod +x "$SCRATCH/session.sh"

pane_has() { tmux -S "$TMUX_SOCKET" capture-pane -p -t "$1" | grep -Eq -- "$2"; }
keys() { tmux -S "$TMUX_SOCKET" send-keys -t "$@"; }

# open_session NAME: a window of 80x24 running the script; waits for the
# container's prompt.
open_session() {
  if [[ -z "$tmux_pid" ]]; then
    tmux -S "$TMUX_SOCKET" -f /dev/null new-session -d -s main -x 80 -y 24 "$SCRATCH/session.sh $1"
    tmux_pid=$(tmux -S "$TMUX_SOCKET" display-message -p '#{pid}')
  else
    tmux -S "$TMUX_SOCKET" new-window -t main -n "$1" "$SCRATCH/session.sh $1"
    tmux -S "$TMUX_SOCKET" resize-window -t "main:$1" -x 80 -y 24
  fi
  tmux -S "$TMUX_SOCKET" rename-window -t main "$1" 2>/dev/null
  # (capture-pane drops the blank after the prompt)
  wait_until 30 pane_has "main:$1" '^/ #$'
}

check "exec -it shows the container's prompt" open_session typed
pane_settings() { stty -g -F "$(tmux -S "$TMUX_SOCKET" display-message -p -t "$1" '#{pane_tty}')"; }
check "exec -it puts the local terminal into raw mode" \
  [ "$(pane_settings main:typed)" != "$(cat "$SCRATCH/typed.before")" ]
check "raw mode: no echo, no signals from keys" \
  bash -c '! stty -a -F "$1" | grep -Eq "(^| )(echo|isig)( |$)"' - \
  "$(tmux -S "$TMUX_SOCKET" display-message -p -t main:typed '#{pane_tty}')"
keys main:typed 'echo $((6*7))' Enter
check "exec -it: typed text runs" wait_until 30 pane_has main:typed '^42$'
keys main:typed 'stty size' Enter
check "exec -it: the terminal has the window's size" wait_until 30 pane_has main:typed '^24 80$'
tmux -S "$TMUX_SOCKET" resize-window -t main:typed -x 100 -y 30
keys main:typed 'clear; stty size' Enter
check "exec -it: a resize reaches the container" wait_until 30 pane_has main:typed '^30 100$'
keys main:typed 'sleep 30' Enter C-c
keys main:typed 'echo after-ctrl-c' Enter
check "exec -it: Ctrl-C goes to the container, vazctl stays" wait_until 30 pane_has main:typed '^after-ctrl-c$'
keys main:typed 'exit 5' Enter
check "exec -it exits with the command's code" wait_until 30 file_is "$SCRATCH/typed.rc" 5
check "exec -it restores the terminal after the command's exit" same_files "$SCRATCH/typed.before" "$SCRATCH/typed.after"

# Left with the detach keys; a Ctrl-P that the second key does not follow
# goes on to the command (cat -v shows it as ^P).
check "a session to detach from opens" open_session detached
keys main:detached 'cat -v' Enter C-p x Enter
check "exec -it: Ctrl-P then another key reach the command" wait_until 30 pane_has main:detached '^\^Px$'
keys main:detached C-d 'echo back' Enter
check "exec -it: the session goes on after that" wait_until 30 pane_has main:detached '^back$'
keys main:detached C-p C-q
check "exec -it: Ctrl-P Ctrl-Q leaves the session with exit status 0" \
  wait_until 30 file_is "$SCRATCH/detached.rc" 0
check "exec -it restores the terminal when left with the keys" \
  same_files "$SCRATCH/detached.before" "$SCRATCH/detached.after"

# Ended by a signal.
check "a second session opens" open_session signalled
kill -TERM "$(cat "$SCRATCH/signalled.pid")"
check "exec -it ends on TERM" wait_until 30 file_is "$SCRATCH/signalled.rc" 143
check "exec -it restores the terminal on TERM" same_files "$SCRATCH/signalled.before" "$SCRATCH/signalled.after"

# Ended by the engine: the container goes away under the session.
docker_run "$PREFIX-gone"
sed -i "s/\"$PREFIX-c\"/\"$PREFIX-gone\"/" "$SCRATCH/session.sh"
check "a third session opens" open_session killed
"$DOCKER" rm -f "$PREFIX-gone" >/dev/null
check "exec -it ends when the container goes" wait_until 30 [ -s "$SCRATCH/killed.rc" ]
check "exec -it restores the terminal when the container goes" \
  same_files "$SCRATCH/killed.before" "$SCRATCH/killed.after"

# Ended by the engine itself going away (it restarts; containers stop).
sed -i "s/\"$PREFIX-gone\"/\"$PREFIX-c\"/" "$SCRATCH/session.sh"
check "a fourth session opens" open_session restarted
"$TEST_ENGINE" restart-engine "$ENGINE_DIR" >/dev/null
check "exec -it ends when the engine goes" wait_until 60 [ -s "$SCRATCH/restarted.rc" ]
check "exec -it fails when the engine goes" [ "$(cat "$SCRATCH/restarted.rc")" != 0 ]
check "exec -it restores the terminal when the engine goes" \
  same_files "$SCRATCH/restarted.before" "$SCRATCH/restarted.after"

# An engine that goes silent after its 101 reply: keys the container would
# take (Ctrl-C, Ctrl-\, Ctrl-D) reach it and nothing ends, but the detach
# keys, read by vazctl itself, do, and give the terminal back.
cat >"$SCRATCH/silent.json" <<EOF2
{"POST /containers/$PREFIX-c/exec": [[201, {"Id": "e1"}]],
 "POST /exec/e1/start": [[101, {"upgrade": "silent", "record": "$SCRATCH/silent.input"}]],
 "POST /exec/e1/resize": [[201, {}]]}
EOF2
python3 "$(dirname "${BASH_SOURCE[0]}")/scripted_engine.py" "$SCRATCH/silent.sock" "$SCRATCH/silent.json" \
  2>>"$SCRATCH/scripted.log" &
scripted_pid=$!
check "the silent engine listens" wait_until 30 [ -S "$SCRATCH/silent.sock" ]
# silent.sh NAME [EXEC_OPTION...]: as session.sh, against the silent engine.
cat >"$SCRATCH/silent.sh" <<EOF2
#!/usr/bin/env bash
name=\$1
shift
stty -g >"$SCRATCH/\$name.before"
"$VAZCTL" -H "unix://$SCRATCH/silent.sock" exec -it "\$@" "$PREFIX-c" sh <&0 &
wait \$!
status=\$?
stty -g >"$SCRATCH/\$name.after"
echo \$status >"$SCRATCH/\$name.rc"
sleep 600
EOF2
chmod +x "$SCRATCH/silent.sh"
# open_silent NAME [EXEC_OPTION...]: a window running silent.sh; waits until
# vazctl has put its terminal into raw mode, that is, holds the session.
open_silent() {
  local name=$1
  tmux -S "$TMUX_SOCKET" new-window -t main -n "$name" "$SCRATCH/silent.sh $*"
  wait_until 30 [ -s "$SCRATCH/$name.before" ] &&
    wait_until 30 bash -c '[ "$(stty -g -F "$1")" != "$(cat "$2")" ]' - \
      "$(tmux -S "$TMUX_SOCKET" display-message -p -t "main:$name" '#{pane_tty}')" "$SCRATCH/$name.before"
}
check "a session with a silent engine opens" open_silent silent
# received HEX: the silent engine got these bytes in a session.
received() {
  python3 -c 'import sys; sys.exit(bytes.fromhex(sys.argv[2]) not in open(sys.argv[1], "rb").read())' \
    "$SCRATCH/silent.input" "$1" 2>/dev/null
}
keys main:silent C-c 'C-\' C-d
check "silent engine: Ctrl-C, Ctrl-\\ and Ctrl-D go to the container" wait_until 30 received 031c04
check "silent engine: and vazctl goes on" [ ! -e "$SCRATCH/silent.rc" ]
keys main:silent C-p C-q
check "silent engine: Ctrl-P Ctrl-Q leaves the session with exit status 0" \
  wait_until 30 file_is "$SCRATCH/silent.rc" 0
check "silent engine: the terminal is restored" same_files "$SCRATCH/silent.before" "$SCRATCH/silent.after"

check "a session with other detach keys opens" open_silent keyed --detach-keys ctrl-a,x
keys main:keyed C-p C-q C-a y
check "other detach keys: Ctrl-P Ctrl-Q and a lone Ctrl-A go to the container" wait_until 30 received 10110179
check "other detach keys: and vazctl goes on" [ ! -e "$SCRATCH/keyed.rc" ]
keys main:keyed C-a x
check "other detach keys: Ctrl-A x leaves the session with exit status 0" \
  wait_until 30 file_is "$SCRATCH/keyed.rc" 0
check "other detach keys: the terminal is restored" same_files "$SCRATCH/keyed.before" "$SCRATCH/keyed.after"
kill "$scripted_pid" 2>/dev/null
wait "$scripted_pid" 2>/dev/null
scripted_pid=""

run "$NOWHERE" exec -it --detach-keys ctrl-1 "$PREFIX-c" sh
check "exec --detach-keys with a key that is none exits 64" rc_is 64
check "exec --detach-keys with a key that is none says so" \
  err_has '^vazctl: exec: --detach-keys: not a list of keys: ctrl-1 '

# -------------------------------------------------------------------- rmi

"$DOCKER" tag busybox:latest "$PREFIX-img:1"
"$DOCKER" run --name "$PREFIX-builder" busybox:latest sh -c 'echo x > /f' >/dev/null
own_id=$("$DOCKER" commit "$PREFIX-builder" "$PREFIX-own:1")
"$DOCKER" rm "$PREFIX-builder" >/dev/null

run "$VAZCTL" rmi "$PREFIX-img:1" "$PREFIX-own:1"
check "rmi exits 0" rc_is 0
check "rmi prints what it untagged and deleted" \
  [ "$(head -n 3 <<<"$OUT")" == "Untagged: $(difference removed_reference "$PREFIX-img:1")"$'\n'"Untagged: $(difference removed_reference "$PREFIX-own:1")"$'\n'"Deleted: $own_id" ]
check "rmi leaves the other tag's image" "$DOCKER" image inspect busybox:latest -f ok >/dev/null

# An image of its own with two names and a container that never ran (a
# running one, such as $PREFIX-c of busybox, changes Docker's text).
"$DOCKER" run --name "$PREFIX-builder" busybox:latest sh -c 'echo y > /f' >/dev/null
used_id=$("$DOCKER" commit "$PREFIX-builder" "$PREFIX-used:1")
"$DOCKER" rm "$PREFIX-builder" >/dev/null
"$DOCKER" create --name "$PREFIX-user" "$PREFIX-used:1" true >/dev/null
"$DOCKER" tag "$PREFIX-used:1" "$PREFIX-used:2"
# By id, of an image with several names: refused unless forced.
run "$VAZCTL" rmi "$used_id"
check "rmi by id of an image with several names fails" rc_is 1
check "rmi by id of an image with several names says why" \
  err_has "^vazctl: (sha256:)?[0-9a-f]+: $(difference remove_id_of_named_image_status) .*$(difference remove_id_of_named_image_text)"
run "$VAZCTL" rmi --force "$PREFIX-used:2"
check "rmi --force of a tag" out_is "Untagged: $(difference removed_reference "$PREFIX-used:2")"
run "$VAZCTL" rmi "$PREFIX-none:1"
check "rmi of an unknown image fails with 404" err_has "^vazctl: $PREFIX-none:1: 404 "
run "$NOWHERE" rmi "$PREFIX-none:1"
check "rmi without an engine exits 2" rc_is 2

# ------------------------------------------------------------ pull login

readonly PASSWORD="Pw-$RANDOM$RANDOM-$(date +%N)"
auth_registry=$(printf %s "$PASSWORD" | "$TEST_ENGINE" start-auth-registry "$ENGINE_DIR" vzuser)
RC=$?
check "the registry that asks for a login started" [ -n "$auth_registry" ]
# Without an address every reference below would lose its registry, and the
# docker command reads "/busybox:latest" as busybox:latest itself.
if [[ -z "$auth_registry" ]]; then
  echo "$checks checks, $((failures)) failures (the login checks did not run)"
  exit 1
fi

run "$VAZCTL" pull --prefix "$auth_registry/" busybox
check "pull without a login fails" rc_is 1
check "pull without a login says none was given" err_has "$(difference missing_login_text)"

run_with_input "wrong-$PASSWORD" "$VAZCTL" pull --username vzuser --password-stdin \
  --prefix "$auth_registry/" busybox
check "pull with a wrong password fails" rc_is 1
check "pull with a wrong password says unauthorized" err_has "unauthorized"
check "the wrong password is shown nowhere" [ "$(grep -cF -- "$PASSWORD" <<<"$OUT$ERR")" == 0 ]

# Latin-1 bytes, which the engine would pass on altered: refused, saying why.
run_with_input "$(printf 'gr\374\337-%s' "$PASSWORD")" "$VAZCTL" pull --username vzuser --password-stdin \
  --prefix "$auth_registry/" busybox
check "pull with a password that is not UTF-8 fails" rc_is 1
check "pull with a password that is not UTF-8 says why" err_has "the registry login is not valid UTF-8 text"
head -c 4097 /dev/zero | tr '\0' x >"$SCRATCH/long-password"
run "$VAZCTL" pull --username vzuser --password-stdin --prefix "$auth_registry/" busybox <"$SCRATCH/long-password"
check "a password beyond 4096 bytes is refused" rc_is 64

run_with_input "$PASSWORD" "$VAZCTL" pull --username vzuser --password-stdin \
  --prefix "$auth_registry/" busybox
check "pull with the right login succeeds" rc_is 0
check "pull with the right login says done" out_has "busybox:latest: done"
check "the password is shown nowhere" [ "$(grep -cF -- "$PASSWORD" <<<"$OUT$ERR")" == 0 ]
check "the image arrived" "$DOCKER" image inspect "$auth_registry/busybox:latest" -f ok >/dev/null
check "the password is in no file of the engine or the scratch folder" \
  [ -z "$(grep -rlF -- "$PASSWORD" "$ENGINE_DIR" "$SCRATCH" 2>/dev/null)" ]

# On a terminal: a prompt, and the typed password is not echoed.
"$DOCKER" rmi "$auth_registry/busybox:latest" >/dev/null
tmux -S "$TMUX_SOCKET" new-window -t main -n prompt \
  "'$VAZCTL' pull --username vzuser --password-stdin --prefix '$auth_registry/' busybox; echo \$? >'$SCRATCH/prompt.rc'; sleep 600"
check "pull on a terminal asks for the password" wait_until 30 pane_has main:prompt '^Password:'
keys main:prompt -l "$PASSWORD"
keys main:prompt Enter
check "pull with the typed password succeeds" wait_until 30 file_is "$SCRATCH/prompt.rc" 0
check "the typed password is not echoed" bash -c '! tmux -S "$1" capture-pane -p -t main:prompt | grep -qF -- "$2"' - \
  "$TMUX_SOCKET" "$PASSWORD"
check "the terminal echoes again after the prompt" \
  bash -c 'stty -a -F "$1" | grep -Eq "(^| )echo( |$)"' - \
  "$(tmux -S "$TMUX_SOCKET" display-message -p -t main:prompt '#{pane_tty}')"

run "$VAZCTL" pull --username vzuser busybox </dev/null
check "--username wants --password-stdin" rc_is 64
run "$VAZCTL" pull --password-stdin busybox </dev/null
check "--password-stdin wants --username" rc_is 64
run "$VAZCTL" pull --username vzuser --password-stdin busybox </dev/null
check "an empty password is refused" rc_is 64
run "$VAZCTL" pull --password secret busybox
check "there is no --password option" rc_is 64

finish_checks "vazctl exec tests"
