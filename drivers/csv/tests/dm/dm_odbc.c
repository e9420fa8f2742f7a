/*
 * dm_odbc.c: the CSV driver through a real driver manager.
 *
 * Built twice: against unixODBC's libodbc (every case) and against iODBC's
 * libiodbc with the same headers (the narrow-character cases; iODBC's wide
 * characters are not UTF-16).  The data source is the one scripts/register
 * wrote (DSN qbshop over a copy of the demo shop); DSN-less cases name the
 * driver by its path.  Each case checks return codes, SQLSTATEs and data;
 * the program prints every failure and exits non-zero if there was one.
 *
 * Usage: dm_odbc DSN DRIVER_PATH DATA_DIR [narrow]
 * ("narrow": the iODBC run, which also skips the checks of what iODBC
 * answers itself, differently from unixODBC)
 */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

/* Runs a table of independent cases against an ODBC data source and turns their failed checks into
   the exit code. main keeps the command line in the statics below, then runs the selected cases
   one after the other. A case builds its own environment and connection, mostly through make_env
   and connect_dsn, and compares return codes, states and data with literals that describe the demo
   shop, so a change to that data means changing the literals too. CHECK and OK only count into
   failures and carry on, and main judges a case by whether the counter moved. Handles go back
   child first: statement, connection, environment. */
static int failures;
/* These point into argv, so they stay valid for the whole run. */
static const char *dsn, *driver_path, *data_dir;
static int narrow_only;

/* The do/while wrapper makes the macro one statement, so it can stand as the body of an if without
   braces, as many cases use it. The condition is evaluated once, which lets it hold a call with
   effects such as SQLFetch. A failure does not leave the function: later steps still run and may
   report failures that follow from the first. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: %s: check failed: %s\n", __FILE__, __LINE__, __func__, #cond); \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* A warning passes here as well. Where a case needs the warning itself, as for cut text, it
   compares the return code through CHECK instead. */
#define OK(rc) CHECK((rc) == SQL_SUCCESS || (rc) == SQL_SUCCESS_WITH_INFO)

/* The SQLSTATE of a handle's first record ("" when none). */
static const char *state_of(SQLSMALLINT type, SQLHANDLE h) {
    /* Static, so the pointer outlives the call. The next call overwrites it, so a caller must
       finish with one state before asking for another. */
    static char state[6];
    SQLINTEGER native;
    SQLCHAR text[512];
    SQLSMALLINT length;
    state[0] = '\0';
    /* Whatever is not plain success, SQL_NO_DATA included, gives the empty text, which equals none
       of the five-character states the cases expect. */
    if (SQLGetDiagRec(type, h, 1, (SQLCHAR *)state, &native, text, sizeof text, &length) !=
        SQL_SUCCESS)
        state[0] = '\0';
    return state;
}

/* The text of a handle's first diagnostic record. It has its own static buffer, apart from that of
   state_of, so one fprintf can use both. SQLGetDiagRec does not consume records, so repeated calls
   see the same message. With no record the preset empty text is returned. */
static const char *message_of(SQLSMALLINT type, SQLHANDLE h) {
    static SQLCHAR text[1024];
    SQLCHAR state[6];
    SQLINTEGER native;
    SQLSMALLINT length;
    text[0] = '\0';
    SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length);
    return (const char *)text;
}

/* Makes an environment that behaves as the given ODBC version. The version has to be set before
   any connection handle is allocated from it. It also decides which states and type codes the
   application sees, as test_odbc2_states shows. Integer attributes travel in the pointer argument
   itself, hence the cast. */
static SQLHENV make_env(SQLINTEGER version) {
    SQLHENV env = SQL_NULL_HENV;
    OK(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
    OK(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(intptr_t)version, 0));
    return env;
}

static SQLHDBC connect_dsn(SQLHENV env) {
    SQLHDBC dbc = SQL_NULL_HDBC;
    OK(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    /* Only the name is passed; the user and password are absent, so everything else has to come
       from the data source's profile. */
    SQLRETURN rc = SQLConnect(dbc, (SQLCHAR *)dsn, SQL_NTS, NULL, 0, NULL, 0);
    /* The reason is printed before the check counts the failure, since CHECK alone shows only the
       expression. The handle is returned even when it did not connect. */
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
        fprintf(stderr, "connect: %s %s\n", state_of(SQL_HANDLE_DBC, dbc),
                message_of(SQL_HANDLE_DBC, dbc));
    OK(rc);
    return dbc;
}

/* The order is fixed by ODBC: a connected handle cannot be freed, nor an environment that still
   has connections. */
static void finish(SQLHENV env, SQLHDBC dbc) {
    OK(SQLDisconnect(dbc));
    OK(SQLFreeHandle(SQL_HANDLE_DBC, dbc));
    OK(SQLFreeHandle(SQL_HANDLE_ENV, env));
}

/* Fetches every row, reading column `column` as text; returns the rows and
 * copies the n-th row's text (1-based) into `out`. */
static int fetch_all(SQLHSTMT stmt, SQLUSMALLINT column, int n, char *out, size_t size) {
    /* The row count is the main result. When n is beyond the last row, out stays empty, which is
       what the cases with zero rows compare against. */
    int rows = 0;
    out[0] = '\0';
    /* The end of the data, an error and a warning all stop the loop alike; a fetch that fails
       early shows up only as a count smaller than the caller expects. */
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        char text[512];
        SQLLEN indicator;
        ++rows;
        /* The column is read in every row, not just the n-th, so a value that cannot be converted
           to text is noticed wherever it sits. */
        OK(SQLGetData(stmt, column, SQL_C_CHAR, text, sizeof text, &indicator));
        /* NULL leaves the text buffer unwritten, so the indicator has to be tested before the text
           is used. */
        if (rows == n) snprintf(out, size, "%s", indicator == SQL_NULL_DATA ? "<NULL>" : text);
    }
    return rows;
}

/* ---- cases ----------------------------------------------------------------- */

