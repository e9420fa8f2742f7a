// Every allocation of a sort that spills and merges fails in turn: the call
// that met it reports HY001 (never an exception or a crash), and once the
// sorter is gone no run file is left open or behind.  A failure the sort
// gets round (the stable sort's buffer) still gives every row in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "engine_sort.h"
#include "qbdriver/evaluate.h"

// Allocation failure on demand: once armed with n, the allocation after n
// more succeed throws std::bad_alloc (or gives null), once.
namespace {
long allocations_left = -1; // -1: never fail
bool allocation_failed = false;
} // namespace

[[gnu::noinline]] void *operator new(size_t size) {
    if (allocations_left == 0) {
        allocations_left = -1;
        allocation_failed = true;
        throw std::bad_alloc();
    }
    if (allocations_left > 0) --allocations_left;
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void *operator new[](size_t size) {
    return operator new(size);
}
// The sorter's own blocks come from the nothrow forms: failing, they give null.
[[gnu::noinline]] void *operator new(size_t size, const std::nothrow_t &) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
[[gnu::noinline]] void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return operator new(size, std::nothrow);
}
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

size_t entries_in(const std::string &dir) {
    size_t n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        closedir(d);
    }
    return n;
}

size_t open_files_under(const std::string &dir) {
    size_t n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return n;
    while (dirent *e = readdir(d)) {
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[4096];
        ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
        if (got <= 0) continue;
        target[got] = '\0';
        if (std::string(target).rfind(dir + "/", 0) == 0) ++n;
    }
    closedir(d);
    return n;
}

constexpr size_t row_count = 200;
constexpr size_t tiny_limit = 1024;

// One sort from start to the last row, the allocation after n more
// failing (-1: none): the numbers of the rows in the order returned, or
// false with the SQLSTATE of the call that failed.
bool sort_all(MemHandle *pool, const std::vector<std::vector<Value *>> &rows, long n,
              std::vector<double> &order, std::string &sqlstate) {
    qbcsv::RowSorter sorter;
    qbcsv::EngineError error;
    std::vector<qbcsv::RowSorter::Key> keys = {{0, true}, {1, false}};
    order.reserve(rows.size()); // the test's own, before the count starts
    allocation_failed = false;
    allocations_left = n;
    // With a distinct width the seen rows are kept too.
    if (!sorter.start(pool, 2, std::move(keys), 2, tiny_limit, error)) {
        sqlstate = error.sqlstate;
        return false;
    }
    for (const std::vector<Value *> &row : rows)
        if (!sorter.add(row.data(), error)) {
            sqlstate = error.sqlstate;
            return false;
        }
    if (!sorter.finish(error)) {
        sqlstate = error.sqlstate;
        return false;
    }
    for (;;) {
        int got = sorter.next(error);
        if (got < 0) {
            sqlstate = error.sqlstate;
            return false;
        }
        if (got == 0) return true;
        order.push_back(sorter.row()[1]->data.real);
    }
}

TEST(SortMemory, EachAllocationFailureIsAnError) {
    char pattern[] = "/tmp/qbcsv-sortmem-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string tmp = pattern;
    const char *old = std::getenv("TMPDIR");
    const std::string old_tmpdir = old ? old : "";
    setenv("TMPDIR", tmp.c_str(), 1);

    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    std::vector<std::vector<Value *>> rows;
    for (size_t i = 0; i < row_count; ++i) {
        // A text key (some repeated) and a number, every row distinct.
        std::string text = "name " + std::to_string(i % 37) + std::string(i % 5, ' ');
        Value *t = qbd_new_value(pool, static_cast<int32_t>(text.size() + 1));
        qbd_reset_value(t, VT_STRING);
        text.copy(t->data.text, text.size());
        t->data.text[text.size()] = '\0';
        t->length = static_cast<int32_t>(text.size());
        Value *d = qbd_new_value(pool, 0);
        qbd_reset_value(d, VT_DOUBLE);
        d->data.real = static_cast<double>(i) / 4;
        rows.push_back({t, d});
    }
    std::vector<double> expected;
    std::string sqlstate;
    ASSERT_TRUE(sort_all(pool, rows, -1, expected, sqlstate)) << sqlstate;
    ASSERT_EQ(expected.size(), row_count);
    for (long n = 0;; ++n) {
        std::vector<double> order;
        sqlstate.clear();
        bool ok = sort_all(pool, rows, n, order, sqlstate);
        allocations_left = -1;
        EXPECT_EQ(open_files_under(tmp), 0u) << "allocation " << n;
        EXPECT_EQ(entries_in(tmp), 0u) << "allocation " << n;
        if (ok)
            EXPECT_EQ(order, expected) << "allocation " << n;
        else
            EXPECT_EQ(sqlstate, "HY001") << "allocation " << n;
        if (!allocation_failed) break;
    }
    qb_mem_release_handle(pool);
    if (old)
        setenv("TMPDIR", old_tmpdir.c_str(), 1);
    else
        unsetenv("TMPDIR");
    rmdir(tmp.c_str());
}

} // namespace
