// The printer's machinery: statement lists, unknown node types, pieces
// longer than the work buffer, modes, printing without allocation, deep
// trees, the locale, and the text as one pooled string.
#include <pthread.h>

#include <cfloat>
#include <charconv>
#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "parsehelp_trees.h"
#include "support.h"
#include "tempdir.h"

namespace qbtest {
namespace {

std::string unexpected(const void *node, int32_t code) {
    char text[96];
    std::snprintf(text, sizeof text, "<unexpected node type %" PRIxPTR "->%d>",
                  reinterpret_cast<uintptr_t>(node), code);
    return text;
}

TEST(PrinterEntryPoints, StatementsAreSeparatedBySemicolons) {
    Tree t;
    auto statements = [&](std::initializer_list<Node *> nodes) {
        Printed out;
        sql92_print_parse_tree(t.list(nodes), Printed::collect, &out);
        return out.text;
    };
    Node *commit = Tree::node(t.make<CommitStatement>(NODE_COMMIT));
    Node *rollback = Tree::node(t.make<RollbackStatement>(NODE_ROLLBACK));
    EXPECT_EQ(statements({commit, rollback}), "COMMIT WORK ; ROLLBACK WORK ");
    EXPECT_EQ(statements({t.select(t.query("a", "t")), commit}), " SELECT a FROM t; COMMIT WORK ");
    EXPECT_EQ(statements({rollback}), "ROLLBACK WORK ");
    EXPECT_EQ(statements({}), "");

    Printed none;
    sql92_print_parse_tree(nullptr, Printed::collect, &none);
    sql92_print_expression(nullptr, Printed::collect, &none);
    EXPECT_EQ(none.text, "");
    EXPECT_EQ(none.pieces, 0);
    sql92_print_expression(commit, nullptr, nullptr); // no callback: nothing happens
}

TEST(PrinterEntryPoints, UnknownNodeTypesAreMarkedAndPrintingGoesOn) {
    Tree t;
    for (int32_t code : {131, 149, 156, 99, 163, 166, 300, 0}) {
        Node *bad = Tree::node(t.make<CommitStatement>(code));
        EXPECT_EQ(print(bad), unexpected(bad, code)) << code;
        EXPECT_EQ(print(t.op(OP_EQ, t.col("a"), bad)), "( a = " + unexpected(bad, code) + " )")
            << code;
    }
    Node negative{-5};
    EXPECT_EQ(print(&negative), unexpected(&negative, -5));
}

TEST(PrinterEntryPoints, ModesOtherThanZeroAndTwoChangeNothing) {
    Tree t;
    Node *local = t.eq("a", "1");
    reinterpret_cast<Expression *>(local)->local_only = 1;
    auto *column = reinterpret_cast<ColumnName *>(t.col("b"));
    column->marked = 1;
    Node *both = t.logic(EXPR_OR, local, Tree::node(column));
    EXPECT_EQ(print(both, PRINT_MODE_BACK_END), "(  (0=0)  OR b)");
    EXPECT_EQ(print(both, PRINT_MODE_FULL), "( ( a = 1  ) OR b)");
    EXPECT_EQ(print(both, PRINT_MODE_MARKERS), "( ( a = 1  ) OR b(*) )");
    EXPECT_EQ(print(both, 5), "( ( a = 1  ) OR b)");
    EXPECT_EQ(print(both, -1), "( ( a = 1  ) OR b)");
}

TEST(PrinterPieces, LongPiecesAreDeliveredWhole) {
    Tree t;
    const std::string name(5000, 'n');
    Printed plain;
    sql92_print_expression(t.id(name.c_str()), Printed::collect, &plain);
    EXPECT_EQ(plain.text, name);
    EXPECT_EQ(plain.pieces, 1);

    std::string quoted_name = std::string(3000, 'q') + "\"" + std::string(10, 'r');
    Printed quoted;
    sql92_print_expression(t.id(quoted_name.c_str(), true), Printed::collect, &quoted);
    EXPECT_EQ(quoted.text, "\"" + std::string(3000, 'q') + "\"\"" + std::string(10, 'r') + "\"");
    EXPECT_EQ(quoted.pieces, 1);

    // The largest double has 309 digits before the point.
    Printed largest;
    sql92_print_expression(t.real(DBL_MAX), Printed::collect, &largest);
    EXPECT_EQ(largest.text.size(), 309u);
    EXPECT_EQ(largest.text.substr(0, 17), "17976931348623157");
    EXPECT_EQ(largest.text.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(largest.pieces, 1);
    EXPECT_EQ(print(t.real(-DBL_MAX)).size(), 310u);
}

TEST(PrinterPieces, LongLiteralsArriveComplete) {
    Tree t;
    std::string chars;
    for (int i = 0; i < 3000; ++i)
        chars += i % 7 ? 'x' : '\'';
    std::string doubled;
    for (char c : chars)
        doubled += c == '\'' ? std::string("''") : std::string(1, c);
    EXPECT_EQ(print(t.str(chars)), "'" + doubled + "' ");

    Value *v = MakeNull(t.pool());
    v->value_type = VT_BINARY;
    std::vector<unsigned char> bytes(1500);
    std::string hex = "X'";
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 37);
        char two[3];
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        hex += two;
    }
    hex += "'";
    v->data.binary = bytes.data();
    v->length = v->binary_length = static_cast<int32_t>(bytes.size());
    EXPECT_EQ(print(Tree::node(v)), hex);
}

// A long quoted identifier needs a larger buffer; without memory it still
// arrives whole, in consecutive pieces.
TEST(PrinterPieces, QuotedIdentifierWithoutMemory) {
    Tree t;
    std::string name = std::string(2000, 'a') + "\"";
    Node *id = t.id(name.c_str(), true);
    Node *select = t.select(t.spec(t.prolog(0, t.list({t.col("b")}), t.list({id}))));
    const std::string expected = " SELECT b FROM \"" + std::string(2000, 'a') + "\"\"\"";
    qbsupp::testing::fail_alloc_at(1);
    Printed out;
    sql92_print_expression(select, Printed::collect, &out);
    long calls = qbsupp::testing::alloc_calls();
    qbsupp::testing::disarm_alloc();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out.text, expected);
    EXPECT_EQ(print(select), expected);
}

