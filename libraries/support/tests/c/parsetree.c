/* A parser's side of the parse-tree records from C against the shared
 * library: the records built as a C parser builds them, the leaves from the
 * literal builders, and the statement printed back into a growing buffer. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qbsupp/qbsupp.h"

/* Builds a two-statement parse tree by hand, prints it through a callback and compares the text
   exactly, spaces included. The small helpers wrap names, lists and comparisons in the nodes their
   parents take, and main joins the pieces from the leaves up to a statement list. The nodes live
   in the pool and go with it, while the printed text is on the heap and has to be freed
   separately. */
static int failures = 0;
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* length leaves out the terminator and capacity counts it. All zero is a valid empty buffer,
   because realloc of NULL allocates. */
typedef struct Buffer {
    char *text;
    size_t length, capacity;
} Buffer;

/* Output callback for the printer, with the Buffer passed as user_data. It returns 0 on success
   and 1 when memory runs out, in which case the text gathered so far is left intact. */
static int append(const char *piece, void *user_data) {
    Buffer *b = (Buffer *)user_data;
    size_t n = strlen(piece);
    /* The 1 is for the terminator. Growing to twice the need keeps reallocations few: a first
       piece of 6 characters needs 7 bytes and gets 14. */
    if (b->length + n + 1 > b->capacity) {
        size_t capacity = (b->length + n + 1) * 2;
        char *grown = (char *)realloc(b->text, capacity);
        if (!grown) return 1;
        b->text = grown;
        b->capacity = capacity;
    }
    /* Copying n + 1 bytes brings the terminator along, so text is a complete string after each
       call; length excludes it, so the next piece overwrites it. */
    memcpy(b->text + b->length, piece, n + 1);
    b->length += n;
    return 0;
}

/* Stores the pointer and not a copy of name, so the characters must outlive the tree. */
static Node *identifier(MemHandle *pool, char *name) {
    Identifier *id = (Identifier *)newNode(sizeof(Identifier), NODE_IDENTIFIER, pool);
    id->name = name;
    return (Node *)id;
}

/* second may be NULL for a list of one. l->list is read before anything here sets it, which relies
   on newNode returning a cleared record. */
static Node *list_of(MemHandle *pool, Node *first, Node *second) {
    ListNode *l = (ListNode *)newNode(sizeof(ListNode), NODE_LIST, pool);
    l->list = ListAppend(first, l->list, pool);
    if (second) l->list = ListAppend(second, l->list, pool);
    return (Node *)l;
}

static Node *column(MemHandle *pool, char *name) {
    ColumnName *c = (ColumnName *)newNode(sizeof(ColumnName), NODE_COLUMN_NAME, pool);
    c->column = identifier(pool, name);
    return (Node *)c;
}

static Node *compare(MemHandle *pool, int32_t code, Node *left, Node *right) {
    Expression *e = (Expression *)newNode(sizeof(Expression), NODE_EXPRESSION, pool);
    e->kind = EXPR_OPERATOR;
    e->operator_code = code;
    e->left = left;
    e->right = right;
    return (Node *)e;
}

int main(void) {
    MemHandle *pool = qb_mem_alloc_handle(NULL);
    char name[] = "name", price[] = "price", items[] = "items", quoted[] = "'O''Brien'",
         plain[] = "'boxes'";
    Buffer out = {NULL, 0, 0};
    TableName *table;
    TableReference *ref;
    SelectProlog *prolog;
    QuerySpecification *spec;
    SelectStatement *select;
    Expression *both;
    ListNode *statements;
    CommitStatement *commit;
    Value *amount, *literal;

    amount = MakeNumeric("1234567", "5", pool);
    CHECK(amount && amount->value_type == VT_NUMERIC && amount->precision == 10 &&
          amount->scale == 1);
    literal = MakeLiteral(LIT_STRING, quoted, pool);
    /* The outer quotes are dropped but the inner pair stays doubled, hence a length of 8 and not
       7. */
    CHECK(literal && literal->length == 8 && strcmp(literal->data.text, "O''Brien") == 0);
    /* This number is 2 to the 128th, one more than 16 bytes of magnitude can hold, so no value is
       made. */
    CHECK(MakeInteger("340282366920938463463374607431768211456", pool) == NULL);
    literal = MakeLiteral(LIT_STRING, plain, pool);

    table = (TableName *)newNode(sizeof(TableName), NODE_TABLE_NAME, pool);
    table->table = identifier(pool, items);
    ref = (TableReference *)newNode(sizeof(TableReference), NODE_TABLE_REFERENCE, pool);
    ref->table_name = (Node *)table;
    both = (Expression *)newNode(sizeof(Expression), NODE_EXPRESSION, pool);
    both->kind = EXPR_AND;
    both->left = compare(pool, OP_GT, column(pool, price), (Node *)amount);
    both->right = compare(pool, OP_NE, column(pool, name), (Node *)literal);
    prolog = (SelectProlog *)newNode(sizeof(SelectProlog), NODE_SELECT_PROLOG, pool);
    prolog->select_list = list_of(pool, column(pool, name), column(pool, price));
    prolog->from_list = list_of(pool, (Node *)ref, NULL);
    prolog->where_condition = (Node *)both;
    spec =
        (QuerySpecification *)newNode(sizeof(QuerySpecification), NODE_QUERY_SPECIFICATION, pool);
    spec->prolog = (Node *)prolog;
    select = (SelectStatement *)newNode(sizeof(SelectStatement), NODE_SELECT_STATEMENT, pool);
    select->query = (Node *)spec;
    commit = (CommitStatement *)newNode(sizeof(CommitStatement), NODE_COMMIT, pool);
    statements = (ListNode *)list_of(pool, (Node *)select, (Node *)commit);

    sql92_print_parse_tree((Node *)statements, append, &out);
    /* The printer puts back the quotes that MakeLiteral stripped from 'boxes' and joins the two
       statements with a semicolon. */
    CHECK(out.text && strcmp(out.text, " SELECT name, price FROM items WHERE ( ( price > "
                                       "1234567.5 ) AND ( name <> 'boxes'  ))"
                                       "; COMMIT WORK ") == 0);

    free(out.text);
    qb_mem_release_handle(pool);
    return failures ? 1 : 0;
}
