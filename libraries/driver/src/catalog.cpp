// Catalog functions: SQLTables, SQLColumns, SQLStatistics, SQLPrimaryKeys,
// SQLSpecialColumns, SQLGetTypeInfo and the empty result sets of what this
// family has none of (procedures, foreign keys, privileges).  Each builds its
// rows as text in memory and opens them as an ordinary result set, so they
// go through the same descriptors and conversions as a query.
//
// Tables have no catalog and no schema (both columns are NULL).  Names match
// without regard to ASCII case; pattern arguments take "%" and "_" with "\"
// as the escape, unless SQL_ATTR_METADATA_ID makes them identifiers.
#include <cstring>

#include "kit.h"

namespace qbd {

// Serves the ODBC catalog calls. An entry point hands its arguments to catalog_entry or
// simple_entry, which finds the statement, clears its diagnostics, refuses an open cursor, forgets
// any prepared statement and runs one worker; SQLGetTypeInfo goes through the same steps itself.
// The worker fills a Rows with text cells, mostly from the connection's data source, and open_rows
// turns them and a column list into the statement's result. Cells are matched to columns by
// position alone, so a worker must push exactly one cell per column, in the order of its shape.
// Name matching folds only ASCII letters.
bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        // Folding by hand ('A' 65 becomes 'a' 97) keeps the result independent of the C locale;
        // bytes from 0x80 up must be identical, so accented letters match only in the same case.
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x + 32);
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y + 32);
        if (x != y) return false;
    }
    return true;
}

namespace {

// Must fold exactly as equal_nocase does, or a name would match as a pattern and fail as an
// identifier, or the reverse.
unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c;
}

// Matches the text [t, te) against the pattern [p, pe); the ends are explicit because string_view
// data need not end in NUL. Ordinary characters are consumed in step, and a "%" recurses on the
// rest of the pattern at each later place in the text. "ORDERS" against "ord%s": o, r, d match,
// then "s" is tried at "ERS", "RS" and "S", and the last one succeeds.
bool like(const char *t, const char *te, const char *p, const char *pe) {
    while (p < pe) {
        if (*p == '%') {
            // A run of "%" means the same as one; skipping it here avoids a level of recursion for
            // each extra sign.
            while (p < pe && *p == '%')
                ++p;
            // A "%" at the end takes whatever text is left, including none.
            if (p == pe) return true;
            // Tries the shortest stretch for "%" first. The first success is enough, since only a
            // yes or no is wanted, not where the match lies.
            for (const char *s = t; s <= te; ++s)
                if (like(s, te, p, pe)) return true;
            return false;
        }
        // Tested after "%", which can match nothing; every other pattern element needs at least
        // one character of text.
        if (t == te) return false;
        // The escaped character is compared as itself: "A\_B" matches "A_B" but not "AXB". A
        // backslash that ends the pattern has nothing to escape and falls through to the plain
        // comparison, where it matches a backslash.
        if (*p == '\\' && p + 1 < pe) {
            ++p;
            if (fold((unsigned char)*p) != fold((unsigned char)*t)) return false;
        } else if (*p == '_') {
            // one character: a whole UTF-8 sequence
            ++t;
            // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80. For C3
            // A9 the step above passes C3 and this loop passes A9, making one "_" cover both
            // bytes.
            while (t < te && ((unsigned char)*t & 0xC0) == 0x80)
                ++t;
            ++p;
            // Both pointers have already moved, so the shared advance at the foot of the loop must
            // be skipped.
            continue;
        } else if (fold((unsigned char)*p) != fold((unsigned char)*t)) {
            return false;
        }
        ++p;
        ++t;
    }
    // With the pattern used up, leftover text means no match: "ORD" does not match "ORDERS".
    return t == te;
}

} // namespace

// With pattern_mode false the whole name must be equal, and "%", "_" and "\" are ordinary
// characters. An empty pattern matches only an empty text in either mode.
bool like_match(std::string_view text, std::string_view pattern, bool pattern_mode) {
    if (!pattern_mode) return equal_nocase(text, pattern);
    return like(text.data(), text.data() + text.size(), pattern.data(),
                pattern.data() + pattern.size());
}

