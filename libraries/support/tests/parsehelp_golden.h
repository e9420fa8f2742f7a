// The printer's golden cases: a tree, the exact text it prints, and how a
// real SQL parser is to check that text.
#pragma once

#include <vector>

#include "parsehelp_trees.h"

namespace qbtest {

struct GoldenCase {
    const char *name;
    Node *(*build)(Tree &);
    const char *expected;
    // How SQLite prepares the text: null as a statement of its own, a
    // template with one %s (the text placed inside a statement), or "!"
    // followed by the reason it cannot (a form SQLite's dialect lacks).
    // Texts with an ODBC escape ({d'...'}, {fn ...}, { call ...}) are never
    // given to SQLite.
    const char *sqlite;
    int32_t mode = PRINT_MODE_BACK_END;
};

// Every golden case of queries, expressions, literals and statements.
const std::vector<GoldenCase> &golden_cases();

// The schema the cases are prepared against.
extern const char *const golden_schema;

} // namespace qbtest
