// The schema file: reading a file's section through the profile functions,
// parsing and printing column definitions, and rewriting a section safely.
#include "schema.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qbsupp/profile.h"
#include "schema_text.h"

namespace qbcsv {

using detail::system_text;

namespace {

constexpr bool iequals(std::string_view a, std::string_view b) {
    return detail::ascii_iequals(a, b);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The size a long column reports: the largest an ODBC length can say.
constexpr int32_t max_long_size = 2147483647;

// The types a definition may name.
struct TypeWord {
    const char *name;
    int16_t sql_type;
    // Zero means that parentheses after the word are refused; a comma inside them needs 2 here.
    int8_t arguments;     // how many (n[,s]) numbers it takes at most
    int32_t default_size; // or precision
    int16_t default_digits;
};
// INTEGER stands before INT on purpose: both share SQL_INTEGER and find_type takes the first
// match, so a column declared INT is reported and printed as INTEGER. The sizes of 0 for TIME and
// TIMESTAMP are never reported, since set_column_type works their size out from the fraction
// digits.
constexpr TypeWord type_words[] = {
    {"CHAR", SQL_CHAR, 1, 1, 0},
    {"VARCHAR", SQL_VARCHAR, 1, 255, 0},
    {"SMALLINT", SQL_SMALLINT, 0, 5, 0},
    {"INTEGER", SQL_INTEGER, 0, 10, 0},
    {"INT", SQL_INTEGER, 0, 10, 0},
    {"BIGINT", SQL_BIGINT, 0, 19, 0},
    {"NUMERIC", SQL_NUMERIC, 2, 38, 0},
    {"DECIMAL", SQL_DECIMAL, 2, 38, 0},
    {"REAL", SQL_REAL, 0, 7, 0},
    {"FLOAT", SQL_FLOAT, 0, 15, 0},
    {"DOUBLE", SQL_DOUBLE, 0, 15, 0},
    {"DATE", SQL_TYPE_DATE, 0, 10, 0},
    {"TIME", SQL_TYPE_TIME, 1, 0, 0},
    {"TIMESTAMP", SQL_TYPE_TIMESTAMP, 1, 0, 0},
    // Long and binary columns: binary fields hold their bytes as pairs of
    // hexadecimal digits.
    {"LONGVARCHAR", SQL_LONGVARCHAR, 0, max_long_size, 0},
    {"VARBINARY", SQL_VARBINARY, 1, 255, 0},
    {"LONGVARBINARY", SQL_LONGVARBINARY, 0, max_long_size, 0},
};

constexpr int32_t max_numeric_precision = 38;
constexpr int32_t max_fraction_digits = 9;

// Gives the first table row with this code, or null for a code the table lacks; both callers then
// fall back to the name VARCHAR.
const TypeWord *find_type(int16_t sql_type) {
    for (const TypeWord &t : type_words)
        if (t.sql_type == sql_type) return &t;
    return nullptr;
}

// Reads one unsigned decimal number at text[p...]; false when there is none
// or it does not fit in 31 bits.
bool read_number(std::string_view text, size_t &p, int32_t &value) {
    const char *first = text.data() + p;
    const char *last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    // from_chars takes a minus sign for a signed type, so "-5" parses and must be refused here.
    // The test of ptr comes before *first is read, so an empty remainder is not dereferenced. A
    // refusal leaves p where it was.
    if (ec != std::errc() || ptr == first || *first == '-' || *first == '+') return false;
    p += static_cast<size_t>(ptr - first);
    return true;
}

void skip_blanks(std::string_view text, size_t &p) {
    while (p < text.size() && is_blank(text[p]))
        ++p;
}

// Names that print bare: no blank, quote, or nothing at all.
bool needs_quotes(std::string_view name) {
    if (name.empty()) return true;
    for (char c : name)
        if (is_blank(c) || c == '"') return true;
    return false;
}

} // namespace

void set_column_type(ColumnInfo &column, int16_t sql_type, int32_t size, int16_t digits) {
    column.sql_type = sql_type;
    const TypeWord *word = find_type(sql_type);
    column.type_name = word ? word->name : "VARCHAR";
    // Cleared first because the column may have held another type; the cases that have digits set
    // them again below.
    column.decimal_digits = 0;
    switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_VARBINARY:
        column.column_size = size;
        break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        column.column_size = size;
        column.decimal_digits = digits;
        break;
    case SQL_TYPE_TIME:
        // Eight characters for hh:mm:ss, plus the point and the digits when there are any: TIME(3)
        // gives 8 + 1 + 3 = 12, plain TIME gives 8.
        column.column_size = 8 + (digits > 0 ? 1 + digits : 0);
        column.decimal_digits = digits;
        break;
    case SQL_TYPE_TIMESTAMP:
        // Nineteen characters for a date, a separator and a time: TIMESTAMP(6) gives 19 + 1 + 6 =
        // 26.
        column.column_size = 19 + (digits > 0 ? 1 + digits : 0);
        column.decimal_digits = digits;
        break;
    default:
        // Types with a fixed size ignore the argument, so an INTEGER reports 10 whatever was
        // passed; a code outside the table keeps the size it was given.
        column.column_size = word ? word->default_size : size;
        break;
    }
}

namespace {

// Walks the text once from left to right, with p as the cursor. The results stay in locals until
// every check has passed, so malformed text leaves `column` as it was.
bool parse_definition(std::string_view text, ColumnInfo &column, std::string &error) {
    size_t p = 0;
    skip_blanks(text, p);
    std::string name;
    if (p < text.size() && text[p] == '"') {
        ++p;
        for (;;) {
            if (p >= text.size()) {
                error = "the column name's quote is not closed";
                return false;
            }
            if (text[p] == '"') {
                // A doubled quote stands for one quote and does not end the name: "a""b" in the
                // text gives a"b.
                if (p + 1 < text.size() && text[p + 1] == '"') {
                    name += '"';
                    p += 2;
                    continue;
                }
                ++p;
                break;
            }
            name += text[p++];
        }
        if (name.empty()) {
            error = "the column name is empty";
            return false;
        }
    } else {
        // A bare name runs to the next blank, so a quote or parenthesis after its first character
        // is an ordinary part of it.
        while (p < text.size() && !is_blank(text[p]))
            name += text[p++];
        if (name.empty()) {
            error = "no column name";
            return false;
        }
    }
    // Bare names have stopped at a blank or at the end, so this catches text stuck to a closing
    // quote, such as "id"INTEGER.
    if (p < text.size() && !is_blank(text[p])) {
        error = "a blank must follow the column name";
        return false;
    }
    skip_blanks(text, p);
    size_t word_start = p;
    // Stopping at the first character that is not an ASCII letter leaves p on the parenthesis in
    // VARCHAR(20), with VARCHAR as the word.
    while (p < text.size() &&
           ((text[p] >= 'A' && text[p] <= 'Z') || (text[p] >= 'a' && text[p] <= 'z')))
        ++p;
    std::string_view word = text.substr(word_start, p - word_start);
    const TypeWord *type = nullptr;
    // Whole words are compared, so INT does not match INTEGER, and an empty word matches nothing.
    // No two rows share a name, so running on after a match does no harm.
    for (const TypeWord &t : type_words)
        if (iequals(word, t.name)) type = &t;
    if (!type) {
        error =
            word.empty() ? "no type after the column name" : "unknown type " + std::string(word);
        return false;
    }
    // The defaults stand unless the parentheses replace them: NUMERIC alone is (38,0), and
    // NUMERIC(10) keeps the scale 0.
    int32_t size = type->default_size;
    int32_t digits = type->default_digits;
    skip_blanks(text, p);
    // Blanks were skipped just before, so "CHAR (5)" means the same as "CHAR(5)".
    if (p < text.size() && text[p] == '(') {
        if (type->arguments == 0) {
            error = std::string(type->name) + " takes no size";
            return false;
        }
        ++p;
        skip_blanks(text, p);
        int32_t first = 0;
        if (!read_number(text, p, first)) {
            error = "a number must follow " + std::string(type->name) + "(";
            return false;
        }
        skip_blanks(text, p);
        bool second = false;
        int32_t scale = 0;
        if (p < text.size() && text[p] == ',') {
            if (type->arguments < 2) {
                error = std::string(type->name) + " takes one number";
                return false;
            }
            ++p;
            skip_blanks(text, p);
            if (!read_number(text, p, scale)) {
                error = "a scale must follow the comma";
                return false;
            }
            second = true;
            skip_blanks(text, p);
        }
        if (p >= text.size() || text[p] != ')') {
            error = "the type's size is not closed with )";
            return false;
        }
        ++p;
        // The one number these two types take counts fraction digits, not a size: TIMESTAMP(3)
        // sets digits to 3 and leaves size at its unused default.
        if (type->sql_type == SQL_TYPE_TIME || type->sql_type == SQL_TYPE_TIMESTAMP) {
            digits = first;
        } else {
            size = first;
            if (second) digits = scale;
        }
    }
    // The checks run on the final values, whether given or default. There is no test for a
    // negative scale or digit count because read_number refuses signs.
    switch (type->sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_VARBINARY:
        if (size < 1) {
            error = std::string(type->name) + " needs at least one character";
            return false;
        }
        break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        // The scale may equal the precision, so NUMERIC(5,5) passes and NUMERIC(5,7) does not.
        // With the precision capped at 38, the digits also fit the int16_t cast at the end.
        if (size < 1 || size > max_numeric_precision || digits > size) {
            error = std::string(type->name) +
                    " precision must be 1 to 38 and the scale at most the precision";
            return false;
        }
        break;
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
        if (digits > max_fraction_digits) {
            error = std::string(type->name) + " takes 0 to 9 fraction digits";
            return false;
        }
        break;
    default:
        break;
    }
    // After the type there may be nothing but NOT NULL; a lone NULL is refused like other stray
    // text.
    bool nullable = true;
    skip_blanks(text, p);
    if (p < text.size()) {
        std::string_view rest = text.substr(p);
        // Trailing blanks go first, so that a blank found below really separates two words;
        // otherwise "NOT " would look like a pair.
        while (!rest.empty() && is_blank(rest.back()))
            rest.remove_suffix(1);
        size_t blank = rest.find_first_of(" \t");
        bool not_null = false;
        if (blank != std::string_view::npos && iequals(rest.substr(0, blank), "NOT")) {
            // The two words may have several blanks between them, so those in front of the second
            // are dropped before the comparison.
            std::string_view after = rest.substr(blank);
            while (!after.empty() && is_blank(after.front()))
                after.remove_prefix(1);
            not_null = iequals(after, "NULL");
        }
        if (!not_null) {
            error = "unexpected text after the type: " + std::string(rest);
            return false;
        }
        nullable = false;
    }
    // Nothing can be rejected from here on, so the caller's column is filled in now.
    column.name = std::move(name);
    set_column_type(column, type->sql_type, size, static_cast<int16_t>(digits));
    column.nullable = nullable;
    return true;
}

} // namespace

// The parser builds strings and may run out of memory; it runs under guarded because this function
// promises to report that as an error and not throw.
bool parse_column_definition(std::string_view text, ColumnInfo &column, std::string &error) {
    return detail::guarded(error, "column definition",
                           [&] { return parse_definition(text, column, error); });
}

// The inverse of parse_definition: a nullable VARCHAR of size 20 named unit price prints as "unit
// price" VARCHAR(20), with the quotes.
std::string format_column_definition(const ColumnInfo &column) {
    std::string out;
    if (needs_quotes(column.name)) {
        out += '"';
        for (char c : column.name) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    } else {
        out = column.name;
    }
    // The word is looked up from sql_type and not taken from type_name, so what is printed is a
    // word the parser knows.
    const TypeWord *word = find_type(column.sql_type);
    if (!word) word = find_type(SQL_VARCHAR);
    out += ' ';
    out += word->name;
    switch (column.sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_VARBINARY:
        out += "(" + std::to_string(column.column_size) + ")";
        break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        out += "(" + std::to_string(column.column_size) + "," +
               std::to_string(column.decimal_digits) + ")";
        break;
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
        // Zero digits is the default when parsing, so TIME without parentheses reads back the
        // same.
        if (column.decimal_digits > 0) out += "(" + std::to_string(column.decimal_digits) + ")";
        break;
    default:
        break;
    }
    if (!column.nullable) out += " NOT NULL";
    return out;
}

namespace {

// A profile context for the schema file, freed on every path.
struct Registry {
    // May be null when memory runs out, so the owner tests it before using it.
    ProfileContext *context = open_registry();
    ~Registry() { close_registry(context); }
};

constexpr int32_t value_size = 4096;

// Reads one key; `value` empty when absent.  False with error set when the
// file cannot be read or the value fills the buffer (it may be cut).
bool read_key(ProfileContext *context, const std::string &section, const char *key,
              std::string &value, const std::string &where, std::string &error) {
    char out[value_size];
    if (get_profile_string(context, QB_PROFILE_BRACKETS, section.c_str(), key, "", out,
                           value_size) != 0) {
        error = where + ": " + registry_error(context);
        return false;
    }
    value = out;
    // A value that fills the buffer cannot be told from one cut to fit. With 4096 bytes the
    // longest accepted value is 4094 characters; 4095 is refused.
    if (value.size() >= static_cast<size_t>(value_size) - 1) {
        error = where + ": [" + section + "] " + key + ": the value is too long";
        return false;
    }
    return true;
}

bool read_section(const std::string &directory, const std::string &file_name,
                  SchemaSection &section, std::string &error) {
    std::string path = directory + "/" + schema_file_name;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        // Having no schema file is normal: the section stays as the caller reset it, with found
        // false.
        if (errno == ENOENT) return true;
        const int saved = errno; // the text below may allocate
        error = path + ": " + system_text(saved);
        return false;
    }
    Registry registry;
    if (!registry.context) {
        error = path + ": out of memory";
        return false;
    }
    // The context has to be pointed at this file before the first read_key, which looks keys up in
    // whatever file the context holds.
    if (set_config(registry.context, path.c_str()) != 0) {
        error = path + ": " + registry_error(registry.context);
        return false;
    }
    // Returns false itself, so that a check can set the full message and leave in one statement.
    auto bad = [&](const char *key, const std::string &what) {
        error = path + ": [" + file_name + "] " + key + ": " + what;
        return false;
    };
    std::string value;
    if (!read_key(registry.context, file_name, "ColNameHeader", value, path, error)) return false;
    if (!value.empty()) {
        section.found = true;
        section.has_header = true;
        if (iequals(value, "True"))
            section.header = true;
        else if (iequals(value, "False"))
            section.header = false;
        else
            return bad("ColNameHeader", "must be True or False, not " + value);
    }
    if (!read_key(registry.context, file_name, "Format", value, path, error)) return false;
    if (!value.empty()) {
        section.found = true;
        section.has_delimiter = true;
        if (iequals(value, "CSVDelimited")) {
            section.delimiter = ',';
        } else if (iequals(value, "TabDelimited")) {
            // The size is tested first so that the indexes below stay in range. In "Delimited(;)"
            // the first 10 characters are the prefix, the delimiter is at index 10 and the closing
            // parenthesis at 11.
            section.delimiter = '\t';
        } else if (value.size() == 12 && iequals(value.substr(0, 10), "Delimited(") &&
                   value[11] == ')' && value[10] != '"') {
            section.delimiter = value[10];
        } else {
            return bad("Format", "must be CSVDelimited, TabDelimited or Delimited(c) with c one "
                                 "character other than a quote, not " +
                                     value);
        }
    }
    // Reading ends at the first missing or empty number: with Col1, Col2 and Col4 present, two
    // columns are read and Col4 is not looked at.
    for (int32_t n = 1;; ++n) {
        std::string key = "Col" + std::to_string(n);
        if (!read_key(registry.context, file_name, key.c_str(), value, path, error)) return false;
        if (value.empty()) break;
        section.found = true;
        ColumnInfo column;
        std::string what;
        if (!parse_column_definition(value, column, what)) return bad(key.c_str(), what);
        // Names are compared without regard to ASCII case, so Id and ID in one section are a
        // duplicate.
        for (const ColumnInfo &other : section.columns)
            if (iequals(other.name, column.name))
                return bad(key.c_str(), "the column name " + column.name + " is used twice");
        section.columns.push_back(std::move(column));
    }
    return true;
}

// Splits text into lines, each with its line end.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The pieces are views into `text`, which must outlive them. Joined again they give the same
    // bytes, which lets rewrite_section keep other sections unchanged: "a\n\nb" becomes "a\n",
    // "\n" and "b".
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        size_t stop = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(at, stop - at));
        at = stop;
    }
    return lines;
}

