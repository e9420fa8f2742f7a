// The data-source profile: reading a value, and rewriting the file to set
// one without ever leaving it half-written.
//
// Both directions read the whole file into memory (profiles are small) and
// walk it line by line, so a line of any length is one line.  A rewrite
// builds the new content in memory, writes it to a fresh file beside the
// profile, flushes it to disk and renames it over the profile; the backup
// ("name~") is written the same way first, from the bytes that were read.
//
// Reads go through a cache of parsed copies (a few files, by name): each
// copy holds the file's bytes and a hash of its section headers, and is
// keyed on the device, inode, size and the modification and status-change
// times (nanoseconds) the file had while it was read.  Every read takes the
// file's status once (forcing a revalidation on network file systems) and
// answers from the copy when the key is the same; otherwise it reads the
// file as before.  A copy is trusted only when the file had stood still for
// a settle time before it was read: two writes within one tick of a coarse
// file-system clock that keep the size would leave the key unchanged.
//
// Locking: the copies are immutable once published; readers take the cache
// lock shared while they look one up, a miss reads and parses the file with
// no lock held and then takes it exclusively to publish.  Cache memory comes
// straight from the platform's allocator: it lives as long as the process,
// like the parsed copies it holds, and a failure only means "not cached".
#include "qbsupp/profile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "internal/alloc.h"
#include "internal/fileio.h"
#include "internal/registry.h"
#include "internal/text.h"

namespace qbsupp {

void safe_strcpy(char *output, const char *text, int32_t size) {
    if (!output || size < 1) return;
    if (!text) {
        output[0] = '\0';
        return;
    }
    size_t keep = std::strlen(text);
    if (keep > static_cast<size_t>(size) - 1) keep = static_cast<size_t>(size) - 1;
    std::memmove(output, text, keep); // the output may be the text itself
    output[keep] = '\0';
}

namespace {

constexpr char default_config[] = "odbc.ini";
static_assert(sizeof default_config <= QB_PROFILE_NAME_SIZE);

// Header brackets by mode.
constexpr char opening[3] = {'{', '(', '['};
constexpr char closing[3] = {'}', ')', ']'};

bool valid_mode(int32_t mode) {
    return mode >= 0 && mode <= 2;
}
bool is_opening(char c) {
    return c == '{' || c == '(' || c == '[';
}
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A piece of a line: [begin, end).
struct Slice {
    const char *begin;
    const char *end;
    size_t size() const { return static_cast<size_t>(end - begin); }
    bool empty() const { return begin == end; }
};

Slice trim_end(Slice s) {
    while (s.end > s.begin && is_blank(s.end[-1]))
        --s.end;
    return s;
}

Slice trim_start(Slice s) {
    while (s.begin < s.end && is_blank(*s.begin))
        ++s.begin;
    return s;
}

// Case-blind equality of a slice and a NUL-terminated name.
bool same_name(Slice s, const char *name) {
    return name && text::ascii_equal_nocase(s.begin, s.size(), name, std::strlen(name));
}

// Walks the lines of a text.  `line` excludes the newline; `raw` includes it
// when present.
class Lines {
  public:
    Lines(const char *data, size_t size) : at_(data), end_(data + size) {}
    bool next(Slice &line, Slice &raw) {
        if (at_ >= end_) return false;
        const char *nl = static_cast<const char *>(std::memchr(at_, '\n', end_ - at_));
        const char *stop = nl ? nl : end_;
        line = {at_, stop};
        raw = {at_, nl ? nl + 1 : end_};
        at_ = raw.end;
        return true;
    }

