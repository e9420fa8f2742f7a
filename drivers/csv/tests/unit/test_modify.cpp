// Statements that change a CSV data source, through the kit's entry points
// called directly: each statement's outcome (its row count or SQLSTATE) and
// the table's file afterwards, constraints, statement atomicity,
// transactions between two connections, and read-only data sources.
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection.h"

namespace {

// The table every case of the statement table starts from.
constexpr const char *create_t =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(5) NOT NULL DEFAULT 'n', "
    "amount NUMERIC(6,2), r DOUBLE, at TIMESTAMP(3), day DATE, code CHAR(3) UNIQUE)";
// Row 1 takes key 1 and the unique code 'x1', so later cases can collide with either; row 2 leaves
// code NULL for the cases that test NULL. Neither row names amount, r, at or day, which therefore
// stay NULL.
constexpr const char *fill_t =
    "INSERT INTO t (id, name, code) VALUES (1, 'a', 'x1'), (2, 'b', NULL)";
constexpr const char *header = "id,name,amount,r,at,day,code\r\n";
// A NULL is written as nothing between two commas, so row 1 has four empty fields between name and
// code. An empty string is written as "" instead, as the case with name '' below expects, and that
// keeps the two apart when the file is read again.
constexpr const char *rows_1_2 = "1,a,,,,,x1\r\n2,b,,,,,\r\n";

// The limits come from the column types in create_t. NUMERIC(6,2) takes 1234.5, written 1234.50,
// but not the seven digits of 12345.67; 2147483648 is one more than an INTEGER holds. VARCHAR(5)
// counts characters, not bytes: the accented name is five characters in seven bytes and goes in,
// while 'toolong' has seven characters and gives 22001.
TEST(Modify, StatementsGiveTheirRowCountAndTheFile) {
    const std::string unchanged = std::string(header) + rows_1_2;
    // An outcome is "ok" with the row count, or "error" with the SQLSTATE. Several failing cases
    // go wrong only after an earlier row has passed: 10 / (id - 2) gives -10 for row 1 and divides
    // by zero at row 2, and (3), (3) collides within its own statement. The file must then still
    // equal unchanged. INSERT ... SELECT reads the table it adds to, and must add two rows, not go
    // on to read its own.
    struct Case {
        const char *sql;
        const char *outcome;
        std::string file; // t.csv afterwards
    } cases[] = {
        // Values are written as the text that reads back the same value.
        {"INSERT INTO t (id) VALUES (3)", "ok 1", unchanged + "3,n,,,,,\r\n"},
        {"INSERT INTO t (id, name, amount, r, at, day) VALUES (3, 'q\"r', 1234.5, 0.1, "
         "{ts '2001-02-03 04:05:06.5'}, {d '2001-02-03'})",
         "ok 1", unchanged + "3,\"q\"\"r\",1234.50,0.1,2001-02-03 04:05:06.5,2001-02-03,\r\n"},
        {"INSERT INTO t (id, name, r) VALUES (3, 'a,b', 1e300), (4, '', 1e0/3)", "ok 2",
         unchanged + "3,\"a,b\",,1e+300,,,\r\n4,\"\",,0.3333333333333333,,,\r\n"},
        {"INSERT INTO t (id, name) VALUES (3, 'a\nb')", "ok 1", unchanged + "3,\"a\nb\",,,,,\r\n"},
        {"INSERT INTO t (id, name) VALUES (3, '\xc3\xa9t\xc3\xa9s!')", "ok 1",
         unchanged + "3,\xc3\xa9t\xc3\xa9s!,,,,,\r\n"},
        {"INSERT INTO t (id, name) VALUES (3, DEFAULT)", "ok 1", unchanged + "3,n,,,,,\r\n"},
        {"INSERT INTO t (id, code) VALUES (3, NULL), (4, NULL)", "ok 2",
         unchanged + "3,n,,,,,\r\n4,n,,,,,\r\n"},
        {"INSERT INTO t (id, name) SELECT id + 10, name FROM t", "ok 2",
         unchanged + "11,a,,,,,\r\n12,b,,,,,\r\n"},
        // A failing statement changes nothing, its earlier rows included.
        {"INSERT INTO t (id) VALUES (3), (1)", "error 23000", unchanged},
        {"INSERT INTO t (id) VALUES (3), (3)", "error 23000", unchanged},
        {"INSERT INTO t (id, code) VALUES (3, 'x1')", "error 23000", unchanged},
        {"INSERT INTO t (id, name) VALUES (3, NULL)", "error 23000", unchanged},
        {"INSERT INTO t (name) VALUES ('z')", "error 23000", unchanged},
        {"INSERT INTO t (id, name) VALUES (3, 'toolong')", "error 22001", unchanged},
        {"INSERT INTO t (id, amount) VALUES (3, 12345.67)", "error 22003", unchanged},
        {"INSERT INTO t (id) VALUES (2147483648)", "error 22003", unchanged},
        {"INSERT INTO t (id) VALUES ('abc')", "error 22018", unchanged},
        {"INSERT INTO t (id, day) VALUES (3, '2001-13-01')", "error 22008", unchanged},
        {"INSERT INTO t (id, day) VALUES (3, 'soon')", "error 22018", unchanged},
        {"INSERT INTO t (id, name) VALUES (3)", "error 21S01", unchanged},
        {"INSERT INTO t VALUES (3, 'z')", "error 21S01", unchanged},
        {"INSERT INTO t (nope) VALUES (3)", "error 42S22", unchanged},
        {"INSERT INTO missing VALUES (3)", "error 42S02", unchanged},
        {"UPDATE t SET amount = id * 1.5 WHERE id = 2", "ok 1",
         std::string(header) + "1,a,,,,,x1\r\n2,b,3.00,,,,\r\n"},
        {"UPDATE t SET id = id + 10", "ok 2", std::string(header) + "11,a,,,,,x1\r\n12,b,,,,,\r\n"},
        {"UPDATE t SET amount = 1 WHERE id = 99", "ok 0", unchanged},
        {"UPDATE t SET code = NULL WHERE code IS NOT NULL", "ok 1",
         std::string(header) + "1,a,,,,,\r\n2,b,,,,,\r\n"},
        {"UPDATE t SET id = 1", "error 23000", unchanged},
        {"UPDATE t SET name = NULL WHERE id = 1", "error 23000", unchanged},
        {"UPDATE t SET amount = 10 / (id - 2)", "error 22012", unchanged},
        {"UPDATE t SET nope = 1", "error 42S22", unchanged},
        {"DELETE FROM t WHERE code IS NULL", "ok 1", std::string(header) + "1,a,,,,,x1\r\n"},
        {"DELETE FROM t", "ok 2", header},
        {"DELETE FROM t WHERE id / 0 = 1", "error 22012", unchanged},
        {"DELETE FROM t WHERE CURRENT OF c", "error 34000", unchanged}, // no such cursor
    };
    // A new directory and connection for each case keep the cases independent, so each expected
    // file can be worked out from the two starting rows alone. The file is compared after failures
    // too, as the SQLSTATE alone would not show that nothing was written.
    for (const Case &c : cases) {
        qbtest::TempDir dir;
        Connection cn(writable(dir));
        ASSERT_EQ(cn.run(create_t), "ok -1");
        ASSERT_EQ(cn.run(fill_t), "ok 2");
        EXPECT_EQ(cn.run(c.sql), c.outcome) << c.sql;
        EXPECT_EQ(dir.read("t.csv"), c.file) << c.sql;
    }
}

TEST(Modify, TablesWithoutASchemaTakeTheirInferredTypes) {
    qbtest::TempDir dir;
    dir.write("plain.csv", "n,s\n1,ab\n");
    Connection cn(writable(dir));
    // Far longer than the 'ab' from which the type of s is inferred, so a length taken from the
    // data and enforced would refuse it.
    const std::string longer(300, 'x');
    // An inferred length is no limit; an inferred number still is one.
    EXPECT_EQ(cn.run("INSERT INTO plain VALUES (2, '" + longer + "')"), "ok 1");
    // The only value of n in the file is 1, so the column is a number and the text 'two' cannot be
    // converted to it.
    EXPECT_EQ(cn.run("INSERT INTO plain VALUES ('two', 'x')"), "error 22018");
    EXPECT_EQ(cn.run("UPDATE plain SET n = n + 1 WHERE s = 'ab'"), "ok 1");
    // The first row went from 1 to 2 and now has the same n as the inserted row, which is allowed
    // as no key is declared. The lines still end in \n as the file was first written, whereas
    // tables made by CREATE TABLE get \r\n.
    EXPECT_EQ(dir.read("plain.csv"), "n,s\n2,ab\n2," + longer + "\n");
}

TEST(Modify, WrittenValuesReadBackEqual) {
    qbtest::TempDir dir;
    Connection cn(writable(dir));
    ASSERT_EQ(cn.run(create_t), "ok -1");
    // Values that are easily lost in text: an empty string beside a NULL, a negative fraction
    // below one, a double with no exact decimal form, a tiny exponent, milliseconds, the year 1
    // and an embedded quote.
    ASSERT_EQ(
        cn.run("INSERT INTO t (id, name, amount, r, at, day, code) VALUES "
               "(7, '', -0.05, 0.1, {ts '1999-12-31 23:59:59.125'}, {d '0001-01-01'}, 'a\"b'),"
               "(8, 'x', NULL, -2.5e-300, NULL, NULL, NULL)"),
        "ok 2");
    // The condition r = 0.1 finds row 7 only if the text in the file reads back as exactly the
    // same double; row 8 comes in through r < 0. Row 7 must show an empty name where row 8 shows
    // NULL for its missing values.
    EXPECT_EQ(cn.rows("SELECT id, name, amount, r, at, day, code FROM t WHERE r = 0.1 OR r < 0"),
              (std::vector<std::string>{"7||-0.05|0.1|1999-12-31 23:59:59.125|0001-01-01|a\"b",
                                        "8|x|NULL|-2.5e-300|NULL|NULL|NULL"}));
}

// Long text and binary columns: the bytes of a binary field are written
// as hexadecimal digits and read back as the same bytes; a value longer than
// a VARBINARY column is refused.
TEST(Modify, LongAndBinaryColumnsKeepTheirData) {
    qbtest::TempDir dir;
    Connection cn(writable(dir));
    ASSERT_EQ(cn.run("CREATE TABLE blobs (id INTEGER, note LONG VARCHAR, tag VARBINARY(4), "
                     "data LONG VARBINARY)"),
              "ok -1");
    // Only the lines for columns 2 to 4 are looked for, so the rest of the section can change
    // without breaking this test.
    EXPECT_NE(dir.read("schema.ini")
                  .find("Col2 = note LONGVARCHAR\nCol3 = tag VARBINARY(4)\n"
                        "Col4 = data LONGVARBINARY\n"),
              std::string::npos)
        << dir.read("schema.ini");
    const std::string long_text(5000, 'x');
    // The first byte of X'00FF10' is zero, so the value would be cut to nothing if it were handled
    // as a zero-terminated string. X'' is an empty value, not a NULL.
    ASSERT_EQ(cn.run("INSERT INTO blobs VALUES (1, '" + long_text + "', X'00FF10', X'')"), "ok 1");
    // A character string given to a binary column is taken as hexadecimal digits in either case:
    // '0a0B' is two bytes, and reads back as 0A0B.
    ASSERT_EQ(cn.run("INSERT INTO blobs VALUES (2, 'a,\"b\"', '0a0B', NULL)"), "ok 1");
    // Five bytes for a VARBINARY(4). The next statement fails for another reason, text that is not
    // hexadecimal, and so has another SQLSTATE.
    EXPECT_EQ(cn.run("INSERT INTO blobs VALUES (3, 'x', X'0102030405', NULL)"), "error 22001");
    EXPECT_EQ(cn.run("INSERT INTO blobs VALUES (3, 'x', 'not hex', NULL)"), "error 22018");
    // The length stands in for the 5000 characters of the first note; the second, a,"b", has 5
    // once its quotes are read back. In the last column the empty value of row 1 and the NULL of
    // row 2 must stay different.
    EXPECT_EQ(cn.rows("SELECT id, {fn LENGTH(note)}, tag, data FROM blobs ORDER BY id"),
              (std::vector<std::string>{"1|5000|00FF10|", "2|5|0A0B|NULL"}));
}

TEST(Modify, DefinitionsAreKeptInTheSchemaFile) {
    qbtest::TempDir dir;
    Connection cn(writable(dir));
    EXPECT_EQ(cn.run("CREATE TABLE \"My Items\" (a CHAR(2), b VARCHAR(40) NOT NULL, c SMALLINT, "
                     "d BIGINT, e DECIMAL(9,3), f REAL, g FLOAT, h DOUBLE PRECISION, i TIME(2), "
                     "j TIMESTAMP, k INTEGER DEFAULT 5, PRIMARY KEY (a, c), UNIQUE (d))"),
              "ok -1");
    EXPECT_EQ(dir.read("My Items.csv"), "a,b,c,d,e,f,g,h,i,j,k\r\n");
    // The stored form is not the statement's own text: a and c become NOT NULL because they are in
    // the primary key, DOUBLE PRECISION becomes DOUBLE, and the default 5 is kept in quotes.
    // Default11 carries the number of its column, k, while Unique1 belongs to column d, the
    // fourth.
    EXPECT_EQ(
        dir.read("schema.ini"),
        "[My Items.csv]\nColNameHeader = True\nFormat = CSVDelimited\n"
        "Col1 = a CHAR(2) NOT NULL\nCol2 = b VARCHAR(40) NOT NULL\nCol3 = c SMALLINT NOT NULL\n"
        "Col4 = d BIGINT\nCol5 = e DECIMAL(9,3)\nCol6 = f REAL\nCol7 = g FLOAT\n"
        "Col8 = h DOUBLE\nCol9 = i TIME(2)\nCol10 = j TIMESTAMP\nCol11 = k INTEGER\n"
        "PrimaryKey = \"a\",\"c\"\nUnique1 = \"d\"\nDefault11 = '5'\n");
    // The columns left out are d, which is unique but may be NULL, and k, whose default must come
    // back from the stored definition.
    EXPECT_EQ(cn.run("INSERT INTO \"My Items\" (a, b, c) VALUES ('p', 'q', 1)"), "ok 1");
    EXPECT_EQ(cn.rows("SELECT k FROM \"My Items\""), std::vector<std::string>{"5"});

    // Unlike the cases of the first test, these share one connection and run in order: by_b has to
    // exist for the second CREATE INDEX to fail, and the second DROP INDEX fails because the first
    // one worked. The first two cases show that table and column names are compared without regard
    // to case.
    struct Case {
        const char *sql;
        const char *outcome;
    } cases[] = {
        {"CREATE TABLE \"my items\" (a INTEGER)", "error 42S01"},
        {"CREATE TABLE u (a INTEGER, A INTEGER)", "error 42S21"},
        {"CREATE TABLE u (a VARBINARY(0))", "error 42000"},
        {"CREATE TABLE u (a INTEGER, PRIMARY KEY (b))", "error 42S22"},
        {"CREATE INDEX by_b ON \"My Items\" (b)", "ok -1"},
        {"CREATE INDEX by_b ON \"My Items\" (c)", "error 42S11"},
        {"CREATE INDEX by_x ON \"My Items\" (nope)", "error 42S22"},
        {"CREATE INDEX by_x ON nope (a)", "error 42S02"},
        {"DROP INDEX by_b", "ok -1"},
        {"DROP INDEX by_b", "error 42S12"},
        {"DROP TABLE nope", "error 42S02"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cn.run(c.sql), c.outcome) << c.sql;

    // A unique index is kept like a UNIQUE constraint, and refused over
    // rows that already repeat a value.
    EXPECT_EQ(cn.run("INSERT INTO \"My Items\" (a, b, c) VALUES ('r', 'q', 2)"), "ok 1");
    // Both rows now have 'q' in b, so the index cannot be unique. Column c holds 1 and 2, so the
    // next index is accepted.
    EXPECT_EQ(cn.run("CREATE UNIQUE INDEX one_b ON \"My Items\" (b)"), "error 23000");
    EXPECT_EQ(cn.run("CREATE UNIQUE INDEX one_c ON \"My Items\" (c)"), "ok -1");
    // The primary key would allow this, since ('p', 1) and ('r', 1) differ in a; only the unique
    // index on c is broken, which shows that it is enforced on later statements.
    EXPECT_EQ(cn.run("UPDATE \"My Items\" SET c = 1"), "error 23000");

    EXPECT_EQ(cn.run("DROP TABLE \"MY ITEMS\""), "ok -1");
    EXPECT_EQ(dir.read("My Items.csv"), "<missing>");
    // Dropping the table takes its section out of schema.ini, which held no other, so nothing is
    // left in it.
    EXPECT_EQ(dir.read("schema.ini"), "");
}

TEST(Modify, PreparedInsertRunsAgainWithEachParameter) {
    qbtest::TempDir dir;
    Connection cn(writable(dir));
    ASSERT_EQ(cn.run(create_t), "ok -1");
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, cn.dbc, &stmt);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR *)"INSERT INTO t (id, name) VALUES (?, ?)", SQL_NTS),
              SQL_SUCCESS);
    SQLINTEGER id = 0;
    char name[16];
    SQLLEN name_length = SQL_NTS;
    // Binding stores addresses, not values: each SQLExecute reads id, name and name_length as they
    // are at that moment. One binding thus serves all three passes, and the variables must outlive
    // the last execution.
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, name, sizeof name,
                     &name_length);
    for (int i = 1; i <= 3; ++i) {
        id = i;
        std::snprintf(name, sizeof name, "n%d", i);
        // On the second pass the indicator makes the parameter NULL whatever the buffer holds. The
        // third pass then shows that a failed execution leaves the statement prepared and its
        // bindings in place.
        name_length = i == 2 ? SQL_NULL_DATA : SQL_NTS;
        const SQLRETURN rc = SQLExecute(stmt);
        if (i == 2) {
            EXPECT_EQ(rc, SQL_ERROR); // name is NOT NULL
            EXPECT_EQ(diag_state(SQL_HANDLE_STMT, stmt), "23000");
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << diag_state(SQL_HANDLE_STMT, stmt);
            // A start value that is neither a real count nor the -1 used for "no count", so a call
            // that sets nothing is noticed.
            SQLLEN count = -2;
            SQLRowCount(stmt, &count);
            EXPECT_EQ(count, 1);
        }
    }
    // A direct statement is not kept prepared: it does not run again.
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"INSERT INTO t (id) VALUES (4)", SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(diag_state(SQL_HANDLE_STMT, stmt), "HY010");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    // Row 2 is missing because its execution failed, and row 4 has the default name because the
    // direct statement gave none.
    EXPECT_EQ(dir.read("t.csv"), std::string(header) + "1,n1,,,,,\r\n3,n3,,,,,\r\n4,n,,,,,\r\n");
}

