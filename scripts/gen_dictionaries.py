#!/usr/bin/env python3
"""Turns data/dictionaries/*.tsv into the records of the shipped dictionaries.

Each table line is ID<TAB>FIELDS (see data/dictionaries/README.md). Writes
command/dictionaries_data.cpp under the output directory, compiled into the engine (declared in
engine/command/accounts/shipped_dictionaries.h).
"""
import pathlib
import re
import sys

from generator_args import read_args

ESCAPE = re.compile(r"\\(x[0-9A-Fa-f]{2}|\\|\^|\])")


class TableError(Exception):
    pass


def fields_of(text):
    out, field, i = [], [], 0
    while i < len(text):
        ch = text[i]
        if ch == "\\":
            m = ESCAPE.match(text, i)
            if not m:
                raise TableError("a backslash that starts no escape")
            e = m.group(1)
            field.append(chr(int(e[1:], 16)) if e[0] == "x" else e)
            i = m.end()
            continue
        if ch == "^":
            out.append("".join(field))
            field = []
        elif ch == "]":
            field.append("\xfd")
        else:
            field.append(ch)
        i += 1
    out.append("".join(field))
    return "\xfe".join(out)


def c_string(text):
    out = []
    for ch in text:
        code = ord(ch)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 32 <= code < 127:
            out.append(ch)
        else:
            out.append('\\x%02X""' % code)
    return '"' + "".join(out) + '"'


def read_table(path):
    records, seen = [], set()
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        parts = line.split("\t")
        try:
            if len(parts) != 2 or not parts[0]:
                raise TableError("a line needs an id and its fields, separated by one tab")
            if parts[0] in seen:
                raise TableError("the id %s is given twice" % parts[0])
            seen.add(parts[0])
            records.append((parts[0], fields_of(parts[1])))
        except TableError as error:
            sys.exit("%s:%d: %s" % (path, number, error))
    return records


def main():
    out_dir, paths = read_args(sys.argv, "TABLE...", 0)
    tables = sorted(pathlib.Path(p) for p in paths)
    lines = ['#include "command/accounts/shipped_dictionaries.h"', "", "namespace kestrune {", "",
             "const std::vector<ShippedDictionary>& shipped_dictionaries() {",
             "  static const std::vector<ShippedDictionary> dictionaries = {"]
    for path in tables:
        lines.append("      {%s, {" % c_string(path.stem))
        for key, record in read_table(path):
            lines.append("        {%s, std::string_view(%s, %d)}," % (c_string(key), c_string(record),
                                                                      len(record.encode("latin-1"))))
        lines.append("      }},")
    lines += ["  };", "  return dictionaries;", "}", "", "}  // namespace kestrune", ""]
    target = out_dir / "command" / "dictionaries_data.cpp"
    target.parent.mkdir(parents=True, exist_ok=True)
    text = "\n".join(lines)
    if not target.exists() or target.read_text() != text:
        target.write_text(text)


if __name__ == "__main__":
    main()