static void test_tables_and_columns(void) {
    SQLHENV env = make_env(SQL_OV_ODBC3);
    SQLHDBC dbc = connect_dsn(env);
    SQLHSTMT stmt;
    char text[512];
    OK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));

    /* Every CSV file is a table; patterns match without regard to case. */
    static const struct {
        /* The name expected in the first row also pins the order: customers, order_lines, orders,
           products. "ORDER%" takes the middle two whatever their case. In "order\_lines" the
           backslash makes the underscore literal, while in "pro_ucts" it is a wildcard that stands
           for the d. */
        const char *pattern;
        int rows;
        const char *first;
    } tables[] = {
        {"%", 4, "customers"},
        {"ORDER%", 2, "order_lines"},
        {"order\\_lines", 1, "order_lines"},
        {"pro_ucts", 1, "products"},
        {"nothing%", 0, ""},
    };
    for (size_t i = 0; i < sizeof tables / sizeof tables[0]; ++i) {
        /* The NULL catalog and schema place no restriction. Column 3 of this result is TABLE_NAME. */
        OK(SQLTables(stmt, NULL, 0, NULL, 0, (SQLCHAR *)tables[i].pattern, SQL_NTS, NULL, 0));
        CHECK(fetch_all(stmt, 3, 1, text, sizeof text) == tables[i].rows);
        CHECK(strcmp(text, tables[i].first) == 0);
        /* The same statement serves the next call, which would fail with 24000 while a cursor is
           open. */
        OK(SQLCloseCursor(stmt));
    }

    /* The special enumerations. */
    OK(SQLTables(stmt, (SQLCHAR *)"", 0, (SQLCHAR *)"", 0, (SQLCHAR *)"", 0,
                 (SQLCHAR *)SQL_ALL_TABLE_TYPES, SQL_NTS));
    /* Column 4 is TABLE_TYPE; the one row says that tables are all this driver lists. */
    CHECK(fetch_all(stmt, 4, 1, text, sizeof text) == 1);
    CHECK(strcmp(text, "TABLE") == 0);
    OK(SQLCloseCursor(stmt));
    OK(SQLTables(stmt, (SQLCHAR *)SQL_ALL_CATALOGS, SQL_NTS, (SQLCHAR *)"", 0, (SQLCHAR *)"", 0,
                 NULL, 0));
    /* No catalogs to list, in agreement with the "N" that test_info_and_functions expects for
       SQL_CATALOG_NAME. */
    CHECK(fetch_all(stmt, 1, 1, text, sizeof text) == 0);
    OK(SQLCloseCursor(stmt));
    /* The pattern matches every table, so it is the type list alone that empties the result. */
    OK(SQLTables(stmt, NULL, 0, NULL, 0, (SQLCHAR *)"%", SQL_NTS, (SQLCHAR *)"'VIEW'", SQL_NTS));
    CHECK(fetch_all(stmt, 3, 1, text, sizeof text) == 0);
    OK(SQLCloseCursor(stmt));

    /* SQLColumns: the schema file's types, in the reference's shape. */
    OK(SQLColumns(stmt, NULL, 0, NULL, 0, (SQLCHAR *)"products", SQL_NTS, NULL, 0));
    SQLSMALLINT columns = 0;
    OK(SQLNumResultCols(stmt, &columns));
    CHECK(columns == 18);
    static const char *const shape[] = {"TABLE_CAT",         "TABLE_SCHEM",      "TABLE_NAME",
                                        "COLUMN_NAME",       "DATA_TYPE",        "TYPE_NAME",
                                        "COLUMN_SIZE",       "BUFFER_LENGTH",    "DECIMAL_DIGITS",
                                        "NUM_PREC_RADIX",    "NULLABLE",         "REMARKS",
                                        "COLUMN_DEF",        "SQL_DATA_TYPE",    "SQL_DATETIME_SUB",
                                        "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"};
    /* The second bound keeps a short result from being described past its end; its wrong column
       count has already been reported. */
    for (SQLUSMALLINT c = 1; c <= 18 && c <= columns; ++c) {
        SQLCHAR name[64];
        SQLSMALLINT length, type, digits, nullable;
        SQLULEN size;
        OK(SQLDescribeCol(stmt, c, name, sizeof name, &length, &type, &size, &digits, &nullable));
        /* Columns count from 1 and the array from 0. */
        CHECK(strcmp((char *)name, shape[c - 1]) == 0);
    }
    static const struct {
        /* One entry for each column of products, in table order. digits is compared for
           SQL_NUMERIC only. The size of 53 for the double is its precision in bits, not in decimal
           digits. */
        const char *name;
        SQLSMALLINT type;
        SQLINTEGER size;
        SQLSMALLINT digits;
        SQLSMALLINT nullable;
    } expected[] = {
        {"sku", SQL_VARCHAR, 10, 0, SQL_NO_NULLS},
        {"title", SQL_VARCHAR, 80, 0, SQL_NO_NULLS},
        {"price", SQL_NUMERIC, 10, 2, SQL_NO_NULLS},
        {"in_stock", SQL_VARCHAR, 5, 0, SQL_NULLABLE},
        {"weight_kg", SQL_DOUBLE, 53, 0, SQL_NULLABLE},
    };
    size_t row = 0;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        char name[128];
        /* The starting values are ones no expected row has, so a field the driver leaves unwritten
           fails its comparison. */
        SQLSMALLINT type = 0, digits = -1, nullable = -1;
        SQLINTEGER size = 0, position = 0;
        /* DECIMAL_DIGITS gets its own indicator because it is tested after the loop body has gone
           on to overwrite ind with later columns. */
        SQLLEN ind, digits_ind;
        OK(SQLGetData(stmt, 4, SQL_C_CHAR, name, sizeof name, &ind));
        OK(SQLGetData(stmt, 5, SQL_C_SSHORT, &type, 0, &ind));
        OK(SQLGetData(stmt, 7, SQL_C_SLONG, &size, 0, &ind));
        OK(SQLGetData(stmt, 9, SQL_C_SSHORT, &digits, 0, &digits_ind));
        OK(SQLGetData(stmt, 11, SQL_C_SSHORT, &nullable, 0, &ind));
        OK(SQLGetData(stmt, 17, SQL_C_SLONG, &position, 0, &ind));
        /* Surplus rows are counted but not compared, since there is no entry for them; the count
           after the loop reports them. */
        if (row < sizeof expected / sizeof expected[0]) {
            CHECK(strcmp(name, expected[row].name) == 0);
            CHECK(type == expected[row].type);
            CHECK(size == expected[row].size);
            if (type == SQL_NUMERIC) CHECK(digits == expected[row].digits);
            /* A character column has no decimal digits, so the driver must answer NULL rather than
               0. */
            if (type == SQL_VARCHAR) CHECK(digits_ind == SQL_NULL_DATA);
            CHECK(nullable == expected[row].nullable);
            /* ORDINAL_POSITION starts at 1: the first row, sku, has row 0 and position 1. */
            CHECK(position == (SQLINTEGER)row + 1);
        }
        ++row;
    }
    CHECK(row == 5);
    OK(SQLCloseCursor(stmt));

    /* Catalog calls that need a table. */
    OK(SQLStatistics(stmt, NULL, 0, NULL, 0, (SQLCHAR *)"orders", SQL_NTS, SQL_INDEX_ALL,
                     SQL_QUICK));
    /* Set to -1 because SQL_TABLE_STAT is 0: a zero start would pass even if nothing had been
       written. */
    SQLSMALLINT kind = -1;
    SQLLEN ind;
    CHECK(SQLFetch(stmt) == SQL_SUCCESS);
    OK(SQLGetData(stmt, 7, SQL_C_SSHORT, &kind, 0, &ind));
    CHECK(kind == SQL_TABLE_STAT);
    /* The table's own statistics row is the only one, so no index is reported. */
    CHECK(SQLFetch(stmt) == SQL_NO_DATA);
    OK(SQLCloseCursor(stmt));
    OK(SQLPrimaryKeys(stmt, NULL, 0, NULL, 0, (SQLCHAR *)"orders", SQL_NTS));
    OK(SQLNumResultCols(stmt, &columns));
    /* An empty answer still needs the full shape, so the six columns are there even without a
       primary key row. */
    CHECK(columns == 6);
    CHECK(SQLFetch(stmt) == SQL_NO_DATA);
    OK(SQLCloseCursor(stmt));
    /* 7 is neither SQL_INDEX_UNIQUE nor SQL_INDEX_ALL, the two values this argument may take. */
    CHECK(SQLStatistics(stmt, NULL, 0, NULL, 0, (SQLCHAR *)"orders", SQL_NTS, 7, SQL_QUICK) ==
          SQL_ERROR);
    if (!narrow_only) /* iODBC answers this one itself, in its own words */
        CHECK(strcmp(state_of(SQL_HANDLE_STMT, stmt), "HY100") == 0);

    OK(SQLGetTypeInfo(stmt, SQL_ALL_TYPES));
    OK(SQLNumResultCols(stmt, &columns));
    CHECK(columns == 19);
    /* Only a lower bound, so the driver may gain types without a change here. */
    CHECK(fetch_all(stmt, 1, 1, text, sizeof text) > 3);
    OK(SQLCloseCursor(stmt));
    /* Asking for one type narrows the list to the rows of that type, here a single one. */
    OK(SQLGetTypeInfo(stmt, SQL_TYPE_TIMESTAMP));
    CHECK(fetch_all(stmt, 1, 1, text, sizeof text) == 1);
    CHECK(strcmp(text, "TIMESTAMP") == 0);
    OK(SQLFreeHandle(SQL_HANDLE_STMT, stmt));
    finish(env, dbc);
}

