// Exact numerics on SQL_NUMERIC_STRUCT: conversions, comparison and the four
// operations.
//
// The magnitude is handled as one unsigned __int128.  Every result is the
// one the decimal-string methods over the powers-of-two tables give (the
// tables are exported and kept for callers), reached by direct integer
// arithmetic: text is read and written in chunks of 19 digits, and values
// are compared and divided exactly instead of through text or doubles.
//
// Nothing here holds an object that needs destroying: div_numeric can leave
// through the evaluation's error exit.
#include "qbsupp/numeric.h"

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "qbsupp/eval.h"
#include "qbsupp/strfunc.h"

namespace {

using u128 = unsigned __int128;
using u64 = uint64_t;

constexpr u128 u128_max = ~u128(0);

static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19, "the ODBC layout");
static_assert(std::is_same_v<int32_t, int>, "copy_str_bufferl reports an int");

// ---- Constant tables ------------------------------------------------------

// Decimal text of v, no leading zeros, NUL-terminated.
constexpr std::array<char, 40> decimal_text(u128 v) {
    std::array<char, 40> reversed{}, text{};
    int n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    for (int i = 0; i < n; ++i)
        text[i] = reversed[n - 1 - i];
    return text;
}

constexpr bool same_text(const char *a, const char *b) {
    for (;; ++a, ++b) {
        if (*a != *b) return false;
        if (*a == '\0') return true;
    }
}

constexpr auto factor_text = [] {
    std::array<std::array<char, 40>, 128> t{};
    for (int i = 0; i < 128; ++i)
        t[i] = decimal_text(u128(1) << i);
    return t;
}();

constexpr auto power_of_two_doubles = [] {
    std::array<double, 128> t{};
    double d = 1.0;
    for (int i = 0; i < 128; ++i, d *= 2.0)
        t[i] = d;
    return t;
}();

constexpr char max_num_text[] = "340282366920938463463374607431768211455";

constexpr bool factor_tables_hold() {
    for (int i = 0; i < 128; ++i) {
        // The text reads back as 2^i, and the double is exactly 2^i.
        u128 v = 0;
        for (const char *p = factor_text[i].data(); *p; ++p)
            v = v * 10 + static_cast<unsigned>(*p - '0');
        if (v != (u128(1) << i) || factor_text[i][0] == '0') return false;
        if (power_of_two_doubles[i] != static_cast<double>(u128(1) << i)) return false;
    }
    return true;
}
static_assert(factor_tables_hold(), "powers-of-two tables");
static_assert(same_text(factor_text[127].data(), "170141183460469231731687303715884105728"));
static_assert(power_of_two_doubles[127] == 0x1p127);
static_assert(same_text(max_num_text, decimal_text(u128_max).data()), "2^128 - 1");

// 10^k for k = 0..38, the powers that fit 128 bits.
constexpr auto pow10 = [] {
    std::array<u128, 39> t{};
    u128 p = 1;
    for (int i = 0; i < 39; ++i, p *= 10)
        t[i] = p;
    return t;
}();
static_assert(u128_max / 10 < pow10[38], "10^38 is the largest power of ten in 128 bits");
static_assert(pow10[19] > u64(INT64_MAX) && pow10[19] <= ~u64(0), "10^19 is one 64-bit chunk");

// 10^k modulo 2^128 for k = 0..255 (zero from 10^128 = 2^128 * 5^128 on).
constexpr auto pow10_wrapped = [] {
    std::array<u128, 256> t{};
    u128 p = 1;
    for (int i = 0; i < 256; ++i, p *= 10)
        t[i] = p;
    return t;
}();
static_assert(pow10_wrapped[38] == pow10[38] && pow10_wrapped[128] == 0);

