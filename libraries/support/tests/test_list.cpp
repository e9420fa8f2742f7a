// Lists in pools.
#include <string>
#include <vector>

#include "qbsupp/list.h"
#include "support.h"

namespace {

// Builds lists of pointers to five one-letter chars and checks what the list routines return and
// leave behind. make appends through ListAppend, passing each returned list into the next call,
// and contents reads a list in both directions and hands back its letters for comparison. The
// fixture gives each test a new pool and releases it afterwards, so the tests free no lists
// themselves. The allocation test at the end makes its own pool instead, so that creating the pool
// is also among the allocations that can fail.
char a = 'a', b = 'b', c = 'c', d = 'd', e = 'e';

// The list read forwards and backwards, checking the links agree.
std::string contents(List *list) {
    std::string forward, backward;
    for (ListItem *i = ListFirst(list); i; i = ListNext(i))
        forward += *static_cast<char *>(ListData(i));
    // Each char goes in at the front, so walking a, b, c backwards builds "c", "bc", "abc" and
    // matches the forward string.
    for (ListItem *i = ListLast(list); i; i = ListPrior(i))
        backward.insert(backward.begin(), *static_cast<char *>(ListData(i)));
    EXPECT_EQ(forward, backward) << "next and prior links disagree";
    EXPECT_EQ(static_cast<size_t>(ListCount(list)), forward.size());
    return forward;
}

// No items gives null, because only the first append creates a list.
List *make(MemHandle *pool, std::initializer_list<char *> items) {
    List *list = nullptr;
    for (char *p : items)
        list = ListAppend(p, list, pool);
    return list;
}

int pool_blocks(MemHandle *pool) {
    int n = 0;
    for (MemBlock *block = pool->blocks; block; block = block->next)
        ++n;
    return n;
}

class Lists : public ::testing::Test {
  protected:
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    void TearDown() override { qb_mem_release_handle(pool); }
};

TEST_F(Lists, AppendToNullMakesAList) {
    List *list = ListAppend(&a, nullptr, pool);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ListCount(list), 1);
    EXPECT_EQ(ListFirst(list), ListLast(list));
    EXPECT_EQ(ListAppend(&b, list, pool), list);
    EXPECT_EQ(contents(list), "ab");
}

TEST_F(Lists, NullListIsEmpty) {
    EXPECT_EQ(ListCount(nullptr), 0);
    EXPECT_EQ(ListFirst(nullptr), nullptr);
    EXPECT_EQ(ListLast(nullptr), nullptr);
    EXPECT_EQ(ListDelete(nullptr, nullptr, pool), nullptr);
    List *none = nullptr;
    // The callback fails the test if it runs at all, so a null list must produce no calls.
    ListEnumerate(
        &none, [](void *, void *, int) { FAIL(); }, nullptr);
}

TEST_F(Lists, DeleteRelinksNeighbours) {
    struct Case {
        int position; // item to delete, 0-based
        const char *left;
        char next; // data of the returned item, 0 for null
    };
    // From a, b, c, deleting position 1 leaves "ac" and returns c; deleting position 2 returns
    // null, written here as 0.
    const Case cases[] = {{0, "bc", 'b'}, {1, "ac", 'c'}, {2, "ab", 0}};
    for (const Case &k : cases) {
        List *list = make(pool, {&a, &b, &c});
        ListItem *item = ListFirst(list);
        for (int i = 0; i < k.position; ++i)
            item = ListNext(item);
        // Counted anew for each case, because the lists of earlier cases stay in the same pool;
        // only the drop of one matters.
        int blocks = pool_blocks(pool);
        ListItem *next = ListDelete(list, item, pool);
        EXPECT_EQ(pool_blocks(pool), blocks - 1) << "the item goes back to the pool";
        EXPECT_EQ(contents(list), k.left) << k.position;
        EXPECT_EQ(next ? *static_cast<char *>(ListData(next)) : 0, k.next) << k.position;
    }
}

TEST_F(Lists, DeletingTheOnlyItemEmptiesTheList) {
    List *list = make(pool, {&a});
    EXPECT_EQ(ListDelete(list, ListFirst(list), pool), nullptr);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(ListDelete(list, nullptr, pool), nullptr); // count 0: nothing changes
    EXPECT_EQ(list->count, 0);
    // The emptied list itself is still usable and takes new items.
    EXPECT_EQ(contents(ListAppend(&b, list, pool)), "b");
}

TEST_F(Lists, EnumeratePassesLastOnTheFinalItem) {
    List *list = make(pool, {&a, &b, &c});
    std::vector<std::pair<char, int>> seen;
    // The lambda captures nothing, so the vector has to travel through the context pointer.
    ListEnumerate(
        &list,
        [](void *data, void *context, int last) {
            static_cast<std::vector<std::pair<char, int>> *>(context)->emplace_back(
                *static_cast<char *>(data), last);
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<std::pair<char, int>>{{'a', 0}, {'b', 0}, {'c', 1}}));
}

TEST_F(Lists, RewriteReplacesData) {
    List *list = make(pool, {&a, &b});
    ListItem *second = ListNext(ListFirst(list));
    EXPECT_EQ(ListRewrite(second, &e), second);
    EXPECT_EQ(contents(list), "ae");
    // contents cannot be called after this: it dereferences each item's data, and the first is now
    // null.
    ListRewrite(ListFirst(list), nullptr); // a free slot
    EXPECT_EQ(ListData(ListFirst(list)), nullptr);
}

TEST_F(Lists, MergeAppendsInOrder) {
    struct Case {
        std::vector<char *> left, right;
        const char *merged;
    };
    const Case cases[] = {
        {{&a, &b}, {&c, &d, &e}, "abcde"},
        {{}, {&c, &d}, "cd"},
        {{&a}, {}, "a"},
        {{}, {}, ""},
    };
    for (const Case &k : cases) {
        List *l = nullptr, *r = nullptr;
        for (char *p : k.left)
            l = ListAppend(p, l, pool);
        for (char *p : k.right)
            r = ListAppend(p, r, pool);
        List *m = ListMerge(l, r);
        EXPECT_EQ(contents(m), k.merged);
        // With no left items l is still null, so there is no list whose identity could be kept.
        if (l) {
            EXPECT_EQ(m, l);
        }
    }
    // An empty but existing a takes b's items.
    List *empty = make(pool, {&a});
    // This leaves an existing list with count 0, unlike the null lists in the table.
    ListDelete(empty, ListFirst(empty), pool);
    EXPECT_EQ(contents(ListMerge(empty, make(pool, {&b, &c}))), "bc");
}

TEST(ListAllocation, EveryAllocationFailsCleanly) {
    qbtest::sweep_alloc_failures([] {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        if (!pool) return;
        List *list = nullptr;
        int appended = 0;
        for (int i = 0; i < 4; ++i) {
            List *after = ListAppend(&a, list, pool);
            if (after) {
                // Only a successful append replaces list; storing a null result would lose the
                // items appended so far.
                list = after;
                ++appended;
            }
        }
        EXPECT_EQ(ListCount(list), appended); // a failed append changes nothing
        qb_mem_release_handle(pool);
    });
}

} // namespace
