// The SQL-92 printer: entry points, dispatch, lists, and the printing of
// queries, table references, joins, predicates, expressions, literals, set
// functions, CAST, data types, scalar functions, CASE and its relatives and
// interval qualifiers.  The statements are in parsehelp_print_statements.cpp.
//
// The text is fixed to the character: most keywords bring a leading or a
// trailing blank of their own, so the output holds doubled blanks.  The
// printer never fails: what it does not know it writes as a marker
// ("<unexpected node type ...>") and goes on with the rest of the tree.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "internal/alloc.h"
#include "internal/parsehelp_print.h"
#include "internal/text.h"
#include "qbsupp/functions.h"
#include "qbsupp/value_text.h"

namespace qbsupp {
namespace {

// Writes a delimited identifier: the name in double quotes with every
// double quote inside it doubled, so that the name cannot end early.  The
// identifier is one piece, however long.
void print_quoted_identifier(PrintContext *c, const char *name) {
    // The first pass only measures, so the buffer is chosen before a character is written. The
    // length starts at 2 for the enclosing quotes and grows by one per character and one more per
    // inner quote: the name a"b gives 2 + 3 + 1 = 6, the length of "a""b".
    size_t length = 2, quotes = 0;
    for (const char *p = name; *p; ++p, ++length)
        quotes += *p == '"';
    length += quotes;
    char local[print_buffer_size];
    char *text = local;
    // The length leaves out the terminating zero, so a length equal to the size of the local
    // buffer already needs the heap.
    if (length >= sizeof local) {
        text = static_cast<char *>(sys_malloc(length + 1));
        if (!text) { // no memory for one piece: the same text in several
            // Only the opening quote goes through deliver; what follows is added character by
            // character with the same doubling of quotes, so the text matches the one built in a
            // buffer.
            deliver(c, "\"", 1);
            for (const char *p = name; *p; ++p) {
                if (*p == '"') add_char(c, '"');
                add_char(c, *p);
            }
            add_char(c, '"');
            return;
        }
    }
    char *out = text;
    *out++ = '"';
    for (const char *p = name; *p; ++p) {
        if (*p == '"') *out++ = '"';
        *out++ = *p;
    }
    *out++ = '"';
    *out = '\0';
    // The text has to be zero-terminated although its length is passed along: deliver_slow hands a
    // piece larger than the print buffer straight to the callback, which gets no length.
    deliver(c, text, length);
    if (text != local) sys_free(text);
}

void print_identifier(const Node *n, PrintContext *c) {
    auto *id = as<Identifier>(n);
    // A missing name prints as an empty one; a quoted identifier then still shows its two quotes.
    const char *name = id->name ? id->name : "";
    if (id->quoted)
        print_quoted_identifier(c, name);
    else
        put(c, name);
}

// The elements with ", " between them (print_parse_list's walk, without a
// call per element).
void print_list(const Node *n, PrintContext *c) {
    List *list = as<ListNode>(n)->list;
    if (!list) return;
    for (const ListItem *item = list->first; item;) {
        // The successor is fetched first because it also decides the separator: a comma is written
        // only when another element follows, so a list of one has none and an empty list prints
        // nothing.
        const ListItem *next = item->next;
        print_value_node(c, static_cast<const Node *>(item->data));
        if (next) put(c, ", ");
        item = next;
    }
}

void print_commit(const Node *, PrintContext *c) {
    put(c, "COMMIT WORK ");
}
void print_rollback(const Node *, PrintContext *c) {
    put(c, "ROLLBACK WORK ");
}

// The operator with a blank on each side, or a marker for an unknown code.
void print_operator(PrintContext *c, int32_t code) {
    // Each text carries its length so that deliver needs no strlen per operator.
    struct Text {
        const char *text;
        size_t length;
    };
    // The operator code is the index itself, which is why entry 0 is an unused placeholder. Two
    // codes, 2 and 6, share the minus sign. A new operator has to be added at the position of its
    // code, here and in get_oper_text.
    static constexpr Text texts[] = {{nullptr, 0}, {" + ", 3}, {" - ", 3}, {" || ", 4}, {" * ", 3},
                                     {" / ", 3},   {" - ", 3}, {" < ", 3}, {" > ", 3},  {" >= ", 4},
                                     {" <= ", 4},  {" = ", 3}, {" <> ", 4}};
    static_assert(sizeof texts / sizeof texts[0] == OP_NE + 1, "one text per operator code");
    if (code >= OP_ADD && code <= OP_NE)
        deliver(c, texts[code].text, texts[code].length);
    else
        emit(c, " <unexpected operator %d> ", code);
}

// ---- queries ---------------------------------------------------------------

void print_select_statement(const Node *n, PrintContext *c) {
    auto *s = as<SelectStatement>(n);
    print_node(c, s->query);
    if (s->order_by) {
        put(c, " ORDER BY ");
        print_node(c, s->order_by);
    }
}

void print_select_for_update_statement(const Node *n, PrintContext *c) {
    auto *s = as<SelectForUpdate>(n);
    // list_node_count gives 0 for a null node, for a node that is no list and for an empty list,
    // so all three take the branch without OF.
    print_node(c, s->select);
    // OF with no column after it is no SQL: without columns the whole row
    // is meant.
    if (list_node_count(s->columns) > 0) {
        put(c, " FOR UPDATE OF ");
        print_node(c, s->columns);
    } else {
        put(c, " FOR UPDATE");
    }
}

void print_query_ex(const Node *n, PrintContext *c) {
    auto *q = as<QueryExpression>(n);
    // A node is either a wrapper round one query or a union of two. When single_query is set,
    // left, right and union_all are not looked at.
    if (q->single_query) {
        print_node(c, q->single_query);
        return;
    }
    print_node(c, q->left);
    put(c, " UNION ");
    if (q->union_all) put(c, "ALL ");
    print_node(c, q->right);
}

void print_query_specification(const Node *n, PrintContext *c) {
    auto *q = as<QuerySpecification>(n);
    // The prolog writes everything from SELECT to the WHERE condition; this function only appends
    // GROUP BY and HAVING, which keeps the clauses in the order SQL demands.
    print_node(c, q->prolog);
    if (q->group_by) {
        put(c, " GROUP BY ");
        print_node(c, q->group_by);
    }
    if (q->having_condition) {
        put(c, " HAVING ");
        print_node(c, q->having_condition);
    }
}

void print_select_prolog(const Node *n, PrintContext *c) {
    auto *p = as<SelectProlog>(n);
    put(c, " SELECT ");
    if (p->set_quantifier == SET_QUANTIFIER_ALL)
        put(c, "ALL ");
    else if (p->set_quantifier == SET_QUANTIFIER_DISTINCT)
        put(c, "DISTINCT ");
    // No select list means all columns. A quantifier code other than ALL or DISTINCT has written
    // no word before this point, which leaves the choice to the SQL default.
    if (p->select_list)
        print_node(c, p->select_list);
    else
        put(c, "* ");
    put(c, " FROM ");
    print_node(c, p->from_list);
    if (p->where_condition) {
        put(c, " WHERE ");
        print_node(c, p->where_condition);
    }
}

void print_select_sublist(const Node *n, PrintContext *c) {
    auto *s = as<SelectSublist>(n);
    // A qualified star takes the whole element: for a qualifier t the output is t.*, and the
    // expression and the alias are not consulted.
    if (s->star_qualifier) {
        print_node(c, s->star_qualifier);
        put(c, ".*");
        return;
    }
    print_value_node(c, s->expression);
    if (s->alias) {
        put(c, " AS ");
        print_node(c, s->alias);
    }
}

void print_sort_specification(const Node *n, PrintContext *c) {
    auto *s = as<SortSpecification>(n);
    print_node(c, s->sort_key);
    // Only the descending code is tested, so any other value of the ordering prints as ASC.
    put(c, s->ordering == ORDERING_DESCENDING ? " DESC " : " ASC ");
}

void print_table_reference(const Node *n, PrintContext *c) {
    auto *t = as<TableReference>(n);
    // The first form that is present wins: a joined table, then a subquery in parentheses, then a
    // plain name. The correlation name is handled after the choice, so it can follow each of the
    // three.
    if (t->joined_table) {
        print_node(c, t->joined_table);
    } else if (t->derived_table) {
        put(c, "( ");
        print_node(c, t->derived_table);
        put(c, " )");
    } else {
        print_node(c, t->table_name);
    }
    if (t->correlation_name) {
        put(c, " ");
        print_node(c, t->correlation_name);
    }
}

void print_qualified_join(const Node *n, PrintContext *c) {
    auto *j = as<QualifiedJoin>(n);
    const bool natural = j->natural == JOIN_NATURAL;
    const bool inner = j->inner == JOIN_INNER;
    put(c, " ");
    print_node(c, j->left_table);
    if (natural) put(c, " NATURAL");
    // The direction word belongs to outer joins alone; together with the next pieces a left join
    // reads LEFT OUTER JOIN and an inner one INNER JOIN.
    if (!inner) {
        if (j->outer_join_kind == JOIN_LEFT_OUTER)
            put(c, " LEFT");
        else if (j->outer_join_kind == JOIN_RIGHT_OUTER)
            put(c, " RIGHT");
        else if (j->outer_join_kind == JOIN_FULL_OUTER)
            put(c, " FULL");
    }
    put(c, inner ? " INNER" : " OUTER");
    put(c, " JOIN ");
    print_node(c, j->right_table);
    // A column list takes precedence over a condition, and a natural join without a column list
    // gets neither, since NATURAL already implies the columns to compare.
    if (j->using_columns) {
        put(c, " USING ( ");
        print_node(c, j->using_columns);
        put(c, " )");
    } else if (!natural) {
        put(c, " ON ");
        print_node(c, j->join_condition);
    }
    put(c, " ");
}

// Parts joined with "."; an absent part in the middle is empty, so the
// dots stay.
void print_dotted(PrintContext *c, const Node *const *parts, int count) {
    for (int i = 0; i < count; ++i) {
        if (i) put(c, ".");
        print_node(c, parts[i]);
    }
}

void print_table_name(const Node *n, PrintContext *c) {
    auto *t = as<TableName>(n);
    // The outermost part that is present decides how many parts are written, and every part inside
    // it keeps its place. With catalog c, no schema and table t the result is c..t; without the
    // catalog and the schema it is just t, with no leading dots.
    if (t->qualifier) {
        const Node *parts[] = {t->qualifier, t->catalog, t->schema, t->table};
        print_dotted(c, parts, 4);
    } else if (t->catalog) {
        const Node *parts[] = {t->catalog, t->schema, t->table};
        print_dotted(c, parts, 3);
    } else if (t->schema) {
        const Node *parts[] = {t->schema, t->table};
        print_dotted(c, parts, 2);
    } else {
        print_node(c, t->table);
    }
}

void print_column_name(const Node *n, PrintContext *c) {
    auto *col = as<ColumnName>(n);
    // Works like print_table_name with one more level: the outermost part present fixes the count.
    // A column x of table t without schema or catalog gives t.x, and a column with no other part
    // is printed alone.
    if (col->qualifier) {
        const Node *parts[] = {col->qualifier, col->catalog, col->schema, col->table, col->column};
        print_dotted(c, parts, 5);
    } else if (col->catalog) {
        const Node *parts[] = {col->catalog, col->schema, col->table, col->column};
        print_dotted(c, parts, 4);
    } else if (col->schema) {
        const Node *parts[] = {col->schema, col->table, col->column};
        print_dotted(c, parts, 3);
    } else if (col->table) {
        const Node *parts[] = {col->table, col->column};
        print_dotted(c, parts, 2);
    } else {
        print_node(c, col->column);
    }
    // The marks are written in marker mode only, so text for a back end never contains them. A
    // non-zero marker_kind selects (A), zero selects (*).
    if (c->mode == PRINT_MODE_MARKERS && col->marked) put(c, col->marker_kind ? "(A) " : "(*) ");
}

// ---- predicates --------------------------------------------------------

void print_null_predicate(const Node *n, PrintContext *c) {
    auto *p = as<NullPredicate>(n);
    print_value_node(c, p->operand);
    put(c, p->negated ? " IS NOT NULL" : " IS NULL");
}

void print_exists_predicate(const Node *n, PrintContext *c) {
    auto *p = as<ExistsPredicate>(n);
    put(c, p->negated ? " NOT EXISTS ( " : " EXISTS ( ");
    print_node(c, p->subquery);
    put(c, " ) ");
}

void print_like_predicate(const Node *n, PrintContext *c) {
    auto *p = as<LikePredicate>(n);
    print_value_node(c, p->operand);
    if (p->negated) put(c, " NOT ");
    put(c, " LIKE ");
    print_value_node(c, p->pattern);
    if (p->escape) {
        // Without the keyword the escape would read as part of the pattern.
        put(c, " ESCAPE ");
        print_node(c, p->escape);
    }
}

void print_in_predicate(const Node *n, PrintContext *c) {
    auto *p = as<InPredicate>(n);
    // An empty value list is no list: IN () is not SQL.
    const bool has_values = p->value_list && list_node_count(p->value_list) > 0;
    // With neither a subquery nor values the predicate becomes a constant, and the operand is not
    // printed at all. Nothing is a member of an empty set, so IN turns into the false 1 = 0 and
    // NOT IN into the true 1 = 1.
    if (!p->subquery && !has_values) {
        put(c, p->negated ? " 1 = 1 " : " 1 = 0 ");
        return;
    }
    print_value_node(c, p->operand);
    if (p->negated) put(c, " NOT ");
    put(c, " IN ");
    put(c, " ( ");
    if (p->subquery)
        print_node(c, p->subquery);
    else
        print_node(c, p->value_list);
    put(c, ")");
}

void print_quantified_predicate(const Node *n, PrintContext *c) {
    auto *p = as<QuantifiedPredicate>(n);
    // NOT goes before the whole comparison: "a NOT < ALL" is no SQL.
    if (p->negated) put(c, " NOT ( ");
    print_value_node(c, p->operand);
    print_operator(c, p->operator_code);
    // ALL and ANY are tested; every other quantifier code prints as SOME, which means the same as
    // ANY in SQL.
    put(c, p->quantifier == QUANTIFIER_ALL   ? " ALL "
           : p->quantifier == QUANTIFIER_ANY ? " ANY "
                                             : " SOME ");
    put(c, " ( ");
    print_node(c, p->subquery);
    put(c, " ) ");
    // Closes the parenthesis opened with NOT at the start; both tests must stay on the same flag,
    // or the text gets unbalanced.
    if (p->negated) put(c, " ) ");
}

// ---- expressions -------------------------------------------------------

// Grows the expression stack by one frame; false when there is no memory
// for a larger stack.
bool push_expression(PrintContext *c, const Expression *e) {
    // The context starts on its inline frames and moves to the heap only when they are used up.
    // Doubling the capacity keeps the total copying proportional to the number of frames.
    if (c->frame_count == c->frame_capacity) {
        const size_t capacity = c->frame_capacity * 2;
        auto *grown =
            static_cast<ExpressionFrame *>(sys_malloc(capacity * sizeof(ExpressionFrame)));
        // The old stack is still in place and unchanged here, so the caller can write its marker
        // and the running walk can finish the frames it has.
        if (!grown) return false;
        std::memcpy(grown, c->frames, c->frame_count * sizeof(ExpressionFrame));
        // The inline frames are part of the context and must not be freed; only an earlier heap
        // block is. After this point every pointer or reference into the old stack is invalid.
        if (c->frames != c->inline_frames) sys_free(c->frames);
        c->frames = grown;
        c->frame_capacity = capacity;
    }
    // A new frame starts at stage 0, the opening, and is printed only when the loop in
    // print_expression next looks at the top of the stack.
    c->frames[c->frame_count++] = {e, 0};
    return true;
}

// Null counts as no expression, so a missing operand goes to the ordinary dispatch and is never
// pushed as a frame.
inline bool is_expression(const Node *node) {
    return node && node->node_type == NODE_EXPRESSION;
}

// The right operand of an operator: a subquery in its parentheses.
void print_right_operand(PrintContext *c, const Node *right) {
    print_value_node(c, right);
}

// An operand: an expression goes on the stack, to be printed by the walk
// that is running; any other node prints through the dispatch at once.
[[gnu::always_inline]] inline void visit_operand(PrintContext *c, const Node *operand) {
    if (!is_expression(operand)) {
        print_value_node(c, operand);
        return;
    }
    auto *e = as<Expression>(operand);
    // The commonest expression, an operator between two leaves (a = 1),
    // needs no frame.
    if (e->kind == EXPR_OPERATOR && !is_expression(e->left) && !is_expression(e->right) &&
        !(c->mode == PRINT_MODE_BACK_END && e->local_only)) {
        // These pieces repeat what the stages of EXPR_OPERATOR in print_expression write. A change
        // to the blanks or parentheses in one place has to be made in the other, or the text would
        // depend on the kind of the operands. Local-only operators in back-end mode are kept out
        // of this path because the stages replace them.
        put(c, "( ");
        print_value_node(c, e->left);
        print_operator(c, e->operator_code);
        print_right_operand(c, e->right);
        put(c, " )");
        return;
    }
    // When the stack cannot grow, the marker takes the place of this one operand. Nothing was
    // pushed, so the enclosing expression goes on to its next stage and still closes its
    // parenthesis.
    if (!push_expression(c, e)) put(c, "<out of memory>");
}

// Each expression prints in three stages: its opening and left operand,
// its keyword or operator and right operand, its closing (any later stage).
// The operands that are expressions are frames on the context's stack, not
// calls, so that a chain of any length and shape prints without deep
// recursion.
constexpr int32_t opening = 0, middle = 1;

void print_expression(const Node *n, PrintContext *c) {
    // Calls can nest: an operand such as a function call prints through the dispatch, and an
    // expression among its arguments starts a second walk on the same stack. Each walk therefore
    // stops at the height it found, leaving the frames of the outer walk alone.
    const size_t base = c->frame_count;
    // A simple operator between two leaves is printed completely here without a frame, and the
    // loop below then has nothing to do.
    visit_operand(c, n);
    // One round runs one stage of the top frame. An operand pushed in that round becomes the new
    // top and is finished before this frame comes up again. Every kind has to pop its frame in its
    // last stage, the default branch included, or the loop would not end.
    while (c->frame_count > base) {
        ExpressionFrame &frame = c->frames[c->frame_count - 1];
        // The expression pointer is copied out of the frame, so it stays usable after a push has
        // moved the stack; the reference to the frame does not.
        const Expression *e = frame.expression;
        const int32_t stage = frame.stage++; // the frame may move when an operand is pushed
        switch (e->kind) {
        case EXPR_OPERATOR:
            if (stage == opening) {
                // In back-end mode a local-only comparison is replaced as a whole by a condition
                // that is true. The frame is popped before either operand is visited, so no part
                // of the comparison reaches the text, while an enclosing AND or OR still has an
                // operand on this side.
                if (c->mode == PRINT_MODE_BACK_END && e->local_only) {
                    put(c, " (0=0) ");
                    --c->frame_count;
                    break;
                }
                put(c, "( ");
                visit_operand(c, e->left);
            } else if (stage == middle) {
                print_operator(c, e->operator_code);
                if (is_expression(e->right))
                    visit_operand(c, e->right);
                else
                    print_right_operand(c, e->right);
            } else {
                put(c, " )");
                --c->frame_count;
            }
            break;
        case EXPR_NOT:
            // NOT has a single operand, kept in the right link, so it needs two stages only: the
            // second one already closes the parenthesis.
            if (stage == opening) {
                put(c, "( ");
                put(c, " NOT ");
                visit_operand(c, e->right);
            } else {
                put(c, ")");
                --c->frame_count;
            }
            break;
        case EXPR_AND:
        case EXPR_OR:
            // Each AND and OR gets its own parentheses, so the text keeps the grouping of the tree
            // without any regard to precedence. For (a OR b) AND c the outer frame opens, the OR
            // frame is pushed and closed on top of it, and only then does the outer frame write
            // AND.
            if (stage == opening) {
                put(c, "( ");
                visit_operand(c, e->left);
            } else if (stage == middle) {
                put(c, e->kind == EXPR_AND ? " AND " : " OR ");
                visit_operand(c, e->right);
            } else {
                put(c, ")");
                --c->frame_count;
            }
            break;
        default:
            --c->frame_count;
            break;
        }
    }
}

// ---- literals ----------------------------------------------------------

// A double as text that reads back as the same double, whatever the
// process's locale: the "%f" digits without trailing zeros where they read
// back exactly (2.5, 100, 0), else the shortest exact form (1e-07).
void print_double(PrintContext *c, double d) {
    char text[text::double_text_size];
    // Below 2^31 a shortest form without exponent and with at most six
    // decimals is exactly what the trimmed "%f" digits are (the double is
    // then within half a millionth of it): the common literal takes one
    // conversion instead of three.
    if (d > -2147483648.0 && d < 2147483648.0) {
        // std::to_chars does not depend on the locale and picks the shorter of the plain and the
        // exponent notation. So 100000 comes out as 1e+05, is not accepted below and takes the
        // longer way through format_double_exact.
        auto r = std::to_chars(text, text + sizeof text, d);
        const size_t n = static_cast<size_t>(r.ptr - text);
        size_t decimals = 0;
        bool plain = r.ec == std::errc(), after_point = false;
        // The count is raised before the point is noticed, so the point itself is not counted: 2.5
        // has one decimal. An e ends the loop with plain false; 0.1234567 stays plain but has
        // seven decimals, and both cases fall through to the exact conversion.
        for (size_t i = 0; plain && i < n; ++i) {
            plain = text[i] != 'e';
            decimals += after_point;
            after_point |= text[i] == '.';
        }
        if (plain && decimals <= 6) {
            deliver(c, text, n);
            return;
        }
    }
    size_t end = text::format_double_exact(text, d);
    // Zeros may be cut only behind a decimal point and only without an exponent. 2.500000 becomes
    // 2.5 and 100.000000 becomes 100, but the zeros of a bare 100 are part of its value, and so is
    // the last zero of 1e-10.
    if (std::memchr(text, '.', end) && !std::memchr(text, 'e', end)) {
        while (end > 1 && text[end - 1] == '0')
            --end;
        // When all decimals were zeros, the point is left at the end and goes as well.
        if (end > 1 && text[end - 1] == '.') --end;
    }
    deliver(c, text, end);
}

void print_string_literal(PrintContext *c, const Value *v) {
    deliver(c, "'", 1);
    const char *text = v->data.text;
    int32_t i = 0;
    if (text) {
        // Straight into the buffer while the worst case (every character a
        // quote) fits; the rest a character at a time.
        const int32_t fits = static_cast<int32_t>((print_capacity - c->used) / 2);
        // Half of the free room is the limit because each character can take two bytes: with 100
        // bytes free, 50 characters fit even if all of them are quotes. The direct writes below
        // have no bounds check of their own and rely on this.
        const int32_t run = v->length < fits ? v->length : fits;
        char *out = c->buffer + c->used;
        // A zero byte ends the literal before its stated length does. A quote is doubled, so
        // O'Hare is written as 'O''Hare'.
        for (; i < run && text[i]; ++i) {
            if (text[i] == '\'') *out++ = '\'';
            *out++ = text[i];
        }
        // The buffer was filled behind the context's back, so its fill level has to be brought up
        // to date before the next add_char.
        c->used = static_cast<size_t>(out - c->buffer);
        // Goes on at the index where the fast loop stopped. If that loop met a zero byte, this one
        // ends at once for the same reason.
        for (; i < v->length && text[i]; ++i) {
            if (text[i] == '\'') add_char(c, '\'');
            add_char(c, text[i]);
        }
    }
    add_char(c, '\'');
    // Without this blank, a quote written right after the closing one would read as a doubled
    // quote inside the literal.
    add_char(c, ' ');
}

void print_binary_literal(PrintContext *c, const Value *v) {
    static constexpr char digits[] = "0123456789ABCDEF";
    deliver(c, "X'", 2);
    if (v->data.binary)
        for (int32_t i = 0; i < v->length; ++i) {
            // Each byte gives two hexadecimal digits, the high half first: 31 is written as 1F.
            // Missing data leaves an empty literal, X''.
            add_char(c, digits[v->data.binary[i] >> 4]);
            add_char(c, digits[v->data.binary[i] & 15]);
        }
    add_char(c, '\'');
}

// CURRENT_TIME and CURRENT_TIMESTAMP with the precision the literal was
// given, when it was.
void print_current(PrintContext *c, const char *keyword, int32_t precision) {
    put(c, keyword);
    // A precision of 3 gives CURRENT_TIME(3); with no positive precision the keyword stands
    // without parentheses.
    if (precision > 0) {
        put(c, "(");
        put_int(c, precision);
        put(c, ")");
    }
    put(c, " ");
}

void print_value(const Node *n, PrintContext *c) {
    auto *v = as<Value>(n);
    switch (v->value_type) {
    case VT_INTEGER:
        put_int(c, v->data.integer);
        put(c, " ");
        return;
    case VT_DOUBLE:
        print_double(c, v->data.real);
        return;
    case VT_STRING:
        print_string_literal(c, v);
        return;
    case VT_BIT_STRING:
        put(c, "B'");
        put_int(c, v->data.integer);
        put(c, "' ");
        return;
    case VT_BINARY:
        print_binary_literal(c, v);
        return;
    case VT_DATE: {
        const SQL_DATE_STRUCT &d = v->data.date;
        // Dates, times and timestamps are written as ODBC escape clauses with fixed widths: the
        // year 2024, month 3 and day 5 give {d'2024-03-05'}.
        emit(c, "{d'%04d-%02d-%02d'}", d.year, d.month, d.day);
        return;
    }
    case VT_TIME: {
        const SQL_TIME_STRUCT &t = v->data.time;
        emit(c, "{t'%02d:%02d:%02d'}", t.hour, t.minute, t.second);
        return;
    }
    case VT_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT &t = v->data.timestamp;
        // The fraction (nanoseconds) is written as far as it has digits.
        char fraction[12] = "";
        // The lower bound guarantees a digit other than zero, so the trimming below stops before
        // it reaches the point. The upper bound guarantees nine digits, so the point, the digits
        // and the terminator fit the 12 bytes.
        if (t.fraction > 0 && t.fraction < 1000000000) {
            // The leading zeros matter: 5000000 nanoseconds become .005000000 and are then cut to
            // .005.
            std::snprintf(fraction, sizeof fraction, ".%09u", static_cast<unsigned>(t.fraction));
            size_t end = std::strlen(fraction);
            while (fraction[end - 1] == '0')
                --end;
            fraction[end] = '\0';
        }
        emit(c, "{ts'%04d-%02d-%02d %02d:%02d:%02d%s'}", t.year, t.month, t.day, t.hour, t.minute,
             t.second, fraction);
        return;
    }
    case VT_NUMERIC: {
        // The literal keeps its scale (1.10 stays 1.10, not 1.1): a back end
        // computes with the scale the text gives it.
        char text[print_buffer_size];
        text[0] = '\0';
        // The conversion gets less than the whole buffer, so that room is left behind its result
        // for the point and the zeros appended below.
        value_as_text_n(v, text, sizeof text - 130, nullptr);
        size_t length = std::strlen(text);
        const char *point = std::strchr(text, '.');
        // The number of digits after the point: for 1.1 the length is 3 and the point at index 1,
        // which gives 3 - 1 - 1 = 1. Text without a point has none.
        size_t fraction = point ? length - static_cast<size_t>(point - text) - 1 : 0;
        const size_t scale =
            v->data.numeric.scale > 0 ? static_cast<size_t>(v->data.numeric.scale) : 0;
        // Only missing zeros are added; digits are never removed. With a scale of 2, 1.1 lacks one
        // digit and becomes 1.10, while 5 first gets a point and becomes 5.00. A negative scale
        // was turned into 0 above and so adds nothing.
        if (scale > fraction && std::strcmp(text, "-0") != 0) {
            if (!point) text[length++] = '.';
            // The second condition keeps one byte free for the terminator, whatever the scale asks
            // for.
            while (fraction < scale && length + 1 < sizeof text) {
                text[length++] = '0';
                ++fraction;
            }
            text[length] = '\0';
        }
        put(c, text);
        return;
    }
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: {
        char text[print_buffer_size];
        // Starts as an empty string, so that put finds a terminated text even if the conversion
        // writes nothing.
        text[0] = '\0';
        interval_as_text(v, text, 1);
        put(c, text);
        return;
    }
    case VT_NULL:
        put(c, " NULL ");
        return;
    case VT_USER:
        put(c, "USER ");
        return;
    case VT_CURRENT_DATE:
        put(c, "CURRENT_DATE ");
        return;
    case VT_CURRENT_TIME:
        print_current(c, "CURRENT_TIME", v->precision);
        return;
    case VT_CURRENT_TIMESTAMP:
        print_current(c, "CURRENT_TIMESTAMP", v->precision);
        return;
    default:
        put(c, "<unexpected value type>");
        return;
    }
}

void print_parameter(const Node *, PrintContext *c) {
    put(c, " ? ");
}

// ---- set functions, CAST, data types -------------------------------------

void print_set_function(const Node *n, PrintContext *c) {
    // Both tables are indexed by the function code, which begins at 1; entry 0 is a placeholder.
    // The static_assert ties the first and the last code to them.
    static constexpr const char *with_distinct[] = {nullptr,           " COUNT( DISTINCT ",
                                                    " MAX( DISTINCT ", " MIN( DISTINCT ",
                                                    " SUM( DISTINCT ", " AVG( DISTINCT "};
    static constexpr const char *with_all[] = {nullptr,      " COUNT( ALL ", " MAX( ALL ",
                                               " MIN( ALL ", " SUM( ALL ",   " AVG( ALL "};
    static_assert(SET_FUNCTION_COUNT == 1 && SET_FUNCTION_AVG == 5, "the tables follow the codes");
    auto *f = as<SetFunction>(n);
    // The star form has a code of its own outside the range of the tables, so it has to be dealt
    // with before the range check.
    if (f->function == SET_FUNCTION_COUNT_STAR) {
        put(c, " COUNT(*) ");
        return;
    }
    if (f->function < SET_FUNCTION_COUNT || f->function > SET_FUNCTION_AVG) return;
    // The DISTINCT form keeps its operand in a separate member, distinct_argument; argument is
    // read for the ALL form only.
    if (f->distinct) {
        put(c, with_distinct[f->function]);
        print_value_node(c, f->distinct_argument);
        put(c, " ) ");
    } else if (f->function == SET_FUNCTION_COUNT && !f->argument) {
        put(c, " COUNT(*)");
    } else {
        // COUNT of a column counts its non-null values: never COUNT(*).
        put(c, with_all[f->function]);
        print_value_node(c, f->argument);
        put(c, " ) ");
    }
}

void print_cast_expression(const Node *n, PrintContext *c) {
    auto *e = as<CastExpression>(n);
    put(c, " CAST ( ");
    // A cast without an operand is the cast of a null value, so the keyword is written where the
    // operand would stand.
    if (e->operand)
        print_value_node(c, e->operand);
    else
        put(c, "NULL");
    put(c, " AS ");
    print_node(c, e->data_type);
    put(c, ") ");
}

// "( n ) " after a type word.
void print_length(PrintContext *c, int32_t n, const char *close = " ) ") {
    // With the default ending, a length of 10 gives "( 10 ) ". Callers pass a shorter ending when
    // the next piece brings its own leading blank.
    put(c, "( ");
    put_int(c, n);
    put(c, close);
}

void print_data_type(const Node *n, PrintContext *c) {
    auto *t = as<DataType>(n);
    // The length member serves several purposes: the size of character and binary types, the
    // precision of FLOAT, TIME and TIMESTAMP, and the leading precision of intervals. The seconds
    // precision is used only by the interval ranges that end in SECOND.
    const int32_t p = t->length, s = t->seconds_precision;
    switch (t->sql_type) {
    case SQL_BIT:
        put(c, " BIT ");
        return;
    case SQL_TINYINT:
        put(c, " TINYINT ");
        return;
    case SQL_BIGINT:
        put(c, " BIGINT ");
        return;
    case SQL_LONGVARBINARY:
        put(c, " LONG VARBINARY ");
        return;
    case SQL_VARBINARY:
        put(c, " VARBINARY");
        print_length(c, p);
        return;
    case SQL_BINARY:
        put(c, " BINARY");
        print_length(c, p);
        return;
    case SQL_LONGVARCHAR:
        put(c, " LONG VARCHAR ");
        return;
    case SQL_CHAR:
        // Without a length SQL takes CHARACTER as one character, so a length below 1 is left out
        // rather than printed.
        if (p >= 1) {
            put(c, " CHARACTER");
            print_length(c, p);
        } else {
            put(c, " CHARACTER ");
        }
        return;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        // The precision and scale are not in the length member here but in a node of their own,
        // which print_precision_scale writes with its parentheses.
        put(c, t->sql_type == SQL_NUMERIC ? " NUMERIC " : " DECIMAL ");
        print_node(c, t->precision_scale);
        return;
    case SQL_INTEGER:
        put(c, " INTEGER ");
        return;
    case SQL_SMALLINT:
        put(c, " SMALLINT ");
        return;
    case SQL_FLOAT:
        put(c, " FLOAT ");
        if (p >= 1) print_length(c, p);
        return;
    case SQL_REAL:
        put(c, " REAL ");
        return;
    case SQL_DOUBLE:
        put(c, " DOUBLE PRECISION ");
        return;
    // ODBC has an older and a newer code for each of the date and time types; both print the same
    // word.
    case SQL_DATE:
    case SQL_TYPE_DATE:
        put(c, " DATE ");
        return;
    case SQL_TIME:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        put(c, t->sql_type == SQL_TIME || t->sql_type == SQL_TYPE_TIME ? " TIME " : " TIMESTAMP ");
        if (p >= 1) print_length(c, p);
        return;
    case SQL_VARCHAR:
        put(c, " CHARACTER VARYING");
        print_length(c, p);
        return;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE: {
        // The index is the distance from SQL_INTERVAL_YEAR, which works because ODBC numbers these
        // five types consecutively: DAY is two after YEAR and finds the third word. SECOND is
        // handled apart because it can have two precisions.
        static constexpr const char *words[] = {" INTERVAL YEAR ", " INTERVAL MONTH",
                                                " INTERVAL DAY", " INTERVAL HOUR",
                                                " INTERVAL MINUTE"};
        put(c, words[t->sql_type - SQL_INTERVAL_YEAR]);
        if (p >= 1)
            print_length(c, p);
        else
            put(c, " ");
        return;
    }
    case SQL_INTERVAL_SECOND:
        put(c, " INTERVAL SECOND");
        if (t->precision_scale)
            print_node(c, t->precision_scale);
        else
            put(c, " ");
        return;
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND: {
        static constexpr const char *leads[] = {
            " INTERVAL YEAR", " INTERVAL DAY",  " INTERVAL DAY",   " INTERVAL DAY",
            " INTERVAL HOUR", " INTERVAL HOUR", " INTERVAL MINUTE"};
        static constexpr const char *ends[] = {" TO MONTH ",  " TO HOUR ",   " TO MINUTE ",
                                               " TO SECOND ", " TO MINUTE ", " TO SECOND ",
                                               " TO SECOND "};
        static_assert(SQL_INTERVAL_MINUTE_TO_SECOND - SQL_INTERVAL_YEAR_TO_MONTH == 6,
                      "the tables follow the type codes");
        // Both tables share this index. SQL_INTERVAL_DAY_TO_SECOND is 3, so a leading precision of
        // 4 and a seconds precision of 3 give INTERVAL DAY( 4 ) TO SECOND ( 3 ). The leading
        // precision has to go between the two words, which is why they are in separate tables.
        const int i = t->sql_type - SQL_INTERVAL_YEAR_TO_MONTH;
        put(c, leads[i]);
        if (p >= 1) print_length(c, p, " )");
        put(c, ends[i]);
        // A seconds precision makes sense only where the range ends in SECOND; for the other
        // ranges the member is ignored even if it is set.
        if ((t->sql_type == SQL_INTERVAL_DAY_TO_SECOND ||
             t->sql_type == SQL_INTERVAL_HOUR_TO_SECOND ||
             t->sql_type == SQL_INTERVAL_MINUTE_TO_SECOND) &&
            s >= 1)
            print_length(c, s, " )");
        return;
    }
    default:
        return;
    }
}

void print_precision_scale(const Node *n, PrintContext *c) {
    auto *ps = as<PrecisionScale>(n);
    put(c, " ( ");
    put_int(c, ps->precision);
    // A scale of 0 is left out: precision 10 with scale 2 gives ( 10, 2 ), with scale 0 just ( 10
    // ).
    if (ps->scale) {
        put(c, ", ");
        put_int(c, ps->scale);
        put(c, " ) ");
    } else {
        put(c, " ) ");
    }
}

void print_interval_qualifier(const Node *n, PrintContext *c) {
    auto *q = as<IntervalQualifier>(n);
    // The same choice as in MakeInterval: a single field if there is one, otherwise a start and an
    // end field, each printed with its own precision by print_interval_field.
    if (q->single_field) {
        print_node(c, q->single_field);
        return;
    }
    print_node(c, q->start_field);
    put(c, " TO ");
    print_node(c, q->end_field);
}

void print_interval_field(const Node *n, PrintContext *c) {
    static constexpr const char *words[] = {nullptr, "YEAR",   "MONTH", "DAY",
                                            "HOUR",  "MINUTE", "SECOND"};
    auto *f = as<IntervalField>(n);
    // Codes from 1 to 6 index the table directly, with entry 0 unused. A precision of 0 means that
    // none was given. FIELD_SECOND_EX is the SECOND whose precisions are in a separate node, so it
    // cannot use the precision member like the others.
    if (f->field_code >= FIELD_YEAR && f->field_code <= FIELD_SECOND) {
        put(c, " ");
        put(c, words[f->field_code]);
        if (f->precision == 0)
            put(c, " ");
        else
            print_length(c, f->precision);
    } else if (f->field_code == FIELD_SECOND_EX) {
        put(c, " SECOND ");
        print_node(c, f->precision_node);
    }
}

// ---- scalar functions ------------------------------------------------------

constexpr int32_t function_extract = 25;
// Like EXTRACT, this function separates its arguments with a keyword instead of commas, so it
// needs a list visitor of its own.
constexpr int32_t function_position = 44;

void print_extract_arg(void *element, void *context, int last) {
    auto *c = static_cast<PrintContext *>(context);
    auto *node = static_cast<const Node *>(element);
    // The last argument is the source expression and ends the call; an argument before it names
    // the field and is followed by FROM.
    if (last) {
        print_node(c, node);
        return;
    }
    // The field number is the value of an integer literal and counts from 0 for YEAR, so 2 is DAY.
    // The field codes of interval qualifiers count from 1; the two must not be mixed up.
    static constexpr const char *fields[] = {" YEAR ", " MONTH ",  " DAY ",
                                             " HOUR ", " MINUTE ", " SECOND "};
    if (node && node->node_type == NODE_VALUE) {
        int32_t field = as<Value>(node)->data.integer;
        if (field >= 0 && field <= 5) put(c, fields[field]);
    }
    put(c, " FROM ");
}

void print_position_arg(void *element, void *context, int last) {
    auto *c = static_cast<PrintContext *>(context);
    print_node(c, static_cast<const Node *>(element));
    if (!last) put(c, " IN ");
}

void print_scalar_function(const Node *n, PrintContext *c) {
    auto *f = as<ScalarFunction>(n);
    const int32_t id = f->function_id;
    // The two functions with keyword syntax have to be caught before the general branch for
    // non-negative ids, which would print them as ordinary calls with commas.
    if (id == function_extract) {
        put(c, " EXTRACT( ");
        print_list_with(c, f->arguments, print_extract_arg);
        put(c, " )");
        return;
    }
    if (id == function_position) {
        put(c, " POSITION( ");
        print_list_with(c, f->arguments, print_position_arg);
        put(c, " )");
        return;
    }
    // Ids from 0 upwards are printed as a name with an argument list. Only negative ids reach the
    // switch below, where the named forms take their arguments from operand1 to operand3.
    if (id >= 0) {
        const char *name = sql92_get_function_name(id);
        if (name)
            put(c, name);
        else
            emit(c, "<unexpected function %d>", id);
        put(c, "( ");
        print_node(c, f->arguments);
        put(c, " ) ");
        return;
    }
    switch (id) {
    case SQL92_FORM_BIT_LENGTH:
    case SQL92_FORM_TRIM:
    case SQL92_FORM_OCTET_LENGTH:
    case SQL92_FORM_CHARACTER_LENGTH: {
        // The case labels admit just these four ids, so the last alternative can only be
        // BIT_LENGTH.
        put(c, id == SQL92_FORM_CHARACTER_LENGTH ? " CHARACTER_LENGTH( "
               : id == SQL92_FORM_OCTET_LENGTH   ? " OCTET_LENGTH( "
               : id == SQL92_FORM_TRIM           ? " TRIM( "
                                                 : " BIT_LENGTH( ");
        print_value_node(c, f->operand1);
        put(c, " ) ");
        return;
    }
    case SQL92_FORM_SUBSTRING:
        put(c, " SUBSTRING( ");
        print_value_node(c, f->operand1);
        put(c, " FROM ");
        print_value_node(c, f->operand2);
        // The FOR part is optional: without a third operand the text ends after the start
        // position.
        if (f->operand3) {
            put(c, " FOR ");
            print_value_node(c, f->operand3);
        }
        put(c, " ) ");
        return;
    case SQL92_FORM_POSITION:
        put(c, " POSITION( ");
        print_value_node(c, f->operand1);
        put(c, " IN ");
        print_value_node(c, f->operand2);
        put(c, " ) ");
        return;
    default:
        // Further SQL-92 forms the catalogue knows print as calls with their
        // arguments or operands; an id it does not know prints a marker,
        // never nothing, so that no call silently drops out of the text.
        if (const char *name = sql92_get_function_name(id)) {
            put(c, name);
            put(c, "( ");
            if (f->arguments) {
                print_node(c, f->arguments);
            } else {
                const Node *operands[] = {f->operand1, f->operand2, f->operand3};
                // Absent operands are skipped, and the comma goes before each operand but the
                // first one printed. With only operand1 and operand3 set, the result has one comma
                // and no gap.
                bool first = true;
                for (const Node *operand : operands)
                    if (operand) {
                        if (!first) put(c, ", ");
                        print_node(c, operand);
                        first = false;
                    }
            }
            put(c, " ) ");
        } else {
            emit(c, "<unexpected function %d>", id);
        }
        return;
    }
}

void print_trim_expression(const Node *n, PrintContext *c) {
    auto *t = as<TrimExpression>(n);
    // This writes only the inside of the parentheses, such as LEADING, the characters, FROM and
    // the source; the word TRIM is not written here. Without a known specification the text starts
    // with the characters.
    if (t->specification == TRIM_LEADING)
        put(c, "LEADING ");
    else if (t->specification == TRIM_TRAILING)
        put(c, "TRAILING ");
    else if (t->specification == TRIM_BOTH)
        put(c, "BOTH ");
    print_value_node(c, t->characters);
    put(c, " FROM ");
    print_value_node(c, t->source);
}

// ---- CASE, NULLIF, COALESCE ----------------------------------------------

void print_case_expression(const Node *n, PrintContext *c) {
    auto *e = as<CaseExpression>(n);
    put(c, " CASE ");
    // With an operand this is the form that compares it with each WHEN value; without one, each
    // WHEN holds a condition of its own.
    if (e->operand) {
        print_value_node(c, e->operand);
        put(c, " ");
    }
    // No separator is needed between the clauses, as each begins with its own WHEN and the blank
    // before it.
    print_list_with(c, e->when_clauses, print_case_list);
    if (e->else_result) {
        put(c, " ELSE ");
        print_value_node(c, e->else_result);
    }
    // END has no leading blank of its own. If the last result ends in a word character, the
    // spacing rule seen in deliver_slow keeps the two apart.
    put(c, "END");
}

void print_when_clause(const Node *n, PrintContext *c) {
    auto *w = as<WhenClause>(n);
    put(c, " WHEN ");
    print_value_node(c, w->condition);
    put(c, " THEN ");
    print_value_node(c, w->result);
}

void print_null_if_expression(const Node *n, PrintContext *c) {
    auto *e = as<NullifExpression>(n);
    put(c, "NULLIF( ");
    print_value_node(c, e->first);
    put(c, ", ");
    print_value_node(c, e->second);
    put(c, ")");
}

void print_coalesce_expression(const Node *n, PrintContext *c) {
    auto *e = as<CoalesceExpression>(n);
    put(c, "COALESCE( ");
    print_node(c, e->arguments);
    put(c, ")");
}

// ---- dispatch ------------------------------------------------------------

constexpr int32_t first_code = NODE_ALTER_TABLE_ADD;
// The two bounds are inclusive, and the dispatch subtracts the first from the node type to get the
// index. A node type added after the last one needs this bound and the table changed together.
constexpr int32_t last_code = NODE_ROLLBACK;

// The printer of each node type from 100 to 162; null where the code is no
// node type (131, 149, 156).
constexpr NodePrinter printers[] = {
    print_alter_table_add,             // 100
    print_alter_table_drop,            // 101
    print_create_index,                // 102
    print_create_table,                // 103
    print_create_view,                 // 104
    print_delete_pos,                  // 105
    print_delete_searched,             // 106
    print_drop_index,                  // 107
    print_drop_table,                  // 108
    print_drop_view,                   // 109
    print_grant,                       // 110
    print_insert,                      // 111
    print_revoke,                      // 112
    print_select_statement,            // 113
    print_select_for_update_statement, // 114
    print_select_prolog,               // 115
    print_update_positioned,           // 116
    print_update_searched,             // 117
    print_procedure,                   // 118
    print_table_name,                  // 119
    print_column_definitions,          // 120
    print_identifier,                  // 121
    print_query_specification,         // 122
    print_query_ex,                    // 123
    print_insert_source,               // 124
    print_table_reference,             // 125
    print_set_column_identifier,       // 126
    print_index_column_def,            // 127
    print_column_element,              // 128
    print_privilege,                   // 129
    print_select_sublist,              // 130
    nullptr,                           // 131
    print_column_name,                 // 132
    print_sort_specification,          // 133
    print_data_type,                   // 134
    print_column_constraint,           // 135
    print_table_constraint,            // 136
    print_column_spec,                 // 137
    print_qualified_join,              // 138
    print_precision_scale,             // 139
    print_interval_qualifier,          // 140
    print_interval_field,              // 141
    print_cast_expression,             // 142
    print_scalar_function,             // 143
    print_set_function,                // 144
    print_trim_expression,             // 145
    print_exists_predicate,            // 146
    print_like_predicate,              // 147
    print_null_predicate,              // 148
    nullptr,                           // 149
    print_in_predicate,                // 150
    print_quantified_predicate,        // 151
    print_expression,                  // 152
    print_list,                        // 153
    print_value,                       // 154
    print_parameter,                   // 155
    nullptr,                           // 156
    print_case_expression,             // 157
    print_null_if_expression,          // 158
    print_coalesce_expression,         // 159
    print_when_clause,                 // 160
    print_commit,                      // 161
    print_rollback,                    // 162
};
// 162 - 100 + 1 makes 63 entries. The gaps in the codes need their null entries, or every printer
// behind them would move to the wrong code.
static_assert(sizeof printers / sizeof printers[0] == last_code - first_code + 1,
              "one entry per code from 100 to 162");
static_assert(NODE_VALUE == 154 && NODE_LIST == 153 && NODE_COMMIT == 161,
              "the table follows the node type codes");
// The count alone would not notice two entries that changed places or a gap in the wrong position,
// so some entries and all three gaps are compared directly.
static_assert(printers[NODE_IDENTIFIER - first_code] == print_identifier &&
                  printers[NODE_VALUE - first_code] == print_value &&
                  printers[NODE_WHEN - first_code] == print_when_clause &&
                  printers[131 - first_code] == nullptr && printers[149 - first_code] == nullptr &&
                  printers[156 - first_code] == nullptr,
              "entries stand at their codes");

} // namespace

