#!/usr/bin/env python3
"""Extraction benchmarks. `zip_bench.py extract`: our extractor against unzip and bsdtar on one
corpus as deflate, stored, zstd and Deflate64 archives. `zip_bench.py parallel`: four parts unpacked
at once against one after another. The corpus and archives are made once and kept in the data folder
(VELNORA_BENCH_DIR, default a folder in /dev/shm so that disk speed does not blur the numbers)."""
import os
import resource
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
RUNS = 5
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


def timed_run(cmd, out_dir):
    """Wall-clock and processor seconds (user + system) of one run into a fresh folder."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    result = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    shutil.rmtree(out_dir, ignore_errors=True)
    if result.returncode != 0:
        return None
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def extract_benchmark():
    root = corpus()
    names = files_of(root)
    size_mb = sum(os.path.getsize(os.path.join(root, n)) for n in names) / 1e6
    out = data("out")
    print(f"corpus: {len(names)} files, {size_mb:.0f} MB; tmpfs to tmpfs; best of {RUNS} runs,"
          " the tools taking turns")
    print("wall: elapsed seconds; cpu: processor seconds (user + system), steadier on a busy machine\n")
    print(f"{'archive':<10} {'MB':>5} {'tool':<8} {'wall':>7} {'cpu':>7}"
          f" {'wall ratio':>11} {'cpu ratio':>10}")
    goals = {"deflate": "goal: at most 0.70 of bsdtar", "stored": "goal: at most 1.00 of bsdtar"}
    tools = {
        "velnora": lambda path: [DEVTOOL, "extract", path, out],
        "unzip": lambda path: ["unzip", "-q", path, "-d", out],
        "bsdtar": lambda path: ["bsdtar", "-xf", path, "-C", out],
    }
    for kind in ("deflate", "stored", "zstd", "deflate64"):
        path = archive(kind, root, names, data(f"{kind}.zip"))
        best = {}
        for _ in range(RUNS):
            for tool, cmd in tools.items():
                t = timed_run(cmd(path), out)
                if t is None:
                    best[tool] = None
                elif best.get(tool, 0) is not None:
                    old = best.get(tool)
                    best[tool] = t if old is None else (min(old[0], t[0]), min(old[1], t[1]))
        ours = best["velnora"]
        mb = os.path.getsize(path) / 1e6
        for tool, t in best.items():
            if t is None:
                print(f"{kind:<10} {mb:5.0f} {tool:<8} {'cannot read this method':>27}")
                continue
            ratios = ""
            if tool != "velnora" and ours:
                ratios = f" {ours[0] / t[0]:11.2f} {ours[1] / t[1]:10.2f}"
                if tool == "bsdtar" and kind in goals:
                    ratios += f"   {goals[kind]}"
            print(f"{kind:<10} {mb:5.0f} {tool:<8} {t[0]:7.3f} {t[1]:7.3f}{ratios}", flush=True)
    small = small_entries_archive(root, names, data("deflate-300k.zip"))
    throttled_rows([("deflate", data("deflate.zip")), ("300k", small)], tools)
    print("\nratios: our time divided by the tool's; below 1 means faster")


THROTTLE_MIB_S = 100


def small_entries_archive(root, names, path):
    """The corpus cut into 300 KB deflate entries: an archive of many small entries."""
    if os.path.exists(path):
        return path
    print("making the archive of 300 KB entries", flush=True)
    import zipfile
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for name in names:
            with open(os.path.join(root, name), "rb") as f:
                for i, piece in enumerate(iter(lambda: f.read(300_000), b"")):
                    z.writestr(f"{name}.{i:04d}", piece)
    os.rename(tmp, path)
    return path


def block_device(path):
    """MAJOR:MINOR of the whole disk holding `path`, or None when it is on no block device."""
    st = os.stat(path)
    node = f"/sys/dev/block/{os.major(st.st_dev)}:{os.minor(st.st_dev)}"
    if not os.path.exists(node):
        return None
    if os.path.exists(os.path.join(node, "partition")):
        node = os.path.dirname(os.path.realpath(node))
    with open(os.path.join(node, "dev")) as f:
        return f.read().strip()


def make_throttle(device, rate):
    """A cgroup whose processes read `device` at `rate` bytes a second at most: (folder, file of
    its read counters), or None when the machine allows none. cgroup v2's io.max or v1's blkio."""
    v2 = "/sys/fs/cgroup/cgroup.controllers"
    try:
        if os.path.exists(v2):
            with open(v2) as f:
                if "io" not in f.read().split():
                    return None
            with open("/sys/fs/cgroup/cgroup.subtree_control", "w") as f:
                f.write("+io")
            folder = f"/sys/fs/cgroup/velnora-bench-{os.getpid()}"
            os.mkdir(folder)
            with open(os.path.join(folder, "io.max"), "w") as f:
                f.write(f"{device} rbps={rate}")
            return folder, os.path.join(folder, "io.stat")
        root = "/sys/fs/cgroup/blkio"
        if not os.path.isdir(root):
            return None
        folder = os.path.join(root, f"velnora-bench-{os.getpid()}")
        os.mkdir(folder)
        with open(os.path.join(folder, "blkio.throttle.read_bps_device"), "w") as f:
            f.write(f"{device} {rate}")
        return folder, os.path.join(folder, "blkio.throttle.io_service_bytes")
    except OSError:
        return None


def device_bytes_read(counters, device):
    """Bytes the cgroup has read from `device` so far."""
    with open(counters) as f:
        for line in f:
            fields = line.split()
            if fields and fields[0] == device:
                if len(fields) == 3 and fields[1] == "Read":  # blkio: "M:m Read N"
                    return int(fields[2])
                for field in fields[1:]:  # io.stat: "M:m rbytes=N wbytes=..."
                    if field.startswith("rbytes="):
                        return int(field[len("rbytes="):])
    return 0


def throttled_rows(sources, tools):
    """Each (kind, archive) read from a disk throttled to THROTTLE_MIB_S, written to tmpfs."""
    disk_dir = os.environ.get("VELNORA_BENCH_DISK_DIR", os.path.join(BUILD, "bench-data"))
    os.makedirs(disk_dir, exist_ok=True)
    paths = []
    for kind, source in sources:
        path = os.path.join(disk_dir, f"throttled-{kind}.zip")
        if not os.path.exists(path) or os.path.getsize(path) != os.path.getsize(source):
            shutil.copyfile(source, path)
        paths.append((kind, path))
    device = block_device(disk_dir)
    throttle = make_throttle(device, THROTTLE_MIB_S << 20) if device else None
    print(f"\narchive read from disk at {THROTTLE_MIB_S} MiB/s at most", end="")
    if throttle is None:
        print(": this machine allows no read throttle (no block device under the data folder or"
              " no cgroup io/blkio control); rows skipped")
        return
    folder, counters = throttle
    print(f" (cgroup read limit on {device}; the archive's cached pages dropped before each run);"
          " best of 3 runs; MB read: from the disk; 300k: the corpus in 300 KB entries")
    out = data("out")
    try:
        for kind, path in paths:
            best = {}
            for _ in range(3):
                for tool in ("velnora", "bsdtar"):
                    fd = os.open(path, os.O_RDONLY)
                    os.fsync(fd)
                    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
                    os.close(fd)
                    before = device_bytes_read(counters, device)
                    cmd = ["sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"', folder]
                    t = timed_run(cmd + tools[tool](path), out)
                    read = device_bytes_read(counters, device) - before
                    if t is not None and (tool not in best or t[0] < best[tool][0][0]):
                        best[tool] = (t, read)
            mb = os.path.getsize(path) / 1e6
            ours = best.get("velnora")
            for tool in ("velnora", "bsdtar"):
                if tool not in best:
                    print(f"{kind:<10} {mb:5.0f} {tool:<8} failed")
                    continue
                (wall, cpu), read = best[tool]
                ratio = ""
                if tool != "velnora" and ours:
                    ratio = f" {ours[0][0] / wall:11.2f} {ours[0][1] / cpu:10.2f}"
                print(f"{kind:<10} {mb:5.0f} {tool:<8} {wall:7.3f} {cpu:7.3f}{ratio}"
                      f"   MB read {read / 1e6:.0f}", flush=True)
    finally:
        os.rmdir(folder)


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
