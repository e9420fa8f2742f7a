/* Loads a CSV file with a header row into a new SQLite table, the way a user
 * would before querying it through SQLite's ODBC driver.
 *
 *   qbbench_sqlite_load DATABASE TABLE "COLUMN DEFINITIONS" FILE
 *
 * The table is created with the given definitions (so that the declared
 * types reach the ODBC driver), then filled in one transaction through one
 * prepared INSERT.  Fields are bound as text and SQLite's type affinity
 * converts them; an empty unquoted field is NULL, "" an empty string, as
 * the other loaders read them.  Prints the seconds taken and the rows. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { max_columns = 64 };

static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void fail_db(sqlite3 *db, const char *what) {
    fprintf(stderr, "qbbench_sqlite_load: %s: %s\n", what, sqlite3_errmsg(db));
    exit(1);
}

static int exec(sqlite3 *db, const char *sql) {
    char *message = NULL;
    if (sqlite3_exec(db, sql, NULL, NULL, &message) != SQLITE_OK) {
        fprintf(stderr, "qbbench_sqlite_load: %s: %s\n", sql, message ? message : "?");
        sqlite3_free(message);
        exit(1);
    }
    return 0;
}

/* One field from *at (not past end): its text (copied into scratch without
 * its quotes when it was quoted), whether it was quoted, and whether it
 * ended the row.  Returns the position after the field and its delimiter. */
typedef struct {
    const char *text;
    size_t length;
    int quoted;
    int last;
} Field;

static void push(char **scratch, size_t *scratch_size, size_t used, char c) {
    if (used >= *scratch_size) {
        *scratch_size = *scratch_size * 2 + 64;
        *scratch = realloc(*scratch, *scratch_size);
        if (*scratch == NULL) {
            fprintf(stderr, "qbbench_sqlite_load: out of memory\n");
            exit(1);
        }
    }
    (*scratch)[used] = c;
}

static const char *next_field(const char *at, const char *end, char **scratch, size_t *scratch_size,
                              Field *field) {
    field->quoted = 0;
    field->last = 0;
    if (at < end && *at == '"') {
        size_t used = 0;
        ++at;
        for (;;) {
            if (at >= end) {
                fprintf(stderr, "qbbench_sqlite_load: unclosed quote at end of file\n");
                exit(1);
            }
            if (*at == '"') {
                if (at + 1 < end && at[1] == '"') {
                    push(scratch, scratch_size, used++, '"');
                    at += 2;
                    continue;
                }
                ++at;
                break;
            }
            push(scratch, scratch_size, used++, *at++);
        }
        field->text = used ? *scratch : "";
        field->length = used;
        field->quoted = 1;
    } else {
        const char *start = at;
        while (at < end && *at != ',' && *at != '\n' && *at != '\r')
            ++at;
        field->text = start;
        field->length = (size_t)(at - start);
    }
    if (at >= end || *at == '\n' || *at == '\r') {
        field->last = 1;
        if (at < end && *at == '\r') ++at;
        if (at < end && *at == '\n') ++at;
    } else {
        ++at; /* the comma */
    }
    return at;
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: qbbench_sqlite_load DATABASE TABLE \"COLUMNS\" FILE\n");
        return 2;
    }
    const char *database = argv[1], *table = argv[2], *columns = argv[3], *path = argv[4];

    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        fprintf(stderr, "qbbench_sqlite_load: %s: %s\n", path, strerror(errno));
        return 1;
    }
    const char *data = "";
    if (st.st_size > 0) {
        data = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            fprintf(stderr, "qbbench_sqlite_load: %s: %s\n", path, strerror(errno));
            return 1;
        }
        posix_madvise((void *)data, (size_t)st.st_size, POSIX_MADV_SEQUENTIAL);
    }
    const char *at = data, *end = data + st.st_size;

    double start = now_seconds();
    sqlite3 *db = NULL;
    if (sqlite3_open(database, &db) != SQLITE_OK) fail_db(db, database);
    /* A bulk load: no journal, no sync until the end (the file is new). */
    exec(db, "PRAGMA journal_mode=OFF");
    exec(db, "PRAGMA synchronous=OFF");

    char sql[4096];
    if (snprintf(sql, sizeof sql, "CREATE TABLE %s (%s)", table, columns) >= (int)sizeof sql) {
        fprintf(stderr, "qbbench_sqlite_load: column definitions too long\n");
        return 1;
    }
    exec(db, sql);

    /* The header gives the column count. */
    char *scratch = NULL;
    size_t scratch_size = 0;
    Field field;
    int count = 0;
    do {
        at = next_field(at, end, &scratch, &scratch_size, &field);
        ++count;
    } while (!field.last && count < max_columns);
    if (!field.last) {
        fprintf(stderr, "qbbench_sqlite_load: more than %d columns\n", max_columns);
        return 1;
    }

    size_t used = (size_t)snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (", table);
    for (int i = 0; i < count && used + 3 < sizeof sql; ++i)
        used += (size_t)snprintf(sql + used, sizeof sql - used, i ? ",?" : "?");
    if (used + 2 >= sizeof sql) {
        fprintf(stderr, "qbbench_sqlite_load: statement too long\n");
        return 1;
    }
    strcat(sql, ")");
    sqlite3_stmt *insert = NULL;
    if (sqlite3_prepare_v2(db, sql, -1, &insert, NULL) != SQLITE_OK) fail_db(db, sql);

    exec(db, "BEGIN");
    long long rows = 0;
    while (at < end) {
        if (*at == '\n' || *at == '\r') { /* an empty line */
            ++at;
            continue;
        }
        int column = 0;
        do {
            at = next_field(at, end, &scratch, &scratch_size, &field);
            ++column;
            if (column > count) continue;
            int rc = (field.length == 0 && !field.quoted)
                         ? sqlite3_bind_null(insert, column)
                         : sqlite3_bind_text(insert, column, field.text, (int)field.length,
                                             field.quoted ? SQLITE_TRANSIENT : SQLITE_STATIC);
            if (rc != SQLITE_OK) fail_db(db, "bind");
        } while (!field.last);
        for (int i = column + 1; i <= count; ++i)
            sqlite3_bind_null(insert, i);
        if (sqlite3_step(insert) != SQLITE_DONE) fail_db(db, "insert");
        sqlite3_reset(insert);
        ++rows;
    }
    exec(db, "COMMIT");
    sqlite3_finalize(insert);
    if (sqlite3_close(db) != SQLITE_OK) fail_db(db, "close");
    double seconds = now_seconds() - start;
    printf("%.6f\t%lld\n", seconds, rows);
    free(scratch);
    return 0;
}
