/*
 * value_compare.h: ordering values the SQL way.
 *
 * compare_values is the one comparison behind ORDER BY, GROUP BY, DISTINCT,
 * joins, MIN and MAX.  NULL sorts before everything and two NULLs are equal;
 * the first value's type decides how the second is read.  Character strings
 * compare as if the shorter were padded with blanks and binary strings as if
 * padded with zero bytes, without copying either; exact numerics compare
 * exactly.  Only the sign of a result means anything.
 *
 * Nothing here allocates, posts or keeps state; every function may be
 * called from any thread on values no other thread is changing.
 */
#ifndef QBSUPP_VALUE_COMPARE_H
#define QBSUPP_VALUE_COMPARE_H

#include "qbsupp/common.h"
#include "qbsupp/odbc_types.h"
#include "qbsupp/value.h"

QBSUPP_BEGIN_DECLS

/* Negative, 0 or positive as a sorts before, with or after b.  A null
 * pointer counts as a NULL value.  a's type chooses the comparison:
 * integers and bits as 32-bit integers (against a big integer as 64-bit
 * ones), doubles and numerics against non-numerics as doubles, big
 * integers as 64-bit integers, numerics exactly, strings blank-padded
 * (against a non-string: against b's value_as_text rendering), binaries
 * zero-padded, dates, times, timestamps and intervals field by field (b
 * read as the same type).  A date, time or timestamp against a string, in
 * either order, reads the string's ODBC literal of that type (yyyy-mm-dd,
 * hh:mm:ss, yyyy-mm-dd hh:mm:ss[.fraction] or a date alone for a
 * timestamp, bare or in escape braces such as {d '2001-03-15'}, blanks
 * around allowed); a string that is no such literal compares as text
 * against the value's value_as_text rendering.  Any other type of a
 * (VT_NULL, the keywords, the long types) gives 0. */
QBSUPP_API int32_t compare_values(const Value *a, const Value *b);

/* The first non-zero difference of year, month and day (a - b), or 0. */
QBSUPP_API int32_t date_compare(const SQL_DATE_STRUCT *a, const SQL_DATE_STRUCT *b);
/* The first non-zero difference of hour, minute and second, or 0. */
QBSUPP_API int32_t time_compare(const SQL_TIME_STRUCT *a, const SQL_TIME_STRUCT *b);
/* The first non-zero difference of year, month, day, hour, minute and
 * second, then the sign of the fraction's difference, or 0. */
QBSUPP_API int32_t timestamp_compare(const SQL_TIMESTAMP_STRUCT *a, const SQL_TIMESTAMP_STRUCT *b);

QBSUPP_END_DECLS

#endif /* QBSUPP_VALUE_COMPARE_H */
