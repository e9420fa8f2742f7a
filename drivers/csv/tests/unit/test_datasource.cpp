// The CSV data source's settings, through the kit's entry points called
// directly (no driver manager): what connects, what is refused with 08001,
// and what the delimiter, header and read-only settings do to the data.
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../libraries/support/tests/tempdir.h"

namespace {

// Owns one environment and one connection, opened by the constructor and released by the
// destructor. The constructor asserts nothing: a refused connection still gives a usable object
// whose rc, sqlstate and message the test inspects.
struct Connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLRETURN rc = SQL_ERROR;
    // Both stay empty unless the connect returns SQL_ERROR, and the settings table relies on that
    // for the cases that connect.
    std::string sqlstate, message;

    explicit Connection(const std::string &settings) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        // ODBC requires the version to be set on the environment before a connection handle is
        // allocated from it.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        std::string in = "DRIVER=qbcsv;" + settings;
        // With no prompting, the connection string alone must be enough, so a missing setting ends
        // in an error and not in a dialog.
        rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT);
        if (rc == SQL_ERROR) {
            // An SQLSTATE is five characters plus the terminating zero. Both buffers start empty,
            // so they are valid strings even if no record is found.
            SQLCHAR state[6] = "", text[512] = "";
            SQLINTEGER native;
            SQLSMALLINT length;
            SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &length);
            sqlstate = (char *)state;
            message = (char *)text;
        }
    }
    ~Connection() {
        // ODBC wants a connection closed before its handle is freed, and that handle freed before
        // its environment. A refused connection has nothing to disconnect.
        if (rc != SQL_ERROR) SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    // The rows of a query, each as its fields joined by "|" ("NULL" for
    // NULL), or one line "error <state>".
    std::vector<std::string> rows(const char *sql) {
        SQLHSTMT stmt;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        std::vector<std::string> out;
        // Anything but plain SQL_SUCCESS counts as an error here, including success with a
        // warning.
        if (SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS) != SQL_SUCCESS) {
            SQLCHAR state[6] = "";
            SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, nullptr, nullptr, 0, nullptr);
            out.push_back(std::string("error ") + (char *)state);
        } else {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(stmt, &columns);
            while (SQLFetch(stmt) == SQL_SUCCESS) {
                std::string line;
                for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)columns; ++c) {
                    // Holds 127 bytes and the terminating zero; a longer field would come back
                    // cut, so test data must stay short.
                    char text[128];
                    SQLLEN ind;
                    SQLGetData(stmt, c, SQL_C_CHAR, text, sizeof text, &ind);
                    // The indicator is checked before the buffer, which holds no value for a NULL
                    // field. A row of 2 and NULL gives "2|NULL".
                    line += (c > 1 ? "|" : "") + std::string(ind == SQL_NULL_DATA ? "NULL" : text);
                }
                out.push_back(line);
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return out;
    }
};

TEST(Settings, WhatConnectsAndWhatIsRefused) {
    qbtest::TempDir dir;
    // Also serves as the plain file that the "not a directory" case points Dir at.
    dir.write("t.csv", "a,b\n1,x\n");
    const std::string d = dir.path();
    struct Case {
        std::string settings;
        const char *sqlstate; // "" when it connects
        std::string named;    // a text the message must hold
    };
    // DBQ works in place of Dir, and an unknown key such as Colour does not stop the connection.
    // The numeric settings are tried on both sides of a limit: Threads accepts 0 and 1 but refuses
    // 65 and -1, and SortMemory accepts 16 but refuses 0.
    const Case cases[] = {
        {"Dir=" + d, "", ""},
        {"DBQ=" + d, "", ""},
        {"Dir=" + d + ";Colour=blue", "", ""},
        {"Dir=" + d + ";Charset=utf8", "", ""},
        {"", "08001", "Dir"},
        {"Dir=" + d + "/missing", "08001", d + "/missing"},
        {"Dir=" + d + "/t.csv", "08001", "not a directory"},
        {"Dir=" + d + ";Delimiter=ab", "08001", "Delimiter"},
        {"Dir=" + d + ";Delimiter=\"", "08001", "Delimiter"},
        {"Dir=" + d + ";Charset=latin1", "08001", "latin1"},
        {"Dir=" + d + ";SortMemory=16", "", ""},
        {"Dir=" + d + ";SortMemory=0", "08001", "SortMemory"},
        {"Dir=" + d + ";SortMemory=lots", "08001", "SortMemory"},
        {"Dir=" + d + ";Threads=1", "", ""},
        {"Dir=" + d + ";Threads=0", "", ""},
        {"Dir=" + d + ";Threads=65", "08001", "Threads"},
        {"Dir=" + d + ";Threads=-1", "08001", "Threads"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        Connection conn(c.settings);
        EXPECT_EQ(conn.sqlstate, c.sqlstate);
        // Any result other than SQL_ERROR counts as connected, so success with a warning passes
        // too.
        EXPECT_EQ(conn.rc == SQL_ERROR, *c.sqlstate != '\0');
        // An empty text is found in any message, so this check has effect only for the refused
        // cases.
        EXPECT_NE(conn.message.find(c.named), std::string::npos) << conn.message;
    }
}

TEST(Settings, DelimiterHeaderAndReadOnlyShapeTheData) {
    qbtest::TempDir dir;
    // The second data row ends right after its tab, so its name is an empty unquoted field and
    // must come back as NULL.
    dir.write("tabs.csv", "id\tname\n1\tAda\n2\t\n");
    dir.write("bare.csv", "1,Ada\n2,Zoë\n");
    const std::string d = dir.path();
    {
        // The word "tab" is accepted as a name for the character, while other longer values such
        // as "ab" are refused in the test above.
        Connection tabs("Dir=" + d + ";Delimiter=tab");
        ASSERT_EQ(tabs.rc, SQL_SUCCESS);
        EXPECT_EQ(tabs.rows("SELECT * FROM tabs"), (std::vector<std::string>{"1|Ada", "2|NULL"}));
        char read_only[4] = "";
        SQLGetInfo(tabs.dbc, SQL_DATA_SOURCE_READ_ONLY, read_only, sizeof read_only, nullptr);
        // ReadOnly is not given here, so this pins the default.
        EXPECT_STREQ(read_only, "Y");
    }
    {
        // Without a header row every row is data and the columns are numbered.
        Connection bare("Dir=" + d + ";Header=no;ReadOnly=no");
        ASSERT_EQ(bare.rc, SQL_SUCCESS);
        // Numbering starts at 1, so COL2 is the name column, and Ada from the first line is
        // returned as data.
        EXPECT_EQ(bare.rows("SELECT COL2 FROM bare"), (std::vector<std::string>{"Ada", "Zoë"}));
        char read_only[4] = "";
        SQLGetInfo(bare.dbc, SQL_DATA_SOURCE_READ_ONLY, read_only, sizeof read_only, nullptr);
        EXPECT_STREQ(read_only, "N");
    }
    {
        // With a header row, the same file's first row names its columns.
        Connection named("Dir=" + d);
        EXPECT_EQ(named.rows("SELECT * FROM bare"), (std::vector<std::string>{"2|Zoë"}));
        // The columns are now named 1 and Ada, so COL2 does not exist and the query fails with
        // 42S22, column not found.
        EXPECT_EQ(named.rows("SELECT COL2 FROM bare"), (std::vector<std::string>{"error 42S22"}));
    }
}

} // namespace