static void test_info_and_functions(void) {
    SQLHENV env = make_env(SQL_OV_ODBC3);
    SQLHDBC dbc = connect_dsn(env);
    static const struct {
        SQLUSMALLINT type;
        const char *text;
    } texts[] = {
        {SQL_DRIVER_ODBC_VER, "03.80"},    {SQL_DBMS_NAME, "CSV"},
        {SQL_DATA_SOURCE_READ_ONLY, "Y"},  {SQL_IDENTIFIER_QUOTE_CHAR, "\""},
        {SQL_SEARCH_PATTERN_ESCAPE, "\\"}, {SQL_CATALOG_NAME, "N"},
    };
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        char value[64] = "";
        SQLSMALLINT length = 0;
        OK(SQLGetInfo(dbc, texts[i].type, value, sizeof value, &length));
        CHECK(strcmp(value, texts[i].text) == 0);
        /* The length leaves out the terminating zero: "03.80" gives 5. */
        CHECK(length == (SQLSMALLINT)strlen(texts[i].text));
    }
    char value[64];
    SQLSMALLINT length = 0;
    OK(SQLGetInfo(dbc, SQL_DATA_SOURCE_NAME, value, sizeof value, &length));
    /* The name is the one given to SQLConnect, echoed back by the connection. */
    CHECK(strcmp(value, dsn) == 0);
    /* A cut text is 01004 with the full length. */
    CHECK(SQLGetInfo(dbc, SQL_DRIVER_ODBC_VER, value, 3, &length) == SQL_SUCCESS_WITH_INFO);
    CHECK(strcmp(state_of(SQL_HANDLE_DBC, dbc), "01004") == 0);
    CHECK(strcmp(value, "03") == 0);
    if (!narrow_only) /* iODBC reports the length of its own wide buffer */
        CHECK(length == 5);
    /* SQL_TC_NONE is 0, so the variable starts at another value to show that the answer was really
       written. */
    SQLUSMALLINT txn = 99;
    OK(SQLGetInfo(dbc, SQL_TXN_CAPABLE, &txn, sizeof txn, NULL));
    CHECK(txn == SQL_TC_NONE);
    SQLUINTEGER getdata = 0;
    OK(SQLGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &getdata, sizeof getdata, NULL));
    /* test_query_and_data depends on this: it reads column 2 with SQLGetData while column 3, to
       its right, is bound. */
    CHECK(getdata & SQL_GD_ANY_COLUMN);
    /* No information type has this number, so the request itself is refused with HY096. */
    CHECK(SQLGetInfo(dbc, 9999, value, sizeof value, &length) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_DBC, dbc), "HY096") == 0);

    /* With SQL_API_ODBC3_ALL_FUNCTIONS the answer is a bitmap with one bit for each function, so
       it is read with SQL_FUNC_EXISTS and not by index. */
    SQLUSMALLINT all[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    OK(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, all));
    CHECK(SQL_FUNC_EXISTS(all, SQL_API_SQLFETCHSCROLL));
    CHECK(SQL_FUNC_EXISTS(all, SQL_API_SQLGETDIAGFIELD));
    /* The list has to be honest in both directions: a function that is not supported must not be
       claimed. */
    CHECK(!SQL_FUNC_EXISTS(all, SQL_API_SQLSETPOS));
    SQLUSMALLINT one = 0;
    OK(SQLGetFunctions(dbc, SQL_API_SQLCOLUMNS, &one));
    CHECK(one == SQL_TRUE);
    finish(env, dbc);
}

