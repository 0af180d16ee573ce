#!/usr/bin/python3
"""Runs every benchmark and gathers the figures in one JSON file.

usage: run.py BENCH_BIN_DIR ENGINE_ENV_FILE|- RESULTS_JSON [--quick]

BENCH_BIN_DIR is build/bench/bench (paths.env and the programs); the
engine's env file comes from scripts/test-engine ("-": no real engine, the
round trips are left out and the fake engine's replies come from the
samples in bench/data). scripts/bench calls this; report.py turns the
result into docs/BENCHMARKS.md.
"""

import concurrent.futures
import datetime
import importlib
import json
import os
import platform
import statistics
import subprocess
import sys
import threading
import time
import traceback
import types

# The modules imported from bench/ leave no byte-code files in the tree.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
CONTAINER = "vazb-web"

# callgrind's two run lengths per operation: per call = (I(n2) - I(n1)) / (n2 - n1).
CPU_COUNTS = {"inspect": (20, 40), "inspect_64k": (5, 10), "inspect_1m": (1, 2), "load": (20, 40),
              "list": (1, 2), "image_list": (5, 10), "create": (20, 40), "pull": (1, 2),
              "pull_1k": (2, 4)}
STORE_COUNTS = {10: (20, 40), 100: (4, 8), 1000: (1, 2), 10000: (0, 1)}
KINDS = ("library", "floor_parse", "floor_roundtrip")
# The copy of the library that parses every reply with jsoncpp's reader
# (vazb_cpu_reader): its "library" kind, reported as library_reader.
READER_KIND = "library_reader"


def log(text):
    print("bench: " + text, file=sys.stderr, flush=True)


def remove_scratch(path):
    """Removes a folder tree through the project's guarded removal
    (scripts/lib/scratch.sh), which refuses anything but plain folders
    below /tmp/; a refusal stops the run."""
    subprocess.run([os.path.join(HERE, "..", "scripts", "lib", "scratch.sh"), path], check=True)


def read_env(path):
    values = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                key, _, value = line.strip().partition("=")
                values[key] = value
    return values


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


# ------------------------------------------------------------ the machine

def machine_facts():
    facts = {"date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
             "nproc": os.cpu_count(), "kernel": platform.release(), "cpu": "unknown"}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    facts["cpu"] = line.split(":", 1)[1].strip()
                    break
        with open("/proc/meminfo") as f:
            facts["memory_gib"] = round(int(f.readline().split()[1]) / 1048576, 1)
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    facts["os"] = line.split("=", 1)[1].strip().strip('"')
        facts["load_average"] = round(os.getloadavg()[0], 2)
    except OSError:
        pass
    versions = {}
    for package in ("g++", "libjsoncpp-dev", "libsimdjson-dev", "libhttp-parser-dev", "libboost-dev", "docker.io",
                    "libcurl4-openssl-dev", "python3-docker", "valgrind", "libbenchmark-dev"):
        out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                             capture_output=True, text=True)
        if out.returncode == 0:
            versions[package] = out.stdout.strip()
    facts["versions"] = versions
    fs = subprocess.run(["stat", "-f", "-c", "%T", "/tmp"], capture_output=True, text=True)
    facts["tmp_filesystem"] = fs.stdout.strip()
    return facts


# ------------------------------------------------------------ engines

