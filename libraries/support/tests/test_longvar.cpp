// Long data buffers: pieces read the way SQLGetData returns them, appends
// that never lose data, the temporary files (exclusive, unlinked, never
// leaked), clones, failures, and buffers used from several threads.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "internal/fileio.h"
#include "qbsupp/eval.h"
#include "qbsupp/longdata.h"
#include "support.h"
#include "tempdir.h"

namespace {

// The connection record's long-data routines are the library's own.
static_assert(std::is_same_v<decltype(&extract_from_long_buffer), qb_extract_long>);
static_assert(std::is_same_v<decltype(&rewind_long_buffer), qb_rewind_long>);

// Counts this process's open descriptors through Linux's /proc. The one opendir uses is counted
// too, so a result is only meaningful compared with another from this function. Returns -1 when
// the directory cannot be opened.
int open_descriptors() {
    int n = 0;
    DIR *d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent *e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

// Gives each test a temporary directory holding a blobs subdirectory and a configuration file
// whose blob_path points there, with a profile that reads it and an empty pool. Buffers belong to
// the pool, so tests may leave them for TearDown.
class LongData : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory has to exist beforehand: allocation does not create it, and a missing one
        // gives ENOENT.
        ASSERT_EQ(::mkdir(blobs().c_str(), 0700), 0);
        dir.write("odbc.ini", "{default}\nblob_path = " + blobs() + "\n");
        profile = open_registry();
        ASSERT_NE(profile, nullptr);
        ASSERT_EQ(set_config(profile, dir.file("odbc.ini").c_str()), 0);
        pool = qb_mem_alloc_handle(nullptr);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        // A test that stops early at a failed ASSERT may leave the write limit armed, which would
        // then hit the next test.
        qbsupp::testing::disarm_file_faults();
        // Buffers keep the profile pointer in source, so they go before the registry is closed.
        qb_mem_release_handle(pool);
        close_registry(profile);
    }
    std::string blobs() const { return dir.file("blobs"); }

    // Uses EXPECT because ASSERT cannot return from a function with a result, so callers may get
    // null. Type -1 serves as text in these tests and -4 as binary data.
    LongBuffer *filled(const std::string &data, int32_t type = -1) {
        LongBuffer *b = allocate_long_buffer(pool, 0, 0, profile, type);
        EXPECT_NE(b, nullptr);
        if (b) {
            EXPECT_EQ(append_to_long_buffer(b, data.data(), static_cast<int32_t>(data.size())), 0);
        }
        return b;
    }

    qbtest::TempDir dir;
    ProfileContext *profile = nullptr;
    MemHandle *pool = nullptr;
};

// One expected read. result is 1 while more remains and 0 when the rest was delivered, except that
// a text read of size 0 also gives 0. length is what was unread before the read, including the
// bytes it delivers: ten bytes in text pieces of 4 report 10, 7, 4, 1 and then 0.
struct Step {
    int32_t result;
    std::string bytes;
    int32_t length;
};

