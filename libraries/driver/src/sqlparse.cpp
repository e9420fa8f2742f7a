// The kit's SQL parser: recursive descent over the tokens, building the
// support library's parse-tree records in the caller's pool.
//
// Errors are thrown as SyntaxError (or std::bad_alloc when a node cannot
// be made) and caught once, at the C entry point; the parser's frames hold
// only C++ objects whose destructors run as the exception passes, and no
// library call that can take the evaluation error exit happens here.
// Left-deep chains (a + b + c ..., x OR y OR z ..., NOT NOT ...) are built
// in loops; only nesting (parentheses, subqueries, CASE, calls) recurses,
// and that is bounded by QBD_PARSE_MAX_DEPTH.
#include "qbdriver/sqlparse.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sql.h>
#include <sqlext.h>

#include "qbsupp/functions.h"
#include "qbsupp/list.h"
#include "qbsupp/numeric.h"
#include "sqlparse_lex.h"

namespace qbdriver::sql {
namespace {

// Words that end an expression or a table reference, so they are never
// taken as an implicit alias or a bare column name.
constexpr const char *reserved_words[] = {
    "ALL",    "AND",    "ANY",      "AS",     "ASC",     "BETWEEN", "BY",     "CASE",      "CROSS",
    "DELETE", "DESC",   "DISTINCT", "ELSE",   "END",     "ESCAPE",  "EXCEPT", "EXISTS",    "FOR",
    "FROM",   "FULL",   "GROUP",    "HAVING", "IN",      "INNER",   "INSERT", "INTERSECT", "INTO",
    "IS",     "JOIN",   "LEFT",     "LIKE",   "NATURAL", "NOT",     "NULL",   "ON",        "OR",
    "ORDER",  "OUTER",  "RIGHT",    "SELECT", "SET",     "SOME",    "THEN",   "UNION",     "UPDATE",
    "USING",  "VALUES", "WHEN",     "WHERE",
};

// Only a bare word can be reserved. A quoted identifier has another token kind and fails the first
// test, so "ORDER" in quotes still serves as a name. This is what stops WHERE in "FROM t WHERE
// ..." from being read as an alias of t.
bool is_reserved(const Token &t) {
    if (t.kind != Tok::identifier) return false;
    for (const char *w : reserved_words)
        if (keyword_equal(t.text, w)) return true;
    return false;
}

struct Counts {
    // Markers met so far. The count after the increment is also the number given to the marker
    // just read, so numbering starts at 1 and follows the order of the text.
    int32_t parameters = 0;
};

// One object parses one statement. Each grammar method starts at the first token of its rule,
// leaves at_ on the first token after it, and returns a node from the pool or throws. Nothing is
// undone on failure, so after a throw the object is only fit to be destroyed. The nodes live in
// the pool and outlast the parser, while the tokens die with it.
class Parser {
  public:
    // The text is held as a view and must stay in place while the parser lives, because fail()
    // cuts the offending words out of it. The tokens are produced here, before a grammar method
    // runs, and are not changed afterwards, so references to them stay good across later calls of
    // next().
    Parser(std::string_view text, MemHandle *pool)
        : text_(text), pool_(pool), tokens_(tokenize(text)) {}

    Node *statement();
    int32_t parameter_count() const { return counts_.parameters; }

  private:
    std::string_view text_;
    MemHandle *pool_;
    std::vector<Token> tokens_;
    // Index of the next unread token. It moves forward through next(); the one step back is in
    // function_call(), for CAST.
    size_t at_ = 0;
    // Current nesting level, changed only by Nest.
    int depth_ = 0;
    Counts counts_;

    // ---- tokens
    const Token &peek(size_t ahead = 0) const {
        size_t i = at_ + ahead;
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }
    // The last token is returned but not stepped over, so reading on at the end keeps giving the
    // same token and at_ stays a valid index.
    const Token &next() {
        const Token &t = tokens_[at_];
        if (at_ + 1 < tokens_.size()) ++at_;
        return t;
    }
    // A keyword is recognised only by its text on a bare identifier token, so whether a word acts
    // as a keyword depends on where the grammar asks for it. Quoted identifiers never match.
    bool is_kw(const char *kw, size_t ahead = 0) const {
        const Token &t = peek(ahead);
        return t.kind == Tok::identifier && keyword_equal(t.text, kw);
    }
    bool is_punct(std::string_view p, size_t ahead = 0) const {
        const Token &t = peek(ahead);
        return t.kind == Tok::punct && t.punct == p;
    }
    bool accept_kw(const char *kw) {
        if (!is_kw(kw)) return false;
        next();
        return true;
    }
    bool accept(std::string_view p) {
        if (!is_punct(p)) return false;
        next();
        return true;
    }
    void expect_kw(const char *kw) {
        if (!accept_kw(kw)) fail();
    }
    void expect(std::string_view p) {
        if (!accept(p)) fail();
    }
    // The byte offset goes into the error for the position, and the token's source text for the
    // message. At the end of the text the latter is left empty, which qbd_parse_sql() turns into
    // "at the end of the text". The reason may be a message or one of the SQLSTATE codes listed
    // there.
    [[noreturn]] void fail(const Token &t, std::string reason = {}) const {
        std::string near =
            t.kind == Tok::end ? std::string() : std::string(text_.substr(t.offset, t.length));
        throw SyntaxError{t.offset, near, std::move(reason)};
    }
    [[noreturn]] void fail() const { fail(peek()); }

    // Scope guard that counts nesting for as long as a recursive rule is running. Rules that can
    // lead back to themselves must pass through one, or deep input would exhaust the stack. A
    // parenthesised value costs two levels, one in primary() and one in subquery_or_condition(),
    // so "((1))" reaches level 5.
    struct Nest {
        Parser &p;
        explicit Nest(Parser &parser) : p(parser) {
            // The throw leaves the constructor, so the destructor does not run and the count stays
            // raised. That has no effect, since the error ends the whole parse.
            if (++p.depth_ > QBD_PARSE_MAX_DEPTH) p.fail(p.peek(), "Statement nested too deeply");
        }
        ~Nest() { --p.depth_; }
        Nest(const Nest &) = delete;
        Nest &operator=(const Nest &) = delete;
    };

    // ---- nodes
    template <class T> T *make(int32_t node_type) {
        void *n = newNode(sizeof(T), node_type, pool_);
        if (!n) throw std::bad_alloc();
        return static_cast<T *>(n);
    }
    static Node *node(void *record) { return static_cast<Node *>(record); }
    // Copies text into the pool with a closing NUL. The copy is needed because the tree outlives
    // the token strings, so a node must not point into a token.
    char *keep(std::string_view s) {
        auto *copy = static_cast<char *>(qb_mem_alloc(pool_, s.size() + 1));
        if (!copy) throw std::bad_alloc();
        std::memcpy(copy, s.data(), s.size());
        copy[s.size()] = '\0';
        return copy;
    }
    // Builds a list node that keeps the order of the vector. ListAppend returns the list to use
    // from then on, so its result has to be stored after each call. An empty vector gives a list
    // node with no list in it, not a null pointer.
    Node *list(const std::vector<Node *> &elements) {
        auto *n = make<ListNode>(NODE_LIST);
        for (Node *e : elements) {
            List *l = ListAppend(e, n->list, pool_);
            if (!l) throw std::bad_alloc();
            n->list = l;
        }
        return node(n);
    }
    // Turns a null from a library maker into std::bad_alloc, so that running out of memory leaves
    // the parser by the same route as in make().
    template <class T> static T *check(T *p) {
        if (!p) throw std::bad_alloc();
        return p;
    }

    // ---- names
    bool at_name(size_t ahead = 0) const {
        const Token &t = peek(ahead);
        return t.kind == Tok::quoted_identifier || (t.kind == Tok::identifier && !is_reserved(t));
    }
    Node *identifier() {
        if (!at_name()) fail();
        const Token &t = next();
        auto *n = make<Identifier>(NODE_IDENTIFIER);
        n->name = keep(t.text);
        // The quoted flag is kept beside the text because the text alone does not show how the
        // name was written.
        n->quoted = t.kind == Tok::quoted_identifier;
        return node(n);
    }
    Node *table_name();
    Node *column_name_list();
    Node *alias();

    // ---- queries
    Node *select_statement();
    Node *query_expression();
    Node *query_term();
    Node *query_specification();
    Node *select_list();
    Node *table_reference();
    Node *table_primary();
    Node *order_by();

    // ---- conditions and expressions
    Node *condition();
    Node *conjunction();
    Node *negation();
    Node *predicate();
    Node *value_expression();
    Node *term();
    Node *factor();
    Node *primary();
    Node *subquery_or_condition();
    Node *escape_sequence();
    Node *function_call(const Token &name, bool in_escape);
    Node *set_function(int32_t code);
    Node *case_expression();
    Node *cast_expression();
    Node *data_type();
    Node *interval_qualifier(int32_t *sql_type = nullptr);
    Node *interval_literal(bool after_keyword);
    Node *datetime_literal(int32_t kind, const Token &quoted);
    Node *number_literal(const Token &t);
    Node *string_literal(const std::string &chars);
    Node *operation(int32_t code, Node *left, Node *right);
    Node *logic(int32_t kind, Node *left, Node *right);
    std::vector<Node *> expression_list();

