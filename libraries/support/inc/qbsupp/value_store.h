/*
 * value_store.h: the stored form of a value, and the sizes of stored and
 * application data per type.
 *
 * A stored value (DmRecord) is a flat byte layout that a driver can copy
 * with a plain byte copy, keep in sort runs, temporary tables, caches and
 * index keys, write to a file and compare without rebuilding the value:
 *
 *   bytes 0-3   length      -1 for SQL NULL, else the number of data bytes
 *   bytes 4-7   aux         VT_BINARY: the value's binary length; else 0
 *   bytes 8-11  value_type  the VT_* code of the value stored
 *   bytes 12-   data        `length` bytes
 *
 * Numbers are in the host's byte order.  A record may start at any byte
 * address: the functions take it as bytes and read and write its fields
 * with byte copies, so pass the record's address as it is (the DmRecord
 * struct below only names the fields and their offsets).  The data by
 * type: 4 bytes for VT_INTEGER and VT_BIT_STRING; 8 for VT_DOUBLE and
 * VT_BIGINT; the value's length for VT_STRING (no NUL) and VT_BINARY; 6 for
 * VT_DATE and VT_TIME; 16 for VT_TIMESTAMP; 19 for VT_NUMERIC; 28 for the
 * two interval types; 0 for the types without data (VT_NULL, the keywords,
 * the long types, whose data lives in a long buffer).  A record takes
 * QB_DM_HEADER_SIZE + length bytes (QB_DM_HEADER_SIZE for NULL), at most
 * QB_DM_HEADER_SIZE + get_dm_length for its column.
 *
 * The caller owns every record and value; nothing here allocates.
 */
#ifndef QBSUPP_VALUE_STORE_H
#define QBSUPP_VALUE_STORE_H

#include "qbsupp/common.h"
#include "qbsupp/odbc_types.h"
#include "qbsupp/value.h"

QBSUPP_BEGIN_DECLS

typedef struct DmRecord {
    int32_t length;     /* -1: SQL NULL; else the data bytes that follow */
    int32_t aux;        /* VT_BINARY: the binary length; else 0 */
    int32_t value_type; /* VT_* */
    unsigned char data[];
} DmRecord;

/* Bytes before the data. */
#define QB_DM_HEADER_SIZE 12

/* Writes the value into the record (room for QB_DM_HEADER_SIZE + the data
 * bytes above).  A NULL value stores length -1 and its type, no data. */
QBSUPP_API void value_to_dm(void *record, const Value *value);
/* Fills the value from the record; the value's own type (already set)
 * decides how the data is read.  A NULL record sets the null indicator to
 * -1 and changes nothing else; otherwise the null indicator and no_share
 * become 0 and the data is copied, at most the record's length (missing
 * bytes of a short record read as zero).  Strings get length and a NUL
 * after the characters, binaries length and binary_length (from aux): the
 * text buffer must hold length + 1 bytes. */
QBSUPP_API void dm_to_value(const void *record, Value *value);
/* Below 0, 0 or above 0 as a sorts before, with or after b; both hold the
 * same type.  NULL sorts first.  Numbers, dates, times, timestamps,
 * numerics and intervals compare by value.  Strings and binaries compare
 * a's length of bytes (strings stop at a NUL): a shorter a whose bytes
 * match is equal; a longer a compares the bytes b lacks against blanks
 * (strings) or zero bytes (binaries).  Other types: 0. */
QBSUPP_API int32_t compare_dm(const void *a, const void *b);
/* The data bytes the stored form needs for a column of the ODBC SQL type:
 * the column length for character and binary types, 0 for long types, the
 * fixed size for the others, `default_length` for a type it does not know. */
QBSUPP_API int32_t get_dm_length(int32_t sql_type, int32_t column_length, int32_t default_length);
/* The data bytes the record holds for the value's type: 0 for a NULL
 * record and for types without data, the record's length for strings and
 * binaries, the fixed size for the others. */
QBSUPP_API int32_t get_length_from_dm(const void *record, const Value *value);
/* The size of an application buffer of the ODBC C type: the fixed size of
 * the type, the column length for character, binary and default types, 0
 * for a type it does not know. */
QBSUPP_API int32_t get_buffer_length(int32_t column_length, int32_t c_type);
/* The magnitude of the value's interval (the sign is not applied) as a
 * count of its last field's units, in 32-bit arithmetic; the fraction
 * field of types with seconds (else 0) goes to *fraction when given.  An
 * interval type it does not know gives `default_value`. */
QBSUPP_API int32_t get_long_from_interval(const Value *value, int32_t *fraction,
                                          int32_t default_value);

QBSUPP_END_DECLS

#endif /* QBSUPP_VALUE_STORE_H */