// Printing takes nothing from the allocator: a statement prints the same
// with every allocation failing.  (Exact numerics are rendered by the
// numeric family, which has its own scratch text.)
TEST(PrinterPieces, PrintingAllocatesNothing) {
    Tree t;
    Node *select = t.select(
        t.spec(t.prolog(2,
                        t.list({t.col("a"), t.str("it's"), t.real(2.5), t.id("my col", true),
                                t.function(65, t.list({t.col("b")}))}),
                        t.list({t.tref("t", "x")}),
                        t.logic(EXPR_AND, t.eq("a", "1"), t.op(OP_LT, t.col("b"), t.real(0.5))))));
    const std::string expected = print(select);
    qbsupp::testing::fail_alloc_at(1);
    const std::string printed = print(select);
    long calls = qbsupp::testing::alloc_calls();
    qbsupp::testing::disarm_alloc();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(printed, expected);
}

// The callback sees the text in pieces of the work buffer's size, not one
// call per keyword; only a single piece longer than the buffer goes over
// larger, whole.
TEST(PrinterPieces, OutputIsGatheredIntoFewPieces) {
    Tree t;
    Node *columns = t.list({});
    for (int i = 0; i < 300; ++i) {
        std::string name = "column_" + std::to_string(i);
        reinterpret_cast<ListNode *>(columns)->list = ListAppend(
            t.col("t", name.c_str()), reinterpret_cast<ListNode *>(columns)->list, t.pool());
    }
    Node *select = t.select(t.spec(t.prolog(0, columns, t.list({t.tref("t")}))));
    struct Sizes {
        std::string text;
        std::vector<size_t> sizes;
        static int collect(const char *piece, void *self) {
            auto *s = static_cast<Sizes *>(self);
            s->text += piece;
            s->sizes.push_back(std::strlen(piece));
            return 0;
        }
    } out;
    sql92_print_expression(select, Sizes::collect, &out);
    ASSERT_GT(out.text.size(), 4000u);
    EXPECT_EQ(out.text, print(select));
    EXPECT_LE(out.sizes.size(), out.text.size() / 900 + 1);
    for (size_t n : out.sizes)
        EXPECT_LE(n, 1023u);
}

