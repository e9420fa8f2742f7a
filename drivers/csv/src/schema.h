// Column types of a directory's tables: the schema file, and types inferred
// from a sample of rows.
//
// The schema file is "schema.ini" in the data-source directory, read with
// the support library's profile functions, so their rules hold: a line
// beginning with "#" is a comment, "[orders.csv]" opens the section of a
// file (the file name with its extension, matched without regard to
// letter case), and "key = value" is an entry (keys match without regard to
// case; blanks around the value are dropped; an empty value counts as
// absent).  A section may hold:
//
//     ColNameHeader = True | False
//         whether the first row names the columns (default: the data
//         source's option; letter case does not matter).
//     Format = CSVDelimited | TabDelimited | Delimited(c)
//         the delimiter: a comma, a tab, or the one character c, which may
//         not be a quote (default: the data source's delimiter).
//     Col1 = definition, Col2 = definition, ...
//         the columns, numbered from 1 without gaps; reading stops at the
//         first number missing.  With no Col1 the columns are inferred as
//         if there were no section, under the section's Format and
//         ColNameHeader.  With columns and ColNameHeader = True the header
//         row is skipped and the names come from here.
//
// A definition is `name TYPE[(n[,s])] [NOT NULL]`, words separated by
// blanks, type words in any letter case:
//
//     name        characters other than blanks, or "a quoted name" with ""
//                 for a quote inside
//     CHAR[(n)]            n characters, 1 <= n (default 1)
//     VARCHAR[(n)]         up to n characters, 1 <= n (default 255)
//     SMALLINT, INTEGER (or INT), BIGINT
//     NUMERIC[(p[,s])], DECIMAL[(p[,s])]
//                          1 <= p <= 38, 0 <= s <= p (default (38,0))
//     REAL, FLOAT, DOUBLE
//     DATE, TIME[(f)], TIMESTAMP[(f)]
//                          f fraction digits of the seconds, 0 <= f <= 9
//                          (default 0)
//     NOT NULL             the column holds no NULL (otherwise nullable)
//
// Anything else is an error naming the file, the section and the key.
//
// Inference (no section, or one without columns), from the text of each
// value (quoted or not; an empty unquoted field is NULL and says nothing
// about the type, "" is an empty string and makes the column text):
//     INTEGER    [+-]digits within 32 bits
//     BIGINT     [+-]digits within 64 bits
//     NUMERIC(p,s)  [+-]digits[.digits], or integers beyond 64 bits, while
//                p = the most integer digits + the most fraction digits
//                seen is at most 38 ("0.5" has no integer digit)
//     DOUBLE     an exponent ([+-]digits[.digits](e|E)[+-]digits), or more
//                than 38 digits
//     DATE       yyyy-mm-dd, a real date
//     TIME       hh:mm:ss[.f] (f 1 to 9 digits), a real time of day
//     TIMESTAMP  date, a blank or "T", time; a column mixing dates and
//                timestamps is TIMESTAMP
//     VARCHAR(n) anything else, or a column of types that do not mix; n is
//                255 when the longest value seen (in UTF-8 characters) is
//                at most 255, otherwise the next power of two, leaving room
//                for longer values past the sample
// A number with a needless leading zero ("007", "-01.5") is text: making it
// a number would lose the zeros.  A column with no value seen is
// VARCHAR(255).  Inferred columns are always nullable: a sample cannot show
// that no NULL follows.
//
// The functions with an error argument never throw (running out of memory is
// an error like any other); the others may throw std::bad_alloc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "csvfile.h"

namespace qbcsv {

// The schema file's name in a directory.
inline constexpr const char *schema_file_name = "schema.ini";

// Sets a column's type: sql_type, type_name, column_size and
// decimal_digits from the type code, the size or precision, and the scale
// or fraction digits (ignored where the type has none).  The caller has
// checked the ranges.
void set_column_type(ColumnInfo &column, int16_t sql_type, int32_t size, int16_t digits);

// Parses a definition (see above) into `column` (name, type, nullable).
// False with error set (saying what is wrong) when it is malformed.
bool parse_column_definition(std::string_view text, ColumnInfo &column, std::string &error);
// The definition that parses back into the column's name, type and
// nullability.
std::string format_column_definition(const ColumnInfo &column);

// What a file's section of the schema file says.
struct SchemaSection {
    bool found = false;      // the file has a section with at least one entry
    bool has_header = false; // ColNameHeader was given
    bool header = true;
    bool has_delimiter = false; // Format was given
    char delimiter = ',';
    std::vector<ColumnInfo> columns; // empty: infer them
};

// Reads the section of `file_name` from the directory's schema file.  True
// with section.found false when there is no schema file or no section for
// the file; false with error set when the schema file cannot be read or
// the section is malformed.
bool read_schema_section(const std::string &directory, const std::string &file_name,
                         SchemaSection &section, std::string &error);

// Writes the section of `file_name` (ColNameHeader, Format, Col1...),
// replacing any section of that name, or adding it at the end; the rest of
// the file is kept byte for byte.  The new content goes to a new file beside
// the schema file (mode 0600 while written, then the old file's permission
// bits, or 0644 for a new one), is flushed to disk and renamed over it, and
// the directory is flushed (a failure of that last flush is not reported:
// the new content is already in place); writers in other processes are kept apart by a
// lock on the directory.  On any failure the schema file is left as it was;
// false with error set.  A name or file name with a line break cannot be
// written and is refused.
bool write_schema_section(const std::string &directory, const std::string &file_name,
                          const CsvOptions &options, const std::vector<ColumnInfo> &columns,
                          std::string &error);
// Removes the section of `file_name`, written the same way; true when there
// was none (or no schema file).
bool remove_schema_section(const std::string &directory, const std::string &file_name,
                           std::string &error);

// Infers one column's type from its values in a sample, one add() per row.
class TypeGuess {
  public:
    void add(const Field &field);
    // A row too short to hold the column: a NULL.
    void add_missing() { saw_null_ = true; }
    // The inferred type (nullable) with the given name.
    ColumnInfo column(const std::string &name) const;

  private:
    enum class Family : uint8_t { none, number, datetime, time, text };
    Family family_ = Family::none;
    bool saw_null_ = false;
    bool beyond_int32_ = false;
    bool beyond_int64_ = false;
    bool saw_double_ = false;
    bool saw_timestamp_ = false;
    int32_t int_digits_ = 0; // most integer digits seen
    int32_t scale_ = 0;      // most fraction digits of a decimal seen
    int32_t fraction_ = 0;   // most fraction digits of a time seen
    int64_t max_chars_ = 0;
};

// The names for a table's columns from its header row: blank ones become
// COLn (n from 1), repeated ones (ASCII case aside) get "_2", "_3", ...
// until unique.
std::vector<std::string> column_names(const std::vector<Field> &header);

} // namespace qbcsv
