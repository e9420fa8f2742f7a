/*
 * value.h: the typed SQL value the engine computes with.
 *
 * A Value is a node (node type 154) in a memory pool: a typed datum with its
 * NULL state, declared precision and scale, and its data either in the
 * record's 32-byte data area or pointed to from it.  Strings and binaries
 * made by NewValue with a length keep their bytes in the record's own
 * inline buffer (inline_data 1); long values keep theirs in a LongBuffer.
 *
 * Values are reference-counted within their pool: ref_count counts the
 * extra holders (0 when one holder owns it).  duplicate_value_ex shares a
 * value of the same pool; duplicate_value always copies.  Every holder
 * calls release_value once; releasing the pool frees every value in it.
 * A value is used by one evaluation at a time (ref_count takes no lock).
 *
 * The accessors read any value as an integer, a 64-bit integer, a double,
 * a text or a truth value; a NULL (null_indicator -1) reads as 0, 0.0, ""
 * or TV_UNKNOWN.  Conversions that do not fit follow the processor's
 * truncating conversion: a double outside the 32-bit (64-bit) range, or a
 * NaN, reads as the most negative integer of that width.
 */
#ifndef QBSUPP_VALUE_H
#define QBSUPP_VALUE_H

#include "qbsupp/common.h"
#include "qbsupp/memory.h"
#include "qbsupp/odbc_types.h"

QBSUPP_BEGIN_DECLS

struct LongBuffer;
struct EvalEnv;

/* Value types. */
#define VT_INTEGER 1
#define VT_DOUBLE 2
#define VT_STRING 3
#define VT_BIT_STRING 4
#define VT_BINARY 5
#define VT_DATE 7
#define VT_TIME 8
#define VT_TIMESTAMP 9
#define VT_NUMERIC 10
#define VT_NULL 11
#define VT_BIGINT 12
#define VT_INTERVAL_YM 13
#define VT_INTERVAL_DS 14
#define VT_CURRENT_DATE 15
#define VT_USER 16
#define VT_CURRENT_TIME 17
#define VT_CURRENT_TIMESTAMP 18
#define VT_LONG_VARCHAR 29
#define VT_LONG_VARBINARY 30

/* sql_to_value_type for an SQL type without a value type. */
#define VT_NONE (-9999)

/* Truth values. */
#define TV_FALSE 0
#define TV_TRUE 1
#define TV_UNKNOWN 2

/* Operator codes shared by the operators and the SQL printer. */
#define OP_ADD 1
#define OP_SUBTRACT 2
#define OP_CONCAT 3
#define OP_MULTIPLY 4
#define OP_DIVIDE 5
#define OP_MINUS 6
#define OP_LT 7
#define OP_GT 8
#define OP_GE 9
#define OP_LE 10
#define OP_EQ 11
#define OP_NE 12

/* Size of the inline buffer of a value made by NewValue with a length
 * below it (node type 166). */
#define QB_VALUE_INLINE_SIZE 128

/* The data area: one member per value type. */
typedef union ValueData {
    int32_t integer;                /* VT_INTEGER, VT_BIT_STRING */
    double real;                    /* VT_DOUBLE */
    int64_t bigint;                 /* VT_BIGINT */
    char *text;                     /* VT_STRING: NUL-terminated */
    unsigned char *binary;          /* VT_BINARY */
    SQL_NUMERIC_STRUCT numeric;     /* VT_NUMERIC */
    SQL_DATE_STRUCT date;           /* VT_DATE */
    SQL_TIME_STRUCT time;           /* VT_TIME */
    SQL_TIMESTAMP_STRUCT timestamp; /* VT_TIMESTAMP, fraction in nanoseconds */
    SQL_INTERVAL_STRUCT interval;   /* VT_INTERVAL_YM, VT_INTERVAL_DS */
    unsigned char raw[32];
} ValueData;

typedef struct Value {
    int32_t node_type;              /* always 154 */
    int32_t value_type;             /* VT_* */
    int32_t length;                 /* characters of a string (no NUL), bytes of a binary */
    int32_t binary_length;          /* bytes of a VT_BINARY value */
    int32_t no_share;               /* non-zero: duplicate_value_ex copies instead of sharing */
    int32_t precision;              /* declared precision */
    int32_t scale;                  /* declared scale */
    int32_t leading_precision;      /* interval leading-field precision (2 by default) */
    int32_t seconds_precision;      /* interval fractional-seconds precision (6 by default) */
    int32_t null_indicator;         /* -1: SQL NULL; 0: not NULL */
    struct LongBuffer *long_buffer; /* VT_LONG_VARCHAR, VT_LONG_VARBINARY data */
    int32_t ref_count;              /* extra holders; 0 when one holder owns it */
    MemHandle *pool;                /* the pool the value was made in */
    intptr_t driver_words[4];       /* the driver's; copied with the record, never read */
    int32_t inline_data;            /* 1 when the text points at inline_buffer */
    ValueData data;
    char inline_buffer[]; /* room for text made by NewValue with a length */
} Value;