def prepare_engine(engine_env, root):
    """The container every round trip inspects, made with the options of a
    NAS package (ports, binds, environment, labels, limits)."""
    docker = engine_env.get("VAZ_DOCKER", "/usr/bin/docker")
    env = dict(os.environ, DOCKER_HOST=engine_env["DOCKER_HOST"],
               DOCKER_CONFIG=os.path.join(engine_env["VAZ_ENGINE_DIR"], "client"))
    subprocess.run([docker, "rm", "-f", CONTAINER], env=env, capture_output=True)
    volumes = os.path.join(root, "volumes")
    for sub in ("config", "data"):
        os.makedirs(os.path.join(volumes, sub), exist_ok=True)
    run([docker, "run", "-d", "--name", CONTAINER, "--network", "none",
         "-p", "8080:80", "-p", "8443:443", "-p", "5353:53/udp",
         "-v", volumes + "/config:/config", "-v", volumes + "/data:/data:ro",
         "-e", "TZ=Europe/Berlin", "-e", "PUID=1026", "-e", "PGID=100",
         "-e", "APP_MODE=production", "-e", "APP_LISTEN=0.0.0.0:80",
         "--label", "com.example.nas.package=webapp", "--label", "com.example.nas.version=2.4.1",
         "--memory", "512m", "--cpu-shares", "512", "--restart", "unless-stopped",
         "busybox:latest", "httpd", "-f", "-p", "80", "-h", "/data"],
        env=env, stdout=subprocess.DEVNULL)
    return docker, env


def make_fixtures(root, engine_env):
    real_dir = os.path.join(root, "real")
    source = "the throwaway engine (container %s)" % CONTAINER
    if engine_env:
        os.makedirs(real_dir, exist_ok=True)
        run(["/usr/bin/python3", os.path.join(HERE, "capture.py"),
             engine_env["DOCKER_HOST"][len("unix://"):], real_dir, CONTAINER])
    else:
        real_dir = os.path.join(HERE, "data")
        source = "the samples in bench/data (no engine)"
    fixtures = os.path.join(root, "fixtures")
    remove_scratch(fixtures)
    run(["/usr/bin/python3", os.path.join(HERE, "fixtures.py"), real_dir, fixtures])
    # The share service's table, so that the create body's binds resolve.
    shares = os.path.join(fixtures, "shares")
    with open(shares, "w") as f:
        f.write("docker=/volume1/docker\nmedia=/volume2/media\n")
    os.environ["VOZADAZORA_SHARES"] = shares
    with open(os.path.join(fixtures, "meta.json")) as f:
        meta = json.load(f)
    meta["source"] = source
    return fixtures, meta


class FakeEngine:
    """vazb_fake_engine, started for the CPU part and stopped by its pid.
    A request that matches no route (method and URL exactly) stops the run:
    a benchmark that measured the reply meant for another request would
    print a wrong figure."""

    def __init__(self, bin_dir, socket_path, fixtures, capture):
        remove_scratch(capture)
        self.log_path = os.path.join(os.path.dirname(capture), "fake-engine.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [os.path.join(bin_dir, "vazb_fake_engine"), socket_path,
             os.path.join(fixtures, "routes.tsv"), capture],
            stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("ready"):
            self.stop()
            raise SystemExit("bench: the fake engine did not start: %r" % line)

    def check(self):
        """Stops the run when the fake engine was asked for a request that
        none of its routes has."""
        with open(self.log_path, errors="replace") as f:
            misses = [line.strip() for line in f if "no route for" in line]
        if misses:
            raise SystemExit("bench: a request matched no route of the fake engine (the fixtures "
                             "must write the request line the library sends):\n  " + "\n  ".join(misses[:10]))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()
        self.check()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


# ------------------------------------------------------------ Google Benchmark

def google_benchmark(command, out_file, min_time, repetitions):
    run(command + ["--benchmark_out=" + out_file, "--benchmark_out_format=json",
                   "--benchmark_min_time=%g" % min_time,
                   "--benchmark_repetitions=%d" % repetitions,
                   "--benchmark_report_aggregates_only=true"],
        stdout=subprocess.DEVNULL)
    with open(out_file) as f:
        data = json.load(f)
    results = {}
    for entry in data["benchmarks"]:
        name = entry.get("run_name", entry["name"])
        record = results.setdefault(name, {})
        if entry.get("error_occurred"):
            record["error"] = entry.get("error_message", "error")
            continue
        kind = entry.get("aggregate_name", "median")
        if kind in ("median", "mean", "stddev"):
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[entry.get("time_unit", "us")]
            record["%s_real_us" % kind] = entry["real_time"] * scale
            record["%s_cpu_us" % kind] = entry["cpu_time"] * scale
            if kind == "median":
                record["iterations"] = entry.get("iterations")
    return results