// A section header in the profile's sense: any of the three bracket styles
// at the start of the line ends a section; "[name]" opens one.
bool is_header(std::string_view line) {
    // The bracket must be the first character; an indented one does not count as a header.
    return !line.empty() && (line[0] == '[' || line[0] == '{' || line[0] == '(');
}

bool opens_section(std::string_view line, std::string_view name) {
    if (line.empty() || line[0] != '[') return false;
    // The name ends at the first closing bracket and anything after it is ignored. Blanks inside
    // the brackets are part of the name.
    size_t close = line.find(']');
    return close != std::string_view::npos && iequals(line.substr(1, close - 1), name);
}

// Reads a whole file; true with `content` empty and `exists` false when it
// does not exist.
bool read_whole(const std::string &path, std::string &content, bool &exists, struct stat &info,
                std::string &error) {
    content.clear();
    exists = false;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        const int saved = errno; // the text below may allocate
        error = path + ": cannot open: " + system_text(saved);
        return false;
    }
    exists = true;
    // Asked of the open descriptor and not the path, so the mode belongs to the very file whose
    // content is read. `info` is not filled when the file does not exist.
    if (::fstat(fd, &info) != 0) {
        const int saved = errno; // the text below may allocate
        error = path + ": " + system_text(saved);
        ::close(fd);
        return false;
    }
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int saved = errno; // the text below may allocate
            error = path + ": read failed: " + system_text(saved);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        content.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

