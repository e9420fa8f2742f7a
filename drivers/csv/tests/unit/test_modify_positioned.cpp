// UPDATE and DELETE ... WHERE CURRENT OF through the kit's entry points
// called directly: a cursor walks a table while a second statement of its
// connection changes the row it stands on; what the cursor fetches next,
// the table's file afterwards (under autocommit, and committed or rolled
// back by hand), and the errors of cursors that stand on no row of one table.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection.h"

namespace {

// A statement with an open cursor named `name`.
struct Cursor {
    // Owned by this object: allocated in the constructor, freed in the destructor.
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    std::string name;

    // name "": the name the driver generates.
    Cursor(Connection &cn, const std::string &sql, const std::string &cursor_name = "c") {
        // The name is settled before the query runs, because ODBC does not let a statement be
        // renamed while its cursor is open.
        SQLAllocHandle(SQL_HANDLE_STMT, cn.dbc, &stmt);
        if (cursor_name.empty()) {
            SQLCHAR text[130] = "";
            SQLSMALLINT length = 0;
            EXPECT_EQ(SQLGetCursorName(stmt, text, sizeof text, &length), SQL_SUCCESS);
            name = (char *)text;
        } else {
            name = cursor_name;
            EXPECT_EQ(SQLSetCursorName(stmt, (SQLCHAR *)name.c_str(), SQL_NTS), SQL_SUCCESS);
        }
        // The ASSERT macros return from the function, which a constructor does not allow, so a
        // failure here is recorded and the test goes on.
        EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS), SQL_SUCCESS)
            << sql << ": " << diag_state(SQL_HANDLE_STMT, stmt);
    }
    // Freeing the statement also closes its cursor, so the scope of a Cursor decides how long its
    // name can be used in WHERE CURRENT OF.
    ~Cursor() { SQLFreeHandle(SQL_HANDLE_STMT, stmt); }
    // A copy would free the same statement handle a second time.
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;

    // The first column of the next row, or "end".
    std::string fetch() {
        // One string carries each outcome: the value, "NULL", "end" after the last row, or "error
        // " with the SQLSTATE. Tests can therefore join and compare fetches as plain text.
        SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) return "end";
        if (!SQL_SUCCEEDED(rc)) return "error " + diag_state(SQL_HANDLE_STMT, stmt);
        char text[64] = "";
        SQLLEN ind = 0;
        SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &ind);
        return ind == SQL_NULL_DATA ? "NULL" : text;
    }
};

// The constraints serve the error cases further down: VARCHAR(5) is too short for 'toolong' (7
// characters), and NOT NULL, PRIMARY KEY and UNIQUE each have an UPDATE that breaks them.
constexpr const char *create_p =
    "CREATE TABLE p (id INTEGER PRIMARY KEY, name VARCHAR(5) NOT NULL, code CHAR(2) UNIQUE)";
// Rows 3 and 4 both have a NULL code, which UNIQUE must let through. Ids run from 1 without a gap,
// so a plain cursor stands on id n after n fetches.
constexpr const char *fill_p = "INSERT INTO p (id, name, code) VALUES (1, 'a', 'k1'), "
                               "(2, 'b', 'k2'), (3, 'c', NULL), (4, 'd', NULL), (5, 'e', 'k5')";
// The exact bytes of the table's file after fill_p: CRLF line ends, and a NULL as an empty field
// without quotes. Keep it in step with fill_p.
constexpr const char *file_p = "id,name,code\r\n1,a,k1\r\n2,b,k2\r\n3,c,\r\n4,d,\r\n5,e,k5\r\n";

// Connection::run answers "ok " and the row count, -1 for CREATE TABLE. A failed ASSERT leaves
// just this helper, not the test that called it.
void make_p(Connection &cn) {
    ASSERT_EQ(cn.run(create_p), "ok -1");
    ASSERT_EQ(cn.run(fill_p), "ok 5");
}

