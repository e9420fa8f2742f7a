// Scans split across threads must give what one sequential scan gives:
// the same rows in the same order, the same groups, the same error with
// the same message (line numbers included).  Every case runs sequentially
// and then split into tiny pieces, so that cuts fall inside quoted fields,
// between CR and LF, on blank lines and on the header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine.h"
#include "qbdriver/sqlparse.h"
#include "qbsupp/diag.h"
#include "qbsupp/value_text.h"

namespace {

class Parallel : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qbcsv-parallel-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        pool_ = qb_mem_alloc_handle(nullptr);
        environment_.odbc_version = 3;
        statement_.diagnostics = CreateErrorHeader(pool_, &environment_);
        statement_.now = 1700000000;
    }
    void TearDown() override {
        qb_mem_release_handle(pool_);
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void write(const std::string &name, const std::string &text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }

    // The query bound and set to scan on `threads` threads in pieces of
    // `piece` bytes; null with why set when it does not parse or bind.
    std::unique_ptr<qbcsv::Query> prepared(const std::string &sql, size_t threads, uint64_t piece,
                                           bool header, std::string &why) {
        QbdParsed parsed{};
        QbdParseStatus status{};
        if (qbd_parse_sql(sql.c_str(), -1, pool_, &parsed, &status) != 0) {
            why = std::string("parse ") + status.sqlstate;
            return nullptr;
        }
        qbcsv::EngineError error;
        qbcsv::CsvOptions options;
        options.header = header;
        auto query = qbcsv::Query::prepare(parsed.statement, dir_, options, error);
        if (!query) {
            why = "prepare " + error.sqlstate + " " + error.message;
            return nullptr;
        }
        query->set_parallel(threads, piece);
        SetupErrorHeader(statement_.diagnostics, 0);
        return query;
    }

    // Every row as text (with where it lies in the file when `places`),
    // then how the run ended.
    std::string run(const std::string &sql, size_t threads, uint64_t piece, bool header = true,
                    bool places = false) {
        std::string out;
        auto query = prepared(sql, threads, piece, header, out);
        if (!query) return out;
        qbcsv::EngineError error;
        if (!query->open(&statement_, pool_, nullptr, 0, error))
            return "open " + error.sqlstate + " " + error.message;
        char text[512];
        for (;;) {
            int got = query->next(error);
            if (got < 0) return out + "error " + error.sqlstate + " " + error.message;
            if (got == 0) return out + "end";
            for (size_t i = 0; i < query->columns().size(); ++i) {
                out += value_as_text_n(query->value(i), text, sizeof text, nullptr);
                out += '|';
            }
            qbcsv::RowPosition at;
            if (places && query->current_row(at)) {
                out += " row " + std::to_string(at.row) + ":";
                if (at.fields)
                    for (const qbcsv::Field &f : *at.fields)
                        out += std::string(f.text) + (f.quoted ? "\"|" : "|");
            }
            out += '\n';
        }
    }

    void same_as_sequential(const std::string &sql, bool header = true, bool places = false) {
        const std::string expected = run(sql, 1, qbcsv::Query::default_piece_bytes, header, places);
        for (uint64_t piece : {3, 16, 61, 500})
            for (size_t threads : {2, 5})
                EXPECT_EQ(run(sql, threads, piece, header, places), expected)
                    << sql << " (pieces of " << piece << " bytes, " << threads << " threads)";
    }

    std::string dir_;
    MemHandle *pool_ = nullptr;
    EnvContext environment_{};
    StmtContext statement_{};
};

const char *const schema =
    "[t.csv]\nColNameHeader=True\nCol1=id INTEGER\nCol2=cat INTEGER\nCol3=amount NUMERIC(10,2)\n"
    "Col4=score DOUBLE\nCol5=name VARCHAR(40)\n"
    "[big.csv]\nColNameHeader=True\nCol1=n BIGINT\nCol2=g INTEGER\n";

// Rows with what makes a cut hard: quoted line breaks (LF, CRLF, CR),
// doubled quotes, a stray quote in an unquoted field, blank lines, CRLF and
// lone CR line ends, NULLs, names that differ only by trailing blanks.
std::string awkward_rows() {
    std::string t = "\xEF\xBB\xBFid,cat,amount,score,name\n";
    const char *names[] = {"ann",      "\"Jo\nhn\"",      "\"x,\"\"y\"\"\"",
                           "5\" pipe", "\"a\r\nb\"",      "\"\"",
                           "",         "\"line\rbreak\"", "dan",
                           "dan ",     "\"an\"\"na\"",    "Ángel"};
    for (int i = 1; i <= 120; ++i) {
        t += std::to_string(i) + "," + std::to_string(i % 7) + ",";
        t += i % 11 == 0 ? "" : std::to_string(i * 37 % 1000) + "." + std::to_string(i % 100);
        t += "," + std::to_string(i % 5 == 0 ? -i : i) + ".25," + names[i % 12];
        t += i % 9 == 0 ? "\r\n" : i % 13 == 0 ? "\r" : "\n";
        if (i % 17 == 0) t += "\n\r\n";
    }
    return t;
}

