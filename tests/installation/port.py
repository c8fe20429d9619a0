#!/usr/bin/env python3
"""The port of a moved installation: an installation copied to another directory, its old
directory gone, and ported with zeadmin port --sql opens DEMO, lists CUSTOMERS and runs SQL;
ZE.ACCOUNT, the NEWACC templates, DEMO's VOC and the SQL catalog's records of DEMO's schema and
its tables name the new home; a second port changes no
byte of any file; and a home whose start (/x/home) is that of another path (/x/home2) is left
alone.

usage: port.py --bin BUILD/bin
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile


def run(bin_dir, program, *args, env, **kwargs):
    return subprocess.run([os.path.join(bin_dir, program), *args], env=env, capture_output=True, text=True,
                          **kwargs)


def file_sums(top):
    sums = {}
    for directory, _, files in os.walk(top):
        for name in files:
            path = os.path.join(directory, name)
            if name in ("errlog", "ze_event.log"):
                continue
            with open(path, "rb") as f:
                sums[os.path.relpath(path, top)] = hashlib.sha256(f.read()).hexdigest()
    return sums


def put_voc(bin_dir, account, key, fields, env):
    record = "\xfe".join(fields).encode("latin-1")
    subprocess.run([os.path.join(bin_dir, "script_voc_put"), os.path.join(account, "VOC"), key], input=record,
                   env=env, check=True, capture_output=True)


def session(bin_dir, account, env, sentences):
    return run(bin_dir, "zesh", env=env, cwd=account, input="".join(s + "\n" for s in sentences)).stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    bin_dir = parser.parse_args().bin
    problems = []
    with tempfile.TemporaryDirectory(prefix="kestrune-port-") as top:
        base = dict(os.environ, LC_ALL="C")
        for name in ("KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS", "KESTRUNE_CONTROLLING_TERM"):
            base.pop(name, None)
        old = os.path.join(top, "home")
        new = os.path.join(top, "home2")
        made = run(bin_dir, "zeadmin", "init", old, env=dict(base, ZEHOME=old))
        if made.returncode != 0:
            sys.exit(f"zeadmin init failed: {made.stdout}{made.stderr}")
        # A table of DEMO's schema: the catalog records its files' paths and the schema's directory.
        session(bin_dir, os.path.join(old, "accounts", "DEMO"), dict(base, ZEHOME=old),
                ["CREATE TABLE PORTED (K INT NOT NULL PRIMARY KEY);"])
        # The copy's home begins with the old home's bytes: /x/home2 must not be read as /x/home
        # followed by "2".
        shutil.copytree(old, new, symlinks=True)
        shutil.rmtree(old)
        env = dict(base, ZEHOME=new)
        ported = run(bin_dir, "zeadmin", "port", "--sql", env=env)
        if ported.returncode != 0:
            problems.append(f"zeadmin port --sql failed: {ported.stdout}{ported.stderr}")
        demo = os.path.join(new, "accounts", "DEMO")
        put_voc(bin_dir, demo, "PORTACC", ["F", os.path.join(new, "ZE.ACCOUNT"), os.path.join(new, "D_NEWACC")], env)
        for part in ("NEWACC", "PICK", "PIOPEN"):
            put_voc(bin_dir, demo, "PORT" + part,
                    ["F", os.path.join(new, "NEWACC", part), os.path.join(new, "D_NEWACC")], env)
        # A PROC shows the stored paths whole, one a line.
        lines = ["PQN", "F-OPEN 1 PORTACC", "Ono ZE.ACCOUNT", "F-READ 1 DEMO", "Ono DEMO", "T &1.11",
                 "F-OPEN 2 VOC", "Ono VOC", "F-READ 2 DICT.DICT", "Ono DICT.DICT", "T &2.2", "T &2.3",
                 "F-READ 2 ERRMSG", "Ono ERRMSG", "T &2.2"]
        for number, part in enumerate(("NEWACC", "PICK", "PIOPEN"), 3):
            lines += [f"F-OPEN {number} PORT{part}", f"Ono {part}", f"F-READ {number} NEWACC", "Ono NEWACC",
                      f"T &{number}.2", f"T &{number}.3"]
        catalog = os.path.join(new, "sql", "catalog")
        for name in ("ZE_TABLES", "ZE_SCHEMA"):
            put_voc(bin_dir, demo, "PORT" + name, ["F", os.path.join(catalog, name), os.path.join(catalog, "D_" + name)],
                    env)
        lines += ["F-OPEN 6 PORTZE_TABLES", "Ono ZE_TABLES", "F-READ 6 DEMO\xfbPORTED", "Ono PORTED", "T &6.6",
                  "T &6.7", "F-OPEN 7 PORTZE_SCHEMA", "Ono ZE_SCHEMA", "F-READ 7 DEMO", "Ono DEMO", "T &7.2"]
        put_voc(bin_dir, demo, "SHOW.PATHS", lines, env)
        out = session(bin_dir, demo, env, ["COUNT CUSTOMERS", "SELECT COUNT(*) FROM CUSTOMERS;", "SHOW.PATHS"])
        if "4 record(s) counted." not in out:
            problems.append("CUSTOMERS is not counted after the port:\n" + out)
        if "          4" not in out:
            problems.append("SQL does not count CUSTOMERS after the port:\n" + out)
        expected = [os.path.join(new, "accounts", "DEMO"), os.path.join(new, "DICT.DICT"),
                    os.path.join(new, "DICT.DICT"), os.path.join(new, "ERRMSG")]
        expected += [os.path.join(new, "NEWACC"), os.path.join(new, "D_NEWACC")] * 3
        expected += [os.path.join(demo, "PORTED"), os.path.join(demo, "D_PORTED"), demo]
        shown = [line for line in out.splitlines() if line.startswith("/")]
        if shown != expected:
            problems.append("the stored paths are not the new home's:\n" + "\n".join(shown) + "\n" + out)
        before = file_sums(new)
        again = run(bin_dir, "zeadmin", "port", "--sql", env=env)
        if again.returncode != 0:
            problems.append(f"the second port failed: {again.stdout}{again.stderr}")
        after = file_sums(new)
        changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
        if changed:
            problems.append("the second port changed: " + ", ".join(changed[:10]))
        # Without --sql the catalog is not touched.
        catalog = {k: v for k, v in file_sums(new).items() if k.startswith("sql")}
        run(bin_dir, "zeadmin", "port", env=env)
        if catalog != {k: v for k, v in file_sums(new).items() if k.startswith("sql")}:
            problems.append("zeadmin port without --sql changed the SQL catalog")
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
