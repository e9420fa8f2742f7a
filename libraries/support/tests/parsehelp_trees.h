// Small tree builders for the printer's tests: each helper makes one node
// in the fixture's pool, so that a test tree reads as a few lines.
#pragma once

#include <deque>
#include <initializer_list>
#include <string>

#include "qbsupp/parsetree.h"

namespace qbtest {

// Collects the printer's pieces.
struct Printed {
    // Everything printed so far, joined in call order with nothing put between the pieces.
    std::string text;
    int pieces = 0;
    // Static, so that it can be passed as a plain function pointer. `self` is the context pointer
    // print() hands to the printer and must point to a Printed; that is how the text gets back
    // without a global.
    static int collect(const char *piece, void *self) {
        auto *p = static_cast<Printed *>(self);
        p->text += piece;
        ++p->pieces;
        return 0;
    }
};

// Prints into a fresh collector on each call, so the result holds only the text of `node`. The
// piece count is dropped here; a test that needs it has to pass its own Printed to the printer.
inline std::string print(const Node *node, int32_t mode = PRINT_MODE_BACK_END) {
    Printed out;
    sql92_print_expression_ex(node, Printed::collect, &out, mode);
    return out.text;
}

// Owns the pool and the token texts behind every node it hands out, so no Node pointer may be used
// after its Tree is gone. Helpers nest freely: a child is built first and its pointer stored in
// the parent, all in the same pool.
class Tree {
  public:
    Tree() : pool_(qb_mem_alloc_handle(nullptr)) {}
    // Releases all nodes at once. The members are destroyed after this body, so the texts the
    // nodes point to outlive the nodes.
    ~Tree() { qb_mem_release_handle(pool_); }
    // Two copies would both release the one pool.
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    MemHandle *pool() const { return pool_; }

    // `node_type` must be the tag that belongs to T, since nothing checks the pair. Fields that a
    // helper does not assign keep what newNode left in them.
    template <class T> T *make(int32_t node_type) {
        return static_cast<T *>(newNode(sizeof(T), node_type, pool_));
    }
    // Goes through void and so keeps the address unchanged. That is right only for records that
    // begin with the same fields as Node.
    static Node *node(void *record) { return static_cast<Node *>(record); }

    // ---- leaves
    Node *id(const char *name, bool quoted = false) {
        auto *n = make<Identifier>(NODE_IDENTIFIER);
        n->name = keep(name);
        n->quoted = quoted;
        return node(n);
    }
    Node *list(std::initializer_list<Node *> elements) {
        auto *n = make<ListNode>(NODE_LIST);
        // Each append returns the list to go on with, so the result must be stored back. The
        // elements are appended in the order written, and an empty initializer leaves the field as
        // newNode made it.
        for (Node *e : elements)
            n->list = ListAppend(e, n->list, pool_);
        return node(n);
    }
    Node *integer(const char *digits) { return node(MakeInteger(digits, pool_)); }
    Node *real(double d) {
        // The "0" only gets a float node made; the double is then stored directly, so the printer
        // sees exactly `d` and no digits are lost through a text form.
        Value *v = MakeFloat("0", pool_);
        v->data.real = d;
        return node(v);
    }
    // A string literal holding exactly `chars` (delimiters added here).
    Node *str(const std::string &chars) {
        // Quotes inside `chars` are not doubled: a'b becomes the token 'a'b'.
        std::string token = "'" + chars + "'";
        // `token` dies when this helper returns, so the literal is built on a kept copy.
        return node(MakeLiteral(LIT_STRING, keep(token.c_str()), pool_));
    }
    Node *literal(int32_t kind, const char *token) {
        return node(MakeLiteral(kind, keep(token), pool_));
    }
    // Starts from a null value and changes only the type tag, so no data of the new type is filled
    // in.
    Node *value_of_type(int32_t value_type) {
        Value *v = MakeNull(pool_);
        v->value_type = value_type;
        return node(v);
    }

    // ---- names
    Node *col(const char *column) { return col(nullptr, column); }
    Node *col(const char *table, const char *column) {
        auto *n = make<ColumnName>(NODE_COLUMN_NAME);
        // A null table gives an unqualified column. It has to be tested here, because id() would
        // turn the null into an identifier with an empty name.
        n->table = table ? id(table) : nullptr;
        n->column = id(column);
        return node(n);
    }
    Node *tname(const char *table, const char *schema = nullptr, const char *catalog = nullptr,
                const char *qualifier = nullptr) {
        auto *n = make<TableName>(NODE_TABLE_NAME);
        n->table = id(table);
        n->schema = schema ? id(schema) : nullptr;
        n->catalog = catalog ? id(catalog) : nullptr;
        n->qualifier = qualifier ? id(qualifier) : nullptr;
        return node(n);
    }
    Node *tref(const char *table, const char *correlation = nullptr) {
        auto *n = make<TableReference>(NODE_TABLE_REFERENCE);
        n->table_name = tname(table);
        n->correlation_name = correlation ? id(correlation) : nullptr;
        return node(n);
    }

