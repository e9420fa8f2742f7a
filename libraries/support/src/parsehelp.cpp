// Literal node builders: the leaves of the parse tree made from the parser's
// tokens (strings, bits, hexadecimal and date-time literals, numbers, NULL
// and parameter markers).
//
// Numbers follow the six-character rule: a part of at most six characters
// is kept in a machine type (integer or double); a longer number becomes an
// exact numeric whose precision and scale are counted from the texts.  A
// number the numeric record cannot hold is refused with null rather than
// stored as something else.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal/parsehelp.h"
#include "internal/value_text.h"
#include "qbsupp/numeric.h"
#include "qbsupp/parsetree.h"

namespace {

// Parts up to this many characters stay machine numbers.
constexpr size_t short_number = 6;
// The joined digits of a numeric literal are held here while they are
// converted; only the significant digits are copied in, and a number with
// more than max_digits of them is beyond the 128-bit magnitude anyway.
constexpr size_t work_size = 100;
// 2^128 - 1 has 39 decimal digits.
constexpr size_t max_digits = 39;
static_assert(max_digits < work_size, "the significant digits and a NUL fit the work buffer");
// The numeric record keeps its precision in an unsigned byte and its scale
// in a signed byte.
constexpr size_t max_precision = 255;
constexpr size_t max_scale = 127;

Value *new_literal(MemHandle *pool, int32_t value_type) {
    auto *v = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, pool));
    if (v) v->value_type = value_type;
    return v;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_digits(const char *text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Makes `v` the exact numeric whose digits are a followed by b, or returns
// null when the digits are not all digits or the number does not fit the
// numeric record.
Value *fill_numeric(Value *v, const char *a, size_t a_length, const char *b, size_t b_length,
                    size_t precision, size_t scale) {
    if (!all_digits(a, a_length) || !all_digits(b, b_length)) return nullptr;
    if (precision > max_precision || scale > max_scale) return nullptr;
    // Leading zeros carry no magnitude; skip them across both parts.
    while (a_length && *a == '0')
        ++a, --a_length;
    if (!a_length)
        while (b_length && *b == '0')
            ++b, --b_length;
    if (a_length + b_length > max_digits) return nullptr;
    char work[work_size];
    std::memcpy(work, a, a_length);
    std::memcpy(work + a_length, b, b_length);
    size_t used = a_length + b_length;
    if (!used) work[used++] = '0';
    work[used] = '\0';
    if (string_to_numeric(work, &v->data.numeric, static_cast<int>(precision),
                          static_cast<int>(scale)) != 0)
        return nullptr;
    v->value_type = VT_NUMERIC;
    v->precision = static_cast<int32_t>(precision);
    v->scale = static_cast<int32_t>(scale);
    return v;
}

// Reads three fields separated by any character of `separators`, each as
// atoi reads it; the separator after a field is looked for from the start
// of that field.  On return `p` is at the start of the third field.
bool read_three_fields(const char *&p, const char *separators, int fields[3]) {
    fields[0] = std::atoi(p);
    const char *s = std::strpbrk(p, separators);
    if (!s) return false;
    p = s + 1;
    fields[1] = std::atoi(p);
    s = std::strpbrk(p, separators);
    if (!s) return false;
    p = s + 1;
    fields[2] = std::atoi(p);
    return true;
}

void set_date(SQL_DATE_STRUCT &d, const int f[3]) {
    d.year = static_cast<SQLSMALLINT>(f[0]);
    d.month = static_cast<SQLUSMALLINT>(f[1]);
    d.day = static_cast<SQLUSMALLINT>(f[2]);
}

void set_time(SQL_TIME_STRUCT &t, const int f[3]) {
    t.hour = static_cast<SQLUSMALLINT>(f[0]);
    t.minute = static_cast<SQLUSMALLINT>(f[1]);
    t.second = static_cast<SQLUSMALLINT>(f[2]);
}

void set_timestamp(SQL_TIMESTAMP_STRUCT &ts, const int date[3], const int time[3]) {
    ts.year = static_cast<SQLSMALLINT>(date[0]);
    ts.month = static_cast<SQLUSMALLINT>(date[1]);
    ts.day = static_cast<SQLUSMALLINT>(date[2]);
    ts.hour = static_cast<SQLUSMALLINT>(time[0]);
    ts.minute = static_cast<SQLUSMALLINT>(time[1]);
    ts.second = static_cast<SQLUSMALLINT>(time[2]);
    ts.fraction = 0;
}

Value *make_string(const char *text, MemHandle *pool) {
    size_t length = std::strlen(text);
    size_t n = length >= 2 ? length - 2 : 0; // without the two delimiters
    if (n >= static_cast<size_t>(INT32_MAX)) return nullptr;
    Value *v = NewValue(pool, static_cast<int32_t>(n + 1));
    if (!v) return nullptr;
    // Nothing a recycled block held may survive.
    std::memset(v, 0, sizeof(Value));
    v->node_type = NODE_VALUE;
    v->pool = pool;
    v->inline_data = 1;
    v->data.text = v->inline_buffer;
    v->value_type = VT_STRING;
    v->length = static_cast<int32_t>(n);
    if (n) std::memcpy(v->inline_buffer, text + 1, n);
    v->inline_buffer[n] = '\0';
    return v;
}

Value *make_bit(const char *text, MemHandle *pool) {
    if (std::strlen(text) < 3 || (text[2] != '0' && text[2] != '1')) return nullptr;
    Value *v = new_literal(pool, VT_BIT_STRING);
    if (v) v->data.integer = text[2] - '0';
    return v;
}

Value *make_hex(char *text, MemHandle *pool) {
    size_t length = std::strlen(text);
    if (length < 2) return nullptr;
    bool quoted = text[0] == 'X' || text[0] == 'x'; // X'...': less the closing quote
    size_t count = length - 2;
    if (quoted) count = count ? count - 1 : 0;
    size_t start = 2;
    if (count % 2) {
        // An odd count decodes as if a 0 stood before the digits.
        text[1] = '0';
        start = 1;
    }
    size_t room = (count + 1) / 2;
    if (room > static_cast<size_t>(INT32_MAX)) return nullptr;
    Value *v = new_literal(pool, VT_BINARY);
    if (!v) return nullptr;
    auto *bytes = static_cast<unsigned char *>(qb_mem_alloc(pool, room ? room : 1));
    if (!bytes) return nullptr;
    size_t decoded = 0;
    const char *p = text + start;
    // Never more bytes than were counted, whatever stands after the digits.
    while (decoded < room && is_hex(p[0])) {
        unsigned char byte = static_cast<unsigned char>(qbsupp::tohex(p[0]) << 4);
        if (!is_hex(p[1])) {
            bytes[decoded++] = byte;
            break;
        }
        bytes[decoded++] = static_cast<unsigned char>(byte | qbsupp::tohex(p[1]));
        p += 2;
    }
    v->data.binary = bytes;
    v->length = static_cast<int32_t>(decoded);
    v->binary_length = static_cast<int32_t>(decoded);
    return v;
}

// DATE, TIME and TIMESTAMP texts: the fields start after the first quote.
Value *make_date_time(int32_t kind, const char *text, MemHandle *pool) {
    const char *quote = std::strchr(text, '\'');
    if (!quote) return nullptr;
    const char *p = quote + 1;
    int date[3], time[3];
    if (kind == LIT_TIME) {
        if (!read_three_fields(p, ":", time)) return nullptr;
        Value *v = new_literal(pool, VT_TIME);
        if (v) set_time(v->data.time, time);
        return v;
    }
    if (!read_three_fields(p, "-", date)) return nullptr;
    if (kind == LIT_DATE) {
        Value *v = new_literal(pool, VT_DATE);
        if (v) set_date(v->data.date, date);
        return v;
    }
    // The time follows the first blank after the day; fractions are not read.
    while (*p && *p != ' ')
        ++p;
    while (*p == ' ')
        ++p;
    if (!read_three_fields(p, ":", time)) return nullptr;
    Value *v = new_literal(pool, VT_TIMESTAMP);
    if (v) set_timestamp(v->data.timestamp, date, time);
    return v;
}

// #y-m-d# or #y-m-d h:m:s#, with -, / or \ between the date fields.
Value *make_hash_timestamp(const char *text, MemHandle *pool) {
    const char *hash = std::strchr(text, '#');
    if (!hash) return nullptr;
    const char *p = hash + 1;
    int date[3], time[3] = {0, 0, 0};
    if (!read_three_fields(p, "-/\\", date)) return nullptr;
    while (*p && *p != ' ' && *p != '#')
        ++p;
    if (!*p) return nullptr;
    if (*p == ' ') {
        while (*p == ' ')
            ++p;
        if (!read_three_fields(p, ":", time)) return nullptr;
    }
    Value *v = new_literal(pool, VT_TIMESTAMP);
    if (v) set_timestamp(v->data.timestamp, date, time);
    return v;
}

} // namespace

