/*
 * value_text.h: values as text, in the ODBC escape and SQL literal forms.
 *
 *   VT_INTEGER, VT_BIT_STRING  42          VT_DATE       {d'2001-02-03'}
 *   VT_BIGINT                  -9000000000 VT_TIME       {t'12:30:00'}
 *   VT_DOUBLE                  1.5, 100    VT_TIMESTAMP  {ts'2001-02-03 12:30:00'}
 *   VT_NUMERIC                 -12.5       intervals     {INTERVAL '5' DAY}
 *   VT_STRING                  'O''Brien'  VT_NULL       " NULL "
 *   VT_BINARY                  B'0AFF'
 *
 * A double is written with six decimals in the C locale whatever the
 * process's locale, then its trailing zeros and a trailing point are
 * removed.  Timestamps leave out the fraction.  A value whose null
 * indicator is -1 is the constant text "NULL".
 *
 * The sized renderers (value_as_text_n, value_as_text_ex_n) never write
 * past `size` bytes, always end the text with a NUL when size > 0, and
 * report the full length of the text (without the NUL) so that a caller
 * can retry with a buffer of full_length + 1 bytes.  The unsized ones are
 * for buffers the caller knows to be large enough: about twice a string's
 * or binary's length plus a few characters, up to QB_VALUE_TEXT_SIZE
 * bytes for the other types, up to QB_INTERVAL_TEXT_SIZE for interval_as_text.
 * The buffers are the caller's; nothing here allocates or keeps state.
 */
#ifndef QBSUPP_VALUE_TEXT_H
#define QBSUPP_VALUE_TEXT_H

#include "qbsupp/common.h"
#include "qbsupp/value.h"

QBSUPP_BEGIN_DECLS

/* Room for the text (with its NUL) of any value but a string or binary:
 * the longest is a double of about 320 characters. */
#define QB_VALUE_TEXT_SIZE 400
/* Room for the text of interval_as_text (with its NUL) of any interval;
 * those of well-formed intervals are under 100 characters. */
#define QB_INTERVAL_TEXT_SIZE 128

/* The value's text: the buffer, or the constant text "NULL" for a NULL value
 * (the buffer is then not written).  A type without a form (the keywords
 * but VT_NULL, the long types) returns the buffer unwritten. */
QBSUPP_API const char *value_as_text(const Value *value, char *buffer);
/* As value_as_text into a buffer of `size` bytes, cut to size - 1
 * characters; the full length goes to *full_length when given.  A type
 * without a form gives the empty text. */
QBSUPP_API const char *value_as_text_n(const Value *value, char *buffer, size_t size,
                                       size_t *full_length);

/* The value's text with the caller's delimiters around dates
 * (date_prefix, date_suffix), times, timestamps and binaries (binary
 * hexadecimal digits, or '' for an empty binary); a null delimiter is the
 * empty text.  A NULL value writes "NULL".  With a non-zero timestamp_mode
 * a timestamp whose six fields are 0 writes NULL, one at midnight only its
 * date, one on day 0000-00-00 only its time as hh-mm-ss.  Other types as
 * value_as_text.  Returns the buffer. */
QBSUPP_API char *value_as_text_ex(const Value *value, char *buffer, const char *date_prefix,
                                  const char *date_suffix, const char *time_prefix,
                                  const char *time_suffix, const char *timestamp_prefix,
                                  const char *timestamp_suffix, const char *binary_prefix,
                                  const char *binary_suffix, int32_t timestamp_mode);
/* As value_as_text_ex into a buffer of `size` bytes, cut to size - 1
 * characters; the full length goes to *full_length when given. */
QBSUPP_API char *value_as_text_ex_n(const Value *value, char *buffer, size_t size,
                                    size_t *full_length, const char *date_prefix,
                                    const char *date_suffix, const char *time_prefix,
                                    const char *time_suffix, const char *timestamp_prefix,
                                    const char *timestamp_suffix, const char *binary_prefix,
                                    const char *binary_suffix, int32_t timestamp_mode);

/* The interval of the value as an SQL interval literal when `keywords` is
 * non-zero (INTERVAL -'1-06' YEAR TO MONTH, INTERVAL '100' DAY(3),
 * INTERVAL '5.25' SECOND(2,3)), else as its bare fields (-1-06).  The
 * buffer must hold QB_INTERVAL_TEXT_SIZE bytes, or the text and its NUL. */
QBSUPP_API void interval_as_text(const Value *value, char *buffer, int32_t keywords);

QBSUPP_END_DECLS

#endif /* QBSUPP_VALUE_TEXT_H */
