// The Value record: allocation paths, sharing and copying, accessors.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "qbsupp/longdata.h"
#include "qbsupp/numeric.h"
#include "qbsupp/parsetree.h"
#include "qbsupp/profile.h"
#include "qbsupp/value.h"
#include "support.h"

namespace {

// Follows a Value record through its life: NewValue picks a kind of block by the requested length,
// duplicate_value_ex adds a holder or makes a copy, duplicate_value serves for copies, and
// release_value drops one holder at a time. The fixture gives each test two pools, because sharing
// depends on the pool a value records. descriptor reads the pointer kept in the eight bytes before
// a block, which shows the block's own node type and use count. Other tests cover type mapping,
// accessors, setters and extract_select, and the last two run allocation and copying under a sweep
// of allocation failures.
MemBlock *descriptor(const void *p) {
    MemBlock *b;
    // The pointer is fetched with memcpy because p points at the payload, not at a MemBlock
    // pointer object. The offset of 8 equals sizeof b only where pointers are eight bytes wide.
    std::memcpy(&b, static_cast<const char *>(p) - 8, sizeof b);
    return b;
}

// Fixture with two independent pools: values are normally made in pool, and other is the target
// that makes sharing impossible. A new fixture object is built for each test, so no pool outlives
// its test.
class Values : public ::testing::Test {
  protected:
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    MemHandle *other = qb_mem_alloc_handle(nullptr);
    // Runs after the member initialisers have made both pools and before the test body allocates,
    // so the node cache is drained before the first NewValue.
    void SetUp() override { qbsupp::testing::drain_node_cache(); }
    // GoogleTest calls this even when an ASSERT has left the test body early, so both pools are
    // released on that path too. Many tests leave their values unreleased and count on this.
    void TearDown() override {
        qb_mem_release_handle(pool);
        qb_mem_release_handle(other);
    }