// Chains of expressions of any length and shape print in full: left-deep
// (a + 1 + 1 ...), right-deep (p OR p OR ...), NOT NOT ..., and the three
// mixed.  Each text is checked against its closed form.
TEST(PrinterDepth, LongExpressionChainsPrintInFull) {
    auto repeat = [](const std::string &piece, int n) {
        std::string out;
        out.reserve(piece.size() * n);
        for (int i = 0; i < n; ++i)
            out += piece;
        return out;
    };
    {
        Tree t;
        const int n = 150000;
        Node *e = t.col("a");
        for (int i = 0; i < n; ++i)
            e = t.op(OP_ADD, e, t.integer("1"));
        EXPECT_TRUE(print(e) == repeat("( ", n) + "a" + repeat(" + 1  )", n));
    }
    {
        Tree t;
        const int n = 300000;
        Node *e = t.eq("a", "1");
        for (int i = 0; i < n; ++i)
            e = t.logic(EXPR_NOT, nullptr, e);
        EXPECT_TRUE(print(e) == repeat("(  NOT ", n) + "( a = 1  )" + repeat(")", n));
    }
    {
        Tree t;
        const int n = 100000;
        Node *e = t.col("b");
        for (int i = 0; i < n; ++i)
            e = t.logic(EXPR_OR, t.col("a"), e);
        EXPECT_TRUE(print(e) == repeat("( a OR ", n) + "b" + repeat(")", n));
    }
    {
        // NOT ( x AND NOT ( x AND ... ) ): the walk turns at every level.
        Tree t;
        const int n = 100000;
        Node *e = t.col("b");
        for (int i = 0; i < n; ++i)
            e = t.logic(EXPR_NOT, nullptr, t.logic(EXPR_AND, e, t.col("a")));
        EXPECT_TRUE(print(e) == repeat("(  NOT ( ", n) + "b" + repeat(" AND a))", n));
    }
}

// A walk deeper than the context's own frames grows its stack from the
// allocator; when that fails the subtree prints a marker, the rest prints,
// and nothing is left allocated.
TEST(PrinterDepth, ExpressionStackWithoutMemory) {
    Tree t;
    Node *e = t.eq("a", "1");
    for (int i = 0; i < 1000; ++i)
        e = t.logic(EXPR_AND, e, t.eq("b", "2"));
    const std::string full = print(e);
    EXPECT_EQ(full.find("<out of memory>"), std::string::npos);
    std::string printed;
    const long calls = sweep_alloc_failures([&] { printed = print(e); });
    EXPECT_GT(calls, 0);
    EXPECT_EQ(printed, full); // the clean run
    qbsupp::testing::fail_alloc_at(1);
    const std::string starved = print(e);
    qbsupp::testing::disarm_alloc();
    EXPECT_NE(starved.find("<out of memory>"), std::string::npos);
    EXPECT_EQ(starved.substr(starved.size() - 16), " AND ( b = 2  ))");
}