  private:
    const char *at_;
    const char *end_;
};

// What a line is, for a given mode.
struct Parsed {
    enum Kind { other, comment, header_of_mode, header_other, entry } kind = other;
    Slice name{}; // header_of_mode with its closing bracket: the section name
    bool closed = false;
    Slice key{};   // entry: the key without trailing blanks
    Slice value{}; // entry: the value without leading and trailing blanks
};

Parsed parse_line(Slice line, int32_t mode) {
    Parsed p;
    if (line.empty()) return p;
    char first = *line.begin;
    if (first == '#') {
        p.kind = Parsed::comment;
        return p;
    }
    if (is_opening(first)) {
        if (first != opening[mode]) {
            p.kind = Parsed::header_other;
            return p;
        }
        p.kind = Parsed::header_of_mode;
        const char *close =
            static_cast<const char *>(std::memchr(line.begin + 1, closing[mode], line.size() - 1));
        if (close) {
            p.closed = true;
            p.name = {line.begin + 1, close};
        }
        return p;
    }
    const char *eq = static_cast<const char *>(std::memchr(line.begin, '=', line.size()));
    if (!eq) return p;
    p.kind = Parsed::entry;
    p.key = trim_end({line.begin, eq});
    p.value = trim_end(trim_start({eq + 1, line.end}));
    return p;
}

// A growable byte buffer in the general allocator.
class Bytes {
  public:
    Bytes() = default;
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    ~Bytes() { sys_free(data_); }

    bool reserve(size_t need) {
        if (need <= capacity_) return true;
        size_t grown = capacity_ ? capacity_ * 2 : 4096;
        while (grown < need)
            grown *= 2;
        void *p = sys_realloc(data_, grown);
        if (!p) return false;
        data_ = static_cast<char *>(p);
        capacity_ = grown;
        return true;
    }
    bool append(const char *p, size_t n) {
        if (n == 0) return true;
        if (!reserve(size_ + n)) return false;
        std::memcpy(data_ + size_, p, n);
        size_ += n;
        return true;
    }
    bool append(Slice s) { return append(s.begin, s.size()); }
    bool append(const char *text) { return append(text, std::strlen(text)); }
    bool append(char c) { return append(&c, 1); }

    char *data() { return data_; }
    const char *data() const { return data_; }
    size_t size() const { return size_; }
    void resize(size_t n) { size_ = n; }
    size_t capacity() const { return capacity_; }

