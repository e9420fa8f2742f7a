// Connection strings: the parse rules, look-up, editing, the three
// generated forms with their size rules, and parse(generate(set)) giving
// the set back.
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/text.h"
#include "qbsupp/connstr.h"
#include "qbsupp/odbc_types.h"
#include "qbsupp/strfunc.h"
#include "strfunc_locale.h"
#include "support.h"

namespace {

using namespace std::string_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs_of(const AttributeSet &set) {
    Pairs out;
    for (ListItem *item = ListFirst(set.pairs); item; item = ListNext(item)) {
        auto *pair = static_cast<AttributePair *>(ListData(item));
        out.emplace_back(pair->key, pair->value);
    }
    EXPECT_EQ(set.count, static_cast<int32_t>(out.size()));
    return out;
}

// prefix followed by the number (also keeps gcc's -Wrestrict false alarm
// on "literal" + std::string away).
std::string numbered(const char *prefix, long n) {
    std::string text = prefix;
    text += std::to_string(n);
    return text;
}

std::string show(const Pairs &pairs) {
    std::string s;
    for (const auto &[k, v] : pairs)
        s += "[" + k + "|" + v + "]";
    return s;
}

struct Fixture : ::testing::Test {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    AttributeSet set{};
    void TearDown() override { qb_mem_release_handle(pool); }