// How a script ends a transaction opened with autocommit off.
enum class End { autocommit, commit, rollback };

// Each script runs once per way of ending the transaction, in a directory of its own, so no run
// sees the changes of another.
TEST(Positioned, ChangesFollowTheCursorAndFetchingGoesOn) {
    // Steps: F fetches (its first column joins `fetched`); U, I and D change
    // the current row: name 'x', id + 10, deleted.
    struct Case {
        const char *cursor;
        // One letter per step, read from left to right by the loop below.
        const char *steps;
        // Only F adds to this text, so "1 2 3" means that the changes in between neither skipped
        // nor repeated a row.
        const char *fetched;
        const char *table; // id|name by id afterwards, when committed
    } cases[] = {
        {"SELECT id, name FROM p", "FUFFFFF", "1 2 3 4 5 end", "1|x 2|b 3|c 4|d 5|e"},
        {"SELECT id FROM p", "FFDFDFFF", "1 2 3 4 5 end", "1|a 4|d 5|e"},
        {"SELECT id FROM p", "FDFFDFUFU", "1 2 3 4 5", "2|b 4|x 5|x"},
        {"SELECT id FROM p", "FDFDFDFDFDF", "1 2 3 4 5 end", ""},
        // The new values come from the row's own.
        {"SELECT id FROM p", "FIFDFI", "1 2 3", "4|d 5|e 11|a 13|c"},
        // The rows a WHERE clause passes over keep their place.
        {"SELECT id FROM p WHERE id IN (2, 4, 5) FOR UPDATE OF name", "FDFUF", "2 4 5",
         "1|a 3|c 4|x 5|e"},
        {"SELECT name, id FROM p WHERE name > 'b' FOR UPDATE", "FFDFU", "c d e", "1|a 2|b 3|c 5|x"},
    };
    for (End end : {End::autocommit, End::commit, End::rollback})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.cursor) + " " + c.steps + " end " +
                         std::to_string((int)end));
            // A new directory for each run; the scripts change p, and make_p has to create it
            // afresh.
            qbtest::TempDir dir;
            Connection cn(writable(dir));
            make_p(cn);
            // Switched after make_p, so that the table itself is committed. Otherwise the rollback
            // runs would undo the table too, and file_p would not be on disk to compare with.
            cn.autocommit(end == End::autocommit);
            std::string fetched;
            {
                // The inner block frees the cursor before the transaction is ended below.
                Cursor cursor(cn, c.cursor);
                // For "FIFDFI": row 1 is fetched and becomes 11, row 2 is fetched and deleted, row
                // 3 is fetched and becomes 13. That leaves 4, 5, 11 and 13, and the new id 11 is
                // not met again by the cursor.
                for (const char *step = c.steps; *step; ++step) {
                    const char *sql = *step == 'U' ? "UPDATE p SET name = 'x' WHERE CURRENT OF c"
                                      : *step == 'I'
                                          ? "UPDATE p SET id = id + 10 WHERE CURRENT OF c"
                                      : *step == 'D' ? "DELETE FROM p WHERE CURRENT OF c"
                                                     : nullptr;
                    // No SQL text stands for F, the one step that goes through the cursor's own
                    // statement instead of a second one.
                    if (!sql) {
                        fetched += (fetched.empty() ? "" : " ") + cursor.fetch();
                        continue;
                    }
                    // A positioned change touches exactly the current row, hence a count of 1. The
                    // trace shows the step's index in the script, from 0.
                    EXPECT_EQ(cn.run(sql), "ok 1") << sql << " at step " << step - c.steps;
                }
            }
            EXPECT_EQ(fetched, c.fetched);
            if (end != End::autocommit) {
                // Not yet durable: the file is as it was.
                EXPECT_EQ(dir.read("p.csv"), file_p);
                ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, cn.dbc,
                                     end == End::commit ? SQL_COMMIT : SQL_ROLLBACK),
                          SQL_SUCCESS);
            }
            if (end == End::rollback) {
                // After a rollback the file must still be byte for byte what make_p wrote, so
                // there is no table to compare.
                EXPECT_EQ(dir.read("p.csv"), file_p);
                continue;
            }
            // Read through a new connection, so that the check sees what reached the file and not
            // the state held by the connection that made the changes.
            Connection other(writable(dir));
            std::string table;
            // ORDER BY makes the result independent of where changed rows stand in the file. With
            // no rows left the text stays empty, as the script that deletes each row expects.
            for (const std::string &row : other.rows("SELECT id, name FROM p ORDER BY id"))
                table += (table.empty() ? "" : " ") + row;
            EXPECT_EQ(table, c.table);
        }
}

