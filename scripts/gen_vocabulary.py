#!/usr/bin/env python3
"""Turns data/vocabulary/vocabulary.tsv into the VOC of every flavour.

Each table line is TYPE<TAB>ID<TAB>FIELDS<TAB>TAGS<TAB>DESCRIPTION (see data/vocabulary/README.md).
Writes, under the output directory:
  command/vocabulary_data.cpp   the records of each flavour's VOC and the shipped files, compiled
                                into the engine (declared in engine/command/accounts/vocabulary.h)
  share/vocabulary/FLAVOUR.txt  each flavour's records, one a line, marks shown as ^ and ], for
                                reading and for tests
"""
import pathlib
import re
import sys

from generator_args import read_args

# The flavours a new account can have: the name of the template (a part of NEWACC), the word
# that RELLEVEL gets (empty: IDEAL) and the flavour's number.
FLAVOURS = [
    ("NEWACC", "", 1),
    ("INFORMATION", "INFORMATION", 4),
    ("PICK", "PICK", 2),
    ("REALITY", "REALITY", 8),
    ("IN2", "IN2", 16),
    ("PIOPEN", "PIOPEN", 64),
]
TYPES = {"K", "V", "F", "X", "S", "PA", "M", "Q"}
TAGS = {"sql", "reserved"}
# Tokens that only the query lexer makes; a keyword record with one of them would let a typed
# word pass for something the lexer found.
LEXER_TOKENS = set(range(294, 298)) | set(range(311, 315)) | set(range(371, 395)) - {377, 378} \
    | set(range(529, 533)) | {550, 507}
ESCAPE = re.compile(r"\\(x[0-9A-Fa-f]{2}|\\|\^|\])")


class TableError(Exception):
    pass


def fields_of(text):
    """The fields of a FIELDS column: ^ ends a field, ] a value; \\^, \\], \\\\ and \\xHH are
    those bytes."""
    out, i = [], 0
    field = []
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
    return out


