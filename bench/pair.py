#!/usr/bin/env python3
"""Two builds of tipwell, paired: OLD and NEW run in turn on one tree (which
goes first alternates), and the median of the pair-by-pair ratios NEW / OLD
of wall time and of CPU time (user + system of the whole process, from
wait4) is printed, with the lowest and highest pair. Use it for a change's
speed guard: under 1 the new build is faster.

usage: bench/pair.py OLD NEW TREE [--runs N] [--cores LIST] [--new-env K=V ...] [-- ARG ...]
  TREE        a benchmark tree, e.g. "$TIPWELL_BENCH_DIR/many-readmes"
  --runs N    measured pairs (default 10), after two warm-up runs of each
  --cores L   run under taskset -c L (e.g. 0,1); default: every processor
  --new-env   an environment setting for NEW only (e.g. TIPWELL_THREADS=45)
  ARG ...     tipwell's arguments (e.g. noop, export); standard output goes
              to /dev/null
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split("usage: ")[1].split("\n")[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("tree")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--cores")
    parser.add_argument("--new-env", action="append", default=[])
    argv = sys.argv[1:]
    tipwell_args = argv[argv.index("--") + 1:] if "--" in argv else []
    a = parser.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    a.args = tipwell_args
    # The runs start in the tree: paths given relative to here still work.
    a.old, a.new = os.path.abspath(a.old), os.path.abspath(a.new)
    if a.runs < 1:
        parser.error("--runs takes a positive number")
    new_env = dict(os.environ)
    for setting in a.new_env:
        key, sep, value = setting.partition("=")
        if not sep:
            parser.error(f"--new-env takes KEY=VALUE, not {setting!r}")
        new_env[key] = value

    def run(binary, env):
        cmd = [binary] + a.args
        if a.cores:
            cmd = ["taskset", "-c", a.cores] + cmd
        start = time.perf_counter()
        child = subprocess.Popen(cmd, cwd=a.tree, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        if status != 0:
            sys.exit(f"pair.py: {binary} ended with status {status} in {a.tree}")
        return wall, usage.ru_utime + usage.ru_stime

    old = lambda: run(a.old, os.environ)  # noqa: E731
    new = lambda: run(a.new, new_env)  # noqa: E731
    for _ in range(2):
        old()
        new()
    walls, cpus = [], []
    for i in range(a.runs):
        if i % 2:
            (nw, nc), (ow, oc) = new(), old()
        else:
            (ow, oc), (nw, nc) = old(), new()
        walls.append(nw / ow)
        cpus.append(nc / oc if oc > 0 else 1.0)
    print(f"{os.path.basename(os.path.normpath(a.tree))} cores={a.cores or 'all'} "
          f"{' '.join(a.args) or 'table'}: wall NEW/OLD {statistics.median(walls):.3f} "
          f"[{min(walls):.3f}-{max(walls):.3f}], cpu {statistics.median(cpus):.3f} "
          f"({a.runs} pairs)")


if __name__ == "__main__":
    main()