    void build(const Pairs &pairs) {
        init_con_str(&set);
        for (const auto &[k, v] : pairs)
            ASSERT_EQ(append_pair(&set, k.c_str(), v.c_str(), pool), 0) << k;
    }
    Pairs parse(const std::string &text, int32_t flags = QB_CONNSTR_NO_DEFAULT_DSN) {
        EXPECT_EQ(parse_connection_string(&set, pool, text.c_str(), SQL_NTS, flags), 0) << text;
        return pairs_of(set);
    }
};

struct ParseCase {
    std::string text;
    int32_t length; // SQL_NTS or a byte count
    int32_t flags;
    Pairs expected;
};

constexpr int32_t plain = QB_CONNSTR_NO_DEFAULT_DSN;

const ParseCase parse_cases[] = {
    {"DSN=test;UID=me;SERVER=h", SQL_NTS, 0, {{"DSN", "test"}, {"UID", "me"}, {"SERVER", "h"}}},
    {"DRIVER={Some Driver;2.0};Server=h",
     SQL_NTS,
     0,
     {{"DRIVER", "Some Driver;2.0"}, {"SERVER", "h"}}},
    {"UID=me", SQL_NTS, 0, {{"UID", "me"}, {"DSN", "DEFAULT"}}},
    {"UID=me", SQL_NTS, plain, {{"UID", "me"}}},
    {"dsn=x;Driver=d", SQL_NTS, 0, {{"DSN", "x"}, {"DRIVER", "d"}}},
    {"FileDsn=f.dsn", SQL_NTS, 0, {{"FILEDSN", "f.dsn"}}},
    // The last occurrence wins, in the first one's place.
    {"UID=a;UID=b", SQL_NTS, plain, {{"UID", "b"}}},
    {"uid=a;Pwd=x;UID=b", SQL_NTS, plain, {{"UID", "b"}, {"PWD", "x"}}},
    // Empty strings: no DSN=DEFAULT either.
    {"", SQL_NTS, 0, {}},
    {";", SQL_NTS, 0, {}},
    {"A=1;", SQL_NTS, plain, {{"A", "1"}}},
    // An item without "=" ends the parse, an empty item included.
    {"A=1;;B=2", SQL_NTS, plain, {{"A", "1"}}},
    {"A=1;junk;B=2", SQL_NTS, plain, {{"A", "1"}}},
    {"junk", SQL_NTS, 0, {{"DSN", "DEFAULT"}}},
    // The key runs to the first "="; nothing is trimmed.
    {"A=b=c", SQL_NTS, plain, {{"A", "b=c"}}},
    {" Key = v ;B=", SQL_NTS, plain, {{" KEY ", " v "}, {"B", ""}}},
    {"=v;A=1", SQL_NTS, plain, {{"", "v"}, {"A", "1"}}},
    // Braces on any key; "}}" is one "}"; the braces are not the value.
    {"X={a;b}", SQL_NTS, plain, {{"X", "a;b"}}},
    {"PWD={a}}b;c}};x=};D=1", SQL_NTS, plain, {{"PWD", "a}b;c};x="}, {"D", "1"}}},
    {"PWD={};U=u", SQL_NTS, plain, {{"PWD", ""}, {"U", "u"}}},
    {"A={ x };B=2", SQL_NTS, plain, {{"A", " x "}, {"B", "2"}}},
    {"SQITARGETdb={h;p=1};REMOTESTRING1={r}",
     SQL_NTS,
     plain,
     {{"SQITARGETDB", "h;p=1"}, {"REMOTESTRING1", "r"}}},
    // A brace only opens a braced value at the value's start.
    {"A=x{y;B=z}", SQL_NTS, plain, {{"A", "x{y"}, {"B", "z}"}}},
    // A missing "}" takes the rest of the text.
    {"DRIVER={unterminated;X=1", SQL_NTS, 0, {{"DRIVER", "unterminated;X=1"}}},
    {"A={x}}", SQL_NTS, plain, {{"A", "x}"}}},
    {"A={", SQL_NTS, plain, {{"A", ""}}},
    // Text between the closing brace and the next ";" is dropped.
    {"X={a}tail;Y=2", SQL_NTS, plain, {{"X", "a"}, {"Y", "2"}}},
    // A length takes that many bytes; a NUL within it ends the text.
    {"DSN=abc;UID=u", 7, 0, {{"DSN", "abc"}}},
    {"DSN=abc;UID=u", 0, 0, {}},
    {"A=1\0B=2"s, 7, plain, {{"A", "1"}}},
    {"A={x;y}", 5, plain, {{"A", "x;"}}},
};

using Parse = Fixture;

TEST_F(Parse, FollowsEveryRule) {
    for (const ParseCase &c : parse_cases) {
        SCOPED_TRACE("text '" + c.text + "' length " + std::to_string(c.length));
        // The text is copied so that a length is never read past.
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        ASSERT_EQ(parse_connection_string(&set, pool, text.data(), c.length, c.flags), 0);
        EXPECT_EQ(show(pairs_of(set)), show(c.expected));
    }
}

TEST_F(Parse, ALengthIsNeverReadPast) {
    // Exactly the bytes given, no NUL after them: AddressSanitizer sees any
    // read beyond.
    const std::string text = "DRIVER={a;b";
    std::vector<char> exact(text.begin(), text.end());
    ASSERT_EQ(
        parse_connection_string(&set, pool, exact.data(), static_cast<int32_t>(exact.size()), 0),
        0);
    EXPECT_EQ(show(pairs_of(set)), show({{"DRIVER", "a;b"}}));
    std::vector<char> bare = {'A', '=', 'x'};
    ASSERT_EQ(parse_connection_string(&set, pool, bare.data(), 3, plain), 0);
    EXPECT_EQ(show(pairs_of(set)), show({{"A", "x"}}));
}

TEST_F(Parse, RefusesBadArguments) {
    EXPECT_EQ(parse_connection_string(nullptr, pool, "A=1", SQL_NTS, 0), -1);
    EXPECT_EQ(parse_connection_string(&set, pool, nullptr, 5, 0), -1);
    EXPECT_EQ(parse_connection_string(&set, pool, "A=1", -7, 0), -1);
    EXPECT_EQ(set.count, 0);
    // A null text of no length is the empty string.
    EXPECT_EQ(parse_connection_string(&set, pool, nullptr, SQL_NTS, 0), 0);
    EXPECT_EQ(set.count, 0);
}

TEST_F(Parse, ReparsingEmptiesTheSetFirst) {
    parse("A=1;B=2");
    EXPECT_EQ(show(parse("C=3")), show({{"C", "3"}}));
}

TEST_F(Parse, LooksUpKeysInAnyCase) {
    parse("DSN=test;UID=me;SERVER=h");
    EXPECT_STREQ(get_attribute_value(&set, "uid"), "me");
    EXPECT_STREQ(get_attribute_value(&set, "Server"), "h");
    EXPECT_EQ(get_attribute_value(&set, "PWD"), nullptr);
    EXPECT_EQ(get_attribute_value(&set, nullptr), nullptr);
    EXPECT_EQ(get_attribute_value(nullptr, "DSN"), nullptr);
    AttributeSet empty;
    init_con_str(&empty);
    EXPECT_EQ(get_attribute_value(&empty, "DSN"), nullptr);
    // A pair a driver built with a null value reads as the empty text.
    static_cast<AttributePair *>(ListData(ListFirst(set.pairs)))->value = nullptr;
    EXPECT_STREQ(get_attribute_value(&set, "dsn"), "");
}

TEST_F(Parse, RunsOutOfMemoryCleanly) {
    const char *text = "DRIVER={a}}b;c};uid=u;PWD={p;w};UID=again;X=1;Y={}";
    const Pairs whole = {
        {"DRIVER", "a}b;c"}, {"UID", "again"}, {"PWD", "p;w"}, {"X", "1"}, {"Y", ""}};
    long calls = qbtest::sweep_alloc_failures([&] {
        MemHandle *p = qb_mem_alloc_handle(nullptr);
        if (!p) return;
        AttributeSet s;
        int32_t rc = parse_connection_string(&s, p, text, SQL_NTS, 0);
        if (rc == 0) {
            EXPECT_EQ(show(pairs_of(s)), show(whole));
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(s.count, 0);
            EXPECT_EQ(s.pairs, nullptr);
        }
        qb_mem_release_handle(p);
    });
    EXPECT_GT(calls, 5);
}

// Keys with bytes above ASCII: only ASCII letters fold, whatever the locale.
struct LocaleCase {
    std::string text;
    Pairs expected;
    std::vector<std::pair<std::string, const char *>> lookups; // key, value or null
};

const LocaleCase locale_cases[] = {
    {"caf\xe9=1;Caf\xc9=2;uid=u",
     {{"CAF\xe9", "1"}, {"CAF\xc9", "2"}, {"UID", "u"}},
     {{"caf\xe9", "1"}, {"CAF\xe9", "1"}, {"caf\xc9", "2"}, {"Uid", "u"}, {"\xe9", nullptr}}},
    {"\xe9t\xe9=a;\xc9T\xc9=b;\xe9T\xe9=c",
     {{"\xe9T\xe9", "c"}, {"\xc9T\xc9", "b"}},
     {{"\xc9t\xc9", "b"}, {"\xe9t\xe9", "c"}}},
    {"DRIVER={x;y};driver\xe9={a;b}",
     {{"DRIVER", "x;y"}, {"DRIVER\xe9", "a;b"}},
     {{"Driver", "x;y"}, {"DRIVER\xc9", nullptr}}},
};

void check_locale_cases(Fixture &f) {
    for (const LocaleCase &c : locale_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(show(f.parse(c.text)), show(c.expected));
        for (const auto &[key, value] : c.lookups) {
            const char *got = get_attribute_value(&f.set, key.c_str());
            EXPECT_EQ(got ? std::string(got) : "(absent)", value ? value : "(absent)") << key;
        }
    }
    // Generating: the brace key still braces, other keys only where needed.
    f.build({{"driver", "x"}, {"caf\xe9", "y"}});
    char out[64];
    EXPECT_STREQ(generate_connection_string_ex_n(&f.set, out, sizeof out), "DRIVER={x};CAF\xe9=y;");
}

TEST_F(Parse, KeysFoldOnlyAsciiLetters) {
    check_locale_cases(*this);
}

TEST_F(Parse, KeysMatchTheSameInALocaleWithOtherCaseTables) {
    QBTEST_IN_GERMAN_LATIN1_LOCALE(locale);
    check_locale_cases(*this);
    for (const ParseCase &c : parse_cases) {
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        ASSERT_EQ(parse_connection_string(&set, pool, text.data(), c.length, c.flags), 0);
        EXPECT_EQ(show(pairs_of(set)), show(c.expected)) << c.text;
    }
}

// What parse and merge must give, computed the plain way: each key keeps
// its first place and takes its last value.
struct Model {
    Pairs pairs;
    std::unordered_map<std::string, size_t> place; // upper-cased key
    static std::string upper(const std::string &key) {
        std::string folded = key;
        for (char &c : folded)
            c = qbsupp::text::ascii_upper(c);
        return folded;
    }
    void put(const std::string &key, const std::string &value) {
        auto [at, added] = place.try_emplace(upper(key), pairs.size());
        if (added)
            pairs.emplace_back(upper(key), value);
        else
            pairs[at->second].second = value;
    }
};

TEST_F(Parse, ManyKeysTakeTimeInProportion) {
    // 300,000 distinct keys and a repeat, in other case, of every 97th; a
    // parse that scanned the set for each item would run for a long time.
    constexpr int keys = 300000;
    std::string text;
    Model model;
    auto add = [&](const std::string &key, const std::string &value) {
        text += key + "=" + value + ";";
        model.put(key, value);
    };
    for (int i = 0; i < keys; ++i)
        add(numbered("Key", i), numbered("v", i));
    for (int i = 0; i < keys; i += 97)
        add(numbered("kEY", i), numbered("again", i));
    EXPECT_EQ(parse(text, plain), model.pairs);
    EXPECT_STREQ(get_attribute_value(&set, "key299999"), "v299999");
    EXPECT_STREQ(get_attribute_value(&set, "KEY97"), "again97");

    // Merging half of them again, with new values, and as many new keys.
    std::string more;
    for (int i = keys / 2; i < keys + keys / 2; ++i) {
        std::string key = (i % 2 ? "key" : "KEY") + std::to_string(i);
        more += key + "=m;";
        model.put(key, "m");
    }
    AttributeSet src;
    ASSERT_EQ(parse_connection_string(&src, pool, more.c_str(), SQL_NTS, plain), 0);
    ASSERT_EQ(merge_connection_string(&set, &src, pool), 0);
    EXPECT_EQ(pairs_of(set), model.pairs);
}

using Edit = Fixture;

TEST_F(Edit, AppendPairReplacesOrAppendsUpperCased) {
    ASSERT_EQ(append_pair(&set, "Uid", "a", pool), 0);
    ASSERT_EQ(append_pair(&set, "pwd", "p", pool), 0);
    ASSERT_EQ(append_pair(&set, "UID", "b", pool), 0);
    EXPECT_EQ(append_pair(&set, "X", nullptr, pool), 1);
    // Keys no connection string could carry would inject attributes.
    for (const char *key : {"A=B", "A;B", static_cast<const char *>(nullptr)})
        EXPECT_EQ(append_pair(&set, key, "v", pool), -1) << (key ? key : "(null)");
    EXPECT_EQ(show(pairs_of(set)), show({{"UID", "b"}, {"PWD", "p"}}));
}

TEST_F(Edit, MergeGivesSourceValuesToEveryMatchingKey) {
    build({{"DSN", "d"}, {"UID", "u"}, {"X", "1"}, {"Y", "2"}});
    // Two attributes named X (a rename may make them); both take the value.
    ASSERT_EQ(change_connection_string(&set, "Y", "x", pool), 0);
    AttributeSet src;
    init_con_str(&src);
    ASSERT_EQ(append_pair(&src, "uid", "U2", pool), 0);
    ASSERT_EQ(append_pair(&src, "X", "9", pool), 0);
    ASSERT_EQ(append_pair(&src, "PWD", "p", pool), 0);
    ASSERT_EQ(merge_connection_string(&set, &src, pool), 0);
    EXPECT_EQ(show(pairs_of(set)),
              show({{"DSN", "d"}, {"UID", "U2"}, {"X", "9"}, {"x", "9"}, {"PWD", "p"}}));
    EXPECT_EQ(show(pairs_of(src)), show({{"UID", "U2"}, {"X", "9"}, {"PWD", "p"}}));
    EXPECT_EQ(merge_connection_string(&set, &set, pool), 0);
    EXPECT_EQ(pairs_of(set).size(), 5u);
}

TEST_F(Edit, ModifyChangeReplaceAndDelete) {
    build({{"A", "1"}, {"B", "2"}, {"C", "3"}});
    char *copy = modify_connection_string(&set, "b", "two", pool);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "two");
    EXPECT_EQ(modify_connection_string(&set, "Z", "x", pool), nullptr);
    EXPECT_EQ(modify_connection_string(&set, "A", nullptr, pool), nullptr);
    EXPECT_EQ(show(pairs_of(set)), show({{"A", "1"}, {"B", "two"}, {"C", "3"}}));

