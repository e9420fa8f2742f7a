/* The driver benchmark's C client: one driver, through the driver manager,
 * the way an application uses it.
 *
 *   qbbench_odbc --driver NAME --conn "DRIVER=/path/lib.so;..." --rows N
 *                [--insert-rows K] [--min-time SECONDS] [--only q1,q2,...]
 *   qbbench_odbc --driver NAME --conn ... --rows N --mem scan|filter|group --table T
 *
 * The first form runs every query on the tables big (N rows), dim and ins;
 * the second runs one query once on table T and adds the process's peak
 * resident set size, so that each figure is that query's alone.
 *
 * Each query runs once; one that takes less than the minimum time is
 * repeated until it has, and its mean is reported.  Every result row is
 * fetched and touched.  One line per query on standard output, tab
 * separated:
 *
 *   client driver query table_rows result_rows check seconds rows_per_s peak_rss_kib note
 *
 * rows_per_s is table_rows per second: the rows of the input table (the
 * rows inserted, the connections made) per second.  check is the sum of
 * the first column where it is an integer, so that runs on different
 * drivers can be compared.  A failure or a missing feature is a line with
 * "-" for the figures and the reason in note; the client goes on. */
#define _POSIX_C_SOURCE 200809L
#include <locale.h>
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

/* Enum constants, because max_columns sizes an array inside a struct. block_rows is the row count
   asked for per SQLFetch, param_rows the rows sent per SQLExecute. */
enum { block_rows = 1000, param_rows = 1000, max_columns = 64 };

static const char *driver_name = "?";
static const char *connection_string = NULL;
/* One environment for the whole process: main allocates it before the first connect_new and frees
   it after the last disconnect. */
static SQLHENV env = SQL_NULL_HENV;

/* The monotonic clock is not moved by changes to the system time, so the difference of two
   readings is a valid duration; a single reading means nothing by itself. */
static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* The first diagnostic record of a handle as "SQLSTATE message", on one line. */
static void diagnostic(SQLSMALLINT type, SQLHANDLE handle, char *out, size_t size) {
    /* Five characters of SQLSTATE and the terminator. The question marks stay when the handle has
       no record to give. */
    SQLCHAR state[6] = "?????", message[400] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message,
                                     (SQLSMALLINT)sizeof message, &length)))
        strcpy((char *)message, "(no diagnostic)");
    snprintf(out, size, "%s %s", (const char *)state, (const char *)message);
    /* A tab or line break in a driver's message would split the tab-separated line that report
       prints. */
    for (char *c = out; *c; ++c)
        if (*c == '\t' || *c == '\n' || *c == '\r') *c = ' ';
}

typedef struct {
    /* Borrowed, not copied: the string has to live until report has printed it. */
    const char *query;
    long long table_rows;
    long long result_rows;
    long long check;
    double seconds; /* < 0: not measured */
    long peak_rss_kib;
    char note[512];
} Outcome;

/* Prints one Outcome as one line of ten fields. Missing figures become "-" rather than being left
   out, so that a reader can split each line by position. */
static void report(const Outcome *o) {
    printf("C\t%s\t%s\t%lld\t", driver_name, o->query, o->table_rows);
    /* Four dashes for result_rows, check, seconds and rows_per_s. table_rows is printed either
       way. */
    if (o->seconds < 0) {
        printf("-\t-\t-\t-\t");
    } else {
        printf("%lld\t%lld\t%.6f\t%.1f\t", o->result_rows, o->check, o->seconds,
               o->seconds > 0 ? (double)o->table_rows / o->seconds : 0.0);
    }
    /* Zero means that the peak was not taken; main sets it for --mem alone. */
    if (o->peak_rss_kib > 0)
        printf("%ld\t", o->peak_rss_kib);
    else
        printf("-\t");
    printf("%s\n", o->note[0] ? o->note : "-");
    /* Flushed line by line, so that the results so far are kept if a later query brings the
       process down inside a driver. */
    fflush(stdout);
}

/* Opens a connection from connection_string. On failure it returns SQL_NULL_HDBC with the reason
   in error and leaves no handle behind; on success error is untouched and the caller ends the
   connection with disconnect. */
static SQLHDBC connect_new(char *error, size_t size) {
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        /* The new handle does not exist yet, so the reason is recorded on its parent, the
           environment. */
        diagnostic(SQL_HANDLE_ENV, env, error, size);
        return SQL_NULL_HDBC;
    }
    SQLCHAR out[1024];
    SQLSMALLINT out_length = 0;
    SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR *)connection_string, SQL_NTS, out,
                                    (SQLSMALLINT)sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        /* Has to come before SQLFreeHandle, which discards the diagnostic records together with
           the handle. */
        diagnostic(SQL_HANDLE_DBC, dbc, error, size);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        return SQL_NULL_HDBC;
    }
    return dbc;
}

