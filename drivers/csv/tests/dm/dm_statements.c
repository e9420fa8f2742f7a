/*
 * dm_statements.c: the CSV driver's statement interface through a real
 * driver manager, over the demo shop: parameters of every C type the kit
 * converts, SQLDescribeParam, data at execution, SQLNativeSql,
 * SQL_ATTR_MAX_ROWS, cursor names, positioned UPDATE and DELETE (over a
 * table of their own in a temporary directory) and the description of
 * expression columns.
 *
 * Built against unixODBC and against iODBC (narrow text only).
 * Usage: dm_statements DSN [narrow]
 */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE
#include <dirent.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

/* Drives an ODBC data source through the driver manager and compares what comes back (text, row
   counts, lengths, SQLSTATEs) with fixed expectations. main stores the DSN and the narrow switch,
   then runs the test functions from a table; they share no handles, as each opens and closes its
   own connection. A failed check is printed and counted in failures but does not stop the test, so
   later steps still run on whatever state is left. main compares that count before and after a
   case to print ok or FAILED, and turns the total into the exit status. */
static int failures;
static const char *dsn;
/* Set by the optional "narrow" argument. It skips the SQL_C_WCHAR parameter cases, the negative
   length check in test_native_sql and the generated name checks in test_cursor_names. */
static int narrow_only;

/* Counts the failure and carries on, so one run can report several. The condition is evaluated
   once, which lets callers put a call such as SQLFetch inside it, and the do/while wrapper makes
   it a single statement that fits an unbraced if. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: %s: check failed: %s\n", __FILE__, __LINE__, __func__, #cond); \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

#define OK(rc) CHECK((rc) == SQL_SUCCESS || (rc) == SQL_SUCCESS_WITH_INFO)

/* Gives the SQLSTATE of the first diagnostic record on the handle, or an empty string when there
   is none. The result lives in one static buffer that the next call overwrites, so compare or copy
   it first. Read it before making another ODBC call on the same handle, because that call replaces
   the diagnostics. */
static const char *state_of(SQLSMALLINT type, SQLHANDLE h) {
    static char state[6];
    SQLINTEGER native;
    SQLCHAR text[512];
    SQLSMALLINT length;
    if (SQLGetDiagRec(type, h, 1, (SQLCHAR *)state, &native, text, sizeof text, &length) !=
        SQL_SUCCESS)
        state[0] = '\0';
    return state;
}

/* One environment, one connection and one statement. open_session fills them from parent to child
   and close_session releases them in the opposite order. */
struct session {
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
};

/* The order is fixed by ODBC: the version must be set on the environment before a connection
   handle can be allocated from it, and a statement needs an open connection. */
static void open_session(struct session *s) {
    OK(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &s->env));
    OK(SQLSetEnvAttr(s->env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    OK(SQLAllocHandle(SQL_HANDLE_DBC, s->env, &s->dbc));
    OK(SQLConnect(s->dbc, (SQLCHAR *)dsn, SQL_NTS, NULL, 0, NULL, 0));
    OK(SQLAllocHandle(SQL_HANDLE_STMT, s->dbc, &s->stmt));
}

/* Children go before parents: a connection has to be disconnected before its handle is freed, and
   the environment can go only after its connection. */
static void close_session(struct session *s) {
    OK(SQLFreeHandle(SQL_HANDLE_STMT, s->stmt));
    OK(SQLDisconnect(s->dbc));
    OK(SQLFreeHandle(SQL_HANDLE_DBC, s->dbc));
    OK(SQLFreeHandle(SQL_HANDLE_ENV, s->env));
}

/* Runs the prepared statement and reads the first column of every row as
 * text; returns the rows (-1 when SQLExecute failed) and the first in out. */
static int run(SQLHSTMT stmt, char *out, size_t size) {
    /* Emptied first so that callers can compare out even when the statement failed or gave no
       rows. */
    out[0] = '\0';
    SQLRETURN rc = SQLExecute(stmt);
    /* Returns without touching the statement again, so the caller can still read the SQLSTATE of
       the failed execution with state_of. */
    if (!SQL_SUCCEEDED(rc)) return -1;
    int rows = 0;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        char text[256];
        SQLLEN ind;
        OK(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &ind));
        /* Later rows are still read, so that a conversion error in one of them is noticed, but
           only the first is kept. A NULL leaves no text to copy, so the indicator is looked at
           first and "<NULL>" stands in. */
        if (rows++ == 0) snprintf(out, size, "%s", ind == SQL_NULL_DATA ? "<NULL>" : text);
    }
    /* The loop also ends on a fetch error; only the proper end of the result passes. */
    CHECK(rc == SQL_NO_DATA);
    /* Closing the cursor frees the handle for the next prepare or execute while parameter bindings
       stay in place. Callers that want those gone reset them on their own. */
    OK(SQLFreeStmt(stmt, SQL_CLOSE));
    return rows;
}

/* ---- parameters of every C type ------------------------------------------ */

static const SQLCHAR utf16_zoe[] = {'Z', 0, 'o', 0, 0xEB, 0, 0, 0}; /* "Zoë", little-endian */

/* Sends values through a bound marker, first echoed back as a result column and then compared with
   stored columns. One loop prepares, binds, runs and judges the table's rows; the NULL, two-marker
   and missing-binding checks follow it. */
