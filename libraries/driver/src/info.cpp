// SQLGetInfo and SQLGetFunctions: what the kit and its data source can do.
//
// The answers are one constant table (information type, kind, value); the
// few that depend on the connection (names, read-only) are computed.  The
// capabilities describe the kit as it is: a forward-only, read-only cursor,
// no transactions, no catalogs or schemas.
#include <algorithm>
#include <cstring>

#include "kit.h"

namespace qbd {

namespace {

// The kind of a table row decides which member holds the answer and how many bytes get_info writes
// for it. A text row goes through put_string16 and respects the caller's buffer size, a u16 row is
// stored as an SQLUSMALLINT and a u32 row as an SQLUINTEGER. An application reserves the width
// that ODBC gives the information type, so a row with the wrong kind would overrun its variable or
// leave half of it unset.
enum class Info : int { text, u16, u32 };

// One fixed answer. Text rows use the text member and leave number at 0; number rows use number
// and leave text null. In a text row the pointer must not be null, because get_info assigns it
// straight to a std::string; an answer with no characters is written as "". Values in u16 rows
// must fit in 16 bits, since get_info narrows them with a cast.
struct InfoEntry {
    SQLUSMALLINT type;
    Info kind;
    SQLUINTEGER number;
    const char *text;
};

// Rows for types that data_source_number also handles, such as SQL_TXN_CAPABLE or
// SQL_CREATE_TABLE, are only starting values: they stand when the connection has no source or the
// source adds nothing. Types with a case of their own in get_info are absent here, and a row added
// for one of them would never be reached. Order does not matter to the lookup, but each type may
// appear once.
constexpr InfoEntry info_table[] = {
    {SQL_ACCESSIBLE_PROCEDURES, Info::text, 0, "N"},
    {SQL_ACCESSIBLE_TABLES, Info::text, 0, "Y"},
    {SQL_ACTIVE_ENVIRONMENTS, Info::u16, 0, nullptr},
    {SQL_AGGREGATE_FUNCTIONS, Info::u32, 0, nullptr},
    {SQL_ALTER_DOMAIN, Info::u32, 0, nullptr},
    {SQL_ALTER_TABLE, Info::u32, 0, nullptr},
    {SQL_ASYNC_DBC_FUNCTIONS, Info::u32, SQL_ASYNC_DBC_NOT_CAPABLE, nullptr},
    {SQL_ASYNC_MODE, Info::u32, SQL_AM_NONE, nullptr},
    {SQL_ASYNC_NOTIFICATION, Info::u32, SQL_ASYNC_NOTIFICATION_NOT_CAPABLE, nullptr},
    {SQL_BATCH_ROW_COUNT, Info::u32, 0, nullptr},
    {SQL_BATCH_SUPPORT, Info::u32, 0, nullptr},
    {SQL_BOOKMARK_PERSISTENCE, Info::u32, 0, nullptr},
    {SQL_CATALOG_LOCATION, Info::u16, 0, nullptr},
    {SQL_CATALOG_NAME, Info::text, 0, "N"},
    {SQL_CATALOG_NAME_SEPARATOR, Info::text, 0, ""},
    {SQL_CATALOG_TERM, Info::text, 0, ""},
    {SQL_CATALOG_USAGE, Info::u32, 0, nullptr},
    {SQL_COLLATION_SEQ, Info::text, 0, "UTF-8"},
    {SQL_COLUMN_ALIAS, Info::text, 0, "N"},
    {SQL_CONCAT_NULL_BEHAVIOR, Info::u16, SQL_CB_NULL, nullptr},
    {SQL_CONVERT_BIGINT, Info::u32, 0, nullptr},
    {SQL_CONVERT_BINARY, Info::u32, 0, nullptr},
    {SQL_CONVERT_BIT, Info::u32, 0, nullptr},
    {SQL_CONVERT_CHAR, Info::u32, 0, nullptr},
    {SQL_CONVERT_DATE, Info::u32, 0, nullptr},
    {SQL_CONVERT_DECIMAL, Info::u32, 0, nullptr},
    {SQL_CONVERT_DOUBLE, Info::u32, 0, nullptr},
    {SQL_CONVERT_FLOAT, Info::u32, 0, nullptr},
    {SQL_CONVERT_FUNCTIONS, Info::u32, 0, nullptr},
    {SQL_CONVERT_GUID, Info::u32, 0, nullptr},
    {SQL_CONVERT_INTEGER, Info::u32, 0, nullptr},
    {SQL_CONVERT_INTERVAL_DAY_TIME, Info::u32, 0, nullptr},
    {SQL_CONVERT_INTERVAL_YEAR_MONTH, Info::u32, 0, nullptr},
    {SQL_CONVERT_LONGVARBINARY, Info::u32, 0, nullptr},
    {SQL_CONVERT_LONGVARCHAR, Info::u32, 0, nullptr},
    {SQL_CONVERT_NUMERIC, Info::u32, 0, nullptr},
    {SQL_CONVERT_REAL, Info::u32, 0, nullptr},
    {SQL_CONVERT_SMALLINT, Info::u32, 0, nullptr},
    {SQL_CONVERT_TIME, Info::u32, 0, nullptr},
    {SQL_CONVERT_TIMESTAMP, Info::u32, 0, nullptr},
    {SQL_CONVERT_TINYINT, Info::u32, 0, nullptr},
    {SQL_CONVERT_VARBINARY, Info::u32, 0, nullptr},
    {SQL_CONVERT_VARCHAR, Info::u32, 0, nullptr},
    {SQL_CONVERT_WCHAR, Info::u32, 0, nullptr},
    {SQL_CONVERT_WLONGVARCHAR, Info::u32, 0, nullptr},
    {SQL_CONVERT_WVARCHAR, Info::u32, 0, nullptr},
    {SQL_CORRELATION_NAME, Info::u16, SQL_CN_NONE, nullptr},
    {SQL_CREATE_ASSERTION, Info::u32, 0, nullptr},
    {SQL_CREATE_CHARACTER_SET, Info::u32, 0, nullptr},
    {SQL_CREATE_COLLATION, Info::u32, 0, nullptr},
    {SQL_CREATE_DOMAIN, Info::u32, 0, nullptr},
    {SQL_CREATE_SCHEMA, Info::u32, 0, nullptr},
    {SQL_CREATE_TABLE, Info::u32, 0, nullptr},
    {SQL_CREATE_TRANSLATION, Info::u32, 0, nullptr},
    {SQL_CREATE_VIEW, Info::u32, 0, nullptr},
    {SQL_CURSOR_COMMIT_BEHAVIOR, Info::u16, SQL_CB_PRESERVE, nullptr},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, Info::u16, SQL_CB_PRESERVE, nullptr},
    {SQL_CURSOR_SENSITIVITY, Info::u32, SQL_INSENSITIVE, nullptr},
    {SQL_DATETIME_LITERALS, Info::u32,
     SQL_DL_SQL92_DATE | SQL_DL_SQL92_TIME | SQL_DL_SQL92_TIMESTAMP, nullptr},
    {SQL_DDL_INDEX, Info::u32, 0, nullptr},
    {SQL_DEFAULT_TXN_ISOLATION, Info::u32, 0, nullptr},
    {SQL_DESCRIBE_PARAMETER, Info::text, 0, "N"},
    {SQL_DRIVER_ODBC_VER, Info::text, 0, "03.80"},
    {SQL_DRIVER_AWARE_POOLING_SUPPORTED, Info::u32, SQL_DRIVER_AWARE_POOLING_NOT_CAPABLE, nullptr},
    {SQL_DROP_ASSERTION, Info::u32, 0, nullptr},
    {SQL_DROP_CHARACTER_SET, Info::u32, 0, nullptr},
    {SQL_DROP_COLLATION, Info::u32, 0, nullptr},
    {SQL_DROP_DOMAIN, Info::u32, 0, nullptr},
    {SQL_DROP_SCHEMA, Info::u32, 0, nullptr},
    {SQL_DROP_TABLE, Info::u32, 0, nullptr},
    {SQL_DROP_TRANSLATION, Info::u32, 0, nullptr},
    {SQL_DROP_VIEW, Info::u32, 0, nullptr},
    {SQL_DTC_TRANSITION_COST, Info::u32, 0, nullptr},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, Info::u32, 0, nullptr},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, Info::u32, 0, nullptr},
    {SQL_EXPRESSIONS_IN_ORDERBY, Info::text, 0, "N"},
    {SQL_FETCH_DIRECTION, Info::u32, SQL_FD_FETCH_NEXT, nullptr},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, Info::u32, SQL_CA1_NEXT, nullptr},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, Info::u32,
     SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_MAX_ROWS_SELECT, nullptr},
    {SQL_GETDATA_EXTENSIONS, Info::u32, SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND,
     nullptr},
    {SQL_GROUP_BY, Info::u16, SQL_GB_NOT_SUPPORTED, nullptr},
    {SQL_IDENTIFIER_CASE, Info::u16, SQL_IC_MIXED, nullptr},
    {SQL_IDENTIFIER_QUOTE_CHAR, Info::text, 0, "\""},
    {SQL_INDEX_KEYWORDS, Info::u32, SQL_IK_NONE, nullptr},
    {SQL_INFO_SCHEMA_VIEWS, Info::u32, 0, nullptr},
    {SQL_INSERT_STATEMENT, Info::u32, 0, nullptr},
    {SQL_INTEGRITY, Info::text, 0, "N"},
    {SQL_KEYSET_CURSOR_ATTRIBUTES1, Info::u32, 0, nullptr},
    {SQL_KEYSET_CURSOR_ATTRIBUTES2, Info::u32, 0, nullptr},
    {SQL_KEYWORDS, Info::text, 0, ""},
    {SQL_LIKE_ESCAPE_CLAUSE, Info::text, 0, "N"},
    {SQL_LOCK_TYPES, Info::u32, 0, nullptr},
    {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, Info::u32, 0, nullptr},
    {SQL_MAX_BINARY_LITERAL_LEN, Info::u32, 0, nullptr},
    {SQL_MAX_CATALOG_NAME_LEN, Info::u16, 0, nullptr},
    {SQL_MAX_CHAR_LITERAL_LEN, Info::u32, 0, nullptr},
    {SQL_MAX_COLUMN_NAME_LEN, Info::u16, 128, nullptr},
    {SQL_MAX_COLUMNS_IN_GROUP_BY, Info::u16, 0, nullptr},
    {SQL_MAX_COLUMNS_IN_INDEX, Info::u16, 0, nullptr},
    {SQL_MAX_COLUMNS_IN_ORDER_BY, Info::u16, 0, nullptr},
    {SQL_MAX_COLUMNS_IN_SELECT, Info::u16, 0, nullptr},
    {SQL_MAX_COLUMNS_IN_TABLE, Info::u16, 0, nullptr},
    {SQL_MAX_CONCURRENT_ACTIVITIES, Info::u16, 0, nullptr},
    {SQL_MAX_CURSOR_NAME_LEN, Info::u16, QB_CURSOR_NAME_MAX, nullptr},
    {SQL_MAX_DRIVER_CONNECTIONS, Info::u16, 0, nullptr},
    {SQL_MAX_IDENTIFIER_LEN, Info::u16, 128, nullptr},
    {SQL_MAX_INDEX_SIZE, Info::u32, 0, nullptr},
    {SQL_MAX_PROCEDURE_NAME_LEN, Info::u16, 0, nullptr},
    {SQL_MAX_ROW_SIZE, Info::u32, 0, nullptr},
    {SQL_MAX_ROW_SIZE_INCLUDES_LONG, Info::text, 0, "N"},
    {SQL_MAX_SCHEMA_NAME_LEN, Info::u16, 0, nullptr},
    {SQL_MAX_STATEMENT_LEN, Info::u32, 0, nullptr},
    {SQL_MAX_TABLE_NAME_LEN, Info::u16, 128, nullptr},
    {SQL_MAX_TABLES_IN_SELECT, Info::u16, 1, nullptr},
    {SQL_MAX_USER_NAME_LEN, Info::u16, 0, nullptr},
    {SQL_MULT_RESULT_SETS, Info::text, 0, "N"},
    {SQL_MULTIPLE_ACTIVE_TXN, Info::text, 0, "Y"},
    {SQL_NEED_LONG_DATA_LEN, Info::text, 0, "N"},
    {SQL_NON_NULLABLE_COLUMNS, Info::u16, SQL_NNC_NULL, nullptr},
    {SQL_NULL_COLLATION, Info::u16, SQL_NC_LOW, nullptr},
    {SQL_NUMERIC_FUNCTIONS, Info::u32, 0, nullptr},
    {SQL_ODBC_API_CONFORMANCE, Info::u16, SQL_OAC_LEVEL1, nullptr},
    {SQL_ODBC_INTERFACE_CONFORMANCE, Info::u32, SQL_OIC_CORE, nullptr},
    {SQL_ODBC_SAG_CLI_CONFORMANCE, Info::u16, SQL_OSCC_COMPLIANT, nullptr},
    {SQL_ODBC_SQL_CONFORMANCE, Info::u16, SQL_OSC_MINIMUM, nullptr},
    {SQL_OJ_CAPABILITIES, Info::u32, 0, nullptr},
    {SQL_ORDER_BY_COLUMNS_IN_SELECT, Info::text, 0, "N"},
    {SQL_OUTER_JOINS, Info::text, 0, "N"},
    {SQL_PARAM_ARRAY_ROW_COUNTS, Info::u32, SQL_PARC_NO_BATCH, nullptr},
    {SQL_PARAM_ARRAY_SELECTS, Info::u32, SQL_PAS_BATCH, nullptr},
    {SQL_POS_OPERATIONS, Info::u32, 0, nullptr},
    {SQL_POSITIONED_STATEMENTS, Info::u32, 0, nullptr},
    {SQL_PROCEDURE_TERM, Info::text, 0, ""},
    {SQL_PROCEDURES, Info::text, 0, "N"},
    {SQL_QUOTED_IDENTIFIER_CASE, Info::u16, SQL_IC_MIXED, nullptr},
    {SQL_ROW_UPDATES, Info::text, 0, "N"},
    {SQL_SCHEMA_TERM, Info::text, 0, ""},
    {SQL_SCHEMA_USAGE, Info::u32, 0, nullptr},
    {SQL_SCROLL_CONCURRENCY, Info::u32, SQL_SCCO_READ_ONLY, nullptr},
    {SQL_SCROLL_OPTIONS, Info::u32, SQL_SO_FORWARD_ONLY, nullptr},
    {SQL_SEARCH_PATTERN_ESCAPE, Info::text, 0, "\\"},
    {SQL_SPECIAL_CHARACTERS, Info::text, 0, ""},
    {SQL_SQL_CONFORMANCE, Info::u32, SQL_SC_SQL92_ENTRY, nullptr},
    {SQL_SQL92_DATETIME_FUNCTIONS, Info::u32, 0, nullptr},
    {SQL_SQL92_FOREIGN_KEY_DELETE_RULE, Info::u32, 0, nullptr},
    {SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, Info::u32, 0, nullptr},
    {SQL_SQL92_GRANT, Info::u32, 0, nullptr},
    {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, Info::u32, 0, nullptr},
    {SQL_SQL92_PREDICATES, Info::u32, 0, nullptr},
    {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, Info::u32, 0, nullptr},
    {SQL_SQL92_REVOKE, Info::u32, 0, nullptr},
    {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, Info::u32, 0, nullptr},
    {SQL_SQL92_STRING_FUNCTIONS, Info::u32, 0, nullptr},
    {SQL_SQL92_VALUE_EXPRESSIONS, Info::u32, 0, nullptr},
    {SQL_STANDARD_CLI_CONFORMANCE, Info::u32, SQL_SCC_ISO92_CLI, nullptr},
    {SQL_STATIC_CURSOR_ATTRIBUTES1, Info::u32, 0, nullptr},
    {SQL_STATIC_CURSOR_ATTRIBUTES2, Info::u32, 0, nullptr},
    {SQL_STATIC_SENSITIVITY, Info::u32, 0, nullptr},
    {SQL_STRING_FUNCTIONS, Info::u32, 0, nullptr},
    {SQL_SUBQUERIES, Info::u32, 0, nullptr},
    {SQL_SYSTEM_FUNCTIONS, Info::u32, 0, nullptr},
    {SQL_TIMEDATE_ADD_INTERVALS, Info::u32, 0, nullptr},
    {SQL_TIMEDATE_DIFF_INTERVALS, Info::u32, 0, nullptr},
    {SQL_TIMEDATE_FUNCTIONS, Info::u32, 0, nullptr},
    {SQL_TXN_CAPABLE, Info::u16, SQL_TC_NONE, nullptr},
    {SQL_TXN_ISOLATION_OPTION, Info::u32, 0, nullptr},
    {SQL_UNION, Info::u32, 0, nullptr},
    {SQL_XOPEN_CLI_YEAR, Info::text, 0, "1995"},
};

