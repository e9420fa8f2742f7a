// Block cursors and arrays of parameters over the data source in memory:
// where each row's and each set's element is read or written (column-wise,
// row-wise, bind offsets), the status arrays and counts, and the row numbers
// of per-row diagnostics.
#include <cstring>
#include <set>
#include <tuple>

#define FAKE_SOURCE_MAIN
#include "fake_source.h"
#include "kit.h"

using fake::Session;
using fake::state;

namespace {

// Runs block fetches and parameter arrays through the driver's ODBC entry points against an
// in-memory source and checks what reaches the application's memory. The fetch tests set an array
// size, bind columns, fetch, and compare values, lengths, status and row counts, with guard bytes
// showing stray writes. The parameter tests switch the source, through global flags, into echoing
// each set's parameter as a one-row result, then walk the results with SQLMoreResults. Diagnostics
// have to be collected right after the call that posted them, because the next call on the
// statement replaces them. The last test hands the driver's set loop its own callback to cover
// statements without results.
constexpr unsigned char guard_byte = 0xA5;

// Every diagnostic record of a statement as (SQLSTATE, row, column).
std::set<std::tuple<std::string, SQLLEN, SQLINTEGER>> records(SQLHSTMT stmt) {
    // A set makes the comparison independent of the order in which records were posted. Two
    // records equal in all three fields count once.
    std::set<std::tuple<std::string, SQLLEN, SQLINTEGER>> out;
    // Diagnostic records are numbered from 1, and the first return other than SQL_SUCCESS ends the
    // walk. A truncated message returns SQL_SUCCESS_WITH_INFO, so messages have to fit the 256
    // bytes with their terminator.
    for (SQLSMALLINT n = 1;; ++n) {
        SQLCHAR sqlstate[6];
        SQLINTEGER native;
        SQLSMALLINT length;
        SQLCHAR text[256];
        if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, n, sqlstate, &native, text, sizeof text,
                          &length) != SQL_SUCCESS)
            break;
        // The two fields have different widths in ODBC, SQLLEN for the row and SQLINTEGER for the
        // column, and the driver writes through an untyped pointer, so these types must match.
        SQLLEN row = 0;
        SQLINTEGER column = 0;
        SQLGetDiagField(SQL_HANDLE_STMT, stmt, n, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
        SQLGetDiagField(SQL_HANDLE_STMT, stmt, n, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr);
        out.emplace((char *)sqlstate, row, column);
    }
    return out;
}

// ---- block cursors ---------------------------------------------------------

// One layout of a rowset of name (SQL_C_CHAR) and price (SQL_C_DOUBLE) in
// one arena: column-wise arrays or row-wise records, at an offset or not.
// Every byte of the arena that no element owns keeps the guard byte.
struct Layout {
    const char *what;
    // The rowset size asked for, which may exceed the four rows of the source.
    SQLULEN rows;
    bool row_wise;
    SQLLEN offset; // SQL_ATTR_ROW_BIND_OFFSET_PTR's value; the binding is at arena - offset
};

// The size of this record is the row-wise stride. With an 8-byte SQLLEN, name takes bytes 0 to 11,
// padding 12 to 15, and the other three fields start at 16, 24 and 32, 40 bytes in all. The
// padding belongs to no element, so the guard check covers it too.
struct RowRecord {
    char name[12];
    SQLLEN name_ind;
    double price;
    SQLLEN price_ind;
};