# ------------------------------------------------------------ callgrind

def parse_callgrind(path):
    """The total and the self instruction counts per (object, function) of a
    file written with --compress-strings=no --compress-pos=no."""
    costs = {}
    total = 0
    ob = fn = ""
    skip_next = False
    with open(path, errors="replace") as f:
        for line in f:
            head = line[:1]
            if head.isdigit() or head in ("+", "-", "*"):
                if skip_next:  # the inclusive cost of a call, not self cost
                    skip_next = False
                    continue
                parts = line.split()
                if len(parts) >= 2:
                    costs[(ob, fn)] = costs.get((ob, fn), 0) + int(parts[1])
            elif line.startswith("ob="):
                ob = line[3:].strip()
            elif line.startswith("fn="):
                fn = line[3:].strip()
            elif line.startswith("calls="):
                skip_next = True
            elif line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
    return total, costs


def object_group(ob):
    name = os.path.basename(ob)
    for key, group in (("vazivedereziv", "library"), ("jsoncpp", "jsoncpp"), ("simdjson", "simdjson"),
                       ("http_parser", "http-parser"), ("libstdc++", "libstdc++"),
                       ("libc.so", "libc"), ("boost", "boost"), ("ld-linux", "loader"),
                       ("vozadazora", "share service"), ("vazb_", "benchmark program")):
        if key in name:
            return group
    return name or "unknown"


def callgrind_one(command_for, count, out_dir, label):
    """Instructions counted inside vazb_measured_loop for count calls; a
    count of 0 counts nothing and is not run."""
    if count == 0:
        return 0, {}
    out = os.path.join(out_dir, "%s-%d.out" % (label, count))
    subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                    "--toggle-collect=vazb_measured_loop", "--compress-strings=no",
                    "--compress-pos=no", "--callgrind-out-file=" + out] + command_for(count),
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return parse_callgrind(out)


def per_call(run1, run2, counts):
    """{instructions, by_object, top_functions} per call from two runs."""
    (t1, c1), (t2, c2) = run1, run2
    calls = counts[1] - counts[0]
    by_object, functions = {}, []
    for key in set(c1) | set(c2):
        per = (c2.get(key, 0) - c1.get(key, 0)) / calls
        if per <= 0:
            continue
        group = object_group(key[0])
        by_object[group] = by_object.get(group, 0) + per
        functions.append((per, group, key[1]))
    functions.sort(reverse=True)
    return {"instructions": (t2 - t1) / calls, "by_object": by_object,
            "top_functions": [{"function": name, "object": group, "instructions": per}
                              for per, group, name in functions[:15]],
            "runs": list(counts)}


def callgrind_per_call(pool, command_for, counts, out_dir, label):
    """A function that waits for both runs and gives per_call's result."""
    futures = [pool.submit(callgrind_one, command_for, n, out_dir, label) for n in counts]

    def combine():
        try:
            return per_call(futures[0].result(), futures[1].result(), counts)
        except subprocess.CalledProcessError as error:
            return {"error": "exit status %d" % error.returncode}
    return combine


# ------------------------------------------------------------ the parts