// Compares each row with the rows after it, so every pair is checked once. The comparison is on
// the numeric value, which also catches two macro names that stand for the same number. It is
// constexpr so that the static_assert further down can run it during compilation; at run time it
// costs nothing.
constexpr bool each_type_once() {
    // The count comes from the array itself, so rows can be added or removed without touching this
    // function.
    constexpr size_t n = sizeof info_table / sizeof info_table[0];
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (info_table[i].type == info_table[j].type) return false;
    return true;
}

// Linear search that returns the first match, which is why a second row for the same type would be
// silently ignored. The result points into the constant table, so it stays valid for the life of
// the program and nobody frees it. Null means the type has no row, and get_info turns that into
// HY096.
const InfoEntry *find_info(SQLUSMALLINT type) {
    for (const InfoEntry &e : info_table)
        if (e.type == type) return &e;
    return nullptr;
}

} // namespace

namespace {

// Answers that follow what the data source does: transactions, and the
// statements that change data (positioned ones too) when it has them.
void data_source_number(const DataSource &source, SQLUSMALLINT type, SQLUSMALLINT &n16,
                        SQLUINTEGER &n32) {
    // Any transaction support is taken as the sign that the source can change data. The table and
    // index statements and INSERT below are reported only in that case; otherwise the table's
    // value is left in place, which is 0 for each of them.
    const bool writes = source.transaction_capable() != SQL_TC_NONE;
    // Both n16 and n32 arrive holding the table's answer, and a case overwrites or extends the one
    // that matches the row's kind. Only SQL_TXN_CAPABLE is a u16 row here, so it alone sets n16;
    // the other cases set n32. A value put in the wrong one would be lost, because get_info writes
    // out just one of the two.
    switch (type) {
    case SQL_TXN_CAPABLE:
        n16 = source.transaction_capable();
        break;
    case SQL_TXN_ISOLATION_OPTION:
        n32 = source.transaction_isolation();
        break;
    case SQL_DEFAULT_TXN_ISOLATION: {
        // The strongest level offered is the one every transaction gets.
        const SQLUINTEGER offered = source.transaction_isolation();
        // Starts from nothing so that a source offering no level reports 0 as its default,
        // whatever the table row says.
        n32 = 0;
        // The levels are listed from weakest to strongest and the last match wins, so the order of
        // this list matters. With SQL_TXN_READ_COMMITTED (2) and SQL_TXN_SERIALIZABLE (8) offered,
        // offered is 10: n32 becomes 2, stays 2 at repeatable read (4), and ends as 8. The result
        // is a single level and not a mask.
        for (SQLUINTEGER level : {SQL_TXN_READ_UNCOMMITTED, SQL_TXN_READ_COMMITTED,
                                  SQL_TXN_REPEATABLE_READ, SQL_TXN_SERIALIZABLE})
            if (offered & level) n32 = level;
        break;
    }
    case SQL_CREATE_TABLE:
        if (writes)
            n32 = SQL_CT_CREATE_TABLE | SQL_CT_COLUMN_CONSTRAINT | SQL_CT_COLUMN_DEFAULT |
                  SQL_CT_TABLE_CONSTRAINT;
        break;
    case SQL_DROP_TABLE:
        if (writes) n32 = SQL_DT_DROP_TABLE;
        break;
    case SQL_DDL_INDEX:
        if (writes) n32 = SQL_DI_CREATE_INDEX | SQL_DI_DROP_INDEX;
        break;
    case SQL_INSERT_STATEMENT:
        if (writes) n32 = SQL_IS_INSERT_LITERALS | SQL_IS_INSERT_SEARCHED;
        break;
    case SQL_POSITIONED_STATEMENTS:
        // Replaces the table's 0 with the source's own mask. The same mask is read again for the
        // cursor attributes below, which keeps the two answers in agreement.
        n32 = source.positioned_statements();
        break;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1: {
        // The cursor is forward-only: what positioned statements do is said
        // for that kind alone.
        const SQLUINTEGER ps = source.positioned_statements();
        // The SQL_PS_ and SQL_CA1_ constants use different bits for the same ability, so the mask
        // can't be copied and is translated bit by bit. The bits are added with |= to keep
        // SQL_CA1_NEXT from the table. A source that offers only positioned delete gives 0x1 |
        // 0x4000 = 0x4001.
        if (ps & SQL_PS_POSITIONED_UPDATE) n32 |= SQL_CA1_POSITIONED_UPDATE;
        if (ps & SQL_PS_POSITIONED_DELETE) n32 |= SQL_CA1_POSITIONED_DELETE;
        if (ps & SQL_PS_SELECT_FOR_UPDATE) n32 |= SQL_CA1_SELECT_FOR_UPDATE;
        break;
    }
    // Other types keep the table's number. get_info calls this for every numeric answer, so most
    // types are expected to end here.
    default:
        break;
    }
}

} // namespace

