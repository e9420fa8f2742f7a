// Long data in temporary files.
//
// The stream is only the owner of the descriptor: every transfer is a
// positional read or write on its descriptor (appends at `length`, reads at
// `position`), and the stream is unbuffered, so nothing sits in a stdio
// buffer, appends never land in the middle of the data after a partial
// read, and clones sharing the file never disturb each other's place.
#include "qbsupp/longdata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal/fileio.h"
#include "internal/registry.h"

namespace qbsupp {
namespace {

// The process-wide counter of blob file names.
std::atomic<uint32_t> blob_counter{0};

// Names already taken (by anyone) are skipped; this many in a row is not a
// coincidence, so creation gives up.
constexpr int name_attempts = 4096;

constexpr int32_t sql_longvarbinary = -4;
constexpr int32_t sql_nts = -3;
constexpr int32_t sql_null_data = -1;

// A stream that owns `fd` and holds no buffer; closes fd on failure.
FILE *stream_on(int fd) {
    FILE *stream = ::fdopen(fd, "r+");
    if (!stream) {
        int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

// The common body of both extract functions; `Unit` is char or SQLWCHAR.
template <class Unit>
int32_t extract(LongBuffer *buffer, Unit *destination, int32_t size, int32_t *length,
                int32_t binary) {
    if (!buffer || !buffer->stream || size < 0) return -1;
    if (buffer->is_null) {
        if (buffer->position < 1) {
            buffer->position = 1;
            if (length) *length = sql_null_data;
        } else if (length) {
            *length = 0;
        }
        return 0;
    }
    int64_t want = binary ? int64_t{size} + 1 : int64_t{size};
    int64_t remaining = int64_t{buffer->length} - buffer->position;
    if (remaining < 0) remaining = 0;
    if (want == 0) {
        if (length) *length = static_cast<int32_t>(remaining);
        return 0;
    }
    bool cut = remaining >= want;
    size_t take = static_cast<size_t>(cut ? want - 1 : remaining);
    if (!destination && (take > 0 || !binary)) return -1;
    // Read the bytes into the destination; for 16-bit units into its upper
    // half, then widen forward in place (unit i is written after byte i is
    // read, and never over a byte still to be read).
    unsigned char *bytes = reinterpret_cast<unsigned char *>(destination);
    if (sizeof(Unit) > 1) bytes += take * (sizeof(Unit) - 1);
    int fd = ::fileno(buffer->stream);
    if (take > 0 && read_all(fd, bytes, take, buffer->position) != take) return -1;
    if (sizeof(Unit) > 1)
        for (size_t i = 0; i < take; ++i)
            destination[i] = static_cast<Unit>(bytes[i]);
    if (!binary) destination[take] = 0;
    buffer->position += static_cast<int32_t>(take);
    if (length) *length = static_cast<int32_t>(remaining);
    return cut ? 1 : 0;
}

} // namespace
} // namespace qbsupp

using namespace qbsupp;

FILE *open_buffer(ProfileContext *source, char *name) {
    char directory[QB_LONG_FILE_NAME_SIZE] = "";
    // A profile that exists but cannot be read (memory, rights) stops the
    // creation: falling back to "." would put the data somewhere else.
    if (source) {
        ProfileContext own;
        copy_profile(&own, source);
        if (profile_default(&own, "blob_path", directory, sizeof directory) != 0 && errno != ENOENT)
            return nullptr;
    }
    if (directory[0] == '\0') safe_strcpy(directory, ".", sizeof directory);
    unsigned pid = static_cast<unsigned>(::getpid());
    char path[QB_LONG_FILE_NAME_SIZE];
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        uint32_t counter = blob_counter.fetch_add(1, std::memory_order_relaxed);
        int n = std::snprintf(path, sizeof path, "%s/blob%05x%05x.tmp", directory, pid, counter);
        if (n < 0 || n >= static_cast<int>(sizeof path)) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue; // someone else's name: never touch it
            return nullptr;
        }
        // Only the name this call created is removed.
        if (::unlink(path) != 0) {
            int error = errno;
            ::close(fd);
            errno = error;
            return nullptr;
        }
        if (name) safe_strcpy(name, path, QB_LONG_FILE_NAME_SIZE);
        return stream_on(fd);
    }
    errno = EEXIST;
    return nullptr;
}

