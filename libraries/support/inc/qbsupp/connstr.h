/*
 * connstr.h: connection strings as attribute sets.
 *
 * An AttributeSet is held by the caller (for example inside the driver's
 * connection record); its pairs and their texts are copies in the pool the
 * caller names.  Keys are stored in upper case and compared without regard
 * to case.
 */
#ifndef QBSUPP_CONNSTR_H
#define QBSUPP_CONNSTR_H

#include "qbsupp/common.h"
#include "qbsupp/list.h"
#include "qbsupp/memory.h"

QBSUPP_BEGIN_DECLS

typedef struct AttributePair {
    char *key;   /* upper case, a copy in the pool */
    char *value; /* a copy in the pool */
} AttributePair;

typedef struct AttributeSet {
    int32_t count; /* 0 for an empty set, else the number of attributes added */
    List *pairs;   /* AttributePair pointers, in the order first added */
} AttributeSet;

QBSUPP_END_DECLS

#endif /* QBSUPP_CONNSTR_H */
