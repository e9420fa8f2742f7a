// Literal builders and interval literals: token text to value type and
// content, rejected literals, recycled blocks and allocation failure.
#include <cstring>
#include <optional>
#include <string>

#include "internal/parsehelp.h"
#include "parsehelp_trees.h"
#include "support.h"

namespace {

using qbtest::Tree;

// The decimal text of a numeric record's 128-bit magnitude.
std::string magnitude(const SQL_NUMERIC_STRUCT &n) {
    // The magnitude takes all sixteen val bytes, more than a 64-bit integer holds, and
    // std::to_string has no overload for this type, so the digits are produced by hand below.
    unsigned __int128 m = 0;
    // val is little-endian: byte 15 is the most significant, so it goes in first and each later
    // byte is shifted in beneath it. Bytes {0x34, 0x12, 0, ...} give 0x1234.
    for (int i = 15; i >= 0; --i)
        m = (m << 8) | n.val[i];
    std::string digits;
    // The body runs before the test so that a zero magnitude yields "0" instead of an empty
    // string.
    do {
        // Division gives the lowest digit first, so each new digit goes in front of those already
        // found.
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m);
    return digits;
}

// Pads to at least two digits but never cuts: 5 gives "05", 60 gives "60" and 2001 would give all
// four digits. Fields out of range therefore stay visible in the tables.
std::string two(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u", v);
    return text;
}

// A literal's type and content in one line, for the tables below.
std::string describe(const Value *v) {
    // A refusal is turned into text as well, so one string comparison covers accepted and refused
    // rows and no caller has to test for null first.
    if (!v) return "rejected";
    std::string out;
    switch (v->value_type) {
    case VT_INTEGER:
        return "int " + std::to_string(v->data.integer);
    case VT_DOUBLE: {
        // Fifteen significant digits hide binary rounding noise: 123456.123456 prints as written,
        // and a whole value such as 1500 prints without a decimal point.
        char text[64];
        std::snprintf(text, sizeof text, "double %.15g", v->data.real);
        return text;
    }
    // The stored length is printed beside the text, which is read up to its terminator. A wrong
    // length or a misplaced terminator therefore changes the result.
    case VT_STRING:
        return "string " + std::to_string(v->length) + " " + v->data.text;
    case VT_BIT_STRING:
        return "bit " + std::to_string(v->data.integer);
    case VT_BINARY: {
        out = "binary ";
        // The function returns a string, so a fatal ASSERT cannot be used here. The non-fatal
        // check records the mismatch and the dump goes on.
        EXPECT_EQ(v->length, v->binary_length);
        for (int32_t i = 0; i < v->length; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", v->data.binary[i]);
            out += hex;
        }
        return out;
    }
    case VT_DATE:
        return "date " + std::to_string(v->data.date.year) + "-" + two(v->data.date.month) + "-" +
               two(v->data.date.day);
    case VT_TIME:
        return "time " + two(v->data.time.hour) + ":" + two(v->data.time.minute) + ":" +
               two(v->data.time.second);
    // The fraction is a plain count of nanoseconds without padding, so ".0" means none, and half a
    // second would read ".500000000".
    case VT_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT &t = v->data.timestamp;
        return "timestamp " + std::to_string(t.year) + "-" + two(t.month) + "-" + two(t.day) + " " +
               two(t.hour) + ":" + two(t.minute) + ":" + two(t.second) + "." +
               std::to_string(t.fraction);
    }
    // In this ODBC record a sign of 1 means positive and 0 negative, the reverse of the interval
    // sign flag read in describe_interval.
    case VT_NUMERIC: {
        const SQL_NUMERIC_STRUCT &n = v->data.numeric;
        // The value's own precision and scale carry the record's.
        EXPECT_EQ(v->precision, n.precision);
        EXPECT_EQ(v->scale, n.scale);
        return "numeric p" + std::to_string(v->precision) + " s" + std::to_string(v->scale) +
               (n.sign ? " +" : " -") + magnitude(n);
    }
    // These two carry a precision and no content. The other content-free types, such as the
    // current date, fall to the default and show their type number alone.
    case VT_CURRENT_TIME:
    case VT_CURRENT_TIMESTAMP:
        return "type " + std::to_string(v->value_type) + " precision " +
               std::to_string(v->precision);
    default:
        return "type " + std::to_string(v->value_type);
    }
}

// Each test gets its own Tree, and the values it builds come from that tree's pool, so tests share
// no cached blocks through it.
class Builders : public ::testing::Test {
  protected:
    Tree tree;
    Value *literal(int32_t kind, const char *token) {
        return MakeLiteral(kind, tree.keep(token), tree.pool());
    }
};

