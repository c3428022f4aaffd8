#!/usr/bin/env python3
"""Paired whole-process timings for bench/compare.sh, which builds the floor,
makes the trees and then hands over to this script.

Every comparison is a series of runs of two commands A and B in the same tree:
warm-up runs, then A B A B ...; the figure is the median of the pair-by-pair
ratios A/B, which cancels the machine's drift better than a ratio of medians.
Commands are started with posix_spawn straight from here (no shell, no
taskset process in the timed span); the two-processor runs set this
process's affinity to processors 0 and 1 first, which is what
`taskset -c 0,1` does, and the children inherit it. Each run's processor
time (user and system, all its threads) comes from wait4 on it, so the CPU
rows take the same paired runs as the wall-time rows.

With --cold the page cache is dropped before every run (sync, then 3 into
/proc/sys/vm/drop_caches) and tipwell, floor -r and floor -r -j 128 run in
turn, round after round, without warm-up runs.
"""
import errno
import argparse
import datetime
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# Targets: the ratio a measure must stay at or below on a tree, on every
# core setting.
TARGETS = {
    ("real", "floor-r"): 1.25,
    ("big", "floor-r"): 1.25,
    ("many-readmes", "floor-r"): 1.5,
    ("wide", "floor"): 1.1,
    ("deep", "floor"): 1.5,
    ("big", "rss"): 2.0,
    ("wide", "rss"): 2.0,
}
# Targets on one core setting only ("all" or "2"), in place of the above.
# floor -r -u (a descriptor table per thread, each queued directory opened
# by its whole path) is the limit on many cores, but not on deep, where its
# path lookups grow with the depth.
CORE_TARGETS = {
    ("all", "real", "floor-r-u"): 1.15,
    ("all", "big", "floor-r-u"): 1.15,
    ("all", "many-readmes", "floor-r-u"): 1.5,
    ("all", "many-readmes", "noop"): 1.25,
    ("2", "many-readmes", "floor-r"): 1.15,
    ("2", "deep", "floor"): 1.25,
}
# The slowest pair's ratio must stay at or below this as well.
MAX_TARGETS = {("2", "deep", "floor"): 1.5}
# Peer rows where tipwell must be the faster: the ratio must stay above this.
ABOVE_TARGETS = {("2", "many-readmes", "fd"): 1.0}
EXPORT_TARGET = 1.1       # tipwell export / tipwell, every tree
CPU_TARGET = 1.1          # CPU time tipwell / the faster floor, every tree
# Cold cache: tipwell against floor -r on its default threads and on 128.
COLD_MEASURES = [
    ("cold-floor-r", "cold: tipwell / floor -r", "floor-r", 0.75),
    ("cold-floor-r-j128", "cold: tipwell / floor -r -j 128", "floor-r-j128", 1.0),
]
DROP_CACHES = "/proc/sys/vm/drop_caches"
GROWTH_TOLERANCE = 0.20   # time per entry within ±20 % of the series' median

# The measures in the order of the table: key, label, A, B. Peers are put
# first in their ratio (peer / tipwell), so that above 1 means tipwell is the
# faster one.
MEASURES = [
    ("floor-r", "tipwell / floor -r", "tipwell", "floor-r"),
    ("floor-r-u", "tipwell / floor -r -u", "tipwell", "floor-r-u"),
    ("noop", "tipwell noop / floor -r -u", "noop", "floor-r-u"),
    ("floor", "tipwell / floor", "tipwell", "floor"),
    ("export", "tipwell export / tipwell", "export", "tipwell"),
    ("find", "find / tipwell", "find", "tipwell"),
    ("fd", "fdfind -u -i (lists the names; hidden and ignored too) / tipwell", "fd", "tipwell"),
]
# The floors that the CPU row may take as the faster: the measure of each.
FASTER_FLOORS = ("floor-r", "floor-r-u")
CHECK_TIMEOUT = 900.0


def log(msg):
    print(msg, file=sys.stderr, flush=True)


