// The SQL-92 printer against a hand-written appender: a SELECT of 200
// columns with a WHERE of 100 predicates printed through the callback into
// the caller's growing buffer, against code that knows the statement's shape
// and appends the same text with memcpy and std::to_chars into a buffer of
// the same kind.  The ratio is the cost of walking the tree and of the
// callback interface.
#include <charconv>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "paired.h"
#include "qbsupp/parsetree.h"

namespace {

// Builds the tree in a pool the way the drivers' parser does.
class Builder {
  public:
    // The pool owns the nodes made here and names_ owns the texts they point to, so a tree must
    // not be used after its Builder is gone.
    Builder() : pool_(qb_mem_alloc_handle(nullptr)) {}
    ~Builder() { qb_mem_release_handle(pool_); }
    // A copy would hold the same pool and release it a second time.
    Builder(const Builder &) = delete;
    Builder &operator=(const Builder &) = delete;

    // Nothing checks that node_type belongs to T; the caller must pair them correctly. Fields a
    // caller leaves unset rely on newNode clearing the block, as append does when it reads the
    // list field of a fresh node.
    template <class T> T *make(int32_t node_type) {
        return static_cast<T *>(newNode(sizeof(T), node_type, pool_));
    }
    Node *id(const std::string &name) {
        auto *n = make<Identifier>(NODE_IDENTIFIER);
        names_.push_back(name);
        // The node keeps a pointer into the stored string. Short strings hold their characters
        // inside the object itself, so a container that moved its elements would leave this
        // pointer dangling.
        n->name = names_.back().data();
        return node(n);
    }
    Node *column(const std::string &table, const std::string &name) {
        auto *n = make<ColumnName>(NODE_COLUMN_NAME);
        n->table = id(table);
        n->column = id(name);
        return node(n);
    }
    // Starts a list when given null, so callers can begin with a null pointer but must keep the
    // returned node. ListAppend's result is stored back because the first append has no existing
    // list to extend.
    Node *append(Node *list, Node *element) {
        if (!list) list = node(make<ListNode>(NODE_LIST));
        auto *l = reinterpret_cast<ListNode *>(list);
        l->list = ListAppend(element, l->list, pool_);
        return list;
    }
    Node *op(int32_t kind, int32_t code, Node *left, Node *right) {
        auto *n = make<Expression>(NODE_EXPRESSION);
        n->kind = kind;
        n->operator_code = code;
        n->left = left;
        n->right = right;
        return node(n);
    }
    Node *literal(int32_t kind, const std::string &token) {
        names_.push_back(token);
        return node(MakeLiteral(kind, names_.back().data(), pool_));
    }
    // The digits live in a temporary that ends with this statement, so this depends on MakeInteger
    // not keeping the pointer; literal, by contrast, stores its token in names_ first.
    Node *integer(int i) { return node(MakeInteger(std::to_string(i).c_str(), pool_)); }
    MemHandle *pool() const { return pool_; }
    static Node *node(void *n) { return static_cast<Node *>(n); }

  private:
    MemHandle *pool_;
    std::deque<std::string> names_; // a deque never moves its elements
};

// SELECT DISTINCT t.c0, ..., t.c199 FROM t x WHERE p0 AND ... AND p99, the
// predicates a mix of comparisons with integers, strings and doubles, LIKE
// and IS NULL.
Node *wide_select(Builder &b) {
    Node *columns = nullptr;
    for (int i = 0; i < 200; ++i)
        columns = b.append(columns, b.column("t", "column_" + std::to_string(i)));
    // The predicates are folded to the left: p0 AND p1 becomes the left operand of the AND with
    // p2, and so on. That makes 99 nested AND nodes, and append_wide_select has to reproduce their
    // brackets.
    Node *where = nullptr;
    for (int i = 0; i < 100; ++i) {
        Node *c = b.column("t", "column_" + std::to_string(i));
        Node *predicate;
        // Gives 20 predicates of each of the five kinds. A change here needs the same change in
        // the switch of append_wide_select, or the benchmark stops with an error.
        switch (i % 5) {
        case 0:
            predicate = b.op(EXPR_OPERATOR, OP_EQ, c, b.integer(i * 37));
            break;
        case 1:
            predicate = b.op(EXPR_OPERATOR, OP_NE, c,
                             b.literal(LIT_STRING, "'it''s " + std::to_string(i) + "'"));
            break;
        case 2: {
            Value *d = MakeFloat("2.5", b.pool());
            // Adding a whole number to 2.5 stays exact in binary, so the decimal text is short:
            // predicate 2 compares with 4.5, predicate 7 with 9.5.
            d->data.real += i;
            predicate = b.op(EXPR_OPERATOR, OP_LT, c, Builder::node(d));
            break;
        }
        case 3: {
            auto *like = b.make<LikePredicate>(NODE_LIKE_PREDICATE);
            like->operand = c;
            like->pattern = b.literal(LIT_STRING, "'abc%'");
            predicate = Builder::node(like);
            break;
        }
        default: {
            auto *null = b.make<NullPredicate>(NODE_NULL_PREDICATE);
            null->operand = c;
            null->negated = 1;
            predicate = Builder::node(null);
            break;
        }
        }
        where = where ? b.op(EXPR_AND, 0, where, predicate) : predicate;
    }
    auto *ref = b.make<TableReference>(NODE_TABLE_REFERENCE);
    auto *name = b.make<TableName>(NODE_TABLE_NAME);
    name->table = b.id("t");
    ref->table_name = Builder::node(name);
    ref->correlation_name = b.id("x");
    auto *prolog = b.make<SelectProlog>(NODE_SELECT_PROLOG);
    prolog->set_quantifier = 2;
    prolog->select_list = columns;
    prolog->from_list = b.append(nullptr, Builder::node(ref));
    prolog->where_condition = where;
    auto *spec = b.make<QuerySpecification>(NODE_QUERY_SPECIFICATION);
    spec->prolog = Builder::node(prolog);
    auto *select = b.make<SelectStatement>(NODE_SELECT_STATEMENT);
    select->query = Builder::node(spec);
    return Builder::node(select);
}

int append(const char *piece, void *buffer) {
    static_cast<std::string *>(buffer)->append(piece);
    return 0;
}

// The text of wide_select written directly: literal pieces by memcpy, the
// numbers by std::to_chars.
class Appender {
  public:
    explicit Appender(std::string &out) : out_(out) {}
    // Takes string literals only as arrays, so the length is known at compile time; N counts the
    // terminating null, which must not go into the text.
    template <size_t N> Appender &operator<<(const char (&text)[N]) {
        out_.append(text, N - 1);
        return *this;
    }
    Appender &operator<<(const std::string &text) {
        out_.append(text);
        return *this;
    }
    Appender &operator<<(int i) {
        char digits[16];
        auto r = std::to_chars(digits, digits + sizeof digits, i);
        out_.append(digits, static_cast<size_t>(r.ptr - digits));
        return *this;
    }
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // at most 24 characters, so 32 are enough.
    Appender &operator<<(double d) {
        char digits[32];
        auto r = std::to_chars(digits, digits + sizeof digits, d);
        out_.append(digits, static_cast<size_t>(r.ptr - digits));
        return *this;
    }