/* The order matters: ODBC refuses to free a connection handle that is still connected. */
static void disconnect(SQLHDBC dbc) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

/* ---- result sets ---- */

typedef struct {
    SQLSMALLINT c_type;
    /* Also the distance between two rows in data: value r starts at data + r * width, both for the
       driver's column-wise binding and for touch. */
    SQLLEN width; /* bytes of one value */
    char *data;   /* width * rows */
    /* One per row: SQL_NULL_DATA for a NULL, otherwise the length the driver reports. */
    SQLLEN *indicator;
} Column;

/* The fetch buffers of one result set: describe allocates them, run_query hands them to the
   driver, touch reads them and release frees them. The first count entries are in use. */
typedef struct {
    SQLSMALLINT count;
    Column columns[max_columns];
} Columns;

/* The C type an application would fetch a column of this SQL type as. */
static void choose_target(SQLSMALLINT sql_type, SQLULEN size, Column *column) {
    /* Sets the C type and the width of one value together; describe multiplies the width by the
       number of rows to size the buffer. */
    switch (sql_type) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_BIT:
        column->c_type = SQL_C_SBIGINT;
        column->width = sizeof(int64_t);
        break;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        column->c_type = SQL_C_DOUBLE;
        column->width = sizeof(double);
        break;
    case SQL_TYPE_DATE:
    case SQL_DATE:
        column->c_type = SQL_C_TYPE_DATE;
        column->width = sizeof(SQL_DATE_STRUCT);
        break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        column->c_type = SQL_C_TYPE_TIMESTAMP;
        column->width = sizeof(SQL_TIMESTAMP_STRUCT);
        break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        column->c_type = SQL_C_CHAR; /* exact numbers as text, as most clients take them */
        /* Three more than the precision: sign, decimal point and terminator. NUMERIC(10,2) gets 13
           bytes, just enough for "-99999999.99" and its terminator. An unknown or very large
           precision gets 64. */
        column->width = (SQLLEN)(size > 0 && size < 60 ? size + 3 : 64);
        break;
    /* A VARCHAR(64) gets 64 * 4 + 1 = 257 bytes and a VARCHAR(200) 801. A size of 0 (unknown) or
       above 1024 gets a flat 4096, which keeps a block of 1,000 rows near 4 MB for that column. */
    default: {
        /* Text of every kind (UTF-8 needs up to four bytes a character), and
         * anything else as text. */
        SQLULEN bytes = size > 0 && size <= 1024 ? size * 4 + 1 : 4096;
        column->c_type = SQL_C_CHAR;
        column->width = (SQLLEN)bytes;
    }
    }
}

/* Works out the buffers from the executed statement's own metadata, so any SELECT can be run
   without knowing its columns beforehand. `rows` has to be at least the row array size the driver
   will fill. Returns 0, or -1 with the reason in error. */
static int describe(SQLHSTMT stmt, Columns *columns, SQLULEN rows, char *error, size_t size) {
    /* Sets count to 0 as well, so release has nothing to free if the column count cannot be read. */
    memset(columns, 0, sizeof *columns);
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count))) {
        diagnostic(SQL_HANDLE_STMT, stmt, error, size);
        return -1;
    }
    /* Columns past the limit are neither fetched nor touched; the query still runs. */
    if (count > max_columns) count = max_columns;
    for (SQLSMALLINT i = 0; i < count; ++i) {
        SQLCHAR name[128];
        SQLSMALLINT name_length = 0, sql_type = 0, digits = 0, nullable = 0;
        SQLULEN column_size = 0;
        /* ODBC numbers result columns from 1, the array from 0. */
        if (!SQL_SUCCEEDED(SQLDescribeCol(stmt, (SQLUSMALLINT)(i + 1), name, sizeof name,
                                          &name_length, &sql_type, &column_size, &digits,
                                          &nullable))) {
            diagnostic(SQL_HANDLE_STMT, stmt, error, size);
            return -1;
        }
        Column *column = &columns->columns[i];
        choose_target(sql_type, column_size, column);
        column->data = malloc((size_t)column->width * rows);
        column->indicator = malloc(sizeof(SQLLEN) * rows);
        if (column->data == NULL || column->indicator == NULL) {
            snprintf(error, size, "out of memory");
            return -1;
        }
        columns->count = (SQLSMALLINT)(i + 1);
    }
    return 0;
}

/* Does nothing when count is 0, which lets run_query call it on paths that never reached describe.
   Resetting count makes a second call harmless. */
