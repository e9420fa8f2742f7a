// The CSV driver's query engine: see engine.h.
//
// A query specification runs as one producer of combined rows (the FROM
// tables joined, WHERE applied) feeding either the projection directly, or
// the groups of an aggregate query; DISTINCT, ORDER BY and UNION work on the
// projected rows.  Evaluation goes through the kit's evaluator, whose error
// exit lands in the small guarded functions below: they and the callbacks
// the evaluator makes hold no object with a destructor.
#include "engine.h"
#include "engine_sort.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qbdriver/convert.h"
#include "qbdriver/evaluate.h"
#include "qbsupp/diag.h"
#include "qbsupp/functions.h"
#include "qbsupp/list.h"
#include "qbsupp/numeric.h"
#include "qbsupp/value_text.h"

namespace qbcsv {

namespace {

template <class T> T *as(Node *n) {
    return reinterpret_cast<T *>(n);
}
template <class T> const T *as(const Node *n) {
    return reinterpret_cast<const T *>(n);
}

std::vector<Node *> elements(const Node *list) {
    std::vector<Node *> out;
    if (!list || list->node_type != NODE_LIST) return out;
    for (ListItem *i = ListFirst(as<ListNode>(list)->list); i; i = ListNext(i))
        out.push_back(static_cast<Node *>(ListData(i)));
    return out;
}

bool same_name(const std::string &a, const char *b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Identifiers compare without regard to ASCII case unless quoted, where the
// case must match exactly.
bool name_matches(const std::string &name, const Identifier *id) {
    if (!id) return false;
    return id->quoted ? name == id->name : same_name(name, id->name);
}

const char *id_name(const Node *n) {
    return n ? as<Identifier>(n)->name : "";
}

int16_t value_sql_type(int32_t vt) {
    switch (vt) {
    case VT_INTEGER:
        return SQL_INTEGER;
    case VT_BIGINT:
        return SQL_BIGINT;
    case VT_DOUBLE:
        return SQL_DOUBLE;
    case VT_NUMERIC:
        return SQL_NUMERIC;
    case VT_DATE:
        return SQL_TYPE_DATE;
    case VT_TIME:
        return SQL_TYPE_TIME;
    case VT_TIMESTAMP:
        return SQL_TYPE_TIMESTAMP;
    case VT_BINARY:
        return SQL_VARBINARY;
    case VT_BIT_STRING:
        return SQL_BIT;
    default:
        return SQL_VARCHAR;
    }
}

void set_type(OutputColumn &c, int16_t sql_type, int32_t size, int16_t digits) {
    c.sql_type = sql_type;
    c.column_size = size;
    c.decimal_digits = digits;
    switch (sql_type) {
    case SQL_INTEGER:
        c.type_name = "INTEGER";
        c.column_size = 10;
        break;
    case SQL_SMALLINT:
        c.type_name = "SMALLINT";
        c.column_size = 5;
        break;
    case SQL_BIGINT:
        c.type_name = "BIGINT";
        c.column_size = 19;
        break;
    case SQL_DOUBLE:
        c.type_name = "DOUBLE";
        c.column_size = 15;
        break;
    case SQL_REAL:
        c.type_name = "REAL";
        c.column_size = 7;
        break;
    case SQL_FLOAT:
        c.type_name = "FLOAT";
        c.column_size = 15;
        break;
    case SQL_NUMERIC:
        c.type_name = "NUMERIC";
        break;
    case SQL_DECIMAL:
        c.type_name = "DECIMAL";
        break;
    case SQL_TYPE_DATE:
        c.type_name = "DATE";
        c.column_size = 10;
        break;
    case SQL_TYPE_TIME:
        c.type_name = "TIME";
        c.column_size = digits ? 9 + digits : 8;
        break;
    case SQL_TYPE_TIMESTAMP:
        c.type_name = "TIMESTAMP";
        c.column_size = digits ? 20 + digits : 19;
        break;
    case SQL_BIT:
        c.type_name = "BIT";
        c.column_size = 1;
        break;
    case SQL_CHAR:
        c.type_name = "CHAR";
        break;
    case SQL_LONGVARCHAR:
        c.type_name = "LONG VARCHAR";
        break;
    case SQL_VARBINARY:
        c.type_name = "VARBINARY";
        break;
    case SQL_LONGVARBINARY:
        c.type_name = "LONG VARBINARY";
        break;
    default:
        c.type_name = "VARCHAR";
        break;
    }
}

// A label a person can read: the printed expression with its spacing
// tidied and the outer parentheses dropped.
std::string label_of(const Node *n) {
    std::string text;
    sql92_print_expression(
        n,
        [](const char *piece, void *out) {
            *static_cast<std::string *>(out) += piece;
            return 0;
        },
        &text);
    std::string tidy;
    for (char c : text) {
        if (c == ' ' && (tidy.empty() || tidy.back() == ' ' || tidy.back() == '(')) continue;
        if (c == ')' && !tidy.empty() && tidy.back() == ' ') tidy.pop_back();
        if (c == ',' && !tidy.empty() && tidy.back() == ' ') tidy.pop_back();
        tidy += c;
    }
    while (!tidy.empty() && tidy.back() == ' ')
        tidy.pop_back();
    if (tidy.size() > 2 && tidy.front() == '(' && tidy.back() == ')')
        tidy = tidy.substr(1, tidy.size() - 2);
    while (!tidy.empty() && tidy.front() == ' ')
        tidy.erase(0, 1);
    return tidy.size() > 128 ? tidy.substr(0, 128) : tidy;
}

struct EvalCtx;

} // namespace

// The grouping key (engine_sort.h).
void append_key(std::string &key, const Value *v) {
    if (!v || v->null_indicator == -1 || v->value_type == VT_NULL) {
        key += "N;";
        return;
    }
    char buffer[QB_VALUE_TEXT_SIZE];
    switch (v->value_type) {
    case VT_INTEGER:
    case VT_BIGINT:
    case VT_BIT_STRING:
    case VT_NUMERIC: {
        SQL_NUMERIC_STRUCT n = v->data.numeric;
        if (v->value_type != VT_NUMERIC)
            bigint_to_numeric(v->value_type == VT_BIGINT ? v->data.bigint : v->data.integer, &n, 19,
                              0);
        numeric_to_string(&n, buffer, sizeof buffer, nullptr);
        if (std::strcmp(buffer, "-0") == 0) std::strcpy(buffer, "0");
        key += "#";
        key += buffer;
        break;
    }
    case VT_DOUBLE: {
        double d = v->data.real;
        if (d == 0) d = 0; // -0 groups with 0
        if (d == static_cast<double>(static_cast<int64_t>(d)) && d > -9e15 && d < 9e15) {
            key += "#" + std::to_string(static_cast<int64_t>(d));
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", d);
            key += "#";
            key += text;
        }
        break;
    }
    case VT_STRING: {
        size_t n = v->length > 0 ? static_cast<size_t>(v->length)
                                 : std::strlen(v->data.text ? v->data.text : "");
        const char *t = v->data.text ? v->data.text : "";
        while (n > 0 && t[n - 1] == ' ')
            --n;
        key += "S";
        key += std::to_string(n);
        key += ":";
        key.append(t, n);
        break;
    }
    default:
        value_as_text_n(v, buffer, sizeof buffer, nullptr);
        key += "V";
        key += std::to_string(v->value_type);
        key += ":";
        key += buffer;
        break;
    }
    key += ";";
}

// ---- the plan ----------------------------------------------------------------

enum class JoinKind { cross, inner, left, right, full };

struct Relation {
    std::string name;  // what columns are qualified with
    TableInfo info;    // the file and its columns (or a derived table's)
    size_t offset = 0; // first slot in the combined row
    JoinKind kind = JoinKind::cross;
    Node *condition = nullptr;
    std::unique_ptr<QueryPlan> derived; // a derived table's query
    std::vector<Node *> pushed;         // WHERE conjuncts on this relation alone
    // Materialised rows (every relation but the first): values in the run pool.
    std::vector<std::vector<Value *>> rows;
    std::vector<char> matched;
    // Equality on the join: this relation's key expression and the other side's.
    Node *hash_inner = nullptr;
    Node *hash_outer = nullptr;
    std::unordered_multimap<std::string, uint32_t> hash; // the grouping key of each row's key
    // Numbers again by the value of their double, which is how the
    // evaluator compares any pair that holds a double.
    std::unordered_multimap<uint64_t, uint32_t> hash_double;
    std::vector<uint32_t> nan_rows; // keys equal to any number
    uint32_t key_classes = 0;       // KeyClass bits of the keys seen
    int32_t other_type = 0;         // the value type of the key_other keys
    // The streamed relation's values, rewritten per row (see reusable()).
    MemHandle *reuse_pool = nullptr; // a child of the run pool
    std::vector<Value *> reuse;
    std::vector<size_t> reuse_room;
    // Enumeration state.
    std::vector<uint32_t> candidates;
    size_t position = 0;
    bool matched_any = false;
    bool null_done = false;
};

struct Aggregate {
    SetFunction *node = nullptr;
};

struct AggregateState {
    int64_t count = 0;
    bool have = false;
    int32_t kind = 0; // 0 integer, 1 numeric, 2 double, 3 other (MIN/MAX)
    int64_t isum = 0;
    SQL_NUMERIC_STRUCT nsum{};
    double dsum = 0;
    Value *best = nullptr;
    std::unordered_set<std::string> seen;
};

struct Group {
    std::vector<Value *> row; // the first row of the group
    std::vector<AggregateState> states;
};

namespace {

// Worker threads of every parallel scan of the process: many statements
// scanning at once share the machine rather than each taking eight threads.
std::atomic<size_t> workers_running{0};

size_t worker_limit() {
    unsigned hardware = std::thread::hardware_concurrency();
    return std::max<size_t>(8, 2 * static_cast<size_t>(hardware));
}

// Takes up to `wanted` workers from what the process has left; how many.
size_t reserve_workers(size_t wanted) {
    const size_t limit = worker_limit();
    size_t running = workers_running.load(std::memory_order_relaxed);
    for (;;) {
        size_t granted = running >= limit ? 0 : std::min(wanted, limit - running);
        if (granted == 0) return 0;
        if (workers_running.compare_exchange_weak(running, running + granted,
                                                  std::memory_order_relaxed))
            return granted;
    }
}

void release_workers(size_t n) {
    if (n) workers_running.fetch_sub(n, std::memory_order_relaxed);
}

} // namespace

// A scan of the first table split across threads at row boundaries.  The
// file is cut into pieces ("morsels") of about the same size; each starts at
// the first line end after its cut, a guess that holds unless the cut falls
// inside a quoted field with line breaks.  Workers read the pieces (each its
// own reader over the scan's descriptor, with pread), turn their fields
// into values and apply the table's filters, then hand over the rows that
// pass (rows mode) or group and aggregate them (aggregate mode).  The query's own thread takes the
// pieces in file order: a piece is used only when it starts where the one before it ended (which
// proves its guess); otherwise, or when a worker met anything but a plain row (a bad field, an
// evaluation error, a double to sum), the query's thread reads that piece again itself, from where
// the piece before ended up to the next piece's guessed start, so that every result and every error
// is the one a sequential scan gives.
struct ParallelScan {
    enum class Mode { rows, aggregate };
    struct Morsel {
        bool done = false;
        bool failed = false;
        uint64_t from = 0;                    // the guessed start
        uint64_t first = 0;                   // where its first row starts
        uint64_t end = 0;                     // where the row after its last starts
        int64_t first_line = 1, end_line = 1; // counted from 1 at `from`
        size_t owner = 0;                     // the worker that read it, and frees it
        std::vector<Value *>
            cells; // rows mode: the first table's columns of each row, NULL as null
        size_t rows = 0;
        // Rows mode: each row's place, its data row number in the piece and
        // its offset from `from`; and the data rows the piece read.
        std::vector<uint32_t> ordinals, offsets;
        int64_t data_rows = 0;
        size_t bytes = 0;          // about what its rows' values take
        MemHandle *pool = nullptr; // the values of its rows or of its groups
        std::vector<Group> groups; // in the order they first appear
        std::vector<std::string> keys;
    };
    Mode mode = Mode::rows;
    QueryPlan *plan = nullptr;
    StmtContext statement{}; // the statement's clock and connection, no diagnostics
    int fd = -1;
    uint64_t size = 0;
    uint64_t morsel_bytes = 0;
    std::vector<Morsel> morsels;
    size_t window = 0; // pieces claimed ahead of the one being consumed
    // Pieces done and waiting hold their rows' values: past this many bytes
    // of them no piece but the next to consume is started.
    static constexpr size_t held_budget = size_t{8} << 20;
    size_t held = 0;
    std::mutex lock;
    std::condition_variable done_signal; // the query's thread waits for its piece
    // Each worker waits on its own signal, and frees the pieces it read
    // once they are spent (memory goes back to the allocator's arena of
    // the thread that took it, without contention).
    std::unique_ptr<std::condition_variable[]> signals;
    std::vector<std::vector<size_t>> spent_of;
    size_t workers = 0;
    size_t claimed = 0;  // next piece to hand out
    size_t consumed = 0; // pieces the query's thread has finished with
    bool stop = false;
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
    size_t reserved = 0; // of the process's worker threads (see reserve_workers)
    // The consumer.
    size_t current = 0;
    bool on_current = false;
    size_t position = 0;     // the current piece's next row
    int64_t rows_before = 0; // data rows of the pieces before the current one
    uint64_t expect = 0;     // where the next piece must start
    int64_t line_base = 1;   // the line at `expect`
    bool redoing = false;    // the plan's reader is reading the current piece

    ~ParallelScan() { halt(); }
    void halt() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
            stopping = true;
        }
        for (size_t i = 0; i < workers; ++i)
            signals[i].notify_all();
        done_signal.notify_all();
        for (std::thread &t : threads)
            if (t.joinable()) t.join();
        threads.clear();
        release_workers(reserved);
        reserved = 0;
        for (Morsel &m : morsels)
            release(m);
    }
    static void release(Morsel &m) {
        if (m.pool) qb_mem_release_handle(m.pool);
        m.pool = nullptr;
        m.groups.clear();
        m.groups.shrink_to_fit();
        m.keys.clear();
        m.keys.shrink_to_fit();
        m.cells.clear();
        m.cells.shrink_to_fit();
        m.ordinals.clear();
        m.ordinals.shrink_to_fit();
        m.offsets.clear();
        m.offsets.shrink_to_fit();
        m.rows = 0;
    }
};

struct QueryPlan {
    // Binding.
    Node *root = nullptr;       // the query specification or expression
    QueryPlan *outer = nullptr; // the enclosing query of a subquery
    bool correlated = false;
    bool is_union = false;
    bool union_all = false;
    std::unique_ptr<QueryPlan> left, right; // UNION
    std::string directory;
    CsvOptions options;
    std::vector<std::unique_ptr<Relation>> relations;
    size_t width = 0;
    std::vector<char> used;    // slots some expression reads
    std::vector<Node *> items; // select expressions, * expanded
    std::vector<char> aliased; // per item: named with AS
    std::vector<OutputColumn> columns;
    std::vector<Node *> where; // conjuncts left for complete rows
    std::vector<Node *> group_by;
    Node *having = nullptr;
    bool distinct = false;
    bool aggregate = false;
    std::vector<SetFunction *> aggregates;
    struct Sort {
        Node *key = nullptr; // an expression over the row, or null when item is set
        int32_t item = -1;   // a select item by position
        bool descending = false;
    };
    std::vector<Sort> order;
    std::vector<std::unique_ptr<QueryPlan>> subqueries;
    std::map<const Node *, QueryPlan *> subquery_of;

