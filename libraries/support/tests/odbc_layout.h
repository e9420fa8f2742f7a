/* Everything whose layout or value must match the platform's ODBC headers:
 * one list, expanded once with the library's own definitions (in C) and
 * once with the platform's (in C++). */
#ifndef QBTEST_ODBC_LAYOUT_H
#define QBTEST_ODBC_LAYOUT_H

#include <stddef.h>

// The lists are laid out by hand: one entry per line would hide them.
// clang-format off
#define ODBC_TYPES(X)                                                                              \
    X(SQLCHAR)                                                                                     \
    X(SQLSCHAR) X(SQLSMALLINT) X(SQLUSMALLINT) X(SQLINTEGER) X(SQLUINTEGER) X(SQLLEN) X(SQLULEN)   \
        X(SQLRETURN) X(SQLPOINTER) X(SQLHANDLE) X(SQLWCHAR) X(SQLDOUBLE) X(SQLREAL) X(SQLBIGINT)   \
            X(SQLUBIGINT) X(SQLINTERVAL) X(SQL_NUMERIC_STRUCT) X(SQL_DATE_STRUCT)                  \
                X(SQL_TIME_STRUCT) X(SQL_TIMESTAMP_STRUCT) X(SQL_YEAR_MONTH_STRUCT)                \
                    X(SQL_DAY_SECOND_STRUCT) X(SQL_INTERVAL_STRUCT) X(DATE_STRUCT) X(TIME_STRUCT)  \
                        X(TIMESTAMP_STRUCT)

// Fields as (type, member) pairs, so the same list can feed the offset macro and the size macro. A
// member may be a path: intval.year_month.month and intval.day_second.fraction reach into both
// arms of the interval union, where a wrong arm could hide behind a right total size. A new pair
// must name a member that exists under the same spelling in both sets of definitions, or one of
// the two expansions stops compiling. Bit-fields cannot be listed, since neither offsetof nor
// sizeof accepts them.
#define ODBC_FIELDS(X)                                                                             \
    X(SQL_NUMERIC_STRUCT, precision)                                                               \
    X(SQL_NUMERIC_STRUCT, scale) X(SQL_NUMERIC_STRUCT, sign) X(SQL_NUMERIC_STRUCT, val)            \
        X(SQL_DATE_STRUCT, year) X(SQL_DATE_STRUCT, month) X(SQL_DATE_STRUCT, day)                 \
            X(SQL_TIME_STRUCT, hour) X(SQL_TIME_STRUCT, minute) X(SQL_TIME_STRUCT, second)         \
                X(SQL_TIMESTAMP_STRUCT, year) X(SQL_TIMESTAMP_STRUCT, month)                       \
                    X(SQL_TIMESTAMP_STRUCT, day) X(SQL_TIMESTAMP_STRUCT, hour) X(                  \
                        SQL_TIMESTAMP_STRUCT, minute) X(SQL_TIMESTAMP_STRUCT, second)              \
                        X(SQL_TIMESTAMP_STRUCT, fraction) X(SQL_YEAR_MONTH_STRUCT, year) X(        \
                            SQL_YEAR_MONTH_STRUCT, month) X(SQL_DAY_SECOND_STRUCT, day)            \
                            X(SQL_DAY_SECOND_STRUCT, hour) X(SQL_DAY_SECOND_STRUCT, minute) X(     \
                                SQL_DAY_SECOND_STRUCT, second) X(SQL_DAY_SECOND_STRUCT, fraction)  \
                                X(SQL_INTERVAL_STRUCT, interval_type)                              \
                                    X(SQL_INTERVAL_STRUCT, interval_sign)                          \
                                        X(SQL_INTERVAL_STRUCT, intval)                             \
                                            X(SQL_INTERVAL_STRUCT, intval.year_month.month)        \
                                                X(SQL_INTERVAL_STRUCT, intval.day_second.fraction)

