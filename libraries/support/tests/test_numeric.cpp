// Exact numerics, checked against GMP and glibc: seeded sweeps for every
// conversion and operation, the edge cases as tables.
#include <gmpxx.h>

#include <cfenv>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "qbsupp/eval.h"
#include "qbsupp/numeric.h"
#include "support.h"

namespace {

using Num = SQL_NUMERIC_STRUCT;

// 2^128 is the first magnitude that does not fit a record's 16 value bytes, and max128 the last
// that does. The references test "> max128" to decide when a call must report -2. max128 is
// computed from two128, so the two definitions must stay in this order.
const mpz_class two128 = mpz_class(1) << 128;
const mpz_class max128 = two128 - 1;

// Exact power of ten. The cast turns a negative k into a huge unsigned exponent, so k must be zero
// or more; callers pass a difference from the larger scale, a negated negative scale or a clamped
// one.
mpz_class pow10z(int k) {
    mpz_class r;
    mpz_ui_pow_ui(r.get_mpz_t(), 10, static_cast<unsigned long>(k));
    return r;
}

// Floor remainder, so the result lies in 0 to 2^128 - 1 even for a negative argument: -1 becomes
// 2^128 - 1. This matches unsigned 128-bit arithmetic that drops its carries.
mpz_class wrap128(const mpz_class &v) {
    mpz_class r;
    mpz_fdiv_r_2exp(r.get_mpz_t(), v.get_mpz_t(), 128);
    return r;
}

// The arguments after the count say least significant byte first, one byte per word, no unused
// bits. A record with val[1] = 1 and zeros elsewhere therefore reads as 256, whatever the byte
// order of the host.
mpz_class magnitude(const Num &n) {
    mpz_class m;
    mpz_import(m.get_mpz_t(), 16, -1, 1, 0, 0, n.val);
    return m;
}

// Builds a record from exact values by the same rules the results are checked with: the magnitude
// is reduced modulo 2^128 and the other fields are narrowed to a byte. A scale of 200 is stored as
// -56, which the multiplication sweep relies on for its expected results.
Num record(const mpz_class &m, int scale, int sign = 1, int precision = 38) {
    // The zero fill matters because mpz_export writes just the bytes the number needs, and none
    // for zero. The higher bytes of val must already be zero.
    Num n{};
    n.precision = static_cast<SQLCHAR>(precision);
    n.scale = static_cast<SQLSCHAR>(scale);
    n.sign = static_cast<SQLCHAR>(sign);
    // Reducing first keeps the export within the 16 bytes of val; a larger number would be written
    // past the array.
    mpz_class w = wrap128(m);
    size_t count = 0;
    mpz_export(n.val, &count, -1, 1, 0, 0, w.get_mpz_t());
    return n;
}

// Literals are given as text because most magnitudes here exceed 64 bits. The base is fixed at 10
// so that a leading zero does not select octal.
Num record(const char *digits, int scale, int sign = 1, int precision = 38) {
    return record(mpz_class(digits, 10), scale, sign, precision);
}

// A record filled with a pattern, to see which bytes a call writes.
Num sentinel() {
    Num n;
    // As fields, the pattern reads as precision 165, scale -91 and a non-zero sign byte. A test
    // that expects sign 1 or 0 therefore notices when the sign was not written.
    std::memset(&n, 0xA5, sizeof n);
    return n;
}

// Compares the whole record, sign included. Calls that store the sign before they fail need field
// by field checks instead.
bool untouched(const Num &n) {
    Num s = sentinel();
    return std::memcmp(&n, &s, sizeof n) == 0;
}

// Compact form for expected results: magnitude, "@", scale, sign, "p", precision. 1.5 held as 15
// at scale 1 with precision 7 prints as "15@1+p7". The sign is shown for zero too, so "0@0-p38"
// and "0@0+p38" stay distinct.
std::string describe(const Num &n) {
    return magnitude(n).get_str() + "@" + std::to_string(n.scale) + (n.sign ? "+" : "-") + "p" +
           std::to_string(n.precision);
}

std::string text_of(const Num &n) {
    // The longest rendering is a sign, 39 digits and 128 zeros, 168 characters, so the text fits
    // with its terminator. Should it ever be cut, the expected return value of 0 fails.
    char buffer[256];
    EXPECT_EQ(numeric_to_string(&n, buffer, sizeof buffer, nullptr), 0);
    return buffer;
}

// The documented rendering, from GMP's digits.
std::string expected_text(const mpz_class &m, int scale, bool negative) {
    std::string digits = m.get_str();
    // The sign comes from the flag and not from the value, so a negative zero is rendered as "-0".
    std::string text = negative ? "-" : "";
    if (scale > 0) {
        std::string s;
        size_t k = static_cast<size_t>(scale);
        // With more digits than the scale, the point goes inside them: 1250 at scale 2 gives
        // "12.50". Otherwise zeros fill the gap: 7 at scale 4 gives "0." then "000" then "7".
        if (digits.size() > k)
            s = digits.substr(0, digits.size() - k) + "." + digits.substr(digits.size() - k);
        else
            s = "0." + std::string(k - digits.size(), '0') + digits;
        // The text has a point by now, so the loop stops there at the latest and cannot eat zeros
        // of the whole part. 1000 at scale 3 goes from "1.000" to "1." and then loses the bare
        // point.
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.') s.pop_back();
        return text + s;
    }
    // The zeros are appended to a zero magnitude as well: 0 at scale -2 becomes "000".
    return text + digits + std::string(static_cast<size_t>(-scale), '0');
}

// Sign-first comparison of exact values.
int expected_compare(const Num &a, const Num &b) {
    bool pa = a.sign != 0, pb = b.sign != 0;
    // Differing signs settle the order before any magnitude is looked at, which puts negative zero
    // below positive zero.
    if (pa != pb) return pa ? 1 : -1;
    // Both operands are brought to the larger scale, so the exponents are never negative and
    // nothing is lost: 15 at scale 1 against 150 at scale 2 compares 150 with 150.
    int top = std::max<int>(a.scale, b.scale);
    int c = cmp(magnitude(a) * pow10z(top - a.scale), magnitude(b) * pow10z(top - b.scale));
    // cmp promises just the sign of its result, while numeric_compare is checked for exactly -1, 0
    // or 1.
    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    return pa ? c : -c;
}

// Operands weighted toward the places where 128-bit code goes wrong.
struct Generator {
    // One engine feeds all draws of a sweep, so a seed repeats its run. Adding or removing a draw
    // shifts the values that follow it, and with them the cases the sweep covers.
    std::mt19937_64 rng;
    explicit Generator(uint64_t seed) : rng(seed) {}

