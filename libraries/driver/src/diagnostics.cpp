// Diagnostics: posting on a handle's header with the connection's name, and
// SQLGetDiagRec, SQLGetDiagField and SQLError in both character widths.
//
// The records themselves are the library's (diag.h); the kit decides the
// class and subclass origins, the row and column numbers, and renders the
// texts for wide callers.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kit.h"

namespace qbd {

namespace {

// "ISO 9075" classes and subclasses unless ODBC defined them: the HY and IM
// classes and the subclasses beginning with "S".
bool odbc_class(const char *sqlstate) {
    return (sqlstate[0] == 'H' && sqlstate[1] == 'Y') || (sqlstate[0] == 'I' && sqlstate[1] == 'M');
}
bool odbc_subclass(const char *sqlstate) {
    // "01S07" has an ISO class and an ODBC subclass, "HY007" is ODBC in both, and "01004" in
    // neither. The state must have its full five characters, as the third is read here.
    return odbc_class(sqlstate) || sqlstate[2] == 'S';
}

// The shared end of post and post_at. In the attribute, 6 is the position of format, and 0 says
// the arguments come as a va_list, which the compiler cannot check against it.
__attribute__((format(printf, 6, 0))) void vpost(ErrorHeader *diag, const Dbc *dbc, SQLLEN row,
                                                 SQLINTEGER column, const char *sqlstate,
                                                 const char *format, va_list args) {
    // Without a connection, as for an environment's errors, the driver's own prefix stands in for
    // the connection name.
    const char *name = dbc ? dbc->connection_name.c_str() : driver_info().message_prefix;
    // The class origin goes in as a number, 1 for ODBC and 2 for ISO 9075, which get_diag_field
    // turns back into text; the subclass origin goes in as text. Note that column comes before row
    // here, the reverse of vpost's own parameters.
    PostErrorV(diag, odbc_class(sqlstate) ? 1 : 2, (int32_t)column, name, 0, (int32_t)row,
               odbc_subclass(sqlstate) ? "ODBC 3.0" : "ISO 9075", sqlstate, format, args);
}

// Records count from 1. The walk stops at the end of the list, so a number past it gives null, and
// callers check for that as well as for record_count.
ErrorRecord *record_at(ErrorHeader *diag, int number) {
    ErrorRecord *r = diag->first;
    for (int i = 1; r && i < number; ++i)
        r = r->next;
    return r;
}

// Where a handle keeps its diagnostics. A null diag means that the handle was not found or the
// type is unknown. cursor points into the handle itself, so SQLError's progress is kept from one
// call to the next.
struct Target {
    ErrorHeader *diag = nullptr;
    int *cursor = nullptr;
    SQLSMALLINT type = 0;
};

Target target_of(SQLSMALLINT type, SQLHANDLE handle) {
    Target t;
    t.type = type;
    switch (type) {
    case SQL_HANDLE_ENV:
        if (Env *e = find_env(handle)) {
            t.diag = e->diag;
            t.cursor = &e->error_cursor;
        }
        break;
    case SQL_HANDLE_DBC:
        if (Dbc *d = find_dbc(handle)) {
            t.diag = d->diag;
            t.cursor = &d->error_cursor;
        }
        break;
    case SQL_HANDLE_STMT:
        if (Stmt *s = find_stmt(handle)) {
            t.diag = s->diag;
            t.cursor = &s->error_cursor;
        }
        break;
    case SQL_HANDLE_DESC:
        if (Desc *d = find_desc(handle)) {
            t.diag = d->diag;
            t.cursor = &d->error_cursor;
        }
        break;
    default:
        break;
    }
    return t;
}

// Writes six units: up to five characters and zeros for the rest. There is no size argument, so
// the caller's buffer must have room for six bytes, or six wide units. A null out skips the work.
void put_sqlstate(void *out, const char *state, bool wide) {
    if (!out) return;
    char s[6] = {0};
    std::snprintf(s, sizeof s, "%s", state ? state : "");
    if (wide) {
        for (int i = 0; i < 6; ++i)
            put_wide_unit(out, i, (unsigned char)s[i]);
    } else {
        std::memcpy(out, s, 6);
    }
}

// Serves both SQLGetDiagRec and SQLError. The end of the list is tested before the message size,
// so a loop over the records ends with SQL_NO_DATA whatever size it passes. A cut message is told
// by the return code alone; nothing is posted, which would change the list being read.
SQLRETURN read_record(ErrorHeader *diag, SQLSMALLINT number, void *state, SQLINTEGER *native,
                      const StrOut &message, SQLSMALLINT *length, bool wide) {
    if (number < 1) return SQL_ERROR;
    if (number > diag->record_count) return SQL_NO_DATA;
    if (message.size < 0) return SQL_ERROR;
    ErrorRecord *r = record_at(diag, number);
    if (!r) return SQL_NO_DATA;
    put_sqlstate(state, r->sqlstate, wide);
    if (native) *native = r->native;
    return put_string16(r->message ? r->message : "", message, length) ? SQL_SUCCESS_WITH_INFO
                                                                       : SQL_SUCCESS;
}

} // namespace

void post(ErrorHeader *diag, const Dbc *dbc, const char *sqlstate, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vpost(diag, dbc, SQL_NO_ROW_NUMBER, SQL_NO_COLUMN_NUMBER, sqlstate, format, args);
    va_end(args);
}

void post_at(ErrorHeader *diag, const Dbc *dbc, SQLLEN row, SQLINTEGER column, const char *sqlstate,
             const char *format, ...) {
    va_list args;
    va_start(args, format);
    vpost(diag, dbc, row, column, sqlstate, format, args);
    va_end(args);
}

void adopt_library_records(ErrorHeader *diag, const Dbc *dbc) {
    // The library's evaluation errors are posted under its default name;
    // they get the driver's and the data source's, like every other record.
    const std::string prefix = std::string("[") + QB_DEFAULT_CONNECTION_NAME + "]";
    // Only records still under the library's default name are rewritten; those posted with the
    // connection's name are passed over. dbc must not be null, as its name is used without a test.
    for (ErrorRecord *r = diag->first; r; r = r->next) {
        if (!r->connection_name || std::strcmp(r->connection_name, QB_DEFAULT_CONNECTION_NAME) != 0)
            continue;
        std::string text = r->message ? r->message : "";
        // The default name can also stand in brackets at the front of the message. It is removed
        // there before the connection's name is put in its place, so the text does not carry both.
        if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
        char *message =
            string_duplicate(("[" + dbc->connection_name + "]" + text).c_str(), diag->pool);
        char *name = string_duplicate(dbc->connection_name.c_str(), diag->pool);
        // Both copies must exist before the old strings are freed, so a record is changed
        // completely or not at all. Old and new strings belong to the same pool, diag->pool.
        if (!message || !name) {
            qb_mem_free(diag->pool, message);
            qb_mem_free(diag->pool, name);
            continue; // the record keeps the library's words
        }
        qb_mem_free(diag->pool, r->message);
        qb_mem_free(diag->pool, r->connection_name);
        r->message = message;
        r->connection_name = name;
    }
}

// Posts what a conversion reported and passes its return code on. An empty state, as set_plain
// leaves it, posts nothing. The message goes through "%s", so a percent sign in it is not read as
// a format.
SQLRETURN post_conversion(Stmt *stmt, const QbdConvStatus &status, SQLLEN row, SQLINTEGER column) {
    if (status.sqlstate[0])
        post_at(stmt->diag, stmt->dbc, row, column, status.sqlstate, "%s",
                status.message[0] ? status.message : "Conversion failed");
    return status.rc;
}

// Combines two results into the one to report: an error wins, then a warning. Failing those, the
// first that is not SQL_SUCCESS is kept, so SQL_SUCCESS with SQL_NO_DATA gives SQL_NO_DATA in
// either order.
SQLRETURN merge_rc(SQLRETURN a, SQLRETURN b) {
    if (a == SQL_ERROR || b == SQL_ERROR) return SQL_ERROR;
    if (a == SQL_SUCCESS_WITH_INFO || b == SQL_SUCCESS_WITH_INFO) return SQL_SUCCESS_WITH_INFO;
    return a == SQL_SUCCESS ? b : a;
}

SQLRETURN get_diag_rec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR *state,
                       SQLINTEGER *native, const StrOut &message, SQLSMALLINT *length) {
    Target t = target_of(type, handle);
    if (!t.diag) return SQL_INVALID_HANDLE;
    return read_record(t.diag, record, state, native, message, length, message.wide);
}

