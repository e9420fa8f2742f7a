// Statements: SQLPrepare, SQLExecute and SQLExecDirect for the queries the
// kit runs itself, until the SQL engine arrives: a projection of one table,
//
//     SELECT * FROM t        SELECT a, "b c" FROM "t"
//
// streamed from the data source's scan.  Other statements are answered
// "HYC00" (a statement the kit recognises but cannot run yet) or "42000"
// (text that is no statement).  Parameters can be bound but no statement
// takes them yet.
#include <cctype>
#include <cstring>

#include "kit.h"
#include "qbdriver/sqlparse.h"

namespace qbd {

namespace {

struct Query {
    bool star = false;
    std::vector<std::string> columns;
    std::string table;
};

// 1: parsed; 0: not a query this handles (HYC00); -1: syntax error (42000).
class Parser {
  public:
    explicit Parser(const std::string &text) : s_(text) {}

    int parse(Query &q, std::string &why) {
        skip();
        std::string word;
        if (!keyword(word)) {
            why = "syntax error at the start of the statement";
            return -1;
        }
        if (!equal_nocase(word, "SELECT")) {
            for (const char *known :
                 {"INSERT", "UPDATE", "DELETE", "CREATE", "DROP", "ALTER", "WITH", "VALUES", "CALL",
                  "GRANT", "REVOKE", "COMMIT", "ROLLBACK"})
                if (equal_nocase(word, known)) {
                    why = word + " statements are not supported yet";
                    return 0;
                }
            why = "syntax error near \"" + word + "\"";
            return -1;
        }
        skip();
        size_t mark = i_;
        std::string next;
        if (keyword(next) && (equal_nocase(next, "ALL"))) {
            skip();
        } else if (!next.empty() && equal_nocase(next, "DISTINCT")) {
            why = "SELECT DISTINCT is not supported yet";
            return 0;
        } else {
            i_ = mark;
        }
        if (peek('*')) {
            ++i_;
            q.star = true;
        } else {
            for (;;) {
                std::string column;
                int r = name(column);
                if (r <= 0) {
                    why = "a select list of column names is supported, not expressions";
                    return r == 0 ? 0 : -1;
                }
                skip();
                if (peek('(') || peek('+') || peek('-') || peek('/') || peek('|') || peek('.')) {
                    why = "a select list of column names is supported, not expressions";
                    return 0;
                }
                size_t before_alias = i_;
                std::string maybe;
                if (keyword(maybe) && !equal_nocase(maybe, "FROM")) {
                    why = "column aliases are not supported yet";
                    return 0;
                }
                i_ = before_alias;
                q.columns.push_back(column);
                skip();
                if (!peek(',')) break;
                ++i_;
                skip();
            }
        }
        skip();
        std::string from;
        if (!keyword(from) || !equal_nocase(from, "FROM")) {
            why = "FROM expected";
            return from.empty() && i_ >= s_.size() ? 0 : -1;
        }
        skip();
        int r = name(q.table);
        if (r <= 0) {
            why = "a table name expected after FROM";
            return -1;
        }
        skip();
        if (peek(';')) {
            ++i_;
            skip();
        }
        if (i_ < s_.size()) {
            if (peek(',')) {
                why = "joins are not supported yet";
                return 0;
            }
            std::string rest;
            if (keyword(rest)) {
                why = rest + " clauses are not supported yet";
                return 0;
            }
            why = "syntax error after the table name";
            return -1;
        }
        return 1;
    }

