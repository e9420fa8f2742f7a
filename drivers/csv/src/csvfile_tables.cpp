// The tables of a directory and their columns.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

#include "csvfile.h"
#include "schema.h"
#include "schema_text.h"

namespace qbcsv {

using detail::ascii_iequals;
using detail::system_text;

namespace {

// The stem of a "*.csv" name (any letter case), empty for other names.
std::string_view csv_stem(std::string_view file) {
    // The test is for more than four bytes because a file named just ".csv" has no stem and is no
    // table; "a.CSV" has five and gives "a". The view returned points into the argument, so the
    // file name must outlive it.
    if (file.size() <= 4 || !ascii_iequals(file.substr(file.size() - 4), ".csv")) return {};
    return file.substr(0, file.size() - 4);
}

// The directory's CSV files (regular files, or links to them): file names.
bool csv_files(const std::string &directory, std::vector<std::string> &files, std::string &error) {
    files.clear();
    // Closed on every way out, an allocation failure in the loop too.
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) {
        const int saved = errno; // the text below may allocate
        error = directory + ": cannot read the directory: " + system_text(saved);
        return false;
    }
    for (;;) {
        // A null from readdir means either the end or a failure, and only errno tells them apart.
        // It has to be zeroed before each call, since the stat below may have left a value from an
        // earlier entry.
        errno = 0;
        struct dirent *entry = ::readdir(dir.get());
        if (!entry) {
            int failure = errno;
            if (failure != 0) {
                error = directory + ": cannot read the directory: " + system_text(failure);
                return false;
            }
            break;
        }
        std::string_view name(entry->d_name);
        // Other names are dropped first, so that stat is paid only for candidates.
        if (csv_stem(name).empty()) continue;
        bool regular = entry->d_type == DT_REG;
        // A link must be followed to learn what it leads to, and some file systems do not report a
        // type at all. A dangling link fails the stat and is left out.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info;
            std::string path = directory + "/" + entry->d_name;
            regular = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        }
        if (regular) files.emplace_back(name);
    }
    return true;
}

// Appends to names, which list_tables has cleared. The sort is needed because readdir gives
// entries in no set order.
bool list_tables_in(const std::string &directory, std::vector<std::string> &names,
                    std::string &error) {
    std::vector<std::string> files;
    if (!csv_files(directory, files, error)) return false;
    for (const std::string &file : files)
        names.emplace_back(csv_stem(file));
    std::sort(names.begin(), names.end());
    return true;
}

bool describe_in(const std::string &directory, const std::string &name, const CsvOptions &options,
                 TableInfo &table, std::string &error) {
    // No directory entry can hold a slash or a NUL, so these names are turned away with a plainer
    // message than "no such file".
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name == "." || name == "..") {
        error = "table " + name + ": not a valid table name";
        return false;
    }
    std::vector<std::string> files;
    if (!csv_files(directory, files, error)) return false;
    // The exact stem first; else the only one equal without regard to case.
    const std::string *file = nullptr;
    const std::string *folded = nullptr;
    int32_t folded_count = 0;
    // The pointers go into files, which must not change from here on. With T.csv and t.csv
    // present, "t" takes t.csv exactly. With t.CSV and t.csv both stems are exact, and the lower
    // file name in byte order, t.CSV, wins whatever order readdir gave.
    for (const std::string &f : files) {
        std::string_view stem = csv_stem(f);
        if (stem == name && (!file || f.compare(*file) < 0))
            file = &f;
        else if (ascii_iequals(stem, name)) {
            folded = &f;
            ++folded_count;
        }
    }
    // With Ab.csv and aB.csv, "ab" has two folded matches and is refused rather than settled by
    // chance.
    if (!file && folded_count == 1) file = folded;
    if (!file) {
        error = "table " + name + ": no such file in " + directory;
        return false;
    }
    table.name = std::string(csv_stem(*file));
    table.path = directory + "/" + *file;
    table.options = options;

    SchemaSection section;
    if (!read_schema_section(directory, *file, section, error)) return false;
    // Each setting is overridden only when the section gives it. This must come before the reader
    // is opened, which takes its delimiter from table.options.
    if (section.has_header) table.options.header = section.header;
    if (section.has_delimiter) table.options.delimiter = section.delimiter;
    // Opened even when the schema gives the columns: a table whose file
    // cannot be read is not described.
    CsvReader reader;
    std::string why;
    if (!reader.open(table.path, table.options, why)) {
        error = "table " + table.name + ": " + why;
        return false;
    }
    if (!section.columns.empty()) {
        table.columns = std::move(section.columns);
        table.from_schema = true;
        return true;
    }
    std::vector<Field> row;
    std::vector<std::string> names;
    std::vector<TypeGuess> guesses;
    bool first = true;
    int64_t sampled = 0;
    // Counts data rows only: with a header and a limit of 200, up to 201 rows are read.
    const int32_t limit = options.sample_rows;
    while (limit <= 0 || sampled < limit) {
        if (!reader.next(row)) break;
        if (first) {
            first = false;
            if (table.options.header) {
                names = column_names(row);
                guesses.resize(names.size());
                continue;
            }
            // Here the first row is data. Its width fixes the number of columns, but blank fields
            // are passed so that its values cannot become names; the row then goes on to be
            // sampled below.
            std::vector<Field> blank(row.size());
            names = column_names(blank);
            guesses.resize(names.size());
        }
        ++sampled;
        // The first row's width holds for the whole table: fields past it are ignored, and a
        // shorter row counts as missing in the rest. After a header a,b the row "1" adds 1 to a
        // and a missing value to b.
        for (size_t i = 0; i < guesses.size(); ++i) {
            if (i < row.size())
                guesses[i].add(row[i]);
            else
                guesses[i].add_missing();
        }
    }
    // The loop also ends when next() fails, so the error is checked before the guesses are used.
    // An empty file leaves no error and no names, and so gives a table without columns.
    if (!reader.error().empty()) {
        error = "table " + table.name + ": " + reader.error();
        return false;
    }
    table.columns.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        table.columns.push_back(guesses[i].column(names[i]));
    return true;
}

} // namespace

bool list_tables(const std::string &directory, std::vector<std::string> &names,
                 std::string &error) {
    names.clear();
    return detail::guarded(error, directory,
                           [&] { return list_tables_in(directory, names, error); });
}

// The reset comes first so that nothing from an earlier call stays behind; name and options must
// therefore not refer into table itself. On failure table may be partly filled.
bool describe_table(const std::string &directory, const std::string &name,
                    const CsvOptions &options, TableInfo &table, std::string &error) {
    table = TableInfo{};
    return detail::guarded(error, name,
                           [&] { return describe_in(directory, name, options, table, error); });
}

} // namespace qbcsv
