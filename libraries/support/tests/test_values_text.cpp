// Values as text: golden text for every form, the caller's delimiters,
// interval literals, and the sized renderers' bounds.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "internal/value_text.h"
#include "qbsupp/value_text.h"
#include "support.h"
#include "value_builders.h"

namespace {

// Fixture for the rendering tests. Its table of values and exact texts serves both the golden test
// and the test that cuts each text at each size, so a row added there is checked both ways.
class Text : public ::testing::Test {
  protected:
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    qbtest::ValueMaker make{pool};
    void TearDown() override { qb_mem_release_handle(pool); }

    // text is a std::string because its size is also the full length the sized renderer must
    // report.
    struct Golden {
        const char *what;
        Value *value;
        std::string text;
    };

    // Builds the rows anew on each call, because the values come from the pool of the running
    // test. A double is written in fixed form when six places read back exactly. 0.1234567 needs a
    // seventh place, and 1e-7 would become 0.000000, so it turns to an exponent, while 1e20 stays
    // fixed with all its digits.
    std::vector<Golden> value_rows() {
        // A numeric loses its trailing zeros, so 1250 at scale 2 is 12.5, and a negative scale
        // adds zeros, so 12 at scale -2 is 1200. A timestamp drops its fraction. The NULL literal
        // has a blank on either side, unlike the plain NULL given for a value whose indicator is
        // set.
        return {
            {"integer", make.integer(42), "42"},
            {"negative integer", make.integer(INT32_MIN), "-2147483648"},
            {"bit", make.integer(1, VT_BIT_STRING), "1"},
            {"double", make.real(1.5), "1.5"},
            {"whole double", make.real(2.0), "2"},
            {"zero", make.real(0.0), "0"},
            {"hundred", make.real(100.0), "100"},
            {"negative double", make.real(-0.25), "-0.25"},
            {"six places that read back", make.real(0.125), "0.125"},
            {"more than six places", make.real(0.1234567), "0.1234567"},
            {"below six places", make.real(1e-7), "1e-07"},
            {"negative, below six places", make.real(-1e-7), "-1e-07"},
            {"no shorter fixed form", make.real(0.1), "0.1"},
            {"large double", make.real(1e20), "100000000000000000000"},
            {"numeric", make.numeric(1250, 2), "12.5"},
            {"negative numeric", make.numeric(5, 3, true), "-0.005"},
            {"numeric of negative scale", make.numeric(12, -2), "1200"},
            {"big integer", make.bigint(-9000000000LL), "-9000000000"},
            {"most negative big integer", make.bigint(INT64_MIN), "-9223372036854775808"},
            {"string", make.string("O'Brien"), "'O''Brien'"},
            {"empty string", make.string(""), "''"},
            {"quotes", make.string("''"), "''''''"},
            {"binary", make.binary("\x0a\xff"), "B'0AFF'"},
            {"empty binary", make.binary(""), "B''"},
            {"date", make.date(2001, 2, 3), "{d'2001-02-03'}"},
            {"early date", make.date(7, 1, 1), "{d'0007-01-01'}"},
            {"time", make.time(9, 5, 0), "{t'09:05:00'}"},
            {"timestamp", make.timestamp(2001, 2, 3, 4, 5, 6, 789), "{ts'2001-02-03 04:05:06'}"},
            {"interval", make.interval(SQL_IS_DAY, false, 5), "{INTERVAL '5' DAY}"},
            {"year-month interval", make.interval(SQL_IS_YEAR_TO_MONTH, true, 1, 6),
             "{INTERVAL -'1-06' YEAR TO MONTH}"},
            {"NULL literal", make.of_type(VT_NULL), " NULL "},
        };
    }
};

TEST_F(Text, GoldenTextOfEveryType) {
    for (const Golden &g : value_rows()) {
        char buffer[QB_VALUE_TEXT_SIZE];
        std::memset(buffer, '#', sizeof buffer);
        const char *text = value_as_text(g.value, buffer);
        // A value with a text form is rendered into the caller's buffer, and that same pointer
        // comes back.
        EXPECT_EQ(text, buffer) << g.what;
        EXPECT_EQ(std::string(text), g.text) << g.what;
        // The NUL sits at index size(), so size() + 1 is the first byte that must be untouched:
        // index 3 for "42".
        EXPECT_EQ(buffer[g.text.size() + 1], '#') << g.what << ": wrote past the text";
    }
}

// Pins down which calls write to the buffer and which leave it alone.
TEST_F(Text, NullValuesAndTypesWithoutAForm) {
    char buffer[16] = "untouched";
    // For a NULL value, and for a null pointer, the text comes back from elsewhere and the buffer
    // stays as it was. Callers must therefore use the returned pointer and not read their buffer.
    EXPECT_STREQ(value_as_text(make.null(VT_STRING), buffer), "NULL");
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_STREQ(value_as_text(nullptr, buffer), "NULL");
    for (int32_t type : {VT_USER, VT_CURRENT_DATE, VT_LONG_VARCHAR, 6}) {
        // Here the buffer is returned with its old contents, so a caller of the unsized form has
        // to terminate it beforehand.
        EXPECT_EQ(value_as_text(make.of_type(type), buffer), buffer) << type;
        EXPECT_STREQ(buffer, "untouched") << type;
    }

    // The sized form reports "NULL" too, and gives a type without a form
    // the empty text.
    size_t full = 99;
    EXPECT_STREQ(value_as_text_n(make.null(), buffer, sizeof buffer, &full), "NULL");
    // The length of "NULL" is reported even though nothing went into the buffer.
    EXPECT_EQ(full, 4u);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_STREQ(value_as_text_n(make.of_type(VT_USER), buffer, sizeof buffer, &full), "");
    EXPECT_EQ(full, 0u);
}

// The double form is "%f" with its trailing zeros removed; checked against
// the C library on extremes and on random doubles of every magnitude.
// The C library is the oracle: its "%f" text, trimmed, wherever strtod
// reads that back as the same double; anything else must read back
// exactly and be no longer than the C library's "%.17g".
TEST_F(Text, DoublesReadBackAsThemselves) {
    // The expected fixed form: 2.0 prints as 2.000000, is cut to "2." and then loses the point.
    // 400 bytes are enough, since -DBL_MAX has a sign, 309 digits, a point and six places. inf and
    // nan contain no point and stay whole.
    auto fixed = [](double d) {
        char text[400];
        std::snprintf(text, sizeof text, "%f", d);
        std::string s = text;
        if (s.find('.') != std::string::npos) {
            s.erase(s.find_last_not_of('0') + 1);
            if (s.back() == '.') s.pop_back();
        }
        return s;
    };
    // Compares bits, so -0.0 differs from 0.0 and the sign of zero must survive; any NaN matches
    // any other.
    auto same = [](double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
    };
    std::vector<double> samples = {DBL_MAX, -DBL_MAX,  DBL_MIN,   -DBL_MIN, 5e-324,
                                   0.5,     0.0000005, 0.0000015, 2.5e-6,   123456789.125,
                                   -0.0,    INFINITY,  -INFINITY, NAN,      9007199254740993.0};
    // The fixed seed brings back the same samples on each run of a build, so a failure can be
    // repeated.
    std::mt19937_64 random(24);
    for (int i = 0; i < 3000; ++i) {
        // Random bits taken as a double spread over the whole range of exponents; infinities and
        // NaNs among them are dropped, as they are already listed above.
        uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) samples.push_back(d);
        // A second family of ordinary decimals: a whole number from -1000000 to 1000000 divided by
        // a power of ten from 1 to 10^8. Random bits would hardly ever give such values.
        samples.push_back(static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) /
                          std::pow(10.0, static_cast<double>(random() % 9)));
    }
    for (double d : samples) {
        char buffer[QB_VALUE_TEXT_SIZE];
        const std::string text = value_as_text(make.real(d), buffer);
        const std::string f = fixed(d);
        // Where the trimmed "%f" text reads back, exactly that text is required, even if an
        // exponent form would be shorter. snprintf and strtod follow the process locale, so this
        // oracle needs the C locale.
        if (same(std::strtod(f.c_str(), nullptr), d)) {
            ASSERT_EQ(text, f) << d;
            continue;
        }
        // Otherwise the text must read back to the same bits and be no longer than 17 significant
        // digits would make it. For 1e-7 the fixed form is just 0, while "1e-07" passes with 5
        // characters.
        ASSERT_TRUE(same(std::strtod(text.c_str(), nullptr), d)) << text;
        char g[64];
        std::snprintf(g, sizeof g, "%.17g", d);
        ASSERT_LE(text.size(), std::strlen(g)) << text;
    }
    char buffer[QB_VALUE_TEXT_SIZE];
    // A minus sign and 309 digits make 310, so a value buffer needs at least 311 bytes with the
    // NUL.
    EXPECT_EQ(std::strlen(value_as_text(make.real(-DBL_MAX), buffer)), 310u);
}

