// The scalar function tests' evaluator (support_evaluator.h).
#include "support_evaluator.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "datetime_text.h"
#include "qbsupp/longdata.h"
#include "qbsupp/parsetree.h"
#include "qbsupp/profile.h"
#include "qbsupp/value_text.h"
#include "support.h"

namespace qbtest {

namespace {

// The one frame between setjmp and the library: nothing here needs
// destroying, and what the call returns goes out through memory.
int run_call(EvalEnv *env, const ScalarFunctionDef *function, int32_t count, Value **arguments,
             intptr_t context1, intptr_t context2, Value **result) {
    *result = nullptr;
    // setjmp returns 0 on the direct pass and a nonzero code when an error exit jumps back here.
    // In that case the function is not called again, and `*result` still holds the null set above.
    int jumped = setjmp(env->jump);
    if (jumped == 0)
        *result = execute_function(function, env, count, arguments, context1, context2);
    return jumped;
}

// Argument arrays also carry column names and test expressions cast to Value, so this has to be
// asked before a field of Value is read.
bool is_value(const Value *v) {
    return v && v->node_type == NODE_VALUE;
}

// Returns the type tag the row promises for its result, or 0 when there is nothing to check. The
// first flag that matches decides.
int32_t expected_type(const ScalarFunctionDef *function, const std::vector<Value *> &arguments) {
    // Such a function returns the type of its first argument, which can be told only when that
    // argument is a plain value.
    if (function->result_type & FT_ANY)
        return arguments.empty() || !is_value(arguments[0]) ? 0 : arguments[0]->value_type;
    if (function->result_type & (FT_STRING | FT_CHAR)) return VT_STRING;
    if (function->result_type & FT_INTEGER) return VT_INTEGER;
    if (function->result_type & FT_NUMBER) return VT_DOUBLE;
    return 0; // dates and times are not checked here
}

// Drops the outer quotes and folds each doubled quote into one: 'it''s' gives it's. At the first
// inner quote the loop adds one quote and steps over the second.
std::string unquote(const std::string &literal) {
    std::string text;
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
        text += literal[i];
        if (literal[i] == '\'' && literal[i + 1] == '\'') ++i;
    }
    return text;
}

// A bare word is a letter followed by letters, digits or underscores. NULL, inf and nan have the
// same shape but stand for values, so they are excluded by name. The casts matter because the
// ctype functions are undefined for negative chars.
bool is_word(const std::string &literal) {
    if (literal.empty() || !std::isalpha(static_cast<unsigned char>(literal[0]))) return false;
    for (char c : literal)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return literal != "NULL" && literal != "inf" && literal != "nan";
}

// The evaluator's env.evaluate: its own expressions, and values as
// themselves.
Value *evaluate(Node *node, EvalEnv *env, intptr_t context1, intptr_t context2) {
    if (!node) return nullptr;
    if (node->node_type == NODE_VALUE) return reinterpret_cast<Value *>(node);
    if (node->node_type != expression_node_type) return nullptr;
    Expression *e = reinterpret_cast<Expression *>(node);
    // Counted, and the contexts recorded, before the failure is raised, so a test can see that a
    // failing expression was evaluated.
    ++e->evaluations;
    e->context1 = context1;
    e->context2 = context2;
    if (e->fails) eval_error_exit(env, "ISO 9075", "22012", "Division by zero");
    return e->value;
}

} // namespace