static void test_parameter_types(void) {
    struct session s;
    open_session(&s);
    /* These are static because the static table below takes their addresses, and its initializers
       must be constants. Several sit at the edge of their type, such as -32768, 65535 and INT_MIN,
       so a conversion through too narrow or wrongly signed a type would show. */
    static signed char tiny = -5;
    static unsigned char utiny = 250;
    static short small = -32768;
    static unsigned short usmall = 65535;
    static SQLINTEGER slong = INT_MIN;
    static SQLUINTEGER ulong = 4294967295u;
    static SQLBIGINT sbig = INT64_MIN;
    /* One more than the largest signed 64-bit value, so it comes back right only if it is handled
       as unsigned. */
    static SQLUBIGINT ubig = 9223372036854775808ull;
    static unsigned char bit = 1;
    static float real = 1.5f;
    static double dbl = 0.1, weight = 18.25;
    /* The fields are precision, scale, sign (0 is negative) and the magnitude with its lowest byte
       first: 0x3039 is 12345, and scale 2 makes it -123.45. */
    static SQL_NUMERIC_STRUCT num = {10, 2, 0, {0x39, 0x30}};   /* -123.45 */
    /* Sign 1 is positive: 0x231E is 8990, which scale 2 turns into 89.90. */
    static SQL_NUMERIC_STRUCT price = {10, 2, 1, {0x1E, 0x23}}; /* 89.90 */
    static SQL_DATE_STRUCT date = {2022, 1, 20};
    static SQL_TIME_STRUCT time = {23, 59, 58};
    static SQL_TIMESTAMP_STRUCT ts = {2023, 5, 3, 16, 40, 12, 0};
    /* The fraction counts nanoseconds, so 500000000 is half a second and the expected text ends in
       ".5". */
    static SQL_TIMESTAMP_STRUCT ts_frac = {2024, 2, 29, 13, 14, 15, 500000000};
    static unsigned char bytes[] = {0x00, 0xFF, 'a'};
    static const struct {
        const char *sql;
        SQLSMALLINT c_type, sql_type;
        SQLULEN size;
        SQLSMALLINT digits;
        const void *data;
        SQLLEN length;        /* SQL_NTS, bytes, or 0 for a fixed-size type */
        const char *expected; /* the first row's first column, or a SQLSTATE */
        int unixodbc_only;
    } cases[] = {
#define ECHO "SELECT ? FROM orders WHERE order_id = 1001"
        {ECHO, SQL_C_CHAR, SQL_INTEGER, 10, 0, " 42 ", SQL_NTS, "42", 0},
        {ECHO, SQL_C_CHAR, SQL_VARCHAR, 20, 0, "Li Wei \xE6\x9D\x8E\xE4\xBC\x9F", SQL_NTS,
         "Li Wei \xE6\x9D\x8E\xE4\xBC\x9F", 0},
        {ECHO, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, utf16_zoe, 6, "Zo\xC3\xAB", 1},
        {ECHO, SQL_C_STINYINT, SQL_SMALLINT, 5, 0, &tiny, 0, "-5", 0},
        {ECHO, SQL_C_UTINYINT, SQL_INTEGER, 10, 0, &utiny, 0, "250", 0},
        {ECHO, SQL_C_SSHORT, SQL_INTEGER, 10, 0, &small, 0, "-32768", 0},
        {ECHO, SQL_C_USHORT, SQL_INTEGER, 10, 0, &usmall, 0, "65535", 0},
        {ECHO, SQL_C_SLONG, SQL_INTEGER, 10, 0, &slong, 0, "-2147483648", 0},
        {ECHO, SQL_C_ULONG, SQL_BIGINT, 19, 0, &ulong, 0, "4294967295", 0},
        {ECHO, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &sbig, 0, "-9223372036854775808", 0},
        {ECHO, SQL_C_UBIGINT, SQL_NUMERIC, 20, 0, &ubig, 0, "9223372036854775808", 0},
        {ECHO, SQL_C_BIT, SQL_INTEGER, 10, 0, &bit, 0, "1", 0},
        {ECHO, SQL_C_FLOAT, SQL_REAL, 7, 0, &real, 0, "1.5", 0},
        {ECHO, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &dbl, 0, "0.1", 0},
        {ECHO, SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, &num, 0, "-123.45", 0},
        {ECHO, SQL_C_CHAR, SQL_NUMERIC, 10, 2, "123.4", SQL_NTS, "123.40", 0},
        {ECHO, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &date, 0, "2022-01-20", 0},
        {ECHO, SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, &time, 0, "23:59:58", 0},
        {ECHO, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &ts_frac, 0,
         "2024-02-29 13:14:15.5", 0},
        {ECHO, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, "{d '2024-02-29'}", SQL_NTS, "2024-02-29", 0},
        {ECHO, SQL_C_BINARY, SQL_VARBINARY, 3, 0, bytes, 3, "00FF61", 0},
        /* The same types against the columns that hold them. */
        {"SELECT sku FROM products WHERE price = ?", SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, &price, 0,
         "P-300", 0},
        {"SELECT sku FROM products WHERE weight_kg = ?", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &weight,
         0, "P-200", 0},
        {"SELECT name FROM customers WHERE joined = ?", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0,
         &date, 0,
         "Jos\xC3\xA9 N\xC3\xBA\xC3\xB1"
         "ez",
         0},
        {"SELECT order_id FROM orders WHERE ordered_at = ?", SQL_C_TYPE_TIMESTAMP,
         SQL_TYPE_TIMESTAMP, 19, 0, &ts, 0, "1002", 0},
        {"SELECT id FROM customers WHERE name = ?", SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, utf16_zoe, 6,
         "<none>", 1},
        {"SELECT order_id FROM orders WHERE customer_id = ? ORDER BY order_id DESC", SQL_C_BIT,
         SQL_INTEGER, 10, 0, &bit, 0, "1004", 0},
        /* Values the SQL type cannot take. */
        {ECHO, SQL_C_CHAR, SQL_INTEGER, 10, 0, "4x", SQL_NTS, "22018", 0},
        {ECHO, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, "2023-02-30", SQL_NTS, "22008", 0},
        {ECHO, SQL_C_SLONG, SQL_SMALLINT, 5, 0, &slong, 0, "22003", 0},
        {ECHO, SQL_C_CHAR, SQL_VARCHAR, 3, 0, "abcd", SQL_NTS, "22001", 0},
#undef ECHO
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (cases[i].unixodbc_only && narrow_only) continue;
        OK(SQLPrepare(s.stmt, (SQLCHAR *)cases[i].sql, SQL_NTS));
        SQLSMALLINT count = -1;
        OK(SQLNumParams(s.stmt, &count));
        CHECK(count == 1);
        /* A writable copy, since SQLBindParameter takes a plain SQLLEN pointer and the table is
           const. The driver reads it at execution, so it has to live until run returns. */
        SQLLEN length = cases[i].length;
        /* SQL_NTS is negative and is no buffer size, so it becomes 0. Only the counted cases pass
           a size: 6 bytes for the UTF-16 text and 3 for the binary value. */
        SQLLEN buffer = cases[i].length > 0 ? cases[i].length : 0;
        /* A fixed-size type has length 0 in the table and is bound with no indicator at all, which
           means the value is present and its size comes from the C type. */
        OK(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, cases[i].c_type, cases[i].sql_type,
                            cases[i].size, cases[i].digits, (SQLPOINTER)cases[i].data, buffer,
                            cases[i].length ? &length : NULL));
        char got[256];
        int rows = run(s.stmt, got, sizeof got);
        const char *want = cases[i].expected;
        /* A SQLSTATE is told from a value by its shape: five characters starting with "22".
           "65535" also has five characters but is compared as a value, and "23:59:58" fails on
           both counts. A new expected value of the form 22xxx would be taken for a state. */
        const int is_state = strlen(want) == 5 && want[0] == '2' && want[1] == '2';
        if (is_state) {
            const char *state = state_of(SQL_HANDLE_STMT, s.stmt);
            /* A value conversion fails at SQLExecute or at the first fetch. */
            if (rows >= 0) state = "";
            /* Both parts are needed: run must have stopped at SQLExecute, which is its -1, and the
               reason must be the expected one. */
            CHECK(rows == -1 && strcmp(state, want) == 0);
            if (rows != -1 || strcmp(state, want) != 0)
                fprintf(stderr, "  case %zu: rows %d, state %s, want %s\n", i, rows, state, want);
        } else if (strcmp(want, "<none>") == 0) {
            /* The query has to succeed and find nothing: "Zoë" alone is not equal to the stored
               name "Zoë Brontë". A failed execution would give -1 and not pass. */
            CHECK(rows == 0);
        } else {
            /* A query may return more rows than the one compared. For the bit case, the descending
               sort puts order 1004 first. */
            CHECK(rows >= 1 && strcmp(got, want) == 0);
            if (rows < 1 || strcmp(got, want) != 0)
                fprintf(stderr, "  case %zu: rows %d, got \"%s\", want \"%s\" (%s)\n", i, rows, got,
                        want, state_of(SQL_HANDLE_STMT, s.stmt));
        }
        /* Drops the binding that points at this round's length before the variable goes out of
           scope, and leaves the next case with a clean statement. */
        OK(SQLFreeStmt(s.stmt, SQL_RESET_PARAMS));
    }

    /* A NULL of any type compares as unknown; as a value it is NULL. */
    SQLLEN null_ind = SQL_NULL_DATA;
    char got[64];
    OK(SQLPrepare(s.stmt, (SQLCHAR *)"SELECT ? FROM orders WHERE order_id = 1001", SQL_NTS));
    /* The data pointer may be NULL because the indicator already says the value is NULL. */
    OK(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, NULL, 0,
                        &null_ind));
    CHECK(run(s.stmt, got, sizeof got) == 1 && strcmp(got, "<NULL>") == 0);
    /* Two markers: each takes its own binding, in text order. */
    SQLINTEGER low = 50;
    char high[] = "150";
    SQLLEN nts = SQL_NTS;
    /* The binding of marker 1 from the NULL check is still on the handle here; binding it again
       below replaces it. */
    OK(SQLPrepare(s.stmt, (SQLCHAR *)"SELECT COUNT(*) FROM products WHERE price BETWEEN ? AND ?",
                  SQL_NTS));
    SQLSMALLINT count = 0;
    OK(SQLNumParams(s.stmt, &count));
    CHECK(count == 2);
    OK(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &low, 0,
                        NULL));
    /* Marker 2 has no binding since the loop reset them all, so execution is refused with 07002
       until it gets one. */
    CHECK(SQLExecute(s.stmt) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, s.stmt), "07002") == 0);
    OK(SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 10, 2, high,
                        sizeof high, &nts));
    /* The bounds arrive as an integer and as text declared NUMERIC, and both must compare as
       numbers. One of the two products found is P-300, priced 89.90 in the table above. */
    CHECK(run(s.stmt, got, sizeof got) == 1 && strcmp(got, "2") == 0);
    close_session(&s);
}

