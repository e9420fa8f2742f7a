// File writes and reads shared by the profile, the blob files and the trace,
// with the test hooks that simulate a full disk or a failing fsync.
#include "internal/fileio.h"

#include <unistd.h>

#include <cerrno>

namespace qbsupp {

// While this is false, sys_write and sys_fsync go straight to the system calls, so a budget or
// error stored below has no effect until the flag is raised.
std::atomic<bool> file_faults_armed{false};

namespace {
constexpr long unlimited = -1;
// Bytes that writes may still use, one count for every descriptor. The value -1 means no limit and
// is never counted down from by the hook's first test.
std::atomic<long> write_budget{unlimited};
std::atomic<int> write_error{0};
std::atomic<int> fsync_error{0};
} // namespace

ssize_t hooked_write(int fd, const void *data, std::size_t count, off_t offset, bool positional) {
    long budget = write_budget.load(std::memory_order_relaxed);
    std::size_t allowed = count;
    if (budget != unlimited) {
        // Take what this write may use from the budget atomically, so that
        // writers in several threads share one disk.
        for (;;) {
            // With a budget of 100 and a count of 150, this write gets 100 bytes and comes back
            // short; the next finds 0 and fails with write_error.
            allowed =
                static_cast<std::size_t>(budget) < count ? static_cast<std::size_t>(budget) : count;
            // A failed exchange reloads budget with the current value, so the share has to be
            // worked out again on the next turn.
            if (write_budget.compare_exchange_weak(budget, budget - static_cast<long>(allowed),
                                                   std::memory_order_relaxed))
                break;
        }
        // An empty write passes through even on an exhausted budget: only a request for bytes can
        // find the disk full.
        if (allowed == 0 && count > 0) {
            errno = write_error.load(std::memory_order_relaxed);
            return -1;
        }
    }
    return positional ? ::pwrite(fd, data, allowed, offset) : ::write(fd, data, allowed);
}

int hooked_fsync(int fd) {
    int error = fsync_error.load(std::memory_order_relaxed);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return ::fsync(fd);
}

// A negative offset means the descriptor's own position, which suits appending and streams;
// otherwise the write is positional and leaves that position alone.
ssize_t sys_write(int fd, const void *data, std::size_t count, off_t offset) {
    if (__builtin_expect(file_faults_armed.load(std::memory_order_relaxed), 0))
        return hooked_write(fd, data, count, offset, offset >= 0);
    return offset >= 0 ? ::pwrite(fd, data, count, offset) : ::write(fd, data, count);
}

int sys_fsync(int fd) {
    if (__builtin_expect(file_faults_armed.load(std::memory_order_relaxed), 0))
        return hooked_fsync(fd);
    return ::fsync(fd);
}

// A result below count means failure, with errno giving the reason. The bytes counted are already
// written and are not undone.
std::size_t write_all(int fd, const void *data, std::size_t count, off_t offset) {
    const char *p = static_cast<const char *>(data);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = sys_write(fd, p + done, count - done,
                              offset >= 0 ? offset + static_cast<off_t>(done) : -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) { // no progress and no error: treat as a full device
            errno = ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// A short result means end of file or an error. End of file leaves errno untouched, so the count
// alone does not tell the two apart.
std::size_t read_all(int fd, void *data, std::size_t count, off_t offset) {
    char *p = static_cast<char *>(data);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = offset >= 0
                        ? ::pread(fd, p + done, count - done, offset + static_cast<off_t>(done))
                        : ::read(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

namespace testing {

void limit_file_writes(long bytes, int error) {
    write_error.store(error, std::memory_order_relaxed);
    // A negative limit becomes 0, since -1 stored here would mean unlimited.
    write_budget.store(bytes < 0 ? 0 : bytes, std::memory_order_relaxed);
    file_faults_armed.store(true, std::memory_order_seq_cst);
}

void fail_fsync(int error) {
    fsync_error.store(error, std::memory_order_relaxed);
    file_faults_armed.store(true, std::memory_order_seq_cst);
}

// write_error keeps its last value: it is read only once a budget has run out, and
// limit_file_writes sets both together.
void disarm_file_faults() {
    file_faults_armed.store(false, std::memory_order_seq_cst);
    write_budget.store(unlimited, std::memory_order_relaxed);
    fsync_error.store(0, std::memory_order_relaxed);
}

} // namespace testing
} // namespace qbsupp
