// ODBC string buffers, pooled copies, comparison and tokenising.
#include <cstring>
#include <string>
#include <vector>

#include "qbsupp/strfunc.h"
#include "strfunc_locale.h"
#include "support.h"

namespace {

// One call with all its results. The length is that of the whole source, whatever the size, so a
// caller can tell how large a buffer would have been enough.
struct CopyCase {
    const char *source; // null: a null source
    int32_t size;
    bool destination; // false: a null destination
    int result;
    const char *text; // what the destination holds
    int length;       // the full length reported
};

// Result 1 means that the text with its NUL did not fit: "hello" needs 6, and with 5 it becomes
// "hell". A null source acts as an empty one. Even the empty text gives 1 at size 0, since its
// terminator has no room. A null destination still gets the result and the length.
const CopyCase copy_cases[] = {
    {"hello", 6, true, 0, "hello", 5},
    {"hello", 5, true, 1, "hell", 5},
    {"hello", 1, true, 1, "", 5},
    {"hello", 0, true, 1, "\x7f", 5}, // no room: the destination is not touched
    {"hello", -4, true, 1, "\x7f", 5},
    {"hello", 6, false, 0, nullptr, 5},
    {"hello", 5, false, 1, nullptr, 5},
    {"", 1, true, 0, "", 0},
    {nullptr, 1, true, 0, "", 0},
    {"", 0, true, 1, "\x7f", 0},
};

// Runs one case through a variant with any length type and unit.
template <class Unit, class Length, class Copy> void check_variant(const char *name, Copy copy) {
    for (const CopyCase &c : copy_cases) {
        Unit buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), Unit{0x7f});
        // No row expects -99, so a length that was never stored is noticed.
        Length length = -99;
        int rc = copy(c.destination ? buffer : nullptr, c.size, &length, c.source);
        SCOPED_TRACE(std::string(name) + " source=" + (c.source ? c.source : "(null)") +
                     " size=" + std::to_string(c.size));
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(length, c.length);
        if (c.text) {
            size_t n = std::strlen(c.text);
            // For the rows that expect "\x7f" this compares one unit with the filler and thereby
            // shows that the buffer was not touched.
            for (size_t i = 0; i < n; ++i)
                EXPECT_EQ(buffer[i], static_cast<Unit>(static_cast<unsigned char>(c.text[i])));
            // An untouched buffer has no terminator to look for.
            if (std::strcmp(c.text, "\x7f") != 0) {
                EXPECT_EQ(buffer[n], Unit{0}) << "terminating NUL";
            }
        }
        // The largest size is 6, so the last of the 16 units is out of bounds for every row.
        EXPECT_EQ(buffer[15], Unit{0x7f}) << "written past the text";
        // Without a length pointer the result is the same.
        EXPECT_EQ(copy(c.destination ? buffer : nullptr, c.size, nullptr, c.source), c.result);
    }
}

TEST(StringBuffers, EveryCopyVariantFollowsTheSameRules) {
    // The length type has to match the variant's pointer parameter exactly, which is why it is a
    // template argument and not simply int.
    check_variant<char, SQLSMALLINT>("copy_str_buffer", copy_str_buffer);
    check_variant<char, SQLINTEGER>("copy_str_bufferi", copy_str_bufferi);
    check_variant<char, int>("copy_str_bufferl", copy_str_bufferl);
    check_variant<SQLWCHAR, int>("copy_nstr_bufferl", copy_nstr_bufferl);
}

TEST(StringBuffers, WideCopyWidensEachByteUnsigned) {
    SQLWCHAR wide[4];
    int length;
    // The letter A is written as \x41 because a plain A after \xe9 would be read as another
    // hexadecimal digit.
    EXPECT_EQ(copy_nstr_bufferl(wide, 4, &length, "\xe9\x41"), 0);
    // Where char is signed, this byte is negative, and widening it directly would give 0xFFE9 in a
    // 16-bit unit.
    EXPECT_EQ(wide[0], 0x00E9);
    EXPECT_EQ(wide[1], 0x0041);
    EXPECT_EQ(wide[2], 0);
    EXPECT_EQ(length, 2);
}

TEST(StringBuffers, AppendKeepsTheRunningLength) {
    struct Case {
        const char *start, *add;
        int32_t size;
        int result;
        const char *text;
        SQLSMALLINT length;
    };
    // The length grows by the full added text even when it is cut: 3 + 3 gives 6 with size 7 as
    // well as with 4. The caller can thus append several pieces and learn the total space needed
    // at the end.
    const Case cases[] = {
        {"abc", "def", 7, 0, "abcdef", 6},
        {"abc", "def", 6, 1, "abcde", 6},
        {"abc", "def", 4, 1, "abc", 6},
        {"abc", "def", 3, 1, "ab", 6}, // already full: the text ends at size - 1
        {"a", "bc", 4, 0, "abc", 3},
        {"", "", 1, 0, "", 0},
        {"abc", nullptr, 4, 0, "abc", 3},
    };
    for (const Case &c : cases) {
        char buffer[16];
        std::memset(buffer, 0x7f, sizeof buffer);
        std::strcpy(buffer, c.start);
        // The function continues from this value, so it must match the text already in the buffer.
        SQLSMALLINT length = static_cast<SQLSMALLINT>(std::strlen(c.start));
        EXPECT_EQ(cat_str_buffer(buffer, c.size, &length, c.add), c.result) << c.size;
        EXPECT_STREQ(buffer, c.text) << c.size;
        EXPECT_EQ(length, c.length) << c.size;
        EXPECT_EQ(buffer[15], 0x7f);
    }
}

