// Statements: SQLPrepare, SQLExecute and SQLExecDirect.  The text is parsed
// with the kit's parser; a query goes to the data source's own engine when
// it has one (DataSource::prepare_query), otherwise the kit streams a
// projection of one table from the data source's scan
//
//     SELECT * FROM t        SELECT a, "b c" FROM "t"
//
// and a statement that changes data goes to DataSource::execute_statement
// (modify.cpp).  Parameters are converted from their bindings when the
// statement runs, every set of an array at once; data at execution is in
// params.cpp.  Text that is no statement is "42000" with its position.
#include <cctype>
#include <cstring>

#include "kit.h"
#include "modify.h"
#include "qbdriver/sqlparse.h"

namespace qbd {

namespace {

// Carries a statement from SQL text to an open cursor or a row count. prepare leaves either
// stmt->query or a table name with column indexes in the Stmt, and execute chooses its path by
// whether stmt->query is set. Both refuse to run while a cursor is open, and execute needs a
// prepared state or a data-changing statement that has already run. Three pools divide the
// lifetimes: parse_pool holds the tree under the query, param_pool the converted parameter sets,
// run_pool what one run builds. The exported functions find the handle, clear its diagnostics, do
// the work and return through finish.
struct Query {
    bool star = false;
    // In select-list order with repeats kept; stays empty when star is set.
    std::vector<std::string> columns;
    // The name as written, without its quotes; describe_table later supplies the canonical
    // spelling.
    std::string table;
};

// 1: parsed; 0: not a query this handles (HYC00); -1: syntax error (42000).
class Parser {
  public:
    // Keeps a reference, not a copy, so the text must outlive the parser.
    explicit Parser(const std::string &text) : s_(text) {}

