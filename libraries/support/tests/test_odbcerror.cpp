// Diagnostic records: posting, SQLSTATE mapping and the diagnostic calls.
#include <cstring>
#include <string>

#include "qbsupp/diag.h"
#include "support.h"

namespace {

// Checks how diagnostic records are posted to an error header and read back through GetDiagRec and
// GetDiagField. Each test gets a fresh fixture with its own pool and an ODBC 3 header; tests that
// need other versions or several handles create more headers from the same pool. Posted records
// queue up on their header in order, numbered from 1, until SetupErrorHeader clears them. The
// version a header holds when a record is posted decides which SQLSTATE is stored. The storage
// layer's errors take the same path through PostDalError, and the last test repeats a single post
// under allocation failures.
class Diagnostics : public ::testing::Test {
  protected:
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    EnvContext odbc3{3}, odbc2{2};
    // Members are initialised in declaration order, so pool and odbc3 must stay above this line.
    ErrorHeader *header = CreateErrorHeader(pool, &odbc3);
    void TearDown() override { qb_mem_release_handle(pool); }

    // Ignores the return code, so n must name a posted record; otherwise text may never be
    // written. The buffer holds 511 characters, so longer messages need a buffer of their own.
    std::string message(int n) {
        char text[512];
        SQLSMALLINT length;
        GetDiagRec(header, static_cast<SQLSMALLINT>(n), nullptr, nullptr,
                   reinterpret_cast<SQLCHAR *>(text), sizeof text, &length);
        return text;
    }
};

TEST_F(Diagnostics, FreshHeaderHasNoRecords) {
    // Stops the test here on null, because the next lines read through the pointer.
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->node_type, NODE_ERROR_HEADER);
    EXPECT_EQ(header->pool, pool);
    SetupErrorHeader(header, 85);
    SQLCHAR state[6];
    EXPECT_EQ(GetDiagRec(header, 1, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
    // Starts at -1 so that a 0 afterwards can only come from the call.
    SQLINTEGER count = -1;
    EXPECT_EQ(GetDiagField(QB_HANDLE_STMT, header, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(header->function_code, 85);
}

TEST_F(Diagnostics, Odbc2ApplicationsGetOdbc2States) {
    // Every pair of the map, in order; HY092's second pair is never reached.
    const char *pairs[][2] = {
        {"01001", "01S03"}, {"HY019", "22003"}, {"22007", "22008"}, {"22018", "22005"},
        {"07005", "24000"}, {"07008", "S1000"}, {"07009", "S1002"}, {"42000", "37000"},
        {"HY018", "70100"}, {"42S01", "S0001"}, {"42S02", "S0002"}, {"42S11", "S0011"},
        {"42S12", "S0012"}, {"42S21", "S0021"}, {"42S22", "S0022"}, {"42S23", "S0023"},
        {"HY000", "S1000"}, {"HY001", "S1001"}, {"HY003", "S1003"}, {"HY004", "S1004"},
        {"HY008", "S1008"}, {"HY009", "S1009"}, {"HY024", "S1009"}, {"HY092", "S1009"},
        {"HY007", "S1010"}, {"HY010", "S1010"}, {"HY011", "S1011"}, {"HY012", "S1012"},
        {"HY090", "S1090"}, {"HY091", "S1091"}, {"HY096", "S1096"}, {"HY097", "S1097"},
        {"HY098", "S1098"}, {"HY099", "S1099"}, {"HY100", "S1100"}, {"HY101", "S1101"},
        {"HY103", "S1103"}, {"HY104", "S1104"}, {"HY105", "S1105"}, {"HY106", "S1106"},
        {"HY107", "S1107"}, {"HY108", "S1108"}, {"HY109", "S1109"}, {"HY110", "S1110"},
        {"HY111", "S1111"}, {"HYC00", "S1C00"}, {"HYT00", "S1T00"}, {"22012", "22012"},
        {"01004", "01004"}, // not in the map: unchanged
    };
    // Both headers receive the same posts: this one must translate the state, while the fixture's
    // ODBC 3 header must return it unchanged.
    ErrorHeader *old = CreateErrorHeader(pool, &odbc2);
    int n = 0;
    for (auto &p : pairs) {
        EXPECT_STREQ(PostError(old, 1, 0, nullptr, 0, 0, "ISO 9075", p[0], "x"), p[1]) << p[0];
        EXPECT_STREQ(PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", p[0], "x"), p[0]) << p[0];
        // Records pile up on the header, so ++n reads the one just posted. The message is 16
        // characters with its prefix and fits the buffer, hence plain SQL_SUCCESS.
        SQLCHAR state[6], text[32];
        ASSERT_EQ(GetDiagRec(old, static_cast<SQLSMALLINT>(++n), state, nullptr, text, sizeof text,
                             nullptr),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char *>(state), p[1]);
    }
}

TEST_F(Diagnostics, EveryVersionFromThreeOnIsOdbc3) {
    struct Case {
        int32_t version;
        const char *posted; // what "HY000" is stored as
    };
    // Version 0 counts as ODBC 2, while 380 and 400 count as ODBC 3 although they are not the
    // plain number 3.
    const Case cases[] = {
        {2, "S1000"}, {0, "S1000"}, {3, "HY000"}, {380, "HY000"}, {400, "HY000"},
    };
    for (const Case &c : cases) {
        EnvContext environment{c.version};
        ErrorHeader *made = CreateErrorHeader(pool, &environment);
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(PostError(made, 1, 0, nullptr, 0, 0, "ISO 9075", "HY000", "x"), c.posted)
            << c.version;
        // The same header told the version later, as an environment's own
        // header is once the application sets SQL_ATTR_ODBC_VERSION.
        ErrorHeader *early = CreateErrorHeader(pool, nullptr);
        SetErrorHeaderVersion(early, c.version);
        // The expected state follows from the row: where HY000 stays as it is, HYT00 does too;
        // otherwise it becomes S1T00.
        EXPECT_STREQ(PostError(early, 1, 0, nullptr, 0, 0, "ISO 9075", "HYT00", "x"),
                     std::strcmp(c.posted, "HY000") == 0 ? "HYT00" : "S1T00")
            << c.version;
    }
}

// The state is translated when a record is posted, not when it is read. The first HY010 therefore
// stays S1010 after the version changes to 380, and the second is kept as HY010.
TEST_F(Diagnostics, ANewVersionAppliesToLaterRecordsOnly) {
    ErrorHeader *environment = CreateErrorHeader(pool, &odbc2);
    PostError(environment, 1, 0, nullptr, 0, 0, "ISO 9075", "HY010", "before");
    SetErrorHeaderVersion(environment, 380);
    PostError(environment, 1, 0, nullptr, 0, 0, "ISO 9075", "HY010", "after");
    const char *expected[] = {"S1010", "HY010"};
    for (SQLSMALLINT n = 1; n <= 2; ++n) {
        SQLCHAR state[6];
        // With no text buffer the message cannot be delivered, so the result is
        // SQL_SUCCESS_WITH_INFO even though the state arrives whole.
        ASSERT_EQ(GetDiagRec(environment, n, state, nullptr, nullptr, 0, nullptr),
                  SQL_SUCCESS_WITH_INFO);
        EXPECT_STREQ(reinterpret_cast<char *>(state), expected[n - 1]);
    }
    SetErrorHeaderVersion(nullptr, 3); // ignored
}

// The name stands in brackets before the message, and a null name falls back to "Quillbay ODBC".
// Both posts pass 1 as their second argument, yet the later one becomes record 2, so records are
// numbered by posting order.
TEST_F(Diagnostics, MessagesCarryTheConnectionName) {
    PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", "22012", "Division by zero");
    // If the name went through the formatter, its own %s and %d would consume 42 and "x" before
    // the message could use them.
    PostError(header, 1, 0, "conn %s %d", 7, 0, "ISO 9075", "HY000", "value %d of %s", 42, "x");
    EXPECT_EQ(message(1), "[Quillbay ODBC]Division by zero");
    EXPECT_EQ(message(2), "[conn %s %d]value 42 of x"); // the name is text, not a format
    char name[64];
    // The field gives the name without brackets, and gives the fallback for a record posted with a
    // null name.
    GetDiagField(QB_HANDLE_STMT, header, 1, SQL_DIAG_CONNECTION_NAME, name, sizeof name, nullptr);
    EXPECT_STREQ(name, "Quillbay ODBC");
}

TEST_F(Diagnostics, LongMessagesAreKeptWhole) {
    std::string text(5000, 'm');
    PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", "HY000", "%s", text.c_str());
    // Large enough for the prefix, 5000 characters and the terminator. The fixture's message()
    // would cut this text at 511.
    char buffer[6000];
    SQLSMALLINT length = 0;
    EXPECT_EQ(GetDiagRec(header, 1, nullptr, nullptr, reinterpret_cast<SQLCHAR *>(buffer),
                         sizeof buffer, &length),
              SQL_SUCCESS);
    // The 15 is the length of "[Quillbay ODBC]"; the terminator is not counted.
    EXPECT_EQ(length, 5000 + 15);
    EXPECT_EQ(std::string(buffer), "[Quillbay ODBC]" + text);
}

TEST_F(Diagnostics, CutMessageReportsItsFullLength) {
    // An empty name is not treated like a null one: it yields "[]" instead of the fallback. The
    // full text is 2 + 28 = 30 characters.
    PostError(header, 1, 0, "", 7, 0, "ISO 9075", "HY000", "%s", "abcdefghijklmnopqrstuvwxyz12");
    SQLCHAR state[6], text[11];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    EXPECT_EQ(GetDiagRec(header, 1, state, &native, text, sizeof text, &length),
              SQL_SUCCESS_WITH_INFO);
    // Of the 11 bytes one goes to the terminator, leaving "[]" and eight letters, while the length
    // still reports all 30.
    EXPECT_STREQ(reinterpret_cast<char *>(text), "[]abcdefgh");
    EXPECT_EQ(length, 30);
    EXPECT_EQ(native, 7);
    // Record 0 is an error in GetDiagRec, whereas 2, one past the only record, just means there is
    // no more data.
    EXPECT_EQ(GetDiagRec(header, 0, state, nullptr, text, sizeof text, nullptr), SQL_ERROR);
    EXPECT_EQ(GetDiagRec(header, 2, state, nullptr, text, sizeof text, nullptr), SQL_NO_DATA);
}

TEST_F(Diagnostics, EveryFieldOnStatementAndConnectionHandles) {
    // Function code 50 is what the table below expects back both as the number and as the text
    // "INSERT".
    SetupErrorHeader(header, 50);
    // Set before the two posts on purpose: the table still expects return code 1 and row count 17,
    // so PostError must leave both alone.
    SetReturnCode(header, SQL_SUCCESS_WITH_INFO);
    SetErrorCount(header, 17);
    PostError(header, 1, 3, "srv", -5, 9, "ODBC 3.0", "01004", "cut");
    PostError(header, 2, 0, nullptr, 0, 0, "ISO 9075", "HY000", "general");

    struct Case {
        SQLSMALLINT handle, record, field;
        SQLRETURN rc;
        long long number; // integer result
        const char *text; // string result, or null
    };
    const SQLSMALLINT stmt = QB_HANDLE_STMT, dbc = QB_HANDLE_DBC;
    // Row count, cursor row count and the dynamic function fields answer on statement handles only
    // and give -1 elsewhere. Record fields need a record from 1 up, so SQLSTATE with record 0
    // fails. The record number is checked even for header fields: 3 is past the two records and
    // gives SQL_NO_DATA, and -1 gives an error.
    const Case cases[] = {
        {stmt, 0, SQL_DIAG_RETURNCODE, 0, 1, nullptr},
        {dbc, 0, SQL_DIAG_RETURNCODE, 0, 1, nullptr},
        {stmt, 0, SQL_DIAG_NUMBER, 0, 2, nullptr},
        {stmt, 0, SQL_DIAG_ROW_COUNT, 0, 17, nullptr},
        {dbc, 0, SQL_DIAG_ROW_COUNT, -1, 0, nullptr},
        {stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, 0, 0, nullptr},
        {dbc, 0, SQL_DIAG_CURSOR_ROW_COUNT, -1, 0, nullptr},
        {stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION, 0, 0, "INSERT"},
        {dbc, 0, SQL_DIAG_DYNAMIC_FUNCTION, -1, 0, nullptr},
        {stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, 0, 50, nullptr},
        {dbc, 1, SQL_DIAG_DYNAMIC_FUNCTION_CODE, -1, 0, nullptr},
        {QB_HANDLE_ENV, 0, SQL_DIAG_ROW_COUNT, -1, 0, nullptr},
        {QB_HANDLE_DESC, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, -1, 0, nullptr},
        {dbc, 2, SQL_DIAG_NUMBER, 0, 2, nullptr}, // header fields with any record number
        {stmt, 1, SQL_DIAG_ROW_COUNT, 0, 17, nullptr},
        {stmt, 1, SQL_DIAG_SQLSTATE, 0, 0, "01004"},
        {stmt, 0, SQL_DIAG_SQLSTATE, -1, 0, nullptr},
        {dbc, 2, SQL_DIAG_SQLSTATE, 0, 0, "HY000"},
        {stmt, 1, SQL_DIAG_NATIVE, 0, -5, nullptr},
        {stmt, 1, SQL_DIAG_MESSAGE_TEXT, 0, 0, "[srv]cut"},
        {stmt, 1, SQL_DIAG_CLASS_ORIGIN, 0, 0, "ODBC 3.0"},
        {stmt, 2, SQL_DIAG_CLASS_ORIGIN, 0, 0, "ISO 9075"},
        {stmt, 1, SQL_DIAG_SUBCLASS_ORIGIN, 0, 0, "ODBC 3.0"},
        {dbc, 1, SQL_DIAG_CONNECTION_NAME, 0, 0, "srv"},
        {dbc, 2, SQL_DIAG_SERVER_NAME, 0, 0, "Quillbay ODBC 3.0"},
        {stmt, 1, SQL_DIAG_COLUMN_NUMBER, 0, 3, nullptr},
        {stmt, 1, SQL_DIAG_ROW_NUMBER, 0, 9, nullptr},
        {stmt, 1, 999, -1, 0, nullptr},
        {stmt, 0, 999, -1, 0, nullptr},
        {stmt, 3, SQL_DIAG_NUMBER, SQL_NO_DATA, 0, nullptr},
        {stmt, -1, SQL_DIAG_NUMBER, -1, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("field " + std::to_string(c.field) + " record " + std::to_string(c.record) +
                     " handle " + std::to_string(c.handle));
        // The integer results use ODBC's widths: SQLRETURN, SQLLEN or SQLINTEGER.
        union {
            SQLRETURN rc;
            SQLINTEGER i;
            SQLLEN len;
            char text[64];
        } value;
        // The fill pattern exposes a write of the wrong width. If only four bytes of an eight-byte
        // SQLLEN were set, the other half would keep 0x55 and the comparison would fail.
        std::memset(&value, 0x55, sizeof value);
        SQLSMALLINT length = -1;
        ASSERT_EQ(
            GetDiagField(c.handle, header, c.record, c.field, &value, sizeof value.text, &length),
            c.rc);
        // For failing rows the number and text columns are only fillers, so there is no value to
        // compare.
        if (c.rc != 0) continue;
        if (c.text) {
            EXPECT_STREQ(value.text, c.text);
            // The reported length leaves out the terminator.
            EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(c.text)));
        } else if (c.field == SQL_DIAG_RETURNCODE) {
            EXPECT_EQ(value.rc, c.number);
        } else if (c.field == SQL_DIAG_ROW_COUNT || c.field == SQL_DIAG_CURSOR_ROW_COUNT ||
                   c.field == SQL_DIAG_ROW_NUMBER) {
            EXPECT_EQ(value.len, c.number);
        } else {
            EXPECT_EQ(value.i, c.number);
        }
    }
    // A string field cut by the buffer reports 1 and its full length.
    char small[4];
    SQLSMALLINT length = 0;
    EXPECT_EQ(GetDiagField(QB_HANDLE_STMT, header, 2, SQL_DIAG_MESSAGE_TEXT, small, sizeof small,
                           &length),
              1);
    EXPECT_STREQ(small, "[Qu");
    EXPECT_EQ(length, 22);
}

TEST_F(Diagnostics, DynamicFunctionTexts) {
    // Codes may be negative, as for the index statements. A code without a text, such as 0 or 51,
    // is no error: the call still returns 0 and gives an empty string.
    const std::pair<int, const char *> texts[] = {
        {-2, "DROP INDEX"},
        {-1, "CREATE INDEX"},
        {4, "ALTER TABLE"},
        {19, "DELETE WHERE"},
        {32, "DROP TABLE"},
        {36, "DROP VIEW"},
        {38, "DYNAMIC DELETE CURSOR"},
        {48, "GRANT"},
        {50, "INSERT"},
        {59, "REVOKE"},
        {77, "CREATE TABLE"},
        {81, "DYNAMIC UPDATE CURSOR"},
        {82, "UPDATE WHERE"},
        {84, "CREATE VIEW"},
        {85, "SELECT CURSOR"},
        {0, ""},
        {51, ""},
    };
    for (auto &[code, text] : texts) {
        SetupErrorHeader(header, code);
        char buffer[32];
        ASSERT_EQ(GetDiagField(QB_HANDLE_STMT, header, 0, SQL_DIAG_DYNAMIC_FUNCTION, buffer,
                               sizeof buffer, nullptr),
                  0);
        EXPECT_STREQ(buffer, text) << code;
    }
}

TEST_F(Diagnostics, SetupClearsRecordsAndCounters) {
    PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", "HY000", "a");
    SetReturnCode(header, -1);
    SetErrorCount(header, 4);
    // SetReturnCode hands back the code it is given, and the nonzero value left behind gives the
    // reset below something to clear.
    EXPECT_EQ(SetReturnCode(header, 100), SQL_NO_DATA);
    SetupErrorHeader(header, 0);
    EXPECT_EQ(header->record_count, 0);
    EXPECT_EQ(header->return_code, 0);
    EXPECT_EQ(header->row_count, 0);
    EXPECT_EQ(header->first, nullptr);
    // Posting after the reset shows that the list starts over: record 1 is now "b", not the
    // cleared "a".
    PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", "HY001", "b");
    EXPECT_EQ(message(1), "[Quillbay ODBC]b");
}

// PostDalError uses the node type to find the header belonging to an environment, connection or
// statement. Each handle gets a header of its own here, so an error sent to the wrong one shows up
// in the record counts.
TEST_F(Diagnostics, StorageLayerErrorsReachTheirHandle) {
    ErrorHeader *second = CreateErrorHeader(pool, &odbc3);
    ErrorHeader *third = CreateErrorHeader(pool, &odbc3);
    DalEnvironment env{NODE_DAL_ENVIRONMENT, header};
    // The connection also points to its environment, but its error must land on its own header
    // only.
    DalConnection conn{NODE_DAL_CONNECTION, &env, second};
    DalStatement stmt{NODE_DAL_STATEMENT, third};
    PostDalError(&env, "dal", 11, "42S02", "no table 100%s");
    PostDalError(&conn, nullptr, 12, "08S01", "link down");
    PostDalError(&stmt, nullptr, 13, "HY000", "stmt");
    // Carries a usable header behind an unknown node type. The post must be dropped, which the
    // count of 1 on that header confirms below.
    struct {
        int32_t node_type;
        ErrorHeader *diagnostics;
    } stranger{199, header};
    PostDalError(&stranger, nullptr, 0, "HY000", "ignored");
    PostDalError(nullptr, nullptr, 0, "HY000", "ignored");

    EXPECT_EQ(header->record_count, 1);
    // Unlike PostError, PostDalError also sets the handle's return code to -1.
    EXPECT_EQ(header->return_code, -1);
    EXPECT_EQ(message(1), "[dal]no table 100%s"); // plain text, never a format
    SQLCHAR state[6];
    SQLINTEGER native = 0;
    GetDiagRec(header, 1, state, &native, nullptr, 0, nullptr);
    EXPECT_STREQ(reinterpret_cast<char *>(state), "42S02");
    EXPECT_EQ(native, 11);
    // PostDalError takes no origin argument, yet both origin fields must be filled.
    char origin[16];
    GetDiagField(QB_HANDLE_ENV, header, 1, SQL_DIAG_CLASS_ORIGIN, origin, sizeof origin, nullptr);
    EXPECT_STREQ(origin, "ISO 9075");
    GetDiagField(QB_HANDLE_ENV, header, 1, SQL_DIAG_SUBCLASS_ORIGIN, origin, sizeof origin,
                 nullptr);
    EXPECT_STREQ(origin, "ISO 9075");
    EXPECT_EQ(second->record_count, 1);
    EXPECT_EQ(second->return_code, -1);
    EXPECT_EQ(second->first->native, 12);
    EXPECT_STREQ(second->first->sqlstate, "08S01");
    EXPECT_STREQ(second->first->message, "[Quillbay ODBC]link down");
    EXPECT_EQ(third->record_count, 1);
    EXPECT_EQ(third->return_code, -1);
    EXPECT_STREQ(third->first->message, "[Quillbay ODBC]stmt");
    // The caller supplies no column or row either, so both are stored as 0.
    EXPECT_EQ(third->first->column, 0);
    EXPECT_EQ(third->first->row, 0);

    // An ODBC 2 handle gets the ODBC 2 state.
    ErrorHeader *old = CreateErrorHeader(pool, &odbc2);
    DalStatement old_stmt{NODE_DAL_STATEMENT, old};
    PostDalError(&old_stmt, nullptr, 0, "42S02", "no table");
    ASSERT_EQ(old->record_count, 1);
    EXPECT_STREQ(old->first->sqlstate, "S0002");
}

TEST_F(Diagnostics, ClearingAndFreeingGiveTheBlocksBack) {
    // This positive result shows that posted records hold counted blocks. Without it, the two zero
    // checks that follow would pass even if the counter saw nothing.
    EXPECT_GT(qbtest::live_after([&] {
                  PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", "HY000", "a");
                  PostError(header, 1, 0, "c", 0, 0, "ISO 9075", "HY001", "b");
              }),
              0);
    // Drops the two records from the first check before measuring again; otherwise the reset
    // inside the next block would free them too and upset its balance.
    SetupErrorHeader(header, 0);
    EXPECT_EQ(qbtest::live_after([&] {
                  PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", "HY000", "a");
                  SetupErrorHeader(header, 0);
              }),
              0);
    // FreeErrorHeader must release the records along with the header, including one with its own
    // name and formatted text.
    EXPECT_EQ(qbtest::live_after([&] {
                  ErrorHeader *own = CreateErrorHeader(pool, &odbc3);
                  PostError(own, 1, 0, nullptr, 0, 0, "ISO 9075", "HY000", "a");
                  PostError(own, 2, 0, "c", 0, 0, "ISO 9075", "HY001", "%d", 5);
                  FreeErrorHeader(own);
              }),
              0);
}

// The body has to hold whichever allocation fails, so it builds its own pool instead of using the
// fixture's and accepts null from the pool and the header. PostError must still return the
// translated state when the record itself could not be kept.
TEST(DiagnosticsAllocation, UnallocatedRecordIsNotPostedButTheStateReturns) {
    qbtest::sweep_alloc_failures([] {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        if (!pool) return;
        EnvContext env{2};
        ErrorHeader *header = CreateErrorHeader(pool, &env);
        if (header) {
            const char *state =
                PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", "HY000", "%s", "lost?");
            EXPECT_STREQ(state, "S1000");
            // Posted whole or not at all: the count agrees with the list.
            EXPECT_EQ(header->record_count, header->first ? 1 : 0);
            // After one post the list is either empty, with both pointers null, or holds one
            // record that is both first and last.
            EXPECT_EQ(header->first, header->last);
            char text[64];
            SQLCHAR st[6];
            SQLRETURN rc = GetDiagRec(header, 1, st, nullptr, reinterpret_cast<SQLCHAR *>(text),
                                      sizeof text, nullptr);
            // The text is 20 characters and fits the buffer, so a kept record reads back with
            // SQL_SUCCESS.
            EXPECT_EQ(rc, header->first ? SQL_SUCCESS : SQL_NO_DATA);
            if (header->first && header->first->sqlstate) {
                EXPECT_STREQ(reinterpret_cast<char *>(st), "S1000");
            }
            // The header came from the pool, so it is freed before the pool is released.
            FreeErrorHeader(header);
        }
        qb_mem_release_handle(pool);
    });
}

} // namespace