    // ---- other statements
    Node *insert_statement();
    Node *update_statement();
    Node *delete_statement();
    Node *create_statement();
    Node *drop_statement();
    Node *column_definition();
    Node *table_constraint();
    Node *column_constraints();
};

// ---- statements ---------------------------------------------------------

Node *Parser::statement() {
    Node *s = nullptr;
    if (is_kw("SELECT") || is_punct("("))
        s = select_statement();
    else if (is_kw("INSERT"))
        s = insert_statement();
    else if (is_kw("UPDATE"))
        s = update_statement();
    else if (is_kw("DELETE"))
        s = delete_statement();
    else if (is_kw("CREATE"))
        s = create_statement();
    else if (is_kw("DROP"))
        s = drop_statement();
    else if (accept_kw("COMMIT")) {
        accept_kw("WORK");
        s = node(make<CommitStatement>(NODE_COMMIT));
    } else if (accept_kw("ROLLBACK")) {
        accept_kw("WORK");
        s = node(make<RollbackStatement>(NODE_ROLLBACK));
    } else
        fail();
    // One closing semicolon is allowed. Whatever follows it is an error, so a text holds exactly
    // one statement: "COMMIT; COMMIT" fails at the second word.
    accept(";");
    if (peek().kind != Tok::end) fail();
    return s;
}

// ORDER BY belongs to the statement and not to a query expression, so subqueries, which call
// query_expression() directly, cannot have one. FOR UPDATE wraps the finished select in an outer
// node, and without OF its column list stays unset.
Node *Parser::select_statement() {
    auto *s = make<SelectStatement>(NODE_SELECT_STATEMENT);
    s->query = query_expression();
    if (is_kw("ORDER")) s->order_by = order_by();
    if (accept_kw("FOR")) {
        expect_kw("UPDATE");
        auto *u = make<SelectForUpdate>(NODE_SELECT_FOR_UPDATE);
        u->select = node(s);
        if (accept_kw("OF")) {
            std::vector<Node *> columns;
            do
                columns.push_back(identifier());
            while (accept(","));
            u->columns = list(columns);
        }
        return node(u);
    }
    return node(s);
}

Node *Parser::order_by() {
    expect_kw("ORDER");
    expect_kw("BY");
    std::vector<Node *> keys;
    // A sort key can be an expression, not just a name or number. Ordering is 1 for ASC and 2 for
    // DESC, and keeps its initial value when neither is written, so later code can tell an
    // explicit ASC from none.
    do {
        auto *k = make<SortSpecification>(NODE_SORT_SPECIFICATION);
        k->sort_key = value_expression();
        if (accept_kw("DESC"))
            k->ordering = 2;
        else if (accept_kw("ASC"))
            k->ordering = 1;
        keys.push_back(node(k));
    } while (accept(","));
    return list(keys);
}

// UNION groups to the left: "a UNION b UNION ALL c" becomes (a UNION b) UNION ALL c, the first
// union being the left side of the second. The grouping matters because ALL applies to one step
// only. DISTINCT is accepted as the spelled-out default and leaves no trace.
Node *Parser::query_expression() {
    Node *left = query_term();
    while (accept_kw("UNION")) {
        auto *u = make<QueryExpression>(NODE_QUERY_EXPRESSION);
        u->union_all = accept_kw("ALL") ? 1 : 0;
        if (!u->union_all) accept_kw("DISTINCT");
        u->left = left;
        u->right = query_term();
        left = node(u);
    }
    return left;
}

// Parentheses around a query only steer the grouping. They add no node, so "(SELECT 1)" and
// "SELECT 1" give the same tree.
Node *Parser::query_term() {
    if (accept("(")) {
        Nest nest(*this);
        Node *q = query_expression();
        expect(")");
        return q;
    }
    return query_specification();
}

// The clauses are split over two records: quantifier, select list, FROM and WHERE go into the
// prolog, GROUP BY and HAVING into the specification that holds the prolog. The order of the tests
// is the order in which the clauses must be written. FROM may be left out.
Node *Parser::query_specification() {
    expect_kw("SELECT");
    auto *p = make<SelectProlog>(NODE_SELECT_PROLOG);
    if (accept_kw("DISTINCT"))
        p->set_quantifier = 2;
    else if (accept_kw("ALL"))
        p->set_quantifier = 1;
    p->select_list = select_list();
    if (accept_kw("FROM")) {
        std::vector<Node *> refs;
        do
            refs.push_back(table_reference());
        while (accept(","));
        p->from_list = list(refs);
    }
    if (accept_kw("WHERE")) p->where_condition = condition();
    auto *q = make<QuerySpecification>(NODE_QUERY_SPECIFICATION);
    q->prolog = node(p);
    if (accept_kw("GROUP")) {
        expect_kw("BY");
        q->group_by = list(expression_list());
    }
    if (accept_kw("HAVING")) q->having_condition = condition();
    return node(q);
}

Node *Parser::select_list() {
    // A lone star is represented by a null list, so code that walks the tree must treat a missing
    // select list as "all columns".
    if (accept("*")) return nullptr;
    std::vector<Node *> items;
    do {
        auto *item = make<SelectSublist>(NODE_SELECT_SUBLIST);
        // Three tokens are needed to tell "t.*" from "t.c" and from a plain expression. Once they
        // match, identifier() takes the name and the two next() calls take the dot and the star.
        if (at_name() && is_punct(".", 1) && is_punct("*", 2)) {
            item->star_qualifier = identifier();
            next();
            next();
        } else {
            item->expression = value_expression();
            item->alias = alias();
        }
        items.push_back(node(item));
    } while (accept(","));
    return list(items);
}

// [AS] name, or nothing.
Node *Parser::alias() {
    if (accept_kw("AS")) return identifier();
    if (at_name()) return identifier();
    return nullptr;
}

// The parts are read first and assigned from the right, because the meaning of the first name
// depends on how many follow. In "a.b.c" the table is c, the schema b and the catalog a; in "b.c"
// the catalog stays unset.
Node *Parser::table_name() {
    std::vector<Node *> parts{identifier()};
    while (accept("."))
        parts.push_back(identifier());
    if (parts.size() > 3) fail(peek(), "Too many qualifiers in a table name");
    auto *t = make<TableName>(NODE_TABLE_NAME);
    t->table = parts.back();
    if (parts.size() >= 2) t->schema = parts[parts.size() - 2];
    if (parts.size() == 3) t->catalog = parts[0];
    return node(t);
}

Node *Parser::column_name_list() {
    expect("(");
    std::vector<Node *> columns;
    do
        columns.push_back(identifier());
    while (accept(","));
    expect(")");
    return list(columns);
}

// Joins are built in a loop and group to the left: in "a JOIN b ON x JOIN c ON y" the first join
// is the left table of the second. The right side is a table_primary(), so a join on that side
// needs parentheses. Without a join word the first table is returned as it is.
Node *Parser::table_reference() {
    Node *left = table_primary();
    for (;;) {
        int32_t kind = 0, inner = 0;
        if (accept_kw("CROSS")) {
            // A cross join is a join on nothing: an inner join whose
            // condition is always true.
            expect_kw("JOIN");
            auto *j = make<QualifiedJoin>(NODE_QUALIFIED_JOIN);
            j->left_table = left;
            j->inner = 2;
            j->right_table = table_primary();
            // The condition 1 = 1 is made from two invented number tokens passed through
            // number_literal(), so it looks the same as if it had been written in the statement.
            j->join_condition = operation(OP_EQ, number_literal(Token{Tok::number, 0, 1, {}, "1"}),
                                          number_literal(Token{Tok::number, 0, 1, {}, "1"}));
            auto *r = make<TableReference>(NODE_TABLE_REFERENCE);
            r->joined_table = node(j);
            // The join and its table reference point at each other. Code that walks the tree must
            // follow only one of the two links, or it will go round for ever.
            j->table_reference = node(r);
            left = node(r);
            continue;
        }
        if (accept_kw("INNER"))
            inner = 2;
        else if (accept_kw("LEFT"))
            kind = 4;
        else if (accept_kw("RIGHT"))
            kind = 6;
        else if (accept_kw("FULL"))
            kind = 8;
        // OUTER is an optional word and is accepted only after LEFT, RIGHT or FULL. "INNER OUTER
        // JOIN" therefore fails at the next test.
        if (kind) accept_kw("OUTER");
        if (!is_kw("JOIN")) {
            // A join word without JOIN is an error. With no join word read, the token belongs to
            // whatever comes after the table reference.
            if (kind || inner) fail();
            return left;
        }
        next();
        // Plain JOIN means INNER JOIN. Either inner is 2 and kind is 0, or kind is 4, 6 or 8 for
        // left, right and full and inner is 0.
        if (!kind) inner = 2;
        auto *j = make<QualifiedJoin>(NODE_QUALIFIED_JOIN);
        j->left_table = left;
        j->outer_join_kind = kind;
        j->inner = inner;
        j->right_table = table_primary();
        expect_kw("ON");
        j->join_condition = condition();
        auto *r = make<TableReference>(NODE_TABLE_REFERENCE);
        r->joined_table = node(j);
        j->table_reference = node(r);
        left = node(r);
    }
}

// Reads one operand of a join. The guard is needed here because both the brace and the parenthesis
// forms lead back into table_reference().
Node *Parser::table_primary() {
    Nest nest(*this);
    if (is_punct("{")) {
        // {oj table-reference}
        if (!(peek(1).kind == Tok::identifier && keyword_equal(peek(1).text, "OJ"))) fail(peek(1));
        next();
        next();
        Node *r = table_reference();
        expect("}");
        return r;
    }
    if (accept("(")) {
        // After "(", SELECT or a second "(" is taken as the start of a query, which makes a
        // derived table and must be followed by a correlation name. Otherwise the parentheses hold
        // a table reference, which is returned without a node of its own.
        if (is_kw("SELECT") || is_punct("(")) {
            auto *r = make<TableReference>(NODE_TABLE_REFERENCE);
            r->derived_table = query_expression();
            expect(")");
            r->correlation_name = alias();
            if (!r->correlation_name) fail(peek(), "A derived table needs a correlation name");
            return node(r);
        }
        Node *r = table_reference();
        expect(")");
        return r;
    }
    auto *r = make<TableReference>(NODE_TABLE_REFERENCE);
    r->table_name = table_name();
    r->correlation_name = alias();
    return node(r);
}

// ---- conditions ------------------------------------------------------------

Node *Parser::operation(int32_t code, Node *left, Node *right) {
    auto *e = make<Expression>(NODE_EXPRESSION);
    e->kind = EXPR_OPERATOR;
    e->operator_code = code;
    e->left = left;
    e->right = right;
    return node(e);
}

// AND, OR and NOT are told apart by the expression's kind, not by an operator code. NOT has a null
// left and its operand on the right.
Node *Parser::logic(int32_t kind, Node *left, Node *right) {
    auto *e = make<Expression>(NODE_EXPRESSION);
    e->kind = kind;
    e->left = left;
    e->right = right;
    return node(e);
}

// The lowest level of the condition grammar. Since each operand is a whole conjunction(), AND
// binds tighter than OR: "a OR b AND c" becomes OR(a, AND(b, c)).
Node *Parser::condition() {
    Node *left = conjunction();
    while (accept_kw("OR"))
        left = logic(EXPR_OR, left, conjunction());
    return left;
}

Node *Parser::conjunction() {
    Node *left = negation();
    while (accept_kw("AND"))
        left = logic(EXPR_AND, left, negation());
    return left;
}

// The NOTs are counted first and wrapped around the predicate afterwards, so a long run of them
// uses no stack. In "NOT NOT EXISTS (...)" only the first NOT is counted; the second is left for
// predicate(), which records it in the EXISTS node.
Node *Parser::negation() {
    size_t nots = 0;
    // NOT EXISTS is the predicate's own negation.
    while (is_kw("NOT") && !is_kw("EXISTS", 1)) {
        next();
        ++nots;
    }
    Node *p = predicate();
    for (; nots > 0; --nots)
        p = logic(EXPR_NOT, nullptr, p);
    return p;
}

// Returns 0 when the token is no comparison. Callers use the result as a truth value, so this
// works only as long as no comparison code is itself 0.
int32_t comparison_code(const Token &t) {
    if (t.kind != Tok::punct) return 0;
    if (t.punct == "=") return OP_EQ;
    if (t.punct == "<>" || t.punct == "!=") return OP_NE;
    if (t.punct == "<") return OP_LT;
    if (t.punct == "<=") return OP_LE;
    if (t.punct == ">") return OP_GT;
    if (t.punct == ">=") return OP_GE;
    return 0;
}

// Except for EXISTS, the left operand is read before it is known which predicate it belongs to. A
// value with no predicate after it is returned alone. That is how "(a = 1 OR b = 2)" works as a
// condition: primary() reads the parentheses and the result arrives here as the left operand.
Node *Parser::predicate() {
    if (is_kw("EXISTS") || (is_kw("NOT") && is_kw("EXISTS", 1))) {
        auto *e = make<ExistsPredicate>(NODE_EXISTS_PREDICATE);
        if (accept_kw("NOT")) e->negated = 1;
        next();
        expect("(");
        Nest nest(*this);
        e->subquery = query_expression();
        expect(")");
        return node(e);
    }
    Node *left = value_expression();
    if (int32_t code = comparison_code(peek())) {
        next();
        int32_t quantifier = 0;
        // The quantifier word counts only when "(" follows directly. The two next() calls further
        // down then take the word and the parenthesis, which leaves the parser at the start of the
        // subquery.
        if (is_kw("ALL") && is_punct("(", 1))
            quantifier = 1;
        else if (is_kw("ANY") && is_punct("(", 1))
            quantifier = 2;
        else if (is_kw("SOME") && is_punct("(", 1))
            quantifier = 3;
        if (quantifier) {
            next();
            next();
            Nest nest(*this);
            auto *q = make<QuantifiedPredicate>(NODE_QUANTIFIED_PREDICATE);
            q->operand = left;
            q->operator_code = code;
            q->quantifier = quantifier;
            q->subquery = query_expression();
            expect(")");
            return node(q);
        }
        return operation(code, left, value_expression());
    }
    if (accept_kw("IS")) {
        auto *n = make<NullPredicate>(NODE_NULL_PREDICATE);
        n->operand = left;
        n->negated = accept_kw("NOT") ? 1 : 0;
        expect_kw("NULL");
        return node(n);
    }
    bool negated = false;
    // NOT is taken only when the word after it shows that it belongs to this predicate. Otherwise
    // it stays unread for the caller to judge.
    if (is_kw("NOT") && (is_kw("LIKE", 1) || is_kw("BETWEEN", 1) || is_kw("IN", 1))) {
        next();
        negated = true;
    }
    if (accept_kw("LIKE")) {
        auto *l = make<LikePredicate>(NODE_LIKE_PREDICATE);
        l->operand = left;
        l->negated = negated;
        l->pattern = value_expression();
        // The escape character can be given in the SQL form, ESCAPE 'x', or in the ODBC form,
        // {escape 'x'}. Both fill the same field, so later code does not see which was used.
        if (accept_kw("ESCAPE")) {
            l->escape = value_expression();
        } else if (is_punct("{") && is_kw("ESCAPE", 1)) {
            next();
            next();
            l->escape = value_expression();
            expect("}");
        }
        return node(l);
    }
    if (accept_kw("BETWEEN")) {
        // a BETWEEN x AND y is a >= x AND a <= y.
        Node *low = value_expression();
        // The bounds are value expressions, which stop before AND, so this AND cannot be swallowed
        // as a logical operator. A further AND after the upper bound goes back to conjunction().
        expect_kw("AND");
        Node *high = value_expression();
        // The left operand is shared by both comparisons, so the result is not a strict tree: the
        // same node is reached twice. A marker there keeps one number and is counted once. "x NOT
        // BETWEEN 1 AND 5" gives NOT(x >= 1 AND x <= 5).
        Node *both = logic(EXPR_AND, operation(OP_GE, left, low), operation(OP_LE, left, high));
        return negated ? logic(EXPR_NOT, nullptr, both) : both;
    }
    if (accept_kw("IN")) {
        auto *in = make<InPredicate>(NODE_IN_PREDICATE);
        in->operand = left;
        in->negated = negated;
        expect("(");
        Nest nest(*this);
        // A subquery may stand in one extra pair of parentheses, hence the look past a second "(".
        // Any other content is read as a list of at least one value.
        if (is_kw("SELECT") || (is_punct("(") && is_kw("SELECT", 1)))
            in->subquery = query_expression();
        else
            in->value_list = list(expression_list());
        expect(")");
        return node(in);
    }
    if (negated) fail();
    return left;
}

// Reads one or more values. It does not accept an empty list, so a caller that allows one must
// test for ")" first, as function_call() does.
std::vector<Node *> Parser::expression_list() {
    std::vector<Node *> items;
    do
        items.push_back(value_expression());
    while (accept(","));
    return items;
}

// ---- value expressions ------------------------------------------------------

Node *Parser::value_expression() {
    Node *left = term();
    for (;;) {
        int32_t code = is_punct("+")    ? OP_ADD
                       : is_punct("-")  ? OP_SUBTRACT
                       : is_punct("||") ? OP_CONCAT
                                        : 0;
        if (!code) return left;
        next();
        left = operation(code, left, term());
    }
}

// Same loop one level down, so "a + b * c" multiplies first, because term() has taken "b * c"
// whole before the addition is built.
Node *Parser::term() {
    Node *left = factor();
    for (;;) {
        int32_t code = is_punct("*") ? OP_MULTIPLY : is_punct("/") ? OP_DIVIDE : 0;
        if (!code) return left;
        next();
        left = operation(code, left, factor());
    }
}

// Signs are gathered in a loop rather than by recursion. Plus signs are dropped and each minus
// becomes one node: "- + - x" counts 2 and gives minus(minus(x)). The signs bind tighter than
// multiplication, so "-a * b" is (-a) * b.
Node *Parser::factor() {
    size_t minus = 0;
    for (;;) {
        if (accept("-"))
            ++minus;
        else if (!accept("+"))
            break;
    }
    Node *p = primary();
    for (; minus > 0; --minus)
        p = operation(OP_MINUS, nullptr, p);
    return p;
}

// MakeLiteral is handed the literal with its quotation marks, which the token text does not
// contain, so they are added here. The two extra bytes in the reservation are for them.
Node *Parser::string_literal(const std::string &chars) {
    std::string token;
    token.reserve(chars.size() + 2);
    token += '\'';
    token += chars;
    token += '\'';
    return node(check(MakeLiteral(LIT_STRING, keep(token), pool_)));
}

Node *Parser::number_literal(const Token &t) {
    // A number with an exponent is approximate and becomes a double. from_chars does not depend on
    // the locale, and the whole text must be consumed, so a value outside the range of a double is
    // an error and not a silent infinity.
    if (t.has_exponent) {
        double d = 0;
        auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), d);
        if (r.ec != std::errc() || r.ptr != t.text.data() + t.text.size())
            fail(t, "Numeric value out of range");
        Value *v = check(MakeNull(pool_));
        v->value_type = VT_DOUBLE;
        v->null_indicator = 0;
        v->data.real = d;
        return node(v);
    }
    std::string digits = t.text;
    size_t point = digits.find('.');
    std::string whole = point == std::string::npos ? digits : digits.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : digits.substr(point + 1);
    if (fraction.empty() && !t.has_point) {
        // Integers that fit 32 bits are VT_INTEGER; larger ones exact numerics.
        int64_t n = 0;
        auto r = std::from_chars(whole.data(), whole.data() + whole.size(), n);
        // 2147483647 is stored as an integer, 2147483648 goes on to the exact numeric below, and
        // so does a number too long for 64 bits, because from_chars then reports an error. The
        // sign is not part of the token, so -2147483648 is a minus applied to a numeric.
        if (r.ec == std::errc() && r.ptr == whole.data() + whole.size() && n <= INT32_MAX) {
            Value *v = check(MakeNull(pool_));
            v->value_type = VT_INTEGER;
            v->null_indicator = 0;
            v->data.integer = static_cast<int32_t>(n);
            return node(v);
        }
    }
    // Leading zeros do not count towards the precision. "00123.45" has 3 integer digits and 2 of
    // fraction, so precision 5 and scale 2; ".05" has none before the point, so precision 2 and
    // scale 2.
    size_t significant = whole.find_first_not_of('0');
    size_t integer_digits = significant == std::string::npos ? 0 : whole.size() - significant;
    size_t precision = integer_digits + fraction.size();
    // "0." has no significant digit at all, and a precision of 0 would not describe a number, so
    // it is raised to 1.
    if (precision == 0) precision = 1;
    if (precision > 38 || fraction.size() > 38) fail(t, "Numeric value out of range");
    Value *v = check(MakeNull(pool_));
    std::string text = whole + (fraction.empty() ? "" : "." + fraction);
    if (string_to_numeric(text.data(), &v->data.numeric, static_cast<int>(precision), 0) != 0)
        fail(t, "Numeric value out of range");
    v->value_type = VT_NUMERIC;
    v->null_indicator = 0;
    v->precision = static_cast<int32_t>(precision);
    v->scale = static_cast<int32_t>(fraction.size());
    return node(v);
}

