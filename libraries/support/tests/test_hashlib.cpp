// Hash tables keyed by text.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "qbsupp/hash.h"
#include "support.h"

namespace {

// Checks the text-keyed hash table through its public functions, from the hash formula to
// behaviour under failing allocations. The fixture gives each of its tests a fresh table made with
// size 0, which yields 53 buckets. TearDown flushes that table with no release function and flag 0
// before disposing of it, so keys and data still in it stay the tests' own to free. Tests that
// need another bucket count make a second table and dispose of it themselves.
class Tables : public ::testing::Test {
  protected:
    HashTable *table = qb_make_hash_table(0);
    void TearDown() override {
        qb_flush_hash_table(table, nullptr, 0);
        qb_dispose_hash_table(table);
    }
};

TEST_F(Tables, HashFollowsTheDocumentedFunction) {
    struct Case {
        const char *key;
        int32_t buckets;
        int32_t bucket;
    };
    // A bucket of -1 marks a row whose expected value is computed in the loop below. The "\x80"
    // literal is split because the hex escape would otherwise take in the "a"; its sum is 4 * -128
    // + 97 = -415, which masks to 2147483233 and lands in bucket 0 of 7.
    const Case cases[] = {
        {"ab", 53, 9}, // 4 * 97 + 98 = 486 = 9 * 53 + 9
        {"", 53, 0},
        {"a", 53, 97 % 53},
        {"\xff", 53, 0x7fffffff % 53}, // a signed byte: s = -1, top bit cleared
        {"\x80"
         "a",
         7, (0x7fffffffu & static_cast<uint32_t>(4 * -128 + 97)) % 7},
        {"abcdefghijklmnopqrstuvwxyz", 101, -1}, // wraps: checked against a plain loop
    };
    for (const Case &c : cases) {
        HashTable *t = qb_make_hash_table(c.buckets);
        int32_t expected = c.bucket;
        if (expected < 0) {
            // Unsigned, so that the long key wraps modulo 2^32 with defined behaviour; the signed
            // char cast keeps the result the same where plain char is unsigned.
            uint32_t s = 0;
            for (const char *p = c.key; *p; ++p)
                s = s * 4 + static_cast<uint32_t>(static_cast<signed char>(*p));
            expected = static_cast<int32_t>((s & 0x7fffffff) % c.buckets);
        }
        EXPECT_EQ(qb_hash_string(c.key, t), expected) << c.key;
        qb_dispose_hash_table(t);
    }
    EXPECT_EQ(table->bucket_count, 53);
}

TEST_F(Tables, AddingTwiceFindsTheSameEntry) {
    HashItem *first = qb_add_hash_item("name", table);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->hits, 0);
    EXPECT_EQ(first->data, nullptr);
    std::string other = "name"; // equal text, other pointer
    EXPECT_EQ(qb_add_hash_item(other.c_str(), table), first);
    // Adding a key that is already present counts as a hit, just as a successful find does.
    EXPECT_EQ(first->hits, 1);
    EXPECT_EQ(table->item_count, 1);
    EXPECT_EQ(qb_find_hash_item("name", table), first);
    EXPECT_EQ(first->hits, 2);
    EXPECT_EQ(qb_find_hash_item("Name", table), nullptr); // case significant
}

TEST_F(Tables, ChainsKeepOrderAndSurviveRemovalFromTheMiddle) {
    HashTable *one = qb_make_hash_table(1); // a single chain
    const char *keys[] = {"k1", "k2", "k3"};
    for (const char *k : keys)
        qb_add_hash_item(k, one);
    HashItem *head = qb_get_hash_bucket(0, one);
    ASSERT_STREQ(head->key, "k1"); // new entries go to the end of the chain
    ASSERT_STREQ(head->next->key, "k2");
    // Taking out the middle entry must link k1 to k3; the two finds below would miss k3 if the
    // chain broke. The removed entry now belongs to the caller, who frees it.
    HashItem *removed = qb_remove_hash_item("k2", one);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->hits, 0); // removing does not count a hit
    std::free(removed);
    EXPECT_EQ(one->item_count, 2);
    EXPECT_NE(qb_find_hash_item("k1", one), nullptr);
    EXPECT_NE(qb_find_hash_item("k3", one), nullptr);
    EXPECT_EQ(qb_remove_hash_item("k2", one), nullptr);
    qb_flush_hash_table(one, nullptr, 0);
    qb_dispose_hash_table(one);
}

TEST_F(Tables, FlushWithoutReleaseLeavesCallerDataAlone) {
    char key[] = "key", data[] = "data";
    // Both are arrays on the stack, so a flush that tried to free either would be an error.
    qb_add_hash_item(key, table)->data = data;
    qb_flush_hash_table(table, nullptr, 0);
    EXPECT_EQ(table->item_count, 0);
    EXPECT_STREQ(key, "key");
    EXPECT_STREQ(data, "data");
    for (int i = 0; i < table->bucket_count; ++i)
        EXPECT_EQ(qb_get_hash_bucket(i, table), nullptr);
    EXPECT_NE(qb_add_hash_item(key, table), nullptr); // usable again
    EXPECT_EQ(table->item_count, 1);
}

TEST_F(Tables, FlushWithReleaseFreesKeysAndData) {
    // Static because the lambda is passed as a plain function pointer and so cannot capture a
    // local.
    static std::set<void *> released;
    for (const char *k : {"x", "y", "z"}) {
        HashItem *item = qb_add_hash_item(strdup(k), table);
        item->data = std::malloc(4);
    }
    // Through the release function, and with free (ASan checks both).
    qb_flush_hash_table(
        table, [](void *p) { released.insert(p), std::free(p); }, 1);
    // Six blocks were allocated, but the release function sees three distinct pointers, one per
    // entry.
    EXPECT_EQ(released.size(), 3u);
    qb_add_hash_item(strdup("w"), table)->data = std::malloc(1);
    qb_flush_hash_table(table, nullptr, 1);
    EXPECT_EQ(table->item_count, 0);
}

TEST_F(Tables, BucketAccessIsBounded) {
    qb_add_hash_item("ab", table);
    EXPECT_EQ(qb_get_hash_bucket(-1, table), nullptr);
    EXPECT_EQ(qb_get_hash_bucket(53, table), nullptr);
    EXPECT_EQ(qb_get_hash_bucket(0, nullptr), nullptr);
    // "ab" hashes to 9 in 53 buckets, whose valid indexes are 0 to 52.
    ASSERT_NE(qb_get_hash_bucket(9, table), nullptr);
    EXPECT_STREQ(qb_get_hash_bucket(9, table)->key, "ab");
}

TEST_F(Tables, NullTableIsRefused) {
    EXPECT_EQ(qb_add_hash_item("k", nullptr), nullptr); // makes no unreachable table
    EXPECT_EQ(qb_find_hash_item("k", nullptr), nullptr);
    EXPECT_EQ(qb_remove_hash_item("k", nullptr), nullptr);
    qb_flush_hash_table(nullptr, nullptr, 1);
    qb_dispose_hash_table(nullptr);
}

TEST(TableAllocation, EveryAllocationFailsCleanly) {
    qbtest::sweep_alloc_failures([] {
        HashTable *t = qb_make_hash_table(0);
        if (!t) return;
        int added = 0;
        for (const char *k : {"a", "b", "c"})
            added += qb_add_hash_item(k, t) != nullptr;
        // A failed add must leave the count alone: if only "b" gives null, item_count is 2.
        EXPECT_EQ(t->item_count, added);
        qb_flush_hash_table(t, nullptr, 0);
        qb_dispose_hash_table(t);
    });
}

} // namespace