void deliver_slow(PrintContext *c, const char *text, size_t length, bool joins) {
    // An empty piece has no first or last character to look at, and it must not disturb the
    // remembered last character.
    if (!length) return;
    // Two pieces that would run together into one word get a blank between them: a followed by END
    // becomes a END. A caller that continues the same word passes joins to suppress it.
    if (!joins && is_word_char(c->last) && is_word_char(text[0])) {
        if (c->used == print_capacity) c->flush();
        c->buffer[c->used++] = ' ';
    }
    // The last character is kept in the context and not read back from the buffer, so the rule
    // also works when the buffer has been flushed in between.
    c->last = text[length - 1];
    if (length > print_capacity - c->used) {
        // What is already buffered must go out first, or a long piece sent directly would overtake
        // it. A piece that fits the empty buffer is never split between two callbacks; a larger
        // one goes to the callback as it is, which is why it must be zero-terminated.
        c->flush();
        if (length > print_capacity) {
            c->callback(text, c->user_data);
            return;
        }
    }
    std::memcpy(c->buffer + c->used, text, length);
    c->used += length;
}

PrintContext::~PrintContext() {
    // The stack is on the heap only if push_expression had to enlarge it.
    if (frames != inline_frames) sys_free(frames);
}

void emit(PrintContext *c, const char *format, ...) {
    char text[print_buffer_size];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first formatting uses up the argument list, so the second one, for text that did not
    // fit, needs a copy made beforehand. Each way out of the function has to end that copy.
    va_copy(again, args);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    // The result does not count the terminator, so a length equal to the buffer size means that
    // the text was cut.
    if (static_cast<size_t>(n) < sizeof text) {
        va_end(again);
        deliver(c, text, static_cast<size_t>(n));
        return;
    }
    // Too long for the work buffer: the piece is delivered whole.
    auto *big = static_cast<char *>(sys_malloc(static_cast<size_t>(n) + 1));
    if (big) {
        std::vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
        deliver(c, big, static_cast<size_t>(n));
        sys_free(big);
    } else {
        deliver(c, text, sizeof text - 1); // no memory: what the work buffer holds
    }
    va_end(again);
}

