/*
 * parsetree.h: the node records of the SQL parse tree, the literal builders
 * and the SQL-92 printer.
 *
 * The drivers' parser builds these records in the statement's pool; the
 * library's literal builders make the leaves and its printer turns a tree
 * back into SQL-92 text.  Every node begins with its node type code; child
 * fields are Node pointers (null when absent), integers, flags and codes
 * are int32_t, and a list is a NODE_LIST node holding a List of nodes.
 * Fields the library never reads are intptr_t words for the parser and the
 * driver.  The records are the contract between the parser and the library:
 * their fields stand in the order given here.
 *
 * The builders allocate every node and value in the pool the caller names
 * (newNode, NewValue); nothing is freed one by one: the nodes go with the
 * pool.  A builder that fails returns null and leaves what it had allocated
 * in the pool.  No builder posts a diagnostic: the parser reports a rejected
 * literal itself.
 *
 * The printer allocates nothing in any pool and keeps no state: it gathers
 * the text in a 1024-byte work buffer on its own stack and hands it to the
 * caller's callback whenever the buffer fills and once at the end, in order,
 * on the caller's thread (a single piece longer than the buffer goes over
 * whole).  The pieces concatenated are the statement text; how the text is
 * cut into pieces is not part of it.  sql92_print_to_text gives the same
 * text as one string in a pool.
 *
 * Any tree the builders can make prints without exhausting the stack:
 * expressions (operators, NOT, AND, OR) are walked iteratively, so a chain
 * of any length and shape prints in full; any other nesting deeper than 500
 * node levels (some 100 KB of stack in an optimised build) prints the
 * marker "<nesting too deep>" in place of the subtree.  Numbers print
 * without the C library's locale.
 */
#ifndef QBSUPP_PARSETREE_H
#define QBSUPP_PARSETREE_H

#include "qbsupp/common.h"
#include "qbsupp/list.h"
#include "qbsupp/memory.h"
#include "qbsupp/value.h"

QBSUPP_BEGIN_DECLS

/* Node type codes.  131, 149 and 156 are not node types; 154 is a Value
 * (NODE_VALUE, memory.h). */
#define NODE_ALTER_TABLE_ADD 100
#define NODE_ALTER_TABLE_DROP 101
#define NODE_CREATE_INDEX 102
#define NODE_CREATE_TABLE 103
#define NODE_CREATE_VIEW 104
#define NODE_DELETE_POSITIONED 105
#define NODE_DELETE_SEARCHED 106
#define NODE_DROP_INDEX 107
#define NODE_DROP_TABLE 108
#define NODE_DROP_VIEW 109
#define NODE_GRANT 110
#define NODE_INSERT 111
#define NODE_REVOKE 112
#define NODE_SELECT_STATEMENT 113
#define NODE_SELECT_FOR_UPDATE 114
#define NODE_SELECT_PROLOG 115
#define NODE_UPDATE_POSITIONED 116
#define NODE_UPDATE_SEARCHED 117
#define NODE_PROCEDURE_CALL 118
#define NODE_TABLE_NAME 119
#define NODE_COLUMN_DEFINITION 120
#define NODE_IDENTIFIER 121
#define NODE_QUERY_SPECIFICATION 122
#define NODE_QUERY_EXPRESSION 123
#define NODE_INSERT_SOURCE 124
#define NODE_TABLE_REFERENCE 125
#define NODE_SET_CLAUSE 126
#define NODE_INDEX_COLUMN 127
#define NODE_TABLE_ELEMENT 128
#define NODE_PRIVILEGE 129
#define NODE_SELECT_SUBLIST 130
#define NODE_COLUMN_NAME 132
#define NODE_SORT_SPECIFICATION 133
#define NODE_DATA_TYPE 134
#define NODE_COLUMN_CONSTRAINT 135
#define NODE_TABLE_CONSTRAINT 136
#define NODE_COLUMN_SPEC 137
#define NODE_QUALIFIED_JOIN 138
#define NODE_PRECISION_SCALE 139
#define NODE_INTERVAL_QUALIFIER 140
#define NODE_INTERVAL_FIELD 141
#define NODE_CAST 142
#define NODE_SCALAR_FUNCTION 143
#define NODE_SET_FUNCTION 144
#define NODE_TRIM 145
#define NODE_EXISTS_PREDICATE 146
#define NODE_LIKE_PREDICATE 147
#define NODE_NULL_PREDICATE 148
#define NODE_IN_PREDICATE 150
#define NODE_QUANTIFIED_PREDICATE 151
#define NODE_EXPRESSION 152
#define NODE_LIST 153
#define NODE_PARAMETER 155
#define NODE_CASE 157
#define NODE_NULLIF 158
#define NODE_COALESCE 159
#define NODE_WHEN 160
#define NODE_COMMIT 161
#define NODE_ROLLBACK 162

