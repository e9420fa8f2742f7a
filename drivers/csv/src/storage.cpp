// Transactions over a directory of CSV files: snapshots read under shared
// locks, commits that replace whole files under exclusive locks, and the
// recovery of commits whose writer died.  storage.h gives the file names,
// the order of the steps and why that order makes a set of renames atomic.
#include "storage.h"

#include "schema_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qbcsv {

using detail::guarded;
using detail::system_text;

namespace {

constexpr std::string_view new_infix = ".new-";
constexpr std::string_view record_prefix = ".commit-";
constexpr std::string_view record_magic = "qbcsv commit 1";
constexpr size_t tag_digits = 16;
constexpr mode_t new_table_mode = 0644;
constexpr int recovery_attempts = 8; // notes met in a row before giving up

// What identifies one state of a table file.  While the transaction keeps
// the file open its inode cannot be reused, so an equal identity is the
// same file, unchanged unless written in place by some other program
// (which the size and modification time catch).
struct Version {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;

    static Version of(const struct stat &info) {
        return {true, info.st_dev, info.st_ino, info.st_size,
                int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
    }
    bool operator==(const Version &) const = default;
};

std::string join(const std::string &directory, std::string_view name) {
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path += directory;
    path += '/';
    path += name;
    return path;
}

bool is_hex_tag(std::string_view text) {
    if (text.size() != tag_digits) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A random tag for a new file's name: names never repeat, so a record
// found after a crash cannot name a file made later.
bool random_tag(std::string &tag, std::string &error) {
    unsigned char bytes[tag_digits / 2];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            error = "cannot make a file name: " + system_text(saved);
            return false;
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    tag.clear();
    for (unsigned char b : bytes) {
        tag += digits[b >> 4];
        tag += digits[b & 15];
    }
    return true;
}

// The table a new copy's name belongs to: ".<file>.new-<tag>" gives file.
bool new_copy_target(std::string_view name, std::string &target) {
    if (name.size() < 1 + new_infix.size() + tag_digits + 1 || name[0] != '.') return false;
    std::string_view tag = name.substr(name.size() - tag_digits);
    std::string_view rest = name.substr(1, name.size() - 1 - tag_digits);
    if (!is_hex_tag(tag) || !rest.ends_with(new_infix)) return false;
    rest.remove_suffix(new_infix.size());
    if (rest.empty()) return false;
    target.assign(rest);
    return true;
}

bool is_record_name(std::string_view name) {
    return name.starts_with(record_prefix) && is_hex_tag(name.substr(record_prefix.size()));
}

bool valid_table_file(std::string_view file) {
    if (file.empty() || file[0] == '.' || file == "..") return false;
    for (char c : file)
        if (c == '/' || c == '\t' || c == '\n' || c == '\r' || c == '\0') return false;
    return true;
}

// Flushes the directory, so that creations, renames and removals in it
// are on disk.
bool sync_directory(const std::string &directory, std::string &error) {
    int fd;
    do {
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int saved = errno;
        error = directory + ": cannot open the directory to flush it: " + system_text(saved);
        return false;
    }
    if (::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        error = directory + ": cannot flush the directory: " + system_text(saved);
        return false;
    }
    ::close(fd);
    return true;
}

// Writes a whole small file, flushed to disk; created exclusively with
// mode 0600.  On failure nothing is left behind.
bool write_new_file(const std::string &path, std::string_view content, std::string &error) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int saved = errno;
        error = path + ": cannot create: " + system_text(saved);
        return false;
    }
    size_t put = 0;
    int saved = 0;
    while (put < content.size()) {
        ssize_t n = ::write(fd, content.data() + put, content.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            saved = n == 0 ? EIO : errno;
            break;
        }
        put += static_cast<size_t>(n);
    }
    if (saved == 0 && ::fsync(fd) != 0) saved = errno;
    if (::close(fd) != 0 && saved == 0) saved = errno;
    if (saved != 0) {
        ::unlink(path.c_str());
        error = path + ": cannot write: " + system_text(saved);
        return false;
    }
    return true;
}

bool read_small_file(const std::string &path, std::string &content, bool &missing,
                     std::string &error) {
    missing = false;
    content.clear();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int saved = errno;
        if (saved == ENOENT) {
            missing = true;
            return true;
        }
        error = path + ": cannot open: " + system_text(saved);
        return false;
    }
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            error = path + ": cannot read: " + system_text(saved);
            return false;
        }
        if (n == 0) break;
        content.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// One step of a commit record: rename `fresh` over `target`, or (fresh
