"""The command line of the generators: an output directory, then the tables they read.

They take no options. An argument that starts with "-" is refused with the usage line, so that
an option given by mistake (--help) never becomes a directory that the generator writes into.
"""
import pathlib
import sys


def read_args(argv, tables, least_tables):
    """The output directory and the table paths of `argv`; exits with status 2 and the usage line
    when there are too few, or when any of them starts with "-"."""
    program = pathlib.Path(argv[0]).name
    args = argv[1:]
    if len(args) < 1 + least_tables or any(arg.startswith("-") for arg in args):
        print(f"usage: {program} OUTPUT_DIR {tables}".rstrip(), file=sys.stderr)
        sys.exit(2)
    return pathlib.Path(args[0]), args[1:]
