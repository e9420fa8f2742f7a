// The printer's machinery: statement lists, unknown node types, pieces
// longer than the work buffer, modes, and printing without allocation.
#include <cfloat>
#include <cinttypes>
#include <cstdio>

#include "parsehelp_trees.h"
#include "support.h"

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
        t.spec(t.prolog(2, t.list({t.col("a"), t.str("it's"), t.real(2.5), t.id("my col", true),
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

} // namespace
} // namespace qbtest