// write may take just part of the data, so the loop goes on from where it stopped. On failure
// errno is left set for the caller's message.
bool write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put == 0) errno = EIO; // a write that takes nothing says no why
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// Replaces `path` with `content`: a new file beside it, flushed, renamed
// over it, then the directory flushed.
bool replace_file(const std::string &directory, const std::string &path, const std::string &content,
                  mode_t mode, std::string &error) {
    // The copy lies in the same directory because rename cannot cross file systems. mkostemp
    // replaces the X's in place, so `fresh` then holds the real name for the rename or the
    // cleanup.
    std::string fresh = path + ".XXXXXX";
    int fd = ::mkostemp(fresh.data(), O_CLOEXEC); // 0600
    if (fd < 0) {
        const int saved = errno; // the text below may allocate
        error = path + ": cannot create a new copy: " + system_text(saved);
        return false;
    }
    auto fail = [&](const char *what) {
        // Taken before close and unlink, either of which may overwrite errno.
        const int saved = errno;
        // Cleaned up before the text is made, which may fail to allocate.
        if (fd >= 0) ::close(fd);
        ::unlink(fresh.c_str());
        error = path + ": " + what + ": " + system_text(saved);
        return false;
    };
    // The order matters: the content is flushed before the rename, so that a crash does not leave
    // the schema's name on data that never reached the disk. Until the rename, a failure costs
    // just the new copy.
    if (!write_all(fd, content.data(), content.size())) return fail("write failed");
    if (::fchmod(fd, mode) != 0) return fail("cannot set the permissions");
    if (::fsync(fd) != 0) return fail("flush failed");
    int closed = ::close(fd);
    // Cleared before the result is checked, so that fail does not close the descriptor twice; by
    // then its number may belong to a file opened by another thread.
    fd = -1;
    if (closed != 0) return fail("write failed");
    if (::rename(fresh.c_str(), path.c_str()) != 0) return fail("rename failed");
    // Make the rename itself durable.  The new content is in place whatever
    // happens here, so a failure is not reported as a failed write (the
    // profile writer does the same).
    int dfd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// A lock on the directory, held across one read-modify-write of the schema
// file so that writers in other processes do not lose each other's update.
struct DirectoryLock {
    // The lock is on the directory because replace_file puts a new file under the schema's name: a
    // lock on the old file would not stop a writer that opens the new one.
    int fd = -1;
    ~DirectoryLock() {
        if (fd >= 0) ::close(fd); // releases the lock
    }
    bool take(const std::string &directory, std::string &error) {
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            const int saved = errno; // the text below may allocate
            error = directory + ": cannot open: " + system_text(saved);
            return false;
        }
        int rc;
        do {
            // Waits until other holders let go. If it fails, the descriptor stays in fd and the
            // destructor closes it.
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int saved = errno; // the text below may allocate
            error = directory + ": cannot lock: " + system_text(saved);
            return false;
        }
        return true;
    }
};

