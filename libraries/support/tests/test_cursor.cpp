// Cursor names: generated names, registration with free-slot reuse, exact
// look-up, and names that do not fit the statement record.
#include <cstring>
#include <string>

#include "qbsupp/cursor.h"
#include "support.h"

namespace {

// All tests here share one shape: four statements on one connection, whose memory comes from a
// pool released after the test. The braces zero the records, so each test starts with a counter of
// 0, no names and a null statement list. googletest builds a new fixture for each test, so nothing
// carries over.
struct Connection : ::testing::Test {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    ConnContext connection{};
    StmtContext statements[4]{};
    void SetUp() override {
        connection.pool = pool;
        for (StmtContext &s : statements)
            s.connection = &connection;
    }
    void TearDown() override { qb_mem_release_handle(pool); }
    StmtContext *s(int i) { return &statements[i]; }
};

using CursorNames = Connection;

TEST_F(CursorNames, GeneratedNamesCountUpAndSkipNamesInUse) {
    ASSERT_EQ(generate_cursor_name(s(0)), 0);
    ASSERT_EQ(generate_cursor_name(s(1)), 0);
    EXPECT_STREQ(get_cursor_name(s(0)), "SQL_CUR00000000");
    EXPECT_STREQ(get_cursor_name(s(1)), "SQL_CUR00000001");
    // The application took the next name itself.
    ASSERT_EQ(insert_cursor_name(s(2), "SQL_CUR00000002"), 0);
    // The counter stands at 2 here, and the name made from 2 is already registered by s(2). The
    // generator has to pass over it and take 3, otherwise two statements would answer to one name.
    ASSERT_EQ(generate_cursor_name(s(3)), 0);
    EXPECT_STREQ(get_cursor_name(s(3)), "SQL_CUR00000003");
    // 0 and 1 were used, 2 was skipped and 3 was used, so a skipped number also moves the counter
    // on.
    EXPECT_EQ(connection.cursor_counter, 4u);
    // The look-up goes through s(0) for all four names: the list belongs to the connection, so any
    // of its statements can find the others.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(get_stmt_by_cursor(s(0), get_cursor_name(s(i))), s(i));
}

TEST_F(CursorNames, TheCounterIsLowerCaseHexAndWraps) {
    // Two steps below the 32-bit wrap: the three calls use fffffffe, ffffffff and 00000000, which
    // leaves the counter at 1.
    connection.cursor_counter = 0xfffffffeu;
    ASSERT_EQ(generate_cursor_name(s(0)), 0);
    ASSERT_EQ(generate_cursor_name(s(1)), 0);
    ASSERT_EQ(generate_cursor_name(s(2)), 0);
    EXPECT_STREQ(get_cursor_name(s(0)), "SQL_CURfffffffe");
    EXPECT_STREQ(get_cursor_name(s(1)), "SQL_CURffffffff");
    EXPECT_STREQ(get_cursor_name(s(2)), "SQL_CUR00000000");
    EXPECT_EQ(connection.cursor_counter, 1u);
}

TEST_F(CursorNames, LookUpIsExactAndCaseSensitive) {
    EXPECT_EQ(get_stmt_by_cursor(s(0), "SQL_CUR00000000"), nullptr); // no list yet
    ASSERT_EQ(generate_cursor_name(s(1)), 0);
    ASSERT_EQ(insert_cursor_name(s(2), "orders"), 0);
    EXPECT_EQ(get_stmt_by_cursor(s(3), "SQL_CUR00000000"), s(1));
    // Near misses of the two registered names: wrong case, one digit fewer, one digit more, a
    // prefix, a trailing space, then the empty and the null name. A look-up that compared prefixes
    // or ignored case would find a statement for some of them.
    for (const char *other : {"sql_cur00000000", "SQL_CUR0000000", "SQL_CUR000000000", "Orders",
                              "order", "orders ", "", static_cast<const char *>(nullptr)})
        EXPECT_EQ(get_stmt_by_cursor(s(0), other), nullptr) << (other ? other : "(null)");
    EXPECT_EQ(get_stmt_by_cursor(nullptr, "orders"), nullptr);
}

TEST_F(CursorNames, RemovingFreesTheSlotForTheNextName) {
    ASSERT_EQ(insert_cursor_name(s(0), "a"), 0);
    ASSERT_EQ(insert_cursor_name(s(1), "b"), 0);
    ASSERT_EQ(insert_cursor_name(s(2), "c"), 0);
    // s(3) does not own "b". The name is matched in the connection's list, and its owner s(1) is
    // the one that loses it. The result is 0 for a name removed and 1 for a name not found.
    EXPECT_EQ(remove_cursor_name(s(3), "b"), 0);
    EXPECT_STREQ(get_cursor_name(s(1)), "");
    EXPECT_EQ(get_stmt_by_cursor(s(0), "b"), nullptr);
    EXPECT_EQ(remove_cursor_name(s(0), "b"), 1);
    EXPECT_EQ(remove_cursor_name(s(0), "zz"), 1);
    // The count stays at 3 after the removal: the slot is emptied, not unlinked.
    ASSERT_EQ(ListCount(connection.statements), 3);
    ASSERT_EQ(insert_cursor_name(s(3), "d"), 0);
    EXPECT_EQ(ListCount(connection.statements), 3);
    // The second slot, the one "b" left, now holds s(3), so a new name fills a gap before the list
    // grows.
    EXPECT_EQ(ListData(ListNext(ListFirst(connection.statements))), s(3));
    EXPECT_EQ(get_stmt_by_cursor(s(0), "d"), s(3));
    // The statement that lost its name may be named again.
    ASSERT_EQ(insert_cursor_name(s(1), "b2"), 0);
    // No slot is free by now, so this name is appended as the fourth.
    EXPECT_EQ(ListCount(connection.statements), 4);
    EXPECT_EQ(get_stmt_by_cursor(s(0), "b2"), s(1));
}

TEST_F(CursorNames, NamesThatDoNotFitAreRefusedNotCut) {
    const std::string longest(QB_CURSOR_NAME_MAX, 'n');
    // The name that fits must stay last. The refused cases also check that the connection has no
    // list, and an accepted name before them would have created one.
    const struct {
        std::string name;
        int32_t result;
    } cases[] = {
        {"", -1},
        {longest + "x", -1}, // cut, it would be `longest` and match it
        {std::string(1000, 'n'), -1},
        {longest, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.name.size()));
        // Clears the name by hand so that the check for an empty name after a refusal does not
        // depend on the case before.
        std::strcpy(s(0)->cursor_name, "");
        EXPECT_EQ(insert_cursor_name(s(0), c.name.c_str()), c.result);
        if (c.result != 0) {
            EXPECT_STREQ(get_cursor_name(s(0)), "");
            EXPECT_EQ(connection.statements, nullptr);
        }
    }
    // Still the name from the last case, kept at its full length of QB_CURSOR_NAME_MAX characters.
    EXPECT_EQ(get_cursor_name(s(0)), longest);
    EXPECT_EQ(get_stmt_by_cursor(s(1), longest.c_str()), s(0));
    EXPECT_EQ(get_stmt_by_cursor(s(1), (longest + "x").c_str()), nullptr);
}

