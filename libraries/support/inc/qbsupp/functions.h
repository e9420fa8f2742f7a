/*
 * functions.h: the scalar function catalogue and its dispatch.
 *
 * Two constant, read-only catalogues describe every scalar function the
 * engine knows: the ODBC functions (ids 0 to 71, 79 names) and the SQL-92
 * function forms (negative ids, 8 names).  Each row gives the name, the id,
 * the largest argument count, the handler and the type masks of the result
 * and of each argument.  Several names may share one id and one handler; the
 * id lookups answer with the first row of that id, ODBC catalogue first.
 *
 * The engine resolves a name with sql92_get_function_id, checks the
 * argument count with sql92_get_function_arg_range and the argument types
 * against the masks, evaluates the arguments and calls execute_function with
 * the row from sql92_get_function_info (or a copy of it).
 *
 * Every result is a new Value node in env->pool (text results carry a
 * NUL-terminated pooled buffer and its length in bytes); it goes with the
 * pool, or earlier with release_value.  A NULL argument gives a result of
 * the function's own value type with null_indicator -1.  Errors (a long
 * argument that cannot be read, a result text that cannot be allocated, a
 * domain error, a division by zero) leave through the environment's error
 * exit with subclass origin "ODBC3.0"; whatever the call had allocated stays
 * in the pool.  Text is bytes: positions and lengths count bytes, from 1.
 *
 * Choices where a count or length has no natural meaning:
 *   - REPEAT with a negative count and SUBSTRING with a negative length give
 *     the empty text; INSERT with a negative length deletes nothing (as 0);
 *   - REPLACE with a pattern that is empty after trimming returns the
 *     trimmed string unchanged;
 *   - a REPEAT, SPACE, INSERT, CONCAT or REPLACE result longer than the
 *     32-bit length field can hold posts "HY001" "Memory allocation error";
 *   - ROUND rounds halves away from zero on both sides of zero.
 *
 * Numbers: PI is pi as the nearest double, and DEGREES and RADIANS use it;
 * POWER takes a real exponent (POWER(4, 0.5) is 2); RAND([seed]) is a
 * double in [0, 1) from the process's generator (a seed reseeds it first).
 * ABS of the most negative integer or big integer, and CEILING or FLOOR
 * whose result is beyond the 32-bit integer of their result type (or not
 * a number), post "22003" "Numeric value out of range".  VAL reads blanks,
 * then an optional sign, digits with a point, and an optional exponent (E,
 * a sign and digits): VAL('-5') is -5, VAL('1e3') 1000.
 *
 * Dates and times: the current date and time are the statement clock
 * (StmtContext.now) in local time, one instant per statement; a time operand
 * of TIMESTAMPADD or TIMESTAMPDIFF stands on that clock's date.  The unit of
 * TIMESTAMPADD and TIMESTAMPDIFF is a NODE_COLUMN_NAME whose column
 * identifier is compared exactly with the SQL_TSI_ keywords.  TIMESTAMPADD
 * gives a date when the row's last argument mask is SQL_TYPE_DATE, a time
 * for SQL_TYPE_TIME (a timestamp's or date's own time of day), else a
 * timestamp, and computes its counts in 64 bits; a NULL count or source
 * gives a NULL of no value type.  TIMESTAMPDIFF counts whole units toward
 * zero; a count beyond the 32-bit result (SQL_TSI_FRAC_SECOND past about
 * 2.1 seconds) posts "22003" "Numeric value out of range".  Months are the
 * largest count n for which TIMESTAMPADD(SQL_TSI_MONTH, n, start) does not
 * pass the end, quarters and years those months / 3 and / 12.  DAYNAME of
 * a date the calendar lacks and MONTHNAME of a month outside 1 to 12 give
 * NULL.  EXTRACT of an interval gives that one field of it, signed (HOUR
 * of 1 day 2 hours is 2; a field the interval's type lacks is 0).
 *
 * System functions: DATABASE and USER without a value give a NULL
 * VT_STRING carrying an empty text; IFNULL evaluates its expression nodes
 * through env->evaluate (the second only when the first is NULL) and
 * returns the chosen value itself, or null when the evaluator gives none.
 * CONVERT returns null by design: the target type is the driver's, so the
 * driver's evaluator converts the value itself (its own conversion of the
 * first argument to the SQL type the second names) and calls nothing
 * here.  CCUR is the "Currency" attribute (or the pound sign) and the
 * amount as "%f" in the C locale, whole at any length.
 */
#ifndef QBSUPP_FUNCTIONS_H
#define QBSUPP_FUNCTIONS_H

