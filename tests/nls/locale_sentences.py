#!/usr/bin/env python3
"""Order, case and classes of accented and mixed-case text as a user sees them, with locales on
and off: SQL ORDER BY and SORT BY, UPPER and LOWER, MATCHES, the MCU, MCL and MCT conversions,
and SQL's '=' of keys. The installation's DEFAULT locale weighs a letter by its base letter first,
then by its accents, then by its case (small letters first), and weighs ß as s s; with locales off
text orders by its bytes and only ASCII letters change case. The conversions change only ASCII
letters either way, and a key compared with '=' selects the rows that the comparison selects,
whether the key is read, joined or scanned.

usage: locale_sentences.py --bin BUILD/bin
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

KEYS = ["apple", "Apple", "Été", "été", "ete", "Zebra", "zebra", "éclair", "eclair"]

BY_LOCALE = ["apple", "Apple", "eclair", "éclair", "ete", "été", "Été", "zebra", "Zebra"]
BY_BYTES = sorted(KEYS, key=lambda k: k.encode())

STREETS = ["straße", "strasse", "Strasse", "été tôt"]
CONVERTED = [["STRAßE", "straße", "Straße"], ["STRASSE", "strasse", "Strasse"],
             ["STRASSE", "strasse", "Strasse"], ["éTé TôT", "été tôt", "été Tôt"]]


def run(bin_dir, program, *args, env, **kwargs):
    return subprocess.run([os.path.join(bin_dir, program), *args], env=env, capture_output=True, **kwargs)


def listed(output):
    """The rows of a listing, each a list of its columns: the lines between the blank line after
    the headings and the count of records."""
    lines = output.split("\n")
    end = next(i for i, line in enumerate(lines) if re.match(r"^\d+ record\(s\) listed\.$", line))
    begin = max(i for i in range(end) if not lines[i].strip()) + 1
    return [re.split(r"\s{2,}", line.strip()) for line in lines[begin:end]]


def session(bin_dir, account, env, sentences):
    made = run(bin_dir, "zesh", "-a", account, env=env, cwd=account,
               input="".join(s + "\n" for s in sentences).encode())
    return made.stdout.decode("utf-8", errors="replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    bin_dir = parser.parse_args().bin
    problems, checked = [], 0
    with tempfile.TemporaryDirectory(prefix="kestrune-locale-") as top:
        home = os.path.join(top, "home")
        env = dict(os.environ, ZEHOME=home, TERM="console", LC_ALL="C")
        for name in ("KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS", "KESTRUNE_CONTROLLING_TERM",
                     "ZENLSOFF", "ZENLSLCOFF", "ZELANG"):
            env.pop(name, None)
        made = run(bin_dir, "zeadmin", "init", home, env=env)
        if made.returncode != 0:
            sys.exit(f"zeadmin init failed: {made.stdout}{made.stderr}")
        account = os.path.join(home, "accounts", "DEMO")
        setup = ["CREATE TABLE W (K VARCHAR(10) NOT NULL PRIMARY KEY, N INT);"]
        setup += [f"INSERT INTO W VALUES ('{k}', {n});" for n, k in enumerate(KEYS, 1)]
        setup += ["CREATE TABLE S (K VARCHAR(10) NOT NULL PRIMARY KEY, N INT);",
                  "CREATE TABLE J (C VARCHAR(10) NOT NULL PRIMARY KEY);", "INSERT INTO J VALUES ('strasse');"]
        setup += [f"INSERT INTO S VALUES ('{k}', {n});" for n, k in enumerate(STREETS, 1)]
        session(bin_dir, account, env, setup)
        mixed = "x\U0001F600é"  # a character of four bytes lies beyond the locale's case tables
        sentences = {
            "order": "SELECT K FROM W ORDER BY K;",
            "descending": "SELECT K FROM W ORDER BY K DESC;",
            "sort": "SORT W BY K K",
            "case": "SELECT K, UPPER(K), LOWER(K) FROM W WHERE N < 5 ORDER BY N;",
            "mixed": f"SELECT UPPER('{mixed}') FROM W WHERE N = 1;",
            "letters": 'LIST W WITH K MATCHES "1A..." K',
            "conversions": 'SORT S BY N K CONV "MCU" K CONV "MCL" K CONV "MCT" ID.SUPP',
            "key": "SELECT K FROM S WHERE K = 'strasse';",
            "key or": "SELECT K FROM S WHERE K = 'strasse' OR N = 0;",
            "key in": "SELECT K FROM S WHERE K IN ('strasse', 'x');",
            "key join": "SELECT S.K FROM J, S WHERE S.K = J.C;",
        }
        cases = [
            ("1", BY_LOCALE, [["ÉTÉ", "été"], ["ÉTÉ", "été"]], "X\U0001F600É", len(KEYS), ["strasse", "straße"]),
            ("0", BY_BYTES, [["ÉTé", "Été"], ["éTé", "été"]], "X\U0001F600é",
             sum(1 for k in KEYS if k[0].isascii()), ["strasse"]),
        ]
        for mode, order, cased, upper_mixed, letters, streets in cases:
            if run(bin_dir, "zeadmin", "config", "NLSLCMODE", mode, env=env).returncode != 0:
                problems.append(f"zeadmin config NLSLCMODE {mode} failed")
                continue
            outputs = {name: session(bin_dir, account, env, [sentence]) for name, sentence in sentences.items()}
            got = {name: listed(out) for name, out in outputs.items()}
            checks = [
                ("ORDER BY", [r[0] for r in got["order"]], order),
                ("ORDER BY DESC", [r[0] for r in got["descending"]], order[::-1]),
                ("SORT BY", [r[0] for r in got["sort"]], order),
                ("UPPER and LOWER", [r[1:] for r in got["case"]], [["APPLE", "apple"], ["APPLE", "apple"]] + cased),
                ("UPPER beyond the tables", [r[0] for r in got["mixed"]], [upper_mixed]),
                ("MATCHES 1A...", len(got["letters"]), letters),
                ("MCU, MCL and MCT", got["conversions"], CONVERTED),
            ]
            checks += [(f"'=' of keys ({name})", sorted(r[0] for r in got[name]), streets)
                       for name in ("key", "key or", "key in", "key join")]
            for what, seen, wanted in checks:
                checked += 1
                if seen != wanted:
                    problems.append(f"locales {'on' if mode == '1' else 'off'}, {what}: {seen} != {wanted}")
    for problem in problems:
        print(problem)
    passed = checked - sum(1 for p in problems if not p.startswith("zeadmin"))
    print(f"{passed} passed, {len(problems)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
