// Scalar functions: execute_function against calling the handler directly
// (the cost of the dispatch), and against SQLite's built-in upper, substr
// and abs run through a prepared statement, the embedded engine a driver
// would otherwise reach for.
#include <sqlite3.h>

#include <csetjmp>
#include <cstring>

#include "internal/functions.h"
#include "paired.h"
#include "qbsupp/diag.h"
#include "qbsupp/functions.h"

namespace {

// A statement, its diagnostics and an armed environment; the arguments of
// the three calls.
struct Setup {
    // Declared first because the constructor makes the diagnostics and the argument values from
    // it. Releasing it in the destructor is the one cleanup step.
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    EnvContext environment{3};
    StmtContext statement{};
    EvalEnv env{};
    Value *text = nullptr, *start = nullptr, *length = nullptr, *number = nullptr;
    Value *ucase_args[1], *substring_args[3], *abs_args[1];

    Setup() {
        statement.diagnostics = CreateErrorHeader(pool, &environment);
        env.statement = &statement;
        env.pool = pool;
        text = make(VT_STRING);
        // The cast drops const from a literal, so a function given this argument must not write
        // through it.
        text->data.text = const_cast<char *>("hello world");
        text->length = 11;
        // Start 3 and length 5 pick "llo w" out of "hello world". The SQLite baseline binds the
        // same numbers.
        start = make(VT_INTEGER);
        start->data.integer = 3;
        length = make(VT_INTEGER);
        length->data.integer = 5;
        number = make(VT_INTEGER);
        number->data.integer = -42;
        // The arrays are filled once and passed again on each iteration, so a function must leave
        // its arguments as it found them.
        ucase_args[0] = text;
        substring_args[0] = text;
        substring_args[1] = start;
        substring_args[2] = length;
        abs_args[0] = number;
    }
    ~Setup() { qb_mem_release_handle(pool); }
    Value *make(int32_t type) {
        Value *v = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, pool));
        v->value_type = type;
        return v;
    }
    // Goes from name to id to table row. The benchmarks do this before timing starts, so the
    // search by name is not part of the dispatch cost.
    const ScalarFunctionDef *row(const char *name) {
        return sql92_get_function_info(sql92_get_function_id(name, 0));
    }
};

// One result per call, released at once so the pool stays flat.
void use(Setup &s, Value *v) {
    // The pointer is shown to the optimiser before the release, so the call that made the value
    // cannot be dropped as unused.
    benchmark::DoNotOptimize(v);
    release_value(s.pool, v);
}

