// VAL on arbitrary text, through execute_function: it never fails, never
// reads past the text's NUL, gives a number that is not a NaN, ignores
// blanks wherever they stand (but between '&' and its letter), reads plain
// decimal text (a sign, digits with a point, an exponent) as strtod does in
// the C locale, and is negative only for a leading minus or a hexadecimal
// or octal word.
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qbsupp/diag.h"
#include "qbsupp/eval.h"
#include "qbsupp/functions.h"
#include "qbsupp/value.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

constexpr size_t val_limit = 4095;

struct Evaluation {
    EnvContext environment{3};
    ConnContext connection{};
    StmtContext statement{};
    EvalEnv env{};
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    Evaluation() {
        statement.connection = &connection;
        statement.diagnostics = CreateErrorHeader(pool, &environment);
        env.statement = &statement;
        env.pool = pool;
    }
    ~Evaluation() { qb_mem_release_handle(pool); }
};

int run(EvalEnv *env, const ScalarFunctionDef *val, Value **argument, Value **result) {
    int jumped = setjmp(env->jump);
    if (jumped == 0) *result = execute_function(val, env, 1, argument, 0, 0);
    return jumped;
}

// VAL of the bytes, held in an exactly sized heap copy so that a read past
// the NUL is caught.
double val(Evaluation &e, const std::string &text) {
    static const ScalarFunctionDef *row = sql92_get_function_info(sql92_get_function_id("VAL", 0));
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    Value *argument = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, e.pool));
    require(argument != nullptr);
    argument->value_type = VT_STRING;
    argument->data.text = copy;
    argument->length = static_cast<int32_t>(text.size());
    Value *result = nullptr;
    require(run(&e.env, row, &argument, &result) == 0);
    require(result && result->value_type == VT_DOUBLE && result->null_indicator == 0);
    double d = result->data.real;
    require(std::strcmp(copy, text.c_str()) == 0);
    std::free(copy);
    release_value(e.pool, result);
    qb_mem_free(e.pool, argument);
    return d;
}

// [+-]? (digits [.] digits? | . digits) ([eE] [+-]? digits)?, whole.
bool plain_decimal(const std::string &s) {
    size_t i = 0, digits = 0;
    auto decimal = [&](size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '9'; };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    for (; decimal(i); ++i)
        ++digits;
    if (i < s.size() && s[i] == '.')
        for (++i; decimal(i); ++i)
            ++digits;
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!decimal(i)) return false;
        while (decimal(i))
            ++i;
    }
    return i == s.size();
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Evaluation e;
    std::string text(reinterpret_cast<const char *>(data), size);
    const double d = val(e, text);
    require(!std::isnan(d));

    // The rest of the checks read the text to its NUL, within the limit.
    std::string read = text.substr(0, std::strlen(text.c_str()));
    if (read.size() >= val_limit) return 0;
    // Blanks go, except one right after a '&': the prefix letter must be
    // the very next byte.
    std::string packed;
    for (size_t i = 0; i < read.size(); ++i)
        if (!blank(read[i]) || (i > 0 && read[i - 1] == '&')) packed += read[i];
    require(val(e, packed) == d);

    const bool prefixed =
        packed.size() >= 2 && packed[0] == '&' && std::strchr("HhOo", packed[1]) && packed[1];
    if (d < 0) require(prefixed || packed[0] == '-');
    if (prefixed) require(d == std::floor(d));

    // Plain decimal text reads as strtod reads it.
    if (plain_decimal(packed)) require(d == std::strtod(packed.c_str(), nullptr));
    return 0;
}
