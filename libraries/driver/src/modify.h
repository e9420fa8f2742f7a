// Statements that change data, and transactions: the kit's side.  The
// statement's tree goes to the data source (DataSource::execute_statement);
// the kit keeps it prepared, counts its rows for SQLRowCount and ends
// transactions for SQLEndTran and SQL_ATTR_AUTOCOMMIT.
#pragma once

#include "kit.h"
#include "qbdriver/sqlparse.h"

namespace qbd {

// Keeps a parsed statement other than a query as the statement's prepared
// one.  1 prepared; -1 an error posted.
int prepare_modifying(Stmt *stmt, const QbdParsed &parsed);
// The statement's prepared one changes data (or ends a transaction).
bool is_modifying(const Stmt *stmt);
// Runs it with the parameter values made for this run; prc is the outcome
// of making them (a warning is kept).
SQLRETURN execute_modifying(Stmt *stmt, Value **parameters, SQLRETURN prc);
// Commits or rolls back the connection's open transaction (posted on the
// connection's diagnostics on failure).
SQLRETURN end_transaction(Dbc *dbc, SQLSMALLINT completion);
// SQL_ATTR_AUTOCOMMIT: turning it on commits what is open.
SQLRETURN set_autocommit(Dbc *dbc, SQLUINTEGER value);

} // namespace qbd
