"""The CSV driver through unixODBC and pyodbc, over the demo shop.

Run by ctest with the private configuration scripts/register wrote
(QBCSV_DSN names its data source, QBCSV_DRIVER the driver's path,
QBCSV_DATA the directory).
"""
import datetime
import decimal
import os

import pyodbc
import pytest

DSN = os.environ.get("QBCSV_DSN", "qbshop")
DRIVER = os.environ.get("QBCSV_DRIVER", "")
DATA = os.environ.get("QBCSV_DATA", "")


@pytest.fixture
def cnxn():
    # pyodbc's default: manual commit, which the driver accepts.
    c = pyodbc.connect("DSN=" + DSN)
    yield c
    c.close()


def test_tables_are_the_csv_files(cnxn):
    rows = cnxn.cursor().tables().fetchall()
    assert [r.table_name for r in rows] == ["customers", "order_lines", "orders", "products"]
    assert {r.table_type for r in rows} == {"TABLE"}
    assert all(r.table_cat is None and r.table_schem is None for r in rows)
    assert [r.table_name for r in cnxn.cursor().tables(table="ORDER%")] == ["order_lines", "orders"]


@pytest.mark.parametrize(
    "table, expected",
    [
        # (column, data type, type name, column size, nullable)
        ("products", [("sku", pyodbc.SQL_VARCHAR, "VARCHAR", 10, 0),
                      ("title", pyodbc.SQL_VARCHAR, "VARCHAR", 80, 0),
                      ("price", pyodbc.SQL_NUMERIC, "NUMERIC", 10, 0),
                      ("in_stock", pyodbc.SQL_VARCHAR, "VARCHAR", 5, 1),
                      ("weight_kg", pyodbc.SQL_DOUBLE, "DOUBLE", 53, 1)]),
        ("orders", [("order_id", pyodbc.SQL_INTEGER, "INTEGER", 10, 0),
                    ("customer_id", pyodbc.SQL_INTEGER, "INTEGER", 10, 0),
                    ("ordered_at", pyodbc.SQL_TYPE_TIMESTAMP, "TIMESTAMP", 19, 1),
                    ("status", pyodbc.SQL_VARCHAR, "VARCHAR", 10, 0),
                    ("note", pyodbc.SQL_VARCHAR, "VARCHAR", 200, 1)]),
    ],
)
def test_columns_have_the_schema_types(cnxn, table, expected):
    rows = cnxn.cursor().columns(table=table).fetchall()
    got = [(r.column_name, r.data_type, r.type_name, r.column_size, r.nullable) for r in rows]
    assert got == expected
    assert [r.ordinal_position for r in rows] == list(range(1, len(expected) + 1))


def test_inferred_columns(cnxn):
    rows = {r.column_name: r for r in cnxn.cursor().columns(table="customers")}
    assert rows["id"].data_type == pyodbc.SQL_INTEGER
    assert rows["joined"].data_type == pyodbc.SQL_TYPE_DATE
    assert rows["name"].data_type == pyodbc.SQL_VARCHAR


def test_getinfo(cnxn):
    assert cnxn.getinfo(pyodbc.SQL_DBMS_NAME) == "CSV"
    assert cnxn.getinfo(pyodbc.SQL_DRIVER_ODBC_VER) == "03.80"
    assert cnxn.getinfo(pyodbc.SQL_DATA_SOURCE_NAME) == DSN
    assert cnxn.getinfo(pyodbc.SQL_DATA_SOURCE_READ_ONLY) is True
    assert cnxn.getinfo(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR) == '"'
    assert cnxn.getinfo(pyodbc.SQL_MAX_COLUMN_NAME_LEN) == 128
    assert cnxn.getinfo(pyodbc.SQL_TXN_CAPABLE) == 0  # SQL_TC_NONE


def test_fetch_of_every_type(cnxn):
    cur = cnxn.cursor()
    cur.execute("SELECT * FROM customers")
    assert [d[0] for d in cur.description] == ["id", "name", "city", "email", "joined"]
    assert cur.description[0][1] is int
    assert cur.description[4][1] is datetime.date
    rows = cur.fetchall()
    assert rows[1].name == "Zoë Brontë"
    assert rows[4].name == "Li Wei 李伟"
    assert rows[3].name == "Smith, Jane"
    assert rows[2].email is None
    assert rows[0].joined == datetime.date(2021, 3, 14)
    assert rows[4].id == 5

    cur.execute("SELECT sku, price, weight_kg FROM products")
    assert cur.description[1][1] is decimal.Decimal
    rows = cur.fetchall()
    assert rows[0].price == decimal.Decimal("120.50")
    assert rows[3].sku == "P-400"
    assert rows[1].weight_kg == 18.25

    cur.execute("SELECT ordered_at, note FROM orders")
    rows = cur.fetchall()
    assert rows[1].ordered_at == datetime.datetime(2023, 5, 3, 16, 40, 12)
    assert rows[0].note is None
    assert rows[1].note == "gift wrap, please"


