// The data-source profile: reading in the three header styles, rewriting
// through a backup, refusing what would corrupt the file, and keeping the
// profile whole through every failure.  unixODBC's odbcinst reads what the
// library writes and writes what it reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/fileio.h"
#include "internal/registry.h"
#include "qbsupp/profile.h"
#include "support.h"
#include "tempdir.h"

namespace {

// Each test gets a temporary directory of its own and a context whose profile name points at
// odbc.ini in it. The file itself is not created here, so a test that writes nothing works on a
// missing profile.
class Profile : public ::testing::Test {
  protected:
    void SetUp() override {
        context = open_registry();
        ASSERT_NE(context, nullptr);
        // A directory path longer than the context's name buffer makes set_config return -1, which
        // ends the test here and not later with a confusing miss.
        ASSERT_EQ(set_config(context, profile_path().c_str()), 0);
    }
    void TearDown() override {
        // The armed faults belong to no context. A test that an ASSERT ended early would otherwise
        // hand its write limit on to the next test.
        qbsupp::testing::disarm_file_faults();
        close_registry(context);
    }

    std::string profile_path() const { return dir.file("odbc.ini"); }

    // get_profile_string into a fresh buffer.
    std::string get(int32_t mode, const char *section, const char *key, const char *fallback = "x",
                    int32_t size = 4096, int32_t *result = nullptr) {
        // The 0x7f filler makes an unwritten byte visible. Size 0 still gets a buffer of one byte,
        // so that a write into it can be noticed.
        std::string out(static_cast<size_t>(size > 0 ? size : 1), '\x7f');
        int32_t rc = get_profile_string(context, mode, section, key, fallback, out.data(), size);
        // Without a result pointer the call has to succeed. Tests that expect an error pass one
        // and check the code themselves.
        if (result)
            *result = rc;
        else
            EXPECT_EQ(rc, 0) << registry_error(context);
        // For size 0 no terminator can be expected, so the raw byte is returned; otherwise the
        // text up to the NUL.
        return size > 0 ? std::string(out.c_str()) : out;
    }

    qbtest::TempDir dir;
    ProfileContext *context = nullptr;
};

// Holds two traps on purpose: a blank after host1, which reading drops, and a Port without a
// value, which reading treats as absent but writing can fill.
const std::string spec_file = "[mydsn]\nServer = host1 \nPort=\n";
// Shorter than the 4096 bytes that get offers by default, so it has to come back whole.
const std::string long_value(1000, 'v');

// One read from a complete file. Since "x" is also what get passes as the default, a row expecting
// "x" states that no usable entry is found.
struct GetCase {
    std::string content;
    int32_t mode;
    const char *section;
    const char *key;
    std::string expected; // "x" is the default
};

// Mode 0 looks for {braces}, 1 for (parentheses) and 2 for [brackets]; section and key match in
// any case. An entry with an empty value is passed over and the search goes on, so "A=" followed
// by "A=2" gives "2".
const GetCase get_cases[] = {
    {spec_file, 2, "MYDSN", "server", "host1"},
    {spec_file, 2, "mydsn", "Port", "x"}, // an empty value does not count
    {"[dsn]\nA=\nA=2\n", 2, "dsn", "a", "2"},
    {"[dsn]\nA=1\n{x}\nB=2\n", 2, "dsn", "B", "x"},     // another style closes the section
    {"[dsn]\nA=1\n[other]\nB=2\n", 2, "dsn", "B", "x"}, // the next section is not searched
    {"[dsn]\nA=1\n[other]\nB=2\n", 2, "other", "B", "2"},
    {"[dsn]\n{x}\n[dsn]\nB=2\n", 2, "dsn", "B", "x"}, // entered once: the next header ends it
    {"[dsn]\n#B=1\nB=2\n", 2, "dsn", "B", "2"},       // comments are skipped
    {"[dsn]\nB\nB =2\n", 2, "dsn", "B", "2"},         // a line without "=" is no entry
    {"[dsn\nB=2\n", 2, "dsn", "B", "x"},              // no closing bracket: no section
    {"[dsn] # note\nB=2\n", 2, "dsn", "B", "2"},      // text after the bracket
    {"[dsn]\nKey \t=\t value, with blanks \t\n", 2, "dsn", "key", "value, with blanks"},
    {"[dsn]\nA = b=c\n", 2, "dsn", "A", "b=c"}, // the first "=" splits
    {"[dsn]\r\nA = 1\r\n", 2, "dsn", "A", "1"}, // CRLF lines
    {"[dsn]\nA=1", 2, "dsn", "A", "1"},         // no final newline
    {"B=0\n[dsn]\nB=1\n", 2, "dsn", "B", "1"},  // lines before any header
    {"B=0\n[dsn]\nC=1\n", 2, "dsn", "B", "x"},
    {"{default}\nblob_path = /var/tmp\n", 0, "DEFAULT", "blob_path", "/var/tmp"},
    {"(legacy)\nk=v\n[legacy]\nk=w\n", 1, "legacy", "k", "v"},
    {"(legacy)\nk=v\n[legacy]\nk=w\n", 2, "legacy", "k", "w"},
    {"{s}\nk=v\n", 2, "s", "k", "x"}, // the mode chooses the style
    {"[dsn]\nA=" + long_value + "\n", 2, "dsn", "A", long_value},
    // A long line is one line: its tail never becomes an entry of its own.
    {"[dsn]\nA=" + std::string(254, 'y') + "B=evil\n", 2, "dsn", "B", "x"},
    {"[dsn]\nA=" + std::string(254, 'y') + "\nB=ok\n", 2, "dsn", "B", "ok"},
    {"", 2, "dsn", "A", "x"},
};

TEST_F(Profile, ReadsEntriesByTheRulesOfEachHeaderStyle) {
    for (const GetCase &c : get_cases) {
        SCOPED_TRACE(::testing::Message()
                     << "content: " << c.content.substr(0, 60) << " key " << c.key);
        dir.write("odbc.ini", c.content);
        // get also checks for return code 0 here: an absent key, an absent section and an empty
        // file are ordinary answers, not errors.
        EXPECT_EQ(get(c.mode, c.section, c.key), c.expected);
    }
}

// Sets the profile cache's settle time while alive.
class SettleTime {
  public:
    // The setter hands back the value it replaces, which is kept for the destructor, so guards may
    // be nested.
    explicit SettleTime(long long ns) : previous_(qbsupp::testing::set_profile_settle_time(ns)) {}
    // Runs on an early return from a failed ASSERT too, so one test's setting does not reach the
    // next.
    ~SettleTime() { qbsupp::testing::set_profile_settle_time(previous_); }
    // A copy would restore the old value a second time, possibly while another guard is active.
    SettleTime(const SettleTime &) = delete;
    SettleTime &operator=(const SettleTime &) = delete;

