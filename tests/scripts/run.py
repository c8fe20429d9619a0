#!/usr/bin/env python3
"""Runs script tests: each tests/scripts/*.script is a session of sentences with their expected
output, run through zesh in the DEMO account of a fresh installation.

A script is made of lines:
  # text                a comment
  =voc ID F1^F2^...     before the session, writes VOC record ID ("^" a field mark, "]" a value
                        mark, "\\" a subvalue mark)
  =proc ID F1^F2^...    the same, with "^" the only mark ("]" and "\\" stand as they are), for
                        records whose lines hold brackets and backslashes
  =exit N               the shell's exit status must be N (default: not checked)
  > SENTENCE            a sentence of the session; the lines after it, up to the next sentence or
                        directive, are its expected output
Lines of expected output are compared exactly, after the installation's temporary directory has
been replaced by <DIR>; an expected line "~ PATTERN" is a regular expression that the whole line
must match (for times, dates and process numbers). On a difference the runner shows a unified
diff and fails.

A README.md given as a script runs the transcript that follows its line "<!-- transcript -->":
the code block's lines ">SENTENCE" (the shell's prompt and what is typed) are the sentences and the others their output, with the
times and dates of report headings left out of the comparison (shown as <TIME> in a difference).

usage: run.py --bin BUILD/bin SCRIPT...
"""

import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile


def parse(path):
    records, sentences, expected, exit_status = [], [], [], None
    with open(path, encoding="utf-8", errors="surrogateescape") as script:
        for number, line in enumerate(script, 1):
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if line.startswith("=voc "):
                parts = line[5:].split(" ", 1)
                if len(parts) != 2:
                    sys.exit(f"{path}:{number}: =voc needs an id and a record")
                record = parts[1].replace("^", "\xfe").replace("]", "\xfd").replace("\\", "\xfc")
                records.append((parts[0], record))
            elif line.startswith("=proc "):
                parts = line[6:].split(" ", 1)
                if len(parts) != 2:
                    sys.exit(f"{path}:{number}: =proc needs an id and a record")
                records.append((parts[0], parts[1].replace("^", "\xfe")))
            elif line.startswith("=exit "):
                exit_status = int(line[6:])
            elif line.startswith("> ") or line == ">":
                sentences.append(line[2:])
            elif line.startswith("="):
                sys.exit(f"{path}:{number}: unknown directive {line.split()[0]}")
            else:
                if not sentences:
                    sys.exit(f"{path}:{number}: output before the first sentence")
                expected.append(line)
    return records, sentences, expected, exit_status


HEADING_TIME = re.compile(r"\d\d:\d\d:\d\d[ap]m  \d\d [A-Z][a-z][a-z] \d{4}")


def parse_readme(path):
    with open(path, encoding="utf-8") as readme:
        text = readme.read()
    marker = text.find("<!-- transcript -->")
    if marker < 0:
        sys.exit(f"{path}: no <!-- transcript --> line")
    start = text.index("```", marker)
    start = text.index("\n", start) + 1
    end = text.index("```", start)
    sentences, expected = [], []
    for line in text[start:end].rstrip("\n").split("\n"):
        if line.startswith(">"):  # the shell's prompt, and the sentence typed after it
            sentences.append(line[1:])
        else:
            if not sentences:
                sys.exit(f"{path}: transcript output before the first sentence")
            expected.append(HEADING_TIME.sub("<TIME>", line))
    return [], sentences, expected, None


def lines_match(expected, actual):
    if len(expected) != len(actual):
        return False
    for want, got in zip(expected, actual):
        if want.startswith("~ "):
            if not re.fullmatch(want[2:], got):
                return False
        elif want != got:
            return False
    return True


def run_script(path, bin_dir):
    reader = parse_readme if os.path.basename(path) == "README.md" else parse
    records, sentences, expected, exit_status = reader(path)
    with tempfile.TemporaryDirectory(prefix="kestrune-script-") as top:
        home = os.path.join(top, "home")
        env = dict(os.environ, ZEHOME=home, TERM="console", LC_ALL="C")
        # Under LeakSanitizer, what libcrypto keeps for the life of a shell is not a leak of ours.
        env["LSAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"), "print_suppressions=0:suppressions=" + os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "leak_suppressions.txt")]))
        for name in ("KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS", "KESTRUNE_CONTROLLING_TERM"):
            env.pop(name, None)
        made = subprocess.run([os.path.join(bin_dir, "zeadmin"), "init", home], env=env,
                              capture_output=True, text=True)
        if made.returncode != 0:
            return f"zeadmin init failed:\n{made.stdout}{made.stderr}"
        account = os.path.join(home, "accounts", "DEMO")
        if not os.path.isdir(account):
            return "the installation has no DEMO account"
        for key, record in records:
            put = subprocess.run([os.path.join(bin_dir, "script_voc_put"), os.path.join(account, "VOC"), key],
                                 input=record.encode("latin-1", errors="surrogateescape"), env=env,
                                 capture_output=True)
            if put.returncode != 0:
                return f"cannot write VOC record {key}: {put.stderr.decode(errors='replace')}"
        session = "".join(sentence + "\n" for sentence in sentences)
        shell = subprocess.run([os.path.join(bin_dir, "zesh"), "-a", account], input=session.encode(),
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=top, timeout=120)
        output = shell.stdout.decode("utf-8", errors="replace").replace(top, "<DIR>")
        actual = output.split("\n")
        if actual and actual[-1] == "":
            actual.pop()
        if reader is parse_readme:
            actual = [HEADING_TIME.sub("<TIME>", line) for line in actual]
        problems = []
        if not lines_match(expected, actual):
            problems.append("".join(difflib.unified_diff([l + "\n" for l in expected], [l + "\n" for l in actual],
                                                         "expected", "actual")))
        if exit_status is not None and shell.returncode != exit_status:
            problems.append(f"exit status {shell.returncode}, expected {exit_status}")
        return "\n".join(problems) or None


def main():
    parser = argparse.ArgumentParser(description="Runs script tests through zesh.")
    parser.add_argument("--bin", required=True, help="the directory of zesh, zeadmin and script_voc_put")
    parser.add_argument("scripts", nargs="+")
    args = parser.parse_args()
    failed = 0
    for path in args.scripts:
        problem = run_script(path, os.path.abspath(args.bin))
        name = os.path.basename(path)
        if problem:
            failed += 1
            print(f"FAIL {name}\n{problem}")
        else:
            print(f"ok   {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