static void test_query_and_data(void) {
    SQLHENV env = make_env(SQL_OV_ODBC3);
    SQLHDBC dbc = connect_dsn(env);
    SQLHSTMT stmt;
    OK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));

    /* The capital P is deliberate input: the table is found without regard to case, and
       SQL_DESC_BASE_TABLE_NAME below gives the name in its own lower case. */
    OK(SQLExecDirect(stmt, (SQLCHAR *)"SELECT sku, price, weight_kg FROM Products", SQL_NTS));
    SQLSMALLINT columns = 0;
    OK(SQLNumResultCols(stmt, &columns));
    CHECK(columns == 3);
    SQLLEN numeric = 0;
    OK(SQLColAttribute(stmt, 2, SQL_DESC_TYPE, NULL, 0, NULL, &numeric));
    CHECK(numeric == SQL_NUMERIC);
    OK(SQLColAttribute(stmt, 2, SQL_DESC_SCALE, NULL, 0, NULL, &numeric));
    CHECK(numeric == 2);
    char label[32];
    SQLSMALLINT length;
    OK(SQLColAttribute(stmt, 3, SQL_DESC_LABEL, label, sizeof label, &length, NULL));
    CHECK(strcmp(label, "weight_kg") == 0);
    OK(SQLColAttribute(stmt, 1, SQL_DESC_BASE_TABLE_NAME, label, sizeof label, &length, NULL));
    CHECK(strcmp(label, "products") == 0);

    /* Bound columns for two of them, SQLGetData for the third. */
    char sku[16];
    SQLLEN sku_ind, price_ind;
    double weight = 0;
    SQLLEN weight_ind;
    SQL_NUMERIC_STRUCT price;
    /* Column 2 is left unbound so that SQLGetData can read it. The buffers are filled by each
       SQLFetch, not here. */
    OK(SQLBindCol(stmt, 1, SQL_C_CHAR, sku, sizeof sku, &sku_ind));
    OK(SQLBindCol(stmt, 3, SQL_C_DOUBLE, &weight, 0, &weight_ind));
    CHECK(SQLFetch(stmt) == SQL_SUCCESS);
    /* The indicator holds the length without the terminating zero: 5 for "P-100". */
    CHECK(strcmp(sku, "P-100") == 0 && sku_ind == 5);
    CHECK(weight == 31.5);
    char price_text[32];
    OK(SQLGetData(stmt, 2, SQL_C_CHAR, price_text, sizeof price_text, &price_ind));
    /* The scale of 2 shows in the text: the trailing zero of 120.50 is kept. */
    CHECK(strcmp(price_text, "120.50") == 0);
    if (strcmp(price_text, "120.50") != 0) fprintf(stderr, "  price: %s\n", price_text);
    /* Once a column is read whole, it has no more data, in any C type. */
    CHECK(SQLGetData(stmt, 2, SQL_C_NUMERIC, &price, sizeof price, &price_ind) == SQL_NO_DATA);
    /* Starts at 1 for the row already fetched above. */
    int rows = 1;
    while (SQLFetch(stmt) == SQL_SUCCESS)
        ++rows;
    CHECK(rows == 4);
    /* The last fetch found no row and so left the bound buffer alone; it still holds the fourth
       row's sku. */
    CHECK(strcmp(sku, "P-400") == 0);
    CHECK(SQLFetch(stmt) == SQL_NO_DATA);
    SQLLEN count = 0;
    /* Only the call has to succeed; the count itself is not compared. */
    OK(SQLRowCount(stmt, &count));
    /* With no further result this also closes the cursor, which is why the next SQLExecDirect
       needs no SQLCloseCursor before it. */
    CHECK(SQLMoreResults(stmt) == SQL_NO_DATA);
    /* Bindings outlive the cursor. Without this, fetches of the next query would still write to
       sku, and its column 1 would not be free for SQLGetData. */
    OK(SQLFreeStmt(stmt, SQL_UNBIND));

    /* A long text read in pieces, each 01004 until the last. */
    OK(SQLExecDirect(stmt, (SQLCHAR *)"SELECT note FROM orders", SQL_NTS));
    CHECK(SQLFetch(stmt) == SQL_SUCCESS);
    SQLLEN ind = 0;
    char piece[8];
    OK(SQLGetData(stmt, 1, SQL_C_CHAR, piece, sizeof piece, &ind));
    /* The first order has no note. NULL is told by the indicator alone, and the read still counts
       as a success. */
    CHECK(ind == SQL_NULL_DATA);
    CHECK(SQLFetch(stmt) == SQL_SUCCESS);
    char whole[64] = "";
    SQLRETURN rc;
    int pieces = 0;
    /* Each call goes on where the last one stopped. Eight bytes take 7 characters and a zero, so
       the 17 characters of the note come as "gift wr", "ap, ple" and "ase": two warnings, one
       plain success, then SQL_NO_DATA ends the loop. */
    while ((rc = SQLGetData(stmt, 1, SQL_C_CHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA) {
        CHECK(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO);
        /* An error would never turn into SQL_NO_DATA, so the loop has to leave here. */
        if (rc == SQL_ERROR) break;
        if (rc == SQL_SUCCESS_WITH_INFO)
            CHECK(strcmp(state_of(SQL_HANDLE_STMT, stmt), "01004") == 0);
        strcat(whole, piece);
        ++pieces;
    }
    CHECK(strcmp(whole, "gift wrap, please") == 0);
    CHECK(pieces == 3);
    OK(SQLCloseCursor(stmt));

    /* Row-wise binding of a rowset. */
    struct {
        /* One row of the rowset. Each value sits beside its own indicator, and the driver finds
           the next row's pair by stepping over the whole struct. */
        SQLINTEGER id;
        SQLLEN id_ind;
        char status[12];
        SQLLEN status_ind;
    } rowset[3];
    SQLULEN fetched = 0;
    SQLUSMALLINT status[3];
    /* The struct's size is the step between rows, padding included. The default, column-wise
       binding, would instead treat each bound address as the start of an array of that column
       alone. */
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof rowset[0], 0));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
    /* The driver writes to fetched and status at every fetch from here on, so both must live as
       long as the statement uses them. */
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0));
    OK(SQLExecDirect(stmt, (SQLCHAR *)"SELECT order_id, status FROM orders", SQL_NTS));
    /* Only the addresses in the first row are given; the driver adds the step for rows 1 and 2.
       Binding after the execution is fine, since bindings are used at the fetch. */
    OK(SQLBindCol(stmt, 1, SQL_C_SLONG, &rowset[0].id, 0, &rowset[0].id_ind));
    OK(SQLBindCol(stmt, 2, SQL_C_CHAR, rowset[0].status, sizeof rowset[0].status,
                  &rowset[0].status_ind));
    OK(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0));
    CHECK(fetched == 3);
    CHECK(rowset[0].id == 1001 && rowset[2].id == 1003);
    CHECK(strcmp(rowset[1].status, "shipped") == 0);
    CHECK(status[2] == SQL_ROW_SUCCESS);
    OK(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0));
    /* Four orders in rowsets of three: the second rowset has one row, written over rowset[0], and
       its unused places are marked SQL_ROW_NOROW. */
    CHECK(fetched == 1 && rowset[0].id == 1004);
    CHECK(status[1] == SQL_ROW_NOROW);
    CHECK(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0) == SQL_NO_DATA);
    /* The cursor is forward-only, the default, so it cannot go back. */
    CHECK(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0) == SQL_ERROR);
    OK(SQLFreeHandle(SQL_HANDLE_STMT, stmt));
    finish(env, dbc);
}

/* Queries the data source's engine runs: joins, grouping, order, and
 * parameters converted from the application's types. */
static void test_engine_queries(void) {
    SQLHENV env = make_env(SQL_OV_ODBC3);
    SQLHDBC dbc = connect_dsn(env);
    SQLHSTMT stmt;
    char text[64];
    OK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    OK(SQLExecDirect(stmt,
                     (SQLCHAR *)"SELECT c.name, o.order_id FROM customers c JOIN orders o "
                                "ON c.id = o.customer_id WHERE o.status = 'shipped' "
                                "ORDER BY o.order_id DESC",
                     SQL_NTS));
    /* The rows come with the highest order number first, so the name is that of the customer of
       the later shipped order. */
    CHECK(fetch_all(stmt, 1, 1, text, sizeof text) == 2);
    /* The two-byte sequence C3 AB is ë in UTF-8. test_wide reads the same name as UTF-16, where it
       is the single unit 00EB. */
    CHECK(strcmp(text, "Zo\xC3\xAB Bront\xC3\xAB") == 0);
    OK(SQLCloseCursor(stmt));
    /* The 2 in ORDER BY is the position of the count in the select list, so the most frequent
       status comes first. */
    OK(SQLExecDirect(
        stmt, (SQLCHAR *)"SELECT status, COUNT(*) FROM orders GROUP BY status ORDER BY 2 DESC",
        SQL_NTS));
    CHECK(fetch_all(stmt, 1, 1, text, sizeof text) == 3);
    CHECK(strcmp(text, "shipped") == 0);
    OK(SQLCloseCursor(stmt));

    OK(SQLPrepare(stmt, (SQLCHAR *)"SELECT title FROM products WHERE price > ? ORDER BY title",
                  SQL_NTS));
    SQLSMALLINT params = 0;
    OK(SQLNumParams(stmt, &params));
    CHECK(params == 1);
    CHECK(SQLExecute(stmt) == SQL_ERROR); /* not bound yet */
    /* 07002 says that fewer parameters are bound than the statement has markers. */
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, stmt), "07002") == 0);
    static const struct {
        /* Limits are given as text and compared as numbers. The text in first is the lowest title
           among the matching rows, or empty where no price exceeds the limit. */
        const char *limit;
        int rows;
        const char *first;
    } runs[] = {{"100", 2, "Armchair"}, {"50.5", 3, "Armchair"}, {"1000", 0, ""}};
    char limit[16];
    SQLLEN limit_ind = SQL_NTS;
    /* Bound once, before the loop. The driver keeps the addresses and reads limit and limit_ind at
       each SQLExecute, so the loop only has to rewrite the buffer. */
    OK(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 10, 2, limit,
                        sizeof limit, &limit_ind));
    for (size_t i = 0; i < sizeof runs / sizeof runs[0]; ++i) {
        snprintf(limit, sizeof limit, "%s", runs[i].limit);
        OK(SQLExecute(stmt));
        CHECK(fetch_all(stmt, 1, 1, text, sizeof text) == runs[i].rows);
        CHECK(strcmp(text, runs[i].first) == 0);
        OK(SQLCloseCursor(stmt));
    }
    /* A NULL parameter compares as unknown: no row. */
    limit_ind = SQL_NULL_DATA;
    /* The indicator decides: the buffer still holds "1000" from the last run, and that text is
       ignored. */
    OK(SQLExecute(stmt));
    CHECK(fetch_all(stmt, 1, 1, text, sizeof text) == 0);
    OK(SQLCloseCursor(stmt));
    /* Text that is no number: the parameter's conversion error, at execution. */
    snprintf(limit, sizeof limit, "cheap");
    /* Has to be set back, or the new text would be passed over and the parameter would still be
       NULL. */
    limit_ind = SQL_NTS;
    CHECK(SQLExecute(stmt) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, stmt), "22018") == 0);
    OK(SQLFreeHandle(SQL_HANDLE_STMT, stmt));
    finish(env, dbc);
}

