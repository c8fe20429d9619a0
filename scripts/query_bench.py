#!/usr/bin/env python3
"""Query speed beside the sqlite3 shell: each statement is one whole zesh process and one whole
sqlite3 process on the same data (ORDERS of key, customer, date, amount and status; CUSTOMERS of
key, name and city), output discarded. The results of each pair are checked once against each
other before the timing. The two sides run in turn, ours then the peer's, --repeat times (5 by
default), and the medians count. Where the peer has two plans for a statement (an index or a
scan), both are checked and timed and its faster counts; its inserts are timed with its rollback
journal and with its write-ahead log, and the target is against the log. Ratio is the peer's
time over ours: above 1 we are faster.

The same statements run again on a tenth of the data, for the cost of a row at both sizes; the
largest private resident size of every process is measured too.

With --check a measure that is wrong or not measured makes the run fail.

The XML measures: LIST TOXML to a file beside the peer's `.mode html` output of the same rows;
XMLExecute beside the same query TOXML to a file (both through kestrune_xml_bench); XDOMOpen of
a document and its release beside `xmllint --noout --timing` on it, each timed inside its
process; LIST XMLDATA of a document of the first 100,000 orders beside LIST of the same records
from a hashed file, the document's PREPARE.XML timed alone and taken off. There the peer is
ours or xmllint, not SQLite.

usage: query_bench.py --bin BUILD/bin [--orders N] [--customers N] [--repeat N] [--limit S]
                      [--out FILE] [--work DIR [--reuse]] [--only NAME,...] [--no-tenth] [--check]
"""

import argparse
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

DICTIONARY = [
    ("ORDERS", "CUSTOMER", "1", "", "Customer", "8L"),
    ("ORDERS", "DATE", "2", "D4-", "Date", "10R"),
    ("ORDERS", "AMOUNT", "3", "", "Amount", "8R"),
    ("ORDERS", "STATUS", "4", "", "Status", "10L"),
    ("XORDERS", "CUSTOMER", "1", "", "Customer", "8L"),
    ("XORDERS", "DATE", "2", "D4-", "Date", "10R"),
    ("XORDERS", "AMOUNT", "3", "", "Amount", "8R"),
    ("XORDERS", "STATUS", "4", "", "Status", "10L"),
    ("CUSTOMERS", "NAME", "1", "", "Name", "14L"),
    ("CUSTOMERS", "CITY", "2", "", "City", "8L"),
]

PEER_SCHEMA = """
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer TEXT, date TEXT, amount INTEGER, status TEXT);
CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT, city TEXT);
.mode tabs
.import {out}/orders.tsv orders
.import {out}/customers.tsv customers
CREATE INDEX orders_customer ON orders (customer);
"""

