#!/usr/bin/env python3
"""Checks the include rules of engine/ and programs/ against scripts/floors.txt.

- no folder includes a folder on a higher floor, or one after it on the same floor;
- inside a folder whose sub-folders have an order of their own ("exec: ...", or "exec/rows: ..."
  for a sub-folder's), no sub-folder includes one after it or on its own step, and no file at
  the top of the folder includes one;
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
    """The rank of each folder, and of each sub-folder of the folders that order theirs."""
    rank, inner = {}, {}
    for line in (ROOT / "scripts/floors.txt").read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        floor, folders = line.split(":", 1)
        steps = [group.split() for group in folders.split(" then ")]
        if floor.strip().isdigit():
            for step, group in enumerate(steps):
                for folder in group:
                    rank[folder] = (int(floor), step)
        else:
            inner[floor.strip()] = {sub: step for step, group in enumerate(steps) for sub in group}
    return rank, inner


def inner_error(inner, rel, name):
    """The error of an include between two sub-folders of an ordered folder; None when allowed.

    An ordered folder may lie at any depth ("exec/rows"); each one that holds both the including
    file and the included one is checked."""
    parts, target = rel.parts[1:], name.split("/")
    for folder, order in inner.items():
        prefix = folder.split("/")
        depth = len(prefix)
        if list(parts[:depth]) != prefix or target[:depth] != prefix or len(target) < depth + 2:
            continue
        # The files at the top of an ordered folder lie beneath all its sub-folders.
        if len(parts) < depth + 2:
            return f"{rel}: the top of '{folder}' may not include \"{name}\" from one of its sub-folders"
        mine, theirs = parts[depth], target[depth]
        if mine == theirs:
            continue
        if mine not in order or theirs not in order:
            missing = mine if mine not in order else theirs
            return f"{rel}: sub-folder '{folder}/{missing}' is in no order of scripts/floors.txt"
        if order[theirs] >= order[mine]:
            return f"{rel}: '{folder}/{mine}' may not include \"{name}\" from its own step or a later one"
    return None


def main():
    rank, inner = read_floors()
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
                if in_engine and target_folder == folder:
                    error = inner_error(inner, rel, name)
                    if error:
                        errors.append(error)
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
