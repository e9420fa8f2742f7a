// The CSV files of a data-source directory: reading rows (RFC 4180), the
// per-directory schema file, and column types inferred from a sample.
// Internal to the driver (C++); nothing here knows ODBC handles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qbcsv {

// How the files of a data source are read.
struct CsvOptions {
    char delimiter = ',';
    bool header = true;        // the first row names the columns
    int32_t sample_rows = 200; // rows read to infer column types
};

// One field of a row: its bytes (quotes removed, doubled quotes undone) and
// whether it was quoted, so that an empty unquoted field (NULL) and "" (the
// empty string) stay apart.
struct Field {
    std::string_view text;
    bool quoted = false;
};

// Reads one file row by row.  A BOM at the start is skipped; CRLF and LF
// (and a lone CR) end a row; quoted fields may hold the delimiter, quotes and line
// breaks.  The fields of a row stay valid until the next call.
//
// Every row of the file comes back, the header row too: the caller skips
// it when options.header is set.  Also:
// - CR and LF inside quotes are kept byte for byte; line() counts every
//   line end, those inside quotes too;
// - empty lines are skipped (a row of one empty unquoted field would mean
//   nothing else), so a one-column file cannot hold a NULL as an empty line;
// - bytes after a closing quote up to the delimiter join the field
//   ("ab"c gives abc, quoted); a quote inside an unquoted field is kept;
//   blanks around fields are data;
// - rows may have any number of fields; the count is what the line holds
//   (a trailing delimiter adds an empty field);
// - memory is one buffer that grows only to hold the longest row, up to
//   the row size limit;
// - running out of memory is an error like any other (no exception leaves
//   the reader or the functions below).
class CsvReader {
  public:
    CsvReader();
    ~CsvReader();
    CsvReader(const CsvReader &) = delete;
    CsvReader &operator=(const CsvReader &) = delete;

    // Opens the file; false with error set (naming the file) when it cannot.
    bool open(const std::string &path, const CsvOptions &options, std::string &error);
    // The next row: true with fields filled, false at the end of the file
    // or on an error (error() then says what: an unclosed quote, a read
    // failure, with the line number).
    bool next(std::vector<Field> &fields);
    const std::string &error() const { return error_; }
    // 1-based line number where the last row returned started.
    int64_t line() const { return line_; }
    void close();

    // Reading part of a file, for scans split across threads.  The reader
    // reads the descriptor (not its own, never closed here) with pread from
    // `from` on, as if a row started there (no byte-order mark is looked for
    // past offset 0), and ends (next() false, no error) at the first row that
    // starts at or after `to`.  Line numbers count from 1 at `from`.
    bool open_range(int fd, const std::string &path, const CsvOptions &options, uint64_t from,
                    uint64_t to, std::string &error);
    // The descriptor being read (-1 when closed).
    int descriptor() const;
    // File offset of the first byte of the last row returned.
    uint64_t row_offset() const;
    // File offset where the next row's reading starts (past the last row
    // returned; after an end at `to`, the start of the row found there).
    uint64_t position() const;
    // Line number of the byte at position().
    int64_t next_line() const;
    // Goes on reading at a file offset where a row starts, whose line number
    // is `line`; the bytes already read are kept when the offset lies among
    // them.  The end offset is lifted.
    void seek(uint64_t offset, int64_t line);
    // Ends reading (next() false, no error) at the first row that starts at
    // or after `to`.
    void set_limit(uint64_t to);

    // Size of the read buffer; takes effect at the next open.  Tests make
    // it tiny so that refills fall inside quoted fields and CRLF pairs.
    void set_buffer_size(size_t bytes);
    static constexpr size_t default_buffer_size = 256 * 1024;
    // The longest row (with its line end) read whole; a longer one is an
    // error naming its line, so that a stray quote cannot pull the rest of
    // a large file into memory.  Takes effect at the next open.
    void set_max_row_size(size_t bytes);
    static constexpr size_t default_max_row_size = size_t{64} << 20;

  private:
    struct Impl;
    // A reader's state for the file at path (the buffer `kept` reused when
    // it is large enough); null with error set for a delimiter it cannot take.
    std::unique_ptr<Impl> new_impl(const std::string &path, const CsvOptions &options,
                                   std::string &error, std::unique_ptr<char[]> kept = nullptr,
                                   size_t kept_capacity = 0);
    bool open_file(const std::string &path, const CsvOptions &options, std::string &error);
    bool next_row(std::vector<Field> &fields);

    std::unique_ptr<Impl> impl_;
    std::string error_;
    int64_t line_ = 0;
    size_t buffer_size_ = default_buffer_size;
    size_t max_row_size_ = default_max_row_size;
};

// A column as metadata reports it (SQL type codes of <sql.h>).
struct ColumnInfo {
    std::string name;
    int16_t sql_type = 12;      // SQL_VARCHAR
    int32_t column_size = 255;  // characters, or the precision of a number
    int16_t decimal_digits = 0; // scale of NUMERIC, fraction digits of TIMESTAMP/TIME
    bool nullable = true;
    std::string type_name; // "VARCHAR", "INTEGER", "NUMERIC", ...
};

// A table: a file of the directory and its columns.
struct TableInfo {
    std::string name; // the file name without ".csv"
    std::string path; // the file's full path
    std::vector<ColumnInfo> columns;
    bool from_schema = false; // true when the schema file's section gave the columns
    CsvOptions options;       // how to read this file: the schema's Format and
                              // ColNameHeader applied over the data source's
};

// The tables of a directory: its *.csv files (any letter case of the
// extension; regular files or links to them) by stem, sorted in byte order.
// False with error set (naming the directory) when it cannot be read.
bool list_tables(const std::string &directory, std::vector<std::string> &names, std::string &error);

// Describes one table: the schema file's section for it when there is one
// (see schema.h), otherwise the header row and types inferred from the
// first options.sample_rows rows (all rows when it is 0 or less).  The name
// matches the file's stem exactly, or else the only stem equal to it without
// regard to ASCII case.  An empty file gives no columns.  False with error
// set (naming the table) when the file is missing or unreadable, the schema
// file is malformed, or the sample is not well-formed CSV.
bool describe_table(const std::string &directory, const std::string &name,
                    const CsvOptions &options, TableInfo &table, std::string &error);

} // namespace qbcsv