TEST_F(CursorNames, RefusesStatementsWithoutAConnection) {
    // Zeroed, so its connection is null. Inserting and generating fail with -1, while removing
    // reports 1, the same as for a name that is not found.
    StmtContext lone{};
    EXPECT_EQ(insert_cursor_name(&lone, "x"), -1);
    EXPECT_EQ(generate_cursor_name(&lone), -1);
    EXPECT_EQ(insert_cursor_name(nullptr, "x"), -1);
    EXPECT_EQ(insert_cursor_name(s(0), nullptr), -1);
    EXPECT_EQ(remove_cursor_name(&lone, "x"), 1);
    EXPECT_STREQ(get_cursor_name(&lone), "");
    EXPECT_EQ(get_cursor_name(nullptr), nullptr);
}

TEST(CursorMemory, AFailedRegistrationLeavesNoName) {
    // The body has to hold whichever allocation fails, so it branches on each result instead of
    // asserting success.
    qbtest::sweep_alloc_failures([] {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        if (!pool) return;
        ConnContext connection{};
        connection.pool = pool;
        StmtContext a{}, b{};
        a.connection = b.connection = &connection;
        if (generate_cursor_name(&a) == 0) {
            EXPECT_EQ(get_stmt_by_cursor(&b, "SQL_CUR00000000"), &a);
            // Either outcome is accepted, but the two views must agree: on success both the list
            // and the statement know the name, on failure neither does. A name left in only one of
            // them would make later look-ups or removals wrong.
            int32_t rc = insert_cursor_name(&b, "second");
            EXPECT_EQ(get_stmt_by_cursor(&a, "second"), rc == 0 ? &b : nullptr);
            EXPECT_STREQ(get_cursor_name(&b), rc == 0 ? "second" : "");
        } else {
            // The first registration also has to create the list, so a failure here must leave
            // neither a name nor a list behind.
            EXPECT_STREQ(get_cursor_name(&a), "");
            EXPECT_EQ(connection.statements, nullptr);
        }
        qb_mem_release_handle(pool);
    });
}

} // namespace