# name, our sentences, the peer's statements (a list: the plans it may take, each timed), target,
# how results compare, a per-row measure. "rows" compares the rows as a multiset, "sorted" also
# the order of the given column, "count" the one number. DATE is a word of SQL: as a column's
# name it goes in double quotes.
MEASURES = [
    ("count_filter",
     "SELECT COUNT(*) FROM ORDERS WHERE STATUS = 'OPEN' AND AMOUNT > 50000;",
     "SELECT COUNT(*) FROM orders WHERE status = 'OPEN' AND amount > 50000;", 0.6, "count", True),
    ("count_filter (COUNT WITH)",
     'COUNT ORDERS WITH STATUS = "OPEN" AND WITH AMOUNT > "50000"',
     "SELECT COUNT(*) FROM orders WHERE status = 'OPEN' AND amount > 50000;", 0.6, "count", True),
    ("sort",
     'SELECT @ID, CUSTOMER, "DATE", AMOUNT, STATUS FROM ORDERS ORDER BY AMOUNT;',
     "SELECT id, customer, date, amount, status FROM orders ORDER BY amount;", 1.0, "sorted 3", True),
    ("sort (SORT BY)",
     "SORT ORDERS BY AMOUNT CUSTOMER DATE AMOUNT STATUS",
     "SELECT id, customer, date, amount, status FROM orders ORDER BY amount;", 1.0, "sorted 3", True),
    ("group_by",
     "SELECT CUSTOMER, SUM(AMOUNT) FROM ORDERS GROUP BY CUSTOMER;",
     ["SELECT customer, SUM(amount) FROM orders GROUP BY customer;",
      "SELECT customer, SUM(amount) FROM orders NOT INDEXED GROUP BY customer;"], 1.0, "rows", True),
    ("group_by (BREAK.ON TOTAL)",
     "SORT ORDERS BY CUSTOMER BREAK.ON CUSTOMER TOTAL AMOUNT DET.SUPP",
     ["SELECT customer, SUM(amount) FROM orders GROUP BY customer;",
      "SELECT customer, SUM(amount) FROM orders NOT INDEXED GROUP BY customer;"], 0.8, "breaks", True),
    ("join",
     "SELECT ORDERS.@ID, CUSTOMER, NAME, AMOUNT FROM ORDERS, CUSTOMERS WHERE ORDERS.CUSTOMER = CUSTOMERS.@ID;",
     "SELECT orders.id, customer, name, amount FROM orders, customers WHERE orders.customer = customers.id;",
     0.7, "rows", True),
    ("index_lookup", None, None, 0.5, "rows", False),
    ("create_index", None, None, 0.5, None, False),
    ("xml_list", None, None, 1 / 1.5, None, False),
    ("xml_execute", None, None, 1 / 1.2, None, False),
    ("xdom_open", None, None, 1 / 1.2, None, False),
    ("list_xmldata", None, None, 1 / 2, None, False),
    ("insert", None, None, 0.5, None, False),
]


XML_RECORDS = 100_000         # the records of the XMLDATA document and of XMLExecute
BIG_DOCUMENT_RECORDS = 420_000  # an order element is about 120 bytes: about 50 MB

ORDERS_MAPPING = """<mapping dictionary="ORDERS">
  <table name="orders" record="/orders/order" id="@no">
    <field path="customer"/>
    <field path="date"/>
    <field path="amount"/>
    <field path="status"/>
  </table>
</mapping>
"""


def write_big_document(path, records):
    values = random.Random(3)
    with open(path, "w") as document:
        document.write('<?xml version="1.0" encoding="UTF-8"?>\n<orders>\n')
        for key in range(1, records + 1):
            document.write(f'<order no="{key}" kind="standing"><customer>Customer {values.randint(1, 50_000)}'
                           f'</customer><date>{20455 + values.randint(0, 730)}</date><amount>'
                           f'{values.randint(100, 99_999)}</amount><status>OPEN &amp; DUE</status></order>\n')
        document.write("</orders>\n")


def lookups(customers):
    picks = random.Random(9)
    return [str(picks.randint(1, customers)) for _ in range(10_000)]


LOOKUP_PROBE = 20     # lookups timed first, to project the time of all of them
LOOKUP_LIMIT = 600.0  # seconds beyond which the lookups are not run


def projected_lookups(bench, statements):
    lines = statements.splitlines(keepends=True)
    took = bench.ours("".join(lines[:LOOKUP_PROBE]))[0]
    return took * len(lines) / LOOKUP_PROBE


def lookup_statements(customers):
    ours = "".join(f"SELECT @ID, AMOUNT FROM ORDERS WHERE CUSTOMER = '{c}';\n" for c in lookups(customers))
    theirs = "".join(f"SELECT id, amount FROM orders WHERE customer = '{c}';\n" for c in lookups(customers))
    return ours, theirs


def insert_statements(orders, customers):
    values = random.Random(5)
    ours, theirs = [], []
    for key in range(orders + 1, orders + 20_001):
        customer, amount = values.randint(1, customers), values.randint(100, 99_999)
        ours.append(f'INSERT INTO ORDERS (@ID, CUSTOMER, "DATE", AMOUNT, STATUS) VALUES '
                    f"('{key}', '{customer}', '07-01-2025', {amount}, 'OPEN');\n")
        theirs.append(f"INSERT INTO orders VALUES ({key}, '{customer}', '07-01-2025', {amount}, 'OPEN');\n")
    return "".join(ours), "PRAGMA synchronous=OFF;\n" + "".join(theirs)


def private_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Overtime(Exception):
    """A process ran longer than the limit of one measure."""


