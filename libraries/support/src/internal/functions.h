// The scalar function catalogues, the handlers and the common frame they
// share.  Handlers are reached only through execute_function; tests and
// benchmarks call them directly through this header.
//
// Every handler follows one frame, opened by `opening` below: allocate the
// result value in env->pool with its value type set (null at once when that
// fails); if an argument it reads is NULL, mark the result NULL and return
// it; otherwise compute, taking the error exit on failure, and release the
// scratch copies of long arguments.  Nothing in a handler's frame needs destroying: the error exit
// long-jumps across it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qbsupp/functions.h"

namespace qbsupp {

inline constexpr int function_count = 79;
inline constexpr int scalar_function_count = 8;

extern const ScalarFunctionDef functions[function_count];
extern const ScalarFunctionDef scalar_functions[scalar_function_count];

// Upper-cased byte comparison of two names: -1, 0 or 1, a name sorting
// before every longer name it begins.  Only ASCII letters change case, so the
// order is the same in every locale.
constexpr int compare_function(const char *const *a, const char *const *b) {
    const char *x = *a, *y = *b;
    for (;; ++x, ++y) {
        if (*x == '\0' && *y == '\0') return 0;
        if (*x == '\0') return -1;
        if (*y == '\0') return 1;
        signed char cx = static_cast<signed char>(*x), cy = static_cast<signed char>(*y);
        if (cx >= 'a' && cx <= 'z') cx = static_cast<signed char>(cx - 'a' + 'A');
        if (cy >= 'a' && cy <= 'z') cy = static_cast<signed char>(cy - 'a' + 'A');
        if (cx != cy) return cx < cy ? -1 : 1;
    }
}

// The error exit of every handler: subclass origin "ODBC3.0".
[[noreturn]] void exec_distinct_error(EvalEnv *env, const char *sqlstate, const char *message);

// Reads the whole text of a VT_LONG_VARCHAR value into a buffer of the pool
// (NUL-terminated); stores its length.  The caller frees it with
// qb_mem_free.  A failed read or allocation takes the error exit.
char *fetch_long_text(EvalEnv *env, const Value *value, int32_t *length);
// The length of a long value without reading its text (error exit as
// above).
int32_t fetch_long_length(EvalEnv *env, const Value *value);
// Rewinds a long value and reads its first piece, at most size - 1 bytes
// and a NUL (size at least 1); returns the value's whole length (0 for a
// buffer standing for NULL) and sets *more (may be null) when the piece was
// cut.  A failed read takes the error exit.
int32_t fetch_long_piece(EvalEnv *env, const Value *value, char *buffer, int32_t size, bool *more);

// The statement's connection, or null.
inline ConnContext *connection_of(const EvalEnv *env) {
    return env->statement ? env->statement->connection : nullptr;
}

// Common frame pieces.
inline Value *new_result(EvalEnv *env, int32_t value_type) {
    Value *v = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, env->pool));
    if (v) v->value_type = value_type;
    return v;
}

// An argument the handler reads: absent (beyond the count) and null
// pointers count as NULL.
inline const Value *argument(int32_t count, Value **arguments, int i) {
    return i < count && arguments ? arguments[i] : nullptr;
}

inline bool is_null(const Value *v) {
    return !v || v->null_indicator == -1;
}

inline Value *null_result(Value *result) {
    result->null_indicator = -1;
    return result;
}

// The opening every handler shares.  Makes the result of `value_type` and
// reads the arguments named, in order, into `read`; true when the handler
// has nothing to compute and returns `result` as it is: null when the
// result could not be allocated, or a NULL result because one of the
// arguments read is NULL.  Arguments a handler reads only when present are
// left to it.
template <class... Read>
inline bool opening(EvalEnv *env, [[maybe_unused]] int32_t count,
                    [[maybe_unused]] Value **arguments, int32_t value_type, Value *&result,
                    Read &...read) {
    result = new_result(env, value_type);
    if (!result) return true;
    [[maybe_unused]] int i = 0;
    bool any_null = false;
    ((read = argument(count, arguments, i++), any_null = any_null || is_null(read)), ...);
    if (any_null) null_result(result);
    return any_null;
}

// The text of a string argument: the value's own text, or a pooled copy of
// a long value (owned is then set and must go back with release_text).
struct ArgumentText {
    const char *text;
    size_t length; // bytes up to the first NUL
    char *owned;
};

ArgumentText argument_text(EvalEnv *env, const Value *value);
void release_text(EvalEnv *env, const ArgumentText &text);

// Length of the text without its trailing blanks (0x20 only).
inline size_t trimmed_length(const char *text, size_t length) {
    while (length > 0 && text[length - 1] == ' ')
        --length;
    return length;
}