/* Token kinds of MakeLiteral (and MakeLiteralWithPrec). */
#define LIT_USER 2
#define LIT_STRING 3
#define LIT_BIT 4
#define LIT_HEX 5
#define LIT_DATE 6
#define LIT_TIME 7
#define LIT_TIMESTAMP 8
#define LIT_CURRENT_TIMESTAMP 10
#define LIT_CURRENT_TIME 11
#define LIT_CURRENT_DATE 12
#define LIT_HASH_TIMESTAMP 13

/* Field codes of interval fields (IntervalField.field_code). */
#define FIELD_YEAR 1
#define FIELD_MONTH 2
#define FIELD_DAY 3
#define FIELD_HOUR 4
#define FIELD_MINUTE 5
#define FIELD_SECOND 6    /* the end field SECOND; precision: fractional seconds */
#define FIELD_SECOND_EX 7 /* the single field SECOND, with an optional precision pair */

/* Kinds of Expression. */
#define EXPR_NOT 1
#define EXPR_AND 2
#define EXPR_OR 3
#define EXPR_OPERATOR 4

/* Set quantifiers (SelectProlog.set_quantifier); any other value: none. */
#define SET_QUANTIFIER_ALL 1
#define SET_QUANTIFIER_DISTINCT 2

/* Quantifiers of a quantified comparison (QuantifiedPredicate.quantifier);
 * any other value prints as SOME. */
#define QUANTIFIER_ALL 1
#define QUANTIFIER_ANY 2
#define QUANTIFIER_SOME 3

/* Orderings (SortSpecification.ordering, IndexColumn.ordering); any value
 * but ORDERING_DESCENDING is ascending. */
#define ORDERING_ASCENDING 1
#define ORDERING_DESCENDING 2

/* Joins (QualifiedJoin): the natural flag, the inner flag and the outer
 * join kinds. */
#define JOIN_NATURAL 1
#define JOIN_INNER 2
#define JOIN_LEFT_OUTER 4
#define JOIN_RIGHT_OUTER 6
#define JOIN_FULL_OUTER 8

/* Set functions (SetFunction.function). */
#define SET_FUNCTION_COUNT 1
#define SET_FUNCTION_MAX 2
#define SET_FUNCTION_MIN 3
#define SET_FUNCTION_SUM 4
#define SET_FUNCTION_AVG 5
#define SET_FUNCTION_COUNT_STAR 6

/* The SQL-92 forms among the scalar functions (negative function ids of
 * ScalarFunction); other negative ids are looked up in the catalogue. */
#define SQL92_FORM_CHARACTER_LENGTH (-1)
#define SQL92_FORM_OCTET_LENGTH (-2)
#define SQL92_FORM_POSITION (-3)
#define SQL92_FORM_SUBSTRING (-4)
#define SQL92_FORM_TRIM (-5)
#define SQL92_FORM_BIT_LENGTH (-6)

/* TRIM specifications (TrimExpression.specification); any other value:
 * none. */
#define TRIM_LEADING 1
#define TRIM_TRAILING 2
#define TRIM_BOTH 3