    // Makes a string that may be shared. One byte more than the text is requested so that the
    // terminator fits, but length leaves it out: "abc" requests 4 bytes, records length 3 and
    // copies 4 bytes. The text is measured with strlen, so it cannot carry a NUL inside.
    Value *string(MemHandle *p, const char *text) {
        int32_t n = static_cast<int32_t>(std::strlen(text));
        Value *v = NewValue(p, n + 1);
        v->value_type = VT_STRING;
        v->length = n;
        v->null_indicator = 0;
        v->no_share = 0;
        std::memcpy(v->data.text, text, static_cast<size_t>(n) + 1);
        return v;
    }
};

// The record itself is NODE_VALUE on each path; only the block's descriptor tells the paths apart.
// A request for 0 bytes gets a node without text, 1 to 127 bytes a node with an inline buffer, and
// 128 bytes or more a plain block with the text behind the record.
TEST_F(Values, ThreeAllocationPaths) {
    struct Case {
        int32_t length;
        int32_t cache_type; // node type of the block, -1 for a plain block
        bool inline_text;
    };
    // 127 and 128 stand on either side of the switch from a cached node to a plain block, so
    // moving that limit means changing both rows.
    const Case cases[] = {{0, NODE_VALUE, false},
                          {1, NODE_VALUE_INLINE, true},
                          {127, NODE_VALUE_INLINE, true},
                          {128, -1, true},
                          {5000, -1, true}};
    for (const Case &c : cases) {
        Value *v = NewValue(pool, c.length);
        ASSERT_NE(v, nullptr) << c.length;
        EXPECT_EQ(v->node_type, NODE_VALUE) << c.length;
        EXPECT_EQ(v->pool, pool);
        // ref_count holds the holders beyond the first, so a fresh value with one holder has 0,
        // not 1.
        EXPECT_EQ(v->ref_count, 0);
        EXPECT_EQ(v->long_buffer, nullptr);
        EXPECT_EQ(descriptor(v)->node_type, c.cache_type) << c.length;
        EXPECT_EQ(v->inline_data, c.inline_text ? 1 : 0) << c.length;
        if (c.inline_text) {
            EXPECT_EQ(v->data.text, v->inline_buffer);
            // A request for 1 byte is still written with 128 bytes, since an inline buffer has at
            // least that much room; the 5000-byte request is written in full. A block allocated
            // too small would be overrun here.
            std::memset(v->data.text, 'x', static_cast<size_t>(std::max(c.length, 128)));
        }
    }
}

// duplicate_value_ex returns the same record only if the target pool is the one the value records
// and no_share is 0. Failing either condition gives a separate record with its own text.
TEST_F(Values, SharingWithinAPoolAndCopyingAcross) {
    Value *v = string(pool, "abc");
    EXPECT_EQ(duplicate_value_ex(pool, v), v);
    EXPECT_EQ(v->ref_count, 1);
    Value *across = duplicate_value_ex(other, v);
    ASSERT_NE(across, v);
    EXPECT_EQ(across->pool, other);
    // The value already has a second holder at this point. Setting no_share leaves that holder in
    // place and affects only later duplications; the copy made next starts with no_share 0 and
    // could itself be shared.
    v->no_share = 1;
    Value *unshared = duplicate_value_ex(pool, v);
    ASSERT_NE(unshared, v);
    EXPECT_EQ(unshared->no_share, 0);
    EXPECT_EQ(unshared->ref_count, 0);

    // The copy has its own text.
    unshared->data.text[0] = 'X';
    EXPECT_STREQ(v->data.text, "abc");
    EXPECT_STREQ(across->data.text, "abc");
    EXPECT_EQ(across->data.text, across->inline_buffer);

    // Two releases free a value shared once.
    release_value(pool, v);
    EXPECT_EQ(v->ref_count, 0);
    // This release takes away the last holder, so v must not be read after it. The check accepts
    // zero as well as a negative figure.
    long before = qbtest::live_after([&] { release_value(pool, v); });
    EXPECT_LE(before, 0);
}

// Covers the two contents a naive copy would get wrong: bytes that begin with a NUL, and text too
// long for an inline node.
TEST_F(Values, CopiesOfBinariesAndLongStrings) {
    Value *bin = NewValue(pool, 5);
    bin->value_type = VT_BINARY;
    // A binary records its size in both length and binary_length. Its first byte is NUL, so a copy
    // that went by strlen would carry nothing over, which is why the check uses memcmp on all 4
    // bytes.
    bin->length = bin->binary_length = 4;
    bin->null_indicator = 0;
    std::memcpy(bin->data.binary, "\0\1\2\3", 4);
    Value *copy = duplicate_value(other, bin);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy->data.binary, "\0\1\2\3", 4), 0);
    EXPECT_NE(copy->data.binary, bin->data.binary);

    std::string big(300, 'q');
    Value *text = string(pool, big.c_str());
    Value *big_copy = duplicate_value(pool, text);
    ASSERT_NE(big_copy, nullptr);
    EXPECT_EQ(descriptor(big_copy)->node_type, -1); // 301 bytes: a plain block
    // Building a std::string from the pointer stops at the terminator, so this also fails if the
    // copy left out the closing NUL after the 300 characters.
    EXPECT_EQ(std::string(big_copy->data.text), big);
}

// A null source is not an error: the result is a real record of type VT_NULL with null_indicator
// -1, and both duplicate functions behave alike. Callers can therefore read the result without
// testing the source, provided the allocation succeeded.
TEST_F(Values, CopyOfNothingIsANullValue) {
    Value *v = duplicate_value(pool, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value_type, VT_NULL);
    EXPECT_EQ(v->null_indicator, -1);
    EXPECT_EQ(v->long_buffer, nullptr);
    EXPECT_EQ(v->ref_count, 0);
    EXPECT_EQ(duplicate_value_ex(pool, nullptr)->value_type, VT_NULL);
}

