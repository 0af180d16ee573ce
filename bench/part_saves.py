#!/usr/bin/python3
"""Profile saves from 1, 4 and 16 processes at once, on one name and each on
a name of its own (vazb_store --saves), against the floor of a durable save
written straight to disk in the same run: the same text into a new file,
fsync, rename over the name, fsync of the folder. Each row is measured in
rounds, the order rotated every round: the library's processes, as many
floor processes (on one name they race instead of taking turns, so that
figure is no bound for saves of one profile), and one plain floor loop.

A part of bench/run.py (run, report). Alone, for comparing two builds:
  part_saves.py VAZB_STORE [--quick]
prints the result as JSON.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile

ORDER = 40

# Measured on this machine before waiters slept on a turn of the name (they
# tried the file's flock with a spin-wait back-off and reopened it after
# every save), with this part's program built from that code, run just
# before the new code: saves per second and the ratio to one plain floor
# loop, per (scope, processes).
BEFORE = {
    "date": "2026-12-25 14:00 UTC",
    "load_average": 11.69,
    "rows": {
        "one name/1": {"library_per_s": 832, "to_loop": 0.79},
        "one name/4": {"library_per_s": 691, "to_loop": 0.82},
        "one name/16": {"library_per_s": 741, "to_loop": 0.65},
        "own names/1": {"library_per_s": 876, "to_loop": 0.98},
        "own names/4": {"library_per_s": 1967, "to_loop": 1.76},
        "own names/16": {"library_per_s": 2337, "to_loop": 2.23},
    },
    # The hand-over benchmark (section 3) in the same session: waiter CPU ms
    # (median) for holds of 1, 5, 20 and 100 ms, and the hand-over µs.
    "handover_cpu_ms": [1.15, 5.22, 10.23, 11.06],
    "handover_us": [99, 150, 299, 2599],
}


def log(text):
    print("bench: saves: " + text, file=sys.stderr, flush=True)


def summarize(rows):
    """Medians per row: saves per second of the library, of the floor with
    as many processes and of one plain loop, and the ratios round by round."""
    summary = []
    for row in rows:
        library, floor, loop = row["library_per_s"], row["floor_per_s"], row["loop_per_s"]
        valid = all(v >= 0 for v in library + floor + loop)
        entry = {"scope": row["scope"], "processes": row["processes"], "valid": valid, "rounds": len(library)}
        if valid:
            entry.update({
                "library_per_s": statistics.median(library),
                "floor_per_s": statistics.median(floor),
                "loop_per_s": statistics.median(loop),
                "to_floor": statistics.median(l / f for l, f in zip(library, floor)),
                "to_loop": statistics.median(l / p for l, p in zip(library, loop)),
                "to_loop_min": min(l / p for l, p in zip(library, loop)),
                "to_loop_max": max(l / p for l, p in zip(library, loop)),
            })
        summary.append(entry)
    return summary


def measure(program, quick):
    # Short rounds and many of them: each round's library slice runs right
    # beside its floor slices, so the disk's and the machine's drift from
    # second to second weighs less on the ratios than with longer rounds.
    seconds, rounds = (0.25, 5) if quick else (0.5, 10)
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "saves.json")
        subprocess.run([program, "--saves=%s:%g:%d" % (out, seconds, rounds)], check=True,
                       stdout=subprocess.DEVNULL)
        with open(out) as f:
            rows = json.load(f)
    return {"rows": rows, "summary": summarize(rows), "seconds": seconds,
            "load_average": round(os.getloadavg()[0], 2)}


def run(ctx):
    log("1, 4 and 16 processes, one name and own names, against write+fsync+rename")
    return measure(os.path.join(ctx.bin_dir, "vazb_store"), ctx.quick)


def key(scope, processes):
    return "%s/%d" % (scope, processes)


def report(result, page):
    page.section("Profile saves from many processes")
    if not result or "summary" not in result:
        page.add("Not run: %s." % (result or {}).get("error", "no result"))
        page.add()
        page.target("saves_16", "not measured", None)
        return
    page.add("`Profile::save` of an unheld profile (2 KB of text) in a loop, from 1, 4 and 16 processes "
             "at once, all on one name or each on its own, in a profile folder of a few entries made anew "
             "for these rows, %g s per round and %d rounds, against the floor "
             "of a durable save in the same run: the text written into a new file, fsync, rename over the "
             "name, fsync of the folder (the library does the same four steps; the first two before it "
             "waits for its turn at the name, so a turn holds only the rename and the folder's sync, "
             "while the texts of the saves waiting reach the disk beside it). *Floor, as "
             "many* runs as many processes without any lock: on one name they race, which saves of one "
             "profile never may, so there the bound is *one plain loop*. Load average while it ran: %s."
             % (result["seconds"], result["summary"][0].get("rounds", 0), result.get("load_average", "?")))
    page.add()
    page.add("The folder is made anew because a folder keeps every block it ever grew to, and each save "
             "reads the whole folder for what killed saves left. Measured apart from this run on this "
             "machine, in the folder the store's benchmarks had filled with 10,000 profiles (about 480 KB "
             "of entries, read in about 80 µs against 7 µs for a new one): 16 processes on one name "
             "reached about 0.6 of the plain loop there, and the plain loop itself ran at less than half "
             "its rate in a new folder.")
    page.add()
    before = BEFORE["rows"]
    rows = []
    for entry in result["summary"]:
        label = [entry["scope"], str(entry["processes"])]
        if not entry["valid"]:
            rows.append(label + ["a save failed", "", "", "", "", ""])
            continue
        old = before.get(key(entry["scope"], entry["processes"]))
        rows.append(label + ["%.0f" % entry["library_per_s"], "%.0f" % entry["floor_per_s"],
                             "%.2f" % entry["to_floor"], "%.0f" % entry["loop_per_s"],
                             "%.2f (%.2f – %.2f)" % (entry["to_loop"], entry["to_loop_min"], entry["to_loop_max"]),
                             "%.0f, %.2f" % (old["library_per_s"], old["to_loop"]) if old else "–"])
    page.add(page.table(["names", "processes", "library saves/s", "floor, as many: saves/s", "library ÷ it",
                         "one plain loop: saves/s", "library ÷ loop (min – max)",
                         "before: saves/s, ÷ loop"], rows))
    page.add()
    if before:
        page.add("*Before*: the code before waiters slept on a turn of the name (they tried the file's lock "
                 "with a spin-wait back-off and opened the file again after every save), measured with the "
                 "same program just before this code, %s, load average %s. Its lock hand-over (section 3's "
                 "benchmark) cost the waiter %s ms of processor time for holds of 1, 5, 20 and 100 ms "
                 "(hand-over %s µs): the waiter now sleeps until the holder lets go."
                 % (BEFORE["date"], BEFORE["load_average"],
                    ", ".join("%.2f" % v for v in BEFORE["handover_cpu_ms"]),
                    ", ".join("%d" % v for v in BEFORE["handover_us"])))
        page.add()
    sixteen = [e for e in result["summary"] if e["scope"] == "one name" and e["processes"] == 16]
    if sixteen and sixteen[0]["valid"]:
        entry = sixteen[0]
        page.target("saves_16", "%.2f of one plain write+fsync+rename loop (%.0f against %.0f saves/s)"
                    % (entry["to_loop"], entry["library_per_s"], entry["loop_per_s"]), entry["to_loop"] >= 0.7)
    else:
        page.target("saves_16", "not measured", None)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 1:
        raise SystemExit(__doc__)
    print(json.dumps(measure(args[0], "--quick" in sys.argv), indent=1))


if __name__ == "__main__":
    main()