    // One pass from left to right with i_ as the only position. Every return other than 1 sets
    // why, and q may then be half filled, so the caller must not use it.
    int parse(Query &q, std::string &why) {
        skip();
        std::string word;
        if (!keyword(word)) {
            why = "syntax error at the start of the statement";
            return -1;
        }
        // A known statement word is valid SQL that this parser cannot run, so it gives 0; an
        // unknown one is a syntax error. INSERT therefore ends as HYC00 and SELEC as 42000.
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
        // keyword moves past whatever word it reads. In "SELECT id FROM t" the word read here is
        // id, so the position goes back to mark and id is read again as a column; only ALL stays
        // consumed.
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
                // Something that is not a name, such as the 1 in "SELECT 1 FROM t", is an
                // expression and gives 0; an unclosed quote gives -1.
                if (r <= 0) {
                    why = "a select list of column names is supported, not expressions";
                    return r == 0 ? 0 : -1;
                }
                skip();
                // The column name has been read already, so one of these characters after it means
                // a call, an operator or a qualified name: count(x), a+b, t.a.
                if (peek('(') || peek('+') || peek('-') || peek('/') || peek('|') || peek('.')) {
                    why = "a select list of column names is supported, not expressions";
                    return 0;
                }
                // Looks one word ahead: FROM ends the list, and any other word would be an alias.
                // The position is restored afterwards because the check for FROM below the loop
                // has to read that word itself.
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
        // A text that ends here, such as "SELECT a", is a query without a table and counts as
        // unsupported. Any other text in place of FROM is a syntax error.
        if (!keyword(from) || !equal_nocase(from, "FROM")) {
            why = "FROM expected";
            return from.empty() && i_ >= s_.size() ? 0 : -1;
        }
        skip();
        // Unlike in the select list, both 0 and -1 from name are syntax errors here, since only a
        // name can follow FROM.
        int r = name(q.table);
        if (r <= 0) {
            why = "a table name expected after FROM";
            return -1;
        }
        skip();
        // One closing semicolon is accepted; a second one falls through to the syntax error below.
        if (peek(';')) {
            ++i_;
            skip();
        }
        // What is left decides the error: a comma is a join and a word starts a clause, both
        // unsupported, so "FROM t WHERE x" reports "WHERE clauses are not supported yet". Anything
        // else is a syntax error.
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
    // Tests the current character only and skips no space, so callers run skip first where space
    // may stand. At the end of the text it is false for every c.
    bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
    // Passes over white space and "--" comments in any mixture. The newline that ends a comment is
    // left for the next turn of the loop, which takes it as white space.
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
    // Reads a run of ASCII letters, digits and underscores that does not begin with a digit, and
    // checks it against no list of keywords. On failure out is empty and i_ has not moved, which
    // the callers rely on. A quoted name never matches, so a column written "from" is not taken
    // for the end of the select list.
    bool keyword(std::string &out) {
        out.clear();
        size_t j = i_;
        // The cast matters: isalnum is undefined for negative values, which bytes from 0x80 up
        // have where char is signed.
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
            // A bracket closes with its partner; the other two quotes close with themselves.
            const char close = s_[i_] == '[' ? ']' : s_[i_];
            ++i_;
            for (;;) {
                if (i_ >= s_.size()) return -1;
                if (s_[i_] == close) {
                    // A doubled quote stands for one quote inside the name, so "a""b" reads as
                    // a"b. Brackets have no such rule: the first ] ends the name.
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
            // An empty quoted name is refused with the same code as an unclosed one.
            return out.empty() ? -1 : 1;
        }
        size_t j = i_;
        // Bytes from 0x80 up count as letters, so unquoted names in UTF-8 stay whole. keyword does
        // not accept them.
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

// Takes the statement back to the allocated state. It does not touch the IRD, so a caller whose
// columns were visible there calls set_ird afterwards, as exec_direct does.
void forget_prepared(Stmt *stmt) {
    drop_parameter_sets(stmt); // they were the old statement's
    stmt->prepared_sql.clear();
    stmt->query_columns.clear();
    stmt->query_indexes.clear();
    stmt->query.reset(); // before the tree it points into
    // Frees the whole parse tree at once; anything that points into it has to be gone by now.
    qb_mem_release_handle(stmt->parse_pool);
    stmt->parse_pool = nullptr;
    stmt->parameter_count = 0;
    stmt->state = StmtState::allocated;
    dae_reset(stmt);
}

namespace {

// The kinds of statement that go to prepare_query; prepare_with_engine hands every other kind to
// prepare_modifying.
bool is_query(int32_t node_type) {
    return node_type == NODE_SELECT_STATEMENT || node_type == NODE_QUERY_EXPRESSION ||
           node_type == NODE_QUERY_SPECIFICATION || node_type == NODE_SELECT_FOR_UPDATE;
}

// When error.posted is set the records exist already and are taken over instead of posting a
// second one. Otherwise one record is made from the error, under the general state HY000 if the
// source gave none.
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
    // The pool is stored in the statement at once, so the forget_prepared that prepare calls after
    // a failure or a missing engine releases it on every path.
    stmt->parse_pool = qb_mem_alloc_handle(stmt->pool);
    if (!stmt->parse_pool) {
        post(stmt->diag, stmt->dbc, "HY001", "Memory allocation error");
        return -1;
    }
    QbdParsed parsed{};
    QbdParseStatus status{};
    // The parser's own state is preferred; 42000 is used when it left none.
    if (qbd_parse_sql(sql.data(), (ptrdiff_t)sql.size(), stmt->parse_pool, &parsed, &status) != 0) {
        post(stmt->diag, stmt->dbc, status.sqlstate[0] ? status.sqlstate : "42000", "%s",
             status.message);
        return -1;
    }
    // prepare_modifying answers with the same 1, 0 and -1, so its result passes straight through.
    if (!is_query(parsed.statement_type)) return prepare_modifying(stmt, parsed);
    DataSourceError error;
    // FOR UPDATE only marks the cursor as one that positioned statements
    // name; every cursor on the rows of one table is such a cursor.
    Node *select = parsed.statement_type == NODE_SELECT_FOR_UPDATE
                       ? reinterpret_cast<SelectForUpdate *>(parsed.statement)->select
                       : parsed.statement;
    std::unique_ptr<PreparedQuery> query = stmt->dbc->source->prepare_query(select, error);
    if (!query) {
        // No query and no SQLSTATE means that the source has no engine, which is not an error. A
        // source that wants to refuse the statement must therefore fill in sqlstate.
        if (error.sqlstate.empty()) return 0;
        post_source_error(stmt, error);
        return -1;
    }
    // The columns have to be read before the move, which leaves the local pointer null.
    stmt->query_columns = query->columns();
    stmt->query = std::move(query);
    stmt->parameter_count = parsed.parameter_count;
    return 1;
}

} // namespace

// Tries the data source's engine first and the kit's projection of one table second. A failure
// leaves the statement in the allocated state with no prepared text, because the old statement is
// forgotten before the new text is parsed.
SQLRETURN prepare(Stmt *stmt, const std::string &sql) {
    if (stmt->state == StmtState::cursor_open) {
        post(stmt->diag, stmt->dbc, "24000", "Invalid cursor state: a cursor is open");
        return SQL_ERROR;
    }
    forget_prepared(stmt);
    // Called here while the columns are empty and again once the new ones are known, so a failed
    // prepare does not leave the former statement's columns described.
    set_ird(stmt);
    int engine = prepare_with_engine(stmt, sql);
    if (engine < 0) {
        // Drops what the engine's attempt left behind, at least the parse pool it allocated.
        forget_prepared(stmt);
        return SQL_ERROR;
    }
    if (engine > 0) {
        stmt->prepared_sql = sql;
        stmt->state = StmtState::prepared;
        set_ird(stmt);
        return SQL_SUCCESS;
    }
    // The engine declined, so its parse tree is of no more use. This also leaves query_columns
    // empty for the push_back loop below and stmt->query null, which is how execute knows to open
    // a scan.
    forget_prepared(stmt);
    // A scan has no way to take parameter values, so on this path parameter_count stays 0 and
    // markers are refused.
    if (sql.find('?') != std::string::npos) {
        post(stmt->diag, stmt->dbc, "HYC00", "Optional feature not implemented: parameters");
        return SQL_ERROR;
    }
    Query q;
    std::string why;
    // Both failures carry the parser's reason; only the SQLSTATE tells bad syntax from syntax that
    // is not supported.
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
            // Names compare without regard to case, and the first match wins because the loop
            // stops once found is set.
            for (size_t i = 0; i < table_columns.size() && found < 0; ++i)
                if (equal_nocase(table_columns[i].name, name)) found = (int)i;
            if (found < 0) {
                post(stmt->diag, stmt->dbc, "42S22", "Column not found: %s in table %s",
                     name.c_str(), canonical.c_str());
                return SQL_ERROR;
            }
            // Keeps the order of the select list. With table columns id, name, age, "SELECT age,
            // id" gives the indexes 2, 0, and a column named twice appears twice.
            indexes.push_back(found);
        }
    }
    // Builds query_columns parallel to the indexes: entry k describes the table column that
    // indexes[k] names.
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

// The bound parameters of set `set` (0-based) as values of their SQL types,
// in pool.  whole is set when the error is the statement's, not the set's.
SQLRETURN parameter_values(Stmt *stmt, Value **out, SQLULEN set, MemHandle *pool, bool &whole) {
    SQLRETURN rc = SQL_SUCCESS;
    whole = true;
    // Diagnostics count rows from 1, while set counts from 0.
    const SQLLEN set_row = (SQLLEN)set + 1;
    // n is the ODBC parameter number and starts at 1. It indexes the descriptor records directly,
    // while out is filled at n - 1.
    for (int32_t n = 1; n <= stmt->parameter_count; ++n) {
        // Both descriptors must reach n, since the indexing below would otherwise run past the
        // records. The same binding is missing for each set, so the error is the whole
        // statement's.
        if (n > stmt->apd->count() || n > stmt->ipd->count()) {
            post(stmt->diag, stmt->dbc, "07002", "COUNT field incorrect: parameter %d is not bound",
                 (int)n);
            return SQL_ERROR;
        }
        const DescRecord &a = stmt->apd->records[(size_t)n];
        const DescRecord &i = stmt->ipd->records[(size_t)n];
        // With SQL_C_DEFAULT the C type follows from the SQL type; the resolved type also gives
        // the element size used to find this set's value in the array.
        const SQLSMALLINT c_type =
            a.concise_type == SQL_C_DEFAULT ? qbd_default_c_type(i.concise_type) : a.concise_type;
        const Desc *apd = stmt->apd;
        const char *data = static_cast<const char *>(
            bound_element(a.data_ptr, apd, c_element_size(c_type, a.octet_length), set));
        const void *indicator = bound_element(a.indicator_ptr, apd, sizeof(SQLLEN), set);
        const void *octets = bound_element(a.octet_length_ptr, apd, sizeof(SQLLEN), set);
        // Row-wise records may hold their lengths unaligned (packed layouts).
        auto read_length = [](const void *p) {
            SQLLEN v;
            std::memcpy(&v, p, sizeof v);
            return v;
        };
        // The sources of the length go in order: a null indicator wins, then the length pointer,
        // then the descriptor's octet length for types other than character ones. Character data
        // with neither pointer stays SQL_NTS and is read up to its terminator.
        SQLLEN length = SQL_NTS;
        if (indicator && read_length(indicator) == SQL_NULL_DATA)
            length = SQL_NULL_DATA;
        else if (octets)
            length = read_length(octets);
        else if (a.concise_type != SQL_C_CHAR && a.concise_type != SQL_C_WCHAR)
            length = a.octet_length;
        // The application sends such a value later, through SQLPutData. Lengths at or below the
        // offset of -100 carry a promised size: SQL_LEN_DATA_AT_EXEC(20) is -120. dae_value
        // replaces the marker with the collected data, or fails when there is none.
        if ((length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET) &&
            !dae_value(stmt, n, data, length)) {
            post(stmt->diag, stmt->dbc, "HY010",
                 "Function sequence error: parameter %d has no data", (int)n);
            return SQL_ERROR;
        }
        // A null data pointer is allowed only for a NULL value.
        if (!data && length != SQL_NULL_DATA) {
            post(stmt->diag, stmt->dbc, "07002", "COUNT field incorrect: parameter %d has no data",
                 (int)n);
            return SQL_ERROR;
        }
        QbdConvStatus status{};
        Value *value = nullptr;
        SQLRETURN vrc = qbd_c_to_value(data, length, c_type, a.precision, a.scale, i.concise_type,
                                       i.length, i.scale, pool, &value, &status);
        // Covers warnings as well as errors, so a truncated value is reported even though its set
        // still runs.
        if (status.sqlstate[0])
            post_at(stmt->diag, stmt->dbc, set_row, n, status.sqlstate, "Parameter %d: %s", (int)n,
                    status.message);
        if (vrc == SQL_ERROR || !value) {
            // A refusal with its own SQLSTATE belongs to this set, and the other sets can go on. A
            // missing state or HY001 means that memory ran out, which would stop them too.
            whole = !status.sqlstate[0] || std::strcmp(status.sqlstate, "HY001") == 0;
            if (!status.sqlstate[0])
                post_at(stmt->diag, stmt->dbc, set_row, n, "HY001", "Memory allocation error");
            return SQL_ERROR;
        }
        rc = merge_rc(rc, vrc);
        out[(size_t)n - 1] = value;
    }
    return rc;
}

// ---- arrays of parameters ----------------------------------------------------
//
// Every set is converted when the statement runs, so that the application's
// arrays are read only during SQLExecute; each set's status and the count of
// processed sets are known when it returns.  A query then runs once per set
// that converted, in order: the first set's result set opens now, the next
// ones at SQLMoreResults.

void set_param_status(Stmt *stmt, SQLULEN set, SQLUSMALLINT status) {
    // The status array is optional; without one the outcome shows only in the return code and the
    // diagnostics.
    if (stmt->ipd->array_status_ptr) stmt->ipd->array_status_ptr[set] = status;
}

// A set that fails as it runs: with an array of parameters, the records that
// name no row name the set.
void fail_parameter_set(Stmt *stmt, SQLULEN set) {
    set_param_status(stmt, set, SQL_PARAM_ERROR);
    // With a single set the records keep their row numbers. With an array, set 2 marks its records
    // as row 3, and records that already name a row keep it.
    if (stmt->param_set_count <= 1) return;
    for (ErrorRecord *r = stmt->diag->first; r; r = r->next)
        if (r->row == SQL_NO_ROW_NUMBER || r->row == 0) r->row = (int32_t)(set + 1);
}

// Converts every set of parameters into the statement's param_pool; *first
// is the first set that converted (null when none did).  SQL_ERROR when no set
// can run or the error is the statement's; SQL_SUCCESS_WITH_INFO when a set
// was refused or warned.
SQLRETURN parameter_sets(Stmt *stmt, Value ***first) {
    *first = nullptr;
    // Sets left from an earlier run go first, since their pool pointer is overwritten below.
    drop_parameter_sets(stmt);
    // An array size of 0 counts as one set.
    const SQLULEN sets = stmt->apd->array_size ? stmt->apd->array_size : 1;
    const size_t count = (size_t)stmt->parameter_count;
    SQLULEN *processed = stmt->ipd->rows_processed_ptr;
    if (processed) *processed = 0;
    stmt->param_pool = qb_mem_alloc_handle(stmt->pool);
    stmt->param_sets = stmt->param_pool ? static_cast<Value ***>(qb_mem_alloc(
                                              stmt->param_pool, (size_t)sets * sizeof(Value **)))
                                        : nullptr;
    if (!stmt->param_sets) {
        drop_parameter_sets(stmt);
        post(stmt->diag, stmt->dbc, "HY001", "Memory allocation error");
        return SQL_ERROR;
    }
    // The entries are filled one at a time by the loop. An error return from inside it leaves the
    // later ones unset, so the caller must call drop_parameter_sets before anything reads them, as
    // execute does.
    stmt->param_set_count = sets;
    const SQLUSMALLINT *operations = stmt->apd->array_status_ptr;
    SQLRETURN rc = SQL_SUCCESS;
    bool refused = false;
    for (SQLULEN set = 0; set < sets; ++set) {
        stmt->param_sets[set] = nullptr;
        // An ignored set keeps its null entry, yet it still counts as processed.
        if (operations && operations[set] == SQL_PARAM_IGNORE) {
            set_param_status(stmt, set, SQL_PARAM_UNUSED);
            if (processed) *processed = set + 1;
            continue;
        }
        // At least one slot is allocated even for a statement without parameters. A null array
        // would look like a set that did not convert, and the statement would not run.
        Value **values = static_cast<Value **>(
            qb_mem_alloc(stmt->param_pool, (count ? count : 1) * sizeof(Value *)));
        if (!values) {
            post_at(stmt->diag, stmt->dbc, (SQLLEN)set + 1, SQL_NO_COLUMN_NUMBER, "HY001",
                    "Memory allocation error");
            return SQL_ERROR;
        }
        for (size_t i = 0; i < count; ++i)
            values[i] = nullptr;
        bool whole = false;
        SQLRETURN vrc = parameter_values(stmt, values, set, stmt->param_pool, whole);
        if (processed) *processed = set + 1;
        if (vrc == SQL_ERROR) {
            set_param_status(stmt, set, SQL_PARAM_ERROR);
            if (whole) {
                // Nothing else can run: the sets after this one are unused.
                for (SQLULEN rest = set + 1; rest < sets; ++rest)
                    set_param_status(stmt, rest, SQL_PARAM_UNUSED);
                return SQL_ERROR;
            }
            refused = true;
            continue;
        }
        set_param_status(stmt, set,
                         vrc == SQL_SUCCESS_WITH_INFO ? SQL_PARAM_SUCCESS_WITH_INFO
                                                      : SQL_PARAM_SUCCESS);
        rc = merge_rc(rc, vrc);
        // Only a set that converted gets a pointer. Ignored and refused sets stay null, and both
        // loops that run the sets pass over null entries.
        stmt->param_sets[set] = values;
        if (!*first) {
            *first = values;
            // The walk over later sets starts after this one; execute also finds the index of the
            // first set again as param_next - 1.
            stmt->param_next = set + 1;
        }
    }
    // Example with three sets, the first refused, the second good, the third ignored: *first is
    // the second set's values, param_next is 2, the processed count is 3 and the result is
    // SQL_SUCCESS_WITH_INFO. Were all three ignored, it would be SQL_SUCCESS with *first null.
    if (!*first) return refused ? SQL_ERROR : SQL_SUCCESS;
    return refused ? SQL_SUCCESS_WITH_INFO : rc;
}

} // namespace

// One release frees the array and every converted value, so no open query may still read them. The
// zero count then makes next_parameter_set report that no set is left.
void drop_parameter_sets(Stmt *stmt) {
    qb_mem_release_handle(stmt->param_pool);
    stmt->param_pool = nullptr;
    stmt->param_sets = nullptr;
    stmt->param_set_count = 0;
    stmt->param_next = 0;
}

// Opens the result set of the next converted set and returns SQL_NO_DATA after the last one. The
// conversions were done by parameter_sets, so the application's buffers are not read again here.
SQLRETURN next_parameter_set(Stmt *stmt) {
    while (stmt->param_next < stmt->param_set_count && !stmt->param_sets[stmt->param_next])
        ++stmt->param_next;
    if (!stmt->query || stmt->query_columns.empty() || stmt->param_next >= stmt->param_set_count) {
        drop_parameter_sets(stmt);
        return SQL_NO_DATA;
    }
    // Advances before the run, so a set that fails is not tried again by the next call.
    const SQLULEN set = stmt->param_next++;
    // Each set has its own time limit: with a timeout of 30 the deadline is 30 seconds from now,
    // not from the first set's start. A deadline of 0 stands for no limit.
    stmt->context.now = time(nullptr);
    stmt->context.deadline =
        stmt->query_timeout ? stmt->context.now + (time_t)stmt->query_timeout : 0;
    stmt->context.state = 3;
    // The pool of the previous set's run goes before a new one is made, so each set starts with an
    // empty pool.
    qb_mem_release_handle(stmt->run_pool);
    stmt->run_pool = qb_mem_alloc_handle(stmt->pool);
    if (!stmt->run_pool) {
        post(stmt->diag, stmt->dbc, "HY001", "Memory allocation error");
        return SQL_ERROR;
    }
    DataSourceError error;
    if (!stmt->query->open(&stmt->context, stmt->run_pool, stmt->param_sets[set],
                           stmt->parameter_count, error)) {
        // This set fails; SQLMoreResults goes on with the next.
        post_source_error(stmt, error);
        // Closed while run_pool still exists, because the query may hold things built in it.
        stmt->query->close();
        fail_parameter_set(stmt, set);
        // The set's outcome stands in for its result set: SQLMoreResults
        // still goes on to the next set.
        stmt->state = StmtState::executed_no_cursor;
        return SQL_ERROR;
    }
    auto rs = std::make_unique<ResultSet>();
    rs->columns = stmt->query_columns;
    // A plain pointer: the statement keeps ownership, and the query is opened again for each set.
    rs->query = stmt->query.get();
    open_result(stmt, std::move(rs));
    SetErrorCount(stmt->diag, -1);
    stmt->diag->function_code = SQL_DIAG_SELECT_CURSOR;
    return SQL_SUCCESS;
}

// Runs a data-changing statement once for each converted set and goes on after a failed one. prc
// carries the warnings of the conversion into the final return code.
SQLRETURN run_parameter_sets(Stmt *stmt, SQLRETURN prc,
                             SQLRETURN (*run)(Stmt *, Value **, SQLRETURN)) {
    // Stays -1 until some set reports a count. Counts of 2, -1 and 3 add up to 5, while -1 from
    // every set remains -1.
    SQLLEN total = -1;
    SQLRETURN rc = prc;
    bool ran = false, failed = false;
    // The destructor ends the batch on every way out, exceptions included. A single set does not
    // open one.
    struct Batch { // the data source's view of one statement's sets, however the loop ends
        DataSource *source;
        explicit Batch(DataSource *s) : source(s) {
            if (source) source->batch(true);
        }
        ~Batch() {
            if (source) source->batch(false);
        }
    } batch(stmt->param_set_count > 1 && stmt->dbc->source ? stmt->dbc->source.get() : nullptr);
    for (SQLULEN set = 0; set < stmt->param_set_count; ++set) {
        Value **values = stmt->param_sets[set];
        if (!values) continue; // ignored or refused: its status says so
        // Each run starts from SQL_SUCCESS, so src is this set's own outcome and an earlier set's
        // warning does not mark it.
        SQLRETURN src = run(stmt, values, SQL_SUCCESS);
        if (src == SQL_ERROR) {
            fail_parameter_set(stmt, set);
            failed = true;
            continue;
        }
        if (src == SQL_SUCCESS_WITH_INFO) set_param_status(stmt, set, SQL_PARAM_SUCCESS_WITH_INFO);
        ran = true;
        rc = merge_rc(rc, src);
        if (stmt->row_count >= 0) total = (total < 0 ? 0 : total) + stmt->row_count;
    }
    drop_parameter_sets(stmt);
    // An error only when no set succeeded; a mixture of failures and successes returns
    // SQL_SUCCESS_WITH_INFO.
    if (!ran && failed) return SQL_ERROR;
    stmt->state = StmtState::executed_no_cursor;
    stmt->row_count = total;
    // The diagnostic count has 32 bits, so a larger total is capped there while stmt->row_count
    // keeps the full value.
    SetErrorCount(stmt->diag, (int32_t)(total > INT32_MAX ? INT32_MAX : total));
    return failed ? SQL_SUCCESS_WITH_INFO : rc;
}

SQLRETURN execute(Stmt *stmt) {
    if (stmt->state == StmtState::cursor_open) {
        post(stmt->diag, stmt->dbc, "24000", "Invalid cursor state: a cursor is open");
        return SQL_ERROR;
    }
    // A prepared statement that changes data runs again after its last run.
    const bool rerun = stmt->state == StmtState::executed_no_cursor &&
                       !stmt->prepared_sql.empty() && is_modifying(stmt);
    // After SQLExecDirect the prepared text is empty, so rerun is false and a later SQLExecute
    // ends here.
    if (stmt->state != StmtState::prepared && !rerun) {
        post(stmt->diag, stmt->dbc, "HY010", "Function sequence error: no statement was prepared");
        return SQL_ERROR;
    }
    // With values still to come nothing has run yet, and the application has to supply them first.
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
        if (!stmt->run_pool) {
            post(stmt->diag, stmt->dbc, "HY001", "Memory allocation error");
            return SQL_ERROR;
        }
        // The values and their arrays live as long as the sets' results: the
        // query may read them on every row.  Each set of an array of
        // parameters has its own result set (SQLMoreResults).
        Value **parameters = nullptr;
        SQLRETURN prc = parameter_sets(stmt, &parameters);
        if (prc == SQL_ERROR) {
            drop_parameter_sets(stmt);
            return SQL_ERROR;
        }
        if (!parameters) {
            // Every set was ignored: nothing ran.
            drop_parameter_sets(stmt);
            stmt->state = StmtState::executed_no_cursor;
            stmt->row_count = 0;
            return prc;
        }
        // A statement that changes data runs once for each set.
        if (is_modifying(stmt)) return run_parameter_sets(stmt, prc, execute_modifying);
        // Only the first converted set opens here; the others wait in param_sets for
        // next_parameter_set.
        if (!stmt->query->open(&stmt->context, stmt->run_pool, parameters, stmt->parameter_count,
                               error)) {
            post_source_error(stmt, error);
            // What the query built in the run's pool goes before the pool.
            stmt->query->close();
            // The first set's run fails the statement: no set after it runs.
            fail_parameter_set(stmt, stmt->param_next - 1);
            for (SQLULEN rest = stmt->param_next; rest < stmt->param_set_count; ++rest)
                set_param_status(stmt, rest, SQL_PARAM_UNUSED);
            drop_parameter_sets(stmt);
            return SQL_ERROR;
        }
        rs->query = stmt->query.get();
        open_result(stmt, std::move(rs));
        SetErrorCount(stmt->diag, -1);
        stmt->diag->function_code = SQL_DIAG_SELECT_CURSOR;
        return prc;
    }
    // Reached only for the kit's own projection, which has no parameters. It uses the table and
    // indexes that prepare stored.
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

// Prepares and executes in one call. Warnings from the first step survive in the merged return
// code.
SQLRETURN exec_direct(Stmt *stmt, const std::string &sql) {
    SQLRETURN rc = prepare(stmt, sql);
    if (rc == SQL_ERROR) return rc;
    SQLRETURN erc = execute(stmt);
    // A direct statement is not prepared: closing its cursor forgets it.
    stmt->prepared_sql.clear();
    if (erc == SQL_ERROR) {
        // A failed run leaves nothing prepared, and set_ird then follows the cleared columns.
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
        // text takes its own copy of the printed statement, so the pool can be released before the
        // result is handed out.
        QbdParsed parsed{};
        QbdParseStatus status{};
        if (qbd_parse_sql(in.data(), (ptrdiff_t)in.size(), pool, &parsed, &status) == 0)
            if (const char *printed = sql92_print_to_text(parsed.statement, PRINT_MODE_FULL, pool))
                text = printed;
        qb_mem_release_handle(pool);
    }
    // A result that does not fit the caller's buffer is a warning, not an error.
    if (put_string32(text, out, length)) {
        post(dbc->diag, dbc, "01004", "String data, right truncated");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

} // namespace qbd

using namespace qbd;

namespace {

// The shared frame of the four functions that take SQL text; wide says whether the text is
// SQLWCHAR, and work is prepare or exec_direct. Bad arguments are reported before work is called,
// so they leave the statement as it was.
SQLRETURN text_entry(const char *function, SQLHSTMT handle, const void *text, SQLINTEGER length,
                     bool wide, SQLRETURN (*work)(Stmt *, const std::string &)) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    bool ok = true;
    std::string sql = get_string(text, length, wide, ok);
    SQLRETURN rc;
    // The null test comes first, so a null pointer gives HY009 whatever the length says.
    if (!text) {
        post(stmt->diag, stmt->dbc, "HY009", "Invalid use of null pointer");
        rc = SQL_ERROR;
    } else if (!ok || (length == 0)) {
        post(stmt->diag, stmt->dbc, "HY090", "Invalid string or buffer length");
        rc = SQL_ERROR;
    } else {
        // Covers only the work itself; its scope ends before the call is traced and finished.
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

// Takes no text, so it repeats the steps of text_entry without the argument checks.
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
    // The allocated state means that nothing was prepared, or that the last prepare failed.
    if (stmt->state == StmtState::allocated) {
        post(stmt->diag, stmt->dbc, "HY010", "Function sequence error: no statement was prepared");
        return finish(stmt->diag, SQL_ERROR);
    }
    // A null count pointer is accepted, and the call still succeeds.
    if (count) *count = (SQLSMALLINT)stmt->parameter_count;
    trace(stmt->dbc, "SQLNumParams(%p) = %e", handle, (int)SQL_SUCCESS);
    return finish(stmt->diag, SQL_SUCCESS);
}

// Stores the application's pointers without reading them. The values are read when the statement
// executes, so the buffers must still be valid then. The arguments checked here are checked before
// either descriptor changes, so a refused call keeps the earlier binding.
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
    // The APD describes the application's side: C type, buffer and lengths.
    DescRecord &a = stmt->apd->record(number);
    a.concise_type = a.type = c_type;
    a.data_ptr = data;
    a.octet_length = size;
    // One pointer serves as both indicator and length, so parameter_values finds SQL_NULL_DATA or
    // the byte count in the same place.
    a.indicator_ptr = indicator;
    a.octet_length_ptr = indicator;
    // The IPD describes the parameter's SQL side, the type that the value is converted to.
    DescRecord &i = stmt->ipd->record(number);
    i.concise_type = i.type = sql_type;
    i.length = column_size;
    i.precision = (SQLSMALLINT)column_size;
    i.scale = digits;
    i.parameter_type = io_type;
    trace(stmt->dbc, "SQLBindParameter(%p, %u) = %e", handle, (int)number, (int)SQL_SUCCESS);
    return finish(stmt->diag, SQL_SUCCESS);
}

// The shorter form: always an input parameter, with a buffer size of 0.
SQLRETURN SQL_API SQLBindParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT c_type,
                               SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits,
                               SQLPOINTER data, SQLLEN *indicator) {
    return SQLBindParameter(handle, number, SQL_PARAM_INPUT, c_type, sql_type, size, digits, data,
                            0, indicator);
}

// Ignores its operation arguments and answers every valid handle with HYC00.
SQLRETURN SQL_API SQLSetPos(SQLHSTMT handle, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    post(stmt->diag, stmt->dbc, "HYC00", "Optional feature not implemented: positioned operations");
    return finish(stmt->diag, SQL_ERROR);
}

// Borrows the refusal of SQLSetPos; the zeros are never looked at.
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
    // A null text gives HY009; a bad input length or a negative buffer size gives HY090.
    if (!in || !ok || size < 0) {
        post(dbc->diag, dbc, in ? "HY090" : "HY009",
             in ? "Invalid string or buffer length" : "Invalid use of null pointer");
        return finish(dbc->diag, SQL_ERROR);
    }
    SQLRETURN rc = native_sql(dbc, text, StrOut{out, size, false, true}, length);
    trace(dbc, "SQLNativeSql(%p) = %e", handle, (int)rc);
    return finish(dbc->diag, rc);
}

// The same steps as SQLNativeSql, with wide text in and out.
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
