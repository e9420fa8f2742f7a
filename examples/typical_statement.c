/*
 * typical_statement.c: a small driver's life, told through the library.
 *
 * An environment, a connection and a statement each get a memory pool, the
 * statement's under the connection's under the environment's.  The statement
 * keeps its select list in a list, the connection keeps a hash table of the
 * table names it has seen, a worker thread executes the statement
 * asynchronously, and releasing the environment's pool frees everything.
 */
#include <stdio.h>
#include <string.h>

#include "qbsupp/qbsupp.h"

/* A driver's statement record, in the statement's pool. */
typedef struct Statement {
    MemHandle *pool;
    List *select_list; /* column names */
    const char *table;
    int rows_done;
} Statement;

static int buffers_released = 0;

/* A scratch buffer's release routine: the driver would close a file here. */
static void release_scratch(void *buffer) {
    (void)buffer;
    ++buffers_released;
}

static void print_column(void *data, void *context, int last) {
    (void)context;
    printf("%s%s", (const char *)data, last ? "\n" : ", ");
}

/* The asynchronous execution: runs on a worker thread. */
static void *execute(void *argument) {
    Statement *stmt = (Statement *)argument;
    int row;
    for (row = 0; row < 3; ++row) {
        /* Per-row scratch space comes from the statement's pool. */
        char *scratch = (char *)qb_mem_alloc(stmt->pool, 64);
        if (!scratch)
            return NULL;
        snprintf(scratch, 64, "row %d of %s", row + 1, stmt->table);
        printf("  worker: %s\n", scratch);
        qb_mem_free(stmt->pool, scratch);
        ++stmt->rows_done;
    }
    return NULL;
}

int main(void) {
    MemHandle *env_pool, *conn_pool, *stmt_pool;
    HashTable *tables;
    HashItem *entry;
    Statement *stmt;
    pthread_t worker;
    int rc;

    printf("1. pools: environment, connection, statement\n");
    env_pool = qb_mem_alloc_handle(NULL);
    conn_pool = qb_mem_alloc_handle(env_pool);
    stmt_pool = qb_mem_alloc_handle(conn_pool);
    if (!env_pool || !conn_pool || !stmt_pool) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }

    stmt = (Statement *)qb_mem_alloc(stmt_pool, sizeof *stmt);
    if (!stmt)
        return 1;
    memset(stmt, 0, sizeof *stmt);
    stmt->pool = stmt_pool;
    stmt->table = "items";
    if (!qb_mem_alloc_ex(stmt_pool, 256, release_scratch))
        return 1;

    printf("2. select list kept in a list in the statement's pool: ");
    stmt->select_list = ListAppend("name", NULL, stmt_pool);
    stmt->select_list = ListAppend("price", stmt->select_list, stmt_pool);
    if (!stmt->select_list)
        return 1;
    ListEnumerate(&stmt->select_list, print_column, NULL);

    printf("3. table names the connection has seen, in a hash table\n");
    tables = qb_make_hash_table(0);
    if (!tables)
        return 1;
    entry = qb_add_hash_item(stmt->table, tables);
    if (!entry)
        return 1;
    entry->data = stmt;
    entry = qb_find_hash_item("items", tables);
    printf("   \"items\" in bucket %d, found %d time(s)\n", qb_hash_string("items", tables),
           entry ? entry->hits : 0);

    printf("4. executing asynchronously on a worker thread\n");
    rc = odbc_thread_create(&worker, execute, stmt, NULL, NULL);
    if (rc != 0) {
        fprintf(stderr, "thread creation failed: %d\n", rc);
        return 1;
    }
    thread_cleanup(worker);
    printf("   %d rows done\n", stmt->rows_done);

    printf("5. releasing the environment's pool frees everything\n");
    qb_flush_hash_table(tables, NULL, 0);
    qb_dispose_hash_table(tables);
    qb_mem_release_handle(env_pool);
    printf("   release routines run: %d\n", buffers_released);
    return buffers_released == 1 ? 0 : 1;
}
