// The trace log: one line per event, formatted whole in memory and written
// with one write(2), so lines of several threads or processes never mix.
#include "qbsupp/trace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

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
        if (data_ != local_) sys_free(data_);
    }

    void append(const char *text, size_t n) {
        if (n == 0 || cut_) return;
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

    // "%d" and "%u" without the printf machinery (lines are formatted on
    // every traced call).
    void append_number(long long value) {
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof digits, value);
        append(digits, static_cast<size_t>(r.ptr - digits));
    }

    // "%p" as the C library writes it ("(nil)", or "0x" and lower-case hex
    // digits), checked once against the C library (any other spelling is
    // left to it).
    void append_pointer(const void *pointer) {
        static const bool usual = [] {
            static const char probe = 0;
            char theirs[32], nil[32], ours[pointer_text_size + 1];
            std::snprintf(nil, sizeof nil, "%p", static_cast<void *>(nullptr));
            std::snprintf(theirs, sizeof theirs, "%p", static_cast<const void *>(&probe));
            ours[pointer_text(ours, &probe)] = '\0';
            return std::strcmp(nil, "(nil)") == 0 && std::strcmp(theirs, ours) == 0;
        }();
        if (!usual) {
            appendf("%p", pointer);
            return;
        }
        if (!pointer) {
            append("(nil)", 5);
            return;
        }
        char text[pointer_text_size];
        append(text, pointer_text(text, pointer));
    }

    // The newline always fits: one byte is kept for it.
    void end() { data_[size_++] = '\n'; }

    const char *data() const { return data_; }
    size_t size() const { return size_; }

  private:
    static constexpr size_t pointer_text_size = 2 + 2 * sizeof(uintptr_t);

    // "0x" and the address in lower-case hex; returns the length.
    static size_t pointer_text(char *out, const void *pointer) {
        out[0] = '0';
        out[1] = 'x';
        auto r = std::to_chars(out + 2, out + pointer_text_size,
                               reinterpret_cast<uintptr_t>(pointer), 16);
        return static_cast<size_t>(r.ptr - out);
    }

    bool grow(size_t need) {
        size_t grown = capacity_ * 2;
        while (grown < need)
            grown *= 2;
        char *p =
            static_cast<char *>(data_ == local_ ? sys_malloc(grown) : sys_realloc(data_, grown));
        if (!p) return false;
        if (data_ == local_) std::memcpy(p, local_, size_);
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
            if (text[i] != '}') continue;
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
            if (at >= n) return;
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
        out.append("UNKNOWN=");
        out.append_number(code);
        break;
    }
}

constexpr int sql_nts = -3;

// The process id in the prefix, read once per process (the
// child of a fork reads its own).
std::atomic<int> cached_pid{0};

int process_id() {
    int pid = cached_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = static_cast<int>(::getpid());
        cached_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// Formats the whole line: prefix, directives, newline.
void format_line(Line &out, const char *file, int line, const char *format, va_list args) {
    size_t start = out.size();
    // The file name goes in as it is: a build path may be longer than any
    // formatting piece.
    out.append('[');
    out.append_number(process_id());
    out.append(']');
    out.append(file ? file : "(null)");
    out.append('@');
    if (line >= 0 && line < 1000)
        out.append("000", line < 10 ? 3 : line < 100 ? 2 : 1);
    else if (line < 0 && line > -100)
        out.append(line > -10 ? "-00" : "-0"); // "%04d" counts the sign in the width
    if (line < 0 && line > -100)
        out.append_number(-static_cast<long long>(line));
    else
        out.append_number(line);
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
        if (*p == '\0') break;
        char directive = *p++;
        if (directive == '*') {
            if (*p == '\0') break;
            char target = *p++;
            if (target == 'I') {
                auto *value = va_arg(args, int32_t *);
                if (value) {
                    out.append_pointer(value);
                    out.append("->", 2);
                    out.append_number(*value);
                } else
                    out.append("<NULLPTR>");
            } else if (target == 'h') {
                auto *value = va_arg(args, void **);
                if (value) {
                    out.append_pointer(value);
                    out.append("->", 2);
                    out.append_pointer(*value);
                } else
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
                if (length) {
                    out.append("{", 1);
                    out.append_pointer(length);
                    out.append("->", 2);
                    out.append_number(*length);
                    out.append('}');
                } else
                    out.append("{NULL}");
            }
            continue;
        }
        switch (directive) {
        case 'U':
            out.append_number(va_arg(args, unsigned int));
            break;
        case 'u':
            out.append_number(static_cast<uint16_t>(va_arg(args, int)));
            break;
        case 'I':
            out.append_number(va_arg(args, int32_t));
            break;
        case 'i':
            out.append_number(static_cast<int16_t>(va_arg(args, int)));
            break;
        case 'p':
        case 'h':
            out.append_pointer(va_arg(args, void *));
            break;
        case 's': {
            const char *text = va_arg(args, const char *);
            if (text) {
                out.append_pointer(text);
                out.append("->", 2);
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
                out.append('{');
                out.append_number(n);
                out.append('}');
            } else {
                out.append("\"????\"{");
                out.append_number(n);
                out.append('}');
            }
            break;
        }
        default: // unknown directives write nothing and take nothing
            break;
        }
    }
    out.end();
}