/* Constraint kinds: a column constraint (ColumnConstraint.kind) is one of
 * UNIQUE, PRIMARY KEY, CHECK, NOT NULL, REFERENCES, DEFAULT; a table
 * constraint (TableConstraint.kind) one of UNIQUE, PRIMARY KEY, CHECK,
 * FOREIGN KEY.  Other kinds print nothing. */
#define CONSTRAINT_UNIQUE 1
#define CONSTRAINT_PRIMARY_KEY 2
#define CONSTRAINT_CHECK 3
#define CONSTRAINT_FOREIGN_KEY 4
#define CONSTRAINT_NOT_NULL 5
#define CONSTRAINT_REFERENCES 6
#define CONSTRAINT_DEFAULT 7

/* Delete rules of a foreign key (TableConstraint.delete_rule); any other
 * value: none. */
#define DELETE_RULE_NO_ACTION 0
#define DELETE_RULE_CASCADE 1
#define DELETE_RULE_SET_NULL 2
#define DELETE_RULE_SET_DEFAULT 3

/* Drop behaviours of ALTER TABLE DROP, DROP TABLE, DROP VIEW and REVOKE;
 * any other value: none. */
#define DROP_CASCADE 1
#define DROP_RESTRICT 2

/* Privileges (Privilege.action); other actions print nothing. */
#define PRIVILEGE_DELETE 1
#define PRIVILEGE_INSERT 2
#define PRIVILEGE_SELECT 3
#define PRIVILEGE_UPDATE 4
#define PRIVILEGE_REFERENCES 5

/* Column specifications in a VALUES list (ColumnSpec.kind). */
#define COLUMN_SPEC_NULL 1
#define COLUMN_SPEC_DEFAULT 2

/* Printer modes (sql92_print_expression_ex). */
#define PRINT_MODE_BACK_END 0 /* expressions marked local_only print as (0=0) */
#define PRINT_MODE_FULL 1
#define PRINT_MODE_MARKERS 2 /* column names show their (A) / (*) marker */

/* ---- the list and the leaves ---------------------------------------- */

/* NODE_LIST: a list of nodes. */
typedef struct ListNode {
    int32_t node_type; /* NODE_LIST */
    List *list;        /* the elements, nodes; null for none */
} ListNode;

/* NODE_IDENTIFIER: a name. */
typedef struct Identifier {
    int32_t node_type; /* NODE_IDENTIFIER */
    char *name;        /* NUL-terminated, without delimiters */
    int32_t quoted;    /* non-zero: a delimited identifier, printed in double quotes */
} Identifier;

/* NODE_PARAMETER: a dynamic parameter marker, made by MakeDynamic. */
typedef struct ParameterNode {
    int32_t node_type;        /* NODE_PARAMETER */
    int32_t parameter_number; /* as the parser numbered it */
    int32_t flags;            /* set to 0 by MakeDynamic */
    intptr_t parser_word;     /* zero from MakeDynamic; the parser's */
    intptr_t driver_word;     /* zero from MakeDynamic; the driver's */
} ParameterNode;

/* ---- queries ---------------------------------------------------------- */

typedef struct SelectStatement {
    int32_t node_type; /* NODE_SELECT_STATEMENT */
    Node *query;
    Node *order_by; /* NODE_LIST of NODE_SORT_SPECIFICATION, or null */
} SelectStatement;

typedef struct SelectForUpdate {
    int32_t node_type; /* NODE_SELECT_FOR_UPDATE */
    Node *select;
    Node *columns; /* NODE_LIST, or null */
} SelectForUpdate;

/* A query expression: a single query, or left UNION [ALL] right. */
typedef struct QueryExpression {
    int32_t node_type; /* NODE_QUERY_EXPRESSION */
    Node *left;
    Node *right;
    int32_t union_all;  /* non-zero: UNION ALL */
    Node *single_query; /* when set, the whole expression */
} QueryExpression;

typedef struct QuerySpecification {
    int32_t node_type; /* NODE_QUERY_SPECIFICATION */
    Node *prolog;      /* NODE_SELECT_PROLOG */
    Node *group_by;    /* NODE_LIST, or null */
    Node *having_condition;
} QuerySpecification;

