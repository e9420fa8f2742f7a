// The sorter's extracted keys against the general comparison: every pair of
// a table of values on both sides of each fast form's edges must order as
// qbd_compare orders it, and rows sorted in memory or through many spilled
// runs must come back in qbd_compare's stable order, each value as it went
// in, the runs' file private and gone at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_sort.h"
#include "qbdriver/evaluate.h"

namespace {

// Reduces a comparison result to its direction, since two comparisons may agree on the order and
// still return different magnitudes. It also keeps the negation in expected_order in range:
// -INT32_MIN would overflow, -(-1) cannot.
int sign(int32_t c) {
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Values made in one pool for a test.
class Values {
  public:
    // The pool owns each value made here and frees them together, so a Values must outlive the
    // rows that point into it and any sorter started on its pool. The tests declare it first for
    // that reason.
    Values() : pool_(qb_mem_alloc_handle(nullptr)) {}
    ~Values() { qb_mem_release_handle(pool_); }
    // A copy would release the same pool twice.
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;

    MemHandle *pool() const { return pool_; }

    // The NULL keeps its type, so a test can tell whether a typed NULL comes back with that type
    // or as a plain VT_NULL.
    Value *null_of(int32_t type) {
        Value *v = make(type, 0);
        v->null_indicator = -1;
        return v;
    }
    // VT_BIT_STRING values use the same integer datum, hence the type parameter; datum_size counts
    // 4 bytes for both.
    Value *integer(int32_t i, int32_t type = VT_INTEGER) {
        Value *v = make(type, 0);
        v->data.integer = i;
        return v;
    }
    Value *bigint(int64_t i) {
        Value *v = make(VT_BIGINT, 0);
        v->data.bigint = i;
        return v;
    }
    Value *real(double d) {
        Value *v = make(VT_DOUBLE, 0);
        v->data.real = d;
        return v;
    }
    // unscaled / 10^scale
    Value *numeric(int64_t unscaled, int scale) {
        Value *v = make(VT_NUMERIC, 0);
        // 19 digits hold the magnitude of every int64_t.
        v->precision = 19;
        v->scale = scale;
        SQL_NUMERIC_STRUCT &n = v->data.numeric;
        n.precision = 19;
        n.scale = static_cast<SQLSCHAR>(scale);
        // In SQL_NUMERIC_STRUCT a sign of 1 is positive and 0 is negative; the magnitude is stored
        // apart from it.
        n.sign = unscaled < 0 ? 0 : 1;
        // The negation is done unsigned, so INT64_MIN gives 2^63 instead of overflowing.
        uint64_t m = unscaled < 0 ? 0 - static_cast<uint64_t>(unscaled) : unscaled;
        // The magnitude goes in lowest byte first: 2000 is 0x07D0, so val[0] is 0xD0 and val[1] is
        // 0x07. The loop covers the whole array, which zeroes the bytes above the number.
        for (unsigned char &byte : n.val) {
            byte = static_cast<unsigned char>(m & 0xFF);
            m >>= 8;
        }
        return v;
    }
    // `length` characters of `text`, which may hold NULs and go on past it.
    Value *text(const char *text, size_t length, size_t bytes) {
        // Room is made for all `bytes` and a closing NUL, while the value's length is set
        // separately below. With ("abc", 2, 3) the value is "ab", but the byte after it is 'c', so
        // code that relies on a terminator instead of the length would read too far.
        Value *v = make(VT_STRING, static_cast<int32_t>(bytes + 1));
        std::memcpy(v->data.text, text, bytes);
        v->data.text[bytes] = '\0';
        v->length = static_cast<int32_t>(length);
        return v;
    }
    // A literal passed here becomes a std::string that ends at its first NUL, so texts with a NUL
    // inside must use the three-argument form.
    Value *text(const std::string &s) { return text(s.data(), s.size(), s.size()); }
    Value *date(int year, int month, int day) {
        Value *v = make(VT_DATE, 0);
        v->data.date = {static_cast<SQLSMALLINT>(year), static_cast<SQLUSMALLINT>(month),
                        static_cast<SQLUSMALLINT>(day)};
        return v;
    }
    // Minute and second are not set here and stay as make() left them; two timestamps that differ
    // only in the fraction test the last field.
    Value *timestamp(int year, int month, int day, int hour, unsigned fraction) {
        Value *v = make(VT_TIMESTAMP, 0);
        v->precision = 26;
        v->scale = 6;
        v->data.timestamp.year = static_cast<SQLSMALLINT>(year);
        v->data.timestamp.month = static_cast<SQLUSMALLINT>(month);
        v->data.timestamp.day = static_cast<SQLUSMALLINT>(day);
        v->data.timestamp.hour = static_cast<SQLUSMALLINT>(hour);
        v->data.timestamp.fraction = fraction;
        return v;
    }
    Value *binary(const std::string &bytes) {
        Value *v = make(VT_BINARY, static_cast<int32_t>(bytes.size() + 1));
        std::memcpy(v->data.binary, bytes.data(), bytes.size());
        // Both lengths are set because same_value compares both.
        v->length = v->binary_length = static_cast<int32_t>(bytes.size());
        return v;
    }
    // The value with declared precision and scale.
    static Value *declared(Value *v, int32_t precision, int32_t scale) {
        // Changes the given value in place and returns the same pointer. The text is untouched;
        // what these values test is that the declared attributes survive the sorter, which
        // same_value checks.
        v->precision = precision;
        v->scale = scale;
        return v;
    }
    // A keyword, which keeps state the encoding drops.
    Value *keyword() { return make(VT_USER, 0); }
    // A value of type VT_NULL that is not marked NULL.
    Value *null_type() { return make(VT_NULL, 0); }

  private:
    // Every value starts here: allocated with room for `length` bytes of text or binary (0 for
    // fixed-size data), then given its type. Callers set the datum, lengths and NULL mark only
    // after the reset.
    Value *make(int32_t type, int32_t length) {
        Value *v = qbd_new_value(pool_, length);
        qbd_reset_value(v, type);
        return v;
    }
    MemHandle *pool_;
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// 2^53 is 9007199254740992. From here on a double cannot hold every integer: 2^53 + 1 rounds to
// 2^53, and -2^53 - 1 rounds to -2^53.
constexpr int64_t two53 = int64_t{1} << 53;

// Numbers of every kind near the edges where an integer read as a double
// rounds, signed zeros, NULLs of several types.
std::vector<Value *> numbers(Values &m, bool rounding_edges = true) {
    // Several entries are one number in different types: 2 appears as INTEGER, BIGINT, DOUBLE,
    // NUMERIC 2 and NUMERIC 2.000 (2000 at scale 3), and zero also appears with both signs. They
    // test equality across types, and in the sorting tests they make ties whose order and type
    // must both be kept.
    std::vector<Value *> all = {m.null_of(VT_INTEGER),
                                m.null_of(VT_DOUBLE),
                                m.null_of(VT_STRING),
                                m.null_type(),
                                m.integer(INT32_MIN),
                                m.integer(-1),
                                m.integer(0),
                                m.integer(1),
                                m.integer(2),
                                m.integer(INT32_MAX),
                                m.integer(5, VT_BIT_STRING),
                                m.bigint(INT64_MIN),
                                m.bigint(-two53 - 1),
                                m.bigint(0),
                                m.bigint(2),
                                m.bigint(two53),
                                m.bigint(two53 + 1),
                                m.bigint(INT64_MAX),
                                m.real(-inf),
                                m.real(-1e300),
                                m.real(-1.0),
                                m.real(-0.0),
                                m.real(0.0),
                                m.real(0.5),
                                m.real(2.0),
                                m.real(9007199254740992.0),
                                m.real(1e300),
                                m.real(inf),
                                m.numeric(150, 2),
                                m.numeric(-225, 2),
                                m.numeric(0, 0),
                                m.numeric(2, 0),
                                m.numeric(2000, 3)};
    // For example, the BIGINTs 2^53 and 2^53 + 1 differ from each other, yet both match the DOUBLE
    // 9007199254740992.0 once read as doubles. That DOUBLE may stay, and so may INT64_MAX, because
    // nothing else in the list rounds to the same number as it does.
    if (!rounding_edges) {
        // Integers a double cannot tell apart make equality intransitive;
        // rows sorted by such keys have no one stable order.
        std::erase_if(all, [](const Value *v) {
            return v->value_type == VT_BIGINT &&
                   (v->data.bigint == two53 || v->data.bigint == two53 + 1 ||
                    v->data.bigint == -two53 - 1);
        });
    }
    return all;
}

// Texts on both sides of the blank that padding compares against, NULs
// inside, non-ASCII bytes, one longer than the sorter's file buffers.
std::vector<Value *> texts(Values &m) {
    // With blank padding "a", "a " and "a   " are equal, while "a\t" and "a\x01" fall before them
    // and "a!" after, since tab and 0x01 are below the blank (0x20) and '!' is above it. A plain
    // byte comparison would put the shorter "a" first in all of these. "10" comes before "9"
    // because these are compared as text.
    return {m.null_of(VT_STRING),
            m.text(""),
            m.text(" "),
            m.text("  "),
            m.text("a"),
            m.text("a "),
            m.text("a   "),
            m.text("a\t"),
            m.text("a\x01"),
            m.text("a!"),
            m.text("ab"),
            m.text("b"),
            m.text("A"),
            m.text("\xc3\xa9"),
            m.text("\x7f"),
            m.text("10"),
            m.text("9"),
            m.text(std::string(300, 'x')),
            m.text(std::string(300, 'x') + " "),
            m.text(std::string(70000, 'y')), // past the run writer's and readers' buffers
            m.text("a\0b", 3, 3),
            m.text("a\0", 2, 2),
            m.text("a\0 ", 3, 3),
            Values::declared(m.text("wide"), 4000, 0),
            Values::declared(m.text("wide "), 127, -128)};
}

// Covers the full square of pairs, so each value also meets itself and each pair is tried both
// ways round. Nothing is sorted here, so values with no consistent overall order, such as NaN and
// the integers around 2^53, can be included.
TEST(SortKeys, OrderEveryPairAsTheGeneralComparison) {
    Values m;
    std::vector<Value *> all = numbers(m);
    for (Value *v : texts(m))
        all.push_back(v);
    // Kinds compared on the values, and mixtures of kinds.
    for (Value *v : {m.real(nan), m.text("abc", 2, 3), m.text("2001-03-15"), m.text("12:30:00"),
                     m.text("1.5"), m.date(2001, 3, 15), m.date(1999, 12, 31),
                     m.timestamp(2001, 3, 15, 0, 0), m.timestamp(2001, 3, 15, 0, 1),
                     m.binary(std::string("a\0", 2)), m.binary("a"), m.binary("b")})
        all.push_back(v);
    // Because of this entry the lambda below must test for a null pointer before it reads the
    // type.
    all.push_back(nullptr); // a missing value is a NULL
    // Used for failure messages only. Text is printed as a C string, so it stops at an embedded
    // NUL and ignores the value's length.
    auto show = [](const Value *v) {
        if (!v) return std::string("missing");
        return std::to_string(v->value_type) + " " +
               (v->value_type == VT_STRING && v->data.text ? std::string(v->data.text)
                                                           : std::string());
    };
    for (const Value *a : all)
        for (const Value *b : all) {
            SCOPED_TRACE(testing::Message() << show(a) << " against " << show(b));
            EXPECT_EQ(sign(qbcsv::sort_key_order(a, b)), sign(qbd_compare(a, b)));
        }
}

std::string make_dir() {
    // mkdtemp writes the chosen name over the X's, so the path must be a writable array. An empty
    // result means failure, which SetUp asserts on.
    char path[] = "/tmp/qbcsv-sortkeys-XXXXXX";
    return mkdtemp(path) ? std::string(path) : std::string();
}

// A directory that cannot be opened counts as 0, the same as an empty one.
size_t entries_in(const std::string &dir) {
    size_t n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        closedir(d);
    }
    return n;
}

// The modes of this process's descriptors open on files under dir.
std::vector<mode_t> open_files_under(const std::string &dir) {
    std::vector<mode_t> modes;
    // Looking through the process's descriptors finds files whose names have already been removed,
    // which a directory listing cannot show. The tests use both: no entry in the directory, yet
    // one open file.
    DIR *d = opendir("/proc/self/fd");
    if (!d) return modes;
    while (dirent *e = readdir(d)) {
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[PATH_MAX];
        // readlink adds no terminator, so one byte is held back for the NUL written below.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // Also passes over "." and "..", which are not links and make readlink fail.
        if (n <= 0) continue;
        target[n] = '\0';
        struct stat st;
        // The slash after dir keeps a sibling such as "/tmp/ab" from matching "/tmp/a". Only the
        // start is compared, because Linux appends " (deleted)" to the target of a removed file.
        // stat follows the descriptor link to the open file itself, so it works without a name;
        // the mask then drops the file type, turning 0100600 into 0600.
        if (std::string(target).rfind(dir + "/", 0) == 0 && stat(link.c_str(), &st) == 0)
            modes.push_back(st.st_mode & 07777);
    }
    closedir(d);
    return modes;
}

// The datum's bytes a value holds, by type.
size_t datum_size(const Value *v) {
    // Gives only the bytes in use for the type, so leftovers in the rest of the datum are not
    // compared. For the types under default the size is 0, and same_value then rests on the
    // attributes alone.
    switch (v->value_type) {
    case VT_INTEGER:
    case VT_BIT_STRING:
        return 4;
    case VT_DOUBLE:
    case VT_BIGINT:
        return 8;
    case VT_DATE:
        return sizeof(SQL_DATE_STRUCT);
    case VT_TIMESTAMP:
        return sizeof(SQL_TIMESTAMP_STRUCT);
    case VT_NUMERIC:
        return sizeof(SQL_NUMERIC_STRUCT);
    default:
        return 0;
    }
}

// Whether the value read back is the value that went in.
bool same_value(const Value *a, const Value *b) {
    // The attributes must match even for NULLs; only the datum of a NULL is ignored.
    if (a->value_type != b->value_type || a->null_indicator != b->null_indicator ||
        a->precision != b->precision || a->scale != b->scale ||
        a->leading_precision != b->leading_precision ||
        a->seconds_precision != b->seconds_precision)
        return false;
    if (a->null_indicator == -1) return true;
    // Compares by length, so bytes after an embedded NUL count and bytes past the length do not.
    if (a->value_type == VT_STRING || a->value_type == VT_BINARY)
        return a->length == b->length && a->binary_length == b->binary_length &&
               std::memcmp(a->data.text, b->data.text, static_cast<size_t>(a->length)) == 0;
    // Bitwise on purpose: -0.0 and 0.0 compare as equal numbers, but one must not come back as the
    // other.
    return std::memcmp(a->data.raw, b->data.raw, datum_size(a)) == 0;
}

// Points TMPDIR at a fresh directory for each test, so that a run file of the sorter can be told
// from other files of the process, and restores the variable afterwards.
class SortRows : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp_ = make_dir();
        ASSERT_FALSE(tmp_.empty());
        const char *old = std::getenv("TMPDIR");
        // Kept apart from the saved text so that TearDown can tell an unset TMPDIR from an empty
        // one.
        had_tmpdir_ = old != nullptr;
        if (old) old_tmpdir_ = old;
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        if (had_tmpdir_)
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // rmdir removes only an empty directory, and the tests here expect the sorter to leave
        // nothing in it.
        rmdir(tmp_.c_str());
    }
    std::string tmp_, old_tmpdir_;
    bool had_tmpdir_ = false;
};

