#!/usr/bin/env python3
"""Turns the opcode tables of data/opcodes/*.tsv into the interpreter's tables.

Each line is NUMBER<TAB>NAME<TAB>KIND<TAB>INPUTS<TAB>OUTPUTS<TAB>TRAILING<TAB>DISPLAY (see
data/opcodes/README.md; INPUTS may be N/M, M the inputs of the variant opcode word, and for a
list row N-M, the least and the most operands of its list); `#` starts a comment line. Writes, under the output directory:
  interp/opcode_table.cpp     the exported `opcodes` table (engine/interp/machine/opcodes.h)
  interp/opcode_numbers.h     `opcode::<name>`, the number of every opcode, for code builders
  host/opcode_dispatch.cpp    `install_opcode_handlers`, which declares every `op_<name>` itself,
                              so that a row whose handler nobody wrote fails the link
A number, a name or a display name used twice, or a malformed row, fails the build.
"""
import keyword
import pathlib
import re
import sys

from generator_args import read_args

LIMIT = 1024
KINDS = {"plain": 0, "list": 1, "special": 2}
NAME = re.compile(r"^[a-z][A-Za-z0-9_]*$")
# Words that cannot name a C++ constant; their constants get a trailing underscore.
CXX_WORDS = {
    "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch", "char",
    "class", "compl", "const", "continue", "default", "delete", "do", "double", "else", "enum",
    "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline",
    "int", "long", "mutable", "namespace", "new", "not", "not_eq", "operator", "or", "or_eq",
    "private", "protected", "public", "register", "return", "short", "signed", "sizeof",
    "static", "struct", "switch", "template", "this", "throw", "true", "try", "typedef",
    "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
    "while", "xor", "xor_eq", "char8_t", "concept", "requires", "co_await", "co_return",
    "co_yield", "consteval", "constinit", "nullptr", "decltype", "alignas", "alignof",
    "static_assert", "thread_local", "noexcept", "constexpr",
}


class TableError(Exception):
    pass


def small(text, what, where, top=255):
    if not re.fullmatch(r"[0-9]+", text):
        raise TableError(f"{where}: {what} must be a number, not {text!r}")
    value = int(text)
    if value > top:
        raise TableError(f"{where}: {what} {value} is above {top}")
    return value


def read_rows(paths):
    rows = []
    for path in paths:
        for number, line in enumerate(pathlib.Path(path).read_text(encoding="utf-8").splitlines(), 1):
            where = f"{path}:{number}"
            if not line.strip() or line.startswith("#"):
                continue
            cols = line.split("\t")
            if len(cols) != 7:
                raise TableError(f"{where}: expected 7 tab-separated columns, found {len(cols)}")
            opnum, name, kind, inputs, outputs, trailing, display = (c.strip() for c in cols)
            opnum = small(opnum, "the number", where, LIMIT - 1)
            # "6-7": a list of six or seven operands; none given: no most.
            inputs, _, most_inputs = inputs.partition("-")
            if most_inputs and kind != "list":
                raise TableError(f"{where}: only a list row gives the most inputs")
            # "1/3": the variant of the opcode word reads a different number of inputs.
            plain_inputs, _, variant_inputs = inputs.partition("/")
            variant_inputs = variant_inputs or plain_inputs
            if not NAME.match(name):
                raise TableError(f"{where}: bad opcode name {name!r}")
            if kind not in KINDS:
                raise TableError(f"{where}: kind {kind!r} is not one of {', '.join(KINDS)}")
            if display != "-" and not re.fullmatch(r"[A-Za-z@$%][A-Za-z0-9.$%_@]*", display):
                raise TableError(f"{where}: bad display name {display!r}")
            rows.append({
                "number": opnum, "name": name, "kind": KINDS[kind],
                "inputs": small(plain_inputs, "inputs", where),
                "variant_inputs": small(variant_inputs, "variant inputs", where),
                "most_inputs": small(most_inputs, "most inputs", where) if most_inputs else 0,
                "outputs": small(outputs, "outputs", where),
                "trailing": small(trailing, "trailing", where),
                "display": "" if display == "-" else display, "where": where,
            })
    return rows


def check_unique(rows):
    for key in ("number", "name", "display"):
        seen = {}
        for row in rows:
            value = row[key]
            if value == "":
                continue
            folded = value.upper() if key == "display" else value
            if folded in seen:
                raise TableError(f"{row['where']}: {key} {value!r} is already used at {seen[folded]}")
            seen[folded] = row["where"]


def cxx_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def constant_name(name):
    return name + "_" if name in CXX_WORDS or keyword.iskeyword(name) else name


def table_source(rows):
    out = [
        "// Generated from data/opcodes/*.tsv by scripts/gen_opcodes.py. Do not edit.",
        '#include "interp/machine/opcodes.h"',
        "",
        "namespace kestrune {",
        "namespace {",
        "",
        "constexpr std::array<OpcodeInfo, opcode_limit> make_table() {",
        "  std::array<OpcodeInfo, opcode_limit> table{};",
    ]
    for row in sorted(rows, key=lambda r: r["number"]):
        out.append(
            f"  table[{row['number']}] = OpcodeInfo{{{cxx_text(row['name'])}, "
            f"static_cast<OperandKind>({row['kind']}), {row['inputs']}, {row['outputs']}, "
            f"{row['trailing']}, {cxx_text(row['display'])}, true, {row['variant_inputs']}, {row['most_inputs']}}};")
    out += [
        "  return table;",
        "}",
        "",
        "}  // namespace",
        "",
        "const std::array<OpcodeInfo, opcode_limit> opcodes = make_table();",
        "",
        "}  // namespace kestrune",
        "",
    ]
    return "\n".join(out)


def numbers_header(rows):
    out = [
        "#pragma once",
        "// Generated from data/opcodes/*.tsv by scripts/gen_opcodes.py. Do not edit.",
        "// The number of every opcode, by its name (a trailing _ where the name is a C++ word).",
        "",
        "namespace kestrune::opcode {",
        "",
    ]
    for row in sorted(rows, key=lambda r: r["number"]):
        out.append(f"inline constexpr int {constant_name(row['name'])} = {row['number']};")
    out += ["", "}  // namespace kestrune::opcode", ""]
    return "\n".join(out)


def dispatch_source(rows):
    out = [
        "// Generated from data/opcodes/*.tsv by scripts/gen_opcodes.py. Do not edit.",
        "// Every handler is declared here, so a row whose handler is missing fails the link.",
        '#include "interp/machine/opcodes.h"',
        "",
        "namespace kestrune {",
        "",
    ]
    for row in sorted(rows, key=lambda r: r["name"]):
        out.append(f"void op_{row['name']}();")
    out += [
        "",
        "void install_opcode_handlers() {",
    ]
    for row in sorted(rows, key=lambda r: r["number"]):
        out.append(f"  opcode_handlers[{2 * row['number']}] = op_{row['name']};")
        out.append(f"  opcode_handlers[{2 * row['number'] + 1}] = op_{row['name']};")
    out += ["}", "", "}  // namespace kestrune", ""]
    return "\n".join(out)


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def main(argv):
    out, tables = read_args(argv, "TABLE.tsv...", 0)
    try:
        rows = read_rows(tables)
        check_unique(rows)
    except TableError as error:
        print(f"gen_opcodes.py: {error}", file=sys.stderr)
        return 1
    write(out / "interp" / "opcode_table.cpp", table_source(rows))
    write(out / "interp" / "opcode_numbers.h", numbers_header(rows))
    write(out / "host" / "opcode_dispatch.cpp", dispatch_source(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