    // Running.
    StmtContext *statement = nullptr;
    MemHandle *run_pool = nullptr;    // materialised rows, groups, sorted output
    MemHandle *stream_pool = nullptr; // the streamed row's values
    MemHandle *eval_pool = nullptr;   // scratch of the current output row
    Value **parameters = nullptr;
    int32_t parameter_count = 0;
    std::vector<Value *> slots;              // the combined row
    std::vector<Value *> *current = nullptr; // what column references read
    CsvReader reader;
    std::vector<Field> fields;
    size_t level = 0;
    bool stream_done = false;
    bool right_phase = false;
    size_t right_position = 0;
    bool started = false;
    Value *null_slot = nullptr;
    // Buffered output (aggregates, ORDER BY, UNION with ORDER BY), spilled
    // to sorted runs past sort_memory bytes.
    bool buffered = false;
    size_t sort_memory = Query::default_sort_memory;
    RowSorter sorter;
    bool sort_distinct = false; // the sorter drops repeated rows (DISTINCT, UNION)
    // With sort_distinct: each row's arrival number (its last column), and
    // the second sort that puts the distinct rows back in the order the
    // sort keys and their first arrival give.
    RowSorter resort;
    RowSorter *output_rows = nullptr; // the sorter next() reads
    Value *arrival = nullptr;
    int64_t arrivals = 0;
    std::vector<Value *> numbered;
    std::vector<Value *> out_row;
    std::unordered_set<std::string> distinct_seen;
    std::vector<Group> groups;
    Group *current_group = nullptr;
    int32_t union_side = 0;
    EngineError *error = nullptr;
    int64_t rows_read = 0;
    bool top = false; // the statement's own query: may scan in parallel
    // The first table's current row: its number among the file's data rows
    // (-1: none yet) and where it starts, whichever way it was read.
    int64_t data_rows = 0; // data rows read so far
    int64_t row_number = -1;
    uint64_t row_start = 0;
    mutable CsvReader position_reader; // reads that row again when asked
    mutable std::vector<Field> position_fields;
    size_t parallel_threads = 0; // 0: the machine's
    uint64_t parallel_piece = Query::default_piece_bytes;
    std::unique_ptr<ParallelScan> parallel;

    ~QueryPlan() {
        parallel.reset(); // its workers read this plan
        release_pools();
    }
    void release_pools() {
        sorter.reset(); // their pools are children of run_pool
        resort.reset();
        if (run_pool) qb_mem_release_handle(run_pool);
        run_pool = stream_pool = eval_pool = nullptr;
    }
};

namespace {

struct EvalCtx {
    QbdEvalContext base;
    QueryPlan *plan;
};

// ---- guarded evaluation: the error exit lands here ------------------------

Value *column_callback(QbdEvalContext *ctx, const ColumnName *column);
Value *aggregate_callback(QbdEvalContext *ctx, const SetFunction *function);
Value *subquery_callback(QbdEvalContext *ctx, const Node *query, int32_t question,
                         const Value *operand, int32_t op);
Value *convert_callback(QbdEvalContext *ctx, const Value *value, const DataType *type,
                        int32_t sql_type);

// Everything but the jump buffer starts zeroed; the buffer (two thirds of
// the record) is filled by the guarded function's setjmp, so clearing it
// for every evaluation of every row would be wasted.
static_assert(offsetof(EvalCtx, base) == 0 && offsetof(QbdEvalContext, env) == 0 &&
                  offsetof(EvalEnv, jump) == 0,
              "the jump buffer leads the evaluation context");

void arm(EvalCtx &ctx, QueryPlan *plan, MemHandle *pool) {
    std::memset(reinterpret_cast<char *>(&ctx) + sizeof(jmp_buf), 0, sizeof ctx - sizeof(jmp_buf));
    ctx.base.env.statement = plan->statement;
    ctx.base.env.pool = pool;
    ctx.base.column = column_callback;
    ctx.base.aggregate = aggregate_callback;
    ctx.base.subquery = subquery_callback;
    ctx.base.convert = convert_callback;
    ctx.base.parameters = plan->parameters;
    ctx.base.parameter_count = plan->parameter_count;
    ctx.plan = plan;
}

int guarded_value(EvalCtx *ctx, const Node *n, Value **out) {
    if (setjmp(ctx->base.env.jump) != 0) return -1;
    *out = qbd_evaluate(&ctx->base, n);
    return 0;
}

int guarded_truth(EvalCtx *ctx, const Node *n, int32_t *out) {
    if (setjmp(ctx->base.env.jump) != 0) return -1;
    *out = qbd_evaluate_condition(&ctx->base, n);
    return 0;
}

void set_error(QueryPlan *plan, const char *sqlstate, const std::string &message, bool posted) {
    if (plan->error) {
        plan->error->sqlstate = sqlstate;
        plan->error->message = message;
        plan->error->posted = posted;
    }
}

void posted_error(QueryPlan *plan) {
    // The library posted the diagnostic; repeat its state for the caller.
    SQLCHAR state[6] = "";
    SQLCHAR message[512] = "";
    SQLINTEGER native = 0;
    ErrorHeader *h = plan->statement ? plan->statement->diagnostics : nullptr;
    if (h && h->record_count > 0)
        GetDiagRec(h, static_cast<SQLSMALLINT>(h->record_count), state, &native, message,
                   sizeof message, nullptr);
    set_error(plan, reinterpret_cast<char *>(state), reinterpret_cast<char *>(message), true);
}

bool eval_value(QueryPlan *plan, const Node *n, MemHandle *pool, Value **out) {
    EvalCtx ctx;
    arm(ctx, plan, pool);
    if (guarded_value(&ctx, n, out) != 0) {
        posted_error(plan);
        return false;
    }
    return true;
}

bool eval_truth(QueryPlan *plan, const Node *n, MemHandle *pool, int32_t *out) {
    EvalCtx ctx;
    arm(ctx, plan, pool);
    if (guarded_truth(&ctx, n, out) != 0) {
        posted_error(plan);
        return false;
    }
    return true;
}

} // namespace

// ---- binding ----------------------------------------------------------------

namespace {

struct Binder {
    EngineError &error;
    MemHandle *pool;                 // nodes made while binding (expanded *)
    std::vector<QueryPlan *> scopes; // innermost last
    bool any_width = false;          // the next subquery may return any columns (EXISTS)

    bool fail(const char *sqlstate, const std::string &message) {
        error.sqlstate = sqlstate;
        error.message = message;
        return false;
    }

