// The SQL tokenizer: see sqlparse_lex.h.
#include "sqlparse_lex.h"

namespace qbdriver::sql {

namespace {

// Cuts SQL text into tokens in a single left-to-right pass over its bytes. The main loop skips
// blanks and comments, picks a branch from the next one to three bytes, fills in one token and
// moves on by that token's length. Strings, quoted identifiers and X'...' literals share one
// reader for delimited text. Bad input ends the pass with a SyntaxError holding a byte offset,
// which character_position can turn into a character count for text with multi-byte characters.
// Keywords come out as plain identifiers, to be told apart later with keyword_equal.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Letters, digits and underscores, and every byte of a multi-byte UTF-8
// character, so that names in any script are identifiers.
bool is_identifier_start(char c) {
    auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80;
}

bool is_identifier_part(char c) {
    return is_identifier_start(c) || is_digit(c) || c == '$';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Reads a delimited text starting at the opening delimiter; a doubled
// delimiter stands for one.  Returns the offset after the closing one.
size_t read_delimited(std::string_view text, size_t start, char delimiter, std::string &out) {
    size_t i = start + 1;
    for (;;) {
        // The error points at the opening delimiter, not at the end of the text, and quotes at
        // most 16 bytes from there.
        if (i >= text.size())
            throw SyntaxError{start, std::string(text.substr(start, 16)),
                              delimiter == '\'' ? "Unterminated string"
                                                : "Unterminated identifier"};
        char c = text[i];
        if (c == delimiter) {
            if (i + 1 < text.size() && text[i + 1] == delimiter) {
                out += delimiter;
                i += 2;
                continue;
            }
            return i + 1;
        }
        out += c;
        ++i;
    }
}

constexpr std::string_view two_character_punct[] = {"||", "<>", "!=", "<=", ">="};
constexpr std::string_view one_character_punct = "(),.;*+-/=<>{}";

} // namespace

// Only text is folded to upper case, so upper must already be in capitals and end in a null
// character. The folding is plain ASCII arithmetic and does not depend on the locale.
bool keyword_equal(std::string_view text, const char *upper) {
    size_t i = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Testing for the terminator first keeps the index inside upper when text is the longer
        // one.
        if (upper[i] == '\0' || c != upper[i]) return false;
    }
    // A text that is only a prefix fails here: SEL against SELECT stops at E, not at the
    // terminator.
    return upper[i] == '\0';
}

int32_t character_position(std::string_view text, size_t offset) {
    int32_t position = 1;
    // Counts the bytes before offset that are not UTF-8 continuation bytes (10xxxxxx). In "é = ?"
    // the question mark is at byte 5 but gets position 5 as well, since é takes two bytes and
    // counts once. An offset past the end counts the whole text.
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++position;
    return position;
}

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    size_t i = 0;
    const size_t n = text.size();
    while (true) {
        // Blanks and comments.
        while (i < n) {
            if (is_blank(text[i])) {
                ++i;
            } else if (text[i] == '-' && i + 1 < n && text[i + 1] == '-') {
                // Stops on the newline without consuming it; the blank test takes it on the next
                // round. A comment on the last line simply runs to the end of the text.
                while (i < n && text[i] != '\n')
                    ++i;
            } else if (text[i] == '/' && i + 1 < n && text[i + 1] == '*') {
                size_t close = text.find("*/", i + 2);
                if (close == std::string_view::npos)
                    throw SyntaxError{i, "/*", "Unterminated comment"};
                i = close + 2;
            } else {
                break;
            }
        }
        Token t;
        // The offset is taken after the skipping, so the end token sits at the text's size with
        // length 0. Empty text yields just that token.
        t.offset = i;
        if (i >= n) {
            t.kind = Tok::end;
            tokens.push_back(std::move(t));
            return tokens;
        }
        char c = text[i];
        // Must come before the identifier branch, which would otherwise take the x as a name. The
        // quote has to follow directly: x 'ab' is an identifier and then a string.
        if ((c == 'x' || c == 'X') && i + 1 < n && text[i + 1] == '\'') {
            size_t end = read_delimited(text, i + 1, '\'', t.text);
            // A doubled quote inside the literal reaches this check as a single quote and is
            // rejected like any other non-digit.
            for (char h : t.text)
                if (!is_hex_digit(h))
                    throw SyntaxError{i, std::string(text.substr(i, end - i)),
                                      "Invalid hexadecimal literal"};
            t.kind = Tok::hex;
            t.length = end - i;
        } else if (c == '0' && i + 2 < n && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
                   is_hex_digit(text[i + 2])) {
            size_t j = i + 2;
            while (j < n && is_hex_digit(text[j]))
                ++j;
            t.kind = Tok::hex;
            t.text = std::string(text.substr(i + 2, j - i - 2));
            t.length = j - i;
        } else if (is_identifier_start(c)) {
            size_t j = i + 1;
            while (j < n && is_identifier_part(text[j]))
                ++j;
            t.kind = Tok::identifier;
            t.text = std::string(text.substr(i, j - i));
            t.length = j - i;
        } else if (c == '"') {
            size_t end = read_delimited(text, i, '"', t.text);
            t.kind = Tok::quoted_identifier;
            t.length = end - i;
        } else if (c == '\'') {
            size_t end = read_delimited(text, i, '\'', t.text);
            t.kind = Tok::string;
            // The length is measured in the source, quotes and doubled delimiters included, so it
            // can exceed the size of the text.
            t.length = end - i;
        } else if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(text[i + 1]))) {
            size_t j = i;
            while (j < n && is_digit(text[j]))
                ++j;
            if (j < n && text[j] == '.') {
                t.has_point = true;
                ++j;
                while (j < n && is_digit(text[j]))
                    ++j;
            }
            // The exponent is accepted only if a digit follows the e and its optional sign. In 1e+
            // the index j therefore stays on the e, and the check below rejects the number.
            if (j < n && (text[j] == 'e' || text[j] == 'E')) {
                size_t k = j + 1;
                if (k < n && (text[k] == '+' || text[k] == '-')) ++k;
                if (k < n && is_digit(text[k])) {
                    t.has_exponent = true;
                    j = k;
                    while (j < n && is_digit(text[j]))
                        ++j;
                }
            }
            // 12abc is no number followed by a name.
            if (j < n && is_identifier_start(text[j]))
                throw SyntaxError{i, std::string(text.substr(i, j - i + 1)), ""};
            t.kind = Tok::number;
            t.text = std::string(text.substr(i, j - i));
            t.length = j - i;
        } else if (c == '?') {
            t.kind = Tok::parameter;
            t.length = 1;
        } else {
            t.kind = Tok::punct;
            // Two-character marks are tried first, so <= does not split into < and =. At the last
            // byte substr yields one character, which matches none of them.
            for (std::string_view p : two_character_punct)
                if (text.substr(i, 2) == p) {
                    t.punct = p;
                    t.length = 2;
                }
            // A length still at zero means that no pair matched. A lone | or ! is not in the
            // one-character list and ends in the error.
            if (t.length == 0) {
                size_t at = one_character_punct.find(c);
                if (at == std::string_view::npos) {
                    // The whole UTF-8 character, for the message.
                    size_t j = i + 1;
                    while (j < n && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80)
                        ++j;
                    throw SyntaxError{i, std::string(text.substr(i, j - i)), ""};
                }
                // The view points into the constant list, not into the input, so it stays valid
                // after the SQL text is gone.
                t.punct = one_character_punct.substr(at, 1);
                t.length = 1;
            }
            t.text = std::string(t.punct);
        }
        // Each branch that gets here has set a length of at least 1, which is what makes the loop
        // advance and end.
        i += t.length;
        tokens.push_back(std::move(t));
    }
}

} // namespace qbdriver::sql
