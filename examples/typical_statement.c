/*
 * typical_statement.c: a small driver's statement, end to end, told through
 * the library.
 *
 *   1. An environment, a connection and a statement, each with its pool and
 *      its diagnostic header, the statement's pool under the connection's
 *      under the environment's.
 *   2. The connection string is parsed into the connection's attributes; its
 *      data source is read from a profile file written beside this program.
 *   3. The parser's tree of
 *          SELECT UCASE(name), price * 1.10 FROM items WHERE price > 100
 *      is built from nodes and the literal builders, and printed back as
 *      SQL-92 text.
 *   4. The statement runs over a small table in memory: a tiny evaluator
 *      walks the tree with an EvalEnv (comparison, numeric multiplication,
 *      execute_function for UCASE, evaluating only the arguments the
 *      catalogue row does not mark FT_UNEVALUATED).
 *   5. Each row kept goes to the application's buffers as SQLGetData would
 *      send it; a name cut to fit is reported as 01004.
 *   6. A second statement divides by zero; "22012" is read back with
 *      GetDiagRec and GetDiagField.
 *   7. A long value is read back in pieces from a long buffer.
 *   8. A trace line goes to the log file the profile names (the password of
 *      the connection string is masked).
 *   9. Freeing the statement releases its pool and everything in it.
 *
 * Exits 0 when every step behaved as described.
 */
#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qbsupp/qbsupp.h"

#ifndef SQL_OV_ODBC3_80
/* Used only where the ODBC headers do not define it; 380 is the standard's value for ODBC 3.8. */
#define SQL_OV_ODBC3_80 380UL
#endif

/* Unlike assert, this stays active under NDEBUG, so conditions with side effects, such as the
   fclose in step 2, may stand inside it. The do/while makes it a single statement, usable in an
   unbraced if. */
#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "typical_statement: %s:%d: %s failed\n", __FILE__, __LINE__,           \
                    #condition);                                                                   \
            exit(1);                                                                               \
        }                                                                                          \
    } while (0)

/* ---- the driver's handles ------------------------------------------------ */

typedef struct Environment {
    MemHandle *pool;
    /* Holds the declared ODBC version; the diagnostic headers of all three handles are created
       with a pointer to it. */
    EnvContext context;
    ErrorHeader *diagnostics;
} Environment;

typedef struct Connection {
    /* The connection's pool is context.pool, so there is no separate member for it as in
       Environment. */
    ConnContext context;
    ErrorHeader *diagnostics;
} Connection;

/* ---- the table in memory --------------------------------------------------- */

typedef struct Item {
    const char *name;
    /* Text lets make_row pass the exact decimal digits to create_numeric without going through a
       double. */
    const char *price; /* NUMERIC(10,2) as text */
} Item;

/* The checks in main depend on these rows: two prices above 100, and among those exactly one name
   longer than nine characters. */
static const Item items[] = {
    {"lamp", "89.90"},
    {"armchair", "249.00"},
    {"oak bookcase", "120.50"},
    {"rug", "45.00"},
};

/* The current row's columns as values, in the statement's pool. */
typedef struct Row {
    /* Both point into the statement's pool, so a copied Row shares its values with the original,
       and neither may be used once that pool is released. */
    Value *name;
    Value *price;
} Row;

/* ---- building the tree ----------------------------------------------------- */

static void *node(MemHandle *pool, size_t size, int32_t type) {
    void *made = newNode(size, type, pool);
    /* A failed allocation ends the program here, so callers use the node without a null test. */
    CHECK(made != NULL);
    return made;
}

static Node *identifier(MemHandle *pool, const char *name) {
    Identifier *id = (Identifier *)node(pool, sizeof *id, NODE_IDENTIFIER);
    /* The name is copied into the pool, so the tree does not depend on how long the caller's
       string lives. */
    id->name = string_duplicate(name, pool);
    CHECK(id->name != NULL);
    return (Node *)id;
}

