// Transactions over a directory: what a commit writes, read-your-writes,
// rollback, CREATE and DROP, conflicts and time-outs, and the recovery of
// crashed commits from the files they leave.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../libraries/support/tests/tempdir.h"
#include "storage.h"

namespace {

using qbcsv::Cell;
using qbcsv::CsvOptions;
using qbcsv::FileLock;
using qbcsv::LockMode;
using qbcsv::LockStatus;
using qbcsv::Row;
using qbcsv::Storage;
using qbcsv::StorageStatus;
using qbcsv::TableData;
using qbcsv::Transaction;
using qbtest::TempDir;

// A row from texts; nullptr is NULL.
Row R(std::initializer_list<const char *> cells) {
    // nullptr becomes a Cell without a value and "" a Cell holding an empty text, so the two stay
    // different all the way to the file.
    Row row;
    for (const char *c : cells)
        row.push_back(c ? Cell(c) : Cell());
    return row;
}

// Ends each cell with | and each row with a line break, so {"1", nullptr} becomes "1|NULL|\n". The
// trailing | makes a missing last column visible in a comparison.
std::string shown(const std::vector<Row> &rows) {
    std::string text;
    for (const Row &row : rows) {
        for (const Cell &c : row)
            text += (c ? *c : std::string("NULL")) + "|";
        text += "\n";
    }
    return text;
}

// Sets the delimiter and the header flag only; the other options keep the defaults of CsvOptions.
CsvOptions with(char delimiter, bool header = true) {
    CsvOptions options;
    options.delimiter = delimiter;
    options.header = header;
    return options;
}

// Defined ahead of the case tables below, which copy it while they are initialised: globals of one
// source file are set up in the order they are written.
const CsvOptions comma = with(',');

// Keeps the permission, set-id and sticky bits and masks off the file type. A file that cannot be
// examined gives 0, which matches none of the modes expected here.
mode_t mode_of(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The rows a fresh transaction sees.
std::string committed(const Storage &storage, const std::string &file,
                      const CsvOptions &options = comma) {
    Transaction t(storage);
    const TableData *data = nullptr;
    std::string error;
    StorageStatus status = t.read(file, options, 0, data, error);
    if (status == StorageStatus::not_found) return "<none>";
    if (status != StorageStatus::ok) return "<error " + error + ">";
    return shown({data->header}) + shown(data->rows);
}

// One edit of one table, checked byte for byte. The file is written as `before`, read with
// `options`, edited in memory by `change` and committed.
struct WriteCase {
    const char *what;
    const char *before; // the file's bytes
    CsvOptions options;
    // Works directly on the table that modify() hands out; changing it is all that is needed for
    // the commit to write it.
    std::function<void(TableData &)> change;
    const char *after; // the bytes a commit writes
};

// The expected bytes fix how cells are written. A NULL is nothing between delimiters and an empty
// string is "". A text holding the delimiter is quoted, so x;y becomes "x;y" in the file split by
// semicolons. A NULL alone in a one-column table would be an empty line, so it is written as a
// single comma instead.
const std::vector<WriteCase> write_cases = {
    {"an appended row keeps LF line ends", "id,name\n1,a\n", comma,
     [](TableData &d) {
         // The NULL in the second column comes out as nothing after the comma: "2,".
         d.rows.push_back(R({"2", nullptr}));
     },
     "id,name\n1,a\n2,\n"},
    {"an update keeps CRLF, the mark and the delimiter",
     "\xEF\xBB\xBF"
     "a;b\r\n1;2\r\n",
     with(';'), [](TableData &d) { d.rows[0][1] = Cell("x;y"); },
     "\xEF\xBB\xBF"
     "a;b\r\n1;\"x;y\"\r\n"},
    {"a file without a header, the empty string and NULL apart", "1,\"\"\n2,\n", with(',', false),
     [](TableData &d) { d.rows.erase(d.rows.begin()); }, "2,\n"},
    {"quotes and line breaks written back as read", "a\n\"x\"\"\ny\"\n", comma,
     [](TableData &d) { d.rows.push_back(R({"z"})); }, "a\n\"x\"\"\ny\"\nz\n"},
    {"every row deleted leaves the header", "a,b\r\n1,2\r\n3,4\r\n", comma,
     [](TableData &d) { d.rows.clear(); }, "a,b\r\n"},
    {"a one-column NULL keeps its row", "a\n1\n", comma,
     [](TableData &d) { d.rows.push_back(R({nullptr})); }, "a\n1\n,\n"},
};

TEST(Transaction, CommitWritesTheChangedTable) {
    for (const WriteCase &c : write_cases) {
        // A fresh directory for each case lets the check of its entries below be exact.
        TempDir dir;
        dir.write("t.csv", c.before);
        // 0640 differs from the 0644 that CreateAndDrop expects of a new table, so a rewrite that
        // forgot to carry the old mode over would show.
        ASSERT_EQ(::chmod(dir.file("t.csv").c_str(), 0640), 0);
        Storage storage;
        std::string error;
        ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << error;
        Transaction t(storage);
        TableData *data = nullptr;
        // modify() gives a writable table where read() gives a const one. The file itself stays as
        // it is until commit().
        ASSERT_EQ(t.modify("t.csv", c.options, 0, data, error), StorageStatus::ok) << error;
        c.change(*data);
        ASSERT_EQ(t.commit(0, error), StorageStatus::ok) << c.what << ": " << error;
        // Compares raw bytes and not parsed rows, because line ends, the byte order mark and the
        // quoting are part of what must survive.
        EXPECT_EQ(dir.read("t.csv"), c.after) << c.what;
        EXPECT_EQ(mode_of(dir.file("t.csv")), 0640u) << c.what;
        // The lock file stays after a commit, while the new copy and any commit record must be
        // gone.
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"t.csv", ".t.csv.lock"})) << c.what;
    }
}

