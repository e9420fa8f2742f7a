// Connection strings: parsing into attribute sets, look-up, editing and the
// three generated forms.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "qbsupp/connstr.h"
#include "qbsupp/odbc_types.h"
#include "qbsupp/strfunc.h"

namespace {

// A piece of the caller's text; never NUL-terminated in place.
struct Span {
    const char *begin;
    size_t length;
    bool braced = false; // the inside of braces: "}}" stands for "}"
};

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool starts_with_nocase(const char *text, const char *prefix) {
    for (; *prefix; ++text, ++prefix)
        if (std::toupper(static_cast<unsigned char>(*text)) !=
            std::toupper(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

bool equal_nocase(const char *a, const char *b) {
    return string_compare(a, b) == 0;
}

// Keys whose values are braced whatever they hold.
bool is_brace_key(const char *key) {
    return equal_nocase(key, "DRIVER") || starts_with_nocase(key, "SQITARGET") ||
           starts_with_nocase(key, "REMOTESTRING");
}

// A key that a connection string can carry: the key runs to the first "="
// and the item to the next ";".
bool key_is_writable(const char *key) {
    return key && !std::strpbrk(key, "=;");
}

AttributePair *pair_of(ListItem *item) {
    return static_cast<AttributePair *>(ListData(item));
}

ListItem *find_first(const AttributeSet *set, const char *key) {
    if (!set || set->count == 0 || !key) return nullptr;
    for (ListItem *item = ListFirst(set->pairs); item; item = ListNext(item)) {
        AttributePair *pair = pair_of(item);
        if (pair && equal_nocase(pair->key, key)) return item;
    }
    return nullptr;
}

ListItem *find_last(const AttributeSet *set, const char *key) {
    if (!set || set->count == 0 || !key) return nullptr;
    for (ListItem *item = ListLast(set->pairs); item; item = ListPrior(item)) {
        AttributePair *pair = pair_of(item);
        if (pair && equal_nocase(pair->key, key)) return item;
    }
    return nullptr;
}

// A NUL-terminated copy of a span in the pool: upper-cased for a key, with
// each "}}" made one "}" for the inside of braces.
char *copy_span(Span span, bool upper, MemHandle *pool) {
    auto *copy = static_cast<char *>(qb_mem_alloc(pool, span.length + 1));
    if (!copy) return nullptr;
    char *out = copy;
    for (size_t i = 0; i < span.length; ++i) {
        char c = span.begin[i];
        *out++ = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        if (span.braced && c == '}') ++i; // the second of "}}"
    }
    *out = '\0';
    return copy;
}

void free_pair(AttributePair *pair, MemHandle *pool) {
    if (!pair) return;
    qb_mem_free(pool, pair->key);
    qb_mem_free(pool, pair->value);
    qb_mem_free(pool, pair);
}

// The one insertion path: the key and value are given as spans, so the
// parser needs no scratch copies.  The value replaces an existing
// attribute's; otherwise a new pair with the key upper-cased is appended.
int32_t put_pair(AttributeSet *set, Span key, Span value, MemHandle *pool) {
    for (ListItem *item = set->count ? ListFirst(set->pairs) : nullptr; item;
         item = ListNext(item)) {
        AttributePair *pair = pair_of(item);
        if (!pair || !pair->key) continue;
        size_t i = 0;
        for (; i < key.length && pair->key[i]; ++i)
            if (std::toupper(static_cast<unsigned char>(pair->key[i])) !=
                std::toupper(static_cast<unsigned char>(key.begin[i])))
                break;
        if (i != key.length || pair->key[i] != '\0') continue;
        char *copy = copy_span(value, false, pool);
        if (!copy) return -1;
        qb_mem_free(pool, pair->value);
        pair->value = copy;
        return 0;
    }
    auto *pair = static_cast<AttributePair *>(qb_mem_alloc(pool, sizeof(AttributePair)));
    if (!pair) return -1;
    pair->key = copy_span(key, true, pool);
    pair->value = copy_span(value, false, pool);
    List *pairs = (pair->key && pair->value) ? ListAppend(pair, set->pairs, pool) : nullptr;
    if (!pairs) {
        free_pair(pair, pool);
        return -1;
    }
    set->pairs = pairs;
    ++set->count;
    return 0;
}

// Frees every pair and the list, leaving the set empty.
void release_pairs(AttributeSet *set, MemHandle *pool) {
    if (set->pairs) {
        for (ListItem *item = ListFirst(set->pairs); item;) {
            free_pair(pair_of(item), pool);
            item = ListDelete(set->pairs, item, pool);
        }
        qb_mem_free(pool, set->pairs);
    }
    set->count = 0;
    set->pairs = nullptr;
}

// The parser's cursor over the caller's text.
struct Cursor {
    const char *at;
    const char *end;
};

// Reads the key of the next item: false when the item has no "=" (which
// ends the parse) or the text is used up.
bool get_attr(Cursor &cursor, Span &key) {
    const char *p = cursor.at;
    while (p < cursor.end && *p != '=' && *p != ';')
        ++p;
    if (p == cursor.end || *p != '=') return false;
    key = {cursor.at, static_cast<size_t>(p - cursor.at)};
    cursor.at = p + 1;
    return true;
}

// Reads the value after the "=" and moves past the item's ";".  A braced
// value runs to the "}" that is not doubled; a missing "}" takes the rest of
// the text, and anything between the closing "}" and the next ";" is
// dropped.
Span get_pair(Cursor &cursor) {
    const char *p = cursor.at;
    Span value{p, 0};
    if (p < cursor.end && *p == '{') {
        value = {++p, 0, true};
        while (p < cursor.end && (*p != '}' || (p + 1 < cursor.end && p[1] == '}')))
            p += *p == '}' ? 2 : 1;
        value.length = static_cast<size_t>(p - value.begin);
    } else {
        while (p < cursor.end && *p != ';')
            ++p;
        value.length = static_cast<size_t>(p - value.begin);
    }
    while (p < cursor.end && *p != ';')
        ++p;
    cursor.at = p < cursor.end ? p + 1 : p;
    return value;
}

bool span_is(Span key, const char *name) {
    size_t n = std::strlen(name);
    if (key.length != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(key.begin[i])) != name[i]) return false;
    return true;
}

// Length of key=value (braced as the rules say), without separator.
size_t item_length(const AttributePair *pair, bool &braced) {
    const char *value = pair->value ? pair->value : "";
    size_t n = std::strlen(value);
    braced = is_brace_key(pair->key) || std::strpbrk(value, ";{}") ||
             (n > 0 && (is_white(value[0]) || is_white(value[n - 1])));
    size_t length = std::strlen(pair->key) + 1 + n;
    if (braced) {
        length += 2;
        for (const char *p = value; *p; ++p)
            length += *p == '}';
    }
    return length;
}

void write_item(char *to, const AttributePair *pair, bool braced) {
    const char *value = pair->value ? pair->value : "";
    size_t k = std::strlen(pair->key);
    std::memcpy(to, pair->key, k);
    to += k;
    *to++ = '=';
    if (!braced) {
        std::memcpy(to, value, std::strlen(value));
        return;
    }
    *to++ = '{';
    for (const char *p = value; *p; ++p) {
        *to++ = *p;
        if (*p == '}') *to++ = '}';
    }
    *to = '}';
}

enum class Form { completed, every_but_odbcdm };

bool leave_out(const AttributeSet *set, const AttributePair *pair, Form form) {
    if (!pair || !key_is_writable(pair->key)) return true;
    if (form == Form::every_but_odbcdm) return equal_nocase(pair->key, "ODBCDM");
    if (equal_nocase(pair->key, "DESCRIPTION")) return true;
    return equal_nocase(pair->key, "DRIVER") && find_first(set, "DSN");
}

char *generate(const AttributeSet *set, char *out, int32_t size, Form form) {
    if (!out || size < 1) return nullptr;
    out[0] = '\0';
    if (!set || set->count == 0) return out;
    size_t room = static_cast<size_t>(size);
    size_t used = 0;
    for (ListItem *item = ListFirst(set->pairs); item; item = ListNext(item)) {
        const AttributePair *pair = pair_of(item);
        if (leave_out(set, pair, form)) continue;
        bool braced;
        size_t length = item_length(pair, braced) + 1; // and ";"
        if (length >= room - used) break;
        write_item(out + used, pair, braced);
        used += length;
        out[used - 1] = ';';
        out[used] = '\0';
    }
    return out;
}

} // namespace

AttributeSet *init_con_str(AttributeSet *set) {
    if (set) {
        set->count = 0;
        set->pairs = nullptr;
    }
    return set;
}

int32_t parse_connection_string(AttributeSet *set, MemHandle *pool, const char *text,
                                int32_t length, int32_t flags) {
    if (!set) return -1;
    init_con_str(set);
    size_t n;
    if (length == SQL_NTS)
        n = text ? std::strlen(text) : 0;
    else if (length < 0 || (!text && length > 0))
        return -1;
    else
        n = text ? strnlen(text, static_cast<size_t>(length)) : 0;
    if (n == 0 || (n == 1 && text[0] == ';'))
        return 0; // the empty string, and ";" alone, are the empty set
    Cursor cursor{text, text + n};
    bool named = false; // DSN, DRIVER or FILEDSN given
    Span key;
    while (cursor.at < cursor.end && get_attr(cursor, key)) {
        named = named || span_is(key, "DSN") || span_is(key, "DRIVER") || span_is(key, "FILEDSN");
        if (put_pair(set, key, get_pair(cursor), pool) != 0) {
            release_pairs(set, pool);
            return -1;
        }
    }
    if (!named && !(flags & QB_CONNSTR_NO_DEFAULT_DSN) &&
        put_pair(set, {"DSN", 3}, {"DEFAULT", 7}, pool) != 0) {
        release_pairs(set, pool);
        return -1;
    }
    return 0;
}

int32_t append_pair(AttributeSet *set, const char *key, const char *value, MemHandle *pool) {
    if (!value) return 1;
    if (!set || !key_is_writable(key)) return -1;
    return put_pair(set, {key, std::strlen(key)}, {value, std::strlen(value)}, pool);
}

const char *get_attribute_value(const AttributeSet *set, const char *key) {
    ListItem *item = find_first(set, key);
    if (!item) return nullptr;
    const char *value = pair_of(item)->value;
    return value ? value : "";
}

int32_t merge_connection_string(AttributeSet *dst, const AttributeSet *src, MemHandle *pool) {
    if (!dst || !src || dst == src || src->count == 0) return 0;
    for (ListItem *from = ListFirst(src->pairs); from; from = ListNext(from)) {
        const AttributePair *source = pair_of(from);
        if (!source || !source->key) continue;
        const char *value = source->value ? source->value : "";
        bool found = false;
        for (ListItem *to = dst->count ? ListFirst(dst->pairs) : nullptr; to; to = ListNext(to)) {
            AttributePair *target = pair_of(to);
            if (!target || !equal_nocase(target->key, source->key)) continue;
            found = true;
            char *copy = string_duplicate(value, pool);
            if (!copy) return -1;
            qb_mem_free(pool, target->value);
            target->value = copy;
        }
        if (!found && append_pair(dst, source->key, value, pool) == -1 &&
            key_is_writable(source->key))
            return -1;
    }
    return 0;
}

char *modify_connection_string(AttributeSet *set, const char *key, const char *value,
                               MemHandle *pool) {
    ListItem *item = value ? find_first(set, key) : nullptr;
    if (!item) return nullptr;
    char *copy = string_duplicate(value, pool);
    if (!copy) return nullptr;
    AttributePair *pair = pair_of(item);
    qb_mem_free(pool, pair->value);
    pair->value = copy;
    return copy;
}

namespace {

int32_t rename(ListItem *item, const char *new_key, MemHandle *pool) {
    char *copy = string_duplicate(new_key, pool);
    if (!copy) return -1;
    AttributePair *pair = pair_of(item);
    qb_mem_free(pool, pair->key);
    pair->key = copy;
    return 0;
}

} // namespace

int32_t change_connection_string(AttributeSet *set, const char *key, const char *new_key,
                                 MemHandle *pool) {
    if (!key_is_writable(new_key) || !*new_key) return -1;
    ListItem *item = find_first(set, key);
    return item ? rename(item, new_key, pool) : 1;
}

int32_t replace_connection_string(AttributeSet *set, const char *old_key, const char *new_key,
                                  MemHandle *pool) {
    if (!set || set->count == 0 || !old_key || !*old_key || !new_key || !*new_key) return 1;
    if (!key_is_writable(new_key)) return -1;
    if (find_first(set, new_key)) return 1;
    ListItem *item = find_last(set, old_key);
    return item ? rename(item, new_key, pool) : 1;
}

int32_t delete_connection_string(AttributeSet *set, const char *key, MemHandle *pool) {
    if (!key || !*key) return 1;
    ListItem *item = find_first(set, key);
    if (!item) return 1;
    free_pair(pair_of(item), pool);
    ListDelete(set->pairs, item, pool);
    --set->count;
    return 0;
}

char *generate_connection_string(const AttributeSet *set, char *out, int32_t size) {
    return generate(set, out, size, Form::completed);
}

char *generate_connection_string_ex_n(const AttributeSet *set, char *out, int32_t size) {
    return generate(set, out, size, Form::every_but_odbcdm);
}

char *generate_connection_string_ex(const AttributeSet *set, char *out) {
    return generate_connection_string_ex_n(set, out, INT32_MAX);
}

char *generate_connection_string_config(const AttributeSet *set, char *out, int32_t size) {
    if (!out || size < 2) return nullptr;
    size_t room = static_cast<size_t>(size);
    size_t used = 0;
    if (set && set->count)
        for (ListItem *item = ListFirst(set->pairs); item; item = ListNext(item)) {
            const AttributePair *pair = pair_of(item);
            if (!pair || !key_is_writable(pair->key)) continue;
            bool braced;
            size_t length = item_length(pair, braced) + 1; // and its NUL
            if (length + 1 > room - used) break;
            write_item(out + used, pair, braced);
            used += length;
            out[used - 1] = '\0';
            if (room - used == 1) break;
        }
    out[used] = '\0';
    if (used == 0) out[1] = '\0'; // an empty list is two NULs
    return out;
}
