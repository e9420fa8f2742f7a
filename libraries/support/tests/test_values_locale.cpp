// Values and functions read and write the same text in every locale: the
// tests run under a comma-decimal locale (de_DE.ISO-8859-1, built with
// localedef into a private LOCPATH when the system lacks it), with the C
// library in the C locale as the oracle.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datetime_text.h"
#include "qbsupp/functions.h"
#include "qbsupp/parsetree.h"
#include "qbsupp/value.h"
#include "qbsupp/value_compare.h"
#include "qbsupp/value_text.h"
#include "support.h"
#include "support_evaluator.h"
#include "tempdir.h"
#include "value_builders.h"

namespace {

constexpr const char *comma_locale = "de_DE.ISO-8859-1";

// Switches the whole process to the comma-decimal locale for the test's
// life and back to "C" after it.
class CommaLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::setlocale(LC_ALL, comma_locale)) {
            const std::string command = "localedef -i de_DE -f ISO-8859-1 '" +
                                        dir_.file(comma_locale) + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) == 0) {
                ::setenv("LOCPATH", dir_.path().c_str(), 1);
                std::setlocale(LC_ALL, comma_locale);
            }
        }
        const char *now = std::setlocale(LC_ALL, nullptr);
        if (!now || std::strcmp(now, comma_locale) != 0)
            GTEST_SKIP() << "no " << comma_locale << " locale and no localedef to build it";
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
        qb_mem_release_handle(pool);
    }

    qbtest::TempDir dir_;
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    qbtest::ValueMaker make{pool};
};

bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// A text value reads as the C library reads it in the C locale: the point
// is '.', a comma ends the number.
TEST_F(CommaLocale, TextReadsAsADoubleWithAPoint) {
    const char *const texts[] = {
        "2.5",
        "-2.5",
        "+0.125",
        "  7.75x",
        "1,5",
        "1e3",
        "1.5E-3",
        "-.5",
        "5.",
        ".",
        "",
        "abc",
        "--5",
        "+-5",
        "0x1p3",
        "0X1.8p1",
        "-0x10",
        "0x",
        "inf",
        "-Infinity",
        "nan",
        "NAN(1)",
        "1e400",
        "-1e400",
        "1e-400",
        "4.9e-324",
        "2.2250738585072014e-308",
        "0.000"
        "0001e-320",
        "\t\n 3",
        "1e99999999999999999999",
        "123456789012345678901234567890",
    };
    for (const char *text : texts) {
        const double expected = qbtest::c_strtod(text);
        EXPECT_TRUE(same(get_double_from_value(make.string(text)), expected))
            << "'" << text << "' gives " << get_double_from_value(make.string(text)) << ", strtod "
            << expected;
    }
    // The same text compares equal with the double it reads as.
    EXPECT_EQ(compare_values(make.real(2.5), make.string("2.5")), 0);
    EXPECT_NE(compare_values(make.real(2.5), make.string("2")), 0);
}

// Rendered text keeps the point, and the functions that read or write
// numbers, names and letters behave as in the C locale.
TEST_F(CommaLocale, RenderedTextAndFunctionsIgnoreTheLocale) {
    char buffer[QB_VALUE_TEXT_SIZE];
    EXPECT_STREQ(value_as_text(make.real(1.5), buffer), "1.5");
    EXPECT_STREQ(value_as_text(make.real(-1e-7), buffer), "-1e-07");
    EXPECT_STREQ(value_as_text(make.real(0.1234567), buffer), "0.1234567");

    struct Case {
        const char *name;
        std::vector<std::string> arguments;
        const char *expected;
    };
    const Case cases[] = {
        {"CCUR",
         {"1.5"},
         "'\xC2\xA3"
         "1.500000'"},
        {"VAL", {"'1.5e1'"}, "15"},
        {"VAL", {"'1,5'"}, "1"},
        {"SQRT", {"'2.25'"}, "1.5"},
        {"ROUND", {"'2.675'", "1"}, "2.7"},
        {"UCASE", {"'a\xE4'"}, "'A\xE4'"}, // only ASCII letters change case
        {"LCASE", {"'\xC4Z'"}, "'\xC4z'"},
        {"DAYNAME", {"D:2001-03-15"}, "'Thursday'"},
        {"MONTHNAME", {"D:2001-03-15"}, "'March'"},
        {"SOUNDEX", {"'\xC4rger'"}, "NULL"}, // no ASCII letter first
    };
    // Function names match with ASCII case folding only.
    EXPECT_EQ(sql92_get_function_id("ucase", 0), QB_FN_UCASE);
    EXPECT_EQ(sql92_get_function_id("Timestampdiff", 0), QB_FN_TIMESTAMPDIFF);
    EXPECT_EQ(sql92_get_function_id("\xC1"
                                    "BS",
                                    0),
              QB_FUNCTION_UNKNOWN);

    qbtest::Evaluator e;
    for (const Case &c : cases)
        EXPECT_EQ(e.call(c.name, c.arguments).text, c.expected) << c.name << " " << c.arguments[0];
}

} // namespace

namespace {

// The literal builders read their digits with a point whatever the locale:
// 1.5 is one and a half, never 1.
TEST_F(CommaLocale, LiteralBuildersReadAPoint) {
    Value *a = MakeNumeric("1", "5", pool);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->value_type, VT_DOUBLE);
    EXPECT_EQ(a->data.real, 1.5);
    Value *b = MakeNumeric(nullptr, "25", pool);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data.real, 0.25);
    char text[] = "2.75e2";
    Value *c = MakeFloat(text, pool);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->data.real, 275.0);
}

} // namespace
