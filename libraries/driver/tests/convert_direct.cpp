// The direct conversion paths held against the general ones: every row runs
// through both (and through the public function), on both sides of each
// direct path's limits, and everything either writes must be the same.
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "convert_direct.h"
#include "convert_fixture.h"

using namespace convert_test;
using qbdriver::convert::c_to_value_general;
using qbdriver::convert::text_to_value_direct;
using qbdriver::convert::value_to_c_direct;
using qbdriver::convert::value_to_c_general;

namespace {

// A status whose every byte is set, so that a conversion that leaves part
// of what it must set shows up.
QbdConvStatus stale_status() {
    QbdConvStatus s;
    std::memset(&s, 'x', sizeof s);
    // A marker that the text-to-value test looks for after a declined conversion: a status whose
    // rc is still -77 was not given an outcome.
    s.rc = -77;
    // Both strings need an end inside their arrays, because EXPECT_STREQ reads to the first zero
    // byte. When a conversion leaves them alone they read as a run of x, which is neither empty
    // nor a plausible SQLSTATE.
    s.sqlstate[sizeof s.sqlstate - 1] = '\0';
    s.message[sizeof s.message - 1] = '\0';
    return s;
}

// The same outcome, and a success that says nothing whatever the record
// held before.
void expect_same_status(const QbdConvStatus &a, const QbdConvStatus &b, const std::string &what) {
    EXPECT_EQ(a.rc, b.rc) << what;
    // The strings are compared up to their terminators, so two paths may leave different bytes
    // behind the end of a shorter message without failing here.
    EXPECT_STREQ(a.sqlstate, b.sqlstate) << what;
    EXPECT_STREQ(a.message, b.message) << what;
    // Checking a alone is enough, since b was compared with it just above. A path that returns
    // success but forgets to clear the strings would leave the x fill of stale_status in them and
    // fail here, even if both paths forgot.
    if (a.rc == SQL_SUCCESS) {
        EXPECT_STREQ(a.sqlstate, "") << what;
        EXPECT_STREQ(a.message, "") << what;
    }
}

// A numeric value of magnitude (decimal text), scale and sign, the
// structure's precision 38.
Value *numeric_value(Value *v, const char *magnitude, int scale, bool negative) {
    // 128 bits hold at most 340282366920938463463374607431768211455, the largest magnitude the
    // tables use; one more would wrap to 0. The loop takes each character for a digit, so the text
    // must have no sign, point or blank.
    unsigned __int128 m = 0;
    for (const char *p = magnitude; *p; ++p)
        m = m * 10 + static_cast<unsigned>(*p - '0');
    SQL_NUMERIC_STRUCT &n = v->data.numeric;
    n.precision = 38;
    n.scale = static_cast<SQLSCHAR>(scale);
    // ODBC's sign is 1 for positive and 0 for negative. It is set apart from the magnitude, so a
    // negative zero such as "n:0:2-" can be built too.
    n.sign = negative ? 0 : 1;
    // ODBC stores the magnitude least significant byte first. 1250 is 0x04E2, so val[0] becomes
    // 0xE2, val[1] 0x04 and the others 0; writing all the bytes keeps an old value in the
    // structure from showing through.
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i, m >>= 8)
        n.val[i] = static_cast<SQLCHAR>(m & 0xFF);
    return v;
}

// ---- Values into C buffers ------------------------------------------------------

struct ToCRow { // NOLINT(clang-analyzer-optin.performance.Padding): a table row, read in order
    SQLSMALLINT sql_type;
    const char *value; // the fixture's text; nullptr: NULL; "n:<magnitude>:<scale>[-]": a numeric
    SQLSMALLINT c_type;
    SQLLEN buffer; // BufferLength
    // Checked only for the shapes with a data pointer, no offset and an indicator. In the other
    // shapes the direct path may take the row or decline it, as long as the results agree.
    bool direct;   // the direct path takes it (with a data pointer and no piece under way)
    // Set only by the SQL_C_NUMERIC rows, where the target's own precision and scale take part;
    // the other rows leave both at 0.
    SQLSMALLINT precision = 0;
    SQLSMALLINT scale = 0;
};

