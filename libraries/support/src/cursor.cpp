// Cursor names: the per-connection list of named statements, generated
// names and look-up by name.
#include "qbsupp/cursor.h"

#include <cstdio>
#include <cstring>

namespace {

// Keeps a list of named statements per connection, reached through any statement's connection
// pointer. Insertion lists a statement and copies the name into its record; look-up walks the list
// comparing those copies. Removal empties the list entry but keeps it, and a later insertion
// refills it before the list grows. Generated names come from a counter on the connection and pass
// through the same look-up and insertion.
constexpr size_t name_capacity = sizeof(StmtContext::cursor_name);
static_assert(name_capacity == QB_CURSOR_NAME_MAX + 1, "the name and its NUL");

// "SQL_CUR" and eight hexadecimal digits.
constexpr size_t generated_length = 15;
static_assert(generated_length <= QB_CURSOR_NAME_MAX, "generated names always fit");

// Bounded, so that a record whose name lost its NUL is never read past;
// `name` is known to end within the capacity.
bool carries(const StmtContext *statement, const char *name) {
    return std::strncmp(statement->cursor_name, name, name_capacity) == 0;
}

// An empty or overlong name matches nothing, and emptied entries are skipped, so a returned item
// always holds a statement.
ListItem *find(const ConnContext *connection, const char *name) {
    if (!connection || !name) return nullptr;
    size_t length = strnlen(name, name_capacity);
    if (length == 0 || length >= name_capacity) return nullptr;
    for (ListItem *item = ListFirst(connection->statements); item; item = ListNext(item)) {
        auto *statement = static_cast<StmtContext *>(ListData(item));
        if (statement && carries(statement, name)) return item;
    }
    return nullptr;
}

} // namespace

// Does not look for the name first, so a caller that needs it unique must check; with duplicates,
// look-up returns the earlier entry.
int32_t insert_cursor_name(StmtContext *statement, const char *name) {
    if (!statement || !statement->connection || !name) return -1;
    size_t length = strnlen(name, name_capacity);
    if (length == 0 || length >= name_capacity) return -1;
    ConnContext *connection = statement->connection;
    ListItem *slot = ListFirst(connection->statements);
    while (slot && ListData(slot))
        slot = ListNext(slot);
    if (slot) {
        ListRewrite(slot, statement);
    } else {
        List *list = ListAppend(statement, connection->statements, connection->pool);
        if (!list) return -1;
        connection->statements = list;
    }
    // Copied last, so a failed append leaves the old name in place; the extra byte is the NUL.
    std::memcpy(statement->cursor_name, name, length + 1);
    return 0;
}

int32_t generate_cursor_name(StmtContext *statement) {
    if (!statement || !statement->connection) return -1;
    ConnContext *connection = statement->connection;
    char name[generated_length + 1];
    // Every 2^32 names taken cannot happen in memory; the bound only keeps
    // the loop finite.
    for (uint64_t tries = 0; tries <= UINT32_MAX; ++tries) {
        // The counter advances even when the name is taken, so the next try differs; 26 gives
        // SQL_CUR0000001a.
        uint32_t number = connection->cursor_counter++;
        std::snprintf(name, sizeof name, "SQL_CUR%08x", static_cast<unsigned>(number));
        if (!find(connection, name)) return insert_cursor_name(statement, name);
    }
    return -1;
}

// The statement passed in only leads to the connection; the one that loses its name is whichever
// listed statement carries it.
int32_t remove_cursor_name(StmtContext *statement, const char *name) {
    ListItem *item = statement ? find(statement->connection, name) : nullptr;
    if (!item) return 1;
    auto *owner = static_cast<StmtContext *>(ListData(item));
    owner->cursor_name[0] = '\0';
    ListRewrite(item, nullptr);
    return 0;
}

StmtContext *get_stmt_by_cursor(StmtContext *statement, const char *name) {
    ListItem *item = statement ? find(statement->connection, name) : nullptr;
    return item ? static_cast<StmtContext *>(ListData(item)) : nullptr;
}

char *get_cursor_name(StmtContext *statement) {
    return statement ? statement->cursor_name : nullptr;
}
