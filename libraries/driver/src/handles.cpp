// Handles: allocation and release in nested pools, the registry of live
// handles, and the environment, connection and statement attributes.
//
// A handle is valid only while it is in the registry; a freed or foreign
// pointer is never read, so a wrong handle gives SQL_INVALID_HANDLE and not a
// crash.  The registry's lock is taken only for look-ups and changes, never
// while a handle's work runs.
#include <atomic>
#include <cstring>
#include <new>
#include <unordered_map>

#include "kit.h"
#include "modify.h"

namespace qbd {

namespace {

// Guards both the map and the changes to withdrawals. It is a plain std::mutex, so code that
// already holds it must not call enrol, withdraw or live, each of which may lock it again.
std::mutex registry_lock;
// Hands out the map without locking, so the caller must hold registry_lock. Building the map is
// safe even when two threads arrive first together, because C++ initialises a local static once.
// It maps the address to the kind, which lets a look-up reject a live handle passed as the wrong
// type.
std::unordered_map<const void *, Kind> &registry() {
    static auto *live = new std::unordered_map<const void *, Kind>; // outlives every handle
    return *live;
}

// Counts handles withdrawn.  A thread remembers the last handle of each
// kind it found live, with this count then: while no handle has gone
// since, the handle is still live without a look-up (a program calls
// SQLFetch or SQLGetData on one statement millions of times).
std::atomic<uint64_t> withdrawals{0};
// One cached answer of live: this handle was found when the count stood at this value. A null
// handle never matches, since live turns null away before it looks here.
struct Seen {
    const void *handle = nullptr;
    uint64_t withdrawals = 0;
};
// One slot for each handle kind, private to the thread, so reading and writing it needs no lock. A
// thread that switches between two statements overwrites the same slot and takes the locked
// look-up at each switch.
thread_local Seen last_seen[4];

// Makes a handle findable. The allocators call this once the record is fully built, because from
// here on another thread can find it and use its fields. Enrolling an address that is already
// present just replaces its kind.
void enrol(const void *handle, Kind kind) {
    std::lock_guard<std::mutex> g(registry_lock);
    registry()[handle] = kind;
}

// Must run before the record is destroyed, so that the address cannot be found while it points at
// dead memory. Withdrawing an address that is not enrolled is harmless: nothing is erased, and the
// higher count merely costs each thread one fresh look-up per kind.
void withdraw(const void *handle) {
    std::lock_guard<std::mutex> g(registry_lock);
    registry().erase(handle);
    // A single count serves the four kinds, so freeing a descriptor also makes cached statements
    // stale. If a thread cached a statement at count 5 and a descriptor is then freed, the count
    // is 6, the cached 5 no longer matches, and the next call looks the statement up and stores 6.
    // This also covers a new record that lands on a freed address.
    withdrawals.fetch_add(1, std::memory_order_release);
}

// Answers from the thread's slot when it can and from the locked map otherwise. The pointer is
// only compared and hashed, never followed, so garbage from the application is acceptable input. A
// miss leaves the slot as it was.
bool live(const void *handle, Kind kind) {
    if (!handle) return false;
    // The mask keeps the index within the four slots whatever value the kind has. A fifth kind
    // would share a slot, so the array and the mask would have to grow together.
    Seen &seen = last_seen[static_cast<size_t>(kind) & 3];
    if (seen.handle == handle && seen.withdrawals == withdrawals.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> g(registry_lock);
    auto it = registry().find(handle);
    // The kind must match too: a connection handle passed to a statement function is in the map,
    // yet has to count as invalid, because the find functions cast on the strength of this answer.
    if (it == registry().end() || it->second != kind) return false;
    seen.handle = handle;
    // Relaxed order is enough because the count changes only under registry_lock, which is held
    // here; the mutex supplies the ordering. Reading it after unlocking could pair this handle
    // with a count that already includes its own withdrawal.
    seen.withdrawals = withdrawals.load(std::memory_order_relaxed); // under the lock
    return true;
}

// Creates a pool under the parent's and places the record inside that same pool, so one release
// frees the record together with what was allocated for it. A null parent is used for
// environments, which sit at the top. Returns null when either the pool or the memory cannot be
// had, with nothing left behind.
template <class T> T *make_record(MemHandle *parent) {
    MemHandle *pool = qb_mem_alloc_handle(parent);
    if (!pool) return nullptr;
    void *memory = qb_mem_alloc(pool, sizeof(T));
    if (!memory) {
        qb_mem_release_handle(pool);
        return nullptr;
    }
    T *record = new (memory) T();
    // The record carries its own pool, which is how destroy_record finds what to release.
    record->pool = pool;
    return record;
}

template <class T> void destroy_record(T *record) {
    // The pool pointer is copied out first, because the record lies in the pool and its fields may
    // not be read once the destructor has run. The destructor has to be called by hand, since
    // releasing a pool only returns memory and would leak what members such as vectors hold
    // elsewhere.
    MemHandle *pool = record->pool;
    record->~T();
    qb_mem_release_handle(pool);
}

// Reduces the application's declared version to the 2 or 3 that the library works with.
// SQL_OV_ODBC3_80, which is 380, gives 3, and so does a null environment or one whose version is
// not yet set.
EnvContext version_context(const Env *env) {
    EnvContext context;
    // Every version from 3 on (3.80 included) is ODBC 3 to the library.
    context.odbc_version = env && env->odbc_version == SQL_OV_ODBC2 ? 2 : 3;
    return context;
}

// Builds a descriptor for a statement, or for the connection when owner is null. The choice of
// parent pool decides its lifetime: an implicit descriptor's memory goes with its statement, an
// explicit one's lasts until it is freed or the connection drops it. The handle is enrolled last,
// when its fields are complete.
Desc *make_desc(Dbc *dbc, Stmt *owner, DescRole role, SQLSMALLINT alloc_type) {
    Desc *desc = make_record<Desc>(owner ? owner->pool : dbc->pool);
    if (!desc) return nullptr;
    EnvContext context = version_context(dbc->env);
    desc->diag = CreateErrorHeader(desc->pool, &context);
    if (!desc->diag) {
        // Nothing has been enrolled yet, so destroying the record is the whole clean-up.
        destroy_record(desc);
        return nullptr;
    }
    desc->dbc = dbc;
    desc->owner = owner;
    desc->role = role;
    desc->alloc_type = alloc_type;
    enrol(desc, Kind::desc);
    return desc;
}

// For explicit descriptors. Implicit ones are withdrawn and destructed by their statement instead,
// as their pools are released along with the statement's.
void free_desc(Desc *desc) {
    withdraw(desc);
    destroy_record(desc);
}

// A failure here returns a bare SQL_ERROR, because there is no environment yet that could hold a
// diagnostic record.
SQLRETURN alloc_env(SQLHANDLE *out) {
    Env *env = make_record<Env>(nullptr);
    if (!env) return SQL_ERROR;
    // Diagnostics start out in ODBC 3 form. The environment's odbc_version itself is not set here,
    // and alloc_dbc refuses to go on while it is 0.
    env->context = version_context(nullptr);
    env->diag = CreateErrorHeader(env->pool, &env->context);
    if (!env->diag) {
        destroy_record(env);
        return SQL_ERROR;
    }
    enrol(env, Kind::env);
    *out = env;
    return SQL_SUCCESS;
}

// Takes env->lock itself, and that mutex is not recursive, so the caller must not hold it. The
// lock covers both the version check and the addition to env->connections, so SQLSetEnvAttr cannot
// change the version in between.
SQLRETURN alloc_dbc(Env *env, SQLHANDLE *out) {
    std::lock_guard<std::mutex> g(env->lock);
    clear_diag(env);
    if (env->odbc_version == 0) {
        post(env->diag, nullptr, "HY010",
             "Function sequence error: SQL_ATTR_ODBC_VERSION is not set");
        return finish(env->diag, SQL_ERROR);
    }
    Dbc *dbc = make_record<Dbc>(env->pool);
    if (!dbc) {
        post(env->diag, nullptr, "HY001", "Memory allocation error");
        return finish(env->diag, SQL_ERROR);
    }
    dbc->env = env;
    dbc->context.pool = dbc->pool;
    init_con_str(&dbc->context.attributes);
    dbc->diag = CreateErrorHeader(dbc->pool, &env->context);
    if (!dbc->diag) {
        // The connection is neither listed nor enrolled at this point, so it can be destroyed
        // directly. The error goes on the environment, the handle the application still has.
        destroy_record(dbc);
        post(env->diag, nullptr, "HY001", "Memory allocation error");
        return finish(env->diag, SQL_ERROR);
    }
    // Until a data source is connected, messages carry the driver's general prefix; disconnect_all
    // puts the same value back.
    dbc->connection_name = driver_info().message_prefix;
    env->connections.push_back(dbc);
    enrol(dbc, Kind::dbc);
    *out = dbc;
    return finish(env->diag, SQL_SUCCESS);
}

// Creates a statement with its four implicit descriptors, or nothing at all. Errors are posted on
// the connection, because the application never receives a handle to a half-built statement.
SQLRETURN alloc_stmt(Dbc *dbc, SQLHANDLE *out) {
    Frame frame(dbc);
    clear_diag(dbc);
    if (!dbc->connected) {
        post(dbc->diag, dbc, "08003", "Connection not open");
        return finish(dbc->diag, SQL_ERROR);
    }
    Stmt *stmt = make_record<Stmt>(dbc->pool);
    if (!stmt) {
        post(dbc->diag, dbc, "HY001", "Memory allocation error");
        return finish(dbc->diag, SQL_ERROR);
    }
    stmt->dbc = dbc;
    stmt->context.connection = &dbc->context;
    stmt->diag = CreateErrorHeader(stmt->pool, &dbc->env->context);
    // From here ok carries the first failure forward: without a diagnostics header the loop below
    // does not start, and a failed descriptor stops it, so there is one clean-up path for either
    // case.
    bool ok = stmt->diag != nullptr;
    stmt->context.diagnostics = stmt->diag;
    // The order fixes the meaning of the implicit slots: 0 is the row descriptor and 1 the
    // parameter descriptor of the application, 2 and 3 those of the implementation. set_stmt_attr
    // and SQLFreeHandle use slots 0 and 1 by number, so a reordering here must be carried over
    // there.
    const DescRole roles[4] = {DescRole::ard, DescRole::apd, DescRole::ird, DescRole::ipd};
    for (int i = 0; ok && i < 4; ++i) {
        stmt->implicit[i] = make_desc(dbc, stmt, roles[i], SQL_DESC_ALLOC_AUTO);
        ok = stmt->implicit[i] != nullptr;
    }
    if (!ok) {
        for (Desc *d : stmt->implicit)
            if (d) {
                // make_desc has already enrolled these descriptors, so they must leave the
                // registry before their memory goes with the statement's pool. The null test above
                // skips the slot whose creation failed.
                withdraw(d);
                d->~Desc(); // its pool goes with the statement's
            }
        destroy_record(stmt);
        post(dbc->diag, dbc, "HY001", "Memory allocation error");
        return finish(dbc->diag, SQL_ERROR);
    }
    // The working pointers begin at the implicit descriptors. ard and apd can later point to an
    // explicit descriptor, while implicit keeps the originals to return to.
    stmt->ard = stmt->implicit[0];
    stmt->apd = stmt->implicit[1];
    stmt->ird = stmt->implicit[2];
    stmt->ipd = stmt->implicit[3];
    dbc->statements.push_back(stmt);
    // Enrolled after it is listed, so a statement that can be found is also one that a disconnect
    // will release.
    enrol(stmt, Kind::stmt);
    *out = stmt;
    trace(dbc, "SQLAllocHandle(SQL_HANDLE_STMT, %p, %p) = %e", (void *)dbc, (void *)stmt,
          (int)SQL_SUCCESS);
    return finish(dbc->diag, SQL_SUCCESS);
}

SQLRETURN alloc_desc(Dbc *dbc, SQLHANDLE *out) {
    Frame frame(dbc);
    clear_diag(dbc);
    if (!dbc->connected) {
        post(dbc->diag, dbc, "08003", "Connection not open");
        return finish(dbc->diag, SQL_ERROR);
    }
    // An explicit descriptor has no owner and starts in the ard role; set_stmt_attr sets the role
    // anew when the descriptor is attached. make_desc enrols it, so here it only needs listing for
    // the clean-up at disconnect.
    Desc *desc = make_desc(dbc, nullptr, DescRole::ard, SQL_DESC_ALLOC_USER);
    if (!desc) {
        post(dbc->diag, dbc, "HY001", "Memory allocation error");
        return finish(dbc->diag, SQL_ERROR);
    }
    dbc->descriptors.push_back(desc);
    *out = desc;
    return finish(dbc->diag, SQL_SUCCESS);
}

// Removes the first match and keeps the order of the rest. It returns straight after the erase,
// which invalidates the iterator; a statement that is not listed leaves the vector unchanged.
void erase(std::vector<Stmt *> &v, Stmt *s) {
    for (auto it = v.begin(); it != v.end(); ++it)
        if (*it == s) {
            v.erase(it);
            return;
        }
}

// Takes a statement apart in dependency order: the result is closed while the statement is still
// whole, then the handles are withdrawn, the cursor name and list entry are removed, and the
// memory goes last. The caller holds a Frame on the connection or is tearing the connection down.
void release_stmt(Stmt *stmt) {
    Dbc *dbc = stmt->dbc;
    close_result(stmt);
    withdraw(stmt);
    for (Desc *d : stmt->implicit)
        withdraw(d);
    // The name is removed while the statement's context still exists, since it is that context the
    // name is registered for.
    if (stmt->cursor_name_set) remove_cursor_name(&stmt->context, stmt->context.cursor_name);
    // Besides keeping the list right, this is what ends the loops in release_dbc and
    // disconnect_all, which keep releasing the last statement until the list is empty.
    erase(dbc->statements, stmt);
    for (Desc *d : stmt->implicit)
        d->~Desc(); // their pools are children of the statement's and go with it
    // Saved before the destructor for the same reason as in destroy_record. The descriptors'
    // destructors have to run earlier, because this one release also frees the memory they lie in.
    MemHandle *pool = stmt->pool;
    stmt->~Stmt();
    qb_mem_release_handle(pool);
}

void release_dbc(Dbc *dbc) {
    // Statements go before the explicit descriptors, because a statement's ard or apd may still
    // point to one of them.
    while (!dbc->statements.empty())
        release_stmt(dbc->statements.back());
    // free_desc does not touch the vector, so looping over it is sound, but it leaves dangling
    // pointers behind that the clear below removes.
    for (Desc *d : dbc->descriptors)
        free_desc(d);
    dbc->descriptors.clear();
    if (dbc->source) {
        dbc->source->disconnect();
        dbc->source.reset();
    }
    trace_close(dbc);
    // SQLFreeHandle has already withdrawn the handle by the time it calls this; the second
    // withdrawal finds nothing to erase.
    withdraw(dbc);
    destroy_record(dbc);
}

} // namespace

// The four find functions turn an application's handle into a typed pointer, or null when it is
// null, freed, foreign or of another kind. The cast from void is sound because the kind was
// recorded when a pointer of that very type was enrolled. They only check; they do not lock the
// object or keep it alive.
Env *find_env(SQLHANDLE handle) {
    return live(handle, Kind::env) ? static_cast<Env *>(handle) : nullptr;
}
Dbc *find_dbc(SQLHANDLE handle) {
    return live(handle, Kind::dbc) ? static_cast<Dbc *>(handle) : nullptr;
}
Stmt *find_stmt(SQLHANDLE handle) {
    return live(handle, Kind::stmt) ? static_cast<Stmt *>(handle) : nullptr;
}
Desc *find_desc(SQLHANDLE handle) {
    return live(handle, Kind::desc) ? static_cast<Desc *>(handle) : nullptr;
}

// Grows the list on demand, so number can be used directly as an index. With 2 records, asking for
// number 3 resizes to 4 and returns the last, and number 2 comes into being with default values.
// The number must be zero or more.
DescRecord &Desc::record(int number) {
    if ((int)records.size() <= number) records.resize((size_t)number + 1);
    return records[(size_t)number];
}

// Passes a call's result through its diagnostics header. The attribute helpers return a plain code
// and leave this step to the entry points, so that it happens once, after the last post.
SQLRETURN finish(ErrorHeader *diag, SQLRETURN rc) {
    return SetReturnCode(diag, rc);
}

bool odbc2(const Dbc *dbc) {
    return dbc->env->odbc_version == SQL_OV_ODBC2;
}
bool odbc2(const Stmt *stmt) {
    return odbc2(stmt->dbc);
}

// Frees everything a connection made since SQLConnect (its statements and
// explicit descriptors stay only while connected).
void disconnect_all(Dbc *dbc) {
    // Same order as in release_dbc: statements, then the descriptors they may point to, then the
    // source. Here, however, the connection record survives, and the rest of the function returns
    // it to a state from which it can connect again.
    while (!dbc->statements.empty())
        release_stmt(dbc->statements.back());
    for (Desc *d : dbc->descriptors)
        free_desc(d);
    dbc->descriptors.clear();
    if (dbc->source) {
        dbc->source->disconnect();
        dbc->source.reset();
    }
    dbc->connected = false;
    dbc->connection_name = driver_info().message_prefix;
    init_con_str(&dbc->context.attributes);
    // The session pool is released after the statements, descriptors and source are gone. Clearing
    // the pointer afterwards keeps a later disconnect from releasing the same pool twice.
    qb_mem_release_handle(dbc->session);
    dbc->session = nullptr;
}

// ---- attributes ----------------------------------------------------------------

namespace {

// Writes a 32-bit attribute. Either pointer may be null, so a caller can ask for just the value or
// just its size. The width matters: using put_ulen for such an attribute would write 8 bytes on a
// 64-bit platform and overrun a 4-byte variable.
SQLRETURN put_uinteger(SQLPOINTER value, SQLINTEGER *length, SQLUINTEGER v) {
    if (value) *(SQLUINTEGER *)value = v;
    if (length) *length = sizeof(SQLUINTEGER);
    return SQL_SUCCESS;
}

// As put_uinteger, for attributes that ODBC defines as SQLULEN, which is 8 bytes on 64-bit
// platforms. Writing only 4 there would leave the upper half of the caller's variable unset.
SQLRETURN put_ulen(SQLPOINTER value, SQLINTEGER *length, SQLULEN v) {
    if (value) *(SQLULEN *)value = v;
    if (length) *length = sizeof(SQLULEN);
    return SQL_SUCCESS;
}

SQLRETURN put_pointer(SQLPOINTER value, SQLINTEGER *length, SQLPOINTER v) {
    if (value) *(SQLPOINTER *)value = v;
    if (length) *length = sizeof(SQLPOINTER);
    return SQL_SUCCESS;
}

} // namespace

// Reads one connection attribute in the width that ODBC gives it. The size and wide arguments
// matter only for the catalog name, the one string here. Errors are posted on the connection, and
// the caller finishes the diagnostics.
SQLRETURN get_connect_attr(Dbc *dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER size,
                           SQLINTEGER *length, bool wide) {
    switch (attribute) {
    case SQL_ATTR_ACCESS_MODE:
        return put_uinteger(value, length, dbc->access_mode);
    case SQL_ATTR_AUTOCOMMIT:
        return put_uinteger(value, length, dbc->autocommit);
    case SQL_ATTR_LOGIN_TIMEOUT:
        return put_uinteger(value, length, dbc->login_timeout);
    case SQL_ATTR_CONNECTION_TIMEOUT:
        return put_uinteger(value, length, dbc->connection_timeout);
    case SQL_ATTR_METADATA_ID:
        return put_uinteger(value, length, dbc->metadata_id);
    case SQL_ATTR_TXN_ISOLATION:
        // Unset, it is the data source's only (or strongest) level.
        if (!dbc->txn_isolation && dbc->source) {
            SQLUINTEGER level = 0;
            // The levels are tried from weakest to strongest and each supported one overwrites the
            // last, so the strongest wins. For a source that offers read committed (2) and
            // serializable (8), level goes from 0 to 2 to 8. A source with no transactions leaves
            // it at 0.
            for (SQLUINTEGER l : {SQL_TXN_READ_UNCOMMITTED, SQL_TXN_READ_COMMITTED,
                                  SQL_TXN_REPEATABLE_READ, SQL_TXN_SERIALIZABLE})
                if (dbc->source->transaction_isolation() & l) level = l;
            return put_uinteger(value, length, level);
        }
        return put_uinteger(value, length, dbc->txn_isolation);
    case SQL_ATTR_PACKET_SIZE:
        return put_uinteger(value, length, dbc->packet_size);
    case SQL_ATTR_ODBC_CURSORS:
        return put_ulen(value, length, dbc->odbc_cursors);
    case SQL_ATTR_ASYNC_ENABLE:
        return put_ulen(value, length, dbc->async_enable);
    case SQL_ATTR_QUIET_MODE:
        return put_pointer(value, length, (SQLPOINTER)dbc->quiet_mode);
    // Reported as a constant false, in agreement with set_stmt_attr, which refuses to switch the
    // automatic filling of the parameter descriptor on.
    case SQL_ATTR_AUTO_IPD:
        return put_uinteger(value, length, SQL_FALSE);
    case SQL_ATTR_CONNECTION_DEAD:
        return put_uinteger(value, length, dbc->connected ? SQL_CD_FALSE : SQL_CD_TRUE);
    case SQL_ATTR_TRACE:
        return put_uinteger(value, length, dbc->trace ? SQL_OPT_TRACE_ON : SQL_OPT_TRACE_OFF);
    case SQL_ATTR_CURRENT_CATALOG: {
        // Checked first because the name comes from dbc->source, which disconnect_all resets.
        if (!dbc->connected) {
            post(dbc->diag, dbc, "08003", "Connection not open");
            return SQL_ERROR;
        }
        StrOut out{value, size, wide, true};
        SQLINTEGER full = 0;
        bool cut = put_string32(dbc->source->database(), out, &full);
        // Stored before the truncation check, so the caller gets a length together with
        // SQL_SUCCESS_WITH_INFO as well. The local variable is needed because length may be null.
        if (length) *length = full;
        if (cut) {
            post(dbc->diag, dbc, "01004", "String data, right truncated");
            return SQL_SUCCESS_WITH_INFO;
        }
        return SQL_SUCCESS;
    }
    default:
        post(dbc->diag, dbc, "HY092", "Invalid attribute/option identifier %d", (int)attribute);
        return SQL_ERROR;
    }
}

// Sets one connection attribute. Cases that succeed or have a specific error return at once; a
// break means the value itself is not acceptable and leads to the common HY024 after the switch. A
// new case must therefore return explicitly when it succeeds.
SQLRETURN set_connect_attr(Dbc *dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length,
                           bool wide) {
    (void)length;
    (void)wide;
    // ODBC passes integer attributes inside the pointer argument, so the pointer's own bits are
    // the value and nothing is read through it.
    const SQLULEN v = (SQLULEN)(uintptr_t)value;
    switch (attribute) {
    case SQL_ATTR_ACCESS_MODE:
        if (v != SQL_MODE_READ_ONLY && v != SQL_MODE_READ_WRITE) break;
        dbc->access_mode = (SQLUINTEGER)v;
        return SQL_SUCCESS;
    case SQL_ATTR_AUTOCOMMIT:
        if (v != SQL_AUTOCOMMIT_ON && v != SQL_AUTOCOMMIT_OFF) break;
        // Left to set_autocommit rather than stored here, so its result, which may be a failure,
        // becomes that of the call.
        return set_autocommit(dbc, (SQLUINTEGER)v);
    case SQL_ATTR_LOGIN_TIMEOUT:
        dbc->login_timeout = (SQLUINTEGER)v;
        return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_TIMEOUT:
        dbc->connection_timeout = (SQLUINTEGER)v;
        return SQL_SUCCESS;
    case SQL_ATTR_METADATA_ID:
        if (v != SQL_TRUE && v != SQL_FALSE) break;
        dbc->metadata_id = (SQLUINTEGER)v;
        return SQL_SUCCESS;
    case SQL_ATTR_TXN_ISOLATION:
        // Accepts exactly one level, and one the source supports. The second test allows a single
        // bit: 8 & 7 is 0 and passes, while 6 & 5 is 4, so a combination of two levels is refused.
        // Zero fails the first test. Without a source there is nothing to check against, so a
        // level set before connecting is refused too.
        if (dbc->source && (dbc->source->transaction_isolation() & (SQLUINTEGER)v) != 0 &&
            (v & (v - 1)) == 0) {
            dbc->txn_isolation = (SQLUINTEGER)v;
            return SQL_SUCCESS;
        }
        post(dbc->diag, dbc, "HYC00", "Optional feature not implemented: transaction isolation %u",
             (unsigned)v);
        return SQL_ERROR;
    case SQL_ATTR_PACKET_SIZE:
        // The packet size can be set only before connecting; afterwards the call fails and the
        // stored value stays.
        if (dbc->connected) {
            post(dbc->diag, dbc, "HY011", "Attribute cannot be set now");
            return SQL_ERROR;
        }
        dbc->packet_size = (SQLUINTEGER)v;
        return SQL_SUCCESS;
    case SQL_ATTR_ODBC_CURSORS:
        dbc->odbc_cursors = (SQLUINTEGER)v;
        return SQL_SUCCESS;
    case SQL_ATTR_QUIET_MODE:
        dbc->quiet_mode = (SQLLEN)v;
        return SQL_SUCCESS;
    case SQL_ATTR_ASYNC_ENABLE:
        // Turning off what is never on succeeds without a change, so applications that set the
        // default explicitly are not disturbed. Other values are refused.
        if (v == SQL_ASYNC_ENABLE_OFF) return SQL_SUCCESS;
        post(dbc->diag, dbc, "HYC00", "Optional feature not implemented: asynchronous execution");
        return SQL_ERROR;
    case SQL_ATTR_TRACE:
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_TRANSLATE_LIB:
    case SQL_ATTR_TRANSLATE_OPTION:
        // Tracing is the driver manager's, or the data source's Trace setting.
        return SQL_SUCCESS;
    case SQL_ATTR_CURRENT_CATALOG:
        post(dbc->diag, dbc, "HYC00", "Optional feature not implemented: catalogs");
        return SQL_ERROR;
    case SQL_ATTR_AUTO_IPD:
    case SQL_ATTR_CONNECTION_DEAD:
        post(dbc->diag, dbc, "HY092", "Read-only attribute %d", (int)attribute);
        return SQL_ERROR;
    default:
        // Statement attributes set on the connection apply to its new statements.
        post(dbc->diag, dbc, "HY092", "Invalid attribute/option identifier %d", (int)attribute);
        return SQL_ERROR;
    }
    post(dbc->diag, dbc, "HY024", "Invalid attribute value %lu", (unsigned long)v);
    return SQL_ERROR;
}

// Reads one statement attribute. Many of them are really header fields of the four descriptors, so
// the answer depends on which descriptors are attached at the moment: after an explicit row
// descriptor is attached, the row array size reported is that descriptor's. size and wide are
// unused because no attribute here is a string.
SQLRETURN get_stmt_attr(Stmt *stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER size,
                        SQLINTEGER *length, bool wide) {
    (void)size;
    (void)wide;
    switch (attribute) {
    case SQL_ATTR_APP_ROW_DESC:
        return put_pointer(value, length, stmt->ard);
    case SQL_ATTR_APP_PARAM_DESC:
        return put_pointer(value, length, stmt->apd);
    case SQL_ATTR_IMP_ROW_DESC:
        return put_pointer(value, length, stmt->ird);
    case SQL_ATTR_IMP_PARAM_DESC:
        return put_pointer(value, length, stmt->ipd);
    case SQL_ATTR_ROW_ARRAY_SIZE:
        return put_ulen(value, length, stmt->ard->array_size);
    // Kept apart from SQL_ATTR_ROW_ARRAY_SIZE: it lives in the statement, not in the row
    // descriptor, so setting one leaves the other alone.
    case SQL_ROWSET_SIZE:
        return put_ulen(value, length, stmt->rowset_size);
    case SQL_ATTR_ROW_BIND_TYPE:
        return put_ulen(value, length, (SQLULEN)stmt->ard->bind_type);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
        return put_pointer(value, length, stmt->ard->bind_offset_ptr);
    // The row status array and the count of fetched rows belong to the implementation's row
    // descriptor, and the row operation array to the application's. Both descriptors have an
    // array_status_ptr, so confusing ard with ird here would compile and return the wrong array.
    case SQL_ATTR_ROW_STATUS_PTR:
        return put_pointer(value, length, stmt->ird->array_status_ptr);
    case SQL_ATTR_ROWS_FETCHED_PTR:
        return put_pointer(value, length, stmt->ird->rows_processed_ptr);
    case SQL_ATTR_ROW_OPERATION_PTR:
        return put_pointer(value, length, stmt->ard->array_status_ptr);
    case SQL_ATTR_PARAMSET_SIZE:
        return put_ulen(value, length, stmt->apd->array_size);
    case SQL_ATTR_PARAM_BIND_TYPE:
        return put_ulen(value, length, (SQLULEN)stmt->apd->bind_type);
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
        return put_pointer(value, length, stmt->apd->bind_offset_ptr);
    case SQL_ATTR_PARAM_OPERATION_PTR:
        return put_pointer(value, length, stmt->apd->array_status_ptr);
    case SQL_ATTR_PARAM_STATUS_PTR:
        return put_pointer(value, length, stmt->ipd->array_status_ptr);
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
        return put_pointer(value, length, stmt->ipd->rows_processed_ptr);
    case SQL_ATTR_CURSOR_TYPE:
        return put_ulen(value, length, stmt->cursor_type);
    case SQL_ATTR_CONCURRENCY:
        return put_ulen(value, length, stmt->concurrency);
    case SQL_ATTR_CURSOR_SCROLLABLE:
        return put_ulen(value, length, stmt->cursor_scrollable);
    case SQL_ATTR_CURSOR_SENSITIVITY:
        return put_ulen(value, length, stmt->cursor_sensitivity);
    case SQL_ATTR_MAX_ROWS:
        return put_ulen(value, length, stmt->max_rows);
    case SQL_ATTR_MAX_LENGTH:
        return put_ulen(value, length, stmt->max_length);
    case SQL_ATTR_NOSCAN:
        return put_ulen(value, length, stmt->noscan);
    case SQL_ATTR_QUERY_TIMEOUT:
        return put_ulen(value, length, stmt->query_timeout);
    case SQL_ATTR_RETRIEVE_DATA:
        return put_ulen(value, length, stmt->retrieve_data);
    case SQL_ATTR_USE_BOOKMARKS:
        return put_ulen(value, length, stmt->use_bookmarks);
    case SQL_ATTR_METADATA_ID:
        return put_ulen(value, length, stmt->metadata_id);
    case SQL_ATTR_ASYNC_ENABLE:
        return put_ulen(value, length, stmt->async_enable);
    case SQL_ATTR_KEYSET_SIZE:
        return put_ulen(value, length, stmt->keyset_size);
    case SQL_ATTR_SIMULATE_CURSOR:
        return put_ulen(value, length, stmt->simulate_cursor);
    case SQL_ATTR_ENABLE_AUTO_IPD:
        return put_ulen(value, length, stmt->enable_auto_ipd);
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
        return put_pointer(value, length, stmt->fetch_bookmark_ptr);
    case SQL_ATTR_ROW_NUMBER:
        // A row number exists only while a result is positioned on a row. Before the first fetch
        // or without a result this is an error and value is not written.
        if (!stmt->result || !stmt->result->on_row) {
            post(stmt->diag, stmt->dbc, "24000", "Invalid cursor state: no current row");
            return SQL_ERROR;
        }
        return put_ulen(value, length, (SQLULEN)stmt->result->row_number);
    default:
        post(stmt->diag, stmt->dbc, "HY092", "Invalid attribute/option identifier %d",
             (int)attribute);
        return SQL_ERROR;
    }
}

// Sets one statement attribute, by the same convention as set_connect_attr: return when the matter
// is settled, break for a bad value, which ends in HY024. A third exit, the cursor_open label,
// serves attributes that may not change under an open cursor.
SQLRETURN set_stmt_attr(Stmt *stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    (void)length;
    const SQLULEN v = (SQLULEN)(uintptr_t)value;
    // For a valid request that the driver answers with something else. The call succeeds with
    // warning 01S02, and the attribute keeps its present value.
    auto changed = [&](const char *what) {
        post(stmt->diag, stmt->dbc, "01S02", "Option value changed: %s", what);
        return SQL_SUCCESS_WITH_INFO;
    };
    switch (attribute) {
    case SQL_ATTR_APP_ROW_DESC:
    // The braces are required: this case declares initialised variables, and C++ does not let the
    // later case labels jump past them.
    case SQL_ATTR_APP_PARAM_DESC: {
        const bool row = attribute == SQL_ATTR_APP_ROW_DESC;
        Desc *implicit = stmt->implicit[row ? 0 : 1];
        // Null detaches an explicit descriptor. The statement's own implicit one is accepted as
        // well, so an application can save the handle, attach another and later put the first
        // back; the check below would otherwise refuse it as automatically allocated.
        if (!value || value == implicit) {
            (row ? stmt->ard : stmt->apd) = implicit;
            return SQL_SUCCESS;
        }
        Desc *desc = find_desc(value);
        // The look-up guards against freed handles. The connection must match because a descriptor
        // dies with its own connection, and SQLFreeHandle searches only that connection's
        // statements for users of it. Another statement's implicit descriptor is refused since it
        // would vanish with that statement.
        if (!desc || desc->dbc != stmt->dbc || desc->alloc_type != SQL_DESC_ALLOC_USER) {
            post(stmt->diag, stmt->dbc, "HY017",
                 "Invalid use of an automatically allocated descriptor handle");
            return SQL_ERROR;
        }
        desc->role = row ? DescRole::ard : DescRole::apd;
        (row ? stmt->ard : stmt->apd) = desc;
        return SQL_SUCCESS;
    }
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
        post(stmt->diag, stmt->dbc, "HY017",
             "Invalid use of an automatically allocated descriptor handle");
        return SQL_ERROR;
    case SQL_ATTR_ROW_ARRAY_SIZE:
        // An array of zero rows is meaningless, so it ends in HY024 and the earlier size stays.
        if (v == 0) break;
        stmt->ard->array_size = v;
        return SQL_SUCCESS;
    case SQL_ROWSET_SIZE:
        if (v == 0) break;
        stmt->rowset_size = v;
        return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_TYPE:
        stmt->ard->bind_type = (SQLINTEGER)v;
        return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
        stmt->ard->bind_offset_ptr = (SQLLEN *)value;
        return SQL_SUCCESS;
    // Stored, not read: the driver keeps the application's address, so the array must stay valid
    // for as long as it is set. Null is stored like any other pointer.
    case SQL_ATTR_ROW_STATUS_PTR:
        stmt->ird->array_status_ptr = (SQLUSMALLINT *)value;
        return SQL_SUCCESS;
    case SQL_ATTR_ROWS_FETCHED_PTR:
        stmt->ird->rows_processed_ptr = (SQLULEN *)value;
        return SQL_SUCCESS;
    case SQL_ATTR_ROW_OPERATION_PTR:
        stmt->ard->array_status_ptr = (SQLUSMALLINT *)value;
        return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE:
        if (v == 0) break;
        stmt->apd->array_size = v;
        return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE:
        stmt->apd->bind_type = (SQLINTEGER)v;
        return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
        stmt->apd->bind_offset_ptr = (SQLLEN *)value;
        return SQL_SUCCESS;
    case SQL_ATTR_PARAM_OPERATION_PTR:
        stmt->apd->array_status_ptr = (SQLUSMALLINT *)value;
        return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR:
        stmt->ipd->array_status_ptr = (SQLUSMALLINT *)value;
        return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
        stmt->ipd->rows_processed_ptr = (SQLULEN *)value;
        return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_TYPE:
        if (v != SQL_CURSOR_FORWARD_ONLY && v != SQL_CURSOR_STATIC &&
            v != SQL_CURSOR_KEYSET_DRIVEN && v != SQL_CURSOR_DYNAMIC)
            break;
        // Tested after the value itself, so an unknown cursor type gives HY024 even while a cursor
        // is open, and a known one gives 24000.
        if (stmt->state == StmtState::cursor_open) goto cursor_open;
        // Asking for SQL_CURSOR_STATIC, say, is not an error: the application gets
        // SQL_SUCCESS_WITH_INFO and the cursor type remains as it was, which it can confirm by
        // reading the attribute back.
        if (v != SQL_CURSOR_FORWARD_ONLY)
            return changed("SQL_ATTR_CURSOR_TYPE is SQL_CURSOR_FORWARD_ONLY");
        stmt->cursor_type = v;
        return SQL_SUCCESS;
    case SQL_ATTR_CONCURRENCY:
        if (v != SQL_CONCUR_READ_ONLY && v != SQL_CONCUR_LOCK && v != SQL_CONCUR_ROWVER &&
            v != SQL_CONCUR_VALUES)
            break;
        if (stmt->state == StmtState::cursor_open) goto cursor_open;
        if (v != SQL_CONCUR_READ_ONLY)
            return changed("SQL_ATTR_CONCURRENCY is SQL_CONCUR_READ_ONLY");
        // Read-only is the sole concurrency that can be in force, so there is nothing to store.
        return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_SCROLLABLE:
        if (v == SQL_NONSCROLLABLE) return SQL_SUCCESS;
        if (v != SQL_SCROLLABLE) break;
        post(stmt->diag, stmt->dbc, "HYC00",
             "Optional feature not implemented: scrollable cursors");
        return SQL_ERROR;
    case SQL_ATTR_CURSOR_SENSITIVITY:
        // Both values are satisfied by what the driver does already, so they succeed without being
        // recorded; reading the attribute back shows the unchanged field.
        if (v == SQL_INSENSITIVE || v == SQL_UNSPECIFIED) return SQL_SUCCESS;
        if (v != SQL_SENSITIVE) break;
        post(stmt->diag, stmt->dbc, "HYC00", "Optional feature not implemented: sensitive cursors");
        return SQL_ERROR;
    case SQL_ATTR_MAX_ROWS:
        stmt->max_rows = v;
        return SQL_SUCCESS;
    case SQL_ATTR_MAX_LENGTH:
        stmt->max_length = v;
        return SQL_SUCCESS;
    case SQL_ATTR_NOSCAN:
        if (v != SQL_NOSCAN_ON && v != SQL_NOSCAN_OFF) break;
        stmt->noscan = v;
        return SQL_SUCCESS;
    case SQL_ATTR_QUERY_TIMEOUT:
        stmt->query_timeout = v;
        return SQL_SUCCESS;
    case SQL_ATTR_RETRIEVE_DATA:
        if (v != SQL_RD_ON && v != SQL_RD_OFF) break;
        stmt->retrieve_data = v;
        return SQL_SUCCESS;
    case SQL_ATTR_USE_BOOKMARKS:
        if (v == SQL_UB_OFF) return SQL_SUCCESS;
        if (v != SQL_UB_ON && v != SQL_UB_VARIABLE) break;
        post(stmt->diag, stmt->dbc, "HYC00", "Optional feature not implemented: bookmarks");
        return SQL_ERROR;
    case SQL_ATTR_METADATA_ID:
        if (v != SQL_TRUE && v != SQL_FALSE) break;
        stmt->metadata_id = v;
        return SQL_SUCCESS;
    case SQL_ATTR_ASYNC_ENABLE:
        if (v == SQL_ASYNC_ENABLE_OFF) return SQL_SUCCESS;
        if (v != SQL_ASYNC_ENABLE_ON) break;
        post(stmt->diag, stmt->dbc, "HYC00",
             "Optional feature not implemented: asynchronous execution");
        return SQL_ERROR;
    case SQL_ATTR_KEYSET_SIZE:
        stmt->keyset_size = v;
        return SQL_SUCCESS;
    case SQL_ATTR_SIMULATE_CURSOR:
        stmt->simulate_cursor = v;
        return SQL_SUCCESS;
    case SQL_ATTR_ENABLE_AUTO_IPD:
        if (v == SQL_FALSE) return SQL_SUCCESS;
        post(stmt->diag, stmt->dbc, "HYC00", "Optional feature not implemented: automatic IPD");
        return SQL_ERROR;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
        stmt->fetch_bookmark_ptr = value;
        return SQL_SUCCESS;
    case SQL_ATTR_ROW_NUMBER:
        post(stmt->diag, stmt->dbc, "HY092", "Read-only attribute %d", (int)attribute);
        return SQL_ERROR;
    default:
        post(stmt->diag, stmt->dbc, "HY092", "Invalid attribute/option identifier %d",
             (int)attribute);
        return SQL_ERROR;
    }
    // Reached by break only. The value is printed as an unsigned number, so a negative one shows
    // up as a very large one.
    post(stmt->diag, stmt->dbc, "HY024", "Invalid attribute value %lu", (unsigned long)v);
    return SQL_ERROR;
cursor_open:
    post(stmt->diag, stmt->dbc, "24000", "Invalid cursor state: a cursor is open");
    return SQL_ERROR;
}

// Gives the statement a cursor name chosen by the application. The checks run before the old name
// is given up, so a name that is refused as invalid or duplicate leaves the old one in force.
SQLRETURN set_cursor_name(Stmt *stmt, const std::string &name) {
    if (stmt->state == StmtState::cursor_open) {
        post(stmt->diag, stmt->dbc, "24000", "Invalid cursor state");
        return SQL_ERROR;
    }
    // ODBC reserves the two prefixes for names that drivers generate, in either letter case. For
    // \"sqlcur5\" the first six characters match, so it is refused; \"SQL\" is shorter than the
    // prefixes and passes. The length is tested in bytes of the converted string.
    if (name.empty() || name.size() > QB_CURSOR_NAME_MAX ||
        equal_nocase(name.substr(0, 6), "SQLCUR") || equal_nocase(name.substr(0, 7), "SQL_CUR")) {
        post(stmt->diag, stmt->dbc, "34000", "Invalid cursor name");
        return SQL_ERROR;
    }
    StmtContext *other = get_stmt_by_cursor(&stmt->context, name.c_str());
    // Finding this very statement is not a conflict, so setting the same name twice works: the
    // name is removed and inserted again below.
    if (other && other != &stmt->context) {
        post(stmt->diag, stmt->dbc, "3C000", "Duplicate cursor name");
        return SQL_ERROR;
    }
    if (stmt->cursor_name_set) remove_cursor_name(&stmt->context, stmt->context.cursor_name);
    // Cleared before the insertion, which may fail. The statement then has no name, and neither
    // release_stmt nor a later call tries to remove one that is not registered.
    stmt->cursor_name_set = false;
    if (insert_cursor_name(&stmt->context, name.c_str()) != 0) {
        post(stmt->diag, stmt->dbc, "34000", "Invalid cursor name");
        return SQL_ERROR;
    }
    stmt->cursor_name_set = true;
    return SQL_SUCCESS;
}

// Returns the cursor name and generates one on the first request if the application has not set
// any. The flag is then set as for a chosen name, so repeated calls return the same name and
// release_stmt takes it out again.
SQLRETURN get_cursor_name(Stmt *stmt, const StrOut &out, SQLSMALLINT *length) {
    if (!stmt->cursor_name_set) {
        if (generate_cursor_name(&stmt->context) != 0) {
            post(stmt->diag, stmt->dbc, "HY001", "Memory allocation error");
            return SQL_ERROR;
        }
        stmt->cursor_name_set = true;
    }
    if (put_string16(stmt->context.cursor_name, out, length)) {
        post(stmt->diag, stmt->dbc, "01004", "String data, right truncated");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

} // namespace qbd

using namespace qbd;

// ---- entry points ------------------------------------------------------------

// The ODBC entry points: the only symbols a driver exports.
#pragma GCC visibility push(default)
extern "C" {

// Checks the parent handle and the output pointer, then leaves the work to the allocator for the
// type. The output is set to null before the attempt, so a failed call does not leave an old or
// random value there that looks like a handle.
SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE *output) {
    switch (type) {
    case SQL_HANDLE_ENV:
        if (!output) return SQL_ERROR;
        *output = SQL_NULL_HENV;
        return alloc_env(output);
    case SQL_HANDLE_DBC: {
        Env *env = find_env(input);
        if (!env) return SQL_INVALID_HANDLE;
        if (!output) {
            // Locked in this branch only, because alloc_dbc takes the same non-recursive mutex
            // itself.
            std::lock_guard<std::mutex> g(env->lock);
            clear_diag(env);
            post(env->diag, nullptr, "HY009", "Invalid use of null pointer");
            return finish(env->diag, SQL_ERROR);
        }
        *output = SQL_NULL_HDBC;
        return alloc_dbc(env, output);
    }
    case SQL_HANDLE_STMT:
    case SQL_HANDLE_DESC: {
        Dbc *dbc = find_dbc(input);
        if (!dbc) return SQL_INVALID_HANDLE;
        if (!output) {
            Frame frame(dbc);
            clear_diag(dbc);
            post(dbc->diag, dbc, "HY009", "Invalid use of null pointer");
            return finish(dbc->diag, SQL_ERROR);
        }
        *output = SQL_NULL_HANDLE;
        return type == SQL_HANDLE_STMT ? alloc_stmt(dbc, output) : alloc_desc(dbc, output);
    }
    default:
        // With an unknown type it is unclear what the input should be, so the error is posted on
        // whichever parent it proves to be. A handle has one kind in the registry, so at most one
        // of the two look-ups succeeds.
        if (Env *env = find_env(input)) {
            std::lock_guard<std::mutex> g(env->lock);
            clear_diag(env);
            post(env->diag, nullptr, "HY092", "Invalid attribute/option identifier: handle type %d",
                 (int)type);
            return finish(env->diag, SQL_ERROR);
        }
        if (Dbc *dbc = find_dbc(input)) {
            Frame frame(dbc);
            clear_diag(dbc);
            post(dbc->diag, dbc, "HY092", "Invalid attribute/option identifier: handle type %d",
                 (int)type);
            return finish(dbc->diag, SQL_ERROR);
        }
        return SQL_INVALID_HANDLE;
    }
}

// The ODBC 2 allocation functions are thin forwards, so the checks and locking of SQLAllocHandle
// apply to them unchanged.
SQLRETURN SQL_API SQLAllocEnv(SQLHENV *env) {
    return SQLAllocHandle(SQL_HANDLE_ENV, nullptr, env);
}

SQLRETURN SQL_API SQLAllocConnect(SQLHENV env, SQLHDBC *dbc) {
    return SQLAllocHandle(SQL_HANDLE_DBC, env, dbc);
}

SQLRETURN SQL_API SQLAllocStmt(SQLHDBC dbc, SQLHSTMT *stmt) {
    return SQLAllocHandle(SQL_HANDLE_STMT, dbc, stmt);
}

// Frees a handle of the given type. Environments and connections refuse while something still
// depends on them, whereas a statement is released with its open result. After success the
// diagnostics are gone with the record, so those paths return a plain code and do not call finish.
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    switch (type) {
    case SQL_HANDLE_ENV: {
        Env *env = find_env(handle);
        if (!env) return SQL_INVALID_HANDLE;
        {
            // The inner block unlocks before the environment is destroyed, since the mutex is a
            // member of it and may not be destroyed while locked.
            std::lock_guard<std::mutex> g(env->lock);
            clear_diag(env);
            if (!env->connections.empty()) {
                post(env->diag, nullptr, "HY010", "Function sequence error: connections remain");
                return finish(env->diag, SQL_ERROR);
            }
        }
        withdraw(env);
        destroy_record(env);
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
        Dbc *dbc = find_dbc(handle);
        if (!dbc) return SQL_INVALID_HANDLE;
        // Read now, because the environment is still needed for its lock and its list after the
        // Frame on the connection has ended.
        Env *env = dbc->env;
        {
            Frame frame(dbc);
            clear_diag(dbc);
            if (dbc->connected) {
                post(dbc->diag, dbc, "HY010", "Function sequence error: still connected");
                return finish(dbc->diag, SQL_ERROR);
            }
            // Withdrawn before the Frame ends, so calls that look the handle up from now on get
            // SQL_INVALID_HANDLE while the connection is being taken apart.
            withdraw(dbc);
        }
        // Taken after the inner block, whose end also ends the Frame on the connection: the Frame
        // must not outlive the record that release_dbc destroys. The lock protects the list while
        // the connection is removed from it.
        std::lock_guard<std::mutex> g(env->lock);
        for (auto it = env->connections.begin(); it != env->connections.end(); ++it)
            if (*it == dbc) {
                env->connections.erase(it);
                break;
            }
        release_dbc(dbc);
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
        Stmt *stmt = find_stmt(handle);
        if (!stmt) return SQL_INVALID_HANDLE;
        Dbc *dbc = stmt->dbc;
        Frame frame(dbc);
        // Written before the release, while the statement's connection and state are still as the
        // application left them, and with the outcome known, since release_stmt reports no
        // failure.
        trace(dbc, "SQLFreeHandle(SQL_HANDLE_STMT, %p) = %e", handle, (int)SQL_SUCCESS);
        release_stmt(stmt);
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_DESC: {
        Desc *desc = find_desc(handle);
        if (!desc) return SQL_INVALID_HANDLE;
        Dbc *dbc = desc->dbc;
        Frame frame(dbc);
        clear_diag(desc);
        if (desc->alloc_type != SQL_DESC_ALLOC_USER) {
            post(desc->diag, dbc, "HY017",
                 "Invalid use of an automatically allocated descriptor handle");
            return finish(desc->diag, SQL_ERROR);
        }
        // Statements that used it go back to their implicit descriptors.
        for (Stmt *s : dbc->statements) {
            // Both pointers are checked, as one descriptor may serve a statement for rows and
            // parameters at once. Without this step the next fetch or execution would use freed
            // memory.
            if (s->ard == desc) s->ard = s->implicit[0];
            if (s->apd == desc) s->apd = s->implicit[1];
        }
        for (auto it = dbc->descriptors.begin(); it != dbc->descriptors.end(); ++it)
            if (*it == desc) {
                // Unlisted before it is freed, or the next disconnect would free it a second time.
                dbc->descriptors.erase(it);
                break;
            }
        free_desc(desc);
        return SQL_SUCCESS;
    }
    default:
        return SQL_INVALID_HANDLE;
    }
}

SQLRETURN SQL_API SQLFreeEnv(SQLHENV env) {
    return SQLFreeHandle(SQL_HANDLE_ENV, env);
}
SQLRETURN SQL_API SQLFreeConnect(SQLHDBC dbc) {
    return SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
    // Dropping is passed on before the look-up and the Frame, because SQLFreeHandle does both
    // itself and the statement no longer exists when it returns.
    if (option == SQL_DROP) return SQLFreeHandle(SQL_HANDLE_STMT, handle);
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    SQLRETURN rc = SQL_SUCCESS;
    switch (option) {
    case SQL_CLOSE:
        // Unlike SQLCloseCursor, this option does not check for an open cursor and so raises no
        // 24000.
        close_result(stmt);
        break;
    case SQL_UNBIND:
        // Clears the records of the descriptor attached now. If that is an explicit one shared by
        // several statements, their column bindings go as well.
        stmt->ard->records.clear();
        break;
    case SQL_RESET_PARAMS:
        // The application's side holds the bindings and the implementation's side the description
        // of each parameter, so both lists are emptied together.
        stmt->apd->records.clear();
        stmt->ipd->records.clear();
        break;
    default:
        post(stmt->diag, stmt->dbc, "HY092", "Invalid attribute/option identifier %u", option);
        rc = SQL_ERROR;
    }
    trace(stmt->dbc, "SQLFreeStmt(%p, %u) = %e", handle, (int)option, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT handle) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    SQLRETURN rc = SQL_SUCCESS;
    // The check is what sets this apart from SQLFreeStmt with SQL_CLOSE: closing twice is an error
    // here.
    if (stmt->state != StmtState::cursor_open) {
        post(stmt->diag, stmt->dbc, "24000", "Invalid cursor state: no cursor is open");
        rc = SQL_ERROR;
    } else {
        close_result(stmt);
    }
    trace(stmt->dbc, "SQLCloseCursor(%p) = %e", handle, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT handle) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    // No lock: the call to stop holds the connection's.  A query running on
    // another thread sees the request at its next check and ends with
    // HY008; with nothing running the cancel has no effect (and closes
    // nothing).
    if (stmt->running.load(std::memory_order_seq_cst) > 0) {
        // An atomic store, because the field is written here without the connection's lock while
        // the running thread may be reading it.
        __atomic_store_n(&stmt->context.cancel_requested, 1, __ATOMIC_SEQ_CST);
    } else {
        // Waiting for data at execution: the sequence ends, the statement
        // stays prepared.  The state is read under the connection's lock,
        // never waited for.
        std::unique_lock<std::recursive_mutex> idle(stmt->dbc->lock, std::try_to_lock);
        // If the lock cannot be had, a call is at work on this connection and the cancel returns
        // without touching the sequence. When it is obtained, the reset happens under the lock, so
        // no other thread can be supplying data meanwhile.
        if (idle.owns_lock() && stmt->dae.active) dae_reset(stmt);
    }
    return SQL_SUCCESS;
}

// For a live connection this succeeds and does nothing, as there is no connection-level work to
// stop here. Statements on it are not cancelled, and other types give SQL_INVALID_HANDLE.
SQLRETURN SQL_API SQLCancelHandle(SQLSMALLINT type, SQLHANDLE handle) {
    if (type == SQL_HANDLE_STMT) return SQLCancel(handle);
    if (type == SQL_HANDLE_DBC && find_dbc(handle)) return SQL_SUCCESS;
    return SQL_INVALID_HANDLE;
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER length) {
    (void)length;
    Env *env = find_env(handle);
    if (!env) return SQL_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(env->lock);
    clear_diag(env);
    const SQLINTEGER v = (SQLINTEGER)(intptr_t)value;
    switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
        // The version is fixed once a connection exists, because connections and their statements
        // create their diagnostics from the environment's context. Changing it needs the
        // connections freed first.
        if (!env->connections.empty()) {
            post(env->diag, nullptr, "HY010", "Function sequence error: connections exist");
            return finish(env->diag, SQL_ERROR);
        }
        if (v != SQL_OV_ODBC2 && v != SQL_OV_ODBC3 && v != SQL_OV_ODBC3_80) {
            post(env->diag, nullptr, "HY024", "Invalid attribute value %d", (int)v);
            return finish(env->diag, SQL_ERROR);
        }
        // Three places must agree: the declared version, the context that new handles are given,
        // and the environment's own diagnostics header, which was created as ODBC 3. Declaring 380
        // stores 380 in the first and 3 in the other two.
        env->odbc_version = v;
        env->context = version_context(env);
        env->diag->odbc_version = env->context.odbc_version;
        return finish(env->diag, SQL_SUCCESS);
    case SQL_ATTR_CONNECTION_POOLING:
        if (v != SQL_CP_OFF && v != SQL_CP_ONE_PER_DRIVER && v != SQL_CP_ONE_PER_HENV) {
            post(env->diag, nullptr, "HY024", "Invalid attribute value %d", (int)v);
            return finish(env->diag, SQL_ERROR);
        }
        env->connection_pooling = v;
        return finish(env->diag, SQL_SUCCESS);
    case SQL_ATTR_CP_MATCH:
        if (v != SQL_CP_STRICT_MATCH && v != SQL_CP_RELAXED_MATCH) {
            post(env->diag, nullptr, "HY024", "Invalid attribute value %d", (int)v);
            return finish(env->diag, SQL_ERROR);
        }
        env->cp_match = v;
        return finish(env->diag, SQL_SUCCESS);
    case SQL_ATTR_OUTPUT_NTS:
        // Only true is supported, and it is accepted without being stored.
        if (v == SQL_TRUE) return finish(env->diag, SQL_SUCCESS);
        post(env->diag, nullptr, "HYC00",
             "Optional feature not implemented: SQL_ATTR_OUTPUT_NTS false");
        return finish(env->diag, SQL_ERROR);
    default:
        post(env->diag, nullptr, "HY092", "Invalid attribute/option identifier %d", (int)attribute);
        return finish(env->diag, SQL_ERROR);
    }
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER size, SQLINTEGER *length) {
    (void)size;
    Env *env = find_env(handle);
    if (!env) return SQL_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(env->lock);
    clear_diag(env);
    SQLINTEGER v;
    switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
        // An unset version reads as ODBC 3, matching the form of the diagnostics so far. It does
        // not count as set: allocating a connection still fails until the application declares
        // one.
        v = env->odbc_version ? env->odbc_version : SQL_OV_ODBC3;
        break;
    case SQL_ATTR_CONNECTION_POOLING:
        v = env->connection_pooling;
        break;
    case SQL_ATTR_CP_MATCH:
        v = env->cp_match;
        break;
    case SQL_ATTR_OUTPUT_NTS:
        v = env->output_nts;
        break;
    default:
        post(env->diag, nullptr, "HY092", "Invalid attribute/option identifier %d", (int)attribute);
        return finish(env->diag, SQL_ERROR);
    }
    if (value) *(SQLINTEGER *)value = v;
    if (length) *length = sizeof(SQLINTEGER);
    return finish(env->diag, SQL_SUCCESS);
}

// Shows the frame that the handle functions share: validate the handle, enter the connection, drop
// the previous call's diagnostics, work, trace, and finish. clear_diag must come before the work,
// or it would wipe out what the work posts.
SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER length) {
    Dbc *dbc = find_dbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    Frame frame(dbc);
    clear_diag(dbc);
    SQLRETURN rc = set_connect_attr(dbc, attribute, value, length, false);
    trace(dbc, "SQLSetConnectAttr(%p, %I, %p, %I) = %e", handle, (int32_t)attribute, value,
          (int32_t)length, (int)rc);
    return finish(dbc->diag, rc);
}

SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                     SQLINTEGER length) {
    Dbc *dbc = find_dbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    Frame frame(dbc);
    clear_diag(dbc);
    SQLRETURN rc = set_connect_attr(dbc, attribute, value, length, true);
    trace(dbc, "SQLSetConnectAttrW(%p) = %e", handle, (int)rc);
    return finish(dbc->diag, rc);
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER size, SQLINTEGER *length) {
    Dbc *dbc = find_dbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    Frame frame(dbc);
    clear_diag(dbc);
    SQLRETURN rc = get_connect_attr(dbc, attribute, value, size, length, false);
    trace(dbc, "SQLGetConnectAttr(%p, %I) = %e", handle, (int32_t)attribute, (int)rc);
    return finish(dbc->diag, rc);
}

SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                     SQLINTEGER size, SQLINTEGER *length) {
    Dbc *dbc = find_dbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    Frame frame(dbc);
    clear_diag(dbc);
    // The wide flag makes the catalog name come out in wide characters; the numeric attributes are
    // the same in both versions.
    SQLRETURN rc = get_connect_attr(dbc, attribute, value, size, length, true);
    trace(dbc, "SQLGetConnectAttrW(%p) = %e", handle, (int)rc);
    return finish(dbc->diag, rc);
}

SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC handle, SQLUSMALLINT option, SQLULEN value) {
    // The ODBC 2 option number is used as the attribute number, and the integer travels in the
    // pointer argument, from which set_connect_attr takes it out again.
    return SQLSetConnectAttr(handle, option, (SQLPOINTER)value, 0);
}

SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC handle, SQLUSMALLINT option, SQLPOINTER value) {
    return SQLGetConnectAttr(handle, option, value, 0, nullptr);
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER length) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    SQLRETURN rc = set_stmt_attr(stmt, attribute, value, length);
    trace(stmt->dbc, "SQLSetStmtAttr(%p, %I, %p, %I) = %e", handle, (int32_t)attribute, value,
          (int32_t)length, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                  SQLINTEGER length) {
    // Can forward unchanged because no statement attribute handled here is a string, so character
    // width makes no difference. The trace therefore shows the name without the W.
    return SQLSetStmtAttr(handle, attribute, value, length);
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER size, SQLINTEGER *length) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    SQLRETURN rc = get_stmt_attr(stmt, attribute, value, size, length, false);
    trace(stmt->dbc, "SQLGetStmtAttr(%p, %I) = %e", handle, (int32_t)attribute, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                  SQLINTEGER size, SQLINTEGER *length) {
    return SQLGetStmtAttr(handle, attribute, value, size, length);
}

SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT handle, SQLUSMALLINT option, SQLULEN value) {
    return SQLSetStmtAttr(handle, option, (SQLPOINTER)value, 0);
}

SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT handle, SQLUSMALLINT option, SQLPOINTER value) {
    return SQLGetStmtAttr(handle, option, value, 0, nullptr);
}

