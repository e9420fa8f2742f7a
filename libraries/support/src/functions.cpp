// The scalar function catalogues, the lookups by name and by id, the
// dispatch, and the pieces of the handlers' common frame: the error exit,
// the reading of long character arguments and the result text.
#include "qbsupp/functions.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal/functions.h"

namespace qbsupp {

// Sorted by compare_function: the name search is a binary search.
// clang-format off
extern constexpr ScalarFunctionDef functions[function_count] = {
    {"ABS", QB_FN_ABS, 1, func_abs, FT_NUMBER | FT_ANY, {FT_NUMBER}},
    {"ACOS", QB_FN_ACOS, 1, func_acos, FT_NUMBER, {FT_NUMBER}},
    {"ASCII", QB_FN_ASCII, 1, func_ascii, FT_INTEGER, {FT_STRING}},
    {"ASIN", QB_FN_ASIN, 1, func_asin, FT_NUMBER, {FT_NUMBER}},
    {"ATAN", QB_FN_ATAN, 1, func_atan, FT_NUMBER, {FT_NUMBER}},
    {"ATAN2", QB_FN_ATAN2, 2, func_atan2, FT_NUMBER, {FT_NUMBER, FT_NUMBER}},
    {"BIT_LENGTH", QB_FN_BIT_LENGTH, 1, func_bit_length, FT_INTEGER, {FT_STRING}},
    {"CCUR", QB_FN_CCUR, 1, func_ccur, FT_STRING, {FT_NUMBER}},
    {"CEILING", QB_FN_CEILING, 1, func_ceiling, FT_INTEGER, {FT_NUMBER}},
    {"CHAR", QB_FN_CHAR, 1, func_char, FT_CHAR, {FT_INTEGER}},
    {"CHARACTER_LENGTH", QB_FN_CHAR_LENGTH, 1, func_char_length, FT_INTEGER, {FT_STRING}},
    {"CHAR_LENGTH", QB_FN_CHAR_LENGTH, 1, func_char_length, FT_INTEGER, {FT_STRING}},
    {"CONCAT", QB_FN_CONCAT, 2, func_concat, FT_STRING, {FT_STRING, FT_STRING}},
    {"CONVERT", QB_FN_CONVERT, 2, func_convert, FT_ANY, {FT_ANY, FT_ANY}},
    {"COS", QB_FN_COS, 1, func_cos, FT_NUMBER, {FT_NUMBER}},
    {"COT", QB_FN_COT, 1, func_cot, FT_NUMBER, {FT_NUMBER}},
    {"CURDATE", QB_FN_CURDATE, 0, func_curdate, FT_DATE, {}},
    {"CURRENT_DATE", QB_FN_CURDATE, 0, func_curdate, FT_DATE, {}},
    {"CURRENT_TIME", QB_FN_CURTIME, 1, func_curtime, FT_TIME, {FT_INTEGER | FT_OPTIONAL}},
    {"CURRENT_TIMESTAMP", QB_FN_CURRENT_TIMESTAMP, 1, func_curtstamp, FT_TIMESTAMP, {FT_INTEGER | FT_OPTIONAL}},
    {"CURTIME", QB_FN_CURTIME, 0, func_curtime, FT_TIME, {}},
    {"DATABASE", QB_FN_DATABASE, 0, func_database, FT_STRING, {}},
    {"DAYNAME", QB_FN_DAYNAME, 1, func_dayname, FT_STRING, {FT_DATE | FT_TIMESTAMP}},
    {"DAYOFMONTH", QB_FN_DAYOFMONTH, 1, func_dayofmonth, FT_INTEGER, {FT_DATE | FT_TIMESTAMP}},
    {"DAYOFWEEK", QB_FN_DAYOFWEEK, 1, func_dayofweek, FT_INTEGER, {FT_DATE | FT_TIMESTAMP}},
    {"DAYOFYEAR", QB_FN_DAYOFYEAR, 1, func_dayofyear, FT_INTEGER, {FT_DATE | FT_TIMESTAMP}},
    {"DEGREES", QB_FN_DEGREES, 1, func_degrees, FT_NUMBER, {FT_NUMBER}},
    {"DIFFERENCE", QB_FN_DIFFERENCE, 2, func_difference, FT_INTEGER, {FT_STRING, FT_STRING}},
    {"EXP", QB_FN_EXP, 1, func_exp, FT_NUMBER, {FT_NUMBER}},
    {"EXTRACT", QB_FN_EXTRACT, 2, func_extract, FT_INTEGER, {FT_KEYWORD, FT_DATE | FT_TIME | FT_TIMESTAMP | FT_INTERVAL}},
    {"FLOOR", QB_FN_FLOOR, 1, func_floor, FT_INTEGER, {FT_NUMBER}},
    {"HOUR", QB_FN_HOUR, 1, func_hour, FT_INTEGER, {FT_TIME | FT_TIMESTAMP}},
    {"IFNULL", QB_FN_IFNULL, 2, func_ifnull, FT_ANY, {FT_ANY | FT_UNEVALUATED, FT_ANY | FT_UNEVALUATED}},
    {"INSERT", QB_FN_INSERT, 4, func_insert, FT_STRING, {FT_STRING, FT_INTEGER, FT_INTEGER, FT_STRING}},
    {"LCASE", QB_FN_LCASE, 1, func_lcase, FT_STRING, {FT_STRING}},
    {"LEFT", QB_FN_LEFT, 2, func_left, FT_STRING, {FT_STRING, FT_INTEGER}},
    {"LENGTH", QB_FN_LENGTH, 1, func_length, FT_INTEGER, {FT_STRING}},
    {"LOCATE", QB_FN_LOCATE, 3, func_locate, FT_INTEGER, {FT_STRING, FT_STRING, FT_INTEGER | FT_OPTIONAL}},
    {"LOG", QB_FN_LOG, 1, func_log, FT_NUMBER, {FT_NUMBER}},
    {"LOG10", QB_FN_LOG10, 1, func_log10, FT_NUMBER, {FT_NUMBER}},
    {"LOWER", QB_FN_LCASE, 1, func_lcase, FT_STRING, {FT_STRING}},
    {"LTRIM", QB_FN_LTRIM, 1, func_ltrim, FT_STRING, {FT_STRING}},
    {"MID", QB_FN_SUBSTRING, 3, func_substring, FT_STRING, {FT_STRING, FT_INTEGER, FT_INTEGER | FT_OPTIONAL}},
    {"MINUTE", QB_FN_MINUTE, 1, func_minute, FT_INTEGER, {FT_TIME | FT_TIMESTAMP}},
    {"MOD", QB_FN_MOD, 2, func_mod, FT_INTEGER, {FT_INTEGER, FT_INTEGER}},
    {"MONTH", QB_FN_MONTH, 1, func_month, FT_INTEGER, {FT_DATE | FT_TIMESTAMP}},
    {"MONTHNAME", QB_FN_MONTHNAME, 1, func_monthname, FT_STRING, {FT_DATE | FT_TIMESTAMP}},
    {"NOW", QB_FN_NOW, 0, func_now, FT_TIMESTAMP, {}},
    {"OCTET_LENGTH", QB_FN_OCTET_LENGTH, 1, func_char_length, FT_INTEGER, {FT_STRING}},
    {"PI", QB_FN_PI, 0, func_pi, FT_NUMBER, {}},
    {"POSITION", QB_FN_POSITION, 2, func_position, FT_INTEGER, {FT_CHAR, FT_CHAR}},
    {"POWER", QB_FN_POWER, 2, func_power, FT_NUMBER, {FT_NUMBER, FT_NUMBER}},
    {"QUARTER", QB_FN_QUARTER, 1, func_quarter, FT_INTEGER, {FT_DATE | FT_TIMESTAMP}},
    {"RADIANS", QB_FN_RADIANS, 1, func_radians, FT_NUMBER, {FT_NUMBER}},
    {"RAND", QB_FN_RAND, 1, func_rand, FT_NUMBER, {FT_INTEGER | FT_OPTIONAL}},
    {"REPEAT", QB_FN_REPEAT, 2, func_repeat, FT_STRING, {FT_STRING, FT_INTEGER}},
    {"REPLACE", QB_FN_REPLACE, 3, func_replace, FT_STRING, {FT_STRING, FT_STRING, FT_STRING}},
    {"RIGHT", QB_FN_RIGHT, 2, func_right, FT_STRING, {FT_STRING, FT_INTEGER}},
    {"ROUND", QB_FN_ROUND, 2, func_round, FT_NUMBER, {FT_NUMBER, FT_INTEGER}},
    {"RTRIM", QB_FN_RTRIM, 1, func_rtrim, FT_STRING, {FT_STRING}},
    {"SECOND", QB_FN_SECOND, 1, func_second, FT_INTEGER, {FT_TIME | FT_TIMESTAMP}},
    {"SIGN", QB_FN_SIGN, 1, func_sign, FT_INTEGER, {FT_NUMBER}},
    {"SIN", QB_FN_SIN, 1, func_sin, FT_NUMBER, {FT_NUMBER}},
    {"SOUNDEX", QB_FN_SOUNDEX, 1, func_soundex, FT_STRING, {FT_STRING}},
    {"SPACE", QB_FN_SPACE, 1, func_space, FT_STRING, {FT_INTEGER}},
    {"SQRT", QB_FN_SQRT, 1, func_sqrt, FT_NUMBER, {FT_NUMBER}},
    {"SUBSTR", QB_FN_SUBSTRING, 3, func_substring, FT_STRING, {FT_STRING, FT_INTEGER, FT_INTEGER}},
    {"SUBSTRING", QB_FN_SUBSTRING, 3, func_substring, FT_STRING, {FT_STRING, FT_INTEGER, FT_INTEGER}},
    {"TAN", QB_FN_TAN, 1, func_tan, FT_NUMBER, {FT_NUMBER}},
    {"TIMESTAMPADD", QB_FN_TIMESTAMPADD, 3, func_timestampadd, FT_TIMESTAMP, {FT_KEYWORD | FT_UNEVALUATED, FT_INTEGER | FT_NUMBER, FT_DATE | FT_TIME | FT_TIMESTAMP}},
    {"TIMESTAMPDIFF", QB_FN_TIMESTAMPDIFF, 3, func_timestampdiff, FT_INTEGER, {FT_KEYWORD | FT_UNEVALUATED, FT_DATE | FT_TIME | FT_TIMESTAMP, FT_DATE | FT_TIME | FT_TIMESTAMP}},
    {"TRUNCATE", QB_FN_TRUNCATE, 2, func_truncate, FT_NUMBER, {FT_NUMBER, FT_INTEGER}},
    {"UCASE", QB_FN_UCASE, 1, func_ucase, FT_STRING, {FT_STRING}},
    {"UPPER", QB_FN_UCASE, 1, func_ucase, FT_STRING, {FT_STRING}},
    {"USER", QB_FN_USER, 0, func_user, FT_STRING, {}},
    {"VAL", QB_FN_VAL, 1, func_val, FT_NUMBER, {FT_STRING}},
    {"WEEK", QB_FN_WEEK, 1, func_week, FT_INTEGER, {FT_DATE | FT_TIMESTAMP}},
    {"WEEKDAY", QB_FN_DAYOFWEEK, 1, func_dayofweek, FT_INTEGER, {FT_DATE | FT_TIMESTAMP}},
    {"YEAR", QB_FN_YEAR, 1, func_year, FT_INTEGER, {FT_STRING | FT_DATE | FT_TIMESTAMP}},
};
// clang-format on

// The SQL-92 function forms.  No row has id -5 (the printer's TRIM).
// clang-format off
extern constexpr ScalarFunctionDef scalar_functions[scalar_function_count] = {
    {"BIT_LENGTH", QB_FN_SQL92_BIT_LENGTH, 1, func_bit_length, FT_INTEGER, {FT_STRING}},
    {"CHARACTER_LENGTH", QB_FN_SQL92_CHARACTER_LENGTH, 1, func_char_length, FT_INTEGER, {FT_STRING}},
    {"CHAR_LENGTH", QB_FN_SQL92_CHARACTER_LENGTH, 1, func_char_length, FT_INTEGER, {FT_STRING}},
    {"LOWER", QB_FN_SQL92_LOWER, 1, func_lcase, FT_STRING, {FT_STRING}},
    {"OCTET_LENGTH", QB_FN_SQL92_OCTET_LENGTH, 1, func_char_length, FT_INTEGER, {FT_STRING}},
    {"POSITION", QB_FN_SQL92_POSITION, 2, func_position, FT_INTEGER, {FT_CHAR, FT_CHAR}},
    {"SUBSTRING", QB_FN_SQL92_SUBSTRING, 3, func_substring, FT_STRING, {FT_STRING, FT_INTEGER, FT_INTEGER}},
    {"UPPER", QB_FN_SQL92_UPPER, 1, func_ucase, FT_STRING, {FT_STRING}},
};
// clang-format on

namespace {

// The comparison is strict, so two rows of the same name fail as well as two in the wrong order;
// the binary search could return either of a pair.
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
        // A zero mask within the count would describe an argument that accepts no type, so it is
        // refused just as a stray mask past the count is.
        for (int a = 0; a < row.arg_count; ++a)
            if (row.arg_types[a] == 0) return false;
        for (const char *c = row.name; *c; ++c)
            if (*c >= 'a' && *c <= 'z') return false;
    }
    return true;
}