// ---- The log target ----
//
// The target (the log file named by the profile's "log_file" setting, or
// the standard error stream) is kept open between lines, in one sink for
// the profile last traced to.  What could change it is watched with
// inotify: the profile file, the log file, and every directory on the way
// to each (for a change of the entry that leads on).  The watches are added
// once the log is open, then the setting and the log are checked once more,
// so that no change falls between.  A line asks the kernel whether anything happened (FIONREAD on
// the watch descriptor, no wait); when something did, or when the watches
// cannot be set up (no inotify, a symbolic link as the last component, a
// log that cannot be opened), the line checks by name as before: the
// setting through the profile cache and the log file's identity by stat.
// A name that is relative also depends on the working directory, whose
// identity each line compares.
//
// Locking: a line holds the sink's lock shared while it checks and writes
// (several threads write at once: each line is one write to a file opened
// for appending); a line that finds the sink stale takes the lock
// exclusively to rebuild it, then writes.  Lock order: the sink's lock, then
// the profile cache's.  Fork: the prepare handler takes the lock for
// writing, so no line is half-way; the child closes the inherited
// descriptors (the watch queue is shared with the parent) and starts over.

// A watch and the entry name it is about: the component of the sink's own
// copy of a path that follows the watched directory (length 0: the watched
// file itself).
struct Watch {
    int descriptor;
    const char *name;
    size_t name_size;
};

constexpr size_t max_watches = 64;

constexpr uint32_t profile_events = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
// Not IN_MODIFY: the log changes with every line written to it.
constexpr uint32_t log_events = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t directory_events =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF;

struct Sink {
    SharedLock lock;
    // Set (under the lock shared) by a line that saw a change.
    mutable std::atomic<bool> stale{false};
    // The rest is written under the lock held exclusively.
    bool ready = false;
    char config_file[QB_PROFILE_NAME_SIZE] = "";
    char log_file[PATH_MAX] = ""; // "": the standard error stream
    int log_fd = -1;
    dev_t log_device = 0;
    ino_t log_inode = 0;
    int notify_fd = -1; // -1: check by name on every line
    Watch watches[max_watches];
    size_t watch_count = 0;
    bool relative = false; // some name depends on the working directory
    dev_t cwd_device = 0;
    ino_t cwd_inode = 0;
};

Sink sink;

void close_sink_descriptors(Sink &s) {
    if (s.notify_fd >= 0) ::close(s.notify_fd);
    if (s.log_fd >= 0) ::close(s.log_fd);
    s.notify_fd = -1;
    s.log_fd = -1;
    s.watch_count = 0;
    s.ready = false;
}

void register_fork_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_profile_fork_handlers(); // first: its handlers then run after ours
        (void)::pthread_atfork([] { sink.lock.lock(); }, [] { sink.lock.unlock(); },
                               [] {
                                   close_sink_descriptors(sink);
                                   sink.stale.store(false, std::memory_order_relaxed);
                                   cached_pid.store(0, std::memory_order_relaxed);
                                   sink.lock.reset_in_child();
                               });
    });
}

