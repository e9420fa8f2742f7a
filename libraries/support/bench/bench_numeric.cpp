// Exact numerics against plain 128-bit code doing the same job: decimal
// text to and from an unsigned __int128, and the 128-bit operation itself.
#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "paired.h"
#include "qbsupp/numeric.h"

namespace {

using u128 = unsigned __int128;

// Each benchmark prepares this many operands and walks them with a counter taken modulo this
// number, so every operand vector needs at least this many elements.
constexpr int inputs = 64;

// Pseudo-random magnitudes of exactly `digits` decimal digits.
std::vector<u128> magnitudes(int digits, uint64_t seed) {
    // A fixed seed makes the generator give the same sequence in each run, so results of different
    // runs cover the same operands.
    std::mt19937_64 rng(seed);
    std::vector<u128> out;
    u128 low = 1;
    // Leaves low at 10^(digits - 1), the smallest number with that many digits: 10^37 for 38
    // digits.
    for (int i = 1; i < digits; ++i)
        low *= 10;
    for (int i = 0; i < inputs; ++i) {
        // The remainder lies in 0 to 9 * low - 1, so low + v runs from 10^(digits - 1) to
        // 10^digits - 1 and the leading digit is not zero. With two digits, low is 10 and the
        // result is 10 to 99. At most 38 digits may be asked for: with 39, 9 * low would no longer
        // fit in 128 bits.
        u128 v = ((u128(rng()) << 64) | rng()) % (9 * low);
        out.push_back(low + v);
    }
    return out;
}

// Makes a positive record worth m / 10^scale. The magnitude is copied in the machine's byte order,
// which is the layout of val (lowest byte first) on a little-endian host only.
SQL_NUMERIC_STRUCT record(u128 m, int scale) {
    SQL_NUMERIC_STRUCT n{};
    n.precision = 38;
    n.scale = static_cast<SQLSCHAR>(scale);
    n.sign = 1;
    std::memcpy(n.val, &m, 16);
    return n;
}

// Gives back the bare magnitude; scale and sign are ignored, so callers that compare or add must
// bring the scales together themselves. The memcpy avoids reading a byte array through a pointer
// to a wider, more strictly aligned type.
u128 load(const SQL_NUMERIC_STRUCT &n) {
    u128 v;
    std::memcpy(&v, n.val, 16);
    return v;
}

// The baseline conversions: chunks of 19 digits through 128-bit division and
// std::to_chars, and digit-by-digit accumulation.
char *plain_to_text(u128 v, char *out) {
    // 10^19 is the largest power of ten that fits in 64 bits, so each remainder fits one part. A
    // 128-bit value has at most 39 digits, hence three parts: 19 + 19 + 1.
    constexpr uint64_t chunk = 10000000000000000000ull;
    uint64_t parts[3];
    int n = 0;
    // Parts come out lowest first. The body runs once even for zero, so there is a top part to
    // print and the text is "0".
    do {
        parts[n++] = static_cast<uint64_t>(v % chunk);
        v /= chunk;
    } while (v != 0);
    out = std::to_chars(out, out + 20, parts[n - 1]).ptr;
    // Only the top part is printed without padding; the lower ones need their leading zeros back.
    // For 10^19 + 5 the parts are 5 and 1: "1" is written first, then len is 1, so 18 zeros and
    // "5" follow.
    for (int i = n - 2; i >= 0; --i) {
        char tmp[20];
        char *end = std::to_chars(tmp, tmp + 20, parts[i]).ptr;
        size_t len = static_cast<size_t>(end - tmp);
        std::memset(out, '0', 19 - len);
        std::memcpy(out + 19 - len, tmp, len);
        out += 19;
    }
    *out = '\0';
    return out;
}

// Stops at the first character that is not a digit and gives 0 for empty text. There is no
// overflow test, which the 38-digit inputs do not need, as 10^38 is below 2^128.
u128 plain_from_text(const char *text) {
    u128 v = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        v = v * 10 + static_cast<unsigned>(*text - '0');
    return v;
}

void BM_StringToNumeric38(benchmark::State &state) {
    std::vector<std::string> texts;
    for (u128 m : magnitudes(38, 1)) {
        char buffer[48];
        plain_to_text(m, buffer);
        texts.emplace_back(buffer);
    }
    SQL_NUMERIC_STRUCT n{};
    int i = 0, j = 0;
    qbbench::paired(
        state,
        [&] {
            // The two sides have counters of their own, so both go through the operands in the
            // same order however their calls are interleaved.
            string_to_numeric(texts[i++ % inputs].data(), &n, 38, 0);
            benchmark::DoNotOptimize(n);
        },
        [&] {
            u128 v = plain_from_text(texts[j++ % inputs].data());
            // Only the magnitude is stored here; the baseline does not touch precision, scale or
            // sign.
            std::memcpy(n.val, &v, 16);
            benchmark::DoNotOptimize(n);
        });
}
BENCHMARK(BM_StringToNumeric38);

void BM_NumericToString38(benchmark::State &state) {
    std::vector<SQL_NUMERIC_STRUCT> records;
    for (u128 m : magnitudes(38, 2))
        records.push_back(record(m, 0));
    char buffer[64];
    int i = 0, j = 0;
    qbbench::paired(
        state,
        [&] {
            numeric_to_string(&records[i++ % inputs], buffer, sizeof buffer, nullptr);
            benchmark::DoNotOptimize(buffer);
        },
        [&] {
            plain_to_text(load(records[j++ % inputs]), buffer);
            benchmark::DoNotOptimize(buffer);
        });
}
BENCHMARK(BM_NumericToString38);

// The same with a scale: the point goes in and trailing zeros come off.
void BM_NumericToString38Scaled(benchmark::State &state) {
    std::vector<SQL_NUMERIC_STRUCT> records;
    // At scale 10 a 38-digit magnitude has 28 digits before the point and 10 after it. The
    // baseline still prints the bare integer, so the ratio includes the work for the point.
    for (u128 m : magnitudes(38, 3))
        records.push_back(record(m, 10));
    char buffer[64];
    int i = 0, j = 0;
    qbbench::paired(
        state,
        [&] {
            numeric_to_string(&records[i++ % inputs], buffer, sizeof buffer, nullptr);
            benchmark::DoNotOptimize(buffer);
        },
        [&] {
            plain_to_text(load(records[j++ % inputs]), buffer);
            benchmark::DoNotOptimize(buffer);
        });
}
BENCHMARK(BM_NumericToString38Scaled);

void BM_CompareSameScale(benchmark::State &state) {
    auto ma = magnitudes(38, 4), mb = magnitudes(38, 5);
    std::vector<SQL_NUMERIC_STRUCT> a, b;
    for (int k = 0; k < inputs; ++k) {
        // With equal scales the order of the values is the order of the magnitudes, which lets the
        // baseline compare the two integers directly.
        a.push_back(record(ma[k], 4));
        b.push_back(record(mb[k], 4));
    }
    int i = 0, j = 0;
    qbbench::paired(
        state,
        [&] {
            int k = i++ % inputs;
            benchmark::DoNotOptimize(numeric_compare(&a[k], &b[k]));
        },
        [&] {
            int k = j++ % inputs;
            u128 x = load(a[k]), y = load(b[k]);
            benchmark::DoNotOptimize(x < y ? -1 : (x > y ? 1 : 0));
        });
}
BENCHMARK(BM_CompareSameScale);

// Scales 4 and 2: the baseline scales the second magnitude by 100 and
// compares.
void BM_CompareDifferentScales(benchmark::State &state) {
    // The second operand has two digits fewer because scaling it by 100 adds two: both magnitudes
    // then have 38 digits at scale 4, and the comparison is not settled by length alone.
    auto ma = magnitudes(38, 6), mb = magnitudes(36, 7);
    std::vector<SQL_NUMERIC_STRUCT> a, b;
    for (int k = 0; k < inputs; ++k) {
        a.push_back(record(ma[k], 4));
        b.push_back(record(mb[k], 2));
    }
    int i = 0, j = 0;
    qbbench::paired(
        state,
        [&] {
            int k = i++ % inputs;
            benchmark::DoNotOptimize(numeric_compare(&a[k], &b[k]));
        },
        [&] {
            int k = j++ % inputs;
            u128 x = load(a[k]), y;
            // An overflowing product would exceed any 128-bit x, so the answer would be -1. These
            // 36-digit operands stay below 10^38 and do not get there.
            bool over = __builtin_mul_overflow(load(b[k]), u128(100), &y);
            benchmark::DoNotOptimize(over ? -1 : (x < y ? -1 : (x > y ? 1 : 0)));
        });
}
BENCHMARK(BM_CompareDifferentScales);

void BM_Add38(benchmark::State &state) {
    auto ma = magnitudes(38, 8), mb = magnitudes(38, 9);
    std::vector<SQL_NUMERIC_STRUCT> a, b;
    for (int k = 0; k < inputs; ++k) {
        a.push_back(record(ma[k], 3));
        b.push_back(record(mb[k], 3));
    }
    SQL_NUMERIC_STRUCT r;
    int i = 0, j = 0;
    qbbench::paired(
        state,
        [&] {
            int k = i++ % inputs;
            // r is loaded afresh on both sides, so each call starts from the same operand whatever
            // the call before left in it.
            r = a[k];
            benchmark::DoNotOptimize(add_numeric(&r, &b[k]));
            benchmark::DoNotOptimize(r);
        },
        [&] {
            int k = j++ % inputs;
            r = a[k];
            u128 s;
            // Two 38-digit magnitudes add up to less than 2 * 10^38, under the 128-bit limit of
            // about 3.4 * 10^38. The flag is still computed and consumed so that the check stays
            // in the measured work.
            bool over = __builtin_add_overflow(load(r), load(b[k]), &s);
            std::memcpy(r.val, &s, 16);
            benchmark::DoNotOptimize(over);
            benchmark::DoNotOptimize(r);
        });
}
BENCHMARK(BM_Add38);

// 19-digit by 19-digit magnitudes: a 37- or 38-digit product.
void BM_Multiply38(benchmark::State &state) {
    auto ma = magnitudes(19, 10), mb = magnitudes(19, 11);
    std::vector<SQL_NUMERIC_STRUCT> a, b;
    for (int k = 0; k < inputs; ++k) {
        a.push_back(record(ma[k], 2));
        b.push_back(record(mb[k], 3));
    }
    SQL_NUMERIC_STRUCT r;
    int i = 0, j = 0;
    qbbench::paired(
        state,
        [&] {
            int k = i++ % inputs;
            r = a[k];
            benchmark::DoNotOptimize(mult_numeric(&r, &b[k]));
            benchmark::DoNotOptimize(r);
        },
        [&] {
            int k = j++ % inputs;
            r = a[k];
            u128 p;
            bool over = __builtin_mul_overflow(load(r), load(b[k]), &p);
            // The baseline multiplies magnitudes only: r keeps the scale 2 copied from a, although
            // the exact product has scale 2 + 3 = 5.
            std::memcpy(r.val, &p, 16);
            benchmark::DoNotOptimize(over);
            benchmark::DoNotOptimize(r);
        });
}
BENCHMARK(BM_Multiply38);

} // namespace

void BM_NumericToDoubleScaled(benchmark::State &state) {
    // Column-sized values at scale 2: the double of the sum of the set
    // bits, then the scale's factor; the baseline converts the 64-bit
    // magnitude and multiplies by the same factor.
    auto m = magnitudes(9, 12);
    std::vector<SQL_NUMERIC_STRUCT> a;
    for (int k = 0; k < inputs; ++k)
        a.push_back(record(m[k], 2));
    int i = 0, j = 0;
    qbbench::paired(
        state,
        [&] {
            double d;
            numeric_to_double(&a[i++ % inputs], &d);
            benchmark::DoNotOptimize(d);
        },
        [&] {
            const SQL_NUMERIC_STRUCT &n = a[j++ % inputs];
            // Nine digits fit in 64 bits and in a double's 53-bit significand, so both casts are
            // exact and rounding comes only from the factor: 123456789 becomes about 1234567.89.
            double d = static_cast<double>(static_cast<uint64_t>(load(n))) * 0.01;
            benchmark::DoNotOptimize(d);
        });
    state.counters["goal"] = 8.0;
}
BENCHMARK(BM_NumericToDoubleScaled);

BENCHMARK_MAIN();