    // Yields 0 to n - 1. n must not be zero, which is why callers drawing a length add one to it.
    uint64_t below(uint64_t n) { return rng() % n; }
    // Takes the top n bits of a 128-bit draw. Leading bits may be zero, so the value is below 2^n
    // but may be shorter than n bits. n must be at least 1 for the result to be more than zero.
    mpz_class bits(int n) {
        mpz_class v = (mpz_class(rng()) << 64) | mpz_class(rng());
        return n >= 128 ? v : mpz_class(v >> (128 - n));
    }
    // Six of nine draws aim at a boundary, and the other three pick a bit length first, so that
    // short numbers are as likely as long ones. A uniform 128-bit draw would almost never be
    // small.
    mpz_class magnitude() {
        switch (below(9)) {
        case 0:
            return 0;
        case 1:
            return mpz_class(below(1000));
        case 2: {
            // From 2^64 - 1000 to 2^64 + 1000, where a carry or borrow crosses between the two
            // 64-bit halves.
            mpz_class v = (mpz_class(1) << 64) + mpz_class(below(2001)) - 1000;
            return v;
        }
        case 3:
            return max128 - mpz_class(below(1000));
        case 4: {
            // 10^k - 1, 10^k or 10^k + 1 for k from 0 to 38: the places where the number of
            // decimal digits changes.
            mpz_class v = pow10z(static_cast<int>(below(39))) + mpz_class(below(3)) - 1;
            return v > max128 ? max128 : v;
        }
        case 5:
            // A power of two or the run of ones just below it, for example 2^64 or 2^64 - 1.
            return (mpz_class(1) << static_cast<unsigned>(below(128))) - mpz_class(below(2));
        default:
            return bits(1 + static_cast<int>(below(128)));
        }
    }
    int scale() {
        // Seven of ten scales lie between -3 and 7, so that two operands can often be aligned
        // without leaving 128 bits. The rest cover the whole signed byte, -128 to 127.
        if (below(10) < 7) return static_cast<int>(below(11)) - 3;
        return static_cast<int>(below(256)) - 128;
    }
    int sign() { return static_cast<int>(below(2)); }
    // The precision is arbitrary on purpose: a call that should keep it, replace it or set it to
    // zero is then caught by a comparison of the whole record. The sign byte is just 0 or 1 here.
    Num numeric() { return record(magnitude(), scale(), sign(), static_cast<int>(below(256))); }
};

constexpr int sweep = 100000;

// ---- Tables ----------------------------------------------------------------

TEST(NumericTables, PowersOfTwoAndTheLargestMagnitude) {
    // ldexp is exact for powers of two, so the doubles are compared for equality. The sweep over
    // numeric_to_double uses d_factors as part of its own reference and depends on this check.
    for (int i = 0; i < 128; ++i) {
        mpz_class p = mpz_class(1) << static_cast<unsigned>(i);
        EXPECT_EQ(std::string(factors[i]), p.get_str()) << i;
        EXPECT_EQ(d_factors[i], std::ldexp(1.0, i)) << i;
    }
    EXPECT_EQ(std::string(max_num), max128.get_str());
}

// ---- Edge cases ------------------------------------------------------------

struct TextCase {
    const char *text;
    // Passed to the call as given. The stored scale adds the digits after the point to it.
    int scale;
    int status;
    int sign;
    const char *magnitude; // null: untouched
    // Read when magnitude is not null. In the last row the given -130 becomes 126 as a signed
    // byte, and one digit after the point makes 127, which still fits. The row before it starts at
    // 127, would need 128, and reports -2.
    int stored_scale;
};

// Text in, record out: the documented forms, then text outside them (read
// up to the first character that does not fit).
const TextCase text_cases[] = {
    {"0", 0, 0, 1, "0", 0},
    {"-0", 0, 0, 0, "0", 0},
    {"+000", 0, 0, 1, "0", 0},
    {"  -00012.50", 0, 0, 0, "1250", 2},
    {"12.5", 3, 0, 1, "125", 4}, // the given scale counts digits already implied
    {".5", 0, 0, 1, "5", 1},
    {"-.05", 0, 0, 0, "5", 2},
    {"7.", 0, 0, 1, "7", 0},
    {"340282366920938463463374607431768211455", 0, 0, 1, "340282366920938463463374607431768211455",
     0},
    {"000340282366920938463463374607431768211455", 0, 0, 1,
     "340282366920938463463374607431768211455", 0},
    {"34028236692093846346337460743176821145.5", 0, 0, 1, "340282366920938463463374607431768211455",
     1},
    {"340282366920938463463374607431768211456", 7, -2, 1, nullptr, 0},
    {"-999999999999999999999999999999999999999", 0, -2, 0, nullptr, 0},
    {"1000000000000000000000000000000000000000", 0, -2, 1, nullptr, 0},
    {"", 0, 0, 1, "0", 0},
    {"   ", 2, 0, 1, "0", 2},
    {"-", 0, 0, 0, "0", 0},
    {"12x", 0, 0, 1, "12", 0},
    {"1.5   ", 0, 0, 1, "15", 1}, // blank-padded text keeps its value
    {"12x.5", 0, 0, 1, "12", 0},
    {"1.2.3", 0, 0, 1, "12", 1},
    {"--5", 0, 0, 0, "0", 0},
    {"+-5", 0, 0, 1, "0", 0},
    {"1e5", 0, 0, 1, "1", 0},
    {"\t5", 0, 0, 1, "0", 0},
    {"5\xff"
     "6",
     0, 0, 1, "5", 0},
    {"abc", 4, 0, 1, "0", 4},
    // A fraction that the scale byte cannot hold.
    {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000001",
     0, -2, 1, nullptr, 0},
    {"1.5", 127, -2, 1, nullptr, 0},
    {"1.5", 126 - 256, 0, 1, "15", 127},
};

TEST(NumericText, ReadsTheDocumentedFormsAndStopsAtAnythingElse) {
    for (const TextCase &c : text_cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' scale " + std::to_string(c.scale));
        // The call takes a writable buffer, so it gets a copy of the literal; comparing the copy
        // afterwards shows that parsing left no terminator or other mark in it.
        std::string copy = c.text;
        Num n = sentinel();
        // A precision of 300 does not fit the byte. The low eight bits, 44, are expected in the
        // record, with no error.
        EXPECT_EQ(string_to_numeric(copy.data(), &n, 300, c.scale), c.status);
        EXPECT_EQ(copy, c.text) << "the text is not changed";
        // Checked for failing rows too: text whose number is too large still stores its sign, so
        // "-999..." leaves 0 there and the other fields as they were.
        EXPECT_EQ(n.sign, c.sign);
        if (c.magnitude) {
            EXPECT_EQ(magnitude(n).get_str(), c.magnitude);
            EXPECT_EQ(n.scale, c.stored_scale);
            EXPECT_EQ(n.precision, 300 & 0xff);
        } else {
            // The sign byte may have changed, so the remaining fields are compared one at a time
            // with a fresh pattern.
            Num untouched = sentinel();
            EXPECT_EQ(std::memcmp(n.val, untouched.val, 16), 0);
            EXPECT_EQ(n.precision, untouched.precision);
            EXPECT_EQ(n.scale, untouched.scale);
        }
    }
    Num n;
    EXPECT_EQ(string_to_numeric(nullptr, &n, 5, 1), 0); // null reads as the empty text
    EXPECT_EQ(describe(n), "0@1+p5");
}

TEST(NumericText, AllMagnitudeBitsOfTheLargestText) {
    std::string text = max_num;
    Num n{};
    ASSERT_EQ(string_to_numeric(text.data(), &n, 0, 0), 0);
    // 2^128 - 1 has every bit set, and the record started as zeros, so a byte that was missed or
    // lost a carry shows up.
    for (unsigned char byte : n.val)
        EXPECT_EQ(byte, 0xff);
}

TEST(NumericText, CreateCutsOrPadsTheFraction) {
    struct Case {
        const char *text;
        // The scale asked for is also the scale stored, unlike string_to_numeric, which adds the
        // text's own fraction digits. "12.345" is 1234 at scale 2 and 1234500 at scale 5.
        int scale, status, sign;
        const char *magnitude;
    } const cases[] = {
        {"12.345", 2, 0, 1, "1234"}, // cut, not rounded
        {"12.345", 5, 0, 1, "1234500"},
        {"-1.5", 3, 0, 0, "1500"},
        {".25", 2, 0, 1, "25"},
        {"7", 0, 0, 1, "7"},
        {"7.9", 0, 0, 1, "7"},
        {"  12", 2, 0, 1, "1200"},
        {"-0.001", 2, 0, 0, "0"}, // a negative input cut to zero stays negative
        {"1.5 ", 2, 0, 1, "150"},
        {"1x2.5", 2, 0, 1, "100"},
        {"3402823669209384634633746074317682114.555", 2, 0, 1,
         "340282366920938463463374607431768211455"},
        {"3402823669209384634633746074317682114.56", 2, -2, 1, nullptr},
        {"1.", 3, 0, 1, "1000"},
        {"", 2, 0, 1, "0"},
        {"12345.67", -2, 0, 1, "123"}, // units of 100: the last two digits go
        {"-5", -2, 0, 0, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' scale " + std::to_string(c.scale));
        Num n = sentinel();
        // Digits are dropped before the size is judged. In the pair of long rows, cutting ".555"
        // to two digits gives exactly 2^128 - 1 and succeeds, while ".56" is one more and reports
        // -2.
        EXPECT_EQ(create_numeric(c.text, &n, 20, c.scale), c.status);
        EXPECT_EQ(n.sign, c.sign);
        if (c.magnitude) {
            EXPECT_EQ(magnitude(n).get_str(), c.magnitude);
            EXPECT_EQ(n.scale, c.scale);
            EXPECT_EQ(n.precision, 20);
        } else {
            EXPECT_EQ(n.scale, sentinel().scale);
        }
    }
    // Text of any length: no work buffer limits it.
    std::string long_text = std::string(5000, ' ') + "1." + std::string(5000, '9');
    // Of the 5000 nines three are kept, giving 1999. Rounding would give 2000.
    Num n;
    EXPECT_EQ(create_numeric(long_text.c_str(), &n, 0, 3), 0);
    EXPECT_EQ(describe(n), "1999@3+p0");
}

TEST(NumericText, RendersEveryForm) {
    struct Case {
        const char *magnitude;
        // Zeros are trimmed just behind a point: 1000 at scale 3 is "1", but 10 at scale 0 stays
        // "10" and 0 at scale -2 stays "000".
        int scale, sign;
        const char *text;
    } const cases[] = {
        {"1250", 2, 1, "12.5"},
        {"12", -2, 1, "1200"},
        {"0", 0, 0, "-0"},
        {"7", 4, 1, "0.0007"},
        {"5", 3, 1, "0.005"},
        {"1000", 3, 1, "1"},
        {"0", 3, 1, "0"},
        {"0", 2, 0, "-0"},
        {"0", -2, 1, "000"},
        {"10", 0, 1, "10"},
        {"120", 1, 0, "-12"},
        {"340282366920938463463374607431768211455", -3, 0,
         "-340282366920938463463374607431768211455000"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text_of(record(c.magnitude, c.scale, c.sign)), c.text)
            << c.magnitude << "@" << c.scale;
    }
    // The two ends of the scale byte. Scale 127 puts 126 zeros between the point and the 1; scale
    // -128 with the largest magnitude gives the longest text there is, 168 characters.
    EXPECT_EQ(text_of(record("1", 127)), std::string("0.").append(126, '0').append("1"));
    std::string longest = std::string("-").append(max128.get_str()).append(128, '0');
    EXPECT_EQ(text_of(record(max128, -128, 0)), longest);
}

TEST(NumericText, CutTextReportsItsFullLength) {
    Num n = record("123456", 3, 0); // "-123.456"
    struct Case {
        // The size counts the terminator. The text has 8 characters, so 9 is the smallest size
        // that holds it; 8 leaves room for seven and returns 1.
        int32_t size;
        int result;
        const char *text;
    } const cases[] = {{9, 0, "-123.456"}, {100, 0, "-123.456"}, {8, 1, "-123.45"},
                       {2, 1, "-"},        {1, 1, ""},           {0, 1, nullptr}};
    for (const Case &c : cases) {
        char buffer[16];
        // A known byte in front shows that size 0 writes nothing at all, not even a terminator.
        std::memset(buffer, 0x7f, sizeof buffer);
        int32_t full = -1;
        EXPECT_EQ(numeric_to_string(&n, buffer, c.size, &full), c.result) << c.size;
        // The length reported is that of the whole text without its terminator, whatever part was
        // stored, so a caller can size a second attempt from it.
        EXPECT_EQ(full, 8);
        if (c.text)
            EXPECT_STREQ(buffer, c.text);
        else
            EXPECT_EQ(buffer[0], 0x7f);
    }
    // With size 0 the buffer may be null, and the length pointer may be null as well; the result
    // still says the text was cut.
    EXPECT_EQ(numeric_to_string(&n, nullptr, 0, nullptr), 1);
}

TEST(NumericIntegers, EdgeCases) {
    Num n;
    EXPECT_EQ(int_to_numeric(1234, &n, 10, -2), 0);
    EXPECT_EQ(describe(n), "12@-2+p10");
    EXPECT_EQ(int_to_numeric(1234, &n, 10, 2), 0);
    EXPECT_EQ(describe(n), "123400@2+p10");
    EXPECT_EQ(int_to_numeric(-5, &n, 10, -1), 0);
    EXPECT_EQ(describe(n), "0@-1+p10"); // truncated to zero: positive
    EXPECT_EQ(int_to_numeric_noscale(-77, &n, 3), 0);
    EXPECT_EQ(describe(n), "77@0-p3");
    // The magnitude of INT64_MIN is 2^63, which a signed 64-bit integer cannot hold, so the sign
    // must be removed in unsigned arithmetic.
    EXPECT_EQ(bigint_to_numeric(INT64_MIN, &n, 19, 0), 0);
    EXPECT_EQ(describe(n), "9223372036854775808@0-p19");
    EXPECT_EQ(bigint_to_numeric_noscale(INT64_MAX, &n, 19), 0);
    EXPECT_EQ(describe(n), "9223372036854775807@0+p19");
    EXPECT_EQ(bigint_to_numeric(INT64_MIN, &n, 0, 19), 0); // 2^63 * 10^19 fits 128 bits
    EXPECT_EQ(magnitude(n), mpz_class("92233720368547758080000000000000000000"));
    // Beyond 128 bits: reported, the record untouched.
    n = sentinel();
    EXPECT_EQ(bigint_to_numeric(INT64_MIN, &n, 0, 21), -2);
    EXPECT_TRUE(untouched(n));
    // The limit is about 3.4 * 10^38, so 4 * 10^38 is refused and 3 * 10^38 accepted. Zero passes
    // at scale 127 although 10^127 itself is far beyond 128 bits.
    EXPECT_EQ(int_to_numeric(4, &n, 0, 38), -2);
    EXPECT_EQ(int_to_numeric(3, &n, 0, 38), 0);
    EXPECT_EQ(int_to_numeric(0, &n, 0, 127), 0);

    struct Back {
        const char *magnitude;
        int scale, sign;
        int64_t big;
        // The 32-bit result is the low half of the clamped 64-bit one. For -9223372036854775800,
        // which is -2^63 + 8, that half is 8; for INT64_MAX it is -1.
        int32_t small;
    } const back[] = {
        {"125", 1, 1, 12, 12},
        {"125", 1, 0, -12, -12},
        {"5", 1, 0, 0, 0},
        {"0", 0, 0, 0, 0},
        {"3000000000", 0, 1, 3000000000, -1294967296}, // atoi keeps the low 32 bits
        {"9223372036854775807", 0, 1, INT64_MAX, -1},
        {"9223372036854775808", 0, 1, INT64_MAX, -1}, // clamped as strtol clamps
        {"9223372036854775808", 0, 0, INT64_MIN, 0},
        {"9223372036854775809", 0, 0, INT64_MIN, 0},
        {"1", -19, 1, INT64_MAX, -1},
        {"922337203685477580", -1, 0, -9223372036854775800, 8},
        {"340282366920938463463374607431768211455", 38, 1, 3, 3},
        {"340282366920938463463374607431768211455", 39, 1, 0, 0},
        {"340282366920938463463374607431768211455", -128, 0, INT64_MIN, 0},
    };
    for (const Back &c : back) {
        Num r = record(c.magnitude, c.scale, c.sign);
        // Both start at 1, a value no row expects, so an output left unwritten fails even where
        // the answer is zero.
        int64_t big = 1;
        int32_t small = 1;
        EXPECT_EQ(numeric_to_bigint(&r, &big), 0);
        EXPECT_EQ(numeric_to_int(&r, &small), 0);
        EXPECT_EQ(big, c.big) << describe(r);
        EXPECT_EQ(small, c.small) << describe(r);
    }
}

TEST(NumericDoubles, EdgeCases) {
    Num n = sentinel();
    // At a negative scale the value must be a whole multiple of the unit. 12345 in hundreds is
    // 123.45, so the call returns 1 and writes nothing, while 12300 gives 123.
    EXPECT_EQ(double_to_numeric(12345.0, &n, 9, -2), 1);
    EXPECT_TRUE(untouched(n));
    EXPECT_EQ(double_to_numeric(12300.0, &n, 9, -2), 0);
    EXPECT_EQ(describe(n), "123@-2+p9");
    EXPECT_EQ(double_to_numeric(1.25, &n, 9, 1), 0);
    EXPECT_EQ(describe(n), "12@1+p9"); // "%.0f" of 12.5: ties to even
    EXPECT_EQ(double_to_numeric(1.35, &n, 9, 1), 0);
    EXPECT_EQ(describe(n), "14@1+p9");
    EXPECT_EQ(double_to_numeric(-0.4, &n, 9, 0), 0);
    EXPECT_EQ(describe(n), "0@0-p9"); // rounds to negative zero
    EXPECT_EQ(double_to_numeric(-0.0, &n, 9, 2), 0);
    EXPECT_EQ(describe(n), "0@2-p9");
    // The largest double below 2^128: doubles there have 53 significant bits and stand 2^75 apart.
    EXPECT_EQ(double_to_numeric(0x1p128 - 0x1p75, &n, 0, 0), 0);
    EXPECT_EQ(magnitude(n), two128 - (mpz_class(1) << 75));
    // Too large: only the sign byte is written.
    for (double big : {0x1p128, -1e300, -HUGE_VAL, HUGE_VAL}) {
        n = sentinel();
        EXPECT_EQ(double_to_numeric(big, &n, 0, 0), -2) << big;
        EXPECT_EQ(n.sign, big < 0 ? 0 : 1);
        EXPECT_EQ(n.scale, sentinel().scale);
        EXPECT_EQ(std::memcmp(n.val, sentinel().val, 16), 0);
    }
    EXPECT_EQ(double_to_numeric(1e30, &n, 0, 10), -2);
    n = sentinel();
    // NaN leaves even the sign byte alone, in contrast to values that are too large. At a negative
    // scale it still gives -2 and not the 1 of a value with a fraction left over.
    EXPECT_EQ(double_to_numeric(std::nan(""), &n, 0, 0), -2);
    EXPECT_TRUE(untouched(n));
    EXPECT_EQ(double_to_numeric(std::nan(""), &n, 0, -2), -2);

    double d = 7;
    Num neg_zero = record("0", 0, 0);
    EXPECT_EQ(numeric_to_double(&neg_zero, &d), 0);
    // -0.0 compares equal to 0.0, so the sign bit needs a check of its own.
    EXPECT_TRUE(d == 0.0 && std::signbit(d));
    Num max = record(max128, 0);
    numeric_to_double(&max, &d);
    EXPECT_EQ(d, 0x1p128);
    // Summing the set bits smallest first rounds twice here, unlike a
    // direct conversion (which would give 2^106 + 2^105 + 2^54).
    Num twice = record((mpz_class(1) << 106) + (mpz_class(1) << 105) + (mpz_class(1) << 53) + 1, 0);
    numeric_to_double(&twice, &d);
    // Adding upward, 2^53 + 1 is a tie and rounds to 2^53. Adding 2^105 is exact. Adding 2^106
    // makes the 2^53 a tie again, and it is dropped. A direct conversion still has the final 1,
    // which lifts the value above that tie.
    EXPECT_EQ(d, 0x1p106 + 0x1p105);
}

TEST(NumericDoubles, ScalesMultiplyByTheNearestPowerOfTen) {
    // The scale's factor is the double nearest 10^-scale (10^23 is a tie
    // that goes to even), and it multiplies: 3 at scale 1 is 3 * 0.1.
    const struct {
        const char *digits;
        int scale;
        // Compared for exact equality. 3 * 0.1 is 0.30000000000000004 in doubles, whereas dividing
        // 3 by 10 would give 0.3 and fail.
        double expected;
    } cases[] = {
        {"1", -23, 0x1.52d02c7e14af6p+76},
        {"1", -22, 1e22},
        {"1", 22, 1e-22},
        {"3", 1, 3 * 0.1},
        {"250", 2, 2.5},
        {"1", 127, 1e-127},
        {"1", -128, 1e128},
        {"123456789", 4, 123456789 * 1e-4},
        {"340282366920938463463374607431768211455", 38, 0x1p128 * 1e-38},
    };
    for (const auto &c : cases) {
        Num n = record(mpz_class(c.digits), c.scale);
        double d = 0;
        EXPECT_EQ(numeric_to_double(&n, &d), 0);
        EXPECT_EQ(d, c.expected) << c.digits << "@" << c.scale;
    }
    // And double_to_numeric scales by the same factors.
    Num n = sentinel();
    // The value is the double nearest 10^23, so against the same factor exactly 1 remains, with no
    // fraction to refuse.
    EXPECT_EQ(double_to_numeric(0x1.52d02c7e14af6p+76, &n, 0, -23), 0);
    EXPECT_EQ(describe(n), "1@-23+p0");
    EXPECT_EQ(double_to_numeric(1.0, &n, 0, 23), 0);
    // That double lies 8388608 below 10^23, and all its digits reach the record because 1.0 is
    // multiplied by it.
    EXPECT_EQ(magnitude(n), mpz_class("99999999999999991611392"));
}

// "%.0f" rounds in the current rounding mode, and so does the conversion,
// the scaling product included.
TEST(NumericDoubles, RoundsInTheCurrentRoundingMode) {
    // The rounding mode belongs to the thread, and a failed ASSERT returns at once. The destructor
    // resets it on that path too, so later tests do not run in the wrong mode.
    struct RestoreMode {
        ~RestoreMode() { std::fesetround(FE_TONEAREST); }
    } restore;
    const struct {
        double value;
        int scale;
    } cases[] = {{2.5, 0},  {-2.5, 0},  {0.4, 0},       {-0.4, 0},          {1.5, 0},  {-0.5, 0},
                 {3.7, 0},  {-3.7, 0},  {1.25, 1},      {-1.25, 1},         {0.15, 1}, {-0.15, 1},
                 {1e-5, 2}, {-1e-5, 2}, {12345.678, 2}, {0x1p60 + 0x1p8, 0}};
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const auto &c : cases) {
            // volatile keeps the product from being folded at compile time in the default mode. It
            // has to be computed while the mode under test is set, as the conversion computes its
            // own.
            volatile double value = c.value, factor = std::pow(10.0, c.scale);
            const double x = value * factor;
            char text[64];
            std::snprintf(text, sizeof text, "%.0f", x);
            // The sign is read from the text because a value can round to zero and keep its minus:
            // -0.4 upward prints "-0", and the record must then have sign 0. 2.5 gives 3 upward
            // and 2 in the other modes.
            const bool negative = text[0] == '-';
            Num n = sentinel();
            EXPECT_EQ(double_to_numeric(value, &n, 5, c.scale), 0);
            EXPECT_EQ(n.sign, negative ? 0 : 1) << c.value << " in mode " << mode;
            EXPECT_EQ(magnitude(n).get_str(), text + (negative ? 1 : 0))
                << c.value << " in mode " << mode;
        }
    }
}