// Text fields are collected in text and converted at the end for the caller's width. Fields that
// leave text null, numbers among them, go to the library's GetDiagField.
SQLRETURN get_diag_field(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
                         SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT *length, bool wide) {
    Target t = target_of(type, handle);
    if (!t.diag) return SQL_INVALID_HANDLE;
    ErrorHeader *diag = t.diag;
    const char *text = nullptr;
    std::string scratch;
    switch (field) {
    case SQL_DIAG_ROW_NUMBER:
    case SQL_DIAG_COLUMN_NUMBER:
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_CURSOR_ROW_COUNT:
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        if (type != SQL_HANDLE_STMT) return SQL_ERROR;
        break;
    case SQL_DIAG_DYNAMIC_FUNCTION: {
        if (type != SQL_HANDLE_STMT) return SQL_ERROR;
        char buffer[128];
        SQLSMALLINT full = 0;
        // Fetched into a narrow buffer first, so that a wide caller's text is converted below like
        // the others. scratch keeps it, because buffer is gone once this block ends.
        SQLRETURN rc = GetDiagField(QB_HANDLE_STMT, diag, 0, field, buffer, sizeof buffer, &full);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
        scratch = buffer;
        text = scratch.c_str();
        break;
    }
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME: {
        if (record < 1) return SQL_ERROR;
        if (record > diag->record_count) return SQL_NO_DATA;
        ErrorRecord *r = record_at(diag, record);
        if (!r) return SQL_NO_DATA;
        switch (field) {
        case SQL_DIAG_SQLSTATE:
            text = r->sqlstate;
            break;
        case SQL_DIAG_MESSAGE_TEXT:
            text = r->message;
            break;
        case SQL_DIAG_CLASS_ORIGIN:
            // Rebuilt from the number vpost stored with the record.
            text = r->origin_kind == 1 ? "ODBC 3.0" : "ISO 9075";
            break;
        case SQL_DIAG_SUBCLASS_ORIGIN:
            text = r->subclass_origin;
            break;
        case SQL_DIAG_CONNECTION_NAME:
            text = r->connection_name;
            break;
        default: {
            // The data source's name, as SQLGetInfo(SQL_DATA_SOURCE_NAME) gives it.
            const Dbc *dbc = nullptr;
            // The lookups are not tested for null, because target_of has already found this handle
            // under the same type. An environment has no connection and returns an empty name.
            if (type == SQL_HANDLE_DBC)
                dbc = find_dbc(handle);
            else if (type == SQL_HANDLE_STMT)
                dbc = find_stmt(handle)->dbc;
            else if (type == SQL_HANDLE_DESC)
                dbc = find_desc(handle)->dbc;
            scratch = dbc ? dbc->dsn : std::string();
            text = scratch.c_str();
        }
        }
        break;
    }
    default:
        break;
    }
    if (text) {
        if (size < 0) return SQL_ERROR;
        return put_string16(text, StrOut{value, size, wide, true}, length) ? SQL_SUCCESS_WITH_INFO
                                                                           : SQL_SUCCESS;
    }
    return GetDiagField(type, diag, record, field, value, size, length);
}