// value_as_text_ex takes an opening and a closing text each for dates, times, timestamps and
// binaries; other types render as in value_as_text and ignore them.
TEST_F(Text, CallersDelimiters) {
    struct Case {
        const char *what;
        Value *value;
        int32_t mode;
        std::string text;
    };
    // Mode 0 writes a timestamp in full. Mode 1 leaves out a time of midnight, leaves out a date
    // whose fields are all zero and then writes the time with hyphens, and gives a bare NULL when
    // everything is zero. A single date field that is not zero keeps the date, as in 0000-00-03.
    // An empty binary gives '' without the caller's delimiters.
    const Case cases[] = {
        {"NULL", make.null(VT_DATE), 0, "NULL"},
        {"date", make.date(2001, 2, 3), 0, "<d2001-02-03d>"},
        {"time", make.time(12, 30, 0), 0, "<t12:30:00t>"},
        {"binary", make.binary("\x0a\xff"), 0, "<b0AFFb>"},
        {"empty binary", make.binary(""), 0, "''"},
        {"timestamp", make.timestamp(2001, 2, 3, 4, 5, 6, 7), 0, "<s2001-02-03 04:05:06s>"},
        {"midnight, mode 0", make.timestamp(2001, 2, 3, 0, 0, 0), 0, "<s2001-02-03 00:00:00s>"},
        {"midnight", make.timestamp(2001, 2, 3, 0, 0, 0), 1, "<s2001-02-03s>"},
        {"time only", make.timestamp(0, 0, 0, 12, 30, 0), 1, "<s12-30-00s>"},
        {"all zero", make.timestamp(0, 0, 0, 0, 0, 0), 1, "NULL"},
        {"all zero, mode 0", make.timestamp(0, 0, 0, 0, 0, 0), 0, "<s0000-00-00 00:00:00s>"},
        {"full timestamp, mode 1", make.timestamp(2001, 2, 3, 4, 5, 6), 1,
         "<s2001-02-03 04:05:06s>"},
        {"day but no month", make.timestamp(0, 0, 3, 0, 0, 0), 1, "<s0000-00-03s>"},
        {"other types as value_as_text", make.string("it's"), 1, "'it''s'"},
        {"interval", make.interval(SQL_IS_HOUR, true, 0, 3), 0, "{INTERVAL -'3' HOUR}"},
    };
    // All eight delimiters differ, so one taken from the wrong type or the wrong side shows in the
    // text.
    for (const Case &c : cases) {
        char buffer[QB_VALUE_TEXT_SIZE];
        EXPECT_EQ(std::string(value_as_text_ex(c.value, buffer, "<d", "d>", "<t", "t>", "<s", "s>",
                                               "<b", "b>", c.mode)),
                  c.text)
            << c.what;
    }
    char buffer[QB_VALUE_TEXT_SIZE];
    // A null delimiter counts as empty, so only the bare date is left.
    EXPECT_STREQ(value_as_text_ex(make.date(2001, 2, 3), buffer, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, 0),
                 "2001-02-03");
    EXPECT_STREQ(
        value_as_text_ex(make.binary("\x01"), buffer, "", "", "", "", "", "", "X'", "'", 0),
        "X'01'");
}

