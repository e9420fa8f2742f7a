// The scan path: numbers read directly must be the values (or the errors)
// the kit's conversion gives for the same text, on the streamed table and on
// a joined one; and a scan's memory must not grow with the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "engine.h"
#include "qbdriver/convert.h"
#include "qbdriver/sqlparse.h"
#include "qbsupp/diag.h"

namespace {

class Scan : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qbcsv-scan-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        pool_ = qb_mem_alloc_handle(nullptr);
        environment_.odbc_version = 3;
        statement_.diagnostics = CreateErrorHeader(pool_, &environment_);
    }
    void TearDown() override {
        qb_mem_release_handle(pool_);
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void write(const std::string &name, const std::string &text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }

    // Runs the query; calls each(value of column 0) per row.  The error's
    // SQLSTATE, or "" when it ran to its end.
    // threads, piece: as Query::set_parallel (by default the engine's own).
    template <class Each>
    std::string run(const std::string &sql, Each each, size_t threads = 0,
                    uint64_t piece = qbcsv::Query::default_piece_bytes) {
        QbdParsed parsed{};
        QbdParseStatus status{};
        if (qbd_parse_sql(sql.c_str(), -1, pool_, &parsed, &status) != 0)
            return std::string("parse ") + status.sqlstate;
        qbcsv::EngineError error;
        auto query = qbcsv::Query::prepare(parsed.statement, dir_, qbcsv::CsvOptions{}, error);
        if (!query) return error.sqlstate;
        query->set_parallel(threads, piece);
        SetupErrorHeader(statement_.diagnostics, 0);
        if (!query->open(&statement_, pool_, nullptr, 0, error)) return error.sqlstate;
        for (;;) {
            int got = query->next(error);
            if (got < 0) return error.sqlstate;
            if (got == 0) return "";
            each(query->value(0));
        }
    }

    std::string dir_;
    MemHandle *pool_ = nullptr;
    EnvContext environment_{};
    StmtContext statement_{};
};

// What two values hold, as far as a result shows it: NULL, type and bits.
std::string held(const Value *v) {
    if (!v) return "none";
    if (v->null_indicator == -1) return "NULL";
    size_t size = v->value_type == VT_INTEGER ? 4 : 8;
    std::string bits;
    char hex[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", v->data.raw[i]);
        bits += hex;
    }
    return std::to_string(v->value_type) + ":" + bits;
}

struct NumberCase {
    const char *type;
    const char *text;
};

const NumberCase number_cases[] = {
    {"INTEGER", "12"},
    {"INTEGER", "-0"},
    {"INTEGER", "007"},
    {"INTEGER", "+5"},
    {"INTEGER", " 5"},
    {"INTEGER", "5 "},
    {"INTEGER", "2147483647"},
    {"INTEGER", "2147483648"},
    {"INTEGER", "-2147483648"},
    {"INTEGER", "-2147483649"},
    {"INTEGER", "1.5"},
    {"INTEGER", "1.0"},
    {"INTEGER", "1e3"},
    {"INTEGER", "abc"},
    {"INTEGER", "-"},
    {"INTEGER", "0x1F"},
    {"INTEGER", "99999999999999999999999"},
    {"BIGINT", "9223372036854775807"},
    {"BIGINT", "9223372036854775808"},
    {"BIGINT", "-9223372036854775808"},
    {"BIGINT", "-9223372036854775809"},
    {"BIGINT", "123456789012"},
    {"BIGINT", "12.25"},
    {"DOUBLE", "1.5"},
    {"DOUBLE", "-0.0"},
    {"DOUBLE", "-0"},
    {"DOUBLE", "0.1"},
    {"DOUBLE", "12"},
    {"DOUBLE", "1e308"},
    {"DOUBLE", "1e309"},
    {"DOUBLE", "-1e309"},
    {"DOUBLE", "1e-400"},
    {"DOUBLE", "4.9e-324"},
    {"DOUBLE", "2.2250738585072011e-308"},
    {"DOUBLE", "123456789012345678901234567890"},
    {"DOUBLE", "1E+2"},
    {"DOUBLE", "1e-2"},
    {"DOUBLE", ".5"},
    {"DOUBLE", "5."},
    {"DOUBLE", "1e"},
    {"DOUBLE", "inf"},
    {"DOUBLE", "nan"},
    {"DOUBLE", "+1.5"},
    {"DOUBLE", "1.5x"},
    {"FLOAT", "3.25"},
};

