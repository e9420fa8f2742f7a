// The numeric operator against the exact arithmetic it calls: what operand
// promotion and the copy of the operand's record cost on top of
// add_numeric and mult_numeric called directly.
#include <cstring>

#include "paired.h"
#include "qbsupp/eval.h"
#include "qbsupp/numeric.h"
#include "qbsupp/value.h"

namespace {

struct Operands {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    EvalEnv env{};
    Value *a, *b, *r;
    SQL_NUMERIC_STRUCT na{}, nb{};

    // a = 12345.67 (scale 2); b = 89.5 (scale 1) or the integer 89.
    explicit Operands(bool integer_b) {
        env.pool = pool;
        a = fresh();
        b = fresh();
        r = fresh();
        a->value_type = VT_NUMERIC;
        create_numeric("12345.67", &a->data.numeric, 38, 2);
        if (integer_b) {
            b->value_type = VT_INTEGER;
            b->data.integer = 89;
            int_to_numeric_noscale(89, &nb, 15);
        } else {
            b->value_type = VT_NUMERIC;
            create_numeric("89.5", &b->data.numeric, 38, 1);
            nb = b->data.numeric;
        }
        na = a->data.numeric;
    }
    ~Operands() { qb_mem_release_handle(pool); }

    Value *fresh() {
        Value *v = NewValue(pool, 0);
        std::memset(reinterpret_cast<char *>(v) + sizeof(int32_t), 0,
                    sizeof(Value) - sizeof(int32_t));
        v->pool = pool;
        return v;
    }
};

// The library: numeric_operation(a, b).  The baseline: the same exact
// operation on a copy of the numeric the result starts from, with the
// other operand already a numeric.
void paired_operation(benchmark::State &state, bool integer_b, int32_t op) {
    Operands o(integer_b);
    int (*direct)(SQL_NUMERIC_STRUCT *, const SQL_NUMERIC_STRUCT *) =
        op == OP_ADD ? add_numeric : mult_numeric;
    // Sums and products of two numerics start from b's record, those with a
    // promoted b from a's.
    const SQL_NUMERIC_STRUCT start = integer_b ? o.na : o.nb;
    const SQL_NUMERIC_STRUCT other = integer_b ? o.nb : o.na;
    qbbench::paired(
        state,
        [&] {
            benchmark::DoNotOptimize(o.a);
            numeric_operation(o.a, o.b, o.r, &o.env, op);
            benchmark::DoNotOptimize(o.r->data.numeric);
        },
        [&] {
            SQL_NUMERIC_STRUCT x = start;
            benchmark::DoNotOptimize(x);
            direct(&x, &other);
            benchmark::DoNotOptimize(x);
        });
}

void BM_NumericAdd(benchmark::State &state) {
    paired_operation(state, false, OP_ADD);
}
BENCHMARK(BM_NumericAdd);

void BM_NumericMultiply(benchmark::State &state) {
    paired_operation(state, false, OP_MULTIPLY);
}
BENCHMARK(BM_NumericMultiply);

void BM_NumericAddInteger(benchmark::State &state) {
    paired_operation(state, true, OP_ADD);
}
BENCHMARK(BM_NumericAddInteger);

void BM_NumericMultiplyInteger(benchmark::State &state) {
    paired_operation(state, true, OP_MULTIPLY);
}
BENCHMARK(BM_NumericMultiplyInteger);

} // namespace

BENCHMARK_MAIN();
