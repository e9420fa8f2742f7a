// The kit's entry points over a data source in memory: handles and their
// sequence rules, diagnostics, result sets and catalog shapes.  Descriptors
// and wide characters are in kit_descriptors.cpp and kit_unicode.cpp.
#include <cstring>

#define FAKE_SOURCE_MAIN
#include "fake_source.h"
#include "kit.h"

using fake::Session;
using fake::state;

namespace {

// ---- handles ---------------------------------------------------------------

TEST(Handles, WrongNullAndFreedHandlesAreInvalidNeverRead) {
    // A handle is a bare pointer value to the application, so the kit must check it before it
    // reads through it. This test passes bad values and live handles of the wrong kind, and
    // expects every call to return SQL_INVALID_HANDLE.
    SQLHENV env;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    // Readable memory that SQLAllocHandle never returned. Refusing it takes more than a null
    // check, and a read from it would not crash, so only the return codes can show that it was
    // turned away.
    int on_stack[64] = {};
    SQLHANDLE wrong[] = {nullptr, env /* freed */, on_stack};
    // The calls below take environment, connection, statement and descriptor handles in turn, so
    // each bad value meets the check for all four kinds. No SQLSTATE is compared, because an
    // invalid handle has no diagnostic area to read one from.
    for (SQLHANDLE h : wrong) {
        SCOPED_TRACE(h);
        SQLCHAR text[32];
        SQLINTEGER native;
        SQLSMALLINT length;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, h), SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, h), SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0),
                  SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLConnect(h, (SQLCHAR *)"x", SQL_NTS, nullptr, 0, nullptr, 0),
                  SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLExecDirect(h, (SQLCHAR *)"SELECT * FROM items", SQL_NTS), SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLFetch(h), SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLGetDescField(h, 0, SQL_DESC_COUNT, text, 0, nullptr), SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, h, 1, text, &native, text, 32, &length),
                  SQL_INVALID_HANDLE);
    }
    // A handle of one kind given as another.
    Session s;
    // These three handles are live, so the refusal must come from their kind. None of the calls
    // may act on them either: the session still has to close normally when it goes out of scope.
    EXPECT_EQ(SQLFetch(s.dbc), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLDisconnect(s.stmt), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, s.env), SQL_INVALID_HANDLE);
}

// Takes one environment and one connection from allocation to release, trying the forbidden call
// at each stage. The steps depend on their order: a refused call must leave the handle as it was,
// since the next step goes on with it.
TEST(Handles, SequenceRules) {
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    // No connection before the application declares its ODBC version.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_ERROR);
    // The error is read from the environment because no connection handle came into being. A
    // failed allocation reports on the parent handle, and the refused statement further down does
    // the same on the connection.
    EXPECT_EQ(state(SQL_HANDLE_ENV, env), "HY010");
    // A known attribute with a value it cannot take gives HY024, while an attribute the
    // environment does not know gives HY092.
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)4, 0), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_ENV, env), "HY024");
    EXPECT_EQ(SQLSetEnvAttr(env, 12345, (SQLPOINTER)1, 0), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_ENV, env), "HY092");
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // The version is fixed once a connection exists; the environment stays.
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_ENV, env), "HY010");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_ERROR);
    // No statement and no metadata before connecting.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "08003");
    EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "08003");
    char info[16];
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DBMS_NAME, info, sizeof info, nullptr), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "08003");
    // A refused connection leaves the handle usable.
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)"DRIVER=fake;Dir=/gone", SQL_NTS, nullptr,
                               0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "08001");
    ASSERT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)"DRIVER=fake;Dir=ok", SQL_NTS, nullptr, 0,
                               nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    // Connecting a handle that is already connected gives 08002 and leaves the first connection
    // open; the statement allocated further down relies on that.
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)"DRIVER=fake;Dir=ok", SQL_NTS, nullptr, 0,
                               nullptr, SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "08002");
    // A connected handle cannot be freed: SQLDisconnect has to come first.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "HY010");
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    // Disconnecting frees the statements: their handles are gone.
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_INVALID_HANDLE);
    // Handles are released in the reverse order of allocation. The environment, refused above
    // while the connection existed, can go now that it has none.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// Drives one statement through its states, which are fresh, prepared, executed, on a row and
