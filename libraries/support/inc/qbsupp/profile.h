/*
 * profile.h: the data-source profile ("odbc.ini").
 *
 * A ProfileContext names the profile file and the current data source, and
 * can divert data-source reads to another reader (for example the driver
 * manager's profile function).  It is a small record in the general
 * allocator owned by its caller: open_registry makes it, close_registry
 * frees it.
 *
 * Reads see the file as it is at the call.  The library keeps parsed
 * copies of a few profile files (process-wide, shared by all contexts and
 * threads) and takes the file's status on every read: when its device,
 * inode, size and modification and status-change times are those of the
 * copy, the copy answers and the file is not opened.  A file changed less
 * than two seconds before it was read is read again on the next call (two
 * writes within one tick of the file system's clock could keep all those
 * the same), and set_profile_string drops every copy.  A process that
 * changes its credentials keeps the answers of files it could read before.
 *
 * The file holds sections and entries:
 *
 *     # a comment                 (a line beginning with "#")
 *     [mydsn]                     (a section header; mode 2)
 *     Server = host1              (an entry: key = value)
 *     {default}                   (a section header; mode 0)
 *     (legacy)                    (a section header; mode 1)
 *
 * A header in another bracket style than the one asked for ends the section
 * being read.  Section names and keys match without regard to letter case;
 * keys lose their trailing blanks, values their leading and trailing blanks,
 * and an entry with an empty value does not count.  Lines of any length are
 * read whole.
 *
 * Writes never lose the profile: set_profile_string writes the new content
 * to a new file beside it, flushes it to disk and renames it over the
 * profile only when it is complete; the previous content is kept in the
 * backup, the profile's name followed by "~".  On any failure the profile
 * is left as it was.  The profile keeps its permission bits.
 *
 * A context belongs to one caller at a time; two writers of one file at
 * the same time are not coordinated (the last rename wins, whole).
 */
#ifndef QBSUPP_PROFILE_H
#define QBSUPP_PROFILE_H

#include "qbsupp/common.h"

QBSUPP_BEGIN_DECLS

/* Capacities of the context's texts, with their NUL. */
#define QB_PROFILE_NAME_SIZE 256
#define QB_PROFILE_ERROR_SIZE 512

/* Section header styles (the `mode` of the profile functions). */
#define QB_PROFILE_BRACES 0   /* {name} */
#define QB_PROFILE_PARENS 1   /* (name) */
#define QB_PROFILE_BRACKETS 2 /* [name], the data-source sections */

/* An alternative reader for data-source sections, shaped like the driver
 * manager's profile function: (section, key, default, output, output size,
 * file name "ODBC.INI"); its result is not used. */
typedef int (*qb_ini_function)(const char *section, const char *key, const char *default_value,
                               char *output, int size, const char *file_name);

typedef struct ProfileContext {
    char config_file[QB_PROFILE_NAME_SIZE]; /* the profile file; "odbc.ini" at first */
    char dsn[QB_PROFILE_NAME_SIZE];         /* the current data source; empty at first */
    qb_ini_function ini_function;           /* null, or the reader of mode-2 reads */
    char error_text[QB_PROFILE_ERROR_SIZE]; /* the text of the last failure */
} ProfileContext;

/* A new context: config_file "odbc.ini" (found relative to the working
 * directory), no data source, no ini_function.  Null when memory is
 * exhausted. */
QBSUPP_API ProfileContext *open_registry(void);
/* Frees the context; a null context does nothing. */
QBSUPP_API void close_registry(ProfileContext *context);

/* Sets the profile file's name.  Returns 0, or -1 with error_text set (and
 * the context unchanged) for a null name or one that does not fit in
 * QB_PROFILE_NAME_SIZE - 1 characters: a cut name would be another file. */
QBSUPP_API int32_t set_config(ProfileContext *context, const char *file_name);
/* Sets the current data source (null: none).  Returns 0, or -1 with
 * error_text set (context unchanged) for a name that does not fit. */
QBSUPP_API int32_t set_dsn(ProfileContext *context, const char *dsn);
/* Sets (or, with null, removes) the reader of mode-2 reads. */
QBSUPP_API void set_ini_function(ProfileContext *context, qb_ini_function reader);

/* Reads the value of `key` in `section` (header style `mode`) into `output`
 * (size bytes, cut at size - 1 characters).  The output holds `default_value`
 * (null: empty) when the key is absent or empty.  In mode 2 with an
 * ini_function set, that reader answers and the file is not read.  Returns 0
 * whether or not the key was found; -1 with error_text set when the file
 * cannot be read or the mode is not 0, 1 or 2 (the output then holds the
 * default). */
QBSUPP_API int32_t get_profile_string(ProfileContext *context, int32_t mode, const char *section,
                                      const char *key, const char *default_value, char *output,
                                      int32_t size);

/* Sets `key` to `value` in `section` (header style `mode`): the key's entry
 * is rewritten "key = value", or the entry is added at the end of the
 * section when the section exists and holds an entry; a missing section is
 * not created.  Entries of that section are rewritten "key = value", headers
 * of that style lose any text after their closing bracket, and every other
 * line is kept byte for byte.  Returns 0; or -1 with error_text set and the
 * profile untouched when the file cannot be read or rewritten, or when the
 * section, key or value holds a carriage return or line feed, or the key is
 * empty, holds "=" or begins with "#" or a bracket (each would add entries
 * or sections nobody set). */
QBSUPP_API int32_t set_profile_string(ProfileContext *context, int32_t mode, const char *section,
                                      const char *key, const char *value);

/* Reads `key` of the current data source: with no data source from the
 * section {default}, otherwise from the data source's [section] (or its
 * ini_function).  Returns `output`, which holds "" when the key is absent or
 * the file cannot be read (error_text then says why). */
QBSUPP_API char *get_default(ProfileContext *context, const char *key, char *output, int32_t size);

/* The text of the context's last failure, or null for a null context. */
QBSUPP_API const char *registry_error(ProfileContext *context);

QBSUPP_END_DECLS

#endif /* QBSUPP_PROFILE_H */
