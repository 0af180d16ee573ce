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
import subprocess
import sys
import time

import docker  # Debian's python3-docker

sys.dont_write_bytecode = True
import rounds  # noqa: E402  (bench/rounds.py, beside this file)

SLICE_SECONDS = 0.3
CLI_CALLS = 4


def main():
    if len(sys.argv) != 7:
        raise SystemExit(__doc__)
    worker_path, sock, container, request_file, docker_cli, rounds_count = sys.argv[1:]
    rounds_count = int(rounds_count)
    command = [worker_path, "--container=" + container]
    if os.path.exists(request_file):
        command.append("--request=" + request_file)
    worker = rounds.Worker(command)
    checks = json.loads(worker.ask("check"))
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
        return worker.measure(name, SLICE_SECONDS, cpu_per_call.setdefault(name, []))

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
    per_round = rounds.interleave([c for c in contenders if checks.get(c[0])], rounds_count)
    worker.close()
    summary = rounds.summarize(per_round, cpu_per_call)
    print(json.dumps({"checks": checks, "per_round": per_round, "summary": summary,
                      "slice_seconds": SLICE_SECONDS, "cli_calls": CLI_CALLS, "rounds": rounds_count}))


if __name__ == "__main__":
    main()