TEST_F(Scan, NumbersAreWhatTheKitMakesOfTheirText) {
    write("one.csv", "k\n1\n");
    for (const NumberCase &c : number_cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.text + "'");
        write("schema.ini", std::string("[v.csv]\nColNameHeader=True\nCol1=x ") + c.type + "\n");
        write("v.csv", std::string("x\n") + c.text + "\n");
        qbcsv::TableInfo table;
        std::string message;
        ASSERT_TRUE(qbcsv::describe_table(dir_, "v", qbcsv::CsvOptions{}, table, message))
            << message;
        const qbcsv::ColumnInfo &info = table.columns[0];
        Value *kit = nullptr;
        QbdConvStatus status{};
        SQLRETURN rc = qbd_c_to_value(c.text, static_cast<SQLLEN>(std::strlen(c.text)), SQL_C_CHAR,
                                      0, 0, info.sql_type, static_cast<SQLULEN>(info.column_size),
                                      info.decimal_digits, pool_, &kit, &status);
        std::string expected =
            SQL_SUCCEEDED(rc) && kit ? held(kit) : std::string("error ") + status.sqlstate;
        for (const char *sql : {"SELECT x FROM v", "SELECT b.x FROM one a, v b"}) {
            SCOPED_TRACE(sql);
            std::string got = "no row";
            std::string state = run(sql, [&](const Value *v) { got = held(v); });
            if (!state.empty()) got = "error " + state;
            EXPECT_EQ(got, expected);
        }
    }
}

// Peak resident memory of the process, in kilobytes.
long peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool under_a_checker() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
    return true;
#endif
#endif
    // Valgrind preloads its own allocator, whose freed-block queue grows.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("vgpreload") != std::string::npos) return true;
    return false;
}

TEST_F(Scan, MemoryStaysFlatWhateverTheFileSize) {
    // Sanitizers and valgrind keep freed memory aside, so resident memory
    // tracks what was allocated in all, not what is held.
    if (under_a_checker())
        GTEST_SKIP() << "resident memory is not meaningful under a memory checker";
    auto generate = [&](const std::string &name, int rows) {
        std::ofstream out(dir_ + "/" + name, std::ios::binary);
        out << "id,grp,qty,amount,name\n";
        for (int i = 0; i < rows; ++i)
            out << i << ',' << i % 7 << ',' << (i * 37) % 1000 << ',' << (i % 400) << ".25,name "
                << (i * 7919) % 100000 << '\n';
    };
    generate("small.csv", 20000);
    generate("large.csv", 200000);
    // Each query runs over "<t>" as small, then as large.
    const char *queries[] = {
        "SELECT * FROM <t>",
        "SELECT id, name FROM <t> WHERE qty > 10 AND name LIKE 'name 1%'",
        "SELECT grp, COUNT(*), SUM(qty), MIN(name), MAX(amount), AVG(amount) FROM <t> GROUP BY grp",
        "SELECT COUNT(*), COUNT(DISTINCT grp) FROM <t> WHERE {fn MOD(id, 3)} = 1",
        "SELECT d.id, d.name FROM (SELECT id, name, qty FROM <t> WHERE grp < 5) d WHERE d.qty > 10",
    };
    auto over = [](std::string sql, const char *table) {
        return sql.replace(sql.find("<t>"), 3, table);
    };
    // One reader, then scans split across threads in pieces small enough
    // that both files take several.  The pieces waiting for the query hold
    // up to 8 MiB of values, which the small file may not fill: the bound
    // there is that, not the file (the large file's rows as values would
    // take over 60 MiB).
    struct Mode {
        size_t threads;
        uint64_t piece;
        long bound_kb;
    };
    for (Mode mode :
         {Mode{1, qbcsv::Query::default_piece_bytes, 3 * 1024}, Mode{4, 64 * 1024, 16 * 1024}}) {
        for (const char *q : queries) {
            SCOPED_TRACE(std::string(q) + (mode.threads == 1 ? " (one thread)" : " (threads)"));
            int64_t small_rows = 0;
            ASSERT_EQ(run(
                          over(q, "small"), [&](const Value *) { ++small_rows; }, mode.threads,
                          mode.piece),
                      "");
            long before = peak_kb();
            int64_t large_rows = 0;
            ASSERT_EQ(run(
                          over(q, "large"), [&](const Value *) { ++large_rows; }, mode.threads,
                          mode.piece),
                      "");
            long grown = peak_kb() - before;
            EXPECT_GE(large_rows, small_rows);
            EXPECT_LT(grown, mode.bound_kb) << "peak grew by " << grown << " kB";
        }
    }
}

} // namespace
