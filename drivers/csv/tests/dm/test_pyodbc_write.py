"""Writing through the CSV driver with unixODBC and pyodbc: a table made,
filled with parameters in one transaction, changed, committed and rolled
back, and read back exactly as written.

Run by ctest with the private configuration scripts/register wrote
(QBCSV_DRIVER names the driver's path).
"""
import datetime
import decimal
import os

import pyodbc
import pytest

DRIVER = os.environ.get("QBCSV_DRIVER", "")

ROWS = 100_000


def connect(directory, autocommit, read_only="no"):
    return pyodbc.connect(
        "DRIVER={%s};Dir=%s;ReadOnly=%s" % (DRIVER, directory, read_only), autocommit=autocommit
    )


# Values that stress the written form: delimiters, quotes, line breaks,
# text beyond ASCII, the empty string beside NULL, numbers at the ends of
# their ranges, fractions of seconds.
SPECIAL = [
    (1, "plain", 0, decimal.Decimal("0.00"), 0.0, datetime.date(2000, 1, 1),
     datetime.time(0, 0, 0), datetime.datetime(2000, 1, 1, 0, 0, 0)),
    (2, 'comma, "quote"', -2147483648, decimal.Decimal("-99999999.99"), 0.1,
     datetime.date(1, 1, 1), datetime.time(23, 59, 59), datetime.datetime(1999, 12, 31, 23, 59, 59, 123456)),
    (3, "line\nbreak\r\nand\rreturn", 2147483647, decimal.Decimal("99999999.99"), -1.7976931348623157e308,
     datetime.date(9999, 12, 31), datetime.time(12, 30, 1), datetime.datetime(2026, 12, 24, 10, 35, 0, 1)),
    (4, "", None, None, None, None, None, None),
    (5, None, 7, decimal.Decimal("1.05"), 5e-324, None, None, None),
    (6, "Grüße, 東京 🚀", 42, decimal.Decimal("-0.01"), 1 / 3, None, None, None),
    (7, " leading and trailing ", 1, decimal.Decimal("12.30"), 1e-7, None, None, None),
]

CREATE = (
    "CREATE TABLE items (id INTEGER PRIMARY KEY, label VARCHAR(60), n INTEGER, "
    "amount NUMERIC(10,2), x DOUBLE, d DATE, t TIME, ts TIMESTAMP(6))"
)


def rows_of(cursor, sql, *params):
    return [tuple(r) for r in cursor.execute(sql, *params).fetchall()]


def test_every_value_reads_back_as_written(tmp_path):
    with connect(tmp_path, autocommit=True) as c:
        cur = c.cursor()
        cur.execute(CREATE)
        cur.executemany("INSERT INTO items VALUES (?, ?, ?, ?, ?, ?, ?, ?)", SPECIAL)
    # A new connection reads the file, not anything kept in memory.
    with connect(tmp_path, autocommit=True) as c:
        got = rows_of(c.cursor(), "SELECT * FROM items ORDER BY id")
    assert got == SPECIAL
    columns = connect(tmp_path, True).cursor().columns(table="items").fetchall()
    assert [(r.column_name, r.type_name, r.column_size, r.decimal_digits, r.nullable) for r in columns] == [
        ("id", "INTEGER", 10, 0, 0),
        ("label", "VARCHAR", 60, None, 1),
        ("n", "INTEGER", 10, 0, 1),
        ("amount", "NUMERIC", 10, 2, 1),
        ("x", "DOUBLE", 53, None, 1),
        ("d", "DATE", 10, None, 1),
        ("t", "TIME", 8, 0, 1),
        ("ts", "TIMESTAMP", 26, 6, 1),
    ]