/* Each argument after count must already be a Node pointer: nothing converts types passed through
   the ellipsis, hence the casts at the call sites. count must equal the number of nodes passed. */
static Node *list_of(MemHandle *pool, int count, ...) {
    ListNode *l = (ListNode *)node(pool, sizeof *l, NODE_LIST);
    va_list items_;
    int i;
    va_start(items_, count);
    for (i = 0; i < count; ++i) {
        /* ListAppend returns the list to keep, so its result is stored each time. The first call
           reads l->list before anything here has set it and so relies on newNode returning cleared
           memory. */
        l->list = ListAppend(va_arg(items_, Node *), l->list, pool);
        CHECK(l->list != NULL);
    }
    va_end(items_);
    return (Node *)l;
}

static Node *column(MemHandle *pool, const char *name) {
    ColumnName *c = (ColumnName *)node(pool, sizeof *c, NODE_COLUMN_NAME);
    c->column = identifier(pool, name);
    return (Node *)c;
}

static Node *operation(MemHandle *pool, int32_t op, Node *left, Node *right) {
    Expression *e = (Expression *)node(pool, sizeof *e, NODE_EXPRESSION);
    e->kind = EXPR_OPERATOR;
    e->operator_code = op;
    /* Operands are linked, not copied, so they have to live as long as this node; building
       everything in one pool ensures that. */
    e->left = left;
    e->right = right;
    return (Node *)e;
}

static Node *sublist(MemHandle *pool, Node *expression) {
    SelectSublist *s = (SelectSublist *)node(pool, sizeof *s, NODE_SELECT_SUBLIST);
    /* Step 5 in main unwraps this again to reach the expression it evaluates. */
    s->expression = expression;
    return (Node *)s;
}

/* SELECT UCASE(name), price * 1.10 FROM items WHERE price > 100, as the
 * driver's parser would build it. */
static Node *parse_query(MemHandle *pool) {
    ScalarFunction *ucase;
    TableName *table;
    TableReference *reference;
    SelectProlog *prolog;
    QuerySpecification *specification;
    SelectStatement *select;
    Value *factor = MakeNumeric("1", "10", pool); /* short parts: a double */
    Value *limit = MakeInteger("100", pool);      /* up to six digits: an integer */
    int32_t minimum, maximum;
    int32_t id = sql92_get_function_id("ucase", 0);

    /* The literal's type depends on its digits, so it is confirmed here. The double still takes
       the numeric path when multiplied, because the price beside it is VT_NUMERIC. */
    CHECK(factor != NULL && factor->value_type == VT_DOUBLE);
    CHECK(limit != NULL && limit->value_type == VT_INTEGER);
    CHECK(id == QB_FN_UCASE);
    /* Confirms that a single argument is acceptable before the call node is built with one. */
    CHECK(sql92_get_function_arg_range(id, &minimum, &maximum) == 1);
    CHECK(minimum <= 1 && 1 <= maximum);
    printf("   UCASE is function %d, taking %d to %d argument(s)\n", id, minimum, maximum);

    ucase = (ScalarFunction *)node(pool, sizeof *ucase, NODE_SCALAR_FUNCTION);
    ucase->function_id = id;
    ucase->arguments = list_of(pool, 1, column(pool, "name"));

    table = (TableName *)node(pool, sizeof *table, NODE_TABLE_NAME);
    table->table = identifier(pool, "items");
    reference = (TableReference *)node(pool, sizeof *reference, NODE_TABLE_REFERENCE);
    reference->table_name = (Node *)table;

    prolog = (SelectProlog *)node(pool, sizeof *prolog, NODE_SELECT_PROLOG);
    prolog->select_list =
        list_of(pool, 2, sublist(pool, (Node *)ucase),
                sublist(pool, operation(pool, OP_MULTIPLY, column(pool, "price"), (Node *)factor)));
    prolog->from_list = list_of(pool, 1, (Node *)reference);
    /* The column stands on the left, so a positive comparison means that the price is above the
       limit. */
    prolog->where_condition = operation(pool, OP_GT, column(pool, "price"), (Node *)limit);

    /* The nesting is statement, specification, prolog; main walks down the same chain to find the
       select list and the condition. */
    specification =
        (QuerySpecification *)node(pool, sizeof *specification, NODE_QUERY_SPECIFICATION);
    specification->prolog = (Node *)prolog;
    select = (SelectStatement *)node(pool, sizeof *select, NODE_SELECT_STATEMENT);
    select->query = (Node *)specification;
    return (Node *)select;
}