TEST(NumericCompare, EdgeCases) {
    struct Case {
        Num a, b;
        // Each pair is also tried in reverse with the result negated. In the row ending in 146 at
        // scale -1, the value is 5 above 2^128 - 1, so aligning it must not wrap, or it would seem
        // tiny.
        int result;
    } const cases[] = {
        {record("15", 1), record("150", 2), 0},
        {record("0", 0, 0), record("0", 0, 1), -1},
        {record("0", 0, 1), record("0", 3, 0), 1},
        {record("0", 0, 0), record("0", 5, 0), 0},
        {record("0", -2), record("0", 1), 0}, // zero at any scale is zero
        {record("0", -2), record("125", 1), -1},
        {record("0", -3, 0), record("0", 0, 0), 0},
        {record("12", -2), record("1200", 0), 0},
        {record("5", 0, 0), record("49", 1, 0), -1},
        {record("5", 0, 0), record("51", 1, 0), 1},
        {record(max128, -128), record(max128, 127), 1},
        {record(max128, 127, 0), record("1", -128, 0), 1},
        {record("1", -1), record(max128, 0), -1},
        {record("34028236692093846346337460743176821146", -1), record(max128, 0), 1},
        {record("2", 0, 2), record("2", 0, 1), 0}, // any non-zero sign byte is positive
    };
    for (const Case &c : cases) {
        EXPECT_EQ(numeric_compare(&c.a, &c.b), c.result) << describe(c.a) << " " << describe(c.b);
        EXPECT_EQ(numeric_compare(&c.b, &c.a), -c.result) << describe(c.b) << " " << describe(c.a);
    }
    Num z = record("0", 3, 0), one = record("1", -5);
    // Zero is judged by the magnitude alone; neither the negative sign nor the scale counts.
    EXPECT_EQ(numeric_is_zero(&z), 1);
    EXPECT_EQ(numeric_is_zero(&one), 0);
}

