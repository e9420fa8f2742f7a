// Sorting past the memory limit: a generated table sorted with a limit of a
// few kilobytes (hundreds of runs, merged in several passes) must give
// exactly the rows of the sort in memory, ties in the same order; the runs
// live in the private TMPDIR only while the query is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine.h"
#include "qbdriver/sqlparse.h"
#include "qbsupp/diag.h"
#include "qbsupp/value_text.h"

namespace {

constexpr size_t tiny_limit = 4096;
constexpr int table_rows = 3000;

std::string make_dir(const char *stem) {
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    return mkdtemp(path.data()) ? std::string(path.data()) : std::string();
}

size_t entries_in(const std::string &dir) {
    size_t n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        closedir(d);
    }
    return n;
}

// The descriptors of this process open on files under dir, with their modes.
std::vector<mode_t> open_files_under(const std::string &dir) {
    std::vector<mode_t> modes;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return modes;
    while (dirent *e = readdir(d)) {
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[PATH_MAX];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        struct stat st;
        if (std::string(target).rfind(dir + "/", 0) == 0 && stat(link.c_str(), &st) == 0)
            modes.push_back(st.st_mode & 07777);
    }
    closedir(d);
    return modes;
}

class SpilledSort : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_dir("qbcsv-sort-data");
        tmp_ = make_dir("qbcsv-sort-tmp");
        ASSERT_FALSE(dir_.empty());
        ASSERT_FALSE(tmp_.empty());
        const char *old = std::getenv("TMPDIR");
        had_tmpdir_ = old != nullptr;
        if (old) old_tmpdir_ = old;
        setenv("TMPDIR", tmp_.c_str(), 1);
        // Columns: id INTEGER, grp INTEGER with blanks (NULL), amount NUMERIC
        // with blanks, ratio DOUBLE, name VARCHAR with a few very long ones.
        std::ofstream out(dir_ + "/t.csv", std::ios::binary);
        out << "id,grp,amount,ratio,name\n";
        uint32_t seed = 7;
        for (int i = 1; i <= table_rows; ++i) {
            seed = seed * 1103515245u + 12345u;
            uint32_t r = seed >> 8;
            out << i << ',';
            if (r % 11 != 0) out << r % 97;
            out << ',';
            if (r % 13 != 0) out << (r % 500) << '.' << (r % 4) * 25;
            out << ',' << (r % 300) << "e-1,";
            if (i % 997 == 0)
                out << std::string(40000 + i,
                                   'a' + static_cast<char>(i % 26)); // past a read buffer
            else
                out << "n" << (r % 1000);
            out << '\n';
        }
        out.close();
        pool_ = qb_mem_alloc_handle(nullptr);
        environment_.odbc_version = 3;
        statement_.diagnostics = CreateErrorHeader(pool_, &environment_);
    }
    void TearDown() override {
        qb_mem_release_handle(pool_);
        if (had_tmpdir_)
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::string command = "rm -rf '" + dir_ + "' '" + tmp_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    void write_small(const std::string &name, const std::string &text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }

    static std::string text_of(const Value *v) {
        if (!v || v->null_indicator == -1 || v->value_type == VT_NULL) return "NULL";
        std::string text;
        if (v->value_type == VT_STRING) {
            text.assign(v->data.text, static_cast<size_t>(v->length));
        } else {
            char buffer[QB_VALUE_TEXT_SIZE];
            value_as_text_n(v, buffer, sizeof buffer, nullptr);
            text = buffer;
        }
        text += '/';
        text += std::to_string(v->value_type);
        return text;
    }

    struct Outcome {
        std::vector<std::string> rows; // "a|b" with each value's type, or "error <state>"
        size_t spill_files = 0;        // descriptors under TMPDIR after the first row
        std::vector<mode_t> modes;
    };

    Outcome run(const std::string &sql, size_t limit) {
        Outcome o;
        QbdParsed parsed{};
        QbdParseStatus status{};
        if (qbd_parse_sql(sql.c_str(), -1, pool_, &parsed, &status) != 0) {
            o.rows = {std::string("parse error ") + status.message};
            return o;
        }
        qbcsv::EngineError error;
        auto query = qbcsv::Query::prepare(parsed.statement, dir_, qbcsv::CsvOptions{}, error);
        if (!query) {
            o.rows = {"error " + error.sqlstate};
            return o;
        }
        query->set_sort_memory(limit);
        SetupErrorHeader(statement_.diagnostics, 0);
        if (!query->open(&statement_, pool_, nullptr, 0, error)) {
            o.rows = {"error " + error.sqlstate};
            return o;
        }
        for (;;) {
            int got = query->next(error);
            if (got < 0) {
                o.rows = {"error " + error.sqlstate};
                break;
            }
            if (got == 0) break;
            if (o.rows.empty()) {
                o.modes = open_files_under(tmp_);
                o.spill_files = o.modes.size();
            }
            std::string line;
            for (size_t i = 0; i < query->columns().size(); ++i) {
                if (i) line += '|';
                line += text_of(query->value(i));
            }
            o.rows.push_back(line);
        }
        query->close();
        return o;
    }

    std::string dir_, tmp_, old_tmpdir_;
    bool had_tmpdir_ = false;
    MemHandle *pool_ = nullptr;
    EnvContext environment_{};
    StmtContext statement_{};
};