TEST(BlockCursor, EveryLayoutPutsEachRowInItsElement) {
    // The sizes are chosen around the four source rows: 3 gives a full rowset and then one of a
    // single row, 4 fits exactly, 2 gives two full ones, and 5 is short from the start. The
    // row-wise offset of 40 is one whole record.
    const Layout layouts[] = {
        {"column-wise, 3 rows", 3, false, 0},
        {"column-wise, 4 rows", 4, false, 0},
        {"column-wise, offset", 2, false, 64},
        {"row-wise, 3 rows", 3, true, 0},
        {"row-wise, 5 rows (past the end)", 5, true, 0},
        {"row-wise, offset", 2, true, 40},
    };
    // The expected contents of the source in row order; the null is the SQL NULL name of the third
    // row.
    const char *names[] = {"lamp", "armchair", nullptr, "broken"};
    const double prices[] = {89.90, 249.00, 0.50, 1.00};
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.what);
        Session s;
        std::vector<unsigned char> arena(4096, guard_byte);
        // The 256 bytes in front are guard space. They also keep the bound addresses, which lie up
        // to 64 bytes before the elements, inside the arena, so a driver that ignored the offset
        // would hit guard bytes.
        unsigned char *base = arena.data() + 256; // the elements start here
        SQLULEN fetched = 99;
        // The extra entry catches a status written past the rowset, and 0xEEEE is not an ODBC row
        // status.
        std::vector<SQLUSMALLINT> status(l.rows + 1, 0xEEEE);
        SQLLEN offset = l.offset;
        ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)l.rows, 0),
                  SQL_SUCCESS);
        // A nonzero bind type is the distance in bytes from one row's record to the next;
        // SQL_BIND_BY_COLUMN makes each column step by its own element size.
        ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_BIND_TYPE,
                                 (SQLPOINTER)(l.row_wise ? sizeof(RowRecord) : SQL_BIND_BY_COLUMN),
                                 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
        if (l.offset) {
            ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0),
                      SQL_SUCCESS);
        }
        ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT name, price FROM items", SQL_NTS),
                  SQL_SUCCESS);
        // Where row r's elements are, and where they are bound (before the offset).
        const size_t name_size = sizeof(RowRecord::name);
        // Row 2's name is at base + 24 column-wise (2 * 12) and at base + 80 row-wise (2 * 40).
        auto name_at = [&](SQLULEN r) -> unsigned char * {
            return l.row_wise ? base + r * sizeof(RowRecord) + offsetof(RowRecord, name)
                              : base + r * name_size;
        };
        // Column-wise, the four arrays start 0, 1024, 1536 and 2048 bytes after base. Four rows of
        // names fill just 48 bytes, so wide guarded gaps separate the arrays.
        unsigned char *name_ind_base =
            l.row_wise ? base + offsetof(RowRecord, name_ind) : base + 1024;
        unsigned char *price_base = l.row_wise ? base + offsetof(RowRecord, price) : base + 1536;
        unsigned char *price_ind_base =
            l.row_wise ? base + offsetof(RowRecord, price_ind) : base + 2048;
        // The element size matters column-wise alone; row-wise, each field steps by the whole
        // record.
        auto element = [&](unsigned char *first, size_t size, SQLULEN r) {
            return l.row_wise ? first + r * sizeof(RowRecord) : first + r * size;
        };
        // The binding is moved back by the offset that the driver adds at fetch time, so the data
        // should land exactly at the element addresses computed above.
        ASSERT_EQ(SQLBindCol(s.stmt, 1, SQL_C_CHAR, name_at(0) - l.offset, name_size,
                             (SQLLEN *)(name_ind_base - l.offset)),
                  SQL_SUCCESS);
        // A double has a fixed size, so the buffer length of 0 plays no part and the column-wise
        // step has to come from the C type.
        ASSERT_EQ(SQLBindCol(s.stmt, 2, SQL_C_DOUBLE, price_base - l.offset, 0,
                             (SQLLEN *)(price_ind_base - l.offset)),
                  SQL_SUCCESS);
        size_t seen = 0;
        for (;;) {
            // Refilled before each fetch, otherwise bytes left from the previous rowset would look
            // like stray writes.
            std::fill(arena.begin(), arena.end(), guard_byte);
            SQLRETURN rc = SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0);
            // The end of the data still updates the fetched count, here from the last rowset's
            // size to 0.
            if (rc == SQL_NO_DATA) {
                EXPECT_EQ(fetched, 0u);
                break;
            }
            ASSERT_EQ(rc, SQL_SUCCESS);
            // With 3 rows asked for this gives 3, then min(3, 4 - 3) = 1; with 5 it gives 4 at
            // once.
            const SQLULEN expected = std::min<SQLULEN>(l.rows, 4 - seen);
            ASSERT_EQ(fetched, expected);
            // Marks the bytes the driver was entitled to write in this fetch; the rest of the
            // arena must still hold the guard byte.
            std::vector<bool> owned(arena.size(), false);
            auto own = [&](unsigned char *p, size_t n) {
                for (size_t i = 0; i < n; ++i)
                    owned[(size_t)(p - arena.data()) + i] = true;
            };
            for (SQLULEN r = 0; r < l.rows; ++r) {
                // Places beyond the last row report SQL_ROW_NOROW and own no bytes, so a write
                // into their elements fails the guard check.
                if (r >= fetched) {
                    EXPECT_EQ(status[r], SQL_ROW_NOROW) << r;
                    continue;
                }
                EXPECT_EQ(status[r], SQL_ROW_SUCCESS) << r;
                SQLLEN name_ind, price_ind;
                double price;
                // The arena is raw bytes, so values are copied out instead of being read through
                // typed pointers.
                std::memcpy(&name_ind, element(name_ind_base, sizeof(SQLLEN), r), sizeof name_ind);
                std::memcpy(&price_ind, element(price_ind_base, sizeof(SQLLEN), r),
                            sizeof price_ind);
                std::memcpy(&price, element(price_base, sizeof(double), r), sizeof price);
                // The index in the whole result: the second row of a rowset that starts after
                // three rows would be 3 + 1.
                const size_t row = seen + r;
                if (names[row]) {
                    EXPECT_EQ(name_ind, (SQLLEN)std::strlen(names[row]));
                    EXPECT_STREQ((const char *)name_at(r), names[row]);
                    // Just the text and its terminator are owned. For "lamp" that is 5 of the 12
                    // bytes, so padding the remainder of the buffer would fail the test.
                    own(name_at(r), std::strlen(names[row]) + 1);
                } else {
                    // A NULL sets the indicator alone; the name buffer stays unowned and must keep
                    // its guard bytes.
                    EXPECT_EQ(name_ind, SQL_NULL_DATA);
                }
                EXPECT_DOUBLE_EQ(price, prices[row]);
                EXPECT_EQ(price_ind, (SQLLEN)sizeof(double));
                own(element(name_ind_base, sizeof(SQLLEN), r), sizeof(SQLLEN));
                own(element(price_ind_base, sizeof(SQLLEN), r), sizeof(SQLLEN));
                own(element(price_base, sizeof(double), r), sizeof(double));
            }
            // Nothing outside the fetched rows' elements was written.
            for (size_t i = 0; i < arena.size(); ++i)
                if (!owned[i]) {
                    // The position is printed relative to base, so a negative number means a write
                    // in front of the first element.
                    ASSERT_EQ(arena[i], guard_byte) << "byte " << (long)i - 256;
                }
            EXPECT_EQ(status[l.rows], 0xEEEE); // one past the rowset
            seen += fetched;
        }
        // The rowsets together must deliver each source row once, whatever their size.
        EXPECT_EQ(seen, 4u);
    }
}

