// The library's own ODBC definitions against the platform's headers.
#include <sql.h>
#include <sqlext.h>

#include <map>
#include <string>

#include "odbc_layout.h"
#include "qbsupp/odbc_types.h"
#include "support.h"

namespace {

// Holds the platform headers' ODBC definitions as name and value pairs ended by a null name, which
// the test looks up among the library's own pairs.
const odbc_fact platform_facts[] = {ODBC_FACTS{nullptr, 0}};

TEST(OdbcTypes, OwnDefinitionsMatchThePlatformHeaders) {
    std::map<std::string, long long> own;
    for (const odbc_fact *f = own_odbc_facts; f->name; ++f)
        own[f->name] = f->value;
    // Counts platform entries so that a name only the library has, which no lookup would touch,
    // still fails the test.
    size_t checked = 0;
    for (const odbc_fact *f = platform_facts; f->name; ++f, ++checked) {
        auto it = own.find(f->name);
        ASSERT_NE(it, own.end()) << f->name;
        EXPECT_EQ(it->second, f->value) << f->name;
    }
    EXPECT_EQ(checked, own.size());
}

TEST(OdbcTypes, LibraryHeaderUsesThePlatformHeadersWhenPresent) {
#ifndef QBSUPP_PLATFORM_ODBC
    FAIL() << "odbc_types.h did not pick up <sqlext.h>";
#endif
}

} // namespace