TEST_F(Builders, LiteralsByKind) {
    // A null token stands for keywords that have no literal text. The expected text is exactly
    // what describe returns, with "rejected" for a null result.
    struct Case {
        int32_t kind;
        const char *token;
        const char *expected;
    };
    // Hex digits are counted first, and an odd count puts a zero half-byte in front: X'ABC' has
    // three digits and becomes 0A BC. X'ABCD lacks its closing quote, so its last character is not
    // counted, leaving three digits and again two bytes. Among timestamps, the quoted forms need a
    // full time and drop the fraction, so .789 ends as 0. The hash form may omit the time, which
    // then reads as midnight, but hours and minutes without seconds are refused.
    const Case cases[] = {
        {LIT_STRING, "'abc'", "string 3 abc"},
        {LIT_STRING, "'O''Brien'", "string 8 O''Brien"}, // the doubling is kept
        {LIT_STRING, "''", "string 0 "},
        {LIT_STRING, "'", "string 0 "},
        {LIT_STRING, "", "string 0 "},
        {LIT_STRING, "'100%'", "string 4 100%"},
        {LIT_BIT, "B'0'", "bit 0"},
        {LIT_BIT, "B'1'", "bit 1"},
        {LIT_BIT, "B'2'", "rejected"},
        {LIT_BIT, "B'", "rejected"},
        {LIT_HEX, "X'0A1B'", "binary 0A1B"},
        {LIT_HEX, "x'ff'", "binary FF"},
        {LIT_HEX, "X'ABC'", "binary 0ABC"},
        {LIT_HEX, "0xABC", "binary 0ABC"},
        {LIT_HEX, "0x0a1B", "binary 0A1B"},
        {LIT_HEX, "X''", "binary "},
        {LIT_HEX, "X'", "binary "},
        {LIT_HEX, "X'AZ'", "binary A0"},    // decoding stops at the first non-digit
        {LIT_HEX, "X'ABCD", "binary 0ABC"}, // never more bytes than were counted
        {LIT_HEX, "X", "rejected"},
        {LIT_DATE, "DATE '2001-02-03'", "date 2001-02-03"},
        {LIT_DATE, "{d '2001-02-03'}", "date 2001-02-03"},
        {LIT_DATE, "'2001-13-45'", "date 2001-13-45"}, // fields are not range-checked
        {LIT_DATE, "'2001-02'", "rejected"},
        {LIT_DATE, "2001-02-03", "rejected"}, // no quote
        {LIT_TIME, "TIME '04:05:06'", "time 04:05:06"},
        {LIT_TIME, "{t '23:59:60'}", "time 23:59:60"},
        {LIT_TIME, "'04:05'", "rejected"},
        {LIT_TIMESTAMP, "TIMESTAMP '2001-02-03   04:05:06.789'", "timestamp 2001-02-03 04:05:06.0"},
        {LIT_TIMESTAMP, "{ts '2001-02-03 04:05:06'}", "timestamp 2001-02-03 04:05:06.0"},
        {LIT_TIMESTAMP, "TIMESTAMP '2001-02-03'", "rejected"},
        {LIT_TIMESTAMP, "{ts '2001-02-03 04:05'}", "rejected"},
        {LIT_HASH_TIMESTAMP, "#2001/02/03#", "timestamp 2001-02-03 00:00:00.0"},
        {LIT_HASH_TIMESTAMP, "#2001\\02\\03#", "timestamp 2001-02-03 00:00:00.0"},
        {LIT_HASH_TIMESTAMP, "#2001-02-03 04:05:06#", "timestamp 2001-02-03 04:05:06.0"},
        {LIT_HASH_TIMESTAMP, "#2001-02-03  04:05:06#", "timestamp 2001-02-03 04:05:06.0"},
        {LIT_HASH_TIMESTAMP, "#2001-02-03 04:05#", "rejected"},
        {LIT_HASH_TIMESTAMP, "#2001-02-03", "rejected"}, // the text ends in the day
        {LIT_HASH_TIMESTAMP, "2001-02-03#", "rejected"},
        {LIT_USER, nullptr, "type 16"},
        {LIT_CURRENT_DATE, nullptr, "type 15"},
        {LIT_CURRENT_TIME, nullptr, "type 17 precision 0"},
        {LIT_CURRENT_TIMESTAMP, nullptr, "type 18 precision 0"},
        {9, "'x'", "rejected"},
        {1, "'x'", "rejected"},
        {14, "'x'", "rejected"},
        {-1, "'x'", "rejected"},
    };
    for (const Case &c : cases) {
        // A null token is handed to MakeLiteral as null. The failure message replaces it with a
        // word, since streaming a null character pointer is undefined.
        Value *v = MakeLiteral(c.kind, c.token ? tree.keep(c.token) : nullptr, tree.pool());
        EXPECT_EQ(describe(v), c.expected)
            << "kind " << c.kind << " token " << (c.token ? c.token : "(null)");
    }
}

