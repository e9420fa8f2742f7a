// Locks between the connections, threads and processes that share a
// data-source directory.  Each table has a lock file beside it (".<file>.lock",
// never removed: removing a lock file while another holder has it open
// would let two holders lock two different files), and so has the schema
// file.  Locks are open-file-description record locks over the whole file,
// so every FileLock object is its own owner: two threads of one process
// exclude each other exactly as two processes do, and closing the
// descriptor (or the death of the process) releases the lock.
//
// A lock file also carries a note: empty, except while a commit that
// changes several tables is being applied, when it names the commit record
// (see storage.h).  Whoever takes the lock and finds a note knows that the
// commit's writer died half-way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qbcsv {

enum class LockMode : uint8_t { shared, exclusive };

enum class LockStatus : uint8_t {
    ok,
    timed_out, // another holder kept it past the time-out (or, for try, held it)
    error,
};

// The lock file's name for a file of the directory: ".<file>.lock".
std::string lock_file_name(std::string_view file_name);

class FileLock {
  public:
    FileLock() = default;
    ~FileLock() { close(); }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    FileLock(FileLock &&other) noexcept;
    FileLock &operator=(FileLock &&other) noexcept;

    // Opens (creating it when missing) the lock file at `path`; false with
    // error set when it cannot, and open_errno() saying why.  A lock file
    // this process may only read is opened for reading: it can then be
    // held shared only.  Takes no lock.
    bool open(const std::string &path, std::string &error);
    bool is_open() const { return fd_ >= 0; }
    int open_errno() const { return open_errno_; }
    bool read_only() const { return read_only_; }

    // Takes the lock in `mode` (a held lock is converted, which is not
    // atomic: another holder may come between).  timeout_ms 0 waits for
    // ever; otherwise timed_out once that long has passed without it.
    // error (with error set) when the system refuses.
    LockStatus lock(LockMode mode, uint32_t timeout_ms, std::string &error);
    // Takes it only if no other holder is in the way: ok or timed_out.
    LockStatus try_lock(LockMode mode, std::string &error);
    // Releases the lock, keeping the file open.
    void unlock();
    bool held() const { return held_; }
    LockMode mode() const { return mode_; }

    // The note: read (empty when none), written, cleared.  Only a holder
    // of the lock in exclusive mode writes or clears it.  False with error
    // set when the system refuses.
    bool read_note(std::string &note, std::string &error) const;
    bool write_note(std::string_view note, std::string &error);
    bool clear_note(std::string &error);

    void close();

  private:
    int set(short type, bool wait);

    int fd_ = -1;
    int open_errno_ = 0;
    bool read_only_ = false;
    std::string path_;
    bool held_ = false;
    LockMode mode_ = LockMode::shared;
};

} // namespace qbcsv