// The text of a long value lives in its long buffer, so the record is requested with length 0.
// Sharing the record also adds a use to the buffer's block, while a copy into another pool gets a
// different buffer with the same content.
TEST_F(Values, LongValuesShareTheirFile) {
    ProfileContext *profile = open_registry();
    ASSERT_NE(profile, nullptr);
    Value *v = NewValue(pool, 0);
    v->value_type = VT_LONG_VARCHAR;
    v->null_indicator = 0;
    v->no_share = 0;
    v->long_buffer = allocate_long_buffer(pool, 0, 0, profile, SQL_LONGVARCHAR);
    ASSERT_NE(v->long_buffer, nullptr);
    ASSERT_EQ(append_to_long_buffer(v->long_buffer, "long text", SQL_NTS), 0);

    Value *shared = duplicate_value_ex(pool, v);
    ASSERT_EQ(shared, v);
    // One use belongs to the first holder and one to the second, so the buffer's count is one
    // higher than the record's ref_count of 1.
    EXPECT_EQ(descriptor(v->long_buffer)->uses, 2);

    Value *copy = duplicate_value(other, v);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->long_buffer, nullptr);
    EXPECT_NE(copy->long_buffer, v->long_buffer);
    // A long buffer is read from a current place, so it is set back to the start before
    // extraction; otherwise the result would depend on where the copy's place happened to be.
    rewind_long_buffer(copy->long_buffer);
    char text[32];
    int32_t length = 0;
    EXPECT_EQ(extract_from_long_buffer(copy->long_buffer, text, sizeof text, &length, 0), 0);
    EXPECT_STREQ(text, "long text");

    // v has two holders, hence two releases into its own pool, while the copy is released into
    // other. The registry is closed last because both buffers stem from the open profile.
    release_value(pool, v);
    release_value(pool, v); // the record goes with the last holder
    release_value(other, copy);
    close_registry(profile);
}

// Each kind of value with a buffer, shared within its pool and copied into
// another pool or when it may not be shared: a copy has its own bytes (or
// its own place in the shared file), records its own pool, and every holder
// releases once.
TEST_F(Values, SharingAndCopyingEveryKindOfBuffer) {
    ProfileContext *profile = open_registry();
    ASSERT_NE(profile, nullptr);
    struct Kind {
        const char *what;
        int32_t type;
    };
    const Kind kinds[] = {{"string", VT_STRING},
                          {"binary", VT_BINARY},
                          {"long text", VT_LONG_VARCHAR},
                          {"long binary", VT_LONG_VARBINARY}};
    const char content[] = "a\0b'cd"; // 6 bytes, a NUL among them
    // Builds a value of the given type holding the same content, with no_share 0 so that the
    // caller can test sharing first. Strings and binaries go into the record's inline buffer, the
    // long types into a long buffer filled by an append of 6 bytes.
    auto make = [&](int32_t type) {
        Value *v;
        if (type == VT_STRING || type == VT_BINARY) {
            // Seven bytes take the 6 of content and the literal's own terminator. The string then
            // counts 1 byte, as the NUL follows the 'a', and the binary counts all 6.
            v = NewValue(pool, 7);
            std::memcpy(v->data.text, content, 7);
            v->length = type == VT_STRING ? 1 : 6; // a string ends at its NUL
            v->binary_length = type == VT_BINARY ? 6 : 0;
        } else {
            v = NewValue(pool, 0);
            v->long_buffer = allocate_long_buffer(
                pool, 0, 0, profile, type == VT_LONG_VARCHAR ? SQL_LONGVARCHAR : SQL_LONGVARBINARY);
            // An ASSERT would not compile here, since it returns without a value and this lambda
            // returns a Value pointer.
            EXPECT_NE(v->long_buffer, nullptr);
            EXPECT_EQ(append_to_long_buffer(v->long_buffer, content, 6), 0);
            v->length = v->binary_length = 0;
        }
        v->value_type = type;
        v->null_indicator = 0;
        v->no_share = 0;
        // precision and driver_words[3] are given unusual values so that a copy which dropped
        // these fields would be noticed.
        v->precision = 17;
        v->driver_words[3] = 99;
        return v;
    };
    // Returns the content as bytes. For the long types it rewinds the buffer and reads it to the
    // end, so calling it moves that value's reading place.
    auto read_all = [](const Value *v) {
        if (v->value_type == VT_STRING) return std::string(v->data.text, 1);
        if (v->value_type == VT_BINARY) return std::string(v->data.text, 6);
        rewind_long_buffer(v->long_buffer);
        char piece[16];
        int32_t remaining = 0;
        // The 16-byte piece has room for all 6 bytes, so one call is enough and remaining can
        // serve as the byte count. With a smaller piece the two numbers could differ.
        int32_t rc = extract_from_long_buffer(v->long_buffer, piece, sizeof piece, &remaining,
                                              v->value_type == VT_LONG_VARBINARY);
        EXPECT_EQ(rc, 0);
        return std::string(piece, static_cast<size_t>(remaining));
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what);
        const std::string expected = k.type == VT_STRING ? "a" : std::string(content, 6);

        // Shared: the same record, one more holder; two releases free it.
        Value *v = make(k.type);
        EXPECT_EQ(duplicate_value_ex(pool, v), v);
        EXPECT_EQ(v->ref_count, 1);
        release_value(pool, v);
        EXPECT_EQ(v->ref_count, 0);
        // One of two holders is gone, and the content must still be whole. A release that freed
        // the buffer with the first holder would show here.
        EXPECT_EQ(read_all(v), expected);

        // Copied: into another pool, and within the pool when no_share is set.
        for (MemHandle *into : {other, pool}) {
            // In the first round no_share is 0 and only the foreign pool forces a copy. In the
            // second the pool matches, so no_share 1 is the one thing that prevents sharing.
            v->no_share = into == pool;
            Value *copy = duplicate_value_ex(into, v);
            ASSERT_NE(copy, nullptr);
            ASSERT_NE(copy, v);
            EXPECT_EQ(copy->pool, into);
            // In the second round the source has no_share 1, so this shows that the flag is reset
            // and not carried over to the copy.
            EXPECT_EQ(copy->no_share, 0);
            EXPECT_EQ(copy->ref_count, 0);
            EXPECT_EQ(copy->value_type, k.type);
            EXPECT_EQ(copy->precision, 17);
            EXPECT_EQ(copy->driver_words[3], 99);
            EXPECT_EQ(read_all(copy), expected);
            if (k.type == VT_STRING || k.type == VT_BINARY) {
                EXPECT_EQ(copy->data.text, copy->inline_buffer);
                EXPECT_EQ(copy->inline_data, 1);
                copy->data.text[0] = 'X';
                EXPECT_EQ(read_all(v), expected) << "the copy has its own bytes";
            } else if (into == pool) {
                // In its own pool the buffer is the same block with one more use.
                EXPECT_EQ(copy->long_buffer, v->long_buffer);
            } else {
                // Buffers cannot be shared across pools: the copy's holder must be able to release
                // it without touching the source's pool.
                EXPECT_NE(copy->long_buffer, v->long_buffer);
                // Reading the copy to its end leaves the source's place alone.
                char piece[4];
                int32_t remaining = 0;
                rewind_long_buffer(v->long_buffer);
                // Takes 3 of the source's 6 bytes and so parks its place in the middle before the
                // copy is read. The last argument is 1 for long text as well, so both long kinds
                // are read the same way.
                extract_from_long_buffer(v->long_buffer, piece, 3, &remaining, 1);
                EXPECT_EQ(read_all(copy), expected);
                extract_from_long_buffer(v->long_buffer, piece, sizeof piece, &remaining, 1);
                // 6 bytes less the 3 already taken leaves 3. If the copy shared the source's
                // place, read_all would have moved it to the end and nothing would be left.
                EXPECT_EQ(remaining, 3);
            }
            // The copy goes back to the pool it records, which is into, not to the pool of its
            // source.
            release_value(into, copy);
        }
        release_value(pool, v);
    }
    close_registry(profile);
}