/* ---- SQLNativeSql ---------------------------------------------------------- */

static void test_native_sql(void) {
    struct session s;
    open_session(&s);
    /* SQLNativeSql works on the connection, so this table needs no statement handle. The expected
       texts match the driver's printer to the last space, so a change in how it spaces or brackets
       SQL has to be repeated here. */
    static const struct {
        const char *in;
        const char *out;
    } cases[] = {
        /* Escapes are resolved and the text is printed as the engine reads
         * it, every condition in parentheses. */
        {"SELECT {fn UCASE(name)} FROM customers WHERE joined > {d '2022-01-01'}",
         " SELECT UCASE( name )  FROM customers WHERE ( joined > {d'2022-01-01'} )"},
        {"select  id   from {oj customers c left outer join orders o on o.customer_id = c.id}",
         " SELECT id FROM  customers c LEFT OUTER JOIN orders o ON ( o.customer_id = c.id ) "},
        {"SELECT name FROM customers WHERE name LIKE 'a!%' ESCAPE '!' AND id = ?",
         " SELECT name FROM customers WHERE ( name LIKE 'a!%'  ESCAPE '!'  AND ( id =  ?  ))"},
        /* Text that is no statement comes back as it was. */
        {"SELEC nothing", "SELEC nothing"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char out[512];
        /* Starts at a value no text can have, so a length the call did not write is caught. */
        SQLINTEGER length = -1;
        OK(SQLNativeSql(s.dbc, (SQLCHAR *)cases[i].in, SQL_NTS, (SQLCHAR *)out, sizeof out,
                        &length));
        CHECK(strcmp(out, cases[i].out) == 0);
        /* The length counts the characters without the terminator. */
        CHECK(length == (SQLINTEGER)strlen(cases[i].out));
        if (strcmp(out, cases[i].out) != 0) fprintf(stderr, "  got \"%s\"\n", out);
    }
    const char *in = cases[0].in;
    const SQLINTEGER full = (SQLINTEGER)strlen(cases[0].out);
    /* A length in place of SQL_NTS; a cut text is 01004 with the full length. */
    char small[8];
    SQLINTEGER length = -1;
    /* Eight bytes hold seven characters and the terminator, and " SELECT" with its leading space
       is exactly seven. The return code is compared directly because OK would also accept plain
       SQL_SUCCESS, which would hide a truncation that went unreported. */
    CHECK(SQLNativeSql(s.dbc, (SQLCHAR *)in, (SQLINTEGER)strlen(in), (SQLCHAR *)small, sizeof small,
                       &length) == SQL_SUCCESS_WITH_INFO);
    CHECK(strcmp(state_of(SQL_HANDLE_DBC, s.dbc), "01004") == 0);
    CHECK(length == full && strcmp(small, " SELECT") == 0);
    /* No buffer: the length alone. */
    length = -1;
    OK(SQLNativeSql(s.dbc, (SQLCHAR *)in, SQL_NTS, NULL, 0, &length));
    CHECK(length == full);
    /* A negative length other than SQL_NTS is refused. */
    if (!narrow_only) {
        CHECK(SQLNativeSql(s.dbc, (SQLCHAR *)in, -5, (SQLCHAR *)small, sizeof small, &length) ==
              SQL_ERROR);
        CHECK(strcmp(state_of(SQL_HANDLE_DBC, s.dbc), "HY090") == 0);
    }
    /* The printed text runs and gives what the escaped text gives. */
    char a[64], b[64];
    char printed[512];
    OK(SQLNativeSql(s.dbc, (SQLCHAR *)in, SQL_NTS, (SQLCHAR *)printed, sizeof printed, &length));
    /* The original text goes first and its result is kept in a, then the printed text runs on the
       same handle. That works because run closes its cursor. */
    OK(SQLPrepare(s.stmt, (SQLCHAR *)in, SQL_NTS));
    int ra = run(s.stmt, a, sizeof a);
    OK(SQLPrepare(s.stmt, (SQLCHAR *)printed, SQL_NTS));
    int rb = run(s.stmt, b, sizeof b);
    /* The bytes of é, ú and ñ are expected unchanged, so UCASE here raises ASCII letters only. The
       literal is split before "EZ" because E is a hex digit and would otherwise be read as part of
       the \xB1 escape. */
    CHECK(ra == 3 && rb == ra && strcmp(a, b) == 0 &&
          strcmp(a, "JOS\xC3\xA9 N\xC3\xBA\xC3\xB1"
                    "EZ") == 0);
    close_session(&s);
}

/* ---- SQL_ATTR_MAX_ROWS ------------------------------------------------------ */

static void test_max_rows(void) {
    struct session s;
    open_session(&s);
    /* The limit stays on the handle from case to case, so each row replaces the one before. A
       limit of 10 over five customers returns all five, and the closing 0 shows that no limit
       applies again. */
    static const struct {
        SQLULEN max;
        const char *sql;
        int rows;
        const char *first;
    } cases[] = {
        {2, "SELECT name FROM customers", 2, "Ada Lovelace"},
        /* The limit applies to the result, after the sort. */
        {1, "SELECT name FROM customers ORDER BY name DESC", 1, "Zo\xC3\xAB Bront\xC3\xAB"},
        {3, "SELECT status, COUNT(*) FROM orders GROUP BY status ORDER BY 2 DESC", 3, "shipped"},
        {10, "SELECT name FROM customers", 5, "Ada Lovelace"},
        {0, "SELECT sku FROM order_lines", 5, "P-300"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* 99 is not one of the limits in the table, so a call that leaves it unwritten fails the
           comparison. */
        SQLULEN got = 99;
        /* The number itself travels in the pointer argument; it is not the address of a number. */
        OK(SQLSetStmtAttr(s.stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)cases[i].max, 0));
        OK(SQLGetStmtAttr(s.stmt, SQL_ATTR_MAX_ROWS, &got, 0, NULL));
        CHECK(got == cases[i].max);
        char first[64];
        OK(SQLPrepare(s.stmt, (SQLCHAR *)cases[i].sql, SQL_NTS));
        CHECK(run(s.stmt, first, sizeof first) == cases[i].rows);
        CHECK(strcmp(first, cases[i].first) == 0);
    }
    close_session(&s);
}

/* ---- cursor names ----------------------------------------------------------- */

static void test_cursor_names(void) {
    struct session s;
    open_session(&s);
    SQLHSTMT other;
    /* A second statement on the same connection, needed because cursor names must be unique within
       a connection. */
    OK(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &other));
    char name[64];
    SQLSMALLINT length = -1;
    /* A statement without a name has a generated one (iODBC answers this
     * itself, with the older rule: no name before one is set). */
    if (!narrow_only) {
        OK(SQLGetCursorName(s.stmt, (SQLCHAR *)name, sizeof name, &length));
        CHECK(strncmp(name, "SQL_CUR", 7) == 0 && length == (SQLSMALLINT)strlen(name));
        char other_name[64];
        OK(SQLGetCursorName(other, (SQLCHAR *)other_name, sizeof other_name, &length));
        /* Both names share the SQL_CUR prefix, so they have to differ in what follows it. */
        CHECK(strcmp(name, other_name) != 0);
    }

    OK(SQLSetCursorName(s.stmt, (SQLCHAR *)"shop_cursor", SQL_NTS));
    OK(SQLGetCursorName(s.stmt, (SQLCHAR *)name, sizeof name, &length));
    CHECK(strcmp(name, "shop_cursor") == 0 && length == 11);
    /* Cut: 01004 with the full length. */
    char small[5];
    /* Five bytes hold "shop" and the terminator, while length still reports all 11 characters of
       "shop_cursor". */
    CHECK(SQLGetCursorName(s.stmt, (SQLCHAR *)small, sizeof small, &length) ==
          SQL_SUCCESS_WITH_INFO);
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, s.stmt), "01004") == 0);
    CHECK(strcmp(small, "shop") == 0 && length == 11);
    /* Names are the connection's: a second statement cannot take it; a
     * name may not look generated. */
    static const struct {
        const char *name;
        SQLSMALLINT length;
        const char *state;
    } refused[] = {
        {"shop_cursor", SQL_NTS, "3C000"},
        {"SQL_CUR42", SQL_NTS, "34000"},
        {"", SQL_NTS, "34000"},
    };
    /* The attempts are made on the second statement, because the first already owns "shop_cursor".
       A duplicate gives 3C000; the reserved SQL_CUR prefix and an empty name both give 34000. */
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        CHECK(SQLSetCursorName(other, (SQLCHAR *)refused[i].name, refused[i].length) == SQL_ERROR);
        const char *state = state_of(SQL_HANDLE_STMT, other);
        CHECK(strcmp(state, refused[i].state) == 0);
        if (strcmp(state, refused[i].state) != 0)
            fprintf(stderr, "  \"%s\": got %s\n", refused[i].name, state);
    }
    /* The name stays while a cursor is open and after it closes; a named
     * statement can be renamed while no cursor is open. */
    OK(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT * FROM orders", SQL_NTS));
    /* The open result set blocks the change with 24000, and the read that follows shows that the
       refused call left the old name alone. */
    CHECK(SQLSetCursorName(s.stmt, (SQLCHAR *)"later", SQL_NTS) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, s.stmt), "24000") == 0);
    OK(SQLGetCursorName(s.stmt, (SQLCHAR *)name, sizeof name, &length));
    CHECK(strcmp(name, "shop_cursor") == 0);
    OK(SQLCloseCursor(s.stmt));
    /* Passes a counted length, 7 for "renamed", where the other calls use SQL_NTS. */
    OK(SQLSetCursorName(s.stmt, (SQLCHAR *)"renamed", 7));
    /* Its old name is free again. */
    OK(SQLSetCursorName(other, (SQLCHAR *)"shop_cursor", SQL_NTS));
    OK(SQLGetCursorName(other, (SQLCHAR *)name, sizeof name, &length));
    CHECK(strcmp(name, "shop_cursor") == 0);
    /* This handle is not part of the session, so close_session does not free it. */
    OK(SQLFreeHandle(SQL_HANDLE_STMT, other));
    close_session(&s);
}