// Many rows come in pairs on either side of a limit. "-2147483648" has 11 characters, so 12 bytes
// hold it with its terminator and 11 must be declined; "-12.50" needs 7 in the same way. Character
// columns differ: "abc" in 3 bytes is cut, yet still taken. The wide sample with the emoji is nine
// UTF-16 units, so 18 bytes leave room for eight and the terminator, and the cut falls inside the
// surrogate pair.
const ToCRow to_c_rows[] = {
    // Integers: their own C types, and text that fits or is cut (22003).
    {SQL_INTEGER, "0", SQL_C_SLONG, 0, true},
    {SQL_INTEGER, "-2147483648", SQL_C_LONG, 0, true},
    {SQL_INTEGER, "2147483647", SQL_C_SBIGINT, 0, true},
    {SQL_INTEGER, "-2147483648", SQL_C_CHAR, 12, true},
    {SQL_INTEGER, "-2147483648", SQL_C_CHAR, 11, false},
    {SQL_INTEGER, "7", SQL_C_CHAR, 1, false},
    {SQL_INTEGER, "7", SQL_C_CHAR, 0, false},
    {SQL_INTEGER, "40000", SQL_C_SSHORT, 0, false},
    {SQL_INTEGER, "12", SQL_C_DEFAULT, 0, true},
    {SQL_INTEGER, "12", SQL_C_DOUBLE, 0, false},
    {SQL_SMALLINT, "-5", SQL_C_SLONG, 0, true},
    {SQL_BIT, "1", SQL_C_SLONG, 0, false},
    {SQL_BIT, "1", SQL_C_CHAR, 8, false},
    {SQL_BIGINT, "9223372036854775807", SQL_C_SBIGINT, 0, true},
    {SQL_BIGINT, "-9223372036854775808", SQL_C_CHAR, 21, true},
    {SQL_BIGINT, "-9223372036854775808", SQL_C_CHAR, 20, false},
    {SQL_BIGINT, "-2147483648", SQL_C_SLONG, 0, true},
    {SQL_BIGINT, "2147483647", SQL_C_LONG, 0, true},
    {SQL_BIGINT, "2147483648", SQL_C_SLONG, 0, false},
    {SQL_BIGINT, "-2147483649", SQL_C_SLONG, 0, false},
    // Exact numbers: text, the numeric structure, a double.
    {SQL_NUMERIC, "n:1250:2", SQL_C_CHAR, 64, true},
    {SQL_NUMERIC, "n:1250:2-", SQL_C_CHAR, 7, true},
    {SQL_NUMERIC, "n:1250:2-", SQL_C_CHAR, 6, false},
    {SQL_NUMERIC, "n:1250:2", SQL_C_CHAR, 4, false},
    {SQL_NUMERIC, "n:1250:2", SQL_C_CHAR, 2, false},
    {SQL_NUMERIC, "n:5:3", SQL_C_CHAR, 64, true},
    {SQL_NUMERIC, "n:0:2-", SQL_C_CHAR, 64, true},
    {SQL_NUMERIC, "n:5:-3", SQL_C_CHAR, 64, true},
    {SQL_NUMERIC, "n:340282366920938463463374607431768211455:10", SQL_C_CHAR, 64, true},
    {SQL_NUMERIC, "n:340282366920938463463374607431768211455:10", SQL_C_CHAR, 30, false},
    {SQL_NUMERIC, "n:1250:2", SQL_C_DEFAULT, 64, true},
    {SQL_NUMERIC, "n:1250:2", SQL_C_NUMERIC, 0, true, 10, 2},
    {SQL_NUMERIC, "n:1259:2-", SQL_C_NUMERIC, 0, true, 10, 1},
    {SQL_NUMERIC, "n:123456:2", SQL_C_NUMERIC, 0, true, 3, 0},
    {SQL_NUMERIC, "n:1:0", SQL_C_NUMERIC, 0, true, 5, 6},
    {SQL_NUMERIC, "n:1250:2", SQL_C_NUMERIC, 0, true, 0, 0},
    {SQL_NUMERIC, "n:1250:2", SQL_C_DOUBLE, 0, true},
    {SQL_NUMERIC, "n:9007199254740993:1", SQL_C_DOUBLE, 0, true},
    {SQL_NUMERIC, "n:9007199254740991:22-", SQL_C_DOUBLE, 0, true},
    {SQL_NUMERIC, "n:123:23", SQL_C_DOUBLE, 0, true},
    {SQL_NUMERIC, "n:340282366920938463463374607431768211455:-90", SQL_C_DOUBLE, 0, true},
    {SQL_NUMERIC, "n:1250:2", SQL_C_SLONG, 0, false},
    {SQL_DECIMAL, "n:1250:2", SQL_C_WCHAR, 64, false},
    // Approximate numbers.
    {SQL_DOUBLE, "0.1", SQL_C_DOUBLE, 0, true},
    {SQL_DOUBLE, "-1e300", SQL_C_CHAR, 64, true},
    {SQL_DOUBLE, "5e-324", SQL_C_CHAR, 64, true},
    {SQL_DOUBLE, "inf", SQL_C_DOUBLE, 0, true},
    {SQL_DOUBLE, "-inf", SQL_C_CHAR, 64, true},
    {SQL_DOUBLE, "nan", SQL_C_CHAR, 64, true},
    {SQL_DOUBLE, "0.125", SQL_C_CHAR, 6, true},
    {SQL_DOUBLE, "0.125", SQL_C_CHAR, 5, false},
    {SQL_DOUBLE, "12345.5", SQL_C_CHAR, 3, false},
    {SQL_FLOAT, "1e308", SQL_C_DOUBLE, 0, true},
    {SQL_REAL, "0.1", SQL_C_DOUBLE, 0, true},
    {SQL_REAL, "0.1", SQL_C_CHAR, 64, true},
    {SQL_DOUBLE, "0.1", SQL_C_FLOAT, 0, false},
    // Text.
    {SQL_VARCHAR, "abc", SQL_C_CHAR, 4, true},
    {SQL_VARCHAR, "abc", SQL_C_CHAR, 3, true},
    {SQL_VARCHAR, "abc", SQL_C_CHAR, 0, true},
    {SQL_VARCHAR, "abc", SQL_C_CHAR, -1, false},
    {SQL_VARCHAR, "", SQL_C_CHAR, 1, true},
    {SQL_VARCHAR, "Z\xc3\xbcrich \xf0\x9f\x98\x80", SQL_C_WCHAR, 64, true},
    {SQL_VARCHAR, "Z\xc3\xbcrich \xf0\x9f\x98\x80", SQL_C_WCHAR, 18, true},
    {SQL_VARCHAR, "Z\xc3\xbcrich \xf0\x9f\x98\x80", SQL_C_WCHAR, 17, true},
    {SQL_VARCHAR, "Z\xc3\xbcrich \xf0\x9f\x98\x80", SQL_C_WCHAR, 1, true},
    {SQL_VARCHAR, "bad \xc3", SQL_C_WCHAR, 64, true},
    {SQL_VARCHAR, "\xf0\x9f\x98 cut", SQL_C_WCHAR, 64, true},
    {SQL_VARCHAR, "\xed\xa0\x80 \xc0\xaf \xff", SQL_C_WCHAR, 64, true},
    {SQL_WVARCHAR, "", SQL_C_WCHAR, 2, true},
    {SQL_VARCHAR, "abc", SQL_C_WCHAR, -2, false},
    {SQL_VARCHAR, " 42 ", SQL_C_SLONG, 0, false},
    {SQL_LONGVARCHAR, "abc", SQL_C_CHAR, 64, false},
    // Dates, times and timestamps.
    {SQL_TYPE_DATE, "2024-02-29", SQL_C_TYPE_DATE, 0, true},
    {SQL_TYPE_DATE, "2024-02-29", SQL_C_DATE, 0, true},
    {SQL_TYPE_DATE, "2024-02-29", SQL_C_CHAR, 11, true},
    {SQL_TYPE_DATE, "2024-02-29", SQL_C_CHAR, 10, false},
    {SQL_TYPE_DATE, "-1-01-01", SQL_C_CHAR, 64, true},
    {SQL_TYPE_DATE, "2024-02-29", SQL_C_TYPE_TIMESTAMP, 0, false},
    {SQL_TYPE_DATE, "2024-02-29", SQL_C_TYPE_TIME, 0, false},
    {SQL_TYPE_TIME, "23:59:59", SQL_C_TYPE_TIME, 0, true},
    {SQL_TYPE_TIME, "23:59:59", SQL_C_TIME, 0, true},
    {SQL_TYPE_TIME, "23:59:59", SQL_C_CHAR, 9, true},
    {SQL_TYPE_TIME, "23:59:59", SQL_C_CHAR, 8, false},
    {SQL_TYPE_TIME, "23:59:59", SQL_C_TYPE_DATE, 0, false},
    {SQL_TYPE_TIMESTAMP, "2024-02-29 13:05:00 250000000", SQL_C_TYPE_TIMESTAMP, 0, true},
    {SQL_TYPE_TIMESTAMP, "2024-02-29 13:05:00 250000000", SQL_C_TIMESTAMP, 0, true},
    {SQL_TYPE_TIMESTAMP, "2024-02-29 13:05:00 250000000", SQL_C_CHAR, 23, true},
    {SQL_TYPE_TIMESTAMP, "2024-02-29 13:05:00 250000000", SQL_C_CHAR, 22, false},
    {SQL_TYPE_TIMESTAMP, "2024-02-29 13:05:00 250000000", SQL_C_CHAR, 19, false},
    {SQL_TYPE_TIMESTAMP, "2024-02-29 13:05:00 0", SQL_C_CHAR, 20, true},
    {SQL_TYPE_TIMESTAMP, "2024-02-29 13:05:00 0", SQL_C_TYPE_DATE, 0, false},
    {SQL_TYPE_TIMESTAMP, "2024-02-29 00:00:00 0", SQL_C_TYPE_TIME, 0, false},
    // NULL: the indicator, or 22002 without one (left to the general path).
    {SQL_INTEGER, nullptr, SQL_C_SLONG, 0, true},
    {SQL_NUMERIC, nullptr, SQL_C_CHAR, 64, true},
    {SQL_VARCHAR, nullptr, SQL_C_CHAR, -1, false},
    {SQL_VARCHAR, nullptr, SQL_C_BINARY, 64, false},
    {SQL_TYPE_TIMESTAMP, nullptr, SQL_C_TYPE_TIMESTAMP, 0, true},
};