// empty) remove `target` if it is still the file of that version (a file
// made since may have been given the same inode).
struct RecordStep {
    std::string fresh;
    std::string target;
    Version version; // of the file to remove
    // Full paths, made before the point of no return so that carrying the
    // steps out allocates nothing.
    std::string fresh_path;
    std::string target_path;
};

void resolve(const std::string &directory, std::vector<RecordStep> &steps) {
    for (RecordStep &s : steps) {
        s.target_path = join(directory, s.target);
        if (!s.fresh.empty()) s.fresh_path = join(directory, s.fresh);
    }
}

std::string format_record(const std::vector<RecordStep> &steps) {
    std::string text(record_magic);
    text += '\n';
    for (const RecordStep &s : steps) {
        if (s.fresh.empty()) {
            text += "D\t";
            text += std::to_string(static_cast<uint64_t>(s.version.device));
            text += ':';
            text += std::to_string(static_cast<uint64_t>(s.version.inode));
            text += ':';
            text += std::to_string(static_cast<uint64_t>(s.version.size));
            text += ':';
            text += std::to_string(s.version.mtime_ns);
        } else {
            text += "R\t";
            text += s.fresh;
        }
        text += '\t';
        text += s.target;
        text += '\n';
    }
    text += "end\n";
    return text;
}

bool parse_unsigned(std::string_view text, uint64_t &value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
        if (next / 10 != value) return false;
        value = next;
    }
    return true;
}

bool parse_record(std::string_view text, std::vector<RecordStep> &steps) {
    steps.clear();
    bool first = true;
    bool ended = false;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        if (eol == std::string_view::npos || ended) return false;
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol + 1);
        if (first) {
            if (line != record_magic) return false;
            first = false;
            continue;
        }
        if (line == "end") {
            ended = true;
            continue;
        }
        size_t tab1 = line.find('\t');
        size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) return false;
        std::string_view kind = line.substr(0, tab1);
        std::string_view middle = line.substr(tab1 + 1, tab2 - tab1 - 1);
        RecordStep step;
        step.target.assign(line.substr(tab2 + 1));
        if (!valid_table_file(step.target)) return false;
        if (kind == "R") {
            std::string target;
            if (!new_copy_target(middle, target) || target != step.target) return false;
            step.fresh.assign(middle);
        } else if (kind == "D") {
            uint64_t numbers[4] = {};
            for (uint64_t &n : numbers) {
                size_t colon = middle.find(':');
                if (!parse_unsigned(middle.substr(0, colon), n)) return false;
                middle.remove_prefix(colon == std::string_view::npos ? middle.size() : colon + 1);
            }
            if (!middle.empty()) return false;
            step.version = {true, static_cast<dev_t>(numbers[0]), static_cast<ino_t>(numbers[1]),
                            static_cast<off_t>(numbers[2]), static_cast<int64_t>(numbers[3])};
        } else {
            return false;
        }
        steps.push_back(std::move(step));
    }
    return ended && !steps.empty();
}

// A failure to make a lock file that says the directory is not ours to write.
bool unwritable(int error_number) {
    return error_number == EACCES || error_number == EROFS || error_number == EPERM;
}

StorageStatus lock_status(LockStatus status) {
    return status == LockStatus::timed_out ? StorageStatus::timed_out : StorageStatus::error;
}

// Takes the exclusive locks of `files` (sorted, distinct) in that order.
StorageStatus lock_all(const std::string &directory, const std::vector<std::string> &files,
                       uint32_t timeout_ms, std::vector<FileLock> &locks, std::string &error) {
    locks.clear();
    locks.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (!locks[i].open(join(directory, lock_file_name(files[i])), error))
            return StorageStatus::error;
        LockStatus status = locks[i].lock(LockMode::exclusive, timeout_ms, error);
        if (status != LockStatus::ok) {
            if (status == LockStatus::timed_out)
                error = files[i] + ": timed out waiting for its lock";
            return lock_status(status);
        }
    }
    return StorageStatus::ok;
}

