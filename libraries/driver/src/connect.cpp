// Connections: SQLConnect (the data source's settings read through the
// driver manager's profile function), SQLDriverConnect (the connection
// string parsed and merged over them, the completed string returned), and
// SQLDisconnect.  The data source itself is the driver's (datasource.h).
#include <odbcinst.h>

#include <cstring>

#include "kit.h"

namespace qbd {

void disconnect_all(Dbc *dbc);

// The first non-empty value among the keys decides, and the fallback applies only when that value
// is absent or empty. The yes-words match in any case, so "ON" gives true; any other text, such as
// "2" or "maybe", gives false even when the fallback is true.
bool Settings::flag(std::initializer_list<const char *> keys, bool fallback) const {
    const char *v = get_any(keys, nullptr);
    if (!v || !*v) return fallback;
    for (const char *yes : {"1", "y", "yes", "on", "true"})
        if (equal_nocase(v, yes)) return true;
    return false;
}

namespace {

// Presents an AttributeSet through the Settings interface, so a DataSource can read its settings
// without knowing how they were gathered. The set is borrowed, not copied: it has to outlive the
// view, and pairs merged into it later show through.
class AttributeSettings : public Settings {
  public:
    explicit AttributeSettings(const AttributeSet *set) : set_(set) {}
    const char *get(const char *key) const override {
        // An empty value counts as absent. "Trace=" therefore reads like no Trace at all, and the
        // caller's own default applies.
        const char *v = get_attribute_value(set_, key);
        return v && *v ? v : nullptr;
    }