// 29 February 2024, 13:45:30 local time. Years count from 1900 and months from 0, so month 1 is
// February; a tm_isdst of -1 leaves daylight saving to mktime. Since the fields are local, they
// read back the same in whatever time zone the test runs.
std::time_t fixed_clock() {
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 1;
    local.tm_mday = 29;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 30;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// Walks the whole block list, so the cost grows with the pool; run() does this twice for a call
// that returns a value.
long pool_blocks(const MemHandle *pool) {
    long n = 0;
    for (const MemBlock *b = pool->blocks; b; b = b->next)
        ++n;
    return n;
}

// Wires the contexts together: the env points to the statement, the statement to the connection,
// and all share one pool. The diagnostics header is made from the pool, so the pool has to exist
// first. The members point at each other, so a bytewise copy would still refer to the original.
Evaluator::Evaluator() : pool(qb_mem_alloc_handle(nullptr)) {
    environment.odbc_version = 3;
    connection.pool = pool;
    connection.extract_long = extract_from_long_buffer;
    connection.rewind_long = rewind_long_buffer;
    statement.connection = &connection;
    statement.diagnostics = CreateErrorHeader(pool, &environment);
    statement.now = fixed_clock();
    env.statement = &statement;
    env.pool = pool;
    env.evaluate = evaluate;
    profile = open_registry();
}

Evaluator::~Evaluator() {
    close_registry(profile);
    // Frees in one go whatever the pool still holds, such as the expressions that call_row() does
    // not release.
    qb_mem_release_handle(pool);
}

// Builds a long value whose text lives in a long buffer instead of `data.text`. Empty text skips
// the append and leaves an empty buffer with length 0. A failed allocation or append gives null.
Value *Evaluator::make_long(const std::string &text) {
    Value *v = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, pool));
    LongBuffer *buffer = allocate_long_buffer(pool, 0, 0, profile, SQL_LONGVARCHAR);
    if (!v || !buffer) return nullptr;
    if (!text.empty() &&
        append_to_long_buffer(buffer, text.data(), static_cast<int32_t>(text.size())) != 0)
        return nullptr;
    v->value_type = VT_LONG_VARCHAR;
    v->long_buffer = buffer;
    v->length = static_cast<int32_t>(text.size());
    return v;
}

// Wraps a bare word as a column name holding an identifier. That takes three separate blocks,
// record, identifier and name, which call_row() later frees one by one.
Node *Evaluator::keyword(const std::string &word) {
    Identifier *id = static_cast<Identifier *>(newNode(sizeof(Identifier), NODE_IDENTIFIER, pool));
    ColumnName *column =
        static_cast<ColumnName *>(newNode(sizeof(ColumnName), NODE_COLUMN_NAME, pool));
    char *name = static_cast<char *>(qb_mem_alloc(pool, word.size() + 1));
    std::memcpy(name, word.c_str(), word.size() + 1);
    id->name = name;
    column->column = reinterpret_cast<Node *>(id);
    return reinterpret_cast<Node *>(column);
}

// The literal 1/0 makes an expression that raises division by zero when evaluated and is given no
// value; any other literal is made into a value at once and handed out on evaluation.
Expression *Evaluator::expression(const std::string &literal) {
    Expression *e =
        static_cast<Expression *>(newNode(sizeof(Expression), expression_node_type, pool));
    if (literal == "1/0")
        e->fails = 1;
    else
        e->value = make(literal);
    return e;
}

// The order of the tests matters: prefixes, then words, NULL and quoted text, and whatever remains
// is read as a number. D:, T: and TS: literals go to make_value whole, while IV: is cut off first.
Value *Evaluator::make(const std::string &literal) {
    for (const char *prefix : {"D:", "T:", "TS:"})
        if (literal.rfind(prefix, 0) == 0) return make_value(pool, literal);
    if (literal.rfind("IV:", 0) == 0) return make_value(pool, literal.substr(3));
    // Not really a Value: the cast only lets the node travel in the argument array, and is_value()
    // tells it apart.
    if (is_word(literal)) return reinterpret_cast<Value *>(keyword(literal));
    if (literal == "NULL") {
        Value *v = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, pool));
        v->value_type = VT_NULL;
        v->null_indicator = -1;
        return v;
    }
    if (!literal.empty() && literal[0] == '\'') {
        std::string text = unquote(literal);
        if (long_strings) return make_long(text);
        // One byte more than the text, for the terminator that the memcpy below copies along.
        Value *v = NewValue(pool, static_cast<int32_t>(text.size()) + 1);
        std::memcpy(v->data.text, text.c_str(), text.size() + 1);
        v->value_type = VT_STRING;
        v->length = static_cast<int32_t>(text.size());
        v->null_indicator = 0;
        v->no_share = 0;
        return v;
    }
    Value *v = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, pool));
    // One of these characters makes the literal a double: 1e3 and 2.5 are doubles, while 12 and -7
    // are integers.
    if (literal.find_first_of(".eEin") != std::string::npos) { // inf and nan included
        v->value_type = VT_DOUBLE;
        v->data.real = c_strtod(literal.c_str());
    } else {
        v->value_type = VT_INTEGER;
        v->data.integer = static_cast<int32_t>(std::strtol(literal.c_str(), nullptr, 10));
    }
    return v;
}

