// A process locale whose case tables fold bytes above ASCII (0xE9 to 0xC9)
// and whose decimal point is ",": German in ISO-8859-1.  When the system
// does not have it, it is compiled with localedef into a temporary
// directory named by LOCPATH.  The test is skipped only when localedef
// itself is missing.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <string>

namespace qbtest {

class GermanLatin1Locale {
  public:
    static constexpr const char *name = "de_DE.ISO-8859-1";

    // Sets the locale for the whole process; `ready()` tells whether it did,
    // `why()` what went wrong.
    GermanLatin1Locale() {
        if (std::setlocale(LC_ALL, name)) {
            ready_ = check();
            return;
        }
        if (std::system("command -v localedef >/dev/null 2>&1") != 0) {
            skipped_ = true;
            why_ = "localedef is not available, so the locale cannot be made";
            return;
        }
        char pattern[] = "/tmp/qbsupp-locale-XXXXXX";
        if (!mkdtemp(pattern)) {
            why_ = "no temporary directory";
            return;
        }
        directory_ = pattern;
        std::string command =
            "localedef -c -i de_DE -f ISO-8859-1 '" + directory_ + "/" + name + "' >/dev/null 2>&1";
        int rc = std::system(command.c_str());
        setenv("LOCPATH", directory_.c_str(), 1);
        if (!std::setlocale(LC_ALL, name)) {
            why_ = "localedef (exit " + std::to_string(rc) + ") made no usable " + name;
            return;
        }
        ready_ = check();
    }

    ~GermanLatin1Locale() {
        std::setlocale(LC_ALL, "C");
        if (!directory_.empty()) {
            unsetenv("LOCPATH");
            std::error_code ignored;
            std::filesystem::remove_all(directory_, ignored);
        }
    }

    GermanLatin1Locale(const GermanLatin1Locale &) = delete;
    GermanLatin1Locale &operator=(const GermanLatin1Locale &) = delete;

    bool ready() const { return ready_; }
    bool skipped() const { return skipped_; }
    const std::string &why() const { return why_; }

  private:
    // The locale must really differ from C where the library could notice.
    bool check() {
        volatile int e_acute = 0xE9; // a constant argument would be folded for the C locale
        if (std::toupper(e_acute) != 0xC9 || std::string(std::localeconv()->decimal_point) != ",") {
            why_ = std::string(name) + " does not fold 0xE9 or has no decimal comma";
            return false;
        }
        return true;
    }

    bool ready_ = false;
    bool skipped_ = false;
    std::string why_;
    std::string directory_;
};

} // namespace qbtest

// Opens a scope in which the German Latin-1 locale is set, or skips or
// fails the test when it cannot be.
#define QBTEST_IN_GERMAN_LATIN1_LOCALE(variable)                                                   \
    qbtest::GermanLatin1Locale variable;                                                           \
    if (variable.skipped()) GTEST_SKIP() << variable.why();                                        \
    ASSERT_TRUE(variable.ready()) << variable.why()
