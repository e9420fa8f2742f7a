// Commits under fire: writers killed at random moments (every table must
// come back wholly before or wholly after the commit they were in), and
// processes of threads incrementing shared counters by read-modify-write
// (no increment may be lost).  The writers are forked children of the
// test, so that a kill lands in the middle of real commits.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../libraries/support/tests/tempdir.h"
#include "storage.h"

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
const char *const tables[] = {"a.csv", "b.csv", "c.csv"};

// Generation g's rows: how many and how long vary with g, so that a file
// cut short or mixed from two generations shows.
std::vector<Row> generation_rows(int64_t g) {
    std::vector<Row> rows;
    const size_t count = 1 + static_cast<size_t>(g % 13);
    for (size_t i = 0; i < count; ++i)
        rows.push_back({Cell(std::to_string(g)),
                        Cell(std::string(300 + static_cast<size_t>(g % 7) * 400, 'p'))});
    return rows;
}

// The generation of a table, or -1 when its rows are not wholly one
// generation's.
int64_t generation_of(const TableData &data) {
    if (data.rows.empty() || !data.rows[0][0]) return -1;
    int64_t g = std::stoll(*data.rows[0][0]);
    std::vector<Row> expected = generation_rows(g);
    return data.rows == expected ? g : -1;
}

// The child's loop: each commit moves every table to the next generation,
// then says so with a byte on `done` (dropped when the pipe is full).
[[noreturn]] void commit_forever(const std::string &directory, int done) {
    if (::fcntl(done, F_SETFL, O_NONBLOCK) != 0) ::_exit(6);
    Storage storage;
    std::string error;
    if (storage.open(directory, 0, error) != StorageStatus::ok) ::_exit(2);
    for (;;) {
        Transaction t(storage);
        const TableData *first = nullptr;
        if (t.read(tables[0], options, 0, first, error) != StorageStatus::ok) ::_exit(3);
        const int64_t next = generation_of(*first) + 1;
        for (const char *file : tables) {
            TableData *data = nullptr;
            if (t.modify(file, options, 0, data, error) != StorageStatus::ok) ::_exit(4);
            data->rows = generation_rows(next);
        }
        if (t.commit(0, error) != StorageStatus::ok) ::_exit(5);
        if (::write(done, "c", 1) < 0 && errno != EAGAIN) ::_exit(7);
    }
}

TEST(StorageCrash, KilledCommitsLeaveEveryTableBeforeOrAfter) {
    TempDir dir;
    for (const char *file : tables)
        dir.write(file, "gen,pad\n0," + std::string(300, 'p') + "\n");
    std::mt19937 random(424242);
    int64_t last = 0;
    int interrupted = 0; // kills that left a record or a new copy behind
    for (int kill = 0; kill < 300; ++kill) {
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        std::fflush(nullptr);
        const auto started = std::chrono::steady_clock::now();
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(done[0]);
            commit_forever(dir.path(), done[1]);
        }
        ::close(done[1]);
        // Whatever fails below, the writer does not outlive the test.
        struct Reaper {
            pid_t pid;
            int pipe;
            ~Reaper() {
                if (pid > 0) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
                ::close(pipe);
            }
        } reaper{child, done[0]};
        // Killed at a random moment within about one commit after its
        // first, however fast commits are on this machine; now and then
        // before it has finished any.
        if (random() % 8 != 0) {
            char byte;
            ASSERT_EQ(::read(done[0], &byte, 1), 1);
            const auto first = std::chrono::steady_clock::now() - started;
            const auto span = std::chrono::duration_cast<std::chrono::microseconds>(first).count();
            ::usleep(static_cast<useconds_t>(random() % static_cast<uint64_t>(span + 1)));
        }
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        reaper.pid = -1;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

        std::set<std::string> before = dir.entries();
        for (const std::string &name : before)
            if (name.find(".new-") != std::string::npos || name.starts_with(".commit-")) {
                ++interrupted;
                break;
            }

        Storage storage;
        std::string error;
        ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << error;
        Transaction t(storage);
        int64_t generations[3];
        for (int i = 0; i < 3; ++i) {
            const TableData *data = nullptr;
            ASSERT_EQ(t.read(tables[i], options, 0, data, error), StorageStatus::ok) << error;
            generations[i] = generation_of(*data);
        }
        ASSERT_GE(generations[0], 0) << "kill " << kill << ": a.csv is not one generation";
        ASSERT_EQ(generations[1], generations[0]) << "kill " << kill;
        ASSERT_EQ(generations[2], generations[0]) << "kill " << kill;
        ASSERT_GE(generations[0], last) << "kill " << kill << ": a finished commit was undone";
        last = generations[0];
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"a.csv", "b.csv", "c.csv", ".a.csv.lock",
                                                        ".b.csv.lock", ".c.csv.lock"}))
            << "kill " << kill;
    }
    // Not a count to meet: a run in which no kill met a commit has tested
    // nothing.
    EXPECT_GT(interrupted, 0);
    EXPECT_GT(last, 0);
}

