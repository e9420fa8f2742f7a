// The CSV reader: one growing buffer filled by large reads, rows parsed in
// place so that fields are views into it.  A row that runs past the bytes
// read so far is parsed again from its start once more bytes are in (its
// bytes are first moved to the front, and the buffer doubles only when the
// row already fills it), so a row always lies whole in the buffer and
// parsing needs no state between refills.  Only fields with doubled quotes
// (or bytes after their closing quote) are copied, into a per-row scratch.
#include "csvfile.h"

#include "schema_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qbcsv {

using detail::system_text;

struct CsvReader::Impl {
    int fd = -1;
    bool owns_fd = true;
    uint64_t base = 0;           // file offset of buffer[0]
    uint64_t limit = UINT64_MAX; // rows starting at or past this offset are not read
    uint64_t row_start = 0;      // file offset of the last row returned
    std::string path;
    char delimiter = ',';
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0;
    size_t max_row = 0;
    size_t begin = 0; // first byte not yet consumed
    size_t end = 0;   // one past the last byte read
    bool eof = false;
    bool bom_checked = false;
    bool failed = false;
    int64_t next_line = 1; // line where the next unconsumed byte lies

    // Where each field of the row being parsed lies: in the buffer, or in
    // scratch when it had to be unescaped.  Views are made once the row is
    // complete, since scratch may move while it grows.
    struct Span {
        size_t offset;
        size_t length;
        bool in_scratch;
        bool quoted;
    };
    std::vector<Span> spans;
    std::string scratch;
    bool stops[256] = {}; // the bytes that end an unquoted field

    void set_delimiter(char d) {
        delimiter = d;
        stops[static_cast<unsigned char>(d)] = true;
        stops[static_cast<unsigned char>('\n')] = true;
        stops[static_cast<unsigned char>('\r')] = true;
    }

    enum class Step { row, more, end, error };

    ~Impl() {
        if (fd >= 0 && owns_fd) ::close(fd);
    }

    // Reads more bytes after `end`, moving the unconsumed bytes to the front
    // first and doubling the buffer when they fill it.  False on a read
    // failure (error set).
    bool refill(std::string &error) {
        if (begin > 0) {
            std::memmove(buffer.get(), buffer.get() + begin, end - begin);
            end -= begin;
            base += begin;
            begin = 0;
        }
        if (end == capacity) {
            if (capacity >= max_row) {
                error = path + ": line " + std::to_string(next_line) + ": a row longer than " +
                        std::to_string(max_row) + " bytes";
                return false;
            }
            size_t grown = capacity > max_row / 2 ? max_row : capacity * 2;
            std::unique_ptr<char[]> bigger(new char[grown]);
            std::memcpy(bigger.get(), buffer.get(), end);
            buffer = std::move(bigger);
            capacity = grown;
        }
        for (;;) {
            ssize_t got =
                ::pread(fd, buffer.get() + end, capacity - end, static_cast<off_t>(base + end));
            if (got > 0) {
                end += static_cast<size_t>(got);
                return true;
            }
            if (got == 0) {
                eof = true;
                return true;
            }
            if (errno == EINTR) continue;
            const int saved = errno; // the text below may allocate
            error = path + ": line " + std::to_string(next_line) +
                    ": read failed: " + system_text(saved);
            return false;
        }
    }

    // Skips empty lines at `begin`.  `more` when a CR at the end of the bytes
    // read may be the first half of a CRLF.
    Step skip_empty_lines() {
        const char *data = buffer.get();
        while (begin < end) {
            char c = data[begin];
            if (c == '\n') {
                ++begin;
            } else if (c == '\r') {
                if (begin + 1 == end && !eof) return Step::more;
                begin += (begin + 1 < end && data[begin + 1] == '\n') ? 2 : 1;
            } else {
                return Step::row;
            }
            ++next_line;
        }
        return eof ? Step::end : Step::more;
    }