// A column bound as SQL_C_DEFAULT steps by the size of its default C type.
TEST(BlockCursor, DefaultTypeColumnsStepByTheirCType) {
    Session s;
    // The buffer length given below is 0, so the step must come from the column's default C type,
    // a 4-byte integer. A step of 8 would leave ids[1] at -1, and a step of 0 would put all rows
    // into ids[0]. Three rows stop short of the fourth, whose id is not a number.
    SQLINTEGER ids[3] = {-1, -1, -1};
    SQLLEN ind[3];
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT id FROM items", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s.stmt, 1, SQL_C_DEFAULT, ids, 0, ind), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 3);
}

// Each fetch takes the bindings and the bind offset as they stand when it
// starts: moved, rebound to another C type, or unbound between fetches.
TEST(BlockCursor, EachFetchTakesTheBindingsAsTheyStandThen) {
    // The arrays are bound column-wise, and adding sizeof(Rowset) to each bound address reaches
    // the same array in the next Rowset.
    struct Rowset {
        char name[2][12];
        SQLLEN name_ind[2];
        double price[2];
        char price_text[2][8];
        SQLLEN price_ind[2];
    };
    Rowset sets[2];
    // True while each byte of the set still holds the guard value, so even a single stray write
    // shows.
    auto untouched = [](const Rowset &r) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(&r);
        for (size_t i = 0; i < sizeof r; ++i)
            if (p[i] != guard_byte) return false;
        return true;
    };
    Session s;
    SQLLEN offset = 0;
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0), SQL_SUCCESS);
    // The driver is given the address of offset, not its value, which lets a later assignment move
    // the bindings without another call.
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT name, price FROM items", SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(
        SQLBindCol(s.stmt, 1, SQL_C_CHAR, sets[0].name, sizeof sets[0].name[0], sets[0].name_ind),
        SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s.stmt, 2, SQL_C_DOUBLE, sets[0].price, 0, sets[0].price_ind),
              SQL_SUCCESS);
    std::memset(sets, guard_byte, sizeof sets);
    ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
    EXPECT_STREQ(sets[0].name[0], "lamp");
    EXPECT_STREQ(sets[0].name[1], "armchair");
    EXPECT_EQ(sets[0].name_ind[1], 8);
    EXPECT_DOUBLE_EQ(sets[0].price[0], 89.90);
    EXPECT_DOUBLE_EQ(sets[0].price[1], 249.00);
    EXPECT_TRUE(untouched(sets[1]));

    // The same bindings now address the second set; the price is text there.
    offset = (SQLLEN)sizeof(Rowset);
    // The address is still in sets[0]; the offset set above carries the text into sets[1].
    ASSERT_EQ(SQLBindCol(s.stmt, 2, SQL_C_CHAR, sets[0].price_text, sizeof sets[0].price_text[0],
                         sets[0].price_ind),
              SQL_SUCCESS);
    // A null buffer unbinds the column, so the names of the next rowset must not be written
    // anywhere.
    ASSERT_EQ(SQLBindCol(s.stmt, 1, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
    std::memset(sets, guard_byte, sizeof sets);
    ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
    EXPECT_STREQ(sets[1].price_text[0], "0.50");
    EXPECT_STREQ(sets[1].price_text[1], "1.00");
    EXPECT_EQ(sets[1].price_ind[0], 4);
    EXPECT_EQ(sets[1].price_ind[1], 4);
    // The first set shows that neither the old offset nor the old double binding was used again.
    EXPECT_TRUE(untouched(sets[0]));
    // The copy has its permitted arrays put back to guard bytes, after which any other difference
    // is a stray write, such as a name or a double.
    Rowset expected = sets[1]; // only the price text and its lengths were written
    std::memset(expected.price_text, guard_byte, sizeof expected.price_text);
    std::memset(expected.price_ind, guard_byte, sizeof expected.price_ind);
    EXPECT_TRUE(untouched(expected));
}

// Warnings and errors of single rows: each row's status, the rowset goes on,
// and each record carries the row's place in the rowset and its column.
TEST(BlockCursor, RowDiagnosticsCarryTheirRowInTheRowset) {
    Session s;
    SQLINTEGER ids[4];
    SQLLEN id_ind[4], name_ind[4];
    // Six bytes hold five characters and a terminator: "lamp" fits, while "armchair" and the six
    // characters of "broken" do not.
    char names[4][6];
    SQLUSMALLINT status[4];
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)4, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT id, name FROM items", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s.stmt, 1, SQL_C_SLONG, ids, 0, id_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s.stmt, 2, SQL_C_CHAR, names, sizeof names[0], name_ind), SQL_SUCCESS);
    // Row 2 "armchair" and row 4 "broken" are cut; row 4's "x1" is no integer.
    EXPECT_EQ(SQLFetch(s.stmt), SQL_SUCCESS_WITH_INFO);
    // The row in error still counts as fetched.
    EXPECT_EQ(fetched, 4u);
    const SQLUSMALLINT expected[] = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS_WITH_INFO, SQL_ROW_SUCCESS,
                                     SQL_ROW_ERROR};
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(status[r], expected[r]) << r;
    // The row after the first warning is delivered in full, which shows the rowset was not
    // abandoned.
    EXPECT_EQ(ids[2], 3);
    EXPECT_EQ(name_ind[2], SQL_NULL_DATA);
    // Row 4 has two records: the failed id does not stop the conversion of its name. Its status is
    // the error, which outranks the truncation warning.
    const std::set<std::tuple<std::string, SQLLEN, SQLINTEGER>> want = {
        {"01004", 2, 2}, {"22018", 4, 1}, {"01004", 4, 2}};
    EXPECT_EQ(records(s.stmt), want);
    // This fetch clears the records checked above, so it has to come after them.
    EXPECT_EQ(SQLFetch(s.stmt), SQL_NO_DATA);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(status[0], SQL_ROW_NOROW);
}