def cpu_part(bin_dir, paths, fixtures, work, quick):
    capture = os.path.join(paths["VAZB_ROOT"], "capture")
    engine = FakeEngine(bin_dir, paths["VAZB_FAKE_SOCKET"], fixtures, capture)
    base = [os.path.join(bin_dir, "vazb_cpu"), "--fixtures=" + fixtures, "--capture=" + capture]
    reader = [os.path.join(bin_dir, "vazb_cpu_reader")] + base[1:]
    try:
        log("CPU: wall time (Google Benchmark) against the fake engine")
        validate = os.path.join(work, "cpu-validate.json")
        timing = google_benchmark(base + ["--validate=" + validate], os.path.join(work, "cpu-gb.json"),
                                  0.2 if quick else 0.5, 1 if quick else 3)
        with open(validate) as f:
            checks = json.load(f)
        engine.check()
        reader_timing = google_benchmark(reader + ["--benchmark_filter=/library$"],
                                         os.path.join(work, "cpu-gb-reader.json"),
                                         0.2 if quick else 0.5, 1 if quick else 3)
        for name, record in reader_timing.items():
            timing[name + "_reader"] = record
        log("CPU: allocations per call")
        allocs_file = os.path.join(work, "cpu-allocs.json")
        run(base + ["--allocs=" + allocs_file], stdout=subprocess.DEVNULL)
        with open(allocs_file) as f:
            allocations = json.load(f)
        run(reader + ["--allocs=" + allocs_file], stdout=subprocess.DEVNULL)
        with open(allocs_file) as f:
            for operation, kinds in json.load(f).items():
                if "library" in kinds:
                    allocations.setdefault(operation, {})[READER_KIND] = kinds["library"]
        log("CPU: instruction counts (callgrind)")
        jobs = max(2, min(8, (os.cpu_count() or 2) - 1))
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            pending = {}
            for operation, counts in CPU_COUNTS.items():
                value_floor = ("floor_value",) if operation.startswith("inspect") else ()
                for kind in KINDS + (READER_KIND,) + value_floor:
                    if kind in ("library", READER_KIND) and not checks.get(operation, {}).get("valid"):
                        continue
                    label = "%s-%s" % (operation, kind)
                    program = reader if kind == READER_KIND else base
                    flag = "--driver=%s:%s:" % (operation, "library" if kind == READER_KIND else kind)
                    pending[label] = callgrind_per_call(
                        pool, lambda n, flag=flag, program=program: program + [flag + str(n)],
                        counts, work, label)
            instructions = {label: combine() for label, combine in pending.items()}
    finally:
        engine.stop()
    return {"checks": checks, "timing": timing, "allocations": allocations,
            "instructions": instructions}


def store_part(bin_dir, work, quick):
    program = os.path.join(bin_dir, "vazb_store")
    log("store: Google Benchmark")
    validate = os.path.join(work, "store-validate.json")
    timing = google_benchmark([program, "--validate=" + validate], os.path.join(work, "store-gb.json"),
                              0.2 if quick else 0.5, 1 if quick else 3)
    with open(validate) as f:
        checks = json.load(f)
    log("store: lock hand-over between two processes")
    handover_file = os.path.join(work, "handover.json")
    run([program, "--handover=" + handover_file], stdout=subprocess.DEVNULL)
    with open(handover_file) as f:
        handover = json.load(f)
    log("store: instruction counts (callgrind)")
    instructions = {}
    for count, counts in STORE_COUNTS.items():
        if not checks.get("list/%d" % count, {}).get("valid"):
            continue
        # One size at a time: every run rewrites the one profile folder.
        label = "list-%d" % count
        command_for = lambda n, count=count: [program, "--driver=list:%d:%d" % (count, n)]
        runs = [callgrind_one(command_for, n, work, label) for n in counts]
        entry = per_call(runs[0], runs[1], counts)
        entry["per_profile"] = entry["instructions"] / (count + 2)
        instructions[str(count)] = entry
    return {"checks": checks, "timing": timing, "handover": handover, "instructions": instructions}


def roundtrip_part(bin_dir, paths, engine_env, docker, docker_env, quick):
    log("round trips against the real engine")
    request = os.path.join(paths["VAZB_ROOT"], "capture", "inspect.req")
    out = subprocess.run(
        ["/usr/bin/python3", os.path.join(HERE, "roundtrip.py"),
         os.path.join(bin_dir, "vazb_roundtrip"), engine_env["DOCKER_HOST"][len("unix://"):],
         CONTAINER, request, docker, "3" if quick else "10"],
        check=True, stdout=subprocess.PIPE, text=True, env=docker_env)
    return json.loads(out.stdout)