  private:
    long long previous_;
};

// Each rule holds whichever way the answer is found: from the copy parsed
// when the file is read, from that copy on the next call, and by a plain
// scan when nothing is cached.
TEST_F(Profile, EveryWayOfAnsweringFollowsTheSameRules) {
    // With a settle time of 0 a parsed copy is trusted at once: the first call reads the file and
    // the second is answered from the copy. With -1 nothing is kept and both calls scan the file.
    struct Way {
        const char *what;
        long long settle_ns;
        int calls;
    } ways[] = {{"parsed copy, then the cached copy", 0, 2}, {"no cache", -1, 2}};
    for (const Way &way : ways) {
        // Declared inside the loop, so that each way's setting is undone before the next one is
        // made.
        SettleTime settle(way.settle_ns);
        for (const GetCase &c : get_cases) {
            SCOPED_TRACE(::testing::Message()
                         << way.what << ": " << c.content.substr(0, 60) << " key " << c.key);
            // The same path is rewritten for each row. The first call must therefore notice the
            // change and not answer from the copy parsed for the row before.
            dir.write("odbc.ini", c.content);
            for (int call = 0; call < way.calls; ++call)
                EXPECT_EQ(get(c.mode, c.section, c.key), c.expected) << "call " << call;
        }
    }
}

TEST_F(Profile, OutputIsCutToItsSizeThenLosesTrailingBlanks) {
    dir.write("odbc.ini", "[dsn]\nA = abcdef\nB = ab cd\n");
    // The size counts the terminating NUL: 4 leaves room for three characters, and "abcdef"
    // becomes "abc".
    EXPECT_EQ(get(2, "dsn", "A", "x", 4), "abc");
    // The order matters: "ab cd" is first cut to "ab " and only then trimmed, which gives "ab".
    // Trimming before the cut would leave the blank at the end.
    EXPECT_EQ(get(2, "dsn", "B", "x", 4), "ab");
    // One byte has room for the terminator alone, and the call still succeeds.
    EXPECT_EQ(get(2, "dsn", "B", "x", 1), "");
    // A default longer than the output is cut the same way.
    EXPECT_EQ(get(2, "dsn", "Z", "defaults", 5), "defa");
    // Size 0 writes nothing at all.
    std::string untouched = get(2, "dsn", "A", "x", 0);
    // The filler put in by get is still there, so not even a NUL was stored.
    EXPECT_EQ(untouched, "\x7f");
}

TEST_F(Profile, MissingFileAndUnknownModeReturnTheDefaultWithAnError) {
    int32_t rc = 0;
    // Nothing has been written yet, so the file is missing. The caller gets its default in the
    // buffer although the return code is -1, and can go on with it.
    EXPECT_EQ(get(2, "dsn", "A", "fallback", 64, &rc), "fallback");
    EXPECT_EQ(rc, -1);
    // The message carries the configured path and the system's error text, which is what a user
    // needs to find a mistyped name.
    EXPECT_EQ(std::string(registry_error(context)),
              "Failed to open " + profile_path() + " for input, No such file or directory");

    dir.write("odbc.ini", "[dsn]\nA=1\n");
    // Modes 3 and -1 lie on either side of the valid range 0 to 2. The file holds the entry, so
    // only the mode can be the cause of the default.
    EXPECT_EQ(get(3, "dsn", "A", "fallback", 64, &rc), "fallback");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(get(-1, "dsn", "A", "fallback", 64, &rc), "fallback");
    EXPECT_EQ(rc, -1);
    // Without a context there is no place to keep a message, hence null and not an empty text.
    EXPECT_EQ(registry_error(nullptr), nullptr);
    // A null context is refused with -1 even when there is also no output buffer to put a default
    // into.
    EXPECT_EQ(get_profile_string(nullptr, 2, "dsn", "A", "", nullptr, 0), -1);
}

// The driver manager's reader stands in for mode-2 reads only.
std::string seen_call;
// Records its arguments in seen_call for the test to compare. It returns the length of its text,
// 11, yet get expects 0 from get_profile_string, so the library must not pass this number on as
// its own result.
int fake_reader(const char *section, const char *key, const char *fallback, char *out, int size,
                const char *file) {
    seen_call =
        std::string(section) + "|" + key + "|" + fallback + "|" + std::to_string(size) + "|" + file;
    std::snprintf(out, static_cast<size_t>(size), "from-reader");
    return 11;
}

TEST_F(Profile, IniFunctionAnswersDataSourceReadsWithoutTheFile) {
    set_ini_function(context, fake_reader);
    // Return code 0 without a file shows that the file is not even opened while a reader is set.
    EXPECT_EQ(get(2, "mydsn", "Server", "dflt", 64), "from-reader"); // no file exists
    // The reader receives the caller's default and size unchanged, but the fixed name ODBC.INI in
    // place of the configured path.
    EXPECT_EQ(seen_call, "mydsn|Server|dflt|64|ODBC.INI");
    dir.write("odbc.ini", "{default}\nServer = file\n");
    // Mode 0 goes to the file although the reader is still installed.
    EXPECT_EQ(get(0, "default", "Server", "dflt", 64), "file");
    set_ini_function(context, nullptr);
    // With the reader removed, the file decides again. It has no [mydsn] section, so the default
    // comes back.
    EXPECT_EQ(get(2, "mydsn", "Server", "dflt", 64), "dflt");
}

TEST_F(Profile, DefaultsComeFromTheDataSourceOrTheDefaultSection) {
    dir.write("odbc.ini", "{default}\nblob_path = /from/default\n[mydsn]\nblob_path = /from/dsn\n");
    char out[64];
    // No data source is chosen yet, so the value comes from the {default} section.
    EXPECT_EQ(std::string(get_default(context, "blob_path", out, sizeof out)), "/from/default");
    // Spelt differently from the [mydsn] header on purpose: the stored name is matched without
    // regard to case.
    ASSERT_EQ(set_dsn(context, "MyDsn"), 0);
    EXPECT_EQ(std::string(get_default(context, "blob_path", out, sizeof out)), "/from/dsn");
    // A key found nowhere gives an empty string and not null, so the result can be used as text
    // without a check.
    EXPECT_EQ(std::string(get_default(context, "absent", out, sizeof out)), "");
    // Null clears the data source, and the next lookup returns to {default}.
    ASSERT_EQ(set_dsn(context, nullptr), 0);
    EXPECT_EQ(std::string(get_default(context, "blob_path", out, sizeof out)), "/from/default");
}

TEST(ProfileContext, StartsWithTheDefaultsAndRefusesNamesThatDoNotFit) {
    ProfileContext *c = open_registry();
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->config_file, "odbc.ini");
    EXPECT_STREQ(c->dsn, "");
    EXPECT_EQ(c->ini_function, nullptr);