// Small enough that row_count rows need more than 16 runs, as the test below requires: at 17 runs
// that is about 88 rows a run. Raising this limit or lowering row_count can break that check.
constexpr size_t tiny_limit = 2048;
constexpr size_t row_count = 1500;

struct KeyCase {
    const char *name;
    std::vector<qbcsv::RowSorter::Key> keys; // over columns: pick, number, other pick
};

// Each key is a column and whether it is descending. Column 1, the row number, is never a key, so
// it shows where each row came from and in what order ties were returned.
const KeyCase key_cases[] = {
    {"one key", {{0, false}}},
    {"one key descending", {{0, true}}},
    {"two keys", {{0, true}, {2, false}}},
    {"no keys: the input order", {}},
};

// Rows of three columns, the first and the last drawn from `pick`, the
// middle the row's number.
std::vector<std::vector<Value *>> make_rows(Values &m, const std::vector<Value *> &pick) {
    // The rows share the picked values by pointer. With 25 or 30 values to pick from, each turns
    // up some 50 to 60 times in a column, which gives the sort plenty of ties.
    std::vector<std::vector<Value *>> rows;
    uint32_t seed = 11;
    for (size_t i = 0; i < row_count; ++i) {
        // Unsigned arithmetic wraps, so the fixed seed gives the same rows on each run. The two
        // picks use different shifts and leave out the lowest bits, which repeat quickly in a
        // generator of this kind.
        seed = seed * 1103515245u + 12345u;
        size_t a = (seed >> 8) % pick.size();
        size_t b = (seed >> 20) % pick.size();
        rows.push_back({pick[a], m.integer(static_cast<int32_t>(i)), pick[b]});
    }
    return rows;
}