def test_commit_and_rollback_are_accepted(cnxn):
    cnxn.commit()
    cnxn.rollback()
    assert cnxn.autocommit is False


def test_queries_with_parameters(cnxn):
    cur = cnxn.cursor()
    rows = cur.execute("SELECT c.name, SUM(l.quantity * l.unit_price) AS spent "
                       "FROM customers c JOIN orders o ON o.customer_id = c.id "
                       "JOIN order_lines l ON l.order_id = o.order_id "
                       "WHERE o.status <> ? GROUP BY c.name ORDER BY spent DESC",
                       "cancelled").fetchall()
    assert [(r.name, r.spent) for r in rows] == [
        ("Smith, Jane", decimal.Decimal("498.00")),
        ("Ada Lovelace", decimal.Decimal("224.80")),
        ("Zoë Brontë", decimal.Decimal("120.50")),
    ]
    assert cur.execute("SELECT title FROM products WHERE price > ? ORDER BY title",
                       100).fetchall()[0].title == "Armchair"
    when = datetime.datetime(2023, 6, 1)
    assert [r.order_id for r in cur.execute(
        "SELECT order_id FROM orders WHERE ordered_at > ? ORDER BY order_id", when)] == [1003, 1004]


def test_connection_string_without_dsn():
    if not DRIVER:
        pytest.skip("no driver path given")
    c = pyodbc.connect("DRIVER={%s};Dir=%s" % (DRIVER, DATA), autocommit=True)
    try:
        assert c.cursor().execute("SELECT * FROM order_lines").fetchall()[4].sku == "P-300"
    finally:
        c.close()


@pytest.mark.parametrize(
    "sql, error, state",
    [
        ("SELECT * FROM missing", pyodbc.ProgrammingError, "42S02"),
        ("SELECT nope FROM orders", pyodbc.ProgrammingError, "42S22"),
        ("SELEC * FROM orders", pyodbc.ProgrammingError, "42000"),
        ("UPDATE orders SET status = 'x'", pyodbc.Error, "HY000"),  # read-only
        ("SELECT * FROM orders WHERE nope = 1", pyodbc.ProgrammingError, "42S22"),
    ],
)
def test_errors_carry_their_sqlstate(cnxn, sql, error, state):
    with pytest.raises(error) as caught:
        cnxn.cursor().execute(sql)
    assert caught.value.args[0] == state


def test_missing_directory_is_08001():
    with pytest.raises(pyodbc.Error) as caught:
        pyodbc.connect("DSN=%s;Dir=/nonexistent/qb-shop" % DSN)
    assert caught.value.args[0] == "08001"
    assert "/nonexistent/qb-shop" in caught.value.args[1]


def test_trace_writes_one_line_per_call_without_the_password(tmp_path):
    log = tmp_path / "trace.log"
    c = pyodbc.connect("DSN=%s;Trace=yes;TraceFile=%s;PWD=s3cret" % (DSN, log))
    c.cursor().execute("SELECT * FROM products").fetchall()
    c.close()
    text = log.read_text()
    lines = text.splitlines()
    assert any("SQLDriverConnect" in l and "PWD=********" in l and l.endswith("= SQL_SUCCESS")
               for l in lines)
    executed = [i for i, l in enumerate(lines)
                if "SQLExecDirectW(" in l and "SELECT * FROM products" in l]
    assert len(executed) == 1
    stmt = lines[executed[0]].split("SQLExecDirectW(")[1].split(",")[0]
    # Handles are reused once freed: count from the execution on.
    fetches = [l for l in lines[executed[0]:] if "SQLFetch(%s)" % stmt in l]
    assert len(fetches) == 5  # four rows and the end
    assert fetches[-1].endswith("= SQL_NO_DATA")
    assert "s3cret" not in text


def test_no_trace_by_default(tmp_path):
    log = tmp_path / "trace.log"
    c = pyodbc.connect("DSN=%s;TraceFile=%s" % (DSN, log))
    c.cursor().tables().fetchall()
    c.close()
    assert not log.exists()