    // change: the first attribute, the new key as given.
    EXPECT_EQ(change_connection_string(&set, "a", "Alpha", pool), 0);
    EXPECT_EQ(change_connection_string(&set, "Z", "Q", pool), 1);
    EXPECT_EQ(change_connection_string(&set, "B", "B;DSN", pool), -1);
    EXPECT_EQ(change_connection_string(&set, "B", "", pool), -1);
    EXPECT_EQ(show(pairs_of(set)), show({{"Alpha", "1"}, {"B", "two"}, {"C", "3"}}));

    // replace: the last attribute with the old key, unless the new exists.
    ASSERT_EQ(change_connection_string(&set, "C", "b", pool), 0); // keys Alpha, B, b
    EXPECT_EQ(replace_connection_string(&set, "B", "D", pool), 0);
    EXPECT_EQ(show(pairs_of(set)), show({{"Alpha", "1"}, {"B", "two"}, {"D", "3"}}));
    EXPECT_EQ(replace_connection_string(&set, "B", "alpha", pool), 1);
    EXPECT_EQ(replace_connection_string(&set, "", "E", pool), 1);
    EXPECT_EQ(replace_connection_string(&set, "B", nullptr, pool), 1);
    EXPECT_EQ(replace_connection_string(&set, "Z", "E", pool), 1);
    EXPECT_EQ(replace_connection_string(&set, "B", "E=1", pool), -1);
    EXPECT_EQ(show(pairs_of(set)), show({{"Alpha", "1"}, {"B", "two"}, {"D", "3"}}));

