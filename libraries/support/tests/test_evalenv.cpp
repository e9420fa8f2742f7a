// The error exit and the time-out check.
#include <atomic>
#include <csetjmp>
#include <cstring>
#include <thread>

#include "internal/clock.h"
#include "qbsupp/eval.h"
#include "support.h"

namespace {

// Gives each test a zeroed statement with a diagnostics header made from the pool, where errors
// are posted and read back. The clock is a setting outside the fixture, so TearDown resets it and
// a time fixed by one test does not reach the next.
struct Fixture : ::testing::Test {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    EnvContext environment{3};
    StmtContext statement{};
    void SetUp() override { statement.diagnostics = CreateErrorHeader(pool, &environment); }
    void TearDown() override {
        qbsupp::testing::set_clock(0);
        qb_mem_release_handle(pool);
    }
    // Reads one text field of a diagnostic record, counted from 1. The buffer starts empty, so a
    // field that is not written reads as "" and fails the comparison instead of showing stray
    // bytes.
    std::string field(int record, SQLSMALLINT id) {
        char text[128] = "";
        GetDiagField(QB_HANDLE_STMT, statement.diagnostics, static_cast<SQLSMALLINT>(record), id,
                     text, sizeof text, nullptr);
        return text;
    }
};

using ErrorExit = Fixture;

// A frame between the caller's setjmp and the exit, as an operator would be.
[[gnu::noinline]] int divide(EvalEnv *env, int a, int b) {
    // The exit jumps to the caller's setjmp and does not come back, so the division below is never
    // reached with b equal to 0.
    if (b == 0) eval_error_exit(env, "ODBC3.0", "22012", "Division by zero");
    return a / b;
}

TEST_F(ErrorExit, PostsAndJumpsBackToTheCaller) {
    EvalEnv env;
    env.result_code = 0;
    env.statement = &statement;
    env.pool = pool;
    env.evaluate = nullptr;
    // volatile because it changes between setjmp and the jump: a plain local changed there has no
    // defined value after longjmp.
    volatile int reached = 0;
    int jumped = setjmp(env.jump);
    if (jumped == 0) {
        // 1 / 2 is 0 in integers, so reached becomes 1, and it still has to be 1 after the jump.
        reached = divide(&env, 1, 2) + 1;
        divide(&env, 1, 0);
        FAIL() << "the error exit returned";
    }
    EXPECT_EQ(jumped, -1);
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(env.result_code, -1);
    EXPECT_EQ(statement.diagnostics->return_code, -1);
    EXPECT_EQ(statement.diagnostics->record_count, 1);
    EXPECT_EQ(field(1, SQL_DIAG_SQLSTATE), "22012");
    EXPECT_EQ(field(1, SQL_DIAG_MESSAGE_TEXT), "[Quillbay ODBC]Division by zero");
    // The origin passed to the exit comes back as it was given, without a space, while the class
    // origin is spelled with one.
    EXPECT_EQ(field(1, SQL_DIAG_SUBCLASS_ORIGIN), "ODBC3.0");
    EXPECT_EQ(field(1, SQL_DIAG_CLASS_ORIGIN), "ODBC 3.0");
}

TEST_F(ErrorExit, MessageIsNeverAFormat) {
    EvalEnv env{};
    env.statement = &statement;
    // Read as a format, %s and %n would fetch arguments that were never passed, and %n would write
    // through one. The text has to arrive as it stands.
    if (setjmp(env.jump) == 0) eval_error_exit(&env, "ISO 9075", "HY000", "bad %s %n value");
    EXPECT_EQ(field(1, SQL_DIAG_MESSAGE_TEXT), "[Quillbay ODBC]bad %s %n value");
}

TEST_F(ErrorExit, CompletedEvaluationLeavesResultCodeAlone) {
    EvalEnv env{};
    env.statement = &statement;
    // Any value other than 0 and -1 serves here: it shows that without an error nobody writes the
    // result code.
    env.result_code = 7;
    if (setjmp(env.jump) == 0) {
        EXPECT_EQ(divide(&env, 6, 3), 2);
    }
    EXPECT_EQ(env.result_code, 7);
    EXPECT_EQ(statement.diagnostics->record_count, 0);
}

TEST(ErrorExitAllocation, JumpsAndStopsWhenTheRecordCannotBeMade) {
    qbtest::sweep_alloc_failures([] {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        if (!pool) return;
        EnvContext environment{3};
        StmtContext statement{};
        statement.diagnostics = CreateErrorHeader(pool, &environment);
        // The header itself is one of the allocations that can fail, and without it there is
        // nowhere to post, so the rest is skipped.
        if (statement.diagnostics) {
            EvalEnv env{};
            env.statement = &statement;
            env.pool = pool;
            // The jump must happen even if the error record cannot be allocated; otherwise the
            // operator would go on and divide by zero.
            volatile int jumped = setjmp(env.jump);
            if (jumped == 0) divide(&env, 1, 0);
            EXPECT_EQ(jumped, -1);
            EXPECT_EQ(env.result_code, -1);
            EXPECT_EQ(statement.diagnostics->return_code, -1);
            // The record may be missing, but the count must then say 0. The return code above is
            // -1 either way, so the failure itself is not lost.
            EXPECT_EQ(statement.diagnostics->record_count, statement.diagnostics->first ? 1 : 0);

            // Clears the -1 left by the jump; without this the return code check below would pass
            // even if check_timeout had set nothing.
            SetupErrorHeader(statement.diagnostics, 0);
            statement.cancel_requested = 1;
            EXPECT_EQ(check_timeout(&statement), -1);
            EXPECT_EQ(statement.cancel_requested, 0);
            EXPECT_EQ(statement.diagnostics->return_code, -1);
            FreeErrorHeader(statement.diagnostics);
        }
        qb_mem_release_handle(pool);
    });
}

using Timeout = Fixture;

TEST_F(Timeout, DeadlinesAndCancels) {
    // A fixed time lets the deadlines be given as offsets from it, so the results do not depend on
    // how fast the test runs.
    constexpr std::time_t now = 1'800'000'000;
    qbsupp::testing::set_clock(now);
    struct Case {
        int32_t state;
        std::time_t deadline;
        int32_t cancel;
        int result;
        const char *sqlstate; // posted, or null
        int32_t cancel_after;
    };
    // A deadline counts as passed only when it lies before the current second: now - 1 expires,
    // now does not. In the last row both conditions hold, and the time-out returns before the
    // cancel flag is taken, so the flag remains 1 for a later check.
    const Case cases[] = {
        {2, 0, 0, 0, nullptr, 0}, // no deadline: never a time-out
        {2, now - 100, 0, -1, "HYT00", 0}, {3, now - 1, 0, -1, "HYT00", 0},
        {2, now, 0, 0, nullptr, 0},       // the current second is not yet passed
        {1, now - 100, 0, 0, nullptr, 0}, // states other than 2 and 3 have no time-out
        {1, now - 100, 1, -1, "HY008", 0}, {0, 0, 1, -1, "HY008", 0},
        {2, now - 5, 1, -1, "HYT00", 1}, // the time-out first; the cancel stays pending
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + " deadline " +
                     std::to_string(c.deadline - now) + " cancel " + std::to_string(c.cancel));
        // Removes the record and the return code of the case before, so that the counts below
        // belong to this case alone.
        SetupErrorHeader(statement.diagnostics, 0);
        statement.state = c.state;
        statement.deadline = c.deadline;
        statement.cancel_requested = c.cancel;
        EXPECT_EQ(check_timeout(&statement), c.result);
        EXPECT_EQ(statement.cancel_requested, c.cancel_after);
        EXPECT_EQ(statement.diagnostics->return_code, c.result);
        if (c.sqlstate) {
            ASSERT_EQ(statement.diagnostics->record_count, 1);
            EXPECT_EQ(field(1, SQL_DIAG_SQLSTATE), c.sqlstate);
            bool timeout = std::strcmp(c.sqlstate, "HYT00") == 0;
            EXPECT_EQ(field(1, SQL_DIAG_MESSAGE_TEXT), timeout
                                                           ? "[Quillbay ODBC]Timeout Expired"
                                                           : "[Quillbay ODBC]Operation Canceled");
            EXPECT_EQ(field(1, SQL_DIAG_CLASS_ORIGIN), "ISO 9075");
            // The two errors share a class origin but not a subclass origin: HYT00 is marked as
            // coming from ODBC, HY008 from the ISO standard.
            EXPECT_EQ(field(1, SQL_DIAG_SUBCLASS_ORIGIN), timeout ? "ODBC 3.0" : "ISO 9075");
        } else {
            EXPECT_EQ(statement.diagnostics->record_count, 0);
        }
    }
}

