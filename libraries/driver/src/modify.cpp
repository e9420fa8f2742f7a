// Statements that change data, and transactions (see modify.h).
#include "modify.h"

#include <cstdint>

namespace qbd {

namespace {

// The prepared form of a statement that is not a query: its tree, which
// lives in the statement's parse pool.  It has no result columns and never
// opens as a cursor.
class ModifyingStatement : public PreparedQuery {
  public:
    // Keeps only a pointer to the tree, so this object is of use only as long as the parse pool
    // that holds the tree.
    ModifyingStatement(Node *tree, int32_t type) : tree_(tree), type_(type) {}
    const std::vector<Column> &columns() const override { return columns_; }
    // Refuses every run as a cursor with HY010. The overrides of next, value and close below are
    // therefore plain stubs that satisfy the PreparedQuery interface. The real work goes through
    // execute_modifying, which reads tree() and type().
    bool open(StmtContext *, MemHandle *, Value **, int32_t, DataSourceError &error) override {
        error.sqlstate = "HY010";
        error.message = "Function sequence error: the statement has no result set";
        return false;
    }
    int next(DataSourceError &) override { return 0; }
    Value *value(size_t) const override { return nullptr; }
    void close() override {}

    Node *tree() const { return tree_; }
    int32_t type() const { return type_; }