Outcome Evaluator::call(const char *name, const std::vector<std::string> &arguments, bool sql92) {
    // SUBSTRING and SUBSTR run as MID's row, the first of their id: the
    // handler is the same.
    const ScalarFunctionDef *function = sql92_get_function_info(sql92_get_function_id(name, sql92));
    // EXPECT_NE records the failure but does not return, so the null has to be caught again below.
    EXPECT_NE(function, nullptr) << name;
    if (!function) return {};
    return call_row(function, arguments);
}

Outcome Evaluator::call_row(const ScalarFunctionDef *function,
                            const std::vector<std::string> &arguments) {
    // Compared by handler and not by id, so that any row sharing this handler gets its arguments
    // as expressions, which are evaluated through env.evaluate. These expressions stay in the pool
    // until the evaluator is destroyed.
    if (function->handler == sql92_get_function_info(QB_FN_IFNULL)->handler) {
        std::vector<Expression *> expressions;
        for (const std::string &literal : arguments)
            expressions.push_back(expression(literal));
        return call_expressions(function, expressions);
    }
    std::vector<Value *> values;
    for (const std::string &literal : arguments)
        values.push_back(make(literal));
    Outcome out = call_values(function, values);
    // The arguments go again, so that a long run of calls keeps the pool
    // small.
    for (Value *v : values) {
        Node *node = reinterpret_cast<Node *>(v);
        // A keyword argument is three blocks. The inner ones go first, because their addresses are
        // read from the outer ones.
        if (node->node_type == NODE_COLUMN_NAME) {
            ColumnName *column = reinterpret_cast<ColumnName *>(node);
            Identifier *id = reinterpret_cast<Identifier *>(column->column);
            qb_mem_free(pool, id->name);
            qb_mem_free(pool, id);
            qb_mem_free(pool, column);
        } else {
            release_value(pool, v);
        }
    }
    return out;
}

// Copies the string arguments before the call and compares them afterwards: a function must not
// write into its arguments. The result is taken to be a fresh block, so run() checks its type and
// releases it.
Outcome Evaluator::call_values(const ScalarFunctionDef *function, std::vector<Value *> arguments,
                               intptr_t context1) {
    std::vector<std::string> texts;
    for (Value *a : arguments)
        texts.push_back(is_value(a) && a->value_type == VT_STRING && a->data.text ? a->data.text
                                                                                  : "");
    Outcome out = run(function, arguments, context1, 0, true);
    for (size_t i = 0; i < arguments.size(); ++i) {
        Value *a = arguments[i];
        if (is_value(a) && a->value_type == VT_STRING && a->data.text) {
            EXPECT_EQ(texts[i], a->data.text) << function->name << " changed argument";
        }
    }
    return out;
}

Outcome Evaluator::call_expressions(const ScalarFunctionDef *function,
                                    const std::vector<Expression *> &arguments, intptr_t context1,
                                    intptr_t context2) {
    std::vector<Value *> nodes;
    for (Expression *e : arguments)
        nodes.push_back(reinterpret_cast<Value *>(e));
    // The result may be the very value an expression holds, so run() is told not to release it,
    // and `result` in the outcome stays usable.
    return run(function, nodes, context1, context2, false);
}

