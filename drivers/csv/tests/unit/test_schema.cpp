// Column types: inference from sample values, column definitions, and the
// schema file read and rewritten.
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../libraries/support/tests/tempdir.h"
#include "schema.h"

namespace {

using qbcsv::ColumnInfo;
using qbcsv::CsvOptions;
using qbcsv::Field;
using qbcsv::SchemaSection;
using qbcsv::TypeGuess;
using qbtest::TempDir;

// A sample value: text, quoted text, or NULL (an empty unquoted field).
struct Value {
    std::string text;
    // Quoting matters only for empty text: V("") is a NULL, Q("") an empty string. Q("5") still
    // counts as a number.
    bool quoted = false;
};
Value V(std::string text) {
    return {std::move(text), false};
}
Value Q(std::string text) {
    return {std::move(text), true};
}
// Must be defined before infer_cases, which copies it: objects of one source file are initialized
// in the order in which they are written.
const Value N{"", false};

// Repeats whole pieces, so a character of several UTF-8 bytes stays intact; 0 times gives an empty
// string.
std::string repeat(const std::string &piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// One column: its values in the order they are added, and the type that must come out.
struct InferCase {
    std::vector<Value> values;
    int16_t sql_type;
    const char *type_name;
    // Digits for numbers, characters for the rest. "12345" with "1.5" needs 5 integer digits and 1
    // fraction digit, so 6. A time with 3 fraction digits takes 8 + 1 + 3 = 12 characters, a
    // timestamp with 6 takes 19 + 1 + 6 = 26.
    int32_t size;
    // The longest fraction among the values, for NUMERIC, TIME and TIMESTAMP; 0 for the other
    // types, DOUBLE included.
    int16_t digits;
};

// Many cases come in pairs around a limit. 2147483647 is still INTEGER and 2147483648 is BIGINT;
// 38 digits are NUMERIC and 39 are DOUBLE, also when 20 integer digits and 19 fraction digits come
// from different values. Text is counted in characters with a floor of 255, then goes up to a
// power of two: 256 stays, 257 becomes 512. 300 characters of three bytes give 512, where their
// 900 bytes would have given 1024.
const std::vector<InferCase> infer_cases = {
    // Integers by width.
    {{V("1"), V("-2"), V("2147483647"), V("0"), V("+5")}, SQL_INTEGER, "INTEGER", 10, 0},
    {{V("-2147483648")}, SQL_INTEGER, "INTEGER", 10, 0},
    {{V("2147483648")}, SQL_BIGINT, "BIGINT", 19, 0},
    {{V("-2147483649"), V("1")}, SQL_BIGINT, "BIGINT", 19, 0},
    {{V("9223372036854775807"), V("-9223372036854775808")}, SQL_BIGINT, "BIGINT", 19, 0},
    {{V("9223372036854775808")}, SQL_NUMERIC, "NUMERIC", 19, 0},
    {{V("-9223372036854775809")}, SQL_NUMERIC, "NUMERIC", 19, 0},
    {{V(repeat("9", 38))}, SQL_NUMERIC, "NUMERIC", 38, 0},
    {{V(repeat("9", 39))}, SQL_DOUBLE, "DOUBLE", 15, 0},
    // Exact decimals: the most integer digits plus the most fraction digits.
    {{V("1.5"), V("-22.25")}, SQL_NUMERIC, "NUMERIC", 4, 2},
    {{V("0.5")}, SQL_NUMERIC, "NUMERIC", 1, 1},
    {{V("-0.25"), V("0.125")}, SQL_NUMERIC, "NUMERIC", 3, 3},
    {{V("12345"), V("1.5")}, SQL_NUMERIC, "NUMERIC", 6, 1},
    {{V("3000000000"), V("0.5")}, SQL_NUMERIC, "NUMERIC", 11, 1},
    {{V(repeat("1", 20) + "." + repeat("2", 18))}, SQL_NUMERIC, "NUMERIC", 38, 18},
    {{V(repeat("1", 20)), V("0." + repeat("2", 19))}, SQL_DOUBLE, "DOUBLE", 15, 0},
    // Exponents.
    {{V("1e5")}, SQL_DOUBLE, "DOUBLE", 15, 0},
    {{V("1.5"), V("-2.5E-3"), V("7")}, SQL_DOUBLE, "DOUBLE", 15, 0},
    {{V("6.02e+23")}, SQL_DOUBLE, "DOUBLE", 15, 0},
    // Not numbers.
    {{V("007")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("-01.5")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("1.")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V(".5")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("1e")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V(" 1")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("1 ")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("-")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("1,5")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("0x1F")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("inf")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    // Dates and times, real ones only.
    {{V("2024-02-29"), V("0001-01-01"), V("9999-12-31")}, SQL_TYPE_DATE, "DATE", 10, 0},
    {{V("2023-02-29")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("1900-02-29")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("2000-02-29")}, SQL_TYPE_DATE, "DATE", 10, 0},
    {{V("2024-13-01")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("2024-04-31")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("0000-01-01")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("2024-1-01")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("12:30:00"), V("23:59:59"), V("00:00:00")}, SQL_TYPE_TIME, "TIME", 8, 0},
    {{V("12:30:00.125"), V("01:02:03.5")}, SQL_TYPE_TIME, "TIME", 12, 3},
    {{V("12:30:00.123456789")}, SQL_TYPE_TIME, "TIME", 18, 9},
    {{V("12:30:00.1234567890")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("12:30:00.")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("24:00:00")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("12:60:00")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("12:30")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("2024-01-02 03:04:05")}, SQL_TYPE_TIMESTAMP, "TIMESTAMP", 19, 0},
    {{V("2024-01-02T03:04:05.123456")}, SQL_TYPE_TIMESTAMP, "TIMESTAMP", 26, 6},
    {{V("2024-01-02"), V("2024-01-02 03:04:05.5")}, SQL_TYPE_TIMESTAMP, "TIMESTAMP", 21, 1},
    {{V("2024-01-02 03:04")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("2024-02-30 03:04:05")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("2024-01-02x03:04:05")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    // Mixtures that do not go together are text.
    {{V("2024-01-02"), V("12:00:00")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("1"), V("2024-01-01")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("1"), V("x"), V("2")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V("12:00:00"), V("1")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    // NULLs say nothing; "" is an empty string; quoting is not a type.
    {{N, V("5"), N}, SQL_INTEGER, "INTEGER", 10, 0},
    {{N}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{Q(""), V("5")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{Q("5"), Q("2024-01-02")}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{Q("5"), Q("-6")}, SQL_INTEGER, "INTEGER", 10, 0},
    // Text lengths in UTF-8 characters, rounded up.
    {{V(repeat("x", 255))}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V(repeat("x", 256))}, SQL_VARCHAR, "VARCHAR", 256, 0},
    {{V(repeat("x", 257)), V("y")}, SQL_VARCHAR, "VARCHAR", 512, 0},
    {{V(repeat("\xC3\xA9", 200))}, SQL_VARCHAR, "VARCHAR", 255, 0},
    {{V(repeat("\xE6\x97\xA5", 300))}, SQL_VARCHAR, "VARCHAR", 512, 0},
    {{V("1"), V(repeat("x", 1000))}, SQL_VARCHAR, "VARCHAR", 1024, 0},
    {{V(repeat("x", 1000)), V("1")}, SQL_VARCHAR, "VARCHAR", 1024, 0},
};

// A label for failure messages. Values are cut after 40 bytes, since some samples are a thousand
// characters long, and Q[ marks a quoted one.
std::string sample_text(const std::vector<Value> &values) {
    std::string out;
    for (const Value &v : values)
        out += (v.quoted ? "Q[" : "[") +
               (v.text.size() > 40 ? v.text.substr(0, 40) + "..." : v.text) + "] ";
    return out;
}

// A guess gathers evidence from one add to the next and is asked for its column at the end, so
// each case needs a new TypeGuess.
TEST(TypeGuess, InfersTypeSizeAndDigits) {
    for (const InferCase &c : infer_cases) {
        TypeGuess guess;
        for (const Value &v : c.values)
            guess.add(Field{v.text, v.quoted});
        ColumnInfo column = guess.column("c");
        std::string sample = sample_text(c.values);
        EXPECT_EQ(column.name, "c");
        EXPECT_EQ(column.sql_type, c.sql_type) << sample;
        EXPECT_EQ(column.type_name, c.type_name) << sample;
        EXPECT_EQ(column.column_size, c.size) << sample;
        EXPECT_EQ(column.decimal_digits, c.digits) << sample;
        // Checked for each case, with or without a NULL among the values: a sample cannot prove
        // that a column has none, so NOT NULL is not inferred.
        EXPECT_TRUE(column.nullable) << sample;
    }
}

// A row too short to reach the column counts as a NULL there. Tried before and after the one real
// value, as neither place may turn the DATE into text.
TEST(TypeGuess, MissingFieldsAreNulls) {
    TypeGuess guess;
    guess.add_missing();
    guess.add(Field{"2024-01-02", false});
    guess.add_missing();
    ColumnInfo column = guess.column("d");
    EXPECT_EQ(column.sql_type, SQL_TYPE_DATE);
    EXPECT_TRUE(column.nullable);
}

// Names are compared without regard to letter case, but keep their own spelling: the third of "a",
// "a", "A" becomes "A_3".
TEST(ColumnNames, BlankAndRepeatedNamesMadeUnique) {
    struct {
        std::vector<const char *> header;
        // A blank header becomes COL and its position, counted from 1. A repeated name gets the
        // first free suffix from _2 on. For "x", "", "COL2", "col2" the blank would be COL2, which
        // a later header has, so it becomes COL2_2; the last then finds _2 taken and becomes
        // col2_3.
        std::vector<const char *> names;
    } cases[] = {
        {{"id", "name"}, {"id", "name"}},
        {{"", "", "x"}, {"COL1", "COL2", "x"}},
        {{"a", "a", "A", "a"}, {"a", "a_2", "A_3", "a_4"}},
        // A made-up name never takes one a later header has.
        {{"a", "a", "a_2"}, {"a", "a_3", "a_2"}},
        {{"", "COL1"}, {"COL1_2", "COL1"}},
        {{"x", "", "COL2", "col2"}, {"x", "COL2_2", "COL2", "col2_3"}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        std::vector<Field> header;
        // Passed as unquoted fields, the way a plain header line would give them.
        for (const char *h : c.header)
            header.push_back(Field{h, false});
        std::vector<std::string> got = qbcsv::column_names(header);
        // The message shows only the number of headers; the compared lists themselves are printed
        // by the check.
        EXPECT_EQ(got, std::vector<std::string>(c.names.begin(), c.names.end())) << c.header.size();
    }
}

// One definition as it may stand in the schema file, with the column it must give. For malformed
// text the fields after name are not looked at.
struct DefinitionCase {
    const char *text;
    // The bare name: quotes around it are removed, and a doubled quote inside becomes a single
    // one.
    const char *name; // null: the text is malformed
    int16_t sql_type;
    // The canonical spelling in capitals, whatever the text had: "int" gives INTEGER and "BigInt"
    // gives BIGINT.
    const char *type_name;
    // Without a length in the text a default applies: 255 for VARCHAR, 1 for CHAR, 38 for NUMERIC.
    // TIME(3) gives 12, the 8 characters of the time plus a point and 3 digits.
    int32_t size;
    // The scale of a NUMERIC or DECIMAL, or the fraction digits of a TIME or TIMESTAMP.
    int16_t digits;
    // True unless the text ends in NOT NULL; a lone NULL is refused as malformed.
    bool nullable;
};

// The malformed part marks the limits: a length of at least 1, a precision from 1 to 38, and a
// scale no larger than the precision. So NUMERIC(38, 38) is accepted, while NUMERIC(39) and
// NUMERIC(5,6) are not. Nothing may follow a complete definition.
const DefinitionCase definition_cases[] = {
    {"id INTEGER", "id", SQL_INTEGER, "INTEGER", 10, 0, true},
    {"id int not null", "id", SQL_INTEGER, "INTEGER", 10, 0, false},
    {"  id \t INTEGER   NOT \t NULL  ", "id", SQL_INTEGER, "INTEGER", 10, 0, false},
    {"s SMALLINT", "s", SQL_SMALLINT, "SMALLINT", 5, 0, true},
    {"b BigInt", "b", SQL_BIGINT, "BIGINT", 19, 0, true},
    {"name VARCHAR(40)", "name", SQL_VARCHAR, "VARCHAR", 40, 0, true},
    {"name varchar", "name", SQL_VARCHAR, "VARCHAR", 255, 0, true},
    {"name VARCHAR ( 7 )", "name", SQL_VARCHAR, "VARCHAR", 7, 0, true},
    {"code CHAR", "code", SQL_CHAR, "CHAR", 1, 0, true},
    {"code CHAR(3) NOT NULL", "code", SQL_CHAR, "CHAR", 3, 0, false},
    {"amount NUMERIC(12,2)", "amount", SQL_NUMERIC, "NUMERIC", 12, 2, true},
    {"amount DECIMAL(5)", "amount", SQL_DECIMAL, "DECIMAL", 5, 0, true},
    {"amount numeric(38, 38)", "amount", SQL_NUMERIC, "NUMERIC", 38, 38, true},
    {"x NUMERIC", "x", SQL_NUMERIC, "NUMERIC", 38, 0, true},
    {"r REAL", "r", SQL_REAL, "REAL", 7, 0, true},
    {"f FLOAT", "f", SQL_FLOAT, "FLOAT", 15, 0, true},
    {"d DOUBLE", "d", SQL_DOUBLE, "DOUBLE", 15, 0, true},
    {"day DATE", "day", SQL_TYPE_DATE, "DATE", 10, 0, true},
    {"t TIME", "t", SQL_TYPE_TIME, "TIME", 8, 0, true},
    {"t TIME(3)", "t", SQL_TYPE_TIME, "TIME", 12, 3, true},
    {"ts TIMESTAMP", "ts", SQL_TYPE_TIMESTAMP, "TIMESTAMP", 19, 0, true},
    {"ts TIMESTAMP(6) NOT NULL", "ts", SQL_TYPE_TIMESTAMP, "TIMESTAMP", 26, 6, false},
    {"ts TIMESTAMP(0)", "ts", SQL_TYPE_TIMESTAMP, "TIMESTAMP", 19, 0, true},
    {"\"order date\" DATE", "order date", SQL_TYPE_DATE, "DATE", 10, 0, true},
    {"\"say \"\"x\"\"\" VARCHAR(5)", "say \"x\"", SQL_VARCHAR, "VARCHAR", 5, 0, true},
    {"\xC3\xA9t\xC3\xA9 INTEGER", "\xC3\xA9t\xC3\xA9", SQL_INTEGER, "INTEGER", 10, 0, true},
    // Malformed.
    {"", nullptr, 0, "", 0, 0, true},
    {"id", nullptr, 0, "", 0, 0, true},
    {"id BLOB", nullptr, 0, "", 0, 0, true},
    {"id VARCHAR(0)", nullptr, 0, "", 0, 0, true},
    {"id VARCHAR(-1)", nullptr, 0, "", 0, 0, true},
    {"id VARCHAR(5,2)", nullptr, 0, "", 0, 0, true},
    {"id VARCHAR(5", nullptr, 0, "", 0, 0, true},
    {"id VARCHAR()", nullptr, 0, "", 0, 0, true},
    {"id VARCHAR(99999999999)", nullptr, 0, "", 0, 0, true},
    {"id NUMERIC(0)", nullptr, 0, "", 0, 0, true},
    {"id NUMERIC(39)", nullptr, 0, "", 0, 0, true},
    {"id NUMERIC(5,6)", nullptr, 0, "", 0, 0, true},
    {"id INTEGER(5)", nullptr, 0, "", 0, 0, true},
    {"id TIME(10)", nullptr, 0, "", 0, 0, true},
    {"id TIME(1,2)", nullptr, 0, "", 0, 0, true},
    {"id INTEGER NULL", nullptr, 0, "", 0, 0, true},
    {"id INTEGER NOT", nullptr, 0, "", 0, 0, true},
    {"id INTEGER NOT NULL x", nullptr, 0, "", 0, 0, true},
    {"id INTEGERX", nullptr, 0, "", 0, 0, true},
    {"\"id INTEGER", nullptr, 0, "", 0, 0, true},
    {"\"\" INTEGER", nullptr, 0, "", 0, 0, true},
    {"\"id\"INTEGER", nullptr, 0, "", 0, 0, true},
};

// Parses each text, then prints the column and parses that again.
TEST(ColumnDefinition, ParsesAndPrintsBack) {
    for (const DefinitionCase &c : definition_cases) {
        ColumnInfo column;
        std::string error;
        bool ok = qbcsv::parse_column_definition(c.text, column, error);
        if (!c.name) {
            EXPECT_FALSE(ok) << c.text;
            // A refusal has to come with a message; its wording is left open here.
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        ASSERT_TRUE(ok) << c.text << ": " << error;
        EXPECT_EQ(column.name, c.name) << c.text;
        EXPECT_EQ(column.sql_type, c.sql_type) << c.text;
        EXPECT_EQ(column.type_name, c.type_name) << c.text;
        EXPECT_EQ(column.column_size, c.size) << c.text;
        EXPECT_EQ(column.decimal_digits, c.digits) << c.text;
        EXPECT_EQ(column.nullable, c.nullable) << c.text;

        // Columns are compared, not texts, since the printed form may differ from the input: "name
        // varchar" may come back with its length written out and still mean the same column.
        std::string printed = qbcsv::format_column_definition(column);
        ColumnInfo again;
        ASSERT_TRUE(qbcsv::parse_column_definition(printed, again, error))
            << printed << ": " << error;
        EXPECT_EQ(again.name, column.name) << printed;
        EXPECT_EQ(again.sql_type, column.sql_type) << printed;
        EXPECT_EQ(again.column_size, column.column_size) << printed;
        EXPECT_EQ(again.decimal_digits, column.decimal_digits) << printed;
        EXPECT_EQ(again.nullable, column.nullable) << printed;
    }
}

// The section of "t.csv" in a schema file.
struct SectionCase {
    const char *what;
    std::string schema; // "" with no_file: no schema file at all
    // Whether the section says anything usable. It is false without a section for t.csv, and also
    // where the section has only keys with empty values.
    bool found;
    // has_header tells whether the ColNameHeader key is there; header is its value and is compared
    // only when it is.
    bool has_header, header;
    // Whether a Format key gave a delimiter. Without it the delimiter field of the case is just a
    // filler.
    bool has_delimiter;
    char delimiter;
    // Col1, Col2 and so on up to the first missing number: with Col1 and Col3 alone, only Col1
    // counts.
    std::vector<const char *> columns; // printed definitions
    // The default lets the cases that succeed leave it out; when set, the fields before it are not
    // checked.
    const char *error = nullptr;       // a piece of the error, when it fails
};

// Section names and keys match in any letter case, and spaces around "=" do not matter. The error
// cases each name the key at fault, or "twice" for two columns whose names differ only in letter
// case.
const std::vector<SectionCase> section_cases = {
    {"a full section",
     "[t.csv]\nColNameHeader=False\nFormat=Delimited(;)\nCol1=id INTEGER NOT NULL\nCol2=name "
     "VARCHAR(20)\n",
     true,
     true,
     false,
     true,
     ';',
     {"id INTEGER NOT NULL", "name VARCHAR(20)"}},
    {"section and keys in any letter case, CRLF lines",
     "[T.CSV]\r\ncolnameheader = TRUE\r\nformat = tabdelimited\r\ncol1 = a DATE\r\n",
     true,
     true,
     true,
     true,
     '\t',
     {"a DATE"}},
    {"CSVDelimited", "[t.csv]\nFormat = CSVDelimited\n", true, false, true, true, ',', {}},
    {"a blank delimiter", "[t.csv]\nFormat = Delimited( )\n", true, false, true, true, ' ', {}},
    {"columns stop at a gap",
     "[t.csv]\nCol1 = a INTEGER\nCol3 = c INTEGER\n",
     true,
     false,
     true,
     false,
     ',',
     {"a INTEGER"}},
    {"another file's section", "[u.csv]\nCol1 = a INTEGER\n", false, false, true, false, ',', {}},
    {"an empty value counts as absent",
     "[t.csv]\nCol1 =\nFormat =\n",
     false,
     false,
     true,
     false,
     ',',
     {}},
    {"comments and other sections around it",
     "# tables\n[u.csv]\nCol1 = x BIGINT\n[t.csv]\n# the key columns\nCol1 = a "
     "BIGINT\n[v.csv]\nCol2 = b DATE\n",
     true,
     false,
     true,
     false,
     ',',
     {"a BIGINT"}},
    {"bad ColNameHeader",
     "[t.csv]\nColNameHeader = maybe\n",
     false,
     false,
     false,
     false,
     ',',
     {},
     "ColNameHeader"},
    {"bad Format",
     "[t.csv]\nFormat = Delimited(;;)\n",
     false,
     false,
     false,
     false,
     ',',
     {},
     "Format"},
    {"a quote cannot delimit",
     "[t.csv]\nFormat = Delimited(\")\n",
     false,
     false,
     false,
     false,
     ',',
     {},
     "Format"},
    {"unknown Format",
     "[t.csv]\nFormat = FixedLength\n",
     false,
     false,
     false,
     false,
     ',',
     {},
     "Format"},
    {"bad definition",
     "[t.csv]\nCol1 = a INTEGER\nCol2 = b BLOB\n",
     false,
     false,
     false,
     false,
     ',',
     {},
     "Col2"},
    {"a column twice",
     "[t.csv]\nCol1 = a INTEGER\nCol2 = A DATE\n",
     false,
     false,
     false,
     false,
     ',',
     {},
     "twice"},
};

// Each case writes its own schema.ini and asks for the section of t.csv, a file that need not
// exist for this.
TEST(SchemaFile, ReadsTheFilesSection) {
    for (const SectionCase &c : section_cases) {
        TempDir dir;
        dir.write("schema.ini", c.schema);
        SchemaSection section;
        std::string error;
        bool ok = qbcsv::read_schema_section(dir.path(), "t.csv", section, error);
        // A message must lead the user to the place: it holds the offending piece, the path of the
        // schema file and the name of the table's file.
        if (c.error) {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
            EXPECT_NE(error.find(dir.file("schema.ini")), std::string::npos)
                << c.what << ": " << error;
            EXPECT_NE(error.find("t.csv"), std::string::npos) << c.what << ": " << error;
            continue;
        }
        ASSERT_TRUE(ok) << c.what << ": " << error;
        EXPECT_EQ(section.found, c.found) << c.what;
        EXPECT_EQ(section.has_header, c.has_header) << c.what;
        // Without the key the value is left to the reader's defaults, so it is not compared.
        if (c.has_header) {
            EXPECT_EQ(section.header, c.header) << c.what;
        }
        EXPECT_EQ(section.has_delimiter, c.has_delimiter) << c.what;
        if (c.has_delimiter) {
            EXPECT_EQ(section.delimiter, c.delimiter) << c.what;
        }
        std::vector<std::string> got;
        // Printing the definitions turns a comparison of several fields into one of strings, which
        // also reads better when it fails.
        for (const ColumnInfo &col : section.columns)
            got.push_back(qbcsv::format_column_definition(col));
        EXPECT_EQ(got, std::vector<std::string>(c.columns.begin(), c.columns.end())) << c.what;
    }
}

TEST(SchemaFile, NoFileIsNoSection) {
    TempDir dir;
    SchemaSection section;
    // Set beforehand to show that the call resets the section, so that a caller may reuse one from
    // an earlier read.
    section.found = true;
    std::string error;
    // A directory without a schema file is a normal state and not an error.
    ASSERT_TRUE(qbcsv::read_schema_section(dir.path(), "t.csv", section, error)) << error;
    EXPECT_FALSE(section.found);
    EXPECT_TRUE(section.columns.empty());
}

// Builds columns for the write tests. It returns a value, so the ASSERT macros cannot be used in
// it; a definition that fails is reported and still takes its place in the list.
std::vector<ColumnInfo> parsed(const std::vector<const char *> &definitions) {
    std::vector<ColumnInfo> columns;
    for (const char *d : definitions) {
        ColumnInfo c;
        std::string error;
        EXPECT_TRUE(qbcsv::parse_column_definition(d, c, error)) << d << ": " << error;
        columns.push_back(c);
    }
    return columns;
}

// The counterpart of parsed, used to compare two lists of columns as text.
std::vector<std::string> printed(const std::vector<ColumnInfo> &columns) {
    std::vector<std::string> out;
    for (const ColumnInfo &c : columns)
        out.push_back(qbcsv::format_column_definition(c));
    return out;
}

// What write_schema_section stores, read_schema_section must return, including names that need
// quotes.
TEST(SchemaFile, WritesASectionThatReadsBack) {
    TempDir dir;
    // The second name contains a blank and the third is q followed by a quote, so both have to be
    // quoted in the file and the quote doubled.
    std::vector<ColumnInfo> columns = parsed({"id INTEGER NOT NULL", "\"a name\" VARCHAR(30)",
                                              "\"q\"\"\" NUMERIC(9,3)", "at TIMESTAMP(3)"});
    CsvOptions options;
    // Header and delimiter both differ from what default options write, so values that were merely
    // left at their defaults would be noticed.
    options.header = false;
    options.delimiter = ';';
    std::string error;
    ASSERT_TRUE(qbcsv::write_schema_section(dir.path(), "t.csv", options, columns, error)) << error;
    SchemaSection section;
    ASSERT_TRUE(qbcsv::read_schema_section(dir.path(), "t.csv", section, error)) << error;
    EXPECT_TRUE(section.found);
    EXPECT_FALSE(section.header);
    EXPECT_EQ(section.delimiter, ';');
    // Both lists go through the same printer, so name, type, size, digits and nullability are
    // compared at once.
    EXPECT_EQ(printed(section.columns), printed(columns));
    // A new schema file: readable by everyone, nothing left beside it.
    struct stat info;
    ASSERT_EQ(::stat(dir.file("schema.ini").c_str(), &info), 0);
    // The mask leaves the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // The directory listing would show a temporary file that the write had left behind.
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"schema.ini"}));

    // Each round overwrites the section written before it, so this also covers replacing the
    // delimiter of an existing section.
    for (char delimiter : {',', '\t'}) {
        options.delimiter = delimiter;
        ASSERT_TRUE(qbcsv::write_schema_section(dir.path(), "t.csv", options, columns, error))
            << error;
        ASSERT_TRUE(qbcsv::read_schema_section(dir.path(), "t.csv", section, error)) << error;
        EXPECT_EQ(section.delimiter, delimiter);
    }
}

// Follows one schema file through replacing, adding and removing a section; the text around the
// section must come through byte for byte.
TEST(SchemaFile, ReplacesOnlyItsSection) {
    TempDir dir;
    // The comment and the blank line at the end belong to the text that must be kept.
    const std::string before = "# kept\n[a.csv]\nCol1 = x INTEGER\n\n";
    // CRLF line ends and a line that is neither a key nor a section header: neither may be tidied
    // up when the file is rewritten.
    const std::string after = "[b.csv]\r\nFormat = Delimited(;)\r\n(other)\nkeep = me\n";
    // Two sections match t.csv, one of them in capitals. The new section takes the place of the
    // first, and the second is dropped, as a section left there would be a second answer for the
    // same file.
    dir.write("schema.ini", before + "[T.CSV]\nCol1 = old DATE\nCol2 = gone DATE\n" + after +
                                "[t.csv]\nCol1 = shadowed DATE\n");
    // Different from the 0644 of a new schema file, so the check below can tell a kept mode from a
    // fresh one.
    ASSERT_EQ(::chmod(dir.file("schema.ini").c_str(), 0640), 0);
    std::string error;
    ASSERT_TRUE(
        qbcsv::write_schema_section(dir.path(), "t.csv", CsvOptions{}, parsed({"n BIGINT"}), error))
        << error;
    // Default options are written out in full, header and format included, and the old Col2 is
    // gone with the rest of its section.
    EXPECT_EQ(dir.read("schema.ini"),
              before + "[t.csv]\nColNameHeader = True\nFormat = CSVDelimited\nCol1 = n BIGINT\n" +
                  after);
    struct stat info;
    ASSERT_EQ(::stat(dir.file("schema.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // Added at the end when the file has no section for it, also after a
    // last line without its line end.
    dir.write("schema.ini", "[a.csv]\nCol1 = x INTEGER");
    // The last line has no line end, so one must be added first; otherwise "[n.csv]" would become
    // part of the definition of Col1.
    ASSERT_TRUE(qbcsv::write_schema_section(dir.path(), "n.csv", CsvOptions{},
                                            parsed({"v VARCHAR(3)"}), error))
        << error;
    EXPECT_EQ(dir.read("schema.ini"), "[a.csv]\nCol1 = x INTEGER\n[n.csv]\nColNameHeader = True\n"
                                      "Format = CSVDelimited\nCol1 = v VARCHAR(3)\n");

    // Removed again, the line end added before it stays.
    ASSERT_TRUE(qbcsv::remove_schema_section(dir.path(), "N.csv", error)) << error;
    EXPECT_EQ(dir.read("schema.ini"), "[a.csv]\nCol1 = x INTEGER\n");
    // Removing a section that is not there succeeds and changes nothing, so a caller need not look
    // first.
    ASSERT_TRUE(qbcsv::remove_schema_section(dir.path(), "none.csv", error)) << error;
    EXPECT_EQ(dir.read("schema.ini"), "[a.csv]\nCol1 = x INTEGER\n");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"schema.ini"}));

    TempDir empty;
    // The same without any schema file, and none may be created by the attempt.
    ASSERT_TRUE(qbcsv::remove_schema_section(empty.path(), "t.csv", error)) << error;
    EXPECT_TRUE(empty.entries().empty());
}

// Text that could not be read back must be refused before the file is touched, and a write that
// fails must leave the old content.
TEST(SchemaFile, RefusedWritesLeaveTheFileAsItWas) {
    TempDir dir;
    const std::string original = "[t.csv]\nCol1 = a INTEGER\n";
    dir.write("schema.ini", original);
    std::string error;
    ColumnInfo broken;
    // A line break in the name would split the definition over two lines of the file.
    broken.name = "bad\nname";
    EXPECT_FALSE(qbcsv::write_schema_section(dir.path(), "t.csv", CsvOptions{}, {broken}, error));
    // Here the line break is in the name of the section, where it would break the header line.
    EXPECT_FALSE(qbcsv::write_schema_section(dir.path(), "x\n.csv", CsvOptions{},
                                             parsed({"a INTEGER"}), error));
    // The bracket would end the section name early: "[x].csv]" could not be read back as "x].csv".
    EXPECT_FALSE(qbcsv::write_schema_section(dir.path(), "x].csv", CsvOptions{},
                                             parsed({"a INTEGER"}), error));
    CsvOptions quote;
    // The reader refuses Delimited(") as well, because the quote already encloses fields.
    quote.delimiter = '"';
    EXPECT_FALSE(
        qbcsv::write_schema_section(dir.path(), "t.csv", quote, parsed({"a INTEGER"}), error));
    // One check after four refusals is enough, since each of them was given the same directory.
    EXPECT_EQ(dir.read("schema.ini"), original);

    // A directory that cannot be written: the old file stays whole.
    qbtest::without_write_access(dir, [&] {
        // A message of its own, so that text from the earlier refusals cannot satisfy the check.
        std::string why;
        EXPECT_FALSE(qbcsv::write_schema_section(dir.path(), "t.csv", CsvOptions{},
                                                 parsed({"b DATE"}), why));
        // The message has to name the directory, which is where the user must look for the cause.
        EXPECT_NE(why.find(dir.path()), std::string::npos) << why;
    });
    EXPECT_EQ(dir.read("schema.ini"), original);
    // The failed write must not leave a partly written file next to the old one either.
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"schema.ini"}));
}

} // namespace
