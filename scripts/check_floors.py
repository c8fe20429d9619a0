#!/usr/bin/env python3
"""Checks the include rules of engine/ and programs/ against scripts/floors.txt.

- no folder includes a folder on a higher floor, or one after it on the same floor;
- no two files include each other, directly or through others;
- no Linux or POSIX header is included outside engine/os, except in the programs that link
  nothing of the engine (SELF_CONTAINED), which make their own system calls.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SYSTEM_HEADERS = re.compile(
    r'^(sys/|linux/|asm/|netinet/|arpa/|net/|security/|unistd\.h$|fcntl\.h$|pthread\.h$|signal\.h$|'
    r'dirent\.h$|pwd\.h$|grp\.h$|shadow\.h$|termios\.h$|dlfcn\.h$|sched\.h$|poll\.h$|spawn\.h$|'
    r'semaphore\.h$|syslog\.h$|utime\.h$|glob\.h$|wait\.h$|netdb\.h$|ifaddrs\.h$|crypt\.h$|'
    r'iconv\.h$|langinfo\.h$|utmp\.h$|utmpx\.h$|paths\.h$|fnmatch\.h$|ftw\.h$|mqueue\.h$|csignal$)')
# Programs that link nothing of the engine: the installation medium's launcher.
SELF_CONTAINED = ("programs/install",)


def read_floors():
    rank = {}
    for line in (ROOT / "scripts/floors.txt").read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        floor, folders = line.split(":", 1)
        for step, group in enumerate(folders.split(" then ")):
            for folder in group.split():
                rank[folder] = (int(floor), step)
    return rank


def main():
    rank = read_floors()
    errors = []
    graph = {}
    sources = [p for base in ("engine", "programs") for p in (ROOT / base).rglob("*")
               if p.suffix in (".h", ".cpp", ".cc") and p.is_file()]
    for path in sources:
        rel = path.relative_to(ROOT)
        in_engine = rel.parts[0] == "engine"
        self_contained = any(rel.as_posix().startswith(p + "/") for p in SELF_CONTAINED)
        folder = rel.parts[1] if in_engine else None
        if in_engine and folder not in rank:
            errors.append(f"{rel}: folder '{folder}' is on no floor in scripts/floors.txt")
            continue
        for kind, name in INCLUDE.findall(path.read_text(errors="replace")):
            if kind == "<":
                if SYSTEM_HEADERS.match(name) and not (in_engine and folder == "os") and not self_contained:
                    errors.append(f"{rel}: includes the system header <{name}> outside engine/os")
                continue
            target_folder = name.split("/", 1)[0]
            if target_folder in rank:
                graph.setdefault(str(rel), set()).add("engine/" + name)
                if in_engine and target_folder != folder:
                    mine, theirs = rank[folder], rank[target_folder]
                    if theirs[0] > mine[0] or (theirs[0] == mine[0] and theirs[1] >= mine[1]):
                        errors.append(f"{rel}: '{folder}' may not include \"{name}\" from a higher floor")
    # Include cycles between files.
    state = {}

    def visit(node, trail):
        state[node] = 1
        for nxt in graph.get(node, ()):
            if state.get(nxt) == 1:
                cycle = trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
                errors.append("include cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