namespace {

// SQLSetCursorName in either character width.
SQLRETURN set_cursor_name_entry(const char *entry, SQLHSTMT handle, const void *name,
                                SQLSMALLINT length, bool wide) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    // Set by get_string when the length is not acceptable. It stays true when name is null and the
    // conversion is skipped, which is why the null case has its own test ahead of it.
    bool ok = true;
    std::string text;
    if (name)
        text = wide ? get_string(static_cast<const SQLWCHAR *>(name), length, true, ok)
                    : get_string(static_cast<const SQLCHAR *>(name), length, false, ok);
    SQLRETURN rc;
    if (!name) {
        post(stmt->diag, stmt->dbc, "HY009", "Invalid use of null pointer");
        rc = SQL_ERROR;
    } else if (!ok) {
        post(stmt->diag, stmt->dbc, "HY090", "Invalid string or buffer length");
        rc = SQL_ERROR;
    } else {
        // Both widths meet here as one std::string, so the rules for length, prefix and duplicates
        // are the same for either entry point.
        rc = set_cursor_name(stmt, text);
    }
    trace(stmt->dbc, "%s(%p) = %e", entry, handle, (int)rc);
    return finish(stmt->diag, rc);
}

} // namespace

SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT handle, SQLCHAR *name, SQLSMALLINT length) {
    return set_cursor_name_entry("SQLSetCursorName", handle, name, length, false);
}

SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT handle, SQLWCHAR *name, SQLSMALLINT length) {
    return set_cursor_name_entry("SQLSetCursorNameW", handle, name, length, true);
}

SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT handle, SQLCHAR *name, SQLSMALLINT size,
                                   SQLSMALLINT *length) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    // Refused before get_cursor_name runs, so a bad size does not cause a name to be generated.
    if (size < 0) {
        post(stmt->diag, stmt->dbc, "HY090", "Invalid string or buffer length");
        return finish(stmt->diag, SQL_ERROR);
    }
    SQLRETURN rc = get_cursor_name(stmt, StrOut{name, size, false, true}, length);
    trace(stmt->dbc, "SQLGetCursorName(%p) = %e", handle, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT handle, SQLWCHAR *name, SQLSMALLINT size,
                                    SQLSMALLINT *length) {
    Stmt *stmt = find_stmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    Frame frame(stmt->dbc);
    clear_diag(stmt);
    if (size < 0) {
        post(stmt->diag, stmt->dbc, "HY090", "Invalid string or buffer length");
        return finish(stmt->diag, SQL_ERROR);
    }
    SQLRETURN rc = get_cursor_name(stmt, StrOut{name, size, true, false}, length);
    trace(stmt->dbc, "SQLGetCursorNameW(%p) = %e", handle, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
    if (completion != SQL_COMMIT && completion != SQL_ROLLBACK) {
        if (Dbc *dbc = find_dbc(handle)) {
            Frame frame(dbc);
            clear_diag(dbc);
            post(dbc->diag, dbc, "HY012", "Invalid transaction operation code");
            return finish(dbc->diag, SQL_ERROR);
        }
    }
    if (type == SQL_HANDLE_ENV) {
        Env *env = find_env(handle);
        if (!env) return SQL_INVALID_HANDLE;
        // Each connection of the environment ends its own transaction.
        SQLRETURN rc = SQL_SUCCESS;
        // Loops over a copy of the list, so a change to the original does not invalidate the
        // iteration. Connections that are not open have their diagnostics cleared but do not
        // affect the result.
        for (Dbc *dbc : std::vector<Dbc *>(env->connections)) {
            Frame frame(dbc);
            clear_diag(dbc);
            if (dbc->connected)
                rc = merge_rc(rc, finish(dbc->diag, end_transaction(dbc, completion)));
        }
        // merge_rc has folded the separate results into one, and a failure on one connection does
        // not stop the others from being tried. The details are on each connection, not on the
        // environment; with none connected the result is SQL_SUCCESS.
        return rc;
    }
    if (type == SQL_HANDLE_DBC) {
        Dbc *dbc = find_dbc(handle);
        if (!dbc) return SQL_INVALID_HANDLE;
        Frame frame(dbc);
        clear_diag(dbc);
        if (!dbc->connected) {
            post(dbc->diag, dbc, "08003", "Connection not open");
            return finish(dbc->diag, SQL_ERROR);
        }
        return finish(dbc->diag, end_transaction(dbc, completion));
    }
    return SQL_INVALID_HANDLE;
}

SQLRETURN SQL_API SQLTransact(SQLHENV env, SQLHDBC dbc, SQLUSMALLINT completion) {
    // A connection handle takes precedence, and the environment is used only when it is null. A
    // connection handle that is not null but invalid therefore gives SQL_INVALID_HANDLE and does
    // not fall back to the environment.
    if (dbc) return SQLEndTran(SQL_HANDLE_DBC, dbc, (SQLSMALLINT)completion);
    return SQLEndTran(SQL_HANDLE_ENV, env, (SQLSMALLINT)completion);
}

} // extern "C"
#pragma GCC visibility pop