    bool bind_query(QueryPlan &plan, Node *query);
    bool bind_specification(QueryPlan &plan, Node *spec);
    bool add_table(QueryPlan &plan, Node *ref, JoinKind kind, Node *condition);
    bool add_from_item(QueryPlan &plan, Node *ref);
    bool bind_expression(QueryPlan &plan, Node *n, bool allow_aggregates);
    bool check_grouping(QueryPlan &plan, const Node *n);
    bool resolve(QueryPlan &plan, ColumnName *c);
    void describe(QueryPlan &plan, Node *n, OutputColumn &out);
    void widen_text(QueryPlan &plan, Node *n, OutputColumn &out);
};

bool Binder::add_table(QueryPlan &plan, Node *ref, JoinKind kind, Node *condition) {
    auto *r = as<TableReference>(ref);
    auto rel = std::make_unique<Relation>();
    rel->kind = kind;
    rel->condition = condition;
    if (r->derived_table) {
        auto sub = std::make_unique<QueryPlan>();
        sub->directory = plan.directory;
        sub->options = plan.options;
        sub->outer = nullptr; // derived tables see no outer columns
        Binder inner{error, pool, {}};
        if (!inner.bind_query(*sub, r->derived_table)) return false;
        rel->info.name = id_name(r->correlation_name);
        for (const OutputColumn &c : sub->columns) {
            ColumnInfo ci;
            ci.name = c.name;
            ci.sql_type = c.sql_type;
            ci.column_size = c.column_size;
            ci.decimal_digits = c.decimal_digits;
            ci.nullable = c.nullable;
            ci.type_name = c.type_name;
            rel->info.columns.push_back(ci);
        }
        rel->derived = std::move(sub);
        rel->name = id_name(r->correlation_name);
    } else {
        auto *t = as<TableName>(r->table_name);
        std::string table = id_name(t->table);
        std::string message;
        if (!describe_table(plan.directory, table, plan.options, rel->info, message)) {
            if (message.find("o such") != std::string::npos ||
                message.find("not found") != std::string::npos ||
                message.find("missing") != std::string::npos ||
                message.find("No ") != std::string::npos)
                return fail("42S02", "Base table or view not found: " + table);
            // Any other failure to describe it: still the table's fault.
            return fail("42S02",
                        message.empty() ? "Base table or view not found: " + table : message);
        }
        rel->name = r->correlation_name ? id_name(r->correlation_name) : rel->info.name;
    }
    for (const auto &other : plan.relations)
        if (same_name(other->name, rel->name.c_str()))
            return fail("42000", "Table name or correlation name used twice: " + rel->name);
    rel->offset = plan.width;
    plan.width += rel->info.columns.size();
    plan.relations.push_back(std::move(rel));
    return true;
}

bool Binder::add_from_item(QueryPlan &plan, Node *ref) {
    auto *r = as<TableReference>(ref);
    if (!r->joined_table) return add_table(plan, ref, JoinKind::cross, nullptr);
    auto *j = as<QualifiedJoin>(r->joined_table);
    if (!add_from_item(plan, j->left_table)) return false;
    auto *right = as<TableReference>(j->right_table);
    if (right->joined_table)
        return fail("HYC00",
                    "A join on the right side of a join is not supported; nest it on the left");
    if (j->natural || j->using_columns)
        return fail("HYC00", "NATURAL and USING joins are not supported");
    JoinKind kind = j->outer_join_kind == 4   ? JoinKind::left
                    : j->outer_join_kind == 6 ? JoinKind::right
                    : j->outer_join_kind == 8 ? JoinKind::full
                                              : JoinKind::inner;
    return add_table(plan, j->right_table, kind, j->join_condition);
}

bool Binder::resolve(QueryPlan &plan, ColumnName *c) {
    const auto *column = as<Identifier>(c->column);
    const auto *qualifier = as<Identifier>(c->table);
    // Innermost scope first, then the enclosing queries.
    for (size_t depth = 0; depth < scopes.size(); ++depth) {
        QueryPlan &scope = *scopes[scopes.size() - 1 - depth];
        int found = -1;
        size_t slot = 0;
        for (const auto &rel : scope.relations) {
            if (qualifier && !name_matches(rel->name, qualifier)) continue;
            for (size_t i = 0; i < rel->info.columns.size(); ++i)
                if (name_matches(rel->info.columns[i].name, column)) {
                    if (found >= 0)
                        return fail("42000",
                                    std::string("Column name is ambiguous: ") + column->name);
                    found = 1;
                    slot = rel->offset + i;
                }
        }
        if (found >= 0) {
            c->resolution_words[0] = static_cast<intptr_t>(slot + 1);
            c->resolution_words[1] = static_cast<intptr_t>(depth);
            scope.used[slot] = 1;
            if (depth > 0) plan.correlated = true;
            for (size_t d = 1; d < depth; ++d)
                scopes[scopes.size() - 1 - d]->correlated = true;
            return true;
        }
    }
    std::string full = qualifier ? std::string(qualifier->name) + "." + column->name : column->name;
    return fail("42S22", "Column not found: " + full);
}

bool Binder::bind_expression(QueryPlan &plan, Node *n, bool allow_aggregates) {
    if (!n) return true;
    switch (n->node_type) {
    case NODE_COLUMN_NAME:
        return resolve(plan, as<ColumnName>(n));
    case NODE_VALUE:
    case NODE_PARAMETER:
        return true;
    case NODE_EXPRESSION: {
        // Left-deep chains walked in a loop.
        Node *at = n;
        while (at && at->node_type == NODE_EXPRESSION) {
            auto *e = as<Expression>(at);
            if (!bind_expression(plan, e->right, allow_aggregates)) return false;
            at = e->left;
        }
        return bind_expression(plan, at, allow_aggregates);
    }
    case NODE_SET_FUNCTION: {
        auto *f = as<SetFunction>(n);
        if (!allow_aggregates) return fail("42000", "A set function is not allowed here");
        plan.aggregate = true;
        plan.aggregates.push_back(f);
        Node *arg = f->distinct ? f->distinct_argument : f->argument;
        // A set function's argument holds no other set function.
        return bind_expression(plan, arg, false);
    }
    case NODE_NULL_PREDICATE:
        return bind_expression(plan, as<NullPredicate>(n)->operand, allow_aggregates);
    case NODE_LIKE_PREDICATE: {
        auto *p = as<LikePredicate>(n);
        return bind_expression(plan, p->operand, allow_aggregates) &&
               bind_expression(plan, p->pattern, allow_aggregates) &&
               bind_expression(plan, p->escape, allow_aggregates);
    }
    case NODE_IN_PREDICATE: {
        auto *p = as<InPredicate>(n);
        if (!bind_expression(plan, p->operand, allow_aggregates)) return false;
        if (p->subquery) return bind_expression(plan, p->subquery, allow_aggregates);
        for (Node *e : elements(p->value_list))
            if (!bind_expression(plan, e, allow_aggregates)) return false;
        return true;
    }
    case NODE_EXISTS_PREDICATE:
        any_width = true;
        return bind_expression(plan, as<ExistsPredicate>(n)->subquery, allow_aggregates);
    case NODE_QUANTIFIED_PREDICATE: {
        auto *p = as<QuantifiedPredicate>(n);
        return bind_expression(plan, p->operand, allow_aggregates) &&
               bind_expression(plan, p->subquery, allow_aggregates);
    }
    case NODE_QUERY_SPECIFICATION:
    case NODE_QUERY_EXPRESSION: {
        auto sub = std::make_unique<QueryPlan>();
        sub->directory = plan.directory;
        sub->options = plan.options;
        sub->outer = &plan;
        bool any = any_width;
        any_width = false;
        if (!bind_query(*sub, n)) return false;
        if (!any && sub->columns.size() != 1)
            return fail("42000", "A subquery must return one column");
        plan.subquery_of[n] = sub.get();
        plan.subqueries.push_back(std::move(sub));
        return true;
    }
    case NODE_SCALAR_FUNCTION: {
        auto *f = as<ScalarFunction>(n);
        std::vector<Node *> args = elements(f->arguments);
        for (size_t i = 0; i < args.size(); ++i) {
            // Keywords (interval units, CONVERT's type) are no columns.
            if (i == 0 &&
                (f->function_id == QB_FN_TIMESTAMPADD || f->function_id == QB_FN_TIMESTAMPDIFF))
                continue;
            if (i == 1 && f->function_id == QB_FN_CONVERT) continue;
            if (!bind_expression(plan, args[i], allow_aggregates)) return false;
        }
        return bind_expression(plan, f->operand1, allow_aggregates) &&
               bind_expression(plan, f->operand2, allow_aggregates) &&
               bind_expression(plan, f->operand3, allow_aggregates);
    }
    case NODE_CASE: {
        auto *c = as<CaseExpression>(n);
        if (!bind_expression(plan, c->operand, allow_aggregates) ||
            !bind_expression(plan, c->else_result, allow_aggregates))
            return false;
        for (Node *w : elements(c->when_clauses))
            if (!bind_expression(plan, as<WhenClause>(w)->condition, allow_aggregates) ||
                !bind_expression(plan, as<WhenClause>(w)->result, allow_aggregates))
                return false;
        return true;
    }
    case NODE_COALESCE:
        for (Node *e : elements(as<CoalesceExpression>(n)->arguments))
            if (!bind_expression(plan, e, allow_aggregates)) return false;
        return true;
    case NODE_NULLIF:
        return bind_expression(plan, as<NullifExpression>(n)->first, allow_aggregates) &&
               bind_expression(plan, as<NullifExpression>(n)->second, allow_aggregates);
    case NODE_CAST:
        return bind_expression(plan, as<CastExpression>(n)->operand, allow_aggregates);
    case NODE_TRIM:
        return bind_expression(plan, as<TrimExpression>(n)->characters, allow_aggregates) &&
               bind_expression(plan, as<TrimExpression>(n)->source, allow_aggregates);
    default:
        return fail("HYC00", "This kind of expression is not supported");
    }
}

// A text result that may come from several expressions (CASE, COALESCE)
// is as long as the longest of them.
void Binder::widen_text(QueryPlan &plan, Node *n, OutputColumn &out) {
    auto text = [](int16_t t) {
        return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR ||
               t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
    };
    if (!text(out.sql_type)) return;
    OutputColumn other;
    describe(plan, n, other);
    if (text(other.sql_type) && other.column_size > out.column_size)
        out.column_size = other.column_size;
}

void Binder::describe(QueryPlan &plan, Node *n, OutputColumn &out) {
    switch (n->node_type) {
    case NODE_COLUMN_NAME: {
        auto *c = as<ColumnName>(n);
        size_t depth = static_cast<size_t>(c->resolution_words[1]);
        QueryPlan *scope = &plan;
        for (size_t d = 0; d < depth && scope->outer; ++d)
            scope = scope->outer;
        size_t slot = static_cast<size_t>(c->resolution_words[0] - 1);
        for (const auto &rel : scope->relations)
            if (slot >= rel->offset && slot < rel->offset + rel->info.columns.size()) {
                const ColumnInfo &ci = rel->info.columns[slot - rel->offset];
                out.name = ci.name;
                set_type(out, ci.sql_type, ci.column_size, ci.decimal_digits);
                out.type_name = ci.type_name.empty() ? out.type_name : ci.type_name;
                out.column_size = ci.column_size;
                // A RIGHT or FULL join (always the last) can bring rows
                // without every relation before it.
                const JoinKind last = scope->relations.back()->kind;
                const bool before_outer = rel != scope->relations.back() &&
                                          (last == JoinKind::right || last == JoinKind::full);
                out.nullable = ci.nullable || rel->kind == JoinKind::left ||
                               rel->kind == JoinKind::full || before_outer;
                out.table = rel->derived ? std::string() : rel->info.name;
                out.base_column = ci.name;
            }
        return;
    }
    case NODE_VALUE: {
        auto *v = as<Value>(n);
        if (v->value_type == VT_STRING)
            set_type(out, SQL_VARCHAR, v->length > 0 ? v->length : 1, 0);
        else if (v->value_type == VT_NUMERIC)
            set_type(out, SQL_NUMERIC, v->precision, static_cast<int16_t>(v->scale));
        else if (v->value_type == VT_CURRENT_DATE)
            set_type(out, SQL_TYPE_DATE, 10, 0);
        else if (v->value_type == VT_CURRENT_TIME)
            set_type(out, SQL_TYPE_TIME, 8, 0);
        else if (v->value_type == VT_CURRENT_TIMESTAMP)
            set_type(out, SQL_TYPE_TIMESTAMP, 19, 0);
        else if (v->value_type == VT_TIMESTAMP)
            set_type(out, SQL_TYPE_TIMESTAMP, 29, 9);
        else
            set_type(out, value_sql_type(v->value_type), 255, 0);
        out.nullable = v->null_indicator == -1 || v->value_type == VT_NULL;
        return;
    }
    case NODE_EXPRESSION: {
        auto *e = as<Expression>(n);
        if (e->operator_code == OP_CONCAT) {
            OutputColumn a, b;
            describe(plan, e->left, a);
            describe(plan, e->right, b);
            set_type(out, SQL_VARCHAR, std::min(a.column_size + b.column_size, 65535), 0);
            return;
        }
        if (e->operator_code == OP_MINUS) {
            describe(plan, e->right, out);
            out.table.clear();
            out.base_column.clear();
            return;
        }
        OutputColumn a, b;
        describe(plan, e->left, a);
        describe(plan, e->right, b);
        auto rank = [](int16_t t) {
            switch (t) {
            case SQL_DOUBLE:
            case SQL_FLOAT:
            case SQL_REAL:
                return 4;
            case SQL_NUMERIC:
            case SQL_DECIMAL:
                return 3;
            case SQL_BIGINT:
                return 2;
            case SQL_INTEGER:
            case SQL_SMALLINT:
            case SQL_TINYINT:
            case SQL_BIT:
                return 1;
            default:
                return 0;
            }
        };
        int r = std::max(rank(a.sql_type), rank(b.sql_type));
        if (a.sql_type == SQL_TYPE_DATE || a.sql_type == SQL_TYPE_TIMESTAMP ||
            a.sql_type == SQL_TYPE_TIME) {
            set_type(out, a.sql_type, a.column_size, a.decimal_digits);
        } else if (r == 4 || r == 0) {
            set_type(out, SQL_DOUBLE, 15, 0);
        } else if (r == 3) {
            int16_t scale =
                e->operator_code == OP_MULTIPLY
                    ? static_cast<int16_t>(std::min(38, a.decimal_digits + b.decimal_digits))
                    : std::max(a.decimal_digits, b.decimal_digits);
            if (e->operator_code == OP_DIVIDE) scale = std::max<int16_t>(scale, 6);
            set_type(out, SQL_NUMERIC, 38, scale);
        } else if (r == 2) {
            set_type(out, SQL_BIGINT, 19, 0);
        } else {
            set_type(out, SQL_INTEGER, 10, 0);
        }
        return;
    }
    case NODE_SET_FUNCTION: {
        auto *f = as<SetFunction>(n);
        Node *arg = f->distinct ? f->distinct_argument : f->argument;
        OutputColumn a;
        if (arg) describe(plan, arg, a);
        switch (f->function) {
        case 1:
        case 6:
            set_type(out, SQL_INTEGER, 10, 0);
            out.nullable = false;
            return;
        case 4:
            if (a.sql_type == SQL_INTEGER || a.sql_type == SQL_SMALLINT ||
                a.sql_type == SQL_BIGINT || a.sql_type == SQL_TINYINT)
                set_type(out, SQL_BIGINT, 19, 0);
            else if (a.sql_type == SQL_NUMERIC || a.sql_type == SQL_DECIMAL)
                set_type(out, SQL_NUMERIC, 38, a.decimal_digits);
            else
                set_type(out, SQL_DOUBLE, 15, 0);
            return;
        case 5:
            set_type(out, SQL_DOUBLE, 15, 0);
            return;
        default:
            out = a;
            out.table.clear();
            out.base_column.clear();
            out.nullable = true;
            return;
        }
    }
    case NODE_SCALAR_FUNCTION: {
        auto *f = as<ScalarFunction>(n);
        const ScalarFunctionDef *row = sql92_get_function_info(f->function_id);
        int32_t mask = row ? row->result_type : FT_STRING;
        if (mask & FT_INTEGER)
            set_type(out, SQL_INTEGER, 10, 0);
        else if (mask & FT_NUMBER)
            set_type(out, SQL_DOUBLE, 15, 0);
        else if (mask & FT_TIMESTAMP)
            set_type(out, SQL_TYPE_TIMESTAMP, 19, 0);
        else if (mask & FT_DATE)
            set_type(out, SQL_TYPE_DATE, 10, 0);
        else if (mask & FT_TIME)
            set_type(out, SQL_TYPE_TIME, 8, 0);
        else if (mask & FT_ANY) {
            std::vector<Node *> args = elements(f->arguments);
            if (!args.empty() && args[0]->node_type != NODE_COLUMN_NAME)
                describe(plan, args[0], out);
            else if (!args.empty())
                describe(plan, args[0], out);
            out.table.clear();
            out.base_column.clear();
        } else
            set_type(out, SQL_VARCHAR, 255, 0);
        return;
    }
    case NODE_CAST: {
        auto *t = as<DataType>(as<CastExpression>(n)->data_type);
        int32_t size = t->length;
        int16_t digits = 0;
        if (t->precision_scale) {
            size = as<PrecisionScale>(t->precision_scale)->precision;
            digits = static_cast<int16_t>(as<PrecisionScale>(t->precision_scale)->scale);
        } else if (t->sql_type == SQL_NUMERIC || t->sql_type == SQL_DECIMAL) {
            size = 38;
        }
        if (t->sql_type == SQL_TYPE_TIME || t->sql_type == SQL_TYPE_TIMESTAMP)
            digits = static_cast<int16_t>(t->seconds_precision);
        if (size <= 0) size = 255;
        set_type(out, static_cast<int16_t>(t->sql_type), size, digits);
        return;
    }
    case NODE_CASE: {
        auto *c = as<CaseExpression>(n);
        std::vector<Node *> whens = elements(c->when_clauses);
        if (!whens.empty()) describe(plan, as<WhenClause>(whens[0])->result, out);
        for (size_t i = 1; i < whens.size(); ++i)
            widen_text(plan, as<WhenClause>(whens[i])->result, out);
        if (c->else_result) widen_text(plan, c->else_result, out);
        out.table.clear();
        out.base_column.clear();
        out.nullable = true;
        return;
    }
    case NODE_COALESCE: {
        std::vector<Node *> args = elements(as<CoalesceExpression>(n)->arguments);
        if (!args.empty()) describe(plan, args[0], out);
        for (size_t i = 1; i < args.size(); ++i)
            widen_text(plan, args[i], out);
        out.table.clear();
        out.base_column.clear();
        return;
    }
    case NODE_NULLIF:
        describe(plan, as<NullifExpression>(n)->first, out);
        out.table.clear();
        out.base_column.clear();
        out.nullable = true;
        return;
    case NODE_QUERY_SPECIFICATION:
    case NODE_QUERY_EXPRESSION: {
        auto it = plan.subquery_of.find(n);
        if (it != plan.subquery_of.end() && !it->second->columns.empty())
            out = it->second->columns[0];
        out.table.clear();
        out.base_column.clear();
        out.nullable = true;
        return;
    }
    default:
        set_type(out, SQL_VARCHAR, 255, 0);
        return;
    }
}

// Splits a condition into its AND-ed conjuncts.
void conjuncts(Node *n, std::vector<Node *> &out) {
    std::vector<Node *> stack{n};
    while (!stack.empty()) {
        Node *at = stack.back();
        stack.pop_back();
        if (at && at->node_type == NODE_EXPRESSION && as<Expression>(at)->kind == EXPR_AND) {
            stack.push_back(as<Expression>(at)->left);
            stack.push_back(as<Expression>(at)->right);
        } else if (at) {
            out.push_back(at);
        }
    }
    std::reverse(out.begin(), out.end());
}

// The nodes an expression is made of, one level down (subqueries are
// leaves: what they read is their own business).
void children_of(const Node *n, std::vector<const Node *> &out) {
    if (!n) return;
    auto add = [&](const Node *c) {
        if (c) out.push_back(c);
    };
    auto add_list = [&](const Node *l) {
        for (Node *e : elements(l))
            add(e);
    };
    switch (n->node_type) {
    case NODE_EXPRESSION:
        add(as<Expression>(n)->left);
        add(as<Expression>(n)->right);
        break;
    case NODE_NULL_PREDICATE:
        add(as<NullPredicate>(n)->operand);
        break;
    case NODE_LIKE_PREDICATE:
        add(as<LikePredicate>(n)->operand);
        add(as<LikePredicate>(n)->pattern);
        add(as<LikePredicate>(n)->escape);
        break;
    case NODE_IN_PREDICATE:
        add(as<InPredicate>(n)->operand);
        add_list(as<InPredicate>(n)->value_list);
        break;
    case NODE_QUANTIFIED_PREDICATE:
        add(as<QuantifiedPredicate>(n)->operand);
        break;
    case NODE_SCALAR_FUNCTION:
        add_list(as<ScalarFunction>(n)->arguments);
        add(as<ScalarFunction>(n)->operand1);
        add(as<ScalarFunction>(n)->operand2);
        add(as<ScalarFunction>(n)->operand3);
        break;
    case NODE_CASE: {
        auto *c = as<CaseExpression>(n);
        add(c->operand);
        for (Node *w : elements(c->when_clauses)) {
            add(as<WhenClause>(w)->condition);
            add(as<WhenClause>(w)->result);
        }
        add(c->else_result);
        break;
    }
    case NODE_COALESCE:
        add_list(as<CoalesceExpression>(n)->arguments);
        break;
    case NODE_NULLIF:
        add(as<NullifExpression>(n)->first);
        add(as<NullifExpression>(n)->second);
        break;
    case NODE_CAST:
        add(as<CastExpression>(n)->operand);
        break;
    case NODE_TRIM:
        add(as<TrimExpression>(n)->characters);
        add(as<TrimExpression>(n)->source);
        break;
    default:
        break;
    }
}

// The relations an expression reads from its own query (-1 for "more than
// one, or an outer column, or a subquery": evaluate on complete rows).
int single_relation(const QueryPlan &plan, const Node *n) {
    int found = -2; // none yet
    bool mixed = false;
    std::vector<const Node *> stack{n};
    while (!stack.empty() && !mixed) {
        const Node *at = stack.back();
        stack.pop_back();
        if (!at) continue;
        switch (at->node_type) {
        case NODE_COLUMN_NAME: {
            auto *c = as<ColumnName>(at);
            if (c->resolution_words[1] != 0) {
                mixed = true;
                break;
            }
            size_t slot = static_cast<size_t>(c->resolution_words[0] - 1);
            for (size_t r = 0; r < plan.relations.size(); ++r)
                if (slot >= plan.relations[r]->offset &&
                    slot < plan.relations[r]->offset + plan.relations[r]->info.columns.size()) {
                    if (found == -2)
                        found = static_cast<int>(r);
                    else if (found != static_cast<int>(r))
                        mixed = true;
                }
            break;
        }
        case NODE_IN_PREDICATE:
            if (as<InPredicate>(at)->subquery) {
                mixed = true;
                break;
            }
            children_of(at, stack);
            break;
        case NODE_EXPRESSION:
        case NODE_NULL_PREDICATE:
        case NODE_LIKE_PREDICATE:
        case NODE_SCALAR_FUNCTION:
        case NODE_CAST:
            children_of(at, stack);
            break;
        case NODE_VALUE:
        case NODE_PARAMETER:
            break;
        default:
            mixed = true; // subqueries, CASE, set functions: keep them whole
            break;
        }
    }
    if (mixed) return -1;
    return found == -2 ? 0 : found;
}

// The column a GROUP BY expression names, or none.
bool same_column(const Node *a, const Node *b) {
    if (a->node_type != NODE_COLUMN_NAME || b->node_type != NODE_COLUMN_NAME) return false;
    auto *x = as<ColumnName>(a), *y = as<ColumnName>(b);
    return x->resolution_words[0] == y->resolution_words[0] &&
           x->resolution_words[1] == y->resolution_words[1];
}

// An expression of a grouped query reads its own table's columns only
// through the grouping expressions or inside set functions.  Returns the
// first column that breaks the rule, or null.
const ColumnName *ungrouped_column(const Node *n, const std::vector<Node *> &group_by) {
    std::vector<const Node *> stack{n};
    while (!stack.empty()) {
        const Node *at = stack.back();
        stack.pop_back();
        if (!at || at->node_type == NODE_SET_FUNCTION) continue;
        bool grouped = false;
        for (const Node *g : group_by)
            if (g == at || same_column(g, at) ||
                (g->node_type != NODE_COLUMN_NAME && at->node_type == g->node_type &&
                 label_of(g) == label_of(at)))
                grouped = true;
        if (grouped) continue;
        if (at->node_type == NODE_COLUMN_NAME) {
            // A keyword (an interval unit, CONVERT's type) resolves to no slot.
            if (as<ColumnName>(at)->resolution_words[0] != 0 &&
                as<ColumnName>(at)->resolution_words[1] == 0)
                return as<ColumnName>(at);
            continue;
        }
        children_of(at, stack);
    }
    return nullptr;
}

bool Binder::check_grouping(QueryPlan &plan, const Node *n) {
    if (const ColumnName *c = ungrouped_column(n, plan.group_by))
        return fail("42000", std::string("Column ") + id_name(c->column) +
                                 " must be grouped or used in a set function");
    return true;
}

bool Binder::bind_specification(QueryPlan &plan, Node *spec) {
    auto *q = as<QuerySpecification>(spec);
    auto *p = as<SelectProlog>(q->prolog);
    plan.root = spec;
    plan.distinct = p->set_quantifier == 2;
    for (Node *ref : elements(p->from_list))
        if (!add_from_item(plan, ref)) return false;
    plan.used.assign(plan.width, 0);
    // RIGHT and FULL joins only as the last join.
    for (size_t i = 1; i < plan.relations.size(); ++i)
        if ((plan.relations[i]->kind == JoinKind::right ||
             plan.relations[i]->kind == JoinKind::full) &&
            i + 1 != plan.relations.size())
            return fail("HYC00", "A RIGHT or FULL join is supported as the last join only");
    scopes.push_back(&plan);
    for (const auto &rel : plan.relations)
        if (!bind_expression(plan, rel->condition, false)) {
            scopes.pop_back();
            return false;
        }
    bool ok = bind_expression(plan, p->where_condition, false);
    for (Node *g : elements(q->group_by))
        ok = ok && bind_expression(plan, g, false);
    ok = ok && bind_expression(plan, q->having_condition, true);
    // The select list: * and t.* expand to column references.
    if (ok) {
        if (!p->select_list) {
            for (const auto &rel : plan.relations)
                for (size_t i = 0; i < rel->info.columns.size(); ++i) {
                    auto *c = static_cast<ColumnName *>(
                        newNode(sizeof(ColumnName), NODE_COLUMN_NAME, pool));
                    if (!c) return fail("HY001", "Memory allocation error");
                    c->resolution_words[0] = static_cast<intptr_t>(rel->offset + i + 1);
                    plan.used[rel->offset + i] = 1;
                    plan.items.push_back(reinterpret_cast<Node *>(c));
                    plan.aliased.push_back(0);
                    OutputColumn out;
                    describe(plan, reinterpret_cast<Node *>(c), out);
                    plan.columns.push_back(out);
                }
        }
        for (Node *item : elements(p->select_list)) {
            auto *s = as<SelectSublist>(item);
            if (s->star_qualifier) {
                bool any = false;
                for (const auto &rel : plan.relations) {
                    if (!name_matches(rel->name, as<Identifier>(s->star_qualifier))) continue;
                    any = true;
                    for (size_t i = 0; i < rel->info.columns.size(); ++i) {
                        auto *c = static_cast<ColumnName *>(
                            newNode(sizeof(ColumnName), NODE_COLUMN_NAME, pool));
                        if (!c) return fail("HY001", "Memory allocation error");
                        c->resolution_words[0] = static_cast<intptr_t>(rel->offset + i + 1);
                        plan.used[rel->offset + i] = 1;
                        plan.items.push_back(reinterpret_cast<Node *>(c));
                        plan.aliased.push_back(0);
                        OutputColumn out;
                        describe(plan, reinterpret_cast<Node *>(c), out);
                        plan.columns.push_back(out);
                    }
                }
                if (!any) {
                    scopes.pop_back();
                    return fail("42S02", std::string("Table or correlation name not found: ") +
                                             id_name(s->star_qualifier));
                }
                continue;
            }
            if (!bind_expression(plan, s->expression, true)) {
                scopes.pop_back();
                return false;
            }
            plan.items.push_back(s->expression);
            plan.aliased.push_back(s->alias ? 1 : 0);
            OutputColumn out;
            describe(plan, s->expression, out);
            if (s->alias)
                out.name = id_name(s->alias);
            else if (s->expression->node_type != NODE_COLUMN_NAME)
                out.name = label_of(s->expression);
            if (s->alias || s->expression->node_type != NODE_COLUMN_NAME) {
                if (s->expression->node_type != NODE_COLUMN_NAME) {
                    out.table.clear();
                    out.base_column.clear();
                }
            }
            plan.columns.push_back(out);
        }
    }
    scopes.pop_back();
    if (!ok) return false;
    plan.group_by = elements(q->group_by);
    plan.having = q->having_condition;
    if (!plan.group_by.empty()) plan.aggregate = true;
    if (plan.aggregate) {
        for (Node *item : plan.items)
            if (!check_grouping(plan, item)) return false;
        if (plan.having && !check_grouping(plan, plan.having)) return false;
    }
    // WHERE: conjuncts on one relation go to its scan or materialisation
    // where the join keeps its rows (the first relation unless a RIGHT or
    // FULL join can bring rows without it; any other only when inner).
    std::vector<Node *> parts;
    if (p->where_condition) conjuncts(p->where_condition, parts);
    bool first_preserved = true;
    for (const auto &rel : plan.relations)
        if (rel->kind == JoinKind::right || rel->kind == JoinKind::full) first_preserved = false;
    for (Node *part : parts) {
        int r = single_relation(plan, part);
        if (r == 0 && first_preserved)
            plan.relations[0]->pushed.push_back(part);
        else if (r > 0 &&
                 (plan.relations[static_cast<size_t>(r)]->kind == JoinKind::inner ||
                  plan.relations[static_cast<size_t>(r)]->kind == JoinKind::cross) &&
                 first_preserved)
            plan.relations[static_cast<size_t>(r)]->pushed.push_back(part);
        else
            plan.where.push_back(part);
    }
    // A join condition of the form left-side = this-side hashes this side.
    for (size_t r = 1; r < plan.relations.size(); ++r) {
        Relation &rel = *plan.relations[r];
        if (!rel.condition) continue;
        std::vector<Node *> on;
        conjuncts(rel.condition, on);
        for (Node *c : on) {
            if (c->node_type != NODE_EXPRESSION) continue;
            auto *e = as<Expression>(c);
            if (e->kind != EXPR_OPERATOR || e->operator_code != OP_EQ) continue;
            int a = single_relation(plan, e->left), b = single_relation(plan, e->right);
            if (a == static_cast<int>(r) && b >= 0 && b < static_cast<int>(r)) {
                rel.hash_inner = e->left;
                rel.hash_outer = e->right;
                break;
            }
            if (b == static_cast<int>(r) && a >= 0 && a < static_cast<int>(r)) {
                rel.hash_inner = e->right;
                rel.hash_outer = e->left;
                break;
            }
        }
    }
    return true;
}

bool Binder::bind_query(QueryPlan &plan, Node *query) {
    if (query->node_type == NODE_SELECT_STATEMENT) {
        auto *s = as<SelectStatement>(query);
        if (!bind_query(plan, s->query)) return false;
        // ORDER BY: a position, a result column's name, or an expression.
        for (Node *k : elements(s->order_by)) {
            auto *spec = as<SortSpecification>(k);
            QueryPlan::Sort sort;
            sort.descending = spec->ordering == 2;
            Node *key = spec->sort_key;
            if (key->node_type == NODE_VALUE && as<Value>(key)->value_type == VT_INTEGER) {
                int32_t position = as<Value>(key)->data.integer;
                if (position < 1 || static_cast<size_t>(position) > plan.columns.size())
                    return fail("42000", "ORDER BY position " + std::to_string(position) +
                                             " is not in the select list");
                sort.item = position - 1;
            } else if (key->node_type == NODE_COLUMN_NAME && !as<ColumnName>(key)->table) {
                // A result column's name first (an alias, or the label of
                // an expression); an unaliased column reference binds as
                // itself below, to the same value.
                const auto *name = as<Identifier>(as<ColumnName>(key)->column);
                for (size_t i = 0; i < plan.columns.size(); ++i)
                    if (name_matches(plan.columns[i].name, name) &&
                        (plan.is_union || plan.items.empty() || plan.aliased[i] ||
                         plan.items[i]->node_type != NODE_COLUMN_NAME)) {
                        sort.item = static_cast<int32_t>(i);
                        break;
                    }
            }
            if (sort.item < 0) {
                if (plan.is_union)
                    return fail("42000", "ORDER BY of a UNION names a result column");
                scopes.push_back(&plan);
                bool ok = bind_expression(plan, key, plan.aggregate);
                scopes.pop_back();
                if (!ok || (plan.aggregate && !check_grouping(plan, key))) return false;
                sort.key = key;
                // A column the select list returns as it is sorts by that
                // result column (the same value; DISTINCT can then drop
                // repeats inside the sort).
                if (key->node_type == NODE_COLUMN_NAME)
                    for (size_t i = 0; i < plan.items.size(); ++i)
                        if (plan.items[i]->node_type == NODE_COLUMN_NAME &&
                            as<ColumnName>(plan.items[i])->resolution_words[0] ==
                                as<ColumnName>(key)->resolution_words[0] &&
                            as<ColumnName>(plan.items[i])->resolution_words[1] ==
                                as<ColumnName>(key)->resolution_words[1]) {
                            sort.item = static_cast<int32_t>(i);
                            sort.key = nullptr;
                            break;
                        }
            }
            plan.order.push_back(sort);
        }
        return true;
    }
    if (query->node_type == NODE_QUERY_EXPRESSION) {
        auto *u = as<QueryExpression>(query);
        if (u->single_query) return bind_query(plan, u->single_query);
        plan.root = query;
        plan.is_union = true;
        plan.union_all = u->union_all != 0;
        plan.left = std::make_unique<QueryPlan>();
        plan.right = std::make_unique<QueryPlan>();
        for (QueryPlan *side : {plan.left.get(), plan.right.get()}) {
            side->directory = plan.directory;
            side->options = plan.options;
            side->outer = plan.outer;
        }
        if (!bind_query(*plan.left, u->left) || !bind_query(*plan.right, u->right)) return false;
        if (plan.left->columns.size() != plan.right->columns.size())
            return fail("21S01", "The queries of a UNION return different numbers of columns");
        plan.columns = plan.left->columns;
        for (size_t i = 0; i < plan.columns.size(); ++i) {
            plan.columns[i].nullable = plan.columns[i].nullable || plan.right->columns[i].nullable;
            plan.columns[i].column_size =
                std::max(plan.columns[i].column_size, plan.right->columns[i].column_size);
            plan.columns[i].table.clear();
            plan.columns[i].base_column.clear();
        }
        plan.correlated = plan.left->correlated || plan.right->correlated;
        return true;
    }
    if (query->node_type == NODE_QUERY_SPECIFICATION) {
        // Subqueries see this plan as their enclosing scope.
        return bind_specification(plan, query);
    }
    return fail("HYC00", "Only queries can be run here");
}

} // namespace

