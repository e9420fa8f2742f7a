// The SQL-92 printer's machinery, shared by the query and expression
// printers and the statement printers.
//
// Every node printer writes its pieces into the context's work buffer of
// 1024 bytes; the buffer goes to the caller's callback when the next piece
// would not fit and once at the end, so the callback sees a few large
// pieces instead of one call per keyword.  A piece longer than the buffer
// (a very long identifier) goes to the callback whole, after what was
// gathered before it; text of unbounded length (string and binary
// literals) streams through the buffer.  Nothing here can reach the
// evaluation error exit.
//
// Two pieces never fuse into one word: where a piece that begins with a
// letter or digit would follow one that ends with a letter or digit (a
// keyword after a column name or a number, such as END after the last
// result of a CASE), a blank goes between them.  Everywhere else the text is
// exactly what the node printers write.
//
// Depth: chains of expressions (operators, NOT, AND, OR, in any shape) are
// walked on an explicit stack, so they print in full at any length.  Every
// other nesting recurses, and below print_depth_limit levels of it the
// subtree prints as the marker "<nesting too deep>" instead: the printer
// never runs the caller's stack out.
#pragma once

#include <charconv>
#include <cstring>

#include "qbsupp/parsetree.h"

namespace qbsupp {

constexpr size_t print_buffer_size = 1024;
// Nested node printers (other than expression chains) one printing may
// stack; far beyond any statement a person or a program writes.
constexpr int32_t print_depth_limit = 1000;

struct ExpressionFrame {
    const Expression *expression;
    int32_t stage;
};

struct PrintContext {
    PrintCallback callback;
    void *user_data;
    int32_t mode; // PRINT_MODE_*
    char last = 0;     // the last character written, or 0
    int32_t depth = 0; // node printers active
    size_t used = 0;   // bytes gathered in buffer
    // The expression walk's stack: the inline frames, or a larger block.
    ExpressionFrame *frames;
    size_t frame_capacity;
    size_t frame_count = 0;
    ExpressionFrame inline_frames[128];
    char buffer[print_buffer_size];

    PrintContext(PrintCallback cb, void *data, int32_t print_mode)
        : callback(cb), user_data(data), mode(print_mode), frames(inline_frames),
          frame_capacity(sizeof inline_frames / sizeof inline_frames[0]) {}
    PrintContext(const PrintContext &) = delete;
    PrintContext &operator=(const PrintContext &) = delete;
    ~PrintContext(); // frees a grown frame stack

    // Hands what is gathered to the callback.
    void flush() {
        if (!used)
            return;
        buffer[used] = '\0';
        callback(buffer, user_data);
        used = 0;
    }
};

inline bool is_word_char(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_' || static_cast<unsigned char>(ch) >= 0x80;
}

constexpr size_t print_capacity = print_buffer_size - 1; // room for the NUL

// Writes one piece of `length` characters.  `joins` is true for the
// continuation of a piece written in parts, which must not be separated
// from what precedes it.  A piece longer than the buffer must be
// NUL-terminated: it goes to the callback as it is.
inline void deliver(PrintContext *c, const char *text, size_t length, bool joins = false) {
    if (!length)
        return;
    if (!joins && is_word_char(c->last) && is_word_char(text[0])) {
        if (c->used == print_capacity)
            c->flush();
        c->buffer[c->used++] = ' ';
    }
    c->last = text[length - 1];
    if (length > print_capacity - c->used) {
        c->flush();
        if (length > print_capacity) {
            c->callback(text, c->user_data);
            return;
        }
    }
    std::memcpy(c->buffer + c->used, text, length);
    c->used += length;
}

// One character continuing the current piece (a literal written in parts).
inline void add_char(PrintContext *c, char ch) {
    if (c->used == print_capacity)
        c->flush();
    c->buffer[c->used++] = ch;
    c->last = ch;
}

// One piece of text.
inline void put(PrintContext *c, const char *text) { deliver(c, text, std::strlen(text)); }

// A decimal integer.
inline void put_int(PrintContext *c, int32_t value) {
    char text[16];
    auto r = std::to_chars(text, text + sizeof text, value);
    deliver(c, text, static_cast<size_t>(r.ptr - text));
}

// One piece formatted as printf formats it (markers only: the regular text
// is written without the formatter).
void emit(PrintContext *c, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The dispatch: prints any node (null prints nothing).
void print_parse_tree(const Node *node, PrintContext *c);
inline void print_node(PrintContext *c, const Node *node) { print_parse_tree(node, c); }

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
using NodePrinter = void (*)(const Node *, PrintContext *);
void print_alter_table_add(const Node *, PrintContext *);
void print_alter_table_drop(const Node *, PrintContext *);
void print_create_index(const Node *, PrintContext *);
void print_create_table(const Node *, PrintContext *);
void print_create_view(const Node *, PrintContext *);
void print_delete_pos(const Node *, PrintContext *);
void print_delete_searched(const Node *, PrintContext *);
void print_drop_index(const Node *, PrintContext *);
void print_drop_table(const Node *, PrintContext *);
void print_drop_view(const Node *, PrintContext *);
void print_grant(const Node *, PrintContext *);
void print_insert(const Node *, PrintContext *);
void print_revoke(const Node *, PrintContext *);
void print_update_positioned(const Node *, PrintContext *);
void print_update_searched(const Node *, PrintContext *);
void print_procedure(const Node *, PrintContext *);
void print_column_definitions(const Node *, PrintContext *);
void print_insert_source(const Node *, PrintContext *);
void print_set_column_identifier(const Node *, PrintContext *);
void print_index_column_def(const Node *, PrintContext *);
void print_column_element(const Node *, PrintContext *);
void print_privilege(const Node *, PrintContext *);
void print_column_constraint(const Node *, PrintContext *);
void print_table_constraint(const Node *, PrintContext *);
void print_column_spec(const Node *, PrintContext *);

} // namespace qbsupp