    // delete: the first attribute with the key.
    EXPECT_EQ(delete_connection_string(&set, "b", pool), 0);
    EXPECT_EQ(delete_connection_string(&set, "B", pool), 1);
    EXPECT_EQ(delete_connection_string(&set, "", pool), 1);
    EXPECT_EQ(delete_connection_string(&set, nullptr, pool), 1);
    EXPECT_EQ(show(pairs_of(set)), show({{"Alpha", "1"}, {"D", "3"}}));
    AttributeSet empty;
    init_con_str(&empty);
    EXPECT_EQ(delete_connection_string(&empty, "A", pool), 1);
}

TEST_F(Edit, DeletingTheOnlyAttributeEmptiesTheSet) {
    build({{"UID", "u"}});
    EXPECT_EQ(delete_connection_string(&set, "UID", pool), 0);
    EXPECT_EQ(get_attribute_value(&set, "UID"), nullptr);
    EXPECT_EQ(set.count, 0);
    char out[8] = "junk";
    EXPECT_STREQ(generate_connection_string(&set, out, sizeof out), "");
    ASSERT_EQ(append_pair(&set, "PWD", "p", pool), 0);
    EXPECT_EQ(show(pairs_of(set)), show({{"PWD", "p"}}));
}

TEST_F(Edit, RemovingAttributesGivesTheirBlocksBack) {
    // Attributes made here, with texts replaced by every editor, beside one
    // a driver made itself in separate blocks; ListDelete, delete and pool
    // release each free every block once (AddressSanitizer sees a second).
    // Pools keep small blocks in chunks and reuse a freed one for the next
    // block of its size, so blocks given back show as an edit cycle that,
    // repeated, takes no more memory from the allocator.
    namespace t = qbsupp::testing;
    auto live = [] {
        t::drain_node_cache();
        return t::live_allocs();
    };
    t::drain_node_cache();
    t::fail_alloc_at(0);
    MemHandle *p = qb_mem_alloc_handle(nullptr);
    AttributeSet s;
    ASSERT_EQ(parse_connection_string(&s, p, "A=1;B={2};C=3;a=4;D=5", SQL_NTS, 0), 0);
    auto *own = static_cast<AttributePair *>(qb_mem_alloc(p, sizeof(AttributePair)));
    own->key = string_duplicate("OWN", p);
    own->value = string_duplicate("v", p);
    s.pairs = ListAppend(own, s.pairs, p);
    ++s.count;
    ASSERT_EQ(append_pair(&s, "b", "two", p), 0);
    ASSERT_NE(modify_connection_string(&s, "c", "three", p), nullptr);
    ASSERT_EQ(change_connection_string(&s, "D", "Delta", p), 0);
    ASSERT_EQ(replace_connection_string(&s, "delta", "E", p), 0);
    ASSERT_NE(modify_connection_string(&s, "own", "w", p), nullptr);
    ASSERT_EQ(change_connection_string(&s, "own", "Mine", p), 0);
    EXPECT_EQ(show(pairs_of(s)), show({{"A", "4"},
                                       {"B", "two"},
                                       {"C", "three"},
                                       {"E", "5"},
                                       {"DSN", "DEFAULT"},
                                       {"Mine", "w"}}));
    for (const char *key : {"b", "C", "E", "mine"})
        EXPECT_EQ(delete_connection_string(&s, key, p), 0) << key;
    ListDelete(s.pairs, ListFirst(s.pairs), p); // a driver's own removal of A
    --s.count;
    EXPECT_EQ(show(pairs_of(s)), show({{"DSN", "DEFAULT"}}));
    // Attributes added and removed again and again take nothing more from
    // the allocator once the first round has settled: each removal gave its
    // blocks back for the next.
    auto round = [&] {
        ASSERT_EQ(append_pair(&s, "KEY", "a value", p), 0);
        ASSERT_NE(modify_connection_string(&s, "key", "another value", p), nullptr);
        ASSERT_EQ(append_pair(&s, "SECOND", "x", p), 0);
        EXPECT_EQ(delete_connection_string(&s, "key", p), 0);
        EXPECT_EQ(delete_connection_string(&s, "second", p), 0);
    };
    round();
    const long settled = live();
    for (int i = 0; i < 200; ++i)
        round();
    EXPECT_EQ(live(), settled);
    EXPECT_EQ(show(pairs_of(s)), show({{"DSN", "DEFAULT"}}));
    qb_mem_release_handle(p);
    EXPECT_EQ(live(), 0);
    t::disarm_alloc();
}

