#!/usr/bin/env python3
"""Extraction benchmarks. `zip_bench.py extract`: our extractor against unzip and bsdtar on one
corpus as deflate, stored, zstd and Deflate64 archives. `zip_bench.py parallel`: four parts unpacked
at once against one after another. The corpus and archives are made once and kept in the data folder
(VELNORA_BENCH_DIR, default a folder in /dev/shm so that disk speed does not blur the numbers)."""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("VELNORA_BUILD", os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(ROOT, "tests", "zip"))
from make_archives import entry, write_zip  # noqa: E402

DEFAULT_DATA = "/dev/shm" if os.path.isdir("/dev/shm") else os.path.join(BUILD, "bench-data")
DATA = os.environ.get("VELNORA_BENCH_DIR",
                      os.path.join(DEFAULT_DATA, f"velnora-zip-bench-{os.getuid()}"))
CORPUS_MB = 200
DEVTOOL = os.path.join(BUILD, "tools", "velnora-devtool")


def data(*parts):
    return os.path.join(DATA, *parts)


def run(*cmd, cwd=None):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def corpus():
    root = data("corpus")
    if not os.path.exists(data("corpus.done")):
        shutil.rmtree(root, ignore_errors=True)
        print(f"making a {CORPUS_MB} MB corpus in {root}", flush=True)
        run(os.path.join(BUILD, "bench", "zip-bench-corpus"), root, str(CORPUS_MB))
        open(data("corpus.done"), "w").close()
    return root


def files_of(root):
    names = []
    for dirpath, _, filenames in os.walk(root):
        for fn in filenames:
            names.append(os.path.relpath(os.path.join(dirpath, fn), root))
    return sorted(names)


def zstd_archive(path, root, names):
    entries = []
    for name in names:
        with open(os.path.join(root, name), "rb") as f:
            entries.append(entry(name, f.read(), 93))
    write_zip(path, entries)


def archive(kind, root, names, path):
    if os.path.exists(path):
        return path
    print(f"making the {kind} archive", flush=True)
    tmp = path + ".tmp"
    if kind == "zstd":
        zstd_archive(tmp, root, names)
    elif kind == "deflate64":
        with open(tmp + ".list", "w") as f:
            f.write("\n".join(names) + "\n")
        run("7zz", "a", "-tzip", "-mm=Deflate64", tmp, "@" + tmp + ".list", cwd=root)
        os.remove(tmp + ".list")
    else:
        method = {"deflate": "deflate", "stored": "store"}[kind]
        subprocess.run(["zip", "-q", "-Z", method, tmp, "-@"], cwd=root, check=True,
                       input="\n".join(names).encode())
    os.rename(tmp, path)
    return path


def best_time(cmd, out_dir, runs=3):
    best = None
    for _ in range(runs):
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        start = time.perf_counter()
        result = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            return None
        best = elapsed if best is None else min(best, elapsed)
    shutil.rmtree(out_dir, ignore_errors=True)
    return best


def extract_benchmark():
    root = corpus()
    names = files_of(root)
    size_mb = sum(os.path.getsize(os.path.join(root, n)) for n in names) / 1e6
    out = data("out")
    print(f"corpus: {len(names)} files, {size_mb:.0f} MB; best of 3 runs, tmpfs to tmpfs\n")
    print(f"{'archive':<10} {'MB':>6} {'velnora':>8} {'unzip':>8} {'bsdtar':>8}"
          f" {'vs bsdtar':>10} {'vs unzip':>9}  goal")
    goals = {"deflate": "<= 0.70 of bsdtar", "stored": "<= 1.00 of bsdtar"}
    for kind in ("deflate", "stored", "zstd", "deflate64"):
        path = archive(kind, root, names, data(f"{kind}.zip"))
        ours = best_time([DEVTOOL, "extract", path, out], out)
        unzip = best_time(["unzip", "-q", path, "-d", out], out)
        bsdtar = best_time(["bsdtar", "-xf", path, "-C", out], out)

        def show(t):
            return f"{t:8.3f}" if t is not None else f"{'n/a':>8}"

        def ratio(t):
            return f"{ours / t:.2f}" if t and ours else "n/a"

        print(f"{kind:<10} {os.path.getsize(path) / 1e6:6.0f} {show(ours)} {show(unzip)}"
              f" {show(bsdtar)} {ratio(bsdtar):>10} {ratio(unzip):>9}  {goals.get(kind, '')}",
              flush=True)
    print("\nn/a: the tool cannot read that method")


def parallel_benchmark():
    root = corpus()
    names = files_of(root)
    # Four parts of about equal size, as a product split for download would be.
    groups = [[] for _ in range(4)]
    sizes = [0] * 4
    for name in sorted(names, key=lambda n: -os.path.getsize(os.path.join(root, n))):
        i = sizes.index(min(sizes))
        groups[i].append(name)
        sizes[i] += os.path.getsize(os.path.join(root, name))
    parts = [archive("deflate", root, sorted(g), data(f"part{i + 1}.zip"))
             for i, g in enumerate(groups)]
    print(f"4 deflate parts of {' + '.join(f'{s / 1e6:.0f}' for s in sizes)} MB,"
          f" {os.cpu_count()} cores; best of 3 runs\n", flush=True)
    subprocess.run([os.path.join(BUILD, "bench", "zip-bench-parallel"), data("work")] + parts,
                   check=True)


def main():
    os.makedirs(DATA, exist_ok=True)
    {"extract": extract_benchmark, "parallel": parallel_benchmark}[sys.argv[1]]()


if __name__ == "__main__":
    main()
