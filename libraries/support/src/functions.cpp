// The scalar function catalogues, the lookups by name and by id, the
// dispatch, and the pieces of the handlers' common frame: the error exit,
// the reading of long character arguments and the result text.
#include "qbsupp/functions.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal/functions.h"

namespace qbsupp {

namespace {

// IFNULL evaluates its own arguments, so it alone runs when the caller's
// first context word is set.
constexpr int32_t ifnull_id = 28;

} // namespace

// Sorted by compare_function: the name search is a binary search.
extern constexpr ScalarFunctionDef functions[function_count] = {
    {"ABS", 0, 1, func_abs, 0x208, {0x008}},
    {"ACOS", 1, 1, func_acos, 0x008, {0x008}},
    {"ASCII", 2, 1, func_ascii, 0x002, {0x001}},
    {"ASIN", 3, 1, func_asin, 0x008, {0x008}},
    {"ATAN", 4, 1, func_atan, 0x008, {0x008}},
    {"ATAN2", 5, 2, func_atan2, 0x008, {0x008, 0x008}},
    {"BIT_LENGTH", 6, 1, func_bit_length, 0x002, {0x001}},
    {"CCUR", 69, 1, func_ccur, 0x001, {0x008}},
    {"CEILING", 7, 1, func_ceiling, 0x002, {0x008}},
    {"CHAR", 8, 1, func_char, 0x004, {0x002}},
    {"CHARACTER_LENGTH", 9, 1, func_char_length, 0x002, {0x001}},
    {"CHAR_LENGTH", 9, 1, func_char_length, 0x002, {0x001}},
    {"CONCAT", 10, 2, func_concat, 0x001, {0x001, 0x001}},
    {"CONVERT", 11, 2, func_convert, 0x200, {0x200, 0x200}},
    {"COS", 12, 1, func_cos, 0x008, {0x008}},
    {"COT", 13, 1, func_cot, 0x008, {0x008}},
    {"CURDATE", 14, 0, func_curdate, 0x010, {}},
    {"CURRENT_DATE", 14, 0, func_curdate, 0x010, {}},
    {"CURRENT_TIME", 15, 1, func_curtime, 0x020, {0x802}},
    {"CURRENT_TIMESTAMP", 16, 1, func_curtstamp, 0x040, {0x802}},
    {"CURTIME", 15, 0, func_curtime, 0x020, {}},
    {"DATABASE", 17, 0, func_database, 0x001, {}},
    {"DAYNAME", 18, 1, func_dayname, 0x001, {0x050}},
    {"DAYOFMONTH", 19, 1, func_dayofmonth, 0x002, {0x050}},
    {"DAYOFWEEK", 20, 1, func_dayofweek, 0x002, {0x050}},
    {"DAYOFYEAR", 21, 1, func_dayofyear, 0x002, {0x050}},
    {"DEGREES", 22, 1, func_degrees, 0x008, {0x008}},
    {"DIFFERENCE", 23, 2, func_difference, 0x002, {0x001, 0x001}},
    {"EXP", 24, 1, func_exp, 0x008, {0x008}},
    {"EXTRACT", 25, 2, func_extract, 0x002, {0x100, 0x0F0}},
    {"FLOOR", 26, 1, func_floor, 0x002, {0x008}},
    {"HOUR", 27, 1, func_hour, 0x002, {0x060}},
    {"IFNULL", 28, 2, func_ifnull, 0x200, {0x200, 0x200}},
    {"INSERT", 29, 4, func_insert, 0x001, {0x001, 0x002, 0x002, 0x001}},
    {"LCASE", 30, 1, func_lcase, 0x001, {0x001}},
    {"LEFT", 31, 2, func_left, 0x001, {0x001, 0x002}},
    {"LENGTH", 32, 1, func_length, 0x002, {0x001}},
    {"LOCATE", 33, 3, func_locate, 0x002, {0x001, 0x001, 0x802}},
    {"LOG", 34, 1, func_log, 0x008, {0x008}},
    {"LOG10", 35, 1, func_log10, 0x008, {0x008}},
    {"LOWER", 30, 1, func_lcase, 0x001, {0x001}},
    {"LTRIM", 36, 1, func_ltrim, 0x001, {0x001}},
    {"MID", 60, 3, func_substring, 0x001, {0x001, 0x002, 0x802}},
    {"MINUTE", 37, 1, func_minute, 0x002, {0x060}},
    {"MOD", 38, 2, func_mod, 0x002, {0x002, 0x002}},
    {"MONTH", 39, 1, func_month, 0x002, {0x050}},
    {"MONTHNAME", 40, 1, func_monthname, 0x001, {0x050}},
    {"NOW", 41, 0, func_now, 0x040, {}},
    {"OCTET_LENGTH", 42, 1, func_char_length, 0x002, {0x001}},
    {"PI", 43, 0, func_pi, 0x008, {}},
    {"POSITION", 44, 2, func_position, 0x002, {0x004, 0x004}},
    {"POWER", 45, 2, func_power, 0x008, {0x008, 0x002}},
    {"QUARTER", 46, 1, func_quarter, 0x002, {0x050}},
    {"RADIANS", 47, 1, func_radians, 0x008, {0x008}},
    {"RAND", 48, 1, func_rand, 0x008, {0x802}},
    {"REPEAT", 49, 2, func_repeat, 0x001, {0x001, 0x002}},
    {"REPLACE", 50, 3, func_replace, 0x001, {0x001, 0x001, 0x001}},
    {"RIGHT", 51, 2, func_right, 0x001, {0x001, 0x002}},
    {"ROUND", 52, 2, func_round, 0x008, {0x008, 0x002}},
    {"RTRIM", 53, 1, func_rtrim, 0x001, {0x001}},
    {"SECOND", 54, 1, func_second, 0x002, {0x060}},
    {"SIGN", 55, 1, func_sign, 0x002, {0x008}},
    {"SIN", 56, 1, func_sin, 0x008, {0x008}},
    {"SOUNDEX", 57, 1, func_soundex, 0x001, {0x001}},
    {"SPACE", 58, 1, func_space, 0x001, {0x002}},
    {"SQRT", 59, 1, func_sqrt, 0x008, {0x008}},
    {"SUBSTR", 60, 3, func_substring, 0x001, {0x001, 0x002, 0x002}},
    {"SUBSTRING", 60, 3, func_substring, 0x001, {0x001, 0x002, 0x002}},
    {"TAN", 61, 1, func_tan, 0x008, {0x008}},
    {"TIMESTAMPADD", 62, 3, func_timestampadd, 0x040, {0x100, 0x00A, 0x070}},
    {"TIMESTAMPDIFF", 63, 3, func_timestampdiff, 0x002, {0x100, 0x070, 0x070}},
    {"TRUNCATE", 64, 2, func_truncate, 0x008, {0x008, 0x002}},
    {"UCASE", 65, 1, func_ucase, 0x001, {0x001}},
    {"UPPER", 65, 1, func_ucase, 0x001, {0x001}},
    {"USER", 66, 0, func_user, 0x001, {}},
    {"VAL", 71, 1, func_val, 0x008, {0x001}},
    {"WEEK", 67, 1, func_week, 0x002, {0x050}},
    {"WEEKDAY", 20, 1, func_dayofweek, 0x002, {0x050}},
    {"YEAR", 68, 1, func_year, 0x002, {0x051}},
};

// The SQL-92 function forms.  No row has id -5 (the printer's TRIM).
extern constexpr ScalarFunctionDef scalar_functions[scalar_function_count] = {
    {"BIT_LENGTH", -6, 1, func_bit_length, 0x002, {0x001}},
    {"CHARACTER_LENGTH", -1, 1, func_char_length, 0x002, {0x001}},
    {"CHAR_LENGTH", -1, 1, func_char_length, 0x002, {0x001}},
    {"LOWER", -7, 1, func_lcase, 0x001, {0x001}},
    {"OCTET_LENGTH", -2, 1, func_char_length, 0x002, {0x001}},
    {"POSITION", -3, 2, func_position, 0x002, {0x004, 0x004}},
    {"SUBSTRING", -4, 3, func_substring, 0x001, {0x001, 0x002, 0x002}},
    {"UPPER", -8, 1, func_ucase, 0x001, {0x001}},
};

namespace {

template <int N> constexpr bool sorted_by_name(const ScalarFunctionDef (&table)[N]) {
    for (int i = 0; i + 1 < N; ++i)
        if (compare_function(&table[i].name, &table[i + 1].name) >= 0) return false;
    return true;
}

// Names are upper case, argument counts fit the slots, and the masks past
// the count are clear.
template <int N> constexpr bool rows_well_formed(const ScalarFunctionDef (&table)[N]) {
    for (int i = 0; i < N; ++i) {
        const ScalarFunctionDef &row = table[i];
        if (row.arg_count < 0 || row.arg_count > QB_FUNCTION_ARG_SLOTS) return false;
        for (int a = row.arg_count; a < QB_FUNCTION_ARG_SLOTS; ++a)
            if (row.arg_types[a] != 0) return false;
        for (int a = 0; a < row.arg_count; ++a)
            if (row.arg_types[a] == 0) return false;
        for (const char *c = row.name; *c; ++c)
            if (*c >= 'a' && *c <= 'z') return false;
    }
    return true;
}

static_assert(sorted_by_name(functions), "the ODBC catalogue must be sorted by compare_function");
static_assert(sorted_by_name(scalar_functions),
              "the SQL-92 catalogue must be sorted by compare_function");
static_assert(rows_well_formed(functions) && rows_well_formed(scalar_functions));
static_assert(compare_function(&functions[9].name, &functions[10].name) < 0,
              "a name sorts before every longer name it begins");

int compare_key(const void *key, const void *row) {
    return compare_function(static_cast<const char *const *>(key),
                            &static_cast<const ScalarFunctionDef *>(row)->name);
}

const ScalarFunctionDef *row_of_id(int32_t id) {
    for (const ScalarFunctionDef &row : functions)
        if (row.id == id) return &row;
    for (const ScalarFunctionDef &row : scalar_functions)
        if (row.id == id) return &row;
    return nullptr;
}

[[noreturn]] void long_data_error(EvalEnv *env) {
    exec_distinct_error(env, "HY000", "Extract from LONG VARCHAR error");
}

// The connection that reads a long value; the error exit when there is
// none to read it with.
ConnContext *long_reader(EvalEnv *env, const Value *value) {
    ConnContext *c = connection_of(env);
    if (!c || !c->extract_long || !c->rewind_long || !value->long_buffer) long_data_error(env);
    return c;
}

} // namespace

void exec_distinct_error(EvalEnv *env, const char *sqlstate, const char *message) {
    eval_error_exit(env, "ODBC3.0", sqlstate, message);
}

int32_t fetch_long_piece(EvalEnv *env, const Value *value, char *buffer, int32_t size, bool *more) {
    ConnContext *c = long_reader(env, value);
    c->rewind_long(value->long_buffer);
    int32_t length = 0;
    buffer[0] = '\0';
    int32_t status = c->extract_long(value->long_buffer, buffer, size, &length, 0);
    if (status != 0 && status != 1) long_data_error(env);
    buffer[size - 1] = '\0';
    if (more) *more = status == 1;
    return length > 0 ? length : 0;
}

char *fetch_long_text(EvalEnv *env, const Value *value, int32_t *length) {
    char first[2];
    bool more = false;
    int32_t total = fetch_long_piece(env, value, first, sizeof first, &more);
    char *text = static_cast<char *>(qb_mem_alloc(env->pool, static_cast<size_t>(total) + 1));
    if (!text) exec_distinct_error(env, "HY001", "Memory allocation error");
    text[0] = total > 0 ? first[0] : '\0';
    if (total > 1) text[1] = '\0';
    if (more && total > 1) {
        // The rest goes after the first byte; the room left there is
        // `total` bytes, the NUL included.
        ConnContext *c = connection_of(env);
        int32_t remaining = 0;
        int32_t status = c->extract_long(value->long_buffer, text + 1, total, &remaining, 0);
        if (status != 0 && status != 1) {
            qb_mem_free(env->pool, text);
            long_data_error(env);
        }
    }
    text[total] = '\0';
    *length = total;
    return text;
}

int32_t fetch_long_length(EvalEnv *env, const Value *value) {
    char first[2];
    return fetch_long_piece(env, value, first, sizeof first, nullptr);
}

ArgumentText argument_text(EvalEnv *env, const Value *value) {
    ArgumentText t{"", 0, nullptr};
    if (value->value_type == VT_LONG_VARCHAR) {
        int32_t length = 0;
        t.owned = fetch_long_text(env, value, &length);
        t.text = t.owned;
    } else if (value->value_type == VT_STRING) {
        if (value->data.text) t.text = value->data.text;
    } else {
        t.text = get_string_from_value(value);
    }
    t.length = std::strlen(t.text);
    return t;
}

void release_text(EvalEnv *env, const ArgumentText &text) {
    if (text.owned) qb_mem_free(env->pool, text.owned);
}

char *result_text(EvalEnv *env, Value *result, uint64_t length, const char *message) {
    if (length > static_cast<uint64_t>(INT32_MAX))
        exec_distinct_error(env, "HY001", "Memory allocation error");
    char *text = static_cast<char *>(qb_mem_alloc(env->pool, static_cast<size_t>(length) + 1));
    if (!text) exec_distinct_error(env, "HY001", message);
    text[length] = '\0';
    result->data.text = text;
    result->length = static_cast<int32_t>(length);
    result->inline_data = 0;
    return text;
}

} // namespace qbsupp