enum Op { Add, Sub, Mul, Div };

// Runs one operation in place: a is both the left operand and the result. Division gets a null
// environment, so a zero divisor yields zero instead of the error jump.
int apply(Op op, Num &a, const Num &b) {
    switch (op) {
    case Add:
        return add_numeric(&a, &b);
    case Sub:
        return subtract_numeric(&a, &b);
    case Mul:
        return mult_numeric(&a, &b);
    default:
        return div_numeric(&a, &b, nullptr);
    }
}

TEST(NumericArithmetic, EdgeCases) {
    // half + half is 2^128 and wraps to zero. half / 5 drops a remainder of 3, so scaled by ten it
    // is 2^128 - 6 and still fits; adding half then overflows and leaves 2^127 - 6.
    const mpz_class half = mpz_class(1) << 127;
    struct Case {
        Op op;
        Num a, b;
        int status;
        // The rows also fix what each operation does to the other fields. Add and subtract take
        // the larger scale and keep a's precision, multiply adds the scales and sets precision 0,
        // and divide keeps both from a.
        const char *result; // describe() of a afterwards
    } const cases[] = {
        {Add, record("1", 1, 1, 7), record("5", 2), 0, "15@2+p7"},
        {Add, record("5", 0), record("5", 0, 0), 0, "0@0+p38"},
        {Add, record("5", 0, 0), record("5", 0), 0, "0@0-p38"},
        {Add, record("3", 0, 0), record("5", 0), 0, "2@0+p38"},
        {Add, record("30", 1, 0), record("2", 0), 0, "10@1-p38"},
        {Add, record(half, 0), record(half, 0), -2, "0@0+p38"},
        {Add, record(half, 1), record(half / 5, 0), -2,
         "170141183460469231731687303715884105722@1+p38"}, // past 2^128 after scaling b
        {Add, record(max128, 0, 0), record("1", 0, 0), -2, "0@0-p38"},
        {Add, record(max128, 0), record("1", 0, 0), 0,
         "340282366920938463463374607431768211454@0+p38"},
        // Scaling up past 128 bits is reported; the record keeps the result
        // modulo 2^128.
        {Add, record("1", 0), record("1", 39), -2,
         "319435266158123073073250785136463577089@39+p38"},
        {Add, record("0", -128), record("0", 127), 0, "0@127+p38"},
        {Sub, record("5", 0), record("5", 0), 0, "0@0+p38"},
        {Sub, record("5", 0, 0), record("5", 0, 0), 0, "0@0-p38"},
        {Sub, record("1", 1), record("1", 2), 0, "9@2+p38"},
        {Sub, record(max128, 0, 0), record("1", 0), -2, "0@0-p38"},
        {Mul, record("15", 1, 1, 9), record("25", 1), 0, "375@2+p0"},
        {Mul, record("0", 0), record("5", 0, 0), 0, "0@0-p0"},
        {Mul, record("3", 0, 0), record("7", 2, 0), 0, "21@2+p0"},
        {Mul, record(mpz_class(1) << 64, 0), record(mpz_class(1) << 63, 0), 0,
         "170141183460469231731687303715884105728@0+p0"},
        {Mul, record(mpz_class(1) << 64, 0), record(mpz_class(1) << 64, 0), -2, "0@0+p0"},
        {Mul, record(max128, 0), record("3", 0), -2,
         "340282366920938463463374607431768211453@0+p0"},
        {Mul, record("2", 100), record("3", 100), -2, "6@-56+p0"},
        {Mul, record("2", -100), record("3", -28), 0, "6@-128+p0"},
        {Div, record("1000", 2, 1, 4), record("3", 0), 0, "333@2+p4"},
        {Div, record("10", 0, 1, 4), record("300", 2), 0, "3@0+p4"},
        {Div, record("125", 0), record("10", 0), 0, "12@0+p38"}, // ties to even
        {Div, record("135", 0), record("10", 0), 0, "14@0+p38"},
        {Div, record("1", 0), record("3", 0, 0), 0, "0@0-p38"},
        {Div, record("0", 0), record("5", 0, 0), 0, "0@0-p38"},
        {Div, record("12345678901234567890123", 0), record("1", 0), 0,
         "12345678901234567890123@0+p38"},
        {Div, record("12", -2), record("7", 0), 0, "2@-2+p38"}, // 1200/7: 171 -> 2 hundreds
        {Div, record("7", 0), record("2", -3), 0, "0@0+p38"},   // 7 / 2000
        {Div, record(max128, 0), record("1", 1), -2,
         "340282366920938463463374607431768211455@0+p38"},
        {Div, record(max128, 0), record("2", 0), 0,
         "170141183460469231731687303715884105728@0+p38"},
        {Div, record("1", 5), record(max128, 127), -2, "1@5+p38"},
        {Div, record("5", 0), record("0", 3, 0), 0, "0@0+p38"}, // no environment: zero
        {Div, record("5", -2, 0, 6), record("0", 0), 0, "0@-2+p6"},
    };
    const char *names[] = {"add", "subtract", "multiply", "divide"};
    for (const Case &c : cases) {
        Num a = c.a;
        SCOPED_TRACE(std::string(names[c.op]) + " " + describe(c.a) + " " + describe(c.b));
        EXPECT_EQ(apply(c.op, a, c.b), c.status);
        // Checked after a -2 as well. Add, subtract and multiply store the wrapped magnitude, and
        // multiply a wrapped scale (200 becomes -56), while a quotient that is too large leaves a
        // as it was.
        EXPECT_EQ(describe(a), c.result);
    }
}