TEST(StringBuffers, DuplicateCopiesIntoThePool) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    char source[] = "text";
    char *copy = string_duplicate(source, pool);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source);
    EXPECT_STREQ(copy, "text");
    // A null source gives an empty string, so null as a result is left to mean failure.
    EXPECT_STREQ(string_duplicate(nullptr, pool), "");
    EXPECT_EQ(string_duplicate("x", nullptr), nullptr);
    // Comes after the last use of the copies, which are not freed one by one.
    qb_mem_release_handle(pool);
    qbtest::sweep_alloc_failures([] {
        MemHandle *p = qb_mem_alloc_handle(nullptr);
        // The refused allocation may be the pool itself or, further on, the copy; both must show
        // up as null and not as a crash.
        if (!p) return;
        char *c = string_duplicate("abc", p);
        if (c) {
            EXPECT_STREQ(c, "abc");
        }
        qb_mem_release_handle(p);
    });
}

// The result tells only equal (0) from different (1). It gives no order, so it is of no use for
// sorting.
struct CompareCase {
    const char *a, *b;
    int result;
};

// Swapping "abc" and "abcd" gives 1 both times. Null equals null but not the empty string.
const CompareCase compare_cases[] = {
    {"Driver", "DRIVER", 0},   {"abc", "abcd", 1},        {"abcd", "abc", 1}, {nullptr, nullptr, 0},
    {"", nullptr, 1},          {nullptr, "", 1},          {"", "", 0},        {"a1_b", "A1_B", 0},
    {"abc", "abd", 1},         {"\xe9", "\xc9", 1}, // bytes above ASCII are not letters here
    {"caf\xe9", "CAF\xc9", 1}, {"caf\xe9", "CAF\xe9", 0}, {"uid", "UID", 0},
};

// Shared by two tests, so that the same table must hold under either locale.
void check_compare() {
    for (const CompareCase &c : compare_cases)
        EXPECT_EQ(string_compare(c.a, c.b), c.result)
            << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
}

TEST(StringBuffers, CompareIgnoresCaseOnly) {
    check_compare();
}

TEST(StringBuffers, CompareIsTheSameInALocaleWithOtherCaseTables) {
    // In Latin-1, \xe9 and \xc9 are the two cases of one letter, so a comparison through the
    // locale's tolower would call them equal. The table demands 1 for them here too.
    QBTEST_IN_GERMAN_LATIN1_LOCALE(locale);
    check_compare();
}

TEST(StringBuffers, TokeniseWithoutHiddenState) {
    struct Case {
        const char *text, *delimiters;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {";;a;b;", ";", {"a", "b"}},
        {"key=value;x", "=;", {"key", "value", "x"}},
        {"", ";", {}},
        {";;;", ";", {}},
        {"whole", ";", {"whole"}},
    };
    for (const Case &c : cases) {
        // Works on a copy, because tokenising writes NULs over the delimiters and the table's
        // literals must not be modified.
        std::string text = c.text;
        char *saved = nullptr;
        std::vector<std::string> got;
        // Only the first call passes the text; the following ones pass null and continue from
        // saved. Runs of delimiters yield no empty tokens, so ";;a;b;" gives just "a" and "b".
        for (char *t = safe_strtok(text.data(), c.delimiters, &saved); t;
             t = safe_strtok(nullptr, c.delimiters, &saved))
            got.emplace_back(t);
        EXPECT_EQ(got, c.tokens) << c.text;
        EXPECT_EQ(safe_strtok(nullptr, c.delimiters, &saved), nullptr) << "stays at the end";
    }
    // Two tokenisations interleaved do not disturb each other.
    char outer[] = "a,b", inner[] = "1 2";
    // Each text has its own position. With one shared position the third call would go on in "1 2"
    // and not return "b".
    char *so = nullptr, *si = nullptr;
    EXPECT_STREQ(safe_strtok(outer, ",", &so), "a");
    EXPECT_STREQ(safe_strtok(inner, " ", &si), "1");
    EXPECT_STREQ(safe_strtok(nullptr, ",", &so), "b");
    EXPECT_STREQ(safe_strtok(nullptr, " ", &si), "2");
}

} // namespace
