/* The library's own ODBC definitions, measured (the platform's headers are
 * deliberately not used here). */
#define QBSUPP_OWN_ODBC_DEFINITIONS 1
#include "qbsupp/odbc_types.h"

#include "odbc_layout.h"

#ifdef QBSUPP_PLATFORM_ODBC
#error "the library's own definitions must be measured here"
#endif

const struct odbc_fact own_odbc_facts[] = {ODBC_FACTS{0, 0}};
