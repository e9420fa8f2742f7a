/* A C program using the runtime core through the umbrella header, linked
 * against the shared library. */
#include <stdio.h>
#include <string.h>

#include "qbsupp/qbsupp.h"

/* Exercises memory pools, lists, a hash table and a thread in one pass. Three pools form a chain,
   env over conn over stmt, and only env is released at the end, which has to take the other two
   and their blocks with it. The counter raised by the release callback shows whether that happened
   exactly once. */
static int failures = 0;
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static int releases = 0;
static void on_release(void *p) {
    (void)p;
    ++releases;
}

/* Adds 1 for an ordinary item and 100 for the last, so one total checks both the count and the
   flag: two items give 1 + 100 = 101. */
static void count_items(void *data, void *context, int last) {
    (void)data;
    *(int *)context += last ? 100 : 1;
}

static void *worker(void *arg) {
    MemHandle *pool = (MemHandle *)arg;
    char *text;
    /* The lock covers just the allocation, which changes the shared pool; the block returned is
       this thread's own, so it is filled outside the lock. */
    mutex_entry(2);
    text = (char *)qb_mem_alloc(pool, 6);
    mutex_exit(2);
    if (text) memcpy(text, "hello", 6);
    return NULL;
}

int main(void) {
    MemHandle *env = qb_mem_alloc_handle(NULL);
    MemHandle *conn = qb_mem_alloc_handle(env);
    MemHandle *stmt = qb_mem_alloc_handle(conn);
    List *list = NULL;
    HashTable *names;
    HashItem *item;
    pthread_t thread;
    int visits = 0;
    SQL_NUMERIC_STRUCT numeric;

    CHECK(env && conn && stmt);
    CHECK(qb_mem_alloc_ex(stmt, 32, on_release) != NULL);
    CHECK(newNode(64, NODE_VALUE, stmt) != NULL);

    list = ListAppend("a", list, stmt);
    list = ListAppend("b", list, stmt);
    CHECK(ListCount(list) == 2);
    ListEnumerate(&list, count_items, &visits);
    CHECK(visits == 101);

    names = qb_make_hash_table(0);
    item = qb_add_hash_item("ab", names);
    CHECK(item && qb_hash_string("ab", names) == 9);
    item->data = env;
    CHECK(qb_find_hash_item("ab", names)->hits == 1);
    /* The table was made without a pool, so it is emptied and disposed of explicitly. */
    qb_flush_hash_table(names, NULL, 0);
    qb_dispose_hash_table(names);

    CHECK(odbc_thread_create(&thread, worker, conn, NULL, NULL) == 0);
    CHECK(thread_cleanup(thread) == 0);
    /* This read takes no lock and so relies on the worker having ended by the time thread_cleanup
       returns. */
    CHECK(conn->blocks != NULL);

    CHECK(sizeof numeric.val == 16 && SQL_NTS == -3);

    qb_mem_release_handle(env);
    CHECK(releases == 1);
    if (failures == 0) printf("runtime core from C: ok\n");
    return failures != 0;
}
