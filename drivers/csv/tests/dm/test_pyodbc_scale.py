"""The CSV driver at scale through unixODBC and pyodbc: tens of thousands of
rows of every type fetched in batches, written with fast_executemany, and a
directory shared by several processes, one writing while others read.

Run by ctest with the private configuration scripts/register wrote
(QBCSV_DRIVER names the driver's path); every test makes its own directory.
The same file is the reader and the writer process of the concurrency test
(see the end).
"""
import datetime
import decimal
import json
import os
import subprocess
import sys

import pyodbc
import pytest

DRIVER = os.environ.get("QBCSV_DRIVER", "")
D = decimal.Decimal


def connect(directory, autocommit=True, read_only="yes"):
    return pyodbc.connect(
        "DRIVER={%s};Dir=%s;ReadOnly=%s" % (DRIVER, directory, read_only), autocommit=autocommit
    )


# ---- data ------------------------------------------------------------------

COLUMNS = [
    ("id", "INTEGER NOT NULL"),
    ("big", "BIGINT"),
    ("amount", "NUMERIC(10,2)"),
    ("x", "DOUBLE"),
    ("label", "VARCHAR(60)"),
    ("d", "DATE"),
    ("t", "TIME"),
    ("ts", "TIMESTAMP(6)"),
]
NAMES = [name for name, _ in COLUMNS]

# Text that the file's quoting must carry: delimiters, quotes, line breaks
# of each kind, letters beyond ASCII, blanks at the ends, the empty string.
LABELS = ["plain", 'say "hi"', "a, b, c", "two\nlines", "crlf\r\nend", "lone\rreturn",
          "Grüße, 東京 🚀", "", " padded ", '"', ",", "tab\there"]
DOUBLES = [0.0, -0.5, 1 / 3, 2 / 3, 1e300, -1.7976931348623157e308, 5e-324, 2.2250738585072014e-308,
           123456789.125, 0.1, -1e-7]
BIGS = [0, -1, 9223372036854775807, -9223372036854775808, 4294967296]


def decimal_of(cents):
    sign = "-" if cents < 0 else ""
    whole, frac = divmod(abs(cents), 100)
    return D("%s%d.%02d" % (sign, whole, frac))


def mixed_row(i, count):
    """Row i of a table of count rows.  Ids are a permutation of 1..count
    (count is no multiple of 7919), so file order is not id order."""
    label = LABELS[i % len(LABELS)]
    if i % 3 == 0:
        label += " #%d" % i
    return (
        (i * 7919) % count + 1,
        None if i % 11 == 3 else BIGS[i % len(BIGS)] + (i if i % len(BIGS) == 4 else 0),
        None if i % 13 == 5 else decimal_of((i * 2654435761) % 19999999999 - 9999999999),
        None if i % 17 == 2 else DOUBLES[i % len(DOUBLES)] / (1 if i % 4 else i + 1),
        None if i % 23 == 7 else label,
        None if i % 19 == 4 else datetime.date(1, 1, 1) + datetime.timedelta(days=(i * 977) % 3652059),
        None if i % 29 == 8 else datetime.time(i % 24, (i * 7) % 60, (i * 13) % 60),
        None if i % 31 == 9 else datetime.datetime(1970, 1, 1)
        + datetime.timedelta(microseconds=(i * 777_777_777_777_777) % (4_000_000_000 * 10**6)),
    )


def text_of(value):
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, datetime.datetime):
        return value.isoformat(sep=" ")
    return str(value)


def csv_field(value):
    if value is None:
        return ""  # NULL: nothing between the delimiters
    text = text_of(value)
    if text == "" or any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def write_table(directory, name, rows, line_end="\n"):
    """A table file of rows and its section of schema.ini (appended)."""
    with open(directory / (name + ".csv"), "w", encoding="utf-8", newline="") as f:
        f.write(",".join(NAMES) + line_end)
        for row in rows:
            f.write(",".join(csv_field(v) for v in row) + line_end)
    with open(directory / "schema.ini", "a", encoding="utf-8") as f:
        f.write("[%s.csv]\nColNameHeader = True\nFormat = CSVDelimited\n" % name)
        for n, (column, definition) in enumerate(COLUMNS, 1):
            f.write("Col%d = %s %s\n" % (n, column, definition))
        f.write("\n")