static void test_errors(void) {
    /* iODBC predates 3.80 and refuses it. */
    SQLHENV env = make_env(narrow_only ? SQL_OV_ODBC3 : SQL_OV_ODBC3_80);
    SQLHDBC dbc = connect_dsn(env);
    SQLHSTMT stmt;
    OK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    static const struct {
        const char *sql;
        const char *state;
    } statements[] = {
        {"SELECT * FROM no_such_table", "42S02"},
        {"SELECT nope FROM orders", "42S22"},
        {"SELEC * FROM orders", "42000"},
        {"INSERT INTO orders VALUES (1)", "HY000"}, /* a read-only data source */
        {"UPDATE orders SET status = 'x'", "HY000"},
        {"SELECT * FROM orders WHERE nope = 1", "42S22"},
    };
    for (size_t i = 0; i < sizeof statements / sizeof statements[0]; ++i) {
        CHECK(SQLExecDirect(stmt, (SQLCHAR *)statements[i].sql, SQL_NTS) == SQL_ERROR);
        /* Points into the buffer of state_of; nothing asks for another state before the last use
           below. */
        const char *state = state_of(SQL_HANDLE_STMT, stmt);
        if (strcmp(state, statements[i].state) != 0)
            fprintf(stderr, "  %s: got %s, want %s\n", statements[i].sql, state,
                    statements[i].state);
        CHECK(strcmp(state, statements[i].state) == 0);
    }
    /* Record fields: the message names the driver and the data source. */
    CHECK(SQLExecDirect(stmt, (SQLCHAR *)"SELECT * FROM no_such_table", SQL_NTS) == SQL_ERROR);
    char text[512];
    SQLSMALLINT length;
    /* Record 1 is the first status record; record 0, used below, is the header with the fields
       that describe the call as a whole. */
    OK(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text,
                       &length));
    CHECK(strstr(text, "[CSV]") != NULL && strstr(text, dsn) != NULL);
    CHECK(strstr(text, "no_such_table") != NULL);
    SQLINTEGER number = 0;
    OK(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &number, 0, NULL));
    /* One failure gives one record. The request for record 2 at the end of this block confirms it. */
    CHECK(number == 1);
    SQLRETURN returned = 0;
    OK(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_RETURNCODE, &returned, 0, NULL));
    if (!narrow_only) CHECK(returned == SQL_ERROR);
    OK(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_CLASS_ORIGIN, text, sizeof text,
                       &length));
    /* The two origins differ because 42S02 is mixed: class 42 comes from the SQL standard, while
       the subclass S02 is defined by ODBC. */
    CHECK(strcmp(text, "ISO 9075") == 0);
    OK(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SUBCLASS_ORIGIN, text, sizeof text,
                       &length));
    CHECK(strcmp(text, "ODBC 3.0") == 0);
    /* The two fields have different widths: the row number is an SQLLEN, the column number an
       SQLINTEGER. */
    SQLLEN row = 0;
    SQLINTEGER column = 0;
    OK(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &row, 0, NULL));
    OK(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, NULL));
    /* The failure belongs to the whole statement, so neither a row nor a column can be named. */
    CHECK(row == SQL_NO_ROW_NUMBER && column == SQL_NO_COLUMN_NUMBER);
    CHECK(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, (SQLCHAR *)text, NULL, NULL, 0, NULL) ==
          SQL_NO_DATA);

    /* An evaluation error arrives at the fetch, under the same names. */
    OK(SQLExecDirect(stmt, (SQLCHAR *)"SELECT quantity / (line - line) FROM order_lines", SQL_NTS));
    CHECK(SQLFetch(stmt) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, stmt), "22012") == 0);
    CHECK(strstr(message_of(SQL_HANDLE_STMT, stmt), "[CSV]") != NULL);
    CHECK(strstr(message_of(SQL_HANDLE_STMT, stmt), dsn) != NULL);
    /* The failed fetch left the cursor open, and the sequence checks below need it closed. */
    OK(SQLCloseCursor(stmt));

    /* Sequence errors (iODBC answers these itself). */
    CHECK(SQLFetch(stmt) == SQL_ERROR);
    if (!narrow_only) CHECK(strcmp(state_of(SQL_HANDLE_STMT, stmt), "HY010") == 0);
    /* The last statement went through SQLExecDirect, so nothing is prepared for SQLExecute to run. */
    CHECK(SQLExecute(stmt) == SQL_ERROR);
    if (!narrow_only) CHECK(strcmp(state_of(SQL_HANDLE_STMT, stmt), "HY010") == 0);
    /* This cursor stays open through the next checks. A refused call must not harm it, which the
       successful fetch further down shows. */
    OK(SQLExecDirect(stmt, (SQLCHAR *)"SELECT * FROM orders", SQL_NTS));
    CHECK(SQLExecDirect(stmt, (SQLCHAR *)"SELECT * FROM orders", SQL_NTS) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, stmt), "24000") == 0);
    /* The cursor is open but stands before the first row, so there is no value to read yet. */
    CHECK(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, NULL) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, stmt), "24000") == 0);
    CHECK(SQLFetch(stmt) == SQL_SUCCESS);
    /* Now there is a current row, and what is wrong is the column number, 9, hence 07009 instead
       of 24000. */
    CHECK(SQLGetData(stmt, 9, SQL_C_CHAR, text, sizeof text, NULL) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, stmt), "07009") == 0);
    OK(SQLCloseCursor(stmt));
    /* The first close took the cursor away, so a second one has nothing to close. SQLFreeStmt with
       SQL_CLOSE would accept this. */
    CHECK(SQLCloseCursor(stmt) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, stmt), "24000") == 0);
    /* An attribute that does not exist is HY092; the next check gives a known attribute a value it
       cannot take, a rowset of no rows, which is HY024. */
    CHECK(SQLSetStmtAttr(stmt, 4242, NULL, 0) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, stmt), "HY092") == 0);
    CHECK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)0, 0) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, stmt), "HY024") == 0);
    /* The static cursor is not refused but replaced by a type the driver has, so the call succeeds
       and 01S02 tells of the change. */
    CHECK(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0) ==
          SQL_SUCCESS_WITH_INFO);
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, stmt), "01S02") == 0);
    OK(SQLFreeHandle(SQL_HANDLE_STMT, stmt));

    /* A second connect on a connected handle. */
    CHECK(SQLConnect(dbc, (SQLCHAR *)dsn, SQL_NTS, NULL, 0, NULL, 0) == SQL_ERROR);
    finish(env, dbc);

    /* A directory that is not there: 08001 naming it. */
    env = make_env(SQL_OV_ODBC3);
    OK(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    char in[1024];
    /* Without a DSN, the driver is named by its path and the directory comes from the string
       alone. */
    snprintf(in, sizeof in, "DRIVER=%s;Dir=/nonexistent/qb-shop", driver_path);
    CHECK(SQLDriverConnect(dbc, NULL, (SQLCHAR *)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT) ==
          SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_DBC, dbc), "08001") == 0);
    CHECK(strstr(message_of(SQL_HANDLE_DBC, dbc), "/nonexistent/qb-shop") != NULL);
    /* finish is not used here: the connection was never made, so SQLDisconnect would fail. */
    OK(SQLFreeHandle(SQL_HANDLE_DBC, dbc));
    OK(SQLFreeHandle(SQL_HANDLE_ENV, env));
}