// Rewrites the schema file with the sections of `file_name` dropped and
// `replacement` (may be empty) put where the first of them was, or at the
// end.
bool rewrite_section(const std::string &directory, const std::string &file_name,
                     const std::string &replacement, std::string &error) {
    // A line break would split the header line, and a ] would end the name early: the header for
    // a]b.csv would read as section a.
    if (file_name.empty() || file_name.find_first_of("\r\n]") != std::string::npos) {
        error = file_name + ": a file name with a line break or ] cannot have a section";
        return false;
    }
    // Taken before the file is read and held until return, so the content read is still current
    // when the rename happens.
    DirectoryLock lock;
    if (!lock.take(directory, error)) return false;
    std::string path = directory + "/" + schema_file_name;
    std::string old;
    bool exists = false;
    struct stat info {};
    if (!read_whole(path, old, exists, info, error)) return false;
    // Removing a section from a file that does not exist must not create one.
    if (!exists && replacement.empty()) return true;
    std::string out;
    bool placed = false, dropping = false, changed = false;
    for (std::string_view line : split_lines(old)) {
        // Each header first ends the dropping, and then opens_section may start it again. With the
        // two tests the other way round, the section's own header would be kept.
        if (is_header(line)) dropping = false;
        if (opens_section(line, file_name)) {
            dropping = true;
            changed = true;
            // If the section occurs more than once, each copy is dropped but the replacement goes
            // in just once, at the first. For a removal it is empty and nothing is added.
            if (!placed) {
                out += replacement;
                placed = true;
            }
        }
        if (!dropping) out += line;
    }
    if (!placed) {
        // There was no such section to remove, so the file is left alone and not rewritten with
        // the same content.
        if (replacement.empty() && !changed) return true;
        // If the last line has no line end, the new header would be glued to it and would not be
        // seen as a header.
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += replacement;
    }
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    mode_t mode = exists ? (info.st_mode & 07777) : 0644;
    return replace_file(directory, path, out, mode, error);
}

} // namespace

