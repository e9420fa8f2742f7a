// The trace log: one line per event, formatted whole in memory and written
// with one write(2), so lines of several threads or processes never mix.
#include "qbsupp/trace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "internal/alloc.h"
#include "internal/fileio.h"
#include "internal/registry.h"

namespace qbsupp {
namespace {

std::atomic<uint32_t> error_mask{0};

constexpr int prefix_width = 30;
constexpr char mask_text[] = "********";

// A trace line being built: on the stack while short, in the general
// allocator beyond.  When memory runs out the line is cut, but always ends
// with its newline.
class Line {
  public:
    Line() = default;
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;
    ~Line() {
        if (data_ != local_)
            sys_free(data_);
    }

    void append(const char *text, size_t n) {
        if (n == 0 || cut_)
            return;
        if (size_ + n + 1 > capacity_ && !grow(size_ + n + 1)) {
            size_t room = capacity_ - 1 - size_;
            std::memcpy(data_ + size_, text, room);
            size_ += room;
            cut_ = true;
            return;
        }
        std::memcpy(data_ + size_, text, n);
        size_ += n;
    }
    void append(const char *text) { append(text, std::strlen(text)); }
    void append(char c) { append(&c, 1); }

    void appendf(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char piece[160];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        if (n > 0)
            append(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n)
                                                                : sizeof piece - 1);
    }

    // The newline always fits: one byte is kept for it.
    void end() { data_[size_++] = '\n'; }

    const char *data() const { return data_; }
    size_t size() const { return size_; }

  private:
    bool grow(size_t need) {
        size_t grown = capacity_ * 2;
        while (grown < need)
            grown *= 2;
        char *p =
            static_cast<char *>(data_ == local_ ? sys_malloc(grown) : sys_realloc(data_, grown));
        if (!p)
            return false;
        if (data_ == local_)
            std::memcpy(p, local_, size_);
        data_ = p;
        capacity_ = grown;
        return true;
    }