TEST(NumericArithmetic, OperandMayBeTheResult) {
    // Both pointers name one record, so b must be read before a's fields are overwritten. The
    // steps build on each other: -0.7 doubled is -1.4, less itself is a negative zero, and -1.2
    // squared is 1.44, which divided by itself is 1.00.
    Num a = record("7", 1, 0);
    EXPECT_EQ(add_numeric(&a, &a), 0);
    EXPECT_EQ(describe(a), "14@1-p38");
    EXPECT_EQ(subtract_numeric(&a, &a), 0);
    EXPECT_EQ(describe(a), "0@1-p38");
    a = record("12", 1, 0);
    EXPECT_EQ(mult_numeric(&a, &a), 0);
    EXPECT_EQ(describe(a), "144@2+p0");
    EXPECT_EQ(div_numeric(&a, &a, nullptr), 0);
    EXPECT_EQ(describe(a), "100@2+p0");
}

TEST(NumericArithmetic, DivisionByZeroTakesTheErrorExit) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    EnvContext environment{3};
    StmtContext statement{};
    // The diagnostics come from the pool, so the pool has to live until the last field is read
    // below.
    statement.diagnostics = CreateErrorHeader(pool, &environment);
    EvalEnv env{};
    env.statement = &statement;
    env.pool = pool;
    Num a = record("42", 1);
    const Num zero = record("0", 2, 0);
    // volatile because it is a local that may change after setjmp; without it, its value after a
    // jump back would be indeterminate.
    volatile int returned = 0;
    // setjmp returns 0 when called directly, and the block runs. The division jumps back with a
    // non-zero value, so the assignment is skipped and control goes on to the checks. The jump
    // runs no destructors, so nothing that needs one may be created inside the block.
    if (setjmp(env.jump) == 0) {
        div_numeric(&a, &zero, &env);
        returned = 1;
    }
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(env.result_code, -1);
    EXPECT_EQ(statement.diagnostics->return_code, -1);
    ASSERT_EQ(statement.diagnostics->record_count, 1);
    // Reads one field of the first diagnostic record as text. The buffer starts empty, so a field
    // that was not filled in compares as "".
    auto field = [&](SQLSMALLINT id) {
        char text[128] = "";
        GetDiagField(QB_HANDLE_STMT, statement.diagnostics, 1, id, text, sizeof text, nullptr);
        return std::string(text);
    };
    EXPECT_EQ(field(SQL_DIAG_SQLSTATE), "22012");
    EXPECT_EQ(field(SQL_DIAG_SUBCLASS_ORIGIN), "ISO 9075");
    EXPECT_EQ(field(SQL_DIAG_MESSAGE_TEXT), "[Quillbay ODBC]Division by zero");
    EXPECT_EQ(describe(a), "42@1+p38"); // untouched
    // A non-zero divisor with an environment divides as usual.
    const Num two = record("2", 0);
    // a still holds 4.2 after the jump, and 4.2 / 2 is 2.1, or 21 at scale 1.
    EXPECT_EQ(div_numeric(&a, &two, &env), 0);
    EXPECT_EQ(describe(a), "21@1+p38");
    qb_mem_release_handle(pool);
}