// Makes one call and turns its outcome into text: "!" with the SQLSTATE and message after an error
// exit, "(no value)" for a null pointer, otherwise the value's text. State left by the call before
// is cleared first.
Outcome Evaluator::run(const ScalarFunctionDef *function, std::vector<Value *> &arguments,
                       intptr_t context1, intptr_t context2, bool new_result) {
    SetupErrorHeader(statement.diagnostics, 0);
    env.result_code = 0;
    // Taken after the diagnostics are reset, so that blocks the reset adds or drops do not upset
    // the comparison at the end.
    long blocks = pool_blocks(pool);

    Outcome out;
    Value *result = nullptr;
    out.jumped = run_call(&env, function, static_cast<int32_t>(arguments.size()), arguments.data(),
                          context1, context2, &result);
    if (out.jumped) {
        EXPECT_EQ(out.jumped, -1);
        EXPECT_EQ(env.result_code, -1);
        const ErrorRecord *r = statement.diagnostics->last;
        // The connection name in front of a message is cut off, so a failing 1/0 reads "!22012
        // Division by zero". This branch returns before the block count, so scratch blocks are
        // compared only for calls that return a value.
        std::string prefix = "[" QB_DEFAULT_CONNECTION_NAME "]";
        if (r) {
            std::string message = r->message;
            if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
            out.text = std::string("!") + r->sqlstate + " " + message;
        } else {
            out.text = "!";
        }
        return out;
    }
    EXPECT_EQ(env.result_code, 0) << function->name;
    if (!result) {
        out.text = "(no value)";
        return out;
    }
    out.value = true;
    out.result = result;
    // A bytewise copy, so a test can read type, length and indicator after the result is released.
    // Pointers in the copy must not be followed then.
    std::memcpy(&out.record, result, sizeof(Value));
    // A type of 0 skips the check.
    if (int32_t type = new_result ? expected_type(function, arguments) : 0) {
        EXPECT_EQ(result->value_type, type) << function->name;
    }
    // The length may exceed strlen, since the text can hold zero bytes, but it must not fall short
    // of it, and a terminator must stand right after the last counted byte.
    if (result->value_type == VT_STRING && result->null_indicator != -1) {
        EXPECT_GE(result->length, static_cast<int32_t>(std::strlen(result->data.text)))
            << function->name;
        EXPECT_EQ(result->data.text[result->length], '\0') << function->name;
    }
    size_t full = 0;
    char buffer[512];
    out.text = value_as_text_n(result, buffer, sizeof buffer, &full);
    // `full` is the length without the terminator: 511 characters still fit the buffer, while 512
    // need a second pass with 513 bytes.
    if (full >= sizeof buffer) {
        std::vector<char> whole(full + 1);
        out.text = value_as_text_n(result, whole.data(), whole.size(), nullptr);
    }
    // Released before the count below, so a fresh result does not look like a scratch block. When
    // the result is kept, the call must have added no block at all.
    if (new_result) {
        release_value(pool, result);
        out.result = nullptr;
    }
    EXPECT_EQ(pool_blocks(pool), blocks) << function->name << " left scratch blocks in the pool";
    return out;
}