static void test_odbc2_states(void) {
    SQLHENV env = make_env(SQL_OV_ODBC2);
    SQLHDBC dbc = connect_dsn(env);
    SQLHSTMT stmt;
    OK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    /* Nothing has been executed. test_errors expects HY010 for such a fetch; an ODBC 2 application
       has to see the older S1010. */
    CHECK(SQLFetch(stmt) == SQL_ERROR);
    SQLCHAR state[6], text[256];
    SQLINTEGER native;
    SQLSMALLINT length;
    CHECK(SQLError(env, dbc, stmt, state, &native, text, sizeof text, &length) == SQL_SUCCESS);
    CHECK(strcmp((char *)state, "S1010") == 0);
    /* Unlike SQLGetDiagRec, SQLError removes the record it returns, so a second call finds none. */
    CHECK(SQLError(env, dbc, stmt, state, &native, text, sizeof text, &length) == SQL_NO_DATA);
    /* ODBC 2 names of the date types and catalog columns. */
    OK(SQLColumns(stmt, NULL, 0, NULL, 0, (SQLCHAR *)"orders", SQL_NTS, (SQLCHAR *)"ordered_at",
                  SQL_NTS));
    SQLCHAR name[64];
    SQLSMALLINT type, digits, nullable;
    SQLULEN size;
    OK(SQLDescribeCol(stmt, 1, name, sizeof name, &length, &type, &size, &digits, &nullable));
    /* The same column is called TABLE_CAT in test_tables_and_columns, where the environment asks
       for ODBC 3. */
    CHECK(strcmp((char *)name, "TABLE_QUALIFIER") == 0);
    CHECK(SQLFetch(stmt) == SQL_SUCCESS);
    SQLSMALLINT data_type = 0;
    SQLLEN ind;
    OK(SQLGetData(stmt, 5, SQL_C_SSHORT, &data_type, 0, &ind));
    /* ODBC 2 has its own code for a timestamp, different from the SQL_TYPE_TIMESTAMP of ODBC 3. */
    CHECK(data_type == SQL_TIMESTAMP);
    OK(SQLFreeHandle(SQL_HANDLE_STMT, stmt));
    finish(env, dbc);
}