// Nesting through other nodes (CAST in CAST, a subquery in a subquery)
// prints the marker once its depth is beyond reason, and the rest of the
// text goes on; shallower nesting prints in full.
TEST(PrinterDepth, DeepNestingOfOtherNodesPrintsAMarker) {
    auto cast_chain = [](Tree &t, int n) {
        Node *e = t.col("a");
        for (int i = 0; i < n; ++i) {
            auto *cast = t.make<CastExpression>(NODE_CAST);
            cast->operand = e;
            cast->data_type = t.data_type(SQL_INTEGER);
            e = Tree::node(cast);
        }
        return e;
    };
    Tree t;
    // On a thread with a small stack (1 MiB; even unoptimised, with the
    // sanitizers' frames, the printer stays within it).
    struct Job {
        Node *tree;
        std::string text;
        static void *run(void *self) {
            auto *job = static_cast<Job *>(self);
            job->text = print(job->tree);
            return nullptr;
        }
    } job{cast_chain(t, 200000), {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, Job::run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    const std::string &deep = job.text;
    EXPECT_NE(deep.find("<nesting too deep>"), std::string::npos);
    EXPECT_EQ(deep.find(" a "), std::string::npos); // the innermost is cut off
    EXPECT_EQ(deep.substr(deep.size() - 11), " INTEGER ) ");
    const std::string shallow = print(cast_chain(t, 400));
    EXPECT_EQ(shallow.find("<nesting too deep>"), std::string::npos);
    EXPECT_NE(shallow.find(" CAST ( a AS  INTEGER ) "), std::string::npos);

    Node *query = t.query("a", "t");
    for (int i = 0; i < 100000; ++i)
        query = t.query("a", "t", t.op(OP_EQ, t.col("a"), query));
    const std::string nested = print(t.select(query));
    EXPECT_NE(nested.find("<nesting too deep>"), std::string::npos);
    EXPECT_EQ(nested.rfind(" SELECT a FROM t WHERE ( a = (  SELECT a FROM t WHERE", 0), 0u);
}

// Doubles print the same under a locale whose decimal point is a comma.
TEST(PrinterLocale, DoublesIgnoreTheDecimalComma) {
    TempDir dir;
    const char *names[] = {"de_DE.ISO-8859-1", "de_DE", "de_DE.UTF-8", "de_DE.utf8"};
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    bool set = false;
    for (const char *name : names)
        if (std::setlocale(LC_ALL, name)) {
            set = true;
            break;
        }
    if (!set) {
        // Build the locale into a private directory.
        const std::string command = "localedef -i de_DE -f ISO-8859-1 '" + dir.path() +
                                    "/de_DE.ISO-8859-1' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            ::setenv("LOCPATH", dir.path().c_str(), 1);
            set = std::setlocale(LC_ALL, "de_DE.ISO-8859-1") != nullptr;
        }
    }
    if (!set) GTEST_SKIP() << "no comma-decimal locale can be made here";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5"); // the locale is in force

    Tree t;
    const struct {
        double d;
        const char *text;
    } rows[] = {{1.5, "1.5"}, {1e-7, "1e-07"}, {-2.25, "-2.25"}, {100.0, "100"}, {0.1, "0.1"}};
    for (const auto &row : rows)
        EXPECT_EQ(print(t.real(row.d)), row.text) << row.text;
    std::setlocale(LC_ALL, saved.c_str());
    ::unsetenv("LOCPATH");
}

// Every double prints as text that reads back as that very double.
TEST(PrinterLiterals, DoublesReadBackExactly) {
    Tree t;
    for (double d : {0.1, 1.0 / 3, 1e-7, 123456.789, 9007199254740993.0, 5e-324, DBL_MIN, DBL_MAX,
                     -1e-300, 0.000001, 0.0000015}) {
        const std::string text = print(t.real(d));
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    }
}

// The text of a double is the "%f" digits without trailing zeros where they
// read back as the double, else the shortest text that does: checked with
// the C library's "%f" and the standard library's shortest form on doubles
// of every magnitude a literal has, short decimals among them.
TEST(PrinterLiterals, DoublesFollowTheFixedThenShortestRule) {
    auto expected = [](double d) {
        char fixed[400];
        std::snprintf(fixed, sizeof fixed, "%f", d); // the tests run in the C locale
        if (std::strtod(fixed, nullptr) == d) {
            std::string text = fixed;
            text.erase(text.find_last_not_of('0') + 1);
            if (text.back() == '.') text.pop_back();
            return text;
        }
        char shortest[64];
        auto r = std::to_chars(shortest, shortest + sizeof shortest, d);
        return std::string(shortest, r.ptr);
    };
    Tree t;
    std::mt19937_64 random(20261224);
    std::uniform_real_distribution<double> exponent(-12, 16);
    std::uniform_int_distribution<int> decimals(0, 8);
    for (int i = 0; i < 20000; ++i) {
        double d = std::pow(10.0, exponent(random));
        if (i % 2) { // a short decimal, as literals mostly are
            const double scale = std::pow(10.0, decimals(random));
            d = std::round(d * scale) / scale;
        }
        if (i % 3 == 0) d = -d;
        ASSERT_EQ(print(t.real(d)), expected(d)) << i;
    }
    for (double d : {2147483647.5, 2147483648.0, 2147483648.25, -2147483648.0, 0.0000005, 0.0000015,
                     0.000001, 123456789.123456, 4294967296.000001})
        EXPECT_EQ(print(t.real(d)), expected(d)) << d;
}

TEST(PrinterText, TheTextAsOnePooledString) {
    Tree t;
    Node *select = t.select(t.query("a", "t", t.eq("a", "1")));
    char *text = sql92_print_to_text(select, PRINT_MODE_BACK_END, t.pool());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, " SELECT a FROM t WHERE ( a = 1  )");

    Node *local = t.eq("a", "1");
    reinterpret_cast<Expression *>(local)->local_only = 1;
    EXPECT_STREQ(sql92_print_to_text(local, PRINT_MODE_BACK_END, t.pool()), " (0=0) ");
    EXPECT_STREQ(sql92_print_to_text(local, PRINT_MODE_FULL, t.pool()), "( a = 1  )");
    EXPECT_STREQ(sql92_print_to_text(nullptr, PRINT_MODE_FULL, t.pool()), "");
    EXPECT_EQ(sql92_print_to_text(select, PRINT_MODE_FULL, nullptr), nullptr);

    // Longer than many work buffers, with a piece longer than one.
    const std::string name(3000, 'n');
    Node *wide = t.list({});
    for (int i = 0; i < 50; ++i)
        reinterpret_cast<ListNode *>(wide)->list =
            ListAppend(t.col(i == 25 ? name.c_str() : "column"),
                       reinterpret_cast<ListNode *>(wide)->list, t.pool());
    char *long_text = sql92_print_to_text(wide, PRINT_MODE_FULL, t.pool());
    ASSERT_NE(long_text, nullptr);
    EXPECT_EQ(long_text, print(wide, PRINT_MODE_FULL));
}

// Each allocation failing in turn gives null, never a cut text, and leaks
// nothing.
TEST(PrinterText, AllocationFailureGivesNull) {
    Tree t;
    const std::string name(3000, 'n');
    Node *wide = t.list({});
    for (int i = 0; i < 50; ++i)
        reinterpret_cast<ListNode *>(wide)->list =
            ListAppend(t.col(i == 25 ? name.c_str() : "column"),
                       reinterpret_cast<ListNode *>(wide)->list, t.pool());
    const std::string expected = print(wide);
    int nulls = 0;
    sweep_alloc_failures([&] {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        if (!pool) return;
        char *text = sql92_print_to_text(wide, PRINT_MODE_BACK_END, pool);
        if (text)
            EXPECT_EQ(text, expected);
        else
            ++nulls;
        qb_mem_release_handle(pool);
    });
    EXPECT_GT(nulls, 0);
}

} // namespace
} // namespace qbtest