// A rewrite keeps the table's owner where the writer may give it, and a
// table reached through a symbolic link is read but never replaced by a
// file (the link would be lost).
TEST(Transaction, KeepsTheOwnerAndLeavesLinksAlone) {
    TempDir dir;
    dir.write("t.csv", "x\n1\n");
    dir.write("real.csv", "x\n1\n");
    ASSERT_EQ(::symlink("real.csv", dir.file("link.csv").c_str()), 0);
    // Giving a file to another user normally takes privilege. Without it the call fails, the table
    // keeps its owner, and the owner checks below are skipped.
    const bool privileged = ::chown(dir.file("t.csv").c_str(), 65534, 65534) == 0;
    Storage storage;
    std::string error;
    ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << error;

    Transaction t(storage);
    ASSERT_EQ(t.insert("t.csv", comma, 0, R({"2"}), error), StorageStatus::ok) << error;
    ASSERT_EQ(t.commit(0, error), StorageStatus::ok) << error;
    // Looked up again after the commit, since the name now leads to the file that the commit put
    // there.
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("t.csv").c_str(), &info), 0);
    if (privileged) {
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
    }

    const TableData *data = nullptr;
    ASSERT_EQ(t.read("link.csv", comma, 0, data, error), StorageStatus::ok) << error;
    EXPECT_EQ(shown(data->rows), "1|\n");
    // The insert into a linked table is accepted, for it only changes the copy in memory. The
    // refusal comes at commit, when the name itself would have to be replaced.
    ASSERT_EQ(t.insert("link.csv", comma, 0, R({"2"}), error), StorageStatus::ok) << error;
    EXPECT_EQ(t.commit(0, error), StorageStatus::error);
    EXPECT_NE(error.find("link.csv: a symbolic link"), std::string::npos) << error;
    // The same transaction object goes on after its failed commit. A drop is refused at commit as
    // well, since it would remove the link.
    ASSERT_EQ(t.drop("link.csv", comma, 0, error), StorageStatus::ok) << error;
    EXPECT_EQ(t.commit(0, error), StorageStatus::error);
    // lstat looks at the link itself; stat would follow it to real.csv and S_ISLNK could not be
    // true.
    ASSERT_EQ(::lstat(dir.file("link.csv").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(dir.read("real.csv"), "x\n1\n");
}

TEST(Transaction, ReadsItsOwnWritesAndOthersSeeThemAtCommit) {
    TempDir dir;
    dir.write("t.csv", "id,name\n1,a\n");
    Storage storage;
    std::string error;
    ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << error;
    // One transaction object serves the whole test: after a commit or a rollback it can be used
    // again and starts from the files as they then are.
    Transaction mine(storage);
    ASSERT_EQ(mine.insert("t.csv", comma, 0, R({"2", "b"}), error), StorageStatus::ok) << error;
    const TableData *data = nullptr;
    ASSERT_EQ(mine.read("t.csv", comma, 0, data, error), StorageStatus::ok) << error;
    EXPECT_EQ(shown(data->rows), "1|a|\n2|b|\n");
    EXPECT_EQ(shown({data->header}), "id|name|\n");
    EXPECT_TRUE(mine.changed());
    // The insert is still private to `mine`, so a second transaction on the same storage reads the
    // old single row.
    EXPECT_EQ(committed(storage, "t.csv"), "id|name|\n1|a|\n");
    ASSERT_EQ(mine.commit(0, error), StorageStatus::ok) << error;
    EXPECT_FALSE(mine.changed());
    EXPECT_EQ(committed(storage, "t.csv"), "id|name|\n1|a|\n2|b|\n");

    // Rolled back: the file and the next snapshot are as before.
    ASSERT_EQ(mine.insert("t.csv", comma, 0, R({"3", "c"}), error), StorageStatus::ok) << error;
    // Drops the pending insert of row 3 together with the snapshot. Nothing had reached the disk,
    // so the file needs no repair.
    mine.rollback();
    EXPECT_FALSE(mine.changed());
    EXPECT_EQ(dir.read("t.csv"), "id,name\n1,a\n2,b\n");
    ASSERT_EQ(mine.read("t.csv", comma, 0, data, error), StorageStatus::ok) << error;
    EXPECT_EQ(shown(data->rows), "1|a|\n2|b|\n");
}

TEST(Transaction, CreateAndDrop) {
    TempDir dir;
    dir.write("old.csv", "a\n1\n");
    Storage storage;
    std::string error;
    ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << error;

    Transaction t(storage);
    ASSERT_EQ(t.create("new.csv", comma, 0, R({"a", "b"}), error), StorageStatus::ok) << error;
    // This name is taken only inside the transaction, as no file exists yet. The next line meets a
    // file on disk; both count as existing.
    EXPECT_EQ(t.create("new.csv", comma, 0, R({"c"}), error), StorageStatus::exists);
    EXPECT_EQ(t.create("old.csv", comma, 0, R({"c"}), error), StorageStatus::exists);
    ASSERT_EQ(t.insert("new.csv", comma, 0, R({"1", "2"}), error), StorageStatus::ok) << error;
    EXPECT_EQ(committed(storage, "new.csv"), "<none>");
    ASSERT_EQ(t.drop("old.csv", comma, 0, error), StorageStatus::ok) << error;
    const TableData *data = nullptr;
    // The transaction already sees its own drop, so reading the table or dropping it again finds
    // nothing, while other transactions still read the old file until the commit.
    EXPECT_EQ(t.read("old.csv", comma, 0, data, error), StorageStatus::not_found);
    EXPECT_EQ(t.drop("old.csv", comma, 0, error), StorageStatus::not_found);
    EXPECT_EQ(committed(storage, "old.csv"), "a|\n1|\n");
    ASSERT_EQ(t.commit(0, error), StorageStatus::ok) << error;
    // A new table is written with CRLF. An existing one keeps the line ends it had, as the write
    // cases above show.
    EXPECT_EQ(dir.read("new.csv"), "a,b\r\n1,2\r\n");
    EXPECT_EQ(mode_of(dir.file("new.csv")), 0644u);
    EXPECT_EQ(dir.read("old.csv"), "<missing>");

    // Made and dropped in one transaction: nothing happens.
    ASSERT_EQ(t.create("brief.csv", comma, 0, R({"x"}), error), StorageStatus::ok) << error;
    // The create and the drop cancel out, so the commit has no file to write and none to remove.
    ASSERT_EQ(t.drop("brief.csv", comma, 0, error), StorageStatus::ok) << error;
    ASSERT_EQ(t.commit(0, error), StorageStatus::ok) << error;
    EXPECT_EQ(dir.read("brief.csv"), "<missing>");

    // Dropped and made again: the new one, empty.
    ASSERT_EQ(t.drop("new.csv", comma, 0, error), StorageStatus::ok) << error;
    // The drop and the create merge into one replacement: the columns a,b and the row 1,2 are
    // gone, and only the header z is written.
    ASSERT_EQ(t.create("new.csv", comma, 0, R({"z"}), error), StorageStatus::ok) << error;
    ASSERT_EQ(t.commit(0, error), StorageStatus::ok) << error;
    EXPECT_EQ(dir.read("new.csv"), "z\r\n");

    // Names starting with a dot would collide with the storage's own lock, copy and record files,
    // a slash would lead out of the directory, and a tab separates the fields of a commit record.
    // Such a name is an error, not a table that was not found.
    for (const char *bad : {"", ".hidden.csv", "sub/t.csv", "..", "tab\tname.csv"}) {
        EXPECT_EQ(t.read(bad, comma, 0, data, error), StorageStatus::error) << bad;
        EXPECT_NE(error.find("not a table file name"), std::string::npos) << error;
    }
}

// Another transaction commits between this one's read and its commit.
struct ConflictCase {
    const char *what;
    std::function<StorageStatus(Transaction &, std::string &)> before; // this one, first
    std::function<StorageStatus(Transaction &, std::string &)> after;  // this one, after
    StorageStatus expected;                                            // of `after` or commit
};

// Changes a table by appending a row. Since modify() also reads the table, the file becomes part
// of what the transaction depends on.
StorageStatus bump(Transaction &t, const char *file, std::string &error) {
    TableData *data = nullptr;
    StorageStatus status = t.modify(file, comma, 0, data, error);
    if (status == StorageStatus::ok) data->rows.push_back(R({"mine"}));
    return status;
}

// The rows are ignored; the call matters because it puts the table into the snapshot of the
// transaction.
StorageStatus look(Transaction &t, const char *file, std::string &error) {
    const TableData *data = nullptr;
    return t.read(file, comma, 0, data, error);
}

const std::vector<ConflictCase> conflict_cases = {
    {"a lost update", [](Transaction &t, std::string &e) { return look(t, "a.csv", e); },
     [](Transaction &t, std::string &e) { return bump(t, "a.csv", e); }, StorageStatus::conflict},
    {"a write decided on a table since changed",
     [](Transaction &t, std::string &e) { return look(t, "a.csv", e); },
     [](Transaction &t, std::string &e) { return bump(t, "c.csv", e); }, StorageStatus::conflict},
    {"a snapshot of two moments",
     [](Transaction &t, std::string &e) { return look(t, "a.csv", e); },
     [](Transaction &t, std::string &e) { return look(t, "b.csv", e); }, StorageStatus::conflict},
    {"a table the other did not touch",
     [](Transaction &t, std::string &e) { return look(t, "c.csv", e); },
     [](Transaction &t, std::string &e) { return bump(t, "c.csv", e); }, StorageStatus::ok},
    {"only reading", [](Transaction &t, std::string &e) { return look(t, "a.csv", e); },
     [](Transaction &, std::string &) { return StorageStatus::ok; }, StorageStatus::ok},
};

TEST(Transaction, ConflictsWithCommitsSinceItsSnapshot) {
    for (const ConflictCase &c : conflict_cases) {
        TempDir dir;
        for (const char *file : {"a.csv", "b.csv", "c.csv"})
            dir.write(file, "x\n1\n");
        Storage storage;
        std::string error;
        ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << error;
        // Both start on the same storage, but `mine` runs its first step before the other commits,
        // so its snapshot is the older one.
        Transaction mine(storage), other(storage);
        ASSERT_EQ(c.before(mine, error), StorageStatus::ok) << c.what << ": " << error;
        ASSERT_EQ(bump(other, "a.csv", error), StorageStatus::ok) << error;
        ASSERT_EQ(bump(other, "b.csv", error), StorageStatus::ok) << error;
        ASSERT_EQ(other.commit(0, error), StorageStatus::ok) << error;
        StorageStatus status = c.after(mine, error);
        // A conflict may be reported by the step itself or only by the commit; the test accepts
        // either and keeps the first status that is not ok.
        if (status == StorageStatus::ok) status = mine.commit(0, error);
        EXPECT_EQ(status, c.expected) << c.what << ": " << error;
        if (status == StorageStatus::conflict) {
            EXPECT_NE(error.find("changed by another transaction"), std::string::npos) << error;
        }
        // The other's commit stands, and a retry from a fresh snapshot works.
        EXPECT_EQ(dir.read("a.csv"), "x\n1\nmine\n") << c.what;
        // Gives up the outdated snapshot. Without this the retry would be judged against the same
        // old versions and conflict again.
        mine.rollback();
        ASSERT_EQ(c.before(mine, error), StorageStatus::ok) << error;
        ASSERT_EQ(c.after(mine, error), StorageStatus::ok) << c.what << ": " << error;
        EXPECT_EQ(mine.commit(0, error), StorageStatus::ok) << c.what << ": " << error;
    }
}

// A lock held elsewhere: reads wait for an exclusive holder, commits for
// any holder; with a time-out they give up with their own status and
// leave nothing behind.
TEST(Transaction, GivesUpAfterTheTimeOut) {
    TempDir dir;
    dir.write("t.csv", "x\n1\n");
    Storage storage;
    std::string error;
    ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << error;
    // Opens the lock file on its own, next to the storage. Holder and transaction live in one
    // process, so the test relies on the lock keeping two openings of a file apart, not just two
    // processes.
    FileLock held;
    ASSERT_TRUE(held.open(dir.file(".t.csv.lock"), error)) << error;

    ASSERT_EQ(held.lock(LockMode::exclusive, 0, error), LockStatus::ok);
    Transaction t(storage);
    const TableData *data = nullptr;
    EXPECT_EQ(t.read("t.csv", comma, 20, data, error), StorageStatus::timed_out);
    EXPECT_NE(error.find("t.csv: timed out"), std::string::npos) << error;
    // A drop has to look at the table first, so it waits for the exclusive holder just as a read
    // does.
    EXPECT_EQ(t.drop("t.csv", comma, 20, error), StorageStatus::timed_out);

    // Turns the exclusive lock into a shared one on the same object. Reading is now possible, and
    // with it the insert below, but a commit still has to wait.
    ASSERT_EQ(held.lock(LockMode::shared, 0, error), LockStatus::ok);
    ASSERT_EQ(t.insert("t.csv", comma, 20, R({"2"}), error), StorageStatus::ok) << error;
    EXPECT_EQ(t.commit(20, error), StorageStatus::timed_out);
    // The commit that timed out has also discarded the pending insert, which is why the row is
    // inserted again once the lock is free.
    EXPECT_FALSE(t.changed());
    EXPECT_EQ(dir.read("t.csv"), "x\n1\n");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"t.csv", ".t.csv.lock"}));

    held.unlock();
    ASSERT_EQ(t.insert("t.csv", comma, 0, R({"2"}), error), StorageStatus::ok) << error;
    EXPECT_EQ(t.commit(0, error), StorageStatus::ok) << error;
}