static void release(Columns *columns) {
    for (int i = 0; i < columns->count; ++i) {
        free(columns->columns[i].data);
        free(columns->columns[i].indicator);
    }
    columns->count = 0;
}

/* Reads value `row` of a column so that the fetch cannot be optimised away,
 * and adds the first column to the check sum. */
static volatile uint64_t sink;

static void touch(const Columns *columns, SQLULEN row, long long *check) {
    for (int i = 0; i < columns->count; ++i) {
        const Column *column = &columns->columns[i];
        SQLLEN indicator = column->indicator[row];
        /* For a NULL the driver need not write the data buffer, so it may hold an earlier row's
           value; it is neither read nor summed. */
        if (indicator == SQL_NULL_DATA) continue;
        const char *value = column->data + (SQLLEN)row * column->width;
        if (column->c_type == SQL_C_SBIGINT) {
            int64_t n;
            /* data is a plain char buffer, so the integer is copied out instead of being read
               through a cast pointer. */
            memcpy(&n, value, sizeof n);
            if (i == 0) *check += n;
            sink += (uint64_t)n;
        } else {
            /* One byte is enough to count as a use of the value. For an empty string it is the
               terminator. */
            sink += (unsigned char)value[0];
        }
    }
}

/* fetch_getdata copies each value with its own SQLGetData call, row by row; fetch_block binds
   arrays once and lets each SQLFetch fill many rows. */
enum fetch_kind { fetch_getdata, fetch_block };

/* Executes `sql` and fetches every row.  1 on success, 0 when the driver
 * refuses a block cursor (note says so), -1 on error (note says why). */
static int run_query(SQLHDBC dbc, const char *sql, enum fetch_kind kind, long long *rows_out,
                     long long *check, char *note, size_t note_size) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    /* Stays -1 until the last row has been read, so each jump to done reports an error. */
    int result = -1;
    Columns columns;
    /* Set before the first jump to done, because release reads it even when describe never ran. */
    columns.count = 0;
    *rows_out = 0;
    *check = 0;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
        diagnostic(SQL_HANDLE_DBC, dbc, note, note_size);
        return -1;
    }
    SQLULEN array_size = 1, fetched = 0;
    /* These attributes have to be in place before the rows are fetched. Without them SQLFetch
       returns one row at a time, which is what the SQLGetData path relies on. */
    if (kind == fetch_block) {
        SQLRETURN rc =
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0);
        if (SQL_SUCCEEDED(rc))
            rc =
                SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(uintptr_t)block_rows, 0);
        if (!SQL_SUCCEEDED(rc)) {
            char why[400];
            diagnostic(SQL_HANDLE_STMT, stmt, why, sizeof why);
            snprintf(note, note_size, "no block cursor (%s)", why);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            return 0;
        }
        /* A driver may lower the size (01S02); the buffers hold whichever
         * is larger, so that a driver that misreports cannot overrun them. */
        if (!SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &array_size, 0, NULL)) ||
            array_size < 1)
            array_size = block_rows;
        if (array_size != block_rows)
            snprintf(note, note_size, "row array size cut to %lu", (unsigned long)array_size);
        /* The driver stores the number of rows of each block here. The last block is usually
           short: 2,500 rows arrive as 1000, 1000 and 500, and the rest of the buffers then still
           holds old rows. */
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    }
    /* Executed before describe, so that the column types come from a statement that has produced
       its result set. */
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS))) {
        diagnostic(SQL_HANDLE_STMT, stmt, note, note_size);
        goto done;
    }
    if (describe(stmt, &columns, array_size > block_rows ? array_size : block_rows, note,
                 note_size) != 0)
        goto done;
    /* One binding serves all blocks: each SQLFetch overwrites the same buffers, so a block has to
       be touched before the next fetch. */
    if (kind == fetch_block) {
        for (int i = 0; i < columns.count; ++i) {
            Column *column = &columns.columns[i];
            if (!SQL_SUCCEEDED(SQLBindCol(stmt, (SQLUSMALLINT)(i + 1), column->c_type, column->data,
                                          column->width, column->indicator))) {
                diagnostic(SQL_HANDLE_STMT, stmt, note, note_size);
                goto done;
            }
        }
    }
    for (;;) {
        /* SQL_SUCCESS_WITH_INFO passes SQL_SUCCEEDED too, so a warning such as a shortened text
           value does not end the run. */
        SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            diagnostic(SQL_HANDLE_STMT, stmt, note, note_size);
            goto done;
        }
        if (kind == fetch_block) {
            for (SQLULEN r = 0; r < fetched; ++r)
                touch(&columns, r, check);
            *rows_out += (long long)fetched;
            continue;
        }
        /* Columns are read from left to right, since a driver may refuse SQLGetData for a column
           before the last one read. Only row 0 of the buffers is used here, and each row replaces
           the one before it. */
        for (int i = 0; i < columns.count; ++i) {
            Column *column = &columns.columns[i];
            rc = SQLGetData(stmt, (SQLUSMALLINT)(i + 1), column->c_type, column->data,
                            column->width, column->indicator);
            if (!SQL_SUCCEEDED(rc)) {
                diagnostic(SQL_HANDLE_STMT, stmt, note, note_size);
                goto done;
            }
        }
        touch(&columns, 0, check);
        ++*rows_out;
    }
    result = 1;