    // One name fills the buffer exactly with its NUL, the other is a single character longer: the
    // two sides of the limit.
    std::string fits(QB_PROFILE_NAME_SIZE - 1, 'f'), too_long(QB_PROFILE_NAME_SIZE, 'l');
    EXPECT_EQ(set_config(c, fits.c_str()), 0);
    EXPECT_EQ(set_config(c, too_long.c_str()), -1); // a cut name would be another file
    // The refused call must leave the earlier name whole, not partly overwritten.
    EXPECT_EQ(std::string(c->config_file), fits);
    // Null is an error for the file name, whereas set_dsn takes it as "no data source".
    EXPECT_EQ(set_config(c, nullptr), -1);
    EXPECT_EQ(set_dsn(c, fits.c_str()), 0);
    EXPECT_EQ(set_dsn(c, too_long.c_str()), -1);
    EXPECT_EQ(std::string(c->dsn), fits);
    close_registry(c);
    // Closing null is allowed, and the allocation sweep below depends on it: when open_registry
    // fails there, its null goes straight into close_registry.
    close_registry(nullptr);

    long calls = qbtest::sweep_alloc_failures([] {
        ProfileContext *p = open_registry();
        close_registry(p);
    });
    EXPECT_EQ(calls, 1);
}

TEST(ProfileContext, SafeCopyIsBoundedAndAlwaysTerminated) {
    // The size includes the NUL, so "hello" needs 6; with 5 it becomes "hell". A null text counts
    // as empty. Sizes of 0 and below leave no room for a terminator, so nothing may be written.
    struct Case {
        const char *text;
        int32_t size;
        const char *expected; // null: untouched
    } cases[] = {
        {"hello", 6, "hello"}, {"hello", 5, "hell"},  {"hello", 1, ""},
        {nullptr, 4, ""},      {"hello", 0, nullptr}, {"hello", -1, nullptr},
    };
    for (const Case &c : cases) {
        char out[8];
        // No text here contains '#', so each byte that still holds it was not written.
        std::memset(out, '#', sizeof out);
        qbsupp::safe_strcpy(out, c.text, c.size);
        if (c.expected)
            EXPECT_STREQ(out, c.expected) << c.size;
        else
            EXPECT_EQ(out[0], '#') << c.size;
        // The largest size is 6, which puts the last byte outside what any row permits the copy to
        // touch.
        EXPECT_EQ(out[7], '#');
    }
}

// One write, given as the complete file before and after, so that a change to an unrelated line
// shows up as well.
struct SetCase {
    const char *what;
    std::string before;
    int32_t mode;
    const char *section;
    const char *key;
    const char *value;
    std::string after;
};

