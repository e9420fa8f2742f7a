/*
 * numeric.h: exact numerics (SQL NUMERIC and DECIMAL).
 *
 * An exact numeric is the ODBC record SQL_NUMERIC_STRUCT, used as ODBC lays
 * it out: the value is (sign ? +1 : -1) * val * 10^-scale, val being an
 * unsigned 128-bit magnitude stored least significant byte first.  A
 * negative scale counts units of 10^-scale.  Zero may carry either sign: a
 * negative zero (sign 0) comes from negative inputs that round or cancel to
 * zero, renders as "-0" and compares below positive zero.  Any non-zero sign
 * byte reads as positive; the library writes only 1 and 0.  The precision
 * byte is carried along and never checked against the digits held.
 *
 * Everything works on caller-owned records and the caller's buffers: nothing
 * allocates, nothing keeps state, every function is reentrant.  Precision
 * and scale arguments are ints whose low 8 bits are stored; the scale that
 * is stored is also the scale the value is computed at.
 *
 * Status codes: 0 success; -2 the magnitude (or the scale) does not fit;
 * 1 (double_to_numeric only) not a whole multiple of a negative scale's
 * unit; 1 (numeric_to_string only) the text was cut to the buffer.  The
 * library posts nothing on -2: the caller decides.  Only div_numeric can
 * take the evaluation's error exit (division by zero).
 */
#ifndef QBSUPP_NUMERIC_H
#define QBSUPP_NUMERIC_H

#include "qbsupp/common.h"
#include "qbsupp/odbc_types.h"

QBSUPP_BEGIN_DECLS

struct EvalEnv;

/* factors[i]: the decimal text of 2^i, no leading zeros ("1", "2", "4", ...
 * "170141183460469231731687303715884105728"). */
QBSUPP_API extern const char *const factors[128];
/* d_factors[i]: 2^i as a double (every entry exact). */
QBSUPP_API extern const double d_factors[128];
/* The decimal text of 2^128 - 1, the largest magnitude. */
QBSUPP_API extern const char *const max_num;

/* value * 10^scale, truncated toward zero for a negative scale, into *num
 * (a negative value that truncates to 0 gives positive zero).  Returns 0, or
 * -2 with *num untouched when the scaled magnitude exceeds 2^128 - 1. */
QBSUPP_API int int_to_numeric(int32_t value, SQL_NUMERIC_STRUCT *num, int precision, int scale);
/* int_to_numeric with scale 0.  Returns 0. */
QBSUPP_API int int_to_numeric_noscale(int32_t value, SQL_NUMERIC_STRUCT *num, int precision);
/* As int_to_numeric for a 64-bit value (INT64_MIN gives magnitude 2^63). */
QBSUPP_API int bigint_to_numeric(int64_t value, SQL_NUMERIC_STRUCT *num, int precision, int scale);
/* bigint_to_numeric with scale 0.  Returns 0. */
QBSUPP_API int bigint_to_numeric_noscale(int64_t value, SQL_NUMERIC_STRUCT *num, int precision);

/* The value's integral part (fraction dropped toward zero) as atoi would
 * read the numeric's text: clamped to the 64-bit range, then its low 32
 * bits.  Returns 0. */
QBSUPP_API int numeric_to_int(const SQL_NUMERIC_STRUCT *num, int32_t *out);
/* The integral part as atoll reads it: clamped to the 64-bit range.
 * Returns 0. */
QBSUPP_API int numeric_to_bigint(const SQL_NUMERIC_STRUCT *num, int64_t *out);

/* value * 10^scale rounded as "%.0f" rounds (to nearest, ties to even), a
 * negative value keeping sign 0 even when it rounds to 0.  Returns 0; 1 with
 * *num untouched when scale < 0 and the value is not a whole multiple of
 * 10^-scale; -2 when the result exceeds 2^128 - 1, infinities included (only
 * the sign byte is written), or when the value is not a number (*num
 * untouched). */
