// Wide characters at the edge: UTF-8 inside, UTF-16 outside, ODBC's length
// units, and buffers never cut inside a character.
#include <cstring>

#include "fake_source.h"
#include "kit.h"

using fake::Session;

namespace {

std::u16string wide(const SQLWCHAR *w) {
    std::u16string s;
    while (*w)
        s += (char16_t)*w++;
    return s;
}

TEST(Unicode, TextRoundTripsThroughUtf16) {
    struct Case {
        const char *utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},         {"plain", u"plain"},     {"Zoë Brontë", u"Zoë Brontë"},
        {"李伟", u"李伟"}, {"😀 and €", u"😀 and €"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(qbd::utf8_to_utf16(c.utf8), c.utf16);
        std::vector<SQLWCHAR> units(c.utf16.begin(), c.utf16.end());
        EXPECT_EQ(qbd::utf16_to_utf8(units.data(), (SQLLEN)units.size()), c.utf8);
    }
}

TEST(Unicode, IllFormedInputBecomesReplacementCharacters) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"a\xff"
         "b",
         u"a\uFFFDb"},         // not a lead byte
        {"a\xc3", u"a\uFFFD"}, // cut sequence at the end
        {"\xe6\x9d"
         "x",
         u"\uFFFD\uFFFDx"},                      // cut sequence, then more text
        {"\xc0\xaf", u"\uFFFD\uFFFD"},           // overlong "/"
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"}, // a surrogate written as UTF-8
    };
    for (const Case &c : cases)
        EXPECT_EQ(qbd::utf8_to_utf16(c.utf8), c.utf16);
    const SQLWCHAR lone[] = {'a', 0xD800, 'b', 0xDC00};
    EXPECT_EQ(qbd::utf16_to_utf8(lone, 4), "a\xEF\xBF\xBD"
                                           "b\xEF\xBF\xBD");
}

TEST(Unicode, BuffersAreCutOnCharacterBoundaries) {
    struct Case {
        const char *text;
        bool wide;
        SQLLEN size;      // in the buffer's unit
        const char *kept; // UTF-8 of what the buffer holds
        SQLLEN full;      // the length reported
        bool cut;
    };
    const Case cases[] = {
        {"Zoë", false, 16, "Zoë", 4, false},
        {"Zoë", false, 4, "Zo", 4, true}, // "ë" needs two bytes: not half of it
        {"李伟", false, 5, "李", 6, true},
        {"😀x", true, 2, "", 3, true}, // one unit of room: not half a pair
        {"😀x", true, 3, "😀", 3, true},
        {"😀x", true, 4, "😀x", 3, false},
        {"abc", true, 0, "", 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char narrow[32];
        SQLWCHAR w[32];
        std::memset(narrow, 'Z', sizeof narrow);
        qbd::StrOut out{c.wide ? (void *)w : (void *)narrow, c.size, c.wide, false};
        SQLLEN full = -1;
        EXPECT_EQ(qbd::put_string(c.text, out, &full), c.cut);
        EXPECT_EQ(full, c.full);
        if (c.size > 0) {
            std::string kept = c.wide ? qbd::utf16_to_utf8(w, (SQLLEN)wide(w).size()) : narrow;
            EXPECT_EQ(kept, c.kept);
        }
    }
}

TEST(Unicode, WideEntryPointsCountTheirUnits) {
    Session s;
    // Arguments in characters: the query names a table and column in NTS or counted form.
    const std::u16string query = u"SELECT \"Titel_é\" FROM \"Bücher\" -- trailing";
    std::vector<SQLWCHAR> q(query.begin(), query.end());
    ASSERT_EQ(SQLExecDirectW(s.stmt, q.data(), (SQLINTEGER)(q.size() - 12)), SQL_SUCCESS);
    SQLWCHAR name[8];
    SQLSMALLINT length = 0, type, digits, nullable;
    SQLULEN size;
    // Column names in characters, cut with 01004 and the full length.
    EXPECT_EQ(SQLDescribeColW(s.stmt, 1, name, 8, &length, &type, &size, &digits, &nullable),
              SQL_SUCCESS);
    EXPECT_EQ(wide(name), u"Titel_é");
    EXPECT_EQ(length, 7);
    EXPECT_EQ(SQLDescribeColW(s.stmt, 1, name, 4, &length, &type, &size, &digits, &nullable),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(wide(name), u"Tit");
    EXPECT_EQ(length, 7);
    // Attribute strings in bytes.
    SQLWCHAR label[32];
    ASSERT_EQ(SQLColAttributeW(s.stmt, 1, SQL_DESC_BASE_TABLE_NAME, label, sizeof label, &length,
                               nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(wide(label), u"Bücher");
    EXPECT_EQ(length, 6 * (SQLSMALLINT)sizeof(SQLWCHAR));
    // Data: the text with an emoji (a surrogate pair) whole, its length in bytes.
    ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
    SQLWCHAR data[64];
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(s.stmt, 1, SQL_C_WCHAR, data, sizeof data, &ind), SQL_SUCCESS);
    EXPECT_EQ(wide(data), u"Der Zauberberg – Thomas Mann 😀");
    EXPECT_EQ(ind, (SQLLEN)(wide(data).size() * sizeof(SQLWCHAR)));
    SQLWCHAR info[16];
    ASSERT_EQ(SQLGetInfoW(s.dbc, SQL_DBMS_NAME, info, sizeof info, &length), SQL_SUCCESS);
    EXPECT_EQ(wide(info), u"FAKE");
    EXPECT_EQ(length, 4 * (SQLSMALLINT)sizeof(SQLWCHAR));
    // Wide diagnostics: the state and the message, its length in characters.
    const std::u16string bad = u"SELECT * FROM \"nié\"";
    std::vector<SQLWCHAR> b(bad.begin(), bad.end());
    b.push_back(0);
    ASSERT_EQ(SQLCloseCursor(s.stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirectW(s.stmt, b.data(), SQL_NTS), SQL_ERROR);
    SQLWCHAR state[6], message[128];
    SQLINTEGER native;
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, s.stmt, 1, state, &native, message, 128, &length),
              SQL_SUCCESS);
    EXPECT_EQ(wide(state), u"42S02");
    EXPECT_EQ(wide(message), u"[Quillbay][FAKE]Base table or view not found: nié");
    EXPECT_EQ(length, (SQLSMALLINT)wide(message).size());
}

} // namespace
