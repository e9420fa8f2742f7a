/*
 * dm_bulk.c: block cursors and arrays of parameters through unixODBC.
 *
 * Rowsets bound column-wise and row-wise (with a bind offset that moves a
 * second rowset to the next records), the rows-fetched count and the row
 * status array through the last partial block, per-row warnings at their
 * row in the rowset, SQLGetData refused on a block; then a query run with an
 * array of parameters: each set's status, ignored sets, a refused set, and
 * one result set per set through SQLMoreResults.
 *
 * Usage: dm_bulk DSN (the data source scripts/register wrote)
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <sql.h>
#include <sqlext.h>

/* Runs three groups of checks one after another on a single statement handle, against fixed rows
   of the orders, products and customer data that the checks spell out. Since the handle is shared,
   an attribute or binding set by one test is still in force in the next unless it is reset, so the
   clean-up lines and the order of the tests matter. Bound buffers, counts and status arrays are
   written by the driver during later fetches and executions, and the checks read them afterwards.
   A failed check is printed and added to this counter without stopping the run, and the counter
   decides the exit code. */
static int failures;

/* The do/while wrapper makes the macro one statement, so it can follow an unbraced if, as in the
   SQLMoreResults loops below. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: %s: check failed: %s\n", __FILE__, __LINE__, __func__, #cond); \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* Evaluates its call once. */
#define OK(call)                                                                                   \
    do {                                                                                           \
        SQLRETURN ok_rc_ = (call);                                                                 \
        if (!SQL_SUCCEEDED(ok_rc_)) {                                                              \
            fprintf(stderr, "%s:%d: %s: %s returned %d\n", __FILE__, __LINE__, __func__, #call,    \
                    (int)ok_rc_);                                                                  \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* Returns a static buffer that the next call overwrites, so compare the result before asking for
   another record. The six bytes hold a five-character SQLSTATE and its terminator. When no record
   is read the result is an empty string, which matches no expected state. Call it right after the
   function under test, because the next ordinary ODBC call on the statement replaces its
   diagnostics. */
static const char *state_of(SQLHSTMT stmt, SQLSMALLINT record) {
    static char state[6];
    SQLINTEGER native;
    SQLCHAR text[512];
    SQLSMALLINT length;
    if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, record, (SQLCHAR *)state, &native, text, sizeof text,
                      &length) != SQL_SUCCESS)
        state[0] = '\0';
    return state;
}

static SQLLEN row_of(SQLHSTMT stmt, SQLSMALLINT record) {
    /* Starts at a value that is neither a row number nor one of ODBC's special values (-1 and -2),
       so a field that was not written cannot pass for a row. */
    SQLLEN row = -99;
    SQLGetDiagField(SQL_HANDLE_STMT, stmt, record, SQL_DIAG_ROW_NUMBER, &row, 0, NULL);
    return row;
}

static SQLHSTMT open_statement(const char *dsn, SQLHENV *env, SQLHDBC *dbc) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    OK(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env));
    /* The version has to be set before a connection handle can be allocated from the environment. */
    OK(SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    OK(SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc));
    OK(SQLConnect(*dbc, (SQLCHAR *)dsn, SQL_NTS, NULL, 0, NULL, 0));
    OK(SQLAllocHandle(SQL_HANDLE_STMT, *dbc, &stmt));
    return stmt;
}

/* Frees in the reverse order of allocation: a connection must be disconnected before its handle is
   freed, and the environment can go only after its connections. */
static void close_statement(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt) {
    OK(SQLFreeHandle(SQL_HANDLE_STMT, stmt));
    OK(SQLDisconnect(dbc));
    OK(SQLFreeHandle(SQL_HANDLE_DBC, dbc));
    OK(SQLFreeHandle(SQL_HANDLE_ENV, env));
}

/* ---- block cursors ----------------------------------------------------- */