typedef struct SelectProlog {
    int32_t node_type;      /* NODE_SELECT_PROLOG */
    int32_t set_quantifier; /* SET_QUANTIFIER_*, other none */
    intptr_t parser_word;   /* not read by the library */
    Node *select_list;      /* NODE_LIST; null for * */
    Node *from_list;        /* NODE_LIST of table references */
    Node *where_condition;
} SelectProlog;

/* One item of a select list: an expression with an optional alias, or
 * qualifier.* */
typedef struct SelectSublist {
    int32_t node_type; /* NODE_SELECT_SUBLIST */
    Node *expression;
    Node *alias;
    Node *star_qualifier; /* when set: qualifier.* */
} SelectSublist;

typedef struct SortSpecification {
    int32_t node_type; /* NODE_SORT_SPECIFICATION */
    Node *sort_key;
    intptr_t parser_word; /* not read by the library */
    int32_t ordering;     /* ORDERING_DESCENDING, other ascending */
} SortSpecification;

/* A table in a FROM clause: a named table, a joined table or a derived
 * table (a query). */
typedef struct TableReference {
    int32_t node_type; /* NODE_TABLE_REFERENCE */
    Node *table_name;
    Node *correlation_name;
    Node *joined_table;
    Node *derived_table; /* the query of a derived table */
} TableReference;

/* A join of two tables. */
typedef struct QualifiedJoin {
    int32_t node_type; /* NODE_QUALIFIED_JOIN */
    Node *left_table;
    int32_t natural;         /* JOIN_NATURAL for NATURAL */
    int32_t outer_join_kind; /* JOIN_LEFT_OUTER, JOIN_RIGHT_OUTER, JOIN_FULL_OUTER */
    int32_t inner;           /* JOIN_INNER for INNER */
    Node *right_table;
    Node *join_condition;
    Node *using_columns;   /* NODE_LIST of columns, or null */
    Node *table_reference; /* the table reference that holds the join's query */
} QualifiedJoin;

/* A table name: [qualifier.][catalog.][schema.]table; each part a node. */
typedef struct TableName {
    int32_t node_type; /* NODE_TABLE_NAME */
    Node *qualifier;   /* the outermost qualifier */
    Node *schema;
    Node *catalog;
    Node *table;
} TableName;

/* A column name, qualified as a table name is, and the driver's marker
 * (printed in PRINT_MODE_MARKERS only). */
typedef struct ColumnName {
    int32_t node_type; /* NODE_COLUMN_NAME */
    Node *qualifier;
    Node *schema;
    Node *catalog;
    Node *table;
    Node *column;
    intptr_t resolution_words[9]; /* the parser's and the driver's; not read */
    int32_t marked;               /* non-zero: print the marker */
    intptr_t marker_words[2];     /* the driver's; not read */
    int32_t marker_kind;          /* non-zero: "(A) ", zero: "(*) " */
} ColumnName;

/* ---- predicates and expressions ---------------------------------------- */

typedef struct NullPredicate {
    int32_t node_type; /* NODE_NULL_PREDICATE */
    Node *operand;
    int32_t negated; /* IS NOT NULL */
} NullPredicate;

typedef struct ExistsPredicate {
    int32_t node_type; /* NODE_EXISTS_PREDICATE */
    Node *subquery;
    int32_t negated;
} ExistsPredicate;

typedef struct LikePredicate {
    int32_t node_type; /* NODE_LIKE_PREDICATE */
    Node *operand;
    int32_t negated;
    Node *pattern;
    Node *escape; /* the escape character, or null */
} LikePredicate;

typedef struct InPredicate {
    int32_t node_type; /* NODE_IN_PREDICATE */
    Node *operand;
    int32_t negated;
    Node *subquery;
    intptr_t parser_words[2]; /* not read by the library */
    Node *value_list;         /* NODE_LIST, used when there is no subquery */
} InPredicate;