// Every cut of every golden text: the sized forms keep size - 1 characters
// and a NUL, write nothing past size and always report the full length.
TEST_F(Text, SizedFormsCutAtTheSizeAndReportTheFullLength) {
    std::vector<Golden> rows = value_rows();
    // Each of the 300 quotes is doubled and two more enclose the text, which makes 602 characters.
    // Cuts can therefore fall inside a doubled quote.
    rows.push_back({"long string", make.string(std::string(300, '\'')), std::string(602, '\'')});
    std::string hex;
    for (int i = 0; i < 300; ++i)
        hex += "7F";
    // Two hex digits for each byte, plus the B and two quotes, give 603 characters.
    rows.push_back({"long binary", make.binary(std::string(300, '\x7f')), "B'" + hex + "'"});
    for (const Golden &g : rows) {
        const size_t n = g.text.size();
        // The largest size tried is n + 2, so buffer[size] below stays inside these n + 8 bytes.
        std::vector<char> buffer(n + 8);
        // Size 0 allows no write at all, n + 1 is the first size that holds the whole text with
        // its NUL, and n + 2 checks that a spare byte changes nothing.
        for (size_t size = 0; size <= n + 2; ++size) {
            std::fill(buffer.begin(), buffer.end(), '#');
            size_t full = 0;
            const char *text = value_as_text_n(g.value, buffer.data(), size, &full);
            // full never depends on size, so a caller can detect a cut by full >= size and
            // allocate full + 1 bytes.
            ASSERT_EQ(full, n) << g.what << " size " << size;
            ASSERT_EQ(text, buffer.data());
            if (size > 0) {
                // One byte of size goes to the NUL: "42" at size 2 becomes "4".
                ASSERT_EQ(std::string(buffer.data()), g.text.substr(0, size - 1))
                    << g.what << " size " << size;
            }
            // At size 0 this is buffer[0], so even a lone NUL would be caught.
            ASSERT_EQ(buffer[size], '#') << g.what << " size " << size;

            std::fill(buffer.begin(), buffer.end(), '#');
            // Empty delimiters change some of the texts, so the golden text does not apply here;
            // only the bound and the cut length are checked.
            value_as_text_ex_n(g.value, buffer.data(), size, &full, "", "", "", "", "", "", "", "",
                               0);
            ASSERT_EQ(buffer[size], '#') << g.what << " size " << size;
            if (size > 0) {
                ASSERT_EQ(std::strlen(buffer.data()), std::min(size - 1, full)) << g.what;
            }
        }
    }
    // Measuring without a buffer.
    size_t full = 0;
    // A null buffer is allowed with size 0. 'abc' with its quotes measures 5, and the date below
    // measures 10 characters plus two braces, 12.
    value_as_text_n(make.string("abc"), nullptr, 0, &full);
    EXPECT_EQ(full, 5u);
    value_as_text_ex_n(make.date(2001, 2, 3), nullptr, 0, &full, "{", "}", "", "", "", "", "", "",
                       0);
    EXPECT_EQ(full, 12u);
}

