/*
 * longdata.h: long data kept in temporary files.
 *
 * A LongBuffer is a block in a memory pool whose bytes live in a temporary
 * file.  The file is created exclusively, with mode 0600, as
 * "<blob_path>/blob<pid><counter>.tmp" (process id and a process-wide
 * counter, each at least five lower-case hexadecimal digits; "blob_path"
 * read with get_default from the buffer's profile context, "." when empty)
 * and unlinked at once, so it vanishes with its last stream even if the
 * process dies.  Freeing the block, or releasing its pool, closes the stream.
 *
 * A driver appends bytes as they arrive and reads them back the way
 * SQLGetData returns long data: each read fills the caller's buffer,
 * reports the bytes that remained before the read, and says whether more
 * remains.  Appends always go to the end of the data and reads always start
 * at `position`, whatever was done in between, so appending while reading
 * loses nothing.  A clone in another pool shares the file (a duplicated
 * descriptor) and keeps its own length and position; append through one
 * of them only, since each appends at its own length in the one file.
 *
 * One buffer is used by one thread at a time; different buffers, clones of
 * one buffer included, may be used from different threads at once.  The
 * profile context is only read (its error_text is left alone), so one
 * context may serve the buffers of several threads.
 */
#ifndef QBSUPP_LONGDATA_H
#define QBSUPP_LONGDATA_H

#include <stdio.h>

#include "qbsupp/common.h"
#include "qbsupp/memory.h"
#include "qbsupp/odbc_types.h"
#include "qbsupp/profile.h"

QBSUPP_BEGIN_DECLS

/* Size of the caller's area, and of the file name with its NUL. */
#define QB_LONG_AREA_SIZE 1025
#define QB_LONG_FILE_NAME_SIZE 128

typedef struct LongBuffer {
    MemHandle *owner;  /* the pool the buffer lives in */
    intptr_t context1; /* the creator's words, copied on clone */
    intptr_t context2;
    int32_t position;                       /* bytes already read; 0 after allocation and rewind */
    int32_t length;                         /* bytes appended so far */
    char area[QB_LONG_AREA_SIZE];           /* the driver's; copied on clone */
    int32_t is_null;                        /* set by the driver for an SQL NULL; 0 at first */
    FILE *stream;                           /* the open, unlinked temporary file (unbuffered) */
    int32_t sql_type;                       /* the data's SQL type (SQL_LONGVARBINARY: -4) */
    ProfileContext *source;                 /* where "blob_path" is looked up (may be null) */
    char file_name[QB_LONG_FILE_NAME_SIZE]; /* the name the file was created under */
} LongBuffer;

/* A new empty buffer in `pool` with its temporary file, or null when the
 * pool cannot allocate or the file cannot be created (see open_buffer). */
QBSUPP_API LongBuffer *allocate_long_buffer(MemHandle *pool, intptr_t context1, intptr_t context2,
                                            ProfileContext *source, int32_t sql_type);

/* Appends `count` bytes of `data` (SQL_NTS: up to its NUL, refused for
 * SQL_LONGVARBINARY) at the end of the data.  Returns 0; or -1 when the
 * arguments are refused (nothing appended), when the length would pass
 * 2^31 - 1 (nothing appended), or when the bytes could not all be written:
 * the length then grows by the bytes actually written, never more. */
QBSUPP_API int32_t append_to_long_buffer(LongBuffer *buffer, const void *data, int32_t count);

/* Reads the next piece into `destination` (size bytes) and stores in
 * *length (when given) the bytes that remained before the read.  Text
 * (binary 0) is ended with a NUL, so a piece holds at most size - 1 bytes;
 * binary pieces fill all size bytes.  Returns 0 when the rest fitted, 1 when
 * more remains, -1 when the file could not be read or size is negative
 * (position and *length unchanged).  A text read with size 0 only reports
 * the length.  A buffer marked is_null reports SQL_NULL_DATA (-1) once, then
 * 0. */
QBSUPP_API int32_t extract_from_long_buffer(LongBuffer *buffer, void *destination, int32_t size,
                                            int32_t *length, int32_t binary);
/* As extract_from_long_buffer into 16-bit units (each byte becomes one unit,
 * zero-extended; the NUL is a 0 unit); size counts units, *length bytes. */
QBSUPP_API int32_t extract_from_long_nbuffer(LongBuffer *buffer, SQLWCHAR *destination,
                                             int32_t size, int32_t *length, int32_t binary);
/* Reading starts again at the beginning.  Returns the seek's status: 0, or
 * -1. */
QBSUPP_API int32_t rewind_long_buffer(LongBuffer *buffer);
/* The bytes appended so far (0 for a null buffer). */
QBSUPP_API int32_t long_buffer_length(LongBuffer *buffer);
/* In the buffer's own pool: the same block with one more use.  In another
 * pool: a new buffer on a duplicate of the file's descriptor, with the same
 * context words, profile context, SQL type, length, is_null, position and
 * area.  Null when memory or descriptors run out. */
QBSUPP_API LongBuffer *clone_long_buffer(LongBuffer *buffer, MemHandle *pool);
/* The buffer's release routine: closes its stream (once). */
QBSUPP_API void free_long_buffer(void *buffer);

/* Creates the next temporary file in the profile's "blob_path" (or "."),
 * exclusively with mode 0600 and never through a symbolic link, trying the
 * next counter value while the name exists; unlinks it at once and writes
 * its name to `name` (QB_LONG_FILE_NAME_SIZE bytes).  Returns the open,
 * unbuffered stream, or null with errno set (ENAMETOOLONG when the name
 * does not fit in `name`). */
QBSUPP_API FILE *open_buffer(ProfileContext *source, char *name);
/* Reads or writes up to `count` bytes at the stream's file position,
 * retrying partial transfers.  Returns the bytes transferred. */
QBSUPP_API size_t file_read(void *data, size_t count, FILE *stream);
QBSUPP_API size_t file_write(const void *data, size_t count, FILE *stream);
/* Moves the stream's file position to `offset` from the start.  Returns 0,
 * or -1. */
QBSUPP_API int32_t file_seek(FILE *stream, long offset);
/* A new unbuffered stream, opened "r+", on a duplicate of the stream's
 * descriptor (one file, one file position), or null. */
QBSUPP_API FILE *file_dup(FILE *stream);
/* Closes the stream.  Returns 0, or EOF. */
QBSUPP_API int32_t file_close(FILE *stream);

QBSUPP_END_DECLS

#endif /* QBSUPP_LONGDATA_H */
