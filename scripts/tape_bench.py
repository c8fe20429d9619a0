#!/usr/bin/env python3
"""The tape image beside dd: the figures of BM_TapeImageWrite100MB and BM_TapeImageRead100MB
(100 MB in blocks of 8 KB through the tape interface, from kestrune_bench's JSON) set beside
`dd bs=8192` writing and reading a file of the same size. One line a measure, in the form of
bench.tsv: name, our milliseconds, peer, its milliseconds, ratio (above 1 we are faster)."""
import argparse
import json
import os
import statistics
import subprocess
import tempfile
import time

BLOCKS = 100 * 1024 * 1024 // 8192


def ours(bench_json, name):
    with open(bench_json) as f:
        runs = [b for b in json.load(f)["benchmarks"]
                if b.get("run_name", b["name"]) == name and b.get("run_type", "iteration") == "iteration"]
    if not runs:
        raise SystemExit(f"{name} is not in {bench_json}")
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[runs[0].get("time_unit", "ns")]
    return statistics.median(b["real_time"] * scale for b in runs)


def timed(argv, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, check=True)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--json", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "dd.img")
        write = ["dd", "if=/dev/zero", f"of={path}", "bs=8192", f"count={BLOCKS}", "status=none"]
        read = ["dd", f"if={path}", "of=/dev/null", "bs=8192", "status=none"]
        rows = [
            ("tape image write 100 MB", ours(args.json, "BM_TapeImageWrite100MB"), timed(write, args.runs)),
            ("tape image read 100 MB", ours(args.json, "BM_TapeImageRead100MB"), timed(read, args.runs)),
        ]
    with open(args.out, "w") as out:
        for name, mine, peer in rows:
            out.write(f"{name}\t{mine:.1f}\tdd bs=8192\t{peer:.1f}\t{peer / mine:.2f}\n")
            print(f"{name:28} {mine:9.1f} ms   dd bs=8192 {peer:9.1f} ms   ratio {peer / mine:.2f}")


if __name__ == "__main__":
    main()