typedef struct QuantifiedPredicate {
    int32_t node_type; /* NODE_QUANTIFIED_PREDICATE */
    Node *operand;
    int32_t operator_code; /* OP_LT ... OP_NE (value.h) */
    int32_t quantifier;    /* QUANTIFIER_ALL, QUANTIFIER_ANY, other SOME */
    int32_t negated;
    Node *subquery;
} QuantifiedPredicate;

/* An operator expression (kind EXPR_OPERATOR, with an OP_* code) or a
 * NOT / AND / OR of conditions. */
typedef struct Expression {
    int32_t node_type; /* NODE_EXPRESSION */
    int32_t kind;      /* EXPR_NOT, EXPR_AND, EXPR_OR, EXPR_OPERATOR */
    int32_t operator_code;
    Node *left;                   /* null for a unary minus and for NOT */
    Node *right;                  /* the operand of NOT */
    intptr_t evaluation_words[3]; /* the driver's evaluator's; not read */
    int32_t local_only;           /* non-zero: the driver evaluates this itself; in
                                     PRINT_MODE_BACK_END it prints as (0=0) */
} Expression;

/* COUNT, MAX, MIN, SUM, AVG. */
typedef struct SetFunction {
    int32_t node_type; /* NODE_SET_FUNCTION */
    int32_t function;  /* SET_FUNCTION_* */
    int32_t distinct;
    Node *distinct_argument; /* the argument when distinct */
    Node *argument;          /* the argument otherwise */
} SetFunction;

typedef struct CastExpression {
    int32_t node_type; /* NODE_CAST */
    Node *operand;     /* null: CAST(NULL AS ...) */
    Node *data_type;   /* NODE_DATA_TYPE */
} CastExpression;

typedef struct DataType {
    int32_t node_type;         /* NODE_DATA_TYPE */
    int32_t sql_type;          /* the ODBC SQL type code */
    int32_t length;            /* length, or the leading precision of an interval */
    int32_t seconds_precision; /* fractional seconds of TIME, TIMESTAMP, intervals */
    intptr_t parser_words[3];  /* not read by the library */
    Node *precision_scale;     /* NODE_PRECISION_SCALE of NUMERIC, DECIMAL,
                                  INTERVAL SECOND; or null */
} DataType;

typedef struct PrecisionScale {
    int32_t node_type; /* NODE_PRECISION_SCALE */
    int32_t precision; /* of an interval second: the leading precision */
    int32_t scale;     /* of an interval second: the seconds precision */
} PrecisionScale;

/* start TO end, or a single field. */
typedef struct IntervalQualifier {
    int32_t node_type; /* NODE_INTERVAL_QUALIFIER */
    Node *start_field; /* NODE_INTERVAL_FIELD */
    Node *end_field;
    Node *single_field; /* when set, the whole qualifier */
} IntervalQualifier;

typedef struct IntervalField {
    int32_t node_type;    /* NODE_INTERVAL_FIELD */
    int32_t field_code;   /* FIELD_YEAR ... FIELD_SECOND_EX */
    int32_t precision;    /* leading precision; of FIELD_SECOND the fractional one */
    Node *precision_node; /* FIELD_SECOND_EX only: NODE_PRECISION_SCALE or null */
} IntervalField;

/* A scalar function: an id of the function catalogue (functions.h) with
 * its arguments, or one of the SQL-92 forms (negative ids) with operands. */
typedef struct ScalarFunction {
    int32_t node_type; /* NODE_SCALAR_FUNCTION */
    int32_t function_id;
    Node *arguments; /* NODE_LIST, or null */
    Node *operand1;
    Node *operand2;
    Node *operand3;
} ScalarFunction;

typedef struct TrimExpression {
    int32_t node_type;     /* NODE_TRIM */
    int32_t specification; /* TRIM_LEADING, TRIM_TRAILING, TRIM_BOTH, other none */
    Node *characters;      /* or null */
    Node *source;
} TrimExpression;

typedef struct CaseExpression {
    int32_t node_type;  /* NODE_CASE */
    Node *operand;      /* null for a searched CASE */
    Node *when_clauses; /* NODE_LIST of NODE_WHEN */
    Node *else_result;
} CaseExpression;