done:
    /* The statement goes first: it may still hold pointers to the column buffers and to the local
       `fetched`. */
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    release(&columns);
    return result;
}

/* ---- the queries ---- */

typedef struct {
    const char *name;
    const char *sql; /* @: the table */
    enum fetch_kind kind;
} Query;

/* The first two entries share their SQL, so their difference is the cost of the fetch method. With
   the generator's data and id first, the check of SELECT * is 1 + ... + N, 500500 for 1,000 rows;
   for group it is the sum of the categories, 4950 when all of 0..99 occur. In the filter an amount
   of 50000.00 with cat 0 gives exactly 100000 and is left out. */
static const Query queries[] = {
    {"select_getdata", "SELECT * FROM @", fetch_getdata},
    {"select_block", "SELECT * FROM @", fetch_block},
    {"filter",
     "SELECT id, amount, person FROM @ WHERE amount * 2 - cat > 100000 AND person LIKE '%an%'",
     fetch_block},
    {"group", "SELECT cat, SUM(amount), COUNT(*) FROM @ GROUP BY cat", fetch_block},
    {"order", "SELECT * FROM @ ORDER BY score", fetch_block},
    {"join", "SELECT b.id, b.amount, d.label FROM @ b JOIN dim d ON b.cat = d.cat", fetch_block},
};

/* Looked up by the --mem argument. The SQL repeats that of select_block, filter and group above;
   change both together, or the memory figures no longer belong to the timed queries. */
static const Query memory_queries[] = {
    {"scan", "SELECT * FROM @", fetch_block},
    {"filter",
     "SELECT id, amount, person FROM @ WHERE amount * 2 - cat > 100000 AND person LIKE '%an%'",
     fetch_block},
    {"group", "SELECT cat, SUM(amount), COUNT(*) FROM @ GROUP BY cat", fetch_block},
};

/* The result points into the table passed in. NULL means an unknown name, which main answers with
   the usage text. */
static const Query *find_query(const Query *table, size_t count, const char *name) {
    for (size_t i = 0; i < count; ++i)
        if (strcmp(table[i].name, name) == 0) return &table[i];
    return NULL;
}

/* The query's text with its table in place of "@". */
static void expand(const char *pattern, const char *table, char *out, size_t size) {
    size_t used = 0, table_length = strlen(table);
    /* The bound keeps one byte free for the terminator. "SELECT * FROM @" with the table big
       becomes "SELECT * FROM big". */
    for (const char *at = pattern; *at && used + 1 < size; ++at) {
        if (*at != '@') {
            out[used++] = *at;
        } else if (used + table_length + 1 < size) {
            memcpy(out + used, table, table_length);
            used += table_length;
        }
    }
    out[used] = '\0';
}

/* note = prefix + text, cut to fit. */
static void set_note(char *note, size_t size, const char *prefix, const char *text) {
    char copy[512];
    size_t prefix_length = strlen(prefix), text_length = strlen(text);
    if (text_length >= sizeof copy) text_length = sizeof copy - 1;
    memcpy(copy, text, text_length); /* text may be note itself */
    if (prefix_length >= size) prefix_length = size - 1;
    memcpy(note, prefix, prefix_length);
    /* The text gives way to the prefix. With size 512, the prefix "error: " (7) and a text of 511,
       the text is cut to 512 - 1 - 7 = 504, so the terminator lands on the last byte. */
    if (prefix_length + text_length >= size) text_length = size - 1 - prefix_length;
    memcpy(note + prefix_length, copy, text_length);
    note[prefix_length + text_length] = '\0';
}