namespace {

// Two tables of the same shape: rows[r][c] is a cell's text and nulls[r][c] says whether it is
// NULL. Each append goes to both, which keeps the indexes aligned. begin() must come before a
// row's first cell, because back() on an empty vector is undefined. Nothing here compares the
// number of cells with the number of columns.
struct Rows {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<bool>> nulls;
    void begin() {
        rows.emplace_back();
        nulls.emplace_back();
    }
    void text(const std::string &s) {
        rows.back().push_back(s);
        nulls.back().push_back(false);
    }
    // An empty string still takes the cell's place in rows; only the flag tells NULL from an empty
    // text.
    void null() {
        rows.back().emplace_back();
        nulls.back().push_back(true);
    }
    void number(long long n) { text(std::to_string(n)); }
    // The caller's n is computed before present is looked at, so the expression passed must be
    // valid to evaluate even when the cell turns out NULL.
    void number_or_null(bool present, long long n) { present ? number(n) : null(); }
    // Only a null pointer becomes NULL; "" stays an empty text.
    void text_or_null(const char *s) { s ? text(s) : null(); }
};

// ODBC 2.x and 3.x give some result columns different names at the same position, so only the
// title depends on the version and the row-filling code is shared.
const char *name2(const Stmt *stmt, const char *odbc3, const char *odbc2_name) {
    return odbc2(stmt) ? odbc2_name : odbc3;
}

// Moves the cells out, so the caller's Rows is spent afterwards. A Rows without rows is a normal
// outcome: the statement gets a result with its columns and nothing to fetch, and the call still
// succeeds.
SQLRETURN open_rows(Stmt *stmt, std::vector<Column> columns, Rows &rows) {
    open_result(
        stmt, make_memory_result(std::move(columns), std::move(rows.rows), std::move(rows.nulls)));
    return SQL_SUCCESS;
}

// A catalog identifier argument: unquoted when it is an identifier.
std::string identifier(const Stmt *stmt, const std::string &s) {
    // Either the statement's or the connection's setting turns on identifier mode. The size test
    // keeps a lone quote from counting as both its opening and its closing one. In pattern mode
    // the quotes stay and take part in the match.
    if ((stmt->metadata_id || stmt->dbc->metadata_id) && s.size() >= 2 && s.front() == '"' &&
        s.back() == '"')
        return s.substr(1, s.size() - 2);
    return s;
}

// Uses the same condition as identifier(), negated, so that an argument is either unquoted and
// compared whole or left alone and matched as a pattern.
bool pattern_mode(const Stmt *stmt) {
    return !(stmt->metadata_id || stmt->dbc->metadata_id);
}

// False means that no table can match, which is not an error: callers skip their row loop and open
// an empty result. With with_schema false the schema argument is not looked at, as statistics
// wants.
bool catalog_ok(const CatalogArgs &a, bool with_schema = true) {
    // Tables have neither catalog nor schema: only "" (or no argument) or
    // "%" as a schema pattern matches them.
    if (a.has_catalog && !a.catalog.empty()) return false;
    if (with_schema && a.has_schema && !a.schema.empty() && a.schema != "%") return false;
    return true;
}

// On failure the data source's own SQLSTATE and text are already posted, so a caller only has to
// return SQL_ERROR and must not add a second diagnostic.
bool list(Stmt *stmt, std::vector<TableEntry> &tables) {
    DataSourceError error;
    if (!stmt->dbc->source->list_tables(tables, error)) {
        // The message goes in as an argument to "%s", not as the format, so a percent sign within
        // it is not taken for a conversion.
        post(stmt->diag, stmt->dbc, error.sqlstate.c_str(), "%s", error.message.c_str());
        return false;
    }
    return true;
}

// Shared by each way out of tables(), so the special requests and the normal listing describe the
// same five columns.
std::vector<Column> tables_shape(const Stmt *stmt) {
    return {catalog_column(name2(stmt, "TABLE_CAT", "TABLE_QUALIFIER"), SQL_VARCHAR),
            catalog_column(name2(stmt, "TABLE_SCHEM", "TABLE_OWNER"), SQL_VARCHAR),
            catalog_column("TABLE_NAME", SQL_VARCHAR), catalog_column("TABLE_TYPE", SQL_VARCHAR),
            catalog_column("REMARKS", SQL_VARCHAR, 254)};
}

// The types of a table-type list ('TABLE','VIEW' or TABLE, VIEW).
std::vector<std::string> type_list(const std::string &s) {
    // Traced for "'TABLE', 'VIEW'" (15 bytes): the comma at 7 gives the piece "'TABLE'", stripped
    // to TABLE; i becomes 8, no further comma sets j to 15, and " 'VIEW'" is stripped to VIEW; i
    // becomes 16 and the loop ends.
    std::vector<std::string> out;
    size_t i = 0;
    // i may equal the size, after a trailing comma or for an empty string; substr allows that
    // position and gives an empty piece, which is dropped below. The last piece sets i to size +
    // 1, which ends the loop.
    while (i <= s.size()) {
        size_t j = s.find(',', i);
        if (j == std::string::npos) j = s.size();
        std::string item = s.substr(i, j - i);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\''))
            item.erase(item.begin());
        while (!item.empty() && (item.back() == ' ' || item.back() == '\''))
            item.pop_back();
        if (!item.empty()) out.push_back(item);
        i = j + 1;
    }
    return out;
}

} // namespace

// First answers the three special requests that ODBC defines through "%" in one argument and empty
// strings in the others, then lists tables filtered by name and type. The special cases have to
// come first, since their empty table name would otherwise act as a filter that matches only an
// empty name.
SQLRETURN tables(Stmt *stmt, const CatalogArgs &a) {
    Rows rows;
    // Given but empty, which is different from not given: without a table argument there is no
    // name filter, and the special requests below do not apply.
    const bool empty_rest = a.has_table && a.table.empty();
    if (a.has_catalog && a.catalog == SQL_ALL_CATALOGS && a.has_schema && a.schema.empty() &&
        empty_rest)
        return open_rows(stmt, tables_shape(stmt), rows); // no catalogs
    if (a.has_schema && a.schema == SQL_ALL_SCHEMAS && a.has_catalog && a.catalog.empty() &&
        empty_rest)
        return open_rows(stmt, tables_shape(stmt), rows); // no schemas
    // The request for table types: one row in which only TABLE_TYPE has a value and the other four
    // cells are NULL. It is answered without asking the data source.
    if (a.has_extra && a.extra == SQL_ALL_TABLE_TYPES && a.has_catalog && a.catalog.empty() &&
        a.has_schema && a.schema.empty() && empty_rest) {
        rows.begin();
        rows.null();
        rows.null();
        rows.null();
        rows.text("TABLE");
        rows.null();
        return open_rows(stmt, tables_shape(stmt), rows);
    }
    std::vector<TableEntry> entries;
    // Asked before the filters are looked at, so a failing data source is reported even when the
    // arguments could match no table.
    if (!list(stmt, entries)) return SQL_ERROR;
    std::vector<std::string> types;
    // An empty types list means no type filter. That is the case for a missing, empty or "%"
    // argument, and also for one holding only commas, blanks and quotes.
    if (a.has_extra && !a.extra.empty() && a.extra != "%") types = type_list(a.extra);
    // A catalog or schema that cannot match leaves rows empty, and the call succeeds with no rows.
    if (catalog_ok(a)) {
        const std::string table = identifier(stmt, a.table);
        for (const TableEntry &e : entries) {
            // The table argument counts only when it was given; a null pointer lets each entry
            // through.
            if (a.has_table && !like_match(e.name, table, pattern_mode(stmt))) continue;
            if (!types.empty()) {
                // One equal type is enough, whatever its ASCII case: the list "'table'" finds
                // entries of type TABLE.
                bool wanted = false;
                for (const std::string &t : types)
                    wanted = wanted || equal_nocase(t, e.type);
                if (!wanted) continue;
            }
            rows.begin();
            rows.null();
            rows.null();
            rows.text(e.name);
            rows.text(e.type);
            // The entry has no separate mark for missing remarks, so empty text is shown as NULL.
            e.remarks.empty() ? rows.null() : rows.text(e.remarks);
        }
    }
    return open_rows(stmt, tables_shape(stmt), rows);
}