typedef struct WhenClause {
    int32_t node_type; /* NODE_WHEN */
    Node *condition;   /* or the comparand of a simple CASE */
    Node *result;
} WhenClause;

typedef struct NullifExpression {
    int32_t node_type; /* NODE_NULLIF */
    Node *first;
    Node *second;
} NullifExpression;

typedef struct CoalesceExpression {
    int32_t node_type; /* NODE_COALESCE */
    Node *arguments;   /* NODE_LIST */
} CoalesceExpression;

/* ---- statements --------------------------------------------------------- */

typedef struct AlterTableAdd {
    int32_t node_type; /* NODE_ALTER_TABLE_ADD */
    Node *table;
    Node *column_definitions; /* NODE_LIST of NODE_COLUMN_DEFINITION */
} AlterTableAdd;

typedef struct AlterTableDrop {
    int32_t node_type; /* NODE_ALTER_TABLE_DROP */
    Node *table;
    Node *column;
    int32_t drop_behaviour; /* DROP_CASCADE, DROP_RESTRICT, other none */
} AlterTableDrop;

typedef struct CreateIndex {
    int32_t node_type; /* NODE_CREATE_INDEX */
    int32_t unique;
    Node *index;
    Node *table;
    Node *columns; /* NODE_LIST of NODE_INDEX_COLUMN */
} CreateIndex;

typedef struct CreateTable {
    int32_t node_type; /* NODE_CREATE_TABLE */
    Node *table;
    Node *elements;   /* NODE_LIST of NODE_TABLE_ELEMENT */
    Node *as_operand; /* printed after AS when there is no ON operand */
    Node *on_operand; /* printed after ON */
} CreateTable;

typedef struct CreateView {
    int32_t node_type; /* NODE_CREATE_VIEW */
    Node *view;
    Node *columns; /* NODE_LIST, or null */
    Node *query;
    int32_t check_option;
} CreateView;

typedef struct DeletePositioned {
    int32_t node_type; /* NODE_DELETE_POSITIONED */
    Node *table;
    Node *cursor;
} DeletePositioned;

typedef struct DeleteSearched {
    int32_t node_type; /* NODE_DELETE_SEARCHED */
    Node *table;
    Node *condition; /* or null */
} DeleteSearched;

typedef struct DropIndex {
    int32_t node_type; /* NODE_DROP_INDEX */
    Node *index;
} DropIndex;

typedef struct DropTable {
    int32_t node_type; /* NODE_DROP_TABLE */
    Node *table;
    int32_t drop_behaviour; /* DROP_CASCADE, DROP_RESTRICT, other none */
} DropTable;

typedef struct DropView {
    int32_t node_type; /* NODE_DROP_VIEW */
    Node *view;
    int32_t drop_behaviour; /* DROP_CASCADE, DROP_RESTRICT, other none */
} DropView;

typedef struct GrantStatement {
    int32_t node_type; /* NODE_GRANT */
    Node *privileges;  /* NODE_LIST of NODE_PRIVILEGE; null: ALL PRIVILEGES */
    Node *table;
    Node *grantees; /* NODE_LIST; null: PUBLIC */
    int32_t grant_option;
} GrantStatement;

typedef struct InsertStatement {
    int32_t node_type; /* NODE_INSERT */
    Node *table;
    Node *source; /* NODE_INSERT_SOURCE */
} InsertStatement;

typedef struct RevokeStatement {
    int32_t node_type; /* NODE_REVOKE */
    Node *table;
    Node *grantees;         /* NODE_LIST; null: PUBLIC */
    int32_t drop_behaviour; /* DROP_CASCADE, DROP_RESTRICT, other none */
    Node *privileges;       /* NODE_LIST of NODE_PRIVILEGE; null: ALL PRIVILEGES */
} RevokeStatement;

typedef struct UpdatePositioned {
    int32_t node_type; /* NODE_UPDATE_POSITIONED */
    Node *table;
    Node *set_clauses; /* NODE_LIST of NODE_SET_CLAUSE */
    Node *cursor;
} UpdatePositioned;