// Runs the same sequence of reads through the byte and the 16-bit variant:
// each read's result, the bytes it delivered and the length it reported,
// and nothing written past the destination's size.
void check_reads(LongBuffer *b, bool binary, int32_t size, const std::vector<Step> &steps) {
    for (int wide = 0; wide < 2; ++wide) {
        SCOPED_TRACE(::testing::Message()
                     << (wide ? "wide" : "narrow") << " binary=" << binary << " size=" << size);
        // Both variants share the buffer's position, so the wide pass must start over from byte 0.
        ASSERT_EQ(rewind_long_buffer(b), 0);
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step &s = steps[i];
            // No step expects -99, so a read that forgets to set the length is noticed.
            int32_t length = -99;
            // Eight extra elements filled with a marker catch writes past size; 0x2323 is the same
            // '#' in both halves of a unit.
            std::vector<char> narrow(static_cast<size_t>(size) + 8, '#');
            std::vector<SQLWCHAR> units(static_cast<size_t>(size) + 8, 0x2323);
            int32_t rc = wide ? extract_from_long_nbuffer(b, units.data(), size, &length, binary)
                              : extract_from_long_buffer(b, narrow.data(), size, &length, binary);
            EXPECT_EQ(rc, s.result) << "read " << i;
            EXPECT_EQ(length, s.length) << "read " << i;
            for (size_t k = 0; k < s.bytes.size(); ++k) {
                // The cast makes byte 0xff compare as 255, so a wide read that sign-extended it to
                // 0xffff would fail.
                int got = wide ? units[k] : static_cast<unsigned char>(narrow[k]);
                EXPECT_EQ(got, static_cast<unsigned char>(s.bytes[k])) << "read " << i << " @" << k;
            }
            size_t end = s.bytes.size();
            if (!binary && size > 0) { // size 0 has no room even for the NUL
                EXPECT_EQ(wide ? units[end] : narrow[end], 0) << "NUL after read " << i;
                ++end;
            }
            for (size_t k = end; k < narrow.size(); ++k)
                ASSERT_EQ(wide ? units[k] : narrow[k], wide ? 0x2323 : '#')
                    << "written past the piece of read " << i << " @" << k;
        }
    }
}

TEST_F(LongData, PiecesComeBackTheWayGetDataReturnsThem) {
    LongBuffer *b = filled("abcdefghij");
    // Text keeps one element for the NUL, so size 4 delivers three bytes at a time.
    check_reads(b, false, 4,
                {{1, "abc", 10}, {1, "def", 7}, {1, "ghi", 4}, {0, "j", 1}, {0, "", 0}});
    check_reads(b, true, 4, {{1, "abcd", 10}, {1, "efgh", 6}, {0, "ij", 2}, {0, "", 0}});
    check_reads(b, false, 11, {{0, "abcdefghij", 10}, {0, "", 0}});
    // Ten bytes need size 11 as text; at size 10 the last one waits for a second read. Binary fits
    // them in 10 exactly.
    check_reads(b, false, 10, {{1, "abcdefghi", 10}, {0, "j", 1}});
    check_reads(b, true, 10, {{0, "abcdefghij", 10}, {0, "", 0}});
    check_reads(b, true, 9, {{1, "abcdefghi", 10}, {0, "j", 1}});
    // Size 0: text only reports what remains; binary reports it and says
    // more remains; neither moves.
    check_reads(b, false, 0, {{0, "", 10}, {0, "", 10}});
    check_reads(b, true, 0, {{1, "", 10}, {1, "", 10}});
    // Size 1 has room for the NUL alone, so the read delivers nothing, stays where it is and keeps
    // saying that more remains.
    check_reads(b, false, 1, {{1, "", 10}, {1, "", 10}});
    EXPECT_EQ(long_buffer_length(b), 10);
}

TEST_F(LongData, WideReadsZeroExtendEveryByte) {
    // The explicit count of 5 keeps the zero byte and the z after it; without it the string would
    // end at the zero.
    LongBuffer *b = filled(std::string("\xff\x80\x01\x00z", 5), -4);
    check_reads(b, true, 8, {{0, std::string("\xff\x80\x01\x00z", 5), 5}});
    check_reads(b, false, 3, {{1, "\xff\x80", 5}, {1, std::string("\x01\x00", 2), 3}, {0, "z", 1}});
}