// How a target is laid out: where the length and indicator go, whether
// there is a data pointer, and whether it is SQLGetData's first piece.
struct Shape {
    const char *name;
    bool data;
    int indicator; // 0: none, 1: its own, 2: the length pointer itself
    // When set, the target gets a pointer to an offset of 0, the start of the value; otherwise it
    // gets a null pointer, as for a bound column.
    bool offset;
};
// Only the first two shapes meet the condition under which a row's direct flag is checked. The
// third exists for NULL values, which have nowhere to be reported without an indicator, and the
// last two ask for the length without a buffer.
const Shape shapes[] = {
    {"bound, both pointers", true, 1, false}, {"bound, one pointer", true, 2, false},
    {"bound, no indicator", true, 0, false},  {"first piece", true, 2, true},
    {"length only", false, 1, false},         {"length only, first piece", false, 2, true},
};

// What one conversion wrote.
struct Written {
    SQLRETURN rc = 0;
    // Each run starts from the same stale status, length, indicator and offset, so a field that
    // one path sets and the other forgets comes out as a difference.
    QbdConvStatus status = stale_status();
    // Has no initial value: whoever runs the conversion must fill it first, or the comparison of
    // whole buffers would read indeterminate bytes.
    unsigned char buffer[128];
    SQLLEN length = undefined, indicator = undefined, offset = 0;
};

// Builds the value a row describes, runs a conversion on a fresh target and compares two results.
// The conversion is passed in as a callable, so that the general, direct and public functions all
// meet exactly the same starting state.
class DirectToC : public Pool {
  protected:
    Value *value_of(const ToCRow &row) {
        // The null check must come first, since a NULL row has no text for strncmp to read. Such
        // rows fall through to make, which gets the null pointer.
        if (row.value && std::strncmp(row.value, "n:", 2) == 0) {
            std::string spec = row.value + 2;
            size_t colon = spec.find(':');
            std::string magnitude = spec.substr(0, colon);
            std::string rest = spec.substr(colon + 1);
            bool negative = !rest.empty() && rest.back() == '-';
            // The sign of the value stands last so that it can't be confused with a negative
            // scale: "n:5:-3" is 5 with scale -3, while "n:1250:2-" is magnitude 1250, scale 2,
            // negative. It is taken off before the scale is parsed.
            if (negative) rest.pop_back();
            int scale = 0;
            std::from_chars(rest.data(), rest.data() + rest.size(), scale);
            return numeric_value(bare(VT_NUMERIC), magnitude.c_str(), scale, negative);
        }
        return make(row.sql_type, row.value);
    }

    // Runs one conversion on a fresh target of the shape.
    template <class F> Written run(const ToCRow &row, const Shape &shape, F convert) {
        Written w;
        // The same fill in each run makes untouched bytes compare equal, and a byte written by one
        // path only stand out, also beyond the row's BufferLength.
        std::memset(w.buffer, 0xAB, sizeof w.buffer);
        QbdCTarget t{};
        t.c_type = row.c_type;
        t.data = shape.data ? w.buffer : nullptr;
        t.buffer_length = row.buffer;
        t.length = &w.length;
        // With 2 both pointers name w.length, as when an application passes one variable for both.
        // w.indicator then keeps its starting value in each run and compares equal.
        t.indicator = shape.indicator == 0   ? nullptr
                      : shape.indicator == 1 ? &w.indicator
                                             : &w.length;
        t.precision = row.precision;
        t.scale = row.scale;
        t.offset = shape.offset ? &w.offset : nullptr;
        // The target points into w and ends with this function, so a conversion may use it just
        // for the length of this call; the test reads the outcome from the returned Written.
        w.rc = convert(&t, &w.status);
        return w;
    }

    void expect_same(const Written &a, const Written &b, const std::string &what) {
        EXPECT_EQ(a.rc, b.rc) << what;
        expect_same_status(a.status, b.status, what);
        // Compares all 128 bytes, not just those up to the terminator or the buffer length, so
        // stray writes behind the text count as a difference.
        EXPECT_EQ(std::memcmp(a.buffer, b.buffer, sizeof a.buffer), 0) << what;
        EXPECT_EQ(a.length, b.length) << what;
        EXPECT_EQ(a.indicator, b.indicator) << what;
        EXPECT_EQ(a.offset, b.offset) << what;
    }
};