// A row added out of place stops the build here instead of making some names unfindable at run
// time.
static_assert(sorted_by_name(functions), "the ODBC catalogue must be sorted by compare_function");
static_assert(sorted_by_name(scalar_functions),
              "the SQL-92 catalogue must be sorted by compare_function");
static_assert(rows_well_formed(functions) && rows_well_formed(scalar_functions));
// Every id has a row under its own name, and every row's id is a named
// one: a row written with another function's id fails here.
struct IdName {
    // One entry of the id lists, kept apart from the catalogues so that the two can be checked
    // against each other.
    int32_t id;
    const char *name;
};
// The name is both pasted into the constant and turned into text: ABS gives {QB_FN_ABS, "ABS"}.
// The number in the list is not used here, since the constant already carries it.
#define QB_ID_NAME(name, id) {QB_FN_##name, #name},
constexpr IdName odbc_ids[] = {QB_FUNCTION_IDS(QB_ID_NAME)};
#undef QB_ID_NAME
#define QB_ID_NAME(name, id) {QB_FN_SQL92_##name, #name},
constexpr IdName sql92_ids[] = {QB_SQL92_FUNCTION_IDS(QB_ID_NAME)};
#undef QB_ID_NAME

// compare_function takes the addresses of name pointers, as a sort callback would, hence the & on
// both parameters.
constexpr bool same_name(const char *a, const char *b) {
    return compare_function(&a, &b) == 0;
}

