// The SQL tokenizer of the kit's parser: the whole text cut into tokens
// before parsing, so that the parser can look ahead freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qbdriver::sql {

enum class Tok {
    end,
    identifier,        // a regular identifier or keyword, as written
    quoted_identifier, // "..." with "" undone
    string,            // '...' with '' undone
    number,            // digits [. digits] [e [+-] digits]
    hex,               // X'...' or 0x...: the digits only
    parameter,         // ?
    punct,             // ( ) , . ; * + - / || = <> != < <= > >= { }
};

struct Token {
    Tok kind = Tok::end;
    size_t offset = 0;      // byte offset of the token in the text
    size_t length = 0;      // bytes of the token as written
    std::string_view punct; // the punctuation, for Tok::punct
    std::string text;       // identifiers, strings, numbers, hex digits
    bool has_point = false; // numbers: a fraction part was written
    bool has_exponent = false;
};

// Thrown by the tokenizer and the parser; caught at the C boundary.
struct SyntaxError {
    size_t offset;
    std::string near;   // the token text, or empty at the end of the text
    std::string reason; // empty for a plain syntax error
};

// Cuts the text into tokens, comments (-- to the end of the line, /* */)
// and blanks dropped; the last token is Tok::end.  Throws SyntaxError for
// an unclosed string, identifier or comment and for a character that
// starts no token.
std::vector<Token> tokenize(std::string_view text);

// ASCII case-blind equality of a token text with an upper-case keyword.
bool keyword_equal(std::string_view text, const char *upper);

// 1-based character position of a byte offset in UTF-8 text.
int32_t character_position(std::string_view text, size_t offset);

} // namespace qbdriver::sql