/* The printer's callback: appends each piece to a bounded buffer. */
typedef struct Text {
    char buffer[1024];
    /* Bytes stored, without the terminator; stays below the buffer's size, and buffer[used] is the
       terminator after every append. */
    size_t used;
    /* Set at the first piece that does not fit and not cleared by the callback, so one test after
       printing is enough. */
    int cut;
} Text;

static int append_piece(const char *piece, void *user_data) {
    Text *text = (Text *)user_data;
    size_t length = strlen(piece);
    /* The test with >= keeps a byte for the terminator. With 1000 used, a piece of 30 is cut to
       23, which makes used 1023; later pieces then copy nothing. */
    if (text->used + length >= sizeof text->buffer) {
        length = sizeof text->buffer - 1 - text->used;
        text->cut = 1;
    }
    memcpy(text->buffer + text->used, piece, length);
    text->used += length;
    text->buffer[text->used] = '\0';
    /* The result is 0 even after a cut; the caller learns of the loss from the cut member. */
    return 0;
}

/* ---- the evaluator ---------------------------------------------------------- */

static const Row *current_row;

/* Declared early because evaluate and evaluate_operation call each other. The signature is the one
   env.evaluate expects. */
static Value *evaluate(Node *expression, EvalEnv *env, intptr_t context1, intptr_t context2);

static Value *evaluate_operation(const Expression *e, EvalEnv *env) {
    Value *a = evaluate(e->left, env, 0, 0);
    Value *b = evaluate(e->right, env, 0, 0);
    /* Taken from the pool and not freed here, so intermediate results pile up until the
       statement's pool is released. */
    Value *result = NewValue(env->pool, 0);
    /* The code below uses result without another test: eval_error_exit does not return but jumps
       to the setjmp on env->jump in main. */
    if (!result) eval_error_exit(env, "ODBC3.0", "HY001", "Memory allocation error");
    /* One numeric operand is enough to choose this path. Since the price is VT_NUMERIC, price >
       100, price * 1.10 and price / 0 all go through here, and numeric_operation also handles the
       comparison. The OP_GT branch below serves pairs without a numeric. */
    if (a->value_type == VT_NUMERIC || b->value_type == VT_NUMERIC) {
        numeric_operation(a, b, result, env, e->operator_code);
    } else if (e->operator_code == OP_GT) {
        set_trivalue_in_value(result, compare_values(a, b) > 0 ? TV_TRUE : TV_FALSE);
    } else {
        eval_error_exit(env, "ODBC3.0", "HYC00", "Optional feature not implemented");
    }
    return result;
}

/* The driver's evaluator: values are themselves, columns come from the
 * current row, operators and functions are the library's. */
