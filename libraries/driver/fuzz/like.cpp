// LIKE on arbitrary bytes: the shortcuts for literal patterns say exactly
// what the general matcher says, for any text, pattern and escape, and
// neither reads past a length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "evaluate_internal.h"
#include "qbdriver/evaluate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first byte picks the escape's length (0 to 2 bytes, taken next);
    // the pattern runs to the first NUL, the text is the rest.
    if (size == 0) return 0;
    size_t escape_length = data[0] % 3;
    if (size < 1 + escape_length) return 0;
    const char *rest = reinterpret_cast<const char *>(data) + 1 + escape_length;
    size_t rest_length = size - 1 - escape_length;
    const char *nul = static_cast<const char *>(std::memchr(rest, 0, rest_length));
    size_t pattern_length = nul ? static_cast<size_t>(nul - rest) : rest_length;
    // Exact-size copies, so that a read past a length is caught.
    std::string escape(reinterpret_cast<const char *>(data) + 1, escape_length);
    std::string pattern(rest, pattern_length);
    std::string text = nul ? std::string(nul + 1, rest_length - pattern_length - 1) : std::string();
    const char *e = escape_length ? escape.data() : nullptr;
    int32_t fast =
        qbd_like(text.data(), text.size(), pattern.data(), pattern.size(), e, escape_length);
    int32_t general = qbd::like_general(text.data(), text.size(), pattern.data(), pattern.size(), e,
                                        escape_length);
    if (fast != general) std::abort();
    return 0;
}
