// The data-source profile: reading in the three header styles, rewriting
// through a backup, refusing what would corrupt the file, and keeping the
// profile whole through every failure.  unixODBC's odbcinst reads what the
// library writes and writes what it reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "internal/fileio.h"
#include "internal/registry.h"
#include "qbsupp/profile.h"
#include "support.h"
#include "tempdir.h"

namespace {

class Profile : public ::testing::Test {
  protected:
    void SetUp() override {
        context = open_registry();
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(set_config(context, profile_path().c_str()), 0);
    }
    void TearDown() override {
        qbsupp::testing::disarm_file_faults();
        close_registry(context);
    }

    std::string profile_path() const { return dir.file("odbc.ini"); }

    // get_profile_string into a fresh buffer.
    std::string get(int32_t mode, const char *section, const char *key, const char *fallback = "x",
                    int32_t size = 4096, int32_t *result = nullptr) {
        std::string out(static_cast<size_t>(size > 0 ? size : 1), '\x7f');
        int32_t rc = get_profile_string(context, mode, section, key, fallback, out.data(), size);
        if (result)
            *result = rc;
        else
            EXPECT_EQ(rc, 0) << registry_error(context);
        return size > 0 ? std::string(out.c_str()) : out;
    }

    qbtest::TempDir dir;
    ProfileContext *context = nullptr;
};

const std::string spec_file = "[mydsn]\nServer = host1 \nPort=\n";
const std::string long_value(1000, 'v');

struct GetCase {
    std::string content;
    int32_t mode;
    const char *section;
    const char *key;
    std::string expected; // "x" is the default
};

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
        EXPECT_EQ(get(c.mode, c.section, c.key), c.expected);
    }
}

TEST_F(Profile, OutputIsCutToItsSizeThenLosesTrailingBlanks) {
    dir.write("odbc.ini", "[dsn]\nA = abcdef\nB = ab cd\n");
    EXPECT_EQ(get(2, "dsn", "A", "x", 4), "abc");
    EXPECT_EQ(get(2, "dsn", "B", "x", 4), "ab");
    EXPECT_EQ(get(2, "dsn", "B", "x", 1), "");
    // A default longer than the output is cut the same way.
    EXPECT_EQ(get(2, "dsn", "Z", "defaults", 5), "defa");
    // Size 0 writes nothing at all.
    std::string untouched = get(2, "dsn", "A", "x", 0);
    EXPECT_EQ(untouched, "\x7f");
}

TEST_F(Profile, MissingFileAndUnknownModeReturnTheDefaultWithAnError) {
    int32_t rc = 0;
    EXPECT_EQ(get(2, "dsn", "A", "fallback", 64, &rc), "fallback");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(std::string(registry_error(context)),
              "Failed to open " + profile_path() + " for input, No such file or directory");

    dir.write("odbc.ini", "[dsn]\nA=1\n");
    EXPECT_EQ(get(3, "dsn", "A", "fallback", 64, &rc), "fallback");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(get(-1, "dsn", "A", "fallback", 64, &rc), "fallback");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(registry_error(nullptr), nullptr);
    EXPECT_EQ(get_profile_string(nullptr, 2, "dsn", "A", "", nullptr, 0), -1);
}

// The driver manager's reader stands in for mode-2 reads only.
std::string seen_call;
int fake_reader(const char *section, const char *key, const char *fallback, char *out, int size,
                const char *file) {
    seen_call =
        std::string(section) + "|" + key + "|" + fallback + "|" + std::to_string(size) + "|" + file;
    std::snprintf(out, static_cast<size_t>(size), "from-reader");
    return 11;
}

TEST_F(Profile, IniFunctionAnswersDataSourceReadsWithoutTheFile) {
    set_ini_function(context, fake_reader);
    EXPECT_EQ(get(2, "mydsn", "Server", "dflt", 64), "from-reader"); // no file exists
    EXPECT_EQ(seen_call, "mydsn|Server|dflt|64|ODBC.INI");
    dir.write("odbc.ini", "{default}\nServer = file\n");
    EXPECT_EQ(get(0, "default", "Server", "dflt", 64), "file");
    set_ini_function(context, nullptr);
    EXPECT_EQ(get(2, "mydsn", "Server", "dflt", 64), "dflt");
}