// Checks both directions. The first loop wants, for each listed id, a row with that name and that
// id; the second wants each row's id to be listed and refuses a listed name under a different id.
// Aliases pass: LOWER carries the id of LCASE, which is a known id although the row has another
// name.
template <int N, int M>
constexpr bool ids_match_names(const ScalarFunctionDef (&table)[N], const IdName (&ids)[M]) {
    for (const IdName &named : ids) {
        bool found = false;
        for (const ScalarFunctionDef &row : table)
            if (same_name(row.name, named.name)) found = found || row.id == named.id;
        // TRIM is an id of the printer's alone: no row carries it.
        if (!found && named.id != QB_FN_SQL92_TRIM) return false;
    }
    for (const ScalarFunctionDef &row : table) {
        bool known = false;
        for (const IdName &named : ids) {
            known = known || row.id == named.id;
            if (same_name(row.name, named.name) && row.id != named.id) return false;
        }
        if (!known) return false;
    }
    return true;
}
static_assert(ids_match_names(functions, odbc_ids), "each ODBC row carries its name's id");
static_assert(ids_match_names(scalar_functions, sql92_ids),
              "each SQL-92 row carries its name's id");

// Rows 9 and 10 are CHAR and CHARACTER_LENGTH, the pair that shows the prefix rule. The indices
// are fixed, so a row inserted before CHAR makes this test a different pair and they must then be
// moved along.
static_assert(compare_function(&functions[9].name, &functions[10].name) < 0,
              "a name sorts before every longer name it begins");

