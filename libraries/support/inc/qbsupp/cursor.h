/*
 * cursor.h: cursor names of a connection's statements.
 *
 * A statement's name lives in its own record (StmtContext.cursor_name, at
 * most QB_CURSOR_NAME_MAX = 128 characters and the NUL; an empty text means
 * no name).  Each connection keeps, in ConnContext.statements, a list in its
 * pool of the statements that carry a name; an item whose data is null is a
 * free slot left by a removed name, reused by the next registration, and the
 * list never shrinks.  It goes with the connection's pool.
 *
 * Names are compared byte for byte, letter case included.  Generated names
 * are "SQL_CUR" and ConnContext.cursor_counter as eight lower-case
 * hexadecimal digits; the counter only grows (wrapping after 2^32 names), so
 * a connection does not hand out a name twice.
 *
 * No lock is taken: the driver serialises the statements of one connection
 * while it changes their names.
 */
#ifndef QBSUPP_CURSOR_H
#define QBSUPP_CURSOR_H

#include "qbsupp/common.h"
#include "qbsupp/eval.h"

QBSUPP_BEGIN_DECLS

/* Gives the statement the name and registers it with its connection, in the
 * first free slot or at the end of the list.  The caller has checked with
 * get_stmt_by_cursor that the name is not taken, and the statement is not
 * registered yet.  Returns 0, or -1 with nothing registered and the
 * statement's name unchanged when the name is null, empty or longer than
 * QB_CURSOR_NAME_MAX (never cut: a cut name could match another
 * statement's), the statement has no connection, or memory ran out. */
QBSUPP_API int32_t insert_cursor_name(StmtContext *statement, const char *name);

/* Gives the statement the next generated name that no statement of its
 * connection carries, and registers it.  Returns 0, or -1 as
 * insert_cursor_name (no connection, memory). */
QBSUPP_API int32_t generate_cursor_name(StmtContext *statement);

/* Unregisters the statement of the connection that carries the name: its
 * name becomes empty and its slot free.  `statement` is any statement of the
 * connection.  Returns 0, or 1 when no statement carries the name. */
QBSUPP_API int32_t remove_cursor_name(StmtContext *statement, const char *name);

/* The statement of the connection that carries the name, or null.
 * `statement` is any statement of the connection. */
QBSUPP_API StmtContext *get_stmt_by_cursor(StmtContext *statement, const char *name);

/* The statement's name text ("" for none), or null for a null statement. */
QBSUPP_API char *get_cursor_name(StmtContext *statement);

QBSUPP_END_DECLS

#endif /* QBSUPP_CURSOR_H */