TEST_F(Edit, AppendingManyKeysOneByOneTakesTimeInProportion) {
    // 200,000 appends (every 7th a repeat of an earlier key in other case);
    // each scanning the set would run for a long time.
    Model model;
    for (int i = 0; i < 200000; ++i) {
        std::string key = i % 7 == 6 ? numbered("key", i / 2) : numbered("Key", i);
        std::string value = numbered("v", i);
        ASSERT_EQ(append_pair(&set, key.c_str(), value.c_str(), pool), 0);
        model.put(key, value);
    }
    EXPECT_EQ(pairs_of(set), model.pairs);
    EXPECT_STREQ(get_attribute_value(&set, "KEY199999"), "v199999");
    EXPECT_EQ(delete_connection_string(&set, "key0", pool), 0);
    EXPECT_EQ(get_attribute_value(&set, "KEY0"), nullptr);
}

// The editors against a plain model of their rules, on a set large enough
// to be looked up through its index, with a driver changing the list
// behind the library's back now and then.
TEST_F(Edit, LargeSetsFollowTheRulesThroughEveryEditor) {
    struct Attribute {
        std::string key, value;
    };
    std::vector<Attribute> model;
    auto same = [](const std::string &a, const std::string &b) {
        return Model::upper(a) == Model::upper(b);
    };
    auto first = [&](const std::string &key) -> Attribute * {
        for (Attribute &a : model)
            if (same(a.key, key)) return &a;
        return nullptr;
    };
    std::mt19937 random(20261224);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Ninety names keep the set large; twenty keep it around the size at
    // which the index is made and dropped.
    for (int names : {90, 20}) {
        init_con_str(&set);
        model.clear();
        auto any_key = [&] {
            std::string key = numbered("k", pick(names));
            if (pick(2)) key = Model::upper(key);
            return key;
        };
        for (int step = 0; step < 3000; ++step) {
            std::string key = any_key(), other = any_key(), value = numbered("v", step);
            std::string trace = numbered("names ", names);
            trace += numbered(" step ", step);
            trace += " key " + key;
            trace += " other " + other;
            SCOPED_TRACE(trace);
            switch (pick(step < 200 ? 1 : 8)) {
            case 0: // append_pair
                ASSERT_EQ(append_pair(&set, key.c_str(), value.c_str(), pool), 0);
                if (Attribute *a = first(key))
                    a->value = value;
                else
                    model.push_back({Model::upper(key), value});
                break;
            case 1: { // modify
                char *copy = modify_connection_string(&set, key.c_str(), value.c_str(), pool);
                Attribute *a = first(key);
                ASSERT_EQ(copy != nullptr, a != nullptr);
                if (a) a->value = value;
                break;
            }
            case 2: { // change: the first, to the new key as given
                Attribute *a = first(key);
                ASSERT_EQ(change_connection_string(&set, key.c_str(), other.c_str(), pool),
                          a ? 0 : 1);
                if (a) a->key = other;
                break;
            }
            case 3: { // replace: the last, unless the new key exists
                Attribute *last = nullptr;
                for (Attribute &a : model)
                    if (same(a.key, key)) last = &a;
                int32_t expected = first(other) || !last ? 1 : 0;
                ASSERT_EQ(replace_connection_string(&set, key.c_str(), other.c_str(), pool),
                          expected);
                if (expected == 0) last->key = other;
                break;
            }
            case 4: { // delete: the first
                Attribute *a = first(key);
                ASSERT_EQ(delete_connection_string(&set, key.c_str(), pool), a ? 0 : 1);
                if (a) model.erase(model.begin() + (a - model.data()));
                break;
            }
            case 5: { // a driver removes an attribute itself
                if (model.empty()) break;
                // Often the last: the next attribute made may take its block.
                int at = pick(2) ? static_cast<int>(model.size()) - 1
                                 : pick(static_cast<int>(model.size()));
                ListItem *item = ListFirst(set.pairs);
                for (int i = 0; i < at; ++i)
                    item = ListNext(item);
                ListDelete(set.pairs, item, pool);
                --set.count;
                model.erase(model.begin() + at);
                break;
            }
            case 6: { // a driver appends a pair of its own
                auto *own = static_cast<AttributePair *>(qb_mem_alloc(pool, sizeof(AttributePair)));
                own->key = string_duplicate(key.c_str(), pool);
                own->value = string_duplicate(value.c_str(), pool);
                set.pairs = ListAppend(own, set.pairs, pool);
                ++set.count;
                model.push_back({key, value});
                break;
            }
            default: // look-ups only
                break;
            }
            for (int k = 0; k < 4; ++k) {
                std::string probe = any_key();
                const char *got = get_attribute_value(&set, probe.c_str());
                Attribute *a = first(probe);
                ASSERT_EQ(got ? std::string(got) : "(absent)", a ? a->value : "(absent)") << probe;
            }
            if (step % 50 == 0 || step == 2999) {
                Pairs expected;
                for (const Attribute &a : model)
                    expected.emplace_back(a.key, a.value);
                ASSERT_EQ(pairs_of(set), expected);
            }
        }
    }
}