TEST_F(Parallel, ScansFiltersAndGroupsGiveTheSequentialResults) {
    write("schema.ini", schema);
    write("t.csv", awkward_rows());
    const char *queries[] = {
        "SELECT * FROM t",
        "SELECT DISTINCT cat FROM t",
        "SELECT name, amount FROM t ORDER BY id DESC",
        "SELECT t.id, u.name FROM t JOIN t u ON t.id = u.cat",
        "SELECT id, name FROM t WHERE cat = 3",
        "SELECT * FROM t WHERE name LIKE '%n%' OR amount IS NULL",
        "SELECT id, amount * 2 - cat FROM t WHERE amount * 2 - cat > 300",
        "SELECT id FROM t WHERE id > 1000",
        "SELECT name, id FROM t WHERE cat <> 1 ORDER BY name, id",
        "SELECT cat, SUM(amount), COUNT(*), COUNT(amount), MIN(name), MAX(name), AVG(amount) "
        "FROM t GROUP BY cat",
        "SELECT name, COUNT(*), MIN(id), MAX(amount) FROM t GROUP BY name",
        "SELECT COUNT(*), SUM(id), MIN(amount) FROM t",
        "SELECT cat, SUM(id) FROM t WHERE id > 30 GROUP BY cat HAVING SUM(id) > 500",
        "SELECT cat, SUM(score) FROM t GROUP BY cat", // sums of doubles: one order
        "SELECT COUNT(*) FROM t WHERE id > 1000",
        "SELECT cat * 2, COUNT(DISTINCT name) FROM t GROUP BY cat * 2",
        "SELECT t.id, u.name FROM t JOIN t u ON t.id = u.id WHERE t.cat = 2",
    };
    for (const char *q : queries)
        same_as_sequential(q);
}

// Positioned statements find the row a cursor stands on by its number
// among the data rows and its fields as the file holds them.
TEST_F(Parallel, TheCurrentRowIsTheSameFileRow) {
    write("schema.ini", schema);
    write("t.csv", awkward_rows());
    for (const char *q :
         {"SELECT id, name FROM t", "SELECT id FROM t WHERE cat <> 2 OR name = 'x'"}) {
        EXPECT_NE(run(q, 1, qbcsv::Query::default_piece_bytes, true, true).find(" row 0:1|1|"),
                  std::string::npos);
        same_as_sequential(q, true, true);
    }
}

TEST_F(Parallel, WithoutAHeaderRowTheFirstRowCounts) {
    std::string rows;
    for (int i = 0; i < 200; ++i)
        rows += std::to_string(i) + "," + std::to_string(i % 3) + "\n";
    write("plain.csv", rows);
    same_as_sequential("SELECT COUNT(*), SUM(COLUMN1) FROM plain WHERE COLUMN2 < 2", false);
    same_as_sequential("SELECT COLUMN2, COUNT(*) FROM plain GROUP BY COLUMN2", false);
}

TEST_F(Parallel, ErrorsAreTheSequentialScansErrors) {
    write("schema.ini", schema);
    std::string t = awkward_rows();
    // A bad number late in the file, and rows a condition divides by zero on.
    write("t.csv", t + "121,1,12x.5,1.0,bad\n122,0,1,1,zero\n");
    const char *queries[] = {
        "SELECT id FROM t WHERE cat = 4",
        "SELECT cat, COUNT(*) FROM t GROUP BY cat",
        "SELECT id FROM t WHERE id / (cat - 6) > 100",
    };
    for (const char *q : queries)
        same_as_sequential(q);
    // A quote left open runs to the end of the file.
    write("t.csv", t + "123,1,1.00,1,\"never closed\n124,1,1,1,x\n");
    same_as_sequential("SELECT id FROM t WHERE cat = 1");
}

TEST_F(Parallel, ExactSumsMergeAcrossPiecesAsOneSum) {
    write("schema.ini", schema);
    // Sums past 64 bits in some groups, only once the pieces are added up.
    std::string t = "n,g\n";
    for (int i = 0; i < 150; ++i)
        t += (i % 2 ? "9223372036854775000" : "-12") + std::string(",") + std::to_string(i % 3) +
             "\n";
    write("big.csv", t);
    same_as_sequential("SELECT g, SUM(n), MIN(n), MAX(n), AVG(n), COUNT(n) FROM big GROUP BY g");
    same_as_sequential("SELECT SUM(n) FROM big WHERE g = 1");
}

// A scan stopped early (closed, cancelled) stops its workers: nothing
// hangs, leaks or reads a plan that is gone; the statement runs again.
TEST_F(Parallel, ACancelOrAnEarlyCloseStopsTheScan) {
    std::string rows = "n,g\n";
    for (int i = 0; i < 20000; ++i)
        rows += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
    write("schema.ini", schema);
    write("big.csv", rows);
    struct Case {
        const char *sql;
        bool cancel_at_open; // grouped queries read the whole table in open()
    };
    const Case cases[] = {
        {"SELECT n FROM big WHERE g <> 3", false},
        {"SELECT n FROM big", false},
        {"SELECT g, COUNT(*), SUM(n) FROM big GROUP BY g", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        const std::string whole = run(c.sql, 1, qbcsv::Query::default_piece_bytes);
        for (int stop : {0, 1}) {
            std::string why;
            auto query = prepared(c.sql, 4, 64, true, why);
            ASSERT_TRUE(query) << why;
            qbcsv::EngineError error;
            statement_.cancel_requested = stop && c.cancel_at_open ? 1 : 0;
            bool opened = query->open(&statement_, pool_, nullptr, 0, error);
            if (stop && c.cancel_at_open) {
                EXPECT_FALSE(opened);
                EXPECT_EQ(error.sqlstate, "HY008");
                continue;
            }
            ASSERT_TRUE(opened) << error.sqlstate << " " << error.message;
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(query->next(error), 1);
            if (stop) {
                __atomic_store_n(&statement_.cancel_requested, 1, __ATOMIC_SEQ_CST);
                int got = 1;
                for (int i = 0; i < 30000 && got == 1; ++i)
                    got = query->next(error);
                EXPECT_EQ(got, -1);
                EXPECT_EQ(error.sqlstate, "HY008");
            }
            query.reset(); // closed with its workers mid-file
            statement_.cancel_requested = 0;
        }
        EXPECT_EQ(run(c.sql, 4, 64), whole);
    }
}

} // namespace