/* ---- positioned UPDATE and DELETE ------------------------------------------------ */

/* Runs a statement on its own handle: its row count, or -1 when it failed
 * (the SQLSTATE in state). */
static SQLLEN change(SQLHDBC dbc, const char *sql, char *state) {
    /* The work needs its own handle because the cursor's statement is busy with its open result. A
       result of -1 has two meanings: with a state it is a failure, and with an empty state the
       statement ran but has no row count, as for CREATE TABLE. Callers therefore test both. The
       state buffer must hold at least 6 bytes. */
    SQLHSTMT stmt;
    SQLLEN count = -1;
    state[0] = '\0';
    OK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    /* The SQLSTATE has to be copied out before the handle is freed, since the diagnostics go with
       it. */
    if (SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS)))
        OK(SQLRowCount(stmt, &count));
    else
        snprintf(state, 6, "%s", state_of(SQL_HANDLE_STMT, stmt));
    OK(SQLFreeHandle(SQL_HANDLE_STMT, stmt));
    return count;
}

/* Walks a three-row table with a named cursor while other statements change the row it stands on,
   then reads the table again to see what was stored. It makes its own connection instead of using
   open_session, because it needs a connection string with a private, writable directory. */
static void test_positioned(void) {
    /* An array and not a pointer to a literal, since mkdtemp writes the final name over the X
       characters. */
    char dir[] = "/tmp/qbcsv-positioned-XXXXXX";
    if (!mkdtemp(dir)) {
        /* A string literal is a non-null pointer, so its negation is false and the check fails
           with "mkdtemp" in the message. There is nowhere to put the table, so the test ends here. */
        CHECK(!"mkdtemp");
        return;
    }
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT walk;
    char in[512], state[6];
    OK(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
    OK(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    OK(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    snprintf(in, sizeof in, "DSN=%s;Dir=%s;ReadOnly=no", dsn, dir);
    OK(SQLDriverConnect(dbc, NULL, (SQLCHAR *)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT));
    SQLUINTEGER ps = 0;
    OK(SQLGetInfo(dbc, SQL_POSITIONED_STATEMENTS, &ps, sizeof ps, NULL));
    /* An exact comparison: all three bits must be set and no other. */
    CHECK(ps == (SQL_PS_POSITIONED_UPDATE | SQL_PS_POSITIONED_DELETE | SQL_PS_SELECT_FOR_UPDATE));
    CHECK(change(dbc, "CREATE TABLE p (id INTEGER PRIMARY KEY, name VARCHAR(5))", state) == -1 &&
          !state[0]);
    CHECK(change(dbc, "INSERT INTO p VALUES (1, 'a'), (2, 'b'), (3, 'c')", state) == 3);

    OK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &walk));
    /* The name is set before the cursor opens, as it cannot be changed afterwards, and WHERE
       CURRENT OF finds the cursor by it. */
    OK(SQLSetCursorName(walk, (SQLCHAR *)"walk", SQL_NTS));
    OK(SQLExecDirect(walk, (SQLCHAR *)"SELECT id FROM p FOR UPDATE OF name", SQL_NTS));
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    /* Each fetch now writes the key straight into id. The binding outlives SQLCloseCursor, so the
       second SELECT below still fills id from its first column. */
    OK(SQLBindCol(walk, 1, SQL_C_SLONG, &id, 0, &ind));
    /* Before the first row there is none to change. */
    CHECK(change(dbc, "DELETE FROM p WHERE CURRENT OF walk", state) == -1 &&
          strcmp(state, "24000") == 0);
    OK(SQLFetch(walk));
    CHECK(id == 1);
    CHECK(change(dbc, "UPDATE p SET name = 'x' WHERE CURRENT OF walk", state) == 1);
    OK(SQLFetch(walk));
    CHECK(id == 2);
    CHECK(change(dbc, "DELETE FROM p WHERE CURRENT OF walk", state) == 1);
    /* An unknown cursor name gives 34000, unlike the 24000 for a known cursor that is not on a
       row. */
    CHECK(change(dbc, "DELETE FROM p WHERE CURRENT OF nosuch", state) == -1 &&
          strcmp(state, "34000") == 0);
    /* Fetching goes on after the deleted row, neither repeating nor
     * skipping one. */
    OK(SQLFetch(walk));
    CHECK(id == 3);
    CHECK(SQLFetch(walk) == SQL_NO_DATA);
    /* Past the end the cursor is on no row again, so the state is the same as before the first
       fetch. */
    CHECK(change(dbc, "DELETE FROM p WHERE CURRENT OF walk", state) == -1 &&
          strcmp(state, "24000") == 0);
    OK(SQLCloseCursor(walk));

    /* A fresh read shows what the changes left: row 1 renamed to "x", row 2 gone and row 3
       untouched. */
    OK(SQLExecDirect(walk, (SQLCHAR *)"SELECT id, name FROM p", SQL_NTS));
    char name[8];
    SQLLEN name_ind = 0;
    OK(SQLBindCol(walk, 2, SQL_C_CHAR, name, sizeof name, &name_ind));
    OK(SQLFetch(walk));
    CHECK(id == 1 && strcmp(name, "x") == 0);
    OK(SQLFetch(walk));
    CHECK(id == 3 && strcmp(name, "c") == 0);
    CHECK(SQLFetch(walk) == SQL_NO_DATA);
    OK(SQLFreeHandle(SQL_HANDLE_STMT, walk));
    OK(SQLDisconnect(dbc));
    OK(SQLFreeHandle(SQL_HANDLE_DBC, dbc));
    OK(SQLFreeHandle(SQL_HANDLE_ENV, env));

    /* rmdir removes only an empty directory, so the files the driver wrote are deleted first,
       after the connection is closed. */
    DIR *d = opendir(dir);
    if (d) {
        struct dirent *e;
        while ((e = readdir(d)) != NULL) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            /* Room for the directory, a slash, a name of up to 255 bytes and the terminator; the
               terminator counted in sizeof dir pays for the slash. */
            char path[sizeof dir + 256];
            snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
            unlink(path);
        }
        closedir(d);
    }
    /* Also fails when a file was left behind, as unlink's own result is not looked at. */
    CHECK(rmdir(dir) == 0);
}