class LoadSampler:
    """The machine's load average (one minute) every few seconds while the
    run goes on, so that the page can say how busy the machine was."""

    def __init__(self, every=5.0):
        self.samples = []
        self.marks = []
        self.every = every
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while True:
            self.samples.append((time.time(), os.getloadavg()[0]))
            if self.done.wait(self.every):
                return

    def mark(self, name):
        """Notes where a part of the run begins."""
        self.marks.append((time.time(), name))

    def stop(self):
        self.done.set()
        self.thread.join()
        self.samples.append((time.time(), os.getloadavg()[0]))
        values = [value for _, value in self.samples]
        parts = {}
        for index, (start, name) in enumerate(self.marks):
            end = self.marks[index + 1][0] if index + 1 < len(self.marks) else time.time()
            inside = [value for when, value in self.samples if start <= when <= end]
            if inside:
                parts[name] = {"median": statistics.median(inside), "max": max(inside)}
        return {"min": min(values), "median": statistics.median(values), "max": max(values),
                "samples": len(values), "every_seconds": self.every, "parts": parts}


def part_modules():
    """The modules bench/part_NAME.py in name order, as (NAME, module): each
    measures a part of the page with run(ctx) and writes it with
    report(result, page) (bench/report.py)."""
    names = sorted(name[:-3] for name in os.listdir(HERE)
                   if name.startswith("part_") and name.endswith(".py"))
    return [(name[len("part_"):], importlib.import_module(name)) for name in names]


def run_parts(ctx, load):
    """Every part's result by name; a part that fails leaves its error and
    its traceback in place of its figures (the page shows it), and the run
    goes on with the others."""
    results = {}
    for name, module in part_modules():
        if not hasattr(module, "run"):
            continue
        load.mark(name)
        log("part %s" % name)
        try:
            results[name] = module.run(ctx)
        except (Exception, SystemExit) as error:  # noqa: BLE001  (shown on the page)
            log("part %s failed: %s" % (name, error))
            results[name] = {"error": str(error) or type(error).__name__,
                             "traceback": traceback.format_exc()}
    return results


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    quick = "--quick" in sys.argv
    if len(args) != 3:
        raise SystemExit(__doc__)
    bin_dir, engine_file, results_file = args
    paths = read_env(os.path.join(bin_dir, "paths.env"))
    root = paths["VAZB_ROOT"]
    work = os.path.join(root, "work")
    remove_scratch(work)
    os.makedirs(work)
    engine_env = read_env(engine_file) if engine_file != "-" else None
    results = {"machine": machine_facts(), "quick": quick}
    started = time.time()
    load = LoadSampler()

    docker = docker_env = None
    if engine_env:
        docker, docker_env = prepare_engine(engine_env, root)
    fixtures, meta = make_fixtures(root, engine_env)
    results["fixtures"] = meta
    load.mark("cpu")
    results["cpu"] = cpu_part(bin_dir, paths, fixtures, work, quick)
    load.mark("store")
    results["store"] = store_part(bin_dir, work, quick)
    if engine_env:
        load.mark("roundtrip")
        results["roundtrip"] = roundtrip_part(bin_dir, paths, engine_env, docker, docker_env, quick)
    import streams
    load.mark("streams")
    results["streams"] = streams.streams_part(bin_dir, paths, engine_env, docker, docker_env, work, quick)
    if engine_env:
        import archives
        load.mark("archives")
        results["archives"] = archives.archives_part(bin_dir, docker, docker_env, work)
    ctx = types.SimpleNamespace(bin_dir=bin_dir, paths=paths, engine_env=engine_env, docker=docker,
                                docker_env=docker_env, work=work, quick=quick, fixtures=fixtures,
                                meta=meta, root=root,
                                vazctl=os.path.join(os.path.dirname(bin_dir), "tools", "vazctl", "vazctl"))
    results["parts"] = run_parts(ctx, load)
    results["load"] = load.stop()
    results["seconds"] = round(time.time() - started)
    with open(results_file, "w") as f:
        json.dump(results, f, indent=1)
    log("done in %d s; results in %s" % (results["seconds"], results_file))


if __name__ == "__main__":
    main()
