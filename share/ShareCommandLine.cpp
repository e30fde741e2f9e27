#include "share/ShareCommandLine.h"

#include "base/FileSystem.h"
#include "base/UnicodeText.h"
#include "base/Url.h"
#include "share/ShareViewController.h"
#include "shared/IncomingShareStore.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ShareCommandLine {
namespace {

using IncomingShareStore::failure;

// A file the sheet can copy: a regular file, following a link to it, that this user can open. Nothing is read:
// a FIFO or a device is told by its type alone, so no open can wait for a writer or start a device. The open
// that proves the file readable never waits either, and checks again what it opened, in case the name was
// replaced in between.
Result<std::filesystem::path> regularFile(const std::filesystem::path& path, const std::string& name)
{
    struct stat entry { };
    if (::lstat(path.c_str(), &entry) != 0)
        return failWith(posixError(errno, name));
    struct stat target = entry;
    if (S_ISLNK(entry.st_mode) && ::stat(path.c_str(), &target) != 0)
        return failWith(posixError(errno, name));
    if (S_ISDIR(target.st_mode))
        return failWith(failure(name + " is a folder; share the files in it."));
    if (!S_ISREG(target.st_mode))
        return failWith(failure(name + " is not a regular file."));
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failWith(posixError(errno, name));
    struct stat opened { };
    bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    ::close(fd);
    if (!regular)
        return failWith(failure(name + " is not a regular file."));
    if (!S_ISLNK(entry.st_mode))
        return path;
    // The sheet copies files, never links: it is handed the file the link leads to.
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error)
        return failWith(FileSystem::fromErrorCode(error, path));
    return resolved;
}

Result<ExtensionArgument> item(const std::string& operand, const std::filesystem::path& directory)
{
    if (operand.empty())
        return failWith(failure(emptyArgument));
    std::filesystem::path path(operand);
    // Read as the kernel reads it ("sub/.." needs "sub"), as any other program given the name would.
    if (path.is_relative())
        path = directory / path;
    struct stat entry { };
    bool exists = ::lstat(path.c_str(), &entry) == 0;
    auto url = exists ? std::nullopt : Url::parse(operand);
    if (url && url->scheme) {
        auto scheme = asciiLower(*url->scheme);
        if ((scheme == "http" || scheme == "https") && url->host && !url->host->empty())
            return ExtensionArgument(std::move(*url));
        if (scheme != "file")
            return failWith(failure(printable(operand) + " is neither a file nor a web address."));
        auto local = url->filePath();
        if (!local)
            return failWith(failure(printable(operand) + " is not a file on this computer."));
        auto file = regularFile(*local, printable(*local));
        if (!file)
            return failWith(file.error());
        return ExtensionArgument(std::move(*file));
    }
    auto file = regularFile(path, printable(operand));
    if (!file)
        return failWith(file.error());
    return ExtensionArgument(std::move(*file));
}

} // namespace

std::string printable(std::string_view name)
{
    std::string out = "“";
    for (unsigned char c : name) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else
            out += char(c);
    }
    return out + "”";
}

Result<ExtensionInput> read(const ExtensionCommandLine& commandLine)
{
    if (!UnicodeText::words(commandLine.text))
        return failWith(failure(notUnicode));
    // The sheet takes no more than it can share; a longer list is refused before any name is looked at.
    if (commandLine.operands.size() > ShareViewController::maxAttachments)
        return failWith(failure(ShareViewController::tooManyItems));
    ExtensionInput input {commandLine.text, {}};
    for (auto& operand : commandLine.operands) {
        auto found = item(operand, commandLine.directory);
        if (!found)
            return failWith(found.error());
        input.items.push_back(std::move(*found));
    }
    return input;
}

} // namespace ShareCommandLine
