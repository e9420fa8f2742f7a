// Arbitrary text through string_to_numeric and create_numeric: no crash, no
// read or write out of bounds, and whatever is accepted renders as text that
// reads back as the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qbsupp/numeric.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The rendered text, read at the record's own scale, is the record again.
void round_trip(const SQL_NUMERIC_STRUCT &n, int32_t cut) {
    char text[256];
    int32_t full = -1;
    check(numeric_to_string(&n, text, sizeof text, &full) == 0);
    check(full == static_cast<int32_t>(std::strlen(text)));
    SQL_NUMERIC_STRUCT back;
    check(create_numeric(text, &back, n.precision, n.scale) == 0);
    check(std::memcmp(&back, &n, sizeof n) == 0);
    // A cut copy into an exactly sized heap buffer stays inside it.
    char *small = static_cast<char *>(std::malloc(static_cast<size_t>(cut) + 1));
    int rc = numeric_to_string(&n, small, cut, nullptr);
    check(rc == (full < cut ? 0 : 1));
    if (cut > 0) check(std::strncmp(small, text, static_cast<size_t>(cut - 1)) == 0);
    std::free(small);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    int scale = static_cast<int8_t>(data[0]);
    int32_t cut = data[1] % 64;
    // An exactly sized copy, so that reading past the NUL is caught.
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);

    SQL_NUMERIC_STRUCT n;
    int rc = string_to_numeric(copy, &n, 38, scale);
    check(rc == 0 || rc == -2);
    check(std::strcmp(copy, text.c_str()) == 0);
    if (rc == 0) round_trip(n, cut);

    rc = create_numeric(copy, &n, 38, scale);
    check(rc == 0 || rc == -2);
    if (rc == 0) {
        check(n.scale == scale);
        round_trip(n, cut);
    }
    std::free(copy);
    return 0;
}
