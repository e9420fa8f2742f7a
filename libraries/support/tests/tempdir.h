// A temporary directory per test, with small helpers to write and read the
// fixture files in it.  Removed with everything in it at the end.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace qbtest {

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/qbsupp-test-XXXXXX";
        const char *made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "/tmp";
    }
    ~TempDir() {
        ::chmod(path_.c_str(), 0700);
        std::string command = "rm -rf '" + path_ + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << path_;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

    void write(const std::string &name, const std::string &content) const {
        FILE *f = std::fopen(file(name).c_str(), "wb");
        ASSERT_NE(f, nullptr) << name;
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
        ASSERT_EQ(std::fclose(f), 0);
    }

    // The file's bytes, or "<missing>".
    std::string read(const std::string &name) const { return read_path(file(name)); }

    static std::string read_path(const std::string &path) {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return "<missing>";
        std::string content;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            content.append(chunk, n);
        std::fclose(f);
        return content;
    }

    // The names in the directory (without "." and "..").
    std::set<std::string> entries() const {
        std::set<std::string> names;
        DIR *d = ::opendir(path_.c_str());
        if (!d) return names;
        while (dirent *e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(d);
        return names;
    }

  private:
    std::string path_;
};

// Runs `body` without the right to create files in `dir`: the directory is
// made read-only; a privileged process (which ignores permission bits) runs
// the body in a child that has given up its privileges.  Failures inside
// the body are reported through the child's exit status.
template <class Body> void without_write_access(const TempDir &dir, Body &&body) {
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
        body();
        ::chmod(dir.path().c_str(), 0700);
        return;
    }
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(dir.path().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged run failed (2: could not drop rights)";
}

} // namespace qbtest