// Several SQL types fall on one value type, so the mapping cannot be reversed. A code outside the
// table gives VT_NONE; 100 and 114 check the numbers just outside the interval codes 101 to 113.
TEST_F(Values, SqlTypesMapToValueTypes) {
    struct Case {
        int32_t sql, value;
    };
    const Case cases[] = {
        {SQL_BIT, VT_INTEGER},
        {SQL_TINYINT, VT_INTEGER},
        {SQL_INTEGER, VT_INTEGER},
        {SQL_SMALLINT, VT_INTEGER},
        {SQL_BIGINT, VT_BIGINT},
        {SQL_LONGVARBINARY, VT_LONG_VARBINARY},
        {SQL_VARBINARY, VT_BINARY},
        {SQL_BINARY, VT_BINARY},
        {SQL_LONGVARCHAR, VT_LONG_VARCHAR},
        {SQL_CHAR, VT_STRING},
        {SQL_VARCHAR, VT_STRING},
        {SQL_NUMERIC, VT_NUMERIC},
        {SQL_DECIMAL, VT_NUMERIC},
        {SQL_FLOAT, VT_DOUBLE},
        {SQL_REAL, VT_DOUBLE},
        {SQL_DOUBLE, VT_DOUBLE},
        {SQL_DATE, VT_DATE},
        {SQL_TYPE_DATE, VT_DATE},
        {SQL_TIME, VT_TIME},
        {SQL_TYPE_TIME, VT_TIME},
        {SQL_TIMESTAMP, VT_TIMESTAMP},
        {SQL_TYPE_TIMESTAMP, VT_TIMESTAMP},
        {101, VT_INTERVAL_YM},
        {102, VT_INTERVAL_YM},
        {107, VT_INTERVAL_YM},
        {SQL_WCHAR, VT_NONE},
        {0, VT_NONE},
        {114, VT_NONE},
        {100, VT_NONE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sql_to_value_type(c.sql), c.value) << c.sql;
    // These are the codes from 103 to 113 without 107, which is a year-month interval. A plain
    // range test over 103 to 113 would misplace it.
    for (int32_t sql : {103, 104, 105, 106, 108, 109, 110, 111, 112, 113})
        EXPECT_EQ(sql_to_value_type(sql), VT_INTERVAL_DS) << sql;
}

// Reads each record through all the getters, whatever its type. A null_indicator of -1 overrides
// the data: numbers come out as 0, text as "" and truth as TV_UNKNOWN. Types with no conversion,
// such as dates and intervals, also give 0 and "", but their truth still follows the bytes under
// the integer member.
TEST_F(Values, AccessorsForEveryType) {
    struct Case {
        const char *what;
        int32_t type;
        int32_t null_indicator;
        // Captureless lambdas convert to this plain function pointer. The text fills point
        // data.text at string literals, which the record does not own, so the getters must only
        // read them.
        void (*fill)(Value *);
        int32_t as_int;
        int64_t as_bigint;
        double as_double;
        const char *as_text;
        int32_t truth; // the integer member's, whatever the type
    };
    constexpr int32_t no_truth = -1; // a pointer in the data area: not checked
    // Text is read as far as it makes a number: " 42abc" gives 42, and "2.5e1x" gives 2 as an
    // integer but 25.0 as a double. Doubles lose their fraction toward zero, so -2.7 gives -2, and
    // 1e300 or NaN gives the smallest integer of each width. 99999999999 is 23 * 2^32 +
    // 1215752191, hence its 32-bit result.
    const Case cases[] = {
        {"integer", VT_INTEGER, 0, [](Value *v) { v->data.integer = -7; }, -7, -7, -7.0, "",
         TV_TRUE},
        {"zero", VT_INTEGER, 0, [](Value *v) { v->data.integer = 0; }, 0, 0, 0.0, "", TV_FALSE},
        {"bit", VT_BIT_STRING, 0, [](Value *v) { v->data.integer = 1; }, 1, 1, 1.0, "", TV_TRUE},
        {"double", VT_DOUBLE, 0, [](Value *v) { v->data.real = -2.7; }, -2, -2, -2.7, "", TV_TRUE},
        {"huge double", VT_DOUBLE, 0, [](Value *v) { v->data.real = 1e300; }, INT32_MIN, INT64_MIN,
         1e300, "", TV_TRUE},
        {"nan", VT_DOUBLE, 0, [](Value *v) { v->data.real = NAN; }, INT32_MIN, INT64_MIN, NAN, "",
         no_truth},
        {"text", VT_STRING, 0, [](Value *v) { v->data.text = const_cast<char *>(" 42abc"); }, 42,
         42, 42.0, " 42abc", TV_TRUE},
        {"text beyond 32 bits", VT_STRING, 0,
         [](Value *v) { v->data.text = const_cast<char *>("99999999999"); },
         1215752191 /* the low 32 bits, as atoi gives them */, INT64_C(99999999999), 99999999999.0,
         "99999999999", TV_TRUE},
        {"real text", VT_STRING, 0, [](Value *v) { v->data.text = const_cast<char *>("2.5e1x"); },
         2, 2, 25.0, "2.5e1x", TV_TRUE},
        {"numeric", VT_NUMERIC, 0,
         [](Value *v) { create_numeric("-123.75", &v->data.numeric, 10, 2); }, -123, -123, -123.75,
         "", TV_TRUE},
        {"bigint", VT_BIGINT, 0, [](Value *v) { v->data.bigint = (INT64_C(1) << 32) + 5; }, 5,
         (INT64_C(1) << 32) + 5, 4294967301.0, "", TV_TRUE},
        {"date", VT_DATE, 0,
         [](Value *v) {
             v->data.date = {2000, 1, 2};
         },
         0, 0, 0.0, "", TV_TRUE},
        {"time", VT_TIME, 0,
         [](Value *v) {
             v->data.time = {12, 30, 0};
         },
         0, 0, 0.0, "", TV_TRUE},
        {"timestamp", VT_TIMESTAMP, 0,
         [](Value *v) { v->data.timestamp = {2001, 2, 3, 4, 5, 6, 7}; }, 0, 0, 0.0, "", TV_TRUE},
        {"binary", VT_BINARY, 0, [](Value *v) { v->data.text = const_cast<char *>("42"); }, 0, 0,
         0.0, "", no_truth},
        {"interval", VT_INTERVAL_DS, 0,
         [](Value *v) {
             v->data.interval.interval_type = SQL_IS_DAY;
             v->data.interval.intval.day_second.day = 5;
         },
         0, 0, 0.0, "", TV_TRUE},
        {"NULL literal", VT_NULL, 0, [](Value *) {}, 0, 0, 0.0, "", TV_FALSE},
        {"USER", VT_USER, 0, [](Value *) {}, 0, 0, 0.0, "", TV_FALSE},
        {"long text", VT_LONG_VARCHAR, 0, [](Value *v) { v->data.text = const_cast<char *>("7"); },
         0, 0, 0.0, "", no_truth},
        {"string without text", VT_STRING, 0, [](Value *) {}, 0, 0, 0.0, "", TV_FALSE},
        {"null integer", VT_INTEGER, -1, [](Value *v) { v->data.integer = 9; }, 0, 0, 0.0, "",
         TV_UNKNOWN},
        {"null text", VT_STRING, -1, [](Value *v) { v->data.text = const_cast<char *>("5"); }, 0, 0,
         0.0, "", TV_UNKNOWN},
        {"null numeric", VT_NUMERIC, -1,
         [](Value *v) { create_numeric("5", &v->data.numeric, 10, 0); }, 0, 0, 0.0, "", TV_UNKNOWN},
        {"null double", VT_DOUBLE, -1, [](Value *v) { v->data.real = 5; }, 0, 0, 0.0, "",
         TV_UNKNOWN},
        {"null bigint", VT_BIGINT, -1, [](Value *v) { v->data.bigint = 5; }, 0, 0, 0.0, "",
         TV_UNKNOWN},
        {"null bit", VT_BIT_STRING, -1, [](Value *v) { v->data.integer = 1; }, 0, 0, 0.0, "",
         TV_UNKNOWN},
        {"null date", VT_DATE, -1,
         [](Value *v) {
             v->data.date = {2000, 1, 2};
         },
         0, 0, 0.0, "", TV_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Value *v = NewValue(pool, 0);
        // "NULL literal", "USER" and "string without text" fill in nothing, so their expected
        // TV_FALSE needs a zeroed data area. For the string it also means a null text pointer,
        // which must read as "" and 0.
        std::memset(&v->data, 0, sizeof v->data);
        v->value_type = c.type;
        v->null_indicator = c.null_indicator;
        c.fill(v);
        EXPECT_EQ(get_int_from_value(v), c.as_int);
        EXPECT_EQ(get_bigint_from_value(v), c.as_bigint);
        // NaN is unequal to itself, so the ordinary comparison would fail even on a correct
        // result.
        if (std::isnan(c.as_double))
            EXPECT_TRUE(std::isnan(get_double_from_value(v)));
        else
            EXPECT_DOUBLE_EQ(get_double_from_value(v), c.as_double);
        EXPECT_STREQ(get_string_from_value(v), c.as_text);
        if (c.truth != no_truth) {
            EXPECT_EQ(get_trivalue_from_value(v), c.truth);
        }
    }
}

// set_trivalue_in_value turns any record into a VT_INTEGER. TV_UNKNOWN is expressed by
// null_indicator alone, which is why the old 55 stays in the data, and a definite truth value
// clears the indicator again.
TEST_F(Values, TruthValues) {
    Value *v = NewValue(pool, 0);
    v->value_type = VT_DOUBLE;
    v->null_indicator = 0;
    v->data.integer = 55;
    set_trivalue_in_value(v, TV_UNKNOWN);
    EXPECT_EQ(v->value_type, VT_INTEGER);
    EXPECT_EQ(v->null_indicator, -1);
    EXPECT_EQ(v->data.integer, 55); // left as it was
    EXPECT_EQ(get_trivalue_from_value(v), TV_UNKNOWN);
    EXPECT_EQ(set_trivalue_in_value(v, TV_TRUE), v);
    EXPECT_EQ(v->null_indicator, 0);
    EXPECT_EQ(v->data.integer, 1);
    // 7 is passed as a number that is no truth value; it is stored as 0 and reads back as
    // TV_FALSE.
    set_trivalue_in_value(v, 7);
    EXPECT_EQ(v->data.integer, 0);
    EXPECT_EQ(get_trivalue_from_value(v), TV_FALSE);
}

// set_value_to_double converts to the type the record already has and never changes that type.
// Integers are cut toward zero: -9.9 becomes -9.
TEST_F(Values, StoringDoublesByType) {
    Value *v = NewValue(pool, 0);
    v->null_indicator = 0;
    v->value_type = VT_INTEGER;
    EXPECT_EQ(set_value_to_double(v, -9.9)->data.integer, -9);
    v->value_type = VT_BIGINT;
    EXPECT_EQ(set_value_to_double(v, 1e12 + 0.5)->data.bigint, INT64_C(1000000000000));
    v->value_type = VT_DOUBLE;
    EXPECT_EQ(set_value_to_double(v, 0.25)->data.real, 0.25);
    v->value_type = VT_NUMERIC;
    // The numeric has to exist beforehand, because its scale of 3 decides how the double is
    // rounded when it is stored.
    create_numeric("0", &v->data.numeric, 12, 3);
    set_value_to_double(v, 2.0625);
    char text[32];
    numeric_to_string(&v->data.numeric, text, sizeof text, nullptr);
    EXPECT_STREQ(text, "2.062"); // 2062.5 at the own scale of 3, an exact half: to even
    v->value_type = VT_DATE;
    v->data.date = {1999, 12, 31};
    // A date cannot take a double, so the call leaves the record's data alone.
    set_value_to_double(v, 5.0);
    EXPECT_EQ(v->data.date.year, 1999);
}

// Every field is copied, the driver's words included, but for the
// destination's holders and pool: otherwise a release could free it under
// another holder, and duplicate_value_ex could share it into a pool it does
// not live in.
TEST_F(Values, IntervalCopyTakesEveryFieldButItsHoldersAndPool) {
    Value *source = NewValue(other, 0), *destination = NewValue(pool, 0);
    // Everything after node_type is cleared, padding included, because the whole record is
    // compared byte by byte later. The pool is wiped with the rest and has to be set again.
    std::memset(reinterpret_cast<char *>(source) + sizeof source->node_type, 0,
                sizeof(Value) - sizeof source->node_type);
    source->pool = other;
    source->value_type = VT_INTERVAL_DS;
    source->leading_precision = 5;
    source->seconds_precision = 3;
    source->driver_words[2] = 77;
    source->data.interval.interval_type = SQL_IS_DAY_TO_SECOND;
    source->data.interval.intval.day_second.day = 12;
    destination->ref_count = 1; // shared once
    set_value_to_interval(destination, source);

    Value expected;
    // memcpy carries the padding bytes over as well, which a member-by-member assignment need not
    // do; the memcmp depends on them. Only ref_count and pool are then set to what the destination
    // had before.
    std::memcpy(&expected, source, sizeof expected);
    expected.ref_count = 1;
    expected.pool = pool;
    EXPECT_EQ(std::memcmp(destination, &expected, sizeof expected), 0);
    // The source lived in other, the destination lives in pool. Had the copy taken over the
    // source's pool, this call would have shared the record into other.
    EXPECT_NE(duplicate_value_ex(other, destination), destination);
    release_value(pool, destination);
    EXPECT_EQ(destination->ref_count, 0) << "the other holder still has it";
}

// extract_select goes from a table reference to its derived table, and from a join through its
// table_reference to the same place. A join without a table reference gives null.
TEST_F(Values, SelectOfTableReferencesAndJoins) {
    Node query{NODE_SELECT_STATEMENT};
    TableReference ref{};
    ref.node_type = NODE_TABLE_REFERENCE;
    ref.derived_table = &query;
    QualifiedJoin join{};
    join.node_type = NODE_QUALIFIED_JOIN;
    join.table_reference = reinterpret_cast<Node *>(&ref);
    EXPECT_EQ(extract_select(reinterpret_cast<Node *>(&ref)), &query);
    EXPECT_EQ(extract_select(reinterpret_cast<Node *>(&join)), &query);
    join.table_reference = nullptr;
    EXPECT_EQ(extract_select(reinterpret_cast<Node *>(&join)), nullptr);
}

TEST(ValueAllocation, EveryAllocationFailsCleanly) {
    qbtest::sweep_alloc_failures([] {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        if (!pool) return;
        // The lengths reach the three allocation paths in turn: a plain node for 0, an inline node
        // for 10 and a plain block for 200.
        for (int32_t length : {0, 10, 200}) {
            Value *v = NewValue(pool, length);
            if (!v) continue;
            v->value_type = length ? VT_STRING : VT_INTEGER;
            v->length = length ? length - 1 : 0;
            v->null_indicator = 0;
            v->no_share = 0;
            if (length) std::memset(v->data.text, 'a', static_cast<size_t>(length));
            // The terminator overwrites the last filled byte: for 10 bytes that leaves nine
            // letters, matching the recorded length of 9.
            if (length) v->data.text[length - 1] = '\0';
            Value *copy = duplicate_value(pool, v);
            if (copy) {
                EXPECT_EQ(copy->value_type, v->value_type);
            }
            // When the duplication failed, copy is null, so release_value has to accept a null
            // pointer.
            release_value(pool, copy);
            release_value(pool, v);
        }
        release_value(pool, duplicate_value(pool, nullptr));
        qb_mem_release_handle(pool);
    });
}

// Copies and shares into a pool of their own, of every kind of source; the
// long value's copy clones its buffer into the new pool.
TEST(ValueAllocation, EveryCopyFailsCleanly) {
    // The sources are built before the sweep starts, so the swept failures fall on the copying and
    // not on the setup.
    MemHandle *home = qb_mem_alloc_handle(nullptr);
    ProfileContext *profile = open_registry();
    ASSERT_NE(profile, nullptr);
    Value *text = NewValue(home, 300), *number = NewValue(home, 0), *long_text = NewValue(home, 0);
    for (Value *v : {text, number, long_text}) {
        // Clears the fields between node_type and inline_data. The text is written through
        // data.text further down, so that pointer must lie outside the cleared range.
        std::memset(reinterpret_cast<char *>(v) + sizeof v->node_type, 0,
                    offsetof(Value, inline_data) - sizeof v->node_type);
        v->pool = home;
    }
    text->value_type = VT_STRING;
    text->inline_data = 1;
    text->length = 299;
    std::memset(text->data.text, 't', 299);
    text->data.text[299] = '\0';
    number->value_type = VT_BIGINT;
    number->data.bigint = 5;
    long_text->value_type = VT_LONG_VARCHAR;
    long_text->long_buffer = allocate_long_buffer(home, 0, 0, profile, SQL_LONGVARCHAR);
    ASSERT_NE(long_text->long_buffer, nullptr);
    ASSERT_EQ(append_to_long_buffer(long_text->long_buffer, "long", SQL_NTS), 0);

    const long clean = qbtest::sweep_alloc_failures([&] {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        if (!pool) return;
        for (Value *v : {text, number, long_text}) {
            Value *copy = duplicate_value(pool, v);
            if (copy) {
                EXPECT_EQ(copy->pool, pool);
                if (v == long_text) {
                    EXPECT_NE(copy->long_buffer, nullptr);
                }
            }
            // If the copy failed, this duplicates a null pointer and may yield a separate NULL
            // record. Otherwise share and copy are one record with two holders. In both cases one
            // release for each variable is right.
            Value *share = duplicate_value_ex(pool, copy);
            if (copy) {
                EXPECT_EQ(share, copy);
            }
            release_value(pool, share);
            release_value(pool, copy);
        }
        qb_mem_release_handle(pool);
    });
    EXPECT_GE(clean, 4); // the pool, three records and a long buffer
    // home goes before the registry is closed, since the long value's buffer was allocated with
    // that profile.
    qb_mem_release_handle(home);
    close_registry(profile);
}

} // namespace