/* Runs a query until min_time has passed (at least once); the mean. */
static void measure_query(SQLHDBC dbc, const Query *query, const char *table, long long rows,
                          double min_time, Outcome *o) {
    /* Expanded once, outside the timed part. The timing itself covers all of run_query: allocating
       the statement, executing, fetching and freeing. */
    char sql[512];
    expand(query->sql, table, sql, sizeof sql);
    o->table_rows = rows;
    double total = 0;
    int runs = 0;
    do {
        double start = now_seconds();
        /* run_query starts its row count and check from zero, so after several runs the Outcome
           holds the last run's figures, not a total. */
        int rc =
            run_query(dbc, sql, query->kind, &o->result_rows, &o->check, o->note, sizeof o->note);
        total += now_seconds() - start;
        /* 0 means that the driver lacks block cursors: the note already explains it and gets no
           "error: " in front, which is kept for real failures. One failed run drops the timings of
           the earlier ones. */
        if (rc <= 0) {
            o->seconds = -1;
            if (rc < 0) set_note(o->note, sizeof o->note, "error: ", o->note);
            return;
        }
        ++runs;
    } while (total < min_time && runs < 100000);
    /* With min_time 0 the loop ends after one run, which is how --mem uses it. Runs of 0.2 s
       against a minimum of 0.5 s stop after the third, and the mean is 0.2. */
    o->seconds = total / runs;
}

static void measure_connect(double min_time, Outcome *o) {
    /* One row per connection turns rows_per_s into connections per second: a mean of 0.004 s is
       reported as 250.0. */
    o->table_rows = 1;
    o->result_rows = 1;
    double total = 0;
    int runs = 0;
    do {
        double start = now_seconds();
        /* Each turn opens and closes a connection of its own, and both halves are timed. On
           failure the note holds the bare reason; main adds the prefix. */
        SQLHDBC dbc = connect_new(o->note, sizeof o->note);
        if (dbc == SQL_NULL_HDBC) {
            o->seconds = -1;
            return;
        }
        disconnect(dbc);
        total += now_seconds() - start;
        ++runs;
    } while (total < min_time && runs < 100000);
    o->seconds = total / runs;
}

/* ---- INSERT with parameter arrays ---- */

typedef struct {
    /* Each member is an array with one entry per row, the layout that column-wise parameter
       binding expects. */
    SQLINTEGER *id, *cat;
    /* A pointer to fixed-size arrays, so row i starts 16 bytes after row i - 1 in one block of
       memory. bind_rows passes that size to the driver as its step. */
    char (*amount)[16];
    double *score;
    char (*person)[96];
    SQL_DATE_STRUCT *born;
    SQL_TIMESTAMP_STRUCT *seen;
    char (*note)[64];
    /* The first three hold text lengths, or SQL_NULL_DATA. plain_length is all zeros and shared by
       the fixed-size columns, where it just says "not NULL". */
    SQLLEN *amount_length, *person_length, *note_length, *plain_length;
} Rows;

/* Chosen to carry a comma, double quotes, an apostrophe and non-ASCII letters through the driver.
   Each fits the 96-byte buffer and the 64 characters bound for the column. */
static const char *const insert_names[] = {"Ada Müller", "Smith, Zoë", "Jean-Luc \"Doc\" D'Souza",
                                           "Ravi 東京", "Mei Nguyen"};

/* Builds all rows in memory before the clock starts, so that the insert timing does not include
   making them. On failure it returns -1 and leaves the freeing to the caller. */
static int make_rows(Rows *r, long long count) {
    size_t n = (size_t)count;
    r->id = malloc(n * sizeof *r->id);
    r->cat = malloc(n * sizeof *r->cat);
    r->amount = malloc(n * sizeof *r->amount);
    r->score = malloc(n * sizeof *r->score);
    r->person = malloc(n * sizeof *r->person);
    r->born = malloc(n * sizeof *r->born);
    r->seen = malloc(n * sizeof *r->seen);
    r->note = malloc(n * sizeof *r->note);
    r->amount_length = malloc(n * sizeof(SQLLEN));
    r->person_length = malloc(n * sizeof(SQLLEN));
    r->note_length = malloc(n * sizeof(SQLLEN));
    r->plain_length = malloc(n * sizeof(SQLLEN));
    /* Tested once, after all the allocations, so each pointer is either valid or NULL and
       free_rows can take them all. */
    if (!r->id || !r->cat || !r->amount || !r->score || !r->person || !r->born || !r->seen ||
        !r->note || !r->amount_length || !r->person_length || !r->note_length || !r->plain_length)
        return -1;
    /* A fixed start value: every run and every driver inserts the same rows. */
    uint64_t state = 12345;
    for (size_t i = 0; i < n; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        /* The low bits of such a generator repeat after short cycles, so they are dropped before x
           is taken modulo small numbers. */
        uint64_t x = state >> 17;
        r->id[i] = (SQLINTEGER)(i + 1);
        r->cat[i] = (SQLINTEGER)(x % 100);
        /* Ranges from -10000.00 to 89999.99. The sign is printed apart from the digits because -5
           / 100 is 0 in C: -5 cents has to come out as "-0.05", not "0.05". */
        long long cents = (long long)(x % 10000000) - 1000000;
        r->amount_length[i] =
            snprintf(r->amount[i], sizeof r->amount[i], "%s%lld.%02lld", cents < 0 ? "-" : "",
                     llabs(cents) / 100, llabs(cents) % 100);
        r->score[i] = (double)(x % 2000000) / 1000.0 - 1000.0;
        r->person_length[i] =
            snprintf(r->person[i], sizeof r->person[i], "%s",
                     insert_names[x % (sizeof insert_names / sizeof *insert_names)]);
        /* Days stop at 28, so each combination is a real date whatever the month, February
           included. */
        r->born[i] = (SQL_DATE_STRUCT){(SQLSMALLINT)(1940 + x % 60), (SQLUSMALLINT)(1 + x % 12),
                                       (SQLUSMALLINT)(1 + x % 28)};
        r->seen[i] = (SQL_TIMESTAMP_STRUCT){(SQLSMALLINT)(2000 + x % 25),
                                            (SQLUSMALLINT)(1 + x % 12),
                                            (SQLUSMALLINT)(1 + x % 28),
                                            (SQLUSMALLINT)(x % 24),
                                            (SQLUSMALLINT)(x % 60),
                                            (SQLUSMALLINT)(x / 7 % 60),
                                            0};
        /* Three rows in ten get a NULL note, and their buffer is left unset. It depends on the
           same x as cat: a cat ending in 0, 1 or 2, such as 42, always goes with NULL, and 47
           never does. */
        if (x % 10 < 3)
            r->note_length[i] = SQL_NULL_DATA;
        else
            r->note_length[i] = snprintf(r->note[i], sizeof r->note[i], "inserted %llu",
                                         (unsigned long long)(x % 100000));
        r->plain_length[i] = 0;
    }
    return 0;
}

