#!/usr/bin/env bash
# vazctl's watching commands against the throwaway real engine: logs split
# over the two outputs, a long log written in blocks, following until the
# container stops, Ctrl-C, stats as a table and as JSON, events with
# filters and times, wait's exit codes, and their argument and engine
# errors.
#
#   vazctl_watch_test.sh VAZCTL VAZCTL_NOWHERE ENGINE_DIR
#
# VAZCTL talks to the engine of ENGINE_DIR (started by scripts/test-engine
# or scripts/test-podman);
# VAZCTL_NOWHERE is built for a socket that does not exist.
set -uo pipefail

[[ $# -eq 3 ]] || { sed -n '2,10p' "$0" >&2; exit 2; }
readonly VAZCTL=$1 NOWHERE=$2 ENGINE_DIR=$3

# shellcheck disable=SC1091
source "$ENGINE_DIR/env" || { echo "no engine env in $ENGINE_DIR" >&2; exit 1; }
export DOCKER_HOST
readonly DOCKER=$VAZ_DOCKER
readonly PREFIX=vzwatch   # every container made here starts with it
# Where the engines answer differently: difference KEY [NAME].
# shellcheck source=tests/cli/engine_differences.sh
source "$(dirname "${BASH_SOURCE[0]}")/engine_differences.sh"
difference container_run_events >/dev/null || exit 1

SCRATCH=$(mktemp -d /tmp/vzwatch.XXXXXX)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
readonly SCRATCH
background=()

# Removes this script's scratch folder and nothing else: a real folder
# named as mktemp made it, with nothing mounted below it.
cleanup() {
  local pid
  for pid in "${background[@]}"; do kill "$pid" 2>/dev/null; done
  remove_made containers
  remove_scratch
}
trap cleanup EXIT

# ---------------------------------------------------------------- helpers

file_has() { grep -Eq -- "$2" "$1" 2>/dev/null; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# start_background NAME PROGRAM ARGS...: output to $SCRATCH/NAME.out and .err;
# the pid in BG.
start_background() {
  local name=$1
  shift
  "$@" >"$SCRATCH/$name.out" 2>"$SCRATCH/$name.err" &
  BG=$!
  background+=("$BG")
}

# finish_background PID: waits for it (at most 30 s) and sets RC.
finish_background() {
  if ! wait_until 30 gone "$1"; then
    kill "$1" 2>/dev/null
    RC=timeout
    return
  fi
  wait "$1"
  RC=$?
}

# ---------------------------------------------------------------- bad arguments

usage_cases=(
  "logs|^vazctl: logs: missing arguments$"
  "logs a b|^vazctl: logs: too many arguments$"
  "logs --tail|^vazctl: logs: --tail needs a value$"
  "logs --tail x a|^vazctl: logs: --tail takes a number of lines or \"all\": x$"
  "logs --since yesterday a|^vazctl: logs: --since: not a time: yesterday$"
  "logs --since 99999999999999999999 a|^vazctl: logs: --since: not a time: 99999999999999999999$"
  "logs --since 9999999999999 a|^vazctl: logs: --since: not a time: 9999999999999$"
  "logs --since 253402300800 a|^vazctl: logs: --since: not a time: 253402300800$"
  "logs --since 99999999999h a|^vazctl: logs: --since: not a time: 99999999999h$"
  "logs --since 0001-01-01 a|^vazctl: logs: --since: not a time: 0001-01-01$"
  "logs --bogus a|^vazctl: logs: unknown option --bogus$"
  "logs --tail -x a|^vazctl: logs: --tail takes a number of lines or \"all\": -x$"
  "events extra|^vazctl: events: too many arguments$"
  "events --filter nokey|^vazctl: events: a filter is KEY=VALUE: nokey$"
  "events --until 2024-13-01|^vazctl: events: --until: not a time: 2024-13-01$"
  "events --since 99999999999999999999|^vazctl: events: --since: not a time: 99999999999999999999$"
  "wait|^vazctl: wait: missing arguments$"
)
check_usage "$NOWHERE" "${usage_cases[@]}"

# ---------------------------------------------------------------- unreachable engine

for words in "logs a" "stats a" "events --until 0s" "wait a"; do
  read -ra argv <<<"$words"
  run "$NOWHERE" "${argv[@]}"
  check "unreachable: vazctl $words exits 2" rc_is 2
  check "unreachable: vazctl $words says so" err_has "^vazctl: cannot reach the Docker Engine at "
done

# ---------------------------------------------------------------- a missing container

# Each endpoint's own text on Podman; a reply without one (stats) is shown
# with the status's reason.
for entry in logs:no_such_container_text stats:stats_no_such_container_text wait:wait_no_such_container_text; do
  command=${entry%%:*}
  text=$(difference "${entry#*:}" "$PREFIX-missing")
  [[ "$text" == "an empty body" ]] && text="Not Found"
  run "$VAZCTL" "$command" "$PREFIX-missing"
  check "$command of a missing container exits 1" rc_is 1
  check "$command of a missing container says why" err_is "vazctl: $PREFIX-missing: 404 $text"
done

# ---------------------------------------------------------------- logs

# The pauses keep the engine's two pipe readers from racing each other;
# o2 comes more than a second after e1, so that a --since of o2's time
# leaves e1 out also where the engine takes whole seconds (logs_since_fraction).
docker_run "$PREFIX-logs" 'echo o1; sleep 0.3; echo e1 >&2; sleep 1.1; echo o2; sleep 0.3; echo e2 >&2'
"$DOCKER" wait "$PREFIX-logs" >/dev/null
run "$VAZCTL" logs "$PREFIX-logs"
check "logs exits 0" rc_is 0
check "logs writes stdout to stdout" out_is $'o1\no2'
check "logs writes stderr to stderr" err_is $'e1\ne2'
# Both outputs into one file: the order the container wrote them in.
"$VAZCTL" logs "$PREFIX-logs" >"$SCRATCH/both" 2>&1
OUT=$(cat "$SCRATCH/both")
check "logs keeps the order across the two outputs" out_is $'o1\ne1\no2\ne2'
run "$VAZCTL" logs --tail 1 "$PREFIX-logs"
check "logs --tail 1 gives the last line only" out_empty
check "logs --tail 1 gives the last line only (stderr)" err_is "e2"
run "$VAZCTL" logs --tail -1 "$PREFIX-logs"
check "logs --tail -1 gives every line" out_is $'o1\no2'
check "logs --tail -1 gives every line (stderr)" err_is $'e1\ne2'
# Local time as "YYYY-MM-DD HH:MM[:SS]", in a zone 5:30 east of UTC: read
# as UTC, an hour ago there would be hours ahead, and nothing would come.
zone=XYZ-5:30
hour_ago=$(($(date +%s) - 3600))
for format in '%Y-%m-%d %H:%M:%S' '%Y-%m-%d %H:%M'; do
  local_time=$(TZ=$zone date -d "@$hour_ago" "+$format")
  OUT=$(TZ=$zone "$VAZCTL" logs --since "$local_time" "$PREFIX-logs" 2>"$SCRATCH/stderr")
  RC=$?
  ERR=$(cat "$SCRATCH/stderr")
  check "logs --since '$local_time' (local time) gives what came since" out_is $'o1\no2'
done
future=$(TZ=$zone date -d "@$(($(date +%s) + 3600))" '+%Y-%m-%d %H:%M')
OUT=$(TZ=$zone "$VAZCTL" logs --since "$future" "$PREFIX-logs" 2>/dev/null)
check "logs --since '$future' (local time, an hour ahead) gives nothing" out_empty
run "$VAZCTL" logs --tail=all -t "$PREFIX-logs"
check "logs -t puts the engine's time first" out_has '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z o2$'
o2_time=$(sed -n 2p <<<"$OUT" | cut -d' ' -f1)
run "$VAZCTL" logs --since "$o2_time" "$PREFIX-logs"
check "logs --since RFC 3339 leaves out what came before" out_is "o2"
check "logs --since RFC 3339 leaves out what came before (stderr)" err_is "e2"
run "$VAZCTL" logs --since "$(($(date +%s) + 3600))" "$PREFIX-logs"
check "logs --since Unix seconds in the future gives nothing" out_empty

# A long log into a pipe or a file goes out in blocks: at most one write
# per 64 KiB (one a line would be 10,000), counted by strace; the bytes
# are the container's own. Lines of 101 bytes, so a block never ends on a
# line.
docker_run "$PREFIX-long" 'i=0; while [ $i -lt 10000 ]; do printf "%0100d\n" $i; i=$((i + 1)); done'
"$DOCKER" wait "$PREFIX-long" >/dev/null
for i in $(seq 0 9999); do printf '%0100d\n' "$i"; done >"$SCRATCH/long.expected"
# LeakSanitizer cannot run under ptrace: a sanitizer build's leak check is
# left to the tool's other runs.
traced=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace)
"${traced[@]}" -f -qq -e trace=write,writev,pwrite64,pwritev -o "$SCRATCH/long.trace" \
  "$VAZCTL" logs "$PREFIX-long" >"$SCRATCH/long.out" 2>"$SCRATCH/stderr"
RC=$? OUT="" ERR=$(cat "$SCRATCH/stderr")
long_bytes=$(stat -c %s "$SCRATCH/long.expected")
long_writes=$(grep -cE '(^|[[:space:]])(write|writev|pwrite64|pwritev)\(1,' "$SCRATCH/long.trace")
check "logs of a long log exits 0" rc_is 0
check "logs of a long log writes the container's bytes" cmp -s "$SCRATCH/long.out" "$SCRATCH/long.expected"
check "logs into a file writes at most once per 64 KiB ($long_writes writes of $long_bytes bytes)" \
  test "$long_writes" -ge 1 -a "$long_writes" -le $(((long_bytes + 65535) / 65536))
# Into a pipe as well: the same bytes, and the same few writes.
"${traced[@]}" -f -qq -e trace=write,writev,pwrite64,pwritev -o "$SCRATCH/pipe.trace" \
  "$VAZCTL" logs "$PREFIX-long" 2>"$SCRATCH/stderr" | cat >"$SCRATCH/pipe.out"
pipe_writes=$(grep -cE '(^|[[:space:]])(write|writev|pwrite64|pwritev)\(1,' "$SCRATCH/pipe.trace")
check "logs into a pipe writes the container's bytes" cmp -s "$SCRATCH/pipe.out" "$SCRATCH/long.expected"
check "logs into a pipe writes at most once per 64 KiB ($pipe_writes writes)" \
  test "$pipe_writes" -ge 1 -a "$pipe_writes" -le $(((long_bytes + 65535) / 65536))

# -f returns when the container stops by itself.
docker_run "$PREFIX-follow" 'echo ready; sleep 2; echo bye'
run "$VAZCTL" logs -f "$PREFIX-follow"
check "logs -f exits 0 when the container stops" rc_is 0
check "logs -f writes all the output" out_is $'ready\nbye'

# Ctrl-C while following.
docker_run "$PREFIX-serve" 'trap "exit 0" TERM; echo ready; while :; do sleep 1; done'
start_background follow "$VAZCTL" logs --follow "$PREFIX-serve"
follow_pid=$BG
check "logs -f writes what came before it was interrupted" wait_until 30 file_has "$SCRATCH/follow.out" '^ready$'
kill -INT "$follow_pid"
finish_background "$follow_pid"
check "logs -f exits 130 on Ctrl-C" rc_is 130

# ---------------------------------------------------------------- stats

"$DOCKER" create --name "$PREFIX-stopped" busybox:latest true >/dev/null
run "$VAZCTL" stats "$PREFIX-serve" "$PREFIX-stopped"
check "stats exits 0" rc_is 0
check "stats writes the docker command's columns" \
  out_has '^NAME +CPU % +MEM USAGE / LIMIT +MEM % +NET I/O +BLOCK I/O +PIDS$'
check "stats shows the running container" out_has "^$PREFIX-serve +[0-9.]+% +[0-9.]+[KMG]iB / [0-9.]+[KMGT]iB +[0-9.]+% .* [1-9][0-9]*$"
check "stats shows zeros for the stopped container" \
  out_has "^$PREFIX-stopped +0.00% +0B / 0B +0.00% +0B / 0B +0B / 0B +0$"
run "$VAZCTL" stats --json "$PREFIX-serve" "$PREFIX-stopped"
check "stats --json exits 0" rc_is 0
check "stats --json has the documented members" json_query \
  'len(d) == 2 and all(set(row) == {"name", "cpu_percent", "memory_usage", "memory_limit", "network_rx",
   "network_tx", "block_read", "block_write", "pids"} for row in d)'