TEST_F(DirectToC, GivesWhatTheGeneralPathGivesOrDeclines) {
    for (const ToCRow &row : to_c_rows) {
        // One value serves all shapes and all three functions for the row, so a conversion that
        // changed its source would disturb the runs after it.
        const Value *v = value_of(row);
        for (const Shape &shape : shapes) {
            std::string what = std::string(row.value ? row.value : "NULL") + " as C type " +
                               std::to_string(row.c_type) + ", buffer " +
                               std::to_string(row.buffer) + ", " + shape.name;
            // The general path's result is the reference for both comparisons below, whether or
            // not the direct path takes the row.
            Written general = run(row, shape, [&](const QbdCTarget *t, QbdConvStatus *st) {
                return value_to_c_general(v, row.sql_type, t, st);
            });
            bool took = false;
            Written direct = run(row, shape, [&](const QbdCTarget *t, QbdConvStatus *st) {
                // The direct function reports its return code through a pointer and uses its own
                // result to say whether it took the value. Starting from -55 makes a decline that
                // leaves rc alone return the same number as the run that does nothing.
                SQLRETURN rc = -55;
                took = value_to_c_direct(v, row.sql_type, t, st, &rc);
                return rc;
            });
            if (took) {
                expect_same(direct, general, what);
            } else {
                // A conversion that does nothing gives the exact starting state of this shape.
                // Comparing with it proves that a decline left the buffer, length, indicator,
                // offset, status and rc as they were, which matters because the general path then
                // works on the same target.
                Written untouched = run(
                    row, shape, [](const QbdCTarget *, QbdConvStatus *) { return SQLRETURN{-55}; });
                expect_same(direct, untouched, what + ": declined, yet wrote");
            }
            // The flag describes an ordinary bound column. A NULL without an indicator, for one,
            // is left to the general path although its row says true, so the other shapes are
            // judged by agreement alone.
            if (shape.data && !shape.offset && shape.indicator != 0) {
                EXPECT_EQ(took, row.direct) << what;
            }
            Written public_path = run(row, shape, [&](const QbdCTarget *t, QbdConvStatus *st) {
                return qbd_value_to_c(v, row.sql_type, t, st);
            });
            // The caller must see the general path's result whichever path did the work, so this
            // check runs for taken and declined rows alike.
            expect_same(public_path, general, what + " (public)");
        }
    }
}

TEST_F(DirectToC, APieceUnderWayOrDoneIsTheGeneralPaths) {
    Value *v = text("abcdef");
    // Offset 2 stands for a value partly read by earlier calls, QBD_OFFSET_DONE for one read to
    // its end. Both are outside what the direct path takes.
    for (SQLLEN start : {SQLLEN{2}, SQLLEN{QBD_OFFSET_DONE}}) {
        char buffer[8];
        SQLLEN length = 0, offset = start;
        // The members are given by position, so the order must follow the structure's declaration.
        // One length variable serves as length and indicator, and the last pointer is the offset
        // that marks the call as a piece.
        QbdCTarget t{SQL_C_CHAR, buffer, sizeof buffer, &length, &length, 0, 0, &offset, 0};
        QbdConvStatus st = stale_status();
        SQLRETURN rc = 0;
        EXPECT_FALSE(value_to_c_direct(v, SQL_VARCHAR, &t, &st, &rc)) << start;
        // The offset must survive the decline, because the public call below goes on from it with
        // the same target.
        EXPECT_EQ(offset, start);
        // From offset 2 the rest of "abcdef" is "cdef", four characters that fit in 8 bytes with
        // their terminator, hence plain success. A finished value has nothing more to give and
        // reports SQL_NO_DATA.
        SQLRETURN expected = start == 2 ? SQL_SUCCESS : SQL_NO_DATA;
        EXPECT_EQ(qbd_value_to_c(v, SQL_VARCHAR, &t, &st), expected) << start;
        // The buffer has no initial contents, so it is looked at just where a piece was due.
        if (start == 2) {
            EXPECT_STREQ(buffer, "cdef");
            EXPECT_EQ(length, 4);
        }
    }
}

// Inline text is decoded where it lies, long text through a window over
// its file: the two must give the same UTF-16, piece after piece, for
// well-formed and malformed UTF-8 alike.
TEST_F(DirectToC, WideTextInlineAndLongAgreePieceByPiece) {
    const char *texts[] = {
        "plain ascii",
        "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x98\x80!",
        "\x80 lone continuation, \xa0\xbf",
        "\xc3 cut two-byte, \xe2\x82 cut three-byte, \xf0\x9f\x98 cut four-byte",
        "\xed\xa0\x80 surrogate, \xc0\xaf overlong, \xf4\x90\x80\x80 past U+10FFFF, \xff",
        "ends cut \xf0\x9f",
        "",
    };
    for (const char *text : texts) {
        // The sizes cover no whole unit (0 and 1), a terminator alone (2), an odd byte count that
        // holds one unit and its terminator (5), three units and a terminator (8), and the whole
        // text at once (200).
        for (SQLLEN buffer : {SQLLEN{0}, SQLLEN{1}, SQLLEN{2}, SQLLEN{5}, SQLLEN{8}, SQLLEN{200}}) {
            Value *in = this->text(text);
            Value *out_of_line = long_text(text);
            // Declared outside the piece loop so that each call resumes where the one before
            // stopped. Each value has its own offset, and the two must advance in step.
            SQLLEN offsets[2] = {0, 0};
            // The limit ends the loop even if a conversion keeps returning without reaching
            // SQL_NO_DATA; a complete read leaves through the break below.
            for (int piece = 0; piece < 64; ++piece) {
                Written got[2];
                const Value *values[2] = {in, out_of_line};
                for (int k = 0; k < 2; ++k) {
                    std::memset(got[k].buffer, 0xAB, sizeof got[k].buffer);
                    QbdCTarget t{
                        SQL_C_WCHAR, got[k].buffer, buffer, &got[k].length, &got[k].length, 0,
                        0,           &offsets[k],   0};
                    got[k].rc = qbd_value_to_c(values[k], SQL_VARCHAR, &t, &got[k].status);
                    // The target used the running offset, not the one inside Written. Copying it
                    // here lets expect_same check that both values moved forward by the same
                    // amount.
                    got[k].offset = offsets[k];
                }
                std::string what = std::string("'") + text + "', buffer " + std::to_string(buffer) +
                                   ", piece " + std::to_string(piece);
                expect_same(got[0], got[1], what);
                // The test comes after the comparison, so the small buffers still have their first
                // piece compared. Four bytes are one UTF-16 unit and its terminator; below that
                // the offset can't move past a character.
                if (got[0].rc == SQL_NO_DATA || buffer < 4) break; // no piece holds a character
            }
        }
    }
}

