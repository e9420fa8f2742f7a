// convert_direct.h: direct paths for the common conversions, and the
// general paths behind them.
//
// A direct path takes only input whose outcome it can give exactly as the
// general path gives it (the same bytes, lengths, indicator, offset, state
// and value) and declines the rest before it writes or allocates anything;
// the public functions try it first.  Both halves are declared here so
// that the tests can hold one against the other.
#pragma once

#include <cstddef>

#include "qbdriver/convert.h"

namespace qbdriver::convert {

// A value into the target without the general dispatch: integers, exact
// and approximate numbers, inline text, dates, times and timestamps into
// their own C types and the usual others.  True when it converted (the
// outcome in *rc and *status); false, with nothing written, to leave the
// value to the general path.
bool value_to_c_direct(const Value *value, SQLSMALLINT sql_type, const QbdCTarget *target,
                       QbdConvStatus *status, SQLRETURN *rc);

// qbd_value_to_c without the direct path.
SQLRETURN value_to_c_general(const Value *value, SQLSMALLINT sql_type, const QbdCTarget *target,
                             QbdConvStatus *status);

// n bytes of text as a value of an exact, date, time or timestamp column
// when the text has the plain form a file or an application usually holds
// ("-12.50", "2024-02-29", "2024-02-29 13:05:00.25", "13:05:00") and
// converts without a diagnostic.  True when it made *out (or failed to
// allocate it: "HY001"); false, with nothing made, for anything else.
bool text_to_value_direct(const char *text, size_t n, SQLSMALLINT sql_type, SQLULEN column_size,
                          SQLSMALLINT decimal_digits, MemHandle *pool, Value **out,
                          QbdConvStatus *status, SQLRETURN *rc);

// qbd_c_to_value without the direct path.
SQLRETURN c_to_value_general(const void *data, SQLLEN length_or_indicator, SQLSMALLINT c_type,
                             SQLSMALLINT c_precision, SQLSMALLINT c_scale, SQLSMALLINT sql_type,
                             SQLULEN column_size, SQLSMALLINT decimal_digits, MemHandle *pool,
                             Value **out, QbdConvStatus *status);

} // namespace qbdriver::convert