check "stats --json has the samples" json_query \
  "d[0]['name'] == '$PREFIX-serve' and d[0]['pids'] >= 1 and d[0]['memory_usage'] > 0 and
   d[1]['name'] == '$PREFIX-stopped' and d[1]['memory_usage'] == 0 and d[1]['cpu_percent'] == 0"
# Without names: every running container, as the docker command shows.
run "$VAZCTL" stats
check "stats without names exits 0" rc_is 0
check "stats without names shows the running container" out_has "^$PREFIX-serve +[0-9.]+% "
check "stats without names leaves out the stopped one" out_lacks "^$PREFIX-stopped "
run "$VAZCTL" stats --json
check "stats --json without names has the running container" json_query \
  "'$PREFIX-serve' in [row['name'] for row in d] and '$PREFIX-stopped' not in [row['name'] for row in d]"
run "$VAZCTL" stats "$PREFIX-serve" "$PREFIX-missing"
check "stats with one missing container exits 1" rc_is 1
check "stats still shows the others" out_has "^$PREFIX-serve "

# ---------------------------------------------------------------- wait

# vzwatch-stopped never ran: 0 on both engines (Podman's own answer is -1).
docker_run "$PREFIX-exit3" 'sleep 1; exit 3'
run "$VAZCTL" wait "$PREFIX-exit3" "$PREFIX-stopped"
check "wait exits 0" rc_is 0
check "wait prints each exit code in turn" out_is $'3\n0'