#include "qbsupp/common.h"
#include "qbsupp/eval.h"
#include "qbsupp/value.h"

QBSUPP_BEGIN_DECLS

/* Type-mask bits of results and arguments. */
#define FT_STRING 0x001      /* character string (VT_STRING, or VT_LONG_VARCHAR) */
#define FT_INTEGER 0x002     /* integer, read with get_int_from_value; VT_INTEGER results */
#define FT_CHAR 0x004        /* character string (CHAR's result, POSITION's operands) */
#define FT_NUMBER 0x008      /* any number; a result of this type is VT_DOUBLE */
#define FT_DATE 0x010        /* date */
#define FT_TIME 0x020        /* time */
#define FT_TIMESTAMP 0x040   /* timestamp */
#define FT_INTERVAL 0x080    /* interval */
#define FT_KEYWORD 0x100     /* a keyword naming a field or an interval unit */
#define FT_ANY 0x200         /* any type; as a result: follows the arguments */
#define FT_UNEVALUATED 0x400 /* passed as its parse-tree node, not evaluated (see below) */
#define FT_OPTIONAL 0x800    /* the argument may be omitted */

/* The function ids of the ODBC catalogue, one per function (aliases share
 * their function's id: CHARACTER_LENGTH is CHAR_LENGTH's, CURRENT_DATE
 * CURDATE's, CURRENT_TIME CURTIME's, WEEKDAY DAYOFWEEK's, LOWER LCASE's,
 * MID and SUBSTR SUBSTRING's, UPPER UCASE's), and of the SQL-92 forms.
 * Each expands X(name, id); the enumeration below names them QB_FN_name
 * and QB_FN_SQL92_name. */
/* clang-format off */
#define QB_FUNCTION_IDS(X)   \
    X(ABS, 0)                \
    X(ACOS, 1)               \
    X(ASCII, 2)              \
    X(ASIN, 3)               \
    X(ATAN, 4)               \
    X(ATAN2, 5)              \
    X(BIT_LENGTH, 6)         \
    X(CEILING, 7)            \
    X(CHAR, 8)               \
    X(CHAR_LENGTH, 9)        \
    X(CONCAT, 10)            \
    X(CONVERT, 11)           \
    X(COS, 12)               \
    X(COT, 13)               \
    X(CURDATE, 14)           \
    X(CURTIME, 15)           \
    X(CURRENT_TIMESTAMP, 16) \
    X(DATABASE, 17)          \
    X(DAYNAME, 18)           \
    X(DAYOFMONTH, 19)        \
    X(DAYOFWEEK, 20)         \
    X(DAYOFYEAR, 21)         \
    X(DEGREES, 22)           \
    X(DIFFERENCE, 23)        \
    X(EXP, 24)               \
    X(EXTRACT, 25)           \
    X(FLOOR, 26)             \
    X(HOUR, 27)              \
    X(IFNULL, 28)            \
    X(INSERT, 29)            \
    X(LCASE, 30)             \
    X(LEFT, 31)              \
    X(LENGTH, 32)            \
    X(LOCATE, 33)            \
    X(LOG, 34)               \
    X(LOG10, 35)             \
    X(LTRIM, 36)             \
    X(MINUTE, 37)            \
    X(MOD, 38)               \
    X(MONTH, 39)             \
    X(MONTHNAME, 40)         \
    X(NOW, 41)               \
    X(OCTET_LENGTH, 42)      \
    X(PI, 43)                \
    X(POSITION, 44)          \
    X(POWER, 45)             \
    X(QUARTER, 46)           \
    X(RADIANS, 47)           \
    X(RAND, 48)              \
    X(REPEAT, 49)            \
    X(REPLACE, 50)           \
    X(RIGHT, 51)             \
    X(ROUND, 52)             \
    X(RTRIM, 53)             \
    X(SECOND, 54)            \
    X(SIGN, 55)              \
    X(SIN, 56)               \
    X(SOUNDEX, 57)           \
    X(SPACE, 58)             \
    X(SQRT, 59)              \
    X(SUBSTRING, 60)         \
    X(TAN, 61)               \
    X(TIMESTAMPADD, 62)      \
    X(TIMESTAMPDIFF, 63)     \
    X(TRUNCATE, 64)          \
    X(UCASE, 65)             \
    X(USER, 66)              \
    X(WEEK, 67)              \
    X(YEAR, 68)              \
    X(CCUR, 69)              \
    X(VAL, 71)
/* TRIM (-5) has no row: only the printer uses its id. */
#define QB_SQL92_FUNCTION_IDS(X) \
    X(CHARACTER_LENGTH, -1)      \
    X(OCTET_LENGTH, -2)          \
    X(POSITION, -3)              \
    X(SUBSTRING, -4)             \
    X(TRIM, -5)                  \
    X(BIT_LENGTH, -6)            \
    X(LOWER, -7)                 \
    X(UPPER, -8)