  private:
    const AttributeSet *set_;
};

// The keys the kit itself reads, whatever the driver.
constexpr const char *kit_keys[] = {"Trace", "TraceFile", "Description"};

// Adapter with the signature set_ini_function takes, so the profile lookups end in the driver
// manager's own function.
int profile_reader(const char *section, const char *key, const char *fallback, char *output,
                   int size, const char *file) {
    return SQLGetPrivateProfileString(section, key, fallback, output, size, file);
}

// The data source's profile entries, read through the driver manager.
bool read_dsn(Dbc *dbc, const std::string &dsn, AttributeSet *set) {
    // Initialised before anything can fail, so the caller's set is in a defined state even when
    // false is returned.
    init_con_str(set);
    ProfileContext *profile = open_registry();
    if (!profile) return false;
    set_ini_function(profile, profile_reader);
    if (set_dsn(profile, dsn.c_str()) != 0) {
        close_registry(profile);
        return false;
    }
    std::vector<std::string> keys(std::begin(kit_keys), std::end(kit_keys));
    // A throwaway DataSource, created only to ask which keys this driver understands; it is never
    // connected. If it can't be created, only the kit's own keys are read, and that alone is no
    // failure.
    DataSource *probe = new_data_source();
    if (probe) {
        for (const std::string &k : probe->setting_keys())
            keys.push_back(k);
        delete probe;
    }
    bool ok = true;
    // A failed append is remembered in ok instead of returning at once, so the profile handle is
    // still closed below. An empty entry adds no pair. The buffer holds 1023 characters and the
    // terminator.
    for (const std::string &key : keys) {
        char value[1024];
        get_default(profile, key.c_str(), value, sizeof value);
        if (value[0] && append_pair(set, key.c_str(), value, dbc->session) < 0) ok = false;
    }
    close_registry(profile);
    return ok;
}

// Writes the completed connection string with its full length; true when
// it was cut (01004 posted).
bool put_completed(Dbc *dbc, const AttributeSet *settings, const StrOut &out,
                   SQLSMALLINT *out_len) {
    // The library reports the full length, so one call sizes the text and
    // a second writes it whole.
    int32_t full = 0;
    // This first call has no buffer and only fetches the length. With a full length of 20, the
    // string gets 21 bytes and the second call is told 21, leaving room for the terminator, which
    // the resize then drops.
    generate_connection_string_len(settings, nullptr, 0, &full);
    std::string completed(static_cast<size_t>(full) + 1, '\0');
    generate_connection_string_len(settings, completed.data(), full + 1, &full);
    completed.resize(std::strlen(completed.c_str()));
    if (!put_string16(completed, out, out_len)) return false;
    post(dbc->diag, dbc, "01004", "String data, right truncated");
    return true;
}

// The common last step of all three ways to connect. It creates the DataSource, connects it with
// the gathered settings and changes the Dbc to connected only once that has succeeded. An empty
// dsn is allowed and means the settings came without a named data source.
SQLRETURN open_source(Dbc *dbc, const std::string &dsn, AttributeSet *settings) {
    AttributeSettings view(settings);
    // Tracing starts before the connect, so that the attempt itself can be traced; a failed
    // connect closes it again below.
    if (view.flag({"Trace"}, false)) trace_open(dbc, view.get("TraceFile"));
    std::unique_ptr<DataSource> source(new_data_source());
    if (!source) {
        post(dbc->diag, dbc, "HY001", "Memory allocation error");
        return SQL_ERROR;
    }
    dbc->connection_name = driver_info().message_prefix;
    // Joins the data source name to the message prefix: "[A" and "sales" give "[A][sales", with
    // the last bracket left open. This is done before connecting, and a failure puts the bare
    // prefix back only after its error has been posted.
    if (!dsn.empty()) dbc->connection_name += "][" + dsn;
    DataSourceError error;
    if (!source->connect(dsn, view, error)) {
        post(dbc->diag, dbc, error.sqlstate.c_str(), "%s", error.message.c_str());
        dbc->connection_name = driver_info().message_prefix;
        trace_close(dbc);
        return SQL_ERROR;
    }
    // Ownership passes to the Dbc only here. On the failure path above, the unique_ptr destroys
    // the unconnected source.
    dbc->source = std::move(source);
    dbc->dsn = dsn;
    // The set is copied, but its pairs were built in dbc->session, so that pool has to stay alive
    // as long as the connection does.
    dbc->context.attributes = *settings;
    dbc->access_mode = dbc->source->read_only() ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE;
    dbc->connected = true;
    return SQL_SUCCESS;
}

} // namespace

namespace {

// A fresh pool for the settings of the connection being made.
bool begin_session(Dbc *dbc) {
    // A browse left half-way goes with its pool.
    dbc->browsing = false;
    // The browse settings are emptied before their pool is released, so the Dbc keeps no pairs
    // that point into freed memory.
    init_con_str(&dbc->browse);
    qb_mem_release_handle(dbc->session);
    dbc->session = qb_mem_alloc_handle(dbc->pool);
    if (!dbc->session) {
        post(dbc->diag, dbc, "HY001", "Memory allocation error");
        return false;
    }
    return true;
}

// Takes the result of a connect attempt and passes it on unchanged. Only SQL_ERROR releases the
// pool; success, with or without info, leaves it in place because the connection's attributes
// depend on it.
SQLRETURN end_session(Dbc *dbc, SQLRETURN rc) {
    if (rc == SQL_ERROR) {
        qb_mem_release_handle(dbc->session);
        dbc->session = nullptr;
    }
    return rc;
}

SQLRETURN connect_in_session(Dbc *dbc, const std::string &dsn, const std::string &uid);
SQLRETURN driver_connect_in_session(Dbc *dbc, const std::string &in, const StrOut &out,
                                    SQLSMALLINT *out_len);

} // namespace

SQLRETURN connect_dsn(Dbc *dbc, const std::string &dsn, const std::string &uid,
                      const std::string &pwd) {
    (void)pwd;
    // This test has to come before begin_session, which would release the pool that a live
    // connection's attributes use.
    if (dbc->connected) {
        post(dbc->diag, dbc, "08002", "Connection name in use");
        return SQL_ERROR;
    }
    if (!begin_session(dbc)) return SQL_ERROR;
    return end_session(dbc, connect_in_session(dbc, dsn, uid));
}

// The completion value is checked but not passed on: the four valid ones all lead to the same
// connect, without any prompt.
SQLRETURN driver_connect(Dbc *dbc, const std::string &in, const StrOut &out, SQLSMALLINT *out_len,
                         SQLUSMALLINT completion) {
    if (completion != SQL_DRIVER_NOPROMPT && completion != SQL_DRIVER_COMPLETE &&
        completion != SQL_DRIVER_PROMPT && completion != SQL_DRIVER_COMPLETE_REQUIRED) {
        post(dbc->diag, dbc, "HY110", "Invalid driver completion");
        return SQL_ERROR;
    }
    if (dbc->connected) {
        post(dbc->diag, dbc, "08002", "Connection name in use");
        return SQL_ERROR;
    }
    if (!begin_session(dbc)) return SQL_ERROR;
    return end_session(dbc, driver_connect_in_session(dbc, in, out, out_len));
}

namespace {

SQLRETURN connect_in_session(Dbc *dbc, const std::string &dsn, const std::string &uid) {
    // The size limit includes the terminator, so the longest name accepted has
    // QB_PROFILE_NAME_SIZE - 1 characters.
    if (dsn.empty() || dsn.size() >= QB_PROFILE_NAME_SIZE) {
        post(dbc->diag, dbc, "IM002", "Data source name not found: \"%s\"", dsn.c_str());
        return SQL_ERROR;
    }
    AttributeSet settings;
    if (!read_dsn(dbc, dsn, &settings)) {
        post(dbc->diag, dbc, "HY001", "Memory allocation error");
        return SQL_ERROR;
    }
    if (!uid.empty()) append_pair(&settings, "UID", uid.c_str(), dbc->session);
    return open_source(dbc, dsn, &settings);
}

// Works in layers: the string is parsed into given, the data source's entries are read into
// settings, and given is merged over them, so what the application wrote wins over the profile.
SQLRETURN driver_connect_in_session(Dbc *dbc, const std::string &in, const StrOut &out,
                                    SQLSMALLINT *out_len) {
    AttributeSet given;
    init_con_str(&given);
    if (parse_connection_string(&given, dbc->session, in.c_str(), (int32_t)in.size(), 0) != 0) {
        post(dbc->diag, dbc, "HY001", "Memory allocation error");
        return SQL_ERROR;
    }
    const char *dsn_value = get_attribute_value(&given, "DSN");
    // Copied into a string of its own, since the name is still needed after the sets have been
    // merged and edited.
    std::string dsn = dsn_value ? dsn_value : "";
    AttributeSet settings;
    init_con_str(&settings);
    // A string naming a driver takes no default data source.
    if (!dsn.empty() && !(equal_nocase(dsn, "DEFAULT") && get_attribute_value(&given, "DRIVER"))) {
        if (dsn.size() >= QB_PROFILE_NAME_SIZE || !read_dsn(dbc, dsn, &settings)) {
            post(dbc->diag, dbc, "HY001", "Memory allocation error");
            return SQL_ERROR;
        }
    }
    if (merge_connection_string(&settings, &given, dbc->session) != 0) {
        post(dbc->diag, dbc, "HY001", "Memory allocation error");
        return SQL_ERROR;
    }
    // The counterpart of the test above. For "DSN=DEFAULT;DRIVER=x" no profile was read, and now
    // the DSN pair is removed as well, so the completed string doesn't name it and open_source
    // gets an empty dsn.
    if (equal_nocase(dsn, "DEFAULT") && get_attribute_value(&given, "DRIVER")) {
        delete_connection_string(&settings, "DSN", dbc->session);
        dsn.clear();
    }
    SQLRETURN rc = open_source(dbc, dsn, &settings);
    if (rc == SQL_ERROR) return rc;
    // A cut output string only turns the result into success with info; the connection stays open.
    if (put_completed(dbc, &settings, out, out_len)) rc = SQL_SUCCESS_WITH_INFO;
    return rc;
}

} // namespace

// Drops the settings gathered so far. The pool goes too, unless a connection is open, whose
// attributes still live in it.
void end_browse(Dbc *dbc) {
    dbc->browsing = false;
    init_con_str(&dbc->browse);
    if (!dbc->connected) {
        qb_mem_release_handle(dbc->session);
        dbc->session = nullptr;
    }
}

// One round of browsing. The settings pile up in dbc->browse from call to call, all in one session
// pool, until the data source has nothing more to ask for; then the connection is opened. Any
// error ends the browse, so the next call starts from nothing.
SQLRETURN browse_connect(Dbc *dbc, const std::string &in, const StrOut &out, SQLSMALLINT *out_len) {
    if (dbc->connected) {
        post(dbc->diag, dbc, "08002", "Connection name in use");
        return SQL_ERROR;
    }
    // Only the first round starts a session. A later one must not, as that would discard what
    // earlier rounds gathered.
    if (!dbc->browsing) {
        if (!begin_session(dbc)) return SQL_ERROR;
        init_con_str(&dbc->browse);
        dbc->browsing = true;
    }
    AttributeSet given;
    init_con_str(&given);
    if (parse_connection_string(&given, dbc->session, in.c_str(), (int32_t)in.size(),
                                QB_CONNSTR_NO_DEFAULT_DSN) != 0) {
        post(dbc->diag, dbc, "HY001", "Memory allocation error");
        end_browse(dbc);
        return SQL_ERROR;
    }
    // A data source named for the first time brings its profile entries.
    const char *dsn_value = get_attribute_value(&given, "DSN");
    // The profile is read once, when the first DSN arrives, and merged before this round's string
    // so that the string wins. Reading it again in a later round would put profile values over the
    // application's earlier answers.
    if (dsn_value && *dsn_value && !get_attribute_value(&dbc->browse, "DSN")) {
        AttributeSet profile;
        if (std::strlen(dsn_value) >= QB_PROFILE_NAME_SIZE || !read_dsn(dbc, dsn_value, &profile) ||
            merge_connection_string(&dbc->browse, &profile, dbc->session) != 0) {
            post(dbc->diag, dbc, "HY001", "Memory allocation error");
            end_browse(dbc);
            return SQL_ERROR;
        }
    }
    if (merge_connection_string(&dbc->browse, &given, dbc->session) != 0) {
        post(dbc->diag, dbc, "HY001", "Memory allocation error");
        end_browse(dbc);
        return SQL_ERROR;
    }
    std::unique_ptr<DataSource> probe(new_data_source());
    AttributeSettings view(&dbc->browse);
    // If no probe can be created the request is empty and control goes on to open_source, which
    // makes its own attempt and reports the failure.
    const std::string request = probe ? probe->browse_request(view) : std::string();
    if (!request.empty()) {
        put_string16(request, out, out_len);
        // browsing stays true here, which is how the next call knows to continue this round's
        // settings.
        return SQL_NEED_DATA;
    }
    const char *dsn = get_attribute_value(&dbc->browse, "DSN");
    // A separate set for open_source and the completed string, so neither depends on dbc->browse
    // being kept.
    AttributeSet settings = dbc->browse;
    dbc->browsing = false;
    SQLRETURN rc = open_source(dbc, dsn ? dsn : "", &settings);
    if (rc == SQL_ERROR) {
        end_browse(dbc);
        return rc;
    }
    if (put_completed(dbc, &settings, out, out_len)) rc = SQL_SUCCESS_WITH_INFO;
    return rc;
}

} // namespace qbd