// Renders each interval twice, as a full literal and as its bare fields.
TEST_F(Text, IntervalsOfEveryTypeWithAndWithoutKeywords) {
    struct Case {
        Value *value;
        const char *keywords, *bare;
    };
    // The first field is not padded and later ones have two digits, so 1 year 6 months is 1-06. A
    // leading precision of 2 or 0 is not printed, nor is a seconds precision of 6 or 0; others
    // are, as in YEAR(3). A lone SECOND prints both once the seconds precision needs showing, as
    // in SECOND(2,3). The precision does not shorten the fraction: it loses only its trailing
    // zeros, so 250000000 becomes .25.
    const Case cases[] = {
        {make.interval(SQL_IS_YEAR, false, 5), "INTERVAL '5' YEAR", "5"},
        {make.interval(SQL_IS_YEAR, true, 123, 0, 0, 0, 0, 3), "INTERVAL -'123' YEAR(3)", "-123"},
        {make.interval(SQL_IS_MONTH, false, 0, 14), "INTERVAL '14' MONTH", "14"},
        {make.interval(SQL_IS_MONTH, false, 0, 1, 0, 0, 0, 0), "INTERVAL '1' MONTH", "1"},
        {make.interval(SQL_IS_DAY, false, 100, 0, 0, 0, 0, 3), "INTERVAL '100' DAY(3)", "100"},
        {make.interval(SQL_IS_HOUR, true, 0, 7), "INTERVAL -'7' HOUR", "-7"},
        {make.interval(SQL_IS_HOUR, false, 0, 100, 0, 0, 0, 3), "INTERVAL '100' HOUR(3)", "100"},
        {make.interval(SQL_IS_MINUTE, false, 0, 0, 90, 0, 0, 4), "INTERVAL '90' MINUTE(4)", "90"},
        {make.interval(SQL_IS_SECOND, false, 0, 0, 0, 5), "INTERVAL '5' SECOND", "5"},
        {make.interval(SQL_IS_SECOND, false, 0, 0, 0, 5, 250000000), "INTERVAL '5.25' SECOND",
         "5.25"},
        {make.interval(SQL_IS_SECOND, false, 0, 0, 0, 5, 250000000, 2, 3),
         "INTERVAL '5.25' SECOND(2,3)", "5.25"},
        {make.interval(SQL_IS_SECOND, true, 0, 0, 0, 0, 7, 3, 9),
         "INTERVAL -'0.000000007' SECOND(3,9)", "-0.000000007"},
        {make.interval(SQL_IS_YEAR_TO_MONTH, true, 1, 6), "INTERVAL -'1-06' YEAR TO MONTH",
         "-1-06"},
        {make.interval(SQL_IS_YEAR_TO_MONTH, false, 100, 11, 0, 0, 0, 3),
         "INTERVAL '100-11' YEAR(3) TO MONTH", "100-11"},
        {make.interval(SQL_IS_DAY_TO_HOUR, false, 1, 2), "INTERVAL '1 02' DAY TO HOUR", "1 02"},
        {make.interval(SQL_IS_DAY_TO_HOUR, true, 999, 23, 0, 0, 0, 3),
         "INTERVAL -'999 23' DAY(3) TO HOUR", "-999 23"},
        {make.interval(SQL_IS_DAY_TO_MINUTE, false, 1, 2, 3), "INTERVAL '1 02:03' DAY TO MINUTE",
         "1 02:03"},
        {make.interval(SQL_IS_DAY_TO_MINUTE, true, 365, 23, 59, 0, 0, 3),
         "INTERVAL -'365 23:59' DAY(3) TO MINUTE", "-365 23:59"},
        {make.interval(SQL_IS_DAY_TO_SECOND, false, 1, 2, 3, 4),
         "INTERVAL '1 02:03:04' DAY TO SECOND", "1 02:03:04"},
        {make.interval(SQL_IS_DAY_TO_SECOND, false, 1, 2, 3, 4, 0, 2, 3),
         "INTERVAL '1 02:03:04' DAY TO SECOND(3)", "1 02:03:04"},
        {make.interval(SQL_IS_DAY_TO_SECOND, false, 1, 2, 3, 4, 500000000, 4, 0),
         "INTERVAL '1 02:03:04.5' DAY(4) TO SECOND", "1 02:03:04.5"},
        {make.interval(SQL_IS_HOUR_TO_MINUTE, false, 0, 2, 30), "INTERVAL '2:30' HOUR TO MINUTE",
         "2:30"},
        {make.interval(SQL_IS_HOUR_TO_MINUTE, false, 0, 120, 5, 0, 0, 3),
         "INTERVAL '120:05' HOUR(3) TO MINUTE", "120:05"},
        {make.interval(SQL_IS_HOUR_TO_SECOND, true, 0, 12, 0, 9, 123450000),
         "INTERVAL -'12:00:09.12345' HOUR TO SECOND", "-12:00:09.12345"},
        {make.interval(SQL_IS_HOUR_TO_SECOND, false, 0, 1, 2, 3, 0, 5, 1),
         "INTERVAL '1:02:03' HOUR(5) TO SECOND(1)", "1:02:03"},
        {make.interval(SQL_IS_MINUTE_TO_SECOND, false, 0, 0, 5, 7),
         "INTERVAL '5:07' MINUTE TO SECOND", "5:07"},
        {make.interval(SQL_IS_MINUTE_TO_SECOND, false, 0, 0, 100, 7, 0, 3, 6),
         "INTERVAL '100:07' MINUTE(3) TO SECOND", "100:07"},
        {make.interval(SQL_IS_MINUTE_TO_SECOND, false, 0, 0, 5, 7, 100, 2, 9),
         "INTERVAL '5:07.0000001' MINUTE TO SECOND(9)", "5:07.0000001"},
    };
    for (const Case &c : cases) {
        char buffer[QB_INTERVAL_TEXT_SIZE];
        // With 1 the sign stands before the opening quote; with 0 the keywords and quotes go and
        // the sign leads the fields.
        interval_as_text(c.value, buffer, 1);
        EXPECT_STREQ(buffer, c.keywords);
        interval_as_text(c.value, buffer, 0);
        EXPECT_STREQ(buffer, c.bare) << c.keywords;
    }

    // A code outside the enumeration (a damaged record) shows no fields but
    // still closes its quote; the code is read as a word, never as the
    // enumeration.
    for (int32_t code : {0, 14, -1, INT32_MAX}) {
        Value *unknown = make.interval(SQL_IS_DAY, true, 5);
        // The code is copied in as raw bytes, so no value outside the enumeration is ever formed
        // as one. The interval is negative, and its sign must still appear although no field does.
        std::memcpy(&unknown->data.interval.interval_type, &code, sizeof code);
        char buffer[QB_INTERVAL_TEXT_SIZE];
        interval_as_text(unknown, buffer, 1);
        EXPECT_STREQ(buffer, "INTERVAL -''") << code;
        interval_as_text(unknown, buffer, 0);
        EXPECT_STREQ(buffer, "-") << code;
        char braced[QB_VALUE_TEXT_SIZE];
        size_t full = 0;
        EXPECT_STREQ(value_as_text_n(unknown, braced, sizeof braced, &full), "{INTERVAL -''}")
            << code;
        // INTERVAL, a blank, the sign, two quotes and two braces add up to 14.
        EXPECT_EQ(full, 14u);
    }
}

