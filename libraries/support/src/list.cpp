// Doubly linked lists of data pointers in memory pools.
#include "qbsupp/list.h"

// Allocates the item before any list header, so a failure returns null with an existing list
// unchanged; keep the old pointer until the result is checked.
List *ListAppend(void *data, List *list, MemHandle *pool) {
    auto *item = static_cast<ListItem *>(qb_mem_alloc(pool, sizeof(ListItem)));
    if (!item) return nullptr;
    if (!list) {
        list = static_cast<List *>(qb_mem_alloc(pool, sizeof(List)));
        if (!list) {
            qb_mem_free(pool, item);
            return nullptr;
        }
        list->first = list->last = nullptr;
        list->count = 0;
    }
    item->data = data;
    item->next = nullptr;
    // Null when the list is empty, which makes the item both first and last.
    item->prior = list->last;
    if (list->last)
        list->last->next = item;
    else
        list->first = item;
    list->last = item;
    ++list->count;
    return list;
}

ListItem *ListFirst(List *list) {
    return list ? list->first : nullptr;
}
ListItem *ListLast(List *list) {
    return list ? list->last : nullptr;
}
ListItem *ListNext(ListItem *item) {
    return item ? item->next : nullptr;
}
ListItem *ListPrior(ListItem *item) {
    return item ? item->prior : nullptr;
}
void *ListData(ListItem *item) {
    return item ? item->data : nullptr;
}

// Swaps the stored pointer only; the old data is not freed.
ListItem *ListRewrite(ListItem *item, void *data) {
    if (item) item->data = data;
    return item;
}

int32_t ListCount(List *list) {
    return list ? list->count : 0;
}

// The visitor's third argument is true only for an item that had no successor when its visit
// began.
void ListEnumerate(List **list, ListVisitor visitor, void *context) {
    if (!list || !*list || !visitor) return;
    for (ListItem *item = (*list)->first; item;) {
        ListItem *next = item->next; // the visitor may rewrite or delete the item
        visitor(item->data, context, next == nullptr);
        item = next;
    }
}

// Returns the successor, so a caller can delete while walking. The item must belong to this list,
// as only the count is checked; its data is not freed.
ListItem *ListDelete(List *list, ListItem *item, MemHandle *pool) {
    if (!list || list->count < 1 || !item) return nullptr;
    --list->count;
    ListItem *next = item->next;
    if (item->prior)
        item->prior->next = next;
    else
        list->first = next;
    if (next)
        next->prior = item->prior;
    else
        list->last = item->prior;
    qb_mem_free(pool, item);
    return next;
}

// Relinks b's items without copying them: counts 2 and 3 give 5 in a. The header of b still points
// at the moved items, so stop using it afterwards.
List *ListMerge(List *a, List *b) {
    if (!a) return b;
    if (!b || !b->first) return a;
    if (a->last) {
        a->last->next = b->first;
        b->first->prior = a->last;
    } else {
        a->first = b->first;
    }
    a->last = b->last;
    a->count += b->count;
    return a;
}