// ---- running ------------------------------------------------------------------

namespace {

bool fail_run(QueryPlan *plan, const char *sqlstate, const std::string &message) {
    set_error(plan, sqlstate, message, false);
    return false;
}

Value *make_null(MemHandle *pool) {
    Value *v = qbd_new_value(pool, 0);
    if (v) {
        v->value_type = VT_NULL;
        v->null_indicator = -1;
    }
    return v;
}

bool is_character(int16_t sql_type) {
    return sql_type == SQL_VARCHAR || sql_type == SQL_CHAR || sql_type == SQL_LONGVARCHAR ||
           sql_type == SQL_WVARCHAR || sql_type == SQL_WCHAR || sql_type == SQL_WLONGVARCHAR;
}

// Text the kit's conversion would read as exactly what std::from_chars
// reads: [-]digits, and for approximate columns [-]digits[.digits][e[+-]digits].
// Anything else (blanks, a plus sign, a bare point, words) takes the kit's
// path, so its errors and edge cases stay its own.
bool plain_number(std::string_view t, bool approximate) {
    size_t i = 0, n = t.size();
    if (i < n && t[i] == '-') ++i;
    auto digits = [&] {
        size_t from = i;
        while (i < n && t[i] >= '0' && t[i] <= '9')
            ++i;
        return i > from;
    };
    if (!digits()) return false;
    if (!approximate) return i == n;
    if (i < n && t[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

// The fields of a number as the kit's conversion leaves them.
void set_number_fields(Value *v, int32_t value_type) {
    qbd_reset_value(v, value_type);
}

// A plain number of an INTEGER, BIGINT or DOUBLE column read directly;
// false (nothing changed) when the kit must convert it.
bool direct_number(int16_t sql_type, std::string_view t, int32_t &value_type, ValueData &data) {
    const char *first = t.data(), *last = t.data() + t.size();
    switch (sql_type) {
    case SQL_INTEGER: {
        int32_t x = 0;
        auto r = std::from_chars(first, last, x); // [-]digits only, as plain_number
        if (r.ec != std::errc() || r.ptr != last) return false;
        value_type = VT_INTEGER;
        data.integer = x;
        return true;
    }
    case SQL_BIGINT: {
        int64_t x = 0;
        auto r = std::from_chars(first, last, x); // [-]digits only, as plain_number
        if (r.ec != std::errc() || r.ptr != last) return false;
        value_type = VT_BIGINT;
        data.bigint = x;
        return true;
    }
    case SQL_DOUBLE:
    case SQL_FLOAT: {
        double x = 0;
        if (!plain_number(t, true)) return false;
        auto r = std::from_chars(first, last, x);
        if (r.ec != std::errc() || r.ptr != last) return false;
        value_type = VT_DOUBLE;
        data.real = x;
        return true;
    }
    default:
        return false;
    }
}

// The streamed relation's value of a column, rewritten row after row so
// that a field that fits it allocates nothing.  It lives in the relation's
// own pool, which no evaluation allocates in, so nothing shares it; a row's
// values are only promised until the next row.
Value *reusable(Relation &rel, size_t column, size_t text_room) {
    Value *&v = rel.reuse[column];
    if (v && rel.reuse_room[column] >= text_room) return v;
    size_t room = text_room ? std::max<size_t>(text_room, QB_VALUE_INLINE_SIZE) : 0;
    if (room > static_cast<size_t>(INT32_MAX)) return nullptr;
    Value *made = qbd_new_value(rel.reuse_pool, static_cast<int32_t>(room));
    if (!made) return nullptr;
    if (v) release_value(rel.reuse_pool, v);
    v = made;
    rel.reuse_room[column] = room;
    return v;
}

// One field of the file as a value of its column's type: rewritten in the
// relation's reusable values when `reuse` is set (the streamed table),
// otherwise made in pool.
bool field_value(QueryPlan *plan, Relation &rel, size_t column, const Field *field, MemHandle *pool,
                 Value **out, bool reuse = false) {
    const ColumnInfo &info = rel.info.columns[column];
    if (!field || (!field->quoted && field->text.empty())) {
        *out = plan->null_slot; // as make_null makes it
        return true;
    }
    if (is_character(info.sql_type)) {
        size_t n = field->text.size();
        if (n >= static_cast<size_t>(INT32_MAX))
            return fail_run(plan, "HY001", "Memory allocation error");
        Value *v =
            reuse ? reusable(rel, column, n + 1) : qbd_new_value(pool, static_cast<int32_t>(n + 1));
        if (!v) return fail_run(plan, "HY001", "Memory allocation error");
        v->value_type = VT_STRING;
        v->null_indicator = 0;
        v->length = static_cast<int32_t>(n);
        v->data.text = v->inline_buffer;
        if (n) std::memcpy(v->data.text, field->text.data(), n);
        v->data.text[n] = '\0';
        *out = v;
        return true;
    }
    int32_t value_type = 0;
    ValueData data{};
    if (direct_number(info.sql_type, field->text, value_type, data)) {
        Value *v = reuse ? reusable(rel, column, 0) : qbd_new_value(pool, 0);
        if (!v) return fail_run(plan, "HY001", "Memory allocation error");
        set_number_fields(v, value_type);
        v->data = data;
        *out = v;
        return true;
    }
    QbdConvStatus status{};
    Value *v = nullptr;
    SQLRETURN rc =
        qbd_c_to_value(field->text.data(), static_cast<SQLLEN>(field->text.size()), SQL_C_CHAR, 0,
                       0, info.sql_type, static_cast<SQLULEN>(info.column_size),
                       info.decimal_digits, pool, &v, &status);
    if (!SQL_SUCCEEDED(rc) || !v) {
        std::string text(field->text.substr(0, 40));
        return fail_run(plan, status.sqlstate[0] ? status.sqlstate : "22018",
                        "Invalid value '" + text + "' in column " + info.name + " of table " +
                            rel.info.name + " at line " + std::to_string(plan->reader.line()));
    }
    *out = v;
    return true;
}

// An empty pool for the next row's scratch.  A pool the last row left
// empty is one already: most rows of a plain scan allocate nothing, and
// keeping the pool saves its allocation and release per row.  (Only this
// query's thread allocates in these pools.)  A pool that holds blocks is
// released at once rather than every few rows: released per row, its
// values go back to the node cache and serve the next row, while a batch of
// rows overflows the cache and costs more than the pool itself.
MemHandle *fresh_pool(QueryPlan *plan, MemHandle *&pool) {
    if (pool && !pool->blocks && !pool->children) return pool;
    if (pool) qb_mem_release_handle(pool);
    pool = qb_mem_alloc_handle(plan->run_pool);
    return pool;
}

bool run_to_rows(QueryPlan *sub, QueryPlan *parent, MemHandle *pool,
                 std::vector<std::vector<Value *>> &rows, size_t limit);
bool open_plan(QueryPlan *plan, StmtContext *statement, MemHandle *pool, Value **parameters,
               int32_t count, EngineError *error);
int next_row(QueryPlan *plan);
void close_plan(QueryPlan *plan);

// Sets the relation's slots from a stored row.
void place(QueryPlan *plan, const Relation &rel, const std::vector<Value *> &row) {
    for (size_t i = 0; i < rel.info.columns.size(); ++i)
        plan->slots[rel.offset + i] = row[i];
}

void place_nulls(QueryPlan *plan, const Relation &rel) {
    for (size_t i = 0; i < rel.info.columns.size(); ++i)
        plan->slots[rel.offset + i] = plan->null_slot;
}

bool passes(QueryPlan *plan, const std::vector<Node *> &conditions, MemHandle *pool, bool &ok) {
    for (Node *c : conditions) {
        int32_t t = TV_UNKNOWN;
        if (!eval_truth(plan, c, pool, &t)) {
            ok = false;
            return false;
        }
        if (t != TV_TRUE) return false;
    }
    return true;
}

// ---- hash joins ----------------------------------------------------------------
//
// The hash only narrows the rows the join condition is evaluated on, so a
// key may find rows that do not match but must find every row that does:
// two keys the evaluator calls equal must meet.  The grouping key does
// that for two exact numbers, two strings or two values of one other
// type.  A pair that holds a double the evaluator compares as doubles, so
// numbers are also hashed by their double.  A string against a number,
// or mixed other types, is compared by converting one side; those
// lookups try every row.

enum KeyClass : uint32_t { key_exact = 1, key_double = 2, key_string = 4, key_other = 8 };

uint32_t key_class(const Value *k) {
    switch (k->value_type) {
    case VT_INTEGER:
    case VT_BIGINT:
    case VT_BIT_STRING:
    case VT_NUMERIC:
        return key_exact;
    case VT_DOUBLE:
        return key_double;
    case VT_STRING:
        return key_string;
    default:
        return key_other;
    }
}

bool double_key(const Value *k, uint64_t &bits) {
    double d = get_double_from_value(k);
    if (d != d) return false; // NaN
    if (d == 0) d = 0;        // -0 equals 0
    std::memcpy(&bits, &d, sizeof bits);
    return true;
}

void hash_key(Relation &rel, const Value *k, uint32_t row) {
    uint32_t c = key_class(k);
    if (c == key_other) {
        if (rel.key_classes & key_other && rel.other_type != k->value_type)
            rel.other_type = -1; // mixed: no lookup trusts the hash
        else if (!(rel.key_classes & key_other))
            rel.other_type = k->value_type;
    }
    rel.key_classes |= c;
    std::string key;
    append_key(key, k);
    rel.hash.emplace(std::move(key), row);
    if (c == key_exact || c == key_double) {
        uint64_t bits = 0;
        if (double_key(k, bits))
            rel.hash_double.emplace(bits, row);
        else
            rel.nan_rows.push_back(row);
    }
}

// The rows whose key may equal k, sorted; false when every row must be tried.
bool hash_candidates(Relation &rel, const Value *k) {
    uint32_t c = key_class(k);
    const uint32_t numbers = key_exact | key_double;
    bool exact_lookup = false, double_lookup = false;
    if (c & numbers) {
        if (rel.key_classes & ~numbers) return false;
        // Double against anything: by doubles.  Exact against exact: by the
        // grouping key; exact against a double: by doubles.
        exact_lookup = c == key_exact;
        double_lookup = c == key_double || (rel.key_classes & key_double);
    } else if (c == key_string) {
        if (rel.key_classes & ~key_string) return false;
        exact_lookup = true;
    } else {
        if (rel.key_classes & ~key_other || (rel.key_classes && rel.other_type != k->value_type))
            return false;
        exact_lookup = true;
    }
    if (exact_lookup) {
        std::string key;
        append_key(key, k);
        auto range = rel.hash.equal_range(key);
        for (auto it = range.first; it != range.second; ++it)
            rel.candidates.push_back(it->second);
    }
    if (double_lookup) {
        uint64_t bits = 0;
        if (!double_key(k, bits)) return false;
        auto range = rel.hash_double.equal_range(bits);
        for (auto it = range.first; it != range.second; ++it)
            rel.candidates.push_back(it->second);
        rel.candidates.insert(rel.candidates.end(), rel.nan_rows.begin(), rel.nan_rows.end());
    }
    std::sort(rel.candidates.begin(), rel.candidates.end());
    rel.candidates.erase(std::unique(rel.candidates.begin(), rel.candidates.end()),
                         rel.candidates.end());
    return true;
}

// Reads a whole relation (every one but the first of a FROM clause) into
// memory, with its own filters applied, hashed on its join key.
bool materialise(QueryPlan *plan, Relation &rel) {
    rel.rows.clear();
    rel.hash.clear();
    rel.hash_double.clear();
    rel.nan_rows.clear();
    rel.key_classes = 0;
    MemHandle *scratch = nullptr;
    bool ok = true;
    auto keep = [&](std::vector<Value *> &row) -> bool {
        place(plan, rel, row);
        fresh_pool(plan, scratch);
        if (!scratch) return fail_run(plan, "HY001", "Memory allocation error");
        if (!passes(plan, rel.pushed, scratch, ok)) return ok;
        if (rel.hash_inner) {
            Value *k = nullptr;
            if (!eval_value(plan, rel.hash_inner, scratch, &k)) return false;
            if (!(k->null_indicator == -1 || k->value_type == VT_NULL))
                hash_key(rel, k, static_cast<uint32_t>(rel.rows.size()));
        }
        rel.rows.push_back(row);
        return true;
    };
    if (rel.derived) {
        std::vector<std::vector<Value *>> rows;
        if (!run_to_rows(rel.derived.get(), plan, plan->run_pool, rows, SIZE_MAX)) return false;
        for (auto &row : rows)
            if (!keep(row)) break;
    } else {
        CsvReader reader;
        std::string message;
        if (!reader.open(rel.info.path, rel.info.options, message))
            return fail_run(plan, "HY000", message);
        std::vector<Field> fields;
        bool header = rel.info.options.header;
        while (ok && reader.next(fields)) {
            if (header) {
                header = false;
                continue;
            }
            std::vector<Value *> row(rel.info.columns.size(), plan->null_slot);
            for (size_t i = 0; i < row.size(); ++i) {
                if (!plan->used[rel.offset + i]) continue;
                if (!field_value(plan, rel, i, i < fields.size() ? &fields[i] : nullptr,
                                 plan->run_pool, &row[i]))
                    return false;
            }
            if (!keep(row)) break;
        }
        if (ok && !reader.error().empty()) return fail_run(plan, "HY000", reader.error());
    }
    if (scratch) qb_mem_release_handle(scratch);
    rel.matched.assign(rel.rows.size(), 0);
    return ok;
}

// The candidates of relation r for the current left part of the row.
bool enter(QueryPlan *plan, size_t r) {
    Relation &rel = *plan->relations[r];
    rel.candidates.clear();
    rel.position = 0;
    rel.matched_any = false;
    rel.null_done = false;
    if (rel.hash_inner) {
        Value *k = nullptr;
        if (!eval_value(plan, rel.hash_outer, plan->eval_pool, &k)) return false;
        if (k->null_indicator == -1 || k->value_type == VT_NULL) return true;
        if (hash_candidates(rel, k)) return true;
        // Keys of kinds the evaluator compares by converting one side:
        // every row is a candidate, as without the hash.
        rel.candidates.clear();
    }
    rel.candidates.resize(rel.rows.size());
    for (size_t i = 0; i < rel.rows.size(); ++i)
        rel.candidates[i] = static_cast<uint32_t>(i);
    return true;
}

// The fields of a row of the streamed relation into its slots: values
// rewritten row after row (reuse), or made in pool.
bool convert_row(QueryPlan *plan, Relation &rel, const std::vector<Field> &fields, MemHandle *pool,
                 bool reuse = true) {
    for (size_t i = 0; i < rel.info.columns.size(); ++i) {
        Value *v = plan->null_slot;
        if (plan->used[rel.offset + i] &&
            !field_value(plan, rel, i, i < fields.size() ? &fields[i] : nullptr, pool, &v, reuse))
            return false;
        plan->slots[rel.offset + i] = v;
    }
    return true;
}

int parallel_next(QueryPlan *plan);
void end_redo(ParallelScan &p, const CsvReader &reader);

// The next row of the first relation, its filters applied: 1, 0 at the
// end, -1 on an error.
int read_first(QueryPlan *plan) {
    Relation &rel = *plan->relations[0];
    for (;;) {
        if ((++plan->rows_read & 1023) == 0 && plan->statement &&
            check_timeout(plan->statement) != 0) {
            posted_error(plan);
            return -1;
        }
        fresh_pool(plan, plan->stream_pool);
        if (!plan->stream_pool) return fail_run(plan, "HY001", "Memory allocation error") ? 0 : -1;
        if (plan->parallel && plan->parallel->mode == ParallelScan::Mode::rows &&
            !plan->parallel->redoing) {
            // A row the workers read, its filters applied.
            int got = parallel_next(plan);
            if (got <= 0) return got;
            if (got == 1) return 1;
            // 2: the scan goes on sequentially from here.
        }
        if (rel.derived) {
            // A derived table streams too: its row stays valid until the
            // next is asked for.
            int got = next_row(rel.derived.get());
            if (got <= 0) return got;
            place(plan, rel, rel.derived->out_row);
        } else {
            if (!plan->reader.next(plan->fields)) {
                if (!plan->reader.error().empty()) {
                    fail_run(plan, "HY000", plan->reader.error());
                    return -1;
                }
                if (plan->parallel && plan->parallel->mode == ParallelScan::Mode::rows) {
                    // The end of a piece read again: on to the next.
                    end_redo(*plan->parallel, plan->reader);
                    continue;
                }
                return 0;
            }
            if (plan->rows_read == 1 && rel.info.options.header) {
                continue;
            }
            plan->row_number = plan->data_rows++;
            plan->row_start = plan->reader.row_offset();
            if (!convert_row(plan, rel, plan->fields, plan->stream_pool)) return -1;
        }
        bool ok = true;
        if (passes(plan, rel.pushed, plan->stream_pool, ok)) return 1;
        if (!ok) return -1;
    }
}

// The next combined row (FROM joined, WHERE applied): 1, 0, -1.
int next_combined(QueryPlan *plan) {
    const size_t n = plan->relations.size() - 1;
    for (;;) {
        if (plan->right_phase) {
            // Rows of a RIGHT or FULL join's table that matched nothing.
            Relation &last = *plan->relations[n];
            while (plan->right_position < last.rows.size() && last.matched[plan->right_position])
                ++plan->right_position;
            if (plan->right_position >= last.rows.size()) return 0;
            for (size_t r = 0; r < n; ++r)
                place_nulls(plan, *plan->relations[r]);
            place(plan, last, last.rows[plan->right_position++]);
        } else if (plan->level == 0) {
            int got = read_first(plan);
            if (got < 0) return -1;
            if (got == 0) {
                Relation &last = *plan->relations[n];
                if (n > 0 && (last.kind == JoinKind::right || last.kind == JoinKind::full)) {
                    plan->right_phase = true;
                    plan->right_position = 0;
                    continue;
                }
                return 0;
            }
            if (n == 0) {
                // A single table: the row is complete.
            } else {
                plan->level = 1;
                if (!enter(plan, 1)) return -1;
                continue;
            }
        } else {
            Relation &rel = *plan->relations[plan->level];
            bool advanced = false;
            while (rel.position < rel.candidates.size()) {
                uint32_t index = rel.candidates[rel.position++];
                place(plan, rel, rel.rows[index]);
                int32_t t = TV_TRUE;
                if (rel.condition && !eval_truth(plan, rel.condition, plan->eval_pool, &t))
                    return -1;
                if (t != TV_TRUE) continue;
                rel.matched_any = true;
                rel.matched[index] = 1;
                advanced = true;
                break;
            }
            if (!advanced) {
                if (!rel.matched_any && !rel.null_done &&
                    (rel.kind == JoinKind::left || rel.kind == JoinKind::full)) {
                    rel.null_done = true;
                    place_nulls(plan, rel);
                    advanced = true;
                } else {
                    --plan->level;
                    continue;
                }
            }
            if (plan->level < n) {
                ++plan->level;
                if (!enter(plan, plan->level)) return -1;
                continue;
            }
        }
        // A complete row: the rest of WHERE.
        bool ok = true;
        if (passes(plan, plan->where, plan->eval_pool, ok)) return 1;
        if (!ok) return -1;
    }
}

// ---- aggregates -----------------------------------------------------------------

bool accumulate(QueryPlan *plan, Group &group, MemHandle *scratch) {
    for (size_t a = 0; a < plan->aggregates.size(); ++a) {
        SetFunction *f = plan->aggregates[a];
        AggregateState &s = group.states[a];
        if (f->function == 6) {
            ++s.count;
            continue;
        }
        Value *v = nullptr;
        if (!eval_value(plan, f->distinct ? f->distinct_argument : f->argument, scratch, &v))
            return false;
        if (v->null_indicator == -1 || v->value_type == VT_NULL) continue;
        if (f->distinct) {
            std::string key;
            append_key(key, v);
            if (!s.seen.insert(key).second) continue;
        }
        ++s.count;
        switch (f->function) {
        case 4:
        case 5:
            if (v->value_type == VT_STRING)
                return fail_run(plan, "22018", "SUM and AVG need numbers");
            if (v->value_type == VT_DOUBLE || s.kind == 2) {
                if (s.kind != 2) {
                    double so_far = 0;
                    if (s.kind == 0)
                        so_far = static_cast<double>(s.isum);
                    else
                        numeric_to_double(&s.nsum, &so_far);
                    s.dsum = so_far;
                    s.kind = 2;
                }
                s.dsum += get_double_from_value(v);
            } else if (v->value_type == VT_NUMERIC || s.kind == 1) {
                SQL_NUMERIC_STRUCT add = v->data.numeric;
                if (v->value_type != VT_NUMERIC)
                    bigint_to_numeric(get_bigint_from_value(v), &add, 19, 0);
                if (s.kind == 0) {
                    bigint_to_numeric(s.isum, &s.nsum, 38, 0);
                    s.kind = 1;
                }
                if (add_numeric(&s.nsum, &add) != 0)
                    return fail_run(plan, "22003", "Numeric value out of range");
            } else {
                int64_t x = get_bigint_from_value(v), sum = 0;
                if (!__builtin_add_overflow(s.isum, x, &sum)) {
                    s.isum = sum;
                } else {
                    // Past 64 bits: exact from here on.
                    bigint_to_numeric(s.isum, &s.nsum, 38, 0);
                    SQL_NUMERIC_STRUCT add{};
                    bigint_to_numeric(x, &add, 19, 0);
                    if (add_numeric(&s.nsum, &add) != 0)
                        return fail_run(plan, "22003", "Numeric value out of range");
                    s.kind = 1;
                }
            }
            s.have = true;
            break;
        case 2:
        case 3: {
            int32_t c = s.best ? qbd_compare(v, s.best) : 0;
            if (!s.best || (f->function == 2 ? c > 0 : c < 0)) {
                // The one before goes: a column that keeps growing must not
                // keep a copy of every row.
                Value *better = duplicate_value(plan->run_pool, v);
                if (!better) return fail_run(plan, "HY001", "Memory allocation error");
                if (s.best) release_value(plan->run_pool, s.best);
                s.best = better;
            }
            s.have = true;
            break;
        }
        default:
            s.have = true;
            break;
        }
    }
    return true;
}

Value *finish_aggregate(QueryPlan *plan, const SetFunction *f, AggregateState &s, MemHandle *pool) {
    Value *v = qbd_new_value(pool, 0);
    if (!v) return nullptr;
    set_number_fields(v, VT_INTEGER); // every field set, as a converted number's
    v->null_indicator = 0;
    switch (f->function) {
    case 1:
    case 6:
        if (s.count <= INT32_MAX) {
            v->value_type = VT_INTEGER;
            v->data.integer = static_cast<int32_t>(s.count);
        } else {
            v->value_type = VT_BIGINT;
            v->data.bigint = s.count;
        }
        return v;
    case 4:
    case 5:
        if (!s.have) {
            v->value_type = f->function == 5 ? VT_DOUBLE : VT_NUMERIC;
            v->null_indicator = -1;
            return v;
        }
        if (f->function == 5) {
            double sum = s.kind == 2 ? s.dsum : static_cast<double>(s.isum);
            if (s.kind == 1) numeric_to_double(&s.nsum, &sum);
            v->value_type = VT_DOUBLE;
            v->data.real = sum / static_cast<double>(s.count);
            return v;
        }
        if (s.kind == 2) {
            v->value_type = VT_DOUBLE;
            v->data.real = s.dsum;
        } else if (s.kind == 1) {
            v->value_type = VT_NUMERIC;
            v->data.numeric = s.nsum;
            v->precision = 38;
            v->scale = s.nsum.scale;
        } else {
            v->value_type = VT_BIGINT;
            v->data.bigint = s.isum;
        }
        return v;
    default:
        if (!s.have) {
            v->value_type = VT_NULL;
            v->null_indicator = -1;
            return v;
        }
        (void)plan;
        return s.best;
    }
}

// Finds the aggregate's state in the current group.
Value *aggregate_value(QueryPlan *plan, const SetFunction *f) {
    if (!plan->current_group) return nullptr;
    for (size_t a = 0; a < plan->aggregates.size(); ++a)
        if (plan->aggregates[a] == f)
            return finish_aggregate(plan, f, plan->current_group->states[a], plan->eval_pool);
    return nullptr;
}

// ---- grouping -----------------------------------------------------------------------

using GroupIndex = std::unordered_map<std::string, size_t>;

// The group of `key` in groups, made when new from `row` (its used values
// copied into the plan's run pool); null when memory ran out (the error set).
Group *group_of(QueryPlan *plan, std::vector<Group> &groups, GroupIndex &index,
                const std::string &key, const std::vector<Value *> &row) {
    auto found = index.find(key);
    if (found != index.end()) return &groups[found->second];
    Group group;
    group.row.assign(plan->width, plan->null_slot);
    for (size_t i = 0; i < plan->width; ++i)
        if (plan->used[i]) {
            group.row[i] = duplicate_value(plan->run_pool, row[i]);
            if (!group.row[i]) {
                fail_run(plan, "HY001", "Memory allocation error");
                return nullptr;
            }
        }
    group.states.resize(plan->aggregates.size());
    index.emplace(key, groups.size());
    groups.push_back(std::move(group));
    return &groups.back();
}

// Adds the plan's current row to its group of `groups`.
bool group_row(QueryPlan *plan, std::vector<Group> &groups, GroupIndex &index, std::string &key,
               MemHandle *scratch) {
    key.clear(); // keeps its buffer from row to row
    for (Node *g : plan->group_by) {
        Value *v = nullptr;
        if (!eval_value(plan, g, scratch, &v)) return false;
        append_key(key, v);
    }
    Group *group = group_of(plan, groups, index, key, plan->slots);
    if (!group) return false;
    plan->current = &plan->slots;
    return accumulate(plan, *group, scratch);
}

// Groups the plan's combined rows up to the end of its scan (or of the
// piece its reader is reading again).
bool group_rows(QueryPlan *plan, GroupIndex &index) {
    MemHandle *scratch = nullptr;
    std::string key;
    bool ok = true;
    for (;;) {
        int got = next_combined(plan);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        fresh_pool(plan, scratch);
        if (!scratch) {
            ok = fail_run(plan, "HY001", "Memory allocation error");
            break;
        }
        if (!group_row(plan, plan->groups, index, key, scratch)) {
            ok = false;
            break;
        }
    }
    if (scratch) qb_mem_release_handle(scratch);
    return ok;
}

// ---- parallel scans -----------------------------------------------------------------

constexpr size_t parallel_threads_max = 8;

// Whether the plan's aggregates can be computed per piece and merged to
// exactly what one pass gives: plain columns and expressions of the table
// (no subqueries), no DISTINCT set functions.  Sums of doubles are refused
// later, by the worker that meets one (their rounding depends on the order).
bool aggregates_split(const QueryPlan &plan) {
    if (plan.relations.size() != 1 || !plan.where.empty()) return false;
    for (Node *g : plan.group_by)
        if (single_relation(plan, g) != 0) return false;
    for (const SetFunction *f : plan.aggregates) {
        if (f->distinct || f->function < 1 || f->function > 6) return false;
        if (f->argument && single_relation(plan, f->argument) != 0) return false;
    }
    return true;
}

// The guessed start of piece k: just past the first line end at or after
// its cut (the file's size when there is none).
uint64_t piece_start(const ParallelScan &p, size_t k) {
    if (k == 0) return 0;
    uint64_t at = k * p.morsel_bytes - 1;
    char block[4096];
    while (at < p.size) {
        ssize_t got = ::pread(p.fd, block, sizeof block, static_cast<off_t>(at));
        if (got <= 0) return p.size; // the reader reports read failures itself
        const void *hit = std::memchr(block, '\n', static_cast<size_t>(got));
        if (hit) return at + static_cast<uint64_t>(static_cast<const char *>(hit) - block) + 1;
        at += static_cast<uint64_t>(got);
    }
    return p.size;
}

// A worker's copy of what evaluating the first table's rows needs; the
// expressions are the plan's own (read only).
bool setup_worker(const ParallelScan &p, QueryPlan &w, MemHandle *&root) {
    const QueryPlan &plan = *p.plan;
    root = qb_mem_alloc_handle(nullptr);
    if (!root) return false;
    w.directory = plan.directory;
    w.options = plan.options;
    auto rel = std::make_unique<Relation>();
    const Relation &first = *plan.relations[0];
    rel->name = first.name;
    rel->info = first.info;
    rel->offset = first.offset;
    rel->pushed = first.pushed;
    rel->reuse_pool = qb_mem_alloc_handle(root);
    rel->reuse.assign(rel->info.columns.size(), nullptr);
    rel->reuse_room.assign(rel->info.columns.size(), 0);
    w.relations.push_back(std::move(rel));
    w.width = plan.width;
    w.used = plan.used;
    w.group_by = plan.group_by;
    w.aggregates = plan.aggregates;
    w.aggregate = plan.aggregate;
    w.statement = p.plan->statement ? const_cast<StmtContext *>(&p.statement) : nullptr;
    w.parameters = plan.parameters;
    w.parameter_count = plan.parameter_count;
    w.null_slot = make_null(root);
    if (!w.null_slot || !w.relations[0]->reuse_pool) return false;
    w.slots.assign(w.width, w.null_slot);
    w.current = &w.slots;
    return true;
}

// Reads piece k into m; false when the piece must be read again
// sequentially.
bool run_piece(ParallelScan &p, QueryPlan &w, size_t k, ParallelScan::Morsel &m) {
    Relation &rel = *w.relations[0];
    m.from = piece_start(p, k);
    const uint64_t to = k + 1 < p.morsels.size() ? piece_start(p, k + 1) : UINT64_MAX;
    std::string message;
    if (!w.reader.open_range(p.fd, rel.info.path, rel.info.options, m.from, to, message))
        return false;
    const bool aggregate = p.mode == ParallelScan::Mode::aggregate;
    m.pool = qb_mem_alloc_handle(nullptr);
    if (!m.pool) return false;
    w.run_pool = m.pool;
    // Rows kept as they are read when no filter can drop them; otherwise
    // read into values rewritten row after row and copied when they pass.
    const bool direct = !aggregate && rel.pushed.empty();
    const size_t columns = rel.info.columns.size();
    MemHandle *rows_pool = nullptr;
    GroupIndex index;
    std::string key;
    bool skip_header = k == 0 && rel.info.options.header;
    bool any = false;
    bool ok = true;
    int64_t n = 0;
    EngineError error;
    w.error = &error;
    for (;;) {
        if ((++n & 255) == 0 && p.stopping.load(std::memory_order_relaxed)) {
            ok = false;
            break;
        }
        if (!w.reader.next(w.fields)) {
            ok = w.reader.error().empty();
            break;
        }
        if (!any) {
            any = true;
            m.first = w.reader.row_offset();
            m.first_line = w.reader.line();
        }
        if (skip_header) {
            skip_header = false;
            continue;
        }
        const int64_t ordinal = m.data_rows++;
        // The row's values live until the next row, in a scratch pool that
        // is released every few rows that used it (a pool per row costs
        // more than the values it holds).
        if (rows_pool && (rows_pool->blocks || rows_pool->children) && (ordinal & 15) == 0) {
            qb_mem_release_handle(rows_pool);
            rows_pool = nullptr;
        }
        if (!rows_pool) rows_pool = qb_mem_alloc_handle(nullptr);
        if (!rows_pool || !convert_row(&w, rel, w.fields, direct ? m.pool : rows_pool, !direct)) {
            ok = false;
            break;
        }
        bool passed_ok = true;
        if (!passes(&w, rel.pushed, rows_pool, passed_ok)) {
            if (!passed_ok) {
                ok = false;
                break;
            }
            continue;
        }
        if (aggregate) {
            if (!group_row(&w, m.groups, index, key, rows_pool)) {
                ok = false;
                break;
            }
        } else {
            for (size_t i = 0; i < columns; ++i) {
                Value *v = w.slots[rel.offset + i];
                if (v == w.null_slot) {
                    v = nullptr;
                } else {
                    if (!direct) {
                        v = duplicate_value(m.pool, v);
                        if (!v) break;
                    }
                    m.bytes +=
                        sizeof(Value) +
                        (v->value_type == VT_STRING ? std::max<size_t>(v->length + 1, 128) : 0);
                }
                m.cells.push_back(v);
            }
            if (m.cells.size() != (m.rows + 1) * columns) {
                ok = false;
                break;
            }
            m.ordinals.push_back(static_cast<uint32_t>(ordinal));
            m.offsets.push_back(static_cast<uint32_t>(w.reader.row_offset() - m.from));
            ++m.rows;
        }
    }
    if (rows_pool) qb_mem_release_handle(rows_pool);
    if (!any) {
        m.first = w.reader.position();
        m.first_line = w.reader.next_line();
    }
    if (k == 0) {
        m.first = 0;
        m.first_line = 1;
    }
    m.end = w.reader.position();
    m.end_line = w.reader.next_line();
    // The reader stays open: its buffer serves the next piece.
    w.run_pool = nullptr;
    w.error = nullptr;
    if (!ok) return false;
    if (aggregate) {
        // Sums of doubles depend on the order of the additions.
        for (const Group &g : m.groups)
            for (const AggregateState &s : g.states)
                if (s.kind == 2) return false;
        m.keys.resize(m.groups.size());
        for (auto &entry : index)
            m.keys[entry.second] = entry.first;
    }
    return true;
}

void worker_main(ParallelScan *p, size_t me) {
    std::vector<size_t> garbage;
    QueryPlan w;
    MemHandle *root = nullptr;
    bool ready = false;
    try {
        ready = setup_worker(*p, w, root);
    } catch (...) {
        ready = false;
    }
    for (;;) {
        size_t k = SIZE_MAX;
        {
            std::unique_lock<std::mutex> hold(p->lock);
            auto may_claim = [&] {
                return p->claimed < p->morsels.size() && p->claimed < p->consumed + p->window &&
                       (p->claimed == p->consumed || p->held < ParallelScan::held_budget);
            };
            p->signals[me].wait(hold, [&] {
                return p->stop || p->claimed >= p->morsels.size() || !p->spent_of[me].empty() ||
                       may_claim();
            });
            if (p->stop || p->claimed >= p->morsels.size()) break;
            garbage.swap(p->spent_of[me]);
            if (may_claim()) {
                k = p->claimed++;
                p->morsels[k].owner = me;
            }
        }
        // Pieces the query's thread is done with are freed here, as soon as
        // they are spent.
        for (size_t g : garbage)
            ParallelScan::release(p->morsels[g]);
        garbage.clear();
        if (k == SIZE_MAX) continue;
        ParallelScan::Morsel &m = p->morsels[k];
        bool ok = false;
        if (ready) {
            try {
                ok = run_piece(*p, w, k, m);
            } catch (...) {
                ok = false;
            }
        }
        bool awaited;
        {
            std::lock_guard<std::mutex> hold(p->lock);
            m.failed = !ok;
            m.done = true;
            p->held += m.bytes;
            // Only the query's thread waits, and only for its current piece
            // (it looks under the lock before it waits).
            awaited = k == p->current;
        }
        if (awaited) p->done_signal.notify_one();
    }
    // The worker's pools; the plan copy owns nothing else.
    w.reader.close();
    w.relations.clear();
    w.run_pool = nullptr;
    if (root) qb_mem_release_handle(root);
}

// Starts workers for the plan's scan of its first table when that pays and
// gives the same results; the scan stays sequential otherwise.
void start_parallel(QueryPlan *plan) {
    plan->parallel.reset();
    if (!plan->top || plan->is_union || plan->relations.empty()) return;
    Relation &first = *plan->relations[0];
    if (first.derived) return;
    ParallelScan::Mode mode;
    if (plan->aggregate && aggregates_split(*plan))
        mode = ParallelScan::Mode::aggregate;
    else
        mode = ParallelScan::Mode::rows;
    size_t threads = plan->parallel_threads;
    if (threads == 0) {
        unsigned hardware = std::thread::hardware_concurrency();
        threads = std::min<size_t>(hardware ? hardware : 1, parallel_threads_max);
    }
    const uint64_t piece = std::max<uint64_t>(plan->parallel_piece, 1);
    if (threads < 2) return;
    int fd = plan->reader.descriptor();
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size / 2 < piece) return;
    try {
        auto p = std::make_unique<ParallelScan>();
        p->mode = mode;
        p->plan = plan;
        if (plan->statement) {
            p->statement = *plan->statement;
            p->statement.diagnostics = nullptr;
            p->statement.deadline = 0;
            p->statement.cancel_requested = 0;
        }
        p->fd = fd;
        p->size = size;
        // Rows handed over are held as values, many times their bytes in
        // the file: smaller pieces, fewer of them ahead.
        const bool rows = mode == ParallelScan::Mode::rows;
        const uint64_t bytes = rows ? std::max<uint64_t>(piece / 16, 1) : piece;
        p->morsel_bytes = bytes;
        p->morsels.resize(static_cast<size_t>((size - 1) / bytes + 1));
        p->window = threads * 3;
        threads = std::min(threads, p->morsels.size());
        p->reserved = reserve_workers(threads);
        if (p->reserved < 2) return; // the destructor gives back what it took
        p->signals = std::make_unique<std::condition_variable[]>(p->reserved);
        p->spent_of.resize(p->reserved);
        p->workers = p->reserved;
        for (size_t i = 0; i < p->reserved; ++i)
            p->threads.emplace_back(worker_main, p.get(), i);
        plan->parallel = std::move(p);
    } catch (...) {
        // No threads (or no memory for them): the sequential scan. A
        // partly started scan's destructor stops its workers.
        plan->parallel.reset();
    }
}

// Waits for the consumer's current piece; false on a time-out or cancel
// (posted).
bool wait_piece(QueryPlan *plan, ParallelScan &p) {
    std::unique_lock<std::mutex> hold(p.lock);
    while (!p.morsels[p.current].done) {
        if (p.done_signal.wait_for(hold, std::chrono::milliseconds(50)) ==
                std::cv_status::timeout &&
            plan->statement) {
            hold.unlock();
            if (check_timeout(plan->statement) != 0) {
                posted_error(plan);
                return false;
            }
            hold.lock();
        }
    }
    return true;
}

// The current piece goes back to the worker that read it, to be freed; its
// room in the window lets that worker (or the next) start another.
void spend(ParallelScan &p, size_t bytes) {
    size_t owner;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.held -= bytes;
        owner = p.morsels[p.current].owner;
        p.spent_of[owner].push_back(p.current);
        p.consumed = ++p.current;
    }
    p.signals[owner].notify_one();
    p.signals[(owner + 1) % p.workers].notify_one();
}

// The consumer is done with its current piece.
void finish_piece(ParallelScan &p) {
    ParallelScan::Morsel &m = p.morsels[p.current];
    p.line_base += m.end_line - m.first_line;
    p.expect = m.end;
    p.rows_before += m.data_rows;
    p.plan->data_rows = p.rows_before;
    p.on_current = false;
    spend(p, m.bytes);
}

// Whether the current piece (done) can be used as it is.
bool piece_sound(const ParallelScan &p) {
    const ParallelScan::Morsel &m = p.morsels[p.current];
    return !m.failed && (p.current == 0 || m.first == p.expect);
}

// The guessed end of the current piece: the next one's guessed start.
uint64_t piece_end(const ParallelScan &p) {
    return p.current + 1 < p.morsels.size() ? piece_start(p, p.current + 1) : UINT64_MAX;
}

// The plan's own reader reads the current piece, from where the one before
// ended.  `reading`: called from read_first, after it counted the row it is
// reading (the header row is skipped when the first row read is row 1).
void start_redo(QueryPlan *plan, bool reading) {
    ParallelScan &p = *plan->parallel;
    p.redoing = true;
    plan->reader.seek(p.expect, p.line_base);
    plan->reader.set_limit(piece_end(p));
    if (p.current == 0)
        plan->rows_read = reading ? 1 : 0;
    else
        plan->rows_read = std::max<int64_t>(plan->rows_read, 2);
}

// The plan's reader reached the current piece's end.
void end_redo(ParallelScan &p, const CsvReader &reader) {
    p.expect = reader.position();
    p.line_base = reader.next_line();
    p.rows_before = p.plan->data_rows;
    p.redoing = false;
    p.on_current = false;
    spend(p, p.morsels[p.current].bytes);
}

// Every piece taken: the plan's reader goes to the end.
void end_parallel(QueryPlan *plan) {
    ParallelScan &p = *plan->parallel;
    plan->reader.seek(p.expect, p.line_base);
    plan->parallel.reset();
    plan->rows_read = std::max<int64_t>(plan->rows_read, 2);
}

// The next row of a parallel scan, placed in the first relation's slots:
// 1, 0 at the end, -1 on an error, 2 when the scan has gone sequential.
int parallel_next(QueryPlan *plan) {
    ParallelScan &p = *plan->parallel;
    const Relation &rel = *plan->relations[0];
    const size_t columns = rel.info.columns.size();
    for (;;) {
        if (p.on_current) {
            ParallelScan::Morsel &m = p.morsels[p.current];
            if (p.position < m.rows) {
                plan->row_number = p.rows_before + m.ordinals[p.position];
                plan->row_start = m.from + m.offsets[p.position];
                Value *const *row = m.cells.data() + p.position++ * columns;
                for (size_t i = 0; i < columns; ++i)
                    plan->slots[rel.offset + i] = row[i] ? row[i] : plan->null_slot;
                return 1;
            }
            finish_piece(p);
        }
        if (p.current == p.morsels.size()) {
            end_parallel(plan);
            return 2;
        }
        if (!wait_piece(plan, p)) return -1;
        if (!piece_sound(p)) {
            start_redo(plan, true);
            return 2;
        }
        p.on_current = true;
        p.position = 0;
    }
}

// Adds a piece's aggregate state into the plan's.
bool merge_state(QueryPlan *plan, const SetFunction *f, AggregateState &into,
                 const AggregateState &from) {
    into.count += from.count;
    switch (f->function) {
    case 4:
    case 5:
        if (!from.have) break;
        if (!into.have) {
            into.kind = from.kind;
            into.isum = from.isum;
            into.nsum = from.nsum;
        } else if (int64_t sum = 0; into.kind == 0 && from.kind == 0 &&
                                    !__builtin_add_overflow(into.isum, from.isum, &sum)) {
            into.isum = sum;
        } else {
            SQL_NUMERIC_STRUCT add = from.nsum;
            if (from.kind == 0) bigint_to_numeric(from.isum, &add, 38, 0);
            if (into.kind == 0) bigint_to_numeric(into.isum, &into.nsum, 38, 0);
            into.kind = 1;
            if (add_numeric(&into.nsum, &add) != 0)
                return fail_run(plan, "22003", "Numeric value out of range");
        }
        break;
    case 2:
    case 3:
        if (from.best) {
            int32_t c = into.best ? qbd_compare(from.best, into.best) : 0;
            if (!into.best || (f->function == 2 ? c > 0 : c < 0)) {
                Value *better = duplicate_value(plan->run_pool, from.best);
                if (!better) return fail_run(plan, "HY001", "Memory allocation error");
                if (into.best) release_value(plan->run_pool, into.best);
                into.best = better;
            }
        }
        break;
    default:
        break;
    }
    into.have = into.have || from.have;
    return true;
}

// The groups of a parallel aggregate scan, merged piece after piece into
// the plan's; a piece that cannot be used sends the scan sequential from
// its start, the groups so far kept.
bool merge_parallel(QueryPlan *plan, GroupIndex &index) {
    ParallelScan &p = *plan->parallel;
    for (;;) {
        if (p.current == p.morsels.size()) {
            end_parallel(plan);
            return true;
        }
        if (!wait_piece(plan, p)) return false;
        if (plan->statement && check_timeout(plan->statement) != 0) {
            posted_error(plan);
            return false;
        }
        if (!piece_sound(p)) {
            // This piece's rows by the plan's own reader, into the groups.
            start_redo(plan, false);
            if (!group_rows(plan, index)) return false;
            end_redo(p, plan->reader);
            continue;
        }
        ParallelScan::Morsel &m = p.morsels[p.current];
        for (size_t g = 0; g < m.groups.size(); ++g) {
            const Group &from = m.groups[g];
            Group *into = group_of(plan, plan->groups, index, m.keys[g], from.row);
            if (!into) return false;
            for (size_t a = 0; a < plan->aggregates.size(); ++a)
                if (!merge_state(plan, plan->aggregates[a], into->states[a], from.states[a]))
                    return false;
        }
        finish_piece(p);
    }
}

// ---- output -------------------------------------------------------------------------

// A column of the query's own row, read without the evaluator (what its
// column callback would give); null for anything else.
Value *own_column(QueryPlan *plan, const Node *n) {
    if (n->node_type != NODE_COLUMN_NAME) return nullptr;
    const auto *c = as<ColumnName>(n);
    if (c->resolution_words[1] != 0 || !plan->current) return nullptr;
    size_t slot = static_cast<size_t>(c->resolution_words[0] - 1);
    return slot < plan->current->size() ? (*plan->current)[slot] : plan->null_slot;
}

// Evaluates the select list of the current row into out, and with
// with_keys the sort keys that are no select item after it.
bool project(QueryPlan *plan, MemHandle *pool, std::vector<Value *> &out, bool with_keys) {
    out.resize(plan->items.size());
    for (size_t i = 0; i < plan->items.size(); ++i) {
        if (Value *v = own_column(plan, plan->items[i])) {
            out[i] = v;
            continue;
        }
        if (!eval_value(plan, plan->items[i], pool, &out[i])) return false;
    }
    if (with_keys)
        for (const QueryPlan::Sort &s : plan->order) {
            if (!s.key) continue;
            Value *v = nullptr;
            if (!eval_value(plan, s.key, pool, &v)) return false;
            out.push_back(v);
        }
    return true;
}

bool new_distinct(QueryPlan *plan, const std::vector<Value *> &row, size_t width) {
    std::string key;
    for (size_t i = 0; i < width; ++i)
        append_key(key, row[i]);
    return plan->distinct_seen.insert(key).second;
}

// The sort keys of the plan's output rows (the select list, then the sort
// keys outside it); false when a key is outside the select list.
bool output_keys(const QueryPlan *plan, std::vector<RowSorter::Key> &keys, size_t &width) {
    width = plan->columns.size();
    bool items_only = true;
    for (const QueryPlan::Sort &s : plan->order) {
        keys.push_back({s.key ? width++ : static_cast<size_t>(s.item), s.descending});
        items_only = items_only && !s.key;
    }
    return items_only;
}

// Starts the sorter for the plan's output rows.  DISTINCT over rows sorted
// on select items only drops its repeats as they leave the sort (rows
// numbered as they come, the number their last column), so that no key of
// every row is held; a second sort on the keys and that number then gives
// the order of before: by the keys, ties in the order of first arrival.
// With a key outside the select list the seen set drops repeats on the way
// in.
bool start_output(QueryPlan *plan, bool distinct) {
    std::vector<RowSorter::Key> keys;
    size_t width = 0;
    bool items_only = output_keys(plan, keys, width);
    plan->sort_distinct = distinct && !plan->order.empty() && items_only;
    plan->buffered = true;
    plan->output_rows = &plan->sorter;
    EngineError e;
    if (plan->sort_distinct) {
        plan->arrival = qbd_new_value(plan->run_pool, 0);
        if (!plan->arrival) return fail_run(plan, "HY001", "Memory allocation error");
        set_number_fields(plan->arrival, VT_BIGINT);
        plan->arrivals = 0;
        ++width;
    }
    if (!plan->sorter.start(plan->run_pool, width, std::move(keys),
                            plan->sort_distinct ? plan->columns.size() : 0, plan->sort_memory, e))
        return fail_run(plan, e.sqlstate.c_str(), e.message);
    return true;
}

// One output row into the sorter, unless the seen set knows it.
bool buffer_row(QueryPlan *plan, const std::vector<Value *> &row, bool distinct) {
    if (distinct && !plan->sort_distinct && !new_distinct(plan, row, plan->columns.size()))
        return true;
    EngineError e;
    const std::vector<Value *> *cells = &row;
    if (plan->sort_distinct) {
        plan->numbered.assign(row.begin(), row.end());
        plan->arrival->data.bigint = plan->arrivals++;
        plan->numbered.push_back(plan->arrival);
        cells = &plan->numbered;
    }
    if (!plan->sorter.add(cells->data(), e)) return fail_run(plan, e.sqlstate.c_str(), e.message);
    return true;
}

bool finish_output(QueryPlan *plan) {
    EngineError e;
    if (!plan->sorter.finish(e)) return fail_run(plan, e.sqlstate.c_str(), e.message);
    if (!plan->sort_distinct) return true;
    // The distinct rows, back to the order of the keys and first arrival.
    std::vector<RowSorter::Key> keys;
    size_t width = 0;
    output_keys(plan, keys, width);
    keys.push_back({width, false});
    if (!plan->resort.start(plan->run_pool, width + 1, std::move(keys), 0, plan->sort_memory, e))
        return fail_run(plan, e.sqlstate.c_str(), e.message);
    for (;;) {
        int got = plan->sorter.next(e);
        if (got < 0) return fail_run(plan, e.sqlstate.c_str(), e.message);
        if (got == 0) break;
        if (!plan->resort.add(plan->sorter.row(), e))
            return fail_run(plan, e.sqlstate.c_str(), e.message);
    }
    plan->sorter.reset();
    if (!plan->resort.finish(e)) return fail_run(plan, e.sqlstate.c_str(), e.message);
    plan->output_rows = &plan->resort;
    return true;
}

// Buffers every output row of the plan (aggregates, ORDER BY).
bool fill_output(QueryPlan *plan) {
    if (!start_output(plan, plan->distinct)) return false;
    std::vector<Value *> row;
    if (plan->aggregate) {
        GroupIndex index;
        plan->groups.clear();
        if (plan->parallel && plan->parallel->mode == ParallelScan::Mode::aggregate &&
            !merge_parallel(plan, index))
            return false;
        if (!group_rows(plan, index)) return false;
        if (plan->groups.empty() && plan->group_by.empty()) {
            Group group;
            group.row.assign(plan->width, plan->null_slot);
            group.states.resize(plan->aggregates.size());
            plan->groups.push_back(std::move(group));
        }
        for (Group &group : plan->groups) {
            plan->current = &group.row;
            plan->current_group = &group;
            fresh_pool(plan, plan->eval_pool);
            if (plan->having) {
                int32_t t = TV_UNKNOWN;
                if (!eval_truth(plan, plan->having, plan->eval_pool, &t)) return false;
                if (t != TV_TRUE) continue;
            }
            if (!project(plan, plan->eval_pool, row, true) ||
                !buffer_row(plan, row, plan->distinct))
                return false;
        }
        plan->current = &plan->slots;
        plan->current_group = nullptr;
    } else {
        for (;;) {
            fresh_pool(plan, plan->eval_pool);
            int got = next_combined(plan);
            if (got < 0) return false;
            if (got == 0) break;
            if (!project(plan, plan->eval_pool, row, true) ||
                !buffer_row(plan, row, plan->distinct))
                return false;
        }
    }
    return finish_output(plan);
}

bool open_plan(QueryPlan *plan, StmtContext *statement, MemHandle *pool, Value **parameters,
               int32_t count, EngineError *error) {
    close_plan(plan);
    plan->error = error;
    plan->statement = statement;
    plan->parameters = parameters;
    plan->parameter_count = count;
    plan->run_pool = qb_mem_alloc_handle(pool);
    if (!plan->run_pool) return fail_run(plan, "HY001", "Memory allocation error");
    plan->null_slot = make_null(plan->run_pool);
    fresh_pool(plan, plan->eval_pool);
    if (!plan->null_slot || !plan->eval_pool)
        return fail_run(plan, "HY001", "Memory allocation error");
    plan->distinct_seen.clear();
    plan->buffered = false;
    plan->started = true;
    if (plan->is_union) {
        plan->union_side = 0;
        if (!open_plan(plan->left.get(), statement, plan->run_pool, parameters, count, error) ||
            !open_plan(plan->right.get(), statement, plan->run_pool, parameters, count, error))
            return false;
        if (!plan->order.empty()) {
            if (!start_output(plan, !plan->union_all)) return false;
            for (QueryPlan *side : {plan->left.get(), plan->right.get()}) {
                for (;;) {
                    int got = next_row(side);
                    if (got < 0) return false;
                    if (got == 0) break;
                    if (!buffer_row(plan, side->out_row, !plan->union_all)) return false;
                }
            }
            return finish_output(plan);
        }
        return true;
    }
    plan->slots.assign(plan->width, plan->null_slot);
    plan->current = &plan->slots;
    plan->current_group = nullptr;
    plan->level = 0;
    plan->right_phase = false;
    plan->right_position = 0;
    plan->rows_read = 0;
    plan->data_rows = 0;
    plan->row_number = -1;
    plan->row_start = 0;
    if (plan->relations.empty())
        return fail_run(plan, "HYC00", "A query without FROM is not supported");
    for (size_t r = 1; r < plan->relations.size(); ++r)
        if (!materialise(plan, *plan->relations[r])) return false;
    Relation &first = *plan->relations[0];
    if (first.derived) {
        if (!open_plan(first.derived.get(), statement, plan->run_pool, parameters, count, error))
            return false;
    } else {
        std::string message;
        if (!plan->reader.open(first.info.path, first.info.options, message))
            return fail_run(plan, "HY000", message);
        first.reuse_pool = qb_mem_alloc_handle(plan->run_pool);
        if (!first.reuse_pool) return fail_run(plan, "HY001", "Memory allocation error");
        first.reuse.assign(first.info.columns.size(), nullptr);
        first.reuse_room.assign(first.info.columns.size(), 0);
        start_parallel(plan);
    }
    if (plan->aggregate || !plan->order.empty()) return fill_output(plan);
    return true;
}

int next_row(QueryPlan *plan) {
    if (!plan->started) return 0;
    if (plan->buffered) {
        EngineError e;
        int got = plan->output_rows->next(e);
        if (got < 0) {
            fail_run(plan, e.sqlstate.c_str(), e.message);
            return -1;
        }
        if (got == 0) return 0;
        Value *const *row = plan->output_rows->row();
        plan->out_row.assign(row, row + plan->columns.size());
        return 1;
    }
    if (plan->is_union) {
        for (;;) {
            QueryPlan *side = plan->union_side == 0 ? plan->left.get() : plan->right.get();
            int got = next_row(side);
            if (got < 0) return -1;
            if (got == 0) {
                if (plan->union_side == 0) {
                    plan->union_side = 1;
                    continue;
                }
                return 0;
            }
            if (!plan->union_all && !new_distinct(plan, side->out_row, side->out_row.size()))
                continue;
            plan->out_row = side->out_row;
            return 1;
        }
    }
    for (;;) {
        fresh_pool(plan, plan->eval_pool);
        if (!plan->eval_pool) return fail_run(plan, "HY001", "Memory allocation error") ? 0 : -1;
        int got = next_combined(plan);
        if (got <= 0) return got;
        if (!project(plan, plan->eval_pool, plan->out_row, false)) return -1;
        if (plan->distinct && !new_distinct(plan, plan->out_row, plan->out_row.size())) continue;
        return 1;
    }
}

// Closes the plan and every plan inside it, inner ones first: an inner
// plan's pools are children of this plan's, so they go while both are
// alive, whatever state an error left the inner plan in.
void close_plan(QueryPlan *plan) {
    plan->parallel.reset(); // its workers read this plan's file and expressions
    if (plan->left) close_plan(plan->left.get());
    if (plan->right) close_plan(plan->right.get());
    for (const auto &sub : plan->subqueries)
        close_plan(sub.get());
    for (const auto &rel : plan->relations)
        if (rel->derived) close_plan(rel->derived.get());
    plan->reader.close();
    for (auto &rel : plan->relations) {
        rel->rows.clear();
        rel->hash.clear();
        rel->hash_double.clear();
        rel->nan_rows.clear();
        rel->matched.clear();
        rel->reuse.clear();
        rel->reuse_room.clear();
        rel->reuse_pool = nullptr; // released with the run pool
    }
    plan->sorter.reset();
    plan->resort.reset();
    plan->output_rows = nullptr;
    plan->groups.clear();
    plan->distinct_seen.clear();
    plan->out_row.clear();
    plan->slots.clear();
    plan->release_pools();
    plan->started = false;
}

// Every row of a sub-plan, first copies made in pool.  The sub-plan is
// closed however it ends: its pools live in pools of the parent's (pool is
// often the parent's row pool) that are released without it.
bool run_to_rows(QueryPlan *sub, QueryPlan *parent, MemHandle *pool,
                 std::vector<std::vector<Value *>> &rows, size_t limit) {
    bool ok = open_plan(sub, parent->statement, pool, parent->parameters, parent->parameter_count,
                        parent->error);
    while (ok && rows.size() < limit) {
        int got = next_row(sub);
        if (got < 0) ok = false;
        if (got <= 0) break;
        std::vector<Value *> row;
        for (Value *v : sub->out_row) {
            Value *copy = duplicate_value(pool, v);
            if (!copy) {
                ok = fail_run(parent, "HY001", "Memory allocation error");
                break;
            }
            row.push_back(copy);
        }
        if (ok) rows.push_back(std::move(row));
    }
    close_plan(sub);
    return ok;
}

// ---- subqueries ---------------------------------------------------------------------

int32_t subquery_answer(QueryPlan *plan, QueryPlan *sub, int32_t question, const Value *operand,
                        int32_t op, Value **scalar) {
    // 1 more row than needed tells a scalar subquery with two rows.
    size_t limit = question == QBD_SUBQUERY_EXISTS   ? 1
                   : question == QBD_SUBQUERY_SCALAR ? 2
                                                     : SIZE_MAX;
    std::vector<std::vector<Value *>> rows;
    if (!run_to_rows(sub, plan, plan->eval_pool, rows, limit)) return -2;
    if (question == QBD_SUBQUERY_SCALAR) {
        if (rows.size() > 1) {
            PostError(plan->statement->diagnostics, 1, 0, nullptr, 0, 0, "ISO 9075", "21000",
                      "Cardinality violation: a scalar subquery returned more than one row");
            posted_error(plan);
            return -2;
        }
        *scalar = rows.empty() ? plan->null_slot : rows[0][0];
        return 0;
    }
    if (question == QBD_SUBQUERY_EXISTS) return rows.empty() ? TV_FALSE : TV_TRUE;
    bool operand_null = !operand || operand->null_indicator == -1 || operand->value_type == VT_NULL;
    int32_t result = question == QBD_SUBQUERY_ALL ? TV_TRUE : TV_FALSE;
    for (const auto &row : rows) {
        const Value *v = row[0];
        int32_t t;
        if (operand_null || v->null_indicator == -1 || v->value_type == VT_NULL) {
            t = TV_UNKNOWN;
        } else {
            int32_t c = qbd_compare(operand, v);
            bool holds = op == OP_EQ   ? c == 0
                         : op == OP_NE ? c != 0
                         : op == OP_LT ? c < 0
                         : op == OP_LE ? c <= 0
                         : op == OP_GT ? c > 0
                                       : c >= 0;
            t = holds ? TV_TRUE : TV_FALSE;
        }
        if (question == QBD_SUBQUERY_ALL) {
            if (t == TV_FALSE) return TV_FALSE;
            if (t == TV_UNKNOWN) result = TV_UNKNOWN;
        } else {
            if (t == TV_TRUE) return TV_TRUE;
            if (t == TV_UNKNOWN) result = TV_UNKNOWN;
        }
    }
    return result;
}

// ---- the evaluator's callbacks: frames that hold nothing to destroy -----------------

Value *column_callback(QbdEvalContext *c, const ColumnName *column) {
    QueryPlan *plan = reinterpret_cast<EvalCtx *>(c)->plan;
    for (intptr_t d = 0; d < column->resolution_words[1] && plan->outer; ++d)
        plan = plan->outer;
    size_t slot = static_cast<size_t>(column->resolution_words[0] - 1);
    if (!plan->current || slot >= plan->current->size()) return plan->null_slot;
    return (*plan->current)[slot];
}

Value *aggregate_callback(QbdEvalContext *c, const SetFunction *function) {
    Value *v = aggregate_value(reinterpret_cast<EvalCtx *>(c)->plan, function);
    if (!v) eval_error_exit(&c->env, "ISO 9075", "42000", "A set function is not allowed here");
    return v;
}

Value *subquery_callback(QbdEvalContext *c, const Node *query, int32_t question,
                         const Value *operand, int32_t op) {
    QueryPlan *plan = reinterpret_cast<EvalCtx *>(c)->plan;
    auto found = plan->subquery_of.find(query);
    QueryPlan *sub = found == plan->subquery_of.end() ? nullptr : found->second;
    if (!sub) eval_error_exit(&c->env, "ISO 9075", "HYC00", "Optional feature not implemented");
    Value *scalar = nullptr;
    int32_t answer = subquery_answer(plan, sub, question, operand, op, &scalar);
    if (answer == -2) {
        // The diagnostic is posted: leave the evaluation as its exit would.
        if (!plan->error || !plan->error->posted)
            eval_error_exit(&c->env, "ISO 9075",
                            plan->error && !plan->error->sqlstate.empty()
                                ? plan->error->sqlstate.c_str()
                                : "HY000",
                            plan->error ? plan->error->message.c_str() : "Subquery failed");
        c->env.result_code = -1;
        longjmp(c->env.jump, -1);
    }
    if (question == QBD_SUBQUERY_SCALAR) return scalar;
    Value *v = qbd_new_value(c->env.pool, 0);
    if (!v) eval_error_exit(&c->env, "ODBC 3.0", "HY001", "Memory allocation error");
    v->null_indicator = 0;
    return set_trivalue_in_value(v, answer);
}

Value *convert_callback(QbdEvalContext *c, const Value *value, const DataType *type,
                        int32_t sql_type) {
    Value *out = nullptr;
    QbdConvStatus status{};
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    if (type) {
        size = type->length > 0 ? static_cast<SQLULEN>(type->length) : 0;
        if (type->precision_scale) {
            size = static_cast<SQLULEN>(as<PrecisionScale>(type->precision_scale)->precision);
            digits = static_cast<SQLSMALLINT>(as<PrecisionScale>(type->precision_scale)->scale);
        }
        if (sql_type == SQL_TYPE_TIME || sql_type == SQL_TYPE_TIMESTAMP)
            digits = static_cast<SQLSMALLINT>(type->seconds_precision);
    }
    if ((sql_type == SQL_NUMERIC || sql_type == SQL_DECIMAL) && size == 0) size = 38;
    if (value->null_indicator == -1 || value->value_type == VT_NULL) {
        if (qbd_c_to_value(nullptr, SQL_NULL_DATA, SQL_C_CHAR, 0, 0,
                           static_cast<SQLSMALLINT>(sql_type), size, digits, c->env.pool, &out,
                           &status) != SQL_ERROR &&
            out)
            return out;
        eval_error_exit(&c->env, "ISO 9075", status.sqlstate[0] ? status.sqlstate : "HY000",
                        status.message);
    }
    // A number or a date-time converts from its own C form, so a cast
    // drops a fraction (01S07 is only a warning) where text would be cut
    // (22001), and nothing goes through text on the way.
    const void *c_data = nullptr;
    SQLSMALLINT c_precision = 0, c_scale = 0;
    SQLSMALLINT c_type = qbd_value_c_form(value, &c_data, &c_precision, &c_scale);
    // A cast to DATE or TIME takes that part of a timestamp; a parameter's
    // conversion would refuse the rest (22008) instead.
    SQL_DATE_STRUCT date_part;
    SQL_TIME_STRUCT time_part;
    if (value->value_type == VT_TIMESTAMP && sql_type == SQL_TYPE_DATE) {
        const SQL_TIMESTAMP_STRUCT &ts = value->data.timestamp;
        date_part = SQL_DATE_STRUCT{ts.year, ts.month, ts.day};
        c_type = SQL_C_TYPE_DATE;
        c_data = &date_part;
    } else if (value->value_type == VT_TIMESTAMP && sql_type == SQL_TYPE_TIME) {
        const SQL_TIMESTAMP_STRUCT &ts = value->data.timestamp;
        time_part = SQL_TIME_STRUCT{ts.hour, ts.minute, ts.second};
        c_type = SQL_C_TYPE_TIME;
        c_data = &time_part;
    }
    if (c_data &&
        !(sql_type == SQL_CHAR || sql_type == SQL_VARCHAR || sql_type == SQL_LONGVARCHAR ||
          sql_type == SQL_WCHAR || sql_type == SQL_WVARCHAR || sql_type == SQL_WLONGVARCHAR)) {
        SQLRETURN rc = qbd_c_to_value(c_data, 0, c_type, c_precision, c_scale,
                                      static_cast<SQLSMALLINT>(sql_type), size, digits, c->env.pool,
                                      &out, &status);
        if (rc == SQL_ERROR || !out)
            eval_error_exit(&c->env, "ISO 9075", status.sqlstate[0] ? status.sqlstate : "22018",
                            status.message[0] ? status.message
                                              : "Invalid character value for cast");
        return out;
    }
    char buffer[QB_VALUE_TEXT_SIZE];
    const char *text = buffer;
    size_t length = 0;
    if (value->value_type == VT_STRING) {
        text = value->data.text ? value->data.text : "";
        length = value->length > 0 ? static_cast<size_t>(value->length) : std::strlen(text);
    } else {
        value_as_text_ex_n(value, buffer, sizeof buffer, &length, "", "", "", "", "", "", "", "",
                           0);
        length = std::strlen(buffer);
    }
    SQLRETURN rc = qbd_c_to_value(text, static_cast<SQLLEN>(length), SQL_C_CHAR, 0, 0,
                                  static_cast<SQLSMALLINT>(sql_type), size, digits, c->env.pool,
                                  &out, &status);
    if (rc == SQL_ERROR || !out)
        eval_error_exit(&c->env, "ISO 9075", status.sqlstate[0] ? status.sqlstate : "22018",
                        status.message[0] ? status.message : "Invalid character value for cast");
    return out;
}

} // namespace

// ---- the interface ----------------------------------------------------------------------

Query::Query() : plan_(std::make_unique<QueryPlan>()) {}

Query::~Query() {
    if (plan_) close_plan(plan_.get());
    if (nodes_pool_) qb_mem_release_handle(nodes_pool_);
}

std::unique_ptr<Query> Query::prepare(Node *statement, const std::string &directory,
                                      const CsvOptions &options, EngineError &error) {
    std::unique_ptr<Query> q(new Query());
    q->nodes_pool_ = qb_mem_alloc_handle(nullptr);
    if (!q->nodes_pool_) {
        error.sqlstate = "HY001";
        error.message = "Memory allocation error";
        return nullptr;
    }
    q->plan_->directory = directory;
    q->plan_->options = options;
    Binder binder{error, q->nodes_pool_, {}};
    if (!binder.bind_query(*q->plan_, statement)) return nullptr;
    return q;
}

const std::vector<OutputColumn> &Query::columns() const {
    return plan_->columns;
}

bool Query::open(StmtContext *statement, MemHandle *pool, Value **parameters,
                 int32_t parameter_count, EngineError &error) {
    plan_->top = true;
    return open_plan(plan_.get(), statement, pool, parameters, parameter_count, &error);
}

namespace {

// Points the plan and every plan inside it at the caller's error of this
// call: inner plans that stay open across calls (the sides of a UNION, a
// streamed derived table) would otherwise report into the error open() was
// given, long gone by then.
void aim_errors(QueryPlan *plan, EngineError *error) {
    plan->error = error;
    for (QueryPlan *side : {plan->left.get(), plan->right.get()})
        if (side) aim_errors(side, error);
    for (const auto &rel : plan->relations)
        if (rel->derived) aim_errors(rel->derived.get(), error);
    for (const auto &sub : plan->subqueries)
        aim_errors(sub.get(), error);
}

} // namespace

int Query::next(EngineError &error) {
    aim_errors(plan_.get(), &error);
    return next_row(plan_.get());
}

Value *Query::value(size_t column) const {
    return column < plan_->out_row.size() ? plan_->out_row[column] : nullptr;
}

void Query::close() {
    close_plan(plan_.get());
}

namespace {

void set_sort_memory_of(QueryPlan *plan, size_t bytes) {
    plan->sort_memory = bytes;
    for (QueryPlan *side : {plan->left.get(), plan->right.get()})
        if (side) set_sort_memory_of(side, bytes);
    for (const auto &rel : plan->relations)
        if (rel->derived) set_sort_memory_of(rel->derived.get(), bytes);
    for (const auto &sub : plan->subqueries)
        set_sort_memory_of(sub.get(), bytes);
}

} // namespace

void Query::set_sort_memory(size_t bytes) {
    set_sort_memory_of(plan_.get(), bytes);
}

void Query::set_parallel(size_t threads, uint64_t piece_bytes) {
    plan_->parallel_threads = threads;
    plan_->parallel_piece = piece_bytes;
}

} // namespace qbcsv