/* Accepts a Rows that was zeroed or only partly allocated, since free ignores NULL. The pointers
   are not cleared, so call it once. */
static void free_rows(Rows *r) {
    free(r->id);
    free(r->cat);
    free(r->amount);
    free(r->score);
    free(r->person);
    free(r->born);
    free(r->seen);
    free(r->note);
    free(r->amount_length);
    free(r->person_length);
    free(r->note_length);
    free(r->plain_length);
}

/* Binds the eight parameters to the arrays starting at row `at`. The driver keeps the addresses
   and reads them during SQLExecute, so the arrays have to stay alive and the binding is renewed
   for each batch. */
static SQLRETURN bind_rows(SQLHSTMT stmt, Rows *r, size_t at) {
    /* After the first failure the remaining BINDs are skipped, so the statement's diagnostic still
       describes the parameter that failed. */
    SQLRETURN rc = SQL_SUCCESS;
#define BIND(n, ctype, stype, size, digits, value, width, length)                                  \
    if (SQL_SUCCEEDED(rc))                                                                         \
    rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, ctype, stype, size, digits, value, width,      \
                          length)
    BIND(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, r->id + at, 0, r->plain_length + at);
    BIND(2, SQL_C_SLONG, SQL_INTEGER, 0, 0, r->cat + at, 0, r->plain_length + at);
    /* For text the buffer size is also the step from one row to the next. The fixed-size columns
       pass 0, as their step follows from the C type. */
    BIND(3, SQL_C_CHAR, SQL_NUMERIC, 10, 2, r->amount[at], sizeof r->amount[0],
         r->amount_length + at);
    BIND(4, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, r->score + at, 0, r->plain_length + at);
    BIND(5, SQL_C_CHAR, SQL_VARCHAR, 64, 0, r->person[at], sizeof r->person[0],
         r->person_length + at);
    BIND(6, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, r->born + at, 0, r->plain_length + at);
    BIND(7, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, r->seen + at, 0, r->plain_length + at);
    BIND(8, SQL_C_CHAR, SQL_VARCHAR, 200, 0, r->note[at], sizeof r->note[0], r->note_length + at);
#undef BIND
    return rc;
}

/* Returns a statement's first diagnostic as an error note, and -1. */
static int fail(SQLSMALLINT type, SQLHANDLE handle, const char *what, Outcome *o) {
    /* Smaller than the note, which leaves room for "error: " and the name of the step. */
    char why[400];
    diagnostic(type, handle, why, sizeof why);
    snprintf(o->note, sizeof o->note, "error: %s: %s", what, why);
    o->seconds = -1;
    return -1;
}

/* Loads count rows into ins in batches and then asks the table how many it holds. result_rows is
   that stored count and check the number sent, so a difference between them shows lost rows. The
   outcome is left in o. */
