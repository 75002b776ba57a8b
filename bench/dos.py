#!/usr/bin/env python3
"""Benchmarks the DOS edition under DOSBox against the DOS floor and the
literal stdio build.

    bash tools/dev.sh bench dos      (builds what it needs, then runs this)
    python3 bench/dos.py [--pairs N] [--records N] [--cycles N ...]

All run on the same word list (bench_gen, fixed seed) in DOSBox at fixed
cycles, so that the emulated machine's speed is measured, not the host's:
3,000 cycles is an 8 MHz XT's class, 20,000 a fast 286's. Runs go in
rounds (vocout, the floor, the literal build, the C line builder); each
program runs several times in one DOSBox session, and the median time of
DOSBox starting and ending with no program is taken off the session
before it is divided by the runs. vocout and the floor (bench/floor_dos.asm: reads the list in
60 KB calls, writes as many bytes as vocout.csv has, lists and pauses
through the command interpreter) include the listing and the pause
(standard output to NUL, standard input empty); the literal build only
converts, which does not flatter vocout.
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
PROGRAMS = ("VOCOUT.COM", "FLOORDOS.COM", "NAIVE.COM", "VOCOUTC.COM")


def dosbox(work, cycles, command):
    """Seconds for one DOSBox run that mounts `work`/c as C: and
    `work`/d as D: and runs `command` there."""
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(f"[sdl]\noutput=surface\n[cpu]\ncycles=fixed {cycles}\n[autoexec]\n"
                f"mount c \"{work}/c\"\nmount d \"{work}/d\"\nc:\n{command}\nexit\n")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    t0 = time.perf_counter()
    subprocess.run(["dosbox", "-conf", conf, "-exit"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def measure(work, cycles, pairs, csv_size, repeat):
    csv = os.path.join(work, "c", "VOCOUT.CSV")

    def timed(command, runs=repeat):
        if os.path.exists(csv):
            os.remove(csv)
        t = dosbox(work, cycles, "\n".join([f"{command} <d:\\in.txt >nul"] * runs))
        with open(csv, "rb") as f:
            return (t - empty) / runs, f.read()

    empty = statistics.median(dosbox(work, cycles, "rem") for _ in range(3))
    times = {"vocout": [], "floor": [], "literal": [], "c": []}
    for _ in range(pairs):
        t, want = timed("d:\\vocout.com")
        times["vocout"].append(t)
        t, got = timed(f"d:\\floordos.com {csv_size}")
        if len(got) != csv_size:
            sys.exit("the floor wrote a file of another size")
        times["floor"].append(t)
        # Slow enough that DOSBox's start hardly counts.
        t, got = timed("d:\\naive.com", 1)
        if got != want:
            sys.exit("the literal build wrote another file")
        times["literal"].append(t)
        t, got = timed("d:\\vocoutc.com")
        if got != want:
            sys.exit("the C line builder wrote another file")
        times["c"].append(t)
    return empty, times


def paired(a, b):
    return statistics.median(y / x for x, y in zip(a, b))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--records", type=int, default=10_000)
    ap.add_argument("--cycles", type=int, nargs="+", default=[3000, 20000])
    ap.add_argument("--repeat", type=int, default=10,
                    help="runs of each program in one DOSBox session")
    args = ap.parse_args()
    for need in [GEN] + [os.path.join(DOS, p) for p in PROGRAMS]:
        if not os.path.exists(need):
            sys.exit(f"{need} is missing: run bash tools/dev.sh bench dos")
    size = args.records * 307
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "c"))
        os.makedirs(os.path.join(work, "d"))
        glossa = os.path.join(work, "c", "glossa.dat")
        subprocess.run([GEN, str(args.records), glossa], check=True)
        for name in PROGRAMS:
            shutil.copy(os.path.join(DOS, name), os.path.join(work, "d", name))
        open(os.path.join(work, "d", "IN.TXT"), "wb").close()
        dosbox(work, 100000, "d:\\vocout.com <d:\\in.txt >nul")
        csv_size = os.path.getsize(os.path.join(work, "c", "VOCOUT.CSV"))
        for cycles in args.cycles:
            empty, t = measure(work, cycles, args.pairs, csv_size, args.repeat)
            med = {k: statistics.median(v) for k, v in t.items()}
            print(f"DOSBox at {cycles} fixed cycles, {args.records:,} records "
                  f"({size / 1e6:.2f} MB), {args.pairs} rounds, DOSBox's own start "
                  f"({empty:.2f} s) taken off:")
            print(f"  vocout     median {med['vocout']:6.2f} s (with listing and pause)")
            print(f"  floor      median {med['floor']:6.2f} s (with listing and pause)")
            print(f"  literal    median {med['literal']:6.2f} s (conversion only)")
            print(f"  C builder  median {med['c']:6.2f} s (with listing and pause)")
            print(f"  vocout / floor {paired(t['floor'], t['vocout']):.2f} (target <= 2 at "
                  f"20,000 cycles); literal / vocout {paired(t['vocout'], t['literal']):.1f} "
                  f"(target >= 25); literal / C builder {paired(t['c'], t['literal']):.1f}",
                  flush=True)


if __name__ == "__main__":
    main()