LongBuffer *allocate_long_buffer(MemHandle *pool, intptr_t context1, intptr_t context2,
                                 ProfileContext *source, int32_t sql_type) {
    auto *buffer =
        static_cast<LongBuffer *>(qb_mem_alloc_ex(pool, sizeof(LongBuffer), free_long_buffer));
    if (!buffer) return nullptr;
    std::memset(buffer, 0, sizeof *buffer);
    buffer->owner = pool;
    buffer->context1 = context1;
    buffer->context2 = context2;
    buffer->sql_type = sql_type;
    buffer->source = source;
    buffer->stream = open_buffer(source, buffer->file_name);
    if (!buffer->stream) {
        int error = errno;
        qb_mem_free(pool, buffer);
        errno = error;
        return nullptr;
    }
    return buffer;
}

int32_t append_to_long_buffer(LongBuffer *buffer, const void *data, int32_t count) {
    if (!buffer || !buffer->stream) return -1;
    size_t n;
    if (count == sql_nts) {
        // Binary data has no terminator to look for.
        if (buffer->sql_type == sql_longvarbinary || !data) return -1;
        n = std::strlen(static_cast<const char *>(data));
    } else if (count < 0) {
        return -1;
    } else {
        n = static_cast<size_t>(count);
    }
    if (n == 0) return 0;
    if (!data || n > static_cast<size_t>(INT32_MAX - buffer->length)) return -1;
    size_t written = write_all(::fileno(buffer->stream), data, n, buffer->length);
    buffer->length += static_cast<int32_t>(written);
    return written == n ? 0 : -1;
}

int32_t extract_from_long_buffer(LongBuffer *buffer, void *destination, int32_t size,
                                 int32_t *length, int32_t binary) {
    return extract(buffer, static_cast<char *>(destination), size, length, binary);
}

int32_t extract_from_long_nbuffer(LongBuffer *buffer, SQLWCHAR *destination, int32_t size,
                                  int32_t *length, int32_t binary) {
    return extract(buffer, destination, size, length, binary);
}

int32_t rewind_long_buffer(LongBuffer *buffer) {
    if (!buffer) return -1;
    buffer->position = 0;
    return file_seek(buffer->stream, 0);
}

int32_t long_buffer_length(LongBuffer *buffer) {
    return buffer ? buffer->length : 0;
}

LongBuffer *clone_long_buffer(LongBuffer *buffer, MemHandle *pool) {
    if (!buffer) return nullptr;
    if (pool == buffer->owner) return static_cast<LongBuffer *>(qb_mem_clone(pool, buffer));
    // No file of its own is made for the clone: it would only be closed again.
    FILE *stream = file_dup(buffer->stream);
    if (!stream) return nullptr;
    auto *clone =
        static_cast<LongBuffer *>(qb_mem_alloc_ex(pool, sizeof(LongBuffer), free_long_buffer));
    if (!clone) {
        std::fclose(stream);
        return nullptr;
    }
    std::memcpy(clone, buffer, sizeof *clone);
    clone->owner = pool;
    clone->stream = stream;
    return clone;
}

void free_long_buffer(void *pointer) {
    auto *buffer = static_cast<LongBuffer *>(pointer);
    if (buffer && buffer->stream) {
        std::fclose(buffer->stream);
        buffer->stream = nullptr;
    }
}

size_t file_read(void *data, size_t count, FILE *stream) {
    if (!stream || (count > 0 && !data)) return 0;
    return read_all(::fileno(stream), data, count);
}

size_t file_write(const void *data, size_t count, FILE *stream) {
    if (!stream || (count > 0 && !data)) return 0;
    return write_all(::fileno(stream), data, count);
}

int32_t file_seek(FILE *stream, long offset) {
    if (!stream || offset < 0) return -1;
    std::clearerr(stream);
    return ::lseek(::fileno(stream), static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

FILE *file_dup(FILE *stream) {
    if (!stream) return nullptr;
    int fd = ::fcntl(::fileno(stream), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return stream_on(fd);
}

int32_t file_close(FILE *stream) {
    return stream ? std::fclose(stream) : EOF;
}