/* ---- expression columns ------------------------------------------------------ */

static void test_expression_columns(void) {
    struct session s;
    open_session(&s);
    /* Only prepared at this point: the columns are described before anything runs. Grouping by
       line and every other column used keeps each order line as a group of its own, which is why
       five rows are expected at the end. */
    OK(SQLPrepare(
        s.stmt,
        (SQLCHAR *)"SELECT quantity * unit_price AS total, {fn UCASE(sku)}, COUNT(*) AS n, "
                   "'x' AS lit, order_id + 1, CAST(line AS DOUBLE) AS d, "
                   "{fn LENGTH(sku)} AS len FROM order_lines "
                   "GROUP BY quantity, unit_price, sku, order_id, line",
        SQL_NTS));
    /* A column without an alias is named by its expression text, with the escape braces gone: {fn
       UCASE(sku)} becomes "UCASE(sku)". COUNT(*) and a literal cannot be NULL; the other columns
       are described as nullable. */
    static const struct {
        const char *name; /* SQLDescribeCol's name and SQL_DESC_LABEL */
        SQLSMALLINT type;
        SQLSMALLINT nullable;
        int alias; /* SQL_DESC_UNNAMED is SQL_NAMED for an alias */
    } expected[] = {
        {"total", SQL_NUMERIC, SQL_NULLABLE, 1},
        {"UCASE(sku)", SQL_VARCHAR, SQL_NULLABLE, 0},
        {"n", SQL_INTEGER, SQL_NO_NULLS, 1},
        {"lit", SQL_VARCHAR, SQL_NO_NULLS, 1},
        {"order_id + 1", SQL_INTEGER, SQL_NULLABLE, 0},
        {"d", SQL_DOUBLE, SQL_NULLABLE, 1},
        {"len", SQL_INTEGER, SQL_NULLABLE, 1},
    };
    SQLSMALLINT columns = 0;
    OK(SQLNumResultCols(s.stmt, &columns));
    CHECK(columns == (SQLSMALLINT)(sizeof expected / sizeof expected[0]));
    /* The second bound keeps the index inside expected if the driver reports more columns than
       planned. Columns count from 1 and the table from 0. */
    for (SQLUSMALLINT c = 1; c <= columns && c <= sizeof expected / sizeof expected[0]; ++c) {
        SQLCHAR name[64], label[64], table[64];
        SQLSMALLINT length, type, digits, nullable, label_length;
        SQLULEN size;
        SQLLEN number = -1, unnamed = -1, searchable = -1;
        OK(SQLDescribeCol(s.stmt, c, name, sizeof name, &length, &type, &size, &digits, &nullable));
        const int i = c - 1;
        CHECK(strcmp((char *)name, expected[i].name) == 0);
        CHECK(length == (SQLSMALLINT)strlen(expected[i].name));
        CHECK(type == expected[i].type);
        CHECK(nullable == expected[i].nullable);
        if (strcmp((char *)name, expected[i].name) != 0 || type != expected[i].type ||
            nullable != expected[i].nullable)
            fprintf(stderr, "  column %d: %s type %d nullable %d\n", c, name, type, nullable);
        OK(SQLColAttribute(s.stmt, c, SQL_DESC_LABEL, label, sizeof label, &label_length, NULL));
        CHECK(strcmp((char *)label, expected[i].name) == 0);
        OK(SQLColAttribute(s.stmt, c, SQL_DESC_CONCISE_TYPE, NULL, 0, NULL, &number));
        CHECK(number == expected[i].type);
        OK(SQLColAttribute(s.stmt, c, SQL_DESC_NULLABLE, NULL, 0, NULL, &number));
        CHECK(number == expected[i].nullable);
        OK(SQLColAttribute(s.stmt, c, SQL_DESC_UNNAMED, NULL, 0, NULL, &unnamed));
        /* Checked for aliased columns only; what an expression without an alias reports is left
           open. */
        if (expected[i].alias) CHECK(unnamed == SQL_NAMED);
        /* An expression has no base table. */
        table[0] = 'x';
        /* The buffer was given an 'x' first, so an empty string can only come from the driver. */
        OK(SQLColAttribute(s.stmt, c, SQL_DESC_BASE_TABLE_NAME, table, sizeof table, &length,
                           NULL));
        CHECK(table[0] == '\0');
        OK(SQLColAttribute(s.stmt, c, SQL_DESC_SEARCHABLE, NULL, 0, NULL, &searchable));
        /* Any of the three values passes, but the starting -1 does not, so the attribute must at
           least be answered. */
        CHECK(searchable == SQL_PRED_NONE || searchable == SQL_PRED_BASIC ||
              searchable == SQL_PRED_SEARCHABLE);
    }
    /* The description holds for the rows: the total's scale is that of
     * the product, and text fits the column size. */
    SQLLEN scale = -1, text_size = -1;
    OK(SQLColAttribute(s.stmt, 1, SQL_DESC_SCALE, NULL, 0, NULL, &scale));
    CHECK(scale == 2);
    OK(SQLColAttribute(s.stmt, 2, SQL_DESC_LENGTH, NULL, 0, NULL, &text_size));
    OK(SQLExecute(s.stmt));
    int rows = 0;
    /* An error or a warning ends this loop just as the end of data does; the row count after it
       tells them apart. */
    while (SQLFetch(s.stmt) == SQL_SUCCESS) {
        char total[32], sku[64];
        SQLLEN ind;
        OK(SQLGetData(s.stmt, 1, SQL_C_CHAR, total, sizeof total, &ind));
        /* The text from the point on must be three characters, the point and two digits, which
           agrees with the scale of 2 described above. */
        CHECK(strchr(total, '.') && strlen(strchr(total, '.')) == 3);
        OK(SQLGetData(s.stmt, 2, SQL_C_CHAR, sku, sizeof sku, &ind));
        /* The indicator holds the text's length in bytes, which may not exceed the length
           described before execution. */
        CHECK(ind <= text_size && strncmp(sku, "P-", 2) == 0);
        ++rows;
    }
    CHECK(rows == 5);
    close_session(&s);
}