// An in-memory database with one prepared statement. Errors are not reported here: a failed
// prepare leaves stmt null, which PREPARED tests before anything is timed.
struct Sqlite {
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    explicit Sqlite(const char *sql) {
        sqlite3_open(":memory:", &db);
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    }
    ~Sqlite() {
        // Statement first: sqlite3_close refuses to close a connection that still has an
        // unfinalised statement.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
};

// One call: bind, step, read the result the way the library gives it (text
// for text, an integer for ABS, so neither side converts), reset.
template <class Bind> void sqlite_call(Sqlite &q, Bind &&bind, bool integer_result = false) {
    bind(q.stmt);
    sqlite3_step(q.stmt);
    if (integer_result) {
        sqlite3_int64 out = sqlite3_column_int64(q.stmt, 0);
        benchmark::DoNotOptimize(out);
    } else {
        // The text belongs to the statement and is valid only until the reset, so it is read
        // first.
        const unsigned char *out = sqlite3_column_text(q.stmt, 0);
        benchmark::DoNotOptimize(out);
    }
    // SQLite rejects a bind on a statement that has been stepped and not reset, so without this
    // the next call would fail at its first bind.
    sqlite3_reset(q.stmt);
}

// A baseline that could not be prepared would measure nothing.
#define PREPARED(q, state)                                                                         \
    if (!q.stmt) {                                                                                 \
        state.SkipWithError(sqlite3_errmsg(q.db));                                                 \
        return;                                                                                    \
    }

// A macro and not a function, because a setjmp target dies when the function that called it
// returns; it has to sit in the benchmark's own frame. It must run before the first call that uses
// env. An error exit comes back here with a nonzero value, and the benchmark is marked as skipped.
#define ARM(s, state)                                                                              \
    if (setjmp(s.env.jump) != 0) {                                                                 \
        state.SkipWithError("error exit");                                                         \
        return;                                                                                    \
    }

// Both sides run the same handler on the same arguments and release the result the same way, so
// the difference is what execute_function adds. The handler takes the table row as its last
// argument, which the direct call passes itself.
void BM_DispatchUcase(benchmark::State &state) {
    Setup s;
    const ScalarFunctionDef *f = s.row("UCASE");
    ARM(s, state);
    qbbench::paired(
        state, [&] { use(s, execute_function(f, &s.env, 1, s.ucase_args, 0, 0)); },
        [&] { use(s, qbsupp::func_ucase(&s.env, 1, s.ucase_args, 0, 0, f)); });
}
BENCHMARK(BM_DispatchUcase);

// The same comparison with three arguments, to show whether the dispatch cost grows with their
// number.
void BM_DispatchSubstring(benchmark::State &state) {
    Setup s;
    const ScalarFunctionDef *f = s.row("SUBSTRING");
    ARM(s, state);
    qbbench::paired(
        state, [&] { use(s, execute_function(f, &s.env, 3, s.substring_args, 0, 0)); },
        [&] { use(s, qbsupp::func_substring(&s.env, 3, s.substring_args, 0, 0, f)); });
}
BENCHMARK(BM_DispatchSubstring);

void BM_DispatchAbs(benchmark::State &state) {
    Setup s;
    const ScalarFunctionDef *f = s.row("ABS");
    ARM(s, state);
    qbbench::paired(
        state, [&] { use(s, execute_function(f, &s.env, 1, s.abs_args, 0, 0)); },
        [&] { use(s, qbsupp::func_abs(&s.env, 1, s.abs_args, 0, 0, f)); });
}
BENCHMARK(BM_DispatchAbs);

void BM_UcaseAgainstSqliteUpper(benchmark::State &state) {
    Setup s;
    Sqlite q("SELECT upper(?)");
    // Comes before ARM so that a statement that failed to prepare ends the benchmark before the
    // library is called.
    PREPARED(q, state);
    const ScalarFunctionDef *f = s.row("UCASE");
    ARM(s, state);
    qbbench::paired(
        state, [&] { use(s, execute_function(f, &s.env, 1, s.ucase_args, 0, 0)); },
        [&] {
            // The text is bound again on each call, so the baseline pays for passing its argument
            // too. SQLITE_STATIC tells SQLite not to copy it, which is allowed because a literal
            // outlives the statement.
            sqlite_call(q, [](sqlite3_stmt *st) {
                sqlite3_bind_text(st, 1, "hello world", 11, SQLITE_STATIC);
            });
        });
}
BENCHMARK(BM_UcaseAgainstSqliteUpper);

void BM_SubstringAgainstSqliteSubstr(benchmark::State &state) {
    Setup s;
    Sqlite q("SELECT substr(?, ?, ?)");
    PREPARED(q, state);
    const ScalarFunctionDef *f = s.row("SUBSTRING");
    ARM(s, state);
    qbbench::paired(
        state, [&] { use(s, execute_function(f, &s.env, 3, s.substring_args, 0, 0)); },
        [&] {
            // Parameters are numbered from 1, and substr also counts characters from 1, so both
            // sides return the same five.
            sqlite_call(q, [](sqlite3_stmt *st) {
                sqlite3_bind_text(st, 1, "hello world", 11, SQLITE_STATIC);
                sqlite3_bind_int(st, 2, 3);
                sqlite3_bind_int(st, 3, 5);
            });
        });
}
BENCHMARK(BM_SubstringAgainstSqliteSubstr);

void BM_AbsAgainstSqliteAbs(benchmark::State &state) {
    Setup s;
    Sqlite q("SELECT abs(?)");
    PREPARED(q, state);
    const ScalarFunctionDef *f = s.row("ABS");
    ARM(s, state);
    qbbench::paired(
        state, [&] { use(s, execute_function(f, &s.env, 1, s.abs_args, 0, 0)); },
        [&] {
            // The true selects the integer read; reading 42 as text would add a conversion that
            // the library side does not make.
            sqlite_call(
                q, [](sqlite3_stmt *st) { sqlite3_bind_int(st, 1, -42); }, true);
        });
}
BENCHMARK(BM_AbsAgainstSqliteAbs);

} // namespace

BENCHMARK_MAIN();
