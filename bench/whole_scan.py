#!/usr/bin/env python3
"""Whole-process scans, ours beside a peer, interleaved: see bench/whole-scan.

Runs inside the private network namespace the shell script made. Each round
runs every case once, ours and the peer's in turn; the figures are medians
over the rounds. Wall time is from the start of the process to its end;
user and system CPU come from the kernel's account of the ended process and
its threads (wait4).
"""

import argparse
import collections
import os
import re
import statistics
import subprocess
import sys
import time


def run_once(argv, env, out_dir, pages, least):
    for name in os.listdir(out_dir):
        if name.startswith("page"):
            os.unlink(os.path.join(out_dir, name))
    start = time.perf_counter_ns()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = (time.perf_counter_ns() - start) / 1e6
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"whole-scan: {' '.join(argv)} failed ({proc.returncode}):\n{err}")
    written = sorted(n for n in os.listdir(out_dir) if n.startswith("page") and n.endswith(".tif"))
    if len(written) != pages:
        sys.exit(f"whole-scan: {' '.join(argv)} wrote {len(written)} pages, not {pages}")
    for name in written:
        if os.path.getsize(os.path.join(out_dir, name)) < least:
            sys.exit(f"whole-scan: {' '.join(argv)} wrote {name} smaller than a whole page ({least} bytes)")
    return wall, usage.ru_utime * 1e3, usage.ru_stime * 1e3