static void test_driver_connect(void) {
    SQLHENV env = make_env(SQL_OV_ODBC3);
    SQLHDBC dbc;
    OK(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    char in[1024], out[1024];
    SQLSMALLINT out_len = 0;
    /* The application's value wins over the profile's; an unknown key is kept. */
    snprintf(in, sizeof in, "DSN=%s;Delimiter=,;Colour=blue", dsn);
    OK(SQLDriverConnect(dbc, NULL, (SQLCHAR *)in, SQL_NTS, (SQLCHAR *)out, sizeof out, &out_len,
                        SQL_DRIVER_NOPROMPT));
    if (!narrow_only) /* iODBC reports the length of its own wide buffer */
        CHECK(out_len == (SQLSMALLINT)strlen(out));
    /* The unknown key comes back with its keyword in capitals and its value as given. */
    CHECK(strstr(out, "DSN=") != NULL && strstr(out, "COLOUR=blue") != NULL);
    /* The directory was not in the input string, so it can only have come from the data source's
       profile. */
    CHECK(strstr(out, data_dir) != NULL);
    OK(SQLDisconnect(dbc));
    /* A cut completed string: 01004 and the full length. */
    char small[10];
    /* The warning concerns the output string alone: the connection is made, so it has to be
       disconnected before the handle is used again. */
    CHECK(SQLDriverConnect(dbc, NULL, (SQLCHAR *)in, SQL_NTS, (SQLCHAR *)small, sizeof small,
                           &out_len, SQL_DRIVER_NOPROMPT) == SQL_SUCCESS_WITH_INFO);
    /* out still holds the whole string of the first connect. The input is the same, so its length
       is what the cut call should report. */
    if (!narrow_only) CHECK(out_len == (SQLSMALLINT)strlen(out));
    /* Ten bytes take nine characters and the terminating zero. */
    CHECK(strlen(small) == sizeof small - 1);
    OK(SQLDisconnect(dbc));
    /* No DSN: the driver by path and the directory as DBQ. */
    snprintf(in, sizeof in, narrow_only ? "DRIVER=%s;DBQ=%s" : "DRIVER={%s};DBQ=%s", driver_path,
             data_dir);
    OK(SQLDriverConnect(dbc, NULL, (SQLCHAR *)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT));
    SQLHSTMT stmt;
    OK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    OK(SQLExecDirect(stmt, (SQLCHAR *)"SELECT * FROM order_lines", SQL_NTS));
    char text[64];
    /* The fifth and last row, read at column 3, the sku of an order line. */
    CHECK(fetch_all(stmt, 3, 5, text, sizeof text) == 5);
    CHECK(strcmp(text, "P-300") == 0);
    OK(SQLFreeHandle(SQL_HANDLE_STMT, stmt));
    finish(env, dbc);
}

/* SQLBrowseConnect: the driver asks for the directory, then connects. */
static void test_browse_connect(void) {
    SQLHENV env = make_env(SQL_OV_ODBC3);
    SQLHDBC dbc;
    /* unixODBC reads the output buffer before the driver writes it. */
    char in[1024] = "", out[1024] = "";
    SQLSMALLINT out_len = 0;
    OK(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    /* unixODBC browses a driver by its registered name. */
    snprintf(in, sizeof in, "DRIVER={QB CSV}");
    CHECK(SQLBrowseConnect(dbc, (SQLCHAR *)in, SQL_NTS, (SQLCHAR *)out, sizeof out, &out_len) ==
          SQL_NEED_DATA);
    /* The answer lists what can still be supplied. The star marks an optional keyword, so DIR
       alone is required and HEADER may be left out. */
    CHECK(strncmp(out, "DIR:", 4) == 0 && strstr(out, "*HEADER:") != NULL);
    /* A directory that is not there ends the browse with 08001. */
    CHECK(SQLBrowseConnect(dbc, (SQLCHAR *)"DIR=/nonexistent/qb-shop", SQL_NTS, (SQLCHAR *)out,
                           sizeof out, &out_len) == SQL_ERROR);
    /* The failure also resets the browse: the handle is unconnected again, and the next round
       starts over with the driver's name. */
    CHECK(strcmp(state_of(SQL_HANDLE_DBC, dbc), "08001") == 0);
    /* Again, to the end: the completed string names the directory. */
    snprintf(in, sizeof in, "DRIVER={QB CSV}");
    CHECK(SQLBrowseConnect(dbc, (SQLCHAR *)in, SQL_NTS, (SQLCHAR *)out, sizeof out, &out_len) ==
          SQL_NEED_DATA);
    /* The reply carries only the keywords asked for. The driver was chosen by the first call,
       which the browse remembers. */
    snprintf(in, sizeof in, "DIR=%s;HEADER=Yes", data_dir);
    OK(SQLBrowseConnect(dbc, (SQLCHAR *)in, SQL_NTS, (SQLCHAR *)out, sizeof out, &out_len));
    CHECK(strstr(out, data_dir) != NULL);
    SQLHSTMT stmt;
    char text[64];
    OK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    OK(SQLExecDirect(stmt, (SQLCHAR *)"SELECT * FROM products", SQL_NTS));
    CHECK(fetch_all(stmt, 1, 4, text, sizeof text) == 4);
    OK(SQLFreeHandle(SQL_HANDLE_STMT, stmt));
    OK(SQLDisconnect(dbc));
    /* A data source's profile already names the directory: connected at once. */
    snprintf(in, sizeof in, "DSN=%s", dsn);
    /* SQL_NEED_DATA never comes up here, because the profile supplies the one required value. */
    OK(SQLBrowseConnect(dbc, (SQLCHAR *)in, SQL_NTS, (SQLCHAR *)out, sizeof out, &out_len));
    OK(SQLDisconnect(dbc));
    /* Disconnecting in the middle of a browse ends it. */
    snprintf(in, sizeof in, "DRIVER={QB CSV}");
    CHECK(SQLBrowseConnect(dbc, (SQLCHAR *)in, SQL_NTS, (SQLCHAR *)out, sizeof out, &out_len) ==
          SQL_NEED_DATA);
    OK(SQLDisconnect(dbc));
    OK(SQLFreeHandle(SQL_HANDLE_DBC, dbc));
    OK(SQLFreeHandle(SQL_HANDLE_ENV, env));
}

static void test_descriptors(void) {
    SQLHENV env = make_env(SQL_OV_ODBC3);
    SQLHDBC dbc = connect_dsn(env);
    SQLHSTMT stmt;
    SQLHDESC ird, ard, own;
    OK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    /* The IRD describes the result's columns and the ARD the application's buffers. Both were
       created with the statement and go with it, so neither is freed here. */
    OK(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, NULL));
    OK(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, NULL));
    SQLSMALLINT count = -1;
    /* Before a statement is prepared there are no columns to describe, so even the count is
       refused, with HY007. */
    CHECK(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, NULL) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_DESC, ird), "HY007") == 0);
    OK(SQLPrepare(stmt, (SQLCHAR *)"SELECT customer_id, ordered_at FROM orders", SQL_NTS));
    /* Preparing is enough to fill the IRD; the statement has not been executed yet. */
    OK(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, NULL));
    CHECK(count == 2);
    SQLCHAR name[64];
    SQLSMALLINT length, type, subtype, precision, scale, nullable;
    SQLLEN octets;
    OK(SQLGetDescRec(ird, 2, name, sizeof name, &length, &type, &subtype, &octets, &precision,
                     &scale, &nullable));
    CHECK(strcmp((char *)name, "ordered_at") == 0);
    /* A descriptor splits a date type into the general SQL_DATETIME and a subcode, where
       SQL_DESC_CONCISE_TYPE would give one combined value. */
    CHECK(type == SQL_DATETIME && subtype == SQL_CODE_TIMESTAMP);
    /* The driver alone describes the result; an application may read the IRD but not change it. */
    CHECK(SQLSetDescField(ird, 1, SQL_DESC_TYPE, (SQLPOINTER)SQL_INTEGER, 0) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_DESC, ird), "HY016") == 0);

    /* An explicit ARD: the timestamp bound through its fields. */
    OK(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &own));
    SQL_TIMESTAMP_STRUCT ts;
    SQLLEN ind = 0;
    /* Record 2 is ordered_at; record 1 is left without a data pointer, so customer_id is not
       delivered anywhere. */
    OK(SQLSetDescField(own, 2, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_TYPE_TIMESTAMP, 0));
    OK(SQLSetDescField(own, 2, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)sizeof ts, 0));
    OK(SQLSetDescField(own, 2, SQL_DESC_INDICATOR_PTR, &ind, 0));
    /* The data pointer comes last: it is what binds the column, and setting a field such as the
       type afterwards would unbind it again. */
    OK(SQLSetDescField(own, 2, SQL_DESC_DATA_PTR, &ts, 0));
    /* From here on, fetches on this statement use the explicit descriptor in place of its own ARD. */
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, own, 0));
    OK(SQLExecute(stmt));
    CHECK(SQLFetch(stmt) == SQL_SUCCESS);
    /* Nothing called SQLBindCol, so these values can only have arrived through the descriptor's
       fields. */
    CHECK(ts.year == 2023 && ts.month == 5 && ts.day == 1 && ts.hour == 10 && ts.minute == 15);
    OK(SQLCloseCursor(stmt));
    /* Copied into the implicit ARD, it binds the same way. */
    OK(SQLCopyDesc(own, ard));
    CHECK(SQLCopyDesc(own, ird) == SQL_ERROR);
    /* iODBC writes into its own record of a descriptor as it frees it: there
     * the descriptor goes back by hand and stays until the disconnect. */
    if (narrow_only)
        OK(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HDESC, 0));
    else
        OK(SQLFreeHandle(SQL_HANDLE_DESC, own));
    SQLHDESC now;
    OK(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &now, 0, NULL));
    /* Once the explicit descriptor is freed or taken off, the statement falls back to its implicit
       ARD, the handle read at the start. */
    CHECK(now == ard);
    /* Cleared so that the year checked below must come from the new fetch and not from the one
       before. */
    memset(&ts, 0, sizeof ts);
    OK(SQLExecute(stmt));
    CHECK(SQLFetch(stmt) == SQL_SUCCESS);
    CHECK(ts.year == 2023 && ts.second == 0);
    OK(SQLFreeHandle(SQL_HANDLE_STMT, stmt));
    finish(env, dbc);
}