// Carries out the steps of a whole record: renames whose new copy is still
// there, removals of files that are still the ones recorded.  Repeating it
// is harmless, which is what lets a record outlive a crash of recovery.
bool apply_steps(const std::vector<RecordStep> &steps, std::string &error) {
    for (const RecordStep &s : steps) {
        const std::string &target = s.target_path;
        if (!s.fresh.empty()) {
            if (::rename(s.fresh_path.c_str(), target.c_str()) != 0 && errno != ENOENT) {
                const int saved = errno;
                error = target + ": cannot rename the new copy over it: " + system_text(saved);
                return false;
            }
        } else {
            struct stat info {};
            if (::lstat(target.c_str(), &info) == 0) {
                if (Version::of(info) == s.version && ::unlink(target.c_str()) != 0 &&
                    errno != ENOENT) {
                    const int saved = errno;
                    error = target + ": cannot remove: " + system_text(saved);
                    return false;
                }
            } else if (errno != ENOENT) {
                const int saved = errno;
                error = target + ": cannot examine: " + system_text(saved);
                return false;
            }
        }
    }
    return true;
}

// Finishes the commit of record `name`, unless its writer is alive and
// finishes it first.
StorageStatus recover_record(const std::string &directory, const std::string &name,
                             uint32_t timeout_ms, std::string &error) {
    const std::string path = join(directory, name);
    std::string text;
    bool missing = false;
    if (!read_small_file(path, text, missing, error)) return StorageStatus::error;
    if (missing) return StorageStatus::ok;
    std::vector<RecordStep> steps;
    if (!parse_record(text, steps)) {
        error = path + ": a malformed commit record; the tables it names may be inconsistent";
        return StorageStatus::error;
    }
    std::vector<std::string> files;
    files.reserve(steps.size());
    for (const RecordStep &s : steps)
        files.push_back(s.target);
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::vector<FileLock> locks;
    StorageStatus status = lock_all(directory, files, timeout_ms, locks, error);
    if (status != StorageStatus::ok) return status;
    // A live writer held these locks until it had removed its record.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return StorageStatus::ok;
        const int saved = errno;
        error = path + ": cannot examine: " + system_text(saved);
        return StorageStatus::error;
    }
    resolve(directory, steps);
    if (!apply_steps(steps, error) || !sync_directory(directory, error))
        return StorageStatus::error;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        const int saved = errno;
        error = path + ": cannot remove: " + system_text(saved);
        return StorageStatus::error;
    }
    // A note naming another record is that record's, still to be carried out.
    for (FileLock &lock : locks) {
        std::string note;
        if (!lock.read_note(note, error)) return StorageStatus::error;
        if (note == name && !lock.clear_note(error)) return StorageStatus::error;
    }
    return StorageStatus::ok;
}

// Deals with the note on `file`'s lock: carries out the record it names,
// or clears it when that record is gone (a note can outlive its record
// across a system crash, since notes are never flushed).
StorageStatus recover_note(const std::string &directory, const std::string &file,
                           uint32_t timeout_ms, std::string &error) {
    FileLock lock;
    if (!lock.open(join(directory, lock_file_name(file)), error)) return StorageStatus::error;
    for (int attempt = 0; attempt < recovery_attempts; ++attempt) {
        LockStatus got = lock.lock(LockMode::exclusive, timeout_ms, error);
        if (got != LockStatus::ok) {
            if (got == LockStatus::timed_out) error = file + ": timed out waiting for its lock";
            return lock_status(got);
        }
        std::string note;
        if (!lock.read_note(note, error)) return StorageStatus::error;
        if (note.empty()) return StorageStatus::ok;
        struct stat info {};
        if (is_record_name(note) && ::lstat(join(directory, note).c_str(), &info) == 0) {
            // The record's locks are taken in their order, not after this one.
            lock.unlock();
            StorageStatus status = recover_record(directory, note, timeout_ms, error);
            if (status != StorageStatus::ok) return status;
            continue;
        }
        return lock.clear_note(error) ? StorageStatus::ok : StorageStatus::error;
    }
    error = file + ": its lock keeps naming unfinished commits";
    return StorageStatus::error;
}

struct Listing {
    std::vector<std::string> records;
    std::vector<std::pair<std::string, std::string>> copies; // (name, target)
};

bool list_directory(const std::string &directory, Listing &listing, std::string &error) {
    DIR *dir = ::opendir(directory.c_str());
    if (!dir) {
        const int saved = errno;
        error = directory + ": cannot read the directory: " + system_text(saved);
        return false;
    }
    bool ok = guarded(error, directory, [&] {
        for (;;) {
            errno = 0;
            struct dirent *item = ::readdir(dir);
            if (!item) {
                if (errno != 0) {
                    const int saved = errno;
                    error = directory + ": cannot read the directory: " + system_text(saved);
                    return false;
                }
                return true;
            }
            std::string_view name = item->d_name;
            std::string target;
            if (is_record_name(name))
                listing.records.emplace_back(name);
            else if (new_copy_target(name, target))
                listing.copies.emplace_back(std::string(name), std::move(target));
        }
    });
    ::closedir(dir);
    if (ok) std::sort(listing.records.begin(), listing.records.end());
    return ok;
}

