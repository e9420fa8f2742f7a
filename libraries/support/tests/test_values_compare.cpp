// Value comparison: NULL ordering, each type's rule, the padding of strings
// and binaries, comparison against rendered text.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "qbsupp/value_compare.h"
#include "qbsupp/value_text.h"
#include "support.h"
#include "value_builders.h"

namespace {

using qbtest::sign;

// Checks the sign compare_values gives for pairs of values, mostly from tables of operands and
// expected results. The operands are built by a ValueMaker in a pool that lasts for one test.
// NULLs are settled first, then in general the left operand's type picks the rule, so swapping
// operands of different types can change more than the sign. The padding of strings and binaries
// is also checked against a simple model that pads real copies and calls strcmp or memcmp. The
// last test calls the date and time comparisons directly and needs no pool.
class Compare : public ::testing::Test {
  protected:
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    // Has to stay below pool: members are initialised in the order they are declared, and make
    // takes the pool handle.
    qbtest::ValueMaker make{pool};
    // No test here releases a value by itself; the tests leave what make has built to the release
    // of the pool.
    void TearDown() override { qb_mem_release_handle(pool); }
};

// NULL is decided before any type rule, so it sorts even below the smallest 64-bit integer. NULLs
// of different types are equal to each other, and a missing value, passed as a null pointer,
// counts as NULL. An empty string is not NULL and sorts after it.
TEST_F(Compare, NullSortsFirst) {
    struct Case {
        const char *what;
        Value *a, *b;
        int expected;
    };
    const Case cases[] = {
        {"NULL, NULL", make.null(), make.null(VT_STRING), 0},
        {"NULL, 5", make.null(), make.integer(5), -1},
        {"5, NULL", make.integer(5), make.null(), 1},
        {"NULL, ''", make.null(VT_STRING), make.string(""), -1},
        {"'', NULL", make.string(""), make.null(VT_STRING), 1},
        {"NULL, most negative", make.null(VT_BIGINT), make.bigint(INT64_MIN), -1},
        {"no value, 5", nullptr, make.integer(5), -1},
        {"no value, NULL", nullptr, make.null(), 0},
    };
    // The results are compared without sign(), so for NULLs the function must return exactly -1, 0
    // or 1.
    for (const Case &c : cases)
        EXPECT_EQ(compare_values(c.a, c.b), c.expected) << c.what;
}

// The left type usually sets the rule. Integer 1 against double 1.9 is equal, since the right side
// is cut to 1, but double 1.5 against integer 2 compares as doubles and is less. A 64-bit right
// operand is the exception for integers: 2^32 + 5 cut to 32 bits would wrongly equal 5, so that
// pair is compared in 64 bits.
TEST_F(Compare, EachTypeByItsRule) {
    struct Case {
        const char *what;
        Value *a, *b;
        int expected; // sign
    };
    // A string that is no valid literal is compared with the date's rendering, which starts with
    // '{'. So "2001-02-29" is not taken as a date, and 2001-02-28 comes out greater because '{'
    // sorts after '2'; "~" sorts after '{' and gives -1. Intervals compare by their total: 1 hour
    // equals 60 minutes, and 2 years exceed 23 months. The fraction 3000000000 does not fit a
    // signed 32-bit number, so fractions must be compared unsigned.
    const Case cases[] = {
        // Integers and bits, 32-bit signed; the other operand is truncated.
        {"max int, -1", make.integer(INT32_MAX), make.integer(-1), 1},
        {"-1, max int", make.integer(-1), make.integer(INT32_MAX), -1},
        {"min int, max int", make.integer(INT32_MIN), make.integer(INT32_MAX), -1},
        {"1, numeric 1.9", make.integer(1), make.numeric(19, 1), 0},
        {"1, double 1.9", make.integer(1), make.real(1.9), 0},
        {"-1, double -1.9", make.integer(-1), make.real(-1.9), 0},
        {"2, big 2", make.integer(2), make.bigint(2), 0},
        {"42, text ' 42abc'", make.integer(42), make.string(" 42abc"), 0},
        // A big integer compares in 64 bits, not as its low 32.
        {"5, big 2^32 + 5", make.integer(5), make.bigint(4294967301LL), -1},
        {"1, big 2^32 + 1", make.integer(1), make.bigint(4294967297LL), -1},
        {"-1, big -2^32 - 1", make.integer(-1), make.bigint(-4294967297LL), 1},
        {"min int, big min int", make.integer(INT32_MIN), make.bigint(INT32_MIN), 0},
        {"big 2^32 + 1, 1", make.bigint(4294967297LL), make.integer(1), 1},
        {"bit 1, bit 0", make.integer(1, VT_BIT_STRING), make.integer(0, VT_BIT_STRING), 1},
        // Doubles.
        {"1.5, 1.25", make.real(1.5), make.real(1.25), 1},
        {"-0.0, 0.0", make.real(-0.0), make.real(0.0), 0},
        {"1.5, integer 2", make.real(1.5), make.integer(2), -1},
        {"1e308, -1e308", make.real(1e308), make.real(-1e308), 1},
        {"1.0, numeric 1.5", make.real(1.0), make.numeric(15, 1), -1},
        {"2.5, text '2.5'", make.real(2.5), make.string("2.5"), 0},
        {"3.5, big 3", make.real(3.5), make.bigint(3), 1},
        {"nan, 1.0", make.real(NAN), make.real(1.0), 0},
        // Exact numerics.
        {"1.50, 1.5", make.numeric(150, 2), make.numeric(15, 1), 0},
        {"-2.5, 1", make.numeric(25, 1, true), make.numeric(1, 0), -1},
        {"2^64 + 1, 2^64", make.numeric(1, 0, false, 1), make.numeric(0, 0, false, 1), 1},
        {"numeric 1.5, double 1.4", make.numeric(15, 1), make.real(1.4), 1},
        {"numeric 1.5, integer 2", make.numeric(15, 1), make.integer(2), -1},
        {"numeric 2.5, big 2", make.numeric(25, 1), make.bigint(2), 1},
        {"numeric 2.5, text '2.5'", make.numeric(25, 1), make.string("2.5"), 0},
        // Big integers, 64-bit signed.
        {"2^32, 0", make.bigint(4294967296LL), make.bigint(0), 1},
        {"min, max", make.bigint(INT64_MIN), make.bigint(INT64_MAX), -1},
        {"big 5, integer 7", make.bigint(5), make.integer(7), -1},
        {"big 3, double 3.9", make.bigint(3), make.real(3.9), 0},
        {"big 1, numeric 1.5", make.bigint(1), make.numeric(15, 1), 0},
        {"big 2^40, text", make.bigint(1LL << 40), make.string("1099511627776"), 0},
        // Dates, times and timestamps, field by field.
        {"year -1, year 1", make.date(-1, 12, 31), make.date(1, 1, 1), -1},
        {"month", make.date(2001, 3, 1), make.date(2001, 2, 28), 1},
        {"day", make.date(2001, 2, 3), make.date(2001, 2, 3), 0},
        {"time", make.time(12, 0, 1), make.time(12, 0, 2), -1},
        {"time minute", make.time(23, 59, 59), make.time(0, 0, 0), 1},
        {"timestamp second", make.timestamp(2001, 2, 3, 4, 5, 6),
         make.timestamp(2001, 2, 3, 4, 5, 7), -1},
        {"timestamp fraction", make.timestamp(2001, 2, 3, 4, 5, 6, 2),
         make.timestamp(2001, 2, 3, 4, 5, 6, 1), 1},
        {"timestamp large fraction", make.timestamp(2001, 2, 3, 4, 5, 6, 1),
         make.timestamp(2001, 2, 3, 4, 5, 6, 3000000000u), -1},
        // Against a string: its literal of the other type when it is one,
        // bare or braced; other text against the value's rendering.
        {"date, its literal", make.date(2001, 3, 15), make.string("2001-03-15"), 0},
        {"date, later literal", make.date(2001, 3, 15), make.string("2001-03-16"), -1},
        {"date, earlier literal", make.date(2001, 3, 15), make.string(" 2000-12-31 "), 1},
        {"date, escape", make.date(2001, 3, 15), make.string("{d '2001-03-15'}"), 0},
        {"date, its rendering", make.date(2001, 3, 15), make.string("{d'2001-03-15'}"), 0},
        {"date, no day", make.date(2001, 2, 28), make.string("2001-02-29"), 1}, // as text
        {"date, leap day", make.date(2000, 2, 29), make.string("2000-02-29"), 0},
        {"date, not a date", make.date(2001, 3, 15), make.string("x"), 1}, // '{' > 'x'
        {"date, text after", make.date(2001, 3, 15), make.string("~"), -1},
        {"date, text before", make.date(2001, 3, 15), make.string("2001"), 1},
        {"literal, date", make.string("2001-03-16"), make.date(2001, 3, 15), 1},
        {"text, date", make.string("x"), make.date(2001, 3, 15), -1},
        {"time, its literal", make.time(23, 30, 0), make.string("23:30:00"), 0},
        {"time, later literal", make.time(23, 30, 0), make.string("{t '23:30:01'}"), -1},
        {"time, bad minute", make.time(23, 30, 0), make.string("23:60:00"), 1},
        {"literal, time", make.string("01:00:00"), make.time(0, 59, 59), 1},
        {"timestamp, its literal", make.timestamp(2001, 3, 15, 23, 30, 0),
         make.string("2001-03-15 23:30:00"), 0},
        {"timestamp, fraction", make.timestamp(2001, 3, 15, 23, 30, 0, 500000000),
         make.string("2001-03-15 23:30:00.5"), 0},
        {"timestamp, larger fraction", make.timestamp(2001, 3, 15, 23, 30, 0, 500000000),
         make.string("{ts '2001-03-15 23:30:00.500000001'}"), -1},
        {"timestamp, date literal", make.timestamp(2001, 3, 15, 0, 0, 0), make.string("2001-03-15"),
         0},
        {"timestamp, date literal before", make.timestamp(2001, 3, 15, 0, 0, 1),
         make.string("2001-03-15"), 1},
        {"literal, timestamp", make.string("2001-03-15 23:30:00"),
         make.timestamp(2001, 3, 15, 23, 30, 1), -1},
        // Intervals.
        {"1 hour, 60 minutes", make.interval(SQL_IS_HOUR, false, 0, 1),
         make.interval(SQL_IS_MINUTE, false, 0, 0, 60), 0},
        {"-1.5 s, -1.2 s", make.interval(SQL_IS_SECOND, true, 0, 0, 0, 1, 500000000),
         make.interval(SQL_IS_SECOND, true, 0, 0, 0, 1, 200000000), -1},
        {"1-06, 1-07", make.interval(SQL_IS_YEAR_TO_MONTH, false, 1, 6),
         make.interval(SQL_IS_YEAR_TO_MONTH, false, 1, 7), -1},
        {"2 years, 23 months", make.interval(SQL_IS_YEAR, false, 2),
         make.interval(SQL_IS_MONTH, false, 0, 23), 1},
        // Types without an order.
        {"NULL literal", make.of_type(VT_NULL), make.integer(1), 0},
        {"USER", make.of_type(VT_USER), make.of_type(VT_USER), 0},
        {"long text", make.of_type(VT_LONG_VARCHAR), make.string("x"), 0},
        {"type 6", make.of_type(6), make.integer(1), 0},
    };
    // sign() reduces the result, so only its direction counts. A 0 does not always mean equal: NaN
    // and the types without an order give 0 as well.
    for (const Case &c : cases)
        EXPECT_EQ(sign(compare_values(c.a, c.b)), c.expected) << c.what;
}

// Date-times of different types: a date is its midnight, a time meets a
// timestamp's time of day; no structure is read as another.
TEST_F(Compare, MixedDateTimesCompareWhatEachHolds) {
    struct Case {
        const char *what;
        Value *a, *b;
        int expected;
    };
    // A time has no date, so only the time of day of the timestamp counts: 04:05:06 is less than
    // 04:05:07 whatever the year. A fraction of 1 is enough to put a timestamp after its own date.
    // A date and a time have nothing in common to compare and give 0.
    const Case cases[] = {
        {"date, its midnight", make.date(2001, 2, 3), make.timestamp(2001, 2, 3, 0, 0, 0), 0},
        {"date, later that day", make.date(2001, 2, 3), make.timestamp(2001, 2, 3, 0, 0, 1), -1},
        {"timestamp, the day before", make.timestamp(2001, 2, 2, 23, 59, 59), make.date(2001, 2, 3),
         -1},
        {"timestamp with a fraction, its date", make.timestamp(2001, 2, 3, 0, 0, 0, 1),
         make.date(2001, 2, 3), 1},
        {"time, timestamp at that time", make.time(4, 5, 6), make.timestamp(1999, 1, 1, 4, 5, 6),
         0},
        {"time, timestamp later", make.time(4, 5, 6), make.timestamp(2999, 1, 1, 4, 5, 7), -1},
        {"timestamp, time earlier", make.timestamp(1999, 12, 31, 23, 0, 0), make.time(22, 0, 0), 1},
        {"date, time", make.date(2001, 2, 3), make.time(0, 0, 0), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sign(compare_values(c.a, c.b)), c.expected) << c.what;
}

// The shorter operand counts as if it were extended to the length of the longer one, with blanks
// for strings and zero bytes for binaries. Length alone therefore never decides: "abc" equals "abc
// ", yet "ab" is greater than "ab" with a tab, as a blank sorts above a tab.
TEST_F(Compare, StringsPadWithBlanksAndBinariesWithZeros) {
    struct Case {
        // std::string keeps its size, so operands can hold NUL bytes; those in the tables are
        // built with an explicit length for that reason.
        std::string a, b;
        int expected;
    };
    // Bytes are compared unsigned: \xe9 sorts above the blank although it is negative as a signed
    // char. The long tails show that a single byte after 70 or 150 blanks still decides the
    // result.
    const Case strings[] = {
        {"abc", "abc  ", 0},
        {"abc  ", "abc", 0},
        {"abc", "abd ", -1},
        {"", "   ", 0},
        {"ab", "a b", 1},
        {"a b", "ab", -1},
        {"ab", "ab\t", 1},
        {"ab\t", "ab", -1},
        {"ab", "ab\xe9", -1},
        {"ab\xe9", "ab", 1},
        {"abc", "abc", 0},
        {"b", "abcdef", 1},
        {"", "a", -1},
        {"a", "", 1},
        {"x", "x ", 0},
        {"xy", "x ", 1},
        {"ab", std::string("ab\0c", 4), 1}, // the padded copy of "ab" has a blank where this ends
        {"abc", "abc" + std::string(150, ' '), 0},
        {"abc" + std::string(150, ' ') + "x", "abc", 1},
        {"abc", "abc" + std::string(70, ' ') + "\x01", 1},
    };
    for (const Case &c : strings)
        EXPECT_EQ(sign(compare_values(make.string(c.a), make.string(c.b))), c.expected)
            << "'" << c.a << "' vs '" << c.b << "'";

    // Zero is the smallest byte, so a binary that continues the other one is equal or greater,
    // never less. A NUL does not end a binary: two zero bytes are less than three zero bytes
    // followed by 1.
    const Case binaries[] = {
        {"\x01", std::string("\x01\x00", 2), 0},
        {std::string("\x00", 1), "", 0},
        {"", std::string("\x00\x00\x00", 3), 0},
        {"\x01", "\x02", -1},
        {"\x01\x01", "\x01", 1},
        {"\x01", "\x01\x01", -1},
        {"\xff", "\x0f", 1},
        {std::string("\x00\x00", 2), std::string("\x00\x00\x00\x01", 4), -1},
        {"", "", 0},
        {"\x01", "\x01" + std::string(150, '\0'), 0},
        {"\x01" + std::string(70, '\0') + "\x01", "\x01", 1},
    };
    for (const Case &c : binaries)
        EXPECT_EQ(sign(compare_values(make.binary(c.a), make.binary(c.b))), c.expected)
            << c.a.size() << " bytes vs " << c.b.size();
}

// Blank tails of every length up to 40 (the word-at-a-time checks and
// their overlaps), with one other byte at each place of the tail, against
// strcmp of the padded copies; the common part with and without a NUL.
TEST_F(Compare, BlankTailsOfEveryLengthAgreeWithPaddedCopies) {
    // The model answer: pads both strings to the same length and lets strcmp decide. strcmp
    // compares unsigned bytes and stops at the first NUL, so whatever follows a NUL in both copies
    // has no effect.
    auto oracle = [](const std::string &a, const std::string &b) {
        std::string x = a, y = b;
        // x gets the greater of the two lengths first and y then takes its size from x, so neither
        // copy is ever cut short.
        x.resize(std::max(a.size(), b.size()), ' ');
        y.resize(x.size(), ' ');
        return sign(std::strcmp(x.c_str(), y.c_str()));
    };
    // The second common part has a NUL at its third byte. Both operands agree up to there, so the
    // expected result is 0 for every tail, even when a later byte differs.
    for (const std::string &common : {std::string("abcdefghijklmnopq"), std::string("ab\0cd", 5)}) {
        for (size_t tail = 0; tail <= 40; ++tail) {
            const std::string blanks = common + std::string(tail, ' ');
            // With nothing but blanks in the tail the two must be equal. The tail of length 0 is
            // included, which compares two identical strings.
            ASSERT_EQ(sign(compare_values(make.string(common), make.string(blanks))), 0) << tail;
            for (size_t at = 0; at < tail; ++at) {
                // Two of these bytes sort above the blank and two below it. For the common part
                // without a NUL, 'x' in the tail makes the longer string greater, while \x1f or a
                // NUL makes it less.
                for (char odd : {'x', '\x1f', '\0', '\xa0'}) {
                    std::string b = blanks;
                    b[common.size() + at] = odd;
                    const int expected = oracle(common, b);
                    ASSERT_EQ(sign(compare_values(make.string(common), make.string(b))), expected)
                        << tail << " " << at << " " << int(odd);
                    // The swapped pair must give the opposite sign, so the blank tail is checked
                    // with the shorter string on either side.
                    ASSERT_EQ(sign(compare_values(make.string(b), make.string(common))), -expected)
                        << tail << " " << at << " " << int(odd);
                }
            }
        }
    }
}

// The padding rules against explicitly padded copies, on random strings and
// binaries drawn from a few characters on both sides of the pad (NULs
// included, where strcmp of the copies stops).
TEST_F(Compare, PaddingAgreesWithPaddedCopies) {
    // The fixed seed gives the same sequence in every run, so a failing round can be repeated.
    std::mt19937 random(8);
    const char text_alphabet[] = {' ', '!', '\t', 'a', '\xe9', '\0'};
    const char byte_alphabet[] = {'\0', '\x01', '\x80'};
    // Draws 0 to 5 characters, so empty operands and equal lengths come up often. The alphabet
    // size is passed in because the arrays contain a NUL, and counting up to it would lose
    // characters.
    auto draw = [&](const char *alphabet, size_t n) {
        std::string s(random() % 6, ' ');
        for (char &c : s)
            c = alphabet[random() % n];
        return s;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string a = draw(text_alphabet, sizeof text_alphabet);
        std::string b = draw(text_alphabet, sizeof text_alphabet);
        std::string pa = a, pb = b;
        // pa is extended to the longer length before pb copies its size, so padding only ever adds
        // characters.
        pa.resize(std::max(a.size(), b.size()), ' ');
        pb.resize(pa.size(), ' ');
        ASSERT_EQ(sign(compare_values(make.string(a), make.string(b))),
                  sign(std::strcmp(pa.c_str(), pb.c_str())))
            << "'" << a << "' vs '" << b << "'";

        std::string x = draw(byte_alphabet, sizeof byte_alphabet);
        std::string y = draw(byte_alphabet, sizeof byte_alphabet);
        std::string px = x, py = y;
        // Binaries are padded with zeros and compared with memcmp over the full padded size, so
        // unlike the strings their NUL bytes count like any other. If both are empty the size is 0
        // and memcmp reports equality.
        px.resize(std::max(x.size(), y.size()), '\0');
        py.resize(px.size(), '\0');
        ASSERT_EQ(sign(compare_values(make.binary(x), make.binary(y))),
                  sign(std::memcmp(px.data(), py.data(), px.size())))
            << x.size() << " bytes vs " << y.size();
    }
}

// With the string on the left, the other value is rendered as text and the two are compared as
// strings. That is not a numeric comparison: '5' is greater than 42 because '5' sorts after '4'.
// With the integer on the left, the string would be read as a number instead.
TEST_F(Compare, StringAgainstOtherTypesComparesWithTheirText) {
    std::string long_bytes(1000, '\0');
    // The step of 7 runs through all 256 byte values before it repeats, so every hex digit pair
    // appears in the rendering.
    for (size_t i = 0; i < long_bytes.size(); ++i)
        long_bytes[i] = static_cast<char>(i * 7);
    // 1000 bytes render as 2000 hex digits plus B and two quotes, 2003 characters and a
    // terminator, which fits in 2100.
    char text[2100];
    const std::string long_text = value_as_text(make.binary(long_bytes), text);
    std::string almost = long_text;
    // The third character from the end is the first digit of the last byte. That byte is 999 * 7
    // modulo 256, or 81, which is 51 in hex, so '5' becomes '0' and the altered text sorts lower.
    almost[almost.size() - 3] = '0';

    struct Case {
        const char *what;
        std::string a;
        Value *b;
        int expected;
    };
    // The hex digits of a rendered binary are upper case and the comparison respects case, so
    // B'0aff' is greater than B'0AFF'. A text that stops early is padded with blanks, and since a
    // blank sorts below 'F' the prefix is less. The numeric 12.50 equals '12.5', so its trailing
    // zero must not be rendered.
    const Case cases[] = {
        {"'42', 42", "42", make.integer(42), 0},
        {"'5', 42", "5", make.integer(42), 1},
        {"'1.5', 1.5", "1.5", make.real(1.5), 0},
        {"'100', 100.0", "100", make.real(100.0), 0},
        {"'12.5', numeric", "12.5", make.numeric(1250, 2), 0},
        {"'-9', big", "-9000000000", make.bigint(-9000000000LL), 0},
        {"date text", "{d'2001-02-03'}", make.date(2001, 2, 3), 0},
        {"date text, later", "{d'2001-02-04'}", make.date(2001, 2, 3), 1},
        {"binary text", "B'0AFF'", make.binary("\x0a\xff"), 0},
        {"binary text, lower case", "B'0aff'", make.binary("\x0a\xff"), 1},
        {"binary text, prefix", "B'0A", make.binary("\x0a\xff"), -1},
        {"binary text, longer", "B'0AFF'x", make.binary("\x0a\xff"), 1},
        {"empty binary", "B''", make.binary(""), 0},
        {"long binary", long_text, make.binary(long_bytes), 0},
        {"long binary, one digit off", almost, make.binary(long_bytes), -1},
        {"interval", "{INTERVAL '5' DAY}", make.interval(SQL_IS_DAY, false, 5), 0},
        {"NULL literal", " NULL ", make.of_type(VT_NULL), 0},
        {"long value has no text", "", make.of_type(VT_LONG_VARBINARY), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sign(compare_values(make.string(c.a), c.b)), c.expected) << c.what;
}

// The fields are compared from the largest unit down, and the first difference settles the result
// whatever the smaller fields hold. These functions take pointers to the plain ODBC structures.
TEST(DateTimeCompare, FirstDifferingFieldDecides) {
    // d3 has a later month and day than d1 but a negative year, so it must sort first; the year
    // has to be compared as a signed number.
    const SQL_DATE_STRUCT d1 = {2001, 2, 3}, d2 = {2001, 2, 4}, d3 = {-5, 12, 31};
    EXPECT_LT(date_compare(&d1, &d2), 0);
    EXPECT_GT(date_compare(&d2, &d1), 0);
    EXPECT_EQ(date_compare(&d1, &d1), 0);
    EXPECT_LT(date_compare(&d3, &d1), 0);
    // t1 has the higher minute and second, yet the hour alone puts it before t2.
    const SQL_TIME_STRUCT t1 = {1, 59, 59}, t2 = {2, 0, 0};
    EXPECT_LT(time_compare(&t1, &t2), 0);
    EXPECT_EQ(time_compare(&t2, &t2), 0);
    // s1 holds the largest possible nanosecond count but is one second behind s2, so it is still
    // less. s1 and s3 differ in the fraction only, which then decides.
    const SQL_TIMESTAMP_STRUCT s1 = {2001, 2, 3, 4, 5, 6, 999999999}, s2 = {2001, 2, 3, 4, 5, 7, 0},
                               s3 = {2001, 2, 3, 4, 5, 6, 0};
    EXPECT_LT(timestamp_compare(&s1, &s2), 0);
    EXPECT_GT(timestamp_compare(&s1, &s3), 0);
    EXPECT_LT(timestamp_compare(&s3, &s1), 0);
}

} // namespace
