// Statements that change a CSV data source (see modify.h).
//
// The error exit: expressions are evaluated by the kit's evaluator, whose
// errors long-jump back to the setjmp of guarded_value / guarded_truth.
// Those two functions and the callbacks the evaluator calls (column_value)
// hold nothing with a destructor; everything with one lives in the frames
// that call them, which the jump never crosses.
#include "modify.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "engine.h"
#include "qbdriver/convert.h"
#include "qbdriver/evaluate.h"
#include "qbsupp/profile.h"
#include "qbsupp/strfunc.h"
#include "qbsupp/value_text.h"
#include "schema.h"

namespace qbcsv {

namespace {

// A plain reinterpretation of the node pointer with no check of its own: the caller must already
// know the node's type, from node_type or from its place in the parent node. A wrong type reads
// unrelated memory as fields.
template <class T> T *as(Node *n) {
    return reinterpret_cast<T *>(n);
}
template <class T> const T *as(const Node *n) {
    return reinterpret_cast<const T *>(n);
}

// Both strings go in as C strings, so the comparison ends at the first NUL. It serves as the
// second choice where an exact match has been tried, and as the sole test where two spellings of
// one name must clash, as for new tables and indexes.
bool equal_nocase(const std::string &a, const std::string &b) {
    return string_compare(a.c_str(), b.c_str()) == 0;
}

// Lets a caller loop over an optional part of the tree without caring about its shape. A null
// pointer gives an empty vector, a lone node a vector of one, and a list its members in order. The
// nodes still belong to the tree.
std::vector<Node *> items(Node *list) {
    std::vector<Node *> out;
    if (!list) return out;
    if (list->node_type != NODE_LIST) {
        out.push_back(list);
        return out;
    }
    List *l = as<ListNode>(list)->list;
    for (ListItem *i = l ? ListFirst(l) : nullptr; i; i = ListNext(i))
        out.push_back(static_cast<Node *>(ListData(i)));
    return out;
}

// The last part of a table, column or index name.
std::string name_of(const Node *n) {
    // Qualifiers are dropped: a table or column name yields its own identifier, reached by
    // recursion through the wrapping node. A null node, an identifier without text or another node
    // type gives an empty string, which create_table rejects and which lookups normally fail to
    // find.
    if (!n) return {};
    switch (n->node_type) {
    case NODE_IDENTIFIER:
        return as<Identifier>(n)->name ? as<Identifier>(n)->name : "";
    case NODE_TABLE_NAME:
        return name_of(as<TableName>(n)->table);
    case NODE_COLUMN_NAME:
        return name_of(as<ColumnName>(n)->column);
    case NODE_INDEX_COLUMN:
        return name_of(as<IndexColumn>(n)->column);
    default:
        return {};
    }
}

// Clearing posted tells the caller that the state and message here have still to be posted as a
// diagnostic, unlike evaluation_failed, where the record exists already.
void fail(WriteError &error, const char *sqlstate, std::string message) {
    error.sqlstate = sqlstate;
    error.message = std::move(message);
    error.posted = false;
}

// Two passes, so that an exact spelling beats a case-insensitive one wherever it stands. With
// columns "ID" and "id", the name "id" gives 1, not 0, while "Id" gives 0, the first that matches
// loosely. The result is -1 when neither pass finds the name.
int column_index(const std::vector<ColumnInfo> &columns, const std::string &name) {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name) return (int)i;
    for (size_t i = 0; i < columns.size(); ++i)
        if (equal_nocase(columns[i].name, name)) return (int)i;
    return -1;
}

// ---- schema.ini entries beyond the columns -----------------------------------

std::string quote_name(const std::string &name) {
    // A quote inside the name is doubled, so a"b is written as "a""b" and read_names can tell it
    // from the closing quote.
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The names follow the order of the set, not that of the table: for columns id, name, city the set
// {2,0} gives "city","id". read_constraints turns them back into indexes by name, so an entry does
// not depend on column positions.
std::string name_list(const std::vector<ColumnInfo> &columns, const std::vector<int> &set) {
    std::string out;
    for (int i : set) {
        if (!out.empty()) out += ',';
        out += quote_name(columns[(size_t)i].name);
    }
    return out;
}

// Reads "a","b" from text at p; false when malformed.
bool read_names(const std::string &text, size_t &p, std::vector<std::string> &names) {
    // On success p stands at the first character that is neither part of a name nor a blank after
    // one. The caller decides whether something may follow: a key entry must end there, while an
    // index entry goes on with its kind. On failure p and names may be partly advanced.
    for (;;) {
        while (p < text.size() && text[p] == ' ')
            ++p;
        if (p >= text.size() || text[p] != '"') return false;
        std::string name;
        for (++p;; ++p) {
            if (p >= text.size()) return false;
            if (text[p] == '"') {
                // Two quotes in a row stand for one quote in the name. The extra step of p skips
                // the first of the pair and the loop's own step skips the second.
                if (p + 1 < text.size() && text[p + 1] == '"') {
                    name += '"';
                    ++p;
                    continue;
                }
                ++p;
                break;
            }
            name += text[p];
        }
        names.push_back(std::move(name));
        while (p < text.size() && text[p] == ' ')
            ++p;
        // A comma promises another name, so a list that ends in a comma fails at the quote test of
        // the next round.
        if (p >= text.size() || text[p] != ',') return true;
        ++p;
    }
}

// The outer quotes keep an empty default apart from no default: the empty string is stored as ''
// while a missing entry reads back as nothing at all. An inner quote is doubled, so it's becomes
// 'it''s'.
std::string quote_default(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Owns one registry context for the length of a scope. Opening may fail, so context must be tested
// before it is used. Copying is barred because two copies would close the same context twice.
struct Profile {
    ProfileContext *context = open_registry();
    Profile() = default;
    ~Profile() { close_registry(context); }
    Profile(const Profile &) = delete;
    Profile &operator=(const Profile &) = delete;
};

// The empty string given as the default makes a missing entry and an empty one look alike to the
// caller. drop_index relies on this: it writes an empty value to free an Index entry. False is
// returned when the read itself fails, not when the entry is absent.
bool profile_get(Profile &profile, const std::string &section, const std::string &key,
                 std::string &value) {
    std::vector<char> buffer(1 << 16);
    if (get_profile_string(profile.context, QB_PROFILE_BRACKETS, section.c_str(), key.c_str(), "",
                           buffer.data(), (int32_t)buffer.size()) != 0)
        return false;
    value = buffer.data();
    return true;
}

constexpr int max_indexes = 32; // Index1 .. Index32 per table

// The constraint entries of a table's section into meta.
bool read_constraints(const std::string &directory, TableMeta &meta, std::string &error) {
    const std::string path = directory + "/" + schema_file_name;
    // One slot per column, set up even for a table that has no schema section, because insert and
    // update index defaults by column number without a bounds check. The other lists are emptied
    // so that nothing from an earlier reading remains.
    meta.defaults.assign(meta.info.columns.size(), std::nullopt);
    meta.keys.clear();
    meta.key_is_primary.clear();
    meta.indexes.clear();
    // Constraints are kept in the table's schema section, so a table described without one has
    // none to read.
    if (!meta.info.from_schema) return true;
    Profile profile;
    if (!profile.context || set_config(profile.context, path.c_str()) != 0) {
        error = path + ": cannot be read";
        return false;
    }
    auto bad = [&](const std::string &key) {
        error = path + ": [" + meta.file + "] " + key + ": malformed";
        return false;
    };
    // Turns names into column indexes. An unknown column or an empty list makes the entry
    // malformed, so a key that reaches check_keys has at least one column and its indexes are
    // within the table's columns.
    auto resolve = [&](const std::vector<std::string> &names, std::vector<int> &set) {
        for (const std::string &n : names) {
            int i = column_index(meta.info.columns, n);
            if (i < 0) return false;
            set.push_back(i);
        }
        return !set.empty();
    };
    std::string value;
    for (size_t c = 0; c < meta.info.columns.size(); ++c) {
        // Defaults are numbered by column position from 1: Default3 belongs to the third column,
        // index 2. Gaps are normal, since a column without a default has no entry.
        const std::string key = "Default" + std::to_string(c + 1);
        if (!profile_get(profile, meta.file, key, value)) return bad(key);
        if (value.empty()) continue;
        if (value.size() < 2 || value.front() != '\'' || value.back() != '\'') return bad(key);
        std::string text;
        // Walks the text between the outer quotes. At a quote the index moves on to its twin,
        // which is then copied, so 'it''s' gives it's. An entry of just '' runs no round and sets
        // an empty string as the default, which is not the same as NULL.
        for (size_t i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\'') ++i;
            text += value[i];
        }
        meta.defaults[c] = std::move(text);
    }
    // Round 0 looks for PrimaryKey, which may be absent without ending the search. From round 1 on
    // the first missing entry ends it, so UniqueN entries must be numbered without a gap: with
    // Unique1 and Unique3, the second is not seen. create_table numbers them consecutively.
    for (int n = 0;; ++n) {
        const std::string key = n == 0 ? "PrimaryKey" : "Unique" + std::to_string(n);
        if (!profile_get(profile, meta.file, key, value)) return bad(key);
        if (value.empty()) {
            if (n == 0) continue;
            break;
        }
        std::vector<std::string> names;
        std::vector<int> set;
        size_t p = 0;
        // Text left over after the last name makes the entry malformed, which the comparison of p
        // with the length detects.
        if (!read_names(value, p, names) || p != value.size() || !resolve(names, set))
            return bad(key);
        meta.keys.push_back(std::move(set));
        meta.key_is_primary.push_back(n == 0);
    }
    // All slots are tried, unlike the Unique entries, because dropping an index leaves a hole:
    // Index1 and Index3 may exist without Index2.
    for (int n = 1; n <= max_indexes; ++n) {
        const std::string key = "Index" + std::to_string(n);
        if (!profile_get(profile, meta.file, key, value)) return bad(key);
        if (value.empty()) continue;
        std::vector<std::string> name;
        size_t p = 0;
        if (!read_names(value, p, name) || name.size() != 1) return bad(key);
        TableMeta::Index index;
        index.name = name[0];
        while (p < value.size() && value[p] == ' ')
            ++p;
        // The entry has the form "by_name" UNIQUE "last","first", with INDEX in place of UNIQUE
        // for a plain index. Here p is at most the length of the value, which string::compare
        // requires; at the very end both comparisons fail and the entry is malformed.
        if (value.compare(p, 6, "UNIQUE") == 0) {
            index.unique = true;
            p += 6;
        } else if (value.compare(p, 5, "INDEX") == 0) {
            p += 5;
        } else {
            return bad(key);
        }
        std::vector<std::string> names;
        if (!read_names(value, p, names) || p != value.size() || !resolve(names, index.columns))
            return bad(key);
        // A unique index is enforced as one more key beside PRIMARY KEY and UNIQUE, so check_keys
        // needs no separate case for it. keys and key_is_primary are parallel and must grow
        // together.
        if (index.unique) {
            meta.keys.push_back(index.columns);
            meta.key_is_primary.push_back(false);
        }
        meta.indexes.push_back(std::move(index));
    }
    return true;
}

// Writes one entry through a context of its own, opened and closed within the call. Its callers
// hold the schema lock in exclusive mode, which keeps two connections from changing the schema
// file at once. An empty value makes the entry read as absent.
bool set_entry(const std::string &directory, const std::string &file, const std::string &key,
               const std::string &value, std::string &error) {
    const std::string path = directory + "/" + schema_file_name;
    Profile profile;
    if (!profile.context || set_config(profile.context, path.c_str()) != 0 ||
        set_profile_string(profile.context, QB_PROFILE_BRACKETS, file.c_str(), key.c_str(),
                           value.c_str()) != 0) {
        error = path + ": [" + file + "] " + key + ": " +
                (profile.context ? registry_error(profile.context) : "out of memory");
        return false;
    }
    return true;
}

// ---- values into cells ---------------------------------------------------------

size_t utf8_characters(const std::string &text) {
    // UTF-8 continuation bytes have the top bits 10, so counting the bytes without them counts
    // code points. The two bytes C3 A9 count as 1. Column sizes of character types are compared
    // with this figure, not with the byte count.
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// NULL has three forms here: no value at all, a null indicator of -1, and the null type. They must
// be tested together before the data of a value is touched.
bool is_null(const Value *v) {
    return !v || v->null_indicator == -1 || v->value_type == VT_NULL;
}

bool is_character(int16_t sql_type) {
    return sql_type == SQL_CHAR || sql_type == SQL_VARCHAR || sql_type == SQL_LONGVARCHAR;
}

// A value for a binary column as its field's text: the bytes as pairs of
// upper-case hexadecimal digits.  A binary value gives its bytes, a text is
// read as hexadecimal digits (as ODBC converts character data to binary).
bool to_binary_cell(const Value *value, const ColumnInfo &column, MemHandle *pool, Cell &out,
                    WriteError &error) {
    // bytes points either into the given value or into one decoded in the pool. Both outlive this
    // function's use of them, since the hexadecimal text is built into a string of its own before
    // it returns.
    const unsigned char *bytes = nullptr;
    size_t n = 0;
    Value *decoded = nullptr;
    if (value->value_type == VT_BINARY) {
        bytes = value->data.binary;
        n = value->binary_length > 0 ? (size_t)value->binary_length : 0;
    } else if (value->value_type == VT_STRING) {
        const char *t = value->data.text ? value->data.text : "";
        size_t length = value->length > 0 ? (size_t)value->length : std::strlen(t);
        QbdConvStatus status{};
        // The text is decoded with a size of 0 instead of the column's, and the column's limit is
        // applied further down, in one place for both sources of bytes.
        if (qbd_c_to_value(t, (SQLLEN)length, SQL_C_CHAR, 0, 0, SQL_VARBINARY, 0, 0, pool, &decoded,
                           &status) == SQL_ERROR ||
            !decoded) {
            fail(error, status.sqlstate[0] ? status.sqlstate : "22018",
                 "Invalid hexadecimal digits for column " + column.name);
            return false;
        }
        bytes = decoded->data.binary;
        n = decoded->binary_length > 0 ? (size_t)decoded->binary_length : 0;
    } else {
        fail(error, "07006",
             "Restricted data type attribute violation: column " + column.name +
                 " takes binary data");
        return false;
    }
    // The limit counts bytes of data, not digits of text: with a column size of 3, three bytes
    // pass although their cell text is six characters. A column size of 0 means no limit.
    if (column.column_size > 0 && n > (size_t)column.column_size) {
        fail(error, "22001",
             "String data, right truncated: " + std::to_string(n) +
                 " bytes are longer than column " + column.name + " (" +
                 std::to_string(column.column_size) + ")");
        return false;
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // The high half comes first, so the byte 0x4F becomes 4F. No bytes at all leave the text
        // empty, yet the cell holds a string and so remains distinct from NULL.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    out = std::move(text);
    return true;
}

// A value as the text of its column's type, checked against the column:
// false with error ("22001", "22003", "22018", "22007", "22008").
bool to_cell(const Value *value, const ColumnInfo &column, MemHandle *pool, Cell &out,
             WriteError &error) {
    // NULL is settled before the type is looked at, as it fits a column of whatever type. Whether
    // the column admits it is for check_not_null to decide once the row is complete.
    if (is_null(value)) {
        out = std::nullopt;
        return true;
    }
    const SQLSMALLINT sql_type = column.sql_type;
    const SQLULEN size = column.column_size > 0 ? (SQLULEN)column.column_size : 0;
    const SQLSMALLINT digits = column.decimal_digits;
    if (sql_type == SQL_VARBINARY || sql_type == SQL_LONGVARBINARY || sql_type == SQL_BINARY)
        return to_binary_cell(value, column, pool, out, error);
    QbdConvStatus status{};
    Value *typed = nullptr;
    // A number or a date-time converts from its own C form, anything else
    // from its text.
    const void *c_data = nullptr;
    SQLSMALLINT c_precision = 0, c_scale = 0;
    SQLSMALLINT c_type = qbd_value_c_form(value, &c_data, &c_precision, &c_scale);
    SQLRETURN rc;
    std::string source_text;
    // A character column takes the text route even for a number or a date, so that its length can
    // be checked and the text stored as it is. Other columns take the value's own C form where
    // there is one, which avoids a detour through text.
    if (c_data && !is_character(sql_type)) {
        rc = qbd_c_to_value(c_data, 0, c_type, c_precision, c_scale, sql_type, size, digits, pool,
                            &typed, &status);
    } else {
        if (value->value_type == VT_STRING) {
            // A positive length is believed, which keeps text with a NUL inside whole. Otherwise
            // the text ends at its first NUL, and a null pointer counts as an empty string.
            const char *t = value->data.text ? value->data.text : "";
            source_text.assign(t, value->length > 0 ? (size_t)value->length : std::strlen(t));
        } else {
            char buffer[QB_VALUE_TEXT_SIZE];
            size_t length = 0;
            value_as_text_ex_n(value, buffer, sizeof buffer, &length, "", "", "", "", "", "", "",
                               "", 0);
            source_text = buffer;
        }
        if (is_character(sql_type)) {
            // The size is in characters, and 0 switches the check off, as table_meta_checked
            // arranges for inferred columns. Text that is too long is an error and is not cut.
            if (size && utf8_characters(source_text) > size) {
                fail(error, "22001",
                     "String data, right truncated: a value of " +
                         std::to_string(utf8_characters(source_text)) +
                         " characters is longer than column " + column.name + " (" +
                         std::to_string(size) + ")");
                return false;
            }
            out = std::move(source_text);
            return true;
        }
        rc = qbd_c_to_value(source_text.data(), (SQLLEN)source_text.size(), SQL_C_CHAR, 0, 0,
                            sql_type, size, digits, pool, &typed, &status);
    }
    // The converter's own state and message are used when it gave them, such as an overflow, with
    // 22018 as the fallback. A success without a value is treated as a failure too, since typed is
    // dereferenced below.
    if (rc == SQL_ERROR || !typed) {
        fail(error, status.sqlstate[0] ? status.sqlstate : "22018",
             std::string(status.message[0] ? status.message : "Invalid character value") +
                 " for column " + column.name);
        return false;
    }
    char buffer[128];
    switch (typed->value_type) {
    case VT_INTEGER: {
        // std::to_chars ignores the locale, so the file's text does not depend on the process's
        // settings.
        auto r = std::to_chars(buffer, buffer + sizeof buffer, typed->data.integer);
        out = std::string(buffer, r.ptr);
        return true;
    }
    case VT_BIGINT: {
        auto r = std::to_chars(buffer, buffer + sizeof buffer, typed->data.bigint);
        out = std::string(buffer, r.ptr);
        return true;
    }
    case VT_DOUBLE: {
        const double d = typed->data.real;
        // An infinity or a NaN would be written as a word, not a number, so it is refused before
        // it reaches the file.
        if (!std::isfinite(d)) {
            fail(error, "22003", "Numeric value out of range for column " + column.name);
            return false;
        }
        // Without a precision, to_chars gives the shortest text that reads back to the same value.
        // For a REAL column the value is narrowed first: 0.1 held as a float widens to
        // 0.10000000149011612 as a double, but as a float it is written 0.1.
        std::to_chars_result r = sql_type == SQL_REAL
                                     ? std::to_chars(buffer, buffer + sizeof buffer, (float)d)
                                     : std::to_chars(buffer, buffer + sizeof buffer, d);
        out = std::string(buffer, r.ptr);
        return true;
    }
    default:
        break;
    }
    SQLLEN length = 0;
    QbdCTarget target = {SQL_C_CHAR, buffer, sizeof buffer, &length, &length, 0, 0, nullptr, 0};
    // The remaining types, such as decimals and date-times, are written by the character
    // conversion. A negative length would mean no data, and one of 128 or more that the text did
    // not fit in the buffer with its NUL, so both are failures and not silently shortened cells.
    if (!SQL_SUCCEEDED(qbd_value_to_c(typed, sql_type, &target, &status)) || length < 0 ||
        (size_t)length >= sizeof buffer) {
        fail(error, status.sqlstate[0] ? status.sqlstate : "HY000",
             std::string(status.message) + " for column " + column.name);
        return false;
    }
    out = std::string(buffer, (size_t)length);
    return true;
}

// ---- guarded evaluation ----------------------------------------------------------

struct RowContext {
    QbdEvalContext base; // first: the evaluator's context
    // Both pointers are borrowed: the column list and the row must stay in place for as long as
    // the evaluation runs.
    const std::vector<ColumnInfo> *columns;
    const Row *row; // null where no column may be named (VALUES)
};

// column_value receives a pointer to the base and casts it to the whole RowContext, which works
// because the two share one address. A field placed before base would make it read the wrong
// memory.
static_assert(offsetof(RowContext, base) == 0, "the evaluator's context leads");

// The evaluator's column callback: the current row's cell as a value of its
// column's type.  Runs under the error exit: no destructors here.
Value *column_value(QbdEvalContext *c, const ColumnName *column) {
    auto *ctx = reinterpret_cast<RowContext *>(c);
    auto *name = reinterpret_cast<ColumnName *>(const_cast<ColumnName *>(column));
    // The resolved column is cached in the parse tree as index plus one, so that 0 can mean not
    // yet resolved: the third column is 3. Later rows of the same statement then skip the search
    // by name.
    intptr_t &slot = name->resolution_words[0];
    if (!ctx->row) eval_error_exit(&c->env, "ISO 9075", "42000", "A column cannot stand here");
    // A slot from an earlier run stands while it names the same column (a
    // prepared statement may outlive its table's definition).
    if (slot > 0 &&
        ((size_t)slot > ctx->columns->size() ||
         string_compare((*ctx->columns)[(size_t)slot - 1].name.c_str(),
                        reinterpret_cast<const Identifier *>(column->column)->name) != 0))
        slot = 0;
    // The same order as column_index, exact first and then without regard to case, but written out
    // on C strings: a std::string made here would not be destroyed if the error exit jumped away.
    if (slot <= 0) {
        const Identifier *id = reinterpret_cast<const Identifier *>(column->column);
        const char *wanted = id && id->name ? id->name : "";
        intptr_t found = 0;
        for (size_t i = 0; i < ctx->columns->size() && !found; ++i)
            if (std::strcmp((*ctx->columns)[i].name.c_str(), wanted) == 0) found = (intptr_t)i + 1;
        for (size_t i = 0; i < ctx->columns->size() && !found; ++i)
            if (string_compare((*ctx->columns)[i].name.c_str(), wanted) == 0)
                found = (intptr_t)i + 1;
        if (!found) eval_error_exit(&c->env, "ISO 9075", "42S22", "Column not found");
        slot = found;
    }
    const size_t at = (size_t)slot - 1;
    const ColumnInfo &info = (*ctx->columns)[at];
    // A row of the file may have fewer fields than the table has columns. The missing ones read as
    // NULL.
    const Cell *cell = at < ctx->row->size() ? &(*ctx->row)[at] : nullptr;
    QbdConvStatus status{};
    Value *v = nullptr;
    SQLRETURN rc;
    // NULL also goes through the converter, with SQL_NULL_DATA as its length, so that the
    // evaluator gets a value made for the column's type and not a null pointer.
    if (!cell || !cell->has_value())
        rc = qbd_c_to_value(nullptr, SQL_NULL_DATA, SQL_C_CHAR, 0, 0, info.sql_type,
                            (SQLULEN)info.column_size, info.decimal_digits, c->env.pool, &v,
                            &status);
    else
        rc = qbd_c_to_value((*cell)->data(), (SQLLEN)(*cell)->size(), SQL_C_CHAR, 0, 0,
                            info.sql_type, (SQLULEN)info.column_size, info.decimal_digits,
                            c->env.pool, &v, &status);
    // Text in the file that does not convert to the column's type ends the statement with an
    // error. The row is not skipped, nor is the cell taken as NULL.
    if (rc == SQL_ERROR || !v)
        eval_error_exit(&c->env, "ISO 9075", status.sqlstate[0] ? status.sqlstate : "22018",
                        status.message[0] ? status.message : "Invalid value in the table");
    return v;
}

void arm(RowContext &ctx, StmtContext *statement, MemHandle *pool, Value **parameters,
         int32_t count, const std::vector<ColumnInfo> *columns, const Row *row) {
    // Zeroes the context after the first sizeof(jmp_buf) bytes; the jump buffer is filled by
    // setjmp just before evaluation. Fields not assigned below therefore start as zero. Because of
    // this raw fill RowContext must stay plain data, without members that have constructors.
    std::memset(reinterpret_cast<char *>(&ctx) + sizeof(jmp_buf), 0, sizeof ctx - sizeof(jmp_buf));
    ctx.base.env.statement = statement;
    ctx.base.env.pool = pool;
    ctx.base.column = column_value;
    ctx.base.parameters = parameters;
    ctx.base.parameter_count = count;
    ctx.columns = columns;
    ctx.row = row;
}

int guarded_value(RowContext *ctx, const Node *n, Value **out) {
    // setjmp returns 0 on the way in, and a second time with another value when the evaluator
    // jumps back. The evaluator must be called from this same function, since the buffer is valid
    // only while this frame lives. After a jump the caller's out is unchanged.
    if (setjmp(ctx->base.env.jump) != 0) return -1;
    *out = qbd_evaluate(&ctx->base, n);
    return 0;
}

int guarded_truth(RowContext *ctx, const Node *n, int32_t *out) {
    // The same exit as in guarded_value, for conditions. The result is a three-valued truth, so
    // the callers compare it with TV_TRUE and do not use it as a boolean.
    if (setjmp(ctx->base.env.jump) != 0) return -1;
    *out = qbd_evaluate_condition(&ctx->base, n);
    return 0;
}

// The evaluator posted its error on the statement's diagnostics: the
// caller adopts that record instead of posting one.
void evaluation_failed(WriteError &error) {
    error.sqlstate = "HY000";
    error.message = "evaluation failed";
    error.posted = true;
}

// Owns the memory in which a statement's values are made. Where a RowPool hangs on it, the RowPool
// is declared after it, so that the child is released before its parent.
struct Pool {
    MemHandle *handle = qb_mem_alloc_handle(nullptr);
    // Without its pool a statement cannot run: Writer::execute answers HY001.
    Pool() {
        if (!handle) throw std::bad_alloc();
    }
    ~Pool() { qb_mem_release_handle(handle); }
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
};

// A child pool released after each row.
struct RowPool {
    MemHandle *parent;
    MemHandle *handle = nullptr;
    explicit RowPool(MemHandle *p) : parent(p) {}
    ~RowPool() { qb_mem_release_handle(handle); }
    RowPool(const RowPool &) = delete;
    RowPool &operator=(const RowPool &) = delete;
    // Frees what the previous row built and hands out an empty pool, so memory does not grow with
    // the number of rows. Values from the row before are invalid from here on; cells are not
    // affected, because to_cell copies their text into strings.
    MemHandle *fresh() {
        qb_mem_release_handle(handle);
        handle = qb_mem_alloc_handle(parent);
        if (!handle) throw std::bad_alloc();
        return handle;
    }
};

// Each part is preceded by its length, so that different splits cannot look alike: "ab","c" gives
// 2:ab1:c while "a","bc" gives 1:a2:bc. Once a NULL is met the key is incomplete and must not be
// used; the callers leave such rows out, so NULLs do not clash.
std::string key_of(const Row &row, const std::vector<int> &set, bool &has_null) {
    std::string key;
    has_null = false;
    for (int i : set) {
        // A field missing from a short row counts as NULL. The reference extends the life of the
        // temporary cell to the end of the round.
        const Cell &c = (size_t)i < row.size() ? row[(size_t)i] : Cell{};
        if (!c) {
            has_null = true;
            return key;
        }
        key += std::to_string(c->size());
        key += ':';
        key += *c;
    }
    return key;
}

// A fingerprint for noticing change without reading the file. A file replaced by a rename normally
// shows another inode, one rewritten in place another size or time. A file that cannot be examined
// gives "none", which is itself a comparable state, as for a directory without a schema file.
std::string identity_of(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "none";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_nsec);
}

// The leading dot rules out lock files and other hidden names. At least one character must precede
// the suffix, so the start of the suffix lies within the name.
bool is_csv_name(const char *name) {
    const size_t n = std::strlen(name);
    return name[0] != '.' && n > 4 && string_compare(name + n - 4, ".csv") == 0;
}

} // namespace

// ---- the writer ------------------------------------------------------------------

Writer::Writer() = default;

Writer::~Writer() {
    close();
}

// True does not mean that the source can be changed. For a read-only connection or an unwritable
// directory the reason is noted, no storage is made, and reading goes on; writable() reports the
// reason when a statement tries to change something.
bool Writer::open(const std::string &directory, const CsvOptions &options, bool read_only,
                  std::string &error) {
    directory_ = directory;
    // The view's links must name the tables from anywhere.
    if (char *absolute = ::realpath(directory.c_str(), nullptr)) {
        absolute_ = absolute;
        std::free(absolute);
    } else {
        absolute_ = directory;
    }
    options_ = options;
    read_only_reason_.clear();
    if (read_only) {
        read_only_reason_ =
            "The data source is read-only (ReadOnly=yes): connect with ReadOnly=no to change it";
        return true;
    }
    if (::access(directory.c_str(), W_OK) != 0) {
        read_only_reason_ =
            "The data directory \"" + directory + "\" cannot be written: " + std::strerror(errno);
        return true;
    }
    // Storage is made last, for a writable source. If it fails to open it is dropped again, so
    // that writable() refuses instead of working with half-open storage.
    storage_ = std::make_unique<Storage>();
    if (storage_->open(directory, 0, error) != StorageStatus::ok) {
        storage_.reset();
        return false;
    }
    return true;
}

// The order matters: the transaction was built on *storage_, so it is rolled back and destroyed
// before the storage goes. Calling this again is harmless, as each step copes with state already
// cleared, and the destructor relies on that.
void Writer::close() {
    if (transaction_) transaction_->rollback();
    transaction_.reset();
    key_sets_.clear();
    changed_.clear();
    drop_view();
    storage_.reset();
}

bool Writer::in_transaction() const {
    return transaction_ && transaction_->changed();
}

// In the lock functions 0 means waiting for ever, so a deadline that has passed must not come out
// as 0: it gives 1 ms, which fails soon if the lock is held. Three seconds left give 3000.
// Deadlines count whole seconds.
uint32_t Writer::timeout_ms(StmtContext *context) const {
    if (!context || context->deadline == 0) return 0;
    const time_t now = time(nullptr);
    if (context->deadline <= now) return 1;
    return (uint32_t)(context->deadline - now) * 1000u;
}

// Storage is also absent before open and after close, so it is tested along with the reason. The
// functions that use storage_ or transaction_ without a null check depend on this having passed.
bool Writer::writable(WriteError &error) const {
    if (read_only_reason_.empty() && storage_) return true;
    fail(error, "HY000",
         read_only_reason_.empty() ? "The data source cannot be written" : read_only_reason_);
    return false;
}

// Turns a storage result into the SQLSTATE the application sees and returns true for ok alone, so
// callers can return its result directly. It is not a pure translation: a conflict also rolls back
// the connection's open transaction.
bool Writer::status_ok(StorageStatus status, const std::string &why, WriteError &error) {
    switch (status) {
    case StorageStatus::ok:
        return true;
    case StorageStatus::timed_out:
        fail(error, "HYT00", "Timeout expired waiting for a lock: " + why);
        return false;
    case StorageStatus::conflict:
        // The snapshot cannot go on: the whole transaction is rolled back.
        if (transaction_) transaction_->rollback();
        // The key sets and the change list describe the transaction's own copies of the tables.
        // Once those are rolled back they would be wrong, so they go together with it.
        key_sets_.clear();
        changed_.clear();
        fail(error, "40001",
             "Serialization failure: a table changed since this transaction read it; the "
             "transaction was rolled back" +
                 (why.empty() ? std::string() : ": " + why));
        return false;
    case StorageStatus::not_found:
        fail(error, "42S02", "Base table or view not found" + (why.empty() ? "" : ": " + why));
        return false;
    case StorageStatus::exists:
        fail(error, "42S01", "Base table or view already exists" + (why.empty() ? "" : ": " + why));
        return false;
    case StorageStatus::error:
    default:
        fail(error, "HY000", why);
        return false;
    }
}

bool Writer::table_meta(const std::string &name, TableMeta *&meta, WriteError &error) {
    // The sets of one parameter array are one statement: its tables are
    // looked up once.
    if (batch_) {
        // Within a batch the stored pointer is taken without looking at the schema file or the
        // table file again. The key is the name as the statement spells it.
        auto known = batch_meta_.find(name);
        if (known != batch_meta_.end()) {
            meta = known->second;
            return true;
        }
        if (!table_meta_checked(name, meta, error)) return false;
        // This map holds bare pointers to objects that meta_ owns, which is why code that clears
        // meta_ clears this map as well.
        batch_meta_[name] = meta;
        return true;
    }
    return table_meta_checked(name, meta, error);
}

bool Writer::table_meta_checked(const std::string &name, TableMeta *&meta, WriteError &error) {
    // A changed fingerprint of the schema file may mean a change to any table's section, made here
    // or by another process, so all cached descriptions are dropped and not just the one asked
    // for.
    const std::string schema = identity_of(directory_ + "/" + schema_file_name);
    if (schema != schema_identity_) {
        meta_.clear();
        batch_meta_.clear();
        schema_identity_ = schema;
    }
    std::vector<std::string> names;
    std::string why;
    auto cached = meta_.find(name);
    // The cache is keyed by the table's own name, so a different spelling is found by a second,
    // case-insensitive search.
    if (cached == meta_.end()) {
        for (auto &[key, m] : meta_)
            if (equal_nocase(key, name)) cached = meta_.find(key);
    }
    // A cached description is used if it came from the schema file, whose fingerprint was just
    // compared, and the table's file still exists. An inferred description depends on the file's
    // contents, which that fingerprint does not cover, so it is made anew.
    if (cached != meta_.end() && cached->second->info.from_schema &&
        ::access(cached->second->info.path.c_str(), F_OK) == 0) {
        meta = cached->second.get();
        return true;
    }
    if (!list_tables(directory_, names, why)) {
        fail(error, "HY000", why);
        return false;
    }
    const std::string *found = nullptr;
    // An exact name wins over a looser match even when it comes later in the list, which matters
    // in a directory holding both Orders.csv and orders.csv.
    for (const std::string &n : names)
        if (n == name) found = &n;
    for (const std::string &n : names)
        if (!found && equal_nocase(n, name)) found = &n;
    if (!found) {
        fail(error, "42S02", "Base table or view not found: " + name);
        return false;
    }
    auto m = std::make_unique<TableMeta>();
    if (!describe_table(directory_, *found, options_, m->info, why)) {
        fail(error, "HY000", why);
        return false;
    }
    // The file name after the last slash, so /data/Orders.csv gives Orders.csv. If there is no
    // slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
    m->file = m->info.path.substr(m->info.path.rfind('/') + 1);
    // An inferred length is a guess from a sample, not a limit.
    if (!m->info.from_schema)
        for (ColumnInfo &c : m->info.columns)
            if (is_character(c.sql_type)) c.column_size = 0;
    if (!read_constraints(directory_, *m, why)) {
        fail(error, "HY000", why);
        return false;
    }
    // meta_ takes ownership under the name found in the directory, not the one asked for. An older
    // description stored under that name is destroyed here, so pointers to it end with this call.
    meta = m.get();
    meta_[*found] = std::move(m);
    return true;
}

// Outside autocommit the result passes straight through and the transaction stays open for end().
// In autocommit a failed statement is rolled back and a successful one committed at once. The
// transaction object itself is kept for the next statement.
bool Writer::finish_statement(bool ok, WriteError &error) {
    if (!autocommit_ || !transaction_) return ok;
    if (!ok) {
        transaction_->rollback();
        key_sets_.clear();
        changed_.clear();
        return false;
    }
    std::string why;
    const StorageStatus s = transaction_->commit(statement_timeout_ms_, why);
    // note_commit reads changed_, so it has to run before the lists are cleared below. A failed
    // commit is rolled back first and then reported, and the statement fails although its own work
    // succeeded.
    if (s != StorageStatus::ok)
        transaction_->rollback();
    else
        note_commit();
    key_sets_.clear();
    changed_.clear();
    return status_ok(s, why, error);
}

// Switching autocommit on commits the work in progress, as ODBC requires. The flag is set before
// that commit and stays on even if the commit fails. Switching it off touches no transaction: the
// next changing statement starts or continues one.
bool Writer::set_autocommit(bool on, WriteError &error) {
    if (on && !autocommit_ && transaction_) {
        autocommit_ = true;
        return end(true, error);
    }
    autocommit_ = on;
    return true;
}

bool Writer::end(bool commit, WriteError &error) {
    if (!transaction_) return true;
    // Running out of memory during a commit or rollback leads to a rollback and cleared lists, so
    // the connection goes on without a half-finished transaction.
    try {
        return end_transaction(commit, error);
    } catch (const std::bad_alloc &) {
        transaction_->rollback();
        key_sets_.clear();
        changed_.clear();
        fail(error, "HY001", "Memory allocation error");
        return false;
    }
}

bool Writer::end_transaction(bool commit, WriteError &error) {
    bool ok = true;
    if (commit) {
        std::string why;
        // A commit asked for by the application belongs to no statement and so has no deadline,
        // which is what 0 stands for in timeout_ms as well.
        const StorageStatus s = transaction_->commit(0, why);
        if (s == StorageStatus::ok) note_commit();
        if (s != StorageStatus::ok) {
            transaction_->rollback();
            key_sets_.clear();
            changed_.clear();
            if (s == StorageStatus::conflict) {
                fail(error, "40001",
                     "Serialization failure: a table changed since this transaction read it; "
                     "the transaction was rolled back");
                ok = false;
            } else {
                ok = status_ok(s, why, error);
            }
        }
    } else {
        transaction_->rollback();
    }
    key_sets_.clear();
    changed_.clear();
    return ok;
}

bool Writer::execute(Node *statement, Value **parameters, int32_t count, StmtContext *context,
                     int64_t &rows, WriteError &error) {
    // -1 says that there is no row count. It stays for definitions and for statements that fail
    // early, and insert, update or remove replace it.
    rows = -1;
    // Kept in a member because finish_statement, which commits in autocommit mode, is not handed
    // the statement's context.
    statement_timeout_ms_ = timeout_ms(context);
    try {
        if (!writable(error)) return false;
        switch (statement->node_type) {
        case NODE_CREATE_TABLE:
        case NODE_DROP_TABLE:
        case NODE_CREATE_INDEX:
        case NODE_DROP_INDEX: {
            // Definitions are committed on their own, after what is open.
            if (transaction_ && !end(true, error)) return false;
            switch (statement->node_type) {
            case NODE_CREATE_TABLE:
                return create_table(statement, context, error);
            case NODE_DROP_TABLE:
                return drop_table(statement, context, error);
            case NODE_CREATE_INDEX:
                return create_index(statement, context, error);
            default:
                return drop_index(statement, context, error);
            }
        }
        case NODE_INSERT:
        case NODE_UPDATE_SEARCHED:
        case NODE_DELETE_SEARCHED: {
            // Started by the first changing statement and then reused, since finish_statement and
            // end leave the object in place. Without autocommit the statements that follow see the
            // changes already made through it.
            if (!transaction_) transaction_ = std::make_unique<Transaction>(*storage_);
            bool ok;
            if (statement->node_type == NODE_INSERT)
                ok = insert(statement, parameters, count, context, rows, error);
            else if (statement->node_type == NODE_UPDATE_SEARCHED)
                ok = update(as<UpdateSearched>(statement)->table,
                            as<UpdateSearched>(statement)->set_clauses,
                            as<UpdateSearched>(statement)->condition, nullptr, parameters, count,
                            context, rows, error);
            else
                ok = remove(as<DeleteSearched>(statement)->table,
                            as<DeleteSearched>(statement)->condition, nullptr, parameters, count,
                            context, rows, error);
            // A failed statement passes through here too, because autocommit needs its rollback.
            // Statements collect and check their new rows before touching the table, so a refused
            // one leaves earlier work of an open transaction as it was.
            return finish_statement(ok, error);
        }
        default:
            fail(error, "HYC00", "Optional feature not implemented: this statement");
            return false;
        }
    } catch (const std::bad_alloc &) {
        fail(error, "HY001", "Memory allocation error");
        return false;
    }
}

// ---- DDL --------------------------------------------------------------------------

bool Writer::create_table(Node *statement, StmtContext *context, WriteError &error) {
    const auto *ct = as<CreateTable>(statement);
    const std::string name = name_of(ct->table);
    // The name becomes a file name in the data directory. A slash would lead to another directory,
    // and a leading dot would make a hidden file, which is not taken for a table and could meet
    // the names of lock files.
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
        fail(error, "42000", "Invalid table name \"" + name + "\"");
        return false;
    }
    std::vector<ColumnInfo> columns;
    std::vector<Cell> defaults;
    std::vector<std::vector<int>> uniques;
    std::vector<int> primary;
    Pool pool;
    // Column constraints are put aside until the column list is complete. They refer to their
    // column by index and not by pointer, because the vector moves its elements as it grows.
    std::vector<std::pair<Node *, size_t>> constraints_of; // column constraint lists
    std::vector<TableConstraint *> table_constraints;
    for (Node *e : items(ct->elements)) {
        auto *element = as<TableElement>(e);
        if (element->table_constraint) {
            table_constraints.push_back(as<TableConstraint>(element->table_constraint));
            continue;
        }
        auto *def = as<ColumnDefinition>(element->column_definition);
        ColumnInfo column;
        column.name = name_of(def->column);
        // The lookup ignores case in its second pass, so ID and id count as the same column here
        // and cannot both be defined.
        if (column_index(columns, column.name) >= 0) {
            fail(error, "42S21", "Column already exists: " + column.name);
            return false;
        }
        const auto *type = as<DataType>(def->data_type);
        // The length is corrected by type below: CHAR without one becomes 1, VARCHAR and VARBINARY
        // 255, and the long types take the largest 32-bit value. Fixed-size types keep what the
        // parser gave.
        int32_t size = type->length;
        int16_t digits = 0;
        int16_t sql_type = (int16_t)type->sql_type;
        switch (type->sql_type) {
        case SQL_CHAR:
            if (size <= 0) size = 1;
            break;
        case SQL_VARCHAR:
        case SQL_VARBINARY:
            if (size <= 0) size = 255;
            break;
        case SQL_LONGVARCHAR:
        case SQL_LONGVARBINARY:
            size = 2147483647;
            break;
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_BIGINT:
        case SQL_REAL:
        case SQL_DOUBLE:
        case SQL_FLOAT:
        case SQL_TYPE_DATE:
            break;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            // NUMERIC without arguments is taken as 38 digits with no decimals. NUMERIC(10,2)
            // gives size 10 and digits 2.
            size = 38;
            if (type->precision_scale) {
                size = as<PrecisionScale>(type->precision_scale)->precision;
                digits = (int16_t)as<PrecisionScale>(type->precision_scale)->scale;
            }
            break;
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP:
            // For times the digits are those of the fraction of a second, so TIMESTAMP(3) keeps
            // milliseconds.
            digits = (int16_t)type->seconds_precision;
            break;
        default:
            fail(error, "HYC00",
                 "Optional feature not implemented: the type of column " + column.name +
                     " cannot be kept in a CSV table's schema");
            return false;
        }
        set_column_type(column, sql_type, size, digits);
        columns.push_back(column);
        defaults.emplace_back(std::nullopt);
        constraints_of.emplace_back(def->constraints, columns.size() - 1);
    }
    if (columns.empty()) {
        fail(error, "42000", "A table needs at least one column");
        return false;
    }
    for (auto &[list, at] : constraints_of) {
        for (Node *c : items(list)) {
            auto *cc = as<ColumnConstraint>(c);
            switch (cc->kind) {
            case CONSTRAINT_NOT_NULL:
                columns[at].nullable = false;
                break;
            case CONSTRAINT_PRIMARY_KEY:
                // A primary key may be written at one column or as a table constraint. Both places
                // fill the same list and both check that it is still empty, so a second key is
                // refused whichever way it is written.
                if (!primary.empty()) {
                    fail(error, "42000", "A table has one primary key");
                    return false;
                }
                primary.push_back((int)at);
                break;
            case CONSTRAINT_UNIQUE:
                uniques.push_back({(int)at});
                break;
            case CONSTRAINT_DEFAULT: {
                // The default is evaluated once, now, and its result is stored as text, so an
                // expression is not worked out again for later rows. With no row and no parameters
                // given, a column name in it fails with 42000.
                RowContext ctx;
                arm(ctx, context, pool.handle, nullptr, 0, &columns, nullptr);
                Value *v = nullptr;
                if (guarded_value(&ctx, cc->default_value, &v) != 0) {
                    evaluation_failed(error);
                    return false;
                }
                // Converting to the column's type at this point reports an unfit default when the
                // table is created, not at the first insert. A default of NULL leaves the slot
                // empty and writes no entry, which has the same effect.
                if (!to_cell(v, columns[at], pool.handle, defaults[at], error)) return false;
                // An entry of the schema file is one line, so a default with a line break could
                // not be read back from it.
                if (defaults[at] && defaults[at]->find_first_of("\r\n") != std::string::npos) {
                    fail(error, "HYC00",
                         "Optional feature not implemented: a default holding a line break");
                    return false;
                }
                break;
            }
            default:
                fail(error, "HYC00",
                     "Optional feature not implemented: CHECK and REFERENCES constraints");
                return false;
            }
        }
    }
    for (TableConstraint *tc : table_constraints) {
        std::vector<int> set;
        for (Node *n : items(tc->columns)) {
            const int i = column_index(columns, name_of(n));
            if (i < 0) {
                fail(error, "42S22", "Column not found: " + name_of(n));
                return false;
            }
            set.push_back(i);
        }
        if (tc->kind == CONSTRAINT_PRIMARY_KEY) {
            if (!primary.empty()) {
                fail(error, "42000", "A table has one primary key");
                return false;
            }
            primary = set;
        } else if (tc->kind == CONSTRAINT_UNIQUE) {
            uniques.push_back(set);
        } else {
            fail(error, "HYC00",
                 "Optional feature not implemented: CHECK and FOREIGN KEY constraints");
            return false;
        }
    }
    // A primary key implies NOT NULL. This has to happen before the schema section is written,
    // since that is where the columns' nullability is recorded.
    for (int i : primary)
        columns[(size_t)i].nullable = false;

    std::string why;
    // Held in a local object, so each return below releases the lock. It is taken before the
    // directory is listed: otherwise two connections could both find the name free and then both
    // create it.
    FileLock schema_lock;
    if (!storage_->open_schema_lock(schema_lock, why))
        return status_ok(StorageStatus::error, why, error);
    const LockStatus ls = schema_lock.lock(LockMode::exclusive, timeout_ms(context), why);
    if (ls != LockStatus::ok)
        return status_ok(ls == LockStatus::timed_out ? StorageStatus::timed_out
                                                     : StorageStatus::error,
                         why, error);
    std::vector<std::string> names;
    if (!list_tables(directory_, names, why)) return status_ok(StorageStatus::error, why, error);
    // Names that differ in case alone are refused as well, because tables are also looked up
    // without regard to case.
    for (const std::string &n : names)
        if (equal_nocase(n, name)) {
            fail(error, "42S01", "Base table or view already exists: " + n);
            return false;
        }
    const std::string file = name + ".csv";
    CsvOptions options = options_;
    // The section is written before the table's file, so when the file appears its types and
    // constraints are already in place. The price is that each failure from here on must take the
    // section out again, which is what undo does.
    if (!write_schema_section(directory_, file, options, columns, why))
        return status_ok(StorageStatus::error, why, error);
    auto undo = [&] {
        std::string ignored;
        remove_schema_section(directory_, file, ignored);
    };
    // Each constraint is one more entry of the section.
    std::vector<std::pair<std::string, std::string>> entries;
    // The names written here are those read_constraints looks for. For PRIMARY KEY (id), UNIQUE
    // (name) and a default of x on the second column the entries are PrimaryKey="id",
    // Unique1="name" and Default2='x'.
    if (!primary.empty()) entries.emplace_back("PrimaryKey", name_list(columns, primary));
    for (size_t i = 0; i < uniques.size(); ++i)
        entries.emplace_back("Unique" + std::to_string(i + 1), name_list(columns, uniques[i]));
    for (size_t i = 0; i < defaults.size(); ++i)
        if (defaults[i])
            entries.emplace_back("Default" + std::to_string(i + 1), quote_default(*defaults[i]));
    for (auto &[key, value] : entries)
        if (!set_entry(directory_, file, key, value, why)) {
            undo();
            return status_ok(StorageStatus::error, why, error);
        }
    // A transaction of its own, apart from transaction_, which execute has already committed. Its
    // first and only content is the new file with the column names as its header row.
    Transaction t(*storage_);
    Row header;
    for (const ColumnInfo &c : columns)
        header.emplace_back(c.name);
    StorageStatus s = t.create(file, options, timeout_ms(context), header, why);
    // The time-out is worked out afresh, so that creating and committing together keep to the
    // statement's deadline instead of each getting the full time.
    if (s == StorageStatus::ok) s = t.commit(timeout_ms(context), why);
    if (s != StorageStatus::ok) {
        t.rollback();
        undo();
        return status_ok(s, why.empty() ? name : why, error);
    }
    // The next lookup must read the schema file again. Emptying the fingerprint forces that
    // without relying on the file's times to show a difference.
    meta_.clear();
    batch_meta_.clear();
    schema_identity_.clear();
    return true;
}

bool Writer::drop_table(Node *statement, StmtContext *context, WriteError &error) {
    const std::string name = name_of(as<DropTable>(statement)->table);
    std::string why;
    FileLock schema_lock;
    if (!storage_->open_schema_lock(schema_lock, why))
        return status_ok(StorageStatus::error, why, error);
    const LockStatus ls = schema_lock.lock(LockMode::exclusive, timeout_ms(context), why);
    if (ls != LockStatus::ok)
        return status_ok(ls == LockStatus::timed_out ? StorageStatus::timed_out
                                                     : StorageStatus::error,
                         why, error);
    TableMeta *meta = nullptr;
    if (!table_meta(name, meta, error)) return false;
    // Copied, because meta points into meta_, which is cleared further down while the file name is
    // still needed.
    const std::string file = meta->file;
    const CsvOptions options = meta->info.options;
    Transaction t(*storage_);
    StorageStatus s = t.drop(file, options, timeout_ms(context), why);
    if (s == StorageStatus::ok) s = t.commit(timeout_ms(context), why);
    if (s != StorageStatus::ok) {
        t.rollback();
        return status_ok(s, why.empty() ? name : why, error);
    }
    meta_.clear();
    batch_meta_.clear();
    schema_identity_.clear();
    // The section goes last, after the drop is committed: a drop that fails then leaves the table
    // fully described. If this step fails the table is already gone, so the statement reports an
    // error without bringing it back.
    if (!remove_schema_section(directory_, file, why)) {
        fail(error, "HY000", "The table was dropped but its schema entry remains: " + why);
        return false;
    }
    return true;
}

bool Writer::create_index(Node *statement, StmtContext *context, WriteError &error) {
    const auto *ci = as<CreateIndex>(statement);
    const std::string index_name = name_of(ci->index);
    std::string why;
    FileLock schema_lock;
    if (!storage_->open_schema_lock(schema_lock, why))
        return status_ok(StorageStatus::error, why, error);
    const LockStatus ls = schema_lock.lock(LockMode::exclusive, timeout_ms(context), why);
    if (ls != LockStatus::ok)
        return status_ok(ls == LockStatus::timed_out ? StorageStatus::timed_out
                                                     : StorageStatus::error,
                         why, error);
    std::vector<std::string> names;
    if (!list_tables(directory_, names, why)) return status_ok(StorageStatus::error, why, error);
    // Index names must be unique across the whole directory and not just within a table, because
    // drop_index searches by the index name alone.
    for (const std::string &n : names) {
        TableMeta *other = nullptr;
        if (!table_meta(n, other, error)) return false;
        for (const TableMeta::Index &index : other->indexes)
            if (equal_nocase(index.name, index_name)) {
                fail(error, "42S11", "Index already exists: " + index_name);
                return false;
            }
    }
    TableMeta *meta = nullptr;
    if (!table_meta(name_of(ci->table), meta, error)) return false;
    // The index is recorded as an entry of the table's section, so without a section there is
    // nowhere to put it.
    if (!meta->info.from_schema) {
        fail(error, "HYC00",
             "Optional feature not implemented: an index on a table without a schema section");
        return false;
    }
    TableMeta::Index index;
    index.name = index_name;
    index.unique = ci->unique != 0;
    for (Node *n : items(ci->columns)) {
        const int i = column_index(meta->info.columns, name_of(n));
        if (i < 0) {
            fail(error, "42S22", "Column not found: " + name_of(n));
            return false;
        }
        index.columns.push_back(i);
    }
    if (index.unique) {
        // This transaction just reads and is not committed. It owns the rows that data points to,
        // so the check stays inside its block.
        Transaction t(*storage_);
        const TableData *data = nullptr;
        StorageStatus s = t.read(meta->file, meta->info.options, timeout_ms(context), data, why);
        if (s != StorageStatus::ok) return status_ok(s, why, error);
        std::unordered_set<std::string> seen;
        for (const Row &row : data->rows) {
            bool has_null = false;
            std::string key = key_of(row, index.columns, has_null);
            // insert reports false in second when the key was already there. Keys with a NULL are
            // skipped first, by the same rule as in check_keys, so existing rows and later changes
            // are judged alike.
            if (!has_null && !seen.insert(std::move(key)).second) {
                fail(error, "23000",
                     "Integrity constraint violation: the rows of " + meta->info.name +
                         " repeat a value of the unique index " + index_name);
                return false;
            }
        }
    }
    // The first IndexN entry that is free (a dropped index leaves its
    // entry empty).
    int slot = 0;
    Profile profile;
    const std::string path = directory_ + "/" + schema_file_name;
    if (!profile.context || set_config(profile.context, path.c_str()) != 0)
        return status_ok(StorageStatus::error, path + ": cannot be read", error);
    for (int n = 1; n <= max_indexes && !slot; ++n) {
        std::string value;
        if (!profile_get(profile, meta->file, "Index" + std::to_string(n), value))
            return status_ok(StorageStatus::error, path + ": cannot be read", error);
        // Taking the lowest free slot reuses the holes of dropped indexes. If the loop ends with
        // slot still 0, all the entries are in use.
        if (value.empty()) slot = n;
    }
    if (!slot) {
        fail(error, "HY000", "A table holds at most " + std::to_string(max_indexes) + " indexes");
        return false;
    }
    // This gives, for example, "by_name" UNIQUE "last","first", the form that read_constraints
    // parses. The blanks around the kind belong to the literal.
    const std::string value = quote_name(index_name) + (index.unique ? " UNIQUE " : " INDEX ") +
                              name_list(meta->info.columns, index.columns);
    // The file name is taken out before the caches are cleared, since meta is destroyed with them.
    const std::string file = meta->file;
    meta_.clear();
    batch_meta_.clear();
    schema_identity_.clear();
    if (!set_entry(directory_, file, "Index" + std::to_string(slot), value, why))
        return status_ok(StorageStatus::error, why, error);
    return true;
}

bool Writer::drop_index(Node *statement, StmtContext *context, WriteError &error) {
    const std::string index_name = name_of(as<DropIndex>(statement)->index);
    std::string why;
    FileLock schema_lock;
    if (!storage_->open_schema_lock(schema_lock, why))
        return status_ok(StorageStatus::error, why, error);
    const LockStatus ls = schema_lock.lock(LockMode::exclusive, timeout_ms(context), why);
    if (ls != LockStatus::ok)
        return status_ok(ls == LockStatus::timed_out ? StorageStatus::timed_out
                                                     : StorageStatus::error,
                         why, error);
    std::vector<std::string> names;
    if (!list_tables(directory_, names, why)) return status_ok(StorageStatus::error, why, error);
    const std::string path = directory_ + "/" + schema_file_name;
    for (const std::string &n : names) {
        TableMeta *meta = nullptr;
        if (!table_meta(n, meta, error)) return false;
        if (!meta->info.from_schema) continue;
        Profile profile;
        if (!profile.context || set_config(profile.context, path.c_str()) != 0) continue;
        for (int k = 1; k <= max_indexes; ++k) {
            std::string value, key = "Index" + std::to_string(k);
            if (!profile_get(profile, meta->file, key, value) || value.empty()) continue;
            std::vector<std::string> found;
            size_t p = 0;
            // Reading one name is enough to recognise the entry; the kind and columns after it are
            // not examined. An entry that cannot be read is passed over, and the search goes on.
            if (!read_names(value, p, found) || found.size() != 1 ||
                !equal_nocase(found[0], index_name))
                continue;
            // From the clearing on, meta points to a destroyed object. The copied name and the
            // return just below keep it from being used again.
            const std::string file = meta->file;
            meta_.clear();
            batch_meta_.clear();
            batch_meta_.clear();
            schema_identity_.clear();
            // Writing an empty value frees the slot and leaves the numbers of the other indexes
            // alone, so nothing else in the section has to be rewritten.
            if (!set_entry(directory_, file, key, "", why))
                return status_ok(StorageStatus::error, why, error);
            return true;
        }
    }
    fail(error, "42S12", "Index not found: " + index_name);
    return false;
}

// ---- DML --------------------------------------------------------------------------

bool Writer::check_keys(const TableMeta &meta, const TableData &data,
                        const std::vector<std::pair<size_t, Row>> &replaced,
                        const std::vector<Row> &added, WriteError &error) {
    // Tells whether the table would still respect its keys after a statement, before the
    // statement's rows are stored. An update passes its new versions in replaced and an insert its
    // rows in added; the table itself is not changed here. A table without keys costs nothing.
    if (meta.keys.empty()) return true;
    auto violation = [&](size_t k) {
        fail(error, "23000",
             std::string("Integrity constraint violation: ") +
                 (meta.key_is_primary[k] ? "PRIMARY KEY" : "UNIQUE") + " (" +
                 name_list(meta.info.columns, meta.keys[k]) + ") of " + meta.info.name +
                 " would hold a value twice");
        return false;
    };
    // One set of key texts per key, kept between the statements of a transaction. A run of
    // single-row inserts then tests its own rows against the sets instead of reading the whole
    // table each time.
    auto &sets = key_sets_[meta.file];
    // The sets are rebuilt when rows are replaced, since the old keys would have to be taken out,
    // and when there are none yet. After remove or the end of a transaction the entry is missing,
    // so its size of 0 differs from the number of keys.
    if (!replaced.empty() || sets.size() != meta.keys.size()) {
        // Built from the rows as the statement leaves them.
        std::vector<std::unordered_set<std::string>> fresh(meta.keys.size());
        std::vector<const Row *> rows(data.rows.size());
        for (size_t i = 0; i < data.rows.size(); ++i)
            rows[i] = &data.rows[i];
        // New versions stand in for the old by pointer, so the final state is judged and not the
        // steps towards it. Adding 1 to the ids 1, 2 and 3 passes, as the result is 2, 3, 4,
        // although 2 is in use when the first row changes.
        for (const auto &[at, row] : replaced)
            rows[at] = &row;
        for (size_t k = 0; k < meta.keys.size(); ++k)
            for (const Row *row : rows) {
                if (!row) continue;
                bool has_null = false;
                std::string key = key_of(*row, meta.keys[k], has_null);
                if (!has_null && !fresh[k].insert(std::move(key)).second) {
                    // The stored sets are dropped so that the next check builds them anew from the
                    // table. The reference sets is dead after this, so the function must return at
                    // once.
                    key_sets_.erase(meta.file);
                    return violation(k);
                }
            }
        sets = std::move(fresh);
    }
    // New rows go into a copy first, so that a failure leaves the sets as
    // the table is.
    std::vector<std::vector<std::string>> pending(meta.keys.size());
    for (size_t k = 0; k < meta.keys.size(); ++k) {
        std::unordered_set<std::string> local;
        for (const Row &row : added) {
            bool has_null = false;
            std::string key = key_of(row, meta.keys[k], has_null);
            if (has_null) continue;
            // A new key may clash with a row already in the table, found in sets, or with another
            // row of the same statement, found in local. VALUES (1),(1) into an empty table fails
            // by the second test.
            if (sets[k].count(key) || !local.insert(key).second) return violation(k);
            pending[k].push_back(std::move(key));
        }
    }
    // Reached when each key has passed for each new row, so a clash in the second key does not
    // leave the first key's set holding rows that were refused.
    for (size_t k = 0; k < meta.keys.size(); ++k)
        for (std::string &key : pending[k])
            sets[k].insert(std::move(key));
    return true;
}

namespace {

// Runs on the finished row, so it also catches a column the statement did not name and that has no
// default. A row too short to reach a column counts as NULL there.
bool check_not_null(const TableMeta &meta, const Row &row, WriteError &error) {
    for (size_t i = 0; i < meta.info.columns.size(); ++i)
        if (!meta.info.columns[i].nullable && (i >= row.size() || !row[i])) {
            fail(error, "23000",
                 "Integrity constraint violation: column " + meta.info.columns[i].name + " of " +
                     meta.info.name + " cannot be NULL");
            return false;
        }
    return true;
}

} // namespace

bool Writer::insert(Node *statement, Value **parameters, int32_t count, StmtContext *context,
                    int64_t &rows, WriteError &error) {
    const auto *is = as<InsertStatement>(statement);
    const auto *source = as<InsertSource>(is->source);
    TableMeta *meta = nullptr;
    if (!table_meta(name_of(is->table), meta, error)) return false;
    const std::vector<ColumnInfo> &columns = meta->info.columns;
    // targets[k] is the column that receives the k-th value. With columns id, name, city, the list
    // (city, id) gives {2, 0}; without a list it is the table's own order.
    std::vector<int> targets;
    if (source->columns) {
        for (Node *n : items(source->columns)) {
            const int i = column_index(columns, name_of(n));
            if (i < 0) {
                fail(error, "42S22", "Column not found: " + name_of(n) + " in " + meta->info.name);
                return false;
            }
            // Compared by index and not by spelling, so naming a column as ID and again as id is
            // caught too.
            for (int t : targets)
                if (t == i) {
                    fail(error, "42000", "Column " + columns[(size_t)i].name + " is named twice");
                    return false;
                }
            targets.push_back(i);
        }
    } else {
        for (size_t i = 0; i < columns.size(); ++i)
            targets.push_back((int)i);
    }
    Pool pool;
    RowPool row_pool(pool.handle);
    std::vector<Row> added;
    // A row starts out with the defaults, or NULL where there is none, and the statement's values
    // overwrite their targets. Columns that are not named are thereby settled without a step of
    // their own.
    auto start_row = [&] {
        Row row(columns.size());
        for (size_t i = 0; i < columns.size(); ++i)
            row[i] = meta->defaults[i];
        return row;
    };
    if (source->default_values) {
        added.push_back(start_row());
    } else if (source->query) {
        std::string directory;
        // The query has to see what this transaction has changed, so it may be pointed at the
        // private view instead of the data directory.
        if (!query_directory(directory, error)) return false;
        EngineError e;
        std::unique_ptr<Query> query = Query::prepare(source->query, directory, options_, e);
        if (!query || !query->open(context, pool.handle, parameters, count, e)) {
            error.sqlstate = e.sqlstate.empty() ? "HY000" : e.sqlstate;
            error.message = e.message;
            error.posted = e.posted;
            return false;
        }
        if (query->columns().size() != targets.size()) {
            fail(error, "21S01",
                 "Insert value list does not match column list: the query gives " +
                     std::to_string(query->columns().size()) + " columns for " +
                     std::to_string(targets.size()));
            return false;
        }
        // The query is read to its end before the table is touched, so an INSERT that selects from
        // its own table does not feed on the rows it adds. next gives a negative number for an
        // error, 0 at the end and a positive one for a row.
        for (;;) {
            const int r = query->next(e);
            if (r < 0) {
                error.sqlstate = e.sqlstate.empty() ? "HY000" : e.sqlstate;
                error.message = e.message;
                error.posted = e.posted;
                return false;
            }
            if (r == 0) break;
            Row row = start_row();
            MemHandle *scratch = row_pool.fresh();
            for (size_t k = 0; k < targets.size(); ++k)
                if (!to_cell(query->value(k), columns[(size_t)targets[k]], scratch,
                             row[(size_t)targets[k]], error))
                    return false;
            if (!check_not_null(*meta, row, error)) return false;
            added.push_back(std::move(row));
        }
        query->close();
    } else {
        std::vector<Node *> list = items(source->values);
        std::vector<Node *> value_rows;
        // The tree has two shapes. VALUES (1,2),(3,4) is a list of lists, one for each row, while
        // VALUES (1,2) is a flat list that is itself the single row. The type of the first member
        // tells them apart.
        if (!list.empty() && list[0]->node_type == NODE_LIST)
            value_rows = list;
        else
            value_rows.push_back(source->values);
        for (Node *value_row : value_rows) {
            std::vector<Node *> values = items(value_row);
            if (values.size() != targets.size()) {
                fail(error, "21S01",
                     "Insert value list does not match column list: " +
                         std::to_string(values.size()) + " values for " +
                         std::to_string(targets.size()) + " columns");
                return false;
            }
            Row row = start_row();
            MemHandle *scratch = row_pool.fresh();
            for (size_t k = 0; k < targets.size(); ++k) {
                const ColumnInfo &column = columns[(size_t)targets[k]];
                Cell &cell = row[(size_t)targets[k]];
                Node *v = values[k];
                // The words DEFAULT and NULL are nodes of their own and not expressions, so they
                // are settled here without the evaluator.
                if (v->node_type == NODE_COLUMN_SPEC) {
                    cell = as<ColumnSpec>(v)->kind == COLUMN_SPEC_DEFAULT
                               ? meta->defaults[(size_t)targets[k]]
                               : std::nullopt;
                    continue;
                }
                RowContext ctx;
                // The row is null, so a column name among the values is an error, while parameters
                // are available. The scratch pool is shared by the values of one row.
                arm(ctx, context, scratch, parameters, count, &columns, nullptr);
                Value *value = nullptr;
                if (guarded_value(&ctx, v, &value) != 0) {
                    evaluation_failed(error);
                    return false;
                }
                if (!to_cell(value, column, scratch, cell, error)) return false;
            }
            if (!check_not_null(*meta, row, error)) return false;
            added.push_back(std::move(row));
        }
    }
    std::string why;
    TableData *data = nullptr;
    // The table is asked for after the new rows are complete, so a bad value or a failing query
    // ends the statement without involving it.
    StorageStatus s =
        transaction_->modify(meta->file, meta->info.options, timeout_ms(context), data, why);
    if (s != StorageStatus::ok) return status_ok(s, why.empty() ? meta->info.name : why, error);
    if (!check_keys(*meta, *data, {}, added, error)) return false;
    rows = (int64_t)added.size();
    for (Row &row : added)
        data->rows.push_back(std::move(row));
    // Records that this transaction's copy differs from the file. sync_view compares the
    // generation to see whether its own copy is stale, and the options are kept so that it can
    // read and write the table in its own format.
    changed_[meta->file] = {meta->info.options, ++generation_};
    return true;
}

// Serves both kinds of UPDATE. With only null, the rows that meet the condition are changed;
// otherwise only points to one row number, as positioned passes it, together with a null
// condition.
bool Writer::update(Node *table, Node *set_clauses, Node *condition, const size_t *only,
                    Value **parameters, int32_t count, StmtContext *context, int64_t &rows,
                    WriteError &error) {
    TableMeta *meta = nullptr;
    if (!table_meta(name_of(table), meta, error)) return false;
    const std::vector<ColumnInfo> &columns = meta->info.columns;
    struct Set {
        int column;
        const SetClause *clause;
    };
    // Columns are resolved once here, not for each row, so an unknown name fails even when no row
    // matches.
    std::vector<Set> sets;
    for (Node *n : items(set_clauses)) {
        const auto *clause = as<SetClause>(n);
        const int i = column_index(columns, name_of(clause->column));
        if (i < 0) {
            fail(error, "42S22",
                 "Column not found: " + name_of(clause->column) + " in " + meta->info.name);
            return false;
        }
        if (clause->subquery) {
            fail(error, "HYC00", "Optional feature not implemented: a subquery in SET");
            return false;
        }
        sets.push_back({i, clause});
    }
    std::string why;
    TableData *data = nullptr;
    StorageStatus s =
        transaction_->modify(meta->file, meta->info.options, timeout_ms(context), data, why);
    if (s != StorageStatus::ok) return status_ok(s, why.empty() ? meta->info.name : why, error);
    Pool pool;
    RowPool row_pool(pool.handle);
    std::vector<std::pair<size_t, Row>> replaced;
    const size_t first = only ? *only : 0;
    // A row number past the end gives an empty range instead of an access out of bounds; rows then
    // comes out as 0, which positioned treats as an error.
    const size_t end = only ? std::min(*only + 1, data->rows.size()) : data->rows.size();
    for (size_t r = first; r < end; ++r) {
        const Row &old = data->rows[r];
        MemHandle *scratch = row_pool.fresh();
        RowContext ctx;
        if (condition) {
            arm(ctx, context, scratch, parameters, count, &columns, &old);
            int32_t truth = TV_UNKNOWN;
            if (guarded_truth(&ctx, condition, &truth) != 0) {
                evaluation_failed(error);
                return false;
            }
            // A comparison with NULL yields unknown, and such a row is left alone just like a
            // false one.
            if (truth != TV_TRUE) continue;
        }
        Row row = old;
        // A short row is filled up with NULLs so that each column has a cell to assign to. Fields
        // beyond the known columns are kept, as the size never shrinks.
        row.resize(std::max(row.size(), columns.size()));
        for (const Set &set : sets) {
            Cell &cell = row[(size_t)set.column];
            if (set.clause->set_null) {
                cell = std::nullopt;
            } else if (set.clause->set_default) {
                cell = meta->defaults[(size_t)set.column];
            } else {
                // Expressions see the old row and not the one being built, so the order of the
                // clauses does not matter: SET a = b, b = a on the row (1, 2) gives (2, 1).
                arm(ctx, context, scratch, parameters, count, &columns, &old);
                Value *value = nullptr;
                if (guarded_value(&ctx, set.clause->value, &value) != 0) {
                    evaluation_failed(error);
                    return false;
                }
                if (!to_cell(value, columns[(size_t)set.column], scratch, cell, error))
                    return false;
            }
        }
        if (!check_not_null(*meta, row, error)) return false;
        // New versions are collected aside, so a later row that fails to evaluate or convert
        // leaves the table unchanged. It also keeps old, a reference into the table, valid.
        replaced.emplace_back(r, std::move(row));
    }
    if (!check_keys(*meta, *data, replaced, {}, error)) return false;
    rows = (int64_t)replaced.size();
    // Everything that can refuse the statement has passed. The rows move into place under the same
    // numbers, so the table's order is unchanged.
    for (auto &[at, row] : replaced)
        data->rows[at] = std::move(row);
    // An update that matched nothing gets no new generation, so the view need not rewrite its copy
    // of the table.
    if (!replaced.empty()) changed_[meta->file] = {meta->info.options, ++generation_};
    return true;
}

// Takes condition and only in the same way as update. Rows are first marked and then taken out
// together, so row numbers stay valid during the loop and an error in a condition leaves the table
// whole.
bool Writer::remove(Node *table, Node *condition, const size_t *only, Value **parameters,
                    int32_t count, StmtContext *context, int64_t &rows, WriteError &error) {
    TableMeta *meta = nullptr;
    if (!table_meta(name_of(table), meta, error)) return false;
    std::string why;
    TableData *data = nullptr;
    StorageStatus s =
        transaction_->modify(meta->file, meta->info.options, timeout_ms(context), data, why);
    if (s != StorageStatus::ok) return status_ok(s, why.empty() ? meta->info.name : why, error);
    std::vector<bool> gone(data->rows.size(), false);
    size_t removed = 0;
    Pool pool;
    RowPool row_pool(pool.handle);
    const size_t first = only ? *only : 0;
    const size_t end = only ? std::min(*only + 1, data->rows.size()) : data->rows.size();
    for (size_t r = first; r < end; ++r) {
        if (condition) {
            RowContext ctx;
            arm(ctx, context, row_pool.fresh(), parameters, count, &meta->info.columns,
                &data->rows[r]);
            int32_t truth = TV_UNKNOWN;
            if (guarded_truth(&ctx, condition, &truth) != 0) {
                evaluation_failed(error);
                return false;
            }
            if (truth != TV_TRUE) continue;
        }
        gone[r] = true;
        ++removed;
    }
    if (removed) {
        // Closes the gaps in one pass, with w the next place to fill. With A, B, C, D and B
        // marked, C moves to 1 and D to 2, and the resize to 3 drops the leftover. The test w != r
        // spares a row from being moved onto itself.
        size_t w = 0;
        for (size_t r = 0; r < data->rows.size(); ++r)
            if (!gone[r]) {
                if (w != r) data->rows[w] = std::move(data->rows[r]);
                ++w;
            }
        data->rows.resize(w);
        // The sets still hold the keys of the removed rows and would refuse to let them be used
        // again. Erasing the entry makes the next check_keys build them from the rows that remain.
        key_sets_.erase(meta->file);
        changed_[meta->file] = {meta->info.options, ++generation_};
    }
    rows = (int64_t)removed;
    return true;
}

// ---- positioned UPDATE and DELETE ------------------------------------------------------

void Writer::note_commit() {
    // Remembers, for each table just committed, the generation of its last change and the
    // fingerprint the file now has. This links the two forms of version: a cursor that last saw
    // the generation can later recognise the file. It must run while changed_ is still filled.
    for (const auto &[file, change] : changed_)
        committed_[file] = {change.second, identity_of(directory_ + "/" + file)};
}

// A table changed in this transaction is named by its generation, as in g5, since its file does
// not yet show the change. Otherwise the file's fingerprint serves. An empty answer means that
// nothing can be changed here, and positioned refuses a cursor with an empty version.
std::string Writer::file_version(const std::string &file) const {
    if (!read_only_reason_.empty() || !storage_) return {};
    auto changed = changed_.find(file);
    if (changed != changed_.end()) return "g" + std::to_string(changed->second.second);
    return identity_of(directory_ + "/" + file);
}

bool Writer::execute_positioned(Node *statement, const std::string &file, int64_t row,
                                const std::vector<Field> &fields, CursorState &cursor,
                                Value **parameters, int32_t count, StmtContext *context,
                                int64_t &rows, WriteError &error) {
    rows = -1;
    statement_timeout_ms_ = timeout_ms(context);
    try {
        if (!writable(error)) return false;
        if (!transaction_) transaction_ = std::make_unique<Transaction>(*storage_);
        const bool ok = positioned(statement, file, row, fields, cursor, parameters, count, context,
                                   rows, error);
        // The version the cursor's rows now hold for is this statement's
        // change, which the commit of an autocommit statement carries over.
        const auto changed = changed_.find(file);
        const std::string version =
            changed != changed_.end() ? "g" + std::to_string(changed->second.second) : "";
        if (!finish_statement(ok, error)) return false;
        // The cursor's state moves on after the statement has fully succeeded, including its
        // commit in autocommit mode. After a failure it still describes the table as it was.
        cursor.version = version;
        // The row's number in the file is inserted in order, because positioned runs binary
        // searches over this list.
        if (statement->node_type == NODE_DELETE_POSITIONED)
            cursor.deleted.insert(
                std::upper_bound(cursor.deleted.begin(), cursor.deleted.end(), row), row);
        return true;
    } catch (const std::bad_alloc &) {
        fail(error, "HY001", "Memory allocation error");
        return false;
    }
}

bool Writer::positioned(Node *statement, const std::string &file, int64_t row,
                        const std::vector<Field> &fields, CursorState &cursor, Value **parameters,
                        int32_t count, StmtContext *context, int64_t &rows, WriteError &error) {
    const bool is_update = statement->node_type == NODE_UPDATE_POSITIONED;
    Node *table =
        is_update ? as<UpdatePositioned>(statement)->table : as<DeletePositioned>(statement)->table;
    TableMeta *meta = nullptr;
    if (!table_meta(name_of(table), meta, error)) return false;
    // The cursor's row numbers have meaning for the file it reads and no other, so a statement
    // naming a different table is refused before a row is looked up.
    if (meta->file != file) {
        fail(error, "42000",
             "Syntax error or access violation: the cursor reads " + file + ", not table " +
                 meta->info.name);
        return false;
    }
    // A negative number means that there is no current row. A row deleted earlier through this
    // cursor is still in the file being read and can be fetched, so it has to be recognised here.
    if (row < 0 || std::binary_search(cursor.deleted.begin(), cursor.deleted.end(), row)) {
        fail(error, "24000", "Invalid cursor state: the cursor's current row has been deleted");
        return false;
    }
    // The table as the transaction holds it, then its version: a file
    // replaced after this read shows a version the cursor does not expect.
    std::string why;
    TableData *data = nullptr;
    StorageStatus s =
        transaction_->modify(meta->file, meta->info.options, timeout_ms(context), data, why);
    if (s != StorageStatus::ok) return status_ok(s, why.empty() ? meta->info.name : why, error);
    std::string expected = cursor.version;
    // If the cursor last saw g3 and that change has been committed, the table has no generation
    // now but a fingerprint, and the one stored with generation 3 takes its place. If the table
    // has changed again in this transaction, generations are compared directly and no translation
    // is made.
    auto committed = changed_.count(file) ? committed_.end() : committed_.find(file);
    if (committed != committed_.end() && expected == "g" + std::to_string(committed->second.first))
        expected = committed->second.second;
    // Rows deleted through the cursor before this one are gone from the
    // table but still in the file the cursor reads.
    const size_t at =
        (size_t)row - (size_t)(std::lower_bound(cursor.deleted.begin(), cursor.deleted.end(), row) -
                               cursor.deleted.begin());
    // With rows 2 and 5 deleted through the cursor, row 7 of the file is at 5 in the table. The
    // version, the bounds and the number of fields are tested first, so the loop below can index
    // the row freely.
    bool same = !expected.empty() && expected == file_version(file) && at < data->rows.size() &&
                data->rows[at].size() == fields.size();
    for (size_t i = 0; same && i < fields.size(); ++i) {
        const Cell &cell = data->rows[at][i];
        const Field &f = fields[i];
        // An empty field without quotes stands for NULL, while a quoted empty one is an empty
        // string. Comparing the contents as well guards against changing the wrong row should the
        // version and the position agree by chance.
        same = (f.quoted || !f.text.empty()) ? cell && *cell == f.text : !cell;
    }
    if (!same) {
        fail(error, "HY000",
             "Table " + meta->info.name +
                 " changed since the cursor was opened, other than through the cursor: its "
                 "current row cannot be found; run the query again");
        return false;
    }
    if (is_update) {
        // The row is already found, so the condition is null and its number goes in instead.
        // Conversions, NOT NULL and keys are checked just as for a searched update.
        const auto *up = as<UpdatePositioned>(statement);
        if (!update(up->table, up->set_clauses, nullptr, &at, parameters, count, context, rows,
                    error))
            return false;
    } else if (!remove(table, nullptr, &at, parameters, count, context, rows, error)) {
        return false;
    }
    // Exactly one row must have been affected. Anything else fails the statement, which autocommit
    // then rolls back.
    if (rows != 1) {
        fail(error, "HY000", "The cursor's current row was not changed");
        return false;
    }
    return true;
}

// ---- the connection's view of its own changes ---------------------------------------

bool Writer::query_directory(std::string &directory, WriteError &error) {
    directory = directory_;
    // Without changes queries read the data directory itself, and no private directory is made.
    // Once the view exists it stays in use after a commit too and is brought up to date for each
    // query.
    if (view_.empty() && changed_.empty()) return true;
    try {
        if (!sync_view(error)) return false;
    } catch (const std::bad_alloc &) {
        fail(error, "HY001", "Memory allocation error");
        return false;
    }
    directory = view_;
    return true;
}

bool Writer::sync_view(WriteError &error) {
    // The private directory is made at the first need and kept until drop_view.
    if (view_.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qbcsv-view-XXXXXX";
        // mkdtemp writes the final name over the X characters, so it needs a writable buffer with
        // a closing NUL.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data())) {
            fail(error, "HY000",
                 "Cannot make a private directory for the transaction's tables: " +
                     std::string(std::strerror(errno)));
            return false;
        }
        // Noted as soon as the directory exists, so that drop_view can remove it even if a later
        // step fails.
        view_ = name.data();
        view_contents_.clear();
        const std::string schema = view_ + "/" + schema_file_name;
        // The link lets queries in the view find the same table definitions. Its target is an
        // absolute path because a relative one would be resolved from the view's directory.
        if (::symlink((absolute_ + "/" + schema_file_name).c_str(), schema.c_str()) != 0) {
            fail(error, "HY000", schema + ": " + std::strerror(errno));
            return false;
        }
    }
    // Every table of the directory: the transaction's copy where it changed
    // one, a link to the file otherwise.
    std::set<std::string> present;
    DIR *dir = ::opendir(directory_.c_str());
    if (!dir) {
        fail(error, "HY000", directory_ + ": " + std::strerror(errno));
        return false;
    }
    while (const dirent *entry = ::readdir(dir))
        if (is_csv_name(entry->d_name)) present.insert(entry->d_name);
    ::closedir(dir);
    // Files that have left the data directory leave the view too, unless this transaction has
    // changed them. erase returns the next position, so the iterator advances in the other branch
    // alone.
    for (auto it = view_contents_.begin(); it != view_contents_.end();) {
        if (!present.count(it->first) && !changed_.count(it->first)) {
            ::unlink((view_ + "/" + it->first).c_str());
            it = view_contents_.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::string &file : present) {
        const std::string target = view_ + "/" + file;
        auto changed = changed_.find(file);
        auto have = view_contents_.find(file);
        if (changed == changed_.end()) {
            // In view_contents_ 0 marks a link to the real file, and another number the generation
            // of a written copy. A link follows the real file's contents by itself and needs no
            // renewal.
            if (have != view_contents_.end() && have->second == 0) continue;
            const std::string temporary = target + ".link";
            ::unlink(temporary.c_str());
            // symlink fails if its name is taken, and an older copy may stand there after a
            // commit. The link is therefore made under a temporary name and renamed over the
            // target, which replaces it in one step.
            if (::symlink((absolute_ + "/" + file).c_str(), temporary.c_str()) != 0 ||
                ::rename(temporary.c_str(), target.c_str()) != 0) {
                fail(error, "HY000", target + ": " + std::strerror(errno));
                return false;
            }
            view_contents_[file] = 0;
            continue;
        }
        // The copy already shows the table's latest change. A table at generation 7 is written
        // once and then serves queries until a further change makes it 8.
        if (have != view_contents_.end() && have->second == changed->second.second) continue;
        const TableData *data = nullptr;
        std::string why;
        StorageStatus s = transaction_->read(file, changed->second.first, 0, data, why);
        if (s != StorageStatus::ok) return status_ok(s, why, error);
        const std::string temporary = target + ".new";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            fail(error, "HY000", temporary + ": " + std::strerror(errno));
            return false;
        }
        CsvWriter writer;
        CsvWriteOptions options;
        options.delimiter = changed->second.first.delimiter;
        // Line ends, byte order mark, delimiter and header follow the original table, since the
        // query reads this copy with the same options as the file it stands for.
        options.crlf = data->crlf;
        bool ok =
            writer.start(fd, temporary, options, why) && (!data->bom || writer.write_bom(why));
        if (ok && changed->second.first.header) ok = writer.write_row(data->header, why);
        for (size_t i = 0; ok && i < data->rows.size(); ++i)
            ok = writer.write_row(data->rows[i], why);
        if (ok) ok = writer.flush(why);
        ::close(fd);
        // The copy takes its place when it is complete and flushed, so a half-written table does
        // not appear under the real name. A query that still has the former file open goes on
        // reading that one.
        if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
            ::unlink(temporary.c_str());
            fail(error, "HY000", ok ? target + ": " + std::strerror(errno) : why);
            return false;
        }
        view_contents_[file] = changed->second.second;
    }
    return true;
}

// rmdir removes an empty directory only, so the files recorded in view_contents_ and the schema
// link go first. unlink on a link removes the link and leaves the table it points to. Failures are
// ignored, and with view_ empty queries go back to the data directory.
void Writer::drop_view() {
    if (view_.empty()) return;
    for (const auto &[file, generation] : view_contents_)
        ::unlink((view_ + "/" + file).c_str());
    ::unlink((view_ + "/" + schema_file_name).c_str());
    ::rmdir(view_.c_str());
    view_.clear();
    view_contents_.clear();
}

} // namespace qbcsv