TEST(BlockCursor, GetDataNeedsARowsetOfOneRow) {
    struct Case {
        SQLULEN rows;
        SQLRETURN rc;
        const char *sqlstate;
    };
    // With two rows in the rowset SQLGetData is refused with HY109; with one it reads the row just
    // fetched.
    const Case cases[] = {{2, SQL_ERROR, "HY109"}, {1, SQL_SUCCESS, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows);
        Session s;
        ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)c.rows, 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT name FROM items", SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
        char name[16] = "";
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(s.stmt, 1, SQL_C_CHAR, name, sizeof name, &ind), c.rc);
        EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), c.sqlstate);
        if (c.rc == SQL_SUCCESS) {
            EXPECT_STREQ(name, "lamp");
        }
    }
}

// ---- arrays of parameters ----------------------------------------------------

// The engine in memory answers each run with one row: its parameter.
struct EchoEngine {
    // The flags are global to the source, so this object is created before the Session and
    // outlives it.
    explicit EchoEngine(SQLSMALLINT type) {
        fake::engine_on = true;
        fake::echo_type = type;
    }
    // Runs on a failed ASSERT as well, since that returns from the test, so later tests find the
    // ordinary source with integer as the echo type. The values are fixed ones, not those found at
    // construction.
    ~EchoEngine() {
        fake::engine_on = false;
        fake::echo_type = SQL_INTEGER;
    }
};