struct SortCase {
    const char *sql;      // sorted with the tiny limit and in memory
    const char *unsorted; // the same rows in no order (null: not checked)
};

const SortCase sort_cases[] = {
    // Several keys, both directions, NULLs in two of them.
    {"SELECT id, grp, amount, name FROM t ORDER BY grp, amount DESC, id",
     "SELECT id, grp, amount, name FROM t"},
    // Many ties: equal keys keep the order the rows were read in.
    {"SELECT grp, id FROM t ORDER BY grp DESC", "SELECT grp, id FROM t"},
    {"SELECT name, id FROM t ORDER BY name", "SELECT name, id FROM t"},
    // One column of INTEGER, NUMERIC and DOUBLE values (and NULLs).
    {"SELECT amount, id FROM t UNION ALL SELECT grp, id FROM t UNION ALL SELECT ratio, id FROM t "
     "ORDER BY 1 DESC, 2",
     nullptr},
    // Repeats dropped across runs, equal numbers of other types included.
    {"SELECT DISTINCT grp, amount FROM t ORDER BY amount DESC, grp", nullptr},
    {"SELECT grp FROM t UNION SELECT amount FROM t UNION SELECT ratio FROM t ORDER BY 1", nullptr},
    // A key outside the select list, and DISTINCT with one.
    {"SELECT id FROM t ORDER BY {fn MOD(id, 7)}, name", "SELECT id FROM t"},
    {"SELECT DISTINCT grp FROM t ORDER BY {fn MOD(grp, 5)} DESC", nullptr},
    // Grouped output.
    {"SELECT grp, COUNT(*), SUM(amount) FROM t GROUP BY grp ORDER BY 2 DESC, 1", nullptr},
    {"SELECT DISTINCT {fn MOD(id, 40)}, COUNT(*) FROM t GROUP BY id ORDER BY 1", nullptr},
};

TEST_F(SpilledSort, GivesTheRowsOfTheSortInMemory) {
    for (const SortCase &c : sort_cases) {
        SCOPED_TRACE(c.sql);
        Outcome memory = run(c.sql, qbcsv::Query::default_sort_memory);
        Outcome spilled = run(c.sql, tiny_limit);
        ASSERT_FALSE(memory.rows.empty());
        ASSERT_NE(memory.rows[0].rfind("error", 0), 0u) << memory.rows[0];
        EXPECT_EQ(memory.spill_files, 0u);
        EXPECT_GE(spilled.spill_files, 1u);
        for (mode_t m : spilled.modes)
            EXPECT_EQ(m, 0600u);
        EXPECT_EQ(spilled.rows, memory.rows);
        if (c.unsorted) {
            Outcome plain = run(c.unsorted, tiny_limit);
            std::vector<std::string> a = plain.rows, b = spilled.rows;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            EXPECT_EQ(a, b);
        }
        EXPECT_EQ(entries_in(tmp_), 0u);
        EXPECT_TRUE(open_files_under(tmp_).empty());
    }
}

TEST_F(SpilledSort, DistinctTiesKeepTheirFirstArrivalOrder) {
    // Without ORDER BY, DISTINCT returns rows in the order they first
    // came; sorting that stably on the key is what ORDER BY must give.
    Outcome plain = run("SELECT DISTINCT grp, {fn MOD(id, 5)} FROM t", tiny_limit);
    auto key = [](const std::string &row) {
        std::string grp = row.substr(0, row.find('|'));
        return grp == "NULL" ? -1 : std::stoi(grp);
    };
    std::vector<std::string> expected = plain.rows;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const std::string &a, const std::string &b) { return key(a) > key(b); });
    for (size_t limit : {tiny_limit, qbcsv::Query::default_sort_memory}) {
        Outcome sorted =
            run("SELECT DISTINCT grp, {fn MOD(id, 5)} FROM t ORDER BY grp DESC", limit);
        EXPECT_EQ(sorted.rows, expected) << "limit " << limit;
    }
}

TEST_F(SpilledSort, OrdersMixedNumbersByValue) {
    // The oracle above is the sort in memory; this pins the order itself.
    write_small("m.csv", "i,d\n3,2.5\n1,\n2,1e0\n4,-7\n");
    Outcome o = run("SELECT i FROM m UNION ALL SELECT d FROM m ORDER BY 1", 1);
    std::vector<std::string> expected = {"NULL", "-7/2",  "1/1", "1/2",
                                         "2/1",  "2.5/2", "3/1", "4/1"};
    EXPECT_EQ(o.rows, expected);
    o = run("SELECT i FROM m UNION SELECT d FROM m ORDER BY 1 DESC", 1);
    expected = {"4/1", "3/1", "2.5/2", "2/1", "1/1", "-7/2", "NULL"};
    EXPECT_EQ(o.rows, expected);
}

TEST_F(SpilledSort, ReportsAnUnusableTemporaryDirectory) {
    setenv("TMPDIR", (tmp_ + "/missing").c_str(), 1);
    Outcome o = run("SELECT id FROM t ORDER BY name", tiny_limit);
    EXPECT_EQ(o.rows, std::vector<std::string>{"error HY000"});
    o = run("SELECT id FROM t WHERE id < 3 ORDER BY id DESC", qbcsv::Query::default_sort_memory);
    EXPECT_EQ(o.rows, (std::vector<std::string>{"2/1", "1/1"}));
}

} // namespace
