/*
 * diag.h: the diagnostic area of an ODBC handle.
 *
 * Every handle of a driver owns one ErrorHeader (node type 300), made in the
 * handle's pool by CreateErrorHeader.  At the start of each ODBC call the
 * driver clears it with SetupErrorHeader; errors and warnings are posted as
 * ErrorRecords (node type 301, same pool) with PostError; the call's return
 * code is set with SetReturnCode; SQLGetDiagRec and SQLGetDiagField are
 * answered by GetDiagRec and GetDiagField.  Every text of a record is a copy
 * in the header's pool and goes at the next setup or clear.
 *
 * For applications that declared ODBC 2 (odbc_version below 3), SQLSTATEs
 * are posted in their ODBC 2 form; every version of 3 or more (3, and 380
 * for ODBC 3.8) is ODBC 3.  Messages read
 * "[" connection name "]" text, the name defaulting to "Quillbay ODBC".
 *
 * A header belongs to one handle; the driver serialises calls on a handle.
 */
#ifndef QBSUPP_DIAG_H
#define QBSUPP_DIAG_H

#include <stdarg.h>

#include "qbsupp/common.h"
#include "qbsupp/memory.h"
#include "qbsupp/odbc_types.h"

QBSUPP_BEGIN_DECLS

#define QB_DEFAULT_CONNECTION_NAME "Quillbay ODBC"
#define QB_SERVER_NAME "Quillbay ODBC 3.0"

/* ODBC handle types, as GetDiagField's first argument. */
#define QB_HANDLE_ENV 1
#define QB_HANDLE_DBC 2
#define QB_HANDLE_STMT 3
#define QB_HANDLE_DESC 4

/* Storage-layer handle node types (PostDalError). */
#define NODE_DAL_ENVIRONMENT 200
#define NODE_DAL_CONNECTION 201
#define NODE_DAL_STATEMENT 202

typedef struct ErrorRecord {
    int32_t node_type;     /* 301 */
    int32_t origin_kind;   /* 1: class origin "ODBC 3.0"; otherwise "ISO 9075" */
    int32_t column;        /* SQL_DIAG_COLUMN_NUMBER */
    char *connection_name; /* SQL_DIAG_CONNECTION_NAME, also the message prefix */
    char *message;         /* SQL_DIAG_MESSAGE_TEXT */
    int32_t native;        /* SQL_DIAG_NATIVE */
    int32_t row;           /* SQL_DIAG_ROW_NUMBER */
    char *sqlstate;        /* five characters, after mapping */
    char *subclass_origin; /* SQL_DIAG_SUBCLASS_ORIGIN */
    struct ErrorRecord *next;
} ErrorRecord;

typedef struct ErrorHeader {
    int32_t node_type; /* 300 */
    int32_t
        function_code;   /* SQL_DIAG_DYNAMIC_FUNCTION_CODE of the last statement; 0 after a clear */
    int32_t return_code; /* SQL_DIAG_RETURNCODE of the current call */
    int32_t record_count; /* SQL_DIAG_NUMBER */
    int32_t odbc_version; /* from the environment at creation, or SetErrorHeaderVersion */
    MemHandle *pool;      /* where the header and its records live */
    ErrorRecord *first;   /* records in posting order */
    ErrorRecord *last;
    int32_t row_count; /* SQL_DIAG_ROW_COUNT */
} ErrorHeader;

/* The member of the driver's environment record that the library reads;
 * a driver embeds it at the start of its own record. */
typedef struct EnvContext {
    int32_t odbc_version; /* the version the application declared: 2, 3 or 380 */
} EnvContext;

/* Storage-layer handles, as PostDalError reads them: each begins with its
 * node type.  The environment (200) and statement (202) handles keep their
 * ErrorHeader right after the node type; the connection handle (201) keeps
 * its environment handle first and its ErrorHeader after it.  A driver
 * embeds the matching record at the start of its own. */
typedef struct DalEnvironment {
    int32_t node_type; /* 200 */
    ErrorHeader *diagnostics;
} DalEnvironment;