// The first column of every result set of the statement, as text ("NULL"),
// one per result set, SQLMoreResults between them.
std::vector<std::string> every_result(SQLHSTMT stmt) {
    std::vector<std::string> out;
    // The caller's execute has already opened the first result, so the first pass reads rows
    // before any SQLMoreResults.
    SQLRETURN rc = SQL_SUCCESS;
    do {
        if (rc == SQL_ERROR) {
            out.push_back("error " + state(SQL_HANDLE_STMT, stmt));
            // In a do-while loop, continue goes to the condition, so SQLMoreResults is still
            // called and the results after a failed one are collected.
            continue;
        }
        // Any return but SQL_SUCCESS ends this result, a warning included.
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            char text[32] = "";
            SQLLEN ind = 0;
            EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
            out.push_back(ind == SQL_NULL_DATA ? "NULL" : text);
        }
    } while ((rc = SQLMoreResults(stmt)) != SQL_NO_DATA);
    return out;
}

struct ParamCase {
    const char *what;
    bool row_wise;
    SQLLEN offset;                        // in records (row-wise) or elements (column-wise)
    std::vector<const char *> values;     // null: SQL NULL
    std::vector<SQLUSMALLINT> operations; // empty: no operation array
    // What SQLExecute itself returns. After SQL_ERROR there is no result to walk, so results is
    // not compared.
    SQLRETURN rc;
    std::vector<SQLUSMALLINT> status;
    std::vector<std::string> results;
    std::set<std::tuple<std::string, SQLLEN, SQLINTEGER>> diagnostics;
};

// The size of this record is the row-wise stride: 8 bytes of text and an 8-byte indicator make 16.
struct ParamRecord {
    char text[8];
    SQLLEN ind;
};

