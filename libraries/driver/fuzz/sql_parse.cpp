// The SQL parser on arbitrary text: it never crashes, never reads past the
// length, always says why it refused, and whatever it accepts prints.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qbdriver/sqlparse.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

int count_bytes(const char *piece, void *total) {
    *static_cast<size_t *>(total) += std::strlen(piece);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size copy, so that a read past the length is caught.
    std::string text(reinterpret_cast<const char *>(data), size);
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    if (!pool) return 0;
    QbdParsed parsed{};
    QbdParseStatus status{};
    int32_t rc =
        qbd_parse_sql(text.data(), static_cast<ptrdiff_t>(text.size()), pool, &parsed, &status);
    if (rc == 0) {
        require(parsed.statement != nullptr);
        require(parsed.statement_type == parsed.statement->node_type);
        size_t total = 0;
        sql92_print_expression(parsed.statement, count_bytes, &total);
    } else {
        require(rc == -1);
        require(std::strlen(status.sqlstate) == 5);
        require(status.message[0] != '\0');
    }
    qb_mem_release_handle(pool);
    return 0;
}