using namespace qbd;

// The ODBC entry points: the only symbols a driver exports.
#pragma GCC visibility push(default)
extern "C" {

// Shared body of the narrow and wide SQLConnect; wide tells get_string how to read the three
// texts. Every path past the handle check goes through finish with the diagnostics.
static SQLRETURN connect_entry(SQLHDBC handle, const void *dsn, SQLSMALLINT dsn_len,
                               const void *uid, SQLSMALLINT uid_len, const void *pwd,
                               SQLSMALLINT pwd_len, bool wide) {
    Dbc *dbc = find_dbc(handle);
    // Without a Dbc there is nowhere to post a diagnostic, so the return code is all the caller
    // gets.
    if (!dbc) return SQL_INVALID_HANDLE;
    Frame frame(dbc);
    clear_diag(dbc);
    bool ok1 = true, ok2 = true, ok3 = true;
    std::string d = get_string(dsn, dsn_len, wide, ok1);
    std::string u = get_string(uid, uid_len, wide, ok2);
    std::string p = get_string(pwd, pwd_len, wide, ok3);
    SQLRETURN rc;
    // All three texts are converted before the flags are tested, so one bad length stops the
    // attempt before any session is begun.
    if (!ok1 || !ok2 || !ok3) {
        post(dbc->diag, dbc, "HY090", "Invalid string or buffer length");
        rc = SQL_ERROR;
    } else {
        rc = connect_dsn(dbc, d, u, p);
    }
    // Each %S takes two arguments, the text and its length, hence the SQL_NTS after each string.
    // The password appears only as asterisks.
    trace(dbc, "SQLConnect(%p, %S, %S, ********) = %e", handle, d.c_str(), (int)SQL_NTS, u.c_str(),
          (int)SQL_NTS, (int)rc);
    return finish(dbc->diag, rc);
}

SQLRETURN SQL_API SQLConnect(SQLHDBC handle, SQLCHAR *dsn, SQLSMALLINT dsn_len, SQLCHAR *uid,
                             SQLSMALLINT uid_len, SQLCHAR *pwd, SQLSMALLINT pwd_len) {
    return connect_entry(handle, dsn, dsn_len, uid, uid_len, pwd, pwd_len, false);
}

SQLRETURN SQL_API SQLConnectW(SQLHDBC handle, SQLWCHAR *dsn, SQLSMALLINT dsn_len, SQLWCHAR *uid,
                              SQLSMALLINT uid_len, SQLWCHAR *pwd, SQLSMALLINT pwd_len) {
    return connect_entry(handle, dsn, dsn_len, uid, uid_len, pwd, pwd_len, true);
}

static SQLRETURN driver_connect_entry(SQLHDBC handle, const void *in, SQLSMALLINT in_len, void *out,
                                      SQLSMALLINT out_size, SQLSMALLINT *out_len,
                                      SQLUSMALLINT completion, bool wide) {
    Dbc *dbc = find_dbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    Frame frame(dbc);
    clear_diag(dbc);
    bool ok = true;
    std::string text = get_string(in, in_len, wide, ok);
    SQLRETURN rc;
    // Tested before the length, so a null string is reported as HY009 whatever get_string made of
    // it.
    if (!in) {
        post(dbc->diag, dbc, "HY009", "Invalid use of null pointer");
        rc = SQL_ERROR;
    } else if (!ok || out_size < 0) {
        post(dbc->diag, dbc, "HY090", "Invalid string or buffer length");
        rc = SQL_ERROR;
    } else {
        rc = driver_connect(dbc, text, StrOut{out, out_size, wide, false}, out_len, completion);
    }
    trace(dbc, "SQLDriverConnect(%p, %S, %u) = %e", handle, text.c_str(), (int)SQL_NTS,
          (int)completion, (int)rc);
    return finish(dbc->diag, rc);
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC handle, SQLHWND window, SQLCHAR *in, SQLSMALLINT in_len,
                                   SQLCHAR *out, SQLSMALLINT out_size, SQLSMALLINT *out_len,
                                   SQLUSMALLINT completion) {
    (void)window;
    return driver_connect_entry(handle, in, in_len, out, out_size, out_len, completion, false);
}

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC handle, SQLHWND window, SQLWCHAR *in,
                                    SQLSMALLINT in_len, SQLWCHAR *out, SQLSMALLINT out_size,
                                    SQLSMALLINT *out_len, SQLUSMALLINT completion) {
    (void)window;
    return driver_connect_entry(handle, in, in_len, out, out_size, out_len, completion, true);
}

