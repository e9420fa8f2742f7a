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
#include <cstdint>
#include <cstring>

#include "qbsupp/parsetree.h"

namespace qbsupp {

constexpr size_t print_buffer_size = 1024;
// Nested node printers (other than expression chains) one printing may
// stack: some 200 bytes of stack each in an optimised build, and far more
// nesting than statements have (a subquery takes four levels).
constexpr int32_t print_depth_limit = 500;

struct ExpressionFrame {
    const Expression *expression;
    int32_t stage;
};

struct PrintContext {
    PrintCallback callback;
    void *user_data;
    int32_t mode;      // PRINT_MODE_*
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
        if (!used) return;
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
void deliver_slow(PrintContext *c, const char *text, size_t length, bool joins);

// memcpy of up to 16 bytes without a call: two overlapping moves (no
// temporaries, so that the inlined copies do not grow the frames of the
// recursive printers).
[[gnu::always_inline]] inline void copy_short(char *to, const char *from, size_t n) {
    if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// The common case inline: the piece and a blank fit what is left of the
// buffer.
[[gnu::always_inline]] inline void deliver(PrintContext *c, const char *text, size_t length,
                                           bool joins = false) {
    if (c->used > print_capacity) __builtin_unreachable(); // flush keeps it so; tells the compiler
    if (length == 0 || length >= print_capacity - c->used) {
        deliver_slow(c, text, length, joins);
        return;
    }
    if (!joins && is_word_char(c->last) && is_word_char(text[0])) c->buffer[c->used++] = ' ';
    if (length <= 16)
        copy_short(c->buffer + c->used, text, length);
    else
        std::memcpy(c->buffer + c->used, text, length);
    c->used += length;
    c->last = text[length - 1];
}

// One character continuing the current piece (a literal written in parts).
inline void add_char(PrintContext *c, char ch) {
    if (c->used == print_capacity) c->flush();
    c->buffer[c->used++] = ch;
    c->last = ch;
}

// One piece of text.
[[gnu::always_inline]] inline void put(PrintContext *c, const char *text) {
    deliver(c, text, std::strlen(text));
}

// A decimal integer.
inline void put_int(PrintContext *c, int32_t value) {
    if (print_capacity - c->used < 13) // a blank and "-2147483648"
        c->flush();
    if (is_word_char(c->last) && (value >= 0)) // a digit after a word
        c->buffer[c->used++] = ' ';
    auto r = std::to_chars(c->buffer + c->used, c->buffer + print_capacity, value);
    c->used = static_cast<size_t>(r.ptr - c->buffer);
    c->last = r.ptr[-1];
}

// One piece formatted as printf formats it (markers only: the regular text
// is written without the formatter).
void emit(PrintContext *c, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The dispatch: prints any node (null prints nothing).
void print_parse_tree(const Node *node, PrintContext *c);
// An identifier: an unquoted name in line, anything else through the
// dispatch.
inline void print_name_node(PrintContext *c, const Node *node) {
    if (node && node->node_type == NODE_IDENTIFIER) {
        auto *id = reinterpret_cast<const Identifier *>(node);
        if (!id->quoted && id->name) {
            put(c, id->name);
            return;
        }
    }
    print_parse_tree(node, c);
}

// The dispatch, with the commonest nodes printed in line: an unquoted name,
// and a column name that is a column or table.column without a marker.
inline void print_node(PrintContext *c, const Node *node) {
    if (!node) return;
    if (node->node_type == NODE_IDENTIFIER) {
        print_name_node(c, node);
        return;
    }
    if (node->node_type == NODE_COLUMN_NAME) {
        auto *col = reinterpret_cast<const ColumnName *>(node);
        if (!col->qualifier && !col->catalog && !col->schema &&
            (c->mode != PRINT_MODE_MARKERS || !col->marked)) {
            if (col->table) {
                print_name_node(c, col->table);
                deliver(c, ".", 1);
            }
            print_name_node(c, col->column);
            return;
        }
    }
    print_parse_tree(node, c);
}

// A node in the place of a value: a query there is a subquery and goes in
// parentheses, so that the text parses back to the same tree.
inline void print_value_node(PrintContext *c, const Node *node) {
    if (node &&
        (node->node_type == NODE_QUERY_SPECIFICATION || node->node_type == NODE_QUERY_EXPRESSION)) {
        put(c, "( ");
        print_node(c, node);
        put(c, " )");
        return;
    }
    print_node(c, node);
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
