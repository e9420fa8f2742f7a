// The CSV reader, the table list and table descriptions.
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../libraries/support/tests/tempdir.h"
#include "csvfile.h"
#include "schema.h"

// Allocation failure on demand: once armed with n, the allocation after n
// more succeed throws std::bad_alloc, once.  The program's every operator
// new comes through here.
namespace {
// The countdown shared by operator new and the FileLayer test at the end, which arms it just
// before a call and disarms it just after.
long allocations_left = -1; // -1: never fail
// Stays set after the countdown has disarmed itself, so the test can tell a call that met the
// failure from one that finished before reaching it.
bool allocation_failed = false;
} // namespace

[[gnu::noinline]] void *operator new(size_t size) {
    if (allocations_left == 0) {
        // Disarmed before the throw, so that the code handling the failure can allocate again, for
        // its message say. Armed with 2, two allocations bring the count to 1 and 0, the third
        // throws, and the fourth succeeds.
        allocations_left = -1;
        allocation_failed = true;
        throw std::bad_alloc();
    }
    if (allocations_left > 0) --allocations_left;
    // malloc(0) may return null, which would look like exhausted memory, so at least one byte is
    // asked for.
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void *operator new[](size_t size) {
    // Goes through the plain form so that array allocations count in the same countdown.
    return operator new(size);
}
// Not inlined: a checker that takes these over (valgrind) must see every
// call reach them.
[[gnu::noinline]] void operator delete(void *p) noexcept {
    // Must be free, since the replaced operator new takes its memory from malloc.
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void *p) noexcept {
    std::free(p);
}
// The sized forms go through the plain ones, so that a checker that takes
// over only the plain ones still sees matching pairs.
void operator delete(void *p, size_t) noexcept {
    ::operator delete(p);
}
void operator delete[](void *p, size_t) noexcept {
    ::operator delete[](p);
}

namespace {

using qbcsv::ColumnInfo;
using qbcsv::CsvOptions;
using qbcsv::CsvReader;
using qbcsv::Field;
using qbcsv::TableInfo;
using qbtest::TempDir;

// An expected field: its bytes and whether it was quoted.
struct Cell {
    std::string text;
    // Part of the comparison because it carries meaning: an empty unquoted field is NULL, an empty
    // quoted one is an empty string.
    bool quoted;
    bool operator==(const Cell &) const = default;
};
Cell U(std::string text) {
    return {std::move(text), false};
}
Cell Q(std::string text) {
    return {std::move(text), true};
}
// What nothing between two delimiters reads as; Q("") is the empty string instead.
const Cell null_cell{"", false};

struct Row {
    int64_t line; // where the row starts
    std::vector<Cell> cells;
    bool operator==(const Row &) const = default;
};

std::string shown(const std::vector<Row> &rows) {
    std::string out;
    for (const Row &row : rows) {
        out += '@';
        out += std::to_string(row.line);
        out += ':';
        for (const Cell &c : row.cells) {
            out += c.quoted ? " Q[" : " U[";
            for (char ch : c.text) {
                if (ch == '\n')
                    out += "\\n";
                else if (ch == '\r')
                    out += "\\r";
                else if (ch == '\0')
                    out += "\\0";
                else
                    out += ch;
            }
            out += "]";
        }
        out += "\n";
    }
    return out;
}

// Reads every row of `path`; false (error set) when the reader stopped on
// an error.
bool read_all(const std::string &path, const CsvOptions &options, size_t buffer,
              std::vector<Row> &rows, std::string &error) {
    rows.clear();
    error.clear();
    CsvReader reader;
    // 0 leaves the reader's default size. The size is set before open, as in the other tests here.
    if (buffer) reader.set_buffer_size(buffer);
    if (!reader.open(path, options, error)) return false;
    std::vector<Field> fields;
    while (reader.next(fields)) {
        // line() is asked right after next(), while it still refers to this row. The texts are
        // copied into strings, so the rows outlive the local reader.
        Row row{reader.line(), {}};
        for (const Field &f : fields)
            row.cells.push_back({std::string(f.text), f.quoted});
        rows.push_back(std::move(row));
    }
    // next() returns false both at the end of the file and on an error; only error() tells them
    // apart, being empty at a normal end.
    error = reader.error();
    // The end (or the error) stays put.
    EXPECT_FALSE(reader.next(fields));
    // One more call after the end must return no row, leave no fields behind and keep the message
    // as it was.
    EXPECT_TRUE(fields.empty());
    EXPECT_EQ(reader.error(), error);
    return error.empty();
}

// Buffer sizes that put refills everywhere: inside quoted fields, between
// a quote and its double, between CR and LF, inside the BOM.
constexpr size_t buffer_sizes[] = {1, 2, 3, 4, 5, 7, 11, 64, 0 /* the default */};

struct ReaderCase {
    const char *what;
    std::string input;
    std::vector<Row> rows;
    // Last, with a default, so that only the cases with another delimiter have to name one.
    char delimiter = ',';
};

const std::vector<ReaderCase> reader_cases = {
    {"LF", "a,b\n1,2\n", {{1, {U("a"), U("b")}}, {2, {U("1"), U("2")}}}},
    {"CRLF", "a,b\r\n1,2\r\n", {{1, {U("a"), U("b")}}, {2, {U("1"), U("2")}}}},
    {"lone CR", "a,b\r1,2\r", {{1, {U("a"), U("b")}}, {2, {U("1"), U("2")}}}},
    {"mixed line ends",
     "a\r\nb\nc\rd",
     {{1, {U("a")}}, {2, {U("b")}}, {3, {U("c")}}, {4, {U("d")}}}},
    {"no line end at the end", "a,b\n1,2", {{1, {U("a"), U("b")}}, {2, {U("1"), U("2")}}}},
    {"BOM skipped",
     "\xEF\xBB\xBFid,name\n1,x\n",
     {{1, {U("id"), U("name")}}, {2, {U("1"), U("x")}}}},
    {"BOM alone", "\xEF\xBB\xBF", {}},
    {"BOM-like bytes later are data",
     "a\n\xEF\xBB\xBF\n",
     {{1, {U("a")}}, {2, {U("\xEF\xBB\xBF")}}}},
    {"empty file", "", {}},
    {"empty lines skipped", "\n\na\n\r\n\rb\n\n", {{3, {U("a")}}, {6, {U("b")}}}},
    {"only line ends", "\r\n\n\r", {}},
    {"delimiter inside quotes", "\"a,b\",c\n", {{1, {Q("a,b"), U("c")}}}},
    {"doubled quotes", "\"say \"\"hi\"\"\",x\n", {{1, {Q("say \"hi\""), U("x")}}}},
    {"doubled quote at the end of a field", "\"a\"\"\"\n", {{1, {Q("a\"")}}}},
    {"a field of one quote", "\"\"\"\",\"\"\"\"\"\"\n", {{1, {Q("\""), Q("\"\"")}}}},
    {"line breaks inside quotes",
     "\"l1\nl2\",x\n\"l3\r\nl4\"\ny\n",
     {{1, {Q("l1\nl2"), U("x")}}, {3, {Q("l3\r\nl4")}}, {5, {U("y")}}}},
    {"lone CR inside quotes", "\"a\rb\"\rc", {{1, {Q("a\rb")}}, {3, {U("c")}}}},
    {"NULL and empty string", "a,,\"\",\n", {{1, {U("a"), null_cell, Q(""), null_cell}}}},
    {"a row of one empty string", "\"\"\n", {{1, {Q("")}}}},
    {"a row of NULLs", ",\n", {{1, {null_cell, null_cell}}}},
    {"trailing delimiter at the end of the file", "a,", {{1, {U("a"), null_cell}}}},
    {"quoted field at the end of the file", "a,\"b\"", {{1, {U("a"), Q("b")}}}},
    {"ragged rows",
     "a,b,c\n1\n1,2,3,4\n",
     {{1, {U("a"), U("b"), U("c")}}, {2, {U("1")}}, {3, {U("1"), U("2"), U("3"), U("4")}}}},
    {"bytes after the closing quote join the field",
     "\"ab\"c,\"x\"\"y\"z\n",
     {{1, {Q("abc"), Q("x\"yz")}}}},
    {"a quote inside an unquoted field is data", "ab\"c,d\"\n", {{1, {U("ab\"c"), U("d\"")}}}},
    {"blanks are data", " a , \"b\" \n", {{1, {U(" a "), U(" \"b\" ")}}}},
    {"UTF-8 kept byte for byte",
     "\xC3\xA9,\"\xE6\x97\xA5\xE6\x9C\xAC\"\n",
     {{1, {U("\xC3\xA9"), Q("\xE6\x97\xA5\xE6\x9C\xAC")}}}},
    {"NUL bytes kept",
     std::string("a\0b,\"c\0\"\n", 9),
     {{1, {U(std::string("a\0b", 3)), Q(std::string("c\0", 2))}}}},
    {"semicolon delimiter", "a;\"b;c\";d,e\n", {{1, {U("a"), Q("b;c"), U("d,e")}}}, ';'},
    {"tab delimiter", "a\t\"b\tc\"\t\n", {{1, {U("a"), Q("b\tc"), null_cell}}}, '\t'},
    {"a row after a multi-line row keeps counting",
     "\"1\n2\n3\"\n\nx\n",
     {{1, {Q("1\n2\n3")}}, {5, {U("x")}}}},
};

TEST(CsvReader, ReadsRowsAtEveryBufferSize) {
    TempDir dir;
    for (const ReaderCase &c : reader_cases) {
        dir.write("t.csv", c.input);
        CsvOptions options;
        options.delimiter = c.delimiter;
        // The same file is read at every size; where the refills fall must not change the rows, so
        // each pass is held to the same expected text.
        for (size_t buffer : buffer_sizes) {
            std::vector<Row> rows;
            std::string error;
            EXPECT_TRUE(read_all(dir.file("t.csv"), options, buffer, rows, error))
                << c.what << " (buffer " << buffer << "): " << error;
            EXPECT_EQ(shown(rows), shown(c.rows)) << c.what << " (buffer " << buffer << ")";
        }
    }
}

struct ErrorCase {
    const char *what;
    std::string input;
    size_t rows_before; // rows delivered before the error
    // Where the unclosed quote opens, which need not be where its row starts.
    const char *line;   // the line the error names
};

const std::vector<ErrorCase> error_cases = {
    {"unclosed quote in the last row", "a,b\n1,\"open\n", 1, "line 2"},
    {"unclosed after a doubled quote", "x\n\"a\"\"\n", 1, "line 2"},
    {"unclosed over several lines", "\"a\nb\nc", 0, "line 1"},
    {"unclosed in a later field of a multi-line row", "\"1\n2\",\"3\n4", 0, "line 2"},
    {"a lone quote", "\"", 0, "line 1"},
};

TEST(CsvReader, UnclosedQuoteNamesFileAndLine) {
    TempDir dir;
    for (const ErrorCase &c : error_cases) {
        dir.write("bad.csv", c.input);
        for (size_t buffer : buffer_sizes) {
            std::vector<Row> rows;
            std::string error;
            EXPECT_FALSE(read_all(dir.file("bad.csv"), CsvOptions{}, buffer, rows, error))
                << c.what;
            // Rows complete before the bad one must still be delivered, whatever the buffer size.
            EXPECT_EQ(rows.size(), c.rows_before) << c.what << " (buffer " << buffer << ")";
            EXPECT_NE(error.find(dir.file("bad.csv")), std::string::npos)
                << c.what << ": " << error;
            EXPECT_NE(error.find(c.line), std::string::npos) << c.what << ": " << error;
        }
    }
}

// A row past the size limit is an error naming its line, also when it is
// an unclosed quote that would otherwise run to the end of the file; rows
// within the limit, before it, come out.
TEST(CsvReader, RowSizeLimit) {
    // 40 bytes against a limit of 16 set below, while "short" and "a,b" fit and come out first. In
    // the second case the quote never closes, and the limit must stop the row before the end of
    // the file does.
    const std::string long_row(40, 'x');
    struct {
        std::string input;
        size_t rows_before;
        const char *line;
    } cases[] = {
        {"short\n" + long_row + "\nafter\n", 1, "line 2"},
        {"a,b\n\"" + long_row + "\n" + long_row + "\n", 1, "line 2"},
        {"\n\n" + long_row, 0, "line 3"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        dir.write("t.csv", c.input);
        // At 64 the whole first file, 53 bytes, fits in the buffer, yet its long row must still be
        // refused: the limit applies to the row and not just to a buffer that has to grow.
        for (size_t buffer : {size_t{1}, size_t{5}, size_t{64}}) {
            CsvReader reader;
            reader.set_buffer_size(buffer);
            reader.set_max_row_size(16);
            std::string error;
            ASSERT_TRUE(reader.open(dir.file("t.csv"), CsvOptions{}, error)) << error;
            std::vector<Field> fields;
            size_t rows = 0;
            while (reader.next(fields))
                ++rows;
            EXPECT_EQ(rows, c.rows_before) << c.input;
            EXPECT_NE(reader.error().find(c.line), std::string::npos) << reader.error();
            EXPECT_NE(reader.error().find("longer than 16"), std::string::npos) << reader.error();
        }
    }
    // At the limit, exactly: read.
    dir.write("t.csv", std::string(15, 'y') + "\n");
    // 15 bytes and the line end make exactly 16. With a buffer of one byte the row is put together
    // over many refills.
    CsvReader reader;
    reader.set_buffer_size(1);
    reader.set_max_row_size(16);
    std::string error;
    ASSERT_TRUE(reader.open(dir.file("t.csv"), CsvOptions{}, error)) << error;
    std::vector<Field> fields;
    ASSERT_TRUE(reader.next(fields)) << reader.error();
    EXPECT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].text, std::string(15, 'y'));
    EXPECT_FALSE(reader.next(fields));
    EXPECT_EQ(reader.error(), "");
}

TEST(CsvReader, OpenFailures) {
    TempDir dir;
    CsvReader reader;
    std::string error;
    EXPECT_FALSE(reader.open(dir.file("missing.csv"), CsvOptions{}, error));
    EXPECT_NE(error.find(dir.file("missing.csv")), std::string::npos) << error;
    std::vector<Field> fields;
    // A reader whose open failed gives no rows, and can be opened again, as the loop below does
    // with the same object.
    EXPECT_FALSE(reader.next(fields));

    dir.write("t.csv", "a\n");
    // These bytes already have a meaning in the format, as quote or line end, so open refuses them
    // as delimiters.
    for (char delimiter : {'"', '\n', '\r'}) {
        CsvOptions options;
        options.delimiter = delimiter;
        // Cleared so that the message checked below comes from this call and not from the previous
        // delimiter.
        error.clear();
        // Printed as a number, since a line end would not be readable in the message.
        EXPECT_FALSE(reader.open(dir.file("t.csv"), options, error)) << int(delimiter);
        EXPECT_NE(error.find("delimiter"), std::string::npos) << error;
    }
}

// Fields as a writer would put them: quoted when they must be, sometimes
// when they need not; random line ends.  Read back at several buffer
// sizes, every field comes out as written.
TEST(CsvReader, ReadsBackWhatAWriterWrote) {
    // A fixed seed gives the same file on every run, so a failing row can be found again. The
    // generator's sequence is set by the C++ standard; taking remainders avoids the distributions,
    // whose results differ between libraries.
    std::mt19937 random(20261224);
    // The two bytes of the UTF-8 letter are drawn separately, so many texts are not valid UTF-8
    // and the reader has to keep them byte for byte. The length is given because a NUL is among
    // the characters.
    const std::string alphabet = std::string("ab,\"\r\n \xC3\xA9", 10) + std::string(1, '\0');
    std::vector<Row> expected;
    std::string file;
    // The line on which the next row starts. Breaks inside a field's text move it too, a CRLF by
    // one: the text "a\r\nb\r" adds 2, and the row's own line end one more.
    int64_t line = 1;
    for (int r = 0; r < 400; ++r) {
        // Takes the line before this row's own breaks are added.
        Row row{line, {}};
        int fields = 1 + static_cast<int>(random() % 6);
        for (int f = 0; f < fields; ++f) {
            std::string text;
            int length = static_cast<int>(random() % 12);
            if (random() % 17 == 0) length = 3000; // longer than most buffers
            for (int i = 0; i < length; ++i)
                text += alphabet[random() % alphabet.size()];
            // An empty text is on this list only because quoting decides its meaning. The next
            // statement then picks either form at even odds: unquoted for NULL, quoted for the
            // empty string. Other texts that need no quotes get them one time in four.
            bool must_quote = text.find_first_of(",\"\r\n") != std::string::npos || text.empty();
            bool quoted =
                must_quote ? (text.empty() ? random() % 2 == 0 : true) : random() % 4 == 0;
            if (f > 0) file += ',';
            if (quoted) {
                file += '"';
                for (char c : text) {
                    // Only the file gets the doubled quote; the expected cell keeps the text as it
                    // was before writing.
                    if (c == '"') file += '"';
                    file += c;
                }
                file += '"';
            } else {
                file += text;
            }
            row.cells.push_back({text, quoted});
        }
        // A row of one NULL would be an empty line: skipped, so not written.
        if (row.cells.size() == 1 && row.cells[0] == null_cell) {
            // The expectation changes together with the file: what is written is "", an empty
            // string, so the cell must count as quoted.
            row.cells[0].quoted = true;
            file += "\"\"";
        }
        // Lines are counted the way the reader counts them.
        for (const Cell &c : row.cells)
            for (size_t i = 0; i < c.text.size(); ++i)
                if (c.text[i] == '\n' ||
                    (c.text[i] == '\r' && (i + 1 == c.text.size() || c.text[i + 1] != '\n')))
                    ++line;
        // A lone CR can be followed directly by the next row without forming a CRLF: a text
        // starting with LF is written in quotes, and no row is written as nothing at all.
        static const char *const ends[] = {"\n", "\r\n", "\r"};
        file += ends[random() % 3];
        ++line;
        expected.push_back(std::move(row));
    }
    TempDir dir;
    dir.write("w.csv", file);
    for (size_t buffer : {size_t{1}, size_t{3}, size_t{100}, size_t{4096}, size_t{0}}) {
        std::vector<Row> rows;
        std::string error;
        ASSERT_TRUE(read_all(dir.file("w.csv"), CsvOptions{}, buffer, rows, error)) << error;
        // ASSERT, because the loop below indexes both lists with the same i.
        ASSERT_EQ(rows.size(), expected.size()) << "buffer " << buffer;
        // Compared row by row, so that a failure shows one row and its index rather than the whole
        // file.
        for (size_t i = 0; i < rows.size(); ++i)
            ASSERT_EQ(shown({rows[i]}), shown({expected[i]}))
                << "row " << i << ", buffer " << buffer;
    }
}

// Rows far longer than the buffer, read with the default buffer: the row
// grows the buffer and still comes out whole, and the rows after it too.
TEST(CsvReader, RowLongerThanTheBuffer) {
    // Three full buffers and a bit, so the row cannot fit without growth and does not end on a
    // multiple of the buffer size.
    std::string big(CsvReader::default_buffer_size * 3 + 17, 'x');
    std::string quoted_big;
    // Each block of 1000 bytes is 999 letters and a quote, so the quoted field has doubled quotes
    // to reduce all along its length. The last byte is a quote as well, which puts a doubled quote
    // directly before the closing one.
    for (size_t i = 0; i < big.size(); i += 1000)
        quoted_big += std::string(999, 'y') + "\"";
    std::string file = "a," + big + "\n\"";
    for (char c : quoted_big) {
        if (c == '"') file += '"';
        file += c;
    }
    // The short field and the last row check that the reader finds its place again after the long
    // one.
    file += "\",b\nlast\n";
    TempDir dir;
    dir.write("big.csv", file);
    std::vector<Row> rows;
    std::string error;
    ASSERT_TRUE(read_all(dir.file("big.csv"), CsvOptions{}, 0, rows, error)) << error;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].cells, (std::vector<Cell>{U("a"), U(big)}));
    EXPECT_EQ(rows[1].cells, (std::vector<Cell>{Q(quoted_big), U("b")}));
    EXPECT_EQ(rows[2].cells, (std::vector<Cell>{U("last")}));
}