const char *get_oper_text(int32_t code) {
    static constexpr const char *texts[] = {nullptr, "+", "-",  "||", "*", "/", "-",
                                            "<",     ">", ">=", "<=", "=", "<>"};
    static_assert(sizeof texts / sizeof texts[0] == OP_NE + 1, "one text per operator code");
    // Codes outside the table give null, so a caller has to be ready for that; unlike
    // print_operator, no marker is made here.
    if (code < OP_ADD || code > OP_NE) return nullptr;
    return texts[code];
}

void print_parse_tree(const Node *node, PrintContext *c) {
    // A null node prints nothing, which lets the printers pass on optional parts without a test.
    if (!node) return;
    // Each printer that descends through the dispatch uses call stack, so the depth is limited and
    // the marker stands for the whole subtree. Operands handled as frames in print_expression do
    // not count, so long AND chains are not cut off.
    if (c->depth >= print_depth_limit) {
        put(c, "<nesting too deep>");
        return;
    }
    const int32_t code = node->node_type;
    NodePrinter printer =
        code >= first_code && code <= last_code ? printers[code - first_code] : nullptr;
    if (printer) {
        // The depth is raised only round the printer call and lowered again after it, so it
        // measures nesting and not the number of nodes: siblings all start at the same depth.
        ++c->depth;
        printer(node, c);
        --c->depth;
    } else {
        emit(c, "<unexpected node type %" PRIxPTR "->%d>", reinterpret_cast<uintptr_t>(node), code);
    }
}

