// A trace line of five directives against fprintf of the same text to the
// same file, flushed after each line as the trace writes each line.  The
// trace keeps its log open and learns of changes from inotify, so a line
// costs one look at the watch queue and one write.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "paired.h"
#include "qbsupp/odbc_types.h"
#include "qbsupp/profile.h"
#include "qbsupp/trace.h"

namespace {

void trace_line(ProfileContext *context, const char *format, ...) {
    va_list args;
    va_start(args, format);
    _log_message("execute.c", 118, 1, context, format, args);
    va_end(args);
}

void BM_TraceLineFiveDirectives(benchmark::State &state) {
    char dir[] = "/tmp/qbsupp-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string profile = std::string(dir) + "/odbc.ini";
    const std::string log = std::string(dir) + "/trace.log";
    FILE *p = std::fopen(profile.c_str(), "w");
    std::fprintf(p, "{settings}\nlog_file = %s\n", log.c_str());
    std::fclose(p);
    ProfileContext *context = open_registry();
    set_config(context, profile.c_str());
    FILE *baseline = std::fopen(log.c_str(), "a");

    int handle = 0;
    int32_t rows = 12;
    const char *sql = "SELECT name, price FROM items WHERE price > 100";
    const int pid = static_cast<int>(getpid());
    char head[64];
    std::snprintf(head, sizeof head, "[%d]%s@%04d", pid, "execute.c", 118);
    qbbench::paired(
        state,
        [&] {
            trace_line(context, "SQLExecDirect(%p, %S, %I) = %e rows %*I",
                       static_cast<void *>(&handle), sql, SQL_NTS, 47, 0, &rows);
        },
        [&] {
            std::fprintf(baseline,
                         "[%d]%s@%04d%*s:SQLExecDirect(%p, \"%s\"{SQL_NTS}, %d) = %s rows %p->%d\n",
                         pid, "execute.c", 118, static_cast<int>(30 - std::strlen(head)), "",
                         static_cast<void *>(&handle), sql, 47, "SQL_SUCCESS",
                         static_cast<void *>(&rows), rows);
            std::fflush(baseline);
        });
    state.counters["goal"] = 1.5;
    std::fclose(baseline);
    close_registry(context);
    unlink(log.c_str());
    unlink(profile.c_str());
    rmdir(dir);
}
BENCHMARK(BM_TraceLineFiveDirectives);

} // namespace

BENCHMARK_MAIN();
