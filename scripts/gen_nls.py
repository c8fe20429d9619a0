#!/usr/bin/env python3
"""Generates the character-set maps and the default locale that an installation ships.

Nothing here is typed in: the maps come from Python's codecs, the locale from the Unicode
database (unicodedata), the C library's conventions (locale.localeconv) and the calendar.

Writes, under the output directory:
  nls/maps/<NAME>.map      one map pair: lines "name NAME", "kind K", then
                           "input HEX HEX WIDTH" and "output HEX HEX WIDTH" entries, and
                           "replace input|output HEX WIDTH" for the replacements
  nls/locales/DEFAULT.lc   the locale build steps, one a line: "STEP HEX", the step number and the
                           hexadecimal bytes of its text, replayed through the locale build call
"""
import calendar
import locale
import pathlib
import sys
import unicodedata

from generator_args import read_args

FM, VM, SVM = b"\xfe", b"\xfd", b"\xfc"
SINGLE_BYTE_SETS = {"ISO8859-1": "latin-1"}


def columns(code):
    if code <= 0x1F or 0x80 <= code <= 0x9F:
        return 0
    if unicodedata.east_asian_width(chr(code)) in ("W", "F"):
        return 2
    return 1


def single_byte_map(name, codec):
    lines = [f"name {name}", "kind 0", "replace input EFBFBD 0", "replace output 3F 1"]
    for byte in range(256):
        try:
            char = bytes([byte]).decode(codec)
        except UnicodeDecodeError:
            continue
        internal = char.encode("utf-8").hex().upper()
        lines.append(f"input {byte:02X} {internal} 0")
        lines.append(f"output {internal} {byte:02X} {columns(ord(char))}")
    return "\n".join(lines) + "\n"


def step(number, text=b""):
    return f"{number} {text.hex().upper()}"


def strings_category(category, strings, name):
    out = [step(1, str(category).encode())]
    out += [step(2, s) for s in strings]
    out.append(step(7, name.encode()))
    return out


def rows_category(category, fields, name, per_block=256):
    out = [step(1, str(category).encode()), step(3, str(per_block).encode())]
    for row in range(0, len(fields), per_block):
        out.append(step(4, str(row // per_block + 1).encode()))
        out.append(step(5, FM.join(fields[row:row + per_block])))
    out.append(step(7, name.encode()))
    return out


def class_word(char):
    word = 0
    category = unicodedata.category(char)
    if category == "Nd":
        word |= 0x10 | unicodedata.digit(char)
    if category.startswith("L"):
        word |= 0x20
    if not char.isprintable() and not char.isspace():
        word |= 0x40
    if char.isspace():
        word |= 0x80
    return word


def one_case(char, other):
    return ord(other) if len(other) == 1 and ord(other) <= 0xFFFF else ord(char)


def ctype_fields(last):
    fields = []
    for code in range(last + 1):
        char = chr(code)
        upper, lower = one_case(char, char.upper()), one_case(char, char.lower())
        values = [str(class_word(char))]
        if upper != code or lower != code:
            values += [str(upper), str(lower)]
        fields.append(VM.join(v.encode() for v in values))
    return fields


def base_of(char):
    decomposed = unicodedata.normalize("NFD", char)
    return decomposed[0].casefold()[:1] or decomposed[0], decomposed[1:]


def weight_fields(last):
    """Primary weight by base letter, accent weight by the combining marks, case weight 1 for capitals."""
    bases = sorted({base_of(chr(code))[0] for code in range(last + 1)})
    rank = {b: i + 1 for i, b in enumerate(bases)}
    fields = []
    for code in range(last + 1):
        char = chr(code)
        base, marks = base_of(char)
        accent = (sum(ord(m) for m in marks) % 63 + 1) if marks else 0
        case = 1 if char.isupper() else 0
        fields.append(str(rank[base] << 9 | accent << 3 | case).encode())
    return fields


def expansions(last):
    """Characters whose case folding is two ASCII letters expand to them."""
    sources, targets = [], []
    for code in range(0x80, last + 1):
        folded = chr(code).casefold()
        if len(folded) == 2 and folded.isascii() and folded.isalpha():
            sources.append(f"{code:04X}".encode())
            targets.append(SVM.join(f"{ord(c):04X}".encode() for c in folded))
    return VM.join(sources), VM.join(targets)


def default_locale(last):
    locale.setlocale(locale.LC_ALL, "C")
    conv = locale.localeconv()
    days = VM.join(d.encode() for d in calendar.day_name)
    days_short = VM.join(d.encode() for d in calendar.day_abbr)
    months = VM.join(m.encode() for m in calendar.month_name[1:])
    months_short = VM.join(m.encode() for m in calendar.month_abbr[1:])
    months_upper = VM.join(m.upper().encode() for m in calendar.month_abbr[1:])
    time = [b"D" + VM + b"MTS", b"D2" + VM + b"MT", b"AM", b"PM", b"", b"", days, days_short,
            months, months_short, months_upper]
    numeric = [conv["decimal_point"].encode(), conv["thousands_sep"].encode(),
               str(conv["grouping"][0] if conv["grouping"] else 0).encode()]
    monetary = [conv["currency_symbol"].encode(), conv["int_curr_symbol"].encode(),
                conv["mon_decimal_point"].encode(), conv["mon_thousands_sep"].encode(),
                str(max(conv["frac_digits"], 0) if conv["frac_digits"] != 127 else 2).encode(),
                str(max(conv["int_frac_digits"], 0) if conv["int_frac_digits"] != 127 else 2).encode(),
                conv["positive_sign"].encode(), conv["negative_sign"].encode(), b"", b""]
    expand_from, expand_to = expansions(last)
    collate = [b"1", b"0", b"1", b"1", expand_from, expand_to, b"", b"", b""]
    steps = []
    steps += strings_category(1, time, "DEFAULT")
    steps += strings_category(2, numeric, "DEFAULT")
    steps += strings_category(3, monetary, "DEFAULT")
    steps += rows_category(4, ctype_fields(last), "DEFAULT")
    steps += strings_category(5, collate, "DEFAULT")
    steps += rows_category(6, weight_fields(last), "DEFAULT")
    # DEFAULT has no main file: an empty category 0 writes none and ends the build.
    steps += [step(1, b"0"), step(7, b"DEFAULT")]
    return "\n".join(steps) + "\n"


def write_if_changed(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


def main():
    out = read_args(sys.argv, "", 0)[0] / "nls"
    for name, codec in SINGLE_BYTE_SETS.items():
        write_if_changed(out / "maps" / f"{name}.map", single_byte_map(name, codec))
    write_if_changed(out / "locales" / "DEFAULT.lc", default_locale(0xFFFF))
    return 0


if __name__ == "__main__":
    sys.exit(main())
