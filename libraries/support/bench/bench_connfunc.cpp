// Connection strings against the plain way of doing the same job in C++:
// splitting a typical string into a std::vector of std::string pairs,
// looking a key up in it, and writing the string back.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "paired.h"
#include "qbsupp/connstr.h"
#include "qbsupp/odbc_types.h"

namespace {

// The braced PWD hides a semicolon inside its value, so a split on semicolons alone would break
// it. APP comes last, which makes it the longest search for the lookup benchmark.
const char typical[] = "DSN=sales;UID=me;PWD={a;b};SERVER=db1;PORT=5432;DATABASE=orders;"
                       "SSLMODE=require;APP=report";

using Plain = std::vector<std::pair<std::string, std::string>>;

// Splits on ";" and "=" (braces taken naively, repeats kept).
Plain plain_split(const char *text) {
    Plain out;
    const char *end = text + std::strlen(text);
    while (text < end) {
        // A tail without "=" ends the split and is dropped.
        const char *eq = static_cast<const char *>(std::memchr(text, '=', end - text));
        if (!eq) break;
        const char *value = eq + 1;
        const char *stop;
        std::string copy;
        // For PWD={a;b} the copy takes a;b from between the braces, and stop moves past the
        // closing one to the semicolon that follows. A missing closing brace makes the value run
        // to the end of the text.
        if (value < end && *value == '{') {
            stop = static_cast<const char *>(std::memchr(value, '}', end - value));
            if (!stop) stop = end;
            copy.assign(value + 1, stop);
            if (stop < end) ++stop;
        } else {
            stop = static_cast<const char *>(std::memchr(value, ';', end - value));
            if (!stop) stop = end;
            copy.assign(value, stop);
        }
        out.emplace_back(std::string(text, eq), std::move(copy));
        // Steps over the separator, or by 0 at the end, so text never passes end.
        text = stop + (stop < end);
    }
    return out;
}

void BM_ParseTypical(benchmark::State &state) {
    MemHandle *root = qb_mem_alloc_handle(nullptr);
    qbbench::paired(
        state,
        [&] {
            // A fresh child pool for each parse puts its creation and release into the timing, as
            // the baseline pays for building and destroying its vector.
            MemHandle *pool = qb_mem_alloc_handle(root);
            AttributeSet set;
            parse_connection_string(&set, pool, typical, SQL_NTS, 0);
            benchmark::DoNotOptimize(set.count);
            qb_mem_release_handle(pool);
        },
        [] {
            Plain p = plain_split(typical);
            benchmark::DoNotOptimize(p.data());
        },
        64);
    state.counters["goal"] = 2.0;
    qb_mem_release_handle(root);
}
BENCHMARK(BM_ParseTypical);

void BM_LookUpLastKey(benchmark::State &state) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    AttributeSet set;
    parse_connection_string(&set, pool, typical, SQL_NTS, 0);
    Plain p = plain_split(typical);
    const char *volatile key = "app"; // read afresh each time, as a caller's would be
    qbbench::paired(
        state, [&] { benchmark::DoNotOptimize(get_attribute_value(&set, key)); },
        [&] {
            const char *found = nullptr;
            const char *wanted = key;
            // The key "app" matches APP because case is ignored, after the seven pairs before it
            // have failed.
            for (const auto &[k, v] : p)
                if (strcasecmp(k.c_str(), wanted) == 0) {
                    found = v.c_str();
                    break;
                }
            benchmark::DoNotOptimize(found);
        });
    state.counters["goal"] = 1.5;
    qb_mem_release_handle(pool);
}
BENCHMARK(BM_LookUpLastKey);

void BM_GenerateTypical(benchmark::State &state) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    AttributeSet set;
    parse_connection_string(&set, pool, typical, SQL_NTS, 0);
    Plain p = plain_split(typical);
    // Both sides write here. The text is 91 characters with its last semicolon, well under 256, so
    // the space left over, sizeof out - used, cannot wrap below zero.
    char out[256];
    qbbench::paired(
        state,
        [&] {
            generate_connection_string(&set, out, sizeof out);
            benchmark::DoNotOptimize(out);
        },
        [&] {
            size_t used = 0;
            for (const auto &[k, v] : p) {
                // The stored value lost its braces in the split, so a value with a semicolon gets
                // them back: a;b is written as PWD={a;b}; again.
                const char *format = std::strchr(v.c_str(), ';') ? "%s={%s};" : "%s=%s;";
                used += std::snprintf(out + used, sizeof out - used, format, k.c_str(), v.c_str());
            }
            benchmark::DoNotOptimize(out);
        });
    qb_mem_release_handle(pool);
}
BENCHMARK(BM_GenerateTypical);

} // namespace

BENCHMARK_MAIN();
