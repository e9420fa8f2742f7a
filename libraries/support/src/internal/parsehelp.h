// The literal builders' and interval literals' internal steps, shared with
// the tests.
#pragma once

#include "qbsupp/parsetree.h"

namespace qbsupp {

// 0 to 9 for '0' to '9', 10 to 15 for 'a' to 'f' and 'A' to 'F', 0 for
// anything else.
int tohex(int c);

// Moves the literal's numbers into the fields of the value's interval type;
// the value, or null when the literal's shape does not fit the type.
Value *extract_interval(const IntervalFields *fields, Value *value);
// 1 when every field after the leading one is in range, else 0.
int check_interval(const SQL_INTERVAL_STRUCT *interval);
// 1 when the leading field's digits fit the leading precision and the
// fraction's significant digits fit the seconds precision, else 0.
int check_interval_precision(const Value *value);
// Decimal digits of v (1 for 0 to 9).
int get_prec_len(unsigned int v);
// Significant fractional digits of a nanosecond count (0 for none).
int get_sec_prec_len(int nanoseconds);

} // namespace qbsupp