TEST(ListTables, CsvFilesSortedByName) {
    TempDir dir;
    // The extension counts in any case, but it must be the whole ending: ".csv" has nothing before
    // it, and "x.csv.bak" and "e.csvx" end in something else.
    for (const char *name : {"b.csv", "A.CSV", "d.Csv", "c.txt", ".csv", "x.csv.bak", "e.csvx"})
        dir.write(name, "a\n");
    ASSERT_EQ(::mkdir(dir.file("sub.csv").c_str(), 0700), 0); // a directory is not a table
    // Links are judged by what they lead to: this one reaches a regular file and is listed, the
    // dangling one below is not.
    ASSERT_EQ(::symlink(dir.file("b.csv").c_str(), dir.file("link.csv").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dangling.csv").c_str()), 0);
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(qbcsv::list_tables(dir.path(), names, error)) << error;
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "d", "link"}));

    TempDir empty;
    // names still holds the four tables from above, so this also checks that the call empties the
    // list.
    ASSERT_TRUE(qbcsv::list_tables(empty.path(), names, error)) << error;
    EXPECT_TRUE(names.empty());
}

TEST(ListTables, MissingOrUnreadableDirectoryNamesIt) {
    TempDir dir;
    // Filled beforehand to show that a failing call clears the list instead of leaving old names
    // in it.
    std::vector<std::string> names{"stale"};
    std::string error;
    EXPECT_FALSE(qbcsv::list_tables(dir.file("nowhere"), names, error));
    EXPECT_NE(error.find(dir.file("nowhere")), std::string::npos) << error;
    EXPECT_TRUE(names.empty());

    dir.write("t.csv", "a\n");
    EXPECT_FALSE(qbcsv::list_tables(dir.file("t.csv"), names, error)); // a file, not a directory

    std::string locked = dir.file("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
    // Mode 0 takes away the right to list the directory. It is put back to 0700 after the check so
    // that the directory can be opened again.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    qbtest::without_write_access(dir, [&] {
        std::vector<std::string> got;
        std::string why;
        EXPECT_FALSE(qbcsv::list_tables(locked, got, why));
        EXPECT_NE(why.find(locked), std::string::npos) << why;
    });
    ::chmod(locked.c_str(), 0700);
}