TEST(ParameterArrays, EachSetRunsWithItsOwnElement) {
    const SQLUSMALLINT P = SQL_PARAM_PROCEED, I = SQL_PARAM_IGNORE;
    // A text that is no integer is refused at conversion with 22018, carrying its set number and
    // parameter 1. The return is SQL_SUCCESS_WITH_INFO if some sets got through and SQL_ERROR if
    // none did. An ignored set keeps its place in the numbering and reports SQL_PARAM_UNUSED.
    const ParamCase cases[] = {
        {"column-wise",
         false,
         0,
         {"10", "20", "30"},
         {},
         SQL_SUCCESS,
         {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS},
         {"10", "20", "30"},
         {}},
        {"row-wise with a NULL",
         true,
         0,
         {"7", nullptr, "9"},
         {},
         SQL_SUCCESS,
         {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS},
         {"7", "NULL", "9"},
         {}},
        {"ignored sets are unused",
         false,
         0,
         {"1", "2", "3", "4"},
         {P, I, P, I},
         SQL_SUCCESS,
         {SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED},
         {"1", "3"},
         {}},
        {"a refused set is skipped, at its set number",
         true,
         0,
         {"5", "abc", "6"},
         {},
         SQL_SUCCESS_WITH_INFO,
         {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS},
         {"5", "6"},
         {{"22018", 2, 1}}},
        {"every set refused",
         false,
         0,
         {"x", "y"},
         {},
         SQL_ERROR,
         {SQL_PARAM_ERROR, SQL_PARAM_ERROR},
         {},
         {{"22018", 1, 1}, {"22018", 2, 1}}},
        {"column-wise at an offset",
         false,
         2,
         {"11", "12"},
         {},
         SQL_SUCCESS,
         {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS},
         {"11", "12"},
         {}},
        {"row-wise at an offset",
         true,
         3,
         {"21", "22"},
         {},
         SQL_SUCCESS,
         {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS},
         {"21", "22"},
         {}},
    };
    for (const ParamCase &c : cases) {
        SCOPED_TRACE(c.what);
        EchoEngine engine(SQL_INTEGER);
        Session s;
        const size_t sets = c.values.size();
        // Slots before the offset are never given a value. With an offset of 2 and two sets there
        // are four slots, and sets 1 and 2 use slots 2 and 3.
        const size_t slots = sets + (size_t)c.offset;
        // Column-wise: texts and indicators in two arrays; row-wise: records.
        std::vector<char> texts(slots * 8, '\x7f');
        // The filler in texts and inds is no valid parameter, so reading a slot in front of the
        // offset would not give the expected result.
        std::vector<SQLLEN> inds(slots, -7);
        std::vector<ParamRecord> recs(slots);
        for (size_t i = 0; i < sets; ++i) {
            const size_t at = i + (size_t)c.offset;
            const char *v = c.values[i];
            if (c.row_wise) {
                std::snprintf(recs[at].text, sizeof recs[at].text, "%s", v ? v : "");
                // SQL_NTS makes the driver measure the text itself, which is why the terminator
                // written by snprintf matters.
                recs[at].ind = v ? SQL_NTS : SQL_NULL_DATA;
            } else {
                std::snprintf(&texts[at * 8], 8, "%s", v ? v : "");
                inds[at] = v ? SQL_NTS : SQL_NULL_DATA;
            }
        }
        // Column-wise, one offset moves both arrays: an 8-byte text and an
        // indicator are the same size, so it moves each by c.offset elements.
        static_assert(sizeof(SQLLEN) == 8);
        // An offset of 2 elements column-wise is 16 bytes; 3 records row-wise are 48.
        SQLLEN offset_bytes = c.offset * (SQLLEN)(c.row_wise ? sizeof(ParamRecord) : 8);
        std::vector<SQLUSMALLINT> status(sets, 0xEEEE);
        SQLULEN processed = 99;
        ASSERT_EQ(SQLPrepare(s.stmt, (SQLCHAR *)"SELECT id FROM items WHERE id = ?", SQL_NTS),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)sets, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0),
                  SQL_SUCCESS);
        // Without an operation array, all sets are run.
        if (!c.operations.empty()) {
            ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_OPERATION_PTR,
                                     (SQLPOINTER)c.operations.data(), 0),
                      SQL_SUCCESS);
        }
        if (c.row_wise) {
            ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_BIND_TYPE,
                                     (SQLPOINTER)sizeof(ParamRecord), 0),
                      SQL_SUCCESS);
            // Bound to the first record even when the values start later; the offset and the
            // record size lead to each set's fields.
            ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0,
                                       recs[0].text, sizeof recs[0].text, &recs[0].ind),
                      SQL_SUCCESS);
        } else {
            // The buffer length of 8 is also the step between the texts, while the indicators step
            // by the size of SQLLEN.
            ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0,
                                       texts.data(), 8, inds.data()),
                      SQL_SUCCESS);
        }
        if (c.offset) {
            // The driver reads offset_bytes through this pointer when it executes, so the variable
            // has to live through both executions below.
            ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset_bytes, 0),
                      SQL_SUCCESS);
        }
        EXPECT_EQ(SQLExecute(s.stmt), c.rc);
        // Read straight after the execute, before another call on the statement can replace the
        // records.
        EXPECT_EQ(records(s.stmt), c.diagnostics);
        // Ignored and refused sets count as processed too: the case with two of four sets ignored
        // still gives 4. The count and the status array are complete before SQLMoreResults is
        // first called.
        EXPECT_EQ(processed, sets);
        EXPECT_EQ(status, c.status);
        if (c.rc != SQL_ERROR) {
            EXPECT_EQ(every_result(s.stmt), c.results);
        }
        // Done with its sets, the statement runs again.
        EXPECT_NE(SQLExecute(s.stmt), SQL_INVALID_HANDLE);
        SQLCloseCursor(s.stmt);
    }
}