class Bench:
    def __init__(self, bin_dir, work, orders, customers, index_ready):
        self.bin = bin_dir
        self.work = work
        self.orders = orders
        self.customers = customers
        self.home = os.path.join(work, "home")
        self.account = os.path.join(self.home, "accounts", "DEMO")
        self.db = os.path.join(work, "peer.db")
        self.env = dict(os.environ, ZEHOME=self.home, TERM="console", LC_ALL="C")
        for name in ("KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS", "KESTRUNE_CONTROLLING_TERM"):
            self.env.pop(name, None)
        self.index_ready = index_ready
        self.limit = None

    def run(self, argv, stdin_text="", capture=False):
        """Runs one process; gives its seconds, its largest private (anonymous) resident size in
        MB, sampled while it runs, and its output. Pages of mapped files are not counted: they
        are the files' own, shared with every process."""
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as given:
            given.write(stdin_text.encode())
            given.seek(0)
            start = time.perf_counter()
            child = subprocess.Popen(argv, stdin=given, stdout=output if capture else subprocess.DEVNULL,
                                     stderr=subprocess.STDOUT, env=self.env, cwd=self.work, start_new_session=True)
            private = 0
            while child.poll() is None:
                private = max(private, private_kb(child.pid))
                if self.limit and time.perf_counter() - start > self.limit:
                    os.killpg(child.pid, signal.SIGKILL)
                    child.wait()
                    raise Overtime()
                time.sleep(0.002)
            took = time.perf_counter() - start
            if child.returncode:
                sys.exit(f"{argv[0]} failed with status {child.returncode} on: {stdin_text.splitlines()[0][:100]}")
            output.seek(0)
            return took, private / 1024, output.read().decode(errors="replace")

    def ours(self, sentences, capture=False):
        return self.run([os.path.join(self.bin, "zesh"), "-a", self.account], sentences, capture)

    def theirs(self, statements, capture=False):
        return self.run(["sqlite3", "-batch", "-noheader", "-separator", " ", self.db], statements, capture)

    def load(self):
        os.makedirs(self.work, exist_ok=True)
        made = subprocess.run([os.path.join(self.bin, "zeadmin"), "init", self.home], env=self.env,
                              capture_output=True, text=True)
        if made.returncode != 0:
            sys.exit(f"zeadmin init failed:\n{made.stdout}{made.stderr}")
        # The DEMO account ships small files of these names: they are emptied, dictionaries too.
        setup = "".join(f"DELETE FROM DICT {table} WHERE @ID <> '@ID';\nDELETE FROM {table};\n"
                        if os.path.isdir(os.path.join(self.account, table)) else f"CREATE.FILE {table}\n"
                        for table in ("ORDERS", "CUSTOMERS", "XORDERS")) + "".join(
            f"INSERT INTO DICT {table} (@ID, TYPE, LOC, CONV, HEAD, FMT, SM) VALUES "
            f"('{name}', 'D', '{loc}', '{conv}', '{head}', '{fmt}', 'S');\n"
            for table, name, loc, conv, head, fmt in DICTIONARY)
        self.run([os.path.join(self.bin, "zesh"), "-a", self.account], setup)
        loader = [os.path.join(self.bin, "kestrune_query_load"), self.account, self.work, str(self.orders),
                  str(self.customers), "--xml", str(self.xml_records())]
        if not self.index_ready:
            loader.append("--index")
        if subprocess.run(loader, env=self.env).returncode != 0:
            sys.exit("the loader failed")
        self.theirs(PEER_SCHEMA.format(out=self.work))
        with open(os.path.join(self.work, "orders.map"), "w") as mapping:
            mapping.write(ORDERS_MAPPING)
        write_big_document(os.path.join(self.work, "big.xml"), self.big_document_records())

    def xml_records(self):
        return min(XML_RECORDS, self.orders)

    def big_document_records(self):
        """Records of the XDOMOpen document: about 50 MB at a million orders, less in proportion."""
        return max(1000, BIG_DOCUMENT_RECORDS * self.orders // 1_000_000)

    def tool(self, argv, capture=False):
        return self.run([os.path.join(self.bin, argv[0])] + argv[1:], "", capture)

    def statements(self, name, ours, theirs):
        if name == "index_lookup":
            return lookup_statements(self.customers)
        return ours + "\n", theirs + "\n"


def data_rows(text, columns):
    """The rows of a report or of the peer's list: lines of `columns` words that begin with a number."""
    rows = []
    for line in text.splitlines():
        words = line.split()
        if len(words) == columns and re.fullmatch(r"-?\d+", words[0]) and "record(s)" not in words:
            rows.append(tuple(words))
    return rows


def break_rows(text):
    """The break lines of a BREAK.ON report with DET.SUPP, which leaves the key column out: the
    customer and its total."""
    return data_rows(text, 2)


def count_of(text):
    found = re.findall(r"^\s*(\d+)(?: record\(s\) counted\.)?\s*$", text, re.M)
    return found[:1]


def check(name, kind, ours, theirs, columns):
    if kind == "count":
        a, b = count_of(ours), count_of(theirs)
    elif kind == "breaks":
        a, b = sorted(break_rows(ours)), sorted(data_rows(theirs, 2))
    else:
        a, b = data_rows(ours, columns), data_rows(theirs, columns)
        if kind.startswith("sorted"):
            position = int(kind.split()[1])
            order = [int(row[position]) for row in a]
            if order != sorted(order):
                return f"{name}: our rows are not in the order of column {position + 1}"
        a, b = sorted(a), sorted(b)
    if not a or a != b:
        return f"{name}: the results differ ({len(a)} rows of ours, {len(b)} of the peer's)"
    return None


def columns_of(statement):
    if statement is None:
        return 2
    if statement.startswith("SELECT COUNT"):
        return 1
    return len(statement.split(" FROM ")[0].split(","))


def measure_all(bench, repeat, only, limit, per_row_only=False):
    """Figures of every measure: name -> (ours, theirs, target, our MB, their MB, peer's plan) or
    a text."""
    figures = {}
    for name, ours, theirs, target, kind, per_row in MEASURES:
        if name == "insert" or (per_row_only and not per_row) or (only and name not in only):
            continue
        bench.limit = limit
        try:
            figures[name] = measure_one(bench, repeat, name, ours, theirs, target, kind, per_row_only)
        except Overtime:
            figures[name] = f"not measured: a process ran longer than {limit:.0f} s"
        bench.limit = None
    if not per_row_only and (not only or "insert" in only):
        figures.update(measure_insert(bench, repeat))
    return figures


def peer_plans(theirs):
    return theirs if isinstance(theirs, list) else [theirs]


def measure_one(bench, repeat, name, ours, theirs, target, kind, per_row_only):
    if name == "create_index":
        return measure_create_index(bench, repeat)
    if name in XML_MEASURES:
        return XML_MEASURES[name](bench, repeat, target)
    plans = peer_plans(theirs)
    texts = [bench.statements(name, ours, plan) for plan in plans]
    our_text = texts[0][0]
    their_texts = [text for _, text in texts]
    if name == "index_lookup":
        projected = projected_lookups(bench, our_text)
        if projected > LOOKUP_LIMIT:
            return (f"not measured: {projected:.0f} s projected from the first "
                    f"{LOOKUP_PROBE} statements (no index is used)")
    if not per_row_only:
        our_out = bench.ours(our_text, capture=True)[2]
        for plan, their_text in zip(plans, their_texts):
            their_out = bench.theirs(their_text, capture=True)[2]
            problem = check(name, kind, our_out, their_out, columns_of(plan))
            if problem:
                return "wrong: " + problem
    runs = paired(lambda: bench.ours(our_text), [lambda t=t: bench.theirs(t) for t in their_texts], repeat)
    return figure_of(runs, target, plans)


def paired(ours, peers, repeat):
    """Runs ours and then each of the peer's in turn, `repeat` rounds: the runs of each."""
    runs = [[] for _ in range(1 + len(peers))]
    for _ in range(repeat):
        for side, run in enumerate([ours] + peers):
            runs[side].append(run())
    return runs


def figure_of(runs, target, plans=None):
    """The medians: ours against the peer's fastest plan; the largest private sizes."""
    medians = [statistics.median(r[0] for r in side) for side in runs]
    sizes = [max(r[1] for r in side) for side in runs]
    best = min(range(1, len(runs)), key=lambda side: medians[side])
    plan = ""
    if plans and len(plans) > 1:
        plan = "NOT INDEXED" if "NOT INDEXED" in plans[best - 1] else "index"
    return (medians[0], medians[best], target, sizes[0], sizes[best], plan)


# The inserts run again in each round, on data that has none of their rows: each round's rows
# are deleted again, outside the timing.
def measure_insert(bench, repeat):
    our_text, their_text = insert_statements(bench.orders, bench.customers)
    first = bench.orders + 1
    our_delete = f"DELETE FROM ORDERS WHERE CAST(@ID AS INTEGER) >= {first};\n"
    their_delete = f"DELETE FROM orders WHERE id >= {first};\n"
    our_rows = f"SELECT @ID, CUSTOMER, AMOUNT, STATUS FROM ORDERS WHERE CAST(@ID AS INTEGER) >= {first};\n"
    their_rows = f"SELECT id, customer, amount, status FROM orders WHERE id >= {first};\n"
    checked = []

    def ours():
        took = bench.ours(our_text)
        if not checked:
            checked.append(data_rows(bench.ours(our_rows, capture=True)[2], 4))
        bench.ours(our_delete)
        return took

    def theirs(journal):
        def run():
            bench.theirs(f"PRAGMA journal_mode={journal};\n")
            took = bench.theirs(their_text)
            if len(checked) < 3:
                checked.append(data_rows(bench.theirs(their_rows, capture=True)[2], 4))
            bench.theirs(their_delete + "PRAGMA journal_mode=DELETE;\n")
            return took
        return run

    runs = paired(ours, [theirs("WAL"), theirs("DELETE")], repeat)
    expected = len(our_text.splitlines())
    if any(sorted(rows) != sorted(checked[0]) or len(rows) != expected for rows in checked):
        wrong = "wrong: the inserted rows differ (" + ", ".join(str(len(rows)) for rows in checked) + " rows)"
        return {"insert": wrong}
    wal = figure_of([runs[0], runs[1]], 0.5)
    rollback = figure_of([runs[0], runs[2]], 0.5)
    return {"insert": wal[:5] + ("WAL",), "insert (rollback journal)": rollback[:2] + (None,) + rollback[3:5] + ("journal",)}


# The index on customer is dropped on both sides before each run (not timed) and made again by
# the timed statement; it is there again afterwards for the other measures.
OUR_DROP = "DROP INDEX CUSTOMER ON ORDERS;\n"
OUR_CREATE = "CREATE INDEX CUSTOMER ON ORDERS (CUSTOMER);\n"
PEER_DROP = "DROP INDEX IF EXISTS orders_customer;\n"
PEER_CREATE = "PRAGMA synchronous=OFF;\nCREATE INDEX orders_customer ON orders (customer);\n"


def measure_create_index(bench, repeat):
    def ours():
        bench.ours(OUR_DROP)
        return bench.ours(OUR_CREATE)

    def theirs():
        bench.theirs(PEER_DROP)
        return bench.theirs(PEER_CREATE)

    runs = paired(ours, [theirs], repeat)
    # EXPLAIN waits for a key before it runs the query: an empty line runs it.
    found = bench.ours("SELECT @ID FROM ORDERS WHERE CUSTOMER = '1' EXPLAIN;\n\n", capture=True)[2]
    if "internal select list" not in found:
        return "wrong: the index made by CREATE INDEX is not used"
    return figure_of(runs, 0.5)


XML_COLUMNS = "CUSTOMER DATE AMOUNT STATUS"


def xml_rows(path):
    """The rows of a TOXML document of the orders' columns: the record elements' attributes."""
    import xml.etree.ElementTree as tree
    rows = []
    for _, element in tree.iterparse(path):
        if "CUSTOMER" in element.attrib:
            a = element.attrib
            rows.append((a.get("_ID", ""), a["CUSTOMER"], a["DATE"], a["AMOUNT"], a["STATUS"]))
            element.clear()
    return rows


def peer_html_rows(path):
    with open(path) as html:
        cells = re.findall(r"<TD>(.*?)</TD>", html.read())
    return [tuple(cells[at:at + 5]) for at in range(0, len(cells), 5)]


def compared(name, a, b):
    a, b = sorted(a), sorted(b)
    if not a or a != b:
        return f"wrong: {name}: the results differ ({len(a)} rows of ours, {len(b)} of the peer's)"
    return None


def measure_xml_list(bench, repeat, target):
    ours_text = f'LIST ORDERS {XML_COLUMNS} TOXML TO "bench"\n'
    peer_file = os.path.join(bench.work, "peer.html")
    theirs_text = f".mode html\n.output {peer_file}\nSELECT id, customer, date, amount, status FROM orders;\n"
    bench.ours(ours_text)
    bench.theirs(theirs_text)
    problem = compared("xml_list", xml_rows(os.path.join(bench.account, "&XML&", "bench.xml")),
                       peer_html_rows(peer_file))
    if problem:
        return problem
    figure = figure_of(paired(lambda: bench.ours(ours_text), [lambda: bench.theirs(theirs_text)], repeat), target)
    return figure[:5] + ("sqlite3 .mode html",)


def measure_xml_execute(bench, repeat, target):
    query = f"LIST XORDERS {XML_COLUMNS}"
    out = os.path.join(bench.work, "executed.xml")
    ours = ["kestrune_xml_bench", "execute", bench.account, query, out]
    theirs = ["kestrune_xml_bench", "sentence", bench.account, query + ' TOXML WITHSCHEMA TO "executed"']
    bench.tool(ours)
    bench.tool(theirs)
    found = xml_rows(out)
    if len(found) != bench.xml_records():
        return f"wrong: xml_execute: {len(found)} rows of {bench.xml_records()}"
    problem = compared("xml_execute", found, xml_rows(os.path.join(bench.account, "&XML&", "executed.xml")))
    if problem:
        return problem
    figure = figure_of(paired(lambda: bench.tool(ours), [lambda: bench.tool(theirs)], repeat), target)
    return figure[:5] + ("ours, TOXML TO a file",)


def measure_xdom_open(bench, repeat, target):
    """The parse and the release of the document as each process times them inside itself (ours
    printed, xmllint's by --timing): the ends of two different processes are left out."""
    document = os.path.join(bench.work, "big.xml")
    counted = bench.tool(["kestrune_xml_bench", "count", document], capture=True)[2].split()
    if counted != [str(bench.big_document_records())]:
        return f"wrong: xdom_open: {counted} elements of {bench.big_document_records()}"
    if subprocess.run(["xmllint", "--noout", document]).returncode != 0:
        return "wrong: xmllint refuses the document"

    def ours():
        _, size, out = bench.tool(["kestrune_xml_bench", "open", document], capture=True)
        return float(out.split()[0]) / 1000, size, out

    def theirs():
        _, size, out = bench.run(["xmllint", "--noout", "--timing", document], capture=True)
        return sum(float(ms) for ms in re.findall(r"took (\d+) ms", out)) / 1000, size, out

    figure = figure_of(paired(ours, [theirs], repeat), target)
    return figure[:5] + ("xmllint --noout (parse and free)",)


def measure_list_xmldata(bench, repeat, target):
    """Ours less the PREPARE.XML of the document, which a process of its own times in each round."""
    prepare = f"PREPARE.XML {os.path.join(bench.work, 'orders.xml')} BENCH\n"
    mapping = os.path.join(bench.work, "orders.map")
    ours_text = prepare + f'LIST XMLDATA "BENCH" "{mapping}" {XML_COLUMNS}\n'
    theirs_text = f"LIST XORDERS {XML_COLUMNS}\n"
    found = data_rows(bench.ours(ours_text, capture=True)[2], 5)
    if len(found) != bench.xml_records():
        return f"wrong: list_xmldata: {len(found)} rows of {bench.xml_records()}"
    problem = compared("list_xmldata", found, data_rows(bench.ours(theirs_text, capture=True)[2], 5))
    if problem:
        return problem
    runs = paired(lambda: bench.ours(ours_text), [lambda: bench.ours(theirs_text), lambda: bench.ours(prepare)],
                  repeat)
    listed, hashed, prepared = (statistics.median(r[0] for r in side) for side in runs)
    sizes = [max(r[1] for r in side) for side in runs]
    return (listed - prepared, hashed, target, sizes[0], sizes[1], f"ours, LIST of XORDERS (PREPARE.XML, {prepared:.3f} s, taken off)")


XML_MEASURES = {
    "xml_list": measure_xml_list,
    "xml_execute": measure_xml_execute,
    "xdom_open": measure_xdom_open,
    "list_xmldata": measure_list_xmldata,
}


def main():
    parser = argparse.ArgumentParser(description="Query speed beside the sqlite3 shell.")
    parser.add_argument("--bin", required=True)
    parser.add_argument("--orders", type=int, default=1_000_000)
    parser.add_argument("--customers", type=int, default=50_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--out", default=None, help="a file for one line a measure (tab-separated)")
    parser.add_argument("--work", default=None, help="keep the data here (a new directory)")
    parser.add_argument("--limit", type=float, default=300, help="seconds a measure's process may take")
    parser.add_argument("--only", default="", help="the measures to run, separated by commas")
    parser.add_argument("--reuse", action="store_true", help="measure the data already in --work")
    parser.add_argument("--no-tenth", action="store_true", help="skip the run on a tenth of the data")
    parser.add_argument("--check", action="store_true", help="fail when a measure is wrong or not measured")
    args = parser.parse_args()
    for tool in ("sqlite3", "xmllint"):
        if shutil.which(tool) is None:
            sys.exit(f"query_bench: the {tool} program is not installed (scripts/install-deps.sh)")
    # A stop by signal unwinds too, so that the data goes with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))
    customers = min(args.customers, max(1, args.orders // 20))
    top = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="kestrune-query-")
    try:
        big = Bench(os.path.abspath(args.bin), os.path.join(top, "full"), args.orders, customers, False)
        if not args.reuse:
            big.load()
        only = [name for name in args.only.split(",") if name]
        figures = measure_all(big, args.repeat, only, args.limit)
        tenth = {}
        if not args.no_tenth:
            small = Bench(os.path.abspath(args.bin), os.path.join(top, "tenth"), args.orders // 10,
                          max(1, customers // 10), False)
            if not args.reuse:
                small.load()
            tenth = measure_all(small, args.repeat, only, args.limit, per_row_only=True)
    finally:
        if args.work is None:
            shutil.rmtree(top, ignore_errors=True)
    report(figures, tenth, args.out)
    failed = [name for name, figure in figures.items() if isinstance(figure, str)]
    if args.check and failed:
        sys.exit("query_bench: " + ", ".join(failed) + ": wrong or not measured")


def report(figures, tenth, out):
    lines = []
    print(f"{'measure':<40}{'kestrune s':>11}{'peer s':>11}{'ratio':>8}{'target':>8}{'row cost x':>12}"
          f"{'our MB':>8}{'peer MB':>8}  peer's plan")
    for name, figure in figures.items():
        if isinstance(figure, str):
            print(f"{name:<40}{figure}")
            lines.append(f"{name}\t{figure}\n")
            continue
        ours, theirs, target, our_mb, their_mb, plan = figure
        ratio = theirs / ours
        growth = ""
        if isinstance(tenth.get(name), tuple):
            growth = f"{ours / (10 * tenth[name][0]):.2f}"
        shown_target = "" if target is None else f"{target:.2f}"
        below = target is not None and ratio < target
        print(f"{name:<40}{ours:>11.3f}{theirs:>11.3f}{ratio:>8.2f}{shown_target:>8}{growth:>12}"
              f"{our_mb:>8.0f}{their_mb:>8.0f}  {plan}" + ("  below target" if below else ""))
        lines.append(f"{name}\t{ours:.3f}\t{theirs:.3f}\t{ratio:.3f}\t{shown_target}\t{growth}\t{our_mb:.0f}"
                     f"\t{plan}\n")
    if out:
        with open(out, "w") as tsv:
            tsv.writelines(lines)


if __name__ == "__main__":
    main()
