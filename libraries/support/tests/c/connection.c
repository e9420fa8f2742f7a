/* A driver's SQLDriverConnect and SQLSetCursorName from C: the connection
 * string merged with the data source's settings and written back, and the
 * connection's statements named. */
#include <stdio.h>
#include <string.h>

#include "qbsupp/qbsupp.h"

static int failures = 0;
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* The driver's records begin with the members the library reads. */
struct Connection {
    ConnContext context;
    int socket;
};
struct Statement {
    StmtContext context;
    int handle;
};

int main(void) {
    MemHandle *pool = qb_mem_alloc_handle(NULL);
    struct Connection conn;
    struct Statement a, b;
    AttributeSet profile;
    char out[64];

    memset(&conn, 0, sizeof conn);
    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    conn.context.pool = pool;
    a.context.connection = b.context.connection = &conn.context;

    /* What the application gave, then what the data source adds. */
    CHECK(parse_connection_string(&conn.context.attributes, pool, "dsn=sales;PWD={a;b}}c}", SQL_NTS,
                                  0) == 0);
    init_con_str(&profile);
    CHECK(append_pair(&profile, "Server", "db1", pool) == 0);
    CHECK(append_pair(&profile, "PWD", "ignored", pool) == 0);
    CHECK(merge_connection_string(&profile, &conn.context.attributes, pool) == 0);
    CHECK(strcmp(get_attribute_value(&profile, "pwd"), "a;b}c") == 0);
    CHECK(strcmp(generate_connection_string(&profile, out, (int32_t)sizeof out),
                 "SERVER=db1;PWD={a;b}}c};DSN=sales;") == 0);
    /* Too small a buffer keeps whole items only. */
    CHECK(strcmp(generate_connection_string(&profile, out, 20), "SERVER=db1;") == 0);

    CHECK(generate_cursor_name(&a.context) == 0);
    CHECK(insert_cursor_name(&b.context, "orders") == 0);
    CHECK(strcmp(get_cursor_name(&a.context), "SQL_CUR00000000") == 0);
    CHECK(get_stmt_by_cursor(&a.context, "orders") == &b.context);
    CHECK(remove_cursor_name(&a.context, "orders") == 0);
    CHECK(get_stmt_by_cursor(&a.context, "orders") == NULL);

    qb_mem_release_handle(pool);
    if (failures) return 1;
    puts("connection: ok");
    return 0;
}
