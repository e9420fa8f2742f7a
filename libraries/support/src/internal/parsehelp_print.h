// The SQL-92 printer's machinery, shared by the query and expression
// printers and the statement printers.
//
// Every node printer writes its pieces through the context's callback:
// constant text is handed over as it is, formatted text through a 1024-byte
// work buffer on the stack.  A formatted piece that does not fit is
// delivered whole from a larger buffer; text of unbounded length (string
// and binary literals) is delivered in consecutive pieces.  Nothing here
// can reach the evaluation error exit.
//
// Two pieces never fuse into one word: where a piece that begins with a
// letter or digit would follow one that ends with a letter or digit (a
// keyword after a column name or a number, such as END after the last
// result of a CASE), a blank goes between them.  Everywhere else the text is
// exactly what the node printers write.
#pragma once

#include <cstring>

#include "qbsupp/parsetree.h"

namespace qbsupp {

struct PrintContext {
    PrintCallback callback;
    void *user_data;
    int32_t mode; // PRINT_MODE_*
    char last;    // the last character handed over, or 0
};

constexpr size_t print_buffer_size = 1024;

inline bool is_word_char(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_' || static_cast<unsigned char>(ch) >= 0x80;
}

// Hands over one piece of `length` characters (a NUL-terminated text).
// `joins` is true for the continuation of a piece split for its length,
// which must not be separated from what precedes it.
inline void deliver(PrintContext *c, const char *text, size_t length, bool joins = false) {
    if (!length)
        return;
    if (!joins && is_word_char(c->last) && is_word_char(text[0]))
        c->callback(" ", c->user_data);
    c->callback(text, c->user_data);
    c->last = text[length - 1];
}

// One piece of text.
inline void put(PrintContext *c, const char *text) { deliver(c, text, std::strlen(text)); }

// One piece formatted as printf formats it.
void emit(PrintCallback callback, PrintContext *c, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The dispatch: prints any node (null prints nothing).
void print_parse_tree(const Node *node, PrintCallback callback, PrintContext *c);
inline void print_node(PrintContext *c, const Node *node) {
    print_parse_tree(node, c->callback, c);
}

// List walkers for ListEnumerate (context: the PrintContext).
void print_parse_list(void *element, void *context, int last);     // ", " between
void print_stmt_list(void *element, void *context, int last);      // "; " between
void print_case_list(void *element, void *context, int last);      // nothing between
void print_definition_arg(void *element, void *context, int last); // nothing between

// Walks the List of a NODE_LIST node (null or another node: nothing).
void print_list_with(PrintContext *c, const Node *list_node, ListVisitor visitor);
// Elements of a NODE_LIST node; 0 for null or another node.
int32_t list_node_count(const Node *list_node);

// The operator's text, or null for a code outside 1 to 12.
const char *get_oper_text(int32_t code);

template <class T> inline const T *as(const Node *node) {
    return reinterpret_cast<const T *>(node);
}

// The statement printers (parsehelp_print_statements.cpp).
using NodePrinter = void (*)(const Node *, PrintCallback, PrintContext *);
void print_alter_table_add(const Node *, PrintCallback, PrintContext *);
void print_alter_table_drop(const Node *, PrintCallback, PrintContext *);
void print_create_index(const Node *, PrintCallback, PrintContext *);
void print_create_table(const Node *, PrintCallback, PrintContext *);
void print_create_view(const Node *, PrintCallback, PrintContext *);
void print_delete_pos(const Node *, PrintCallback, PrintContext *);
void print_delete_searched(const Node *, PrintCallback, PrintContext *);
void print_drop_index(const Node *, PrintCallback, PrintContext *);
void print_drop_table(const Node *, PrintCallback, PrintContext *);
void print_drop_view(const Node *, PrintCallback, PrintContext *);
void print_grant(const Node *, PrintCallback, PrintContext *);
void print_insert(const Node *, PrintCallback, PrintContext *);
void print_revoke(const Node *, PrintCallback, PrintContext *);
void print_update_positioned(const Node *, PrintCallback, PrintContext *);
void print_update_searched(const Node *, PrintCallback, PrintContext *);
void print_procedure(const Node *, PrintCallback, PrintContext *);
void print_column_definitions(const Node *, PrintCallback, PrintContext *);
void print_insert_source(const Node *, PrintCallback, PrintContext *);
void print_set_column_identifier(const Node *, PrintCallback, PrintContext *);
void print_index_column_def(const Node *, PrintCallback, PrintContext *);
void print_column_element(const Node *, PrintCallback, PrintContext *);
void print_privilege(const Node *, PrintCallback, PrintContext *);
void print_column_constraint(const Node *, PrintCallback, PrintContext *);
void print_table_constraint(const Node *, PrintCallback, PrintContext *);
void print_column_spec(const Node *, PrintCallback, PrintContext *);

} // namespace qbsupp
