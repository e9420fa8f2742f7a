// Chained hash tables keyed by NUL-terminated texts, in the general
// allocator.
#include "qbsupp/hash.h"

#include <cstring>

#include "internal/alloc.h"

using qbsupp::sys_calloc;
using qbsupp::sys_free;
using qbsupp::sys_malloc;

namespace {

inline bool same_key(const char *a, const char *b) {
    return a[0] == b[0] && std::strcmp(a, b) == 0;
}

// Empties every bucket pointer; the entries are not freed.
void qb_initialize_hash_table(HashTable *table) {
    for (int32_t i = 0; i < table->bucket_count; ++i)
        table->buckets[i] = nullptr;
}

} // namespace

// Returns null when either allocation fails, with the header freed if the bucket array could not
// be had. The zeroed array makes each bucket an empty chain.
HashTable *qb_make_hash_table(int32_t bucket_count) {
    if (bucket_count <= 0) bucket_count = QB_HASH_DEFAULT_BUCKETS;
    auto *table = static_cast<HashTable *>(sys_malloc(sizeof(HashTable)));
    if (!table) return nullptr;
    table->buckets =
        static_cast<HashItem **>(sys_calloc(static_cast<size_t>(bucket_count), sizeof(HashItem *)));
    if (!table->buckets) {
        sys_free(table);
        return nullptr;
    }
    table->bucket_count = bucket_count;
    table->item_count = 0;
    return table;
}

// Each byte is added to four times the running sum, modulo 2^32: "ab" gives 4 * 97 + 98 = 486,
// bucket 6 of 10. Bytes go through signed char so that the result does not depend on the
// platform's plain char.
int32_t qb_hash_string(const char *key, const HashTable *table) {
    if (!table || table->bucket_count < 1 || !key) return 0;
    uint32_t s = 0;
    for (const char *p = key; *p; ++p)
        s = 4u * s + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    // Clearing the top bit keeps the index non-negative as an int32_t.
    return static_cast<int32_t>((s & 0x7fffffffu) % static_cast<uint32_t>(table->bucket_count));
}

HashItem *qb_find_hash_item(const char *key, HashTable *table) {
    if (!table || !key) return nullptr;
    for (HashItem *item = table->buckets[qb_hash_string(key, table)]; item; item = item->next) {
        if (same_key(item->key, key)) {
            ++item->hits;
            return item;
        }
    }
    return nullptr;
}

// Returns the existing entry when the key is present, its data untouched and its hits raised; a
// new entry has null data and zero hits. Null means a null argument or a failed allocation.
HashItem *qb_add_hash_item(const char *key, HashTable *table) {
    if (!table || !key) return nullptr;
    HashItem **slot = &table->buckets[qb_hash_string(key, table)];
    // The slot is the link itself, so the loop ends on the null link where a new entry is
    // appended.
    for (; *slot; slot = &(*slot)->next) {
        if (same_key((*slot)->key, key)) {
            ++(*slot)->hits;
            return *slot;
        }
    }
    auto *item = static_cast<HashItem *>(sys_malloc(sizeof(HashItem)));
    if (!item) return nullptr;
    item->next = nullptr;
    // The pointer is kept, not a copy: the text must stay valid and unchanged while the entry is
    // in the table.
    item->key = key;
    item->data = nullptr;
    item->hits = 0;
    *slot = item;
    ++table->item_count;
    return item;
}

// Unlinks the entry without freeing it; the entry, its key and its data pass to the caller.
HashItem *qb_remove_hash_item(const char *key, HashTable *table) {
    if (!table || !key) return nullptr;
    for (HashItem **slot = &table->buckets[qb_hash_string(key, table)]; *slot;
         slot = &(*slot)->next) {
        HashItem *item = *slot;
        if (same_key(item->key, key)) {
            *slot = item->next;
            item->next = nullptr;
            --table->item_count;
            return item;
        }
    }
    return nullptr;
}

// Frees the entries but keeps the buckets, so the table can be filled again. A nonzero
// release_flag also frees keys and data, so the keys must then come from malloc.
void qb_flush_hash_table(HashTable *table, qb_hash_release release, int release_flag) {
    if (!table || table->bucket_count < 1) return;
    for (int32_t i = 0; i < table->bucket_count; ++i) {
        HashItem *item = table->buckets[i];
        while (item) {
            // Read before the entry is freed, since the link lives inside it.
            HashItem *next = item->next;
            if (release_flag) {
                if (release)
                    release(item->data);
                else
                    std::free(item->data);
                std::free(const_cast<char *>(item->key));
            }
            sys_free(item);
            item = next;
        }
    }
    qb_initialize_hash_table(table);
    table->item_count = 0;
}

// Entries still chained are not freed here; flush first to release them.
void qb_dispose_hash_table(HashTable *table) {
    if (!table) return;
    sys_free(table->buckets);
    sys_free(table);
}

// Returns the head of a chain, to be walked through next; null for an empty bucket or an index out
// of range. Hits stay unchanged.
HashItem *qb_get_hash_bucket(int32_t index, const HashTable *table) {
    if (!table || index < 0 || index >= table->bucket_count) return nullptr;
    return table->buckets[index];
}
