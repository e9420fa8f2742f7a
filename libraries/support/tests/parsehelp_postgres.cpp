// The printed SQL is SQL-92 that a strict server accepts: a throw-away
// PostgreSQL cluster (scripts/pg-cluster) checks the text of every golden
// case whose construct it has.  Queries and data manipulation are checked
// with PREPARE (parsed and analysed against the tables, not run); every
// other statement runs inside BEGIN ... ROLLBACK.  ODBC escapes are the
// driver's to translate and never reach a server; the cases PostgreSQL
// cannot take are listed below with the reason.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "parsehelp_golden.h"
#include "tempdir.h"

namespace qbtest {
namespace {

// How PostgreSQL checks a case, where that differs from the SQLite check of
// the golden table: a template with one %s, null for the text as a
// statement, or "!" and the reason it cannot.  `text_tables`: against the
// tables whose columns are text (LIKE, the string functions) instead of
// integers.
struct PostgresCheck {
    const char *check;
    bool text_tables = false;
};

constexpr const char *stmt = nullptr;
constexpr const char *expr = "SELECT %s FROM t";
constexpr const char *where = "SELECT a FROM t WHERE %s";
constexpr const char *cast_null = "SELECT CAST ( NULL AS %s)";
constexpr const char *no_such_type = "!an ODBC type name, no SQL-92 type";
constexpr const char *leading_precision =
    "!PostgreSQL has no leading field precision for intervals";
constexpr const char *fragment = "!a fragment, no statement of its own";
constexpr const char *marker = "!a marker";
constexpr const char *malformed = "!a malformed tree prints malformed text";

const std::map<std::string, PostgresCheck> postgres_checks = {
    {"for update of", {"!PostgreSQL's FOR UPDATE OF names tables, not columns"}},
    {"for update without columns", {stmt}},
    {"outer join of no kind", {malformed}},
    {"column of a schema's table", {"SELECT %s FROM main.t"}},
    {"column with catalog and no schema", {malformed}},
    {"column with the outermost qualifier only", {malformed}},
    {"table of a catalog", {malformed}},
    {"table with every qualifier", {"!four-part names are no SQL-92 names"}},
    {"column marker (*)", {marker}},
    {"column marker (A)", {marker}},
    {"like", {where, true}},
    {"not like with escape", {where, true}},
    {"comparison with all", {where}},
    {"negated comparison with any", {where}},
    {"comparison with some", {where}},
    {"concatenate", {expr, true}},
    {"and without its left operand", {malformed}},
    {"expression of an unknown kind", {malformed}},
    {"unknown operator", {marker}},
    {"operator code zero", {marker}},
    {"bit", {expr}},
    {"day interval", {expr}},
    {"negative year-month interval", {"!PostgreSQL has no sign before the interval string"}},
    {"user", {expr}},
    {"current time with a precision", {expr}},
    {"current timestamp with a precision", {expr}},
    {"big integer value", {marker}},
    {"long value", {marker}},
    {"parameter", {"!PostgreSQL writes parameters as $n"}},
    {"unknown set function", {malformed}},
    {"tinyint", {no_such_type}},
    {"long varbinary", {no_such_type}},
    {"varbinary", {no_such_type}},
    {"binary type", {no_such_type}},
    {"long varchar", {no_such_type}},
    {"interval year with precision", {leading_precision}},
    {"interval day with precision", {leading_precision}},
    {"interval hour", {leading_precision}},
    {"interval second with precisions", {leading_precision}},
    {"interval year to month", {cast_null}},
    {"interval year to month with precision", {leading_precision}},
    {"interval day to hour", {cast_null}},
    {"interval day to minute", {leading_precision}},
    {"interval day to second", {cast_null}},
    {"interval day to second with precisions", {leading_precision}},
    {"interval hour to minute", {cast_null}},
    {"interval hour to second", {cast_null}},
    {"interval minute to second", {leading_precision}},
    {"type code zero", {malformed}},
    {"unknown type code", {malformed}},
    {"single field", {fragment}},
    {"start to end", {fragment}},
    {"every field word", {fragment}},
    {"single second with precisions", {fragment}},
    {"single second", {fragment}},
    {"unknown field code", {malformed}},
    {"extract", {expr, true}},
    {"extract second", {expr, true}},
    {"extract of an unknown field", {malformed}},
    {"position function", {expr, true}},
    {"catalogue function", {expr, true}},
    {"unknown function id", {marker}},
    {"bit_length", {expr, true}},
    {"trim both", {expr, true}},
    {"trim leading", {expr, true}},
    {"trim trailing", {expr, true}},
    {"trim without specification", {expr, true}},
    {"substring for", {expr, true}},
    {"substring", {expr, true}},
    {"position form", {expr, true}},
    {"octet_length", {expr, true}},
    {"character_length", {expr, true}},
    {"further form the catalogue knows", {expr, true}},
    {"form the catalogue does not know", {marker}},
    {"alter table add two columns", {stmt}},
    {"alter table drop cascade", {stmt}},
    {"alter table drop restrict", {stmt}},
    {"delete rule no action", {"CREATE TABLE k ( b INTEGER, %s)"}},
    {"delete rule set null", {"CREATE TABLE k ( b INTEGER, %s)"}},
    {"delete rule set default", {"CREATE TABLE k ( b INTEGER, %s)"}},
    {"no delete rule", {"CREATE TABLE k ( b INTEGER, %s)"}},
    {"unknown constraints print nothing", {malformed}},
    {"create table as", {"!CREATE TABLE AS is no SQL-92"}},
    {"create table on", {"!CREATE TABLE ON is no SQL-92"}},
    {"create view with check option", {stmt}},
    {"drop table cascade", {stmt}},
    {"drop view restrict", {stmt}},
    {"delete where current of", {stmt}},
    {"insert values", {stmt, true}},
    {"insert null and default", {stmt}},
    {"update to default", {stmt}},
    {"update where current of", {stmt}},
    {"grant everything to public", {stmt}},
    {"grant update of every column", {stmt}},
    {"grant with grant option", {stmt}},
    {"revoke everything from public", {stmt}},
    {"revoke privileges", {malformed}},
    {"commit", {stmt}},
    {"rollback", {stmt}},
};

// The tables of the golden schema with typed columns: integers in the
// public schema, text in the schema "txt" (searched first for the cases
// that need text).  t has a row and a key so that cursors, foreign keys and
// REFERENCES t work.
constexpr const char *schema_sql = R"sql(
CREATE TABLE t (a integer PRIMARY KEY, b integer, c integer, d integer,
                "my col" integer, "a""b" integer);
CREATE TABLE u (a integer UNIQUE, b integer);
CREATE VIEW v AS SELECT a FROM t;
CREATE INDEX ix ON t (a);
INSERT INTO t VALUES (0, 0, 0, 0, 0, 0);
CREATE SCHEMA main;
CREATE TABLE main.t (a integer);
CREATE SCHEMA txt;
CREATE TABLE txt.t (a text, b text, c text, d timestamp);
CREATE FUNCTION txt.ucase(text) RETURNS text AS 'SELECT upper($1)' LANGUAGE sql;
CREATE ROLE joe;
CREATE ROLE ann;
)sql";

// The source tree, from this file's own path.
std::string source_dir() {
    std::string file = __FILE__;
    const std::string tail = "/libraries/support/tests/";
    return file.substr(0, file.rfind(tail));
}

// Runs a shell command; its exit status and its output, stderr included.
int run(const std::string &command, std::string *output) {
    FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output->append(chunk, n);
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PostgresPeer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        script_ = new std::string(source_dir() + "/scripts/pg-cluster");
        scratch_ = new TempDir;
        char pattern[] = "/tmp/qbsupp-pg-XXXXXX";
        const char *made = ::mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        cluster_ = new std::string(made);
        std::string output;
        // The cluster goes away with this process, however it ends.
        start_status_ =
            run(*script_ + " start " + *cluster_ + " " + std::to_string(::getpid()), &output);
        start_output_ = new std::string(output);
        if (start_status_ == 0) schema_status_ = psql(schema_sql, &output);
        schema_output_ = new std::string(output);
    }
    static void TearDownTestSuite() {
        std::string output;
        if (cluster_) run(*script_ + " stop " + *cluster_, &output);
        delete script_;
        delete scratch_;
        delete cluster_;
        delete start_output_;
        delete schema_output_;
        script_ = cluster_ = start_output_ = schema_output_ = nullptr;
        scratch_ = nullptr;
    }
    void SetUp() override {
        if (start_status_ == 77) GTEST_SKIP() << "no PostgreSQL binaries: " << *start_output_;
        ASSERT_EQ(start_status_, 0) << *start_output_;
        ASSERT_EQ(schema_status_, 0) << *schema_output_;
    }

