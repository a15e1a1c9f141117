/*
 * Feeds parameter lists to parseCommandLine and compares the resulting file paths, in order, and
 * the showOptions flag. Parameters are worked through from left to right against a base folder
 * that starts as the program folder and moves when an absolute file or a folder is given, so the
 * order of the parameters matters. The table uses a fake folder lister and touches no disk; the
 * last test leaves the lister out and reads a real temporary folder.
 */
#include "core/startup/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace gridlark {
namespace {

namespace fs = std::filesystem;

using Strings = std::vector<std::string>;

// A fake file system: folder → names as the lister reports them.
std::vector<std::string> fakeLister(const std::string& folder) {
    // Both spellings are answered, so the table does not depend on whether the parser strips the
    // slash before it lists. The .xlsx and .md names are there to show that the parser drops
    // unsupported types itself.
    if (folder == "/data" || folder == "/data/")
        return {"a.csv", "b.TXT", "c.json", "d.xlsx", "e.md", "f.jsonl", "g.ndjson"};
    if (folder == "/x") return {"z.csv"};
    return {};
}

// A folder given with -d also becomes the base: {"/x", "-d", "rel.json"} lists /x/z.csv first and
// then resolves rel.json to /x/rel.json. The flag for -o is lost when -d comes right after it.
TEST(CommandLine, Table) {
    const std::string prog = "/opt/gridlark/";
    const struct {
        const char* name;
        Strings params;
        Strings files;
        bool options;
    } cases[] = {
        {"relative name is in the start folder", {"a.csv"}, {"/opt/gridlark/a.csv"}, false},
        {"absolute name moves the base", {"/data/a.csv", "b.csv"}, {"/data/a.csv", "/data/b.csv"}, false},
        {"folder with -d takes supported files",
         {"/data", "-d"},
         {"/data/a.csv", "/data/b.TXT", "/data/c.json", "/data/f.jsonl", "/data/g.ndjson"},
         false},
        {"trailing slash on the folder",
         {"/data/", "-D"},
         {"/data/a.csv", "/data/b.TXT", "/data/c.json", "/data/f.jsonl", "/data/g.ndjson"},
         false},
        {"one-letter folder", {"/x", "-d"}, {"/x/z.csv"}, false},
        {"folder becomes the base", {"/x", "-d", "rel.json"}, {"/x/z.csv", "/x/rel.json"}, false},
        {"quotes removed, -o shows options", {"\"/my data/a.csv\"", "-o"}, {"/my data/a.csv"}, true},
        {"upper-case -O", {"-O", "a.txt"}, {"/opt/gridlark/a.txt"}, true},
        {"unknown dash parameters ignored", {"-x", "a.csv"}, {"/opt/gridlark/a.csv"}, false},
        {"-o before -d is no options flag", {"-o", "-d", "a.csv"}, {"/opt/gridlark/a.csv"}, false},
        {"unsupported files skipped", {"readme.md"}, {}, false},
        {"-o alone", {"-o"}, {}, true},
        {"blanks trimmed", {"  a.csv  "}, {"/opt/gridlark/a.csv"}, false},
        {"backslash read as slash", {"\\data\\a.csv", "b.json"}, {"/data/a.csv", "/data/b.json"}, false},
        {"upper-case extension is supported", {"A.JSON"}, {"/opt/gridlark/A.JSON"}, false},
        {"a dash parameter before -d is not a folder", {"-q", "-d"}, {}, false},
        {"no parameters", {}, {}, false},
    };
    for (const auto& c : cases) {
        // The checks in this loop do not stop it, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        const CommandLine cmd = parseCommandLine(c.params, prog, fakeLister);
        EXPECT_EQ(cmd.files, c.files);
        EXPECT_EQ(cmd.showOptions, c.options);
    }
}

// The parser has to put in the separator itself; plain joining would give /opt/gridlarka.csv.
TEST(CommandLine, ProgramFolderWithoutTrailingSlash) {
    EXPECT_EQ(parseCommandLine({"a.csv"}, "/opt/gridlark", fakeLister).files, Strings{"/opt/gridlark/a.csv"});
}

TEST(CommandLine, RealFolderSkipsHiddenFilesAndSubfolders) {
    // The process id keeps test processes running at the same time out of each other's folder. The
    // removal that follows clears what an earlier run with the same id may have left.
    const fs::path dir = fs::temp_directory_path() / ("gridlark_cmd_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub.csv");  // a folder with a supported-looking name
    // The names are created out of order, while the result is expected sorted by name.
    for (const char* name : {"b.csv", "a.json", ".hidden.csv", "notes.md", "c.txt"}) {
        // The stream is a temporary, closed at the end of the statement, so the file is on disk
        // before the folder is listed.
        std::ofstream(dir / name) << "x";
    }
    std::ofstream(dir / "sub.csv" / "inner.csv") << "x";
    const std::string folder = dir.string();
    const CommandLine cmd = parseCommandLine({folder, "-d"}, "/opt/gridlark/");
    EXPECT_EQ(cmd.files, (Strings{folder + "/a.json", folder + "/b.csv", folder + "/c.txt"}));
    // Reached even after a mismatch, because EXPECT_EQ carries on where ASSERT_EQ would leave the
    // folder behind.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace gridlark