  private:
    Node *tree_;
    int32_t type_;
    // Nothing fills this, so columns() reports an empty list.
    std::vector<Column> columns_;
};

// Turns a data source failure into diagnostics. When the library has already posted its own
// records, they only get the connection's name, since posting again would report the failure
// twice. Otherwise one record is posted, with HY000 if no SQLSTATE was given. The message goes
// through "%s" so that a percent sign in it is not read as a directive.
void post_error(ErrorHeader *diag, Dbc *dbc, const DataSourceError &error) {
    if (error.posted)
        adopt_library_records(diag, dbc);
    else
        post(diag, dbc, error.sqlstate.empty() ? "HY000" : error.sqlstate.c_str(), "%s",
             error.message.c_str());
}

// Maps the tree's node type to the code stored in the diagnostic header. Types without a case,
// NODE_COMMIT and NODE_ROLLBACK among them, give SQL_DIAG_UNKNOWN_STATEMENT.
SQLINTEGER diag_function_code(int32_t type) {
    switch (type) {
    case NODE_INSERT:
        return SQL_DIAG_INSERT;
    case NODE_UPDATE_SEARCHED:
        return SQL_DIAG_UPDATE_WHERE;
    case NODE_UPDATE_POSITIONED:
        return SQL_DIAG_DYNAMIC_UPDATE_CURSOR;
    case NODE_DELETE_SEARCHED:
        return SQL_DIAG_DELETE_WHERE;
    case NODE_DELETE_POSITIONED:
        return SQL_DIAG_DYNAMIC_DELETE_CURSOR;
    case NODE_CREATE_TABLE:
        return SQL_DIAG_CREATE_TABLE;
    case NODE_DROP_TABLE:
        return SQL_DIAG_DROP_TABLE;
    case NODE_CREATE_INDEX:
        return SQL_DIAG_CREATE_INDEX;
    case NODE_DROP_INDEX:
        return SQL_DIAG_DROP_INDEX;
    default:
        return SQL_DIAG_UNKNOWN_STATEMENT;
    }
}

// Unwraps a table name node to its table identifier and ignores the node's other parts. The result
// is never null: a missing or different node gives "", so callers can pass it straight to %s and
// to equal_nocase.
const char *identifier_text(const Node *n) {
    if (n && n->node_type == NODE_TABLE_NAME) n = reinterpret_cast<const TableName *>(n)->table;
    if (!n || n->node_type != NODE_IDENTIFIER) return "";
    const char *name = reinterpret_cast<const Identifier *>(n)->name;
    return name ? name : "";
}

// The cursor a positioned statement names, open on one current row of the
// table the statement names; null with the error posted on stmt.
PreparedQuery *positioned_cursor(Stmt *stmt, Node *tree) {
    Node *table = nullptr, *cursor = nullptr;
    if (tree->node_type == NODE_UPDATE_POSITIONED) {
        table = reinterpret_cast<UpdatePositioned *>(tree)->table;
        cursor = reinterpret_cast<UpdatePositioned *>(tree)->cursor;
    } else {
        // The caller passes only the two positioned types, so whatever is not an update is cast as
        // a delete.
        table = reinterpret_cast<DeletePositioned *>(tree)->table;
        cursor = reinterpret_cast<DeletePositioned *>(tree)->cursor;
    }
    const char *name = identifier_text(cursor);
    // Names are registered with the library's context, which leads the
    // statement's record.
    Stmt *target = nullptr;
    // The lookup returns a bare context. Comparing addresses with this connection's statements
    // recovers the full record, and a context that belongs to none of them leaves target null.
    if (StmtContext *found = get_stmt_by_cursor(&stmt->context, name))
        for (Stmt *s : stmt->dbc->statements)
            if (&s->context == found) target = s;
    // A name can be found while its statement has no open cursor, so the state and the result are
    // checked as well.
    if (!target || target->state != StmtState::cursor_open || !target->result) {
        post(stmt->diag, stmt->dbc, "34000", "Invalid cursor name: no open cursor is named %s",
             name);
        return nullptr;
    }
    ResultSet *rs = target->result.get();
    std::string cursor_table;
    // A result set held in memory has no query behind it and is refused here, as is a query that
    // cannot name one table.
    if (!rs->query || !rs->query->cursor_table(cursor_table)) {
        post(stmt->diag, stmt->dbc, "42000",
             "Syntax error or access violation: cursor %s is not updatable: its rows are not "
             "rows of one table",
             name);
        return nullptr;
    }
    if (!equal_nocase(cursor_table, identifier_text(table))) {
        post(stmt->diag, stmt->dbc, "42000",
             "Syntax error or access violation: cursor %s reads table %s, not %s", name,
             cursor_table.c_str(), identifier_text(table));
        return nullptr;
    }
    if (!rs->on_row) {
        post(stmt->diag, stmt->dbc, "24000",
             "Invalid cursor state: cursor %s is before its first row or after its last", name);
        return nullptr;
    }
    // Without SQLSetPos the row of a rowset is known only when it is the
    // only one.
    if (rs->rowset_rows != 1) {
        post(stmt->diag, stmt->dbc, "24000",
             "Invalid cursor state: cursor %s holds a rowset of %lu rows; a positioned statement "
             "needs a rowset of one row",
             name, (unsigned long)rs->rowset_rows);
        return nullptr;
    }
    // Borrowed: the query still belongs to the statement that owns the cursor.
    return rs->query;
}

} // namespace

// Returns 1 when the statement is prepared and -1 with the error posted. COMMIT and ROLLBACK skip
// the data source's check. When the check fails, the statement's query, columns and parameter
// count are left as they were.
int prepare_modifying(Stmt *stmt, const QbdParsed &parsed) {
    DataSourceError error;
    if (parsed.statement_type != NODE_COMMIT && parsed.statement_type != NODE_ROLLBACK &&
        !stmt->dbc->source->check_statement(parsed.statement, error)) {
        post_error(stmt->diag, stmt->dbc, error);
        return -1;
    }
    stmt->query = std::make_unique<ModifyingStatement>(parsed.statement, parsed.statement_type);
    stmt->query_columns.clear();
    stmt->parameter_count = parsed.parameter_count;
    return 1;
}

// Also false when nothing is prepared, as dynamic_cast of a null pointer gives null.
bool is_modifying(const Stmt *stmt) {
    return dynamic_cast<const ModifyingStatement *>(stmt->query.get()) != nullptr;
}

// Call only when is_modifying is true, because the cast below is unchecked. prc is the outcome of
// converting the parameters and is returned on success, so a conversion warning is not lost. The
// signature fits the run callback of run_parameter_sets.
SQLRETURN execute_modifying(Stmt *stmt, Value **parameters, SQLRETURN prc) {
    const auto *m = static_cast<const ModifyingStatement *>(stmt->query.get());
    Dbc *dbc = stmt->dbc;
    // The run's pool holds the parameter values: keep it past the close.
    MemHandle *run = stmt->run_pool;
    // Hidden from close_result by the null, then put back, so the parameters are still valid when
    // the statement runs.
    stmt->run_pool = nullptr;
    close_result(stmt);
    stmt->run_pool = run;
    stmt->row_count = -1;
    DataSourceError error;
    if (m->type() == NODE_COMMIT || m->type() == NODE_ROLLBACK) {
        if (!dbc->source->end_transaction(m->type() == NODE_COMMIT, error)) {
            post_error(stmt->diag, dbc, error);
            return SQL_ERROR;
        }
    } else {
        SQLLEN count = -1;
        PreparedQuery *cursor = nullptr;
        if (m->type() == NODE_UPDATE_POSITIONED || m->type() == NODE_DELETE_POSITIONED) {
            cursor = positioned_cursor(stmt, m->tree());
            if (!cursor) return SQL_ERROR;
        }
        // The connection's autocommit mode is handed to the data source before each statement,
        // which covers a mode set before connecting. If that fails, the || stops and the statement
        // does not run.
        if (!dbc->source->set_autocommit(dbc->autocommit == SQL_AUTOCOMMIT_ON, error) ||
            !(cursor ? dbc->source->execute_positioned(m->tree(), *cursor, parameters,
                                                       stmt->parameter_count, &stmt->context, count,
                                                       error)
                     : dbc->source->execute_statement(m->tree(), parameters, stmt->parameter_count,
                                                      &stmt->context, count, error))) {
            post_error(stmt->diag, dbc, error);
            return SQL_ERROR;
        }
        stmt->row_count = count;
    }
    stmt->state = StmtState::executed_no_cursor;
    stmt->diag->function_code = diag_function_code(m->type());
    // The header's count is 32-bit, so a larger one is capped: 3000000000 rows are stored as
    // 2147483647, while row_count keeps the full number. After COMMIT or ROLLBACK the count is
    // still -1.
    SetErrorCount(stmt->diag, (int32_t)(stmt->row_count > INT32_MAX ? INT32_MAX : stmt->row_count));
    return prc;
}

// Any completion other than SQL_COMMIT rolls back. A connection without a data source has nothing
// to end and succeeds.
SQLRETURN end_transaction(Dbc *dbc, SQLSMALLINT completion) {
    DataSourceError error;
    if (dbc->source && !dbc->source->end_transaction(completion == SQL_COMMIT, error)) {
        post_error(dbc->diag, dbc, error);
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

// Without a live connection the value is only stored, and execute_modifying passes it on later.
// With one, the data source must accept it first, so a refusal leaves the stored mode unchanged.
SQLRETURN set_autocommit(Dbc *dbc, SQLUINTEGER value) {
    DataSourceError error;
    if (dbc->connected && dbc->source &&
        !dbc->source->set_autocommit(value == SQL_AUTOCOMMIT_ON, error)) {
        post_error(dbc->diag, dbc, error);
        return SQL_ERROR;
    }
    dbc->autocommit = value;
    return SQL_SUCCESS;
}

} // namespace qbd