/* ---- SQLDescribeParam and data at execution --------------------------------- */

static void test_describe_param(void) {
    struct session s;
    open_session(&s);
    OK(SQLPrepare(s.stmt, (SQLCHAR *)"SELECT name FROM customers WHERE id = ? AND name LIKE ?",
                  SQL_NTS));
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    /* Unbound, a marker is text; bound, it is what the binding says. */
    SQLRETURN drc = SQLDescribeParam(s.stmt, 2, &type, &size, &digits, &nullable);
    if (drc != SQL_SUCCESS)
        fprintf(stderr, "  describe: %d %s\n", drc, state_of(SQL_HANDLE_STMT, s.stmt));
    OK(drc);
    CHECK(type == SQL_VARCHAR && size == 255 && digits == 0 && nullable == SQL_NULLABLE);
    SQLINTEGER id = 4;
    /* The SQL type and size given here differ from the text default, so the next call shows that
       the description follows the binding: NUMERIC of size 9. The statement is not executed. */
    OK(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_NUMERIC, 9, 0, &id, 0, NULL));
    OK(SQLDescribeParam(s.stmt, 1, &type, &size, &digits, &nullable));
    CHECK(type == SQL_NUMERIC && size == 9 && digits == 0);
    /* The statement has two markers, so number 3 is out of range and gives 07009. */
    CHECK(SQLDescribeParam(s.stmt, 3, &type, &size, &digits, &nullable) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, s.stmt), "07009") == 0);
    close_session(&s);
}