// Exact numbers as text: the digits, the point and the sign, whatever the
// magnitude's width (64-bit pieces and the 128-bit remainder).
TEST_F(DirectToC, NumericTextAtEveryWidthAndScale) {
    struct Row {
        const char *magnitude;
        int scale;
        bool negative;
        // Written out by hand rather than taken from the general path, so a mistake that both
        // paths share is caught as well.
        const char *text;
    };
    // A scale wider than the digits pads with zeros: 7 at scale 4 is 0.0007. A negative scale
    // appends them: 5 at -3 is 5000, but 0 stays "0". Zero loses its sign, so "0" at scale 3
    // marked negative reads "0.000". 18446744073709551615 and the number after it lie on either
    // side of 64 bits, and 10000000000000000005 has zeros in its middle that must not be dropped
    // when the digits are produced in pieces.
    const Row rows[] = {
        {"0", 0, false, "0"},
        {"0", 3, true, "0.000"},
        {"7", 0, true, "-7"},
        {"7", 1, false, "0.7"},
        {"7", 4, true, "-0.0007"},
        {"1250", 2, false, "12.50"},
        {"1250", 4, false, "0.1250"},
        {"5", -3, true, "-5000"},
        {"0", -3, false, "0"},
        {"18446744073709551615", 0, false, "18446744073709551615"},
        {"18446744073709551616", 0, false, "18446744073709551616"},
        {"10000000000000000000", 19, false, "1.0000000000000000000"},
        {"10000000000000000005", 1, true, "-1000000000000000000.5"},
        {"123456789012345678901234567890123456", 30, false,
         "123456.789012345678901234567890123456"},
        {"340282366920938463463374607431768211455", 0, false,
         "340282366920938463463374607431768211455"},
        {"340282366920938463463374607431768211455", 39, true,
         "-0.340282366920938463463374607431768211455"},
        {"100000000000000000000000000000000000001", 20, false,
         "1000000000000000000.00000000000000000001"},
    };
    for (const Row &row : rows) {
        Value *v = numeric_value(bare(VT_NUMERIC), row.magnitude, row.scale, row.negative);
        char buffer[128];
        SQLLEN length = 0;
        QbdCTarget t{SQL_C_CHAR, buffer, sizeof buffer, &length, &length, 0, 0, nullptr, 0};
        QbdConvStatus st = stale_status();
        EXPECT_EQ(qbd_value_to_c(v, SQL_NUMERIC, &t, &st), SQL_SUCCESS) << row.text;
        EXPECT_STREQ(buffer, row.text);
        // The reported length leaves out the terminator: "12.50" gives 5.
        EXPECT_EQ(length, static_cast<SQLLEN>(std::strlen(row.text))) << row.text;
    }
}

// Exact numbers as doubles are the doubles their text reads as: the
// library's own correctly rounded reading is the oracle, on both sides of
// the exact-division limits (2^53, 10^22).
TEST_F(DirectToC, NumericToDoubleIsTheNearestDouble) {
    // 9007199254740992 is 2^53, up to which each integer is exact as a double; 9007199254740993 is
    // the first that is not. The larger ones need rounding before any division.
    const char *magnitudes[] = {"1",
                                "5",
                                "1250",
                                "9007199254740991",
                                "9007199254740992",
                                "9007199254740993",
                                "4503599627370497",
                                "123456789012345678",
                                "18446744073709551615",
                                "340282366920938463463374607431768211455"};
    // The scales run past 22 because 10^22 is the largest power of ten a double holds exactly.
    // Within both limits one division of two exact numbers is correctly rounded, as 1250 / 100
    // gives 12.5; beyond them a plain division would round twice and could miss the nearest
    // double.
    for (const char *m : magnitudes)
        for (int scale = 0; scale <= 24; ++scale)
            for (bool negative : {false, true}) {
                Value *v = numeric_value(bare(VT_NUMERIC), m, scale, negative);
                double got = 0;
                SQLLEN length = 0;
                QbdCTarget t{SQL_C_DOUBLE, &got, 0, &length, &length, 0, 0, nullptr, 0};
                QbdConvStatus st = stale_status();
                ASSERT_EQ(qbd_value_to_c(v, SQL_NUMERIC, &t, &st), SQL_SUCCESS);
                // Puts the scale into the exponent instead of placing a point: 1250 at scale 2,
                // negative, becomes "-1250e-2", which reads as -12.5.
                std::string text =
                    std::string(negative ? "-" : "") + m + "e-" + std::to_string(scale);
                double expected = 0;
                std::from_chars(text.data(), text.data() + text.size(), expected);
                // Compares the bit patterns, so there is no tolerance: a neighbouring double
                // fails, and so would a zero of the wrong sign, which == would let through.
                EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
                    << text << ": " << got << " vs " << expected;
            }
}

// ---- Text into values -----------------------------------------------------------

struct FromTextRow { // NOLINT(clang-analyzer-optin.performance.Padding): a table row
    SQLSMALLINT sql_type;
    SQLULEN column_size;
    SQLSMALLINT decimal_digits;
    const char *text;
    // Checked for each row, unlike the flag of ToCRow. False says that the direct path must leave
    // the text to the general one, not that the text is invalid.
    bool direct;
};