TEST_F(Edit, ADriversOwnRemovalIsNoticed) {
    // Just past the size that keeps an index: a driver removes the last
    // attribute itself, and the next one made here may reuse its block.
    for (const char *removed_then_added : {"K16", "NEW"}) {
        SCOPED_TRACE(removed_then_added);
        init_con_str(&set);
        for (int i = 0; i < 17; ++i)
            ASSERT_EQ(append_pair(&set, numbered("K", i).c_str(), "v", pool), 0);
        ListDelete(set.pairs, ListLast(set.pairs), pool);
        --set.count;
        ASSERT_EQ(append_pair(&set, removed_then_added, "x", pool), 0);
        EXPECT_STREQ(get_attribute_value(&set, removed_then_added), "x");
        EXPECT_EQ(change_connection_string(&set, removed_then_added, "Renamed", pool), 0);
        EXPECT_STREQ(get_attribute_value(&set, "RENAMED"), "x");
        EXPECT_EQ(get_attribute_value(&set, removed_then_added), nullptr);
        EXPECT_STREQ(get_attribute_value(&set, "k15"), "v");
        EXPECT_EQ(pairs_of(set).size(), 17u);
    }
}

TEST_F(Edit, LargeSetsRunOutOfMemoryCleanly) {
    // Past small sizes the set keeps an index; when there is no memory for
    // it the set is walked instead, and every answer stays right.
    std::string text;
    for (int i = 0; i < 24; ++i)
        text += numbered("K", i) + "=" + std::to_string(i) + ";";
    long calls = qbtest::sweep_alloc_failures([&] {
        MemHandle *p = qb_mem_alloc_handle(nullptr);
        if (!p) return;
        AttributeSet s;
        if (parse_connection_string(&s, p, text.c_str(), SQL_NTS, plain) == 0) {
            int32_t added = append_pair(&s, "new", "n", p);
            EXPECT_EQ(get_attribute_value(&s, "NEW") != nullptr, added == 0);
            int32_t changed = change_connection_string(&s, "k3", "Three", p);
            EXPECT_STREQ(get_attribute_value(&s, changed == 0 ? "three" : "K3"), "3");
            EXPECT_EQ(delete_connection_string(&s, "K20", p), 0);
            EXPECT_EQ(get_attribute_value(&s, "K20"), nullptr);
            int32_t replaced = append_pair(&s, "k23", "again", p);
            EXPECT_STREQ(get_attribute_value(&s, "K23"), replaced == 0 ? "again" : "23");
            EXPECT_STREQ(get_attribute_value(&s, "K22"), "22");
        }
        qb_mem_release_handle(p);
    });
    EXPECT_GT(calls, 24);
}

TEST_F(Edit, EditsRunOutOfMemoryCleanly) {
    // Whatever allocation fails, every attribute stays whole and holds its
    // old or its new value.
    qbtest::sweep_alloc_failures([&] {
        MemHandle *p = qb_mem_alloc_handle(nullptr);
        if (!p) return;
        AttributeSet dst, src;
        init_con_str(&dst);
        init_con_str(&src);
        bool built = append_pair(&dst, "A", "1", p) == 0 && append_pair(&dst, "B", "2", p) == 0 &&
                     append_pair(&src, "B", "two", p) == 0 &&
                     append_pair(&src, "C", "three", p) == 0;
        if (built) {
            int32_t rc = merge_connection_string(&dst, &src, p);
            Pairs got = pairs_of(dst);
            if (rc == 0) {
                EXPECT_EQ(show(got), show({{"A", "1"}, {"B", "two"}, {"C", "three"}}));
            } else {
                EXPECT_EQ(rc, -1);
                EXPECT_TRUE(show(got) == show({{"A", "1"}, {"B", "2"}}) ||
                            show(got) == show({{"A", "1"}, {"B", "two"}}))
                    << show(got);
            }
            char *copy = modify_connection_string(&dst, "A", "one", p);
            EXPECT_STREQ(get_attribute_value(&dst, "A"), copy ? "one" : "1");
            int32_t renamed = change_connection_string(&dst, "A", "Z", p);
            EXPECT_NE(get_attribute_value(&dst, renamed == 0 ? "Z" : "A"), nullptr);
        }
        qb_mem_release_handle(p);
    });
}

// The three generated forms of one set.
struct GenerateCase {
    Pairs set;
    std::string completed; // generate_connection_string
    std::string every;     // generate_connection_string_ex(_n)
    std::string config;    // generate_connection_string_config, NULs included
};