/* A new value in the pool, or null.  length 0: a bare record (node type
 * 154) whose fields the caller sets; 1 to 127: a record with a 128-byte
 * inline buffer (from the node cache, node type 166); 128 or more: a record
 * with `length` inline bytes.  With a length, data.text points at the inline
 * buffer and inline_data is 1.  Pass a string's length plus 1 for its NUL.
 * ref_count 0, long_buffer null in every case. */
QBSUPP_API Value *NewValue(MemHandle *pool, int32_t length);
/* Drops one holder; at the last frees the value with its long buffer and
 * its text (when not inline).  A null value does nothing. */
QBSUPP_API void release_value(MemHandle *pool, Value *value);
/* The same value with one more holder when it lives in `pool` and may be
 * shared (a long value's buffer also gets one more use, which is dropped
 * only with the pool); otherwise duplicate_value.  Null when a copy cannot
 * be made. */
QBSUPP_API Value *duplicate_value_ex(MemHandle *pool, Value *value);
/* An independent copy in the pool (text copied into the copy's own inline
 * buffer, a long value sharing its file through a cloned buffer).  A null
 * source gives a NULL value of type VT_NULL.  Null when memory is
 * exhausted. */
QBSUPP_API Value *duplicate_value(MemHandle *pool, const Value *value);
/* The value type of an ODBC SQL type, or VT_NONE (-9999). */
QBSUPP_API int32_t sql_to_value_type(int32_t sql_type);
/* Copies every field of the source record into the destination, but for
 * the destination's own ref_count and pool (its holders and its block). */
QBSUPP_API void set_value_to_interval(Value *destination, const Value *source);
/* Stores d converted to the value's type (integers truncated, numerics at
 * their own precision and scale); other types are left unchanged.  Returns
 * the value. */
QBSUPP_API Value *set_value_to_double(Value *value, double d);

/* Any value read as a 32-bit integer, a 64-bit integer or a double: numerics
 * and doubles truncated toward zero, texts parsed as decimal (as strtol and
 * strtod read them in the C locale, with '.' as the point whatever locale
 * the process has set), NULL as 0. */
QBSUPP_API int32_t get_int_from_value(const Value *value);
QBSUPP_API int64_t get_bigint_from_value(const Value *value);
QBSUPP_API double get_double_from_value(const Value *value);
/* The text of a VT_STRING value, else "" (never null). */
QBSUPP_API const char *get_string_from_value(const Value *value);
/* TV_UNKNOWN for NULL, else TV_TRUE when the integer is non-zero. */
QBSUPP_API int32_t get_trivalue_from_value(const Value *value);
/* Makes the value a VT_INTEGER truth value: TV_TRUE 1, TV_UNKNOWN NULL,
 * anything else 0.  Returns the value. */
QBSUPP_API Value *set_trivalue_in_value(Value *value, int32_t truth);

/* The derived query of a table reference node; for a qualified join, the
 * derived query of the table reference it holds. */
QBSUPP_API Node *extract_select(Node *node);

/* Arithmetic (OP_ADD, OP_SUBTRACT, OP_MULTIPLY, OP_DIVIDE) and comparison
 * (OP_LT ... OP_NE, giving TV_TRUE or TV_FALSE) with at least one VT_NUMERIC
 * operand; the other is promoted (a text through its digits).  An
 * arithmetic result takes over one operand's record but for its own
 * ref_count and pool.  NULL operands are the caller's business.  Division
 * by zero and a result beyond 128 bits leave through the environment's
 * error exit ("22012" "Division by zero", "22003" "Numeric value out of
 * range", subclass origin "ISO 9075").  Other operator codes, and operands
 * of which neither is VT_NUMERIC, leave the result untouched.  Allocates
 * nothing. */
QBSUPP_API void numeric_operation(const Value *a, const Value *b, Value *result,
                                  struct EvalEnv *env, int32_t op);
/* The same on operands read as 64-bit integers; the result is VT_BIGINT or a
 * truth value.  Division by zero, and a sum, difference, product or
 * quotient that does not fit in 64 bits, leave through the error exit
 * ("22012" or "22003", subclass origin "ODBC3.0"). */
QBSUPP_API void bigint_operation(const Value *a, const Value *b, Value *result, struct EvalEnv *env,
                                 int32_t op);

QBSUPP_END_DECLS

#endif /* QBSUPP_VALUE_H */
