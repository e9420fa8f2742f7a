// The CSV data source: a directory whose *.csv files are its tables, read
// through csvfile.h, behind the kit's DataSource interface.
//
// Settings: Dir (or DBQ) the directory; Delimiter one character, or "tab";
// Header yes/no (the first row names the columns); Charset UTF-8, the only
// one; ReadOnly yes/no; SortMemory the MiB a query's sort holds in memory
// before it spills to a temporary file (64 by default); Threads the threads
// a scan may use (0, the default: the machine's, at most eight; 1: one).
// Unknown keys are ignored.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "csvfile.h"
#include "engine.h"
#include "modify.h"
#include "qbdriver/datasource.h"
#include "qbsupp/strfunc.h"

namespace qbcsv {

namespace {

using qbd::DataSourceError;

bool equal_nocase(const std::string &a, const std::string &b) {
    return string_compare(a.c_str(), b.c_str()) == 0;
}

// Built once, on first use, and shared by every connection. A type the kit has no description for
// is left out.
const std::vector<qbd::TypeInfo> &offered_types() {
    static const std::vector<qbd::TypeInfo> types = [] {
        std::vector<qbd::TypeInfo> t;
        // The types a schema file can name, in the order of their codes.
        for (SQLSMALLINT type :
             {SQL_BIGINT, SQL_CHAR, SQL_NUMERIC, SQL_DECIMAL, SQL_INTEGER, SQL_SMALLINT, SQL_REAL,
              SQL_DOUBLE, SQL_VARCHAR, SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP})
            if (const qbd::TypeInfo *info = qbd::standard_type_info(type)) t.push_back(*info);
        return t;
    }();
    return types;
}

// Reads one table row by row and hands out only the columns asked for, in the order asked. The
// field pointers it gives lead into the reader's buffer, so they are good only until the next call
// of next().
class CsvScan : public qbd::Scan {
  public:
    bool open(const std::string &path, const CsvOptions &options, std::vector<int> columns,
              std::string &error) {
        columns_ = std::move(columns);
        if (!reader_.open(path, options, error)) return false;
        if (options.header) {
            // The header row names the columns; the data starts after it.
            std::vector<Field> header;
            // False without an error means the file is empty, which is a table of no rows and not
            // a failure.
            if (!reader_.next(header) && !reader_.error().empty()) {
                error = reader_.error();
                return false;
            }
        }
        return true;
    }

    // Returns 1 for a row, 0 at the end and -1 with error set.
    int next(std::vector<qbd::Field> &fields, DataSourceError &error) override {
        if (!reader_.next(row_)) {
            if (!reader_.error().empty()) {
                error.sqlstate = "HY000";
                error.message = reader_.error();
                return -1;
            }
            return 0;
        }
        fields.resize(columns_.size());
        for (size_t i = 0; i < columns_.size(); ++i) {
            size_t at = (size_t)columns_[i];
            // Rows may be shorter than the table. With columns {2, 0} and the row a,b, the first
            // field has no source and is NULL, and the second is a. A quoted empty field passes
            // this test and goes out with length 0.
            if (at >= row_.size() || (row_[at].text.empty() && !row_[at].quoted)) {
                fields[i] = qbd::Field{}; // a missing or empty unquoted field is NULL
            } else {
                fields[i].data = row_[at].text.data();
                fields[i].length = (SQLLEN)row_[at].text.size();
            }
        }
        return 1;
    }

