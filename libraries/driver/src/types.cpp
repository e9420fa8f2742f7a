// SQL types: the kit's table of the common types (for SQLGetTypeInfo), and
// the descriptor fields every column of a type reports (octet length,
// display size, precision, radix, literal affixes, ...).
#include "kit.h"

namespace qbd {

namespace {

// Holds the fixed facts about the common SQL types and turns a result column into the descriptor
// record that reports it. The table supplies what depends on the type alone, such as literal
// affixes and searchability, while the switch in describe_column works out lengths and display
// sizes from the column's own size. Lookups use the ODBC 3 type codes throughout; the older date
// and time codes are put in only for the reported concise type. Rows run in ascending order of
// type code, from SQL_BIT to SQL_TYPE_TIMESTAMP.
constexpr TypeInfo type_table[] = {
    // name, type, size, prefix, suffix, params, case, searchable, unsigned, fixed, min, max, radix
    {"BIT", SQL_BIT, 1, nullptr, nullptr, nullptr, SQL_FALSE, SQL_PRED_BASIC, -1, SQL_FALSE, -1, -1,
     0},
    {"TINYINT", SQL_TINYINT, 3, nullptr, nullptr, nullptr, SQL_FALSE, SQL_PRED_BASIC, SQL_FALSE,
     SQL_FALSE, 0, 0, 10},
    {"BIGINT", SQL_BIGINT, 19, nullptr, nullptr, nullptr, SQL_FALSE, SQL_PRED_BASIC, SQL_FALSE,
     SQL_FALSE, 0, 0, 10},
    {"LONGVARBINARY", SQL_LONGVARBINARY, 2147483647, "X'", "'", nullptr, SQL_FALSE, SQL_PRED_NONE,
     -1, SQL_FALSE, -1, -1, 0},
    {"VARBINARY", SQL_VARBINARY, 8000, "X'", "'", "max length", SQL_FALSE, SQL_PRED_BASIC, -1,
     SQL_FALSE, -1, -1, 0},
    {"LONGVARCHAR", SQL_LONGVARCHAR, 2147483647, "'", "'", nullptr, SQL_TRUE, SQL_PRED_CHAR, -1,
     SQL_FALSE, -1, -1, 0},
    {"CHAR", SQL_CHAR, 8000, "'", "'", "length", SQL_TRUE, SQL_SEARCHABLE, -1, SQL_FALSE, -1, -1,
     0},
    {"NUMERIC", SQL_NUMERIC, 38, nullptr, nullptr, "precision,scale", SQL_FALSE, SQL_PRED_BASIC,
     SQL_FALSE, SQL_FALSE, 0, 38, 10},
    {"DECIMAL", SQL_DECIMAL, 38, nullptr, nullptr, "precision,scale", SQL_FALSE, SQL_PRED_BASIC,
     SQL_FALSE, SQL_FALSE, 0, 38, 10},
    {"INTEGER", SQL_INTEGER, 10, nullptr, nullptr, nullptr, SQL_FALSE, SQL_PRED_BASIC, SQL_FALSE,
     SQL_FALSE, 0, 0, 10},
    {"SMALLINT", SQL_SMALLINT, 5, nullptr, nullptr, nullptr, SQL_FALSE, SQL_PRED_BASIC, SQL_FALSE,
     SQL_FALSE, 0, 0, 10},
    {"REAL", SQL_REAL, 24, nullptr, nullptr, nullptr, SQL_FALSE, SQL_PRED_BASIC, SQL_FALSE,
     SQL_FALSE, -1, -1, 2},
    {"DOUBLE", SQL_DOUBLE, 53, nullptr, nullptr, nullptr, SQL_FALSE, SQL_PRED_BASIC, SQL_FALSE,
     SQL_FALSE, -1, -1, 2},
    {"VARCHAR", SQL_VARCHAR, 8000, "'", "'", "max length", SQL_TRUE, SQL_SEARCHABLE, -1, SQL_FALSE,
     -1, -1, 0},
    {"DATE", SQL_TYPE_DATE, 10, "'", "'", nullptr, SQL_FALSE, SQL_PRED_BASIC, -1, SQL_FALSE, -1, -1,
     0},
    // Up to nine fraction digits of the seconds.
    {"TIME", SQL_TYPE_TIME, 18, "'", "'", nullptr, SQL_FALSE, SQL_PRED_BASIC, -1, SQL_FALSE, 0, 9,
     0},
    {"TIMESTAMP", SQL_TYPE_TIMESTAMP, 29, "'", "'", nullptr, SQL_FALSE, SQL_PRED_BASIC, -1,
     SQL_FALSE, 0, 9, 0},
};

} // namespace

// Returns a pointer into the constant table, which the caller must not free, or null for a type
// without a row, such as SQL_WVARCHAR, SQL_BINARY or SQL_FLOAT. Callers have to handle the null.
const TypeInfo *standard_type_info(SQLSMALLINT data_type) {
    for (const TypeInfo &t : type_table)
        if (t.data_type == data_type) return &t;
    return nullptr;
}

// ODBC 2 applications know date, time and timestamp under other codes; the remaining types keep
// theirs in both versions.
SQLSMALLINT version_type(SQLSMALLINT type, bool odbc2) {
    if (!odbc2) return type;
    switch (type) {
    case SQL_TYPE_DATE:
        return SQL_DATE;
    case SQL_TYPE_TIME:
        return SQL_TIME;
    case SQL_TYPE_TIMESTAMP:
        return SQL_TIMESTAMP;
    default:
        return type;
    }
}

void describe_column(DescRecord &r, const Column &c, bool odbc2) {
    // Starts from a fresh record, so nothing from an earlier column survives in the fields that
    // the switch below leaves alone.
    r = DescRecord();
    r.name = c.name;
    r.label = c.name;
    r.base_column_name = c.name;
    r.table_name = c.table_name;
    r.base_table_name = c.table_name;
    r.unnamed = c.name.empty() ? SQL_UNNAMED : SQL_NAMED;
    r.nullable = c.nullable;
    r.concise_type = version_type(c.sql_type, odbc2);
    // Provisional for dates and times: the switch replaces it with SQL_DATETIME plus an interval
    // code, while concise_type keeps the specific type.
    r.type = c.sql_type;
    r.updatable = SQL_ATTR_READONLY;
    // Looks up the unconverted type, because the table has no rows for the ODBC 2 codes.
    const TypeInfo *info = standard_type_info(c.sql_type);
    // The column's own type name wins, then the table's; a type found in neither place gets an
    // empty name.
    r.type_name = !c.type_name.empty() ? c.type_name : info ? info->type_name : "";
    r.local_type_name = r.type_name;
    if (info) {
        r.literal_prefix = info->literal_prefix ? info->literal_prefix : "";
        r.literal_suffix = info->literal_suffix ? info->literal_suffix : "";
        r.searchable = info->searchable;
        r.case_sensitive = info->case_sensitive;
        // Only an explicit SQL_FALSE reports a signed type. The -1 of character, binary, bit and
        // date rows therefore comes out as SQL_TRUE.
        r.unsigned_attr = info->unsigned_attribute == SQL_FALSE ? SQL_FALSE : SQL_TRUE;
        r.num_prec_radix = info->num_prec_radix;
    }
    const SQLULEN size = c.column_size;
    switch (c.sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
        r.length = size;
        r.octet_length = (SQLLEN)size * 4; // UTF-8: up to four bytes a character
        r.display_size = (SQLLEN)size;
        break;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        r.length = size;
        r.octet_length = (SQLLEN)size * 2;
        r.display_size = (SQLLEN)size;
        break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        r.length = size;
        r.octet_length = (SQLLEN)size;
        // Each byte is displayed as two hexadecimal digits, so a VARBINARY(10) needs 20
        // characters.
        r.display_size = (SQLLEN)size * 2;
        break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        r.precision = (SQLSMALLINT)size;
        r.scale = c.decimal_digits;
        r.length = size;
        // Two more than the digits, for a sign and a decimal point: NUMERIC(5,2) can hold -999.99,
        // which is 7 characters.
        r.octet_length = (SQLLEN)size + 2;
        r.display_size = (SQLLEN)size + 2;
        r.fixed_prec_scale = SQL_FALSE;
        break;
    case SQL_BIT:
        r.length = 1;
        r.precision = 1;
        r.octet_length = 1;
        r.display_size = 1;
        break;
    case SQL_TINYINT:
        r.precision = 3;
        r.length = 3;
        r.octet_length = 1;
        // The integer types leave one place for the sign beyond their precision: -128 takes 4
        // characters here, and -2147483648 takes 11 for SQL_INTEGER.
        r.display_size = 4;
        break;
    case SQL_SMALLINT:
        r.precision = 5;
        r.length = 5;
        r.octet_length = 2;
        r.display_size = 6;
        break;
    case SQL_INTEGER:
        r.precision = 10;
        r.length = 10;
        r.octet_length = 4;
        r.display_size = 11;
        break;
    case SQL_BIGINT:
        r.precision = 19;
        r.length = 19;
        r.octet_length = 8;
        r.display_size = 20;
        break;
    case SQL_REAL:
        // Precision counts binary digits, in line with the table's radix of 2, while length counts
        // decimal digits. The same split holds for the 53 and 15 of SQL_DOUBLE.
        r.precision = 24;
        r.length = 7;
        r.octet_length = 4;
        r.display_size = 14;
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        r.precision = 53;
        r.length = 15;
        r.octet_length = 8;
        r.display_size = 24;
        break;
    case SQL_TYPE_DATE:
        r.type = SQL_DATETIME;
        r.datetime_interval_code = SQL_CODE_DATE;
        r.length = 10;
        r.octet_length = sizeof(SQL_DATE_STRUCT);
        r.display_size = 10;
        break;
    case SQL_TYPE_TIME:
        r.type = SQL_DATETIME;
        r.datetime_interval_code = SQL_CODE_TIME;
        // Without a column size, falls back to the 8 characters of hh:mm:ss. A size that is given
        // is taken as it stands, so 18 covers a point and nine fraction digits.
        r.length = size ? size : 8;
        r.precision = c.decimal_digits;
        r.octet_length = sizeof(SQL_TIME_STRUCT);
        r.display_size = (SQLLEN)r.length;
        break;
    case SQL_TYPE_TIMESTAMP:
        r.type = SQL_DATETIME;
        r.datetime_interval_code = SQL_CODE_TIMESTAMP;
        // 19 is the width of yyyy-mm-dd hh:mm:ss; with a point and nine fraction digits it becomes
        // the 29 of the table.
        r.length = size ? size : 19;
        r.precision = c.decimal_digits;
        r.octet_length = sizeof(SQL_TIMESTAMP_STRUCT);
        r.display_size = (SQLLEN)r.length;
        break;
    // Types not listed above report the column size unchanged for all three measures.
    default:
        r.length = size;
        r.octet_length = (SQLLEN)size;
        r.display_size = (SQLLEN)size;
        break;
    }
    // Runs after the switch and has the last word on scale: decimals, times and timestamps take
    // the column's decimal digits, and the other types get 0.
    r.scale = (c.sql_type == SQL_NUMERIC || c.sql_type == SQL_DECIMAL) ? c.decimal_digits : 0;
    if (c.sql_type == SQL_TYPE_TIMESTAMP || c.sql_type == SQL_TYPE_TIME) r.scale = c.decimal_digits;
}

// Builds a column description from constants, with no result behind it. Fields not set here, such
// as the table name, keep the defaults of Column. The name must not be null if Column holds it as
// a string.
Column catalog_column(const char *name, SQLSMALLINT type, SQLULEN size, SQLSMALLINT nullable) {
    Column c;
    c.name = name;
    c.sql_type = type;
    c.nullable = nullable;
    // For the two integer types the size argument is ignored in favour of the precision that the
    // table also gives, 5 and 10. For the other types the caller's size is used as passed.
    switch (type) {
    case SQL_SMALLINT:
        c.column_size = 5;
        break;
    case SQL_INTEGER:
        c.column_size = 10;
        break;
    default:
        c.column_size = size;
    }
    return c;
}

} // namespace qbd
