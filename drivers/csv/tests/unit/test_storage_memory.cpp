// Every allocation of a read, a commit and a recovery fails in turn: the
// call reports "out of memory" (never an exception, a crash or a leak) and
// the tables stay wholly as before or wholly as after, with nothing stray
// left once the directory is opened again.
#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "../../../../libraries/support/tests/tempdir.h"
#include "storage.h"

// Allocation failure on demand: once armed with n, the allocation after n
// more succeed throws std::bad_alloc, once.
namespace {
// Counts down one for each successful allocation; at 0 the next one throws. Both variables are
// plain, not atomic, so the count means something only while one thread allocates.
long allocations_left = -1; // -1: never fail
// Stays true after the throw, which tells the test whether the call reached allocation n at all.
bool allocation_failed = false;
} // namespace

[[gnu::noinline]] void *operator new(size_t size) {
    if (allocations_left == 0) {
        // Disarmed before the throw, because the handler may itself allocate to build its error
        // message. Armed with 2, two allocations succeed (2, 1, 0) and the third throws.
        allocations_left = -1;
        allocation_failed = true;
        throw std::bad_alloc();
    }
    if (allocations_left > 0) --allocations_left;
    // malloc(0) may return null, which would look like a failure, so an empty request asks for one
    // byte.
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Arrays go through the counted operator, so they share the same countdown.
[[gnu::noinline]] void *operator new[](size_t size) {
    return operator new(size);
}
// Blocks come from malloc, so every form of delete has to end in free.
[[gnu::noinline]] void operator delete(void *p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, size_t) noexcept {
    ::operator delete(p);
}
void operator delete[](void *p, size_t) noexcept {
    ::operator delete[](p);
}

namespace {

using qbcsv::Cell;
using qbcsv::CsvOptions;
using qbcsv::Row;
using qbcsv::Storage;
using qbcsv::StorageStatus;
using qbcsv::TableData;
using qbcsv::Transaction;
using qbtest::TempDir;

const CsvOptions options{};
// Compared with the files byte for byte, so new_table must be exactly what a commit writes for the
// row "new".
const std::string old_table = "x\nold\n";
const std::string new_table = "x\nnew\n";

// The new rows, made before allocations fail and swapped in, so that only
// the storage layer allocates while they do.
std::vector<Row> new_rows[2];

StorageStatus change_both(const Storage &storage, std::string &error) {
    Transaction t(storage);
    for (int i = 0; i < 2; ++i) {
        TableData *data = nullptr;
        StorageStatus status = t.modify(i == 0 ? "a.csv" : "b.csv", options, 0, data, error);
        if (status != StorageStatus::ok) return status;
        // Swapping allocates nothing. It leaves the old rows in new_rows, which is why setup fills
        // them again on every pass.
        data->rows.swap(new_rows[i]);
    }
    return t.commit(0, error);
}

struct Call {
    const char *what;
    std::function<void(TempDir &)> setup; // before allocations fail
    // Runs with the countdown armed, on a storage already open on the directory.
    std::function<StorageStatus(Storage &, const TempDir &, std::string &)> run;
};

const std::vector<Call> calls = {
    {"a commit of two tables",
     [](TempDir &) {
         for (std::vector<Row> &rows : new_rows)
             rows = {Row{Cell("new")}};
     },
     [](Storage &s, const TempDir &, std::string &e) { return change_both(s, e); }},
    {"a read", [](TempDir &) {},
     [](Storage &s, const TempDir &, std::string &e) {
         Transaction t(s);
         const TableData *data = nullptr;
         return t.read("a.csv", options, 0, data, e);
     }},
    {"a recovery",
     [](TempDir &d) {
         // Written after the test's first open, so the run's second open is the one that finds
         // them. The record names the copies a1 and b1 and is closed by "end"; no record names f1.
         d.write(".a.csv.new-00000000000000a1", new_table);
         d.write(".b.csv.new-00000000000000b1", new_table);
         d.write(".b.csv.new-00000000000000f1", "stray");
         d.write(".commit-00000000000000c1", "qbcsv commit 1\n"
                                             "R\t.a.csv.new-00000000000000a1\ta.csv\n"
                                             "R\t.b.csv.new-00000000000000b1\tb.csv\n"
                                             "end\n");
     },
     [](Storage &s, const TempDir &d, std::string &e) { return s.open(d.path(), 0, e); }},
};

TEST(StorageMemory, EachAllocationFailureIsAnError) {
    for (const Call &call : calls) {
        // Each pass fails one allocation later. A call that makes five fails for n = 0 to 4 and
        // ends the loop at n = 5, where it must succeed.
        for (long n = 0;; ++n) {
            TempDir dir;
            dir.write("a.csv", old_table);
            dir.write("b.csv", old_table);
            Storage storage;
            std::string error;
            ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << error;
            call.setup(dir);
            allocation_failed = false;
            // Armed last, so that the fixture's own allocations are not counted.
            allocations_left = n;
            StorageStatus status = call.run(storage, dir, error);
            // A call that finished early leaves the count positive; without this the test's own
            // allocations would run into it.
            allocations_left = -1;
            if (!allocation_failed) {
                EXPECT_EQ(status, StorageStatus::ok) << call.what << ": " << error;
                break;
            }
            EXPECT_EQ(status, StorageStatus::error) << call.what << ", allocation " << n;
            EXPECT_NE(error.find("out of memory"), std::string::npos)
                << call.what << ", allocation " << n << ": " << error;

            // A second Storage opens the directory, and what the failed call left behind must be
            // gone after that.
            Storage again;
            ASSERT_EQ(again.open(dir.path(), 0, error), StorageStatus::ok) << error;
            std::string a = dir.read("a.csv"), b = dir.read("b.csv");
            EXPECT_TRUE(a == old_table || a == new_table) << call.what << ", allocation " << n;
            // Equality shows that both tables are on the same side of the commit; one old and one
            // new would be half a commit.
            EXPECT_EQ(a, b) << call.what << ", allocation " << n;
            std::set<std::string> left = dir.entries();
            // Lock files may or may not exist by now; erasing an absent name does nothing.
            for (const char *kept : {"a.csv", "b.csv", ".a.csv.lock", ".b.csv.lock"})
                left.erase(kept);
            EXPECT_EQ(left, std::set<std::string>{}) << call.what << ", allocation " << n;
            for (const char *lock : {".a.csv.lock", ".b.csv.lock"}) {
                std::string note = dir.read(lock);
                EXPECT_TRUE(note.empty() || note == "<missing>")
                    << call.what << ", allocation " << n << ": a note left on " << lock;
            }
        }
    }
}

} // namespace