// Strict reading of the text of a date, time or timestamp literal.
bool read_digits(const std::string &s, size_t &i, size_t count, int &out) {
    if (i + count > s.size()) return false;
    out = 0;
    for (size_t k = 0; k < count; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    i += count;
    return true;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, because it indexes the table. read_date() tests the month before the
// call and relies on || stopping at the first true operand.
int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Fields not read stay 0, which is what gives a timestamp written as a date alone the time of
// midnight.
struct DateTimeText {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t fraction = 0; // nanoseconds
};

// 0: read; 1: not the form (22007); 2: the form but no such date or time (22008).
int read_date(const std::string &s, size_t &i, DateTimeText &d) {
    // The tests run from left to right and each moves the index on, so their order is the layout
    // of the text. The bounds check has to come before each s[i++].
    if (!read_digits(s, i, 4, d.year) || i >= s.size() || s[i++] != '-' ||
        !read_digits(s, i, 2, d.month) || i >= s.size() || s[i++] != '-' ||
        !read_digits(s, i, 2, d.day))
        return 1;
    // "2023-02-29" has the right form but no such day, so it gives 2, while "2023-2-29" already
    // failed above with 1. Year 0000 is refused here as well.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month) ||
        d.year < 1)
        return 2;
    return 0;
}

int read_time(const std::string &s, size_t &i, DateTimeText &d, bool fraction_allowed) {
    if (!read_digits(s, i, 2, d.hour) || i >= s.size() || s[i++] != ':' ||
        !read_digits(s, i, 2, d.minute) || i >= s.size() || s[i++] != ':' ||
        !read_digits(s, i, 2, d.second))
        return 1;
    // When no fraction is allowed the point is left unread, and the caller then finds text
    // remaining.
    if (i < s.size() && s[i] == '.' && fraction_allowed) {
        ++i;
        size_t digits = 0;
        uint32_t f = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Only nine digits fit nanoseconds; further ones are skipped but must still be digits.
            // ".1234567891" gives 123456789.
            if (digits < 9) {
                f = f * 10 + static_cast<uint32_t>(s[i] - '0');
                ++digits;
            }
            ++i;
        }
        if (digits == 0) return 1;
        // Short fractions are filled up to nine places: ".5" is 5 after the loop above and becomes
        // 500000000. A point with no digit after it is a format error.
        for (; digits < 9; ++digits)
            f *= 10;
        d.fraction = f;
    }
    if (d.hour > 23 || d.minute > 59 || d.second > 59) return 2;
    return 0;
}