static void test_column_wise_blocks(SQLHSTMT stmt) {
    SQLINTEGER ids[3];
    SQLLEN id_ind[3], status_ind[3];
    char status[3][8]; /* "cancelled" does not fit */
    SQLUSMALLINT row_status[3];
    /* 99 is more than any rowset here can hold, so a count the driver never wrote would show. */
    SQLULEN fetched = 99;
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0));
    /* Four orders in blocks of three give one full block and one block of a single row. */
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, row_status, 0));
    OK(SQLExecDirect(stmt, (SQLCHAR *)"SELECT order_id, status FROM orders ORDER BY order_id",
                     SQL_NTS));
    OK(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, id_ind));
    /* With column-wise binding the buffer length is also the distance between rows: row n of the
       block lands at status + n * 8. */
    OK(SQLBindCol(stmt, 2, SQL_C_CHAR, status, sizeof status[0], status_ind));
    CHECK(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0) == SQL_SUCCESS);
    CHECK(fetched == 3);
    CHECK(ids[0] == 1001 && ids[1] == 1002 && ids[2] == 1003);
    CHECK(strcmp(status[2], "open") == 0 && status_ind[2] == 4);
    CHECK(row_status[0] == SQL_ROW_SUCCESS && row_status[2] == SQL_ROW_SUCCESS);
    /* SQLGetData cannot read a row of a block on a forward-only cursor. */
    char text[16];
    SQLLEN ind;
    /* The buffer is big enough for the value, so the error can only come from reading a block, not
       from its size. */
    CHECK(SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &ind) == SQL_ERROR);
    CHECK(strcmp(state_of(stmt, 1), "HY109") == 0);
    /* The last, partial block: its one row is cut, a warning at row 1. */
    CHECK(SQLFetch(stmt) == SQL_SUCCESS_WITH_INFO);
    CHECK(fetched == 1 && ids[0] == 1004);
    /* Eight bytes hold seven characters and the terminator, hence "cancell"; the indicator still
       gives the full length of "cancelled", 9. */
    CHECK(strcmp(status[0], "cancell") == 0 && status_ind[0] == 9);
    CHECK(row_status[0] == SQL_ROW_SUCCESS_WITH_INFO);
    CHECK(row_status[1] == SQL_ROW_NOROW && row_status[2] == SQL_ROW_NOROW);
    CHECK(strcmp(state_of(stmt, 1), "01004") == 0 && row_of(stmt, 1) == 1);
    CHECK(SQLFetch(stmt) == SQL_NO_DATA);
    /* The fetch past the end also resets the count and the row status, so neither keeps values
       from the block before. */
    CHECK(fetched == 0 && row_status[0] == SQL_ROW_NOROW);
    OK(SQLCloseCursor(stmt));
    /* The bound arrays are locals of this function, so the bindings and the two pointers below
       must be gone before it returns, or a later fetch would write to dead stack memory. The array
       size stays 3 until the next test sets its own. */
    OK(SQLFreeStmt(stmt, SQL_UNBIND));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, NULL, 0));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, NULL, 0));
}

static void test_row_wise_blocks_at_an_offset(SQLHSTMT stmt) {
    struct Order {
        SQLINTEGER id;
        SQLLEN id_ind;
        SQL_TIMESTAMP_STRUCT at;
        SQLLEN at_ind;
    } orders[4];
    SQLLEN offset = 0;
    SQLULEN fetched = 0;
    memset(orders, 0, sizeof orders);
    /* A bind type other than SQL_BIND_BY_COLUMN is the size of one record: the driver steps by it
       from each bound address, for values and indicators alike. */
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof orders[0], 0));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0));
    /* The driver reads the offset through this pointer at each fetch, so changing the variable
       moves the rowset without binding again. */
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    OK(SQLExecDirect(stmt, (SQLCHAR *)"SELECT order_id, ordered_at FROM orders ORDER BY order_id",
                     SQL_NTS));
    OK(SQLBindCol(stmt, 1, SQL_C_SLONG, &orders[0].id, 0, &orders[0].id_ind));
    OK(SQLBindCol(stmt, 2, SQL_C_TYPE_TIMESTAMP, &orders[0].at, 0, &orders[0].at_ind));
    /* Two blocks of two rows: the second lands two records further on. */
    for (int block = 0; block < 2; ++block) {
        /* Block 0 gives offset 0 and fills orders[0] and orders[1]; block 1 gives two record sizes
           and fills orders[2] and orders[3]. */
        offset = (SQLLEN)(block * 2 * sizeof orders[0]);
        CHECK(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0) == SQL_SUCCESS);
        CHECK(fetched == 2);
    }
    CHECK(orders[0].id == 1001 && orders[1].id == 1002 && orders[2].id == 1003 &&
          orders[3].id == 1004);
    CHECK(orders[1].at.year == 2023 && orders[1].at.month == 5 && orders[1].at.day == 3 &&
          orders[1].at.hour == 16 && orders[1].at.second == 12);
    CHECK(orders[3].at_ind == sizeof(SQL_TIMESTAMP_STRUCT) && orders[3].at.hour == 18);
    CHECK(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0) == SQL_NO_DATA);
    OK(SQLCloseCursor(stmt));
    OK(SQLFreeStmt(stmt, SQL_UNBIND));

    /* A grouped query in one block larger than its result. */
    char statuses[10][12];
    SQLINTEGER counts[10];
    SQLLEN status_ind[10], count_ind[10];
    /* The offset variable still holds two record sizes, which would be added to the column-wise
       addresses bound below. */
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, NULL, 0));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)10, 0));
    OK(SQLExecDirect(
        stmt, (SQLCHAR *)"SELECT status, COUNT(*) FROM orders GROUP BY status ORDER BY status",
        SQL_NTS));
    OK(SQLBindCol(stmt, 1, SQL_C_CHAR, statuses, sizeof statuses[0], status_ind));
    OK(SQLBindCol(stmt, 2, SQL_C_SLONG, counts, 0, count_ind));
    CHECK(SQLFetch(stmt) == SQL_SUCCESS);
    /* Three groups in a block of ten is still plain SQL_SUCCESS; only the count tells that the
       block is partial. */
    CHECK(fetched == 3);
    CHECK(strcmp(statuses[0], "cancelled") == 0 && counts[0] == 1);
    CHECK(strcmp(statuses[2], "shipped") == 0 && counts[2] == 2);
    CHECK(SQLFetch(stmt) == SQL_NO_DATA);
    OK(SQLCloseCursor(stmt));
    OK(SQLFreeStmt(stmt, SQL_UNBIND));
    /* The parameter tests read their rows with SQLGetData, which is refused on a block, so the
       size must go back to 1. */
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, NULL, 0));
}