// closed again. Mostly, a call that comes too early gives HY010, and one that clashes with the
// state of the cursor gives 24000.
TEST(Handles, StatementStates) {
    Session s;
    char text[64];
    SQLLEN ind;
    SQLSMALLINT count;
    // The lambdas in the table capture nothing, so they convert to plain function pointers. Calls
    // with different arguments can then share one loop.
    struct Case {
        const char *what;
        SQLRETURN (*call)(SQLHSTMT);
        const char *sqlstate;
    };
    // Before anything is prepared.
    const Case fresh[] = {
        {"fetch", [](SQLHSTMT h) { return SQLFetch(h); }, "HY010"},
        {"execute", [](SQLHSTMT h) { return SQLExecute(h); }, "HY010"},
        {"close", [](SQLHSTMT h) { return SQLCloseCursor(h); }, "24000"},
        {"columns",
         [](SQLHSTMT h) {
             SQLSMALLINT n;
             return SQLNumResultCols(h, &n);
         },
         "HY010"},
        {"row count",
         [](SQLHSTMT h) {
             SQLLEN n;
             return SQLRowCount(h, &n);
         },
         "HY010"},
    };
    // All the cases use the same statement, so each failed call must leave it fresh for the next
    // one. Closing gives 24000 where the others give HY010, because what it lacks is an open
    // cursor.
    for (const Case &c : fresh) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(s.stmt), SQL_ERROR);
        EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), c.sqlstate);
    }
    // The columns are asked for in the order name, id, so below column 1 is the text and column 2
    // the number. ITEMS finds the table items because unquoted names match without case.
    ASSERT_EQ(SQLPrepare(s.stmt, (SQLCHAR *)"SELECT name, id FROM ITEMS", SQL_NTS), SQL_SUCCESS);
    // Prepared: described, not yet fetchable.
    ASSERT_EQ(SQLNumResultCols(s.stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(SQLFetch(s.stmt), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "HY010");
    ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS);
    // The first execution left a cursor open, and the statement cannot run again until it is
    // closed.
    EXPECT_EQ(SQLExecute(s.stmt), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "24000");
    // The cursor is open but stands before the first row, so there is no current row to read from.
    // The same call succeeds right after SQLFetch.
    EXPECT_EQ(SQLGetData(s.stmt, 1, SQL_C_CHAR, text, sizeof text, &ind), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "24000");
    ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(s.stmt, 1, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
    EXPECT_STREQ(text, "lamp");
    // The result has columns 1 and 2. Column 0, which ODBC keeps for bookmarks, and column 3, one
    // past the end, both give 07009.
    EXPECT_EQ(SQLGetData(s.stmt, 0, SQL_C_CHAR, text, sizeof text, &ind), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "07009");
    EXPECT_EQ(SQLGetData(s.stmt, 3, SQL_C_CHAR, text, sizeof text, &ind), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "07009");
    // Closing returns to prepared: it runs again from the first row.
    ASSERT_EQ(SQLFreeStmt(s.stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(s.stmt, 2, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
    // The id of the first row, converted to text because SQL_C_CHAR was asked for. Had the cursor
    // gone on from where it was closed, this would be "2".
    EXPECT_STREQ(text, "1");
    EXPECT_EQ(SQLFreeStmt(s.stmt, 77), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "HY092");
}

// Setting an attribute can end in three ways: the value is kept, it is replaced by one the kit
// supports with warning 01S02, or it is refused with an error that says why.
TEST(Handles, AttributesRefuseWhatTheyCannotHold) {
    Session s;
    struct Case {
        SQLINTEGER attribute;
        SQLULEN value;
        SQLRETURN rc;
        const char *sqlstate;
    };
    const Case cases[] = {
        {SQL_ATTR_ROW_ARRAY_SIZE, 0, SQL_ERROR, "HY024"},
        {SQL_ATTR_CURSOR_TYPE, 99, SQL_ERROR, "HY024"},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, SQL_SUCCESS_WITH_INFO, "01S02"},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_SUCCESS_WITH_INFO, "01S02"},
        {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, SQL_ERROR, "HYC00"},
        {SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE, SQL_ERROR, "HYC00"},
        {SQL_ATTR_IMP_ROW_DESC, 0, SQL_ERROR, "HY017"},
        {SQL_ATTR_ROW_NUMBER, 1, SQL_ERROR, "HY092"},
        {9999, 1, SQL_ERROR, "HY092"},
        {SQL_ATTR_MAX_ROWS, 2, SQL_SUCCESS, ""},
    };
    // ODBC passes integer attributes in the pointer argument, hence the cast. The cases share one
    // statement and their effects add up: the refused array size of 0 must leave single-row
    // fetches in place, and the last case sets the row limit used further down.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attribute);
        EXPECT_EQ(SQLSetStmtAttr(s.stmt, c.attribute, (SQLPOINTER)c.value, 0), c.rc);
        // An empty expected state means that the call posted no record.
        EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), c.sqlstate);
    }
    // 99 is no cursor type, as the table above shows, so the check passes only if the call writes
    // the variable. The dynamic cursor asked for earlier was replaced by a forward-only one, and
    // reading the attribute gives the type in effect.
    SQLULEN cursor = 99;
    ASSERT_EQ(SQLGetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, &cursor, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(cursor, (SQLULEN)SQL_CURSOR_FORWARD_ONLY);
    // SQL_ATTR_MAX_ROWS 2 stops the result after two rows.
    ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT * FROM items", SQL_NTS), SQL_SUCCESS);
    // The table has four rows, so the SQL_NO_DATA at the third fetch can only come from the limit.
    EXPECT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(s.stmt), SQL_NO_DATA);

    // The same checks for connection attributes, made while the connection is open.
    // SQL_ATTR_CONNECTION_DEAD can only be read, so setting it gives HY092, as SQL_ATTR_ROW_NUMBER
    // does on a statement.
    const Case connection[] = {
        {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_SUCCESS, ""},
        {SQL_ATTR_AUTOCOMMIT, 5, SQL_ERROR, "HY024"},
        {SQL_ATTR_ACCESS_MODE, 7, SQL_ERROR, "HY024"},
        {SQL_ATTR_CONNECTION_DEAD, 0, SQL_ERROR, "HY092"},
        {SQL_ATTR_LOGIN_TIMEOUT, 5, SQL_SUCCESS, ""},
    };
    for (const Case &c : connection) {
        SCOPED_TRACE(c.attribute);
        EXPECT_EQ(SQLSetConnectAttr(s.dbc, c.attribute, (SQLPOINTER)c.value, 0), c.rc);
        EXPECT_EQ(state(SQL_HANDLE_DBC, s.dbc), c.sqlstate);
    }
}

