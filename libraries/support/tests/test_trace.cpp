// The trace log: the line prefix, every directive, passwords masked, the
// mask, the log target and when it is read again, whole lines from several
// threads, and allocation failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal/registry.h"
#include "qbsupp/odbc_types.h"
#include "qbsupp/profile.h"
#include "qbsupp/trace.h"
#include "support.h"
#include "tempdir.h"

namespace {

// Writes trace lines through _log_message and compares the files they land in, byte for byte, with
// text built by prefix and pointer_text. The fixture gives each test its own directory, with a
// profile whose log_file setting names the log, and a context that points at that profile. Tests
// then change the profile, the log, the working directory or the process between lines and check
// where the next line goes. When no log file can be used the line goes to standard error, which
// CapturedStderr diverts to a file. The error mask and the working directory belong to the
// process, so they are put back after use.
std::string pointer_text(const void *p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// The prefix of a line from `file` at `line`, through its ":".
std::string prefix(const std::string &file, int line) {
    // The size leaves room for the longest file name used here, a path of 317 characters. A
    // shorter buffer would cut the expected text and not the logged one.
    char head[512];
    std::snprintf(head, sizeof head, "[%d]%s@%04d", static_cast<int>(::getpid()), file.c_str(),
                  line);
    std::string p = head;
    if (p.size() < 30) p.append(30 - p.size(), ' ');
    return p + ":";
}

// Sends the standard error stream to a file while alive.
class CapturedStderr {
  public:
    explicit CapturedStderr(const std::string &path) : path_(path) {
        // Flushing first sends text already buffered to the real stream and keeps it out of the
        // capture.
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        // O_TRUNC empties the file, so a path used again in a loop holds only the text of the
        // current capture.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStderr() { restore(); }
    std::string text() {
        // The stream is put back before the file is read, which also flushes what is still
        // buffered. The capture is over after this call, and later output goes to the real
        // standard error.
        restore();
        return qbtest::TempDir::read_path(path_);
    }

  private:
    void restore() {
        // A negative saved_ means the stream is already back. This lets text() and the destructor
        // both call restore() without closing the descriptor twice.
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

// Owns the context and the directory for one test. Its line() is public because the functions
// stored in DirectiveCase call it from outside the class.
class Trace : public ::testing::Test {
  public:
    void line(const char *file, int at, const char *format, ...) {
        va_list args;
        va_start(args, format);
        // The variable arguments are handed on as a va_list, so their types must match what the
        // directives read: a 16-bit length, for example, arrives as an int.
        _log_message(file, at, 1, context, format, args);
        va_end(args);
    }

  protected:
    void SetUp() override {
        context = open_registry();
        ASSERT_NE(context, nullptr);
        // The context is given the full path of the profile, so the working directory plays no
        // part unless a test sets a relative name. The file itself is written only by the next
        // step.
        ASSERT_EQ(set_config(context, dir.file("odbc.ini").c_str()), 0);
        point_log_at("trace.log");
    }
    void TearDown() override {
        // The mask outlives the fixture. Without this reset a later test that expects to start
        // from mask 0 could fail.
        set_error_mask(0);
        close_registry(context);
    }

    void point_log_at(const std::string &name) {
        // Writes the whole profile anew. The setting sits under "{settings}", the section style
        // the trace code reads, and the data source above it shows that other sections are passed
        // over.
        dir.write("odbc.ini",
                  "[mydsn]\nServer = s\n{settings}\nlog_file = " + dir.file(name) + "\n");
    }

    // What the trace log gained since the last call.
    std::string taken(const std::string &name = "trace.log") {
        // Reading and then deleting the file means each call returns only newer lines. It also
        // makes the next line create the log afresh, so many tests exercise reopening as a side
        // effect. A log that does not exist gives "<missing>".
        std::string all = dir.read(name);
        if (all == "<missing>") return all;
        ::unlink(dir.file(name).c_str());
        return all;
    }

    qbtest::TempDir dir;
    ProfileContext *context = nullptr;
};

TEST_F(Trace, LineStartsWithProcessFileAndLinePaddedToColumnThirty) {
    int handle = 0;
    line("conn.c", 42, "SQLConnect(%p, %S)", static_cast<void *>(&handle), "dsn", SQL_NTS);
    EXPECT_EQ(taken(), prefix("conn.c", 42) + "SQLConnect(" + pointer_text(&handle) +
                           ", \"dsn\"{SQL_NTS})\n");
    std::string long_name(40, 'f');
    // Six digits exceed the four-digit minimum of the line number and are written in full.
    line(long_name.c_str(), 123456, "x");
    EXPECT_EQ(taken(), prefix(long_name, 123456) + "x\n"); // no padding past column 30
    // A deep build path is written whole, line number included.
    std::string deep_path = "/build/" + std::string(300, 'd') + "/connect.c";
    line(deep_path.c_str(), 42, "y");
    EXPECT_EQ(taken(), prefix(deep_path, 42) + "y\n");
    line("a.c", 7, nullptr);
    EXPECT_EQ(taken(), prefix("a.c", 7) + "<NULL FORMAT>\n");
    line("a.c", 7, "");
    EXPECT_EQ(taken(), prefix("a.c", 7) + "\n");
    // Thirty padded columns plus the colon.
    ASSERT_EQ(prefix("a.c", 7).size(), 31u);
}

// One directive check: emit writes the line, and expected builds the text after the prefix. The
// expected text is a function because it may hold addresses that are formatted at run time.
struct DirectiveCase {
    const char *what;
    std::function<void(Trace &)> emit;
    std::function<std::string()> expected;
};

// These stand at namespace scope so that the captureless functions in the table can take their
// addresses for both the logged line and the expected text.
int32_t forty_two = 42;
int16_t three = 3, nts = SQL_NTS, minus_nine = -9;
void *some_pointer = &forty_two;

TEST_F(Trace, EveryDirectiveFormatsItsArguments) {
    // Integers for %u and %i are cut to 16 bits: 70000 is 65536 + 4464 and prints as 4464, while
    // 0xffff prints as 65535 for an unsigned word but as -1 for %i.
    const std::vector<DirectiveCase> cases = {
        {"%U", [](Trace &t) { t.line("f", 1, "%U", 4000000000u); }, [] { return "4000000000"; }},
        {"%u low 16 bits", [](Trace &t) { t.line("f", 1, "%u", 70000); }, [] { return "4464"; }},
        {"%I", [](Trace &t) { t.line("f", 1, "%I", -5); }, [] { return "-5"; }},
        {"%i low 16 bits signed", [](Trace &t) { t.line("f", 1, "%i|%i", 0xffff, 70000); },
         [] { return "-1|4464"; }},
        {"%p %h", [](Trace &t) { t.line("f", 1, "%p %h", some_pointer, nullptr); },
         [] { return pointer_text(some_pointer) + " " + pointer_text(nullptr); }},
        {"%s", [](Trace &t) { t.line("f", 1, "%s|%s", "abc", nullptr); },
         [] { return std::string(); }}, // checked below: the address is the literal's
        {"%e",
         [](Trace &t) { t.line("f", 1, "%e %e %e %e %e %e %e %e", 0, 1, -1, -2, 2, 99, 100, 5); },
         [] {
             // The eight results answer the arguments 0, 1, -1, -2, 2, 99, 100 and 5 in that
             // order. A code without a name is printed with its number.
             return "SQL_SUCCESS SQL_SUCESS_WITH_INFO SQL_ERROR SQL_INVALID_HANDLE "
                    "SQL_STILL_EXECUTING SQL_NEED_DATA SQL_NO_DATA UNKNOWN=5";
         }},
        {"%S",
         [](Trace &t) {
             t.line("f", 1, "%S|%S|%S|%S|%S|%S", "dsn", SQL_NTS, nullptr, SQL_NTS, "abcdef", 3,
                    "abc", 0, "abc", -7, nullptr, 2);
         },
         [] {
             return "\"dsn\"{SQL_NTS}|<NULL>{SQL_NTS}|\"abc\"{3}|\"\"{0}|\"????\"{-7}|<NULL>{2}";
         }},
        {"%S length as a 16-bit word", [](Trace &t) { t.line("f", 1, "%S", "abcdef", 0x10002); },
         [] { return "\"ab\"{2}"; }},
        {"%*I", [](Trace &t) { t.line("f", 1, "%*I|%*I", &forty_two, nullptr); },
         [] { return pointer_text(&forty_two) + "->42|<NULLPTR>"; }},
        {"%*h", [](Trace &t) { t.line("f", 1, "%*h|%*h", &some_pointer, nullptr); },
         [] {
             return pointer_text(&some_pointer) + "->" + pointer_text(some_pointer) + "|<NULLPTR>";
         }},
        {"%*S",
         [](Trace &t) {
             // %*S takes the length through a pointer and prints that address with the value
             // behind it. A null length pointer shows the whole text with {NULL}, and the null
             // text has another name here than with %S.
             t.line("f", 1, "%*S|%*S|%*S|%*S|%*S|%*S", "abcdef", &three, nullptr, &three, "abc",
                    nullptr, nullptr, nullptr, "abc", &nts, "abc", &minus_nine);
         },
         [] {
             return "\"abc\"{" + pointer_text(&three) + "->3}|<NULLSTR>{" + pointer_text(&three) +
                    "->3}|\"abc\"{NULL}|<NULLSTR>{NULL}|\"abc\"{" + pointer_text(&nts) +
                    "->-3}|\"????\"{" + pointer_text(&minus_nine) + "->-9}";
         }},
        {"unknown directives take nothing", [](Trace &t) { t.line("f", 1, "a%%b%qc%*xd%I", 9); },
         [] { return "abcd9"; }},
        {"a trailing % ends the format", [](Trace &t) { t.line("f", 1, "x%"); },
         [] { return "x"; }},
        {"a trailing %* ends the format", [](Trace &t) { t.line("f", 1, "x%*"); },
         [] { return "x"; }},
    };
    for (const DirectiveCase &c : cases) {
        SCOPED_TRACE(c.what);
        c.emit(*this);
        std::string got = taken();
        // The prefix is checked and cut off first, so a failure below concerns the directive
        // alone. ASSERT stops the test before substr could cut at a wrong place.
        ASSERT_EQ(got.rfind(prefix("f", 1), 0), 0u) << got;
        got = got.substr(prefix("f", 1).size());
        // The literal's address is not known here, so only the part from the first "->" on is
        // compared.
        if (std::strcmp(c.what, "%s") == 0)
            EXPECT_EQ(got.substr(got.find("->")), "->abc|<NULLPTR>\n");
        else
            EXPECT_EQ(got, c.expected() + "\n");
    }
    // With the text held in a variable its address is known, so the full output of %s can be
    // checked.
    const char *text = "abc";
    line("f", 1, "%s", text);
    EXPECT_EQ(taken(), prefix("f", 1) + pointer_text(text) + "->abc\n");
}

TEST_F(Trace, PasswordsNeverReachTheLog) {
    struct Case {
        // The key is matched in either case and with spaces around it, but only as a whole key:
        // PWDX, OLDPWD and a value "pwd" stay as they are. In a braced value "}}" is a literal
        // brace and does not end it, so the semicolon inside is hidden too, and an unclosed brace
        // hides the rest. The eight asterisks do not depend on the password's length, even an
        // empty one.
        const char *text, *shown;
    } cases[] = {
        {"DSN=x;UID=u;PWD=secret", "DSN=x;UID=u;PWD=********"},
        {"pwd=secret;DSN=x", "pwd=********;DSN=x"},
        {"DSN=x; PwD = secret ;UID=u", "DSN=x; PwD =********;UID=u"},
        {"PWD={se;c}}ret};DSN=x", "PWD=********;DSN=x"},
        {"PWD={never closed;DSN=x", "PWD=********"},
        {"PWD=;DSN=x", "PWD=********;DSN=x"},
        {"PWD=a;PWD=b", "PWD=********;PWD=********"},
        {"UID=pwd;PWDX=1;OLDPWD=2", "UID=pwd;PWDX=1;OLDPWD=2"},
        {"SELECT 1", "SELECT 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Stored as a 16-bit word because %*S below reads the length through a pointer to this
        // type.
        int16_t length = static_cast<int16_t>(std::strlen(c.text));
        line("f", 1, "%s", c.text);
        EXPECT_EQ(taken(), prefix("f", 1) + pointer_text(c.text) + "->" + c.shown + "\n");
        // The same text goes through both ways of giving a length, terminated and counted. The
        // number in braces is the length passed in, not that of the masked text.
        line("f", 1, "%S|%S", c.text, SQL_NTS, c.text, static_cast<int>(length));
        EXPECT_EQ(taken(), prefix("f", 1) + "\"" + c.shown + "\"{SQL_NTS}|\"" + c.shown + "\"{" +
                               std::to_string(length) + "}\n");
        line("f", 1, "%*S", c.text, &length);
        EXPECT_EQ(taken(), prefix("f", 1) + "\"" + c.shown + "\"{" + pointer_text(&length) + "->" +
                               std::to_string(length) + "}\n");
    }
    // A length that cuts the password still hides what is shown of it.
    line("f", 1, "%S", "PWD=secret;X=1", 8);
    EXPECT_EQ(taken(), prefix("f", 1) + "\"PWD=********\"{8}\n");
}

TEST_F(Trace, MaskDecidesWhatLogMessageWrites) {
    // log_message reads "odbc.ini" from the working directory.
    char previous[4096];
    // The directory is noted first and restored at the end, because a change of working directory
    // affects every later relative name in the process.
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_EQ(get_error_mask(), 0u);
    log_message("m.c", 1, 0xffffffffu, "never with mask 0");
    // 0x6 holds the bits 2 and 4. A line passes when its own bits share at least one with the
    // mask: 0x1 & 0x6 is 0 and is dropped, 0x3 & 0x6 is 2 and is written. Each set_error_mask call
    // returns the mask that was in force before.
    EXPECT_EQ(set_error_mask(0x6), 0u);
    log_message("m.c", 2, 0x1, "other bits");
    log_message("m.c", 3, 0x3, "shares bit %U", 2u);
    log_message("m.c", 4, 0x4, "%S", "UID=u;PWD=x", SQL_NTS);
    EXPECT_EQ(set_error_mask(0), 0x6u);
    log_message("m.c", 5, 0x4, "off again");
    // One comparison of the whole log covers the dropped lines as well, since an extra line would
    // break the match.
    EXPECT_EQ(taken(), prefix("m.c", 3) + "shares bit 2\n" + prefix("m.c", 4) +
                           "\"UID=u;PWD=********\"{SQL_NTS}\n");
    ASSERT_EQ(::chdir(previous), 0);
}

TEST_F(Trace, WithoutAUsableLogFileLinesGoToStandardError) {
    struct Case {
        const char *what;
        std::string profile; // "": no profile file at all
    } cases[] = {
        {"no profile", ""},
        {"no setting", "{settings}\nother = 1\n"},
        {"empty setting", "{settings}\nlog_file =\n"},
        {"setting in another style", "[settings]\nlog_file = " + dir.file("trace.log") + "\n"},
        {"unopenable file", "{settings}\nlog_file = " + dir.file("no/such/dir/t.log") + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(dir.file("odbc.ini").c_str());
        // The old profile is deleted before this step, so an empty entry runs with no file at all
        // and no setting carries over from the case before.
        if (!c.profile.empty()) dir.write("odbc.ini", c.profile);
        CapturedStderr err(dir.file("stderr.txt"));
        line("e.c", 9, "to %s", nullptr);
        // The line has the same prefix and ending as in a log file; only its destination differs.
        EXPECT_EQ(err.text(), prefix("e.c", 9) + "to <NULLPTR>\n");
        EXPECT_EQ(dir.read("trace.log"), "<missing>");
    }
}

TEST_F(Trace, ChangesOfTheProfileAreSeenByTheNextLine) {
    line("c.c", 1, "one");
    EXPECT_EQ(taken(), prefix("c.c", 1) + "one\n");
    struct stat info;
    // taken() deleted the log, so the steps below start without a file under the old name.
    ASSERT_EQ(::stat(dir.file("trace.log").c_str(), &info), -1);

    // Rewritten through the library: a new file under the name.
    ASSERT_EQ(set_profile_string(context, 0, "settings", "log_file", dir.file("b.log").c_str()), 0);
    line("c.c", 2, "two");
    EXPECT_EQ(taken("b.log"), prefix("c.c", 2) + "two\n");

    // Rewritten in place with a name of another length: same inode, new size.
    point_log_at("longer.log");
    line("c.c", 3, "three");
    EXPECT_EQ(taken("longer.log"), prefix("c.c", 3) + "three\n");

    // Same inode, same size: only the modification time tells.
    point_log_at("mtime1.log");
    line("c.c", 4, "four");
    EXPECT_EQ(taken("mtime1.log"), prefix("c.c", 4) + "four\n");
    point_log_at("mtime2.log");
    // The first entry leaves the access time alone, and the second sets the modification time to
    // 1000000000 seconds after the epoch. "mtime1.log" and "mtime2.log" have equal length, and two
    // quick writes could otherwise carry the same time stamp.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}}; // surely not "now"
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("odbc.ini").c_str(), times, 0), 0);
    line("c.c", 5, "five");
    EXPECT_EQ(taken("mtime2.log"), prefix("c.c", 5) + "five\n");

    // Another profile file is another setting.
    dir.write("other.ini", "{settings}\nlog_file = " + dir.file("other.log") + "\n");
    ProfileContext *other = open_registry();
    ASSERT_EQ(set_config(other, dir.file("other.ini").c_str()), 0);
    va_list none;
    // line() is bound to the fixture's context, so this helper takes the context as an argument.
    auto emit = [&](ProfileContext *c, const char *format, ...) {
        va_start(none, format);
        _log_message("c.c", 6, 1, c, format, none);
        va_end(none);
    };
    emit(other, "to other");
    // Going back to the first context shows that the target found for one profile is not used for
    // the other. mtime2.log was deleted by taken(), so this line is its only content.
    emit(context, "to mine");
    EXPECT_EQ(taken("other.log"), prefix("c.c", 6) + "to other\n");
    EXPECT_EQ(taken("mtime2.log"), prefix("c.c", 6) + "to mine\n");
    close_registry(other);
}

// The log is kept open between lines; whatever would change where a line
// goes is seen by the next line, however the profile and the log are named.
// An absolute name is watched; a symbolic link is checked by name on every
// line; a relative name also depends on the working directory.
TEST_F(Trace, RotationAndProfileEditsAreSeenByTheNextLine) {
    struct Naming {
        const char *what;
        const char *config;   // the profile's name as set; "" for its full path
        const char *log_name; // the log's name in the profile; "" for its full path
        bool in_directory;    // run with the test's directory as working directory
    } namings[] = {
        {"absolute names", "", "", false},
        {"profile through a symbolic link", "link.ini", "", false},
        {"log through a symbolic link", "", "log-link", false},
        {"relative names", "odbc.ini", "trace.log", true},
    };
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    for (const Naming &n : namings) {
        SCOPED_TRACE(n.what);
        // Each naming starts from an empty directory. Logs left by the round before would
        // otherwise add to the contents compared below.
        for (const std::string &name : dir.entries())
            ::unlink(dir.file(name).c_str());
        // Both links are made before their targets exist. They store only a name, so they keep
        // working when the file under that name is deleted or replaced.
        ASSERT_EQ(::symlink("odbc.ini", dir.file("link.ini").c_str()), 0);
        ASSERT_EQ(::symlink("trace.log", dir.file("log-link").c_str()), 0);
        if (n.in_directory) {
            ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        }
        // An empty entry gives the full path, a round run inside the directory uses the bare name,
        // and the others get the name joined to the directory. The log name below is chosen the
        // same way.
        std::string config = n.config[0] == '\0' ? dir.file("odbc.ini")
                             : n.in_directory    ? n.config
                                                 : dir.file(n.config);
        std::string log = n.log_name[0] == '\0' ? dir.file("trace.log")
                          : n.in_directory      ? n.log_name
                                                : dir.file(n.log_name);
        ASSERT_EQ(set_config(context, config.c_str()), 0);
        auto profile_for = [](const std::string &log_file) {
            return "[mydsn]\nServer = s\n{settings}\nlog_file = " + log_file + "\n";
        };
        dir.write("odbc.ini", profile_for(log));

        line("r.c", 1, "first");
        EXPECT_EQ(dir.read("trace.log"), prefix("r.c", 1) + "first\n");

        // Renamed away: the next line starts a new file under the name.
        ASSERT_EQ(::rename(dir.file("trace.log").c_str(), dir.file("trace.log.1").c_str()), 0);
        // An open descriptor follows a renamed file, so a writer that did not check the name would
        // go on adding to trace.log.1.
        line("r.c", 2, "after rotation");
        EXPECT_EQ(dir.read("trace.log"), prefix("r.c", 2) + "after rotation\n");
        EXPECT_EQ(dir.read("trace.log.1"), prefix("r.c", 1) + "first\n");

        // Deleted, or replaced by another file: the line goes to the file
        // under the name now.
        ::unlink(dir.file("trace.log").c_str());
        line("r.c", 3, "after deletion");
        EXPECT_EQ(dir.read("trace.log"), prefix("r.c", 3) + "after deletion\n");
        dir.write("replacement", "kept\n");
        ASSERT_EQ(::rename(dir.file("replacement").c_str(), dir.file("trace.log").c_str()), 0);
        line("r.c", 4, "after replacement");
        // "kept" must still be there: the line is appended to the file that took over the name,
        // which is not emptied.
        EXPECT_EQ(dir.read("trace.log"), "kept\n" + prefix("r.c", 4) + "after replacement\n");

        // The profile rewritten in place to name another log.
        dir.write("odbc.ini", profile_for(dir.file("second.log")));
        line("r.c", 5, "to the second log");
        EXPECT_EQ(dir.read("second.log"), prefix("r.c", 5) + "to the second log\n");

        // Tracing to a file turned off: the setting removed, then the profile.
        for (const char *how : {"setting removed", "profile deleted"}) {
            SCOPED_TRACE(how);
            if (std::strcmp(how, "setting removed") == 0)
                dir.write("odbc.ini", "[mydsn]\nServer = s\n{settings}\nother = 1\n");
            else
                ::unlink(dir.file("odbc.ini").c_str());
            CapturedStderr err(dir.file("stderr.txt"));
            line("r.c", 6, "to standard error");
            EXPECT_EQ(err.text(), prefix("r.c", 6) + "to standard error\n");
            // The second log must not have grown, which shows that the descriptor opened earlier
            // is no longer written to.
            EXPECT_EQ(dir.read("second.log"), prefix("r.c", 5) + "to the second log\n");
        }

        // The profile back again, then rewritten through the library.
        dir.write("odbc.ini", profile_for(log));
        line("r.c", 7, "back");
        // trace.log was left in place when the profile turned to the second log, so its older
        // lines come before the new one.
        EXPECT_EQ(dir.read("trace.log"), "kept\n" + prefix("r.c", 4) + "after replacement\n" +
                                             prefix("r.c", 7) + "back\n");
        ASSERT_EQ(
            set_profile_string(context, 0, "settings", "log_file", dir.file("third.log").c_str()),
            0)
            << registry_error(context);
        line("r.c", 8, "to the third log");
        EXPECT_EQ(dir.read("third.log"), prefix("r.c", 8) + "to the third log\n");
        ASSERT_EQ(::chdir(previous), 0);
    }
}

TEST_F(Trace, UnchangedTargetIsNotLookedUpAgain) {
    // Watched names: lines after the first neither read the profile nor
    // reopen the log.
    line("w.c", 1, "first");
    // The count is taken after the first line, which had to read the profile to find the log. The
    // 49 lines that follow must leave it unchanged.
    long reads = qbsupp::testing::profile_reads();
    struct stat before;
    ASSERT_EQ(::stat(dir.file("trace.log").c_str(), &before), 0);
    for (int i = 2; i <= 50; ++i)
        line("w.c", i, "more");
    EXPECT_EQ(qbsupp::testing::profile_reads(), reads);
    std::string all = dir.read("trace.log");
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 50);
}

TEST_F(Trace, RelativeNamesFollowTheWorkingDirectory) {
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(set_config(context, "odbc.ini"), 0);
    for (const char *sub : {"a", "b"}) {
        // Both directories hold a profile and a log of the same names, so only the working
        // directory tells the two targets apart.
        ASSERT_EQ(::mkdir(dir.file(sub).c_str(), 0700), 0);
        dir.write(std::string(sub) + "/odbc.ini", "{settings}\nlog_file = t.log\n");
    }
    for (int i = 0; i < 4; ++i) {
        // Even rounds run in "a" and odd ones in "b", so the target changes on each line. A target
        // remembered by name alone would put lines into the wrong file.
        ASSERT_EQ(::chdir(dir.file(i % 2 == 0 ? "a" : "b").c_str()), 0);
        line("d.c", i, "line %I", i);
    }
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(dir.read("a/t.log"), prefix("d.c", 0) + "line 0\n" + prefix("d.c", 2) + "line 2\n");
    EXPECT_EQ(dir.read("b/t.log"), prefix("d.c", 1) + "line 1\n" + prefix("d.c", 3) + "line 3\n");
}

TEST_F(Trace, ForkedChildWritesItsOwnProcessId) {
    line("f.c", 1, "parent");
    // A change the parent has not seen yet: the child must neither miss it
    // nor take it from the parent.
    point_log_at("second.log");
    // Buffered output is copied by fork; flushing here keeps it from being written once by each
    // process.
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child ends with _exit, which skips exit handlers and destructors, so it neither goes
        // on with the test nor cleans up what the parent still uses.
        line("f.c", 2, "child");
        ::_exit(0);
    }
    int status = 0;
    // Waiting for the child fixes the order in second.log: its line comes before "parent again".
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    line("f.c", 3, "parent again");
    // prefix() uses the id of the process that calls it, here the parent, so the part in brackets
    // is replaced by the child's id.
    std::string child_prefix =
        "[" + std::to_string(child) + "]" + prefix("f.c", 2).substr(prefix("f.c", 2).find(']') + 1);
    EXPECT_EQ(dir.read("trace.log"), prefix("f.c", 1) + "parent\n");
    EXPECT_EQ(dir.read("second.log"),
              child_prefix + "child\n" + prefix("f.c", 3) + "parent again\n");
}

TEST_F(Trace, LogFileIsAppendedAndCreatedPrivate) {
    dir.write("trace.log", "earlier\n");
    // A mode other than 0600 is set so that a writer that changed the mode of an existing file
    // would be noticed.
    ASSERT_EQ(::chmod(dir.file("trace.log").c_str(), 0644), 0);
    line("p.c", 1, "appended");
    EXPECT_EQ(dir.read("trace.log"), "earlier\n" + prefix("p.c", 1) + "appended\n");
    struct stat info;
    ASSERT_EQ(::stat(dir.file("trace.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u); // an existing file keeps its mode
    // Called for its side effect: the log is deleted, so the next line has to create it.
    taken();
    line("p.c", 2, "new");
    ASSERT_EQ(::stat(dir.file("trace.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Tracing leaves errno as the driver had it.
    errno = EDOM;
    line("p.c", 3, "x");
    EXPECT_EQ(errno, EDOM);
    // A null context means the default profile (no file here: standard error).
    CapturedStderr err(dir.file("stderr.txt"));
    va_list none;
    auto emit = [&](const char *format, ...) {
        va_start(none, format);
        _log_message("p.c", 4, 1, nullptr, format, none);
        va_end(none);
    };
    emit("default %I", 1);
    EXPECT_EQ(err.text(), prefix("p.c", 4) + "default 1\n");
}

TEST_F(Trace, LinesFromSeveralThreadsStayWhole) {
    constexpr int threads = 8, lines = 200;
    const std::string body(3000, 'b'); // far above any single-piece write size
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i)
                line("t.c", t, "thread %I line %I %S end", t, i, body.c_str(), SQL_NTS);
        });
    for (std::thread &w : workers)
        w.join();
    std::string all = dir.read("trace.log");
    std::vector<int> next(threads, 0);
    size_t at = 0, count = 0;
    while (at < all.size()) {
        size_t nl = all.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        std::string one = all.substr(at, nl - at);
        at = nl + 1;
        int t = -1, i = -1;
        size_t colon = one.find(':');
        ASSERT_NE(colon, std::string::npos);
        // The file name "t.c" has no colon, so the first one ends the prefix. The numbers read
        // here are used to rebuild the full line for the comparison.
        ASSERT_EQ(std::sscanf(one.c_str() + colon + 1, "thread %d line %d", &t, &i), 2) << one;
        ASSERT_TRUE(t >= 0 && t < threads);
        EXPECT_EQ(one, prefix("t.c", t) + "thread " + std::to_string(t) + " line " +
                           std::to_string(i) + " \"" + body + "\"{SQL_NTS} end");
        // next[t] is the number expected from thread t. A lost, doubled or swapped line breaks the
        // sequence, while lines of different threads may mix freely.
        EXPECT_EQ(i, next[t]++) << "each thread's lines in order";
        ++count;
    }
    // 8 threads of 200 lines give 1600.
    EXPECT_EQ(count, static_cast<size_t>(threads * lines));
}

TEST_F(Trace, LinesStayWholeAndCountedWhileTheTargetChanges) {
    // Writers in several threads while another thread rotates the log and
    // swaps the profile (whole, by rename) between two logs: every line
    // lands whole in exactly one of the files.
    constexpr int threads = 4, at_least = 100, changes = 60;
    std::atomic<bool> changing{true};
    std::vector<int> written(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Each worker writes at least 100 lines and goes on until the changes are over, so
            // they overlap with the writing. It counts in its own element of written, which needs
            // no lock and is read only after the join.
            for (int i = 0; i < at_least || changing.load(); ++i, ++written[t])
                line("s.c", t, "thread %I line %I", t, i);
        });
    std::thread changer([&] {
        for (int c = 0; c < changes; ++c) {
            std::string log = c % 2 == 0 ? "a.log" : "trace.log";
            // The profile is written under another name and then renamed into place, so writers
            // see either the old or the new one. The log's own rename may find no file if no line
            // reached it yet, and the count below does not depend on that.
            dir.write("next.ini", "{settings}\nlog_file = " + dir.file(log) + "\n");
            ::rename(dir.file("next.ini").c_str(), dir.file("odbc.ini").c_str());
            ::rename(dir.file(log).c_str(), dir.file("rotated." + std::to_string(c)).c_str());
        }
        changing = false;
    });
    // The changer is joined first, since the workers run on until it clears the flag.
    changer.join();
    for (std::thread &w : workers)
        w.join();
    size_t count = 0;
    for (const std::string &name : dir.entries()) {
        // Keeps the two logs and the rotated files and passes over the profile, whose text would
        // not parse as lines.
        if (name.find(".log") == std::string::npos && name.rfind("rotated.", 0) != 0) continue;
        std::string all = dir.read(name);
        size_t at = 0;
        while (at < all.size()) {
            size_t nl = all.find('\n', at);
            ASSERT_NE(nl, std::string::npos) << name;
            std::string one = all.substr(at, nl - at);
            at = nl + 1;
            int t = -1, i = -1;
            size_t colon = one.find(':');
            ASSERT_NE(colon, std::string::npos) << one;
            ASSERT_EQ(std::sscanf(one.c_str() + colon + 1, "thread %d line %d", &t, &i), 2) << one;
            // Only the shape of each line is checked here. One thread's lines are spread over
            // several files, so their order cannot be followed within one of them.
            EXPECT_EQ(one, prefix("s.c", t) + "thread " + std::to_string(t) + " line " +
                               std::to_string(i));
            ++count;
        }
    }
    size_t total = 0;
    for (int n : written)
        total += static_cast<size_t>(n);
    // Fewer lines in the files than were written would mean lost ones or lines sent to standard
    // error; more would mean doubled ones.
    EXPECT_EQ(count, total);
}

TEST_F(Trace, AllocationFailuresCutNothingButTheLine) {
    const std::string body(5000, 'q'); // longer than the line's first buffer
    // Standard error is captured because a failed allocation may also keep the log's name from
    // being found, and the line then goes there.
    CapturedStderr err(dir.file("stderr.txt"));
    long calls = qbtest::sweep_alloc_failures([&] { line("a.c", 1, "%S", body.c_str(), SQL_NTS); });
    std::string out = err.text();
    EXPECT_GT(calls, 0);
    // Every line, wherever it went, is one whole line: a cut one still ends
    // with its newline.
    std::string logged = dir.read("trace.log");
    size_t newlines = 0;
    for (char ch : logged + out)
        newlines += ch == '\n';
    // The body holds no newline, so each newline counted stands for one line. One more is expected
    // than the sweep reports, and the split between log and standard error does not matter.
    EXPECT_EQ(newlines, static_cast<size_t>(calls + 1));
    // And the log target is not poisoned by a failed read of the profile.
    ::unlink(dir.file("trace.log").c_str());
    // err.text() has already put standard error back, and the old log is gone. The line can match
    // only if the profile is read properly again and the log is created anew.
    line("a.c", 2, "after");
    EXPECT_EQ(taken(), prefix("a.c", 2) + "after\n");
}

} // namespace