    // Parses one row starting at `begin` (not an empty line).  On `row` the
    // spans are filled and begin/next_line moved past the row's line end.
    Step parse_row(std::string &error) {
        const char *data = buffer.get();
        const char delim = delimiter;
        size_t p = begin;
        int64_t lines = 0; // line breaks inside quoted fields so far
        spans.clear();
        scratch.clear();
        for (;;) {
            // One field starts at p.
            if (p < end && data[p] == '"') {
                int64_t field_line = next_line + lines;
                size_t start = p + 1;
                size_t segment = start; // first byte not yet copied to scratch
                bool unescaped = false;
                size_t scratch_start = 0;
                size_t q = start;
                for (;;) {
                    const void *hit = q < end ? std::memchr(data + q, '"', end - q) : nullptr;
                    size_t stop =
                        hit ? static_cast<size_t>(static_cast<const char *>(hit) - data) : end;
                    // LF, or a CR not followed by LF, is a line break (a CR at
                    // the end of the bytes read is looked at again after the
                    // refill).
                    for (size_t i = q; i < stop; ++i)
                        if (data[i] == '\n' ||
                            (data[i] == '\r' && (i + 1 >= end || data[i + 1] != '\n')))
                            ++lines;
                    if (!hit) {
                        if (!eof) return Step::more;
                        error = path + ": line " + std::to_string(field_line) +
                                ": quoted field not closed at the end of the file";
                        return Step::error;
                    }
                    if (stop + 1 == end && !eof) return Step::more; // a doubled quote may follow
                    if (stop + 1 < end && data[stop + 1] == '"') {
                        if (!unescaped) {
                            unescaped = true;
                            scratch_start = scratch.size();
                        }
                        scratch.append(data + segment, stop + 1 - segment);
                        segment = stop + 2;
                        q = stop + 2;
                        continue;
                    }
                    // The closing quote.
                    p = stop + 1;
                    if (p < end && !stops[static_cast<unsigned char>(data[p])]) {
                        // Bytes after the closing quote join the field.
                        if (!unescaped) scratch_start = scratch.size();
                        scratch.append(data + segment, stop - segment);
                        size_t tail = p;
                        while (p < end && !stops[static_cast<unsigned char>(data[p])])
                            ++p;
                        if (p == end && !eof) return Step::more;
                        scratch.append(data + tail, p - tail);
                        spans.push_back(
                            {scratch_start, scratch.size() - scratch_start, true, true});
                    } else if (unescaped) {
                        scratch.append(data + segment, stop - segment);
                        spans.push_back(
                            {scratch_start, scratch.size() - scratch_start, true, true});
                    } else {
                        spans.push_back({start, stop - start, false, true});
                    }
                    break;
                }
            } else {
                size_t start = p;
                while (p < end && !stops[static_cast<unsigned char>(data[p])])
                    ++p;
                if (p == end && !eof) return Step::more;
                spans.push_back({start, p - start, false, false});
            }
            // After a field: a delimiter, a line end or the end of the file.
            if (p == end) {
                if (!eof) return Step::more;
                break;
            }
            if (data[p] == delim) {
                ++p;
                if (p == end && !eof) return Step::more;
                if (p < end && data[p] != '\n' && data[p] != '\r') continue; // the next field
                // A delimiter before the line end: one more, empty, field.
                spans.push_back({p, 0, false, false});
                if (p == end) break;
            }
            // data[p] is CR or LF.
            if (data[p] == '\r') {
                if (p + 1 == end && !eof) return Step::more;
                p += (p + 1 < end && data[p + 1] == '\n') ? 2 : 1;
            } else {
                ++p;
            }
            ++lines;
            break;
        }
        begin = p;
        line_of_row = next_line;
        next_line += lines;
        return Step::row;
    }

    int64_t line_of_row = 0;
};

CsvReader::CsvReader() = default;
CsvReader::~CsvReader() = default;

void CsvReader::set_buffer_size(size_t bytes) {
    buffer_size_ = bytes > 0 ? bytes : 1;
}

void CsvReader::set_max_row_size(size_t bytes) {
    max_row_size_ = bytes > 4 ? bytes : 4;
}

bool CsvReader::open(const std::string &path, const CsvOptions &options, std::string &error) {
    close();
    return detail::guarded(error, path, [&] { return open_file(path, options, error); });
}

