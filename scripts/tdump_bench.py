#!/usr/bin/env python3
"""T.DUMP and T.LOAD of short records (100,000 by default) through a tape image, each one whole
zesh process: T.DUMP of the file to the image beside SELECT of the same file into a saved list,
and T.LOAD of that dump into an empty file beside a program writing the same records through
the file layer (kestrune_records_load). Both loaded files are counted. One
line a measure, in the form of bench.tsv: name, our milliseconds, peer, its milliseconds, ratio
(above 1 we are faster). Everything is written under a directory of its own, removed at the end.

usage: tdump_bench.py --bin BUILD/bin [--records N] [--runs N] [--out FILE]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


class Bench:
    def __init__(self, bin_dir, work, records):
        self.bin = bin_dir
        self.home = os.path.join(work, "home")
        self.account = os.path.join(self.home, "accounts", "DEMO")
        self.image = os.path.join(work, "dump.img")
        self.records = records
        self.env = dict(os.environ, ZEHOME=self.home, TERM="console", LC_ALL="C")
        for name in ("KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS", "KESTRUNE_CONTROLLING_TERM"):
            self.env.pop(name, None)
        self.work = work

    def run(self, argv, stdin_text=""):
        start = time.perf_counter()
        done = subprocess.run(argv, input=stdin_text, capture_output=True, text=True, env=self.env,
                              cwd=self.work, errors="replace")
        took = (time.perf_counter() - start) * 1000
        if done.returncode:
            sys.exit(f"{argv[0]} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
        return took, done.stdout

    def zesh(self, sentences):
        return self.run([os.path.join(self.bin, "zesh"), "-a", self.account], sentences)

    def loader(self, *args):
        return self.run([os.path.join(self.bin, "kestrune_records_load")] + list(args))

    def set_up(self):
        made = subprocess.run([os.path.join(self.bin, "zeadmin"), "init", self.home], env=self.env,
                              capture_output=True, text=True)
        if made.returncode:
            sys.exit(f"zeadmin init failed:\n{made.stdout}{made.stderr}")
        self.zesh("CREATE.FILE SHORT\nCREATE.FILE LOADED\nCREATE.FILE WRITTEN\nCREATE.FILE DEVICES\n")
        self.loader(os.path.join(self.account, "VOC"), "--record", "&DEVICE&", "F^DEVICES")
        self.loader(os.path.join(self.account, "DEVICES"), "--record", "IMAGE", f"Tape image^{self.image}^8192^T")
        self.loader(os.path.join(self.account, "SHORT"), str(self.records))

    def count(self, file):
        out = self.zesh(f"COUNT {file}\n")[1]
        words = [w for w in out.replace(".", " ").split() if w.isdigit()]
        return int(words[0]) if words else -1

    def dump(self):
        if os.path.exists(self.image):
            os.remove(self.image)
        return self.zesh("ASSIGN IMAGE TO MTU 0\nT.DUMP SHORT\n")

    def select(self):
        return self.zesh("SELECT SHORT\nSAVE.LIST SHORT.KEYS\n")

    def load(self):
        self.zesh("DELETE FROM LOADED;\n")
        return self.zesh("ASSIGN IMAGE TO MTU 0\nT.LOAD LOADED\n")

    def write(self):
        self.zesh("DELETE FROM WRITTEN;\n")
        return self.loader(os.path.join(self.account, "WRITTEN"), str(self.records))


def median_pair(ours, theirs, runs):
    mine, peer = [], []
    for _ in range(runs):
        mine.append(ours()[0])
        peer.append(theirs()[0])
    return statistics.median(mine), statistics.median(peer)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--records", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="kestrune-tdump-") as work:
        bench = Bench(os.path.abspath(args.bin), work, args.records)
        bench.set_up()
        rows = []
        dumped = median_pair(bench.dump, bench.select, args.runs)
        rows.append((f"T.DUMP {args.records} records", *dumped, "SELECT to a saved list"))
        loaded = median_pair(bench.load, bench.write, args.runs)
        for file in ("LOADED", "WRITTEN"):
            if bench.count(file) != args.records:
                sys.exit(f"{file} holds {bench.count(file)} records, not {args.records}")
        rows.append((f"T.LOAD {args.records} records", *loaded, "a program writing them"))
    with open(args.out, "w") as out:
        for name, mine, peer, peer_name in rows:
            out.write(f"{name}\t{mine:.1f}\t{peer_name}\t{peer:.1f}\t{peer / mine:.2f}\n")
            print(f"{name:28} {mine:9.1f} ms   {peer_name:24} {peer:9.1f} ms   ratio {peer / mine:.2f}")


if __name__ == "__main__":
    main()
