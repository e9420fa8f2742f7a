/*
 * dm_large.c: the CSV driver through a real driver manager over generated
 * files large enough that a query runs for a while.
 *
 *   - SQLCancel from a second thread stops a query in SQLExecute (a grouped
 *     cross join) and in SQLFetch (a cross join that yields nothing) with
 *     HY008; SQL_ATTR_QUERY_TIMEOUT = 1 stops the same queries with HYT00.
 *     Either way the statement runs its next query normally.
 *   - An ORDER BY of a few MB with SortMemory=1 (MiB) spills to sorted runs
 *     and gives the same rows, ties in the same order, as the default limit
 *     that sorts in memory.
 *
 * Built against unixODBC and against iODBC; the connections name the
 * driver by its path and a temporary directory the program fills.
 * Usage: dm_large DRIVER_PATH [narrow]
 */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sql.h>
#include <sqlext.h>

static int failures;
static const char *driver_path;
static int narrow_only;
static char data_dir[256];

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: %s: check failed: %s\n", __FILE__, __LINE__, __func__, #cond); \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

#define OK(rc) CHECK((rc) == SQL_SUCCESS || (rc) == SQL_SUCCESS_WITH_INFO)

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

/* ---- generated data ------------------------------------------------------ */

enum { BIG_ROWS = 200000, SMALL_ROWS = 2000, SORT_ROWS = 50000 };

static void write_file(const char *name, void (*rows)(FILE *)) {
    char path[512];
    snprintf(path, sizeof path, "%s/%s", data_dir, name);
    FILE *f = fopen(path, "w");
    CHECK(f != NULL);
    if (!f) exit(1);
    rows(f);
    CHECK(fclose(f) == 0);
}

static void big_rows(FILE *f) {
    fputs("id,v\n", f);
    for (int i = 0; i < BIG_ROWS; ++i)
        fprintf(f, "%d,%d\n", i, i % 997);
}

static void small_rows(FILE *f) {
    fputs("id,v\n", f);
    for (int i = 0; i < SMALL_ROWS; ++i)
        fprintf(f, "%d,%d\n", i, i % 113);
}

/* Keys with many ties (the tie order is the file's), text of varied
 * lengths, a NULL now and then: about 2.5 MB. */
static void sort_rows(FILE *f) {
    fputs("id,k,word,pad\n", f);
    uint32_t x = 12345;
    for (int i = 0; i < SORT_ROWS; ++i) {
        x = x * 1103515245u + 12345u;
        const unsigned k = (x >> 8) % 5000;
        fprintf(f, "%d,", i);
        if (i % 211 != 0) fprintf(f, "%u", k);
        fprintf(f, ",w%05u,", (x >> 4) % 700);
        for (unsigned n = 0; n < 10 + (x >> 20) % 40; ++n)
            fputc('a' + (int)((x >> (n % 24)) % 26), f);
        fputc('\n', f);
    }
}

static void remove_data(void) {
    static const char *const names[] = {"big.csv", "small.csv", "sortme.csv"};
    char path[512];
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        snprintf(path, sizeof path, "%s/%s", data_dir, names[i]);
        unlink(path);
    }
    rmdir(data_dir);
}

/* ---- connections --------------------------------------------------------- */

struct session {
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
};