// Reads the text into plain integers, settles on one status, and only then makes the value, so a
// bad literal leaves no half-filled node. Errors carry an SQLSTATE as their reason, which
// qbd_parse_sql() turns into the proper message.
Node *Parser::datetime_literal(int32_t kind, const Token &quoted) {
    std::string s = quoted.text;
    // Blanks around the text are allowed.
    size_t first = s.find_first_not_of(' ');
    size_t last = s.find_last_not_of(' ');
    s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    DateTimeText d;
    size_t i = 0;
    int status = 0;
    if (kind == LIT_DATE) {
        status = read_date(s, i, d);
    } else if (kind == LIT_TIME) {
        status = read_time(s, i, d, true);
    } else {
        status = read_date(s, i, d);
        // Date and time may be separated by blanks, a T, or a run of both. With no separator the
        // time is not read, and text left over is caught by the length test below.
        if (status == 0 && i < s.size() && (s[i] == ' ' || s[i] == 'T')) {
            while (i < s.size() && (s[i] == ' ' || s[i] == 'T'))
                ++i;
            status = read_time(s, i, d, true);
        }
    }
    // Text remaining after a good date or time is a format error. This also covers a date followed
    // directly by other characters.
    if (status == 0 && i != s.size()) status = 1;
    if (status == 1)
        throw SyntaxError{quoted.offset, std::string(text_.substr(quoted.offset, quoted.length)),
                          "22007"};
    if (status == 2)
        throw SyntaxError{quoted.offset, std::string(text_.substr(quoted.offset, quoted.length)),
                          "22008"};
    Value *v = check(MakeNull(pool_));
    v->null_indicator = 0;
    if (kind == LIT_DATE) {
        v->value_type = VT_DATE;
        v->data.date = {static_cast<SQLSMALLINT>(d.year), static_cast<SQLUSMALLINT>(d.month),
                        static_cast<SQLUSMALLINT>(d.day)};
    } else if (kind == LIT_TIME) {
        v->value_type = VT_TIME;
        v->data.time = {static_cast<SQLUSMALLINT>(d.hour), static_cast<SQLUSMALLINT>(d.minute),
                        static_cast<SQLUSMALLINT>(d.second)};
    } else {
        v->value_type = VT_TIMESTAMP;
        v->data.timestamp = {static_cast<SQLSMALLINT>(d.year),
                             static_cast<SQLUSMALLINT>(d.month),
                             static_cast<SQLUSMALLINT>(d.day),
                             static_cast<SQLUSMALLINT>(d.hour),
                             static_cast<SQLUSMALLINT>(d.minute),
                             static_cast<SQLUSMALLINT>(d.second),
                             d.fraction};
    }
    return node(v);
}

// Reads the smallest unit of an expression. Its guard is held while parentheses, CASE, calls and
// escapes are parsed, so nesting through those forms counts towards the limit. Words are tested
// from the special forms down to the column name, and a word that fits none of the forms is taken
// as a name.
Node *Parser::primary() {
    Nest nest(*this);
    const Token &t = peek();
    switch (t.kind) {
    case Tok::number:
        next();
        return number_literal(t);
    case Tok::string:
        next();
        return string_literal(t.text);
    case Tok::hex: {
        next();
        std::string token = "X'" + t.text + "'";
        return node(check(MakeLiteral(LIT_HEX, keep(token), pool_)));
    }
    case Tok::parameter:
        next();
        // The marker takes its number at the moment it is read. Operands must therefore be parsed
        // in the order of the text, or markers would be matched to the wrong parameters.
        return check(MakeDynamic(++counts_.parameters, pool_));
    case Tok::punct:
        if (accept("(")) return subquery_or_condition();
        if (is_punct("{")) return escape_sequence();
        fail();
    case Tok::quoted_identifier:
        break;
    case Tok::identifier:
        if (is_kw("NULL")) {
            next();
            // The literal is a NULL value too, for whatever reads its indicator.
            Value *null = check(MakeNull(pool_));
            null->null_indicator = -1;
            return node(null);
        }
        if (is_kw("CASE")) return case_expression();
        // These words start a literal only when a string follows. Otherwise they fall through, so
        // a column called date can still be used.
        if ((is_kw("DATE") || is_kw("TIME") || is_kw("TIMESTAMP")) && peek(1).kind == Tok::string) {
            int32_t kind = is_kw("DATE") ? LIT_DATE : is_kw("TIME") ? LIT_TIME : LIT_TIMESTAMP;
            next();
            return datetime_literal(kind, next());
        }
        if (is_kw("INTERVAL") &&
            (peek(1).kind == Tok::string || is_punct("-", 1) || is_punct("+", 1))) {
            next();
            return interval_literal(true);
        }
        if (is_kw("CURRENT_DATE") || (is_kw("CURRENT") && is_kw("DATE", 1))) {
            // The length tells the two spellings apart: "CURRENT" has 7 letters and needs a second
            // step to take DATE, while "CURRENT_DATE" is one token and is already consumed.
            if (next().text.size() == 7) next();
            return node(check(MakeLiteral(LIT_CURRENT_DATE, nullptr, pool_)));
        }
        if (is_kw("CURRENT_TIME") || is_kw("CURRENT_TIMESTAMP") ||
            (is_kw("CURRENT") && (is_kw("TIME", 1) || is_kw("TIMESTAMP", 1)))) {
            bool two_words = is_kw("CURRENT");
            if (two_words) next();
            int32_t kind = keyword_equal(next().text, two_words ? "TIME" : "CURRENT_TIME")
                               ? LIT_CURRENT_TIME
                               : LIT_CURRENT_TIMESTAMP;
            int32_t precision = 0;
            if (accept("(")) {
                const Token &p = next();
                // The precision must be a single digit, so 0 to 9. That makes the subtraction
                // below enough to convert it.
                if (p.kind != Tok::number || p.has_point || p.has_exponent || p.text.size() > 1)
                    fail(p);
                precision = p.text[0] - '0';
                expect(")");
                return node(check(MakeLiteralWithPrec(kind, nullptr, precision, pool_)));
            }
            return node(check(MakeLiteral(kind, nullptr, pool_)));
        }
        if (is_kw("USER") && !is_punct("(", 1)) {
            next();
            return node(check(MakeLiteral(LIT_USER, nullptr, pool_)));
        }
        // A call; LEFT, RIGHT and INSERT are words of the grammar too, but
        // before "(" in a value's place they can only be the functions.
        if (is_punct("(", 1) &&
            (!is_reserved(t) || sql92_get_function_id(t.text.c_str(), 0) != QB_FUNCTION_UNKNOWN)) {
            next();
            return function_call(t, false);
        }
        if (is_reserved(t)) fail();
        break;
    default:
        fail();
    }
    // A column reference: [[catalog.]schema.]table.]column
    std::vector<Node *> parts{identifier()};
    // The dot is taken only when a name follows it. Otherwise it stays unread and the rule that
    // called this one meets it.
    while (is_punct(".") && at_name(1)) {
        next();
        parts.push_back(identifier());
    }
    if (parts.size() > 4) fail(peek(), "Too many qualifiers in a column name");
    auto *c = make<ColumnName>(NODE_COLUMN_NAME);
    // As with table names, the parts are assigned from the right: "t.c" sets column and table,
    // "s.t.c" the schema too, and only four parts set the catalog.
    c->column = parts.back();
    if (parts.size() >= 2) c->table = parts[parts.size() - 2];
    if (parts.size() >= 3) c->schema = parts[parts.size() - 3];
    if (parts.size() == 4) c->catalog = parts[0];
    return node(c);
}