// A commit whose new copy cannot be written whole (here the file size
// limit; a full disk is the same to it) fails and changes nothing, though
// another table's copy was already written.
TEST(Transaction, FailedWriteChangesNothing) {
    // With `both` false only b.csv is changed and fails. With `both` true the small copy of a.csv
    // fits the limit, so the failure at b.csv has to undo finished work.
    for (bool both : {false, true}) {
        TempDir dir;
        dir.write("a.csv", "x\n1\n");
        dir.write("b.csv", "x\n1\n");
        // fork() duplicates unwritten stdio buffers; emptying them first keeps output from
        // appearing twice.
        std::fflush(nullptr);
        // The limit is set in a child because it applies to the whole process and would otherwise
        // hit the test runner's own files. The child reports through its exit code: 0 for the
        // expected failure, 2 to 6 for the step that went wrong.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit limit {};
            // The row of 8192 bytes in b.csv is over this limit of 4096, while the few bytes of
            // a.csv are well below it.
            limit.rlim_cur = limit.rlim_max = 4096;
            // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the
            // write returns an error instead, which is what the commit has to handle.
            if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(2);
            Storage storage;
            std::string error;
            if (storage.open(dir.path(), 0, error) != StorageStatus::ok) ::_exit(3);
            Transaction t(storage);
            if (both && t.insert("a.csv", comma, 0, R({"2"}), error) != StorageStatus::ok)
                ::_exit(4);
            if (t.insert("b.csv", comma, 0, R({std::string(8192, 'x').c_str()}), error) !=
                StorageStatus::ok)
                ::_exit(5);
            StorageStatus status = t.commit(0, error);
            // The message must name the new copy of b.csv and the failed write, so that an error
            // from some other step does not pass.
            bool named = error.find(".b.csv.new-") != std::string::npos &&
                         error.find("write failed") != std::string::npos;
            ::_exit(status == StorageStatus::error && named ? 0 : 6);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(dir.read("a.csv"), "x\n1\n");
        EXPECT_EQ(dir.read("b.csv"), "x\n1\n");
        // Lock files may stay, one for each table the transaction touched; a.csv has one only when
        // it took part. Copies and records may not.
        std::set<std::string> expected = {"a.csv", "b.csv", ".b.csv.lock"};
        if (both) expected.insert(".a.csv.lock");
        EXPECT_EQ(dir.entries(), expected);
        EXPECT_EQ(dir.read(".b.csv.lock"), "") << "a note left";
    }
}

