// Column types inferred from a sample of values (the rules are in schema.h),
// and unique column names from a header row.
#include <sql.h>
#include <sqlext.h>

#include <unordered_set>

#include "schema.h"
#include "schema_text.h"

namespace qbcsv {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// What one value looks like.
struct Shape {
    // Stays text until a whole value has matched another form, so shape_of can return early from a
    // failed match and still report text.
    enum Kind { text, integer, decimal, real, date, time, timestamp } kind = text;
    int32_t int_digits = 0; // significant integer digits ("0" has none)
    int32_t scale = 0;      // digits after the point
    bool fits_int32 = false;
    bool fits_int64 = false;
    int32_t fraction = 0; // fraction digits of a time
};

// Digits at s[p...]; returns how many.
size_t digits_at(std::string_view s, size_t p) {
    size_t n = 0;
    while (p + n < s.size() && is_digit(s[p + n]))
        ++n;
    return n;
}

// Does no checks of its own: the caller must already know that s[p] and s[p + 1] exist and are
// digits.
int32_t two(std::string_view s, size_t p) {
    return (s[p] - '0') * 10 + (s[p + 1] - '0');
}

bool leap(int32_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// yyyy-mm-dd at s[0..10), a real date.
bool is_date(std::string_view s) {
    // The length test comes first so that s[4] and s[7] are in bounds. A digit run must match
    // exactly, so "2024-1-05" fails.
    if (s.size() != 10 || digits_at(s, 0) != 4 || s[4] != '-' || digits_at(s, 5) != 2 ||
        s[7] != '-' || digits_at(s, 8) != 2)
        return false;
    int32_t year = two(s, 0) * 100 + two(s, 2);
    int32_t month = two(s, 5);
    int32_t day = two(s, 8);
    // February is given 29 days here; the return below then turns down the 29th outside leap
    // years. The index is in range because month is tested earlier in the same condition.
    static constexpr int8_t days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days[month - 1]) return false;
    return !(month == 2 && day == 29 && !leap(year));
}

// hh:mm:ss[.f], a real time of day; fraction digits into `fraction`.
bool is_time(std::string_view s, int32_t &fraction) {
    if (s.size() < 8 || digits_at(s, 0) != 2 || s[2] != ':' || digits_at(s, 3) != 2 ||
        s[5] != ':' || digits_at(s, 6) != 2)
        return false;
    if (two(s, 0) > 23 || two(s, 3) > 59 || two(s, 6) > 59) return false;
    fraction = 0;
    if (s.size() == 8) return true;
    if (s[8] != '.') return false;
    size_t f = digits_at(s, 9);
    // The digits must run to the end of the value: "12:30:45." and "12:30:45.5Z" are both refused,
    // as are more than nine digits.
    if (f < 1 || f > 9 || 9 + f != s.size()) return false;
    fraction = static_cast<int32_t>(f);
    return true;
}

// Tries the forms from date to number and falls through on each mismatch. Nothing is trimmed, so "
// 12" is text.
Shape shape_of(std::string_view s) {
    Shape shape;
    if (s.empty()) return shape;
    // Dates, times, timestamps.
    if (s.size() >= 8 && is_digit(s[0]) && is_digit(s[1])) {
        if (s.size() == 10 && is_date(s)) {
            shape.kind = Shape::date;
            return shape;
        }
        // 19 is 10 for the date, 1 for the separator and 8 for the shortest time; the size test
        // also keeps s[10] in bounds.
        if (s.size() >= 19 && (s[10] == ' ' || s[10] == 'T') && is_date(s.substr(0, 10)) &&
            is_time(s.substr(11), shape.fraction)) {
            shape.kind = Shape::timestamp;
            return shape;
        }
        if (s[2] == ':' && is_time(s, shape.fraction)) {
            shape.kind = Shape::time;
            return shape;
        }
    }
    // Numbers: [+-]digits[.digits][(e|E)[+-]digits].
    size_t p = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        ++p;
    }
    size_t whole = digits_at(s, p);
    // "007" stays text, as an integer column would lose its zeros; "0" and "0.5" pass because
    // their whole part is a single digit. ".5" has no whole part and is text too.
    if (whole == 0 || (whole > 1 && s[p] == '0'))
        return shape; // no digit, or a needless leading zero
    size_t int_start = p;
    p += whole;
    size_t frac = 0;
    if (p < s.size() && s[p] == '.') {
        frac = digits_at(s, p + 1);
        if (frac == 0) return shape;
        p += 1 + frac;
    }
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        ++p;
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
        size_t exp = digits_at(s, p);
        if (exp == 0 || p + exp != s.size()) return shape;
        // Digit counts stay 0 here, since a single real makes TypeGuess::column choose a double
        // whatever the counts are.
        shape.kind = Shape::real;
        return shape;
    }
    if (p != s.size()) return shape;
    // "0.25" counts as 0 integer digits and scale 2, so it needs precision 2, not 3.
    bool zero_int = whole == 1 && s[int_start] == '0';
    shape.int_digits = zero_int ? 0 : static_cast<int32_t>(whole);
    if (frac > 0) {
        shape.kind = Shape::decimal;
        shape.scale = static_cast<int32_t>(frac);
        return shape;
    }
    shape.kind = Shape::integer;
    // Nineteen digits cannot overflow uint64_t. A longer run, having no leading zero, is beyond
    // int64 anyway, so both flags rightly stay false.
    if (whole <= 19) {
        uint64_t value = 0;
        for (size_t i = int_start; i < int_start + whole; ++i)
            value = value * 10 + static_cast<uint64_t>(s[i] - '0');
        // The magnitude is compared without its sign, and the negative side reaches one further:
        // -2147483648 fits 32 bits, 2147483648 does not.
        uint64_t max64 = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
        uint64_t max32 = negative ? 2147483648ULL : 2147483647ULL;
        shape.fits_int64 = value <= max64;
        shape.fits_int32 = value <= max32;
    }
    return shape;
}

