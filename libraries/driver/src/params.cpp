// Parameters beyond their binding: SQLDescribeParam, and data at execution
// (SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC(n) in the length): SQLExecute
// answers SQL_NEED_DATA, each SQLParamData names the next such parameter by
// its data pointer and SQLPutData sends its value in pieces; the
// SQLParamData after the last piece runs the statement with the values
// gathered here.
#include <cstring>

#include "kit.h"
#include "qbdriver/sqlparse.h"
#include "qbsupp/list.h"

namespace qbd {

namespace {

// The length word of parameter n as the execution reads it.
SQLLEN bound_length(const Stmt *stmt, int32_t n) {
    // Record 0 is not a parameter, so parameter n sits at index n. Nothing here checks the range;
    // at_execution does so before it calls this.
    const DescRecord &a = stmt->apd->records[(size_t)n];
    // The bind offset is read at the time of the call, so the application may move its buffers
    // between executions by changing that one word, without binding again.
    const SQLLEN offset = stmt->apd->bind_offset_ptr ? *stmt->apd->bind_offset_ptr : 0;
    auto at = [offset](const SQLLEN *p) {
        return p ? reinterpret_cast<const SQLLEN *>(reinterpret_cast<const char *>(p) + offset)
                 : nullptr;
    };
    const SQLLEN *indicator = at(a.indicator_ptr);
    const SQLLEN *octets = at(a.octet_length_ptr);
    // Packed row-wise records put the words at any address: read them bytewise.
    auto word = [](const SQLLEN *p) {
        SQLLEN v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    // NULL in the indicator wins over whatever the length word says. With neither pointer bound
    // the value counts as zero-terminated (SQL_NTS), which at_execution does not take for data at
    // execution.
    if (indicator && word(indicator) == SQL_NULL_DATA) return SQL_NULL_DATA;
    if (octets) return word(octets);
    return SQL_NTS;
}

// Tells the two ways of asking for data at execution from ordinary lengths.
// SQL_LEN_DATA_AT_EXEC(20) is stored as -20 - 100 = -120, at or below the offset of -100, while
// SQL_NULL_DATA (-1) and SQL_NTS (-3) are above it. A parameter missing from either descriptor is
// not waiting, which also keeps the record lookups in range.
bool at_execution(const Stmt *stmt, int32_t n) {
    if (n > stmt->apd->count() || n > stmt->ipd->count()) return false;
    const SQLLEN length = bound_length(stmt, n);
    return length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// SQL_C_DEFAULT is not a type of its own and counts as not fixed; SQLPutData passes the type
// through c_type_of first, so the real type is judged.
bool fixed_size(SQLSMALLINT c_type) {
    return c_type != SQL_C_CHAR && c_type != SQL_C_WCHAR && c_type != SQL_C_BINARY &&
           c_type != SQL_C_DEFAULT;
}

// The bytes of a fixed-size C type (SQLPutData ignores the length it is given).
SQLLEN fixed_bytes(SQLSMALLINT c_type) {
    switch (c_type) {
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
        return 1;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
        return (SQLLEN)sizeof(SQLSMALLINT);
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
        return (SQLLEN)sizeof(SQLINTEGER);
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
        return (SQLLEN)sizeof(SQLBIGINT);
    case SQL_C_FLOAT:
        return (SQLLEN)sizeof(SQLREAL);
    case SQL_C_DOUBLE:
        return (SQLLEN)sizeof(SQLDOUBLE);
    case SQL_C_NUMERIC:
        return (SQLLEN)sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
        return (SQLLEN)sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
        return (SQLLEN)sizeof(SQL_TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
        return (SQLLEN)sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_GUID:
        return (SQLLEN)sizeof(SQLGUID);
    // What is left is taken for an interval type. Character and binary types would end up here
    // too, so the caller must test fixed_size first, as SQLPutData does.
    default:
        return (SQLLEN)sizeof(SQL_INTERVAL_STRUCT);
    }
}

// Resolves SQL_C_DEFAULT from the SQL type in the IPD. The parameter must exist in both
// descriptors; SQLPutData takes it from dae.current, which next_waiting chose by that very test.
SQLSMALLINT c_type_of(const Stmt *stmt, int32_t n) {
    const SQLSMALLINT c = stmt->apd->records[(size_t)n].concise_type;
    return c == SQL_C_DEFAULT ? qbd_default_c_type(stmt->ipd->records[(size_t)n].concise_type) : c;
}

// The next parameter after `from` that waits for its data, or 0.
int32_t next_waiting(const Stmt *stmt, int32_t from) {
    // The search starts after `from`, so passing the last answer walks the waiting parameters in
    // order: with 2 and 4 waiting out of 5, the calls give 2, 4 and then 0. The length words are
    // read anew on each call, so the application must keep them in place and unchanged until the
    // last SQLParamData.
    for (int32_t n = from + 1; n <= stmt->parameter_count; ++n)
        if (at_execution(stmt, n)) return n;
    return 0;
}

} // namespace

// Begins the dialogue and returns true if a parameter waits for its data. While SQLParamData runs
// the statement with the gathered values, ready is set and the answer is false, so that run does
// not ask for the same data again.
bool dae_start(Stmt *stmt) {
    if (stmt->dae.ready) return false;
    // Drops what an earlier round left and puts current back to 0, so the first SQLParamData
    // searches from parameter 1.
    dae_reset(stmt);
    if (!next_waiting(stmt, 0)) return false;
    stmt->dae.active = true;
    // Both lists have a place for each marker, waiting or not, and are indexed by n - 1, unlike
    // the descriptor records, which are indexed by n.
    stmt->dae.data.assign((size_t)stmt->parameter_count, std::string());
    // The state is 0 while nothing was sent, 1 once a piece was sent and -1 when the value is
    // NULL.
    stmt->dae.state.assign((size_t)stmt->parameter_count, 0);
    return true;
}

// Hands out a gathered value without copying it: the pointer leads into the statement's own string
// and is good until dae_reset. It does not test whether n was a waiting parameter; for a number in
// range that got no data it answers true with length 0, so the caller must know which parameters
// to ask about.
bool dae_value(const Stmt *stmt, int32_t n, const char *&data, SQLLEN &length) {
    if (!stmt->dae.ready || n < 1 || (size_t)n > stmt->dae.data.size()) return false;
    if (stmt->dae.state[(size_t)n - 1] < 0) {
        data = nullptr;
        length = SQL_NULL_DATA;
        return true;
    }
    // A parameter that got no SQLPutData is the empty value.
    data = stmt->dae.data[(size_t)n - 1].data();
    length = (SQLLEN)stmt->dae.data[(size_t)n - 1].size();
    return true;
}

// Ends the dialogue, finished or not. Pointers obtained from dae_value are invalid afterwards.
void dae_reset(Stmt *stmt) {
    stmt->dae.active = stmt->dae.ready = false;
    stmt->dae.current = 0;
    stmt->dae.data.clear();
    stmt->dae.state.clear();
}

} // namespace qbd

using namespace qbd;

#pragma GCC visibility push(default)
extern "C" {

namespace {

// The column a marker stands for, where the statement says it: a value of
// INSERT ... VALUES (its column in the list, or the table's in order) or of
// UPDATE ... SET column = ?.  False when the statement does not say.
bool marker_column(Stmt *stmt, int32_t number, Column &out) {
    // The tree is parsed into a pool of its own, so describing a parameter leaves nothing behind
    // in the statement. Whatever is needed later must be copied out before the pool is released.
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    if (!pool) return false;
    QbdParsed parsed{};
    QbdParseStatus status{};
    bool found = false;
    std::string table, column;
    int32_t position = -1;
    // Returns a copy, as the names in the tree go with the pool. A node that is neither an
    // identifier nor a column name gives the empty string, which later counts as not found.
    auto name_of = [](const Node *n) -> std::string {
        if (!n) return {};
        if (n->node_type == NODE_IDENTIFIER) return reinterpret_cast<const Identifier *>(n)->name;
        if (n->node_type == NODE_COLUMN_NAME)
            return reinterpret_cast<const Identifier *>(
                       reinterpret_cast<const ColumnName *>(n)->column)
                ->name;
        return {};
    };
    // Matches when the node itself is the marker. In SET a = ? + 1 the value is an expression, so
    // that marker is not tied to column a.
    auto is_marker = [number](const Node *n) {
        return n && n->node_type == NODE_PARAMETER &&
               reinterpret_cast<const ParameterNode *>(n)->parameter_number == number;
    };
    auto table_of = [&](const Node *t) {
        return t ? name_of(reinterpret_cast<const TableName *>(t)->table) : std::string();
    };
    // If the text does not parse, or is some other kind of statement, table stays empty and the
    // test after the release returns false.
    if (qbd_parse_sql(stmt->prepared_sql.c_str(), (ptrdiff_t)stmt->prepared_sql.size(), pool,
                      &parsed, &status) == 0) {
        Node *root = parsed.statement;
        if (root->node_type == NODE_INSERT) {
            auto *ins = reinterpret_cast<InsertStatement *>(root);
            auto *src = reinterpret_cast<InsertSource *>(ins->source);
            table = table_of(ins->table);
            const ListNode *values =
                src ? reinterpret_cast<const ListNode *>(src->values) : nullptr;
            // One row's values, or the first of several rows.
            if (values && values->list && ListFirst(values->list) &&
                static_cast<Node *>(ListData(ListFirst(values->list)))->node_type == NODE_LIST)
                values = static_cast<const ListNode *>(ListData(ListFirst(values->list)));
            int32_t k = 0;
            // position is the marker's zero-based place in the row. With several rows the first
            // one alone is searched, so in VALUES (?, ?), (?, ?) markers 3 and 4 are not found
            // here.
            for (ListItem *i = ListFirst(values ? values->list : nullptr); i; i = ListNext(i), ++k)
                if (is_marker(static_cast<Node *>(ListData(i)))) position = k;
            // With a column list the place is turned into a name, and position goes back to -1 so
            // that the match below goes by name. For INSERT INTO t (b, a) VALUES (1, ?) position
            // is 1, which gives column a. Without the list position stays 1 and means the table's
            // second column.
            if (position >= 0 && src->columns) {
                int32_t c = 0;
                for (ListItem *i = ListFirst(reinterpret_cast<ListNode *>(src->columns)->list); i;
                     i = ListNext(i), ++c)
                    if (c == position) column = name_of(static_cast<Node *>(ListData(i)));
                position = -1;
            }
        } else if (root->node_type == NODE_UPDATE_SEARCHED ||
                   root->node_type == NODE_UPDATE_POSITIONED) {
            // The searched and the positioned UPDATE are different node types, so each must be
            // read through its own structure.
            const Node *t = root->node_type == NODE_UPDATE_SEARCHED
                                ? reinterpret_cast<UpdateSearched *>(root)->table
                                : reinterpret_cast<UpdatePositioned *>(root)->table;
            const Node *clauses = root->node_type == NODE_UPDATE_SEARCHED
                                      ? reinterpret_cast<UpdateSearched *>(root)->set_clauses
                                      : reinterpret_cast<UpdatePositioned *>(root)->set_clauses;
            table = table_of(t);
            for (ListItem *i = ListFirst(reinterpret_cast<const ListNode *>(clauses)->list); i;
                 i = ListNext(i)) {
                auto *sc = static_cast<SetClause *>(ListData(i));
                // A marker elsewhere, as in the WHERE clause, matches no SET value and leaves
                // column empty.
                if (is_marker(sc->value)) column = name_of(sc->column);
            }
        }
    }
    // From here on the tree is gone; table, column and position are copies and remain usable.
    qb_mem_release_handle(pool);
    if (table.empty() || (column.empty() && position < 0) || !stmt->dbc->source) return false;
    std::string canonical;
    std::vector<Column> columns;
    DataSourceError error;
    // A failure is not posted. The caller falls back to the binding or to text, so
    // SQLDescribeParam still succeeds for a table that cannot be described.
    if (!stmt->dbc->source->describe_table(table, canonical, columns, error)) return false;
    for (size_t i = 0; i < columns.size(); ++i) {
        // Names are compared without regard to case. A position past the last column matches
        // nothing and gives false.
        bool match = position >= 0 ? (int32_t)i == position
                                   : equal_nocase(columns[i].name.c_str(), column.c_str());
        if (match) {
            out = columns[i];
            found = true;
            break;
        }
    }
    return found;
}

} // namespace

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT *type,
                                   SQLULEN *size, SQLSMALLINT *digits, SQLSMALLINT *nullable) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    SQLRETURN rc = SQL_SUCCESS;
    // Refused as well while data at execution is being gathered: the statement is then in the
    // middle of an execution.
    if (stmt->state == StmtState::allocated || stmt->dae.active) {
        post(stmt->diag, stmt->dbc, "HY010", "Function sequence error: no statement was prepared");
        rc = SQL_ERROR;
    } else if (number < 1 || (int32_t)number > stmt->parameter_count) {
        post(stmt->diag, stmt->dbc, "07009", "Invalid descriptor index %u: the statement has %d",
             number, (int)stmt->parameter_count);
        rc = SQL_ERROR;
    } else {
        // The engine types a marker by where it stands only when it runs:
        // a bound parameter is described as bound, any other as text.
        SQLSMALLINT t = SQL_VARCHAR, d = 0;
        // VARCHAR(255) is the answer when neither the statement nor a binding says more.
        SQLULEN s = 255;
        SQLSMALLINT n = SQL_NULLABLE_UNKNOWN;
        Column target;
        // The column is tried before the binding, so for INSERT ... VALUES (?) the table's column
        // describes the marker even if the application bound it with another type.
        if (marker_column(stmt, (int32_t)number, target)) {
            // The column the value goes into describes it.
            t = target.sql_type;
            s = target.column_size;
            d = target.decimal_digits;
            n = target.nullable;
        } else if ((int32_t)number <= stmt->ipd->count()) {
            const DescRecord &r = stmt->ipd->records[number];
            // A record may exist without a usable SQL type; such a parameter keeps the text
            // description.
            if (r.concise_type != SQL_C_DEFAULT && r.concise_type != 0) {
                t = r.concise_type;
                // The length serves where it is set; a record without one, such as that of a
                // numeric type, gives its precision as the size.
                s = r.length ? r.length : (SQLULEN)r.precision;
                d = r.scale;
            }
        }
        if (type) *type = t;
        if (size) *size = s;
        if (digits) *digits = d;
        // Unknown nullability is reported as nullable, so the application is not told that NULL is
        // refused. A column known to refuse NULL keeps its SQL_NO_NULLS.
        if (nullable) *nullable = n == SQL_NULLABLE_UNKNOWN ? SQL_NULLABLE : n;
    }
    trace(stmt->dbc, "SQLDescribeParam(%p, %u) = %e", handle, (unsigned)number, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLParamData(SQLHSTMT handle, SQLPOINTER *token) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    SQLRETURN rc;
    if (!stmt->dae.active) {
        post(stmt->diag, stmt->dbc, "HY010",
             "Function sequence error: no data-at-execution parameter");
        rc = SQL_ERROR;
    } else if (int32_t n = next_waiting(stmt, stmt->dae.current)) {
        // Remembering the parameter directs the SQLPutData calls that follow to it. If none
        // follow, the next call moves on and this parameter's value stays empty.
        stmt->dae.current = n;
        const SQLLEN offset = stmt->apd->bind_offset_ptr ? *stmt->apd->bind_offset_ptr : 0;
        // The token is the bound data pointer moved by the bind offset, the same address an
        // ordinary binding would have. It is not read here, so an application may bind a number of
        // its own as a mark.
        char *p = static_cast<char *>(stmt->apd->records[(size_t)n].data_ptr);
        if (token) *token = p ? p + offset : nullptr;
        rc = SQL_NEED_DATA;
    } else {
        // Every value is in: run the statement with them.
        stmt->dae.active = false;
        stmt->dae.ready = true;
        {
            Running running(stmt);
            rc = execute(stmt);
        }
        // Done after success and failure alike, so the next execution asks for its data afresh.
        dae_reset(stmt);
        if (rc == SQL_ERROR && stmt->prepared_sql.empty()) {
            // A direct statement that failed is forgotten, as SQLExecDirect does.
            forget_prepared(stmt);
            set_ird(stmt);
        }
    }
    trace(stmt->dbc, "SQLParamData(%p) = %e", handle, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT handle, SQLPOINTER data, SQLLEN length) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    SQLRETURN rc = SQL_SUCCESS;
    const int32_t n = stmt->dae.current;
    // current is still 0 between the execution that answered SQL_NEED_DATA and the first
    // SQLParamData; data sent then has no parameter to go to.
    if (!stmt->dae.active || n < 1) {
        post(stmt->diag, stmt->dbc, "HY010",
             "Function sequence error: SQLParamData has not named a parameter");
        rc = SQL_ERROR;
    } else {
        const SQLSMALLINT c_type = c_type_of(stmt, n);
        signed char &state = stmt->dae.state[(size_t)n - 1];
        std::string &value = stmt->dae.data[(size_t)n - 1];
        if (length == SQL_NULL_DATA) {
            // NULL must be the one thing sent for a parameter: it is refused after data and after
            // an earlier NULL.
            if (state != 0) {
                post(stmt->diag, stmt->dbc, "HY011", "NULL after data for parameter %d", (int)n);
                rc = SQL_ERROR;
            } else {
                state = -1;
            }
        } else if (state < 0 || (state > 0 && fixed_size(c_type))) {
            post(stmt->diag, stmt->dbc, "HY019",
                 "Non-character and non-binary data sent in pieces");
            rc = SQL_ERROR;
        } else if (!data && length != 0) {
            post(stmt->diag, stmt->dbc, "HY009", "Invalid use of null pointer");
            rc = SQL_ERROR;
        } else {
            // The length is worked out in bytes, whatever the type. A zero-terminated wide string
            // of 3 characters with a 2-byte SQLWCHAR comes to 6 bytes, without the terminator.
            SQLLEN bytes = length;
            if (fixed_size(c_type)) {
                bytes = fixed_bytes(c_type);
            } else if (length == SQL_NTS && c_type == SQL_C_WCHAR) {
                const SQLWCHAR *w = static_cast<const SQLWCHAR *>(data);
                bytes = 0;
                while (w[bytes])
                    ++bytes;
                bytes *= (SQLLEN)sizeof(SQLWCHAR);
            } else if (length == SQL_NTS && c_type == SQL_C_CHAR) {
                bytes = (SQLLEN)std::strlen(static_cast<const char *>(data));
            }
            // Catches the negative lengths not handled above, among them SQL_NTS for binary data,
            // which has no terminator to look for.
            if (bytes < 0) {
                post(stmt->diag, stmt->dbc, "HY090", "Invalid string or buffer length");
                rc = SQL_ERROR;
            } else {
                // Pieces are joined in the order they arrive, so "ab" and then "cd" give "abcd".
                // The byte count is explicit, so zero bytes inside binary data are kept.
                value.append(static_cast<const char *>(data), (size_t)bytes);
                // Set after an empty piece too, so a NULL after it is refused.
                state = 1;
            }
        }
    }
    trace(stmt->dbc, "SQLPutData(%p, %d) = %e", handle, (int)length, (int)rc);
    return finish(stmt->diag, rc);
}

} // extern "C"
#pragma GCC visibility pop