TEST_F(Profile, DefaultsComeFromTheDataSourceOrTheDefaultSection) {
    dir.write("odbc.ini", "{default}\nblob_path = /from/default\n[mydsn]\nblob_path = /from/dsn\n");
    char out[64];
    EXPECT_EQ(std::string(get_default(context, "blob_path", out, sizeof out)), "/from/default");
    ASSERT_EQ(set_dsn(context, "MyDsn"), 0);
    EXPECT_EQ(std::string(get_default(context, "blob_path", out, sizeof out)), "/from/dsn");
    EXPECT_EQ(std::string(get_default(context, "absent", out, sizeof out)), "");
    ASSERT_EQ(set_dsn(context, nullptr), 0);
    EXPECT_EQ(std::string(get_default(context, "blob_path", out, sizeof out)), "/from/default");
}

TEST(ProfileContext, StartsWithTheDefaultsAndRefusesNamesThatDoNotFit) {
    ProfileContext *c = open_registry();
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->config_file, "odbc.ini");
    EXPECT_STREQ(c->dsn, "");
    EXPECT_EQ(c->ini_function, nullptr);

    std::string fits(QB_PROFILE_NAME_SIZE - 1, 'f'), too_long(QB_PROFILE_NAME_SIZE, 'l');
    EXPECT_EQ(set_config(c, fits.c_str()), 0);
    EXPECT_EQ(set_config(c, too_long.c_str()), -1); // a cut name would be another file
    EXPECT_EQ(std::string(c->config_file), fits);
    EXPECT_EQ(set_config(c, nullptr), -1);
    EXPECT_EQ(set_dsn(c, fits.c_str()), 0);
    EXPECT_EQ(set_dsn(c, too_long.c_str()), -1);
    EXPECT_EQ(std::string(c->dsn), fits);
    close_registry(c);
    close_registry(nullptr);

    long calls = qbtest::sweep_alloc_failures([] {
        ProfileContext *p = open_registry();
        close_registry(p);
    });
    EXPECT_EQ(calls, 1);
}

TEST(ProfileContext, SafeCopyIsBoundedAndAlwaysTerminated) {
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
        std::memset(out, '#', sizeof out);
        qbsupp::safe_strcpy(out, c.text, c.size);
        if (c.expected)
            EXPECT_STREQ(out, c.expected) << c.size;
        else
            EXPECT_EQ(out[0], '#') << c.size;
        EXPECT_EQ(out[7], '#');
    }
}

struct SetCase {
    const char *what;
    std::string before;
    int32_t mode;
    const char *section;
    const char *key;
    const char *value;
    std::string after;
};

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
        ASSERT_EQ(set_profile_string(context, c.mode, c.section, c.key, c.value), 0)
            << registry_error(context);
        EXPECT_EQ(dir.read("odbc.ini"), c.after);
        EXPECT_EQ(dir.read("odbc.ini~"), c.before);
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"odbc.ini", "odbc.ini~"}));
    }
}