TEST(ParameterArrays, ClosingTheCursorDropsTheSetsNotReached) {
    EchoEngine engine(SQL_INTEGER);
    Session s;
    // The array stays bound for both executions, and its values are taken when SQLExecute runs.
    SQLINTEGER values[3] = {1, 2, 3};
    ASSERT_EQ(SQLPrepare(s.stmt, (SQLCHAR *)"SELECT id FROM items WHERE id = ?", SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
    // A null indicator pointer means that none of the values is NULL, and the step comes from the
    // C type.
    ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, values,
                               0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLMoreResults(s.stmt), SQL_SUCCESS); // the second set's result
    ASSERT_EQ(SQLCloseCursor(s.stmt), SQL_SUCCESS);
    // The third set was still waiting when the cursor closed; it must not come back as another
    // result.
    EXPECT_EQ(SQLMoreResults(s.stmt), SQL_NO_DATA);
    // With the cursor closed there is no result to fetch from, which is an error and not the end
    // of data.
    EXPECT_EQ(SQLFetch(s.stmt), SQL_ERROR);
    // Run again from the first set, the values read afresh.
    values[0] = 41;
    // No new binding is made, so "41" can come just from reading the array again, and the three
    // results show that the count of sets started over.
    ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS);
    EXPECT_EQ(every_result(s.stmt), (std::vector<std::string>{"41", "2", "3"}));
}

