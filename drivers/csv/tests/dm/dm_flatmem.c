/*
 * dm_flatmem.c: the driver's memory does not grow with the size of a file.
 *
 * Writes a table of about 10 MB and one of about 300 MB (same columns, same
 * rows over and over), then runs a scan, a filter and a grouped aggregate
 * with ten groups over each, every run in a fresh process (this program run
 * again with --run) that connects through unixODBC without a DSN, reads
 * every row through a block cursor into fixed buffers and reports its peak
 * resident size (getrusage).  Each query's peak on the large file must stay
 * within 32 MiB of its peak on the small one.  The files are removed at the
 * end; without room for them the test is skipped (exit 77).
 *
 * Usage: dm_flatmem DRIVER_PATH WORK_DIR
 *        dm_flatmem --run DRIVER_PATH DATA_DIR QUERY   (one run, internal)
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sql.h>
#include <sqlext.h>

#define SKIPPED 77
#define LIMIT_KIB (32L * 1024)
#define ROWSET 256

static const char *const queries[] = {
    "SELECT * FROM facts",
    "SELECT id, note FROM facts WHERE amount > 900 AND cat <> 3",
    "SELECT cat, COUNT(*), SUM(amount), MAX(note) FROM facts GROUP BY cat",
};
#define QUERIES (sizeof queries / sizeof queries[0])

static const struct {
    const char *name;
    long long bytes;
} sizes[] = {{"small", 10LL << 20}, {"large", 300LL << 20}};

/* ---- one run (child) --------------------------------------------------- */

static int fail_with(SQLSMALLINT type, SQLHANDLE handle, const char *what) {
    SQLCHAR state[6] = "", text[512] = "";
    SQLINTEGER native;
    SQLSMALLINT length;
    SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length);
    fprintf(stderr, "%s: %s %s\n", what, state, text);
    return 1;
}

/* Runs one query and prints "ROWS PEAK_KIB" on standard output. */
static int run(const char *driver, const char *dir, int query) {
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    char in[4096];
    snprintf(in, sizeof in, "DRIVER={%s};Dir=%s", driver, dir);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return 1;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR *)in, SQL_NTS, NULL, 0, NULL,
                                        SQL_DRIVER_NOPROMPT)))
        return fail_with(SQL_HANDLE_DBC, dbc, "connect");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)ROWSET, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)queries[query], SQL_NTS)))
        return fail_with(SQL_HANDLE_STMT, stmt, queries[query]);
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    static char buffers[8][ROWSET][96];
    static SQLLEN indicators[8][ROWSET];
    for (SQLSMALLINT c = 0; c < columns && c < 8; ++c)
        SQLBindCol(stmt, (SQLUSMALLINT)(c + 1), SQL_C_CHAR, buffers[c], sizeof buffers[c][0],
                   indicators[c]);
    long long rows = 0;
    SQLRETURN rc;
    while ((rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(rc)) return fail_with(SQL_HANDLE_STMT, stmt, "fetch");
        rows += (long long)fetched;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("%lld %ld\n", rows, usage.ru_maxrss);
    return 0;
}

/* ---- the files --------------------------------------------------------- */

static int write_all(FILE *f, const char *text, size_t length) {
    return fwrite(text, 1, length, f) == length ? 0 : -1;
}

/* facts.csv of about `bytes` and its schema.ini in dir; 0 or -1. */
static int write_table(const char *dir, long long bytes) {
    char path[4096];
    if (snprintf(path, sizeof path, "%s/schema.ini", dir) >= (int)sizeof path) return -1;
    FILE *f = fopen(path, "w");
    if (!f) return -1;
    static const char schema[] = "[facts.csv]\nColNameHeader = True\n"
                                 "Col1 = id INTEGER NOT NULL\nCol2 = cat INTEGER NOT NULL\n"
                                 "Col3 = amount NUMERIC(10,2)\nCol4 = note VARCHAR(80)\n";
    int bad = write_all(f, schema, sizeof schema - 1);
    if (fclose(f) != 0 || bad) return -1;
    if (snprintf(path, sizeof path, "%s/facts.csv", dir) >= (int)sizeof path) return -1;
    f = fopen(path, "w");
    if (!f) return -1;
    static char buffer[1 << 20];
    setvbuf(f, buffer, _IOFBF, sizeof buffer);
    long long written = 0;
    bad = write_all(f, "id,cat,amount,note\n", 19);
    for (long long id = 1; !bad && written < bytes; ++id) {
        char line[160];
        const long long cents = (id * 7919) % 100000;
        int n = snprintf(line, sizeof line, "%lld,%lld,%lld.%02lld,\"row %lld, of the %s\"\n", id,
                         id % 10, cents / 100, cents % 100, id,
                         id % 3 ? "sample data" : "larger sample of the data");
        bad = write_all(f, line, (size_t)n);
        written += n;
    }
    if (fclose(f) != 0 || bad) return -1;
    return 0;
}