TEST(Numeric, NothingAllocates) {
    // The body chains the calls so that each has initialised input: the two text conversions fill
    // a before it is read, and numeric_to_double fills d before it goes back. The results are not
    // checked here, just the count.
    long calls = qbtest::sweep_alloc_failures([] {
        Num a, b = record("12345", 2);
        char text[64] = "123.45";
        string_to_numeric(text, &a, 10, 0);
        create_numeric("-9.99", &a, 10, 3);
        numeric_to_string(&a, text, sizeof text, nullptr);
        numeric_compare(&a, &b);
        add_numeric(&a, &b);
        mult_numeric(&a, &b);
        div_numeric(&a, &b, nullptr);
        double d;
        numeric_to_double(&a, &d);
        double_to_numeric(d, &a, 10, 2);
    });
    EXPECT_EQ(calls, 0);
}

// ---- Sweeps against GMP and glibc --------------------------------------------

TEST(NumericSweep, TextToNumericToText) {
    Generator g(0x5eed0001);
    for (int i = 0; i < sweep; ++i) {
        // A magnitude, sometimes beyond 128 bits, written with a point,
        // leading zeros and blanks, and a sign.
        mpz_class m = g.below(20) == 0 ? max128 + 1 + g.bits(static_cast<int>(g.below(128)) + 1)
                                       : g.magnitude();
        // One text in four may get up to three leading zeros. They lengthen the text but must not
        // count toward the 128-bit limit.
        std::string digits = std::string(g.below(4) == 0 ? g.below(4) : 0, '0') + m.get_str();
        // The number of digits behind the point, from none ("7.") to all of them (".5"). Without a
        // point it is reset to zero, since it also enters the expected scale.
        size_t after = g.below(3) == 0 ? 0 : g.below(digits.size() + 1);
        std::string body = digits;
        if (g.below(4) != 0)
            body.insert(digits.size() - after, 1, '.');
        else
            after = 0;
        int sign_kind = static_cast<int>(g.below(3)); // none, '-', '+'
        std::string text = std::string(g.below(3), ' ') + (sign_kind == 1 ? "-" : "") +
                           (sign_kind == 2 ? "+" : "") + body;
        int given = static_cast<int>(g.below(41)) - 20;
        SCOPED_TRACE(text + " scale " + std::to_string(given));
        Num n = sentinel();
        std::string copy = text;
        int status = string_to_numeric(copy.data(), &n, 12, given);
        // "12.5" read with a given scale of 3 is 125 at scale 4. The sum can be negative, in which
        // case the text rendered later ends in zeros.
        int scale = given + static_cast<int>(after);
        // Stands before the range test because the sign is stored for numbers that are too large
        // as well.
        ASSERT_EQ(n.sign, sign_kind == 1 ? 0 : 1);
        if (m > max128 || scale > 127) {
            ASSERT_EQ(status, -2);
            ASSERT_EQ(n.scale, sentinel().scale);
            continue;
        }
        ASSERT_EQ(status, 0);
        ASSERT_EQ(magnitude(n), m);
        ASSERT_EQ(n.scale, scale);
        ASSERT_EQ(n.precision, 12);
        // Back to text: the documented rendering, whole.
        std::string expected = expected_text(m, scale, sign_kind == 1);
        char buffer[256];
        int32_t full = -1;
        ASSERT_EQ(numeric_to_string(&n, buffer, sizeof buffer, &full), 0);
        ASSERT_EQ(buffer, expected);
        ASSERT_EQ(full, static_cast<int32_t>(expected.size()));
    }
}

TEST(NumericSweep, RenderingAtEveryScale) {
    Generator g(0x5eed0002);
    for (int i = 0; i < sweep; ++i) {
        Num n = g.numeric();
        std::string expected = expected_text(magnitude(n), n.scale, n.sign == 0);
        ASSERT_EQ(text_of(n), expected) << describe(n);
        // Integers as atoi and atoll read that text.
        int64_t big;
        int32_t small;
        numeric_to_bigint(&n, &big);
        numeric_to_int(&n, &small);
        // The reference leans on glibc, whose atoll clamps an out-of-range number and whose atoi
        // keeps the low 32 bits of the clamped value. The C standard promises neither.
        ASSERT_EQ(big, std::atoll(expected.c_str())) << expected;
        ASSERT_EQ(small, std::atoi(expected.c_str())) << expected;
        // Reading the rendered text at the same scale gives the record back.
        Num back;
        // Trimmed zeros are padded back and appended zeros cut again at the same scale: 1200 at
        // scale -2 returns to 12. "-0" keeps its sign, so the records can be compared byte for
        // byte.
        ASSERT_EQ(create_numeric(expected.c_str(), &back, n.precision, n.scale), 0);
        ASSERT_EQ(std::memcmp(&back, &n, sizeof n), 0) << expected << " " << describe(back);
    }
}

TEST(NumericSweep, CreateFromText) {
    Generator g(0x5eed0003);
    for (int i = 0; i < sweep; ++i) {
        std::string whole = g.below(5) == 0 ? "" : g.magnitude().get_str();
        std::string fraction = g.bits(static_cast<int>(g.below(100)) + 1).get_str();
        // Up to two zeros in front and a cut at a random length give fractions that begin with
        // zeros or are empty, such as "1.".
        fraction = std::string(g.below(3), '0') + fraction.substr(0, g.below(fraction.size() + 1));
        bool negative = g.below(2);
        std::string text = (negative ? "-" : "") + whole + (g.below(5) ? "." + fraction : "");
        int scale = static_cast<int>(g.below(45));
        std::string point_fraction = text.find('.') == std::string::npos ? "" : fraction;
        // The fraction is cut or padded to exactly scale digits, then added to the shifted whole
        // part: "12.345" at scale 2 is 1200 + 34. substr stops at the end of the string, so the
        // padding length cannot go below zero.
        std::string kept = point_fraction.substr(0, static_cast<size_t>(scale));
        kept += std::string(static_cast<size_t>(scale) - kept.size(), '0');
        // GMP's constructor throws on empty text, so an empty whole part or an empty fraction is
        // replaced by zero.
        mpz_class expected = mpz_class(whole.empty() ? "0" : whole, 10) * pow10z(scale) +
                             (kept.empty() ? mpz_class(0) : mpz_class(kept, 10));
        SCOPED_TRACE(text + " scale " + std::to_string(scale));
        Num n = sentinel();
        int status = create_numeric(text.c_str(), &n, 30, scale);
        ASSERT_EQ(n.sign, negative ? 0 : 1);
        if (expected > max128) {
            ASSERT_EQ(status, -2);
            continue;
        }
        ASSERT_EQ(status, 0);
        ASSERT_EQ(magnitude(n), expected);
        ASSERT_EQ(n.scale, scale);
    }
}

