// The library's own file writes (profile rewrites, blob files, trace lines)
// go through these calls, so that tests can make the disk "fill up" after a
// given number of bytes or make fsync fail, without a special file system.
// Unarmed, the cost is one relaxed load and a predicted branch.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>

namespace qbsupp {

extern std::atomic<bool> file_faults_armed;

ssize_t hooked_write(int fd, const void *data, std::size_t count, off_t offset, bool positional);
int hooked_fsync(int fd);

// One write(2) (or pwrite(2) when `offset` >= 0); the result as the system's.
ssize_t sys_write(int fd, const void *data, std::size_t count, off_t offset = -1);
int sys_fsync(int fd);

// Writes all `count` bytes (retrying partial writes and EINTR).  Returns the
// bytes written: `count`, or fewer with errno set.  With `offset` >= 0 the
// bytes go there (pwrite) and the descriptor's position is left alone.
std::size_t write_all(int fd, const void *data, std::size_t count, off_t offset = -1);
// Reads up to `count` bytes (retrying partial reads and EINTR) until the
// count, the end of the file or an error.  Returns the bytes read; errno is
// set when an error stopped it.
std::size_t read_all(int fd, void *data, std::size_t count, off_t offset = -1);

} // namespace qbsupp

namespace qbsupp::testing {

// From now on the library's file writes succeed for `bytes` more bytes in
// total; the write that would pass that budget writes only what is left and
// then fails with `error` (ENOSPC: a full disk).  Counts across threads.
void limit_file_writes(long bytes, int error);
// Every fsync of the library fails with `error` until disarmed.
void fail_fsync(int error);
// Back to real writes.
void disarm_file_faults();

} // namespace qbsupp::testing
