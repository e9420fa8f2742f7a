/*
 * sqlparse.h: the kit's SQL parser, from statement text to the support
 * library's parse-tree records (qbsupp/parsetree.h).
 *
 * The grammar is ODBC's at the core level with the parts of the extended
 * grammar a driver of this family serves: queries (joins, subqueries,
 * UNION, GROUP BY, ORDER BY), INSERT, searched and positioned UPDATE and
 * DELETE, CREATE/DROP TABLE and INDEX, COMMIT and ROLLBACK, with the ODBC
 * escapes ({d}, {t}, {ts}, {fn}, {oj}, {escape}, {interval}).  Every node
 * is made in the caller's pool with the library's builders and goes with
 * that pool; a failed parse leaves what it made there.  Exact numerics are
 * VT_NUMERIC with the literal's own scale (1.10 keeps its two digits);
 * only a literal with an exponent is a double.
 *
 * Errors come back in the status, never as diagnostics: "42000" for a
 * syntax error ("Syntax error at 17 near 'FORM'", the position counting
 * characters from 1), "22007"/"22008" for a datetime literal that is no
 * date, "22018"/"22003" for a bad or too large numeric literal, "HY001"
 * when memory runs out.  The parser keeps no state between calls and may
 * run on several threads at once.
 */
#ifndef QBDRIVER_SQLPARSE_H
#define QBDRIVER_SQLPARSE_H

#include <stddef.h>
#include <stdint.h>

#include "qbsupp/memory.h"
#include "qbsupp/parsetree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a parse found. */
typedef struct QbdParsed {
    Node *statement; /* the statement's root node (NODE_SELECT_STATEMENT, NODE_INSERT, ...) */
    int32_t parameter_count; /* the ? markers, numbered 1.. in text order */
    int32_t statement_type;  /* the root's node type, 0 after an error */
} QbdParsed;

/* The outcome of a parse: sqlstate "" and position 0 on success. */
typedef struct QbdParseStatus {
    char sqlstate[6];
    char message[240];
    int32_t position; /* 1-based character position of the offending token, or 0 */
} QbdParseStatus;

/* Deepest nesting of parentheses, subqueries and expressions accepted;
 * deeper text is a "42000" error, never a crash. */
#define QBD_PARSE_MAX_DEPTH 400

/* Parses one statement (`length` bytes, or up to the NUL when length is
 * negative; a trailing ";" is allowed).  Returns 0 with *parsed filled, or
 * -1 with *status saying why. */
int32_t qbd_parse_sql(const char *text, ptrdiff_t length, MemHandle *pool, QbdParsed *parsed,
                      QbdParseStatus *status);

#ifdef __cplusplus
}
#endif

#endif /* QBDRIVER_SQLPARSE_H */