/* ---- arrays of parameters ---------------------------------------------- */

/* The first column of the current result set's rows, as "a|b|"; "-" for a
 * result set without rows. */
static void rows_of(SQLHSTMT stmt, char *out, size_t size) {
    /* Leaves the cursor open at its end, so the caller can go on with SQLMoreResults. It needs a
       rowset size of 1 and no bound columns. */
    out[0] = '\0';
    int rows = 0;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        char text[64];
        SQLLEN ind;
        OK(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &ind));
        size_t used = strlen(out);
        /* For a NULL only the indicator is meaningful, so text is not read then. */
        snprintf(out + used, size - used, "%s|", ind == SQL_NULL_DATA ? "NULL" : text);
        ++rows;
    }
    if (rows == 0) snprintf(out, size, "-");
}

static void test_parameter_arrays(SQLHSTMT stmt) {
    char skus[4][8] = {"P-300", "P-999", "P-100", "P-200"};
    SQLLEN sku_ind[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT operations[4] = {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED,
                                  SQL_PARAM_IGNORE};
    /* 99 is not the status any check expects, so an entry left unwritten would fail. */
    SQLUSMALLINT status[4] = {99, 99, 99, 99};
    SQLULEN processed = 0;
    char text[128];
    OK(SQLPrepare(stmt, (SQLCHAR *)"SELECT title FROM products WHERE sku = ?", SQL_NTS));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)4, 0));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0));
    OK(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, skus,
                        sizeof skus[0], sku_ind));
    CHECK(SQLExecute(stmt) == SQL_SUCCESS);
    /* The count includes the ignored set, although that set is not run. */
    CHECK(processed == 4);
    CHECK(status[0] == SQL_PARAM_SUCCESS && status[1] == SQL_PARAM_SUCCESS &&
          status[2] == SQL_PARAM_SUCCESS && status[3] == SQL_PARAM_UNUSED);
    /* One result set per set that ran, in order. */
    static const char *const expected[] = {"Lamp|", "-", "Oak bookcase|"};
    for (int set = 0; set < 3; ++set) {
        /* SQLExecute already leaves the first set's result open, so only the later ones need
           SQLMoreResults. */
        if (set > 0) CHECK(SQLMoreResults(stmt) == SQL_SUCCESS);
        rows_of(stmt, text, sizeof text);
        CHECK(strcmp(text, expected[set]) == 0);
    }
    CHECK(SQLMoreResults(stmt) == SQL_NO_DATA);
    OK(SQLFreeStmt(stmt, SQL_RESET_PARAMS));
    /* Left in place, the array would make the next execution skip its fourth set too, which is
       expected to run. */
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, NULL, 0));

    /* Row-wise, a NULL and a text that is no integer: that set alone fails,
     * its record at its set number. */
    struct Customer {
        char id[8];
        SQLLEN ind;
    } customers[4] = {{"1", SQL_NTS}, {"", SQL_NULL_DATA}, {"two", SQL_NTS}, {"2", SQL_NTS}};
    OK(SQLPrepare(stmt, (SQLCHAR *)"SELECT COUNT(*) FROM orders WHERE customer_id = ?", SQL_NTS));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof customers[0], 0));
    /* Declaring the parameter SQL_INTEGER makes the driver convert the text itself, so "two" is
       refused during SQLExecute, before any result is read. */
    OK(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, customers[0].id,
                        sizeof customers[0].id, &customers[0].ind));
    CHECK(SQLExecute(stmt) == SQL_SUCCESS_WITH_INFO);
    CHECK(strcmp(state_of(stmt, 1), "22018") == 0 && row_of(stmt, 1) == 3);
    CHECK(processed == 4);
    CHECK(status[0] == SQL_PARAM_SUCCESS && status[1] == SQL_PARAM_SUCCESS &&
          status[2] == SQL_PARAM_ERROR && status[3] == SQL_PARAM_SUCCESS);
    /* The NULL set compares equal to no row and counts 0; the refused third set has no result, so
       customer "2" comes straight after it. */
    static const char *const counts[] = {"2|", "0|", "1|"};
    for (int set = 0; set < 3; ++set) {
        if (set > 0) CHECK(SQLMoreResults(stmt) == SQL_SUCCESS);
        rows_of(stmt, text, sizeof text);
        CHECK(strcmp(text, counts[set]) == 0);
    }
    CHECK(SQLMoreResults(stmt) == SQL_NO_DATA);
    OK(SQLFreeStmt(stmt, SQL_RESET_PARAMS));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)SQL_PARAM_BIND_BY_COLUMN, 0));

    /* Texts the engine compares with an integer column: "x" fails as its
     * set runs, an error of SQLMoreResults at its set number; the sets after
     * it still run.  A lone failing set fails SQLExecute, and the statement
     * goes on to other queries. */
    char ids[3][4] = {"1", "x", "4"};
    SQLLEN id_ind[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    OK(SQLPrepare(stmt, (SQLCHAR *)"SELECT COUNT(*) FROM orders WHERE customer_id = ?", SQL_NTS));
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0));
    /* Declared SQL_VARCHAR this time, so "x" is passed on as text and fails only when its set is
       run, after SQLExecute has returned success for the first. */
    OK(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, ids, sizeof ids[0],
                        id_ind));
    CHECK(SQLExecute(stmt) == SQL_SUCCESS);
    rows_of(stmt, text, sizeof text);
    CHECK(strcmp(text, "2|") == 0);
    CHECK(SQLMoreResults(stmt) == SQL_ERROR);
    CHECK(strcmp(state_of(stmt, 1), "22018") == 0 && row_of(stmt, 1) == 2);
    /* This entry is written during SQLMoreResults, so the status array must outlive SQLExecute. */
    CHECK(status[1] == SQL_PARAM_ERROR);
    CHECK(SQLMoreResults(stmt) == SQL_SUCCESS);
    rows_of(stmt, text, sizeof text);
    CHECK(strcmp(text, "1|") == 0);
    CHECK(SQLMoreResults(stmt) == SQL_NO_DATA);
    OK(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0));
    /* Binds the "x" element alone, with the set size now 1. */
    OK(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, ids[1],
                        sizeof ids[1], &id_ind[1]));
    CHECK(SQLExecute(stmt) == SQL_ERROR);
    CHECK(strcmp(state_of(stmt, 1), "22018") == 0);
    /* SQL_CLOSE does nothing when no cursor is open, as after the failed execution, where
       SQLCloseCursor would return an error. */
    OK(SQLFreeStmt(stmt, SQL_CLOSE));
    OK(SQLExecDirect(stmt, (SQLCHAR *)"SELECT COUNT(*) FROM products", SQL_NTS));
    rows_of(stmt, text, sizeof text);
    CHECK(strcmp(text, "4|") == 0);
    OK(SQLCloseCursor(stmt));
    OK(SQLFreeStmt(stmt, SQL_RESET_PARAMS));
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: dm_bulk DSN\n");
        return 2;
    }
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt = open_statement(argv[1], &env, &dbc);
    /* The order counts: the second test ends with the rowset size at 1 and the offset cleared, as
       the third needs. */
    test_column_wise_blocks(stmt);
    test_row_wise_blocks_at_an_offset(stmt);
    test_parameter_arrays(stmt);
    close_statement(env, dbc, stmt);
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
