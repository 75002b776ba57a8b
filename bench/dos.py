#!/usr/bin/env python3
"""Benchmarks the DOS edition against the literal stdio build under DOSBox.

    bash tools/dev.sh bench dos      (builds what it needs, then runs this)
    python3 bench/dos.py [--pairs N] [--records N] [--cycles N]

Both run on the same word list (bench_gen, fixed seed) in DOSBox at a fixed
number of cycles, so that the emulated machine's speed is measured, not the
host's. Runs alternate (vocout, literal, vocout, ...), and the median time
of DOSBox starting and ending with no program is taken off each. vocout's
run includes its listing and pause (standard output to NUL, standard input
empty); the literal build only converts.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOS = os.path.join(ROOT, "build", "dos")
GEN = os.path.join(ROOT, "build", "bench", "bench", "bench_gen")


def dosbox(work, cycles, command):
    """Seconds for one DOSBox run that mounts `work`/c as C: and
    `work`/d as D: and runs `command` there."""
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(f"[cpu]\ncycles=fixed {cycles}\n[autoexec]\n"
                f"mount c \"{work}/c\"\nmount d \"{work}/d\"\nc:\n{command}\nexit\n")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    t0 = time.perf_counter()
    subprocess.run(["dosbox", "-conf", conf, "-exit"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--records", type=int, default=10_000)
    ap.add_argument("--cycles", type=int, default=20_000)
    args = ap.parse_args()
    for need in (GEN, os.path.join(DOS, "VOCOUT.COM"), os.path.join(DOS, "NAIVE.COM")):
        if not os.path.exists(need):
            sys.exit(f"{need} is missing: run bash tools/dev.sh bench dos")
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "c"))
        os.makedirs(os.path.join(work, "d"))
        glossa = os.path.join(work, "c", "glossa.dat")
        subprocess.run([GEN, str(args.records), glossa], check=True)
        for name in ("VOCOUT.COM", "NAIVE.COM"):
            shutil.copy(os.path.join(DOS, name), os.path.join(work, "d", name))
        open(os.path.join(work, "d", "IN.TXT"), "wb").close()

        def timed(prog):
            csv = os.path.join(work, "c", "VOCOUT.CSV")
            if os.path.exists(csv):
                os.remove(csv)
            t = dosbox(work, args.cycles, f"d:\\{prog} <d:\\in.txt >nul")
            with open(csv, "rb") as f:
                return t, f.read()

        empty = statistics.median(dosbox(work, args.cycles, "rem") for _ in range(3))
        a, b = [], []
        for _ in range(args.pairs):
            ta, csv_a = timed("vocout.com")
            tb, csv_b = timed("naive.com")
            if csv_a != csv_b:
                sys.exit("the two builds wrote different files")
            a.append(ta - empty)
            b.append(tb - empty)
    ma, mb = statistics.median(a), statistics.median(b)
    size = args.records * 307
    print(f"DOSBox at {args.cycles} fixed cycles, {args.records:,} records "
          f"({size / 1e6:.2f} MB), {args.pairs} pairs, DOSBox's own start "
          f"({empty:.2f} s) taken off:")
    print(f"  vocout   median {ma:6.2f} s  {size / ma / 1e3:7.0f} kB/s (with listing and pause)")
    print(f"  literal  median {mb:6.2f} s  {size / mb / 1e3:7.0f} kB/s")
    print(f"  ratio of medians {mb / ma:.1f} (target >= 3, aim 10), median of paired ratios "
          f"{statistics.median(y / x for x, y in zip(a, b)):.1f}")


if __name__ == "__main__":
    main()