TEST_F(Profile, SetThenGetGivesTheValueBackAndKeepsPermissions) {
    dir.write("odbc.ini", spec_file);
    ASSERT_EQ(::chmod(profile_path().c_str(), 0640), 0);
    ASSERT_EQ(set_profile_string(context, 2, "mydsn", "Server", "db.example:5432"), 0);
    EXPECT_EQ(get(2, "mydsn", "server"), "db.example:5432");
    ASSERT_EQ(set_profile_string(context, 2, "mydsn", "Server", "second"), 0);
    EXPECT_EQ(get(2, "mydsn", "server"), "second");
    EXPECT_EQ(dir.read("odbc.ini~"), "[mydsn]\nServer = db.example:5432\nPort=\n");
    struct stat info;
    ASSERT_EQ(::stat(profile_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(dir.file("odbc.ini~").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(Profile, ProfileBehindASymbolicLinkStaysALink) {
    dir.write("real.ini", spec_file);
    ASSERT_EQ(::symlink("real.ini", profile_path().c_str()), 0);
    ASSERT_EQ(set_profile_string(context, 2, "mydsn", "Port", "1"), 0) << registry_error(context);
    struct stat info;
    ASSERT_EQ(::lstat(profile_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(dir.read("real.ini"), "[mydsn]\nServer = host1\nPort = 1\n");
    EXPECT_EQ(dir.read("odbc.ini~"), spec_file);
}

TEST_F(Profile, SetRefusesWhatWouldAddEntriesOrSections) {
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
        EXPECT_STRNE(registry_error(context), "Unknown error");
        EXPECT_EQ(dir.read("odbc.ini"), spec_file);
        EXPECT_EQ(dir.entries(), std::set<std::string>{"odbc.ini"});
    }
    EXPECT_EQ(set_profile_string(context, 7, "mydsn", "Port", "1"), -1);
    EXPECT_EQ(set_profile_string(nullptr, 2, "mydsn", "Port", "1"), -1);
}

// Every failure leaves the profile byte for byte as it was, and no
// half-written file behind.
class ProfileFaults : public Profile {
  protected:
    void SetUp() override {
        Profile::SetUp();
        dir.write("odbc.ini", original);
    }
    void expect_intact(const char *what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(dir.read("odbc.ini"), original);
        for (const std::string &name : dir.entries())
            EXPECT_TRUE(name == "odbc.ini" || name == "odbc.ini~") << "left behind: " << name;
    }
    const std::string original = "# settings\n{default}\nblob_path = /var/tmp\n" + spec_file;
};

TEST_F(ProfileFaults, MissingFileIsNotCreated) {
    ::unlink(profile_path().c_str());
    EXPECT_EQ(set_profile_string(context, 2, "mydsn", "Port", "1"), -1);
    EXPECT_EQ(std::string(registry_error(context)),
              "Failed to open " + profile_path() + " for input, No such file or directory");
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(ProfileFaults, ReadOnlyDirectoryLeavesTheProfileReadable) {
    qbtest::without_write_access(dir, [&] {
        EXPECT_EQ(set_profile_string(context, 2, "mydsn", "Port", "1"), -1);
        EXPECT_NE(std::strstr(registry_error(context), "for output, Permission denied"), nullptr)
            << registry_error(context);
        EXPECT_EQ(get(2, "mydsn", "Server"), "host1");
    });
    expect_intact("read-only directory");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"odbc.ini"});
}

TEST_F(ProfileFaults, FullDiskOrFailingFlushLeavesTheProfileIntact) {
    const long backup = static_cast<long>(original.size());
    // Budgets that stop the backup before it starts, in its middle, right at
    // its end, and in the middle of the new profile.
    for (long budget : {0L, 7L, backup, backup + 10}) {
        qbsupp::testing::limit_file_writes(budget, ENOSPC);
        EXPECT_EQ(set_profile_string(context, 2, "mydsn", "Port", "5000"), -1) << budget;
        qbsupp::testing::disarm_file_faults();
        EXPECT_NE(std::strstr(registry_error(context), "No space left on device"), nullptr)
            << registry_error(context);
        expect_intact(("write budget " + std::to_string(budget)).c_str());
    }
    qbsupp::testing::fail_fsync(EIO);
    EXPECT_EQ(set_profile_string(context, 2, "mydsn", "Port", "5000"), -1);
    qbsupp::testing::disarm_file_faults();
    EXPECT_NE(std::strstr(registry_error(context), "Input/output error"), nullptr);
    expect_intact("failing fsync");
    // With the faults gone the same call succeeds.
    EXPECT_EQ(set_profile_string(context, 2, "mydsn", "Port", "5000"), 0);
    EXPECT_EQ(get(2, "mydsn", "Port"), "5000");
}

TEST_F(ProfileFaults, BackupThatCannotBeReplacedStopsTheWrite) {
    ASSERT_EQ(::mkdir(dir.file("odbc.ini~").c_str(), 0700), 0);
    dir.write("odbc.ini~/keep", "x"); // a non-empty directory cannot be renamed over
    EXPECT_EQ(set_profile_string(context, 2, "mydsn", "Port", "1"), -1);
    EXPECT_NE(std::strstr(registry_error(context), "Failed to rename"), nullptr)
        << registry_error(context);
    EXPECT_EQ(dir.read("odbc.ini"), original);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"odbc.ini", "odbc.ini~"}));
}

TEST_F(ProfileFaults, AllocationFailuresAreCleanAndLoseNothing) {
    long calls = qbtest::sweep_alloc_failures([&] {
        int32_t rc = set_profile_string(context, 2, "mydsn", "Port", "5000");
        if (rc == 0) {
            EXPECT_NE(dir.read("odbc.ini").find("Port = 5000\n"), std::string::npos);
            dir.write("odbc.ini", original);
        } else {
            EXPECT_EQ(dir.read("odbc.ini"), original);
        }
        char out[16];
        rc = get_profile_string(context, 2, "mydsn", "Server", "dflt", out, sizeof out);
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
        ASSERT_EQ(::mkdir(dir.file("system").c_str(), 0700), 0);
        ASSERT_EQ(::access("/usr/bin/odbcinst", X_OK), 0) << "odbcinst (Debian's odbcinst)";
    }
    // Runs odbcinst with the user profile and the system directory of this
    // test.  Returns its output; *status its exit status.
    std::string odbcinst(const std::string &arguments, int *status = nullptr) {
        std::string command = "ODBCINI='" + profile_path() + "' ODBCSYSINI='" + dir.file("system") +
                              "' odbcinst " + arguments + " 2>&1";
        FILE *pipe = ::popen(command.c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        std::string out;
        char chunk[512];
        size_t n;
        while (pipe && (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            out.append(chunk, n);
        int rc = pipe ? ::pclose(pipe) : -1;
        if (status)
            *status = rc;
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
            std::string line = out.substr(at, nl == std::string::npos ? nl : nl - at);
            at = nl == std::string::npos ? out.size() : nl + 1;
            size_t eq = line.find('=');
            if (eq != std::string::npos)
                entries[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return entries;
    }
};

TEST_F(ProfileInterop, OdbcinstReadsWhatTheLibraryWrites) {
    dir.write("odbc.ini", "[ODBC Data Sources]\nsales = Sales\n\n[sales]\nDriver = qb\n"
                          "Server = old\n\n[other]\nDriver = qb\n");
    ASSERT_EQ(set_profile_string(context, 2, "sales", "Server", "db1.local"), 0);
    ASSERT_EQ(set_profile_string(context, 2, "sales", "Port", "5432"), 0);
    ASSERT_EQ(set_profile_string(context, 2, "other", "Database", "with blanks and ;"), 0);
    std::map<std::string, std::string> sales = query("sales");
    EXPECT_EQ(sales, (std::map<std::string, std::string>{
                         {"Driver", "qb"}, {"Server", "db1.local"}, {"Port", "5432"}}));
    EXPECT_EQ(query("other")["Database"], "with blanks and ;");
}

TEST_F(ProfileInterop, LibraryReadsWhatOdbcinstInstalls) {
    dir.write("odbc.ini", "");
    dir.write("template.ini", "[inventory]\nDriver = qbdriver\nDescription = Stock\n"
                              "Server = inv.local\nPort = 7000\n");
    int status = 0;
    std::string out = odbcinst("-i -s -f '" + dir.file("template.ini") + "'", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(get(2, "inventory", "Server"), "inv.local");
    EXPECT_EQ(get(2, "INVENTORY", "port"), "7000");
    EXPECT_EQ(get(2, "inventory", "Description"), "Stock");
    ASSERT_EQ(set_dsn(context, "inventory"), 0);
    char driver[32];
    EXPECT_STREQ(get_default(context, "Driver", driver, sizeof driver), "qbdriver");
    // And a round trip: the library changes it, odbcinst sees the change.
    ASSERT_EQ(set_profile_string(context, 2, "inventory", "Port", "7001"), 0);
    EXPECT_EQ(query("inventory")["Port"], "7001");
}

} // namespace