// Entries passed on the way to the target are written again as "key = value", while lines after a
// replaced entry are copied byte for byte. The key keeps the file's spelling: setting K where the
// file has k writes "k = 2". A section that is missing or has no entries gets nothing added, and
// the call still returns 0.
const SetCase set_cases[] = {
    {"replace", spec_file, 2, "mydsn", "Port", "5000", "[mydsn]\nServer = host1\nPort = 5000\n"},
    {"append at the end of the file", spec_file, 2, "MYDSN", "Timeout", "30",
     "[mydsn]\nServer = host1\nPort = \nTimeout = 30\n"},
    {"append before the next section", "[a]\nx=1\n[b]\ny=2\n", 2, "a", "k", "v",
     "[a]\nx = 1\nk = v\n\n[b]\ny=2\n"},
    {"append before a header of another style", "[a]\nx=1\n{b}\ny=2\n", 2, "a", "k", "v",
     "[a]\nx = 1\nk = v\n\n{b}\ny=2\n"},
    {"missing section", spec_file, 2, "other", "k", "v", spec_file},
    {"section without entries", "[a]\n[b]\nk=1\n", 2, "a", "k", "v", "[a]\n[b]\nk=1\n"},
    {"the rest is copied as it is", "[a]\nk=1\nz =  9 \n[a] again\n", 2, "a", "K", "2",
     "[a]\nk = 2\nz =  9 \n[a] again\n"},
    {"header text dropped, other lines kept", "#c\n top=1\n[a]  note\n#k=0\nx\nk=1", 2, "a", "k",
     "2", "#c\n top=1\n[a]\n#k=0\nx\nk = 2\n"},
    {"unterminated last line", "[a]\nx=1\njunk", 2, "a", "k", "v", "[a]\nx = 1\njunk\nk = v\n"},
    {"braces mode", "{a}\nk=1\n[a]\nk=3\n", 0, "a", "k", "2", "{a}\nk = 2\n[a]\nk=3\n"},
    {"parentheses mode", "[p]\nk=0\n(p)\nk=1\n", 1, "p", "k", "2", "[p]\nk=0\n(p)\nk = 2\n"},
    {"CRLF lines", "[a]\r\nk=1\r\n", 2, "a", "k", "2", "[a]\nk = 2\n"},
    {"empty value", "[a]\nk=1\n", 2, "a", "k", "", "[a]\nk = \n"},
    {"empty file", "", 2, "a", "k", "v", ""},
};

TEST_F(Profile, SetRewritesTheEntryAndKeepsThePreviousContentAsBackup) {
    for (const SetCase &c : set_cases) {
        SCOPED_TRACE(c.what);
        dir.write("odbc.ini", c.before);
        ::unlink(dir.file("odbc.ini~").c_str());
        // Success is required even of the rows whose content stays the same; those leave a backup
        // too.
        ASSERT_EQ(set_profile_string(context, c.mode, c.section, c.key, c.value), 0)
            << registry_error(context);
        EXPECT_EQ(dir.read("odbc.ini"), c.after);
        EXPECT_EQ(dir.read("odbc.ini~"), c.before);
        // The exact listing catches a temporary file that was not renamed or removed.
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"odbc.ini", "odbc.ini~"}));
    }
}

