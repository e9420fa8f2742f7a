// The character-string handlers of the scalar function catalogue.  Text is
// bytes: one character is one byte, positions count from 1, and a text ends
// at its first NUL.  Trailing-blank removal (0x20 only) shortens a length;
// argument values are never written.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string.h> // memmem

#include "internal/functions.h"

namespace qbsupp {

namespace {

// Letters are ASCII letters only, whatever the process locale says.
constexpr bool is_letter(char c) {
    // The test is on plain byte ranges, so a byte outside ASCII, such as one of a UTF-8 sequence,
    // is not a letter; soundex relies on this to keep its table index between 0 and 25.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// In ASCII the two cases of a letter lie 32 apart: 'a' is 97 and 'A' is 65. Bytes that are not
// lower-case letters pass through unchanged.
constexpr char to_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
constexpr char to_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Both ends of each range are checked, along with a neighbour just outside it: '{' follows 'z' and
// '@' precedes 'A', so an off-by-one bound would not compile.
static_assert(to_upper('a') == 'A' && to_upper('z') == 'Z' && to_upper('{') == '{');
static_assert(to_lower('A') == 'a' && to_lower('Z') == 'z' && to_lower('@') == '@');

// The code digit of each letter A to Z; '0' leaves a letter uncoded.
constexpr char sound_codes[] = "01230120022455012623010202";
// 26 digits and the terminating NUL; a dropped or doubled digit would shift the codes of the
// letters after it.
static_assert(sizeof sound_codes == 27);
static_assert(sound_codes['B' - 'A'] == '1' && sound_codes['L' - 'A'] == '4' &&
              sound_codes['R' - 'A'] == '6' && sound_codes['Z' - 'A'] == '2');

// A count or position compared as an unsigned number: negative values are
// larger than any length.
inline uint64_t as_unsigned(int32_t n) {
    // The cast to 32 bits wraps a negative number: -1 becomes 4294967295. Callers can then reject
    // or cap it with the one comparison they already make against a length.
    return static_cast<uint32_t>(n);
}

// a × b, or the largest number when that overflows: result_text refuses it.
inline uint64_t size_product(uint64_t a, uint64_t b) {
    uint64_t p;
    return __builtin_mul_overflow(a, b, &p) ? UINT64_MAX : p;
}

// First occurrence of the pattern in text[0, length), or null.
inline const char *find(const char *text, size_t length, const char *pattern,
                        size_t pattern_length) {
    // The search is bounded by the two lengths and not by a NUL, so callers can pass a trimmed
    // length or the rest of a text without copying it. A hit points into the text itself, and
    // positions are computed by subtracting its start.
    return static_cast<const char *>(::memmem(text, length, pattern, pattern_length));
}

// Sets the value alone; the result's type was already fixed by the call to opening.
Value *integer_result(Value *result, int32_t n) {
    result->data.integer = n;
    return result;
}

// The bytes as a new result text.
Value *text_result(EvalEnv *env, Value *result, const char *bytes, size_t length) {
    char *out = result_text(env, result, length);
    std::memcpy(out, bytes, length);
    return result;
}

} // namespace

// Writes a letter and three digits, padded with '0' and ended by a NUL, so code needs all five
// bytes; text must end in a NUL. Returns 0 for a code and 1 when the text does not begin with a
// letter, an empty text included. "Robert" gives R163: o and e are uncoded, b is 1, r is 6, t is
// 3.
int soundex(const char *text, char code[5]) {
    std::memcpy(code, "0000", 5);
    code[0] = to_upper(text[0]);
    if (!is_letter(code[0])) return 1;
    // Holds the letter itself and not its digit, so the first coded letter after it is written
    // even when both share a digit: "Pf" gives P100.
    char last = code[0];
    int written = 1;
    for (const char *c = text + 1; *c && written < 4; ++c) {
        if (!is_letter(*c)) continue;
        char digit = sound_codes[to_upper(*c) - 'A'];
        // last changes when a digit is written, not at an uncoded letter, so equal digits merge
        // even across a vowel: "Tymczak" gives T520, its c, z and k leaving a single 2.
        if (digit != '0' && digit != last) {
            code[written++] = digit;
            last = digit;
        }
    }
    return 0;
}

// When opening returns true the result is already settled and is returned as it stands; the other
// handlers here start the same way.
QB_SCALAR_HANDLER(func_ascii) {
    Value *result;
    const Value *s;
    if (opening(env, argument_count, arguments, VT_INTEGER, result, s)) return result;
    if (s->value_type == VT_LONG_VARCHAR) {
        // One byte is needed, so a small first piece is fetched instead of the whole long value.
        char piece[20];
        int32_t length = fetch_long_piece(env, s, piece, sizeof piece, nullptr);
        // The byte is read as signed, so codes from 0x80 up come out negative: 0xE9 gives -23. The
        // branch for ordinary values below does the same.
        return integer_result(result, length < 1 ? 0 : static_cast<signed char>(piece[0]));
    }
    // An empty value gives 0 before any text is asked for.
    if (s->length < 1) return integer_result(result, 0);
    ArgumentText t = argument_text(env, s);
    return integer_result(result, static_cast<signed char>(t.text[0]));
}

// Trailing blanks count here, unlike in func_length: 'ab' followed by two blanks gives 4 here and
// 2 there.
QB_SCALAR_HANDLER(func_char_length) {
    Value *result;
    const Value *s;
    if (opening(env, argument_count, arguments, VT_INTEGER, result, s)) return result;
    if (s->value_type == VT_LONG_VARCHAR) return integer_result(result, fetch_long_length(env, s));
    ArgumentText t = argument_text(env, s);
    return integer_result(result, static_cast<int32_t>(t.length));
}

QB_SCALAR_HANDLER(func_bit_length) {
    Value *result;
    const Value *s;
    if (opening(env, argument_count, arguments, VT_INTEGER, result, s)) return result;
    // 64 bits wide so that the multiplication by 8 cannot overflow before the range test:
    // 268435455 bytes give 2147483640 bits, which fits, and one byte more gives 2147483648, which
    // does not.
    int64_t bytes;
    if (s->value_type == VT_LONG_VARCHAR) {
        bytes = fetch_long_length(env, s);
    } else {
        ArgumentText t = argument_text(env, s);
        bytes = static_cast<int64_t>(t.length);
    }
    // Long values above 256 MiB have more bits than the integer holds.
    if (bytes * 8 > INT32_MAX) exec_distinct_error(env, "22003", "Numeric value out of range");
    return integer_result(result, static_cast<int32_t>(bytes * 8));
}

QB_SCALAR_HANDLER(func_length) {
    Value *result;
    const Value *s;
    if (opening(env, argument_count, arguments, VT_INTEGER, result, s)) return result;
    ArgumentText t = argument_text(env, s);
    // The trimmed length is a plain number, so the text can be released before the result is
    // stored.
    size_t n = trimmed_length(t.text, t.length);
    release_text(env, t);
    return integer_result(result, static_cast<int32_t>(n));
}

QB_SCALAR_HANDLER(func_char) {
    Value *result;
    const Value *code;
    if (opening(env, argument_count, arguments, VT_STRING, result, code)) return result;
    char *out = result_text(env, result, 1, "Memory allocation error wixt");
    // The low 8 bits of the code are kept, so codes wrap instead of failing: 321 gives 65, the
    // letter A, and -1 gives the byte 0xFF.
    out[0] = static_cast<char>(get_int_from_value(code) & 0xFF);
    return result;
}

namespace {

// LCASE and UCASE: the argument's text with each byte mapped.
template <char (*map)(char)>
Value *mapped_text(EvalEnv *env, int32_t argument_count, Value **arguments) {
    Value *result;
    const Value *s;
    if (opening(env, argument_count, arguments, VT_STRING, result, s)) return result;
    ArgumentText t = argument_text(env, s);
    char *out = result_text(env, result, t.length);
    for (size_t i = 0; i < t.length; ++i)
        out[i] = map(t.text[i]);
    release_text(env, t);
    return result;
}

} // namespace

QB_SCALAR_HANDLER(func_lcase) {
    return mapped_text<to_lower>(env, argument_count, arguments);
}

QB_SCALAR_HANDLER(func_ucase) {
    return mapped_text<to_upper>(env, argument_count, arguments);
}

QB_SCALAR_HANDLER(func_ltrim) {
    Value *result;
    const Value *s;
    if (opening(env, argument_count, arguments, VT_STRING, result, s)) return result;
    ArgumentText t = argument_text(env, s);
    size_t lead = 0;
    // The bound ends the scan on a text of blanks alone, which gives an empty result. Trailing
    // blanks after other text are kept.
    while (lead < t.length && t.text[lead] == ' ')
        ++lead;
    // Copy before release: the source pointer lies inside the argument's text.
    text_result(env, result, t.text + lead, t.length - lead);
    release_text(env, t);
    return result;
}

QB_SCALAR_HANDLER(func_rtrim) {
    Value *result;
    const Value *s;
    if (opening(env, argument_count, arguments, VT_STRING, result, s)) return result;
    ArgumentText t = argument_text(env, s);
    text_result(env, result, t.text, trimmed_length(t.text, t.length));
    release_text(env, t);
    return result;
}

QB_SCALAR_HANDLER(func_left) {
    Value *result;
    const Value *s, *count;
    if (opening(env, argument_count, arguments, VT_STRING, result, s, count)) return result;
    uint64_t c = as_unsigned(get_int_from_value(count));
    ArgumentText t = argument_text(env, s);
    // A count at or beyond the length gives the whole text, and so does a negative one through
    // as_unsigned. Trailing blanks count as characters here.
    text_result(env, result, t.text, c < t.length ? static_cast<size_t>(c) : t.length);
    release_text(env, t);
    return result;
}

QB_SCALAR_HANDLER(func_right) {
    Value *result;
    const Value *s, *count;
    if (opening(env, argument_count, arguments, VT_STRING, result, s, count)) return result;
    uint64_t c = as_unsigned(get_int_from_value(count));
    ArgumentText t = argument_text(env, s);
    // Characters are counted back from the last non-blank one: 'abc' followed by two blanks, with
    // a count of 2, gives 'bc'.
    size_t n = trimmed_length(t.text, t.length);
    size_t k = c < n ? static_cast<size_t>(c) : n;
    text_result(env, result, t.text + n - k, k);
    release_text(env, t);
    return result;
}

QB_SCALAR_HANDLER(func_substring) {
    Value *result;
    const Value *s, *start_value;
    if (opening(env, argument_count, arguments, VT_STRING, result, s, start_value)) return result;
    // MID's length may be omitted; a given length that is NULL gives NULL.
    bool has_length = argument_count >= 3;
    const Value *length_value = argument(argument_count, arguments, 2);
    if (has_length && is_null(length_value)) return null_result(result);
    // Start and length are held in 64 bits so that start + length - 1 cannot overflow when both
    // are near the 32-bit limit.
    int64_t start = get_int_from_value(start_value);
    int64_t length = has_length ? get_int_from_value(length_value) : 0;
    ArgumentText t = argument_text(env, s);
    int64_t n = static_cast<int64_t>(trimmed_length(t.text, t.length));
    // A start outside the trimmed text or a negative length gives an empty text. A length of 0,
    // omitted or given, means the rest, and a longer one is cut to it: for 'hello', start 4 and
    // length 9 reach 12, past 5, so the length becomes 2 and the result 'lo'.
    if (start < 1 || start > n || length < 0)
        length = 0;
    else if (length == 0 || start + length - 1 > n)
        length = n - start + 1;
    // With nothing to copy, start may be out of range, so the pointer is not moved by it.
    text_result(env, result, length > 0 ? t.text + start - 1 : t.text, static_cast<size_t>(length));
    release_text(env, t);
    return result;
}

QB_SCALAR_HANDLER(func_position) {
    Value *result;
    const Value *p, *s;
    if (opening(env, argument_count, arguments, VT_INTEGER, result, p, s)) return result;
    ArgumentText pt = argument_text(env, p);
    ArgumentText st = argument_text(env, s);
    // The pattern loses its trailing blanks while the searched text keeps its own; func_locate
    // trims neither.
    size_t np = trimmed_length(pt.text, pt.length);
    const char *hit = find(st.text, st.length, pt.text, np);
    // The position is taken before the releases, because hit points into the searched text.
    integer_result(result, hit ? static_cast<int32_t>(hit - st.text) + 1 : 0);
    release_text(env, st);
    release_text(env, pt);
    return result;
}

QB_SCALAR_HANDLER(func_locate) {
    Value *result;
    const Value *p, *s;
    if (opening(env, argument_count, arguments, VT_INTEGER, result, p, s)) return result;
    const Value *start_value = argument(argument_count, arguments, 2);
    // An absent, NULL or non-positive start searches from the beginning.
    int32_t start = is_null(start_value) ? 1 : get_int_from_value(start_value);
    size_t offset = start < 1 ? 0 : static_cast<size_t>(start) - 1;
    ArgumentText pt = argument_text(env, p);
    ArgumentText st = argument_text(env, s);
    int32_t position = 0;
    // Keeps the pointer and the remaining length below valid; an offset equal to the length is
    // allowed and searches an empty remainder.
    if (offset <= st.length) {
        const char *hit = find(st.text + offset, st.length - offset, pt.text, pt.length);
        // The hit is measured from the start of the text, not from the offset: locating 'a' in
        // 'banana' from 3 gives 4.
        if (hit) position = static_cast<int32_t>(hit - st.text) + 1;
    }
    integer_result(result, position);
    release_text(env, st);
    release_text(env, pt);
    return result;
}

QB_SCALAR_HANDLER(func_space) {
    Value *result;
    const Value *count;
    if (opening(env, argument_count, arguments, VT_STRING, result, count)) return result;
    int32_t c = get_int_from_value(count);
    // Zero and negative counts give an empty text, not an error.
    size_t n = c > 0 ? static_cast<size_t>(c) : 0;
    std::memset(result_text(env, result, n), ' ', n);
    return result;
}

QB_SCALAR_HANDLER(func_repeat) {
    Value *result;
    const Value *s, *count;
    if (opening(env, argument_count, arguments, VT_STRING, result, s, count)) return result;
    int32_t c = get_int_from_value(count);
    uint64_t times = c > 0 ? static_cast<uint64_t>(c) : 0;
    ArgumentText t = argument_text(env, s);
    size_t n = trimmed_length(t.text, t.length);
    char *out = result_text(env, result, size_product(n, times));
    // The test of n spares an empty text up to 2147483647 rounds that would copy nothing.
    for (uint64_t i = 0; i < times && n > 0; ++i, out += n)
        std::memcpy(out, t.text, n);
    release_text(env, t);
    return result;
}

QB_SCALAR_HANDLER(func_concat) {
    Value *result;
    const Value *a, *b;
    if (opening(env, argument_count, arguments, VT_STRING, result, a, b)) return result;
    ArgumentText at = argument_text(env, a);
    ArgumentText bt = argument_text(env, b);
    // Both operands are trimmed, so blanks at the end of the first do not separate it from the
    // second.
    size_t na = trimmed_length(at.text, at.length), nb = trimmed_length(bt.text, bt.length);
    char *out =
        result_text(env, result, static_cast<uint64_t>(na) + nb, "Memory allocation error wixt");
    std::memcpy(out, at.text, na);
    std::memcpy(out + na, bt.text, nb);
    release_text(env, bt);
    release_text(env, at);
    return result;
}

QB_SCALAR_HANDLER(func_insert) {
    Value *result;
    const Value *s, *start_value, *length_value, *r;
    if (opening(env, argument_count, arguments, VT_STRING, result, s, start_value, length_value, r))
        return result;
    int32_t start = get_int_from_value(start_value);
    int32_t length = get_int_from_value(length_value);
    uint64_t removed = length > 0 ? static_cast<uint64_t>(length) : 0; // negative: as 0
    ArgumentText st = argument_text(env, s);
    ArgumentText rt = argument_text(env, r);
    size_t n = trimmed_length(st.text, st.length), nr = trimmed_length(rt.text, rt.length);
    // The room for both texts in full is an upper bound, since removal can only shorten the
    // result; the true length is set at the end.
    char *out = result_text(env, result, static_cast<uint64_t>(n) + nr);
    // The kept prefix: nothing for a start of 0 or 1, the whole text for a
    // start past its end (or a negative one).
    size_t prefix;
    bool whole = false;
    // Tested before the subtraction below, which would wrap for a start of 0.
    if (start == 0 || start == 1) {
        prefix = 0;
    } else if (as_unsigned(start) - 1 < n) {
        prefix = static_cast<size_t>(start) - 1;
    } else {
        prefix = n;
        whole = true;
    }
    char *at = out;
    std::memcpy(at, st.text, prefix);
    at += prefix;
    std::memcpy(at, rt.text, nr);
    at += nr;
    if (!whole) {
        uint64_t tail = prefix + removed;
        // A removal reaching the end of the text or beyond leaves no tail to copy.
        if (tail < n) {
            std::memcpy(at, st.text + tail, n - static_cast<size_t>(tail));
            at += n - static_cast<size_t>(tail);
        }
    }
    *at = '\0';
    // Replaces the upper bound with the bytes actually written: 6 and not 8 in the example
    // 'abXYef'.
    result->length = static_cast<int32_t>(at - out);
    release_text(env, rt);
    release_text(env, st);
    return result;
}

QB_SCALAR_HANDLER(func_replace) {
    Value *result;
    const Value *s, *p, *r;
    if (opening(env, argument_count, arguments, VT_STRING, result, s, p, r)) return result;
    ArgumentText st = argument_text(env, s);
    ArgumentText pt = argument_text(env, p);
    ArgumentText rt = argument_text(env, r);
    size_t n = trimmed_length(st.text, st.length);
    size_t np = trimmed_length(pt.text, pt.length);
    size_t nr = trimmed_length(rt.text, rt.length);
    // Both loops below advance by np after a hit, so an empty pattern could not move them forward
    // and has to be handled apart.
    if (np == 0) {
        // Nothing to find: the trimmed string as it is.
        text_result(env, result, st.text, n);
    } else {
        // Count first, so the result is sized exactly and checked before it
        // is allocated.
        uint64_t hits = 0;
        // Hits do not overlap, as the search resumes after each one: 'aaa' holds 'aa' once. The
        // copying loop must step in the same way, or the result would not fit the size counted
        // here.
        for (const char *at = st.text, *end = st.text + n;
             (at = find(at, static_cast<size_t>(end - at), pt.text, np)); at += np)
            ++hits;
        uint64_t kept = n - hits * np; // hits * np <= n
        uint64_t added = size_product(hits, nr);
        // A sum that would overflow is passed on as the largest number, like an overflowing
        // product, so that it cannot wrap to a small allocation.
        char *out = result_text(env, result, added > UINT64_MAX - kept ? UINT64_MAX : kept + added);
        const char *from = st.text, *end = st.text + n;
        for (const char *hit; (hit = find(from, static_cast<size_t>(end - from), pt.text, np));
             from = hit + np) {
            std::memcpy(out, from, static_cast<size_t>(hit - from));
            out += hit - from;
            std::memcpy(out, rt.text, nr);
            out += nr;
        }
        // The text after the last hit, or the whole trimmed text when there was none.
        std::memcpy(out, from, static_cast<size_t>(end - from));
    }
    release_text(env, rt);
    release_text(env, pt);
    release_text(env, st);
    return result;
}

QB_SCALAR_HANDLER(func_soundex) {
    Value *result;
    const Value *s;
    if (opening(env, argument_count, arguments, VT_STRING, result, s)) return result;
    ArgumentText t = argument_text(env, s);
    // soundex also writes the closing NUL, so the buffer must have a byte beyond these 4.
    char *out = result_text(env, result, 4);
    // A text that does not begin with a letter has no code: NULL, length 4.
    if (soundex(t.text, out) != 0) result->null_indicator = -1;
    release_text(env, t);
    return result;
}

QB_SCALAR_HANDLER(func_difference) {
    Value *result;
    const Value *a, *b;
    if (opening(env, argument_count, arguments, VT_INTEGER, result, a, b)) return result;
    ArgumentText at = argument_text(env, a);
    ArgumentText bt = argument_text(env, b);
    char ca[5], cb[5];
    int fa = soundex(at.text, ca), fb = soundex(bt.text, cb);
    // The answer when either text has no code. It lies above any real difference: first letters
    // differ by at most 25, giving 25000, and the digit parts by less than 1000. 'Smith' (S530)
    // and 'Jones' (J520) give 9 * 1000 + 10 = 9010, and equal codes give 0.
    int32_t d = 27000;
    if (fa == 0 && fb == 0)
        d = std::abs(ca[0] - cb[0]) * 1000 + std::abs(std::atoi(ca + 1) - std::atoi(cb + 1));
    integer_result(result, d);
    release_text(env, bt);
    release_text(env, at);
    return result;
}

} // namespace qbsupp
