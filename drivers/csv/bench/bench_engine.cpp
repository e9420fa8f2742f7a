// The engine over a generated file of a million rows: a filtered count, a
// grouping, a plain scan and a sort that spills, each against the CSV reader
// alone reading the same file (the floor any query pays).  rows_per_s is
// the engine's own rate, for reading alongside the ratio.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine.h"
#include "paired.h"
#include "qbdriver/sqlparse.h"
#include "qbsupp/diag.h"

namespace {

// Sets the size of the generated file and also the numerator of rows_per_s, so a change here keeps
// the two in step.
constexpr int rows = 1000000;

struct Data {
    std::string dir;
    Data() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qbcsv-bench-XXXXXX";
        // mkdtemp overwrites the XXXXXX in place, so it gets a writable, NUL-terminated copy.
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        if (!mkdtemp(path.data())) std::abort();
        dir = path.data();
        // The temporary stream closes at the end of this statement. The Col entries follow the
        // order of the header and of the snprintf arguments below; all three must change together.
        std::ofstream(dir + "/schema.ini") << "[t.csv]\nColNameHeader=True\n"
                                              "Col1=id INTEGER\nCol2=qty INTEGER\nCol3=big BIGINT\n"
                                              "Col4=amount DOUBLE\nCol5=category VARCHAR(16)\n"
                                              "Col6=name VARCHAR(32)\n";
        std::ofstream out(dir + "/t.csv", std::ios::binary);
        out << "id,qty,big,amount,category,name\n";
        // A fixed seed gives the same file on every run, so timings stay comparable.
        uint64_t seed = 12345;
        char line[160];
        for (int i = 1; i <= rows; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            unsigned r = static_cast<unsigned>(seed >> 33);
            // Every column but id comes from the same r, so they are correlated: r = 123456 gives
            // 56, 506046144, 456.56, cat16, item number 23456. r stays below 2^31, but its product
            // with 4099 needs 64 bits. The longest line is well under 160 bytes, so n is the
            // length really written.
            int n = std::snprintf(line, sizeof line, "%d,%u,%llu,%u.%02u,cat%u,item number %u\n", i,
                                  r % 100, static_cast<unsigned long long>(r) * 4099ULL, r % 1000,
                                  r % 100, r % 20, r % 100000);
            out.write(line, n);
        }
    }
    // Runs at normal exit only; std::abort skips it and leaves the directory behind.
    ~Data() {
        std::string command = "rm -rf '" + dir + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
};

Data &data() {
    // Built on the first call, and the constructor closes t.csv before any caller sees the path.
    static Data d;
    return d;
}

// Runs the query to its end; the rows it returned.
int64_t run(const char *sql) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    EnvContext environment{};
    environment.odbc_version = 3;
    StmtContext statement{};
    statement.diagnostics = CreateErrorHeader(pool, &environment);
    QbdParsed parsed{};
    QbdParseStatus status{};
    // Stays -1 unless the query opens, so an empty result (0) differs from a failure, which aborts
    // below.
    int64_t count = -1;
    if (qbd_parse_sql(sql, -1, pool, &parsed, &status) == 0) {
        qbcsv::EngineError error;
        auto query =
            qbcsv::Query::prepare(parsed.statement, data().dir, qbcsv::CsvOptions{}, error);
        if (query && query->open(&statement, pool, nullptr, 0, error)) {
            count = 0;
            int got;
            while ((got = query->next(error)) > 0) {
                benchmark::DoNotOptimize(query->value(0));
                ++count;
            }
            if (got < 0) count = -1;
        }
    }
    // The query has already been destroyed with the block above, so nothing still uses the pool.
    qb_mem_release_handle(pool);
    if (count < 0) std::abort();
    return count;
}

void read_file() {
    // The header is read as a row too: 1000001 rows of 6 fields.
    qbcsv::CsvReader reader;
    std::string error;
    if (!reader.open(data().dir + "/t.csv", qbcsv::CsvOptions{}, error)) std::abort();
    std::vector<qbcsv::Field> fields;
    int64_t n = 0;
    while (reader.next(fields))
        n += static_cast<int64_t>(fields.size());
    benchmark::DoNotOptimize(n);
}

void query_bench(benchmark::State &state, const char *sql) {
    // Generates the file before timing starts; otherwise the first query would pay for it.
    data();
    double engine_ns = 0;
    qbbench::paired(
        state,
        [&] {
            auto t0 = std::chrono::steady_clock::now();
            run(sql);
            engine_ns +=
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                    .count();
        },
        read_file, 1);
    // Counts rows in the file, not rows returned: 3 iterations in 1.5 s give 2000000.
    state.counters["rows_per_s"] = engine_ns > 0 ? static_cast<double>(rows) *
                                                       static_cast<double>(state.iterations()) /
                                                       (engine_ns * 1e-9)
                                                 : 0;
}

void BM_CountWhere(benchmark::State &state) {
    // Both conditions depend on r % 1000, and 245 of its 1000 values pass, about a quarter of the
    // rows.
    query_bench(state, "SELECT COUNT(*) FROM t WHERE qty > 50 AND amount < 500.0");
}
BENCHMARK(BM_CountWhere)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GroupBy(benchmark::State &state) {
    query_bench(state, "SELECT category, COUNT(*), SUM(big), AVG(amount) FROM t GROUP BY category");
}
BENCHMARK(BM_GroupBy)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Scan(benchmark::State &state) {
    // Ids start at 1, so the filter passes every row and all million are returned.
    query_bench(state, "SELECT id, qty, name FROM t WHERE id > 0");
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->Iterations(3);

// A filter whose evaluation allocates on every row.
void BM_ScanFunction(benchmark::State &state) {
    // Categories are stored in lower case, so only the converted text can match, for about one row
    // in 20.
    query_bench(state, "SELECT COUNT(*) FROM t WHERE {fn UCASE(category)} = 'CAT1'");
}
BENCHMARK(BM_ScanFunction)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OrderBy(benchmark::State &state) {
    // amount has just 1000 distinct values, so id is needed to fix the order among many ties.
    query_bench(state, "SELECT id, amount FROM t ORDER BY amount DESC, id");
}
BENCHMARK(BM_OrderBy)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
