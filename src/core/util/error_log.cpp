/*
 * Builds the header and the record in memory and appends them with one write, turning error codes,
 * stream states and exceptions alike into a false result.
 */
#include "core/util/error_log.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/util/local_time.h"
#include "core/util/utf8_path.h"

namespace gridlark {

bool writeLogErrorFile(const std::string& folder, const std::string& actionName, const std::string& message,
                       std::time_t when) {
    namespace fs = std::filesystem;
    try {
        std::error_code ec;
        const fs::path dir = pathFromUtf8(folder);
        fs::create_directories(dir, ec);
        // This test decides, not the error code of create_directories: an existing folder passes,
        // a plain file of that name fails.
        if (!fs::is_directory(dir, ec)) return false;
        const fs::path file = dir / "errors.txt";
        const bool exists = fs::exists(file, ec);

        const std::tm local = localTime(when);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);

        std::string text;
        if (!exists) text = "\"Time\"\t\"Login Account\"\t\"Action Name\"\t\"Message\"";
        text += "\r\n\"";
        text += stamp;
        text += "\"\t\"\"\t\"" + actionName + "\"\t\"" + message + "\"";

        // Binary mode keeps CR LF as written; text mode on Windows would add another CR.
        std::ofstream out(file, std::ios::binary | std::ios::app);
        if (!out) return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushing here lets a failed write reach the result; the destructor would swallow it.
        return static_cast<bool>(out.flush());
    } catch (...) {
        return false;
    }
}

}  // namespace gridlark
