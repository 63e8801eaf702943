#!/usr/bin/env python3
"""The tool against an older build of it and against cat, by the processor
time each run takes (user + system, from wait4), side by side: on a machine
busy with other work the wall-clock time of a run of a few milliseconds
measures the queue more than the program; the processor time it was given
does not. Alternating triplets (cat, old, tool), pinned to one processor
when PIN is set; per song the medians of the per-triplet ratios.

Usage: bench/tool_vs_old_cpu.py TOOL OLD FOLDER   (RUNS=41, PIN=cpu)
"""
import os
import statistics
import sys
import tempfile


def cpu_of(argv, stdout_path):
    pid = os.fork()
    if pid == 0:
        out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(out, 1)
        os.dup2(null, 2)
        try:
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    _, _, usage = os.wait4(pid, 0)
    return usage.ru_utime + usage.ru_stime, usage.ru_minflt


def main():
    tool, old, folder = sys.argv[1:4]
    runs = int(os.environ.get("RUNS", "41"))
    if os.environ.get("PIN"):
        os.sched_setaffinity(0, {int(os.environ["PIN"])})
    cat = "/bin/cat"
    songs = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".mdx"))
    tmp = tempfile.mkdtemp()
    # Both builds run from copies made alike: how a program's pages sit in
    # the page cache (written by the linker in pieces, or by one copy) moves
    # its start-up by several per cent.
    for name, path in (("kelpo", tool), ("old-kelpo", old)):
        with open(path, "rb") as src, open(os.path.join(tmp, name), "wb") as dst:
            dst.write(src.read())
        os.chmod(os.path.join(tmp, name), 0o755)
    tool, old = os.path.join(tmp, "kelpo"), os.path.join(tmp, "old-kelpo")
    bank, midi, copy = (os.path.join(tmp, n) for n in ("out.fxb", "out.mid", "out.cat"))
    print(f"{'song':40} {'mode':5} {'tool/old':>8} {'tool/cat':>8} {'old/cat':>8} {'faults':>11}")
    worst = 0.0
    for song in songs:
        for mode, extra in (("bank", []), ("midi", ["-midi", "-"])):
            r_new_old, r_new_cat, r_old_cat, faults = [], [], [], (0, 0)
            for i in range(runs + 5):
                c, _ = cpu_of([cat, song], copy)
                # The two builds take turns at going first.
                if i % 2 == 0:
                    o, fo = cpu_of([old] + extra + [song, "-o", bank], midi)
                    n, fn = cpu_of([tool] + extra + [song, "-o", bank], midi)
                else:
                    n, fn = cpu_of([tool] + extra + [song, "-o", bank], midi)
                    o, fo = cpu_of([old] + extra + [song, "-o", bank], midi)
                if i < 5 or min(c, o, n) <= 0:
                    continue
                r_new_old.append(n / o)
                r_new_cat.append(n / c)
                r_old_cat.append(o / c)
                faults = (fn, fo)
            m = statistics.median(r_new_old)
            worst = max(worst, m)
            print(f"{os.path.basename(song):40} {mode:5} {m:8.3f} {statistics.median(r_new_cat):8.3f} "
                  f"{statistics.median(r_old_cat):8.3f} {faults[0]:5d}/{faults[1]:<5d}")
    print(f"largest median tool/old: {worst:.3f}")
    for name in (bank, midi, copy, tool, old):
        if os.path.exists(name):
            os.remove(name)
    os.rmdir(tmp)


main()