static void remove_table(const char *dir) {
    char path[4096];
    if (snprintf(path, sizeof path, "%s/facts.csv", dir) < (int)sizeof path) unlink(path);
    if (snprintf(path, sizeof path, "%s/schema.ini", dir) < (int)sizeof path) unlink(path);
    rmdir(dir);
}

/* Runs `self --run` in a fresh process; 0 with its rows and peak, or -1. */
static int measure(const char *self, const char *driver, const char *dir, int query,
                   long long *rows, long *peak_kib) {
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        char number[8];
        snprintf(number, sizeof number, "%d", query);
        dup2(pipe_fd[1], STDOUT_FILENO);
        close(pipe_fd[0]);
        close(pipe_fd[1]);
        execl(self, self, "--run", driver, dir, number, (char *)NULL);
        _exit(127);
    }
    close(pipe_fd[1]);
    char text[128] = "";
    size_t used = 0;
    ssize_t n;
    while (used < sizeof text - 1 &&
           (n = read(pipe_fd[0], text + used, sizeof text - 1 - used)) > 0)
        used += (size_t)n;
    text[used] = '\0';
    close(pipe_fd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return sscanf(text, "%lld %ld", rows, peak_kib) == 2 ? 0 : -1;
}

int main(int argc, char **argv) {
    if (argc == 5 && strcmp(argv[1], "--run") == 0) return run(argv[2], argv[3], atoi(argv[4]));
    if (argc != 3) {
        fprintf(stderr, "usage: dm_flatmem DRIVER_PATH WORK_DIR\n");
        return 2;
    }
    const char *driver = argv[1], *work = argv[2];
    mkdir(work, 0700);
    struct statvfs fs;
    const long long needed = sizes[0].bytes + sizes[1].bytes + (64LL << 20);
    if (statvfs(work, &fs) != 0 || (long long)fs.f_bavail * (long long)fs.f_frsize < needed) {
        printf("skipped: %s has less than %lld MiB free\n", work, needed >> 20);
        return SKIPPED;
    }
    char dirs[2][2048];
    int failures = 0;
    for (int s = 0; s < 2; ++s) {
        if (snprintf(dirs[s], sizeof dirs[s], "%s/%s", work, sizes[s].name) >=
            (int)sizeof dirs[s]) {
            fprintf(stderr, "the work directory's name is too long\n");
            return 2;
        }
        mkdir(dirs[s], 0700);
        if (write_table(dirs[s], sizes[s].bytes) != 0) {
            fprintf(stderr, "cannot write the %s table in %s: %s\n", sizes[s].name, dirs[s],
                    strerror(errno));
            failures = 1;
        }
    }
    for (size_t q = 0; q < QUERIES && !failures; ++q) {
        long long rows[2] = {0, 0};
        long peak[2] = {0, 0};
        for (int s = 0; s < 2; ++s)
            if (measure(argv[0], driver, dirs[s], (int)q, &rows[s], &peak[s]) != 0) {
                fprintf(stderr, "%s: the %s run failed\n", queries[q], sizes[s].name);
                ++failures;
            }
        printf("%-70s rows %9lld / %9lld  peak %7ld / %7ld KiB\n", queries[q], rows[0], rows[1],
               peak[0], peak[1]);
        /* The aggregate has its ten groups on both; the others grow. */
        if (q == QUERIES - 1 ? rows[0] != 10 || rows[1] != 10 : rows[1] <= rows[0] * 20) {
            fprintf(stderr, "%s: unexpected row counts\n", queries[q]);
            ++failures;
        }
        if (peak[1] - peak[0] >= LIMIT_KIB) {
            fprintf(stderr, "%s: the large file's peak is %ld KiB above the small one's\n",
                    queries[q], peak[1] - peak[0]);
            ++failures;
        }
    }
    for (int s = 0; s < 2; ++s)
        remove_table(dirs[s]);
    rmdir(work);
    return failures ? 1 : 0;
}