void print_list_with(PrintContext *c, const Node *list_node, ListVisitor visitor) {
    if (!list_node || list_node->node_type != NODE_LIST) return;
    List *list = as<ListNode>(list_node)->list;
    // ListEnumerate gets the address of the local copy, so the pointer in the tree itself is not
    // exposed to it.
    ListEnumerate(&list, visitor, c);
}

int32_t list_node_count(const Node *list_node) {
    if (!list_node || list_node->node_type != NODE_LIST) return 0;
    return ListCount(as<ListNode>(list_node)->list);
}

void print_parse_list(void *element, void *context, int last) {
    auto *c = static_cast<PrintContext *>(context);
    // Only statements print bare queries, and they have a list of their own.
    print_value_node(c, static_cast<const Node *>(element));
    if (!last) put(c, ", ");
}

void print_stmt_list(void *element, void *context, int last) {
    auto *c = static_cast<PrintContext *>(context);
    // Uses the plain dispatch, not print_value_node as print_parse_list does, since these elements
    // are statements and not values. The semicolon goes between statements, with none after the
    // last.
    print_node(c, static_cast<const Node *>(element));
    if (!last) put(c, "; ");
}

void print_case_list(void *element, void *context, int) {
    print_node(static_cast<PrintContext *>(context), static_cast<const Node *>(element));
}

