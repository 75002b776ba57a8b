#!/usr/bin/env python3
"""How soon vocout-sheet -f apkg ends after Ctrl-C (SIGINT), wherever the
run is: the list's records, the sort and indexes, the zip.

    python3 bench/stops.py [--windows] [--seconds S] [--points N]

A list is sized so that a whole run takes about S seconds (30), then N
runs (10) are each stopped at one of N evenly spaced points of its first
nine tenths. For
each: the seconds from the signal to the end, the exit status, and that
the old package is kept and no file of the run is left. With --windows,
build/windows/vocout-sheet.exe under Wine, whose SIGINT is a console's
Ctrl-C. The target: every run ends within 1 s; the script exits 1 if one
does not, or if one leaves a file or loses the old package.
"""
import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import ROOT, build, word_list  # noqa: E402

TARGET_SECONDS = 1.0
OLD = b"the package before"


def command(windows):
    if windows:
        exe = os.path.join(ROOT, "build", "windows", "vocout-sheet.exe")
        return ["wine", exe, "-f", "apkg"]
    return [os.path.join(ROOT, "build", "bench", "vocout-sheet"), "-f", "apkg"]


def start(cmd, d):
    with open(os.path.join(d, "vocout-cards.apkg"), "wb") as f:
        f.write(OLD)
    return subprocess.Popen(cmd, cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def whole(cmd, d):
    t0 = time.perf_counter()
    p = start(cmd, d)
    if p.wait() != 0:
        sys.exit(f"{cmd} failed in {d}")
    return time.perf_counter() - t0


def left(d):
    return sorted(n for n in os.listdir(d) if n not in ("glossa.dat", "vocout-cards.apkg"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--windows", action="store_true")
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--points", type=int, default=10)
    a = ap.parse_args()
    if a.windows:
        os.environ.setdefault("WINEPREFIX", os.path.join(ROOT, "build", "windows", "wineprefix"))
        os.environ.setdefault("WINEDEBUG", "-all")
    # The list's maker, and the Linux programs.
    build()
    cmd = command(a.windows)
    # The list's size from a small run's time, then measured again.
    records = 100_000
    t = whole(cmd, word_list(records))
    for _ in range(3):
        if abs(t - a.seconds) < a.seconds / 5:
            break
        records = max(100_000, int(records * a.seconds / t))
        d = word_list(records)
        t = whole(cmd, d)
    print(f"{records} records: a whole run takes {t:.1f} s")
    worst = 0.0
    failed = False
    for i in range(a.points):
        # Within the first nine tenths: a run may be a little quicker than
        # the one measured.
        at = 0.9 * t * (i + 0.5) / a.points
        p = start(cmd, d)
        time.sleep(at)
        sent = time.perf_counter()
        p.send_signal(signal.SIGINT)
        status = p.wait()
        took = time.perf_counter() - sent
        worst = max(worst, took)
        with open(os.path.join(d, "vocout-cards.apkg"), "rb") as f:
            kept = f.read() == OLD
        extra = left(d)
        if status == 0:
            print(f"  Ctrl-C at {at:5.1f} s: the run had ended")
            continue
        ok = kept and not extra and took <= TARGET_SECONDS
        failed = failed or not ok
        print(f"  Ctrl-C at {at:5.1f} s: ended {took:.2f} s later, status {status}"
              f"{'' if kept else ', the old package lost'}"
              f"{', left ' + ' '.join(extra) if extra else ''}")
        for n in extra:
            os.unlink(os.path.join(d, n))
    print(f"the longest: {worst:.2f} s (target {TARGET_SECONDS:.0f} s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