def test_a_large_transaction_commits_and_rolls_back(tmp_path):
    writer = connect(tmp_path, autocommit=False)
    reader = connect(tmp_path, autocommit=True)
    cur = writer.cursor()
    cur.execute(CREATE)  # a definition is committed by itself
    cur.fast_executemany = False
    rows = [(i, "row %d, \"q\"" % i, i % 1000, decimal.Decimal(i) / 100, i / 7.0,
             datetime.date(2000, 1, 1) + datetime.timedelta(days=i % 3000), None,
             datetime.datetime(2020, 1, 1) + datetime.timedelta(seconds=i, microseconds=i % 1000))
            for i in range(1, ROWS + 1)]
    cur.executemany("INSERT INTO items VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows)
    # Visible to the writer, not yet to anyone else.
    assert cur.execute("SELECT COUNT(*) FROM items").fetchone()[0] == ROWS
    assert reader.cursor().execute("SELECT COUNT(*) FROM items").fetchone()[0] == 0
    writer.commit()
    assert reader.cursor().execute("SELECT COUNT(*) FROM items").fetchone()[0] == ROWS

    cur.execute("UPDATE items SET label = ?, n = NULL WHERE id <= ?", "changed\nline", 10)
    assert cur.rowcount == 10
    cur.execute("DELETE FROM items WHERE n = ?", 999)
    assert cur.rowcount == ROWS // 1000
    writer.rollback()
    assert rows_of(reader.cursor(), "SELECT label, n FROM items WHERE id = 1") == [('row 1, "q"', 1)]
    assert reader.cursor().execute("SELECT COUNT(*) FROM items").fetchone()[0] == ROWS

    cur.execute("UPDATE items SET label = ?, n = NULL WHERE id <= ?", "changed\nline", 10)
    cur.execute("DELETE FROM items WHERE n = ?", 999)
    writer.commit()
    writer.close()
    expected = [r for r in rows if r[2] != 999]
    expected = [(r[0], "changed\nline", None) + r[3:] if r[0] <= 10 else r for r in expected]
    got = rows_of(reader.cursor(), "SELECT * FROM items ORDER BY id")
    assert got == expected


def test_errors_carry_their_sqlstate_and_change_nothing(tmp_path):
    with connect(tmp_path, autocommit=True) as c:
        cur = c.cursor()
        cur.execute(CREATE)
        cur.execute("INSERT INTO items (id, label) VALUES (1, 'one')")
        for sql, params, state in [
            ("INSERT INTO items (id) VALUES (?), (?)", (2, 1), "23000"),
            ("INSERT INTO items (id, label) VALUES (?, ?)", (2, "x" * 61), "22001"),
            ("INSERT INTO items (id, n) VALUES (?, ?)", (2, "abc"), "22018"),
            ("INSERT INTO items (id, label) VALUES (?)", (2,), "21S01"),
            ("UPDATE items SET id = NULL", (), "23000"),
            ("CREATE TABLE items (a INTEGER)", (), "42S01"),
            ("DROP TABLE missing", (), "42S02"),
        ]:
            with pytest.raises(pyodbc.Error) as caught:
                cur.execute(sql, *params)
            assert caught.value.args[0] == state, sql
        assert rows_of(cur, "SELECT id, label FROM items") == [(1, "one")]


def test_a_read_only_data_source_refuses_writes(tmp_path):
    (tmp_path / "t.csv").write_text("a\n1\n")
    with connect(tmp_path, autocommit=True, read_only="yes") as c:
        assert c.getinfo(pyodbc.SQL_DATA_SOURCE_READ_ONLY) is True  # "Y"
        with pytest.raises(pyodbc.Error) as caught:
            c.cursor().execute("DELETE FROM t")
        assert caught.value.args[0] == "HY000" and "ReadOnly" in caught.value.args[1]
    assert (tmp_path / "t.csv").read_text() == "a\n1\n"


def test_fast_executemany_binds_as_the_columns_say(tmp_path):
    # fast_executemany describes each marker first (SQLDescribeParam) and
    # binds it as the target column's type: a Decimal needs the column's
    # scale, a datetime its fraction digits.
    with connect(tmp_path, autocommit=False) as c:
        cur = c.cursor()
        cur.execute(CREATE)
        c.commit()
        cur.fast_executemany = True
        cur.executemany("INSERT INTO items VALUES (?, ?, ?, ?, ?, ?, ?, ?)", SPECIAL)
        cur.executemany("UPDATE items SET amount = ? WHERE id = ?",
                        [(decimal.Decimal("3.21"), 1), (decimal.Decimal("-4.56"), 2)])
        c.commit()
        described = [cur.execute("SELECT * FROM items WHERE id = ?", 1).description[3][5]]
        got = rows_of(cur, "SELECT id, amount, ts FROM items WHERE id IN (1, 2, 7) ORDER BY id")
    assert described == [2]
    assert got == [(1, decimal.Decimal("3.21"), SPECIAL[0][7]),
                   (2, decimal.Decimal("-4.56"), SPECIAL[1][7]),
                   (7, decimal.Decimal("12.30"), None)]