TEST_F(LongData, NullIsReportedOnceThenNoData) {
    LongBuffer *b = filled("ignored");
    b->is_null = 1;
    // Rewinding after is_null is set starts the reads afresh, so the next one reports the null as
    // length -1.
    ASSERT_EQ(rewind_long_buffer(b), 0);
    char out[8];
    int32_t length = 0;
    EXPECT_EQ(extract_from_long_buffer(b, out, sizeof out, &length, 0), 0);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(extract_from_long_buffer(b, out, sizeof out, &length, 0), 0);
    // The second read gives 0 rather than -1, which is how a caller tells that the null was
    // already delivered.
    EXPECT_EQ(length, 0);
    // Another rewind makes the null reportable again, here to the wide variant.
    ASSERT_EQ(rewind_long_buffer(b), 0);
    SQLWCHAR wide[4];
    EXPECT_EQ(extract_from_long_nbuffer(b, wide, 4, &length, 1), 0);
    EXPECT_EQ(length, -1);
}

TEST_F(LongData, AppendCountsAndTerminators) {
    LongBuffer *text = filled("");
    // SQL_NTS measures up to the first NUL, so 13 bytes go in and "not this" stays out.
    EXPECT_EQ(append_to_long_buffer(text, "up to the NUL\0not this", SQL_NTS), 0);
    EXPECT_EQ(append_to_long_buffer(text, "", 0), 0);
    // A null pointer is accepted when the count is 0, but refused with a positive count or
    // SQL_NTS.
    EXPECT_EQ(append_to_long_buffer(text, nullptr, 0), 0);
    EXPECT_EQ(append_to_long_buffer(text, "x", -5), -1);
    EXPECT_EQ(append_to_long_buffer(text, nullptr, 3), -1);
    EXPECT_EQ(append_to_long_buffer(text, nullptr, SQL_NTS), -1);
    check_reads(text, false, 64, {{0, "up to the NUL", 13}});

    // Binary data has no terminator: SQL_NTS is refused and nothing is added.
    LongBuffer *binary = filled(std::string("\0\1", 2), -4);
    EXPECT_EQ(append_to_long_buffer(binary, "abc", SQL_NTS), -1);
    EXPECT_EQ(long_buffer_length(binary), 2);

    // A length past 2^31 - 1 is refused whole.
    LongBuffer *big = filled("abc");
    // Only the field changes; the file still holds three bytes. Adding 3 to INT32_MAX - 2 would
    // exceed the limit by one.
    big->length = INT32_MAX - 2;
    EXPECT_EQ(append_to_long_buffer(big, "xyz", 3), -1);
    EXPECT_EQ(big->length, INT32_MAX - 2);
    EXPECT_EQ(append_to_long_buffer(nullptr, "x", 1), -1);
    EXPECT_EQ(long_buffer_length(nullptr), 0);
}

TEST_F(LongData, AppendingWhileReadingLosesNothing) {
    // Appends, reads and rewinds interleaved at random against a plain
    // string: every byte comes back, in order, after each rewind.
    LongBuffer *b = filled("");
    // The fixed seed gives the same sequence in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string model, seen;
    for (int round = 0; round < 300; ++round) {
        // Of nine outcomes, 0 rewinds, 1 to 4 append and 5 to 8 read.
        unsigned action = random() % 9;
        if (action == 0) { // reading starts again; appends still go to the end
            ASSERT_EQ(rewind_long_buffer(b), 0);
            seen.clear();
        } else if (action <= 4) {
            std::string piece(1 + random() % 40, '\0');
            for (char &c : piece)
                c = static_cast<char>('a' + random() % 26);
            model += piece;
            ASSERT_EQ(append_to_long_buffer(b, piece.data(), static_cast<int32_t>(piece.size())),
                      0);
        } else {
            char out[16];
            int32_t length = 0;
            // Sizes run from 1 to 15 and so fit in out. The pieces are letters only, which lets
            // the NUL-terminated text be added to seen as it is.
            int32_t rc = extract_from_long_buffer(b, out, 1 + random() % 15, &length, 0);
            ASSERT_GE(rc, 0);
            // Compared before seen grows, because the length counts the piece just read as still
            // unread.
            ASSERT_EQ(length, static_cast<int32_t>(model.size() - seen.size()));
            seen += out;
        }
    }
    // Must hold everything still unread plus the NUL, since the read below has to return 0. More
    // rounds or longer pieces would need a larger array.
    char rest[4096];
    ASSERT_EQ(extract_from_long_buffer(b, rest, sizeof rest, nullptr, 0), 0);
    seen += rest;
    EXPECT_EQ(seen, model);
}