// NUMERIC(10,2) leaves eight whole digits, so 99999999.99 is taken and 100000000 is not. A third
// fraction digit is declined even when it is zero, as in 12.500. Padding counts towards the 18
// digits: 1.5 at scale 20 would need 21. The same limit declines 9223372036854775807, although it
// fits a BIGINT. Timestamp rows with 0 or -1 decimal digits take up to nine fraction digits; with
// 3, .120000000 is taken because the surplus digits are zeros, and .1234 is not.
const FromTextRow from_text_rows[] = {
    // NUMERIC(10,2): digits within the precision and scale, padded to it.
    {SQL_NUMERIC, 10, 2, "12.5", true},
    {SQL_NUMERIC, 10, 2, "-12.50", true},
    {SQL_NUMERIC, 10, 2, "+3", true},
    {SQL_NUMERIC, 10, 2, "0", true},
    {SQL_NUMERIC, 10, 2, "-0", true},
    {SQL_NUMERIC, 10, 2, "-0.00", true},
    {SQL_NUMERIC, 10, 2, ".5", true},
    {SQL_NUMERIC, 10, 2, "5.", true},
    {SQL_NUMERIC, 10, 2, "99999999.99", true},
    {SQL_NUMERIC, 10, 2, "100000000.00", false},
    {SQL_NUMERIC, 10, 2, "100000000", false},
    {SQL_NUMERIC, 10, 2, "12.505", false},
    {SQL_NUMERIC, 10, 2, "12.500", false},
    {SQL_NUMERIC, 10, 2, "1e2", false},
    {SQL_NUMERIC, 10, 2, " 12.5", false},
    {SQL_NUMERIC, 10, 2, "12.5 ", false},
    {SQL_NUMERIC, 10, 2, "12,5", false},
    {SQL_NUMERIC, 10, 2, "", false},
    {SQL_NUMERIC, 10, 2, "-", false},
    {SQL_NUMERIC, 10, 2, ".", false},
    {SQL_NUMERIC, 10, 2, "1.2.3", false},
    {SQL_NUMERIC, 10, 2, "--1", false},
    {SQL_NUMERIC, 10, 2, "0000000000000000012.5", false},
    {SQL_NUMERIC, 38, 0, "999999999999999999", true},
    {SQL_NUMERIC, 38, 0, "9999999999999999999", false},
    {SQL_NUMERIC, 38, 0, "99999999999999999999999", false},
    {SQL_NUMERIC, 38, 20, "1.5", false},
    {SQL_NUMERIC, 5, 5, ".12345", true},
    {SQL_NUMERIC, 5, 5, "1", false},
    {SQL_DECIMAL, 0, 2, "12.5", true},
    {SQL_DECIMAL, 50, 2, "12.5", true},
    {SQL_DECIMAL, 3, -1, "123", true},
    {SQL_DECIMAL, 3, 5, "0.123", true},
    {SQL_DECIMAL, 3, 5, "0.1234", false},
    // Integers.
    {SQL_INTEGER, 10, 0, "2147483647", true},
    {SQL_INTEGER, 10, 0, "-2147483648", true},
    {SQL_INTEGER, 10, 0, "2147483648", false},
    {SQL_INTEGER, 10, 0, "-2147483649", false},
    {SQL_INTEGER, 10, 0, "+7", true},
    {SQL_INTEGER, 10, 0, "007", true},
    {SQL_INTEGER, 10, 0, "-0", true},
    {SQL_INTEGER, 10, 0, "5.", false},
    {SQL_INTEGER, 10, 0, "1.0", false},
    {SQL_INTEGER, 10, 0, "1.5", false},
    {SQL_INTEGER, 10, 0, "12a", false},
    {SQL_INTEGER, 10, 0, "", false},
    {SQL_SMALLINT, 5, 0, "32767", true},
    {SQL_SMALLINT, 5, 0, "32768", false},
    {SQL_TINYINT, 3, 0, "-128", true},
    {SQL_TINYINT, 3, 0, "128", false},
    {SQL_BIGINT, 19, 0, "999999999999999999", true},
    {SQL_BIGINT, 19, 0, "-999999999999999999", true},
    {SQL_BIGINT, 19, 0, "9223372036854775807", false},
    {SQL_BIGINT, 19, 0, "-9223372036854775808", false},
    {SQL_BIGINT, 19, 0, "9223372036854775808", false},
    {SQL_BIT, 1, 0, "1", false},
    // Dates.
    {SQL_TYPE_DATE, 10, 0, "2024-02-29", true},
    {SQL_DATE, 10, 0, "9999-12-31", true},
    {SQL_TYPE_DATE, 10, 0, "0001-01-01", true},
    {SQL_TYPE_DATE, 10, 0, "2023-02-29", false},
    {SQL_TYPE_DATE, 10, 0, "1900-02-29", false},
    {SQL_TYPE_DATE, 10, 0, "0000-01-01", false},
    {SQL_TYPE_DATE, 10, 0, "2024-13-01", false},
    {SQL_TYPE_DATE, 10, 0, "2024-00-10", false},
    {SQL_TYPE_DATE, 10, 0, "2024-2-29", false},
    {SQL_TYPE_DATE, 10, 0, "2024-02-9x", false},
    {SQL_TYPE_DATE, 10, 0, "2024/02/29", false},
    {SQL_TYPE_DATE, 10, 0, " 2024-02-29", false},
    {SQL_TYPE_DATE, 10, 0, "2024-02-29 00:00:00", false},
    {SQL_TYPE_DATE, 10, 0, "2024-02-29 10:00:00", false},
    {SQL_TYPE_DATE, 10, 0, "{d '2024-02-29'}", false},
    {SQL_TYPE_DATE, 10, 0, "13:05:00", false},
    // Times.
    {SQL_TYPE_TIME, 8, 0, "23:59:59", true},
    {SQL_TIME, 8, 0, "00:00:00", true},
    {SQL_TYPE_TIME, 8, 0, "24:00:00", false},
    {SQL_TYPE_TIME, 8, 0, "12:60:00", false},
    {SQL_TYPE_TIME, 8, 0, "12:00:00.5", false},
    {SQL_TYPE_TIME, 8, 0, "12:00:00.0", false},
    {SQL_TYPE_TIME, 8, 0, "1:02:03", false},
    {SQL_TYPE_TIME, 8, 0, "12-00-00", false},
    // Timestamps, with the column's fraction digits.
    {SQL_TYPE_TIMESTAMP, 29, 0, "2024-02-29 13:05:00", true},
    {SQL_TIMESTAMP, 29, 0, "2024-02-29 13:05:00.123456789", true},
    {SQL_TYPE_TIMESTAMP, 29, 0, "2024-02-29 13:05:00.5", true},
    {SQL_TYPE_TIMESTAMP, 29, 0, "2024-02-29", true},
    {SQL_TYPE_TIMESTAMP, 29, 0, "2024-02-29 13:05:00.1234567891", false},
    {SQL_TYPE_TIMESTAMP, 29, 0, "2024-02-29 13:05:00.1234567890", false},
    {SQL_TYPE_TIMESTAMP, 29, 0, "2024-02-29 13:05:00.", false},
    {SQL_TYPE_TIMESTAMP, 29, 0, "2024-02-29 13:05:00.12a", false},
    {SQL_TYPE_TIMESTAMP, 29, 0, "2024-02-29  13:05:00", false},
    {SQL_TYPE_TIMESTAMP, 29, 0, "2024-02-29T13:05:00", false},
    {SQL_TYPE_TIMESTAMP, 29, 0, "2024-02-29 25:00:00", false},
    {SQL_TYPE_TIMESTAMP, 29, 0, "2023-02-29 13:05:00", false},
    {SQL_TYPE_TIMESTAMP, 29, 0, "2024-02-29 13:05", false},
    {SQL_TYPE_TIMESTAMP, 29, 0, "2024-02-29 ", false},
    {SQL_TYPE_TIMESTAMP, 29, 0, "13:05:00", false},
    {SQL_TYPE_TIMESTAMP, 23, 3, "2024-02-29 13:05:00.123", true},
    {SQL_TYPE_TIMESTAMP, 23, 3, "2024-02-29 13:05:00.120000000", true},
    {SQL_TYPE_TIMESTAMP, 23, 3, "2024-02-29 13:05:00.1234", false},
    {SQL_TYPE_TIMESTAMP, 29, 9, "2024-02-29 13:05:00.123456789", true},
    {SQL_TYPE_TIMESTAMP, 19, -1, "2024-02-29 13:05:00.5", true},
    // Types without a direct path.
    {SQL_VARCHAR, 10, 0, "abc", false},
    {SQL_DOUBLE, 15, 0, "1.5", false},
};