// Same shape as driver_connect_entry. The result may also be SQL_NEED_DATA, which passes through
// finish like the others and leaves the browse open.
static SQLRETURN browse_entry(SQLHDBC handle, const void *in, SQLSMALLINT in_len, void *out,
                              SQLSMALLINT out_size, SQLSMALLINT *out_len, bool wide) {
    Dbc *dbc = find_dbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    Frame frame(dbc);
    clear_diag(dbc);
    bool ok = true;
    std::string text = get_string(in, in_len, wide, ok);
    SQLRETURN rc;
    if (!in) {
        post(dbc->diag, dbc, "HY009", "Invalid use of null pointer");
        rc = SQL_ERROR;
    } else if (!ok || out_size < 0) {
        post(dbc->diag, dbc, "HY090", "Invalid string or buffer length");
        rc = SQL_ERROR;
    } else {
        rc = browse_connect(dbc, text, StrOut{out, out_size, wide, false}, out_len);
    }
    trace(dbc, "SQLBrowseConnect(%p, %S) = %e", handle, text.c_str(), (int)SQL_NTS, (int)rc);
    return finish(dbc->diag, rc);
}

SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC handle, SQLCHAR *in, SQLSMALLINT in_len, SQLCHAR *out,
                                   SQLSMALLINT out_size, SQLSMALLINT *out_len) {
    return browse_entry(handle, in, in_len, out, out_size, out_len, false);
}

SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC handle, SQLWCHAR *in, SQLSMALLINT in_len, SQLWCHAR *out,
                                    SQLSMALLINT out_size, SQLSMALLINT *out_len) {
    return browse_entry(handle, in, in_len, out, out_size, out_len, true);
}

// Handles three states: a browse under way is dropped and counts as success, an unconnected handle
// gives 08003, and an open connection is closed.
SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle) {
    Dbc *dbc = find_dbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    Frame frame(dbc);
    clear_diag(dbc);
    if (!dbc->connected && dbc->browsing) {
        // Ends a SQLBrowseConnect that was still gathering settings.
        end_browse(dbc);
        return finish(dbc->diag, SQL_SUCCESS);
    }
    if (!dbc->connected) {
        post(dbc->diag, dbc, "08003", "Connection not open");
        return finish(dbc->diag, SQL_ERROR);
    }
    // Written before the connection is taken down and the trace closed, as there would be no trace
    // left to write to afterwards.
    trace(dbc, "SQLDisconnect(%p) = %e", handle, (int)SQL_SUCCESS);
    disconnect_all(dbc);
    trace_close(dbc);
    return finish(dbc->diag, SQL_SUCCESS);
}

} // extern "C"
#pragma GCC visibility pop
