// A profile look-up of the last key of the last of 50 data-source sections,
// with the file unchanged between calls, against reading the file once.
//
// The baseline is the least any reader that always sees the current file
// must do without a cache: open, read and close the file, then find the
// section header and the key with memmem (no case folding, no line rules).
// It is a fixed cost of this machine's file system, not of the library's
// parser, so the ratio says how far the look-up is from a bare read.  The
// goal is absolute (at most 1 us a look-up); the goal counter expresses it
// as a ratio to this baseline, so that ratio <= goal means lib_ns <= 1000.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "paired.h"
#include "qbsupp/profile.h"

namespace {

constexpr int sections = 50;
constexpr double goal_ns = 1000;

// The profile file, written once per process and left to settle: a file
// changed within the last two seconds is read on every call.
const std::string &profile_path() {
    static const std::string path = [] {
        char dir[] = "/tmp/qbsupp-bench-XXXXXX";
        if (!mkdtemp(dir)) return std::string();
        std::string p = std::string(dir) + "/odbc.ini";
        FILE *f = std::fopen(p.c_str(), "w");
        if (!f) return std::string();
        std::fprintf(f, "[ODBC Data Sources]\n");
        for (int i = 0; i < sections; ++i)
            std::fprintf(f, "dsn%02d = Sales %d\n", i, i);
        for (int i = 0; i < sections; ++i)
            std::fprintf(f,
                         "\n[dsn%02d]\nDriver = /usr/lib/qb/libqbcsv.so\nDescription = Sales %d\n"
                         "Server = db%02d.example.com\nPort = %d\nDatabase = sales\n"
                         "Timeout = %d\n",
                         i, i, i, 5000 + i, 10 + i);
        std::fclose(f);
        static std::string made_dir = dir;
        std::atexit([] {
            unlink((made_dir + "/odbc.ini").c_str());
            rmdir(made_dir.c_str());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        return p;
    }();
    return path;
}

// Open, read, close and a bare scan: the value's first byte, or 0.
char read_and_scan(const char *path, char *buffer, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = read(fd, buffer, size - 1);
    close(fd);
    if (n <= 0) return 0;
    buffer[n] = '\0';
    const char *section =
        static_cast<const char *>(memmem(buffer, static_cast<size_t>(n), "\n[dsn49]\n", 9));
    if (!section) return 0;
    const char *key = std::strstr(section, "\nTimeout");
    const char *eq = key ? std::strchr(key, '=') : nullptr;
    return eq ? eq[2] : 0;
}

void BM_ProfileLastKeyOfFiftySections(benchmark::State &state) {
    const std::string &path = profile_path();
    ProfileContext *context = open_registry();
    if (path.empty() || !context || set_config(context, path.c_str()) != 0) {
        state.SkipWithError("no profile file");
        close_registry(context);
        return;
    }
    char value[64];
    if (get_profile_string(context, QB_PROFILE_BRACKETS, "dsn49", "Timeout", "", value,
                           sizeof value) != 0 ||
        std::strcmp(value, "59") != 0) {
        state.SkipWithError("the look-up gives the wrong value");
        close_registry(context);
        return;
    }
    static char buffer[64 * 1024];
    qbbench::paired(
        state,
        [&] {
            get_profile_string(context, QB_PROFILE_BRACKETS, "dsn49", "Timeout", "", value,
                               sizeof value);
            benchmark::DoNotOptimize(value);
        },
        [&] { benchmark::DoNotOptimize(read_and_scan(path.c_str(), buffer, sizeof buffer)); });
    double base_ns = state.counters["base_ns"];
    state.counters["goal"] = base_ns > 0 ? goal_ns / base_ns : 0;
    close_registry(context);
}
BENCHMARK(BM_ProfileLastKeyOfFiftySections);

} // namespace

BENCHMARK_MAIN();