static int measure_insert(SQLHDBC dbc, long long count, Outcome *o) {
    o->table_rows = count;
    /* Assumed failed until the commit has succeeded; each early exit then prints dashes. */
    o->seconds = -1;
    Rows r;
    /* Starts all pointers as NULL, so that free_rows is valid whatever make_rows managed to
       allocate. */
    memset(&r, 0, sizeof r);
    if (make_rows(&r, count) != 0) {
        snprintf(o->note, sizeof o->note, "error: out of memory");
        free_rows(&r);
        return -1;
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
        free_rows(&r);
        return fail(SQL_HANDLE_DBC, dbc, "statement", o);
    }
    /* One transaction for the whole load, as bulk loads are run; a driver
     * without transactions loads under autocommit, and the note says so. */
    int manual = SQL_SUCCEEDED(
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    char extra[200] = "";
    if (!manual) snprintf(extra, sizeof extra, "autocommit (no manual commit)");
    SQLExecDirect(stmt, (SQLCHAR *)"DELETE FROM ins", SQL_NTS); /* a fresh table may refuse it */
    /* Commits the emptying by itself, before the clock starts; otherwise it would be part of the
       measured transaction. */
    if (manual) SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    SQLFreeStmt(stmt, SQL_CLOSE);

    const char *sql = "INSERT INTO ins (id, cat, amount, score, person, born, seen, note) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
    int result = -1;
    SQLULEN batch = param_rows, processed = 0;
    if (!SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(uintptr_t)batch, 0))) {
        /* Falls back to one row per SQLExecute; the loop below works unchanged with a batch of 1. */
        batch = 1;
        snprintf(extra + strlen(extra), sizeof extra - strlen(extra), "%sno parameter arrays",
                 extra[0] ? "; " : "");
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    /* The timed part runs from the prepare to the commit. Emptying the table and counting it
       afterwards lie outside. */
    double start = now_seconds();
    if (!SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR *)sql, SQL_NTS))) {
        fail(SQL_HANDLE_STMT, stmt, "prepare", o);
        goto done;
    }
    long long done_rows = 0;
    for (size_t at = 0; at < (size_t)count; at += batch) {
        /* The last batch may be smaller: 2,500 rows go out as 1000, 1000 and 500. The parameter
           set size has to follow, or the driver would read past the end of the arrays. */
        SQLULEN this_batch = (size_t)count - at < batch ? (SQLULEN)((size_t)count - at) : batch;
        if (this_batch != batch &&
            !SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE,
                                          (SQLPOINTER)(uintptr_t)this_batch, 0))) {
            fail(SQL_HANDLE_STMT, stmt, "paramset size", o);
            goto done;
        }
        if (!SQL_SUCCEEDED(bind_rows(stmt, &r, at))) {
            fail(SQL_HANDLE_STMT, stmt, "bind", o);
            goto done;
        }
        processed = 0;
        SQLRETURN rc = SQLExecute(stmt);
        if (!SQL_SUCCEEDED(rc)) {
            fail(SQL_HANDLE_STMT, stmt, "execute", o);
            goto done;
        }
        /* A driver that does not report the processed sets leaves the 0 from above; the batch size
           is counted instead. */
        done_rows += (long long)(processed ? processed : this_batch);
    }
    /* Inside the timing, because the work of making the rows durable may happen only at the
       commit. */
    if (manual && !SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT))) {
        fail(SQL_HANDLE_DBC, dbc, "commit", o);
        goto done;
    }
    o->seconds = now_seconds() - start;
    SQLFreeStmt(stmt, SQL_CLOSE);
    /* Drops the eight bindings. Together with the set size of 1 below it keeps the COUNT query
       from running once per parameter set. */
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);

    /* What arrived: the table's row count, compared by the report. */
    SQLBIGINT stored = -1;
    SQLLEN indicator = 0;
    if (SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)"SELECT COUNT(*) FROM ins", SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(stmt)) &&
        SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SBIGINT, &stored, 0, &indicator)))
        o->result_rows = stored;
    else
        o->result_rows = done_rows;
    o->check = done_rows;
    snprintf(o->note, sizeof o->note, "%s", extra);
    result = 0;
done:
    if (manual) {
        /* After a failure this discards the partial load; after the commit it only ends what the
           COUNT query opened. It has to come before autocommit is switched on, since that switch
           commits an open transaction. */
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    }
    /* Freed before the row arrays, which the statement may still point to after an error. */
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    free_rows(&r);
    return result;
}

/* ---- main ---- */

static int usage(void) {
    fprintf(stderr,
            "usage: qbbench_odbc --driver NAME --conn STRING --rows N [--insert-rows K]\n"
            "                    [--min-time SECONDS] [--only q1,q2,...]\n"
            "       qbbench_odbc --driver NAME --conn STRING --rows N --mem scan|filter|group "
            "--table T\n");
    return 2;
}

