// Lock files with open-file-description record locks.  A wait with a
// time-out polls the non-blocking call with a short growing pause: the
// blocking call cannot be bounded without a signal, and a driver must not
// take over the process's signals.  A wait without one blocks in the
// kernel, except under valgrind, which (3.19) holds its one big lock across
// that call, so that the thread that would release the lock never runs.
#include "locking.h"

#include "schema_text.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define QBCSV_ON_VALGRIND (RUNNING_ON_VALGRIND != 0)
#else
#define QBCSV_ON_VALGRIND false
#endif

namespace qbcsv {

using detail::guarded;
using detail::system_text;

std::string lock_file_name(std::string_view file_name) {
    std::string name;
    name.reserve(file_name.size() + 6);
    name += '.';
    name += file_name;
    name += ".lock";
    return name;
}

FileLock::FileLock(FileLock &&other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), held_(other.held_), mode_(other.mode_) {
    other.fd_ = -1;
    other.held_ = false;
}

FileLock &FileLock::operator=(FileLock &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        held_ = other.held_;
        mode_ = other.mode_;
        other.fd_ = -1;
        other.held_ = false;
    }
    return *this;
}

bool FileLock::open(const std::string &path, std::string &error) {
    close();
    return guarded(error, path, [&] {
        path_ = path;
        open_errno_ = 0;
        read_only_ = false;
        int fd;
        do {
            // Readable and writable by whoever may write the tables: the
            // process's umask decides, as for any file it makes.
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        int saved = fd < 0 ? errno : 0;
        if (fd < 0 && (saved == EACCES || saved == EROFS || saved == EPERM)) {
            // A reader of a directory it may not write still shares the lock.
            do {
                fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            read_only_ = fd >= 0;
        }
        if (fd < 0) {
            open_errno_ = saved; // the text below may allocate
            error = path + ": cannot open the lock file: " + system_text(saved);
            return false;
        }
        fd_ = fd;
        return true;
    });
}

void FileLock::close() {
    if (fd_ >= 0) ::close(fd_); // releases the lock
    fd_ = -1;
    held_ = false;
}

int FileLock::set(short type, bool wait) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0; // the whole file, however long its note
    range.l_pid = 0; // required for open-file-description locks
    int rc;
    do {
        rc = ::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

LockStatus FileLock::try_lock(LockMode mode, std::string &error) {
    if (fd_ < 0) {
        error = "a lock file that is not open";
        return LockStatus::error;
    }
    if (read_only_ && mode == LockMode::exclusive) {
        guarded(error, path_, [&] {
            error = path_ + ": cannot lock: this process may only read the lock file";
            return false;
        });
        return LockStatus::error;
    }
    if (set(mode == LockMode::exclusive ? F_WRLCK : F_RDLCK, false) == 0) {
        held_ = true;
        mode_ = mode;
        return LockStatus::ok;
    }
    if (errno == EAGAIN || errno == EACCES) return LockStatus::timed_out;
    const int saved = errno;
    guarded(error, path_, [&] {
        error = path_ + ": cannot lock: " + system_text(saved);
        return false;
    });
    return LockStatus::error;
}

LockStatus FileLock::lock(LockMode mode, uint32_t timeout_ms, std::string &error) {
    const bool unbounded = timeout_ms == 0;
    if (unbounded && !QBCSV_ON_VALGRIND) {
        if (fd_ < 0 || (read_only_ && mode == LockMode::exclusive)) return try_lock(mode, error);
        if (set(mode == LockMode::exclusive ? F_WRLCK : F_RDLCK, true) == 0) {
            held_ = true;
            mode_ = mode;
            return LockStatus::ok;
        }
        const int saved = errno;
        guarded(error, path_, [&] {
            error = path_ + ": cannot lock: " + system_text(saved);
            return false;
        });
        return LockStatus::error;
    }
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    std::chrono::microseconds pause(200);
    for (;;) {
        LockStatus status = try_lock(mode, error);
        if (status != LockStatus::timed_out) return status;
        clock::time_point now = clock::now();
        if (!unbounded && now >= deadline) return LockStatus::timed_out;
        auto left = unbounded
                        ? pause
                        : std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        std::this_thread::sleep_for(pause < left ? pause : left);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
}

void FileLock::unlock() {
    if (fd_ >= 0 && held_) {
        // Unlocking a range cannot fail on a valid descriptor; should it,
        // closing the descriptor releases the lock for certain.
        if (set(F_UNLCK, false) != 0) {
            ::close(fd_);
            fd_ = -1;
            std::string ignored;
            if (!path_.empty()) (void)open(std::string(path_), ignored);
        }
    }
    held_ = false;
}

bool FileLock::read_note(std::string &note, std::string &error) const {
    return guarded(error, path_, [&] {
        note.clear();
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            const int saved = errno;
            error = path_ + ": cannot read the lock file: " + system_text(saved);
            return false;
        }
        if (info.st_size == 0) return true;
        note.resize(static_cast<size_t>(info.st_size));
        size_t got = 0;
        while (got < note.size()) {
            ssize_t n = ::pread(fd_, note.data() + got, note.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int saved = errno;
                error = path_ + ": cannot read the lock file: " + system_text(saved);
                return false;
            }
            if (n == 0) break; // cut short since the size was read
            got += static_cast<size_t>(n);
        }
        note.resize(got);
        return true;
    });
}

bool FileLock::write_note(std::string_view note, std::string &error) {
    size_t put = 0;
    while (put < note.size()) {
        ssize_t n = ::pwrite(fd_, note.data() + put, note.size() - put, static_cast<off_t>(put));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int saved = n == 0 ? EIO : errno;
            return guarded(error, path_, [&] {
                error = path_ + ": cannot write the lock file: " + system_text(saved);
                return false;
            });
        }
        put += static_cast<size_t>(n);
    }
    if (::ftruncate(fd_, static_cast<off_t>(note.size())) != 0) {
        const int saved = errno;
        return guarded(error, path_, [&] {
            error = path_ + ": cannot write the lock file: " + system_text(saved);
            return false;
        });
    }
    return true;
}

bool FileLock::clear_note(std::string &error) {
    return write_note({}, error);
}

} // namespace qbcsv