typedef struct DalConnection {
    int32_t node_type; /* 201 */
    DalEnvironment *environment;
    ErrorHeader *diagnostics;
} DalConnection;

typedef struct DalStatement {
    int32_t node_type; /* 202 */
    ErrorHeader *diagnostics;
} DalStatement;

/* A new, empty header in the pool, with the environment's ODBC version (3
 * when environment is null).  Returns null when the pool cannot allocate. */
QBSUPP_API ErrorHeader *CreateErrorHeader(MemHandle *pool, const EnvContext *environment);
/* Gives the header another ODBC version: records posted from then on
 * follow it, those already posted keep their SQLSTATEs.  A header is made
 * with the version its environment had at that moment, so a driver calls
 * this for the environment's own header (and any other made before) when
 * the application sets SQL_ATTR_ODBC_VERSION.  A null header is ignored. */
QBSUPP_API void SetErrorHeaderVersion(ErrorHeader *header, int32_t odbc_version);
/* Clears the header (freeing its records) and starts a new call with the
 * given dynamic function code and return code 0. */
QBSUPP_API void SetupErrorHeader(ErrorHeader *header, int32_t function_code);
/* Clears and frees the header. */
QBSUPP_API void FreeErrorHeader(ErrorHeader *header);
/* Sets the call's return code; returns it as an ODBC return code. */
QBSUPP_API SQLRETURN SetReturnCode(ErrorHeader *header, int32_t return_code);
/* Sets the value reported as SQL_DIAG_ROW_COUNT. */
QBSUPP_API void SetErrorCount(ErrorHeader *header, int32_t count);
/* Posts a record: origin kind 1 gives class origin "ODBC 3.0", any other
 * "ISO 9075"; a null connection name means "Quillbay ODBC"; the message is
 * "[" name "]" followed by the printf-style format expanded with its
 * arguments, kept whole however long.  Returns the SQLSTATE as stored (the
 * ODBC 2 form for ODBC 2 applications), also when the record could not be
 * allocated and was not posted.  Does not change the return code. */
QBSUPP_API const char *PostError(ErrorHeader *header, int32_t origin_kind, int32_t column,
                                 const char *connection_name, int32_t native, int32_t row,
                                 const char *subclass_origin, const char *sqlstate,
                                 const char *format, ...) __attribute__((format(printf, 9, 10)));
/* As PostError with a va_list. */
QBSUPP_API const char *PostErrorV(ErrorHeader *header, int32_t origin_kind, int32_t column,
                                  const char *connection_name, int32_t native, int32_t row,
                                  const char *subclass_origin, const char *sqlstate,
                                  const char *format, va_list arguments)
    __attribute__((format(printf, 9, 0)));
/* Posts a storage-layer error on the ErrorHeader of a handle of node type
 * 200, 201 or 202 (any other handle posts nothing): return code -1, origin
 * kind 2, subclass origin "ISO 9075", the message as plain text. */
QBSUPP_API void PostDalError(void *handle, const char *connection_name, int32_t native,
                             const char *sqlstate, const char *message);
/* Answers SQLGetDiagRec for record `number` (1 = first posted): the
 * SQLSTATE (6 bytes with the NUL), the native code and the message.
 * Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO when the message was cut,
 * SQL_NO_DATA past the last record, SQL_ERROR for a number below 1. */
QBSUPP_API SQLRETURN GetDiagRec(ErrorHeader *header, SQLSMALLINT number, SQLCHAR *sqlstate,
                                SQLINTEGER *native, SQLCHAR *message, SQLSMALLINT size,
                                SQLSMALLINT *length);
/* Answers SQLGetDiagField: header fields with record number 0 or more,
 * record fields with 1 or more; integers go to *value, strings are copied
 * as by copy_str_buffer.  Returns 0, 1 when a string was cut, SQL_NO_DATA
 * past the last record, -1 for a field the handle type or record number
 * does not allow. */
QBSUPP_API SQLRETURN GetDiagField(SQLSMALLINT handle_type, ErrorHeader *header, SQLSMALLINT number,
                                  SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT size,
                                  SQLSMALLINT *length);

QBSUPP_END_DECLS

#endif /* QBSUPP_DIAG_H */
