#!/usr/bin/env python3
"""Benchmarks vocout against the straightforward stdio program.

    python3 bench/run.py [--pairs N] [--no-scale]

Builds the 'bench' preset, makes word lists with bench_gen (fixed seed),
then:
  * paired, alternating runs (A B A B ...) of the whole program on 1,000,000
    records: conversion, listing to /dev/null, standard input from /dev/null;
    medians and the ratio;
  * peak resident memory for 3,000 and 3,000,000 records;
  * throughput at 10,000,000 records against 1,000,000 (unless --no-scale);
  * the micro-benchmark of the record-to-line routine.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
VOCOUT = os.path.join(BUILD, "vocout")
NAIVE = os.path.join(BUILD, "bench", "bench_naive")
GEN = os.path.join(BUILD, "bench", "bench_gen")
LINE = os.path.join(BUILD, "bench", "bench_line")
WORK = os.path.join(BUILD, "data")


def build():
    subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench", "-j", str(os.cpu_count() or 2)],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def word_list(records):
    d = os.path.join(WORK, str(records))
    path = os.path.join(d, "glossa.dat")
    os.makedirs(d, exist_ok=True)
    if not os.path.exists(path) or os.path.getsize(path) != records * 307:
        subprocess.run([GEN, str(records), path], check=True)
    # Read it once so that every timed run finds it in the page cache.
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass
    return d


def run(exe, cwd):
    """One whole run; returns (seconds, peak resident KiB)."""
    with open(os.devnull, "rb") as nul_in, open(os.devnull, "wb") as nul_out:
        t0 = time.perf_counter()
        p = subprocess.Popen([exe], cwd=cwd, stdin=nul_in, stdout=nul_out)
        _, status, ru = os.wait4(p.pid, 0)
        t1 = time.perf_counter()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{exe} failed in {cwd}")
    return t1 - t0, ru.ru_maxrss


def peak_rss(cwd):
    """Peak resident KiB of vocout alone, measured by GNU time so that the
    forking Python process is not counted."""
    peaks = []
    for _ in range(3):
        with open(os.devnull, "rb") as nul_in, open(os.devnull, "wb") as nul_out:
            r = subprocess.run(["/usr/bin/time", "-f", "%M", VOCOUT], cwd=cwd, stdin=nul_in,
                               stdout=nul_out, stderr=subprocess.PIPE, text=True, check=True)
        peaks.append(int(r.stderr.strip().splitlines()[-1]))
    return max(peaks)


def paired(cwd, pairs):
    a, b = [], []
    run(VOCOUT, cwd)  # warm up both
    run(NAIVE, cwd)
    for _ in range(pairs):
        a.append(run(VOCOUT, cwd)[0])
        b.append(run(NAIVE, cwd)[0])
    return a, b


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", type=int, default=9)
    ap.add_argument("--no-scale", action="store_true")
    args = ap.parse_args()
    build()
    print(f"cores: {os.cpu_count()}")

    d1m = word_list(1_000_000)
    size = 1_000_000 * 307
    a, b = paired(d1m, args.pairs)
    ma, mb = statistics.median(a), statistics.median(b)
    ratios = [y / x for x, y in zip(a, b)]
    print(f"1,000,000 records ({size / 1e6:.0f} MB), {args.pairs} pairs:")
    print(f"  vocout  median {ma * 1000:7.1f} ms  {size / ma / 1e6:7.0f} MB/s")
    print(f"  stdio   median {mb * 1000:7.1f} ms  {size / mb / 1e6:7.0f} MB/s")
    print(f"  ratio of medians {mb / ma:.2f}, median of paired ratios "
          f"{statistics.median(ratios):.2f} (target >= 2.5)")

    for n in (3_000, 3_000_000):
        d = word_list(n)
        print(f"peak RSS at {n:>10,} records: {peak_rss(d)} KiB")

    if not args.no_scale:
        d10m = word_list(10_000_000)
        # Alternating again: the page cache and the disk's write-back make
        # runs that follow each other anything but independent.
        t1s, t10s = [], []
        for _ in range(args.pairs):
            t1s.append(run(VOCOUT, d1m)[0])
            t10s.append(run(VOCOUT, d10m)[0])
        t1, t10 = statistics.median(t1s), statistics.median(t10s)
        r10, r1 = 10 * size / t10 / 1e6, size / t1 / 1e6
        print(f"throughput, {args.pairs} alternating pairs: {r1:.0f} MB/s at 1M records, "
              f"{r10:.0f} MB/s at 10M ({(r10 / r1 - 1) * 100:+.1f}%, target within 15%)")

    if os.path.exists(LINE):
        subprocess.run([LINE, "--benchmark_min_time=1"], cwd=os.path.dirname(LINE), check=True)


if __name__ == "__main__":
    main()
