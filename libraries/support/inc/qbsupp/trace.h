/*
 * trace.h: the trace log of driver calls.
 *
 * One event is one line:
 *
 *     [<pid>]<file>@<line, 4 digits at least><blanks to column 30>:<text>\n
 *
 * where <text> is the format with its directives replaced (below).  Each
 * line is formatted whole and written with a single write(2) to the file
 * named by "log_file" in the section {settings} of the profile, opened for
 * appending (created with mode 0600), so lines of several threads or
 * processes never mix; without that setting, or when the file cannot be
 * opened, the line goes to the standard error stream.
 *
 * The log stays open between lines.  Every line goes where the profile and
 * the file system say now: a changed or removed setting, another profile
 * file under the name, a log renamed away or deleted (the line then starts
 * a new file under the name), a relative name read from another working
 * directory.  Where inotify serves, the library learns of such changes from
 * watches on the profile, the log and the directories leading to them, and
 * a line costs one look at the watch queue and its write; otherwise (a
 * symbolic link as a name's last component, a log that cannot be opened,
 * no inotify) each line checks the setting and the log's identity by name.
 * The process id is read once per process (a fork child reads its own).
 * The profile context is only read, so one context may serve trace calls
 * of several threads.
 *
 * The trace never shows a password: in the text of %s, %S and %*S, the
 * value of a PWD attribute ("PWD" in any letter case at the start of the
 * text or of an attribute after ";", then "=", then the value up to the next
 * ";" or, when braced, up to its closing brace) is written as "********".
 *
 * Directives and their arguments (the argument's C type in brackets):
 *   %U  "%u"                         [unsigned int]
 *   %u  "%u" of the low 16 bits      [int, e.g. SQLUSMALLINT]
 *   %I  "%d"                         [int32_t]
 *   %i  "%d" of the low 16 bits      [int, e.g. SQLSMALLINT]
 *   %p  %h  "%p"                     [void *]
 *   %s  "%p->%s", or "<NULLPTR>"     [const char *]
 *   %e  the return code's name, "UNKNOWN=%d" otherwise  [int]
 *   %S  text and length              [const char *, int (16-bit SQLSMALLINT)]
 *       SQL_NTS: "text"{SQL_NTS} (<NULL>{SQL_NTS} for no text); 0 or more:
 *       that many characters "..."{n}; other negative: "????"{n}
 *   %*I "%p->%d", or "<NULLPTR>"     [int32_t *]
 *   %*h "%p->%p", or "<NULLPTR>"     [void **]
 *   %*S text and pointer to length   [const char *, int16_t *]
 *       "text"{%p->%d}, <NULLSTR>{%p->%d}, "text"{NULL}, <NULLSTR>{NULL}
 * "%" before any other character writes nothing and takes nothing ("%%"
 * too); "%*" before any other character skips both.
 */
#ifndef QBSUPP_TRACE_H
#define QBSUPP_TRACE_H

#include <stdarg.h>

#include "qbsupp/common.h"
#include "qbsupp/profile.h"

QBSUPP_BEGIN_DECLS

/* Sets the trace mask (0 at start: nothing is traced) and returns the
 * previous one.  May be called from any thread. */
QBSUPP_API uint32_t set_error_mask(uint32_t mask);
/* The current trace mask. */
QBSUPP_API uint32_t get_error_mask(void);

/* Writes one trace line when `mask` shares a bit with the trace mask; the
 * target comes from the default profile "odbc.ini". */
QBSUPP_API void log_message(const char *file, int line, uint32_t mask, const char *format, ...);
/* Writes one trace line whatever the mask, the target read from `context`
 * (null: the default profile).  A null format writes "<NULL FORMAT>". */
QBSUPP_API void _log_message(const char *file, int line, uint32_t mask, ProfileContext *context,
                             const char *format, va_list arguments);

QBSUPP_END_DECLS

#endif /* QBSUPP_TRACE_H */