    char local_[1024];
    char *data_ = local_;
    size_t size_ = 0;
    size_t capacity_ = sizeof local_;
    bool cut_ = false;
};

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// If an attribute "PWD =" begins at `at`, the offset just past its "=".
size_t password_key_end(const char *text, size_t at, size_t n) {
    size_t i = at;
    while (i < n && is_blank(text[i]))
        ++i;
    if (n - i < 3 || lower(text[i]) != 'p' || lower(text[i + 1]) != 'w' ||
        lower(text[i + 2]) != 'd')
        return 0;
    i += 3;
    while (i < n && is_blank(text[i]))
        ++i;
    return (i < n && text[i] == '=') ? i + 1 : 0;
}

// The end of the value that starts at `at`: a braced value runs to its
// closing brace ("}}" stands for one brace), any other to the next ";".
size_t value_end(const char *text, size_t at, size_t n) {
    size_t i = at;
    while (i < n && is_blank(text[i]))
        ++i;
    if (i < n && text[i] == '{') {
        for (++i; i < n; ++i) {
            if (text[i] != '}')
                continue;
            if (i + 1 < n && text[i + 1] == '}') {
                ++i;
                continue;
            }
            return i + 1;
        }
        return n;
    }
    const void *semicolon = std::memchr(text + at, ';', n - at);
    return semicolon ? static_cast<size_t>(static_cast<const char *>(semicolon) - text) : n;
}

// Appends n characters of text with every password value masked.
void append_masked(Line &out, const char *text, size_t n) {
    size_t at = 0; // start of the current attribute
    while (at < n) {
        size_t key_end = password_key_end(text, at, n);
        if (key_end) {
            out.append(text + at, key_end - at);
            out.append(mask_text, sizeof mask_text - 1);
            at = value_end(text, key_end, n);
            if (at >= n)
                return;
        }
        const void *semicolon = std::memchr(text + at, ';', n - at);
        size_t stop =
            semicolon ? static_cast<size_t>(static_cast<const char *>(semicolon) - text) + 1 : n;
        out.append(text + at, stop - at);
        at = stop;
    }
}

void append_quoted(Line &out, const char *text, size_t n) {
    out.append('"');
    append_masked(out, text, n);
    out.append('"');
}

// The name of an ODBC return code.
void append_return_code(Line &out, int code) {
    switch (code) {
    case 0:
        out.append("SQL_SUCCESS");
        break;
    case 1:
        out.append("SQL_SUCESS_WITH_INFO");
        break;
    case -1:
        out.append("SQL_ERROR");
        break;
    case -2:
        out.append("SQL_INVALID_HANDLE");
        break;
    case 2:
        out.append("SQL_STILL_EXECUTING");
        break;
    case 99:
        out.append("SQL_NEED_DATA");
        break;
    case 100:
        out.append("SQL_NO_DATA");
        break;
    default:
        out.appendf("UNKNOWN=%d", code);
        break;
    }
}

constexpr int sql_nts = -3;

// Formats the whole line: prefix, directives, newline.
void format_line(Line &out, const char *file, int line, const char *format, va_list args) {
    size_t start = out.size();
    // The file name goes in as it is: a build path may be longer than any
    // formatting piece.
    out.appendf("[%d]", static_cast<int>(::getpid()));
    out.append(file ? file : "(null)");
    out.appendf("@%04d", line);
    for (size_t width = out.size() - start; width < prefix_width; ++width)
        out.append(' ');
    out.append(':');
    if (!format) {
        out.append("<NULL FORMAT>");
        out.end();
        return;
    }
    const char *p = format;
    while (*p) {
        const char *percent = std::strchr(p, '%');
        if (!percent) {
            out.append(p);
            break;
        }
        out.append(p, static_cast<size_t>(percent - p));
        p = percent + 1;
        if (*p == '\0')
            break;
        char directive = *p++;
        if (directive == '*') {
            if (*p == '\0')
                break;
            char target = *p++;
            if (target == 'I') {
                auto *value = va_arg(args, int32_t *);
                if (value)
                    out.appendf("%p->%d", static_cast<void *>(value), static_cast<int>(*value));
                else
                    out.append("<NULLPTR>");
            } else if (target == 'h') {
                auto *value = va_arg(args, void **);
                if (value)
                    out.appendf("%p->%p", static_cast<void *>(value), *value);
                else
                    out.append("<NULLPTR>");
            } else if (target == 'S') {
                const char *text = va_arg(args, const char *);
                auto *length = va_arg(args, int16_t *);
                if (text) {
                    int n = length ? *length : sql_nts;
                    if (n == sql_nts)
                        append_quoted(out, text, std::strlen(text));
                    else if (n >= 0)
                        append_quoted(out, text, strnlen(text, static_cast<size_t>(n)));
                    else
                        out.append("\"????\"");
                } else {
                    out.append("<NULLSTR>");
                }
                if (length)
                    out.appendf("{%p->%d}", static_cast<void *>(length), static_cast<int>(*length));
                else
                    out.append("{NULL}");
            }
            continue;
        }
        switch (directive) {
        case 'U':
            out.appendf("%u", va_arg(args, unsigned int));
            break;
        case 'u':
            out.appendf("%u", static_cast<unsigned>(static_cast<uint16_t>(va_arg(args, int))));
            break;
        case 'I':
            out.appendf("%d", static_cast<int>(va_arg(args, int32_t)));
            break;
        case 'i':
            out.appendf("%d", static_cast<int>(static_cast<int16_t>(va_arg(args, int))));
            break;
        case 'p':
        case 'h':
            out.appendf("%p", va_arg(args, void *));
            break;
        case 's': {
            const char *text = va_arg(args, const char *);
            if (text) {
                out.appendf("%p->", static_cast<const void *>(text));
                append_masked(out, text, std::strlen(text));
            } else {
                out.append("<NULLPTR>");
            }
            break;
        }
        case 'e':
            append_return_code(out, va_arg(args, int));
            break;
        case 'S': {
            const char *text = va_arg(args, const char *);
            int n = static_cast<int16_t>(va_arg(args, int));
            if (n == sql_nts) {
                if (text)
                    append_quoted(out, text, std::strlen(text));
                else
                    out.append("<NULL>");
                out.append("{SQL_NTS}");
            } else if (n >= 0) {
                if (text)
                    append_quoted(out, text, strnlen(text, static_cast<size_t>(n)));
                else
                    out.append("<NULL>");
                out.appendf("{%d}", n);
            } else {
                out.appendf("\"????\"{%d}", n);
            }
            break;
        }
        default: // unknown directives write nothing and take nothing
            break;
        }
    }
    out.end();
}

// The "log_file" setting, kept while the profile file stays the same.
struct TargetCache {
    std::mutex lock;
    bool valid = false;
    char config_file[QB_PROFILE_NAME_SIZE] = "";
    bool present = false; // the profile existed when read
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {0, 0};
    char log_file[PATH_MAX] = "";
};

TargetCache target_cache;

bool same_file(const TargetCache &c, bool present, const struct stat &info) {
    if (c.present != present)
        return false;
    if (!present)
        return true;
    return c.device == info.st_dev && c.inode == info.st_ino && c.size == info.st_size &&
           c.modified.tv_sec == info.st_mtim.tv_sec && c.modified.tv_nsec == info.st_mtim.tv_nsec;
}

// Copies the log file's name for `context` into `out` ("" for the standard
// error stream).
void log_target(const ProfileContext *shared, char *out, size_t size) {
    ProfileContext own;
    copy_profile(&own, shared);
    ProfileContext *context = &own;
    struct stat info;
    bool present = ::stat(context->config_file, &info) == 0;
    std::lock_guard<std::mutex> hold(target_cache.lock);
    TargetCache &c = target_cache;
    if (!c.valid || std::strcmp(c.config_file, context->config_file) != 0 ||
        !same_file(c, present, info)) {
        c.log_file[0] = '\0';
        if (present && get_profile_string(context, QB_PROFILE_BRACES, "settings", "log_file", "",
                                          c.log_file, sizeof c.log_file) != 0) {
            // Not kept: the next line tries again.
            c.valid = false;
            c.log_file[0] = '\0';
            safe_strcpy(out, "", static_cast<int32_t>(size));
            return;
        }
        safe_strcpy(c.config_file, context->config_file, sizeof c.config_file);
        c.present = present;
        if (present) {
            c.device = info.st_dev;
            c.inode = info.st_ino;
            c.size = info.st_size;
            c.modified = info.st_mtim;
        }
        c.valid = true;
    }
    safe_strcpy(out, c.log_file, static_cast<int32_t>(size));
}

void write_line(ProfileContext *context, const Line &line) {
    char path[PATH_MAX];
    log_target(context, path, sizeof path);
    if (path[0] != '\0') {
        int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)write_all(fd, line.data(), line.size());
            ::close(fd);
            return;
        }
    }
    (void)write_all(STDERR_FILENO, line.data(), line.size());
}

} // namespace
} // namespace qbsupp

using namespace qbsupp;

uint32_t set_error_mask(uint32_t mask) {
    return error_mask.exchange(mask);
}

uint32_t get_error_mask(void) {
    return error_mask.load(std::memory_order_relaxed);
}

void log_message(const char *file, int line, uint32_t mask, const char *format, ...) {
    if ((error_mask.load(std::memory_order_relaxed) & mask) == 0)
        return;
    ProfileContext context;
    init_profile(&context);
    va_list args;
    va_start(args, format);
    _log_message(file, line, mask, &context, format, args);
    va_end(args);
}

void _log_message(const char *file, int line, uint32_t /*mask*/, ProfileContext *context,
                  const char *format, va_list arguments) {
    int saved_errno = errno; // tracing never changes what the driver sees
    ProfileContext fallback;
    if (!context) {
        init_profile(&fallback);
        context = &fallback;
    }
    Line out;
    va_list args;
    va_copy(args, arguments);
    format_line(out, file, line, format, args);
    va_end(args);
    write_line(context, out);
    errno = saved_errno;
}