// The row numbers in qbd_compare's stable order.
std::vector<int32_t> expected_order(const std::vector<std::vector<Value *>> &rows,
                                    const std::vector<qbcsv::RowSorter::Key> &keys) {
    std::vector<int32_t> order(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        order[i] = static_cast<int32_t>(i);
    // Starts from the input order and sorts stably, so rows equal on every key stay as they came,
    // for descending keys too. With no keys the comparison is always false and the input order is
    // the result.
    std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        for (const qbcsv::RowSorter::Key &k : keys) {
            int c = sign(qbd_compare(rows[x][k.column], rows[y][k.column]));
            // The first key that differs decides. If x is greater, c is 1; descending turns it
            // into -1, which is below 0, so x goes first.
            if (c != 0) return (k.descending ? -c : c) < 0;
        }
        return false;
    });
    return order;
}

// The row numbers in qbd_compare's stable order on one column.
std::vector<int32_t> expected_order_of(const std::vector<std::vector<Value *>> &rows,
                                       size_t column) {
    return expected_order(rows, {{column, false}});
}

TEST_F(SortRows, ComeBackInTheGeneralOrderInMemoryAndSpilled) {
    Values m;
    // Leaves out the integers around 2^53: with them, two correct stable sorts could disagree.
    const std::vector<Value *> tables[] = {numbers(m, false), texts(m)};
    for (const std::vector<Value *> &pick : tables) {
        std::vector<std::vector<Value *>> rows = make_rows(m, pick);
        for (const KeyCase &c : key_cases) {
            std::vector<int32_t> expected = expected_order(rows, c.keys);
            for (size_t limit : {qbcsv::Query::default_sort_memory, tiny_limit}) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", limit " << limit << ", " << pick.size() << " values");
                qbcsv::RowSorter sorter;
                qbcsv::EngineError error;
                ASSERT_TRUE(sorter.start(m.pool(), 3, c.keys, 0, limit, error)) << error.message;
                for (const std::vector<Value *> &row : rows)
                    ASSERT_TRUE(sorter.add(row.data(), error)) << error.message;
                ASSERT_TRUE(sorter.finish(error)) << error.message;
                // The counter shows which path was really taken; without it, a tiny limit that
                // never spilled would still pass the order check.
                if (limit == tiny_limit)
                    EXPECT_GT(sorter.runs_written(), 16u); // merged in more than one pass
                else
                    EXPECT_EQ(sorter.runs_written(), 0u);
                std::vector<mode_t> modes = open_files_under(tmp_);
                // All the runs share one file, however many were written.
                EXPECT_EQ(modes.size(), limit == tiny_limit ? 1u : 0u);
                for (mode_t mode : modes)
                    EXPECT_EQ(mode, 0600u);
                // The file is open but has no name in the directory, so it disappears with its
                // descriptor even if the process dies.
                EXPECT_EQ(entries_in(tmp_), 0u);
                std::vector<int32_t> got;
                for (;;) {
                    // Negative is an error, 0 the end and 1 a row.
                    int n = sorter.next(error);
                    ASSERT_GE(n, 0) << error.message;
                    if (n == 0) break;
                    Value *const *row = sorter.row();
                    int32_t number = row[1]->data.integer;
                    // Asserted, not just expected, because the number indexes `rows` below.
                    ASSERT_TRUE(number >= 0 && static_cast<size_t>(number) < rows.size());
                    got.push_back(number);
                    // The right order alone would not show a value that came back changed, such as
                    // an INTEGER 2 returned as DOUBLE 2.0.
                    for (size_t i = 0; i < 3; ++i)
                        EXPECT_TRUE(same_value(row[i], rows[number][i]))
                            << "row " << number << " column " << i;
                }
                EXPECT_EQ(got, expected);
                // Must close the file at once, while the sorter object still exists.
                sorter.reset();
                EXPECT_TRUE(open_files_under(tmp_).empty());
            }
        }
    }
}