    // ---- expressions
    Node *op(int32_t code, Node *left, Node *right) {
        // For operators `kind` is fixed and the code tells them apart; logic() below sets `kind`
        // itself and leaves the operator code alone.
        auto *n = make<Expression>(NODE_EXPRESSION);
        n->kind = EXPR_OPERATOR;
        n->operator_code = code;
        n->left = left;
        n->right = right;
        return node(n);
    }
    Node *logic(int32_t kind, Node *left, Node *right) {
        auto *n = make<Expression>(NODE_EXPRESSION);
        n->kind = kind;
        n->left = left;
        n->right = right;
        return node(n);
    }
    Node *eq(const char *column, const char *digits) {
        return op(OP_EQ, col(column), integer(digits));
    }

    // ---- queries
    Node *prolog(int32_t quantifier, Node *select_list, Node *from_list, Node *where = nullptr) {
        auto *n = make<SelectProlog>(NODE_SELECT_PROLOG);
        n->set_quantifier = quantifier;
        n->select_list = select_list;
        n->from_list = from_list;
        n->where_condition = where;
        return node(n);
    }
    Node *spec(Node *prolog_node, Node *group_by = nullptr, Node *having = nullptr) {
        auto *n = make<QuerySpecification>(NODE_QUERY_SPECIFICATION);
        n->prolog = prolog_node;
        n->group_by = group_by;
        n->having_condition = having;
        return node(n);
    }
    // SELECT column FROM table as a query specification.
    Node *query(const char *column, const char *table, Node *where = nullptr) {
        // Quantifier 0 prints neither DISTINCT nor ALL: the text is a plain SELECT.
        return spec(prolog(0, list({col(column)}), list({tref(table)}), where));
    }
    Node *select(Node *query_node, Node *order_by = nullptr) {
        auto *n = make<SelectStatement>(NODE_SELECT_STATEMENT);
        n->query = query_node;
        n->order_by = order_by;
        return node(n);
    }
    Node *data_type(int32_t sql_type, int32_t length = 0, int32_t seconds = 0,
                    Node *precision_scale = nullptr) {
        auto *n = make<DataType>(NODE_DATA_TYPE);
        n->sql_type = sql_type;
        n->length = length;
        n->seconds_precision = seconds;
        n->precision_scale = precision_scale;
        return node(n);
    }
    Node *precision_scale(int32_t precision, int32_t scale) {
        auto *n = make<PrecisionScale>(NODE_PRECISION_SCALE);
        n->precision = precision;
        n->scale = scale;
        return node(n);
    }
    Node *interval_field(int32_t code, int32_t precision = 0, Node *pair = nullptr) {
        auto *n = make<IntervalField>(NODE_INTERVAL_FIELD);
        n->field_code = code;
        n->precision = precision;
        n->precision_node = pair;
        return node(n);
    }
    Node *qualifier(Node *start, Node *end, Node *single = nullptr) {
        auto *n = make<IntervalQualifier>(NODE_INTERVAL_QUALIFIER);
        n->start_field = start;
        n->end_field = end;
        n->single_field = single;
        return node(n);
    }
    Node *function(int32_t id, Node *arguments, Node *o1 = nullptr, Node *o2 = nullptr,
                   Node *o3 = nullptr) {
        auto *n = make<ScalarFunction>(NODE_SCALAR_FUNCTION);
        n->function_id = id;
        n->arguments = arguments;
        n->operand1 = o1;
        n->operand2 = o2;
        n->operand3 = o3;
        return node(n);
    }
    Node *column_definition(const char *column, Node *type, Node *constraints = nullptr) {
        auto *n = make<ColumnDefinition>(NODE_COLUMN_DEFINITION);
        n->column = id(column);
        n->data_type = type;
        n->constraints = constraints;
        return node(n);
    }
    Node *element(Node *definition, Node *constraint = nullptr) {
        auto *n = make<TableElement>(NODE_TABLE_ELEMENT);
        n->column_definition = definition;
        n->table_constraint = constraint;
        return node(n);
    }
    Node *column_constraint(int32_t kind, Node *operand = nullptr, Node *columns = nullptr) {
        auto *n = make<ColumnConstraint>(NODE_COLUMN_CONSTRAINT);
        n->kind = kind;
        // The one operand lands in a different field for each kind. Any kind other than CHECK and
        // DEFAULT stores it as the referenced table, which stays null when no operand is given.
        if (kind == CONSTRAINT_CHECK)
            n->check_condition = operand;
        else if (kind == CONSTRAINT_DEFAULT)
            n->default_value = operand;
        else
            n->referenced_table = operand;
        n->referenced_columns = columns;
        return node(n);
    }

    // A copy of `text` that lives as long as the tree (the builders may
    // write into their tokens).
    char *keep(const char *text) {
        texts_.emplace_back(text ? text : "");
        // The pointer must survive later calls. A short string keeps its characters inside the
        // string object, so a container that moved its elements would leave earlier nodes pointing
        // at dead text.
        return texts_.back().data();
    }

  private:
    MemHandle *pool_;
    std::deque<std::string> texts_{}; // a deque never moves its elements
};

} // namespace qbtest