// With autocommit off, a positioned DELETE must be visible to its own connection at once, and the
// cursor must stay usable across the commits.
TEST(Positioned, TheStatementSeesItsOwnChangesBeforeTheCommit) {
    qbtest::TempDir dir;
    Connection cn(writable(dir));
    make_p(cn);
    cn.autocommit(false);
    // The empty name makes Cursor ask the driver for the generated one, which the statements below
    // then build into their SQL.
    Cursor cursor(cn, "SELECT id FROM p", "");
    // Searching from the end with position 0 finds the text only at the very start, so this is a
    // test for the prefix that ODBC gives to generated names.
    EXPECT_EQ(cursor.name.rfind("SQL_CUR", 0), 0u) << cursor.name;
    EXPECT_EQ(cursor.fetch(), "1");
    SQLHSTMT stmt;
    // A bare statement instead of cn.run, so that SQLRowCount can be asked directly.
    SQLAllocHandle(SQL_HANDLE_STMT, cn.dbc, &stmt);
    const std::string sql = "DELETE FROM p WHERE CURRENT OF " + cursor.name;
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS), SQL_SUCCESS)
        << diag_state(SQL_HANDLE_STMT, stmt);
    // A start value that can be told from the expected 1, and also from the -1 that ODBC uses for
    // an unknown count.
    SQLLEN count = -2;
    SQLRowCount(stmt, &count);
    EXPECT_EQ(count, 1);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    // Four of the five rows are left, although nothing has been committed yet.
    EXPECT_EQ(cn.rows("SELECT COUNT(*) FROM p"), std::vector<std::string>{"4"});
    // A commit keeps the cursor open and its rows still name the table's.
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, cn.dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(cursor.fetch(), "2");
    EXPECT_EQ(cn.run("UPDATE p SET name = 'y' WHERE CURRENT OF " + cursor.name), "ok 1");
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, cn.dbc, SQL_COMMIT), SQL_SUCCESS);
    // Both commits are in the file: row 1 is gone and row 2 has its new name, while the remaining
    // rows are unchanged.
    EXPECT_EQ(dir.read("p.csv"), "id,name,code\r\n2,y,k2\r\n3,c,\r\n4,d,\r\n5,e,k5\r\n");
}

// The statement is prepared once and must look up the cursor's current row anew at each execution.
TEST(Positioned, APreparedStatementRunsOnEachRowWithItsParameter) {
    qbtest::TempDir dir;
    Connection cn(writable(dir));
    make_p(cn);
    Cursor cursor(cn, "SELECT id FROM p WHERE id <> 3");
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, cn.dbc, &stmt);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR *)"UPDATE p SET name = ? WHERE CURRENT OF c", SQL_NTS),
              SQL_SUCCESS);
    // Bound by address: name and ind must live until the last SQLExecute, and the loop refills
    // name before each run.
    char name[8] = "";
    SQLLEN ind = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, name,
                               sizeof name, &ind),
              SQL_SUCCESS);
    // The query leaves out id 3, so the loop runs for 1, 2, 4 and 5.
    for (std::string id; (id = cursor.fetch()) != "end";) {
        // Id 4 gives "n4", which fits both the buffer and VARCHAR(5).
        std::snprintf(name, sizeof name, "n%s", id.c_str());
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diag_state(SQL_HANDLE_STMT, stmt);
        SQLLEN count = -2;
        SQLRowCount(stmt, &count);
        EXPECT_EQ(count, 1);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(dir.read("p.csv"), "id,name,code\r\n1,n1,k1\r\n2,n2,k2\r\n3,c,\r\n4,n4,\r\n"
                                 "5,n5,k5\r\n");
}