void print_definition_arg(void *element, void *context, int) {
    print_node(static_cast<PrintContext *>(context), static_cast<const Node *>(element));
}

} // namespace qbsupp

namespace {

// The growing text of sql92_print_to_text, in the general allocator.
struct GrowingText {
    // The data is not zero-terminated while it grows; used counts the characters alone, and the
    // capacity is kept at least one above it. The block belongs to sql92_print_to_text, which
    // frees it.
    char *data = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    bool failed = false;
};

int append_piece(const char *piece, void *user_data) {
    auto *g = static_cast<GrowingText *>(user_data);
    // Once a piece is lost, all later ones are dropped too, so that no text with a hole in the
    // middle can result.
    if (g->failed) return 0;
    const size_t n = std::strlen(piece);
    if (g->used + n + 1 > g->capacity) {
        size_t capacity = g->capacity ? g->capacity : qbsupp::print_buffer_size;
        // Doubles until the old text, the new piece and one more byte fit, so a single piece much
        // larger than the buffer is handled in one step.
        while (capacity < g->used + n + 1)
            capacity *= 2;
        auto *grown = static_cast<char *>(qbsupp::sys_realloc(g->data, capacity));
        // A failed reallocation leaves the old block valid and still owned by the structure, so
        // the pointer must not be overwritten with null; the caller frees it at the end.
        if (!grown) {
            g->failed = true;
            return 0;
        }
        g->data = grown;
        g->capacity = capacity;
    }
    std::memcpy(g->data + g->used, piece, n);
    g->used += n;
    return 0;
}

} // namespace

