/* Reading diagnostics from C the way a driver's SQLGetDiagRec does, after
 * an evaluation error taken through the error exit. */
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include "qbsupp/qbsupp.h"

/* Raises one evaluation error through a non-local exit and then reads it back the way an ODBC
   application would. The pool owns the error header, the statement points to the header and the
   evaluation environment points to statement and pool, so these links have to be in place before
   the error is raised. A failed check is counted and the run goes on; the count decides the exit
   status. */
static int failures = 0;
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* A driver's SQLGetDiagRec on a statement handle. */
static SQLRETURN driver_get_diag_rec(StmtContext *stmt, SQLSMALLINT n, SQLCHAR *state,
                                     SQLINTEGER *native, SQLCHAR *text, SQLSMALLINT size,
                                     SQLSMALLINT *length) {
    return GetDiagRec(stmt->diagnostics, n, state, native, text, size, length);
}

int main(void) {
    MemHandle *pool = qb_mem_alloc_handle(NULL);
    EnvContext env = {2};
    StmtContext stmt;
    EvalEnv eval;
    SQLCHAR state[6], text[16];
    SQLINTEGER native = -1;
    SQLSMALLINT length = 0;
    SQLINTEGER count = 0;
    volatile int jumped = 0;

    memset(&stmt, 0, sizeof stmt);
    memset(&eval, 0, sizeof eval);
    stmt.diagnostics = CreateErrorHeader(pool, &env);
    CHECK(stmt.diagnostics != NULL);
    SetupErrorHeader(stmt.diagnostics, 85);

    eval.statement = &stmt;
    eval.pool = pool;
    /* eval_error_exit leaves by longjmp to eval.jump, so jumped becomes 1 only on the second
       return from setjmp; had the call simply returned, it would still be 0. */
    if (setjmp(eval.jump) == 0)
        eval_error_exit(&eval, "ISO 9075", "HY000", "General error in the engine");
    else
        jumped = 1;
    CHECK(jumped == 1);
    CHECK(eval.result_code == SQL_ERROR);

    /* The message is longer than the buffer, hence SQL_SUCCESS_WITH_INFO. length gives the whole
       of it, 15 characters of bracketed prefix plus 27 of text making 42, while text[16] holds the
       first 15 and the terminator. */
    CHECK(driver_get_diag_rec(&stmt, 1, state, &native, text, sizeof text, &length) ==
          SQL_SUCCESS_WITH_INFO);
    CHECK(strcmp((char *)state, "S1000") == 0); /* ODBC 2 application */
    CHECK(strcmp((char *)text, "[Quillbay ODBC]") == 0);
    CHECK(length == 42);
    CHECK(native == 0);
    CHECK(driver_get_diag_rec(&stmt, 2, state, &native, text, sizeof text, &length) == SQL_NO_DATA);
    /* Record number 0 addresses the header, which holds the record count. */
    CHECK(GetDiagField(QB_HANDLE_STMT, stmt.diagnostics, 0, SQL_DIAG_NUMBER, &count, 0, NULL) ==
          SQL_SUCCESS);
    CHECK(count == 1);

    qb_mem_release_handle(pool);
    if (failures == 0) printf("diagnostics from C: ok\n");
    return failures != 0;
}