std::unique_ptr<CsvReader::Impl> CsvReader::new_impl(const std::string &path,
                                                     const CsvOptions &options, std::string &error,
                                                     std::unique_ptr<char[]> kept,
                                                     size_t kept_capacity) {
    error_.clear();
    line_ = 0;
    char d = options.delimiter;
    if (d == '"' || d == '\n' || d == '\r') {
        error = path + ": the delimiter cannot be a quote or a line break";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->set_delimiter(d);
    impl->capacity = buffer_size_ < max_row_size_ ? buffer_size_ : max_row_size_;
    impl->max_row = max_row_size_;
    if (kept && kept_capacity >= impl->capacity) {
        impl->capacity = kept_capacity;
        impl->buffer = std::move(kept);
    } else {
        impl->buffer.reset(new char[impl->capacity]);
    }
    return impl;
}

bool CsvReader::open_file(const std::string &path, const CsvOptions &options, std::string &error) {
    // Everything that allocates comes first, so that the descriptor is
    // never left open by a failed allocation.
    auto impl = new_impl(path, options, error);
    if (!impl) return false;
    do {
        impl->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (impl->fd < 0 && errno == EINTR);
    if (impl->fd < 0) {
        const int saved = errno; // the text below may allocate
        error = path + ": cannot open: " + system_text(saved);
        return false;
    }
    impl_ = std::move(impl);
    return true;
}

bool CsvReader::next(std::vector<Field> &fields) {
    fields.clear();
    if (!impl_ || impl_->failed) return false;
    bool ok = detail::guarded(error_, impl_->path, [&] { return next_row(fields); });
    if (!ok && !error_.empty()) impl_->failed = true;
    return ok;
}

bool CsvReader::next_row(std::vector<Field> &fields) {
    Impl &r = *impl_;
    if (!r.bom_checked) {
        while (r.end - r.begin < 3 && !r.eof) {
            if (!r.refill(error_)) {
                r.failed = true;
                return false;
            }
        }
        if (r.end - r.begin >= 3 && std::memcmp(r.buffer.get() + r.begin, "\xEF\xBB\xBF", 3) == 0)
            r.begin += 3;
        r.bom_checked = true;
    }
    for (;;) {
        Impl::Step step = r.skip_empty_lines();
        if (step == Impl::Step::row && r.base + r.begin >= r.limit) return false;
        const uint64_t start = r.base + r.begin;
        if (step == Impl::Step::row) step = r.parse_row(error_);
        if (step == Impl::Step::row) {
            r.row_start = start;
            break;
        }
        if (step == Impl::Step::end) return false;
        if (step == Impl::Step::error || !r.refill(error_)) {
            r.failed = true;
            return false;
        }
    }
    line_ = r.line_of_row;
    const char *data = r.buffer.get();
    fields.reserve(r.spans.size());
    for (const Impl::Span &s : r.spans) {
        const char *base = s.in_scratch ? r.scratch.data() : data;
        fields.push_back({std::string_view(base + s.offset, s.length), s.quoted});
    }
    return true;
}

void CsvReader::close() {
    impl_.reset();
}

bool CsvReader::open_range(int fd, const std::string &path, const CsvOptions &options,
                           uint64_t from, uint64_t to, std::string &error) {
    // A reader that goes from piece to piece keeps its buffer.
    std::unique_ptr<char[]> kept;
    size_t kept_capacity = 0;
    if (impl_ && !impl_->owns_fd) {
        kept = std::move(impl_->buffer);
        kept_capacity = impl_->capacity;
    }
    close();
    return detail::guarded(error, path, [&] {
        auto impl = new_impl(path, options, error, std::move(kept), kept_capacity);
        if (!impl) return false;
        impl->fd = fd;
        impl->owns_fd = false;
        impl->base = from;
        impl->limit = to;
        impl->bom_checked = from > 0;
        impl_ = std::move(impl);
        return true;
    });
}

int CsvReader::descriptor() const {
    return impl_ ? impl_->fd : -1;
}

uint64_t CsvReader::row_offset() const {
    return impl_ ? impl_->row_start : 0;
}

uint64_t CsvReader::position() const {
    return impl_ ? impl_->base + impl_->begin : 0;
}

int64_t CsvReader::next_line() const {
    return impl_ ? impl_->next_line : 1;
}

void CsvReader::set_limit(uint64_t to) {
    if (impl_) impl_->limit = to;
}

void CsvReader::seek(uint64_t offset, int64_t line) {
    if (!impl_) return;
    Impl &r = *impl_;
    if (offset >= r.base && offset <= r.base + r.end) {
        r.begin = static_cast<size_t>(offset - r.base);
    } else {
        r.base = offset;
        r.begin = r.end = 0;
        r.eof = false;
    }
    r.limit = UINT64_MAX;
    r.next_line = line;
    if (offset == 0) r.bom_checked = false;
}

} // namespace qbcsv