// ---- diagnostics -------------------------------------------------------------

TEST(Diagnostics, OdbcVersionDecidesTheSqlstates) {
    // The same two failures are expected under each declared version, spelled differently: an ODBC
    // 2 application gets S1010 and S0002 where later versions get HY010 and 42S02.
    struct Case {
        SQLINTEGER version;
        const char *sequence; // SQLFetch before anything
        const char *no_table;
    };
    const Case cases[] = {
        {SQL_OV_ODBC2, "S1010", "S0002"},
        {SQL_OV_ODBC3, "HY010", "42S02"},
        {SQL_OV_ODBC3_80, "HY010", "42S02"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        // Each case needs a session of its own, because the version cannot change once an
        // environment has a connection.
        Session s(c.version);
        EXPECT_EQ(SQLFetch(s.stmt), SQL_ERROR);
        EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), c.sequence);
        EXPECT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT * FROM nowhere", SQL_NTS), SQL_ERROR);
        EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), c.no_table);
    }
}

// A diagnostic area has a header, read as record 0, and numbered records that start at 1. Reading
// it does not clear it, so one failed query serves all the checks up to the next SQLExecDirect.
TEST(Diagnostics, HeaderAndRecordFields) {
    Session s;
    ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT * FROM nowhere", SQL_NTS), SQL_ERROR);
    SQLINTEGER number = 0;
    SQLRETURN returned = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 0, SQL_DIAG_NUMBER, &number, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(number, 1);
    ASSERT_EQ(
        SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 0, SQL_DIAG_RETURNCODE, &returned, 0, nullptr),
        SQL_SUCCESS);
    // This is the return code of the failed SQLExecDirect. The successful SQLGetDiagField just
    // before did not overwrite it.
    EXPECT_EQ(returned, SQL_ERROR);
    char text[256];
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text,
                              &length),
              SQL_SUCCESS);
    EXPECT_STREQ(text, "[Quillbay][FAKE]Base table or view not found: nowhere");
    EXPECT_EQ(length, (SQLSMALLINT)std::strlen(text));
    // Cut: 01004's rule, the full length reported.
    char small[8];
    // Eight bytes hold seven characters and the terminating null. The length is still that of the
    // whole message, so a caller can allocate a larger buffer and ask again.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 1, SQL_DIAG_MESSAGE_TEXT, small,
                              sizeof small, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, (SQLSMALLINT)std::strlen(text));
    EXPECT_STREQ(small, "[Quillb");
    SQLLEN row = 0;
    SQLINTEGER column = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(
        SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr),
        SQL_SUCCESS);
    // A missing table concerns the statement as a whole, so the record carries the special values
    // for no row and no column. The conversion test below shows a record with real numbers.
    EXPECT_EQ(row, SQL_NO_ROW_NUMBER);
    EXPECT_EQ(column, SQL_NO_COLUMN_NUMBER);
    // There is one record, so asking for number 2 runs off the end, which is SQL_NO_DATA and not
    // an error. That lets a caller loop until it sees this code. Number 0 is an error for
    // SQLGetDiagRec, since the header is not a record.
    EXPECT_EQ(
        SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 2, SQL_DIAG_SQLSTATE, text, sizeof text, &length),
        SQL_NO_DATA);
    EXPECT_EQ(
        SQLGetDiagRec(SQL_HANDLE_STMT, s.stmt, 0, (SQLCHAR *)text, nullptr, nullptr, 0, nullptr),
        SQL_ERROR);
    // Row and column fields are the statement's alone.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, s.dbc, 0, SQL_DIAG_ROW_COUNT, &row, 0, nullptr),
              SQL_ERROR);
    // The next call clears the area; a query names its kind.
    ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT * FROM items", SQL_NTS), SQL_SUCCESS);
    SQLINTEGER code = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0,
                              nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(code, SQL_DIAG_SELECT_CURSOR);
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION, text,
                              sizeof text, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(text, "SELECT CURSOR");
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 0, SQL_DIAG_NUMBER, &number, 0, nullptr),
              SQL_SUCCESS);
    // The successful query left no records, and the one from the failed query is gone.
    EXPECT_EQ(number, 0);
}