QBSUPP_API int double_to_numeric(double value, SQL_NUMERIC_STRUCT *num, int precision, int scale);
/* The value as a double: the set bits' powers of two summed smallest first,
 * the sign applied, then multiplied by 10.0 raised to -scale.  Returns 0. */
QBSUPP_API int numeric_to_double(const SQL_NUMERIC_STRUCT *num, double *out);

/* Reads decimal text: leading blanks, an optional '-' or '+', digits with at
 * most one '.'.  Reading stops at the first character that does not fit
 * that form; what came before is converted (nothing at all reads as zero).
 * The stored scale is `scale` plus the number of characters read after the
 * point.  Returns 0; or -2 when the digits exceed 2^128 - 1 or the scale
 * leaves -128..127: the sign byte is then written, the rest is untouched.
 * The text is not changed (the parameter stays writable for callers that
 * pass scratch copies). */
QBSUPP_API int string_to_numeric(char *text, SQL_NUMERIC_STRUCT *num, int precision, int scale);
/* Reads text as string_to_numeric does, with its fraction cut (no rounding)
 * or padded with '0' to exactly `scale` digits, and stores it at `scale`.
 * A negative scale drops the fraction and the integer's last -scale digits.
 * Returns the status of the conversion. */
QBSUPP_API int create_numeric(const char *text, SQL_NUMERIC_STRUCT *num, int precision, int scale);

/* The value as decimal text: "-" for sign 0 (so "-0"), the point before the
 * last `scale` digits with trailing fraction zeros and a bare point removed
 * ("12.5", "0.005", "1"), -scale zeros appended for a negative scale.  The
 * text goes to buffer as copy_str_bufferl copies it: *full_length (when
 * given) receives the whole length; returns 0, or 1 when the text was cut to
 * length - 1 characters. */
QBSUPP_API int numeric_to_string(const SQL_NUMERIC_STRUCT *num, char *buffer, int32_t length,
                                 int32_t *full_length);

/* -1, 0 or 1 as a < b, a == b, a > b.  Signs decide first, so negative zero
 * is below positive zero; otherwise the values compare exactly, whatever
 * their scales. */
QBSUPP_API int numeric_compare(const SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b);
/* 1 when all 16 magnitude bytes are zero (either sign), else 0. */
QBSUPP_API int numeric_is_zero(const SQL_NUMERIC_STRUCT *num);

/* a <- a + b at the larger scale; a keeps its precision byte.  Equal
 * magnitudes of opposite signs give a's sign (5 + -5 is +0, -5 + 5 is -0).
 * Returns 0, or -2 when a magnitude passed 2^128 - 1, while scaling the
 * operand of the smaller scale up or in the sum: the work then goes on
 * modulo 2^128 (the scaled magnitude wrapped, the sum's carry lost). */
QBSUPP_API int add_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b);
/* a <- a - b, as add_numeric with b's sign turned over. */
QBSUPP_API int subtract_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b);
/* a <- a * b: the scales add, the sign is 1 when the signs agree, the
 * precision byte becomes 0.  Returns 0, or -2 when the product exceeds
 * 2^128 - 1 (a holds it modulo 2^128) or the scale sum leaves -128..127 (a
 * holds its low 8 bits). */
QBSUPP_API int mult_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b);
/* a <- a / b, the exact quotient rounded to a's scale (ties to even); a
 * keeps its precision and scale; the sign is 1 when the signs agree.
 * Returns 0, or -2 with a untouched when the quotient exceeds 2^128 - 1.
 * Division by zero takes env's error exit ("22012" "Division by zero",
 * subclass origin "ISO 9075") and does not return; without env it stores
 * positive zero and returns 0. */
QBSUPP_API int div_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b, struct EvalEnv *env);

QBSUPP_END_DECLS

#endif /* QBSUPP_NUMERIC_H */
