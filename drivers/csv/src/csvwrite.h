// Writing CSV rows so that CsvReader (csvfile.h) reads back exactly what
// was written.  A row is a vector of cells; a cell is text (bytes, kept
// byte for byte: UTF-8 or anything else) or NULL.  The writer owns one
// growing buffer, flushed to its file descriptor in large writes; it never
// closes or syncs the descriptor (the caller does, see storage.h).
//
// The written form, the reader's rules turned round:
// - NULL is an empty unquoted field; the empty string is "";
// - a field holding the delimiter, a quote, CR or LF is quoted, its quotes
//   doubled; so is a field that would begin the file with a byte-order mark
//   (the reader would drop it); other fields go out as they are (blanks are
//   data, the reader keeps them);
// - a row of one NULL (or of no cells) would be an empty line, which the
//   reader skips: it goes out as a lone delimiter, which reads back as two
//   NULLs (queries ignore fields past a table's columns, so the row keeps
//   its place and its meaning);
// - every row ends with the line end given (CRLF or LF), the last one too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbcsv {

using Cell = std::optional<std::string>; // nullopt is NULL
using Row = std::vector<Cell>;

struct CsvWriteOptions {
    char delimiter = ',';
    bool crlf = true; // rows end with CR LF, else with LF
};

// Appends one field in its written form to `out`.  `starts_file` says the
// field is the first bytes of the file (a leading byte-order mark must then
// be quoted).
void append_field(std::string &out, const Cell &cell, char delimiter, bool starts_file);

// Appends one row with its line end.
void append_row(std::string &out, const Row &row, const CsvWriteOptions &options, bool starts_file);

// Writes rows to a file descriptor.  The functions with an error argument
// never throw: running out of memory or a failed write is false with error
// set (naming `name`), and the writer is then spent.
class CsvWriter {
  public:
    // False with error set when the delimiter is a quote or a line break.
    bool start(int fd, std::string name, const CsvWriteOptions &options, std::string &error);
    // A byte-order mark first (only before any row).
    bool write_bom(std::string &error);
    bool write_row(const Row &row, std::string &error);
    // Writes out what is buffered.
    bool flush(std::string &error);
    uint64_t bytes_written() const { return written_; }

    static constexpr size_t flush_size = 256 * 1024;

  private:
    bool drain(std::string &error);

    int fd_ = -1;
    std::string name_;
    CsvWriteOptions options_;
    std::string buffer_;
    uint64_t written_ = 0; // bytes handed to the descriptor
    bool started_file_ = false;
    bool failed_ = false;
};

} // namespace qbcsv
