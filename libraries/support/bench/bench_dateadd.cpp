// Date-time addition against its floor: timestamp_add of one day does the
// field carries, a copy of the record and one round trip through the
// calendar's day numbers; the baseline does that round trip alone.
#include <cstring>

#include "paired.h"
#include "qbsupp/calendar.h"
#include "qbsupp/interval.h"
#include "qbsupp/memory.h"
#include "qbsupp/value.h"

namespace {

Value *timestamp(MemHandle *pool, SQLSMALLINT year, SQLUSMALLINT month, SQLUSMALLINT day) {
    Value *v = NewValue(pool, 0);
    std::memset(reinterpret_cast<char *>(v) + sizeof v->node_type, 0,
                sizeof(Value) - sizeof v->node_type);
    v->pool = pool;
    v->value_type = VT_TIMESTAMP;
    v->data.timestamp = {year, month, day, 13, 45, 30, 250000000};
    return v;
}

void BM_TimestampAddOneDay(benchmark::State &state) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    Value *source = timestamp(pool, 2001, 12, 31), *result = timestamp(pool, 1, 1, 1);
    int32_t y = 2001, m = 12, d = 31;
    qbbench::paired(
        state,
        [&] {
            timestamp_add(result, source, 0, 86400, 0);
            benchmark::DoNotOptimize(result->data.timestamp);
            benchmark::ClobberMemory();
        },
        [&] {
            int32_t n = ymd_to_jdnl(y, m, d, JDN_AUTOMATIC) + 1;
            benchmark::DoNotOptimize(n);
            int32_t yy, mm, dd;
            jdnl_to_ymd(n, &yy, &mm, &dd, JDN_AUTOMATIC);
            benchmark::DoNotOptimize(yy);
            benchmark::DoNotOptimize(mm);
            benchmark::DoNotOptimize(dd);
            benchmark::ClobberMemory();
        });
    qb_mem_release_handle(pool);
}
BENCHMARK(BM_TimestampAddOneDay);

} // namespace

BENCHMARK_MAIN();