  private:
    CsvReader reader_;
    std::vector<Field> row_;
    std::vector<int> columns_;
};

// An error without a state gets the general HY000, so the application never sees an empty SQLSTATE
// from here.
void copy_error(const WriteError &from, DataSourceError &to) {
    to.sqlstate = from.sqlstate.empty() ? "HY000" : from.sqlstate;
    to.message = from.message;
    to.posted = from.posted;
}

// The engine's query behind the kit's interface.
class CsvQuery : public qbd::PreparedQuery {
  public:
    // The query is owned, but writer and tree are borrowed: the tree is needed again when open()
    // has to prepare anew, so both must outlive this object. The directory, options, memory and
    // thread settings are kept for the same second preparation.
    CsvQuery(std::unique_ptr<Query> query, Writer *writer, Node *tree, std::string directory,
             const CsvOptions &options, size_t sort_memory, size_t threads)
        : query_(std::move(query)), writer_(writer), tree_(tree), directory_(std::move(directory)),
          options_(options), sort_memory_(sort_memory), threads_(threads) {
        for (const OutputColumn &c : query_->columns()) {
            qbd::Column col;
            col.name = c.name;
            col.sql_type = c.sql_type;
            // A negative size would turn into a huge number in the unsigned SQLULEN, so anything
            // not above zero is reported as 0.
            col.column_size = c.column_size > 0 ? (SQLULEN)c.column_size : 0;
            col.decimal_digits = c.decimal_digits;
            col.nullable = c.nullable ? SQL_NULLABLE : SQL_NO_NULLS;
            col.type_name = c.type_name;
            col.table_name = c.table;
            columns_.push_back(std::move(col));
        }
    }
    const std::vector<qbd::Column> &columns() const override { return columns_; }
    bool open(StmtContext *statement, MemHandle *pool, Value **parameters, int32_t count,
              DataSourceError &error) override {
        // The transaction's own changes are brought into its view first.
        std::string directory;
        WriteError w;
        if (writer_ && !writer_->query_directory(directory, w)) {
            error.sqlstate = w.sqlstate;
            error.message = w.message;
            return false;
        }
        EngineError e;
        // The state of an earlier open is forgotten before anything can fail, so a positioned
        // statement cannot rely on a version or deletions from a previous run.
        cursor_.version.clear();
        cursor_.deleted.clear();
        // For example, a SELECT prepared on the data directory and run again after an UPDATE in
        // the same transaction may be given another directory by the writer. The old query would
        // still read the files as they were.
        if (writer_ && directory != directory_) {
            // Prepared before the transaction changed a table: bind it again
            // to the directory that holds the changes.
            std::unique_ptr<Query> again = Query::prepare(tree_, directory, options_, e);
            // The new query replaces the old one only once it is prepared; on failure the old
            // query and directory_ stay together as a matching pair.
            if (!again) {
                copy(e, error);
                return false;
            }
            // These settings belong to the Query object, so a new one has to be given them again.
            again->set_sort_memory(sort_memory_);
            again->set_parallel(threads_);
            query_ = std::move(again);
            directory_ = directory;
        }
        // The version of the table the cursor reads, for positioned
        // statements: the same before and after the open, or none known.
        RowPosition position;
        // Only a query that can name a current row has a single table file to check; for others
        // the version stays empty.
        const bool positioned = writer_ && query_->current_row(position);
        const std::string version = positioned ? writer_->file_version(file_of(position)) : "";
        if (!query_->open(statement, pool, parameters, count, e)) {
            copy(e, error);
            return false;
        }
        // If another process replaced the file between the two looks, it is unknown which version
        // was opened. The version is then left empty instead of tying the cursor to the wrong one.
        if (!version.empty() && version == writer_->file_version(file_of(position)))
            cursor_.version = version;
        return true;
    }
    // False when the query has no row position to give; table is then left unchanged.
    bool cursor_table(std::string &table) const override {
        RowPosition position;
        if (!query_->current_row(position)) return false;
        table = position.table;
        return true;
    }
    // The current row, positioned UPDATE or DELETE.
    bool execute_positioned(Node *statement, Value **parameters, int32_t count,
                            StmtContext *context, SQLLEN &row_count, DataSourceError &error) {
        // Names the row for the writer by file, row position and the fields as the cursor read
        // them. cursor_ goes along so that the writer has the version noted in open().
        RowPosition position;
        WriteError w;
        int64_t rows = -1;
        // The query may be able to name its table while standing on no row, before the first fetch
        // for example; the null fields show that.
        if (!query_->current_row(position) || !position.fields) {
            error.sqlstate = "24000";
            error.message = "Invalid cursor state: the cursor has no current row";
            return false;
        }
        const bool ok = writer_->execute_positioned(statement, file_of(position), position.row,
                                                    *position.fields, cursor_, parameters, count,
                                                    context, rows, w);
        // Set on failure as well, where it stays -1 unless the writer filled it in.
        row_count = (SQLLEN)rows;
        if (!ok) copy_error(w, error);
        return ok;
    }
    int next(DataSourceError &error) override {
        EngineError e;
        int r = query_->next(e);
        if (r < 0) copy(e, error);
        return r;
    }
    // The value belongs to the query; this class keeps no copy.
    Value *value(size_t column) const override { return query_->value(column); }
    void close() override { query_->close(); }

    static void copy(const EngineError &from, DataSourceError &to) {
        to.sqlstate = from.sqlstate.empty() ? "HY000" : from.sqlstate;
        to.message = from.message;
        to.posted = from.posted;
    }

  private:
    // Cuts the path after its last slash: /data/t.csv gives t.csv. Without a slash rfind gives
    // npos, and npos + 1 wraps to 0, so the whole path is kept.
    static std::string file_of(const RowPosition &position) {
        return position.path.substr(position.path.rfind('/') + 1);
    }