using namespace qbsupp;

int32_t sql92_get_function_id(const char *name, int32_t sql92) {
    if (!name) return QB_FUNCTION_UNKNOWN;
    const ScalarFunctionDef *table = sql92 ? scalar_functions : functions;
    size_t count = sql92 ? scalar_function_count : function_count;
    const void *row = std::bsearch(&name, table, count, sizeof *table, compare_key);
    return row ? static_cast<const ScalarFunctionDef *>(row)->id : QB_FUNCTION_UNKNOWN;
}

const char *sql92_get_function_name(int32_t id) {
    const ScalarFunctionDef *row = row_of_id(id);
    return row ? row->name : nullptr;
}

const ScalarFunctionDef *sql92_get_function_info(int32_t id) {
    return row_of_id(id);
}

int32_t sql92_get_function_arg_range(int32_t id, int32_t *minimum, int32_t *maximum) {
    // The ODBC functions answer first; an id only the SQL-92 forms have
    // answers from them (SUBSTRING's -4: 3 and 3), any other id 0 and 0.
    const ScalarFunctionDef *row = row_of_id(id);
    int32_t least = 0, most = row ? row->arg_count : 0;
    for (int32_t a = 0; a < most; ++a)
        if (!(row->arg_types[a] & FT_OPTIONAL)) ++least;
    if (minimum) *minimum = least;
    if (maximum) *maximum = most;
    return most;
}

Value *execute_function(const ScalarFunctionDef *function, EvalEnv *env, int32_t argument_count,
                        Value **arguments, intptr_t context1, intptr_t context2) {
    if (!function) return nullptr;
    if (context1 != 0 && function->id != ifnull_id) return nullptr;
    // A caller's copy of a row may lack the handler.
    if (!function->handler) exec_distinct_error(env, "HYC00", "Optional feature not implemented");
    return function->handler(env, argument_count, arguments, context1, context2, function);
}