// Each case puts a cursor in some position, tries one positioned statement, and checks the
// SQLSTATE, the untouched table and the cursor's further use.
TEST(Positioned, CursorsThatStandOnNoRowOfTheTableAreRefused) {
    struct Case {
        const char *cursor;
        // With 0 the cursor is open but stands before the first row; with -1 it has passed the
        // last one. Both give 24000.
        int fetches;           // before the positioned statement; -1: until the end
        // Runs after the fetches and must change exactly one row, as the check for "ok 1" below
        // demands.
        const char *meanwhile; // run on another statement first (or null)
        const char *sql;       // positioned, on cursor c
        const char *state;
        // A piece of the message is enough, so its wording can change around it.
        const char *named; // in the message (or null)
    } cases[] = {
        {"SELECT id FROM p", 1, nullptr, "DELETE FROM p WHERE CURRENT OF nosuch", "34000",
         "nosuch"},
        {"SELECT id FROM p", 0, nullptr, "DELETE FROM p WHERE CURRENT OF c", "24000", nullptr},
        {"SELECT id FROM p", -1, nullptr, "UPDATE p SET name = 'x' WHERE CURRENT OF c", "24000",
         nullptr},
        {"SELECT id FROM p", 1, "DELETE FROM p WHERE CURRENT OF c",
         "DELETE FROM p WHERE CURRENT OF c", "24000", "deleted"},
        {"SELECT p.id FROM p, q", 1, nullptr, "DELETE FROM p WHERE CURRENT OF c", "42000",
         "not updatable"},
        {"SELECT name, COUNT(*) FROM p GROUP BY name", 1, nullptr,
         "UPDATE p SET name = 'x' WHERE CURRENT OF c", "42000", "not updatable"},
        {"SELECT DISTINCT name FROM p", 1, nullptr, "DELETE FROM p WHERE CURRENT OF c", "42000",
         "not updatable"},
        {"SELECT id FROM p ORDER BY id", 1, nullptr, "DELETE FROM p WHERE CURRENT OF c", "42000",
         "not updatable"},
        {"SELECT id FROM (SELECT id FROM p) AS d", 1, nullptr, "DELETE FROM p WHERE CURRENT OF c",
         "42000", "not updatable"},
        {"SELECT id FROM p", 1, nullptr, "DELETE FROM q WHERE CURRENT OF c", "42000", "q"},
        // Changed by something other than the cursor since it opened.
        {"SELECT id FROM p", 2, "DELETE FROM p WHERE id = 1",
         "UPDATE p SET name = 'x' WHERE CURRENT OF c", "HY000", "changed"},
        {"SELECT id FROM p", 1, "UPDATE p SET name = 'y' WHERE id = 1",
         "UPDATE p SET name = 'x' WHERE CURRENT OF c", "HY000", "changed"},
        // Even where the cursor's row would still be found.
        {"SELECT id FROM p", 1, "INSERT INTO p (id, name) VALUES (6, 'f')",
         "DELETE FROM p WHERE CURRENT OF c", "HY000", "changed"},
        // Constraints hold as for any UPDATE; the row stays as it was.
        {"SELECT id FROM p", 1, nullptr, "UPDATE p SET name = NULL WHERE CURRENT OF c", "23000",
         "name"},
        {"SELECT id FROM p", 1, nullptr, "UPDATE p SET id = 2 WHERE CURRENT OF c", "23000",
         "PRIMARY KEY"},
        {"SELECT id FROM p", 3, nullptr, "UPDATE p SET code = 'k5' WHERE CURRENT OF c", "23000",
         "UNIQUE"},
        {"SELECT id FROM p", 1, nullptr, "UPDATE p SET name = 'toolong' WHERE CURRENT OF c",
         "22001", nullptr},
        {"SELECT id FROM p", 1, nullptr, "UPDATE p SET id = 'abc' WHERE CURRENT OF c", "22018",
         nullptr},
        {"SELECT id FROM p", 1, nullptr, "UPDATE p SET nosuch = 1 WHERE CURRENT OF c", "42S22",
         nullptr},
    };
    // The refusals must be the same whether or not a transaction is open.
    for (bool autocommit : {true, false})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.cursor) + " / " + c.sql);
            qbtest::TempDir dir;
            Connection cn(writable(dir));
            make_p(cn);
            ASSERT_EQ(cn.run("CREATE TABLE q (id INTEGER)"), "ok -1");
            // q needs a row: joined with an empty table, the cursor over p and q would return
            // nothing, and its first fetch would be "end".
            ASSERT_EQ(cn.run("INSERT INTO q (id) VALUES (1)"), "ok 1");
            cn.autocommit(autocommit);
            Cursor cursor(cn, c.cursor);
            // For -1 this loop does the fetching, and the counting loop after it does not run at
            // all.
            if (c.fetches < 0)
                while (cursor.fetch() != "end") {
                }
            for (int i = 0; i < c.fetches; ++i)
                ASSERT_NE(cursor.fetch(), "end");
            if (c.meanwhile) {
                ASSERT_EQ(cn.run(c.meanwhile), "ok 1");
            }
            // Taken after the meanwhile statement, so its change belongs to the expected state and
            // only an effect of the refused statement would show.
            const std::vector<std::string> before = cn.rows("SELECT id, name, code FROM p");
            std::string message;
            EXPECT_EQ(cn.run(c.sql, &message), std::string("error ") + c.state);
            if (c.named) {
                EXPECT_NE(message.find(c.named), std::string::npos) << message;
            }
            EXPECT_EQ(cn.rows("SELECT id, name, code FROM p"), before);
            // The cursor goes on from where it stood.
            if (std::string(c.cursor) == "SELECT id FROM p" && c.fetches > 0) {
                // Ids equal positions in p, so after 3 fetches the next is "4". This also holds
                // where another statement has changed p: the cursor can no longer be used for
                // changes, but it still fetches.
                EXPECT_EQ(cursor.fetch(), std::to_string(c.fetches + 1));
            }
        }
}

