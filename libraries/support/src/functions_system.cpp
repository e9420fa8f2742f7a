// The system and conversion handlers of the scalar function catalogue:
// DATABASE and USER from the connection, IFNULL (the one handler that
// evaluates its own arguments), CONVERT (which this library leaves to the
// engine), CCUR (a number as a currency text) and VAL (the number at the
// start of a text: a signed decimal with an exponent, or a hexadecimal or
// octal word).
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <system_error>

#include "internal/functions.h"
#include "internal/value_text.h"
#include "qbsupp/connstr.h"

namespace qbsupp {

namespace {

// The pound sign in UTF-8: the symbol of a connection that names none.
constexpr const char default_currency[] = "\xC2\xA3";

// VAL reads at most this much of a text (a long value one byte less).
constexpr int32_t val_text_size = 4095;

const char *attribute(const EvalEnv *env, const char *key) {
    ConnContext *c = connection_of(env);
    return c ? get_attribute_value(&c->attributes, key) : nullptr;
}

// A pooled copy of the text; a null text gives a NULL result that still
// carries an empty text.
Value *copy_result(EvalEnv *env, Value *result, const char *text, const char *message) {
    size_t length = text ? std::strlen(text) : 0;
    char *out = result_text(env, result, length, message);
    if (!text) return null_result(result);
    std::memcpy(out, text, length + 1);
    return result;
}

inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
inline bool is_decimal(char c) {
    return c >= '0' && c <= '9';
}
inline int hex_digit(char c) {
    if (is_decimal(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The digits in the base, as strtol reads them (stopping at the first
// character that is not one), saturating at the largest long.
long read_in_base(const char *digits, int base) {
    unsigned long long n = 0;
    for (const char *c = digits; *c; ++c) {
        int d = hex_digit(*c);
        if (d < 0 || d >= base) break;
        n = n * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (n > static_cast<unsigned long long>(LONG_MAX)) return LONG_MAX;
    }
    return static_cast<long>(n);
}

// Decimal digits with points and an optional exponent, read without the
// locale up to the first character that does not fit: nothing readable is
// 0.0, a magnitude beyond the doubles infinite, one below them 0.0.
double read_decimal(const char *digits, size_t length) {
    if (length == 0) return 0.0;
    double d = 0.0;
    std::from_chars_result r = std::from_chars(digits, digits + length, d);
    if (r.ec == std::errc::result_out_of_range)
        return decimal_above_doubles(digits, digits + length) ? HUGE_VAL : 0.0;
    return r.ec == std::errc() ? d : 0.0;
}

// VAL of the text, which ends at its NUL or after `size` bytes.  Blanks
// are skipped everywhere; a sign may lead a decimal number, and an
// exponent (E, an optional sign, digits) follow its digits.
double val_of(const char *text, size_t size) {
    char digits[val_text_size + 1];
    size_t n = 0;
    int base = 0;
    bool sign = false, negative = false;
    bool exponent = false, exponent_sign = false, exponent_digits = false;
    for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
        const char c = text[i];
        if (is_blank(c)) continue;
        if (base == 0 && !sign && (c == '-' || c == '+')) {
            sign = true;
            negative = c == '-';
            continue;
        }
        if (c == '&' && base == 0 && !sign) {
            const char next = i + 1 < size ? text[i + 1] : '\0';
            if (next == 'H' || next == 'h')
                base = 16;
            else if (next == 'O' || next == 'o')
                base = 8;
            else
                break;
            ++i;
            continue;
        }
        if (base == 16 || base == 8) {
            const bool digit = base == 16 ? hex_digit(c) >= 0 : c >= '0' && c <= '7';
            if (!digit) break;
            digits[n++] = c;
        } else if (exponent) {
            if ((c == '-' || c == '+') && !exponent_sign && !exponent_digits) {
                exponent_sign = true;
                if (c == '-') digits[n++] = c;
            } else if (is_decimal(c)) {
                digits[n++] = c;
                exponent_digits = true;
            } else {
                break;
            }
        } else if (base == 10 && (c == 'e' || c == 'E')) {
            exponent = true;
            digits[n++] = 'e';
        } else if (is_decimal(c) || c == '.') {
            digits[n++] = c;
            base = 10;
        } else {
            break;
        }
    }
    digits[n] = '\0';
    if (base == 16 || base == 8) {
        long value = read_in_base(digits, base);
        // Up to four characters make a 16-bit word (&HFFFF is -1); more a
        // 32-bit one, saturating.
        if (n <= 4) return static_cast<int16_t>(value);
        return value > INT32_MAX ? INT32_MAX : static_cast<double>(value);
    }
    const double d = read_decimal(digits, n);
    return negative && d != 0.0 ? -d : d;
}

// An expression argument of IFNULL, or null when it is absent.
Node *expression(int32_t count, Value **arguments, int i) {
    return i < count && arguments ? reinterpret_cast<Node *>(arguments[i]) : nullptr;
}

} // namespace

QB_SCALAR_HANDLER(func_database) {
    Value *result;
    if (opening(env, argument_count, arguments, VT_STRING, result)) return result;
    ConnContext *c = connection_of(env);
    return copy_result(env, result, c ? c->database : nullptr, "Memory allocation error wixt");
}

QB_SCALAR_HANDLER(func_user) {
    Value *result;
    if (opening(env, argument_count, arguments, VT_STRING, result)) return result;
    return copy_result(env, result, attribute(env, "UID"), "Memory allocation error");
}

QB_SCALAR_HANDLER(func_ifnull) {
    // The arguments are expressions; the second is evaluated only when the
    // first is NULL.  The chosen value is returned itself, not a copy.
    Node *first = expression(argument_count, arguments, 0);
    Node *second = expression(argument_count, arguments, 1);
    if (!env->evaluate || !first) return nullptr;
    Value *a = env->evaluate(first, env, context1, context2);
    if (!a || a->null_indicator != -1) return a;
    return second ? env->evaluate(second, env, 0, 0) : nullptr;
}

QB_SCALAR_HANDLER(func_convert) {
    // The engine converts; the library has nothing to give.
    return nullptr;
}

QB_SCALAR_HANDLER(func_ccur) {
    Value *result;
    const Value *a;
    if (opening(env, argument_count, arguments, VT_STRING, result, a)) return result;
    const double x = get_double_from_value(a);
    const char *symbol = attribute(env, "Currency");
    if (!symbol) symbol = default_currency;
    // "%f" of any double in the C locale: at most 309 integer digits, a
    // sign, the point and six decimals.
    char amount[330];
    std::to_chars_result r =
        std::to_chars(amount, amount + sizeof amount, x, std::chars_format::fixed, 6);
    const size_t amount_length = r.ec == std::errc() ? static_cast<size_t>(r.ptr - amount) : 0;
    const size_t symbol_length = std::strlen(symbol);
    char *out = result_text(env, result, uint64_t{symbol_length} + amount_length);
    std::copy_n(symbol, symbol_length, out);
    std::copy_n(amount, amount_length, out + symbol_length);
    return result;
}

QB_SCALAR_HANDLER(func_val) {
    Value *result;
    const Value *s;
    if (opening(env, argument_count, arguments, VT_DOUBLE, result, s)) return result;
    if (s->value_type == VT_LONG_VARCHAR) {
        // One piece: the first 4094 bytes.
        char piece[val_text_size];
        fetch_long_piece(env, s, piece, sizeof piece, nullptr);
        result->data.real = val_of(piece, sizeof piece);
    } else if (s->value_type == VT_STRING && s->length >= 1 && s->data.text) {
        result->data.real = val_of(s->data.text, val_text_size);
    } else {
        result->data.real = 0.0;
    }
    return result;
}

} // namespace qbsupp