TEST_F(LongData, FilesAreExclusiveNamedByProcessAndCounterAndGoneAtOnce) {
    LongBuffer *a = allocate_long_buffer(pool, 11, 22, profile, -1);
    LongBuffer *b = allocate_long_buffer(pool, 0, 0, profile, -4);
    ASSERT_TRUE(a && b);
    // The files belong in blobs, so nothing new may appear beside it.
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"odbc.ini", "blobs"}));
    DIR *d = ::opendir(blobs().c_str());
    ASSERT_NE(d, nullptr);
    int names = 0;
    while (dirent *e = ::readdir(d))
        names += e->d_name[0] != '.';
    ::closedir(d);
    EXPECT_EQ(names, 0) << "the files are unlinked right after creation";

    EXPECT_STRNE(a->file_name, b->file_name);
    char own[32];
    // The process id is padded to five hexadecimal digits: 4660 becomes "/blob01234". A larger id
    // simply makes the prefix longer, and the checks below follow its actual size.
    std::snprintf(own, sizeof own, "/blob%05x", static_cast<unsigned>(::getpid()));
    const std::string prefix = blobs() + own;
    for (LongBuffer *x : {a, b}) {
        ASSERT_EQ(std::string(x->file_name).rfind(prefix, 0), 0u) << x->file_name;
        std::string rest = x->file_name + prefix.size();
        ASSERT_EQ(rest.size(), 9u) << rest; // 5 hexadecimal digits of counter and ".tmp"
        EXPECT_EQ(rest.find_first_not_of("0123456789abcdef"), 5u) << rest;
        EXPECT_EQ(rest.substr(5), ".tmp");
        struct stat info;
        // The name is already gone, so the file can only be examined through its open descriptor.
        ASSERT_EQ(::fstat(::fileno(x->stream), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_nlink, 0u);
        // With this flag the descriptor is not passed on to a program started with exec.
        EXPECT_NE(::fcntl(::fileno(x->stream), F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_EQ(a->owner, pool);
    EXPECT_EQ(a->context1, 11);
    EXPECT_EQ(a->context2, 22);
    EXPECT_EQ(a->sql_type, -1);
    EXPECT_EQ(a->source, profile);
    EXPECT_EQ(a->position, 0);
    EXPECT_EQ(a->length, 0);
    EXPECT_EQ(a->is_null, 0);
}

// The counter value of a buffer's file name.
unsigned counter_of(const LongBuffer *b) {
    char own[32];
    std::snprintf(own, sizeof own, "/blob%05x", static_cast<unsigned>(::getpid()));
    // Searches for the process part because the directory before it varies in length.
    const char *counter = std::strstr(b->file_name, own);
    // strtoul stops at the dot, so "0001f.tmp" gives 31. A name without the expected part gives
    // the largest unsigned value.
    return counter ? static_cast<unsigned>(std::strtoul(counter + std::strlen(own), nullptr, 16))
                   : ~0u;
}

TEST_F(LongData, NamesTakenByOthersAreSkippedAndNeverTouched) {
    LongBuffer *first = allocate_long_buffer(pool, 0, 0, profile, -1);
    ASSERT_NE(first, nullptr);
    // Counters rise by one per name tried, so the next two names can be predicted as long as
    // nothing else allocates a buffer in between.
    unsigned next = counter_of(first) + 1;
    char name[256];
    // Someone else's file and a planted link under the next two names.
    std::snprintf(name, sizeof name, "%s/blob%05x%05x.tmp", blobs().c_str(),
                  static_cast<unsigned>(::getpid()), next);
    std::string taken = name;
    // write takes a path relative to the test directory, so the blobs prefix is cut off and put
    // back in short form.
    dir.write("blobs/" + taken.substr(blobs().size() + 1), "theirs");
    std::snprintf(name, sizeof name, "%s/blob%05x%05x.tmp", blobs().c_str(),
                  static_cast<unsigned>(::getpid()), next + 1);
    std::string planted = name;
    dir.write("victim", "precious");
    // If creation followed links, the buffer's data would end up in victim.
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), planted.c_str()), 0);

    LongBuffer *b = filled("data");
    ASSERT_NE(b, nullptr);
    // Both taken names are passed over: after counter 5, names 6 and 7 are occupied and the buffer
    // gets 8.
    EXPECT_EQ(counter_of(b), next + 2);
    EXPECT_EQ(qbtest::TempDir::read_path(taken), "theirs");
    EXPECT_EQ(dir.read("victim"), "precious");
    struct stat info;
    // lstat looks at the link itself; stat would follow it to victim.
    EXPECT_EQ(::lstat(planted.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(LongData, DirectoryFallsBackToTheWorkingDirectory) {
    // No setting and no profile both mean ".".
    dir.write("odbc.ini", "{default}\nother = 1\n");
    // The profile stays open while its file is rewritten, so the first pass also needs the new
    // contents to be noticed.
    for (ProfileContext *source : {profile, static_cast<ProfileContext *>(nullptr)}) {
        LongBuffer *b = allocate_long_buffer(pool, 0, 0, source, -1);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::string(b->file_name).rfind("./blob", 0), 0u) << b->file_name;
        // The file is unlinked here too, so the test leaves nothing in the working directory.
        EXPECT_EQ(::access(b->file_name, F_OK), -1);
    }
    // A data source's own setting wins over {default}.
    dir.write("odbc.ini",
              "{default}\nblob_path = /nonexistent\n[dsn]\nblob_path = " + blobs() + "\n");
    // The {default} path does not exist, so an allocation can only succeed through the [dsn]
    // entry.
    ASSERT_EQ(set_dsn(profile, "dsn"), 0);
    LongBuffer *b = allocate_long_buffer(pool, 0, 0, profile, -1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b->file_name).rfind(blobs(), 0), 0u);
}

TEST_F(LongData, FilesThatCannotBeCreatedGiveNoBuffer) {
    struct Case {
        std::string blob_path;
        int error;
    } cases[] = {
        {dir.file("missing/dir"), ENOENT},
        {std::string(120, 'd'), ENAMETOOLONG}, // the name would not fit in file_name
    };
    for (const Case &c : cases) {
        dir.write("odbc.ini", "{default}\nblob_path = " + c.blob_path + "\n");
        long live = qbtest::live_after([&] {
            // Cleared so that the value checked below comes from this allocation and not from an
            // earlier call.
            errno = 0;
            EXPECT_EQ(allocate_long_buffer(pool, 0, 0, profile, -1), nullptr) << c.blob_path;
            EXPECT_EQ(errno, c.error);
        });
        EXPECT_EQ(live, 0);
        // A failed allocation must also take its half-made block out of the pool.
        EXPECT_EQ(pool->blocks, nullptr);
    }
}

TEST_F(LongData, FailedWriteAddsOnlyWhatWasWritten) {
    LongBuffer *b = filled("0123");
    // Five of the ten bytes get through: the call reports failure, yet the length grows from 4 to
    // 9 to match the file.
    qbsupp::testing::limit_file_writes(5, ENOSPC);
    EXPECT_EQ(append_to_long_buffer(b, "abcdefghij", 10), -1);
    EXPECT_EQ(long_buffer_length(b), 9);
    // With no bytes let through, the length stays at 9.
    qbsupp::testing::limit_file_writes(0, ENOSPC);
    EXPECT_EQ(append_to_long_buffer(b, "zz", 2), -1);
    EXPECT_EQ(long_buffer_length(b), 9);
    qbsupp::testing::disarm_file_faults();
    EXPECT_EQ(append_to_long_buffer(b, "KLM", 3), 0);
    // The later append follows directly on the partial one, 4 + 5 + 3 = 12 bytes, with no gap and
    // nothing repeated.
    check_reads(b, true, 64, {{0, "0123abcdeKLM", 12}});
}

TEST_F(LongData, ReadFailureLeavesPositionAndLength) {
    LongBuffer *b = filled("0123456789");
    b->length = 20; // claims more than the file holds
    char out[64];
    int32_t length = -99;
    // Size 8 as text needs only seven bytes, which the file has, so the false length does no harm
    // yet.
    EXPECT_EQ(extract_from_long_buffer(b, out, 8, &length, 0), 1); // the first 7 exist
    EXPECT_EQ(b->position, 7);
    length = -99;
    // Now 13 bytes are claimed but three exist. The read fails as a whole, leaving position and
    // length alone instead of delivering the three.
    EXPECT_EQ(extract_from_long_buffer(b, out, sizeof out, &length, 0), -1);
    EXPECT_EQ(b->position, 7);
    EXPECT_EQ(length, -99);
    SQLWCHAR wide[64];
    EXPECT_EQ(extract_from_long_nbuffer(b, wide, 64, &length, 1), -1);
    EXPECT_EQ(b->position, 7);
    EXPECT_EQ(extract_from_long_buffer(b, out, -1, &length, 0), -1);
    EXPECT_EQ(extract_from_long_buffer(nullptr, out, 8, &length, 0), -1);
    EXPECT_EQ(extract_from_long_buffer(b, nullptr, 8, &length, 0), -1);
    EXPECT_EQ(b->position, 7);
}

TEST_F(LongData, ClonesShareTheFileAndKeepTheirOwnPlace) {
    LongBuffer *b = filled("0123456789");
    // Twelve bytes are the eleven characters and their NUL, so the copy can be compared as a
    // string.
    std::memcpy(b->area, "driver area", 12);
    b->context1 = 5;
    char out[8];
    ASSERT_EQ(extract_from_long_buffer(b, out, 5, nullptr, 0), 1); // "0123", position 4

    // In the same pool: the same block, shared by use count.
    EXPECT_EQ(clone_long_buffer(b, pool), b);
    // Gives back the use added by the clone; b itself stays valid.
    qb_mem_free(pool, b);
    EXPECT_EQ(long_buffer_length(b), 10);

    MemHandle *other = qb_mem_alloc_handle(nullptr);
    LongBuffer *c = clone_long_buffer(b, other);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, b);
    EXPECT_EQ(c->owner, other);
    EXPECT_EQ(c->context1, 5);
    EXPECT_EQ(c->position, 4);
    EXPECT_EQ(c->length, 10);
    EXPECT_STREQ(c->area, "driver area");
    EXPECT_STREQ(c->file_name, b->file_name);
    EXPECT_NE(::fileno(c->stream), ::fileno(b->stream));
    // Each reads on from its own position, whatever the other does.
    int32_t length = 0;
    // Both stand at position 4. This moves b to 8, and c must still deliver from 4.
    ASSERT_EQ(extract_from_long_buffer(b, out, 4, &length, 1), 1);
    EXPECT_EQ(std::string(out, 4), "4567");
    ASSERT_EQ(extract_from_long_buffer(c, out, 8, &length, 0), 0);
    EXPECT_STREQ(out, "456789");
    // The clone outlives the original's pool: the file is still open for it.
    qb_mem_release_handle(pool);
    // b went with its pool and must not be used from here on. TearDown releases pool, so it needs
    // a new one.
    pool = qb_mem_alloc_handle(nullptr);
    ASSERT_EQ(rewind_long_buffer(c), 0);
    check_reads(c, false, 16, {{0, "0123456789", 10}});
    qb_mem_release_handle(other);
    EXPECT_EQ(clone_long_buffer(nullptr, pool), nullptr);
}

