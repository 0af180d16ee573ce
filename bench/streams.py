"""The streams' benchmarks, called by run.py.

Logs throughput: a container's whole log (lines of 100 bytes) through
Container::logs, against `cat` of the same bytes from a file and against the
docker command's `docker logs`, in rounds with the order rotated. Cost per
event: EngineEvent::watch over a canned stream of the engine's own event
lines played by vazb_fake_engine, in instructions (callgrind, two stream
lengths) and in time, beside the floor of parsing the same lines with
jsoncpp alone.
"""

import json
import os
import resource
import statistics
import subprocess
import time
import urllib.parse

import capture
import fixtures
import run as bench
from fixtures import route_url, url_encode

LOG_CONTAINER = "vazb-logs"
EVENT_CONTAINER = "vazb-events"
LINE = ("0123456789" * 10)[:99] + "\n"
EVENT_COUNTS = (2000, 4000)


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def process_cpu(pid):
    """User and system seconds of a process so far (from /proc)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def dockerd_pid(engine_env):
    try:
        return int(engine_env["VAZ_DOCKERD_PID"])
    except (ValueError, KeyError):
        return 0


def timed(command, engine_pid, env=None):
    """Wall seconds, client CPU seconds, engine CPU seconds and stdout."""
    cpu, engine = child_cpu(), process_cpu(engine_pid) if engine_pid else 0.0
    start = time.perf_counter()
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         env=env).stdout
    wall = time.perf_counter() - start
    return (wall, child_cpu() - cpu, (process_cpu(engine_pid) - engine) if engine_pid else 0.0, out)


def logs_part(bin_dir, engine_env, docker, docker_env, work, quick):
    size = (8 if quick else 64) * 1024 * 1024
    bench.log("logs throughput: %d MiB of 100-byte lines" % (size // 1048576))
    subprocess.run([docker, "rm", "-f", LOG_CONTAINER], env=docker_env, capture_output=True)
    bench.run([docker, "run", "-d", "--name", LOG_CONTAINER, "--network", "none", "busybox:latest",
               "sh", "-c", "yes %s | head -c %d" % (LINE[:-1], size)],
              env=docker_env, stdout=subprocess.DEVNULL)
    bench.run([docker, "wait", LOG_CONTAINER], env=docker_env, stdout=subprocess.DEVNULL)
    # The same bytes in a file, read from the page cache after the first round.
    reference = os.path.join(work, "logs.txt")
    with open(reference, "w") as f:
        f.write((LINE * (size // len(LINE) + 1))[:size])
    vazctl = [os.path.join(os.path.dirname(bin_dir), "tools", "vazctl", "vazctl"),
              "-H", engine_env["DOCKER_HOST"], "--profiles", os.path.join(work, "profiles-vazctl") + "/"]
    contenders = {
        "library": [os.path.join(bin_dir, "vazb_streams_real"), "logs", LOG_CONTAINER],
        "vazctl logs": ["/bin/sh", "-c", '"$@" >/dev/null 2>&1', "-"] + vazctl + ["logs", LOG_CONTAINER],
        "docker logs": ["/bin/sh", "-c", '"$0" logs "$1" >/dev/null 2>&1', docker, LOG_CONTAINER],
        "cat": ["/bin/sh", "-c", 'cat "$0" >/dev/null', reference],
    }
    engine_pid = dockerd_pid(engine_env)
    names = list(contenders)
    rounds = 2 if quick else 5
    samples = {name: [] for name in names}
    checked = None
    for round_index in range(rounds):
        order = names[round_index % len(names):] + names[:round_index % len(names)]
        for name in order:
            wall, cpu, engine, out = timed(contenders[name], engine_pid if name != "cat" else 0, docker_env)
            entry = {"wall": wall, "client_cpu": cpu, "engine_cpu": engine}
            if name == "library":
                reported = json.loads(out)
                checked = reported
                if reported["bytes"] != size:
                    raise SystemExit("bench: the library gave %d bytes of %d" % (reported["bytes"], size))
                entry["max_rss_kib"] = reported["max_rss_kib"]
            samples[name].append(entry)
    result = {"bytes": size, "line_bytes": len(LINE), "rounds": rounds, "pieces": checked["pieces"]}
    for name in names:
        walls = [s["wall"] for s in samples[name]]
        result[name] = {
            "mb_per_s": size / 1e6 / statistics.median(walls),
            "wall": statistics.median(walls),
            "client_cpu": statistics.median(s["client_cpu"] for s in samples[name]),
            "engine_cpu": statistics.median(s["engine_cpu"] for s in samples[name]),
        }
    result["library"]["max_rss_kib"] = max(s["max_rss_kib"] for s in samples["library"])
    # The writes of the two commands to their output (a pipe), counted by
    # strace in a run of their own.
    for name, command in (("vazctl logs", vazctl + ["logs", LOG_CONTAINER]),
                          ("docker logs", [docker, "logs", LOG_CONTAINER])):
        result[name].update(count_writes(command, os.path.join(work, "writes.trace"), docker_env))
    if result["vazctl logs"]["bytes_written"] != size:
        raise SystemExit("bench: vazctl logs wrote %d bytes of %d" % (result["vazctl logs"]["bytes_written"], size))
    subprocess.run([docker, "rm", "-f", LOG_CONTAINER], env=docker_env, capture_output=True)
    return result


def count_writes(command, trace, env):
    """The writes of command to its standard output, a pipe read to the end
    (strace, every thread), and the bytes that came through it."""
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=write,writev", "-o", trace] + command,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    written = 0
    while True:
        piece = tracer.stdout.read(1 << 20)
        if not piece:
            break
        written += len(piece)
    if tracer.wait() != 0:
        raise SystemExit("bench: %s under strace failed" % " ".join(command))
    writes = 0
    with open(trace, errors="replace") as f:
        for line in f:
            call = line.split(None, 1)[1] if line[:1].isdigit() else line
            if call.startswith(("write(1,", "writev(1,")):
                writes += 1
    return {"writes": writes, "bytes_written": written}


def fetch_events(sock_path, path):
    body = capture.fetch(sock_path, path).split(b"\r\n\r\n", 1)[1]
    # Undo the chunked framing: the engine writes one event per chunk.
    lines = []
    while body:
        size_line, _, rest = body.partition(b"\r\n")
        size = int(size_line, 16)
        if size == 0:
            break
        lines.append(rest[:size])
        body = rest[size + 2:]
    return [line.strip() for line in b"".join(lines).decode().splitlines() if line.strip()]


def event_templates(engine_env, docker, docker_env):
    """The engine's own lines for a container's create, start, die, destroy."""
    subprocess.run([docker, "rm", "-f", EVENT_CONTAINER], env=docker_env, capture_output=True)
    since = int(time.time()) - 1
    for step in (["create", "--name", EVENT_CONTAINER, "--label", "com.example.nas.package=webapp",
                  "busybox:latest", "true"], ["start", EVENT_CONTAINER], ["wait", EVENT_CONTAINER],
                 ["rm", EVENT_CONTAINER]):
        bench.run([docker] + step, env=docker_env, stdout=subprocess.DEVNULL)
    until = int(time.time()) + 1
    query = urllib.parse.urlencode({"since": since, "until": until,
                                    "filters": json.dumps({"container": [EVENT_CONTAINER]})})
    return fetch_events(engine_env["DOCKER_HOST"][len("unix://"):], "/events?" + query)


def library_url(count):
    """The exact request target the library sends for count events."""
    filters = json.dumps({"type": ["container"]}, separators=(",", ":"))
    return route_url("/events?filters=%s&since=1.000000000&until=%d.000000000" % (url_encode(filters), 1 + count))


def events_part(bin_dir, paths, engine_env, docker, docker_env, work, quick):
    bench.log("cost per event")
    if engine_env:
        templates = event_templates(engine_env, docker, docker_env)
        source = "the throwaway engine (a container's create, start, die and destroy)"
    else:
        templates = [json.dumps({"status": "start", "id": "f" * 64, "from": "busybox:latest",
                                 "Type": "container", "Action": "start",
                                 "Actor": {"ID": "f" * 64, "Attributes": {"image": "busybox:latest",
                                                                         "name": EVENT_CONTAINER}},
                                 "scope": "local", "time": 1, "timeNano": 1000000000})]
        source = "a sample event (no engine)"
    if not templates:
        raise SystemExit("bench: the engine gave no events to copy")
    timing_count = 20000 if quick else 100000
    folder = os.path.join(work, "events")
    os.makedirs(folder, exist_ok=True)
    routes = []
    for count in EVENT_COUNTS + (timing_count,):
        lines = [templates[i % len(templates)] for i in range(count)]
        body = b"".join(b"%x\r\n%s\n\r\n" % (len(line) + 1, line.encode()) for line in lines) + b"0\r\n\r\n"
        reply = os.path.join(folder, "events-%d.reply" % count)
        with open(reply, "wb") as f:
            f.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")
            f.write(body)
        with open(os.path.join(folder, "events-%d.lines" % count), "w") as f:
            f.write("\n".join(lines) + "\n")
        routes.append("events-%d\tGET\t%s\t%s" % (count, library_url(count), reply))
    # The question every connection asks first.
    version = os.path.join(folder, "version.reply")
    body = json.dumps(fixtures.VERSION_SAMPLE).encode()
    with open(version, "wb") as f:
        f.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
                % (len(body), body))
    routes.append("version\tGET\t%s\t%s" % (fixtures.route_url("/version"), version))
    with open(os.path.join(folder, "routes.tsv"), "w") as f:
        f.write("\n".join(routes) + "\n")
    program = os.path.join(bin_dir, "vazb_streams_fake")
    engine = bench.FakeEngine(bin_dir, paths["VAZB_FAKE_SOCKET"], folder, os.path.join(folder, "capture"))
    try:
        library_runs = [bench.callgrind_one(
            lambda n: [program, "events", str(n), "1", str(1 + n), "--callgrind=yes"], n, folder, "events")
            for n in EVENT_COUNTS]
        timings = []
        for _ in range(1 if quick else 3):
            out = subprocess.run([program, "events", str(timing_count), "1", str(1 + timing_count)],
                                 check=True, stdout=subprocess.PIPE).stdout
            timings.append(json.loads(out))
    finally:
        engine.stop()
    floor_runs = [bench.callgrind_one(
        lambda n: [program, "events-floor", os.path.join(folder, "events-%d.lines" % n), "--callgrind=yes"],
        n, folder, "events-floor") for n in EVENT_COUNTS]
    floor_timings = []
    for _ in range(1 if quick else 3):
        out = subprocess.run([program, "events-floor", os.path.join(folder, "events-%d.lines" % timing_count)],
                             check=True, stdout=subprocess.PIPE).stdout
        floor_timings.append(json.loads(out))
    mean_line = sum(len(t) + 1 for t in templates) / len(templates)
    return {
        "source": source, "event_bytes": mean_line, "timing_events": timing_count,
        "library": bench.per_call(library_runs[0], library_runs[1], EVENT_COUNTS),
        "floor": bench.per_call(floor_runs[0], floor_runs[1], EVENT_COUNTS),
        "library_us": statistics.median(t["wall"] for t in timings) / timing_count * 1e6,
        "library_cpu_us": statistics.median(t["cpu"] for t in timings) / timing_count * 1e6,
        "floor_us": statistics.median(t["wall"] for t in floor_timings) / timing_count * 1e6,
    }


def streams_part(bin_dir, paths, engine_env, docker, docker_env, work, quick):
    result = {"events": events_part(bin_dir, paths, engine_env, docker, docker_env, work, quick)}
    if engine_env:
        result["logs"] = logs_part(bin_dir, engine_env, docker, docker_env, work, quick)
    return result