// bsearch passes the key first and the row second. The key is the address of the caller's name
// pointer, not the text itself, which gives both sides the same shape for compare_function.
int compare_key(const void *key, const void *row) {
    return compare_function(static_cast<const char *const *>(key),
                            &static_cast<const ScalarFunctionDef *>(row)->name);
}

// A linear scan, because the tables are ordered by name and not by id. Where several rows share an
// id the first in name order answers: QB_FN_CURTIME finds CURRENT_TIME, and QB_FN_SUBSTRING finds
// MID, whose third argument is optional. Callers therefore get the id's first row, not necessarily
// the one a name lookup matched.
const ScalarFunctionDef *row_of_id(int32_t id) {
    for (const ScalarFunctionDef &row : functions)
        if (row.id == id) return &row;
    for (const ScalarFunctionDef &row : scalar_functions)
        if (row.id == id) return &row;
    return nullptr;
}

// Does not return, which lets the callers below go on after a failed check as if it had passed.
[[noreturn]] void long_data_error(EvalEnv *env) {
    exec_distinct_error(env, "HY000", "Extract from LONG VARCHAR error");
}

// The connection that reads a long value; the error exit when there is
// none to read it with.
ConnContext *long_reader(EvalEnv *env, const Value *value) {
    ConnContext *c = connection_of(env);
    // After this test the connection, both callbacks and the long buffer are known to be present,
    // so fetch_long_piece calls through them without checking again.
    if (!c || !c->extract_long || !c->rewind_long || !value->long_buffer) long_data_error(env);
    return c;
}

} // namespace

