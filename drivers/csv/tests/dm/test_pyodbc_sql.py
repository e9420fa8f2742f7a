"""The CSV driver's SQL through unixODBC and pyodbc, over the demo shop.

Each table row is a query and the rows it must give, worked out by hand
from examples/data (five customers, four orders, five order lines, four
products).  Run by ctest with the private configuration scripts/register
wrote (QBCSV_DSN names its data source).
"""
import datetime
import decimal
import os

import pyodbc
import pytest

DSN = os.environ.get("QBCSV_DSN", "qbshop")
D = decimal.Decimal


@pytest.fixture(scope="module")
def cnxn():
    c = pyodbc.connect("DSN=" + DSN, autocommit=True)
    yield c
    c.close()


def rows(cnxn, sql, *params):
    return [tuple(r) for r in cnxn.cursor().execute(sql, *params).fetchall()]


QUERIES = [
    # joins
    ("inner",
     "SELECT c.name, o.order_id FROM customers c INNER JOIN orders o ON o.customer_id = c.id "
     "ORDER BY o.order_id",
     [("Ada Lovelace", 1001), ("Zoë Brontë", 1002), ("Smith, Jane", 1003), ("Ada Lovelace", 1004)]),
    ("left keeps customers without orders",
     "SELECT c.id, o.order_id FROM customers c LEFT JOIN orders o ON o.customer_id = c.id "
     "ORDER BY c.id, o.order_id",
     [(1, 1001), (1, 1004), (2, 1002), (3, None), (4, 1003), (5, None)]),
    ("right keeps the right side",
     "SELECT c.id, o.order_id FROM orders o RIGHT OUTER JOIN customers c ON o.customer_id = c.id "
     "WHERE o.order_id IS NULL ORDER BY c.id",
     [(3, None), (5, None)]),
    ("full keeps both sides",
     "SELECT p.sku, l.order_id FROM products p FULL OUTER JOIN order_lines l "
     "ON l.sku = p.sku AND l.quantity > 1 ORDER BY p.sku, l.order_id",
     [(None, 1001), (None, 1002), (None, 1004), ("P-100", None), ("P-200", 1003),
      ("P-300", 1001), ("P-400", None)]),
    ("oj escape",
     "SELECT c.id FROM {oj customers c LEFT OUTER JOIN orders o ON o.customer_id = c.id} "
     "WHERE o.order_id IS NULL ORDER BY c.id",
     [(3,), (5,)]),
    ("three tables",
     "SELECT c.name, p.title FROM customers c JOIN orders o ON o.customer_id = c.id "
     "JOIN order_lines l ON l.order_id = o.order_id JOIN products p ON p.sku = l.sku "
     "WHERE o.status = 'shipped' ORDER BY p.title",
     [("Ada Lovelace", "Lamp"), ("Zoë Brontë", "Oak bookcase"), ("Ada Lovelace", 'Rug "Persian"')]),
    # aggregates
    ("group by with every set function",
     "SELECT o.status, COUNT(*), SUM(l.quantity), MIN(l.sku), MAX(l.unit_price) "
     "FROM orders o JOIN order_lines l ON l.order_id = o.order_id GROUP BY o.status ORDER BY o.status",
     [("cancelled", 1, 1, "P-300", D("89.90")), ("open", 1, 2, "P-200", D("249.00")),
      ("shipped", 3, 4, "P-100", D("120.50"))]),
    ("having",
     "SELECT customer_id, COUNT(*) AS n FROM orders GROUP BY customer_id HAVING COUNT(*) > 1",
     [(1, 2)]),
    ("count of a column skips NULLs",
     "SELECT COUNT(*), COUNT(email), COUNT(DISTINCT city) FROM customers", [(5, 4, 5)]),
    ("aggregate of no rows",
     "SELECT COUNT(*), SUM(quantity), MAX(sku) FROM order_lines WHERE quantity > 99",
     [(0, None, None)]),
    # subqueries
    ("in",
     "SELECT name FROM customers WHERE id IN (SELECT customer_id FROM orders "
     "WHERE status = 'shipped') ORDER BY name",
     [("Ada Lovelace",), ("Zoë Brontë",)]),
    ("not exists, correlated",
     "SELECT id FROM customers c WHERE NOT EXISTS "
     "(SELECT 1 FROM orders o WHERE o.customer_id = c.id) ORDER BY id",
     [(3,), (5,)]),
    ("scalar, correlated",
     "SELECT order_id, (SELECT MAX(unit_price) FROM order_lines l WHERE l.order_id = o.order_id) "
     "FROM orders o ORDER BY order_id",
     [(1001, D("89.90")), (1002, D("120.50")), (1003, D("249.00")), (1004, D("89.90"))]),
    ("scalar in a condition",
     "SELECT title FROM products WHERE price > (SELECT AVG(price) FROM products)", [("Armchair",)]),
    ("all",
     "SELECT title FROM products WHERE price > ALL "
     "(SELECT unit_price FROM order_lines WHERE order_id = 1001) ORDER BY title",
     [("Armchair",), ("Oak bookcase",)]),
    ("any",
     "SELECT title FROM products WHERE price = ANY "
     "(SELECT unit_price FROM order_lines WHERE quantity = 2) ORDER BY title",
     [("Armchair",), ("Lamp",)]),
    # order, NULLs first ascending and last descending
    ("nulls ascending",
     "SELECT email FROM customers ORDER BY email",
     [(None,), ("ada@example.com",), ("jane.smith@example.com",), ("li.wei@example.com",),
      ("zoe@example.com",)]),
    ("nulls descending, ties by a second key",
     "SELECT note, order_id FROM orders ORDER BY note DESC, order_id DESC",
     [("gift wrap, please", 1002), ("changed mind", 1004), (None, 1003), (None, 1001)]),
    ("order by a result position and an alias",
     "SELECT sku AS s, quantity * unit_price AS total FROM order_lines ORDER BY 2 DESC, s",
     [("P-200", D("498.00")), ("P-300", D("179.80")), ("P-100", D("120.50")), ("P-300", D("89.90")),
      ("P-400", D("45.00"))]),
    # union
    ("union drops repeats",
     "SELECT customer_id FROM orders UNION SELECT id FROM customers WHERE id < 3 ORDER BY 1",
     [(1,), (2,), (4,)]),
    ("union all keeps them",
     "SELECT customer_id FROM orders UNION ALL SELECT id FROM customers WHERE id < 3 ORDER BY 1",
     [(1,), (1,), (1,), (2,), (2,), (4,)]),
    ("union of text",
     "SELECT name FROM customers WHERE city = 'London' UNION "
     "SELECT title FROM products WHERE price < 50 ORDER BY 1",
     [("Ada Lovelace",), ('Rug "Persian"',)]),
    # scalar functions and escapes
    ("string functions count characters",
     "SELECT {fn LENGTH(name)}, {fn SUBSTRING(name, 1, 3)}, {fn CONCAT(city, '!')}, "
     "{fn LCASE(city)}, {fn LTRIM('  x')} FROM customers WHERE id = 2",
     [(10, "Zoë", "Haworth!", "haworth", "x")]),
    ("date-time functions",
     "SELECT {fn YEAR(ordered_at)}, {fn MONTH(ordered_at)}, {fn DAYOFMONTH(ordered_at)}, "
     "{fn HOUR(ordered_at)}, {fn TIMESTAMPADD(SQL_TSI_DAY, 1, ordered_at)}, "
     "{fn TIMESTAMPDIFF(SQL_TSI_DAY, {ts '2023-05-01 00:00:00'}, ordered_at)} "
     "FROM orders WHERE order_id = 1002",
     [(2023, 5, 3, 16, datetime.datetime(2023, 5, 4, 16, 40, 12), 2)]),
    ("numeric functions",
     "SELECT {fn MOD(quantity, 2)}, {fn FLOOR(unit_price)}, {fn CEILING(unit_price)} "
     "FROM order_lines WHERE order_id = 1002",
     [(1, 120, 121)]),
    ("date, time and timestamp escapes",
     "SELECT {d '2023-05-03'}, {t '16:40:12'}, {ts '2023-05-03 16:40:12.25'} FROM orders "
     "WHERE order_id = 1001",
     [(datetime.date(2023, 5, 3), datetime.time(16, 40, 12),
       datetime.datetime(2023, 5, 3, 16, 40, 12, 250000))]),
    ("escapes compared with columns",
     "SELECT order_id FROM orders WHERE ordered_at > {ts '2023-06-01 00:00:00'} "
     "UNION ALL SELECT id FROM customers WHERE joined < {d '2022-01-01'} ORDER BY 1",
     [(1,), (2,), (1003,), (1004,)]),
    # LIKE
    ("like with an escape character",
     "SELECT sku FROM products WHERE {fn CONCAT(sku, '_%')} LIKE 'P-_00!_!%' ESCAPE '!' "
     "AND title LIKE '%o%' ORDER BY sku",
     [("P-100",)]),
    ("an escaped wildcard matches only itself",
     "SELECT 'escaped', COUNT(*) FROM products WHERE sku LIKE 'P-1!%' ESCAPE '!' "
     "UNION ALL SELECT 'wild', COUNT(*) FROM products WHERE sku LIKE 'P-1%' ORDER BY 1",
     [("escaped", 0), ("wild", 1)]),
    ("like a quote, not like",
     "SELECT title FROM products WHERE title LIKE '%\"%' OR title NOT LIKE '%m%' ORDER BY title",
     [("Oak bookcase",), ('Rug "Persian"',)]),
    # CASE, CAST, COALESCE, NULLIF
    ("case, cast, coalesce, nullif",
     "SELECT sku, CASE WHEN price > 100 THEN 'dear' WHEN price > 50 THEN 'fair' ELSE 'cheap' END, "
     "CAST(price AS INTEGER), CAST(weight_kg AS VARCHAR(10)), NULLIF(in_stock, 'true') "
     "FROM products ORDER BY sku",
     [("P-100", "dear", 120, "31.5", None), ("P-200", "dear", 249, "18.25", "false"),
      ("P-300", "fair", 89, "2.1", None), ("P-400", "cheap", 45, "4", None)]),
    ("simple case and coalesce of a NULL",
     "SELECT CASE status WHEN 'open' THEN 1 ELSE 0 END, COALESCE(note, '-') FROM orders "
     "ORDER BY order_id",
     [(0, "-"), (0, "gift wrap, please"), (1, "-"), (0, "changed mind")]),
    ("casts of date-times take their part",
     "SELECT CAST(ordered_at AS DATE), CAST(ordered_at AS TIME), CAST('2023-01-02' AS DATE), "
     "CAST(12 AS NUMERIC(5,2)), CAST(NULL AS DATE) FROM orders WHERE order_id = 1002",
     [(datetime.date(2023, 5, 3), datetime.time(16, 40, 12), datetime.date(2023, 1, 2), D("12.00"),
       None)]),
]


