/*
 * evaluate.h: the kit's expression evaluator over the library's parse tree.
 *
 * One evaluation computes one expression or condition for the current row
 * with the library's values, operators, comparisons and scalar functions,
 * in SQL's three-valued logic: a NULL operand gives NULL (UNKNOWN for a
 * condition) except where SQL says otherwise (AND, OR, IS NULL, COALESCE,
 * CASE, IN with a matching value).  Exact numerics stay exact, integers
 * widen to 64 bits and to NUMERIC instead of wrapping, doubles stay doubles.
 *
 * Errors leave through the library's error exit: the caller arms
 * ctx->env.jump with setjmp before the call, and an error posts its
 * diagnostic on env.statement->diagnostics and long-jumps there ("22012",
 * "22003", "22018", "07002" for a parameter without a value, "HYC00" for
 * what the evaluator does not do).  The evaluator's frames hold nothing that
 * needs destroying; every result and scratch value is made in env.pool,
 * which the caller releases (a per-row child pool keeps memory flat).
 *
 * What only the driver knows comes through the context's callbacks: the
 * current value of a column, a set function's value for the current group,
 * subqueries, and the conversion of CAST and CONVERT.
 */
#ifndef QBDRIVER_EVALUATE_H
#define QBDRIVER_EVALUATE_H

#include "qbsupp/eval.h"
#include "qbsupp/parsetree.h"
#include "qbsupp/value.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QbdEvalContext;

/* Subquery questions the evaluator asks. */
#define QBD_SUBQUERY_SCALAR 1 /* the single value of a one-column, at most one-row query */
#define QBD_SUBQUERY_EXISTS 2 /* TV_TRUE when the query has a row, else TV_FALSE */
#define QBD_SUBQUERY_IN 3     /* the truth of operand IN (query) */
#define QBD_SUBQUERY_ANY 4    /* the truth of operand op ANY (query) */
#define QBD_SUBQUERY_ALL 5    /* the truth of operand op ALL (query) */

typedef struct QbdEvalContext {
    EvalEnv env; /* first: the library's environment, armed by the caller */
    /* The current value of a column reference; never null (a NULL value for
     * SQL NULL).  Required when the tree has column references. */
    Value *(*column)(struct QbdEvalContext *ctx, const ColumnName *column);
    /* A set function's value for the current group.  Null callback: "HYC00". */
    Value *(*aggregate)(struct QbdEvalContext *ctx, const SetFunction *function);
    /* A subquery: for QBD_SUBQUERY_SCALAR the value, otherwise a truth value
     * (set_trivalue_in_value); operand and op as the predicate has them. */
    Value *(*subquery)(struct QbdEvalContext *ctx, const Node *query, int32_t question,
                       const Value *operand, int32_t op);
    /* The value converted to a data type (CAST) or to an ODBC SQL type
     * (CONVERT, data_type null and sql_type set); errors through the exit. */
    Value *(*convert)(struct QbdEvalContext *ctx, const Value *value, const DataType *data_type,
                      int32_t sql_type);
    Value **parameters;      /* the statement's parameter values, marker n at [n - 1] */
    int32_t parameter_count; /* how many are set */
    void *driver;            /* the driver's */
} QbdEvalContext;

/* The expression's value for the current row: a value in env.pool (or a
 * literal of the tree itself: callers must not change results).  Errors
 * leave through the error exit. */
Value *qbd_evaluate(QbdEvalContext *ctx, const Node *expression);

/* A condition's truth: TV_TRUE, TV_FALSE or TV_UNKNOWN. */
int32_t qbd_evaluate_condition(QbdEvalContext *ctx, const Node *condition);

/* Gives a value record every field a fresh value of the type has: lengths,
 * precision and scale 0, leading precision 2, seconds precision 6, not
 * NULL, driver words 0, and its data zeroed, but for a value whose text is
 * in its inline buffer (which keeps it).  NewValue leaves a bare record's
 * fields to its caller, and a recycled record holds its last user's. */
void qbd_reset_value(Value *value, int32_t value_type);

/* A new value of type VT_NULL (a value type set later) in pool with every
 * field as qbd_reset_value leaves it; with a length, data.text points at
 * its inline buffer of that many bytes.  Null when memory is exhausted. */
Value *qbd_new_value(MemHandle *pool, int32_t length);

/* The order ORDER BY, GROUP BY and DISTINCT use: negative, 0 or positive
 * as a sorts before, with or after b.  NULL sorts first and two NULLs are
 * equal; numbers compare by value whatever their types (1 = 1.0); other
 * values as compare_values orders them.  Never posts or jumps. */
int32_t qbd_compare(const Value *a, const Value *b);

/* SQL's LIKE on UTF-8 text: % any run of characters, _ one character, the
 * escape character (0 for none) making the next pattern character literal.
 * Returns 1 on a match, 0 otherwise, -1 for an escape at the end of the
 * pattern or before a character other than %, _ or itself ("22025"). */
int32_t qbd_like(const char *text, size_t text_length, const char *pattern, size_t pattern_length,
                 const char *escape, size_t escape_length);

#ifdef __cplusplus
}
#endif

#endif /* QBDRIVER_EVALUATE_H */