// What a conversion made: its outcome and the value's fields.
struct Made {
    SQLRETURN rc = 0;
    QbdConvStatus status = stale_status();
    // Starts as null so that a declined or failed conversion can be told from one that made a
    // value.
    Value *value = nullptr;
};

void expect_same_value(const Value *a, const Value *b, const std::string &what) {
    // A fatal assertion leaves just this function, not the test that called it, so the remaining
    // rows still run. It also keeps the lines below from reading through a null pointer when one
    // side alone made a value.
    ASSERT_EQ(a == nullptr, b == nullptr) << what;
    // Both null means that both conversions failed to make a value, which is agreement; their
    // return codes and statuses are compared by the caller.
    if (!a) return;
    EXPECT_EQ(a->node_type, b->node_type) << what;
    EXPECT_EQ(a->value_type, b->value_type) << what;
    EXPECT_EQ(a->null_indicator, b->null_indicator) << what;
    EXPECT_EQ(a->length, b->length) << what;
    EXPECT_EQ(a->binary_length, b->binary_length) << what;
    EXPECT_EQ(a->precision, b->precision) << what;
    EXPECT_EQ(a->scale, b->scale) << what;
    EXPECT_EQ(a->leading_precision, b->leading_precision) << what;
    EXPECT_EQ(a->seconds_precision, b->seconds_precision) << what;
    EXPECT_EQ(a->no_share, b->no_share) << what;
    EXPECT_EQ(a->long_buffer, b->long_buffer) << what;
    // The type picks the member of data to compare; b's type was held against a's above. A
    // mismatch is already recorded as a failure by then, though it doesn't stop the function.
    switch (a->value_type) {
    case VT_INTEGER:
        EXPECT_EQ(a->data.integer, b->data.integer) << what;
        break;
    case VT_BIGINT:
        EXPECT_EQ(a->data.bigint, b->data.bigint) << what;
        break;
    case VT_NUMERIC:
        // Compares the whole structure, so the unused high bytes of the magnitude, the precision
        // and the scale must match too, not just the number they represent: 12.5 stored as 125 at
        // scale 1 differs from 1250 at scale 2.
        EXPECT_EQ(std::memcmp(&a->data.numeric, &b->data.numeric, sizeof a->data.numeric), 0)
            << what;
        break;
    case VT_DATE:
        EXPECT_EQ(std::memcmp(&a->data.date, &b->data.date, sizeof a->data.date), 0) << what;
        break;
    case VT_TIME:
        EXPECT_EQ(std::memcmp(&a->data.time, &b->data.time, sizeof a->data.time), 0) << what;
        break;
    case VT_TIMESTAMP:
        EXPECT_EQ(std::memcmp(&a->data.timestamp, &b->data.timestamp, sizeof a->data.timestamp), 0)
            << what;
        break;
    // Other types are compared by the common fields above alone; their contents are not looked at.
    default:
        break;
    }
}

using DirectFromText = Pool;

TEST_F(DirectFromText, GivesWhatTheGeneralPathGivesOrDeclines) {
    for (const FromTextRow &row : from_text_rows) {
        // A std::string gives both the explicit length and the terminator that the SQL_NTS call
        // below depends on.
        const std::string text = row.text;
        const std::string what = "'" + text + "' as SQL type " + std::to_string(row.sql_type) +
                                 "(" + std::to_string(row.column_size) + "," +
                                 std::to_string(row.decimal_digits) + ")";
        auto general = [&](SQLLEN length) {
            Made m;
            m.rc =
                c_to_value_general(text.c_str(), length, SQL_C_CHAR, 0, 0, row.sql_type,
                                   row.column_size, row.decimal_digits, pool, &m.value, &m.status);
            return m;
        };
        // The reference for the row, made once with the explicit length. The direct path and both
        // public calls are held against it, which also shows that SQL_NTS gives the same outcome
        // as the length.
        const Made expected = general(static_cast<SQLLEN>(text.size()));

        Made direct;
        bool took = text_to_value_direct(text.data(), text.size(), row.sql_type, row.column_size,
                                         row.decimal_digits, pool, &direct.value, &direct.status,
                                         &direct.rc);
        EXPECT_EQ(took, row.direct) << what;
        if (took) {
            EXPECT_EQ(direct.rc, expected.rc) << what;
            expect_same_status(direct.status, expected.status, what);
            expect_same_value(direct.value, expected.value, what);
        } else {
            // A decline has to leave the outputs as they were, since the general path fills them
            // afterwards. The null value and the -77 come from Made's starting state.
            EXPECT_EQ(direct.value, nullptr) << what << ": declined, yet made a value";
            EXPECT_EQ(direct.status.rc, -77) << what << ": declined, yet set the status";
        }

        // The public function, with the length and with SQL_NTS.
        for (SQLLEN length : {static_cast<SQLLEN>(text.size()), SQLLEN{SQL_NTS}}) {
            // Fresh for each length, so the second call can't pass on what the first one left
            // behind.
            Made got;
            got.rc =
                qbd_c_to_value(text.c_str(), length, SQL_C_CHAR, 0, 0, row.sql_type,
                               row.column_size, row.decimal_digits, pool, &got.value, &got.status);
            EXPECT_EQ(got.rc, expected.rc) << what << " length " << length;
            expect_same_status(got.status, expected.status, what);
            expect_same_value(got.value, expected.value, what);
        }
    }
}

