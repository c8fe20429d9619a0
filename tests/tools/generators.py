#!/usr/bin/env python3
"""The build's generators take an output directory and their tables, and no options: an argument
that starts with "-" (an option given by mistake, or a path that reads as one) is refused with the
usage line and exit status 2, and nothing is written anywhere."""
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPTS = ROOT / "scripts"
MESSAGES = sorted(str(p) for p in (ROOT / "data/messages").glob("*.tsv"))


def run(script, args, cwd):
    return subprocess.run([sys.executable, str(SCRIPTS / script), *args], cwd=cwd,
                          capture_output=True, text=True)


def main():
    failures = []
    generators = ["gen_messages.py", "gen_opcodes.py", "gen_dictionaries.py", "gen_nls.py",
                  "gen_vocabulary.py"]
    for script in generators:
        for args in (["--help"], ["--help", "out"], ["out", "-x"], ["-", "out"], []):
            with tempfile.TemporaryDirectory() as scratch:
                done = run(script, args, scratch)
                left = sorted(p.name for p in pathlib.Path(scratch).iterdir())
                if done.returncode != 2 or not done.stderr.startswith(f"usage: {script} OUTPUT_DIR") or left:
                    failures.append(f"{script} {args}: status {done.returncode}, stderr {done.stderr!r}, "
                                    f"left {left}")
    # A proper command line still writes the catalogue where it is told.
    with tempfile.TemporaryDirectory() as scratch:
        done = run("gen_messages.py", ["out", *MESSAGES], scratch)
        written = [p for p in ("out/base/msg.h", "out/share/msg.text", "out/share/SYS.MESSAGE.tsv")
                   if not (pathlib.Path(scratch) / p).is_file()]
        if done.returncode != 0 or written:
            failures.append(f"gen_messages.py out TABLES: status {done.returncode}, missing {written}, "
                            f"stderr {done.stderr!r}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
