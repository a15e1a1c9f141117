// gridlark-cli: the Gridlark engine without a window, for scripts and benchmarks.
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "Usage: gridlark-cli [OPTIONS] FILE...\n"
    "\n"
    "Loads CSV, TXT and JSON files as one table, as the Gridlark desktop program does, and\n"
    "writes the visible table to standard output or a file.\n"
    "\n"
    "Options:\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Loading, filtering and writing options arrive with the engine pieces they drive.\n";

}  // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("gridlark-cli %s\n", GRIDLARK_VERSION);
            return 0;
        }
        std::fprintf(stderr, "gridlark-cli: unknown option or file '%s' (loading is not available yet)\n"
                             "Try 'gridlark-cli --help'.\n", argv[i]);
        return 2;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