bool add_watch(Sink &s, int fd, const char *path, uint32_t events, const char *name,
               size_t name_size) {
    if (s.watch_count == max_watches) return false;
    int wd = ::inotify_add_watch(fd, path, events | IN_MASK_ADD);
    if (wd < 0) return false;
    s.watches[s.watch_count++] = {wd, name, name_size};
    return true;
}

// Watches `path` (one of the sink's own copies): the file itself when it
// exists, and each directory on the way for its entry that leads on.  False
// when that cannot be done, or the path's last component is a symbolic link
// (its target's directory could change unseen).
bool watch_path(Sink &s, int fd, const char *path, uint32_t file_events) {
    struct stat info;
    if (::lstat(path, &info) == 0) {
        if (S_ISLNK(info.st_mode) || !add_watch(s, fd, path, file_events, nullptr, 0)) return false;
    } else if (errno != ENOENT) {
        return false;
    }
    char work[PATH_MAX];
    size_t end = std::strlen(path);
    if (end >= sizeof work) return false;
    std::memcpy(work, path, end + 1);
    for (;;) {
        while (end > 1 && work[end - 1] == '/')
            --end;
        work[end] = '\0';
        if (end == 0 || (end == 1 && work[0] == '/')) return true;
        char *slash = static_cast<char *>(::memrchr(work, '/', end));
        size_t name_at = slash ? static_cast<size_t>(slash - work) + 1 : 0;
        bool ok;
        if (!slash) {
            ok =
                add_watch(s, fd, ".", directory_events | IN_ONLYDIR, path + name_at, end - name_at);
        } else if (slash == work) {
            ok =
                add_watch(s, fd, "/", directory_events | IN_ONLYDIR, path + name_at, end - name_at);
        } else {
            *slash = '\0';
            ok = add_watch(s, fd, work, directory_events | IN_ONLYDIR, path + name_at,
                           end - name_at);
        }
        if (!ok) return false;
        // A relative path stops at the working directory, whose identity
        // each line checks.
        if (!slash) return true;
        end = slash == work ? 1 : static_cast<size_t>(slash - work);
    }
}

// Reads the pending events (without waiting).  True when one of them could
// change the target.
bool drain_events(const Sink &s) {
    alignas(struct inotify_event) char buffer[4096];
    bool relevant = false;
    for (;;) {
        ssize_t n = ::read(s.notify_fd, buffer, sizeof buffer);
        if (n <= 0) return relevant || (n < 0 && errno != EAGAIN && errno != EINTR);
        for (ssize_t at = 0; at < n && !relevant;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->len == 0 || (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT |
                                                   IN_MOVE_SELF | IN_DELETE_SELF))) {
                relevant = true;
                break;
            }
            size_t name_size = strnlen(event->name, event->len);
            for (size_t i = 0; i < s.watch_count && !relevant; ++i) {
                const Watch &w = s.watches[i];
                relevant = w.descriptor == event->wd && w.name_size == name_size &&
                           std::memcmp(w.name, event->name, name_size) == 0;
            }
        }
    }
}

bool same_working_directory(const Sink &s) {
    struct stat info;
    return ::stat(".", &info) == 0 && info.st_dev == s.cwd_device && info.st_ino == s.cwd_inode;
}

// Reads the "log_file" setting of `config`.  0 and the value ("" without a
// profile file); -1 when the profile exists but cannot be read.
int read_log_setting(const char *config, char *value, size_t size) {
    ProfileContext context;
    init_profile(&context);
    safe_strcpy(context.config_file, config, sizeof context.config_file);
    errno = 0;
    if (get_profile_string(&context, QB_PROFILE_BRACES, "settings", "log_file", "", value,
                           static_cast<int32_t>(size)) == 0)
        return 0;
    value[0] = '\0';
    return errno == ENOENT ? 0 : -1;
}

bool log_is_current(const Sink &s) {
    struct stat info;
    return s.log_fd >= 0 && ::stat(s.log_file, &info) == 0 && info.st_dev == s.log_device &&
           info.st_ino == s.log_inode;
}

