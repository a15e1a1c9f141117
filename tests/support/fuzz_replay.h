#pragma once

// The replay main of a fuzz target built without libFuzzer:
//   NAME [--random N] [FILE|FOLDER ...]
// runs `check` on every corpus file (every file directly inside a folder) and returns N. `check`
// takes the file's bytes as a string, or as the target's input check does (data and size).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace gridlark::test {

template <typename Check>
long replayCorpus(int argc, char** argv, int& files, Check check) {
    long randomCount = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--random" && i + 1 < argc) {
            randomCount = std::strtol(argv[++i], nullptr, 10);
            continue;
        }
        std::vector<std::filesystem::path> paths;
        if (std::filesystem::is_directory(arg)) {
            for (const auto& e : std::filesystem::directory_iterator(arg)) paths.push_back(e.path());
        } else {
            paths.emplace_back(arg);
        }
        for (const auto& p : paths) {
            std::ifstream in(p, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            const std::string bytes = s.str();
            if constexpr (std::is_invocable_v<Check, const std::string&>) {
                check(bytes);
            } else {
                check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            }
            ++files;
        }
    }
    return randomCount;
}

}  // namespace gridlark::test
