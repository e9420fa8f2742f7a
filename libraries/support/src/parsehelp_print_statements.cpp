// The SQL-92 printer's statements: data definition (ALTER, CREATE, DROP),
// data manipulation (DELETE, INSERT, UPDATE), access control (GRANT,
// REVOKE) and the procedure call, on the machinery of parsehelp_print.cpp.
//
// The twin statements differ in their text on purpose: GRANT writes
// " ON TABLE " where REVOKE writes " ON ", their default grantees are
// "PUBLIC " and " PUBLIC ", and an index column writes " DESC" without and
// " ASC " with a trailing blank.
#include "internal/parsehelp_print.h"

namespace qbsupp {
namespace {

// Writes the trailing CASCADE or RESTRICT for the ALTER, DROP and REVOKE printers that carry a
// behaviour code. Any other code writes nothing, so a statement that names no behaviour simply
// ends after its last operand.
void print_drop_behaviour(PrintContext *c, int32_t behaviour) {
    if (behaviour == DROP_CASCADE)
        put(c, " CASCADE ");
    else if (behaviour == DROP_RESTRICT)
        put(c, " RESTRICT ");
}

// " ( " list " ) "
void print_parenthesised(PrintContext *c, const Node *list) {
    // The blanks on both sides belong to this helper, so callers write their keyword without a
    // trailing one: " UNIQUE" followed by a list a gives " UNIQUE ( a ) ".
    put(c, " ( ");
    print_node(c, list);
    put(c, " ) ");
}

} // namespace

void print_alter_table_add(const Node *n, PrintContext *c) {
    auto *s = as<AlterTableAdd>(n);
    put(c, "ALTER TABLE ");
    print_node(c, s->table);
    // One ADD clause per column: a parenthesised list of definitions is no
    // SQL.
    const Node *definitions = s->column_definitions;
    // The node type is tested before the cast, because the field may hold either one definition or
    // a list of them. Anything that is not a list leaves this pointer null.
    List *list = definitions && definitions->node_type == NODE_LIST
                     ? as<ListNode>(definitions)->list
                     : nullptr;
    // Takes the single definition as well as a list without items; one ADD COLUMN is written and
    // the node is printed as it stands.
    if (!list || !list->first) {
        put(c, " ADD COLUMN ");
        print_node(c, definitions);
        return;
    }
    for (const ListItem *item = list->first; item; item = item->next) {
        // The first item is recognised by its address, and the later ones bring their own comma.
        // Items a and b give " ADD COLUMN a, ADD COLUMN b".
        put(c, item == list->first ? " ADD COLUMN " : ", ADD COLUMN ");
        print_node(c, static_cast<const Node *>(item->data));
    }
}

void print_alter_table_drop(const Node *n, PrintContext *c) {
    auto *s = as<AlterTableDrop>(n);
    put(c, "ALTER TABLE ");
    print_node(c, s->table);
    put(c, " DROP COLUMN ");
    print_node(c, s->column);
    print_drop_behaviour(c, s->drop_behaviour);
}

// UNIQUE has to come between CREATE and INDEX, which is why the opening words are written in
// pieces.
void print_create_index(const Node *n, PrintContext *c) {
    auto *s = as<CreateIndex>(n);
    put(c, "CREATE ");
    if (s->unique) put(c, "UNIQUE ");
    put(c, "INDEX ");
    print_node(c, s->index);
    put(c, " ON ");
    print_node(c, s->table);
    print_parenthesised(c, s->columns);
}

void print_index_column_def(const Node *n, PrintContext *c) {
    auto *s = as<IndexColumn>(n);
    print_node(c, s->column);
    // Only the descending code is tested, so any other ordering, an unset one included, is written
    // out as ASC, which is also the SQL default.
    put(c, s->ordering == ORDERING_DESCENDING ? " DESC" : " ASC ");
}

void print_create_table(const Node *n, PrintContext *c) {
    auto *s = as<CreateTable>(n);
    put(c, "CREATE TABLE ");
    print_node(c, s->table);
    // The two operands exclude each other in the output: when both are set, ON wins and the AS
    // operand is dropped. The element list follows in either case.
    if (s->on_operand) {
        put(c, " ON ");
        print_node(c, s->on_operand);
    } else if (s->as_operand) {
        put(c, " AS ");
        print_node(c, s->as_operand);
    }
    print_parenthesised(c, s->elements);
}

void print_column_element(const Node *n, PrintContext *c) {
    auto *s = as<TableElement>(n);
    // An element is either a column or a table constraint. The column definition wins if both are
    // set, and the constraint is used only when it is null.
    print_node(c, s->column_definition ? s->column_definition : s->table_constraint);
}

void print_column_definitions(const Node *n, PrintContext *c) {
    auto *s = as<ColumnDefinition>(n);
    print_node(c, s->column);
    print_node(c, s->data_type);
    // The constraints go through a callback for the list's items instead of print_node on the
    // list, so their layout is decided by print_definition_arg.
    print_list_with(c, s->constraints, print_definition_arg);
}

// Prints a constraint attached to one column, so UNIQUE and PRIMARY KEY need no column list,
// unlike in print_table_constraint. An unknown kind writes nothing.
void print_column_constraint(const Node *n, PrintContext *c) {
    auto *s = as<ColumnConstraint>(n);
    switch (s->kind) {
    case CONSTRAINT_UNIQUE:
        put(c, "UNIQUE ");
        return;
    case CONSTRAINT_PRIMARY_KEY:
        put(c, "PRIMARY KEY ");
        return;
    case CONSTRAINT_CHECK:
        // The condition needs its parentheses whatever node it is.
        put(c, "CHECK ( ");
        print_node(c, s->check_condition);
        put(c, " ) ");
        return;
    case CONSTRAINT_NOT_NULL:
        put(c, "NOT NULL ");
        return;
    case CONSTRAINT_REFERENCES:
        put(c, "REFERENCES ");
        print_node(c, s->referenced_table);
        // The column list is optional: SQL takes a REFERENCES without one to mean the primary key
        // of the referenced table.
        if (s->referenced_columns) print_parenthesised(c, s->referenced_columns);
        return;
    case CONSTRAINT_DEFAULT:
        put(c, "DEFAULT ");
        print_node(c, s->default_value);
        return;
    default:
        return;
    }
}

void print_table_constraint(const Node *n, PrintContext *c) {
    // Indexed directly by the rule code, so the order of the strings is part of the contract: code
    // 1 gives "ON DELETE CASCADE ". A new or renumbered code needs its string in the same
    // position.
    static constexpr const char *delete_rules[] = {"ON DELETE NO ACTION ", "ON DELETE CASCADE ",
                                                   "ON DELETE SET NULL ", "ON DELETE SET DEFAULT "};
    static_assert(DELETE_RULE_NO_ACTION == 0 && DELETE_RULE_SET_DEFAULT == 3,
                  "the table follows the rule codes");
    auto *s = as<TableConstraint>(n);
    switch (s->kind) {
    case CONSTRAINT_UNIQUE:
        put(c, " UNIQUE");
        print_parenthesised(c, s->columns);
        return;
    case CONSTRAINT_PRIMARY_KEY:
        put(c, " PRIMARY KEY");
        print_parenthesised(c, s->columns);
        return;
    case CONSTRAINT_CHECK:
        put(c, " CHECK ( ");
        print_node(c, s->check_condition);
        put(c, " ) ");
        return;
    case CONSTRAINT_FOREIGN_KEY:
        put(c, " FOREIGN KEY ( ");
        print_node(c, s->columns);
        put(c, " ) REFERENCES ");
        print_node(c, s->referenced_table);
        print_parenthesised(c, s->referenced_columns);
        // Both bounds are checked because the code is used as an array index. A value outside 0 to
        // 3 leaves the ON DELETE clause out and the rest of the foreign key stands.
        if (s->delete_rule >= DELETE_RULE_NO_ACTION && s->delete_rule <= DELETE_RULE_SET_DEFAULT)
            put(c, delete_rules[s->delete_rule]);
        return;
    default:
        return;
    }
}

void print_create_view(const Node *n, PrintContext *c) {
    auto *s = as<CreateView>(n);
    put(c, "CREATE VIEW ");
    print_node(c, s->view);
    // Without a column list the view takes its column names from the query, so the parentheses
    // must disappear along with the list.
    if (s->columns) print_parenthesised(c, s->columns);
    put(c, " AS ");
    print_node(c, s->query);
    if (s->check_option) put(c, "WITH CHECK OPTION ");
}

void print_drop_index(const Node *n, PrintContext *c) {
    put(c, "DROP INDEX ");
    print_node(c, as<DropIndex>(n)->index);
}

void print_drop_table(const Node *n, PrintContext *c) {
    auto *s = as<DropTable>(n);
    put(c, "DROP TABLE ");
    print_node(c, s->table);
    print_drop_behaviour(c, s->drop_behaviour);
}

void print_drop_view(const Node *n, PrintContext *c) {
    auto *s = as<DropView>(n);
    put(c, "DROP VIEW ");
    print_node(c, s->view);
    print_drop_behaviour(c, s->drop_behaviour);
}

void print_delete_pos(const Node *n, PrintContext *c) {
    auto *s = as<DeletePositioned>(n);
    put(c, "DELETE FROM ");
    print_node(c, s->table);
    put(c, " WHERE CURRENT OF ");
    print_node(c, s->cursor);
}

void print_delete_searched(const Node *n, PrintContext *c) {
    auto *s = as<DeleteSearched>(n);
    put(c, "DELETE FROM ");
    print_node(c, s->table);
    // A null condition means no WHERE at all, which in SQL deletes every row of the table.
    if (s->condition) {
        put(c, " WHERE ");
        print_node(c, s->condition);
    }
}

void print_insert(const Node *n, PrintContext *c) {
    auto *s = as<InsertStatement>(n);
    put(c, "INSERT INTO ");
    print_node(c, s->table);
    print_node(c, s->source);
}

void print_insert_source(const Node *n, PrintContext *c) {
    auto *s = as<InsertSource>(n);
    if (s->columns) print_parenthesised(c, s->columns);
    // The sources are tried in a fixed order: DEFAULT VALUES, then a query, and a VALUES list when
    // neither is set. The flag therefore hides a query or values stored beside it.
    if (s->default_values) {
        put(c, " DEFAULT VALUES ");
    } else if (s->query) {
        print_node(c, s->query);
    } else {
        put(c, " VALUES");
        print_parenthesised(c, s->values);
    }
}

void print_column_spec(const Node *n, PrintContext *c) {
    auto *s = as<ColumnSpec>(n);
    if (s->kind == COLUMN_SPEC_NULL)
        put(c, " NULL ");
    else if (s->kind == COLUMN_SPEC_DEFAULT)
        put(c, " DEFAULT ");
}

void print_update_positioned(const Node *n, PrintContext *c) {
    auto *s = as<UpdatePositioned>(n);
    put(c, "UPDATE ");
    print_node(c, s->table);
    put(c, " SET ");
    print_node(c, s->set_clauses);
    put(c, " WHERE CURRENT OF ");
    print_node(c, s->cursor);
}

void print_update_searched(const Node *n, PrintContext *c) {
    auto *s = as<UpdateSearched>(n);
    put(c, "UPDATE ");
    print_node(c, s->table);
    put(c, " SET ");
    print_node(c, s->set_clauses);
    // As with the searched DELETE, no condition means no WHERE, and the update applies to all
    // rows.
    if (s->condition) {
        put(c, " WHERE ");
        print_node(c, s->condition);
    }
}

void print_set_column_identifier(const Node *n, PrintContext *c) {
    auto *s = as<SetClause>(n);
    print_node(c, s->column);
    put(c, " = ");
    // The right-hand side is picked by precedence: NULL, DEFAULT, subquery, then the plain value.
    // An earlier choice hides the later ones, so a clause with set_null and a value prints "= NULL
    // ".
    if (s->set_null) {
        put(c, "NULL ");
    } else if (s->set_default) {
        put(c, "DEFAULT ");
    } else if (s->subquery) {
        // A subquery used as a value must stand in parentheses in SQL, and they are added here
        // around whatever the node prints.
        put(c, "( ");
        print_node(c, s->subquery);
        put(c, " )");
    } else {
        print_node(c, s->value);
    }
}

void print_grant(const Node *n, PrintContext *c) {
    auto *s = as<GrantStatement>(n);
    put(c, "GRANT ");
    // A null privilege list stands for all privileges, and a null grantee list below stands for
    // everyone. Neither is treated as an error.
    if (s->privileges)
        print_node(c, s->privileges);
    else
        put(c, "ALL PRIVILEGES");
    put(c, " ON TABLE ");
    print_node(c, s->table);
    put(c, " TO ");
    if (s->grantees)
        print_node(c, s->grantees);
    else
        put(c, "PUBLIC ");
    if (s->grant_option) put(c, " WITH GRANT OPTION");
}

void print_revoke(const Node *n, PrintContext *c) {
    auto *s = as<RevokeStatement>(n);
    put(c, "REVOKE ");
    if (s->privileges)
        print_node(c, s->privileges);
    else
        put(c, "ALL PRIVILEGES ");
    put(c, " ON ");
    print_node(c, s->table);
    put(c, " FROM ");
    if (s->grantees)
        print_node(c, s->grantees);
    else
        put(c, " PUBLIC ");
    // The behaviour comes last, after the grantees, as SQL-92 orders the clauses of REVOKE.
    print_drop_behaviour(c, s->drop_behaviour);
}

void print_privilege(const Node *n, PrintContext *c) {
    // Slot 0 is a filler so that the privilege codes, which start at 1, index the table directly:
    // code 4 gives "UPDATE".
    static constexpr const char *actions[] = {nullptr,  "DELETE", "INSERT",
                                              "SELECT", "UPDATE", "REFERENCES"};
    static_assert(PRIVILEGE_DELETE == 1 && PRIVILEGE_REFERENCES == 5,
                  "the table follows the privilege codes");
    auto *s = as<Privilege>(n);
    // This check keeps the null slot and anything past the end from being read; a code outside 1
    // to 5 prints nothing.
    if (s->action < PRIVILEGE_DELETE || s->action > PRIVILEGE_REFERENCES) return;
    put(c, actions[s->action]);
    // Only UPDATE and REFERENCES print a column list here. Columns stored with another action are
    // left out, and a null list means the privilege covers the whole table.
    if ((s->action == PRIVILEGE_UPDATE || s->action == PRIVILEGE_REFERENCES) && s->columns)
        print_parenthesised(c, s->columns);
}

// Writes the ODBC call escape, not plain SQL. With a return value and argument a, procedure p
// becomes "{ ?= call p(a)}".
void print_procedure(const Node *n, PrintContext *c) {
    auto *s = as<ProcedureCall>(n);
    put(c, "{ ");
    // The flag is negative: zero means there is a return value, and the "?" is the parameter
    // marker that receives it.
    if (s->no_return_value == 0) put(c, "?= ");
    put(c, "call ");
    print_node(c, s->procedure);
    // Without arguments the parentheses are left out too, giving "call p" and not "call p()".
    if (s->arguments) {
        put(c, "(");
        print_node(c, s->arguments);
        put(c, ")");
    }
    put(c, "}");
}

} // namespace qbsupp