// Constants compared by value. An entry may be a macro or an enumerator, as the SQL_IS_ names are
// in the usual headers, because the expansion uses it as an expression and never asks the
// preprocessor whether it is defined. Different names may share a value, for example SQL_DATE and
// SQL_DATETIME are both 9 and SQL_TIME and SQL_INTERVAL are both 10, so a fact has to be looked up
// by its name and not by its number.
#define ODBC_CODES(X)                                                                                                                                   \
    X(SQL_SUCCESS)                                                                                                                                      \
    X(SQL_SUCCESS_WITH_INFO) X(SQL_STILL_EXECUTING) X(SQL_NEED_DATA) X(SQL_NO_DATA) X(SQL_ERROR) X(                                                     \
        SQL_INVALID_HANDLE) X(SQL_NTS) X(SQL_NULL_DATA) X(SQL_UNKNOWN_TYPE) X(SQL_CHAR) X(SQL_NUMERIC)                                                  \
        X(SQL_DECIMAL) X(SQL_INTEGER) X(SQL_SMALLINT) X(SQL_FLOAT) X(SQL_REAL) X(SQL_DOUBLE) X(                                                         \
            SQL_DATETIME) X(SQL_DATE) X(SQL_INTERVAL) X(SQL_TIME) X(SQL_TIMESTAMP) X(SQL_VARCHAR)                                                       \
            X(SQL_TYPE_DATE) X(SQL_TYPE_TIME) X(SQL_TYPE_TIMESTAMP) X(SQL_LONGVARCHAR) X(SQL_BINARY) X(                                                 \
                SQL_VARBINARY) X(SQL_LONGVARBINARY) X(SQL_BIGINT) X(SQL_TINYINT) X(SQL_BIT) X(SQL_WCHAR)                                                \
                X(SQL_WVARCHAR) X(SQL_WLONGVARCHAR) X(SQL_GUID) X(SQL_CODE_DATE) X(SQL_CODE_TIME) X(                                                    \
                    SQL_CODE_TIMESTAMP) X(SQL_CODE_YEAR) X(SQL_CODE_MONTH) X(SQL_CODE_DAY)                                                              \
                    X(SQL_CODE_HOUR) X(SQL_CODE_MINUTE) X(SQL_CODE_SECOND) X(SQL_CODE_YEAR_TO_MONTH) X(                                                 \
                        SQL_CODE_DAY_TO_HOUR) X(SQL_CODE_DAY_TO_MINUTE) X(SQL_CODE_DAY_TO_SECOND)                                                       \
                        X(SQL_CODE_HOUR_TO_MINUTE) X(SQL_CODE_HOUR_TO_SECOND) X(SQL_CODE_MINUTE_TO_SECOND) X(                                           \
                            SQL_INTERVAL_YEAR) X(SQL_INTERVAL_MONTH) X(SQL_INTERVAL_DAY) X(SQL_INTERVAL_HOUR)                                           \
                            X(SQL_INTERVAL_MINUTE) X(SQL_INTERVAL_SECOND) X(SQL_INTERVAL_YEAR_TO_MONTH) X(                                              \
                                SQL_INTERVAL_DAY_TO_HOUR) X(SQL_INTERVAL_DAY_TO_MINUTE)                                                                 \
                                X(SQL_INTERVAL_DAY_TO_SECOND) X(SQL_INTERVAL_HOUR_TO_MINUTE) X(SQL_INTERVAL_HOUR_TO_SECOND) X(                          \
                                    SQL_INTERVAL_MINUTE_TO_SECOND) X(SQL_IS_YEAR) X(SQL_IS_MONTH)                                                       \
                                    X(SQL_IS_DAY) X(SQL_IS_HOUR) X(SQL_IS_MINUTE) X(SQL_IS_SECOND) X(SQL_IS_YEAR_TO_MONTH) X(                           \
                                        SQL_IS_DAY_TO_HOUR) X(SQL_IS_DAY_TO_MINUTE) X(SQL_IS_DAY_TO_SECOND)                                             \
                                        X(SQL_IS_HOUR_TO_MINUTE) X(SQL_IS_HOUR_TO_SECOND) X(                                                            \
                                            SQL_IS_MINUTE_TO_SECOND) X(SQL_SIGNED_OFFSET) X(SQL_UNSIGNED_OFFSET)                                        \
                                            X(SQL_C_CHAR) X(SQL_C_WCHAR) X(SQL_C_LONG) X(SQL_C_SHORT) X(                                                \
                                                SQL_C_FLOAT) X(SQL_C_DOUBLE) X(SQL_C_NUMERIC)                                                           \
                                                X(SQL_C_DEFAULT) X(SQL_C_DATE) X(SQL_C_TIME) X(SQL_C_TIMESTAMP) X(                                      \
                                                    SQL_C_TYPE_DATE) X(SQL_C_TYPE_TIME) X(SQL_C_TYPE_TIMESTAMP)                                         \
                                                    X(SQL_C_INTERVAL_YEAR) X(SQL_C_INTERVAL_MONTH) X(                                                   \
                                                        SQL_C_INTERVAL_DAY) X(SQL_C_INTERVAL_HOUR) X(SQL_C_INTERVAL_MINUTE)                             \
                                                        X(SQL_C_INTERVAL_SECOND) X(SQL_C_INTERVAL_YEAR_TO_MONTH) X(                                     \
                                                            SQL_C_INTERVAL_DAY_TO_HOUR) X(SQL_C_INTERVAL_DAY_TO_MINUTE) X(SQL_C_INTERVAL_DAY_TO_SECOND) \
                                                            X(SQL_C_INTERVAL_HOUR_TO_MINUTE) X(SQL_C_INTERVAL_HOUR_TO_SECOND) X(                        \
                                                                SQL_C_INTERVAL_MINUTE_TO_SECOND) X(SQL_C_BINARY)                                        \
                                                                X(SQL_C_BIT) X(SQL_C_SBIGINT) X(SQL_C_UBIGINT) X(                                       \
                                                                    SQL_C_TINYINT) X(SQL_C_SLONG) X(SQL_C_SSHORT)                                       \
                                                                    X(SQL_C_STINYINT) X(SQL_C_ULONG) X(                                                 \
                                                                        SQL_C_USHORT) X(SQL_C_UTINYINT)                                                 \
                                                                        X(SQL_C_GUID) X(SQL_DIAG_RETURNCODE) X(                                         \
                                                                            SQL_DIAG_NUMBER) X(SQL_DIAG_ROW_COUNT)                                      \
                                                                            X(SQL_DIAG_SQLSTATE) X(                                                     \
                                                                                SQL_DIAG_NATIVE) X(SQL_DIAG_MESSAGE_TEXT)                               \
                                                                                X(SQL_DIAG_DYNAMIC_FUNCTION) X(                                         \
                                                                                    SQL_DIAG_CLASS_ORIGIN) X(SQL_DIAG_SUBCLASS_ORIGIN)                  \
                                                                                    X(                                                                  \
                                                                                        SQL_DIAG_CONNECTION_NAME) X(SQL_DIAG_SERVER_NAME)               \
                                                                                        X(SQL_DIAG_DYNAMIC_FUNCTION_CODE) X(                            \
                                                                                            SQL_DIAG_CURSOR_ROW_COUNT)                                  \
                                                                                            X(SQL_DIAG_ROW_NUMBER) X(                                   \
                                                                                                SQL_DIAG_COLUMN_NUMBER)                                 \
                                                                                                X(SQL_MAX_NUMERIC_LEN)                                  \
                                                                                                    X(SQL_FALSE)                                        \
                                                                                                        X(SQL_TRUE)