TEST_F(Timeout, CancelIsReportedOnceAndTimeoutEveryTime) {
    qbsupp::testing::set_clock(1000);
    // State 1 has no time-out, so only the cancel can make the first check fail. That check takes
    // the flag, and the second finds nothing.
    statement.state = 1;
    statement.cancel_requested = 1;
    EXPECT_EQ(check_timeout(&statement), -1);
    EXPECT_EQ(check_timeout(&statement), 0);
    statement.state = 2;
    statement.deadline = 999;
    // A time-out is not used up by reporting it: 999 lies before 1000 on each call, so every check
    // fails until the deadline or the state changes.
    EXPECT_EQ(check_timeout(&statement), -1);
    EXPECT_EQ(check_timeout(&statement), -1);
    EXPECT_EQ(statement.deadline, 999); // stays set
}

TEST_F(Timeout, NoCancelFromAnotherThreadIsLost) {
    // A canceller sets the flag many times; every set flag is reported by
    // exactly one check, so the reports never exceed the requests.
    std::atomic<int> requests{0};
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        for (int i = 0; i < 2000; ++i) {
            // Only a change from 0 to 1 counts as a request. If the flag was still set, this
            // cancel merges with one that is already counted, and both are answered by a single
            // report.
            if (__atomic_exchange_n(&statement.cancel_requested, 1, __ATOMIC_SEQ_CST) == 0)
                ++requests;
            std::this_thread::yield();
        }
        done = true;
    });
    int reports = 0;
    // The flag is read again after done, because the last cancel may still be pending when the
    // canceller finishes. Stopping on done alone could leave one request without its report.
    while (!done.load() || statement.cancel_requested) {
        if (check_timeout(&statement) == -1) ++reports;
        // Empties the diagnostics after each check, so that records do not pile up over the many
        // rounds.
        SetupErrorHeader(statement.diagnostics, 0);
        std::this_thread::yield(); // lets the canceller run where threads take turns
    }
    // The canceller adds to requests after it has set the flag, so a report can come before its
    // request is counted. Only after the join is the number final.
    canceller.join();
    EXPECT_EQ(reports, requests.load());
}

} // namespace