class Spawner:
    """Starts a command with stdout and stderr on given descriptors and
    returns its wall time and exit status; kills it past a timeout."""

    def __init__(self, env):
        self.env = env
        self.devnull = os.open(os.devnull, os.O_RDWR)
        self.child = None
        self.timed_out = False
        signal.signal(signal.SIGALRM, self._on_alarm)

    def _on_alarm(self, _sig, _frame):
        if self.child is not None:
            self.timed_out = True
            try:
                os.kill(self.child, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def run(self, argv, timeout, out_fd=None, err_fd=None):
        """(seconds, exit code or None on timeout, rusage)."""
        out = self.devnull if out_fd is None else out_fd
        err = self.devnull if err_fd is None else err_fd
        actions = [(os.POSIX_SPAWN_DUP2, self.devnull, 0),
                   (os.POSIX_SPAWN_DUP2, out, 1), (os.POSIX_SPAWN_DUP2, err, 2)]
        self.timed_out = False
        signal.setitimer(signal.ITIMER_REAL, timeout)
        try:
            t0 = time.perf_counter()
            pid = os.posix_spawn(argv[0], argv, self.env, file_actions=actions)
            self.child = pid
            _, status, usage = os.wait4(pid, 0)
            t1 = time.perf_counter()
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            self.child = None
        code = None if self.timed_out else os.waitstatus_to_exitcode(status)
        return t1 - t0, code, usage


def describe_failure(code, err_text):
    first = next((line for line in err_text.splitlines() if line.strip()), "")
    what = "timed out" if code is None else (
        f"killed by signal {-code}" if code < 0 else f"exit {code}")
    return f"{what}: {first[:120]}" if first else what


class Tree:
    """One tree to run in, with the commands that run in it."""

    def __init__(self, name, path, cmds, spawner):
        self.name, self.path, self.cmds, self.sp = name, path, cmds, spawner
        self.checked = {}   # command key -> dict(seconds, cpu, failure, stdout bytes/lines, summary)

    def clean(self):
        # tipwell export leaves tipwell.csv in the tree it ran in.
        try:
            os.unlink(os.path.join(self.path, "tipwell.csv"))
        except FileNotFoundError:
            pass
        except IsADirectoryError:
            sys.exit(f"compare.py: {self.path}/tipwell.csv is a directory; remove it")

    def after(self, key):
        if key == "export":
            self.clean()

    def check(self, key):
        """One run with its output kept: does the command work, how long does
        it take (for the timeouts), what did it print."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            secs, code, usage = self.sp.run(self.cmds[key], CHECK_TIMEOUT, out.fileno(), err.fileno())
            out.seek(0)
            data = out.read()
            err.seek(0)
            err_text = err.read().decode(errors="replace")
        # floor -u opens each directory by its whole path, so on a tree
        # deeper than the path limit it stops there with exit 1; that run
        # still says what it costs to get that far.
        path_limit = (code == 1 and "-u" in self.cmds[key] and key.startswith("floor")
                      and stops_at_path_limit(err_text))
        info = {"seconds": secs, "cpu": cpu_seconds(usage), "exit": code,
                "stdout_bytes": len(data), "stdout_lines": data.count(b"\n"),
                "path_limit": path_limit,
                "failure": None if code == 0 or path_limit else describe_failure(code, err_text)}
        if key.startswith("floor") and info["failure"] is None:
            info["summary"] = data.decode(errors="replace").strip()
        if key == "export":
            info["csv"] = os.path.isfile(os.path.join(self.path, "tipwell.csv"))
        self.after(key)
        self.checked[key] = info
        return info

    def timeout(self, key):
        return max(60.0, 20 * self.checked[key]["seconds"])

    def run_timed(self, key, timeout):
        """One run of a checked command: (seconds, CPU seconds, bytes read
        from the disk), or a failure's text."""
        secs, code, usage = self.sp.run(self.cmds[key], timeout)
        self.after(key)
        if code != 0 and not (code == 1 and self.checked[key]["path_limit"]):
            what = "timed out" if code is None else f"exit {code}"
            return None, f"{label_of(key)} {what} in a timed run"
        # ru_inblock counts the blocks of 512 bytes that the process's
        # reads (and the read-ahead they caused) took from the device.
        return (secs, cpu_seconds(usage), usage.ru_inblock * 512), None

    def series(self, a, b, runs, warmup):
        """Paired, alternating runs of a and b: the ratios a/b of wall time
        and of CPU time, and the times."""
        for key in (a, b):
            fail = self.checked[key]["failure"]
            if fail:
                return {"failure": f"{label_of(key)} {fail}"}
        ta, tb, ca, cb = [], [], [], []
        for i in range(warmup + runs):
            pair = []
            for key in (a, b):
                took, fail = self.run_timed(key, self.timeout(key))
                if fail:
                    return {"failure": fail}
                pair.append(took)
            if i >= warmup:
                ta.append(pair[0][0])
                tb.append(pair[1][0])
                ca.append(pair[0][1])
                cb.append(pair[1][1])
        return {**paired(ta, tb), "cpu": paired(ca, cb)}

    def rss(self, key, runs, time_bin):
        """Peak resident set in KiB, as /usr/bin/time -f %M reports it; the
        median of a few runs."""
        fail = self.checked[key]["failure"]
        if fail:
            return {"failure": f"{label_of(key)} {fail}"}
        values = []
        with tempfile.NamedTemporaryFile(mode="r") as f:
            for _ in range(runs):
                argv = [time_bin, "-f", "%M", "-o", f.name, "--"] + self.cmds[key]
                _, code, _ = self.sp.run(argv, self.timeout(key))
                self.after(key)
                f.seek(0)
                lines = f.read().split()
                if code != 0 or not lines or not lines[-1].isdigit():
                    return {"failure": f"{label_of(key)} failed under {time_bin}"}
                values.append(int(lines[-1]))
        return {"kib": values, "median": statistics.median(values)}


def spread(values):
    med = statistics.median(values)
    if len(values) >= 4:
        q = statistics.quantiles(values, n=4, method="inclusive")
        lo, hi = q[0], q[2]
    else:
        lo, hi = min(values), max(values)
    return {"median": med, "lo": lo, "hi": hi, "min": min(values), "max": max(values)}


def paired(ta, tb):
    """The pair-by-pair ratios of two series of times, and their medians."""
    ratios = [x / y if y > 0 else float("inf") for x, y in zip(ta, tb)]
    return {"a": ta, "b": tb, "ratios": ratios, **spread(ratios),
            "a_median": statistics.median(ta), "b_median": statistics.median(tb)}


def cpu_seconds(usage):
    # The whole process: every thread's user and system time.
    return usage.ru_utime + usage.ru_stime


def stops_at_path_limit(err_text):
    lines = [line for line in err_text.splitlines() if line.strip()]
    return bool(lines) and all(line.endswith(os.strerror(errno.ENAMETOOLONG)) for line in lines)


LABELS = {"tipwell": "tipwell", "export": "tipwell export", "noop": "tipwell noop",
          "floor": "floor", "floor-r": "floor -r", "floor-r-u": "floor -r -u",
          "floor-r-j128": "floor -r -j 128", "find": "find", "fd": "fdfind"}


def label_of(key):
    return LABELS.get(key, key)


def commands(tipwell, floor, find, fd):
    # tipwell noop walks and reads all that tipwell does and prints nothing.
    cmds = {"tipwell": [tipwell], "export": [tipwell, "export"], "noop": [tipwell, "noop"],
            "floor": [floor], "floor-r": [floor, "-r"], "floor-r-u": [floor, "-r", "-u"]}
    if find:
        cmds["find"] = [find, ".", "(", "-iname", "readme.md", "-o", "-iname", "funding.yml", ")"]
    if fd:
        # -u: hidden entries and those that ignore files name are listed too.
        cmds["fd"] = [fd, "-u", "-i", r"^(readme\.md|funding\.yml)$"]
    return cmds


def cold_commands(cmds, floor):
    return {"tipwell": cmds["tipwell"], "floor-r": cmds["floor-r"],
            "floor-r-j128": [floor, "-r", "-j", "128"]}


def floor_entries(summary):
    for field in (summary or "").split():
        if field.startswith("entries="):
            return int(field.split("=", 1)[1])
    return None


def core_settings(choice):
    """[(key, label, cpu set or None)]: None keeps the affinity as it is."""
    allowed = sorted(os.sched_getaffinity(0))
    out = []
    if choice in ("all", "both"):
        out.append(("all", f"all ({len(allowed)})", None))
    if choice in ("2", "both"):
        if len(allowed) < 2:
            log("compare.py: fewer than two processors allowed; the two-processor runs are left out")
        else:
            two = [0, 1] if {0, 1} <= set(allowed) else allowed[:2]
            out.append(("2", f"2 (taskset -c {two[0]},{two[1]})", set(two)))
    return out


def fmt_ratio(r):
    if "failure" in r:
        return "—"
    text = f"{r['median']:.3f} [{r['lo']:.2f}–{r['hi']:.2f}]"
    if r.get("target_max") is not None:
        text += f", slowest {r['max']:.2f}"
    return text


def fmt_secs(s):
    return f"{s:.4f} s" if s < 0.1 else f"{s:.3f} s"


def targets(cores, tree, measure):
    """The row's targets: at or below (target), above (target_above), and
    the slowest pair at or below (target_max)."""
    if measure == "export":
        limit = EXPORT_TARGET
    else:
        limit = CORE_TARGETS.get((cores, tree, measure), TARGETS.get((tree, measure)))
    return {"target": limit, "target_above": ABOVE_TARGETS.get((cores, tree, measure)),
            "target_max": MAX_TARGETS.get((cores, tree, measure))}


def target_text(r):
    parts = []
    if r.get("target") is not None:
        parts.append(f"≤ {r['target']:g}")
    if r.get("target_above") is not None:
        parts.append(f"> {r['target_above']:g}")
    if r.get("target_max") is not None:
        parts.append(f"slowest ≤ {r['target_max']:g}")
    return ", ".join(parts) or "—"


def verdict(r):
    met = []
    if r.get("target") is not None:
        met.append(r["median"] <= r["target"])
    if r.get("target_above") is not None:
        met.append(r["median"] > r["target_above"])
    if r.get("target_max") is not None:
        met.append(r["max"] <= r["target_max"])
    if not met:
        return "—"
    return "✓" if all(met) else "✗"


def measure_tree(tree, setting, a, results):
    """All measures of one tree under one core setting."""
    key, label, _ = setting
    rows = []
    prefix = f"[{tree.name} · {label}]"
    log(f"{prefix} checking the commands")
    for k in tree.cmds:
        info = tree.check(k)
        if info["failure"]:
            log(f"{prefix}   {label_of(k)}: {info['failure']}")
    entries = floor_entries(tree.checked["floor"].get("summary"))
    done = {}
    for m, mlabel, ka, kb in MEASURES:
        if ka not in tree.cmds or kb not in tree.cmds:
            rows.append({"tree": tree.name, "cores": label, "measure": mlabel,
                         "failure": f"{label_of(ka if ka not in tree.cmds else kb)} not installed"})
            continue
        r = tree.series(ka, kb, a.runs, a.warmup)
        done[m] = r
        row = {"tree": tree.name, "entries": entries, "cores": label, "measure": mlabel,
               "key": m, **targets(key, tree.name, m), **r}
        rows.append(row)
        log_ratio(prefix, mlabel, row)
    rows.append(cpu_row(tree.name, entries, key, label, done))
    log_ratio(prefix, rows[-1]["measure"], rows[-1], " CPU")
    if a.time_bin:
        ra = tree.rss("tipwell", a.rss_runs, a.time_bin)
        rb = tree.rss("floor-r", a.rss_runs, a.time_bin)
        rf = tree.rss("floor", a.rss_runs, a.time_bin)
        row = {"tree": tree.name, "entries": entries, "cores": label,
               "measure": "peak RSS tipwell / floor -r", "key": "rss",
               "target": TARGETS.get((tree.name, "rss")), "rss": [ra, rb, rf]}
        fail = ra.get("failure") or rb.get("failure")
        if fail:
            row["failure"] = fail
            log(f"{prefix}   peak RSS: {fail}")
        else:
            ratio = ra["median"] / rb["median"]
            row.update(median=ratio, a_kib=ra["median"], b_kib=rb["median"],
                       floor_kib=rf.get("median"))
            log(f"{prefix}   {'peak RSS tipwell / floor -r':26} {ratio:.2f} "
                f"({ra['median']:.0f} KiB / {rb['median']:.0f} KiB; floor {rf.get('median', 0):.0f} KiB)")
        rows.append(row)
    results["rows"].extend(rows)
    results["trees"].setdefault(tree.name, {})[key] = {
        "entries": entries, "checked": tree.checked}


def log_ratio(prefix, mlabel, r, unit=""):
    if "failure" in r:
        log(f"{prefix}   {mlabel}: {r['failure']}")
    else:
        log(f"{prefix}   {mlabel:26} {fmt_ratio(r):24} "
            f"({fmt_secs(r['a_median'])}{unit} / {fmt_secs(r['b_median'])}{unit})")


def cpu_row(tree, entries, cores, label, done):
    """CPU time of tipwell against the faster floor of this run (the one
    with the lower median wall time), from the same paired runs."""
    row = {"tree": tree, "entries": entries, "cores": label, "key": "cpu",
           "measure": "CPU tipwell / faster floor", "target": CPU_TARGET}
    ran = [(done[m]["b_median"], m) for m in FASTER_FLOORS if m in done and "failure" not in done[m]]
    if not ran:
        row["failure"] = "no floor -r run to compare with"
        return row
    _, m = min(ran)
    floor_key = next(kb for mk, _, _, kb in MEASURES if mk == m)
    row.update(done[m]["cpu"], floor=floor_key, measure=f"CPU tipwell / faster floor ({label_of(floor_key)})",
               floor_walls={mk: done[mk]["b_median"] for _, mk in ran})
    return row


def drop_caches():
    os.sync()
    with open(DROP_CACHES, "w") as f:
        f.write("3")


def measure_cold(tree, setting, a, results):
    """tipwell, floor -r and floor -r -j 128 in turn, the page cache dropped
    before every run; the ratios are those of each round's runs."""
    key, label, _ = setting
    prefix = f"[{tree.name} · {label} · cold]"
    log(f"{prefix} checking the commands")
    failure = None
    for k in tree.cmds:
        info = tree.check(k)
        if info["failure"]:
            log(f"{prefix}   {label_of(k)}: {info['failure']}")
            failure = failure or f"{label_of(k)} {info['failure']}"
    entries = floor_entries(tree.checked["floor-r"].get("summary"))
    walls = {k: [] for k in tree.cmds}
    cpus = {k: [] for k in tree.cmds}
    disk = {k: [] for k in tree.cmds}
    for i in range(a.runs if failure is None else 0):
        for k in tree.cmds:
            drop_caches()
            took, failure = tree.run_timed(k, max(300.0, 50 * tree.checked[k]["seconds"]))
            if failure:
                break
            walls[k].append(took[0])
            cpus[k].append(took[1])
            disk[k].append(took[2])
        if failure:
            break
        log(f"{prefix}   round {i + 1}: " +
            ", ".join(f"{label_of(k)} {fmt_secs(walls[k][-1])}" for k in tree.cmds))
    rows = []
    for m, mlabel, kb, limit in COLD_MEASURES:
        row = {"tree": tree.name, "entries": entries, "cores": label, "measure": mlabel,
               "key": m, "target": limit}
        if failure:
            row["failure"] = failure
        else:
            row.update(paired(walls["tipwell"], walls[kb]), cpu=paired(cpus["tipwell"], cpus[kb]))
        rows.append(row)
        log_ratio(prefix, mlabel, row)
    results["rows"].extend(rows)
    results["trees"].setdefault(tree.name, {})[key] = {
        "entries": entries, "checked": tree.checked}
    if not failure:
        results["cold"].setdefault(tree.name, {})[key] = {
            "label": label, "medians": {k: statistics.median(v) for k, v in walls.items()},
            "walls": walls, "cpus": cpus,
            "disk_bytes": {k: statistics.median(v) for k, v in disk.items()}}


def empty_dir(a):
    path = os.path.join(a.bench, ".empty")
    os.makedirs(path, exist_ok=True)
    return path


def baseline_rss(a, sp, cmds, setting):
    """Peak RSS of a run in an empty directory: what the program costs
    before it meets a tree (its libraries, threads and start-up)."""
    path = empty_dir(a)
    os.chdir(path)
    tree = Tree(".empty", path, {k: cmds[k] for k in ("tipwell", "floor-r")}, sp)
    out = {}
    for k in tree.cmds:
        tree.check(k)
        r = tree.rss(k, a.rss_runs, a.time_bin)
        out[k] = r.get("median")
    log(f"[empty directory · {setting[1]}]   peak RSS: tipwell {out['tipwell'] or 0:.0f} KiB, "
        f"floor -r {out['floor-r'] or 0:.0f} KiB")
    return out


def measure_growth(names, setting, a, sp, cmds, results):
    key, label, _ = setting
    prefix = f"[growth · {label}]"
    empty = empty_dir(a)
    points = []
    for name in [".empty"] + names:
        path = empty if name == ".empty" else os.path.join(a.bench, name)
        tree = Tree(name, path, {k: cmds[k] for k in ("tipwell", "floor-r")}, sp)
        os.chdir(path)
        for k in tree.cmds:
            tree.check(k)
        entries = floor_entries(tree.checked["floor-r"].get("summary"))
        r = tree.series("tipwell", "floor-r", a.runs, a.warmup)
        points.append({"tree": name, "entries": entries, **r})
        if "failure" in r:
            log(f"{prefix}   {name}: {r['failure']}")
        else:
            log(f"{prefix}   {name:8} {entries or 0:>9} entries  tipwell {fmt_secs(r['a_median'])}"
                f"  floor -r {fmt_secs(r['b_median'])}")
    base = points[0]
    ok = [p for p in points[1:] if "failure" not in p and p["entries"]]
    for p in ok:
        p["ns"] = p["a_median"] / p["entries"] * 1e9
        p["floor_ns"] = p["b_median"] / p["entries"] * 1e9
        # The floor's own time per entry is far from constant on a small
        # tree with many threads (start-up and ramp dominate): the ratio of
        # the paired runs says whether tipwell grows as the limit does.
        p["vs_floor"] = p["median"]
        if "failure" not in base:
            p["net_ns"] = max(p["a_median"] - base["a_median"], 0.0) / p["entries"] * 1e9
    for field in ("ns", "net_ns", "floor_ns", "vs_floor"):
        vals = [p[field] for p in ok if field in p]
        if vals:
            med = statistics.median(vals)
            for p in ok:
                if field in p:
                    p[field + "_dev"] = p[field] / med - 1 if med > 0 else 0.0
    results["growth"][key] = {"label": label, "points": points}
    for field, mlabel in (("ns", "time per entry"),
                          ("net_ns", "time per entry, less an empty tree's run"),
                          ("vs_floor", "time per entry, as a ratio to the floor -r's")):
        devs = [p[field + "_dev"] for p in ok if field + "_dev" in p]
        row = {"tree": "g10k … " + names[-1], "cores": label, "measure": mlabel,
               "key": "growth", "target_text": f"±{GROWTH_TOLERANCE:.0%}"}
        if len(devs) < 2:
            row["failure"] = "too few growth trees measured"
        else:
            row.update(lo=min(devs), hi=max(devs),
                       ok=max(abs(d) for d in devs) <= GROWTH_TOLERANCE)
        results["rows"].append(row)


def git_revision(repo):
    try:
        return subprocess.run(["git", "-C", repo, "describe", "--always", "--dirty"],
                              capture_output=True, text=True, timeout=10).stdout.strip() or "?"
    except (OSError, subprocess.SubprocessError):
        return "?"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "?"


def fs_type(path):
    # A tree in memory (tmpfs) and one on disk are not the same benchmark.
    try:
        return subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "--target", path],
                              capture_output=True, text=True, timeout=10).stdout.strip() or "?"
    except (OSError, subprocess.SubprocessError):
        return "?"