// A directory this process may not write: tables read (under their lock
// when its file is there), a commit fails cleanly, recovery leaves what it
// cannot remove.
TEST(Transaction, ReadOnlyDirectory) {
    for (bool lock_file : {false, true}) {
        TempDir dir;
        dir.write("t.csv", "x\n1\n");
        dir.write(".t.csv.new-00000000000000a1", "x\nnew\n");
        if (lock_file) dir.write(".t.csv.lock", "");
        // An ASSERT that fails in here leaves only the lambda, so the checks of the files after it
        // still run.
        qbtest::without_write_access(dir, [&] {
            Storage storage;
            std::string error;
            // The stray copy cannot be deleted here, yet opening must succeed, or a read-only
            // directory could not be used at all.
            ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << error;
            Transaction t(storage);
            const TableData *data = nullptr;
            ASSERT_EQ(t.read("t.csv", comma, 0, data, error), StorageStatus::ok) << error;
            EXPECT_EQ(shown(data->rows), "1|\n");
            ASSERT_EQ(t.insert("t.csv", comma, 0, R({"2"}), error), StorageStatus::ok) << error;
            EXPECT_EQ(t.commit(0, error), StorageStatus::error);
            EXPECT_NE(error.find("cannot"), std::string::npos) << error;
        });
        EXPECT_EQ(dir.read("t.csv"), "x\n1\n");
        EXPECT_EQ(dir.read(".t.csv.new-00000000000000a1"), "x\nnew\n");
        // The table and the stray copy make 2, the lock file put there beforehand 3. So neither
        // the read nor the failed commit has added a file.
        EXPECT_EQ(dir.entries().size(), lock_file ? 3u : 2u);
    }
}

