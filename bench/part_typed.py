#!/usr/bin/python3
"""The typed inspection record (Container::inspect_record): its processor
work against the whole document's Container::inspect, in instructions per
call (callgrind, two run lengths, against the benchmarks' fake engine
playing the engine's own inspection bytes), and its round trip against the
raw replay of the same request bytes on one kept-alive socket to the real
engine (vazb_roundtrip: typed, raw and library interleaved in rounds, the
order rotated each round, median of the per-round ratios).

A part of bench/run.py (run, report).
"""

import concurrent.futures
import os

import rounds
import run as bench

ORDER = 40
TITLE = "Typed inspection record"
CONTAINER = "vazb-web"
COUNTS = (20, 40)
SLICE_SECONDS = 0.3
# Container::inspect's instructions per call before the typed record and
# before this round's transport work (the page of 2026-12-22, same
# machine); the typed record's target is measured against it.
BEFORE_INSPECT = 419530
# Measured on this machine (2026-12-25 14:00 UTC, load about 14) with the
# code before this round and after it, both against the fake engine's
# sample event stream: the library's instructions per event of
# EngineEvent::watch (each line through jsoncpp's reader before, through
# simdjson's document now) and the wall time per event.
EVENTS_BEFORE = {"instructions": 49124, "us": 8.20}
EVENTS_AFTER_THEN = {"instructions": 6461, "us": 0.93}
TARGET_ROUNDTRIP = 0.95
TARGET_INSTRUCTIONS = 0.15


def instructions(ctx):
    capture = os.path.join(ctx.paths["VAZB_ROOT"], "capture-typed")
    engine = bench.FakeEngine(ctx.bin_dir, ctx.paths["VAZB_FAKE_SOCKET"], ctx.fixtures, capture)
    program = [os.path.join(ctx.bin_dir, "vazb_cpu"), "--fixtures=" + ctx.fixtures, "--capture=" + capture]
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = {}
            for operation in ("inspect_typed", "inspect"):
                flag = "--driver=%s:library:" % operation
                runs[operation] = [pool.submit(bench.callgrind_one, lambda n, flag=flag: program + [flag + str(n)],
                                               n, ctx.work, "typed-" + operation) for n in COUNTS]
            return {operation: bench.per_call(futures[0].result(), futures[1].result(), COUNTS)
                    for operation, futures in runs.items()}
    finally:
        engine.stop()


def roundtrip(ctx):
    import json
    # The library's own request bytes, as it sent them to the fake engine.
    request = os.path.join(ctx.paths["VAZB_ROOT"], "capture-typed", "inspect.req")
    command = [os.path.join(ctx.bin_dir, "vazb_roundtrip"), "--container=" + CONTAINER]
    if os.path.exists(request):
        command.append("--request=" + request)
    worker = rounds.Worker(command)
    try:
        checks = json.loads(worker.ask("check"))
        cpu = {}
        contenders = [(name, worker.measure(name, SLICE_SECONDS, cpu.setdefault(name, [])))
                      for name in ("typed", "raw", "library") if checks.get(name)]
        rounds_count = 3 if ctx.quick else 10
        per_round = rounds.interleave(contenders, rounds_count)
    finally:
        worker.close()
    return {"checks": checks, "per_round": per_round, "summary": rounds.summarize(per_round, cpu),
            "rounds": rounds_count, "slice_seconds": SLICE_SECONDS,
            "typed_to_raw": rounds.ratios(per_round, "typed", "raw"),
            "library_to_raw": rounds.ratios(per_round, "library", "raw"),
            "typed_to_library": rounds.ratios(per_round, "typed", "library"),
            "load_average": round(os.getloadavg()[0], 2)}


def run(ctx):
    bench.log("typed inspection: instructions (callgrind)")
    result = {"instructions": instructions(ctx)}
    if ctx.engine_env:
        bench.log("typed inspection: round trips against the real engine")
        result["roundtrip"] = roundtrip(ctx)
    return result