bool read_schema_section(const std::string &directory, const std::string &file_name,
                         SchemaSection &section, std::string &error) {
    // Cleared first, so that columns or flags from an earlier call do not mix with what is read
    // now.
    section = SchemaSection{};
    return detail::guarded(error, directory,
                           [&] { return read_section(directory, file_name, section, error); });
}

namespace {

bool write_section(const std::string &directory, const std::string &file_name,
                   const CsvOptions &options, const std::vector<ColumnInfo> &columns,
                   std::string &error) {
    if (options.delimiter == '"' || options.delimiter == '\n' || options.delimiter == '\r') {
        error = file_name + ": the delimiter cannot be a quote or a line break";
        return false;
    }
    // The whole section is built in memory before the file is touched, so a refused column name
    // leaves the file unchanged.
    std::string text = "[" + file_name + "]\n";
    text += std::string("ColNameHeader = ") + (options.header ? "True" : "False") + "\n";
    if (options.delimiter == ',')
        text += "Format = CSVDelimited\n";
    else if (options.delimiter == '\t')
        text += "Format = TabDelimited\n";
    else
        text += std::string("Format = Delimited(") + options.delimiter + ")\n";
    int32_t n = 0;
    for (const ColumnInfo &column : columns) {
        // An entry is a single line, so a break in the name would cut it in two. A NUL is refused
        // as well, because read_key turns a C string into the value and would stop there.
        if (column.name.find_first_of("\r\n") != std::string::npos ||
            column.name.find('\0') != std::string::npos) {
            error = file_name + ": the column name cannot hold a line break";
            return false;
        }
        // Counting up from 1 leaves no gap, which matters because read_section stops at the first
        // missing number.
        text += "Col" + std::to_string(++n) + " = " + format_column_definition(column) + "\n";
    }
    return rewrite_section(directory, file_name, text, error);
}

} // namespace

bool write_schema_section(const std::string &directory, const std::string &file_name,
                          const CsvOptions &options, const std::vector<ColumnInfo> &columns,
                          std::string &error) {
    return detail::guarded(error, file_name, [&] {
        return write_section(directory, file_name, options, columns, error);
    });
}

bool remove_schema_section(const std::string &directory, const std::string &file_name,
                           std::string &error) {
    return detail::guarded(error, file_name, [&] {
        // An empty replacement turns the rewrite into a removal, under the same lock and with the
        // same replacement of the file.
        return rewrite_section(directory, file_name, std::string(), error);
    });
}

} // namespace qbcsv