@pytest.mark.parametrize("sql, expected", [q[1:] for q in QUERIES], ids=[q[0] for q in QUERIES])
def test_query_results(cnxn, sql, expected):
    assert rows(cnxn, sql) == expected


def test_average_of_a_group(cnxn):
    got = rows(cnxn, "SELECT status, AVG(unit_price) FROM orders o JOIN order_lines l "
                     "ON l.order_id = o.order_id WHERE status = 'shipped' GROUP BY status")
    assert len(got) == 1 and got[0][0] == "shipped"
    assert float(got[0][1]) == pytest.approx((89.90 + 45.00 + 120.50) / 3)


# cursor.description: (name, type code, size, nullable) of base and
# expression columns.
DESCRIPTIONS = [
    ("SELECT sku, price, weight_kg, in_stock FROM products",
     [("sku", str, 10, False), ("price", D, 10, False), ("weight_kg", float, None, True),
      ("in_stock", str, 5, True)]),
    ("SELECT order_id, ordered_at FROM orders",
     [("order_id", int, 10, False), ("ordered_at", datetime.datetime, None, True)]),
    ("SELECT joined, {t '10:00:00'} AS t FROM customers",
     [("joined", datetime.date, None, True), ("t", datetime.time, None, False)]),
    # every column of the side a RIGHT or FULL join may leave out is nullable
    ("SELECT o.order_id, c.id FROM orders o RIGHT JOIN customers c ON o.customer_id = c.id",
     [("order_id", int, 10, True), ("id", int, 10, True)]),
    ("SELECT p.sku, l.sku FROM products p FULL JOIN order_lines l ON l.sku = p.sku",
     [("sku", str, 10, True), ("sku", str, None, True)]),
    # a CASE or COALESCE is as wide as its widest branch
    ("SELECT CASE WHEN price > 100 THEN 'dear' ELSE 'cheap' END AS band, "
     "COALESCE(in_stock, title) AS c, COUNT(*) AS n FROM products GROUP BY price, in_stock, title",
     [("band", str, 5, True), ("c", str, 80, True), ("n", int, 10, False)]),
]


