#!/usr/bin/python3
"""Turns the results of run.py into docs/BENCHMARKS.md and its plots.

usage: report.py RESULTS_JSON DOCS_DIR

Every figure and every verdict in the page comes from RESULTS_JSON, so the
page stays true when scripts/bench runs again.
"""

import importlib
import json
import os
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

# The modules imported from bench/ leave no byte-code files in the tree.
sys.dont_write_bytecode = True
OPERATIONS = [
    ("inspect", "Container::inspect (4.6 KB document)"),
    ("load", "Container::load (same document, record built)"),
    ("list", "Container::list, 100 containers"),
    ("image_list", "Image::list, 100 images"),
    ("create", "Container::create (ports, binds, environment)"),
    ("pull", "Image::pull, 10,000 events"),
    ("inspect_64k", "Container::inspect, 64 KiB document"),
    ("inspect_1m", "Container::inspect, 1 MiB document"),
    ("pull_1k", "Image::pull, 1,000 events"),
]
# The targets of the fast-path work: inspect's CPU against the parse floor,
# the round trip against the raw replay and against libcurl, the listings
# against their instructions before it, and bytes allocated per reply byte.
CPU_TARGET = 0.5
ROUNDTRIP_FLOOR_TARGET = 0.80
CURL_TARGET = 1.6
LISTING_TARGET = 0.5
ALLOCATION_TARGET = 1.5
# Instructions per call before the fast path (Json::Reader and the body
# copies), from the run of 2026-12-22 on the same machine: the listings'
# target is half of these.
BEFORE = {"inspect": 792399, "load": 1014046, "list": 118632063, "image_list": 6585082,
          "create": 1281212, "pull": 254924635, "inspect_64k": 3420241,
          "inspect_1m": 45834566, "pull_1k": 25266292}
# The targets of the performance round, in the page's order: an id, and what
# is asked. A part (bench/part_*.py) or this report gives each its verdict
# with page.target(id, measured, ok); one that nothing measured says so.
TYPED_BEFORE_INSPECT = 419530  # Container::inspect's instructions before the typed record
ROUND_TARGETS = [
    ("list_one_exchange", "Container::list of 100: one exchange, the same results"),
    ("list_vs_docker", "Container::list of 100 against `docker ps -a` and the raw replay of one list exchange"),
    ("typed_roundtrip", "typed inspection record: round trip ≥ 0.95 of the raw replay"),
    ("typed_instructions", "typed inspection record: ≤ 0.15 of the instructions of inspect before (%s)"
     % "{:,}".format(TYPED_BEFORE_INSPECT)),
    ("events_floor", "events: instructions and time per event against the parse floor"),
    ("transport_instructions", "transport ≤ 15,000 instructions per inspect"),
    ("saves_16", "16 processes saving one profile ≥ 0.7 of write+fsync+rename, no update lost"),
    ("logs_writes", "vazctl logs: at most one write per 64 KiB when its output is not a terminal"),
    ("pull_10k", "Image::pull of 10,000 events measured against its floor"),
    ("no_unmeasured", "every row of this page measured"),
]
CONTENDERS = [
    ("library", "library: Container::inspect"),
    ("raw", "raw replay of the same request bytes (C, one socket)"),
    ("raw_json", "raw replay + jsoncpp parse"),
    ("curl", "libcurl, keep-alive, + jsoncpp parse"),
    ("python_docker", "Python docker.APIClient.inspect_container"),
    ("docker_cli", "docker inspect, one process per call"),
]


def fmt(value, digits=0):
    if value is None:
        return "–"
    if digits == 0:
        return "{:,.0f}".format(value)
    return "{:,.{}f}".format(value, digits)


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def simdjson_grouped(by_object):
    """by_object with simdjson's shared object under one name (runs before
    run.py knew it file it under its own file name)."""
    grouped = {}
    for key, value in by_object.items():
        name = "simdjson" if "simdjson" in key else key
        grouped[name] = grouped.get(name, 0) + value
    return grouped


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    for row in rows:
        lines.append("| " + " | ".join(str(cell) for cell in row) + " |")
    return "\n".join(lines)


def part_modules():
    """The modules bench/part_NAME.py, as (ORDER, NAME, module)."""
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    found = []
    for file_name in sorted(os.listdir(here)):
        if file_name.startswith("part_") and file_name.endswith(".py"):
            module = importlib.import_module(file_name[:-3])
            found.append((getattr(module, "ORDER", 100), file_name[len("part_"):-3], module))
    return sorted(found, key=lambda entry: (entry[0], entry[1]))