// Describing a table from a fixture file, without a schema file.
struct DescribeCase {
    const char *what;
    std::string content;
    CsvOptions options;
    std::vector<const char *> columns; // "name TYPE size digits"
};

// Puts a column into the form the cases use. NOT NULL is added only when it applies, as in "id
// INTEGER 10 0 NOT NULL", so inferred columns, which are nullable, need no mark.
std::string described(const ColumnInfo &c) {
    return c.name + " " + c.type_name + " " + std::to_string(c.column_size) + " " +
           std::to_string(c.decimal_digits) + (c.nullable ? "" : " NOT NULL");
}

CsvOptions with(bool header, int32_t sample_rows = 200, char delimiter = ',') {
    CsvOptions o;
    o.header = header;
    o.sample_rows = sample_rows;
    o.delimiter = delimiter;
    return o;
}

// Sizes follow the widest value seen: 1.50 has 3 digits, 2 of them after the point, hence NUMERIC
// 3 2, and 11:30:00.5 is 10 characters with one fraction digit. For "a,,a,A,COL2" the blank second
// name would be COL2, but the fifth column bears that name itself, so it becomes COL2_2; repeats
// are matched without regard to case, giving a_2 and A_3. A sample of 2 rows sees only 1 and 2 and
// says INTEGER, while a sample of 3 reaches x and says VARCHAR.
const std::vector<DescribeCase> describe_cases = {
    {"header and types",
     "id,name,amount,day,at\n1,Ann,1.50,2024-01-02,10:00:00\n2,Bob,,2024-01-03,11:30:00.5\n",
     with(true),
     {"id INTEGER 10 0", "name VARCHAR 255 0", "amount NUMERIC 3 2", "day DATE 10 0",
      "at TIME 10 1"}},
    {"no header: COLn", "1,x\n2,y\n", with(false), {"COL1 INTEGER 10 0", "COL2 VARCHAR 255 0"}},
    {"blank and repeated header names",
     "a,,a,A,COL2\n1,2,3,4,5\n",
     with(true),
     {"a INTEGER 10 0", "COL2_2 INTEGER 10 0", "a_2 INTEGER 10 0", "A_3 INTEGER 10 0",
      "COL2 INTEGER 10 0"}},
    {"header only: no values seen", "a,b\n", with(true), {"a VARCHAR 255 0", "b VARCHAR 255 0"}},
    {"sample stops before the text", "n\n1\n2\nx\n", with(true, 2), {"n INTEGER 10 0"}},
    {"sample reaches the text", "n\n1\n2\nx\n", with(true, 3), {"n VARCHAR 255 0"}},
    {"sample of 0 reads every row", "n\n1\n2\nx\n", with(true, 0), {"n VARCHAR 255 0"}},
    {"short rows are NULLs, long rows' extra fields ignored",
     "a,b\n1\n2,3,zzz\n",
     with(true),
     {"a INTEGER 10 0", "b INTEGER 10 0"}},
    {"semicolons", "a;b\n1,5;x\n", with(true, 200, ';'), {"a VARCHAR 255 0", "b VARCHAR 255 0"}},
    {"empty file: no columns", "", with(true), {}},
    {"BOM before the header", "\xEF\xBB\xBFid\n7\n", with(true), {"id INTEGER 10 0"}},
};

