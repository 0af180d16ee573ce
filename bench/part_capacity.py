"""Capacity: the memory of Container::list over a very large container list
(50,000 containers, a reply twice the JSON limit), names and ids, against
the fake engine."""

import json
import os
import subprocess

import fixtures
import run as bench

ORDER = 90
TITLE = "Capacity: a very large container list"
COUNT = 50000


def run(ctx):
    folder = os.path.join(ctx.work, "capacity")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(ctx.fixtures, "replies", "list.reply"), "rb") as f:
        status, headers, body = fixtures.split_reply(f.read())
    template = json.loads(body)[0]
    entries = []
    for n in range(COUNT):
        entry = dict(template)
        entry["Id"] = fixtures.container_id("vazb-capacity-%d" % n)
        entry["Names"] = ["/vazb-capacity-%05d" % n]
        entries.append(entry)
    reply_body = fixtures.go_json(entries) + b"\n"
    framer = fixtures.Framer(headers)
    routes = []
    for name, url, reply in (("list", "/containers/json?all=1", framer.reply(reply_body)),
                             ("version", "/version", framer.reply(fixtures.go_json(fixtures.VERSION_SAMPLE)))):
        path = os.path.join(folder, name + ".reply")
        with open(path, "wb") as f:
            f.write(reply)
        routes.append("%s\tGET\t%s\t%s" % (name, fixtures.route_url(url), path))
    with open(os.path.join(folder, "routes.tsv"), "w") as f:
        f.write("\n".join(routes) + "\n")
    bench.log("capacity: Container::list of %d containers (%d MB of reply)" % (COUNT, len(reply_body) // 1000000))
    result = {"count": COUNT, "reply_bytes": len(reply_body)}
    with bench.FakeEngine(ctx.bin_dir, ctx.paths["VAZB_FAKE_SOCKET"], folder, os.path.join(folder, "capture")):
        for mode, extra in (("names", []), ("ids", ["ids"])):
            out = subprocess.run([os.path.join(ctx.bin_dir, "vazb_capacity"), str(COUNT)] + extra, check=True,
                                 stdout=subprocess.PIPE, text=True).stdout
            result[mode] = json.loads(out)
    return result


def report(result, page):
    page.section(TITLE)
    page.add("`Container::list` of %s containers, one list reply of %s MB (the JSON limit is 24 MiB, the "
             "reply limit 256 MiB), played by `vazb_fake_engine`, each in a process of its own; the peak "
             "is the process's maximum resident size (VmHWM):" %
             (page.fmt(result["count"]), page.fmt(result["reply_bytes"] / 1e6, 1)))
    page.add()
    rows = []
    for mode, label in (("names", "names"), ("ids", "ids only")):
        entry = result[mode]
        grown = entry["max_rss_kib"] - entry["max_rss_kib_before"]
        rows.append([label, page.fmt(entry["names"]), page.fmt(entry["max_rss_kib_before"]),
                     page.fmt(entry["max_rss_kib"]), page.fmt(grown),
                     page.fmt(grown * 1024 / result["reply_bytes"], 2), page.fmt(entry["seconds"], 2)])
    page.add(page.table(["list", "returned", "peak KiB before", "peak KiB after", "grown KiB",
                         "grown ÷ reply bytes", "s (wall)"], rows))
    page.add()
    page.add("The list is parsed one entry at a time, so the parse never holds more than one entry's "
             "document; the reply's text itself is held whole while it is read, and with the entries' "
             "members and the %s KB of names returned, the peak grows by about %.1f× the reply: bounded "
             "by the reply limit, not by the JSON limit." %
             (page.fmt(result["names"]["name_bytes"] / 1000),
              (result["names"]["max_rss_kib"] - result["names"]["max_rss_kib_before"]) * 1024 /
              result["reply_bytes"]))
    page.add()