// The rule counts characters, not value: up to six give an integer, or a double when there is a
// fraction, and a longer part gives an exact numeric record. "0000001" has seven characters and so
// becomes a numeric with precision 7, although its value is 1.
TEST_F(Builders, NumbersFollowTheSixCharacterRule) {
    // This is 2 to the power 128 less 1, which fills all sixteen magnitude bytes. The table also
    // tries the next number up, which must be refused.
    const std::string max128 = "340282366920938463463374607431768211455";
    const std::string zeros50(50, '0');
    struct Case {
        // An absent part is passed as a null pointer and differs from an empty one: two empty
        // parts give the double 0, two absent parts give a value of type 0.
        std::optional<std::string> integer; // absent: no such part
        std::optional<std::string> fraction;
        std::string expected;
    };
    // With a fraction, the expected precision is the digits of both parts plus 2, an absent
    // integer part counting as one digit: "1234567" and "5" give 7 + 1 + 2 = 10, and an absent
    // integer with ten fraction digits gives 1 + 10 + 2 = 13. The overflow limit applies to the
    // joined digits: the row split into 20 and 19 digits spells 2 to the power 128 and is refused
    // though neither part is that large. A stray letter passes in a short integer but is refused
    // in a long part.
    const Case cases[] = {
        {"654321", std::nullopt, "int 654321"},
        {"12a", std::nullopt, "int 12"}, // short texts read as atoi reads them
        {"7654321", std::nullopt, "numeric p7 s0 +7654321"},
        {"0000001", std::nullopt, "numeric p7 s0 +1"},
        {"1", "5", "double 1.5"},
        {"123456", "123456", "double 123456.123456"},
        {"", "", "double 0"},
        {"1", "1234567", "numeric p10 s7 +11234567"},
        {"1234567", "5", "numeric p10 s1 +12345675"},
        {std::nullopt, "25", "double 0.25"},
        {std::nullopt, "1234567", "numeric p10 s7 +1234567"},
        {std::nullopt, "0000000001", "numeric p13 s10 +1"},
        {std::nullopt, std::nullopt, "type 0"},
        {max128, std::nullopt, "numeric p39 s0 +" + max128},
        {(zeros50 + "12"), std::nullopt, "numeric p52 s0 +12"},
        // Beyond the record: refused rather than stored as something else.
        {"340282366920938463463374607431768211456", std::nullopt, "rejected"},
        {("1" + std::string(40, '0')), std::nullopt, "rejected"},
        {"34028236692093846346", "3374607431768211456", "rejected"},
        {std::string(300, '1'), std::nullopt, "rejected"},
        {std::nullopt, ("1" + std::string(127, '0')), "rejected"}, // scale 128
        {"1234567", "12a", "rejected"},
        {"12345a7", std::nullopt, "rejected"},
    };
    for (const Case &c : cases) {
        Value *v = MakeNumeric(c.integer ? tree.keep(c.integer->c_str()) : nullptr,
                               c.fraction ? tree.keep(c.fraction->c_str()) : nullptr, tree.pool());
        EXPECT_EQ(describe(v), c.expected)
            << c.integer.value_or("(null)") << " . " << c.fraction.value_or("(null)");
    }
    // MakeInteger has to switch from integer to numeric at the same length as MakeNumeric does.
    EXPECT_EQ(describe(MakeInteger("654321", tree.pool())), "int 654321");
    EXPECT_EQ(describe(MakeInteger("7654321", tree.pool())), "numeric p7 s0 +7654321");
}