def exact(rows):
    """Rows as the text of their values with their Python types, so that
    1.5 and Decimal('1.50'), or a date and a datetime, never compare equal."""
    return [tuple(repr(v) for v in row) for row in rows]


def first_difference(got, expected):
    for n, (a, b) in enumerate(zip(got, expected)):
        if a != b:
            return n, a, b
    return len(expected), len(got), len(expected)


def assert_rows(got, expected):
    got, expected = exact(got), exact(expected)
    assert got == expected, "first difference (row, got, expected): %r" % (first_difference(got, expected),)


MIXED_ROWS = 20_517  # 20 batches of 1,000 and a short one of 517


@pytest.fixture(scope="module")
def mixed(tmp_path_factory):
    directory = tmp_path_factory.mktemp("mixed")
    rows = [mixed_row(i, MIXED_ROWS) for i in range(MIXED_ROWS)]
    write_table(directory, "mixed", rows)
    write_table(directory, "mixed_crlf", rows[:2000], line_end="\r\n")
    c = connect(directory)
    yield c, rows
    c.close()


# ---- batches of a large result ----------------------------------------------


def fetch_by_plan(cursor, plan):
    """Runs a fetch plan, step by step: "one" (fetchone), "all" (fetchall),
    n (one fetchmany(n)), ("each", n) (fetchmany(n) until a batch is short)
    or ("each", None) (the same with fetchmany() and the arraysize).
    Returns the batches as fetched."""
    batches = []
    for step in plan:
        if step == "one":
            row = cursor.fetchone()
            batches.append([] if row is None else [row])
        elif step == "all":
            batches.append(cursor.fetchall())
        elif isinstance(step, int):
            batches.append(cursor.fetchmany(step))
        else:
            size = step[1]
            while True:
                batch = cursor.fetchmany() if size is None else cursor.fetchmany(size)
                batches.append(batch)
                if len(batch) < (cursor.arraysize if size is None else size):
                    break
    return batches


@pytest.mark.parametrize(
    "arraysize, plan, sizes",
    [
        # fetchmany() takes the arraysize; the last batch is short.
        (1000, [("each", None)], [1000] * 20 + [517]),
        # A size given beats the arraysize.
        (7, [("each", 2500)], [2500] * 8 + [517]),
        # Mixed on one cursor: no row lost or repeated at the seams.
        (1, ["one", 999, "all", "one", 5], [1, 999, MIXED_ROWS - 1000, 0, 0]),
        (250, ["one", ("each", None)], [1] + [250] * 82 + [16]),
    ],
)
def test_batches_give_every_row_once_in_file_order(mixed, arraysize, plan, sizes):
    cnxn, rows = mixed
    cursor = cnxn.cursor()
    cursor.arraysize = arraysize
    cursor.execute("SELECT * FROM mixed")
    assert [d[0] for d in cursor.description] == NAMES
    batches = fetch_by_plan(cursor, plan)
    assert [len(b) for b in batches] == sizes
    assert cursor.fetchone() is None
    assert_rows([r for b in batches for r in b], rows)