namespace qbsupp {

int tohex(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

} // namespace qbsupp

Value *MakeLiteral(int32_t kind, char *text, MemHandle *pool) {
    switch (kind) {
    case LIT_USER:
        return new_literal(pool, VT_USER);
    case LIT_CURRENT_TIMESTAMP:
        return new_literal(pool, VT_CURRENT_TIMESTAMP);
    case LIT_CURRENT_TIME:
        return new_literal(pool, VT_CURRENT_TIME);
    case LIT_CURRENT_DATE:
        return new_literal(pool, VT_CURRENT_DATE);
    default:
        break;
    }
    if (!text) return nullptr;
    switch (kind) {
    case LIT_STRING:
        return make_string(text, pool);
    case LIT_BIT:
        return make_bit(text, pool);
    case LIT_HEX:
        return make_hex(text, pool);
    case LIT_DATE:
    case LIT_TIME:
    case LIT_TIMESTAMP:
        return make_date_time(kind, text, pool);
    case LIT_HASH_TIMESTAMP:
        return make_hash_timestamp(text, pool);
    default:
        return nullptr; // kind 9 and everything outside 2 to 13
    }
}

Value *MakeLiteralWithPrec(int32_t kind, char *text, int32_t precision, MemHandle *pool) {
    (void)text;
    Value *v = new_literal(pool, 0);
    if (!v) return nullptr;
    if (kind == LIT_CURRENT_TIMESTAMP || kind == LIT_CURRENT_TIME) {
        v->value_type = kind == LIT_CURRENT_TIMESTAMP ? VT_CURRENT_TIMESTAMP : VT_CURRENT_TIME;
        v->precision = precision;
    }
    return v;
}

Value *MakeNumeric(const char *integer_digits, const char *fraction_digits, MemHandle *pool) {
    Value *v = new_literal(pool, 0);
    if (!v) return nullptr;
    size_t ilen = integer_digits ? std::strlen(integer_digits) : 0;
    size_t flen = fraction_digits ? std::strlen(fraction_digits) : 0;
    if (integer_digits && !fraction_digits) {
        if (ilen <= short_number) {
            v->value_type = VT_INTEGER;
            v->data.integer = std::atoi(integer_digits);
            return v;
        }
        return fill_numeric(v, integer_digits, ilen, "", 0, ilen, 0);
    }
    if (integer_digits && fraction_digits) {
        if (ilen <= short_number && flen <= short_number) {
            char text[2 * short_number + 2];
            std::memcpy(text, integer_digits, ilen);
            text[ilen] = '.';
            std::memcpy(text + ilen + 1, fraction_digits, flen);
            text[ilen + 1 + flen] = '\0';
            v->value_type = VT_DOUBLE;
            v->data.real = qbsupp::read_double(text);
            return v;
        }
        return fill_numeric(v, integer_digits, ilen, fraction_digits, flen, ilen + flen + 2, flen);
    }
    if (fraction_digits) {
        if (flen <= short_number) {
            char text[short_number + 2];
            text[0] = '.';
            std::memcpy(text + 1, fraction_digits, flen);
            text[flen + 1] = '\0';
            v->value_type = VT_DOUBLE;
            v->data.real = qbsupp::read_double(text);
            return v;
        }
        return fill_numeric(v, "", 0, fraction_digits, flen, flen + 3, flen);
    }
    return v; // neither part: no content
}

Value *MakeInteger(const char *digits, MemHandle *pool) {
    return MakeNumeric(digits, nullptr, pool);
}

Value *MakeFloat(const char *text, MemHandle *pool) {
    Value *v = new_literal(pool, VT_DOUBLE);
    if (v) v->data.real = text ? qbsupp::read_double(text) : 0.0;
    return v;
}

Value *MakeNull(MemHandle *pool) {
    return new_literal(pool, VT_NULL);
}

Node *MakeDynamic(int32_t parameter_number, MemHandle *pool) {
    auto *p = static_cast<ParameterNode *>(newNode(sizeof(ParameterNode), NODE_PARAMETER, pool));
    if (p) p->parameter_number = parameter_number;
    return reinterpret_cast<Node *>(p);
}

int32_t ConvertToInteger(const char *text) {
    return text ? static_cast<int32_t>(std::atol(text)) : 0;
}