TEST_F(SortRows, TakeAMissingValueForANull) {
    Values m;
    std::vector<std::vector<Value *>> rows = {{m.integer(0), m.integer(0)},
                                              {nullptr, m.integer(1)},
                                              {m.null_of(VT_INTEGER), m.integer(2)}};
    // The second limit, a single byte, is there to push even these three rows out of memory.
    for (size_t limit : {qbcsv::Query::default_sort_memory, size_t{1}}) {
        qbcsv::RowSorter sorter;
        qbcsv::EngineError error;
        ASSERT_TRUE(sorter.start(m.pool(), 2, {{0, false}}, 0, limit, error));
        for (const std::vector<Value *> &row : rows)
            ASSERT_TRUE(sorter.add(row.data(), error)) << error.message;
        ASSERT_TRUE(sorter.finish(error)) << error.message;
        std::vector<std::string> got;
        // Stops on an error as well as at the end; an error then shows up as missing rows in the
        // comparison with `expected`.
        while (sorter.next(error) == 1) {
            const Value *v = sorter.row()[0];
            got.push_back(std::to_string(v->value_type) +
                          (v->null_indicator == -1 ? " NULL " : " ") +
                          std::to_string(sorter.row()[1]->data.integer));
        }
        // Both NULLs come before the 0 and tie with each other, so they keep their input order, 1
        // then 2. The missing value comes back as a real value of type VT_NULL, while the typed
        // NULL stays INTEGER.
        const std::vector<std::string> expected = {std::to_string(VT_NULL) + " NULL 1",
                                                   std::to_string(VT_INTEGER) + " NULL 2",
                                                   std::to_string(VT_INTEGER) + " 0"};
        EXPECT_EQ(got, expected) << "limit " << limit;
    }
}

