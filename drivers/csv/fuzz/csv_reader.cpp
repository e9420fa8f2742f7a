// The CSV reader on arbitrary bytes.  The first byte picks the delimiter.
// Besides crashes and overruns it checks that the rows, their line numbers
// and any error do not depend on the buffer size (refills anywhere), and
// that the rows written back fully quoted read back as the same texts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "csvfile.h"

namespace {

struct Read {
    std::vector<std::vector<std::pair<std::string, bool>>> rows;
    std::vector<int64_t> lines;
    std::string error;
    bool operator==(const Read &) const = default;
};

// A file in memory, read through its /proc path as the driver reads files.
struct MemoryFile {
    int fd = ::memfd_create("csv", MFD_CLOEXEC);
    ~MemoryFile() {
        if (fd >= 0) ::close(fd);
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
    void replace(const std::string &content) const {
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size()))
            std::abort();
    }
};

Read read_all(const MemoryFile &file, const qbcsv::CsvOptions &options, size_t buffer) {
    Read out;
    qbcsv::CsvReader reader;
    if (buffer) reader.set_buffer_size(buffer);
    std::string error;
    if (!reader.open(file.path(), options, error)) std::abort();
    std::vector<qbcsv::Field> fields;
    while (reader.next(fields)) {
        std::vector<std::pair<std::string, bool>> row;
        for (const qbcsv::Field &f : fields)
            row.emplace_back(std::string(f.text), f.quoted);
        out.rows.push_back(std::move(row));
        out.lines.push_back(reader.line());
    }
    out.error = reader.error();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const char delimiters[] = {',', ';', '\t', ' ', '|', 'a'};
    qbcsv::CsvOptions options;
    options.delimiter = delimiters[data[0] % sizeof delimiters];
    static MemoryFile file;
    if (file.fd < 0) std::abort();
    file.replace(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));

    Read whole = read_all(file, options, 0);
    for (size_t buffer : {size_t{1}, size_t{2}, size_t{5}, size_t{64}})
        if (!(read_all(file, options, buffer) == whole)) std::abort();
    if (!whole.error.empty()) return 0;
    for (size_t i = 1; i < whole.lines.size(); ++i)
        if (whole.lines[i] <= whole.lines[i - 1]) std::abort();

    // Fully quoted, doubled quotes, LF ends: the same texts, all quoted.
    std::string again;
    for (const auto &row : whole.rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0) again += options.delimiter;
            again += '"';
            for (char c : row[i].first) {
                if (c == '"') again += '"';
                again += c;
            }
            again += '"';
        }
        again += '\n';
    }
    file.replace(again);
    Read back = read_all(file, options, 3);
    if (!back.error.empty() || back.rows.size() != whole.rows.size()) std::abort();
    for (size_t r = 0; r < back.rows.size(); ++r) {
        if (back.rows[r].size() != whole.rows[r].size()) std::abort();
        for (size_t i = 0; i < back.rows[r].size(); ++i)
            if (back.rows[r][i].first != whole.rows[r][i].first || !back.rows[r][i].second)
                std::abort();
    }
    return 0;
}