typedef struct UpdateSearched {
    int32_t node_type; /* NODE_UPDATE_SEARCHED */
    Node *table;
    Node *set_clauses; /* NODE_LIST of NODE_SET_CLAUSE */
    Node *condition;   /* or null */
} UpdateSearched;

/* { [?=] call name[(arguments)] } */
typedef struct ProcedureCall {
    int32_t node_type; /* NODE_PROCEDURE_CALL */
    Node *procedure;
    Node *arguments;         /* NODE_LIST, or null */
    int32_t no_return_value; /* zero when the call has the ?= marker */
} ProcedureCall;

typedef struct ColumnDefinition {
    int32_t node_type; /* NODE_COLUMN_DEFINITION */
    Node *column;
    Node *data_type;   /* NODE_DATA_TYPE */
    Node *constraints; /* NODE_LIST of NODE_COLUMN_CONSTRAINT, or null */
} ColumnDefinition;

typedef struct InsertSource {
    int32_t node_type; /* NODE_INSERT_SOURCE */
    int32_t default_values;
    Node *columns; /* NODE_LIST, or null */
    Node *query;
    Node *values; /* NODE_LIST, used without DEFAULT VALUES and query */
} InsertSource;

/* column = NULL | DEFAULT | (subquery) | value */
typedef struct SetClause {
    int32_t node_type; /* NODE_SET_CLAUSE */
    Node *column;
    int32_t set_null;
    int32_t set_default;
    Node *value;
    Node *subquery;
} SetClause;

typedef struct IndexColumn {
    int32_t node_type; /* NODE_INDEX_COLUMN */
    Node *column;
    int32_t ordering; /* ORDERING_DESCENDING, other ascending */
} IndexColumn;

/* One element of CREATE TABLE: a column definition or a table constraint. */
typedef struct TableElement {
    int32_t node_type; /* NODE_TABLE_ELEMENT */
    Node *column_definition;
    Node *table_constraint;
} TableElement;

typedef struct Privilege {
    int32_t node_type; /* NODE_PRIVILEGE */
    int32_t action;    /* PRIVILEGE_* */
    Node *columns;     /* NODE_LIST for UPDATE and REFERENCES, or null */
} Privilege;

typedef struct ColumnConstraint {
    int32_t node_type; /* NODE_COLUMN_CONSTRAINT */
    int32_t kind;      /* CONSTRAINT_*, but for CONSTRAINT_FOREIGN_KEY */
    Node *referenced_table;
    Node *referenced_columns; /* NODE_LIST, or null */
    Node *check_condition;
    Node *default_value;
} ColumnConstraint;

typedef struct TableConstraint {
    int32_t node_type; /* NODE_TABLE_CONSTRAINT */
    int32_t kind;      /* CONSTRAINT_UNIQUE, _PRIMARY_KEY, _CHECK, _FOREIGN_KEY */
    Node *columns;     /* NODE_LIST */
    Node *check_condition;
    Node *referenced_table;
    Node *referenced_columns; /* NODE_LIST */
    int32_t delete_rule;      /* DELETE_RULE_*, other none */
} TableConstraint;

typedef struct ColumnSpec {
    int32_t node_type; /* NODE_COLUMN_SPEC */
    int32_t kind;      /* COLUMN_SPEC_NULL, COLUMN_SPEC_DEFAULT */
} ColumnSpec;

typedef struct CommitStatement {
    int32_t node_type; /* NODE_COMMIT */
} CommitStatement;

typedef struct RollbackStatement {
    int32_t node_type; /* NODE_ROLLBACK */
} RollbackStatement;

/* ---- literal builders ------------------------------------------------- */

/* A literal of token kind LIT_* from its token text, or null when the kind
 * is not accepted or the text does not parse (a bit other than 0 or 1, a
 * date, time or timestamp with a missing separator, a token too short for
 * its kind).  LIT_HEX may overwrite the token's second character. */