// Leaves by the jump in eval_error_exit, so no statement after a call runs. Whatever the caller
// must free has to be freed before calling, as fetch_long_text does with its half-filled text.
void exec_distinct_error(EvalEnv *env, const char *sqlstate, const char *message) {
    eval_error_exit(env, "ODBC3.0", sqlstate, message);
}

// Reads from the start of the value each time, because it rewinds first. size counts the NUL and
// must be at least 1, since the last byte of the buffer is written unconditionally. The result is
// the length the extractor reports, which fetch_long_text takes as that of the whole value and not
// of the piece; a negative report becomes 0.
int32_t fetch_long_piece(EvalEnv *env, const Value *value, char *buffer, int32_t size, bool *more) {
    ConnContext *c = long_reader(env, value);
    c->rewind_long(value->long_buffer);
    int32_t length = 0;
    buffer[0] = '\0';
    int32_t status = c->extract_long(value->long_buffer, buffer, size, &length, 0);
    // Status 0 means the value is finished and 1 that more remains to be read; anything else is an
    // error and leaves through the exit.
    if (status != 0 && status != 1) long_data_error(env);
    buffer[size - 1] = '\0';
    if (more) *more = status == 1;
    return length > 0 ? length : 0;
}

// Reads in two steps because the length is not known beforehand. A two-byte buffer takes the first
// character and the total length, then the full text is allocated and the remainder read behind
// that character. For "abcd" the total is 4, five bytes are allocated, and the second read gets
// the four bytes from text + 1: "bcd" and its NUL. The caller owns the result, which comes from
// env->pool.
char *fetch_long_text(EvalEnv *env, const Value *value, int32_t *length) {
    char first[2];
    bool more = false;
    int32_t total = fetch_long_piece(env, value, first, sizeof first, &more);
    // The addition is done in size_t, so a length of INT32_MAX does not overflow when the NUL is
    // added.
    char *text = static_cast<char *>(qb_mem_alloc(env->pool, static_cast<size_t>(total) + 1));
    if (!text) exec_distinct_error(env, "HY001", "Memory allocation error");
    text[0] = total > 0 ? first[0] : '\0';
    // Ends the text after its first character, so that it is a proper string even if no second
    // read follows or that read stores nothing.
    if (total > 1) text[1] = '\0';
    if (more && total > 1) {
        // The rest goes after the first byte; the room left there is
        // `total` bytes, the NUL included.
        ConnContext *c = connection_of(env);
        int32_t remaining = 0;
        // Calls the extractor directly and without a rewind: it must continue after the byte
        // already taken, whereas fetch_long_piece would start over and repeat it. The length it
        // reports is dropped, as the total from the first read stands.
        int32_t status = c->extract_long(value->long_buffer, text + 1, total, &remaining, 0);
        if (status != 0 && status != 1) {
            // The exit jumps out of this frame, so the text must go back to the pool first; no one
            // else holds a pointer to it.
            qb_mem_free(env->pool, text);
            long_data_error(env);
        }
    }
    text[total] = '\0';
    *length = total;
    return text;
}