// After "(": a subquery, or a parenthesised condition or expression.
Node *Parser::subquery_or_condition() {
    Nest nest(*this);
    Node *inner;
    if (is_kw("SELECT"))
        inner = query_expression();
    else
        inner = condition();
    expect(")");
    return inner;
}

// Handles the ODBC escapes that stand for a value: {d}, {t}, {ts}, {fn} and {interval}. They give
// the same nodes as the plain SQL forms. {oj} and {escape} are recognised in table_primary() and
// predicate(), so they are errors here.
Node *Parser::escape_sequence() {
    expect("{");
    const Token &kind = next();
    if (kind.kind != Tok::identifier) fail(kind);
    Node *result = nullptr;
    if (keyword_equal(kind.text, "D") || keyword_equal(kind.text, "T") ||
        keyword_equal(kind.text, "TS")) {
        const Token &quoted = next();
        if (quoted.kind != Tok::string) fail(quoted);
        int32_t lit = keyword_equal(kind.text, "D")   ? LIT_DATE
                      : keyword_equal(kind.text, "T") ? LIT_TIME
                                                      : LIT_TIMESTAMP;
        result = datetime_literal(lit, quoted);
    } else if (keyword_equal(kind.text, "FN")) {
        const Token &name = next();
        if (name.kind != Tok::identifier || !is_punct("(")) fail(name);
        result = function_call(name, true);
    } else if (keyword_equal(kind.text, "INTERVAL")) {
        result = interval_literal(true);
    } else {
        fail(kind);
    }
    expect("}");
    return result;
}

// The name has been read and "(" is expected. Codes 1 to 5 are COUNT, MAX, MIN, SUM and AVG;
// COUNT(*) gets its own code, 6, and has no argument. A DISTINCT argument goes into a separate
// field, so readers must look at both.
Node *Parser::set_function(int32_t code) {
    expect("(");
    auto *f = make<SetFunction>(NODE_SET_FUNCTION);
    f->function = code;
    if (code == 1 && accept("*")) {
        f->function = 6;
    } else if (accept_kw("DISTINCT")) {
        f->distinct = 1;
        f->distinct_argument = value_expression();
    } else {
        accept_kw("ALL");
        f->argument = value_expression();
    }
    expect(")");
    return node(f);
}

// EXTRACT's field codes, in the order of the printer's words.
constexpr const char *extract_fields[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};

// Entered with the name consumed and "(" next. Functions with their own syntax are tried first,
// and the rest are looked up by name after that. A marker inside the arguments is numbered as it
// is read, so the arguments must be parsed from left to right.
Node *Parser::function_call(const Token &name, bool in_escape) {
    (void)in_escape;
    // The position in this table plus one is the code passed to set_function(), so the order must
    // not change.
    static constexpr const char *set_functions[] = {"COUNT", "MAX", "MIN", "SUM", "AVG"};
    for (int32_t i = 0; i < 5; ++i)
        if (keyword_equal(name.text, set_functions[i])) return set_function(i + 1);
    if (keyword_equal(name.text, "CAST")) {
        // cast_expression() expects to read the word CAST itself, so the parser steps back onto
        // it. The step lands there because "(" comes directly after the name.
        at_ -= 1;
        return cast_expression();
    }
    if (keyword_equal(name.text, "COALESCE")) {
        expect("(");
        auto *c = make<CoalesceExpression>(NODE_COALESCE);
        c->arguments = list(expression_list());
        expect(")");
        return node(c);
    }
    if (keyword_equal(name.text, "NULLIF")) {
        expect("(");
        auto *n = make<NullifExpression>(NODE_NULLIF);
        n->first = value_expression();
        expect(",");
        n->second = value_expression();
        expect(")");
        return node(n);
    }
    if (keyword_equal(name.text, "TRIM")) {
        // TRIM([[LEADING|TRAILING|BOTH] [characters] FROM] source): the
        // SQL-92 form whose operand is the TRIM node.
        expect("(");
        auto *t = make<TrimExpression>(NODE_TRIM);
        if (accept_kw("LEADING"))
            t->specification = TRIM_LEADING;
        else if (accept_kw("TRAILING"))
            t->specification = TRIM_TRAILING;
        else if (accept_kw("BOTH"))
            t->specification = TRIM_BOTH;
        if (accept_kw("FROM")) {
            t->source = value_expression();
        } else {
            Node *first = value_expression();
            if (accept_kw("FROM")) {
                t->characters = first;
                t->source = value_expression();
            } else {
                // LEADING, TRAILING or BOTH only make sense with FROM, so "TRIM(LEADING x)" is
                // refused while "TRIM(x)" passes. The test relies on the specification codes not
                // being 0.
                if (t->specification) fail();
                t->source = first;
            }
        }
        expect(")");
        auto *call = make<ScalarFunction>(NODE_SCALAR_FUNCTION);
        call->function_id = SQL92_FORM_TRIM;
        call->operand1 = node(t);
        return node(call);
    }
    // The name is looked up in two ways. An id found with 0 leads to a call with an argument list,
    // one found with 1 to operands held in operand1 to operand3. When both exist, the general path
    // below prefers the first.
    int32_t id = sql92_get_function_id(name.text.c_str(), 0);
    int32_t sql92_id = sql92_get_function_id(name.text.c_str(), 1);
    expect("(");
    auto *f = make<ScalarFunction>(NODE_SCALAR_FUNCTION);
    if (keyword_equal(name.text, "EXTRACT") && id != QB_FUNCTION_UNKNOWN) {
        const Token &field = next();
        // Field codes start at 0 here, YEAR being 0 and SECOND 5, so -1 marks an unknown field.
        // This differs from field_code(), which counts from 1. The code becomes the first argument
        // of the call, as an integer value.
        int32_t code = -1;
        for (int32_t i = 0; i < 6; ++i)
            if (field.kind == Tok::identifier && keyword_equal(field.text, extract_fields[i]))
                code = i;
        if (code < 0) fail(field);
        expect_kw("FROM");
        Value *v = check(MakeNull(pool_));
        v->value_type = VT_INTEGER;
        v->null_indicator = 0;
        v->data.integer = code;
        f->function_id = id;
        f->arguments = list({node(v), value_expression()});
        expect(")");
        return node(f);
    }
    if (keyword_equal(name.text, "POSITION") && id != QB_FUNCTION_UNKNOWN) {
        Node *needle = value_expression();
        // Both POSITION(a IN b) and POSITION(a, b) are accepted. The first operand stops before
        // IN, because IN is handled in predicate() and not in value expressions.
        if (!accept_kw("IN")) expect(",");
        f->function_id = id;
        f->arguments = list({needle, value_expression()});
        expect(")");
        return node(f);
    }
    if (keyword_equal(name.text, "SUBSTRING") || keyword_equal(name.text, "SUBSTR")) {
        Node *source = value_expression();
        // The keyword form, SUBSTRING(s FROM 2 FOR 3), fills the three operands; the comma form
        // fills an argument list. The type of call depends on this word and not on whether
        // SUBSTRING or SUBSTR was written.
        if (accept_kw("FROM")) {
            f->function_id = sql92_get_function_id("SUBSTRING", 1);
            f->operand1 = source;
            f->operand2 = value_expression();
            if (accept_kw("FOR")) f->operand3 = value_expression();
            expect(")");
            return node(f);
        }
        std::vector<Node *> args{source};
        while (accept(","))
            args.push_back(value_expression());
        expect(")");
        f->function_id = id != QB_FUNCTION_UNKNOWN ? id : sql92_id;
        f->arguments = list(args);
        return node(f);
    }
    std::vector<Node *> args;
    if (!is_punct(")")) args = expression_list();
    expect(")");
    if (id != QB_FUNCTION_UNKNOWN) {
        int32_t minimum = 0, maximum = 0;
        // The count is checked against the range the library gives for this function. The error
        // points at the name, since the arguments have been consumed by then. A call without
        // arguments stores null instead of an empty list.
        sql92_get_function_arg_range(id, &minimum, &maximum);
        if (static_cast<int32_t>(args.size()) < minimum ||
            static_cast<int32_t>(args.size()) > maximum)
            fail(name, "Wrong number of arguments");
        f->function_id = id;
        f->arguments = args.empty() ? nullptr : list(args);
        return node(f);
    }
    if (sql92_id != QB_FUNCTION_UNKNOWN) {
        // The SQL-92 forms take their operands in place.
        if (args.empty() || args.size() > 3) fail(name, "Wrong number of arguments");
        f->function_id = sql92_id;
        f->operand1 = args[0];
        f->operand2 = args.size() > 1 ? args[1] : nullptr;
        f->operand3 = args.size() > 2 ? args[2] : nullptr;
        return node(f);
    }
    fail(name, "Unknown function");
}

