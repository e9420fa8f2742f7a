"""The driver benchmark's Python client: the queries of qbbench_odbc, run
through pyodbc (and so through the same driver manager), one line per query
in the C client's format:

  client driver query table_rows result_rows check seconds rows_per_s peak_rss_kib note

pyodbc fetches every row through SQLFetch and SQLGetData; select_block is
fetchmany(1000), what a Python program writes for a block fetch.  INSERT
uses fast_executemany (parameter arrays).  Run with Debian's
/usr/bin/python3, which has python3-pyodbc.

With --mem scan --table T it runs one query instead, SELECT * FROM T read
with fetchmany(1000), once, and adds the process's peak resident set size
(as the C client's --mem does): flat when neither the driver nor the
client holds more than a batch.
"""

import argparse
import datetime
import decimal
import re
import resource
import sys
import time

import pyodbc

QUERIES = [
    ("select_getdata", "SELECT * FROM big", "one"),
    ("select_block", "SELECT * FROM big", "many"),
    ("filter", "SELECT id, amount, person FROM big WHERE amount * 2 - cat > 100000 "
               "AND person LIKE '%an%'", "many"),
    ("group", "SELECT cat, SUM(amount), COUNT(*) FROM big GROUP BY cat", "many"),
    ("order", "SELECT * FROM big ORDER BY score", "many"),
    ("join", "SELECT b.id, b.amount, d.label FROM big b JOIN dim d ON b.cat = d.cat", "many"),
]


def one_line(text):
    return " ".join(str(text).split())


def describe(error):
    """A pyodbc error as the C client words a diagnostic: "SQLSTATE message",
    without pyodbc's "[SQLSTATE] " prefix and "(native) (function)" tail."""
    if isinstance(error, pyodbc.Error) and len(error.args) >= 2:
        state, message = str(error.args[0]), one_line(error.args[1])
        message = re.sub(r"^\[[0-9A-Z]{5}\] ", "", message)
        message = re.sub(r" \(-?[0-9]+\) \(SQL[A-Za-z]+\)$", "", message)
        return f"{state} {message}"
    return f"{type(error).__name__}: {one_line(error)}"


def report(driver, query, table_rows, result_rows="-", check="-", seconds=None, note="-",
           peak_rss_kib="-"):
    if seconds is None:
        figures = "-\t-\t-\t-"
    else:
        rate = table_rows / seconds if seconds > 0 else 0.0
        figures = f"{result_rows}\t{check}\t{seconds:.6f}\t{rate:.1f}"
    print(f"pyodbc\t{driver}\t{query}\t{table_rows}\t{figures}\t{peak_rss_kib}\t"
          f"{one_line(note) or '-'}", flush=True)


def first_column_sum(row, total):
    value = row[0]
    if isinstance(value, int) and not isinstance(value, bool):
        return total + value
    return total


def run_query(connection, sql, mode):
    cursor = connection.cursor()
    cursor.execute(sql)
    rows = 0
    check = 0
    if mode == "one":
        while True:
            row = cursor.fetchone()
            if row is None:
                break
            rows += 1
            check = first_column_sum(row, check)
    else:
        while True:
            batch = cursor.fetchmany(1000)
            if not batch:
                break
            rows += len(batch)
            for row in batch:
                check = first_column_sum(row, check)
    cursor.close()
    return rows, check


def repeat(min_time, job):
    """Runs job until min_time has passed (at least once); the mean and the
    job's last result."""
    total = 0.0
    runs = 0
    while True:
        start = time.perf_counter()
        result = job()
        total += time.perf_counter() - start
        runs += 1
        if total >= min_time or runs >= 100000:
            return total / runs, result