static Value *evaluate(Node *expression, EvalEnv *env, intptr_t context1, intptr_t context2) {
    (void)context1;
    (void)context2;
    switch (expression->node_type) {
    case NODE_VALUE:
        /* The literal in the tree is returned itself, not a copy, so the same object comes back
           for every row and callers must not change it. */
        return (Value *)expression;
    case NODE_COLUMN_NAME: {
        const Identifier *name = (const Identifier *)((ColumnName *)expression)->column;
        /* Any name other than "name" yields the price, which holds because the trees built here
           use just these two columns. The comparison is case-sensitive. */
        return strcmp(name->name, "name") == 0 ? current_row->name : current_row->price;
    }
    case NODE_EXPRESSION:
        return evaluate_operation((const Expression *)expression, env);
    case NODE_SCALAR_FUNCTION: {
        /* The catalogue row says which arguments are passed as their nodes
         * and left to the handler (IFNULL's, the unit of TIMESTAMPADD and
         * TIMESTAMPDIFF); every other argument is evaluated first. */
        const ScalarFunction *call = (const ScalarFunction *)expression;
        const ScalarFunctionDef *row = sql92_get_function_info(call->function_id);
        const List *arguments = ((const ListNode *)call->arguments)->list;
        Value *values[QB_FUNCTION_ARG_SLOTS];
        int32_t count = 0;
        const ListItem *item;
        if (!row) eval_error_exit(env, "ODBC3.0", "HYC00", "Optional feature not implemented");
        /* Stops at the end of the list or at the catalogue's arg_count, whichever comes first, so
           count is the number really passed. UCASE(name) makes one pass and gives 1. */
        for (item = arguments->first; item && count < row->arg_count; item = item->next) {
            Node *argument = (Node *)item->data;
            /* An unevaluated argument is cast only to fit the array; it is still a tree node, and
               the handler has to treat it as one. */
            values[count] = (row->arg_types[count] & FT_UNEVALUATED)
                                ? (Value *)argument
                                : evaluate(argument, env, 0, 0);
            ++count;
        }
        return execute_function(row, env, count, values, 0, 0);
    }
    default:
        /* No return follows, because eval_error_exit leaves by the jump. */
        eval_error_exit(env, "ODBC3.0", "HYC00", "Optional feature not implemented");
    }
}

/* A row's columns as values in the pool. */
static Row make_row(MemHandle *pool, const Item *item) {
    Row row;
    size_t length = strlen(item->name);
    char digits[32];
    /* One byte more than the length, for the terminator: "lamp" gets room for 5 while its length
       member says 4. */
    row.name = NewValue(pool, (int32_t)length + 1);
    CHECK(row.name != NULL);
    row.name->value_type = VT_STRING;
    row.name->null_indicator = 0;
    row.name->length = (int32_t)length;
    memcpy(row.name->data.text, item->name, length + 1);

    row.price = NewValue(pool, 0);
    CHECK(row.price != NULL);
    row.price->value_type = VT_NUMERIC;
    row.price->null_indicator = 0;
    /* Precision and scale must agree with the 10 and 2 given to create_numeric below, or the value
       would describe its digits wrongly. */
    row.price->precision = 10;
    row.price->scale = 2;
    /* create_numeric gets a writable local copy instead of the table's constant text. A
       NUMERIC(10,2) needs at most 13 bytes with sign, point and terminator, well within 32. */
    snprintf(digits, sizeof digits, "%s", item->price);
    CHECK(create_numeric(digits, &row.price->data.numeric, 10, 2) == 0);
    return row;
}

/* ---- returning data the way SQLGetData does ------------------------------- */

/* Copies a result into the application's buffer; a cut text posts 01004 and
 * makes the call SQL_SUCCESS_WITH_INFO. */
static SQLRETURN get_data(ErrorHeader *diagnostics, const Value *value, char *target,
                          SQLSMALLINT size, SQLSMALLINT *length) {
    /* Used only for values that are not strings; strings are copied from the value directly, so
       these 128 bytes do not limit them. */
    char rendered[128];
    const char *text = rendered;
    if (value->value_type == VT_STRING)
        text = get_string_from_value(value); /* character data as it is */
    else
        value_as_text_n(value, rendered, sizeof rendered, NULL);
    /* A result of 1 means that the text did not fit into size bytes. */
    if (copy_str_buffer(target, size, length, text) == 1) {
        PostError(diagnostics, 1, 1, NULL, 0, 1, "ODBC 3.0", "01004",
                  "String data, right truncated");
        return SetReturnCode(diagnostics, SQL_SUCCESS_WITH_INFO);
    }
    return SQL_SUCCESS;
}

