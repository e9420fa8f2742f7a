// Descriptors: field consistency, the read-only IRD, explicit descriptors
// shared by statements, copying, and unbinding.
#include "fake_source.h"
#include "kit.h"

using fake::Session;
using fake::state;

namespace {

// Exercises ODBC descriptors through the public entry points, against the in-memory tables. Each
// test opens its own Session, gets a statement's implicit descriptor through this helper, changes
// it with descriptor or statement calls, and reads fields back to see the effect. Refusals are
// checked twice: by return code, and mostly by the SQLSTATE on the handle that was passed to the
// failing call, which must be read before another call on that handle replaces it.
SQLHDESC descriptor(SQLHSTMT stmt, SQLINTEGER which) {
    SQLHDESC d = SQL_NULL_HDESC;
    EXPECT_EQ(SQLGetStmtAttr(stmt, which, &d, 0, nullptr), SQL_SUCCESS);
    return d;
}

// Setting one of TYPE, CONCISE_TYPE and DATETIME_INTERVAL_CODE sets the
// others to match.
TEST(Descriptors, TypeFieldsStayConsistent) {
    // One field to set and its value, then the three values expected to be read back.
    struct Case {
        SQLSMALLINT field;
        SQLSMALLINT value;
        SQLSMALLINT type, concise, code;
    };
    // The cases run in order on the same record, so each also has to clear what the last one left.
    // SQL_C_SLONG follows a date, for instance, and its code must fall from SQL_CODE_DATE to 0.
    const Case cases[] = {
        {SQL_DESC_CONCISE_TYPE, SQL_C_TYPE_TIMESTAMP, SQL_DATETIME, SQL_C_TYPE_TIMESTAMP,
         SQL_CODE_TIMESTAMP},
        {SQL_DESC_CONCISE_TYPE, SQL_C_TYPE_DATE, SQL_DATETIME, SQL_C_TYPE_DATE, SQL_CODE_DATE},
        {SQL_DESC_CONCISE_TYPE, SQL_C_SLONG, SQL_C_SLONG, SQL_C_SLONG, 0},
        {SQL_DESC_TYPE, SQL_C_CHAR, SQL_C_CHAR, SQL_C_CHAR, 0},
        {SQL_DESC_CONCISE_TYPE, SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL,
         SQL_C_INTERVAL_DAY_TO_SECOND, SQL_CODE_DAY_TO_SECOND},
    };
    Session s;
    SQLHDESC ard = descriptor(s.stmt, SQL_ATTR_APP_ROW_DESC);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        char buffer[8];
        // Binds the record first, so that the null pointer expected at the end can only come from
        // the type change.
        ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, buffer, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescField(ard, 1, c.field, (SQLPOINTER)(intptr_t)c.value, 0), SQL_SUCCESS);
        // Starting at -1, and the pointer at buffer, makes a call that succeeds without writing
        // its output fail the checks below.
        SQLSMALLINT type = -1, concise = -1, code = -1;
        SQLPOINTER data = buffer;
        ASSERT_EQ(SQLGetDescField(ard, 1, SQL_DESC_TYPE, &type, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SQLGetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, &concise, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLGetDescField(ard, 1, SQL_DESC_DATETIME_INTERVAL_CODE, &code, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLGetDescField(ard, 1, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(concise, c.concise);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(data, nullptr); // a type change unbinds the record
    }
}

TEST(Descriptors, ImplementationRowDescriptorDescribesAndRefusesChanges) {
    Session s;
    SQLHDESC ird = descriptor(s.stmt, SQL_ATTR_IMP_ROW_DESC);
    SQLSMALLINT count = -1;
    // No statement has been prepared or executed yet, so there are no columns to describe.
    EXPECT_EQ(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DESC, ird), "HY007");
    // The select list reverses the table's order: record 1 is price, NUMERIC(8,2), and record 2 is
    // name, VARCHAR(20).
    ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT price, name FROM items", SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    SQLSMALLINT precision = 0, scale = 0, nullable = -1, type = 0;
    // The radix is a 32-bit field while the others here are 16-bit. The variable must match the
    // field's width, since the driver writes through an untyped pointer.
    SQLINTEGER radix = 0;
    ASSERT_EQ(SQLGetDescField(ird, 1, SQL_DESC_PRECISION, &precision, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetDescField(ird, 1, SQL_DESC_SCALE, &scale, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetDescField(ird, 1, SQL_DESC_NUM_PREC_RADIX, &radix, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetDescField(ird, 2, SQL_DESC_NULLABLE, &nullable, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetDescField(ird, 2, SQL_DESC_TYPE, &type, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(precision, 8);
    EXPECT_EQ(scale, 2);
    EXPECT_EQ(radix, 10);
    EXPECT_EQ(nullable, SQL_NULLABLE);
    EXPECT_EQ(type, SQL_VARCHAR);
    char name[32];
    SQLINTEGER length = 0;
    // The name comes from the table_name that describe_table puts on each column. The length is in
    // bytes without the terminator, 5 for "items".
    ASSERT_EQ(SQLGetDescField(ird, 2, SQL_DESC_BASE_TABLE_NAME, name, sizeof name, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(name, "items");
    EXPECT_EQ(length, 5);
    // A record past the count of 2 is reported as no data, not as an error.
    EXPECT_EQ(SQLGetDescField(ird, 3, SQL_DESC_TYPE, &type, 0, nullptr), SQL_NO_DATA);
    // Only the two status pointers may be set on an IRD.
    EXPECT_EQ(SQLSetDescField(ird, 1, SQL_DESC_TYPE, (SQLPOINTER)SQL_INTEGER, 0), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DESC, ird), "HY016");
    SQLUSMALLINT status[1];
    // The status pointer is a header field, hence record 0.
    EXPECT_EQ(SQLSetDescField(ird, 0, SQL_DESC_ARRAY_STATUS_PTR, status, 0), SQL_SUCCESS);
    // Application fields are not on the IRD.
    SQLPOINTER data;
    EXPECT_EQ(SQLGetDescField(ird, 1, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DESC, ird), "HY091");
    // The IRD is the target here, so the refusal is recorded on it and not on the source.
    EXPECT_EQ(SQLCopyDesc(descriptor(s.stmt, SQL_ATTR_APP_ROW_DESC), ird), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DESC, ird), "HY016");
}

TEST(Descriptors, ExplicitDescriptorServesTwoStatementsUntilFreed) {
    Session s;
    SQLHSTMT other;
    // The second statement shares the connection, because an explicit descriptor belongs to a
    // connection and can serve only statements on it.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &other), SQL_SUCCESS);
    SQLHDESC own;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, s.dbc, &own), SQL_SUCCESS);
    SQLSMALLINT alloc = 0;
    ASSERT_EQ(SQLGetDescField(own, 0, SQL_DESC_ALLOC_TYPE, &alloc, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(alloc, SQL_DESC_ALLOC_USER);
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    // Binds column 1 to id, with ind serving as both length and indicator. Neither statement calls
    // SQLBindCol, so the values can only arrive through this descriptor.
    ASSERT_EQ(SQLSetDescRec(own, 1, SQL_C_SLONG, 0, sizeof id, 0, 0, &id, &ind, &ind), SQL_SUCCESS);
    for (SQLHSTMT h : {s.stmt, other}) {
        ASSERT_EQ(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, own, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(h, (SQLCHAR *)"SELECT id FROM items", SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
        // Both statements write to the same variable. The first leaves it at 2, so reading 1 here
        // on the second pass proves that its own first row was fetched.
        EXPECT_EQ(id, 1);
        EXPECT_EQ(ind, (SQLLEN)sizeof id);
        ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
        EXPECT_EQ(id, 2);
    }
    // An implicit descriptor cannot be freed, nor set as another's ARD.
    SQLHDESC implicit = descriptor(other, SQL_ATTR_IMP_PARAM_DESC);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, implicit), SQL_ERROR);
    EXPECT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_APP_ROW_DESC, implicit, 0), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "HY017");
    // Freed, both statements return to their own ARDs.
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, own), SQL_SUCCESS);
    SQLHDESC now = descriptor(s.stmt, SQL_ATTR_APP_ROW_DESC);
    EXPECT_NE(now, own);
    SQLSMALLINT count = -1;
    ASSERT_EQ(SQLGetDescField(now, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    // The statement's own descriptor was never bound, and the shared one's record must not carry
    // over to it.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(SQLGetDescField(own, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_INVALID_HANDLE);
    // Session frees only its own statement, so this one is freed by hand.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
}

TEST(Descriptors, BindingGrowsAndUnbindingShrinksTheCount) {
    Session s;
    SQLHDESC ard = descriptor(s.stmt, SQL_ATTR_APP_ROW_DESC);
    char a[8], b[8];
    SQLLEN ia, ib;
    // Reads the count afresh on each call. It uses EXPECT because ASSERT cannot be used in a
    // lambda that returns a value.
    auto count = [&] {
        SQLSMALLINT n = -1;
        EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_COUNT, &n, 0, nullptr), SQL_SUCCESS);
        return n;
    };
    // The count is the highest bound column, not the number of bindings, so binding column 3 alone
    // gives 3.
    ASSERT_EQ(SQLBindCol(s.stmt, 3, SQL_C_CHAR, b, sizeof b, &ib), SQL_SUCCESS);
    EXPECT_EQ(count(), 3);
    ASSERT_EQ(SQLBindCol(s.stmt, 1, SQL_C_CHAR, a, sizeof a, &ia), SQL_SUCCESS);
    // A null buffer unbinds column 3. Column 2 was never bound, so the count drops from 3 straight
    // to 1.
    ASSERT_EQ(SQLBindCol(s.stmt, 3, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count(), 1);
    // 1234 is not a C type code; the next call has a valid type but a negative buffer length. Each
    // mistake has its own SQLSTATE.
    EXPECT_EQ(SQLBindCol(s.stmt, 2, 1234, a, sizeof a, &ia), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "HY003");
    EXPECT_EQ(SQLBindCol(s.stmt, 2, SQL_C_CHAR, a, -1, &ia), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "HY090");
    ASSERT_EQ(SQLFreeStmt(s.stmt, SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(count(), 0);
    // SQL_DESC_COUNT set directly, then a record read past it.
    ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_COUNT, (SQLPOINTER)2, 0), SQL_SUCCESS);
    EXPECT_EQ(count(), 2);
    SQLSMALLINT type;
    EXPECT_EQ(SQLGetDescField(ard, 3, SQL_DESC_TYPE, &type, 0, nullptr), SQL_NO_DATA);
}

} // namespace