def test_two_cursors_of_one_connection_interleave(mixed):
    cnxn, rows = mixed
    a, b = cnxn.cursor(), cnxn.cursor()
    a.execute("SELECT id, label FROM mixed")
    b.execute("SELECT ts, amount FROM mixed WHERE id > ?", MIXED_ROWS // 2)
    got_a, got_b = [], []
    while True:
        batch_a, batch_b = a.fetchmany(1000), b.fetchmany(333)
        got_a += batch_a
        got_b += batch_b
        if not batch_a and not batch_b:
            break
    assert_rows(got_a, [(r[0], r[4]) for r in rows])
    assert_rows(got_b, [(r[7], r[2]) for r in rows if r[0] > MIXED_ROWS // 2])


def test_line_ends_do_not_change_the_values(mixed):
    cnxn, rows = mixed
    got = cnxn.cursor().execute("SELECT * FROM mixed_crlf").fetchall()
    assert_rows(got, rows[:2000])


FILTERS = [
    ("an exact range with NULLs left out",
     "SELECT id, amount FROM mixed WHERE amount BETWEEN ? AND ?", (D("-50000000.00"), D("-49000000.00")),
     lambda r: r[2] is not None and D("-50000000.00") <= r[2] <= D("-49000000.00"), (0, 2)),
    ("text with a delimiter or a line break, matched by parameters",
     "SELECT label, id FROM mixed WHERE label LIKE ? OR label LIKE ?", ("%,%", "%\n%"),
     lambda r: r[4] is not None and ("," in r[4] or "\n" in r[4]), (4, 0)),
    ("letters beyond ASCII and the empty string",
     "SELECT id, label FROM mixed WHERE label LIKE ? OR label = ''", ("%東京%",),
     lambda r: r[4] is not None and ("東京" in r[4] or r[4] == ""), (0, 4)),
    ("dates and timestamps against parameters",
     "SELECT d, ts, t FROM mixed WHERE d < ? AND ts >= ?",
     (datetime.date(1000, 1, 1), datetime.datetime(2050, 6, 1, 12, 0, 0, 500000)),
     lambda r: r[5] is not None and r[7] is not None and r[5] < datetime.date(1000, 1, 1)
     and r[7] >= datetime.datetime(2050, 6, 1, 12, 0, 0, 500000), (5, 7, 6)),
    ("NULL tests and doubles",
     "SELECT id, x, big FROM mixed WHERE x IS NULL OR (big IS NOT NULL AND x > 1e299)", (),
     lambda r: r[3] is None or (r[1] is not None and r[3] > 1e299), (0, 3, 1)),
]


@pytest.mark.parametrize("what, sql, params, keep, columns", FILTERS, ids=[f[0] for f in FILTERS])
def test_a_filtered_fetchall_is_exact(mixed, what, sql, params, keep, columns):
    cnxn, rows = mixed
    got = cnxn.cursor().execute(sql, *params).fetchall()
    expected = [tuple(r[c] for c in columns) for r in rows if keep(r)]
    assert len(expected) > 10, what  # the filter selects something
    assert_rows(got, expected)


# ---- fast_executemany -------------------------------------------------------

CREATE = "CREATE TABLE t (%s)" % ", ".join(
    "%s %s" % (n, "INTEGER PRIMARY KEY" if n == "id" else d) for n, d in COLUMNS)
INSERT = "INSERT INTO t VALUES (%s)" % ", ".join("?" * len(COLUMNS))
INSERTED = 20_000


def test_fast_executemany_writes_what_a_new_connection_reads(tmp_path):
    rows = [(i + 1,) + mixed_row(i, INSERTED)[1:] for i in range(INSERTED)]
    writer = connect(tmp_path, autocommit=False, read_only="no")
    cursor = writer.cursor()
    cursor.execute(CREATE)  # a definition commits by itself
    cursor.fast_executemany = True
    cursor.executemany(INSERT, rows)
    # Sets of every type again, changing rows already there: rows 1 to 12
    # take the values of the last twelve.
    updates = [rows[-n][1:] + (n,) for n in range(1, 13)]
    cursor.executemany("UPDATE t SET big = ?, amount = ?, x = ?, label = ?, d = ?, t = ?, ts = ? "
                       "WHERE id = ?", updates)
    expected = rows[:]
    for *values, n in updates:
        expected[n - 1] = (n,) + tuple(values)
    writer.commit()
    with connect(tmp_path) as reader:
        assert_rows(reader.cursor().execute("SELECT * FROM t").fetchall(), expected)

    # A second batch, rolled back, leaves the file as it was.
    before = (tmp_path / "t.csv").read_bytes()
    more = [(INSERTED + i + 1,) + mixed_row(i, 5000)[1:] for i in range(5000)]
    cursor.executemany(INSERT, more)
    cursor.executemany("UPDATE t SET label = ? WHERE id = ?", [("gone", i) for i in range(1, 6)])
    assert cursor.execute("SELECT COUNT(*) FROM t").fetchone()[0] == INSERTED + 5000
    writer.rollback()
    # The connection's own view is the committed table again, and so is the file.
    assert tuple(cursor.execute("SELECT COUNT(*), SUM(id) FROM t").fetchone()) == (
        INSERTED, INSERTED * (INSERTED + 1) // 2)
    assert_rows(cursor.execute("SELECT * FROM t WHERE id < 6").fetchall(), expected[:5])
    writer.close()
    assert (tmp_path / "t.csv").read_bytes() == before


# ---- readers beside a writer ------------------------------------------------


def test_a_scan_under_way_keeps_the_table_it_began_with(tmp_path):
    rows = [mixed_row(i, 5003) for i in range(5003)]
    write_table(tmp_path, "m", rows)
    with connect(tmp_path) as reader, connect(tmp_path, read_only="no") as writer:
        cursor = reader.cursor()
        cursor.execute("SELECT * FROM m")
        first = cursor.fetchmany(1000)
        # Committed between two batches: every row changed, most deleted.
        assert writer.cursor().execute("UPDATE m SET label = 'changed', amount = NULL").rowcount == 5003
        assert writer.cursor().execute("DELETE FROM m WHERE id > 100").rowcount == 4903
        assert_rows(first + cursor.fetchall(), rows)
        # The next query reads what was committed.
        assert tuple(reader.cursor().execute("SELECT COUNT(*), MIN(label), MAX(amount) FROM m").fetchone()) == (
            100, "changed", None)

# ---- one writer, several readers, separate processes --------------------------

ACCOUNTS = 20
OPENING = 100
BATCH = 40
COMMITS = 40
READERS = 3
READS = 40


def transfers(j):
    """The writer's commit j: money moved between two accounts, a batch of
    log rows, and now and then an earlier batch's notes all changed."""
    source = j % ACCOUNTS
    target = (j * 7 + 3) % ACCOUNTS
    if target == source:
        target = (target + 1) % ACCOUNTS
    note = 'batch %d, "new"\nwritten' % j
    revise = (j - 3, "batch %d, revised by %d" % (j - 3, j)) if j % 5 == 4 else None
    return source, target, j % 17 + 1, [(j, s, note) for s in range(BATCH)], revise


def expected_after(commits):
    balances = [OPENING] * ACCOUNTS
    log = []
    for j in range(commits):
        source, target, amount, batch, revise = transfers(j)
        balances[source] -= amount
        balances[target] += amount
        log += batch
        if revise:
            log = [(b, s, revise[1] if b == revise[0] else n) for b, s, n in log]
    return [(i, b) for i, b in enumerate(balances)], log


def wait_for_start():
    """Says it is connected, then waits for the word to start, so that
    every process begins at once rather than as each one loads."""
    print("ready", flush=True)
    sys.stdin.readline()


def writer_process(directory):
    cnxn = connect(directory, autocommit=False, read_only="no")
    cursor = cnxn.cursor()
    cursor.fast_executemany = True
    wait_for_start()
    for j in range(COMMITS):
        source, target, amount, batch, revise = transfers(j)
        cursor.execute("UPDATE accounts SET balance = balance - ? WHERE id = ?", amount, source)
        cursor.execute("UPDATE accounts SET balance = balance + ? WHERE id = ?", amount, target)
        cursor.executemany("INSERT INTO log VALUES (?, ?, ?)", batch)
        if revise:
            cursor.execute("UPDATE log SET note = ? WHERE batch = ?", revise[1], revise[0])
        cnxn.commit()
        if j % 4 == 1:
            # A definition rewrites schema.ini, which every reader reads
            # for the tables' types; between transactions, since it commits.
            cursor.execute("CREATE TABLE scratch (a INTEGER, b VARCHAR(10))")
            cursor.execute("DROP TABLE scratch")
    cnxn.close()


def reader_process(directory, style):
    """Reads both tables READS times; prints one line of JSON per read:
    the accounts' count and sum, the batches in file order, and the batches
    that are not whole (rows missing, out of order, or notes mixed)."""
    cnxn = connect(directory, autocommit=(style != "manual"))
    wait_for_start()
    for _ in range(READS):
        if cnxn is None:
            cnxn = connect(directory, autocommit=(style != "manual"))
        cursor = cnxn.cursor()
        count, total = cursor.execute("SELECT COUNT(*), SUM(balance) FROM accounts").fetchone()
        rows = cursor.execute("SELECT batch, seq, note FROM log").fetchall()
        types = [d[1].__name__ for d in cursor.description]
        order, torn = [], []
        for start in range(0, len(rows), BATCH):
            chunk = rows[start:start + BATCH]
            b = chunk[0][0]
            order.append(b)
            if [tuple(r[:2]) for r in chunk] != [(b, s) for s in range(BATCH)] or len({r[2] for r in chunk}) != 1:
                torn.append(b)
        print(json.dumps({"accounts": [count, total], "types": types, "rows": len(rows), "order": order,
                          "torn": torn}), flush=True)
        if style == "manual":
            cnxn.commit()
        if style == "reconnect":
            cnxn.close()
            cnxn = None
    if cnxn is not None:
        cnxn.close()


def test_readers_see_whole_commits_while_a_writer_works(tmp_path):
    with connect(tmp_path, read_only="no") as c:
        cursor = c.cursor()
        cursor.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, balance INTEGER NOT NULL)")
        cursor.execute("CREATE TABLE log (batch INTEGER NOT NULL, seq INTEGER NOT NULL, note VARCHAR(80))")
        cursor.executemany("INSERT INTO accounts VALUES (?, ?)", [(i, OPENING) for i in range(ACCOUNTS)])
    command = [sys.executable, os.path.abspath(__file__)]
    styles = ["reconnect", "autocommit", "manual"][:READERS]
    processes = [subprocess.Popen(command + ["reader", str(tmp_path), s], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                 for s in styles]
    processes.append(subprocess.Popen(command + ["writer", str(tmp_path)], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
    for p in processes:
        p.stdout.readline()  # "ready", or nothing when it failed to connect
    for p in processes:
        p.stdin.write("go\n")
        p.stdin.flush()
    results = [p.communicate() + (p.returncode,) for p in processes]
    writer_out, writer_err, status = results.pop()
    assert status == 0, writer_err
    results = [(style,) + r for style, r in zip(styles, results)]

    for style, out, err, status in results:
        assert status == 0, "%s reader: %s" % (style, err)
        reads = [json.loads(line) for line in out.splitlines()]
        assert len(reads) == READS, style
        seen = 0
        for n, read in enumerate(reads):
            batches = read["rows"] // BATCH
            assert read["accounts"] == [ACCOUNTS, ACCOUNTS * OPENING], (style, n, read)
            assert read["types"] == ["int", "int", "str"], (style, n, read)
            assert read["rows"] % BATCH == 0 and read["torn"] == [], (style, n, read)
            assert read["order"] == list(range(batches)), (style, n, read)
            assert batches >= seen, (style, n, "a later read saw fewer commits")
            seen = batches

    accounts, log = expected_after(COMMITS)
    with connect(tmp_path) as c:
        cursor = c.cursor()
        assert_rows(cursor.execute("SELECT id, balance FROM accounts").fetchall(), accounts)
        assert_rows(cursor.execute("SELECT batch, seq, note FROM log").fetchall(), log)
    # Nothing of the commits is left beside the tables.
    assert [p.name for p in tmp_path.iterdir() if ".new-" in p.name or ".commit-" in p.name] == []


if __name__ == "__main__":
    if sys.argv[1] == "writer":
        writer_process(sys.argv[2])
    else:
        reader_process(sys.argv[2], sys.argv[3])