/* Whether name is an entry of the comma-separated list; without a list, everything is. */
static int listed(const char *only, const char *name) {
    if (only == NULL) return 1;
    size_t length = strlen(name);
    /* A hit counts only with a list boundary on both sides: "order" is not found in "reorder", but
       the search goes on and finds it in "reorder,order". at[-1] is read only past the start of
       the list. */
    for (const char *at = only; (at = strstr(at, name)) != NULL; at += length)
        if ((at == only || at[-1] == ',') && (at[length] == ',' || at[length] == '\0')) return 1;
    return 0;
}

int main(int argc, char **argv) {
    long long rows = 0, insert_rows = 100000;
    double min_time = 0.5;
    const char *only = NULL, *memory_query = NULL, *table = "big";
    for (int i = 1; i < argc; ++i) {
        /* Options come in pairs, so an option without a value ends in the usage text, whichever it
           is. */
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        if (value == NULL) return usage();
        if (strcmp(argv[i], "--driver") == 0)
            driver_name = value;
        else if (strcmp(argv[i], "--conn") == 0)
            connection_string = value;
        else if (strcmp(argv[i], "--rows") == 0)
            rows = atoll(value);
        else if (strcmp(argv[i], "--insert-rows") == 0)
            insert_rows = atoll(value);
        else if (strcmp(argv[i], "--min-time") == 0)
            min_time = atof(value);
        else if (strcmp(argv[i], "--only") == 0)
            only = value;
        else if (strcmp(argv[i], "--mem") == 0)
            memory_query = value;
        else if (strcmp(argv[i], "--table") == 0)
            table = value;
        else
            return usage();
        ++i;
    }
    /* atoll yields 0 for text that is not a number, so a mistyped --rows ends here as well. The
       count is taken on trust for rows_per_s and not compared with the table. */
    if (connection_string == NULL || rows <= 0) return usage();
    setlocale(LC_ALL, ""); /* as applications do: text in the locale's encoding */

    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    /* ODBC requires the version to be set before a connection is allocated on the environment. */
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);

    Outcome o;
    char error[512];
    if (memory_query != NULL) {
        const Query *query = find_query(
            memory_queries, sizeof memory_queries / sizeof *memory_queries, memory_query);
        if (query == NULL) return usage();
        /* Zeroing also empties the note and the peak, so nothing from the stack reaches the
           report. */
        memset(&o, 0, sizeof o);
        /* Lives only in this block, which is enough because report runs before the block ends. */
        char name[64];
        snprintf(name, sizeof name, "mem_%s", query->name);
        o.query = name;
        SQLHDBC dbc = connect_new(error, sizeof error);
        if (dbc == SQL_NULL_HDBC) {
            o.table_rows = rows;
            o.seconds = -1;
            set_note(o.note, sizeof o.note, "error: connect: ", error);
        } else {
            /* A minimum time of 0 means one single run, so repeated runs cannot raise the peak. */
            measure_query(dbc, query, table, rows, 0, &o);
            disconnect(dbc);
        }
        struct rusage usage_now;
        getrusage(RUSAGE_SELF, &usage_now);
        /* The highest value the process has reached so far, the driver manager and the driver
           included; Linux gives it in KiB. */
        o.peak_rss_kib = usage_now.ru_maxrss;
        report(&o);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return 0;
    }

    /* Measured before the long-lived connection below is opened. */
    if (listed(only, "connect")) {
        memset(&o, 0, sizeof o);
        o.query = "connect";
        measure_connect(min_time, &o);
        if (o.seconds < 0) set_note(o.note, sizeof o.note, "error: ", o.note);
        report(&o);
    }
    /* One connection serves all the queries. Without it nothing more can be measured, so this is
       the one failure after the options are read that ends with exit code 1. */
    SQLHDBC dbc = connect_new(error, sizeof error);
    if (dbc == SQL_NULL_HDBC) {
        fprintf(stderr, "qbbench_odbc: %s: cannot connect: %s\n", driver_name, error);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return 1;
    }
    for (size_t i = 0; i < sizeof queries / sizeof *queries; ++i) {
        if (!listed(only, queries[i].name)) continue;
        /* A fresh Outcome for each query, so that a note or figure from the one before does not
           carry over. */
        memset(&o, 0, sizeof o);
        o.query = queries[i].name;
        measure_query(dbc, &queries[i], table, rows, min_time, &o);
        report(&o);
    }
    /* Comes last, after the queries that only read. A count of 0 or less switches it off. */
    if (listed(only, "insert") && insert_rows > 0) {
        memset(&o, 0, sizeof o);
        o.query = "insert";
        measure_insert(dbc, insert_rows, &o);
        report(&o);
    }
    disconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
