// Diagnostic records of ODBC handles: posting, the ODBC 2 SQLSTATE map, and
// the answers to SQLGetDiagRec and SQLGetDiagField.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "qbsupp/diag.h"
#include "qbsupp/strfunc.h"

namespace {

// Keeps a linked list of diagnostic records per handle and answers an application's questions
// about them. A call starts with SetupErrorHeader, which empties the list; PostErrorV, reached
// directly or through PostError and PostDalError, then appends records in posting order. SQLSTATEs
// are translated for ODBC 2 applications when posted, not when read. GetDiagRec and GetDiagField
// number the records from 1 and leave them in place, so a record can be read repeatedly. Records
// and their strings belong to the header's pool and live until ClearErrorHeader or
// FreeErrorHeader.
struct StatePair {
    const char *odbc3;
    const char *odbc2;
};

// ODBC 3 SQLSTATEs posted in their ODBC 2 form for ODBC 2 applications,
// searched in order (the first match wins: HY092 is S1009), then the null
// pair that ends the table.
constexpr StatePair map_table[] = {
    {"01001", "01S03"}, {"HY019", "22003"}, {"22007", "22008"}, {"22018", "22005"},
    {"07005", "24000"}, {"07008", "S1000"}, {"07009", "S1002"}, {"42000", "37000"},
    {"HY018", "70100"}, {"42S01", "S0001"}, {"42S02", "S0002"}, {"42S11", "S0011"},
    {"42S12", "S0012"}, {"42S21", "S0021"}, {"42S22", "S0022"}, {"42S23", "S0023"},
    {"HY000", "S1000"}, {"HY001", "S1001"}, {"HY003", "S1003"}, {"HY004", "S1004"},
    {"HY008", "S1008"}, {"HY009", "S1009"}, {"HY024", "S1009"}, {"HY092", "S1009"},
    {"HY007", "S1010"}, {"HY010", "S1010"}, {"HY011", "S1011"}, {"HY012", "S1012"},
    {"HY090", "S1090"}, {"HY091", "S1091"}, {"HY092", "S1092"}, {"HY096", "S1096"},
    {"HY097", "S1097"}, {"HY098", "S1098"}, {"HY099", "S1099"}, {"HY100", "S1100"},
    {"HY101", "S1101"}, {"HY103", "S1103"}, {"HY104", "S1104"}, {"HY105", "S1105"},
    {"HY106", "S1106"}, {"HY107", "S1107"}, {"HY108", "S1108"}, {"HY109", "S1109"},
    {"HY110", "S1110"}, {"HY111", "S1111"}, {"HYC00", "S1C00"}, {"HYT00", "S1T00"},
    {nullptr, nullptr},
};

// Evaluated by the compiler. The loop stops one short of the end because the last entry must be
// the null pair, which is tested separately on return.
constexpr bool map_table_well_formed() {
    for (size_t i = 0; i + 1 < std::size(map_table); ++i)
        if (!map_table[i].odbc3 || !map_table[i].odbc2 ||
            std::string_view(map_table[i].odbc3).size() != 5 ||
            std::string_view(map_table[i].odbc2).size() != 5)
            return false;
    return !map_table[std::size(map_table) - 1].odbc3;
}
// Adding or removing a pair means changing this count too, otherwise the build stops here.
static_assert(std::size(map_table) == 48 + 1, "48 pairs and the terminating null pair");
static_assert(map_table_well_formed(), "every pair holds two five-character SQLSTATEs");

struct FunctionText {
    int32_t code;
    const char *text;
};

// Walked by a range loop, so unlike map_table it needs no terminating entry.
constexpr FunctionText function_texts[] = {
    {-2, "DROP INDEX"},
    {-1, "CREATE INDEX"},
    {4, "ALTER TABLE"},
    {19, "DELETE WHERE"},
    {32, "DROP TABLE"},
    {36, "DROP VIEW"},
    {38, "DYNAMIC DELETE CURSOR"},
    {48, "GRANT"},
    {50, "INSERT"},
    {59, "REVOKE"},
    {77, "CREATE TABLE"},
    {81, "DYNAMIC UPDATE CURSOR"},
    {82, "UPDATE WHERE"},
    {84, "CREATE VIEW"},
    {85, "SELECT CURSOR"},
};

// The text of SQL_DIAG_DYNAMIC_FUNCTION for a dynamic function code.
const char *function_string(int32_t code) {
    for (const FunctionText &f : function_texts)
        if (f.code == code) return f.text;
    // An unlisted code, including the 0 that ClearErrorHeader leaves, yields an empty string, so
    // callers never receive null.
    return "";
}

// A match returns a string from the table; otherwise the caller's own pointer comes back. "42S02"
// becomes "S0002", while "08001" has no pair and stays as it is. The state must not be null,
// because strcmp reads it.
const char *odbc2_state(const char *state) {
    for (const StatePair *p = map_table; p->odbc3; ++p)
        if (std::strcmp(p->odbc3, state) == 0) return p->odbc2;
    return state;
}

// The record goes last because the pointers to its strings are stored in it.
void free_record(MemHandle *pool, ErrorRecord *record) {
    qb_mem_free(pool, record->connection_name);
    qb_mem_free(pool, record->message);
    qb_mem_free(pool, record->sqlstate);
    qb_mem_free(pool, record->subclass_origin);
    qb_mem_free(pool, record);
}

// Frees every record and zeroes the counters.
void ClearErrorHeader(ErrorHeader *header) {
    for (ErrorRecord *r = header->first; r;) {
        // The link has to be read before the record holding it is freed.
        ErrorRecord *next = r->next;
        free_record(header->pool, r);
        r = next;
    }
    // The pool and the ODBC version are left alone, so the header can take new records straight
    // away.
    header->function_code = 0;
    header->return_code = 0;
    header->record_count = 0;
    header->first = header->last = nullptr;
    header->row_count = 0;
}

// "[" name "]" followed by the expanded format, in a pool block sized for
// it; null when the pool cannot allocate.
char *format_message(MemHandle *pool, const char *name, const char *format, va_list arguments) {
    if (!format) format = "";
    va_list measure;
    // The measuring pass consumes its argument list, so it works on a copy and leaves the original
    // for the pass that writes.
    va_copy(measure, arguments);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_copy just above
    int text = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative result means the format could not be expanded; the message is then the bracketed
    // name alone.
    if (text < 0) text = 0;
    // Two more than the name, for the brackets. With name "abc" and text "no", prefix is 5: '[' at
    // 0, the name at 1 to 3, ']' at 4, the text from 5, and the block is 5 + 2 + 1 = 8 bytes.
    size_t prefix = std::strlen(name) + 2;
    auto *message = static_cast<char *>(qb_mem_alloc(pool, prefix + static_cast<size_t>(text) + 1));
    if (!message) return nullptr;
    message[0] = '[';
    std::memcpy(message + 1, name, prefix - 2);
    message[prefix - 1] = ']';
    // Ends the string when there is no text and the second pass is skipped.
    message[prefix] = '\0';
    if (text > 0)
        std::vsnprintf(message + prefix, static_cast<size_t>(text) + 1, format, arguments);
    return message;
}

// Walks from the first record, numbered 1, and gives null past the end. A number below 1 would
// also give the first record, so callers reject it beforehand.
ErrorRecord *record_at(const ErrorHeader *header, int number) {
    ErrorRecord *r = header->first;
    for (int i = 1; r && i < number; ++i)
        r = r->next;
    return r;
}

// The type T decides how many bytes are written, so each caller casts to the type the
// application's buffer must have. Copying bytes makes no demand on the buffer's alignment, and a
// null buffer still counts as success.
template <class T> SQLRETURN store(SQLPOINTER value, T v) {
    if (value) std::memcpy(value, &v, sizeof v);
    return SQL_SUCCESS;
}

SQLRETURN store_text(SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT *length, const char *text) {
    return static_cast<SQLRETURN>(copy_str_buffer(static_cast<char *>(value), size, length, text));
}

} // namespace

