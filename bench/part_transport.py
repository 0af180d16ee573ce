"""The transport's own share of one Container::inspect, in instructions.

Counted by callgrind from the entry of Container::inspect to its return,
with counting stopped inside parse_reply (the JSON parse and the document
it builds): what is left is the request rendered, written and read back,
http-parser, the reply record and the judging of the status. The same
vazb_cpu driver as the CPU part, against the benchmarks' fake engine; per
call = (I(N2) - I(N1)) / (N2 - N1), which cancels the warm-up call and
the once-per-socket steps (connect, the API version request).
"""

import os
import subprocess

import run as bench

ORDER = 35
TITLE = "The transport's share of one inspect"
COUNTS = (20, 40)
TOGGLES = ("Container::inspect(*", "vazivedereziv::detail::parse_reply(*")
# At most this many instructions per inspect; 34,315 before the header,
# poll and fork work (the run of 2026-12-25 on the same machine).
TARGET = 15000
BEFORE = 34315


def callgrind(command, count, work):
    """(total, costs) of count calls, counted between the toggles."""
    out = os.path.join(work, "transport-%d.out" % count)
    subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no"] +
                   ["--toggle-collect=" + toggle for toggle in TOGGLES] +
                   ["--compress-strings=no", "--compress-pos=no", "--callgrind-out-file=" + out] +
                   command + ["--driver=inspect:library:%d" % count],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return bench.parse_callgrind(out)


def run(ctx):
    bench.log("transport: instructions per inspect without its JSON parse (callgrind)")
    # A capture folder of its own: the CPU part's is read again later.
    capture = os.path.join(ctx.paths["VAZB_ROOT"], "capture-transport")
    engine = bench.FakeEngine(ctx.bin_dir, ctx.paths["VAZB_FAKE_SOCKET"], ctx.fixtures, capture)
    try:
        program = [os.path.join(ctx.bin_dir, "vazb_cpu"), "--fixtures=" + ctx.fixtures,
                   "--capture=" + capture]
        runs = [callgrind(program, n, ctx.work) for n in COUNTS]
        result = bench.per_call(runs[0], runs[1], COUNTS)
    except subprocess.CalledProcessError as error:
        result = {"error": "exit status %d" % error.returncode}
    finally:
        engine.stop()
    return result


def report(result, page):
    page.section(TITLE)
    transport = result.get("instructions") if result else None
    page.add("Instructions per `Container::inspect` of the 4.6 KB document against the fake engine, "
             "counted from its entry to its return with its JSON parse (`parse_reply`) left out: the "
             "request rendered, written and read back, http-parser, the reply record and the status "
             "judged. *Before* is the run of 2026-12-25 on the same machine, when every reply's "
             "headers were stored under a locale's lower case and each exchange asked `getpid`.")
    page.add()
    rows = [["transport per inspect", page.fmt(transport) if transport else "not measured",
             page.fmt(BEFORE), page.fmt(TARGET)]]
    page.add(page.table(["", "instructions", "before", "target"], rows))
    page.add()
    groups = sorted((result or {}).get("by_object", {}).items(), key=lambda item: -item[1])
    if groups:
        page.add("By shared object: " + ", ".join("%s %s" % (name, page.fmt(value)) for name, value in groups)
                 + ".")
        page.add()
    if transport:
        page.target("transport_instructions", "%s (before %s)" % (page.fmt(transport), page.fmt(BEFORE)),
                    transport <= TARGET)
    else:
        page.target("transport_instructions", "not measured", None)