static void test_wide(void) {
    SQLHENV env = make_env(SQL_OV_ODBC3);
    SQLHDBC dbc = connect_dsn(env);
    SQLHSTMT stmt;
    OK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    /* Spelled out character by character because an L"" literal is made of wchar_t, which is four
       bytes on Linux, while unixODBC's SQLWCHAR holds 16-bit UTF-16 units. */
    static const SQLWCHAR query[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', 'n', 'a',
                                     'm', 'e', ' ', 'F', 'R', 'O', 'M', ' ', 'c',
                                     'u', 's', 't', 'o', 'm', 'e', 'r', 's', 0};
    OK(SQLExecDirectW(stmt, (SQLWCHAR *)query, SQL_NTS));
    SQLWCHAR name[16];
    SQLSMALLINT length, type, digits, nullable;
    SQLULEN size;
    /* The buffer size is 16 characters here, whereas SQLGetData and SQLGetInfoW below take bytes.
       Mixing the two up would let the driver write past the array. */
    OK(SQLDescribeColW(stmt, 1, name, 16, &length, &type, &size, &digits, &nullable));
    CHECK(length == 4 && name[0] == 'n' && name[3] == 'e' && name[4] == 0);
    /* "Zoë Brontë" as UTF-16, and "Li Wei 李伟" with its CJK characters. */
    CHECK(SQLFetch(stmt) == SQL_SUCCESS && SQLFetch(stmt) == SQL_SUCCESS);
    SQLWCHAR text[32];
    SQLLEN ind;
    OK(SQLGetData(stmt, 1, SQL_C_WCHAR, text, sizeof text, &ind));
    /* The indicator is in bytes without the terminating zero: 10 characters of two bytes make 20. */
    CHECK(ind == 10 * (SQLLEN)sizeof(SQLWCHAR));
    CHECK(text[2] == 0x00EB && text[9] == 0x00EB && text[10] == 0);
    /* Three more fetches, from row 2 to row 5. */
    CHECK(SQLFetch(stmt) == SQL_SUCCESS && SQLFetch(stmt) == SQL_SUCCESS &&
          SQLFetch(stmt) == SQL_SUCCESS);
    OK(SQLGetData(stmt, 1, SQL_C_WCHAR, text, sizeof text, &ind));
    /* "Li Wei " takes places 0 to 6, so the two CJK characters are at 7 and 8 and the length is 9
       characters. */
    CHECK(ind == 9 * (SQLLEN)sizeof(SQLWCHAR) && text[7] == 0x674E && text[8] == 0x4F1F);
    OK(SQLCloseCursor(stmt));
    /* The same name as UTF-8 through the narrow type. */
    char utf8[32];
    OK(SQLExecDirectW(stmt, (SQLWCHAR *)query, SQL_NTS));
    for (int i = 0; i < 5; ++i)
        CHECK(SQLFetch(stmt) == SQL_SUCCESS);
    OK(SQLGetData(stmt, 1, SQL_C_CHAR, utf8, sizeof utf8, &ind));
    /* Each of the two characters takes three bytes in UTF-8 where UTF-16 needed one unit. */
    CHECK(strcmp(utf8, "Li Wei \xE6\x9D\x8E\xE4\xBC\x9F") == 0);
    OK(SQLCloseCursor(stmt));
    /* Wide diagnostics and info: lengths in characters and bytes. */
    static const SQLWCHAR bad[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '*', ' ', 'F',
                                   'R', 'O', 'M', ' ', 'n', 'o', 'p', 'e', 0};
    CHECK(SQLExecDirectW(stmt, (SQLWCHAR *)bad, SQL_NTS) == SQL_ERROR);
    SQLWCHAR state[6], message[256];
    SQLINTEGER native;
    /* This size and the returned length count characters, so message[length] below is the
       terminating zero. */
    OK(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, message, 256, &length));
    CHECK(state[0] == '4' && state[1] == '2' && state[2] == 'S' && state[4] == '2');
    CHECK(length > 0 && message[length] == 0 && message[0] == '[');
    SQLWCHAR info[16];
    OK(SQLGetInfoW(dbc, SQL_DBMS_NAME, info, sizeof info, &length));
    /* SQLGetInfoW counts in bytes: the three letters of "CSV" give 6. */
    CHECK(length == 3 * (SQLSMALLINT)sizeof(SQLWCHAR) && info[0] == 'C' && info[3] == 0);
    OK(SQLFreeHandle(SQL_HANDLE_STMT, stmt));
    finish(env, dbc);
}

/* Statements of several connections on several threads at once.  The
 * connections are made one after the other: the driver manager's own
 * profile reading is not safe to run concurrently. */
struct reader_job {
    /* Connected by test_threads before the threads start, then used by one thread only. */
    SQLHDBC dbc;
    /* The rounds that gave the right data. Its own thread alone writes it, and test_threads reads
       it after the join. */
    int ok;
};

/* Thread body: allocates, runs and frees a statement in each round, so handle management is
   exercised concurrently along with the queries. Failures show as a count below 20, which
   test_threads checks. */
static void *reader(void *arg) {
    struct reader_job *job = (struct reader_job *)arg;
    for (int round = 0; round < 20; ++round) {
        SQLHSTMT stmt;
        char text[64];
        /* Leaves early with the count short of 20, so the failure is still seen after the join. */
        if (SQLAllocHandle(SQL_HANDLE_STMT, job->dbc, &stmt) != SQL_SUCCESS) return NULL;
        /* A round counts only when the query succeeds, all five customers arrive and the first
           one's name is intact. */
        if (SQLExecDirect(stmt, (SQLCHAR *)"SELECT * FROM customers", SQL_NTS) == SQL_SUCCESS &&
            fetch_all(stmt, 2, 1, text, sizeof text) == 5 && strcmp(text, "Ada Lovelace") == 0)
            ++job->ok;
        /* Runs for failed rounds too, and closes whatever cursor the round left open. */
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    return NULL;
}

static void test_threads(void) {
    enum { THREADS = 4 };
    pthread_t threads[THREADS];
    struct reader_job jobs[THREADS];
    /* All the connections share this one environment, so it can be freed only after the last of
       them. */
    SQLHENV env = make_env(SQL_OV_ODBC3);
    for (int i = 0; i < THREADS; ++i) {
        jobs[i].dbc = connect_dsn(env);
        jobs[i].ok = 0;
    }
    for (int i = 0; i < THREADS; ++i)
        CHECK(pthread_create(&threads[i], NULL, reader, &jobs[i]) == 0);
    for (int i = 0; i < THREADS; ++i) {
        /* The join has to come before ok is read and before the connection is taken down, as the
           thread uses both. */
        pthread_join(threads[i], NULL);
        CHECK(jobs[i].ok == 20);
    }
    for (int i = 0; i < THREADS; ++i) {
        OK(SQLDisconnect(jobs[i].dbc));
        OK(SQLFreeHandle(SQL_HANDLE_DBC, jobs[i].dbc));
    }
    OK(SQLFreeHandle(SQL_HANDLE_ENV, env));
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: dm_odbc DSN DRIVER_PATH DATA_DIR [narrow]\n");
        /* 2 stands for wrong usage, to tell it from 1, which means that checks failed. */
        return 2;
    }
    dsn = argv[1];
    driver_path = argv[2];
    data_dir = argv[3];
    narrow_only = argc > 4 && strcmp(argv[4], "narrow") == 0;
    static const struct {
        /* The name is both what is printed and what DM_ODBC_CASE is compared with. */
        const char *name;
        void (*run)(void);
        int unixodbc_only; /* wide characters, or what iODBC lacks */
        int apart;         /* run only when named by DM_ODBC_CASE */
    } cases[] = {
        {"tables_and_columns", test_tables_and_columns, 0, 0},
        {"info_and_functions", test_info_and_functions, 0, 0},
        {"query_and_data", test_query_and_data, 0, 0},
        {"engine_queries", test_engine_queries, 0, 0},
        {"errors", test_errors, 0, 0},
        {"odbc2_states", test_odbc2_states, 0, 0},
        {"driver_connect", test_driver_connect, 0, 0},
        /* unixODBC's browsing leaves state of its own that valgrind sees
         * as uninitialised in every later call: it runs in its own process. */
        {"browse_connect", test_browse_connect, 1, 1},
        {"descriptors", test_descriptors, 0, 0},
        {"wide", test_wide, 1, 0},
        {"threads", test_threads, 0, 0},
    };
    const char *only = getenv("DM_ODBC_CASE");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* A case is skipped when it needs unixODBC in the narrow run, even if it was named; when
           another case was named; or when none was named and it is set apart. So browse_connect
           runs only on request. */
        if ((cases[i].unixodbc_only && narrow_only) || (only && strcmp(only, cases[i].name) != 0) ||
            (!only && cases[i].apart))
            continue;
        /* failures runs on over all the cases, so one case's result is whether the counter changed
           while it ran. */
        int before = failures;
        cases[i].run();
        printf("%-20s %s\n", cases[i].name, failures == before ? "ok" : "FAILED");
    }
    return failures ? 1 : 0;
}