// Powers of ten as the nearest doubles: 10^k for k = 0..129 and 10^-k for
// k = 0..129, which covers every scale a record holds and its negation.
// The compiler reads each decimal literal correctly rounded, so the table
// is at least as exact as pow, which is not bound to be (it gives 10^23 one
// unit too high), and a conversion looks its factor up instead of calling
// pow each time.
#define QB_UP(k) 1e##k
#define QB_DOWN(k) 1e-##k
#define QB_TENS(M, t)                                                                              \
    M(t##0), M(t##1), M(t##2), M(t##3), M(t##4), M(t##5), M(t##6), M(t##7), M(t##8), M(t##9)
#define QB_ALL(M)                                                                                  \
    M(0), M(1), M(2), M(3), M(4), M(5), M(6), M(7), M(8), M(9), QB_TENS(M, 1), QB_TENS(M, 2),      \
        QB_TENS(M, 3), QB_TENS(M, 4), QB_TENS(M, 5), QB_TENS(M, 6), QB_TENS(M, 7), QB_TENS(M, 8),  \
        QB_TENS(M, 9), QB_TENS(M, 10), QB_TENS(M, 11), QB_TENS(M, 12)
constexpr double pow10_up[] = {QB_ALL(QB_UP)};
constexpr double pow10_down[] = {QB_ALL(QB_DOWN)};
#undef QB_UP
#undef QB_DOWN
#undef QB_TENS
#undef QB_ALL
constexpr int pow10_doubles = 130;
static_assert(std::size(pow10_up) == pow10_doubles && std::size(pow10_down) == pow10_doubles);

// Up to 10^22 the powers are exact doubles, the products of tens; every
// entry stands in its place (10^k * 10^-k is 1 within rounding).
constexpr bool exact_powers_hold() {
    double d = 1.0;
    for (int i = 0; i <= 22; ++i, d *= 10.0)
        if (pow10_up[i] != d || static_cast<u128>(d) != pow10[static_cast<size_t>(i)]) return false;
    for (int i = 0; i < pow10_doubles; ++i) {
        double one = pow10_up[i] * pow10_down[i];
        if (one < 1.0 - 0x1p-50 || one > 1.0 + 0x1p-50) return false;
    }
    return pow10_up[129] == 1e129 && pow10_down[129] == 1e-129 && pow10_down[1] == 0.1;
}
static_assert(exact_powers_hold(), "powers-of-ten doubles");

// 10.0 raised to k; callers ask for k = -128..128.
inline double ten_to(int k) {
    if (k >= 0 && k < pow10_doubles) return pow10_up[k];
    if (k < 0 && -k < pow10_doubles) return pow10_down[-k];
    return std::pow(10.0, static_cast<double>(k));
}

constexpr auto two_digits = [] {
    std::array<char, 200> t{};
    for (size_t i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

// ---- Record access --------------------------------------------------------

inline u128 load(const SQL_NUMERIC_STRUCT *num) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    u128 v;
    std::memcpy(&v, num->val, sizeof v);
    return v;
#else
    u128 v = 0;
    for (int i = 15; i >= 0; --i)
        v = (v << 8) | num->val[i];
    return v;
#endif
}

inline void store(SQL_NUMERIC_STRUCT *num, u128 v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(num->val, &v, sizeof v);
#else
    for (int i = 0; i < 16; ++i, v >>= 8)
        num->val[i] = static_cast<SQLCHAR>(v);
#endif
}

inline bool positive(const SQL_NUMERIC_STRUCT *num) {
    return num->sign != 0;
}
inline SQLCHAR low8(int v) {
    return static_cast<SQLCHAR>(v);
}
inline int scale8(int v) {
    return static_cast<SQLSCHAR>(v);
}

inline int compare(u128 a, u128 b) {
    return static_cast<int>(a > b) - static_cast<int>(a < b);
}

// ---- Decimal digits -------------------------------------------------------

// Writes exactly 19 digits of v (< 10^19), leading zeros included.
inline void digits19(u64 v, char *out) {
    for (int at = 17; at >= 1; at -= 2) {
        unsigned pair = static_cast<unsigned>(v % 100);
        v /= 100;
        std::memcpy(out + at, &two_digits[2 * size_t{pair}], 2);
    }
    out[0] = static_cast<char>('0' + v);
}

// Writes the digits of v without leading zeros; returns their count.
inline int digits64(u64 v, char *out) {
    char tmp[20];
    int at = 20;
    while (v >= 100) {
        unsigned pair = static_cast<unsigned>(v % 100);
        v /= 100;
        at -= 2;
        std::memcpy(tmp + at, &two_digits[2 * size_t{pair}], 2);
    }
    if (v >= 10) {
        at -= 2;
        std::memcpy(tmp + at, &two_digits[2 * v], 2);
    } else {
        tmp[--at] = static_cast<char>('0' + v);
    }
    std::memcpy(out, tmp + at, static_cast<size_t>(20 - at));
    return 20 - at;
}

// The decimal digits of a magnitude ("0" for zero); returns their count.
int magnitude_digits(u128 v, char *out) {
    constexpr u64 chunk = 10000000000000000000ull;
    if ((v >> 64) == 0) return digits64(static_cast<u64>(v), out);
    u128 high = v / chunk;
    u64 low = static_cast<u64>(v - high * chunk);
    int n;
    if ((high >> 64) == 0 && static_cast<u64>(high) < chunk) {
        n = digits64(static_cast<u64>(high), out);
    } else {
        u64 top = static_cast<u64>(high / chunk);
        n = digits64(top, out);
        digits19(static_cast<u64>(high - u128(top) * chunk), out + n);
        n += 19;
    }
    digits19(low, out + n);
    return n + 19;
}

// ---- Reading text ---------------------------------------------------------

// A NUL-terminated text read with its first '.' passed over, as if removed.
struct TextCursor {
    const char *at;
    const char *point = nullptr;
    char peek() {
        if (*at == '.' && !point) point = at++;
        return *at;
    }
    void next() { ++at; }
};

// A joined text: two runs of characters, then `zeros` '0' characters.
struct JoinedCursor {
    const char *a, *a_end, *b, *b_end;
    size_t zeros;
    char peek() const {
        if (a != a_end) return *a;
        if (b != b_end) return *b;
        return zeros ? '0' : '\0';
    }
    void next() {
        if (a != a_end)
            ++a;
        else if (b != b_end)
            ++b;
        else
            --zeros;
    }
};

struct Reading {
    bool negative;
    bool overflow;
    u128 magnitude;
};

// Blanks, one sign, leading zeros, then the digits up to the first
// character that is not a digit.  Stops early once the digits cannot fit.
template <class Cursor> Reading read_number(Cursor &c) {
    Reading r{false, false, 0};
    while (c.peek() == ' ')
        c.next();
    char ch = c.peek();
    if (ch == '-' || ch == '+') {
        r.negative = ch == '-';
        c.next();
    }
    while (c.peek() == '0')
        c.next();
    u128 v = 0;
    u64 chunk = 0;
    int in_chunk = 0, total = 0;
    for (;;) {
        unsigned d = static_cast<unsigned char>(c.peek()) - unsigned{'0'};
        if (d > 9) break;
        if (++total > 39) {
            r.overflow = true;
            return r;
        }
        chunk = chunk * 10 + d;
        c.next();
        if (++in_chunk == 19) {
            v = v * pow10[19] + chunk; // at most 38 digits so far: fits
            chunk = 0;
            in_chunk = 0;
        }
    }
    if (in_chunk) {
        // Only a 39th digit can carry the value past 2^128 - 1.
        if (__builtin_mul_overflow(v, pow10[static_cast<size_t>(in_chunk)], &v) ||
            __builtin_add_overflow(v, u128(chunk), &v)) {
            r.overflow = true;
            return r;
        }
    }
    r.magnitude = v;
    return r;
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// ---- Exact helpers --------------------------------------------------------

// m * 10^k modulo 2^128 (k = 0..255); true when the exact product does not
// fit.
inline bool scale_up(u128 &m, int k) {
    if (k <= 38) return __builtin_mul_overflow(m, pow10[static_cast<size_t>(k)], &m);
    bool overflow = m != 0;
    m *= pow10_wrapped[static_cast<size_t>(k)];
    return overflow;
}

// Compares ma / 10^sa with mb / 10^sb (both magnitudes), scales differing.
[[gnu::noinline]] int compare_scaled(u128 ma, int sa, u128 mb, int sb) {
    if (sa > sb) return -compare_scaled(mb, sb, ma, sa);
    // ma * 10^(sb - sa) against mb.
    if (ma == 0) return mb == 0 ? 0 : -1;
    u128 scaled = ma;
    if (scale_up(scaled, sb - sa)) return 1;
    return compare(scaled, mb);
}

// A fixed-width unsigned integer for the few divisions whose operands do
// not fit 128 bits: at most 2^128 * 10^128 < 2^554.
struct Wide {
    static constexpr int limbs = 10;
    u64 w[limbs];

    static Wide of(u128 v) {
        Wide r{};
        r.w[0] = static_cast<u64>(v);
        r.w[1] = static_cast<u64>(v >> 64);
        return r;
    }
    void multiply(u64 f) {
        u64 carry = 0;
        for (u64 &x : w) {
            u128 p = u128(x) * f + carry;
            x = static_cast<u64>(p);
            carry = static_cast<u64>(p >> 64);
        }
    }
    void multiply_pow10(int k) {
        for (; k >= 19; k -= 19)
            multiply(static_cast<u64>(pow10[19]));
        if (k > 0) multiply(static_cast<u64>(pow10[static_cast<size_t>(k)]));
    }
    int bits() const {
        for (int i = limbs - 1; i >= 0; --i)
            if (w[i]) return 64 * i + 64 - __builtin_clzll(w[i]);
        return 0;
    }
    int compare(const Wide &o) const {
        for (int i = limbs - 1; i >= 0; --i)
            if (w[i] != o.w[i]) return w[i] < o.w[i] ? -1 : 1;
        return 0;
    }
    void subtract(const Wide &o) {
        u64 borrow = 0;
        for (int i = 0; i < limbs; ++i) {
            u64 x = w[i], y = o.w[i];
            u64 d = x - y - borrow;
            borrow = (x < y) || (x - y < borrow);
            w[i] = d;
        }
    }
    void shift_left(int n) {
        int whole = n / 64, part = n % 64;
        for (int i = limbs - 1; i >= 0; --i) {
            u64 hi = i - whole >= 0 ? w[i - whole] : 0;
            u64 lo = i - whole - 1 >= 0 ? w[i - whole - 1] : 0;
            w[i] = part ? (hi << part) | (lo >> (64 - part)) : hi;
        }
    }
    void shift_right_one() {
        for (int i = 0; i < limbs; ++i)
            w[i] = (w[i] >> 1) | (i + 1 < limbs ? w[i + 1] << 63 : 0);
    }
};

// round(n / d), ties to even, for n = mn * 10^max(k, 0) and
// d = md * 10^max(-k, 0), md non-zero.  False when it exceeds 2^128 - 1.
bool divide_rounded(u128 mn, u128 md, int k, u128 &out) {
    u128 n = mn, d = md;
    bool fits = k >= 0 ? !scale_up(n, k) : !scale_up(d, -k);
    u128 q;
    int half; // the remainder against half the divisor
    if (fits) {
        q = n / d;
        u128 rem = n - q * d;
        half = compare(rem, d - rem);
    } else {
        Wide wn = Wide::of(mn), wd = Wide::of(md);
        if (k >= 0)
            wn.multiply_pow10(k);
        else
            wd.multiply_pow10(-k);
        int shift = wn.bits() - wd.bits();
        if (shift >= 129) return false;
        q = 0;
        if (shift >= 0) {
            Wide step = wd;
            step.shift_left(shift);
            for (int i = shift; i >= 0; --i) {
                if (wn.compare(step) >= 0) {
                    if (i == 128) return false;
                    wn.subtract(step);
                    q |= u128(1) << i;
                }
                step.shift_right_one();
            }
        }
        // wn is the remainder; compare twice it with the divisor.
        wn.shift_left(1);
        half = wn.compare(wd);
    }
    if (half > 0 || (half == 0 && (q & 1))) {
        if (q == u128_max) return false;
        ++q;
    }
    out = q;
    return true;
}

} // namespace

// ---- Exported tables ------------------------------------------------------

#define QB_F1(i) factor_text[i].data()
#define QB_F4(i) QB_F1(i), QB_F1(i + 1), QB_F1(i + 2), QB_F1(i + 3)
#define QB_F16(i) QB_F4(i), QB_F4(i + 4), QB_F4(i + 8), QB_F4(i + 12)
#define QB_F64(i) QB_F16(i), QB_F16(i + 16), QB_F16(i + 32), QB_F16(i + 48)
#define QB_D1(i) power_of_two_doubles[i]
#define QB_D4(i) QB_D1(i), QB_D1(i + 1), QB_D1(i + 2), QB_D1(i + 3)
#define QB_D16(i) QB_D4(i), QB_D4(i + 4), QB_D4(i + 8), QB_D4(i + 12)
#define QB_D64(i) QB_D16(i), QB_D16(i + 16), QB_D16(i + 32), QB_D16(i + 48)

// Named sections keep AddressSanitizer from instrumenting the exported
// tables: it would export an indicator symbol beside each of them.
#define QB_TABLE_POINTERS __attribute__((section(".data.rel.ro.qbsupp_numeric")))
#define QB_TABLE_VALUES __attribute__((section(".rodata.qbsupp_numeric")))

QB_TABLE_POINTERS constexpr const char *const factors[128] = {QB_F64(0), QB_F64(64)};
QB_TABLE_VALUES constexpr double d_factors[128] = {QB_D64(0), QB_D64(64)};
QB_TABLE_POINTERS constexpr const char *const max_num = max_num_text;

#undef QB_F1
#undef QB_F4
#undef QB_F16
#undef QB_F64
#undef QB_D1
#undef QB_D4
#undef QB_D16
#undef QB_D64
#undef QB_TABLE_POINTERS
#undef QB_TABLE_VALUES

static_assert(same_text(factors[0], "1") && same_text(factors[10], "1024") &&
              factors[127] == factor_text[127].data() && d_factors[127] == 0x1p127);

// ---- Integers -------------------------------------------------------------

int bigint_to_numeric(int64_t value, SQL_NUMERIC_STRUCT *num, int precision, int scale) {
    int s = scale8(scale);
    bool negative = value < 0;
    u64 magnitude = negative ? u64(0) - static_cast<u64>(value) : static_cast<u64>(value);
    u128 m = magnitude;
    if (s > 0) {
        if (scale_up(m, s)) return -2;
    } else if (s < 0) {
        m = -s >= 20 ? 0 : magnitude / static_cast<u64>(pow10[static_cast<size_t>(-s)]);
    }
    num->precision = low8(precision);
    num->scale = static_cast<SQLSCHAR>(s);
    num->sign = (negative && m != 0) ? 0 : 1;
    store(num, m);
    return 0;
}

int bigint_to_numeric_noscale(int64_t value, SQL_NUMERIC_STRUCT *num, int precision) {
    return bigint_to_numeric(value, num, precision, 0);
}

int int_to_numeric(int32_t value, SQL_NUMERIC_STRUCT *num, int precision, int scale) {
    return bigint_to_numeric(value, num, precision, scale);
}

int int_to_numeric_noscale(int32_t value, SQL_NUMERIC_STRUCT *num, int precision) {
    return bigint_to_numeric(value, num, precision, 0);
}

int numeric_to_bigint(const SQL_NUMERIC_STRUCT *num, int64_t *out) {
    // The integral part, clamped to the 64-bit range the way strtoll clamps.
    u128 m = load(num);
    int s = num->scale; // NOLINT(bugprone-signed-char-misuse): the scale is signed, -128 to 127
    bool negative = !positive(num);
    u64 limit = negative ? u64(1) << 63 : (u64(1) << 63) - 1;
    bool beyond = false;
    u128 whole;
    if (s > 0) {
        if (s > 38)
            whole = 0;
        else if ((m >> 64) == 0 && s <= 19)
            whole = static_cast<u64>(m) / static_cast<u64>(pow10[static_cast<size_t>(s)]);
        else
            whole = m / pow10[static_cast<size_t>(s)];
        beyond = whole > limit;
    } else {
        whole = m;
        if (s < 0 && m != 0)
            beyond = -s >= 19 || m > limit / static_cast<u64>(pow10[static_cast<size_t>(-s)]);
        else
            beyond = m > limit;
        if (!beyond && s < 0 && m != 0) whole = m * pow10[static_cast<size_t>(-s)];
    }
    if (beyond) whole = limit;
    u64 w = static_cast<u64>(whole);
    *out = static_cast<int64_t>(negative ? u64(0) - w : w);
    return 0;
}

int numeric_to_int(const SQL_NUMERIC_STRUCT *num, int32_t *out) {
    // atoi reads through a long: the clamped 64-bit value, then its low 32
    // bits.
    int64_t wide;
    numeric_to_bigint(num, &wide);
    *out = static_cast<int32_t>(wide);
    return 0;
}

// ---- Doubles --------------------------------------------------------------

int double_to_numeric(double value, SQL_NUMERIC_STRUCT *num, int precision, int scale) {
    if (std::isnan(value)) return -2;
    int s = scale8(scale);
    double x = value;
    if (s < 0) {
        double whole;
        if (std::modf(value / ten_to(-s), &whole) != 0.0) return 1;
        x = whole;
    } else if (s > 0) {
        x = value * ten_to(s);
    }
    // "%.0f" rounds in the current rounding mode, as nearbyint does, and
    // prints '-' whenever the sign bit is set.
    double rounded = std::nearbyint(x);
    num->sign = std::signbit(rounded) ? 0 : 1;
    double a = std::fabs(rounded);
    if (!(a < 0x1p128)) return -2;
    num->precision = low8(precision);
    num->scale = static_cast<SQLSCHAR>(s);
    store(num, static_cast<u128>(a));
    return 0;
}

int numeric_to_double(const SQL_NUMERIC_STRUCT *num, double *out) {
    // The powers of two of the set bits are added smallest first, each sum
    // rounded.  The lowest 53-bit window of set bits sums exactly, so it is
    // taken in one step; the bits above it are added one by one to round as
    // the running sum does.
    u128 m = load(num);
    double sum = 0.0;
    if (m != 0) {
        int low = (static_cast<u64>(m) != 0) ? __builtin_ctzll(static_cast<u64>(m))
                                             : 64 + __builtin_ctzll(static_cast<u64>(m >> 64));
        u64 window = static_cast<u64>(m >> low) & ((u64(1) << 53) - 1);
        sum = static_cast<double>(window) * power_of_two_doubles[static_cast<size_t>(low)];
        if (low + 53 < 128) {
            u128 rest = m >> (low + 53) << (low + 53);
            while (rest != 0) {
                u64 lo = static_cast<u64>(rest);
                int bit =
                    lo ? __builtin_ctzll(lo) : 64 + __builtin_ctzll(static_cast<u64>(rest >> 64));
                sum += power_of_two_doubles[static_cast<size_t>(bit)];
                rest &= rest - 1;
            }
        }
    }
    if (!positive(num)) sum *= -1.0;
    if (num->scale != 0) sum *= ten_to(-num->scale);
    *out = sum;
    return 0;
}

// ---- Text -----------------------------------------------------------------

int string_to_numeric(char *text, SQL_NUMERIC_STRUCT *num, int precision, int scale) {
    TextCursor c{text ? text : ""};
    Reading r = read_number(c);
    num->sign = r.negative ? 0 : 1;
    if (r.overflow) return -2;
    // Every character read after the point counts toward the scale.
    long s = scale8(scale) + (c.point ? static_cast<long>(c.at - c.point - 1) : 0);
    if (s > 127) return -2;
    num->precision = low8(precision);
    num->scale = static_cast<SQLSCHAR>(s);
    store(num, r.magnitude);
    return 0;
}

int create_numeric(const char *text, SQL_NUMERIC_STRUCT *num, int precision, int scale) {
    if (!text) text = "";
    int s = scale8(scale);
    // The part of the text that reads as a number, and its point.
    TextCursor shape{text};
    while (shape.peek() == ' ')
        shape.next();
    if (shape.peek() == '-' || shape.peek() == '+') shape.next();
    while (is_digit(shape.peek()))
        shape.next();
    const char *end = shape.at;
    const char *integer_end = shape.point ? shape.point : end;
    const char *fraction = shape.point ? shape.point + 1 : end;
    size_t fraction_length = static_cast<size_t>(end - fraction);
    size_t zeros = 0;
    if (s >= 0) {
        size_t wanted = static_cast<size_t>(s);
        if (fraction_length > wanted) fraction_length = wanted;
        zeros = wanted - fraction_length;
    } else {
        // A negative scale counts units of 10^-s: the fraction goes, and so
        // do the integer's last -s digits.
        fraction_length = 0;
        for (int dropped = 0; dropped < -s && integer_end > text && is_digit(integer_end[-1]);
             ++dropped)
            --integer_end;
    }
    JoinedCursor joined{text, integer_end, fraction, fraction + fraction_length, zeros};
    Reading r = read_number(joined);
    num->sign = r.negative ? 0 : 1;
    if (r.overflow) return -2;
    num->precision = low8(precision);
    num->scale = static_cast<SQLSCHAR>(s);
    store(num, r.magnitude);
    return 0;
}

int numeric_to_string(const SQL_NUMERIC_STRUCT *num, char *buffer, int32_t length,
                      int32_t *full_length) {
    // Longest text: a sign, then 39 digits and 128 zeros, or "0." and 127
    // digits.
    char text[1 + 39 + 128 + 1];
    char digits[40];
    int count = magnitude_digits(load(num), digits);
    int n = 0;
    if (!positive(num)) text[n++] = '-';
    int s = num->scale; // NOLINT(bugprone-signed-char-misuse): the scale is signed, -128 to 127
    if (s > 0) {
        // Trailing zeros of the fraction go, and a bare point with them.
        if (count > s) {
            int whole = count - s, fraction = s;
            while (fraction > 0 && digits[whole + fraction - 1] == '0')
                --fraction;
            std::memcpy(text + n, digits, static_cast<size_t>(whole));
            n += whole;
            if (fraction > 0) {
                text[n++] = '.';
                std::memcpy(text + n, digits + whole, static_cast<size_t>(fraction));
                n += fraction;
            }
        } else {
            int kept = count;
            while (kept > 0 && digits[kept - 1] == '0')
                --kept;
            text[n++] = '0';
            if (kept > 0) {
                text[n++] = '.';
                std::memset(text + n, '0', static_cast<size_t>(s - count));
                n += s - count;
                std::memcpy(text + n, digits, static_cast<size_t>(kept));
                n += kept;
            }
        }
    } else {
        std::memcpy(text + n, digits, static_cast<size_t>(count));
        n += count;
        if (s < 0) {
            std::memset(text + n, '0', static_cast<size_t>(-s));
            n += -s;
        }
    }
    text[n] = '\0';
    return copy_str_bufferl(buffer, length, full_length, text);
}

// ---- Comparison and arithmetic ---------------------------------------------

int numeric_compare(const SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b) {
    bool pa = positive(a), pb = positive(b);
    if (pa != pb) return pa ? 1 : -1;
    int c = a->scale == b->scale ? compare(load(a), load(b))
                                 : compare_scaled(load(a), a->scale, load(b), b->scale);
    return pa ? c : -c;
}

int numeric_is_zero(const SQL_NUMERIC_STRUCT *num) {
    return load(num) == 0 ? 1 : 0;
}

int add_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b) {
    u128 ma = load(a), mb = load(b);
    int scale = a->scale; // NOLINT(bugprone-signed-char-misuse): the scale is signed
    int status = 0;
    if (a->scale < b->scale) {
        if (scale_up(ma, b->scale - a->scale)) status = -2;
        scale = b->scale; // NOLINT(bugprone-signed-char-misuse): the scale is signed
    } else if (a->scale > b->scale) {
        if (scale_up(mb, a->scale - b->scale)) status = -2;
    }
    bool pa = positive(a), pb = positive(b);
    u128 sum;
    bool sign = pa;
    if (pa == pb) {
        sum = ma + mb;
        if (sum < ma) status = -2;
    } else if (ma >= mb) {
        sum = ma - mb; // equal magnitudes keep a's sign
    } else {
        sum = mb - ma;
        sign = pb;
    }
    store(a, sum);
    a->scale = static_cast<SQLSCHAR>(scale);
    a->sign = sign ? 1 : 0;
    return status;
}

int subtract_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b) {
    SQL_NUMERIC_STRUCT negated = *b;
    negated.sign = positive(b) ? 0 : 1;
    return add_numeric(a, &negated);
}

int mult_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b) {
    u128 product;
    int status = __builtin_mul_overflow(load(a), load(b), &product) ? -2 : 0;
    int scale = a->scale + b->scale;
    if (scale != scale8(scale)) status = -2;
    a->sign = positive(a) == positive(b) ? 1 : 0;
    a->scale = static_cast<SQLSCHAR>(scale);
    a->precision = 0;
    store(a, product);
    return status;
}

int div_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b, EvalEnv *env) {
    u128 divisor = load(b);
    if (divisor == 0) {
        if (env) eval_error_exit(env, "ISO 9075", "22012", "Division by zero");
        a->sign = 1;
        store(a, 0);
        return 0;
    }
    // At a's scale the quotient's magnitude is ma * 10^sb / mb, whatever a's
    // scale is.
    u128 quotient;
    if (!divide_rounded(load(a), divisor, b->scale, quotient)) return -2;
    a->sign = positive(a) == positive(b) ? 1 : 0;
    store(a, quotient);
    return 0;
}
