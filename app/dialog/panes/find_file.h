// FindFile: the first existing candidate for a file name, looked up as is,
// in an optional folder and in the program folder.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Candidates, first existing wins (a folder counts as existing):
//  - an empty name, or a name that exists as it is: the name;
//  - without a folder: program folder + name, program folder + "/" + name;
//  - with a folder: folder + name, folder + "/" + name,
//    "./" + folder + "/" + name, and, only when the folder is relative and
//    differs from the program folder, program folder + "/" + folder + "/" + name;
//  - else the name itself.
// A candidate in a folder that other accounts may write, when it is a file
// or link of another account than this user and root (or leads through
// one), is skipped, and why goes to the debug log. When the name itself was
// skipped and nothing else is found, the result leads to no file: a
// candidate that names nothing, else the name followed by "/".
std::string FindFile(std::string_view name, std::string_view folder, std::string_view programFolder);
// The same with the folder of the running program.
std::string FindFile(std::string_view name, std::string_view folder = {});

}  // namespace tarnwick