    std::unique_ptr<Query> query_;
    Writer *writer_;
    // Filled by open() and handed to the writer with each positioned statement, so it lasts across
    // the statements run on one open cursor.
    CursorState cursor_;
    Node *tree_;
    std::string directory_; // the query is bound to this directory's tables
    CsvOptions options_;
    size_t sort_memory_;
    size_t threads_;
    std::vector<qbd::Column> columns_;
};

// One connection. Its settings are checked and stored by connect(), and the Writer then decides
// which directory a query reads and carries out every change. Queries made here hold a pointer to
// writer_, so they must be gone before this object is.
class CsvSource : public qbd::DataSource {
  public:
    bool connect(const std::string &dsn, const qbd::Settings &settings,
                 DataSourceError &error) override {
        (void)dsn;
        const char *dir = settings.get_any({"Dir", "DBQ", "DefaultDir"}, nullptr);
        if (!dir) {
            error.sqlstate = "08001";
            error.message = "No data directory: set Dir to the directory of the CSV files";
            return false;
        }
        struct stat st;
        // Search permission is needed besides read permission: without it the names could be
        // listed but no file opened.
        if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || access(dir, R_OK | X_OK) != 0) {
            // Saved at once, because building the message calls stat again and may change errno.
            const int e = errno;
            error.sqlstate = "08001";
            // A path that exists but is a file leaves no useful errno, so the second stat picks
            // out that case and gives it a text of its own.
            error.message = std::string("Cannot open the data directory \"") + dir + "\": " +
                            (stat(dir, &st) == 0 && !S_ISDIR(st.st_mode) ? "not a directory"
                                                                         : std::strerror(e));
            return false;
        }
        directory_ = dir;
        const char *delimiter = settings.get_any({"Delimiter", "Separator"}, ",");
        std::string d = delimiter;
        // Both the word tab and the two characters backslash and t are taken, since a real tab is
        // hard to type in a connection string.
        if (equal_nocase(d, "tab") || d == "\\t")
            options_.delimiter = '\t';
        else if (d.size() == 1 && d[0] != '"' && d[0] != '\n' && d[0] != '\r')
            options_.delimiter = d[0];
        else {
            error.sqlstate = "08001";
            error.message = "Invalid Delimiter \"" + d + "\": one character, or tab";
            return false;
        }
        options_.header = settings.flag({"Header", "HDR"}, true);
        const char *charset = settings.get_any({"Charset", "CharacterSet"}, "UTF-8");
        if (!equal_nocase(charset, "UTF-8") && !equal_nocase(charset, "UTF8")) {
            error.sqlstate = "08001";
            error.message =
                std::string("Unsupported character set \"") + charset + "\": only UTF-8";
            return false;
        }
        // The fallback passed is true, so a connection has to ask for writing with ReadOnly=no.
        read_only_ = settings.flag({"ReadOnly"}, true);
        // A whole-number setting from low to high; "08001" naming it otherwise.
        auto number = [&](const char *key, unsigned long long low, unsigned long long high,
                          const char *what, unsigned long long &out) {
            const char *text = settings.get_any({key}, nullptr);
            // An absent key leaves out as the caller set it, which is how the defaults below get
            // through.
            if (!text) return true;
            char *end = nullptr;
            errno = 0;
            out = std::strtoull(text, &end, 10);
            // All of the text must be a number: for "64MB" end stops at the M, and for an empty
            // text it stays at the start. A value too large for the type sets errno, which is why
            // that is cleared before the call.
            if (errno == 0 && end != text && *end == '\0' && out >= low && out <= high) return true;
            error.sqlstate = "08001";
            error.message = std::string("Invalid ") + key + " \"" + text + "\": " + what;
            return false;
        };
        // The default is kept in bytes and the setting in MiB, so it is shifted down here and back
        // up below: 64 MiB is 67108864 bytes, and 67108864 >> 20 is 64.
        unsigned long long mib = Query::default_sort_memory >> 20, threads = 0;
        if (!number("SortMemory", 1, 1ull << 20, "a number of MiB from 1 to 1048576", mib) ||
            !number("Threads", 0, 64, "a number from 0 (the machine's) to 64", threads))
            return false;
        sort_memory_ = static_cast<size_t>(mib) << 20;
        threads_ = static_cast<size_t>(threads);
        std::string why;
        // Comes last because the writer needs the directory, the delimiter, the header setting and
        // the read-only wish, all of them checked by now.
        if (!writer_.open(directory_, options_, read_only_, why)) {
            error.sqlstate = "08001";
            error.message = why;
            return false;
        }
        return true;
    }

