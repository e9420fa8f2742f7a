// The CSV writer: the written form of each kind of cell, and random tables
// written and read back with the reader, cell for cell.
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../libraries/support/tests/tempdir.h"
#include "csvfile.h"
#include "csvwrite.h"

namespace {

using qbcsv::Cell;
using qbcsv::CsvOptions;
using qbcsv::CsvReader;
using qbcsv::CsvWriteOptions;
using qbcsv::CsvWriter;
using qbcsv::Field;
using qbcsv::Row;
using qbtest::TempDir;

// A Cell holds optional text, so NULL and the empty text Cell("") are different values, and the
// file must keep them apart: NULL is written as nothing, the empty text as a pair of quotes.
const Cell null_cell = std::nullopt;
const std::string bom = "\xEF\xBB\xBF";

// One row and its expected line. Each expected text must end in exactly one LF, because the test
// makes the CRLF form by inserting a CR before the last byte.
struct FormCase {
    Row row;
    char delimiter;
    bool starts_file;
    const char *written; // with LF line ends
};

// A cell is quoted when it holds the delimiter in use, a quote, a CR or an LF, or when it is the
// empty text. So a;b stays bare under a comma but is quoted under a semicolon, and quotes inside a
// cell are doubled: a cell of one quote becomes four.
const std::vector<FormCase> form_cases = {
    {{null_cell, Cell("")}, ',', false, ",\"\"\n"},
    {{Cell("plain"), Cell(" blanks kept ")}, ',', false, "plain, blanks kept \n"},
    {{Cell("a,b"), Cell("a;b")}, ',', false, "\"a,b\",a;b\n"},
    {{Cell("a,b"), Cell("a;b")}, ';', false, "a,b;\"a;b\"\n"},
    {{Cell("say \"hi\""), Cell("\"")}, ',', false, "\"say \"\"hi\"\"\",\"\"\"\"\n"},
    {{Cell("one\rtwo"), Cell("one\ntwo"), Cell("one\r\ntwo")},
     ',',
     false,
     "\"one\rtwo\",\"one\ntwo\",\"one\r\ntwo\"\n"},
    {{Cell("caf\xC3\xA9 \xE6\x97\xA5")}, ',', false, "caf\xC3\xA9 \xE6\x97\xA5\n"},
    // A leading byte-order mark is dropped by the reader at the start of a
    // file only.
    {{Cell(bom + "x"), Cell(bom)}, ',', true, "\"\xEF\xBB\xBFx\",\xEF\xBB\xBF\n"},
    {{Cell(bom + "x")}, ',', false, "\xEF\xBB\xBFx\n"},
    // Rows that would be empty lines.
    {{null_cell}, ',', false, ",\n"},
    {{}, ';', false, ";\n"},
    {{Cell("")}, ',', false, "\"\"\n"},
    {{null_cell, null_cell}, ',', false, ",\n"},
};

TEST(CsvWrite, WrittenForm) {
    for (const FormCase &c : form_cases) {
        std::string out;
        CsvWriteOptions options;
        options.delimiter = c.delimiter;
        options.crlf = false;
        qbcsv::append_row(out, c.row, options, c.starts_file);
        EXPECT_EQ(out, c.written);
        options.crlf = true;
        // Cleared so that the second comparison sees the CRLF row alone.
        out.clear();
        qbcsv::append_row(out, c.row, options, c.starts_file);
        std::string crlf = c.written;
        // Only the line end changes; breaks inside quoted cells keep their bytes. For the first
        // case the text is four bytes, so the CR goes in at index 3, just before the LF.
        crlf.insert(crlf.size() - 1, "\r");
        EXPECT_EQ(out, crlf);
    }
}

// What the reader gives back, as cells: NULL for an empty unquoted field.
bool read_back(const std::string &path, char delimiter, size_t buffer, std::vector<Row> &rows,
               std::string &error) {
    CsvReader reader;
    reader.set_buffer_size(buffer);
    CsvOptions options;
    options.delimiter = delimiter;
    if (!reader.open(path, options, error)) return false;
    std::vector<Field> fields;
    rows.clear();
    while (reader.next(fields)) {
        Row row;
        // The quoted flag is what separates the empty text from NULL, as both have no characters.
        // The text is copied into its own string, so the row does not depend on what the reader
        // holds.
        for (const Field &f : fields)
            row.push_back(f.quoted || !f.text.empty() ? Cell(std::string(f.text)) : null_cell);
        rows.push_back(std::move(row));
    }
    // The loop ends both at the end of the file and on a failure, and only the reader's error text
    // tells which. After a failure, rows still holds what was read before it.
    error = reader.error();
    return error.empty();
}

// Brackets keep NULL, the empty text and a cell of blanks apart: a row of NULL and empty text
// gives "NULL [] ". No random piece contains a bracket, so different rows cannot look alike.
std::string shown(const Row &row) {
    std::string text;
    for (const Cell &c : row) {
        text += c ? "[" + *c + "]" : "NULL";
        text += ' ';
    }
    return text;
}

// Random tables of random cells, written through a descriptor in small and
// large pieces and read back at several buffer sizes: every cell comes back
// as written.  A header row is a row of names (never NULL); a row of one
// NULL comes back with a second NULL after it.
TEST(CsvWrite, RandomTablesReadBackIdentically) {
    // Joined at random, the pieces also form sequences not listed, such as a CR from one piece
    // before an LF from the next. The last entry uses the count constructor because a plain
    // literal would end at its zero byte and give an empty string.
    const std::vector<std::string> pieces = {
        "",
        "a",
        "xyz",
        " ",
        ",",
        ";",
        "\"",
        "\"\"",
        "\r",
        "\n",
        "\r\n",
        "\t",
        bom,
        "\xC3\xA9",
        "\xE6\x97\xA5\xE6\x9C\xAC",
        std::string(1, '\0'),
    };
    // The fixed seed gives the same tables on each run, so a failing round can be repeated. Adding
    // or removing one draw changes all the tables after it.
    std::mt19937 random(4180);
    TempDir dir;
    const std::string path = dir.file("t.csv");
    for (char delimiter : {',', ';'})
        for (bool header : {false, true})
            for (int round = 0; round < 6; ++round) {
                std::vector<Row> table;
                const int columns = 1 + static_cast<int>(random() % 5);
                if (header) {
                    // Neither the writer nor the reader is told about the header here; it is
                    // simply the first row. A name is either the empty text or ends in "n".
                    Row names;
                    for (int c = 0; c < columns; ++c)
                        names.push_back(
                            Cell(random() % 5 == 0 ? "" : pieces[random() % pieces.size()] + "n"));
                    table.push_back(std::move(names));
                }
                // Zero rows are possible, so without a header the table can be empty and the file
                // can hold no rows at all.
                const int rows = static_cast<int>(random() % 60);
                for (int r = 0; r < rows; ++r) {
                    Row row;
                    // About one row in eight ignores the table's width and gets 0 to 6 cells, so
                    // short, long and empty rows must all survive.
                    const int width = random() % 8 == 0 ? static_cast<int>(random() % 7) : columns;
                    for (int c = 0; c < width; ++c) {
                        if (random() % 6 == 0) {
                            row.push_back(null_cell);
                            continue;
                        }
                        // With a count of 0 the cell stays the empty text, which must not come
                        // back as NULL.
                        std::string text;
                        const int count = static_cast<int>(random() % 5);
                        for (int p = 0; p < count; ++p)
                            text += pieces[random() % pieces.size()];
                        // Now and then a cell grows by 5000 to 7999 bytes, far beyond the small
                        // read buffers used below.
                        if (random() % 40 == 0) text += std::string(5000 + random() % 3000, 'L');
                        row.push_back(Cell(text));
                    }
                    table.push_back(std::move(row));
                }
                CsvWriteOptions options;
                options.delimiter = delimiter;
                options.crlf = random() % 2 == 0;
                // The mark written here is not part of the table, so the reader must drop it. If
                // the first cell also begins with a mark, that one is data and must come back.
                const bool with_bom = random() % 3 == 0;
                // Often a table whose very first bytes look like a byte-order mark.
                if (round % 2 == 0 && !table.empty() && !table[0].empty() && table[0][0])
                    table[0][0]->insert(0, bom);

                int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                ASSERT_GE(fd, 0);
                CsvWriter writer;
                std::string error;
                // The writer does not take over the descriptor: the test closes it below and
                // expects that close to succeed.
                ASSERT_TRUE(writer.start(fd, path, options, error)) << error;
                if (with_bom) {
                    ASSERT_TRUE(writer.write_bom(error)) << error;
                }
                for (const Row &row : table)
                    ASSERT_TRUE(writer.write_row(row, error)) << error;
                // Rows may still be held in memory, so the flush has to come before the close or
                // the end of the table would be missing from the file.
                ASSERT_TRUE(writer.flush(error)) << error;
                ASSERT_EQ(::close(fd), 0);

                std::vector<Row> expected = table;
                // An empty row and a row of one NULL are both written as a lone delimiter, which
                // reads back as two empty unquoted fields. A row of one empty text is written as a
                // pair of quotes and needs no change.
                for (Row &row : expected)
                    if (row.empty() || (row.size() == 1 && !row[0])) row = {null_cell, null_cell};
                // Sizes 1 and 7 make a CRLF, a doubled quote or a byte-order mark fall across two
                // reads; 0 stands for the reader's default size.
                for (size_t buffer : {size_t{1}, size_t{7}, size_t{0}}) {
                    std::vector<Row> got;
                    ASSERT_TRUE(read_back(path, delimiter,
                                          buffer ? buffer : CsvReader::default_buffer_size, got,
                                          error))
                        << error;
                    // Checked first, and fatally, because the loop below indexes both tables by
                    // the same number.
                    ASSERT_EQ(got.size(), expected.size())
                        << "delimiter " << delimiter << ", round " << round;
                    for (size_t i = 0; i < got.size(); ++i)
                        ASSERT_EQ(shown(got[i]), shown(expected[i]))
                            << "row " << i << ", delimiter " << delimiter << ", round " << round
                            << ", buffer " << buffer;
                }
            }
}

TEST(CsvWrite, Failures) {
    std::string error;
    CsvWriter writer;
    // These characters already mean quoting or a line end, so none of them can separate cells.
    for (char delimiter : {'"', '\r', '\n'}) {
        CsvWriteOptions options;
        options.delimiter = delimiter;
        error.clear();
        EXPECT_FALSE(writer.start(1, "out", options, error));
        EXPECT_NE(error.find("delimiter"), std::string::npos) << error;
        // After a refused start the writer must not accept rows, although it was handed a valid
        // descriptor.
        EXPECT_FALSE(writer.write_row({Cell("x")}, error));
    }

    // A device that takes nothing: the failure names the file and the
    // writer stays failed.
    int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    // Opening /dev/full succeeds; it is writing to it that fails, with no space left.
    ASSERT_GE(fd, 0);
    // The same writer was refused three times above, so this also shows that a refused start does
    // not prevent a later good one.
    ASSERT_TRUE(writer.start(fd, "full.csv", CsvWriteOptions{}, error));
    // The cell alone reaches the flush size, so the write is tried inside write_row and the
    // failure appears there instead of waiting for flush.
    const Row big = {Cell(std::string(CsvWriter::flush_size, 'x'))};
    error.clear();
    EXPECT_FALSE(writer.write_row(big, error));
    EXPECT_NE(error.find("full.csv: write failed"), std::string::npos) << error;
    // This row is far below the flush size, so its refusal comes from the remembered failure.
    EXPECT_FALSE(writer.write_row({Cell("y")}, error));
    EXPECT_FALSE(writer.flush(error));
    ::close(fd);
}

} // namespace