  private:
    bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
    void skip() {
        while (i_ < s_.size()) {
            if (std::isspace((unsigned char)s_[i_])) {
                ++i_;
            } else if (s_.compare(i_, 2, "--") == 0) {
                while (i_ < s_.size() && s_[i_] != '\n')
                    ++i_;
            } else {
                break;
            }
        }
    }
    bool keyword(std::string &out) {
        out.clear();
        size_t j = i_;
        while (j < s_.size() && (std::isalnum((unsigned char)s_[j]) || s_[j] == '_'))
            ++j;
        if (j == i_ || std::isdigit((unsigned char)s_[i_])) return false;
        out = s_.substr(i_, j - i_);
        i_ = j;
        return true;
    }
    // 1 a name; 0 something else; -1 an unclosed quote.
    int name(std::string &out) {
        out.clear();
        if (peek('"') || peek('`') || peek('[')) {
            const char close = s_[i_] == '[' ? ']' : s_[i_];
            ++i_;
            for (;;) {
                if (i_ >= s_.size()) return -1;
                if (s_[i_] == close) {
                    if (close != ']' && i_ + 1 < s_.size() && s_[i_ + 1] == close) {
                        out += close;
                        i_ += 2;
                        continue;
                    }
                    ++i_;
                    break;
                }
                out += s_[i_++];
            }
            return out.empty() ? -1 : 1;
        }
        size_t j = i_;
        while (j < s_.size() &&
               (std::isalnum((unsigned char)s_[j]) || s_[j] == '_' || (unsigned char)s_[j] >= 0x80))
            ++j;
        if (j == i_ || std::isdigit((unsigned char)s_[i_])) return 0;
        out = s_.substr(i_, j - i_);
        i_ = j;
        return 1;
    }

