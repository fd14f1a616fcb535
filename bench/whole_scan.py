#!/usr/bin/env python3
"""Whole-process scans, ours beside a peer, interleaved: see bench/whole-scan.

Runs inside the private network namespace the shell script made. Each round
runs every case once, ours and the peer's in turn; the figures are medians
over the rounds. Wall time is from the start of the process to its end;
user and system CPU come from the kernel's account of the ended process and
its threads (wait4). The peak resident size is measured apart, in one more
run of each case under /usr/bin/time: a process started straight from here
would inherit this interpreter's high-water mark across its exec.
"""

import argparse
import collections
import os
import re
import statistics
import subprocess
import sys
import time


def run_once(argv, env, out_dir, pages, least, stem="page"):
    """One run; stem "page": the page files of earlier runs are removed first
    (new pages), any other: the run's pages take the names of the earlier
    run's, which are first put on the disk (synced) as an earlier scan's are."""
    for name in os.listdir(out_dir):
        path = os.path.join(out_dir, name)
        if stem == "page" and name.startswith("page"):
            os.unlink(path)
        elif stem != "page" and name.startswith(stem):
            fd = os.open(path, os.O_RDONLY)
            os.fsync(fd)
            os.close(fd)
    start = time.perf_counter_ns()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = (time.perf_counter_ns() - start) / 1e6
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"whole-scan: {' '.join(argv)} failed ({proc.returncode}):\n{err}")
    written = sorted(n for n in os.listdir(out_dir) if n.startswith(stem) and n.endswith(".tif"))
    if len(written) != pages:
        sys.exit(f"whole-scan: {' '.join(argv)} wrote {len(written)} pages, not {pages}")
    for name in written:
        if os.path.getsize(os.path.join(out_dir, name)) < least:
            sys.exit(f"whole-scan: {' '.join(argv)} wrote {name} smaller than a whole page ({least} bytes)")
    return wall, usage.ru_utime * 1e3, usage.ru_stime * 1e3


def peak_rss(argv, env, out_dir, pages, least, work, stem="page"):
    """The process's resident high-water mark in MiB, from /usr/bin/time (a
    small process of its own, so the figure is the scan's); None without it."""
    if not os.access("/usr/bin/time", os.X_OK):
        return None
    report = os.path.join(work, "rss")
    run_once(["/usr/bin/time", "-f", "%M", "-o", report] + argv, env, out_dir, pages, least, stem)
    with open(report) as f:
        return int(f.read().split()[-1]) / 1024


