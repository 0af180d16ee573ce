#!/usr/bin/python3
"""The container list of 100 containers against the real engine: the
library's Container::list (names) against the raw replay of its one list
exchange on a kept-alive socket (vazb_list) and against the docker command's
`docker ps -a` (one process per call, a black-box peer on the same socket),
interleaved in rounds with the order rotated each round so that they share
the machine's noise.

A part of bench/run.py (run, report). Alone, for comparing two builds of the
library against one engine:
  part_list.py VAZB_LIST ENGINE_ENV_FILE [--quick] [--also=LABEL:VAZB_LIST]...
prints the result as JSON; each --also worker (another build's vazb_list,
pointed at the same engine with --socket) adds the contender LABEL.
"""

import concurrent.futures
import json
import os
import subprocess
import sys
import time

import rounds

ORDER = 30
PREFIX = "vazb-list-"
COUNT = 100
SLICE_SECONDS = 0.3
CLI_CALLS = 4

# Measured on this machine before the list read the names from its own
# reply (one inspection per container), both builds interleaved in one run
# of this part against one engine (--also), load average 9.4: lists per
# second, client CPU per list, exchanges per list.
BEFORE = {"library_per_second": 33.27, "cpu_us_per_call": 6609, "exchanges": 101,
          "date": "2026-12-25 13:22 UTC", "after_in_that_run": 106.74}


def log(text):
    print("bench: list: " + text, file=sys.stderr, flush=True)


def names():
    return ["%s%03d" % (PREFIX, n) for n in range(COUNT)]


def make_containers(docker, env):
    """The 100 containers, made afresh (stopped: the list holds them all the
    same)."""
    subprocess.run([docker, "rm", "-f"] + names(), env=env, capture_output=True)

    def create(name):
        subprocess.run([docker, "create", "--name", name, "--network", "none", "busybox:latest", "true"],
                       env=env, check=True, stdout=subprocess.DEVNULL)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        list(pool.map(create, names()))


def remove_containers(docker, env):
    subprocess.run([docker, "rm", "-f"] + names(), env=env, capture_output=True)


def list_worker(command):
    return rounds.Worker(command + ["--prefix=" + PREFIX, "--count=%d" % COUNT])


