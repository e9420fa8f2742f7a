// get_profile_string and set_profile_string on arbitrary file content.  The
// first byte picks the header style; the rest is the profile.  Besides
// crashes and overruns it checks that a key the reader finds is the key the
// writer replaces, and that the backup holds the content as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qbsupp/profile.h"

namespace {

std::string read_all(const std::string &path) {
    std::string content;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        content.append(chunk, n);
    std::fclose(f);
    return content;
}

// A directory of this process, removed at exit (plain storage, so that it
// outlives every destructor that runs before the exit handler).
char made[64];

void remove_directory() {
    std::string dir = made;
    ::unlink((dir + "/odbc.ini").c_str());
    ::unlink((dir + "/odbc.ini~").c_str());
    ::rmdir(made);
}

std::string directory() {
    if (made[0] == '\0') {
        std::snprintf(made, sizeof made, "/tmp/qbsupp-fuzz-XXXXXX");
        if (!::mkdtemp(made)) std::abort();
        std::atexit(remove_directory);
    }
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int32_t mode = data[0] % 3;
    const std::string content(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string path = directory() + "/odbc.ini";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);

    ProfileContext *context = open_registry();
    if (!context || set_config(context, path.c_str()) != 0) std::abort();
    char out[64];
    const char *sections[] = {"dsn", "default", "settings"};
    for (const char *section : sections)
        for (int32_t m = 0; m < 3; ++m)
            if (get_profile_string(context, m, section, "key", "<default>", out, sizeof out) != 0)
                std::abort();
    char small[4];
    get_profile_string(context, mode, "dsn", "key", "<default>", small, sizeof small);

    get_profile_string(context, mode, "dsn", "key", "<default>", out, sizeof out);
    const bool found = std::strcmp(out, "<default>") != 0;
    if (set_profile_string(context, mode, "dsn", "key", "fuzzed") != 0) std::abort();
    if (read_all(path + "~") != content) std::abort();
    get_profile_string(context, mode, "dsn", "key", "<default>", out, sizeof out);
    if (found && std::strcmp(out, "fuzzed") != 0) std::abort();
    close_registry(context);
    return 0;
}