ErrorHeader *CreateErrorHeader(MemHandle *pool, const EnvContext *environment) {
    auto *header =
        static_cast<ErrorHeader *>(newNode(sizeof(ErrorHeader), NODE_ERROR_HEADER, pool));
    if (!header) return nullptr;
    header->pool = pool;
    // The version is copied here; a later change in the environment reaches the header only
    // through SetErrorHeaderVersion.
    header->odbc_version = environment ? environment->odbc_version : 3;
    ClearErrorHeader(header);
    return header;
}

// Affects records posted from now on; those already in the list keep the SQLSTATE they were stored
// with.
void SetErrorHeaderVersion(ErrorHeader *header, int32_t odbc_version) {
    if (header) header->odbc_version = odbc_version;
}

void SetupErrorHeader(ErrorHeader *header, int32_t function_code) {
    if (!header) return;
    ClearErrorHeader(header);
    // Must follow the clearing, which sets the function code to 0.
    header->function_code = function_code;
    header->return_code = 0;
}

void FreeErrorHeader(ErrorHeader *header) {
    if (!header) return;
    // The records go first, while the header still holds the list and the pool they are returned
    // to.
    ClearErrorHeader(header);
    qb_mem_free(header->pool, header);
}

// Hands the code back even without a header, so a caller can record and return it in one
// statement.
SQLRETURN SetReturnCode(ErrorHeader *header, int32_t return_code) {
    if (header) header->return_code = return_code;
    return static_cast<SQLRETURN>(return_code);
}