// Readers in threads while a writer process commits all three tables over
// and over: each snapshot shows one generation in every table, or the read
// says conflict (never two generations, never a file cut short).
TEST(StorageConcurrency, SnapshotsNeverMixCommits) {
    TempDir dir;
    for (const char *file : tables)
        dir.write(file, "gen,pad\n0," + std::string(300, 'p') + "\n");
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    std::fflush(nullptr);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(done[0]);
        commit_forever(dir.path(), done[1]);
    }
    ::close(done[1]);
    struct Reaper {
        pid_t pid;
        int pipe;
        ~Reaper() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(pipe);
        }
    } reaper{writer, done[0]};
    char byte;
    ASSERT_EQ(::read(done[0], &byte, 1), 1); // the writer is under way

    Storage storage;
    std::string error;
    ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << error;
    constexpr int readers = 3, snapshots = 60;
    std::vector<std::string> faults(readers);
    std::vector<std::thread> threads;
    threads.reserve(readers);
    for (int r = 0; r < readers; ++r)
        threads.emplace_back([&, r] {
            std::string e;
            for (int n = 0; n < snapshots && faults[static_cast<size_t>(r)].empty(); ++n) {
                Transaction t(storage);
                int64_t seen = -2;
                for (int i = 0; i < 3; ++i) {
                    // Each reader starts at another table.
                    const char *file = tables[(i + r) % 3];
                    const TableData *data = nullptr;
                    StorageStatus status = t.read(file, options, 0, data, e);
                    if (status == StorageStatus::conflict) break;
                    if (status != StorageStatus::ok) {
                        faults[static_cast<size_t>(r)] = e;
                        break;
                    }
                    int64_t g = generation_of(*data);
                    if (g < 0 || (seen != -2 && g != seen))
                        faults[static_cast<size_t>(r)] = std::string(file) + " mixes generations";
                    seen = g;
                }
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    for (const std::string &fault : faults)
        EXPECT_EQ(fault, "");
}

constexpr int processes = 3, threads = 3, increments = 12, counters = 4;

// One process of the test below: its threads, each adding one to counter
// (w + k) % counters at its k-th turn.  0 when every addition was made; its
// objects are gone before the process exits.
int add_in_threads(const std::string &directory) {
    Storage storage;
    std::string error;
    if (storage.open(directory, 0, error) != StorageStatus::ok) return 2;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    std::vector<int> failed(threads, 0);
    for (int w = 0; w < threads; ++w)
        workers.emplace_back([&, w] {
            Transaction t(storage);
            std::string e;
            for (int k = 0; k < increments; ++k) {
                for (;;) {
                    TableData *data = nullptr;
                    StorageStatus s = t.modify("counters.csv", options, 0, data, e);
                    if (s == StorageStatus::ok) {
                        Cell &cell = data->rows[static_cast<size_t>((w + k) % counters)][1];
                        cell = std::to_string(std::stoll(*cell) + 1);
                        s = t.commit(0, e);
                    }
                    t.rollback();
                    if (s == StorageStatus::ok) break;
                    if (s != StorageStatus::conflict) {
                        failed[static_cast<size_t>(w)] = 1;
                        return;
                    }
                }
            }
        });
    for (std::thread &worker : workers)
        worker.join();
    for (int f : failed)
        if (f) return 3;
    return 0;
}

// Processes of threads, each adding one to a counter many times, every
// addition a transaction of its own retried on conflict.
TEST(StorageConcurrency, ReadModifyWriteLosesNoIncrement) {
    TempDir dir;
    std::string content = "id,count\n";
    for (int i = 0; i < counters; ++i)
        content += std::to_string(i) + ",0\n";
    dir.write("counters.csv", content);

    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        std::fflush(nullptr);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(add_in_threads(dir.path()));
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    Storage storage;
    std::string error;
    ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << error;
    Transaction t(storage);
    const TableData *data = nullptr;
    ASSERT_EQ(t.read("counters.csv", options, 0, data, error), StorageStatus::ok) << error;
    ASSERT_EQ(data->rows.size(), size_t{counters});
    std::vector<int64_t> expected(counters, 0);
    for (int w = 0; w < threads; ++w)
        for (int k = 0; k < increments; ++k)
            expected[static_cast<size_t>((w + k) % counters)] += processes;
    for (int i = 0; i < counters; ++i)
        EXPECT_EQ(std::stoll(*data->rows[static_cast<size_t>(i)][1]),
                  expected[static_cast<size_t>(i)])
            << "counter " << i;
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"counters.csv", ".counters.csv.lock"}));
}

} // namespace