// Runs one case with each allocation failing in turn. An Evaluator is not used: pool, contexts and
// arguments are built anew inside the scenario, because any of those allocations may be the one
// that fails.
void sweep_text_results(const SweepCase &c, bool long_strings, ConnectionSetup setup) {
    SCOPED_TRACE(std::string(c.name) + (long_strings ? " (long)" : ""));
    int posted = 0, clean = 0;
    // The scratch copy of a long argument is not the result text: its
    // failure is the plain message whatever the handler.
    sweep_alloc_failures([&] {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        if (!pool) return;
        EnvContext environment{3};
        ConnContext connection{};
        connection.extract_long = extract_from_long_buffer;
        connection.rewind_long = rewind_long_buffer;
        StmtContext statement{};
        statement.connection = &connection;
        statement.diagnostics = CreateErrorHeader(pool, &environment);
        statement.now = fixed_clock();
        EvalEnv env{};
        env.statement = &statement;
        env.pool = pool;
        std::vector<Value *> arguments;
        // From here on `ready` turns false at the first null. The later steps are then skipped,
        // but control still reaches the release of the pool. `setup` runs only when the
        // diagnostics header exists.
        bool ready = statement.diagnostics != nullptr && (!setup || setup(connection, pool));
        for (const std::string &literal : c.arguments) {
            if (!ready) break;
            if (literal.rfind("D:", 0) == 0 || literal.rfind("T:", 0) == 0 ||
                literal.rfind("TS:", 0) == 0) {
                Value *v = make_value(pool, literal);
                ready = v != nullptr;
                // Pushed even when null; `ready` is false then, so the array never reaches the
                // function.
                arguments.push_back(v);
                continue;
            }
            Value *v = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, pool));
            ready = v != nullptr;
            if (!ready) break;
            if (literal[0] == '\'') {
                // Only the outer quotes are dropped.
                std::string text = literal.substr(1, literal.size() - 2);
                if (long_strings) {
                    v->value_type = VT_LONG_VARCHAR;
                    v->long_buffer = allocate_long_buffer(pool, 0, 0, nullptr, SQL_LONGVARCHAR);
                    ready = v->long_buffer &&
                            append_to_long_buffer(v->long_buffer, text.data(),
                                                  static_cast<int32_t>(text.size())) == 0;
                } else {
                    v->value_type = VT_STRING;
                    v->data.text = static_cast<char *>(qb_mem_alloc(pool, text.size() + 1));
                    ready = v->data.text != nullptr;
                    if (ready) std::memcpy(v->data.text, text.c_str(), text.size() + 1);
                }
            } else if (literal.find_first_of(".e") != std::string::npos) {
                v->value_type = VT_DOUBLE;
                v->data.real = c_strtod(literal.c_str());
            } else {
                v->value_type = VT_INTEGER;
                v->data.integer = std::stoi(literal);
            }
            arguments.push_back(v);
        }
        if (ready) {
            const ScalarFunctionDef *row =
                sql92_get_function_info(sql92_get_function_id(c.name, 0));
            // Volatile because it is written after setjmp: a plain local changed between setjmp
            // and the jump back has an indeterminate value afterwards.
            Value *volatile result = nullptr;
            if (setjmp(env.jump) == 0) {
                result = execute_function(row, &env, static_cast<int32_t>(arguments.size()),
                                          arguments.data(), 0, 0);
                if (result) {
                    ++clean;
                    EXPECT_STREQ(result->data.text, c.expected);
                } else {
                    // A null returned without a jump must come with no diagnostic, since errors
                    // are expected to leave through the jump.
                    EXPECT_EQ(statement.diagnostics->record_count, 0);
                }
            } else {
                EXPECT_EQ(env.result_code, -1);
                const ErrorRecord *r = statement.diagnostics->last;
                if (r) { // the record itself may be what could not be allocated
                    EXPECT_STREQ(r->sqlstate, "HY001");
                    // The case's own message shows that the result text was the allocation that
                    // failed. With long strings the plain message is accepted too, but not
                    // counted.
                    if (!std::strcmp(r->message, c.message))
                        ++posted;
                    else if (!long_strings || std::strcmp(r->message, plain_allocation_error) != 0)
                        ADD_FAILURE() << r->message;
                }
            }
        }
        // Each run that got a pool ends here, which is what lets the sweep demand that no block is
        // left live.
        qb_mem_release_handle(pool);
    });
    // The last run of a full sweep never reaches its armed failure and so has to succeed. `posted`
    // shows that the sweep did hit the allocation of the result text, without which the case would
    // prove nothing.
    EXPECT_GE(clean, 1);
    EXPECT_GE(posted, 1) << "no failure reached the result text";
}

// Reads the diagnostics of the latest call only, since run() resets them each time. The buffer
// starts empty and the return code is ignored, so a field that is not written reads as "".
std::string Evaluator::diagnostic(int record, int field) {
    char text[512] = "";
    GetDiagField(QB_HANDLE_STMT, statement.diagnostics, static_cast<SQLSMALLINT>(record),
                 static_cast<SQLSMALLINT>(field), text, sizeof text, nullptr);
    return text;
}

} // namespace qbtest