// ------------------------------------------------------------ recovery

const std::string copy_a = ".a.csv.new-00000000000000a1";
const std::string copy_b = ".b.csv.new-00000000000000b1";
// The same text serves as the file name of the record and as the note in a lock file that points
// to it.
const std::string record = ".commit-00000000000000c1";

// Builds a whole record: a first line with the format, one line per step, and "end". A step is
// "R", the copy and the table it replaces, or "D", the version and the table to remove, separated
// by tabs. The closing line tells a complete record from one cut short.
std::string record_text(const std::vector<std::string> &steps) {
    std::string text = "qbcsv commit 1\n";
    for (const std::string &s : steps)
        text += s + "\n";
    return text + "end\n";
}

// A file's version as a record gives it: device, inode, size, modification time.
std::string version_of(const TempDir &dir, const char *file) {
    // If the file is missing, the EXPECT marks the test as failed but the function goes on and
    // returns a version made of zeros.
    struct stat info {};
    EXPECT_EQ(::stat(dir.file(file).c_str(), &info), 0);
    // The time is one number in nanoseconds: 2 seconds and 5 nanoseconds give 2000000005. The
    // seconds are widened to 64 bits before the multiplication so that it cannot overflow a
    // smaller type.
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_size) + ":" +
           std::to_string(int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec);
}

