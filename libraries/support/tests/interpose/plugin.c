/*
 * A plug-in that, like any driver or library in the process may, defines
 * functions with the names of the support library's own.  Loaded with
 * dlopen(RTLD_LOCAL), it links the library and runs calls whose results
 * depend on the library reaching its own definitions.  Each of its
 * definitions answers wrongly, so an interposed call shows in the result.
 */
#include <string.h>

#include "qbsupp/qbsupp.h"

int string_compare(const char *a, const char *b) {
    (void)a;
    (void)b;
    return 1;
}

void *newNode(size_t size, int32_t node_type, MemHandle *pool) {
    (void)size;
    (void)node_type;
    (void)pool;
    return NULL;
}

List *ListAppend(void *data, List *list, MemHandle *pool) {
    (void)data;
    (void)list;
    (void)pool;
    return NULL;
}

int copy_str_buffer(char *destination, int32_t size, SQLSMALLINT *length, const char *source) {
    (void)source;
    if (destination && size > 0) destination[0] = '\0';
    if (length) *length = 0;
    return 0;
}

const char *PostError(ErrorHeader *header, int32_t origin_kind, int32_t column,
                      const char *connection_name, int32_t native, int32_t row,
                      const char *subclass_origin, const char *sqlstate, const char *format, ...) {
    (void)header;
    (void)origin_kind;
    (void)column;
    (void)connection_name;
    (void)native;
    (void)row;
    (void)subclass_origin;
    (void)sqlstate;
    (void)format;
    return NULL;
}

/* 0 when every library call behaved as the library documents, otherwise the
 * number of the first check that failed. */
__attribute__((visibility("default"))) int plugin_run(void) {
    MemHandle *pool = qb_mem_alloc_handle(NULL);
    if (!pool) return 100;
    int failed = 0;

    /* Key look-up (string_compare) and the parser's list (ListAppend). */
    AttributeSet set;
    init_con_str(&set);
    const char *uid = NULL;
    if (parse_connection_string(&set, pool, "DSN=shop;UID=clerk", SQL_NTS, 0) != 0)
        failed = 1;
    else if (!(uid = get_attribute_value(&set, "Uid")) || strcmp(uid, "clerk") != 0)
        failed = 2;

    /* Diagnostics: the header and records are nodes (newNode), timeouts and
     * cancels post through PostError, the message is copied out with
     * copy_str_buffer. */
    EnvContext environment = {3};
    ErrorHeader *header = failed ? NULL : CreateErrorHeader(pool, &environment);
    if (!failed && !header) failed = 3;
    if (!failed) {
        StmtContext statement;
        memset(&statement, 0, sizeof statement);
        statement.diagnostics = header;
        statement.cancel_requested = 1;
        check_timeout(&statement);
        SQLCHAR state[6] = "";
        SQLCHAR message[128] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (header->record_count != 1)
            failed = 4;
        else if (GetDiagRec(header, 1, state, &native, message, sizeof message, &length) !=
                     SQL_SUCCESS ||
                 strcmp((const char *)state, "HY008") != 0 || length == 0 ||
                 strstr((const char *)message, "Operation Canceled") == NULL)
            failed = 5;
    }
    qb_mem_release_handle(pool);
    return failed;
}
