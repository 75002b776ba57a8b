#!/usr/bin/env python3
"""Benchmarks vocout against its floor and the straightforward stdio program.

    python3 bench/run.py [--pairs N] [--no-scale]

Builds the 'bench' preset, makes word lists with bench_gen (fixed seed),
then, every run whole (conversion, listing to /dev/null, standard input
from /dev/null) and in alternating pairs (A B A B ...):
  * vocout against the floor program (bench/floor.c: reads the list in
    1 MiB calls, writes as many bytes as vocout.csv has, 1 MiB at a time
    as vocout does, lists it with
    sendfile) at 3,000, 1,000,000 and 10,000,000 records (the last unless
    --no-scale): the median of the per-pair ratios vocout / floor, each
    timed run after an untimed run of the floor, and then the same in
    plain alternation for comparison;
  * vocout against the stdio program at 1,000,000 records;
  * peak resident memory for 3,000 and 3,000,000 records;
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
FLOOR = os.path.join(BUILD, "bench", "bench_floor")
GEN = os.path.join(BUILD, "bench", "bench_gen")
LINE = os.path.join(BUILD, "bench", "bench_line")
WORK = os.path.join(BUILD, "data")


def machine():
    """The machine as it is, for docs/performance.md: its processor, the
    vector units the builders can use, its caches, the system and compiler."""
    model, flags = "unknown processor", set()
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key.strip() == "model name":
                model = value.strip()
            elif key.strip() == "flags":
                flags = set(value.split())
    units = [u for u in ("sse2", "avx2", "avx512f", "avx512bw", "avx512_vbmi2") if u in flags]

    def cache(index):
        try:
            with open(f"/sys/devices/system/cpu/cpu0/cache/index{index}/size") as f:
                return f.read().strip()
        except OSError:
            return "?"
    compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout
    return (f"machine: {os.cpu_count()} cores of {model} ({' '.join(units)}), "
            f"L2 {cache(2)} and L3 {cache(3)}; {os.uname().sysname} {os.uname().release}; "
            f"{compiler.splitlines()[0] if compiler else 'no c++'}")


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
    """One whole run of the command `exe` (a path, or a list with its
    arguments); returns (seconds, peak resident KiB)."""
    cmd = exe if isinstance(exe, list) else [exe]
    with open(os.devnull, "rb") as nul_in, open(os.devnull, "wb") as nul_out:
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, cwd=cwd, stdin=nul_in, stdout=nul_out)
        _, status, ru = os.wait4(p.pid, 0)
        t1 = time.perf_counter()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{exe} failed in {cwd}")
    return t1 - t0, ru.ru_maxrss


def peak_rss(cwd, cmd=None):
    """Peak resident KiB of vocout alone (or of the command `cmd`), the most
    of three runs, measured by GNU time so that the forking Python process
    is not counted."""
    peaks = []
    for _ in range(3):
        with open(os.devnull, "rb") as nul_in, open(os.devnull, "wb") as nul_out:
            r = subprocess.run(["/usr/bin/time", "-f", "%M"] + (cmd or [VOCOUT]), cwd=cwd, stdin=nul_in,
                               stdout=nul_out, stderr=subprocess.PIPE, text=True, check=True)
        peaks.append(int(r.stderr.strip().splitlines()[-1]))
    return max(peaks)


def paired(cwd, pairs, other=NAIVE, before=None):
    """Alternating runs of vocout and `other`; with `before`, an untimed run
    of that command precedes each timed one, so that both find the same
    kind of vocout.csv to empty."""
    a, b = [], []
    run(VOCOUT, cwd)  # warm up both
    run(other, cwd)
    for _ in range(pairs):
        for exe, times in ((VOCOUT, a), (other, b)):
            if before is not None:
                run(before, cwd)
            times.append(run(exe, cwd)[0])
    return a, b


def against_floor(records, pairs):
    """Each timed run follows a run of the floor: opening vocout.csv empties
    the file the run before left, and how long that takes depends on how
    that file was written (on ext4 here, either program took 8 to 12 ms
    longer at 1,000,000 records after a run of the floor, which writes in
    pieces of about 210 KiB, than after one of vocout, which writes about
    1 MiB at a time). In plain alternation vocout would always empty the floor's
    file and the floor vocout's; this way both empty the floor's."""
    d = word_list(records)
    run(VOCOUT, d)
    floor = [FLOOR, str(os.path.getsize(os.path.join(d, "vocout.csv")))]
    size = records * 307
    a, b = paired(d, pairs, floor, before=floor)
    ratio = statistics.median([x / y for x, y in zip(a, b)])
    print(f"{records:>10,} records, {pairs} pairs: vocout {statistics.median(a) * 1000:8.2f} ms "
          f"({size / statistics.median(a) / 1e6:5.0f} MB/s), floor "
          f"{statistics.median(b) * 1000:8.2f} ms; vocout / floor {ratio:.3f}")
    a, b = paired(d, pairs, floor)
    plain = statistics.median([x / y for x, y in zip(a, b)])
    print(f"{'':>10}  in plain alternation, each emptying the other's file: {plain:.3f}")
    return ratio


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", type=int, default=21)
    ap.add_argument("--no-scale", action="store_true")
    args = ap.parse_args()
    build()
    print(machine())

    print("against the floor (median of the per-pair ratios; target <= 1.10, "
          "<= 1.0 at 3,000 records):")
    sizes = [(3_000, max(args.pairs, 101)), (1_000_000, args.pairs)]
    if not args.no_scale:
        # Runs of a second are as noisy here as short ones: 7 pairs gave
        # medians from 0.97 to 1.12 over five series.
        sizes.append((10_000_000, max(3, args.pairs * 2 // 3)))
    for records, pairs in sizes:
        against_floor(records, pairs)

    d1m = word_list(1_000_000)
    size = 1_000_000 * 307
    a, b = paired(d1m, args.pairs)
    ma, mb = statistics.median(a), statistics.median(b)
    ratios = [y / x for x, y in zip(a, b)]
    print(f"against the stdio program, 1,000,000 records ({size / 1e6:.0f} MB), "
          f"{args.pairs} pairs:")
    print(f"  vocout  median {ma * 1000:7.1f} ms  {size / ma / 1e6:7.0f} MB/s")
    print(f"  stdio   median {mb * 1000:7.1f} ms  {size / mb / 1e6:7.0f} MB/s")
    print(f"  ratio of medians {mb / ma:.2f}, median of paired ratios "
          f"{statistics.median(ratios):.2f} (target >= 2.5)")

    for n in (3_000, 3_000_000):
        d = word_list(n)
        print(f"peak RSS at {n:>10,} records: {peak_rss(d)} KiB")

    if os.path.exists(LINE):
        subprocess.run([LINE, "--benchmark_min_time=1"], cwd=os.path.dirname(LINE), check=True)


if __name__ == "__main__":
    main()