struct RecoverCase {
    const char *what;
    std::function<void(TempDir &)> crash; // the files a dead writer left
    const char *a;                        // a.csv after recovery
    const char *b;
};

const std::vector<RecoverCase> recover_cases = {
    {"a stray copy is removed", [](TempDir &d) { d.write(copy_a, "x\nnew\n"); }, "x|\nold|\n",
     "x|\nold|\n"},
    {"a record not yet in place is a stray copy",
     [](TempDir &d) {
         // Both copies are complete, but the record still has the name of a copy and stops before
         // "end". The commit was therefore not decided, and all three files are removed.
         d.write(copy_a, "x\nnew\n");
         d.write(copy_b, "x\nnew\n");
         d.write(".a.csv.new-00000000000000c1", "qbcsv commit 1\nR\t" + copy_a);
     },
     "x|\nold|\n", "x|\nold|\n"},
    {"a whole record is carried out",
     [](TempDir &d) {
         // With the record in place under its own name the commit counts as decided, so recovery
         // renames both copies over their tables.
         d.write(copy_a, "x\nnew\n");
         d.write(copy_b, "x\nnew\n");
         d.write(record, record_text({"R\t" + copy_a + "\ta.csv", "R\t" + copy_b + "\tb.csv"}));
     },
     "x|\nnew|\n", "x|\nnew|\n"},
    {"a record half carried out is finished",
     [](TempDir &d) {
         // The copy for a.csv is absent because it was already renamed. Recovery must take that
         // step as done and go on to b.csv, not fail on the missing file.
         d.write(copy_b, "x\nnew\n");
         d.write(record, record_text({"R\t" + copy_a + "\ta.csv", "R\t" + copy_b + "\tb.csv"}));
         d.write("a.csv", "x\nnew\n");
     },
     "x|\nnew|\n", "x|\nnew|\n"},
    {"a dropped table goes if it is still the one recorded",
     [](TempDir &d) {
         // The version is taken from b.csv as it stands, and nothing touches the file afterwards,
         // so it still matches and the drop is carried out.
         d.write(copy_a, "x\nnew\n");
         d.write(record, record_text({"R\t" + copy_a + "\ta.csv",
                                      "D\t" + version_of(d, "b.csv") + "\tb.csv"}));
     },
     "x|\nnew|\n", "<none>"},
    {"a table made again since its drop stays",
     [](TempDir &d) {
         // Must be taken before the unlink, as it describes the table that was meant to be
         // dropped.
         std::string recorded = version_of(d, "b.csv");
         ASSERT_EQ(::unlink(d.file("b.csv").c_str()), 0);
         // The new content has 8 bytes against the 6 of the old one, so the versions differ even
         // if the file system reuses the inode number.
         d.write(copy_b, "x\nagain\n");
         ASSERT_EQ(::rename(d.file(copy_b).c_str(), d.file("b.csv").c_str()), 0);
         d.write(record, record_text({"D\t" + recorded + "\tb.csv"}));
     },
     "x|\nold|\n", "x|\nagain|\n"},
};

