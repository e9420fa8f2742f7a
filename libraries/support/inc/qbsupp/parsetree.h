/*
 * parsetree.h: the node records of the SQL parse tree.
 *
 * The drivers' parser builds these records in the statement's pool; the
 * library's literal builders make the leaves and its printer turns a tree
 * back into SQL-92 text.  Every node begins with its node type code; child
 * fields are Node pointers (null when absent), integers and flags are
 * int32_t, and a list is a NODE_LIST node holding a List of nodes.
 */
#ifndef QBSUPP_PARSETREE_H
#define QBSUPP_PARSETREE_H

#include "qbsupp/common.h"
#include "qbsupp/list.h"
#include "qbsupp/memory.h"

QBSUPP_BEGIN_DECLS

/* Node type codes. */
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
/* NODE_VALUE (154) is a Value, value.h */
#define NODE_PARAMETER 155
#define NODE_CASE 157
#define NODE_NULLIF 158
#define NODE_COALESCE 159
#define NODE_WHEN 160
#define NODE_COMMIT 161
#define NODE_ROLLBACK 162

/* A table in a FROM clause: a named table, a joined table or a derived
 * table (a query). */
typedef struct TableReference {
    int32_t node_type;      /* NODE_TABLE_REFERENCE */
    Node *table_name;
    Node *correlation_name;
    Node *joined_table;
    Node *derived_table;    /* the query of a derived table */
} TableReference;

/* A join of two tables. */
typedef struct QualifiedJoin {
    int32_t node_type;      /* NODE_QUALIFIED_JOIN */
    Node *left_table;
    int32_t natural;        /* 1 for NATURAL */
    int32_t outer_join_kind; /* 4 LEFT, 6 RIGHT, 8 FULL */
    int32_t inner;          /* 2 for INNER */
    Node *right_table;
    Node *join_condition;
    Node *using_columns;    /* NODE_LIST of columns, or null */
    Node *table_reference;  /* the table reference that holds the join's query */
} QualifiedJoin;

QBSUPP_END_DECLS

#endif /* QBSUPP_PARSETREE_H */