// Fetches one character only to learn the length reported with it, so nothing is allocated however
// long the value is.
int32_t fetch_long_length(EvalEnv *env, const Value *value) {
    char first[2];
    return fetch_long_piece(env, value, first, sizeof first, nullptr);
}

// Only a long value is copied, and only then is owned set; in the other cases the text is borrowed
// and must not be used after its source goes. A string value with a null pointer reads as the
// empty string. Pair each call with release_text.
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
    // The length is measured up to the first NUL in every case, so a long value with a NUL inside
    // counts shorter here than the length its extractor reported.
    t.length = std::strlen(t.text);
    return t;
}

// Does nothing for borrowed text, so handlers can call it without asking where the text came from.
void release_text(EvalEnv *env, const ArgumentText &text) {
    if (text.owned) qb_mem_free(env->pool, text.owned);
}

// Gives result a new buffer of length + 1 bytes and returns it for the caller to fill; only the
// final NUL is written here. The value type and null indicator are left to the caller. The message
// serves a failed allocation, while an excessive length has its own fixed one.
char *result_text(EvalEnv *env, Value *result, uint64_t length, const char *message) {
    // The length arrives in 64 bits so that a product can be tested before it is narrowed: 70000
    // repeats of 70000 bytes make 4900000000, above the limit of 2147483647, and end in the error
    // instead of wrapping into a small allocation.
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

// Any nonzero sql92 selects the SQL-92 forms, and the other table is not tried when the name is
// missing from the chosen one. The same name can thus give different ids: LOWER is QB_FN_LCASE in
// one and QB_FN_SQL92_LOWER in the other.
int32_t sql92_get_function_id(const char *name, int32_t sql92) {
    if (!name) return QB_FUNCTION_UNKNOWN;
    const ScalarFunctionDef *table = sql92 ? scalar_functions : functions;
    size_t count = sql92 ? scalar_function_count : function_count;
    const void *row = std::bsearch(&name, table, count, sizeof *table, compare_key);
    return row ? static_cast<const ScalarFunctionDef *>(row)->id : QB_FUNCTION_UNKNOWN;
}

// An alias does not survive the round trip: the id found for LOWER gives back LCASE. The text
// belongs to the static table and must not be freed; an unknown id gives null.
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
    // The maximum is the row's argument count and the minimum leaves out the optional ones: LOCATE
    // has three with the last optional, so 2 and 3. With no row, most is 0 and the loop never
    // touches the null pointer.
    int32_t least = 0, most = row ? row->arg_count : 0;
    for (int32_t a = 0; a < most; ++a)
        if (!(row->arg_types[a] & FT_OPTIONAL)) ++least;
    // Either pointer may be null when the caller wants only the other bound; the maximum is also
    // the return value.
    if (minimum) *minimum = least;
    if (maximum) *maximum = most;
    return most;
}

// A null result means that no handler ran: there was no function, or the context word held it
// back. The argument count is passed on without being compared with the row, so callers check it
// beforehand with sql92_get_function_arg_range or leave it to the handler.
Value *execute_function(const ScalarFunctionDef *function, EvalEnv *env, int32_t argument_count,
                        Value **arguments, intptr_t context1, intptr_t context2) {
    if (!function) return nullptr;
    // IFNULL evaluates its own arguments, so it alone runs when the
    // caller's first context word is set.
    if (context1 != 0 && function->id != QB_FN_IFNULL) return nullptr;
    // A caller's copy of a row may lack the handler.
    if (!function->handler) exec_distinct_error(env, "HYC00", "Optional feature not implemented");
    // The row goes along as the last argument, because one handler can serve several rows, as
    // func_char_length does for CHAR_LENGTH and OCTET_LENGTH.
    return function->handler(env, argument_count, arguments, context1, context2, function);
}
