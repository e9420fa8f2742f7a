// Descriptors: SQLGetDescField, SQLSetDescField, SQLGetDescRec,
// SQLSetDescRec and SQLCopyDesc over the four descriptors of a statement and
// the application's explicit ones.  The implementation row descriptor is
// read-only but for its two status pointers.
#include <cstring>

#include "kit.h"

namespace qbd {

namespace {

// Tells descriptor-wide fields from those of a single record. get_desc_field asks it after its
// first switch: a header field still unanswered there does not exist for this kind of descriptor,
// and gets HY091 before the record number is looked at. A header field added to that switch with a
// role test belongs in this list too.
bool header_field(SQLSMALLINT field) {
    switch (field) {
    case SQL_DESC_ALLOC_TYPE:
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_COUNT:
    case SQL_DESC_ROWS_PROCESSED_PTR:
        return true;
    default:
        return false;
    }
}

// T fixes both the number of bytes written and the length reported, so the member or cast handed
// in must have the width ODBC gives the field. The caller's buffer size plays no part for these
// fixed-size values. memcpy allows an unaligned value, and either pointer may be null.
template <class T> SQLRETURN put(SQLPOINTER value, SQLINTEGER *length, T v) {
    if (value) std::memcpy(value, &v, sizeof v);
    if (length) *length = sizeof v;
    return SQL_SUCCESS;
}

// An IRD before anything was prepared or executed has nothing to describe.
bool ird_unready(const Desc *desc) {
    // The owner is tested before its state is read, so an IRD without a statement counts as ready
    // instead of dereferencing null.
    return desc->role == DescRole::ird && desc->owner && desc->owner->state == StmtState::allocated;
}

// Derives the verbose type and the interval code from the concise type. For a plain type the two
// types are equal and the code is 0; the switch then overrides both for datetimes and intervals.
// Resetting the code first keeps one left by an earlier type from surviving.
void set_concise(DescRecord &r, SQLSMALLINT concise) {
    r.concise_type = concise;
    r.type = concise;
    r.datetime_interval_code = 0;
    switch (concise) {
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
        r.type = SQL_DATETIME;
        // The date, time and timestamp constants follow one another in both numberings, from 91
        // for the types and from 1 for the codes: SQL_TYPE_TIMESTAMP gives 93 - 91 + 1 = 3, which
        // is SQL_CODE_TIMESTAMP.
        r.datetime_interval_code = (SQLSMALLINT)(concise - SQL_TYPE_DATE + SQL_CODE_DATE);
        break;
    default:
        // The concise interval types run without gaps from 101 to 113, so the offset from the
        // first is the code: SQL_INTERVAL_DAY gives 103 - 101 + 1 = 3.
        if (concise >= SQL_INTERVAL_YEAR && concise <= SQL_INTERVAL_MINUTE_TO_SECOND) {
            r.type = SQL_INTERVAL;
            r.datetime_interval_code = (SQLSMALLINT)(concise - SQL_INTERVAL_YEAR + 1);
        }
    }
}

} // namespace

// Works in two passes: header fields, where record is ignored, then the fields of one record.
// Fixed-size values return at once through put, while text fields only select a string that is
// copied at the end. A role test that fails breaks out of its switch and ends in HY091.
SQLRETURN get_desc_field(Desc *desc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                         SQLINTEGER size, SQLINTEGER *length, bool wide) {
    const Dbc *dbc = desc->dbc;
    if (ird_unready(desc)) {
        post(desc->diag, dbc, "HY007", "Associated statement is not prepared");
        return SQL_ERROR;
    }
    switch (field) {
    case SQL_DESC_ALLOC_TYPE:
        return put(value, length, desc->alloc_type);
    case SQL_DESC_ARRAY_SIZE:
        if (!desc->is_app()) break;
        return put(value, length, desc->array_size);
    case SQL_DESC_ARRAY_STATUS_PTR:
        return put(value, length, (SQLPOINTER)desc->array_status_ptr);
    case SQL_DESC_BIND_OFFSET_PTR:
        if (!desc->is_app()) break;
        return put(value, length, (SQLPOINTER)desc->bind_offset_ptr);
    case SQL_DESC_BIND_TYPE:
        if (!desc->is_app()) break;
        return put(value, length, desc->bind_type);
    case SQL_DESC_COUNT:
        return put(value, length, desc->count());
    case SQL_DESC_ROWS_PROCESSED_PTR:
        if (desc->is_app()) break;
        return put(value, length, (SQLPOINTER)desc->rows_processed_ptr);
    default:
        break;
    }
    // Only a header field refused for this role gets here with a match. Without this test it would
    // go on to the record checks and might report a bad index or SQL_NO_DATA instead of a bad
    // field.
    if (header_field(field)) {
        post(desc->diag, dbc, "HY091", "Invalid descriptor field identifier %d for this descriptor",
             (int)field);
        return SQL_ERROR;
    }
    if (record < 0 || (record == 0 && desc->role == DescRole::ipd)) {
        post(desc->diag, dbc, "07009", "Invalid descriptor index %d", (int)record);
        return SQL_ERROR;
    }
    // A record past the last one is not an error: SQL_NO_DATA lets an application walk the records
    // upward until they end. The test also bounds the index used on records below.
    if (record > desc->count()) return SQL_NO_DATA;
    // Index 0 is the bookmark's place in ODBC. The IPD was turned away above, so this answers for
    // the row descriptors and the APD.
    if (record == 0) {
        post(desc->diag, dbc, "07009", "Invalid descriptor index 0: bookmarks are off");
        return SQL_ERROR;
    }
    const DescRecord &r = desc->records[(size_t)record];
    const bool impl = !desc->is_app();
    // Stays null unless a text field is chosen below. After the switch null therefore means that
    // the field is unknown or not defined for this role.
    const std::string *text = nullptr;
    switch (field) {
    case SQL_DESC_CONCISE_TYPE:
        return put(value, length, r.concise_type);
    case SQL_DESC_TYPE:
        return put(value, length, r.type);
    case SQL_DESC_DATETIME_INTERVAL_CODE:
        return put(value, length, r.datetime_interval_code);
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
        return put(value, length, r.datetime_interval_precision);
    case SQL_DESC_LENGTH:
        return put(value, length, r.length);
    case SQL_DESC_OCTET_LENGTH:
        return put(value, length, r.octet_length);
    case SQL_DESC_PRECISION:
        return put(value, length, r.precision);
    case SQL_DESC_SCALE:
        return put(value, length, r.scale);
    case SQL_DESC_NUM_PREC_RADIX:
        return put(value, length, r.num_prec_radix);
    case SQL_DESC_DATA_PTR:
        if (!desc->is_app()) break;
        return put(value, length, r.data_ptr);
    case SQL_DESC_INDICATOR_PTR:
        if (!desc->is_app()) break;
        return put(value, length, (SQLPOINTER)r.indicator_ptr);
    case SQL_DESC_OCTET_LENGTH_PTR:
        if (!desc->is_app()) break;
        return put(value, length, (SQLPOINTER)r.octet_length_ptr);
    case SQL_DESC_NULLABLE:
        if (!impl) break;
        return put(value, length, r.nullable);
    case SQL_DESC_UNNAMED:
        if (!impl) break;
        return put(value, length, r.unnamed);
    case SQL_DESC_PARAMETER_TYPE:
        if (desc->role != DescRole::ipd) break;
        return put(value, length, r.parameter_type);
    case SQL_DESC_AUTO_UNIQUE_VALUE:
        if (desc->role != DescRole::ird) break;
        // The cast sets the width put writes: SQLINTEGER is four bytes, whatever type the member
        // has.
        return put(value, length, (SQLINTEGER)r.auto_unique_value);
    case SQL_DESC_CASE_SENSITIVE:
        if (!impl) break;
        return put(value, length, (SQLINTEGER)r.case_sensitive);
    case SQL_DESC_DISPLAY_SIZE:
        if (desc->role != DescRole::ird) break;
        return put(value, length, r.display_size);
    case SQL_DESC_FIXED_PREC_SCALE:
        if (!impl) break;
        return put(value, length, r.fixed_prec_scale);
    case SQL_DESC_SEARCHABLE:
        if (desc->role != DescRole::ird) break;
        return put(value, length, r.searchable);
    case SQL_DESC_UNSIGNED:
        if (!impl) break;
        return put(value, length, r.unsigned_attr);
    case SQL_DESC_UPDATABLE:
        if (desc->role != DescRole::ird) break;
        return put(value, length, r.updatable);
    case SQL_DESC_ROWVER:
        if (!impl) break;
        return put(value, length, r.rowver);
    case SQL_DESC_NAME:
        if (!impl) break;
        text = &r.name;
        break;
    case SQL_DESC_TYPE_NAME:
        if (!impl) break;
        text = &r.type_name;
        break;
    case SQL_DESC_LOCAL_TYPE_NAME:
        if (!impl) break;
        text = &r.local_type_name;
        break;
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
        if (desc->role != DescRole::ird) break;
        // The last branch takes whatever the earlier ones did not match, here only
        // SQL_DESC_LITERAL_SUFFIX. A new case label above needs its own branch, or it would return
        // the literal suffix.
        text = field == SQL_DESC_LABEL              ? &r.label
               : field == SQL_DESC_BASE_COLUMN_NAME ? &r.base_column_name
               : field == SQL_DESC_BASE_TABLE_NAME  ? &r.base_table_name
               : field == SQL_DESC_TABLE_NAME       ? &r.table_name
               : field == SQL_DESC_CATALOG_NAME     ? &r.catalog_name
               : field == SQL_DESC_SCHEMA_NAME      ? &r.schema_name
               : field == SQL_DESC_LITERAL_PREFIX   ? &r.literal_prefix
                                                    : &r.literal_suffix;
        break;
    default:
        break;
    }
    if (!text) {
        post(desc->diag, dbc, "HY091", "Invalid descriptor field identifier %d for this descriptor",
             (int)field);
        return SQL_ERROR;
    }
    // The size matters for text alone, so a negative one is refused only here; the fixed-size
    // fields returned before this point.
    if (size < 0) {
        post(desc->diag, dbc, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
    }
    // The final true is passed for wide text too, while SQLGetDescRecW passes false: ODBC counts
    // this function's buffer in bytes and that one's in characters. A true result means the text
    // was cut, which is a warning and not a failure.
    if (put_string32(*text, StrOut{value, size, wide, true}, length)) {
        post(desc->diag, dbc, "01004", "String data, right truncated");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// Sets one field, header fields first and then those of a record. The cases that accept a value
// return directly; a field that is unknown, read-only or refused for this role breaks out to the
// HY091 at the end.
SQLRETURN set_desc_field(Desc *desc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                         SQLINTEGER length, bool wide) {
    const Dbc *dbc = desc->dbc;
    // ODBC passes integer fields inside the pointer argument itself, so v is the pointer's bits
    // read as a signed number. The pointer and text fields use value instead.
    const SQLLEN v = (SQLLEN)(intptr_t)value;
    // With the two exceptions let through here, an IRD gets no further, so below this point a
    // descriptor that is not an application one is an IPD.
    if (desc->role == DescRole::ird && field != SQL_DESC_ARRAY_STATUS_PTR &&
        field != SQL_DESC_ROWS_PROCESSED_PTR) {
        post(desc->diag, dbc, "HY016", "Cannot modify an implementation row descriptor");
        return SQL_ERROR;
    }
    switch (field) {
    case SQL_DESC_ALLOC_TYPE:
        post(desc->diag, dbc, "HY091", "Invalid descriptor field identifier: read-only field");
        return SQL_ERROR;
    case SQL_DESC_ARRAY_SIZE:
        // An array has at least one row or parameter set, so zero is refused along with negative
        // values. This keeps array_size at 1 or more when it is set here.
        if (v <= 0) {
            post(desc->diag, dbc, "HY024", "Invalid attribute value %ld", (long)v);
            return SQL_ERROR;
        }
        desc->array_size = (SQLULEN)v;
        return SQL_SUCCESS;
    case SQL_DESC_ARRAY_STATUS_PTR:
        desc->array_status_ptr = (SQLUSMALLINT *)value;
        return SQL_SUCCESS;
    case SQL_DESC_BIND_OFFSET_PTR:
        desc->bind_offset_ptr = (SQLLEN *)value;
        return SQL_SUCCESS;
    case SQL_DESC_BIND_TYPE:
        desc->bind_type = (SQLINTEGER)v;
        return SQL_SUCCESS;
    case SQL_DESC_ROWS_PROCESSED_PTR:
        desc->rows_processed_ptr = (SQLULEN *)value;
        return SQL_SUCCESS;
    case SQL_DESC_COUNT:
        // Record numbers are SQLSMALLINT, whose largest value is 32767. A larger count would
        // create records that no call could address.
        if (v < 0 || v > 32767) {
            post(desc->diag, dbc, "07009", "Invalid descriptor index %ld", (long)v);
            return SQL_ERROR;
        }
        // Element 0 is the unused bookmark place, so a count of 3 makes four elements, with
        // records 1 to 3 usable. A count of 0 empties the list entirely. Shrinking drops the
        // records past the new count with their bindings, and growing adds default ones.
        desc->records.resize(v == 0 ? 0 : (size_t)v + 1);
        return SQL_SUCCESS;
    default:
        break;
    }
    if (record <= 0) {
        post(desc->diag, dbc, "07009", "Invalid descriptor index %d", (int)record);
        return SQL_ERROR;
    }
    // Unlike the getters, this does not compare the number with count() first. The reference is
    // taken after the SQL_DESC_COUNT case has returned, because resizing the list could leave it
    // dangling.
    DescRecord &r = desc->record(record);
    switch (field) {
    case SQL_DESC_TYPE:
        // SQL_DATETIME and SQL_INTERVAL name a family, not a full type, so concise_type waits for
        // SQL_DESC_DATETIME_INTERVAL_CODE. The application must set the type first, since that
        // case looks at r.type. Other values serve as both types at once.
        if (v == SQL_DATETIME || v == SQL_INTERVAL) {
            r.type = (SQLSMALLINT)v;
        } else {
            set_concise(r, (SQLSMALLINT)v);
        }
        // A new type unbinds the record, so a buffer bound for the old type is not used with the
        // new one. SQL_DESC_DATA_PTR must therefore be set after the type fields.
        r.data_ptr = nullptr;
        return SQL_SUCCESS;
    case SQL_DESC_CONCISE_TYPE:
        set_concise(r, (SQLSMALLINT)v);
        r.data_ptr = nullptr;
        return SQL_SUCCESS;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
        r.datetime_interval_code = (SQLSMALLINT)v;
        // The reverse of set_concise. On an SQL_DATETIME record code 2 gives 91 + 2 - 1 = 92,
        // SQL_TYPE_TIME; on an SQL_INTERVAL record code 4 gives 101 + 4 - 1 = 104,
        // SQL_INTERVAL_HOUR. Otherwise the code is stored and concise_type stays as it was.
        if (r.type == SQL_DATETIME && v >= SQL_CODE_DATE && v <= SQL_CODE_TIMESTAMP)
            r.concise_type = (SQLSMALLINT)(SQL_TYPE_DATE + v - SQL_CODE_DATE);
        else if (r.type == SQL_INTERVAL && v >= 1 && v <= 13)
            r.concise_type = (SQLSMALLINT)(SQL_INTERVAL_YEAR + v - 1);
        r.data_ptr = nullptr;
        return SQL_SUCCESS;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
        r.datetime_interval_precision = (SQLINTEGER)v;
        return SQL_SUCCESS;
    case SQL_DESC_LENGTH:
        r.length = (SQLULEN)v;
        return SQL_SUCCESS;
    case SQL_DESC_OCTET_LENGTH:
        r.octet_length = v;
        return SQL_SUCCESS;
    case SQL_DESC_PRECISION:
        r.precision = (SQLSMALLINT)v;
        return SQL_SUCCESS;
    case SQL_DESC_SCALE:
        r.scale = (SQLSMALLINT)v;
        return SQL_SUCCESS;
    case SQL_DESC_NUM_PREC_RADIX:
        r.num_prec_radix = (SQLINTEGER)v;
        return SQL_SUCCESS;
    case SQL_DESC_DATA_PTR:
        // An IPD describes parameters and holds no buffer of its own, so a non-null pointer is
        // refused. Null is accepted and leaves the record unbound.
        if (!desc->is_app() && value) {
            post(desc->diag, dbc, "HY091", "Invalid descriptor field identifier for an IPD");
            return SQL_ERROR;
        }
        r.data_ptr = value;
        return SQL_SUCCESS;
    case SQL_DESC_INDICATOR_PTR:
        r.indicator_ptr = (SQLLEN *)value;
        return SQL_SUCCESS;
    case SQL_DESC_OCTET_LENGTH_PTR:
        r.octet_length_ptr = (SQLLEN *)value;
        return SQL_SUCCESS;
    case SQL_DESC_PARAMETER_TYPE:
        if (desc->role != DescRole::ipd) break;
        r.parameter_type = (SQLSMALLINT)v;
        return SQL_SUCCESS;
    case SQL_DESC_UNNAMED:
        // An application can only clear the name mark here. SQL_NAMED goes to HY091, because a
        // parameter becomes named by setting SQL_DESC_NAME.
        if (desc->role != DescRole::ipd || v != SQL_UNNAMED) break;
        r.unnamed = SQL_UNNAMED;
        return SQL_SUCCESS;
    case SQL_DESC_NAME: {
        if (desc->role != DescRole::ipd) break;
        bool ok = true;
        r.name = get_string(value, length, wide, ok);
        if (!ok) {
            post(desc->diag, dbc, "HY090", "Invalid string or buffer length");
            return SQL_ERROR;
        }
        // The mark follows the text, so setting an empty name makes the parameter unnamed again.
        r.unnamed = r.name.empty() ? SQL_UNNAMED : SQL_NAMED;
        return SQL_SUCCESS;
    }
    default:
        break;
    }
    post(desc->diag, dbc, "HY091", "Invalid descriptor field identifier %d for this descriptor",
         (int)field);
    return SQL_ERROR;
}

// Reads the common fields of one record in a single call, with the same readiness and index rules
// as get_desc_field. The numeric outputs are stored before the name is copied, so they are filled
// in even when the name is cut and the result is SQL_SUCCESS_WITH_INFO.
SQLRETURN get_desc_rec(Desc *desc, SQLSMALLINT record, const StrOut &name, SQLSMALLINT *name_len,
                       SQLSMALLINT *type, SQLSMALLINT *subtype, SQLLEN *length,
                       SQLSMALLINT *precision, SQLSMALLINT *scale, SQLSMALLINT *nullable) {
    if (ird_unready(desc)) {
        post(desc->diag, desc->dbc, "HY007", "Associated statement is not prepared");
        return SQL_ERROR;
    }
    if (record < 0) {
        post(desc->diag, desc->dbc, "07009", "Invalid descriptor index %d", (int)record);
        return SQL_ERROR;
    }
    if (record > desc->count()) return SQL_NO_DATA;
    if (record == 0) {
        post(desc->diag, desc->dbc, "07009", "Invalid descriptor index 0: bookmarks are off");
        return SQL_ERROR;
    }
    const DescRecord &r = desc->records[(size_t)record];
    if (type) *type = r.type;
    if (subtype) *subtype = r.datetime_interval_code;
    // The length reported is the octet length in bytes, not the SQL_DESC_LENGTH field.
    // SQLSetDescRec stores its length argument in the same member.
    if (length) *length = r.octet_length;
    if (precision) *precision = r.precision;
    if (scale) *scale = r.scale;
    if (nullable) *nullable = r.nullable;
    // Application descriptors have no names, so they return an empty string rather than whatever
    // r.name holds.
    if (put_string16(desc->is_app() ? std::string() : r.name, name, name_len)) {
        post(desc->diag, desc->dbc, "01004", "String data, right truncated");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

} // namespace qbd

using namespace qbd;

// A macro and not a function, because it declares desc and frame in the entry point and returns
// from it on a bad handle. frame lives until that function returns, past the trace and finish
// calls. Old records are cleared before the work, so those left afterwards belong to this call. It
// must stand as a statement of its own at the top of the body, not under an unbraced if.
#define DESC_FRAME(handle)                                                                         \
    Desc *desc = find_desc(handle);                                                                \
    if (!desc) return SQL_INVALID_HANDLE;                                                          \
    Frame frame(desc->dbc);                                                                        \
    clear_diag(desc)

// The ODBC entry points: the only symbols a driver exports.
#pragma GCC visibility push(default)
extern "C" {

SQLRETURN SQL_API SQLGetDescField(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field,
                                  SQLPOINTER value, SQLINTEGER size, SQLINTEGER *length) {
    DESC_FRAME(handle);
    SQLRETURN rc = get_desc_field(desc, record, field, value, size, length, false);
    // The return code is passed to %e as an int, so trace reads its own format letters here and
    // not printf's, where %e would want a double.
    trace(desc->dbc, "SQLGetDescField(%p, %i, %i) = %e", handle, (int)record, (int)field, (int)rc);
    return finish(desc->diag, rc);
}

SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field,
                                   SQLPOINTER value, SQLINTEGER size, SQLINTEGER *length) {
    DESC_FRAME(handle);
    SQLRETURN rc = get_desc_field(desc, record, field, value, size, length, true);
    trace(desc->dbc, "SQLGetDescFieldW(%p) = %e", handle, (int)rc);
    return finish(desc->diag, rc);
}

SQLRETURN SQL_API SQLSetDescField(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field,
                                  SQLPOINTER value, SQLINTEGER length) {
    DESC_FRAME(handle);
    SQLRETURN rc = set_desc_field(desc, record, field, value, length, false);
    trace(desc->dbc, "SQLSetDescField(%p, %i, %i, %p) = %e", handle, (int)record, (int)field, value,
          (int)rc);
    return finish(desc->diag, rc);
}

SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field,
                                   SQLPOINTER value, SQLINTEGER length) {
    DESC_FRAME(handle);
    SQLRETURN rc = set_desc_field(desc, record, field, value, length, true);
    trace(desc->dbc, "SQLSetDescFieldW(%p) = %e", handle, (int)rc);
    return finish(desc->diag, rc);
}

SQLRETURN SQL_API SQLGetDescRec(SQLHDESC handle, SQLSMALLINT record, SQLCHAR *name,
                                SQLSMALLINT size, SQLSMALLINT *name_len, SQLSMALLINT *type,
                                SQLSMALLINT *subtype, SQLLEN *length, SQLSMALLINT *precision,
                                SQLSMALLINT *scale, SQLSMALLINT *nullable) {
    DESC_FRAME(handle);
    SQLRETURN rc = get_desc_rec(desc, record, StrOut{name, size, false, true}, name_len, type,
                                subtype, length, precision, scale, nullable);
    trace(desc->dbc, "SQLGetDescRec(%p) = %e", handle, (int)rc);
    return finish(desc->diag, rc);
}

// The narrow call passes true as StrOut's last flag and this one false, since size here counts
// characters and not bytes.
SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC handle, SQLSMALLINT record, SQLWCHAR *name,
                                 SQLSMALLINT size, SQLSMALLINT *name_len, SQLSMALLINT *type,
                                 SQLSMALLINT *subtype, SQLLEN *length, SQLSMALLINT *precision,
                                 SQLSMALLINT *scale, SQLSMALLINT *nullable) {
    DESC_FRAME(handle);
    SQLRETURN rc = get_desc_rec(desc, record, StrOut{name, size, true, false}, name_len, type,
                                subtype, length, precision, scale, nullable);
    trace(desc->dbc, "SQLGetDescRecW(%p) = %e", handle, (int)rc);
    return finish(desc->diag, rc);
}

// Sets the type, sizes and binding of one record together. It takes no text, so there is no wide
// twin. Early errors also leave through finish, as the normal path does.
SQLRETURN SQL_API SQLSetDescRec(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT type,
                                SQLSMALLINT subtype, SQLLEN length, SQLSMALLINT precision,
                                SQLSMALLINT scale, SQLPOINTER data, SQLLEN *string_length,
                                SQLLEN *indicator) {
    DESC_FRAME(handle);
    if (desc->role == DescRole::ird) {
        post(desc->diag, desc->dbc, "HY016", "Cannot modify an implementation row descriptor");
        return finish(desc->diag, SQL_ERROR);
    }
    if (record <= 0) {
        post(desc->diag, desc->dbc, "07009", "Invalid descriptor index %d", (int)record);
        return finish(desc->diag, SQL_ERROR);
    }
    DescRecord &r = desc->record(record);
    // Enough for a concise type, for which subtype is ignored. The block below then replaces all
    // three type fields when a family and a subtype were given.
    set_concise(r, type);
    if (type == SQL_DATETIME || type == SQL_INTERVAL) {
        r.type = type;
        r.datetime_interval_code = subtype;
        // SQL_DATETIME with subtype 3 gives 91 + 3 - 1 = 93, SQL_TYPE_TIMESTAMP; SQL_INTERVAL with
        // subtype 2 gives 101 + 2 - 1 = 102, SQL_INTERVAL_MONTH.
        r.concise_type = type == SQL_DATETIME
                             ? (SQLSMALLINT)(SQL_TYPE_DATE + subtype - SQL_CODE_DATE)
                             : (SQLSMALLINT)(SQL_INTERVAL_YEAR + subtype - 1);
    }
    r.octet_length = length;
    r.precision = precision;
    r.scale = scale;
    r.data_ptr = data;
    r.octet_length_ptr = string_length;
    r.indicator_ptr = indicator;
    return finish(desc->diag, SQL_SUCCESS);
}

// Copies the header settings and all records, but not the target's role, owner or allocation type.
// Errors are posted on the target, even those caused by the source.
SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source_handle, SQLHDESC target_handle) {
    Desc *source = find_desc(source_handle);
    Desc *target = find_desc(target_handle);
    if (!source || !target) return SQL_INVALID_HANDLE;
    // Two connections' locks are taken together, in one order, never one
    // after the other.
    std::unique_lock<std::recursive_mutex> first(target->dbc->lock, std::defer_lock);
    // Both locks start out unheld, so that std::lock can take them as a pair. Two threads copying
    // in opposite directions could otherwise each hold one connection and wait for the other.
    std::unique_lock<std::recursive_mutex> second(source->dbc->lock, std::defer_lock);
    // Within one connection both objects refer to the same mutex, so one lock is enough. second
    // then owns nothing and its destructor releases nothing.
    if (source->dbc != target->dbc)
        std::lock(first, second);
    else
        first.lock();
    clear_diag(target);
    if (target->role == DescRole::ird) {
        post(target->diag, target->dbc, "HY016", "Cannot modify an implementation row descriptor");
        return finish(target->diag, SQL_ERROR);
    }
    if (ird_unready(source)) {
        post(target->diag, target->dbc, "HY007", "Associated statement is not prepared");
        return finish(target->diag, SQL_ERROR);
    }
    // Copying a descriptor onto itself succeeds without touching it. Otherwise the pointers are
    // copied as addresses, so both descriptors then refer to the same application buffers.
    if (source != target) {
        target->array_size = source->array_size;
        target->array_status_ptr = source->array_status_ptr;
        target->bind_offset_ptr = source->bind_offset_ptr;
        target->bind_type = source->bind_type;
        target->rows_processed_ptr = source->rows_processed_ptr;
        target->records = source->records;
    }
    return finish(target->diag, SQL_SUCCESS);
}

} // extern "C"
#pragma GCC visibility pop