// Every width of whole and fraction digits around each column's precision
// and scale (and around the direct path's 18 digits), every fraction width
// around a timestamp column's digits: the public function gives what the
// general path gives.
TEST_F(DirectFromText, SweepsAcrossPrecisionScaleAndFractionDigits) {
    // Holds its text as a std::string because the texts are generated; the tables above can point
    // at literals.
    struct Case {
        SQLSMALLINT sql_type;
        SQLULEN column_size;
        SQLSMALLINT decimal_digits;
        std::string text;
    };
    std::vector<Case> cases;
    // Each column gets up to 20 whole digits and one fraction digit more than its scale, so both
    // limits are crossed. A scale equal to the precision leaves no room for whole digits, and
    // precision 1 with scale 2 has a scale beyond the precision.
    for (int precision : {1, 5, 10, 18, 19, 38})
        for (int scale : {0, 1, 2, precision})
            for (int whole = 0; whole <= 20; ++whole)
                for (int fraction = 0; fraction <= scale + 1 && fraction <= 20; ++fraction)
                    for (char fill : {'9', '0', '5'})
                        for (const char *sign : {"", "-"}) {
                            std::string t = sign + std::string(static_cast<size_t>(whole), fill);
                            // With no whole digits the point is added even when no fraction
                            // follows, which yields "." and "-." as texts without a digit. Three
                            // whole nines and two in the fraction give "999.99".
                            if (fraction > 0 || whole == 0)
                                t += "." + std::string(static_cast<size_t>(fraction), fill);
                            cases.push_back({SQL_NUMERIC, static_cast<SQLULEN>(precision),
                                             static_cast<SQLSMALLINT>(scale), t});
                        }
    // Ten digits is one more than the nine that nanoseconds can hold. The zero fill gives surplus
    // digits that lose nothing, the sevens surplus digits that do.
    for (int digits = 0; digits <= 10; ++digits)
        for (int column_digits = 0; column_digits <= 9; ++column_digits)
            for (char fill : {'0', '7'}) {
                // The last second of a leap day: a path that rounded a fraction such as .7 up
                // would carry through to 2024-03-01 and stand out at once.
                std::string t = "2024-02-29 23:59:59";
                if (digits > 0) t += "." + std::string(static_cast<size_t>(digits), fill);
                cases.push_back(
                    {SQL_TYPE_TIMESTAMP, 29, static_cast<SQLSMALLINT>(column_digits), t});
            }
    // Whether the direct path took a text isn't asked here; only the result the caller sees
    // counts. Where the path has to take or decline is fixed by the table test above.
    for (const Case &c : cases) {
        const std::string what = "'" + c.text + "' as SQL type " + std::to_string(c.sql_type) +
                                 "(" + std::to_string(c.column_size) + "," +
                                 std::to_string(c.decimal_digits) + ")";
        Made expected, got;
        expected.rc = c_to_value_general(c.text.data(), static_cast<SQLLEN>(c.text.size()),
                                         SQL_C_CHAR, 0, 0, c.sql_type, c.column_size,
                                         c.decimal_digits, pool, &expected.value, &expected.status);
        got.rc = qbd_c_to_value(c.text.data(), static_cast<SQLLEN>(c.text.size()), SQL_C_CHAR, 0, 0,
                                c.sql_type, c.column_size, c.decimal_digits, pool, &got.value,
                                &got.status);
        EXPECT_EQ(got.rc, expected.rc) << what;
        expect_same_status(got.status, expected.status, what);
        expect_same_value(got.value, expected.value, what);
    }
}

// Text read only up to its length: a field of a larger buffer, its next
// bytes digits that would change the value if they were read.
TEST_F(DirectFromText, ReadsOnlyItsLength) {
    struct Row {
        SQLSMALLINT sql_type;
        SQLSMALLINT decimal_digits;
        const char *buffer;
        size_t length;
    };
    // Each length ends the field inside a run of digits: 5 bytes of "12.51999" are 12.51, 2 bytes
    // of "42999" are 42, and 23 bytes of the timestamp stop after .123. Reading on would change
    // the number or make the text something else.
    const Row rows[] = {
        {SQL_NUMERIC, 2, "12.51999", 5},
        {SQL_INTEGER, 0, "42999", 2},
        {SQL_TYPE_DATE, 0, "2024-02-2999", 10},
        {SQL_TYPE_TIMESTAMP, 0, "2024-02-29 13:05:00.1239", 23},
    };
    for (const Row &row : rows) {
        Value *fast = nullptr, *whole = nullptr;
        QbdConvStatus a = stale_status(), b = stale_status();
        // The pointer goes to the larger buffer and the length alone marks the end; no terminator
        // stands there. Column size 38 leaves the precision out of play for the numeric row.
        ASSERT_EQ(qbd_c_to_value(row.buffer, static_cast<SQLLEN>(row.length), SQL_C_CHAR, 0, 0,
                                 row.sql_type, 38, row.decimal_digits, pool, &fast, &a),
                  SQL_SUCCESS)
            << row.buffer;
        // A copy that ends where the field ends, so the general path can find its end by the
        // terminator and has no further digits to see.
        std::string cut(row.buffer, row.length);
        ASSERT_EQ(c_to_value_general(cut.c_str(), SQL_NTS, SQL_C_CHAR, 0, 0, row.sql_type, 38,
                                     row.decimal_digits, pool, &whole, &b),
                  SQL_SUCCESS)
            << row.buffer;
        // Both calls were asserted to succeed, so the values are all that is left to compare.
        expect_same_value(fast, whole, row.buffer);
    }
}

} // namespace