    const std::string &s_;
    size_t i_ = 0;
};

} // namespace

void forget_prepared(Stmt *stmt) {
    stmt->prepared_sql.clear();
    stmt->query_columns.clear();
    stmt->query_indexes.clear();
    stmt->query.reset(); // before the tree it points into
    qb_mem_release_handle(stmt->parse_pool);
    stmt->parse_pool = nullptr;
    stmt->parameter_count = 0;
    stmt->state = StmtState::allocated;
    dae_reset(stmt);
}

namespace {

bool is_query(int32_t node_type) {
    return node_type == NODE_SELECT_STATEMENT || node_type == NODE_QUERY_EXPRESSION ||
           node_type == NODE_QUERY_SPECIFICATION;
}

void post_source_error(Stmt *stmt, const DataSourceError &error) {
    if (error.posted)
        adopt_library_records(stmt->diag, stmt->dbc);
    else
        post(stmt->diag, stmt->dbc, error.sqlstate.empty() ? "HY000" : error.sqlstate.c_str(), "%s",
             error.message.c_str());
}

// The data source's own engine, when it has one: 1 prepared, 0 no engine
// (the kit's projections take over), -1 an error posted.
int prepare_with_engine(Stmt *stmt, const std::string &sql) {
    stmt->parse_pool = qb_mem_alloc_handle(stmt->pool);
    if (!stmt->parse_pool) {
        post(stmt->diag, stmt->dbc, "HY001", "Memory allocation error");
        return -1;
    }
    QbdParsed parsed{};
    QbdParseStatus status{};
    if (qbd_parse_sql(sql.data(), (ptrdiff_t)sql.size(), stmt->parse_pool, &parsed, &status) != 0) {
        post(stmt->diag, stmt->dbc, status.sqlstate[0] ? status.sqlstate : "42000", "%s",
             status.message);
        return -1;
    }
    if (!is_query(parsed.statement_type)) {
        post(stmt->diag, stmt->dbc, "HYC00",
             "Optional feature not implemented: only queries run on this data source");
        return -1;
    }
    DataSourceError error;
    std::unique_ptr<PreparedQuery> query =
        stmt->dbc->source->prepare_query(parsed.statement, error);
    if (!query) {
        if (error.sqlstate.empty()) return 0;
        post_source_error(stmt, error);
        return -1;
    }
    stmt->query_columns = query->columns();
    stmt->query = std::move(query);
    stmt->parameter_count = parsed.parameter_count;
    return 1;
}

} // namespace

SQLRETURN prepare(Stmt *stmt, const std::string &sql) {
    if (stmt->state == StmtState::cursor_open) {
        post(stmt->diag, stmt->dbc, "24000", "Invalid cursor state: a cursor is open");
        return SQL_ERROR;
    }
    forget_prepared(stmt);
    set_ird(stmt);
    int engine = prepare_with_engine(stmt, sql);
    if (engine < 0) {
        forget_prepared(stmt);
        return SQL_ERROR;
    }
    if (engine > 0) {
        stmt->prepared_sql = sql;
        stmt->state = StmtState::prepared;
        set_ird(stmt);
        return SQL_SUCCESS;
    }
    forget_prepared(stmt);
    if (sql.find('?') != std::string::npos) {
        post(stmt->diag, stmt->dbc, "HYC00", "Optional feature not implemented: parameters");
        return SQL_ERROR;
    }
    Query q;
    std::string why;
    int r = Parser(sql).parse(q, why);
    if (r < 0) {
        post(stmt->diag, stmt->dbc, "42000", "Syntax error or access violation: %s", why.c_str());
        return SQL_ERROR;
    }
    if (r == 0) {
        post(stmt->diag, stmt->dbc, "HYC00", "Optional feature not implemented: %s", why.c_str());
        return SQL_ERROR;
    }
    std::string canonical;
    std::vector<Column> table_columns;
    DataSourceError error;
    if (!stmt->dbc->source->describe_table(q.table, canonical, table_columns, error)) {
        post(stmt->diag, stmt->dbc, error.sqlstate.c_str(), "%s", error.message.c_str());
        return SQL_ERROR;
    }
    std::vector<int> indexes;
    if (q.star) {
        for (size_t i = 0; i < table_columns.size(); ++i)
            indexes.push_back((int)i);
    } else {
        for (const std::string &name : q.columns) {
            int found = -1;
            for (size_t i = 0; i < table_columns.size() && found < 0; ++i)
                if (equal_nocase(table_columns[i].name, name)) found = (int)i;
            if (found < 0) {
                post(stmt->diag, stmt->dbc, "42S22", "Column not found: %s in table %s",
                     name.c_str(), canonical.c_str());
                return SQL_ERROR;
            }
            indexes.push_back(found);
        }
    }
    for (int i : indexes) {
        Column c = table_columns[(size_t)i];
        c.table_name = canonical;
        stmt->query_columns.push_back(std::move(c));
    }
    stmt->query_table = canonical;
    stmt->query_indexes = std::move(indexes);
    stmt->prepared_sql = sql;
    stmt->state = StmtState::prepared;
    set_ird(stmt);
    return SQL_SUCCESS;
}

namespace {

// The bound parameters as values of their SQL types, in the run's pool.
SQLRETURN parameter_values(Stmt *stmt, Value **out) {
    SQLRETURN rc = SQL_SUCCESS;
    for (int32_t n = 1; n <= stmt->parameter_count; ++n) {
        if (n > stmt->apd->count() || n > stmt->ipd->count()) {
            post(stmt->diag, stmt->dbc, "07002", "COUNT field incorrect: parameter %d is not bound",
                 (int)n);
            return SQL_ERROR;
        }
        const DescRecord &a = stmt->apd->records[(size_t)n];
        const DescRecord &i = stmt->ipd->records[(size_t)n];
        const SQLLEN offset = stmt->apd->bind_offset_ptr ? *stmt->apd->bind_offset_ptr : 0;
        auto at = [offset](const void *p) {
            return p ? static_cast<const char *>(p) + offset : nullptr;
        };
        const char *data = at(a.data_ptr);
        const SQLLEN *indicator = reinterpret_cast<const SQLLEN *>(at(a.indicator_ptr));
        const SQLLEN *octets = reinterpret_cast<const SQLLEN *>(at(a.octet_length_ptr));
        SQLLEN length = SQL_NTS;
        if (indicator && *indicator == SQL_NULL_DATA)
            length = SQL_NULL_DATA;
        else if (octets)
            length = *octets;
        else if (a.concise_type != SQL_C_CHAR && a.concise_type != SQL_C_WCHAR)
            length = a.octet_length;
        if ((length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET) &&
            !dae_value(stmt, n, data, length)) {
            post(stmt->diag, stmt->dbc, "HY010",
                 "Function sequence error: parameter %d has no data", (int)n);
            return SQL_ERROR;
        }
        if (!data && length != SQL_NULL_DATA) {
            post(stmt->diag, stmt->dbc, "07002", "COUNT field incorrect: parameter %d has no data",
                 (int)n);
            return SQL_ERROR;
        }
        const SQLSMALLINT c_type =
            a.concise_type == SQL_C_DEFAULT ? qbd_default_c_type(i.concise_type) : a.concise_type;
        QbdConvStatus status{};
        Value *value = nullptr;
        SQLRETURN vrc = qbd_c_to_value(data, length, c_type, a.precision, a.scale, i.concise_type,
                                       i.length, i.scale, stmt->run_pool, &value, &status);
        if (status.sqlstate[0])
            post_at(stmt->diag, stmt->dbc, SQL_NO_ROW_NUMBER, n, status.sqlstate,
                    "Parameter %d: %s", (int)n, status.message);
        if (vrc == SQL_ERROR || !value) return SQL_ERROR;
        rc = merge_rc(rc, vrc);
        out[(size_t)n - 1] = value;
    }
    return rc;
}

} // namespace

SQLRETURN execute(Stmt *stmt) {
    if (stmt->state == StmtState::cursor_open) {
        post(stmt->diag, stmt->dbc, "24000", "Invalid cursor state: a cursor is open");
        return SQL_ERROR;
    }
    if (stmt->state != StmtState::prepared) {
        post(stmt->diag, stmt->dbc, "HY010", "Function sequence error: no statement was prepared");
        return SQL_ERROR;
    }
    if (dae_start(stmt)) return SQL_NEED_DATA;
    stmt->context.now = time(nullptr);
    stmt->context.deadline =
        stmt->query_timeout ? stmt->context.now + (time_t)stmt->query_timeout : 0;
    stmt->context.state = 3;
    auto rs = std::make_unique<ResultSet>();
    rs->columns = stmt->query_columns;
    DataSourceError error;
    if (stmt->query) {
        qb_mem_release_handle(stmt->run_pool);
        stmt->run_pool = qb_mem_alloc_handle(stmt->pool);
        // The values and their array live as long as the run: the query
        // may read them on every row.
        const size_t count = (size_t)stmt->parameter_count;
        Value **parameters = stmt->run_pool
                                 ? static_cast<Value **>(qb_mem_alloc(
                                       stmt->run_pool, (count ? count : 1) * sizeof(Value *)))
                                 : nullptr;
        if (!parameters) {
            post(stmt->diag, stmt->dbc, "HY001", "Memory allocation error");
            return SQL_ERROR;
        }
        for (size_t i = 0; i < count; ++i)
            parameters[i] = nullptr;
        SQLRETURN prc = parameter_values(stmt, parameters);
        if (prc == SQL_ERROR) return SQL_ERROR;
        if (!stmt->query->open(&stmt->context, stmt->run_pool, parameters, stmt->parameter_count,
                               error)) {
            post_source_error(stmt, error);
            return SQL_ERROR;
        }
        rs->query = stmt->query.get();
        open_result(stmt, std::move(rs));
        SetErrorCount(stmt->diag, -1);
        stmt->diag->function_code = SQL_DIAG_SELECT_CURSOR;
        return prc;
    }
    std::unique_ptr<Scan> scan =
        stmt->dbc->source->open_scan(stmt->query_table, stmt->query_indexes, error);
    if (!scan) {
        post_source_error(stmt, error);
        return SQL_ERROR;
    }
    rs->scan = std::move(scan);
    open_result(stmt, std::move(rs));
    SetErrorCount(stmt->diag, -1);
    stmt->diag->function_code = SQL_DIAG_SELECT_CURSOR;
    return SQL_SUCCESS;
}

SQLRETURN exec_direct(Stmt *stmt, const std::string &sql) {
    SQLRETURN rc = prepare(stmt, sql);
    if (rc == SQL_ERROR) return rc;
    SQLRETURN erc = execute(stmt);
    // A direct statement is not prepared: closing its cursor forgets it.
    stmt->prepared_sql.clear();
    if (erc == SQL_ERROR) {
        forget_prepared(stmt);
        set_ird(stmt);
    }
    return merge_rc(rc, erc);
}

SQLRETURN native_sql(Dbc *dbc, const std::string &in, const StrOut &out, SQLINTEGER *length) {
    // The statement as the driver runs it: parsed, its escapes resolved,
    // printed back.  Text the parser refuses goes back as it came; running
    // it reports the error.
    std::string text = in;
    if (MemHandle *pool = qb_mem_alloc_handle(dbc->pool)) {
        QbdParsed parsed{};
        QbdParseStatus status{};
        if (qbd_parse_sql(in.data(), (ptrdiff_t)in.size(), pool, &parsed, &status) == 0)
            if (const char *printed = sql92_print_to_text(parsed.statement, PRINT_MODE_FULL, pool))
                text = printed;
        qb_mem_release_handle(pool);
    }
    if (put_string32(text, out, length)) {
        post(dbc->diag, dbc, "01004", "String data, right truncated");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

} // namespace qbd

using namespace qbd;

namespace {

SQLRETURN text_entry(const char *function, SQLHSTMT handle, const void *text, SQLINTEGER length,
                     bool wide, SQLRETURN (*work)(Stmt *, const std::string &)) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    bool ok = true;
    std::string sql = get_string(text, length, wide, ok);
    SQLRETURN rc;
    if (!text) {
        post(stmt->diag, stmt->dbc, "HY009", "Invalid use of null pointer");
        rc = SQL_ERROR;
    } else if (!ok || (length == 0)) {
        post(stmt->diag, stmt->dbc, "HY090", "Invalid string or buffer length");
        rc = SQL_ERROR;
    } else {
        Running running(stmt);
        rc = work(stmt, sql);
    }
    trace(stmt->dbc, "%s(%p, %S) = %e", function, handle, sql.c_str(), (int)SQL_NTS, (int)rc);
    return finish(stmt->diag, rc);
}

} // namespace

// The ODBC entry points: the only symbols a driver exports.
#pragma GCC visibility push(default)
extern "C" {

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT handle, SQLCHAR *text, SQLINTEGER length) {
    return text_entry("SQLExecDirect", handle, text, length, false, exec_direct);
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT handle, SQLWCHAR *text, SQLINTEGER length) {
    return text_entry("SQLExecDirectW", handle, text, length, true, exec_direct);
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT handle, SQLCHAR *text, SQLINTEGER length) {
    return text_entry("SQLPrepare", handle, text, length, false, prepare);
}

SQLRETURN SQL_API SQLPrepareW(SQLHSTMT handle, SQLWCHAR *text, SQLINTEGER length) {
    return text_entry("SQLPrepareW", handle, text, length, true, prepare);
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT handle) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    Running running(stmt);
    SQLRETURN rc = execute(stmt);
    trace(stmt->dbc, "SQLExecute(%p) = %e", handle, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT handle, SQLSMALLINT *count) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    if (stmt->state == StmtState::allocated) {
        post(stmt->diag, stmt->dbc, "HY010", "Function sequence error: no statement was prepared");
        return finish(stmt->diag, SQL_ERROR);
    }
    if (count) *count = (SQLSMALLINT)stmt->parameter_count;
    trace(stmt->dbc, "SQLNumParams(%p) = %e", handle, (int)SQL_SUCCESS);
    return finish(stmt->diag, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT io_type,
                                   SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size,
                                   SQLSMALLINT digits, SQLPOINTER data, SQLLEN size,
                                   SQLLEN *indicator) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    if (number == 0) {
        post(stmt->diag, stmt->dbc, "07009", "Invalid descriptor index 0");
        return finish(stmt->diag, SQL_ERROR);
    }
    if (size < 0) {
        post(stmt->diag, stmt->dbc, "HY090", "Invalid string or buffer length");
        return finish(stmt->diag, SQL_ERROR);
    }
    if (io_type != SQL_PARAM_INPUT && io_type != SQL_PARAM_OUTPUT &&
        io_type != SQL_PARAM_INPUT_OUTPUT) {
        post(stmt->diag, stmt->dbc, "HY105", "Invalid parameter type");
        return finish(stmt->diag, SQL_ERROR);
    }
    DescRecord &a = stmt->apd->record(number);
    a.concise_type = a.type = c_type;
    a.data_ptr = data;
    a.octet_length = size;
    a.indicator_ptr = indicator;
    a.octet_length_ptr = indicator;
    DescRecord &i = stmt->ipd->record(number);
    i.concise_type = i.type = sql_type;
    i.length = column_size;
    i.precision = (SQLSMALLINT)column_size;
    i.scale = digits;
    i.parameter_type = io_type;
    trace(stmt->dbc, "SQLBindParameter(%p, %u) = %e", handle, (int)number, (int)SQL_SUCCESS);
    return finish(stmt->diag, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLBindParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT c_type,
                               SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits,
                               SQLPOINTER data, SQLLEN *indicator) {
    return SQLBindParameter(handle, number, SQL_PARAM_INPUT, c_type, sql_type, size, digits, data,
                            0, indicator);
}

SQLRETURN SQL_API SQLSetPos(SQLHSTMT handle, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    post(stmt->diag, stmt->dbc, "HYC00", "Optional feature not implemented: positioned operations");
    return finish(stmt->diag, SQL_ERROR);
}

SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT handle, SQLSMALLINT) {
    return SQLSetPos(handle, 0, 0, 0);
}