def syscall_summary(argv, env, out_dir, trace):
    for name in os.listdir(out_dir):
        if name.startswith("page"):
            os.unlink(os.path.join(out_dir, name))
    subprocess.run(["strace", "-f", "-qq", "-o", trace] + argv, env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    calls = collections.Counter()
    failed = collections.Counter()
    listings = 0
    largest_write = 0
    head = re.compile(r"^\d+\s+(?:\d+:\d+:\d+\.\d+\s+)?(\w+)\(")
    resumed = re.compile(r"^\d+\s+<\.\.\. (\w+) resumed>")
    written = re.compile(r"\)\s+= (\d+)$")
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
            if done and name in ("write", "pwrite64"):
                w = written.search(line.rstrip())
                if w:
                    largest_write = max(largest_write, int(w.group(1)))
    os.unlink(trace)
    return calls, failed, listings, largest_write


def stack_of(argv, env, out_dir, trace):
    """The source manager the host took (its own word) and the data source
    files the process opened (strace), with how often each was opened."""
    for name in os.listdir(out_dir):
        if name.startswith("page"):
            os.unlink(os.path.join(out_dir, name))
    proc = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat,open", "-o", trace] + argv + ["--verbose"],
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    manager = "?"
    for line in proc.stderr.decode(errors="replace").splitlines():
        m = re.match(r"kesto-twscan: source manager (\S+)", line) or re.match(r"source manager (\S+)", line)
        if m:
            manager = m.group(1)
            break
    sources = collections.Counter()
    opened = re.compile(r'open(?:at)?\((?:[^,]+, )?"([^"]+\.ds)", [^)]*\)\s+= \d+')
    with open(trace, errors="replace") as f:
        for line in f:
            m = opened.search(line)
            if m and "O_DIRECTORY" not in line:
                sources[os.path.realpath(m.group(1))] += 1
    os.unlink(trace)
    return manager, sources


STAT_CALLS = ("newfstatat", "fstat", "stat", "lstat", "statx", "fstatat64")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--host", required=True)
    ap.add_argument("--peer", required=True)
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--out", help="the folder of the page files (else one in the work folder)")
    ap.add_argument("--manager", help="the source manager our host is given (else the host's own choice)")
    ap.add_argument("--earlier-host", help="an earlier build's host, run in the same rounds")
    ap.add_argument("--earlier-conf", help="the platform settings of the earlier host (a user tree of its own)")
    ap.add_argument("--earlier-manager", help="the source manager the earlier host is given")
    a = ap.parse_args()

    out = a.out or os.path.join(a.work, "out")
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ)
    # The page of the source's default area at 300 dpi: 2550 x 3300 pixels
    # (letter) in grey; in line art the source keeps to whole words, 2544 x
    # 3300. The peer's test device scans the same number of pixels (its area
    # in millimetres a little over, as it cuts to whole pixels).
    length_mm = "279.41"
    width_px = {8: 2550, 1: 2544}
    width_mm = {8: "215.91", 1: "215.40"}

    def ours(pages, mode, xfer, earlier=False, stem="page"):
        host, manager = (a.earlier_host, a.earlier_manager) if earlier else (a.host, a.manager)
        argv = [host, "--mode", mode, "--resolution", "300", "--xfer", xfer]
        if manager:
            argv += ["--manager", manager]
        if pages == 1:
            argv += ["--output", os.path.join(out, stem + ".tif")]
        else:
            argv += ["--feeder", "--pages", str(pages), "--output", os.path.join(out, stem + "-%03d.tif")]
        return argv

    def peer(pages, depth, stem="page"):
        argv = [a.peer, "-d", "test", "--mode", "Gray", "--depth", str(depth), "--resolution", "300",
                "-l", "0", "-t", "0", "-x", width_mm[depth], "-y", length_mm, "--format=tiff"]
        if pages == 1:
            argv += ["-o", os.path.join(out, stem + ".tif")]
        else:
            argv += ["--source", "Automatic Document Feeder", "--batch=" + os.path.join(out, stem + "-%03d.tif"),
                     f"--batch-count={pages}"]
        return argv

    # (pages, our mode, depth, label, with the peer): the peer's test feeder
    # holds ten sheets, so the longer batches are ours alone.
    kinds = [(1, "gray", 8, "one grey page", True), (10, "gray", 8, "ten grey feeder pages", True),
             (50, "gray", 8, "50 grey feeder pages", False), (100, "gray", 8, "100 grey feeder pages", False),
             (1, "bw", 1, "one line-art page", True), (10, "bw", 1, "ten line-art feeder pages", True),
             (1, "gray", 8, "one grey page over an earlier one", True),
             (10, "gray", 8, "ten grey feeder pages over earlier ones", True)]
    # The scans whose pages take the names of an earlier scan's pages (the
    # same case's run of the round before), and the scans they compare with.
    over = {"one grey page over an earlier one": "one grey page",
            "ten grey feeder pages over earlier ones": "ten grey feeder pages"}
    earlier_env = dict(env)
    if a.earlier_conf:
        earlier_env["KESTO_PLATFORM_CONF"] = a.earlier_conf
    sides = ["peer", "ours native", "ours memory"]
    if a.earlier_host:
        sides += ["earlier native", "earlier memory"]
    cases = []  # (label, side, argv, environment, pages, least bytes of a page file, file names' stem)
    for pages, mode, depth, label, with_peer in kinds:
        least = (width_px[depth] * depth + 7) // 8 * 3300  # the pixels of the page, uncompressed
        if with_peer:
            stem = f"over{pages}-peer" if label in over else "page"
            cases.append((label, "peer", peer(pages, depth, stem), env, pages, least, stem))
        for xfer in ("native", "memory"):
            stem = f"over{pages}-{xfer}" if label in over else "page"
            cases.append((label, "ours " + xfer, ours(pages, mode, xfer, stem=stem), env, pages, least, stem))
            if a.earlier_host:
                stem = f"over{pages}-earlier-{xfer}" if label in over else "page"
                cases.append((label, "earlier " + xfer, ours(pages, mode, xfer, True, stem), earlier_env, pages,
                              least, stem))

    # The first scan of each host on a user tree of its own that holds only
    # the network setting: the tree is seeded, then the profiles are made.
    first = []
    first_hosts = [("ours", False, env)] + ([("earlier", True, earlier_env)] if a.earlier_host else [])
    for side, earlier, case_env in first_hosts:
        conf_path = case_env["KESTO_PLATFORM_CONF"]
        fresh_root = os.path.join(a.work, side + "-fresh-user")
        with open(conf_path) as f:
            text = re.sub(r"(?m)^root=.*$", "root=" + fresh_root, f.read())
        fresh_conf = os.path.join(a.work, side + "-fresh.conf")
        with open(fresh_conf, "w") as f:
            f.write(text)
        scanctrl = os.path.join(fresh_root, "windows", "twain_32", "kesto_v2", "scanctrl")
        os.makedirs(scanctrl, mode=0o700)
        for folder in (fresh_root, os.path.join(fresh_root, "windows"), os.path.join(fresh_root, "windows", "twain_32"),
                       os.path.join(fresh_root, "windows", "twain_32", "kesto_v2")):
            os.chmod(folder, 0o700)
        with open(os.path.join(scanctrl, "netset.ini"), "w") as f:
            f.write("[Broadcast]\nEnable=0\n")
        fresh_env = dict(case_env, KESTO_PLATFORM_CONF=fresh_conf)
        argv = ours(1, "gray", "native", earlier)
        first.append((side, syscall_summary(argv, fresh_env, out, os.path.join(a.work, "trace")),
                      syscall_summary(argv, fresh_env, out, os.path.join(a.work, "trace"))))

    # The first run of ours makes the user's tree; the figures are of an
    # existing one, as a user scans on the second day.
    for _, _, argv, case_env, pages, least, stem in cases:
        run_once(argv, case_env, out, pages, least, stem)

    results = collections.defaultdict(list)
    for r in range(a.runs):
        order = cases if r % 2 == 0 else list(reversed(cases))
        for label, side, argv, case_env, pages, least, stem in order:
            results[(label, side)].append(run_once(argv, case_env, out, pages, least, stem))

    def med(label, side, i):
        return statistics.median(x[i] for x in results[(label, side)])

    def p75(label, side):
        walls = [x[0] for x in results[(label, side)]]
        # One round has no spread: its one figure is every percentile.
        return statistics.quantiles(walls, n=4, method="inclusive")[2] if len(walls) > 1 else walls[0]

    print(f"Whole process, wall time from start to end, median of {a.runs} interleaved rounds, its 75th "
          f"percentile, and the median a page (CPU: user + system of the process and its threads; peak RSS: "
          f"the process's resident high-water mark, in a run of its own under /usr/bin/time)\n")
    rss = {(label, side): peak_rss(argv, case_env, out, pages, least, a.work, stem)
           for label, side, argv, case_env, pages, least, stem in cases}
    print("| case | side | wall ms | p75 ms | ms a page | user ms | system ms | peak RSS MiB |")
    print("|---|---|---|---|---|---|---|---|")
    for pages, mode, depth, label, _ in kinds:
        for side in sides:
            if (label, side) not in results:
                continue
            print(f"| {label} | {side} | {med(label, side, 0):.1f} | {p75(label, side):.1f} | "
                  f"{med(label, side, 0) / pages:.1f} | {med(label, side, 1):.1f} | {med(label, side, 2):.1f} | "
                  f"{'-' if rss[(label, side)] is None else format(rss[(label, side)], '.1f')} |")

    print("\nThe source manager and the data source file of each row (the host's own word; the files it opened):\n")
    print("| case | side | source manager | data source file (opens) |")
    print("|---|---|---|---|")
    for label, side, argv, case_env, pages, least, stem in cases:
        if side == "peer" or label in over:
            continue
        manager, sources = stack_of(argv, case_env, out, os.path.join(a.work, "trace"))
        files = ", ".join(f"{path} ({n})" for path, n in sorted(sources.items())) or "none"
        print(f"| {label} | {side} | {manager} | {files} |")

    print("\nSystem calls of one grey page (strace -f), by kind:\n")
    traced = [("ours native", ours(1, "gray", "native"), env)]
    if a.earlier_host:
        traced.append(("earlier native", ours(1, "gray", "native", True), earlier_env))
    traced.append(("peer", peer(1, 8), env))
    summaries = {}
    for side, argv, case_env in traced:
        summaries[side] = syscall_summary(argv, case_env, out, os.path.join(a.work, "trace"))
    names = collections.Counter()
    for calls, _, _, _ in summaries.values():
        names.update(calls)
    print("| call | " + " | ".join(f"{side} (failed)" for side, _, _ in traced) + " |")
    print("|---" * (len(traced) + 1) + "|")
    for name, _ in names.most_common(24):
        cells = []
        for side, _, _ in traced:
            calls, failed, _, _ = summaries[side]
            cells.append(f"{calls[name]} ({failed[name]})" if calls[name] else "0")
        print(f"| {name} | " + " | ".join(cells) + " |")

    def summary_line(side, summary):
        calls, failed, listings, largest = summary
        stats = sum(calls[n] for n in STAT_CALLS)
        return (f"{side}: {sum(calls.values())} calls; {stats} file-status calls, {listings} folder listings, "
                f"{calls['openat']} openat, {calls['write']} write (largest {largest} bytes), {calls['lseek']} lseek")

    for side, _, _ in traced:
        print("\n" + summary_line(side, summaries[side]))
    print("\nOne grey page on a new user tree (the network setting only): its first scan, then its second:")
    for side, first_scan, second_scan in first:
        print("  " + summary_line(side + ", first scan", first_scan))
        print("  " + summary_line(side + ", second scan", second_scan))

    if a.earlier_host:
        print(f"\nRatios, ours / the earlier build, wall-time medians of the same rounds:")
        for pages, mode, depth, label, _ in kinds:
            print(f"  {label}: native {med(label, 'ours native', 0) / med(label, 'earlier native', 0):.2f}x, "
                  f"memory {med(label, 'ours memory', 0) / med(label, 'earlier memory', 0):.2f}x")
    print(f"\nRatios, ours / peer, wall-time medians of one interleaved run ({a.runs} rounds):")
    for pages, mode, depth, label, with_peer in kinds:
        if not with_peer:
            continue
        p = med(label, "peer", 0)
        print(f"  {label}: native {med(label, 'ours native', 0) / p:.2f}x, "
              f"memory {med(label, 'ours memory', 0) / p:.2f}x")
    print("\nPages over an earlier scan's (its pages on the disk) against new pages, wall-time medians of the "
          "same rounds, ms (the difference):")
    for label, new in over.items():
        cells = []
        for side in sides:
            if (label, side) in results and (new, side) in results:
                o, n = med(label, side, 0), med(new, side, 0)
                cells.append(f"{side} {o:.1f} against {n:.1f} ({o - n:+.1f})")
        print(f"  {new}: " + "; ".join(cells))
    print("\nA page of the longer native batches against the ten-page batch, wall-time medians a page:")
    sides_ours = ["ours native"] + (["earlier native"] if a.earlier_host else [])
    for side in sides_ours:
        ten = med("ten grey feeder pages", side, 0) / 10
        cells = ", ".join(f"{n} pages {med(f'{n} grey feeder pages', side, 0) / n / ten:.2f}x" for n in (50, 100))
        print(f"  {side}: {cells}")


if __name__ == "__main__":
    main()