    // An open transaction is rolled back.
    void disconnect() override {
        writer_.close();
        directory_.clear();
    }

    bool check_statement(Node *statement, DataSourceError &error) override {
        (void)statement;
        // The reason text is itself the flag: empty means that writing is allowed. It is asked of
        // the writer and not of read_only_, so a refusal the writer has found for itself counts
        // too.
        if (writer_.read_only_reason().empty()) return true;
        error.sqlstate = "HY000";
        error.message = writer_.read_only_reason();
        return false;
    }
    // Passed straight on; the writer keeps the batch state.
    void batch(bool starting) override { writer_.set_batch(starting); }
    bool execute_statement(Node *statement, Value **parameters, int32_t count, StmtContext *context,
                           SQLLEN &row_count, DataSourceError &error) override {
        WriteError w;
        // Starts at -1 so that a statement which fails before counting does not report 0 rows.
        int64_t rows = -1;
        const bool ok = writer_.execute(statement, parameters, count, context, rows, w);
        row_count = (SQLLEN)rows;
        if (!ok) copy_error(w, error);
        return ok;
    }
    bool execute_positioned(Node *statement, qbd::PreparedQuery &cursor, Value **parameters,
                            int32_t count, StmtContext *context, SQLLEN &row_count,
                            DataSourceError &error) override {
        // The kit hands over its own interface type. A query of another class has no file position
        // to offer, so the base class answers for it.
        auto *query = dynamic_cast<CsvQuery *>(&cursor);
        if (!query)
            return DataSource::execute_positioned(statement, cursor, parameters, count, context,
                                                  row_count, error);
        return query->execute_positioned(statement, parameters, count, context, row_count, error);
    }
    // Keeps in step with check_statement: when statements that write are refused, none of the
    // positioned forms are announced.
    SQLUINTEGER positioned_statements() const override {
        return writer_.read_only_reason().empty()
                   ? SQL_PS_POSITIONED_UPDATE | SQL_PS_POSITIONED_DELETE | SQL_PS_SELECT_FOR_UPDATE
                   : 0;
    }
    bool set_autocommit(bool on, DataSourceError &error) override {
        WriteError w;
        if (writer_.set_autocommit(on, w)) return true;
        copy_error(w, error);
        return false;
    }
    bool end_transaction(bool commit, DataSourceError &error) override {
        WriteError w;
        // The same call serves both outcomes, with commit true to keep the changes and false to
        // drop them.
        if (writer_.end(commit, w)) return true;
        copy_error(w, error);
        return false;
    }
    // SQL_TC_DDL_COMMIT tells the application that a transaction holds data changes only and that
    // a DDL statement in it commits it. A read-only source reports no transactions.
    SQLUSMALLINT transaction_capable() const override {
        return writer_.read_only_reason().empty() ? SQL_TC_DDL_COMMIT : SQL_TC_NONE;
    }
    SQLUINTEGER transaction_isolation() const override {
        return writer_.read_only_reason().empty() ? SQL_TXN_READ_COMMITTED : 0;
    }

    // Lists the data directory itself, not the one query_directory gives. The caller's tables are
    // cleared only once the listing has succeeded.
    bool list_tables(std::vector<qbd::TableEntry> &tables, DataSourceError &error) override {
        std::vector<std::string> names;
        std::string why;
        if (!qbcsv::list_tables(directory_, names, why)) {
            error.sqlstate = "HY000";
            error.message = why;
            return false;
        }
        tables.clear();
        for (std::string &n : names) {
            qbd::TableEntry e;
            e.name = std::move(n);
            tables.push_back(std::move(e));
        }
        return true;
    }

    bool describe_table(const std::string &table, std::string &canonical,
                        std::vector<qbd::Column> &columns, DataSourceError &error) override {
        TableInfo info;
        if (!describe(table, info, error)) return false;
        // The name as the file spells it, so that a request for ORDERS can be answered with
        // orders.
        canonical = info.name;
        columns.clear();
        for (const ColumnInfo &c : info.columns) {
            qbd::Column col;
            col.name = c.name;
            col.sql_type = c.sql_type;
            // The same guard as for query columns: a size that is not positive becomes 0 before
            // the cast to unsigned.
            col.column_size = c.column_size > 0 ? (SQLULEN)c.column_size : 0;
            col.decimal_digits = c.decimal_digits;
            col.nullable = c.nullable ? SQL_NULLABLE : SQL_NO_NULLS;
            col.type_name = c.type_name;
            col.table_name = info.name;
            columns.push_back(std::move(col));
        }
        return true;
    }