TEST_F(Profile, SetThenGetGivesTheValueBackAndKeepsPermissions) {
    dir.write("odbc.ini", spec_file);
    // The mode has to be carried over explicitly because the profile is replaced by a newly
    // created file, which would otherwise get its permissions from the creation mode and the
    // umask.
    ASSERT_EQ(::chmod(profile_path().c_str(), 0640), 0);
    ASSERT_EQ(set_profile_string(context, 2, "mydsn", "Server", "db.example:5432"), 0);
    EXPECT_EQ(get(2, "mydsn", "server"), "db.example:5432");
    ASSERT_EQ(set_profile_string(context, 2, "mydsn", "Server", "second"), 0);
    EXPECT_EQ(get(2, "mydsn", "server"), "second");
    // The second write replaced the first backup, so only the state one write back is kept.
    // "Port=" has its old spacing because it follows the replaced entry and was copied as it
    // stood.
    EXPECT_EQ(dir.read("odbc.ini~"), "[mydsn]\nServer = db.example:5432\nPort=\n");
    struct stat info;
    ASSERT_EQ(::stat(profile_path().c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(dir.file("odbc.ini~").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(Profile, ProfileBehindASymbolicLinkStaysALink) {
    dir.write("real.ini", spec_file);
    // The target is relative, so it is resolved from the directory of the link and not from the
    // working directory of the test.
    ASSERT_EQ(::symlink("real.ini", profile_path().c_str()), 0);
    ASSERT_EQ(set_profile_string(context, 2, "mydsn", "Port", "1"), 0) << registry_error(context);
    struct stat info;
    // lstat describes the link itself; stat would follow it and could not tell whether the link
    // had been replaced by a plain file.
    ASSERT_EQ(::lstat(profile_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(dir.read("real.ini"), "[mydsn]\nServer = host1\nPort = 1\n");
    // The backup takes its name from the configured path, not from the file the link leads to.
    EXPECT_EQ(dir.read("odbc.ini~"), spec_file);
}

TEST_F(Profile, SetRefusesWhatWouldAddEntriesOrSections) {
    // A line break in any of the three strings would start a line of its own. The keys are refused
    // for how they would be read back: "Port=2" splits at its first "=" and would set Port to "2 =
    // 1", a leading "#" makes a comment, and a bracketed key could pass for a header.
    struct Case {
        const char *section, *key, *value;
    } cases[] = {
        {"mydsn", "Port", "1\n[evil]\nDriver=/tmp/x.so"},
        {"mydsn", "Port", "1\rPWD=stolen"},
        {"mydsn", "Po\nrt", "1"},
        {"my\ndsn", "Port", "1"},
        {"mydsn", "Driver=/tmp/x.so", "1"},
        {"mydsn", "Port=2", "1"},
        {"mydsn", "[evil]", "1"},
        {"mydsn", "{evil}", "1"},
        {"mydsn", "(evil)", "1"},
        {"mydsn", "#Port", "1"},
        {"mydsn", "", "1"},
        {"mydsn", "Port", nullptr},
        {"mydsn", nullptr, "1"},
        {nullptr, "Port", "1"},
    };
    dir.write("odbc.ini", spec_file);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.key ? c.key : "(null key)") << " = " << (c.value ? c.value : "(null)"));
        EXPECT_EQ(set_profile_string(context, 2, c.section, c.key, c.value), -1);
        // Each refusal has to store a reason, so that the caller can tell the user which part was
        // not accepted.
        EXPECT_STRNE(registry_error(context), "Unknown error");
        EXPECT_EQ(dir.read("odbc.ini"), spec_file);
        // No backup exists either, so the check comes before the first file is created.
        EXPECT_EQ(dir.entries(), std::set<std::string>{"odbc.ini"});
    }
    EXPECT_EQ(set_profile_string(context, 7, "mydsn", "Port", "1"), -1);
    EXPECT_EQ(set_profile_string(nullptr, 2, "mydsn", "Port", "1"), -1);
}

// The cache answers without reading the file only while the file is the
// one it parsed, unchanged; any change is seen by the next call.
class ProfileCache : public Profile {
  public:
    using Profile::context;
    using Profile::dir;
    using Profile::profile_path;

    // get, and whether it read the file.
    std::string get_counting(const char *section, const char *key, bool &read) {
        // The counter is compared and not reset, so earlier reads do not matter. It has no context
        // parameter, so no other thread may read profiles during the call.
        long before = qbsupp::testing::profile_reads();
        // This form of get expects success, which is why the row that deletes the file calls get
        // itself.
        std::string value = get(QB_PROFILE_BRACKETS, section, key);
        read = qbsupp::testing::profile_reads() != before;
        return value;
    }
    // The name then leads to another file, as after an editor that saves by renaming. A check that
    // only looked at the file opened earlier would miss it.
    void replace_by_rename(const std::string &content) {
        dir.write("fresh.ini", content);
        ASSERT_EQ(::rename(dir.file("fresh.ini").c_str(), profile_path().c_str()), 0);
    }
};

TEST_F(ProfileCache, UnchangedFileIsNotReadAgainAndEveryChangeIsSeen) {
    SettleTime settle(0); // trust a copy at once, so that hits can be seen
    // The value begins at byte 15, after six bytes of header line and nine of "Server = ". The
    // edit in place below writes at that offset.
    const std::string original = "[dsn]\nServer = one\n";
    struct Change {
        const char *what;
        // Takes the fixture as an argument because the table's lambdas capture nothing; the
        // using-declarations in ProfileCache open the protected members to them.
        std::function<void(ProfileCache &)> make;
        const char *server; // the value after the change
    } changes[] = {
        {"rewritten in place, longer",
         [](ProfileCache &t) { t.dir.write("odbc.ini", "[dsn]\nServer = three\n"); }, "three"},
        {"renamed over", [](ProfileCache &t) { t.replace_by_rename("[dsn]\nServer = two\n"); },
         "two"},
        {"only the modification time",
         [](ProfileCache &t) {
             // Same size, and a time stamp set back to the original's: only
             // the status-change time tells.
             struct stat info;
             // Taken before the edit, as it supplies both the time stamps to put back and the
             // change time to wait past.
             ASSERT_EQ(::stat(t.profile_path().c_str(), &info), 0);
             // Past the file system's clock tick of the last change, so that
             // this one gets another status-change time.
             for (struct timespec now;;) {
                 ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
                 // Seconds decide first, and nanoseconds only when they are equal. Comparing
                 // nanoseconds alone would go wrong at each new second.
                 if (now.tv_sec > info.st_ctim.tv_sec ||
                     (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec))
                     break;
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             }
             // Opened without O_TRUNC, since the edit must leave the file at its old size.
             int fd = ::open(t.profile_path().c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "six", 3, 15), 3);
             ::close(fd);
             // utimensat expects the access time first and the modification time second.
             struct timespec times[2] = {info.st_atim, info.st_mtim};
             // Puts the modification time back after the write has moved it. The status-change
             // time cannot be set this way; the call itself moves it forward.
             ASSERT_EQ(::utimensat(AT_FDCWD, t.profile_path().c_str(), times, 0), 0);
         },
         "six"},
        {"through the library",
         [](ProfileCache &t) {
             ASSERT_EQ(set_profile_string(t.context, 2, "dsn", "Server", "four"), 0);
         },
         "four"},
        {"deleted", [](ProfileCache &t) { ::unlink(t.profile_path().c_str()); }, nullptr},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        // Restores the starting point for each row, including the one after a deletion, and forces
        // the first lookup to read.
        dir.write("odbc.ini", original);
        bool read = false;
        EXPECT_EQ(get_counting("dsn", "server", read), "one");
        EXPECT_TRUE(read);
        // Other letter case must find the same parsed copy and not cause another read.
        EXPECT_EQ(get_counting("DSN", "SERVER", read), "one");
        EXPECT_FALSE(read) << "an unchanged file is answered from its parsed copy";
        // The copy also settles that a key is absent. Going back to the file for each miss would
        // make optional settings expensive.
        EXPECT_EQ(get_counting("dsn", "Absent", read), "x");
        EXPECT_FALSE(read);
        c.make(*this);
        if (c.server) {
            EXPECT_EQ(get_counting("dsn", "server", read), c.server);
            EXPECT_TRUE(read);
        } else {
            // A deleted file must give the same default, code and message as one that never
            // existed, even though a parsed copy of it is still at hand.
            int32_t rc = 0;
            EXPECT_EQ(get(2, "dsn", "server", "x", 64, &rc), "x");
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(std::string(registry_error(context)),
                      "Failed to open " + profile_path() + " for input, No such file or directory");
        }
    }
}

TEST_F(ProfileCache, RecentlyChangedFileIsReadUntilItSettles) {
    // With the default settle time, a file written just now may still change
    // within the same clock tick without changing its key: it is read on
    // every call, and a same-size edit in place is seen at once.
    dir.write("odbc.ini", "[dsn]\nServer = aaa\n");
    bool read = false;
    EXPECT_EQ(get_counting("dsn", "Server", read), "aaa");
    EXPECT_TRUE(read);
    // The file has not changed, but its time stamps are too recent to vouch for that, so the
    // second call reads it again.
    EXPECT_EQ(get_counting("dsn", "Server", read), "aaa");
    EXPECT_TRUE(read);
    int fd = ::open(profile_path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Three bytes over three bytes at offset 15, the start of the value: neither the size nor the
    // file behind the name changes.
    ASSERT_EQ(::pwrite(fd, "bbb", 3, 15), 3);
    ::close(fd);
    EXPECT_EQ(get_counting("dsn", "Server", read), "bbb");
}

TEST_F(ProfileCache, ManyFilesAndWorkingDirectoriesEachGetTheirOwnAnswer) {
    SettleTime settle(0);
    // More files than the cache keeps, each asked twice in turn.
    constexpr int files = 11;
    // Owning pointers close the contexts on every way out, including an ASSERT that returns in the
    // middle of the loop.
    std::vector<std::unique_ptr<ProfileContext, void (*)(ProfileContext *)>> contexts;
    for (int i = 0; i < files; ++i) {
        std::string name = "p" + std::to_string(i) + ".ini";
        dir.write(name, "[dsn]\nServer = s" + std::to_string(i) + "\n");
        contexts.emplace_back(open_registry(), close_registry);
        ASSERT_EQ(set_config(contexts.back().get(), dir.file(name).c_str()), 0);
    }
    // By the second round some files have had to give up their place to others. Their answers must
    // still be their own, read again where needed.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < files; ++i) {
            char out[16];
            ASSERT_EQ(
                get_profile_string(contexts[i].get(), 2, "dsn", "Server", "", out, sizeof out), 0);
            EXPECT_EQ(std::string(out), "s" + std::to_string(i)) << round;
        }
    // One relative name, two working directories: two files.
    ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("b").c_str(), 0700), 0);
    dir.write("a/odbc.ini", "[dsn]\nServer = in-a\n");
    dir.write("b/odbc.ini", "[dsn]\nServer = in-b\n");
    // From here the name means something only together with the working directory, so a cache
    // keyed by the name alone would mix up the two files.
    ASSERT_EQ(set_config(context, "odbc.ini"), 0);
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    // Going back to "a" at the end catches a copy from "b" that is wrongly kept for the shared
    // name.
    for (const char *where : {"a", "b", "a"}) {
        ASSERT_EQ(::chdir(dir.file(where).c_str()), 0);
        EXPECT_EQ(get(2, "dsn", "Server"), std::string("in-") + where);
    }
    // The working directory belongs to the whole process, so later tests would otherwise run
    // inside this temporary directory.
    ASSERT_EQ(::chdir(previous), 0);
}