// A SQLSTATE is a two-character class and a three-character subclass, and each part has its own
// origin. For 42S02, class 42 comes from ISO 9075 while subclass S02 is ODBC's; for HY010 both are
// ODBC's.
TEST(Diagnostics, ClassAndSubclassOrigins) {
    struct Case {
        const char *sqlstate;
        const char *class_origin;
        const char *subclass_origin;
    };
    const Case cases[] = {
        {"HY010", "ODBC 3.0", "ODBC 3.0"}, {"42S02", "ISO 9075", "ODBC 3.0"},
        {"01004", "ISO 9075", "ISO 9075"}, {"22018", "ISO 9075", "ISO 9075"},
        {"IM001", "ODBC 3.0", "ODBC 3.0"}, {"01S02", "ISO 9075", "ODBC 3.0"},
    };
    Session s;
    // Gets the kit's own object behind the handle, so that a record can be posted straight into
    // its diagnostic area without a call that would provoke each state.
    qbd::Stmt *stmt = qbd::find_stmt(s.stmt);
    ASSERT_NE(stmt, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sqlstate);
        // The reads below ask for record 1, which must be the one posted for this case and not one
        // left from the case before.
        SetupErrorHeader(stmt->diag, 0);
        qbd::post(stmt->diag, stmt->dbc, c.sqlstate, "x");
        char text[32];
        SQLSMALLINT length;
        ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 1, SQL_DIAG_CLASS_ORIGIN, text,
                                  sizeof text, &length),
                  SQL_SUCCESS);
        EXPECT_STREQ(text, c.class_origin);
        ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 1, SQL_DIAG_SUBCLASS_ORIGIN, text,
                                  sizeof text, &length),
                  SQL_SUCCESS);
        EXPECT_STREQ(text, c.subclass_origin);
    }
}

TEST(Diagnostics, ConversionErrorsNameTheirRowAndColumn) {
    Session s;
    SQLINTEGER id = 0;
    SQLLEN ind;
    ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT id FROM items", SQL_NTS), SQL_SUCCESS);
    // The binding stays in force, so each SQLFetch writes the next id into the same variable and
    // sets its indicator.
    ASSERT_EQ(SQLBindCol(s.stmt, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
    for (int expected : {1, 2, 3}) {
        ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
        EXPECT_EQ(id, expected);
    }
    // "x1" is no integer: the fourth row fails, at its row and column.  The
    // row number is the row's place in its rowset (of one row); the message
    // names the row of the result set.
    EXPECT_EQ(SQLFetch(s.stmt), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "22018");
    char text[256];
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text,
                              nullptr),
              SQL_SUCCESS);
    EXPECT_NE(std::strstr(text, "of row 4"), nullptr) << text;
    SQLLEN row = 0;
    SQLINTEGER column = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(
        SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr),
        SQL_SUCCESS);
    // With one row per rowset the number is 1, although the message speaks of row 4.
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 1);
    // The failed row was still consumed: the cursor moved past it, and as it was the last of four,
    // the next fetch finds the end.
    EXPECT_EQ(SQLFetch(s.stmt), SQL_NO_DATA);
}

// SQLError is the ODBC 2 way to read diagnostics. It takes no record number, so it has to remember
// which records it has already returned, unlike SQLGetDiagRec, where the caller names the record.
TEST(Diagnostics, SqlErrorReturnsEachRecordOnce) {
    Session s(SQL_OV_ODBC2);
    ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT name FROM items", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
    // The read below gives a length of 1, which leaves room for the terminating null alone. So
    // even "lamp" is cut, which posts the 01004 record the test needs.
    char tiny[2];
    SQLLEN ind;
    // A cut value and a second call on the same statement.
    ASSERT_EQ(SQLGetData(s.stmt, 1, SQL_C_CHAR, tiny, 1, &ind), SQL_SUCCESS_WITH_INFO);
    SQLCHAR sqlstate[6];
    SQLINTEGER native;
    SQLCHAR text[128];
    SQLSMALLINT length;
    ASSERT_EQ(SQLError(nullptr, nullptr, s.stmt, sqlstate, &native, text, sizeof text, &length),
              SQL_SUCCESS);
    EXPECT_STREQ((char *)sqlstate, "01004");
    EXPECT_EQ(SQLError(nullptr, nullptr, s.stmt, sqlstate, &native, text, sizeof text, &length),
              SQL_NO_DATA);
}

// ---- results and catalogs -------------------------------------------------------

TEST(Results, QueriesTheKitRunsAndThoseItRefuses) {
    struct Case {
        const char *sql;
        const char *sqlstate; // "" when it runs
        SQLSMALLINT columns;
    };
    // The refusals fall into three groups: 42000 for text that does not parse, 42S22 for a column
    // the table lacks, and HYC00 for SQL that the kit understands but does not run. The queries
    // that run show that case, a final semicolon, quoted names with letters outside ASCII, the
    // word ALL and a trailing comment are all accepted.
    const Case cases[] = {
        {"SELECT * FROM items", "", 3},
        {"select price, ID from Items;", "", 2},
        {"SELECT \"Titel_é\" FROM \"Bücher\"", "", 1},
        {"  SELECT ALL name FROM items -- a comment", "", 1},
        {"SELECT nope FROM items", "42S22", 0},
        {"SELECT * FROM", "42000", 0},
        {"SELECT * FROM \"items", "42000", 0},
        {"DROP TABLE items", "HYC00", 0},
        {"SELECT id + 1 FROM items", "HYC00", 0},
        {"SELECT * FROM items WHERE id = ?", "HYC00", 0},
        {"SELECT * FROM items, items", "HYC00", 0},
        {"hello", "42000", 0},
    };
    Session s;
    // One statement serves every case, so a refused query must leave it fit for the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        SQLRETURN rc = SQLExecDirect(s.stmt, (SQLCHAR *)c.sql, SQL_NTS);
        // The state is read before any other call on the statement, because the next call would
        // clear its diagnostics.
        EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), c.sqlstate);
        if (!*c.sqlstate) {
            EXPECT_EQ(rc, SQL_SUCCESS);
            SQLSMALLINT n = 0;
            EXPECT_EQ(SQLNumResultCols(s.stmt, &n), SQL_SUCCESS);
            EXPECT_EQ(n, c.columns);
            // Without this the next query would meet an open cursor.
            EXPECT_EQ(SQLCloseCursor(s.stmt), SQL_SUCCESS);
        } else {
            EXPECT_EQ(rc, SQL_ERROR);
        }
    }
}

