/*
 * list.h: doubly linked lists of data pointers.
 *
 * A list and its items live in the memory pool the caller names; the data
 * the items point to stays the caller's.  A null List pointer stands for the
 * empty list in every operation.  Lists take no lock: the owner serialises
 * changes.
 */
#ifndef QBSUPP_LIST_H
#define QBSUPP_LIST_H

#include "qbsupp/common.h"
#include "qbsupp/memory.h"

QBSUPP_BEGIN_DECLS

typedef struct ListItem {
    void *data;             /* the caller's data; may be null (a free slot) */
    struct ListItem *next;  /* following item or null */
    struct ListItem *prior; /* preceding item or null */
} ListItem;

typedef struct List {
    ListItem *first; /* null for an empty list */
    ListItem *last;
    int32_t count;
} List;

/* Called by ListEnumerate for each item; `last` is 1 for the final item. */
typedef void (*ListVisitor)(void *data, void *context, int last);

/* Appends an item holding `data`; a null list makes a new list in the pool.
 * Returns the list, or null when memory is exhausted (the list given is then
 * unchanged). */
QBSUPP_API List *ListAppend(void *data, List *list, MemHandle *pool);
/* First and last item, or null for an empty or null list. */
QBSUPP_API ListItem *ListFirst(List *list);
QBSUPP_API ListItem *ListLast(List *list);
/* Following and preceding item, or null. */
QBSUPP_API ListItem *ListNext(ListItem *item);
QBSUPP_API ListItem *ListPrior(ListItem *item);
/* The item's data. */
QBSUPP_API void *ListData(ListItem *item);
/* Replaces the item's data; returns the item. */
QBSUPP_API ListItem *ListRewrite(ListItem *item, void *data);
/* Number of items; 0 for null. */
QBSUPP_API int32_t ListCount(List *list);
/* Calls visitor(data, context, last) for each item of *list in order. */
QBSUPP_API void ListEnumerate(List **list, ListVisitor visitor, void *context);
/* Unlinks and frees the item; returns the item that followed it, or null.
 * A null or empty list is left unchanged. */
QBSUPP_API ListItem *ListDelete(List *list, ListItem *item, MemHandle *pool);
/* Appends b's items to a and returns a (b when a is null).  b's record must
 * not be used as a list afterwards. */
QBSUPP_API List *ListMerge(List *a, List *b);

QBSUPP_END_DECLS

#endif /* QBSUPP_LIST_H */
