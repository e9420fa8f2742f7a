/*
 * hash.h: chained hash tables keyed by NUL-terminated texts.
 *
 * A table and its entries come from the general allocator, not from a pool,
 * and live until the caller flushes and disposes of them.  Keys are not
 * copied: an entry keeps the caller's key pointer.  Keys and data stay the
 * caller's unless the table is flushed with the release flag set, which
 * frees them too (so they must then come from malloc).  Each successful find
 * counts a hit on the entry.  Tables take no lock.
 */
#ifndef QBSUPP_HASH_H
#define QBSUPP_HASH_H

#include "qbsupp/common.h"

QBSUPP_BEGIN_DECLS

#define QB_HASH_DEFAULT_BUCKETS 53

typedef struct HashItem {
    struct HashItem *next; /* next entry of the same bucket */
    const char *key;       /* the caller's key */
    void *data;            /* the caller's data, null when made */
    int32_t hits;          /* successful finds */
} HashItem;

typedef struct HashTable {
    HashItem **buckets;
    int32_t bucket_count;
    int32_t item_count;
} HashTable;

/* Releases an entry's data when a table is flushed with the release flag. */
typedef void (*qb_hash_release)(void *data);

/* Makes an empty table of `bucket_count` buckets (0 or less: 53).  Returns
 * null when memory is exhausted. */
QBSUPP_API HashTable *qb_make_hash_table(int32_t bucket_count);
/* The bucket index of `key` in the table (0 for a null table). */
QBSUPP_API int32_t qb_hash_string(const char *key, const HashTable *table);
/* The entry with that key (counting a hit), or null. */
QBSUPP_API HashItem *qb_find_hash_item(const char *key, HashTable *table);
/* The entry with that key: the existing one (counting a hit) or a new one at
 * the end of its chain.  Returns null for a null table or when memory is
 * exhausted. */
QBSUPP_API HashItem *qb_add_hash_item(const char *key, HashTable *table);
/* Unlinks the entry with that key and returns it (the caller frees it), or
 * null. */
QBSUPP_API HashItem *qb_remove_hash_item(const char *key, HashTable *table);
/* Empties the table.  With `release_flag` set, each entry's data is released
 * (through `release`, or free when null) and its key freed; the entries are
 * freed in any case. */
QBSUPP_API void qb_flush_hash_table(HashTable *table, qb_hash_release release, int release_flag);
/* Frees the bucket array and the table (not the entries: flush first). */
QBSUPP_API void qb_dispose_hash_table(HashTable *table);
/* The first entry of bucket `index`, or null for a null table or an index
 * outside 0 to bucket_count - 1. */
QBSUPP_API HashItem *qb_get_hash_bucket(int32_t index, const HashTable *table);

QBSUPP_END_DECLS

#endif /* QBSUPP_HASH_H */