TEST(ParameterArrays, AStatementWideErrorStopsEverySet) {
    EchoEngine engine(SQL_INTEGER);
    Session s;
    SQLUSMALLINT status[3] = {0xEEEE, 0xEEEE, 0xEEEE};
    SQLULEN processed = 99;
    ASSERT_EQ(SQLPrepare(s.stmt, (SQLCHAR *)"SELECT id FROM items WHERE id = ?", SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    // Nothing bound: the statement's error, once, not one per set.
    EXPECT_EQ(SQLExecute(s.stmt), SQL_ERROR);
    // Errors posted per set would differ in their row numbers and so would not merge in the set
    // that records returns.
    EXPECT_EQ(records(s.stmt).size(), 1u);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s.stmt), "07002");
    // Processing stopped at the first set, which takes the error; the two after it were never
    // tried and stay unused.
    EXPECT_EQ(processed, 1u);
    EXPECT_EQ(status[0], SQL_PARAM_ERROR);
    EXPECT_EQ(status[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(status[2], SQL_PARAM_UNUSED);
}

} // namespace

namespace {

// The statement attributes are the descriptors' header fields: set through
// SQLSetDescField, they drive the fetch and the sets the same way.
TEST(BulkDescriptors, HeaderFieldsDriveRowsetsAndSets) {
    EchoEngine engine(SQL_INTEGER);
    Session s;
    SQLHDESC ard, ird, apd, ipd;
    // These are the statement's own four descriptors, and changing a header field through them
    // changes the statement at once.
    ASSERT_EQ(SQLGetStmtAttr(s.stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(s.stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(s.stmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(s.stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
    SQLINTEGER values[2] = {5, 6};
    SQLUSMALLINT param_status[2] = {0xEEEE, 0xEEEE};
    SQLULEN processed = 0;
    // Header fields use record number 0. The array size belongs to the application descriptor,
    // while the status array and the processed count belong to the implementation one; the row
    // side below is split in the same way.
    ASSERT_EQ(SQLSetDescField(apd, 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)2, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ipd, 0, SQL_DESC_ARRAY_STATUS_PTR, param_status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ipd, 0, SQL_DESC_ROWS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    SQLULEN size = 0;
    // Reading the size back as a statement attribute shows that both routes reach the same value.
    ASSERT_EQ(SQLGetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 2u);
    ASSERT_EQ(SQLPrepare(s.stmt, (SQLCHAR *)"SELECT id FROM items WHERE id = ?", SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, values,
                               0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS);
    EXPECT_EQ(processed, 2u);
    EXPECT_EQ(param_status[1], SQL_PARAM_SUCCESS);
    // Walking to SQL_NO_DATA also finishes the parameter sets, leaving the statement free for the
    // query below.
    EXPECT_EQ(every_result(s.stmt), (std::vector<std::string>{"5", "6"}));

    // Back to the ordinary table, so that the next query returns the ids of items and not an
    // echoed parameter.
    fake::engine_on = false;
    SQLINTEGER ids[2];
    SQLUSMALLINT row_status[2];
    SQLULEN fetched = 0;
    // Set after every_result has finished, because that function uses SQLGetData, which is refused
    // for a rowset of more than one row.
    ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)2, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ird, 0, SQL_DESC_ARRAY_STATUS_PTR, row_status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT id FROM items", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s.stmt, 1, SQL_C_SLONG, ids, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(row_status[1], SQL_ROW_SUCCESS);
}

} // namespace

namespace {

// A statement without a result set, run once per set by the kit: what each
// run was given, its row count (the value itself), and 13 refused.
std::vector<int32_t> runs_seen;

SQLRETURN count_rows(qbd::Stmt *stmt, Value **values, SQLRETURN) {
    // The parameter is bound as an integer in the test below, so the converted value is read from
    // the integer member.
    const int32_t v = values[0]->data.integer;
    // Recorded before the refusal, so a failed run still appears in the list.
    runs_seen.push_back(v);
    if (v == 13) {
        // Posted without a set number; the expected records have one, so the loop that calls this
        // function must supply it.
        qbd::post(stmt->diag, stmt->dbc, "23000", "Integrity constraint violation");
        return SQL_ERROR;
    }
    // The count of this run alone. The caller has to add the runs up, as in 1 + 2 + 4 = 7.
    stmt->row_count = v;
    return SQL_SUCCESS;
}

TEST(ParameterArrays, AStatementWithoutResultsRunsEverySetAndAddsTheirCounts) {
    struct Case {
        const char *what;
        std::vector<SQLINTEGER> values;
        std::vector<SQLUSMALLINT> operations;
        SQLRETURN rc;
        std::vector<int32_t> runs;
        SQLLEN row_count;
        std::vector<SQLUSMALLINT> status;
        std::set<std::tuple<std::string, SQLLEN, SQLINTEGER>> diagnostics;
    };
    const SQLUSMALLINT P = SQL_PARAM_PROCEED, I = SQL_PARAM_IGNORE;
    // A failed run adds nothing to the count, so 1, 13, 4 gives 5. The column of -1 is ODBC's
    // value for a record that belongs to no column or parameter. Where each set fails, the row
    // count is not compared.
    const Case cases[] = {
        {"every set",
         {1, 2, 4},
         {},
         SQL_SUCCESS,
         {1, 2, 4},
         7,
         {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS},
         {}},
        {"one set fails, the others run",
         {1, 13, 4},
         {},
         SQL_SUCCESS_WITH_INFO,
         {1, 13, 4},
         5,
         {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS},
         {{"23000", 2, -1}}},
        {"ignored sets do not run",
         {1, 2, 4},
         {I, P, I},
         SQL_SUCCESS,
         {2},
         2,
         {SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED},
         {}},
        {"every set fails",
         {13, 13},
         {},
         SQL_ERROR,
         {13, 13},
         -1,
         {SQL_PARAM_ERROR, SQL_PARAM_ERROR},
         {{"23000", 1, -1}, {"23000", 2, -1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EchoEngine engine(SQL_INTEGER);
        Session s;
        // A modifiable copy, because SQLBindParameter takes a non-const pointer; it must outlive
        // the runs.
        std::vector<SQLINTEGER> values = c.values;
        std::vector<SQLUSMALLINT> status(values.size(), 0xEEEE);
        ASSERT_EQ(SQLPrepare(s.stmt, (SQLCHAR *)"SELECT id FROM items WHERE id = ?", SQL_NTS),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)values.size(), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
        if (!c.operations.empty()) {
            ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_OPERATION_PTR,
                                     (SQLPOINTER)c.operations.data(), 0),
                      SQL_SUCCESS);
        }
        ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0,
                                   values.data(), 0, nullptr),
                  SQL_SUCCESS);
        // The sets converted (the first one's query open), then run as a
        // statement without results.
        ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS);
        qbd::Stmt *stmt = qbd::find_stmt(s.stmt);
        ASSERT_NE(stmt, nullptr);
        // The query's result has to be closed first, so that the statement holds no cursor while
        // its sets run again.
        qbd::close_result(stmt);
        // The set loop is called directly here, not through an ODBC function, so the diagnostics
        // are prepared by hand and the records below come from these runs.
        SetupErrorHeader(stmt->diag, 0);
        // The list is global and would otherwise carry over the runs of the previous case.
        runs_seen.clear();
        // Calls count_rows for each set that is not ignored and goes on after a failure: 1, 13, 4
        // are all run although the second is refused.
        EXPECT_EQ(qbd::run_parameter_sets(stmt, SQL_SUCCESS, count_rows), c.rc);
        EXPECT_EQ(runs_seen, c.runs);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(records(s.stmt), c.diagnostics);
        if (c.rc != SQL_ERROR) {
            // Starts at -2 so that a count never written differs from the expected counts and from
            // ODBC's -1 for an unknown count.
            SQLLEN count = -2;
            ASSERT_EQ(SQLRowCount(s.stmt, &count), SQL_SUCCESS);
            EXPECT_EQ(count, c.row_count);
        }
        // Nothing is left for SQLMoreResults.
        EXPECT_EQ(SQLMoreResults(s.stmt), SQL_NO_DATA);
    }
}

} // namespace
