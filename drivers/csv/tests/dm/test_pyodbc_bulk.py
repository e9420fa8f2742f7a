"""Arrays of parameters through pyodbc's fast_executemany, over the demo shop.

fast_executemany binds a whole batch of rows as one array of parameters and
runs it with one SQLExecute; its results are not read.  Run by ctest with
the private configuration scripts/register wrote (QBCSV_DSN).
"""
import os

import pyodbc
import pytest

DSN = os.environ.get("QBCSV_DSN", "qbshop")


@pytest.fixture
def cursor():
    c = pyodbc.connect("DSN=" + DSN)
    cur = c.cursor()
    cur.fast_executemany = True
    yield cur
    c.close()


@pytest.mark.parametrize(
    "sql, rows",
    [
        ("SELECT title FROM products WHERE sku = ?", [("P-100",), ("P-999",), (None,)]),
        ("SELECT COUNT(*) FROM orders WHERE customer_id = ?", [(1,), (2,), (None,)]),
        # More sets than one batch of pyodbc's buffers, two parameters each.
        ("SELECT order_id FROM orders WHERE customer_id = ? AND status = ?",
         [(n % 5, "shipped") for n in range(2500)]),
    ],
)
def test_an_array_runs_and_the_cursor_goes_on(cursor, sql, rows):
    cursor.executemany(sql, rows)
    assert cursor.execute("SELECT COUNT(*) FROM products").fetchone()[0] == 4


def test_a_set_refused_alone_is_a_warning_every_set_refused_an_error(cursor):
    # "x" is no integer: one such set among good ones does not fail the call.
    cursor.executemany("SELECT COUNT(*) FROM orders WHERE customer_id = ?",
                       [("1",), ("x",), ("2",)])
    with pytest.raises(pyodbc.Error) as failure:
        cursor.executemany("SELECT COUNT(*) FROM orders WHERE customer_id = ?",
                           [("x",), ("y",)])
    assert failure.value.args[0] == "22018"
    # The statement is usable after the failed run.
    assert cursor.execute("SELECT COUNT(*) FROM orders WHERE customer_id = ?", 1).fetchone()[0] == 2