/* Follows the exchange ODBC sets for late values. SQLExecute answers SQL_NEED_DATA, SQLParamData
   names the parameter wanted, SQLPutData sends its value, and the SQLParamData after the last
   value runs the statement. The later parts cover a refused second piece, a cancel and
   SQLExecDirect. */
static void test_data_at_execution(void) {
    struct session s;
    open_session(&s);
    OK(SQLPrepare(s.stmt,
                  (SQLCHAR *)"SELECT COUNT(*), MIN(id) FROM customers WHERE name = ? AND id > ?",
                  SQL_NTS));
    /* The data pointers are the application's tokens for the parameters. */
    SQLLEN name_len = SQL_LEN_DATA_AT_EXEC(0), id_len = SQL_DATA_AT_EXEC;
    /* The pointer values 1 and 2 are not addresses; SQLParamData hands them back to say whose turn
       it is. The two indicator variables are read at every execution, so they must outlive the
       loop below. */
    OK(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, (SQLPOINTER)1,
                        0, &name_len));
    OK(SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, (SQLPOINTER)2,
                        0, &id_len));
    /* The second and third cases send the same name with a different lower bound: found with id
       above 1 but not above 2, so that customer's id is 2. A NULL name equals nothing, so the last
       count is 0. */
    static const struct {
        const char *pieces[3]; /* NULL ends; "<NULL>" sends SQL_NULL_DATA */
        SQLINTEGER above;
        const char *count;
    } cases[] = {
        {{"Smith, ", "Jane", NULL}, 0, "1"},
        /* A character cut between two pieces is whole again. */
        {{"Zo\xC3", "\xAB Bront\xC3\xAB", NULL}, 1, "1"},
        {{"Zo\xC3\xAB Bront\xC3\xAB", NULL, NULL}, 2, "0"},
        {{"<NULL>", NULL, NULL}, 0, "0"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        CHECK(SQLExecute(s.stmt) == SQL_NEED_DATA);
        SQLPOINTER token = NULL;
        CHECK(SQLParamData(s.stmt, &token) == SQL_NEED_DATA);
        CHECK(token == (SQLPOINTER)1);
        /* Stops at the NULL that ends a short list or after the third piece, whichever comes
           first. */
        for (int p = 0; p < 3 && cases[i].pieces[p]; ++p) {
            const char *piece = cases[i].pieces[p];
            /* The first piece is sent with its byte length and later ones with SQL_NTS, so both
               forms are used. NULL is sent as a single call with no text. */
            if (strcmp(piece, "<NULL>") == 0)
                OK(SQLPutData(s.stmt, NULL, SQL_NULL_DATA));
            else
                OK(SQLPutData(s.stmt, (SQLPOINTER)piece, p == 0 ? (SQLLEN)strlen(piece) : SQL_NTS));
        }
        /* One call does two things: it closes the first parameter and asks for the second. */
        CHECK(SQLParamData(s.stmt, &token) == SQL_NEED_DATA);
        CHECK(token == (SQLPOINTER)2);
        SQLINTEGER above = cases[i].above;
        /* The length is 0 because it is ignored for a fixed-size C type such as SQL_C_SLONG. */
        OK(SQLPutData(s.stmt, &above, 0));
        /* With no parameter left to ask for, this call executes the statement and returns its
           result. */
        CHECK(SQLParamData(s.stmt, &token) == SQL_SUCCESS);
        char count[16] = "";
        SQLLEN ind;
        /* COUNT(*) without GROUP BY gives one row even when nothing matches, so a fetch is
           expected in every case. */
        CHECK(SQLFetch(s.stmt) == SQL_SUCCESS);
        OK(SQLGetData(s.stmt, 1, SQL_C_CHAR, count, sizeof count, &ind));
        CHECK(strcmp(count, cases[i].count) == 0);
        if (strcmp(count, cases[i].count) != 0) fprintf(stderr, "  case %zu: %s\n", i, count);
        /* Closes the result but keeps the prepared text and the bindings, so the next case starts
           straight from SQLExecute. */
        OK(SQLFreeStmt(s.stmt, SQL_CLOSE));
    }
    /* A number comes whole: a second piece is refused. */
    CHECK(SQLExecute(s.stmt) == SQL_NEED_DATA);
    SQLPOINTER token = NULL;
    CHECK(SQLParamData(s.stmt, &token) == SQL_NEED_DATA);
    /* The name does not matter here; it is sent only to get on to the numeric parameter. */
    OK(SQLPutData(s.stmt, (SQLPOINTER) "x", 1));
    CHECK(SQLParamData(s.stmt, &token) == SQL_NEED_DATA);
    SQLINTEGER one = 1;
    OK(SQLPutData(s.stmt, &one, 0));
    /* Pieces are allowed for character and binary data only, so a second integer is refused with
       HY019. */
    CHECK(SQLPutData(s.stmt, &one, 0) == SQL_ERROR);
    CHECK(strcmp(state_of(SQL_HANDLE_STMT, s.stmt), "HY019") == 0);
    /* A cancel ends the sequence; the statement runs again from the start. */
    OK(SQLCancel(s.stmt));
    /* The first token comes back as 1, not 2, which shows that the cancelled values were dropped. */
    CHECK(SQLExecute(s.stmt) == SQL_NEED_DATA);
    CHECK(SQLParamData(s.stmt, &token) == SQL_NEED_DATA && token == (SQLPOINTER)1);
    OK(SQLPutData(s.stmt, (SQLPOINTER) "Ada Lovelace", SQL_NTS));
    CHECK(SQLParamData(s.stmt, &token) == SQL_NEED_DATA && token == (SQLPOINTER)2);
    SQLINTEGER zero = 0;
    OK(SQLPutData(s.stmt, &zero, 0));
    CHECK(SQLParamData(s.stmt, &token) == SQL_SUCCESS);
    char text[16] = "";
    SQLLEN ind;
    CHECK(SQLFetch(s.stmt) == SQL_SUCCESS);
    /* Reads the second column, MIN(id), where the loop read the count. Ada Lovelace has id 1,
       which is above the 0 sent. */
    OK(SQLGetData(s.stmt, 2, SQL_C_CHAR, text, sizeof text, &ind));
    CHECK(strcmp(text, "1") == 0);
    OK(SQLFreeStmt(s.stmt, SQL_CLOSE));
    /* Data at execution through SQLExecDirect too. */
    OK(SQLFreeStmt(s.stmt, SQL_RESET_PARAMS));
    SQLLEN len = SQL_DATA_AT_EXEC;
    /* The old bindings were reset because the new statement has a single marker. The new token, 7,
       cannot be mistaken for one of the earlier ones. */
    OK(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, (SQLPOINTER)7,
                        0, &len));
    CHECK(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT id FROM customers WHERE city = ?", SQL_NTS) ==
          SQL_NEED_DATA);
    CHECK(SQLParamData(s.stmt, &token) == SQL_NEED_DATA && token == (SQLPOINTER)7);
    OK(SQLPutData(s.stmt, (SQLPOINTER) "Sevilla", SQL_NTS));
    CHECK(SQLParamData(s.stmt, &token) == SQL_SUCCESS);
    CHECK(SQLFetch(s.stmt) == SQL_SUCCESS);
    OK(SQLGetData(s.stmt, 1, SQL_C_CHAR, text, sizeof text, &ind));
    CHECK(strcmp(text, "3") == 0);
    /* The value selects exactly one customer, so a second fetch finds the end. */
    CHECK(SQLFetch(s.stmt) == SQL_NO_DATA);
    close_session(&s);
}