// Lists the tables, asks the data source to describe each one whose name matches, and writes one
// row for each of its columns that passes the column-name filter in a.extra. If one description
// fails the whole call fails, and the rows gathered so far are dropped.
SQLRETURN columns(Stmt *stmt, const CatalogArgs &a) {
    const bool v2 = odbc2(stmt);
    // Eighteen columns, matched by the eighteen cells pushed in the loop below. A column added or
    // moved here needs the same change there, or later values land under the wrong titles.
    std::vector<Column> shape = {
        catalog_column(name2(stmt, "TABLE_CAT", "TABLE_QUALIFIER"), SQL_VARCHAR),
        catalog_column(name2(stmt, "TABLE_SCHEM", "TABLE_OWNER"), SQL_VARCHAR),
        catalog_column("TABLE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS),
        catalog_column("COLUMN_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS),
        catalog_column("DATA_TYPE", SQL_SMALLINT, 5, SQL_NO_NULLS),
        catalog_column("TYPE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS),
        catalog_column(name2(stmt, "COLUMN_SIZE", "PRECISION"), SQL_INTEGER),
        catalog_column(name2(stmt, "BUFFER_LENGTH", "LENGTH"), SQL_INTEGER),
        catalog_column(name2(stmt, "DECIMAL_DIGITS", "SCALE"), SQL_SMALLINT),
        catalog_column(name2(stmt, "NUM_PREC_RADIX", "RADIX"), SQL_SMALLINT),
        catalog_column("NULLABLE", SQL_SMALLINT, 5, SQL_NO_NULLS),
        catalog_column("REMARKS", SQL_VARCHAR, 254),
        catalog_column("COLUMN_DEF", SQL_VARCHAR, 254),
        catalog_column("SQL_DATA_TYPE", SQL_SMALLINT, 5, SQL_NO_NULLS),
        catalog_column("SQL_DATETIME_SUB", SQL_SMALLINT),
        catalog_column("CHAR_OCTET_LENGTH", SQL_INTEGER),
        catalog_column("ORDINAL_POSITION", SQL_INTEGER, 10, SQL_NO_NULLS),
        catalog_column("IS_NULLABLE", SQL_VARCHAR, 254)};
    Rows rows;
    std::vector<TableEntry> entries;
    if (!list(stmt, entries)) return SQL_ERROR;
    if (catalog_ok(a)) {
        const std::string table = identifier(stmt, a.table);
        const std::string column = identifier(stmt, a.extra);
        for (const TableEntry &e : entries) {
            // Filtering comes before describe_table, so tables that do not match cost no
            // description and cannot make the call fail.
            if (a.has_table && !like_match(e.name, table, pattern_mode(stmt))) continue;
            std::string canonical;
            std::vector<Column> cols;
            DataSourceError error;
            if (!stmt->dbc->source->describe_table(e.name, canonical, cols, error)) {
                post(stmt->diag, stmt->dbc, error.sqlstate.c_str(), "%s", error.message.c_str());
                return SQL_ERROR;
            }
            int position = 0;
            for (const Column &c : cols) {
                // Counted before the column filter, so ORDINAL_POSITION is the place in the table:
                // when only the third column matches, its row still says 3.
                ++position;
                if (a.has_extra && !like_match(c.name, column, pattern_mode(stmt))) continue;
                DescRecord r;
                // The descriptor record supplies the type name, lengths, precision, scale and the
                // split date-time type, while c supplies the name, concise type, size and
                // nullability.
                describe_column(r, c, v2);
                // Decides whether CHAR_OCTET_LENGTH has a value; ODBC defines that column for
                // binary as well as character data.
                const bool chars = c.sql_type == SQL_CHAR || c.sql_type == SQL_VARCHAR ||
                                   c.sql_type == SQL_LONGVARCHAR || c.sql_type == SQL_WCHAR ||
                                   c.sql_type == SQL_WVARCHAR || c.sql_type == SQL_WLONGVARCHAR ||
                                   c.sql_type == SQL_BINARY || c.sql_type == SQL_VARBINARY ||
                                   c.sql_type == SQL_LONGVARBINARY;
                // SQL_BIT is left out, so a bit column gets NULL for scale and radix, although its
                // size comes from r.precision like that of the integers.
                const bool exact = c.sql_type == SQL_NUMERIC || c.sql_type == SQL_DECIMAL ||
                                   c.sql_type == SQL_INTEGER || c.sql_type == SQL_SMALLINT ||
                                   c.sql_type == SQL_TINYINT || c.sql_type == SQL_BIGINT;
                const bool approximate =
                    c.sql_type == SQL_REAL || c.sql_type == SQL_FLOAT || c.sql_type == SQL_DOUBLE;
                // In ODBC the verbose type is SQL_DATETIME for dates, times and timestamps alike,
                // so one comparison covers the three.
                const bool datetime = r.type == SQL_DATETIME;
                // Character, binary and other types keep the declared size. NUMERIC and DECIMAL do
                // too; REAL, FLOAT, DOUBLE, the integers and BIT take r.precision. Date-time types
                // take r.length, because COLUMN_SIZE counts the characters of their text form,
                // whereas the precision of a time or timestamp counts fractional digits.
                SQLLEN size = (SQLLEN)c.column_size;
                if (datetime || approximate || exact || c.sql_type == SQL_BIT)
                    size = c.sql_type == SQL_NUMERIC || c.sql_type == SQL_DECIMAL
                               ? (SQLLEN)c.column_size
                               : (approximate ? r.precision
                                  : datetime  ? (SQLLEN)r.length
                                              : r.precision);
                rows.begin();
                rows.null();
                rows.null();
                // Prefers the spelling that describe_table returned and falls back on the listed
                // name when it returned none.
                rows.text(canonical.empty() ? e.name : canonical);
                rows.text(c.name);
                rows.number(version_type(c.sql_type, v2));
                rows.text(r.type_name);
                rows.number(size);
                rows.number(r.octet_length);
                // A date has no fractional seconds, so it is the one date-time type whose
                // DECIMAL_DIGITS is NULL. Approximate numbers get NULL as well.
                rows.number_or_null(exact || (datetime && c.sql_type != SQL_TYPE_DATE), r.scale);
                // The radix tells the unit of COLUMN_SIZE: 10 for decimal digits, 2 for bits.
                rows.number_or_null(exact || approximate, exact ? 10 : 2);
                rows.number(c.nullable);
                // REMARKS and COLUMN_DEF have no value here but still need their two cells, or
                // everything after them would shift left.
                rows.null();
                rows.null();
                // The verbose type, in contrast to the concise one in DATA_TYPE. In ODBC a
                // timestamp is 93 as a concise type and 9 with subcode 3 in this split form.
                rows.number(r.type);
                rows.number_or_null(datetime, r.datetime_interval_code);
                rows.number_or_null(chars, r.octet_length);
                rows.number(position);
                // A nullability that is neither of the two known values gives an empty text, not
                // NULL.
                rows.text(c.nullable == SQL_NO_NULLS   ? "NO"
                          : c.nullable == SQL_NULLABLE ? "YES"
                                                       : "");
            }
        }
    }
    return open_rows(stmt, std::move(shape), rows);
}

namespace {

// The data source's spelling of a table, or "" when there is none.
bool find_table(Stmt *stmt, const std::string &name, std::string &canonical, bool &found) {
    std::vector<TableEntry> entries;
    // The return value says only whether the listing worked; found says whether the table exists.
    // An unknown table returns true with found false and canonical unchanged, so the caller can
    // tell an empty answer from an error.
    found = false;
    if (!list(stmt, entries)) return false;
    for (const TableEntry &e : entries)
        if (equal_nocase(e.name, name)) {
            canonical = e.name;
            found = true;
            break;
        }
    return true;
}

} // namespace

// Checks both options, then gives at most one row. The options do not change the answer. The table
// argument is a plain name even in pattern mode, because find_table compares it whole.
SQLRETURN statistics(Stmt *stmt, const CatalogArgs &a, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
    if (unique != SQL_INDEX_UNIQUE && unique != SQL_INDEX_ALL) {
        post(stmt->diag, stmt->dbc, "HY100", "Uniqueness option type out of range");
        return SQL_ERROR;
    }
    if (reserved != SQL_ENSURE && reserved != SQL_QUICK) {
        post(stmt->diag, stmt->dbc, "HY101", "Accuracy option type out of range");
        return SQL_ERROR;
    }
    std::vector<Column> shape = {
        catalog_column(name2(stmt, "TABLE_CAT", "TABLE_QUALIFIER"), SQL_VARCHAR),
        catalog_column(name2(stmt, "TABLE_SCHEM", "TABLE_OWNER"), SQL_VARCHAR),
        catalog_column("TABLE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS),
        catalog_column("NON_UNIQUE", SQL_SMALLINT),
        catalog_column("INDEX_QUALIFIER", SQL_VARCHAR),
        catalog_column("INDEX_NAME", SQL_VARCHAR),
        catalog_column("TYPE", SQL_SMALLINT, 5, SQL_NO_NULLS),
        catalog_column(name2(stmt, "ORDINAL_POSITION", "SEQ_IN_INDEX"), SQL_SMALLINT),
        catalog_column("COLUMN_NAME", SQL_VARCHAR),
        catalog_column(name2(stmt, "ASC_OR_DESC", "COLLATION"), SQL_CHAR, 1),
        catalog_column("CARDINALITY", SQL_INTEGER),
        catalog_column("PAGES", SQL_INTEGER),
        catalog_column("FILTER_CONDITION", SQL_VARCHAR)};
    Rows rows;
    std::string canonical;
    bool found = false;
    // When the catalog does not fit, the lookup is skipped and found stays false, giving an empty
    // result. SQL_ERROR is returned only when the lookup itself failed, not when the table is
    // unknown.
    if (catalog_ok(a, false) && !find_table(stmt, identifier(stmt, a.table), canonical, found))
        return SQL_ERROR;
    if (found) {
        // No indexes: the table's own statistics row, its counts unknown.
        rows.begin();
        rows.null();
        rows.null();
        rows.text(canonical);
        rows.null();
        rows.null();
        rows.null();
        rows.number(SQL_TABLE_STAT);
        // Completes the row: seven cells so far and six here make the thirteen columns of the
        // shape.
        for (int i = 0; i < 6; ++i)
            rows.null();
    }
    return open_rows(stmt, std::move(shape), rows);
}

// Gives the columns of a key listing and no rows, whatever the table; the name is not looked up,
// so an unknown table gives the same answer. catalog_entry has already refused a null table name.
SQLRETURN primary_keys(Stmt *stmt, const CatalogArgs &a) {
    (void)a;
    Rows rows;
    return open_rows(stmt,
                     {catalog_column(name2(stmt, "TABLE_CAT", "TABLE_QUALIFIER"), SQL_VARCHAR),
                      catalog_column(name2(stmt, "TABLE_SCHEM", "TABLE_OWNER"), SQL_VARCHAR),
                      catalog_column("TABLE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS),
                      catalog_column("COLUMN_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS),
                      catalog_column("KEY_SEQ", SQL_SMALLINT, 5, SQL_NO_NULLS),
                      catalog_column("PK_NAME", SQL_VARCHAR)},
                     rows);
}

// Validates the three options, then opens an empty result. The first option out of range decides
// the SQLSTATE, as each check returns at once. The table is not looked up.
SQLRETURN special_columns(Stmt *stmt, SQLUSMALLINT identifier_type, const CatalogArgs &a,
                          SQLUSMALLINT scope, SQLUSMALLINT nullable) {
    (void)a;
    if (identifier_type != SQL_BEST_ROWID && identifier_type != SQL_ROWVER) {
        post(stmt->diag, stmt->dbc, "HY097", "Column type out of range");
        return SQL_ERROR;
    }
    if (scope != SQL_SCOPE_CURROW && scope != SQL_SCOPE_TRANSACTION && scope != SQL_SCOPE_SESSION) {
        post(stmt->diag, stmt->dbc, "HY098", "Scope type out of range");
        return SQL_ERROR;
    }
    if (nullable != SQL_NO_NULLS && nullable != SQL_NULLABLE) {
        post(stmt->diag, stmt->dbc, "HY099", "Nullable type out of range");
        return SQL_ERROR;
    }
    Rows rows;
    return open_rows(stmt,
                     {catalog_column("SCOPE", SQL_SMALLINT),
                      catalog_column("COLUMN_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS),
                      catalog_column("DATA_TYPE", SQL_SMALLINT, 5, SQL_NO_NULLS),
                      catalog_column("TYPE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS),
                      catalog_column(name2(stmt, "COLUMN_SIZE", "PRECISION"), SQL_INTEGER),
                      catalog_column(name2(stmt, "BUFFER_LENGTH", "LENGTH"), SQL_INTEGER),
                      catalog_column(name2(stmt, "DECIMAL_DIGITS", "SCALE"), SQL_SMALLINT),
                      catalog_column("PSEUDO_COLUMN", SQL_SMALLINT)},
                     rows);
}

// Writes one row for each type the data source offers, in the data source's order, or only those
// with the requested code. A code that nothing matches gives an empty result, not an error.
SQLRETURN type_info(Stmt *stmt, SQLSMALLINT type) {
    const bool v2 = odbc2(stmt);
    // Callers may pass the ODBC 2.x codes, while the entries are tested against the 3.x ones
    // below. Without this step a request for SQL_TIMESTAMP (11) would miss the entry with
    // SQL_TYPE_TIMESTAMP (93).
    if (type == SQL_DATE)
        type = SQL_TYPE_DATE;
    else if (type == SQL_TIME)
        type = SQL_TYPE_TIME;
    else if (type == SQL_TIMESTAMP)
        type = SQL_TYPE_TIMESTAMP;
    // Nineteen columns, filled by the nineteen cells of the loop below in the same order.
    std::vector<Column> shape = {
        catalog_column("TYPE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS),
        catalog_column("DATA_TYPE", SQL_SMALLINT, 5, SQL_NO_NULLS),
        catalog_column(name2(stmt, "COLUMN_SIZE", "PRECISION"), SQL_INTEGER),
        catalog_column("LITERAL_PREFIX", SQL_VARCHAR),
        catalog_column("LITERAL_SUFFIX", SQL_VARCHAR),
        catalog_column("CREATE_PARAMS", SQL_VARCHAR),
        catalog_column("NULLABLE", SQL_SMALLINT, 5, SQL_NO_NULLS),
        catalog_column("CASE_SENSITIVE", SQL_SMALLINT, 5, SQL_NO_NULLS),
        catalog_column("SEARCHABLE", SQL_SMALLINT, 5, SQL_NO_NULLS),
        catalog_column("UNSIGNED_ATTRIBUTE", SQL_SMALLINT),
        catalog_column(name2(stmt, "FIXED_PREC_SCALE", "MONEY"), SQL_SMALLINT, 5, SQL_NO_NULLS),
        catalog_column(name2(stmt, "AUTO_UNIQUE_VALUE", "AUTO_INCREMENT"), SQL_SMALLINT),
        catalog_column("LOCAL_TYPE_NAME", SQL_VARCHAR),
        catalog_column("MINIMUM_SCALE", SQL_SMALLINT),
        catalog_column("MAXIMUM_SCALE", SQL_SMALLINT),
        catalog_column("SQL_DATA_TYPE", SQL_SMALLINT, 5, SQL_NO_NULLS),
        catalog_column("SQL_DATETIME_SUB", SQL_SMALLINT),
        catalog_column("NUM_PREC_RADIX", SQL_INTEGER),
        catalog_column("INTERVAL_PRECISION", SQL_SMALLINT)};
    Rows rows;
    for (const TypeInfo &t : stmt->dbc->source->types()) {
        if (type != SQL_ALL_TYPES && t.data_type != type) continue;
        const bool datetime = t.data_type == SQL_TYPE_DATE || t.data_type == SQL_TYPE_TIME ||
                              t.data_type == SQL_TYPE_TIMESTAMP;
        rows.begin();
        rows.text(t.type_name);
        rows.number(version_type(t.data_type, v2));
        rows.number(t.column_size);
        rows.text_or_null(t.literal_prefix);
        rows.text_or_null(t.literal_suffix);
        rows.text_or_null(t.create_params);
        rows.number(SQL_NULLABLE);
        rows.number(t.case_sensitive);
        rows.number(t.searchable);
        // A negative value marks the attribute as not applying to the type and becomes NULL; 0 and
        // 1 are real answers.
        rows.number_or_null(t.unsigned_attribute >= 0, t.unsigned_attribute);
        rows.number(t.fixed_prec_scale);
        // Reuses the test for the unsigned attribute to tell numeric types from the rest: a
        // numeric type reports that it does not number rows automatically, the others report NULL.
        rows.number_or_null(t.unsigned_attribute >= 0, SQL_FALSE);
        rows.text(t.type_name);
        // Negative again stands for "does not apply", so a scale of 0 is reported as 0.
        rows.number_or_null(t.minimum_scale >= 0, t.minimum_scale);
        rows.number_or_null(t.maximum_scale >= 0, t.maximum_scale);
        rows.number(datetime ? SQL_DATETIME : t.data_type);
        // The concise codes 91, 92 and 93 run parallel to the subcodes 1, 2 and 3, so a timestamp
        // gives 93 - 91 + 1 = 3. The 0 for other types is never shown, because the cell is NULL.
        rows.number_or_null(datetime, datetime ? t.data_type - SQL_TYPE_DATE + SQL_CODE_DATE : 0);
        rows.number_or_null(t.num_prec_radix != 0, t.num_prec_radix);
        rows.null();
    }
    return open_rows(stmt, std::move(shape), rows);
}

// Describes the fourteen columns of a foreign-key listing and opens it without rows. It has the
// signature simple_entry expects, so it is passed there directly.
SQLRETURN foreign_keys(Stmt *stmt) {
    Rows rows;
    return open_rows(
        stmt,
        {catalog_column(name2(stmt, "PKTABLE_CAT", "PKTABLE_QUALIFIER"), SQL_VARCHAR),
         catalog_column(name2(stmt, "PKTABLE_SCHEM", "PKTABLE_OWNER"), SQL_VARCHAR),
         catalog_column("PKTABLE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS),
         catalog_column("PKCOLUMN_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS),
         catalog_column(name2(stmt, "FKTABLE_CAT", "FKTABLE_QUALIFIER"), SQL_VARCHAR),
         catalog_column(name2(stmt, "FKTABLE_SCHEM", "FKTABLE_OWNER"), SQL_VARCHAR),
         catalog_column("FKTABLE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS),
         catalog_column("FKCOLUMN_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS),
         catalog_column("KEY_SEQ", SQL_SMALLINT, 5, SQL_NO_NULLS),
         catalog_column("UPDATE_RULE", SQL_SMALLINT), catalog_column("DELETE_RULE", SQL_SMALLINT),
         catalog_column("FK_NAME", SQL_VARCHAR), catalog_column("PK_NAME", SQL_VARCHAR),
         catalog_column("DEFERRABILITY", SQL_SMALLINT)},
        rows);
}

// Builds one of two shapes that share their first three columns: eight columns for a list of
// procedures, nineteen for a list of their parameters. Applications bind by position, so the order
// of the push_back calls is part of the result's contract.
SQLRETURN procedures(Stmt *stmt, bool with_columns) {
    Rows rows;
    std::vector<Column> shape = {
        catalog_column(name2(stmt, "PROCEDURE_CAT", "PROCEDURE_QUALIFIER"), SQL_VARCHAR),
        catalog_column(name2(stmt, "PROCEDURE_SCHEM", "PROCEDURE_OWNER"), SQL_VARCHAR),
        catalog_column("PROCEDURE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS)};
    if (!with_columns) {
        for (const char *n : {"NUM_INPUT_PARAMS", "NUM_OUTPUT_PARAMS", "NUM_RESULT_SETS"})
            shape.push_back(catalog_column(n, SQL_INTEGER));
        shape.push_back(catalog_column("REMARKS", SQL_VARCHAR, 254));
        shape.push_back(catalog_column("PROCEDURE_TYPE", SQL_SMALLINT));
    } else {
        shape.push_back(catalog_column("COLUMN_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS));
        shape.push_back(catalog_column("COLUMN_TYPE", SQL_SMALLINT, 5, SQL_NO_NULLS));
        shape.push_back(catalog_column("DATA_TYPE", SQL_SMALLINT, 5, SQL_NO_NULLS));
        shape.push_back(catalog_column("TYPE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS));
        shape.push_back(catalog_column(name2(stmt, "COLUMN_SIZE", "PRECISION"), SQL_INTEGER));
        shape.push_back(catalog_column(name2(stmt, "BUFFER_LENGTH", "LENGTH"), SQL_INTEGER));
        shape.push_back(catalog_column(name2(stmt, "DECIMAL_DIGITS", "SCALE"), SQL_SMALLINT));
        shape.push_back(catalog_column(name2(stmt, "NUM_PREC_RADIX", "RADIX"), SQL_SMALLINT));
        shape.push_back(catalog_column("NULLABLE", SQL_SMALLINT, 5, SQL_NO_NULLS));
        shape.push_back(catalog_column("REMARKS", SQL_VARCHAR, 254));
        shape.push_back(catalog_column("COLUMN_DEF", SQL_VARCHAR, 254));
        shape.push_back(catalog_column("SQL_DATA_TYPE", SQL_SMALLINT, 5, SQL_NO_NULLS));
        shape.push_back(catalog_column("SQL_DATETIME_SUB", SQL_SMALLINT));
        shape.push_back(catalog_column("CHAR_OCTET_LENGTH", SQL_INTEGER));
        shape.push_back(catalog_column("ORDINAL_POSITION", SQL_INTEGER, 10, SQL_NO_NULLS));
        shape.push_back(catalog_column("IS_NULLABLE", SQL_VARCHAR, 254));
    }
    return open_rows(stmt, std::move(shape), rows);
}

// Serves both table and column privileges, with seven or eight columns and no rows.
SQLRETURN privileges(Stmt *stmt, bool with_columns) {
    Rows rows;
    std::vector<Column> shape = {
        catalog_column(name2(stmt, "TABLE_CAT", "TABLE_QUALIFIER"), SQL_VARCHAR),
        catalog_column(name2(stmt, "TABLE_SCHEM", "TABLE_OWNER"), SQL_VARCHAR),
        catalog_column("TABLE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS)};
    // Has to be added at this point, since COLUMN_NAME stands between TABLE_NAME and GRANTOR.
    if (with_columns)
        shape.push_back(catalog_column("COLUMN_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS));
    shape.push_back(catalog_column("GRANTOR", SQL_VARCHAR));
    shape.push_back(catalog_column("GRANTEE", SQL_VARCHAR, 128, SQL_NO_NULLS));
    shape.push_back(catalog_column("PRIVILEGE", SQL_VARCHAR, 128, SQL_NO_NULLS));
    shape.push_back(catalog_column("IS_GRANTABLE", SQL_VARCHAR));
    return open_rows(stmt, std::move(shape), rows);
}

} // namespace qbd

using namespace qbd;

namespace {

// Reads the name arguments of a catalog function; false after posting HY090.
bool read_args(Stmt *stmt, CatalogArgs &a, const void *cat, SQLSMALLINT cat_len, const void *sch,
               SQLSMALLINT sch_len, const void *tab, SQLSMALLINT tab_len, const void *extra,
               SQLSMALLINT extra_len, bool wide) {
    // ok is handed to each get_string call in turn, so all collects its value after each one. The
    // four arguments are read even when an early one fails, and any number of bad ones gives a
    // single diagnostic.
    bool ok = true, all = true;
    // Once converted, a null pointer and an empty string can no longer be told apart by the text,
    // yet they mean different things to the workers; the has_ flags keep the difference.
    a.has_catalog = cat != nullptr;
    a.catalog = get_string(cat, cat_len, wide, ok);
    all = all && ok;
    a.has_schema = sch != nullptr;
    a.schema = get_string(sch, sch_len, wide, ok);
    all = all && ok;
    a.has_table = tab != nullptr;
    a.table = get_string(tab, tab_len, wide, ok);
    all = all && ok;
    a.has_extra = extra != nullptr;
    a.extra = get_string(extra, extra_len, wide, ok);
    all = all && ok;
    if (!all) {
        post(stmt->diag, stmt->dbc, "HY090", "Invalid string or buffer length");
        return false;
    }
    return true;
}

// The gate before each worker. When it returns false the diagnostic is already posted and the
// statement keeps its open cursor and whatever was prepared.
bool ready(Stmt *stmt) {
    if (stmt->state == StmtState::cursor_open) {
        post(stmt->diag, stmt->dbc, "24000", "Invalid cursor state: a cursor is open");
        return false;
    }
    // The catalog result takes the place of a prepared statement. This happens before the
    // arguments are read, so a call that then fails on a bad length has still discarded it.
    forget_prepared(stmt);
    return true;
}

// Tells catalog_entry which worker to run and whether a table name is required.
enum class Catalog { tables, columns, statistics, primary_keys, special_columns };

// The common path of the catalog functions that take names. n1 to n3 mean different things by
// kind: uniqueness and accuracy for statistics; column type, scope and nullability for
// special_columns; the other kinds ignore them.
SQLRETURN catalog_entry(const char *function, Catalog kind, SQLHSTMT handle, const void *cat,
                        SQLSMALLINT cat_len, const void *sch, SQLSMALLINT sch_len, const void *tab,
                        SQLSMALLINT tab_len, const void *extra, SQLSMALLINT extra_len, bool wide,
                        SQLUSMALLINT n1 = 0, SQLUSMALLINT n2 = 0, SQLUSMALLINT n3 = 0) {
    Stmt *stmt = find_stmt(handle);
    // Without a statement there is no place for a diagnostic and no connection to trace on, so
    // this return bypasses both.
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    CatalogArgs a;
    // Starts as an error so that a refusal only has to post its diagnostic and fall through;
    // success has to come from a worker. Refused calls thus still reach the trace and finish
    // below.
    SQLRETURN rc = SQL_ERROR;
    if (ready(stmt) &&
        read_args(stmt, a, cat, cat_len, sch, sch_len, tab, tab_len, extra, extra_len, wide)) {
        // These three kinds work on one named table, so a null name is refused. For tables and
        // columns a null name just means no filter. An empty name passes this check.
        const bool needs_table = kind == Catalog::statistics || kind == Catalog::primary_keys ||
                                 kind == Catalog::special_columns;
        if (needs_table && !a.has_table) {
            post(stmt->diag, stmt->dbc, "HY009", "Invalid use of null pointer: the table name");
        } else {
            switch (kind) {
            case Catalog::tables:
                rc = tables(stmt, a);
                break;
            case Catalog::columns:
                rc = columns(stmt, a);
                break;
            case Catalog::statistics:
                rc = statistics(stmt, a, n1, n2);
                break;
            case Catalog::primary_keys:
                rc = primary_keys(stmt, a);
                break;
            case Catalog::special_columns:
                rc = special_columns(stmt, n1, a, n2, n3);
                break;
            }
        }
    }
    // Logs the converted strings instead of the caller's pointers, so narrow and wide calls share
    // one format. Each %S takes two arguments, a text and a length; an argument that was not given
    // is logged with length 0.
    trace(stmt->dbc, "%s(%p, %S, %S, %S, %S) = %e", function, handle, a.catalog.c_str(),
          a.has_catalog ? (int)SQL_NTS : 0, a.schema.c_str(), a.has_schema ? (int)SQL_NTS : 0,
          a.table.c_str(), a.has_table ? (int)SQL_NTS : 0, a.extra.c_str(),
          a.has_extra ? (int)SQL_NTS : 0, (int)rc);
    return finish(stmt->diag, rc);
}

// The path for functions whose answer does not depend on their arguments. work is a plain function
// pointer, so a lambda passed here must not capture anything.
SQLRETURN simple_entry(const char *function, SQLHSTMT handle, SQLRETURN (*work)(Stmt *)) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    SQLRETURN rc = ready(stmt) ? work(stmt) : SQL_ERROR;
    trace(stmt->dbc, "%s(%p) = %e", function, handle, (int)rc);
    return finish(stmt->diag, rc);
}

} // namespace

// The ODBC entry points: the only symbols a driver exports.
#pragma GCC visibility push(default)
extern "C" {

SQLRETURN SQL_API SQLTables(SQLHSTMT h, SQLCHAR *cat, SQLSMALLINT cl, SQLCHAR *sch, SQLSMALLINT sl,
                            SQLCHAR *tab, SQLSMALLINT tl, SQLCHAR *types, SQLSMALLINT yl) {
    return catalog_entry("SQLTables", Catalog::tables, h, cat, cl, sch, sl, tab, tl, types, yl,
                         false);
}
SQLRETURN SQL_API SQLTablesW(SQLHSTMT h, SQLWCHAR *cat, SQLSMALLINT cl, SQLWCHAR *sch,
                             SQLSMALLINT sl, SQLWCHAR *tab, SQLSMALLINT tl, SQLWCHAR *types,
                             SQLSMALLINT yl) {
    // The name pointers travel as const void *, so this flag is all that tells get_string which
    // character type they have. It and the logged name are the only differences from the narrow
    // function.
    return catalog_entry("SQLTablesW", Catalog::tables, h, cat, cl, sch, sl, tab, tl, types, yl,
                         true);
}
SQLRETURN SQL_API SQLColumns(SQLHSTMT h, SQLCHAR *cat, SQLSMALLINT cl, SQLCHAR *sch, SQLSMALLINT sl,
                             SQLCHAR *tab, SQLSMALLINT tl, SQLCHAR *col, SQLSMALLINT ol) {
    // The fourth name is a column-name filter here and lands in a.extra, the field that holds the
    // type list for SQLTables.
    return catalog_entry("SQLColumns", Catalog::columns, h, cat, cl, sch, sl, tab, tl, col, ol,
                         false);
}
SQLRETURN SQL_API SQLColumnsW(SQLHSTMT h, SQLWCHAR *cat, SQLSMALLINT cl, SQLWCHAR *sch,
                              SQLSMALLINT sl, SQLWCHAR *tab, SQLSMALLINT tl, SQLWCHAR *col,
                              SQLSMALLINT ol) {
    return catalog_entry("SQLColumnsW", Catalog::columns, h, cat, cl, sch, sl, tab, tl, col, ol,
                         true);
}
SQLRETURN SQL_API SQLStatistics(SQLHSTMT h, SQLCHAR *cat, SQLSMALLINT cl, SQLCHAR *sch,
                                SQLSMALLINT sl, SQLCHAR *tab, SQLSMALLINT tl, SQLUSMALLINT unique,
                                SQLUSMALLINT reserved) {
    // There is no fourth name, so has_extra stays false. unique and reserved travel as n1 and n2,
    // the order in which statistics receives them.
    return catalog_entry("SQLStatistics", Catalog::statistics, h, cat, cl, sch, sl, tab, tl,
                         nullptr, 0, false, unique, reserved);
}
SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT h, SQLWCHAR *cat, SQLSMALLINT cl, SQLWCHAR *sch,
                                 SQLSMALLINT sl, SQLWCHAR *tab, SQLSMALLINT tl, SQLUSMALLINT unique,
                                 SQLUSMALLINT reserved) {
    return catalog_entry("SQLStatisticsW", Catalog::statistics, h, cat, cl, sch, sl, tab, tl,
                         nullptr, 0, true, unique, reserved);
}
SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT h, SQLCHAR *cat, SQLSMALLINT cl, SQLCHAR *sch,
                                 SQLSMALLINT sl, SQLCHAR *tab, SQLSMALLINT tl) {
    return catalog_entry("SQLPrimaryKeys", Catalog::primary_keys, h, cat, cl, sch, sl, tab, tl,
                         nullptr, 0, false);
}
SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT h, SQLWCHAR *cat, SQLSMALLINT cl, SQLWCHAR *sch,
                                  SQLSMALLINT sl, SQLWCHAR *tab, SQLSMALLINT tl) {
    return catalog_entry("SQLPrimaryKeysW", Catalog::primary_keys, h, cat, cl, sch, sl, tab, tl,
                         nullptr, 0, true);
}
SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT h, SQLUSMALLINT type, SQLCHAR *cat, SQLSMALLINT cl,
                                    SQLCHAR *sch, SQLSMALLINT sl, SQLCHAR *tab, SQLSMALLINT tl,
                                    SQLUSMALLINT scope, SQLUSMALLINT nullable) {
    // The column type stands before the names in the ODBC signature but travels behind them, as
    // n1, with scope as n2 and nullable as n3. The three share one type, so the compiler would not
    // notice a swap.
    return catalog_entry("SQLSpecialColumns", Catalog::special_columns, h, cat, cl, sch, sl, tab,
                         tl, nullptr, 0, false, type, scope, nullable);
}
SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT h, SQLUSMALLINT type, SQLWCHAR *cat, SQLSMALLINT cl,
                                     SQLWCHAR *sch, SQLSMALLINT sl, SQLWCHAR *tab, SQLSMALLINT tl,
                                     SQLUSMALLINT scope, SQLUSMALLINT nullable) {
    return catalog_entry("SQLSpecialColumnsW", Catalog::special_columns, h, cat, cl, sch, sl, tab,
                         tl, nullptr, 0, true, type, scope, nullable);
}

// Repeats the steps of simple_entry by hand because its worker needs the type code, which a
// Stmt-only function pointer cannot carry, and because the trace shows that code.
SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT handle, SQLSMALLINT type) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    SQLRETURN rc = ready(stmt) ? type_info(stmt, type) : SQL_ERROR;
    trace(stmt->dbc, "SQLGetTypeInfo(%p, %i) = %e", handle, (int)type, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT handle, SQLSMALLINT type) {
    // The function takes no strings, so both forms do the same work; the trace shows this call
    // under the narrow name.
    return SQLGetTypeInfo(handle, type);
}

// The name arguments are unnamed because they are not read: null pointers and bad lengths draw no
// diagnostic here, unlike in the functions that go through catalog_entry.
SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT h, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                                 SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *,
                                 SQLSMALLINT, SQLCHAR *, SQLSMALLINT) {
    return simple_entry("SQLForeignKeys", h, foreign_keys);
}
SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT h, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                                  SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                                  SQLSMALLINT, SQLWCHAR *, SQLSMALLINT) {
    return simple_entry("SQLForeignKeysW", h, foreign_keys);
}
SQLRETURN SQL_API SQLProcedures(SQLHSTMT h, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                                SQLCHAR *, SQLSMALLINT) {
    // A lambda without captures converts to the function pointer that simple_entry takes, and
    // fixes the flag that selects the shape.
    return simple_entry("SQLProcedures", h, [](Stmt *s) { return procedures(s, false); });
}
SQLRETURN SQL_API SQLProceduresW(SQLHSTMT h, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                                 SQLWCHAR *, SQLSMALLINT) {
    return simple_entry("SQLProceduresW", h, [](Stmt *s) { return procedures(s, false); });
}
SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT h, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                                      SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT) {
    return simple_entry("SQLProcedureColumns", h, [](Stmt *s) { return procedures(s, true); });
}
SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT h, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                                       SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT) {
    return simple_entry("SQLProcedureColumnsW", h, [](Stmt *s) { return procedures(s, true); });
}
SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT h, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                                     SQLCHAR *, SQLSMALLINT) {
    return simple_entry("SQLTablePrivileges", h, [](Stmt *s) { return privileges(s, false); });
}
SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT h, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                                      SQLWCHAR *, SQLSMALLINT) {
    return simple_entry("SQLTablePrivilegesW", h, [](Stmt *s) { return privileges(s, false); });
}
SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT h, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                                      SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT) {
    // The flag adds COLUMN_NAME to the shape; otherwise this gives the same empty answer as
    // SQLTablePrivileges.
    return simple_entry("SQLColumnPrivileges", h, [](Stmt *s) { return privileges(s, true); });
}
SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT h, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                                       SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT) {
    return simple_entry("SQLColumnPrivilegesW", h, [](Stmt *s) { return privileges(s, true); });
}

} // extern "C"
#pragma GCC visibility pop