    // Runs SQL text through psql, stopping at the first error.
    static int psql(const std::string &sql, std::string *output) {
        const std::string file = scratch_->path() + "/case.sql";
        std::ofstream(file) << sql;
        output->clear();
        return run(*script_ + " psql " + *cluster_ +
                       " -v ON_ERROR_STOP=1 -v VERBOSITY=verbose -f " + file,
                   output);
    }

    static std::string *script_, *cluster_, *start_output_, *schema_output_;
    static TempDir *scratch_;
    static int start_status_, schema_status_;
};

std::string *PostgresPeer::script_ = nullptr;
std::string *PostgresPeer::cluster_ = nullptr;
std::string *PostgresPeer::start_output_ = nullptr;
std::string *PostgresPeer::schema_output_ = nullptr;
TempDir *PostgresPeer::scratch_ = nullptr;
int PostgresPeer::start_status_ = -1;
int PostgresPeer::schema_status_ = -1;

bool starts_with_word(const std::string &sql, const char *word) {
    size_t start = sql.find_first_not_of(' ');
    return start != std::string::npos && sql.compare(start, std::strlen(word), word) == 0;
}

TEST_F(PostgresPeer, AcceptsEveryPrintedStatement) {
    int checked = 0;
    for (const GoldenCase &golden : golden_cases()) {
        if (std::string(golden.expected).find('{') != std::string::npos)
            continue; // an ODBC escape: the driver translates it before any server sees it
        PostgresCheck check{golden.sqlite};
        if (auto found = postgres_checks.find(golden.name); found != postgres_checks.end())
            check = found->second;
        else if (golden.sqlite && golden.sqlite[0] == '!')
            ADD_FAILURE() << golden.name << ": no PostgreSQL check listed";
        else if (golden.sqlite && std::string(golden.sqlite) == "SELECT CAST ( a AS %s) FROM t")
            check.check = cast_null; // the syntax of the type alone, whatever a's type
        if (check.check && check.check[0] == '!') continue;

        Tree tree;
        const std::string text = print(golden.build(tree), golden.mode);
        std::string sql = text;
        if (check.check) {
            std::string wrapper = check.check;
            sql = wrapper.replace(wrapper.find("%s"), 2, text);
        }
        std::string script = check.text_tables ? "SET search_path = txt, public;\n" : "";
        if (starts_with_word(sql, "SELECT") || starts_with_word(sql, "INSERT") ||
            starts_with_word(sql, "UPDATE") || starts_with_word(sql, "DELETE"))
            script += "PREPARE q AS " + sql + ";\nDEALLOCATE q;\n";
        else
            script += "BEGIN;\n" + sql + ";\nROLLBACK;\n";
        std::string output;
        EXPECT_EQ(psql(script, &output), 0) << golden.name << ": " << sql << "\n" << output;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// A name meant to end the quoted identifier and inject a statement stays
// one name for the server too.
TEST_F(PostgresPeer, QuotedIdentifierStaysOneName) {
    Tree t;
    Node *select = t.select(
        t.spec(t.prolog(0, t.list({t.col("a")}), t.list({t.id("x\"; DROP TABLE t; --", true)}))));
    std::string output;
    EXPECT_EQ(psql("CREATE TABLE \"x\"\"; DROP TABLE t; --\" (a integer);\nPREPARE q AS " +
                       print(select) + ";\nDROP TABLE \"x\"\"; DROP TABLE t; --\";\n",
                   &output),
              0)
        << output;
    EXPECT_EQ(psql("SELECT a FROM t;\n", &output), 0) << output;
}

} // namespace
} // namespace qbtest
