// The shared library exports exactly what the public headers declare.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// Names declared with the export macro in every public header.
std::set<std::string> declared_names() {
    std::set<std::string> names;
    // Anchored at the end, so it captures the last identifier of the text before the cut.
    const std::regex ident_before(R"(([A-Za-z_][A-Za-z0-9_]*)\s*$)");
    for (const auto &entry : std::filesystem::directory_iterator(QBSUPP_HEADER_DIR)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        for (size_t at = s.find("QBSUPP_API "); at != std::string::npos;
             at = s.find("QBSUPP_API ", at + 1)) {
            if (at > 0 && s[at - 1] == '(') // the macro's own definition
                continue;
            // Without a later ';' the count is huge and substr stops at the end of the text.
            std::string decl = s.substr(at, s.find(';', at) - at);
            if (decl.find("#define") != std::string::npos) continue;
            // The name ends at the parameter list, array bound or initialiser, whichever is found
            // first in that order: "QBSUPP_API int f(int a[2])" gives "f". A plain variable has
            // none, so cut stays npos and head is the whole declaration.
            size_t cut = decl.find('(');
            if (cut == std::string::npos) cut = decl.find('[');
            if (cut == std::string::npos) cut = decl.find('=');
            std::string head = decl.substr(0, cut);
            std::smatch m;
            if (std::regex_search(head, m, ident_before)) names.insert(m[1]);
        }
    }
    return names;
}

// Symbols the shared library defines in its dynamic symbol table.
std::set<std::string> exported_names() {
    std::set<std::string> names;
    // nm prints names undemangled here, so only symbols with C linkage can match the header names.
    std::string command = "nm -D --defined-only '" QBSUPP_SHARED_LIBRARY "'";
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    // EXPECT_NE records the failure but does not return, and fgets needs a stream.
    if (!pipe) return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        if (type == "A") // the version node
            continue;
        // Drops a version suffix: "f@@V1" becomes "f"; without '@' the whole name is kept.
        names.insert(name.substr(0, name.find('@')));
    }
    // A failing nm shows up here, not just as missing names.
    EXPECT_EQ(pclose(pipe), 0);
    return names;
}

TEST(Exports, SharedLibraryExportsExactlyTheDeclaredInterface) {
    std::set<std::string> declared = declared_names(), exported = exported_names();
    // With nothing declared, the first loop below would pass without checking anything.
    ASSERT_FALSE(declared.empty());
    for (const std::string &name : declared)
        EXPECT_TRUE(exported.count(name)) << name << " is declared but not exported";
    for (const std::string &name : exported)
        EXPECT_TRUE(declared.count(name)) << name << " is exported but not declared";
}

} // namespace