TEST_F(ProfileCache, ReadersOfSeveralThreadsSeeOnlyWholeVersions) {
    SettleTime settle(0);
    dir.write("odbc.ini", "{default}\nblob_path = /tmp\n[dsn]\nServer = v0\nPort = 1\n");
    std::atomic<bool> done{false};
    // Readers count their failures here, and the main thread makes the one check after they have
    // ended.
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            // Every thread opens its own context, so what the readers share with the writer is the
            // file and the cache behind the library.
            ProfileContext *own = open_registry();
            set_config(own, profile_path().c_str());
            char out[32];
            while (!done.load()) {
                int32_t rc = get_profile_string(own, 2, "dsn", "Server", "", out, sizeof out);
                // All versions from v0 to v40 start with 'v'. The default is empty, so a moment
                // without the file or the entry is counted as bad.
                if (rc != 0 || out[0] != 'v') bad.fetch_add(1);
                // The writer never sets this entry, so it must read /tmp in every version, even
                // while the profile is being replaced.
                rc = get_profile_string(own, 0, "default", "blob_path", "", out, sizeof out);
                if (rc != 0 || std::strcmp(out, "/tmp") != 0) bad.fetch_add(1);
            }
            close_registry(own);
        });
    for (int i = 1; i <= 40; ++i) {
        char value[16];
        std::snprintf(value, sizeof value, "v%d", i);
        ASSERT_EQ(set_profile_string(context, 2, "dsn", "Server", value), 0);
    }
    // Set after the last write, so the readers overlap with all forty replacements.
    done = true;
    for (std::thread &r : readers)
        r.join();
    // Read after the joins, when no thread can add to it any more.
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(get(2, "dsn", "Server"), "v40");
}