static int open_session(struct session *s, const char *extra) {
    char in[1024];
    memset(s, 0, sizeof *s);
    OK(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &s->env));
    OK(SQLSetEnvAttr(s->env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    OK(SQLAllocHandle(SQL_HANDLE_DBC, s->env, &s->dbc));
    snprintf(in, sizeof in, narrow_only ? "DRIVER=%s;Dir=%s%s" : "DRIVER={%s};Dir=%s%s",
             driver_path, data_dir, extra);
    SQLRETURN rc =
        SQLDriverConnect(s->dbc, NULL, (SQLCHAR *)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    OK(rc);
    if (!SQL_SUCCEEDED(rc)) {
        fprintf(stderr, "connect: %s\n", state_of(SQL_HANDLE_DBC, s->dbc));
        return 0;
    }
    OK(SQLAllocHandle(SQL_HANDLE_STMT, s->dbc, &s->stmt));
    return 1;
}

static void close_session(struct session *s) {
    OK(SQLFreeHandle(SQL_HANDLE_STMT, s->stmt));
    OK(SQLDisconnect(s->dbc));
    OK(SQLFreeHandle(SQL_HANDLE_DBC, s->dbc));
    OK(SQLFreeHandle(SQL_HANDLE_ENV, s->env));
}

/* The statement still works: a small query gives its one row. */
static void check_reusable(SQLHSTMT stmt) {
    SQLINTEGER count = 0;
    SQLLEN ind = 0;
    OK(SQLExecDirect(stmt, (SQLCHAR *)"SELECT COUNT(*) FROM small WHERE v = 0", SQL_NTS));
    CHECK(SQLFetch(stmt) == SQL_SUCCESS);
    OK(SQLGetData(stmt, 1, SQL_C_SLONG, &count, 0, &ind));
    CHECK(count == (SMALL_ROWS + 112) / 113);
    CHECK(SQLFetch(stmt) == SQL_NO_DATA);
    OK(SQLCloseCursor(stmt));
}

/* ---- cancel and time-out ------------------------------------------------- */

/* Calls SQLCancel until the main thread says its call has returned, so that
 * the request meets the query however long it takes to start. */
struct canceller {
    SQLHSTMT stmt;
    volatile int done;
    int calls;
    int refused;
};

static void *cancel_loop(void *arg) {
    struct canceller *c = (struct canceller *)arg;
    while (!__atomic_load_n(&c->done, __ATOMIC_SEQ_CST)) {
        usleep(100 * 1000);
        if (__atomic_load_n(&c->done, __ATOMIC_SEQ_CST)) break;
        if (SQLCancel(c->stmt) != SQL_SUCCESS) ++c->refused;
        ++c->calls;
    }
    return NULL;
}

/* The queries: both would take minutes; the first does all its work in
 * SQLExecute (a grouping over the cross join), the second in its first
 * SQLFetch (no pair qualifies). */
static const struct {
    const char *sql;
    int in_fetch;
} long_queries[] = {
    {"SELECT a.v, COUNT(*) FROM big a, small b WHERE a.v + b.v >= 0 GROUP BY a.v", 0},
    {"SELECT a.id, b.id FROM big a, small b WHERE a.v + b.v < 0", 1},
};

/* Runs one long query to its stop; returns the failing call's SQLSTATE. */
static const char *run_until_stopped(SQLHSTMT stmt, int in_fetch, SQLRETURN *rc) {
    *rc = SQLExecDirect(stmt, (SQLCHAR *)long_queries[in_fetch].sql, SQL_NTS);
    if (in_fetch) {
        CHECK(*rc == SQL_SUCCESS);
        if (*rc != SQL_SUCCESS) return state_of(SQL_HANDLE_STMT, stmt);
        *rc = SQLFetch(stmt);
    }
    return state_of(SQL_HANDLE_STMT, stmt);
}

static void test_cancel(void) {
    for (int q = 0; q < 2; ++q) {
        struct session s;
        if (!open_session(&s, "")) return;
        struct canceller c = {s.stmt, 0, 0, 0};
        pthread_t thread;
        CHECK(pthread_create(&thread, NULL, cancel_loop, &c) == 0);
        SQLRETURN rc;
        const char *state = run_until_stopped(s.stmt, q, &rc);
        __atomic_store_n(&c.done, 1, __ATOMIC_SEQ_CST);
        pthread_join(thread, NULL);
        CHECK(rc == SQL_ERROR);
        if (strcmp(state, "HY008") != 0) fprintf(stderr, "  query %d: got %s\n", q, state);
        CHECK(strcmp(state, "HY008") == 0);
        CHECK(c.calls > 0 && c.refused == 0);
        /* The driver managers differ on whether a cancelled fetch left a
         * cursor to close: SQL_CLOSE is right under both. */
        if (long_queries[q].in_fetch) OK(SQLFreeStmt(s.stmt, SQL_CLOSE));
        /* A cancel while nothing runs changes nothing for the next query. */
        OK(SQLCancel(s.stmt));
        check_reusable(s.stmt);
        close_session(&s);
    }
}

static void test_timeout(void) {
    for (int q = 0; q < 2; ++q) {
        struct session s;
        if (!open_session(&s, "")) return;
        SQLULEN timeout = 0;
        OK(SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0));
        OK(SQLGetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, NULL));
        CHECK(timeout == 1);
        SQLRETURN rc;
        const char *state = run_until_stopped(s.stmt, q, &rc);
        CHECK(rc == SQL_ERROR);
        if (strcmp(state, "HYT00") != 0) fprintf(stderr, "  query %d: got %s\n", q, state);
        CHECK(strcmp(state, "HYT00") == 0);
        if (long_queries[q].in_fetch) OK(SQLCloseCursor(s.stmt));
        /* The time-out stays set and a quick query is well inside it. */
        check_reusable(s.stmt);
        close_session(&s);
    }
}

/* ---- a sort past the memory limit ---------------------------------------- */

static const char sort_query[] = "SELECT k, word, id, pad FROM sortme ORDER BY k DESC, word";

/* Every row of the query as one line of text each, in order, into `out`
 * (rows * 128 bytes); returns the rows, or -1 with the SQLSTATE in `state`. */