// Sets the row count reported by SQL_DIAG_ROW_COUNT; the number of records is kept separately by
// PostErrorV.
void SetErrorCount(ErrorHeader *header, int32_t count) {
    if (header) header->row_count = count;
}

// Returns the SQLSTATE as posted, after any ODBC 2 mapping, even if no record could be allocated;
// without a header it comes back unmapped. The pointer is not the record's own copy, so clearing
// the header does not invalidate it.
const char *PostErrorV(ErrorHeader *header, int32_t origin_kind, int32_t column,
                       const char *connection_name, int32_t native, int32_t row,
                       const char *subclass_origin, const char *sqlstate, const char *format,
                       va_list arguments) {
    if (!sqlstate) sqlstate = "";
    if (!header) return sqlstate;
    // 380 (ODBC 3.8) and any later version are ODBC 3 as well.
    if (header->odbc_version < 3) sqlstate = odbc2_state(sqlstate);
    auto *record =
        static_cast<ErrorRecord *>(newNode(sizeof(ErrorRecord), NODE_ERROR_RECORD, header->pool));
    if (!record) return sqlstate;
    const char *name = connection_name ? connection_name : QB_DEFAULT_CONNECTION_NAME;
    record->origin_kind = origin_kind;
    record->column = column;
    record->native = native;
    record->row = row;
    // The record owns these strings: free_record gives them back to this same pool.
    record->connection_name = string_duplicate(name, header->pool);
    record->sqlstate = string_duplicate(sqlstate, header->pool);
    record->subclass_origin = string_duplicate(subclass_origin, header->pool);
    record->message = format_message(header->pool, name, format, arguments);
    record->next = nullptr;
    // Appending at the tail makes record numbers follow posting order, and the last pointer saves
    // walking the list.
    if (header->last)
        header->last->next = record;
    else
        header->first = record;
    header->last = record;
    ++header->record_count;
    return sqlstate;
}

const char *PostError(ErrorHeader *header, int32_t origin_kind, int32_t column,
                      const char *connection_name, int32_t native, int32_t row,
                      const char *subclass_origin, const char *sqlstate, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const char *stored = PostErrorV(header, origin_kind, column, connection_name, native, row,
                                    subclass_origin, sqlstate, format, arguments);
    va_end(arguments);
    return stored;
}

void PostDalError(void *handle, const char *connection_name, int32_t native, const char *sqlstate,
                  const char *message) {
    if (!handle) return;
    int32_t type;
    // The kind of handle is read from its first four bytes, so each DAL structure accepted here
    // must begin with its node type.
    std::memcpy(&type, handle, sizeof type);
    ErrorHeader *header = nullptr;
    switch (type) {
    case NODE_DAL_ENVIRONMENT:
        header = static_cast<DalEnvironment *>(handle)->diagnostics;
        break;
    case NODE_DAL_CONNECTION:
        header = static_cast<DalConnection *>(handle)->diagnostics;
        break;
    case NODE_DAL_STATEMENT:
        header = static_cast<DalStatement *>(handle)->diagnostics;
        break;
    default:
        return;
    }
    if (!header) return;
    SetReturnCode(header, SQL_ERROR);
    // The message goes through "%s" so that percent signs in it are not taken as conversions.
    // Origin kind 2 makes GetDiagField report the class origin as "ISO 9075".
    PostError(header, 2, 0, connection_name, native, 0, "ISO 9075", sqlstate, "%s",
              message ? message : "");
}