// Works in two steps: the switch finds the answer and its shape (text, number or handle), then one
// of three blocks writes it. A null value is allowed for numbers and handles, and length is still
// filled in, in bytes. The size argument matters only for text; for the other shapes the caller
// must supply a variable of the right width. Diagnostics are posted on dbc, so the caller clears
// old ones first.
SQLRETURN get_info(Dbc *dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                   SQLSMALLINT *length, bool wide) {
    std::string text;
    // Text is the default shape, so the cases that only assign text need no flag. A new numeric or
    // handle case must change the flags, or it would be sent out as an empty string.
    bool is_text = true;
    SQLULEN handle_value = 0;
    bool is_handle = false;
    const DriverInfo &d = driver_info();
    // Stays null for every type answered by its own case. The number block below relies on that
    // and has to test for SQL_FILE_USAGE before it looks at entry.
    const InfoEntry *entry = nullptr;
    switch (type) {
    case SQL_DRIVER_NAME:
        text = d.driver_name;
        break;
    case SQL_DRIVER_VER:
        text = d.driver_version;
        break;
    case SQL_DBMS_NAME:
        text = d.dbms_name;
        break;
    case SQL_DBMS_VER:
        text = d.dbms_version;
        break;
    case SQL_DATA_SOURCE_NAME:
        text = dbc->dsn;
        break;
    case SQL_SERVER_NAME:
        text = dbc->dsn;
        break;
    case SQL_DATABASE_NAME:
        text = dbc->source ? dbc->source->database() : std::string();
        break;
    case SQL_USER_NAME:
        text = "";
        break;
    case SQL_TABLE_TERM:
        text = d.table_term;
        break;
    case SQL_DATA_SOURCE_READ_ONLY:
        // The || binds tighter than the ?:, so this reads as (no source, or a read-only source) ?
        // "Y" : "N". Without a source the cautious answer is "Y", and the null test comes first so
        // that read_only() is not called through a null pointer.
        text = !dbc->source || dbc->source->read_only() ? "Y" : "N";
        break;
    case SQL_DRIVER_HENV:
        is_handle = true;
        // The handle goes out as an integer as wide as a pointer. Going through uintptr_t makes
        // the conversion from pointer to integer explicit before the cast to the ODBC type.
        handle_value = (SQLULEN)(uintptr_t)dbc->env;
        break;
    case SQL_DRIVER_HDBC:
        is_handle = true;
        handle_value = (SQLULEN)(uintptr_t)dbc;
        break;
    case SQL_FILE_USAGE:
        // Only the shape is settled here; the number itself depends on driver_info() and is chosen
        // in the number block.
        is_text = false;
        break;
    default:
        // Everything without a case of its own comes from the table. A type in neither place is
        // reported as an error and nothing is written to the caller's buffers.
        entry = find_info(type);
        if (!entry) {
            post(dbc->diag, dbc, "HY096", "Information type out of range: %u", type);
            return SQL_ERROR;
        }
        is_text = entry->kind == Info::text;
        if (is_text) text = entry->text;
    }
    // Handles leave before the number and text blocks. is_text is still true at this point, so
    // without this early return the caller would get an empty string.
    if (is_handle) {
        if (value) *(SQLULEN *)value = handle_value;
        if (length) *length = sizeof(SQLULEN);
        return SQL_SUCCESS;
    }
    if (!is_text) {
        SQLUSMALLINT n16 = 0;
        SQLUINTEGER n32 = 0;
        bool small = false;
        // This test has to come first: SQL_FILE_USAGE has no table row, so entry is null here and
        // the next branch would dereference it.
        if (type == SQL_FILE_USAGE) {
            small = true;
            n16 = d.file_based ? SQL_FILE_TABLE : SQL_FILE_NOT_SUPPORTED;
        } else if (entry->kind == Info::u16) {
            small = true;
            n16 = (SQLUSMALLINT)entry->number;
        } else {
            n32 = entry->number;
        }
        // Runs after the table's number is loaded and before anything is written, so the source
        // can override it or add bits to it. With no source the table's answer stands.
        if (dbc->source) data_source_number(*dbc->source, type, n16, n32);
        // The width written must match what ODBC defines for the type: storing four bytes in a
        // caller's 16-bit variable would overwrite its neighbour, and storing two in a 32-bit one
        // would leave the rest unset.
        if (small) {
            if (value) *(SQLUSMALLINT *)value = n16;
            if (length) *length = sizeof n16;
        } else {
            if (value) *(SQLUINTEGER *)value = n32;
            if (length) *length = sizeof n32;
        }
        return SQL_SUCCESS;
    }
    // Checked only on the text path, because size has no meaning for numbers and handles; a
    // negative size with a numeric type is ignored.
    if (size < 0) {
        post(dbc->diag, dbc, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
    }
    // A true result means the text did not fit. That is a warning and not a failure: the call
    // returns SQL_SUCCESS_WITH_INFO with 01004. The wide flag picks the character width of the
    // output and is the only thing in which SQLGetInfo and SQLGetInfoW differ here.
    if (put_string16(text, StrOut{value, size, wide, true}, length)) {
        post(dbc->diag, dbc, "01004", "String data, right truncated");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

namespace {

// The functions the kit implements.
constexpr SQLUSMALLINT supported_functions[] = {
    SQL_API_SQLALLOCCONNECT,
    SQL_API_SQLALLOCENV,
    SQL_API_SQLALLOCHANDLE,
    SQL_API_SQLALLOCSTMT,
    SQL_API_SQLBINDCOL,
    SQL_API_SQLBINDPARAMETER,
    SQL_API_SQLBROWSECONNECT,
    SQL_API_SQLCANCEL,
    SQL_API_SQLCANCELHANDLE,
    SQL_API_SQLCLOSECURSOR,
    SQL_API_SQLCOLATTRIBUTE,
    SQL_API_SQLCOLUMNPRIVILEGES,
    SQL_API_SQLCOLUMNS,
    SQL_API_SQLCONNECT,
    SQL_API_SQLCOPYDESC,
    SQL_API_SQLDESCRIBECOL,
    SQL_API_SQLDESCRIBEPARAM, // in params.cpp, with the data at execution
    SQL_API_SQLDISCONNECT,
    SQL_API_SQLDRIVERCONNECT,
    SQL_API_SQLENDTRAN,
    SQL_API_SQLERROR,
    SQL_API_SQLEXECDIRECT,
    SQL_API_SQLEXECUTE,
    SQL_API_SQLFETCH,
    SQL_API_SQLFETCHSCROLL,
    SQL_API_SQLFOREIGNKEYS,
    SQL_API_SQLFREECONNECT,
    SQL_API_SQLFREEENV,
    SQL_API_SQLFREEHANDLE,
    SQL_API_SQLFREESTMT,
    SQL_API_SQLGETCONNECTATTR,
    SQL_API_SQLGETCONNECTOPTION,
    SQL_API_SQLGETCURSORNAME,
    SQL_API_SQLGETDATA,
    SQL_API_SQLGETDESCFIELD,
    SQL_API_SQLGETDESCREC,
    SQL_API_SQLGETDIAGFIELD,
    SQL_API_SQLGETDIAGREC,
    SQL_API_SQLGETENVATTR,
    SQL_API_SQLGETFUNCTIONS,
    SQL_API_SQLGETINFO,
    SQL_API_SQLGETSTMTATTR,
    SQL_API_SQLGETSTMTOPTION,
    SQL_API_SQLGETTYPEINFO,
    SQL_API_SQLMORERESULTS,
    SQL_API_SQLNATIVESQL,
    SQL_API_SQLNUMPARAMS,
    SQL_API_SQLNUMRESULTCOLS,
    SQL_API_SQLPARAMDATA,
    SQL_API_SQLPREPARE,
    SQL_API_SQLPRIMARYKEYS,
    SQL_API_SQLPROCEDURECOLUMNS,
    SQL_API_SQLPROCEDURES,
    SQL_API_SQLPUTDATA,
    SQL_API_SQLROWCOUNT,
    SQL_API_SQLSETCONNECTATTR,
    SQL_API_SQLSETCONNECTOPTION,
    SQL_API_SQLSETCURSORNAME,
    SQL_API_SQLSETDESCFIELD,
    SQL_API_SQLSETDESCREC,
    SQL_API_SQLSETENVATTR,
    SQL_API_SQLSETSTMTATTR,
    SQL_API_SQLSETSTMTOPTION,
    SQL_API_SQLSPECIALCOLUMNS,
    SQL_API_SQLSTATISTICS,
    SQL_API_SQLTABLEPRIVILEGES,
    SQL_API_SQLTABLES,
    SQL_API_SQLTRANSACT,
    SQL_API_SQLCOLATTRIBUTES,
};

// Stops the build when a type is added to the table twice; otherwise find_info would use the first
// row and the second would have no effect.
static_assert(each_type_once(), "each information type has one answer");

// Answers for a single function by searching the same list that SQLGetFunctions uses to fill its
// arrays, so the three forms of its answer can't disagree.
bool supported(SQLUSMALLINT id) {
    return std::find(std::begin(supported_functions), std::end(supported_functions), id) !=
           std::end(supported_functions);
}

} // namespace

} // namespace qbd

using namespace qbd;

namespace {

// SQLGetInfo in either character width.
SQLRETURN get_info_entry(const char *entry, SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value,
                         SQLSMALLINT size, SQLSMALLINT *length, bool wide) {
    // A handle that isn't recognised gives no connection to post a diagnostic on or to trace with,
    // so the bare return code is all the caller gets.
    Dbc *dbc = find_dbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    Frame frame(dbc);
    // Old records are dropped before any new one can be posted. Clearing later would erase the
    // diagnostics of this very call.
    clear_diag(dbc);
    SQLRETURN rc;
    // get_info is reached only on an open connection; before that every information type fails
    // with 08003, even those whose answer is constant.
    if (!dbc->connected) {
        post(dbc->diag, dbc, "08003", "Connection not open");
        rc = SQL_ERROR;
    } else {
        rc = get_info(dbc, type, value, size, length, wide);
    }
    // Both outcomes reach this point, so failed calls are traced as well. The entry name shows
    // which of the two character widths the application called.
    trace(dbc, "%s(%p, %u, %p, %i) = %e", entry, handle, (int)type, value, (int)size, (int)rc);
    return finish(dbc->diag, rc);
}

} // namespace

// The ODBC entry points: the only symbols a driver exports.
#pragma GCC visibility push(default)
extern "C" {

// The narrow form. Numbers and handles come out the same as from SQLGetInfoW; only text differs.
SQLRETURN SQL_API SQLGetInfo(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                             SQLSMALLINT *length) {
    return get_info_entry("SQLGetInfo", handle, type, value, size, length, false);
}

SQLRETURN SQL_API SQLGetInfoW(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                              SQLSMALLINT *length) {
    return get_info_entry("SQLGetInfoW", handle, type, value, size, length, true);
}

// The id decides how much is written to out: 250 elements for SQL_API_ODBC3_ALL_FUNCTIONS, 100 for
// SQL_API_ALL_FUNCTIONS, and one for a single function. There is no length argument, so the caller
// must supply an array of the matching size.
SQLRETURN SQL_API SQLGetFunctions(SQLHDBC handle, SQLUSMALLINT id, SQLUSMALLINT *out) {
    Dbc *dbc = find_dbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    Frame frame(dbc);
    clear_diag(dbc);
    SQLRETURN rc = SQL_SUCCESS;
    // Comes before the choice of form because each form that succeeds writes through out.
    if (!out) {
        post(dbc->diag, dbc, "HY009", "Invalid use of null pointer");
        rc = SQL_ERROR;
    } else if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
        // The bitmap has 16 functions to an element. It is cleared first because the loop only
        // sets bits, and whatever the caller's array held would otherwise show up as supported
        // functions.
        std::memset(out, 0, sizeof(SQLUSMALLINT) * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE);
        // The upper bits of the id select the element and the lowest four the bit.
        // SQL_API_SQLALLOCHANDLE is 1001, so 1001 >> 4 = 62 and 1001 & 0xF = 9: bit 9 of out[62]
        // is set. The cast is needed because the | is computed as int.
        for (SQLUSMALLINT f : supported_functions)
            out[f >> 4] = (SQLUSMALLINT)(out[f >> 4] | (1 << (f & 0xF)));
    } else if (id == SQL_API_ALL_FUNCTIONS) {
        // The older form has one element per function, indexed directly by the id. Ids of 100 and
        // above, such as 1001 for SQLAllocHandle, have no place in it and are skipped by the test
        // in the loop, which keeps the write inside the array.
        std::memset(out, 0, sizeof(SQLUSMALLINT) * 100);
        for (SQLUSMALLINT f : supported_functions)
            if (f < 100) out[f] = SQL_TRUE;
    } else if (id <= SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16) {
        *out = supported(id) ? SQL_TRUE : SQL_FALSE;
    } else {
        // Reached for ids above 250 * 16 = 4000, the range the bitmap covers. An id within the
        // range that isn't in the list is no error and gets SQL_FALSE. The two special ids lie
        // within the range too, so they have to be tested before it.
        post(dbc->diag, dbc, "HY095", "Function type out of range: %u", id);
        rc = SQL_ERROR;
    }
    trace(dbc, "SQLGetFunctions(%p, %u) = %e", handle, (int)id, (int)rc);
    return finish(dbc->diag, rc);
}

} // extern "C"
#pragma GCC visibility pop
