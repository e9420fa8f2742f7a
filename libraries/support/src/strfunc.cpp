// String buffers the ODBC way, pooled copies, case-blind comparison and
// re-entrant tokenising.
#include "qbsupp/strfunc.h"

#include <cstring>

#include "internal/text.h"

namespace {

// The one copy rule behind every variant: they differ only in the type of
// the length output and the unit of the destination.
template <class Unit, class Length>
int copy_to_buffer(Unit *destination, int32_t size, Length *length, const char *source) {
    if (!source) source = "";
    size_t full = std::strlen(source);
    // The full source length, without the terminator, is stored before the fit is decided, so a
    // caller whose text was cut can still learn the size it needs.
    if (length) *length = static_cast<Length>(full);
    // Strictly less, because the terminator needs a unit too: "abc" fits size 4 and returns 0,
    // while size 3 keeps "ab" and returns 1. A size of zero or below returns 1 even for empty
    // text.
    if (size > 0 && full < static_cast<size_t>(size)) {
        if (destination)
            for (size_t i = 0; i <= full; ++i)
                destination[i] = static_cast<Unit>(static_cast<unsigned char>(source[i]));
        return 0;
    }
    if (destination && size > 0) {
        size_t kept = static_cast<size_t>(size) - 1;
        for (size_t i = 0; i < kept; ++i)
            destination[i] = static_cast<Unit>(static_cast<unsigned char>(source[i]));
        destination[kept] = 0;
    }
    return 1;
}

} // namespace

int copy_str_buffer(char *destination, int32_t size, SQLSMALLINT *length, const char *source) {
    return copy_to_buffer(destination, size, length, source);
}

int copy_str_bufferi(char *destination, int32_t size, SQLINTEGER *length, const char *source) {
    return copy_to_buffer(destination, size, length, source);
}

int copy_str_bufferl(char *destination, int32_t size, int *length, const char *source) {
    return copy_to_buffer(destination, size, length, source);
}

// Here size and *length count SQLWCHAR units, not bytes. Each source byte becomes one unit through
// unsigned char, so 0xE9 stays 0xE9 instead of being sign-extended; multibyte sequences are not
// decoded.
int copy_nstr_bufferl(SQLWCHAR *destination, int32_t size, int *length, const char *source) {
    return copy_to_buffer(destination, size, length, source);
}

int cat_str_buffer(char *destination, int32_t size, SQLSMALLINT *length, const char *source) {
    if (!source) source = "";
    size_t add = std::strlen(source);
    // The append position comes from *length, not from scanning the destination, so a null or
    // non-positive length starts at offset 0.
    size_t have = (length && *length > 0) ? static_cast<size_t>(*length) : 0;
    if (size > 0 && have + add < static_cast<size_t>(size)) {
        if (destination) std::memcpy(destination + have, source, add + 1);
        if (length) *length = static_cast<SQLSMALLINT>(have + add);
        return 0;
    }
    if (destination && size > 0) {
        size_t end = static_cast<size_t>(size) - 1;
        // With size 6, "abcd" and *length 4, adding "xyz" copies only "x" and leaves *length at 7.
        // A further call then starts beyond the end, so this test must skip the copy or end - have
        // would wrap around.
        if (have < end) std::memcpy(destination + have, source, end - have);
        destination[end] = '\0';
    }
    if (length) *length = static_cast<SQLSMALLINT>(have + add);
    return 1;
}

char *string_duplicate(const char *source, MemHandle *pool) {
    if (!source) source = "";
    size_t bytes = std::strlen(source) + 1;
    auto *copy = static_cast<char *>(qb_mem_alloc(pool, bytes));
    if (copy) std::memcpy(copy, source, bytes);
    return copy;
}

// ASCII letters only: names and keys must match the same way whatever
// locale the host process has set.
int string_compare(const char *a, const char *b) {
    // Two null pointers match, one alone does not. The result is only 0 or 1, so it cannot be used
    // for ordering.
    if (!a || !b) return (a == b) ? 0 : 1;
    return qbsupp::text::ascii_casecmp(a, b) == 0 ? 0 : 1;
}

// Cuts the text in place, so it must be writable. With "," as delimiter, ",a,,b" yields "a", then
// "b" when called with null text, then null: runs of delimiters give no empty tokens.
char *safe_strtok(char *text, const char *delimiters, char **saved) {
    char *p = text ? text : (saved ? *saved : nullptr);
    if (!p) return nullptr;
    if (!delimiters) delimiters = "";
    p += std::strspn(p, delimiters);
    if (*p == '\0') {
        if (saved) *saved = p;
        return nullptr;
    }
    char *token = p;
    p += std::strcspn(p, delimiters);
    // At the end of the text p stays on the terminator, so the next call finds nothing instead of
    // reading past it.
    if (*p != '\0') *p++ = '\0';
    if (saved) *saved = p;
    return token;
}