@pytest.mark.parametrize("sql, expected", DESCRIPTIONS)
def test_description(cnxn, sql, expected):
    cur = cnxn.cursor().execute(sql)
    got = [(d[0], d[1], d[3], d[6]) for d in cur.description]
    for (name, kind, size, nullable), (gname, gkind, gsize, gnullable) in zip(expected, got):
        assert (gname, gkind, gnullable) == (name, kind, nullable)
        if size is not None:
            assert gsize == size, gname
    assert len(got) == len(expected)
    width = max((d[3] for d in cur.description if d[1] is str), default=0)
    for row in cur.fetchall():
        for value, d in zip(row, cur.description):
            if d[1] is str and value is not None:
                assert len(value) <= d[3] <= width


# Parameters of every Python type, compared with the column of that type.
PARAMETERS = [
    ("SELECT name FROM customers WHERE id = ?", 4, "Smith, Jane"),
    ("SELECT name FROM customers WHERE id = ? - 4294967296", 4294967297, "Ada Lovelace"),
    ("SELECT sku FROM products WHERE weight_kg = ?", 18.25, "P-200"),
    ("SELECT sku FROM products WHERE price = ?", D("89.90"), "P-300"),
    ("SELECT sku FROM products WHERE price = ?", D("89.9000"), "P-300"),
    ("SELECT id FROM customers WHERE name = ?", "Li Wei 李伟", 5),
    ("SELECT id FROM customers WHERE name = ?", "Zoë Brontë", 2),
    ("SELECT sku FROM products WHERE title = ?", 'Rug "Persian"', "P-400"),
    ("SELECT id FROM customers WHERE joined = ?", datetime.date(2022, 1, 20), 3),
    ("SELECT order_id FROM orders WHERE ordered_at = ?",
     datetime.datetime(2023, 5, 3, 16, 40, 12), 1002),
    ("SELECT COUNT(*) FROM orders WHERE note = ? OR ? IS NULL", (None, None), 4),
    ("SELECT COUNT(*) FROM orders WHERE note = ?", None, 0),
    ("SELECT order_id FROM orders WHERE {fn HOUR(ordered_at)} = {fn HOUR(?)}",
     datetime.time(18, 0, 0), 1004),
    ("SELECT COUNT(*) FROM products WHERE price BETWEEN ? AND ?", (50, D("150")), 2),
    ("SELECT name FROM customers WHERE name LIKE ? ESCAPE '!'", "%Jane", "Smith, Jane"),
]


