// The stored form of values: round trips at any address, NULL records,
// ordering of stored values against compare_values, and the size tables.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qbsupp/value_compare.h"
#include "qbsupp/value_store.h"
#include "support.h"
#include "value_builders.h"

namespace {

using qbtest::sign;

// The first three 32-bit words of a stored record, in stored order: data length (-1 for NULL), an
// auxiliary length, and the value type. In the round-trip rows aux is 3 for the three-byte binary
// and 0 for the rest. The tests decode the words themselves, so a mistake shared by the library's
// writer and reader still shows.
struct Header {
    int32_t length, aux, value_type;
};

// Records may start at an odd address, so each word is copied with memcpy from its fixed offset,
// 0, 4 or 8, instead of being read through a cast pointer.
Header header_of(const unsigned char *record) {
    Header h;
    std::memcpy(&h.length, record, 4);
    std::memcpy(&h.aux, record + 4, 4);
    std::memcpy(&h.value_type, record + 8, 4);
    return h;
}

// A record at an odd address that ends where its heap block ends, so that a
// read past its end, or a field read through a misaligned cast pointer, is
// caught.
class ExactRecord {
  public:
    // data_bytes must cover all that value_to_dm will write for v, because value_to_dm gets only
    // an address and no size. Bytes it does not write stay uninitialised.
    ExactRecord(const Value *v, size_t data_bytes)
        : block_(new unsigned char[1 + QB_DM_HEADER_SIZE + data_bytes]) {
        // block_ is already allocated here, since the initialiser list runs before the body, so
        // get() has a block to point into.
        value_to_dm(get(), v);
    }
    // The block itself starts at an aligned address, so one byte further on is always odd. The
    // pointer is owned by block_ and stays good when the ExactRecord is moved, because the heap
    // block does not move with it.
    unsigned char *get() const { return block_.get() + 1; }

  private:
    // This makes the class movable but not copyable; a vector of records moves its elements when
    // it grows.
    std::unique_ptr<unsigned char[]> block_;
};

ExactRecord exact_record(const Value *v, size_t data_bytes) {
    return ExactRecord(v, data_bytes);
}

// Fixture for the stored form. Each test gets its own pool, and the values that make builds from
// it are used until TearDown, so the tests free no value themselves.
class Store : public ::testing::Test {
  protected:
    // Members are initialised in declaration order, so pool must stay above make, whose
    // initialiser reads it.
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    qbtest::ValueMaker make{pool};
    void TearDown() override { qb_mem_release_handle(pool); }