// Whether the sink still names the right target (the lock held shared or
// exclusively).
bool sink_is_current(const Sink &s, const char *config) {
    if (!s.ready || s.stale.load(std::memory_order_acquire) ||
        std::strcmp(s.config_file, config) != 0)
        return false;
    if (s.notify_fd >= 0) {
        int pending = 0;
        if (::ioctl(s.notify_fd, FIONREAD, &pending) != 0 || (pending > 0 && drain_events(s)) ||
            (s.relative && !same_working_directory(s))) {
            s.stale.store(true, std::memory_order_release);
            return false;
        }
        return true;
    }
    // Checked by name, as without watches.
    char value[PATH_MAX];
    if (read_log_setting(config, value, sizeof value) != 0 || std::strcmp(value, s.log_file) != 0)
        return false;
    return s.log_file[0] == '\0' || log_is_current(s);
}

// Points the sink at the target `config` names now (the lock held
// exclusively).  When the profile cannot be read the sink is left not
// ready: the line goes to the standard error stream and the next line tries
// again.
void rebuild_sink(Sink &s, const char *config) {
    s.stale.store(false, std::memory_order_relaxed);
    s.ready = false;
    if (s.notify_fd >= 0) ::close(s.notify_fd);
    s.notify_fd = -1;
    s.watch_count = 0;
    safe_strcpy(s.config_file, config, sizeof s.config_file);

    char value[PATH_MAX];
    if (read_log_setting(s.config_file, value, sizeof value) != 0) {
        if (s.log_fd >= 0) ::close(s.log_fd);
        s.log_fd = -1;
        s.log_file[0] = '\0';
        return;
    }
    if (std::strcmp(value, s.log_file) != 0 || !log_is_current(s)) {
        if (s.log_fd >= 0) ::close(s.log_fd);
        s.log_fd = -1;
        safe_strcpy(s.log_file, value, sizeof s.log_file);
        if (s.log_file[0] != '\0') {
            int fd = ::open(s.log_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            struct stat info;
            if (fd >= 0 && ::fstat(fd, &info) == 0) {
                s.log_fd = fd;
                s.log_device = info.st_dev;
                s.log_inode = info.st_ino;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Watches are set up once the log exists (its creation is no event),
    // and then what was read before is checked again, so that a change in
    // between is not missed.  A log that could not be opened is tried again
    // by every line.
    bool has_log = s.log_file[0] != '\0';
    int notify = !has_log || s.log_fd >= 0 ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
    bool watching = notify >= 0 && watch_path(s, notify, s.config_file, profile_events) &&
                    (!has_log || watch_path(s, notify, s.log_file, log_events));
    s.relative = s.config_file[0] != '/' || (has_log && s.log_file[0] != '/');
    if (watching && s.relative) {
        struct stat info;
        watching = ::stat(".", &info) == 0;
        s.cwd_device = watching ? info.st_dev : 0;
        s.cwd_inode = watching ? info.st_ino : 0;
    }
    if (watching) {
        char again[PATH_MAX];
        watching = read_log_setting(s.config_file, again, sizeof again) == 0 &&
                   std::strcmp(again, s.log_file) == 0 && (!has_log || log_is_current(s));
        if (!watching) // changed meanwhile: the next line starts over
            s.stale.store(true, std::memory_order_relaxed);
    }
    if (!watching) {
        if (notify >= 0) ::close(notify);
        notify = -1;
        s.watch_count = 0;
    }
    s.notify_fd = notify;
    s.ready = true;
}

// Writes the line to the sink's target.  False when nothing could be
// written to the log (the sink is then stale).
bool emit(Sink &s, const Line &line) {
    if (s.log_fd < 0) {
        (void)write_all(STDERR_FILENO, line.data(), line.size());
        return true;
    }
    size_t written = write_all(s.log_fd, line.data(), line.size());
    if (written == line.size()) return true;
    s.stale.store(true, std::memory_order_release);
    return written != 0; // a part is out: sending it again would repeat it
}

void write_line(const ProfileContext *context, const Line &line) {
    register_fork_handlers();
    char config[QB_PROFILE_NAME_SIZE];
    std::memcpy(config, context->config_file, sizeof config);
    config[sizeof config - 1] = '\0';
    {
        std::shared_lock<SharedLock> hold(sink.lock);
        if (sink_is_current(sink, config) && emit(sink, line)) return;
    }
    std::lock_guard<SharedLock> hold(sink.lock);
    if (!sink_is_current(sink, config)) rebuild_sink(sink, config);
    (void)emit(sink, line);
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
    if ((error_mask.load(std::memory_order_relaxed) & mask) == 0) return;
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
