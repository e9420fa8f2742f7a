// A small evaluator for the scalar function tests: builds argument values
// from one-line literals, arms an EvalEnv, calls execute_function by name
// and renders the result as text.
//
// Literals: 'text' (quotes doubled inside) is a string, NULL a NULL value,
// digits with an optional sign an integer, anything else with a point or an
// exponent a double.  D:2001-03-15, T:23:30:00, TS:2001-03-15 23:30:00.5
// and IV:1y 6mo (an interval, units y mo d h m s) are the forms of
// datetime_text.h.  A word (a letter, then letters, digits and
// underscores) is a keyword: the column-reference node that carries the
// SQL_TSI_ units of TIMESTAMPADD and TIMESTAMPDIFF.  With long_strings set
// every string argument is a VT_LONG_VARCHAR value read through a real
// long buffer.
//
// The statement clock is fixed (fixed_clock), and env.evaluate evaluates
// the evaluator's own expression nodes, which IFNULL's arguments are: a
// literal, or 1/0, which takes the error exit with "22012".
//
// Every call also checks what must hold after any call: the arguments keep
// their text, a text result ends with a NUL at its length, the result has
// the value type of the catalogue's result mask, and releasing the result
// returns the pool to the blocks it had (scratch copies are gone).
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "qbsupp/diag.h"
#include "qbsupp/eval.h"
#include "qbsupp/functions.h"
#include "qbsupp/value.h"

struct ProfileContext;

namespace qbtest {

struct Outcome {
    int jumped = 0;          // the jump value: -1 after an error exit
    bool value = false;      // a result value was returned
    std::string text;        // the rendered result, or "!" SQLSTATE " " message after an error
    Value *result = nullptr; // the result itself when it was not released (IFNULL's)
    Value record{};          // the result's record as it was returned (text pointer not valid)
};

// The statement clock of every evaluator: 29 February 2024, 13:45:30 local
// time.
std::time_t fixed_clock();

// The node type of the evaluator's expressions.
constexpr int32_t expression_node_type = 900;

// An expression of the test evaluator: evaluating it counts, records the
// context words, and gives `value` (or the error exit when `fails`).
struct Expression {
    int32_t node_type; // expression_node_type
    Value *value;
    int32_t fails;
    int32_t evaluations;
    intptr_t context1, context2; // of the last evaluation
};

class Evaluator {
  public:
    Evaluator();
    ~Evaluator();
    Evaluator(const Evaluator &) = delete;
    Evaluator &operator=(const Evaluator &) = delete;

    // A value for the literal, in the pool.
    Value *make(const std::string &literal);
    // A VT_LONG_VARCHAR value holding the text in a long buffer.
    Value *make_long(const std::string &text);
    // The column-reference node of a keyword.
    Node *keyword(const std::string &word);
    // An expression node of the literal ("1/0": one that fails).
    Expression *expression(const std::string &literal);

    // Calls the function named, in the ODBC catalogue or (sql92) the SQL-92
    // one, on the literals.
    Outcome call(const char *name, const std::vector<std::string> &arguments, bool sql92 = false);
    // The same through a given row (a copy with other masks, say).
    Outcome call_row(const ScalarFunctionDef *function, const std::vector<std::string> &arguments);
    // The same on ready values.
    Outcome call_values(const ScalarFunctionDef *function, std::vector<Value *> arguments,
                        intptr_t context1 = 0);
    // IFNULL and its kind on expression nodes; the result is the chosen
    // expression's own value, so it is not released.
    Outcome call_expressions(const ScalarFunctionDef *function,
                             const std::vector<Expression *> &arguments, intptr_t context1 = 0,
                             intptr_t context2 = 0);

  private:
    Outcome run(const ScalarFunctionDef *function, std::vector<Value *> &arguments,
                intptr_t context1, intptr_t context2, bool new_result);

  public:
    // A text field of diagnostic record `record` (1 = first).
    std::string diagnostic(int record, int field);
    int record_count() const { return statement.diagnostics->record_count; }

    bool long_strings = false;
    MemHandle *pool;
    EnvContext environment{};
    ConnContext connection{};
    StmtContext statement{};
    EvalEnv env{};
    ProfileContext *profile = nullptr;
};

// Blocks currently held by the pool.
long pool_blocks(const MemHandle *pool);

// The two messages of a result text that cannot be allocated, as posted.
inline constexpr const char *plain_allocation_error = "[Quillbay ODBC]Memory allocation error";
inline constexpr const char *wixt_allocation_error = "[Quillbay ODBC]Memory allocation error wixt";

// A call of a text-making handler with each of its allocations failing in
// turn: the result value failing gives null with nothing posted; the result
// text failing posts "HY001" with `message` and leaves through the exit;
// nothing leaks; a clean run gives `expected`.  Arguments are 'text',
// integers, doubles and the D:, T:, TS: forms; `setup` (may be null) fills
// the connection in the pool before the call and returns false when it ran
// out of memory.
struct SweepCase {
    const char *name;
    std::vector<std::string> arguments;
    const char *expected;
    const char *message;
};
using ConnectionSetup = bool (*)(ConnContext &connection, MemHandle *pool);
void sweep_text_results(const SweepCase &c, bool long_strings, ConnectionSetup setup = nullptr);

} // namespace qbtest