TEST_F(SortRows, KeepValuesTheEncodingCannotHoldInMemory) {
    Values m;
    struct Case {
        const char *what;
        size_t keyword_row; // the row holding a keyword
        size_t key_column;
        bool refused; // it came after runs were written
    };
    // A keyword in row 0 arrives before anything is spilled, so the sorter can keep all 500 rows
    // in memory despite the limit. By row 400 runs are already on file, and add must fail.
    const Case cases[] = {
        {"first, beside the key", 0, 0, false},
        {"first, as the key", 0, 1, false},
        {"after runs", 400, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<Value *>> rows;
        for (size_t i = 0; i < 500; ++i)
            rows.push_back({m.integer(static_cast<int32_t>(i % 7)),
                            i == c.keyword_row ? m.keyword() : m.integer(static_cast<int32_t>(i))});
        qbcsv::RowSorter sorter;
        qbcsv::EngineError error;
        ASSERT_TRUE(sorter.start(m.pool(), 2, {{c.key_column, false}}, 0, tiny_limit, error));
        bool added = true;
        // Stops at the first row refused, leaving its error in place for the checks below.
        for (const std::vector<Value *> &row : rows)
            if (!(added = sorter.add(row.data(), error))) break;
        if (c.refused) {
            EXPECT_FALSE(added);
            EXPECT_EQ(error.sqlstate, "HYC00");
            continue;
        }
        ASSERT_TRUE(added) << error.message;
        ASSERT_TRUE(sorter.finish(error)) << error.message;
        // The limit gives way here: spilling any row would risk losing what the keyword holds.
        EXPECT_EQ(sorter.runs_written(), 0u);
        const std::vector<int32_t> expected_order = expected_order_of(rows, c.key_column);
        size_t n = 0, keywords = 0;
        while (sorter.next(error) == 1) {
            Value *const *row = sorter.row();
            ASSERT_LT(n, rows.size());
            const std::vector<Value *> &in = rows[static_cast<size_t>(expected_order[n++])];
            for (size_t i = 0; i < 2; ++i) {
                EXPECT_EQ(row[i]->value_type, in[i]->value_type);
                // A keyword has no integer to compare, so it is matched by type and counted; the
                // count must end at exactly one.
                if (in[i]->value_type == VT_USER)
                    ++keywords;
                else
                    EXPECT_EQ(row[i]->data.integer, in[i]->data.integer);
            }
        }
        EXPECT_EQ(n, rows.size());
        EXPECT_EQ(keywords, 1u);
    }
}

TEST_F(SortRows, LeaveNoFileOnAnyEnd) {
    Values m;
    std::vector<std::vector<Value *>> rows = make_rows(m, texts(m));
    const std::vector<qbcsv::RowSorter::Key> keys = {{0, false}};
    // The first case destroys the sorter before finish, the second after one merged row. The third
    // also reads one row, then calls start again on the same object.
    enum class End { destroyed_adding, destroyed_merging, started_again };
    for (End end : {End::destroyed_adding, End::destroyed_merging, End::started_again}) {
        SCOPED_TRACE(static_cast<int>(end));
        qbcsv::EngineError error;
        {
            // The inner block destroys the sorter before the checks that follow it, so they see
            // what its destructor leaves behind.
            qbcsv::RowSorter sorter;
            ASSERT_TRUE(sorter.start(m.pool(), 3, keys, 0, tiny_limit, error));
            for (const std::vector<Value *> &row : rows)
                ASSERT_TRUE(sorter.add(row.data(), error)) << error.message;
            // Makes sure there is a file to leave behind; otherwise the checks at the end would
            // prove nothing.
            ASSERT_GT(sorter.runs_written(), 0u);
            EXPECT_EQ(open_files_under(tmp_).size(), 1u);
            if (end != End::destroyed_adding) {
                ASSERT_TRUE(sorter.finish(error)) << error.message;
                ASSERT_EQ(sorter.next(error), 1);
            }
            if (end == End::started_again) {
                ASSERT_TRUE(sorter.start(m.pool(), 3, keys, 0, tiny_limit, error));
                // start itself must drop the earlier file, before any new row is added.
                EXPECT_TRUE(open_files_under(tmp_).empty());
            }
        }
        EXPECT_TRUE(open_files_under(tmp_).empty());
        EXPECT_EQ(entries_in(tmp_), 0u);
    }
    // A directory the runs cannot go to fails the row that needed them.
    setenv("TMPDIR", (tmp_ + "/missing").c_str(), 1);
    qbcsv::RowSorter sorter;
    qbcsv::EngineError error;
    // start succeeds even though the directory does not exist, because the file is created only
    // when a run has to be written. The failure therefore comes from add, at whichever row first
    // goes over the limit.
    ASSERT_TRUE(sorter.start(m.pool(), 3, keys, 0, tiny_limit, error));
    bool failed = false;
    for (const std::vector<Value *> &row : rows)
        if (!sorter.add(row.data(), error)) {
            failed = true;
            break;
        }
    EXPECT_TRUE(failed);
    EXPECT_EQ(error.sqlstate, "HY000");
}

} // namespace