const GenerateCase generate_cases[] = {
    {{{"DSN", "d"}, {"DRIVER", "x"}, {"UID", "u"}, {"Description", "t"}},
     "DSN=d;UID=u;",
     "DSN=d;DRIVER={x};UID=u;DESCRIPTION=t;",
     "DSN=d\0DRIVER={x}\0UID=u\0DESCRIPTION=t\0\0"s},
    {{{"DRIVER", "x"}, {"UID", "u"}},
     "DRIVER={x};UID=u;",
     "DRIVER={x};UID=u;",
     "DRIVER={x}\0UID=u\0\0"s},
    {{{"A", "1"}, {"B", "2"}}, "A=1;B=2;", "A=1;B=2;", "A=1\0B=2\0\0"s},
    {{{"ODBCDM", "m"}, {"A", "1"}}, "ODBCDM=m;A=1;", "A=1;", "ODBCDM=m\0A=1\0\0"s},
    {{}, "", "", "\0\0"s},
    // Bracing: the brace keys always, other keys when the value needs it.
    {{{"SQITARGETHOST", "h"}, {"RemoteString2", "r"}, {"DRIVER", ""}},
     "SQITARGETHOST={h};REMOTESTRING2={r};DRIVER={};",
     "SQITARGETHOST={h};REMOTESTRING2={r};DRIVER={};",
     "SQITARGETHOST={h}\0REMOTESTRING2={r}\0DRIVER={}\0\0"s},
    {{{"PWD", "a;b"}, {"P2", "a}b"}, {"P3", "{x"}, {"P4", "a=b"}, {"P5", "mid dle"}},
     "PWD={a;b};P2={a}}b};P3={{x};P4=a=b;P5=mid dle;",
     "PWD={a;b};P2={a}}b};P3={{x};P4=a=b;P5=mid dle;",
     "PWD={a;b}\0P2={a}}b}\0P3={{x}\0P4=a=b\0P5=mid dle\0\0"s},
    {{{"L", " lead"}, {"T", "trail\t"}, {"E", ""}},
     "L={ lead};T={trail\t};E=;",
     "L={ lead};T={trail\t};E=;",
     "L={ lead}\0T={trail\t}\0E=\0\0"s},
    // A value cannot add an attribute nobody set.
    {{{"UID", "x;DRIVER=other"}},
     "UID={x;DRIVER=other};",
     "UID={x;DRIVER=other};",
     "UID={x;DRIVER=other}\0\0"s},
};

using Generate = Fixture;

TEST_F(Generate, WritesTheThreeForms) {
    for (const GenerateCase &c : generate_cases) {
        SCOPED_TRACE(show(c.set));
        build(c.set);
        char out[128];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(generate_connection_string(&set, out, sizeof out), out);
        EXPECT_EQ(std::string(out), c.completed);
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(generate_connection_string_ex_n(&set, out, sizeof out), out);
        EXPECT_EQ(std::string(out), c.every);
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(generate_connection_string_ex(&set, out), out);
        EXPECT_EQ(std::string(out), c.every);
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(generate_connection_string_config(&set, out, sizeof out), out);
        EXPECT_EQ(std::string(out, c.config.size()), c.config);

        // The length-reporting forms write the same and report its length.
        int32_t length = -1;
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(generate_connection_string_len(&set, out, sizeof out, &length), 0);
        EXPECT_EQ(std::string(out), c.completed);
        EXPECT_EQ(length, static_cast<int32_t>(c.completed.size()));
        EXPECT_EQ(generate_connection_string_ex_len(&set, out, sizeof out, &length), 0);
        EXPECT_EQ(std::string(out), c.every);
        EXPECT_EQ(length, static_cast<int32_t>(c.every.size()));
        EXPECT_EQ(generate_connection_string_config_len(&set, out, sizeof out, &length), 0);
        EXPECT_EQ(std::string(out, c.config.size()), c.config);
        EXPECT_EQ(length, static_cast<int32_t>(c.config.size()) - 1); // all but the final NUL
    }
}