// Parameters reach a data source's engine as values of their SQL types,
// converted from the application's buffers at SQLExecute.
TEST(Results, ParametersBecomeValuesOfTheirSqlTypes) {
    // ASSERT macros return from the test at once, so the switch is put back in a destructor, which
    // runs on that path too. As it is declared before the session, it is destroyed after it, and
    // the engine stays on until the session has closed.
    struct EngineOn {
        EngineOn() { fake::engine_on = true; }
        ~EngineOn() { fake::engine_on = false; }
    } on;
    Session s;
    // The query gives its own parameter back as a column, so fetching it shows which value the
    // engine received.
    ASSERT_EQ(SQLPrepare(s.stmt, (SQLCHAR *)"SELECT ? FROM items", SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLNumParams(s.stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
    // The marker has no buffer bound to it yet, which gives 07002. The statement stays prepared
    // and is executed again below without a new SQLPrepare.
    EXPECT_EQ(SQLExecute(s.stmt), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "07002");

    // Text and indicator lie side by side in one structure, so a single byte offset can move both
    // pointers to the next row.
    struct Row {
        char text[16];
        SQLLEN ind;
    } rows[2] = {{"41", SQL_NTS}, {"42", SQL_NTS}};
    // Only the addresses are bound here; the contents are read at each execution. That is why the
    // test can change the text or the indicator later and run again without binding anew.
    ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0,
                               rows[0].text, sizeof rows[0].text, &rows[0].ind),
              SQL_SUCCESS);
    // Runs the prepared query once and reads the value back. If SQLExecute fails it returns at
    // once, so the diagnostics are still there for the caller to check; otherwise it closes the
    // cursor even when the fetch or read failed, so that the next run can start.
    auto echo = [&](SQLINTEGER &out, SQLLEN &ind) {
        SQLRETURN rc = SQLExecute(s.stmt);
        if (rc != SQL_SUCCESS) return rc;
        rc = SQLFetch(s.stmt);
        if (rc == SQL_SUCCESS) rc = SQLGetData(s.stmt, 1, SQL_C_SLONG, &out, 0, &ind);
        SQLCloseCursor(s.stmt);
        return rc;
    };
    SQLINTEGER out = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(echo(out, ind), SQL_SUCCESS);
    EXPECT_EQ(out, 41);
    // The bind offset moves every pointer of the parameter by its bytes.
    SQLLEN offset = sizeof(Row);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(echo(out, ind), SQL_SUCCESS);
    EXPECT_EQ(out, 42);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, nullptr, 0), SQL_SUCCESS);
    // The indicator alone makes the parameter null, whatever the text holds. For a null result the
    // answer is in ind, so out is not checked.
    rows[0].ind = SQL_NULL_DATA;
    ASSERT_EQ(echo(out, ind), SQL_SUCCESS);
    EXPECT_EQ(ind, SQL_NULL_DATA);
    // Text that is no integer: 22018 at the parameter's number.
    rows[0].ind = SQL_NTS;
    std::strcpy(rows[0].text, "4x");
    EXPECT_EQ(echo(out, ind), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "22018");
    SQLINTEGER column = 0;
    ASSERT_EQ(
        SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr),
        SQL_SUCCESS);
    EXPECT_EQ(column, 1);
    // Data at execution: the execution asks for the value, named by its
    // buffer, which comes in pieces; the last SQLParamData runs it.
    rows[0].ind = SQL_DATA_AT_EXEC;
    EXPECT_EQ(SQLExecute(s.stmt), SQL_NEED_DATA);
    SQLPOINTER token = nullptr;
    // While the statement waits for data it refuses other work, and the refusal does not end the
    // wait: the SQLParamData that follows carries on.
    EXPECT_EQ(SQLFetch(s.stmt), SQL_ERROR);
    EXPECT_EQ(SQLParamData(s.stmt, &token), SQL_NEED_DATA);
    // The token is the address given to SQLBindParameter, by which an application with several
    // such parameters knows which one is wanted. The "4x" still in that buffer is not used as the
    // value.
    EXPECT_EQ(token, rows[0].text);
    // The pieces are joined before they are converted: "4", given with its length, and "3", given
    // as null-terminated, make "43", which becomes the integer 43.
    EXPECT_EQ(SQLPutData(s.stmt, (SQLPOINTER) "4", 1), SQL_SUCCESS);
    EXPECT_EQ(SQLPutData(s.stmt, (SQLPOINTER) "3", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLParamData(s.stmt, &token), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(s.stmt, 1, SQL_C_SLONG, &out, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(out, 43);
    EXPECT_EQ(SQLCloseCursor(s.stmt), SQL_SUCCESS);
    // No parameter is waiting any more, so the call is out of sequence.
    EXPECT_EQ(SQLParamData(s.stmt, &token), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "HY010");
    // Statements other than queries are not run.
    EXPECT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"DELETE FROM items", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "HYC00");
}

// Fetches the four rows in rowsets of three: the first is full, with a cut value and a null in it,
// and the second holds just the last row, whose id does not convert.
TEST(Results, ColumnArrayBindingWithStatusAndNulls) {
    Session s;
    SQLINTEGER ids[3] = {};
    SQLLEN id_ind[3], name_ind[3];
    char names[3][8];
    SQLUSMALLINT status[3];
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
    // The status array and the row count are written by each SQLFetch through these pointers, so
    // both must outlive the fetches, and the array needs one entry for every row of the rowset.
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT id, name FROM items", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s.stmt, 1, SQL_C_SLONG, ids, 0, id_ind), SQL_SUCCESS);
    // In column-wise binding the buffer length is also the step between rows: the name of row i
    // goes to names[i], 8 bytes after the one before. For the integers the step is the size of the
    // type, so their length can be 0.
    ASSERT_EQ(SQLBindCol(s.stmt, 2, SQL_C_CHAR, names, sizeof names[0], name_ind), SQL_SUCCESS);
    // "armchair" does not fit in 8 bytes: the row is a warning, the rowset too.
    EXPECT_EQ(SQLFetch(s.stmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[2], 3);
    EXPECT_STREQ(names[0], "lamp");
    // The eight letters need nine bytes with the null, so seven are kept, and the indicator gives
    // the full length of 8.
    EXPECT_EQ(std::string(names[1]), "armchai");
    EXPECT_EQ(name_ind[1], 8);
    EXPECT_EQ(name_ind[2], SQL_NULL_DATA);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[1], SQL_ROW_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "01004");
    // The last row: its id fails, the rest of the rowset is no row.
    EXPECT_EQ(SQLFetch(s.stmt), SQL_SUCCESS_WITH_INFO);
    // The failed row counts as fetched, and its error shows in the status array. With several rows
    // to a rowset the call returns a warning; with a single-row rowset, as in the conversion test
    // above, the same failure is SQL_ERROR.
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(status[0], SQL_ROW_ERROR);
    EXPECT_EQ(status[1], SQL_ROW_NOROW);
    EXPECT_EQ(SQLFetch(s.stmt), SQL_NO_DATA);
    // The count is also written when no rows are left, so the 1 from the fetch before does not
    // linger.
    EXPECT_EQ(fetched, 0u);
}

// Every catalog function's result set: its column names in order.
TEST(Catalog, ResultSetShapes) {
    struct Case {
        const char *what;
        SQLRETURN (*call)(SQLHSTMT);
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"tables",
         [](SQLHSTMT h) { return SQLTables(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
         {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}},
        {"statistics",
         [](SQLHSTMT h) {
             return SQLStatistics(h, nullptr, 0, nullptr, 0, (SQLCHAR *)"items", SQL_NTS,
                                  SQL_INDEX_ALL, SQL_QUICK);
         },
         {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER", "INDEX_NAME",
          "TYPE", "ORDINAL_POSITION", "COLUMN_NAME", "ASC_OR_DESC", "CARDINALITY", "PAGES",
          "FILTER_CONDITION"}},
        {"primary keys",
         [](SQLHSTMT h) {
             return SQLPrimaryKeys(h, nullptr, 0, nullptr, 0, (SQLCHAR *)"items", SQL_NTS);
         },
         {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"}},
        {"special columns",
         [](SQLHSTMT h) {
             return SQLSpecialColumns(h, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, (SQLCHAR *)"items",
                                      SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE);
         },
         {"SCOPE", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE", "BUFFER_LENGTH",
          "DECIMAL_DIGITS", "PSEUDO_COLUMN"}},
        {"type info",
         [](SQLHSTMT h) { return SQLGetTypeInfo(h, SQL_ALL_TYPES); },
         {"TYPE_NAME", "DATA_TYPE", "COLUMN_SIZE", "LITERAL_PREFIX", "LITERAL_SUFFIX",
          "CREATE_PARAMS", "NULLABLE", "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE",
          "FIXED_PREC_SCALE", "AUTO_UNIQUE_VALUE", "LOCAL_TYPE_NAME", "MINIMUM_SCALE",
          "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "NUM_PREC_RADIX",
          "INTERVAL_PRECISION"}},
    };
    Session s;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.call(s.stmt), SQL_SUCCESS);
        SQLSMALLINT n = 0;
        ASSERT_EQ(SQLNumResultCols(s.stmt, &n), SQL_SUCCESS);
        // The names are collected in column order and compared as a whole, so a missing, extra,
        // misspelt or misplaced column fails the test.
        std::vector<std::string> names;
        for (SQLUSMALLINT i = 1; i <= (SQLUSMALLINT)n; ++i) {
            char name[64];
            SQLSMALLINT length;
            ASSERT_EQ(
                SQLColAttribute(s.stmt, i, SQL_DESC_NAME, name, sizeof name, &length, nullptr),
                SQL_SUCCESS);
            names.push_back(name);
        }
        EXPECT_EQ(names, c.names);
        // The next catalog call on this statement needs the cursor closed, as the end of this test
        // shows.
        EXPECT_EQ(SQLCloseCursor(s.stmt), SQL_SUCCESS);
    }
    // A catalog call with its cursor still open is a cursor-state error.
    ASSERT_EQ(SQLTables(s.stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLTables(s.stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "24000");
}

// Reads one type row by column number. The numbers follow the type info shape listed in the test
// above: 15 is MAXIMUM_SCALE, for instance, and 18 is NUM_PREC_RADIX.
TEST(Catalog, TypeInfoRowsReadBackTyped) {
    Session s;
    ASSERT_EQ(SQLGetTypeInfo(s.stmt, SQL_NUMERIC), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
    char name[32];
    SQLSMALLINT type = 0, max_scale = 0;
    SQLINTEGER size = 0, radix = 0;
    // The prefix has an indicator of its own, because the reads after it overwrite ind before the
    // checks are made.
    SQLLEN ind, prefix_ind;
    char prefix[8];
    ASSERT_EQ(SQLGetData(s.stmt, 1, SQL_C_CHAR, name, sizeof name, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(s.stmt, 2, SQL_C_SSHORT, &type, 0, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(s.stmt, 3, SQL_C_SLONG, &size, 0, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(s.stmt, 4, SQL_C_CHAR, prefix, sizeof prefix, &prefix_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(s.stmt, 15, SQL_C_SSHORT, &max_scale, 0, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(s.stmt, 18, SQL_C_SLONG, &radix, 0, &ind), SQL_SUCCESS);
    EXPECT_STREQ(name, "NUMERIC");
    EXPECT_EQ(type, SQL_NUMERIC);
    EXPECT_EQ(size, 38);
    // Numeric literals are written without quotes, so the prefix is null rather than an empty
    // text.
    EXPECT_EQ(prefix_ind, SQL_NULL_DATA);
    EXPECT_EQ(max_scale, 38);
    EXPECT_EQ(radix, 10);
    // Asking for a single type gives the one row that describes it.
    EXPECT_EQ(SQLFetch(s.stmt), SQL_NO_DATA);
}

// In a pattern % stands for any run of characters, even an empty one, _ for exactly one, and a
// backslash takes the next character literally. The pattern has to cover the whole text, so an
// empty pattern does not match "orders".
TEST(Catalog, PatternsMatchLikeLikeWithoutCase) {
    struct Case {
        const char *text, *pattern;
        bool match;
    };
    // The doubled backslashes are C++ escapes for one: order\_% wants a real underscore, so
    // "orderXlines" fails. In "%r%s" the first % takes "o" and the second "de" and the rest up to
    // the final s. The ü in "Bücher" counts as one character for _, although UTF-8 stores it in
    // two bytes.
    const Case cases[] = {
        {"orders", "%", true},
        {"orders", "ORD%", true},
        {"orders", "o_ders", true},
        {"order_lines", "order\\_%", true},
        {"orderXlines", "order\\_%", false},
        {"orders", "orders_", false},
        {"Bücher", "B_cher", true},
        {"", "%", true},
        {"orders", "%r%s", true},
        {"orders", "", false},
        {"a%b", "a\\%b", true},
        {"axb", "a\\%b", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " LIKE " + c.pattern);
        EXPECT_EQ(qbd::like_match(c.text, c.pattern, true), c.match);
    }
    // As identifiers the same texts compare whole.
    EXPECT_TRUE(qbd::like_match("Orders", "oRDERS", false));
    EXPECT_FALSE(qbd::like_match("orders", "ord%", false));
}

// Allocates its own handles because it needs a connection that is not yet open and then opens it
// more than once.
TEST(Info, ConnectionStringsComeBackComplete) {
    SQLHENV env;
    SQLHDBC dbc;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // The braces make {a;b} one value, so the semicolon inside does not end it. In the string that
    // comes back the keywords are in capitals, the values and their braces are unchanged, and a
    // semicolon closes the last pair.
    const char *in = "DRIVER={fake};Dir=ok;Extra={a;b}";
    char out[128];
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)in, SQL_NTS, (SQLCHAR *)out, sizeof out,
                               &length, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    EXPECT_STREQ(out, "DRIVER={fake};DIR=ok;EXTRA={a;b};");
    EXPECT_EQ(length, (SQLSMALLINT)std::strlen(out));
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // Twelve bytes hold 11 characters and the null, while the length reported is the full 33. Only
    // the returned text is cut: the connection itself is open, which is why it is disconnected
    // afterwards.
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)in, SQL_NTS, (SQLCHAR *)out, 12, &length,
                               SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "01004");
    EXPECT_EQ(length, (SQLSMALLINT)std::strlen("DRIVER={fake};DIR=ok;EXTRA={a;b};"));
    EXPECT_EQ(std::strlen(out), 11u);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // 77 is no completion mode. The call fails without connecting, so the handle can be freed
    // below without a disconnect.
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)in, SQL_NTS, nullptr, 0, nullptr, 77),
              SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "HY110");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// Asks about the same functions in three ways, by bitmap, by list and one at a time, and expects
// the answers to agree.
TEST(Info, FunctionsAnswerInBothForms) {
    Session s(SQL_OV_ODBC3, false);
    SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    SQLUSMALLINT list[100];
    // This form packs one bit per function id, 16 to a word: SQLFetch, with id 13, is bit 13 of
    // the first word. The older form in the next call uses one whole element per id and has 100 of
    // them.
    ASSERT_EQ(SQLGetFunctions(s.dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
    ASSERT_EQ(SQLGetFunctions(s.dbc, SQL_API_ALL_FUNCTIONS, list), SQL_SUCCESS);
    const struct {
        SQLUSMALLINT id;
        bool present;
    } cases[] = {{SQL_API_SQLFETCH, true},         {SQL_API_SQLGETDESCREC, true},
                 {SQL_API_SQLCOPYDESC, true},      {SQL_API_SQLSETPOS, false},
                 {SQL_API_SQLBROWSECONNECT, true}, {SQL_API_SQLCOLUMNS, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(SQL_FUNC_EXISTS(bits, c.id) != 0, c.present);
        // 9 is neither SQL_TRUE nor SQL_FALSE, so the check fails if the call leaves the variable
        // alone.
        SQLUSMALLINT one = 9;
        ASSERT_EQ(SQLGetFunctions(s.dbc, c.id, &one), SQL_SUCCESS);
        EXPECT_EQ(one, c.present ? SQL_TRUE : SQL_FALSE);
        // Ids of 100 and above, such as that of SQLGetDescRec, have no element in the list, and
        // indexing it with them would read past its end.
        if (c.id < 100) {
            EXPECT_EQ(list[c.id], c.present ? SQL_TRUE : SQL_FALSE);
        }
    }
}

// A positioned statement finds its cursor by name among the connection's
// statements; what happens then is the data source's, and one without
// positioned statements says so.
TEST(Statements, PositionedStatementsNeedACursorOnARowOfTheirTable) {
    struct Case {
        bool engine;
        const char *table; // what the engine's rows are rows of
        // Places the cursor: no fetch leaves it before the first row, one puts it on a row, and
        // two take it past the end. Only with one fetch is there a current row, so the other two
        // cases give 24000.
        int fetches;
        const char *sql;
        const char *state;
    } cases[] = {
        {true, "items", 1, "DELETE FROM items WHERE CURRENT OF walk", "HYC00"},
        {true, "items", 1, "UPDATE ITEMS SET name = 'x' WHERE CURRENT OF walk", "HYC00"},
        {true, "items", 1, "DELETE FROM items WHERE CURRENT OF other", "34000"},
        {true, "items", 0, "DELETE FROM items WHERE CURRENT OF walk", "24000"},
        {true, "items", 2, "DELETE FROM items WHERE CURRENT OF walk", "24000"},
        {true, "items", 1, "DELETE FROM parts WHERE CURRENT OF walk", "42000"},
        {true, nullptr, 1, "DELETE FROM items WHERE CURRENT OF walk", "42000"},
        // The kit's own projections trace no row.
        {false, nullptr, 1, "DELETE FROM items WHERE CURRENT OF walk", "42000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        // The switches are set before the session is opened, so each case runs entirely under its
        // own settings.
        fake::engine_on = c.engine;
        fake::echo_table = c.table;
        Session s;
        SQLHSTMT change;
        // The change needs a second statement on the same connection, because the first one holds
        // the open cursor that it refers to by name.
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &change), SQL_SUCCESS);
        ASSERT_EQ(SQLSetCursorName(s.stmt, (SQLCHAR *)"walk", SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT id FROM items", SQL_NTS), SQL_SUCCESS);
        for (int i = 0; i < c.fetches; ++i)
            SQLFetch(s.stmt);
        // Every case fails, and the state tells how far it got: 34000 for no cursor of that name,
        // 24000 for no current row, 42000 when the row is not known to belong to the named table.
        // HYC00 means all of that was in order and the data source itself declined.
        EXPECT_EQ(SQLExecDirect(change, (SQLCHAR *)c.sql, SQL_NTS), SQL_ERROR);
        EXPECT_EQ(state(SQL_HANDLE_STMT, change), c.state);
        SQLFreeHandle(SQL_HANDLE_STMT, change);
        // The answer is a bit mask, and 0 says that no positioned statement is supported, in line
        // with HYC00 above. Starting from 99 shows that the call wrote it.
        SQLUINTEGER ps = 99;
        SQLGetInfo(s.dbc, SQL_POSITIONED_STATEMENTS, &ps, sizeof ps, nullptr);
        EXPECT_EQ(ps, 0u);
    }
    // These are globals of the fake source, so they are put back for whatever test runs next.
    fake::engine_on = false;
    fake::echo_table = nullptr;
}

} // namespace