def insert_rows(count):
    names = ["Ada Müller", "Smith, Zoë", 'Jean-Luc "Doc" D\'Souza', "Ravi 東京", "Mei Nguyen"]
    rows = []
    state = 12345
    for i in range(count):
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        x = state >> 17
        cents = x % 10000000 - 1000000
        rows.append((
            i + 1,
            x % 100,
            decimal.Decimal(cents).scaleb(-2),
            (x % 2000000) / 1000.0 - 1000.0,
            names[x % len(names)],
            datetime.date(1940 + x % 60, 1 + x % 12, 1 + x % 28),
            datetime.datetime(2000 + x % 25, 1 + x % 12, 1 + x % 28, x % 24, x % 60, x // 7 % 60),
            None if x % 10 < 3 else f"inserted {x % 100000}",
        ))
    return rows


def measure_insert(connection, driver, count, fast, note):
    rows = insert_rows(count)
    cursor = connection.cursor()
    try:
        cursor.execute("DELETE FROM ins")
        connection.commit()
    except pyodbc.Error:
        connection.rollback()
    cursor.fast_executemany = fast
    # Sizes given, so that pyodbc does not ask the driver (SQLDescribeParam):
    # a driver that answers with a huge size or a small precision makes
    # fast_executemany run out of memory or refuse the decimals.
    cursor.setinputsizes([
        (pyodbc.SQL_INTEGER, 0, 0),
        (pyodbc.SQL_INTEGER, 0, 0),
        (pyodbc.SQL_NUMERIC, 10, 2),
        (pyodbc.SQL_DOUBLE, 0, 0),
        (pyodbc.SQL_WVARCHAR, 64, 0),
        (pyodbc.SQL_TYPE_DATE, 10, 0),
        (pyodbc.SQL_TYPE_TIMESTAMP, 19, 0),
        (pyodbc.SQL_WVARCHAR, 200, 0),
    ])
    sql = ("INSERT INTO ins (id, cat, amount, score, person, born, seen, note) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
    start = time.perf_counter()
    cursor.executemany(sql, rows)
    connection.commit()
    seconds = time.perf_counter() - start
    stored = cursor.execute("SELECT COUNT(*) FROM ins").fetchone()[0]
    cursor.close()
    report(driver, "insert", count, stored, count, seconds,
           note or ("-" if fast else "plain executemany"))


MEMORY_QUERIES = {"scan": ("SELECT * FROM {table}", "many")}


def measure_memory(args, name):
    """One query, once, on its own connection; its line carries the peak
    RSS of the whole process (ru_maxrss is in KiB on Linux).  Autocommit
    is on, as in the C client: in pyodbc's default manual-commit mode
    SQLite's driver holds the whole result."""
    sql, mode = MEMORY_QUERIES[name]
    query = f"mem_{name}"
    try:
        connection = pyodbc.connect(args.conn, autocommit=True)
        try:
            start = time.perf_counter()
            rows, check = run_query(connection, sql.format(table=args.table), mode)
            seconds = time.perf_counter() - start
        finally:
            connection.close()
    except pyodbc.Error as error:
        report(args.driver, query, args.rows, note=f"error: {describe(error)}",
               peak_rss_kib=resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
        return
    report(args.driver, query, args.rows, rows, check, seconds,
           peak_rss_kib=resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--conn", required=True)
    parser.add_argument("--rows", type=int, required=True)
    parser.add_argument("--insert-rows", type=int, default=100000)
    parser.add_argument("--min-time", type=float, default=0.5)
    parser.add_argument("--only", default="", help="comma-separated query names")
    parser.add_argument("--plain-executemany", action="store_true",
                        help="INSERT without fast_executemany (for a driver it crashes)")
    parser.add_argument("--note", default="", help="said in the insert line's note")
    parser.add_argument("--mem", choices=sorted(MEMORY_QUERIES),
                        help="run this one query once on --table and report the peak RSS")
    parser.add_argument("--table", default="big", help="the table of --mem")
    args = parser.parse_args()
    if args.mem:
        pyodbc.pooling = False
        measure_memory(args, args.mem)
        return 0
    only = set(filter(None, args.only.split(",")))

    def wanted(name):
        return not only or name in only

    pyodbc.pooling = False  # every connect is a real one, as in the C client

    def connect_once():
        pyodbc.connect(args.conn, autocommit=True).close()

    if wanted("connect"):
        try:
            seconds, _ = repeat(args.min_time, connect_once)
            report(args.driver, "connect", 1, 1, 0, seconds)
        except pyodbc.Error as error:
            report(args.driver, "connect", 1, note=f"error: {describe(error)}")
            return 1

    connection = pyodbc.connect(args.conn, autocommit=False)
    for name, sql, mode in QUERIES:
        if not wanted(name):
            continue
        try:
            seconds, (rows, check) = repeat(args.min_time,
                                            lambda sql=sql, mode=mode: run_query(connection, sql, mode))
            report(args.driver, name, args.rows, rows, check, seconds)
        except pyodbc.Error as error:
            connection.rollback()
            report(args.driver, name, args.rows, note=f"error: {describe(error)}")
    if args.insert_rows > 0 and wanted("insert"):
        try:
            measure_insert(connection, args.driver, args.insert_rows, not args.plain_executemany,
                           args.note)
        except (pyodbc.Error, MemoryError) as error:
            connection.rollback()
            report(args.driver, "insert", args.insert_rows, note=f"error: {describe(error)}")
    connection.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