// There are two forms. With an operand after CASE, each WHEN holds a value to compare; without
// one, each WHEN holds a condition. The presence of the operand decides which, also for code that
// reads the tree. At least one WHEN is needed, and a missing ELSE leaves else_result unset.
Node *Parser::case_expression() {
    expect_kw("CASE");
    auto *c = make<CaseExpression>(NODE_CASE);
    if (!is_kw("WHEN")) c->operand = value_expression();
    std::vector<Node *> whens;
    while (accept_kw("WHEN")) {
        auto *w = make<WhenClause>(NODE_WHEN);
        w->condition = c->operand ? value_expression() : condition();
        expect_kw("THEN");
        w->result = value_expression();
        whens.push_back(node(w));
    }
    if (whens.empty()) fail();
    c->when_clauses = list(whens);
    if (accept_kw("ELSE")) c->else_result = value_expression();
    expect_kw("END");
    return node(c);
}

Node *Parser::cast_expression() {
    expect_kw("CAST");
    expect("(");
    auto *c = make<CastExpression>(NODE_CAST);
    // CAST(NULL AS type) leaves the operand unset instead of storing a NULL literal. AS must
    // follow directly; otherwise NULL is the start of a longer expression.
    if (is_kw("NULL") && is_kw("AS", 1))
        next();
    else
        c->operand = value_expression();
    expect_kw("AS");
    c->data_type = data_type();
    expect(")");
    return node(c);
}

// Accepts plain whole numbers of up to nine digits. The largest, 999999999, fits 32 bits, so atoi
// cannot overflow. Zero is accepted, so callers that need at least 1 have to test for it
// themselves; on failure the result is 0 and ok is false.
int32_t small_number(Parser *, const Token &t, bool &ok) {
    ok = t.kind == Tok::number && !t.has_point && !t.has_exponent && t.text.size() <= 9;
    if (!ok) return 0;
    return std::atoi(t.text.c_str());
}

Node *Parser::data_type() {
    auto *d = make<DataType>(NODE_DATA_TYPE);
    // Returns 0 when no length was written, which no written length can be, since those must be at
    // least 1. With required set, as for VARCHAR and BINARY, a missing length is an error.
    auto length_in_parens = [&](bool required) -> int32_t {
        if (!accept("(")) {
            if (required) fail();
            return 0;
        }
        bool ok = false;
        const Token &n = next();
        int32_t v = small_number(this, n, ok);
        if (!ok || v < 1) fail(n);
        expect(")");
        return v;
    };
    const Token &t = next();
    if (t.kind != Tok::identifier) fail(t);
    const std::string &w = t.text;
    if (keyword_equal(w, "CHAR") || keyword_equal(w, "CHARACTER")) {
        if (accept_kw("VARYING")) {
            d->sql_type = SQL_VARCHAR;
            d->length = length_in_parens(true);
        } else {
            d->sql_type = SQL_CHAR;
            d->length = length_in_parens(false);
        }
    } else if (keyword_equal(w, "VARCHAR")) {
        d->sql_type = SQL_VARCHAR;
        d->length = length_in_parens(true);
    } else if (keyword_equal(w, "LONG")) {
        if (accept_kw("VARCHAR"))
            d->sql_type = SQL_LONGVARCHAR;
        else if (accept_kw("VARBINARY"))
            d->sql_type = SQL_LONGVARBINARY;
        else
            fail();
    } else if (keyword_equal(w, "NUMERIC") || keyword_equal(w, "DECIMAL") ||
               keyword_equal(w, "DEC")) {
        d->sql_type = keyword_equal(w, "NUMERIC") ? SQL_NUMERIC : SQL_DECIMAL;
        if (accept("(")) {
            auto *ps = make<PrecisionScale>(NODE_PRECISION_SCALE);
            bool ok = false;
            const Token &p = next();
            ps->precision = small_number(this, p, ok);
            // The precision is 1 to 38 and the scale may not exceed it: NUMERIC(5,2) passes,
            // NUMERIC(2,5) fails at the 5. Without parentheses no precision record is made.
            if (!ok || ps->precision < 1 || ps->precision > 38) fail(p);
            if (accept(",")) {
                const Token &s = next();
                ps->scale = small_number(this, s, ok);
                if (!ok || ps->scale > ps->precision) fail(s);
            }
            expect(")");
            d->precision_scale = node(ps);
        }
    } else if (keyword_equal(w, "INTEGER") || keyword_equal(w, "INT")) {
        d->sql_type = SQL_INTEGER;
    } else if (keyword_equal(w, "SMALLINT")) {
        d->sql_type = SQL_SMALLINT;
    } else if (keyword_equal(w, "TINYINT")) {
        d->sql_type = SQL_TINYINT;
    } else if (keyword_equal(w, "BIGINT")) {
        d->sql_type = SQL_BIGINT;
    } else if (keyword_equal(w, "BIT")) {
        d->sql_type = SQL_BIT;
    } else if (keyword_equal(w, "REAL")) {
        d->sql_type = SQL_REAL;
    } else if (keyword_equal(w, "FLOAT")) {
        d->sql_type = SQL_FLOAT;
        d->length = length_in_parens(false);
    } else if (keyword_equal(w, "DOUBLE")) {
        accept_kw("PRECISION");
        d->sql_type = SQL_DOUBLE;
    } else if (keyword_equal(w, "DATE")) {
        d->sql_type = SQL_TYPE_DATE;
    } else if (keyword_equal(w, "TIME") || keyword_equal(w, "TIMESTAMP")) {
        d->sql_type = keyword_equal(w, "TIME") ? SQL_TYPE_TIME : SQL_TYPE_TIMESTAMP;
        if (accept("(")) {
            bool ok = false;
            const Token &n = next();
            int32_t v = small_number(this, n, ok);
            // Unlike a length, a fraction precision of 0 is valid here, and TIME(0) is accepted.
            // The number is stored both as length and as seconds precision.
            if (!ok || v > 9) fail(n);
            expect(")");
            d->length = v;
            d->seconds_precision = v;
        }
    } else if (keyword_equal(w, "BINARY")) {
        d->sql_type = SQL_BINARY;
        d->length = length_in_parens(true);
    } else if (keyword_equal(w, "VARBINARY")) {
        d->sql_type = SQL_VARBINARY;
        d->length = length_in_parens(true);
    } else if (keyword_equal(w, "INTERVAL")) {
        int32_t sql_type = 0;
        Node *q = interval_qualifier(&sql_type);
        // The cast holds because interval_qualifier() makes an IntervalQualifier whenever it
        // returns. The leading field is in single_field for one field and in start_field for a
        // range.
        auto *iq = reinterpret_cast<IntervalQualifier *>(q);
        d->sql_type = sql_type;
        const auto *lead = reinterpret_cast<const IntervalField *>(
            iq->single_field ? iq->single_field : iq->start_field);
        // A lone SECOND keeps its precisions in a record of their own, which is absent when none
        // was written. The other types keep the leading precision in the field itself, and a range
        // adds the precision of its end field.
        if (sql_type == SQL_INTERVAL_SECOND) {
            d->precision_scale = lead->precision_node;
        } else {
            d->length = lead->precision;
            if (iq->end_field)
                d->seconds_precision =
                    reinterpret_cast<const IntervalField *>(iq->end_field)->precision;
        }
    } else {
        fail(t, "Unknown data type");
    }
    return node(d);
}