// The widest fields and precisions a record can hold still fit the
// documented size, and interval_as_text writes only its text.
TEST_F(Text, LargestIntervalFitsItsBuffer) {
    // UINT32_MAX is the widest field at ten digits, and INT32_MIN the widest precision at eleven
    // characters with its sign. The oversized fraction is held at .999999999, so it never takes
    // more than nine digits.
    Value *v = make.interval(SQL_IS_DAY_TO_SECOND, true, UINT32_MAX, UINT32_MAX, UINT32_MAX,
                             UINT32_MAX, UINT32_MAX, INT32_MIN, INT32_MIN);
    std::string expected = "INTERVAL -'4294967295 4294967295:4294967295:4294967295.999999999' "
                           "DAY(-2147483648) TO SECOND(-2147483648)";
    // Strictly less, because the NUL needs a byte too.
    ASSERT_LT(expected.size(), static_cast<size_t>(QB_INTERVAL_TEXT_SIZE));
    // The heap block ends with the NUL, so one byte written beyond the text would fall outside it.
    std::vector<char> exact(expected.size() + 1);
    interval_as_text(v, exact.data(), 1);
    EXPECT_EQ(std::string(exact.data()), expected);

    char braced[QB_VALUE_TEXT_SIZE];
    EXPECT_EQ(std::string(value_as_text(v, braced)), "{" + expected + "}");
}

// The nanoseconds are written as nine digits with leading zeros, then the trailing zeros are cut:
// 100 is 000000100 and becomes 0000001. Zero leaves an empty text, and 1000000000 or more is held
// at nine nines.
TEST(FractionText, NineDigitsWithoutTrailingZeros) {
    struct Case {
        uint32_t nanoseconds;
        const char *text;
    };
    const Case cases[] = {
        {500000000, "5"},          {123450000, "12345"},      {7, "000000007"},
        {999999999, "999999999"},  {100, "0000001"},          {0, ""},
        {1000000000, "999999999"}, {UINT32_MAX, "999999999"},
    };
    for (const Case &c : cases) {
        // One byte more than the documented size serves as guard. fraction_text_size must include
        // the NUL, since nine nines and their terminator fill ten bytes.
        char out[qbsupp::fraction_text_size + 1];
        std::memset(out, '#', sizeof out);
        qbsupp::make_int_fract_str(c.nanoseconds, out);
        EXPECT_STREQ(out, c.text) << c.nanoseconds;
        EXPECT_EQ(out[qbsupp::fraction_text_size], '#') << c.nanoseconds;
    }
}

} // namespace