// The new copies named by the records now in the directory.
bool recorded_copies(const std::string &directory, std::vector<std::string> &copies,
                     std::string &error) {
    Listing listing;
    if (!list_directory(directory, listing, error)) return false;
    copies.clear();
    for (const std::string &name : listing.records) {
        std::string text;
        bool missing = false;
        if (!read_small_file(join(directory, name), text, missing, error)) return false;
        std::vector<RecordStep> steps;
        if (missing || !parse_record(text, steps)) continue;
        for (const RecordStep &s : steps)
            if (!s.fresh.empty()) copies.push_back(s.fresh);
    }
    return true;
}

StorageStatus recover_directory(const std::string &directory, uint32_t timeout_ms,
                                std::string &error) {
    Listing listing;
    if (!list_directory(directory, listing, error)) return StorageStatus::error;
    for (const std::string &name : listing.records) {
        StorageStatus status = recover_record(directory, name, timeout_ms, error);
        if (status != StorageStatus::ok) return status;
    }
    // New copies whose table's lock is free belong to no live writer: a
    // writer holds the lock from before it makes a copy until the copy is
    // renamed or removed.  The lock is only tried: a busy table is being
    // written, and its stray copies wait for the next recovery.
    std::sort(listing.copies.begin(), listing.copies.end(),
              [](const auto &a, const auto &b) { return a.second < b.second; });
    for (size_t i = 0; i < listing.copies.size();) {
        const std::string target = listing.copies[i].second;
        size_t end = i;
        while (end < listing.copies.size() && listing.copies[end].second == target)
            ++end;
        FileLock lock;
        if (valid_table_file(target) && lock.open(join(directory, lock_file_name(target)), error) &&
            !lock.read_only()) {
            LockStatus got = lock.try_lock(LockMode::exclusive, error);
            if (got == LockStatus::error) return StorageStatus::error;
            std::vector<std::string> keep;
            // A writer that died after the records were read may have left
            // a record naming one of these copies: it is carried out next time.
            if (got == LockStatus::ok && !recorded_copies(directory, keep, error))
                return StorageStatus::error;
            for (size_t k = i; got == LockStatus::ok && k < end; ++k) {
                const std::string &name = listing.copies[k].first;
                if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
                if (::unlink(join(directory, name).c_str()) != 0 && errno != ENOENT) {
                    const int saved = errno;
                    error = join(directory, name) + ": cannot remove: " + system_text(saved);
                    return StorageStatus::error;
                }
            }
        } else if (valid_table_file(target) && !lock.is_open() && !unwritable(lock.open_errno())) {
            return StorageStatus::error;
        }
        // Otherwise not a name this layer makes, or a directory this
        // process cannot change: left alone.
        i = end;
    }
    return StorageStatus::ok;
}

} // namespace

// ---------------------------------------------------------------- Storage

StorageStatus Storage::open(const std::string &directory, uint32_t timeout_ms, std::string &error) {
    StorageStatus status = StorageStatus::error;
    bool ok = guarded(error, directory, [&] {
        struct stat info {};
        if (::stat(directory.c_str(), &info) != 0) {
            const int saved = errno;
            error = directory + ": cannot open: " + system_text(saved);
            return false;
        }
        if (!S_ISDIR(info.st_mode)) {
            error = directory + ": not a directory";
            return false;
        }
        directory_ = directory;
        status = recover_directory(directory_, timeout_ms, error);
        return true;
    });
    return ok ? status : StorageStatus::error;
}

StorageStatus Storage::recover(uint32_t timeout_ms, std::string &error) const {
    StorageStatus status = StorageStatus::error;
    bool ok = guarded(error, directory_, [&] {
        status = recover_directory(directory_, timeout_ms, error);
        return true;
    });
    return ok ? status : StorageStatus::error;
}

bool Storage::open_schema_lock(FileLock &lock, std::string &error) const {
    return guarded(error, directory_, [&] {
        return lock.open(join(directory_, lock_file_name("schema.ini")), error);
    });
}