TEST(Storage, OpenRecoversWhatADeadWriterLeft) {
    for (const RecoverCase &c : recover_cases) {
        TempDir dir;
        dir.write("a.csv", "x\nold\n");
        dir.write("b.csv", "x\nold\n");
        c.crash(dir);
        Storage storage;
        std::string error;
        // Opening is what runs the recovery. The tables are read only afterwards, so they show its
        // result.
        ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << c.what << ": " << error;
        EXPECT_EQ(committed(storage, "a.csv"), c.a) << c.what;
        EXPECT_EQ(committed(storage, "b.csv"), c.b) << c.what;
        // Nothing is left but the tables and their lock files.
        std::set<std::string> left = dir.entries();
        // Erasing a name that is not in the set does nothing, so lock files are allowed here but
        // not demanded.
        for (const char *kept : {"a.csv", "b.csv", ".a.csv.lock", ".b.csv.lock"})
            left.erase(kept);
        EXPECT_EQ(left, std::set<std::string>{}) << c.what;
    }
}

// A copy whose table is locked by a live writer is that writer's, and a
// record nobody can read is kept and named rather than guessed at.
TEST(Storage, OpenLeavesWhatItCannotJudge) {
    TempDir dir;
    dir.write("a.csv", "x\nold\n");
    dir.write(copy_a, "x\nnew\n");
    FileLock writer;
    std::string error;
    ASSERT_TRUE(writer.open(dir.file(".a.csv.lock"), error)) << error;
    ASSERT_EQ(writer.lock(LockMode::exclusive, 0, error), LockStatus::ok);
    Storage storage;
    // The copy belongs to a table whose lock is taken, so opening passes over it and still
    // succeeds.
    ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << error;
    EXPECT_EQ(dir.read(copy_a), "x\nnew\n");
    writer.unlock();
    // Recovery can be run again on an open storage. With the lock free nobody owns the copy any
    // more, and it is removed.
    ASSERT_EQ(storage.recover(0, error), StorageStatus::ok) << error;
    EXPECT_EQ(dir.read(copy_a), "<missing>");

    // The step has two fields where a rename needs three, and there is no "end" line. Opening
    // fails and leaves the file as it was, so a person can still look at it.
    dir.write(record, "qbcsv commit 1\nR\tnonsense\n");
    EXPECT_EQ(storage.open(dir.path(), 0, error), StorageStatus::error);
    EXPECT_NE(error.find(record + ": a malformed commit record"), std::string::npos) << error;
    EXPECT_EQ(dir.read(record), "qbcsv commit 1\nR\tnonsense\n");

    EXPECT_EQ(storage.open(dir.file("a.csv"), 0, error), StorageStatus::error);
    EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
    EXPECT_EQ(storage.open(dir.file("missing"), 0, error), StorageStatus::error);
    EXPECT_NE(error.find("missing: cannot open"), std::string::npos) << error;
}

