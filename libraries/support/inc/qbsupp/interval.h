/*
 * interval.h: interval arithmetic and date-time addition.
 *
 * Intervals live in values of type VT_INTERVAL_YM (year-month) and
 * VT_INTERVAL_DS (day-time) whose data area is an SQL_INTERVAL_STRUCT:
 * unsigned field magnitudes with one sign for the whole interval
 * (interval_sign 1 = negative); fields outside the interval type are zero.
 * Arithmetic flattens an interval to a signed count of base units, months
 * for the year-month types (1, 2, 7) and seconds for the others, plus a
 * signed nanosecond fraction, and builds the result's fields back from it.
 * Totals are 32-bit: day-time totals hold about 68 years of seconds, and a
 * total beyond the 32-bit range wraps (the low 32 bits are kept).
 *
 * Date-time addition works on values of type VT_DATE, VT_TIME and
 * VT_TIMESTAMP (fractions in nanoseconds) through the day numbers of the
 * calendar (selector -1, the automatic calendar).  Days are applied before
 * months.  When a month count moves a date to a month that lacks its day
 * of the month (31 January + 1 month), the day becomes the new month's
 * last day.  Seconds and nanoseconds are carried in 64 bits, so any 32-bit
 * count carries into days exactly; years are 16 bits wide and wrap there.
 * Dates with a year of 0 or less keep their date part.
 *
 * Nothing here allocates; results are written into the caller's values,
 * which may be the operand itself.  Only interval_operation can fail.
 */
#ifndef QBSUPP_INTERVAL_H
#define QBSUPP_INTERVAL_H

#include "qbsupp/common.h"
#include "qbsupp/odbc_types.h"
#include "qbsupp/value.h"

QBSUPP_BEGIN_DECLS

struct EvalEnv;

/* The interval as a signed count of base units (months or seconds); the
 * signed nanosecond fraction goes to *fraction when it is not null (0 for
 * types without seconds).  An unknown interval type gives 0. */
QBSUPP_API int32_t get_base_value(const SQL_INTERVAL_STRUCT *interval, int32_t *fraction);
/* Writes the fields of result's SQL_INTERVAL_STRUCT for its interval_type
 * (already set) from a signed total and a signed nanosecond fraction: the
 * fraction is brought into 0..999999999, a negative quantity sets
 * interval_sign to 1, remainders below the trailing field are dropped.
 * Only the type's fields and, for a negative quantity, the sign are
 * written: the record should come in with a zero sign and zero fields. */
QBSUPP_API void normalise_interval(int32_t total, int32_t fraction, Value *result);
/* Base units per unit of the single field of the interval's type (12 for
 * years, 86400 for days, ...); 0 for the types of more than one field and
 * for unknown codes. */
QBSUPP_API int32_t get_multiplier(const SQL_INTERVAL_STRUCT *interval);
/* The interval type (SQL_IS_*) of an operation whose first operand has
 * type a and second type b; 0 when the pair has none: a day-time a other
 * than SQL_IS_DAY_TO_SECOND with a year-month b, or an unknown code. */
QBSUPP_API int32_t promote_type(int32_t a, int32_t b);
/* -1, 0 or 1 as a is shorter than, as long as or longer than b: totals,
 * then (for a day-time a) the signed fractions.  a's type chooses. */
QBSUPP_API int32_t interval_compare(const SQL_INTERVAL_STRUCT *a, const SQL_INTERVAL_STRUCT *b);
/* interval_compare of the intervals of two values. */
QBSUPP_API int32_t compare_interval(const Value *a, const Value *b);
/* result <- a + b (OP_ADD) or a - b (OP_SUBTRACT), where b is an interval
 * and a an interval, a date, time or timestamp (the result is then as
 * timestamp_add gives it), or a number counting units of b's single field
 * (the result then has b's interval type; for OP_SUBTRACT the number is
 * taken from the interval).  A NULL operand makes the result NULL.  Other
 * operator codes, and a b that is not an interval, leave the result
 * untouched.  Interval pairs without a common type (promote_type 0) take
 * env's error exit with "HY000" "Incompatible interval types"; with a null
 * env the result is NULL instead. */
QBSUPP_API void interval_operation(const Value *a, const Value *b, Value *result,
                                   struct EvalEnv *env, int32_t op);

/* result <- source + months + seconds + nanoseconds; the result becomes a
 * copy of the source (keeping its own ref_count and pool) with the fields
 * of the source's type written.  A time's carry into days is dropped.  A
 * source that is not a date, time or timestamp leaves the result
 * untouched. */
QBSUPP_API void timestamp_add(Value *result, const Value *source, int32_t months, int32_t seconds,
                              int32_t nanoseconds);
/* The same, but the result is always a VT_TIMESTAMP with all seven fields
 * written (a time source gives year, month and day 0). */
QBSUPP_API void timestamp_add_noconvert(Value *result, const Value *source, int32_t months,
                                        int32_t seconds, int32_t nanoseconds);
/* The time of day of source (00:00:00 for a date) plus seconds and the
 * whole seconds of nanoseconds (truncated toward zero; the rest is
 * dropped), wrapped into one day.  A VT_TIME result gets hour, minute and
 * second; a VT_DATE or VT_TIMESTAMP result gets them in the timestamp's
 * time fields with fraction 0, its date fields untouched; results of other
 * types are left untouched. */
QBSUPP_API void time_add(Value *result, const Value *source, int32_t seconds, int32_t nanoseconds);
/* The date of source (nothing for a time) plus days, then months.  A
 * VT_DATE result gets the date, a VT_TIME result 00:00:00, a VT_TIMESTAMP
 * result the date at 00:00:00 with fraction 0; results of other types are
 * left untouched. */
QBSUPP_API void date_add(Value *result, const Value *source, int32_t months, int32_t days);

QBSUPP_END_DECLS

#endif /* QBSUPP_INTERVAL_H */