// ------------------------------------------------------------ Transaction

struct Transaction::Entry {
    std::string file;
    std::string path;
    CsvOptions options;
    Version version; // as read; exists false for a missing file
    int pin = -1;    // the file read, kept open (see Version)
    mode_t mode = new_table_mode;
    bool owned = false; // owner and group hold the old file's
    uid_t owner = 0;
    gid_t group = 0;
    bool link = false;    // the name is a symbolic link
    bool present = false; // the table exists in the transaction's view
    bool changed = false;
    TableData data;

    ~Entry() {
        if (pin >= 0) ::close(pin);
    }
};

Transaction::Transaction(const Storage &storage) : storage_(storage) {}

Transaction::~Transaction() = default;

bool Transaction::changed() const {
    for (const auto &t : tables_)
        if (t->changed) return true;
    return false;
}

void Transaction::rollback() {
    tables_.clear();
}

namespace {

// The line end of a file's first line, and whether it opens with a
// byte-order mark; what a rewrite keeps.
bool sniff_form(int fd, const std::string &path, TableData &data, std::string &error) {
    // On the heap: a driver may run on threads with small stacks.
    constexpr size_t head_size = size_t{64} * 1024;
    std::unique_ptr<char[]> buffer(new char[head_size]);
    char *head = buffer.get();
    ssize_t n;
    do {
        n = ::pread(fd, head, head_size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int saved = errno;
        error = path + ": cannot read: " + system_text(saved);
        return false;
    }
    std::string_view text(head, static_cast<size_t>(n));
    data.bom = text.starts_with("\xEF\xBB\xBF");
    size_t lf = text.find('\n');
    data.crlf = lf == std::string_view::npos || (lf > 0 && text[lf - 1] == '\r');
    return true;
}

} // namespace

StorageStatus Transaction::load(Entry &t, std::string &error) {
    FileLock lock;
    if (!lock.open(join(storage_.directory(), lock_file_name(t.file)), error)) {
        // No lock file, and no right to make one: a directory this process
        // only reads.  It reads unlocked; every writer still replaces each
        // file whole.
        if (!unwritable(lock.open_errno())) return StorageStatus::error;
        error.clear();
    }
    for (int attempt = 0; lock.is_open(); ++attempt) {
        LockStatus got = lock.lock(LockMode::shared, timeout_ms_, error);
        if (got != LockStatus::ok) {
            if (got == LockStatus::timed_out) error = t.file + ": timed out waiting for its lock";
            return lock_status(got);
        }
        std::string note;
        if (!lock.read_note(note, error)) return StorageStatus::error;
        if (note.empty()) break;
        lock.unlock();
        if (attempt == recovery_attempts) {
            error = t.file + ": its lock keeps naming unfinished commits";
            return StorageStatus::error;
        }
        StorageStatus status = recover_note(storage_.directory(), t.file, timeout_ms_, error);
        if (status != StorageStatus::ok) return status;
    }
    // Under the shared lock: no commit can replace the file meanwhile.
    int fd;
    do {
        fd = ::open(t.path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int saved = errno;
        if (saved != ENOENT) {
            error = t.path + ": cannot open: " + system_text(saved);
            return StorageStatus::error;
        }
        t.version = Version{};
        t.present = false;
    } else {
        t.pin = fd;
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            const int saved = errno;
            error = t.path + ": cannot examine: " + system_text(saved);
            return StorageStatus::error;
        }
        t.version = Version::of(info);
        t.mode = info.st_mode & 07777;
        t.owned = true;
        t.owner = info.st_uid;
        t.group = info.st_gid;
        t.present = true;
        struct stat name_info {};
        if (::lstat(t.path.c_str(), &name_info) != 0) {
            const int saved = errno;
            error = t.path + ": cannot examine: " + system_text(saved);
            return StorageStatus::error;
        }
        t.link = S_ISLNK(name_info.st_mode);
        if (!sniff_form(fd, t.path, t.data, error)) return StorageStatus::error;
        CsvReader reader;
        if (!reader.open(t.path, t.options, error)) return StorageStatus::error;
        std::vector<Field> fields;
        bool first = true;
        while (reader.next(fields)) {
            Row row;
            row.reserve(fields.size());
            for (const Field &f : fields) {
                if (f.quoted || !f.text.empty())
                    row.emplace_back(std::string(f.text));
                else
                    row.emplace_back(std::nullopt);
            }
            if (first && t.options.header)
                t.data.header = std::move(row);
            else
                t.data.rows.push_back(std::move(row));
            first = false;
        }
        if (!reader.error().empty()) {
            error = reader.error();
            return StorageStatus::error;
        }
    }
    // The tables read before must still be as read, or this one may come
    // from after a commit that changed them too.  Their commits would hold
    // this table's lock, so the check is exact while it is held.
    for (const auto &other : tables_) {
        if (other.get() == &t) continue;
        struct stat info {};
        Version now;
        if (::stat(other->path.c_str(), &info) == 0)
            now = Version::of(info);
        else if (errno != ENOENT) {
            const int saved = errno;
            error = other->path + ": cannot examine: " + system_text(saved);
            return StorageStatus::error;
        }
        if (!(now == other->version)) {
            error = other->file + ": changed by another transaction since it was read";
            return StorageStatus::conflict;
        }
    }
    return StorageStatus::ok;
}

StorageStatus Transaction::entry(const std::string &file, const CsvOptions &options, Entry *&found,
                                 std::string &error) {
    found = nullptr;
    for (auto &t : tables_)
        if (t->file == file) {
            found = t.get();
            return StorageStatus::ok;
        }
    if (!valid_table_file(file)) {
        error = file + ": not a table file name";
        return StorageStatus::error;
    }
    auto t = std::make_unique<Entry>();
    t->file = file;
    t->path = join(storage_.directory(), file);
    t->options = options;
    tables_.push_back(std::move(t));
    StorageStatus status = load(*tables_.back(), error);
    if (status != StorageStatus::ok) {
        tables_.pop_back();
        return status;
    }
    found = tables_.back().get();
    return StorageStatus::ok;
}

StorageStatus Transaction::read(const std::string &file, const CsvOptions &options,
                                uint32_t timeout_ms, const TableData *&data, std::string &error) {
    timeout_ms_ = timeout_ms;
    data = nullptr;
    TableData *mutable_data = nullptr;
    StorageStatus status = StorageStatus::error;
    bool ok = guarded(error, file, [&] {
        Entry *t = nullptr;
        status = entry(file, options, t, error);
        if (status == StorageStatus::ok && !t->present) {
            error = file + ": no such table";
            status = StorageStatus::not_found;
        }
        if (status == StorageStatus::ok) mutable_data = &t->data;
        return true;
    });
    if (!ok) return StorageStatus::error;
    data = mutable_data;
    return status;
}

StorageStatus Transaction::modify(const std::string &file, const CsvOptions &options,
                                  uint32_t timeout_ms, TableData *&data, std::string &error) {
    timeout_ms_ = timeout_ms;
    data = nullptr;
    StorageStatus status = StorageStatus::error;
    bool ok = guarded(error, file, [&] {
        Entry *t = nullptr;
        status = entry(file, options, t, error);
        if (status == StorageStatus::ok && !t->present) {
            error = file + ": no such table";
            status = StorageStatus::not_found;
        }
        if (status == StorageStatus::ok) {
            t->changed = true;
            data = &t->data;
        }
        return true;
    });
    return ok ? status : StorageStatus::error;
}

StorageStatus Transaction::insert(const std::string &file, const CsvOptions &options,
                                  uint32_t timeout_ms, Row row, std::string &error) {
    TableData *data = nullptr;
    StorageStatus status = modify(file, options, timeout_ms, data, error);
    if (status != StorageStatus::ok) return status;
    bool ok = guarded(error, file, [&] {
        data->rows.push_back(std::move(row));
        return true;
    });
    return ok ? StorageStatus::ok : StorageStatus::error;
}

StorageStatus Transaction::create(const std::string &file, const CsvOptions &options,
                                  uint32_t timeout_ms, Row header, std::string &error) {
    timeout_ms_ = timeout_ms;
    StorageStatus status = StorageStatus::error;
    bool ok = guarded(error, file, [&] {
        Entry *t = nullptr;
        status = entry(file, options, t, error);
        if (status != StorageStatus::ok) return true;
        if (t->present) {
            error = file + ": the table exists";
            status = StorageStatus::exists;
            return true;
        }
        t->present = true;
        t->changed = true;
        t->data = TableData{};
        if (t->options.header) t->data.header = std::move(header);
        return true;
    });
    return ok ? status : StorageStatus::error;
}

StorageStatus Transaction::drop(const std::string &file, const CsvOptions &options,
                                uint32_t timeout_ms, std::string &error) {
    timeout_ms_ = timeout_ms;
    StorageStatus status = StorageStatus::error;
    bool ok = guarded(error, file, [&] {
        Entry *t = nullptr;
        status = entry(file, options, t, error);
        if (status == StorageStatus::ok && !t->present) {
            error = file + ": no such table";
            status = StorageStatus::not_found;
        }
        if (status == StorageStatus::ok) {
            t->present = false;
            t->changed = true;
            t->data = TableData{};
        }
        return true;
    });
    return ok ? status : StorageStatus::error;
}

StorageStatus Transaction::commit(uint32_t timeout_ms, std::string &error) {
    timeout_ms_ = timeout_ms;
    StorageStatus status = StorageStatus::error;
    bool ok = guarded(error, "commit", [&] {
        if (!changed()) {
            status = StorageStatus::ok;
            return true;
        }
        std::vector<Entry *> order;
        for (auto &t : tables_)
            order.push_back(t.get());
        std::sort(order.begin(), order.end(),
                  [](const Entry *a, const Entry *b) { return a->file < b->file; });
        status = commit_locked(order, error);
        return true;
    });
    rollback();
    return ok ? status : StorageStatus::error;
}

namespace {

// Writes a table's new copy: created exclusively (0600), written, given
// the table's mode, flushed and closed.  On failure it is removed.
bool write_copy(const std::string &path, const Transaction::Entry &t, std::string &error);

} // namespace

StorageStatus Transaction::commit_locked(std::vector<Entry *> &order, std::string &error) {
    const std::string &directory = storage_.directory();
    std::vector<FileLock> locks(order.size());
    for (int attempt = 0;; ++attempt) {
        std::vector<std::string> noted;
        for (size_t i = 0; i < order.size(); ++i) {
            if (!locks[i].is_open() &&
                !locks[i].open(join(directory, lock_file_name(order[i]->file)), error))
                return StorageStatus::error;
            LockMode mode = order[i]->changed ? LockMode::exclusive : LockMode::shared;
            LockStatus got = locks[i].lock(mode, timeout_ms_, error);
            if (got != LockStatus::ok) {
                if (got == LockStatus::timed_out)
                    error = order[i]->file + ": timed out waiting for its lock";
                return lock_status(got);
            }
            std::string note;
            if (!locks[i].read_note(note, error)) return StorageStatus::error;
            if (!note.empty()) noted.push_back(order[i]->file);
        }
        if (noted.empty()) break;
        for (FileLock &lock : locks)
            lock.unlock();
        if (attempt == recovery_attempts) {
            error = noted[0] + ": its lock keeps naming unfinished commits";
            return StorageStatus::error;
        }
        for (const std::string &file : noted) {
            StorageStatus status = recover_note(directory, file, timeout_ms_, error);
            if (status != StorageStatus::ok) return status;
        }
    }
    for (Entry *t : order) {
        struct stat info {};
        Version now;
        if (::stat(t->path.c_str(), &info) == 0)
            now = Version::of(info);
        else if (errno != ENOENT) {
            const int saved = errno;
            error = t->path + ": cannot examine: " + system_text(saved);
            return StorageStatus::error;
        }
        if (!(now == t->version)) {
            error = t->file + ": changed by another transaction since it was read";
            return StorageStatus::conflict;
        }
    }

    // A rename over a link would replace the link, not the file it names.
    for (Entry *t : order)
        if (t->changed && t->link) {
            error = t->file + ": a symbolic link; only a regular file can be written";
            return StorageStatus::error;
        }

    std::vector<RecordStep> steps;
    std::vector<size_t> step_lock; // index into locks of each step's table
    auto remove_copies = [&] {
        for (const RecordStep &s : steps)
            if (!s.fresh.empty()) ::unlink(s.fresh_path.c_str());
    };
    for (size_t i = 0; i < order.size(); ++i) {
        Entry &t = *order[i];
        if (!t.changed) continue;
        if (!t.present && !t.version.exists) continue; // made and dropped here
        RecordStep step;
        step.target = t.file;
        step.target_path = t.path;
        if (t.present) {
            std::string tag;
            if (!random_tag(tag, error)) {
                remove_copies();
                return StorageStatus::error;
            }
            step.fresh = "." + t.file + std::string(new_infix) + tag;
            step.fresh_path = join(directory, step.fresh);
            steps.push_back(std::move(step));
            if (!write_copy(steps.back().fresh_path, t, error)) {
                steps.pop_back();
                remove_copies();
                return StorageStatus::error;
            }
        } else {
            step.version = t.version;
            steps.push_back(std::move(step));
        }
        step_lock.push_back(i);
    }
    if (steps.empty()) return StorageStatus::ok;

    if (steps.size() == 1) {
        if (!apply_steps(steps, error)) {
            remove_copies();
            return StorageStatus::error;
        }
        if (!sync_directory(directory, error)) {
            error += " (the change is made but may not survive a system crash)";
            return StorageStatus::error;
        }
        return StorageStatus::ok;
    }

    // Several tables.  The notes go first: from the moment the record is in
    // place, whoever takes one of these locks must know of it, or it might
    // commit over a table that the record's recovery later replaces.  Then
    // the record, whole and on disk before any rename, under a new copy's
    // name until it is complete.
    std::string tag;
    if (!random_tag(tag, error)) {
        remove_copies();
        return StorageStatus::error;
    }
    const std::string record = std::string(record_prefix) + tag;
    const std::string record_path = join(directory, record);
    const std::string record_fresh =
        join(directory, "." + steps.front().target + std::string(new_infix) + tag);
    const std::string record_text = format_record(steps);
    auto undo = [&] {
        remove_copies();
        std::string ignored; // a note left names no record: it is cleared when met
        for (size_t k : step_lock)
            (void)locks[k].clear_note(ignored);
        return StorageStatus::error;
    };
    for (size_t k : step_lock)
        if (!locks[k].write_note(record, error)) return undo();
    if (!write_new_file(record_fresh, record_text, error)) return undo();
    if (::rename(record_fresh.c_str(), record_path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(record_fresh.c_str());
        undo();
        error = record_path + ": cannot put the commit record in place: " + system_text(saved);
        return StorageStatus::error;
    }
    if (!sync_directory(directory, error)) {
        if (::unlink(record_path.c_str()) == 0) return undo();
        error += " (the commit is finished by the next recovery)";
        return StorageStatus::error;
    }
    // From here on the commit happens: if this process stops, recovery
    // finishes it.  Nothing below allocates unless it fails.
    if (!apply_steps(steps, error) || !sync_directory(directory, error)) {
        error += " (the commit is finished by the next recovery)";
        return StorageStatus::error;
    }
    if (::unlink(record_path.c_str()) != 0) {
        const int saved = errno;
        error = record_path + ": cannot remove the commit record: " + system_text(saved);
        return StorageStatus::error;
    }
    for (size_t k : step_lock)
        if (!locks[k].clear_note(error)) return StorageStatus::error;
    return StorageStatus::ok;
}

namespace {

bool write_copy(const std::string &path, const Transaction::Entry &t, std::string &error) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int saved = errno;
        error = path + ": cannot create: " + system_text(saved);
        return false;
    }
    CsvWriter writer;
    CsvWriteOptions options;
    options.delimiter = t.options.delimiter;
    options.crlf = t.data.crlf;
    bool ok = writer.start(fd, path, options, error);
    if (ok && t.data.bom) ok = writer.write_bom(error);
    if (ok && t.options.header && (!t.data.header.empty() || !t.data.rows.empty()))
        ok = writer.write_row(t.data.header, error);
    for (size_t i = 0; ok && i < t.data.rows.size(); ++i)
        ok = writer.write_row(t.data.rows[i], error);
    if (ok) ok = writer.flush(error);
    int saved = 0;
    const char *what = nullptr;
    // The old file's owner and group where this process may give them (a
    // privileged one, or the group for its own file); otherwise the new
    // file is the writer's, as any rewrite by an editor would leave it.
    if (ok && t.owned && (t.owner != ::geteuid() || t.group != ::getegid()) &&
        ::fchown(fd, t.owner, t.group) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), t.group);
    // After the owner: a change of owner may clear the set-id bits.
    if (ok && ::fchmod(fd, t.mode) != 0) {
        saved = errno;
        what = "cannot set the permissions";
    } else if (ok && ::fsync(fd) != 0) {
        saved = errno;
        what = "cannot flush";
    }
    if (::close(fd) != 0 && ok && what == nullptr) {
        saved = errno;
        what = "cannot write";
    }
    if (!ok || what != nullptr) {
        ::unlink(path.c_str());
        if (what) error = path + ": " + what + ": " + system_text(saved);
        return false;
    }
    return true;
}

} // namespace

} // namespace qbcsv