@pytest.mark.parametrize("sql, params, expected", PARAMETERS)
def test_parameters_of_every_type(cnxn, sql, params, expected):
    args = params if isinstance(params, tuple) else (params,)
    got = rows(cnxn, sql, *args)
    assert got == [(expected,)]


# A parameter's value comes back through CAST as the type asked for.
ROUND_TRIPS = [
    ("INTEGER", -2147483648, int),
    ("BIGINT", 2 ** 62 + 1, int),
    ("DOUBLE", 0.1, float),
    ("NUMERIC(20,4)", D("-1234567890123456.7891"), D),
    ("VARCHAR(20)", "naïve 漢字 ok", str),
    ("DATE", datetime.date(2024, 2, 29), datetime.date),
    ("TIMESTAMP", datetime.datetime(2024, 2, 29, 13, 14, 15), datetime.datetime),
    ("TIME", datetime.time(23, 59, 58), datetime.time),
]


@pytest.mark.parametrize("sql_type, value, kind", ROUND_TRIPS)
def test_parameter_round_trips_through_cast(cnxn, sql_type, value, kind):
    cur = cnxn.cursor().execute(
        "SELECT CAST(? AS %s) FROM orders WHERE order_id = 1001" % sql_type, value)
    assert cur.description[0][1] is kind
    assert cur.fetchall()[0][0] == value
    cur = cnxn.cursor().execute(
        "SELECT CAST(? AS %s) FROM orders WHERE order_id = 1001" % sql_type, None)
    assert cur.fetchall()[0][0] is None