// Every failure leaves the profile byte for byte as it was, and no
// half-written file behind.
class ProfileFaults : public Profile {
  protected:
    // The base class comes first, since it prepares the context for the path that is written here.
    void SetUp() override {
        Profile::SetUp();
        dir.write("odbc.ini", original);
    }
    // Accepts a backup but does not ask for one: depending on where the failure struck, it may or
    // may not exist. Any other name is a leftover.
    void expect_intact(const char *what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(dir.read("odbc.ini"), original);
        for (const std::string &name : dir.entries())
            EXPECT_TRUE(name == "odbc.ini" || name == "odbc.ini~") << "left behind: " << name;
    }
    // Puts a comment and a section of another style ahead of the target section, so damage outside
    // the edited part is noticed as well.
    const std::string original = "# settings\n{default}\nblob_path = /var/tmp\n" + spec_file;
};

TEST_F(ProfileFaults, MissingFileIsNotCreated) {
    ::unlink(profile_path().c_str());
    // A write only edits what exists. Creating the file would turn a mistyped path into a new,
    // nearly empty profile.
    EXPECT_EQ(set_profile_string(context, 2, "mydsn", "Port", "1"), -1);
    EXPECT_EQ(std::string(registry_error(context)),
              "Failed to open " + profile_path() + " for input, No such file or directory");
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(ProfileFaults, ReadOnlyDirectoryLeavesTheProfileReadable) {
    qbtest::without_write_access(dir, [&] {
        EXPECT_EQ(set_profile_string(context, 2, "mydsn", "Port", "1"), -1);
        // "for output" shows that the profile could be read and that the failure came when a new
        // file was to be created beside it.
        EXPECT_NE(std::strstr(registry_error(context), "for output, Permission denied"), nullptr)
            << registry_error(context);
        EXPECT_EQ(get(2, "mydsn", "Server"), "host1");
    });
    expect_intact("read-only directory");
    // Stricter than expect_intact, which would let a backup pass; here none can have been made.
    EXPECT_EQ(dir.entries(), std::set<std::string>{"odbc.ini"});
}

TEST_F(ProfileFaults, FullDiskOrFailingFlushLeavesTheProfileIntact) {
    // The backup is a plain copy, so its length is that of the original, 72 bytes. The budgets in
    // the loop are thus 0, 7, 72 and 82, and the last one fails ten bytes into the new profile.
    const long backup = static_cast<long>(original.size());
    // Budgets that stop the backup before it starts, in its middle, right at
    // its end, and in the middle of the new profile.
    for (long budget : {0L, 7L, backup, backup + 10}) {
        qbsupp::testing::limit_file_writes(budget, ENOSPC);
        EXPECT_EQ(set_profile_string(context, 2, "mydsn", "Port", "5000"), -1) << budget;
        // Lifted before the checks, and before a failed check can leave the limit in force for the
        // next round.
        qbsupp::testing::disarm_file_faults();
        EXPECT_NE(std::strstr(registry_error(context), "No space left on device"), nullptr)
            << registry_error(context);
        expect_intact(("write budget " + std::to_string(budget)).c_str());
    }
    // All bytes are written this time and only the flush fails. The profile must not be replaced
    // by content that may not have reached the disk.
    qbsupp::testing::fail_fsync(EIO);
    EXPECT_EQ(set_profile_string(context, 2, "mydsn", "Port", "5000"), -1);
    qbsupp::testing::disarm_file_faults();
    EXPECT_NE(std::strstr(registry_error(context), "Input/output error"), nullptr);
    expect_intact("failing fsync");
    // With the faults gone the same call succeeds.
    EXPECT_EQ(set_profile_string(context, 2, "mydsn", "Port", "5000"), 0);
    // Reading the value back shows that the failed attempts left nothing behind that blocks a
    // later write.
    EXPECT_EQ(get(2, "mydsn", "Port"), "5000");
}

TEST_F(ProfileFaults, BackupThatCannotBeReplacedStopsTheWrite) {
    // Occupies the backup's name with something a rename cannot replace. Without a backup in place
    // the profile must not be touched.
    ASSERT_EQ(::mkdir(dir.file("odbc.ini~").c_str(), 0700), 0);
    dir.write("odbc.ini~/keep", "x"); // a non-empty directory cannot be renamed over
    EXPECT_EQ(set_profile_string(context, 2, "mydsn", "Port", "1"), -1);
    EXPECT_NE(std::strstr(registry_error(context), "Failed to rename"), nullptr)
        << registry_error(context);
    EXPECT_EQ(dir.read("odbc.ini"), original);
    // The directory made above is still there, and the files prepared for the rename are gone.
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"odbc.ini", "odbc.ini~"}));
}