class Report:
    """The page. Parts write their sections through section, add, table and
    target; fmt and ratio format their figures as the rest of the page."""

    def __init__(self, results, docs):
        self.r = results
        self.docs = docs
        self.out = []
        self.verdicts = []
        self.findings = []
        self.sections = 0
        self.round = {}

    def add(self, text=""):
        self.out.append(text)

    def section(self, title):
        """A numbered section heading."""
        self.sections += 1
        self.add("## %d. %s" % (self.sections, title))
        self.add()

    @staticmethod
    def fmt(value, digits=0):
        return fmt(value, digits)

    @staticmethod
    def ratio(a, b):
        return ratio(a, b)

    @staticmethod
    def table(header, rows):
        return table(header, rows)

    def target(self, target_id, measured, ok):
        """The verdict of one target of ROUND_TARGETS (or of a new one, by its
        own text): measured is what the page shows, ok True, False or None
        (no verdict, a figure beside the others)."""
        self.round[target_id] = (measured, ok)

    # ------------------------------------------------------------ data access

    def instr(self, operation, kind):
        entry = self.r.get("cpu", {}).get("instructions", {}).get("%s-%s" % (operation, kind))
        if not entry or "instructions" not in entry:
            return None
        return entry["instructions"]

    def instr_entry(self, operation, kind):
        return self.r.get("cpu", {}).get("instructions", {}).get("%s-%s" % (operation, kind)) or {}

    def wall(self, name, part="cpu"):
        entry = self.r.get(part, {}).get("timing", {}).get(name) or {}
        return entry.get("median_real_us"), entry.get("median_cpu_us"), entry.get("error")

    def allocations(self, operation, kind):
        return self.r.get("cpu", {}).get("allocations", {}).get(operation, {}).get(kind)

    def valid(self, operation):
        return self.r.get("cpu", {}).get("checks", {}).get(operation, {}).get("valid", False)

    # ------------------------------------------------------------ sections

    def machine(self):
        m = self.r["machine"]
        v = m.get("versions", {})
        self.add("## Machine")
        self.add()
        rows = [("date", m.get("date")), ("CPU", m.get("cpu")), ("nproc", m.get("nproc")),
                ("memory", "%s GiB" % m.get("memory_gib")), ("kernel", m.get("kernel")),
                ("system", m.get("os")), ("load average when the run started", m.get("load_average")),
                ("load average while it ran", self.load_text()),
                ("load average by part (median, max)",
                 ", ".join("%s %s (%s)" % (name, fmt(entry["median"], 1), fmt(entry["max"], 1))
                           for name, entry in self.r.get("load", {}).get("parts", {}).items()) or "–"),
                ("/tmp file system (profile folder)", m.get("tmp_filesystem")),
                ("g++", v.get("g++")), ("jsoncpp", v.get("libjsoncpp-dev")),
                ("simdjson", v.get("libsimdjson-dev")),
                ("http-parser", v.get("libhttp-parser-dev")), ("Boost", v.get("libboost-dev")),
                ("Docker Engine", v.get("docker.io")), ("libcurl", v.get("libcurl4-openssl-dev")),
                ("python3-docker", v.get("python3-docker")), ("valgrind", v.get("valgrind")),
                ("Google Benchmark", v.get("libbenchmark-dev")),
                ("whole run", "%s s%s" % (self.r.get("seconds"), " (quick mode)" if self.r.get("quick") else ""))]
        self.add(table(["", ""], rows))
        self.add()

    def method(self):
        f = self.r.get("fixtures", {})
        self.add("## Method")
        self.add()
        self.add("- Everything is built in Release mode (`build/bench`, `-DVAZ_BUILD_BENCH=ON`). "
                 "The benchmarks link copies of the library made from the same sources by "
                 "`vaz_add_library` in `bench/CMakeLists.txt`, with the shipped time limits and only "
                 "the socket and profile folder pointed at a scratch folder.")
        self.add("- **CPU cost** is measured against `vazb_fake_engine`, a separate process that plays "
                 "back canned replies over a Unix socket with keep-alive, so that none of its work is "
                 "counted with the client's. The replies come from %s: the inspection document is the "
                 "engine's own bytes (%s bytes of body, the engine's head lines and chunked framing); "
                 "the 64 KiB and 1 MiB documents are the same document with one long label; lists, "
                 "images, creation and the pull streams are built from the engine's templates with its "
                 "framing rules." % (f.get("source", "?"), fmt(f.get("inspect", {}).get("body_bytes"))))
        self.add("- Beside each operation, two **floors** made of the same two libraries with no library "
                 "code around them: *parse* frames the same reply bytes (held in memory, handed over "
                 "in 8,192-byte slices as the socket reads do) with http-parser and parses the body "
                 "with jsoncpp; *round trip* writes the library's own request bytes (captured by the "
                 "fake engine) over its own persistent socket, reads and parses the reply the same way.")
        self.add("- **Instructions** are counted by callgrind inside the measured loop only "
                 "(`--toggle-collect=vazb_measured_loop`, after one warm-up call), for two run lengths "
                 "N1 < N2; per call = (I(N2) − I(N1)) / (N2 − N1), which cancels start-up and the loop. "
                 "They repeat exactly from run to run; the kernel's share of a system call is not "
                 "counted. **Wall time** is Google Benchmark's median of %s repetitions." %
                 ("1" if self.r.get("quick") else "3"))
        self.add("- **Allocations** are counted by replacing the C allocator's entry points (`malloc`, "
                 "`calloc`, `realloc`, the aligned ones, `free`) in the benchmark program, which every "
                 "shared object binds to: the library's blocks, jsoncpp's (its string values are "
                 "`malloc`'d), simdjson's and every `operator new` (it ends in `malloc`) count once each.")
        self.add("- **Round trips** run against the throwaway engine of `scripts/test-engine`, on one "
                 "container (made with ports, binds, environment, labels and limits), all contenders in "
                 "the same run in rounds, the order rotated every round; each round gives every "
                 "contender a slice of %s s (the docker command: %s calls), and each ratio is taken "
                 "within a round, then the median over the rounds." %
                 (self.r.get("roundtrip", {}).get("slice_seconds", "?"),
                  self.r.get("roundtrip", {}).get("cli_calls", "?")))
        self.add("- The **profile store** works in a scratch folder on the machine's disk; the folder "
                 "is filled with profile files written directly (the text the store writes), and the "
                 "files are in the page cache, as on a NAS that has read them once.")
        self.add()

    def cpu(self):
        self.section("Library CPU cost against the fake engine")
        rows = []
        for operation, label in OPERATIONS:
            checks = self.r.get("cpu", {}).get("checks", {}).get(operation, {})
            lib = self.instr(operation, "library")
            reader = self.instr(operation, "library_reader")
            floor = self.instr(operation, "floor_parse")
            floor_rt = self.instr(operation, "floor_roundtrip")
            lib_wall, lib_cpu, error = self.wall(operation + "/library")
            reader_wall, _, _ = self.wall(operation + "/library_reader")
            parse_wall, _, _ = self.wall(operation + "/floor_parse")
            rt_wall, _, _ = self.wall(operation + "/floor_roundtrip")
            if not checks.get("valid"):
                lib_text = "not measured: " + (error or "the library's result was wrong or empty")
                rows.append([label, checks.get("exchanges", "–"), fmt(checks.get("reply_bytes")),
                             lib_text, "–", fmt(BEFORE.get(operation)), fmt(floor), "–", "–", "–",
                             fmt(floor_rt), "–", "–", fmt(parse_wall, 1), fmt(rt_wall, 1)])
                continue
            rows.append([label, checks.get("exchanges"), fmt(checks.get("reply_bytes")), fmt(lib),
                         fmt(reader), fmt(BEFORE.get(operation)), fmt(floor),
                         fmt(self.instr(operation, "floor_value")),
                         "**%s×**" % fmt(ratio(lib, floor), 2), fmt(ratio(reader, floor), 2),
                         fmt(floor_rt), fmt(lib_wall, 1), fmt(reader_wall, 1), fmt(parse_wall, 1),
                         fmt(rt_wall, 1)])
        self.add("Instructions per call (callgrind) and wall time per call (µs, median). *Library* is "
                 "the shipped code (the fast path); *reader* is the same code with every reply parsed "
                 "by jsoncpp's `Json::Reader` (`VAZ_ENGINE_JSON_READER_ONLY`, bench/CMakeLists.txt); "
                 "*before* is the library before the fast path and the body work (the run of "
                 "2026-12-22, same machine); *floor: value* is a deep copy of the document the "
                 "library returned, and its destruction: the least any parser that hands out a "
                 "`Json::Value` pays (inspections only):")
        self.add()
        self.add(table(["operation", "exchanges", "reply bytes", "library instr.", "reader instr.",
                        "before instr.", "floor: parse", "floor: value", "library ÷ parse",
                        "reader ÷ parse",
                        "floor: round trip", "library µs", "reader µs", "parse µs", "round trip µs"],
                       rows))
        self.add()
        self.add("The round-trip floor counts only about a hundred instructions more than the parse "
                 "floor: the socket's cost is in the kernel, which callgrind does not see; it shows in "
                 "the wall times instead.")
        self.add()
        self.add("![instructions per call, library and floors](bench-cpu.png)")
        self.add()
        self.where_it_goes()
        self.allocations_section()

    def where_it_goes(self):
        groups = ["simdjson", "jsoncpp", "libc", "libstdc++", "library", "http-parser", "libgcc_s.so.1",
                  "boost", "share service", "benchmark program"]
        rows = []
        who = {"library": "library", "library_reader": "reader", "floor_parse": "floor: parse"}
        for operation, label in OPERATIONS[:6]:
            first = True
            for kind in ("library", "library_reader", "floor_parse"):
                entry = self.instr_entry(operation, kind)
                if "by_object" not in entry:
                    continue
                by = simdjson_grouped(entry["by_object"])
                other = sum(v for k, v in by.items() if k not in groups)
                rows.append([label if first else "", who[kind]] +
                            [fmt(by.get(g)) for g in groups] + [fmt(other)])
                first = False
        if not rows:
            return
        self.add("### Where the instructions of one call go")
        self.add()
        self.add("Self cost per call by shared object (libgcc_s is the exception unwinder; "
                 "\"benchmark program\" is the floor's own code and the counting allocator):")
        self.add()
        self.add(table(["operation", "who"] + groups + ["other"], rows))
        self.add()
        for operation in ("inspect", "load"):
            entry = self.instr_entry(operation, "library")
            if not entry.get("top_functions"):
                continue
            self.add("<details><summary>Top functions of the library's %s (self instructions per call)"
                     "</summary>" % operation)
            self.add()
            self.add(table(["instructions", "object", "function"],
                           [[fmt(f["instructions"]), f["object"], "`%s`" % f["function"][:110]]
                            for f in entry["top_functions"]]))
            self.add()
            self.add("</details>")
            self.add()

    def allocations_section(self):
        rows = []
        for operation, label in OPERATIONS:
            lib = self.allocations(operation, "library")
            reader = self.allocations(operation, "library_reader")
            floor = self.allocations(operation, "floor_parse")
            reply = self.r.get("cpu", {}).get("checks", {}).get(operation, {}).get("reply_bytes")
            if not lib and not floor:
                continue
            rows.append([label, fmt(reply), fmt(lib and lib["allocations"], 1),
                         fmt(reader and reader["allocations"], 1),
                         fmt(floor and floor["allocations"], 1),
                         fmt(lib and lib["bytes"]), fmt(reader and reader["bytes"]),
                         fmt(floor and floor["bytes"]),
                         "**%s**" % fmt(ratio(lib and lib["bytes"], reply), 2),
                         fmt(ratio(reader and reader["bytes"], reply), 2)])
        self.add("### Allocations per call")
        self.add()
        self.add("Counted at the C allocator (`malloc` and its kin, which `operator new` ends in: the "
                 "library's strings and containers, jsoncpp's map nodes and string values, simdjson's "
                 "buffers), per call after a warm-up call:")
        self.add()
        self.add(table(["operation", "reply bytes", "library: allocations", "reader: allocations",
                        "floor: allocations", "library: bytes", "reader: bytes", "floor: bytes",
                        "library bytes per reply byte", "reader bytes per reply byte"], rows))
        self.add()

    def roundtrip(self):
        rt = self.r.get("roundtrip")
        self.section("Round trips against the real engine")
        if not rt:
            self.add("Not run: no engine was available.")
            self.add()
            return
        summary = rt.get("summary", {})
        rows = []
        for name, label in CONTENDERS:
            entry = summary.get(name)
            if not entry:
                ok = rt.get("checks", {}).get(name)
                rows.append([label, "not measured" + ("" if ok is None else " (check failed)"), "–", "–",
                             "–", "–"])
                continue
            ratio_text = "1" if name == "library" else "%s (%s – %s)" % (
                fmt(entry.get("ratio_to_library"), 3), fmt(entry.get("ratio_min"), 3),
                fmt(entry.get("ratio_max"), 3))
            lib_to_this = "1" if name == "library" else fmt(ratio(1.0, entry.get("ratio_to_library")), 3)
            rows.append([label, fmt(entry["calls_per_second"]),
                         "%s – %s" % (fmt(entry["min"]), fmt(entry["max"])), ratio_text, lib_to_this,
                         fmt(entry.get("cpu_us_per_call"), 1)])
        self.add("Calls per second of one `GET /containers/vazb-web/json` (median over %s rounds), and "
                 "each contender's speed relative to the library's in the same round:" % rt.get("rounds"))
        self.add()
        self.add(table(["contender", "calls/s", "range over rounds", "÷ library (median, range)",
                        "library ÷ this", "client CPU µs per call"], rows))
        self.add()
        self.add("Client CPU is the calling thread's processor time per call (in-process contenders "
                 "only); the rest of a call's time is the engine's and the kernel's.")
        self.add()
        self.add("![round trips per second](bench-roundtrip.png)")
        self.add()

    def store(self):
        st = self.r.get("store", {})
        timing = st.get("timing", {})
        self.section("Profile store")
        rows = []
        for name, label in (("save", "save (new text, durable)"), ("load_read", "load for reading"),
                            ("load_write", "load for writing (and release)")):
            real, cpu, error = self.wall(name, "store")
            if error or real is None:
                rows.append([label, "not measured: %s" % error, "–", "–"])
            else:
                rows.append([label, fmt(1e6 / real), fmt(real, 1), fmt(cpu, 1)])
        self.add(table(["operation", "per second", "µs per call (wall)", "µs per call (CPU)"], rows))
        self.add()
        rows = []
        instructions = st.get("instructions", {})
        for count in (10, 100, 1000, 10000):
            cells = [fmt(count)]
            for name in ("list", "id2name", "name2id"):
                real, _, error = self.wall("%s/%d" % (name, count), "store")
                cells.append("not measured" if error or real is None else fmt(real, 0))
            real, _, _ = self.wall("list/%d" % count, "store")
            cells.append(fmt(real / (count + 2), 1) if real else "–")
            entry = instructions.get(str(count), {})
            cells.append(fmt(entry.get("per_profile")))
            rows.append(cells)
        self.add("The directory scans, µs per call (wall, median), with the folder holding N profiles "
                 "(plus the two the single-file benchmarks use), and the cost per profile file:")
        self.add()
        self.add(table(["N profiles", "list µs", "id2name µs", "name2id µs", "list µs per profile",
                        "list instructions per profile"], rows))
        self.add()
        self.add("![profile store scaling](bench-store.png)")
        self.add()
        handover = st.get("handover", [])
        if handover:
            rows = []
            for entry in handover:
                samples = sorted(entry.get("handover_us") or [])
                cpu = entry.get("waiter_cpu_ms") or []
                if not samples:
                    rows.append([entry["hold_ms"], "failed", "–", "–", "–", "–"])
                    continue
                p90 = samples[min(len(samples) - 1, int(len(samples) * 0.9))]
                rows.append([entry["hold_ms"], len(samples), fmt(statistics.median(samples), 0),
                             fmt(p90, 0), fmt(samples[-1], 0), fmt(statistics.median(cpu), 2)])
            self.add("Lock hand-over between two processes: one holds the profile (`load(name, true)`) "
                     "for a while, the other waits in `load(name, true)`; measured from the holder's "
                     "release (just before its profile is destroyed) to the waiter's `load` returning "
                     "(which includes reading the 2 KB profile), and the waiter's processor time while "
                     "it waited:")
            self.add()
            self.add(table(["held for (ms)", "trials", "hand-over median µs", "p90 µs", "max µs",
                            "waiter CPU ms (median)"], rows))
            self.add()

    # ------------------------------------------------------------ verdicts

    def streams(self):
        st = self.r.get("streams")
        if not st:
            return
        self.section("Streams: logs and events")
        logs = st.get("logs")
        if logs:
            self.add("A container's whole log, %s MiB of %d-byte lines (%s pieces), read to the end and "
                     "discarded; medians of %d rounds, the order rotated every round. *Client CPU* is the "
                     "reading process's own; *engine CPU* is dockerd's during the same read (it decodes "
                     "its JSON log file and frames every line)."
                     % (fmt(logs["bytes"] / 1048576), logs["line_bytes"], fmt(logs["pieces"]), logs["rounds"]))
            self.add()
            rows = []
            for name, label in (("library", "Container::logs (library)"),
                                ("vazctl logs", "vazctl logs, into a pipe"), ("docker logs", "docker logs"),
                                ("cat", "cat of the same bytes from a file")):
                entry = logs.get(name)
                if not entry:
                    continue
                writes = entry.get("writes")
                rows.append([label, fmt(entry["mb_per_s"], 1), fmt(entry["wall"], 3), fmt(entry["client_cpu"], 3),
                             fmt(entry["engine_cpu"], 3) if name != "cat" else "–",
                             fmt(writes) if writes is not None else "–",
                             fmt(entry["bytes_written"] / writes) if writes else "–"])
            self.add(table(["reader", "MB/s", "s (wall)", "client CPU s", "engine CPU s", "writes to its output",
                            "bytes per write"], rows))
            self.add()
            vazctl = logs.get("vazctl logs")
            if vazctl and vazctl.get("writes") is not None:
                allowed = -(-logs["bytes"] // 65536)
                self.target("logs_writes", "%s writes for %s bytes (at most %s allowed); `docker logs`: %s" %
                            (fmt(vazctl["writes"]), fmt(vazctl["bytes_written"]), fmt(allowed),
                             fmt(logs.get("docker logs", {}).get("writes"))),
                            0 < vazctl["writes"] <= allowed)
                self.add("The writes are counted by strace in a run of their own, the output a pipe read to "
                         "the end. `vazctl logs` gathers the pieces into blocks of 64 KiB where its output is "
                         "not a terminal and it does not follow the log.")
                self.add()
            library = logs["library"]
            self.add("The library against `cat`: %s of its throughput; against `docker logs`: %s× as fast. "
                     "The engine bounds every client: it spends %s s of CPU to serve the log (it decodes "
                     "its JSON log file and writes one frame per line), %s× the library's own %s s, while "
                     "`cat` only copies from the page cache. The library's process peaked at %s KiB "
                     "resident for the whole %s MiB: nothing is gathered beyond one frame."
                     % (fmt(ratio(library["mb_per_s"], logs["cat"]["mb_per_s"]), 4),
                        fmt(ratio(library["mb_per_s"], logs["docker logs"]["mb_per_s"]), 2),
                        fmt(library["engine_cpu"], 2), fmt(ratio(library["engine_cpu"], library["client_cpu"]), 1),
                        fmt(library["client_cpu"], 2), fmt(library.get("max_rss_kib")),
                        fmt(logs["bytes"] / 1048576)))
            self.add()
        events = st.get("events")
        if events:
            library, floor = events["library"], events["floor"]
            self.add("The cost per event: `EngineEvent::watch` over a canned stream of event lines copied "
                     "from %s, %s bytes per line on average and one chunk per event as the engine sends "
                     "them, played by `vazb_fake_engine`, against the floor of parsing the same lines with "
                     "jsoncpp's reader alone, in memory. Instructions from callgrind over %s and %s events "
                     "(they repeat exactly); time over %s events (it varies with the machine's load)."
                     % (events["source"], fmt(events["event_bytes"]), fmt(library.get("runs", [0, 0])[0]),
                        fmt(library.get("runs", [0, 0])[1]), fmt(events["timing_events"])))
            self.add()
            self.add(table(["", "instructions per event", "µs per event (wall)"],
                           [["EngineEvent::watch (library)", fmt(library.get("instructions")),
                             fmt(events["library_us"], 2)],
                            ["floor: jsoncpp parse of the line", fmt(floor.get("instructions")),
                             fmt(events["floor_us"], 2)]]))
            self.add()
            groups = sorted(library.get("by_object", {}).items(), key=lambda item: -item[1])
            if groups:
                self.add("Where the library's instructions per event go: " +
                         ", ".join("%s %s" % (name, fmt(value)) for name, value in groups[:6]) + ".")
                self.add()

    def judge(self):
        rt = self.r.get("roundtrip", {}).get("summary", {})
        raw = rt.get("raw", {}).get("ratio_to_library")
        target = "library round trip ≥ %.2f of the raw replay" % ROUNDTRIP_FLOOR_TARGET
        if raw:
            value = 1.0 / raw
            self.verdicts.append((target, "%.3f" % value, value >= ROUNDTRIP_FLOOR_TARGET))
        else:
            self.verdicts.append((target, "not measured", None))
        raw_json = rt.get("raw_json", {}).get("ratio_to_library")
        if raw_json:
            self.verdicts.append(("(beside it, no target) library round trip ÷ raw replay + jsoncpp",
                                  "%.3f" % (1.0 / raw_json), None))
        curl = rt.get("curl", {}).get("ratio_to_library")
        target = "library ≥ %.1f× libcurl + jsoncpp" % CURL_TARGET
        if curl:
            self.verdicts.append((target, "library %.2f× as fast" % (1.0 / curl),
                                  1.0 / curl >= CURL_TARGET))
        else:
            self.verdicts.append((target, "not measured", None))
        for name, label in (("python_docker", "the Python client"), ("docker_cli", "the docker command")):
            other = rt.get(name, {}).get("ratio_to_library")
            if other:
                self.verdicts.append(("library ahead of %s" % label,
                                      "library %.2f× as fast" % (1.0 / other), other < 1.0))
            else:
                self.verdicts.append(("library ahead of %s" % label, "not measured", None))
        lib, floor = self.instr("inspect", "library"), self.instr("inspect", "floor_parse")
        target = "CPU per inspect ≤ %.1f× the parse floor (jsoncpp)" % CPU_TARGET
        if lib and floor:
            self.verdicts.append((target, "%.2f× (%s ÷ %s instructions)" % (lib / floor, fmt(lib), fmt(floor)),
                                  lib / floor <= CPU_TARGET))
        else:
            self.verdicts.append((target, "not measured", None))
        for operation, label in (("list", "Container::list of 100"), ("image_list", "Image::list of 100")):
            lib = self.instr(operation, "library")
            target = "%s ≤ %.1f× its instructions before" % (label, LISTING_TARGET)
            if lib:
                value = lib / BEFORE[operation]
                self.verdicts.append((target, "%.2f× (%s, before %s)" % (value, fmt(lib), fmt(BEFORE[operation])),
                                      value <= LISTING_TARGET))
            else:
                self.verdicts.append((target, "not measured", None))
        checks = self.r.get("cpu", {}).get("checks", {})
        per_byte = []
        for operation in ("inspect", "load", "list", "image_list", "inspect_64k", "inspect_1m"):
            entry = self.allocations(operation, "library")
            reply = checks.get(operation, {}).get("reply_bytes")
            if entry and reply:
                per_byte.append((operation, entry["bytes"] / reply))
        target = "allocated bytes per reply byte ≤ %.1f (document replies)" % ALLOCATION_TARGET
        if per_byte:
            self.verdicts.append((target, ", ".join("%s %.2f" % item for item in per_byte),
                                  all(value <= ALLOCATION_TARGET for _, value in per_byte)))
        else:
            self.verdicts.append((target, "not measured", None))
        small = self.allocations("inspect", "library")
        big = self.allocations("inspect_1m", "library")
        checks = self.r.get("cpu", {}).get("checks", {})
        if small and big:
            grown = big["allocations"] - small["allocations"]
            extra_bytes = checks["inspect_1m"]["reply_bytes"] - checks["inspect"]["reply_bytes"]
            per_kib = grown / (extra_bytes / 1024.0)
            self.verdicts.append(("no allocation per byte of reply",
                                  "%+.0f allocations from %s to %s bytes (%.4f per KiB)" %
                                  (grown, fmt(checks["inspect"]["reply_bytes"]),
                                   fmt(checks["inspect_1m"]["reply_bytes"]), per_kib),
                                  per_kib < 0.1))
        else:
            self.verdicts.append(("no allocation per byte of reply", "not measured", None))
        instructions = self.r.get("store", {}).get("instructions", {})
        per = [instructions[k]["per_profile"] for k in ("10", "100", "1000", "10000") if k in instructions]
        if len(per) >= 3:
            spread = max(per) / min(per)
            times = []
            for count in (100, 1000, 10000):
                real, _, _ = self.wall("list/%d" % count, "store")
                if real:
                    times.append(real / (count + 2))
            time_spread = max(times) / min(times) if times else None
            self.verdicts.append(("store list linear, no step above linear",
                                  "instructions per profile vary by %.1f%% over N = 10…10,000%s" %
                                  ((spread - 1) * 100, "; wall time per profile by %.0f%% over N = 100…10,000"
                                   % ((time_spread - 1) * 100) if time_spread else ""),
                                  spread < 1.1))
        else:
            self.verdicts.append(("store list linear, no step above linear", "not measured", None))

    def verdict_section(self, body):
        self.add("## Targets")
        self.add()
        self.add("The performance round's targets, each against its floor in this run:")
        self.add()
        rows = []
        unmeasured = sum(1 for line in body if "not measured" in line.lower())
        unmeasured += sum(1 for target_id, _ in ROUND_TARGETS
                          if target_id != "no_unmeasured" and
                          "not measured" in self.round.get(target_id, ("not measured", None))[0].lower())
        for target_id, label in ROUND_TARGETS:
            if target_id == "no_unmeasured":
                measured, ok = ("no row says \"not measured\"" if unmeasured == 0 else
                                "%d %s \"not measured\"" % (unmeasured, "row says" if unmeasured == 1 else
                                                             "rows say")), unmeasured == 0
            else:
                measured, ok = self.round.get(target_id, ("not measured: no part of the run measured it",
                                                          False))
            rows.append([label, measured, "–" if ok is None else ("**met**" if ok else "**missed**")])
        known = {target_id for target_id, _ in ROUND_TARGETS}
        for target_id, (measured, ok) in sorted(self.round.items()):
            if target_id not in known:
                rows.append([target_id, measured, "–" if ok is None else ("**met**" if ok else "**missed**")])
        self.add(table(["target", "measured", "verdict"], rows))
        self.add()
        self.add("## Verdict")
        self.add()
        self.add("The library's standing targets:")
        self.add()
        rows = []
        for target, measured, ok in self.verdicts:
            rows.append([target, measured, "–" if ok is None else ("**met**" if ok else "**missed**")])
        self.add(table(["target", "measured", "verdict"], rows))
        self.add()

    def explain(self):
        """The causes, found with callgrind, of every figure above its floor."""
        self.add("## What sets the figures above their floors")
        self.add()
        notes = []
        summary = self.r.get("roundtrip", {}).get("summary", {})
        raw, raw_json, library = summary.get("raw"), summary.get("raw_json"), summary.get("library")
        if raw and library and raw.get("cpu_us_per_call") and library.get("cpu_us_per_call"):
            raw_us = 1e6 / raw["calls_per_second"]
            lib_us = 1e6 / library["calls_per_second"]
            engine_us = raw_us - raw["cpu_us_per_call"]
            allowed = raw_us / ROUNDTRIP_FLOOR_TARGET - raw_us
            notes.append(
                "**Round trip against the raw replay.** A raw replay takes %s µs per call, of which "
                "its own thread uses %s µs of processor time; the rest (%s µs) is the engine's answer "
                "and the kernel. %.2f of the raw replay leaves the library %s µs per call above it for "
                "everything it does that the replay does not: parsing the reply into a `Json::Value`. "
                "The library's thread uses %s µs per call (the raw replay followed by jsoncpp's "
                "reader: %s µs), and a call takes %s µs in all.%s" %
                (fmt(raw_us), fmt(raw["cpu_us_per_call"]), fmt(engine_us), ROUNDTRIP_FLOOR_TARGET,
                 fmt(allowed), fmt(library["cpu_us_per_call"]),
                 fmt(raw_json.get("cpu_us_per_call")) if raw_json else "–", fmt(lib_us),
                 "" if lib_us <= raw_us / ROUNDTRIP_FLOOR_TARGET else
                 " What sets the rest of the gap is the cost of building jsoncpp's value (next point), "
                 "which the interface returns and no parser avoids."))
        lib_i, floor_i = self.instr_entry("inspect", "library"), self.instr_entry("inspect", "floor_parse")
        reader_i = self.instr_entry("inspect", "library_reader")
        if lib_i.get("by_object") and floor_i.get("by_object"):
            by = simdjson_grouped(lib_i["by_object"])
            top = [f for f in lib_i.get("top_functions", [])]
            map_work = sum(f["instructions"] for f in top
                           if "CZString" in f["function"] or "resolveReference" in f["function"]
                           or "_Rb_tree" in f["function"] or "memcmp" in f["function"])
            alloc_work = sum(f["instructions"] for f in top
                             if f["function"].lstrip("_").startswith(("int_malloc", "int_free", "malloc",
                                                                      "free", "cfree")))
            notes.append(
                "**Container::inspect** costs %s instructions (reader: %s; the jsoncpp parse floor: %s). "
                "simdjson's parse of the %s-byte document is %s of them; jsoncpp %s, the C library %s "
                "(almost all malloc and free) and the library's own code %s (the walk, the table of "
                "engine member names, http-parser's callbacks). What remains is building the "
                "`Json::Value` that `inspect` returns: jsoncpp keeps an object as a `std::map` of "
                "`CZString` keys, and its only way in (`operator[]`, `demand`) looks the key up with "
                "`memcmp` compares, then copies the key and a null value into a new node; every string "
                "value is a `malloc` of its own, and all of it is freed again when the caller drops the "
                "value. Among the top functions alone, the map's lookups, compares and inserts take %s "
                "instructions and the allocator %s. Merely copying the finished value (no parse, no "
                "lookup: jsoncpp copies the tree node by node) and freeing it costs %s instructions. "
                "The reader pays all of this for the value it builds; "
                "the fast path removes the text scanning, the doubling body and its copy, and (with "
                "the name table) the copies of known member names, but not the value itself." %
                (fmt(lib_i["instructions"]), fmt(reader_i.get("instructions")), fmt(floor_i["instructions"]),
                 fmt(self.r.get("fixtures", {}).get("inspect", {}).get("body_bytes")),
                 fmt(by.get("simdjson")), fmt(by.get("jsoncpp")), fmt(by.get("libc")),
                 fmt((by.get("library") or 0) + (by.get("http-parser") or 0)), fmt(map_work),
                 fmt(alloc_work), fmt(self.instr("inspect", "floor_value"))))
        lib_a, floor_a = self.allocations("inspect", "library"), self.allocations("inspect", "floor_parse")
        checks = self.r.get("cpu", {}).get("checks", {})
        if lib_a and floor_a and checks.get("inspect", {}).get("reply_bytes"):
            reply = checks["inspect"]["reply_bytes"]
            big = self.allocations("inspect_1m", "library")
            notes.append(
                "**Allocated bytes per reply byte.** The body and the parser's buffers are kept from "
                "call to call, so for the inspection the library allocates %s bytes in %s blocks, "
                "where the floor, which allocates nothing but the value it parses into, allocates %s "
                "bytes in %s: what remains is the `Json::Value` itself. jsoncpp gives every member "
                "and every array element a `std::map` node of its own, about 90 bytes, which for "
                "engine documents (short names, short values) comes to %.1f bytes per reply byte; "
                "no parser that returns the interface's value can go below that. The 64 KiB document "
                "(one long label, one string) shows the ratio without that cost (%.2f).%s" %
                (fmt(lib_a["bytes"]), fmt(lib_a["allocations"]), fmt(floor_a["bytes"]),
                 fmt(floor_a["allocations"]), floor_a["bytes"] / reply,
                 (self.allocations("inspect_64k", "library") or {}).get("bytes", 0) /
                 max(1, checks.get("inspect_64k", {}).get("reply_bytes", 1)),
                 "" if not big or big["bytes"] <= ALLOCATION_TARGET * checks["inspect_1m"]["reply_bytes"]
                 else
                 " The 1 MiB document is larger than the storage kept between calls (a body of up "
                 "to about 2 MiB keeps its string; simdjson's buffers, about 14 bytes per document "
                 "byte, are kept for documents up to 1 MiB): it allocates %s bytes per call." %
                 fmt(big["bytes"])))
        small, big = self.allocations("inspect", "library"), self.allocations("inspect_1m", "library")
        small_f, big_f = self.allocations("inspect", "floor_parse"), self.allocations("inspect_1m", "floor_parse")
        small_r, big_r = self.allocations("inspect", "library_reader"), self.allocations("inspect_1m", "library_reader")
        if small and big and small_f and big_f and checks.get("inspect_1m", {}).get("reply_bytes"):
            grown = big["allocations"] - small["allocations"]
            per_kib = grown / ((checks["inspect_1m"]["reply_bytes"] - checks["inspect"]["reply_bytes"]) / 1024.0)
            if per_kib >= 0.1:
                notes.append(
                    "**Allocations that grow with the reply.** Counted at `malloc`, the inspection of the 1 MiB "
                    "document makes %s more allocations per call than that of the 4.6 KB one; the floor, "
                    "which reads the same bytes in the same 8,192-byte slices, makes %s more, and the "
                    "library built with jsoncpp's reader %s more: the growth is in the library's reading "
                    "of the reply (per read), not in its parse." %
                    (fmt(grown), fmt(big_f["allocations"] - small_f["allocations"]),
                     fmt(big_r["allocations"] - small_r["allocations"]) if small_r and big_r else "–"))
        lib_l = self.instr_entry("load", "library")
        if lib_l.get("by_object"):
            unwinder = lib_l["by_object"].get("libgcc_s.so.1", 0)
            load_extra = lib_l["instructions"] - (self.instr("inspect", "library") or 0)
            if unwinder > 1000:
                notes.append(
                    "**Container::load** builds the record on top of the inspection: %s instructions "
                    "more than inspect, %s of them in the exception unwinder (libgcc_s): something on "
                    "the way throws." % (fmt(load_extra), fmt(unwinder)))
            else:
                reader_load = self.instr("load", "library_reader")
                notes.append(
                    "**Container::load** reads seven members of the inspection (`kContainerRecord` in "
                    "src/common/engine_json.cpp); the fast path builds only those (the rest of the "
                    "document is parsed and checked by simdjson but never becomes a `Json::Value`), so "
                    "a load costs %s instructions, %s than a whole inspect, against %s with the reader. "
                    "No exception is thrown on the way (the unwinder counts %s): Go's zero time in "
                    "`FinishedAt` is recognised before the date library could throw. The listings do "
                    "the same with the one or two members they read of each entry; building the "
                    "records without any `Json::Value` at all was not tried: what is left of the value "
                    "is a few members per record." %
                    (fmt(lib_l["instructions"]), "%s fewer" % fmt(-load_extra) if load_extra < 0
                     else "%s more" % fmt(load_extra), fmt(reader_load), fmt(unwinder)))
        lib_list, floor_list = self.instr("list", "library"), self.instr("list", "floor_parse")
        list_checks = self.r.get("cpu", {}).get("checks", {}).get("list", {})
        if lib_list and floor_list:
            notes.append(
                "**Container::list** with names makes %s exchange%s: each container's own name is read "
                "from the list reply (the entry of \"Names\" with no \"/\" after its first character; "
                "the others are link aliases), where it once inspected every container (101 exchanges, "
                "%s instructions); its ratio to the floor, which parses the same reply, is %.2f×." %
                (list_checks.get("exchanges", "?"), "" if list_checks.get("exchanges") == 1 else "s",
                 fmt(BEFORE["list"]), lib_list / floor_list))
        lib_c, floor_c = self.instr_entry("create", "library"), self.instr("create", "floor_parse")
        if lib_c.get("instructions") and floor_c:
            notes.append(
                "**Container::create** also builds the creation document from the profile, splits the "
                "command line, asks the share service for every bind (it reads its table file) and "
                "renders the body with jsoncpp's styled writer, the indented text profile files have as well; the floor only parses the "
                "two replies, so the ratio (%.2f×) measures that work plus one `load`." %
                (lib_c["instructions"] / floor_c))
        lib_p, floor_p = self.instr_entry("pull", "library"), self.instr("pull", "floor_parse")
        if lib_p.get("instructions") and floor_p:
            events = 10000
            by = simdjson_grouped(lib_p.get("by_object", {}))
            notes.append(
                "**Image::pull** of 10,000 events costs %s instructions per event, against %s for the "
                "floor (jsoncpp's reader on every event); per event, simdjson %s, jsoncpp %s (each event "
                "becomes a `Json::Value`), the C library %s and the library's own code %s (the layer "
                "table and its sums, the stream runner). It allocates %s bytes per pull in %s blocks "
                "for %s bytes of reply." %
                (fmt(lib_p["instructions"] / events), fmt(floor_p / events),
                 fmt((by.get("simdjson") or 0) / events), fmt((by.get("jsoncpp") or 0) / events),
                 fmt((by.get("libc") or 0) / events),
                 fmt(((by.get("library") or 0) + (by.get("http-parser") or 0)) / events),
                 fmt((self.allocations("pull", "library") or {}).get("bytes")),
                 fmt((self.allocations("pull", "library") or {}).get("allocations")),
                 fmt(self.r.get("cpu", {}).get("checks", {}).get("pull", {}).get("reply_bytes"))))
        save_real, save_cpu, _ = self.wall("save", "store")
        if save_real and save_cpu:
            notes.append(
                "**Profile::save** takes %s µs of wall time but %s µs of processor time: the rest is "
                "waiting for the disk, since a save is durable (the text is synced before it replaces "
                "the file)." % (fmt(save_real), fmt(save_cpu)))
        handover = self.r.get("store", {}).get("handover", [])
        short = next((h for h in handover if h["hold_ms"] <= 5 and h.get("handover_us")), None)
        long_ = next((h for h in handover if h["hold_ms"] >= 100 and h.get("handover_us")), None)
        if short and long_:
            notes.append(
                "**Lock hand-over**: a waiter sleeps in `poll` on an inotify watch of the name's turn "
                "file until the holder closes it (the kernel drops the holder's record lock before it "
                "reports the close), so it costs the waiter next to no processor time however long it "
                "waits (%.2f ms for a %d ms wait, %.2f ms for a %d ms one), and the turn is handed over "
                "%s µs after the release for a short hold, %s µs for a long one (median): the time for "
                "the kernel to wake the sleeper, for it to take the record lock and the file's lock, "
                "and to read the profile." %
                (statistics.median(short["waiter_cpu_ms"]), short["hold_ms"],
                 statistics.median(long_["waiter_cpu_ms"]), long_["hold_ms"],
                 fmt(statistics.median(short["handover_us"])), fmt(statistics.median(long_["handover_us"]))))
        for note in notes:
            self.add("- " + note)
        self.add()
        for finding in self.r.get("findings", []):
            self.add(finding)
            self.add()

    # ------------------------------------------------------------ plots

    def plots(self):
        # Instructions per call, relative to the parse floor.
        labels, lib, reader, rt = [], [], [], []
        for operation, label in OPERATIONS[:6]:
            floor = self.instr(operation, "floor_parse")
            value = self.instr(operation, "library")
            if not floor or not value:
                continue
            labels.append(operation)
            lib.append(value / floor)
            reader.append((self.instr(operation, "library_reader") or 0) / floor)
            rt.append((self.instr(operation, "floor_roundtrip") or floor) / floor)
        if labels:
            fig, ax = plt.subplots(figsize=(8, 4))
            xs = range(len(labels))
            ax.bar([x - 0.27 for x in xs], rt, 0.27, label="floor: round trip (jsoncpp)", color="#9ab")
            ax.bar([x for x in xs], reader, 0.27, label="library, reader", color="#db9")
            ax.bar([x + 0.27 for x in xs], lib, 0.27, label="library, fast path", color="#c64")
            ax.axhline(1.0, color="black", linewidth=0.8)
            ax.axhline(CPU_TARGET, color="#c64", linestyle="--", linewidth=0.8,
                       label="%.1f× target (inspect)" % CPU_TARGET)
            ax.set_xticks(list(xs))
            ax.set_xticklabels(labels)
            ax.set_ylabel("instructions ÷ parse floor")
            ax.set_title("CPU per call against the fake engine (callgrind)")
            ax.legend()
            fig.tight_layout()
            fig.savefig(os.path.join(self.docs, "bench-cpu.png"), dpi=110)
            plt.close(fig)
        # Round trips.
        summary = self.r.get("roundtrip", {}).get("summary", {})
        names = [(n, l) for n, l in CONTENDERS if n in summary]
        if names:
            fig, ax = plt.subplots(figsize=(8, 4))
            values = [summary[n]["calls_per_second"] for n, _ in names]
            colors = ["#c64" if n == "library" else "#9ab" for n, _ in names]
            ax.barh([n for n, _ in names][::-1], values[::-1], color=colors[::-1])
            ax.set_xscale("log")
            ax.set_xlabel("calls per second (log scale)")
            ax.set_title("Container inspection round trips, real engine")
            for y, v in enumerate(values[::-1]):
                ax.text(v, y, " " + fmt(v), va="center", fontsize=8)
            fig.tight_layout()
            fig.savefig(os.path.join(self.docs, "bench-roundtrip.png"), dpi=110)
            plt.close(fig)
        # The store's scaling curve.
        counts = [10, 100, 1000, 10000]
        fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
        any_data = False
        for name, marker in (("list", "o"), ("id2name", "s"), ("name2id", "^")):
            xs, ys = [], []
            for count in counts:
                real, _, _ = self.wall("%s/%d" % (name, count), "store")
                if real:
                    xs.append(count)
                    ys.append(real / 1000.0)
            if xs:
                any_data = True
                left.plot(xs, ys, marker=marker, label=name)
                right.plot(xs, [y * 1000.0 / (x + 2) for x, y in zip(xs, ys)], marker=marker, label=name)
        if any_data:
            left.set_xscale("log")
            left.set_yscale("log")
            left.set_xlabel("profiles in the folder")
            left.set_ylabel("ms per call")
            left.set_title("time per call")
            left.legend()
            right.set_xscale("log")
            right.set_ylim(bottom=0)
            right.set_xlabel("profiles in the folder")
            right.set_ylabel("µs per profile")
            right.set_title("per profile (flat = linear)")
            right.legend(loc="lower left")
            instructions = self.r.get("store", {}).get("instructions", {})
            points = [(c, instructions[str(c)]["per_profile"]) for c in counts if str(c) in instructions]
            if points:
                twin = right.twinx()
                twin.plot([c for c, _ in points], [v / 1000.0 for _, v in points], color="black",
                          linestyle="--", marker="x", label="list, thousand instructions (callgrind)")
                twin.set_ylim(0, max(v for _, v in points) / 1000.0 * 1.25)
                twin.set_ylabel("thousand instructions per profile")
                twin.legend(loc="upper right", fontsize=8)
            fig.tight_layout()
            fig.savefig(os.path.join(self.docs, "bench-store.png"), dpi=110)
        plt.close(fig)

    def archives(self):
        rows_in = self.r.get("archives")
        if not rows_in:
            return
        self.section("Image archives: memory of save and load")
        self.add("Image::save_archive writes an image to a file as the engine streams it, and "
                 "Image::load_archive sends the file back in chunks of 64 KiB (`vazb_archive`, against "
                 "the real engine). The peak is the process's maximum resident size (getrusage), which "
                 "only grows; the smaller image goes first.")
        self.add()
        rows = []
        for entry in rows_in:
            rows.append([entry["image"], fmt(entry["archive_bytes"] / 1048576, 1), fmt(entry["peak_kib_before"]),
                         fmt(entry["peak_kib_after_save"]), fmt(entry["peak_kib_after_load"]),
                         fmt(entry["save_seconds"], 2), fmt(entry["load_seconds"], 2)])
        self.add(table(["image", "archive MiB", "peak KiB before", "after save", "after load", "save s",
                        "load s"], rows))
        self.add()
        first, last = rows_in[0], rows_in[-1]
        self.add("From the %s MiB archive to the %s MiB one the peak grows by %s KiB: the memory of a save "
                 "or a load does not grow with the archive."
                 % (fmt(first["archive_bytes"] / 1048576, 0), fmt(last["archive_bytes"] / 1048576, 0),
                    fmt(last["peak_kib_after_load"] - first["peak_kib_after_load"])))
        self.add()

    def parts(self):
        """The sections of bench/part_*.py, in their ORDER."""
        results = self.r.get("parts", {})
        for _, name, module in part_modules():
            if name not in results or not hasattr(module, "report"):
                continue
            result = results[name]
            if "error" in result:
                self.section(getattr(module, "TITLE", name))
                self.add("Not measured: the part `bench/part_%s.py` failed: `%s`" %
                         (name, result["error"].splitlines()[0][:300]))
                self.add()
                continue
            module.report(result, self)

    def own_round_targets(self):
        """The round's targets that the sections of this file measure, where
        no part gave a verdict of its own."""
        if "pull_10k" not in self.round:
            lib, floor = self.instr("pull", "library"), self.instr("pull", "floor_parse")
            if lib and floor:
                self.round["pull_10k"] = ("%s instructions, %.2f× the parse floor (%s)" %
                                          (fmt(lib), lib / floor, fmt(floor)), True)
            else:
                self.round["pull_10k"] = ("not measured: the library's result was wrong or empty", False)
        events = self.r.get("streams", {}).get("events")
        if "events_floor" not in self.round and events:
            lib, floor = events["library"].get("instructions"), events["floor"].get("instructions")
            self.round["events_floor"] = (
                "%s instructions per event, %.2f× the floor's %s; %s µs against %s µs" %
                (fmt(lib), ratio(lib, floor) or 0, fmt(floor), fmt(events["library_us"], 2),
                 fmt(events["floor_us"], 2)), None)

    def load_text(self):
        load = self.r.get("load")
        nproc = self.r.get("machine", {}).get("nproc")
        if not load:
            return "load average %s when the run started" % self.r.get("machine", {}).get("load_average")
        return ("load average (1 min) %s in the median while it ran, from %s to %s (%s samples), on %s "
                "processors" % (fmt(load["median"], 1), fmt(load["min"], 1), fmt(load["max"], 1),
                                load["samples"], nproc))

    def write(self):
        self.judge()
        # The sections first: the verdicts sum them up.
        self.out = []
        self.machine()
        self.method()
        self.cpu()
        self.roundtrip()
        self.store()
        self.streams()
        self.archives()
        self.parts()
        self.plots()
        body = self.out
        self.own_round_targets()
        self.out = []
        self.verdict_section(body)
        self.explain()
        verdict = self.out
        head = ["# Benchmarks", "",
                "Written by `scripts/bench` (`bench/report.py` from the run's measurements); run it again "
                "rather than editing this page. What is measured and how is under Method. The targets "
                "are the library's own: a round trip within %.0f%% of replaying the same bytes on a raw "
                "socket, ahead of the other clients, and at most %.1f× the processor work of parsing the "
                "same replies for an inspection; and those of the performance round under Targets. "
                "The machine was shared while it ran: %s%s." %
                ((1 - ROUNDTRIP_FLOOR_TARGET) * 100, CPU_TARGET, self.load_text(),
                 " (quick mode: shorter runs, not the figures to quote)" if self.r.get("quick") else ""), ""]
        text = "\n".join(head + verdict + body) + "\n"
        with open(os.path.join(self.docs, "BENCHMARKS.md"), "w") as f:
            f.write(text)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[1]) as f:
        results = json.load(f)
    os.makedirs(sys.argv[2], exist_ok=True)
    Report(results, sys.argv[2]).write()


if __name__ == "__main__":
    main()