int64_t utf8_characters(std::string_view s) {
    int64_t n = 0;
    // Skips UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts once. Malformed input
    // is not detected.
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

constexpr int32_t max_numeric_precision = 38;
constexpr int32_t short_text = 255;

} // namespace

// Merges one value into the running guess. The family moves from none to one kind, and to text on
// any disagreement; text is final, and the other fields only grow, so the order of values does not
// matter.
void TypeGuess::add(const Field &field) {
    // Only an unquoted empty field is null; a quoted one is an empty string and makes the column
    // text.
    if (field.text.empty() && !field.quoted) {
        saw_null_ = true;
        return;
    }
    // Measured before the early return and for numbers and dates too, because a later value may
    // still turn the column into text that must hold them all.
    int64_t chars = utf8_characters(field.text);
    if (chars > max_chars_) max_chars_ = chars;
    if (family_ == Family::text) return;
    Shape shape = shape_of(field.text);
    Family family = Family::text;
    switch (shape.kind) {
    case Shape::integer:
    case Shape::decimal:
    case Shape::real:
        family = Family::number;
        break;
    case Shape::date:
    case Shape::timestamp:
        family = Family::datetime;
        break;
    case Shape::time:
        family = Family::time;
        break;
    case Shape::text:
        break;
    }
    if (family_ != Family::none && family != family_) family = Family::text;
    family_ = family;
    if (family == Family::text) return;
    switch (shape.kind) {
    case Shape::integer:
        if (!shape.fits_int32) beyond_int32_ = true;
        if (!shape.fits_int64) beyond_int64_ = true;
        break;
    case Shape::decimal:
        if (shape.scale > scale_) scale_ = shape.scale;
        break;
    case Shape::real:
        saw_double_ = true;
        break;
    case Shape::timestamp:
        saw_timestamp_ = true;
        break;
    default:
        break;
    }
    // Integer digits and scale are maximised separately: "12345" and "0.678" give 5 and 3, hence
    // NUMERIC(8,3), which holds both.
    if (shape.int_digits > int_digits_) int_digits_ = shape.int_digits;
    if (shape.fraction > fraction_) fraction_ = shape.fraction;
}