    std::unique_ptr<qbd::Scan> open_scan(const std::string &table, const std::vector<int> &columns,
                                         DataSourceError &error) override {
        // The table has to be looked up for its path: the name may differ in case, and so may the
        // file's extension, so the path cannot be put together from the name.
        TableInfo info;
        if (!describe(table, info, error)) return nullptr;
        auto scan = std::make_unique<CsvScan>();
        std::string why;
        if (!scan->open(info.path, options_, columns, why)) {
            error.sqlstate = "HY000";
            error.message = why;
            return nullptr;
        }
        return scan;
    }

    std::unique_ptr<qbd::PreparedQuery> prepare_query(Node *statement,
                                                      DataSourceError &error) override {
        // Asked of the writer and not taken from directory_, so that a query prepared inside a
        // transaction sees the changes already made there.
        std::string directory;
        WriteError w;
        if (!writer_.query_directory(directory, w)) {
            copy_error(w, error);
            return nullptr;
        }
        EngineError e;
        std::unique_ptr<Query> query = Query::prepare(statement, directory, options_, e);
        if (!query) {
            CsvQuery::copy(e, error);
            return nullptr;
        }
        query->set_sort_memory(sort_memory_);
        query->set_parallel(threads_);
        // The same directory is handed over, since CsvQuery::open() compares it with the writer's
        // answer to tell whether to prepare again.
        return std::make_unique<CsvQuery>(std::move(query), &writer_, statement, directory,
                                          options_, sort_memory_, threads_);
    }

    const std::vector<qbd::TypeInfo> &types() const override { return offered_types(); }
    bool read_only() const override { return !writer_.read_only_reason().empty(); }
    std::string database() const override { return directory_; }
    std::string browse_request(const qbd::Settings &settings) const override {
        // An empty answer means that nothing more is needed. Otherwise the directory is asked for
        // as required, and the entries with a star are optional, as in SQLBrowseConnect.
        if (settings.get_any({"Dir", "DBQ", "DefaultDir"}, nullptr)) return {};
        return "DIR:Directory of the CSV files=?;*DELIMITER:Delimiter=?;"
               "*HEADER:Header row={Yes,No};*READONLY:Read only={Yes,No}";
    }
    // Lists the main spelling of each key; Separator, HDR and CharacterSet are read by connect()
    // but not named here.
    std::vector<std::string> setting_keys() const override {
        return {"Dir",     "DBQ",      "DefaultDir", "Delimiter", "Header",
                "Charset", "ReadOnly", "SortMemory", "Threads"};
    }

  private:
    // The table of that name in any ASCII case, described.
    bool describe(const std::string &table, TableInfo &info, DataSourceError &error) {
        std::vector<std::string> names;
        std::string why;
        if (!qbcsv::list_tables(directory_, names, why)) {
            error.sqlstate = "HY000";
            error.message = why;
            return false;
        }
        const std::string *found = nullptr;
        // An exact match is looked for through the whole list before case is ignored, so a table
        // whose name differs only in case cannot hide it.
        for (const std::string &n : names)
            if (n == table) {
                found = &n;
                break;
            }
        // The list is sorted in byte order, so the first match is the same on every run: with DATA
        // and Data present, "data" gives DATA.
        for (const std::string &n : names)
            if (!found && equal_nocase(n, table)) found = &n;
        if (!found) {
            error.sqlstate = "42S02";
            error.message = "Base table or view not found: " + table;
            return false;
        }
        // Given the name as listed, not as asked for. The lookup there then matches exactly and
        // does not fail on the two stems of the example above.
        if (!qbcsv::describe_table(directory_, *found, options_, info, why)) {
            error.sqlstate = "HY000";
            error.message = why;
            return false;
        }
        return true;
    }

    std::string directory_;
    CsvOptions options_;
    // True until connect() has read the setting, so an object not yet connected starts out as
    // read-only.
    bool read_only_ = true;
    size_t sort_memory_ = Query::default_sort_memory;
    size_t threads_ = 0;
    Writer writer_;
};

} // namespace

} // namespace qbcsv

namespace qbd {

// The caller owns the object. With nothrow, a failure to allocate it gives null, which the caller
// has to check for.
DataSource *new_data_source() {
    return new (std::nothrow) qbcsv::CsvSource();
}

const DriverInfo &driver_info() {
    // Static, so the reference returned stays valid for as long as the driver is loaded.
    static const DriverInfo info = {
        "libqbcsv.so", "01.00.0000", "CSV", "01.00.0000", "Quillbay][CSV", "table", true,
    };
    return info;
}

} // namespace qbd
