#!/usr/bin/env python3
"""Makes the archives the ZIP tests unpack: usage make_archives.py OUT_DIR.
The benchmarks import write_zip and entry from here.

Well-formed archives come from the usual tools (zipfile, Info-ZIP zip, 7-Zip); zstd entries and every
damaged or hostile archive are laid out byte by byte by write_zip below, so each fault is exactly the
one named.
"""
import bz2
import io
import math
import os
import random
import struct
import subprocess
import sys
import zipfile
import zlib

OUT = "."


def out(name):
    return os.path.join(OUT, name)


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c", "-3"], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def entry(name, data=b"", method=0, payload=None, **fields):
    """One entry for write_zip; fields override what is written (crc, csize, usize, flags, ...)."""
    if payload is None:
        payload = {0: lambda d: d, 8: deflate, 12: bz2.compress, 93: zstd}[method](data)
    e = dict(name=name.encode("utf-8") if isinstance(name, str) else name, data=data,
             method=method, payload=payload, flags=0, crc=zlib.crc32(data), csize=len(payload),
             usize=len(data), descriptor=False, external=0)
    e.update(fields)
    if e["descriptor"]:
        e["flags"] |= 0x08
    return e


def write_zip(path, entries, zip64=False, directory=None, cut=None):
    """Writes local records in order, then a central directory listing `directory` (indices into
    entries, default all once). zip64 puts every size and offset into ZIP64 fields and records."""
    buf = io.BytesIO()
    offsets = []
    for e in entries:
        offsets.append(buf.tell())
        extra = b""
        csize, usize = e["csize"], e["usize"]
        if zip64:
            extra = struct.pack("<HHQQ", 1, 16, usize, csize)
            csize = usize = 0xFFFFFFFF
        if e["descriptor"]:
            lcrc, lcsize, lusize = 0, 0, 0
        else:
            lcrc, lcsize, lusize = e["crc"], csize, usize
        buf.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if zip64 else 20, e["flags"],
                              e["method"], 0, 0x21, lcrc, lcsize, lusize, len(e["name"]),
                              len(extra)))
        buf.write(e["name"] + extra + e["payload"])
        if e["descriptor"]:
            if zip64:
                buf.write(struct.pack("<IIQQ", 0x08074B50, e["crc"], e["csize"], e["usize"]))
            else:
                buf.write(struct.pack("<IIII", 0x08074B50, e["crc"], e["csize"], e["usize"]))
    cd_start = buf.tell()
    indices = range(len(entries)) if directory is None else directory
    for i in indices:
        e = entries[i]
        extra = b""
        csize, usize, offset = e["csize"], e["usize"], e.get("offset", offsets[i])
        if zip64:
            extra = struct.pack("<HHQQQ", 1, 24, usize, csize, offset)
            csize = usize = offset = 0xFFFFFFFF
        buf.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45 if zip64 else 20,
                              e["flags"], e["method"], 0, 0x21, e["crc"], csize, usize,
                              len(e["name"]), len(extra), 0, 0, 0, e["external"], offset))
        buf.write(e["name"] + extra)
    cd_end = buf.tell()
    count = len(indices)
    if zip64:
        buf.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count,
                              cd_end - cd_start, cd_start))
        buf.write(struct.pack("<IIQI", 0x07064B50, 0, cd_end, 1))
        buf.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                              0xFFFFFFFF, 0))
    else:
        buf.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, cd_end - cd_start,
                              cd_start, 0))
    data = buf.getvalue()[:cut]
    if isinstance(path, io.BytesIO):
        path.write(data)
        return
    with open(path, "wb") as f:
        f.write(data)


def make_tree():
    """The content every method archive holds: text, PCM-like samples, an empty file, folders."""
    root = out("tree")
    os.makedirs(os.path.join(root, "audio", "loops"), exist_ok=True)
    os.makedirs(os.path.join(root, "empty folder"), exist_ok=True)
    samples = bytearray()
    for i in range(700_000):  # 16-bit samples: larger than the Deflate64 window many times over
        v = int(9000 * math.sin(i / 11.0) + 3000 * math.sin(i / 3.7)) + (i * 7919 % 61) - 30
        samples += struct.pack("<h", v)
    files = {
        "readme.txt": b"Velnora test product\n" * 40,
        "audio/track01.pcm": bytes(samples),
        "audio/loops/loop.pcm": bytes(samples[:70_001]),
        "audio/empty.dat": b"",
        "lyrics.txt": ("".join(f"line {i}: la la la\n" for i in range(3000))).encode(),
    }
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    return root, files


