// Profile helpers shared with the long-data and trace families.
#pragma once

#include <cstdint>

#include "qbsupp/profile.h"

namespace qbsupp {

// Bounded copy: a null text gives the empty output; otherwise the text cut
// at size - 1 characters, always ended with a NUL (nothing for size < 1).
void safe_strcpy(char *output, const char *text, int32_t size);

// get_default with get_profile_string's result: 0, or -1 with errno saying
// why the profile could not be read (ENOENT: it does not exist).
int32_t profile_default(ProfileContext *context, const char *key, char *output, int32_t size);

// A private copy of the context's file, data source and reader, so that a
// context shared by buffers or trace calls of several threads is only read
// (the copy's error_text is the one written).
void copy_profile(ProfileContext *copy, const ProfileContext *context);

// Fills a context as open_registry does, for callers that keep it on the
// stack.
void init_profile(ProfileContext *context);

} // namespace qbsupp