void sql92_print_parse_tree(const Node *statements, PrintCallback callback, void *user_data) {
    if (!statements || !callback) return;
    qbsupp::PrintContext c(callback, user_data, PRINT_MODE_BACK_END);
    List *list = qbsupp::as<ListNode>(statements)->list;
    ListEnumerate(&list, qbsupp::print_stmt_list, &c);
    // The callback sees text only when the buffer is flushed or a piece is too large for it, so
    // without this call the end of the output would be lost.
    c.flush();
}

void sql92_print_expression(const Node *node, PrintCallback callback, void *user_data) {
    sql92_print_expression_ex(node, callback, user_data, PRINT_MODE_BACK_END);
}

void sql92_print_expression_ex(const Node *node, PrintCallback callback, void *user_data,
                               int32_t mode) {
    if (!callback) return;
    qbsupp::PrintContext c(callback, user_data, mode);
    // A null node is allowed and adds no text. The context lives on the stack of this call, and
    // its destructor releases an enlarged expression stack.
    qbsupp::print_parse_tree(node, &c);
    c.flush();
}

char *sql92_print_to_text(const Node *node, int32_t mode, MemHandle *pool) {
    if (!pool) return nullptr;
    GrowingText g;
    sql92_print_expression_ex(node, append_piece, &g, mode);
    // The final size is known only now, so the text is collected in a temporary block first and
    // then copied into the pool in one allocation. Null is returned if either the collecting or
    // this allocation fails.
    char *text = g.failed ? nullptr : static_cast<char *>(qb_mem_alloc(pool, g.used + 1));
    if (text) {
        // Nothing may have been printed, and then there is no block: memcpy must not get a null
        // pointer even for zero bytes. The result in that case is an empty string, not null.
        if (g.used) std::memcpy(text, g.data, g.used);
        text[g.used] = '\0';
    }
    // The temporary block is released on success and on failure alike; the returned text belongs
    // to the pool.
    qbsupp::sys_free(g.data);
    return text;
}
