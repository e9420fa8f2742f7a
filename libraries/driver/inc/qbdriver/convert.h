/*
 * convert.h: the data conversions of the driver kit, table-driven from the
 * ODBC conversion rules.
 *
 * SQL to C: a result value (the library's Value, its SQL type given by the
 * column's descriptor) into an application buffer, with ODBC's outcomes:
 * the full length always reported, "01004" when a character or binary
 * buffer cuts the data, "01S07" when a fraction is dropped, "22003" out of
 * range, "22018" invalid character value, "22007"/"22008" datetime errors,
 * "07006" a conversion ODBC does not define.  Numerics convert exactly,
 * as 128-bit decimals holding every SQL_NUMERIC_STRUCT, never through
 * double; text is written and read without the locale.
 *
 * C to SQL: a parameter (or any text a driver reads, as SQL_C_CHAR) into a
 * Value of the given SQL type, made in the caller's pool.
 *
 * Nothing here posts diagnostics: the outcome comes back in a QbdConvStatus
 * and the caller posts it on its handle, adding the row and column numbers.
 */
#ifndef QBDRIVER_CONVERT_H
#define QBDRIVER_CONVERT_H

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "qbsupp/value.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The outcome of one conversion: rc is SQL_SUCCESS, SQL_SUCCESS_WITH_INFO
 * (sqlstate "01004" or "01S07"), SQL_NO_DATA (a value already returned
 * whole) or SQL_ERROR; sqlstate is "" without a diagnostic; message is the
 * text to post.  Besides the conversion states: "HY001" out of memory,
 * "HY003" an unknown C type, "HY009" a null pointer, "HY090" a negative
 * length, "HY000" long data that could not be read, "HYC00" an SQL type
 * the kit has no value for.  Every conversion sets all three (sqlstate
 * and message as strings: the bytes past their NULs are not written), so
 * the caller need not clear the record first; a success costs only that. */
typedef struct QbdConvStatus {
    SQLRETURN rc;
    char sqlstate[6];
    char message[200];
} QbdConvStatus;

/* The target of an SQL-to-C conversion: an application buffer as a bound
 * column or SQLGetData describes it. */
typedef struct QbdCTarget {
    SQLSMALLINT c_type;    /* SQL_C_*, SQL_C_DEFAULT resolved by the kit */
    SQLPOINTER data;       /* may be null: only the length is reported */
    SQLLEN buffer_length;  /* bytes */
    SQLLEN *length;        /* SQL_DESC_OCTET_LENGTH_PTR, may be null */
    SQLLEN *indicator;     /* SQL_DESC_INDICATOR_PTR, may be null or equal to length */
    SQLSMALLINT precision; /* SQL_C_NUMERIC and intervals: the ARD's precision */
    SQLSMALLINT scale;     /* SQL_C_NUMERIC: the ARD's scale */
    SQLLEN *offset; /* SQLGetData in pieces: bytes already returned; null for bound columns */
    SQLSMALLINT leading_precision; /* intervals: the ARD's SQL_DESC_DATETIME_INTERVAL_PRECISION;
                                      0 checks only that the leading field fits 32 bits */
} QbdCTarget;

/* *offset once a value has been returned whole: the next call with it
 * returns SQL_NO_DATA.  The caller sets *offset to 0 for a new column or
 * row. */
#define QBD_OFFSET_DONE (-1)

/* The C type SQL_C_DEFAULT stands for with a column of this SQL type. */
SQLSMALLINT qbd_default_c_type(SQLSMALLINT sql_type);

/* Converts one value of a column of SQL type sql_type into the target.  A
 * NULL value sets the indicator to SQL_NULL_DATA ("22002" when there is no
 * indicator).  With an offset, character and binary data continue where
 * the previous piece stopped (*offset grows by the bytes returned, the
 * length reported is what remained before the call) and SQL_NO_DATA is
 * returned once all of it has been returned (*offset QBD_OFFSET_DONE);
 * fixed-size data and NULL are returned once.  SQL_C_WCHAR is UTF-16 made
 * from the value's UTF-8, its lengths and offsets in bytes.  SQL_C_NUMERIC
 * takes the target's precision (0: 38) and scale; interval structures
 * carry their fraction in units of the target's precision (fractional
 * seconds digits).  Returns status->rc. */
SQLRETURN qbd_value_to_c(const Value *value, SQLSMALLINT sql_type, const QbdCTarget *target,
                         QbdConvStatus *status);

/* The C form a value's number or date-time is held in, for converting it
 * to another SQL type with qbd_c_to_value without going through text:
 * SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_DOUBLE, SQL_C_NUMERIC (with its
 * precision, 38 when unset, and scale), SQL_C_TYPE_DATE, _TIME or
 * _TIMESTAMP, *data pointing into the value.  0 for any other type. */
SQLSMALLINT qbd_value_c_form(const Value *value, const void **data, SQLSMALLINT *precision,
                             SQLSMALLINT *scale);

/* A parameter (or driver text, as SQL_C_CHAR) made into a Value of the SQL
 * type in pool: data and length_or_indicator as SQLBindParameter gives them
 * (SQL_NTS, SQL_NULL_DATA, a byte count), column_size and decimal_digits
 * the parameter's (column_size 0: no limit; decimal_digits the scale of
 * DECIMAL and NUMERIC, and for timestamps the fraction digits kept, 0: all
 * nine).  SQL_C_NUMERIC data is read at c_scale when c_precision is set,
 * else at the structure's own scale; interval structures' fractions count
 * units of c_precision.  Character columns get VT_STRING values (long ones
 * too), binary columns VT_BINARY, wide text is stored as UTF-8.  Sets *out
 * (a NULL value for SQL_NULL_DATA; null on error) and returns status->rc;
 * "22001" string data right truncated, "22003", "22018", "22007", "22008",
 * "22015", "07006" as ODBC defines them, "01S07" when a fixed-size number
 * loses a fraction. */
SQLRETURN qbd_c_to_value(const void *data, SQLLEN length_or_indicator, SQLSMALLINT c_type,
                         SQLSMALLINT c_precision, SQLSMALLINT c_scale, SQLSMALLINT sql_type,
                         SQLULEN column_size, SQLSMALLINT decimal_digits, MemHandle *pool,
                         Value **out, QbdConvStatus *status);

#ifdef __cplusplus
}
#endif

#endif /* QBDRIVER_CONVERT_H */
