// Every query of the golden SQL files that parses prints as text that
// parses back to an equal tree: the same statement, the same parameters,
// and the same text when the second tree is printed.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "qbdriver/sqlparse.h"
#include "qbsupp/list.h"
#include "qbsupp/parsetree.h"

namespace {

std::string golden_dir() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../golden";
}

// The SQL of every case: the lines after a case header up to "----" or a
// blank line, directives left out.
std::vector<std::string> golden_queries() {
    std::vector<std::string> files;
    if (DIR *d = opendir(golden_dir().c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 5 && name.substr(name.size() - 5) == ".test")
                files.push_back(golden_dir() + "/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> queries;
    for (const std::string &file : files) {
        std::ifstream in(file);
        std::string line, sql;
        bool in_case = false;
        auto flush = [&] {
            if (!sql.empty()) queries.push_back(sql);
            sql.clear();
            in_case = false;
        };
        while (std::getline(in, line)) {
            if (line.rfind("query", 0) == 0 || line.rfind("error", 0) == 0) {
                flush();
                in_case = true;
                continue;
            }
            if (!in_case) continue;
            if (line == "----" || line.empty()) {
                flush();
                continue;
            }
            if (line.rfind("types ", 0) == 0 || line.rfind("param ", 0) == 0 ||
                line.rfind("differs ", 0) == 0)
                continue;
            sql += (sql.empty() ? "" : "\n") + line;
        }
        flush();
    }
    return queries;
}

int collect(const char *piece, void *out) {
    *static_cast<std::string *>(out) += piece;
    return 0;
}

std::string printed(const Node *n) {
    std::string text;
    sql92_print_expression_ex(n, collect, &text, PRINT_MODE_FULL);
    return text;
}

TEST(RoundTrip, GoldenQueriesPrintAsTextThatParsesToTheSameTree) {
    std::vector<std::string> queries = golden_queries();
    ASSERT_FALSE(queries.empty()) << "no golden files under " << golden_dir();
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    for (const std::string &sql : queries) {
        QbdParsed first{}, second{};
        QbdParseStatus status{};
        if (qbd_parse_sql(sql.c_str(), -1, pool, &first, &status) != 0)
            continue; // error cases of the golden files
        std::string text = printed(first.statement);
        ASSERT_EQ(qbd_parse_sql(text.c_str(), -1, pool, &second, &status), 0)
            << sql << "\nprinted as\n"
            << text << "\n"
            << status.message;
        EXPECT_EQ(printed(second.statement), text) << sql;
        EXPECT_EQ(second.parameter_count, first.parameter_count) << sql;
        EXPECT_EQ(second.statement_type, first.statement_type) << sql;
    }
    qb_mem_release_handle(pool);
}

} // namespace
