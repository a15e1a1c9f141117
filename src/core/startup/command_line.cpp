/*
 * Turns the raw program parameters into full file names and an options flag in one left-to-right
 * pass. The parameters are all cleaned first, because the loop looks one ahead for the folder
 * mark. A folder or an absolute file name moves the base that later relative names are joined to,
 * so their order matters. Folder contents come from the lister passed in.
 */
#include "core/startup/command_line.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/types/extensions.h"
#include "core/util/utf8_path.h"

namespace gridlark {

namespace {

std::string cleanParameter(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        if (c == '"') continue;
        out.push_back(c == '\\' ? '/' : c);
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto first = std::find_if_not(out.begin(), out.end(), blank);
    // base() points just past the last non-blank character. In an all-blank string `first` is the
    // end and `last` the beginning, so the test below yields an empty string.
    const auto last = std::find_if_not(out.rbegin(), out.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

bool isAbsoluteName(const std::string& name) {
#ifdef _WIN32
    return name.find(':') != std::string::npos;
#else
    return !name.empty() && name.front() == '/';
#endif
}

std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder;
}

bool supported(std::string_view name) { return isSupportedExtension(asciiLower(fileExtension(name))); }

}  // namespace

std::vector<std::string> listFolderFiles(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list, and an error while stepping ends the
    // loop with the names found so far. Neither throws, because the error code overloads are used.
    for (fs::directory_iterator it(pathFromUtf8(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        std::string name = pathToUtf8(it->path().filename());
        if (name.empty() || name.front() == '.') continue;  // hidden
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

CommandLine parseCommandLine(const std::vector<std::string>& params, const std::string& startFolder,
                             const FolderLister& lister) {
    CommandLine result;
    std::vector<std::string> args;
    args.reserve(params.size());
    for (const auto& p : params) args.push_back(cleanParameter(p));
    const auto isFolderMark = [](const std::string& a) { return asciiLower(a) == "-d"; };

    std::string base = withSlash(startFolder);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool nextIsFolderMark = i + 1 < args.size() && isFolderMark(args[i + 1]);
        const bool dash = !arg.empty() && arg.front() == '-';
        // The mark comes after its folder and is itself skipped as a dash parameter on the next
        // turn. With "data", "-d", "a.csv" the last one becomes "data/a.csv".
        if (nextIsFolderMark && !dash) {
            const std::string folder = withSlash(arg);
            for (const std::string& name : lister(arg)) {
                if (supported(name)) result.files.push_back(folder + name);
            }
            base = folder;
            continue;
        }
        if (dash) {
            if (asciiLower(arg) == "-o" && !nextIsFolderMark) result.showOptions = true;
            continue;
        }
        if (!supported(arg)) continue;
        if (isAbsoluteName(arg)) {
            result.files.push_back(arg);
            // Keeps the slash, so "/x/a.csv" leaves "/x/" and names can be appended directly.
            // Without a slash, npos + 1 wraps to 0 and the base becomes empty.
            base = arg.substr(0, arg.rfind('/') + 1);
        } else {
            result.files.push_back(base + arg);
        }
    }
    return result;
}

}  // namespace gridlark