TEST(Modify, TransactionsAreSeenByTheirConnectionOnly) {
    qbtest::TempDir dir;
    Connection a(writable(dir)), b(writable(dir));
    ASSERT_EQ(a.run(create_t), "ok -1");
    ASSERT_EQ(a.run(fill_t), "ok 2");
    const std::string before = std::string(header) + rows_1_2;
    // Done after the table is made and filled, so those two rows are already committed. Connection
    // b stays in autocommit mode until further down.
    ASSERT_EQ(SQLSetConnectAttr(a.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
              SQL_SUCCESS);
    EXPECT_EQ(a.run("INSERT INTO t (id) VALUES (3)"), "ok 1");
    EXPECT_EQ(a.run("UPDATE t SET name = 'c' WHERE id = 3"), "ok 1");
    EXPECT_EQ(a.run("DELETE FROM t WHERE id = 1"), "ok 1");
    // The three pending changes build on each other: row 3 is inserted and then renamed, and row 1
    // is deleted. Connection b and the file must still show the committed rows 1 and 2.
    EXPECT_EQ(a.rows("SELECT id, name FROM t ORDER BY id"),
              (std::vector<std::string>{"2|b", "3|c"}));
    EXPECT_EQ(b.rows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(dir.read("t.csv"), before);
    // A failing statement keeps the transaction's earlier changes.
    EXPECT_EQ(a.run("INSERT INTO t (id) VALUES (2)"), "error 23000");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, a.dbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(a.rows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(dir.read("t.csv"), before);

    // Ending a transaction does not turn autocommit back on, so this insert belongs to a new
    // transaction and needs its own commit.
    EXPECT_EQ(a.run("INSERT INTO t (id) VALUES (4)"), "ok 1");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, a.dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(b.rows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "2", "4"}));

    // Two transactions changing one table: the second to commit loses.
    ASSERT_EQ(SQLSetConnectAttr(b.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
              SQL_SUCCESS);
    // Both transactions start from rows 1, 2 and 4. The new keys 5 and 6 do not clash, so the
    // failure of b's commit comes from the two changing the same table, not from a constraint.
    EXPECT_EQ(a.run("INSERT INTO t (id) VALUES (5)"), "ok 1");
    EXPECT_EQ(b.run("INSERT INTO t (id) VALUES (6)"), "ok 1");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, a.dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, b.dbc, SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(diag_state(SQL_HANDLE_DBC, b.dbc), "40001");
    // Row 5 is there and row 6 is not: the failed commit dropped b's change, and b now reads what
    // a committed.
    EXPECT_EQ(b.rows("SELECT id FROM t ORDER BY id"),
              (std::vector<std::string>{"1", "2", "4", "5"}));

    // Turning autocommit on commits; COMMIT and ROLLBACK statements end
    // the transaction too.
    EXPECT_EQ(b.run("INSERT INTO t (id) VALUES (7)"), "ok 1");
    EXPECT_EQ(b.run("ROLLBACK"), "ok -1");
    EXPECT_EQ(b.run("INSERT INTO t (id) VALUES (8)"), "ok 1");
    EXPECT_EQ(SQLSetConnectAttr(b.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0),
              SQL_SUCCESS);
    // Of the rows b inserted, 6 went with the failed commit and 7 with the ROLLBACK; only 8 was
    // committed, by the switch to autocommit.
    EXPECT_EQ(a.rows("SELECT id FROM t WHERE id > 5"), std::vector<std::string>{"8"});

    SQLUSMALLINT capable = 0;
    SQLUINTEGER isolation = 0;
    SQLGetInfo(a.dbc, SQL_TXN_CAPABLE, &capable, sizeof capable, nullptr);
    SQLGetInfo(a.dbc, SQL_DEFAULT_TXN_ISOLATION, &isolation, sizeof isolation, nullptr);
    EXPECT_EQ(capable, SQL_TC_DDL_COMMIT);
    EXPECT_EQ(isolation, (SQLUINTEGER)SQL_TXN_READ_COMMITTED);
    // Cleared so that the next check cannot pass on the value SQLGetInfo left behind.
    isolation = 0;
    SQLGetConnectAttr(a.dbc, SQL_ATTR_TXN_ISOLATION, &isolation, sizeof isolation, nullptr);
    EXPECT_EQ(isolation, (SQLUINTEGER)SQL_TXN_READ_COMMITTED);
    // Read committed is the level in force: asking for a stricter one is refused with an error and
    // not quietly ignored, while asking for the same one succeeds.
    EXPECT_EQ(SQLSetConnectAttr(a.dbc, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_SERIALIZABLE, 0),
              SQL_ERROR);
    EXPECT_EQ(
        SQLSetConnectAttr(a.dbc, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_READ_COMMITTED, 0),
        SQL_SUCCESS);
}

TEST(Modify, AQueryPreparedBeforeAChangeSeesIt) {
    qbtest::TempDir dir;
    Connection cn(writable(dir));
    ASSERT_EQ(cn.run(create_t), "ok -1");
    ASSERT_EQ(cn.run(fill_t), "ok 2");
    SQLSetConnectAttr(cn.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, cn.dbc, &stmt);
    // Prepared while the table has two rows, and never prepared again: a count fixed at this point
    // would stay 2 after the DELETE.
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR *)"SELECT COUNT(*) FROM t", SQL_NTS), SQL_SUCCESS);
    // Each call runs the statement again and closes the cursor afterwards. Without SQL_CLOSE the
    // next SQLExecute would meet an open cursor; the prepared query itself survives the close.
    auto count = [&] {
        SQLINTEGER n = -1;
        EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS);
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, nullptr);
        SQLFreeStmt(stmt, SQL_CLOSE);
        return n;
    };
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(cn.run("DELETE FROM t WHERE id = 1"), "ok 1");
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, cn.dbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(count(), 2);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST(Modify, OwnChangesAreSeenThroughARelativeDirectory) {
    qbtest::TempDir dir;
    // The working directory belongs to the whole process, so it is kept here and restored at the
    // end for the tests that run later.
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    const std::string path = dir.path();
    ASSERT_EQ(::chdir(path.substr(0, path.rfind('/')).c_str()), 0);
    {
        // With the parent as working directory, the last part of the path is enough to name the
        // data source. The block ends the connection before the working directory changes back, as
        // the relative name would no longer lead to the same place.
        Connection cn("Dir=" + path.substr(path.rfind('/') + 1) + ";ReadOnly=no");
        ASSERT_EQ(cn.run(create_t), "ok -1");
        ASSERT_EQ(cn.run(fill_t), "ok 2");
        SQLSetConnectAttr(cn.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
        EXPECT_EQ(cn.run("DELETE FROM t WHERE id = 1"), "ok 1");
        EXPECT_EQ(cn.rows("SELECT id FROM t"), std::vector<std::string>{"2"});
        // Both sides of the join must see the deletion: 1 x 1 gives 1, whereas one side reading
        // the committed file would give 2, and both sides 4.
        EXPECT_EQ(cn.rows("SELECT COUNT(*) FROM t AS a, t AS b"), std::vector<std::string>{"1"});
    }
    ASSERT_EQ(::chdir(here), 0);
}

TEST(Modify, DisconnectingRollsBack) {
    qbtest::TempDir dir;
    {
        Connection a(writable(dir));
        ASSERT_EQ(a.run(create_t), "ok -1");
        // Switched off only after CREATE TABLE, so the table is there to stay and just the insert
        // is pending when the block ends the connection.
        SQLSetConnectAttr(a.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
        EXPECT_EQ(a.run("INSERT INTO t (id) VALUES (1)"), "ok 1");
    }
    // Read after the block, when the connection is gone: the file has its header line and no row.
    EXPECT_EQ(dir.read("t.csv"), header);
    Connection b(writable(dir));
    EXPECT_EQ(b.rows("SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
}

TEST(Modify, ReadOnlyDataSourcesRefuseWritesAndSaySo) {
    qbtest::TempDir dir;
    // Written directly, because the connections under test refuse to create a table.
    dir.write("t.csv", "a\n1\n");
    // The first case leaves ReadOnly out and expects the same refusals as ReadOnly=yes, so a data
    // source is read-only unless its settings say otherwise.
    struct Case {
        std::string settings;
        const char *named; // in the message
    } cases[] = {
        {"Dir=" + dir.path(), "ReadOnly"},
        {"Dir=" + dir.path() + ";ReadOnly=yes", "ReadOnly"},
    };
    for (const Case &c : cases) {
        Connection cn(c.settings);
        EXPECT_EQ(cn.info_text(SQL_DATA_SOURCE_READ_ONLY), "Y");
        for (const char *sql : {"INSERT INTO t VALUES (2)", "DELETE FROM t", "DROP TABLE t",
                                "CREATE TABLE u (a INTEGER)"}) {
            std::string message;
            EXPECT_EQ(cn.run(sql, &message), "error HY000") << sql;
            EXPECT_NE(message.find(c.named), std::string::npos) << message;
        }
    }
    EXPECT_EQ(dir.read("t.csv"), "a\n1\n");
    Connection rw(writable(dir));
    EXPECT_EQ(rw.info_text(SQL_DATA_SOURCE_READ_ONLY), "N");
    // Permission bits do not stop root from writing, so the directory would not be read-only for
    // it.
    if (::geteuid() != 0) {
        // A directory the process may not write is read-only whatever the setting.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
        Connection locked(writable(dir));
        std::string message;
        EXPECT_EQ(locked.info_text(SQL_DATA_SOURCE_READ_ONLY), "Y");
        // The SQLSTATE is the same as for the setting; only the message tells the user that the
        // directory, not ReadOnly, is the reason.
        EXPECT_EQ(locked.run("DELETE FROM t", &message), "error HY000");
        EXPECT_NE(message.find("cannot be written"), std::string::npos) << message;
        ::chmod(dir.path().c_str(), 0700);
    }
}

} // namespace