// value * 10^scale exactly, truncated toward zero for a negative scale;
// beyond 128 bits the call reports -2 and leaves the record alone.
void check_integer_in(int64_t v, int scale, bool narrow) {
    mpz_class exact;
    mpz_class value(std::to_string(v));
    if (scale >= 0)
        exact = value * pow10z(scale);
    else
        mpz_tdiv_q(exact.get_mpz_t(), value.get_mpz_t(), pow10z(-scale).get_mpz_t());
    // The absolute value is taken in GMP, where INT64_MIN has one. The sign is judged from the
    // truncated value below, so -5 at scale -1 becomes a positive zero.
    mpz_class m = abs(exact);
    Num n = sentinel();
    // For the narrow form v must already be in 32-bit range, or the cast would test another number
    // than the reference.
    int status = narrow ? int_to_numeric(static_cast<int32_t>(v), &n, 7, scale)
                        : bigint_to_numeric(v, &n, 7, scale);
    SCOPED_TRACE(std::to_string(v) + " scale " + std::to_string(scale) +
                 (narrow ? " (32-bit)" : " (64-bit)"));
    if (m > max128) {
        ASSERT_EQ(status, -2);
        ASSERT_TRUE(untouched(n));
        return;
    }
    ASSERT_EQ(status, 0);
    ASSERT_EQ(magnitude(n), m);
    ASSERT_EQ(n.sign, exact < 0 ? 0 : 1);
    ASSERT_EQ(n.scale, scale);
    ASSERT_EQ(n.precision, 7);
}

TEST(NumericSweep, IntegersIn) {
    // Each iteration converts one 64-bit and one 32-bit value.
    Generator g(0x5eed0004);
    // One scale in four covers the whole signed byte; the others stay within -25 to 24, where many
    // products still fit 128 bits.
    auto any_scale = [&] {
        return g.below(4) == 0 ? static_cast<int>(g.below(256)) - 128
                               : static_cast<int>(g.below(50)) - 25;
    };
    for (int i = 0; i < sweep; ++i) {
        int64_t v;
        switch (g.below(4)) {
        case 0:
            v = static_cast<int64_t>(g.rng());
            break;
        case 1:
            // Within two of either end of the range, where negating or scaling is most likely to
            // overflow.
            v = g.below(2) ? INT64_MAX - static_cast<int64_t>(g.below(3))
                           : INT64_MIN + static_cast<int64_t>(g.below(3));
            break;
        case 2:
            v = static_cast<int64_t>(g.below(2000)) - 1000;
            break;
        default:
            v = static_cast<int32_t>(g.rng());
        }
        int32_t w;
        switch (g.below(3)) {
        case 0:
            w = static_cast<int32_t>(g.rng());
            break;
        case 1:
            w = g.below(2) ? INT32_MAX - static_cast<int32_t>(g.below(3))
                           : INT32_MIN + static_cast<int32_t>(g.below(3));
            break;
        default:
            w = static_cast<int32_t>(g.below(2000)) - 1000;
        }
        check_integer_in(v, any_scale(), false);
        check_integer_in(w, any_scale(), true);
        // An ASSERT in the helper returns from the helper alone. Without this check the loop would
        // go on and report the failure again and again.
        if (HasFatalFailure()) return;
    }
}

// 10^k as the nearest double: strtod reads the decimal text correctly
// rounded, where pow may miss by a unit (10^23).
double power_of_ten(int k) {
    char text[16];
    std::snprintf(text, sizeof text, "1e%d", k);
    return std::strtod(text, nullptr);
}

TEST(NumericSweep, DoublesOut) {
    // numeric_to_double against the documented sum, bit by bit from the
    // smallest, then the sign and 10.0 raised to -scale (the nearest double).
    Generator g(0x5eed0005);
    for (int i = 0; i < sweep; ++i) {
        Num n = g.numeric();
        double sum = 0.0;
        // The order is part of the expected result. Once a sum needs more than 53 bits each
        // addition may round, and adding from the top down could end in a different last bit.
        for (int bit = 0; bit < 128; ++bit)
            if (n.val[bit / 8] & (1u << (bit % 8))) sum += d_factors[bit];
        // Multiplying by -1.0 also turns a zero sum into -0.0.
        if (n.sign == 0) sum *= -1.0;
        if (n.scale != 0) sum *= power_of_ten(-n.scale);
        double d;
        ASSERT_EQ(numeric_to_double(&n, &d), 0);
        // Compared as bytes because == would accept 0.0 for -0.0.
        ASSERT_EQ(std::memcmp(&d, &sum, sizeof d), 0) << describe(n) << " " << d << " " << sum;
    }
}

TEST(NumericSweep, DoublesIn) {
    // double_to_numeric against the documented path through "%.0f".
    Generator g(0x5eed0006);
    for (int i = 0; i < sweep; ++i) {
        double value;
        switch (g.below(4)) {
        case 0: // whole numbers and halves, where ties are decided
            value = static_cast<double>(static_cast<int64_t>(g.below(1u << 20)) - (1 << 19)) / 2;
            break;
        case 1:
            value = static_cast<double>(static_cast<int64_t>(g.rng()) >> g.below(60));
            break;
        default:
            // A 53-bit integer scaled by 2^-120 to 2^79, so values reach from tiny fractions to
            // nearly 2^132, past what a record holds.
            value = std::ldexp(static_cast<double>(g.rng() >> 11),
                               static_cast<int>(g.below(200)) - 120) *
                    (g.below(2) ? 1 : -1);
        }
        int scale = g.below(5) == 0 ? static_cast<int>(g.below(256)) - 128
                                    : static_cast<int>(g.below(30)) - 8;
        SCOPED_TRACE(std::to_string(value) + " scale " + std::to_string(scale));
        Num n = sentinel();
        int status = double_to_numeric(value, &n, 11, scale);
        double x = value;
        if (scale < 0) {
            double whole;
            // Any fraction left after the division means the value is no multiple of the unit, and
            // the call must return 1. The quotient is the rounded double, just as in the
            // conversion: the check is not an exact decimal one.
            if (std::modf(value / power_of_ten(-scale), &whole) != 0.0) {
                ASSERT_EQ(status, 1);
                ASSERT_TRUE(untouched(n));
                continue;
            }
            x = whole;
        } else if (scale > 0) {
            x = value * power_of_ten(scale);
        }
        // Large enough for the widest case: nearly 2^132 times 10^127 has 167 digits.
        char text[1024];
        std::snprintf(text, sizeof text, "%.0f", x);
        bool negative = text[0] == '-';
        mpz_class m(text + (negative ? 1 : 0), 10);
        ASSERT_EQ(n.sign, negative ? 0 : 1);
        if (m > max128) {
            ASSERT_EQ(status, -2);
            ASSERT_EQ(n.scale, sentinel().scale);
            continue;
        }
        ASSERT_EQ(status, 0);
        ASSERT_EQ(magnitude(n), m) << text;
        ASSERT_EQ(n.scale, scale);
    }
}

TEST(NumericSweep, CompareAcrossScalesAndSigns) {
    Generator g(0x5eed0007);
    for (int i = 0; i < sweep; ++i) {
        Num a = g.numeric(), b;
        switch (g.below(4)) {
        case 0: { // the same value at another scale, maybe nudged by one unit
            int up = static_cast<int>(g.below(10));
            mpz_class m = magnitude(a) * pow10z(up) + mpz_class(g.below(3)) - 1;
            // Nudging zero down gives a negative number, and scaling up can leave 128 bits or the
            // scale byte. Such a candidate is replaced by an independent operand.
            if (m < 0 || m > max128 || a.scale + up > 127) {
                b = g.numeric();
                break;
            }
            // One time in eight the sign is flipped, so that equal or nearly equal magnitudes also
            // meet with opposite signs.
            b = record(m, a.scale + up, g.below(8) ? a.sign : 1 - a.sign);
            break;
        }
        case 1:
            b = record(g.magnitude(), a.scale, g.below(8) ? a.sign : 1 - a.sign);
            break;
        default:
            b = g.numeric();
            // Three of four pairs share a sign. With independent signs half of them would be
            // decided before the magnitudes are compared.
            b.sign = g.below(4) ? a.sign : b.sign;
        }
        ASSERT_EQ(numeric_compare(&a, &b), expected_compare(a, b))
            << describe(a) << " " << describe(b);
    }
}