SQLRETURN SQL_API SQLNativeSql(SQLHDBC handle, SQLCHAR *in, SQLINTEGER in_len, SQLCHAR *out,
                               SQLINTEGER size, SQLINTEGER *length) {
    Dbc *dbc = find_dbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    Frame frame(dbc);
    clear_diag(dbc);
    bool ok = true;
    std::string text = get_string(in, in_len, false, ok);
    if (!in || !ok || size < 0) {
        post(dbc->diag, dbc, in ? "HY090" : "HY009",
             in ? "Invalid string or buffer length" : "Invalid use of null pointer");
        return finish(dbc->diag, SQL_ERROR);
    }
    SQLRETURN rc = native_sql(dbc, text, StrOut{out, size, false, true}, length);
    trace(dbc, "SQLNativeSql(%p) = %e", handle, (int)rc);
    return finish(dbc->diag, rc);
}

SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC handle, SQLWCHAR *in, SQLINTEGER in_len, SQLWCHAR *out,
                                SQLINTEGER size, SQLINTEGER *length) {
    Dbc *dbc = find_dbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    Frame frame(dbc);
    clear_diag(dbc);
    bool ok = true;
    std::string text = get_string(in, in_len, true, ok);
    if (!in || !ok || size < 0) {
        post(dbc->diag, dbc, in ? "HY090" : "HY009",
             in ? "Invalid string or buffer length" : "Invalid use of null pointer");
        return finish(dbc->diag, SQL_ERROR);
    }
    SQLRETURN rc = native_sql(dbc, text, StrOut{out, size, true, false}, length);
    trace(dbc, "SQLNativeSqlW(%p) = %e", handle, (int)rc);
    return finish(dbc->diag, rc);
}

} // extern "C"
#pragma GCC visibility pop