static long sorted_rows(const char *extra, char *out, char *state) {
    struct session s;
    long rows = 0;
    state[0] = '\0';
    if (!open_session(&s, extra)) return -1;
    SQLRETURN rc = SQLExecDirect(s.stmt, (SQLCHAR *)sort_query, SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        snprintf(state, 6, "%s", state_of(SQL_HANDLE_STMT, s.stmt));
        close_session(&s);
        return -1;
    }
    char k[16], word[16], id[16], pad[64];
    SQLLEN k_ind, word_ind, id_ind, pad_ind;
    OK(SQLBindCol(s.stmt, 1, SQL_C_CHAR, k, sizeof k, &k_ind));
    OK(SQLBindCol(s.stmt, 2, SQL_C_CHAR, word, sizeof word, &word_ind));
    OK(SQLBindCol(s.stmt, 3, SQL_C_CHAR, id, sizeof id, &id_ind));
    OK(SQLBindCol(s.stmt, 4, SQL_C_CHAR, pad, sizeof pad, &pad_ind));
    while ((rc = SQLFetch(s.stmt)) == SQL_SUCCESS && rows < SORT_ROWS) {
        snprintf(out + rows * 128, 128, "%s|%s|%s|%s", k_ind == SQL_NULL_DATA ? "NULL" : k, word,
                 id, pad);
        ++rows;
    }
    if (rc == SQL_ERROR) {
        snprintf(state, 6, "%s", state_of(SQL_HANDLE_STMT, s.stmt));
        rows = -1;
    }
    close_session(&s);
    return rows;
}

static void test_spilled_sort(void) {
    char state[6];
    char *in_memory = malloc((size_t)SORT_ROWS * 128);
    char *spilled = malloc((size_t)SORT_ROWS * 128);
    CHECK(in_memory && spilled);
    if (!in_memory || !spilled) goto out;
    long a = sorted_rows("", in_memory, state);
    CHECK(a == SORT_ROWS);
    long b = sorted_rows(";SortMemory=1", spilled, state);
    CHECK(b == SORT_ROWS);
    if (a != SORT_ROWS || b != SORT_ROWS) goto out;
    long differ = 0, first = -1;
    for (long i = 0; i < SORT_ROWS; ++i)
        if (strcmp(in_memory + i * 128, spilled + i * 128) != 0 && differ++ == 0) first = i;
    CHECK(differ == 0);
    if (differ)
        fprintf(stderr, "  %ld rows differ; row %ld: %s / %s\n", differ, first,
                in_memory + first * 128, spilled + first * 128);
    /* The order itself: keys descending with NULLs last, ties by word and
     * then in the file's order. */
    long unordered = 0;
    for (long i = 1; i < SORT_ROWS; ++i) {
        const char *p = in_memory + (i - 1) * 128, *q = in_memory + i * 128;
        long pk = strncmp(p, "NULL", 4) == 0 ? -1 : atol(p);
        long qk = strncmp(q, "NULL", 4) == 0 ? -1 : atol(q);
        const char *pw = strchr(p, '|') + 1, *qw = strchr(q, '|') + 1;
        int words = strncmp(pw, qw, 6);
        long pid = atol(pw + 7), qid = atol(qw + 7);
        if (pk < qk || (pk == qk && (words > 0 || (words == 0 && pid > qid)))) ++unordered;
    }
    CHECK(unordered == 0);
    /* The small limit really spills: without a place for the runs it fails,
     * where the default limit never needs one. */
    const char *saved = getenv("TMPDIR");
    char saved_copy[512] = "";
    if (saved) snprintf(saved_copy, sizeof saved_copy, "%s", saved);
    setenv("TMPDIR", "/nonexistent/qb-sort", 1);
    CHECK(sorted_rows(";SortMemory=1", spilled, state) == -1);
    CHECK(strcmp(state, "HY000") == 0);
    long c = sorted_rows("", spilled, state);
    CHECK(c == SORT_ROWS);
    if (c != SORT_ROWS) fprintf(stderr, "  default limit: %ld %s\n", c, state);
    if (saved)
        setenv("TMPDIR", saved_copy, 1);
    else
        unsetenv("TMPDIR");
out:
    free(in_memory);
    free(spilled);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: dm_large DRIVER_PATH [narrow]\n");
        return 2;
    }
    driver_path = argv[1];
    narrow_only = argc > 2 && strcmp(argv[2], "narrow") == 0;
    const char *tmp = getenv("TMPDIR");
    snprintf(data_dir, sizeof data_dir, "%s/qbcsv-large-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(data_dir)) {
        perror("mkdtemp");
        return 1;
    }
    write_file("big.csv", big_rows);
    write_file("small.csv", small_rows);
    write_file("sortme.csv", sort_rows);
    static const struct {
        const char *name;
        void (*run)(void);
    } cases[] = {
        {"cancel", test_cancel},
        {"timeout", test_timeout},
        {"spilled_sort", test_spilled_sort},
    };
    const char *only = getenv("DM_LARGE_CASE");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (only && strcmp(only, cases[i].name) != 0) continue;
        int before = failures;
        cases[i].run();
        printf("%-20s %s\n", cases[i].name, failures == before ? "ok" : "FAILED");
    }
    remove_data();
    return failures ? 1 : 0;
}
