#pragma once

#include <functional>
#include <string>
#include <vector>

namespace gridlark {

struct CommandLine {
    std::vector<std::string> files;  // usable files in command-line order, full names
    bool showOptions = false;        // "-o": the open-options dialog comes before loading
};

// Lists the names of the regular, non-hidden files directly inside a folder (no subfolders).
using FolderLister = std::function<std::vector<std::string>(const std::string& folder)>;

// The default lister: the real file system, names sorted so that a folder always loads in the
// same order.
std::vector<std::string> listFolderFiles(const std::string& folder);

// Turns the program's parameters into the file list and the "-o" flag.
//  - each parameter is trimmed of blanks and every double quote is removed; "\" is read as "/";
//  - a parameter followed by "-d" (case ignored) and not beginning with "-" is a folder: each
//    supported file directly inside it is added as folder + "/" + name, and the folder becomes
//    the base folder;
//  - "-o" (case ignored) asks for the open-options dialog unless "-d" follows it; any other
//    parameter beginning with "-" is ignored;
//  - any other parameter is a file, kept only when its lowered extension is supported. An
//    absolute name ("/..." here, "X:..." on Windows) is taken unchanged and its folder becomes
//    the base folder; a relative name is base folder + name.
// The base folder starts as `startFolder` (the program passes the current directory, where a
// user typing a relative name means it); a folder given with "-d" is used as written.
CommandLine parseCommandLine(const std::vector<std::string>& params, const std::string& startFolder,
                             const FolderLister& lister = listFolderFiles);

}  // namespace gridlark