// Codes run from 1 for YEAR to 6 for SECOND, and 0 means no field. They must agree with the FIELD_
// constants, since interval_sql_type() compares the two.
int32_t field_code(const Token &t) {
    static constexpr const char *names[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
    if (t.kind != Tok::identifier) return 0;
    for (int32_t i = 0; i < 6; ++i)
        if (keyword_equal(t.text, names[i])) return i + 1;
    return 0;
}

// The SQL interval type of a qualifier, or 0 when the fields do not combine.
int32_t interval_sql_type(int32_t start, int32_t end) {
    // For one field the ODBC type codes are consecutive in the order of the fields, so they can be
    // computed: DAY is 3 and gives SQL_INTERVAL_YEAR + 2, which is SQL_INTERVAL_DAY. Ranges do not
    // follow such a rule and are looked up.
    if (!end) return start ? SQL_INTERVAL_YEAR + start - 1 : 0;
    struct Pair {
        int32_t start, end, type;
    };
    static constexpr Pair pairs[] = {
        {FIELD_YEAR, FIELD_MONTH, SQL_INTERVAL_YEAR_TO_MONTH},
        {FIELD_DAY, FIELD_HOUR, SQL_INTERVAL_DAY_TO_HOUR},
        {FIELD_DAY, FIELD_MINUTE, SQL_INTERVAL_DAY_TO_MINUTE},
        {FIELD_DAY, FIELD_SECOND, SQL_INTERVAL_DAY_TO_SECOND},
        {FIELD_HOUR, FIELD_MINUTE, SQL_INTERVAL_HOUR_TO_MINUTE},
        {FIELD_HOUR, FIELD_SECOND, SQL_INTERVAL_HOUR_TO_SECOND},
        {FIELD_MINUTE, FIELD_SECOND, SQL_INTERVAL_MINUTE_TO_SECOND},
    };
    for (const Pair &p : pairs)
        if (p.start == start && p.end == end) return p.type;
    return 0;
}

// Reads a single field or a range, each with optional precisions. The caller may ask for the
// resulting ODBC type through the pointer, as data_type() does; interval_literal() passes none.
// Precisions left out stay 0, which cannot clash with a written one, since those are 1 to 9.
Node *Parser::interval_qualifier(int32_t *sql_type) {
    const Token &start = next();
    int32_t code = field_code(start);
    if (!code) fail(start);
    auto read_precision = [&]() -> int32_t {
        bool ok = false;
        const Token &n = next();
        int32_t v = small_number(this, n, ok);
        if (!ok || v < 1 || v > 9) fail(n);
        return v;
    };
    auto *q = make<IntervalQualifier>(NODE_INTERVAL_QUALIFIER);
    auto *first = make<IntervalField>(NODE_INTERVAL_FIELD);
    first->field_code = code;
    int32_t leading = 0, seconds = 0;
    if (accept("(")) {
        leading = read_precision();
        // Only SECOND can have a second number, the digits of its fraction: SECOND(2,6) gives a
        // leading precision of 2 and 6 for the seconds.
        if (code == FIELD_SECOND && accept(",")) seconds = read_precision();
        expect(")");
    }
    if (accept_kw("TO")) {
        const Token &end = next();
        int32_t end_code = field_code(end);
        int32_t type = interval_sql_type(code, end_code);
        if (!type || end_code == code) fail(end);
        first->precision = leading;
        auto *last = make<IntervalField>(NODE_INTERVAL_FIELD);
        last->field_code = end_code;
        if (end_code == FIELD_SECOND && accept("(")) {
            last->precision = read_precision();
            expect(")");
        }
        q->start_field = node(first);
        q->end_field = node(last);
        if (sql_type) *sql_type = type;
        return node(q);
    }
    if (code == FIELD_SECOND) {
        // SECOND as the only field has a code of its own and carries its precisions in a separate
        // record, made only when at least one was written. At the end of a range SECOND keeps its
        // normal code and a plain precision.
        first->field_code = FIELD_SECOND_EX;
        if (leading || seconds) {
            auto *ps = make<PrecisionScale>(NODE_PRECISION_SCALE);
            ps->precision = leading;
            ps->scale = seconds;
            first->precision_node = node(ps);
        }
    } else {
        first->precision = leading;
    }
    q->single_field = node(first);
    if (sql_type) *sql_type = interval_sql_type(code, 0);
    return node(q);
}

// INTERVAL [sign] 'text' qualifier, the keyword already read.
Node *Parser::interval_literal(bool) {
    char sign = '+';
    if (accept("-"))
        sign = '-';
    else
        accept("+");
    const Token &quoted = next();
    if (quoted.kind != Tok::string) fail(quoted);
    std::string s = quoted.text;
    size_t i = s.find_first_not_of(' ');
    if (i == std::string::npos) fail(quoted, "22018");
    if (s[i] == '-' || s[i] == '+') {
        // A sign may stand before the string and also inside it, and two minus signs cancel out:
        // INTERVAL -'-5' DAY is positive.
        if (s[i] == '-') sign = sign == '-' ? '+' : '-';
        ++i;
    }
    s = s.substr(i);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    Node *qualifier = interval_qualifier();
    IntervalFields f{};
    auto bad = [&]() {
        throw SyntaxError{quoted.offset, std::string(text_.substr(quoted.offset, quoted.length)),
                          "22018"};
    };
    // At most nine digits pass, so atoi stays within 32 bits. Signs, blanks and empty parts are
    // refused, which also catches a second dash in the year and month form.
    auto whole_number = [&](const std::string &part) -> int32_t {
        if (part.empty() || part.size() > 9 ||
            part.find_first_not_of("0123456789") != std::string::npos)
            bad();
        return std::atoi(part.c_str());
    };
    std::string rest = s;
    size_t dash = s.find('-');
    // A dash marks years and months, the outer sign having been removed already. "1-6" gives num1
    // = 1, num2 = 6 and a count of 2.
    if (dash != std::string::npos) {
        f.has_year_month = 1;
        f.num1 = whole_number(s.substr(0, dash));
        f.num2 = whole_number(s.substr(dash + 1));
        f.count = 2;
    } else {
        size_t blank = s.find(' ');
        if (blank != std::string::npos) {
            f.has_day = 1;
            f.day = whole_number(s.substr(0, blank));
            // A first blank separates the days from the time. Trailing blanks were stripped above,
            // so there is always something after the gap and the search cannot come back empty.
            rest = s.substr(s.find_first_not_of(' ', blank));
        }
        std::vector<std::string> parts;
        size_t from = 0;
        for (;;) {
            size_t colon = rest.find(':', from);
            parts.push_back(
                rest.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
            if (colon == std::string::npos) break;
            from = colon + 1;
        }
        if (parts.size() > 3) bad();
        // The last part is the seconds when it has a fraction or when there
        // are three parts.
        bool seconds = parts.back().find('.') != std::string::npos || parts.size() == 3;
        // The count covers whole numbers only, without the seconds. "3 04:05:06.5" gives day 3,
        // num1 = 4, num2 = 5, count 2 and seconds 6.5; "10:20" gives two numbers and no seconds;
        // "20.5" gives seconds alone and a count of 0.
        size_t numbers = seconds ? parts.size() - 1 : parts.size();
        if (numbers >= 1) f.num1 = whole_number(parts[0]);
        if (numbers >= 2) f.num2 = whole_number(parts[1]);
        f.count = static_cast<int32_t>(numbers);
        if (seconds) {
            const std::string &sec = parts.back();
            size_t point = sec.find('.');
            std::string whole = sec.substr(0, point);
            std::string fraction =
                point == std::string::npos ? std::string() : sec.substr(point + 1);
            if ((whole.empty() && fraction.empty()) ||
                whole.find_first_not_of("0123456789") != std::string::npos ||
                fraction.find_first_not_of("0123456789") != std::string::npos || whole.size() > 9 ||
                fraction.size() > 9)
                bad();
            // One side of the point may be empty: ".5" is read as 0.5 and "6." as 6. With neither
            // side present the text was refused above.
            std::string text =
                (whole.empty() ? "0" : whole) + (fraction.empty() ? "" : "." + fraction);
            Value *v = check(MakeNull(pool_));
            v->value_type = VT_NUMERIC;
            v->null_indicator = 0;
            // Up to nine digits on each side of the point make 18, so this precision holds
            // whatever passed the test above.
            v->precision = 18;
            v->scale = static_cast<int32_t>(fraction.size());
            if (string_to_numeric(text.data(), &v->data.numeric, 18, 0) != 0) bad();
            f.seconds = v;
        }
    }
    Value *v = MakeInterval(sign, &f, qualifier, pool_);
    if (!v)
        throw SyntaxError{quoted.offset, std::string(text_.substr(quoted.offset, quoted.length)),
                          "22015"};
    return node(v);
}

// ---- INSERT, UPDATE, DELETE -------------------------------------------------

Node *Parser::insert_statement() {
    expect_kw("INSERT");
    expect_kw("INTO");
    auto *s = make<InsertStatement>(NODE_INSERT);
    s->table = table_name();
    auto *src = make<InsertSource>(NODE_INSERT_SOURCE);
    // An opening parenthesis may start a column list or a query, and the word after it decides.
    // With SELECT there, the parenthesis is left for the query branch below.
    if (is_punct("(") && !is_kw("SELECT", 1)) src->columns = column_name_list();
    if (accept_kw("DEFAULT")) {
        expect_kw("VALUES");
        src->default_values = 1;
    } else if (accept_kw("VALUES")) {
        std::vector<Node *> rows;
        do {
            expect("(");
            std::vector<Node *> row;
            do {
                if (is_kw("DEFAULT")) {
                    next();
                    // DEFAULT in a row is stored as a column specification of kind 2 among the
                    // ordinary values, so code reading a row must check the type of each element.
                    auto *spec = make<ColumnSpec>(NODE_COLUMN_SPEC);
                    spec->kind = 2;
                    row.push_back(node(spec));
                } else {
                    row.push_back(value_expression());
                }
            } while (accept(","));
            expect(")");
            rows.push_back(list(row));
        } while (accept(","));
        // One row is the list of its values; several rows a list of rows.
        src->values = rows.size() == 1 ? rows[0] : list(rows);
    } else if (is_kw("SELECT") || is_punct("(")) {
        src->query = query_expression();
    } else {
        fail();
    }
    s->source = node(src);
    return node(s);
}

// The table and the SET clauses are read before it is known whether the update is searched or
// positioned. They are kept aside and put into the right node once the words after WHERE are seen.
// Without WHERE the condition stays unset, meaning all rows.
Node *Parser::update_statement() {
    expect_kw("UPDATE");
    Node *table = table_name();
    expect_kw("SET");
    std::vector<Node *> clauses;
    do {
        auto *c = make<SetClause>(NODE_SET_CLAUSE);
        c->column = identifier();
        expect("=");
        // A lone NULL is stored as a flag and not as a value. To be alone it must be followed by a
        // comma, WHERE, a semicolon or the end; in "NULL || x" it is the start of an expression
        // and goes to value_expression().
        if (is_kw("NULL") && (is_punct(",", 1) || is_kw("WHERE", 1) || peek(1).kind == Tok::end ||
                              is_punct(";", 1))) {
            next();
            c->set_null = 1;
        } else if (accept_kw("DEFAULT")) {
            accept_kw("VALUE");
            c->set_default = 1;
        } else if (is_punct("(") && is_kw("SELECT", 1)) {
            next();
            Nest nest(*this);
            c->subquery = query_expression();
            expect(")");
        } else {
            c->value = value_expression();
        }
        clauses.push_back(node(c));
    } while (accept(","));
    if (accept_kw("WHERE")) {
        if (accept_kw("CURRENT")) {
            expect_kw("OF");
            auto *u = make<UpdatePositioned>(NODE_UPDATE_POSITIONED);
            u->table = table;
            u->set_clauses = list(clauses);
            u->cursor = identifier();
            return node(u);
        }
        auto *u = make<UpdateSearched>(NODE_UPDATE_SEARCHED);
        u->table = table;
        u->set_clauses = list(clauses);
        u->condition = condition();
        return node(u);
    }
    auto *u = make<UpdateSearched>(NODE_UPDATE_SEARCHED);
    u->table = table;
    u->set_clauses = list(clauses);
    return node(u);
}

// Works like the update: WHERE CURRENT OF gives a positioned delete with a cursor name, another
// WHERE a searched one. Without WHERE the condition is unset and the delete covers the whole
// table.
Node *Parser::delete_statement() {
    expect_kw("DELETE");
    expect_kw("FROM");
    Node *table = table_name();
    if (accept_kw("WHERE")) {
        if (accept_kw("CURRENT")) {
            expect_kw("OF");
            auto *d = make<DeletePositioned>(NODE_DELETE_POSITIONED);
            d->table = table;
            d->cursor = identifier();
            return node(d);
        }
        auto *d = make<DeleteSearched>(NODE_DELETE_SEARCHED);
        d->table = table;
        d->condition = condition();
        return node(d);
    }
    auto *d = make<DeleteSearched>(NODE_DELETE_SEARCHED);
    d->table = table;
    return node(d);
}

// ---- CREATE and DROP ---------------------------------------------------------

Node *Parser::column_constraints() {
    std::vector<Node *> constraints;
    for (;;) {
        auto *c = make<ColumnConstraint>(NODE_COLUMN_CONSTRAINT);
        if (accept_kw("NOT")) {
            expect_kw("NULL");
            c->kind = 5;
        } else if (accept_kw("NULL")) {
            continue; // nullable is the default
        } else if (accept_kw("UNIQUE")) {
            c->kind = 1;
        } else if (accept_kw("PRIMARY")) {
            expect_kw("KEY");
            c->kind = 2;
        } else if (accept_kw("DEFAULT")) {
            c->kind = 7;
            // A value expression stops before NOT, so in "DEFAULT 0 NOT NULL" the default is 0 and
            // NOT NULL is read on the next round.
            c->default_value = value_expression();
        } else if (accept_kw("CHECK")) {
            c->kind = 3;
            expect("(");
            Nest nest(*this);
            c->check_condition = condition();
            expect(")");
        } else if (accept_kw("REFERENCES")) {
            c->kind = 6;
            c->referenced_table = table_name();
            if (is_punct("(")) c->referenced_columns = column_name_list();
        } else {
            break;
        }
        constraints.push_back(node(c));
    }
    return constraints.empty() ? nullptr : list(constraints);
}

Node *Parser::column_definition() {
    auto *d = make<ColumnDefinition>(NODE_COLUMN_DEFINITION);
    d->column = identifier();
    d->data_type = data_type();
    d->constraints = column_constraints();
    return node(d);
}

// Table constraints name their columns, where column constraints get theirs from the definition
// they stand in. Kind 4, FOREIGN KEY, exists only here.
Node *Parser::table_constraint() {
    auto *c = make<TableConstraint>(NODE_TABLE_CONSTRAINT);
    if (accept_kw("UNIQUE")) {
        c->kind = 1;
        c->columns = column_name_list();
    } else if (accept_kw("PRIMARY")) {
        expect_kw("KEY");
        c->kind = 2;
        c->columns = column_name_list();
    } else if (accept_kw("CHECK")) {
        c->kind = 3;
        expect("(");
        c->check_condition = condition();
        expect(")");
    } else if (accept_kw("FOREIGN")) {
        expect_kw("KEY");
        c->kind = 4;
        c->columns = column_name_list();
        expect_kw("REFERENCES");
        c->referenced_table = table_name();
        if (is_punct("(")) c->referenced_columns = column_name_list();
        // No referential action is read by this rule, so the field gets -1 and does not keep the 0
        // of a new record.
        c->delete_rule = -1;
    } else {
        fail();
    }
    return node(c);
}

Node *Parser::create_statement() {
    expect_kw("CREATE");
    // UNIQUE is read before it is known what is created, because it comes ahead of INDEX. It is an
    // error in front of TABLE, which is tested after the index branch.
    bool unique = accept_kw("UNIQUE");
    if (accept_kw("INDEX")) {
        auto *i = make<CreateIndex>(NODE_CREATE_INDEX);
        i->unique = unique;
        i->index = identifier();
        expect_kw("ON");
        i->table = table_name();
        expect("(");
        std::vector<Node *> columns;
        do {
            auto *c = make<IndexColumn>(NODE_INDEX_COLUMN);
            c->column = identifier();
            if (accept_kw("DESC"))
                c->ordering = 2;
            else if (accept_kw("ASC"))
                c->ordering = 1;
            columns.push_back(node(c));
        } while (accept(","));
        expect(")");
        i->columns = list(columns);
        return node(i);
    }
    if (unique) fail();
    expect_kw("TABLE");
    auto *t = make<CreateTable>(NODE_CREATE_TABLE);
    t->table = table_name();
    expect("(");
    std::vector<Node *> elements;
    do {
        auto *e = make<TableElement>(NODE_TABLE_ELEMENT);
        // These words start a table constraint, so a column with one of these names must be
        // quoted; quoted identifiers do not match is_kw(). The name after CONSTRAINT is checked
        // but not kept in the tree.
        if (is_kw("PRIMARY") || is_kw("UNIQUE") || is_kw("CHECK") || is_kw("FOREIGN") ||
            is_kw("CONSTRAINT")) {
            if (accept_kw("CONSTRAINT")) identifier();
            e->table_constraint = table_constraint();
        } else {
            e->column_definition = column_definition();
        }
        elements.push_back(node(e));
    } while (accept(","));
    expect(")");
    t->elements = list(elements);
    return node(t);
}

// An index is dropped by a single unqualified name, a table by a name with optional schema and
// catalog. The behaviour is 1 for CASCADE and 2 for RESTRICT, and keeps its initial value when
// neither is written.
Node *Parser::drop_statement() {
    expect_kw("DROP");
    if (accept_kw("INDEX")) {
        auto *d = make<DropIndex>(NODE_DROP_INDEX);
        d->index = identifier();
        return node(d);
    }
    expect_kw("TABLE");
    auto *d = make<DropTable>(NODE_DROP_TABLE);
    d->table = table_name();
    if (accept_kw("CASCADE"))
        d->drop_behaviour = 1;
    else if (accept_kw("RESTRICT"))
        d->drop_behaviour = 2;
    return node(d);
}

// Copies are cut to the size of the fields and always closed with a NUL. The message may contain
// words of the statement, so it is passed as an argument to "%s" and never as the format, where a
// percent sign would be interpreted.
void set_status(QbdParseStatus *status, const char *sqlstate, int32_t position,
                const std::string &message) {
    if (!status) return;
    std::snprintf(status->sqlstate, sizeof status->sqlstate, "%s", sqlstate);
    std::snprintf(status->message, sizeof status->message, "%s", message.c_str());
    status->position = position;
}

} // namespace
} // namespace qbdriver::sql

