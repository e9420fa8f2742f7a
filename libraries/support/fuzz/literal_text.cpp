// The literal builders on arbitrary token text: MakeLiteral of every kind
// (accepted or not), MakeNumeric on the text cut at its first '.', and
// MakeInteger on the whole text.  Nothing crashes or reads or writes outside
// the token; a string keeps exactly the characters between its delimiters;
// a number follows the six-character rule, and an exact numeric holds the
// digits it was given (its text reads back as them) or is refused only when
// the numeric record cannot hold it.  Every result prints.
//
// Input: one control byte, then the token text.  The control byte's low
// four bits are MakeLiteral's kind (0 to 15, so the refused kinds come
// too); bit 0x10 leaves the integer part out of MakeNumeric, bit 0x20 the
// fraction part.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qbsupp/numeric.h"
#include "qbsupp/parsetree.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// An exactly sized heap copy, so that a read past the NUL is caught.
struct Token {
    explicit Token(const std::string &text)
        : size(text.size()), data(static_cast<char *>(std::malloc(text.size() + 1))) {
        std::memcpy(data, text.c_str(), text.size() + 1);
    }
    ~Token() { std::free(data); }
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;
    size_t size;
    char *data;
};

int discard(const char *, void *) {
    return 0;
}

bool all_digits(const std::string &s) {
    return s.find_first_not_of("0123456789") == std::string::npos;
}

// The number's decimal text as numeric_to_string writes it.
std::string canonical(std::string integer, std::string fraction) {
    integer.erase(0, integer.find_first_not_of('0'));
    if (integer.empty()) integer = "0";
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return fraction.empty() ? integer : integer + "." + fraction;
}

std::string significant(const std::string &integer, const std::string &fraction) {
    std::string all = integer + fraction;
    size_t first = all.find_first_not_of('0');
    return first == std::string::npos ? "" : all.substr(first);
}

void check_literal(int32_t kind, const std::string &text, MemHandle *pool) {
    Token token(text);
    Value *v = MakeLiteral(kind, token.data, pool);
    // LIT_HEX may write a '0' over the second character; nothing else.
    for (size_t i = 0; i < text.size(); ++i)
        require(token.data[i] == text[i] || (kind == LIT_HEX && i == 1 && token.data[i] == '0'));
    require(token.data[token.size] == '\0');
    if (kind < LIT_USER || kind > LIT_HASH_TIMESTAMP || kind == 9) {
        require(v == nullptr);
        return;
    }
    if (!v) return;
    require(v->node_type == NODE_VALUE);
    if (kind == LIT_STRING) {
        const size_t n = text.size() >= 2 ? text.size() - 2 : 0;
        require(v->value_type == VT_STRING && v->length == static_cast<int32_t>(n));
        require(std::memcmp(v->data.text, text.data() + (n ? 1 : 0), n) == 0);
        require(v->data.text[n] == '\0');
    } else if (kind == LIT_HEX) {
        require(v->value_type == VT_BINARY && v->length == v->binary_length);
        require(static_cast<size_t>(v->length) <= text.size() / 2);
    } else if (kind == LIT_BIT) {
        require(v->value_type == VT_BIT_STRING && (v->data.integer == 0 || v->data.integer == 1));
    }
    sql92_print_expression(reinterpret_cast<Node *>(v), discard, nullptr);
}

// The value type of the six-character rule, or -1 for an exact numeric.
int32_t expected_type(const std::string *integer, const std::string *fraction) {
    if (integer && !fraction) return integer->size() <= 6 ? VT_INTEGER : -1;
    if (integer && fraction) return integer->size() <= 6 && fraction->size() <= 6 ? VT_DOUBLE : -1;
    if (fraction) return fraction->size() <= 6 ? VT_DOUBLE : -1;
    return 0;
}

void check_number(const std::string *integer, const std::string *fraction, MemHandle *pool) {
    Token i(integer ? *integer : ""), f(fraction ? *fraction : "");
    Value *v = MakeNumeric(integer ? i.data : nullptr, fraction ? f.data : nullptr, pool);
    require(!integer || std::strcmp(i.data, integer->c_str()) == 0);
    require(!fraction || std::strcmp(f.data, fraction->c_str()) == 0);
    const int32_t type = expected_type(integer, fraction);
    if (type != -1) {
        require(v && v->value_type == type);
        return;
    }
    const std::string a = integer ? *integer : "", b = fraction ? *fraction : "";
    const size_t precision = integer && fraction ? a.size() + b.size() + 2
                             : integer           ? a.size()
                                                 : b.size() + 3;
    // A number the record can hold is never refused.
    const bool fits = all_digits(a) && all_digits(b) && significant(a, b).size() <= 38 &&
                      precision <= 255 && b.size() <= 127;
    if (!v) {
        require(!fits);
        return;
    }
    require(all_digits(a) && all_digits(b));
    require(v->value_type == VT_NUMERIC);
    require(v->precision == static_cast<int32_t>(precision) &&
            v->scale == static_cast<int32_t>(b.size()));
    require(v->data.numeric.precision == static_cast<SQLCHAR>(precision) &&
            v->data.numeric.scale == static_cast<SQLSCHAR>(b.size()) && v->data.numeric.sign == 1);
    char text[320];
    require(numeric_to_string(&v->data.numeric, text, sizeof text, nullptr) == 0);
    require(canonical(a, b) == text);
    sql92_print_expression(reinterpret_cast<Node *>(v), discard, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int control = data[0];
    // The builders read NUL-terminated texts.
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text.resize(std::strlen(text.c_str()));
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    if (!pool) return 0;

    check_literal(control & 15, text, pool);

    const size_t point = text.find('.');
    const std::string integer = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    check_number(control & 0x10 ? nullptr : &integer, control & 0x20 ? nullptr : &fraction, pool);

    Token whole(text);
    Value *v = MakeInteger(whole.data, pool);
    require(std::strcmp(whole.data, text.c_str()) == 0);
    if (text.size() <= 6)
        require(v && v->value_type == VT_INTEGER);
    else
        require(!v || v->value_type == VT_NUMERIC);

    qb_mem_release_handle(pool);
    return 0;
}