namespace qbcsv {

// The scan counts every record it reads in rows_read, the header row too;
// the current row is the last one read.
bool Query::current_row(RowPosition &position) const {
    const QueryPlan *plan = plan_.get();
    if (plan->is_union || plan->relations.size() != 1 || plan->relations[0]->derived ||
        plan->aggregate || !plan->group_by.empty() || plan->distinct || !plan->order.empty())
        return false;
    const Relation &rel = *plan->relations[0];
    position.table = rel.info.name;
    position.path = rel.info.path;
    position.row = -1;
    position.fields = nullptr;
    if (!plan->started || plan->row_number < 0) return true;
    position.row = plan->row_number;
    if (plan->reader.descriptor() >= 0 && plan->reader.row_offset() == plan->row_start &&
        !plan->fields.empty()) {
        position.fields = &plan->fields; // the row the reader just read
        return true;
    }
    // A row a parallel scan's worker read: read again from where it starts.
    std::string error;
    if (plan->reader.descriptor() < 0 ||
        !plan->position_reader.open_range(plan->reader.descriptor(), rel.info.path,
                                          rel.info.options, plan->row_start, UINT64_MAX, error) ||
        !plan->position_reader.next(plan->position_fields))
        return true; // fields stay null: no positioned statement can trust the row
    position.fields = &plan->position_fields;
    return true;
}

} // namespace qbcsv
