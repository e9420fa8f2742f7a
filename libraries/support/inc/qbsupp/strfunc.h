/*
 * strfunc.h: string buffers the ODBC way.
 *
 * ODBC hands every string back through a caller's buffer of a given size
 * together with the string's full length, and a cut string is reported by
 * the caller as SQL_SUCCESS_WITH_INFO with SQLSTATE "01004".  Sizes count the
 * terminating NUL: a buffer of size n holds at most n - 1 characters, and a
 * size of 0 or less means there is no room at all.  A null source string is
 * the empty string.  Wide buffers hold one 16-bit unit per character; an
 * 8-bit character becomes the unit of the same value (0 to 255).  SQLWCHAR
 * must be 16 bits wide: the header refuses to compile otherwise.
 *
 * Nothing here allocates except string_duplicate, which copies into a pool.
 */
#ifndef QBSUPP_STRFUNC_H
#define QBSUPP_STRFUNC_H

#include "qbsupp/common.h"
#include "qbsupp/memory.h"
#include "qbsupp/odbc_types.h"

/* The wide helpers write 16-bit units; where SQLWCHAR is wider (the
 * platform headers with SQL_WCHART_CONVERT make it wchar_t) the units would
 * land at the wrong places of the application's buffer, so such a build is
 * refused here. */
#ifdef __cplusplus
static_assert(sizeof(SQLWCHAR) == 2, "SQLWCHAR must be 2 bytes: build without SQL_WCHART_CONVERT");
#else
_Static_assert(sizeof(SQLWCHAR) == 2, "SQLWCHAR must be 2 bytes: build without SQL_WCHART_CONVERT");
#endif

QBSUPP_BEGIN_DECLS

/* Copies `source` into `destination` (size bytes) and stores its full length
 * in *length when given.  Returns 0 when the whole string fitted, 1 when it
 * was cut or there was no room (a null destination or a size of 0 or less
 * returns 1 unless the string would have fitted). */
QBSUPP_API int copy_str_buffer(char *destination, int32_t size, SQLSMALLINT *length,
                               const char *source);
/* As copy_str_buffer with a 32-bit length output. */
QBSUPP_API int copy_str_bufferi(char *destination, int32_t size, SQLINTEGER *length,
                                const char *source);
/* As copy_str_buffer with an int length output. */
QBSUPP_API int copy_str_bufferl(char *destination, int32_t size, int *length, const char *source);
/* As copy_str_bufferl into a buffer of 16-bit units; size counts units. */
QBSUPP_API int copy_nstr_bufferl(SQLWCHAR *destination, int32_t size, int *length,
                                 const char *source);
/* Appends `source` to the text in `destination`, whose length is *length,
 * and adds the source's full length to *length.  Returns 0 when appended
 * whole, 1 when cut (the text then ends at size - 1 with a NUL). */
QBSUPP_API int cat_str_buffer(char *destination, int32_t size, SQLSMALLINT *length,
                              const char *source);
/* A copy of `source` (null: the empty string) in the pool, or null when the
 * pool cannot allocate. */
QBSUPP_API char *string_duplicate(const char *source, MemHandle *pool);
/* 0 when the two texts are equal but for the case of ASCII letters, in
 * every locale (two nulls are equal), else 1. */
QBSUPP_API int string_compare(const char *a, const char *b);
/* Splits `text` (or, when null, the text at *saved) into tokens separated by
 * characters of `delimiters`, in place and without hidden state.  Returns
 * the next token, or null at the end. */
QBSUPP_API char *safe_strtok(char *text, const char *delimiters, char **saved);

QBSUPP_END_DECLS

#endif /* QBSUPP_STRFUNC_H */
