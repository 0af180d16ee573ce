#!/usr/bin/python3
"""Builds the fake engine's canned replies from replies of the real engine.

usage: fixtures.py REAL_DIR OUT_DIR

REAL_DIR holds inspect.reply, list.reply and images.reply as capture.py
wrote them (or the sample copies in bench/data). Every reply made here keeps
the engine's own head lines and framing rule: Go's server gives a body of up
to 2048 bytes a length line and sends a longer one as a single chunk; a pull
stream sends one chunk per event.

OUT_DIR gets replies/*.reply, requests/*.req (requests as the library is
expected to write them, used by the floor only where the library has not
sent one yet), routes.tsv for vazb_fake_engine, and meta.json with what each
benchmark expects back.
"""

import hashlib
import json
import os
import random
import sys

LIST_COUNT = 100
IMAGE_COUNT = 100
PULL_EVENTS = 10000
PULL_SMALL_EVENTS = 1000
CHUNKING_LIMIT = 2048
# What the library puts before every request path ("" or "/v1.41" once it
# agrees on the engine's API version); GET /version, which it asks first on
# each connection, stays unversioned. Every route and request here, and in
# the parts (bench/part_*.py), goes through route_url, so that the fake
# engine, which serves only exact request lines, hears what the library sends.
API_PREFIX = "/v1.41"
# The version question's answer where the engine's own is not at hand.
VERSION_SAMPLE = {"Version": "20.10.24", "ApiVersion": "1.41", "MinAPIVersion": "1.12",
                  "Os": "linux", "Arch": "amd64"}


def route_url(path):
    """The request target the library sends for path ("/containers/json?all=1")."""
    return path if path == "/version" else API_PREFIX + path


def split_reply(raw):
    head, _, rest = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = lines[0]
    headers = [line for line in lines[1:]
               if line.split(":")[0].lower() not in ("content-length", "transfer-encoding", "connection")]
    chunked = "transfer-encoding: chunked" in head.decode("latin-1").lower()
    if not chunked:
        return status, headers, rest
    body = b""
    while True:
        size_line, _, rest = rest.partition(b"\r\n")
        size = int(size_line.split(b";")[0], 16)
        if size == 0:
            break
        body += rest[:size]
        rest = rest[size + 2:]
    return status, headers, body