/* One measured fact: "sizeof T", "offsetof T.f" or a code's value. */
struct odbc_fact {
    // Points to a string literal, so it lives as long as the program and is not to be freed. A
    // null pointer here ends a table. A loop must test this field and not the value, since zero is
    // an ordinary value: SQL_SUCCESS is 0 and so is the offset of a first member.
    const char *name;
    // Signed and wide enough for both kinds of number kept here: sizes and offsets, which start
    // out as size_t, and codes, some of which are negative, such as SQL_NTS with -3 and
    // SQL_NULL_DATA with -1.
    long long value;
};

#ifdef __cplusplus
extern "C" {
#endif
/* The facts of the library's own definitions; ends with a null name. */
extern const struct odbc_fact own_odbc_facts[];
#ifdef __cplusplus
}
#endif

// The comma at the end belongs to the entry: the lists put nothing between their items, so without
// it two neighbouring initializers would not parse. The # operator keeps the type's spelling, and
// the adjacent literals join, so SQLCHAR gives the entry "sizeof SQLCHAR" with the value 1.
#define ODBC_FACT_SIZE(T) {"sizeof " #T, (long long)sizeof(T)},
// A nested path stays whole in the text, dots included, as in "offsetof
// SQL_INTERVAL_STRUCT.intval.day_second.fraction". With the usual 16-bit year, the month of
// SQL_DATE_STRUCT gives the value 2.
#define ODBC_FACT_FIELD(T, F) {"offsetof " #T "." #F, (long long)offsetof(T, F)},
// The null pointer is never followed, because sizeof does not evaluate its operand. The size is
// needed next to the offset since padding can hide a changed width: interval_sign normally takes 2
// bytes at offset 4 with intval at 8, and widening it to 4 bytes would move no member and leave
// the struct as large as before. For an array such as val it gives the bytes of the whole array.
#define ODBC_FACT_FIELD_SIZE(T, F) {"sizeof " #T "." #F, (long long)sizeof(((T *)0)->F)},
// C is stringized before it is expanded, so the text is the constant's name while the second part
// is its value: SQL_NTS becomes "SQL_NTS" with -3. This holds because the lists hand the name
// straight to this macro; one more macro layer that takes the name as an argument and passes it on
// would expand it first and put the number into the text.
#define ODBC_FACT_CODE(C) {#C, (long long)(C)},
// The body of an array initializer: all type sizes, then all offsets, then the sizes of the same
// fields, then the codes. It ends in a comma, so a terminating entry can follow directly, as the
// {0, 0} in the C table does. The types and constants need to be declared where this is expanded,
// not where it is defined, which is what lets one text measure whichever definitions the including
// file brought in. Two tables made from it have the same names in the same order, so they can be
// compared entry by entry.
#define ODBC_FACTS                                                                                 \
    ODBC_TYPES(ODBC_FACT_SIZE)                                                                     \
    ODBC_FIELDS(ODBC_FACT_FIELD) ODBC_FIELDS(ODBC_FACT_FIELD_SIZE) ODBC_CODES(ODBC_FACT_CODE)

// clang-format on

#endif