def test_bytes_and_bool_parameters(cnxn):
    # A binary value shown as text is its bytes in hexadecimal.
    assert rows(cnxn, "SELECT ? FROM orders WHERE order_id = 1001", b"\x00\xffab") == [("00FF6162",)]
    assert rows(cnxn, "SELECT COUNT(*) FROM orders WHERE 1 = ?", True) == [(4,)]


@pytest.mark.parametrize("value", ["Zoë李" * 5000, bytes(range(256)) * 40, bytes(range(7)) * 3001])
def test_long_parameters_and_results_in_pieces(cnxn, value):
    # Long values travel at execution time and come back in several pieces.
    got = rows(cnxn, "SELECT ? FROM orders WHERE order_id = 1001", value)[0][0]
    assert got == (value if isinstance(value, str) else value.hex().upper())
    if isinstance(value, str):
        assert rows(cnxn, "SELECT {fn LENGTH(?)} FROM orders WHERE order_id = 1001",
                    value) == [(len(value),)]


def test_a_prepared_query_runs_again_with_new_values(cnxn):
    cur = cnxn.cursor()
    sql = "SELECT COUNT(*) FROM order_lines WHERE unit_price > ?"
    assert [cur.execute(sql, limit).fetchone()[0] for limit in (0, D("50"), 100.0, 1000)] == [5, 4, 2, 0]


ERRORS = [
    ("SELECT * FROM nowhere", (), pyodbc.ProgrammingError, "42S02", "nowhere"),
    ("SELECT nowhere FROM customers", (), pyodbc.ProgrammingError, "42S22", "nowhere"),
    ("SELECT c.nope FROM customers c JOIN orders o ON o.customer_id = c.id", (),
     pyodbc.ProgrammingError, "42S22", "nope"),
    ("SELECT id FROM customers WHERE", (), pyodbc.ProgrammingError, "42000", "at 31"),
    ("SELECT id, FROM customers", (), pyodbc.ProgrammingError, "42000", "at 12"),
    ("SELECT id FROM customers WHERE id = ?", (), pyodbc.Error, "07002", "parameter 1"),
    ("SELECT quantity / (line - 1) FROM order_lines", (), pyodbc.DataError, "22012", "Division"),
    ("SELECT CAST(name AS INTEGER) FROM customers", (), pyodbc.DataError, "22018", "cast"),
    ("SELECT id FROM customers WHERE id = ?", ("abc",), pyodbc.DataError, "22018", "cast"),
]


@pytest.mark.parametrize("sql, params, error, state, words", ERRORS)
def test_errors_are_the_right_class_with_their_sqlstate(cnxn, sql, params, error, state, words):
    cur = cnxn.cursor()
    with pytest.raises(pyodbc.Error) as caught:
        cur.execute(sql, *params).fetchall()
    assert type(caught.value) is error
    assert caught.value.args[0] == state
    assert words in caught.value.args[1]
    # The cursor is usable afterwards.
    assert cur.execute("SELECT COUNT(*) FROM products").fetchone()[0] == 4