#define QB_FUNCTION_ID_ENUMERATOR(name, id) QB_FN_##name = id,
#define QB_SQL92_FUNCTION_ID_ENUMERATOR(name, id) QB_FN_SQL92_##name = id,
enum QbFunctionId {
    QB_FUNCTION_IDS(QB_FUNCTION_ID_ENUMERATOR)
    QB_SQL92_FUNCTION_IDS(QB_SQL92_FUNCTION_ID_ENUMERATOR)
};
#undef QB_FUNCTION_ID_ENUMERATOR
#undef QB_SQL92_FUNCTION_ID_ENUMERATOR
/* clang-format on */

/* EXTRACT's field codes: the integer value of its first argument.  They
 * run from 0 and so differ from the parser's interval FIELD_* codes of
 * parsetree.h, which run from FIELD_YEAR 1 to FIELD_SECOND 6: an engine
 * passing a parsed field subtracts one. */
#define QB_EXTRACT_YEAR 0
#define QB_EXTRACT_MONTH 1
#define QB_EXTRACT_DAY 2
#define QB_EXTRACT_HOUR 3
#define QB_EXTRACT_MINUTE 4
#define QB_EXTRACT_SECOND 5

/* Argument-mask slots of a row. */
#define QB_FUNCTION_ARG_SLOTS 11

/* The id sql92_get_function_id gives for a name no row has. */
#define QB_FUNCTION_UNKNOWN (-99)

struct ScalarFunctionDef;

/* A handler: (environment, argument count, arguments, context word 1,
 * context word 2, the catalogue row) -> a new value, or null when the result
 * value itself cannot be allocated.  The arguments are evaluated values,
 * except those whose mask has FT_UNEVALUATED: the evaluator passes their
 * parse-tree node, cast to Value *, without evaluating it.  Those are
 * IFNULL's two (expression nodes it evaluates itself, the second only when
 * the first is NULL) and the first of TIMESTAMPADD and TIMESTAMPDIFF (the
 * SQL_TSI_ keyword's column-reference node).  An evaluator reads the bit
 * from the row rather than knowing these functions by id. */
typedef Value *(*ScalarHandler)(EvalEnv *env, int32_t argument_count, Value **arguments,
                                intptr_t context1, intptr_t context2,
                                const struct ScalarFunctionDef *function);

/* One catalogue row. */
typedef struct ScalarFunctionDef {
    const char *name;  /* upper case */
    int32_t id;        /* 0 to 71 for ODBC functions, negative for SQL-92 forms */
    int32_t arg_count; /* the largest number of arguments */
    ScalarHandler handler;
    int32_t result_type;                      /* FT_* mask */
    int32_t arg_types[QB_FUNCTION_ARG_SLOTS]; /* FT_* masks; the first arg_count are set */
} ScalarFunctionDef;

/* The id of the function called `name` (letter case ignored) in the SQL-92
 * forms when sql92 is non-zero, else in the ODBC functions; -99 when no row
 * has that name (or the name is null). */
QBSUPP_API int32_t sql92_get_function_id(const char *name, int32_t sql92);
/* The name of the first row with the id (ODBC functions first), or null. */
QBSUPP_API const char *sql92_get_function_name(int32_t id);
/* The first row with the id (ODBC functions first), or null. */
QBSUPP_API const ScalarFunctionDef *sql92_get_function_info(int32_t id);
/* Stores the least number of arguments (those not marked FT_OPTIONAL) in
 * *minimum and the largest in *maximum, and returns the largest, for the
 * first ODBC row with the id (id 60 is MID's: 2 and 3); an id only the
 * SQL-92 forms have answers from them, any other id gives 0 and 0.  Either
 * pointer may be null. */
QBSUPP_API int32_t sql92_get_function_arg_range(int32_t id, int32_t *minimum, int32_t *maximum);
/* Runs one call of the function of the row on the arguments.  Returns the
 * handler's result unchanged; null at once, calling nothing, when context1
 * is non-zero and the function is not IFNULL.  A row without a handler (a
 * caller's copy) posts "HYC00" "Optional feature not implemented" through
 * the error exit. */
QBSUPP_API Value *execute_function(const ScalarFunctionDef *function, EvalEnv *env,
                                   int32_t argument_count, Value **arguments, intptr_t context1,
                                   intptr_t context2);

QBSUPP_END_DECLS

#endif /* QBSUPP_FUNCTIONS_H */
