#pragma once

#include <ctime>
#include <string>

namespace gridlark {

// Appends one error record to "errors.txt" in `folder` (created when missing). A new file starts
// with the header line "Time", "Login Account", "Action Name", "Message" (tab-separated, each in
// double quotes); every record is preceded by CR LF and has four quoted, tab-separated fields:
// local time as yyyy-mm-dd hh-mm-ss, an empty account, the action name and the message. UTF-8
// without a byte-order mark; no line break after the record. Logging must never disturb the
// caller: every failure is swallowed and reported only through the result.
bool writeLogErrorFile(const std::string& folder, const std::string& actionName, const std::string& message,
                       std::time_t when = std::time(nullptr));

}  // namespace gridlark