// The most specific handle given decides: the statement, then the connection, then the
// environment. Each handle has its own cursor, the count of records already returned.
SQLRETURN error_rec(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR *state, SQLINTEGER *native,
                    const StrOut &message, SQLSMALLINT *length) {
    Target t;
    if (hstmt)
        t = target_of(SQL_HANDLE_STMT, hstmt);
    else if (hdbc)
        t = target_of(SQL_HANDLE_DBC, hdbc);
    else if (henv)
        t = target_of(SQL_HANDLE_ENV, henv);
    if (!t.diag) return SQL_INVALID_HANDLE;
    // Each call returns the next record, as if the previous one were gone.
    SQLRETURN rc = read_record(t.diag, (SQLSMALLINT)(*t.cursor + 1), state, native, message, length,
                               message.wide);
    // The cursor moves only when a record was delivered. With three records and the cursor at 2,
    // this call returns record 3; the next asks for record 4 and gets SQL_NO_DATA with state
    // "00000".
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
        ++*t.cursor;
    else if (rc == SQL_NO_DATA && state)
        put_sqlstate(state, "00000", message.wide);
    return rc;
}

} // namespace qbd

using namespace qbd;

// The ODBC entry points: the only symbols a driver exports.
#pragma GCC visibility push(default)
extern "C" {

// Unlike the descriptor entry points, the ones here do not clear the handle's diagnostics first,
// since those records are what they return.
SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                SQLCHAR *state, SQLINTEGER *native, SQLCHAR *message,
                                SQLSMALLINT size, SQLSMALLINT *length) {
    return get_diag_rec(type, handle, record, state, native, StrOut{message, size, false, true},
                        length);
}

SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                 SQLWCHAR *state, SQLINTEGER *native, SQLWCHAR *message,
                                 SQLSMALLINT size, SQLSMALLINT *length) {
    // The cast only fits the shared signature. The wide flag in StrOut makes put_sqlstate write
    // wide units through this pointer.
    return get_diag_rec(type, handle, record, (SQLCHAR *)state, native,
                        StrOut{message, size, true, false}, length);
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                  SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT size,
                                  SQLSMALLINT *length) {
    return get_diag_field(type, handle, record, field, value, size, length, false);
}

SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                   SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT size,
                                   SQLSMALLINT *length) {
    return get_diag_field(type, handle, record, field, value, size, length, true);
}

SQLRETURN SQL_API SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR *state,
                           SQLINTEGER *native, SQLCHAR *message, SQLSMALLINT size,
                           SQLSMALLINT *length) {
    return error_rec(env, dbc, stmt, state, native, StrOut{message, size, false, true}, length);
}

SQLRETURN SQL_API SQLErrorW(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLWCHAR *state,
                            SQLINTEGER *native, SQLWCHAR *message, SQLSMALLINT size,
                            SQLSMALLINT *length) {
    return error_rec(env, dbc, stmt, (SQLCHAR *)state, native, StrOut{message, size, true, false},
                     length);
}

} // extern "C"
#pragma GCC visibility pop