TEST_F(LongData, NoDescriptorOutlivesItsBuffer) {
    int before = open_descriptors();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 1000; ++i) {
        LongBuffer *b = allocate_long_buffer(pool, 0, 0, profile, -1);
        ASSERT_NE(b, nullptr) << i;
        ASSERT_EQ(append_to_long_buffer(b, "x", 1), 0);
        // Every third buffer also gets a clone in a child pool, whose release must close the
        // clone's own descriptor while the original stays open.
        if (i % 3 == 0) {
            MemHandle *other = qb_mem_alloc_handle(pool);
            ASSERT_NE(clone_long_buffer(b, other), nullptr);
            qb_mem_release_handle(other);
        }
        // Odd buffers are freed singly. The even ones pile up, 50 by each hundredth round, to be
        // closed by the pool's release.
        if (i % 2) qb_mem_free(pool, b);
        if (i % 100 == 99) { // the rest go with the pool
            qb_mem_release_handle(pool);
            pool = qb_mem_alloc_handle(nullptr);
        }
    }
    EXPECT_EQ(open_descriptors(), before);
    // The release routine closes once, however it is reached.
    LongBuffer *b = allocate_long_buffer(pool, 0, 0, profile, -1);
    ASSERT_NE(b, nullptr);
    // Closes the stream and clears it, but the block remains in the pool. Freeing the block below
    // then finds no stream left to close.
    free_long_buffer(b);
    EXPECT_EQ(b->stream, nullptr);
    EXPECT_EQ(append_to_long_buffer(b, "x", 1), -1);
    char out[4];
    EXPECT_EQ(extract_from_long_buffer(b, out, sizeof out, nullptr, 0), -1);
    qb_mem_free(pool, b);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(LongData, AllocationFailuresAreClean) {
    int before = open_descriptors();
    long calls = qbtest::sweep_alloc_failures([&] {
        // The pools are made inside the sweep so that their own allocations fail in turn as well;
        // each later step therefore allows for a null from the one before.
        MemHandle *p = qb_mem_alloc_handle(nullptr);
        MemHandle *q = qb_mem_alloc_handle(nullptr);
        LongBuffer *b = p ? allocate_long_buffer(p, 0, 0, profile, -1) : nullptr;
        if (b) {
            EXPECT_EQ(append_to_long_buffer(b, "abc", 3), 0);
            LongBuffer *c = q ? clone_long_buffer(b, q) : nullptr;
            if (c) {
                EXPECT_EQ(long_buffer_length(c), 3);
            }
        }
        qb_mem_release_handle(q);
        qb_mem_release_handle(p);
    });
    // Two pools and two buffers take at least four allocations, so a smaller count would mean the
    // sweep never got as far as the clone.
    EXPECT_GT(calls, 3);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(LongData, StreamHelpers) {
    FILE *s = open_buffer(profile, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(file_write("hello world", 11, s), 11u);
    FILE *d = file_dup(s);
    ASSERT_NE(d, nullptr);
    // Seeking through d moves s as well, so s reads the five bytes from offset 6, "world".
    EXPECT_EQ(file_seek(d, 6), 0); // one file position for both
    char out[16] = "";
    EXPECT_EQ(file_read(out, sizeof out, s), 5u);
    EXPECT_EQ(std::string(out, 5), "world");
    EXPECT_EQ(file_read(out, sizeof out, s), 0u);
    EXPECT_EQ(file_seek(s, 0), 0);
    // The same the other way round: s was rewound and d reads from the start.
    EXPECT_EQ(file_read(out, 5, d), 5u);
    EXPECT_EQ(std::string(out, 5), "hello");
    EXPECT_EQ(file_seek(s, -1), -1);
    EXPECT_EQ(file_seek(nullptr, 0), -1);
    EXPECT_EQ(file_read(out, 1, nullptr), 0u);
    EXPECT_EQ(file_dup(nullptr), nullptr);
    // Each stream needs its own close; closing the duplicate leaves s to be closed separately.
    EXPECT_EQ(file_close(d), 0);
    EXPECT_EQ(file_close(s), 0);
    EXPECT_EQ(file_close(nullptr), EOF);
}

TEST_F(LongData, BuffersAndClonesInSeveralThreads) {
    constexpr int threads = 6, rounds = 40;
    // One shared buffer, read through a clone per thread at the same time.
    std::string shared_data(20000, '\0');
    // The pattern repeats every 23 bytes and the reads below take 1000, which is no multiple of
    // 23, so a piece that was skipped, repeated or swapped would show.
    for (size_t i = 0; i < shared_data.size(); ++i)
        shared_data[i] = static_cast<char>('A' + i % 23);
    LongBuffer *shared = filled(shared_data);
    ASSERT_NE(shared, nullptr);
    std::vector<MemHandle *> pools(threads);
    std::vector<LongBuffer *> clones(threads);
    for (int t = 0; t < threads; ++t) {
        // Each worker gets a pool of its own, holding both its clone of the shared buffer and the
        // buffers it allocates.
        pools[t] = qb_mem_alloc_handle(nullptr);
        clones[t] = clone_long_buffer(shared, pools[t]);
        ASSERT_NE(clones[t], nullptr);
        ASSERT_EQ(rewind_long_buffer(clones[t]), 0);
    }
    std::vector<std::vector<std::string>> names(threads);
    // Workers write only to the slot of their own index, so these vectors need no lock, and the
    // results are checked after the join.
    std::vector<std::string> failures(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        workers.emplace_back([&, t] {
            // Its own buffers: append in pieces, read back, compare.
            for (int r = 0; r < rounds; ++r) {
                LongBuffer *b = allocate_long_buffer(pools[t], t, r, profile, -1);
                if (!b) {
                    failures[t] = "allocation";
                    return;
                }
                names[t].push_back(b->file_name);
                std::string expected;
                // Pieces grow from 100 to 359 bytes, 1836 in total, so their ends do not line up
                // with the 256-byte reads that follow.
                for (int piece = 0; piece < 8; ++piece) {
                    std::string p(100 + 37 * piece, static_cast<char>('a' + (t + r + piece) % 26));
                    expected += p;
                    if (append_to_long_buffer(b, p.data(), static_cast<int32_t>(p.size())) != 0)
                        failures[t] = "append";
                }
                std::string got;
                char out[257];
                int32_t rc;
                while ((rc = extract_from_long_buffer(b, out, sizeof out, nullptr, 0)) == 1)
                    got += out;
                // The loop stops on the read that returns 0, whose piece is still in out: seven
                // full reads give 1792 bytes and this adds the last 44.
                got += out;
                if (rc != 0 || got != expected) failures[t] = "read back";
                qb_mem_free(pools[t], b);
            }
            // The shared file through its own clone.
            std::string got;
            char out[1000];
            int32_t length = 0;
            while (extract_from_long_buffer(clones[t], out, sizeof out, &length, 1) == 1)
                got.append(out, sizeof out);
            // Binary reads return 0 once the rest fits: after 19 full pieces the twentieth reports
            // length 1000, exactly what it delivered. No NUL is written, so the length is needed
            // here.
            got.append(out, static_cast<size_t>(length));
            if (got != shared_data) failures[t] = "shared read";
        });
    }
    for (std::thread &w : workers)
        w.join();
    // A set drops repeats, so two threads that got the same name would leave it short of 6 * 40 =
    // 240.
    std::set<std::string> distinct;
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        distinct.insert(names[t].begin(), names[t].end());
        qb_mem_release_handle(pools[t]);
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(threads * rounds)) << "every name is new";
}

} // namespace