SQLRETURN GetDiagRec(ErrorHeader *header, SQLSMALLINT number, SQLCHAR *sqlstate, SQLINTEGER *native,
                     SQLCHAR *message, SQLSMALLINT size, SQLSMALLINT *length) {
    if (!header) return SQL_ERROR;
    // Tested before the lower bound: on an empty header, number 1 gives SQL_NO_DATA and number 0
    // gives SQL_ERROR.
    if (number > header->record_count) return SQL_NO_DATA;
    if (number < 1) return SQL_ERROR;
    ErrorRecord *record = record_at(header, number);
    if (!record) return SQL_NO_DATA;
    if (sqlstate) {
        const char *state = record->sqlstate ? record->sqlstate : "";
        size_t n = std::strlen(state);
        // At most five characters and a NUL are written, so the caller's buffer needs six bytes.
        if (n > 5) n = 5;
        std::memcpy(sqlstate, state, n);
        sqlstate[n] = '\0';
    }
    if (native) *native = record->native;
    return static_cast<SQLRETURN>(
        copy_str_buffer(reinterpret_cast<char *>(message), size, length, record->message));
}

// Header fields are answered first and accept record number 0; any other field falls through to
// the record lookup. Fields that describe a statement's execution are refused for other handle
// types.
SQLRETURN GetDiagField(SQLSMALLINT handle_type, ErrorHeader *header, SQLSMALLINT number,
                       SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT *length) {
    if (!header) return SQL_ERROR;
    if (number > header->record_count) return SQL_NO_DATA;
    if (number < 0) return SQL_ERROR;
    const bool statement = handle_type == QB_HANDLE_STMT;
    constexpr SQLRETURN refused = SQL_ERROR; // keeps the conditionals SQLRETURN

    switch (field) { // header fields
    case SQL_DIAG_RETURNCODE:
        return store(value, static_cast<SQLRETURN>(header->return_code));
    case SQL_DIAG_NUMBER:
        return store(value, static_cast<SQLINTEGER>(header->record_count));
    case SQL_DIAG_ROW_COUNT:
        return statement ? store(value, static_cast<SQLLEN>(header->row_count)) : refused;
    case SQL_DIAG_CURSOR_ROW_COUNT:
        return statement ? store(value, static_cast<SQLLEN>(0)) : refused;
    case SQL_DIAG_DYNAMIC_FUNCTION:
        return statement ? store_text(value, size, length, function_string(header->function_code))
                         : refused;
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        return statement ? store(value, static_cast<SQLINTEGER>(header->function_code)) : refused;
    default:
        break;
    }

    // Number 0 addresses the header, so it is an error once a record field is wanted.
    if (number < 1) return SQL_ERROR;
    ErrorRecord *record = record_at(header, number);
    if (!record) return SQL_NO_DATA;
    switch (field) { // record fields
    case SQL_DIAG_SQLSTATE:
        return store_text(value, size, length, record->sqlstate);
    case SQL_DIAG_NATIVE:
        return store(value, static_cast<SQLINTEGER>(record->native));
    case SQL_DIAG_MESSAGE_TEXT:
        return store_text(value, size, length, record->message);
    case SQL_DIAG_CLASS_ORIGIN:
        return store_text(value, size, length, record->origin_kind == 1 ? "ODBC 3.0" : "ISO 9075");
    case SQL_DIAG_SUBCLASS_ORIGIN:
        return store_text(value, size, length, record->subclass_origin);
    case SQL_DIAG_CONNECTION_NAME:
        return store_text(value, size, length, record->connection_name);
    case SQL_DIAG_SERVER_NAME:
        return store_text(value, size, length, QB_SERVER_NAME);
    case SQL_DIAG_COLUMN_NUMBER:
        return store(value, static_cast<SQLINTEGER>(record->column));
    case SQL_DIAG_ROW_NUMBER:
        // Row numbers are written as SQLLEN but column numbers as SQLINTEGER; where those types
        // differ in size, swapping them would write the wrong number of bytes.
        return store(value, static_cast<SQLLEN>(record->row));
    default:
        return SQL_ERROR;
    }
}