def syscall_summary(argv, env, out_dir, trace):
    for name in os.listdir(out_dir):
        if name.startswith("page"):
            os.unlink(os.path.join(out_dir, name))
    subprocess.run(["strace", "-f", "-qq", "-o", trace] + argv, env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    calls = collections.Counter()
    failed = collections.Counter()
    listings = 0
    head = re.compile(r"^\d+\s+(?:\d+:\d+:\d+\.\d+\s+)?(\w+)\(")
    resumed = re.compile(r"^\d+\s+<\.\.\. (\w+) resumed>")
    with open(trace, errors="replace") as f:
        for line in f:
            m = head.match(line)
            name = None
            if m:
                name = m.group(1)
                calls[name] += 1
                done = "<unfinished" not in line
            else:
                r = resumed.match(line)
                if not r:
                    continue
                name, done = r.group(1), True
            if done and re.search(r"\)\s+= -1 ", line):
                failed[name] += 1
            if done and name == "getdents64" and re.search(r"\)\s+= 0$", line.rstrip()):
                listings += 1
    os.unlink(trace)
    return calls, failed, listings


STAT_CALLS = ("newfstatat", "fstat", "stat", "lstat", "statx", "fstatat64")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--host", required=True)
    ap.add_argument("--peer", required=True)
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--earlier-host", help="an earlier build's host, run in the same rounds")
    ap.add_argument("--earlier-conf", help="the platform settings of the earlier host (a user tree of its own)")
    a = ap.parse_args()

    out = os.path.join(a.work, "out")
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ)
    # The page of the source's default area at 300 dpi: 2550 x 3300 pixels
    # (letter) in grey; in line art the source keeps to whole words, 2544 x
    # 3300. The peer's test device scans the same number of pixels (its area
    # in millimetres a little over, as it cuts to whole pixels).
    length_mm = "279.41"
    width_px = {8: 2550, 1: 2544}
    width_mm = {8: "215.91", 1: "215.40"}

    def ours(pages, mode, xfer, host=None):
        argv = [host or a.host, "--mode", mode, "--resolution", "300", "--xfer", xfer]
        if pages == 1:
            argv += ["--output", os.path.join(out, "page.tif")]
        else:
            argv += ["--feeder", "--pages", str(pages), "--output", os.path.join(out, "page-%02d.tif")]
        return argv

    def peer(pages, depth):
        argv = [a.peer, "-d", "test", "--mode", "Gray", "--depth", str(depth), "--resolution", "300",
                "-l", "0", "-t", "0", "-x", width_mm[depth], "-y", length_mm, "--format=tiff"]
        if pages == 1:
            argv += ["-o", os.path.join(out, "page.tif")]
        else:
            argv += ["--source", "Automatic Document Feeder", "--batch=" + os.path.join(out, "page-%02d.tif"),
                     f"--batch-count={pages}"]
        return argv

    kinds = [(1, "gray", 8, "one grey page"), (10, "gray", 8, "ten grey feeder pages"),
             (1, "bw", 1, "one line-art page"), (10, "bw", 1, "ten line-art feeder pages")]
    earlier_env = dict(env)
    if a.earlier_conf:
        earlier_env["KESTO_PLATFORM_CONF"] = a.earlier_conf
    sides = ["peer", "ours native", "ours memory"]
    if a.earlier_host:
        sides += ["earlier native", "earlier memory"]
    cases = []  # (label, side, argv, environment, pages, least bytes of a page file)
    for pages, mode, depth, label in kinds:
        least = (width_px[depth] * depth + 7) // 8 * 3300  # the pixels of the page, uncompressed
        cases.append((label, "peer", peer(pages, depth), env, pages, least))
        for xfer in ("native", "memory"):
            cases.append((label, "ours " + xfer, ours(pages, mode, xfer), env, pages, least))
            if a.earlier_host:
                cases.append((label, "earlier " + xfer, ours(pages, mode, xfer, a.earlier_host), earlier_env, pages,
                              least))

    # The first run of ours makes the user's tree; the figures are of an
    # existing one, as a user scans on the second day.
    for _, _, argv, case_env, pages, least in cases:
        run_once(argv, case_env, out, pages, least)

    results = collections.defaultdict(list)
    for r in range(a.runs):
        order = cases if r % 2 == 0 else list(reversed(cases))
        for label, side, argv, case_env, pages, least in order:
            results[(label, side)].append(run_once(argv, case_env, out, pages, least))

    def med(label, side, i):
        return statistics.median(x[i] for x in results[(label, side)])

    print(f"Whole process, wall time from start to end, median of {a.runs} interleaved rounds "
          f"(CPU: user + system of the process and its threads)\n")
    print("| case | side | wall ms | user ms | system ms |")
    print("|---|---|---|---|---|")
    for pages, mode, depth, label in kinds:
        for side in sides:
            print(f"| {label} | {side} | {med(label, side, 0):.1f} | {med(label, side, 1):.1f} | "
                  f"{med(label, side, 2):.1f} |")

    print("\nSystem calls of one grey page (strace -f), by kind:\n")
    traced = [("ours native", ours(1, "gray", "native"), env)]
    if a.earlier_host:
        traced.append(("earlier native", ours(1, "gray", "native", a.earlier_host), earlier_env))
    traced.append(("peer", peer(1, 8), env))
    summaries = {}
    for side, argv, case_env in traced:
        summaries[side] = syscall_summary(argv, case_env, out, os.path.join(a.work, "trace"))
    names = collections.Counter()
    for calls, _, _ in summaries.values():
        names.update(calls)
    print("| call | " + " | ".join(f"{side} (failed)" for side, _, _ in traced) + " |")
    print("|---" * (len(traced) + 1) + "|")
    for name, _ in names.most_common(24):
        cells = []
        for side, _, _ in traced:
            calls, failed, _ = summaries[side]
            cells.append(f"{calls[name]} ({failed[name]})" if calls[name] else "0")
        print(f"| {name} | " + " | ".join(cells) + " |")
    for side, _, _ in traced:
        calls, failed, listings = summaries[side]
        stats = sum(calls[n] for n in STAT_CALLS)
        print(f"\n{side}: {sum(calls.values())} calls; {stats} file-status calls, {listings} folder listings, "
              f"{calls['openat']} openat, {calls['write']} write, {calls['lseek']} lseek")

    if a.earlier_host:
        print(f"\nRatios, ours / the earlier build, wall-time medians of the same rounds:")
        for pages, mode, depth, label in kinds:
            print(f"  {label}: native {med(label, 'ours native', 0) / med(label, 'earlier native', 0):.2f}x, "
                  f"memory {med(label, 'ours memory', 0) / med(label, 'earlier memory', 0):.2f}x")
    print(f"\nRatios, ours / peer, wall-time medians of one interleaved run ({a.runs} rounds):")
    for pages, mode, depth, label in kinds:
        p = med(label, "peer", 0)
        print(f"  {label}: native {med(label, 'ours native', 0) / p:.2f}x, "
              f"memory {med(label, 'ours memory', 0) / p:.2f}x")


if __name__ == "__main__":
    main()
