#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Crash rate of the table reader under random mutations of table headers.

Takes the HDF seed tables of the fuzz corpus, mutates a few bytes in the first
KB of each copy (the data-descriptor block, the version record and the first
vdata headers), and runs a reader on each mutant in a subprocess of its own:
osmil1_load_tables, from a normal or an AddressSanitizer build. Counts clean
runs, crashes (a signal, or a sanitizer report) and hangs (no end within the
time limit), and keeps the inputs of the last two.

  survey_header_mutations.py READER SEEDS_DIR [--trials N] [--bytes B]
                             [--seed S] [--keep DIR] [--jobs J]
"""
import argparse
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HDF_MAGIC = b"\x0e\x03\x13\x01"
INTERESTING = [0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 92, 93, 1962, 1963, 1965,
               0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]
SANITIZER_EXIT = 86


def mutate(data, rng, span):
    data = bytearray(data)
    limit = min(span, len(data))
    for _ in range(rng.randint(1, 4)):
        at = rng.randrange(limit)
        kind = rng.randrange(4)
        if kind == 0:  # one random byte
            data[at] = rng.randrange(256)
        elif kind == 1:  # one flipped bit
            data[at] ^= 1 << rng.randrange(8)
        elif kind == 2:  # a big-endian 16-bit value, off by a little or interesting
            v = rng.choice(INTERESTING + [int.from_bytes(data[at:at + 2], "big") + rng.randint(-4, 4)])
            data[at:at + 2] = (v & 0xFFFF).to_bytes(2, "big")
        else:  # a big-endian 32-bit value
            v = rng.choice(INTERESTING + [int.from_bytes(data[at:at + 4], "big") + rng.randint(-64, 64)])
            data[at:at + 4] = (v & 0xFFFFFFFF).to_bytes(4, "big")
    return bytes(data[:len(data)])


def limit_memory():
    """Keeps a runaway reader from taking the machine's memory: 4 GB of
    address space (a sanitizer build limits itself instead)."""
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


def run(reader, path, timeout, sanitized):
    env = dict(os.environ)
    # A request far beyond what the machine holds fails as malloc does outside
    # the sanitizer, with a null pointer: HDF4 handles that itself.
    env["ASAN_OPTIONS"] = (f"detect_leaks=0:allocator_may_return_null=1:hard_rss_limit_mb=4096:"
                           f"exitcode={SANITIZER_EXIT}")
    env["UBSAN_OPTIONS"] = f"halt_on_error=1:exitcode={SANITIZER_EXIT}"
    try:
        p = subprocess.run([reader, path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=timeout, env=env,
                           preexec_fn=None if sanitized else limit_memory)
    except subprocess.TimeoutExpired:
        return "hang", ""
    if p.returncode == 0:
        return "clean", ""
    return "crash", p.stderr.decode(errors="replace")


def where(report):
    """Kind and place of a sanitizer report: its error and the first frames
    outside the sanitizer's own interceptors."""
    kind = "signal"
    frames = []
    for line in report.splitlines():
        line = line.strip()
        m = re.match(r"==\d+==ERROR: \w+Sanitizer: ([\w-]+)", line)
        if m and kind == "signal":
            kind = m.group(1)
        m = re.match(r"#\d+ 0x[0-9a-f]+ in (\S+)", line)
        if m and not frames_done(frames):
            name = m.group(1)
            if not name.startswith(("__interceptor_", "__asan", "__sanitizer", "__ubsan")):
                frames.append(name)
        if "runtime error:" in line and kind == "signal":
            kind = "undefined-behaviour"
    return kind + (" in " + " < ".join(frames) if frames else "")


def frames_done(frames):
    return len(frames) >= 3


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("reader")
    ap.add_argument("seeds")
    ap.add_argument("--trials", type=int, default=2000)
    ap.add_argument("--bytes", type=int, default=2048, help="mutate within the first B bytes")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", help="directory for the inputs that crash or hang")
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--timeout", type=float, default=20.0)
    args = ap.parse_args()

    tables = []
    for name in sorted(os.listdir(args.seeds)):
        with open(os.path.join(args.seeds, name), "rb") as f:
            data = f.read()
        if data.startswith(HDF_MAGIC) and len(data) > args.bytes:
            tables.append((name, data))
    if not tables:
        sys.exit("no HDF seed tables in " + args.seeds)

    with open(args.reader, "rb") as f:
        sanitized = b"__asan_init" in f.read()
    rng = random.Random(args.seed)
    mutants = []
    for i in range(args.trials):
        name, data = rng.choice(tables)
        mutants.append((i, name, mutate(data, rng, args.bytes)))

    work = tempfile.mkdtemp(prefix="osmil1-survey-")
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)

    def one(m):
        i, name, data = m
        path = os.path.join(work, f"mutant-{i}.hdf")
        with open(path, "wb") as f:
            f.write(data)
        outcome, report = run(args.reader, path, args.timeout, sanitized)
        if outcome != "clean" and args.keep:
            shutil.copy(path, os.path.join(args.keep, f"{outcome}-{i}-{name}"))
        os.remove(path)
        return outcome, where(report) if outcome == "crash" else ""

    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(one, mutants))
    shutil.rmtree(work, ignore_errors=True)

    counts = {"clean": 0, "crash": 0, "hang": 0}
    places = {}
    for outcome, place in results:
        counts[outcome] += 1
        if place:
            places[place] = places.get(place, 0) + 1
    n = len(results)
    print(f"{n} mutants of the first {args.bytes} bytes of {len(tables)} tables: "
          f"{counts['clean']} clean, {counts['crash']} crashes ({100.0 * counts['crash'] / n:.2f}%), "
          f"{counts['hang']} hangs ({100.0 * counts['hang'] / n:.2f}%)")
    for place, k in sorted(places.items(), key=lambda kv: -kv[1]):
        print(f"  {k:5d}  {place}")
    return 1 if counts["crash"] or counts["hang"] else 0


if __name__ == "__main__":
    sys.exit(main())
