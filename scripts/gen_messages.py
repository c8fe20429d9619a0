#!/usr/bin/env python3
"""Turns the tables of data/messages/ into the engine's message constants and catalogues.

Each table line is KEY<TAB>name<TAB>text. KEY is a number (the system catalogue, SYS.MESSAGE)
or three capital letters and a number (the start-up catalogue, msg.text). In a text, \\n, \\t,
\\\\ and \\xHH stand for those bytes. A system text that ends with \\c leaves its last line open;
every other one ends it (SYS.MESSAGE records get a final field mark). Lines that are empty or begin with # are ignored.

Writes, under the output directory:
  base/msg.h            the constants msg::name, and the table of all messages
  share/msg.text        the start-up catalogue, "PPPnnnn text", each prefix's lines together
  share/SYS.MESSAGE.tsv the system catalogue, six-digit key TAB text (escapes kept); the
                        numbers 0 to 133 that no table defines hold the system's error texts
"""
import os
import pathlib
import re
import sys

from generator_args import read_args

KEY = re.compile(r"^(?:([A-Z]{3})(\d{1,4})|(\d{1,6}))$")
OS_ERROR_TEXTS = 133  # the error numbers whose texts the system catalogue carries
NAME = re.compile(r"^[a-z_][a-z0-9_]*$")
ESCAPE = re.compile(r"\\(x[0-9A-Fa-f]{2}|n|t|\\)")


def unescape(text):
    def one(m):
        e = m.group(1)
        return {"n": "\n", "t": "\t", "\\": "\\"}.get(e) or chr(int(e[1:], 16))
    return ESCAPE.sub(one, text)


def line_ended(text, open_line):
    """A system record ends its last line with a field mark, unless it leaves the line open or
    already ends it."""
    if open_line or unescape(text)[-1:] in ("\n", "\xfe"):
        return text
    return text + "\\xFE"


def cxx_literal(text):
    out = []
    for ch in text:
        b = ord(ch)
        if ch == '"' or ch == "\\":
            out.append("\\" + ch)
        elif 32 <= b < 127:
            out.append(ch)
        else:
            out.append("\\%03o" % b)  # octal: exactly three digits, whatever follows
    return '"' + "".join(out) + '"'


def main():
    out_dir, tables = read_args(sys.argv, "TABLE.tsv...", 1)
    entries, keys, names, errors = [], {}, {}, []
    for table in sorted(tables):
        for lineno, line in enumerate(pathlib.Path(table).read_text(encoding="utf-8").splitlines(), 1):
            if not line.strip() or line.startswith("#"):
                continue
            where = f"{table}:{lineno}"
            parts = line.split("\t", 2)
            if len(parts) != 3 or not parts[2].strip():
                errors.append(f"{where}: expected KEY<TAB>name<TAB>text, with a text")
                continue
            key, name, text = parts
            m = KEY.match(key)
            if not m:
                errors.append(f"{where}: bad key {key!r}")
                continue
            if not NAME.match(name):
                errors.append(f"{where}: bad name {name!r}")
                continue
            prefix, number = (m.group(1), int(m.group(2))) if m.group(1) else ("", int(m.group(3)))
            if prefix and not 1 <= number < 1000:
                errors.append(f"{where}: a start-up message needs a number from 1 to 999")
                continue
            canon = f"{prefix}{number}"
            if canon in keys:
                errors.append(f"{where}: key {key} is also at {keys[canon]}")
            if name in names:
                errors.append(f"{where}: name {name} is also at {names[name]}")
            keys[canon], names[name] = where, where
            open_line = not prefix and text.endswith("\\c")
            if open_line:
                text = text[:-2]
            entries.append((prefix, number, name, text, open_line))
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1

    (out_dir / "base").mkdir(parents=True, exist_ok=True)
    (out_dir / "share").mkdir(parents=True, exist_ok=True)
    lines = ["// Generated from data/messages/ by scripts/gen_messages.py. Do not edit.",
             "#pragma once", '#include "base/messages/message.h"', "", "namespace kestrune::msg {", ""]
    for prefix, number, name, text, open_line in entries:
        lines.append(f'inline constexpr Message {name}{{"{prefix}", {number}, "{name}", '
                     f"{cxx_literal(unescape(text))}, {'true' if open_line else 'false'}}};")
    lines += ["", "/// Every message that the engine can raise, in table order.",
              "inline constexpr const Message* all[] = {"]
    lines += [f"    &{name}," for _, _, name, _, _ in entries]
    lines += ["};", "", "}  // namespace kestrune::msg", ""]
    header = out_dir / "base/msg.h"
    text = "\n".join(lines)
    if not header.exists() or header.read_text() != text:
        header.write_text(text)

    startup = sorted((e for e in entries if e[0]), key=lambda e: (e[0], e[1]))
    (out_dir / "share/msg.text").write_text(
        "".join(f"{p}{n:04d} {t}\n" for p, n, _, t, _ in startup), encoding="latin-1")
    system = {n: line_ended(t, open_line) for p, n, _, t, open_line in entries if not p}
    for error in range(0, OS_ERROR_TEXTS + 1):
        system.setdefault(error, line_ended(os.strerror(error), False) if error else "")
    (out_dir / "share/SYS.MESSAGE.tsv").write_text(
        "".join(f"{n:06d}\t{system[n]}\n" for n in sorted(system)), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
