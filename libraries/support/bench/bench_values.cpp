// Sharing and copying values, value comparison, stored-value comparison and
// text rendering against the plain allocation, byte comparison or formatting
// that does the same job.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "paired.h"
#include "qbsupp/value_compare.h"
#include "qbsupp/value_store.h"
#include "qbsupp/value_text.h"

namespace {

// Each benchmark declares one Pool ahead of its values and never releases those values itself; the
// destructor's release of the handle is the only clean-up. Values must not be used after their
// Pool goes out of scope.
struct Pool {
    MemHandle *handle = qb_mem_alloc_handle(nullptr);
    ~Pool() { qb_mem_release_handle(handle); }

    // For types whose data fits in the record itself: no text room is requested, and the caller
    // fills the matching data member afterwards.
    Value *bare(int32_t type) {
        Value *v = NewValue(handle, 0);
        // The first four bytes keep what NewValue stored there; everything after them becomes
        // zero, so the fields a caller leaves alone have a known state.
        std::memset(reinterpret_cast<char *>(v) + sizeof(int32_t), 0,
                    sizeof(Value) - sizeof(int32_t));
        // Must follow the memset, which would otherwise wipe both fields again.
        v->pool = handle;
        v->value_type = type;
        return v;
    }
    Value *string(const std::string &text) {
        // One byte more than the text for its NUL: 100 characters request 101 bytes. The length
        // field below leaves the NUL out and stays 100.
        Value *v = NewValue(handle, static_cast<int32_t>(text.size()) + 1);
        v->value_type = VT_STRING;
        v->null_indicator = 0;
        v->no_share = 0;
        v->long_buffer = nullptr;
        v->length = static_cast<int32_t>(text.size());
        std::memcpy(v->data.text, text.c_str(), text.size() + 1);
        return v;
    }
};

// Runs through a to z and starts again, so index 26 is 'a' once more. The text never contains a
// blank, which the trailing-blank benchmark relies on.
std::string sample_text(size_t n) {
    std::string s(n, 'a');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Holding a 100-byte string twice: shared (one more holder, released
// again) and copied (a new record with its own text, released).  The
// baseline copies the text into a fresh heap block and frees it.
void paired_duplicate(benchmark::State &state, bool share) {
    Pool pool;
    const std::string text = sample_text(100);
    Value *v = pool.string(text);
    const char *source = text.c_str();
    qbbench::paired(
        state,
        [&] {
            Value *held =
                share ? duplicate_value_ex(pool.handle, v) : duplicate_value(pool.handle, v);
            benchmark::DoNotOptimize(held);
            // Gives back exactly what this pass took, so v is still held by the pool's owner and
            // every pass starts from the same state.
            release_value(pool.handle, held);
        },
        [&] {
            benchmark::DoNotOptimize(source);
            char *copy = static_cast<char *>(std::malloc(text.size() + 1));
            std::memcpy(copy, source, text.size() + 1);
            // Makes the block count as used; otherwise the compiler could drop the allocation, the
            // copy and the free together.
            benchmark::DoNotOptimize(copy);
            std::free(copy);
        });
}

void BM_DuplicateShared100(benchmark::State &state) {
    paired_duplicate(state, true);
}
BENCHMARK(BM_DuplicateShared100);

void BM_DuplicateCopy100(benchmark::State &state) {
    paired_duplicate(state, false);
}
BENCHMARK(BM_DuplicateCopy100);

// 200 characters against the same 200 followed by 20 blanks: equal once
// padded.  The baseline compares the two equal 200-byte texts; the least
// the job can cost is that memcmp and a look at the blanks.
void BM_CompareTrailingBlanks(benchmark::State &state) {
    Pool pool;
    const std::string text = sample_text(200);
    Value *a = pool.string(text), *b = pool.string(text + std::string(20, ' '));
    // A second buffer, so that memcmp reads two separate texts as the library side does.
    const std::string copy = text;
    const char *x = text.data(), *y = copy.data();
    qbbench::paired(
        state,
        [&] {
            int c = compare_values(a, b);
            benchmark::DoNotOptimize(c);
        },
        [&] {
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
            int c = std::memcmp(x, y, 200);
            benchmark::DoNotOptimize(c);
        });
    // Reported beside the ratio and not enforced here; paired sets other counter names, so it does
    // not overwrite this one.
    state.counters["goal"] = 1.3;
}
BENCHMARK(BM_CompareTrailingBlanks);

// Both values are converted once, before timing starts, so the ratio covers the comparison alone.
// data_bytes is the size of the data behind the header and must not exceed the 32 bytes reserved
// for it.
void paired_dm(benchmark::State &state, const Value *a, const Value *b, size_t data_bytes) {
    unsigned char ra[QB_DM_HEADER_SIZE + 32], rb[QB_DM_HEADER_SIZE + 32];
    value_to_dm(ra, a);
    value_to_dm(rb, b);
    const unsigned char *x = ra, *y = rb;
    qbbench::paired(
        state,
        [&] {
            benchmark::DoNotOptimize(x);
            int c = compare_dm(x, y);
            benchmark::DoNotOptimize(c);
        },
        [&] {
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
            // Skips the headers, so the baseline is the bare data comparison; its result is only
            // consumed, never checked against compare_dm.
            int c = std::memcmp(x + QB_DM_HEADER_SIZE, y + QB_DM_HEADER_SIZE, data_bytes);
            benchmark::DoNotOptimize(c);
        });
}

void BM_CompareDmInteger(benchmark::State &state) {
    Pool pool;
    Value *a = pool.bare(VT_INTEGER), *b = pool.bare(VT_INTEGER);
    a->data.integer = 123456;
    b->data.integer = 123457;
    paired_dm(state, a, b, 4);
}
BENCHMARK(BM_CompareDmInteger);

void BM_CompareDmString20(benchmark::State &state) {
    Pool pool;
    std::string text = sample_text(20);
    Value *a = pool.string(text);
    // Index 19 is the last of the 20 characters, so 't' becomes 'z' and the first 19 still match:
    // the difference appears only at the end. The first value has its own copy of the text and is
    // unaffected.
    text[19] = 'z';
    Value *b = pool.string(text);
    paired_dm(state, a, b, 20);
}
BENCHMARK(BM_CompareDmString20);

void BM_TextInteger(benchmark::State &state) {
    Pool pool;
    Value *v = pool.bare(VT_INTEGER);
    v->data.integer = -1234567;
    int32_t i = v->data.integer;
    char buffer[QB_VALUE_TEXT_SIZE];
    qbbench::paired(
        state,
        [&] {
            benchmark::DoNotOptimize(value_as_text(v, buffer));
            benchmark::ClobberMemory();
        },
        [&] {
            // Hides the known value from the compiler, so the formatting cannot be worked out
            // ahead of time.
            benchmark::DoNotOptimize(i);
            benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%d", i));
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_TextInteger);

void BM_TextDouble(benchmark::State &state) {
    Pool pool;
    Value *v = pool.bare(VT_DOUBLE);
    // Six decimals, as many as %f writes, so the baseline's text shows them all.
    v->data.real = 12345.678125;
    double d = v->data.real;
    char buffer[QB_VALUE_TEXT_SIZE];
    qbbench::paired(
        state,
        [&] {
            benchmark::DoNotOptimize(value_as_text(v, buffer));
            benchmark::ClobberMemory();
        },
        [&] {
            benchmark::DoNotOptimize(d);
            benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%f", d));
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_TextDouble);

// 12345.67 as a numeric (magnitude 1234567, scale 2).
void BM_TextNumeric(benchmark::State &state) {
    Pool pool;
    Value *v = pool.bare(VT_NUMERIC);
    v->data.numeric.precision = 10;
    v->data.numeric.scale = 2;
    v->data.numeric.sign = 1;
    // Stores the magnitude lowest byte first: 1234567 is 0x12D687, giving 0x87, 0xD6, 0x12, 0x00.
    // The remaining bytes of val are already zero from bare.
    for (int i = 0, magnitude = 1234567; i < 4; ++i, magnitude >>= 8)
        v->data.numeric.val[i] = static_cast<SQLCHAR>(magnitude & 0xff);
    // The baseline gets the number already split at the point, so it pays for formatting only.
    long whole = 12345, cents = 67;
    char buffer[QB_VALUE_TEXT_SIZE];
    qbbench::paired(
        state,
        [&] {
            benchmark::DoNotOptimize(value_as_text(v, buffer));
            benchmark::ClobberMemory();
        },
        [&] {
            benchmark::DoNotOptimize(whole);
            benchmark::DoNotOptimize(
                std::snprintf(buffer, sizeof buffer, "%ld.%02ld", whole, cents));
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_TextNumeric);

} // namespace

BENCHMARK_MAIN();
