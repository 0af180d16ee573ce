#!/usr/bin/python3
"""Round trips of one container inspection against the real engine, every
contender in the same run, in rounds (A, B, C, ... with the order rotated
each round) so that they share the machine's noise.

usage: roundtrip.py WORKER SOCKET CONTAINER REQUEST_FILE DOCKER ROUNDS

WORKER is vazb_roundtrip (library, raw replay, raw replay + jsoncpp, libcurl);
the Python Docker client (Debian's python3-docker) runs in this process; the
docker command runs as one process per call, with DOCKER_HOST from the
environment. Prints one JSON document.
"""

import json
import os
import statistics
import subprocess
import sys
import time

import docker  # Debian's python3-docker

SLICE_SECONDS = 0.3
CLI_CALLS = 4


def main():
    if len(sys.argv) != 7:
        raise SystemExit(__doc__)
    worker_path, sock, container, request_file, docker_cli, rounds = sys.argv[1:]
    rounds = int(rounds)
    command = [worker_path, "--container=" + container]
    if os.path.exists(request_file):
        command.append("--request=" + request_file)
    worker = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(line):
        worker.stdin.write(line + "\n")
        worker.stdin.flush()
        return worker.stdout.readline().strip()

    checks = json.loads(ask("check"))
    client = docker.APIClient(base_url="unix://" + sock, version="1.41")

    def python_call():
        return client.inspect_container(container)["Name"] == "/" + container

    checks["python_docker"] = python_call()
    cli = [docker_cli, "inspect", container]

    def cli_call():
        return subprocess.run(cli, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    checks["docker_cli"] = cli_call()

    cpu_per_call = {}

    def in_worker(name):
        def measure():
            words = ask("run %s %g" % (name, SLICE_SECONDS)).split()
            if len(words) != 4:
                return None
            cpu_per_call.setdefault(name, []).append(int(words[3]) / int(words[1]) / 1000.0)
            return int(words[1]), int(words[2]) / 1e9
        return measure

    def timed(call, until_seconds=None, calls=None):
        def measure():
            count = 0
            start = time.perf_counter()
            while True:
                if not call():
                    return None
                count += 1
                elapsed = time.perf_counter() - start
                if (calls is not None and count >= calls) or \
                   (until_seconds is not None and elapsed >= until_seconds):
                    return count, elapsed
        return measure

    contenders = [("library", in_worker("library")), ("raw", in_worker("raw")),
                  ("raw_json", in_worker("raw_json")), ("curl", in_worker("curl")),
                  ("python_docker", timed(python_call, until_seconds=SLICE_SECONDS)),
                  ("docker_cli", timed(cli_call, calls=CLI_CALLS))]
    contenders = [c for c in contenders if checks.get(c[0])]
    # One warm-up slice each: connections made, caches filled.
    for _, measure in contenders:
        measure()
    per_round = {name: [] for name, _ in contenders}
    for r in range(rounds):
        shift = r % len(contenders)
        for name, measure in contenders[shift:] + contenders[:shift]:
            result = measure()
            if result is not None:
                count, seconds = result
                per_round[name].append(count / seconds)
    ask("quit")
    worker.wait(timeout=10)

    summary = {}
    library = per_round.get("library", [])
    for name, rates in per_round.items():
        if not rates:
            continue
        entry = {"calls_per_second": statistics.median(rates), "min": min(rates), "max": max(rates),
                 "rounds": len(rates)}
        if cpu_per_call.get(name):
            entry["cpu_us_per_call"] = statistics.median(cpu_per_call[name])
        if library and len(library) == len(rates):
            ratios = [rate / lib for rate, lib in zip(rates, library)]
            entry["ratio_to_library"] = statistics.median(ratios)
            entry["ratio_min"] = min(ratios)
            entry["ratio_max"] = max(ratios)
        summary[name] = entry
    print(json.dumps({"checks": checks, "per_round": per_round, "summary": summary,
                      "slice_seconds": SLICE_SECONDS, "cli_calls": CLI_CALLS, "rounds": rounds}))


if __name__ == "__main__":
    main()
