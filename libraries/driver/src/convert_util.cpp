// convert_util.cpp: exact decimals, locale-free number text and UTF-8
// decoding for the kit's conversions.
#include "convert_util.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace qbdriver::convert {

namespace {

// Converts numbers between ODBC structures, machine integers, doubles, text and interval fields,
// mostly by way of one exact form: a Decimal whose value is magnitude divided by 10^scale, with a
// separate sign. Readers such as parse_numeric_literal fill a Decimal and flag what 128 bits could
// not hold in lost_fraction and overflow; the whole-number, rescaling and interval conversions
// check those flags and report dropped digits to the caller. The power-of-ten table built here at
// compile time is the shared base for scaling and digit counting. UTF-8 decoding, status filling
// and the integer type lookup stand apart from that path.
constexpr std::array<u128, max_pow10 + 1> make_pow10() {
    std::array<u128, max_pow10 + 1> t{};
    u128 p = 1;
    for (int i = 0; i <= max_pow10; ++i) {
        t[static_cast<size_t>(i)] = p;
        // The multiplication after the last entry passes 128 bits. Unsigned wrap is defined, so
        // this stays a constant expression, and the wrapped value is never stored.
        p *= 10;
    }
    return t;
}
constexpr std::array<u128, max_pow10 + 1> pow10_table = make_pow10();
static_assert(pow10_table[19] == static_cast<u128>(10000000000000000000ULL), "10^19");
static_assert(pow10_table[38] / pow10_table[19] == static_cast<u128>(10000000000000000000ULL),
              "10^38 holds in 128 bits");

constexpr u128 u128_max = ~static_cast<u128>(0);

// A fixed ASCII set, so unlike isspace the answer does not depend on the locale.
constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// An empty state goes to set_plain, so state must not be null, while a null status just passes rc
// through. The state is cut to five characters and the message to its buffer, both always
// terminated.
SQLRETURN set_status(QbdConvStatus *status, SQLRETURN rc, const char *state) {
    if (!state[0]) return set_plain(status, rc);
    if (!status) return rc;
    status->rc = rc;
    size_t n = std::strlen(state);
    if (n > 5) n = 5;
    std::memcpy(status->sqlstate, state, n);
    status->sqlstate[n] = '\0';
    const char *message = state_message(state);
    size_t m = std::strlen(message);
    if (m >= sizeof status->message) m = sizeof status->message - 1;
    std::memcpy(status->message, message, m);
    status->message[m] = '\0';
    return rc;
}

// There is no range check: n must lie in 0 to max_pow10, which is why callers test their scale or
// shift first.
u128 pow10(int n) {
    return pow10_table[static_cast<size_t>(n)];
}

Decimal decimal_from_numeric(const SQL_NUMERIC_STRUCT &num) {
    Decimal d;
    // Two 64-bit halves, least significant byte first (the compiler makes
    // each a load); a 128-bit shift per byte costs more.
    uint64_t low = 0, high = 0;
    for (int i = 7; i >= 0; --i) {
        low = (low << 8) | num.val[i];
        high = (high << 8) | num.val[i + 8];
    }
    d.magnitude = static_cast<u128>(high) << 64 | low;
    // Going through unsigned char gives the same result whether plain char is signed or not: byte
    // 0xFE reads as 254 and becomes scale -2.
    int scale = static_cast<unsigned char>(num.scale); // the byte is two's complement
    d.scale = scale >= 128 ? scale - 256 : scale;
    d.negative = num.sign == 0;
    return d;
}

Decimal decimal_from_int(int64_t v) {
    Decimal d;
    d.negative = v < 0;
    // Negating the smallest int64_t directly would overflow. Adding 1 first gives -(v + 1) =
    // 9223372036854775807, and the last 1 is added in 128 bits to reach 2^63.
    d.magnitude = v < 0 ? static_cast<u128>(-(v + 1)) + 1 : static_cast<u128>(v);
    return d;
}

Decimal decimal_from_uint(uint64_t v) {
    Decimal d;
    d.magnitude = v;
    return d;
}

void trim_blanks(const char **text, size_t *n) {
    const char *s = *text;
    size_t len = *n;
    while (len > 0 && is_blank(*s))
        ++s, --len;
    while (len > 0 && is_blank(s[len - 1]))
        --len;
    *text = s;
    *n = len;
}

// Accepts blanks around an optional sign, digits with at most one point, and an optional exponent;
// "5." and ".5" pass, "." does not. "-12.50e1" collects magnitude 1250 at scale 2, and the
// exponent lowers the scale to 1, giving -125.0. The outputs are written only on success, and
// has_exponent may be null.
bool parse_numeric_literal(const char *text, size_t n, Decimal *out, bool *has_exponent) {
    trim_blanks(&text, &n);
    const char *p = text;
    const char *end = text + n;
    Decimal d;
    if (p < end && (*p == '+' || *p == '-')) d.negative = *p++ == '-';
    int digits = 0;
    bool point = false;
    int64_t scale = 0;
    for (; p < end; ++p) {
        if (*p == '.') {
            if (point) return false;
            point = true;
            continue;
        }
        if (!is_digit(*p)) break;
        ++digits;
        unsigned v = static_cast<unsigned>(*p - '0');
        // The test comes before the multiplication because a wrapped product could not be detected
        // afterwards.
        if (d.magnitude <= (u128_max - v) / 10) {
            d.magnitude = d.magnitude * 10 + v;
            if (point) ++scale;
        } else if (point) {
            if (v != 0) d.lost_fraction = true; // a digit past 128 bits of the fraction
        } else {
            d.overflow = true; // the whole part passes 2^128: count the digit's place
            --scale;
        }
    }
    if (digits == 0) return false;
    bool exponent = false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        exponent = true;
        ++p;
        bool negative_exponent = false;
        if (p < end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
        if (p == end || !is_digit(*p)) return false;
        int64_t e = 0;
        // The loop still consumes every digit but stops accumulating once e reaches 1000000, so a
        // very long exponent stays valid text and cannot overflow e.
        for (; p < end && is_digit(*p); ++p)
            if (e < 1000000) e = e * 10 + (*p - '0');
        // A positive exponent lowers the scale: "1.5e3" goes from 15 at scale 1 to 15 at scale -2,
        // which is 1500.
        scale += negative_exponent ? e : -e;
    }
    if (p != end) return false;
    // Scales far past anything a magnitude can carry say the same as the
    // limits: every digit is a fraction (or an overflowing whole part).
    if (scale > 100000) scale = 100000;
    if (scale < -100000) scale = -100000;
    d.scale = static_cast<int32_t>(scale);
    // Any nonzero magnitude at such a scale is at least 10^39, more than 128 bits hold. Zero is
    // exempt, so "0e50" remains an ordinary zero.
    if (d.magnitude != 0 && d.scale < -max_pow10) d.overflow = true;
    *out = d;
    if (has_exponent) *has_exponent = exponent;
    return true;
}

// Truncates toward zero: 12345 at scale 2 gives 123 with *fraction set. Returns false when the
// whole part does not fit a signed 128-bit integer; *out is then left unwritten, though *fraction
// may already be set.
bool decimal_to_whole(const Decimal &d, __int128 *out, bool *fraction) {
    *fraction = d.lost_fraction;
    if (d.overflow) return false;
    u128 whole;
    if (d.scale >= 0) {
        // A divisor this large exceeds every 128-bit magnitude, so the whole part is zero. It must
        // be handled apart because pow10 has no entry for it.
        if (d.scale > max_pow10) {
            whole = 0;
            if (d.magnitude != 0) *fraction = true;
        } else {
            u128 p = pow10(d.scale);
            whole = d.magnitude / p;
            if (d.magnitude % p != 0) *fraction = true;
        }
    } else {
        // Zero is settled first, since it fits at any scale and would otherwise fail the limit
        // below.
        if (d.magnitude == 0) {
            whole = 0;
        } else {
            if (-d.scale > max_pow10) return false;
            u128 p = pow10(-d.scale);
            if (d.magnitude > u128_max / p) return false;
            whole = d.magnitude * p;
        }
    }
    constexpr u128 limit = static_cast<u128>(1) << 127;
    // The negative side reaches one further, to -2^127. That value has no positive counterpart to
    // negate, so it is built as -(2^127 - 1) - 1.
    if (d.negative) {
        if (whole > limit) return false;
        *out = whole == limit ? static_cast<__int128>(-static_cast<__int128>(limit - 1) - 1)
                              : -static_cast<__int128>(whole);
    } else {
        if (whole >= limit) return false;
        *out = static_cast<__int128>(whole);
    }
    return true;
}

// Gives the unsigned magnitude at the requested scale; the sign stays with the caller. 12345 at
// scale 4 becomes 1234500 at scale 6, or 123 at scale 2 with *fraction set because 45 was dropped.
// Digits are truncated, not rounded, and false means the result would not fit 128 bits.
bool decimal_rescale(const Decimal &d, int scale, u128 *out, bool *fraction) {
    *fraction = d.lost_fraction;
    if (d.overflow) return false;
    if (d.magnitude == 0) {
        *out = 0;
        return true;
    }
    int64_t shift = static_cast<int64_t>(scale) - d.scale;
    if (shift >= 0) {
        if (shift > max_pow10) return false;
        u128 p = pow10(static_cast<int>(shift));
        if (d.magnitude > u128_max / p) return false;
        *out = d.magnitude * p;
    } else {
        if (-shift > max_pow10) {
            *out = 0;
            *fraction = true;
        } else {
            u128 p = pow10(static_cast<int>(-shift));
            *out = d.magnitude / p;
            if (d.magnitude % p != 0) *fraction = true;
        }
    }
    return true;
}

// A value has a nonzero whole part when it has more digits than its scale: 100 at scale 2 has
// three and passes, 5 at scale 2 (0.05) has one and does not. The range-error paths use this to
// tell too large from too small.
bool at_least_one(const Decimal &d) {
    return d.overflow || (d.magnitude != 0 && digit_count(d.magnitude) > d.scale);
}

// Zero counts as one digit. The common case compares in 64 bits, and n stops at 20 because 10^20
// no longer fits there.
int digit_count(u128 m) {
    if (m <= UINT64_MAX) {
        const uint64_t x = static_cast<uint64_t>(m);
        int n = 1;
        while (n < 20 && x >= static_cast<uint64_t>(pow10_table[static_cast<size_t>(n)]))
            ++n;
        return n;
    }
    // Anything above UINT64_MAX already has at least 20 digits. The bound keeps the lookup inside
    // the table, so values from 10^max_pow10 up return max_pow10 + 1.
    int n = 20;
    while (n <= max_pow10 && m >= pow10(n))
        ++n;
    return n;
}

// Writes the shortest text that reads back as the same value, so out needs 64 bytes. With single
// the value is narrowed first, giving "0.1" for a float 0.1 instead of the longer digits of its
// widened double. NaN is written by hand so its sign never shows.
size_t format_approximate(char *out, double d, bool single) {
    if (std::isnan(d)) {
        std::memcpy(out, "nan", 4);
        return 3;
    }
    std::to_chars_result r = single ? std::to_chars(out, out + 63, static_cast<float>(d))
                                    : std::to_chars(out, out + 63, d);
    size_t n = r.ec == std::errc() ? static_cast<size_t>(r.ptr - out) : 0;
    out[n] = '\0';
    return n;
}

namespace {

// The decimal digits of m, most significant first, into out (room for 40);
// returns their count.  Whole 64-bit pieces go through std::to_chars: a
// 128-bit division per digit costs a library call each.
int decimal_digits(u128 m, char *out) {
    constexpr uint64_t chunk = 10000000000000000000ULL; // 10^19
    uint64_t low[2];
    int pieces = 0;
    // Two splits are the most possible: the largest u128, about 3.4e38, leaves about 3.4e19 after
    // one division, still over 64 bits, and 3 after the second.
    while (m > UINT64_MAX) {
        low[pieces++] = static_cast<uint64_t>(m % chunk);
        m /= chunk;
    }
    char *end = std::to_chars(out, out + 20, static_cast<uint64_t>(m)).ptr;
    while (pieces > 0) {
        // A lower piece keeps its leading zeros: 19 digits each.
        char piece[20];
        char *e = std::to_chars(piece, piece + sizeof piece, low[--pieces]).ptr;
        size_t n = static_cast<size_t>(e - piece);
        // For 10^20 + 7 the leading piece is "10" and the lower one is 7, so 18 zeros must go
        // before the "7"; without them the text would read "107".
        std::memset(end, '0', 19 - n);
        std::memcpy(end + (19 - n), piece, n);
        end += 19;
    }
    return static_cast<int>(end - out);
}

} // namespace

// Writes plain notation without an exponent and keeps trailing fraction zeros: 12345 at scale 2
// gives "123.45", 5 at scale 3 gives "0.005", 12 at scale -2 gives "1200". Zero never takes a
// minus sign. The bounds below keep the text within 199 bytes, terminator included.
size_t format_decimal(char *out, const Decimal &d) {
    char digits[48];
    const int nd = decimal_digits(d.magnitude, digits);
    size_t n = 0;
    if (d.negative && d.magnitude != 0) out[n++] = '-';
    int scale = d.scale;
    if (scale > 150) scale = 150; // beyond any held value's use; keeps the text bounded
    if (scale <= 0) {
        std::memcpy(out + n, digits, static_cast<size_t>(nd));
        n += static_cast<size_t>(nd);
        if (d.magnitude != 0)
            for (int i = 0; i < -scale && n < 198; ++i)
                out[n++] = '0';
    } else if (nd <= scale) {
        out[n++] = '0';
        out[n++] = '.';
        for (int i = 0; i < scale - nd; ++i)
            out[n++] = '0';
        std::memcpy(out + n, digits, static_cast<size_t>(nd));
        n += static_cast<size_t>(nd);
    } else {
        const size_t whole = static_cast<size_t>(nd - scale);
        std::memcpy(out + n, digits, whole);
        n += whole;
        out[n++] = '.';
        std::memcpy(out + n, digits + whole, static_cast<size_t>(scale));
        n += static_cast<size_t>(scale);
    }
    out[n] = '\0';
    return n;
}

namespace {
// The powers of ten a double holds exactly.
constexpr double exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Compares each double with the integer table at compile time, since the division in
// decimal_to_double is correctly rounded only if its divisor is exact.
constexpr bool exact_pow10_are_exact() {
    for (size_t i = 0; i < sizeof exact_pow10 / sizeof exact_pow10[0]; ++i)
        if (static_cast<u128>(exact_pow10[i]) != pow10_table[i]) return false;
    return true;
}
static_assert(exact_pow10_are_exact(), "10^0 to 10^22 are exact doubles");
} // namespace

double decimal_to_double(const Decimal &d, bool single) {
    // A magnitude and a power of ten that are both exact doubles divide to
    // the correctly rounded quotient, the double the text would read as.
    if (!single && d.scale > 0 && d.scale <= 22 && d.magnitude < (static_cast<u128>(1) << 53)) {
        // Both operands are exact, so this division rounds once. Floats are kept out because
        // narrowing the quotient would round a second time.
        double v = static_cast<double>(static_cast<uint64_t>(d.magnitude)) /
                   exact_pow10[static_cast<size_t>(d.scale)];
        return d.negative ? -v : v;
    }
    if (d.scale == 0 && d.magnitude <= UINT64_MAX) {
        uint64_t m = static_cast<uint64_t>(d.magnitude);
        // The float is made straight from the integer, so it too is rounded only once.
        double v = single ? static_cast<double>(static_cast<float>(m)) : static_cast<double>(m);
        return d.negative ? -v : v;
    }
    // "<digits>e<-scale>" read by from_chars is correctly rounded.
    Decimal whole = d;
    // The sign is put back at the end, and the zero scale makes format_decimal write bare digits:
    // 12345 at scale 30 becomes "12345e-30".
    whole.negative = false;
    whole.scale = 0;
    char text[80];
    size_t n = format_decimal(text, whole);
    text[n++] = 'e';
    auto w = std::to_chars(text + n, text + sizeof text, -static_cast<int64_t>(d.scale));
    n = static_cast<size_t>(w.ptr - text);
    double v = 0;
    std::from_chars_result r;
    if (single) {
        float f = 0;
        r = std::from_chars(text, text + n, f);
        v = f;
    } else {
        r = std::from_chars(text, text + n, v);
    }
    // from_chars reports overflow and underflow with the same code and leaves the value alone, so
    // the decimal decides: 1e400 becomes infinity, 1e-400 becomes zero.
    if (r.ec == std::errc::result_out_of_range) v = at_least_one(d) ? HUGE_VAL : 0.0;
    return d.negative ? -v : v;
}

// Expects text that parse_numeric_literal has already accepted into literal, because only range
// errors are checked here. False means the value is too large; one too small succeeds as a zero
// with the literal's sign.
bool read_approximate(const char *text, size_t n, const Decimal &literal, bool single,
                      double *out) {
    trim_blanks(&text, &n);
    if (n > 0 && *text == '+') ++text, --n; // from_chars takes no plus sign
    std::from_chars_result r;
    if (single) {
        float f = 0;
        r = std::from_chars(text, text + n, f);
        *out = f;
    } else {
        r = std::from_chars(text, text + n, *out);
    }
    if (r.ec == std::errc::result_out_of_range) {
        // Past the largest finite value, or below the smallest subnormal.
        if (at_least_one(literal)) return false;
        *out = literal.negative ? -0.0 : 0.0;
    }
    return true;
}

// Decodes one character into one or two UTF-16 units and returns the bytes consumed, so the caller
// advances by the result; s must be before end. The bytes E2 82 AC give 0x20AC, one unit, three
// bytes. Malformed input yields U+FFFD and consumes a single byte, so decoding resumes at the very
// next one.
size_t utf8_next(const unsigned char *s, const unsigned char *end, uint16_t u[2], int *units) {
    unsigned c = s[0];
    uint32_t cp;
    size_t need;
    if (c < 0x80) {
        u[0] = static_cast<uint16_t>(c);
        *units = 1;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        cp = c & 0x1F;
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        cp = c & 0x0F;
        need = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
        cp = c & 0x07;
        need = 3;
    } else {
        // Stray continuation bytes land here, as do C0 and C1, which could only begin overlong
        // forms, and F5 upward, which would pass U+10FFFF.
        u[0] = 0xFFFD;
        *units = 1;
        return 1;
    }
    // A character needs its lead byte plus need more. One cut off by end is replaced, not held for
    // a later call.
    if (static_cast<size_t>(end - s) <= need) {
        u[0] = 0xFFFD;
        *units = 1;
        return 1;
    }
    for (size_t i = 1; i <= need; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            u[0] = 0xFFFD;
            *units = 1;
            return 1;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are malformed.
    if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        // Examples are E0 80 80, which decodes to 0 in three bytes, and ED A0 80, which decodes to
        // the surrogate D800.
        u[0] = 0xFFFD;
        *units = 1;
        return 1;
    }
    if (cp >= 0x10000) {
        // The remaining 20 bits split into two halves of ten: U+1F600 leaves 0xF600, giving D83D
        // and DE00.
        cp -= 0x10000;
        u[0] = static_cast<uint16_t>(0xD800 + (cp >> 10));
        u[1] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
        *units = 2;
    } else {
        u[0] = static_cast<uint16_t>(cp);
        *units = 1;
    }
    return need + 1;
}

// A fixed integer target.
namespace {
// Each row holds the C type, its width in bytes and whether it is signed. The types named without
// S or U count as signed.
constexpr IntTarget int_targets[] = {
    {SQL_C_STINYINT, 1, true}, {SQL_C_TINYINT, 1, true},  {SQL_C_UTINYINT, 1, false},
    {SQL_C_SSHORT, 2, true},   {SQL_C_SHORT, 2, true},    {SQL_C_USHORT, 2, false},
    {SQL_C_SLONG, 4, true},    {SQL_C_LONG, 4, true},     {SQL_C_ULONG, 4, false},
    {SQL_C_SBIGINT, 8, true},  {SQL_C_UBIGINT, 8, false},
};
static_assert(sizeof(SQLINTEGER) == 4 && sizeof(SQLSMALLINT) == 2 && sizeof(SQLBIGINT) == 8,
              "ODBC integer widths");
} // namespace

// The pointer refers to the static table and stays valid; null means c_type is not a fixed integer
// type.
const IntTarget *find_int_target(SQLSMALLINT c_type) {
    for (const IntTarget &t : int_targets)
        if (t.c_type == c_type) return &t;
    return nullptr;
}

// A double as a Decimal through its shortest text, so 0.1 is 0.1.
bool approx_to_decimal(double d, bool single, Decimal *out) {
    // Infinities and NaN have no decimal form.
    if (!std::isfinite(d)) return false;
    char text[64];
    size_t n = format_approximate(text, d, single);
    // Success does not mean the value fits 128 bits: 1e300 parses, but with overflow set, which
    // the later conversions check.
    return parse_numeric_literal(text, n, out, nullptr);
}

// Puts the whole part into the single field chosen by code; codes without a case of their own are
// treated as seconds. *fraction reports a dropped fraction, and *cut reports seconds digits finer
// than a nanosecond. On failure iv is left untouched.
bool number_to_interval_units(const Decimal &exact, int code, SQL_INTERVAL_STRUCT *iv,
                              bool *fraction, bool *cut) {
    __int128 w = 0;
    *fraction = false;
    *cut = false;
    if (!decimal_to_whole(exact, &w, fraction)) return false;
    __int128 magnitude = w < 0 ? -w : w;
    // Interval fields are unsigned 32-bit, so 4294967295 is the largest count.
    if (magnitude > 0xFFFFFFFF) return false;
    *iv = SQL_INTERVAL_STRUCT{};
    iv->interval_type = static_cast<SQLINTERVAL>(code);
    // -0.5 days stores a zero field but stays negative, while a plain zero does not. This must be
    // read before the seconds case clears *fraction.
    iv->interval_sign = exact.negative && (magnitude != 0 || *fraction) ? SQL_TRUE : SQL_FALSE;
    SQLUINTEGER field = static_cast<SQLUINTEGER>(magnitude);
    switch (code) {
    case SQL_IS_YEAR:
        iv->intval.year_month.year = field;
        break;
    case SQL_IS_MONTH:
        iv->intval.year_month.month = field;
        break;
    case SQL_IS_DAY:
        iv->intval.day_second.day = field;
        break;
    case SQL_IS_HOUR:
        iv->intval.day_second.hour = field;
        break;
    case SQL_IS_MINUTE:
        iv->intval.day_second.minute = field;
        break;
    default: {
        // The second keeps its fraction, in nanoseconds.
        iv->intval.day_second.second = field;
        u128 nanos = 0;
        Decimal d = exact;
        d.negative = false;
        // The result needs no check, since a whole part within 32 bits times 10^9 fits easily. For
        // 2.1234567891 it yields 2123456789 with *cut set, and the remainder below leaves
        // 123456789 nanoseconds.
        decimal_rescale(d, 9, &nanos, cut);
        iv->intval.day_second.fraction = static_cast<SQLUINTEGER>(nanos % 1000000000u);
        *fraction = false;
        break;
    }
    }
    return true;
}

} // namespace qbdriver::convert