class Framer:
    """Renders replies with the real engine's head lines."""

    def __init__(self, headers):
        self.headers = headers

    def head(self, status_line, extra):
        return ("\r\n".join([status_line] + self.headers + extra) + "\r\n\r\n").encode()

    def reply(self, body, status_line="HTTP/1.1 200 OK"):
        if len(body) <= CHUNKING_LIMIT:
            return self.head(status_line, ["Content-Length: %d" % len(body)]) + body
        return (self.head(status_line, ["Transfer-Encoding: chunked"]) +
                b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n")

    def stream(self, events):
        parts = [self.head("HTTP/1.1 200 OK", ["Transfer-Encoding: chunked"])]
        for event in events:
            piece = event + b"\r\n"
            parts.append(b"%x\r\n" % len(piece) + piece + b"\r\n")
        parts.append(b"0\r\n\r\n")
        return b"".join(parts)


def container_id(seed):
    return hashlib.sha256(seed.encode()).hexdigest()


def go_json(value):
    """Compact JSON as Go's encoder writes it (HTML characters escaped)."""
    text = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026").encode()


def renamed(body, old_id, old_name, new_id, new_name):
    text = body.decode()
    text = text.replace(old_id, new_id).replace(old_id[:12], new_id[:12])
    text = text.replace('"Name":"/%s"' % old_name, '"Name":"/%s"' % new_name)
    return text.encode()


def padded(body, total_bytes):
    """The document with a long description label, so that it has total_bytes
    bytes but no more members: the byte count grows, the structure does not."""
    words = ("Serves the web pages of the package and keeps its uploads on the data "
             "share; restarted by the package centre after an update. ").encode()
    marker = b'"Labels":{'
    at = body.index(marker) + len(marker)
    filler_bytes = total_bytes - len(body) - len(b'"com.example.nas.description":"",')
    filler = (words * (filler_bytes // len(words) + 1))[:filler_bytes]
    return body[:at] + b'"com.example.nas.description":"' + filler + b'",' + body[at:]


def url_encode(text):
    """A query value as the library writes it: ASCII letters, digits and
    "-._~" kept, every other byte as %xx in lower case."""
    kept = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~")
    return "".join(c if c in kept else "%%%02x" % b for c, b in
                   ((chr(b), b) for b in text.encode()))


def request(method, path, body=b""):
    head = "%s %s HTTP/1.1\r\nHost: localhost\r\nContent-Length: %d\r\n\r\n" % (method, path, len(body))
    return head.encode() + body


def pull_events(repository, count, seed):
    """A pull stream as the engine sends it: layers announced, downloaded in
    interleaved steps, verified, extracted and completed, then the digest and
    the final status. Returns the events and the sum of every layer's last
    "Downloading" count (where the library's progress total ends)."""
    rng = random.Random(seed)
    layers = [(hashlib.sha256(("%s-%d" % (repository, n)).encode()).hexdigest()[:12],
               rng.randint(2_000_000, 60_000_000)) for n in range(6)]
    events = [go_json({"status": "Pulling from " + repository, "id": "v1"})]
    for layer, _ in layers:
        events.append(go_json({"status": "Pulling fs layer", "progressDetail": {}, "id": layer}))
    for layer, _ in layers[3:]:
        events.append(go_json({"status": "Waiting", "progressDetail": {}, "id": layer}))
    tail = 6 * 3 + 2  # verify, complete, pull complete per layer; digest; status
    steps = count - len(events) - tail
    downloading = steps * 7 // 10
    extracting = steps - downloading

    def bar(current, total):
        filled = current * 50 // total
        arrow = "=" * filled + (">" if filled < 50 else "") + " " * (49 - filled)
        return "[%s]  %.4gMB/%.4gMB" % (arrow[:50], current / 1e6, total / 1e6)

    def spread(step_count):
        per = [step_count // len(layers)] * len(layers)
        for n in range(step_count % len(layers)):
            per[n] += 1
        return per

    final = 0
    queue = []
    for (layer, size), n in zip(layers, spread(downloading)):
        for k in range(1, n + 1):
            queue.append((k / n, layer, size * k // n, size))
        final += size
    queue.sort(key=lambda entry: (entry[0], entry[1]))
    for _, layer, current, size in queue:
        events.append(go_json({"status": "Downloading",
                               "progressDetail": {"current": current, "total": size},
                               "progress": bar(current, size), "id": layer}))
    for layer, _ in layers:
        events.append(go_json({"status": "Verifying Checksum", "progressDetail": {}, "id": layer}))
        events.append(go_json({"status": "Download complete", "progressDetail": {}, "id": layer}))
    for (layer, size), n in zip(layers, spread(extracting)):
        for k in range(1, n + 1):
            current = size * k // n
            events.append(go_json({"status": "Extracting",
                                   "progressDetail": {"current": current, "total": size},
                                   "progress": bar(current, size), "id": layer}))
        events.append(go_json({"status": "Pull complete", "progressDetail": {}, "id": layer}))
    events.append(go_json({"status": "Digest: sha256:" + hashlib.sha256(repository.encode()).hexdigest()}))
    events.append(go_json({"status": "Status: Downloaded newer image for %s:v1" % repository}))
    assert len(events) == count, (len(events), count)
    return events, final


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    real_dir, out_dir = sys.argv[1:]
    for sub in ("replies", "requests"):
        os.makedirs(os.path.join(out_dir, sub), exist_ok=True)

    def read(name):
        with open(os.path.join(real_dir, name), "rb") as f:
            return f.read()

    _, headers, inspect_body = split_reply(read("inspect.reply"))
    _, _, list_body = split_reply(read("list.reply"))
    _, _, images_body = split_reply(read("images.reply"))
    framer = Framer(headers)
    document = json.loads(inspect_body)
    real_id = document["Id"]
    real_name = document["Name"].lstrip("/")
    list_template = next(entry for entry in json.loads(list_body) if entry["Id"] == real_id)
    image_template = json.loads(images_body)[0]

    replies, requests, routes = {}, {}, []
    meta = {"real_container": real_name}

    def add(name, method, url, reply, body=b""):
        replies[name] = reply
        requests[name] = request(method, route_url(url), body)
        routes.append((name, method, route_url(url)))

    # The question every connection asks first.
    try:
        version_body = split_reply(read("version.reply"))[2]
    except OSError:
        version_body = go_json(VERSION_SAMPLE) + b"\n"
    add("version", "GET", "/version", framer.reply(version_body))

    # One container, inspected: the engine's own bytes, then the same
    # document grown to 64 KiB and 1 MiB with one long label.
    add("inspect", "GET", "/containers/vazb-web/json",
        framer.reply(renamed(inspect_body, real_id, real_name, real_id, "vazb-web")))
    sizes = [{"route": "inspect", "container": "vazb-web", "body_bytes": len(inspect_body)}]
    for label, total in (("64k", 65536), ("1m", 1048576)):
        name = "vazb-web-" + label
        body = padded(renamed(inspect_body, real_id, real_name, real_id, name), total)
        add("inspect_" + label, "GET", "/containers/%s/json" % name, framer.reply(body))
        sizes.append({"route": "inspect_" + label, "container": name, "body_bytes": len(body)})
    meta["inspect"] = {"container": "vazb-web", "id": real_id, "body_bytes": len(inspect_body)}
    meta["sizes"] = sizes

    # 100 containers: one list exchange, whose entries name them.
    entries, names, list_routes = [], [], ["list"]
    for n in range(LIST_COUNT):
        cid = container_id("vazb-list-%d" % n)
        name = "vazb-app-%03d" % n
        entry = json.loads(json.dumps(list_template))
        entry["Id"] = cid
        entry["Names"] = ["/" + name]
        entry["Created"] = list_template["Created"] - 3600 * n
        entries.append(entry)
        names.append(name)
    list_reply_body = go_json(entries) + b"\n"
    add("list", "GET", "/containers/json?all=1", framer.reply(list_reply_body))
    meta["list"] = {"count": LIST_COUNT, "names": sorted(names), "routes": ["list"],
                    "list_body_bytes": len(list_reply_body)}

    # 100 images, a fifth of them tagged twice, a tenth in two repositories.
    images, descriptions = [], 0
    for n in range(IMAGE_COUNT):
        image = json.loads(json.dumps(image_template))
        image["Id"] = "sha256:" + container_id("vazb-image-%d" % n)
        repository = "registry.example.com/team/app-%02d" % n
        tags = ["%s:1.%d.0" % (repository, n)]
        if n % 5 == 0:
            tags.append(repository + ":latest")
        repositories = {repository}
        if n % 10 == 0:
            tags.append("mirror.example.com/app-%02d:stable" % n)
            repositories.add("mirror.example.com/app-%02d" % n)
        image["RepoTags"] = tags
        image["RepoDigests"] = ["%s@sha256:%s" % (repository, container_id("digest-%d" % n))]
        image["Created"] = image_template["Created"] - 86400 * n
        image["Size"] = image["VirtualSize"] = 1_000_000 * (n + 5)
        image["Labels"] = {"org.opencontainers.image.version": "1.%d.0" % n,
                           "org.opencontainers.image.vendor": "Example"}
        images.append(image)
        descriptions += len(repositories)
    images_reply_body = go_json(images) + b"\n"
    add("images", "GET", "/images/json", framer.reply(images_reply_body))
    meta["images"] = {"count": IMAGE_COUNT, "descriptions": descriptions,
                      "body_bytes": len(images_reply_body)}

    # A container created from a profile, then inspected by its new id.
    new_id = container_id("vazb-created")
    create_body = go_json({"Id": new_id, "Warnings": []}) + b"\n"
    add("create", "POST", "/containers/create?name=vazb-new",
        framer.reply(create_body, "HTTP/1.1 201 Created"),
        body=b'{\n   "Image" : "registry.example.com/team/app:1.0"\n}\n')
    add("create_inspect", "GET", "/containers/%s/json" % new_id,
        framer.reply(renamed(inspect_body, real_id, real_name, new_id, "vazb-new")))
    meta["create"] = {"id": new_id, "name": "vazb-new", "routes": ["create", "create_inspect"]}

    # Pull streams of 10,000 and 1,000 events.
    meta["pull"] = []
    for route, repository, count in (("pull", "vazb/app", PULL_EVENTS),
                                     ("pull_1k", "vazb/small", PULL_SMALL_EVENTS)):
        events, final = pull_events(repository, count, route)
        reply = framer.stream(events)
        # The tag goes in "tag" alone, as the library sends it (the fake
        # engine serves only the exact request line).
        url = "/images/create?fromImage=%s&tag=v1" % url_encode(repository)
        add(route, "POST", url, reply)
        meta["pull"].append({"route": route, "repository": repository, "tag": "v1",
                             "events": count, "total": final, "reply_bytes": len(reply)})

    for name, reply in replies.items():
        with open(os.path.join(out_dir, "replies", name + ".reply"), "wb") as f:
            f.write(reply)
        with open(os.path.join(out_dir, "requests", name + ".req"), "wb") as f:
            f.write(requests[name])
    with open(os.path.join(out_dir, "routes.tsv"), "w") as f:
        for name, method, url in routes:
            f.write("%s\t%s\t%s\t%s\n" % (name, method, url,
                                          os.path.abspath(os.path.join(out_dir, "replies", name + ".reply"))))
    with open(os.path.join(out_dir, "meta.json"), "w") as f:
        json.dump(meta, f, indent=1)


if __name__ == "__main__":
    main()