def read_table(path):
    rows, ids = [], {}
    for lineno, line in enumerate(pathlib.Path(path).read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        where = f"{path}:{lineno}"
        cols = line.split("\t")
        if len(cols) != 5:
            raise TableError(f"{where}: a row has five columns, this one {len(cols)}")
        rtype, rid, fields, tags, description = cols
        if rtype not in TYPES:
            raise TableError(f"{where}: {rtype!r} is not a record type")
        if not rid or rid != rid.strip():
            raise TableError(f"{where}: the id is empty or has blanks round it")
        if not description.strip():
            raise TableError(f"{where}: {rid} has no description")
        if rid in ids:
            raise TableError(f"{where}: {rid} is also on line {ids[rid]}")
        ids[rid] = lineno
        tagset = set(t for t in tags.split(",") if t)
        for t in tagset:
            if t not in TAGS and not re.fullmatch(r"file=(1|19|30)", t):
                raise TableError(f"{where}: {t!r} is not a tag")
        try:
            values = fields_of(fields)
        except TableError as e:
            raise TableError(f"{where}: {e}")
        if rtype == "K":
            if not re.fullmatch(r"\d+", values[0]):
                raise TableError(f"{where}: keyword {rid} has no number")
            if int(values[0]) in LEXER_TOKENS:
                raise TableError(f"{where}: {values[0]} is a token only the query lexer makes")
        if rtype == "V" and (len(values) < 2 or not values[0] or not values[1]):
            raise TableError(f"{where}: verb {rid} needs its processor and dispatch letter")
        rows.append({"type": rtype, "id": rid, "fields": values, "tags": tagset, "description": description})
    return rows


def check_references(rows):
    ids = {r["id"] for r in rows}
    for r in rows:
        if r["type"] == "K" and len(r["fields"]) > 1 and r["fields"][1]:
            target = r["fields"][1]
            # FROM leads to the SELECT verb, which comes with the query engine.
            if target not in ids and target != "SELECT":
                raise TableError(f"keyword {r['id']} leads to {target}, which the table does not hold")


def records_of(rows, flavour_word):
    reserved = sorted({int(r["fields"][0]) for r in rows if "reserved" in r["tags"]})
    records = []
    for r in rows:
        fields = [f.replace("{FLAVOUR}", flavour_word).replace("{RESERVED}", " ".join(map(str, reserved)))
                  for f in r["fields"]]
        record = "\xfe".join([r["type"] + " " + r["description"]] + fields)
        records.append((r["id"], record))
        lower = r["id"].lower()
        if r["type"] == "K" and "sql" in r["tags"] and lower != r["id"]:
            records.append((lower, record))
    ids = [i for i, _ in records]
    if len(ids) != len(set(ids)):
        raise TableError("a lower-case SQL word is also an id of its own")
    return sorted(records)


def shipped_files(rows):
    files = []
    for r in rows:
        if r["type"] != "F":
            continue
        kind = [t for t in r["tags"] if t.startswith("file=")]
        f = r["fields"]
        files.append((r["id"], f[0], f[1] if len(f) > 1 else "", int(kind[0][5:]) if kind else 0,
                      len(f) > 2 and f[2].startswith("M"),
                      f[6].split("\xfd") if len(f) > 6 else []))
    return files


def cxx(text):
    out = []
    for ch in text:
        b = ord(ch)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 32 <= b < 127 and ch != "?":  # no trigraphs
            out.append(ch)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def shown(text):
    return text.replace("\xfe", "^").replace("\xfd", "]")


def main():
    out_dir, tables = read_args(sys.argv, "TABLE", 1)
    table = tables[0]
    try:
        rows = read_table(table)
        check_references(rows)
        flavours = [(name, num, records_of(rows, word)) for name, word, num in FLAVOURS]
    except TableError as e:
        sys.exit(f"gen_vocabulary: {e}")
    files = shipped_files(rows)

    lines = ["// Generated from data/vocabulary/vocabulary.tsv by scripts/gen_vocabulary.py.",
             '#include "command/accounts/vocabulary.h"', "", "namespace kestrune {", "namespace {", ""]
    for name, _, records in flavours:
        lines.append(f"constexpr VocabularyRecord records_{name.lower()}[] = {{")
        for rid, record in records:
            lines.append(f"    {{{cxx(rid)}, {{{cxx(record)}, {len(record.encode('latin-1'))}}}}},")
        lines.append("};")
    lines.append("constexpr VocabularyFlavour flavours[] = {")
    for name, num, _ in flavours:
        lines.append(f"    {{{cxx(name)}, {num}, records_{name.lower()}}},")
    lines.append("};")
    for fid, data, _, _, _, parts in files:
        if parts:
            lines.append(f"constexpr STR parts_{re.sub(r'[^A-Za-z0-9]', '_', fid)}[] = {{"
                         + ", ".join(cxx(p) for p in parts) + "};")
    lines.append("constexpr ShippedFile files[] = {")
    for fid, data, dict_path, kind, multi, parts in files:
        part_list = f"parts_{re.sub(r'[^A-Za-z0-9]', '_', fid)}" if parts else "{}"
        lines.append(f"    {{{cxx(fid)}, {cxx(data)}, {cxx(dict_path)}, {kind}, {str(multi).lower()}, {part_list}}},")
    lines += ["};", "", "}  // namespace", "",
              "std::span<const VocabularyFlavour> vocabulary_flavours() { return flavours; }", "",
              "std::span<const ShippedFile> shipped_files() { return files; }", "",
              "}  // namespace kestrune", ""]
    target = out_dir / "command" / "vocabulary_data.cpp"
    target.parent.mkdir(parents=True, exist_ok=True)
    text = "\n".join(lines)
    if not target.exists() or target.read_text(encoding="latin-1") != text:
        target.write_text(text, encoding="latin-1")

    share = out_dir / "share" / "vocabulary"
    share.mkdir(parents=True, exist_ok=True)
    for name, _, records in flavours:
        (share / f"{name}.txt").write_text("".join(f"{rid}\t{shown(rec)}\n" for rid, rec in records),
                                           encoding="latin-1")


if __name__ == "__main__":
    main()
