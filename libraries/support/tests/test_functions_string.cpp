// The string functions, one call per row.  Every row runs twice: with
// plain string arguments and with every string argument in a long buffer.
#include <string>
#include <vector>

#include "internal/functions.h"
#include "qbsupp/longdata.h"
#include "support.h"
#include "support_evaluator.h"

namespace {

struct Case {
    const char *name;
    std::vector<std::string> arguments;
    const char *expected;
};

const Case cases[] = {
    // Lengths and codes.
    {"LENGTH", {"'abc  '"}, "3"},
    {"LENGTH", {"'   '"}, "0"},
    {"LENGTH", {"''"}, "0"},
    {"LENGTH", {"' a\t'"}, "3"}, // only blanks are trimmed
    {"CHAR_LENGTH", {"'abc  '"}, "5"},
    {"CHARACTER_LENGTH", {"'abc  '"}, "5"},
    {"OCTET_LENGTH", {"'abc  '"}, "5"},
    {"CHAR_LENGTH", {"''"}, "0"},
    {"BIT_LENGTH", {"'abc  '"}, "40"},
    {"BIT_LENGTH", {"''"}, "0"},
    {"ASCII", {"'abc'"}, "97"},
    {"ASCII", {"''"}, "0"},
    {"ASCII", {"'\xE9t\xE9'"}, "-23"},
    {"ASCII", {"' '"}, "32"},
    {"CHAR", {"65"}, "'A'"},
    {"CHAR", {"321"}, "'A'"}, // the low 8 bits
    {"CHAR", {"-191"}, "'A'"},
    // Case: ASCII letters only.
    {"UCASE", {"'abc Xyz 1'"}, "'ABC XYZ 1'"},
    {"UPPER", {"'caf\xE9'"}, "'CAF\xE9'"},
    {"LCASE", {"'ABC xYZ 1 '"}, "'abc xyz 1 '"},
    {"LOWER", {"'CAF\xC9'"}, "'caf\xC9'"},
    {"UCASE", {"''"}, "''"},
    // Trimming.
    {"LTRIM", {"'  ab  '"}, "'ab  '"},
    {"LTRIM", {"'   '"}, "''"},
    {"LTRIM", {"'\t a'"}, "'\t a'"},
    {"RTRIM", {"'  ab  '"}, "'  ab'"},
    {"RTRIM", {"'a\t '"}, "'a\t'"},
    {"RTRIM", {"''"}, "''"},
    // Extraction.
    {"LEFT", {"'abc'", "2"}, "'ab'"},
    {"LEFT", {"'abc'", "-1"}, "'abc'"},
    {"LEFT", {"'abc'", "5"}, "'abc'"},
    {"LEFT", {"'abc'", "0"}, "''"},
    {"LEFT", {"'ab  '", "3"}, "'ab '"}, // trailing blanks stay
    {"RIGHT", {"'abc  '", "2"}, "'bc'"},
    {"RIGHT", {"'abc'", "0"}, "''"},
    {"RIGHT", {"'abc'", "-1"}, "'abc'"},
    {"RIGHT", {"'abc  '", "9"}, "'abc'"},
    {"SUBSTRING", {"'abc'", "3", "1"}, "'c'"},
    {"SUBSTRING", {"'abc'", "2", "0"}, "'bc'"},
    {"SUBSTRING", {"'abc  '", "2"}, "'bc'"},
    {"SUBSTRING", {"'abc'", "4"}, "''"},
    {"SUBSTRING", {"'abc'", "0", "2"}, "''"},
    {"SUBSTRING", {"'abc'", "-1", "3"}, "''"},
    {"SUBSTRING", {"'abcdef'", "5", "10"}, "'ef'"},
    {"SUBSTRING", {"'abcdef'", "2", "2147483647"}, "'bcdef'"},
    {"SUBSTRING", {"'abc'", "2", "-1"}, "''"}, // a negative length is empty
    {"SUBSTR", {"'abcdef'", "2", "3"}, "'bcd'"},
    {"MID", {"'abcdef'", "3"}, "'cdef'"},
    {"MID", {"'abc   '", "3", "5"}, "'c'"},
    // Search.
    {"POSITION", {"'b'", "'abc'"}, "2"},
    {"POSITION", {"' '", "'abc'"}, "1"}, // the pattern trims to empty
    {"POSITION", {"''", "'abc'"}, "1"},
    {"POSITION", {"'c  '", "'abc'"}, "3"},
    {"POSITION", {"'bc'", "'abc  '"}, "2"},
    {"POSITION", {"'x'", "'abc'"}, "0"},
    {"POSITION", {"'abcd'", "'abc'"}, "0"},
    {"POSITION", {"'a'", "''"}, "0"},
    {"LOCATE", {"'b'", "'abcb'", "3"}, "4"},
    {"LOCATE", {"'b'", "'abcb'"}, "2"},
    {"LOCATE", {"'b'", "'abcb'", "NULL"}, "2"},
    {"LOCATE", {"'b'", "'abcb'", "0"}, "2"},
    {"LOCATE", {"'b'", "'abcb'", "-7"}, "2"},
    {"LOCATE", {"'bc'", "'abcbc'", "3"}, "4"},
    {"LOCATE", {"''", "'abc'", "2"}, "2"},
    {"LOCATE", {"''", "'abc'", "4"}, "4"},
    {"LOCATE", {"''", "'abc'", "5"}, "0"},
    {"LOCATE", {"'c'", "'abc'", "5"}, "0"},
    {"LOCATE", {"'c'", "'abc'", "4"}, "0"},
    {"LOCATE", {"'c'", "'abc'", "2147483647"}, "0"},
    {"LOCATE", {"'b '", "'abcb'"}, "0"}, // no trimming
    {"LOCATE", {"'x'", "'abc'"}, "0"},
    // Construction.
    {"SPACE", {"3"}, "'   '"},
    {"SPACE", {"0"}, "''"},
    {"SPACE", {"-3"}, "''"},
    {"REPEAT", {"'ab '", "3"}, "'ababab'"},
    {"REPEAT", {"'x'", "0"}, "''"},
    {"REPEAT", {"'x'", "-2"}, "''"}, // a negative count is empty
    {"REPEAT", {"''", "2147483647"}, "''"},
    {"REPEAT", {"'   '", "3"}, "''"},
    {"CONCAT", {"'ab  '", "'cd '"}, "'abcd'"},
    {"CONCAT", {"''", "''"}, "''"},
    {"CONCAT", {"'  '", "'x'"}, "'x'"},
    {"CONCAT", {"'a\t '", "' b'"}, "'a\t b'"},
    {"INSERT", {"'abcdef'", "3", "2", "'XY'"}, "'abXYef'"},
    {"INSERT", {"'abcdef'", "1", "2", "'XY'"}, "'XYcdef'"},
    {"INSERT", {"'abc'", "9", "1", "'XY'"}, "'abcXY'"},
    {"INSERT", {"'abc'", "4", "0", "'XY'"}, "'abcXY'"},
    {"INSERT", {"'abc'", "3", "1", "'XY'"}, "'abXY'"},
    {"INSERT", {"'abc'", "0", "1", "'XY'"}, "'XYbc'"},
    {"INSERT", {"'abc'", "-1", "1", "'XY'"}, "'abcXY'"}, // a negative start appends
    {"INSERT", {"'abc'", "2", "100", "'XY'"}, "'aXY'"},
    {"INSERT", {"'abc'", "2", "2147483647", "'XY'"}, "'aXY'"},
    {"INSERT", {"'abcdef'", "2", "-3", "'XY'"}, "'aXYbcdef'"}, // negative length deletes nothing
    {"INSERT", {"'abc  '", "2", "1", "'X  '"}, "'aXc'"},
    {"INSERT", {"''", "1", "5", "'XY'"}, "'XY'"},
    {"REPLACE", {"'aaa'", "'a'", "'bb'"}, "'bbbbbb'"},
    {"REPLACE", {"'abcabc'", "'bc'", "''"}, "'aa'"},
    {"REPLACE", {"'aXa'", "'a'", "'aa'"}, "'aaXaa'"}, // replaced text is not rescanned
    {"REPLACE", {"'aaaa'", "'aa'", "'b'"}, "'bb'"},
    {"REPLACE", {"'aaa'", "'aa'", "'b'"}, "'ba'"},
    {"REPLACE", {"'abc'", "'b'", "' '"}, "'ac'"},
    {"REPLACE", {"'abc'", "'d'", "'x'"}, "'abc'"},
    {"REPLACE", {"'abc  '", "'c'", "'d  '"}, "'abd'"},
    {"REPLACE", {"'abc'", "''", "'x'"}, "'abc'"},     // an empty pattern changes nothing
    {"REPLACE", {"'abc  '", "'  '", "'x'"}, "'abc'"}, // nor does an all-blank one
    {"REPLACE", {"''", "'a'", "'b'"}, "''"},
    // Sound codes.
    {"SOUNDEX", {"'robert'"}, "'R163'"},
    {"SOUNDEX", {"'Ashcraft'"}, "'A261'"},
    {"SOUNDEX", {"'Washington'"}, "'W252'"},
    {"SOUNDEX", {"'Bob'"}, "'B100'"},
    {"SOUNDEX", {"'Pfister'"}, "'P123'"},
    {"SOUNDEX", {"'Tymczak'"}, "'T520'"},
    {"SOUNDEX", {"'Lee'"}, "'L000'"},
    {"SOUNDEX", {"'a-b c'"}, "'A120'"},
    {"SOUNDEX", {"'1abc'"}, "NULL"},
    {"SOUNDEX", {"''"}, "NULL"},
    {"SOUNDEX", {"'\xC9mile'"}, "NULL"},
    {"DIFFERENCE", {"'Robert'", "'Rupert'"}, "0"},
    {"DIFFERENCE", {"'Lee'", "'Li'"}, "0"},
    {"DIFFERENCE", {"'Smith'", "'Schmidt'"}, "277"},
    {"DIFFERENCE", {"'Bob'", "'Rob'"}, "16000"},
    {"DIFFERENCE", {"'1x'", "'abc'"}, "27000"},
    {"DIFFERENCE", {"'abc'", "''"}, "27000"},
    // NULL anywhere gives NULL; LOCATE's start alone is optional.
    {"SUBSTRING", {"'abc'", "NULL", "1"}, "NULL"},
    {"SUBSTRING", {"'abc'", "1", "NULL"}, "NULL"},
    {"POSITION", {"'a'", "NULL"}, "NULL"},
    {"INSERT", {"'abc'", "1", "NULL", "'x'"}, "NULL"},
    {"LOCATE", {"NULL", "'abc'", "1"}, "NULL"},
    {"CONCAT", {"'a'", "NULL"}, "NULL"},
};

TEST(StringFunctions, Table) {
    for (bool long_strings : {false, true}) {
        qbtest::Evaluator e;
        e.long_strings = long_strings;
        for (const Case &c : cases) {
            std::string call = c.name;
            for (const std::string &a : c.arguments)
                call += " " + a;
            EXPECT_EQ(e.call(c.name, c.arguments).text, c.expected)
                << call << (long_strings ? " (long arguments)" : "");
        }
    }
}

// The SQL-92 forms share the handlers of their ODBC names.
TEST(StringFunctions, Sql92Forms) {
    qbtest::Evaluator e;
    EXPECT_EQ(e.call("SUBSTRING", {"'abcdef'", "2", "3"}, true).text, "'bcd'");
    EXPECT_EQ(e.call("POSITION", {"'c'", "'abc'"}, true).text, "3");
    EXPECT_EQ(e.call("UPPER", {"'ab'"}, true).text, "'AB'");
    EXPECT_EQ(e.call("LOWER", {"'AB'"}, true).text, "'ab'");
    EXPECT_EQ(e.call("CHAR_LENGTH", {"'ab '"}, true).text, "3");
    EXPECT_EQ(e.call("OCTET_LENGTH", {"'ab '"}, true).text, "3");
    EXPECT_EQ(e.call("BIT_LENGTH", {"'ab '"}, true).text, "24");
}

// Results whose text the rendering does not show whole.
TEST(StringFunctions, ResultRecords) {
    qbtest::Evaluator e;
    qbtest::Outcome zero = e.call("CHAR", {"0"});
    EXPECT_EQ(zero.record.length, 1); // the NUL byte is the text
    EXPECT_EQ(zero.record.null_indicator, 0);
    for (const char *text : {"'1abc'", "''"}) {
        qbtest::Outcome none = e.call("SOUNDEX", {text});
        EXPECT_EQ(none.record.null_indicator, -1);
        EXPECT_EQ(none.record.length, 4);
        EXPECT_EQ(none.record.value_type, VT_STRING);
    }
    EXPECT_EQ(e.call("ASCII", {"'A'"}).record.value_type, VT_INTEGER);
}

// ASCII of a plain value reads its length field: a value whose length says
// it is empty gives 0 whatever its text.
TEST(StringFunctions, AsciiReadsTheLengthField) {
    qbtest::Evaluator e;
    Value *v = e.make("'abc'");
    v->length = 0;
    EXPECT_EQ(e.call_values(sql92_get_function_info(QB_FN_ASCII), {v}).text, "0");
}

// A long argument larger than one read of the long buffer is read whole.
TEST(StringFunctions, LongArgumentsOfManyPieces) {
    qbtest::Evaluator e;
    e.long_strings = true;
    std::string text(100000, 'a');
    text += "bc  ";
    EXPECT_EQ(e.call("LENGTH", {"'" + text + "'"}).text, "100002");
    EXPECT_EQ(e.call("CHAR_LENGTH", {"'" + text + "'"}).text, "100004");
    EXPECT_EQ(e.call("RIGHT", {"'" + text + "'", "3"}).text, "'abc'");
    EXPECT_EQ(e.call("LOCATE", {"'b'", "'" + text + "'"}).text, "100001");
}

// The lengths of a long value come from its buffer without reading it: one
// whose bits do not fit the integer result is an error, not a wrapped count.
TEST(StringFunctions, BitLengthOfAHugeLongValue) {
    qbtest::Evaluator e;
    Value *v = e.make_long("a");
    ASSERT_NE(v, nullptr);
    v->long_buffer->length = 300 << 20; // claims 300 MiB; only the first byte is read
    EXPECT_EQ(e.call_values(sql92_get_function_info(QB_FN_CHAR_LENGTH), {v}).text, "314572800");
    EXPECT_EQ(e.call_values(sql92_get_function_info(QB_FN_BIT_LENGTH), {v}).text,
              "!22003 Numeric value out of range");
    v->long_buffer->length = 256 << 20; // 2^31 bits: one more than the integer holds
    EXPECT_EQ(e.call_values(sql92_get_function_info(QB_FN_BIT_LENGTH), {v}).text,
              "!22003 Numeric value out of range");
    v->long_buffer->length = (256 << 20) - 1;
    EXPECT_EQ(e.call_values(sql92_get_function_info(QB_FN_BIT_LENGTH), {v}).text, "2147483640");
}

TEST(StringFunctions, SoundexCodes) {
    struct Row {
        const char *text, *code;
        int status;
    } rows[] = {
        {"Robert", "R163", 0},
        {"Rupert", "R163", 0},
        {"Tymczak", "T520", 0},
        {"x", "X000", 0},
        {"Jackson", "J250", 0},
        {"9", "9000", 1},
        {"",
         "\0"
         "000",
         1},
    };
    for (const Row &r : rows) {
        char code[5] = "????";
        EXPECT_EQ(qbsupp::soundex(r.text, code), r.status) << r.text;
        EXPECT_EQ(std::string(code, 4), std::string(r.code, 4)) << r.text;
        EXPECT_EQ(code[4], '\0');
    }
}

} // namespace