  private:
    char *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

void set_error(ProfileContext *context, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

void set_error(ProfileContext *context, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(context->error_text, sizeof context->error_text, format, args);
    va_end(args);
}

const char *system_text(int error) {
    // strerror_r's GNU form returns the text (maybe in the buffer it gets).
    static thread_local char buffer[128];
    return strerror_r(error, buffer, sizeof buffer);
}

// What identifies one state of a file: a different file under the name,
// or any change of its content or status, gives another key.
struct FileKey {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_s = 0;
    int64_t changed_s = 0;
    uint32_t modified_ns = 0;
    uint32_t changed_ns = 0;
    bool operator==(const FileKey &) const = default;
};

constexpr unsigned key_fields = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;

// Only a regular file has a key: what a pipe or a device gives is not kept.
bool key_from(const struct statx &s, FileKey &key) {
    if ((s.stx_mask & key_fields) != key_fields || !S_ISREG(s.stx_mode)) return false;
    key.device = (static_cast<uint64_t>(s.stx_dev_major) << 32) | s.stx_dev_minor;
    key.inode = s.stx_ino;
    key.size = static_cast<int64_t>(s.stx_size);
    key.modified_s = s.stx_mtime.tv_sec;
    key.modified_ns = s.stx_mtime.tv_nsec;
    key.changed_s = s.stx_ctime.tv_sec;
    key.changed_ns = s.stx_ctime.tv_nsec;
    return true;
}

// The key of the file a name leads to now.  The status is fetched afresh
// even where a network file system would answer from its attribute cache.
bool key_of_path(const char *name, FileKey &key) {
    struct statx s;
    return ::statx(AT_FDCWD, name, AT_STATX_FORCE_SYNC, key_fields, &s) == 0 && key_from(s, key);
}

bool key_of_fd(int fd, FileKey &key) {
    struct statx s;
    return ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, key_fields, &s) == 0 &&
           key_from(s, key);
}

// The state a read saw: `stable` when the file kept one key from before
// the first byte was read to after the last.
struct ReadState {
    FileKey key;
    bool stable = false;
};

// Reads the whole file into `content`; its status into `info` (and, with
// `state`, the key it had throughout).  Returns 0, or -1 with error_text set
// and errno saying why (ENOENT: no such file).
int read_profile(ProfileContext *context, const char *name, Bytes &content, struct stat &info,
                 ReadState *state = nullptr) {
    int fd = -1;
    auto fail = [&](bool at_open, int error) {
        if (fd >= 0) ::close(fd);
        if (at_open)
            set_error(context, "Failed to open %s for input, %s", name, system_text(error));
        else
            set_error(context, "Failed to read %s, %s", name, system_text(error));
        errno = error;
        return -1;
    };
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(true, errno);
    if (::fstat(fd, &info) != 0) return fail(true, errno);
    FileKey before;
    bool keyed = state && key_of_fd(fd, before);
    for (;;) {
        if (content.capacity() - content.size() < 4096 && !content.reserve(content.size() + 4096))
            return fail(false, ENOMEM);
        size_t room = content.capacity() - content.size();
        ssize_t n = ::read(fd, content.data() + content.size(), room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(false, errno);
        if (n == 0) break;
        content.resize(content.size() + static_cast<size_t>(n));
    }
    if (keyed && key_of_fd(fd, state->key))
        state->stable =
            state->key == before && state->key.size == static_cast<int64_t>(content.size());
    ::close(fd);
    return 0;
}

// Copies a found value into the output: cut at size - 1 characters, ended
// at a NUL inside the value, without trailing blanks.
void deliver(Slice value, char *output, int32_t size) {
    if (!output || size < 1) return;
    size_t keep = value.size();
    if (keep > static_cast<size_t>(size) - 1) keep = static_cast<size_t>(size) - 1;
    std::memcpy(output, value.begin, keep);
    output[keep] = '\0';
    keep = std::strlen(output);
    while (keep > 0 && is_blank(output[keep - 1]))
        output[--keep] = '\0';
}

// Looks for `key` among the entry lines of a section's body (the lines
// between its header and the next header of any style): the first entry of
// that key with a value gives it.
bool find_in_body(const char *begin, const char *end, const char *key, char *output, int32_t size) {
    Lines lines(begin, static_cast<size_t>(end - begin));
    Slice line, raw;
    while (lines.next(line, raw)) {
        Parsed p = parse_line(line, QB_PROFILE_BRACES); // no header lies in a body
        if (p.kind == Parsed::entry && !p.value.empty() && same_name(p.key, key)) {
            deliver(p.value, output, size);
            return true;
        }
    }
    return false;
}

// A header line: its style (the mode whose bracket opens it), and whether
// it is closed, with the name between its brackets.
struct Header {
    int32_t style;
    bool closed;
    Slice name;
};

bool header_of(Slice line, Header &header) {
    if (line.empty() || !is_opening(*line.begin)) return false;
    header.style = *line.begin == '{'   ? QB_PROFILE_BRACES
                   : *line.begin == '(' ? QB_PROFILE_PARENS
                                        : QB_PROFILE_BRACKETS;
    Parsed p = parse_line(line, header.style);
    header.closed = p.closed;
    header.name = p.name;
    return true;
}

// The body of a section, found by walking the file: the first closed header
// of the mode's style with the section's name opens it (a later header of
// that name is never searched) and the next header of any style ends it.
bool locate_section(const char *data, size_t size, int32_t mode, const char *section, Slice &body) {
    Lines lines(data, size);
    Slice line, raw;
    bool open = false;
    while (lines.next(line, raw)) {
        Header h;
        if (!header_of(line, h)) continue;
        if (open) {
            body.end = line.begin;
            return true;
        }
        if (h.style == mode && h.closed && same_name(h.name, section)) {
            open = true;
            body = {raw.end, data + size};
        }
    }
    return open;
}

// ---- The cache of parsed profiles ----

// A section as the cache keeps it: offsets into the copy's bytes.
struct CachedSection {
    uint32_t name;
    uint32_t name_size;
    uint32_t body;
    uint32_t body_end;
    int32_t style;
};

// One parsed copy, in one block: this record, its sections, its hash slots
// (section index + 1; 0 is empty) and the file's bytes.
struct CachedProfile {
    char path[QB_PROFILE_NAME_SIZE];
    FileKey key;
    bool trusted;
    std::atomic<uint64_t> used{0};
    size_t size;
    uint32_t section_count;
    uint32_t slot_mask;
    CachedSection *sections;
    uint32_t *slots;
    char *data;
};

constexpr size_t cache_capacity = 8;
// Larger files are read every time (offsets are 32 bits; profiles are small).
constexpr size_t largest_cached = size_t{1} << 26;
constexpr long long default_settle_ns = 2'000'000'000;

SharedLock cache_lock;
CachedProfile *cache[cache_capacity]; // guarded by cache_lock
std::atomic<uint64_t> cache_clock{0};
std::atomic<long long> settle_ns{default_settle_ns};
std::atomic<long> parses{0};

uint32_t hash_name(int32_t style, const char *name, size_t size) {
    uint32_t h = 2166136261u ^ static_cast<uint32_t>(style);
    for (size_t i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(text::ascii_upper(name[i]));
        h *= 16777619u;
    }
    return h;
}

void release(CachedProfile *entry) {
    if (!entry) return;
    entry->~CachedProfile();
    std::free(entry); // from the platform's allocator, as it was taken
}

// Parses `content` into a new copy, or null when memory runs out or the
// file is too large to keep.
CachedProfile *build_copy(const char *path, const char *content, size_t size, const FileKey &key,
                          bool trusted) {
    if (size > largest_cached) return nullptr;
    uint32_t headers = 0;
    {
        Lines lines(content, size);
        Slice line, raw;
        while (lines.next(line, raw))
            headers += !line.empty() && is_opening(*line.begin);
    }
    uint32_t slots = 8;
    while (slots < 2 * headers)
        slots *= 2;
    size_t at_sections =
        (sizeof(CachedProfile) + alignof(CachedSection) - 1) & ~(alignof(CachedSection) - 1);
    size_t at_slots = at_sections + headers * sizeof(CachedSection);
    size_t at_data = at_slots + slots * sizeof(uint32_t);
    char *block = static_cast<char *>(std::malloc(at_data + size + 1));
    if (!block) return nullptr;
    auto *entry = new (block) CachedProfile;
    safe_strcpy(entry->path, path, sizeof entry->path);
    entry->key = key;
    entry->trusted = trusted;
    entry->size = size;
    entry->sections = reinterpret_cast<CachedSection *>(block + at_sections);
    entry->slots = reinterpret_cast<uint32_t *>(block + at_slots);
    entry->data = block + at_data;
    entry->slot_mask = slots - 1;
    std::memcpy(entry->data, content, size);
    entry->data[size] = '\0';
    std::memset(entry->slots, 0, slots * sizeof(uint32_t));

    const char *data = entry->data;
    uint32_t count = 0;
    CachedSection *open = nullptr;
    Lines lines(data, size);
    Slice line, raw;
    while (lines.next(line, raw)) {
        Header h;
        if (!header_of(line, h)) continue;
        if (open) {
            open->body_end = static_cast<uint32_t>(line.begin - data);
            open = nullptr;
        }
        if (!h.closed) continue;
        CachedSection &s = entry->sections[count];
        s = {static_cast<uint32_t>(h.name.begin - data), static_cast<uint32_t>(h.name.size()),
             static_cast<uint32_t>(raw.end - data), static_cast<uint32_t>(size), h.style};
        open = &s;
        // Only the first section of a name and style is ever searched.
        uint32_t i = hash_name(h.style, h.name.begin, h.name.size()) & entry->slot_mask;
        bool first = true;
        for (; entry->slots[i] != 0; i = (i + 1) & entry->slot_mask) {
            const CachedSection &other = entry->sections[entry->slots[i] - 1];
            if (other.style == h.style &&
                text::ascii_equal_nocase(data + other.name, other.name_size, h.name.begin,
                                         h.name.size())) {
                first = false;
                break;
            }
        }
        if (first) entry->slots[i] = count + 1;
        ++count;
    }
    entry->section_count = count;
    return entry;
}

// The value of `key` in `section` of a copy (the output untouched when it
// has none).
void answer_from_copy(const CachedProfile &entry, int32_t mode, const char *section,
                      const char *key, char *output, int32_t size) {
    size_t name_size = std::strlen(section);
    for (uint32_t i = hash_name(mode, section, name_size) & entry.slot_mask; entry.slots[i] != 0;
         i = (i + 1) & entry.slot_mask) {
        const CachedSection &s = entry.sections[entry.slots[i] - 1];
        if (s.style == mode &&
            text::ascii_equal_nocase(entry.data + s.name, s.name_size, section, name_size)) {
            find_in_body(entry.data + s.body, entry.data + s.body_end, key, output, size);
            return;
        }
    }
}

// The value of `key` in `section` of bytes read just now.
void answer_from_bytes(const char *data, size_t size, int32_t mode, const char *section,
                       const char *key, char *output, int32_t size_out) {
    Slice body;
    if (locate_section(data, size, mode, section, body))
        find_in_body(body.begin, body.end, key, output, size_out);
}

// Answers from the cache when it holds a trusted copy of `path` with the
// file's current key.  True when it did.
bool answer_from_cache(const char *path, const FileKey &key, int32_t mode, const char *section,
                       const char *key_name, char *output, int32_t size) {
    std::shared_lock<SharedLock> hold(cache_lock);
    for (CachedProfile *entry : cache) {
        if (!entry || !entry->trusted || !(entry->key == key) ||
            std::strcmp(entry->path, path) != 0)
            continue;
        // The clock moves only when a copy is published, so readers rarely
        // write to the copy they share.
        uint64_t now = cache_clock.load(std::memory_order_relaxed);
        if (entry->used.load(std::memory_order_relaxed) != now)
            entry->used.store(now, std::memory_order_relaxed);
        if (section && key_name) answer_from_copy(*entry, mode, section, key_name, output, size);
        return true;
    }
    return false;
}

// Publishes a copy in place of any older one of the same name (or of the
// least recently used).
void publish(CachedProfile *entry) {
    entry->used.store(cache_clock.fetch_add(1, std::memory_order_relaxed) + 1,
                      std::memory_order_relaxed);
    CachedProfile *victim = nullptr;
    {
        std::lock_guard<SharedLock> hold(cache_lock);
        size_t slot = cache_capacity;
        for (size_t i = 0; i < cache_capacity && slot == cache_capacity; ++i)
            if (cache[i] && std::strcmp(cache[i]->path, entry->path) == 0) slot = i;
        for (size_t i = 0; i < cache_capacity && slot == cache_capacity; ++i)
            if (!cache[i]) slot = i;
        if (slot == cache_capacity) {
            slot = 0;
            for (size_t i = 1; i < cache_capacity; ++i)
                if (cache[i]->used.load(std::memory_order_relaxed) <
                    cache[slot]->used.load(std::memory_order_relaxed))
                    slot = i;
        }
        victim = cache[slot];
        cache[slot] = entry;
    }
    release(victim);
}

void forget_all() {
    CachedProfile *victims[cache_capacity];
    {
        std::lock_guard<SharedLock> hold(cache_lock);
        for (size_t i = 0; i < cache_capacity; ++i) {
            victims[i] = cache[i];
            cache[i] = nullptr;
        }
    }
    for (CachedProfile *victim : victims)
        release(victim);
}

int64_t now_ns() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The directory part of a path, for fsync after a rename ("." for none).
void directory_of(const char *path, char *out, size_t size) {
    const char *slash = std::strrchr(path, '/');
    if (!slash) {
        std::snprintf(out, size, ".");
    } else if (slash == path) {
        std::snprintf(out, size, "/");
    } else {
        std::snprintf(out, size, "%.*s", static_cast<int>(slash - path), path);
    }
}

// Replaces `target` whole with `data`: a fresh file beside it, written,
// flushed to disk and renamed over it, with the permission bits (and, where
// allowed, the owner) of `like`.  Returns 0, or -1 with error_text set and
// the target untouched (the fresh file removed).
int replace_file(ProfileContext *context, const char *target, const char *data, size_t size,
                 const struct stat &like) {
    char fresh[PATH_MAX + 8];
    if (std::snprintf(fresh, sizeof fresh, "%s.XXXXXX", target) >= static_cast<int>(sizeof fresh)) {
        set_error(context, "Failed to open %s for output, %s", target, system_text(ENAMETOOLONG));
        return -1;
    }
    int fd = ::mkostemp(fresh, O_CLOEXEC);
    if (fd < 0) {
        set_error(context, "Failed to open %s for output, %s", fresh, system_text(errno));
        return -1;
    }
    auto fail = [&](bool at_open, int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(fresh);
        if (at_open)
            set_error(context, "Failed to open %s for output, %s", fresh, system_text(error));
        else
            set_error(context, "Failed to write %s, %s", fresh, system_text(error));
        return -1;
    };
    if (::fchmod(fd, like.st_mode & 07777) != 0) return fail(true, errno);
    struct stat mine;
    if (::fstat(fd, &mine) == 0 && (mine.st_uid != like.st_uid || mine.st_gid != like.st_gid))
        (void)!::fchown(fd, like.st_uid, like.st_gid); // only where allowed (root)
    if (write_all(fd, data, size) != size) return fail(false, errno);
    if (sys_fsync(fd) != 0) return fail(false, errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(false, errno);
    if (::rename(fresh, target) != 0) {
        int error = errno;
        ::unlink(fresh);
        set_error(context, "Failed to rename %s to %s, %s", fresh, target, system_text(error));
        return -1;
    }
    // Make the rename itself durable; a failure here loses nothing.
    char directory[PATH_MAX];
    directory_of(target, directory, sizeof directory);
    int dfd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)sys_fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

bool has_line_break(const char *text) {
    return text && std::strpbrk(text, "\r\n");
}

// The new content of the profile: `content` with the key set (see the
// header for the rules).  False when memory runs out.
bool rewrite(const Bytes &content, int32_t mode, const char *section, const char *key,
             const char *value, Bytes &out) {
    Lines lines(content.data(), content.size());
    Slice line, raw;
    bool in_section = false, saw_entry = false, done = false;
    auto add_entry = [&](Slice k, const char *v, const char *tail) {
        return out.append(k) && out.append(" = ") && out.append(v) && out.append(tail);
    };
    const Slice own_key{key, key + std::strlen(key)};
    while (lines.next(line, raw)) {
        if (done) {
            if (!out.append(raw)) return false;
            continue;
        }
        Parsed p = parse_line(line, mode);
        bool header = p.kind == Parsed::header_of_mode || p.kind == Parsed::header_other;
        if (header) {
            if (in_section && saw_entry) {
                // The section ends without the key: add it before this header.
                if (!add_entry(own_key, value, "\n\n")) return false;
                done = true;
                if (!out.append(raw)) return false;
                continue;
            }
            in_section = p.kind == Parsed::header_of_mode && p.closed && same_name(p.name, section);
            saw_entry = false;
            if (p.kind == Parsed::header_of_mode && p.closed) {
                if (!out.append(opening[mode]) || !out.append(p.name) ||
                    !out.append(closing[mode]) || !out.append('\n'))
                    return false;
                continue;
            }
            if (!out.append(raw)) return false;
            continue;
        }
        if (in_section && p.kind == Parsed::entry) {
            saw_entry = true;
            if (same_name(p.key, key)) {
                if (!add_entry(p.key, value, "\n")) return false;
                done = true;
                continue;
            }
            if (!out.append(p.key) || !out.append(" = ") || !out.append(p.value) ||
                !out.append('\n'))
                return false;
            continue;
        }
        if (!out.append(raw)) return false;
    }
    if (!done && in_section && saw_entry) {
        if (out.size() > 0 && out.data()[out.size() - 1] != '\n' && !out.append('\n')) return false;
        if (!add_entry(own_key, value, "\n")) return false;
    }
    return true;
}

} // namespace

void init_profile(ProfileContext *context) {
    std::memset(context, 0, sizeof *context);
    safe_strcpy(context->config_file, default_config, sizeof context->config_file);
}

void copy_profile(ProfileContext *copy, const ProfileContext *context) {
    init_profile(copy);
    std::memcpy(copy->config_file, context->config_file, sizeof copy->config_file);
    copy->config_file[sizeof copy->config_file - 1] = '\0';
    std::memcpy(copy->dsn, context->dsn, sizeof copy->dsn);
    copy->dsn[sizeof copy->dsn - 1] = '\0';
    copy->ini_function = context->ini_function;
}

} // namespace qbsupp

using namespace qbsupp;

ProfileContext *open_registry(void) {
    auto *context = static_cast<ProfileContext *>(sys_malloc(sizeof(ProfileContext)));
    if (context) init_profile(context);
    return context;
}

void close_registry(ProfileContext *context) {
    sys_free(context);
}

int32_t set_config(ProfileContext *context, const char *file_name) {
    if (!context) return -1;
    if (!file_name || std::strlen(file_name) >= sizeof context->config_file) {
        set_error(context, "Profile file name %s", file_name ? "too long" : "missing");
        return -1;
    }
    safe_strcpy(context->config_file, file_name, sizeof context->config_file);
    return 0;
}

int32_t set_dsn(ProfileContext *context, const char *dsn) {
    if (!context) return -1;
    if (dsn && std::strlen(dsn) >= sizeof context->dsn) {
        set_error(context, "Data source name too long");
        return -1;
    }
    safe_strcpy(context->dsn, dsn, sizeof context->dsn);
    return 0;
}

void set_ini_function(ProfileContext *context, qb_ini_function reader) {
    if (context) context->ini_function = reader;
}

int32_t get_profile_string(ProfileContext *context, int32_t mode, const char *section,
                           const char *key, const char *default_value, char *output, int32_t size) {
    if (!context) return -1;
    set_error(context, "Unknown error");
    if (mode == QB_PROFILE_BRACKETS && context->ini_function) {
        context->ini_function(section, key, default_value ? default_value : "", output, size,
                              "ODBC.INI");
        return 0;
    }
    safe_strcpy(output, default_value, size);
    if (!valid_mode(mode)) {
        set_error(context, "Unknown section style %d", static_cast<int>(mode));
        return -1;
    }
    const char *name = context->config_file;
    long long settle = settle_ns.load(std::memory_order_relaxed);
    FileKey now_key;
    if (settle >= 0 && key_of_path(name, now_key) &&
        answer_from_cache(name, now_key, mode, section, key, output, size))
        return 0;

    // Not cached (or changed): read the file, answer from what was read and
    // keep a parsed copy for the next calls.
    int64_t started = now_ns();
    Bytes content;
    struct stat info;
    ReadState state;
    if (read_profile(context, name, content, info, settle >= 0 ? &state : nullptr) != 0) return -1;
    parses.fetch_add(1, std::memory_order_relaxed);
    CachedProfile *copy = nullptr;
    if (state.stable) {
        int64_t changed =
            state.key.changed_s * 1'000'000'000 + static_cast<int64_t>(state.key.changed_ns);
        copy = build_copy(name, content.data(), content.size(), state.key,
                          started - changed >= settle);
    }
    if (section && key) {
        if (copy)
            answer_from_copy(*copy, mode, section, key, output, size);
        else
            answer_from_bytes(content.data(), content.size(), mode, section, key, output, size);
    }
    if (copy) publish(copy);
    return 0;
}

int32_t set_profile_string(ProfileContext *context, int32_t mode, const char *section,
                           const char *key, const char *value) {
    if (!context) return -1;
    set_error(context, "Unknown error");
    if (!valid_mode(mode)) {
        set_error(context, "Unknown section style %d", static_cast<int>(mode));
        return -1;
    }
    if (!section || !key || !value) {
        set_error(context, "Refused to write to %s: missing section, key or value",
                  context->config_file);
        return -1;
    }
    if (has_line_break(section) || has_line_break(key) || has_line_break(value)) {
        set_error(context, "Refused to write to %s: a line break in the section, key or value",
                  context->config_file);
        return -1;
    }
    if (key[0] == '\0' || key[0] == '#' || is_opening(key[0]) || std::strchr(key, '=')) {
        set_error(context, "Refused to write to %s: the key \"%s\" cannot be an entry",
                  context->config_file, key);
        return -1;
    }

    // A profile reached through a symbolic link is rewritten where it lives,
    // so the link stays a link.
    const char *target = context->config_file;
    char resolved[PATH_MAX];
    struct stat link_info;
    if (::lstat(target, &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
        if (!::realpath(target, resolved)) {
            set_error(context, "Failed to open %s for input, %s", target, system_text(errno));
            return -1;
        }
        target = resolved;
    }

    Bytes content;
    struct stat info;
    if (read_profile(context, target, content, info) != 0) return -1;
    Bytes updated;
    if (!rewrite(content, mode, section, key, value, updated)) {
        set_error(context, "Failed to rewrite %s, %s", target, system_text(ENOMEM));
        return -1;
    }
    char backup[QB_PROFILE_NAME_SIZE + 1];
    std::snprintf(backup, sizeof backup, "%s~", context->config_file);
    // Both files change: no parsed copy of either (under any name) may
    // answer again without a fresh look.
    int32_t rc = replace_file(context, backup, content.data(), content.size(), info);
    if (rc == 0) rc = replace_file(context, target, updated.data(), updated.size(), info);
    forget_all();
    return rc;
}

int32_t qbsupp::profile_default(ProfileContext *context, const char *key, char *output,
                                int32_t size) {
    if (context->dsn[0] == '\0')
        return get_profile_string(context, QB_PROFILE_BRACES, "default", key, "", output, size);
    return get_profile_string(context, QB_PROFILE_BRACKETS, context->dsn, key, "", output, size);
}

char *get_default(ProfileContext *context, const char *key, char *output, int32_t size) {
    if (context)
        profile_default(context, key, output, size);
    else
        safe_strcpy(output, "", size);
    return output;
}

const char *registry_error(ProfileContext *context) {
    return context ? context->error_text : nullptr;
}

void qbsupp::register_profile_fork_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)::pthread_atfork([] { cache_lock.lock(); }, [] { cache_lock.unlock(); },
                               [] { cache_lock.reset_in_child(); });
    });
}

namespace {
// Registered at load, before any other family's handlers that call into
// the profile functions.
[[maybe_unused]] const bool fork_handlers_registered = (register_profile_fork_handlers(), true);
} // namespace

long long qbsupp::testing::set_profile_settle_time(long long nanoseconds) {
    long long previous = settle_ns.exchange(nanoseconds);
    forget_all();
    return previous;
}

long qbsupp::testing::profile_reads() {
    return parses.load(std::memory_order_relaxed);
}
