/*
 * eval.h: the evaluation environment and the driver records the library
 * reads.
 *
 * A driver's evaluator owns an EvalEnv and fills it before it evaluates: the
 * pool that receives every result and scratch buffer, the statement whose
 * diagnostics receive every error, and the jump buffer through which an
 * error leaves the evaluation at once.  The operators and scalar functions
 * of the library never return an error: they take eval_error_exit, which
 * posts the diagnostic on statement->diagnostics, sets result_code to -1 and
 * long-jumps to `jump` with the value -1.  Whatever the evaluation had
 * allocated stays in the pool.
 *
 *     EvalEnv env = {0};
 *     env.statement = &stmt->context; env.pool = stmt->pool;
 *     if (setjmp(env.jump) != 0)
 *         return SQL_ERROR;          -- the diagnostic is on the statement
 *     result = evaluate(tree, &env);
 *
 * StmtContext and ConnContext hold exactly the members the library reads; a
 * driver embeds them at the start of its statement and connection records.
 */
#ifndef QBSUPP_EVAL_H
#define QBSUPP_EVAL_H

#include <setjmp.h>
#include <time.h>

#include "qbsupp/common.h"
#include "qbsupp/connstr.h"
#include "qbsupp/diag.h"
#include "qbsupp/list.h"
#include "qbsupp/memory.h"

QBSUPP_BEGIN_DECLS

struct Value;
struct LongBuffer;
struct EvalEnv;

/* Capacity of a statement's cursor name, without the NUL. */
#define QB_CURSOR_NAME_MAX 128

/* The connection's long-data operations (the library's own
 * extract_from_long_buffer and rewind_long_buffer have these shapes).
 * extract: copies the next piece, at most size - 1 bytes and a NUL, stores
 * the bytes that remained before the call in *length; 0: the rest fitted,
 * 1: cut, more remains; anything else: failure. */
typedef int32_t (*qb_extract_long)(struct LongBuffer *buffer, void *destination, int32_t size,
                                   int32_t *length, int32_t binary);
typedef int32_t (*qb_rewind_long)(struct LongBuffer *buffer);

/* The driver's expression evaluator: returns the value of `expression`, or
 * null on failure.  The context words are the caller's. */
typedef struct Value *(*qb_evaluate)(Node *expression, struct EvalEnv *env, intptr_t context1,
                                     intptr_t context2);

typedef struct ConnContext {
    MemHandle *pool;         /* the connection's pool */
    char *database;          /* current database name, or null */
    List *statements;        /* StmtContext pointers (null items are free slots) */
    uint32_t cursor_counter; /* next number of a generated cursor name */
    AttributeSet attributes; /* the parsed connection string */
    qb_extract_long extract_long;
    qb_rewind_long rewind_long;
} ConnContext;

typedef struct StmtContext {
    ConnContext *connection;
    ErrorHeader *diagnostics; /* target of every error of the statement */
    int32_t state;            /* the driver's statement state; time-outs apply in 2 and 3 */
    char cursor_name[QB_CURSOR_NAME_MAX + 1];
    time_t now; /* the statement's clock: one instant for the whole statement */
    /* Set to non-zero by another thread to cancel; store it atomically, for
     * example __atomic_store_n(&s->cancel_requested, 1, __ATOMIC_SEQ_CST). */
    int32_t cancel_requested;
    time_t deadline; /* whole seconds; 0: no time-out */
} StmtContext;

typedef struct EvalEnv {
    jmp_buf jump;           /* first: armed by the caller with setjmp */
    int32_t result_code;    /* -1 after an error exit; otherwise left as the caller set it */
    StmtContext *statement; /* statement->diagnostics receives every error */
    MemHandle *pool;        /* every result and scratch buffer of the evaluation */
    qb_evaluate evaluate;   /* the caller's evaluator (IFNULL evaluates its arguments with it) */
} EvalEnv;

/* The error exit of every evaluation: SetReturnCode(-1) and PostError on
 * env->statement->diagnostics (origin kind 1, the subclass origin, the
 * SQLSTATE, the message as plain text), result_code -1, then longjmp to
 * env->jump with -1.  Never returns.  Frames it crosses hold nothing that
 * needs destroying. */
QBSUPP_API void eval_error_exit(EvalEnv *env, const char *subclass_origin, const char *sqlstate,
                                const char *message) __attribute__((noreturn));

/* Decides whether a running statement must stop.  Returns 0 to go on, or -1
 * after posting "HYT00" "Timeout Expired" (state 2 or 3 and the deadline
 * passed) or "HY008" "Operation Canceled" (a cancel was pending; the flag is
 * taken and cleared in one atomic exchange), with return code -1. */
QBSUPP_API int check_timeout(StmtContext *statement);

QBSUPP_END_DECLS

#endif /* QBSUPP_EVAL_H */
