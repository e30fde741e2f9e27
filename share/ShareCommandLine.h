#pragma once

#include "base/Error.h"
#include "platform/ExtensionMain.h"

#include <string>
#include <string_view>

// What pelmir-share makes of its command line before any window: web addresses (http, https) become links, files
// (paths, or file addresses as file managers send them) become files, and anything the sheet could not share is
// refused at once with a line that says why. A name that is both a file and an address ("notes:v2") is the file.
namespace ShareCommandLine {

inline constexpr const char* notUnicode = "The text given with --text is not valid UTF-8.";
inline constexpr const char* emptyArgument = "An empty argument names no file.";

Result<ExtensionInput> read(const ExtensionCommandLine& commandLine);

// The name as it is safe to print on one line: in quotation marks, control characters written as escapes.
std::string printable(std::string_view name);

} // namespace ShareCommandLine