// A pooled result text of `length` bytes plus the NUL, attached to the
// result; "HY001" with `message` when it cannot be had or the length does
// not fit the value's length field.
char *result_text(EvalEnv *env, Value *result, uint64_t length,
                  const char *message = "Memory allocation error");

// Sound code of a text: "0000" overwritten with the upper-cased first byte
// and up to three digits.  0 when a code was made, 1 when the text does not
// begin with a letter.
int soundex(const char *text, char code[5]);

#define QB_SCALAR_HANDLER(name)                                                                    \
    Value *name([[maybe_unused]] EvalEnv *env, [[maybe_unused]] int32_t argument_count,            \
                [[maybe_unused]] Value **arguments, [[maybe_unused]] intptr_t context1,            \
                [[maybe_unused]] intptr_t context2,                                                \
                [[maybe_unused]] const ScalarFunctionDef *function)

// String handlers.
QB_SCALAR_HANDLER(func_ascii);
QB_SCALAR_HANDLER(func_bit_length);
QB_SCALAR_HANDLER(func_char);
QB_SCALAR_HANDLER(func_char_length);
QB_SCALAR_HANDLER(func_concat);
QB_SCALAR_HANDLER(func_difference);
QB_SCALAR_HANDLER(func_insert);
QB_SCALAR_HANDLER(func_lcase);
QB_SCALAR_HANDLER(func_left);
QB_SCALAR_HANDLER(func_length);
QB_SCALAR_HANDLER(func_locate);
QB_SCALAR_HANDLER(func_ltrim);
QB_SCALAR_HANDLER(func_position);
QB_SCALAR_HANDLER(func_repeat);
QB_SCALAR_HANDLER(func_replace);
QB_SCALAR_HANDLER(func_right);
QB_SCALAR_HANDLER(func_rtrim);
QB_SCALAR_HANDLER(func_soundex);
QB_SCALAR_HANDLER(func_space);
QB_SCALAR_HANDLER(func_substring);
QB_SCALAR_HANDLER(func_ucase);

// Numeric handlers.
QB_SCALAR_HANDLER(func_abs);
QB_SCALAR_HANDLER(func_acos);
QB_SCALAR_HANDLER(func_asin);
QB_SCALAR_HANDLER(func_atan);
QB_SCALAR_HANDLER(func_atan2);
QB_SCALAR_HANDLER(func_ceiling);
QB_SCALAR_HANDLER(func_cos);
QB_SCALAR_HANDLER(func_cot);
QB_SCALAR_HANDLER(func_degrees);
QB_SCALAR_HANDLER(func_exp);
QB_SCALAR_HANDLER(func_floor);
QB_SCALAR_HANDLER(func_log);
QB_SCALAR_HANDLER(func_log10);
QB_SCALAR_HANDLER(func_mod);
QB_SCALAR_HANDLER(func_pi);
QB_SCALAR_HANDLER(func_power);
QB_SCALAR_HANDLER(func_radians);
QB_SCALAR_HANDLER(func_rand);
QB_SCALAR_HANDLER(func_round);
QB_SCALAR_HANDLER(func_sign);
QB_SCALAR_HANDLER(func_sin);
QB_SCALAR_HANDLER(func_sqrt);
QB_SCALAR_HANDLER(func_tan);
QB_SCALAR_HANDLER(func_truncate);

// Date and time handlers.
QB_SCALAR_HANDLER(func_curdate);
QB_SCALAR_HANDLER(func_curtime);
QB_SCALAR_HANDLER(func_curtstamp);
QB_SCALAR_HANDLER(func_dayname);
QB_SCALAR_HANDLER(func_dayofmonth);
QB_SCALAR_HANDLER(func_dayofweek);
QB_SCALAR_HANDLER(func_dayofyear);
QB_SCALAR_HANDLER(func_extract);
QB_SCALAR_HANDLER(func_hour);
QB_SCALAR_HANDLER(func_minute);
QB_SCALAR_HANDLER(func_month);
QB_SCALAR_HANDLER(func_monthname);
QB_SCALAR_HANDLER(func_now);
QB_SCALAR_HANDLER(func_quarter);
QB_SCALAR_HANDLER(func_second);
QB_SCALAR_HANDLER(func_timestampadd);
QB_SCALAR_HANDLER(func_timestampdiff);
QB_SCALAR_HANDLER(func_week);
QB_SCALAR_HANDLER(func_year);

// System and conversion handlers.
QB_SCALAR_HANDLER(func_ccur);
QB_SCALAR_HANDLER(func_convert);
QB_SCALAR_HANDLER(func_database);
QB_SCALAR_HANDLER(func_ifnull);
QB_SCALAR_HANDLER(func_user);
QB_SCALAR_HANDLER(func_val);

} // namespace qbsupp
