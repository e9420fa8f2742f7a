// Connection strings against hand-written code doing the same job with the
// C library: splitting and copying a typical string, looking a key up, and
// writing the string back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "paired.h"
#include "qbsupp/connstr.h"
#include "qbsupp/odbc_types.h"

namespace {

const char typical[] = "DSN=sales;UID=me;PWD={a;b};SERVER=db1;PORT=5432;DATABASE=orders;"
                       "SSLMODE=require;APP=report";
constexpr int pairs = 8;

struct Plain {
    char *key[pairs];
    char *value[pairs];
    int count;
};

char *copy(const char *begin, size_t length) {
    auto *text = static_cast<char *>(std::malloc(length + 1));
    std::memcpy(text, begin, length);
    text[length] = '\0';
    return text;
}

// Splits on ";" and "=" (braces taken naively) into malloc'd copies.
void plain_parse(Plain &out, const char *text) {
    out.count = 0;
    const char *end = text + std::strlen(text);
    while (text < end && out.count < pairs) {
        const char *eq = static_cast<const char *>(std::memchr(text, '=', end - text));
        const char *value = eq + 1;
        const char *stop;
        if (*value == '{') {
            stop = static_cast<const char *>(std::memchr(value, '}', end - value));
            out.value[out.count] = copy(value + 1, stop - value - 1);
            ++stop;
        } else {
            stop = static_cast<const char *>(std::memchr(value, ';', end - value));
            if (!stop) stop = end;
            out.value[out.count] = copy(value, stop - value);
        }
        out.key[out.count++] = copy(text, eq - text);
        text = stop + (stop < end);
    }
}

void plain_free(Plain &p) {
    for (int i = 0; i < p.count; ++i) {
        std::free(p.key[i]);
        std::free(p.value[i]);
    }
}

void BM_ParseTypical(benchmark::State &state) {
    MemHandle *root = qb_mem_alloc_handle(nullptr);
    qbbench::paired(
        state,
        [&] {
            MemHandle *pool = qb_mem_alloc_handle(root);
            AttributeSet set;
            parse_connection_string(&set, pool, typical, SQL_NTS, 0);
            benchmark::DoNotOptimize(set.count);
            qb_mem_release_handle(pool);
        },
        [] {
            Plain p;
            plain_parse(p, typical);
            benchmark::DoNotOptimize(p.count);
            plain_free(p);
        },
        64);
    qb_mem_release_handle(root);
}
BENCHMARK(BM_ParseTypical);

void BM_LookUpLastKey(benchmark::State &state) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    AttributeSet set;
    parse_connection_string(&set, pool, typical, SQL_NTS, 0);
    Plain p;
    plain_parse(p, typical);
    qbbench::paired(
        state, [&] { benchmark::DoNotOptimize(get_attribute_value(&set, "app")); },
        [&] {
            const char *found = nullptr;
            for (int i = 0; i < p.count && !found; ++i)
                if (strcasecmp(p.key[i], "app") == 0) found = p.value[i];
            benchmark::DoNotOptimize(found);
        });
    plain_free(p);
    qb_mem_release_handle(pool);
}
BENCHMARK(BM_LookUpLastKey);

void BM_GenerateTypical(benchmark::State &state) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    AttributeSet set;
    parse_connection_string(&set, pool, typical, SQL_NTS, 0);
    Plain p;
    plain_parse(p, typical);
    char out[256];
    qbbench::paired(
        state,
        [&] {
            generate_connection_string(&set, out, sizeof out);
            benchmark::DoNotOptimize(out);
        },
        [&] {
            size_t used = 0;
            for (int i = 0; i < p.count; ++i) {
                const char *format = std::strchr(p.value[i], ';') ? "%s={%s};" : "%s=%s;";
                used += std::snprintf(out + used, sizeof out - used, format, p.key[i], p.value[i]);
            }
            benchmark::DoNotOptimize(out);
        });
    plain_free(p);
    qb_mem_release_handle(pool);
}
BENCHMARK(BM_GenerateTypical);

} // namespace

BENCHMARK_MAIN();