  private:
    std::string &out_;
};

// Adds to whatever out already holds, so callers clear it first; names must have at least 200
// entries.
void append_wide_select(std::string &out, const std::vector<std::string> &names) {
    Appender a(out);
    a << " SELECT DISTINCT ";
    for (int i = 0; i < 200; ++i) {
        if (i) a << ", ";
        a << "t." << names[i];
    }
    a << " FROM t x WHERE ";
    // In the left-folded tree each AND opens its bracket before its left operand, so all 99 come
    // first. Three predicates would read "( ( p0 AND p1) AND p2)", with one bracket closed after
    // each predicate but the first.
    for (int i = 1; i < 100; ++i)
        a << "( ";
    for (int i = 0; i < 100; ++i) {
        if (i) a << " AND ";
        switch (i % 5) {
        case 0:
            // The spacing follows the printer exactly: two blanks before the bracket after
            // integers and strings, one after doubles. The texts are compared byte for byte.
            a << "( t." << names[i] << " = " << i * 37 << "  )";
            break;
        case 1: // the literal keeps its doubled quote and prints it doubled again
            a << "( t." << names[i] << " <> 'it''''s " << i << "'  )";
            break;
        case 2:
            a << "( t." << names[i] << " < " << 2.5 + i << " )";
            break;
        case 3:
            a << "t." << names[i] << " LIKE 'abc%' ";
            break;
        default:
            a << "t." << names[i] << " IS NOT NULL";
            break;
        }
        if (i) a << ")";
    }
}

void BM_PrintWideSelect(benchmark::State &state) {
    Builder b;
    Node *select = wide_select(b);
    std::string printed;
    sql92_print_expression(select, append, &printed);
    const std::string text = printed;
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i)
        names.push_back("column_" + std::to_string(i));
    std::string appended;
    append_wide_select(appended, names);
    // The ratio means something only if both sides produce the same bytes, so a difference ends
    // the benchmark before any timing.
    if (appended != text) {
        state.SkipWithError("the appender's text differs from the printed text");
        return;
    }
    long pieces = 0;
    // Counts the callback calls for one statement; the comma expression increments the counter and
    // then returns 0, as append does.
    sql92_print_expression(
        select, [](const char *, void *count) { return ++*static_cast<long *>(count), 0; },
        &pieces);
    qbbench::paired(
        state,
        [&] {
            printed.clear(); // the caller's buffer, grown on the first statement
            sql92_print_expression(select, append, &printed);
            benchmark::DoNotOptimize(printed.data());
        },
        [&] {
            // The string has already grown to full size in the check above, so this side does not
            // pay for growth during the measurement either.
            appended.clear();
            append_wide_select(appended, names);
            benchmark::DoNotOptimize(appended.data());
            benchmark::ClobberMemory();
        },
        8);
    // printed now holds the last measured statement, so this catches a printer whose output
    // depends on earlier calls.
    if (printed != text) state.SkipWithError("the printed text changed between runs");
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["pieces"] = static_cast<double>(pieces);
    state.counters["goal"] = 3.0;
}
BENCHMARK(BM_PrintWideSelect);

} // namespace

BENCHMARK_MAIN();
