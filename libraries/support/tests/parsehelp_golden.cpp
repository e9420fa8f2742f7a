// Golden text of the SQL-92 printer: every node printer with at least one
// tree and the exact text it prints, blanks included.
#include "parsehelp_golden.h"

#include "qbsupp/functions.h"

#include <gtest/gtest.h>

namespace qbtest {
namespace {

// Turns an expression over t into a builder that captures nothing and runs when a case is built,
// not when the table is filled. The macro is variadic because the preprocessor splits its
// arguments at commas inside braces, as in t.list({a, b}); __VA_ARGS__ puts those pieces together
// again. A case that needs several statements passes a lambda that is called on the spot, and its
// [&] then refers to this t.
#define TREE(...) [](Tree &t) -> Node * { return __VA_ARGS__; }

// How SQLite checks a case: the text inside one of these statements.
constexpr const char *stmt = nullptr;
// For anything that yields a value. Columns must exist in table t of golden_schema: "( a + b )"
// becomes SELECT ( a + b ) FROM t. Comparisons fit here too, since SQLite treats their result as a
// number.
constexpr const char *expr = "SELECT %s FROM t";
// For predicates and for conditions joined by AND, OR and NOT. The same column names are available
// as in the select list above, and a subquery may read u.
constexpr const char *where = "SELECT a FROM t WHERE %s";
// For table references and joins. It selects the constant 1 because t and u both have columns a
// and b, so an unqualified column would be ambiguous as soon as the two are joined.
constexpr const char *from = "SELECT 1 FROM %s";
// The printed type brings its own blanks, as in " INTEGER ", so none is needed before the closing
// parenthesis. SQLite takes nearly any run of plain words with up to two numbers as a type name,
// which is why texts such as LONG VARBINARY can be checked at all.
constexpr const char *cast_type = "SELECT CAST ( a AS %s) FROM t";
// For a table constraint alone. Column b comes first because a constraint must follow the columns
// and the foreign keys tested here are on b.
constexpr const char *table = "CREATE TABLE k ( b, %s)";

// One entry of a select list, either an expression with an optional alias or a qualified star.
// Column a with alias x prints as "a AS x"; for t.* the expression and the alias are null and star
// holds the identifier t.
Node *sublist(Tree &t, Node *expression, Node *alias, Node *star = nullptr) {
    auto *n = t.make<SelectSublist>(NODE_SELECT_SUBLIST);
    n->expression = expression;
    n->alias = alias;
    n->star_qualifier = star;
    return Tree::node(n);
}

// One ORDER BY key. The direction is printed with a blank behind it, so two keys come out as "a
// DESC , b ASC " with a blank before the comma.
Node *sort(Tree &t, Node *key, int32_t ordering) {
    auto *n = t.make<SortSpecification>(NODE_SORT_SPECIFICATION);
    n->sort_key = key;
    n->ordering = ordering;
    return Tree::node(n);
}

// The argument goes into one of two fields, depending on distinct, and the printer picks its
// wording from them: with distinct set, COUNT of a prints " COUNT( DISTINCT a ) ", without it "
// COUNT( ALL a ) ". The star form ignores both: SET_FUNCTION_COUNT_STAR with distinct 1 and a
// column still prints " COUNT(*) ". A plain COUNT with a null argument also prints a star, but
// without the blank at the end.
Node *set_function(Tree &t, int32_t function, int32_t distinct, Node *argument) {
    auto *n = t.make<SetFunction>(NODE_SET_FUNCTION);
    n->function = function;
    n->distinct = distinct;
    (distinct ? n->distinct_argument : n->argument) = argument;
    return Tree::node(n);
}

// The two sides read different tables, so an exchange of left and right would show in the text. A
// nested SELECT starts with a blank of its own, which gives the two blanks in "UNION ALL  SELECT a
// FROM u".
Node *union_of(Tree &t, int32_t all) {
    auto *n = t.make<QueryExpression>(NODE_QUERY_EXPRESSION);
    n->left = t.query("a", "t");
    n->right = t.query("a", "u");
    n->union_all = all;
    return t.select(Tree::node(n));
}

// t JOIN u with the given kind and flags, ON t.a = u.a unless natural or
// USING.
Node *join(Tree &t, int32_t kind, int32_t inner, int32_t natural = 0, Node *using_columns = nullptr,
           Node *left = nullptr, Node *right = nullptr, Node *condition = nullptr) {
    auto *j = t.make<QualifiedJoin>(NODE_QUALIFIED_JOIN);
    j->left_table = left ? left : t.tref("t");
    j->right_table = right ? right : t.tref("u");
    // The outer kind and the inner flag are separate fields, so a tree can hold both or neither.
    // The cases pin down each mixture: inner beside JOIN_LEFT_OUTER prints INNER JOIN, and with
    // both zero a bare OUTER JOIN is left.
    j->outer_join_kind = kind;
    j->inner = inner;
    j->natural = natural;
    j->using_columns = using_columns;
    // The condition is attached even when natural or using_columns is set. The expected texts " t
    // NATURAL INNER JOIN u " and " t LEFT OUTER JOIN u USING ( a ) " therefore also prove that the
    // printer leaves out an ON condition that is present in the tree.
    j->join_condition = condition ? condition : t.op(OP_EQ, t.col("t", "a"), t.col("u", "a"));
    // A join is not put into a FROM position by itself; it hangs in the joined_table field of a
    // table reference, the same node type that carries derived tables and correlation names.
    auto *r = t.make<TableReference>(NODE_TABLE_REFERENCE);
    r->joined_table = Tree::node(j);
    return Tree::node(r);
}

// Sets each level by itself, so that gaps can be tested; a null name leaves its level null. The
// printed order is qualifier, catalog, schema, table, column. Once an outer level is there, the
// missing ones inside it still print their dots: catalog k with table t and no schema gives
// "k..t.c", and qualifier q with nothing but the column gives "q....c". Levels missing on the
// outside print nothing, as in "main.t.a".
Node *column_name(Tree &t, const char *qualifier, const char *schema, const char *catalog,
                  const char *table_name, const char *column) {
    auto *n = t.make<ColumnName>(NODE_COLUMN_NAME);
    n->qualifier = qualifier ? t.id(qualifier) : nullptr;
    n->schema = schema ? t.id(schema) : nullptr;
    n->catalog = catalog ? t.id(catalog) : nullptr;
    n->table = table_name ? t.id(table_name) : nullptr;
    n->column = t.id(column);
    return Tree::node(n);
}

// The marker is printed in PRINT_MODE_MARKERS alone: kind 0 gives "a(*) " and kind 1 gives "a(A)
// ". In PRINT_MODE_FULL the same tree gives a plain "a".
Node *marked_column(Tree &t, int32_t kind) {
    // The cast depends on t.col returning a ColumnName node behind the general Node pointer;
    // another node type here would have unrelated bytes overwritten by the two assignments.
    auto *n = reinterpret_cast<ColumnName *>(t.col("a"));
    n->marked = 1;
    n->marker_kind = kind;
    return Tree::node(n);
}

// Column a tested for null. It also serves as a CHECK condition in one CREATE TABLE case, where it
// shows that a predicate gets one pair of parentheses while a comparison there gets two, the
// second being its own.
Node *null_predicate(Tree &t, int32_t negated) {
    auto *n = t.make<NullPredicate>(NODE_NULL_PREDICATE);
    n->operand = t.col("a");
    n->negated = negated;
    return Tree::node(n);
}

// The subquery is not correlated with the outer table, so the same text is valid in any WHERE
// clause. Negation puts NOT before the keyword: " NOT EXISTS (  SELECT a FROM u ) ".
Node *exists(Tree &t, int32_t negated) {
    auto *n = t.make<ExistsPredicate>(NODE_EXISTS_PREDICATE);
    n->subquery = t.query("a", "u");
    n->negated = negated;
    return Tree::node(n);
}

// Pattern and escape are given without quotes; the printer adds them. A null escape leaves out the
// whole ESCAPE part. The pieces bring their own blanks, so the negated form has two after NOT and
// two before ESCAPE: "a NOT  LIKE 'x!%'  ESCAPE '!' ".
Node *like(Tree &t, int32_t negated, const char *pattern, const char *escape) {
    auto *n = t.make<LikePredicate>(NODE_LIKE_PREDICATE);
    n->operand = t.col("a");
    n->negated = negated;
    n->pattern = t.str(pattern);
    n->escape = escape ? t.str(escape) : nullptr;
    return Tree::node(n);
}

// A caller gives a subquery or a value list, or neither. SQL-92 has no empty IN list, so for an
// empty or a null list the printer writes a constant with the same meaning: " 1 = 0 " since
// nothing is in an empty set, and for the negated empty list " 1 = 1 ". Column a does not appear
// in either text.
Node *in(Tree &t, int32_t negated, Node *subquery, Node *values) {
    auto *n = t.make<InPredicate>(NODE_IN_PREDICATE);
    n->operand = t.col("a");
    n->negated = negated;
    n->subquery = subquery;
    n->value_list = values;
    return Tree::node(n);
}

// Compares a with a subquery under ALL, ANY or SOME. Unlike LIKE and IN, negation wraps the whole
// predicate instead of sitting before the keyword: code OP_EQ with QUANTIFIER_ANY and negated 1
// gives " NOT ( a =  ANY  (  SELECT a FROM u )  ) ".
Node *quantified(Tree &t, int32_t code, int32_t quantifier, int32_t negated) {
    auto *n = t.make<QuantifiedPredicate>(NODE_QUANTIFIED_PREDICATE);
    n->operand = t.col("a");
    n->operator_code = code;
    n->quantifier = quantifier;
    n->negated = negated;
    n->subquery = t.query("a", "u");
    return Tree::node(n);
}

// Takes the code as it comes, so the cases can also pass ones that the printer has no sign for: 13
// prints "( a <unexpected operator 13> b )", with the operands still in place.
Node *binary_op(Tree &t, int32_t code) {
    return t.op(code, t.col("a"), t.col("b"));
}

// The condition a = 1, flagged so that the text for the back end does not contain it. In its place
// stands the always true " (0=0) ", which keeps a surrounding AND well formed: "(  (0=0)  AND ( b
// = 2  ))". PRINT_MODE_FULL ignores the flag and prints "( a = 1  )".
Node *local_only(Tree &t) {
    Node *e = t.eq("a", "1");
    // t.eq has to return an Expression for this cast to hold; the flag is a field of that node and
    // not of Node in general.
    reinterpret_cast<Expression *>(e)->local_only = 1;
    return e;
}

// An interval value of two fields. SQL_IS_DAY with first 5 prints "INTERVAL '5' DAY";
// SQL_IS_YEAR_TO_MONTH with 1 and 6 and a sign prints "INTERVAL -'1-06' YEAR TO MONTH", the month
// padded to two digits.
Node *interval(Tree &t, SQLINTERVAL type, int sign, SQLUINTEGER first, SQLUINTEGER second) {
    Value *v = MakeNull(t.pool());
    // Just the year-to-month type gets the year-month tag here; every other type is tagged as a
    // day-time interval. A case for a single year or month would need this choice extended first.
    v->value_type = type == SQL_IS_YEAR_TO_MONTH ? VT_INTERVAL_YM : VT_INTERVAL_DS;
    v->leading_precision = 2;
    v->seconds_precision = 6;
    v->data.interval.interval_type = type;
    // As in ODBC, the sign is a flag and not a factor: 1 means negative and 0 positive, while the
    // fields themselves are unsigned.
    v->data.interval.interval_sign = static_cast<SQLSMALLINT>(sign);
    v->data.interval.intval.year_month.year = first; // day of a day-time interval
    // Writes through the year-month arm for both kinds. This works because the two arms share
    // storage and both begin with unsigned integers, so the second number is the month of one kind
    // and the hour of the other. Fields after those two are not set here.
    v->data.interval.intval.year_month.month = second;
    return Tree::node(v);
}

// A binary value from a list of bytes, printed as hexadecimal pairs: 0x0A and 0xFF give "X'0AFF'",
// with the leading zero kept.
Node *binary(Tree &t, std::initializer_list<unsigned char> bytes) {
    Value *v = MakeNull(t.pool());
    v->value_type = VT_BINARY;
    // One byte more than needed, so the request is never for zero bytes: the empty list, which
    // must print "X''", asks for 1. The memory comes from the tree's pool, like the value that
    // points to it, and is not freed by itself.
    auto *data = static_cast<unsigned char *>(qb_mem_alloc(t.pool(), bytes.size() + 1));
    size_t i = 0;
    for (unsigned char b : bytes)
        data[i++] = b;
    v->data.binary = data;
    // The value has two length fields and both are set to the number of bytes given, without the
    // spare one.
    v->length = v->binary_length = static_cast<int32_t>(bytes.size());
    return Tree::node(v);
}

// TRIM is built in two layers: this node holds the details, and a function node with the form code
// SQL92_FORM_TRIM carries it as its first operand, with a null argument list. Specification 0
// leaves out BOTH, LEADING or TRAILING, and null characters leave out the string: " TRIM( LEADING
// FROM a ) ".
Node *trim(Tree &t, int32_t specification, Node *characters) {
    auto *n = t.make<TrimExpression>(NODE_TRIM);
    n->specification = specification;
    n->characters = characters;
    n->source = t.col("a");
    return t.function(SQL92_FORM_TRIM, nullptr, Tree::node(n));
}

// One WHEN branch. In a simple CASE the condition is a value to compare with the operand; in a
// searched CASE it is a condition of its own. Both go into the same field.
Node *when(Tree &t, Node *condition, Node *result) {
    auto *n = t.make<WhenClause>(NODE_WHEN);
    n->condition = condition;
    n->result = result;
    return Tree::node(n);
}

// A null operand makes a searched CASE and a null else_result leaves out ELSE. The blank before
// END comes from the expression before it or is added where that ends without one: 'z' brings its
// own, column c does not, and both texts show exactly one blank there.
Node *case_of(Tree &t, Node *operand, Node *whens, Node *else_result) {
    auto *n = t.make<CaseExpression>(NODE_CASE);
    n->operand = operand;
    n->when_clauses = whens;
    n->else_result = else_result;
    return Tree::node(n);
}

// A null operand stands for the literal NULL and prints " CAST ( NULL AS  INTEGER ) ". The type
// text starts with a blank, hence the two blanks after AS.
Node *cast(Tree &t, Node *operand) {
    auto *n = t.make<CastExpression>(NODE_CAST);
    n->operand = operand;
    n->data_type = t.data_type(SQL_INTEGER);
    return Tree::node(n);
}

// ---- statements

Node *alter_add(Tree &t, bool two) {
    auto *n = t.make<AlterTableAdd>(NODE_ALTER_TABLE_ADD);
    n->table = t.tname("t");
    // The first definition is built before the choice because both forms use it. The printer
    // repeats the keywords for each list element: with two columns the text is "ADD COLUMN e
    // INTEGER , ADD COLUMN f CHARACTER( 10 ) ".
    Node *e = t.column_definition("e", t.data_type(SQL_INTEGER));
    n->column_definitions =
        two ? t.list({e, t.column_definition("f", t.data_type(SQL_CHAR, 10))}) : t.list({e});
    return Tree::node(n);
}

// Behaviour 0 prints nothing after the column name, so that text also ends without a blank;
// DROP_CASCADE and DROP_RESTRICT add their word and a blank.
Node *alter_drop(Tree &t, int32_t behaviour) {
    auto *n = t.make<AlterTableDrop>(NODE_ALTER_TABLE_DROP);
    n->table = t.tname("t");
    n->column = t.id("c");
    n->drop_behaviour = behaviour;
    return Tree::node(n);
}

// An ordering of 0, meaning none given, prints the same ASC as ORDERING_ASCENDING. The case with a
// unique index has b with 0 and expects "b ASC".
Node *index_column(Tree &t, const char *column, int32_t ordering) {
    auto *n = t.make<IndexColumn>(NODE_INDEX_COLUMN);
    n->column = t.id(column);
    n->ordering = ordering;
    return Tree::node(n);
}

// The index is always i on table t, a name that golden_schema leaves free; its own index is called
// ix.
Node *create_index(Tree &t, int32_t unique, Node *columns) {
    auto *n = t.make<CreateIndex>(NODE_CREATE_INDEX);
    n->unique = unique;
    n->index = t.id("i");
    n->table = t.tname("t");
    n->columns = columns;
    return Tree::node(n);
}

// Builds any kind of table constraint, unknown codes included: kind 9 prints nothing, which leaves
// an empty element behind the comma of a list. columns is null for a CHECK, and check is null for
// the rest.
Node *table_constraint(Tree &t, int32_t kind, Node *columns, Node *check = nullptr,
                       int32_t delete_rule = 0) {
    auto *n = t.make<TableConstraint>(NODE_TABLE_CONSTRAINT);
    n->kind = kind;
    n->columns = columns;
    n->check_condition = check;
    // A foreign key alone gets a target, fixed as column a of table u. One referenced column means
    // that the caller's list should hold one column as well, since the two lists of a foreign key
    // must be equally long.
    if (kind == CONSTRAINT_FOREIGN_KEY) {
        n->referenced_table = t.tname("u");
        n->referenced_columns = t.list({t.id("a")});
    }
    // Stored for every kind, with 0 when the caller names none. A rule the printer does not know
    // adds no ON DELETE part: 9 gives " FOREIGN KEY ( b ) REFERENCES u ( a ) " and nothing more.
    n->delete_rule = delete_rule;
    return Tree::node(n);
}

// as is a query and on is an identifier, and both print before the column list. When both are
// given, ON wins and the query disappears: the case with both expects "CREATE TABLE z ON s ( a
// INTEGER  ) ".
Node *create_table(Tree &t, const char *name, Node *elements, Node *as = nullptr,
                   Node *on = nullptr) {
    auto *n = t.make<CreateTable>(NODE_CREATE_TABLE);
    n->table = t.tname(name);
    n->elements = elements;
    n->as_operand = as;
    n->on_operand = on;
    return Tree::node(n);
}

// The shortest valid element list, for cases about what stands around the columns rather than in
// them.
Node *one_integer_column(Tree &t) {
    return t.list({t.element(t.column_definition("a", t.data_type(SQL_INTEGER)))});
}

// The query yields one column, so a column list should hold one name to match it, as ( x ) does. A
// null list leaves out the parentheses, and a non-zero check appends WITH CHECK OPTION.
Node *create_view(Tree &t, const char *name, Node *columns, int32_t check) {
    auto *n = t.make<CreateView>(NODE_CREATE_VIEW);
    n->view = t.tname(name);
    n->columns = columns;
    n->query = t.query("a", "t");
    n->check_option = check;
    return Tree::node(n);
}

// Shared by DROP TABLE and DROP VIEW, whose nodes name their target in differently named fields. T
// and code must belong together, since nothing here checks one against the other.
template <class T> Node *drop(Tree &t, int32_t code, Node *name, int32_t behaviour) {
    auto *n = t.make<T>(code);
    // Asks at compile time whether T has a view field and drops the other branch. That works
    // because n depends on the template parameter; in an ordinary function both assignments would
    // have to compile, and one of them names a field that the type lacks.
    if constexpr (requires { n->view; })
        n->view = name;
    else
        n->table = name;
    n->drop_behaviour = behaviour;
    return Tree::node(n);
}

// Everything after the table name lives in a separate source node. Of its three forms the default
// one comes first: the DEFAULT VALUES case also passes a query, and the expected text has no trace
// of it. Null columns leave out the list after the table name.
Node *insert(Tree &t, Node *columns, int32_t default_values, Node *query, Node *values) {
    auto *s = t.make<InsertSource>(NODE_INSERT_SOURCE);
    s->columns = columns;
    s->default_values = default_values;
    s->query = query;
    s->values = values;
    auto *n = t.make<InsertStatement>(NODE_INSERT);
    n->table = t.tname("t");
    n->source = Tree::node(s);
    return Tree::node(n);
}

// Stands for the bare words NULL and DEFAULT inside a VALUES list. They are a node type of their
// own, not literals, and print with a blank on each side: "VALUES (  NULL ,  DEFAULT  ) ".
Node *column_spec(Tree &t, int32_t kind) {
    auto *n = t.make<ColumnSpec>(NODE_COLUMN_SPEC);
    n->kind = kind;
    return Tree::node(n);
}

// One assignment with four possible right-hand sides; the cases set exactly one of them at a time.
// A null flag of 1 gives "b = NULL ", a default flag of 1 gives "c = DEFAULT ", and a subquery is
// put in parentheses. The column is a full column node here, where INSERT and the constraints use
// plain identifiers.
Node *set_clause(Tree &t, const char *column, int32_t null_flag, int32_t default_flag, Node *value,
                 Node *subquery) {
    auto *n = t.make<SetClause>(NODE_SET_CLAUSE);
    n->column = t.col(column);
    n->set_null = null_flag;
    n->set_default = default_flag;
    n->value = value;
    n->subquery = subquery;
    return Tree::node(n);
}

// A null condition leaves out WHERE, so the text ends with the last assignment and the blank that
// it brings along.
Node *update(Tree &t, Node *clauses, Node *condition) {
    auto *n = t.make<UpdateSearched>(NODE_UPDATE_SEARCHED);
    n->table = t.tname("t");
    n->set_clauses = clauses;
    n->condition = condition;
    return Tree::node(n);
}

// Null columns grant the action on the whole table; a list narrows it, as in "UPDATE ( a, b ) ".
// An unknown action such as 9 prints as nothing, but its comma remains, which the REVOKE case
// shows.
Node *privilege(Tree &t, int32_t action, Node *columns = nullptr) {
    auto *n = t.make<Privilege>(NODE_PRIVILEGE);
    n->action = action;
    n->columns = columns;
    return Tree::node(n);
}

// Null stands for everything or everyone: without privileges the text says ALL PRIVILEGES, and
// without grantees it says PUBLIC. The grant option is added at the end with no blank behind it.
Node *grant(Tree &t, Node *privileges, Node *grantees, int32_t option) {
    auto *n = t.make<GrantStatement>(NODE_GRANT);
    n->privileges = privileges;
    n->table = t.tname("t");
    n->grantees = grantees;
    n->grant_option = option;
    return Tree::node(n);
}

// Null means the same as for GRANT, but the wording differs and the expected texts fix that: there
// is no TABLE before the name, and the blanks around PUBLIC are doubled. The last field is a drop
// behaviour here and not an option flag.
Node *revoke(Tree &t, Node *privileges, Node *grantees, int32_t behaviour) {
    auto *n = t.make<RevokeStatement>(NODE_REVOKE);
    n->privileges = privileges;
    n->table = t.tname("t");
    n->grantees = grantees;
    n->drop_behaviour = behaviour;
    return Tree::node(n);
}

// The flag is negative: 0 prints the return marker, "{ ?= call p}", and 1 leaves it out. With null
// arguments the parentheses go too, so the text is "{ call p}" and not "{ call p()}".
Node *call(Tree &t, int32_t no_return_value, Node *arguments) {
    auto *n = t.make<ProcedureCall>(NODE_PROCEDURE_CALL);
    n->procedure = t.id("p");
    n->arguments = arguments;
    n->no_return_value = no_return_value;
    return Tree::node(n);
}

// COMMIT and ROLLBACK carry no fields that matter for printing, so one struct serves both and the
// node code alone decides which word is printed.
Node *bare(Tree &t, int32_t code) {
    return Tree::node(t.make<CommitStatement>(code));
}

// One entry is a name for messages, a builder, the exact text, and either a statement for SQLite
// or a reason starting with "!" why there is none; the print mode may follow. Blanks in the texts
// count, doubled and trailing ones too. The vector is filled during static initialization, but it
// stores the builders without calling them, so no pool or node exists until a test asks for one.
const std::vector<GoldenCase> cases = {
    // ---- queries
    {"select distinct",
     TREE(t.select(t.spec(t.prolog(SET_QUANTIFIER_DISTINCT, t.list({t.col("a"), t.col("b")}),
                                   t.list({t.tref("t")}), t.eq("a", "1"))))),
     " SELECT DISTINCT a, b FROM t WHERE ( a = 1  )", stmt},
    {"select without a list", TREE(t.select(t.spec(t.prolog(0, nullptr, t.list({t.tref("t")}))))),
     " SELECT *  FROM t", stmt},
    {"select all, alias and qualified star",
     TREE(t.select(t.spec(t.prolog(
         SET_QUANTIFIER_ALL,
         t.list({sublist(t, t.col("a"), t.id("x")), sublist(t, nullptr, nullptr, t.id("t"))}),
         t.list({t.tref("t")}))))),
     " SELECT ALL a AS x, t.* FROM t", stmt},
    {"group by and having",
     TREE(t.select(t.spec(
         t.prolog(0, t.list({t.col("a"), set_function(t, SET_FUNCTION_COUNT_STAR, 0, nullptr)}),
                  t.list({t.tref("t")})),
         t.list({t.col("a")}),
         t.op(OP_GT, set_function(t, SET_FUNCTION_COUNT_STAR, 0, nullptr), t.integer("1"))))),
     " SELECT a,  COUNT(*)  FROM t GROUP BY a HAVING (  COUNT(*)  > 1  )", stmt},
    {"order by",
     TREE(t.select(t.query("a", "t"), t.list({sort(t, t.col("a"), ORDERING_DESCENDING),
                                              sort(t, t.col("b"), ORDERING_ASCENDING)}))),
     " SELECT a FROM t ORDER BY a DESC , b ASC ", stmt},
    {"union all", TREE(union_of(t, 1)), " SELECT a FROM t UNION ALL  SELECT a FROM u", stmt},
    {"union", TREE(union_of(t, 0)), " SELECT a FROM t UNION  SELECT a FROM u", stmt},
    {"single query expression", TREE([&] {
         // Fills both ways of holding a query. single_query decides, so the SELECT on u that is
         // set in left must not show up in the text.
         auto *q = t.make<QueryExpression>(NODE_QUERY_EXPRESSION);
         q->single_query = t.query("a", "t");
         q->left = t.query("b", "u"); // ignored
         return t.select(Tree::node(q));
     }()),
     " SELECT a FROM t", stmt},
    {"for update of", TREE([&] {
         // The select goes in as a complete statement node made by t.select, and the FOR UPDATE
         // node encloses it. That makes the outer node, not the select, the one to print.
         auto *n = t.make<SelectForUpdate>(NODE_SELECT_FOR_UPDATE);
         n->select = t.select(t.query("a", "t"));
         n->columns = t.list({t.col("a")});
         return Tree::node(n);
     }()),
     " SELECT a FROM t FOR UPDATE OF a", "!SQLite has no FOR UPDATE"},
    {"for update without columns", TREE([&] {
         // Leaves the column list as t.make set it, to show that the word OF goes away together
         // with the list.
         auto *n = t.make<SelectForUpdate>(NODE_SELECT_FOR_UPDATE);
         n->select = t.select(t.query("a", "t"));
         return Tree::node(n);
     }()),
     " SELECT a FROM t FOR UPDATE", "!SQLite has no FOR UPDATE"},
    {"derived table", TREE([&] {
         // A subquery in FROM. The outer select list uses d.a, so the correlation name d has to be
         // set for the statement to be valid; the inner table name t cannot be seen from outside.
         auto *r = t.make<TableReference>(NODE_TABLE_REFERENCE);
         r->derived_table = t.query("a", "t");
         r->correlation_name = t.id("d");
         return t.select(t.spec(t.prolog(0, t.list({t.col("d", "a")}), t.list({Tree::node(r)}))));
     }()),
     " SELECT d.a FROM (  SELECT a FROM t ) d", stmt},
    {"table with correlation name", TREE(t.tref("t", "x")), "t x", from},

    // ---- joins
    {"inner join", TREE(join(t, 0, JOIN_INNER)), " t INNER JOIN u ON ( t.a = u.a ) ", from},
    {"left outer join", TREE(join(t, JOIN_LEFT_OUTER, 0)), " t LEFT OUTER JOIN u ON ( t.a = u.a ) ",
     from},
    {"right outer join", TREE(join(t, JOIN_RIGHT_OUTER, 0)),
     " t RIGHT OUTER JOIN u ON ( t.a = u.a ) ", from},
    {"full outer join", TREE(join(t, JOIN_FULL_OUTER, 0)), " t FULL OUTER JOIN u ON ( t.a = u.a ) ",
     from},
    {"inner wins over the outer kind", TREE(join(t, JOIN_LEFT_OUTER, JOIN_INNER)),
     " t INNER JOIN u ON ( t.a = u.a ) ", from},
    {"outer join of no kind", TREE(join(t, 0, 0)), " t OUTER JOIN u ON ( t.a = u.a ) ",
     "!SQLite needs LEFT, RIGHT or FULL before OUTER"},
    {"natural join", TREE(join(t, 0, JOIN_INNER, JOIN_NATURAL)), " t NATURAL INNER JOIN u ", from},
    {"join using", TREE(join(t, JOIN_LEFT_OUTER, 0, 0, t.list({t.id("a")}))),
     " t LEFT OUTER JOIN u USING ( a ) ", from},
    {"join of correlated tables",
     TREE(join(t, 0, JOIN_INNER, 0, nullptr, t.tref("t", "x"), t.tref("u", "y"),
               t.op(OP_EQ, t.col("x", "a"), t.col("y", "a")))),
     " t x INNER JOIN u y ON ( x.a = y.a ) ", from},

    // ---- names
    {"column of a table", TREE(t.col("t", "a")), "t.a", expr},
    {"column of a schema's table", TREE(column_name(t, nullptr, "main", nullptr, "t", "a")),
     "main.t.a", expr},
    {"column with catalog and no schema", TREE(column_name(t, nullptr, nullptr, "k", "t", "c")),
     "k..t.c", "!SQLite has no catalog level"},
    {"column with the outermost qualifier only",
     TREE(column_name(t, "q", nullptr, nullptr, nullptr, "c")), "q....c",
     "!SQLite has no catalog level"},
    {"table of a schema", TREE(t.tname("t", "main")), "main.t", from},
    {"table of a catalog", TREE(t.tname("t", nullptr, "k")), "k..t",
     "!SQLite has no catalog level"},
    {"table with every qualifier", TREE(t.tname("t", "s", "k", "q")), "q.k.s.t",
     "!SQLite has no catalog level"},
    {"quoted identifier", TREE(t.id("my col", true)), "\"my col\"", expr},
    {"quoted identifier holding a quote", TREE(t.id("a\"b", true)), "\"a\"\"b\"", expr},
    {"column marker (*)", TREE(marked_column(t, 0)), "a(*) ", "!the marker is the driver's",
     PRINT_MODE_MARKERS},
    {"column marker (A)", TREE(marked_column(t, 1)), "a(A) ", "!the marker is the driver's",
     PRINT_MODE_MARKERS},
    {"column marker outside mode 2", TREE(marked_column(t, 1)), "a", expr, PRINT_MODE_FULL},

    // ---- predicates
    {"is null", TREE(null_predicate(t, 0)), "a IS NULL", where},
    {"is not null", TREE(null_predicate(t, 1)), "a IS NOT NULL", where},
    {"exists", TREE(exists(t, 0)), " EXISTS (  SELECT a FROM u ) ", where},
    {"not exists", TREE(exists(t, 1)), " NOT EXISTS (  SELECT a FROM u ) ", where},
    {"like", TREE(like(t, 0, "x%", nullptr)), "a LIKE 'x%' ", where},
    {"not like with escape", TREE(like(t, 1, "x!%", "!")), "a NOT  LIKE 'x!%'  ESCAPE '!' ", where},
    {"in a value list", TREE(in(t, 0, nullptr, t.list({t.integer("1"), t.integer("2")}))),
     "a IN  ( 1 , 2 )", where},
    {"not in a value list", TREE(in(t, 1, nullptr, t.list({t.integer("1"), t.integer("2")}))),
     "a NOT  IN  ( 1 , 2 )", where},
    {"in a subquery", TREE(in(t, 0, t.query("a", "u"), nullptr)), "a IN  (  SELECT a FROM u)",
     where},
    {"in an empty list", TREE(in(t, 0, nullptr, t.list({}))), " 1 = 0 ", where},
    {"not in an empty list", TREE(in(t, 1, nullptr, t.list({}))), " 1 = 1 ", where},
    {"in without a list", TREE(in(t, 0, nullptr, nullptr)), " 1 = 0 ", where},
    {"comparison with all", TREE(quantified(t, OP_GT, QUANTIFIER_ALL, 0)),
     "a >  ALL  (  SELECT a FROM u ) ", "!SQLite has no quantified comparisons"},
    {"negated comparison with any", TREE(quantified(t, OP_EQ, QUANTIFIER_ANY, 1)),
     " NOT ( a =  ANY  (  SELECT a FROM u )  ) ", "!SQLite has no quantified comparisons"},
    {"comparison with some", TREE(quantified(t, OP_LT, QUANTIFIER_SOME, 0)),
     "a <  SOME  (  SELECT a FROM u ) ", "!SQLite has no quantified comparisons"},

    // ---- expressions
    {"add", TREE(binary_op(t, OP_ADD)), "( a + b )", expr},
    {"subtract", TREE(binary_op(t, OP_SUBTRACT)), "( a - b )", expr},
    {"concatenate", TREE(binary_op(t, OP_CONCAT)), "( a || b )", expr},
    {"multiply", TREE(binary_op(t, OP_MULTIPLY)), "( a * b )", expr},
    {"divide", TREE(binary_op(t, OP_DIVIDE)), "( a / b )", expr},
    {"minus", TREE(binary_op(t, OP_MINUS)), "( a - b )", expr},
    {"less than", TREE(binary_op(t, OP_LT)), "( a < b )", expr},
    {"greater than", TREE(binary_op(t, OP_GT)), "( a > b )", expr},
    {"at least", TREE(binary_op(t, OP_GE)), "( a >= b )", expr},
    {"at most", TREE(binary_op(t, OP_LE)), "( a <= b )", expr},
    {"equal", TREE(binary_op(t, OP_EQ)), "( a = b )", expr},
    {"not equal", TREE(binary_op(t, OP_NE)), "( a <> b )", expr},
    {"nested operators",
     TREE(t.op(OP_MULTIPLY, t.op(OP_ADD, t.col("a"), t.integer("1")), t.col("b"))),
     "( ( a + 1  ) * b )", expr},
    {"unary minus", TREE(t.op(OP_MINUS, nullptr, t.col("a"))), "(  - a )", expr},
    {"subquery operand", TREE(t.op(OP_EQ, t.col("a"), t.query("a", "u"))),
     "( a = (  SELECT a FROM u ) )", expr},
    {"subquery on the left", TREE(t.op(OP_LT, t.query("a", "u"), t.col("a"))),
     "( (  SELECT a FROM u ) < a )", expr},
    {"subquery in the select list",
     TREE(t.select(t.spec(
         t.prolog(0, t.list({sublist(t, t.query("a", "u"), nullptr)}), t.list({t.tref("t")}))))),
     " SELECT (  SELECT a FROM u ) FROM t", stmt},
    {"subquery as an argument",
     TREE(t.function(sql92_get_function_id("ABS", 0), t.list({t.query("a", "u")}))),
     "ABS( (  SELECT a FROM u ) ) ", expr},
    {"not", TREE(t.logic(EXPR_NOT, nullptr, t.eq("a", "1"))), "(  NOT ( a = 1  ))", where},
    {"and", TREE(t.logic(EXPR_AND, t.eq("a", "1"), t.eq("b", "2"))), "( ( a = 1  ) AND ( b = 2  ))",
     where},
    {"or", TREE(t.logic(EXPR_OR, t.eq("a", "1"), t.eq("b", "2"))), "( ( a = 1  ) OR ( b = 2  ))",
     where},
    {"and without its left operand", TREE(t.logic(EXPR_AND, nullptr, t.eq("b", "2"))),
     "(  AND ( b = 2  ))", "!the keyword stays without its operand"},
    {"expression of an unknown kind", TREE(t.logic(7, t.col("a"), t.col("b"))), "",
     "!prints nothing"},
    {"local expression for the back end", TREE(local_only(t)), " (0=0) ", where},
    {"local expression in full", TREE(local_only(t)), "( a = 1  )", where, PRINT_MODE_FULL},
    {"local expression inside and", TREE(t.logic(EXPR_AND, local_only(t), t.eq("b", "2"))),
     "(  (0=0)  AND ( b = 2  ))", where},
    {"unknown operator", TREE(binary_op(t, 13)), "( a <unexpected operator 13> b )", "!a marker"},
    {"operator code zero", TREE(binary_op(t, 0)), "( a <unexpected operator 0> b )", "!a marker"},

    // ---- literals
    {"integer", TREE(t.integer("654321")), "654321 ", expr},
    {"double with a fraction", TREE(t.real(1.50)), "1.5", expr},
    {"whole double", TREE(t.real(3.0)), "3", expr},
    {"double zero", TREE(t.real(0.0)), "0", expr},
    {"double hundred", TREE(t.real(100.0)), "100", expr},
    {"double from a fraction literal", TREE(Tree::node(MakeNumeric(nullptr, "25", t.pool()))),
     "0.25", expr},
    {"double below the sixth decimal", TREE(t.real(1e-7)), "1e-07", expr},
    {"double with more digits than six decimals", TREE(t.real(0.1234567)), "0.1234567", expr},
    {"tiny double", TREE(t.real(2.5e-300)), "2.5e-300", expr},
    {"negative double", TREE(t.real(-0.5)), "-0.5", expr},
    {"string with a quote", TREE(t.str("it's")), "'it''s' ", expr},
    {"string with a percent sign", TREE(t.str("100%")), "'100%' ", expr},
    {"empty string", TREE(t.str("")), "'' ", expr},
    {"string cut at its length", TREE([&] {
         Node *s = t.str("abcdef");
         // Shortens the length but leaves the text as it is. The expected 'abc' shows that the
         // printer goes by the length and does not read on to the end of the string.
         reinterpret_cast<Value *>(s)->length = 3;
         return s;
     }()),
     "'abc' ", expr},
    {"bit", TREE(t.literal(LIT_BIT, "B'1'")), "B'1' ", "!SQLite has no bit literals"},
    {"binary", TREE(binary(t, {0x0A, 0xFF})), "X'0AFF'", expr},
    {"empty binary", TREE(binary(t, {})), "X''", expr},
    {"date", TREE(t.literal(LIT_DATE, "DATE '2001-02-03'")), "{d'2001-02-03'}", stmt},
    {"time", TREE(t.literal(LIT_TIME, "TIME '04:05:06'")), "{t'04:05:06'}", stmt},
    {"timestamp without its fraction",
     TREE(t.literal(LIT_TIMESTAMP, "TIMESTAMP '2001-02-03 04:05:06.789'")),
     "{ts'2001-02-03 04:05:06'}", stmt},
    {"timestamp with a fraction", TREE([&] {
         Node *ts = t.literal(LIT_TIMESTAMP, "TIMESTAMP '2001-02-03 04:05:06'");
         // The fraction is set by hand because it does not survive in the text form: the case
         // before this one passes .789 in its literal and expects it to be gone. The field counts
         // billionths of a second, so 789000000 prints as .789 with the trailing zeros cut.
         reinterpret_cast<Value *>(ts)->data.timestamp.fraction = 789000000;
         return ts;
     }()),
     "{ts'2001-02-03 04:05:06.789'}", stmt},
    {"timestamp with a nanosecond", TREE([&] {
         Node *ts = t.literal(LIT_TIMESTAMP, "TIMESTAMP '2001-02-03 04:05:06'");
         // The other end of the range: one billionth keeps all its leading zeros and prints as
         // .000000001, so zeros are cut on the right side alone.
         reinterpret_cast<Value *>(ts)->data.timestamp.fraction = 1;
         return ts;
     }()),
     "{ts'2001-02-03 04:05:06.000000001'}", stmt},
    {"numeric", TREE(t.integer("7654321")), "7654321", expr},
    {"numeric with a fraction", TREE(Tree::node(MakeNumeric("1", "1234567", t.pool()))),
     "1.1234567", expr},
    {"numeric keeps its scale", TREE(Tree::node(MakeNumeric("1", "1000000", t.pool()))),
     "1.1000000", expr},
    {"day interval", TREE(interval(t, SQL_IS_DAY, 0, 5, 0)), "INTERVAL '5' DAY",
     "!SQLite has no intervals"},
    {"negative year-month interval", TREE(interval(t, SQL_IS_YEAR_TO_MONTH, 1, 1, 6)),
     "INTERVAL -'1-06' YEAR TO MONTH", "!SQLite has no intervals"},
    {"null", TREE(t.value_of_type(VT_NULL)), " NULL ", expr},
    {"user", TREE(t.literal(LIT_USER, "")), "USER ", "!USER is no SQLite keyword"},
    {"current date", TREE(t.literal(LIT_CURRENT_DATE, "")), "CURRENT_DATE ", expr},
    {"current time", TREE(t.literal(LIT_CURRENT_TIME, "")), "CURRENT_TIME ", expr},
    {"current timestamp", TREE(t.literal(LIT_CURRENT_TIMESTAMP, "")), "CURRENT_TIMESTAMP ", expr},
    {"current time with a precision",
     TREE(Tree::node(MakeLiteralWithPrec(LIT_CURRENT_TIME, nullptr, 3, t.pool()))),
     "CURRENT_TIME(3) ", "!SQLite has no precision for CURRENT_TIME"},
    {"current timestamp with a precision",
     TREE(Tree::node(MakeLiteralWithPrec(LIT_CURRENT_TIMESTAMP, nullptr, 6, t.pool()))),
     "CURRENT_TIMESTAMP(6) ", "!SQLite has no precision for CURRENT_TIMESTAMP"},
    {"big integer value", TREE(t.value_of_type(VT_BIGINT)), "<unexpected value type>", "!a marker"},
    {"long value", TREE(t.value_of_type(VT_LONG_VARCHAR)), "<unexpected value type>", "!a marker"},
    {"parameter", TREE(MakeDynamic(1, t.pool())), " ? ", expr},

    // ---- set functions and CAST
    {"count star", TREE(set_function(t, SET_FUNCTION_COUNT_STAR, 1, t.col("a"))), " COUNT(*) ",
     expr},
    {"count distinct", TREE(set_function(t, SET_FUNCTION_COUNT, 1, t.col("a"))),
     " COUNT( DISTINCT a ) ", expr},
    {"max distinct", TREE(set_function(t, SET_FUNCTION_MAX, 1, t.col("a"))), " MAX( DISTINCT a ) ",
     expr},
    {"min distinct", TREE(set_function(t, SET_FUNCTION_MIN, 1, t.col("a"))), " MIN( DISTINCT a ) ",
     expr},
    {"sum distinct", TREE(set_function(t, SET_FUNCTION_SUM, 1, t.col("a"))), " SUM( DISTINCT a ) ",
     expr},
    {"avg distinct", TREE(set_function(t, SET_FUNCTION_AVG, 1, t.col("a"))), " AVG( DISTINCT a ) ",
     expr},
    {"count without distinct", TREE(set_function(t, SET_FUNCTION_COUNT, 0, t.col("a"))),
     " COUNT( ALL a ) ", expr},
    {"count without an argument", TREE(set_function(t, SET_FUNCTION_COUNT, 0, nullptr)),
     " COUNT(*)", expr},
    {"max all", TREE(set_function(t, SET_FUNCTION_MAX, 0, t.col("a"))), " MAX( ALL a ) ", expr},
    {"min all", TREE(set_function(t, SET_FUNCTION_MIN, 0, t.col("a"))), " MIN( ALL a ) ", expr},
    {"sum all", TREE(set_function(t, SET_FUNCTION_SUM, 0, t.col("a"))), " SUM( ALL a ) ", expr},
    {"avg all", TREE(set_function(t, SET_FUNCTION_AVG, 0, t.col("a"))), " AVG( ALL a ) ", expr},
    {"unknown set function", TREE(set_function(t, 7, 0, t.col("a"))), "", "!prints nothing"},
    {"cast", TREE(cast(t, t.col("a"))), " CAST ( a AS  INTEGER ) ", expr},
    {"cast of null", TREE(cast(t, nullptr)), " CAST ( NULL AS  INTEGER ) ", expr},

    // ---- data types
    {"bit type", TREE(t.data_type(SQL_BIT)), " BIT ", cast_type},
    {"tinyint", TREE(t.data_type(SQL_TINYINT)), " TINYINT ", cast_type},
    {"bigint", TREE(t.data_type(SQL_BIGINT)), " BIGINT ", cast_type},
    {"long varbinary", TREE(t.data_type(SQL_LONGVARBINARY)), " LONG VARBINARY ", cast_type},
    {"varbinary", TREE(t.data_type(SQL_VARBINARY, 8)), " VARBINARY( 8 ) ", cast_type},
    {"binary type", TREE(t.data_type(SQL_BINARY, 4)), " BINARY( 4 ) ", cast_type},
    {"long varchar", TREE(t.data_type(SQL_LONGVARCHAR)), " LONG VARCHAR ", cast_type},
    {"character", TREE(t.data_type(SQL_CHAR, 10)), " CHARACTER( 10 ) ", cast_type},
    {"character without a length", TREE(t.data_type(SQL_CHAR)), " CHARACTER ", cast_type},
    {"numeric with precision and scale",
     TREE(t.data_type(SQL_NUMERIC, 0, 0, t.precision_scale(10, 2))), " NUMERIC  ( 10, 2 ) ",
     cast_type},
    {"decimal with precision", TREE(t.data_type(SQL_DECIMAL, 0, 0, t.precision_scale(5, 0))),
     " DECIMAL  ( 5 ) ", cast_type},
    {"decimal", TREE(t.data_type(SQL_DECIMAL)), " DECIMAL ", cast_type},
    {"integer type", TREE(t.data_type(SQL_INTEGER)), " INTEGER ", cast_type},
    {"smallint", TREE(t.data_type(SQL_SMALLINT)), " SMALLINT ", cast_type},
    {"float", TREE(t.data_type(SQL_FLOAT)), " FLOAT ", cast_type},
    {"float with precision", TREE(t.data_type(SQL_FLOAT, 20)), " FLOAT ( 20 ) ", cast_type},
    {"real", TREE(t.data_type(SQL_REAL)), " REAL ", cast_type},
    {"double precision", TREE(t.data_type(SQL_DOUBLE)), " DOUBLE PRECISION ", cast_type},
    {"date type", TREE(t.data_type(SQL_DATE)), " DATE ", cast_type},
    {"type date", TREE(t.data_type(SQL_TYPE_DATE)), " DATE ", cast_type},
    {"time type", TREE(t.data_type(SQL_TIME)), " TIME ", cast_type},
    {"type time with precision", TREE(t.data_type(SQL_TYPE_TIME, 3)), " TIME ( 3 ) ", cast_type},
    {"timestamp type", TREE(t.data_type(SQL_TIMESTAMP)), " TIMESTAMP ", cast_type},
    {"type timestamp with precision", TREE(t.data_type(SQL_TYPE_TIMESTAMP, 6)), " TIMESTAMP ( 6 ) ",
     cast_type},
    {"character varying", TREE(t.data_type(SQL_VARCHAR, 20)), " CHARACTER VARYING( 20 ) ",
     cast_type},
    {"interval year", TREE(t.data_type(SQL_INTERVAL_YEAR)), " INTERVAL YEAR  ", cast_type},
    {"interval year with precision", TREE(t.data_type(SQL_INTERVAL_YEAR, 4)),
     " INTERVAL YEAR ( 4 ) ", cast_type},
    {"interval month", TREE(t.data_type(SQL_INTERVAL_MONTH)), " INTERVAL MONTH ", cast_type},
    {"interval day with precision", TREE(t.data_type(SQL_INTERVAL_DAY, 3)), " INTERVAL DAY( 3 ) ",
     cast_type},
    {"interval hour", TREE(t.data_type(SQL_INTERVAL_HOUR, 2)), " INTERVAL HOUR( 2 ) ", cast_type},
    {"interval minute", TREE(t.data_type(SQL_INTERVAL_MINUTE)), " INTERVAL MINUTE ", cast_type},
    {"interval second", TREE(t.data_type(SQL_INTERVAL_SECOND)), " INTERVAL SECOND ", cast_type},
    {"interval second with precisions",
     TREE(t.data_type(SQL_INTERVAL_SECOND, 0, 0, t.precision_scale(2, 7))),
     " INTERVAL SECOND ( 2, 7 ) ", cast_type},
    {"interval year to month", TREE(t.data_type(SQL_INTERVAL_YEAR_TO_MONTH)),
     " INTERVAL YEAR TO MONTH ", "!SQLite type names have no TO"},
    {"interval year to month with precision", TREE(t.data_type(SQL_INTERVAL_YEAR_TO_MONTH, 3)),
     " INTERVAL YEAR( 3 ) TO MONTH ", "!SQLite type names have no TO"},
    {"interval day to hour", TREE(t.data_type(SQL_INTERVAL_DAY_TO_HOUR)), " INTERVAL DAY TO HOUR ",
     "!SQLite type names have no TO"},
    {"interval day to minute", TREE(t.data_type(SQL_INTERVAL_DAY_TO_MINUTE, 2)),
     " INTERVAL DAY( 2 ) TO MINUTE ", "!SQLite type names have no TO"},
    {"interval day to second", TREE(t.data_type(SQL_INTERVAL_DAY_TO_SECOND)),
     " INTERVAL DAY TO SECOND ", "!SQLite type names have no TO"},
    {"interval day to second with precisions", TREE(t.data_type(SQL_INTERVAL_DAY_TO_SECOND, 3, 4)),
     " INTERVAL DAY( 3 ) TO SECOND ( 4 )", "!SQLite type names have no TO"},
    {"interval hour to minute", TREE(t.data_type(SQL_INTERVAL_HOUR_TO_MINUTE)),
     " INTERVAL HOUR TO MINUTE ", "!SQLite type names have no TO"},
    {"interval hour to second", TREE(t.data_type(SQL_INTERVAL_HOUR_TO_SECOND, 0, 2)),
     " INTERVAL HOUR TO SECOND ( 2 )", "!SQLite type names have no TO"},
    {"interval minute to second", TREE(t.data_type(SQL_INTERVAL_MINUTE_TO_SECOND, 2)),
     " INTERVAL MINUTE( 2 ) TO SECOND ", "!SQLite type names have no TO"},
    {"type code zero", TREE(t.data_type(0)), "", "!prints nothing"},
    {"unknown type code", TREE(t.data_type(99, 5)), "", "!prints nothing"},
    {"precision and scale", TREE(t.precision_scale(10, 2)), " ( 10, 2 ) ",
     "SELECT CAST ( a AS NUMERIC%s) FROM t"},
    {"precision alone", TREE(t.precision_scale(5, 0)), " ( 5 ) ",
     "SELECT CAST ( a AS NUMERIC%s) FROM t"},

    // ---- interval qualifiers
    {"single field", TREE(t.qualifier(nullptr, nullptr, t.interval_field(FIELD_DAY))), " DAY ",
     "!SQLite has no interval qualifiers"},
    {"start to end",
     TREE(t.qualifier(t.interval_field(FIELD_DAY, 3), t.interval_field(FIELD_SECOND, 2))),
     " DAY( 3 )  TO  SECOND( 2 ) ", "!SQLite has no interval qualifiers"},
    {"every field word",
     TREE(t.list({t.interval_field(FIELD_YEAR), t.interval_field(FIELD_MONTH),
                  t.interval_field(FIELD_HOUR), t.interval_field(FIELD_MINUTE, 1)})),
     " YEAR ,  MONTH ,  HOUR ,  MINUTE( 1 ) ", "!SQLite has no interval qualifiers"},
    {"single second with precisions",
     TREE(t.interval_field(FIELD_SECOND_EX, 0, t.precision_scale(2, 7))), " SECOND  ( 2, 7 ) ",
     "!SQLite has no interval qualifiers"},
    {"single second", TREE(t.interval_field(FIELD_SECOND_EX)), " SECOND ",
     "!SQLite has no interval qualifiers"},
    {"unknown field code", TREE(t.interval_field(8, 2)), "", "!prints nothing"},

    // ---- scalar functions
    {"extract", TREE(t.function(25, t.list({Tree::node(MakeInteger("0", t.pool())), t.col("d")}))),
     " EXTRACT(  YEAR  FROM d )", "!SQLite has no EXTRACT"},
    {"extract second",
     TREE(t.function(25, t.list({Tree::node(MakeInteger("5", t.pool())), t.col("d")}))),
     " EXTRACT(  SECOND  FROM d )", "!SQLite has no EXTRACT"},
    {"extract of an unknown field",
     TREE(t.function(25, t.list({Tree::node(MakeInteger("9", t.pool())), t.col("d")}))),
     " EXTRACT(  FROM d )", "!SQLite has no EXTRACT"},
    {"position function", TREE(t.function(44, t.list({t.str("a"), t.col("b")}))),
     " POSITION( 'a'  IN b )", "!SQLite has no POSITION"},
    {"catalogue function", TREE(t.function(65, t.list({t.col("a")}))), "UCASE( a ) ", expr},
    {"function of two arguments", TREE(t.function(5, t.list({t.col("a"), t.col("b")}))),
     "ATAN2( a, b ) ", expr},
    {"function without arguments", TREE(t.function(41, nullptr)), "NOW(  ) ", expr},
    {"unknown function id", TREE(t.function(70, t.list({t.col("a")}))),
     "<unexpected function 70>( a ) ", "!a marker"},
    {"bit_length", TREE(t.function(SQL92_FORM_BIT_LENGTH, nullptr, t.col("a"))),
     " BIT_LENGTH( a ) ", expr},
    {"trim both", TREE(trim(t, TRIM_BOTH, t.str("x"))), " TRIM( BOTH 'x'  FROM a ) ",
     "!SQLite's TRIM has no FROM"},
    {"trim leading", TREE(trim(t, TRIM_LEADING, nullptr)), " TRIM( LEADING  FROM a ) ",
     "!SQLite's TRIM has no FROM"},
    {"trim trailing", TREE(trim(t, TRIM_TRAILING, t.str(" "))), " TRIM( TRAILING ' '  FROM a ) ",
     "!SQLite's TRIM has no FROM"},
    {"trim without specification", TREE(trim(t, 0, t.str("x"))), " TRIM( 'x'  FROM a ) ",
     "!SQLite's TRIM has no FROM"},
    {"substring for",
     TREE(t.function(SQL92_FORM_SUBSTRING, nullptr, t.col("a"), t.integer("1"), t.integer("2"))),
     " SUBSTRING( a FROM 1  FOR 2  ) ", "!SQLite's SUBSTRING has no FROM"},
    {"substring", TREE(t.function(SQL92_FORM_SUBSTRING, nullptr, t.col("a"), t.integer("1"))),
     " SUBSTRING( a FROM 1  ) ", "!SQLite's SUBSTRING has no FROM"},
    {"position form", TREE(t.function(SQL92_FORM_POSITION, nullptr, t.str("x"), t.col("a"))),
     " POSITION( 'x'  IN a ) ", "!SQLite has no POSITION"},
    {"octet_length", TREE(t.function(SQL92_FORM_OCTET_LENGTH, nullptr, t.col("a"))),
     " OCTET_LENGTH( a ) ", expr},
    {"character_length", TREE(t.function(SQL92_FORM_CHARACTER_LENGTH, nullptr, t.col("a"))),
     " CHARACTER_LENGTH( a ) ", expr},
    {"further form the catalogue knows", TREE(t.function(-7, nullptr, t.col("a"))), "LOWER( a ) ",
     expr},
    {"form the catalogue does not know", TREE(t.function(-9, nullptr, t.col("a"))),
     "<unexpected function -9>", "!a marker"},

    // ---- CASE, NULLIF, COALESCE
    {"simple case",
     TREE(
         case_of(t, t.col("a"),
                 t.list({when(t, t.integer("1"), t.str("x")), when(t, t.integer("2"), t.str("y"))}),
                 t.str("z"))),
     " CASE a  WHEN 1  THEN 'x'  WHEN 2  THEN 'y'  ELSE 'z' END", expr},
    {"searched case",
     TREE(case_of(t, nullptr,
                  t.list({when(t, t.op(OP_GT, t.col("a"), t.integer("1")), t.str("x"))}), nullptr)),
     " CASE  WHEN ( a > 1  ) THEN 'x' END", expr},
    {"case ending in a column",
     TREE(case_of(t, nullptr,
                  t.list({when(t, t.op(OP_GT, t.col("a"), t.integer("1")), t.col("b"))}),
                  t.col("c"))),
     " CASE  WHEN ( a > 1  ) THEN b ELSE c END", expr},
    {"case in case",
     TREE(case_of(t, nullptr,
                  t.list({when(t, t.eq("a", "1"),
                               case_of(t, nullptr, t.list({when(t, t.eq("b", "2"), t.col("c"))}),
                                       nullptr))}),
                  nullptr)),
     " CASE  WHEN ( a = 1  ) THEN  CASE  WHEN ( b = 2  ) THEN c END END", expr},
    {"nullif", TREE([&] {
         // NULLIF has two fixed operands and a node of its own, unlike COALESCE below, which takes
         // a list. The text starts without the leading blank that CASE prints.
         auto *n = t.make<NullifExpression>(NODE_NULLIF);
         n->first = t.col("a");
         n->second = t.integer("1");
         return Tree::node(n);
     }()),
     "NULLIF( a, 1 )", expr},
    {"coalesce", TREE([&] {
         auto *n = t.make<CoalesceExpression>(NODE_COALESCE);
         // The integer prints as "0 " with its own blank, and the closing parenthesis adds none,
         // so the end is "0 )" with one blank.
         n->arguments = t.list({t.col("a"), t.col("b"), t.integer("0")});
         return Tree::node(n);
     }()),
     "COALESCE( a, b, 0 )", expr},

    // ---- data definition
    {"alter table add one column", TREE(alter_add(t, false)), "ALTER TABLE t ADD COLUMN e INTEGER ",
     stmt},
    {"alter table add two columns", TREE(alter_add(t, true)),
     "ALTER TABLE t ADD COLUMN e INTEGER , ADD COLUMN f CHARACTER( 10 ) ",
     "!SQLite adds one column at a time"},
    {"alter table drop column", TREE(alter_drop(t, 0)), "ALTER TABLE t DROP COLUMN c", stmt},
    {"alter table drop cascade", TREE(alter_drop(t, DROP_CASCADE)),
     "ALTER TABLE t DROP COLUMN c CASCADE ", "!SQLite has no drop behaviour"},
    {"alter table drop restrict", TREE(alter_drop(t, DROP_RESTRICT)),
     "ALTER TABLE t DROP COLUMN c RESTRICT ", "!SQLite has no drop behaviour"},
    {"create unique index",
     TREE(create_index(
         t, 1, t.list({index_column(t, "a", ORDERING_DESCENDING), index_column(t, "b", 0)}))),
     "CREATE UNIQUE INDEX i ON t ( a DESC, b ASC  ) ", stmt},
    {"create index", TREE(create_index(t, 0, t.list({index_column(t, "a", ORDERING_ASCENDING)}))),
     "CREATE INDEX i ON t ( a ASC  ) ", stmt},
    {"create table",
     TREE(create_table(
         t, "x",
         t.list(
             {t.element(t.column_definition("a", t.data_type(SQL_INTEGER),
                                            t.list({t.column_constraint(CONSTRAINT_NOT_NULL),
                                                    t.column_constraint(CONSTRAINT_PRIMARY_KEY)}))),
              t.element(t.column_definition(
                  "b", t.data_type(SQL_VARCHAR, 20),
                  t.list({t.column_constraint(CONSTRAINT_DEFAULT, t.str("n"))}))),
              t.element(nullptr, table_constraint(t, CONSTRAINT_UNIQUE, t.list({t.id("b")})))}))),
     "CREATE TABLE x ( a INTEGER NOT NULL PRIMARY KEY , b CHARACTER VARYING( 20 ) DEFAULT 'n' "
     ",  UNIQUE ( b )  ) ",
     stmt},
    {"create table with checks and references",
     TREE(create_table(
         t, "y",
         t.list(
             {t.element(t.column_definition(
                  "a", t.data_type(SQL_INTEGER),
                  t.list({t.column_constraint(CONSTRAINT_UNIQUE),
                          t.column_constraint(CONSTRAINT_CHECK,
                                              t.op(OP_GT, t.col("a"), t.integer("0")))}))),
              t.element(t.column_definition(
                  "b", t.data_type(SQL_INTEGER),
                  t.list({t.column_constraint(CONSTRAINT_REFERENCES, t.tname("t"),
                                              t.list({t.id("a")}))}))),
              t.element(nullptr, table_constraint(t, CONSTRAINT_PRIMARY_KEY, t.list({t.id("a")}))),
              t.element(nullptr, table_constraint(t, CONSTRAINT_FOREIGN_KEY, t.list({t.id("b")}),
                                                  nullptr, DELETE_RULE_CASCADE)),
              t.element(nullptr, table_constraint(t, CONSTRAINT_CHECK, nullptr,
                                                  t.op(OP_LT, t.col("a"), t.integer("100"))))}))),
     "CREATE TABLE y ( a INTEGER UNIQUE CHECK ( ( a > 0  ) ) , b INTEGER REFERENCES t ( a ) ,  "
     "PRIMARY KEY ( a ) ,  FOREIGN KEY ( b ) REFERENCES u ( a ) ON DELETE CASCADE ,  CHECK ( ( "
     "a < 100  ) )  ) ",
     stmt},
    {"column check of a predicate",
     TREE(create_table(
         t, "x2",
         t.list({t.element(t.column_definition(
             "a", t.data_type(SQL_INTEGER),
             t.list({t.column_constraint(CONSTRAINT_CHECK, null_predicate(t, 1))})))}))),
     "CREATE TABLE x2 ( a INTEGER CHECK ( a IS NOT NULL )  ) ", stmt},
    {"constraints after a name and a number",
     TREE(create_table(t, "w",
                       t.list({t.element(t.column_definition(
                                   "a", t.data_type(SQL_INTEGER),
                                   t.list({t.column_constraint(CONSTRAINT_REFERENCES, t.tname("t")),
                                           t.column_constraint(CONSTRAINT_NOT_NULL)}))),
                               t.element(t.column_definition(
                                   "b", t.data_type(SQL_INTEGER),
                                   t.list({t.column_constraint(CONSTRAINT_DEFAULT, t.real(1.5)),
                                           t.column_constraint(CONSTRAINT_NOT_NULL)})))}))),
     "CREATE TABLE w ( a INTEGER REFERENCES t NOT NULL , b INTEGER DEFAULT 1.5 NOT NULL  ) ", stmt},
    {"delete rule no action",
     TREE(table_constraint(t, CONSTRAINT_FOREIGN_KEY, t.list({t.id("b")}), nullptr,
                           DELETE_RULE_NO_ACTION)),
     " FOREIGN KEY ( b ) REFERENCES u ( a ) ON DELETE NO ACTION ", table},
    {"delete rule set null",
     TREE(table_constraint(t, CONSTRAINT_FOREIGN_KEY, t.list({t.id("b")}), nullptr,
                           DELETE_RULE_SET_NULL)),
     " FOREIGN KEY ( b ) REFERENCES u ( a ) ON DELETE SET NULL ", table},
    {"delete rule set default",
     TREE(table_constraint(t, CONSTRAINT_FOREIGN_KEY, t.list({t.id("b")}), nullptr,
                           DELETE_RULE_SET_DEFAULT)),
     " FOREIGN KEY ( b ) REFERENCES u ( a ) ON DELETE SET DEFAULT ", table},
    {"no delete rule",
     TREE(table_constraint(t, CONSTRAINT_FOREIGN_KEY, t.list({t.id("b")}), nullptr, 9)),
     " FOREIGN KEY ( b ) REFERENCES u ( a ) ", table},
    {"unknown constraints print nothing",
     TREE(t.list({t.column_definition("a", t.data_type(SQL_INTEGER),
                                      t.list({t.column_constraint(CONSTRAINT_FOREIGN_KEY)})),
                  table_constraint(t, 9, t.list({t.id("b")}))})),
     "a INTEGER , ", "!a list with an empty element"},
    {"create table as", TREE(create_table(t, "z", one_integer_column(t), t.query("a", "t"))),
     "CREATE TABLE z AS  SELECT a FROM t ( a INTEGER  ) ", "!SQLite has no columns after AS"},
    {"create table on",
     TREE(create_table(t, "z", one_integer_column(t), t.query("a", "t"), t.id("s"))),
     "CREATE TABLE z ON s ( a INTEGER  ) ", "!SQLite has no ON"},
    {"create view with columns", TREE(create_view(t, "v2", t.list({t.id("x")}), 0)),
     "CREATE VIEW v2 ( x )  AS  SELECT a FROM t", stmt},
    {"create view with check option", TREE(create_view(t, "v3", nullptr, 1)),
     "CREATE VIEW v3 AS  SELECT a FROM t WITH CHECK OPTION ", "!SQLite has no CHECK OPTION"},
    {"drop index", TREE([&] {
         auto *n = t.make<DropIndex>(NODE_DROP_INDEX);
         // Names the index that golden_schema creates, because SQLite refuses to drop one that
         // does not exist. Only the index is named here, not its table.
         n->index = t.id("ix");
         return Tree::node(n);
     }()),
     "DROP INDEX ix", stmt},
    {"drop table", TREE(drop<DropTable>(t, NODE_DROP_TABLE, t.tname("u"), 0)), "DROP TABLE u",
     stmt},
    {"drop table cascade", TREE(drop<DropTable>(t, NODE_DROP_TABLE, t.tname("u"), DROP_CASCADE)),
     "DROP TABLE u CASCADE ", "!SQLite has no drop behaviour"},
    {"drop view", TREE(drop<DropView>(t, NODE_DROP_VIEW, t.tname("v"), 0)), "DROP VIEW v", stmt},
    {"drop view restrict", TREE(drop<DropView>(t, NODE_DROP_VIEW, t.tname("v"), DROP_RESTRICT)),
     "DROP VIEW v RESTRICT ", "!SQLite has no drop behaviour"},

    // ---- data manipulation
    {"delete where current of", TREE([&] {
         // The positioned form has a cursor in place of a condition. It is a node type of its own,
         // so the printer never has to choose between the two.
         auto *n = t.make<DeletePositioned>(NODE_DELETE_POSITIONED);
         n->table = t.tname("t");
         n->cursor = t.id("c1");
         return Tree::node(n);
     }()),
     "DELETE FROM t WHERE CURRENT OF c1", "!SQLite has no cursors"},
    {"delete searched", TREE([&] {
         auto *n = t.make<DeleteSearched>(NODE_DELETE_SEARCHED);
         n->table = t.tname("t");
         n->condition = t.eq("a", "1");
         return Tree::node(n);
     }()),
     "DELETE FROM t WHERE ( a = 1  )", stmt},
    {"delete everything", TREE([&] {
         // The condition is left unset, and the text then ends right after the table name, without
         // WHERE and without a blank.
         auto *n = t.make<DeleteSearched>(NODE_DELETE_SEARCHED);
         n->table = t.tname("t");
         return Tree::node(n);
     }()),
     "DELETE FROM t", stmt},
    {"insert values",
     TREE(insert(t, t.list({t.id("a"), t.id("b")}), 0, nullptr,
                 t.list({t.integer("1"), t.str("x")}))),
     "INSERT INTO t ( a, b )  VALUES ( 1 , 'x'  ) ", stmt},
    {"insert default values", TREE(insert(t, nullptr, 1, t.query("a", "u"), nullptr)),
     "INSERT INTO t DEFAULT VALUES ", stmt},
    {"insert a query", TREE(insert(t, t.list({t.id("a")}), 0, t.query("a", "u"), nullptr)),
     "INSERT INTO t ( a )  SELECT a FROM u", stmt},
    {"insert null and default",
     TREE(insert(t, nullptr, 0, nullptr,
                 t.list({column_spec(t, COLUMN_SPEC_NULL), column_spec(t, COLUMN_SPEC_DEFAULT)}))),
     "INSERT INTO t VALUES (  NULL ,  DEFAULT  ) ", "!SQLite has no DEFAULT in VALUES"},
    {"update searched",
     TREE(update(t,
                 t.list({set_clause(t, "a", 0, 0, t.integer("1"), nullptr),
                         set_clause(t, "b", 1, 0, nullptr, nullptr),
                         set_clause(t, "d", 0, 0, nullptr, t.query("a", "u"))}),
                 t.eq("a", "1"))),
     "UPDATE t SET a = 1 , b = NULL , d = (  SELECT a FROM u ) WHERE ( a = 1  )", stmt},
    {"update to default",
     TREE(update(t, t.list({set_clause(t, "c", 0, 1, nullptr, nullptr)}), nullptr)),
     "UPDATE t SET c = DEFAULT ", "!SQLite has no DEFAULT in SET"},
    {"update where current of", TREE([&] {
         auto *n = t.make<UpdatePositioned>(NODE_UPDATE_POSITIONED);
         n->table = t.tname("t");
         // The assignment ends with the blank of its integer and WHERE CURRENT OF starts with
         // another, which makes the two blanks after "a = 1".
         n->set_clauses = t.list({set_clause(t, "a", 0, 0, t.integer("1"), nullptr)});
         n->cursor = t.id("c1");
         return Tree::node(n);
     }()),
     "UPDATE t SET a = 1  WHERE CURRENT OF c1", "!SQLite has no cursors"},

    // ---- access control, procedures, transactions
    {"grant everything to public", TREE(grant(t, nullptr, nullptr, 0)),
     "GRANT ALL PRIVILEGES ON TABLE t TO PUBLIC ", "!SQLite has no access control"},
    {"grant update of every column",
     TREE(grant(t, t.list({privilege(t, PRIVILEGE_UPDATE)}), nullptr, 0)),
     "GRANT UPDATE ON TABLE t TO PUBLIC ", "!SQLite has no access control"},
    {"grant with grant option",
     TREE(grant(t,
                t.list({privilege(t, PRIVILEGE_SELECT),
                        privilege(t, PRIVILEGE_UPDATE, t.list({t.id("a"), t.id("b")})),
                        privilege(t, PRIVILEGE_DELETE)}),
                t.list({t.id("joe")}), 1)),
     "GRANT SELECT, UPDATE ( a, b ) , DELETE ON TABLE t TO joe WITH GRANT OPTION",
     "!SQLite has no access control"},
    {"revoke everything from public", TREE(revoke(t, nullptr, nullptr, DROP_CASCADE)),
     "REVOKE ALL PRIVILEGES  ON t FROM  PUBLIC  CASCADE ", "!SQLite has no access control"},
    {"revoke privileges",
     TREE(revoke(t,
                 t.list({privilege(t, PRIVILEGE_INSERT),
                         privilege(t, PRIVILEGE_REFERENCES, t.list({t.id("a")})), privilege(t, 9)}),
                 t.list({t.id("joe"), t.id("ann")}), DROP_RESTRICT)),
     "REVOKE INSERT, REFERENCES ( a ) ,  ON t FROM joe, ann RESTRICT ",
     "!SQLite has no access control"},
    {"call with a return value", TREE(call(t, 0, nullptr)), "{ ?= call p}", stmt},
    {"call", TREE(call(t, 1, nullptr)), "{ call p}", stmt},
    {"call with arguments", TREE(call(t, 1, t.list({t.integer("1"), t.str("x")}))),
     "{ call p(1 , 'x' )}", stmt},
    {"commit", TREE(bare(t, NODE_COMMIT)), "COMMIT WORK ", "!SQLite has no WORK"},
    {"rollback", TREE(bare(t, NODE_ROLLBACK)), "ROLLBACK WORK ", "!SQLite has no WORK"},
};

#undef TREE

} // namespace

// Gives the table to callers outside this file by reference, without copying. The vector is filled
// at run time during static initialization, so it must not be called from the initializer of a
// global in another source file, where the order is not fixed.
const std::vector<GoldenCase> &golden_cases() {
    return cases;
}

// What the statements of the cases need to find: t with the columns used above, including the two
// quoted names, u for subqueries and joins, and the view v and index ix for the DROP cases. A case
// that uses a new column or drops a new object needs it added here. The literals join into one
// string without separators, so each has to end with its own semicolon.
const char *const golden_schema = "CREATE TABLE t(a, b, c, d, \"my col\", \"a\"\"b\");"
                                  "CREATE TABLE u(a, b);"
                                  "CREATE VIEW v AS SELECT a FROM t;"
                                  "CREATE INDEX ix ON t(a);";

namespace {

// Builds every case and compares the printed text byte for byte. SQLite plays no part in it; the
// fourth element of a case is not read here.
TEST(Printer, GoldenText) {
    for (const GoldenCase &golden : golden_cases()) {
        // A new tree for each case, so that nothing left by one builder can affect the next. It
        // has to stay alive until the text is printed, since node points into it.
        Tree tree;
        Node *node = golden.build(tree);
        // EXPECT_EQ and not ASSERT_EQ, so that one wrong text does not hide the ones after it. All
        // cases share this single test, which makes the appended name the way to tell which one
        // failed.
        EXPECT_EQ(print(node, golden.mode), golden.expected) << golden.name;
    }
}

} // namespace
} // namespace qbtest
