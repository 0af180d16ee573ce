"""The image archives' benchmark, called by run.py.

Memory of Image::save_archive and Image::load_archive: an image of about
30 MB and one of about 300 MB (busybox and a layer of random bytes, which
does not compress) are saved to a file, removed and loaded back by
vazb_archive, which reports its peak resident size after each step. Memory
that does not grow with the archive shows as the same peak for both.
"""

import json
import os
import subprocess

import run as bench

SIZES_MB = (30, 300)
BUILDER = "vazb-archive-builder"


def make_image(docker, docker_env, size_mb):
    reference = "vazb-archive:%dmb" % size_mb
    subprocess.run([docker, "rm", "-f", BUILDER], env=docker_env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run([docker, "run", "--name", BUILDER, "busybox:latest", "sh", "-c",
                    "head -c %d000000 /dev/urandom > /big" % size_mb], env=docker_env, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([docker, "commit", BUILDER, reference], env=docker_env, check=True, stdout=subprocess.DEVNULL)
    subprocess.run([docker, "rm", BUILDER], env=docker_env, check=True, stdout=subprocess.DEVNULL)
    return reference


def archives_part(bin_dir, docker, docker_env, work):
    bench.log("image archives: save and load memory")
    folder = os.path.join(work, "archives")
    os.makedirs(folder, exist_ok=True)
    references = [make_image(docker, docker_env, size) for size in SIZES_MB]
    try:
        out = subprocess.run([os.path.join(bin_dir, "vazb_archive"), folder] + references, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    finally:
        subprocess.run([docker, "rmi", "-f"] + references, env=docker_env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return [json.loads(line) for line in out.splitlines() if line.strip()]