def tool_archives(root):
    def run(*cmd):
        subprocess.run(cmd, cwd=root, check=True, stdout=subprocess.DEVNULL)

    run("zip", "-q", "-r", "-Z", "store", out("zip-store.zip"), ".")
    run("zip", "-q", "-r", "-Z", "deflate", out("zip-deflate.zip"), ".")
    run("zip", "-q", "-r", "-Z", "bzip2", out("zip-bzip2.zip"), ".")
    for method in ("Deflate64", "LZMA", "XZ", "PPMd"):
        run("7zz", "a", "-tzip", f"-mm={method}", out(f"7z-{method.lower()}.zip"), ".")
    run("zip", "-q", "-r", "-P", "secret", out("encrypted.zip"), ".")
    # Python's LZMA entries carry the optional end marker; ZIP64 fields on every entry.
    with zipfile.ZipFile(out("py-lzma.zip"), "w", zipfile.ZIP_LZMA) as z:
        for dirpath, dirnames, filenames in sorted(os.walk(root)):
            rel = os.path.relpath(dirpath, root)
            if rel != ".":
                z.write(dirpath, rel + "/")
            for fn in sorted(filenames):
                z.write(os.path.join(dirpath, fn), os.path.normpath(os.path.join(rel, fn)))


def method_archives(files):
    # zstd has no packaged ZIP writer; ZIP64 with every field moved into the extra records; data
    # descriptors as written by streaming writers.
    write_zip(out("zstd.zip"), [entry(n, d, 93) for n, d in files.items()])
    write_zip(out("zip64.zip"), [entry(n, d, 8) for n, d in files.items()], zip64=True)
    write_zip(out("descriptor.zip"), [entry(n, d, 8, descriptor=True) for n, d in files.items()])
    write_zip(out("descriptor64.zip"), [entry(n, d, 0, descriptor=True) for n, d in files.items()],
              zip64=True)
    # Deflate entries above the whole-buffer limit stream through the other decoder.
    big = bytes(range(256)) * (40 * 1024 * 1024 // 256) + b"tail"
    write_zip(out("large-deflate.zip"), [entry("big.bin", big, 8)])


def special_archives():
    write_zip(out("empty.zip"), [])
    write_zip(out("folders.zip"), [entry("a/"), entry("a/one.txt", b"one", 8),
                                   entry("x/y/two.txt", b"two", 8)])
    # Code page 437 (no UTF-8 flag) and a UTF-8 flagged name.
    write_zip(out("names.zip"), [entry(b"caf\x82 \x9c.txt", b"cp437"),
                                 entry("naïve/日本.txt", b"utf8", flags=0x800)])
    write_zip(out("bad-utf8.zip"), [entry(b"bad\xff.txt", b"x", flags=0x800)])
    # Two parts that write the same path with different data.
    write_zip(out("same-a.zip"), [entry("same.bin", b"A" * (8 << 20), 8)])
    write_zip(out("same-b.zip"), [entry("same.bin", b"B" * (8 << 20), 8)])
    # A symbolic-link entry becomes a plain file holding its target text.
    write_zip(out("symlink-plain.zip"), [entry("link", b"/etc/passwd", external=0o120777 << 16)])


def hostile_archives():
    ok = entry("first.txt", b"written before the failure")
    evil = b"escaped"
    write_zip(out("slip.zip"), [ok, entry("sub/../../evil.txt", evil)])
    write_zip(out("absolute.zip"), [ok, entry(os.path.join(OUT, "evil.txt"), evil)])
    write_zip(out("drive.zip"), [ok, entry("C:evil.txt", evil)])
    write_zip(out("backslash-slip.zip"), [ok, entry("sub\\..\\..\\evil.txt", evil)])
    write_zip(out("backslash-root.zip"), [ok, entry("\\evil.txt", evil)])
    write_zip(out("symlink-escape.zip"), [entry("link", OUT.encode(), external=0o120777 << 16),
                                          entry("link/evil.txt", evil)])
    data = b"checksum me " * 1000
    write_zip(out("crc.zip"), [entry("crc.txt", data, 8, crc=zlib.crc32(data) ^ 1)])
    write_zip(out("longer-than-declared.zip"), [entry("bomb.bin", bytes(100_000), 8, usize=1000)])
    write_zip(out("shorter-than-declared.zip"), [entry("short.bin", b"abc" * 100, 8, usize=400)])
    write_zip(out("stored-sizes-differ.zip"), [entry("s.bin", b"abcdef", usize=3)])
    write_zip(out("overlap.zip"), [entry("a.txt", b"aaaa"), entry("b.txt", b"bbbb")],
              directory=[0, 1, 0])
    # The first entry's stored data is itself a whole local record that the second entry points at.
    inner = io.BytesIO()
    write_zip(inner, [entry("b.txt", b"bbbb")])
    record = inner.getvalue()[:30 + 5 + 4]
    write_zip(out("overlap-inside.zip"), [entry("a.txt", record), entry("b.txt", b"bbbb", offset=30 + 5)])
    # Listed out of the order of their data: unpacked in the directory's order.
    abc = [entry("a.txt", b"aaaa"), entry("b.txt", b"bbbb"), entry("c.txt", b"cccc")]
    write_zip(out("reordered.zip"), abc, directory=[2, 0, 1])
    write_zip(out("reordered-overlap.zip"),
              [entry("a.txt", record), entry("b.txt", b"bbbb", offset=30 + 5)], directory=[1, 0])
    # The second entry's record starts 2 bytes before the first one's data ends: only the first
    # one's local header (its name) shows it.
    write_zip(out("local-overlap.zip"),
              [ok, entry("a.txt", b"aaaa"),
               entry("b.txt", b"bbbb", offset=30 + 9 + len(ok["data"]) + 30 + 5 + 4 - 2)])
    write_zip(out("local-past-end.zip"), [entry("a.txt", b"aaaa", offset=0x7FFFFFF0)])
    write_zip(out("truncated.zip"), [entry("a.txt", bytes(range(256)) * 20)], cut=3000)
    write_zip(out("damaged-deflate.zip"), [entry("d.bin", b"x" * 100, 8, payload=b"\xff" * 40)])
    # Declared above the whole-buffer limit, so they take the streaming decoder.
    write_zip(out("damaged-deflate-stream.zip"),
              [entry("d.bin", b"x" * 100, 8, payload=b"\xff" * 40, usize=33 << 20)])
    write_zip(out("shorter-than-declared-stream.zip"), [entry("short.bin", b"abc", 8, usize=33 << 20)])
    write_zip(out("method-98.zip"), [ok, entry("p.bin", b"data", 98, payload=b"data")])
    write_zip(out("method-20.zip"), [entry("z.bin", b"data", 20, payload=b"data")])
    with open(out("not-a-zip.zip"), "wb") as f:
        f.write(b"<html>not found</html>\n")


def limit_archives():
    ok = entry("first.txt", b"written before the failure")
    # Paths the system could not reach once joined onto the product folder: refused up front.
    write_zip(out("deep.zip"), [ok, entry("d/" * 2100 + "f.txt", b"deep", 8)])
    write_zip(out("long-name.zip"), [ok, entry("n" * 256 + ".txt", b"long")])
    # 19 components of 200 bytes and "f.txt": 3,824 bytes, which the tests pad to the limit.
    write_zip(out("long-path.zip"), [entry(("a" * 200 + "/") * 19 + "f.txt", b"fits")])
    # Many entries: the directory alone takes memory.
    write_zip(out("many.zip"), [entry("f/%05d-%s.txt" % (i, "n" * 60), b"x" * 10)
                                for i in range(30000)])
    # 64 MiB of small files that do not compress.
    rng = random.Random(13)
    write_zip(out("small-files.zip"), [entry("s/%02d/%05d.bin" % (i % 64, i), rng.randbytes(4096))
                                       for i in range(16384)])
    # A deflate entry small enough to be inflated whole when memory allows.
    whole = (bytes(range(256)) * (12_000_000 // 256 + 1))[:12_000_000]
    write_zip(out("whole.zip"), [ok, entry("big.bin", whole, 8)])


def main():
    global OUT
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    root, files = make_tree()
    tool_archives(root)
    method_archives(files)
    special_archives()
    hostile_archives()
    limit_archives()


if __name__ == "__main__":
    main()