// Covers what counts as a current row: the rowset size, whether the cursor is open, and which
// connection it belongs to.
TEST(Positioned, OnlyAnOpenCursorWithARowsetOfOneRowHasACurrentRow) {
    qbtest::TempDir dir;
    Connection cn(writable(dir));
    make_p(cn);
    Cursor cursor(cn, "SELECT id FROM p");
    ASSERT_EQ(SQLSetStmtAttr(cursor.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0), SQL_SUCCESS);
    SQLULEN fetched = 0;
    // SQLFetch stores the number of rows it got here, so the variable has to outlive the fetches.
    SQLSetStmtAttr(cursor.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    // Rows 1 and 2 in one rowset: which of them is meant cannot be said.
    ASSERT_EQ(SQLFetch(cursor.stmt), SQL_SUCCESS);
    EXPECT_EQ(cn.run("DELETE FROM p WHERE CURRENT OF c"), "error 24000");
    // The next fetch starts after the rowset of rows 1 and 2, so it returns row 3 alone, and that
    // is the row the DELETE removes.
    ASSERT_EQ(SQLSetStmtAttr(cursor.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(cursor.stmt), SQL_SUCCESS);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(cn.run("DELETE FROM p WHERE CURRENT OF c"), "ok 1");
    EXPECT_EQ(dir.read("p.csv"), "id,name,code\r\n1,a,k1\r\n2,b,k2\r\n4,d,\r\n5,e,k5\r\n");
    // A closed cursor is no cursor of that name.
    SQLFreeStmt(cursor.stmt, SQL_CLOSE);
    // The state is 34000, an unknown name, and not 24000: closing takes the cursor out of the
    // lookup even though its statement still exists.
    EXPECT_EQ(cn.run("DELETE FROM p WHERE CURRENT OF c"), "error 34000");
    // Another connection's cursor is not this one's.
    Cursor open(cn, "SELECT id FROM p", "d");
    EXPECT_EQ(open.fetch(), "1");
    Connection other(writable(dir));
    EXPECT_EQ(other.run("DELETE FROM p WHERE CURRENT OF d"), "error 34000");
    // The refused attempt of the other connection has left cursor d on its row.
    EXPECT_EQ(cn.run("DELETE FROM p WHERE CURRENT OF d"), "ok 1");
}

// The cursor's own change at row 1 does not stop it, but a commit from another connection does.
TEST(Positioned, AChangeCommittedByAnotherConnectionStopsTheCursor) {
    qbtest::TempDir dir;
    Connection cn(writable(dir)), other(writable(dir));
    make_p(cn);
    Cursor cursor(cn, "SELECT id FROM p");
    EXPECT_EQ(cursor.fetch(), "1");
    EXPECT_EQ(cn.run("UPDATE p SET name = 'x' WHERE CURRENT OF c"), "ok 1");
    EXPECT_EQ(other.run("DELETE FROM p WHERE id = 1"), "ok 1");
    // Fetching goes on after the foreign change; what is refused is the next positioned change.
    EXPECT_EQ(cursor.fetch(), "2");
    EXPECT_EQ(cn.run("UPDATE p SET name = 'x' WHERE CURRENT OF c"), "error HY000");
    // Row 1 is gone through the other connection, and row 2 keeps its name because the last UPDATE
    // was refused.
    EXPECT_EQ(dir.read("p.csv"), "id,name,code\r\n2,b,k2\r\n3,c,\r\n4,d,\r\n5,e,k5\r\n");
}

TEST(Positioned, InfoSaysWhatTheDataSourceDoes) {
    qbtest::TempDir dir;
    // Written directly, because the first connection to open it is the read-only one.
    dir.write("p.csv", "id\n1\n");
    struct Case {
        bool read_only;
        SQLUINTEGER statements, attributes;
    } cases[] = {
        {true, 0, SQL_CA1_NEXT},
        {false, SQL_PS_POSITIONED_UPDATE | SQL_PS_POSITIONED_DELETE | SQL_PS_SELECT_FOR_UPDATE,
         SQL_CA1_NEXT | SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE |
             SQL_CA1_SELECT_FOR_UPDATE},
    };
    // The read-only case has to come first: the writable one deletes the single row, after which a
    // fetch would give "end" instead of "1".
    for (const Case &c : cases) {
        Connection cn(c.read_only ? "Dir=" + dir.path() : writable(dir));
        // The read-only case expects 0 for the statements, so starting from 99 shows that
        // SQLGetInfo really wrote an answer.
        SQLUINTEGER statements = 99, attributes = 99;
        SQLGetInfo(cn.dbc, SQL_POSITIONED_STATEMENTS, &statements, sizeof statements, nullptr);
        SQLGetInfo(cn.dbc, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &attributes, sizeof attributes,
                   nullptr);
        EXPECT_EQ(statements, c.statements);
        EXPECT_EQ(attributes, c.attributes);
        // FOR UPDATE is a query either way; the change is refused when read-only.
        Cursor cursor(cn, "SELECT id FROM p FOR UPDATE");
        EXPECT_EQ(cursor.fetch(), "1");
        EXPECT_EQ(cn.run("DELETE FROM p WHERE CURRENT OF c"), c.read_only ? "error HY000" : "ok 1");
    }
}

} // namespace