/* Exits with 2 for a missing DSN, 1 when a check failed and 0 otherwise. dsn and narrow_only must
   be set before the loop, as the test functions read them and take no arguments. */
int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: dm_statements DSN [narrow]\n");
        return 2;
    }
    dsn = argv[1];
    narrow_only = argc > 2 && strcmp(argv[2], "narrow") == 0;
    static const struct {
        const char *name;
        void (*run)(void);
    } cases[] = {
        {"parameter_types", test_parameter_types},
        {"native_sql", test_native_sql},
        {"max_rows", test_max_rows},
        {"cursor_names", test_cursor_names},
        {"positioned", test_positioned},
        {"expression_columns", test_expression_columns},
        {"describe_param", test_describe_param},
        {"data_at_execution", test_data_at_execution},
    };
    /* Limits the run to one case; the value must equal a name in the table exactly, and the others
       are skipped without a line of output. */
    const char *only = getenv("DM_STATEMENTS_CASE");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (only && strcmp(only, cases[i].name) != 0) continue;
        /* The counter keeps growing over the whole run, so a case has failed if the count moved
           while it ran. */
        int before = failures;
        cases[i].run();
        printf("%-20s %s\n", cases[i].name, failures == before ? "ok" : "FAILED");
    }
    return failures ? 1 : 0;
}