def report(result, page):
    page.section(TITLE)
    if not result or "instructions" not in result:
        page.add("Not measured.")
        page.target("typed_instructions", "not measured", None)
        page.target("typed_roundtrip", "not measured", None)
        return
    counted = result["instructions"]
    typed = counted.get("inspect_typed", {})
    whole = counted.get("inspect", {})
    page.add("`Container::inspect_record` reads the members callers read most (identity, image, state and "
             "health, config, host config, mounts, networks) straight from simdjson's document of the reply "
             "into a `ContainerInspection`, without building the `Json::Value` that `Container::inspect` "
             "returns. Instructions per call (callgrind, %d and %d calls) against the fake engine playing "
             "the engine's own inspection of %s; *before* is `Container::inspect` before this round "
             "(%s instructions)." % (COUNTS[0], COUNTS[1], CONTAINER, page.fmt(BEFORE_INSPECT)))
    page.add()
    groups = sorted(set(typed.get("by_object", {})) | set(whole.get("by_object", {})),
                    key=lambda g: -typed.get("by_object", {}).get(g, 0))
    header = ["call", "instructions"] + groups + ["÷ inspect before"]
    rows = []
    for label, entry in (("Container::inspect_record (typed)", typed), ("Container::inspect (whole document)", whole)):
        if "instructions" not in entry:
            rows.append([label, "not measured"] + [""] * (len(groups) + 1))
            continue
        rows.append([label, page.fmt(entry["instructions"])] +
                    [page.fmt(entry.get("by_object", {}).get(g)) for g in groups] +
                    ["%.3f" % (entry["instructions"] / BEFORE_INSPECT)])
    page.add(page.table(header, rows))
    page.add()
    if "instructions" in typed:
        share = typed["instructions"] / BEFORE_INSPECT
        same_run = (", %.2f of this run's `Container::inspect`" % (typed["instructions"] / whole["instructions"])
                    if "instructions" in whole else "")
        page.target("typed_instructions", "%.3f (%s ÷ %s)%s" % (share, page.fmt(typed["instructions"]),
                                                               page.fmt(BEFORE_INSPECT), same_run),
                    share <= TARGET_INSTRUCTIONS)
    else:
        page.target("typed_instructions", "not measured", None)

    page.add("Events and stats samples are read the same way (each line straight from simdjson's document "
             "into an `EngineEvent`); the cost per event is in section Streams. Before this round, measured "
             "side by side on this machine against the same sample stream: %s instructions and %.2f µs per "
             "event, against %s and %.2f µs with it." % (page.fmt(EVENTS_BEFORE["instructions"]), EVENTS_BEFORE["us"],
                                                         page.fmt(EVENTS_AFTER_THEN["instructions"]),
                                                         EVENTS_AFTER_THEN["us"]))
    page.add()

    trip = result.get("roundtrip")
    if not trip:
        page.add("Round trips: not run (no real engine).")
        page.target("typed_roundtrip", "not measured", None)
        return
    page.add("Round trips against the real engine, one kept-alive socket each, %d rounds of %.1f s slices "
             "interleaved (order rotated each round); the ratios are medians of the per-round ratios. Load "
             "average while it ran: %s." % (trip["rounds"], trip["slice_seconds"], trip.get("load_average", "?")))
    page.add()
    labels = {"typed": "library: Container::inspect_record (typed)", "library": "library: Container::inspect",
              "raw": "raw replay of the same request bytes (C, one socket)"}
    rows = []
    for name in ("typed", "library", "raw"):
        entry = trip["summary"].get(name)
        if not entry:
            rows.append([labels[name], "not measured", "", "", ""])
            continue
        raw = trip["summary"].get("raw", {}).get("calls_per_second")
        rows.append([labels[name], page.fmt(entry["calls_per_second"]), "%.1f" % (1e6 / entry["calls_per_second"]),
                     "%.3f" % (entry["calls_per_second"] / raw) if raw else "",
                     "%.1f" % entry["cpu_us_per_call"] if entry.get("cpu_us_per_call") is not None else ""])
    page.add(page.table(["contender", "calls per second (median)", "µs per call", "÷ raw", "client CPU µs per call"],
                        rows))
    page.add()
    typed_to_raw = trip.get("typed_to_raw")
    if typed_to_raw:
        page.target("typed_roundtrip", "%.3f of the raw replay (rounds %.3f – %.3f; `inspect`: %s)"
                    % (typed_to_raw["median"], typed_to_raw["min"], typed_to_raw["max"],
                       "%.3f" % trip["library_to_raw"]["median"] if trip.get("library_to_raw") else "–"),
                    typed_to_raw["median"] >= TARGET_ROUNDTRIP)
    else:
        page.target("typed_roundtrip", "not measured", None)
