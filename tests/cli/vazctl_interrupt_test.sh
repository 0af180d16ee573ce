#!/usr/bin/env bash
# Ctrl-C (SIGINT) ends vazctl in every state that follows a stream, while
# a scripted engine (scripted_engine.py) has sent its reply's head and then
# stays silent with the connection open: logs -f, events, wait, exec and
# exec -t (its session open, or still waiting for the engine to start it).
# Each vazctl runs in the background, where the shell hands it SIGINT
# ignored, as a service manager or a script would; it must still end, with
# exit status 130.
#
#   vazctl_interrupt_test.sh VAZCTL SCRATCH_ROOT
#
# VAZCTL is the built vazctl itself; SCRATCH_ROOT a folder below /tmp.
set -uo pipefail

[[ $# -eq 2 ]] || { sed -n '2,12p' "$0" >&2; exit 2; }
readonly VAZCTL=$1

mkdir -p "$2"
SCRATCH=$(mktemp -d "$2/vzint.XXXXXX")
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
readonly SCRATCH SOCKET=$SCRATCH/engine.sock

SCRIPTED_PID=""
VAZCTL_PID=""
cleanup() {
  [[ -z "$VAZCTL_PID" ]] || kill -KILL "$VAZCTL_PID" 2>/dev/null
  [[ -z "$SCRIPTED_PID" ]] || kill "$SCRIPTED_PID" 2>/dev/null
  wait 2>/dev/null
  remove_scratch
}
trap cleanup EXIT
unset DOCKER_HOST VAZ_PROFILE_DIR

inspected='{"Id": "c0ffee", "Name": "/web", "Config": {"Tty": false}, "State": {"Running": true}}'
cat >"$SCRATCH/script.json" <<JSON
{ "GET /containers/web/json": [[200, $inspected]],
  "GET /containers/c0ffee/logs": [[200, {"head_then_silent": true}]],
  "GET /events": [[200, {"head_then_silent": true}]],
  "POST /containers/web/wait": [[200, {"head_then_silent": true}]],
  "POST /containers/web/exec": [[201, {"Id": "e1"}], [201, {"Id": "e2"}], [201, {"Id": "e3"}]],
  "POST /exec/e1/start": [[200, {"head_then_silent": true}]],
  "POST /exec/e2/start": [[101, {"head_then_silent": true}]],
  "POST /exec/e3/start": [[101, {"silent": true}]],
  "POST /exec/e2/resize": [[200, {}]],
  "GET /containers/blog/json": [[200, {"Id": "b10c", "Name": "/blog", "Config": {"Tty": false}, "State": {"Running": true}}]],
  "GET /containers/b10c/logs": [[200, {"frames_then_silent": ["o1\\n", "o2\\n"]}]] }
JSON
python3 "$(dirname "$0")/scripted_engine.py" "$SOCKET" "$SCRATCH/script.json" 2>>"$SCRATCH/scripted.log" &
SCRIPTED_PID=$!
wait_until 30 test -S "$SOCKET" || { echo "the scripted engine did not start" >&2; exit 1; }

# The requests the scripted engine has answered with a head (or taken, for
# a silent one), one "METHOD PATH" a line.
answered() { grep -qxF "$1" "$SOCKET.requests" 2>/dev/null; }
gone() { ! kill -0 "$VAZCTL_PID" 2>/dev/null; }

cases=(
  "logs -f web|GET /containers/c0ffee/logs"
  "events|GET /events"
  "wait web|POST /containers/web/wait"
  "exec web top|POST /exec/e1/start"
  "exec -t web top|POST /exec/e2/start"
  "exec -t web sh|POST /exec/e3/start"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r words request <<<"$entry"
  read -ra argv <<<"$words"
  "$VAZCTL" -H "unix://$SOCKET" "${argv[@]}" </dev/null >"$SCRATCH/out" 2>"$SCRATCH/err" &
  VAZCTL_PID=$!
  # Once the engine answered, vazctl is in the stream or about to be: a
  # stop ends it in either.
  if ! wait_until 60 answered "$request"; then
    failed "vazctl $words: the engine never got $request" "$(cat "$SCRATCH/err")"
    kill -KILL "$VAZCTL_PID"
  fi
  kill -INT "$VAZCTL_PID"
  # A vazctl that ignored the signal is still waiting after any time.
  wait_until 60 gone
  check "vazctl $words ends on SIGINT" gone
  gone || kill -KILL "$VAZCTL_PID"
  wait "$VAZCTL_PID"
  RC=$? OUT=$(cat "$SCRATCH/out") ERR=$(cat "$SCRATCH/err")
  VAZCTL_PID=""
  check "vazctl $words exits 130 after SIGINT" rc_is 130
  check "vazctl $words reports no error for it" err_is ""
done

# vazctl logs gathers its output in blocks where no one watches it (a pipe,
# a file), but a terminal sees each line at once, and Ctrl-C writes what
# was read. The engine sends two lines and falls silent: a program that
# held them back would show nothing until the end.
logs_pid() { cat "$SCRATCH/logs.pid" 2>/dev/null; }
logs_gone() { ! kill -0 "$(logs_pid)" 2>/dev/null; }
tty_has() { grep -q "^$1" "$SCRATCH/tty.out" 2>/dev/null; }
rm -f "$SOCKET.requests"
script -qfec "echo \$\$ >'$SCRATCH/logs.pid'; exec '$VAZCTL' -H 'unix://$SOCKET' logs blog" /dev/null \
  </dev/null >"$SCRATCH/tty.out" 2>&1 &
SCRIPT_PID=$!
check "logs on a terminal shows the first line while the stream goes on" wait_until 60 tty_has o1
check "logs on a terminal shows the second line while the stream goes on" wait_until 60 tty_has o2
kill -INT "$(logs_pid)" 2>/dev/null
wait_until 60 logs_gone
logs_gone || kill -KILL "$(logs_pid)"
wait "$SCRIPT_PID"
RC=$? OUT=$(tr -d '\r' <"$SCRATCH/tty.out") ERR=""
check "logs on a terminal exits 130 after SIGINT" rc_is 130
check "logs on a terminal writes each line once" out_is $'o1\no2'

# Into a file: once the engine has sent both lines and vazctl has taken
# every byte from its sockets, Ctrl-C must still bring them out.
drained() {
  ss -xHp 2>/dev/null | awk -v pid="pid=$VAZCTL_PID," \
    'index($0, pid) { n++; if ($3 != 0) busy = 1 } END { exit (n == 0 || busy) }'
}
rm -f "$SOCKET.requests"
"$VAZCTL" -H "unix://$SOCKET" logs blog </dev/null >"$SCRATCH/out" 2>"$SCRATCH/err" &
VAZCTL_PID=$!
if ! wait_until 60 answered "GET /containers/b10c/logs" || ! wait_until 60 drained; then
  failed "vazctl logs blog: the engine's two lines were never taken" "$(cat "$SCRATCH/err")"
fi
check "logs into a file holds lines back while the stream goes on" test ! -s "$SCRATCH/out"
kill -INT "$VAZCTL_PID"
wait_until 60 gone
gone || kill -KILL "$VAZCTL_PID"
wait "$VAZCTL_PID"
RC=$? OUT=$(cat "$SCRATCH/out") ERR=$(cat "$SCRATCH/err")
VAZCTL_PID=""
check "logs into a file exits 130 after SIGINT" rc_is 130
check "logs into a file writes what it read before SIGINT" out_is $'o1\no2'
check "logs into a file reports no error for SIGINT" err_is ""

finish_checks "vazctl interrupts"
