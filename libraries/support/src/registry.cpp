// The data-source profile: reading a value, and rewriting the file to set
// one without ever leaving it half-written.
//
// Both directions read the whole file into memory (profiles are small) and
// walk it line by line, so a line of any length is one line.  A rewrite
// builds the new content in memory, writes it to a fresh file beside the
// profile, flushes it to disk and renames it over the profile; the backup
// ("name~") is written the same way first, from the bytes that were read.
#include "qbsupp/profile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal/alloc.h"
#include "internal/fileio.h"
#include "internal/registry.h"

namespace qbsupp {

void safe_strcpy(char *output, const char *text, int32_t size) {
    if (!output || size < 1)
        return;
    if (!text) {
        output[0] = '\0';
        return;
    }
    size_t keep = std::strlen(text);
    if (keep > static_cast<size_t>(size) - 1)
        keep = static_cast<size_t>(size) - 1;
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
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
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
    if (!name)
        return false;
    for (const char *p = s.begin; p < s.end; ++p, ++name)
        if (*name == '\0' || lower(*p) != lower(*name))
            return false;
    return *name == '\0';
}

// Walks the lines of a text.  `line` excludes the newline; `raw` includes it
// when present.
class Lines {
  public:
    Lines(const char *data, size_t size) : at_(data), end_(data + size) {}
    bool next(Slice &line, Slice &raw) {
        if (at_ >= end_)
            return false;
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
    if (line.empty())
        return p;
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
    if (!eq)
        return p;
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
        if (need <= capacity_)
            return true;
        size_t grown = capacity_ ? capacity_ * 2 : 4096;
        while (grown < need)
            grown *= 2;
        void *p = sys_realloc(data_, grown);
        if (!p)
            return false;
        data_ = static_cast<char *>(p);
        capacity_ = grown;
        return true;
    }
    bool append(const char *p, size_t n) {
        if (n == 0)
            return true;
        if (!reserve(size_ + n))
            return false;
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

// Reads the whole file into `content`; its status into `info`.  Returns 0,
// or -1 with error_text set and errno saying why (ENOENT: no such file).
int read_profile(ProfileContext *context, const char *name, Bytes &content, struct stat &info) {
    int fd = -1;
    auto fail = [&](bool at_open, int error) {
        if (fd >= 0)
            ::close(fd);
        if (at_open)
            set_error(context, "Failed to open %s for input, %s", name, system_text(error));
        else
            set_error(context, "Failed to read %s, %s", name, system_text(error));
        errno = error;
        return -1;
    };
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(true, errno);
    if (::fstat(fd, &info) != 0)
        return fail(true, errno);
    for (;;) {
        if (content.capacity() - content.size() < 4096 && !content.reserve(content.size() + 4096))
            return fail(false, ENOMEM);
        size_t room = content.capacity() - content.size();
        ssize_t n = ::read(fd, content.data() + content.size(), room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(false, errno);
        if (n == 0)
            break;
        content.resize(content.size() + static_cast<size_t>(n));
    }
    ::close(fd);
    return 0;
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
        if (fd >= 0)
            ::close(fd);
        ::unlink(fresh);
        if (at_open)
            set_error(context, "Failed to open %s for output, %s", fresh, system_text(error));
        else
            set_error(context, "Failed to write %s, %s", fresh, system_text(error));
        return -1;
    };
    if (::fchmod(fd, like.st_mode & 07777) != 0)
        return fail(true, errno);
    struct stat mine;
    if (::fstat(fd, &mine) == 0 && (mine.st_uid != like.st_uid || mine.st_gid != like.st_gid))
        (void)!::fchown(fd, like.st_uid, like.st_gid); // only where allowed (root)
    if (write_all(fd, data, size) != size)
        return fail(false, errno);
    if (sys_fsync(fd) != 0)
        return fail(false, errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail(false, errno);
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
            if (!out.append(raw))
                return false;
            continue;
        }
        Parsed p = parse_line(line, mode);
        bool header = p.kind == Parsed::header_of_mode || p.kind == Parsed::header_other;
        if (header) {
            if (in_section && saw_entry) {
                // The section ends without the key: add it before this header.
                if (!add_entry(own_key, value, "\n\n"))
                    return false;
                done = true;
                if (!out.append(raw))
                    return false;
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
            if (!out.append(raw))
                return false;
            continue;
        }
        if (in_section && p.kind == Parsed::entry) {
            saw_entry = true;
            if (same_name(p.key, key)) {
                if (!add_entry(p.key, value, "\n"))
                    return false;
                done = true;
                continue;
            }
            if (!out.append(p.key) || !out.append(" = ") || !out.append(p.value) ||
                !out.append('\n'))
                return false;
            continue;
        }
        if (!out.append(raw))
            return false;
    }
    if (!done && in_section && saw_entry) {
        if (out.size() > 0 && out.data()[out.size() - 1] != '\n' && !out.append('\n'))
            return false;
        if (!add_entry(own_key, value, "\n"))
            return false;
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
    if (context)
        init_profile(context);
    return context;
}

void close_registry(ProfileContext *context) {
    sys_free(context);
}

int32_t set_config(ProfileContext *context, const char *file_name) {
    if (!context)
        return -1;
    if (!file_name || std::strlen(file_name) >= sizeof context->config_file) {
        set_error(context, "Profile file name %s", file_name ? "too long" : "missing");
        return -1;
    }
    safe_strcpy(context->config_file, file_name, sizeof context->config_file);
    return 0;
}

int32_t set_dsn(ProfileContext *context, const char *dsn) {
    if (!context)
        return -1;
    if (dsn && std::strlen(dsn) >= sizeof context->dsn) {
        set_error(context, "Data source name too long");
        return -1;
    }
    safe_strcpy(context->dsn, dsn, sizeof context->dsn);
    return 0;
}

void set_ini_function(ProfileContext *context, qb_ini_function reader) {
    if (context)
        context->ini_function = reader;
}

int32_t get_profile_string(ProfileContext *context, int32_t mode, const char *section,
                           const char *key, const char *default_value, char *output, int32_t size) {
    if (!context)
        return -1;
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
    Bytes content;
    struct stat info;
    if (read_profile(context, context->config_file, content, info) != 0)
        return -1;
    if (!section || !key)
        return 0;

    Lines lines(content.data(), content.size());
    Slice line, raw;
    bool entered = false, in_section = false;
    while (lines.next(line, raw)) {
        Parsed p = parse_line(line, mode);
        switch (p.kind) {
        case Parsed::header_of_mode:
            if (entered)
                return 0; // the section is over: the default stands
            in_section = p.closed && same_name(p.name, section);
            entered = in_section;
            break;
        case Parsed::header_other:
            in_section = false;
            break;
        case Parsed::entry:
            if (in_section && !p.value.empty() && same_name(p.key, key)) {
                if (output && size > 0) {
                    size_t keep = p.value.size();
                    if (keep > static_cast<size_t>(size) - 1)
                        keep = static_cast<size_t>(size) - 1;
                    std::memcpy(output, p.value.begin, keep);
                    output[keep] = '\0';
                    keep = std::strlen(output); // a NUL inside the value ends it
                    while (keep > 0 && is_blank(output[keep - 1]))
                        output[--keep] = '\0';
                }
                return 0;
            }
            break;
        default:
            break;
        }
    }
    return 0;
}

int32_t set_profile_string(ProfileContext *context, int32_t mode, const char *section,
                           const char *key, const char *value) {
    if (!context)
        return -1;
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
    if (read_profile(context, target, content, info) != 0)
        return -1;
    Bytes updated;
    if (!rewrite(content, mode, section, key, value, updated)) {
        set_error(context, "Failed to rewrite %s, %s", target, system_text(ENOMEM));
        return -1;
    }
    char backup[QB_PROFILE_NAME_SIZE + 1];
    std::snprintf(backup, sizeof backup, "%s~", context->config_file);
    if (replace_file(context, backup, content.data(), content.size(), info) != 0)
        return -1;
    return replace_file(context, target, updated.data(), updated.size(), info);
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
