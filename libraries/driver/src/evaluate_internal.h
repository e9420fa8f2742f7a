// The evaluator's general paths, for the tests that hold its fast paths to
// them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qbd {

// qbd_like without its shortcuts for literal patterns: the token-by-token
// matcher every pattern can take.
int32_t like_general(const char *text, size_t text_length, const char *pattern,
                     size_t pattern_length, const char *escape, size_t escape_length);

} // namespace qbd