using namespace qbdriver::sql;

// Returns 0 with parsed filled in, or -1 with the reason in status, which may be null. A negative
// length means that the text ends at its NUL. The nodes belong to the pool, and those made before
// an error are not released here. No parser exception of the two kinds caught below passes this
// function.
int32_t qbd_parse_sql(const char *text, ptrdiff_t length, MemHandle *pool, QbdParsed *parsed,
                      QbdParseStatus *status) {
    if (status) {
        status->sqlstate[0] = '\0';
        status->message[0] = '\0';
        status->position = 0;
    }
    // The result is cleared before the arguments are checked and filled only after the whole
    // statement has been parsed, so a failed call never leaves a partial tree in it.
    if (parsed) *parsed = QbdParsed{};
    if (!text || !pool || !parsed) {
        set_status(status, "HY009", 0, "Invalid use of null pointer");
        return -1;
    }
    std::string_view sql(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
    // A NUL inside the length ends the text.
    sql = sql.substr(0, std::min(sql.size(), std::string_view(sql.data(), sql.size()).find('\0')));
    try {
        // The constructor splits the text into tokens, so it has to stand inside the try block
        // along with the parsing.
        Parser parser(sql, pool);
        Node *statement = parser.statement();
        parsed->statement = statement;
        parsed->parameter_count = parser.parameter_count();
        parsed->statement_type = statement->node_type;
        return 0;
    } catch (const SyntaxError &e) {
        int32_t position = character_position(sql, e.offset);
        char number[16];
        std::snprintf(number, sizeof number, "%d", position);
        // Keep the token short in the message: the first 40 bytes, cut at a
        // character boundary.
        std::string near = e.near.substr(0, 40);
        // If the first byte left out is a UTF-8 continuation byte, the cut fell inside a
        // character. With a three-byte character in bytes 38 to 40, the text shrinks from 40 to 39
        // to 38 bytes, and byte 38 starts a character, so the loop ends. Texts that were not
        // shortened skip the loop.
        while (!near.empty() && near.size() < e.near.size() &&
               (static_cast<unsigned char>(e.near[near.size()]) & 0xC0) == 0x80)
            near.pop_back();
        std::string where = near.empty() ? std::string("at ") + number + " at the end of the text"
                                         : std::string("at ") + number + " near '" + near + "'";
        struct Kind {
            const char *reason, *sqlstate, *text;
        };
        static constexpr Kind kinds[] = {
            {"22007", "22007", "Invalid datetime format "},
            {"22008", "22008", "Datetime field overflow "},
            {"22018", "22018", "Invalid character value for cast "},
            {"22015", "22015", "Interval field overflow "},
        };
        // A reason equal to one of these codes selects the SQLSTATE and its wording. Other reasons
        // are used as the message itself under 42000, and an empty one becomes "Syntax error". A
        // new SQLSTATE thrown by the parser needs a row in this table.
        for (const Kind &k : kinds)
            if (e.reason == k.reason) {
                set_status(status, k.sqlstate, position, k.text + where);
                return -1;
            }
        set_status(status, "42000", position,
                   (e.reason.empty() ? std::string("Syntax error") : e.reason) + " " + where);
        return -1;
    } catch (const std::bad_alloc &) {
        set_status(status, "HY001", 0, "Memory allocation error");
        return -1;
    }
}
