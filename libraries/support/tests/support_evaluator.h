// A small evaluator for the scalar function tests: builds argument values
// from one-line literals, arms an EvalEnv, calls execute_function by name
// and renders the result as text.
//
// Literals: 'text' (quotes doubled inside) is a string, NULL a NULL value,
// digits with an optional sign an integer, anything else with a point or an
// exponent a double.  With long_strings set every string argument is a
// VT_LONG_VARCHAR value read through a real long buffer.
//
// Every call also checks what must hold after any call: the arguments keep
// their text, a text result ends with a NUL at its length, the result has
// the value type of the catalogue's result mask, and releasing the result
// returns the pool to the blocks it had (scratch copies are gone).
#pragma once

#include <string>
#include <vector>

#include "qbsupp/diag.h"
#include "qbsupp/eval.h"
#include "qbsupp/functions.h"
#include "qbsupp/value.h"

struct ProfileContext;

namespace qbtest {

struct Outcome {
    int jumped = 0;     // the jump value: -1 after an error exit
    bool value = false; // a result value was returned
    std::string text;   // the rendered result, or "!" SQLSTATE " " message after an error
    Value record{};     // the result's record as it was returned (text pointer not valid)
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

    // Calls the function named, in the ODBC catalogue or (sql92) the SQL-92
    // one, on the literals.
    Outcome call(const char *name, const std::vector<std::string> &arguments, bool sql92 = false);
    // The same on ready values.
    Outcome call_values(const ScalarFunctionDef *function, std::vector<Value *> arguments,
                        intptr_t context1 = 0);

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

} // namespace qbtest
