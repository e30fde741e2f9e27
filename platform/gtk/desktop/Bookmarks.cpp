/*
 * Turns an absolute file path into a JSON text and back into a path, as long as that path still
 * leads to the same file. create records the path with the device and inode numbers it finds
 * there; resolve reads them back and compares them with what the path leads to now. Nothing is
 * kept between calls.
 */
#include "platform/Bookmarks.h"

#include "base/Base64.h"
#include "base/FileSystem.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <sys/stat.h>

namespace Bookmarks {
namespace {

constexpr int formatVersion = 1;

Error notFound(const std::string& what)
{
    return posixError(ENOENT, what);
}

} // namespace

// Purely textual, so symbolic links stay unresolved: "/a/b/../c/" becomes "/a/c", while "/" keeps
// its only slash.
std::string standardizedPath(const std::filesystem::path& path)
{
    auto text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

Result<std::string> create(const std::filesystem::path& file)
{
    if (!file.is_absolute())
        return failWith(FileSystem::fileError(ENOENT, file));
    auto path = standardizedPath(file);
    // The file the path leads to, as the reader will open it: a symbolic link is followed.
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return failWith(FileSystem::fileError(errno, path));
    // The path is kept as bytes: a file name need not be UTF-8.
    nlohmann::json data = {{"version", formatVersion}, {"path", Base64::encode(path)},
        {"device", std::uint64_t(info.st_dev)}, {"inode", std::uint64_t(info.st_ino)}, {"access", "read"}};
    return data.dump();
}

Result<std::filesystem::path> resolve(std::string_view text)
{
    auto data = nlohmann::json::parse(text, nullptr, false);
    // A missing key reads as null here and fails its type check, as text that does not parse fails
    // is_object.
    if (!data.is_object() || data.value("version", 0) != formatVersion || !data["path"].is_string()
        || !data["device"].is_number_unsigned() || !data["inode"].is_number_unsigned())
        return failWith(notFound("bookmark"));
    auto bytes = Base64::decode(data["path"].get<std::string>());
    if (!bytes || bytes->empty())
        return failWith(notFound("bookmark"));
    std::string path(bytes->begin(), bytes->end());
    // stat would stop at an embedded NUL and check another path than the one returned.
    if (path.find('\0') != std::string::npos || path.front() != '/')
        return failWith(notFound("bookmark"));
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return failWith(FileSystem::fileError(errno, path));
    // A file replaced under the same name has another inode and counts as gone.
    if (std::uint64_t(info.st_dev) != data["device"].get<std::uint64_t>()
        || std::uint64_t(info.st_ino) != data["inode"].get<std::uint64_t>())
        return failWith(FileSystem::fileError(ENOENT, path));
    return std::filesystem::path(path);
}

bool startAccessing(const std::filesystem::path&) { return true; }

void stopAccessing(const std::filesystem::path&) { }

} // namespace Bookmarks