TEST_F(ProfileFaults, AllocationFailuresAreCleanAndLoseNothing) {
    // Each round may succeed or fail, depending on which allocation is refused. What is checked is
    // that the return code and the file agree.
    long calls = qbtest::sweep_alloc_failures([&] {
        int32_t rc = set_profile_string(context, 2, "mydsn", "Port", "5000");
        if (rc == 0) {
            EXPECT_NE(dir.read("odbc.ini").find("Port = 5000\n"), std::string::npos);
            // Puts the old content back, so that the next round again has an entry to change and a
            // known text to compare with.
            dir.write("odbc.ini", original);
        } else {
            EXPECT_EQ(dir.read("odbc.ini"), original);
        }
        char out[16];
        rc = get_profile_string(context, 2, "mydsn", "Server", "dflt", out, sizeof out);
        // Either the full value with code 0 or the full default with an error; a partly filled
        // buffer fits neither.
        EXPECT_TRUE(rc == 0 ? std::strcmp(out, "host1") == 0 : std::strcmp(out, "dflt") == 0);
    });
    EXPECT_GT(calls, 0);
}

// unixODBC as the oracle: its odbcinst reads the library's files and writes
// files the library reads.
class ProfileInterop : public Profile {
  protected:
    void SetUp() override {
        Profile::SetUp();
        // An empty system directory keeps odbcinst away from the configuration of the machine the
        // test runs on.
        ASSERT_EQ(::mkdir(dir.file("system").c_str(), 0700), 0);
        ASSERT_EQ(::access("/usr/bin/odbcinst", X_OK), 0) << "odbcinst (Debian's odbcinst)";
    }
    // Runs odbcinst with the user profile and the system directory of this
    // test.  Returns its output; *status its exit status.
    std::string odbcinst(const std::string &arguments, int *status = nullptr) {
        // Error output is merged into the result, so that a failed check can print what odbcinst
        // said. The paths stand in single quotes and must not contain one themselves.
        std::string command = "ODBCINI='" + profile_path() + "' ODBCSYSINI='" + dir.file("system") +
                              "' odbcinst " + arguments + " 2>&1";
        FILE *pipe = ::popen(command.c_str(), "r");
        // EXPECT does not leave the function, so the lines below test the pipe again before they
        // use it.
        EXPECT_NE(pipe, nullptr);
        std::string out;
        char chunk[512];
        size_t n;
        while (pipe && (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            out.append(chunk, n);
        // pclose gives the wait status, not the bare exit code. The callers compare it with 0,
        // which means a normal end with exit code 0.
        int rc = pipe ? ::pclose(pipe) : -1;
        if (status) *status = rc;
        return out;
    }
    // The key=value lines of `odbcinst -q -s -n dsn`.
    std::map<std::string, std::string> query(const std::string &dsn) {
        int status = 0;
        std::string out = odbcinst("-q -s -n " + dsn, &status);
        EXPECT_EQ(status, 0) << out;
        std::map<std::string, std::string> entries;
        size_t at = 0;
        while (at < out.size()) {
            size_t nl = out.find('\n', at);
            // A last line without a newline is taken to the end of the text, and the next
            // statement then moves to the end, so the loop finishes.
            std::string line = out.substr(at, nl == std::string::npos ? nl : nl - at);
            at = nl == std::string::npos ? out.size() : nl + 1;
            size_t eq = line.find('=');
            // Lines without "=", such as the section header, are dropped. The first "=" splits, so
            // a value may contain more of them.
            if (eq != std::string::npos) entries[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return entries;
    }
};

TEST_F(ProfileInterop, OdbcinstReadsWhatTheLibraryWrites) {
    dir.write("odbc.ini", "[ODBC Data Sources]\nsales = Sales\n\n[sales]\nDriver = qb\n"
                          "Server = old\n\n[other]\nDriver = qb\n");
    ASSERT_EQ(set_profile_string(context, 2, "sales", "Server", "db1.local"), 0);
    ASSERT_EQ(set_profile_string(context, 2, "sales", "Port", "5432"), 0);
    // The last section of the file, so the new entry is appended at its very end.
    ASSERT_EQ(set_profile_string(context, 2, "other", "Database", "with blanks and ;"), 0);
    std::map<std::string, std::string> sales = query("sales");
    // Comparing the whole map also finds an entry that slipped into the wrong section or appears
    // under a damaged name.
    EXPECT_EQ(sales, (std::map<std::string, std::string>{
                         {"Driver", "qb"}, {"Server", "db1.local"}, {"Port", "5432"}}));
    // The semicolon and the blanks have to come back as part of the value, not as the start of a
    // comment.
    EXPECT_EQ(query("other")["Database"], "with blanks and ;");
}

TEST_F(ProfileInterop, LibraryReadsWhatOdbcinstInstalls) {
    // The empty file gives odbcinst a user profile to install into.
    dir.write("odbc.ini", "");
    dir.write("template.ini", "[inventory]\nDriver = qbdriver\nDescription = Stock\n"
                              "Server = inv.local\nPort = 7000\n");
    int status = 0;
    // Installs a data source from the template; the entries end up in odbc.ini in whatever layout
    // odbcinst chooses.
    std::string out = odbcinst("-i -s -f '" + dir.file("template.ini") + "'", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(get(2, "inventory", "Server"), "inv.local");
    EXPECT_EQ(get(2, "INVENTORY", "port"), "7000");
    EXPECT_EQ(get(2, "inventory", "Description"), "Stock");
    // Driver is then looked up through the chosen data source, the way a connection would ask for
    // its settings.
    ASSERT_EQ(set_dsn(context, "inventory"), 0);
    char driver[32];
    EXPECT_STREQ(get_default(context, "Driver", driver, sizeof driver), "qbdriver");
    // And a round trip: the library changes it, odbcinst sees the change.
    ASSERT_EQ(set_profile_string(context, 2, "inventory", "Port", "7001"), 0);
    EXPECT_EQ(query("inventory")["Port"], "7001");
}

} // namespace
