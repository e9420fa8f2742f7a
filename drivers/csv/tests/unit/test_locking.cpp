// Lock files: shared and exclusive holders in one thread, across threads
// and across processes; bounded waits; the note a lock file carries.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../libraries/support/tests/tempdir.h"
#include "locking.h"

namespace {

using qbcsv::FileLock;
using qbcsv::LockMode;
using qbcsv::LockStatus;
using qbtest::TempDir;

constexpr LockMode shared = LockMode::shared;
constexpr LockMode exclusive = LockMode::exclusive;

struct ExcludeCase {
    LockMode held;
    LockMode wanted;
    LockStatus expected;
};

const std::vector<ExcludeCase> exclude_cases = {
    {shared, shared, LockStatus::ok},
    {shared, exclusive, LockStatus::timed_out},
    {exclusive, shared, LockStatus::timed_out},
    {exclusive, exclusive, LockStatus::timed_out},
};

// Two holders in one process are two owners: the second is kept out as a
// second process would be, and gets in once the first lets go.
TEST(FileLock, HoldersInOneProcessExcludeEachOther) {
    TempDir dir;
    const std::string path = dir.file(qbcsv::lock_file_name("t.csv"));
    EXPECT_EQ(qbcsv::lock_file_name("t.csv"), ".t.csv.lock");
    for (const ExcludeCase &c : exclude_cases) {
        FileLock first, second;
        std::string error;
        ASSERT_TRUE(first.open(path, error)) << error;
        ASSERT_TRUE(second.open(path, error)) << error;
        ASSERT_EQ(first.lock(c.held, 0, error), LockStatus::ok) << error;
        EXPECT_EQ(second.try_lock(c.wanted, error), c.expected);
        // The same from another thread, with a bounded wait.
        LockStatus waited = LockStatus::error;
        std::thread other([&] {
            FileLock third;
            std::string e;
            if (third.open(path, e)) waited = third.lock(c.wanted, 30, e);
        });
        other.join();
        EXPECT_EQ(waited, c.expected);
        first.unlock();
        EXPECT_FALSE(first.held());
        second.unlock();
        EXPECT_EQ(second.try_lock(c.wanted, error), LockStatus::ok);
        // Closing releases too.
        second.close();
        EXPECT_EQ(first.try_lock(exclusive, error), LockStatus::ok);
    }
}

// A waiter without a time-out gets the lock when the holder lets go, and
// while it waits nobody else gets in beside the holder.
TEST(FileLock, UnboundedWaitEndsWhenTheHolderLetsGo) {
    TempDir dir;
    const std::string path = dir.file(".t.csv.lock");
    FileLock holder;
    std::string error;
    ASSERT_TRUE(holder.open(path, error)) << error;
    ASSERT_EQ(holder.lock(exclusive, 0, error), LockStatus::ok);
    std::atomic<bool> released{false};
    std::atomic<bool> got_before_release{false};
    LockStatus waited = LockStatus::error;
    std::thread waiter([&] {
        FileLock lock;
        std::string e;
        if (!lock.open(path, e)) return;
        waited = lock.lock(shared, 0, e);
        if (!released) got_before_release = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released = true;
    holder.unlock();
    waiter.join();
    EXPECT_EQ(waited, LockStatus::ok);
    EXPECT_FALSE(got_before_release);
}

// Across processes: a child holds the lock; the parent is kept out until
// the child dies (death releases the lock, as no clean-up would).
TEST(FileLock, AnotherProcessKeepsItUntilItDies) {
    TempDir dir;
    const std::string path = dir.file(".t.csv.lock");
    for (LockMode child_mode : {shared, exclusive}) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FileLock lock;
            std::string e;
            char ok = lock.open(path, e) && lock.lock(child_mode, 0, e) == LockStatus::ok ? 1 : 0;
            if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(ok, 1);
        FileLock lock;
        std::string error;
        ASSERT_TRUE(lock.open(path, error)) << error;
        EXPECT_EQ(lock.lock(exclusive, 30, error), LockStatus::timed_out);
        EXPECT_EQ(lock.try_lock(shared, error),
                  child_mode == shared ? LockStatus::ok : LockStatus::timed_out);
        lock.unlock();
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(lock.lock(exclusive, 0, error), LockStatus::ok) << error;
    }
}

TEST(FileLock, NoteIsSeenByOtherHolders) {
    TempDir dir;
    const std::string path = dir.file(".t.csv.lock");
    FileLock writer, reader;
    std::string error, note;
    ASSERT_TRUE(writer.open(path, error) && reader.open(path, error)) << error;
    ASSERT_TRUE(reader.read_note(note, error)) << error;
    EXPECT_EQ(note, "");
    ASSERT_TRUE(writer.write_note(".commit-0123456789abcdef", error)) << error;
    ASSERT_TRUE(writer.write_note(".commit-42", error)) << error; // a shorter one replaces it
    ASSERT_TRUE(reader.read_note(note, error)) << error;
    EXPECT_EQ(note, ".commit-42");
    ASSERT_TRUE(writer.clear_note(error)) << error;
    ASSERT_TRUE(reader.read_note(note, error)) << error;
    EXPECT_EQ(note, "");
}

TEST(FileLock, Failures) {
    TempDir dir;
    FileLock lock;
    std::string error;
    EXPECT_FALSE(lock.open(dir.file("missing/.t.csv.lock"), error));
    EXPECT_NE(error.find("missing/.t.csv.lock: cannot open the lock file"), std::string::npos)
        << error;
    EXPECT_EQ(lock.lock(exclusive, 0, error), LockStatus::error);
    EXPECT_EQ(lock.lock(exclusive, 10, error), LockStatus::error);
    qbtest::without_write_access(dir, [&] {
        FileLock denied;
        std::string e;
        EXPECT_FALSE(denied.open(dir.file(".u.csv.lock"), e));
        EXPECT_NE(e.find("Permission denied"), std::string::npos) << e;
    });
}

} // namespace