/* The line is a parameter because __LINE__ in here would name this function and not the caller.
   The arguments must match the format by hand. */
static void trace(ProfileContext *profile, int line, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    _log_message(__FILE__, line, 1, profile, format, arguments);
    va_end(arguments);
}

/* ---- the session ------------------------------------------------------------ */

static int release_runs = 0;
static void note_release(void *block) {
    (void)block;
    /* Registered on a block of the statement's pool in step 1; the count shows in step 9 that
       releasing the pool ran it. */
    ++release_runs;
}

int main(int argc, char **argv) {
    Environment environment;
    Connection connection;
    StmtContext statement;
    MemHandle *stmt_pool;
    ProfileContext *profile;
    EvalEnv env;
    char directory[200], profile_name[256], log_name[256], server[64], database[64];
    /* The braces make the semicolon part of the password; without them the value would end at
       "se". Step 2 checks that the parsed value has lost its braces. */
    const char *connect = "DSN=sales;UID=ann;PWD={se;cret}";
    Node *query;
    Text sql;
    size_t i;
    volatile int cut_reported = 0, rows_returned = 0; /* live across setjmp */
    /* Filled in step 4 and read again in step 5, together with the matching entry of kept. */
    Row rows[sizeof items / sizeof items[0]];
    int kept[sizeof items / sizeof items[0]];
    const SelectProlog *prolog;
    (void)argc;

    memset(&environment, 0, sizeof environment);
    memset(&connection, 0, sizeof connection);
    memset(&statement, 0, sizeof statement);

    /* The profile and the trace log live beside the program. */
    snprintf(directory, sizeof directory, "%s", argv[0]);
    /* "/opt/bin/prog" becomes "/opt/bin". A program started without a slash in its name uses the
       current directory, and "/prog" leaves an empty string, which still gives a correct path once
       "/" and the file name are added. */
    if (strrchr(directory, '/'))
        *strrchr(directory, '/') = '\0';
    else
        snprintf(directory, sizeof directory, ".");
    snprintf(profile_name, sizeof profile_name, "%s/typical_statement.ini", directory);
    snprintf(log_name, sizeof log_name, "%s/typical_statement.log", directory);

    printf("1. handles: an environment, a connection and a statement, each with a pool\n");
    /* A null parent makes this the root under which the other two pools are nested. */
    environment.pool = qb_mem_alloc_handle(NULL);
    CHECK(environment.pool != NULL);
    /* SQLAllocHandle makes the environment's header before the application
     * has declared a version; SQLSetEnvAttr(SQL_ATTR_ODBC_VERSION) then tells
     * it, so that its own diagnostics follow the version too. */
    environment.diagnostics = CreateErrorHeader(environment.pool, &environment.context);
    environment.context.odbc_version = (int32_t)SQL_OV_ODBC3_80;
    SetErrorHeaderVersion(environment.diagnostics, environment.context.odbc_version);
    /* HY010 is the state an ODBC 3 application expects; under ODBC 2 the same error is S1010.
       Hence the version is set before this call. */
    printf("   ODBC %d declared: a function sequence error posts %s\n",
           (int)environment.context.odbc_version,
           PostError(environment.diagnostics, 1, 0, NULL, 0, 0, "ODBC 3.0", "HY010",
                     "Function sequence error"));
    CHECK(strcmp(environment.diagnostics->first->sqlstate, "HY010") == 0);
    /* The error was posted only to show the state, so the header is reset before the real work
       starts. */
    SetupErrorHeader(environment.diagnostics, 0);
    connection.context.pool = qb_mem_alloc_handle(environment.pool);
    CHECK(connection.context.pool != NULL);
    stmt_pool = qb_mem_alloc_handle(connection.context.pool);
    CHECK(stmt_pool != NULL);
    /* Created after the version was stored in the environment's context, so these two headers get
       no SetErrorHeaderVersion call of their own. */
    connection.diagnostics = CreateErrorHeader(connection.context.pool, &environment.context);
    statement.diagnostics = CreateErrorHeader(stmt_pool, &environment.context);
    CHECK(environment.diagnostics && connection.diagnostics && statement.diagnostics);
    statement.connection = &connection.context;
    /* The block itself is not used; it exists so that its release routine shows when the pool goes
       away. */
    CHECK(qb_mem_alloc_ex(stmt_pool, 16, note_release) != NULL);

    printf("2. connecting with \"%s\"\n", connect);
    {
        FILE *file;
        /* Step 8 reads the first line of the log, which must come from this run. The result is
           ignored because the file may not exist yet. */
        unlink(log_name);
        file = fopen(profile_name, "w");
        CHECK(file != NULL);
        /* The two kinds of brackets separate data sources from settings: the lookups below read
           [sales], and the log file's name stands under {settings}. */
        fprintf(file,
                "[sales]\nServer = db1.example.com\nDatabase = shop\n\n"
                "{settings}\nlog_file = %s\n",
                log_name);
        /* Buffered text may fail to reach the disk only at this point, and the library reads the
           file next. */
        CHECK(fclose(file) == 0);
    }
    profile = open_registry();
    CHECK(profile != NULL);
    CHECK(set_config(profile, profile_name) == 0);
    init_con_str(&connection.context.attributes);
    SetupErrorHeader(connection.diagnostics, 0);
    /* The attribute list must be initialised before parsing fills it. */
    CHECK(parse_connection_string(&connection.context.attributes, connection.context.pool, connect,
                                  SQL_NTS, 0) == 0);
    /* Has to follow the parse, since the data source's name comes out of the connection string. */
    CHECK(set_dsn(profile, get_attribute_value(&connection.context.attributes, "DSN")) == 0);
    /* "localhost" would be returned if the key were not found, so the check for db1.example.com
       below proves that the profile was really read. */
    get_profile_string(profile, QB_PROFILE_BRACKETS, "sales", "Server", "localhost", server,
                       sizeof server);
    get_profile_string(profile, QB_PROFILE_BRACKETS, "sales", "Database", "", database,
                       sizeof database);
    /* The array is local to main, so the context gets a copy that lives in the connection's pool. */
    connection.context.database = string_duplicate(database, connection.context.pool);
    printf("   DSN=%s UID=%s: server %s, database %s (from %s)\n",
           get_attribute_value(&connection.context.attributes, "DSN"),
           get_attribute_value(&connection.context.attributes, "UID"), server, database,
           profile_name);
    CHECK(strcmp(server, "db1.example.com") == 0 && strcmp(database, "shop") == 0);
    CHECK(strcmp(get_attribute_value(&connection.context.attributes, "PWD"), "se;cret") == 0);

    printf("3. the parser's tree, printed back as SQL-92\n");
    /* The tree belongs to the statement's pool; query and prolog must not be used after step 9. */
    query = parse_query(stmt_pool);
    /* Zeroing gives the callback an empty terminated string, no bytes used and no cut. */
    memset(&sql, 0, sizeof sql);
    sql92_print_expression(query, append_piece, &sql);
    CHECK(!sql.cut);
    printf("   %s\n", sql.buffer);
    CHECK(strstr(sql.buffer, "UCASE") && strstr(sql.buffer, "FROM items"));

    printf("4. executing over %d rows\n", (int)(sizeof items / sizeof items[0]));
    SetupErrorHeader(statement.diagnostics, 0);
    memset(&env, 0, sizeof env);
    /* Evaluation errors are posted to this statement's diagnostics, where step 6 reads them. */
    env.statement = &statement;
    env.pool = stmt_pool;
    /* Lets the library call back into this evaluator while it handles a function or an operator. */
    env.evaluate = evaluate;
    prolog =
        (const SelectProlog *)((QuerySpecification *)((SelectStatement *)query)->query)->prolog;
    for (i = 0; i < sizeof items / sizeof items[0]; ++i) {
        Value *keep;
        /* The row is stored in the array, not in a loop variable, because step 5 evaluates against
           it again. */
        rows[i] = make_row(stmt_pool, &items[i]);
        current_row = &rows[i];
        /* Set again for each row, and in main itself, because the frame that called setjmp must
           still be active when the jump comes. i does not change between here and a jump, so it is
           still valid in the message. */
        if (setjmp(env.jump) != 0) {
            fprintf(stderr, "typical_statement: row %d failed\n", (int)i + 1);
            return 1;
        }
        keep = evaluate(prolog->where_condition, &env, 0, 0);
        /* Only TV_TRUE keeps a row, as WHERE demands; any other outcome drops it. The lamp at
           89.90 is skipped and the armchair at 249.00 is kept. */
        kept[i] = get_trivalue_from_value(keep) == TV_TRUE;
        printf("   %-9s %7s  %s\n", items[i].name, items[i].price,
               kept[i] ? "kept" : "skipped (price > 100 is false)");
    }

    printf("5. the rows kept, as SQLGetData returns them into 10-byte buffers\n");
    for (i = 0; i < sizeof items / sizeof items[0]; ++i) {
        const ListItem *item;
        /* Changed after the setjmp below; without volatile its value would be indeterminate after
           a jump. */
        volatile int column_number = 1;
        if (!kept[i]) continue;
        current_row = &rows[i];
        if (setjmp(env.jump) != 0) {
            fprintf(stderr, "typical_statement: row %d failed\n", (int)i + 1);
            return 1;
        }
        printf("   row %d:\n", ++rows_returned);
        for (item = ((ListNode *)prolog->select_list)->list->first; item; item = item->next) {
            /* Room for nine characters and the terminator: "ARMCHAIR" has eight and fits, while
               "OAK BOOKCASE" has twelve and is cut. */
            char target[10];
            SQLSMALLINT length = 0;
            Value *result = evaluate(((SelectSublist *)item->data)->expression, &env, 0, 0);
            SQLRETURN rc = get_data(statement.diagnostics, result, target, sizeof target, &length);
            printf("     column %d: \"%s\" (%d bytes%s)", column_number++, target, (int)length,
                   rc == SQL_SUCCESS_WITH_INFO ? ", cut" : "");
            if (rc == SQL_SUCCESS_WITH_INFO) {
                SQLCHAR state[6];
                SQLCHAR message[128];
                SQLINTEGER native;
                CHECK(GetDiagRec(statement.diagnostics, 1, state, &native, message, sizeof message,
                                 NULL) == SQL_SUCCESS);
                printf(": %s %s", (char *)state, (char *)message);
                cut_reported += strcmp((char *)state, "01004") == 0;
                /* Reset after each cut, so that record 1 belongs to the next cut column and not to
                   this one. */
                SetupErrorHeader(statement.diagnostics, 0);
            }
            printf("\n");
        }
    }
    CHECK(rows_returned == 2 && cut_reported == 1);

    printf("6. SELECT price / 0 FROM items\n");
    /* Reset so that the record count read below belongs to the division alone. */
    SetupErrorHeader(statement.diagnostics, 0);
    {
        /* Local to this block, so current_row must not be followed once the block has ended. */
        Row row = make_row(stmt_pool, &items[0]);
        Node *divide = operation(stmt_pool, OP_DIVIDE, column(stmt_pool, "price"),
                                 (Node *)MakeInteger("0", stmt_pool));
        current_row = &row;
        /* Here the jump is the expected outcome, the reverse of steps 4 and 5: falling through to
           the line after evaluate means that no error was raised, and the program fails. */
        if (setjmp(env.jump) == 0) {
            evaluate(divide, &env, 0, 0);
            fprintf(stderr, "typical_statement: the division returned\n");
            return 1;
        } else {
            SQLCHAR state[6], message[256], field[256];
            SQLINTEGER native = 0;
            SQLLEN count = 0;
            SQLSMALLINT length = 0;
            /* -1 is ODBC's SQL_ERROR, left in env for the code that catches the jump. */
            CHECK(env.result_code == -1);
            /* Record 0 addresses the header, where the number of records is kept; status records
               start at 1. */
            CHECK(GetDiagField(QB_HANDLE_STMT, statement.diagnostics, 0, SQL_DIAG_NUMBER, &count, 0,
                               NULL) == SQL_SUCCESS);
            CHECK(GetDiagRec(statement.diagnostics, 1, state, &native, message, sizeof message,
                             &length) == SQL_SUCCESS);
            printf("   SQLGetDiagRec: %s \"%s\" (%ld record)\n", (char *)state, (char *)message,
                   (long)count);
            CHECK(strcmp((char *)state, "22012") == 0);
            /* Both origins are read into the same buffer, so the first has to be printed before
               the second is fetched. */
            CHECK(GetDiagField(QB_HANDLE_STMT, statement.diagnostics, 1, SQL_DIAG_CLASS_ORIGIN,
                               field, sizeof field, &length) == SQL_SUCCESS);
            printf("   SQLGetDiagField: class origin \"%s\"", (char *)field);
            CHECK(GetDiagField(QB_HANDLE_STMT, statement.diagnostics, 1, SQL_DIAG_SUBCLASS_ORIGIN,
                               field, sizeof field, &length) == SQL_SUCCESS);
            printf(", subclass origin \"%s\"\n", (char *)field);
        }
    }

    printf("7. a long description read back in pieces\n");
    {
        static const char description[] =
            "A bookcase of solid oak with five shelves, each carrying forty kilograms; "
            "delivered flat-packed with fittings and a wall bracket.";
        LongBuffer *blob = allocate_long_buffer(stmt_pool, 0, 0, profile, SQL_LONGVARCHAR);
        char piece[40];
        int32_t remaining = 0, rc, pieces = 0;
        CHECK(blob != NULL);
        CHECK(append_to_long_buffer(blob, description, SQL_NTS) == 0);
        /* Reading starts from the beginning only after the rewind. */
        CHECK(rewind_long_buffer(blob) == 0);
        do {
            /* A result of 1 means that more follows, 0 that this was the last piece, and a
               negative one is an error. The 129 characters come in pieces of 39, 39, 39 and 12,
               since each 40-byte buffer keeps one byte for the terminator; that makes the four
               pieces checked below. */
            rc = extract_from_long_buffer(blob, piece, sizeof piece, &remaining, 0);
            CHECK(rc >= 0);
            printf("   piece %d (%3d bytes left before it): \"%s\"\n", ++pieces, (int)remaining,
                   piece);
        } while (rc == 1);
        CHECK(pieces == 4);
    }

    printf("8. a trace line, to %s\n", log_name);
    {
        char line[512] = "";
        FILE *log;
        /* In this library's formats %S takes two arguments, the string and its length as an int;
           leaving out the length would shift every argument after it. */
        trace(profile, __LINE__, "SQLDriverConnect(%p, %S)", (void *)&connection, connect,
              (int)SQL_NTS);
        log = fopen(log_name, "r");
        CHECK(log != NULL);
        CHECK(fgets(line, sizeof line, log) != NULL);
        fclose(log);
        printf("   %s", line);
        /* Both halves matter: the mask must be there, and the password must not appear in the
           line. */
        CHECK(strstr(line, "********") != NULL && strstr(line, "se;cret") == NULL);
    }

    printf("9. freeing the statement releases its pool\n");
    /* Ends the life of everything drawn from this pool: the tree, the rows, the long buffer and
       the statement's diagnostics. None of them may be touched below. */
    qb_mem_release_handle(stmt_pool);
    printf("   release routines run: %d\n", release_runs);
    CHECK(release_runs == 1);

    close_registry(profile);
    /* The connection's pool is a child of this one and goes with it, so it has no release of its
       own. The profile and log files stay on disk. */
    qb_mem_release_handle(environment.pool);
    return 0;
}