TEST(DescribeTable, InfersFromHeaderAndSample) {
    for (const DescribeCase &c : describe_cases) {
        // A new directory for each case, holding only its one file, so no schema file can play a
        // part.
        TempDir dir;
        dir.write("t.csv", c.content);
        TableInfo table;
        std::string error;
        ASSERT_TRUE(qbcsv::describe_table(dir.path(), "t", c.options, table, error))
            << c.what << ": " << error;
        EXPECT_EQ(table.name, "t");
        EXPECT_EQ(table.path, dir.file("t.csv"));
        EXPECT_FALSE(table.from_schema);
        EXPECT_EQ(table.options.header, c.options.header);
        EXPECT_EQ(table.options.delimiter, c.options.delimiter);
        std::vector<std::string> got;
        for (const ColumnInfo &col : table.columns) {
            got.push_back(described(col));
            EXPECT_TRUE(col.nullable) << c.what;
        }
        // The expected texts are turned into strings first; comparing the char pointers would
        // compare addresses.
        EXPECT_EQ(got, std::vector<std::string>(c.columns.begin(), c.columns.end())) << c.what;
    }
}

TEST(DescribeTable, FindsTheFileByItsStem) {
    TempDir dir;
    dir.write("Orders.CSV", "a\n1\n");
    dir.write("items.csv", "b\nx\n");
    // Differs from the file above only in case, so this test needs a file system that keeps the
    // two apart.
    dir.write("ITEMS.csv", "c\n2\n");
    struct {
        const char *asked;
        const char *found; // null: not found
    } cases[] = {
        {"Orders", "Orders"}, {"orders", "Orders"}, {"ORDERS", "Orders"}, {"items", "items"},
        {"ITEMS", "ITEMS"},   {"Items", nullptr}, // two stems equal it without regard to case
        {"nothing", nullptr}, {"../t", nullptr},    {"a/b", nullptr},     {"", nullptr},
        {"..", nullptr},
    };
    for (const auto &c : cases) {
        TableInfo table;
        std::string error;
        bool ok = qbcsv::describe_table(dir.path(), c.asked, CsvOptions{}, table, error);
        if (!c.found) {
            EXPECT_FALSE(ok) << c.asked;
            EXPECT_NE(error.find(c.asked), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(ok) << c.asked << ": " << error;
        EXPECT_EQ(table.name, c.found);
    }
}

TEST(DescribeTable, Failures) {
    TempDir dir;
    // Finding the types means reading the rows, so the unclosed quote comes out as an error of the
    // description, with its line.
    dir.write("bad.csv", "a,b\n1,\"open\n");
    TableInfo table;
    std::string error;
    EXPECT_FALSE(qbcsv::describe_table(dir.path(), "bad", CsvOptions{}, table, error));
    EXPECT_NE(error.find("bad"), std::string::npos) << error;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;

    EXPECT_FALSE(qbcsv::describe_table(dir.file("nowhere"), "bad", CsvOptions{}, table, error));
    EXPECT_NE(error.find(dir.file("nowhere")), std::string::npos) << error;

    // A malformed schema file fails the description rather than being
    // passed over silently.
    dir.write("good.csv", "a\n1\n");
    // BLOB is not accepted as a column type, and the message must name the key, so that the user
    // can find the entry.
    dir.write("schema.ini", "[good.csv]\nCol1 = a BLOB\n");
    EXPECT_FALSE(qbcsv::describe_table(dir.path(), "good", CsvOptions{}, table, error));
    EXPECT_NE(error.find("Col1"), std::string::npos) << error;

    // A file that cannot be read is not described, even when the schema
    // file gives its columns.
    dir.write("secret.csv", "a\n1\n");
    dir.write("schema.ini", "[secret.csv]\nCol1 = a INTEGER\n");
    // The schema file alone would supply the column, so success here would mean that the data file
    // was never tried.
    ASSERT_EQ(::chmod(dir.file("secret.csv").c_str(), 0), 0);
    qbtest::without_write_access(dir, [&] {
        TableInfo t;
        std::string why;
        EXPECT_FALSE(qbcsv::describe_table(dir.path(), "secret", CsvOptions{}, t, why));
        EXPECT_NE(why.find("secret"), std::string::npos) << why;
    });

    // A schema file that cannot be read fails it too.
    dir.write("schema.ini", "[good.csv]\nCol1 = a INTEGER\n");
    // The section itself is well formed, so only the file's mode can make the call fail. This
    // comes last because schema.ini is not meant to be rewritten after it.
    ASSERT_EQ(::chmod(dir.file("schema.ini").c_str(), 0), 0);
    qbtest::without_write_access(dir, [&] {
        TableInfo t;
        std::string why;
        EXPECT_FALSE(qbcsv::describe_table(dir.path(), "good", CsvOptions{}, t, why));
        EXPECT_NE(why.find(dir.file("schema.ini")), std::string::npos) << why;
    });
}

TEST(DescribeTable, SchemaSectionOverInference) {
    TempDir dir;
    // No header and semicolons, so reading it right depends on the section's settings and not on
    // the default options passed in.
    dir.write("orders.csv", "1;Ann\n2;Bob\n");
    dir.write("plain.csv", "x|y\n1|2\n");
    dir.write("other.csv", "q\nz\n");
    // The section name differs from the file name in case and must still be found.
    dir.write("schema.ini", "# the data source's tables\n"
                            "[ORDERS.csv]\n"
                            "ColNameHeader = False\n"
                            "Format = Delimited(;)\n"
                            "Col1 = id INTEGER NOT NULL\n"
                            "Col2 = \"customer name\" VARCHAR(40)\n"
                            "[plain.csv]\n"
                            "Format = Delimited(|)\n");
    TableInfo table;
    std::string error;
    ASSERT_TRUE(qbcsv::describe_table(dir.path(), "orders", CsvOptions{}, table, error)) << error;
    // Tells whether the columns came from the schema file, not whether a section exists: it is
    // false for plain.csv below, whose section gives only a Format.
    EXPECT_TRUE(table.from_schema);
    EXPECT_FALSE(table.options.header);
    EXPECT_EQ(table.options.delimiter, ';');
    ASSERT_EQ(table.columns.size(), 2u);
    EXPECT_EQ(described(table.columns[0]), "id INTEGER 10 0 NOT NULL");
    EXPECT_EQ(table.columns[0].sql_type, SQL_INTEGER);
    EXPECT_EQ(described(table.columns[1]), "customer name VARCHAR 40 0");
    EXPECT_EQ(table.columns[1].sql_type, SQL_VARCHAR);

    // A section without columns: inferred under its Format.
    ASSERT_TRUE(qbcsv::describe_table(dir.path(), "plain", CsvOptions{}, table, error)) << error;
    EXPECT_FALSE(table.from_schema);
    // The header setting is not in that section, so it stays with the default options, and the
    // first line gives the name x.
    EXPECT_EQ(table.options.delimiter, '|');
    ASSERT_EQ(table.columns.size(), 2u);
    EXPECT_EQ(described(table.columns[0]), "x INTEGER 10 0");

    // No section: the data source's options.
    ASSERT_TRUE(qbcsv::describe_table(dir.path(), "other", with(false), table, error)) << error;
    EXPECT_FALSE(table.from_schema);
    EXPECT_FALSE(table.options.header);
    ASSERT_EQ(table.columns.size(), 1u);
    // Without a header the line q is data like z, so the column is text and gets a numbered name.
    EXPECT_EQ(described(table.columns[0]), "COL1 VARCHAR 255 0");
}

// Every allocation of each call fails in turn: the call reports "out of
// memory" (never an exception, a crash or a leak), and a schema file being
// rewritten is the old one or the new one, whole.
TEST(FileLayer, EachAllocationFailureIsAnError) {
    TempDir dir;
    // Quotes, a doubled quote in the header and a delimiter inside a field take the calls through
    // more of the reader than plain values would.
    dir.write("orders.csv", "id,\"na\"\"me\"\n1,\"x,y\"\n2,z\n");
    dir.write("items.csv", "a;b\n1;2\n");
    // Only items.csv has a section, so describing orders goes through inference and describing
    // items takes its columns from here.
    const std::string schema =
        "[items.csv]\nFormat = Delimited(;)\nCol1 = a INTEGER\nCol2 = b DATE\n";
    dir.write("schema.ini", schema);
    std::vector<ColumnInfo> columns(1);
    columns[0].name = "n";
    columns[0].type_name = "INTEGER";
    columns[0].sql_type = SQL_INTEGER;

    const std::string orders = dir.file("orders.csv"); // made before allocations fail

    struct Call {
        const char *what;
        // Returns whether the call succeeded and puts its message in the argument, so one loop can
        // drive every call.
        std::function<bool(std::string &)> run;
    };
    const std::vector<Call> calls = {
        {"list_tables",
         [&](std::string &error) {
             std::vector<std::string> names;
             return qbcsv::list_tables(dir.path(), names, error);
         }},
        {"describe_table by inference",
         [&](std::string &error) {
             TableInfo table;
             return qbcsv::describe_table(dir.path(), "orders", CsvOptions{}, table, error);
         }},
        {"describe_table from the schema file",
         [&](std::string &error) {
             TableInfo table;
             return qbcsv::describe_table(dir.path(), "items", CsvOptions{}, table, error);
         }},
        {"reading every row",
         [&](std::string &error) {
             CsvReader reader;
             // The rows are longer than 4 bytes, so the allocations made to grow the buffer are
             // among those that fail.
             reader.set_buffer_size(4);
             if (!reader.open(orders, CsvOptions{}, error)) return false;
             std::vector<Field> fields;
             while (reader.next(fields)) {
             }
             // An allocation failure inside next() ends the loop like the end of the file would;
             // the message is what makes this call report failure.
             error = reader.error();
             return error.empty();
         }},
        {"write_schema_section",
         [&](std::string &error) {
             return qbcsv::write_schema_section(dir.path(), "items.csv", CsvOptions{}, columns,
                                                error);
         }},
    };
    // The whole file after a successful rewrite: the items section is replaced, with one column
    // and the default options instead of the semicolon format.
    const std::string rewritten =
        "[items.csv]\nColNameHeader = True\nFormat = CSVDelimited\nCol1 = n INTEGER\n";
    for (const Call &call : calls) {
        // n is the number of allocations allowed to succeed, so the first pass fails the first
        // allocation, the next pass the second, and so on. There is no bound to keep up to date:
        // the loop ends at the first n that the call gets through.
        for (long n = 0;; ++n) {
            // Written anew each time, since an earlier pass may have replaced it. It must come
            // before the countdown is armed, because it may allocate too.
            dir.write("schema.ini", schema);
            std::string error;
            allocation_failed = false;
            allocations_left = n;
            bool ok = call.run(error);
            // Disarmed at once, so that the checks and their messages cannot use up the countdown
            // and fail in the test's own code.
            allocations_left = -1;
            // The call needed no more than n allocations, so nothing failed: it must have
            // succeeded, and larger values of n would show nothing new.
            if (!allocation_failed) {
                EXPECT_TRUE(ok) << call.what << ": " << error;
                break;
            }
            EXPECT_FALSE(ok) << call.what << ", allocation " << n;
            EXPECT_NE(error.find("out of memory"), std::string::npos)
                << call.what << ", allocation " << n << ": " << error;
            std::string now = dir.read("schema.ini");
            // Both are allowed because the failure may come before or after the new file takes the
            // old one's place. A mixture or a shortened file matches neither.
            EXPECT_TRUE(now == schema || now == rewritten) << call.what << ", allocation " << n;
            EXPECT_EQ(dir.entries().count("schema.ini"), 1u);
            // The two CSV files and schema.ini; a fourth entry would be something the interrupted
            // rewrite did not remove.
            EXPECT_EQ(dir.entries().size(), 3u) << call.what << ": a file left behind";
        }
    }
}

} // namespace