TEST_F(Builders, FloatsIntegersNullsAndParameters) {
    EXPECT_EQ(describe(MakeFloat("1.5e3", tree.pool())), "double 1500");
    // Text with no number in it is not an error for MakeFloat; it gives zero, so a caller cannot
    // tell it from a real 0.
    EXPECT_EQ(describe(MakeFloat("abc", tree.pool())), "double 0");
    EXPECT_EQ(ConvertToInteger("42"), 42);
    // Leading blanks and a sign are accepted, and reading stops at the first character that is not
    // a digit.
    EXPECT_EQ(ConvertToInteger(" -17x"), -17);
    EXPECT_EQ(ConvertToInteger("2147483648"), INT32_MIN); // atol's value, kept to 32 bits

    // describe would print the type number alone, so the node type and the owning pool are checked
    // directly.
    Value *null = MakeNull(tree.pool());
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(null->node_type, NODE_VALUE);
    EXPECT_EQ(null->value_type, VT_NULL);
    EXPECT_EQ(null->pool, tree.pool());

    // The builder's result is viewed as a parameter node to reach its fields. Only the number
    // comes from the call; the flags and both words must start at zero.
    auto *p = reinterpret_cast<ParameterNode *>(MakeDynamic(7, tree.pool()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->node_type, NODE_PARAMETER);
    EXPECT_EQ(p->parameter_number, 7);
    EXPECT_EQ(p->flags, 0);
    EXPECT_EQ(p->parser_word, 0);
    EXPECT_EQ(p->driver_word, 0);

    // The precision applies to the current time and timestamp only. For the current date this
    // entry point still returns a value, but one left at type 0, whereas MakeLiteral gives type
    // 15.
    EXPECT_EQ(describe(MakeLiteralWithPrec(LIT_CURRENT_TIMESTAMP, nullptr, 3, tree.pool())),
              "type 18 precision 3");
    EXPECT_EQ(describe(MakeLiteralWithPrec(LIT_CURRENT_TIME, nullptr, 2, tree.pool())),
              "type 17 precision 2");
    EXPECT_EQ(describe(MakeLiteralWithPrec(LIT_CURRENT_DATE, nullptr, 5, tree.pool())), "type 0");
}

TEST_F(Builders, HexDigits) {
    // Zero is also the answer for characters that are not hex digits, so a caller cannot use the
    // result to detect a bad digit. The rejected characters include the direct neighbours of the
    // three digit ranges, such as '/' and ':' around 0 to 9, where an off-by-one bound would show.
    const std::pair<int, int> cases[] = {{'0', 0},  {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10},
                                         {'F', 15}, {'g', 0}, {'G', 0},  {'x', 0},  {'/', 0},
                                         {':', 0},  {'@', 0}, {'`', 0},  {0, 0},    {-1, 0}};
    for (auto [c, value] : cases)
        EXPECT_EQ(qbsupp::tohex(c), value) << c;
}

// A string literal reuses a cached block: nothing the block's former value
// held may survive in the new one.
TEST_F(Builders, StringLiteralClearsARecycledRecord) {
    // The record is filled with values that differ from a fresh one, then released, so that
    // anything left uncleared shows up in the checks on the new literal.
    Value *old = NewValue(tree.pool(), 10);
    ASSERT_NE(old, nullptr);
    old->value_type = VT_STRING;
    old->no_share = 1;
    old->precision = 9;
    old->null_indicator = -1;
    old->driver_words[2] = 12345;
    old->data.text = nullptr; // so that release frees nothing else
    old->inline_data = 1;
    // From here on old is only an address to compare; what it points to belongs to the pool again.
    release_value(tree.pool(), old);

    // No other value may be made between the release and this call, or that value could take the
    // cached block instead.
    Value *v = literal(LIT_STRING, "'xyz'");
    ASSERT_NE(v, nullptr);
    // Without reuse the checks below would prove nothing about clearing, since a different block
    // might hold zeros already.
    EXPECT_EQ(v, old) << "the cached block was expected to be reused";
    EXPECT_EQ(v->node_type, NODE_VALUE);
    EXPECT_EQ(v->no_share, 0);
    EXPECT_EQ(v->precision, 0);
    EXPECT_EQ(v->null_indicator, 0);
    EXPECT_EQ(v->driver_words[2], 0);
    EXPECT_EQ(v->ref_count, 0);
    EXPECT_EQ(v->pool, tree.pool());
    EXPECT_EQ(v->inline_data, 1);
    // A short text lives inside the record itself, so data.text points into its own node. A plain
    // byte copy of the record would leave the copy pointing at the original's buffer.
    EXPECT_EQ(v->data.text, v->inline_buffer);
    EXPECT_STREQ(v->data.text, "xyz");
    release_value(tree.pool(), v); // frees the record alone
}

TEST_F(Builders, LongTokens) {
    std::string text(5000, 'q');
    Value *s = literal(LIT_STRING, ("'" + text + "'").c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length, 5000);
    EXPECT_EQ(std::string(s->data.text), text);

    // An odd digit count at a large size: 4001 digits need (4001 + 1) / 2 = 2001 bytes. The lone
    // leading digit makes the first byte 0F and the last byte is a full FF.
    std::string hex = "X'" + std::string(4001, 'F') + "'";
    Value *b = literal(LIT_HEX, hex.c_str());
    ASSERT_NE(b, nullptr);
    // This one is fatal because the checks below index up to byte 2000, which a shorter result
    // would not have.
    ASSERT_EQ(b->length, 2001);
    EXPECT_EQ(b->data.binary[0], 0x0F);
    EXPECT_EQ(b->data.binary[2000], 0xFF);
}

TEST_F(Builders, AllocationFailuresGiveNull) {
    const std::string long_string = "'" + std::string(300, 's') + "'";
    // The body makes and releases its own pool, so each run starts with no cached blocks, and the
    // pool's own allocation is one of those that can fail.
    qbtest::sweep_alloc_failures([&] {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        // With no pool there is nothing to build and nothing to release.
        if (!pool) return;
        char s1[] = "'abc'", hex[] = "X'0A1B2'", date[] = "DATE '2001-02-03'";
        std::string s2 = long_string;
        // The whole list is evaluated before the loop starts, so the later builders still run on
        // the same pool after an earlier one has failed.
        for (Value *v :
             {MakeLiteral(LIT_STRING, s1, pool), MakeLiteral(LIT_STRING, s2.data(), pool),
              MakeLiteral(LIT_HEX, hex, pool), MakeLiteral(LIT_DATE, date, pool),
              MakeNumeric("12345678", "9", pool), MakeFloat("1", pool), MakeNull(pool)}) {
            // Null is an accepted outcome here. A value that does come back is read through by
            // describe, which follows its text or binary pointer.
            if (v) {
                EXPECT_NE(describe(v), "rejected");
            }
        }
        // The result is ignored: null and a node are both acceptable, and the call only has to
        // survive a failed allocation.
        MakeDynamic(1, pool);
        // The pool goes last, after the values made from it have been read.
        qb_mem_release_handle(pool);
    });
}

// ---- interval literals

class Intervals : public ::testing::Test {
  protected:
    Tree t;

    // A single-field qualifier leaves start and end null and puts its field in the third place;
    // range does the opposite. Precision 0 means none was written, and the results then show the
    // defaults, 2 leading digits and 6 fraction digits.
    Node *single(int32_t code, int32_t precision = 0, Node *pair = nullptr) {
        return t.qualifier(nullptr, nullptr, t.interval_field(code, precision, pair));
    }
    // The end precision counts fraction digits of the seconds, so HOUR TO SECOND(3) ends with
    // precisions 2 and 3.
    Node *range(int32_t start, int32_t start_precision, int32_t end, int32_t end_precision = 0) {
        return t.qualifier(t.interval_field(start, start_precision),
                           t.interval_field(end, end_precision));
    }
    // A seconds value as the parser gives it: integer and fraction digits.
    Value *seconds(const char *integer, const char *fraction) {
        // The seconds may arrive in three forms, by the length of their parts: "59" alone is an
        // integer, "59" with "999999" a double, and "5" with "1234567" a numeric. MakeInterval has
        // to read them all.
        return MakeNumeric(integer, fraction, t.pool());
    }
};

std::string describe_interval(const Value *v) {
    if (!v) return "rejected";
    const SQL_INTERVAL_STRUCT &iv = v->data.interval;
    // In the interval record a set sign flag means negative.
    std::string sign = iv.interval_sign ? "-" : "+";
    std::string precisions =
        " p" + std::to_string(v->leading_precision) + "," + std::to_string(v->seconds_precision);
    const int type = iv.interval_type;
    // The type decides which union member holds the fields, so it is worked out before either is
    // read. It must also agree with the value type.
    const bool year_month =
        type == SQL_IS_YEAR || type == SQL_IS_MONTH || type == SQL_IS_YEAR_TO_MONTH;
    EXPECT_EQ(v->value_type, year_month ? VT_INTERVAL_YM : VT_INTERVAL_DS) << type;
    if (year_month)
        return "type " + std::to_string(type) + " " + sign +
               std::to_string(iv.intval.year_month.year) + "y" +
               std::to_string(iv.intval.year_month.month) + "m" + precisions;
    // The fraction is in nanoseconds whatever precision was declared: .123 is stored as 123000000.
    const SQL_DAY_SECOND_STRUCT &ds = iv.intval.day_second;
    return "type " + std::to_string(type) + " " + sign + std::to_string(ds.day) + "d" +
           std::to_string(ds.hour) + "h" + std::to_string(ds.minute) + "m" +
           std::to_string(ds.second) + "s" + std::to_string(ds.fraction) + "ns" + precisions;
}

TEST_F(Intervals, LiteralsAgainstTheirQualifiers) {
    struct Case {
        const char *name;
        // '-' negates the whole interval and a blank leaves it positive; the stored fields
        // themselves stay unsigned.
        char sign;
        // The qualifiers are built in the fixture's tree while the table is being filled, so they
        // last for the whole test.
        Node *qualifier;
        // A day before a blank has its own field: '3 4:5' is day 3, num1 4, num2 5. The count
        // covers num1 and num2 only, so '1:7.5' has a count of 1 with 7.5 in seconds, and '4.1'
        // has a count of 0.
        IntervalFields
            fields; // parser_word, day, num1, num2, seconds, count, has_day, has_year_month
        const char *expected;
    };
    // The leading field is limited by its digits, so 100 days need DAY(3), while later fields keep
    // their natural ranges: 12 months or 24 hours are refused. Zero fields in front do not lead:
    // '0 0:0:75' is accepted as 75 seconds, but '0 0:1:75' is refused because the minute now
    // leads. Lone number for a range fills its first field. The fraction 0.99999999999 is
    // 999999999.99 nanoseconds, which rounds to 1000000000 and so becomes one more second.
    // FIELD_SECOND is valid only as a range end, FIELD_SECOND_EX only alone.
    const Case cases[] = {
        {"'99' DAY",
         ' ',
         single(FIELD_DAY),
         {0, 0, 99, 0, nullptr, 1, 0, 0},
         "type 3 +99d0h0m0s0ns p2,6"},
        {"'100' DAY", ' ', single(FIELD_DAY), {0, 0, 100, 0, nullptr, 1, 0, 0}, "rejected"},
        {"'100' DAY(3)",
         ' ',
         single(FIELD_DAY, 3),
         {0, 0, 100, 0, nullptr, 1, 0, 0},
         "type 3 +100d0h0m0s0ns p3,6"},
        {"-'5' DAY",
         '-',
         single(FIELD_DAY),
         {0, 0, 5, 0, nullptr, 1, 0, 0},
         "type 3 -5d0h0m0s0ns p2,6"},
        {"'5' DAY with two numbers",
         ' ',
         single(FIELD_DAY),
         {0, 0, 5, 6, nullptr, 2, 0, 0},
         "rejected"},
        {"'7' YEAR", ' ', single(FIELD_YEAR), {0, 0, 7, 0, nullptr, 1, 0, 0}, "type 1 +7y0m p2,6"},
        {"'11' MONTH",
         ' ',
         single(FIELD_MONTH),
         {0, 0, 11, 0, nullptr, 1, 0, 0},
         "type 2 +0y11m p2,6"},
        {"'100' MONTH", ' ', single(FIELD_MONTH), {0, 0, 100, 0, nullptr, 1, 0, 0}, "rejected"},
        {"'123' HOUR(3)",
         ' ',
         single(FIELD_HOUR, 3),
         {0, 0, 123, 0, nullptr, 1, 0, 0},
         "type 4 +0d123h0m0s0ns p3,6"},
        {"'59' MINUTE",
         ' ',
         single(FIELD_MINUTE),
         {0, 0, 59, 0, nullptr, 1, 0, 0},
         "type 5 +0d0h59m0s0ns p2,6"},
        {"'1-11' YEAR TO MONTH",
         ' ',
         range(FIELD_YEAR, 0, FIELD_MONTH),
         {0, 0, 1, 11, nullptr, 2, 0, 1},
         "type 7 +1y11m p2,6"},
        {"'1-12' YEAR TO MONTH",
         ' ',
         range(FIELD_YEAR, 0, FIELD_MONTH),
         {0, 0, 1, 12, nullptr, 2, 0, 1},
         "rejected"},
        {"'30' YEAR TO MONTH",
         ' ',
         range(FIELD_YEAR, 0, FIELD_MONTH),
         {0, 0, 30, 0, nullptr, 1, 0, 0},
         "type 7 +30y0m p2,6"},
        {"'1-2' YEAR TO MONTH without the year-month form",
         ' ',
         range(FIELD_YEAR, 0, FIELD_MONTH),
         {0, 0, 1, 2, nullptr, 2, 0, 0},
         "rejected"},
        {"'3-4' DAY: a year-month form",
         ' ',
         single(FIELD_DAY),
         {0, 0, 3, 4, nullptr, 2, 0, 1},
         "rejected"},
        {"'3 4' DAY TO HOUR",
         ' ',
         range(FIELD_DAY, 0, FIELD_HOUR),
         {0, 3, 4, 0, nullptr, 1, 1, 0},
         "type 8 +3d4h0m0s0ns p2,6"},
        {"'3' DAY TO HOUR",
         ' ',
         range(FIELD_DAY, 0, FIELD_HOUR),
         {0, 0, 3, 0, nullptr, 1, 0, 0},
         "type 8 +3d0h0m0s0ns p2,6"},
        {"'3 4:5' DAY TO HOUR",
         ' ',
         range(FIELD_DAY, 0, FIELD_HOUR),
         {0, 3, 4, 5, nullptr, 2, 1, 0},
         "rejected"},
        {"'3 4:5' DAY TO MINUTE",
         ' ',
         range(FIELD_DAY, 0, FIELD_MINUTE),
         {0, 3, 4, 5, nullptr, 2, 1, 0},
         "type 9 +3d4h5m0s0ns p2,6"},
        {"'1 23:59:59.999999' DAY TO SECOND",
         ' ',
         range(FIELD_DAY, 0, FIELD_SECOND),
         {0, 1, 23, 59, seconds("59", "999999"), 2, 1, 0},
         "type 10 +1d23h59m59s999999000ns p2,6"},
        {"'1 24:59:59' DAY TO SECOND",
         ' ',
         range(FIELD_DAY, 0, FIELD_SECOND),
         {0, 1, 24, 59, seconds("59", nullptr), 2, 1, 0},
         "rejected"},
        {"'0 0:0:75' DAY TO SECOND: the seconds lead",
         ' ',
         range(FIELD_DAY, 0, FIELD_SECOND),
         {0, 0, 0, 0, seconds("75", nullptr), 2, 1, 0},
         "type 10 +0d0h0m75s0ns p2,6"},
        {"'0 0:1:75' DAY TO SECOND",
         ' ',
         range(FIELD_DAY, 0, FIELD_SECOND),
         {0, 0, 0, 1, seconds("75", nullptr), 2, 1, 0},
         "rejected"},
        {"'4:5' HOUR TO MINUTE",
         ' ',
         range(FIELD_HOUR, 0, FIELD_MINUTE),
         {0, 0, 4, 5, nullptr, 2, 0, 0},
         "type 11 +0d4h5m0s0ns p2,6"},
        {"HOUR TO MINUTE with seconds",
         ' ',
         range(FIELD_HOUR, 0, FIELD_MINUTE),
         {0, 0, 4, 5, seconds("6", nullptr), 2, 0, 0},
         "rejected"},
        {"HOUR TO MINUTE with a day",
         ' ',
         range(FIELD_HOUR, 0, FIELD_MINUTE),
         {0, 1, 4, 5, nullptr, 2, 1, 0},
         "rejected"},
        {"'4:5:6.123' HOUR TO SECOND(3)",
         ' ',
         range(FIELD_HOUR, 0, FIELD_SECOND, 3),
         {0, 0, 4, 5, seconds("6", "123"), 2, 0, 0},
         "type 12 +0d4h5m6s123000000ns p2,3"},
        {"'4:5:6.1234' HOUR TO SECOND(3)",
         ' ',
         range(FIELD_HOUR, 0, FIELD_SECOND, 3),
         {0, 0, 4, 5, seconds("6", "1234"), 2, 0, 0},
         "rejected"},
        {"'5:30' MINUTE TO SECOND",
         ' ',
         range(FIELD_MINUTE, 0, FIELD_SECOND),
         {0, 0, 5, 30, nullptr, 2, 0, 0},
         "type 13 +0d0h5m30s0ns p2,6"},
        {"'1:7.5' MINUTE TO SECOND",
         ' ',
         range(FIELD_MINUTE, 0, FIELD_SECOND),
         {0, 0, 1, 0, seconds("7", "5"), 1, 0, 0},
         "type 13 +0d0h1m7s500000000ns p2,6"},
        {"'4.1' SECOND",
         ' ',
         single(FIELD_SECOND_EX),
         {0, 0, 0, 0, seconds("4", "1"), 0, 0, 0},
         "type 6 +0d0h0m4s100000000ns p2,6"},
        {"'42' SECOND",
         ' ',
         single(FIELD_SECOND_EX),
         {0, 0, 42, 0, nullptr, 1, 0, 0},
         "type 6 +0d0h0m42s0ns p2,6"},
        {"'5.1234567' SECOND",
         ' ',
         single(FIELD_SECOND_EX),
         {0, 0, 0, 0, seconds("5", "1234567"), 0, 0, 0},
         "rejected"},
        {"'5.1234567' SECOND(2, 7)",
         ' ',
         single(FIELD_SECOND_EX, 0, t.precision_scale(2, 7)),
         {0, 0, 0, 0, seconds("5", "1234567"), 0, 0, 0},
         "type 6 +0d0h0m5s123456700ns p2,7"},
        {"'123.5' SECOND(3, 1)",
         ' ',
         single(FIELD_SECOND_EX, 0, t.precision_scale(3, 1)),
         {0, 0, 0, 0, seconds("123", "5"), 0, 0, 0},
         "type 6 +0d0h0m123s500000000ns p3,1"},
        // A fraction that rounds up to a whole second carries into the seconds.
        {"'4.99999999999' SECOND",
         ' ',
         single(FIELD_SECOND_EX),
         {0, 0, 0, 0, MakeFloat("4.99999999999", t.pool()), 0, 0, 0},
         "type 6 +0d0h0m5s0ns p2,6"},
        {"negative seconds",
         ' ',
         single(FIELD_SECOND_EX),
         {0, 0, 0, 0, MakeFloat("-1.5", t.pool()), 0, 0, 0},
         "rejected"},
        {"seconds beyond the field",
         ' ',
         single(FIELD_SECOND_EX, 10),
         {0, 0, 0, 0, MakeFloat("1e12", t.pool()), 0, 0, 0},
         "rejected"},
        {"MONTH TO YEAR",
         ' ',
         range(FIELD_MONTH, 0, FIELD_YEAR),
         {0, 0, 1, 0, nullptr, 1, 0, 0},
         "rejected"},
        {"DAY TO MONTH",
         ' ',
         range(FIELD_DAY, 0, FIELD_MONTH),
         {0, 0, 1, 0, nullptr, 1, 0, 0},
         "rejected"},
        {"YEAR TO DAY",
         ' ',
         range(FIELD_YEAR, 0, FIELD_DAY),
         {0, 0, 1, 0, nullptr, 1, 0, 0},
         "rejected"},
        {"HOUR TO DAY",
         ' ',
         range(FIELD_HOUR, 0, FIELD_DAY),
         {0, 0, 1, 0, nullptr, 1, 0, 0},
         "rejected"},
        {"MINUTE TO HOUR",
         ' ',
         range(FIELD_MINUTE, 0, FIELD_HOUR),
         {0, 0, 1, 0, nullptr, 1, 0, 0},
         "rejected"},
        {"DAY TO SECOND written as a single second",
         ' ',
         range(FIELD_DAY, 0, FIELD_SECOND_EX),
         {0, 0, 1, 0, nullptr, 1, 0, 0},
         "rejected"},
        {"end field SECOND alone",
         ' ',
         single(FIELD_SECOND),
         {0, 0, 1, 0, nullptr, 1, 0, 0},
         "rejected"},
        {"DAY(3) TO HOUR",
         ' ',
         range(FIELD_DAY, 3, FIELD_HOUR),
         {0, 0, 123, 0, nullptr, 1, 0, 0},
         "type 8 +123d0h0m0s0ns p3,6"},
        {"YEAR TO YEAR",
         ' ',
         range(FIELD_YEAR, 0, FIELD_YEAR),
         {0, 0, 7, 0, nullptr, 1, 0, 0},
         "type 1 +7y0m p2,6"},
        {"MINUTE TO MINUTE",
         ' ',
         range(FIELD_MINUTE, 4, FIELD_MINUTE),
         {0, 0, 1234, 0, nullptr, 1, 0, 0},
         "type 5 +0d0h1234m0s0ns p4,6"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe_interval(MakeInterval(c.sign, &c.fields, c.qualifier, t.pool())),
                  c.expected)
            << c.name;
}

TEST_F(Intervals, MalformedQualifiersAreRejected) {
    // These fields are valid for a single DAY, so each refusal that uses them comes from the
    // qualifier.
    IntervalFields fields{0, 0, 1, 0, nullptr, 1, 0, 0};
    EXPECT_EQ(MakeInterval(' ', &fields, nullptr, t.pool()), nullptr);
    EXPECT_EQ(MakeInterval(' ', nullptr, single(FIELD_DAY), t.pool()), nullptr);
    // A bare field node is not enough: it has to be wrapped in a qualifier.
    EXPECT_EQ(MakeInterval(' ', &fields, t.interval_field(FIELD_DAY), t.pool()), nullptr);
    // A range with a start but no end is refused instead of being read as a single field.
    EXPECT_EQ(
        MakeInterval(' ', &fields, t.qualifier(t.interval_field(FIELD_DAY), nullptr), t.pool()),
        nullptr);
    // The single-field place is filled, but with a column node, so the node's kind has to be
    // checked as well as its presence.
    EXPECT_EQ(MakeInterval(' ', &fields, t.qualifier(nullptr, nullptr, t.col("a")), t.pool()),
              nullptr);
}

TEST(IntervalDigits, LeadingAndFractionalDigits) {
    // Zero still counts as one digit, and the last entry is the largest 32-bit value, with ten.
    const std::pair<unsigned, int> leading[] = {{0, 1},   {9, 1},      {10, 2},          {99, 2},
                                                {100, 3}, {999999, 6}, {4294967295u, 10}};
    for (auto [v, digits] : leading)
        EXPECT_EQ(qbsupp::get_prec_len(v), digits) << v;
    // The input is nanoseconds, taken as nine decimal places with trailing zeros dropped: 100000
    // is .000100000 and needs 4 digits, while 7 is .000000007 and needs all 9. Zero needs none.
    const std::pair<int, int> fractional[] = {{0, 0}, {500000000, 1}, {123000000, 3},
                                              {7, 9}, {999999999, 9}, {100000, 4}};
    for (auto [ns, digits] : fractional)
        EXPECT_EQ(qbsupp::get_sec_prec_len(ns), digits) << ns;
}

TEST(IntervalRanges, FieldsAfterTheLeadingOne) {
    auto ds = [](SQLUINTEGER d, SQLUINTEGER h, SQLUINTEGER m, SQLUINTEGER s, SQLUINTEGER f) {
        SQL_INTERVAL_STRUCT iv{};
        iv.interval_type = SQL_IS_DAY_TO_SECOND;
        iv.intval.day_second = {d, h, m, s, f};
        return iv;
    };
    // The first non-zero field leads and has no upper limit here; those after it must stay below
    // 24, 60, 60 and 1000000000. So 99 hours pass when the day is 0, while 24 hours after 1 day do
    // not.
    const std::pair<SQL_INTERVAL_STRUCT, int> cases[] = {
        {ds(1, 23, 59, 59, 999999999), 1}, {ds(1, 24, 0, 0, 0), 0},   {ds(1, 0, 60, 0, 0), 0},
        {ds(1, 0, 0, 0, 1000000000), 0},   {ds(0, 99, 59, 59, 0), 1}, {ds(0, 99, 60, 0, 0), 0},
        {ds(0, 0, 99, 59, 0), 1},          {ds(0, 0, 99, 60, 0), 0},  {ds(0, 0, 0, 99999, 5), 1},
    };
    for (const auto &[iv, valid] : cases)
        EXPECT_EQ(qbsupp::check_interval(&iv), valid)
            << iv.intval.day_second.day << " " << iv.intval.day_second.hour << " "
            << iv.intval.day_second.minute << " " << iv.intval.day_second.second;
    SQL_INTERVAL_STRUCT ym{};
    ym.interval_type = SQL_IS_YEAR_TO_MONTH;
    ym.intval.year_month = {5, 11};
    EXPECT_EQ(qbsupp::check_interval(&ym), 1);
    // Only the month changes, so the refusal is due to it alone: after a non-zero year, 11 is the
    // highest month allowed.
    ym.intval.year_month.month = 12;
    EXPECT_EQ(qbsupp::check_interval(&ym), 0);
}

TEST_F(Intervals, AllocationFailureGivesNull) {
    // Built before the sweep from the fixture's own pool, so the failures fall on the new pool and
    // on MakeInterval, not on the qualifier.
    Node *qualifier = range(FIELD_DAY, 0, FIELD_MINUTE);
    qbtest::sweep_alloc_failures([&] {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        if (!pool) return;
        // These are the fields of '1 2:3': day 1 in its own place, then two counted numbers for
        // the hour and the minute.
        IntervalFields fields{0, 1, 2, 3, nullptr, 2, 1, 0};
        Value *v = MakeInterval(' ', &fields, qualifier, pool);
        // A failed allocation may give null but not a half-filled interval: whatever comes back
        // must match in full.
        if (v) {
            EXPECT_EQ(describe_interval(v), "type 9 +1d2h3m0s0ns p2,6");
        }
        qb_mem_release_handle(pool);
    });
}

} // namespace