// A writer dies half-way while this process already has the directory
// open: the note on the lock sends the next reader and the next writer of
// either table through recovery first, so neither sees half a commit.
TEST(Storage, NoteOnALockRecoversForAnOpenDirectory) {
    for (bool then_write : {false, true}) {
        TempDir dir;
        dir.write("a.csv", "x\nold\n");
        dir.write("b.csv", "x\nold\n");
        Storage storage;
        std::string error;
        // Opened while the directory is still in order, so the recovery done by open() cannot be
        // what repairs the files written next.
        ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << error;

        // The state in the middle of a commit: a.csv is already replaced and its copy gone, b.csv
        // is old and its copy still waits.
        dir.write(copy_b, "x\nnew\n");
        dir.write(record, record_text({"R\t" + copy_a + "\ta.csv", "R\t" + copy_b + "\tb.csv"}));
        dir.write("a.csv", "x\nnew\n"); // renamed before the writer died
        for (const char *lock : {".a.csv.lock", ".b.csv.lock"})
            dir.write(lock, record);

        Transaction t(storage);
        if (then_write) {
            // Gives the transaction something to commit, so that commit() really runs with b.csv
            // among the tables it has read.
            ASSERT_EQ(t.create("c.csv", comma, 0, R({"x"}), error), StorageStatus::ok) << error;
            // b.csv joins the commit only as read, after the recovery.
            const TableData *data = nullptr;
            ASSERT_EQ(t.read("b.csv", comma, 0, data, error), StorageStatus::ok) << error;
            EXPECT_EQ(shown(data->rows), "new|\n");
            ASSERT_EQ(t.commit(0, error), StorageStatus::ok) << error;
        } else {
            const TableData *data = nullptr;
            ASSERT_EQ(t.read("b.csv", comma, 0, data, error), StorageStatus::ok) << error;
            EXPECT_EQ(shown(data->rows), "new|\n");
        }
        // Finishing the commit removes the record and clears the notes on both locks, although
        // this transaction asked only for b.csv.
        EXPECT_EQ(dir.read(record), "<missing>");
        EXPECT_EQ(dir.read(".a.csv.lock"), "");
        EXPECT_EQ(dir.read(".b.csv.lock"), "");
        EXPECT_EQ(committed(storage, "a.csv"), "x|\nnew|\n");
    }
}

// A note can outlive its record (notes are never flushed): it is cleared.
TEST(Storage, StaleNoteIsCleared) {
    TempDir dir;
    dir.write("a.csv", "x\nold\n");
    // The note names a record that does not exist, so there is no commit to finish and a.csv must
    // stay as it is.
    dir.write(".a.csv.lock", record);
    Storage storage;
    std::string error;
    ASSERT_EQ(storage.open(dir.path(), 0, error), StorageStatus::ok) << error;
    Transaction t(storage);
    // The insert and the commit go through the lock that carries the note; they must work normally
    // and leave the lock file empty.
    ASSERT_EQ(t.insert("a.csv", comma, 0, R({"new"}), error), StorageStatus::ok) << error;
    ASSERT_EQ(t.commit(0, error), StorageStatus::ok) << error;
    EXPECT_EQ(dir.read("a.csv"), "x\nold\nnew\n");
    EXPECT_EQ(dir.read(".a.csv.lock"), "");
}

} // namespace