def render(a, results):
    out = []
    meta = results["meta"]
    out.append(f"Command: `{a.command}`")
    out.append("")
    if a.cold:
        runs = (f"cold cache: {a.runs} round{'s' if a.runs != 1 else ''}, "
                "the page cache dropped before every run")
    else:
        runs = f"{a.runs} pair{'s' if a.runs != 1 else ''} after {a.warmup} warm-up"
    out.append(f"{meta['date']} · nproc {meta['nproc']} · {meta['cpu']} · tipwell {meta['revision']}"
               f" · trees on {meta['fs']} · {runs} · load before {meta['load']:.2f}")
    out.append("")
    out.append("| tree | entries | cores | measure | target | measured | verdict | A | B |")
    out.append("|---|---:|---|---|---|---|---|---:|---:|")
    for r in results["rows"]:
        entries = f"{r['entries']:,}" if r.get("entries") else ""
        if r.get("key") == "growth":
            target = r["target_text"]
            if "failure" in r:
                measured, mark = "—", r["failure"]
            else:
                measured = f"{r['lo']:+.0%} … {r['hi']:+.0%}"
                mark = "✓" if r["ok"] else "✗"
            out.append(f"| {r['tree']} | | {r['cores']} | {r['measure']} | {target} | {measured}"
                       f" | {mark} | | |")
            continue
        target = target_text(r)
        if "failure" in r:
            out.append(f"| {r['tree']} | {entries} | {r['cores']} | {r['measure']} | {target} | — "
                       f"| {r['failure'].replace('|', '/')} | | |")
        elif r["key"] == "rss":
            out.append(f"| {r['tree']} | {entries} | {r['cores']} | {r['measure']} | {target} "
                       f"| {r['median']:.2f} | {verdict(r)} "
                       f"| {r['a_kib']:,.0f} KiB | {r['b_kib']:,.0f} KiB |")
        else:
            unit = " CPU" if r["key"] == "cpu" else ""
            out.append(f"| {r['tree']} | {entries} | {r['cores']} | {r['measure']} | {target} "
                       f"| {fmt_ratio(r)} | {verdict(r)} "
                       f"| {fmt_secs(r['a_median'])}{unit} | {fmt_secs(r['b_median'])}{unit} |")
    out.append("")
    if a.cold:
        out.append("Measured: the median of the round-by-round ratios A / B of wall time, the "
                   "quartiles in brackets (lowest and highest below 4 rounds); A and B: the medians "
                   "of the two commands' cold times. Every run, tipwell's and the floors' alike, "
                   "starts after `sync` and 3 written to /proc/sys/vm/drop_caches.")
    else:
        out.append("Measured: the median of the pair-by-pair ratios A / B of wall time, the quartiles in "
                   "brackets (lowest and highest below 4 pairs; 'slowest': the highest pair); A and B: "
                   "the medians of the two commands' times. Peer rows are peer / tipwell: above 1, "
                   "tipwell is the faster. CPU rows: the same pairs' ratios of user + system time of "
                   "the whole process (wait4), against whichever of floor -r and floor -r -u had the "
                   "lower median wall time in this run; A and B in CPU seconds. "
                   "Peak RSS: medians of `/usr/bin/time -f %M`.")
    # What each tool printed, to tell a real run from one that found nothing.
    notes, empty = [], []
    for name, per_cores in results["trees"].items():
        first = next(iter(per_cores.values()))
        c = first["checked"]
        fl = c.get("floor-r", {}).get("summary", "")
        fields = dict(f.split("=", 1) for f in fl.split() if "=" in f)
        tw = c.get("tipwell", {})
        ex = c.get("export", {})
        noop = c.get("noop", {})
        fu = c.get("floor-r-u", {})
        fu_entries = floor_entries(fu.get("summary"))
        notes.append(f"- {name}: {fields.get('entries', '?')} entries, "
                     f"{fields.get('readme', '?')} READMEs and {fields.get('funding', '?')} manifests "
                     f"({fields.get('read_bytes', '?')} bytes read by floor -r); tipwell printed "
                     f"{tw.get('stdout_lines', '?')} lines" +
                     (f" ({tw['failure']})" if tw.get("failure") else "") +
                     ("" if ex.get("csv", True) else "; tipwell export wrote no tipwell.csv") +
                     ("" if not noop or noop.get("failure") else
                      "; tipwell noop printed nothing" if noop["stdout_bytes"] == 0 else
                      f"; **tipwell noop printed {noop['stdout_bytes']} bytes**") +
                     (f"; floor -r -u stops at the path limit after {fu_entries:,} entries (exit 1)"
                      if fu.get("path_limit") and fu_entries is not None else ""))
        # An empty table from a tree full of READMEs means some stage is
        # still missing: the times are then not those of the real program.
        if (tw.get("failure") is None and tw.get("stdout_lines", 0) <= 4
                and int(fields.get("matches", "0")) > 0):
            empty.append(name)
    if notes:
        out.append("")
        out.extend(notes)
    for name, per_cores in results["cold"].items():
        for c in per_cores.values():
            out.append(f"- {name}, cores {c['label']}, cold: median " +
                       ", ".join(f"{label_of(k)} {fmt_secs(v)}" for k, v in c["medians"].items()))
            # The same bytes read in less time: more reads in flight, not
            # fewer reads.
            out.append(f"- {name}, cores {c['label']}, cold: read from the disk (wait4's ru_inblock), "
                       "median: " + ", ".join(
                           f"{label_of(k)} {b / 1e6:,.1f} MB ({b / 1e6 / c['medians'][k]:,.0f} MB/s)"
                           for k, b in c["disk_bytes"].items()))
    for key, b in results["baseline"].items():
        if b.get("tipwell") and b.get("floor-r"):
            out.append(f"- start-up peak RSS, empty directory, cores {key}: tipwell {b['tipwell']:,.0f} KiB, "
                       f"floor -r {b['floor-r']:,.0f} KiB")
    if empty:
        out.append("")
        out.append(f"**Warning:** tipwell printed no more than an empty table on {', '.join(empty)}, "
                   "where the floor found READMEs and manifests: the ratios above are not those "
                   "of the finished program.")
    for key, g in results["growth"].items():
        out.append("")
        out.append(f"Growth, cores {g['label']} (command above): tipwell's median time per entry; "
                   "'net' takes off the median run in an empty directory (start-up and exit); "
                   "'/ floor -r' is the median of the paired runs' ratios.")
        out.append("")
        out.append("| tree | entries | tipwell | ns/entry | vs median | net ns/entry | vs median "
                   "| floor -r ns/entry | vs median | / floor -r | vs median |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for p in g["points"]:
            if "failure" in p:
                out.append(f"| {p['tree']} | | {p['failure']} | | | | | | | | |")
                continue
            if p["tree"] == ".empty":
                out.append(f"| (empty directory) | 1 | {fmt_secs(p['a_median'])} | | | | "
                           f"| {fmt_secs(p['b_median'])} (floor -r) | | | |")
                continue

            def cell(field):
                if field not in p:
                    return "—"
                return f"{p[field]:.3f}" if field == "vs_floor" else f"{p[field]:.1f}"

            def dev(field):
                return f"{p[field + '_dev']:+.1%}" if field + "_dev" in p else "—"

            out.append(f"| {p['tree']} | {p['entries'] or 0:,} | {fmt_secs(p['a_median'])} "
                       f"| {cell('ns')} | {dev('ns')} | {cell('net_ns')} | {dev('net_ns')} "
                       f"| {cell('floor_ns')} | {dev('floor_ns')} "
                       f"| {cell('vs_floor')} | {dev('vs_floor')} |")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--tipwell", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--bench", required=True)
    ap.add_argument("--repo", required=True)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--trees", default="")
    ap.add_argument("--growth", default="")
    ap.add_argument("--cores", default="both", choices=["all", "2", "both"])
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--cold", action="store_true",
                    help="the page cache dropped before every run (needs root)")
    ap.add_argument("--command", default="bench/compare.sh")
    ap.add_argument("--out", required=True, help="path prefix for the .md and .json results")
    a = ap.parse_args()
    a.warmup = 0 if a.cold else 1 if a.quick else 3
    a.rss_runs = 1 if a.quick else 3
    a.time_bin = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
    if a.cold:
        if os.geteuid() != 0 or not os.access(DROP_CACHES, os.W_OK):
            sys.exit(f"compare.py: --cold drops the page cache, which needs root "
                     f"(and {DROP_CACHES} writable)")
        a.time_bin = None
    elif not a.time_bin:
        log("compare.py: /usr/bin/time is missing (Debian package time): peak RSS is left out")
    find = shutil.which("find")
    fd = shutil.which("fdfind") or shutil.which("fd")
    if not fd:
        log("compare.py: fdfind is missing (Debian package fd-find): its rows are left out")

    # The runs measure tipwell as a user starts it: no thread count or
    # colour forced from outside.
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TIPWELL_") and k != "CLICOLOR_FORCE"}
    dropped = sorted(k for k in os.environ if k not in env and k != "TIPWELL_BENCH_DIR")
    if dropped:
        log(f"compare.py: left out of the measured runs' environment: {', '.join(dropped)}")
    sp = Spawner(env)
    cmds = commands(a.tipwell, a.floor, find, fd)

    results = {"meta": {
        "command": a.command, "nproc": os.cpu_count(),
        "allowed_cpus": len(os.sched_getaffinity(0)), "cpu": cpu_model(),
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "revision": git_revision(a.repo), "fs": fs_type(a.bench), "load": os.getloadavg()[0],
        "runs": a.runs, "warmup": a.warmup, "cold": a.cold},
        "rows": [], "trees": {}, "growth": {}, "baseline": {}, "cold": {}}
    try:
        nproc = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
        results["meta"]["nproc"] = int(nproc)
    except (OSError, ValueError):
        pass

    trees = [t for t in a.trees.split(",") if t]
    growth = [t for t in a.growth.split(",") if t]
    start_affinity = os.sched_getaffinity(0)
    started = time.monotonic()
    made = []
    try:
        for setting in core_settings(a.cores):
            os.sched_setaffinity(0, setting[2] or start_affinity)
            if a.time_bin:
                results["baseline"][setting[0]] = baseline_rss(a, sp, cmds, setting)
            for name in trees:
                path = os.path.join(a.bench, name)
                tree = Tree(name, path, cold_commands(cmds, a.floor) if a.cold else cmds, sp)
                made.append(tree)
                os.chdir(path)
                tree.clean()
                if a.cold:
                    measure_cold(tree, setting, a, results)
                else:
                    measure_tree(tree, setting, a, results)
            if growth:
                measure_growth(growth, setting, a, sp, cmds, results)
    finally:
        os.sched_setaffinity(0, start_affinity)
        for tree in made:
            tree.clean()
        os.chdir("/")

    table = render(a, results)
    with open(a.out + ".md", "w") as f:
        f.write(table)
    with open(a.out + ".json", "w") as f:
        json.dump(results, f, indent=1)
    log(f"compare.py: done in {time.monotonic() - started:.0f} s; "
        f"saved as {a.out}.md and {a.out}.json")
    sys.stdout.write(table)


if __name__ == "__main__":
    main()
