// The CSV writer: fields escaped into one buffer, written out in large
// pieces.  See csvwrite.h for the form and why each rule is there.
#include "csvwrite.h"

#include "schema_text.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace qbcsv {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// With a comma as delimiter, "a b" goes out bare while "a,b" is quoted. The byte-order mark
// matters only in the first bytes of the file.
bool needs_quotes(std::string_view text, char delimiter, bool starts_file) {
    if (text.empty()) return true; // "" is the empty string; bare is NULL
    for (char c : text)
        if (c == delimiter || c == '"' || c == '\r' || c == '\n') return true;
    return starts_file && text.starts_with(byte_order_mark);
}

} // namespace

// NULL adds nothing at all; the delimiters put in by append_row are what keep its place.
void append_field(std::string &out, const Cell &cell, char delimiter, bool starts_file) {
    if (!cell) return;
    std::string_view text = *cell;
    if (!needs_quotes(text, delimiter, starts_file)) {
        out += text;
        return;
    }
    out += '"';
    // Each turn copies up to and including a quote, then adds a second one. For a"b the first turn
    // gives a"" and leaves b, so the field ends as "a""b".
    for (;;) {
        size_t quote = text.find('"');
        if (quote == std::string_view::npos) break;
        out.append(text.data(), quote + 1);
        out += '"';
        text.remove_prefix(quote + 1);
    }
    out += text;
    out += '"';
}

void append_row(std::string &out, const Row &row, const CsvWriteOptions &options,
                bool starts_file) {
    if (row.empty() || (row.size() == 1 && !row[0])) {
        out += options.delimiter;
    } else {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out += options.delimiter;
            // Only the first cell can be at the start of the file: even after a NULL first cell, a
            // delimiter comes before the second.
            append_field(out, row[i], options.delimiter, starts_file && i == 0);
        }
    }
    if (options.crlf) out += '\r';
    out += '\n';
}

// Resets all state, so one writer can serve several files in turn. Bytes still buffered for an
// earlier file are dropped, so flush comes before a new start.
bool CsvWriter::start(int fd, std::string name, const CsvWriteOptions &options,
                      std::string &error) {
    fd_ = fd;
    name_ = std::move(name);
    options_ = options;
    buffer_.clear();
    written_ = 0;
    started_file_ = false;
    failed_ = false;
    char d = options.delimiter;
    if (d == '"' || d == '\r' || d == '\n') {
        // Set so that later calls fail too, even if the caller ignores this result.
        failed_ = true;
        return detail::guarded(error, name_, [&] {
            error = name_ + ": the delimiter cannot be a quote or a line break";
            return false;
        });
    }
    return true;
}

bool CsvWriter::write_bom(std::string &error) {
    // After the first row the mark is left out and the call still succeeds.
    if (failed_ || started_file_) return !failed_;
    return detail::guarded(error, name_, [&] {
        buffer_ += byte_order_mark;
        return true;
    });
}

bool CsvWriter::write_row(const Row &row, std::string &error) {
    if (failed_) return false;
    bool ok = detail::guarded(error, name_, [&] {
        // A mark added by write_bom makes the buffer non-empty, so a first field starting with
        // another mark needs no quotes: the reader drops only the first one.
        append_row(buffer_, row, options_, !started_file_ && buffer_.empty() && written_ == 0);
        return true;
    });
    started_file_ = true;
    // Part of the row may already be in the buffer; the failed state keeps it from being written.
    if (!ok) {
        failed_ = true;
        return false;
    }
    // Checked after a whole row, so the buffer can pass flush_size by the length of one row.
    return buffer_.size() < flush_size || drain(error);
}

bool CsvWriter::flush(std::string &error) {
    return !failed_ && drain(error);
}

bool CsvWriter::drain(std::string &error) {
    const char *data = buffer_.data();
    size_t left = buffer_.size();
    // A write may take only part of the data: of 300000 bytes it may accept 262144, and the next
    // turn offers the other 37856.
    while (left > 0) {
        ssize_t put = ::write(fd_, data, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write of zero bytes sets no errno and could repeat forever, so it is reported as
            // an I/O error.
            const int saved = put == 0 ? EIO : errno; // the text below may allocate
            failed_ = true;
            return detail::guarded(error, name_, [&] {
                error = name_ + ": write failed: " + detail::system_text(saved);
                return false;
            });
        }
        data += put;
        left -= static_cast<size_t>(put);
        written_ += static_cast<uint64_t>(put);
    }
    // Reached only when everything went out. After a failure the buffer still holds bytes already
    // written, which is why failed_ must stop a second drain.
    buffer_.clear();
    return true;
}

} // namespace qbcsv