# ---------------------------------------------------------------- events

since=$(date +%s)
"$DOCKER" create --name "$PREFIX-ev" busybox:latest true >/dev/null
"$DOCKER" start "$PREFIX-ev" >/dev/null
"$DOCKER" wait "$PREFIX-ev" >/dev/null
"$DOCKER" rm "$PREFIX-ev" >/dev/null
"$DOCKER" create --name "$PREFIX-other" busybox:latest true >/dev/null
# A window that has ended gives no events on Podman (events_ended_window):
# there its end lies ahead when the request is sent.
window_end() {
  if [[ $(difference events_ended_window) == none ]]; then
    until=$(($(date +%s) + 10))
  else
    until=$(($(date +%s) + 1))
  fi
}
window_end
run "$VAZCTL" events --since "$since" --until "$until" --filter "container=$PREFIX-ev" --filter type=container
check "events --until exits 0" rc_is 0
check "events are one line each: time, type, action, name" \
  out_has "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z container create $PREFIX-ev\$"
OUT=$(cut -d' ' -f2- <<<"$OUT")
read -ra actions <<<"$(difference container_run_events)"
check "events are ${actions[*]} with the name, others left out" \
  out_is "$(printf 'container %s '"$PREFIX"'-ev\n' "${actions[@]}")"
window_end
run "$VAZCTL" events --since "$since" --until "$until" --filter "container=$PREFIX-ev" \
  --filter event=start --filter event=die --json
check "events --json exits 0" rc_is 0
check "events --json writes one object per line with the documented members" json_query \
  "len(lines) == 2 and all(set(e) == {'time', 'type', 'action', 'id', 'attributes'} for e in lines)"
check "events --json carries the actions and the name" json_query \
  "[e['action'] for e in lines] == ['start', 'die'] and lines[1]['attributes']['exitCode'] == '0' and
   all(e['attributes']['name'] == '$PREFIX-ev' for e in lines)"

# From now: an event that comes before the stream is open is not lost.
start_background events "$VAZCTL" events --since "$(date +%s)" --filter "container=$PREFIX-late"
events_pid=$BG
"$DOCKER" create --name "$PREFIX-late" busybox:latest true >/dev/null
check "events without --until writes events as they come" \
  wait_until 30 file_has "$SCRATCH/events.out" " container create $PREFIX-late\$"
kill -INT "$events_pid"
finish_background "$events_pid"
check "events exits 130 on Ctrl-C" rc_is 130

finish_checks "vazctl watch tests"