def measure_all(workers, docker, env, rounds_count):
    """workers: [(label, Worker)], the first the build under test. The
    contenders library and raw of the first, LABEL of the others (their
    library), and docker_ps."""
    checks = {}
    cpu_per_call = {}
    contenders = []

    def in_worker(worker, name, label):
        return worker.measure(name, SLICE_SECONDS, cpu_per_call.setdefault(label, []))

    for index, (label, worker) in enumerate(workers):
        check = json.loads(worker.ask("check"))
        if index == 0:
            checks.update(check)
            contenders += [("library", in_worker(worker, "library", "library")),
                           ("raw", in_worker(worker, "raw", "raw"))]
        else:
            checks[label] = check["library"]
            checks[label + "_exchanges"] = check["exchanges"]
            contenders.append((label, in_worker(worker, "library", label)))

    cli = [docker, "ps", "-a"]

    def cli_call():
        out = subprocess.run(cli, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return out.returncode == 0 and PREFIX.encode() in out.stdout

    def cli_measure():
        start = time.perf_counter()
        for _ in range(CLI_CALLS):
            if not cli_call():
                return None
        return CLI_CALLS, time.perf_counter() - start

    checks["docker_ps"] = cli_call()
    contenders.append(("docker_ps", cli_measure))
    per_round = rounds.interleave([c for c in contenders if checks.get(c[0])], rounds_count)
    summary = rounds.summarize(per_round, cpu_per_call)
    return {"checks": checks, "per_round": per_round, "summary": summary, "count": COUNT,
            "slice_seconds": SLICE_SECONDS, "cli_calls": CLI_CALLS, "rounds": rounds_count,
            "load_average": round(os.getloadavg()[0], 2)}


def measure(worker_command, docker, env, quick, also=()):
    make_containers(docker, env)
    workers = []
    try:
        workers.append(("library", list_worker(worker_command)))
        for label, command in also:
            workers.append((label, list_worker(command)))
        return measure_all(workers, docker, env, 3 if quick else 10)
    finally:
        for _, worker in workers:
            worker.close()
        remove_containers(docker, env)


def run(ctx):
    if not ctx.engine_env:
        return {"skipped": "no real engine"}
    log("100 containers: library, raw replay, docker ps -a")
    return measure([os.path.join(ctx.bin_dir, "vazb_list")], ctx.docker, ctx.docker_env, ctx.quick)


def report(result, page):
    page.section("Container list of 100 containers, real engine")
    if not result or result.get("skipped"):
        page.add("Not run: %s." % (result or {}).get("skipped", "no result"))
        page.add()
        page.target("list_one_exchange", "not measured", None)
        page.target("list_vs_docker", "not measured", None)
        return
    summary, checks = result["summary"], result["checks"]
    page.add("`Container::list` of the engine's %s containers (names; %d of them made for this row), "
             "against the raw replay of its one list "
             "exchange on a kept-alive socket (framed by http-parser, not parsed) and against "
             "`docker ps -a` (the docker command, one process per call, on the same socket), "
             "interleaved in %d rounds; the list reply is %s bytes. Load average while it ran: %s."
             % (checks.get("listed", "?"), result["count"], result["rounds"], checks.get("reply_body_bytes", "?"),
                result.get("load_average", "?")))
    labels = {"library": "library `Container::list`", "raw": "raw replay of the list exchange",
              "docker_ps": "`docker ps -a`", "before": "library before (one inspection per container)"}
    rows = []
    for name in ["library", "raw"] + sorted(k for k in summary if k not in ("library", "raw", "docker_ps")) + \
            ["docker_ps"]:
        entry = summary.get(name)
        if not entry:
            rows.append([labels.get(name, name), "not measured", "", "", ""])
            continue
        rate = entry["calls_per_second"]
        rows.append([labels.get(name, name), "%.1f" % rate, "%.3f" % (1000.0 / rate),
                     "%.2f" % entry["ratio_to_library"] if "ratio_to_library" in entry else "",
                     "%.0f" % entry["cpu_us_per_call"] if "cpu_us_per_call" in entry else ""])
    page.add()
    page.add(page.table(["contender", "lists per second (median)", "ms per list", "rate ÷ library's",
                         "client CPU µs per list"], rows))
    page.add()
    exchanges = checks.get("exchanges")
    page.add("Exchanges per list: %s. Before the names were read from the list reply (%s, both builds "
             "interleaved in one run of this part): %d exchanges, the list and then one inspection per "
             "container, %.1f lists per second (%.1f ms) against %.1f for this code in that run, "
             "%d µs of client CPU per list." % (exchanges, BEFORE["date"], BEFORE["exchanges"],
                                                 BEFORE["library_per_second"],
                                                 1000.0 / BEFORE["library_per_second"],
                                                 BEFORE["after_in_that_run"], BEFORE["cpu_us_per_call"]))
    page.add()
    page.target("list_one_exchange", "%s exchange(s) for %d containers" % (exchanges, result["count"]),
                exchanges == 1 if exchanges is not None else None)
    library, docker = summary.get("library"), summary.get("docker_ps")
    if library and docker:
        page.target("list_vs_docker",
                    "%.3f ms against %.3f ms for `docker ps -a` (%.1f× its rate); raw replay %.3f ms"
                    % (1000.0 / library["calls_per_second"], 1000.0 / docker["calls_per_second"],
                       library["calls_per_second"] / docker["calls_per_second"],
                       1000.0 / summary["raw"]["calls_per_second"] if "raw" in summary else float("nan")),
                    library["calls_per_second"] >= docker["calls_per_second"])
    else:
        page.target("list_vs_docker", "not measured", None)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 2:
        raise SystemExit(__doc__)
    worker, env_file = args
    engine_env = {}
    with open(env_file) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            engine_env[key] = value
    socket = engine_env["DOCKER_HOST"][len("unix://"):]
    also = []
    for a in sys.argv[1:]:
        if a.startswith("--also="):
            label, _, path = a[len("--also="):].partition(":")
            also.append((label, [path, "--socket=" + socket]))
    docker = engine_env.get("VAZ_DOCKER", "/usr/bin/docker")
    env = dict(os.environ, DOCKER_HOST=engine_env["DOCKER_HOST"],
               DOCKER_CONFIG=os.path.join(engine_env["VAZ_ENGINE_DIR"], "client"))
    print(json.dumps(measure([worker, "--socket=" + socket], docker, env, "--quick" in sys.argv, also),
                     indent=1))


if __name__ == "__main__":
    main()
