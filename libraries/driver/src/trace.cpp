// Trace: with the data source's Trace setting on, one line per entry point
// through the library's trace log.  The log's target is read from a profile;
// a connection's TraceFile is given to it as a one-entry profile held in an
// anonymous memory file, so nothing is written beside the data.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kit.h"

namespace qbd {

void trace_at(const char *file, int line, const Dbc *dbc, const char *format, ...) {
    if (!dbc || !dbc->trace) return;
    va_list args;
    va_start(args, format);
    _log_message(file, line, 0, dbc->trace_profile, format, args);
    va_end(args);
}

void trace_open(Dbc *dbc, const char *file) {
    trace_close(dbc);
    dbc->trace_profile = open_registry();
    if (!dbc->trace_profile) return;
    dbc->trace = true;
    if (!file || !*file || std::strchr(file, '\n') || std::strchr(file, '\r')) {
        // No file: the log goes to standard error.
        set_config(dbc->trace_profile, "/nonexistent/qbdriver-trace.ini");
        return;
    }
    int fd = memfd_create("qbdriver-trace", MFD_CLOEXEC);
    if (fd < 0) {
        set_config(dbc->trace_profile, "/nonexistent/qbdriver-trace.ini");
        return;
    }
    char text[1200];
    int n = std::snprintf(text, sizeof text, "{settings}\nlog_file = %s\n", file);
    if (n < 0 || n >= (int)sizeof text || write(fd, text, (size_t)n) != n) {
        close(fd);
        set_config(dbc->trace_profile, "/nonexistent/qbdriver-trace.ini");
        return;
    }
    dbc->trace_fd = fd;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    set_config(dbc->trace_profile, path);
}

void trace_close(Dbc *dbc) {
    dbc->trace = false;
    if (dbc->trace_profile) {
        close_registry(dbc->trace_profile);
        dbc->trace_profile = nullptr;
    }
    if (dbc->trace_fd >= 0) {
        close(dbc->trace_fd);
        dbc->trace_fd = -1;
    }
}

} // namespace qbd