TEST_F(Generate, ReportsTheFullLengthWhenCut) {
    // As SQLDriverConnect must: the whole length, and 1 (for "01004") when
    // the buffer did not hold it; the text keeps whole items only.
    build({{"A", "1"}, {"BB", "22"}, {"C", "3"}});
    struct Case {
        int32_t size;
        bool buffer; // false: a null out
        int32_t result;
        std::string text; // what the completed form writes; "#": untouched
        std::string config;
    };
    const Case cases[] = {
        {0, true, 1, "#", "#"},
        {-5, true, 1, "#", "#"},
        {1, true, 1, "", "#"},
        {2, true, 1, "", "\0\0"s},
        {5, true, 1, "A=1;", "A=1\0\0"s},
        {14, true, 1, "A=1;BB=22;", "A=1\0BB=22\0\0"s},
        {15, true, 0, "A=1;BB=22;C=3;", "A=1\0BB=22\0C=3\0\0"s},
        {14, false, 1, "#", "#"},
        {15, false, 0, "#", "#"},
    };
    const int32_t whole = 14; // "A=1;BB=22;C=3;", and the config list but its last NUL
    for (const Case &c : cases) {
        SCOPED_TRACE(numbered("size ", c.size) + (c.buffer ? "" : ", null out"));
        std::vector<char> out(c.size > 0 ? static_cast<size_t>(c.size) : 1, '#');
        char *to = c.buffer ? out.data() : nullptr;
        int32_t length = -1;
        EXPECT_EQ(generate_connection_string_len(&set, to, c.size, &length), c.result);
        EXPECT_EQ(length, whole);
        EXPECT_EQ(c.text == "#" ? std::string(1, out[0]) : std::string(out.data()), c.text);
        std::fill(out.begin(), out.end(), '#');
        EXPECT_EQ(generate_connection_string_config_len(&set, to, c.size, &length), c.result);
        EXPECT_EQ(length, whole);
        EXPECT_EQ(std::string(out.data(), c.config == "#" ? 1 : c.config.size()), c.config);
        EXPECT_EQ(generate_connection_string_ex_len(&set, to, c.size, nullptr), c.result);
    }
    // What the completed form leaves out does not count.
    int32_t length = -1;
    ASSERT_EQ(append_pair(&set, "Description", "left out", pool), 0);
    EXPECT_EQ(generate_connection_string_len(&set, nullptr, 0, &length), 1);
    EXPECT_EQ(length, whole);
    EXPECT_EQ(generate_connection_string_ex_len(&set, nullptr, 0, &length), 1);
    EXPECT_EQ(length, whole + 21); // and "DESCRIPTION=left out;"
    init_con_str(&set);
    char out[2];
    EXPECT_EQ(generate_connection_string_len(&set, out, 1, &length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(generate_connection_string_config_len(&set, out, 2, &length), 0);
    EXPECT_EQ(length, 1); // the empty list is two NULs
}

struct CutCase {
    int32_t size;
    std::string completed; // also what the _ex_n form writes
};

TEST_F(Generate, StopsBeforeTheFirstItemThatDoesNotFit) {
    build({{"A", "1"}, {"BB", "22"}, {"C", "3"}}); // "A=1;" "BB=22;" "C=3;"
    const CutCase cases[] = {
        {1, ""},
        {4, ""},
        {5, "A=1;"},
        {10, "A=1;"},
        {11, "A=1;BB=22;"},
        {14, "A=1;BB=22;"},
        {15, "A=1;BB=22;C=3;"},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE(numbered("size ", c.size));
        // Exactly `size` bytes: AddressSanitizer sees any write beyond.
        std::vector<char> out(static_cast<size_t>(c.size), '#');
        EXPECT_EQ(generate_connection_string(&set, out.data(), c.size), out.data());
        EXPECT_EQ(std::string(out.data()), c.completed);
        std::fill(out.begin(), out.end(), '#');
        EXPECT_EQ(generate_connection_string_ex_n(&set, out.data(), c.size), out.data());
        EXPECT_EQ(std::string(out.data()), c.completed);
    }
    // A later, shorter item is not written after one that did not fit.
    build({{"AAAAAA", "1"}, {"B", "2"}});
    char out[8];
    EXPECT_STREQ(generate_connection_string(&set, out, sizeof out), "");
    EXPECT_EQ(generate_connection_string(&set, nullptr, 8), nullptr);
    EXPECT_EQ(generate_connection_string(&set, out, 0), nullptr);
    EXPECT_EQ(generate_connection_string_ex_n(&set, out, -1), nullptr);
}

TEST_F(Generate, ConfigListKeepsRoomForTheFinalNul) {
    build({{"A", "1"}, {"B", "2"}}); // "A=1" NUL "B=2" NUL, then the final NUL
    const std::pair<int32_t, std::string> cases[] = {
        {2, "\0\0"s},    {4, "\0\0"s},         {5, "A=1\0\0"s},
        {8, "A=1\0\0"s}, {9, "A=1\0B=2\0\0"s}, {40, "A=1\0B=2\0\0"s},
    };
    for (const auto &[size, expected] : cases) {
        SCOPED_TRACE(numbered("size ", size));
        std::vector<char> out(static_cast<size_t>(size), '#');
        EXPECT_EQ(generate_connection_string_config(&set, out.data(), size), out.data());
        EXPECT_EQ(std::string(out.data(), expected.size()), expected);
    }
    char out[4];
    EXPECT_EQ(generate_connection_string_config(&set, out, 1), nullptr);
    EXPECT_EQ(generate_connection_string_config(&set, nullptr, 4), nullptr);
}

// Values that only the braces carry through.
const char *const hard_values[] = {
    ";",           "{",       "}",   "=",   " ",     "",       "a;b",
    "{a}",         "}}",      "}{",  " x ", "x=y;z", "a}b{c",  "\t",
    "DRIVER=evil", ";DSN=x;", "{}}", "}a",  "end}",  "=}=;{=", "plain",
};

TEST_F(Generate, ParsingWhatWasGeneratedGivesTheSetBack) {
    Pairs original;
    int n = 0;
    for (const char *value : hard_values) {
        original.emplace_back(numbered("K", n++), value);
        original.emplace_back(numbered("SQITARGET", n++), value);
    }
    original.emplace_back("DRIVER", "{x;y}");
    build(original);
    Pairs expected = pairs_of(set);

    std::vector<char> out(4096);
    generate_connection_string(&set, out.data(), static_cast<int32_t>(out.size()));
    std::string completed = out.data();
    generate_connection_string_ex_n(&set, out.data(), static_cast<int32_t>(out.size()));
    std::string every = out.data();
    // The config list's items joined by ";" are the same form.
    generate_connection_string_config(&set, out.data(), static_cast<int32_t>(out.size()));
    std::string config;
    for (const char *item = out.data(); *item; item += std::strlen(item) + 1)
        config += std::string(item) + ";";

    for (const std::string &text : {completed, every, config}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(show(parse(text)), show(expected));
    }
}

} // namespace