ColumnInfo TypeGuess::column(const std::string &name) const {
    ColumnInfo column;
    column.name = name;
    // Set whether or not a null was seen, since a sample cannot rule one out further on.
    column.nullable = true;
    switch (family_) {
    case Family::number:
        // Too many digits for a NUMERIC also end here: 30 integer digits in one value and 10
        // decimals in another need 40.
        if (saw_double_ || int_digits_ + scale_ > max_numeric_precision) {
            set_column_type(column, SQL_DOUBLE, 0, 0);
        } else if (scale_ > 0 || beyond_int64_) {
            int32_t precision = int_digits_ + scale_;
            set_column_type(column, SQL_NUMERIC, precision > 0 ? precision : 1,
                            static_cast<int16_t>(scale_));
        } else if (beyond_int32_) {
            set_column_type(column, SQL_BIGINT, 0, 0);
        } else {
            set_column_type(column, SQL_INTEGER, 0, 0);
        }
        break;
    case Family::datetime:
        // One timestamp among plain dates makes the whole column a timestamp.
        if (saw_timestamp_)
            set_column_type(column, SQL_TYPE_TIMESTAMP, 0, static_cast<int16_t>(fraction_));
        else
            set_column_type(column, SQL_TYPE_DATE, 0, 0);
        break;
    case Family::time:
        set_column_type(column, SQL_TYPE_TIME, 0, static_cast<int16_t>(fraction_));
        break;
    case Family::none:
    case Family::text: {
        // A column with nothing but nulls gets this default too.
        int64_t size = short_text;
        if (max_chars_ > short_text) {
            size = 256;
            // Doubles to the next power of two, so 300 characters give 512. Doubling stops at
            // 2^30, which keeps the size within int32_t; a longer maximum is then used as it is,
            // capped at INT32_MAX.
            while (size < max_chars_ && size < (int64_t{1} << 30))
                size *= 2;
            if (size < max_chars_) size = max_chars_ > INT32_MAX ? INT32_MAX : max_chars_;
        }
        set_column_type(column, SQL_VARCHAR, static_cast<int32_t>(size), 0);
        break;
    }
    }
    return column;
}

namespace {

std::string ascii_folded(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        c = detail::ascii_upper(c);
    return out;
}

} // namespace

// Keeps two sets of folded names: `taken` holds those in the header, `used` those already given
// out. The result has one name per field, in header order, unique without regard to ASCII case.
std::vector<std::string> column_names(const std::vector<Field> &header) {
    std::vector<std::string> names;
    names.reserve(header.size());
    // Every header name is taken in advance, so that a made-up name never
    // takes one a later column has.
    std::unordered_set<std::string> taken;
    for (const Field &f : header)
        if (!f.text.empty()) taken.insert(ascii_folded(f.text));
    std::unordered_set<std::string> used;
    for (size_t i = 0; i < header.size(); ++i) {
        std::string base =
            header[i].text.empty() ? "COL" + std::to_string(i + 1) : std::string(header[i].text);
        bool original = !header[i].text.empty();
        auto acceptable = [&](const std::string &name) {
            std::string folded = ascii_folded(name);
            if (used.count(folded)) return false;
            // A column may claim its own header name although it is in `taken`; a made-up name may
            // not. For "a", "a", "a_2" the second column skips a_2 and becomes a_3, and the third
            // keeps a_2.
            return (original && name == base) || !taken.count(folded);
        };
        std::string name = base;
        for (int32_t n = 2; !acceptable(name); ++n)
            name = base + "_" + std::to_string(n);
        used.insert(ascii_folded(name));
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace qbcsv