    // A value of the type ready to be filled from a record (strings and
    // binaries with a 64-byte text buffer).
    Value *target(int32_t type) {
        // Starting point for the types whose data lies inside the value; the record read later
        // overwrites the zero.
        Value *v = make.integer(0);
        if (type == VT_STRING || type == VT_BINARY) {
            // 63 characters and their NUL make the 64-byte buffer. dm_to_value is not told that
            // size, so a record read into a target must hold at most 63 characters; the longest
            // text used is the 7 of O'Brien. The 'z' filling and the zeroed lengths let a test see
            // what the read itself wrote.
            v = make.string(std::string(63, 'z'));
            v->length = v->binary_length = 0;
        }
        // The value was built as an integer or a string, so the wanted type is put in by hand.
        v->value_type = type;
        // Starts at 1 so that the 0 expected after a read can only come from dm_to_value.
        v->no_share = 1;
        return v;
    }
};

// Writes each value at one aligned and four odd offsets, checks the header, then reads the record
// into a fresh target and compares it with the source, both by compare_values and byte by byte.
TEST_F(Store, EveryTypeRoundTripsAtOddAddresses) {
    struct Case {
        const char *what;
        Value *value;
        int32_t length, aux;
    };
    // The expected length counts data bytes only, without the header: 7 for O'Brien, with no NUL.
    // The binary row begins with a zero byte and passes its size, 3, because a copy that stopped
    // at a NUL would store nothing. The numeric takes 19 bytes, three single-byte fields and a
    // 16-byte value, and its two constants hold sixteen different bytes, so a lost or swapped byte
    // shows.
    const Case cases[] = {
        {"integer", make.integer(-123456), 4, 0},
        {"bit", make.integer(1, VT_BIT_STRING), 4, 0},
        {"double", make.real(-2.5e-300), 8, 0},
        {"big", make.bigint(INT64_MIN + 1), 8, 0},
        {"string", make.string("O'Brien"), 7, 0},
        {"empty string", make.string(""), 0, 0},
        {"binary", make.binary(std::string("\x00\xff\x01", 3)), 3, 3},
        {"date", make.date(-44, 3, 15), 6, 0},
        {"time", make.time(23, 59, 58), 6, 0},
        {"timestamp", make.timestamp(2001, 2, 3, 4, 5, 6, 123456789), 16, 0},
        {"numeric", make.numeric(0x0102030405060708ULL, -3, true, 0x1112131415161718ULL), 19, 0},
        {"year-month", make.interval(SQL_IS_YEAR_TO_MONTH, true, 1, 6), 28, 0},
        {"day-second", make.interval(SQL_IS_DAY_TO_SECOND, false, 1, 2, 3, 4, 500), 28, 0},
    };
    // The buffer is aligned to 16, so the offset alone decides how a record is aligned. The
    // largest data here, 28 bytes at offset 7, still leaves room behind it for the guard byte.
    alignas(16) unsigned char space[QB_DM_HEADER_SIZE + 64 + 8];
    for (const Case &c : cases) {
        for (size_t offset : {0, 1, 3, 5, 7}) {
            // The filling is renewed for each write, so the byte after the data cannot be left
            // over from a longer record.
            std::memset(space, 0xAA, sizeof space);
            unsigned char *record = space + offset;
            value_to_dm(record, c.value);
            const Header h = header_of(record);
            EXPECT_EQ(h.length, c.length) << c.what;
            EXPECT_EQ(h.aux, c.aux) << c.what;
            EXPECT_EQ(h.value_type, c.value->value_type) << c.what;
            // The first byte after the data must keep the filling. For the empty string this is
            // the very first data byte, which shows that nothing was stored.
            EXPECT_EQ(record[QB_DM_HEADER_SIZE + c.length], 0xAA)
                << c.what << ": wrote past its data";
            EXPECT_EQ(get_length_from_dm(record, c.value), c.length) << c.what;

            // A new target for each offset keeps an earlier successful read from hiding a later
            // failed one.
            Value *back = target(c.value->value_type);
            dm_to_value(record, back);
            EXPECT_EQ(back->null_indicator, 0) << c.what;
            EXPECT_EQ(back->no_share, 0) << c.what;
            EXPECT_EQ(compare_values(back, c.value), 0) << c.what << " at +" << offset;
            // Strings and binaries are checked through their own members and lengths; the
            // remaining types keep their data inside the value, so their first length bytes of raw
            // must match.
            switch (c.value->value_type) {
            case VT_STRING:
                EXPECT_EQ(back->length, c.length);
                EXPECT_STREQ(back->data.text, c.value->data.text);
                break;
            case VT_BINARY:
                EXPECT_EQ(back->length, c.length);
                EXPECT_EQ(back->binary_length, c.aux);
                // The 3 is the size of the only binary row; a row of another size would need its
                // own length here.
                EXPECT_EQ(std::memcmp(back->data.binary, c.value->data.binary, 3), 0);
                break;
            default:
                EXPECT_EQ(
                    std::memcmp(back->data.raw, c.value->data.raw, static_cast<size_t>(c.length)),
                    0)
                    << c.what;
            }
        }
    }
}

// The length in the header is what ends a stored text. value_to_dm writes no terminator, so
// dm_to_value has to add one.
TEST_F(Store, StringsStoreNoNulAndReadBackWithOne) {
    Value *abc = make.string("abc");
    unsigned char record[QB_DM_HEADER_SIZE + 8];
    std::memset(record, 0xAA, sizeof record);
    value_to_dm(record, abc);
    EXPECT_EQ(header_of(record).length, 3);
    EXPECT_EQ(std::memcmp(record + QB_DM_HEADER_SIZE, "abc", 3), 0);
    // The three characters fill data bytes 0 to 2, so byte 3, where a NUL would go, must still
    // hold the filling.
    EXPECT_EQ(record[QB_DM_HEADER_SIZE + 3], 0xAA);

    Value *back = target(VT_STRING);
    dm_to_value(record, back);
    EXPECT_EQ(back->length, 3);
    // Four bytes are compared to include the NUL. The target was full of 'z', so the terminator
    // must have been written by the read.
    EXPECT_EQ(std::memcmp(back->data.text, "abc", 4), 0);
}

// Covers three cases: NULL values of several types, reading a NULL record back, and types that are
// not NULL but have no stored data.
TEST_F(Store, NullRecordsAndTypesWithoutData) {
    for (int32_t type : {VT_INTEGER, VT_STRING, VT_BINARY, VT_NUMERIC, VT_NULL}) {
        // Four guard bytes are enough, because a NULL may write no data whatever its type, not
        // even for a numeric, which otherwise takes 19 bytes.
        unsigned char record[QB_DM_HEADER_SIZE + 4];
        std::memset(record, 0xAA, sizeof record);
        value_to_dm(record, make.null(type));
        EXPECT_EQ(header_of(record).length, -1) << type;
        EXPECT_EQ(header_of(record).aux, 0) << type;
        EXPECT_EQ(header_of(record).value_type, type);
        EXPECT_EQ(record[QB_DM_HEADER_SIZE], 0xAA) << type;
        // The header says -1 but get_length_from_dm answers 0, so its result alone cannot tell a
        // NULL from empty data.
        EXPECT_EQ(get_length_from_dm(record, make.null(type)), 0) << type;
    }

    // Reading a NULL record sets the indicator and leaves the rest alone.
    unsigned char record[QB_DM_HEADER_SIZE];
    value_to_dm(record, make.null());
    // 77 and the no_share of 1 are marks. A NULL read must leave both, while a read with data
    // clears no_share, so the old data is still there and the indicator has to be looked at first.
    Value *v = make.integer(77);
    v->no_share = 1;
    dm_to_value(record, v);
    EXPECT_EQ(v->null_indicator, -1);
    EXPECT_EQ(v->data.integer, 77);
    EXPECT_EQ(v->no_share, 1);

    // Types without a stored form store and report no data.
    for (int32_t type : {VT_NULL, VT_CURRENT_DATE, VT_USER, VT_CURRENT_TIME, VT_CURRENT_TIMESTAMP,
                         VT_LONG_VARCHAR, VT_LONG_VARBINARY, 6}) {
        unsigned char keyword[QB_DM_HEADER_SIZE + 4];
        std::memset(keyword, 0xAA, sizeof keyword);
        // These values are not NULL, so their header length is 0 and not -1. VT_NULL is in both
        // loops: as a NULL value above it stores -1, as a literal here it stores 0.
        Value *k = make.of_type(type);
        value_to_dm(keyword, k);
        EXPECT_EQ(header_of(keyword).length, 0) << type;
        EXPECT_EQ(header_of(keyword).value_type, type);
        EXPECT_EQ(keyword[QB_DM_HEADER_SIZE], 0xAA) << type;
        EXPECT_EQ(get_length_from_dm(keyword, k), 0) << type;
    }
}

// Fixes the results of compare_dm that do not follow from ordering values of one type and length:
// NULLs, unequal lengths, NaN and types without an order.
TEST_F(Store, CompareDmNullsAndLengths) {
    struct Case {
        const char *what;
        Value *a, *b;
        int expected;
    };
    // With texts or binaries of unequal length, swapping the operands can change more than the
    // sign: 'ab' against 'abc' is 0, but 'abc' against 'ab' is 1. A tab (9) sorts below the blank
    // (32) that stands for b's missing character, hence -1. In binaries the missing bytes count as
    // zero, so X'0100' equals X'01', and bytes compare unsigned, so X'80' is above X'7F'.
    const Case cases[] = {
        {"NULL, 5", make.null(), make.integer(5), -1},
        {"5, NULL", make.integer(5), make.null(), 1},
        {"NULL, NULL", make.null(), make.null(), 0},
        {"'abc', 'abd'", make.string("abc"), make.string("abd"), -1},
        // Only a's length is compared: a shorter a that matches is equal.
        {"'ab', 'abc'", make.string("ab"), make.string("abc"), 0},
        // A longer a: the characters b lacks count as blanks.
        {"'abc', 'ab'", make.string("abc"), make.string("ab"), 1},
        {"'ab  ', 'ab'", make.string("ab  "), make.string("ab"), 0},
        {"'ab\\t', 'ab'", make.string("ab\t"), make.string("ab"), -1},
        {"'', 'x'", make.string(""), make.string("x"), 0},
        {"X'01', X'0102'", make.binary("\x01"), make.binary("\x01\x02"), 0},
        {"X'0100', X'01'", make.binary(std::string("\x01\x00", 2)), make.binary("\x01"), 0},
        {"X'0101', X'01'", make.binary("\x01\x01"), make.binary("\x01"), 1},
        {"X'80', X'7F'", make.binary("\x80"), make.binary("\x7f"), 1},
        {"nan, 1.0", make.real(NAN), make.real(1.0), 0},
        {"type without order", make.of_type(VT_USER), make.of_type(VT_USER), 0},
    };
    for (const Case &c : cases) {
        // Records in blocks of their exact size: nothing past b is read.
        auto ra = exact_record(c.a, static_cast<size_t>(std::max(c.a->length, 8)));
        // b's block ends with its last text or binary byte, so using a's length on b, as in 'abc'
        // against 'ab', would run off the heap block. The other types here store at most 8 bytes.
        auto rb = exact_record(
            c.b, static_cast<size_t>(c.b->value_type == VT_STRING || c.b->value_type == VT_BINARY
                                         ? c.b->length
                                         : 8));
        EXPECT_EQ(sign(compare_dm(ra.get(), rb.get())), c.expected) << c.what;
    }
}

// A record cut short (a damaged file, a record of another type) is read no
// further than its length: the missing bytes read as zero.
TEST_F(Store, ShortRecordsAreNotReadPastTheirLength) {
    // Builds the record by hand, since value_to_dm writes whole values only. The header words go
    // in the order length, aux, type, and data must supply at least length bytes. The block ends
    // exactly where the stated length does.
    auto short_record = [](int32_t type, int32_t length, const char *data) {
        auto *r = new unsigned char[QB_DM_HEADER_SIZE + static_cast<size_t>(length)];
        const int32_t header[3] = {length, 0, type};
        std::memcpy(r, header, sizeof header);
        std::memcpy(r + QB_DM_HEADER_SIZE, data, static_cast<size_t>(length));
        return std::unique_ptr<unsigned char[]>(r);
    };
    // Three bytes give precision 5, scale 1 and sign 1, and none of the sixteen value bytes.
    auto n = short_record(VT_NUMERIC, 3, "\x05\x01\x01");
    Value *v = target(VT_NUMERIC);
    // Filled with 0x55 so that the zeros found in val must have been written by dm_to_value.
    std::memset(v->data.raw, 0x55, sizeof v->data.raw);
    dm_to_value(n.get(), v);
    EXPECT_EQ(v->data.numeric.precision, 5);
    EXPECT_EQ(v->data.numeric.sign, 1);
    for (unsigned char byte : v->data.numeric.val)
        EXPECT_EQ(byte, 0);

    // Each bigint has one of its eight bytes, and the rest count as zero, so 1 sorts below 2.
    // Below, the two bytes of d1 are a little-endian year, 0x07D1 or 2001, and d2 has no data and
    // reads as year 0, which makes d1 the greater.
    auto one = short_record(VT_BIGINT, 1, "\x01"), two = short_record(VT_BIGINT, 1, "\x02");
    EXPECT_LT(compare_dm(one.get(), two.get()), 0);
    auto d1 = short_record(VT_TIMESTAMP, 2, "\xd1\x07"), d2 = short_record(VT_TIMESTAMP, 0, "");
    EXPECT_GT(compare_dm(d1.get(), d2.get()), 0);
}

// Sorting stored values gives the order of the values themselves.
TEST_F(Store, CompareDmAgreesWithCompareValues) {
    // Each group must be strictly ascending, with no equal neighbours, because the position alone
    // gives the expected result; a new value has to go in its sorted place. NULL comes first. A
    // negative zero numeric sorts below plain zero, and scales are evened out: 15 at scale 1 is
    // below 151 at scale 2. Intervals of different types share one order, so 11 months, 1 year and
    // 13 months follow each other.
    const std::vector<std::vector<Value *>> sorted = {
        {make.null(), make.integer(INT32_MIN), make.integer(-1), make.integer(0), make.integer(7),
         make.integer(INT32_MAX)},
        {make.null(VT_BIT_STRING), make.integer(0, VT_BIT_STRING), make.integer(1, VT_BIT_STRING)},
        {make.null(VT_DOUBLE), make.real(-1e300), make.real(-0.5), make.real(0.0),
         make.real(1e-300), make.real(2.5), make.real(1e300)},
        {make.null(VT_BIGINT), make.bigint(INT64_MIN), make.bigint(-4294967296LL), make.bigint(0),
         make.bigint(4294967296LL), make.bigint(INT64_MAX)},
        // CHAR columns: every stored text has the column's length.
        {make.null(VT_STRING), make.string("     "), make.string("A b  "), make.string("Ab   "),
         make.string("a    "), make.string("ab   "), make.string("abc\xe9 "),
         make.string("\xe9    ")},
        {make.null(VT_BINARY), make.binary(std::string("\x00\x00\x00", 3)),
         make.binary(std::string("\x00\x00\x01", 3)), make.binary(std::string("\x01\x00\x00", 3)),
         make.binary("\x7f\xff\xff"), make.binary(std::string("\x80\x00\x00", 3)),
         make.binary("\xff\xff\xff")},
        {make.null(VT_DATE), make.date(-1, 12, 31), make.date(1999, 12, 31), make.date(2000, 1, 1),
         make.date(2000, 2, 29), make.date(2000, 10, 1)},
        {make.null(VT_TIME), make.time(0, 0, 0), make.time(0, 0, 59), make.time(0, 1, 0),
         make.time(12, 30, 0), make.time(23, 59, 59)},
        {make.null(VT_TIMESTAMP), make.timestamp(1999, 12, 31, 23, 59, 59, 999999999),
         make.timestamp(2000, 1, 1, 0, 0, 0), make.timestamp(2000, 1, 1, 0, 0, 0, 1),
         make.timestamp(2000, 1, 1, 0, 0, 1), make.timestamp(2000, 1, 2, 0, 0, 0)},
        {make.null(VT_NUMERIC), make.numeric(1, 0, true, 1), make.numeric(25, 1, true),
         make.numeric(0, 0, true), make.numeric(0, 0), make.numeric(1, 3), make.numeric(15, 1),
         make.numeric(151, 2), make.numeric(0, 0, false, 1)},
        {make.null(VT_INTERVAL_YM), make.interval(SQL_IS_YEAR_TO_MONTH, true, 2, 0),
         make.interval(SQL_IS_YEAR_TO_MONTH, true, 1, 11), make.interval(SQL_IS_YEAR, false, 0),
         make.interval(SQL_IS_MONTH, false, 0, 11),
         make.interval(SQL_IS_YEAR_TO_MONTH, false, 1, 0),
         make.interval(SQL_IS_MONTH, false, 0, 13)},
        {make.null(VT_INTERVAL_DS), make.interval(SQL_IS_DAY, true, 1),
         make.interval(SQL_IS_SECOND, true, 0, 0, 0, 1, 500000000),
         make.interval(SQL_IS_SECOND, true, 0, 0, 0, 1, 200000000),
         make.interval(SQL_IS_MINUTE, false, 0, 0, 0),
         make.interval(SQL_IS_HOUR_TO_SECOND, false, 0, 0, 59, 59, 1),
         make.interval(SQL_IS_HOUR, false, 0, 1), make.interval(SQL_IS_DAY_TO_HOUR, false, 1, 1)},
    };
    for (const auto &sample : sorted) {
        std::vector<ExactRecord> records;
        for (Value *v : sample)
            records.push_back(exact_record(v, 32));
        for (size_t i = 0; i < sample.size(); ++i) {
            // Takes each pair in both directions and each value against itself, so a comparison
            // that is right one way round only, or not equal to itself, fails.
            for (size_t j = 0; j < sample.size(); ++j) {
                const int expected = i < j ? -1 : (i > j ? 1 : 0);
                // One expectation is used for the values and for their records, which ties
                // compare_dm to compare_values. The message takes the type from sample[1], since
                // sample[0] is the NULL and the first group's NULL is made without naming a type.
                EXPECT_EQ(sign(compare_values(sample[i], sample[j])), expected)
                    << "type " << sample[1]->value_type << ": " << i << " vs " << j;
                EXPECT_EQ(sign(compare_dm(records[i].get(), records[j].get())), expected)
                    << "type " << sample[1]->value_type << ": " << i << " vs " << j;
            }
        }
    }
}

// get_dm_length gives the data size without the header, so the fixed sizes agree with the
// round-trip lengths above: 4, 8, 19, 6, 16 and 28.
TEST(StoreSizes, DmLengthForEverySqlType) {
    struct Case {
        int32_t sql_type, column_length, default_length, expected;
    };
    // Types of fixed size ignore both lengths, character and binary types return the column
    // length, and the two long types return 0. Types with no rule hand back the default unchanged,
    // even -1: SQL_WCHAR with column length 10 and default 7 gives 7. 100 and 114 lie just outside
    // the interval codes.
    const Case cases[] = {
        {SQL_BIT, 1, 99, 4},
        {SQL_TINYINT, 3, 99, 4},
        {SQL_INTEGER, 10, 99, 4},
        {SQL_SMALLINT, 5, 99, 4},
        {SQL_BIGINT, 19, 99, 8},
        {SQL_FLOAT, 15, 99, 8},
        {SQL_REAL, 7, 99, 8},
        {SQL_DOUBLE, 15, 99, 8},
        {SQL_LONGVARBINARY, 40, 99, 0},
        {SQL_LONGVARCHAR, 40, 0, 0},
        {SQL_VARBINARY, 40, 99, 40},
        {SQL_BINARY, 16, 99, 16},
        {SQL_CHAR, 10, 99, 10},
        {SQL_VARCHAR, 40, 0, 40},
        {SQL_NUMERIC, 38, 99, 19},
        {SQL_DECIMAL, 10, 99, 19},
        {SQL_DATE, 10, 99, 6},
        {SQL_TIME, 8, 99, 6},
        {SQL_TYPE_DATE, 10, 99, 6},
        {SQL_TYPE_TIME, 8, 99, 6},
        {SQL_TIMESTAMP, 23, 99, 16},
        {SQL_TYPE_TIMESTAMP, 23, 99, 16},
        {SQL_INTERVAL_YEAR, 9, 99, 28},
        {SQL_INTERVAL_MINUTE_TO_SECOND, 9, 99, 28},
        {SQL_GUID, 16, 99, 99},
        {SQL_WCHAR, 10, 7, 7},
        {100, 9, 5, 5},
        {114, 9, 5, 5},
        {0, 9, -1, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(get_dm_length(c.sql_type, c.column_length, c.default_length), c.expected)
            << c.sql_type;
    // All thirteen interval codes give 28 even with both lengths 0, so the size comes from neither
    // argument.
    for (int32_t t = 101; t <= 113; ++t)
        EXPECT_EQ(get_dm_length(t, 0, 0), 28) << t;
}

TEST(StoreSizes, BufferLengthForEveryCType) {
    struct Case {
        int32_t c_type, expected;
    };
    // Text, binary and default types return the caller's length, the 10 passed below, while fixed
    // types ignore it. An unknown type gives 0, unlike get_dm_length, which falls back to its
    // default argument.
    const Case cases[] = {
        {SQL_C_UTINYINT, 1},
        {SQL_C_STINYINT, 1},
        {SQL_C_BIT, 1},
        {SQL_C_TINYINT, 1},
        {SQL_C_SSHORT, 2},
        {SQL_C_USHORT, 2},
        {SQL_C_SHORT, 2},
        {SQL_C_SLONG, 4},
        {SQL_C_ULONG, 4},
        {SQL_C_LONG, 4},
        {SQL_C_FLOAT, 4},
        {SQL_C_UBIGINT, 8},
        {SQL_C_SBIGINT, 8},
        {-5, 8},
        {6, 8},
        {SQL_C_DOUBLE, 8},
        {SQL_C_NUMERIC, 19},
        {3, 19},
        {SQL_C_DATE, 6},
        {SQL_C_TIME, 6},
        {SQL_C_TYPE_DATE, 6},
        {SQL_C_TYPE_TIME, 6},
        {SQL_C_TIMESTAMP, 16},
        {SQL_C_TYPE_TIMESTAMP, 16},
        {SQL_C_CHAR, 10},
        {SQL_C_BINARY, 10},
        {-3, 10},
        {12, 10},
        {SQL_C_DEFAULT, 10},
        {55, 0},
        {SQL_C_WCHAR, 0},
        {100, 0},
        {114, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(get_buffer_length(10, c.c_type), c.expected) << c.c_type;
    for (int32_t t = 101; t <= 113; ++t)
        EXPECT_EQ(get_buffer_length(10, t), 28) << t;
}

// The result is counted in the interval's smallest unit, and the fraction of a second is handed
// back separately.
TEST_F(Store, LongFromEveryIntervalType) {
    struct Case {
        const char *what;
        Value *interval;
        int32_t expected, fraction;
    };
    // Day to second 1 2:03:04 is 86400 + 7200 + 180 + 4 = 93784. The sign is not applied: minus 1
    // day 2:03 gives 1440 + 120 + 3 = 1563, so a caller who needs it must read it from the
    // interval. For the wrapping row, 30000 * 86400 = 2592000000, and less 4294967296 that is
    // -1702967296.
    const Case cases[] = {
        {"year", make.interval(SQL_IS_YEAR, false, 7), 7, 0},
        {"month", make.interval(SQL_IS_MONTH, false, 0, 13), 13, 0},
        {"day", make.interval(SQL_IS_DAY, true, 40), 40, 0},
        {"hour", make.interval(SQL_IS_HOUR, false, 0, 25), 25, 0},
        {"minute", make.interval(SQL_IS_MINUTE, false, 0, 0, 61), 61, 0},
        {"second", make.interval(SQL_IS_SECOND, false, 0, 0, 0, 5, 250000000), 5, 250000000},
        {"year to month", make.interval(SQL_IS_YEAR_TO_MONTH, false, 2, 3), 27, 0},
        {"day to hour", make.interval(SQL_IS_DAY_TO_HOUR, false, 1, 2), 26, 0},
        {"negative day to minute", make.interval(SQL_IS_DAY_TO_MINUTE, true, 1, 2, 3), 1563, 0},
        {"day to second", make.interval(SQL_IS_DAY_TO_SECOND, false, 1, 2, 3, 4, 7), 93784, 7},
        {"hour to minute", make.interval(SQL_IS_HOUR_TO_MINUTE, false, 0, 2, 30), 150, 0},
        {"hour to second", make.interval(SQL_IS_HOUR_TO_SECOND, false, 0, 1, 1, 1, 9), 3661, 9},
        {"minute to second", make.interval(SQL_IS_MINUTE_TO_SECOND, false, 0, 0, 2, 5, 1), 125, 1},
        // 32-bit arithmetic: 30000 days of seconds wrap.
        {"wrapping", make.interval(SQL_IS_DAY_TO_SECOND, false, 30000), -1702967296, 0},
        // Fields of other types are not read.
        {"hour ignores day", make.interval(SQL_IS_HOUR, false, 9, 3, 9, 9, 9), 3, 0},
    };
    for (const Case &c : cases) {
        // Starts at -1, so a 0 proves that the fraction is written even for types without seconds.
        int32_t fraction = -1;
        EXPECT_EQ(get_long_from_interval(c.interval, &fraction, -99), c.expected) << c.what;
        EXPECT_EQ(fraction, c.fraction) << c.what;
        // The fraction pointer may be null, and the result stays the same.
        EXPECT_EQ(get_long_from_interval(c.interval, nullptr, -99), c.expected) << c.what;
    }
    Value *unknown = make.interval(SQL_IS_DAY, false, 5);
    // 14 is one past the last interval code. The third argument, -99, then comes back as the
    // result, and the fraction is still set to 0.
    unknown->data.interval.interval_type = static_cast<SQLINTERVAL>(14);
    int32_t fraction = -1;
    EXPECT_EQ(get_long_from_interval(unknown, &fraction, -99), -99);
    EXPECT_EQ(fraction, 0);
}

} // namespace
