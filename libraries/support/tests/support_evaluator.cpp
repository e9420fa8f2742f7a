// The scalar function tests' evaluator (support_evaluator.h).
#include "support_evaluator.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "qbsupp/longdata.h"
#include "qbsupp/profile.h"
#include "qbsupp/value_text.h"

namespace qbtest {

namespace {

// The one frame between setjmp and the library: nothing here needs
// destroying, and what the call returns goes out through memory.
int run_call(EvalEnv *env, const ScalarFunctionDef *function, int32_t count, Value **arguments,
             intptr_t context1, Value **result) {
    *result = nullptr;
    int jumped = setjmp(env->jump);
    if (jumped == 0) *result = execute_function(function, env, count, arguments, context1, 0);
    return jumped;
}

int32_t expected_type(const ScalarFunctionDef *function, const std::vector<Value *> &arguments) {
    if (function->result_type & FT_ANY)
        return arguments.empty() || !arguments[0] ? 0 : arguments[0]->value_type;
    if (function->result_type & (FT_STRING | FT_CHAR)) return VT_STRING;
    if (function->result_type & FT_INTEGER) return VT_INTEGER;
    if (function->result_type & FT_NUMBER) return VT_DOUBLE;
    return 0; // dates and times are not checked here
}

std::string unquote(const std::string &literal) {
    std::string text;
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
        text += literal[i];
        if (literal[i] == '\'' && literal[i + 1] == '\'') ++i;
    }
    return text;
}

} // namespace

long pool_blocks(const MemHandle *pool) {
    long n = 0;
    for (const MemBlock *b = pool->blocks; b; b = b->next)
        ++n;
    return n;
}

Evaluator::Evaluator() : pool(qb_mem_alloc_handle(nullptr)) {
    environment.odbc_version = 3;
    connection.pool = pool;
    connection.extract_long = extract_from_long_buffer;
    connection.rewind_long = rewind_long_buffer;
    statement.connection = &connection;
    statement.diagnostics = CreateErrorHeader(pool, &environment);
    env.statement = &statement;
    env.pool = pool;
    profile = open_registry();
}

Evaluator::~Evaluator() {
    close_registry(profile);
    qb_mem_release_handle(pool);
}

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

Value *Evaluator::make(const std::string &literal) {
    if (literal == "NULL") {
        Value *v = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, pool));
        v->value_type = VT_NULL;
        v->null_indicator = -1;
        return v;
    }
    if (!literal.empty() && literal[0] == '\'') {
        std::string text = unquote(literal);
        if (long_strings) return make_long(text);
        Value *v = NewValue(pool, static_cast<int32_t>(text.size()) + 1);
        std::memcpy(v->data.text, text.c_str(), text.size() + 1);
        v->value_type = VT_STRING;
        v->length = static_cast<int32_t>(text.size());
        v->null_indicator = 0;
        v->no_share = 0;
        return v;
    }
    Value *v = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, pool));
    if (literal.find_first_of(".eEin") != std::string::npos) { // inf and nan included
        v->value_type = VT_DOUBLE;
        v->data.real = std::strtod(literal.c_str(), nullptr);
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
    EXPECT_NE(function, nullptr) << name;
    if (!function) return {};
    std::vector<Value *> values;
    for (const std::string &literal : arguments)
        values.push_back(make(literal));
    return call_values(function, values);
}

Outcome Evaluator::call_values(const ScalarFunctionDef *function, std::vector<Value *> arguments,
                               intptr_t context1) {
    SetupErrorHeader(statement.diagnostics, 0);
    env.result_code = 0;
    std::vector<std::string> texts;
    for (Value *a : arguments)
        texts.push_back(a && a->value_type == VT_STRING && a->data.text ? a->data.text : "");
    long blocks = pool_blocks(pool);

    Outcome out;
    Value *result = nullptr;
    out.jumped = run_call(&env, function, static_cast<int32_t>(arguments.size()), arguments.data(),
                          context1, &result);

    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] && arguments[i]->value_type == VT_STRING && arguments[i]->data.text) {
            EXPECT_EQ(texts[i], arguments[i]->data.text) << function->name << " changed argument";
        }
    }
    if (out.jumped) {
        EXPECT_EQ(out.jumped, -1);
        EXPECT_EQ(env.result_code, -1);
        const ErrorRecord *r = statement.diagnostics->last;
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
    std::memcpy(&out.record, result, sizeof(Value));
    if (int32_t type = expected_type(function, arguments)) {
        EXPECT_EQ(result->value_type, type) << function->name;
    }
    if (result->value_type == VT_STRING && result->null_indicator != -1) {
        EXPECT_GE(result->length, static_cast<int32_t>(std::strlen(result->data.text)))
            << function->name;
        EXPECT_EQ(result->data.text[result->length], '\0') << function->name;
    }
    char buffer[2048];
    out.text = value_as_text_n(result, buffer, sizeof buffer, nullptr);
    release_value(pool, result);
    EXPECT_EQ(pool_blocks(pool), blocks) << function->name << " left scratch blocks in the pool";
    return out;
}

std::string Evaluator::diagnostic(int record, int field) {
    char text[512] = "";
    GetDiagField(QB_HANDLE_STMT, statement.diagnostics, static_cast<SQLSMALLINT>(record),
                 static_cast<SQLSMALLINT>(field), text, sizeof text, nullptr);
    return text;
}

} // namespace qbtest