// The exact sum at the larger scale; an operand scaled past 128 bits
// continues modulo 2^128, as the result does.
struct Expected {
    int status;
    Num result;
};

Expected expected_sum(const Num &a, const Num &b) {
    int top = std::max<int>(a.scale, b.scale);
    mpz_class ma = magnitude(a) * pow10z(top - a.scale), mb = magnitude(b) * pow10z(top - b.scale);
    // Judged before the wrap, since a wrapped operand no longer shows that it overflowed. 1 at
    // scale 0 plus 1 at scale 39 needs 10^39 and reports -2, although the wrapped sum fits.
    int status = (ma > max128 || mb > max128) ? -2 : 0;
    ma = wrap128(ma);
    mb = wrap128(mb);
    bool pa = a.sign != 0, pb = b.sign != 0;
    mpz_class sum;
    // a's sign stands for equal magnitudes too, so -5 + 5 is a negative zero and 5 - 5 a positive
    // one. It gives way just when b's magnitude is strictly larger.
    bool sign = pa;
    if (pa == pb) {
        sum = ma + mb;
        if (sum > max128) status = -2;
    } else if (ma >= mb) {
        sum = ma - mb;
    } else {
        sum = mb - ma;
        sign = pb;
    }
    return {status, record(sum, top, sign, a.precision)};
}

TEST(NumericSweep, AddAndSubtract) {
    // Every pair is both added and subtracted.
    Generator g(0x5eed0008);
    for (int i = 0; i < sweep; ++i) {
        Num a = g.numeric(), b = g.numeric();
        // Keeps the scales within two of each other in a third of the pairs, so that sums without
        // overflow are common. Near the ends the cast wraps, which is still a valid scale byte.
        if (g.below(3) == 0)
            b.scale = static_cast<SQLSCHAR>(a.scale + static_cast<int>(g.below(5)) - 2);
        Num flipped = b;
        // The reference treats a - b as a + (-b), while the call under test receives the unflipped
        // b.
        flipped.sign = b.sign ? 0 : 1;
        for (bool subtract : {false, true}) {
            Expected e = expected_sum(a, subtract ? flipped : b);
            Num r = a;
            int status = subtract ? subtract_numeric(&r, &b) : add_numeric(&r, &b);
            ASSERT_EQ(status, e.status) << describe(a) << (subtract ? " - " : " + ") << describe(b);
            ASSERT_EQ(std::memcmp(&r, &e.result, sizeof r), 0)
                << describe(a) << (subtract ? " - " : " + ") << describe(b) << " gave "
                << describe(r) << " not " << describe(e.result);
        }
    }
}

TEST(NumericSweep, Multiply) {
    Generator g(0x5eed0009);
    for (int i = 0; i < sweep; ++i) {
        Num a = g.numeric(), b = g.numeric();
        // If a has L bits, b gets at most 129 - L, so the product stays below 2^129: mostly in
        // range, with some a single bit over.
        if (g.below(2)) { // keep many products within 128 bits
            b = record(g.bits(static_cast<int>(
                           g.below(129 - mpz_sizeinbase(magnitude(a).get_mpz_t(), 2)) + 1)),
                       b.scale, b.sign);
        }
        mpz_class product = magnitude(a) * magnitude(b);
        int scale = a.scale + b.scale;
        // A scale outside the signed byte is an overflow of its own, even for a small product.
        // record() then narrows both parts the way the call is expected to leave them.
        int status = (product > max128 || scale < -128 || scale > 127) ? -2 : 0;
        Num expected = record(product, scale, (a.sign != 0) == (b.sign != 0), 0);
        Num r = a;
        ASSERT_EQ(mult_numeric(&r, &b), status) << describe(a) << " * " << describe(b);
        ASSERT_EQ(std::memcmp(&r, &expected, sizeof r), 0)
            << describe(a) << " * " << describe(b) << " gave " << describe(r);
    }
}

// The exact quotient at a's scale, rounded half to even.
TEST(NumericSweep, Divide) {
    Generator g(0x5eed000a);
    for (int i = 0; i < sweep; ++i) {
        Num a = g.numeric(), b = g.numeric();
        if (magnitude(b) == 0) continue;
        if (g.below(2)) // divisors that make the quotient fit more often
            b.scale = static_cast<SQLSCHAR>(static_cast<int>(g.below(12)) - 6);
        // a's scale cancels, since the quotient is wanted in a's units; just b's scale moves a
        // power of ten to one side. 10 divided by 300 at scale 2 is 1000 / 300, or 3.
        mpz_class n = magnitude(a) * pow10z(std::max(0, static_cast<int>(b.scale)));
        mpz_class d = magnitude(b) * pow10z(std::max(0, -static_cast<int>(b.scale)));
        mpz_class q, r;
        mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
        // Comparing twice the remainder with the divisor finds the half without a fraction. 125 /
        // 10 leaves 5, a tie, and the even 12 stays; 135 / 10 goes from the odd 13 to 14.
        int half = cmp(2 * r, d);
        if (half > 0 || (half == 0 && mpz_odd_p(q.get_mpz_t()))) q += 1;
        // A quotient past 128 bits is expected to leave a entirely unchanged, unlike the other
        // three operations.
        Num expected =
            q > max128 ? a : record(q, a.scale, (a.sign != 0) == (b.sign != 0), a.precision);
        Num result = a;
        ASSERT_EQ(div_numeric(&result, &b, nullptr), q > max128 ? -2 : 0)
            << describe(a) << " / " << describe(b);
        ASSERT_EQ(std::memcmp(&result, &expected, sizeof result), 0)
            << describe(a) << " / " << describe(b) << " gave " << describe(result);
    }
}

TEST(NumericSweep, DivideAgreesWithTheDoublePathWhereThatIsExact) {
    // Small operands: text, atof, the double quotient, then double_to_numeric
    // gives the same record unless the quotient lies too close to a tie for
    // a double to tell.
    Generator g(0x5eed000b);
    int compared = 0;
    for (int i = 0; i < sweep; ++i) {
        Num a = record(mpz_class(g.below(2000000)), static_cast<int>(g.below(7)) - 2, g.sign(), 9);
        // The added one keeps the divisor from being zero.
        Num b = record(mpz_class(g.below(20000) + 1), static_cast<int>(g.below(7)) - 2, g.sign());
        double da = std::atof(text_of(a).c_str()), db = std::atof(text_of(b).c_str());
        // The quotient in units of a's scale, used just to decide whether the double path can be
        // trusted to agree.
        double exact = da / db * std::pow(10.0, a.scale);
        double frac = std::fabs(exact - std::trunc(exact));
        // Close to a tie, rounding errors in the quotient may land on the wrong side of it. An
        // exact half is kept, because both paths then round to even.
        if (std::fabs(frac - 0.5) < 1e-6 && frac != 0.5) continue;
        if (a.scale < 0 && std::fabs(exact - std::round(exact)) > 1e-9)
            continue; // the double path refused these: not a whole multiple
        Num through_double = a;
        ASSERT_EQ(double_to_numeric(da / db, &through_double, a.precision, a.scale), 0);
        Num exact_path = a;
        ASSERT_EQ(div_numeric(&exact_path, &b, nullptr), 0);
        ASSERT_EQ(std::memcmp(&exact_path, &through_double, sizeof exact_path), 0)
            << describe(a) << " / " << describe(b);
        ++compared;
    }
    // The skips above could quietly empty the test; more than half of the pairs must really be
    // compared.
    EXPECT_GT(compared, sweep / 2);
}

} // namespace