QBSUPP_API Value *MakeLiteral(int32_t kind, char *text, MemHandle *pool);
/* LIT_CURRENT_TIMESTAMP or LIT_CURRENT_TIME with the given precision in the
 * value's precision field; any other kind gives a value of type 0.  `text`
 * is not read.  Null when memory is exhausted. */
QBSUPP_API Value *MakeLiteralWithPrec(int32_t kind, char *text, int32_t precision, MemHandle *pool);
/* A number from its integer and fraction digits (either may be null): a
 * VT_INTEGER or VT_DOUBLE when each part has at most 6 characters, else a
 * VT_NUMERIC.  Null when memory is exhausted, when a digit text longer than
 * 6 characters holds anything but digits, or when the number does not fit
 * the numeric record (magnitude beyond 128 bits, precision beyond 255,
 * scale beyond 127).  Neither part: a value of type 0. */
QBSUPP_API Value *MakeNumeric(const char *integer_digits, const char *fraction_digits,
                              MemHandle *pool);
/* MakeNumeric(digits, null). */
QBSUPP_API Value *MakeInteger(const char *digits, MemHandle *pool);
/* A VT_DOUBLE read from the text as atof reads it, or null. */
QBSUPP_API Value *MakeFloat(const char *text, MemHandle *pool);
/* A VT_NULL literal, or null. */
QBSUPP_API Value *MakeNull(MemHandle *pool);
/* A NODE_PARAMETER node (ParameterNode) with the number, or null. */
QBSUPP_API Node *MakeDynamic(int32_t parameter_number, MemHandle *pool);
/* The text's value as atol reads it, as 32 bits. */
QBSUPP_API int32_t ConvertToInteger(const char *text);

/* ---- interval literals ------------------------------------------------ */

/* The numbers the parser found in the quoted text of an interval literal. */
typedef struct IntervalFields {
    int32_t parser_word;    /* the parser's; not read */
    int32_t day;            /* the number before the blank (with has_day) */
    int32_t num1;           /* the first number of the rest */
    int32_t num2;           /* the second number of the rest */
    Value *seconds;         /* a numeric seconds component with its fraction, or null */
    int32_t count;          /* how many of num1, num2 are given: 0, 1 or 2 */
    int32_t has_day;        /* the literal has a day part followed by a blank */
    int32_t has_year_month; /* the literal has the form year-month */
} IntervalFields;

/* The interval literal: sign '-' makes it negative, `qualifier` is a
 * NODE_INTERVAL_QUALIFIER.  A VT_INTERVAL_YM or VT_INTERVAL_DS value with
 * its leading and seconds precisions, or null when the qualifier's fields
 * do not combine, the literal's shape does not fit the type, a field after
 * the leading one is out of range, or the leading field or the fraction
 * has more digits than its precision allows. */
QBSUPP_API Value *MakeInterval(char sign, const IntervalFields *fields, const Node *qualifier,
                               MemHandle *pool);

/* ---- the SQL-92 printer ----------------------------------------------- */

/* Receives each piece of text in output order with the caller's pointer;
 * the result is ignored. */
typedef int (*PrintCallback)(const char *text, void *user_data);

/* Prints every statement of the List in the node's first field, with "; "
 * between two statements.  A null node prints nothing. */
QBSUPP_API void sql92_print_parse_tree(const Node *statements, PrintCallback callback,
                                       void *user_data);
/* Prints one node of any type, a whole statement included. */
QBSUPP_API void sql92_print_expression(const Node *node, PrintCallback callback, void *user_data);
/* The same in a PRINT_MODE_*. */
QBSUPP_API void sql92_print_expression_ex(const Node *node, PrintCallback callback, void *user_data,
                                          int32_t mode);
/* The text sql92_print_expression_ex prints for the node in the mode, as
 * one NUL-terminated string allocated in the pool (freed with it); a null
 * node gives "".  Null when the pool is null or memory is exhausted. */
QBSUPP_API char *sql92_print_to_text(const Node *node, int32_t mode, MemHandle *pool);

QBSUPP_END_DECLS

#endif /* QBSUPP_PARSETREE_H */
